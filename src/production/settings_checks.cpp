/*
 * Adapts checks of other modules to the result types of the settings validation, adding no rule of
 * its own.
 */
#include "production/settings_checks.hpp"

#include <nlohmann/json.hpp>

#include "http/http.hpp"
#include "http/youtube_link.hpp"
#include "profiles/video_types.hpp"

namespace qb::production {

std::optional<std::string> check_video_type_options(const nlohmann::json& options) {
    return profiles::validate_video_type_options(options);
}

Status check_source_url(std::string_view url) {
    TRY(http::check_public_url(url));
    return {};
}

// The normalised link is dropped; only whether there is one counts.
bool is_video_platform_link(std::string_view url) { return http::normalize_youtube_url(url).has_value(); }

}  // namespace qb::production
