/*
 * Updates the program in three steps that share state in Updater: check reads the manifest into
 * offered_, download fetches that release into a temporary file and records it in verified_ once
 * its signature holds, and install copies that file beside the program and renames it into place.
 * Each step takes the same mutex for its whole length and reports an error when the state it needs
 * is absent. Both transfers go through fetch, which hands the bytes to a Sink that enforces a size
 * limit. The version functions decide whether the manifest's release is newer than the running
 * one.
 */
#include "updater/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/product.hpp"
#include "platform/platform.hpp"

namespace qb::updater {

namespace {

constexpr std::string_view updater_log = "quillbay_lib::updater";
// 1 MiB, or 1048576 bytes. The manifest is collected in memory, so this also bounds what a server
// can make the program hold.
constexpr std::uint64_t max_manifest_bytes = 1 << 20;

bool is_https_url(std::string_view url) {
    if (!platform::is_web_url(url)) return false;
    std::string scheme(url.substr(0, url.find(':')));
    for (auto& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return scheme == "https";
}

// Plain ASCII ranges keep the result independent of the locale. The empty string is not numeric.
bool is_numeric(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Refusing the empty string is what makes "1.2.3-a..b" malformed, since split_dots returns an
// empty part there.
bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Gives one part more than there are dots and keeps empty ones: "1..2" gives "1", "" and "2", and
// the empty string gives one empty part. Callers rely on this to reject misplaced dots. The parts
// are views into the argument.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
// One owned libcurl handle.
using Curl = std::unique_ptr<CURL, CurlFree>;

// Where a transfer's bytes go, with its size limit and progress.
struct Sink {
    // When set, the bytes are appended here and fd is ignored; otherwise fd must be open for
    // writing. The sink owns neither.
    std::string* text = nullptr;
    int fd = -1;
    // The default of 0 refuses the first byte, so whoever creates a sink must set a limit.
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    bool too_large = false;
    // Keeps the errno of a failed write, because libcurl reports just a general write error.
    int write_errno = 0;
    const std::function<void(std::uint64_t, std::uint64_t)>* progress = nullptr;
};

// Returning fewer bytes than were given makes libcurl abort the transfer; the flags set before the
// return tell fetch why.
size_t on_curl_write(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    // Checked before storing, so the destination never exceeds the limit. With a limit of 1048576
    // and 1040000 bytes received, a block of 16384 would make 1056384 and is refused whole.
    if (sink->received + n > sink->limit) {
        sink->too_large = true;
        return 0;
    }
    if (sink->text) {
        sink->text->append(data, n);
    } else {
        std::size_t done = 0;
        // A write may take only part of the block, so the loop goes on from where it stopped; a
        // signal just repeats the attempt.
        while (done < n) {
            ssize_t w = ::write(sink->fd, data + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                sink->write_errno = errno;
                return 0;
            }
            done += static_cast<std::size_t>(w);
        }
    }
    sink->received += n;
    return n;
}

int on_curl_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* sink = static_cast<Sink*>(user);
    // libcurl also calls this before any data has arrived; those calls are dropped. A total that
    // is not known is passed on as 0.
    if (sink->progress && *sink->progress && now > 0)
        (*sink->progress)(static_cast<std::uint64_t>(now), total > 0 ? static_cast<std::uint64_t>(total) : 0);
    // Any other value, with one exception libcurl reserves, would abort the transfer.
    return 0;
}

// One GET over HTTPS, redirects included; anything but 200 is an error.
Status fetch(const UpdaterConfig& config, const std::string& url, Sink& sink, std::string_view what) {
    if (!is_https_url(url)) return fail(AppError::other("Updates are fetched over HTTPS only."));
    // libcurl's global setup must run once before its handles are used, and call_once keeps
    // concurrent first fetches from racing on it.
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Curl curl(curl_easy_init());
    if (!curl) return fail(AppError::other("The HTTP client could not be started."));
    char error[CURL_ERROR_SIZE] = {};
    auto agent = fmt::format("{}/{}", product_name, app_version);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Not even a redirect may leave HTTPS.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // A sixth redirect ends the transfer with an error.
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
    // Together with the next option this gives up when the speed stays below 1 byte per second for
    // 60 seconds. There is no limit on the total time, so a large package on a slow line can still
    // finish.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_curl_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_curl_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
    // Progress is off by default in libcurl; without this the callback above is not called.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (config.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, config.ca_file->c_str());
    CURLcode rc = curl_easy_perform(c);
    // The sink's own reasons come before the result code, which for both would say no more than
    // that writing failed.
    if (sink.too_large) return fail(AppError::other(fmt::format("The {} is too large.", what)));
    if (sink.write_errno) return fail(AppError::io_errno(sink.write_errno));
    if (rc != CURLE_OK)
        return fail(AppError::other(
            fmt::format("The {} could not be downloaded: {}", what, error[0] ? error : curl_easy_strerror(rc))));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // An error page has already been written to the sink by now, so the caller must discard what
    // it holds when fetch fails.
    if (status != 200)
        return fail(AppError::other(fmt::format("The {} could not be downloaded: HTTP {}", what, status)));
    return {};
}

// Writes from the current position of to_fd and leaves it open for the caller on success and on
// failure.
Status copy_file_synced(const std::filesystem::path& from, int to_fd) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(AppError::io_errno(errno));
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first because close may change errno.
            int err = errno;
            ::close(in);
            return fail(AppError::io_errno(err));
        }
        if (n == 0) break;
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = ::write(to_fd, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                int err = errno;
                ::close(in);
                return fail(AppError::io_errno(err));
            }
            done += w;
        }
    }
    ::close(in);
    // The data must reach the disk before install renames the file; otherwise a crash soon after
    // could leave the program's name on incomplete content.
    if (::fsync(to_fd) != 0) return fail(AppError::io_errno(errno));
    return {};
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
    auto bad = [&] { return fail(AppError::invalid(fmt::format("Not a version: {}", text))); };
    std::string_view s = text;
    if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
    // Build metadata goes first because it may contain dashes: in "1.2.3+a-b" the dash must not
    // start a pre-release. It is still checked, so "1.2.3+" is refused.
    if (auto plus = s.find('+'); plus != std::string_view::npos) {
        for (auto part : split_dots(s.substr(plus + 1)))
            if (!is_identifier(part)) return bad();
        s = s.substr(0, plus);
    }
    std::string_view pre;
    // Only the first dash separates; "1.2.3-beta-2" has the single identifier "beta-2".
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        pre = s.substr(dash + 1);
        s = s.substr(0, dash);
        if (pre.empty()) return bad();
    }
    auto core = split_dots(s);
    if (core.size() != 3) return bad();
    Version v;
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto part = core[i];
        // A lone "0" is fine but "01" is not. The digit test also keeps signs and spaces out.
        if (!is_numeric(part) || (part.size() > 1 && part.front() == '0')) return bad();
        // from_chars reports a number beyond 64 bits as an error, so an oversized field is refused
        // instead of wrapping round.
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), *fields[i]);
        if (ec != std::errc() || ptr != part.data() + part.size()) return bad();
    }
    if (!pre.empty()) {
        for (auto part : split_dots(pre)) {
            // Leading zeros are refused only in purely numeric identifiers: "beta.02" fails,
            // "beta.0a" passes. compare_versions relies on this when it compares numbers by
            // length.
            if (!is_identifier(part) || (is_numeric(part) && part.size() > 1 && part.front() == '0')) return bad();
            v.pre_release.emplace_back(part);
        }
    }
    return v;
}

