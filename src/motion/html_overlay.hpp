// The HTML motion overlay of a scene and the page work around it: the frame encoder that copies
// captured page images into overlay part clips, depth maps for still-picture plates, the
// analysis of the picture under the page and the shot frames of 3-D cards, and the one-page
// probe and stills of single components.
//
// Every browser-driving operation here reaches the shared headless session (browser.hpp) under
// one process-wide lock, except a second overlay captured at once, which holds a second browser
// under a lock of its own, and the probe and the stills, which run sessions of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "motion/overlay_clip.hpp"
#include "timeline/timeline.hpp"

namespace qb::platform {
class Child;
}

namespace qb::motion {

class BrowserSession;

// Log targets of the depth pass and of the base-layer analysis.
inline constexpr std::string_view depth_log_target = "quillbay_lib::render::html::depth";
inline constexpr std::string_view bg_log_target = "quillbay_lib::render::html::bg";

// ---------------------------------------------------------------------------------------------
// Page frame encoder

// The format of one captured image: JPEG, or PNG with its bit depth and colour type (0, 0 for a
// PNG whose header does not read).
struct PageImageFormat {
    std::uint8_t jpeg = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t colour_type = 0;
    bool operator==(const PageImageFormat&) const = default;
};
PageImageFormat page_image_format(bool jpeg, std::string_view bytes);

// Copies encoded page images unchanged into QuickTime parts beside `output` ("<name>.<n>.mov"),
// one ffmpeg per run of images of one format. Dropping it ends a running ffmpeg and deletes
// every part it still holds; a caller that keeps the parts takes them out first.
struct PageFrameEncoder {
    PageFrameEncoder(std::filesystem::path ffmpeg, std::filesystem::path output, std::uint32_t fps);
    ~PageFrameEncoder();
    PageFrameEncoder(const PageFrameEncoder&) = delete;
    PageFrameEncoder& operator=(const PageFrameEncoder&) = delete;

