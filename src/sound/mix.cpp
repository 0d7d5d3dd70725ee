// The final audio mix of a rendered timeline: the clips that will be heard, each clip's ffmpeg
// chain with the music's level curve, the pre-mix graph and the loudness passes.
#include "sound/mix.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/expr.hpp"
#include "profiles/tarn.hpp"
#include "timeline/timeline.hpp"

namespace qb::sound {

QB_JSON_RECORD(MixClip) {
    static constexpr json::Field fields[] = {
        json::field<&MixClip::path>("path"),
        json::field<&MixClip::automation>("automation").with_default(),
        json::field<&MixClip::start>("start"),
        json::field<&MixClip::offset>("offset").with_default(),
        json::field<&MixClip::duration>("duration"),
        json::field<&MixClip::tempo>("tempo").with_default(),
        json::field<&MixClip::gain_db>("gain").with_default(),
        json::field<&MixClip::fade_in>("fadeIn").with_default(),
        json::field<&MixClip::fade_out>("fadeOut").with_default(),
        json::field<&MixClip::kind>("kind"),
    };
    return {"MixClip", fields};
}

namespace {

using ffmpeg::format_expr_number;
using timeline::AudioKind;

// The sound of a video layer comes and goes with short fades, so a cut never clicks.
constexpr double layer_fade_in_sec = 0.04;
constexpr double layer_fade_out_sec = 0.06;
constexpr double min_layer_sec = 0.04;
// An effect this long or longer gets a fade-out of a share of its length, held to a range.
constexpr double sfx_fade_min_clip_sec = 0.15;
constexpr double sfx_fade_share = 0.2;
constexpr double sfx_fade_min_sec = 0.05;
constexpr double sfx_fade_max_sec = 0.35;
// Narration closer than this to the one before counts as one stretch of speech.
constexpr double speech_merge_gap_sec = 0.55;
// The music goes down over the lead before speech and comes back over the release after it.
constexpr double duck_lead_sec = 0.25;
constexpr double duck_release_sec = 0.55;
constexpr double duck_depth_db = 7.0;
// Time points of the level curve closer than this are one point.
constexpr double level_point_merge_sec = 0.0001;
constexpr double flat_gain_db = 0.000001;
constexpr double min_fade_sec = 0.005;
constexpr double min_gain_db = 0.001;
// ffmpeg reads a little past each clip, so that the trim, not the input, ends it.
constexpr double input_margin_sec = 0.05;
// Gaps between a clip's clock and its samples from this size up are filled (or cut) at once.
constexpr std::string_view clip_clock_filter = "aresample=async=1:min_hard_comp=0.01:first_pts=0";
// Below this integrated loudness a mix counts as silence.
constexpr double silent_lufs = -70.0;
// The target loudness that loudnorm accepts.
constexpr double min_target_lufs = -70.0;
constexpr double max_target_lufs = -5.0;
// The finished mix may miss the target by this much before a level pass corrects it.
constexpr double level_tolerance_lu = 0.2;
// A level pass goes through the limiter, which takes a little of the gain back on a peaky mix:
// a few passes close in on the target.
constexpr int max_level_passes = 3;
// The sample-peak ceiling every normalised mix goes through, at −1.5 dBFS. The limiter looks
// ahead by its attack; `latency=1` gives that time back, so that no limiter moves the sound
// against the picture.
constexpr std::string_view mix_limiter = "alimiter=limit=0.84:level=false:attack=3:release=60:latency=1";
// A level pass raises the normalised mix by at most this much: more only drives the limiter into
// distortion (its peaks overshoot the ceiling), and a mix that needs more stays under the target.
constexpr double max_level_raise_db = 3.0;
// The finished mix's true peak stays at or under this: the codec of the final file adds a little
// to the peaks of the sound it is given, and the final must stay at or under -1 dBTP.
constexpr double mix_true_peak_ceiling_db = -1.5;

constexpr std::string_view voice_chain[] = {
    "highpass=f=80:p=2",
    "equalizer=f=260:t=q:w=1.2:g=-2",
    "deesser=i=0.45:m=0.5:f=0.5:s=o",
    "acompressor=threshold=0.125:ratio=2.5:attack=6:release=110:knee=3:makeup=1.7",
    "equalizer=f=3600:t=q:w=1.3:g=2",
    "treble=g=1.5:f=10500:t=q:w=0.7",
};
constexpr std::string_view music_chain[] = {"highpass=f=32:p=2", "equalizer=f=2900:t=q:w=1.1:g=-3"};
constexpr std::string_view sfx_chain[] = {"highpass=f=38:p=2", "equalizer=f=4200:t=q:w=1.4:g=-1.5"};
constexpr std::string_view heavy_impact_chain[] = {"lowshelf=f=110:g=-5",
                                                   "alimiter=limit=0.355:attack=1:release=80:level=false:latency=1"};

std::span<const std::string_view> kind_chain(AudioKind kind) {
    switch (kind) {
        case AudioKind::voice: return voice_chain;
        case AudioKind::music: return music_chain;
        case AudioKind::sfx: return sfx_chain;
    }
    return {};
}

// Zero for a negative value and for NaN.
double non_negative(double x) { return x > 0 ? x : 0.0; }

// The gain of the clip's own automation at `t`: held before the first key and after the last,
// linear between.
double automation_gain(const std::vector<timeline::AutomationKey>& keys, double t) {
    if (keys.empty()) return 0.0;
    if (t <= keys.front().time_sec) return keys.front().gain_db;
    if (t >= keys.back().time_sec) return keys.back().gain_db;
    auto after = std::upper_bound(keys.begin(), keys.end(), t,
                                  [](double value, const timeline::AutomationKey& k) { return value < k.time_sec; });
    const auto& b = *after;
    const auto& a = *(after - 1);
    if (b.time_sec - a.time_sec < 1e-9) return b.gain_db;
    return a.gain_db + (b.gain_db - a.gain_db) * (t - a.time_sec) / (b.time_sec - a.time_sec);
}

// How far the music is ducked at `t`, 0 to 1: the deepest of the speech intervals.
double duck_depth(std::span<const SpeechInterval> speech, double t) {
    double depth = 0.0;
    for (auto [s, e] : speech) {
        double d = 0.0;
        if (t < s - duck_lead_sec || t > e + duck_release_sec)
            d = 0.0;
        else if (t < s)
            d = (t - (s - duck_lead_sec)) / duck_lead_sec;
        else if (t <= e)
            d = 1.0;
        else
            d = 1.0 - (t - e) / duck_release_sec;
        depth = std::max(depth, d);
    }
    return depth;
}

std::optional<double> json_number_text(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    auto text = base::trim(it->get_ref<const std::string&>());
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || std::isnan(value)) return std::nullopt;
    return value;
}

bool is_existing_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void log_line(const LogLine& log, std::string_view level, std::string_view text) {
    if (log) log(level, text);
}

// The clips the mix can read, each refused one named in the log.
std::vector<MixClip> usable_clips(std::span<const MixClip> clips, const LogLine& log) {
    std::vector<MixClip> usable;
    for (const auto& clip : clips) {
        auto problem = mix_clip_problem(clip);
        // Only files that are plainly files reach ffmpeg: a name such as "concat:..." or
        // "http://..." would otherwise be read as one of its protocols.
        const std::filesystem::path path(clip.path);
        if (!problem && (!path.is_absolute() || !is_existing_file(path)))
            problem = "it is not an absolute path of an existing file";
        if (problem) {
            log_line(log, "warn", fmt::format("Audio clip {} left out of the mix: {}", clip.path, *problem));
            continue;
        }
        usable.push_back(clip);
    }
    return usable;
}

}  // namespace

