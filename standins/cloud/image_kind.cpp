// Image generation in the stand-in: a real PNG of the aspect asked for, drawn with Cairo from
// colours derived from the prompt, opaque or with a transparent background around its subject.
// A transparent request with an input picture is a cut-out: the answer is the input's own
// pixels with an alpha matte around its subject, as a careful model would return it.
#include "standin_internal.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <cairo.h>
#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

namespace qb::standin {

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// Channels run from 0 to 1, the scale Cairo's colour calls take.
struct Rgb {
    double r, g, b;
};

// A colour from three bytes of the prompt's digest, kept away from black and white.
Rgb colour_at(const std::string& digest_hex, std::size_t at) {
    // Each byte is two hex digits, so `at` counts bytes, not characters: at 6, byte(0) reads
    // digits 12 and 13. Byte 0 gives 0.15 and byte 255 gives 0.85, which are the ends of the
    // range.
    auto byte = [&](std::size_t i) { return std::stoi(digest_hex.substr((at + i) * 2, 2), nullptr, 16) / 255.0; };
    return {0.15 + 0.7 * byte(0), 0.15 + 0.7 * byte(1), 0.15 + 0.7 * byte(2)};
}

// Cairo hands over the PNG in pieces, so each call appends to the std::string passed as closure.
// Any status but success would make Cairo stop writing.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Nothing random goes in: the same size, transparency and prompt give the same drawing, because
// all three colours come from the prompt's digest.
Result<std::string> draw_png(int width, int height, bool transparent, const std::string& prompt) {
    auto digest = base::sha256_hex(prompt);
    Surface surface(cairo_image_surface_create(transparent ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height),
                    &cairo_surface_destroy);
    // Cairo reports failure through the surface's status rather than a null pointer, so the status
    // is what has to be tested before drawing.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return fail(AppError::other("The picture could not be made."));
    Context cr(cairo_create(surface.get()), &cairo_destroy);
    auto a = colour_at(digest, 0);
    auto b = colour_at(digest, 3);
    auto subject = colour_at(digest, 6);

    if (transparent) {
        // CLEAR makes the paint set every pixel to zero alpha. OVER must be restored afterwards,
        // or filling the disc would erase too instead of drawing.
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr.get());
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    } else {
        auto* sky = cairo_pattern_create_linear(0, 0, 0, height);
        cairo_pattern_add_color_stop_rgb(sky, 0, a.r, a.g, a.b);
        cairo_pattern_add_color_stop_rgb(sky, 1, b.r, b.g, b.b);
        cairo_set_source(cr.get(), sky);
        cairo_paint(cr.get());
        // The context keeps its own reference to a pattern set as its source, so this gives up
        // only the reference held here.
        cairo_pattern_destroy(sky);
        // A horizon band, so that the picture has some structure to look at.
        cairo_set_source_rgba(cr.get(), b.g, b.b, b.r, 0.6);
        // The band covers the bottom 30 percent. At 0.6 opacity the gradient still shows through
        // it.
        cairo_rectangle(cr.get(), 0, height * 0.7, width, height * 0.3);
        cairo_fill(cr.get());
    }
    // The subject: a shaded disc in the middle, well inside every edge.
    double radius = std::min(width, height) * 0.3;
    // The small inner circle sits up and left of the centre, which puts the white highlight there.
    // The outer circle matches the arc filled below, so the shade reaches the subject colour
    // exactly at the rim. At 768 by 432 the radius is 129.6, so the disc spans 86.4 to 345.6 from
    // top to bottom.
    auto* shade =
        cairo_pattern_create_radial(width * 0.45, height * 0.45, radius * 0.1, width * 0.5, height * 0.5, radius);
    cairo_pattern_add_color_stop_rgba(shade, 0, 1, 1, 1, 1);
    cairo_pattern_add_color_stop_rgba(shade, 1, subject.r, subject.g, subject.b, 1);
    cairo_set_source(cr.get(), shade);
    cairo_arc(cr.get(), width * 0.5, height * 0.5, radius, 0, 6.283185307179586);
    cairo_fill(cr.get());
    cairo_pattern_destroy(shade);
    // The surface has its own owner, so it outlives the context and can still be encoded below.
    cr.reset();

    std::string png;
    if (cairo_surface_write_to_png_stream(surface.get(), append_bytes, &png) != CAIRO_STATUS_SUCCESS)
        return fail(AppError::other("The picture could not be written."));
    return png;
}

// Decodes the whole payload just to prove it is valid Base64. Whether the bytes are a picture is
// found out only when ffmpeg reads them in decode_input_picture.
bool is_data_url(std::string_view text) {
    if (!text.starts_with("data:image/")) return false;
    auto comma = text.find(";base64,");
    if (comma == std::string_view::npos) return false;
    auto data = text.substr(comma + 8);
    return !data.empty() && base::base64_decode(data).has_value();
}

