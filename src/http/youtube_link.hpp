// Links to videos of the video platform: the one parser that finds the video id in a link a user
// typed or a source gave.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb::http {

// The platform's hosts, compared after "www.", "m." and "music." labels are removed.
inline constexpr std::string_view youtube_main_host = "youtube.com";
inline constexpr std::string_view youtube_short_host = "youtu.be";
inline constexpr std::string_view youtube_privacy_host = "youtube-nocookie.com";

// The 11-character video id of a link to one video: a short link with the id as its first path
// segment, or a link on the main or privacy host to a watch page with the id in "v" or with the
// first segment "embed", "shorts", "live" or "v" followed by the id. Nothing for any other text,
// a link without a scheme included.
std::optional<std::string> normalize_youtube_url(std::string_view link);

}  // namespace qb::http