std::vector<MixClip> collect_mix_clips(const timeline::Timeline& timeline, std::span<const double> scene_starts,
                                       std::span<const double> scene_lengths, double total_sec,
                                       const SourceTable& sources) {
    std::vector<MixClip> clips;
    if (!std::isfinite(total_sec) || total_sec <= 0) return clips;
    auto audible = [&](const std::string& path) -> const SourceProbe* {
        auto it = sources.find(path);
        if (it == sources.end() || !it->second.has_audio) return nullptr;
        return &it->second;
    };
    auto known_duration = [](const SourceProbe& probe) -> std::optional<double> {
        if (probe.duration_sec && std::isfinite(*probe.duration_sec)) return probe.duration_sec;
        return std::nullopt;
    };

    for (const auto& clip : timeline.audio) {
        const SourceProbe* probe = audible(clip.path);
        if (!probe) continue;
        if (!std::isfinite(clip.start) || !std::isfinite(clip.in_sec) ||
            (clip.duration && !std::isfinite(*clip.duration)))
            continue;
        const double offset = non_negative(clip.in_sec);
        double available = total_sec;
        if (auto duration = known_duration(*probe)) available = non_negative(*duration - offset);
        if (clip.duration) available = std::min(available, *clip.duration);
        const double length = non_negative(std::min(available, total_sec - clip.start));
        if (length < min_mix_clip_sec) continue;
        MixClip m;
        m.path = clip.path;
        m.automation = clip.automation;
        m.start = clip.start;
        m.offset = offset;
        m.duration = length;
        m.tempo = 1.0;
        m.gain_db = clip.volume_db;
        m.fade_in = non_negative(clip.fade_in);
        m.fade_out = non_negative(clip.fade_out);
        m.kind = clip.kind;
        if (m.kind == AudioKind::sfx && length >= sfx_fade_min_clip_sec)
            m.fade_out = std::max(m.fade_out, std::clamp(length * sfx_fade_share, sfx_fade_min_sec, sfx_fade_max_sec));
        clips.push_back(std::move(m));
    }

    const std::size_t scene_count = std::min({timeline.scenes.size(), scene_starts.size(), scene_lengths.size()});
    for (std::size_t i = 0; i < scene_count; ++i) {
        const double scene_start = scene_starts[i];
        const double scene_length = scene_lengths[i];
        // A scene without a usable place in the video cannot place its layers' sound.
        if (!std::isfinite(scene_start) || !std::isfinite(scene_length) || scene_length < 0) continue;
        for (const auto& layer : timeline.scenes[i].layers) {
            const auto* video = std::get_if<timeline::LayerSourceVideo>(&layer.source);
            if (!video || video->path.empty() || video->muted) continue;
            const SourceProbe* probe = audible(video->path);
            if (!probe) continue;
            if (!std::isfinite(layer.start) || (layer.duration && !std::isfinite(*layer.duration))) continue;
            const double delay = std::clamp(layer.start, 0.0, scene_length);
            const double room = std::max(scene_length - delay, min_layer_sec);
            const double wanted = layer.duration ? *layer.duration : scene_length - delay;
            double length = std::min(room, std::max(wanted, min_layer_sec));
            // A negative start in the file plays from its beginning.
            const double offset = std::isfinite(video->in_sec) ? non_negative(video->in_sec) : 0.0;
            // A speed that is no positive number stays in the clip; the mix refuses it by name.
            const bool usable_speed = std::isfinite(video->speed) && video->speed > 0;
            if (auto duration = known_duration(*probe); duration && usable_speed)
                length = std::min(length, non_negative((*duration - offset) / video->speed));
            const double start = scene_start + delay;
            length = std::min(length, total_sec - start);
            if (!(length >= min_mix_clip_sec)) continue;
            MixClip m;
            m.path = video->path;
            m.start = start;
            m.offset = offset;
            m.duration = length;
            m.tempo = video->speed;
            m.gain_db = video->volume_db;
            m.fade_in = layer_fade_in_sec;
            m.fade_out = layer_fade_out_sec;
            m.kind = AudioKind::sfx;
            clips.push_back(std::move(m));
        }
    }
    return clips;
}

