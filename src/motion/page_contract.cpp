// The contract between the program and a motion page: page URLs, the local files page data may
// name, the page spec of a scene, the scripts the program evaluates and the blank frame.
#include "motion/pages.hpp"

#include <cairo.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/text.hpp"
#include "http/http.hpp"
#include "motion/browser.hpp"
#include "platform/memory.hpp"
#include "projects/projects.hpp"
#include "state/app_state.hpp"
#include "system/system.hpp"

namespace qb::motion {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool url_safe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Works byte by byte and encodes "/" as well, so page_file_url has to split a path at its slashes
// first.
std::string percent_encode(std::string_view part) {
    std::string out;
    // The unsigned type keeps bytes from 0x80 up positive, so they print as two hex digits: "é"
    // (C3 A9) becomes "%C3%A9".
    for (unsigned char c : part) {
        if (url_safe(c))
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Text is valid when the lossy conversion had nothing to replace in it.
bool valid_utf8(std::string_view text) { return base::utf8_lossy(text) == text; }

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A local path in page data: a file URL, an absolute path of this system, or the network and
// drive forms that data written elsewhere may carry (they name nothing here and are dropped).
bool is_local_path_text(std::string_view text) {
    if (text.size() >= 5 && text.substr(0, 5) == "file:") return true;
    if (!text.empty() && text.front() == '/') return true;
    if (text.size() >= 2 && text.substr(0, 2) == "\\\\") return true;
    // The drive form needs a slash or backslash after the colon: "C:/x" counts as a path, "a:b"
    // stays ordinary text.
    return text.size() >= 3 && ascii_letter(text[0]) && text[1] == ':' && (text[2] == '/' || text[2] == '\\');
}

// Compact JSON with keys in ascending order; text that is not UTF-8 is replaced, never thrown.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// JSON has no NaN or infinity, so such a value goes to the page as null.
json number_or_null(double v) { return std::isfinite(v) ? json(v) : json(); }

const char* page_motion_kind_name(timeline::MotionKind kind) {
    switch (kind) {
        case timeline::MotionKind::linear: return "linear";
        case timeline::MotionKind::punchIn: return "punchIn";
        default: return "static";
    }
}

const char* page_easing_name(timeline::Easing easing) {
    switch (easing) {
        case timeline::Easing::linear: return "linear";
        case timeline::Easing::outCubic: return "outCubic";
        case timeline::Easing::inOutCubic: return "inOutCubic";
        default: return "inOutSine";
    }
}

json camera_json(const timeline::Camera& camera) {
    return {
        {"zoom", number_or_null(camera.zoom)}, {"cx", number_or_null(camera.cx)}, {"cy", number_or_null(camera.cy)}};
}

// A missing member, or one that is not a number such as the null of number_or_null, reads as 0.
double number_member(const json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

// Cairo hands over the PNG in pieces; `closure` is the string of blank_overlay_png, which grows by
// each piece in turn.
cairo_status_t append_png_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string page_file_url(const fs::path& path) {
    std::string text = base::utf8_lossy(path.string());
    while (text.starts_with("//?/")) text.erase(0, 4);
    std::string joined;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        // Without a further slash the count is larger than the rest of the text, and substr then
        // takes just the rest. "/a b/c" gives the parts "", "a b" and "c", joined again as
        // "/a%20b/c".
        joined += percent_encode(std::string_view(text).substr(start, slash - start));
        if (slash == std::string::npos) break;
        joined.push_back('/');
        start = slash + 1;
    }
    // Gives colons back, as in a drive "C:". A file name that itself holds "%3A" is not touched,
    // because its percent sign was already encoded and it reads "%253A" here.
    for (std::size_t at; (at = joined.find("%3A")) != std::string::npos;) joined.replace(at, 3, ":");
    // An absolute path brings its own first slash.
    return (joined.starts_with("/") ? "file://" : "file:///") + joined;
}

std::vector<fs::path> motion_page_allowed_roots() {
    std::vector<fs::path> candidates;
    if (auto state = global_app_state()) {
        candidates = {state->data_dir / "productions", state->data_dir / "asset-cache"};
    } else {
        std::error_code ec;
        // If there is no temporary folder either, the path is empty, canonical fails below and the
        // list of roots stays empty, which refuses every file.
        candidates = {fs::temp_directory_path(ec)};
    }
    std::vector<fs::path> roots;
    for (const auto& candidate : candidates) {
        std::error_code ec;
        // canonical resolves links and needs the folder to exist; with the error code a missing
        // folder is skipped and does not throw.
        fs::path canonical = fs::canonical(candidate, ec);
        if (!ec) roots.push_back(std::move(canonical));
    }
    return roots;
}

std::optional<std::string> resolve_allowed_page_path(std::string_view text, std::span<const fs::path> roots) {
    fs::path path;
    if (text.starts_with("file:///")) {
        auto named = http::file_url_to_path(text);
        // page_file_url replaces malformed bytes, so the URL of a name that is not UTF-8 would
        // point to a different file.
        if (!named || !valid_utf8(named->string())) return std::nullopt;
        path = *named;
    } else {
        // The system calls end a name at the first NUL, so the file tested would not be the one
        // the whole text names.
        if (text.find('\0') != std::string_view::npos) return std::nullopt;
        path = fs::path(std::string(text));
    }
    std::error_code ec;
    // Folders and missing files are refused here, before the roots are tried; the error code keeps
    // a failed lookup from throwing.
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    for (const auto& root : roots)
        if (projects::lies_inside(path, root)) return page_file_url(path);
    return std::nullopt;
}

// Builds a changed copy by recursion and leaves `value` as it is. Object keys are not examined,
// and numbers, booleans and null come back unchanged.
json localize_prop_paths(const json& value, std::span<const fs::path> roots) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (!is_local_path_text(text)) return value;
        if (auto url = resolve_allowed_page_path(text, roots)) return *url;
        log::warn(html_log_target, "motion: local file outside the productions folder not allowed ({})",
                  base::first_scalars(text, 80));
        return "";
    }
    if (value.is_array()) {
        json out = json::array();
        // A refused path becomes "" and is not removed, so the other items keep their positions.
        for (const auto& item : value) out.push_back(localize_prop_paths(item, roots));
        return out;
    }
    if (value.is_object()) {
        json out = json::object();
        // A one-off animation's script and idea are texts, never paths: a script opens with "//"
        // as often as not.
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] =
                it.key() == "__code" || it.key() == "__concept" ? it.value() : localize_prop_paths(it.value(), roots);
        return out;
    }
    return value;
}

