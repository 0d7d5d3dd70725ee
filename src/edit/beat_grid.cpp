// The music shapes the cut: it enters on a downbeat, cuts move onto its beats where the
// narration allows, and the last scene may grow so that the track's own ending closes the video,
// as long as the cut keeps to the asked length.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "edit/phases.hpp"
#include "production/production.hpp"

namespace qb::edit {

namespace {

using production::StoryScene;
using timeline::TransitionKind;

// A cut this close to a beat counts as on it.
constexpr double on_beat_sec = 0.03;
// The tolerance of the rhythm report.
constexpr double report_window_sec = 0.08;

// Whether the cut may grow by `extra` seconds and still keep to the asked length.
bool within_budget(const EditPlan& plan, double extra) {
    // A budget of zero or less means no limit. The 1e-9 absorbs rounding, so growth that lands
    // exactly on the asked length still passes.
    return plan.length_budget <= 0.0 || planned_video_length(plan) + extra <= plan.length_budget + 1e-9;
}

// Transitions overlap their neighbours: a scene starts where the previous one ends, less the
// transition that leads into it. Lengths of 5 s and 4 s with a 0.5 s transition put the second
// scene at 4.5 s. The entry at index 0 is not read.
std::vector<double> scene_starts(const EditPlan& plan) {
    std::vector<double> starts(plan.lengths.size(), 0.0);
    for (std::size_t k = 1; k < starts.size(); ++k)
        starts[k] = starts[k - 1] + plan.lengths[k - 1] - plan.transitions[k].duration;
    return starts;
}

// An empty list gives infinity, which near_any reads as not near and mean_ms caps at one second.
double nearest_distance(const std::vector<double>& beats, double t) {
    double best = std::numeric_limits<double>::infinity();
    for (double b : beats) best = std::min(best, std::abs(b - t));
    return best;
}

bool near_any(const std::vector<double>& marks, double t) { return nearest_distance(marks, t) <= on_beat_sec; }

// Returns the second of the track at which the video enters. With music from 0 to 100 s and a 60 s
// video, the latest entry is 39.2 s; of downbeats at 38 and 40 s, the second is over the 39.8 s
// limit, so 38 is taken.
double music_offset(const sound::MusicMap& map, double total) {
    const double s = std::max(map.start, 0.0);
    const double available = map.end - s;
    if (available < total + 1.5) {
        // The track is barely long enough: enter on the first bar at the music's start.
        for (double d : map.downbeats)
            if (d >= s - 0.05 && d <= s + 1.0) return d;
        // With no downbeat near the start, a lead-in of up to 0.3 s is played rather than skipped.
        return s > 0.3 ? s : 0.0;
    }
    // Start late enough that the track ends with the video, on the bar nearest that point.
    const double latest = map.end - total - 0.8;
    std::optional<double> best;
    for (double d : map.downbeats) {
        // The allowance of 0.6 s still leaves at least 0.2 s of track after the planned length.
        if (d < s || d > latest + 0.6) continue;
        if (!best || std::abs(d - latest) < std::abs(*best - latest)) best = d;
    }
    return std::max(best.value_or(latest), 0.0);
}

// The "before" figures are taken as the loop reaches each cut, so they include the delay from
// pauses extended earlier; the "after" figures come from the finished plan.
struct SnapReport {
    std::size_t before_on_beat = 0;
    std::size_t after_on_beat = 0;
    std::size_t measured = 0;
    double before_mean_ms = 0.0;
    double after_mean_ms = 0.0;
    std::size_t extended = 0;
};

// A distance counts for at most one second, so a single far cut cannot swamp the mean. No
// distances give 0.
double mean_ms(const std::vector<double>& distances) {
    double sum = 0.0;
    for (double d : distances) sum += std::min(d, 1.0);
    return 1000.0 * sum / static_cast<double>(std::max<std::size_t>(distances.size(), 1));
}

// Needs a music map and a chosen offset. A cut is moved either by trading length between its two
// scenes, which keeps the total, or by lengthening the earlier scene, which delays everything
// after it.
SnapReport snap_cuts(Scenes scenes, EditPlan& plan) {
    SnapReport report;
    const auto& map = *plan.music.map;
    const double offset = plan.music.offset;
    std::vector<double> beats;
    // Beats are shifted from track time to video time; those in the first 0.2 s or before the
    // video are dropped.
    for (double b : map.beats)
        if (b - offset > 0.2) beats.push_back(b - offset);
    std::vector<double> downbeats;
    for (double d : map.downbeats) downbeats.push_back(d - offset);
    const std::size_t n = scenes.size();
    if (n < 2 || beats.size() < 4) return report;

    auto& lengths = plan.lengths;
    auto& offsets = plan.voice_offsets;
    std::vector<double> before_distances;
    for (std::size_t i = 1; i < n; ++i) {
        // Computed afresh for each cut, because an extended pause moves the later starts.
        const auto starts = scene_starts(plan);
        const double dur = plan.transitions[i].duration;
        const bool is_cut = plan.transitions[i].kind == TransitionKind::cut;
        // A transition is judged by its midpoint.
        const double c = starts[i] + 0.5 * dur;
        const double before = nearest_distance(beats, c);
        before_distances.push_back(before);

        const auto& prev = scenes[i - 1];
        const auto& next = scenes[i];
        const bool same = prev.section_id == next.section_id;
        // A cut inside a sentence stays where the words put it.
        if (same && !ends_sentence(prev.narration)) continue;
        if (before <= on_beat_sec) continue;

        double lo = c - 0.25;
        double hi = c + 0.25;
        const double prev_voice_end = starts[i - 1] + offsets[i - 1] + voice_length(prev);
        const double next_voice_start = starts[i] + offsets[i];
        // The transition may begin no earlier than 0.04 s after the previous voice ends; half its
        // duration is added because the limit applies to the midpoint.
        if (prev.voice) lo = std::max(lo, prev_voice_end + 0.04 + 0.5 * dur);
        // A transition or a change of section may fall up to 0.25 s into the next words, but a
        // plain cut within a section must come 0.03 s before them.
        if (next.voice) hi = std::min(hi, next_voice_start + ((!is_cut || !same) ? 0.25 : -0.03));
        // An earlier cut shortens the previous scene, so it may use only what that scene has above
        // its minimum. A scene already below it gives nothing.
        lo = std::max(lo, c - std::max(lengths[i - 1] - plan.min_lengths[i - 1], 0.0));
        double room = lengths[i] - plan.min_lengths[i];
        // After a transition the scene must keep 1.4 s of its own beyond the overlap.
        if (!is_cut) room = std::min(room, lengths[i] - dur - 1.4);
        hi = std::min(hi, c + std::max(room, 0.0));

        std::optional<double> best;
        double best_score = 0.0;
        for (double b : beats) {
            if (b < lo || b > hi) continue;
            // The lowest score wins. A downbeat 0.15 s away scores 0.08 and beats a plain beat
            // 0.10 s away.
            double score = std::abs(b - c) - (near_any(downbeats, b) ? 0.07 : 0.0);
            if (!best || score < best_score) {
                best = b;
                best_score = score;
            }
        }
        if (best) {
            const double shift = *best - c;
            lengths[i - 1] += shift;
            lengths[i] -= shift;
            // The voice must stay at its place in the video. If the scene starts at 10.1 s instead
            // of 10.0 s, an offset of 0.5 s becomes 0.4 s and the words still begin at 10.5 s.
            offsets[i] -= shift;
            continue;
        }
        // No beat the words allow: let the pause run on to the next beat, unless two lines of one
        // section already follow each other closely.
        const bool tight = same && prev.voice && next.voice && next_voice_start - prev_voice_end < 0.45;
        if (tight) continue;
        std::optional<double> later;
        double later_score = 0.0;
        for (double b : beats) {
            if (b <= c || b > c + 0.3) continue;
            // Distance counts half here, so a downbeat is worth 0.1 s of extra waiting. The
            // constant 0.1 does not affect the choice.
            double score = 0.5 * (b - c) + 0.1 - (near_any(downbeats, b) ? 0.05 : 0.0);
            if (!later || score < later_score) {
                later = b;
                later_score = score;
            }
        }
        if (later && within_budget(plan, *later - c)) {
            // Only the earlier scene grows, and the next voice keeps its offset, so picture and
            // words move later together.
            lengths[i - 1] += *later - c;
            ++report.extended;
        }
    }

    const auto starts = scene_starts(plan);
    std::vector<double> after_distances;
    for (std::size_t i = 1; i < n; ++i)
        after_distances.push_back(nearest_distance(beats, starts[i] + 0.5 * plan.transitions[i].duration));
    report.measured = before_distances.size();
    report.before_on_beat = static_cast<std::size_t>(std::count_if(before_distances.begin(), before_distances.end(),
                                                                   [](double d) { return d <= report_window_sec; }));
    report.after_on_beat = static_cast<std::size_t>(
        std::count_if(after_distances.begin(), after_distances.end(), [](double d) { return d <= report_window_sec; }));
    report.before_mean_ms = mean_ms(before_distances);
    report.after_mean_ms = mean_ms(after_distances);
    return report;
}

}  // namespace

// Scene lengths, transitions and the music placement must be settled before this runs, since the
// entry point is worked out from the planned length.
void fit_music(Scenes scenes, EditPlan& plan, const EditLog& log) {
    auto& music = plan.music;
    music.offset = 0.0;
    music.fade_out = 2.5;
    if (!music.map) return;
    const auto& map = *music.map;
    music.offset = music_offset(map, planned_video_length(plan));

    if (!music.pulse) {
        log("Rhythm: the music has no clear regular pulse – cuts stay in the speech pauses");
    } else {
        SnapReport report = snap_cuts(scenes, plan);
        log(
            fmt::format("Rhythm: music {:.0f} BPM (confidence {:.2f}); cuts on the beat {} → {} of {} (±80 ms), mean "
                        "offset {:.0f} → {:.0f} ms; {} pauses extended",
                        map.bpm, map.confidence, report.before_on_beat, report.after_on_beat, report.measured,
                        report.before_mean_ms, report.after_mean_ms, report.extended));
    }

    if (plan.lengths.empty()) return;
    // Measured again, because extended pauses may have lengthened the video since the offset was
    // chosen.
    const double total = planned_video_length(plan);
    const double tail = map.end - music.offset;
    bool lands = false;
    if (tail > total && tail - total <= (plan.switches.cinematic ? 1.0 : 2.2) &&
        within_budget(plan, tail - total + 0.15)) {
        // With 62 s of track left for a 60 s video, the last scene grows by 2.15 s, so the picture
        // outlasts the music by 0.15 s. A cinematic edit accepts a difference of at most 1 s.
        plan.lengths.back() += tail - total + 0.15;
        lands = true;
    } else if (tail <= total && total - tail <= 1.2) {
        // Music that ends up to 1.2 s before the picture counts as landing without changing a
        // length.
        lands = true;
    }
    if (lands) {
        music.fade_out = 0.8;
        log(fmt::format("Music: starts at {:.1f} s of the track, its ending lands on the end of the video",
                        music.offset));
    } else if (music.offset > 0.5) {
        log(fmt::format("Music: starts at {:.1f} s of the track", music.offset));
    }
}

}  // namespace qb::edit
