// What the page learns of the picture under it: a coarse brightness and detail grid of the
// scene's base layer, and the base footage itself as JPEG frames for the 3-D card components,
// both framed as the segment graph frames the layer and cached in the overlay folder.
#include <cmath>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ffmpeg/tool_location.hpp"
#include "filtergraph/fit.hpp"
#include "motion/html_overlay.hpp"
#include "motion/pages.hpp"
#include "platform/platform.hpp"

namespace qb::motion {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A cell covers 4 by 4 pixels of the grey picture, since 36 / 9 and 64 / 16 are both 4. The loops
// and factors in add_background_sample are written for that size, so these four numbers and that
// function have to change together.
constexpr int grid_cols = 9;
constexpr int grid_rows = 16;
constexpr int grey_width = 36;
constexpr int grey_height = 64;

// These texts go into the cache keys, so a changed text makes existing cache entries unreachable.
// Any fit not listed counts as cover.
const char* base_fit_name(timeline::LayerFit fit) {
    switch (fit) {
        case timeline::LayerFit::blurFill: return "blurFill";
        case timeline::LayerFit::contain: return "contain";
        default: return "cover";
    }
}

// For an image only the path is set; in_sec and speed matter only when video is true.
struct BaseSource {
    std::string path;
    bool video = false;
    double in_sec = 0;
    double speed = 1;
};

// std::get throws on any alternative but video, so it relies on base_layer_eligible having ruled
// out colour layers and on the image test coming first.
std::optional<BaseSource> base_source(const timeline::Scene& scene) {
    if (!base_layer_eligible(scene)) return std::nullopt;
    const auto& layer = scene.layers.front();
    if (const auto* image = std::get_if<timeline::LayerSourceImage>(&layer.source)) return BaseSource{image->path};
    const auto& video = std::get<timeline::LayerSourceVideo>(layer.source);
    return BaseSource{video.path, true, video.in_sec, video.speed};
}

// The file's size and modification time, so that a changed file at the same path is noticed.
std::string file_stamp(const std::string& path) {
    // The error_code overloads keep a vanished file from throwing. An unreadable file gives an
    // empty stamp, and the key is then built without one.
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return "";
    const auto time = fs::last_write_time(path, ec);
    if (ec) return "";
    return fmt::format("{}|{}", size, time.time_since_epoch().count());
}

double round2(double v) { return std::round(v * 100.0) / 100.0; }

// Lets prepare_shot_frames skip the costly frame extraction for scenes in which neither component
// appears.
bool has_shot_component(const timeline::Scene& scene) {
    for (const auto& graphic : scene.graphics)
        if (const auto* component = std::get_if<timeline::GraphicKindComponent>(&graphic.kind))
            if (component->name == "shotShatter" || component->name == "footageCard3D") return true;
    return false;
}

// The text goes to a sibling file that is then renamed into place, so a reader finds either the
// whole file or none. Failures are silent: the cost is a missing cache entry.
void write_text_file(const fs::path& path, std::string_view text) {
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing first flushes the buffer, so a failed last write also shows in the stream test.
        out.close();
        if (!out) return;
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) fs::remove(temporary, ec);
}

}  // namespace

// Only the first layer counts: it must have no rect, start within 0.05 s of the scene's start and
// not be a plain colour.
bool base_layer_eligible(const timeline::Scene& scene) {
    if (scene.layers.empty()) return false;
    const auto& layer = scene.layers.front();
    return !layer.rect && layer.start <= 0.05 && !std::holds_alternative<timeline::LayerSourceColor>(layer.source);
}

