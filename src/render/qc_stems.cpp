// The checks on the timeline's source audio: the level of music and ambience under the voice,
// measured on the clip files, and sounds cut off while still audible.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "ffmpeg/ffmpeg.hpp"
#include "render/qc_steps.hpp"
#include "render/quality_check.hpp"
#include "sound/sound.hpp"

namespace qb::render {

// Gives the loudness itself in LUFS, not a yes or no. A run that fails, a report that can't be
// read and a file at the floor all come back as none, so callers can't tell a silent file from an
// unmeasured one and leave both out.
std::optional<double> has_audible_audio(const QcFfmpeg& ffmpeg, const std::filesystem::path& file) {
    // The sound module's measure reads the one summary of an "-af ebur128" run and holds silence
    // at the -70 LUFS floor, which is not audible.
    auto report = ffmpeg::run_ffmpeg_capture(ffmpeg.path, {}, sound::loudness_measure_args(file),
                                             ffmpeg::short_run_limit, ffmpeg.cancelled);
    if (!report) return std::nullopt;
    auto lufs = sound::loudness_from_ebur128_report(*report);
    // The negated comparison also turns away a NaN, which a plain "at or below the floor" test
    // would let through.
    if (!lufs || !(*lufs > sound::loudness_floor_lufs)) return std::nullopt;
    return lufs;
}

std::vector<double> audible_loudness_list(const QcFfmpeg& ffmpeg, const ClipRefs& clips) {
    return audible_loudness_list_first(ffmpeg, clips, clips.size());
}

// The limit counts the clips tried, not the levels found: with a limit of 4 and two silent clips
// among the first four, two levels come back. Each level is the file's loudness plus the clip's
// volume, so -20 LUFS at -6 dB gives -26.
std::vector<double> audible_loudness_list_first(const QcFfmpeg& ffmpeg, const ClipRefs& clips, std::size_t limit) {
    std::vector<double> levels;
    for (std::size_t k = 0; k < clips.size() && k < limit; ++k)
        if (auto lufs = has_audible_audio(ffmpeg, clips[k]->path)) levels.push_back(*lufs + clips[k]->volume_db);
    return levels;
}

// The memo holds the file's own loudness, and the clip's volume is added after the lookup, so two
// clips can play one file at different volumes. A none is stored too, so a silent or failing file
// is not measured again for its next clip.
std::optional<double> audible_memo(LoudnessMemo& memo, const QcFfmpeg& ffmpeg, const timeline::AudioClip& clip) {
    auto found = memo.find(clip.path);
    if (found == memo.end()) found = memo.emplace(clip.path, has_audible_audio(ffmpeg, clip.path)).first;
    if (!found->second) return std::nullopt;
    return *found->second + clip.volume_db;
}

std::vector<double> audible_loudness_list_memo(const QcFfmpeg& ffmpeg, const ClipRefs& clips, LoudnessMemo& memo) {
    std::vector<double> levels;
    for (const auto* clip : clips)
        if (auto level = audible_memo(memo, ffmpeg, *clip)) levels.push_back(*level);
    return levels;
}

// The result points into the given vector, which must outlive it and must not be resized
// meanwhile.
ClipRefs ambience_clips(const std::vector<timeline::AudioClip>& clips) {
    ClipRefs out;
    for (const auto& clip : clips)
        if (clip.kind == timeline::AudioKind::sfx && clip.id.find("-amb") != std::string::npos) out.push_back(&clip);
    return out;
}

// A voice clip without a duration gets a window with no end. The windows keep the clips' order and
// may overlap; they are neither sorted nor merged.
std::vector<std::pair<double, double>> voice_clip_windows(const std::vector<timeline::AudioClip>& clips) {
    std::vector<std::pair<double, double>> windows;
    for (const auto& clip : clips)
        if (clip.kind == timeline::AudioKind::voice)
            windows.emplace_back(clip.start,
                                 clip.duration ? clip.start + *clip.duration : std::numeric_limits<double>::infinity());
    return windows;
}

namespace qc {

namespace {

using production::new_qc_issue;

ClipRefs clips_of_kind(const timeline::Timeline& timeline, timeline::AudioKind kind) {
    ClipRefs out;
    for (const auto& clip : timeline.audio)
        if (clip.kind == kind) out.push_back(&clip);
    return out;
}

// A plain mean of the dB figures, not of their energy. An empty list would give 0/0, a NaN, so the
// judges return before calling it.
double mean_of(const std::vector<double>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// The largest value, NaN values ignored (NaN when all are).
double max_of(const std::vector<double>& values) {
    // Starting from NaN rather than 0 matters because the levels are usually negative: a 0 would
    // win over all of them.
    double best = std::numeric_limits<double>::quiet_NaN();
    for (double v : values)
        if (!std::isnan(v) && (std::isnan(best) || v > best)) best = v;
    return best;
}

}  // namespace

// The mean voice is set against the loudest music. Voice at -16 and -18 averages -17; music at -20
// counts as -27, a gap of 10 and no warning, while music at -18 counts as -25, a gap of 8 and a
// warning. With either list empty the check is not listed as run.
void judge_music_voice_balance(const std::vector<double>& voice, const std::vector<double>& music, QcReport& report) {
    if (voice.empty() || music.empty()) return;
    report.checks_run.emplace_back("music_voice_balance");
    // The mix takes 7 dB off the music while the voice speaks.
    double gap = mean_of(voice) - (max_of(music) - 7.0);
    if (gap < 9.0)
        report.issues.push_back(whole_video_issue(
            "music_too_loud", "warning",
            fmt::format(
                "Music under the narration is only {:.1f} dB quieter than the voice (recommended \u2265 12 dB).", gap),
            "Lower the music volume by 4\u20136 dB."));
}

// The voices are measured first, so that no music file is decoded when no voice level is found to
// compare it with.
void check_music_voice_balance(const QcFfmpeg& ffmpeg, const timeline::Timeline& timeline, QcReport& report) {
    auto voices = clips_of_kind(timeline, timeline::AudioKind::voice);
    auto music = clips_of_kind(timeline, timeline::AudioKind::music);
    if (voices.empty() || music.empty()) return;
    auto voice_levels = audible_loudness_list(ffmpeg, voices);
    if (voice_levels.empty()) return;
    judge_music_voice_balance(voice_levels, audible_loudness_list(ffmpeg, music), report);
}

// Unlike the music, the ambience gets no 7 dB allowance: voice at -18 against ambience at -36 is a
// gap of 18 and warns, against -40 it is 22 and passes.
void judge_ambience_level(const std::vector<double>& voice, const std::vector<double>& ambience, QcReport& report) {
    if (voice.empty() || ambience.empty()) return;
    report.checks_run.emplace_back("ambience_level");
    double gap = mean_of(voice) - max_of(ambience);
    if (gap < 20.0)
        report.issues.push_back(whole_video_issue(
            "ambience_too_loud", "warning",
            fmt::format(
                "Ambience (background sound) is only {:.1f} dB quieter than the voice (recommended \u2265 22 dB).",
                gap),
            "Turn down the ambience."));
}

void check_ambience_level(const QcFfmpeg& ffmpeg, const timeline::Timeline& timeline, QcReport& report) {
    auto voices = clips_of_kind(timeline, timeline::AudioKind::voice);
    auto ambience = ambience_clips(timeline.audio);
    if (voices.empty() || ambience.empty()) return;
    // The same ambience file plays under many scenes: each distinct file is measured once.
    LoudnessMemo memo;
    // At most four voice clips stand for the narration here, while the music check measures them
    // all.
    auto voice_levels = audible_loudness_list_first(ffmpeg, voices, 4);
    if (voice_levels.empty()) return;
    judge_ambience_level(voice_levels, audible_loudness_list_memo(ffmpeg, ambience, memo), report);
}

// A sound effect with a known duration gets the longer of its own fade and an automatic one: none
// below 0.15 s, 0.05 s for a 0.2 s sound, 0.2 s for 1 s, and 0.35 s at most.
double effective_fade_out(const timeline::AudioClip& clip) {
    double fade = clip.fade_out;
    if (clip.kind == timeline::AudioKind::sfx && clip.duration) {
        double d = *clip.duration;
        double automatic = d < 0.15 ? 0.0 : std::clamp(0.2 * d, 0.05, 0.35);
        fade = std::max(fade, automatic);
    }
    return fade;
}

// With the automatic fade, a sound effect of 0.5 s or longer reaches 0.1 s and is not probed; one
// of 0.4 s gets 0.08 s and is, unless its own fade is longer. Other kinds depend on their own fade
// alone.
bool needs_cut_probe(const timeline::AudioClip& clip) {
    if (clip.kind == timeline::AudioKind::voice || !clip.duration || !(*clip.duration > 0.1)) return false;
    return effective_fade_out(clip) < 0.1;
}

void judge_audio_cut(const timeline::AudioClip& clip, double max_volume_db, const timeline::Timeline& timeline,
                     QcReport& report) {
    // The peak as played: -30 dB in the file at -3 dB volume is -33 and warns, at -10 dB it is -40
    // and does not.
    double level = max_volume_db + clip.volume_db;
    if (!(level > -36.0) || !clip.duration) return;
    double cut = clip.start + *clip.duration;
    report.issues.push_back(
        new_qc_issue("audio_cut", "warning", clip.start, cut, scene_at(timeline, cut),
                     fmt::format("Sound '{}' is cut off at {:.1f} s (still playing at {:.0f} dB with no fade).",
                                 clip.id, cut, level),
                     "Let the sound ring out or fade it out smoothly (fade-out \u2265 0.1 s)."));
}

void check_audio_cuts(const QcFfmpeg& ffmpeg, const timeline::Timeline& timeline, QcReport& report) {
    report.checks_run.emplace_back("audio_cut");
    for (const auto& clip : timeline.audio) {
        // This test also guarantees the duration that the seek position below dereferences. A clip
        // entering its file at 2 s and lasting 1.5 s is read from 3.46 s.
        if (!needs_cut_probe(clip)) continue;
        // Only the last 40 ms the clip plays are decoded; "-ss" before "-i" seeks in the input.
        double at = std::max(clip.in_sec + *clip.duration - 0.04, 0.0);
        auto log = ffmpeg::run_ffmpeg_capture(ffmpeg.path, {},
                                              {"-ss", fmt::format("{:.3f}", at), "-t", "0.04", "-i", clip.path, "-vn",
                                               "-af", "volumedetect", "-f", "null", "-"},
                                              ffmpeg::short_run_limit, ffmpeg.cancelled);
        // A failed measurement drops this clip alone; the check stays listed as run.
        if (!log) continue;
        for (auto line : log_lines(*log)) {
            if (auto max_volume = number_after_key(line, "max_volume:")) {
                judge_audio_cut(clip, *max_volume, timeline, report);
                // One reading settles the clip, so it gets one warning at most.
                break;
            }
        }
    }
}

}  // namespace qc

}  // namespace qb::render
