// One component on a page of its own: the probe measures how much a planned component draws at
// three moments, and the stills show an LLM-written animation at chosen times for its review.
// Each call runs a browser session of its own and ends it before it returns.
#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "motion/browser.hpp"
#include "motion/catalogue.hpp"
#include "motion/html_overlay.hpp"
#include "motion/pages.hpp"

namespace qb::motion {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Time limits of a single script call: one for building the component, one for each seek.
constexpr std::uint64_t probe_load_limit_ms = 15'000;
constexpr std::uint64_t probe_seek_limit_ms = 8'000;

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would match forever.
std::string replace_all_of(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Swaps the runtime's prefix for one that names the stage: "Motion runtime: x" becomes "build
// failed: x". A message without the prefix passes through unchanged.
std::string build_failure_text(const AppError& error) {
    return replace_all_of(error.message(), "Motion runtime: ", "build failed: ");
}

std::string seek_failure_text(double t, const AppError& error) {
    return fmt::format("at {:.2f} s: {}", t, replace_all_of(error.message(), "Motion runtime: ", ""));
}

// The read position over bytes owned by the caller, which must outlive the decoding. `at` never
// passes the end, so the subtraction in read_png_piece cannot wrap.
struct PngReader {
    std::string_view bytes;
    std::size_t at = 0;
};

// Cairo's read callback must deliver exactly `length` bytes or report an error. A truncated PNG
// therefore ends in an error surface, not in a partly filled picture.
cairo_status_t read_png_piece(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    if (reader->bytes.size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes.data() + reader->at, length);
    reader->at += length;
    return CAIRO_STATUS_SUCCESS;
}

// A PNG as premultiplied 8-bit RGBA, with its size.
struct RgbaPicture {
    // Rows follow one another without padding, so pixel (x, y) starts at (y * width + x) * 4.
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
};

std::optional<RgbaPicture> decode_png_rgba(std::string_view bytes) {
    PngReader reader{bytes};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read_png_piece, &reader);
    // Cairo returns an error surface rather than null on failure, and that one has to be destroyed
    // as well.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    // Cairo requires a flush before the pixel memory is read directly.
    cairo_surface_flush(surface);
    RgbaPicture picture;
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    // Cairo may pad its rows, so the source is stepped by the stride while the output is stepped
    // by the width.
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    picture.pixels.resize(std::size_t(picture.width) * std::size_t(picture.height) * 4);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            // Cairo keeps a pixel as one 32-bit number in native byte order with alpha on top.
            // Taking the channels out by shifts gives R, G, B, A on any machine.
            std::uint32_t px;
            std::memcpy(&px, data + std::size_t(y) * stride + std::size_t(x) * 4, 4);
            // In a surface without alpha the top byte is undefined, so such pixels are set opaque.
            const std::uint8_t a = format == CAIRO_FORMAT_ARGB32 ? static_cast<std::uint8_t>(px >> 24) : 255;
            std::uint8_t* out = &picture.pixels[(std::size_t(y) * picture.width + x) * 4];
            out[0] = static_cast<std::uint8_t>(px >> 16);
            out[1] = static_cast<std::uint8_t>(px >> 8);
            out[2] = static_cast<std::uint8_t>(px);
            out[3] = a;
        }
    cairo_surface_destroy(surface);
    return picture;
}

// Shows the film still through the transparent parts of the graphic.
std::string film_still_expression(const std::string& url) {
    // The address sits inside a single-quoted script string, where an apostrophe would end the
    // string early; "it's.png" goes in as "it%27s.png". The closing `true` makes the script's
    // value a plain boolean.
    return "document.body.style.background = '#000 url(\"" + replace_all_of(url, "'", "%27") +
           "\") center / cover no-repeat'; true";
}

