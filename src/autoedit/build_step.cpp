/*
 * Carries out the build step of a project: it gathers the inputs from the project, its stored
 * analysis and the disk, builds the timeline and stores it as a production. The build may run
 * twice, because the first pass tells which spans need person mattes and the second uses them.
 * Kinetic words are then checked against the picture, on the final timeline. Helpers for optional
 * inputs fall back to a default or an empty value, while a missing transcript or plan, a failed
 * build or a cancellation ends the step with an error.
 */
#include "autoedit/build_step.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoedit/analyze.hpp"
#include "autoedit/build/timeline_build.hpp"
#include "autoedit/face_track.hpp"
#include "autoedit/head_mattes.hpp"
#include "autoedit/ingest.hpp"
#include "autoedit/kinetic_contrast.hpp"
#include "autoedit/store.hpp"
#include "autoedit/transcribe_steps.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "motion_design/catalog.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "sound/sfx.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"

namespace qb::autoedit {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Below this average saturation the source counts as black and white.
constexpr double monochrome_saturation = 4.0;
// What the saturation is taken to be when it cannot be measured.
constexpr double unknown_saturation = 50.0;
// Frames the saturation measurement samples over the edit range.
constexpr double saturation_frames = 8.0;
// The measurement reads eight small frames; it never needs long.
constexpr std::chrono::seconds saturation_time_limit(120);
constexpr std::string_view monochrome_line =
    "The source is black and white \u2013 it stays that way, the picture gets contrast and the captions and "
    "graphics carry the colour";

// The pointer leads into the analysis itself, so it holds only until that JSON changes. A key
// stored with a JSON null still gives a non-null pointer, which is why the callers check the type
// as well.
const Json* analysis_member(const std::optional<json::Any>& analysis, std::string_view key) {
    if (!analysis || !analysis->get().is_object()) return nullptr;
    const auto& object = analysis->get();
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A track without samples counts as no track, so a face track that reaches the build has at least
// one sample.
std::optional<FaceTrack> face_track_from_analysis(const std::optional<json::Any>& analysis) {
    const Json* value = analysis_member(analysis, "faceTrack");
    if (value == nullptr || !value->is_object()) return std::nullopt;
    auto track = json::read_value<FaceTrack>(*value);
    if (!track || track->samples.empty()) return std::nullopt;
    return std::move(*track);
}

// The saturation stored by an earlier run, else measured now and stored in the analysis.
double source_saturation(AutoEdit& project, const StepContext& ctx) {
    // Only a number counts as stored; a null left by an earlier run leads to a new measurement.
    if (const Json* stored = analysis_member(project.analysis, "sourceSaturation"); stored && stored->is_number())
        return stored->get<double>();
    const double measured = measure_source_saturation(ctx, project);
    // JSON has no number for infinity or NaN, so such a result is kept as null. Without an
    // analysis object nothing is stored, and the value serves this run alone.
    if (project.analysis && project.analysis->get().is_object())
        project.analysis->get()["sourceSaturation"] = std::isfinite(measured) ? Json(measured) : Json(nullptr);
    return measured;
}

// A missing ffmpeg or a failed synthesis gives an empty map, not an error, so the edit goes on
// without these files.
std::map<std::string, std::string, std::less<>> prepare_sound_effects(const AutoEdit& project, const StepContext& ctx) {
    std::map<std::string, std::string, std::less<>> sounds;
    if (!project.options.sfx) return sounds;
    auto ffmpeg = settings::ffmpeg_path(ctx.state);
    if (!ffmpeg) return sounds;
    auto made = sound::synthesize_sfx(*ffmpeg, styles::sfx_library_dir(ctx.state.data_dir));
    if (!made) return sounds;
    for (const auto& file : *made) sounds.insert_or_assign(file.name, file.path.string());
    return sounds;
}

// The values are matched to PersonMatte by position, and several are plain doubles: a reordering
// of its fields could still compile and mix up head top and times. The list keeps its order
// because the first matte that covers a shot is the one used.
std::vector<build::PersonMatte> person_mattes(const std::vector<MatteSpan>& spans) {
    std::vector<build::PersonMatte> mattes;
    mattes.reserve(spans.size());
    for (const auto& span : spans)
        mattes.push_back(build::PersonMatte{span.found, span.head_top, span.path, span.start, span.end, span.rows});
    return mattes;
}

Result<build::BuildResult> build_timeline(const build::BuildInput& input) {
    auto built = build::build_autoedit_timeline(input);
    if (!built) return fail(AppError::invalid(built.error().message()));
    return built;
}

}  // namespace

// Brings the voice to -16 within limits: -20 gets +4 dB, -35 would need +19 and gets 12, and -3
// would need -13 and gets -10.
double voice_gain_for_loudness(double integrated) { return std::min(12.0, std::max(-10.0, -16.0 - integrated)); }

// Without a measured loudness the gain is 0 dB, which leaves the voice as it is.
double voice_gain_from_analysis(const std::optional<json::Any>& analysis) {
    const Json* loudness = analysis_member(analysis, "loudness");
    if (loudness == nullptr || !loudness->is_object()) return 0.0;
    auto it = loudness->find("integrated");
    if (it == loudness->end() || !it->is_number()) return 0.0;
    return voice_gain_for_loudness(it->get<double>());
}

// Spreads the eight frames over the length: 40 s gives 0.2 frames a second. Lengths under one
// second count as one, which bounds the rate at 8. The height of -2 keeps the ratio with an even
// number of rows, and the metadata filter prints the averages to the log that mean_saturation
// reads.
std::string saturation_filter(double length) {
    const double rate = saturation_frames / std::max(length, 1.0);
    return fmt::format("fps={:.4f},scale=320:-2,signalstats,metadata=print:key=lavfi.signalstats.SATAVG", rate);
}

// Averages the values found in ffmpeg's log: lines ending in SATAVG=3.2 and SATAVG=4.4 give 3.8.
// With no usable line the result is 50, well above the black-and-white limit, so the source counts
// as colour.
double mean_saturation(std::string_view stderr_text) {
    constexpr std::string_view key = "SATAVG=";
    double sum = 0.0;
    std::size_t count = 0;
    for (std::string_view rest = stderr_text; !rest.empty();) {
        const auto cut = rest.find('\n');
        const std::string_view line = rest.substr(0, cut);
        // The last line may lack a line break; rest then becomes empty and ends the loop.
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        const auto at = line.find(key);
        if (at == std::string_view::npos) continue;
        const std::string_view text = base::trim(line.substr(at + key.size()));
        double value = 0.0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole remainder must be a number, so "3.2x" is skipped. from_chars also accepts
        // "nan" and "inf", either of which would spoil the sum.
        if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) continue;
        sum += value;
        ++count;
    }
    return count == 0 ? unknown_saturation : sum / static_cast<double>(count);
}

