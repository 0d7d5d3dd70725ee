// Small text helpers of the HTTP layer.
#include "http/internal.hpp"

#include <fmt/format.h>

namespace qb::http::detail {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

AppError network_error(std::string_view label, std::string_view text) {
    return AppError::other(fmt::format("{}: network error – {}", label, text));
}

}  // namespace qb::http::detail
