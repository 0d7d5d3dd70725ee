// What the window's media player can play, asked of GStreamer. The web view decodes media through
// GStreamer in its own process, which reads the same plug-in registry as this one; when a plug-in
// is missing the page only hears that the source is not supported, so the log says which.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qb::shell {

// One kind of file or stream the studio imports or renders, named by GStreamer's media type.
struct PlayerFormat {
    std::string_view name;   // for people: "H.264 video"
    std::string_view caps;   // GStreamer's media type: "video/x-h264"
    bool container = false;  // opened by a demuxer rather than a decoder
};

// The containers and codecs of the files the studio imports and renders.
std::span<const PlayerFormat> player_formats();

// The installed GStreamer element that takes a format in, and the plug-in file that holds it.
struct PlayerElement {
    std::string element;
    std::filesystem::path plugin_file;
};

// The element the player would pick for `format` (the highest rank GStreamer would plug), or
// nothing when no installed plug-in takes it. Fails only when GStreamer cannot start.
Result<std::optional<PlayerElement>> player_element_for(const PlayerFormat& format);

// Logs a warning naming each of `formats` that no installed plug-in takes, and returns how many.
Result<int> log_missing_player_formats(std::span<const PlayerFormat> formats = player_formats());

}  // namespace qb::shell
