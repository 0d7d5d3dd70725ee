// The fal client: synchronous posts, the two endpoints, picture decoding and the sorting of
// failed replies.
#include "imagegen/fal_client.hpp"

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

// The picture comes back in the reply to the post itself, so this wait covers the model's whole
// run, not just the transfer.
constexpr milliseconds fal_post_limit{180'000};
constexpr milliseconds fal_download_limit{120'000};
constexpr milliseconds fal_retry_wait{6'000};

// The four rules, in their order; `wide_policy` also counts "sensitive" and "flagged" as a
// safety refusal (the clip client's reading).
GenError fal_classify_reply(int status, std::string_view body, std::size_t snippet_chars, bool wide_policy) {
    // The snippet is cut from the body as received, while the rules below search a lower-case
    // copy, so messages keep the service's own spelling.
    auto snippet = detail::body_snippet(body, snippet_chars);
    auto search = base::to_lower(base::utf8_lossy(body));
    // Balance is tested before the key rule because its words outrank the status: a 403 whose body
    // says "Exhausted balance" becomes Balance, while a 403 without such words becomes Access.
    if (status == 402 || detail::contains_any(search, {"exhausted balance", "insufficient", "balance"}))
        return {GenErrorKind::Balance, fmt::format("{}: {}", fal_label, snippet)};
    if (status == 401 || status == 403) return {GenErrorKind::Access, fmt::format("{} HTTP {}", fal_label, status)};
    // Reached only when neither balance nor key explains the failure. A 422 that mentions
    // "flagged" is Policy with wide_policy and Other without it.
    if (detail::contains_any(search, {"nsfw", "safety", "content policy"}) ||
        (wide_policy && detail::contains_any(search, {"sensitive", "flagged"})))
        return {GenErrorKind::Policy, snippet};
    return {GenErrorKind::Other, fmt::format("{} HTTP {}: {}", fal_label, status, snippet)};
}

// The text under `key` when it is a JSON text.
const Json* fal_text_at(const Json& value, std::string_view key) {
    // The returned pointer refers into `value`, so it is usable only as long as that JSON document
    // lives.
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? &*it : nullptr;
}

// Fetches a picture that a reply names by address. The request is built without an Authorization
// header, because the address comes from the reply and may point to another host.
GenResult<std::string> fal_download_picture(std::string_view url) {
    auto checked = http::check_public_url(url);
    if (!checked) return tl::unexpected(detail::other_error(checked.error().display()));
    http::Request request;
    // The address as the check returned it is requested, not the text of the reply, so what was
    // checked and what is fetched are the same.
    request.url = checked->href;
    request.label = std::string(fal_label);
    request.time_limit = fal_download_limit;
    auto response = http::http_client().send(request);
    if (!response)
        return tl::unexpected(detail::other_error(
            fmt::format("{}: download failed – {}", fal_label, detail::transport_reason(response.error(), fal_label))));
    auto ok = http::http_status_message(std::move(*response), fal_label);
    if (!ok) return tl::unexpected(detail::other_error(ok.error().display()));
    auto too_large = detail::other_error(fmt::format("{}: the picture is too large", fal_label));
    // A declared length over the limit ends the download before the body is read. The header may
    // be absent, so read_all gets the same limit.
    if (auto length = ok->content_length(); length && *length > fal_max_picture_bytes) return tl::unexpected(too_large);
    auto body = ok->read_all(fal_max_picture_bytes);
    if (!body) {
        // An Invalid error from read_all is reported as an oversized picture; other read errors
        // keep their own text.
        if (body.error().kind() == ErrorKind::Invalid) return tl::unexpected(too_large);
        return tl::unexpected(detail::other_error(fmt::format("{}: {}", fal_label, body.error().display())));
    }
    return std::move(*body);
}

}  // namespace

// One image is asked for because fal_generate_image reads only the first entry of "images" and of
// the safety flags.
Json fal_image_body(std::string_view prompt, std::uint32_t width, std::uint32_t height) {
    return Json{{"prompt", prompt},
                {"image_size", {{"width", width}, {"height", height}}},
                {"num_inference_steps", 4},
                {"num_images", 1},
                {"enable_safety_checker", true},
                {"output_format", "jpeg"},
                {"sync_mode", true}};
}

Json fal_cutout_body(std::string_view image, std::string_view model_variant) {
    // The first four bytes decide the media type. Everything that is not PNG, including input
    // shorter than four bytes, is declared as JPEG.
    bool png = image.size() >= 4 && image.substr(0, 4) == std::string_view("\x89PNG", 4);
    auto url = fmt::format("data:{};base64,{}", png ? "image/png" : "image/jpeg", base::base64_encode(image));
    // The output must be PNG, since JPEG has no alpha channel to carry the cut-out.
    return Json{{"image_url", std::move(url)}, {"model", model_variant},    {"operating_resolution", "1024x1024"},
                {"output_format", "png"},      {"refine_foreground", true}, {"sync_mode", true}};
}

GenResult<Json> fal_post(std::string_view key, std::string_view endpoint, const Json& body) {
    auto url = http::endpoint_url(fal_endpoint_key, fmt::format("/{}", endpoint));
    if (!url) return tl::unexpected(detail::other_error(url.error().display()));
    // Failed replies are sorted with the narrow safety reading and a 200-character snippet, unlike
    // fal_error_text, which uses the wide reading and 240.
    detail::ProviderPost post{
        *url,
        fmt::format("Key {}", key),
        key,
        fal_label,
        fal_post_limit,
        fal_retry_wait,
        [](int status, std::string_view text) { return fal_classify_reply(status, text, 200, false); }};
    return detail::post_provider_json(post, body);
}

GenResult<std::string> fal_generate_image(std::string_view key, std::string_view prompt, std::uint32_t width,
                                          std::uint32_t height) {
    auto reply = fal_post(key, fal_image_endpoint, fal_image_body(prompt, width, height));
    if (!reply) return tl::unexpected(std::move(reply).error());
    if (reply->is_object()) {
        auto flags = reply->find("has_nsfw_concepts");
        // The flag is read before the images, because a flagged reply still counts as a successful
        // post and its picture would otherwise be returned. Only a JSON true counts; null or a
        // number does not.
        if (flags != reply->end() && flags->is_array() && !flags->empty() && (*flags)[0] == true)
            return gen_fail(GenErrorKind::Policy, fmt::format("{} safety filter", fal_label));
        auto images = reply->find("images");
        // An empty list, or a first entry without a text "url", falls through to the "no images"
        // error.
        if (images != reply->end() && images->is_array() && !images->empty())
            if (const auto* url = fal_text_at((*images)[0], "url"))
                return decode_data_url_image(url->get<std::string>());
    }
    return gen_fail(GenErrorKind::Other, fmt::format("{}: response contains no images", fal_label));
}

GenResult<std::string> fal_remove_background(std::string_view key, std::string_view image,
                                             std::string_view model_variant) {
    auto reply = fal_post(key, fal_cutout_endpoint, fal_cutout_body(image, model_variant));
    if (!reply) return tl::unexpected(std::move(reply).error());
    // Here the reply holds one "image" object instead of a list. If it is null or has no text
    // "url", fal_text_at gives nullptr and the error below is returned.
    if (reply->is_object())
        if (auto cut = reply->find("image"); cut != reply->end())
            if (const auto* url = fal_text_at(*cut, "url")) return decode_data_url_image(url->get<std::string>());
    return gen_fail(GenErrorKind::Other, fmt::format("{}: response contains no cutout", fal_label));
}

GenResult<std::string> decode_data_url_image(std::string_view url) {
    // Whatever does not begin with "data:" is treated as an address and has to pass the download's
    // address check.
    if (!url.starts_with("data:")) return fal_download_picture(url);
    // The search starts behind the five characters of "data:". In "data:image/png;base64,AAAA" the
    // marker is found at 14 and is 8 long, so the payload starts at 22. The declared media type is
    // not looked at.
    auto marker = url.find(";base64,", 5);
    if (marker == std::string_view::npos)
        return gen_fail(GenErrorKind::Other, fmt::format("{}: invalid image data", fal_label));
    auto payload = base::trim(url.substr(marker + 8));
    auto bytes = base::base64_decode(payload);
    if (!bytes) return gen_fail(GenErrorKind::Other, fmt::format("invalid image data: {}", bytes.error().display()));
    return std::move(*bytes);
}

GenError fal_error_text(std::uint16_t status, std::string_view body) {
    return fal_classify_reply(status, body, 240, true);
}

}  // namespace qb::imagegen
