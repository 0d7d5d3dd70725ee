#include "imagegen/provider_http.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "http/http.hpp"

namespace qb::imagegen::detail {

GenResult<ProviderReply> post_json(const std::string& url, const std::string& authorization,
                                   const std::string& json_body, std::string_view label,
                                   std::chrono::milliseconds time_limit) {
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Authorization", authorization}, {"Content-Type", "application/json"}};
    request.body = json_body;
    request.label = std::string(label);
    request.time_limit = time_limit;
    auto response = http::http_client().send(request);
    if (!response)
        return gen_fail(GenErrorKind::Other,
                        fmt::format("{}: network error – {}", label, transport_reason(response.error(), label)));
    ProviderReply reply;
    reply.status = response->status();
    if (auto body = response->read_all(max_reply_bytes)) reply.body = std::move(*body);
    return reply;
}

std::string transport_reason(const AppError& error, std::string_view label) {
    auto text = error.display();
    auto prefix = fmt::format("{}: network error – ", label);
    if (text.starts_with(prefix)) return text.substr(prefix.size());
    return text;
}

std::string body_snippet(std::string_view body, std::size_t count) {
    auto text = base::utf8_lossy(body);
    return std::string(base::first_scalars(text, count));
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (auto needle : needles)
        if (text.find(needle) != std::string_view::npos) return true;
    return false;
}

GenError other_error(std::string message) { return {GenErrorKind::Other, std::move(message)}; }

std::string without_key(std::string text, std::string_view key) {
    // Real keys are long; a short one would only mangle ordinary words.
    if (key.size() < 8) return text;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 5))
        text.replace(at, key.size(), "[key]");
    return text;
}

}  // namespace qb::imagegen::detail