    PageImageFormat format;
    std::unique_ptr<platform::Child> process;
    std::shared_ptr<std::string> errors;  // the running ffmpeg's standard error
    std::vector<std::filesystem::path> parts;
    std::filesystem::path ffmpeg;
    std::filesystem::path output;
    std::uint32_t fps = 30;
};

// The part file of index `index` for `output`.
std::filesystem::path page_part_path(const std::filesystem::path& output, std::size_t index);
Status encode_page_frames(PageFrameEncoder& encoder, bool jpeg, std::string_view image);
Status finish_page_frames(PageFrameEncoder& encoder);

// ", internally 540×960".
std::string internal_size_suffix(std::uint32_t width, std::uint32_t height);
// Entries of `folder` whose extension is exactly "jpg"; 0 when it cannot be listed.
std::size_t count_jpg_files(const std::filesystem::path& folder);

// ---------------------------------------------------------------------------------------------
// Shared overlay session

// The one headless browser of overlays and depth passes, with the lock that each of them holds
// for its whole use of it.
struct SharedOverlaySession {
    std::mutex mutex;
    std::unique_ptr<BrowserSession> session;
};
SharedOverlaySession& shared_overlay_session();
// Ends the shared browser and every other capture browser (at shut-down, when a render or a
// still ends, or before a test starts afresh).
void close_shared_overlay_session();
// How many HTML overlays may be captured at once now, each on a browser of its own: the shared
// one, and a second one where the cores and the free memory hold it (html_capture_sessions_for).
unsigned html_capture_sessions();
// The pages of the stored session while it lives, else 0.
unsigned live_page_count(const std::unique_ptr<BrowserSession>& slot);
// The shared session with `pages` pages under a held lock: the stored one while it lives and has
// that many pages, else a fresh one on `profile`, whose start gives up (Cancelled) once
// `give_up` answers true.
Result<BrowserSession*> shared_session_with_pages(std::unique_ptr<BrowserSession>& slot,
                                                  const std::filesystem::path& profile, unsigned pages,
                                                  const std::function<bool()>& give_up);
// The folders a page of the shared session may read: the library, the allowed roots, the
// render's html folder and the depth model folder.
std::vector<std::filesystem::path> shared_session_roots(const std::filesystem::path& library,
                                                        const std::filesystem::path& overlay_dir);

// ---------------------------------------------------------------------------------------------
// Depth maps

// "<stem>.depth.png" beside the picture.
std::filesystem::path depth_map_path(const std::filesystem::path& picture);
// The depth map when it is more than 64 bytes and not older than the picture.
std::optional<std::filesystem::path> cached_depth_map(const std::filesystem::path& picture);
// The allowed local picture of a props object (or one shot) that has no depth map set yet.
std::optional<std::filesystem::path> element_depth_picture(const nlohmann::json& value,
                                                           std::span<const std::filesystem::path> roots);
// The props' own picture, then each shot's.
std::vector<std::filesystem::path> plate_depth_pictures(const nlohmann::json& props,
                                                        std::span<const std::filesystem::path> roots);
// The pictures of a scene's plates that have no valid map yet, sorted and without repeats.
std::vector<std::filesystem::path> pending_depth_pictures(const timeline::Scene& scene,
                                                          std::span<const std::filesystem::path> roots);
// 64 lower-case hex digits of the file's SHA-256, read in 1 MiB pieces.
Result<std::string> file_sha256_hex(const std::filesystem::path& path);

// The pinned depth model of this build: its exact size and digest (unset: no model is fetched).
struct DepthModelPin {
    std::uint64_t size = 0;
    std::string sha256;
};
// The build's pin, and the pin in force (the build's unless a test replaced it).
DepthModelPin pinned_depth_model();
DepthModelPin depth_model_pin();
// The folder of the depth model: QUILLBAY_DEPTH_MODEL_DIR, else "models" in the data folder.
std::filesystem::path depth_model_dir();
// The model's file name and its address on the model hub.
inline constexpr std::string_view depth_model_file_name = "depth-anything-v2-small-q8.onnx";
Result<std::string> depth_model_url();
// The verified model file: the remembered one, else the one in the model folder when its size
// and digest match the pin, else a fresh download. After a failure no attempt is made for 600 s.
Result<std::filesystem::path> ensure_depth_model();
// Computes the missing depth maps of the scene's plates on the shared session's first page. Its
// failures are logged and swallowed, except a browser that cannot be started.
Status generate_depth_maps(const timeline::Scene& scene, const std::filesystem::path& library,
                           const std::filesystem::path& render_dir, const std::filesystem::path& overlay_dir,
                           const std::function<bool()>& is_cancelled);
// Sets `depth` of each plate (and shot) whose picture has a valid cached map.
void annotate_depth_props(std::vector<timeline::Graphic>& graphics, std::span<const std::filesystem::path> roots);

// ---------------------------------------------------------------------------------------------
// Base-layer analysis and shot frames

// Whether the first layer fills the frame from the start with a picture or a video.
bool base_layer_eligible(const timeline::Scene& scene);
// The 9 × 16 brightness and detail grid of the base picture, or null.
nlohmann::json analyse_background(const timeline::Scene& scene, const std::filesystem::path& ffmpeg,
                                  const std::filesystem::path& overlay_dir, double duration);
// The base footage as JPEG frames for the 3-D card components, or null.
nlohmann::json prepare_shot_frames(const timeline::Scene& scene, const std::filesystem::path& ffmpeg,
                                   const std::filesystem::path& overlay_dir, std::uint32_t fps, double duration);
// The map of one 36 × 64 grey picture (the cell sums and maxima of one sample).
void add_background_sample(std::span<const std::uint8_t> grey, std::vector<double>& luma_sums,
                           std::vector<double>& detail);

// ---------------------------------------------------------------------------------------------
// The HTML overlay

// The first 32 hex digits of the overlay's cache key.
std::string overlay_cache_key(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint64_t frames,
                              const nlohmann::json& spec, std::string_view fingerprint);
// A finished overlay from its parts list, when every listed part is still a file.
std::optional<HtmlOverlay> read_overlay_parts_list(const std::filesystem::path& list);
// The parts list's text.
std::string overlay_parts_list_text(const HtmlOverlay& overlay);
// The grain request of the page's grain answer over the elements of the page's description.
std::optional<OverlayGrain> overlay_grain(const nlohmann::json& spec, const nlohmann::json& grain);
// Whether frames the page reports opaque go as JPEG (QUILLBAY_HTML_JPEG).
bool html_jpeg_enabled();

// The scene's component graphics as overlay part clips in `render_dir`'s "html": none when the
// scene has no component. A capture browser is held for the whole render: the shared one, or
// while another render holds it and memory allows, a second one (its profile "edge-profile-2");
// a render that finds every allowed browser held waits for one, asking the cancel test every
// 50 ms. A caller that runs `side_by_side` captures at once has each drawn on its share of the
// pages one capture would have (html_capture_pages). A cancel (asked at least every 100 ms while
// the browser starts, the pages load and frames are captured) ends the render with Cancelled and
// closes the browser at once, even when a page has stopped answering.
Result<std::optional<HtmlOverlay>> render_html_overlay(const std::filesystem::path& ffmpeg,
                                                       const timeline::Timeline& timeline, const timeline::Scene& scene,
                                                       std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                                       std::uint64_t frames, const std::filesystem::path& render_dir,
                                                       const std::function<bool()>& is_cancelled,
                                                       const std::function<void(double)>& progress,
                                                       unsigned side_by_side = 1);

// ---------------------------------------------------------------------------------------------
// Motion probe and bespoke stills

struct ComponentProbe {
    std::string name;
    nlohmann::json props;
    double duration = 0;
    nlohmann::json words;
    // The frame the component is laid out in and captured at: the output's own shape.
    std::uint32_t width = 1080;
    std::uint32_t height = 1920;
};
struct ComponentProbeResult {
    std::vector<std::string> errors;
    double coverage = 0;
};
struct BespokeStill {
    double t = 0;
    std::string jpeg;
};
struct BespokeStills {
    std::vector<BespokeStill> stills;
    std::vector<std::string> errors;
    std::uint64_t slowest_seek_ms = 0;
};

// Luminance of each whole pixel from its first three bytes.
std::vector<float> rgba_luma(std::span<const std::uint8_t> pixels, std::size_t bytes_per_pixel);
// The share of inner pixels whose luminance gradient exceeds 40.
double edge_density(std::span<const std::uint8_t> rgba, int width, int height);
// The three probe times of a component lasting d seconds.
std::vector<double> probe_times(double duration);
// The page description of one component on a page of its own, laid out in a frame of that size.
nlohmann::json single_component_spec(std::string_view name, const nlohmann::json& props, double duration,
                                     const nlohmann::json& words, std::uint32_t width = 1080,
                                     std::uint32_t height = 1920);

// One component on a page of its own, `width` x `height` CSS pixels, whose text rows are
// measured.
struct TextRowsProbe {
    std::string name;
    nlohmann::json props;
    double duration = 0;
    std::uint32_t width = 1080;
    std::uint32_t height = 1920;
    std::vector<double> times;  // the moments sampled; none: those of text_row_times
};
// Where a component showed text at the sampled moments of its life, as fractions of the page
// height (top, bottom): the rows its text takes in the page's layout, and (when asked) the rows
// whose pixels change when its text is drawn transparent. None for no text.
struct ComponentTextRows {
    std::optional<std::pair<double, double>> laid_out;
    std::optional<std::pair<double, double>> drawn;
    std::vector<std::string> errors;
};
// The moments at which text rows are sampled in a component lasting d seconds.
std::vector<double> text_row_times(double duration);
Result<std::vector<ComponentTextRows>> measure_component_text_rows(std::span<const TextRowsProbe> items,
                                                                   const std::filesystem::path& profile, bool drawn);

Result<std::vector<ComponentProbeResult>> probe_motion_components(std::span<const ComponentProbe> items,
                                                                  const std::filesystem::path& profile);
Result<BespokeStills> render_bespoke_stills(std::string_view name, const nlohmann::json& props, double duration,
                                            const nlohmann::json& words, std::span<const double> times,
                                            const std::optional<std::filesystem::path>& film_still, double scale,
                                            const std::filesystem::path& profile, std::uint32_t capture_height);

}  // namespace qb::motion
