/*
 * Cleans the speech of an edit's working audio, then measures its loudness and follows the faces
 * in the preview. The clean step leaves clean.wav and a stage status behind, and choose_edit_audio
 * reads both, so cleaning has to come before analyzing for the cleaned copy to be measured.
 * Loudness travels from ffmpeg's standard error through read_loudnorm_summary; the face track
 * travels as JSON through the summary and remark functions. Both end in the project's analysis and
 * in the analyze step's one-line result. A cancel ends either step with an error, while a failed
 * cleaning only leaves the original audio in use.
 */
#include "autoedit/analyze.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoedit/face_track.hpp"
#include "autoedit/store.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "sound/mix.hpp"
#include "state/app_state.hpp"

namespace qb::autoedit {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The rate at which the analyze step samples the preview for faces.
constexpr double analyze_face_fps = 5.0;
// How often the loudness measurement looks at the cancel flag.
constexpr std::chrono::milliseconds loudness_cancel_poll(100);

// With the error_code overload, a path that is missing or cannot be examined answers false instead
// of throwing.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A number written as text in loudnorm's summary; none unless the whole text is a finite number.
std::optional<double> finite_number_text(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    double number = 0;
    const auto* first = text.data();
    const auto* last = text.data() + text.size();
    auto [end, ec] = std::from_chars(first, last, number);
    // The end test refuses text with anything after the number. The finite test is needed because
    // from_chars accepts "-inf", which loudnorm reports for silence.
    if (ec != std::errc() || end != last || !std::isfinite(number)) return std::nullopt;
    return number;
}

// A missing or non-numeric field reads as 0, so an incomplete face box gets no area instead of
// raising an exception.
double number_or_zero(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The element at index n/2 of the sorted values (the upper middle for an even count).
double upper_median(std::vector<double> values) {
    // The list must not be empty, or the result would be read past its end. It is taken by value
    // because nth_element reorders it. For 0.2, 0.4, 0.6, 0.8 the index is 2 and the answer 0.6.
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Runs loudnorm over the working audio and answers ffmpeg's standard error; none when ffmpeg
// could not be started.
Result<std::optional<std::string>> measure_loudness(const fs::path& ffmpeg, const fs::path& audio,
                                                    const std::function<bool()>& is_cancelled) {
    auto spec = ffmpeg::hidden_command(ffmpeg);
    // The null muxer discards the decoded audio, since only the report matters, and -nostdin keeps
    // ffmpeg from reading the program's input.
    spec.argv.insert(spec.argv.end(), {"-hide_banner", "-nostdin", "-i", ffmpeg::input_file_arg(audio), "-af",
                                       "loudnorm=print_format=json", "-f", "null", "-"});
    // The error callback holds references to both variables, so they are declared before the child
    // and destroyed after it. The mutex guards the text between the callback's appends and the
    // read at the end.
    std::mutex mutex;
    std::string errors;
    auto child = platform::Child::start(
        spec, [](std::string_view) {},
        [&](std::string_view bytes) {
            std::lock_guard lock(mutex);
            errors.append(bytes);
        });
    // A failed start is an empty value and not an error, so the analyze step goes on without a
    // loudness.
    if (!child) return std::optional<std::string>();
    // Waits in short slices, so a cancel is noticed after about one poll interval instead of at
    // the end of the measurement.
    while (!(*child)->wait_for(loudness_cancel_poll)) {
        if (is_cancelled && is_cancelled()) {
            (*child)->kill(std::chrono::milliseconds(0));
            (*child)->wait();
            return fail(AppError::cancelled());
        }
    }
    std::lock_guard lock(mutex);
    // The exit status is not looked at here; read_loudnorm_summary decides from the text alone
    // whether there is a measurement.
    return std::optional<std::string>(base::utf8_lossy(errors));
}

}  // namespace

std::string speech_cleaning_label(std::string_view provider) {
    return provider == "elevenlabs" ? "ElevenLabs Voice Isolator" : "local denoise (FFmpeg)";
}

Result<fs::path> choose_edit_audio(const AutoEdit& project, const StepContext& ctx) {
    const auto dir = TRY(autoedit_dir(ctx.state.data_dir, project.id));
    const auto clean = dir / "clean.wav";
    // The file alone is not enough: a clean.wav from an earlier run can still lie in the folder
    // after the option was switched off. The fallback path is returned without checking that it
    // exists.
    if (project.options.clean_audio && stage_status(project, "clean_audio") == "done" && is_file(clean)) return clean;
    return dir / "audio48.wav";
}

Result<std::pair<std::string, double>> clean_speech(AppState& state, const fs::path& input, const fs::path& output,
                                                    const std::function<void(std::string_view)>& log) {
    auto cleaned = TRY(sound::clean_voice_audio(state, input, output, [&](std::string_view, std::string_view text) {
        // The callback may be empty, and calling an empty std::function throws.
        if (log) log(text);
    }));
    return std::pair{speech_cleaning_label(cleaned.provider), cleaned.cost};
}

// Works in ten-thousandths: 1.2 + 0.03456 becomes 12345.6, rounds to 12346 and gives 1.2346.
double add_cost_usd(double total, double cost) { return std::round((total + cost) * 10000.0) / 10000.0; }

std::optional<std::pair<double, double>> read_loudnorm_summary(std::string_view stderr_text) {
    // Searching from the end skips braces in earlier log lines. This relies on the summary being a
    // flat object, as the last opening brace has to be its own.
    const auto open = stderr_text.rfind('{');
    const auto close = stderr_text.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    // With exceptions switched off, broken JSON comes back as a discarded value, which the object
    // test below turns into none.
    auto summary = Json::parse(stderr_text.substr(open, close - open + 1), nullptr, false);
    if (!summary.is_object()) return std::nullopt;
    // Asks contains first because operator[] on a mutable object would insert a missing key.
    auto integrated = summary.contains("input_i") ? finite_number_text(summary["input_i"]) : std::nullopt;
    if (!integrated) return std::nullopt;
    auto range = summary.contains("input_lra") ? finite_number_text(summary["input_lra"]) : std::nullopt;
    return std::pair{*integrated, range.value_or(0.0)};
}

std::optional<std::string> summarize_face_track(const Json& track) {
    if (!track.is_object()) return std::nullopt;
    auto samples = track.find("samples");
    if (samples == track.end() || !samples->is_array() || samples->empty()) return std::nullopt;
    std::size_t seen = 0;
    std::size_t most = 0;
    std::vector<double> xs;
    std::vector<double> ys;
    for (const auto& sample : *samples) {
        if (!sample.is_object()) continue;
        auto faces = sample.find("faces");
        if (faces == sample.end() || !faces->is_array() || faces->empty()) continue;
        // Counts a sample as soon as its face list is not empty, before the score test. The share
        // can therefore be above zero while the centre stays "?".
        ++seen;
        most = std::max(most, faces->size());
        const Json* chosen = nullptr;
        double chosen_area = 0;
        for (const auto& face : *faces) {
            if (!face.is_object()) continue;
            auto score = face.find("score");
            // Only a numeric score under 0.5 rules a face out; a face without a score stays in the
            // choice.
            if (score != face.end() && score->is_number() && score->get<double>() < 0.5) continue;
            const double area = number_or_zero(face, "w") * number_or_zero(face, "h");
            // The largest box wins, and of two equal ones the later.
            if (!chosen || area >= chosen_area) {
                chosen = &face;
                chosen_area = area;
            }
        }
        if (!chosen) continue;
        // The point is the middle of the box in width and 45 % of its height from y: x 0.40 with w
        // 0.20 gives 0.50, and y 0.20 with h 0.40 gives 0.38.
        xs.push_back(number_or_zero(*chosen, "x") + 0.5 * number_or_zero(*chosen, "w"));
        ys.push_back(number_or_zero(*chosen, "y") + 0.45 * number_or_zero(*chosen, "h"));
    }
    std::string centre = "?";
    // upper_median needs at least one value. The clamp keeps the printed centre within 0 to 1 for
    // boxes that reach over the frame's edge.
    if (!xs.empty())
        centre = fmt::format("x {:.2f} y {:.2f}", std::clamp(upper_median(xs), 0.0, 1.0),
                             std::clamp(upper_median(ys), 0.0, 1.0));
    // The empty list was refused above, so the divisor is not zero. Samples without a face, or of
    // the wrong type, still count in it: 45 seen of 60 gives 75 %.
    const double share = static_cast<double>(seen) * 100.0 / static_cast<double>(samples->size());
    return fmt::format("face visible in {:.0f} % of samples, up to {} faces, typical centre {}", share, most, centre);
}

std::string clock_text(double seconds) {
    // The small addition keeps a time such as 79.9999999, a rounding residue of 80, from reading
    // "1:19". Negative times read "0:00".
    const auto whole = static_cast<std::int64_t>(std::floor(std::max(seconds, 0.0) + 1e-6));
    if (whole >= 3600) return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::string face_track_remarks(const FaceTrack& track, double start, double length, double fps) {
    std::string remarks;
    if (track.note && !track.samples.empty()) {
        const double step = fps > 0 ? 1.0 / fps : 0.0;
        // Sample times must already be on the recording's clock, as run_face_tracking leaves them,
        // to compare with start + length. At 5 samples per second a last sample at 45.0 ends the
        // tracked part at 45.2, unless the analysed part ends sooner.
        const double end = std::min(track.samples.back().t + step, start + length);
        remarks += fmt::format("; faces tracked for {}\u2013{} of {} ({})", clock_text(start), clock_text(end),
                               clock_text(length), *track.note);
    }
    // The builder follows the face nearest to the one it took in the previous sample; a main face
    // that jumps across the frame again and again means the speaker is not the only candidate.
    constexpr double jump = 1.0 / 6.0;
    constexpr int fewest_changes = 3;
    constexpr double seconds_per_change = 10.0;
    std::optional<double> previous;
    int changes = 0;
    for (const auto& sample : track.samples) {
        auto main = pick_main_face(sample, previous);
        // A sample without a main face keeps the previous centre, so a jump across such a gap is
        // still counted.
        if (!main) continue;
        const double centre = main->x + main->w / 2;
        // With the limit of about 0.167, a move from 0.40 to 0.60 counts and one from 0.40 to 0.50
        // does not. The first face found has nothing to be compared with.
        if (previous && std::abs(centre - *previous) > jump) ++changes;
        previous = centre;
    }
    const double tracked = fps > 0 ? static_cast<double>(track.samples.size()) / fps : 0.0;
    // Both tests must hold. Four changes in 30 s are reported, as 40 is at least 30; four in 60 s
    // are not, and neither are two in 10 s.
    if (changes >= fewest_changes && changes * seconds_per_change >= tracked)
        remarks += fmt::format("; the main face changes {} times \u2013 the framing may jump", changes);
    return remarks;
}

Result<std::optional<Json>> run_face_tracking(AppState& state, const fs::path& proxy, double offset_sec,
                                              const std::function<void(std::string_view)>& log,
                                              const std::function<bool()>& is_cancelled) {
    auto say = [&](std::string_view text) {
        if (log) log(text);
    };
    FaceTrackOptions options;
    options.is_cancelled = is_cancelled;
    auto track = TRY(track_faces(state, proxy, std::nullopt, analyze_face_fps, options));
    // Having no tracker is a success with an empty value, not an error, so the analyze step still
    // finishes.
    if (track.provider == no_face_provider) {
        // The tracker's note is already the whole sentence for the user: what failed and that the
        // camera stays centred.
        say(track.note.value_or("Face tracking is not available \u2013 the camera stays centred."));
        return std::optional<Json>();
    }
    // Shifted before the track is written as JSON, so the stored times and the later remarks share
    // the recording's clock: with an offset of 30, a sample at 2.0 becomes 32.0.
    for (auto& sample : track.samples) sample.t += offset_sec;
    say(fmt::format("Face tracked in {} samples in {:.1f} s", track.samples.size(), track.elapsed_sec));
    if (track.note)
        say(fmt::format("Face tracking ended early ({}) \u2013 the later part has no face track.", *track.note));
    auto value = TRY(qb::json::write_value(track));
    return std::optional<Json>(std::move(value));
}

Status run_clean_audio_step(AutoEdit& project, StepContext& ctx, StepRange) {
    if (!project.options.clean_audio) {
        finish_step(project, ctx, "clean_audio", "Off \u2013 original audio", /*skipped=*/true);
        return {};
    }
    const auto dir = TRY(autoedit_dir(ctx.state.data_dir, project.id));
    const auto clean = dir / "clean.wav";
    // The result is kept and not passed through TRY, because an ordinary failure here must end as
    // a skipped step and not stop the edit.
    auto cleaned = clean_speech(ctx.state, dir / "audio48.wav", clean, ctx.log);
    if (!cleaned) {
        // A cancel has to leave as an error; otherwise it would be recorded as a failed cleaning
        // and the edit would go on.
        if (cleaned.error().kind() == ErrorKind::Cancelled) return fail(cleaned.error());
        ctx.log(fmt::format("Audio cleaning failed ({}) \u2013 continuing with the original audio",
                            cleaned.error().display()));
        finish_step(project, ctx, "clean_audio", "Failed \u2013 using the original audio", /*skipped=*/true);
        return {};
    }
    // A reported success without a file on disk is also treated as skipped, so the step is not
    // recorded as cleaned when there is nothing to use.
    if (!is_file(clean)) {
        finish_step(project, ctx, "clean_audio", "Unavailable \u2013 using the original audio", /*skipped=*/true);
        return {};
    }
    const auto& [label, cost] = *cleaned;
    project.cost_usd = add_cost_usd(project.cost_usd, cost);
    finish_step(project, ctx, "clean_audio", fmt::format("Speech cleaned \u2013 {} (\u2248 ${:.3f})", label, cost),
                /*skipped=*/false);
    return {};
}

Status run_analyze_step(AutoEdit& project, StepContext& ctx, StepRange) {
    const auto ffmpeg = TRY(settings::ffmpeg_path(ctx.state));
    const auto audio = TRY(choose_edit_audio(project, ctx));
    const auto dir = TRY(autoedit_dir(ctx.state.data_dir, project.id));
    Json analysis = Json::object();

    // The only error that comes back here is a cancel; when ffmpeg could not start or its report
    // is unreadable, the "loudness" key is just left out.
    auto measured = TRY(measure_loudness(ffmpeg, audio, ctx.is_cancelled));
    if (measured) {
        if (auto loudness = read_loudnorm_summary(*measured))
            analysis["loudness"] = {{"integrated", loudness->first}, {"range", loudness->second}};
    }

    std::string face_text = "face not analyzed";
    const auto proxy = dir / "proxy.mp4";
    if (is_file(proxy)) {
        // The preview starts at the range's start, so that is the shift its sample times need;
        // without a range, or with a negative start, it is 0.
        const double offset = project.range ? std::max(project.range->start, 0.0) : 0.0;
        auto tracked = run_face_tracking(ctx.state, proxy, offset, ctx.log, ctx.is_cancelled);
        if (!tracked) {
            // A cancel or a JSON error ends the step. Other tracking errors are logged, and the
            // step finishes without a face track.
            if (tracked.error().kind() == ErrorKind::Cancelled || tracked.error().kind() == ErrorKind::Json)
                return fail(tracked.error());
            ctx.log(
                fmt::format("Face tracking failed ({}) \u2013 the framing stays centred.", tracked.error().display()));
        } else if (*tracked) {
            if (auto summary = summarize_face_track(**tracked)) {
                // The analysed part: the range, else the whole recording.
                const double length =
                    project.range ? std::max(project.range->end - offset, 0.0) : std::max(project.source.duration, 0.0);
                // Reads the track back from JSON into its type for the remarks. If that fails, the
                // summary stands without them.
                if (auto track = qb::json::read_value<FaceTrack>(**tracked))
                    *summary += face_track_remarks(*track, offset, length, analyze_face_fps);
                face_text = *summary;
                analysis["faceSummary"] = *summary;
            }
            // Moved only now, because the summary and the remarks above still read the value. The
            // track is stored even when no summary could be made.
            analysis["faceTrack"] = std::move(**tracked);
        }
    }

    std::string loudness_text = "hlasitost ?";
    // The contains test comes first because operator[] would otherwise add an empty "loudness"
    // entry to the analysis that is about to be stored.
    if (analysis.contains("loudness") && analysis["loudness"]["integrated"].is_number())
        loudness_text = fmt::format("{:.1f} LUFS", analysis["loudness"]["integrated"].get<double>());

    // Replaces the whole analysis, so no loudness or face track of an earlier run stays behind
    // when this one found none.
    project.analysis = qb::json::Any(analysis);
    finish_step(project, ctx, "analyze", fmt::format("{} \u00b7 {}", loudness_text, face_text), /*skipped=*/false);
    return {};
}

}  // namespace qb::autoedit