// Needs at least 36 * 64 = 2304 grey bytes and two vectors of 144 cells. Luma is summed over the
// samples, so the caller must divide it by their number; detail keeps the strongest sample and
// must not be divided.
void add_background_sample(std::span<const std::uint8_t> grey, std::vector<double>& luma_sums,
                           std::vector<double>& detail) {
    auto v = [&](int x, int y) { return grey[std::size_t(y) * grey_width + std::size_t(x)] / 255.0; };
    for (int r = 0; r < grid_rows; ++r)
        for (int c = 0; c < grid_cols; ++c) {
            double sum = 0, d = 0;
            for (int y = 4 * r; y < 4 * r + 4; ++y)
                for (int x = 4 * c; x < 4 * c + 4; ++x) {
                    sum += v(x, y);
                    // The right and lower neighbours may lie in the next cell, so edges on a cell
                    // border count too; the tests only stop at the picture's border.
                    if (x + 1 < grey_width) d += std::abs(v(x + 1, y) - v(x, y));
                    if (y + 1 < grey_height) d += std::abs(v(x, y + 1) - v(x, y));
                }
            // Cells are stored row by row: row 2, column 3 is cell 2 * 9 + 3 = 21.
            const std::size_t cell = std::size_t(r) * grid_cols + std::size_t(c);
            luma_sums[cell] += sum * 0.0625;
            // The factor is 1/32, for 16 pixels with two differences each. The mean is multiplied
            // by 4 and capped at 1: d = 4 gives 0.5, and 8 or more gives 1.
            detail[cell] = std::max(detail[cell], std::min(1.0, d * 0.03125 * 4));
        }
}

json analyse_background(const timeline::Scene& scene, const fs::path& ffmpeg, const fs::path& overlay_dir,
                        double duration) {
    const auto source = base_source(scene);
    if (!source) return nullptr;
    const auto& layer = scene.layers.front();
    std::vector<std::optional<double>> samples;
    if (!source->video) {
        samples.push_back(std::nullopt);
    } else {
        // Scene seconds times speed are source seconds. With in_sec 10, 4 s and speed 2 the span
        // is 8, so the samples lie at 11.2, 14 and 16.8.
        const double span = layer.duration.value_or(duration) * source->speed;
        for (double f : {0.15, 0.5, 0.85}) samples.push_back(source->in_sec + span * f);
    }
    std::string sample_text;
    for (const auto& sample : samples) {
        if (!sample_text.empty()) sample_text += ",";
        sample_text += sample ? fmt::format("{:.3f}", *sample) : std::string("still");
    }
    const std::string key_text =
        "bg-v1|" + source->path + "|" + sample_text + "|" + base_fit_name(layer.fit) + file_stamp(source->path);
    const fs::path cache = overlay_dir / ("bg-" + base::sha256_hex(key_text).substr(0, 20) + ".json");
    if (auto text = base::read_file(cache)) {
        // Parsing without exceptions turns a damaged cache file into a discarded value, and the
        // grid is then computed again.
        json cached = json::parse(*text, nullptr, false);
        if (!cached.is_discarded()) return cached;
    }

    std::vector<double> luma(grid_cols * grid_rows, 0.0), detail(grid_cols * grid_rows, 0.0);
    int counted = 0;
    const std::string graph =
        filtergraph::fit_filters(layer.fit, "0:v", "fo", grey_width, grey_height, "u", std::nullopt) +
        ";[fo]format=gray[out]";
    for (const auto& sample : samples) {
        auto spec = ffmpeg::hidden_command(ffmpeg);
        spec.argv.insert(spec.argv.end(), {"-hide_banner", "-loglevel", "error"});
        if (sample) spec.argv.insert(spec.argv.end(), {"-ss", fmt::format("{:.3f}", std::max(*sample, 0.0))});
        spec.argv.insert(spec.argv.end(), {"-i", source->path, "-frames:v", "1", "-filter_complex", graph, "-map",
                                           "[out]", "-f", "rawvideo", "-"});
        auto run = platform::run_process(spec);
        constexpr std::size_t grey_bytes = grey_width * grey_height;
        // A failed or short sample is skipped, and the grid is built from the others.
        if (!run || !run->exit.success() || run->stdout_text.size() < grey_bytes) continue;
        add_background_sample(std::span(reinterpret_cast<const std::uint8_t*>(run->stdout_text.data()), grey_bytes),
                              luma, detail);
        ++counted;
    }
    // Null is not cached, so a later call tries again.
    if (counted == 0) return nullptr;
    json map = {{"cols", grid_cols}, {"rows", grid_rows}, {"luma", json::array()}, {"detail", json::array()}};
    for (double sum : luma) map["luma"].push_back(round2(sum / counted));
    for (double d : detail) map["detail"].push_back(round2(d));
    write_text_file(cache, map.dump());
    return map;
}

