// Module cloud/ (services): the cloud client, session, jobs, account commands and still images
// (images.hpp).
//
// The ORVANTE Cloud client: requests with the program's headers and readable errors, the
// signed-in session (refresh and device entries in the credential store, the access token in
// memory), paid cloud jobs polled to their end with the per-thread call scope and credit
// counter, result-file downloads, the account commands and the allow-list of the page's
// pass-through requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "json/json.hpp"

namespace qb::secrets {
class CredentialStore;
}

namespace qb::cloud {

// ---------------------------------------------------------------- addresses

// The cloud API every release talks to, chosen when the program is built (the same address the
// settings pin); the settings cannot move it.
std::string_view built_in_cloud_url();
// The maker's web site, shown by the account screens.
inline constexpr std::string_view maker_web_url = "https://orvante.app";
// The development variable that may point the program at a local stand-in of the cloud.
inline constexpr std::string_view cloud_url_variable = "QUILLBAY_CLOUD_URL";
// Sent as X-Client with every request.
inline constexpr std::string_view client_name = "quillbay-desktop/0.9.1";

// The cloud address for a value of QUILLBAY_CLOUD_URL: the value (without a trailing "/") when
// it is exactly http://127.0.0.1:<port> or http://localhost:<port>, else the built-in address;
// a value that is refused leaves a warning in the log (without the value itself).
std::string resolve_cloud_url(std::optional<std::string_view> variable_value);
// The cloud address of this run, decided once from the environment.
const std::string& cloud_base_url();
// True for a plain-http address on the origin of the loopback stand-in this run talks to (the
// installed session's address, else the one QUILLBAY_CLOUD_URL chose), where the stand-in keeps
// the files it hands out; false for every address while the real service is in use.
bool is_standin_file_url(std::string_view url);

// ---------------------------------------------------------------- time

// The clocks and the sleep of the session and of cloud jobs; tests replace them so that an
// hour of polling takes milliseconds.
struct CloudClock {
    std::function<std::chrono::steady_clock::time_point()> monotonic_now;
    std::function<std::chrono::system_clock::time_point()> wall_now;
    std::function<void(std::chrono::nanoseconds)> sleep;

    // The real clocks and a real sleep.
    static CloudClock real();
};

// A time limit that counts both monotonic and wall-clock time, so that a computer that slept
// through it finds it passed on waking.
struct Deadline {
    std::chrono::system_clock::time_point wall_start;
    std::chrono::steady_clock::time_point monotonic_start;
    std::chrono::nanoseconds duration{0};
};

// A deadline of `duration` starting now.
Deadline start_deadline(std::chrono::nanoseconds duration, const CloudClock& clock);
// The time still left: the duration minus the larger of the two elapsed times, or zero.
std::chrono::nanoseconds time_left(const Deadline& deadline, const CloudClock& clock);
// The smaller of `interval` and the time left, but never less than 1 s.
std::chrono::nanoseconds next_poll_wait(const Deadline& deadline, std::chrono::nanoseconds interval,
                                        const CloudClock& clock);

// ---------------------------------------------------------------- call scope

// What ties the cloud calls of a thread to the local job that makes them.
struct CloudCallScope {
    // The local job's id; seeds the idempotency keys of its submissions.
    std::string job_id;
    // "economy", "balanced" or "premium"; anything else counts as "balanced".
    std::string tier;
    // Sent as X-Production-Id when set.
    std::optional<std::string> production_id;
};

// Replaces the calling thread's scope (nullopt clears it).
void set_cloud_scope(std::optional<CloudCallScope> scope);
// A copy of the calling thread's scope.
std::optional<CloudCallScope> current_cloud_scope();
// The scope's tier when it is exactly one of the three tiers, else "balanced".
std::string_view current_quality_tier();
// The credits charged to cloud jobs submitted from this thread since it was last taken.
std::int64_t& thread_credit_counter();
// Reads the calling thread's counter and sets it back to 0.
std::int64_t take_thread_credits();

// ---------------------------------------------------------------- requests

// One reply of the service: its status and its body as JSON (null for 204 and for a body that
// is not JSON).
struct CloudReply {
    std::uint16_t status = 0;
    json::Any value;
};

// Sends exactly one request to `base_url` + `path` with the program's headers in their fixed
// order: X-Client, Authorization (when a token is given), Idempotency-Key (when a key is given),
// X-Production-Id (when the thread's scope names a production). Refuses a path that does not
// begin with "/v1/" and a method other than GET, POST, PUT, PATCH, DELETE (Invalid); a failed
// connection is "Cannot connect to ORVANTE Cloud. Check your internet connection."
Result<CloudReply> build_cloud_request(std::string_view base_url, std::string_view method, std::string_view path,
                                       const nlohmann::json* body, std::optional<std::string_view> idempotency_key,
                                       std::optional<std::string_view> bearer_token);

// "qb-" and 40 hex digits of SHA-256 over "<job id or a fresh UUID>|<path>|<compact body>", so a
// job that submits the same work twice sends the same key and is charged once; a non-empty
// `repeat` is added to the digest ("...|<repeat>") for work that is meant to run again.
Result<std::string> make_idempotency_key(std::string_view path, const nlohmann::json& body,
                                         std::string_view repeat = {});

// The user's message for a service error code and the service's own message.
std::string cloud_error_message(std::string_view code, std::string_view service_message);

// The error of a reply outside 2xx: Other "CLOUD:<code>: <message>", and a warning in the log.
AppError parse_cloud_error(std::string_view method, std::string_view path, int status, const nlohmann::json& value);

class CloudSession;

// The authenticated call: the session's bearer token, one refresh and one repeat after a 401,
// the value of a 2xx reply, else the tagged error (code "unauthorized" also forgets the
// password sign-in).
Result<nlohmann::json> request_cloud_api(CloudSession& session, std::string_view method, std::string_view path,
                                         const nlohmann::json* body = nullptr,
                                         std::optional<std::string_view> idempotency_key = std::nullopt);

// ---------------------------------------------------------------- session

// A started e-mail code sign-in, waiting for its code or its link.
struct PendingEmailSignIn {
    std::string request_id;
    std::string poll_token;
};

// The signed-in state against one cloud address: the credential-store entries "cloud:refresh",
// "cloud:session" and "cloud:device", the short-lived access token in memory, and the started
// e-mail sign-in. Safe to use from many threads: the refresh lock (held for a whole refresh)
// is always taken before the session lock (held only to read or replace the token).
class CloudSession {
public:
    CloudSession(std::shared_ptr<secrets::CredentialStore> store, std::string base_url,
                 CloudClock clock = CloudClock::real());
    ~CloudSession();
    CloudSession(const CloudSession&) = delete;
    CloudSession& operator=(const CloudSession&) = delete;

