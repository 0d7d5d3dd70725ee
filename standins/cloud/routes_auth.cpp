// Sign-in: password registration and sign-in, e-mail code sign-in, token refresh with rotating
// refresh tokens, sign-out, e-mail verification and password reset.
#include "standin_internal.hpp"

#include <fmt/format.h>

namespace qb::standin {

namespace {

constexpr std::int64_t verify_code_ttl_sec = 24 * 3600;
constexpr std::int64_t reset_code_ttl_sec = 3600;

// The refusal of a password that breaks the length rule, if it does.
std::optional<ApiReply> password_problem(std::string_view password) {
    auto n = count_chars(password);
    if (n < 10 || n > 200) return invalid("The password must have 10 to 200 characters.");
    return std::nullopt;
}

// A display name: text of at most 100 characters after trimming (empty counts as none) or null.
std::optional<std::optional<std::string>> read_display_name(const Json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    if (!v.is_string()) return std::nullopt;
    auto s = v.get<std::string>();
    auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::optional<std::string>{};
    s = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
    if (count_chars(s) > 100) return std::nullopt;
    return std::optional<std::string>(s);
}

Json device_json(const Session& s) {
    return Json{{"id", s.device_id}, {"name", s.device_name}, {"platform", s.platform}};
}

// The reply of a successful e-mail sign-in or refresh: fresh access and refresh tokens.
Json token_reply(Call& c, Session& s, const Account& a) {
    auto [access, expires] = c.st().issue_bearer(s, c.st().config.access_ttl_sec);
    auto refresh = c.st().issue_refresh(s);
    return Json{{"accessToken", access},
                {"refreshToken", refresh},
                {"accessExpiresAt", time_text(expires)},
                {"user", user_json(a)},
                {"device", device_json(s)}};
}

// The open request of that kind whose standalone code is `code`.
CodeRequest* find_code(State& st, std::string_view kind, std::string_view code) {
    for (auto& [id, r] : st.code_requests) {
        if (r.kind == kind && !r.closed && r.code == code && r.expires_ms > now_ms()) return &r;
    }
    return nullptr;
}

ApiReply do_register(Call& c) {
    auto email = normalize_email(text_field(c.body, "email").value_or(""));
    if (!email) return invalid("A valid e-mail address is required.");
    auto password = text_field(c.body, "password");
    if (!password) return invalid("A password is required.");
    if (auto problem = password_problem(*password)) return *problem;
    std::optional<std::string> name;
    if (c.body.is_object() && c.body.contains("displayName")) {
        auto n = read_display_name(c.body["displayName"]);
        if (!n) return invalid("The name must be text of at most 100 characters.");
        name = *n;
    }
    if (c.st().account_by_email(*email)) {
        return error_reply(409, "conflict", "An account with this e-mail address already exists.");
    }
    auto hash = hash_password(c.st(), *password);
    auto& a = c.st().create_account(*email, name, hash, false);
    send_account_code(c, a, "verify", verify_code_ttl_sec);
    return json_reply(201, Json{{"user", user_json(a)}});
}

ApiReply do_login(Call& c) {
    auto email = normalize_email(text_field(c.body, "email").value_or(""));
    auto password = text_field(c.body, "password");
    if (!email || !password) return invalid("E-mail address and password are required.");
    auto* a = c.st().account_by_email(*email);
    if (!a || a->password_hash.empty() || !password_matches(a->password_hash, *password)) {
        return error_reply(401, "validation", "Wrong e-mail address or password.");
    }
    if (a->blocked) return error_reply(403, "account_blocked", "This account is blocked.");
    auto& s = c.st().open_session(*a, "password", "", text_field(c.body, "deviceName").value_or(""), "");
    auto [token, expires] = c.st().issue_bearer(s, c.st().config.session_ttl_sec);
    return json_reply(200, Json{{"token", token}, {"user", user_json(*a)}});
}

ApiReply do_logout(Call& c) {
    c.st().revoke_session(c.session_id);
    return empty_reply(204);
}

ApiReply do_email_start(Call& c) {
    auto email = normalize_email(text_field(c.body, "email").value_or(""));
    if (!email) return invalid("A valid e-mail address is required.");
    auto& st = c.st();
    // A new code replaces every earlier one for the same address.
    for (auto& [id, s] : st.email_signins) {
        if (s.email == *email) s.closed = true;
    }
    EmailSignIn s;
    s.id = st.next_id("er");
    s.email = *email;
    s.code = st.new_digits(6);
    auto poll_token = st.new_token("pt");
    auto link_token = st.new_token("lt");
    s.poll_token_hash = token_hash(poll_token);
    s.link_token_hash = token_hash(link_token);
    s.expires_ms = now_ms() + st.config.signin_code_ttl_sec * 1000;
    MailMessage m;
    m.email = s.email;
    m.kind = "signin";
    m.code = s.code;
    m.link = fmt::format("{}/_standin/mail-link/signin?token={}", c.svc.base_url, link_token);
    m.request_id = s.id;
    m.sent_ms = now_ms();
    m.expires_ms = s.expires_ms;
    c.svc.send_mail(std::move(m));
    auto reply = Json{{"requestId", s.id}, {"pollToken", poll_token}, {"expiresAt", time_text(s.expires_ms)}};
    st.email_signins[s.id] = std::move(s);
    return json_reply(200, std::move(reply));
}

ApiReply do_email_verify(Call& c) {
    auto& st = c.st();
    auto request_id = text_field(c.body, "requestId");
    if (!request_id) return invalid("requestId is required.");
    auto device_id = text_field(c.body, "deviceId");
    if (!device_id || device_id->empty()) return invalid("deviceId is required.");
    auto it = st.email_signins.find(*request_id);
    if (it == st.email_signins.end() || it->second.closed) {
        return invalid("This sign-in is no longer valid. Please ask for a new code.");
    }
    auto& s = it->second;
    if (s.expires_ms <= now_ms()) {
        s.closed = true;
        st.dirty = true;
        return invalid("The sign-in code has expired. Please ask for a new code.");
    }
    if (auto code = text_field(c.body, "code")) {
        if (*code != s.code) {
            st.dirty = true;
            if (++s.failed_attempts >= max_code_attempts) {
                s.closed = true;
                return invalid("Too many wrong codes. Please ask for a new code.");
            }
            return invalid("The code is not correct.");
        }
    } else if (auto poll = text_field(c.body, "pollToken")) {
        if (token_hash(*poll) != s.poll_token_hash) return invalid("The poll token does not belong to this sign-in.");
        if (!s.approved) return json_reply(202, Json{{"status", "pending"}});
    } else {
        return invalid("code or pollToken is required.");
    }

    s.closed = true;
    st.dirty = true;
    bool is_new = false;
    auto* a = st.account_by_email(s.email);
    if (!a) {
        a = &st.create_account(s.email, std::nullopt, "", true);
        is_new = true;
    }
    if (a->blocked) return error_reply(403, "account_blocked", "This account is blocked.");
    // The code arrived by e-mail, which proves the address.
    a->email_verified = true;
    auto& session = st.open_session(*a, "email", *device_id, text_field(c.body, "deviceName").value_or(""),
                                    text_field(c.body, "platform").value_or(""));
    auto reply = token_reply(c, session, *a);
    reply["isNewAccount"] = is_new;
    return json_reply(200, std::move(reply));
}

ApiReply do_refresh(Call& c) {
    auto& st = c.st();
    auto device_id = text_field(c.body, "deviceId");
    auto refresh = text_field(c.body, "refreshToken");
    if (!device_id || !refresh) return invalid("deviceId and refreshToken are required.");
    auto it = st.refresh_tokens.find(token_hash(*refresh));
    if (it == st.refresh_tokens.end()) return error_reply(401, "unauthorized", "The refresh token is not valid.");
    auto session_id = it->second.session_id;
    if (it->second.spent) {
        // A spent token coming back means someone holds a copy: the whole sign-in ends.
        st.revoke_session(session_id);
        return error_reply(401, "unauthorized", "The refresh token was already used. Please sign in again.");
    }
    auto s = st.sessions.find(session_id);
    if (s == st.sessions.end() || s->second.revoked) {
        return error_reply(401, "unauthorized", "The sign-in has ended. Please sign in again.");
    }
    if (s->second.device_id != *device_id) {
        return error_reply(401, "unauthorized", "The refresh token belongs to another device.");
    }
    auto* a = st.account(s->second.user_id);
    if (!a) return error_reply(401, "unauthorized", "The account no longer exists.");
    if (a->blocked) return error_reply(403, "account_blocked", "This account is blocked.");
    it->second.spent = true;
    s->second.last_used_ms = now_ms();
    st.dirty = true;
    return json_reply(200, token_reply(c, s->second, *a));
}

ApiReply do_verify_email(Call& c) {
    auto token = text_field(c.body, "token");
    if (!token || token->empty()) return invalid("token is required.");
    auto* r = find_code(c.st(), "verify", *token);
    if (!r) return invalid("The verification code is not valid or has expired.");
    auto* a = c.st().account(r->user_id);
    if (!a) return invalid("The verification code is not valid or has expired.");
    r->closed = true;
    a->email_verified = true;
    c.st().dirty = true;
    return json_reply(200, Json{{"verified", true}});
}

ApiReply do_resend_verification(Call& c) {
    auto& a = c.account();
    if (a.email_verified) return error_reply(409, "conflict", "Your e-mail address is already verified.");
    send_account_code(c, a, "verify", verify_code_ttl_sec);
    return json_reply(200, Json{{"sent", true}});
}

ApiReply do_request_reset(Call& c) {
    auto email = normalize_email(text_field(c.body, "email").value_or(""));
    if (!email) return invalid("A valid e-mail address is required.");
    // The same answer whether or not the account exists, so that addresses cannot be probed.
    if (auto* a = c.st().account_by_email(*email)) send_account_code(c, *a, "reset", reset_code_ttl_sec);
    return json_reply(200, Json{{"sent", true}});
}

ApiReply do_reset(Call& c) {
    auto token = text_field(c.body, "token");
    auto password = text_field(c.body, "password");
    if (!token || !password) return invalid("token and password are required.");
    if (auto problem = password_problem(*password)) return *problem;
    auto* r = find_code(c.st(), "reset", *token);
    auto* a = r ? c.st().account(r->user_id) : nullptr;
    if (!a) return invalid("The reset code is not valid or has expired.");
    r->closed = true;
    a->password_hash = hash_password(c.st(), *password);
    c.st().revoke_all_sessions(a->id);
    c.st().dirty = true;
    return json_reply(200, Json{{"reset", true}});
}

}  // namespace

CodeRequest& send_account_code(Call& c, const Account& a, std::string kind, std::int64_t ttl_sec) {
    auto& st = c.st();
    for (auto& [id, r] : st.code_requests) {
        if (r.user_id == a.id && r.kind == kind) r.closed = true;
    }
    CodeRequest r;
    r.id = st.next_id(kind == "delete" ? "dr" : kind == "reset" ? "pr" : "vr");
    r.user_id = a.id;
    r.kind = kind;
    // Deletion codes are typed from the e-mail (six digits, tried against one request id);
    // verification and reset codes stand alone, so they are long enough not to be guessed.
    r.code = kind == "delete" ? st.new_digits(6) : st.secret_hex(kind).substr(0, 16);
    r.expires_ms = now_ms() + ttl_sec * 1000;
    MailMessage m;
    m.email = a.email;
    m.kind = kind;
    m.code = r.code;
    if (kind != "delete") m.link = fmt::format("{}/_standin/mail-link/{}?token={}", c.svc.base_url, kind, r.code);
    m.request_id = r.id;
    m.sent_ms = now_ms();
    m.expires_ms = r.expires_ms;
    c.svc.send_mail(std::move(m));
    st.dirty = true;
    auto id = r.id;
    return st.code_requests[id] = std::move(r);
}

std::vector<Route> auth_routes() {
    return {
        {"POST", "/v1/auth/register", Access::open, do_register},
        {"POST", "/v1/auth/login", Access::open, do_login},
        {"POST", "/v1/auth/logout", Access::signed_in, do_logout},
        {"POST", "/v1/auth/email/start", Access::open, do_email_start},
        {"POST", "/v1/auth/email/verify", Access::open, do_email_verify},
        {"POST", "/v1/auth/refresh", Access::open, do_refresh},
        {"POST", "/v1/auth/verify-email", Access::open, do_verify_email},
        {"POST", "/v1/auth/resend-verification", Access::signed_in, do_resend_verification},
        {"POST", "/v1/auth/request-reset", Access::open, do_request_reset},
        {"POST", "/v1/auth/reset", Access::open, do_reset},
    };
}

}  // namespace qb::standin