std::optional<json> page_element_json(const timeline::Graphic& graphic, const LayoutHintLookup& hints) {
    const auto* component = std::get_if<timeline::GraphicKindComponent>(&graphic.kind);
    if (!component) return std::nullopt;
    json props = component->props.get();
    const std::string text = compact(props);
    // Only props that may hold a local path are walked.
    if (text.find("file:") != std::string::npos || text.find(":/") != std::string::npos ||
        text.find(":\\\\") != std::string::npos || text.find("\"/") != std::string::npos)
        props = localize_prop_paths(props, motion_page_allowed_roots());
    // Without a lookup function, or with a name it does not know, the hint is empty and "full"
    // becomes false.
    const auto hint = hints ? hints(component->name) : std::nullopt;
    return json{{"name", component->name},
                {"start", number_or_null(graphic.start)},
                {"duration", number_or_null(graphic.duration)},
                {"props", std::move(props)},
                {"full", hint == "fullscreen-graphic"}};
}

OverlayPageSize overlay_page_size(std::uint32_t width, std::uint32_t height) {
    // The lower limit of 1 prevents a division by zero. For 1920 × 1080 this is 1080 · 1080 / 1920
    // = 607.5, rounded to 608.
    const double tall = std::round(static_cast<double>(height) * 1080.0 / std::max<std::uint32_t>(width, 1));
    // A very narrow, tall output can exceed 32 bits, and converting such a double would be
    // undefined, so it is clamped first.
    return {1080, static_cast<std::uint32_t>(std::clamp(tall, 0.0, 4294967295.0))};
}

