// Paid cloud jobs: the per-thread call scope and credit counter, submission and polling with
// its deadline, and the download of the files a job's result names.
#include "cloud/cloud.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/log.hpp"
#include "cloud/internal.hpp"
#include "http/http.hpp"
#include "jobs/jobs.hpp"

namespace qb::cloud {

namespace {

// Submits paid jobs to the cloud, polls until they end, and downloads the files their results
// name. run_cloud_job books the charge on the calling thread, then asks about every five seconds
// until the job ends, a lasting error comes or the hour is over. Scope and credit counter are
// thread-local, so the thread that runs a job must also set its tier and collect its credits.
// download_cloud_file checks the address before the request and after redirects, then writes
// through a PartFile, which gives the target its name only at the end.
constexpr auto poll_interval = std::chrono::seconds(5);
// Inside a job the wait between polls is cut into steps of this length, so that a cancel ends
// it at once rather than after the whole interval.
constexpr auto cancel_check_step = std::chrono::milliseconds(100);
constexpr auto job_duration = std::chrono::seconds(3600);

thread_local std::optional<CloudCallScope> thread_scope;
thread_local std::int64_t thread_credits = 0;

// The credits a submission reply says it charged: an integer that fits, else 0.
std::int64_t charged_credits(const nlohmann::json& reply) {
    // A missing key gives null at either level, and null falls through both number tests to 0.
    auto credits = detail::member_or_null(reply, "credits");
    auto charged = detail::member_or_null(credits, "charged");
    // The unsigned test must come first, because is_number_integer is true for unsigned values as
    // well.
    if (charged.is_number_unsigned()) {
        auto value = charged.get<std::uint64_t>();
        // A value above the signed maximum counts as 0 instead of wrapping to a negative charge.
        return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(value)
                   : 0;
    }
    if (charged.is_number_integer()) return charged.get<std::int64_t>();
    return 0;
}

// The message of a job that ended without a result, without the "CLOUD:" tag.
AppError ended_job_error(const nlohmann::json& poll) {
    // A poll without an error code is reported as "provider_unavailable".
    auto code = detail::text_member(detail::member_or_null(poll, "error"), "code").value_or("provider_unavailable");
    return AppError::other(cloud_error_message(code, ""));
}

// The origin ("scheme://host:port") of a parsed address.
std::string origin_of(const http::Url& url) {
    bool ipv6 = url.host_is_ipv6;
    return fmt::format("{}://{}{}{}:{}", url.scheme, ipv6 ? "[" : "", url.host, ipv6 ? "]" : "", url.effective_port());
}

AppError network_error(std::string_view failure) {
    constexpr std::string_view prefix = "ORVANTE Cloud: network error \u2013 ";
    // A text that already has the prefix passes unchanged, so it is not doubled.
    if (failure.starts_with(prefix)) return AppError::other(std::string(failure));
    return AppError::other(fmt::format("{}{}", prefix, failure));
}

// A size for people: whole MiB or KiB where it is one, else bytes.
std::string size_text(std::uint64_t bytes) {
    // 1572864 bytes are no whole MiB and print as "1536 KiB"; 1000 bytes print as "1000 bytes".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

// An open file that is removed again unless it is kept.
class PartFile {
public:
    explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {
        // O_EXCL makes the open fail when the name is taken, so two downloads cannot write into
        // one file. After a failure the caller must read errno before any other call changes it.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    // Clears up after a download that stops halfway, whichever return it takes. A failed removal
    // is ignored, as a destructor cannot report it.
    ~PartFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) {
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    Status write(const char* data, std::size_t size) {
        // A write may take fewer bytes than asked or be interrupted by a signal, so the loop goes
        // on with the rest.
        while (size > 0) {
            auto n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(AppError::io_errno(errno));
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return {};
    }
    // Flushes, closes and renames the file over `target`.
    Status keep_as(const std::filesystem::path& target) {
        // The data must reach the disk before the rename; otherwise a crash could leave the target
        // name on an incomplete file.
        if (::fsync(fd_) != 0) return fail(AppError::io_errno(errno));
        int fd = fd_;
        // Cleared before the close, so that the destructor does not close the same number again
        // when close reports an error.
        fd_ = -1;
        if (::close(fd) != 0) return fail(AppError::io_errno(errno));
        std::error_code ec;
        std::filesystem::rename(path_, target, ec);
        if (ec) return fail(AppError::io(ec));
        // Set only after the rename worked; until then the destructor still removes the temporary
        // file.
        kept_ = true;
        return {};
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

// Waits one poll interval. Outside a job nobody can cancel, so the wait is one sleep; inside
// one it ends with Cancelled as soon as the job's cancel flag is raised.
Status wait_before_poll(const CloudClock& clock, std::chrono::nanoseconds interval) {
    const auto* job = jobs::current_job();
    if (!job) {
        clock.sleep(interval);
        return {};
    }
    // Five seconds become 50 steps of 100 ms, with the flag checked before each one; a remainder
    // shorter than a step is slept as it is.
    while (interval > std::chrono::nanoseconds(0)) {
        TRY(job->check_cancel());
        auto step = std::min<std::chrono::nanoseconds>(interval, cancel_check_step);
        clock.sleep(step);
        interval -= step;
    }
    // Catches a cancel raised during the last step, before another poll is sent.
    return job->check_cancel();
}

}  // namespace

// ---------------------------------------------------------------- deadlines

Deadline start_deadline(std::chrono::nanoseconds duration, const CloudClock& clock) {
    return Deadline{clock.wall_now(), clock.monotonic_now(), duration};
}

std::chrono::nanoseconds time_left(const Deadline& deadline, const CloudClock& clock) {
    using namespace std::chrono;
    auto monotonic = duration_cast<nanoseconds>(clock.monotonic_now() - deadline.monotonic_start);
    auto wall = duration_cast<nanoseconds>(clock.wall_now() - deadline.wall_start);
    // A clock put back counts as no time passed.
    if (wall < nanoseconds(0)) wall = nanoseconds(0);
    // The larger of the two counts, because a monotonic clock may stand still while the machine
    // sleeps. With 10 minutes on it and 70 on the wall clock, a one-hour deadline has passed.
    auto elapsed = std::max(monotonic, wall);
    // Stops at zero and never goes negative; run_cloud_job tests for exactly zero.
    return elapsed >= deadline.duration ? nanoseconds(0) : deadline.duration - elapsed;
}

// The interval, cut to the time left but never below one second: with an interval of 5 s, 3 s left
// gives 3 s, and 0.2 s left gives 1 s, which runs past the deadline.
std::chrono::nanoseconds next_poll_wait(const Deadline& deadline, std::chrono::nanoseconds interval,
                                        const CloudClock& clock) {
    auto wait = std::min(interval, time_left(deadline, clock));
    return std::max<std::chrono::nanoseconds>(wait, std::chrono::seconds(1));
}

// ---------------------------------------------------------------- scope

void set_cloud_scope(std::optional<CloudCallScope> scope) { thread_scope = std::move(scope); }

std::optional<CloudCallScope> current_cloud_scope() { return thread_scope; }

// Returns one of the literals rather than a view into the scope, so the result outlives a change
// of scope. An unknown tier counts as "balanced".
std::string_view current_quality_tier() {
    if (thread_scope) {
        for (std::string_view tier : {"economy", "balanced", "premium"})
            if (thread_scope->tier == tier) return tier;
    }
    return "balanced";
}

// The reference belongs to the calling thread's counter; it must not be used after that thread has
// ended.
std::int64_t& thread_credit_counter() { return thread_credits; }

// Reads and clears in one go, so the same credits are not handed out twice.
std::int64_t take_thread_credits() { return std::exchange(thread_credits, 0); }

double credit_value_usd(CloudSession& session) {
    static std::mutex mutex;
    static std::map<std::string, double, std::less<>> known;
    {
        // The lock is released before the request, so a slow answer does not block other threads.
        // Two of them may then ask at once, and the later answer replaces the earlier.
        std::lock_guard lock(mutex);
        if (auto it = known.find(session.base_url()); it != known.end()) return it->second;
    }
    auto answer = request_cloud_api(session, "GET", "/v1/pricing/public");
    // The default is returned but not stored, so the next call asks again; a price once stored is
    // kept for its base address while the program runs.
    if (!answer || !answer->is_object()) return default_credit_usd;
    auto value = answer->find("creditUsd");
    // The negated comparison also turns away NaN, which a plain "<= 0" would let through to the
    // next test.
    if (value == answer->end() || !value->is_number() || !(value->get<double>() > 0) ||
        !std::isfinite(value->get<double>()))
        return default_credit_usd;
    std::lock_guard lock(mutex);
    known.insert_or_assign(session.base_url(), value->get<double>());
    return value->get<double>();
}

double credits_usd(CloudSession& session, std::int64_t credits) {
    // Zero credits cost nothing at any price, so no request for the price is made.
    return credits == 0 ? 0.0 : static_cast<double>(credits) * credit_value_usd(session);
}

double CreditMeter::usd() const {
    const auto charged = credits();
    if (charged == 0) return 0.0;
    auto session = cloud_session();
    return session ? credits_usd(*session, charged) : static_cast<double>(charged) * default_credit_usd;
}

// ---------------------------------------------------------------- jobs

Result<nlohmann::json> run_cloud_job(CloudSession& session, std::string_view path, const nlohmann::json& body,
                                     const CloudProgress& progress, std::string_view repeat) {
    auto say = [&](std::string line) {
        if (progress) progress(line);
    };
    auto key = TRY(make_idempotency_key(path, body, repeat));
    auto submitted = TRY(request_cloud_api(session, "POST", path, &body, key));

    auto charge = charged_credits(submitted);
    // Booked before the status is looked at, so the charge counts even if the job later fails or
    // is cancelled.
    thread_credits += charge;
    say(fmt::format("ORVANTE Cloud {}: {} credits", path, charge));

    auto status = detail::text_member(submitted, "status");
    // Any other status, a missing one included, is taken as finished at once; without a "result"
    // the caller gets null.
    if (status != "queued" && status != "running") return detail::member_or_null(submitted, "result");
    auto job_id = detail::text_member(submitted, "jobId");
    if (!job_id || job_id->empty()) return fail(AppError::other(std::string(not_responding_text)));

    const auto& clock = session.clock();
    auto deadline = start_deadline(job_duration, clock);
    auto poll_path = "/v1/jobs/" + *job_id;
    // The failure of the latest poll while the service could not be reached; reported when the
    // deadline passes before it answers again.
    std::optional<AppError> unreachable;
    for (;;) {
        // Checked before the wait, not after it: with 3 s left the loop still waits the full
        // interval and polls once more.
        if (time_left(deadline, clock) == std::chrono::nanoseconds(0)) {
            if (unreachable) return fail(*unreachable);
            return fail(AppError::other("The cloud job is taking too long."));
        }
        TRY(wait_before_poll(clock, poll_interval));
        auto poll = detail::authenticated_exchange(session, "GET", poll_path, nullptr, std::nullopt);
        // Only a failed exchange lands here. A 5xx answer arrives as a reply and is handled after
        // finish_reply.
        if (!poll) {
            if (!poll.error().transient) return fail(std::move(poll).error().error);
            // The job is paid for and keeps running at the service: ask again next time.
            log::warn(log_target, "cloud job {}: poll failed, trying again: {}", *job_id, poll.error().error.message());
            unreachable = std::move(poll).error().error;
            continue;
        }
        auto value = detail::finish_reply(session, "GET", poll_path, *poll);
        if (!value) {
            // A status below 500 will not change by asking again, so it ends the wait; 5xx is
            // retried until the deadline.
            if (poll->status < 500) return fail(std::move(value).error());
            log::warn(log_target, "cloud job {}: poll answered {}, trying again", *job_id, poll->status);
            unreachable = std::move(value).error();
            continue;
        }
        // Once the service answers again, an old outage must not be reported as the reason for a
        // later timeout.
        unreachable.reset();
        // A missing or unknown status counts as still running, and the loop goes on until the
        // deadline.
        auto poll_status = detail::text_member(*value, "status").value_or("");
        if (poll_status == "succeeded") return detail::member_or_null(*value, "result");
        if (poll_status == "failed" || poll_status == "cancelled") return fail(ended_job_error(*value));
        say(fmt::format("Cloud job {}: {}", *job_id, poll_status));
    }
}

// ---------------------------------------------------------------- result files

bool is_standin_file_url(std::string_view url) {
    auto loopback = [](std::string_view base) {
        return base.starts_with("http://127.0.0.1:") || base.starts_with("http://localhost:");
    };
    std::string base;
    if (auto session = cloud_session(); session && loopback(session->base_url()))
        base = session->base_url();
    else if (loopback(cloud_base_url()))
        base = cloud_base_url();
    if (base.empty()) return false;
    auto origin = http::parse_url(base);
    auto parsed = http::parse_url(url);
    // Compares whole origins, so the path does not matter but a different port does.
    return origin && parsed && parsed->scheme == "http" && origin_of(*parsed) == origin_of(*origin);
}

CloudFileOptions file_options_for(const CloudSession& session) {
    // For any other session http_origin stays empty, and download_cloud_file falls back to the
    // configured base address.
    CloudFileOptions options;
    // The stand-in's own origin, from which result files may come over plain http.
    for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"})
        if (session.base_url().starts_with(prefix)) options.http_origin = session.base_url();
    return options;
}

Status download_cloud_file(std::string_view url, const std::filesystem::path& target, const CloudFileOptions& options) {
    auto parsed = http::parse_url(url);
    if (!parsed) return fail(AppError::invalid("ORVANTE Cloud gave a file address that is not valid."));
    std::string http_origin;
    if (options.http_origin) {
        http_origin = *options.http_origin;
    } else if (cloud_base_url().starts_with("http://")) {
        http_origin = cloud_base_url();
    }
    // Reduced to scheme, host and port for the comparisons below. An address that cannot be parsed
    // becomes empty, which rules out plain http.
    if (!http_origin.empty()) {
        auto origin = http::parse_url(http_origin);
        http_origin = origin ? origin_of(*origin) : std::string();
    }
    bool from_standin = parsed->scheme == "http" && !http_origin.empty() && origin_of(*parsed) == http_origin;
    if (parsed->scheme != "https" && !from_standin)
        return fail(AppError::invalid("ORVANTE Cloud files are accepted over https only."));

    http::Request request;
    request.url = parsed->href;
    request.label = std::string(service_label);
    // The service names files on public storage; the loopback stand-in serves its own.
    request.reach = from_standin ? http::Reach::any : http::Reach::public_only;
    auto response = http::http_client().send(request);
    if (!response) {
        // Only errors of kind Other get the network wording; the rest keep their own kind and
        // text.
        if (response.error().kind() == ErrorKind::Other) return fail(network_error(response.error().message()));
        return fail(std::move(response).error());
    }
    // A redirect must not have led the file off TLS.
    auto final_url = http::parse_url(response->url());
    if (!final_url || (final_url->scheme != "https" && !(from_standin && origin_of(*final_url) == http_origin)))
        return fail(AppError::invalid("ORVANTE Cloud files are accepted over https only."));
    auto ok = TRY(http::http_status_message(std::move(*response), service_label));

    auto too_large = [&] {
        return AppError::other(fmt::format("ORVANTE Cloud: the file is larger than the {} a result may have.",
                                           size_text(options.max_bytes)));
    };
    // Saves a download that is bound to fail. The length may be missing, so the count in the loop
    // below is what enforces the limit.
    if (ok.content_length() && *ok.content_length() > options.max_bytes) return fail(too_large());

    std::error_code ec;
    // A bare file name has no parent, and create_directories would fail on an empty path.
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return fail(AppError::io(ec));
    }
    // Placed beside the target so that the final rename stays within one directory and replaces
    // the target in a single step.
    PartFile part(base::unique_temp_beside(target, "part"));
    if (!part.is_open()) return fail(AppError::io_errno(errno));
    std::uint64_t written = 0;
    std::string buffer(1 << 16, '\0');
    for (;;) {
        auto n = ok.read_some(buffer.data(), buffer.size());
        if (!n) return fail(network_error(n.error().message()));
        if (*n == 0) break;
        written += *n;
        // Checked before the write, so no more than max_bytes reach the disk; a file of exactly
        // that size is accepted.
        if (written > options.max_bytes) return fail(too_large());
        TRY(part.write(buffer.data(), *n));
    }
    return part.keep_as(target);
}

}  // namespace qb::cloud