// The input of a cut-out as ffmpeg decodes it: rows of R, G, B bytes.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::string pixels;
};

// Cut-out inputs are scaled down to fit this many pixels a side.
constexpr int cutout_max_side = 2048;

// Reads one decimal header field of a binary PPM after white space.
std::optional<int> ppm_number(std::string_view data, std::size_t& at) {
    while (at < data.size() && (data[at] == ' ' || data[at] == '\n' || data[at] == '\r' || data[at] == '\t')) ++at;
    // At most six digits are taken, so the value stays within 999999 and cannot overflow an int.
    // `at` is left on the byte after the last digit read, where the next call carries on.
    int value = 0;
    std::size_t start = at;
    while (at < data.size() && data[at] >= '0' && data[at] <= '9' && at - start < 6)
        value = value * 10 + (data[at++] - '0');
    if (at == start) return std::nullopt;
    return value;
}

// Expects a URL that is_data_url accepts, since the marker's position is used without a check. The
// 8 is the length of ";base64,".
Result<RgbPicture> decode_input_picture(std::string_view data_url) {
    auto comma = data_url.find(";base64,");
    auto bytes = TRY(base::base64_decode(data_url.substr(comma + 8)));
    auto ffmpeg = settings::cached_ffmpeg_path();
    if (!ffmpeg) return fail(AppError::other("The cut-out could not be made: ffmpeg is not installed."));
    auto spec = ffmpeg::hidden_command(*ffmpeg);
    // The min() terms stop small pictures from being enlarged, and the decrease option keeps the
    // proportions: 4096 by 1024 becomes 2048 by 512. PPM is asked for because its header carries
    // the resulting size, which is not known beforehand.
    spec.argv.insert(
        spec.argv.end(),
        {"-v", "error", "-i", "pipe:0", "-vf",
         fmt::format("scale=w='min(iw,{0})':h='min(ih,{0})':force_original_aspect_ratio=decrease", cutout_max_side),
         "-frames:v", "1", "-f", "image2pipe", "-c:v", "ppm", "-pix_fmt", "rgb24", "-"});
    spec.stdin_data = std::move(bytes);
    auto out = TRY(platform::run_process(spec, std::chrono::minutes(2)));
    if (!out.exit.success())
        return fail(AppError::invalid("inputImage is not a picture: " + base::utf8_lossy(out.stderr_text)));
    std::string_view ppm = out.stdout_text;
    // Starts past the two-byte "P6" mark.
    std::size_t at = 2;
    // Each field is read only if the one before it was found, so a maxval implies a width and a
    // height and the dereferences below hold. A maxval of 255 means one byte per channel, which
    // the size sum relies on.
    auto width = ppm.starts_with("P6") ? ppm_number(ppm, at) : std::nullopt;
    auto height = width ? ppm_number(ppm, at) : std::nullopt;
    auto maxval = height ? ppm_number(ppm, at) : std::nullopt;
    if (!maxval || *maxval != 255 || *width <= 0 || *height <= 0 || at >= ppm.size())
        return fail(AppError::other("The cut-out could not be made: ffmpeg gave no picture."));
    ++at;  // the one white-space byte before the pixels
    auto size = static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height) * 3;
    // The check above ensured `at` was inside the data before it moved on by one, so this
    // subtraction cannot wrap.
    if (ppm.size() - at < size)
        return fail(AppError::other("The cut-out could not be made: the picture is cut short."));
    return RgbPicture{*width, *height, std::string(ppm.substr(at, size))};
}

