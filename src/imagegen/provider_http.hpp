// What the fal and OpenAI clients share: one JSON post with the provider's authorization, the
// reply read whole, and the texts made of replies (snippets without the key in them).
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "imagegen/gen_error.hpp"

namespace qb::imagegen::detail {

// How one provider's posts are sent and their refusals read.
struct ProviderPost {
    std::string url;
    // The whole "Authorization" value, key included.
    std::string authorization;
    // The key itself, kept out of every message.
    std::string_view key;
    // Names the service in messages.
    std::string_view label;
    std::chrono::milliseconds time_limit{180'000};
    // The wait before the one repeat of a refusal that classify sorts as Other with status 429
    // or 500 and above.
    std::chrono::milliseconds retry_wait{0};
    // The error of a reply outside 2xx, from its status and body.
    GenError (*classify)(int status, std::string_view body) = nullptr;
};

// The largest reply body read; an inline picture in JSON is about a third larger than the
// picture itself. A longer body counts as empty.
inline constexpr std::uint64_t max_reply_bytes = 256ull << 20;

// POSTs the JSON body and gives a 2xx reply's JSON. A request that gets no answer is Other
// "<label>: network error – <reason>" and a 2xx body that is not JSON Other "<label>: invalid
// response – <reason>", neither repeated; the wait of a repeat goes through the HTTP layer's
// clock.
GenResult<nlohmann::json> post_provider_json(const ProviderPost& post, const nlohmann::json& body);

// The reason of a transport failure without the "<label>: network error – " the client put
// before it.
std::string transport_reason(const AppError& error, std::string_view label);

// The first `count` characters of a body, invalid UTF-8 replaced.
std::string body_snippet(std::string_view body, std::size_t count);

// True when the text holds any of the needles (a plain substring test).
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles);
// An error of kind Other.
GenError other_error(std::string message);

// The text with every occurrence of the key replaced, so that a service that echoes the key
// back cannot put it into a message.
std::string without_key(std::string text, std::string_view key);

}  // namespace qb::imagegen::detail
