// The rendered file's own checks: ffprobe's facts, the analysis pass and the reading of its log.
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "render/qc_steps.hpp"
#include "render/quality_check.hpp"

namespace qb::render {

// Turns what ffprobe and ffmpeg say about a rendered file into quality issues on a QcReport. One
// path reads ffprobe's JSON into ProbeFacts and compares those with the timeline. The other builds
// the ffmpeg arguments for one analysis pass, then splits the log of that pass into lines and
// reads black, frozen, loudness and silence findings from them. The facts come first, because they
// decide which log checks run and cap the narration windows. Number parsing by key underlies the
// log readers, and a time is tied to a scene through the timeline's start times.
std::optional<double> number_after_key(std::string_view line, std::string_view key) {
    auto found = line.find(key);
    if (found == std::string_view::npos) return std::nullopt;
    std::size_t pos = found + key.size();
    while (pos < line.size()) {
        std::size_t next = pos;
        if (!base::is_white_space(base::next_scalar(line, next))) break;
        pos = next;
    }
    std::size_t end = pos;
    // The run takes any mix of digits, signs, dots and e, so "-1.5e-3" stays whole. It stops at a
    // unit or a bar, and from_chars then judges whether the mix is a number.
    auto in_run = [](char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e'; };
    while (end < line.size() && in_run(line[end])) ++end;
    std::string_view run = line.substr(pos, end - pos);
    // A leading plus is a sign like the minus, which from_chars alone does not take.
    if (run.size() > 1 && run[0] == '+' && run[1] != '+' && run[1] != '-') run.remove_prefix(1);
    if (run.empty()) return std::nullopt;
    double value = 0;
    auto [stop, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
    // The whole run must be used up, so "1-2" gives nothing instead of 1. "-inf" gives nothing
    // too, because its run is only the minus.
    if (ec != std::errc{} || stop != run.data() + run.size()) return std::nullopt;
    return value;
}

// Gives the id of the scene that scene_index_at picks, or nothing when there is no scene or the
// time lies before the first start.
std::optional<std::string> scene_at(const timeline::Timeline& timeline, double t) {
    auto index = qc::scene_index_at(timeline, t);
    if (!index) return std::nullopt;
    return timeline.scenes[*index].id;
}

namespace qc {

// For findings that belong to no moment: the three empty values are start, end and scene.
production::QcIssue whole_video_issue(std::string_view code, std::string_view severity, std::string message,
                                      std::string_view suggestion) {
    return production::new_qc_issue(code, severity, std::nullopt, std::nullopt, std::nullopt, std::move(message),
                                    suggestion);
}

// Searches backwards for the last scene that has started by t, so where two starts coincide the
// later scene wins. Scene ends are not looked at: a time past the end of the video still gives the
// last scene. With starts 0, 4 and 9, t = 3.9999995 gives index 1, since the small tolerance
// absorbs rounding in the detector's times.
std::optional<std::size_t> scene_index_at(const timeline::Timeline& timeline, double t) {
    auto starts = timeline::scene_start_times(timeline);
    // The test comes before the decrement, so index 0 is still visited and an empty list never
    // enters the body. The smaller size keeps k valid for both lists.
    for (std::size_t k = std::min(starts.size(), timeline.scenes.size()); k-- > 0;)
        if (starts[k] <= t + 0.000001) return k;
    return std::nullopt;
}

namespace {

using production::new_qc_issue;

// A non-negative JSON integer that fits 32 bits, else 0.
std::uint32_t dimension(const nlohmann::json& stream, const char* key) {
    auto found = stream.find(key);
    if (found == stream.end() || !found->is_number_integer()) return 0;
    // Unsigned values are read on their own, because one above the signed 64-bit range would
    // change its value if read as int64.
    if (found->is_number_unsigned()) {
        auto v = found->get<std::uint64_t>();
        return v <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(v) : 0;
    }
    auto v = found->get<std::int64_t>();
    return v >= 0 && v <= std::int64_t{std::numeric_limits<std::uint32_t>::max()} ? static_cast<std::uint32_t>(v) : 0;
}

// A whole text read as a double (ffprobe writes durations as texts).
std::optional<double> whole_number(std::string_view text) {
    double value = 0;
    auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text makes the whole value unreadable, so "12.5 s" gives nothing, not 12.5.
    if (text.empty() || ec != std::errc{} || stop != text.data() + text.size()) return std::nullopt;
    return value;
}

// Looks at the whole timeline, not at the scene near a black stretch, so one such transition
// anywhere is enough.
bool has_fade_black(const timeline::Timeline& timeline) {
    for (const auto& scene : timeline.scenes)
        if (scene.transition_in.kind == timeline::TransitionKind::fadeBlack) return true;
    return false;
}

// White space is judged by whole scalars, not bytes. pos moves on only after a scalar proves to be
// white space, so the result starts at the first one that is not.
std::string_view left_trimmed(std::string_view line) {
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t next = pos;
        if (!base::is_white_space(base::next_scalar(line, next))) break;
        pos = next;
    }
    return line.substr(pos);
}

// The first key of the list that gives a number in the line.
std::optional<double> first_number(std::string_view line, std::initializer_list<std::string_view> keys) {
    // The order of the list decides, not the position in the line. A key that is present but has
    // no readable number falls through to the next.
    for (auto key : keys)
        if (auto value = number_after_key(line, key)) return value;
    return std::nullopt;
}

// One detected stretch, in seconds from the start of the rendered file.
struct Span {
    double start = 0;
    double end = 0;
};

// Detector spans whose start and end come on separate lines: a start waits for the next end
// (a newer start replaces it); an end without a known start is dropped, and so is a start that
// no end follows.
std::vector<Span> paired_spans(const std::vector<std::string_view>& lines,
                               std::initializer_list<std::string_view> start_keys,
                               std::initializer_list<std::string_view> end_keys) {
    std::vector<Span> spans;
    std::optional<double> pending;
    for (auto line : lines) {
        auto start = first_number(line, start_keys);
        auto end = first_number(line, end_keys);
        // No end on this line, so at most a start is noted. Starts at 3 and 5 followed by ends at
        // 7 and 9 give the single span 5 to 7: 5 replaced 3, and the end at 9 has no start left.
        if (!end) {
            if (start) pending = start;
            continue;
        }
        // A start on the same line as the end goes before one that was waiting.
        auto from = start ? start : pending;
        if (!from) continue;
        spans.push_back({*from, *end});
        // Cleared even when the line's own start was used, so that an old start can't pair with a
        // later end.
        pending.reset();
    }
    return spans;
}

// Needs start and end on the same line, as blackdetect writes them, so no pairing across lines is
// done here.
void read_black_frames(const std::vector<std::string_view>& lines, const timeline::Timeline& timeline,
                       QcReport& report) {
    const bool fade_black = has_fade_black(timeline);
    for (auto line : lines) {
        if (line.find("black_start:") == std::string_view::npos) continue;
        auto start = number_after_key(line, "black_start:");
        auto end = number_after_key(line, "black_end:");
        if (!start || !end) continue;
        // With a fade through black in the timeline, 0.5 s of black is only info while 0.8 s is a
        // warning. Without such a fade both are warnings.
        double length = *end - *start;
        // A short black stretch is what a fade through black looks like.
        const char* severity = length <= 0.6 && fade_black ? "info" : "warning";
        report.issues.push_back(
            new_qc_issue("black_frames", severity, start, end, scene_at(timeline, *start),
                         fmt::format("Black picture {:.2f}\u2013{:.2f} s ({:.2f} s).", *start, *end, length),
                         "Check the scene's source shot (it may start/end on black) or move its start."));
    }
}

void read_frozen_frames(const std::vector<std::string_view>& lines, const timeline::Timeline& timeline,
                        QcReport& report) {
    // The short keys also match the tail of the long ones; they serve lines that lack the prefix.
    auto spans = paired_spans(lines, {"lavfi.freezedetect.freeze_start:", "freeze_start:"},
                              {"lavfi.freezedetect.freeze_end:", "freeze_end:"});
    for (const auto& span : spans) {
        // The scene at the start of the span answers for all of it, even if the freeze runs into
        // the next scene.
        auto index = scene_index_at(timeline, span.start);
        // A still scene changes only the wording of the message; the severity stays a warning.
        bool still = index && is_still_scene(timeline.scenes[*index]);
        std::optional<std::string> scene;
        if (index) scene = timeline.scenes[*index].id;
        auto message =
            still ? fmt::format("Static picture with no motion {:.1f}\u2013{:.1f} s.", span.start, span.end)
                  : fmt::format("Frozen picture {:.1f}\u2013{:.1f} s (the video does not move).", span.start, span.end);
        report.issues.push_back(new_qc_issue("frozen_frames", "warning", span.start, span.end, std::move(scene),
                                             std::move(message),
                                             "Add camera motion (slow zoom/pan) or replace the shot."));
    }
}

// Copies each value that was read into the report even when it is within limits. A value missing
// from the log leaves its report field as it was and raises no issue.
void read_loudness(std::string_view log, QcReport& report) {
    auto reading = read_loudness_summary(log);
    if (reading.integrated_lufs) {
        report.integrated_lufs = reading.integrated_lufs;
        double lufs = *reading.integrated_lufs;
        if (lufs < -17.5 || lufs > -11.0)
            report.issues.push_back(whole_video_issue(
                "loudness", "warning",
                fmt::format(
                    "Overall loudness {:.1f} LUFS is outside the social media recommendation (\u221214 \u00b13).",
                    lufs),
                "Render again with normalization to \u221214 LUFS."));
    }
    if (reading.true_peak_db) {
        report.true_peak_db = reading.true_peak_db;
        if (*reading.true_peak_db > -0.5)
            report.issues.push_back(whole_video_issue(
                "audio_clipping", "error",
                fmt::format("Audio peak {:.1f} dBTP \u2013 risk of distortion (clipping).", *reading.true_peak_db),
                "Lower the volume of the loudest clips or keep the limiter on."));
    }
}

// Sorts each silence into one of three outcomes: a warning inside a voice clip, info when it is
// long and elsewhere, or nothing.
void read_silence(const std::vector<std::string_view>& lines, const timeline::Timeline& timeline, double probe_duration,
                  QcReport& report) {
    auto windows = voice_clip_windows(timeline.audio);
    for (const auto& span : paired_spans(lines, {"silence_start:"}, {"silence_end:"})) {
        double length = span.end - span.start;
        bool in_narration = false;
        for (const auto& [s, e] : windows) {
            // The silence must lie wholly within one window, give or take 0.05 s, and a window
            // that outlasts the file is cut at the file's length. In a 30 s video with a window
            // from 2 to 10, silence from 5 to 7 is a warning. Silence from 9 to 13 ends past
            // 10.05, so it falls to the length test below and becomes info.
            if (span.start >= s - 0.05 && length > 1.2 && span.end <= std::min(e, probe_duration) + 0.05) {
                in_narration = true;
                break;
            }
        }
        if (in_narration) {
            report.issues.push_back(new_qc_issue(
                "silence", "warning", span.start, span.end, scene_at(timeline, span.start),
                fmt::format("Silence {:.1f}\u2013{:.1f} s in the middle of the narration.", span.start, span.end),
                "Check the voice clip for this part (possibly a long pause)."));
        } else if (length > 2.5) {
            // Outside narration, a silence of 2.5 s or less is left unreported.
            report.issues.push_back(new_qc_issue("silence", "info", span.start, span.end,
                                                 scene_at(timeline, span.start),
                                                 fmt::format("Silence {:.1f}\u2013{:.1f} s.", span.start, span.end),
                                                 "Consider a music bed or a sound effect."));
        }
    }
}

}  // namespace

// Tolerates any JSON shape: a missing or wrongly typed field leaves the default or becomes zero,
// and nothing is raised as an issue here.
ProbeFacts read_probe_facts(const nlohmann::json& report) {
    ProbeFacts facts;
    if (!report.is_object()) return facts;
    if (auto streams = report.find("streams"); streams != report.end() && streams->is_array()) {
        // Points into the caller's JSON, which outlives this call, so the stream is not copied.
        const nlohmann::json* video = nullptr;
        for (const auto& stream : *streams) {
            if (!stream.is_object()) continue;
            auto type = stream.find("codec_type");
            if (type == stream.end() || !type->is_string()) continue;
            // The first video stream supplies the size; later ones are ignored.
            if (*type == "video" && !video) video = &stream;
            if (*type == "audio") facts.has_audio = true;
        }
        if (video) {
            facts.has_video = true;
            facts.width = dimension(*video, "width");
            facts.height = dimension(*video, "height");
        }
    }
    if (auto format = report.find("format"); format != report.end() && format->is_object()) {
        auto duration = format->find("duration");
        if (duration != format->end() && duration->is_string())
            facts.duration_sec = whole_number(duration->get_ref<const std::string&>()).value_or(0.0);
    }
    return facts;
}

// Each check's name is recorded whether or not it finds anything, so the report tells a passed
// check from one that was not run.
void check_streams(const ProbeFacts& facts, const timeline::Timeline& timeline, QcReport& report) {
    report.checks_run.emplace_back("ffprobe_streams");
    if (!facts.has_video)
        report.issues.push_back(
            whole_video_issue("no_video", "error", "The file has no video track.", "Render the video again."));
    if (!facts.has_audio)
        report.issues.push_back(whole_video_issue("no_audio", "error", "The file has no audio track.",
                                                  "Check the audio clips and render again."));

    report.checks_run.emplace_back("aspect_ratio");
    // Zero stands for a size that could not be read. The ratio is then not judged, which also
    // avoids dividing by a zero file height.
    if (facts.width != 0 && facts.height != 0) {
        // The casts keep this from being an integer division. Only the shape counts, not the size:
        // 720×1280 matches a 1080×1920 timeline since both give 0.5625, while 1080×1350 gives 0.8
        // and is an error.
        double wanted = static_cast<double>(timeline.width) / timeline.height;
        double got = static_cast<double>(facts.width) / facts.height;
        if (std::abs(wanted - got) > 0.01)
            report.issues.push_back(
                whole_video_issue("aspect_ratio", "error",
                                  fmt::format("Aspect ratio {}\u00d7{} does not match the timeline {}\u00d7{}.",
                                              facts.width, facts.height, timeline.width, timeline.height),
                                  "Render with the correct export profile."));
    }

    report.checks_run.emplace_back("duration");
    // An unreadable duration arrives as 0, so it shows up as a mismatch for any timeline longer
    // than 0.25 s.
    double length = timeline::timeline_duration(timeline);
    if (std::abs(facts.duration_sec - length) > 0.25)
        report.issues.push_back(whole_video_issue(
            "duration_mismatch", "warning",
            fmt::format("Video length {:.2f} s differs from the timeline {:.2f} s.", facts.duration_sec, length),
            "Check that no source footage is missing, then render again."));
}

// Both forms share the same picture thresholds and differ only in the minimum length: zero reports
// every stretch, otherwise the shared shortest lengths apply.
std::string picture_detectors(bool every_stretch) {
    return every_stretch ? fmt::format("blackdetect=d=0:pic_th=0.97:pix_th=0.08,freezedetect=n=-55dB:d=0")
                         : fmt::format("blackdetect=d={}:pic_th=0.97:pix_th=0.08,freezedetect=n=-55dB:d={}",
                                       shortest_black_sec, shortest_freeze_sec);
}

// Builds one chain per stream that exists, joined by a semicolon; with neither stream the graph is
// empty. The output labels vo, ao1 and ao2 must match the ones mapped in analysis_args.
std::string analysis_graph(bool video, bool audio) {
    std::string graph;
    if (video) graph = "[0:v]" + picture_detectors(false) + "[vo]";
    if (audio) {
        if (!graph.empty()) graph += ";";
        // A labelled output can feed just one filter, hence asplit gives the loudness meter and
        // the silence detector a copy each. Without peak=true the summary would have no Peak line
        // for read_loudness_summary.
        graph += "[0:a]asplit=2[a1][a2];[a1]ebur128=peak=true[ao1];[a2]silencedetect=n=-48dB:d=1.2[ao2]";
    }
    return graph;
}

// The list starts at the input option, so the program name is left to the caller. A label is
// mapped only when its chain is in the graph, as ffmpeg refuses both an unknown label and a
// labelled output left unmapped.
std::vector<std::string> analysis_args(const std::filesystem::path& video, bool has_video, bool has_audio) {
    std::vector<std::string> args = {"-i", video.string(), "-filter_complex", analysis_graph(has_video, has_audio)};
    if (has_video) args.insert(args.end(), {"-map", "[vo]"});
    if (has_audio) args.insert(args.end(), {"-map", "[ao1]", "-map", "[ao2]"});
    // The null muxer throws the output away; the findings come only through the log.
    args.insert(args.end(), {"-f", "null", "-"});
    return args;
}

// The lines are views into the text, which must outlive them. Empty lines in between are kept, but
// a final newline adds none: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> log_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto cut = text.find('\n');
        auto line = text.substr(0, cut);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // The last line had no newline. Leaving here also keeps cut + 1 from wrapping round to
        // zero, which would loop forever.
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
    return lines;
}

LoudnessReading read_loudness_summary(std::string_view log) {
    LoudnessReading reading;
    // ebur128 also prints running values while it works, so reading begins at its closing summary.
    auto summary = log.find("Summary:");
    if (summary == std::string_view::npos) return reading;
    for (auto line : log_lines(log.substr(summary))) {
        // Summary lines are indented, and the key must open the trimmed line: "    I:  -14.2 LUFS"
        // reads as -14.2, while a key further along a line is ignored.
        auto trimmed = left_trimmed(line);
        // The last line of each kind decides, also when its number does not read.
        if (trimmed.starts_with("I:")) reading.integrated_lufs = number_after_key(trimmed, "I:");
        if (trimmed.starts_with("Peak:")) reading.true_peak_db = number_after_key(trimmed, "Peak:");
    }
    return reading;
}

// Only checks whose stream exists are run and named in the report. The facts must come from the
// same file as the log.
void read_analysis_log(std::string_view log, const ProbeFacts& facts, const timeline::Timeline& timeline,
                       QcReport& report) {
    auto lines = log_lines(log);
    if (facts.has_video) {
        report.checks_run.emplace_back("black_frames");
        report.checks_run.emplace_back("frozen_frames");
        read_black_frames(lines, timeline, report);
        read_frozen_frames(lines, timeline, report);
    }
    if (facts.has_audio) {
        report.checks_run.emplace_back("loudness");
        report.checks_run.emplace_back("true_peak");
        report.checks_run.emplace_back("silence");
        // Takes the whole log, not the split lines, because it first has to find the summary.
        read_loudness(log, report);
        read_silence(lines, timeline, facts.duration_sec, report);
    }
}

// Every layer has to hold still; one moving layer is enough to say no. A scene without layers
// counts as still.
bool is_still_scene(const timeline::Scene& scene) {
    for (const auto& layer : scene.layers) {
        // Footage can move by itself, whatever the layer's motion says.
        if (std::holds_alternative<timeline::LayerSourceVideo>(layer.source)) return false;
        const auto& m = layer.motion;
        // NaN never equals itself, so a move with a NaN end counts as moving.
        bool holds = m.kind == timeline::MotionKind::static_ ||
                     (m.from.zoom == m.to.zoom && m.from.cx == m.to.cx && m.from.cy == m.to.cy);
        if (!holds) return false;
        // A keyed camera path moves the picture whatever the motion says.
        if (layer.camera_path) {
            // Each key is compared with the first, so a path of no keys or one key holds still.
            // The negated equality makes a NaN count as movement here too.
            const auto& keys = *layer.camera_path;
            for (std::size_t k = 1; k < keys.size(); ++k)
                if (!(keys[k].zoom == keys[0].zoom && keys[k].cx == keys[0].cx && keys[k].cy == keys[0].cy))
                    return false;
        }
    }
    return true;
}

}  // namespace qc

// Compares the video's length with the length asked for and stays silent when either is unknown.
std::optional<production::QcIssue> asked_length_issue(double video_sec, double asked_sec) {
    // Written as a negated test so that NaN is turned away along with zero and negative lengths.
    if (!(video_sec > 0.0) || !(asked_sec > 0.0)) return std::nullopt;
    const double off = video_sec / asked_sec - 1.0;
    // The tiny extra lets a deviation of exactly 5 % pass despite rounding. For 30 s asked, 31.5 s
    // passes and 33 s is reported as +10 %.
    if (std::abs(off) <= 0.05 + 1e-9) return std::nullopt;
    // Picks the decimals for the asked length: 30.02 is shown as 30, while 29.5 keeps its one
    // decimal.
    const bool whole = std::abs(asked_sec - std::round(asked_sec)) < 0.05;
    // The user reads this beside the video: what was asked, what came and by how much.
    return production::new_qc_issue("asked_length", "warning", std::nullopt, std::nullopt, std::nullopt,
                                    fmt::format("The video runs {:.1f} s for the {:.{}f} s asked ({:+.0f} %).",
                                                video_sec, asked_sec, whole ? 0 : 1, off * 100.0),
                                    std::nullopt);
}

}  // namespace qb::render
