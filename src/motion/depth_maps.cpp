// Depth maps of the still pictures that plate components move in 2.5-D: a cache of maps beside
// the pictures, the pinned depth model fetched once and verified, and the depth page of the
// shared browser that turns each missing picture into a map.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "http/endpoints.hpp"
#include "http/http.hpp"
#include "motion/browser.hpp"
#include "motion/html_overlay.hpp"
#include "motion/pages.hpp"
#include "motion/test_seam.hpp"
#include "state/app_state.hpp"

namespace qb::motion {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view plate_component = "cinematicPlate";
// The path names one commit of the repository, so the file behind it should not change under the
// pin. Whoever points it at another file must change the pinned size and hash too, or each
// download ends in the checksum error.
constexpr std::string_view depth_model_path_on_hub =
    "/onnx-community/depth-anything-v2-small/resolve/4472b7362082ad9968fee890ca0f1e5aca36b93d/onnx/"
    "model_quantized.onnx";
// A failed attempt to get the model blocks further attempts for this long.
constexpr auto depth_retry_wait = std::chrono::seconds(600);
// The long side of the maps the depth page makes.
constexpr int depth_map_size = 392;

// One instance serves the whole process. Lock order: download_mutex comes first, and the other
// three are taken briefly under it or alone, never two of them at once.
struct DepthModelState {
    std::mutex remembered_mutex;
    // The path of a model obtained in this process. Later calls only check that the file still
    // exists and don't hash it again.
    std::optional<fs::path> remembered;
    std::mutex failure_mutex;
    // The end of the latest failed attempt. Success doesn't clear it; it simply grows older than
    // depth_retry_wait.
    std::optional<std::chrono::steady_clock::time_point> last_failure;
    // Held across a download, so that two renders never write one temporary file.
    std::mutex download_mutex;
    std::mutex pin_mutex;
    std::optional<DepthModelPin> pin_override;
};

DepthModelState& depth_state() {
    static DepthModelState state;
    return state;
}

// Callers rely on a true answer to call std::get for the component without a further check.
bool is_plate(const timeline::Graphic& graphic) {
    const auto* component = std::get_if<timeline::GraphicKindComponent>(&graphic.kind);
    return component && component->name == plate_component;
}

// A blank string counts as not set: "  " still gets a map, while "own.png" is kept.
bool depth_already_set(const json& value) {
    auto depth = value.find("depth");
    return depth != value.end() && depth->is_string() && !base::trim(depth->get_ref<const std::string&>()).empty();
}

// Used for log lines only: a missing key reads "null", and invalid UTF-8 is replaced where dump
// would otherwise throw.
std::string depth_json_text(const json& result, const char* key) {
    if (!result.is_object() || !result.contains(key)) return "null";
    return result[key].dump(-1, ' ', false, json::error_handler_t::replace);
}

// Returns a model file that matches the pin, downloading it if the one on disk doesn't.
// ensure_depth_model calls it with download_mutex held, which the fixed temporary name depends on.
Result<fs::path> obtain_depth_model() {
    const fs::path folder = depth_model_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec));
    const DepthModelPin pin = depth_model_pin();
    // A SHA-256 in hex has 64 characters, so any other length means there is nothing to verify
    // against, and the network is not touched.
    if (pin.sha256.size() != 64) return fail(AppError::tool("no depth model is pinned in this build"));
    const fs::path model = folder / std::string(depth_model_file_name);
    if (fs::exists(model, ec)) {
        const auto size = fs::file_size(model, ec);
        if (ec) return fail(AppError::io(ec));
        // The cheap size test comes first, so a cut-off file is rejected without hashing. A file
        // that fails either test falls through and is replaced by the rename below.
        if (size == pin.size && TRY(file_sha256_hex(model)) == pin.sha256) return model;
    }
    log::info(depth_log_target, "depth: downloading model Depth Anything V2 Small (27 MB, Apache-2.0)…");
    const fs::path temporary = folder / (std::string(depth_model_file_name) + ".download");
    // Clears what a broken-off download left behind. It is no error if there is nothing to remove,
    // so ec is not looked at.
    fs::remove(temporary, ec);
    const std::string url = TRY(depth_model_url());
    TRY(http::download_file(url, temporary, http::DownloadProgress{}, false));
    const std::string digest = TRY(file_sha256_hex(temporary));
    // The check runs on the temporary file, so a download with the wrong content never gets the
    // model's name.
    if (digest.size() != 64 || digest != pin.sha256) {
        fs::remove(temporary, ec);
        return fail(AppError::tool("depth model has a wrong checksum (" + digest.substr(0, 12) + ")"));
    }
    // Both names are in one folder, so this is a plain rename that also replaces a rejected older
    // model.
    fs::rename(temporary, model, ec);
    if (ec) return fail(AppError::io(ec));
    return model;
}

}  // namespace