double measure_source_saturation(const StepContext& ctx, const AutoEdit& project) {
    auto ffmpeg = settings::ffmpeg_path(ctx.state);
    if (!ffmpeg) return unknown_saturation;
    fs::path input(project.source.path);
    if (auto dir = autoedit_dir(ctx.state.data_dir, project.id)) {
        std::error_code ec;
        // The error_code form does not throw; if the proxy cannot be examined, the source file is
        // read instead.
        if (fs::is_regular_file(*dir / "proxy.mp4", ec)) input = *dir / "proxy.mp4";
    }
    const EditSpan span = edit_span_of(project);
    const double length = std::max(span.end - span.start, 1.0);
    auto out = platform::run_process(
        platform::ProcessSpec{.argv = {ffmpeg->string(), "-hide_banner", "-nostdin", "-i",
                                       ffmpeg::input_file_arg(input), "-vf", saturation_filter(length), "-frames:v",
                                       "8", "-f", "null", "-"}},
        saturation_time_limit);
    // Covers a run that gave no output to read. The exit code is not consulted: a run that printed
    // no averages ends at the same default through mean_saturation.
    if (!out) return unknown_saturation;
    return mean_saturation(base::utf8_lossy(out->stderr_text));
}

Status run_build_step(AutoEdit& project, StepContext& ctx, StepRange range) {
    if (!project.transcript) return fail(AppError::invalid("Transcript missing."));
    if (!project.plan) return fail(AppError::invalid("Edit plan missing."));
    const Transcript transcript = *project.transcript;
    // Maps a helper's own 0 to 1 onto this step's share of the whole progress. It holds ctx by
    // reference, so it must not outlive this call.
    const StepProgress progress = [&ctx, range](double fraction, std::string_view message) {
        ctx.progress(range.at(fraction), message);
    };

    // The build derives its frame from the same function and inputs, so B-roll, mattes and grabbed
    // frames match the timeline's size.
    const auto [out_w, out_h] =
        build::output_size_for_aspect(project.options.aspect, project.source.width, project.source.height);

    if (project.options.broll && !project.plan->broll.empty()) {
        TRY(prepare_broll(project, ctx, out_w, out_h, progress));
        if (ctx.is_cancelled()) return fail(AppError::cancelled());
    }

    build::BuildInput input;
    // Copied after prepare_broll, so that whatever that call changes in the project's plan reaches
    // the build.
    input.plan = *project.plan;
    input.transcript = transcript;
    input.options = project.options;
    input.source = project.source;

    const auto music = project.options.music ? prepare_music_bed(project, ctx, transcript, input.plan) : std::nullopt;
    // The music search tells of its failures and the edit goes on without music; a cancelled
    // search is no failure to go on from.
    if (ctx.is_cancelled()) return fail(AppError::cancelled());
    if (music) {
        input.music_path = music->path;
        input.music_duration = music->length;
    }
    input.sounds = prepare_sound_effects(project, ctx);
    // A catalogue that fails to load leaves the list empty and does not stop the step.
    if (auto catalog = motion_design::load_motion_catalog()) input.catalog = std::move(*catalog);
    input.audio_path = TRY(choose_edit_audio(project, ctx)).string();

    const EditSpan span = edit_span_of(project);
    input.range_start = span.start;
    input.range_end = span.end;
    // The edit audio begins where the range does: with a range from 90 s, source time 95 s lies 5
    // s into the audio file.
    input.audio_offset = span.start;
    // The segments start on the source's frames, which count from its first picture.
    if (auto ffprobe = settings::ffprobe_path(ctx.state))
        if (auto probe = ffmpeg::probe_media_file(*ffprobe, fs::path(project.source.path)))
            input.picture_start = picture_start_sec(probe->probe_json);
    input.voice_gain_db = voice_gain_from_analysis(project.analysis);
    input.face_track = face_track_from_analysis(project.analysis);
    const double saturation = source_saturation(project, ctx);
    input.monochrome = saturation < monochrome_saturation;
    if (input.monochrome) ctx.log(monochrome_line);

    // No mattes exist yet, so this pass can keep no text behind a head; it shows that text as a
    // left stack and asks for the spans it would need.
    auto built = TRY(build_timeline(input));
    if (!built.matte_requests.empty()) {
        std::vector<std::pair<double, double>> spans;
        for (const auto& request : built.matte_requests) spans.emplace_back(request.start, request.end);
        const FaceTrack* faces = input.face_track ? &*input.face_track : nullptr;
        const auto mattes = TRY(make_head_mattes(project, ctx, spans, out_w, out_h, faces, progress));
        if (ctx.is_cancelled()) return fail(AppError::cancelled());
        input.mattes = person_mattes(mattes);
        // Builds anew from the same input with the mattes added. Requests in this second result
        // are not followed up, so a beat whose matte is still unusable stays a left stack.
        built = TRY(build_timeline(input));
    }

    // The speaker's words over the picture itself: a beat whose words would not stand out from
    // what lies under them gets a dark plate.
    if (auto ffmpeg = settings::ffmpeg_path(ctx.state)) {
        const OutputFrameGrab from_file =
            ffmpeg_output_frame_grab(*ffmpeg, project.source.width, project.source.height, out_w, out_h);
        OutputFrameGrab grab = from_file;
        // The proxy of the edit range seeks and decodes far faster than a large source; it
        // begins at the range's start.
        std::error_code ec;
        if (auto dir = autoedit_dir(ctx.state.data_dir, project.id);
            dir && fs::is_regular_file(*dir / "proxy.mp4", ec)) {
            const std::string proxy = (*dir / "proxy.mp4").string();
            const double offset = std::max(span.start, 0.0);
            // Everything is captured by value, so the function does not depend on these locals.
            // With a range from 90 s, source time 95.5 becomes 5.5 in the proxy. If that gives no
            // frame, or the path is another file such as a B-roll clip, the file itself is read at
            // the unshifted time.
            grab = [from_file, proxy, offset, source = project.source.path](
                       const std::string& path, double src_time, const timeline::CameraKey& key, std::uint32_t w,
                       std::uint32_t h) -> std::optional<FramePixels> {
                if (path == source)
                    if (auto frame = from_file(proxy, src_time - offset, key, w, h)) return frame;
                return from_file(path, src_time, key, w, h);
            };
        }
        // Must follow the second build, which replaces the timeline and would discard the plates,
        // and precede the storing below.
        const auto words = stand_kinetic_words_out(built.timeline, out_w, out_h, grab);
        if (words.changed > 0 && ctx.log)
            ctx.log(
                fmt::format("Kinetic words: {} of {} beats on a dark plate or in white to stand out from the picture",
                            words.changed, words.beats));
    }
    // The last check before anything is stored as a production; a cancellation noticed here leaves
    // production_id as it was.
    if (ctx.is_cancelled()) return fail(AppError::cancelled());

    // Stored before the step is marked finished, so a failure here returns without finish_step
    // having run.
    project.production_id = TRY(store_edit_production(project, ctx, built.timeline, music));
    finish_step(project, ctx, "build", built.summary, false);
    return {};
}

}  // namespace qb::autoedit
