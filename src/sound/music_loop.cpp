// Fitting a music track to the length a video needs: the bar-based loop that repeats whole bars
// between the track's own beginning and ending, and the plain loop of crossfaded whole copies.
#include "sound/sound.hpp"

#include <cmath>

#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/tool_location.hpp"
#include "base/log.hpp"
#include "platform/platform.hpp"

namespace qb::sound {

namespace {

constexpr std::string_view log_target = "quillbay_lib::music_search";
// Each bar segment reaches this far past its bar start or end; the crossfade is twice as long,
// so every join is centred on a bar start.
constexpr double bar_overlap_sec = 0.12;
constexpr double bar_crossfade_sec = 0.24;
constexpr int max_bar_repeats = 40;
constexpr int max_plain_copies = 12;
// How much of ffmpeg's error output a message carries.
constexpr std::size_t error_excerpt_chars = 300;

std::string fixed(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals); }

std::string error_excerpt(std::string_view stderr_bytes) {
    auto text = base::utf8_lossy(stderr_bytes);
    return std::string(base::first_scalars(text, error_excerpt_chars));
}

bool is_finished_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// How one encode into a fitted file ended.
struct Encode {
    bool ok = false;
    std::string stderr_text;
};

// Runs ffmpeg with `args` (everything before the output) into a temporary name beside `output`
// with an explicit muxer, and moves it over `output` only when ffmpeg succeeded, so a failed or
// interrupted run never leaves a file that a later call would take for a finished one. A start
// failure is an Io error; anything else is the run's outcome.
Result<Encode> encode_to(const std::filesystem::path& ffmpeg, std::vector<std::string> args,
                         const std::filesystem::path& output) {
    auto part = base::unique_temp_beside(output, "part");
    auto spec = ffmpeg::hidden_command(ffmpeg);
    spec.argv.insert(spec.argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    // The temporary name has no extension that would choose the container: M4A is named here.
    for (const char* arg : {"-f", "ipod"}) spec.argv.emplace_back(arg);
    spec.argv.push_back(part.string());
    auto run = platform::run_process(spec);
    if (!run) return fail(std::move(run).error());
    Encode encode;
    encode.stderr_text = std::move(run->stderr_text);
    std::error_code ec;
    if (run->exit.success()) {
        std::filesystem::rename(part, output, ec);
        if (!ec) {
            encode.ok = true;
            return encode;
        }
        encode.stderr_text =
            fmt::format("The finished file could not be moved to {}: {}", output.string(), ec.message());
    }
    std::filesystem::remove(part, ec);
    return encode;
}

std::string rounded_up_seconds(double seconds) { return fmt::format("{}", static_cast<long long>(std::ceil(seconds))); }

}  // namespace

std::string music_file_stem(const std::filesystem::path& source) {
    auto name = source.filename().native();
    if (name.empty() || base::utf8_lossy(name) != name) return "music";
    // ".." and a name whose only dot leads it stay whole.
    if (name == "..") return name;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::optional<BarLoopPlan> plan_bar_loop(const MusicMap& map, double needed_sec) {
    if (!(map.bpm > 0) || map.confidence < 0.25 || map.beats.size() <= 7) return std::nullopt;
    BarLoopPlan plan;
    bool found_u = false;
    for (double d : map.downbeats) {
        if (d >= map.start + 1.0 && d >= bar_overlap_sec) {
            plan.u = d;
            found_u = true;
            break;
        }
    }
    if (!found_u) return std::nullopt;
    bool found_v = false;
    for (auto it = map.downbeats.rbegin(); it != map.downbeats.rend(); ++it) {
        if (*it <= map.end - 3.0 && *it >= plan.u + 6.0) {
            plan.v = *it;
            found_v = true;
            break;
        }
    }
    if (!found_v) return std::nullopt;
    const double section = plan.v - plan.u;
    const double once = map.duration - plan.u + plan.v;
    double repeats = std::max(0.0, std::ceil((needed_sec - once) / section));
    if (!(repeats <= max_bar_repeats)) return std::nullopt;
    plan.repeats = static_cast<int>(repeats);
    plan.length_sec = once + plan.repeats * section;

    plan.segments.push_back({0.0, plan.v + bar_overlap_sec});
    for (int i = 0; i < plan.repeats; ++i)
        plan.segments.push_back({plan.u - bar_overlap_sec, plan.v + bar_overlap_sec});
    plan.segments.push_back({plan.u - bar_overlap_sec, std::nullopt});

    const std::size_t k = plan.segments.size();
    std::string graph = fmt::format("[0:a]asplit={}", k);
    for (std::size_t i = 0; i < k; ++i) graph += fmt::format("[s{}]", i);
    graph += ";";
    for (std::size_t i = 0; i < k; ++i) {
        const auto& segment = plan.segments[i];
        graph += fmt::format("[s{}]atrim=start={}", i, fixed(segment.start_sec, 4));
        if (segment.end_sec) graph += ":end=" + fixed(*segment.end_sec, 4);
        graph += fmt::format(",asetpts=PTS-STARTPTS[p{}];", i);
    }
    std::string prev = "p0";
    for (std::size_t l = 1; l < k; ++l) {
        auto next = fmt::format("x{}", l);
        graph +=
            fmt::format("[{}][p{}]acrossfade=d={}:c1=qsin:c2=qsin[{}];", prev, l, fixed(bar_crossfade_sec, 4), next);
        prev = next;
    }
    graph.pop_back();
    plan.graph = std::move(graph);
    plan.out_label = prev;
    return plan;
}

std::optional<PlainLoopPlan> plan_plain_loop(double source_sec, double needed_sec) {
    PlainLoopPlan plan;
    plan.crossfade_sec = std::min(0.25 * source_sec, 2.5);
    double extra = std::max(0.0, std::ceil((needed_sec - source_sec) / (source_sec - plan.crossfade_sec)));
    if (!std::isfinite(extra)) return std::nullopt;
    plan.copies = static_cast<int>(std::min<double>(extra + 1, max_plain_copies));
    if (plan.copies < 2) return std::nullopt;
    std::string graph;
    std::string prev = "0:a";
    for (int i = 1; i < plan.copies; ++i) {
        auto next = fmt::format("x{}", i);
        graph +=
            fmt::format("[{}][{}:a]acrossfade=d={}:c1=tri:c2=tri[{}];", prev, i, fixed(plan.crossfade_sec, 2), next);
        prev = next;
    }
    graph.pop_back();
    plan.graph = std::move(graph);
    plan.out_label = prev;
    return plan;
}

Result<std::filesystem::path> loop_music_to_length(const std::filesystem::path& ffmpeg,
                                                   const std::filesystem::path& source, double source_sec,
                                                   double needed_sec) {
    if (source_sec >= needed_sec) return source;
    const auto stem = music_file_stem(source);
    const auto folder = source.parent_path();
    const auto seconds = rounded_up_seconds(needed_sec);

    if (auto map = analyze_beats(ffmpeg, source)) {
        if (auto plan = plan_bar_loop(*map, needed_sec)) {
            auto output = folder / fmt::format("{}_bars{}.m4a", stem, seconds);
            // Only a finished file counts; a folder or anything else of that name does not.
            if (is_finished_file(output)) return output;
            auto encode =
                TRY(encode_to(ffmpeg,
                              {"-y", "-hide_banner", "-loglevel", "error", "-i", source.string(), "-filter_complex",
                               plan->graph, "-map", "[" + plan->out_label + "]", "-c:a", "aac", "-b:a", "192k"},
                              output));
            if (encode.ok) return output;
            log::warn(log_target, "Bar-based music loop failed: {}", error_excerpt(encode.stderr_text));
        }
    }

    auto plan = plan_plain_loop(source_sec, needed_sec);
    if (!plan) return source;
    auto output = folder / fmt::format("{}_loop{}.m4a", stem, seconds);
    if (is_finished_file(output)) return output;
    std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
    for (int i = 0; i < plan->copies; ++i) {
        args.emplace_back("-i");
        args.push_back(source.string());
    }
    for (auto arg : {std::string("-filter_complex"), plan->graph, std::string("-map"), "[" + plan->out_label + "]",
                     std::string("-t"), fixed(needed_sec, 2), std::string("-c:a"), std::string("aac"),
                     std::string("-b:a"), std::string("192k")})
        args.push_back(std::move(arg));
    auto encode = TRY(encode_to(ffmpeg, std::move(args), output));
    if (!encode.ok) return fail(AppError::other("Music loop failed: " + error_excerpt(encode.stderr_text)));
    return output;
}

}  // namespace qb::sound