// The matte of a cut-out: the background is what reaches the picture's border through pixels
// close to one of the border's common colours (the photo's own backdrop and any padding around
// it); everything else is the subject.
std::vector<bool> subject_matte(const RgbPicture& picture) {
    const int w = picture.width;
    const int h = picture.height;
    auto channel = [&](int x, int y, int c) {
        return static_cast<int>(
            static_cast<unsigned char>(picture.pixels[(static_cast<std::size_t>(y) * w + x) * 3 + c]));
    };
    // The border's colours, by 4-bit cells, with their mean colour.
    struct Cell {
        long count = 0;
        long sum[3] = {0, 0, 0};
    };
    std::map<int, Cell> cells;
    long border = 0;
    auto count_border = [&](int x, int y) {
        // Keeps the top four bits of each channel, so near shades share a cell: (200, 100, 50)
        // gives 0xC63.
        int key = (channel(x, y, 0) >> 4) << 8 | (channel(x, y, 1) >> 4) << 4 | (channel(x, y, 2) >> 4);
        auto& cell = cells[key];
        ++cell.count;
        for (int c = 0; c < 3; ++c) cell.sum[c] += channel(x, y, c);
        ++border;
    };
    // The rows take the corners, so the columns below start at 1 and stop one short to avoid
    // counting them again.
    for (int x = 0; x < w; ++x) count_border(x, 0), count_border(x, h - 1);
    for (int y = 1; y + 1 < h; ++y) count_border(0, y), count_border(w - 1, y);
    std::vector<std::array<int, 3>> backdrop;
    // A cell needs at least 2 percent of the border. A 100 by 100 picture has 396 border pixels,
    // so 8 are enough and 7 are not. If no cell gets there, the backdrop list stays empty and the
    // whole picture counts as subject.
    for (const auto& [key, cell] : cells)
        if (cell.count * 50 >= border)
            backdrop.push_back({static_cast<int>(cell.sum[0] / cell.count), static_cast<int>(cell.sum[1] / cell.count),
                                static_cast<int>(cell.sum[2] / cell.count)});
    // The largest difference in any one channel decides, with 40 still matching. Against (200,
    // 200, 200), the pixel (165, 200, 230) is 35 off and matches, while (159, 200, 200) is 41 off
    // and does not.
    constexpr int tolerance = 40;
    auto is_backdrop = [&](int x, int y) {
        for (const auto& colour : backdrop) {
            int worst = 0;
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(channel(x, y, c) - colour[c]));
            if (worst <= tolerance) return true;
        }
        return false;
    };
    std::vector<bool> background(static_cast<std::size_t>(w) * h, false);
    std::vector<std::pair<int, int>> todo;
    // Marks a pixel before queuing it, so each one enters the list at most once and the fill is
    // sure to end. Meeting a corner twice in the seeding below is harmless for the same reason.
    auto visit = [&](int x, int y) {
        auto at = static_cast<std::size_t>(y) * w + x;
        if (background[at] || !is_backdrop(x, y)) return;
        background[at] = true;
        todo.emplace_back(x, y);
    };
    for (int x = 0; x < w; ++x) visit(x, 0), visit(x, h - 1);
    for (int y = 0; y < h; ++y) visit(0, y), visit(w - 1, y);
    // An explicit stack replaces recursion, whose depth could grow with the number of pixels. Only
    // the four direct neighbours are followed, so the fill does not slip through diagonal gaps,
    // and a backdrop-coloured patch enclosed by the subject stays part of it.
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        if (x > 0) visit(x - 1, y);
        if (x + 1 < w) visit(x + 1, y);
        if (y > 0) visit(x, y - 1);
        if (y + 1 < h) visit(x, y + 1);
    }
    // From here true means subject, which is how cut_out_png reads the flags.
    background.flip();
    return background;
}

// The cut-out of the input picture as an RGBA PNG; `redrawn` inverts the subject's colours, the
// way a model that repainted the subject would fail.
Result<std::string> cut_out_png(const RgbPicture& picture, bool redrawn) {
    auto subject = subject_matte(picture);
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height),
                    &cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return fail(AppError::other("The picture could not be made."));
    // Cairo requires a flush before its pixels are touched directly, and cairo_surface_mark_dirty
    // after, so that it does not work from stale contents.
    cairo_surface_flush(surface.get());
    auto* data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < picture.height; ++y) {
        // The stride is in bytes, so the row offset is added before the cast to 32-bit pixels.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < picture.width; ++x) {
            auto at = static_cast<std::size_t>(y) * picture.width + x;
            if (!subject[at]) {
                // With premultiplied alpha, a fully transparent pixel must have zero colour as
                // well.
                row[x] = 0;
                continue;
            }
            std::uint32_t rgb[3];
            for (int c = 0; c < 3; ++c) {
                auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(picture.pixels[at * 3 + c]));
                // Inverting turns 200 into 55. The matte is untouched, so a redrawn cut-out keeps
                // the right outline and differs only in its colours.
                rgb[c] = redrawn ? 255 - v : v;
            }
            // Fully opaque, so the premultiplied form is the colour itself.
            row[x] = 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
        }
    }
    cairo_surface_mark_dirty(surface.get());
    std::string png;
    if (cairo_surface_write_to_png_stream(surface.get(), append_bytes, &png) != CAIRO_STATUS_SUCCESS)
        return fail(AppError::other("The picture could not be written."));
    return png;
}

// Both conditions are needed: a transparent background alone gets a drawn disc, and an input
// picture alone only changes the colour seed.
bool is_cut_out_request(const Json& body) {
    return body.value("background", "opaque") == "transparent" && body.contains("inputImage");
}

