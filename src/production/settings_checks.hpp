// The checks that the settings validation borrows from other subsystems, each behind one function
// so that the validation reads the same whichever module provides the check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace qb::production {

// The options of the chosen video type: the first violation's message, or none.
std::optional<std::string> check_video_type_options(const nlohmann::json& options);

// A research source address: admitted only when it is a public http(s) address. Downloads of the
// page apply the same guard again, so a name that changes its answer later gains nothing.
Status check_source_url(std::string_view url);

// Whether a link names one video of the video platform.
bool is_video_platform_link(std::string_view url);

}  // namespace qb::production
