// The control paths under /_standin/: what tests use to script the service and to see what it
// was sent. They are not part of the cloud service and never appear in the request log.
#include "standin_internal.hpp"

#include <charconv>

#include <fmt/format.h>

namespace qb::standin {

namespace {

// For the mail link answers, which are plain sentences and not the JSON the other control paths
// send.
ApiReply text_reply(int status, std::string text) {
    ApiReply r;
    r.status = status;
    r.raw = std::move(text);
    r.content_type = "text/plain; charset=utf-8";
    return r;
}

// Gives nothing for a missing key, a wrong type and a value out of range alike. Callers with an
// optional field therefore test contains() first, to tell "not given" from "wrong". Both bounds
// are allowed values, and a number written with a fraction, such as 5.0, is refused because JSON
// reads it as a float.
std::optional<std::int64_t> int_field(const Json& b, std::string_view key, std::int64_t lo, std::int64_t hi) {
    if (!b.is_object() || !b.contains(key)) return std::nullopt;
    const auto& v = b[std::string(key)];
    if (!v.is_number_integer()) return std::nullopt;
    auto n = v.get<std::int64_t>();
    if (n < lo || n > hi) return std::nullopt;
    return n;
}

// Both filters are optional: without "path" the prefix is empty and fits every entry, and without
// "since" the count starts from 0. Entries are copied out in log order.
ApiReply get_requests(Call& c) {
    auto prefix = c.req.query_value("path").value_or("");
    std::int64_t since = 0;
    if (auto s = c.req.query_value("since")) {
        auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), since);
        // from_chars also succeeds on "12x", stopping at the x, so the end pointer must be
        // compared too.
        if (ec != std::errc() || p != s->data() + s->size()) return invalid("since must be a whole number.");
    }
    Json out = Json::array();
    for (const auto& e : c.svc.controls.request_log) {
        // "since" is exclusive: a test passes the last number it has seen, say 5, and gets entries
        // from 6 on.
        if (e["seq"].get<std::int64_t>() <= since) continue;
        if (!e["path"].get<std::string>().starts_with(prefix)) continue;
        out.push_back(e);
    }
    return json_reply(200, Json{{"requests", std::move(out)}});
}

ApiReply clear_requests(Call& c) {
    c.svc.controls.request_log.clear();
    return empty_reply(204);
}

// Parts that are not set are written as null, so the reply has the same keys for each injection.
// "count" shows `remaining`, the counter itself, and a scripted "json" of null looks the same as
// no "json" at all.
Json injection_json(const Injection& i) {
    return Json{{"method", i.method ? Json(*i.method) : Json(nullptr)},
                {"path", i.path},
                {"status", i.status},
                {"code", i.code ? Json(*i.code) : Json(nullptr)},
                {"message", i.message},
                {"body", i.raw_body ? Json(*i.raw_body) : Json(nullptr)},
                {"json", i.json_body ? *i.json_body : Json(nullptr)},
                {"contentType", i.content_type},
                {"count", i.remaining},
                {"passThrough", i.pass_through},
                {"delayMs", i.delay_ms},
                {"delayOnly", i.delay_only}};
}