// Sets how many of the coming cut-outs take_image_variant will mark. The number replaces what was
// left rather than adding to it, a missing count means 1, and 0 switches the marking off.
ApiReply post_mismatching_cutouts(Call& c) {
    int count = 1;
    if (c.body.is_object() && c.body.contains("count")) {
        const auto& v = c.body["count"];
        if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 1000)
            return invalid("count must be a whole number from 0 to 1000.");
        count = static_cast<int>(v.get<std::int64_t>());
    }
    c.svc.controls.mismatching_cutouts = count;
    return json_reply(200, Json{{"mismatching", count}});
}

}  // namespace

// Uses up one of the set number per call, so it should be called once for each cut-out. Other
// requests get an empty text and leave the number alone. The word returned is the one image_run
// compares tools.variant with.
std::string take_image_variant(Controls& controls, const Json& body) {
    if (controls.mismatching_cutouts <= 0 || !is_cut_out_request(body)) return {};
    --controls.mismatching_cutouts;
    return "mismatching";
}

std::vector<Route> image_control_routes() {
    return {{"POST", "/_standin/images/mismatching-cutouts", Access::open, post_mismatching_cutouts}};
}

// A final picture has twice the draft's side lengths: 16:9 is 768 by 432 as a draft and 1536 by
// 864 otherwise. The empty result for an unknown aspect also serves image_price as its check.
std::optional<std::pair<int, int>> image_size(std::string_view aspect, bool draft) {
    int scale = draft ? 1 : 2;
    if (aspect == "1:1") return std::pair{512 * scale, 512 * scale};
    if (aspect == "16:9") return std::pair{768 * scale, 432 * scale};
    if (aspect == "9:16") return std::pair{432 * scale, 768 * scale};
    return std::nullopt;
}

// Checks the request as well as pricing it, and the first failing field decides the error.
// image_run repeats none of these checks, so a body should pass here first.
Result<std::int64_t> image_price(const Json& body) {
    auto aspect = text_field(body, "aspect");
    if (!aspect || !image_size(*aspect, true)) return fail(AppError::invalid("aspect must be 1:1, 16:9 or 9:16."));
    if (body.contains("background")) {
        auto background = text_field(body, "background");
        if (!background || (*background != "opaque" && *background != "transparent"))
            return fail(AppError::invalid("background must be opaque or transparent."));
    }
    auto prompt = text_field(body, "prompt");
    if (!prompt || prompt->find_first_not_of(" \t\r\n") == std::string::npos)
        return fail(AppError::invalid("prompt must be text that is not empty."));
    if (body.contains("count") && body["count"] != 1) return fail(AppError::invalid("count must be 1."));
    if (body.contains("draft") && !body["draft"].is_boolean())
        return fail(AppError::invalid("draft must be true or false."));
    if (body.contains("inputImage")) {
        auto input = text_field(body, "inputImage");
        if (!input || !is_data_url(*input))
            return fail(AppError::invalid("inputImage must be a data: URL of a picture in Base64."));
    }
    // The draft flag was checked above, so it can be read as a boolean. Quality affects the price
    // only, as image_run does not read it.
    return picture_credits(body.value("quality", "balanced"), body.value("draft", false));
}

Result<Json> image_run(const Json& body, const JobTools& tools) {
    bool draft = body.value("draft", false);
    // Dereferenced without a check, so an aspect unknown to image_size must have been refused
    // earlier.
    auto [width, height] = *image_size(body.value("aspect", "1:1"), draft);
    bool transparent = body.value("background", "opaque") == "transparent";
    if (is_cut_out_request(body)) {
        // A cut-out ignores the prompt, the aspect and the draft flag. Its size is that of the
        // decoded input, which is why the answer reports the picture's own width and height.
        auto picture = TRY(decode_input_picture(body["inputImage"].get<std::string>()));
        auto png = TRY(cut_out_png(picture, tools.variant == "mismatching"));
        auto url = tools.put_file(std::move(png), "image/png");
        return Json{
            {"images",
             Json::array({Json{
                 {"url", url}, {"width", picture.width}, {"height", picture.height}, {"mimeType", "image/png"}}})}};
    }
    // The input picture only shifts the colours: the stand-in does not edit pictures.
    auto seed_text = body.value("prompt", "") + (body.contains("inputImage") ? "|edit" : "");
    // The added "|edit" changes the digest, so the same prompt gets other colours once an input
    // picture is attached, whatever that picture shows.
    auto png = TRY(draw_png(width, height, transparent, seed_text));
    auto url = tools.put_file(std::move(png), "image/png");
    return Json{
        {"images", Json::array({Json{{"url", url}, {"width", width}, {"height", height}, {"mimeType", "image/png"}}})}};
}

}  // namespace qb::standin
