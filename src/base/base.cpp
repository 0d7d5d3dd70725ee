/*
 * Supplies the low-level helpers for identifiers, times, digests, Base64 and whole files, on top
 * of OpenSSL and POSIX calls. Random bytes written as hex become UUIDs and temporary names, and
 * one SHA-256 context serves both memory and files. The two byte writers share one path: check the
 * path text, fill a temporary file, sync and close it, then rename it into place. Failures of
 * files and decoding travel back as AppError values, while a failed random source ends the
 * program.
 */
#include "base/base.hpp"
#include "base/atomic_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace qb::base {

std::string random_bytes(std::size_t count) {
    std::string out(count, '\0');
    // A count of zero skips the generator and gives an empty string. The generator takes its
    // length as an int, so `count` must fit one.
    if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        // The system's random source failing is not something the program can recover from.
        std::abort();
    }
    return out;
}

std::string new_uuid() {
    auto b = random_bytes(16);
    // The high digit of byte 6 becomes the version, 4: 0xab turns into 0x4b.
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    // The top two bits of byte 8 become 10, the variant, so the fourth group starts with 8, 9, a
    // or b: 0xff turns into 0xbf.
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    auto h = hex_lower(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// Checks the form alone; the version and variant digits are not looked at, so UUIDs of other
// versions pass too.
bool is_uuid(std::string_view t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // One comparison catches both a missing hyphen at the four places and a hyphen anywhere
        // else.
        if (dash != (t[i] == '-')) return false;
        if (!dash && !std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
    }
    return true;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    // Seconds round down, not towards zero, so that the fraction stays within 0 to 999 before
    // 1970: -1 ms gives (-1 - 999) / 1000 = -1 s and a fraction of -1 + 1000 = 999, that is
    // 1969-12-31T23:59:59.999Z.
    auto secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    int frac = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

std::string now_rfc3339() { return rfc3339_utc(std::chrono::system_clock::now()); }

std::string hex_lower(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: a negative char would shift to a negative index into the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

namespace {
// Owns the OpenSSL context for its lifetime. hex() finalises the digest, so it is called once,
// after the last update.
struct DigestCtx {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    DigestCtx() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~DigestCtx() { EVP_MD_CTX_free(ctx); }
    void update(const void* data, std::size_t n) { EVP_DigestUpdate(ctx, data, n); }
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx, md, &len);
        return hex_lower(std::string_view(reinterpret_cast<char*>(md), len));
    }
};
}  // namespace

std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        // The XOR comes before the multiplication; the other order is FNV-1 and would change the
        // hashes. The product wraps modulo 2^64, as the hash requires.
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string sha256_hex(std::string_view bytes) {
    DigestCtx d;
    d.update(bytes.data(), bytes.size());
    return d.hex();
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(AppError::io_errno(errno ? errno : ENOENT));
    DigestCtx d;
    char buf[1 << 16];
    while (in) {
        in.read(buf, sizeof buf);
        // The last read usually comes up short and fails the stream, yet its bytes count: a file
        // of 70000 bytes arrives as 65536 and then 4464.
        if (in.gcount() > 0) d.update(buf, static_cast<std::size_t>(in.gcount()));
    }
    // A normal end of file also leaves the stream failed, so the bad state is what marks a real
    // read error.
    if (in.bad()) return fail(AppError::io_errno(EIO));
    return d.hex();
}

std::string base64_encode(std::string_view bytes) {
    // Each started group of three bytes takes four characters: 4 bytes give 4 * (6 / 3) = 8. The
    // encoder's closing NUL lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return fail(AppError::invalid("Invalid Base64 text."));
    std::string out(3 * (text.size() / 4), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return fail(AppError::invalid("Invalid Base64 text."));
    // The decoder counts padding as decoded zero bytes, which are cut off here: "QQ==" gives n = 3
    // and pad = 2, leaving the single byte "A".
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

bool path_text_has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Status check_path_text(std::string_view text) {
    if (!path_text_has_nul(text)) return {};
    // The byte is shown as the two characters \0, so the message itself stays one readable line.
    std::string shown;
    for (char c : text) {
        if (c == '\0')
            shown += "\\0";
        else
            shown += c;
    }
    return fail(AppError::invalid(fmt::format(
        "The path {} contains a NUL character, which no file name can hold; nothing was opened or written.", shown)));
}

Result<std::string> read_file(const std::filesystem::path& path) {
    TRY(check_path_text(path.native()));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(AppError::io_errno(errno));
    std::string out;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Closing may overwrite errno, so the error of the read is saved first.
            int err = errno;
            ::close(fd);
            return fail(AppError::io_errno(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::filesystem::path unique_temp_beside(const std::filesystem::path& path, std::string_view suffix) {
    auto name = path.filename().string();
    // Staying in the target's folder keeps the later rename within one directory. Six random bytes
    // make 12 hex digits, so "clip.mp4" with "part" becomes a dot, "clip.mp4", the digits and
    // "part", joined by dots.
    return path.parent_path() / fmt::format(".{}.{}.{}", name, hex_lower(random_bytes(6)), suffix);
}

Status copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target) {
    TRY(check_path_text(source.native()));
    TRY(check_path_text(target.native()));
    auto temporary = unique_temp_beside(target, "part");
    std::error_code ec;
    // Without options, copy_file reports an existing destination as an error instead of
    // overwriting it.
    std::filesystem::copy_file(source, temporary, std::filesystem::copy_options::none, ec);
    if (!ec) std::filesystem::rename(temporary, target, ec);
    if (ec) {
        // The clean-up has its own error code, so `ec` still holds the failure of the copy or
        // rename.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return fail(AppError::io(ec));
    }
    return {};
}

namespace {

// Writes the bytes to the open temporary file, syncs and closes it, and renames it over `path`;
// the temporary file is removed on every failure.
Status write_and_rename(int fd, const std::filesystem::path& tmp, const std::filesystem::path& path,
                        std::string_view bytes) {
    // A write may accept fewer bytes than asked, so `done` advances by what was taken and the next
    // turn sends the rest.
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(AppError::io_errno(err));
        }
        done += static_cast<std::size_t>(n);
    }
    // The sync precedes the rename, so that after a crash the final name does not stand for bytes
    // that never reached the disk. The file is closed even when the sync failed, and the sync's
    // error wins.
    int sync_err = ::fsync(fd) != 0 ? errno : 0;
    int close_err = ::close(fd) != 0 ? errno : 0;
    if (sync_err || close_err) {
        ::unlink(tmp.c_str());
        return fail(AppError::io_errno(sync_err ? sync_err : close_err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(AppError::io_errno(err));
    }
    return {};
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    TRY(check_path_text(path.native()));
    auto tmp = unique_temp_beside(path);
    // O_EXCL fails on a name that already exists, even a link, so another writer's file is never
    // reused.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(AppError::io_errno(errno));
    return write_and_rename(fd, tmp, path, bytes);
}

// Two writes through the same `tmp` at once would fill one file, so the caller must run them one
// after the other. `tmp` must lie on the file system of `path`, or the rename fails.
Status write_file_via(const std::filesystem::path& path, const std::filesystem::path& tmp, std::string_view bytes) {
    TRY(check_path_text(path.native()));
    TRY(check_path_text(tmp.native()));
    // A leftover of an interrupted write is replaced; a link under that name is never followed.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(AppError::io_errno(errno));
    return write_and_rename(fd, tmp, path, bytes);
}

}  // namespace qb::base
