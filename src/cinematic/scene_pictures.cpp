// The scene-picture helpers around the film styles: whether a production is made in one, the key
// that tells the edit stage whether its film-mode plan is still valid, and the two passes of the
// assets stage over the stills (continuation shots take the picture they continue, a still shown
// twice is taken away again).
#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cinematic/film_mode.hpp"

namespace qb::cinematic {

namespace {

// A statCounter scene counts as a continuation only under source 'portrait' or 'graphic'; the same
// graphic name under another source does not.
bool is_continuation_shot(const production::CineShot& shot) {
    return shot.source == "samePlate" ||
           ((shot.source == "portrait" || shot.source == "graphic") && shot.graphic == "statCounter");
}

// A path that is recorded but whose file is gone counts as no picture. The error_code overload
// turns a failed lookup into false instead of an exception.
bool asset_on_file(const production::StoryScene& scene) {
    if (!scene.asset || scene.asset->path.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(scene.asset->path, ec) && !ec;
}

}  // namespace

bool is_cinematic_mode(const production::Production& production) { return production.settings.visual_mode != "mixed"; }

// The key is compared as text, so the order of the effects matters and both durations count only
// to two decimals. The extras enter as a total: moving one from one scene to another leaves the
// key unchanged.
std::string film_mode_cache_key(const StyleBible& bible, const profiles::VideoTypeDirection& format,
                                const production::Production& production) {
    std::size_t extras = 0;
    if (production.storyboard)
        for (const auto& scene : production.storyboard->scenes) extras += scene.extra_assets.size();
    return fmt::format("cine2|{}|{}|{}|{}|{}|{:.2f}|{:.2f}|{}", bible.medium, bible.grade, bible.graphics_lang,
                       fmt::join(bible.fx, ","), format.id, format.max_picture_sec, format.camera_intensity, extras);
}

// Scenes are handled front to back, so a scene filled here can itself be the donor of a later one.
std::size_t fill_same_plate_pictures(std::vector<production::StoryScene>& scenes) {
    std::size_t filled = 0;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        auto& scene = scenes[i];
        if (!scene.cine || !is_continuation_shot(*scene.cine) || asset_on_file(scene)) continue;
        std::optional<std::size_t> donor;
        // A named donor may stand anywhere in the list. If it has no file, donor stays empty and
        // the backward walk below takes over.
        if (scene.cine->plate_of) {
            for (std::size_t j = 0; j < scenes.size(); ++j)
                if (scenes[j].id == *scene.cine->plate_of) {
                    if (asset_on_file(scenes[j])) donor = j;
                    break;
                }
        }
        // The test comes before the decrement, so index 0 is still tried and the unsigned counter
        // never wraps into a valid pass. Pictures under a graphic are skipped as donors.
        for (std::size_t j = i; !donor && j-- > 0;)
            if (asset_on_file(scenes[j]) && (!scenes[j].cine || scenes[j].cine->graphic.empty())) donor = j;
        if (!donor) continue;
        scene.asset = scenes[*donor].asset;
        scene.asset_kind = scene.asset->candidate.kind == "video" ? "video" : "image";
        scene.footage_note.reset();
        // The link must name the real donor, because remove_repeated_pictures keeps a shared
        // picture only when plate_of matches the scene before.
        scene.cine->plate_of = scenes[*donor].id;
        ++filled;
    }
    return filled;
}

std::size_t remove_repeated_pictures(std::vector<production::StoryScene>& scenes, const FilmLog& log) {
    std::vector<std::pair<std::string, std::size_t>> kept;
    std::size_t removed = 0;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        auto& scene = scenes[i];
        if (!scene.asset) continue;
        const std::string path = scene.asset->path;
        // Searching from the back finds the nearest earlier user of the picture, which the
        // adjacency test needs.
        auto earlier = std::find_if(kept.rbegin(), kept.rend(), [&](const auto& k) { return k.first == path; });
        if (earlier == kept.rend()) {
            kept.emplace_back(path, i);
            continue;
        }
        const std::size_t e = earlier->second;
        const auto uses = std::count_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == path; });
        // One continuation per picture: if scenes 4, 5 and 6 share a file and each continues its
        // predecessor, 5 sees one use and stays, 6 sees two and loses it.
        const bool continues = i == e + 1 && scene.cine && is_continuation_shot(*scene.cine) && scene.cine->plate_of &&
                               *scene.cine->plate_of == scenes[e].id && uses <= 1;
        if (continues) {
            kept.emplace_back(path, i);
            continue;
        }
        if (log)
            log(
                fmt::format("Repeat check: {} would show the same picture as {} \u2192 picture removed, the scene "
                            "gets its own graphic",
                            scene.id, scenes[e].id));
        scene.asset.reset();
        // Without its picture the scene no longer continues anything, so the link goes too.
        if (scene.cine) scene.cine->plate_of.reset();
        ++removed;
    }
    return removed;
}

}  // namespace qb::cinematic
