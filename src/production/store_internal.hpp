// What the production command files share and nothing outside them needs.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "production/production.hpp"

namespace qb::production::detail {

// The refusal of an edit or a new job while work on the production is under way.
inline constexpr std::string_view busy_message =
    "A production is already running \u2013 wait for it to finish or cancel it.";

// Refuses a production whose stored status says a job is working on it.
inline Status refuse_when_running(const production::Production& production) {
    if (production.status == "running") return fail(AppError::invalid(std::string(busy_message)));
    return {};
}

}  // namespace qb::production::detail
