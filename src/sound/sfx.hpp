// The sound-effect files of the editor and the built-in sound library: the named effects (decoded
// from built-in recordings, or synthesized from fixed ffmpeg recipes), the library's manifest and
// the preparation of its recordings as WAV files beside them.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/json.hpp"
#include "sound/recordings.hpp"

namespace qb::sound {

// A named effect and its 48 kHz stereo 16-bit WAV file.
struct SfxFile {
    std::string name;
    std::filesystem::path path;
    bool operator==(const SfxFile&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Named effects

// The folders' versions: a new set of recordings or recipes needs a new number, because a
// finished WAV is reused without any check.
inline constexpr int sfx_recordings_version = 1;
inline constexpr int sfx_synth_version = 1;

// One synthesis recipe: ffmpeg sources and filters whose last pad is labelled "[o]".
struct SynthRecipe {
    std::string_view name;
    std::string_view graph;
};

// The 11 recipes, in table order.
std::span<const SynthRecipe> sfx_synth_recipes();

// The graph file's text of a recipe: the recipe, then its "[o]" made 48 kHz stereo and limited.
std::string sfx_synth_graph(const SynthRecipe& recipe);

// The arguments that decode a built-in recording into 48 kHz stereo 16-bit WAV (after the
// runner's own leading ones).
std::vector<std::string> sfx_decode_args(const std::filesystem::path& source, const std::filesystem::path& part);

// Every effect as a WAV file in `sfx_dir` ("rec-v1" for recordings, "v1" for synthesized
// effects), made when missing: the available recordings in table order under their names, then
// the 11 synthesized effects, each under "<name>_synth" when a recording of that name is listed,
// else under its name. A recording that cannot be decoded is left out with a warning; a
// synthesized effect that cannot be made fails the call (Io, or the runner's error). One call at
// a time per process: two job workers never write the same files at once.
Result<std::vector<SfxFile>> synthesize_sfx(const std::filesystem::path& ffmpeg, const std::filesystem::path& sfx_dir);
// The same with the recordings given (tests hand it a damaged one).
Result<std::vector<SfxFile>> synthesize_sfx(const std::filesystem::path& ffmpeg, const std::filesystem::path& sfx_dir,
                                            std::span<const EmbeddedBytes> recordings);

// ---------------------------------------------------------------------------------------------
// The sound library

// One library sound, as the manifest describes it.
struct Entry {
    std::string name;      // "fx_..." for hits, "amb_..." for ambiences; unique
    std::string file;      // the recording's file name, read and not used
    std::string category;  // the sound family ("explosion", "bell", ...)
    std::string kind;      // "hit" or "amb"
    std::vector<std::string> keywords;
    std::vector<std::string> prefer;
    std::vector<std::string> avoid;
    bool require_prefer = false;
    std::int32_t min_year = 0;  // 0: no limit
    std::string description;
    std::string license;
    std::string author;
    std::string title;
    std::string source;
    std::string via;
    double duration_sec = 0.0;
    double lufs = 0.0;
    std::int64_t channels = 0;
    double peak_at_sec = 0.0;
    bool operator==(const Entry&) const = default;
};
QB_JSON_RECORD(Entry);

// The manifest: only its sounds are read.
struct Index {
    std::vector<Entry> sounds;
    bool operator==(const Index&) const = default;
};
QB_JSON_RECORD(Index);

// The version in the prepared folder's name, "foley-v1".
inline constexpr int foley_library_version = 1;

// Reads a manifest text: one JSON value followed by nothing but white space.
Result<Index> parse_foley_manifest(std::string_view text);

// The library's sounds in manifest order, parsed once per process; empty (and a warning in the
// log) when the built-in manifest cannot be read.
const std::vector<Entry>& foley_library();

// The library's recordings as WAV files in "<sfx_dir>/foley-v1", decoded when missing, one per
// sound that is ready, in table order. Never fails: a sound that cannot be decoded is left out
// with a warning, a folder that cannot be made gives an empty list. One call at a time per
// process.
std::vector<SfxFile> prepare_foley_sound(const std::filesystem::path& ffmpeg, const std::filesystem::path& sfx_dir);
// The same with the recordings given.
std::vector<SfxFile> prepare_foley_sound(const std::filesystem::path& ffmpeg, const std::filesystem::path& sfx_dir,
                                         std::span<const EmbeddedBytes> recordings);

}  // namespace qb::sound
