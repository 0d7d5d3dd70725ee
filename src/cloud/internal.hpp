// What the files of the cloud client share and nobody else sees: failures that know whether
// trying again later could help, the session's locks and tokens, and small JSON readers.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/cloud.hpp"
#include "secrets/credential_store.hpp"

namespace qb::cloud {

inline constexpr std::string_view log_target = "quillbay_lib::cloud";
inline constexpr std::string_view session_log_target = "quillbay_lib::cloud::session";
// The label of the cloud in the HTTP layer's error texts.
inline constexpr std::string_view service_label = "ORVANTE Cloud";

inline constexpr std::string_view not_responding_text = "ORVANTE Cloud is not responding correctly. Nothing was charged.";
inline constexpr std::string_view cannot_connect_text = "Cannot connect to ORVANTE Cloud. Check your internet connection.";

namespace detail {

// A failed exchange, and whether the same call may succeed later: no connection, or the
// service failing with a 5xx, as opposed to an answer that will not change.
struct CallError {
    AppError error;
    bool transient = false;
};
template <class T>
using CallResult = tl::expected<T, CallError>;

inline tl::unexpected<CallError> fail_call(AppError error, bool transient = false) {
    return tl::unexpected<CallError>(CallError{std::move(error), transient});
}

// build_cloud_request with its failure kind.
CallResult<CloudReply> exchange(std::string_view base_url, std::string_view method, std::string_view path,
                                const nlohmann::json* body, std::optional<std::string_view> idempotency_key,
                                std::optional<std::string_view> bearer_token);

// The bearer token, one refresh and one repeat after a 401; any status comes back as a reply.
CallResult<CloudReply> authenticated_exchange(CloudSession& session, std::string_view method, std::string_view path,
                                              const nlohmann::json* body, std::optional<std::string_view> key);

// The value of a 2xx reply, else its tagged error (forgetting the password sign-in on code
// "unauthorized").
Result<nlohmann::json> finish_reply(CloudSession& session, std::string_view method, std::string_view path,
                                    const CloudReply& reply);

// A text member of an object, or nothing (not an object, no such key, not a text).
std::optional<std::string> text_member(const nlohmann::json& value, std::string_view key);
// A member of an object, or null.
nlohmann::json member_or_null(const nlohmann::json& value, std::string_view key);

// An RFC 3339 date-time ("2025-01-02T03:04:05.123Z", "...+01:00"); nothing when it is not one.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);
// The life of an access token that expires at `expires_at` (RFC 3339, optional) seen at `now`:
// the whole seconds until then, held to 30..900 s; 840 s when missing or not a time.
std::chrono::seconds access_token_lifetime(std::optional<std::string_view> expires_at,
                                           std::chrono::system_clock::time_point now);

}  // namespace detail

// The token in memory.
struct AccessToken {
    std::string token;
    std::chrono::steady_clock::time_point deadline;
};

struct CloudSession::State {
    std::shared_ptr<secrets::CredentialStore> store;
    std::string base_url;
    CloudClock clock;

    // Held for a whole refresh, request included, so that at most one is in flight; always
    // taken before session_mutex.
    std::mutex refresh_mutex;
    // Held only while the token in memory is read or replaced.
    mutable std::mutex session_mutex;
    std::optional<AccessToken> access;
    // Guards the started e-mail sign-in.
    mutable std::mutex pending_mutex;
    std::optional<PendingEmailSignIn> pending;

    // current_access_token and refresh_cloud_session with their failure kinds.
    detail::CallResult<std::optional<std::string>> access_token(CloudSession& session);
    detail::CallResult<bool> refresh(CloudSession& session);
    // The token in memory when it has more than 20 s to live.
    std::optional<std::string> fresh_token() const;
};

}  // namespace qb::cloud
