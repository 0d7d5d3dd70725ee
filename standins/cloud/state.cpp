// The stand-in's state: accounts, sessions and tokens, codes, the wallet's ledger, jobs, and
// its saved form.
#include "standin_internal.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "base/base.hpp"

// Optional values are written as null and read back from null, in the state file only.
namespace nlohmann {
// The JSON library picks this specialization for each optional field in the macro lists further
// down, so it has to be visible before those conversions are first used.
template <class T>
struct adl_serializer<std::optional<T>> {
    static void to_json(json& j, const std::optional<T>& o) {
        if (o) {
            j = *o;
        } else {
            j = nullptr;
        }
    }
    static void from_json(const json& j, std::optional<T>& o) {
        if (j.is_null()) {
            o.reset();
        } else {
            o = j.get<T>();
        }
    }
};
}  // namespace nlohmann

namespace qb::standin {

// These macros write each listed field under its own name and, on reading, keep the
// default-constructed value for a key that is absent. A new field therefore still loads from an
// older state file, while a renamed one silently falls back to its default. A field left out of
// its list is not saved at all. The macros must stand in the same namespace as the types, or the
// library's lookup will not find the functions.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Config, access_ttl_sec, session_ttl_sec, signin_code_ttl_sec,
                                                initial_credits, require_verified_email)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Account, id, email, display_name, password_hash, role, email_verified,
                                                blocked, created_ms, available, reserved, lifetime_consumed)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Session, id, user_id, kind, device_id, device_name, platform,
                                                created_ms, last_used_ms, revoked)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(BearerToken, session_id, expires_ms)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(RefreshToken, session_id, spent)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EmailSignIn, id, email, code, poll_token_hash, link_token_hash,
                                                expires_ms, failed_attempts, approved, closed)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CodeRequest, id, user_id, kind, code, expires_ms, failed_attempts,
                                                closed)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MailMessage, email, kind, code, link, request_id, sent_ms, expires_ms)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(LedgerEntry, seq, id, user_id, type, description, credits, reserved,
                                                production_id, created_ms)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(JobScript, outcome, error_code, error_message, queued_polls,
                                                running_polls, result)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Job, seq, id, user_id, path, task, quality, production_id, body, status,
                                                price, credits, created_ms, updated_ms, polls, script, result,
                                                error_code, error_message)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(IdempotencyRecord, fingerprint, job_id)

std::optional<std::string> ApiRequest::header(std::string_view name) const {
    // Header names are compared without regard to case. The cast to unsigned char is needed
    // because tolower is undefined for negative values, which a plain char can hold.
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (const auto& [k, v] : headers) {
        if (same(k, name)) return v;
    }
    return std::nullopt;
}

// Names must match exactly, case included, and the first match wins. A parameter that is present
// but blank gives an empty string, not nullopt, and paged relies on telling the two apart.
std::optional<std::string> ApiRequest::query_value(std::string_view name) const {
    for (const auto& [k, v] : query) {
        if (k == name) return v;
    }
    return std::nullopt;
}

ApiReply json_reply(int status, Json body) {
    ApiReply r;
    r.status = status;
    r.json = std::move(body);
    return r;
}

