// Module videoplatform/ (service): online video through yt-dlp and the video platform's Data API,
// the platform's video records and excerpt candidates (youtube.hpp), the platform search with its
// daily quota (youtube_search.hpp), yt-dlp's documents with their result cache
// (ytdlp_documents.hpp), and the two downloads through yt-dlp (ytdlp_downloads.hpp). The asset download
// and the reference videos both stand on it.
//
// This header: which yt-dlp the program runs and every run of it. A checked copy in the data
// folder's "bin" comes first, then the system's yt-dlp on PATH, and only then a download of the
// pinned release, which is installed only when its SHA-256 matches the pinned digest. Every run
// gets the same fixed options in front of the caller's arguments, a time limit after which the
// whole process group is killed, and one more try with a longer limit after a time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qb::videoplatform {

// Receives one progress line meant for the user (the job log, or nothing).
using Logger = std::function<void(std::string_view line)>;

// Hands one line to a caller's logger, if it gave one.
inline void note(const Logger& log, std::string_view line) {
    if (log) log(line);
}

// The result of one yt-dlp run that ended by itself.
struct YtdlpOutput {
    // Everything yt-dlp wrote to standard output; empty when it is not valid UTF-8.
    std::string stdout_text;
    // Everything written to standard error, by the same rule.
    std::string stderr_text;
    // True when the exit code was 0.
    bool success = false;
    // For a failed run whose error suggests that the site changed under this yt-dlp: which
    // yt-dlp it was and that a newer one may be needed ("yt-dlp 2023.03.04 (/usr/bin/yt-dlp) may
    // be too old for the site – a newer yt-dlp may be needed"); empty otherwise.
    std::string update_hint;
};

// The one-line summary of a failed run for a user message: ytdlp_error_line of its standard
// error, then " – " and its update hint when it has one, so that the hint reaches whatever log
// the caller's message goes to.
std::string ytdlp_failure_line(const YtdlpOutput& output);

// The options in front of the caller's arguments in every run, in this order.
inline constexpr std::string_view ytdlp_fixed_options[] = {
    "--ignore-config", "--no-cache-dir", "--no-color", "--no-progress", "--socket-timeout", "30", "--retries", "3"};

// The part of every time-out message that callers test for.
inline constexpr std::string_view ytdlp_timeout_marker = "did not finish within";

// The release the program installs when no yt-dlp is at hand; chosen when it is built.
struct YtdlpRelease {
    std::string version;  // "2026.11.23"
    std::string host;     // "https://github.com", no slash at the end
    // The expected SHA-256 of the release file, 64 lower-case hex digits; empty in a build that
    // pins none, which then never installs a download.
    std::string sha256;
};

// The release of this build (CMake's QB_YTDLP_VERSION, QB_YTDLP_RELEASE_HOST, QB_YTDLP_SHA256).
const YtdlpRelease& pinned_ytdlp_release();
// Where the release file lies: host + "/yt-dlp/yt-dlp/releases/download/<version>/yt-dlp_linux".
std::string ytdlp_release_url(const YtdlpRelease& release);

// One run of `executable` with the fixed options, "--js-runtimes node" when `node_runtime`, and
// `arguments`; standard input is /dev/null and both outputs are drained through pipes. A run
// that outlives `limit` is killed with its process group and fails with Tool "yt-dlp did not
// finish within <whole seconds> s."; one that cannot start fails with Tool "yt-dlp could not be
// started: <reason>". A non-zero exit is no error: the output comes back with success false.
Result<YtdlpOutput> run_ytdlp(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds limit, bool node_runtime = false);

// The one-line summary of yt-dlp's standard error for user messages: the last line holding
// "ERROR" (else the last non-blank line, else "unknown error"), trimmed, without its leading
// "ERROR:" and bracketed extractor name, cut to 220 characters.
std::string ytdlp_error_line(std::string_view stderr_text);