// The first that applies wins: a non-empty environment variable, the application's data folder,
// then the system's temporary folder.
fs::path depth_model_dir() {
    if (const char* dir = std::getenv("QUILLBAY_DEPTH_MODEL_DIR"); dir && *dir) return fs::path(dir);
    if (auto state = global_app_state()) return state->data_dir / "models";
    std::error_code ec;
    return fs::temp_directory_path(ec) / "quillbay-models";
}

DepthModelPin depth_model_pin() {
    auto& state = depth_state();
    std::lock_guard lock(state.pin_mutex);
    return state.pin_override ? *state.pin_override : pinned_depth_model();
}

Result<std::string> depth_model_url() { return http::endpoint_url("depth_model_hub", depth_model_path_on_hub); }

// The map lies beside its picture: "pics/town.jpg" gives "pics/town.depth.png". A path with no
// file name, such as "pics/", gives "pics/image.depth.png".
fs::path depth_map_path(const fs::path& picture) {
    std::string stem = base::utf8_lossy(picture.stem().string());
    if (picture.filename().empty()) stem = "image";
    return picture.parent_path() / (stem + ".depth.png");
}

// A map counts only if it is larger than 64 bytes and not older than its picture, so an edited
// picture gets a new map. Equal times are accepted.
std::optional<fs::path> cached_depth_map(const fs::path& picture) {
    const fs::path map = depth_map_path(picture);
    std::error_code ec;
    // A missing map shows up here as an error, so no separate existence test is needed.
    const auto size = fs::file_size(map, ec);
    if (ec || size <= 64) return std::nullopt;
    const auto map_time = fs::last_write_time(map, ec);
    if (ec) return std::nullopt;
    const auto picture_time = fs::last_write_time(picture, ec);
    if (ec || map_time < picture_time) return std::nullopt;
    return map;
}

// Answers nothing when the element already names a depth map, has no image string, or has an image
// that doesn't resolve to a local file under the allowed roots. Generating and annotating both go
// through here, so they agree on which pictures count.
std::optional<fs::path> element_depth_picture(const json& value, std::span<const fs::path> roots) {
    if (!value.is_object() || depth_already_set(value)) return std::nullopt;
    auto image = value.find("image");
    if (image == value.end() || !image->is_string()) return std::nullopt;
    auto url = resolve_allowed_page_path(image->get_ref<const std::string&>(), roots);
    if (!url || !url->starts_with("file:///")) return std::nullopt;
    auto path = http::file_url_to_path(*url);
    if (!path) return std::nullopt;
    return *path;
}

// A plate may carry a picture itself and one in each entry of "shots". Repeated pictures stay in
// the list; pending_depth_pictures removes them.
std::vector<fs::path> plate_depth_pictures(const json& props, std::span<const fs::path> roots) {
    std::vector<fs::path> pictures;
    if (auto own = element_depth_picture(props, roots)) pictures.push_back(std::move(*own));
    if (props.is_object()) {
        auto shots = props.find("shots");
        if (shots != props.end() && shots->is_array())
            for (const auto& shot : *shots)
                if (auto picture = element_depth_picture(shot, roots)) pictures.push_back(std::move(*picture));
    }
    return pictures;
}

std::vector<fs::path> pending_depth_pictures(const timeline::Scene& scene, std::span<const fs::path> roots) {
    std::vector<fs::path> pending;
    for (const auto& graphic : scene.graphics) {
        if (!is_plate(graphic)) continue;
        const auto& props = std::get<timeline::GraphicKindComponent>(graphic.kind).props.get();
        for (auto& picture : plate_depth_pictures(props, roots))
            if (!cached_depth_map(picture)) pending.push_back(std::move(picture));
    }
    // unique drops only neighbouring duplicates, hence the sort: b, a, b becomes a, b, and the
    // picture used twice is computed once.
    std::sort(pending.begin(), pending.end());
    pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
    return pending;
}

