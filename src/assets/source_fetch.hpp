// What the JSON sources of the footage search share inside the module: one GET with their
// common error texts, lenient reading of answer members and the percent-encoding of path parts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace qb::assets {

// How one source names itself in errors and which cooldown a 429 starts.
struct SourceFetch {
    std::string_view label;         // "NASA", "Internet Archive"
    std::string_view cooldown_key;  // "nasa", "archive"
    std::chrono::milliseconds time_limit{25'000};
};

// A GET of `url` with the pairs form-encoded after "?" (none: the address as it is) through the
// shared client and the public-address guard. A transport failure or a body that is not JSON
// gives "<label>: network error – ..."; 429 starts the cooldown and gives "<label>: rate limit
// exceeded – try again in a moment."; any other status outside 200-299 its status text.
Result<nlohmann::json> source_get_json(const SourceFetch& source, std::string_view url,
                                       const std::vector<std::pair<std::string, std::string>>& params = {});

// The member `key` of an object, or null for a missing key or a value that is not an object.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key);
// The member when it is a JSON string.
std::optional<std::string> json_member_text(const nlohmann::json& object, std::string_view key);
// The member's text, the empty text when it is not a JSON string.
std::string json_member_text_or_empty(const nlohmann::json& object, std::string_view key);

// Every byte other than A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case hex digits.
std::string percent_encode_unreserved(std::string_view text);

// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_every(std::string text, std::string_view from, std::string_view to);

}  // namespace qb::assets