// Pages may open the library and the allowed folders, the same folders single_component_spec uses
// when it localises the paths in the props.
BrowserOptions single_page_options(const fs::path& library) {
    BrowserOptions options;
    options.file_roots = {library};
    for (auto& root : motion_page_allowed_roots()) options.file_roots.push_back(std::move(root));
    return options;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// Weights red, green and blue by the Rec. 601 luma factors; a fourth byte is ignored. Fewer than
// three bytes per pixel give an empty result, which also keeps zero out of the division below.
std::vector<float> rgba_luma(std::span<const std::uint8_t> pixels, std::size_t bytes_per_pixel) {
    std::vector<float> luma;
    if (bytes_per_pixel < 3) return luma;
    luma.reserve(pixels.size() / bytes_per_pixel);
    // The bound drops an incomplete pixel at the end of the buffer.
    for (std::size_t i = 0; i + bytes_per_pixel <= pixels.size(); i += bytes_per_pixel)
        luma.push_back(0.299f * pixels[i] + 0.587f * pixels[i + 1] + 0.114f * pixels[i + 2]);
    return luma;
}

// The share of inner pixels, 0 to 1, that lie on a visible edge. The outermost rows and columns
// have no neighbour on one side and are left out of both counts: a picture of 270 x 480 is judged
// on 268 x 478 pixels.
double edge_density(std::span<const std::uint8_t> rgba, int width, int height) {
    if (width <= 2 || height <= 2) return 0;
    const auto luma = rgba_luma(rgba, 4);
    if (luma.size() < std::size_t(width) * std::size_t(height)) return 0;
    auto at = [&](int x, int y) { return luma[std::size_t(y) * width + x]; };
    std::uint64_t edges = 0;
    for (int y = 1; y <= height - 2; ++y)
        for (int x = 1; x <= width - 2; ++x) {
            // Compares the neighbours on either side, not the pixel itself. A horizontal ramp of
            // 19 levels a pixel gives 38 and does not count, one of 21 gives 42 and does, so soft
            // gradients add nothing while outlines and lettering do.
            const float g = std::abs(at(x, y + 1) - at(x, y - 1)) + std::abs(at(x + 1, y) - at(x - 1, y));
            if (g > 40) ++edges;
        }
    return static_cast<double>(edges) / (static_cast<double>(width - 2) * static_cast<double>(height - 2));
}

// Moments at 45, 75 and 97 % of the duration, held at least 0.05 s before the end and never
// negative. For d = 4 they are 1.8, 3.0 and 3.88; for d = 1 the last is cut from 0.97 to 0.95.
std::vector<double> probe_times(double d) {
    std::vector<double> times;
    for (double f : {0.45, 0.75, 0.97}) times.push_back(std::min(std::max(d - 0.05, 0.0), std::max(f * d, 0.0)));
    return times;
}

// Describes a film that holds nothing but this component. The element starts at 0, so the page's
// time is the component's local time and callers can seek with local times directly.
json single_component_spec(std::string_view name, const json& props, double duration, const json& words,
                           std::uint32_t width, std::uint32_t height) {
    const bool full = component_layout_hint(name) == "fullscreen-graphic";
    std::string accent = "#ffc24b";
    // The types are tested from the outside in because the JSON library throws when a non-object
    // is indexed by key or a non-string is read as a string. Anything unexpected leaves the
    // default accent.
    if (props.is_object() && props.contains("__theme") && props["__theme"].is_object()) {
        const json& theme = props["__theme"];
        if (theme.contains("accent") && theme["accent"].is_string()) accent = theme["accent"].get<std::string>();
    }
    // JSON has no infinity or NaN, so a duration that is not finite becomes null.
    const json duration_value = std::isfinite(duration) ? json(duration) : json();
    // Props written by a model may name any local file; only allowed ones reach the page.
    json element = {{"name", name},
                    {"start", 0},
                    {"duration", duration_value},
                    {"props", localize_prop_paths(props, motion_page_allowed_roots())},
                    {"full", full}};
    return {
        {"width", width},
        {"height", height},
        {"fps", 30},
        {"duration", duration_value},
        {"theme", {{"accent", accent}, {"text", "#f7f5f0"}, {"headingFont", "Bahnschrift"}, {"bodyFont", "Segoe UI"}}},
        {"words", words},
        {"elements", json::array({element})},
        {"base", full ? "color" : "image"},
        {"bg", nullptr},
        {"cam", nullptr},
        {"footage", nullptr}};
}

// All items share one browser page, but each loads the runtime page afresh. Only a missing library
// or a browser that does not start fails the call; an item's own trouble goes into its result.
Result<std::vector<ComponentProbeResult>> probe_motion_components(std::span<const ComponentProbe> items,
                                                                  const fs::path& profile) {
    const auto library = find_motion_library();
    if (!library) return fail(library_missing_error());
    auto session = TRY(start_browser_session(profile, 1, single_page_options(*library)));
    CdpConnection& page = session->pages.front();
    const std::string url = page_file_url(*library / "runtime.html");
    std::vector<ComponentProbeResult> results;
    for (const auto& item : items) {
        // The result is added before anything can fail, so results stay index for index with the
        // items. The reference holds until the next item grows the vector.
        ComponentProbeResult& result = results.emplace_back();
        const json spec =
            single_component_spec(item.name, item.props, item.duration, item.words, item.width, item.height);
        // The size is set before the page loads, so the runtime starts at this item's dimensions.
        if (auto sized = set_page_viewport(page, item.width, item.height); !sized) {
            result.errors.push_back("page: " + sized.error().message());
            continue;
        }
        if (auto ready = navigate_and_wait(page, url, probe_ready_expression); !ready) {
            result.errors.push_back("page: " + ready.error().message());
            continue;
        }
        if (auto loaded = evaluate_script_with_timeout(page, probe_load_expression(spec), true, probe_load_limit_ms);
            !loaded) {
            result.errors.push_back(build_failure_text(loaded.error()));
            continue;
        }
        // A failed seek is noted and the remaining moments are still tried.
        for (double t : probe_times(item.duration)) {
            auto sought = evaluate_script_with_timeout(page, still_seek_expression(t), true, probe_seek_limit_ms);
            if (!sought) {
                result.errors.push_back(seek_failure_text(t, sought.error()));
                continue;
            }
            // A quarter-size capture is enough for the measure: a frame of 1080 x 1920 arrives as
            // 270 x 480. If it cannot be taken or decoded, the moment is passed over without an
            // error.
            auto shot = capture_screenshot(page, item.width, item.height, 0.25, false, 0);
            if (!shot) continue;
            auto picture = decode_png_rgba(*shot);
            if (!picture || picture->width <= 2 || picture->height <= 2) continue;
            const double density = edge_density(picture->pixels, picture->width, picture->height);
            // The highest density of the moments counts, so a component that is still empty at the
            // first one is judged by its fullest.
            if (std::isfinite(density) && density > result.coverage) result.coverage = density;
        }
        // Asked for after the seeks, so that errors raised while drawing are included.
        if (auto errors = evaluate_script(page, page_errors_expression, false); errors && errors->is_array())
            for (const auto& text : *errors)
                if (text.is_string()) result.errors.push_back(text.get<std::string>());
    }
    // The loop leaves an item only by `continue`, so every path after the start of the session
    // arrives here.
    close_browser_session(*session);
    return results;
}

// Six moments from entry to exit, as text may move in between. For d = 10 they are 1.2, 3, 5, 7, 9
// and 9.9; a negative duration gives zeros.
std::vector<double> text_row_times(double d) {
    std::vector<double> times;
    for (double f : {0.12, 0.3, 0.5, 0.7, 0.9, 0.99}) times.push_back(std::max(0.0, f * d));
    return times;
}

namespace {

// Empty means nothing measured yet. After that the span only grows: 0.2 to 0.3 joined with 0.25 to
// 0.5 gives 0.2 to 0.5.
void widen(std::optional<std::pair<double, double>>& rows, double top, double bottom) {
    if (!rows)
        rows = std::pair{top, bottom};
    else
        rows = std::pair{std::min(rows->first, top), std::max(rows->second, bottom)};
}

// The rows in which two captures of one size differ.
std::optional<std::pair<int, int>> differing_rows(const RgbaPicture& a, const RgbaPicture& b) {
    if (a.width != b.width || a.height != b.height) return std::nullopt;
    // Starting values that no row has produced: if no pixel differs, `last` stays below `first`
    // and the result is empty.
    int first = a.height, last = -1;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const std::size_t i = (std::size_t(y) * a.width + x) * 4;
            int d = 0;
            for (int c = 0; c < 4; ++c) d += std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c]));
            // The differences of the four channels are added up and must exceed 24. Six levels in
            // each channel make 24 and are ignored, seven make 28 and count. One such pixel
            // settles the row.
            if (d > 24) {
                first = std::min(first, y), last = std::max(last, y);
                break;
            }
        }
    if (last < first) return std::nullopt;
    // The second value is one past the last differing row, so a single row still has a height of
    // 1.
    return std::pair{first, last + 1};
}

}  // namespace