Result<std::string> file_sha256_hex(const fs::path& path) { return base::sha256_file_hex(path); }

// Tries the remembered path, then the retry wait, and only then the download lock. Both tests are
// repeated under that lock, because another render may have finished an attempt meanwhile.
Result<fs::path> ensure_depth_model() {
    auto& state = depth_state();
    {
        std::lock_guard lock(state.remembered_mutex);
        std::error_code ec;
        // The file may have been deleted since it was remembered; the call then goes on and
        // obtains it again.
        if (state.remembered && fs::is_regular_file(*state.remembered, ec)) return *state.remembered;
    }
    // After a failure, a call 599 s later is refused and one at 600 s tries again.
    auto waiting = [&] {
        std::lock_guard lock(state.failure_mutex);
        return state.last_failure && http::clock_now() - *state.last_failure < depth_retry_wait;
    };
    if (waiting()) return fail(AppError::tool("depth model unavailable (waiting before the next attempt)"));

    std::lock_guard download(state.download_mutex);
    // A render that waited here finds what the one before it obtained, or its failure.
    {
        std::lock_guard lock(state.remembered_mutex);
        std::error_code ec;
        if (state.remembered && fs::is_regular_file(*state.remembered, ec)) return *state.remembered;
    }
    // Without this second test, renders queued on the lock would each repeat a download that has
    // just failed.
    if (waiting()) return fail(AppError::tool("depth model unavailable (waiting before the next attempt)"));
    auto model = obtain_depth_model();
    if (!model) {
        log::warn(depth_log_target, "depth: can't get the model ({}) – cinematicPlate will use estimated depth",
                  model.error().display());
        std::lock_guard lock(state.failure_mutex);
        // Taken after the attempt, so a slow failure doesn't use up part of the wait.
        state.last_failure = http::clock_now();
        return fail(model.error());
    }
    std::lock_guard lock(state.remembered_mutex);
    state.remembered = *model;
    return *model;
}

