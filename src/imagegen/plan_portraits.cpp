// Plan portraits: reuse from the image index, else the portrait search, download and record.
#include "imagegen/plan_portraits.hpp"

#include <fmt/format.h>

#include "assets/download.hpp"
#include "assets/person_names.hpp"
#include "assets/portraits.hpp"
#include "imagegen/image_index.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::imagegen {

namespace {

// Each space of the folded name becomes one dash, so a folded "jan novak" gives
// "person-jan-novak". The id is built from the whole name, while reuse compares portrait_name_key.
std::string portrait_entry_id(std::string_view name) {
    auto folded = assets::fold_accents(name);
    for (auto& c : folded)
        if (c == ' ') c = '-';
    return "person-" + folded;
}

}  // namespace

// A candidate titled "Portrait" with author "A. Writer", licence "CC0" and no page gives "Portrait
// – A. Writer (CC0)"; with a page, a comma and the page follow the licence inside the brackets.
std::string portrait_credit(const production::AssetCandidate& candidate, std::string_view name) {
    auto page = candidate.source_page ? fmt::format(", {}", *candidate.source_page) : std::string();
    return fmt::format("{} \u2013 {} ({}{})", candidate.title.value_or(std::string(name)),
                       candidate.author.value_or(std::string(unknown_author_text)), candidate.license, page);
}

std::string portrait_name_key(std::string_view name) {
    auto forms = assets::person_name_forms(name);
    return assets::fold_accents(forms.empty() ? name : std::string_view(forms.back()));
}

// Looks in the index first and goes to the network only when no usable entry is found. The index
// lock is not held during the search and download, so a slow network does not block other writers.
std::optional<std::string> fetch_plan_portraits(std::string_view production_id, std::string_view name,
                                                std::optional<std::int32_t> year,
                                                const std::vector<std::string>& scene_ids,
                                                const std::function<void(std::string_view line)>& log) {
    auto state = global_app_state();
    if (!state) return std::nullopt;
    auto say = [&](const std::string& line) {
        if (log) log(line);
    };

    const auto key = portrait_name_key(name);
    for (const auto& entry : load_image_index(state->data_dir, production_id).images) {
        // Scene stills carry the art direction's focus as their subject, which could equal a
        // person's name, so they must not be matched as portraits.
        if (entry.kind == "aiImage") continue;
        // Keys are compared before the disk is asked. An entry whose file is gone is passed over
        // and the loop goes on, so a later entry of the same person can still serve.
        if (portrait_name_key(entry.subject) == key && !entry.path.empty() && is_plain_file(entry.path))
            return entry.path;
    }

    auto candidate = assets::find_person_portrait(name, year, log);
    if (!candidate) return std::nullopt;
    auto ffprobe = settings::ffprobe_path(*state);
    if (!ffprobe) return std::nullopt;
    auto downloaded = assets::download_asset_with_thumb_fallback(*candidate, state->data_dir / "asset-cache", *ffprobe);
    if (!downloaded) {
        say(fmt::format("Portrait {}: download failed – {}", name, downloaded.error().display()));
        return std::nullopt;
    }

    const auto path = downloaded->file.string();
    AiImage entry;
    entry.id = portrait_entry_id(name);
    entry.kind = "portrait";
    entry.scene_ids = scene_ids;
    entry.path = path;
    entry.url = image_file_url(downloaded->file);
    entry.width = candidate->width;
    entry.height = candidate->height;
    // Stored as given and not as a key; the loop above folds it again on every lookup.
    entry.subject = std::string(name);
    entry.provider = candidate->provider;
    entry.credit = portrait_credit(*candidate, name);
    entry.source_page = candidate->source_page;

    // Appended to the index as it stands now, under its lock: another writer may have added
    // entries while the picture was found and downloaded.
    auto saved = update_image_index(state->data_dir, production_id, [&](ImageIndex& index) {
        index.images.push_back(entry);
        return true;
    });
    // A failed save costs only the record, not the picture: the file is already in the asset
    // cache, so its path is still returned.
    if (!saved) say(fmt::format("Portrait {}: writing to the image list failed – {}", name, saved.error().display()));
    return path;
}

}  // namespace qb::imagegen
