// What the picture sources share in talking to their services: one GET with the source's name in
// every error text, the rate-limit and network-error texts, and the strict reading of an answer
// into its records. A source that sends a key names it here, so that no text that leaves the
// source (an error, a log line) can carry it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/picture_sources.hpp"
#include "http/http.hpp"

namespace qb::assets::picture_http {

// One GET of a source.
struct SourceGet {
    // The display name that begins every error text.
    std::string_view label;
    // The endpoint table's key and the path below it.
    std::string_view endpoint;
    std::string_view path;
    QueryParams params;
    std::vector<std::pair<std::string, std::string>> headers;
    // Replaces the shared client's limit for this request.
    std::optional<std::chrono::milliseconds> time_limit;
    // The user's key the request carries, if any; every error text is cleaned of it.
    std::string_view secret;
};

// `text` with every occurrence of `secret`, as given and as the query carries it, replaced by
// "[key]". An empty secret changes nothing.
std::string without_secret(std::string text, std::string_view secret);

// "<label>: network error – <detail>", cleaned of the secret.
AppError network_error(std::string_view label, std::string_view detail, std::string_view secret);
// The same for an error of the HTTP layer, whose own "<label>: network error – " is not repeated.
AppError network_error(std::string_view label, const AppError& cause, std::string_view secret);
// "<label>: rate limit exceeded – try again in a moment."
AppError rate_limit_error(std::string_view label);

// Sends the GET and returns once the answer's head has arrived; a failure is a network error.
Result<http::Response> send(const SourceGet& get);

// The answer itself for a 2xx status, else the status text of the HTTP layer, cleaned of the secret.
Result<http::Response> checked_status(http::Response response, std::string_view label, std::string_view secret);

// The whole body; a failure to read it is a network error.
Result<std::string> read_body(http::Response& response, std::string_view label, std::string_view secret);

// The body read strictly into `T`; a body that does not fit is a network error naming the
// reader's complaint.
template <class T>
Result<T> read_answer(http::Response& response, std::string_view label, std::string_view secret) {
    auto body = TRY(read_body(response, label, secret));
    auto answer = ::qb::json::read_text<T>(body);
    if (!answer) return fail(network_error(label, answer.error().text(), secret));
    return std::move(*answer);
}

}  // namespace qb::assets::picture_http
