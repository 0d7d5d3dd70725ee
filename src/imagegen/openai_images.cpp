// The OpenAI Images client: the request body, the post with one delayed retry, the reading of
// the reply and the sorting of refusals.
#include "imagegen/openai_images.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "http/endpoints.hpp"
#include "http/http.hpp"
#include "imagegen/provider_http.hpp"

namespace qb::imagegen {

namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;

// Used three ways: as the name in error texts, as the prefix post_provider_json puts before
// network errors, and as the request's label.
constexpr std::string_view openai_label = "OpenAI";
constexpr milliseconds openai_post_limit{180'000};
constexpr milliseconds openai_retry_wait{8'000};
// Also bounds the text the refusal words are searched in, since openai_error_text searches the
// shortened message and not the full one.
constexpr std::size_t openai_message_chars = 220;

// A key that is absent, null or of another type gives the empty text, so a refusal with "code":
// null is read like one without a code.
std::string openai_text_or_empty(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Transparency decides three fields together. With it the body asks for a transparent background
// as PNG, which can hold alpha; without it a JPEG with compression 92 is asked for.
// output_compression is left out for PNG because the API takes it only for lossy formats. A width
// of 1536 and a height of 1024 give the size "1536x1024".
Json openai_image_body(std::string_view model, std::string_view prompt, std::uint32_t width, std::uint32_t height,
                       std::string_view quality, bool transparent) {
    Json body = Json::object();
    if (transparent) body["background"] = "transparent";
    body["model"] = model;
    body["moderation"] = "auto";
    body["n"] = 1;
    if (!transparent) body["output_compression"] = 92;
    body["output_format"] = transparent ? "png" : "jpeg";
    body["prompt"] = prompt;
    body["quality"] = quality;
    body["size"] = fmt::format("{}x{}", width, height);
    return body;
}

// Sorts a refusal by the first rule that matches, so the order of the tests matters. A 429 whose
// code is "insufficient_quota" becomes Balance, and post_provider_json then does not repeat it; a
// plain 429 falls through to Other and is repeated once.
GenError openai_error_text(int status, std::string_view body) {
    std::string code;
    std::string type;
    std::optional<std::string> message;
    // A body that is not JSON, such as a gateway's HTML page, is no failure here: code and type
    // stay empty and the raw body serves as the message.
    try {
        auto value = Json::parse(body);
        if (auto error = value.find("error"); value.is_object() && error != value.end() && error->is_object()) {
            code = openai_text_or_empty(*error, "code");
            type = openai_text_or_empty(*error, "type");
            if (auto m = error->find("message"); m != error->end() && m->is_string()) message = m->get<std::string>();
        }
    } catch (const Json::exception&) {
    }
    auto cut = detail::body_snippet(message ? *message : std::string(body), openai_message_chars);
    // Lower-cased once, so the words looked for below must be written in lower case.
    auto search = base::to_lower(fmt::format("{} {} {}", code, type, cut));
    if (status == 401 || code == "invalid_api_key")
        return {GenErrorKind::Access, fmt::format("{} HTTP {}", openai_label, status)};
    if (status == 402 || detail::contains_any(search, {"insufficient_quota", "billing", "quota"}))
        return {GenErrorKind::Balance, fmt::format("{}: {}", openai_label, cut)};
    // Stands before the 400 test, so a 400 that speaks of both "safety" and "not supported" is a
    // Policy refusal and not an Invalid option.
    if (detail::contains_any(search, {"moderation", "content_policy", "safety"})) return {GenErrorKind::Policy, cut};
    if (status == 403 && detail::contains_any(search, {"verif", "organization"}))
        return {GenErrorKind::Access,
                fmt::format("{}: the organization must be verified to generate images – {}", openai_label, cut)};
    // Limited to 400, the status of a rejected request; the same words in a 500 stay Other and so
    // can be repeated.
    if (status == 400 && detail::contains_any(search, {"background", "transparent", "not supported", "unsupported"}))
        return {GenErrorKind::Invalid, cut};
    return detail::other_error(fmt::format("{} HTTP {}: {}", openai_label, status, cut));
}

// An endpoint address that cannot be built ends here as Other, before anything is sent. The key is
// passed twice: inside the authorization value, and alone so that it can be cut out of error
// messages.
GenResult<Json> openai_generate_image(std::string_view key, std::string_view endpoint, const Json& body) {
    auto url = http::endpoint_url(openai_endpoint_key, fmt::format("/v1/images/{}", endpoint));
    if (!url) return tl::unexpected(detail::other_error(url.error().display()));
    detail::ProviderPost post{*url,
                              fmt::format("Bearer {}", key),
                              key,
                              openai_label,
                              openai_post_limit,
                              openai_retry_wait,
                              openai_error_text};
    return detail::post_provider_json(post, body);
}

// Only the first element of "data" is read, which fits the "n" of 1 in the request body. Every
// missing or mistyped step on the way gives the same "contains no image" error; only text that is
// not valid base64 has its own.
GenResult<std::string> parse_openai_image_reply(const Json& reply) {
    auto none = detail::other_error(fmt::format("{}: response contains no image", openai_label));
    if (!reply.is_object()) return tl::unexpected(none);
    auto data = reply.find("data");
    // The emptiness test must come before the [0], since indexing a constant JSON array past its
    // end is undefined.
    if (data == reply.end() || !data->is_array() || data->empty() || !(*data)[0].is_object())
        return tl::unexpected(none);
    auto b64 = (*data)[0].find("b64_json");
    if (b64 == (*data)[0].end() || !b64->is_string()) return tl::unexpected(none);
    auto bytes = base::base64_decode(base::trim(b64->get_ref<const std::string&>()));
    if (!bytes) return gen_fail(GenErrorKind::Other, fmt::format("invalid image data: {}", bytes.error().display()));
    return std::move(*bytes);
}

GenResult<std::string> openai_image_request(std::string_view key, std::string_view model, std::string_view prompt,
                                            std::uint32_t width, std::uint32_t height, std::string_view quality,
                                            bool transparent) {
    auto reply = openai_generate_image(key, "generations",
                                       openai_image_body(model, prompt, width, height, quality, transparent));
    if (!reply) return tl::unexpected(std::move(reply).error());
    return parse_openai_image_reply(*reply);
}

}  // namespace qb::imagegen
