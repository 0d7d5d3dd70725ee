// The asset scheme's rules: which local files the page may load, how asset URLs name them, and
// byte ranges, so that a video element can seek.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"

namespace qb::shell {

// The folders and single files the page may load through the asset scheme. A request is matched
// on the canonical real path of the file, never on the URL's text, so neither "../" nor a link
// inside an allowed folder reaches anything outside it. Additions come from any thread and last
// for the run.
class AssetScope {
public:
    AssetScope() = default;
    // Allows everything below `folder`, at any depth.
    void allow_folder(const std::filesystem::path& folder);
    // Allows one file.
    void allow_file(const std::filesystem::path& file);
    // The canonical path of `requested` when it is an existing regular file inside the scope;
    // NotFound when there is no such file, Invalid when it lies outside.
    Result<std::filesystem::path> resolve(const std::filesystem::path& requested) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> folders_;
    std::unordered_set<std::string> files_;
};

// Makes `scope` the one the running program serves; set once at start by the transport.
void set_global_asset_scope(std::shared_ptr<AssetScope> scope);
// Lets the page load `file` from now on (an imported media file, a chosen asset). Does nothing
// before a transport has set its scope, as in tests that run no transport.
void allow_in_asset_scope(const std::filesystem::path& file);
// Lets the page load the files the user handed the window through its open dialog or a drop:
// existing regular files only, each on its own, so a chosen folder or a missing path widens nothing.
// The page itself has no way to add a path.
void allow_user_delivered_files(const std::vector<std::string>& paths);

// Fills a scope from patterns "$APPDATA/<folder>/**", with $APPDATA the application data folder.
// Other pattern forms are refused, so a pattern cannot silently allow less or more than it says.
Status allow_patterns(AssetScope& scope, const std::vector<std::string>& patterns,
                      const std::filesystem::path& app_data_dir);

// The file an asset URL path names: the part after "/asset/", percent-decoded once, which must be
// an absolute path without NUL bytes.
Result<std::filesystem::path> asset_file_from_url_path(std::string_view url_path);

// The URL under which the page loads `file`.
std::string asset_url_for(const std::filesystem::path& file);

// Percent-decodes a URL component; Invalid on a broken escape.
Result<std::string> percent_decode(std::string_view text);

// How a Range header applies to a file of a known size.
struct ByteRange {
    enum class Kind { whole, partial, unsatisfiable } kind = Kind::whole;
    std::uint64_t first = 0;  // inclusive
    std::uint64_t last = 0;   // inclusive; only for partial
};

// Reads a "Range" header value for a file of `size` bytes. An absent, malformed or multi-range
// header asks for the whole file; a single satisfiable range is partial.
ByteRange parse_byte_range(std::string_view header, std::uint64_t size);

// The MIME type for a file name's extension, for the page's own files and for assets.
std::string mime_type_for(const std::filesystem::path& name);

}  // namespace qb::shell