int compare_versions(const Version& a, const Version& b) {
    auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A pre-release orders before its release.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
    // The first identifier that differs decides; the counts matter only when the shared ones are
    // all equal.
    for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
        const auto& x = a.pre_release[i];
        const auto& y = b.pre_release[i];
        bool xn = is_numeric(x), yn = is_numeric(y);
        if (xn && yn) {
            // Without leading zeros the longer number is the larger, so "9" orders before "10" and
            // numbers of any length compare without overflow. At equal length, text order is
            // number order.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int c = x.compare(y)) return c < 0 ? -1 : 1;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric identifiers order before alphanumeric ones
        } else if (int c = x.compare(y)) {
            return c < 0 ? -1 : 1;
        }
    }
    // The shorter list orders first: "1.0.0-beta" is before "1.0.0-beta.1".
    return cmp(a.pre_release.size(), b.pre_release.size());
}

Result<std::optional<Release>> read_manifest(std::string_view json_text, std::string_view platform,
                                             std::string_view current_version) {
    // With exceptions turned off, malformed text gives a discarded value, which is tested below.
    auto doc = nlohmann::json::parse(json_text, nullptr, false);
    auto bad = [](std::string_view why) {
        return fail(AppError::other(fmt::format("The release manifest is not valid: {}.", why)));
    };
    if (doc.is_discarded() || !doc.is_object()) return bad("it is not a JSON object");
    // A missing key and a value that is not a string both give nullopt, so the caller decides
    // whether the field is required.
    auto text_field = [&](const nlohmann::json& obj, const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto version = text_field(doc, "version");
    if (!version) return bad("it has no version");
    auto offered = parse_version(*version);
    if (!offered) return bad("its version is malformed");
    auto current = TRY(parse_version(current_version));
    // Equal and older versions end here, before the platforms are looked at. This also keeps an
    // old manifest from offering a downgrade.
    if (compare_versions(*offered, current) <= 0) return std::optional<Release>();
    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) return bad("it has no platforms");
    auto entry = platforms->find(std::string(platform));
    // A newer release without a build for this platform is no update for us.
    if (entry == platforms->end()) return std::optional<Release>();
    if (!entry->is_object()) return bad("its platform entry is not an object");
    Release r;
    r.version = *version;
    // Notes and date are optional and become empty; the url and the signature below are required.
    r.notes = text_field(doc, "notes").value_or("");
    r.pub_date = text_field(doc, "pub_date").value_or("");
    auto url = text_field(*entry, "url");
    auto signature = text_field(*entry, "signature");
    if (!url || !signature) return bad("its platform entry lacks the url or the signature");
    // fetch makes the same test, but here a bad address is refused before the release is offered.
    if (!is_https_url(*url)) return fail(AppError::other("Updates are fetched over HTTPS only."));
    r.url = *url;
    r.signature = *signature;
    return std::optional<Release>(std::move(r));
}