// The nested braces become JSON objects, so the body reads {"error": {"code": ..., "message":
// ...}}.
ApiReply error_reply(int status, std::string_view code, std::string_view message) {
    return json_reply(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

ApiReply empty_reply(int status) {
    ApiReply r;
    r.status = status;
    r.content_type.clear();
    return r;
}

// Uses the wall clock and not a steady one, because these times are saved in the state and must
// still mean the same after a restart.
std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string time_text(std::int64_t ms) {
    return base::rfc3339_utc(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
}

// Each prefix has its own counter, starting from zero, so the first account is usr_1 and the first
// session ses_1. The counters are saved with the state, so ids do not repeat after a reload.
std::string State::next_id(std::string_view prefix) {
    auto n = ++counters[std::string(prefix)];
    dirty = true;
    return fmt::format("{}_{}", prefix, n);
}

// The value depends only on the seed, the purpose and how many secrets were drawn before it, so
// the same seed and the same order of calls give the same values. One counter serves every
// purpose: an extra draw anywhere changes all later tokens, codes and salts.
std::string State::secret_hex(std::string_view purpose) {
    ++secret_counter;
    dirty = true;
    return base::sha256_hex(fmt::format("{}|{}|{}", seed, purpose, secret_counter));
}

// The prefix serves both as the visible start of the token and as the purpose mixed into the
// digest, of which 40 hex digits are kept.
std::string State::new_token(std::string_view prefix) {
    return fmt::format("{}_{}", prefix, secret_hex(prefix).substr(0, 40));
}

// One digest has 64 hex digits and so gives at most 16 decimal digits; the outer loop draws
// another when too few chunks were usable. A count of zero or less returns an empty string and
// draws nothing.
std::string State::new_digits(int count) {
    std::string out;
    while (static_cast<int>(out.size()) < count) {
        // Each hex digest yields decimal digits by reduction of 4-digit chunks below 60000
        // (a multiple of 10), so no digit is more likely than another.
        auto hex = secret_hex("digits");
        for (std::size_t i = 0; i + 4 <= hex.size() && static_cast<int>(out.size()) < count; i += 4) {
            unsigned v = 0;
            std::from_chars(hex.data() + i, hex.data() + i + 4, v, 16);
            // Chunk 1a2b is 6699 and gives '9', while ea60 is 60000 and is skipped. The values 0
            // to 59999 hold each last digit exactly 6000 times.
            if (v < 60000) out += static_cast<char>('0' + v % 10);
        }
    }
    return out;
}

// Scans all accounts and compares exactly, so the address has to be in the form normalize_email
// produces. Returns nullptr when none matches.
Account* State::account_by_email(std::string_view email) {
    for (auto& [id, a] : accounts) {
        if (a.email == email) return &a;
    }
    return nullptr;
}

// The pointer leads into the map itself, so changes through it alter the stored account. It stays
// valid while other accounts come and go, but not after this one is erased.
Account* State::account(std::string_view id) {
    auto it = accounts.find(std::string(id));
    return it == accounts.end() ? nullptr : &it->second;
}

// Does not look for an existing account with the same email; that is for the caller to settle
// first. The returned reference points at the stored account.
Account& State::create_account(std::string email, std::optional<std::string> display_name, std::string password_hash,
                               bool verified) {
    Account a;
    a.id = next_id("usr");
    a.email = std::move(email);
    a.display_name = std::move(display_name);
    a.password_hash = std::move(password_hash);
    a.email_verified = verified;
    a.created_ms = now_ms();
    auto id = a.id;
    auto& stored = accounts[id] = std::move(a);
    // The opening balance goes through book, on the stored account, so that it appears in the
    // ledger as well as in the balance. With no initial credits there is no ledger entry.
    if (config.initial_credits > 0) {
        book(stored, "promo", "Welcome credit", config.initial_credits, 0, std::nullopt);
    }
    dirty = true;
    return stored;
}

// Sessions, jobs and ledger entries of the user stay in the state; sessions are only marked
// revoked.
void State::delete_account(const std::string& user_id) {
    revoke_all_sessions(user_id);
    for (auto it = idempotency.begin(); it != idempotency.end();) {
        // The keys begin with the user id and a newline. The newline ends the id, so deleting
        // usr_1 leaves the keys of usr_12 alone.
        it = it->first.starts_with(user_id + "\n") ? idempotency.erase(it) : std::next(it);
    }
    for (auto& [id, r] : code_requests) {
        if (r.user_id == user_id) r.closed = true;
    }
    // Mail is filed by address and not by user id, so this must run while the account still exists
    // to supply its email.
    if (auto* a = account(user_id)) {
        std::erase_if(mailbox, [&](const MailMessage& m) { return m.email == a->email; });
    }
    accounts.erase(user_id);
    dirty = true;
}

// Only records the session. Tokens are made separately by issue_bearer and issue_refresh, which
// need the session's id.
Session& State::open_session(const Account& a, std::string kind, std::string device_id, std::string device_name,
                             std::string platform) {
    Session s;
    s.id = next_id("ses");
    s.user_id = a.id;
    s.kind = std::move(kind);
    s.device_id = std::move(device_id);
    s.device_name = std::move(device_name);
    s.platform = std::move(platform);
    s.created_ms = s.last_used_ms = now_ms();
    dirty = true;
    auto id = s.id;
    return sessions[id] = std::move(s);
}

// The session stays as a record and its bearer tokens are erased. Refresh tokens stay in their
// map, so the session's revoked flag is what marks them as dead. An unknown or already revoked id
// changes nothing.
void State::revoke_session(const std::string& session_id) {
    auto it = sessions.find(session_id);
    if (it == sessions.end() || it->second.revoked) return;
    it->second.revoked = true;
    std::erase_if(bearer_tokens, [&](const auto& kv) { return kv.second.session_id == session_id; });
    dirty = true;
}

int State::revoke_all_sessions(const std::string& user_id) {
    int n = 0;
    for (auto& [id, s] : sessions) {
        if (s.user_id == user_id && !s.revoked) {
            // Safe inside this loop because revoke_session sets a flag and erases from
            // bearer_tokens, but never removes an entry from sessions.
            revoke_session(id);
            ++n;
        }
    }
    return n;
}

// Only the token's hash is stored, so the plain token exists just in the return value and cannot
// be read back later. The lifetime comes in seconds and the expiry goes out in milliseconds: 900
// adds 900000.
std::pair<std::string, std::int64_t> State::issue_bearer(const Session& session, std::int64_t ttl_sec) {
    auto token = new_token(session.kind == "password" ? "st" : "at");
    auto expires = now_ms() + ttl_sec * 1000;
    bearer_tokens[token_hash(token)] = BearerToken{session.id, expires};
    dirty = true;
    return {token, expires};
}

// Carries no expiry of its own. It starts unspent and is tied to the session by id; as with bearer
// tokens, only the hash is kept.
std::string State::issue_refresh(const Session& session) {
    auto token = new_token("rt");
    refresh_tokens[token_hash(token)] = RefreshToken{session.id, false};
    dirty = true;
    return token;
}

// Both amounts are signed changes, applied to the account and written to the ledger together so
// the two agree. With credits -5 and reserved 5, an account at 20 available and 0 reserved ends at
// 15 and 5. There is no check against going below zero, and lifetime_consumed is left as it is.
void State::book(Account& a, std::string type, std::string description, std::int64_t credits, std::int64_t reserved,
                 std::optional<std::string> production_id) {
    LedgerEntry e;
    // Numbers run 1, 2, 3 by position, so they stay unique and rising only as long as entries are
    // never removed from the ledger.
    e.seq = static_cast<std::int64_t>(ledger.size()) + 1;
    e.id = next_id("led");
    e.user_id = a.id;
    e.type = std::move(type);
    e.description = std::move(description);
    e.credits = credits;
    e.reserved = reserved;
    e.production_id = std::move(production_id);
    e.created_ms = now_ms();
    a.available += credits;
    a.reserved += reserved;
    ledger.push_back(std::move(e));
    dirty = true;
}

// The key names here must match those read in from_json. The dirty flag is not part of the saved
// form.
Json State::to_json() const {
    return Json{{"seed", seed},
                {"config", config},
                {"counters", counters},
                {"secretCounter", secret_counter},
                {"accounts", accounts},
                {"sessions", sessions},
                {"bearerTokens", bearer_tokens},
                {"refreshTokens", refresh_tokens},
                {"emailSignins", email_signins},
                {"codeRequests", code_requests},
                {"mailbox", mailbox},
                {"ledger", ledger},
                {"jobs", jobs},
                {"idempotency", idempotency}};
}

// Only config may be absent; any other missing key, or a value of the wrong type, throws and
// becomes an error result. Everything is read into a local State, so a failure never hands out a
// half-filled one.
Result<State> State::from_json(const Json& j) {
    try {
        State s;
        s.seed = j.at("seed").get<std::string>();
        s.config = j.value("config", Config{});
        s.counters = j.at("counters").get<std::map<std::string, std::int64_t>>();
        s.secret_counter = j.at("secretCounter").get<std::int64_t>();
        s.accounts = j.at("accounts").get<std::map<std::string, Account>>();
        s.sessions = j.at("sessions").get<std::map<std::string, Session>>();
        s.bearer_tokens = j.at("bearerTokens").get<std::map<std::string, BearerToken>>();
        s.refresh_tokens = j.at("refreshTokens").get<std::map<std::string, RefreshToken>>();
        s.email_signins = j.at("emailSignins").get<std::map<std::string, EmailSignIn>>();
        s.code_requests = j.at("codeRequests").get<std::map<std::string, CodeRequest>>();
        s.mailbox = j.at("mailbox").get<std::vector<MailMessage>>();
        s.ledger = j.at("ledger").get<std::vector<LedgerEntry>>();
        s.jobs = j.at("jobs").get<std::map<std::string, Job>>();
        s.idempotency = j.at("idempotency").get<std::map<std::string, IdempotencyRecord>>();
        return s;
    } catch (const nlohmann::json::exception& e) {
        return fail(AppError::json(fmt::format("The stand-in's state file cannot be read: {}", e.what())));
    }
}

// The password hash and the blocked flag are deliberately absent from this view. Optional values
// are turned into null by hand, since both branches of the conditional need the same type.
Json user_json(const Account& a) {
    return Json{{"id", a.id},
                {"email", a.email},
                {"displayName", a.display_name ? Json(*a.display_name) : Json(nullptr)},
                {"emailVerified", a.email_verified},
                {"role", a.role},
                {"createdAt", time_text(a.created_ms)}};
}

Json wallet_json(const Account& a) {
    return Json{{"available", a.available}, {"reserved", a.reserved}, {"lifetimeConsumed", a.lifetime_consumed}};
}

// Whether a session is current depends on who asks, so it is worked out here against the caller's
// session id and not stored.
Json session_json(const Session& s, const std::string& current_session_id) {
    return Json{{"id", s.id},
                {"kind", s.kind},
                {"deviceName", s.device_name},
                {"platform", s.platform},
                {"createdAt", time_text(s.created_ms)},
                {"lastUsedAt", time_text(s.last_used_ms)},
                {"current", s.id == current_session_id}};
}

Json ledger_json(const LedgerEntry& e) {
    return Json{{"id", e.id},
                {"createdAt", time_text(e.created_ms)},
                {"type", e.type},
                {"description", e.description},
                {"credits", e.credits},
                {"reserved", e.reserved},
                {"productionId", e.production_id ? Json(*e.production_id) : Json(nullptr)}};
}

Json usage_json(const Job& j) {
    return Json{{"jobId", j.id},
                {"createdAt", time_text(j.created_ms)},
                {"task", j.task},
                {"quality", j.quality},
                {"productionId", j.production_id ? Json(*j.production_id) : Json(nullptr)},
                {"status", j.status},
                {"credits", j.credits}};
}

std::optional<std::string> normalize_email(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (text.empty() || text.size() > 254) return std::nullopt;
    auto at = text.find('@');
    if (at == 0 || at == std::string_view::npos || at + 1 >= text.size() || text.find('@', at + 1) != text.npos) {
        return std::nullopt;
    }
    std::string out;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return std::nullopt;
        out += static_cast<char>(std::tolower(u));
    }
    return out;
}

// Counts code points, not bytes, by skipping UTF-8 continuation bytes, whose top two bits are 10.
// A two-byte "é" counts once. The text is not checked for being valid UTF-8.
std::size_t count_chars(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

namespace {
// The number is written into each hash, so changing it affects new hashes only and stored ones can
// still be checked.
constexpr int pbkdf2_rounds = 10000;

std::string pbkdf2_hex(std::string_view password, std::string_view salt, int rounds) {
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), rounds,
                      EVP_sha256(), sizeof out, out);
    return base::hex_lower(std::string_view(reinterpret_cast<char*>(out), sizeof out));
}
}  // namespace

// The salt is used as its 32 hex characters, not as decoded bytes, and password_matches must feed
// in the same text. Drawing it advances the state's secret counter. Salt and digest are hex, so
// neither can contain the $ separator.
std::string hash_password(State& st, std::string_view password) {
    auto salt = st.secret_hex("salt").substr(0, 32);
    return fmt::format("pbkdf2-sha256${}${}${}", pbkdf2_rounds, salt, pbkdf2_hex(password, salt, pbkdf2_rounds));
}

bool password_matches(std::string_view stored, std::string_view password) {
    // "pbkdf2-sha256$<rounds>$<salt>$<hex>"
    auto p1 = stored.find('$');
    // Each search runs only if the one before succeeded. Without this, npos + 1 would wrap to 0
    // and the search would start over from the beginning.
    auto p2 = p1 == stored.npos ? p1 : stored.find('$', p1 + 1);
    auto p3 = p2 == stored.npos ? p2 : stored.find('$', p2 + 1);
    if (p3 == stored.npos || stored.substr(0, p1) != "pbkdf2-sha256") return false;
    int rounds = 0;
    auto digits = stored.substr(p1 + 1, p2 - p1 - 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), rounds);
    // The whole field has to be a number: "10000x" parses as 10000 but stops early and is refused,
    // as are zero and negative counts.
    if (ec != std::errc() || end != digits.data() + digits.size() || rounds < 1) return false;
    auto want = stored.substr(p3 + 1);
    auto got = pbkdf2_hex(password, stored.substr(p2 + 1, p3 - p2 - 1), rounds);
    // The sizes are compared first because CRYPTO_memcmp reads got.size() bytes from both sides.
    // Its running time does not depend on where the first difference lies.
    return want.size() == got.size() && CRYPTO_memcmp(want.data(), got.data(), got.size()) == 0;
}

