// The clip index of a production: the AI video clips generated for it, in "clips/index.json",
// which is both the cache of paid clips and the memory of the still each clip animates; the
// vision-check cache "clips/seen-v5.json" beside it; and the probe and cache key of clips.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "json/json.hpp"
#include "production/assets.hpp"

namespace qb::imagegen {

// One generated clip.
struct ClipEntry {
    // The clip cache key of the request (32 lower-case hex digits); unique in the index.
    std::string key;
    // The prompt recipe: "clip-v5" now; older entries may hold an empty text.
    std::string recipe;
    // The scene the clip was made (or last finished again) for.
    std::string scene_id;
    // The still that was animated.
    std::string image;
    // The whole motion prompt sent with the still.
    std::string prompt;
    // The endpoint path of the image-to-video model.
    std::string model;
    // The finished clip "<key>.mp4" in the clips folder; the raw clip when finishing failed.
    std::string path;
    // The requested length in whole seconds, 3 to 12.
    std::uint32_t seconds = 0;
    double duration_sec = 0.0;  // of the finished clip
    std::uint32_t width = 0;    // of the finished clip, pixels
    std::uint32_t height = 0;
    // The generation's cost, rounded to 1/1000 USD.
    double usd = 0.0;
    // The resolution label of the model record ("768P", "720p", "480p").
    std::string resolution;
    // The generation seed, 0 to 1,999,999,999.
    std::uint32_t seed = 0;
    // The raw clip as delivered, "<key>.src.mp4" in the clips folder.
    std::string src_path;
    double src_duration_sec = 0.0;
    std::uint32_t src_width = 0;
    std::uint32_t src_height = 0;
    // The slow-down factor of the finishing pass: 1, or 1.05 up to the model's largest.
    double stretch = 0.0;
    // RFC 3339 time of the generation; empty until then.
    std::string created_at;
    // What the scene showed before the clip replaced it: the still's scene asset.
    std::optional<production::SceneAsset> original;
    bool operator==(const ClipEntry&) const = default;
};

// The whole index file. A default-constructed record is the empty index.
struct ClipIndex {
    // 2 after a run that generated clips; 0 when absent.
    std::uint32_t version = 0;
    // In the order they were added.
    std::vector<ClipEntry> clips;
    bool operator==(const ClipIndex&) const = default;
};

// What the vision check saw in one still.
struct Seen {
    std::string subject;
    std::string main;
    std::string secondary;
    bool operator==(const Seen&) const = default;
};

// The vision-check cache: the clip run's key of a still to what was seen in it.
using SeenCache = std::map<std::string, Seen>;

QB_JSON_RECORD(ClipEntry);
QB_JSON_RECORD(ClipIndex);
QB_JSON_RECORD(Seen);

// `data_dir`/productions/`production_id`/clips. Creates nothing.
std::filesystem::path production_clips_dir(const std::filesystem::path& data_dir, std::string_view production_id);

// Reads an index from its text by the strict rules of the image index; besides, a null in one of
// the real-number fields reads as 0 (older writers stored a number that was not finite as null),
// and a non-null `original` must be a whole scene asset (`candidate`, `path`, `reason`).
::qb::json::Read<ClipIndex> parse_clip_index(std::string_view text);
// One element of "clips" by the same rules.
::qb::json::Read<ClipEntry> parse_clip_entry(std::string_view text);
// One value of the vision-check cache by the same rules.
::qb::json::Read<Seen> parse_seen(std::string_view text);
// The whole vision-check cache: an object of `Seen` values, where a key given twice keeps its
// later value (a field given twice inside one `Seen` still fails).
::qb::json::Read<SeenCache> parse_seen_cache(std::string_view text);

// "index.json" of `clips_dir`; a missing, unreadable or invalid file gives the empty index, with
// nothing logged.
ClipIndex load_clip_index(const std::filesystem::path& clips_dir);
// Writes the whole index, pretty, to "index.json.tmp" and renames it over "index.json", creating
// the folder first. A real number that is not finite is written as 0, so that the file always
// reads back. The write's or the rename's error is returned; "index.json" then stays as it was.
Status save_clip_index(const std::filesystem::path& clips_dir, const ClipIndex& index);

// "seen-v5.json" of `clips_dir`; empty when missing, unreadable or invalid.
SeenCache load_seen_cache(const std::filesystem::path& clips_dir);
// Writes the cache pretty through "seen-v5.json.tmp" and a rename.
Status save_seen_cache(const std::filesystem::path& clips_dir, const SeenCache& cache);

// What the index beside a clip file says about it.
struct ClipFileEntry {
    // The entry's `stretch`, at least 1 (1 when not finite).
    double stretch = 1.0;
    // The still the clip was generated from.
    std::string image;
    bool operator==(const ClipFileEntry&) const = default;
};

// The first entry of the index in the clip's folder whose `path` names the same file as `clip`:
// the same bytes, or the same path component by component ("a//b.mp4" is "a/b.mp4"). Paths
// differing only in letter case are different files here. None when the path has no folder or
// no entry matches.
std::optional<ClipFileEntry> find_clip_entry_for_path(const std::filesystem::path& clip);

// What a probe of a clip file tells.
struct ClipProbe {
    double duration_sec = 0.0;
    std::uint32_t width = 0;  // pixels; a negative report counts as 0
    std::uint32_t height = 0;
    bool operator==(const ClipProbe&) const = default;
};

// Probes a clip with `ffprobe`: none when the probe fails, or the file has no video stream, or
// its duration, width or height is unknown.
std::optional<ClipProbe> probe_clip(const std::filesystem::path& ffprobe, const std::filesystem::path& clip);

// The first 32 lower-case hex digits of the SHA-256 over the texts, each followed by one 0x1F
// byte (the last one too), so that moving a boundary between texts changes the key.
std::string clip_cache_key(std::span<const std::string_view> texts);

}  // namespace qb::imagegen