// {"path", "method"?, "status"?, "code"?, "message"?, "body"? (raw text), "json"? (any JSON),
//  "contentType"?, "count"?, "passThrough"?, "delayMs"? (a wait before the answer),
//  "delayOnly"? (only the wait: the real answer stands)}
ApiReply post_inject(Call& c) {
    // The injection is built in a local object and stored only at the very end, so a refused
    // request leaves the list as it was. Fields not given keep the defaults of Injection.
    const auto& b = c.body;
    Injection i;
    auto path = text_field(b, "path");
    // Control paths are refused, so that an injection names service paths only and the paths used
    // to list or clear injections are not named by one.
    if (!path || !path->starts_with("/") || path->starts_with("/_standin/")) {
        return invalid("path must name a service path, such as /v1/me or /v1/jobs/*.");
    }
    i.path = *path;
    // The pattern for the optional fields below: an absent key is fine, but a key with a wrong
    // value gets an error, so a typing mistake in a test shows up at once.
    if (b.contains("method")) {
        auto m = text_field(b, "method");
        if (!m) return invalid("method must be text.");
        i.method = *m;
    }
    if (b.contains("status")) {
        auto s = int_field(b, "status", 100, 599);
        if (!s) return invalid("status must be an HTTP status from 100 to 599.");
        i.status = static_cast<int>(*s);
    }
    if (b.contains("code")) {
        if (!b["code"].is_string() && !b["code"].is_null()) return invalid("code must be text or null.");
        // An explicit null passes the check above but sets nothing.
        if (b["code"].is_string()) i.code = b["code"].get<std::string>();
    }
    i.message = text_field(b, "message").value_or("");
    if (b.contains("body")) {
        auto raw = text_field(b, "body");
        if (!raw) return invalid("body must be text; use json for a JSON reply.");
        i.raw_body = *raw;
    }
    // Taken as it is, with no check of its type: an object, a list, a number or null are all valid
    // scripted replies.
    if (b.contains("json")) i.json_body = b["json"];
    if (auto t = text_field(b, "contentType")) i.content_type = *t;
    if (b.contains("count")) {
        // At least 1, because an injection with no uses would have no effect; the upper bound is
        // 1000000.
        auto n = int_field(b, "count", 1, 1000000);
        if (!n) return invalid("count must be a whole number from 1.");
        i.remaining = static_cast<int>(*n);
    }
    if (b.contains("passThrough")) {
        if (!b["passThrough"].is_boolean()) return invalid("passThrough must be true or false.");
        i.pass_through = b["passThrough"].get<bool>();
    }
    if (b.contains("delayMs")) {
        // Zero is allowed and means no wait; the longest wait is one minute.
        auto d = int_field(b, "delayMs", 0, 60000);
        if (!d) return invalid("delayMs must be a whole number of milliseconds from 0 to 60000.");
        i.delay_ms = static_cast<int>(*d);
    }
    if (b.contains("delayOnly")) {
        if (!b["delayOnly"].is_boolean()) return invalid("delayOnly must be true or false.");
        i.delay_only = b["delayOnly"].get<bool>();
    }
    // The reply must be made before the next line moves the injection into the list, since its
    // texts may be empty afterwards.
    auto view = injection_json(i);
    c.svc.controls.injections.push_back(std::move(i));
    return json_reply(201, std::move(view));
}

ApiReply get_injections(Call& c) {
    Json out = Json::array();
    for (const auto& i : c.svc.controls.injections) out.push_back(injection_json(i));
    return json_reply(200, Json{{"injections", std::move(out)}});
}

ApiReply clear_injections(Call& c) {
    c.svc.controls.injections.clear();
    return empty_reply(204);
}

// Serves both the scripts still waiting and the one attached to a job, so a test can compare the
// two field by field.
Json script_json(const JobScript& s) {
    return Json{{"outcome", s.outcome},
                {"errorCode", s.error_code ? Json(*s.error_code) : Json(nullptr)},
                {"errorMessage", s.error_message},
                {"queuedPolls", s.queued_polls},
                {"runningPolls", s.running_polls},
                {"result", s.result ? *s.result : Json(nullptr)}};
}

Result<JobScript> read_script(const Json& v) {
    JobScript s;
    // A plain text is wrapped into an object, so "failed" and {"outcome": "failed"} go through the
    // same checks and get the same defaults.
    Json o = v.is_string() ? Json{{"outcome", v}} : v;
    if (!o.is_object()) return fail(AppError::invalid("Each outcome is a text or an object."));
    auto outcome = text_field(o, "outcome");
    if (!outcome || (*outcome != "succeeded" && *outcome != "failed" && *outcome != "cancelled" &&
                     *outcome != "never" && *outcome != "immediate")) {
        return fail(AppError::invalid("outcome must be succeeded, failed, cancelled, never or immediate."));
    }
    s.outcome = *outcome;
    // A failed job names provider_unavailable unless told otherwise; an explicit null sends no
    // error object at all.
    if (o.contains("errorCode")) {
        if (o["errorCode"].is_string()) {
            s.error_code = o["errorCode"].get<std::string>();
        } else if (!o["errorCode"].is_null()) {
            return fail(AppError::invalid("errorCode must be text or null."));
        }
    } else if (s.outcome == "failed") {
        s.error_code = "provider_unavailable";
    }
    s.error_message = text_field(o, "errorMessage").value_or("");
    // Both counters share one set of rules through a pointer to their field in `s`. Zero to 1000
    // is accepted, and a missing key keeps the default of JobScript.
    for (auto [key, field] : {std::pair{"queuedPolls", &s.queued_polls}, std::pair{"runningPolls", &s.running_polls}}) {
        if (!o.contains(key)) continue;
        auto n = int_field(o, key, 0, 1000);
        if (!n) return fail(AppError::invalid(fmt::format("{} must be a whole number from 0 to 1000.", key)));
        *field = static_cast<int>(*n);
    }
    // The result is not checked against the job's type; whatever JSON the test gives is stored.
    if (o.contains("result")) s.result = o["result"];
    return s;
}

