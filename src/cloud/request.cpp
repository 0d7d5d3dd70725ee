// Requests to the cloud: the address, the headers, the idempotency key, the authenticated call
// with its one refresh, and the user's messages for the service's error codes.
#include "cloud/cloud.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/log.hpp"
#include "cloud/internal.hpp"
#include "http/http.hpp"
#include "settings/settings.hpp"

namespace qb::cloud {

namespace {

// Compared exactly and with case, so "get" or "HEAD" ends in "Invalid method." before a request is
// built.
constexpr std::array<std::string_view, 5> methods = {"GET", "POST", "PUT", "PATCH", "DELETE"};

// The empty test is needed because all_of is true for an empty range: an address that stops after
// the colon would otherwise count as having a port. Comparing with '0' and '9' keeps the result
// independent of the locale.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string_view built_in_cloud_url() { return settings::default_cloud_url(); }

std::string resolve_cloud_url(std::optional<std::string_view> variable_value) {
    if (!variable_value) return std::string(built_in_cloud_url());
    std::string_view value = *variable_value;
    std::string_view rest = value;
    bool loopback = false;
    // Each prefix ends in the colon, so a longer host name that merely begins with localhost does
    // not match, and what is left should be the port alone.
    for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
        if (rest.starts_with(prefix)) {
            rest.remove_prefix(prefix.size());
            loopback = true;
            break;
        }
    }
    if (loopback && rest.ends_with('/')) rest.remove_suffix(1);
    // The limit of five digits keeps atoi within the range of int: 99999 still converts and is
    // then refused by the range check.
    if (loopback && all_digits(rest) && rest.size() <= 5) {
        // atoi needs a terminated string, which a string_view does not promise, hence the copy.
        int port = std::atoi(std::string(rest).c_str());
        if (port >= 1 && port <= 65535)
            return std::string(value.substr(0, value.size() - (value.ends_with('/') ? 1 : 0)));
    }
    // The value is not repeated: a mistyped address may carry a password.
    log::warn(log_target,
              "{} is ignored: only http://127.0.0.1:<port> or http://localhost:<port> may replace the cloud "
              "address; using {}",
              cloud_url_variable, built_in_cloud_url());
    return std::string(built_in_cloud_url());
}

// The environment is read once, at the first call, and the initialisation of the static is
// thread-safe. A later change of the variable has no effect in this process.
const std::string& cloud_base_url() {
    static const std::string url = [] {
        const char* value = std::getenv(std::string(cloud_url_variable).c_str());
        // getenv gives null for an unset variable, and a string_view must not be built from null,
        // so that case becomes nullopt first.
        return resolve_cloud_url(value ? std::optional<std::string_view>(value) : std::nullopt);
    }();
    return url;
}

namespace detail {

// A member of another type counts as missing: for {"code": 5} the answer is nullopt, not an
// exception. Callers can therefore pass a reply of whatever shape the service sent.
std::optional<std::string> text_member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Returns a copy, and null for a missing member or a value that is no object. That lets lookups be
// chained: text_member(member_or_null(value, "error"), "code") is nullopt when any step is absent.
nlohmann::json member_or_null(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nlohmann::json() : *it;
}

// Sends once and does not judge the status: a 401 or 500 that arrived is a successful result here,
// and the callers decide on it. An error means the request was refused before sending or brought
// no response. The flag given with the error is true for a failed connection and false for a
// cancelled call.
CallResult<CloudReply> exchange(std::string_view base_url, std::string_view method, std::string_view path,
                                const nlohmann::json* body, std::optional<std::string_view> idempotency_key,
                                std::optional<std::string_view> bearer_token) {
    // The leading slash matters as much as the version: together with the trimming of the base
    // below it makes the join have exactly one slash, and the path cannot run on into the host or
    // port.
    if (path.size() < 4 || !path.starts_with("/v1/")) return fail_call(AppError::invalid("Invalid API path."));
    std::string_view base = base_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    if (std::find(methods.begin(), methods.end(), method) == methods.end())
        return fail_call(AppError::invalid("Invalid method."));

    http::Request request;
    request.method = std::string(method);
    request.url = fmt::format("{}{}", base, path);
    request.label = std::string(service_label);
    // The address is the program's own: built in, or the loopback stand-in of development.
    request.reach = http::Reach::any;
    request.headers.emplace_back("X-Client", client_name);
    // Without a token the header is left out altogether. The refresh call relies on this, since it
    // carries its token in the body.
    if (bearer_token) request.headers.emplace_back("Authorization", fmt::format("Bearer {}", *bearer_token));
    if (idempotency_key) request.headers.emplace_back("Idempotency-Key", std::string(*idempotency_key));
    auto scope = current_cloud_scope();
    if (scope && scope->production_id) request.headers.emplace_back("X-Production-Id", *scope->production_id);
    // A null pointer means no body and no Content-Type. A pointer to a JSON null is still a body
    // and is written out.
    if (body) {
        auto text = json::write_compact(*body);
        if (!text) return fail_call(text.error());
        request.body = std::move(*text);
        request.headers.emplace_back("Content-Type", "application/json");
    }

    auto response = http::http_client().send(request);
    // A call the job's cancel stopped is no connection trouble: it is neither retried nor
    // reported as one.
    if (!response && response.error().kind() == ErrorKind::Cancelled) return fail_call(response.error(), false);
    if (!response) {
        // The HTTP layer's texts name the service, never the address.
        log::warn(log_target, "cloud {} {}: {}", method, path, response.error().message());
        return fail_call(AppError::other(std::string(cannot_connect_text)), true);
    }
    CloudReply reply;
    reply.status = static_cast<std::uint16_t>(response->status());
    // 204 means no content, so the body is not read and value stays as it was constructed.
    if (reply.status == 204) return reply;
    auto text = response->read_all();
    // With exceptions switched off, text that is not JSON parses to a discarded value, which the
    // next line turns into plain null. The status survives: a 502 with an HTML page comes out as
    // 502 with null, and parse_cloud_error then uses the code "internal".
    if (text) reply.value = nlohmann::json::parse(*text, nullptr, false);
    if (reply.value.get().is_discarded()) reply.value = nlohmann::json();
    return reply;
}

// Sends at most twice. The second reply is returned whatever its status, so a token that is
// refused again cannot cause a loop. Both attempts carry the same body and idempotency key, so the
// service can recognise them as one request.
CallResult<CloudReply> authenticated_exchange(CloudSession& session, std::string_view method, std::string_view path,
                                              const nlohmann::json* body, std::optional<std::string_view> key) {
    auto& state = session.state();
    auto token = state.access_token(session);
    if (!token) return tl::unexpected(std::move(token).error());
    auto reply = exchange(state.base_url, method, path, body, key, *token);
    if (!reply) return reply;
    // The first reply stands unless a renewal could help: the status must be 401, a token must
    // actually have been sent, and a refresh token must be stored.
    if (reply->status != 401 || !*token || !session.read_secret(secrets::cloud_refresh_entry)) return reply;
    // The refused token goes first, so that the refresh does not find it fresh and skip.
    session.drop_access_token(**token);
    auto refreshed = state.refresh(session);
    if (!refreshed) return tl::unexpected(std::move(refreshed).error());
    // False means there is no usable refresh token any more. The original 401 goes back, so that
    // finish_reply can turn it into the user's message.
    if (!*refreshed) return reply;
    auto again = state.access_token(session);
    if (!again) return tl::unexpected(std::move(again).error());
    return exchange(state.base_url, method, path, body, key, *again);
}

// Turns a status from 200 to 299 into the reply's JSON and everything else into an error.
Result<nlohmann::json> finish_reply(CloudSession& session, std::string_view method, std::string_view path,
                                    const CloudReply& reply) {
    if (reply.status >= 200 && reply.status <= 299) return reply.value.get();
    const auto& value = reply.value.get();
    // The service's error code decides here, not the status. Only the stored session token goes;
    // the refresh token is left to refresh(). A failed removal is ignored so that the caller still
    // gets the cloud's own error.
    if (text_member(member_or_null(value, "error"), "code") == "unauthorized")
        (void)session.delete_secret_entry(secrets::cloud_session_entry);
    return fail(parse_cloud_error(method, path, reply.status, value));
}

}  // namespace detail

// Despite its name this sends the request and waits for the reply. It touches no session: there is
// no renewal after a 401, and the caller supplies the token.
Result<CloudReply> build_cloud_request(std::string_view base_url, std::string_view method, std::string_view path,
                                       const nlohmann::json* body, std::optional<std::string_view> idempotency_key,
                                       std::optional<std::string_view> bearer_token) {
    auto reply = detail::exchange(base_url, method, path, body, idempotency_key, bearer_token);
    if (!reply) return fail(std::move(reply).error().error);
    return std::move(*reply);
}

// Within a job the same path, body and repeat mark give the same key, so a repeated step is
// recognisable. Outside a job a new UUID goes into each call, so a caller that wants to resend
// must keep the key it got. The result is "qb-" and 40 hex digits, 43 characters.
Result<std::string> make_idempotency_key(std::string_view path, const nlohmann::json& body, std::string_view repeat) {
    auto scope = current_cloud_scope();
    std::string scope_text = scope ? scope->job_id : base::new_uuid();
    auto compact = TRY(json::write_compact(body));
    // Without a repeat mark the digest is the one every earlier version made.
    auto digest = repeat.empty() ? base::sha256_hex(fmt::format("{}|{}|{}", scope_text, path, compact))
                                 : base::sha256_hex(fmt::format("{}|{}|{}|{}", scope_text, path, compact, repeat));
    return "qb-" + digest.substr(0, 40);
}

// The service's own text reaches the user for limit_reached, validation and conflict; the other
// known codes have fixed texts. An unknown code gets the generic one.
std::string cloud_error_message(std::string_view code, std::string_view service_message) {
    constexpr std::string_view generic = "ORVANTE Cloud is not responding correctly. Nothing was charged.";
    if (code == "forbidden") return "You don't have permission for this action.";
    if (code == "unauthorized") return "Your session has expired. Please sign in again.";
    if (code == "rate_limited") return "Too many requests. Please try again shortly.";
    if (code == "limit_reached")
        return service_message.empty() ? "A safety limit was reached. Nothing was charged. Please try again later."
                                       : std::string(service_message);
    if (code == "account_blocked") return "Your account is blocked. Please contact support.";
    if (code == "email_not_verified") return "Please verify your e-mail first (we sent you a link).";
    if (code == "insufficient_credits") return "Not enough AI credit. Top up in Account \u2192 AI credit.";
    if (code == "provider_unavailable")
        return "ORVANTE can't complete this AI operation right now. Nothing was charged. Please try again shortly.";
    if (code == "idempotency_conflict") return "The request overlaps with another one. Please try again.";
    if (code == "quality_unavailable") return "The requested quality is not available right now. Nothing was charged.";
    if (code == "validation") return fmt::format("Invalid request: {}", service_message);
    if (code == "conflict") return service_message.empty() ? std::string(generic) : std::string(service_message);
    return std::string(generic);
}

// The code stays readable in front of the message, as in "CLOUD:forbidden: You don't have
// permission for this action." A reply without a readable error object gives the code "internal"
// and the generic text.
AppError parse_cloud_error(std::string_view method, std::string_view path, int status, const nlohmann::json& value) {
    auto error = detail::member_or_null(value, "error");
    auto code = detail::text_member(error, "code").value_or("internal");
    auto message = detail::text_member(error, "message").value_or("");
    // The service puts its request id inside the error object; older replies had it beside.
    auto request_id = detail::text_member(error, "requestId");
    if (!request_id) request_id = detail::text_member(value, "requestId");
    log::warn(log_target, "cloud {} {} \u2192 {} {} (request {})", method, path, status, code,
              request_id.value_or("-"));
    return AppError::other(fmt::format("CLOUD:{}: {}", code, cloud_error_message(code, message)));
}

// A missing idempotency key is not made up here, so such a call also goes without one when it is
// repeated after a 401.
Result<nlohmann::json> request_cloud_api(CloudSession& session, std::string_view method, std::string_view path,
                                         const nlohmann::json* body, std::optional<std::string_view> idempotency_key) {
    auto reply = detail::authenticated_exchange(session, method, path, body, idempotency_key);
    if (!reply) return fail(std::move(reply).error().error);
    return detail::finish_reply(session, method, path, *reply);
}

}  // namespace qb::cloud
