// The motion component preview: one still of a component over a neutral dark ground, cached on
// disk by the component's name and props.
#include "motion_design/motion_preview.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/base.hpp"
#include "media/media.hpp"
#include "motion_design/catalog.hpp"
#include "motion_design/prop_schema.hpp"
#include "render/render.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::motion_design {

namespace fs = std::filesystem;

namespace {

// Turns a component name and its props into a cached still: the props are checked against the
// catalogue entry, a one-scene film is built around the component, and a single frame of it is
// rendered to a JPEG. The length taken from the entry sets both the scene's duration and the
// moment of the still. A hash of name and props names the file, so a repeated request finds the
// existing picture and skips the rendering.
constexpr double preview_min_length = 2.5;
constexpr double preview_max_length = 6.0;
constexpr int preview_word_count = 12;

}  // namespace

double motion_preview_length(const nlohmann::json& entry) {
    if (!entry.is_object()) return preview_min_length;
    auto it = entry.find("min_duration");
    if (it == entry.end() || !it->is_number()) return preview_min_length;
    const double wanted = it->get<double>();
    // Handled before the clamp, which would pass NaN through: NaN fails the comparison and gets
    // the minimum, as negative infinity does, while positive infinity gets the maximum.
    if (!std::isfinite(wanted)) return wanted > 0 ? preview_max_length : preview_min_length;
    return std::clamp(wanted, preview_min_length, preview_max_length);
}

timeline::Timeline motion_preview_timeline(std::string_view name, const nlohmann::json& props, double length) {
    timeline::Timeline film;
    film.version = 1;
    film.width = 1080;
    film.height = 1920;
    film.fps = 30;

    timeline::Scene scene;
    scene.id = "preview";
    scene.duration = length;
    // Each word lasts 0.3 s with a 0.05 s gap; the last runs from 4.05 to 4.35 s, so in a 2.5 s
    // scene the words from index 7 (2.65 s) on start after its end.
    for (int i = 0; i < preview_word_count; ++i)
        scene.words.push_back({0.2 + 0.35 * i, 0.5 + 0.35 * i, fmt::format("slovo{}", i)});

    timeline::Layer ground;
    ground.id = "bg";
    ground.source = timeline::LayerSourceColor{"#1B1F27"};
    ground.fit = timeline::LayerFit::cover;
    scene.layers.push_back(std::move(ground));

    timeline::Graphic graphic;
    graphic.id = "c";
    graphic.start = 0.0;
    graphic.duration = length;
    graphic.animation = timeline::GraphicAnimation::none;
    graphic.kind = timeline::GraphicKindComponent{std::string(name), json::Any(props)};
    scene.graphics.push_back(std::move(graphic));

    film.scenes.push_back(std::move(scene));
    return film;
}

std::string motion_preview_key(std::string_view name, const nlohmann::json& props) {
    // nlohmann::json keeps object keys in ascending byte order, so the compact dump is canonical.
    const auto text = fmt::format("{}|{}", name, props.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // Twenty hex digits keep 80 bits of the hash.
    return base::sha256_hex(text).substr(0, 20);
}

Result<fs::path> render_motion_preview(AppState& state, std::string_view name, const nlohmann::json& props) {
    const auto catalogue = TRY(load_motion_catalog());
    const nlohmann::json* entry = find_catalog_entry(catalogue, name);
    if (!entry) return fail(AppError::not_found(fmt::format("Component {} does not exist.", name)));
    // An entry without "props" accepts whatever props the caller sends.
    if (auto schema = entry->find("props"); schema != entry->end())
        if (auto violation = validate_against_schema(*schema, props, name))
            return fail(AppError::invalid(std::move(*violation)));

    const double length = motion_preview_length(*entry);
    const auto film = motion_preview_timeline(name, props, length);
    const fs::path folder = state.data_dir / "motion-previews";
    const fs::path preview = folder / (motion_preview_key(name, props) + ".jpg");

    std::error_code ec;
    if (!fs::is_regular_file(preview, ec)) {
        const auto ffmpeg = TRY(settings::ffmpeg_path(state));
        // Rendered beside the preview and moved into place, so a half-written still is never
        // served and two requests for one key cannot see each other's partial file.
        const fs::path partial = base::unique_temp_beside(preview, "jpg");
        // The still is taken at 60% of the scene: 1.5 s into a 2.5 s preview, 3.6 s into a 6 s
        // one.
        auto made = render::render_frame_at(ffmpeg, film, 0.6 * length, folder / "cache", partial);
        if (made) {
            fs::rename(partial, preview, ec);
            // A failed move becomes the result's error, so it shares the cleanup below with a
            // failed render.
            if (ec) made = fail(AppError::io(ec));
        }
        if (!made) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            return fail(std::move(made.error()));
        }
    }
    // Runs for a cached still as well as for a new one.
    media::allow_in_asset_scope(preview);
    return preview;
}

}  // namespace qb::motion_design
