// Which transition joins two scenes and how long it lasts, then where each hard cut sits
// against the narration. Mixed-mode productions follow the plain policy; film mode follows the
// format profile of its type and, for documentaries and stories, the cut rules of that profile.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.hpp"
#include "edit/phases.hpp"
#include "production/production.hpp"
#include "profiles/tarn.hpp"
#include "styles/style_preset.hpp"
#include "timeline/transition_choice.hpp"

namespace qb::edit {

namespace {

using production::StoryScene;
using timeline::TransitionKind;

// A new section opens with its own transition only after this long without one.
constexpr double section_gap_sec = 4.0;

// Words that open a line set at another time (Czech and English).
constexpr std::string_view time_words[] = {
    "později",   "následující", "nazítří",   "ráno",      "večer",   "noc",    "noci",    "tehdy",     "roce",
    "století",   "ledna",       "února",     "března",    "dubna",   "května", "června",  "července",  "srpna",
    "září",      "října",       "listopadu", "prosince",  "srpnu",   "říjnu",  "zimě",    "létě",      "jaře",
    "podzim",    "later",       "next",      "morning",   "night",   "years",  "century", "earlier",   "afterwards",
    "meanwhile", "evening",     "tomorrow",  "yesterday", "decades", "months", "weeks",   "days",      "hours",
    "january",   "february",    "march",     "april",     "june",    "july",   "august",  "september", "october",
    "november",  "december",    "winter",    "summer",    "spring",  "autumn",
};

// `word` without the characters at either end that are not letters or digits.
std::string_view strip_to_alphanumeric(std::string_view word) {
    // Moves forward one whole character at a time; `begin` advances only past characters that are
    // dropped, so it stops at the start of the first letter or digit.
    std::size_t begin = 0;
    std::size_t end = word.size();
    while (begin < end) {
        std::size_t pos = begin;
        if (base::is_alphanumeric(base::next_scalar(word, pos))) break;
        begin = pos;
    }
    while (end > begin) {
        // Going backwards, the last byte may be the tail of a multi-byte character, so this steps
        // back over continuation bytes to its first byte before decoding. Without it, words ending
        // in an accented letter would be cut apart.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(word[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        if (base::is_alphanumeric(base::next_scalar(word, pos))) break;
        end = start;
    }
    // Marks inside the word stay: "(mid-june)," becomes "mid-june". A word of punctuation alone
    // becomes empty.
    return word.substr(begin, end - begin);
}

// Only the letters and digits of `word`, lower-cased.
std::string kinetic_key(std::string_view word) {
    // Unlike strip_to_alphanumeric this also drops marks inside the word, so "Don't!" and "dont"
    // give the same key. Bytes are copied a whole character at a time, which keeps multi-byte
    // letters intact.
    std::string kept;
    std::size_t pos = 0;
    while (pos < word.size()) {
        std::size_t at = pos;
        char32_t c = base::next_scalar(word, pos);
        if (base::is_alphanumeric(c)) kept.append(word.substr(at, pos - at));
    }
    return base::to_lower(kept);
}

// Four ASCII digits of any value count, and the word must already be free of punctuation: "1348,"
// would fail.
bool is_year(std::string_view word) {
    return word.size() == 4 && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Format profiles store kinds as numbers. Codes above paperTear become a cut, so a kind added
// after it in the enumeration would need this bound moved.
TransitionKind kind_of_code(std::uint8_t code) {
    return code <= static_cast<std::uint8_t>(TransitionKind::paperTear) ? static_cast<TransitionKind>(code)
                                                                        : TransitionKind::cut;
}

bool is_blackout(const StoryScene& scene) { return scene.visual_mode == "blackout"; }

// The move of a scene's camera in shot-plan words: its plan's move, else its storyboard camera.
std::string_view camera_move_of(const StoryScene& scene) {
    // A camera name with no mapping is returned as it is. The result views text inside the scene,
    // so it must not outlive it.
    if (scene.cine) return scene.cine->move;
    if (scene.camera == "punchIn" || scene.camera == "slowPushIn") return "push-in";
    if (scene.camera == "panRight") return "truck-right";
    return scene.camera;
}

// The caller takes the smaller of the two and then also limits it by the lengths of both scenes.
struct Duration {
    double base = 0.0;
    double cap = 0.0;
};

// The length a kind asks for and the most it may take, by policy and pulse.
Duration kind_duration(TransitionKind kind, bool cinematic, bool pulse, bool fast, double bu, double move) {
    const double f = fast ? 0.5 : 0.8;
    // With a musical pulse the length follows the beat unit, between 0.4 s and `f`: a unit of 0.6
    // s gives 0.6, or 0.5 under fast pacing.
    const double on_beat = std::min(f, std::max(0.4, bu));
    // In film mode fadeBlack scales with the beat: a unit of 0.7 s asks for 1.2 * 0.7 = 0.84 s,
    // under its cap of 1.0. Slides and zoomIn take the `move` length there.
    switch (kind) {
        case TransitionKind::cut: return {0.0, 0.0};
        case TransitionKind::dissolve:
            if (cinematic) return {std::min(std::max(bu, 0.5), 0.9), 0.5};
            return {pulse ? on_beat : (fast ? 0.4 : 0.7), 0.5};
        case TransitionKind::fadeBlack:
            if (cinematic) return {std::min(std::max(1.2 * bu, 0.6), 1.0), 1.0};
            return {pulse ? on_beat : (fast ? 0.4 : 0.7), 1.0};
        case TransitionKind::bloom:
            if (cinematic) return {std::min(std::max(bu, 0.5), 0.9), 0.5};
            return {pulse ? on_beat : 0.4, 0.5};
        case TransitionKind::slideLeft:
        case TransitionKind::slideUp: return {cinematic ? move : 0.4, 0.6};
        case TransitionKind::zoomIn: return {cinematic ? move : 0.3, 0.6};
        case TransitionKind::fadeWhite:
        case TransitionKind::whip:
        case TransitionKind::zoomThrough:
        case TransitionKind::glitch:
        case TransitionKind::whipBlur:
        case TransitionKind::flash: return {cinematic ? 0.45 : 0.3, 0.6};
        case TransitionKind::blur:
        case TransitionKind::lightLeak: return {cinematic ? 0.45 : 0.5, 0.6};
        case TransitionKind::circleReveal:
        case TransitionKind::diagonalWipe:
        case TransitionKind::paperTear: return {0.45, 0.6};
        case TransitionKind::wipeLeft:
        case TransitionKind::wipeUp:
        case TransitionKind::shapeReveal:
        case TransitionKind::stripes: return {cinematic ? 0.45 : 0.4, 0.6};
    }
    // A value outside the cases gets zero length, which boundary turns into a cut.
    return {0.0, 0.0};
}

// The state of the boundary loop.
struct Walk {
    double t = 0.0;
    // Minus infinity makes the elapsed time infinite until a transition is placed, so the first
    // boundary passes each spacing rule.
    double last = -std::numeric_limits<double>::infinity();
    // Counts the non-cut kinds chosen by cinematic_kind and picks the next entry of the profile's
    // section list.
    std::uint32_t counter = 0;
    profiles::TransitionCounts budget;
    // Measured from the start of the last transition, so its own length is included: after a 0.5 s
    // transition a 3.6 s scene gives 4.1 s, enough for section_gap_sec.
    double elapsed() const { return t - last; }
};

// Walks the boundaries in order, choosing a kind and a length for each and writing them straight
// into the plan. It holds references to the style's list and to the plan's switches, so both must
// outlive it.
class TransitionPlanner {
public:
    TransitionPlanner(Scenes scenes, const styles::StylePreset& style, EditPlan& plan)
        : scenes_(scenes), primary_(style.transitions.primary), plan_(plan), s_(plan.switches) {
        const double period = plan.music.beat_period;
        // A fast beat is too short to time a transition by, so two beats form the unit: a period
        // of 0.35 s gives 0.7 s.
        bu_ = period < 0.42 ? 2.0 * period : period;
        // Three quarters of the beat unit within 0.3 to 0.45 s: a unit of 0.5 gives 0.375, and 0.7
        // would give 0.525 and is held to 0.45.
        move_ = s_.cinematic ? std::clamp(0.75 * bu_, 0.3, 0.45) : 0.3;
        // Reads the type profile in both modes, so the switches must point to one before the
        // planner is built.
        plain_gap_ = (s_.fast_pacing ? 6.0 : 8.0) * s_.type_profile->transition_gap_scale;
        cine_gap_ = s_.format.transition_spacing_sec * s_.type_profile->transition_gap_scale;
        style_transition_ = TransitionKind::slideLeft;
        // The style's own transition is the first in its list that is not a fade to black or
        // white, a circle reveal or a flash; slideLeft stays if there is none.
        for (TransitionKind kind : primary_) {
            if (kind == TransitionKind::fadeBlack || kind == TransitionKind::fadeWhite ||
                kind == TransitionKind::circleReveal || kind == TransitionKind::flash)
                continue;
            style_transition_ = kind;
            break;
        }
    }

    void run() {
        const std::size_t n = scenes_.size();
        // Sized even for fewer than two scenes, so later steps can index by scene. Entry 0 stays
        // at its default because nothing leads into the first scene.
        plan_.transitions.assign(n, timeline::Transition{});
        plan_.voice_offsets.assign(n, 0.0);
        if (n < 2) return;
        // Has to go upwards: each boundary reads the clock and the kinds left by the ones before
        // it.
        for (std::size_t i = 1; i < n; ++i) boundary(i);
    }

private:
    void boundary(std::size_t i) {
        auto& lengths = plan_.lengths;
        // The scene before still has its unextended length here; place adds the overlap to it and
        // to the clock later.
        walk_.t += lengths[i - 1];
        const auto& before = scenes_[i - 1];
        const auto& scene = scenes_[i];
        const bool same = before.section_id == scene.section_id;
        const bool blackout = is_blackout(before) || is_blackout(scene);

        // Takes at most 45 % of either scene and leaves at least 1.4 s of the new one: a new scene
        // of 1.6 s allows 0.2 s.
        const double d0 = std::min({move_, 0.45 * lengths[i - 1], 0.45 * lengths[i], lengths[i] - 1.4});
        bool section_moment = std::any_of(plan_.moments.begin(), plan_.moments.end(), [&](const SurpriseMoment& m) {
            return m.scene == i && m.kind == MomentKind::sectionChange;
        });
        // A section-change moment overrides the normal choice, so neither the spacing rules nor
        // the rotation counter come into it. If less than 0.1 s is free, the boundary is decided
        // the normal way.
        if (d0 >= 0.1 && section_moment) {
            place(i, s_.cinematic ? TransitionKind::zoomIn : TransitionKind::whipBlur, d0);
            return;
        }

        TransitionKind kind = s_.cinematic ? cinematic_kind(i, same, blackout) : plain_kind(i, same, blackout);
        // Keeps fades to black for boundaries that touch a blackout scene.
        if (kind == TransitionKind::fadeBlack && !blackout) kind = TransitionKind::dissolve;
        // Blackout boundaries skip this choice, so their kind is not exchanged for another. The
        // others hand over the kinds at all earlier positions, cuts included.
        if (!blackout) {
            std::vector<TransitionKind> placed;
            for (std::size_t k = 0; k < i; ++k) placed.push_back(plan_.transitions[k].kind);
            kind = timeline::pick_transition(kind, placed);
        }
        auto [base, cap] = kind_duration(kind, s_.cinematic, plan_.music.pulse, s_.fast_pacing, bu_, move_);
        // A plain dissolve without pulse asks for 0.7 s and is capped at 0.5; before a scene of
        // 1.8 s only 0.4 s is left. A new scene shorter than 1.5 s therefore gets a cut.
        const double d = std::min({base, cap, 0.45 * lengths[i - 1], 0.45 * lengths[i], lengths[i] - 1.4});
        if (kind == TransitionKind::cut || d < 0.1) {
            // `last` is not touched, so a cut does not restart the spacing between transitions.
            plan_.transitions[i] = {TransitionKind::cut, 0.0};
            return;
        }
        place(i, kind, d);
    }

    // A transition of length `d`: the scene before grows by the overlap and the clock moves on.
    void place(std::size_t i, TransitionKind kind, double d) {
        plan_.transitions[i] = {kind, d};
        plan_.lengths[i - 1] += d;
        // Must come before the clock moves on, so that elapsed time counts from the start of the
        // transition.
        walk_.last = walk_.t;
        walk_.t += d;
    }

    TransitionKind wanted_or_black(bool blackout, TransitionKind wanted) const {
        // A blackout answers any wanted transition with a fade to black; a wanted cut, or no
        // blackout, gives a cut.
        return blackout && wanted != TransitionKind::cut ? TransitionKind::fadeBlack : TransitionKind::cut;
    }

    TransitionKind style_list(std::size_t i, TransitionKind kind) const {
        if (std::find(primary_.begin(), primary_.end(), kind) != primary_.end()) return kind;
        if (primary_.empty()) return TransitionKind::dissolve;
        // A kind the style does not list is replaced by one that depends on the boundary number,
        // so repeated runs agree: at boundary 2 with four kinds, 17 % 4 picks entry 1.
        return primary_[(7 * i + 3) % primary_.size()];
    }

    // The same decorative transition twice in a row becomes the style's next one.
    TransitionKind no_repeat(std::size_t i, TransitionKind kind) const {
        // At boundary 1 the entry before is the unused one of the first scene, so there is nothing
        // to repeat.
        if (i == 1 || kind == TransitionKind::cut) return kind;
        if (kind != plan_.transitions[i - 1].kind || primary_.size() < 2) return kind;
        auto found = std::find(primary_.begin(), primary_.end(), kind);
        if (found == primary_.end()) return primary_[1];
        // Wraps round: after the last of three kinds comes the first.
        return primary_[(static_cast<std::size_t>(found - primary_.begin()) + 1) % primary_.size()];
    }

    TransitionKind plain_kind(std::size_t i, bool same, bool blackout) const {
        const TransitionKind wanted = scenes_[i].transition;
        const double elapsed = walk_.elapsed();
        // Without structural transitions a section change has no special right: it must wait out
        // the full plain gap like any other, and joins inside a section are cuts apart from
        // blackouts.
        if (!s_.type_profile->structural_transitions) {
            if (blackout || wanted == TransitionKind::cut) return wanted_or_black(blackout, wanted);
            if (same || elapsed < plain_gap_) return TransitionKind::cut;
            return no_repeat(i, style_list(i, wanted));
        }
        if (same) return wanted_or_black(blackout, wanted);
        // A new section takes the style's transition rather than the scene's wanted one, even if a
        // cut was wanted.
        if (elapsed >= section_gap_sec && !blackout) return style_list(i, style_transition_);
        if (blackout || wanted == TransitionKind::cut) return wanted_or_black(blackout, wanted);
        // Less than section_gap_sec has passed by this point, so the last line is reached only
        // when the scaled gap is below 4 s: 6 s scaled by 0.5 gives 3, and 3.5 s would pass.
        if (elapsed < plain_gap_) return TransitionKind::cut;
        // A blackout has been handled above, so the no-repeat rule applies.
        return no_repeat(i, style_list(i, wanted));
    }

    // Picks a first kind from blackout, camera, time jump or section list, then lets a series of
    // rules replace it. Each later rule overrides the earlier ones, so their order decides the
    // outcome.
    TransitionKind cinematic_kind(std::size_t i, bool same, bool blackout) {
        const auto& before = scenes_[i - 1];
        const auto& scene = scenes_[i];
        const TransitionKind wanted = scene.transition;
        const double elapsed = walk_.elapsed();
        TransitionKind kind = TransitionKind::cut;
        if (blackout) {
            kind = TransitionKind::fadeBlack;
        } else if (same) {
            // Inside a section only the shot plan's camera move of the scene before can lead to a
            // transition; its storyboard camera is not consulted.
            if (elapsed >= cine_gap_ && s_.format.camera_led_transitions) {
                std::string_view move = before.cine ? std::string_view(before.cine->move) : std::string_view();
                if (move == "push-in" || move == "crane-up" || move == "dolly-zoom")
                    kind = TransitionKind::zoomIn;
                else if (move == "truck-left" || move == "truck-right" || move == "orbit-slight")
                    kind = TransitionKind::whipBlur;
            }
        } else if (is_time_jump(scene) && elapsed >= section_gap_sec) {
            // A time jump needs just the 4 s gap, not the profile's wider spacing, and so is
            // tested before it.
            kind = kind_of_code(s_.format.time_jump_transition);
        } else if (elapsed >= cine_gap_ && !s_.format.section_transitions.empty()) {
            const auto& codes = s_.format.section_transitions;
            // Goes round the profile's list: with three codes and five transitions so far, entry 2
            // is next.
            kind = kind_of_code(codes[walk_.counter % codes.size()]);
            // A zoom has to continue a forward camera move. After a move to the right it becomes a
            // slide, and after other moves a dissolve if the scene wanted a soft join, else a cut.
            if (kind == TransitionKind::zoomIn) {
                std::string_view move = camera_move_of(before);
                if (move == "truck-right")
                    kind = TransitionKind::slideLeft;
                else if (move == "dolly-zoom" || move == "push-in")
                    kind = TransitionKind::zoomIn;
                else
                    kind = (wanted == TransitionKind::dissolve || wanted == TransitionKind::bloom)
                               ? TransitionKind::dissolve
                               : TransitionKind::cut;
            }
        }

        // A shot that carries its own graphic enters hard.
        if (scene.cine && !scene.cine->graphic.empty() &&
            (kind == TransitionKind::dissolve || kind == TransitionKind::bloom))
            kind = TransitionKind::cut;
        // Section changes only. The long-gap kind is set last, so it replaces a paper tear and
        // also a cut.
        if (!same && !blackout) {
            if (s_.paper_craft && (kind == TransitionKind::dissolve || kind == TransitionKind::zoomIn ||
                                   kind == TransitionKind::zoomThrough || kind == TransitionKind::whipBlur ||
                                   kind == TransitionKind::shapeReveal))
                kind = TransitionKind::paperTear;
            if (elapsed >= section_gap_sec && s_.format.long_gap_transition != profiles::no_long_gap_transition)
                kind = kind_of_code(s_.format.long_gap_transition);
        }
        // The profile has the last word. It receives the number of boundaries and the running
        // budget, and `fast_shots` must hold an entry for this scene.
        if (s_.story_cut_rules) {
            kind = profiles::profile_transition_limit(s_.format.id, kind, plan_.fast_shots[i], blackout,
                                                      static_cast<std::uint32_t>(scenes_.size() - 1), walk_.budget);
        }
        // Counted after every rule has run, so a choice reduced to a cut does not use up an entry
        // of the section list.
        if (kind != TransitionKind::cut) ++walk_.counter;
        return kind;
    }

    Scenes scenes_;
    const std::vector<TransitionKind>& primary_;
    EditPlan& plan_;
    const EditSwitches& s_;
    Walk walk_;
    double bu_ = 0.55;
    double move_ = 0.3;
    double plain_gap_ = 8.0;
    double cine_gap_ = 8.0;
    TransitionKind style_transition_ = TransitionKind::slideLeft;
};

// The line that reports the documentary-story cut.
void log_story_cut(Scenes scenes, const EditPlan& plan, const EditLog& log) {
    const std::size_t n = scenes.size();
    // A single scene has no boundaries and is reported as fully hard cut, which also avoids
    // dividing by zero.
    double hard = 100.0;
    if (n >= 2) {
        std::size_t cuts = 0;
        for (std::size_t i = 1; i < n; ++i)
            if (plan.transitions[i].kind == TransitionKind::cut) ++cuts;
        // Boundaries number one less than scenes: three cuts among five scenes give 75 %.
        hard = 100.0 * static_cast<double>(cuts) / static_cast<double>(n - 1);
    }
    auto fast = std::count(plan.fast_shots.begin(), plan.fast_shots.end(), true);
    std::vector<double> intensities;
    for (const auto& scene : scenes) intensities.push_back(scene.intensity);
    auto montage = profiles::climax_burst_scenes(plan.lengths, intensities);
    std::string montage_text = montage.empty() ? "" : fmt::format(", climax montage of {} shots", montage.size());
    log(fmt::format("Tarn cut: {:.0f} % hard cuts, {} fast shots (hook + climax burst){}", hard, fast, montage_text));
}

// The shift of a hard cut against the next line: the picture changes a moment before the new
// section's first words, a moment after the line inside a section, or just before the word the
// next shot shows as kinetic type.
double cut_shift(const StoryScene& scene, bool same, bool cinematic) {
    // place_cuts adds the result to this scene and takes it from the one before. So -0.25 moves
    // the cut 0.25 s later and 0.1 moves it 0.1 s earlier, while their total length stays the
    // same.
    if (!same) return -0.25;
    if (!cinematic || !scene.cine || scene.cine->visual_type.empty() || scene.kinetic_words.empty()) return 0.1;
    const std::string key = kinetic_key(scene.kinetic_words.front());
    // Keys under three characters are not searched for, and without timed words there is nothing
    // to match.
    if (base::scalar_count(key) < 3 || !scene.voice || scene.voice->words.empty()) return 0.1;
    const auto& words = scene.voice->words;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (kinetic_key(words[k].text) != key) continue;
        const double distance = words[k].start - words.front().start;
        // Puts the cut 0.1 s before the matching word: a word 0.6 s after the first gives -0.5.
        // Distances up to 0.25 s or beyond 1 s keep the default shift, and so does a match on the
        // first word.
        if (k > 0 && distance > 0.25 && distance <= 1.0) return -(distance - 0.1);
        // Only the first match is judged; a later repeat of the word is not tried.
        break;
    }
    return 0.1;
}

void place_cuts(Scenes scenes, EditPlan& plan) {
    auto& lengths = plan.lengths;
    for (std::size_t i = 1; i < scenes.size(); ++i) {
        const double d = plan.transitions[i].duration;
        if (plan.transitions[i].kind != TransitionKind::cut) {
            // The line starts halfway through the transition, and the scene grows by the same half
            // so that the delay does not eat into its time.
            plan.voice_offsets[i] = 0.5 * d;
            lengths[i] += 0.5 * d;
            continue;
        }
        const bool same = scenes[i - 1].section_id == scenes[i].section_id;
        const double s = cut_shift(scenes[i], same, plan.switches.cinematic);
        // The cut moves only if both scenes keep their minimum lengths; the epsilon absorbs
        // rounding. Otherwise it stays put with a zero voice offset. The lengths already include
        // the shift made at the boundary before.
        if (lengths[i - 1] - s >= plan.min_lengths[i - 1] - length_epsilon &&
            lengths[i] + s >= plan.min_lengths[i] - length_epsilon) {
            lengths[i - 1] -= s;
            lengths[i] += s;
            plan.voice_offsets[i] = s;
        }
    }
}

}  // namespace

bool is_time_jump(const StoryScene& scene) {
    // A shot plan with a place or date overlay settles the question without reading the narration.
    if (scene.cine) {
        const auto& overlay = scene.cine->overlay_kind;
        if (overlay == "placeDate" || overlay == "place" || overlay == "date") return true;
    }
    auto words = base::split_white(scene.narration);
    // Looks at the first six words only, so a date deep in the line does not count. In "V roce
    // 1348" the second word already matches.
    for (std::size_t k = 0; k < words.size() && k < 6; ++k) {
        // Stripped and lower-cased to suit the word list, which holds exact lower-case forms, and
        // the bare digits is_year expects.
        const std::string word = base::to_lower(strip_to_alphanumeric(words[k]));
        if (is_year(word)) return true;
        if (std::find(std::begin(time_words), std::end(time_words), word) != std::end(time_words)) return true;
    }
    return false;
}

// The planner must run first because it sizes and fills the transitions and voice offsets the
// other steps read. The report comes before place_cuts, so its montage count uses lengths without
// the cut shifts. The plan needs a length and a minimum length for each scene on entry.
void plan_transitions(Scenes scenes, const styles::StylePreset& style, EditPlan& plan, const EditLog& log) {
    TransitionPlanner(scenes, style, plan).run();
    if (plan.switches.story_cut_rules) log_story_cut(scenes, plan, log);
    place_cuts(scenes, plan);
}

}  // namespace qb::edit