// {"outcomes": [...]}: each a text ("failed") or an object; they apply to the next jobs, in order.
ApiReply post_job_script(Call& c) {
    // The object test comes first because contains() and the lookup after it make sense only on an
    // object.
    if (!c.body.is_object() || !c.body.contains("outcomes") || !c.body["outcomes"].is_array()) {
        return invalid("outcomes must be an array.");
    }
    // The whole list is read before a single script is queued. If the third of four outcomes is
    // wrong, none of them is added.
    std::vector<JobScript> scripts;
    for (const auto& v : c.body["outcomes"]) {
        auto s = read_script(v);
        if (!s) return invalid(s.error().message());
        scripts.push_back(std::move(*s));
    }
    for (auto& s : scripts) c.svc.controls.job_scripts.push_back(std::move(s));
    // New scripts go behind those still waiting, and the number returned is the length of the
    // whole queue: 2 waiting and 3 sent give 5.
    return json_reply(200, Json{{"scripted", c.svc.controls.job_scripts.size()}});
}

ApiReply clear_job_script(Call& c) {
    c.svc.controls.job_scripts.clear();
    return empty_reply(204);
}

ApiReply get_jobs(Call& c) {
    Json jobs = Json::array();
    // The jobs are stored by id, which says nothing about when they came, so pointers to them are
    // sorted by `seq`. The pointers go into the state's own container and are used only within
    // this call, which does not change it.
    std::vector<const Job*> ordered;
    for (const auto& [id, j] : c.st().jobs) ordered.push_back(&j);
    std::sort(ordered.begin(), ordered.end(), [](const Job* a, const Job* b) { return a->seq < b->seq; });
    for (const auto* j : ordered) {
        // A job can name a user that has no account; its e-mail is then null and the job is still
        // listed.
        const auto* a = c.st().account(j->user_id);
        jobs.push_back(Json{{"jobId", j->id},
                            {"email", a ? Json(a->email) : Json(nullptr)},
                            {"path", j->path},
                            {"status", j->status},
                            {"polls", j->polls},
                            {"price", j->price},
                            {"credits", j->credits},
                            {"productionId", j->production_id ? Json(*j->production_id) : Json(nullptr)},
                            {"body", j->body},
                            {"script", script_json(j->script)}});
    }
    // These scripts have not been given to a job yet; the ones in use appear under "script" in the
    // jobs above.
    Json scripted = Json::array();
    for (const auto& s : c.svc.controls.job_scripts) scripted.push_back(script_json(s));
    return json_reply(200, Json{{"jobs", std::move(jobs)}, {"scripted", std::move(scripted)}});
}

ApiReply get_codes(Call& c) {
    // The address from the path is brought to its normal form first, because the mailbox entries
    // are compared with it by exact equality.
    auto email = normalize_email(c.req.captures.at(0));
    if (!email) return invalid("Not an e-mail address.");
    auto kind = c.req.query_value("kind");
    Json messages = Json::array();
    const MailMessage* latest = nullptr;
    for (const auto& m : c.st().mailbox) {
        // Without "kind" the messages of every kind for this address are taken.
        if (m.email != *email || (kind && m.kind != *kind)) continue;
        // Overwritten at each match, so it ends on the last one in mailbox order; "code" and
        // "kind" at the top of the reply come from it. Appending new mail at the end is what makes
        // it the newest.
        latest = &m;
        messages.push_back(Json{{"kind", m.kind},
                                {"code", m.code},
                                {"link", m.link.empty() ? Json(nullptr) : Json(m.link)},
                                {"requestId", m.request_id},
                                {"sentAt", time_text(m.sent_ms)},
                                {"expiresAt", time_text(m.expires_ms)}});
    }
    // Also the answer when the address did get mail, but none of the requested kind.
    if (!latest) return error_reply(404, "not_found", fmt::format("No e-mail was sent to {}.", *email));
    return json_reply(
        200,
        Json{{"email", *email}, {"code", latest->code}, {"kind", latest->kind}, {"messages", std::move(messages)}});
}