// Measures where text stands in two ways, both as shares of the frame height: `laid_out` from what
// the page reports, and `drawn`, only on request, from captures with and without the text. Each is
// the span over all the moments tried.
Result<std::vector<ComponentTextRows>> measure_component_text_rows(std::span<const TextRowsProbe> items,
                                                                   const fs::path& profile, bool drawn) {
    const auto library = find_motion_library();
    if (!library) return fail(library_missing_error());
    auto session = TRY(start_browser_session(profile, 1, single_page_options(*library)));
    CdpConnection& page = session->pages.front();
    const std::string url = page_file_url(*library / "runtime.html");
    constexpr double capture_scale = 0.25;
    std::vector<ComponentTextRows> results;
    for (const auto& item : items) {
        ComponentTextRows& result = results.emplace_back();
        // Held as a double so that the divisions below keep their fractions.
        const double h = item.height;
        const json spec =
            single_component_spec(item.name, item.props, item.duration, json::array(), item.width, item.height);
        if (auto sized = set_page_viewport(page, item.width, item.height); !sized) {
            result.errors.push_back("page: " + sized.error().message());
            continue;
        }
        if (auto ready = navigate_and_wait(page, url, probe_ready_expression); !ready) {
            result.errors.push_back("page: " + ready.error().message());
            continue;
        }
        if (auto loaded = evaluate_script_with_timeout(page, page_load_expression(spec), true, probe_load_limit_ms);
            !loaded) {
            result.errors.push_back(build_failure_text(loaded.error()));
            continue;
        }
        for (double t : item.times.empty() ? text_row_times(item.duration) : item.times) {
            if (auto sought = evaluate_script_with_timeout(page, still_seek_expression(t), true, probe_seek_limit_ms);
                !sought) {
                result.errors.push_back(seek_failure_text(t, sought.error()));
                continue;
            }
            // An answer of another shape, such as null, adds nothing. Text reaching outside the
            // frame is cut to it: in a frame 1920 high, rows -50 to 480 become 0 to 0.25.
            if (auto rows = evaluate_script(page, "window.__textRows()", false);
                rows && rows->is_object() && rows->contains("top") && rows->contains("bottom") &&
                (*rows)["top"].is_number() && (*rows)["bottom"].is_number())
                widen(result.laid_out, std::clamp((*rows)["top"].get<double>() / h, 0.0, 1.0),
                      std::clamp((*rows)["bottom"].get<double>() / h, 0.0, 1.0));
            if (!drawn) continue;
            // The same moment is captured with the text and again with it hidden, with no seek
            // between, so what differs is the text. The text is shown again before the captures
            // are checked; otherwise a failed capture would leave it hidden for the next moment.
            auto shown = capture_screenshot(page, item.width, item.height, capture_scale, false, 0);
            (void)evaluate_script(page, "window.__hideText(true)", false);
            auto hidden = capture_screenshot(page, item.width, item.height, capture_scale, false, 0);
            (void)evaluate_script(page, "window.__hideText(false)", false);
            if (!shown || !hidden) continue;
            const auto a = decode_png_rgba(*shown), b = decode_png_rgba(*hidden);
            if (!a || !b) continue;
            // Divided by the capture's own height because it is reduced: rows 120 up to 180 of 480
            // give 0.25 to 0.375.
            if (auto rows = differing_rows(*a, *b))
                widen(result.drawn, double(rows->first) / a->height, double(rows->second) / a->height);
        }
        if (auto errors = evaluate_script(page, page_errors_expression, false); errors && errors->is_array())
            for (const auto& text : *errors)
                if (text.is_string()) result.errors.push_back(text.get<std::string>());
    }
    close_browser_session(*session);
    return results;
}