std::vector<SpeechInterval> speech_intervals(std::span<const MixClip> clips) {
    std::vector<SpeechInterval> spans;
    for (const auto& clip : clips)
        if (clip.kind == AudioKind::voice && std::isfinite(clip.start) && std::isfinite(clip.duration))
            spans.emplace_back(clip.start, clip.start + clip.duration);
    std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SpeechInterval> merged;
    for (auto span : spans) {
        if (!merged.empty() && span.first <= merged.back().second + speech_merge_gap_sec)
            merged.back().second = std::max(merged.back().second, span.second);
        else
            merged.push_back(span);
    }
    return merged;
}

std::optional<std::string> mix_clip_problem(const MixClip& clip) {
    // Halving or doubling such a speed into atempo steps would never end.
    if (!std::isfinite(clip.tempo) || clip.tempo <= 0)
        return fmt::format("its speed {} is not a positive number", clip.tempo);
    for (double value : {clip.start, clip.offset, clip.duration, clip.gain_db, clip.fade_in, clip.fade_out})
        if (!std::isfinite(value)) return std::string("one of its times or levels is not a number");
    if (clip.duration <= 0) return std::string("it has no length");
    return std::nullopt;
}

std::vector<std::string> atempo_filters(double tempo) {
    std::vector<std::string> filters;
    if (!std::isfinite(tempo) || tempo <= 0) return filters;
    double f = tempo;
    while (f > 2.000000001) {
        filters.emplace_back("atempo=2");
        f /= 2;
    }
    while (f < 0.499999999) {
        filters.emplace_back("atempo=0.5");
        f *= 2;
    }
    if (std::abs(f - 1.0) > 0.000001) filters.push_back("atempo=" + format_expr_number(f));
    return filters;
}

