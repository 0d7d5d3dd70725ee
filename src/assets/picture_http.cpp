// The requests of the picture sources and the texts of their failures.
#include "assets/picture_http.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "http/endpoints.hpp"
#include "secrets/credential_store.hpp"

namespace qb::assets {

namespace picture_http {

namespace {

// An empty search text would be found at every position without end. The search resumes behind the
// inserted text, so a replacement containing the searched text is not replaced again.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

// Both spellings are masked because an error may quote the key as it was given or the request
// address, where it stands encoded.
std::string without_secret(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    // The query form of the key: what form_encode makes of it behind "k=".
    std::string encoded = http::form_encode({{"k", std::string(secret)}}).substr(2);
    replace_all(text, secret, "[key]");
    replace_all(text, encoded, "[key]");
    return text;
}

AppError network_error(std::string_view label, std::string_view detail, std::string_view secret) {
    return AppError::other(without_secret(fmt::format("{}: network error – {}", label, detail), secret));
}

// The cause may already begin with this label and wording. Cutting that prefix keeps it from
// appearing twice once the other overload adds it again.
AppError network_error(std::string_view label, const AppError& cause, std::string_view secret) {
    auto text = cause.display();
    auto prefix = fmt::format("{}: network error – ", label);
    std::string_view detail = text;
    if (detail.starts_with(prefix)) detail.remove_prefix(prefix.size());
    return network_error(label, detail, secret);
}

AppError rate_limit_error(std::string_view label) {
    return AppError::other(fmt::format("{}: rate limit exceeded – try again in a moment.", label));
}

// An error here means that no response was obtained. A response with a failure status is returned
// as it is, so the caller can treat 429 by itself before passing the rest to checked_status.
Result<http::Response> send(const SourceGet& get) {
    auto base_url = http::endpoint_url(get.endpoint, get.path);
    if (!base_url) return fail(network_error(get.label, base_url.error(), get.secret));
    http::Request request;
    // The question mark is written only when parameters follow it.
    request.url = get.params.empty() ? *base_url : fmt::format("{}?{}", *base_url, http::form_encode(get.params));
    request.headers = get.headers;
    request.label = std::string(get.label);
    request.time_limit = get.time_limit;
    auto response = http::http_client().send(request);
    if (!response) return fail(network_error(get.label, response.error(), get.secret));
    return response;
}

// Takes over the response and hands it back when the status is accepted. The error text is masked,
// as it may repeat what the service was sent.
Result<http::Response> checked_status(http::Response response, std::string_view label, std::string_view secret) {
    auto checked = http::http_status_message(std::move(response), label);
    if (!checked) return fail(AppError::other(without_secret(checked.error().message(), secret)));
    return checked;
}

Result<std::string> read_body(http::Response& response, std::string_view label, std::string_view secret) {
    auto body = response.read_all();
    if (!body) return fail(network_error(label, body.error(), secret));
    return body;
}

}  // namespace picture_http

// ---------------------------------------------------------------- shared pieces

RenditionSize fit_longest_side(RenditionSize size, std::uint32_t limit) {
    std::uint32_t longest = std::max({size.width, size.height, std::uint32_t{1}});
    // A picture within the limit keeps its size; nothing is enlarged.
    if (longest <= limit) return size;
    // One factor for both sides keeps the proportions: 6000×4000 with a limit of 2160 gives 0.36
    // and so 2160×1440.
    double factor = static_cast<double>(limit) / static_cast<double>(longest);
    // Both results are at most `limit`, so they fit the width of the type.
    auto scaled = [&](std::uint32_t side) { return static_cast<std::uint32_t>(std::round(side * factor)); };
    return {scaled(size.width), scaled(size.height)};
}

std::optional<std::size_t> choose_clip_rendition(std::span<const RenditionSize> sizes) {
    // The product is formed in 64 bits, since two large 32-bit sides could overflow.
    auto area = [](RenditionSize s) { return static_cast<std::uint64_t>(s.width) * s.height; };
    std::optional<std::size_t> preferred;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto [w, h] = sizes[i];
        if (std::max(w, h) > 1920 || std::min(w, h) < 360) continue;
        // The largest rendition within the bounds wins, and of equal ones the last. From
        // 3840×2160, 1920×1080 and 640×360 the second is taken.
        if (!preferred || area(sizes[i]) >= area(sizes[*preferred])) preferred = i;
    }
    if (preferred) return preferred;
    // With nothing inside the bounds, the smallest rendition that has an area is used: from
    // 3840×2160 and 320×180 it is the latter. None is returned when the list is empty or every
    // area is zero.
    std::optional<std::size_t> smallest;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (area(sizes[i]) == 0) continue;
        if (!smallest || area(sizes[i]) < area(sizes[*smallest])) smallest = i;
    }
    return smallest;
}

Result<std::optional<std::string>> stock_provider_key(secrets::CredentialStore& store, std::string_view provider) {
    auto value = TRY(store.read(secrets::provider_entry_name(provider)));
    // An empty entry is treated as no key, so callers have one case to test. A failure of the
    // store itself is passed on as an error.
    if (value && value->empty()) value.reset();
    return value;
}

}  // namespace qb::assets
