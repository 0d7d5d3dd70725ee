/*
 * Sends a provider's JSON request and turns every outcome into either parsed JSON or a sorted
 * error. post_provider_json drives the exchange: it leaves the meaning of a refusal to the
 * classify function it is given, takes the key out of the resulting message and decides on one
 * repeat. The text helpers below serve it and the classifiers.
 */
#include "imagegen/provider_http.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/text.hpp"
#include "http/http.hpp"

namespace qb::imagegen::detail {

GenResult<nlohmann::json> post_provider_json(const ProviderPost& post, const nlohmann::json& body) {
    http::Request request;
    request.method = "POST";
    request.url = post.url;
    request.headers = {{"Authorization", post.authorization}, {"Content-Type", "application/json"}};
    request.body = body.dump();
    request.label = std::string(post.label);
    request.time_limit = post.time_limit;
    // Runs at most twice. Two 503 replies in a row mean post, wait, post, and then the second
    // reply's error is returned.
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) http::clock_sleep(post.retry_wait);
        auto response = http::http_client().send(request);
        if (!response)
            return gen_fail(GenErrorKind::Other, fmt::format("{}: network error – {}", post.label,
                                                             transport_reason(response.error(), post.label)));
        int status = response->status();
        auto text = response->read_all(max_reply_bytes).value_or(std::string());
        if (status >= 200 && status <= 299) {
            try {
                return nlohmann::json::parse(text);
            } catch (const nlohmann::json::exception& e) {
                return gen_fail(GenErrorKind::Other, fmt::format("{}: invalid response – {}", post.label, e.what()));
            }
        }
        auto error = post.classify(status, text);
        // Done here, after classify, so that no classifier has to remember to remove the key
        // itself.
        error.message = without_key(std::move(error.message), post.key);
        bool retry = error.kind == GenErrorKind::Other && (status == 429 || status >= 500);
        if (!retry || attempt > 0) return tl::unexpected(std::move(error));
    }
}

// Keeps the prefix from appearing twice, because post_provider_json adds it again. A text without
// the prefix is returned whole.
std::string transport_reason(const AppError& error, std::string_view label) {
    auto text = error.display();
    auto prefix = fmt::format("{}: network error – ", label);
    if (text.starts_with(prefix)) return text.substr(prefix.size());
    return text;
}

// The bytes are repaired before the cut, so the count is in characters and a multi-byte one is not
// split.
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
    // The 5 is the length of "[key]": the search goes on behind the replacement and does not look
    // into it again.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 5))
        text.replace(at, key.size(), "[key]");
    return text;
}

}  // namespace qb::imagegen::detail