// Unsalted on purpose of lookup: the same token must give the same key in the token maps each
// time.
std::string token_hash(std::string_view token) { return base::sha256_hex(token); }

// The counter makes each id unique, and the seeded digest part is repeatable for the same seed and
// order of uploads. Counter and map change under one lock, so concurrent calls cannot share an id.
std::string FileStore::put(std::string bytes, std::string content_type) {
    std::lock_guard lock(mu_);
    ++counter_;
    auto id =
        fmt::format("f{}_{}", counter_, base::sha256_hex(fmt::format("{}|file|{}", seed_, counter_)).substr(0, 24));
    files_[id] = {std::move(bytes), std::move(content_type)};
    return id;
}

// Returns a copy, so the caller can go on using the bytes after the lock is released, even if
// clear runs meanwhile.
std::optional<std::pair<std::string, std::string>> FileStore::get(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = files_.find(id);
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

void FileStore::clear() {
    std::lock_guard lock(mu_);
    files_.clear();
    // Numbering starts again, so with an unchanged seed the next file gets the id that the first
    // one had before.
    counter_ = 0;
}

std::string JobTools::put_file(std::string bytes, std::string content_type) const {
    return base_url + "/files/" + files.put(std::move(bytes), std::move(content_type));
}

// Same store as put_file, with only the host part of the address differing; an empty media_url
// falls back to base_url.
std::string JobTools::put_media_file(std::string bytes, std::string content_type) const {
    return (media_url.empty() ? base_url : media_url) + "/files/" + files.put(std::move(bytes), std::move(content_type));
}

// A missing key, a null, a value of another type and a body that is not an object all give
// nullopt. An empty string is returned as it is.
std::optional<std::string> text_field(const Json& body, std::string_view key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

ApiReply invalid(std::string_view message) { return error_reply(400, "validation", message); }

// The list must be sorted by falling sequence number, and the cursor is the number of the first
// item not yet sent. For 5, 4, 3, 2, 1 with limit 2, the first page holds 5 and 4 with nextCursor
// "3", the next holds 3 and 2 with "1", and the last holds 1 with null.
ApiReply paged(const ApiRequest& req, const std::vector<std::pair<std::int64_t, Json>>& newest_first) {
    auto parse_count = [](const std::string& text) -> std::optional<std::int64_t> {
        // Twelve digits at most keeps the sum far inside 64 bits, so the loop below cannot
        // overflow. Signs and spaces are refused too.
        if (text.empty() || text.size() > 12) return std::nullopt;
        std::int64_t v = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        return v;
    };
    std::int64_t limit = 50;
    if (auto l = req.query_value("limit")) {
        auto v = parse_count(*l);
        if (!v || *v < 1 || *v > 200) return invalid("limit must be a whole number from 1 to 200.");
        limit = *v;
    }
    std::optional<std::int64_t> start;
    // A blank cursor means the first page, whereas a blank limit is an error.
    if (auto c = req.query_value("cursor"); c && !c->empty()) {
        start = parse_count(*c);
        if (!start) return invalid("The cursor is not valid.");
    }
    Json items = Json::array();
    Json next = nullptr;
    for (const auto& [seq, item] : newest_first) {
        if (start && seq > *start) continue;
        // Checked before adding, so a cursor is given only when a further item really exists; a
        // list that exactly fills the page ends with null.
        if (static_cast<std::int64_t>(items.size()) == limit) {
            next = std::to_string(seq);
            break;
        }
        items.push_back(item);
    }
    return json_reply(200, Json{{"items", std::move(items)}, {"nextCursor", std::move(next)}});
}

}  // namespace qb::standin
