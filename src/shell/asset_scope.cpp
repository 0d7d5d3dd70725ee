/*
 * Decides whether a requested local file may be handed to the page, and translates between file
 * paths, asset URLs, Range headers and MIME types. An AssetScope collects folders and single files
 * under a mutex; resolve first turns a request into its canonical path and then compares that with
 * the collected entries. allow_patterns fills a scope in one go, while allow_in_asset_scope adds
 * files later through a process-wide pointer that set_global_asset_scope must have set. The URL,
 * range and type functions change no shared state and work on text alone, without touching the
 * disk.
 */
#include "shell/asset_scope.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/text.hpp"
#include "shell/config.hpp"

namespace qb::shell {

namespace {

// True when `path` lies strictly inside `folder`; both are canonical.
bool lies_inside(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.size() > 1;
    // The character after the prefix must be a slash, or folder /data/media would also admit
    // /data/media2/a.png. The size test comes first so that this index exists, and it refuses the
    // folder itself.
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool parse_u64(std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace

void AssetScope::allow_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    folders_.push_back(folder.lexically_normal());
}

void AssetScope::allow_file(const std::filesystem::path& file) {
    std::error_code ec;
    auto real = std::filesystem::weakly_canonical(file, ec);
    std::lock_guard lock(mutex_);
    // Stored in the form resolve looks up, the canonical path string, so a file allowed through a
    // link matches requests for its target. weakly_canonical also accepts a file that does not
    // exist yet; when it fails, the path tidied as text is kept.
    files_.insert((ec ? file.lexically_normal() : real).string());
}

Result<std::filesystem::path> AssetScope::resolve(const std::filesystem::path& requested) const {
    if (!requested.is_absolute()) return fail(AppError::invalid("Asset paths must be absolute."));
    std::error_code ec;
    auto real = std::filesystem::canonical(requested, ec);
    if (ec || !std::filesystem::is_regular_file(real, ec) || ec)
        return fail(AppError::not_found("The asset does not exist."));
    std::vector<std::filesystem::path> folders;
    {
        // The lock covers just the lookup and the copy of the folder list, so disk access in the
        // loop below does not hold up threads that add entries.
        std::lock_guard lock(mutex_);
        if (files_.count(real.string())) return real;
        folders = folders_;
    }
    // Folders are resolved at each request: they may be created, or be links, after they were allowed.
    for (const auto& folder : folders) {
        auto real_folder = std::filesystem::weakly_canonical(folder, ec);
        if (ec) continue;
        if (lies_inside(real.string(), real_folder.string())) return real;
    }
    return fail(AppError::invalid("The file is outside the asset scope."));
}

Status allow_patterns(AssetScope& scope, const std::vector<std::string>& patterns,
                      const std::filesystem::path& app_data_dir) {
    constexpr std::string_view head = "$APPDATA/";
    constexpr std::string_view tail = "/**";
    for (const auto& p : patterns) {
        std::string_view v = p;
        if (v.size() <= head.size() + tail.size() || v.substr(0, head.size()) != head ||
            v.substr(v.size() - tail.size()) != tail)
            return fail(AppError::invalid(fmt::format("Unsupported asset scope pattern: {}", p)));
        auto folder = v.substr(head.size(), v.size() - head.size() - tail.size());
        if (folder.find('*') != std::string_view::npos || folder.find("..") != std::string_view::npos)
            return fail(AppError::invalid(fmt::format("Unsupported asset scope pattern: {}", p)));
        // Folders of earlier patterns stay allowed when a later pattern is refused, so a caller
        // that gets the error holds a partly filled scope.
        scope.allow_folder(app_data_dir / std::string(folder));
    }
    return {};
}

Result<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return fail(AppError::invalid("Broken escape in URL."));
        int hi = base::hex_digit_value(text[i + 1]), lo = base::hex_digit_value(text[i + 2]);
        if (hi < 0 || lo < 0) return fail(AppError::invalid("Broken escape in URL."));
        out.push_back(static_cast<char>(hi * 16 + lo));
        // With the loop's own step this passes all three characters of the escape, so "%2541"
        // becomes "%41" and is not decoded a second time.
        i += 2;
    }
    return out;
}

Result<std::filesystem::path> asset_file_from_url_path(std::string_view url_path) {
    if (url_path.substr(0, asset_path_prefix.size()) != asset_path_prefix)
        return fail(AppError::invalid("Not an asset URL."));
    auto encoded = url_path.substr(asset_path_prefix.size());
    auto decoded = TRY(percent_decode(encoded));
    // Tested after decoding, since the slash and a NUL can arrive as %2F and %00; a NUL would cut
    // the path short in C calls.
    if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos)
        return fail(AppError::invalid("Asset paths must be absolute."));
    return std::filesystem::path(decoded);
}