    // The cloud address this session signs in to.
    const std::string& base_url() const;
    // The clocks of its tokens and its jobs.
    const CloudClock& clock() const;

    // An entry's text; nothing when it is missing, empty or the store failed.
    std::optional<std::string> read_secret(std::string_view entry);
    // Stores an entry; a Secret error when the store failed.
    Status write_secret(std::string_view entry, std::string_view value);
    // Whether the credential store could keep a session now (secrets::CredentialStore::check_writable).
    Status check_secret_storage();
    // The password sign-in's token; nothing when there is none; a Secret error on failure.
    Result<std::optional<std::string>> read_session_token();
    // Deletes an entry, telling whether it existed; a Secret error on failure.
    Result<bool> delete_secret_entry(std::string_view entry);

    // True when an e-mail session or a password sign-in is stored; store failures count as no.
    bool is_signed_in();
    // The bearer token of the next call (renewing the access token when 20 s or less remain),
    // the password sign-in's token, or nothing.
    Result<std::optional<std::string>> current_access_token();
    // Renews the access token with the stored refresh token: true when a valid token is in
    // memory afterwards, false when there is nothing to renew with or the service refused
    // (then the e-mail session is signed out locally).
    Result<bool> refresh_cloud_session();
    // Stores the tokens of a sign-in or refresh reply; gives {"device", "user"}.
    Result<nlohmann::json> parse_cloud_session(const nlohmann::json& reply);
    // Signs the e-mail session out locally: the token in memory, the started sign-in and
    // "cloud:refresh" go; the password sign-in and the device id stay.
    void clear_cloud_session();
    // This computer's id, made and stored on first use.
    Result<std::string> device_id();

    // Forgets the access token in memory if it is still `token` (after the service refused it).
    void drop_access_token(std::string_view token);
    // How long the access token in memory still lives; nothing when there is none.
    std::optional<std::chrono::nanoseconds> access_token_time_left() const;

    // The started e-mail sign-in, replaced by a new start.
    std::optional<PendingEmailSignIn> pending_sign_in() const;
    void set_pending_sign_in(PendingEmailSignIn pending);
    void drop_pending_sign_in();

