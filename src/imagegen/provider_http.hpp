// What the fal and OpenAI clients share: one JSON post with the provider's authorization, the
// reply read whole, and the texts made of replies (snippets without the key in them).
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "imagegen/gen_error.hpp"

namespace qb::imagegen::detail {

// A reply of a provider: its status and body (empty when the body could not be read).
struct ProviderReply {
    int status = 0;
    std::string body;
};

// The largest reply body read; an inline picture in JSON is about a third larger than the
// picture itself.
inline constexpr std::uint64_t max_reply_bytes = 256ull << 20;

// POSTs `json_body` to `url` with "Authorization: <authorization>" and a time limit. A request
// that gets no answer is Other "<label>: network error – <reason>".
GenResult<ProviderReply> post_json(const std::string& url, const std::string& authorization,
                                   const std::string& json_body, std::string_view label,
                                   std::chrono::milliseconds time_limit);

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