// The links in the e-mails, as the maker's web site would answer them.
ApiReply get_mail_link(Call& c) {
    auto kind = c.req.captures.at(0);
    auto token = c.req.query_value("token").value_or("");
    auto& st = c.st();
    if (kind == "signin") {
        // A sign-in keeps the hash of its link token and not the token, so the given token is
        // hashed before the comparison.
        auto hash = token_hash(token);
        for (auto& [id, s] : st.email_signins) {
            if (s.link_token_hash == hash && !s.closed && s.expires_ms > now_ms()) {
                // Opening the link only approves the sign-in and does not close it. A second visit
                // gets the same answer for as long as the sign-in is open and has not expired.
                s.approved = true;
                st.dirty = true;
                return text_reply(200, "Signed in. You can go back to ORVANTE.");
            }
        }
        return text_reply(400, "This sign-in link is no longer valid.");
    }
    if (kind == "verify") {
        for (auto& [id, r] : st.code_requests) {
            // Unlike a sign-in, a verification is compared directly with the code in the request.
            // The kind is tested too, so a code issued for another purpose does not verify an
            // address.
            if (r.kind == "verify" && r.code == token && !r.closed && r.expires_ms > now_ms()) {
                if (auto* a = st.account(r.user_id)) a->email_verified = true;
                // Closing the request makes the link work once; a second visit finds no open
                // request and gets the 400 below.
                r.closed = true;
                st.dirty = true;
                return text_reply(200, "Your e-mail address is verified.");
            }
        }
        return text_reply(400, "This verification link is no longer valid.");
    }
    // Nothing is looked up or changed here: the token is not checked, and the text only tells the
    // user what to do with the link.
    if (kind == "reset") return text_reply(200, "Paste this link into ORVANTE to set a new password.");
    return text_reply(404, "Unknown link.");
}

// Uses the same key names that post_config accepts, so a test can take this reply, change a value
// and post it back.
Json config_json(const Config& cfg) {
    return Json{{"accessTokenTtlSec", cfg.access_ttl_sec},
                {"sessionTokenTtlSec", cfg.session_ttl_sec},
                {"signinCodeTtlSec", cfg.signin_code_ttl_sec},
                {"initialCredits", cfg.initial_credits},
                {"requireVerifiedEmail", cfg.require_verified_email}};
}

ApiReply get_config(Call& c) { return json_reply(200, config_json(c.st().config)); }