json overlay_page_spec(const timeline::GraphicsTheme& theme, const timeline::Scene& scene, std::uint32_t width,
                       std::uint32_t height, std::uint32_t fps, std::uint64_t frame_count, const json& bg,
                       const json& footage, const LayoutHintLookup& hints) {
    const OverlayPageSize page = overlay_page_size(width, height);
    // 300 frames at 30 fps last 10 seconds. With 0 fps the length is unknown, and the NaN reaches
    // the page as null.
    const double duration = fps > 0 ? static_cast<double>(frame_count) / fps : std::nan("");
    json elements = json::array();
    for (const auto& graphic : scene.graphics)
        if (auto element = page_element_json(graphic, hints)) elements.push_back(std::move(*element));
    std::string base = "color";
    // Stays null, and so does "cam" in the spec, unless the first layer becomes the base.
    json cam;
    if (!scene.layers.empty()) {
        const auto& first = scene.layers.front();
        // Only the front layer can be the base, and only if it has no rectangle of its own and
        // starts within the first 0.05 seconds. One that starts at 0.5 leaves the base at "color".
        const bool full_frame = !first.rect && first.start <= 0.05;
        if (full_frame && std::holds_alternative<timeline::LayerSourceVideo>(first.source)) base = "video";
        if (full_frame && std::holds_alternative<timeline::LayerSourceImage>(first.source)) base = "image";
        if (base != "color") {
            // A layer without a duration lasts as long as the scene. The order of the arguments
            // matters: std::max returns its first one when that is NaN, so an unknown length stays
            // unknown and is written as null.
            const double dur = std::max(first.duration.value_or(duration), 0.04);
            cam = json{{"kind", page_motion_kind_name(first.motion.kind)},
                       {"easing", page_easing_name(first.motion.easing)},
                       {"from", camera_json(first.motion.from)},
                       {"to", camera_json(first.motion.to)},
                       {"dur", number_or_null(dur)}};
        }
    }
    // The JSON library reads a braced list as an object only while each entry is a pair that
    // begins with a string; one entry of another form would turn the whole list into an array.
    return {{"width", page.width},
            {"height", page.height},
            {"fps", fps},
            {"duration", number_or_null(duration)},
            {"theme",
             {{"accent", theme.accent},
              {"text", theme.text},
              {"headingFont", theme.heading_font},
              {"bodyFont", theme.body_font}}},
            {"words", timeline::cue_words_value(scene.words)},
            {"elements", std::move(elements)},
            {"base", base},
            {"bg", bg},
            {"cam", cam},
            {"footage", footage}};
}

bool spec_element_active_at(const json& spec, double t) {
    if (!spec.is_object()) return false;
    auto elements = spec.find("elements");
    if (elements == spec.end() || !elements->is_array()) return false;
    for (const auto& element : *elements) {
        if (!element.is_object()) continue;
        const double start = number_member(element, "start");
        const double duration = number_member(element, "duration");
        // An element with start 2 and duration 3 counts from 1.999999 up to, but not including,
        // 5.05. The small margin at the start absorbs rounding of t.
        if (start - 0.000001 <= t && t < start + duration + 0.05) return true;
    }
    return false;
}

unsigned html_page_count(unsigned live_pages) {
    if (const char* value = std::getenv("QUILLBAY_HTML_PAGES")) {
        std::string_view text = base::trim(value);
        // from_chars accepts no plus sign, so one is taken off. A minus sign makes the parse fail,
        // and the automatic count applies.
        if (text.starts_with("+")) text.remove_prefix(1);
        std::uint64_t pages = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pages);
        // The whole text must be a number: "0" gives 1 and "9" gives 4, while "3x" is ignored.
        if (!text.empty() && ec == std::errc() && end == text.data() + text.size())
            return static_cast<unsigned>(std::clamp<std::uint64_t>(pages, 1, 4));
        // A number too large for 64 bits still asks for many pages, so it gets the maximum.
        if (!text.empty() && ec == std::errc::result_out_of_range &&
            text.find_first_not_of("0123456789") == std::string_view::npos)
            return 4;
    }
    return html_pages_for(static_cast<std::size_t>(system::usable_threads()), platform::available_memory(), live_pages);
}