// True when a failed run's standard error suggests that the video site changed and yt-dlp may
// need a newer version ("http error 403", "unable to extract", "nsig", ... in any ASCII case).
bool ytdlp_suggests_update(std::string_view stderr_text);

// Where a Ytdlp service finds and keeps its program.
struct YtdlpSetup {
    // The application data folder; the program's own copy is "bin/yt-dlp" in it.
    std::filesystem::path data_dir;
    YtdlpRelease release;
    // The PATH value searched for the system's yt-dlp and for node.
    std::string path_value;
};

// The process-wide yt-dlp: its choice of program, the install lock and the once-per-process
// note that it may need an update. Safe to use from any thread; runs never hold a lock.
class Ytdlp {
public:
    explicit Ytdlp(YtdlpSetup setup);
    Ytdlp(const Ytdlp&) = delete;
    Ytdlp& operator=(const Ytdlp&) = delete;

    const YtdlpSetup& setup() const { return setup_; }
    // "bin/yt-dlp" in the data folder.
    std::filesystem::path own_copy_path() const;

    // The program to run: the own copy when its digest equals the pinned one (checked once per
    // process), else "yt-dlp" on PATH, else the pinned release downloaded, checked and installed
    // under the install lock. A download whose digest differs is deleted and fails with Tool
    // "The downloaded yt-dlp does not match the expected fingerprint (SHA-256) – installation
    // cancelled."; a build without a pinned digest fails before downloading anything.
    Result<std::filesystem::path> executable(const Logger& log);

    // Whether runs of `executable` get "--js-runtimes node": node is on PATH and the program's
    // "--help" lists the option (older versions refuse it). Asked once per program.
    bool node_runtime_for(const std::filesystem::path& executable);

    // The version the program prints for "--version" ("2024.04.09"), asked once per program
    // with a 30 s limit; "version unknown" when it prints nothing usable.
    std::string version_of(const std::filesystem::path& executable);

    // Which yt-dlp `executable` is, for the job log: "yt-dlp 2024.04.09 (/usr/bin/yt-dlp, the
    // system's – not checked against a pinned fingerprint)", or "(the program's checked copy)".
    std::string identity_line(const std::filesystem::path& executable);

    // Makes sure a yt-dlp is at hand and runs it with `arguments`. The first run of each job that
    // has a logger tells it which yt-dlp runs (identity_line), and so does the first such run
    // outside any job; runs without a logger leave that to a later one. A time-out is tried once
    // more with 1.5 times the limit. A failed run whose error suggests a changed site carries an
    // update hint, and the first such run that has a logger also logs it; the output comes back
    // as it is otherwise.
    Result<YtdlpOutput> run(const std::vector<std::string>& arguments, std::chrono::milliseconds limit,
                            const Logger& log);

private:
    Result<std::filesystem::path> install(const Logger& log);

    YtdlpSetup setup_;
    std::mutex install_lock_;
    std::mutex memo_mutex_;
    std::optional<bool> own_copy_checked_;
    std::map<std::filesystem::path, bool> node_support_;
    std::map<std::filesystem::path, std::string> versions_;
    // Whether the run about to start should say which yt-dlp runs: once per job, and once for
    // the runs outside a job.
    bool first_identity_note();

    std::mutex identity_mutex_;
    std::set<std::string> identity_jobs_;
    bool identity_noted_outside_jobs_ = false;
    std::atomic<bool> update_noted_{false};
};

// The service of the whole program: the published state's data folder (else the platform's),
// the pinned release and the process's PATH.
Ytdlp& shared_ytdlp();

// shared_ytdlp().run with a limit in whole seconds.
Result<YtdlpOutput> ensure_ytdlp(const std::vector<std::string>& arguments, std::uint64_t limit_sec, const Logger& log);

// The application data folder the video platform's files live in: the published state's, else
// the platform's.
std::filesystem::path data_dir();

}  // namespace qb::videoplatform