bool is_heavy_impact(std::string_view path) {
    const std::string stem = base::to_lower(std::filesystem::path(std::string(path)).stem().string());
    auto contains = [&](std::string_view word) { return stem.find(word) != std::string::npos; };
    return contains("explosion") || stem.starts_with("boom") || stem.starts_with("impact_big") || contains("cannon") ||
           contains("artillery");
}

std::vector<std::pair<double, double>> music_level_points(const MixClip& clip, std::span<const SpeechInterval> speech,
                                                          double total_sec) {
    std::vector<timeline::AutomationKey> keys;
    for (const auto& key : clip.automation)
        if (std::isfinite(key.time_sec) && std::isfinite(key.gain_db)) keys.push_back(key);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.time_sec < b.time_sec; });

    std::vector<double> times = {0.0, total_sec};
    for (auto [s, e] : speech) times.insert(times.end(), {s - duck_lead_sec, s, e, e + duck_release_sec});
    for (const auto& key : keys) times.push_back(key.time_sec);
    std::erase_if(times, [&](double t) { return !(t >= 0.0 && t <= total_sec); });
    std::sort(times.begin(), times.end());

    std::vector<std::pair<double, double>> points;
    std::optional<double> last_kept;
    for (double t : times) {
        if (last_kept && t - *last_kept < level_point_merge_sec) continue;
        last_kept = t;
        double gain = automation_gain(keys, t) - duck_depth_db * duck_depth(speech, t);
        // Rounding at the ends of a ramp leaves crumbs such as -2e-15, which would print as "-0".
        if (std::abs(gain) < 1e-9) gain = 0.0;
        // A run of equal gains needs only its ends.
        const std::size_t n = points.size();
        if (n >= 2 && std::abs(points[n - 2].second - points[n - 1].second) <= flat_gain_db &&
            std::abs(points[n - 1].second - gain) <= flat_gain_db &&
            std::abs(points[n - 2].second - gain) <= flat_gain_db)
            points.pop_back();
        points.emplace_back(t, gain);
    }
    if (std::none_of(points.begin(), points.end(), [](const auto& p) { return std::abs(p.second) > flat_gain_db; }))
        points.clear();
    return points;
}

std::optional<std::string> music_level_filter(const MixClip& clip, std::span<const SpeechInterval> speech,
                                              double total_sec) {
    const auto points = music_level_points(clip, speech, total_sec);
    if (points.empty()) return std::nullopt;
    std::string expression;
    if (points.size() == 1) {
        expression = format_expr_number(points.front().second);
    } else {
        const auto& [t0, g0] = points.front();
        const auto& [tn, gn] = points.back();
        expression = "if(lt(t," + format_expr_number(t0) + ")," + format_expr_number(g0) + ",if(gte(t," +
                     format_expr_number(tn) + ")," + format_expr_number(gn) + "," +
                     ffmpeg::piecewise_linear_expr("t", points) + "))";
    }
    return "volume='pow(10,(" + expression + ")/20)':eval=frame";
}

std::string mix_clip_chain(const MixClip& clip, std::span<const SpeechInterval> speech, double total_sec) {
    // The clock starts at the seek point, as the picture's does: a sound that begins later in its
    // file (a camera's audio a few frames after its picture) is padded with silence up to its
    // first sample rather than pulled forward against the picture.
    std::vector<std::string> filters = {std::string(clip_clock_filter)};
    for (auto& step : atempo_filters(clip.tempo)) filters.push_back(std::move(step));
    filters.emplace_back("aformat=sample_rates=48000:channel_layouts=stereo");
    filters.push_back("atrim=duration=" + format_expr_number(clip.duration));
    for (auto filter : kind_chain(clip.kind)) filters.emplace_back(filter);
    if (std::abs(clip.gain_db) > min_gain_db) filters.push_back("volume=" + format_expr_number(clip.gain_db) + "dB");
    if (clip.kind == AudioKind::sfx && is_heavy_impact(clip.path))
        for (auto filter : heavy_impact_chain) filters.emplace_back(filter);
    const double fade_in = std::min(non_negative(clip.fade_in), clip.duration / 2);
    const double fade_out = std::min(non_negative(clip.fade_out), clip.duration / 2);
    if (fade_in > min_fade_sec) filters.push_back("afade=t=in:d=" + format_expr_number(fade_in));
    if (fade_out > min_fade_sec)
        filters.push_back("afade=t=out:st=" + format_expr_number(clip.duration - fade_out) +
                          ":d=" + format_expr_number(fade_out));
    const long long delay_ms = std::max(std::llround(clip.start * 1000.0), 0LL);
    if (delay_ms > 0) filters.push_back(fmt::format("adelay=delays={}:all=1", delay_ms));
    // After the delay the clip's clock is the timeline's, which the level curve is written in.
    if (clip.kind == AudioKind::music)
        if (auto level = music_level_filter(clip, speech, total_sec)) filters.push_back(std::move(*level));
    return fmt::format("{}", fmt::join(filters, ","));
}

