// Where an impact sound belongs in a scene about a blast or a big hit: just after the scene's
// entry transition, or on the flash of its footage, found from the clip's average brightness.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/text.hpp"
#include "edit/edit.hpp"
#include "platform/platform.hpp"
#include "production/production.hpp"
#include "sound/foley.hpp"

namespace qb::edit {

namespace {

// Parses only the leading number, so trailing characters are ignored: "12.5abc" gives 12.5. Text
// with no number at its very start gives nothing, as do NaN and infinity, so later comparisons of
// times and brightness see finite values.
std::optional<double> number_at_start(std::string_view text) {
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The order matters: a scene with a cine graphic is refused before its sound names or its text are
// looked at. Otherwise one listed impact sound is enough, and the keyword search in the visual
// text is the fallback.
bool is_impact_scene(const production::StoryScene& scene) {
    if (scene.cine && !scene.cine->graphic.empty()) return false;
    for (const auto& name : scene.sfx)
        if (name == "impact_big" || name == "boom_bass" || name == "boom") return true;
    return sound::explosion_keywords(sound::foley_match_text(scene).visual);
}

// The filter prints to standard output (file=-), twelve samples per second, so a flash is located
// to about 0.08 s. A run without a result gives an empty list, which flash_time turns into "no
// flash".
std::vector<std::pair<double, double>> measure_luma(const std::filesystem::path& ffmpeg,
                                                    const std::filesystem::path& clip) {
    platform::ProcessSpec spec;
    spec.argv = {ffmpeg.string(),
                 "-hide_banner",
                 "-nostats",
                 "-loglevel",
                 "error",
                 "-i",
                 clip.string(),
                 "-an",
                 "-vf",
                 "fps=12,scale=64:-2,signalstats,metadata=mode=print:key=lavfi.signalstats.YAVG:file=-",
                 "-f",
                 "null",
                 "-"};
    // The exit status says nothing useful here: whatever was printed before a failure counts.
    auto out = platform::run_process(spec, std::chrono::minutes(5));
    if (!out) return {};
    return luma_samples_from_print(out->stdout_text);
}

}  // namespace

// The filter prints a frame's time and its brightness on separate lines, so the last time read is
// carried over to the next value: "pts_time:0.25" and then "lavfi.signalstats.YAVG=41.5" give the
// sample (0.25, 41.5). A value that comes before any time is dropped.
std::vector<std::pair<double, double>> luma_samples_from_print(std::string_view output) {
    std::vector<std::pair<double, double>> samples;
    std::optional<double> current;
    constexpr std::string_view key = "lavfi.signalstats.YAVG=";
    while (!output.empty()) {
        std::size_t cut = output.find('\n');
        std::string_view line = output.substr(0, cut);
        // Without the npos test, cut + 1 would wrap to 0 and the last line would be read forever.
        output = cut == std::string_view::npos ? std::string_view() : output.substr(cut + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        for (auto word : base::split_white(line))
            if (word.starts_with("pts_time:"))
                if (auto t = number_at_start(word.substr(9))) current = *t;
        const auto trimmed = base::trim(line);
        if (trimmed.starts_with(key) && current)
            if (auto value = number_at_start(trimmed.substr(key.size()))) samples.emplace_back(*current, *value);
    }
    return samples;
}

std::optional<double> flash_time(std::span<const std::pair<double, double>> samples) {
    if (samples.empty()) return std::nullopt;
    std::size_t brightest = 0;
    // With >= the latest of equal peaks wins, so the search for the low covers the longest
    // stretch. For 90, 30, 90 the rise is 60; taking the first 90 would give no rise at all.
    for (std::size_t k = 0; k < samples.size(); ++k)
        if (samples[k].second >= samples[brightest].second) brightest = k;
    const double peak = samples[brightest].second;
    double low = peak;
    // Only samples up to the peak count, so a fade to black after it is not mistaken for a flash.
    for (std::size_t k = 0; k <= brightest; ++k) low = std::min(low, samples[k].second);
    if (peak - low < 12.0) return std::nullopt;
    // Answers with the first sample within 2.0 of the peak, not the peak itself: 30, 32, 90, 91
    // gives the time of the 90.
    for (const auto& [t, value] : samples)
        if (value >= peak - 2.0) return t;
    return std::nullopt;
}

// Entry j of the result belongs to scenes[j], which is scene first + j of the timeline and of
// starts. It stays empty for a scene without an impact or beyond either list.
std::vector<std::optional<double>> find_visual_peaks(std::span<const production::StoryScene> scenes, std::size_t first,
                                                     std::span<const timeline::Scene> timeline_scenes,
                                                     std::span<const double> starts,
                                                     const std::optional<std::filesystem::path>& ffmpeg) {
    std::vector<std::optional<double>> peaks(scenes.size());
    for (std::size_t j = 0; j < scenes.size(); ++j) {
        const std::size_t o = first + j;
        if (o >= timeline_scenes.size() || o >= starts.size() || !is_impact_scene(scenes[j])) continue;
        const auto& scene = timeline_scenes[o];
        double base = starts[o] + 0.5 * scene.transition_in.duration;
        if (ffmpeg) {
            for (const auto& layer : scene.layers) {
                const auto* video = std::get_if<timeline::LayerSourceVideo>(&layer.source);
                if (!video) continue;
                auto samples = measure_luma(*ffmpeg, video->path);
                if (auto t = flash_time(samples)) {
                    // Converts clip time to timeline time. With the scene at 10 s, the layer at
                    // 0.5 s, in_sec 1, speed 2 and a flash at 3 s, the hit is 10 + 0.5 + 2 / 2 =
                    // 11.5 s. The floor of 0.1 keeps a zero speed from dividing.
                    const double hit =
                        starts[o] + layer.start + std::max(*t - video->in_sec, 0.0) / std::max(video->speed, 0.1);
                    base = std::max(base, hit);
                }
                // Only the first video layer is measured, whether or not it has a flash.
                break;
            }
        }
        // Keeps the hit at least 0.2 s before the scene's end; a scene shorter than that gets its
        // own start.
        peaks[j] = std::min(base, starts[o] + std::max(scene.duration - 0.2, 0.0));
    }
    return peaks;
}

}  // namespace qb::edit
