// The sound files built into the program: the 44 effect recordings, the 51 recordings of the sound
// library and the library's manifest. cmake/EmbedSounds.cmake compiles them from data/sounds,
// where scripts/make-sounds made them.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace qb::sound {

// One built-in file: its name (the file name without extension) and its bytes.
struct EmbeddedBytes {
    std::string_view name;
    std::string_view bytes;
};

// The effect recordings (Ogg Vorbis, 48 kHz stereo), in the order of the effects table.
std::span<const EmbeddedBytes> sfx_recordings();
// The sound library's recordings (Ogg Vorbis, 48 kHz stereo), in manifest order.
std::span<const EmbeddedBytes> foley_recordings();
// The sound library's manifest, a JSON text.
std::string_view foley_manifest_text();

namespace detail {
// Defined in the generated source.
extern const EmbeddedBytes sfx_recording_table[];
extern const std::size_t sfx_recording_table_count;
extern const EmbeddedBytes foley_recording_table[];
extern const std::size_t foley_recording_table_count;
extern const EmbeddedBytes foley_manifest_table[];
extern const std::size_t foley_manifest_table_count;
}  // namespace detail

}  // namespace qb::sound