// Missing maps are not an error for the render: without a model, or when the pass fails, it logs
// and returns success. Only a cancelled job and a failure to get the browser session are reported
// to the caller.
Status generate_depth_maps(const timeline::Scene& scene, const fs::path& library, const fs::path& render_dir,
                           const fs::path& overlay_dir, const std::function<bool()>& is_cancelled) {
    bool plates = false;
    for (const auto& graphic : scene.graphics) plates = plates || is_plate(graphic);
    if (!plates) return {};
    const auto roots = motion_page_allowed_roots();
    const auto pending = pending_depth_pictures(scene, roots);
    // With every map cached, neither the model nor the browser is needed.
    if (pending.empty()) return {};
    auto model = ensure_depth_model();
    if (!model) return {};

    auto& shared = shared_overlay_session();
    // Held until the function returns, because the session and its first page are shared with
    // other renders.
    std::lock_guard lock(shared.mutex);
    BrowserSession* session = TRY(shared_session_with_pages(
        shared.session, render_dir / "edge-profile", html_page_count(live_page_count(shared.session)), is_cancelled));
    CdpConnection& page = session->pages.front();
    // Must be set before navigating: cdp_call checks the page's paused file requests against these
    // roots.
    page.file_roots = shared_session_roots(library, overlay_dir);

    // A lambda, so that its early returns still reach the reset of give_up below. Maps finished
    // before a failure stay on disk, and the next render makes only the rest.
    auto pass = [&]() -> Status {
        TRY(navigate_and_wait(page, page_file_url(library / "depth.html"), "window.__depthReady === true"));
        for (const auto& picture : pending) {
            // The pass holds the browser that other renders wait for; a cancelled job lets go.
            if (is_cancelled && is_cancelled()) return fail(AppError::cancelled());
            const auto started = std::chrono::steady_clock::now();
            // Dumping the URLs as JSON gives quoted, escaped script strings, so a quote in a file
            // name can't end the argument early.
            const std::string expression = "window.__depth(" + json(page_file_url(picture)).dump() + ", " +
                                           json(page_file_url(*model)).dump() + ", " + std::to_string(depth_map_size) +
                                           ")";
            const json result = TRY(evaluate_script(page, expression, true));
            if (!result.is_object() || !result.contains("png") || !result["png"].is_string())
                return fail(AppError::tool("depth: empty result"));
            auto bytes = base::base64_decode(result["png"].get_ref<const std::string&>());
            if (!bytes) return fail(AppError::tool("depth base64: " + bytes.error().message()));
            // A PNG file begins with one non-ASCII byte followed by the letters PNG, so the
            // comparison starts at index 1.
            if (bytes->size() < 64 || bytes->substr(1, 3) != "PNG") return fail(AppError::tool("depth: invalid PNG"));
            const fs::path map = depth_map_path(picture);
            fs::path temporary = map;
            // "town.depth.png" becomes "town.depth.png.tmp". Writing there and renaming keeps a
            // half-written map from passing cached_depth_map.
            temporary.replace_extension("png.tmp");
            {
                std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
                out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
                // Closing flushes the last buffered bytes, so a full disk may show only now; the
                // stream is tested after it.
                out.close();
                if (!out) return fail(AppError::io("Cannot write " + temporary.string()));
            }
            std::error_code ec;
            fs::rename(temporary, map, ec);
            if (ec) return fail(AppError::io(ec));
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            log::info(depth_log_target, "depth {}: {}\u00d7{} ({} threads, model {} ms, compute {} ms, total {:.1f} s)",
                      base::utf8_lossy(picture.filename().string()), depth_json_text(result, "w"),
                      depth_json_text(result, "h"), depth_json_text(result, "threads"),
                      depth_json_text(result, "loadMs"), depth_json_text(result, "inferMs"), elapsed);
        }
        return {};
    };
    // The pass runs on this thread, so the page may ask the job's cancel test itself while it
    // waits for the browser.
    page.give_up = is_cancelled;
    auto done = pass();
    // The page outlives this job, so the job's cancel test must not stay on it.
    page.give_up = {};
    if (!done) {
        // A page given up on mid-call may still be busy: the next user gets a fresh browser.
        if (done.error().kind() == ErrorKind::Cancelled) {
            close_browser_session(*session);
            shared.session.reset();
            return done;
        }
        log::warn(html_log_target, "scene depth {}: {} – using estimated depth", scene.id, done.error().display());
        // A browser that survived the failure is kept for the next render; a dead one is dropped
        // so that nobody is handed it.
        if (!browser_alive(*session)) {
            close_browser_session(*session);
            shared.session.reset();
        }
    }
    return {};
}

// Writes the map's path into "depth" of each plate and shot whose map is cached, changing the
// props in place. It creates no maps, so it must run after generate_depth_maps to see new ones;
// elements without a map stay as they are.
void annotate_depth_props(std::vector<timeline::Graphic>& graphics, std::span<const fs::path> roots) {
    auto annotate = [&](json& value) {
        auto picture = element_depth_picture(value, roots);
        if (!picture) return;
        if (auto map = cached_depth_map(*picture)) value["depth"] = base::utf8_lossy(map->string());
    };
    for (auto& graphic : graphics) {
        if (!is_plate(graphic)) continue;
        json& props = std::get<timeline::GraphicKindComponent>(graphic.kind).props.get();
        annotate(props);
        if (props.is_object() && props.contains("shots") && props["shots"].is_array())
            for (auto& shot : props["shots"]) annotate(shot);
    }
}

namespace test_seam {

void set_depth_model_pin(std::optional<DepthModelPin> pin) {
    auto& state = depth_state();
    std::lock_guard lock(state.pin_mutex);
    state.pin_override = std::move(pin);
}

// Clears both memories: a remembered path would bypass a newly set pin, and a remembered failure
// would block attempts for the retry wait. The file on disk stays.
void forget_depth_model() {
    auto& state = depth_state();
    {
        std::lock_guard lock(state.remembered_mutex);
        state.remembered.reset();
    }
    std::lock_guard lock(state.failure_mutex);
    state.last_failure.reset();
}

}  // namespace test_seam

}  // namespace qb::motion
