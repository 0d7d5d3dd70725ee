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

// A research source address: admitted only when its text is a public http(s) address; a literal
// address in any spelling must be global, a name is not looked up, so settings save offline and
// without waiting on the network. Each fetch of the page resolves the name and refuses it when
// any address it stands for is local.
Status check_source_url(std::string_view url);

// Whether a link names one video of the video platform.
bool is_video_platform_link(std::string_view url);

}  // namespace qb::production
