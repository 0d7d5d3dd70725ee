// The analysis of a reference video: its measured pacing (cuts, shot lengths, speech pauses,
// loudness), two contact sheets of sampled frames and the review model's editing lessons, and
// the job handler that records the outcome on the reference.
#include "references/reference_videos.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "llm/llm.hpp"
#include "references/internal.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "videoplatform/tool_files.hpp"

namespace qb::references {

namespace fs = std::filesystem;

namespace {

constexpr double min_reference_sec = 3;
constexpr double max_reference_sec = 1200;
constexpr double close_cut_sec = 0.2;
constexpr double min_shot_sec = 0.05;
// The prompt asks for 3 to 6 items per list; this limit leaves some room above that and cuts off
// longer lists.
constexpr std::size_t max_lesson_items = 8;

// The lines of a text, without their line feeds.
template <class Each>
void for_each_line(std::string_view text, Each each) {
    // The text "a\n\nb" gives "a", an empty line and "b". A last line without a line feed is
    // passed on too, while a final line feed adds no empty line.
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        each(line);
    }
}

// The first blank-separated word after `at` in `line`, as a finite number.
std::optional<double> number_after(std::string_view line, std::size_t at) {
    auto words = base::split_white(line.substr(at));
    if (words.empty()) return std::nullopt;
    auto word = words.front();
    double value = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must be a number, so 12.5 passes and 12.5s does not. The finite test is
    // needed because from_chars also accepts inf and nan.
    if (ec != std::errc() || ptr != word.data() + word.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// ffmpeg run to its end without regard to its exit status; its error output, decoded leniently.
Result<std::string> run_analysis_ffmpeg(const fs::path& ffmpeg, std::vector<std::string> args) {
    auto out = TRY(videoplatform::files::run_tool(ffmpeg, std::move(args)));
    // The filters showinfo, silencedetect and ebur128 report through ffmpeg's log, which goes to
    // standard error, so that is the text the parsers need.
    return base::utf8_lossy(out.stderr_text);
}

constexpr std::string_view review_system =
    "You are a senior short-form video editor teaching an AI editing system. From the measurements and frames of a "
    "reference video the studio owner considers excellent, extract REUSABLE editing principles that would make other "
    "videos of the same type feel as polished: rhythm and shot length, how the hook is built, narration pacing and "
    "breathing pauses, transitions, how often and how big graphics/text appear and where on screen, caption look and "
    "behaviour, footage choice and camera movement, colour/grade, music/SFX role. Be concrete and measurable "
    "(seconds, positions, frequency), no generic praise, do not describe the topic. Write everything in Czech, each "
    "field 1\u20132 short sentences; doList/avoidList 3\u20136 short imperative items each.";

// read_review_lessons pairs these keys by position with the fields of Lessons, so the order here
// and there must stay the same.
constexpr std::string_view lesson_text_keys[] = {"summary",  "pacing",   "hook",    "voice", "transitions",
                                                 "graphics", "captions", "footage", "color", "sound"};

// A text member, trimmed; empty when missing or not a string.
std::string json_text_field(const nlohmann::json& value, std::string_view key) {
    auto text = agents::text_member(value, key);
    return text ? std::string(base::trim(*text)) : std::string();
}

// The string items of an array member, trimmed, empty ones skipped, at most `limit`.
std::vector<std::string> json_text_list(const nlohmann::json& value, std::string_view key, std::size_t limit) {
    std::vector<std::string> items;
    for (const auto& item : agents::list_member(value, key)) {
        // The limit counts the items kept, so blank or non-string ones do not use up a place.
        if (items.size() == limit) break;
        if (!item.is_string()) continue;
        auto text = base::trim(item.get_ref<const std::string&>());
        if (!text.empty()) items.emplace_back(text);
    }
    return items;
}

AppState& state_of_job(const jobs::JobContext& ctx) { return app_state_of(ctx); }

// Removes the folder of a reference that is no longer stored, so that an analysis that ended
// after its reference was deleted leaves nothing behind.
void remove_folder_of_deleted(AppState& state, std::string_view id) {
    // An id for which no folder path can be formed removes nothing.
    auto dir = reference_dir(state.data_dir, id);
    if (!dir) return;
    std::error_code ec;
    // Errors are taken into ec and dropped: the clean-up must not change the outcome of the job. A
    // folder that does not exist is no error for remove_all.
    fs::remove_all(*dir, ec);
}

}  // namespace

// The marker picks out the lines of the wanted filter from the rest of the log. A line with the
// marker and pts_time:12.5 gives 12.5; one without a readable time is skipped.
std::vector<double> parse_showinfo_times(std::string_view text, std::string_view marker) {
    std::vector<double> times;
    for_each_line(text, [&](std::string_view line) {
        if (line.find(marker) == std::string_view::npos) return;
        auto at = line.find("pts_time:");
        if (at == std::string_view::npos) return;
        // 9 is the length of "pts_time:".
        if (auto value = number_after(line, at + 9)) times.push_back(*value);
    });
    return times;
}

// silencedetect writes the duration on the line that reports the end of a silence, so each
// finished pause gives one value.
std::vector<double> parse_silence_durations(std::string_view text) {
    constexpr std::string_view key = "silence_duration:";
    std::vector<double> durations;
    for_each_line(text, [&](std::string_view line) {
        auto at = line.find(key);
        if (at == std::string_view::npos) return;
        if (auto value = number_after(line, at + key.size())) durations.push_back(*value);
    });
    return durations;
}

std::optional<double> parse_integrated_loudness(std::string_view text) {
    std::vector<std::string_view> lines;
    for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
    // Searched from the end because the summary of ebur128 comes last in its log. The last line
    // that starts with I: decides, and if its number cannot be read there is no loudness.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto line = base::trim(*it);
        if (!line.starts_with("I:")) continue;
        return number_after(line, 2);
    }
    return std::nullopt;
}

std::vector<double> drop_close_times(const std::vector<double>& times) {
    std::vector<double> kept;
    // Each time is compared with the last one kept, not with its direct predecessor: of 1.0, 1.15
    // and 1.25 the first and the third stay. The small tolerance lets a gap of exactly 0.2 s pass
    // despite rounding.
    for (double t : times)
        if (kept.empty() || std::fabs(t - kept.back()) >= close_cut_sec - 1e-9) kept.push_back(t);
    return kept;
}

// The start and the end of the video act as bounds, so cuts at 2 and 5 in a video of 10 s give the
// lengths 2, 3 and 5.
std::vector<double> shot_lengths(const std::vector<double>& cuts, double duration_sec) {
    std::vector<double> bounds;
    bounds.reserve(cuts.size() + 2);
    bounds.push_back(0);
    bounds.insert(bounds.end(), cuts.begin(), cuts.end());
    bounds.push_back(duration_sec);
    std::vector<double> lengths;
    // Drops the slivers left by a cut right at the start or the end, and also the negative length
    // that a cut after the end would give.
    for (std::size_t i = 1; i < bounds.size(); ++i)
        if (double length = bounds[i] - bounds[i - 1]; length > min_shot_sec) lengths.push_back(length);
    // The median in measure_pacing is read by position and depends on this order.
    std::sort(lengths.begin(), lengths.end());
    return lengths;
}

RefAnalysis measure_pacing(double duration_sec, const std::vector<double>& cut_times,
                           const std::vector<double>& silences) {
    // Width, height, loudness and the model's part are not known here; analyze_reference_video
    // adds them.
    RefAnalysis m;
    m.duration_sec = duration_sec;
    auto cuts = drop_close_times(cut_times);
    m.cuts = cuts.size();
    auto shots = shot_lengths(cuts, duration_sec);
    m.avg_shot_sec = duration_sec / static_cast<double>(shots.empty() ? 1 : shots.size());
    // With an even number of shots this is the upper of the two middle ones: 2, 3, 5 and 8 give 5.
    m.median_shot_sec = shots.empty() ? duration_sec : shots[shots.size() / 2];
    // Counts the cuts left after close ones were merged: 6 cuts in 30 s are 12 per minute.
    m.cuts_per_min = duration_sec > 0 ? static_cast<double>(m.cuts) / (duration_sec / 60) : 0;
    double silent = 0;
    for (double s : silences) silent += s;
    m.pauses = silences.size();
    m.avg_pause_sec = silences.empty() ? 0 : silent / static_cast<double>(silences.size());
    // The summed silences can slightly exceed the probed duration, so the share is held between 0
    // and 1.
    m.silence_ratio = duration_sec > 0 ? std::clamp(silent / duration_sec, 0.0, 1.0) : 0;
    return m;
}

std::string_view reference_review_system_text() { return review_system; }

// The text gives silence as a percentage, so a ratio of 0.25 is written as 25 %. An empty label or
// note becomes a dash, which keeps the sentence readable for the model.
std::string reference_review_text(const Reference& reference, const RefAnalysis& m) {
    return fmt::format(
        "REFERENCE VIDEO\nOwner's label (video type): {}\nOwner's notes about the editing: {}\nMeasured: {:.1f} s "
        "long, "
        "{}x{}, {} cuts (avg shot {:.2f} s, median {:.2f} s, {:.0f} cuts/min), {} pauses in audio (avg {:.2f} s, "
        "{:.0f} % of time silent), loudness {:.1f} LUFS.\nBelow are frames sampled evenly over the video (two sheets, "
        "read left\u2192right, top\u2192bottom).",
        reference.video_type.empty() ? std::string_view("-") : std::string_view(reference.video_type),
        reference.edit_notes.empty() ? std::string_view("-") : std::string_view(reference.edit_notes), m.duration_sec,
        m.width, m.height, m.cuts, m.avg_shot_sec, m.median_shot_sec, m.cuts_per_min, m.pauses, m.avg_pause_sec,
        m.silence_ratio * 100, m.loudness_lufs);
}

nlohmann::json reference_review_schema() {
    auto properties = nlohmann::json::object();
    for (auto key : lesson_text_keys) properties[std::string(key)] = agents::string_schema();
    properties["doList"] = agents::array_schema(agents::string_schema());
    properties["avoidList"] = agents::array_schema(agents::string_schema());
    // The required names are listed again by hand, so a new lesson needs its key both here and in
    // lesson_text_keys, and its field in read_review_lessons.
    return agents::object_schema(
        std::move(properties), {"summary", "pacing", "hook", "voice", "transitions", "graphics", "captions", "footage",
                                "color", "sound", "doList", "avoidList"});
}

// Does not fail: a text that is missing or of another type becomes an empty string, so a partial
// answer still gives lessons.
Lessons read_review_lessons(const nlohmann::json& answer) {
    Lessons l;
    std::string* texts[] = {&l.summary,  &l.pacing,   &l.hook,    &l.voice, &l.transitions,
                            &l.graphics, &l.captions, &l.footage, &l.color, &l.sound};
    for (std::size_t i = 0; i < std::size(lesson_text_keys); ++i)
        *texts[i] = json_text_field(answer, lesson_text_keys[i]);
    l.do_list = json_text_list(answer, "doList", max_lesson_items);
    l.avoid_list = json_text_list(answer, "avoidList", max_lesson_items);
    return l;
}

// Goes from cheap to costly: probing, the cut pass, the audio pass, the two sheets and last the
// model call, with a cancel check between the stages. The only thing written is the sheets in the
// reference's folder; storing the result is left to the job handler.
Result<RefAnalysis> analyze_reference_video(const jobs::JobContext& ctx, const Reference& reference) {
    auto& state = state_of_job(ctx);
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    auto ffprobe = TRY(settings::ffprobe_path(state));
    const fs::path video = reference.path;
    auto input = ffmpeg::input_file_arg(video);

    jobs::set_job_progress(ctx, 0.05, "Analysis: video properties");
    auto probe = TRY(ffmpeg::probe_media_file(ffprobe, video));
    if (probe.video_streams == 0) return fail(AppError::invalid("The file contains no picture."));
    double duration = probe.duration_sec.value_or(0);
    // Written as a negated comparison so that a duration that is not a number is refused as well.
    // A file without a known duration counts as 0 and ends here too.
    if (!(duration >= min_reference_sec)) return fail(AppError::invalid("The video is too short to analyse."));
    if (duration > max_reference_sec)
        return fail(AppError::invalid("The video is longer than 20 minutes \u2013 pick a shorter sample."));
    TRY(ctx.check_cancel());

    jobs::set_job_progress(ctx, 0.15, "Analysis: finding cuts");
    // select lets through just the frames whose scene score is above 0.2, and showinfo logs those,
    // so each logged time is a cut. The picture is scaled to 160 pixels wide first to make the
    // comparison cheap, and the null output discards the result.
    auto cut_pass =
        TRY(run_analysis_ffmpeg(ffmpeg, {"-hide_banner", "-nostats", "-i", input, "-an", "-vf",
                                         "scale=160:-2,select='gt(scene,0.2)',showinfo", "-f", "null", "-"}));
    auto cut_times = parse_showinfo_times(cut_pass, "showinfo");

    std::vector<double> silences;
    std::optional<double> loudness;
    // After a cancel request the audio pass is not started; the check further down then ends the
    // analysis.
    if (!ctx.cancel_requested()) {
        jobs::set_job_progress(ctx, 0.35, "Analysis: speech pauses and loudness");
        if (probe.audio_streams > 0) {
            // One pass measures both: silencedetect reports stretches below -32 dB that last at
            // least 0.25 s, and ebur128 the loudness. Without an audio stream there are no pauses
            // and the loudness stays 0.
            auto audio_pass =
                TRY(run_analysis_ffmpeg(ffmpeg, {"-hide_banner", "-nostats", "-i", input, "-vn", "-af",
                                                 "silencedetect=noise=-32dB:d=0.25,ebur128", "-f", "null", "-"}));
            silences = parse_silence_durations(audio_pass);
            loudness = parse_integrated_loudness(audio_pass);
        }
    }
    auto analysis = measure_pacing(duration, cut_times, silences);
    analysis.width = probe.width.value_or(0);
    analysis.height = probe.height.value_or(0);
    analysis.loudness_lufs = loudness.value_or(0);

    TRY(ctx.check_cancel());
    jobs::set_job_progress(ctx, 0.5, "Analysis: frames for AI");
    // A reference deleted while its analysis ran must not get its folder back.
    TRY(load_reference(state, reference.id));
    auto dir = TRY(reference_dir(state.data_dir, reference.id));
    {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return fail(AppError::io(ec));
    }
    // Each sheet covers one half of the video: for 60 s, the first takes 0 to 30 s and the second
    // 30 to 60 s.
    for (int sheet = 1; sheet <= 2; ++sheet) {
        double start = sheet == 1 ? 0 : duration / 2;
        double span = duration / 2;
        auto target = dir / fmt::format("sheet{}.jpg", sheet);
        // Spreads the six tiles of a sheet over its half: with 30 s the rate is 0.2, one frame
        // every 5 s. The black padding brings each frame to the same cell size, whether the video
        // is wide or upright.
        auto filter = fmt::format(
            "fps={:.4f},scale=320:-2:force_original_aspect_ratio=decrease,pad=320:570:(ow-iw)/2:(oh-ih)/2:black,"
            "tile=3x2:padding=6:color=0x111111",
            6 / std::max(span, 1.0));
        // The start and length stand before the input, so ffmpeg seeks there and reads just this
        // half instead of decoding from the beginning.
        auto made = videoplatform::files::run_tool(
            ffmpeg,
            {"-y", "-hide_banner", "-loglevel", "error", "-ss", fmt::format("{:.2f}", start), "-t",
             fmt::format("{:.2f}", span), "-i", input, "-vf", filter, "-frames:v", "1", "-q:v", "4", target.string()});
        if (!made) return fail(AppError::io(made.error().message()));
        // A sheet that ffmpeg could not make is left out and the analysis goes on. The exit status
        // is tested besides the file, because a sheet from an earlier analysis can still lie at
        // the same path.
        if (made->exit.success() && videoplatform::files::is_regular(target))
            analysis.sheets.push_back(target.string());
    }

    // The last chance to stop before the model call is made.
    TRY(ctx.check_cancel());
    jobs::set_job_progress(ctx, 0.65, "Analysis: AI rates the style");
    llm::LlmRequest request;
    request.role = llm::LlmRole::review;
    request.system = std::string(review_system);
    request.max_tokens = 3000;
    request.parts.push_back(llm::LlmPart::text(reference_review_text(reference, analysis)));
    for (const auto& sheet : analysis.sheets) {
        auto bytes = base::read_file(sheet);
        if (!bytes) continue;
        request.parts.push_back(llm::LlmPart::inline_image("image/jpeg", base::base64_encode(*bytes)));
    }
    request.schema = qb::json::Any(reference_review_schema());
    auto agent = agents::job_agent_context(ctx, settings::load_settings_pinned(state));
    auto answer = TRY(agent.request(request));
    analysis.lessons = read_review_lessons(agents::answer_json(answer));
    analysis.model = answer.model;

    jobs::set_job_progress(ctx, 1.0, "Analysis done");
    return analysis;
}

// Moves the reference to "analyzing" and from there to "done", "failed" or, when cancelled, back
// to "pending". The job's own result follows the analysis, except that a success which cannot be
// stored is an error.
Status run_reference_analyze_job(jobs::JobContext& ctx, const jobs::Job&) {
    auto& state = state_of_job(ctx);
    auto params = jobs::read_job_params(ctx);
    std::string id;
    if (auto text = agents::text_member(params, "id")) id = std::string(*text);

    auto reference = TRY(load_reference(state, id));
    reference.status = "analyzing";
    reference.error.reset();
    // Every write of the job replaces an existing row only: a reference deleted while the job
    // runs is never written back.
    TRY(update_stored_reference(state, reference));

    // Not passed up at once, because a failure first has to be recorded on the reference.
    auto analysis = analyze_reference_video(ctx, reference);
    // The reference is loaded afresh, so changes made to it during the long run are kept and only
    // the outcome is set on it.
    auto latest = load_reference(state, id);
    // Only a missing reference leads to the removal; after another load error the reference may
    // still exist, and its folder stays.
    if (!latest && latest.error().kind() == ErrorKind::NotFound) remove_folder_of_deleted(state, id);
    if (analysis) {
        if (!latest) return fail(latest.error());
        latest->analysis = std::move(*analysis);
        latest->status = "done";
        auto saved = update_stored_reference(state, *latest);
        // The reference can also be deleted between the load above and this write.
        if (!saved && saved.error().kind() == ErrorKind::NotFound) remove_folder_of_deleted(state, id);
        return saved;
    }
    if (latest) {
        // A cancelled analysis can be run again, so it does not count as failed, though its error
        // text is recorded in both cases.
        latest->status = analysis.error().kind() == ErrorKind::Cancelled ? "pending" : "failed";
        latest->error = analysis.error().display();
        // A failure to save is logged and no more, so that the job ends with the error of the
        // analysis itself.
        if (auto saved = update_stored_reference(state, *latest); !saved)
            log::warn(detail::log_target, "saving the failed analysis of {}: {}", id, saved.error().display());
    }
    return fail(analysis.error());
}

}  // namespace qb::references
