// The one routine that stores a URL's body in a file: guarded, retried on rate limits, capped
// in size, streamed through one buffer to a temporary file of its own and renamed at the end.
#include "http/http.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/base.hpp"
#include "http/internal.hpp"

namespace qb::http {

namespace {

constexpr std::size_t read_block_bytes = 262'144;
constexpr int max_sends = 4;
constexpr std::chrono::seconds max_retry_wait{20};
constexpr std::chrono::seconds polite_max_429_wait{3};
constexpr std::string_view label = "Download";

// A temporary file that is removed unless it was renamed onto its destination.
class PartFile {
public:
    explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~PartFile() { discard(); }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    Status open() {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ < 0) return fail(AppError::io_errno(errno));
        return {};
    }
    Status write(const char* data, std::size_t size) {
        while (size > 0) {
            auto n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(AppError::io_errno(errno));
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return {};
    }
    // Flushes to disk, closes and moves the file onto `destination`, replacing what is there.
    Status commit(const std::filesystem::path& destination) {
        int err = ::fsync(fd_) != 0 ? errno : 0;
        if (::close(fd_) != 0 && !err) err = errno;
        fd_ = -1;
        if (err) return fail(AppError::io_errno(err));
        if (::rename(path_.c_str(), destination.c_str()) != 0) return fail(AppError::io_errno(errno));
        committed_ = true;
        return {};
    }
    void discard() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
        committed_ = true;
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

// A failure while the body streams in is a read error of the download, shown like any other
// failed read of its data.
AppError as_read_error(const AppError& error) {
    auto prefix = fmt::format("{}: network error – ", label);
    const auto& text = error.message();
    if (error.kind() == ErrorKind::Other && text.starts_with(prefix)) return AppError::io(text.substr(prefix.size()));
    return error;
}

}  // namespace

bool download_too_slow(std::uint64_t bytes, std::chrono::milliseconds elapsed, const DownloadLimits& limits) {
    if (elapsed <= limits.slow_after) return false;
    double seconds = std::chrono::duration<double>(elapsed).count();
    return static_cast<double>(bytes) / seconds < limits.slow_min_bytes_per_sec;
}

Result<std::uint64_t> download_file(std::string_view url, const std::filesystem::path& destination,
                                    const DownloadProgress& on_progress, bool polite) {
    DownloadOptions options;
    options.polite = polite;
    options.on_progress = on_progress;
    return download_file(url, destination, options);
}

Result<std::uint64_t> download_file(std::string_view url_text, const std::filesystem::path& destination,
                                    const DownloadOptions& options) {
    auto url = TRY(parse_url(url_text));
    TRY(detail::guard_hop(url, options.reach, label));

    auto key = url_host_key(url_text);
    bool polite = options.polite;
    if (polite && host_in_cooldown(key)) return fail(AppError::other(fmt::format("{}: temporarily skipped (rate limit)", key)));
    const Client& client = options.client ? *options.client : (polite ? polite_download_client() : http_client());

    Request request;
    request.url = std::string(url_text);
    request.label = std::string(label);
    request.reach = options.reach;

    std::optional<Response> chosen;
    if (auto wiki = classify_wiki_host(url_text)) {
        chosen = TRY(wiki_api_get(*wiki, label, [&] { return client.send(request); }));
    } else {
        for (int attempt = 0;; ++attempt) {
            auto response = TRY(client.send(request));
            int status = response.status();
            if ((status != 429 && status != 503) || attempt == max_sends - 1) {
                chosen = std::move(response);
                break;
            }
            std::chrono::seconds wait(2 << attempt);
            auto retry_after = response.header("retry-after");
            if (auto seconds = retry_after ? parse_retry_after(*retry_after) : std::nullopt)
                wait = std::chrono::seconds(std::min<std::uint64_t>(*seconds, 1'000'000));
            if (polite) {
                // A candidate is not worth a long wait: one short 429 is waited out, anything
                // more cools the host down for the whole process.
                if (status == 429 && (wait > polite_max_429_wait || attempt > 0)) {
                    start_host_cooldown(key);
                    return fail(AppError::other(fmt::format("{}: HTTP 429 – rate limit, source temporarily skipped", key)));
                }
                if (status == 503 && attempt > 0) {
                    chosen = std::move(response);
                    break;
                }
            }
            detail::sleep_for(std::min<std::chrono::milliseconds>(wait, max_retry_wait));
        }
    }

    auto started = detail::now();
    auto response = TRY(http_status_message(std::move(*chosen), label));
    auto declared = response.content_length();
    const auto& limits = options.limits;
    if (declared && *declared > limits.max_bytes) return fail(AppError::invalid("The file is too large."));

    std::error_code ec;
    if (destination.has_parent_path()) {
        std::filesystem::create_directories(destination.parent_path(), ec);
        if (ec) return fail(AppError::io(ec));
    }
    // A name of its own per download, so that two downloads into one folder (clip.mp4 and
    // clip.webm, or the same name twice) never write into each other's file.
    PartFile part(base::unique_temp_beside(destination, "part"));
    TRY(part.open());

    std::string block(read_block_bytes, '\0');
    std::uint64_t total = 0;
    while (true) {
        auto read = response.read_some(block.data(), block.size());
        if (!read) return fail(as_read_error(read.error()));
        auto n = *read;
        if (n == 0) break;
        total += n;
        if (total > limits.max_bytes) return fail(AppError::invalid("The file is too large."));
        TRY(part.write(block.data(), n));
        if (options.on_progress) options.on_progress(total, declared);
        if (polite) {
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(detail::now() - started);
            if (download_too_slow(total, elapsed, limits))
                return fail(AppError::other("Download: the server responds too slowly – trying another shot"));
        }
    }
    TRY(part.commit(destination));
    return total;
}

}  // namespace qb::http
