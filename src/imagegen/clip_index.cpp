/*
 * Reads and writes the two JSON files of a production's clips folder, the clip index and the
 * vision cache, and finds the index entry that belongs to a clip file. The record tables map
 * struct members to JSON names, and the parse functions and both writers work through them.
 * Loading never reports an error, since any failure becomes an empty value, while saving returns a
 * status. An index is copied and made finite before it is turned into text, and both kinds of text
 * reach the disk through `save_index_file`.
 */
#include "imagegen/clip_index.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/base.hpp"
#include "imagegen/index_files.hpp"
#include "production/store.hpp"

namespace qb::imagegen {

namespace {

constexpr std::string_view seen_file_name = "seen-v5.json";

// NaN and both infinities become 0; any other value, a negative one included, passes unchanged.
double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }

// What the writer stores of an entry: every number finite, so that the strict reader, which
// takes null only where a value may be absent, never refuses the file it wrote.
ClipEntry storable(ClipEntry entry) {
    entry.duration_sec = finite_or_zero(entry.duration_sec);
    entry.usd = finite_or_zero(entry.usd);
    entry.src_duration_sec = finite_or_zero(entry.src_duration_sec);
    entry.stretch = finite_or_zero(entry.stretch);
    // The candidate's duration is optional, so a value that is not finite is removed instead of
    // zeroed: a 0 would claim a known length.
    if (entry.original) {
        auto& candidate = entry.original->candidate;
        if (candidate.duration_sec && !std::isfinite(*candidate.duration_sec)) candidate.duration_sec.reset();
        // Single bad cut times are erased and the others keep their order. The list itself stays
        // present, even if it ends up empty.
        if (auto& cuts = entry.original->cuts)
            cuts->erase(std::remove_if(cuts->begin(), cuts->end(), [](double t) { return !std::isfinite(t); }),
                        cuts->end());
    }
    return entry;
}

}  // namespace

// Every key may be missing. The real numbers read a null as 0: an older writer stored a number
// that was not finite as null, and refusing it would empty the whole index at the next save.
QB_JSON_RECORD(ClipEntry) {
    // The names in quotes are the file format: renaming one makes existing files lose that field,
    // as a missing key silently takes its default. A new real-number member needs
    // `null_as_default` here and a line in `storable`.
    static constexpr json::Field fields[] = {
        json::field<&ClipEntry::key>("key").with_default(),
        json::field<&ClipEntry::recipe>("recipe").with_default(),
        json::field<&ClipEntry::scene_id>("sceneId").with_default(),
        json::field<&ClipEntry::image>("image").with_default(),
        json::field<&ClipEntry::prompt>("prompt").with_default(),
        json::field<&ClipEntry::model>("model").with_default(),
        json::field<&ClipEntry::path>("path").with_default(),
        json::field<&ClipEntry::seconds>("seconds").with_default(),
        json::field<&ClipEntry::duration_sec>("durationSec").with_default().null_as_default(),
        json::field<&ClipEntry::width>("width").with_default(),
        json::field<&ClipEntry::height>("height").with_default(),
        json::field<&ClipEntry::usd>("usd").with_default().null_as_default(),
        json::field<&ClipEntry::resolution>("resolution").with_default(),
        json::field<&ClipEntry::seed>("seed").with_default(),
        json::field<&ClipEntry::src_path>("srcPath").with_default(),
        json::field<&ClipEntry::src_duration_sec>("srcDurationSec").with_default().null_as_default(),
        json::field<&ClipEntry::src_width>("srcWidth").with_default(),
        json::field<&ClipEntry::src_height>("srcHeight").with_default(),
        json::field<&ClipEntry::stretch>("stretch").with_default().null_as_default(),
        json::field<&ClipEntry::created_at>("createdAt").with_default(),
        json::field<&ClipEntry::original>("original").with_default(),
    };
    return {"ClipEntry", fields};
}

QB_JSON_RECORD(ClipIndex) {
    static constexpr json::Field fields[] = {
        json::field<&ClipIndex::version>("version").with_default(),
        json::field<&ClipIndex::clips>("clips").with_default(),
    };
    return {"ClipIndex", fields};
}

QB_JSON_RECORD(Seen) {
    static constexpr json::Field fields[] = {
        json::field<&Seen::subject>("subject").with_default(),
        json::field<&Seen::main>("main").with_default(),
        json::field<&Seen::secondary>("secondary").with_default(),
    };
    return {"Seen", fields};
}

std::filesystem::path production_clips_dir(const std::filesystem::path& data_dir, std::string_view production_id) {
    return production::production_dir(data_dir, production_id) / "clips";
}

json::Read<ClipIndex> parse_clip_index(std::string_view text) { return json::read_text<ClipIndex>(text); }

json::Read<ClipEntry> parse_clip_entry(std::string_view text) { return json::read_text<ClipEntry>(text); }

json::Read<Seen> parse_seen(std::string_view text) { return json::read_text<Seen>(text); }

json::Read<SeenCache> parse_seen_cache(std::string_view text) { return json::read_text<SeenCache>(text); }

// A caller cannot tell a missing index from an unreadable one, as both arrive as a default
// `ClipIndex` with version 0 and no clips.
ClipIndex load_clip_index(const std::filesystem::path& clips_dir) {
    return load_index_file(clips_dir / index_file_name, parse_clip_index).value_or(ClipIndex{});
}

// Works on a copy, so the caller's index keeps its values even where the file gets a 0. A failure
// to build the text returns before the folder or any file is touched.
Status save_clip_index(const std::filesystem::path& clips_dir, const ClipIndex& index) {
    ClipIndex stored;
    stored.version = index.version;
    stored.clips.reserve(index.clips.size());
    for (const auto& entry : index.clips) stored.clips.push_back(storable(entry));
    auto text = TRY(json::write_pretty(stored));
    return save_index_file(clips_dir, index_file_name, text);
}

SeenCache load_seen_cache(const std::filesystem::path& clips_dir) {
    return load_index_file(clips_dir / seen_file_name, parse_seen_cache).value_or(SeenCache{});
}

// The cache holds only texts, so it needs no `storable` step before writing.
Status save_seen_cache(const std::filesystem::path& clips_dir, const SeenCache& cache) {
    auto text = TRY(json::write_pretty(cache));
    return save_index_file(clips_dir, seen_file_name, text);
}

// Shared by both writers. The temporary name is the target with ".tmp" appended, as in
// "index.json.tmp", which keeps it in the same folder and so lets a rename replace the target. A
// folder that already exists is no error for `create_directories`.
Status save_index_file(const std::filesystem::path& folder, std::string_view name, std::string_view text) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec));
    const auto target = folder / name;
    auto temp = target;
    temp += ".tmp";
    return base::write_file_via(target, temp, text);
}

std::optional<ClipFileEntry> find_clip_entry_for_path(const std::filesystem::path& clip) {
    const auto folder = clip.parent_path();
    // A bare file name has an empty parent; without this return the index of the current directory
    // would be consulted.
    if (folder.empty()) return std::nullopt;
    const auto index = load_clip_index(folder);
    for (const auto& entry : index.clips) {
        const std::filesystem::path stored(entry.path);
        if (entry.path != clip.native() && stored != clip) continue;
        ClipFileEntry found;
        // The finite test has to come first, because `std::max` with a NaN as its first argument
        // returns the NaN. A stored 0, the default of a missing field, becomes 1, and 1.3 stays
        // 1.3.
        found.stretch = std::isfinite(entry.stretch) ? std::max(entry.stretch, 1.0) : 1.0;
        found.image = entry.image;
        return found;
    }
    return std::nullopt;
}

}  // namespace qb::imagegen