unsigned html_pages_for(std::size_t cores, std::pair<bool, double> memory, unsigned live_pages) {
    // Each page captures its share of the frames in a renderer process of its own, which keeps
    // about one core busy while ffmpeg encodes what it sends: a page per two cores, as the cores
    // this process may run on allow, and two on a small machine; beyond two, each page's surfaces
    // (a 1080 x 1920 frame a few times over, measured at about 60 MB at 540 x 960) are weighed
    // against the free memory with room for the encodes that run beside the capture.
    constexpr double capture_floor_gib = 2.0;
    constexpr double more_pages_floor_gib = 4.0;
    constexpr double extra_page_gib = 0.5;
    const auto [known, gib] = memory;
    // This comes before the live pages are considered, so under 2 GiB even a running browser is
    // given one page.
    if (known && gib < capture_floor_gib) return 1;
    // 2 cores give 2 pages, 6 give 3 and 16 give 4.
    const auto by_cores = static_cast<unsigned>(std::clamp<std::size_t>(cores / 2, 2, 4));
    unsigned pages = by_cores;
    if (known) {
        const double spare = gib - more_pages_floor_gib;
        // With 4.6 GiB free, 0.6 is spare, which holds one extra page, so the limit is 3. Unknown
        // memory sets no limit.
        const auto extra = spare > 0 ? static_cast<unsigned>(spare / extra_page_gib) : 0u;
        pages = std::min(pages, 2 + extra);
    }
    // With 8 cores, 3 GiB free and 3 live pages, memory alone would allow 2, but the 3 are kept.
    return std::max(pages, std::min(live_pages, by_cores));
}

unsigned html_capture_pages(unsigned live_pages, unsigned browsers) {
    // A set variable gives the count for each browser and is not divided among them.
    if (std::getenv("QUILLBAY_HTML_PAGES")) return html_page_count(live_pages);
    return html_capture_pages_for(static_cast<std::size_t>(system::usable_threads()), platform::available_memory(),
                                  live_pages, browsers);
}

unsigned html_capture_pages_for(std::size_t cores, std::pair<bool, double> memory, unsigned live_pages,
                                unsigned browsers) {
    browsers = std::max(browsers, 1u);
    // With 8 cores, 8 GiB free and no live pages, two browsers share 4 pages and get 2 each. The
    // lower limit matters when there are more browsers than pages.
    return std::max(html_pages_for(cores, memory, live_pages * browsers) / browsers, 1u);
}

unsigned html_capture_sessions_for(std::size_t cores, std::pair<bool, double> memory, unsigned pages) {
    // The first browser's pages were weighed against the memory above 4 GiB; a second one needs
    // that room again for as many pages, and about half a GiB for its own browser and GPU
    // processes. On fewer than four cores its captures would only take turns with the first's.
    constexpr double pages_floor_gib = 4.0;
    constexpr double page_gib = 0.5;
    constexpr double browser_gib = 0.5;
    if (cores < 4) return 1;
    const auto [known, gib] = memory;
    // For 4 pages the sum is 4 + 4 + 0.5 = 8.5 GiB, and exactly that much is enough for two. When
    // the memory is unknown, the cores alone decide.
    if (known && gib < pages_floor_gib + 2.0 * pages * page_gib + browser_gib) return 1;
    return 2;
}

Result<std::string> blank_overlay_png(std::uint32_t width, std::uint32_t height) {
    // At four bytes a pixel, this greatest width still gives a row length that fits a signed
    // 32-bit integer.
    if (width == 0 || height == 0 || width > 536'870'911) return fail(AppError::tool("Invalid overlay size."));
    // Cairo returns a surface object even on failure and keeps the error in its status. A new
    // image surface starts out cleared, so nothing has to be painted to make it transparent.
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
    std::string bytes;
    cairo_status_t status = cairo_surface_status(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png_stream(surface, append_png_bytes, &bytes);
    // Released before the status is examined, so the failure path frees it too.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return fail(AppError::tool(std::string("PNG: ") + cairo_status_to_string(status)));
    return bytes;
}

std::string page_load_expression(const json& spec) {
    // JSON can stand in the script as a literal without further quoting. The script ends in a
    // plain true, whatever __load resolves to.
    return "(async () => { await window.__load(" + compact(spec) + "); return true; })()";
}

std::string probe_load_expression(const json& spec) {
    // The background is set after the load has finished, so the load cannot paint over it.
    return "(async () => { await window.__load(" + compact(spec) +
           "); document.body.style.background = '#000'; return true; })()";
}

std::string still_seek_expression(double t) {
    // A frame callback runs before its frame is painted, so the second one, a frame later, shows
    // that the page had a chance to paint the sought state.
    return "(async () => { await window.__seek(" + seek_time_text(t) +
           "); await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true; })()";
}

}  // namespace qb::motion
