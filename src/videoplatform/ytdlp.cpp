/*
 * Picks a yt-dlp program, runs it with a time limit and turns its output and failures into results
 * and user messages. A call through ensure_ytdlp reaches the one shared service, whose run asks
 * executable for a program, node_runtime_for for its JavaScript option, and then run_ytdlp for the
 * process itself. What is learnt about a program (digest check, node support, version) is kept for
 * the life of the service under one memo mutex. A second mutex lets one installation happen at a
 * time and a third guards the record of jobs already told which yt-dlp runs. Where both are
 * needed, the install lock is taken before the memo lock.
 */
#include "videoplatform/ytdlp.hpp"

#include <array>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ffmpeg/tool_location.hpp"
#include "http/http.hpp"
#include "jobs/jobs.hpp"
#include "platform/platform.hpp"
#include "state/app_state.hpp"
#include "videoplatform/internal.hpp"

namespace qb::videoplatform {

namespace fs = std::filesystem;

using detail::log_target;

namespace {

// Texts of a failed run that usually mean the site changed under an older yt-dlp.
constexpr std::array update_triggers = {
    std::string_view("requested format is not available"),
    std::string_view("unable to extract"),
    std::string_view("nsig"),
    std::string_view("signature"),
    std::string_view("player response"),
    std::string_view("http error 403"),
    std::string_view("precondition"),
};

// Output that is not valid UTF-8 counts as empty, so that no reader sees broken text.
std::string utf8_or_empty(std::string text) {
    // One replaced byte makes the two texts differ and drops the whole text, not just the broken
    // part.
    if (base::utf8_lossy(text) != text) return {};
    return text;
}

// Upper-case hex is refused because the digest is later compared as plain text with the one
// computed from the file. An empty digest fails on its length, which is how a build without a pin
// is recognised.
bool is_pinned_digest(std::string_view digest) {
    if (digest.size() != 64) return false;
    for (char c : digest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A digit, then at most 39 digits, ASCII letters, dots, pluses and hyphens.
bool is_version_text(std::string_view text) {
    if (text.empty() || text.size() > 40 || text.front() < '0' || text.front() > '9') return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
              c == '-'))
            return false;
    return true;
}

// Splits at line feeds and drops one carriage return before each. "a\r\nb\n" gives "a" and "b":
// the closing line feed adds no empty last line, while blank lines in the middle are kept. Empty
// text gives no lines, so callers must check before taking the first.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string ytdlp_release_url(const YtdlpRelease& release) {
    return fmt::format("{}/yt-dlp/yt-dlp/releases/download/{}/yt-dlp_linux", release.host, release.version);
}

Result<YtdlpOutput> run_ytdlp(const fs::path& executable, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds limit, bool node_runtime) {
    auto spec = ffmpeg::hidden_command(executable);
    for (auto option : ytdlp_fixed_options) spec.argv.emplace_back(option);
    if (node_runtime) {
        spec.argv.emplace_back("--js-runtimes");
        spec.argv.emplace_back("node");
    }
    // The caller's arguments come last, after the fixed options and the runtime option.
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    auto out = platform::run_process(spec, limit);
    if (!out) return fail(AppError::tool(fmt::format("yt-dlp could not be started: {}", out.error().message())));
    // A run that was cut off is an error, and whatever it had written by then is dropped. The
    // wording must keep containing ytdlp_timeout_marker, because Ytdlp::run recognises a time-out
    // by that text alone. The seconds are rounded down, so a limit of 1500 ms reads "1 s".
    if (out->exit.timed_out) {
        auto whole = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        return fail(AppError::tool(fmt::format("yt-dlp did not finish within {} s.", whole)));
    }
    return YtdlpOutput{.stdout_text = utf8_or_empty(std::move(out->stdout_text)),
                       .stderr_text = utf8_or_empty(std::move(out->stderr_text)),
                       .success = out->exit.success()};
}

// For "WARNING: x", then "ERROR: [youtube] abc: gone", the search from the end picks the second
// line, the prefix goes, then the bracketed name, and "abc: gone" is left. The second loop runs
// only when no line holds "ERROR".
std::string ytdlp_error_line(std::string_view stderr_text) {
    auto lines = split_lines(stderr_text);
    std::string chosen;
    bool found = false;
    for (auto it = lines.rbegin(); it != lines.rend() && !found; ++it)
        if (it->find("ERROR") != std::string::npos) chosen = *it, found = true;
    for (auto it = lines.rbegin(); it != lines.rend() && !found; ++it)
        if (!base::trim(*it).empty()) chosen = *it, found = true;
    if (!found) chosen = "unknown error";
    // This view points into chosen, which must stay unchanged until the shortened copy is
    // returned.
    std::string_view rest = base::trim(chosen);
    while (rest.starts_with("ERROR:")) rest.remove_prefix(6);
    rest = base::trim(rest);
    if (rest.starts_with("[")) {
        rest.remove_prefix(1);
        // A bracket that is never closed by "] " loses only its opening character, and the rest of
        // the message stays.
        if (auto close = rest.find("] "); close != std::string_view::npos) rest.remove_prefix(close + 2);
    }
    return std::string(base::first_scalars(rest, 220));
}

std::string ytdlp_failure_line(const YtdlpOutput& output) {
    auto line = ytdlp_error_line(output.stderr_text);
    if (output.update_hint.empty()) return line;
    return fmt::format("{} \xE2\x80\x93 {}", line, output.update_hint);
}

// The text is lowered once and the triggers are compared as they stand, so a new trigger must be
// written in lower case to match. "HTTP Error 403: Forbidden" matches "http error 403".
bool ytdlp_suggests_update(std::string_view stderr_text) {
    auto lower = base::ascii_lower(stderr_text);
    for (auto trigger : update_triggers)
        if (lower.find(trigger) != std::string::npos) return true;
    return false;
}

Ytdlp::Ytdlp(YtdlpSetup setup) : setup_(std::move(setup)) {}

fs::path Ytdlp::own_copy_path() const { return setup_.data_dir / "bin" / "yt-dlp"; }

Result<fs::path> Ytdlp::executable(const Logger& log) {
    auto own = own_copy_path();
    {
        // The lock is held while the file is hashed, so threads that arrive together wait for one
        // check instead of each hashing the file. It is released before install, which takes the
        // same non-recursive mutex itself.
        std::lock_guard lock(memo_mutex_);
        if (!own_copy_checked_) {
            // The own copy is trusted only as the pinned release; anything else in its place (an
            // older install, a file someone put there) is passed over, once per process.
            bool trusted = false;
            if (is_pinned_digest(setup_.release.sha256) && platform::is_executable_file(own)) {
                auto digest = base::sha256_file_hex(own);
                trusted = digest && *digest == setup_.release.sha256;
            }
            // From here on the memo holds an answer. False turns to true only when install
            // succeeds, and true is never taken back.
            own_copy_checked_ = trusted;
        }
        if (*own_copy_checked_) return own;
    }
    // PATH is searched again on each call that gets here, so a yt-dlp installed on the system
    // meanwhile is found without a restart.
    if (auto system = platform::find_on_path("yt-dlp", setup_.path_value)) return *system;
    return install(log);
}

Result<fs::path> Ytdlp::install(const Logger& log) {
    std::lock_guard install(install_lock_);
    auto own = own_copy_path();
    {
        // A thread that waited on the install lock while another installed finds the memo true
        // here and returns without a second download.
        std::lock_guard lock(memo_mutex_);
        if (own_copy_checked_ && *own_copy_checked_) return own;
    }
    // Tested before any folder is made or byte fetched, since a download could not be checked
    // without a digest.
    if (!is_pinned_digest(setup_.release.sha256))
        return fail(AppError::tool(
            "yt-dlp is not installed, and this build pins no yt-dlp fingerprint (SHA-256) to check a download "
            "against \xE2\x80\x93 install the yt-dlp package."));
    std::error_code ec;
    fs::create_directories(own.parent_path(), ec);
    if (ec) return fail(AppError::io(ec));
    // The download goes to "yt-dlp.download" beside the final name, so an unchecked or
    // half-written file never stands where the own copy is looked for, and the later rename stays
    // within one folder.
    auto target = own;
    target.replace_extension("download");
    // The literal is split before "23 MB" because a hex escape takes in every hex digit that
    // follows it, and "\x88" would otherwise swallow the 23.
    note(log, fmt::format("Downloading the video downloader yt-dlp {} (\xE2\x89\x88"
                          "23 MB, first time only)\xE2\x80\xA6",
                          setup_.release.version));
    TRY(http::download_file(ytdlp_release_url(setup_.release), target, {}, false));
    auto digest = base::sha256_file_hex(target);
    if (!digest) {
        fs::remove(target, ec);
        return fail(digest.error());
    }
    if (*digest != setup_.release.sha256) {
        fs::remove(target, ec);
        return fail(AppError::tool(
            "The downloaded yt-dlp does not match the expected fingerprint (SHA-256) \xE2\x80\x93 installation "
            "cancelled."));
    }
    // Mode 0755, set before the rename so that the file is already executable when it appears
    // under its final name.
    fs::permissions(target,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    ec);
    if (ec) return fail(AppError::io(ec));
    fs::rename(target, own, ec);
    if (ec) return fail(AppError::io(ec));
    {
        std::lock_guard lock(memo_mutex_);
        // Set without hashing again, as the renamed file is the one whose digest has just matched.
        own_copy_checked_ = true;
    }
    note(log, "yt-dlp installed.");
    return own;
}

bool Ytdlp::node_runtime_for(const fs::path& executable) {
    {
        std::lock_guard lock(memo_mutex_);
        if (auto it = node_support_.find(executable); it != node_support_.end()) return it->second;
    }
    // The lock is not held while "--help" runs. Two threads may therefore both ask about the same
    // program, and each then stores its answer. A missing node, a failed start or a time-out is
    // stored as false and not asked again.
    bool supported = false;
    if (platform::find_on_path("node", setup_.path_value)) {
        auto spec = ffmpeg::hidden_command(executable);
        spec.argv.emplace_back("--help");
        auto help = platform::run_process(spec, std::chrono::seconds(30));
        supported = help && !help->exit.timed_out && help->stdout_text.find("--js-runtimes") != std::string::npos;
    }
    std::lock_guard lock(memo_mutex_);
    node_support_[executable] = supported;
    return supported;
}

std::string Ytdlp::version_of(const fs::path& executable) {
    {
        std::lock_guard lock(memo_mutex_);
        if (auto it = versions_.find(executable); it != versions_.end()) return it->second;
    }
    // This fallback is remembered like a real version, so a program that gives no usable answer is
    // not started again for it.
    std::string version = "version unknown";
    auto spec = ffmpeg::hidden_command(executable);
    spec.argv.emplace_back("--version");
    auto out = platform::run_process(spec, std::chrono::seconds(30));
    if (out && !out->exit.timed_out && out->exit.success()) {
        auto lines = split_lines(utf8_or_empty(std::move(out->stdout_text)));
        // The first line is the version alone ("2024.04.09", "2025.01.15.232843"); a line that
        // is not one is no version.
        if (!lines.empty() && is_version_text(base::trim(lines.front())))
            version = std::string(base::trim(lines.front()));
    }
    std::lock_guard lock(memo_mutex_);
    versions_[executable] = version;
    return version;
}

std::string Ytdlp::identity_line(const fs::path& executable) {
    auto version = version_of(executable);
    bool own = executable == own_copy_path();
    return fmt::format("yt-dlp {} ({})", version,
                       own ? std::string("the program's checked copy")
                           : fmt::format("{}, the system's \xE2\x80\x93 not checked against a pinned fingerprint",
                                         base::utf8_lossy(executable.native())));
}

// Asking also marks the job as told, so call it only when the line will really be logged; run
// tests its logger first for that reason.
bool Ytdlp::first_identity_note() {
    // The jobs told so far; a long session starts the list afresh now and then.
    constexpr std::size_t jobs_remembered = 256;
    const auto* job = jobs::current_job();
    std::lock_guard lock(identity_mutex_);
    if (!job) return !std::exchange(identity_noted_outside_jobs_, true);
    if (identity_jobs_.contains(job->job_id)) return false;
    // Keeps the set at 256 entries or fewer. After a clearing, a job told earlier can be told once
    // more.
    if (identity_jobs_.size() >= jobs_remembered) identity_jobs_.clear();
    identity_jobs_.insert(job->job_id);
    return true;
}

Result<YtdlpOutput> Ytdlp::run(const std::vector<std::string>& arguments, std::chrono::milliseconds limit,
                               const Logger& log) {
    auto program = TRY(executable(log));
    // Said to the first run of each job that has a log to say it in.
    if (log && first_identity_note()) note(log, identity_line(program));
    bool node = node_runtime_for(program);
    auto first = run_ytdlp(program, arguments, limit, node);
    if (!first) {
        auto text = first.error().display();
        // Only a time-out earns a second try; a program that could not be started is returned at
        // once.
        if (text.find(ytdlp_timeout_marker) == std::string::npos) return first;
        note(log, fmt::format("yt-dlp: {} \xE2\x80\x93 one more try", text));
        // A limit of 30 s becomes 45 s, so a call can take two and a half times its limit in runs
        // alone.
        first = run_ytdlp(program, arguments, limit * 3 / 2, node);
        if (!first) return first;
    }
    // The triggers count only for a failed run; a successful one may mention them in its warnings
    // and still comes back without a hint.
    if (first->success || !ytdlp_suggests_update(first->stderr_text)) return first;
    // Letting yt-dlp replace itself would run a program nobody checked. The failure carries the
    // hint, so that the caller's message brings it to the user's log; the first run that has a
    // log of its own also says it there, once per process.
    first->update_hint =
        fmt::format("{} may be too old for the site \xE2\x80\x93 a newer yt-dlp may be needed", identity_line(program));
    // The logger is tested first so that a silent run does not use up the single notice, and the
    // atomic exchange lets just one of several threads write it.
    if (log && !update_noted_.exchange(true)) {
        auto line = fmt::format(
            "yt-dlp failed in a way that usually means YouTube changed \xE2\x80\x93 a newer yt-dlp may be needed "
            "({}; {})",
            ytdlp_error_line(first->stderr_text), identity_line(program));
        note(log, line);
        log::warn(log_target, "{}", line);
    }
    return first;
}

// Falls back step by step: published state, platform folder, then a folder named after the program
// in the temporary directory, or under "/tmp" when even that is unknown.
fs::path data_dir() {
    if (auto state = global_app_state()) return state->data_dir;
    if (auto dir = platform::app_data_dir()) return *dir;
    std::error_code ec;
    auto temp = fs::temp_directory_path(ec);
    return (ec ? fs::path("/tmp") : temp) / std::string(platform::app_identifier);
}

Ytdlp& shared_ytdlp() {
    // Built at the first call and fixed from then on: a state published or a PATH changed later
    // does not reach this service. An unset PATH becomes an empty string, since a std::string must
    // not be made from a null pointer.
    static Ytdlp service([] {
        const char* path = std::getenv("PATH");
        return YtdlpSetup{.data_dir = data_dir(), .release = pinned_ytdlp_release(), .path_value = path ? path : ""};
    }());
    return service;
}

Result<YtdlpOutput> ensure_ytdlp(const std::vector<std::string>& arguments, std::uint64_t limit_sec,
                                 const Logger& log) {
    return shared_ytdlp().run(arguments, std::chrono::seconds(limit_sec), log);
}

}  // namespace qb::videoplatform
