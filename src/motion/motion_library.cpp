// Finding the motion component library, checking it once against the built-in manifest and
// fingerprinting its tree for cache keys.
#include "motion/pages.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace qb::motion {

namespace fs = std::filesystem;

namespace {

// A running SHA-256 (OpenSSL's EVP digest).
class Sha256 {
public:
    // The digest is started here, so update() can be called at once and an object fed nothing
    // still yields a valid digest.
    Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
    void update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
    // Finishes the digest, so it may be called once, after the last update(). OpenSSL reports the
    // real length through `size`: 32 bytes for SHA-256, which become 64 hex digits.
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(ctx_.get(), digest, &size);
        return base::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), size));
    }

private:
    // The deleter is a plain function pointer, so the constructor has to hand over EVP_MD_CTX_free
    // together with the context.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// A candidate folder is taken when its "runtime.html" is a file (links followed).
bool holds_runtime_page(const fs::path& folder) {
    // The error_code overload makes a missing or unreadable folder answer false instead of
    // throwing.
    std::error_code ec;
    return fs::is_regular_file(folder / "runtime.html", ec);
}

// Compares only the last component of the path, and hash_library_tree asks at every level, so such
// a folder is skipped at any depth.
bool left_out_of_fingerprint(const fs::path& folder) {
    const auto name = folder.filename().string();
    return name == ".git" || name == "node_modules" || name == "onnxruntime-web";
}

// Linux resolves this link to the running executable. Without it the locator has only the resource
// folder to look in.
std::optional<fs::path> program_folder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

}  // namespace

AppError library_missing_error() { return AppError::tool(std::string(library_missing_text)); }

// Stops at the first entry that cannot be read or whose digest differs. The message names that
// entry, and find() keeps it as the reason for its log line.
Status verify_motion_library(const fs::path& root, std::span<const ManifestEntry> manifest) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& entry : manifest) {
        auto bytes = base::read_file(root / fs::path(std::string(entry.path)));
        if (!bytes) return fail(AppError::tool(fmt::format("missing {}", entry.path)));
        if (base::sha256_hex(*bytes) != entry.sha256)
            return fail(AppError::tool(fmt::format("changed {}", entry.path)));
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    log::info(integrity_log_target, "motion library verified ({} files, {} ms)", manifest.size(), ms.count());
    return {};
}

// Walks depth first and feeds each file's path before its bytes, so renaming a file changes the
// fingerprint as much as editing it.
void hash_library_tree(const std::function<void(std::string_view)>& feed, const fs::path& folder,
                       const fs::path& root) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    // A directory iterator promises no order. Without the sort the same tree could give different
    // fingerprints.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        std::error_code status_error;
        if (fs::is_directory(entry, status_error)) {
            if (!left_out_of_fingerprint(entry)) hash_library_tree(feed, entry, root);
            continue;
        }
        auto bytes = base::read_file(entry);
        if (!bytes) continue;
        // Paths relative to the root keep the fingerprint independent of where the library is
        // installed. They are hashed with backslashes, "js/a.js" as "js\a.js"; changing that form
        // would change every fingerprint.
        std::string relative = entry.lexically_relative(root).generic_string();
        std::replace(relative.begin(), relative.end(), '/', '\\');
        feed(base::utf8_lossy(relative));
        feed(*bytes);
    }
}

// Keeps 24 of the 64 digits. Without a root nothing is fed, so the result is the same constant
// each time.
std::string library_tree_fingerprint(const std::optional<fs::path>& root) {
    Sha256 hash;
    if (root) hash_library_tree([&](std::string_view bytes) { hash.update(bytes); }, *root, *root);
    return hash.hex().substr(0, 24);
}

MotionLibraryLocator::MotionLibraryLocator(std::span<const ManifestEntry> manifest, std::optional<fs::path> exe_dir)
    : manifest_(manifest), exe_dir_(std::move(exe_dir)) {}

// The first folder set stays. Set it before the first find(), because the check runs once, on the
// folder found then.
void MotionLibraryLocator::set_resource_dir(const fs::path& dir) {
    std::lock_guard lock(resource_mutex_);
    if (!resource_dir_) resource_dir_ = dir;
}

// The resource folder is tried before the program's own folder.
std::optional<fs::path> MotionLibraryLocator::find() {
    std::optional<fs::path> found;
    {
        std::lock_guard lock(resource_mutex_);
        if (resource_dir_ && holds_runtime_page(*resource_dir_ / "motion")) found = *resource_dir_ / "motion";
    }
    if (!found && exe_dir_ && holds_runtime_page(*exe_dir_ / "motion")) found = *exe_dir_ / "motion";
    // Returning before the call_once leaves the check still to be done, so a later call that finds
    // the library verifies it.
    if (!found) return std::nullopt;
    // Callers that arrive while the first one verifies wait here for its result.
    std::call_once(verified_, [&] {
        ++verifications_;
        auto checked = verify_motion_library(*found, manifest_);
        if (!checked) failure_ = checked.error().message();
    });
    // Written only inside the call_once above, which every caller has passed by now, so it is read
    // without a lock.
    if (failure_) {
        log::error(integrity_log_target, "motion library is damaged ({}) – motion graphics are off; reinstall ORVANTE",
                   *failure_);
        return std::nullopt;
    }
    return found;
}

std::string MotionLibraryLocator::fingerprint() {
    // The tree is hashed once per process: the library cannot change under a running program
    // without failing its check, and every render and probe asks for the fingerprint.
    std::call_once(fingerprinted_, [&] { fingerprint_ = library_tree_fingerprint(find()); });
    return fingerprint_;
}

// A function-local static is built on first use, and C++ guarantees that threads arriving together
// get one finished object.
MotionLibraryLocator& motion_library() {
    static MotionLibraryLocator locator(motion_library_manifest(), program_folder());
    return locator;
}

void set_motion_resource_dir(const fs::path& dir) { motion_library().set_resource_dir(dir); }

std::optional<fs::path> find_motion_library() { return motion_library().find(); }

std::string motion_library_fingerprint() { return motion_library().fingerprint(); }

}  // namespace qb::motion