// Settled at compile time. It has to equal a key under "platforms" in the manifest, or
// read_manifest finds no update.
std::string platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

std::filesystem::path default_install_target() {
    // The AppImage runtime names the file it runs from; the mounted executable is not replaceable.
    if (const char* image = std::getenv("APPIMAGE"); image && *image == '/') return image;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An empty path means the target is unknown; install refuses it.
    return ec ? std::filesystem::path() : self;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

// A download that was never installed would otherwise stay in the temporary folder. The error code
// form of remove is used so that nothing is thrown from a destructor.
Updater::~Updater() {
    if (verified_) {
        std::error_code ec;
        std::filesystem::remove(*verified_, ec);
    }
}

Result<std::optional<Release>> Updater::check() {
    std::lock_guard lock(mutex_);
    // Trailing slashes are cut so that joining the path does not produce a double slash.
    std::string base = config_.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string text;
    Sink sink{.text = &text, .limit = max_manifest_bytes};
    TRY(fetch(config_, base + "/updates/latest.json", sink, "release manifest"));
    auto release = TRY(read_manifest(text, config_.platform, config_.current_version));
    // Replaced even by nullopt, so a later check can withdraw an offer. When the fetch or the
    // manifest fails, the earlier offer stays, as TRY has already returned.
    offered_ = release;
    if (release) log::info(updater_log, "version {} is offered", release->version);
    return release;
}

Status Updater::download(const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    // Held for the whole transfer, during which progress is called. The callback must therefore
    // not call this object's methods, since the mutex is not recursive.
    std::lock_guard lock(mutex_);
    if (!offered_) return fail(AppError::invalid("There is no update to download."));
    // Everything about the signature is settled before a byte is fetched.
    auto key = TRY(parse_public_key_base64(config_.public_key_base64));
    auto sig_text = base::base64_decode(offered_->signature);
    if (!sig_text) return fail(AppError::other("The update's signature is not valid: it is not Base64."));
    auto signature = TRY(parse_signature(*sig_text));

    // At most one verified download exists; the old one is removed before its path is forgotten.
    if (verified_) {
        std::error_code ec;
        std::filesystem::remove(*verified_, ec);
        verified_.reset();
    }
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    if (ec) return fail(AppError::io(ec));
    auto file = folder / fmt::format("quillbay-update-{}.part", base::new_uuid());
    // O_EXCL makes the call fail if the name already exists, even as a symbolic link, so no
    // existing file is overwritten. Only the owner may read or write the file.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(AppError::io_errno(errno));
    Sink sink{.fd = fd, .limit = config_.max_package_bytes, .progress = &progress};
    auto fetched = fetch(config_, offered_->url, sink, "update");
    // Closing can report a delayed write error, so its result is kept, but a failure of the
    // transfer is reported first.
    int close_err = ::close(fd) != 0 ? errno : 0;
    auto drop = [&] { std::filesystem::remove(file, ec); };
    if (!fetched) {
        drop();
        return fetched;
    }
    if (close_err) {
        drop();
        return fail(AppError::io_errno(close_err));
    }
    // Checks the file as read back from disk, after it has been closed.
    if (auto ok = verify_file(key, signature, file); !ok) {
        drop();
        log::warn(updater_log, "refused the download of version {}: {}", offered_->version, ok.error().display());
        return ok;
    }
    // Set only after the signature held; install takes a value here as proof of that.
    verified_ = file;
    log::info(updater_log, "version {} downloaded and verified", offered_->version);
    return {};
}

Status Updater::install() {
    std::lock_guard lock(mutex_);
    if (!verified_ || !offered_) return fail(AppError::invalid("There is no verified update to install."));
    const auto& target = config_.install_target;
    if (target.empty() || !target.is_absolute())
        return fail(AppError::other("The program file to replace is unknown."));
    // Files under /usr/ belong to the package manager, and replacing one would put it out of step
    // with its records. An AppImage is exempt.
    if (!std::getenv("APPIMAGE") && target.string().rfind("/usr/", 0) == 0)
        return fail(AppError::other(
            "This copy of ORVANTE is managed by the system's package manager; update it there."));
    auto key = TRY(parse_public_key_base64(config_.public_key_base64));
    auto sig_text = base::base64_decode(offered_->signature);
    if (!sig_text) return fail(AppError::other("The update's signature is not valid: it is not Base64."));
    // The signature comes from the current offer. If another check has changed the offer since the
    // download, the copy is measured against the new signature.
    auto signature = TRY(parse_signature(*sig_text));

    // The copy must be on the target's file system, because rename cannot cross from one to
    // another.
    auto tmp = base::unique_temp_beside(target, "update");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return fail(AppError::io_errno(errno));
    std::error_code ec;
    // Removes the copy but keeps verified_, so install can be tried again without a new download.
    auto give_up = [&](AppError e) {
        std::filesystem::remove(tmp, ec);
        return fail(std::move(e));
    };
    auto copied = copy_file_synced(*verified_, fd);
    // Sets the final mode whatever the umask is. This call and the close run even after a failed
    // copy, so the descriptor is released, while the test of copied keeps the first error.
    if (::fchmod(fd, 0755) != 0 && copied) copied = fail(AppError::io_errno(errno));
    if (::close(fd) != 0 && copied) copied = fail(AppError::io_errno(errno));
    if (!copied) return give_up(copied.error());
    // The bytes that take the program's place are the ones checked, right before the swap.
    if (auto ok = verify_file(key, signature, tmp); !ok) return give_up(ok.error());
    // The rename replaces the name in one step: the path leads to the old program or the new one,
    // never to a partial file. The running process keeps using the old file.
    if (::rename(tmp.c_str(), target.c_str()) != 0) return give_up(AppError::io_errno(errno));
    std::filesystem::remove(*verified_, ec);
    verified_.reset();
    log::info(updater_log, "version {} installed to {}", offered_->version, target.string());
    return {};
}

}  // namespace qb::updater
