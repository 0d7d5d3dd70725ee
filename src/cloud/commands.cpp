// The account commands: password sign-in and registration, the e-mail code sign-in in two
// steps, sign-out, the page's pass-through request and the account status.
#include "cloud/cloud.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "base/events.hpp"
#include "base/text.hpp"
#include "cloud/internal.hpp"
#include "commands/commands.hpp"
#include "state/app_state.hpp"

namespace qb::cloud {

namespace {

// True for text that is valid UTF-8 and has no control characters.
bool usable_name(std::string_view text) {
    if (text.empty()) return false;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return false;
        std::size_t extra = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 4;
        if (extra > 3 || i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

AppError not_responding() { return AppError::other(std::string(not_responding_text)); }

// Sends the password sign-in and gives its reply.
Result<nlohmann::json> password_sign_in(CloudSession& session, std::string_view email, std::string_view password) {
    nlohmann::json body = {{"deviceName", device_name()}, {"email", email}, {"password", password}};
    return request_cloud_api(session, "POST", "/v1/auth/login", &body);
}

Result<std::string> as_text(const Result<nlohmann::json>& value) {
    if (!value) return fail(value.error());
    return json::write_compact(*value);
}

}  // namespace

QB_JSON_RECORD(CloudStatus) {
    static constexpr json::Field fields[] = {
        json::field<&CloudStatus::signed_in>("signedIn"),
        json::field<&CloudStatus::developer_byok>("developerByok"),
        json::field<&CloudStatus::developer_byok_allowed>("developerByokAllowed"),
        json::field<&CloudStatus::cloud_url>("cloudUrl"),
        json::field<&CloudStatus::web_url>("webUrl"),
    };
    return {"CloudStatus", fields};
}

std::string device_name_from(std::optional<std::string_view> computer_name, std::optional<std::string_view> host_name) {
    // On Windows the computer's name is in COMPUTERNAME; elsewhere the host name says the same.
    for (const auto& name : {computer_name, host_name})
        if (name && usable_name(*name)) return fmt::format("ORVANTE \u00b7 {}", *name);
    return "ORVANTE desktop";
}

std::string device_name() {
    const char* computer = std::getenv("COMPUTERNAME");
    char host[HOST_NAME_MAX + 1] = {};
    bool have_host = ::gethostname(host, sizeof host - 1) == 0;
    return device_name_from(computer ? std::optional<std::string_view>(computer) : std::nullopt,
                            have_host ? std::optional<std::string_view>(host) : std::nullopt);
}

Result<nlohmann::json> cloud_login(CloudSession& session, std::string_view email, std::string_view password) {
    // A sign-in whose token could not be kept is refused before the service is asked.
    TRY(session.check_secret_storage());
    // A new sign-in starts from nothing, so its request carries no earlier token.
    (void)session.delete_secret_entry(secrets::cloud_session_entry);
    session.clear_cloud_session();
    auto reply = TRY(password_sign_in(session, email, password));
    auto token = detail::text_member(reply, "token");
    if (!token) return fail(not_responding());
    TRY(session.write_secret(secrets::cloud_session_entry, *token));
    return detail::member_or_null(reply, "user");
}

Result<nlohmann::json> cloud_register(CloudSession& session, std::string_view email, std::string_view password,
                                      std::optional<std::string_view> display_name) {
    nlohmann::json body = {{"displayName", display_name ? nlohmann::json(*display_name) : nlohmann::json()},
                           {"email", email},
                           {"password", password}};
    TRY(request_cloud_api(session, "POST", "/v1/auth/register", &body));
    auto reply = TRY(password_sign_in(session, email, password));
    // Registered but without a token is not an error: the user signs in later.
    if (auto token = detail::text_member(reply, "token"))
        TRY(session.write_secret(secrets::cloud_session_entry, *token));
    return detail::member_or_null(reply, "user");
}

Result<nlohmann::json> cloud_logout(CloudSession& session) {
    // Signing out locally must not depend on reaching the service.
    (void)request_cloud_api(session, "POST", "/v1/auth/logout");
    session.clear_cloud_session();
    TRY(session.delete_secret_entry(secrets::cloud_session_entry));
    return nlohmann::json();
}

Result<nlohmann::json> cloud_auth_start(CloudSession& session, std::string_view email) {
    constexpr std::string_view path = "/v1/auth/email/start";
    nlohmann::json body = {{"deviceName", device_name()}, {"email", trim(email)}};
    auto reply = TRY(build_cloud_request(session.base_url(), "POST", path, &body, std::nullopt, std::nullopt));
    const auto& value = reply.value.get();
    if (reply.status < 200 || reply.status > 299) return fail(parse_cloud_error("POST", path, reply.status, value));
    auto request_id = detail::text_member(value, "requestId");
    auto poll_token = detail::text_member(value, "pollToken");
    if (!request_id || !poll_token) return fail(not_responding());
    session.set_pending_sign_in({std::move(*request_id), std::move(*poll_token)});
    return nlohmann::json{{"expiresAt", detail::member_or_null(value, "expiresAt")}};
}

Result<nlohmann::json> cloud_auth_verify(CloudSession& session, std::optional<std::string_view> code) {
    constexpr std::string_view path = "/v1/auth/email/verify";
    auto pending = session.pending_sign_in();
    if (!pending) return fail(AppError::invalid("Please ask for a new sign-in code."));
    // The code is good for one exchange: a desktop that could not keep the session learns so
    // before the code is spent.
    TRY(session.check_secret_storage());
    std::string digits;
    if (code)
        for (char c : *code)
            if (c >= '0' && c <= '9') digits += c;
    nlohmann::json body = {{"deviceName", device_name()},
                           {"platform", device_platform},
                           {"requestId", pending->request_id}};
    // Without a code the call asks whether the mailed link was opened.
    if (!digits.empty())
        body["code"] = digits;
    else
        body["pollToken"] = pending->poll_token;
    body["deviceId"] = TRY(session.device_id());
    auto reply = TRY(build_cloud_request(session.base_url(), "POST", path, &body, std::nullopt, std::nullopt));
    const auto& value = reply.value.get();
    if (reply.status == 200) {
        auto account = TRY(session.parse_cloud_session(value));
        session.drop_pending_sign_in();
        (void)session.delete_secret_entry(secrets::cloud_session_entry);
        return nlohmann::json{
            {"account", std::move(account)}, {"isNewAccount", detail::member_or_null(value, "isNewAccount")}, {"status", "ok"}};
    }
    if (reply.status == 202) return nlohmann::json{{"status", "pending"}};
    return fail(parse_cloud_error("POST", path, reply.status, value));
}

CloudStatus cloud_status(CloudSession& session) {
    return CloudStatus{session.is_signed_in(), false, false, session.base_url(), std::string(maker_web_url)};
}

Result<nlohmann::json> cloud_request(CloudSession& session, std::string_view method, std::string_view path,
                                     const nlohmann::json* body) {
    auto allowed = TRY(check_cloud_request(method, path));
    return request_cloud_api(session, allowed.method, allowed.path, body && !body->is_null() ? body : nullptr);
}

void install() {
    // The session keeps its tokens in the credential store the program was set up with.
    register_setup_hook(SetupStage::data_dir_known, "cloud: session on the credential store", [](AppState& state) {
        if (state.credentials) install_cloud_session(std::make_shared<CloudSession>(state.credentials, cloud_base_url()));
    });
}

void register_cloud_commands() {
    register_command("cloud_status", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        return json::write_compact(cloud_status(*cloud_session()));
    });
    register_command("cloud_login", [](const CommandContext&, const CommandArgs& args) -> Result<std::string> {
        return as_text(cloud_login(*cloud_session(), args.text("email"), args.text("password")));
    });
    register_command("cloud_register", [](const CommandContext&, const CommandArgs& args) -> Result<std::string> {
        const auto& name = args.optional_text("displayName");
        return as_text(cloud_register(*cloud_session(), args.text("email"), args.text("password"),
                                      name ? std::optional<std::string_view>(*name) : std::nullopt));
    });
    register_command("cloud_auth_start", [](const CommandContext&, const CommandArgs& args) -> Result<std::string> {
        return as_text(cloud_auth_start(*cloud_session(), args.text("email")));
    });
    register_command("cloud_auth_verify", [](const CommandContext&, const CommandArgs& args) -> Result<std::string> {
        const auto& code = args.optional_text("code");
        return as_text(cloud_auth_verify(*cloud_session(), code ? std::optional<std::string_view>(*code) : std::nullopt));
    });
    register_command("cloud_logout", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        return as_text(cloud_logout(*cloud_session()));
    });
    register_command("cloud_request", [](const CommandContext& c, const CommandArgs& args) -> Result<std::string> {
        auto answer = cloud_request(*cloud_session(), args.text("method"), args.text("path"), &args.json("body"));
        // Every open page shows the balance: the wallet one of them has just read goes to all,
        // so that a page that did not ask (another tab, a window left in the background) shows
        // what was charged instead of the balance it read before.
        if (answer && c.events && base::ascii_iequals(args.text("method"), "GET") && args.text("path") == "/v1/me" &&
            answer->is_object() && answer->contains("wallet") && (*answer)["wallet"].is_object())
            c.events->emit(wallet_update_event, (*answer)["wallet"].dump());
        return as_text(answer);
    });
}

}  // namespace qb::cloud