json prepare_shot_frames(const timeline::Scene& scene, const fs::path& ffmpeg, const fs::path& overlay_dir,
                         std::uint32_t fps, double duration) {
    const auto source = base_source(scene);
    if (!source || !has_shot_component(scene)) return nullptr;
    const auto& layer = scene.layers.front();
    // A rate of 60 becomes 30 and one of 5 becomes 10.
    const std::uint32_t rate = std::clamp<std::uint32_t>(fps, 10, 30);
    const double length = std::max(layer.duration.value_or(duration), 0.04);
    std::vector<std::string> extra;
    const double speed = source->video ? source->speed : 0.0;
    // Placed before the input, these limit what is read from the source: 3 s at speed 2 reads 6.3
    // s, with 0.3 s to spare.
    if (source->video)
        extra = {"-ss", fmt::format("{:.3f}", std::max(source->in_sec, 0.0)), "-t",
                 fmt::format("{:.3f}", length * speed + 0.3)};
    std::string extra_text;
    for (const auto& arg : extra) extra_text += (extra_text.empty() ? "" : " ") + arg;
    // The source's size and modification time belong to the key, as they do to the background's:
    // a file replaced at the same path must not show its old frames.
    const std::string key_text =
        fmt::format("ff-v1|{}|{}|{}|{}|{}", source->path, extra_text, speed, rate, base_fit_name(layer.fit)) +
        file_stamp(source->path);
    const fs::path folder = overlay_dir / ("ff-" + base::sha256_hex(key_text).substr(0, 20));
    const json sequence_fps = source->video ? json(rate) : json(0);
    std::error_code ec;
    // done.txt is written only after a successful run, so a folder without it is treated as
    // incomplete and rebuilt.
    if (fs::exists(folder / "done.txt", ec))
        return {{"dir", page_file_url(folder)}, {"count", count_jpg_files(folder)}, {"fps", sequence_fps}};
    // Leftover frames must go, or count_jpg_files would count them with the new ones.
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    if (ec) return nullptr;

    std::string graph = filtergraph::fit_filters(layer.fit, "0:v", "fo", 540, 960, "u", std::nullopt);
    if (source->video) {
        // The fit chain's input is renamed before the retiming step is put in front, because that
        // step reads [0:v] itself. At speed 2, a picture 2 s into the clip lands at 1 s.
        const auto at = graph.find("[0:v]");
        if (at != std::string::npos) graph.replace(at, 5, "[sp]");
        graph = fmt::format("[0:v]setpts=(PTS-STARTPTS)/{:.4f},fps={}[sp];", speed, rate) + graph;
    }
    auto spec = ffmpeg::hidden_command(ffmpeg);
    spec.argv.insert(spec.argv.end(), {"-hide_banner", "-loglevel", "error", "-y"});
    spec.argv.insert(spec.argv.end(), extra.begin(), extra.end());
    // An upper limit with two frames to spare: 3 s at 30 fps allows 92.
    const std::string frame_count =
        source->video ? std::to_string(static_cast<std::uint64_t>(std::ceil(length * rate)) + 2) : std::string("1");
    spec.argv.insert(spec.argv.end(), {"-i", source->path, "-filter_complex", graph, "-map", "[fo]", "-q:v", "4",
                                       "-frames:v", frame_count, (folder / "f%04d.jpg").string()});
    auto run = platform::run_process(spec);
    const std::size_t count = count_jpg_files(folder);
    if (run && run->exit.success() && count > 0) {
        write_text_file(folder / "done.txt", std::to_string(count));
        return {{"dir", page_file_url(folder)}, {"count", count}, {"fps", sequence_fps}};
    }
    log::warn(bg_log_target, "motion: failed to prepare shot frames for the 3D card ({})", source->path);
    return nullptr;
}

}  // namespace qb::motion
