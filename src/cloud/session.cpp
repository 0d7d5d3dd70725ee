// The signed-in session: tokens in the credential store and in memory, their renewal under the
// refresh lock, the device id and the local sign-out.
#include "cloud/cloud.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/log.hpp"
#include "cloud/internal.hpp"

namespace qb::cloud {

namespace {

// An access token with this much life left or less is renewed before it is used.
constexpr auto renew_margin = std::chrono::seconds(20);

// Reads exactly `count` decimal digits at `pos`.
std::optional<int> digits_at(std::string_view text, std::size_t pos, std::size_t count) {
    // The length is checked before any character is read, so callers may ask for positions past
    // the end of a short text. Signs and spaces are refused, and the counts in use, 2 and 4,
    // cannot overflow an int.
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::string uuid_hex() {
    auto id = base::new_uuid();
    std::erase(id, '-');
    return id;
}

}  // namespace

// The monotonic clock measures deadlines and the wall clock is compared with the service's expiry
// times. The three functions are given by position, so their order must match the members of
// CloudClock.
CloudClock CloudClock::real() {
    return CloudClock{
        [] { return std::chrono::steady_clock::now(); },
        [] { return std::chrono::system_clock::now(); },
        [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); },
    };
}

namespace detail {

// Returns the moment in UTC, or nullopt for anything that departs from the format. 12:00:00+02:00
// becomes 10:00:00 UTC.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view t) {
    using namespace std::chrono;
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
    auto year = digits_at(t, 0, 4), month = digits_at(t, 5, 2), day = digits_at(t, 8, 2);
    auto hour = digits_at(t, 11, 2), minute = digits_at(t, 14, 2), second = digits_at(t, 17, 2);
    // This must come before the indexing below: it guarantees 20 characters, so t[4] to t[19]
    // exist.
    if (!year || !month || !day || !hour || !minute || !second || t.size() < 20) return std::nullopt;
    if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                        std::chrono::day(static_cast<unsigned>(*day))};
    // ok() refuses days that the month does not have, such as 30 February. Second 60 is let
    // through for leap seconds and rolls over into the next minute in the sum below.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::size_t pos = 19;
    nanoseconds fraction{0};
    if (t[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        // The first digit after the dot is worth 100,000,000 ns. For ".25" the loop adds
        // 200,000,000 and 50,000,000, which is 250 ms. After nine digits the scale is 0, so
        // further digits are consumed but add nothing.
        std::int64_t scale = 100'000'000;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            fraction += nanoseconds((t[pos] - '0') * scale);
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    // The fraction may have used up the text, and a time without a zone is refused.
    if (pos >= t.size()) return std::nullopt;
    minutes offset{0};
    if (t[pos] == 'Z' || t[pos] == 'z') {
        ++pos;
    } else if (t[pos] == '+' || t[pos] == '-') {
        // From the sign at pos, the hours are at +1, the colon at +3 and the minutes at +4, six
        // characters in all. The bound on pos + 3 is tested before that character is read.
        auto oh = digits_at(t, pos + 1, 2), om = digits_at(t, pos + 4, 2);
        if (!oh || !om || pos + 3 >= t.size() || t[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        offset = hours(*oh) + minutes(*om);
        if (t[pos] == '-') offset = -offset;
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != t.size()) return std::nullopt;
    // The date and time are first taken as if they were UTC; subtracting the offset then gives the
    // true moment, so a zone east of UTC moves it back.
    auto local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) + fraction;
    return time_point_cast<system_clock::duration>(local - offset);
}

// A missing or unreadable expiry counts as 840 seconds, and a readable one is held between 30 and
// 900. An expiry one hour ahead gives 900; one already past, perhaps because the local clock is
// wrong, gives 30. That minimum lies above renew_margin, so a token just received is still used
// for about 10 seconds instead of being renewed at the next call.
std::chrono::seconds access_token_lifetime(std::optional<std::string_view> expires_at,
                                           std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    auto moment = expires_at ? parse_rfc3339(*expires_at) : std::nullopt;
    if (!moment) return seconds(840);
    auto whole = duration_cast<seconds>(*moment - now);
    return std::clamp(whole, seconds(30), seconds(900));
}

}  // namespace detail

// ---------------------------------------------------------------- state

std::optional<std::string> CloudSession::State::fresh_token() const {
    std::lock_guard lock(session_mutex);
    // Exactly 20 seconds left already counts as stale. A token stored for 900 seconds is thus
    // handed out for 880. The caller gets a copy that outlives the lock.
    if (access && access->deadline - clock.monotonic_now() > renew_margin) return access->token;
    return std::nullopt;
}

// Tries the token in memory, then a renewal, then the stored session token. A renewal that fails
// with an error ends the search; one that was refused goes on to the session token. Success
// holding nullopt means nobody is signed in.
detail::CallResult<std::optional<std::string>> CloudSession::State::access_token(CloudSession& session) {
    if (auto token = fresh_token()) return token;
    if (session.read_secret(secrets::cloud_refresh_entry)) {
        auto refreshed = refresh(session);
        if (!refreshed) return tl::unexpected(std::move(refreshed).error());
        if (*refreshed) {
            std::lock_guard lock(session_mutex);
            // Read again under the lock, because another thread may have cleared the session since
            // refresh() returned.
            if (access) return std::optional<std::string>(access->token);
        }
    }
    auto password_token = session.read_session_token();
    if (!password_token) return detail::fail_call(std::move(password_token).error());
    return std::move(*password_token);
}

// refresh_mutex is held across the network call so that one refresh token is not spent by two
// threads at once. session_mutex is taken briefly inside it, so code holding session_mutex must
// not call this. The request goes through exchange directly, since authenticated_exchange would
// come back here with the lock held.
detail::CallResult<bool> CloudSession::State::refresh(CloudSession& session) {
    std::lock_guard refreshing(refresh_mutex);
    // Whoever waited here while another thread renewed the token uses that token.
    if (fresh_token()) return true;
    // Read after the lock is taken, so that a token replaced by the previous holder is seen in its
    // new form.
    auto refresh_token = session.read_secret(secrets::cloud_refresh_entry);
    if (!refresh_token) return false;
    auto device = session.device_id();
    if (!device) return detail::fail_call(std::move(device).error());
    nlohmann::json body = {{"deviceId", *device}, {"refreshToken", *refresh_token}};
    auto reply = detail::exchange(base_url, "POST", "/v1/auth/refresh", &body, std::nullopt, std::nullopt);
    if (!reply) return tl::unexpected(std::move(reply).error());
    const auto& value = reply->value.get();
    if (reply->status >= 200 && reply->status <= 299) {
        // The call is made for its effect of storing both tokens; the account data it returns is
        // not needed here.
        auto account = session.parse_cloud_session(value);
        if (!account) return detail::fail_call(std::move(account).error());
        return true;
    }
    // These statuses are final: the session is cleared and the answer is false, not an error. With
    // others, say 429 or 503, the call fails with an error, whose flag is true from 500 up.
    if (reply->status == 401 || reply->status == 403 || reply->status == 409) {
        auto code = detail::text_member(detail::member_or_null(value, "error"), "code");
        log::warn(session_log_target, "cloud refresh refused ({} {}) \u2013 signed out", reply->status,
                  code.value_or("-"));
        session.clear_cloud_session();
        return false;
    }
    // The tokens stay: a service that fails now may renew them at the next call.
    return detail::fail_call(parse_cloud_error("POST", "/v1/auth/refresh", reply->status, value),
                             reply->status >= 500);
}

// ---------------------------------------------------------------- session

CloudSession::CloudSession(std::shared_ptr<secrets::CredentialStore> store, std::string base_url, CloudClock clock)
    : state_(std::make_unique<State>()) {
    state_->store = std::move(store);
    state_->base_url = std::move(base_url);
    state_->clock = std::move(clock);
}

CloudSession::~CloudSession() = default;

const std::string& CloudSession::base_url() const { return state_->base_url; }
const CloudClock& CloudSession::clock() const { return state_->clock; }

// A store that fails, a missing entry and an empty value all look the same to the caller. Where a
// failure must be told apart, read_session_token passes it on.
std::optional<std::string> CloudSession::read_secret(std::string_view entry) {
    auto value = state_->store->read(entry);
    if (!value || !*value || (*value)->empty()) return std::nullopt;
    return std::move(**value);
}

Status CloudSession::write_secret(std::string_view entry, std::string_view value) {
    return state_->store->write(entry, value);
}

Status CloudSession::check_secret_storage() { return state_->store->check_writable(); }

Result<std::optional<std::string>> CloudSession::read_session_token() {
    auto token = TRY(state_->store->read(secrets::cloud_session_entry));
    if (token && token->empty()) return std::nullopt;
    return token;
}

Result<bool> CloudSession::delete_secret_entry(std::string_view entry) {
    auto removal = TRY(state_->store->remove(entry));
    return removal == secrets::Removal::removed;
}

// Looks only at the stored entries, without a network call, so true does not mean that the service
// still accepts them.
bool CloudSession::is_signed_in() {
    return read_secret(secrets::cloud_refresh_entry) || read_secret(secrets::cloud_session_entry);
}

Result<std::optional<std::string>> CloudSession::current_access_token() {
    auto token = state_->access_token(*this);
    if (!token) return fail(std::move(token).error().error);
    return std::move(*token);
}

// Does not force a renewal: a token that is still fresh gives true at once. authenticated_exchange
// drops the refused token first for this reason.
Result<bool> CloudSession::refresh_cloud_session() {
    auto refreshed = state_->refresh(*this);
    if (!refreshed) return fail(std::move(refreshed).error().error);
    return *refreshed;
}

// Besides reading the reply, this replaces the session. Both tokens must be present before
// anything is written, and the refresh token is stored before the access token is set, so a failed
// write leaves the token in memory as it was.
Result<nlohmann::json> CloudSession::parse_cloud_session(const nlohmann::json& reply) {
    auto access_token = detail::text_member(reply, "accessToken");
    auto refresh_token = detail::text_member(reply, "refreshToken");
    if (!access_token || !refresh_token) return fail(AppError::other(std::string(not_responding_text)));
    TRY(write_secret(secrets::cloud_refresh_entry, *refresh_token));
    // The deadline is kept on the monotonic clock, so a later change of the system time does not
    // move it.
    auto now = state_->clock.monotonic_now();
    auto lifetime = detail::access_token_lifetime(detail::text_member(reply, "accessExpiresAt"),
                                                  state_->clock.wall_now());
    {
        std::lock_guard lock(state_->session_mutex);
        state_->access = AccessToken{std::move(*access_token), now + lifetime};
    }
    // The tokens are left out of what the caller gets.
    return nlohmann::json{{"device", detail::member_or_null(reply, "device")},
                          {"user", detail::member_or_null(reply, "user")}};
}

// The inner block releases session_mutex before pending_mutex is taken, so the two are not nested.
// The stored session token and the device id remain.
void CloudSession::clear_cloud_session() {
    {
        std::lock_guard lock(state_->session_mutex);
        state_->access.reset();
    }
    drop_pending_sign_in();
    (void)state_->store->remove(secrets::cloud_refresh_entry);
}

// A stored id under 16 characters is replaced. A new one is "ov" and two UUIDs of 32 hex digits,
// 66 characters. It is returned only once it is stored; otherwise the next call would name a
// different device.
Result<std::string> CloudSession::device_id() {
    if (auto stored = read_secret(secrets::cloud_device_entry); stored && stored->size() >= 16) return *stored;
    auto id = "ov" + uuid_hex() + uuid_hex();
    TRY(write_secret(secrets::cloud_device_entry, id));
    return id;
}

void CloudSession::drop_access_token(std::string_view token) {
    std::lock_guard lock(state_->session_mutex);
    // Another thread may already have put a renewed token here; that one stays.
    if (state_->access && state_->access->token == token) state_->access.reset();
}

// Negative once the deadline has passed, and renew_margin is not taken off.
std::optional<std::chrono::nanoseconds> CloudSession::access_token_time_left() const {
    std::lock_guard lock(state_->session_mutex);
    if (!state_->access) return std::nullopt;
    return state_->access->deadline - state_->clock.monotonic_now();
}

std::optional<PendingEmailSignIn> CloudSession::pending_sign_in() const {
    std::lock_guard lock(state_->pending_mutex);
    return state_->pending;
}

void CloudSession::set_pending_sign_in(PendingEmailSignIn pending) {
    std::lock_guard lock(state_->pending_mutex);
    state_->pending = std::move(pending);
}

void CloudSession::drop_pending_sign_in() {
    std::lock_guard lock(state_->pending_mutex);
    state_->pending.reset();
}

// ---------------------------------------------------------------- the process-wide session

namespace {

struct Global {
    std::mutex mutex;
    std::shared_ptr<CloudSession> session;
};

Global& global() {
    static Global g;
    return g;
}

}  // namespace

// The lock covers the creation too, so two first callers get the same session. The shared pointer
// keeps a session alive for its holders after install_cloud_session has replaced it.
std::shared_ptr<CloudSession> cloud_session() {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    if (!g.session) g.session = std::make_shared<CloudSession>(secrets::make_secret_service_store(), cloud_base_url());
    return g.session;
}

// Installing null makes the next cloud_session() build the default session again.
void install_cloud_session(std::shared_ptr<CloudSession> session) {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    g.session = std::move(session);
}

}  // namespace qb::cloud