std::string asset_url_for(const std::filesystem::path& file) {
    std::string out = fmt::format("{}{}", app_origin, asset_path_prefix);
    // The same escaping as the page's encodeURIComponent.
    for (unsigned char c : file.string()) {
        // Slashes are escaped too, so /tmp/a b.png ends the URL as %2Ftmp%2Fa%20b.png. The loop
        // variable is unsigned so that bytes above 127 format as two hex digits and not as
        // negative numbers.
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
        if (plain)
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

ByteRange parse_byte_range(std::string_view header, std::uint64_t size) {
    header = trim_spaces(header);
    constexpr std::string_view unit = "bytes=";
    if (header.size() <= unit.size() || base::ascii_lower(header.substr(0, unit.size())) != unit) return {};
    auto spec = trim_spaces(header.substr(unit.size()));
    // Several ranges would need a multipart answer; the whole file is a valid answer instead.
    if (spec.find(',') != std::string_view::npos) return {};
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return {};
    auto first_text = trim_spaces(spec.substr(0, dash));
    auto last_text = trim_spaces(spec.substr(dash + 1));
    ByteRange r;
    if (first_text.empty()) {
        // "-n": the last n bytes.
        std::uint64_t n = 0;
        if (!parse_u64(last_text, n)) return {};
        if (n == 0 || size == 0) return {ByteRange::Kind::unsatisfiable};
        r.kind = ByteRange::Kind::partial;
        // With size 1000, "-300" gives 700 to 999; "-5000" asks for more than there is and gives 0
        // to 999, still as a partial range.
        r.first = n >= size ? 0 : size - n;
        r.last = size - 1;
        return r;
    }
    std::uint64_t first = 0;
    if (!parse_u64(first_text, first)) return {};
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
        std::uint64_t asked = 0;
        if (!parse_u64(last_text, asked) || asked < first) return {};
        // An end past the file is cut to its last byte: "200-5000" of 1000 bytes becomes 200 to
        // 999. An open "500-" skips this and keeps 999.
        last = std::min(asked, last);
    }
    // An empty file ends here for every start, since even 0 is not below size 0; the 0 put into
    // last above is then not used.
    if (first >= size) return {ByteRange::Kind::unsatisfiable};
    r.kind = ByteRange::Kind::partial;
    r.first = first;
    r.last = last;
    return r;
}

std::string mime_type_for(const std::filesystem::path& name) {
    static const std::unordered_map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".ico", "image/x-icon"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".avif", "image/avif"},
        {".bmp", "image/bmp"},
        {".mp4", "video/mp4"},
        {".m4v", "video/mp4"},
        {".mov", "video/quicktime"},
        {".webm", "video/webm"},
        {".mkv", "video/x-matroska"},
        {".avi", "video/x-msvideo"},
        {".ts", "video/mp2t"},
        {".mpg", "video/mpeg"},
        {".mpeg", "video/mpeg"},
        {".wmv", "video/x-ms-wmv"},
        {".flv", "video/x-flv"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".m4a", "audio/mp4"},
        {".aac", "audio/aac"},
        {".ogg", "audio/ogg"},
        {".oga", "audio/ogg"},
        {".opus", "audio/ogg"},
        {".flac", "audio/flac"},
    };
    // The extension is the last dot and what follows: CLIP.MP4 finds ".mp4", while a.tar.gz looks
    // for ".gz" and gets the generic type, as does a name without an extension.
    auto it = types.find(base::ascii_lower(name.extension().string()));
    return it == types.end() ? "application/octet-stream" : it->second;
}

namespace {
std::mutex global_scope_mutex;
std::shared_ptr<AssetScope> global_scope;
}  // namespace

void set_global_asset_scope(std::shared_ptr<AssetScope> scope) {
    std::lock_guard lock(global_scope_mutex);
    global_scope = std::move(scope);
}

void allow_in_asset_scope(const std::filesystem::path& file) {
    std::shared_ptr<AssetScope> scope;
    {
        std::lock_guard lock(global_scope_mutex);
        // The copied pointer keeps the scope alive after the lock is released, so allow_file can
        // touch the disk without blocking other users of the global pointer.
        scope = global_scope;
    }
    if (scope) scope->allow_file(file);
}

void allow_user_delivered_files(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec) && !ec) allow_in_asset_scope(path);
    }
}

}  // namespace qb::shell
