#include "production/settings_checks.hpp"

#include <nlohmann/json.hpp>

#include "assets/youtube_link.hpp"
#include "http/http.hpp"

namespace qb::production {

// FIXME: call the video type catalogue's validate_video_type_options once it is merged.
std::optional<std::string> check_video_type_options(const nlohmann::json&) { return std::nullopt; }

Status check_source_url(std::string_view url) {
    TRY(http::check_public_url(url));
    return {};
}

bool is_video_platform_link(std::string_view url) { return assets::normalize_youtube_url(url).has_value(); }

}  // namespace qb::production