// Changes the given settings only; every value is checked before any is applied.
ApiReply post_config(Call& c) {
    const auto& b = c.body;
    if (!b.is_object()) return invalid("The config must be an object.");
    // A copy, so that an early return leaves the running settings untouched; it replaces them in
    // one step after the last check.
    auto cfg = c.st().config;
    struct IntKey {
        const char* key;
        std::int64_t* field;
        std::int64_t lo, hi;
    };
    // The field pointers lead into the copy `cfg`. Lifetimes are at least 1 second, because 0
    // would expire a token as it is issued; tokens may last up to 365 days and sign-in codes one
    // day. Initial credits may be 0.
    for (const auto& k : {IntKey{"accessTokenTtlSec", &cfg.access_ttl_sec, 1, 86400 * 365},
                          IntKey{"sessionTokenTtlSec", &cfg.session_ttl_sec, 1, 86400 * 365},
                          IntKey{"signinCodeTtlSec", &cfg.signin_code_ttl_sec, 1, 86400},
                          IntKey{"initialCredits", &cfg.initial_credits, 0, 1'000'000'000}}) {
        if (!b.contains(k.key)) continue;
        auto v = int_field(b, k.key, k.lo, k.hi);
        if (!v) return invalid(fmt::format("{} must be a whole number from {} to {}.", k.key, k.lo, k.hi));
        *k.field = *v;
    }
    if (b.contains("requireVerifiedEmail")) {
        if (!b["requireVerifiedEmail"].is_boolean()) return invalid("requireVerifiedEmail must be true or false.");
        cfg.require_verified_email = b["requireVerifiedEmail"].get<bool>();
    }
    c.st().config = cfg;
    c.st().dirty = true;
    return json_reply(200, config_json(cfg));
}

Json account_view(const Account& a) {
    return Json{{"user", user_json(a)}, {"wallet", wallet_json(a)}, {"blocked", a.blocked}};
}

ApiReply get_accounts(Call& c) {
    Json out = Json::array();
    for (const auto& [id, a] : c.st().accounts) out.push_back(account_view(a));
    return json_reply(200, Json{{"accounts", std::move(out)}});
}

// {"email", "available"?, "blocked"?, "role"?, "emailVerified"?}
ApiReply post_account(Call& c) {
    const auto& b = c.body;
    // A missing or non-text e-mail is turned into empty text, so both cases reach the same check
    // below.
    auto email = normalize_email(text_field(b, "email").value_or(""));
    if (!email) return invalid("email is required.");
    auto* a = c.st().account_by_email(*email);
    if (!a) return error_reply(404, "not_found", fmt::format("There is no account for {}.", *email));
    // Read and checked here but applied only near the end. The checks of the other fields also
    // come before the first write, so a refused request leaves the account unchanged.
    std::optional<std::int64_t> available;
    if (b.contains("available")) {
        available = int_field(b, "available", 0, 1'000'000'000'000);
        if (!available) return invalid("available must be a whole number of credits.");
    }
    for (const char* key : {"blocked", "emailVerified"}) {
        if (b.contains(key) && !b[key].is_boolean()) return invalid(fmt::format("{} must be true or false.", key));
    }
    if (b.contains("role")) {
        auto role = text_field(b, "role");
        // Any short text, so that tests can show how the studio treats a role the service would
        // never send (one that differs from "admin" only in case, say).
        if (!role || role->empty() || role->size() > 40) return invalid("role must be a text of 1 to 40 bytes.");
        // The first write to the account. New checks belong above this point, or a request could
        // be refused after half of it was applied.
        a->role = *role;
    }
    if (b.contains("blocked")) a->blocked = b["blocked"].get<bool>();
    if (b.contains("emailVerified")) a->email_verified = b["emailVerified"].get<bool>();
    // The change is booked as an entry with the difference and not written over the balance: from
    // 500 to 800 books 300, from 500 to 200 books -300. An unchanged balance books nothing, so no
    // empty entry appears in the history.
    if (available && *available != a->available) {
        c.st().book(*a, "admin_adjust", "Balance set by a test", *available - a->available, 0, std::nullopt);
    }
    c.st().dirty = true;
    return json_reply(200, account_view(*a));
}

// {"which": "access" (e-mail sign-ins, the default), "password" or "all"}
ApiReply post_expire_tokens(Call& c) {
    auto which = text_field(c.body, "which").value_or("access");
    if (which != "access" && which != "password" && which != "all")
        return invalid("which must be access, password or all.");
    auto& st = c.st();
    int n = 0;
    for (auto& [hash, t] : st.bearer_tokens) {
        // How the user signed in is stored with the session and not with the token. A token whose
        // session is gone is passed over, even for "all".
        auto s = st.sessions.find(t.session_id);
        if (s == st.sessions.end()) continue;
        bool pick = which == "all" || (which == "access" && s->second.kind == "email") ||
                    (which == "password" && s->second.kind == "password");
        // Tokens that have already expired are left alone and not counted, so "expired" is the
        // number of tokens this call ended.
        if (pick && t.expires_ms > now_ms()) {
            // One millisecond in the past, so a comparison with the present time fails at once.
            // The session itself is not changed, so only its access token has ended.
            t.expires_ms = now_ms() - 1;
            ++n;
        }
    }
    st.dirty = true;
    return json_reply(200, Json{{"expired", n}});
}

ApiReply post_reset(Call& c) {
    c.svc.reset_all();
    return json_reply(200, Json{{"reset", true}});
}

}  // namespace

// A control path exists only if it is listed here. The {} stands for one captured part, which
// get_codes and get_mail_link read with captures.at(0). The same path may appear several times
// with different methods, such as GET to read the injections, POST to add one and DELETE to clear
// them.
std::vector<Route> control_routes() {
    return {
        {"GET", "/_standin/requests", Access::open, get_requests},
        {"DELETE", "/_standin/requests", Access::open, clear_requests},
        {"GET", "/_standin/inject", Access::open, get_injections},
        {"POST", "/_standin/inject", Access::open, post_inject},
        {"DELETE", "/_standin/inject", Access::open, clear_injections},
        {"GET", "/_standin/jobs", Access::open, get_jobs},
        {"POST", "/_standin/jobs/script", Access::open, post_job_script},
        {"DELETE", "/_standin/jobs/script", Access::open, clear_job_script},
        {"GET", "/_standin/codes/{}", Access::open, get_codes},
        {"GET", "/_standin/mail-link/{}", Access::open, get_mail_link},
        {"GET", "/_standin/config", Access::open, get_config},
        {"POST", "/_standin/config", Access::open, post_config},
        {"GET", "/_standin/accounts", Access::open, get_accounts},
        {"POST", "/_standin/account", Access::open, post_account},
        {"POST", "/_standin/expire-tokens", Access::open, post_expire_tokens},
        {"POST", "/_standin/reset", Access::open, post_reset},
    };
}

}  // namespace qb::standin