PreMixPlan plan_pre_mix(std::span<const MixClip> clips, double total_sec) {
    PreMixPlan plan;
    const std::string total = format_expr_number(total_sec);
    if (clips.empty()) {
        plan.input_args = {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo:d=" + total};
        plan.graph = "[0:a]anull[mix]";
        return plan;
    }
    const auto speech = speech_intervals(clips);
    std::vector<std::string> lines;
    std::string labels;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const MixClip& clip = clips[i];
        plan.input_args.insert(
            plan.input_args.end(),
            {"-ss", format_expr_number(clip.offset), "-t",
             format_expr_number(clip.duration * clip.tempo + input_margin_sec), "-i", "file:" + clip.path});
        lines.push_back(fmt::format("[{}:a]{}[a{}]", i, mix_clip_chain(clip, speech, total_sec), i));
        labels += fmt::format("[a{}]", i);
    }
    plan.graph = fmt::format("{}", fmt::join(lines, ";\n")) + ";\n" + labels +
                 fmt::format(
                     "amix=inputs={}:normalize=0:duration=longest:dropout_transition=0,apad=whole_dur={},"
                     "atrim=duration={}[mix]",
                     clips.size(), total, total);
    return plan;
}

std::optional<LoudnormStats> parse_loudnorm_json(std::string_view text) {
    const auto open = text.rfind('{');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = text.find('}', open);
    if (close == std::string_view::npos) return std::nullopt;
    auto object = nlohmann::json::parse(text.substr(open, close - open + 1), nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
    LoudnormStats stats;
    stats.input_i = json_number_text(object, "input_i").value_or(minus_infinity);
    stats.input_tp = json_number_text(object, "input_tp").value_or(minus_infinity);
    stats.input_lra = non_negative(json_number_text(object, "input_lra").value_or(0.0));
    stats.input_thresh = json_number_text(object, "input_thresh").value_or(minus_infinity);
    const double offset = json_number_text(object, "target_offset").value_or(0.0);
    stats.target_offset = std::isfinite(offset) ? offset : 0.0;
    return stats;
}

std::string loudnorm_measure_filter(double target_lufs) {
    return "loudnorm=I=" + format_expr_number(target_lufs) + ":TP=-1.5:LRA=11:print_format=json";
}

std::string loudnorm_final_filter(const LoudnormStats& measured, double target_lufs) {
    return "loudnorm=I=" + format_expr_number(target_lufs) +
           ":TP=-1.5:LRA=11:measured_I=" + format_expr_number(measured.input_i) +
           ":measured_TP=" + format_expr_number(measured.input_tp) +
           ":measured_LRA=" + format_expr_number(measured.input_lra) +
           ":measured_thresh=" + format_expr_number(measured.input_thresh) +
           ":offset=" + format_expr_number(measured.target_offset) + ":linear=true," + std::string(mix_limiter) +
           ",aresample=48000";
}

std::string level_correction_filter(double gain_db) {
    return "volume=" + format_expr_number(gain_db) + "dB," + std::string(mix_limiter) + ",aresample=48000";
}

namespace {

// Brings `mix.wav` in the work folder within the tolerance of the target, when it is not and can
// be measured. Every pass starts from the normalised mix, so that one limiter shapes the result;
// the limiter gives back part of a raise on a peaky mix, and each next gain follows the measured
// response of the last, up to the highest raise. A pass that fails leaves the normalised mix in
// place: it is a finished mix, only a little off the target.
Status level_onto_target(const std::filesystem::path& ffmpeg, const std::filesystem::path& work_dir, double target_lufs,
                         const ffmpeg::CancelQuery& cancel, const LogLine& log) {
    const auto mix_path = work_dir / mix_file;
    const auto normalised_path = work_dir / mix_normalised_file;
    auto reached = try_measure_loudness(ffmpeg, mix_path);
    if (!reached || *reached <= silent_lufs || std::abs(target_lufs - *reached) <= level_tolerance_lu) return {};
    log_line(log, "info",
             fmt::format("Mix loudness after normalization {:.1f} LUFS, {:.1f} LU from the target", *reached,
                         target_lufs - *reached));
    std::error_code ec;
    std::filesystem::rename(mix_path, normalised_path, ec);
    if (ec)
        return fail(AppError::io(
            fmt::format("Can't move {} to {}: {}", mix_path.string(), normalised_path.string(), ec.message())));
    auto keep_normalised = [&](std::string_view why) -> Status {
        log_line(log, "warn", fmt::format("{} \u2013 the mix stays as normalized", why));
        std::error_code move_ec;
        std::filesystem::rename(normalised_path, mix_path, move_ec);
        if (move_ec)
            return fail(AppError::io(fmt::format("Can't move {} to {}: {}", normalised_path.string(), mix_path.string(),
                                                 move_ec.message())));
        return {};
    };
    double last_gain = 0.0;
    double last_level = *reached;
    double gain = std::min(target_lufs - *reached, max_level_raise_db);
    std::optional<double> now;
    for (int pass = 0; pass < max_level_passes; ++pass) {
        if (cancel && cancel()) {
            remove_quietly(normalised_path);
            return fail(AppError::cancelled());
        }
        ffmpeg::FfmpegRun level;
        level.ffmpeg = ffmpeg;
        level.cwd = work_dir;
        level.remove_on_failure = {mix_path};
        level.args = {"-i",   std::string(mix_normalised_file),
                      "-af",  level_correction_filter(gain),
                      "-ac",  "2",
                      "-c:a", "pcm_s16le",
                      "-ar",  "48000",
                      "-y",   std::string(mix_file)};
        if (auto levelled = ffmpeg::run_ffmpeg_with_progress(std::move(level), {}, cancel); !levelled) {
            if (levelled.error().kind() == ErrorKind::Cancelled) {
                remove_quietly(normalised_path);
                return fail(std::move(levelled).error());
            }
            remove_quietly(mix_path);
            return keep_normalised(fmt::format("The level correction failed ({})", levelled.error().display()));
        }
        now = try_measure_loudness(ffmpeg, mix_path);
        if (!now) {
            remove_quietly(mix_path);
            return keep_normalised("The corrected mix could not be measured");
        }
        log_line(log, "info",
                 fmt::format("Mix loudness {:.1f} LUFS with the level corrected by {:+.1f} dB", *now, gain));
        if (std::abs(target_lufs - *now) <= level_tolerance_lu) break;
        // How much loudness a decibel of gain bought last time, held to a sane range.
        double response = (*now - last_level) / (gain - last_gain);
        if (!std::isfinite(response)) response = 1.0;
        response = std::clamp(response, 0.2, 1.0);
        const double next = std::min(gain + (target_lufs - *now) / response, max_level_raise_db);
        if (next == gain) break;  // held at the highest raise: another pass gives the same
        last_gain = gain;
        last_level = *now;
        gain = next;
    }
    if (now && target_lufs - *now > level_tolerance_lu && gain >= max_level_raise_db)
        log_line(log, "warn",
                 fmt::format("Mix loudness {:.1f} LUFS stays {:.1f} LU under the target: the level correction "
                             "stops at {:+.1f} dB",
                             *now, target_lufs - *now, max_level_raise_db));
    remove_quietly(normalised_path);
    return {};
}

// Lowers `mix.wav` as a whole when its true peak is over the ceiling, which the limiter's sample
// peaks do not bound: the peaks between samples of a limited mix reach higher, and the codec of
// the final file adds to them. A mix that cannot be measured or lowered is kept as it is.
Status hold_true_peak(const std::filesystem::path& ffmpeg, const std::filesystem::path& work_dir, double target_lufs,
                      const ffmpeg::CancelQuery& cancel, const LogLine& log) {
    auto text = ffmpeg::run_ffmpeg_capture(
        ffmpeg, work_dir,
        {"-i", std::string(mix_file), "-af", loudnorm_measure_filter(target_lufs), "-f", "null", "-"});
    if (!text) return {};
    const auto stats = parse_loudnorm_json(*text);
    if (!stats || !std::isfinite(stats->input_tp) || stats->input_tp <= mix_true_peak_ceiling_db) return {};
    const double lower = mix_true_peak_ceiling_db - stats->input_tp;
    const auto mix_path = work_dir / mix_file;
    const auto normalised_path = work_dir / mix_normalised_file;
    std::error_code ec;
    std::filesystem::rename(mix_path, normalised_path, ec);
    if (ec) return {};
    ffmpeg::FfmpegRun lowering;
    lowering.ffmpeg = ffmpeg;
    lowering.cwd = work_dir;
    lowering.remove_on_failure = {mix_path};
    lowering.args = {"-i",   std::string(mix_normalised_file),
                     "-af",  "volume=" + format_expr_number(lower) + "dB",
                     "-ac",  "2",
                     "-c:a", "pcm_s16le",
                     "-ar",  "48000",
                     "-y",   std::string(mix_file)};
    auto lowered = ffmpeg::run_ffmpeg_with_progress(std::move(lowering), {}, cancel);
    if (!lowered) {
        std::filesystem::rename(normalised_path, mix_path, ec);
        if (lowered.error().kind() == ErrorKind::Cancelled) return fail(std::move(lowered).error());
        log_line(log, "warn", fmt::format("The mix's true peak could not be lowered ({})", lowered.error().display()));
        return {};
    }
    remove_quietly(normalised_path);
    log_line(log, "info",
             fmt::format("Mix true peak {:.2f} dBTP over the {:.1f} dBTP ceiling \u2013 lowered by {:.2f} dB",
                         stats->input_tp, mix_true_peak_ceiling_db, -lower));
    return {};
}

}  // namespace

std::string mix_cache_key(std::span<const MixClip> clips, double total_sec, double target_lufs) {
    // What the passes make of the same inputs changes with this.
    constexpr int mix_version = 1;
    const std::vector<MixClip> usable = usable_clips(clips, {});
    const PreMixPlan plan = plan_pre_mix(usable, total_sec);
    std::string text = fmt::format("mix {}\n{} s at {} LUFS\n", mix_version, format_expr_number(total_sec),
                                   format_expr_number(target_lufs));
    for (const auto& arg : plan.input_args) text += arg + "\n";
    text += plan.graph + "\n";
    // The files' contents by their size and modification time: a stem made again under its old
    // name is a new input.
    for (const auto& clip : usable) {
        std::error_code size_ec, time_ec;
        const auto size = std::filesystem::file_size(clip.path, size_ec);
        const auto time = std::filesystem::last_write_time(clip.path, time_ec);
        text += fmt::format("{}|{}|{}\n", clip.path, size_ec ? std::string("?") : std::to_string(size),
                            time_ec ? std::string("?") : std::to_string(time.time_since_epoch().count()));
    }
    return base::sha256_hex(text).substr(0, 32);
}

Result<std::filesystem::path> mix_audio(const std::filesystem::path& ffmpeg, std::span<const MixClip> clips,
                                        double total_sec, double target_lufs, const std::filesystem::path& work_dir,
                                        const ffmpeg::ProgressCallback& progress, const ffmpeg::CancelQuery& cancel,
                                        const LogLine& log) {
    if (!std::isfinite(total_sec) || total_sec <= 0)
        return fail(AppError::invalid(fmt::format("The audio mix needs a positive length, not {} s", total_sec)));
    if (!(target_lufs >= min_target_lufs && target_lufs <= max_target_lufs))
        return fail(AppError::invalid(fmt::format("The target loudness {} LUFS is outside {} to {} LUFS", target_lufs,
                                                  min_target_lufs, max_target_lufs)));
    auto report = [&](double fraction) {
        if (progress) progress(fraction);
    };
    const auto pre_path = work_dir / mix_pre_file;
    const auto glue_path = work_dir / mix_glue_file;
    const auto mix_path = work_dir / mix_file;

    const std::vector<MixClip> usable = usable_clips(clips, log);
    const PreMixPlan plan = plan_pre_mix(usable, total_sec);
    std::error_code ec;
    std::filesystem::create_directories(work_dir, ec);
    if (ec) return fail(AppError::io(fmt::format("Can't create {}: {}", work_dir.string(), ec.message())));
    TRY(base::write_file_atomic(work_dir / audio_graph_file, plan.graph));

    ffmpeg::FfmpegRun pre;
    pre.ffmpeg = ffmpeg;
    pre.cwd = work_dir;
    pre.duration_sec = total_sec;
    pre.remove_on_failure = {pre_path};
    pre.args = plan.input_args;
    for (auto& arg : TRY(ffmpeg::filter_complex_file_args(ffmpeg, std::filesystem::path(audio_graph_file))))
        pre.args.push_back(std::move(arg));
    pre.args.insert(pre.args.end(),
                    {"-map", "[mix]", "-c:a", "pcm_s16le", "-ar", "48000", "-y", std::string(mix_pre_file)});
    TRY(ffmpeg::run_ffmpeg_with_progress(
        std::move(pre), [&](double fraction) { report(fraction * 0.5); }, cancel));

    if (usable.empty()) {
        std::filesystem::rename(pre_path, mix_path, ec);
        if (ec)
            return fail(AppError::io(
                fmt::format("Can't move {} to {}: {}", pre_path.string(), mix_path.string(), ec.message())));
        report(1.0);
        return mix_path;
    }

    auto measure = [&](std::string_view file) -> Result<std::optional<LoudnormStats>> {
        auto text = TRY(ffmpeg::run_ffmpeg_capture(
            ffmpeg, work_dir,
            {"-i", std::string(file), "-af", loudnorm_measure_filter(target_lufs), "-f", "null", "-"}));
        return parse_loudnorm_json(text);
    };
    auto audible = [](const std::optional<LoudnormStats>& stats) {
        return stats && std::isfinite(stats->input_i) && stats->input_i > silent_lufs;
    };

    std::optional<LoudnormStats> stats = TRY(measure(mix_pre_file));
    std::string input(mix_pre_file);
    std::string final_filter = "anull";
    if (!audible(stats)) {
        log_line(log, "info", "Mix is practically silent – loudness normalization skipped");
    } else {
        if (auto compressor = profiles::mix_glue_compressor(stats->input_lra)) {
            ffmpeg::FfmpegRun glue;
            glue.ffmpeg = ffmpeg;
            glue.cwd = work_dir;
            glue.remove_on_failure = {glue_path};
            glue.args = {"-i", std::string(mix_pre_file), "-af", *compressor, "-c:a", "pcm_s16le", "-ar", "48000",
                         "-y", std::string(mix_glue_file)};
            auto glued = ffmpeg::run_ffmpeg_with_progress(std::move(glue), {}, cancel);
            if (!glued && glued.error().kind() == ErrorKind::Cancelled) return fail(std::move(glued).error());
            // A glue pass that fails only costs the glue: the mix goes on from the pre-mix.
            if (glued) {
                auto glued_stats = measure(mix_glue_file);
                if (glued_stats && audible(*glued_stats)) {
                    log_line(
                        log, "info",
                        fmt::format("Loudness range {:.1f} LU → {:.1f} LU (target 3–5 LU, gentle glue compression)",
                                    stats->input_lra, (*glued_stats)->input_lra));
                    stats = **glued_stats;
                    input = std::string(mix_glue_file);
                }
            }
        }
        log_line(log, "info",
                 fmt::format("Mix loudness before normalization {:.1f} LUFS, true peak {:.1f} dBTP", stats->input_i,
                             stats->input_tp));
        final_filter = loudnorm_final_filter(*stats, target_lufs);
    }

    if (cancel && cancel()) return fail(AppError::cancelled());
    ffmpeg::FfmpegRun final_pass;
    final_pass.ffmpeg = ffmpeg;
    final_pass.cwd = work_dir;
    final_pass.duration_sec = total_sec;
    final_pass.remove_on_failure = {mix_path};
    // The WAV files ffmpeg 5.1 writes read back without a channel layout, and the final resampler
    // cannot choose one on its own: the output names its two channels.
    final_pass.args = {"-i",   input,       "-af", final_filter, "-ac", "2",
                       "-c:a", "pcm_s16le", "-ar", "48000",      "-y",  std::string(mix_file)};
    TRY(ffmpeg::run_ffmpeg_with_progress(
        std::move(final_pass), [&](double fraction) { report(0.5 + fraction * 0.5); }, cancel));

    // loudnorm keeps its linear gain only when the raised peaks stay under its ceiling and the
    // range within 11 LU; otherwise it rides the level dynamically, and a mix with sharp effects
    // ends a LU or more under the target. What came out is measured with the meter the quality
    // check reads, and a plain gain through the same limiter brings it onto the target.
    if (audible(stats)) {
        TRY(level_onto_target(ffmpeg, work_dir, target_lufs, cancel, log));
        TRY(hold_true_peak(ffmpeg, work_dir, target_lufs, cancel, log));
    }
    remove_quietly(pre_path);
    remove_quietly(glue_path);
    return mix_path;
}

}  // namespace qb::sound
