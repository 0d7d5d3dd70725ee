// The motion component library and its page contract: where the library lies, whether it is the
// release the program was built with, its fingerprint for cache keys, and how the program
// addresses, feeds and reads its pages.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "motion/manifest.hpp"
#include "timeline/timeline.hpp"

namespace qb::motion {

// Log targets of the HTML pages and of the library check.
inline constexpr std::string_view html_log_target = "quillbay_lib::render::html";
inline constexpr std::string_view integrity_log_target = "quillbay_lib::render::html::integrity";

// ---------------------------------------------------------------------------------------------
// Library location and integrity

// The text of the error every page operation answers when no usable library is found.
inline constexpr std::string_view library_missing_text =
    "The motion graphics library is missing or damaged – please reinstall ORVANTE.";
AppError library_missing_error();

// Checks every manifest entry under `root` in table order: the first unreadable file fails with
// "missing <path>", the first different one with "changed <path>" (a Tool error with that text).
Status verify_motion_library(const std::filesystem::path& root, std::span<const ManifestEntry> manifest);

// Feeds a folder tree into a running hash in path order: each file's path relative to `root`
// (with "\" separators) and then its bytes. Folders named ".git", "node_modules" and
// "onnxruntime-web" are left out; unreadable entries are skipped.
void hash_library_tree(const std::function<void(std::string_view)>& feed, const std::filesystem::path& folder,
                       const std::filesystem::path& root);
// The first 24 hex digits of the SHA-256 of the tree under `root` (of nothing without one).
std::string library_tree_fingerprint(const std::optional<std::filesystem::path>& root);

// Finds and checks the library: the resource folder's "motion", else the one beside the
// program, each taken when its "runtime.html" is a file. The first found folder is verified
// once (callers that arrive meanwhile wait for it) and the result holds for the locator's life.
class MotionLibraryLocator {
public:
    MotionLibraryLocator(std::span<const ManifestEntry> manifest, std::optional<std::filesystem::path> exe_dir);

    // Stores the resource folder; the first store wins.
    void set_resource_dir(const std::filesystem::path& dir);
    // The library folder, or none when it is absent or damaged (damage is logged each call).
    std::optional<std::filesystem::path> find();
    // The fingerprint of the found library, computed once and then remembered.
    std::string fingerprint();
    // How often the library was verified (0 or 1).
    int verifications() const { return verifications_.load(); }

private:
    std::span<const ManifestEntry> manifest_;
    std::optional<std::filesystem::path> exe_dir_;
    std::mutex resource_mutex_;
    std::optional<std::filesystem::path> resource_dir_;
    std::once_flag verified_;
    std::optional<std::string> failure_;
    std::atomic<int> verifications_{0};
    std::once_flag fingerprinted_;
    std::string fingerprint_;
};

// The process-wide locator over the built-in manifest and the program's own folder.
MotionLibraryLocator& motion_library();
// The same three operations on it.
void set_motion_resource_dir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> find_motion_library();
std::string motion_library_fingerprint();

// ---------------------------------------------------------------------------------------------
// Page contract

// The file URL of a local path ("file:///home/…"); every byte outside A–Z a–z 0–9 - . _ ~ of
// each path part is percent-encoded.
std::string page_file_url(const std::filesystem::path& path);
// The canonical "productions" and "asset-cache" folders of the data folder once the application
// state exists, else the temporary folder; folders that do not exist are left out.
std::vector<std::filesystem::path> motion_page_allowed_roots();
// The file URL of a local path or file URL that names an existing file inside `roots`.
std::optional<std::string> resolve_allowed_page_path(std::string_view text,
                                                     std::span<const std::filesystem::path> roots);
// Replaces every local path text inside `value` by its allowed file URL, or by "" with a warning.
nlohmann::json localize_prop_paths(const nlohmann::json& value, std::span<const std::filesystem::path> roots);

// The layout hint of a component name ("fullscreen-graphic" or "overlay") as the catalogue says.
using LayoutHintLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The page element of a component graphic, or none for any other kind.
std::optional<nlohmann::json> page_element_json(const timeline::Graphic& graphic, const LayoutHintLookup& hints);
// The CSS size of an overlay page for a width × height output: 1080 wide and as tall as the
// output's shape makes it (1920 for a portrait frame, 1080 for a square one, 608 for 16:9).
struct OverlayPageSize {
    std::uint32_t width = 1080;
    std::uint32_t height = 1920;
    bool operator==(const OverlayPageSize&) const = default;
};
OverlayPageSize overlay_page_size(std::uint32_t width, std::uint32_t height);
// The page spec of one timeline scene for a width × height output, laid out on the page of
// overlay_page_size.
nlohmann::json overlay_page_spec(const timeline::GraphicsTheme& theme, const timeline::Scene& scene,
                                 std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                 std::uint64_t frame_count, const nlohmann::json& bg, const nlohmann::json& footage,
                                 const LayoutHintLookup& hints);
// Whether any element of the page spec is on screen at t seconds.
bool spec_element_active_at(const nlohmann::json& spec, double t);
// Browser pages of an overlay: QUILLBAY_HTML_PAGES (0 → 1, at most 4), else html_pages_for this
// process's cores, the memory available now and the `live_pages` of the browser already running
// (0 without one).
unsigned html_page_count(unsigned live_pages = 0);
// The pages for `cores` usable cores and the free memory (known, GiB): 1 under 2 GiB; else a page
// per two cores, at least 2 and at most 4, with more than 2 only as far as the memory above 4 GiB
// holds half a GiB for each. A running browser keeps its `live_pages` as far as the cores allow:
// the memory they hold is already out of the free memory, and another count would restart it.
unsigned html_pages_for(std::size_t cores, std::pair<bool, double> memory, unsigned live_pages = 0);
// The HTML overlays that may be captured at once, each on a browser of its own with `pages` pages,
// for `cores` usable cores and the free memory (known, GiB): two where there are at least four
// cores and the memory holds the second browser's pages and processes on top of what the first
// one's page count was weighed against, else one.
unsigned html_capture_sessions_for(std::size_t cores, std::pair<bool, double> memory, unsigned pages);
// The pages of each of `browsers` capture browsers: QUILLBAY_HTML_PAGES as html_page_count reads
// it, else the pages the cores and the memory allow (html_pages_for, the browser's `live_pages`
// counted as those of every browser) shared among the browsers, at least one each, so that two
// captures at once keep no more pages busy than one alone.
unsigned html_capture_pages(unsigned live_pages, unsigned browsers);
unsigned html_capture_pages_for(std::size_t cores, std::pair<bool, double> memory, unsigned live_pages,
                                unsigned browsers);
// A fully transparent PNG of the size; "Invalid overlay size." for an empty or huge one.
Result<std::string> blank_overlay_png(std::uint32_t width, std::uint32_t height);

// The scripts the program evaluates in the runtime page.
inline constexpr std::string_view probe_ready_expression =
    "document.readyState === 'complete' && typeof window.__load === 'function'";
inline constexpr std::string_view page_errors_expression =
    "typeof window.__qbErrors === 'function' ? window.__qbErrors() : []";
inline constexpr std::string_view page_grain_expression =
    "typeof window.__grain === 'function' ? window.__grain() : []";
// The load script of the stills and overlays with the page spec's compact JSON.
std::string page_load_expression(const nlohmann::json& spec);
// The load script of the probe, which also paints the page black.
std::string probe_load_expression(const nlohmann::json& spec);
// The seek script of the probe and the stills.
std::string still_seek_expression(double t);

}  // namespace qb::motion
