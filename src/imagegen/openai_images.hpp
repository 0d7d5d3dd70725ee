// OpenAI Images: one picture from the image generations endpoint with the user's key, and the
// sorting of its refusals into generation errors (bad key, no credit, safety filter, an option
// the model does not support, anything else).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "imagegen/gen_error.hpp"

namespace qb::imagegen {

// The endpoint table's key of the API.
inline constexpr std::string_view openai_endpoint_key = "openai_api";
// The model that supports transparent backgrounds, tried when another one refuses them.
inline constexpr std::string_view openai_transparent_fallback_model = "gpt-image-1-mini";

// The request body of one picture (keys in sorted order).
nlohmann::json openai_image_body(std::string_view model, std::string_view prompt, std::uint32_t width,
                                 std::uint32_t height, std::string_view quality, bool transparent);
// Posts a body to /v1/images/<endpoint>; the reply's JSON. A 429 or 5xx that names no key,
// credit, safety or option problem is tried once more after 8 s.
GenResult<nlohmann::json> openai_generate_image(std::string_view key, std::string_view endpoint,
                                                const nlohmann::json& body);
// The picture's bytes from a reply.
GenResult<std::string> parse_openai_image_reply(const nlohmann::json& reply);
// One picture: the body, the post to "generations" and the reading of the reply.
GenResult<std::string> openai_image_request(std::string_view key, std::string_view model, std::string_view prompt,
                                            std::uint32_t width, std::uint32_t height, std::string_view quality,
                                            bool transparent);
// The error of a reply outside 2xx.
GenError openai_error_text(int status, std::string_view body);

}  // namespace qb::imagegen