// Returns the stills that succeeded along with the errors met on the way. Only a missing library,
// a browser that does not start or a page that does not load fails the whole call.
Result<BespokeStills> render_bespoke_stills(std::string_view name, const json& props, double duration,
                                            const json& words, std::span<const double> times,
                                            const std::optional<fs::path>& film_still, double scale,
                                            const fs::path& profile, std::uint32_t capture_height) {
    const auto library = find_motion_library();
    if (!library) return fail(library_missing_error());
    const json spec = single_component_spec(name, props, duration, words);
    BrowserOptions options = single_page_options(*library);
    auto session = TRY(start_browser_session(profile, 1, options));
    CdpConnection& page = session->pages.front();
    BespokeStills out;
    // The work sits in a lambda so that an early return, including the one inside TRY, still
    // passes the closing of the session below.
    auto run = [&]() -> Status {
        TRY(navigate_and_wait(page, page_file_url(*library / "runtime.html"), probe_ready_expression));
        if (auto loaded = evaluate_script_with_timeout(page, page_load_expression(spec), true, probe_load_limit_ms);
            !loaded) {
            // A component that does not build is a finding to report, not a failed call: the
            // result has this error and no stills.
            out.errors.push_back(build_failure_text(loaded.error()));
            return {};
        }
        std::error_code ec;
        // The film still is only a backdrop. If it is missing or cannot be set, the stills are
        // made without it.
        if (film_still && fs::is_regular_file(*film_still, ec))
            (void)evaluate_script(page, film_still_expression(page_file_url(*film_still)), false);
        const double capture_scale = std::clamp(scale, 0.2, 1.0);
        for (double t : times) {
            const auto started = std::chrono::steady_clock::now();
            auto sought = evaluate_script_with_timeout(page, still_seek_expression(t), true, probe_seek_limit_ms);
            // Taken before the outcome is tested, so a seek that failed or ran into its limit
            // counts towards the slowest too.
            out.slowest_seek_ms = std::max(out.slowest_seek_ms, elapsed_ms(started));
            if (!sought) {
                out.errors.push_back(seek_failure_text(t, sought.error()));
                continue;
            }
            auto shot = capture_screenshot(page, 1080, capture_height, capture_scale, true, 86);
            // Unlike the probe, a capture that fails is recorded, so each requested time yields
            // either a still or an error.
            if (shot)
                out.stills.push_back({t, std::move(*shot)});
            else
                out.errors.push_back(fmt::format("screenshot at {:.2f} s: {}", t, shot.error().message()));
        }
        // The page may repeat a message already noted during the seeks; each text is added only if
        // it is not in the list yet.
        if (auto errors = evaluate_script(page, page_errors_expression, false); errors && errors->is_array())
            for (const auto& text : *errors)
                if (text.is_string() &&
                    std::find(out.errors.begin(), out.errors.end(), text.get<std::string>()) == out.errors.end())
                    out.errors.push_back(text.get<std::string>());
        return {};
    };
    // The outcome is held until the browser has been closed, and only then turned into a failure
    // or the stills.
    auto done = run();
    close_browser_session(*session);
    if (!done) return fail(done.error());
    return out;
}

}  // namespace qb::motion