    // The session's inner state, for the other files of this module.
    struct State;
    State& state() const { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// The process-wide session: made on first use with the desktop keyring and cloud_base_url().
std::shared_ptr<CloudSession> cloud_session();
// Replaces the process-wide session (the setup step with the shared credential store; tests).
void install_cloud_session(std::shared_ptr<CloudSession> session);

// ---------------------------------------------------------------- cloud jobs

// Receives one progress line at a time.
using CloudProgress = std::function<void(std::string_view line)>;

// Submits a paid job (POST with an idempotency key), counts its credits on this thread and
// polls "/v1/jobs/<id>" every 5 s until it ends or an hour has passed; gives its `result`.
// A poll that fails on the network or with a 5xx is tried again until the deadline, because the
// job is already paid for. Run inside a job (jobs::current_job()), it ends with Cancelled as
// soon as that job's cancel flag is raised while it waits.
// A non-empty `repeat` makes the job a new one even when the same request was submitted in this
// scope before (it enters the idempotency key), for a caller that asks the same question again.
Result<nlohmann::json> run_cloud_job(CloudSession& session, std::string_view path, const nlohmann::json& body,
                                     const CloudProgress& progress, std::string_view repeat = {});

// What one credit is worth in US dollars when the service does not say.
inline constexpr double default_credit_usd = 0.01;
// The dollar value of one credit as the service states it ("creditUsd" of GET
// /v1/pricing/public), asked once per cloud address and kept; while the service cannot be asked
// or names no positive value, default_credit_usd (and the next call asks again).
double credit_value_usd(CloudSession& session);
// The dollar value of `credits` at the service's credit value; 0 for no credits, without asking.
double credits_usd(CloudSession& session, std::int64_t credits);

// What the service charges the calling thread's cloud jobs from the meter's making on. The
// cloud's answers carry no price of their own (a text answer has no token counts), so a step
// that goes through the cloud costs what this meter read.
class CreditMeter {
public:
    CreditMeter() : start_(thread_credit_counter()) {}
    std::int64_t credits() const { return thread_credit_counter() - start_; }
    // The credits' dollar value at the service's credit value; 0, without asking, for none or
    // without a session.
    double usd() const;

private:
    std::int64_t start_;
};

// What download_cloud_file accepts.
struct CloudFileOptions {
    // Larger files are refused.
    std::uint64_t max_bytes = 1ull << 30;
    // The one http origin ("http://127.0.0.1:<port>") whose files may come without TLS; unset:
    // the origin of cloud_base_url() when that is the loopback stand-in.
    std::optional<std::string> http_origin;
};

// The options for the result files of `session`'s jobs: plain http is accepted only from the
// session's own address when that is the loopback stand-in.
CloudFileOptions file_options_for(const CloudSession& session);

// Stores a result file the service names by address (https only, no cloud headers) at `target`,
// creating its folder; the file is replaced only once it arrived whole.
Status download_cloud_file(std::string_view url, const std::filesystem::path& target,
                           const CloudFileOptions& options = {});

// ---------------------------------------------------------------- account commands

// The reply of cloud_status.
struct CloudStatus {
    bool signed_in = false;
    bool developer_byok = false;
    bool developer_byok_allowed = false;
    std::string cloud_url;
    std::string web_url;
    bool operator==(const CloudStatus&) const = default;
};
QB_JSON_RECORD(CloudStatus);

// The device name sent at sign-in: "ORVANTE · <computer name>", where the computer name is
// COMPUTERNAME when set, else the host name; "ORVANTE desktop" when neither is usable text.
std::string device_name_from(std::optional<std::string_view> computer_name, std::optional<std::string_view> host_name);
// The device name of this computer.
std::string device_name();
// The platform named to the service at e-mail sign-in.
inline constexpr std::string_view device_platform = "linux";

// Password sign-in: forgets any earlier sign-in, stores the bearer token; gives the user.
Result<nlohmann::json> cloud_login(CloudSession& session, std::string_view email, std::string_view password);
// Creates an account, then signs in with it; gives the user of the sign-in.
Result<nlohmann::json> cloud_register(CloudSession& session, std::string_view email, std::string_view password,
                                      std::optional<std::string_view> display_name);
// Signs out at the service (its outcome ignored) and locally; null, or a Secret error.
Result<nlohmann::json> cloud_logout(CloudSession& session);
// Starts an e-mail code sign-in; gives {"expiresAt"}.
Result<nlohmann::json> cloud_auth_start(CloudSession& session, std::string_view email);
// Finishes an e-mail sign-in with the typed code, or asks whether the mailed link was opened;
// gives {"status": "pending"} or {"account", "isNewAccount", "status": "ok"}.
Result<nlohmann::json> cloud_auth_verify(CloudSession& session, std::optional<std::string_view> code);
// Whether the user is signed in, and the addresses.
CloudStatus cloud_status(CloudSession& session);

// A pass-through request the allow-list admits: the method upper-cased and the path as given.
struct AllowedRequest {
    std::string method;
    std::string path;
};
// Tests a page's request against the allow-list; Invalid "Request not allowed: <METHOD> <path>".
Result<AllowedRequest> check_cloud_request(std::string_view method, std::string_view path);
// The event that carries the account's wallet to every open page whenever a page has read it.
inline constexpr std::string_view wallet_update_event = "wallet://update";

// The page's pass-through: the allow-list, then the authenticated call without a key.
Result<nlohmann::json> cloud_request(CloudSession& session, std::string_view method, std::string_view path,
                                     const nlohmann::json* body);

// Installs the bodies of the seven account commands in the router.
void register_cloud_commands();
// Registers the setup hook that puts the process-wide session on the program's credential store.
void install();

}  // namespace qb::cloud
