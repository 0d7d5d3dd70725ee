// The fal inference service for single synchronous calls: text-to-image with FLUX schnell and
// background removal with BiRefNet v2, the decoding of the pictures they return, and the
// sorting of every failed reply into a generation error. The user's key goes only into the
// "Authorization" header of requests to the service's own address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "imagegen/gen_error.hpp"

namespace qb::imagegen {

// The service's short public name, at the start of every message about it.
inline constexpr std::string_view fal_label = "fal";
// The endpoint table's key of the service's synchronous endpoints.
inline constexpr std::string_view fal_endpoint_key = "fal_sync";
inline constexpr std::string_view fal_image_endpoint = "fal-ai/flux/schnell";
inline constexpr std::string_view fal_cutout_endpoint = "fal-ai/birefnet/v2";
// The largest picture taken from an address a reply names.
inline constexpr std::uint64_t fal_max_picture_bytes = 157'286'400;

// One POST of `body` to an endpoint; the reply's JSON. A 429 or 5xx reply that names no balance,
// key or safety problem is tried once more after 6 s.
GenResult<nlohmann::json> fal_post(std::string_view key, std::string_view endpoint, const nlohmann::json& body);
// A JPEG of the prompt at width×height.
GenResult<std::string> fal_generate_image(std::string_view key, std::string_view prompt, std::uint32_t width,
                                          std::uint32_t height);
// A PNG with an alpha channel: the picture without its background, by the model variant.
GenResult<std::string> fal_remove_background(std::string_view key, std::string_view image,
                                             std::string_view model_variant);
// The bytes of a picture a reply names: an inline "data:" URL, or a public address fetched
// without the key (at most fal_max_picture_bytes).
GenResult<std::string> decode_data_url_image(std::string_view url);
// The error of a failed reply, as the queued clip client sorts it.
GenError fal_error_text(std::uint16_t status, std::string_view body);

// The request bodies, for the tests of their exact form.
nlohmann::json fal_image_body(std::string_view prompt, std::uint32_t width, std::uint32_t height);
nlohmann::json fal_cutout_body(std::string_view image, std::string_view model_variant);

}  // namespace qb::imagegen
