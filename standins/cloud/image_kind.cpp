// Image generation in the stand-in: a real PNG of the aspect asked for, drawn with Cairo from
// colours derived from the prompt, opaque or with a transparent background around its subject.
#include "standin_internal.hpp"

#include <memory>

#include <cairo.h>
#include <fmt/format.h>

#include "base/base.hpp"

namespace qb::standin {

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

struct Rgb {
    double r, g, b;
};

// A colour from three bytes of the prompt's digest, kept away from black and white.
Rgb colour_at(const std::string& digest_hex, std::size_t at) {
    auto byte = [&](std::size_t i) { return std::stoi(digest_hex.substr((at + i) * 2, 2), nullptr, 16) / 255.0; };
    return {0.15 + 0.7 * byte(0), 0.15 + 0.7 * byte(1), 0.15 + 0.7 * byte(2)};
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

Result<std::string> draw_png(int width, int height, bool transparent, const std::string& prompt) {
    auto digest = base::sha256_hex(prompt);
    Surface surface(cairo_image_surface_create(transparent ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height),
                    &cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return fail(AppError::other("The picture could not be made."));
    Context cr(cairo_create(surface.get()), &cairo_destroy);
    auto a = colour_at(digest, 0);
    auto b = colour_at(digest, 3);
    auto subject = colour_at(digest, 6);

    if (transparent) {
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr.get());
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    } else {
        auto* sky = cairo_pattern_create_linear(0, 0, 0, height);
        cairo_pattern_add_color_stop_rgb(sky, 0, a.r, a.g, a.b);
        cairo_pattern_add_color_stop_rgb(sky, 1, b.r, b.g, b.b);
        cairo_set_source(cr.get(), sky);
        cairo_paint(cr.get());
        cairo_pattern_destroy(sky);
        // A horizon band, so that the picture has some structure to look at.
        cairo_set_source_rgba(cr.get(), b.g, b.b, b.r, 0.6);
        cairo_rectangle(cr.get(), 0, height * 0.7, width, height * 0.3);
        cairo_fill(cr.get());
    }
    // The subject: a shaded disc in the middle, well inside every edge.
    double radius = std::min(width, height) * 0.3;
    auto* shade = cairo_pattern_create_radial(width * 0.45, height * 0.45, radius * 0.1, width * 0.5, height * 0.5, radius);
    cairo_pattern_add_color_stop_rgba(shade, 0, 1, 1, 1, 1);
    cairo_pattern_add_color_stop_rgba(shade, 1, subject.r, subject.g, subject.b, 1);
    cairo_set_source(cr.get(), shade);
    cairo_arc(cr.get(), width * 0.5, height * 0.5, radius, 0, 6.283185307179586);
    cairo_fill(cr.get());
    cairo_pattern_destroy(shade);
    cr.reset();

    std::string png;
    if (cairo_surface_write_to_png_stream(surface.get(), append_bytes, &png) != CAIRO_STATUS_SUCCESS)
        return fail(AppError::other("The picture could not be written."));
    return png;
}

bool is_data_url(std::string_view text) {
    if (!text.starts_with("data:image/")) return false;
    auto comma = text.find(";base64,");
    if (comma == std::string_view::npos) return false;
    auto data = text.substr(comma + 8);
    return !data.empty() && base::base64_decode(data).has_value();
}

}  // namespace

std::optional<std::pair<int, int>> image_size(std::string_view aspect, bool draft) {
    int scale = draft ? 1 : 2;
    if (aspect == "1:1") return std::pair{512 * scale, 512 * scale};
    if (aspect == "16:9") return std::pair{768 * scale, 432 * scale};
    if (aspect == "9:16") return std::pair{432 * scale, 768 * scale};
    return std::nullopt;
}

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
    if (body.contains("draft") && !body["draft"].is_boolean()) return fail(AppError::invalid("draft must be true or false."));
    if (body.contains("inputImage")) {
        auto input = text_field(body, "inputImage");
        if (!input || !is_data_url(*input))
            return fail(AppError::invalid("inputImage must be a data: URL of a picture in Base64."));
    }
    return body.value("draft", false) ? 3 : 6;
}

Result<Json> image_run(const Json& body, const JobTools& tools) {
    bool draft = body.value("draft", false);
    auto [width, height] = *image_size(body.value("aspect", "1:1"), draft);
    bool transparent = body.value("background", "opaque") == "transparent";
    // The input picture only shifts the colours: the stand-in does not edit pictures.
    auto seed_text = body.value("prompt", "") + (body.contains("inputImage") ? "|edit" : "");
    auto png = TRY(draw_png(width, height, transparent, seed_text));
    auto url = tools.put_file(std::move(png), "image/png");
    return Json{{"images", Json::array({Json{{"url", url}, {"width", width}, {"height", height},
                                             {"mimeType", "image/png"}}})}};
}

}  // namespace qb::standin
