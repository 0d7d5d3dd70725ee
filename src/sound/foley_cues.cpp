// Planning the sound library's hits on a timeline: candidates per scene, a budget, selection
// before placement, the placement on a flash, a spoken word or the start of the scene, the rules
// around a cut to silence and other effects, and the level against the narration, capped for the
// big bangs by the measured loudness of their loudest 400 ms.
#include "sound/foley.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

#include "base/base.hpp"
#include "base/guarded.hpp"

namespace qb::sound {

namespace {

// One library hit paired with one scene. The sound pointer points into the library span given to
// plan_foley_cues, so a candidate must not outlive that span.
struct FoleyCandidate {
    const Entry* sound = nullptr;
    std::size_t scene = 0;
    // The word score scaled by the scene's intensity; the selection ranks by this value.
    double weighted = 0.0;
    bool narration_hit = false;
};

// These three categories share the wider replacement window, the shift past a silence and the
// measured loudness cap. The "big" level further down is narrower: it asks for the explosion
// category itself.
bool is_boom(const Entry& sound) {
    return sound.category == "explosion" || sound.category == "war" || sound.category == "cannon";
}

bool has_prefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool has_suffix(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Returns a pointer into the caller's span, or null when no file has that name. With duplicate
// names the first one wins.
const SfxFile* find_sound(std::span<const SfxFile> sounds, std::string_view name) {
    for (const auto& file : sounds)
        if (file.name == name) return &file;
    return nullptr;
}

// The start and offset lists may be shorter than the scene list; a missing entry counts as 0
// seconds.
double at_or_zero(std::span<const double> values, std::size_t i) { return i < values.size() ? values[i] : 0.0; }

// Whether a same-scene storyboard effect of this name blocks a foley sound of this category.
bool collides(std::string_view effect, std::string_view category) {
    if (effect == "thunder") return category == "thunder";
    if (effect == "typewriter" || effect == "typewriter_ding" || effect == "keyboard_typing")
        return category == "paper";
    if (effect == "crowd_cheer") return category == "crowd";
    return false;
}

// Whether the cue (its start, scene and sound) takes the place of an existing effect clip.
bool match_sfx_cue(const ExistingSfx& clip, double t, std::string_view scene_id, const Entry& sound) {
    // A boom may replace a clip of any scene, in a window that reaches further forward than back:
    // for a cue at 10.0 s, clips starting from 9.4 to 12.0 s qualify. Other sounds replace only
    // clips of their own scene within 0.6 s.
    if (is_boom(sound)) {
        if (clip.start < t - 0.6 || clip.start > t + 2.0) return false;
    } else {
        // The added "-" ends the scene id, so scene "s1" does not claim a clip of scene "s10".
        if (!has_prefix(clip.id, std::string(scene_id) + "-") || std::abs(clip.start - t) > 0.6) return false;
    }
    // The effect name is whatever follows the last "-sfx-", and 5 is the length of that marker. A
    // clip without the marker is never replaced.
    const auto marker = clip.id.rfind("-sfx-");
    if (marker == std::string::npos) return false;
    const std::string_view effect = std::string_view(clip.id).substr(marker + 5);
    if (is_boom(sound)) return has_prefix(effect, "boom") || has_prefix(effect, "impact");
    if (sound.category == "telegraph") return effect == "click" || effect == "tick";
    return false;
}

// Whether the clip stands where the cue would sound.
bool conflicts(const ExistingSfx& clip, double start, std::string_view scene_id, const Entry& sound,
               std::span<const SfxFile> sounds) {
    // Clips with these two id endings never block a boom, however close they start.
    if (is_boom(sound) && (has_suffix(clip.id, "-tsfx") || has_suffix(clip.id, "-csfx"))) return false;
    // Within one scene a colliding effect blocks the cue at any distance in time. The effect is
    // recognised by its id ending in the name of a file from the sounds list, so a name absent
    // from that list blocks only through the time test below.
    if (has_prefix(clip.id, std::string(scene_id) + "-")) {
        for (const auto& file : sounds) {
            if (collides(file.name, sound.category) && has_suffix(clip.id, "-" + file.name)) return true;
        }
    }
    // Across scenes only closeness counts: a clip less than 0.35 s away blocks, one at exactly
    // 0.35 s does not.
    return std::abs(clip.start - start) < 0.35;
}

// BS.1770 K-weighting at 48 kHz: the pre-filter's shelf, then the RLB high-pass.
struct Biquad {
    // A second-order filter with the leading feedback coefficient normalised to 1. The four
    // history values carry over from sample to sample, so each signal needs its own instance, fed
    // in order.
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double step(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value must be moved before the newer one overwrites it.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// One cache for the whole process, created on first use and keyed by path. An empty optional is a
// stored result too: it means the file could not be measured.
Guarded<std::map<std::string, std::optional<double>>>& loudness_cache() {
    static Guarded<std::map<std::string, std::optional<double>>> cache;
    return cache;
}

}  // namespace

// Filters the samples once, then finds the loudest window from running energy sums. Empty input
// gives about -120.7 instead of minus infinity, because of the small constant inside the
// logarithm.
double momentary_peak_of(const WavSamples& wav) {
    Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
    Biquad highpass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    const std::size_t n = wav.samples.size();
    // Entry i holds the energy of the first i samples, so a window's energy is one subtraction
    // whatever its length.
    std::vector<double> sums(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double y = highpass.step(shelf.step(wav.samples[i]));
        sums[i + 1] = sums[i] + y * y;
    }
    const double rate = wav.sample_rate;
    // At 48000 Hz a block is 19200 samples and the hop 4800. The lower limit of 1 prevents a
    // division by zero here and an endless loop for the hop.
    const auto block = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(0.4 * rate)));
    const auto hop = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(0.1 * rate)));
    double loudest = 0.0;
    // A sound shorter than one block is averaged over its own length, without padding it with
    // silence.
    if (n < block) {
        loudest = n > 0 ? sums[n] / static_cast<double>(n) : 0.0;
    } else {
        // Only full windows count. One second at 48000 Hz gives seven, starting at samples 0 to
        // 28800.
        for (std::size_t s = 0; s + block <= n; s += hop)
            loudest = std::max(loudest, (sums[s + block] - sums[s]) / static_cast<double>(block));
    }
    // The mono signal counts as two identical channels.
    return 10.0 * std::log10(2.0 * loudest + 1e-12) - 0.691;
}

std::optional<double> momentary_peak_loudness(const std::filesystem::path& path) {
    const std::string& key = path.native();
    {
        // The braces around this lookup release the lock before the slow file read below.
        auto cache = loudness_cache().lock();
        if (auto it = cache->find(key); it != cache->end()) return it->second;
    }
    // Measured without the lock: two workers may measure the same file and store the same value.
    std::optional<double> value;
    if (auto bytes = base::read_file(path))
        if (auto wav = read_wav_samples(*bytes)) value = momentary_peak_of(*wav);
    // Failures are stored as well, so each path keeps its first stored outcome until another
    // worker's overlapping measurement overwrites it.
    loudness_cache().lock()->insert_or_assign(key, value);
    return value;
}

FoleyPlan plan_foley_cues(const FoleyPlanInput& input) { return plan_foley_cues(foley_library(), input); }

// Scores each hit sound against each scene, takes the best pairs within the budget, then walks
// them in scene order to fix start, conflicts and level. A cue that fails a placement rule is
// skipped, so the plan may hold fewer clips than the budget allows.
FoleyPlan plan_foley_cues(std::span<const Entry> library, const FoleyPlanInput& input) {
    FoleyPlan plan;
    if (input.sfx_density <= 0.0 || input.scenes.empty()) return plan;

    // The year comes from all scenes together, so a year named in one scene limits the sounds of
    // every scene.
    const auto year = earliest_story_year(input.scenes);
    // Runs parallel to the scenes: matches[i] belongs to scenes[i].
    std::vector<FoleyMatch> matches;
    matches.reserve(input.scenes.size());
    for (const auto& scene : input.scenes) {
        matches.push_back(foley_match_text(scene));
        matches.back().story_year = year;
    }

    std::vector<FoleyCandidate> candidates;
    for (std::size_t i = 0; i < input.scenes.size(); ++i) {
        // A scene that shows an explosion gets an explosion or nothing.
        const bool explosion_scene = explosion_keywords(matches[i].visual);
        for (const auto& sound : library) {
            if (sound.kind != "hit" || !find_sound(input.sounds, sound.name)) continue;
            if (explosion_scene && sound.category != "explosion") continue;
            const auto hits = foley_word_hits(sound, matches[i]);
            if (hits.score <= 0.0) continue;
            const double intensity = std::min(1.0, std::max(0.0, input.scenes[i].intensity));
            // The factor runs from 0.6 to 1.4. A score of 3 becomes 1.8 at intensity 0, 3.0 at 0.5
            // and 4.2 at 1.
            candidates.push_back({&sound, i, hits.score * (0.6 + 0.8 * intensity), hits.narration_hit});
        }
    }

    // Densities below 0.45 count as 0.45 once the effects are on. Twelve scenes at density 0.1
    // give ceil(5.4) = 6 cues; 40 scenes reach the ceiling of 10.
    const double wanted = std::ceil(static_cast<double>(input.scenes.size()) * std::max(input.sfx_density, 0.45));
    const auto limit = static_cast<std::size_t>(std::min(10.0, std::max(1.0, wanted)));

    // Selection comes before placement: a cue dropped while placing is not replaced.
    std::stable_sort(candidates.begin(), candidates.end(), [](const FoleyCandidate& a, const FoleyCandidate& b) {
        // Equal weights go to the earlier scene; within one scene the stable sort keeps the
        // library's order.
        if (a.weighted != b.weighted) return a.weighted > b.weighted;
        return a.scene < b.scene;
    });
    std::vector<FoleyCandidate> taken;
    std::unordered_set<std::size_t> taken_scenes;
    std::unordered_set<std::string> taken_sounds;
    for (const auto& candidate : candidates) {
        if (taken.size() >= limit) break;
        // Each scene gets at most one cue and each sound is used at most once in the video.
        if (taken_scenes.count(candidate.scene) || taken_sounds.count(candidate.sound->name)) continue;
        taken_scenes.insert(candidate.scene);
        taken_sounds.insert(candidate.sound->name);
        taken.push_back(candidate);
    }
    // Placement runs in scene order, so when two cues fall too close together the one from the
    // earlier scene stays.
    std::stable_sort(taken.begin(), taken.end(),
                     [](const FoleyCandidate& a, const FoleyCandidate& b) { return a.scene < b.scene; });

    struct Range {
        double a, b;
    };
    std::vector<Range> speech;
    for (std::size_t i = 0; i < input.scenes.size(); ++i) {
        const auto& voice = input.scenes[i].voice;
        if (!voice) continue;
        const double a = at_or_zero(input.scene_starts, i) + at_or_zero(input.voice_offsets, i);
        // Spans are in timeline seconds, the same scale as the cue starts they are compared with.
        speech.push_back({a, a + voice->duration_sec});
    }

    std::vector<double> placed;
    for (const auto& cue : taken) {
        const std::size_t i = cue.scene;
        const Entry& s = *cue.sound;
        const auto& scene = input.scenes[i];
        if (i >= input.scene_starts.size() || scene.visual_mode == "blackout") continue;
        const SfxFile* file = find_sound(input.sounds, s.name);
        if (!file) continue;
        const double scene_start = input.scene_starts[i];
        const double voice_offset = at_or_zero(input.voice_offsets, i);
        const bool boom = is_boom(s);

        double start = 0.0;
        std::string suffix;
        bool on_peak = false;
        // With a flash at 12.0 s and the peak 0.8 s into the sound, the cue starts at 11.2 s, even
        // if that lies before the scene begins.
        if (boom && explosion_keywords(matches[i].visual) && i < input.visual_peaks.size() && input.visual_peaks[i]) {
            // The sound's own peak lands on the flash.
            start = std::max(0.0, *input.visual_peaks[i] - s.peak_at_sec);
            suffix = ", peak on the visual peak";
            on_peak = true;
        } else {
            bool on_word = false;
            // The first spoken word that matches any keyword wins. If no timed word matches, the
            // cue falls back to the scene start.
            if (cue.narration_hit && scene.voice && !scene.voice->words.empty()) {
                for (const auto& word : scene.voice->words) {
                    const std::string text = foley_normalize(word.text);
                    for (const auto& keyword : s.keywords) {
                        if (foley_has_word(text, keyword)) {
                            // The lead is capped at 0.25 s so that a slow build does not start
                            // long before its word. Scene at 20.0, voice offset 0.2, word at 1.5
                            // and peak at 0.1 give 21.6 s.
                            start = scene_start + voice_offset + word.start - std::min(s.peak_at_sec, 0.25);
                            on_word = true;
                            break;
                        }
                    }
                    if (on_word) break;
                }
            }
            if (on_word)
                suffix = ", on the spoken word";
            else
                start = scene_start + 0.12;
        }
        if (!on_peak) {
            const double next = i + 1 < input.scene_starts.size() ? input.scene_starts[i + 1] : input.total_duration;
            // The inner maximum keeps the upper bound from falling below the lower one, which
            // std::clamp does not allow. A scene from 5.0 to 5.2 s pins the cue to 5.0. Cues on a
            // flash skip this step to keep their alignment.
            start = std::clamp(start, scene_start, std::max(scene_start, next - 0.3));
        }
        if (start >= input.total_duration - 0.3) continue;

        if (input.has_silence) {
            const double peak_time = start + s.peak_at_sec;
            // A boom peaking inside the silence moves so that its peak lands on the silence's end:
            // with silence from 30 to 32 s and the peak at 0.5 s, it starts at 31.5 s.
            if (boom && input.silence_start < peak_time && peak_time < input.silence_end) {
                start = std::max(0.0, input.silence_end - s.peak_at_sec);
            } else if (start < input.silence_end && start + 0.3 > input.silence_start) {
                continue;  // it would sound into the silence
            }
        }

        std::vector<std::string> replaced;
        // Uses the final start, so it must follow every shift above. Clips found here are exempt
        // from the blocking test, since the cue takes their place.
        for (const auto& clip : input.existing_sfx)
            if (match_sfx_cue(clip, start, scene.id, s)) replaced.push_back(clip.id);
        const ExistingSfx* blocker = nullptr;
        for (const auto& clip : input.existing_sfx) {
            if (std::find(replaced.begin(), replaced.end(), clip.id) != replaced.end()) continue;
            if (conflicts(clip, start, scene.id, s, input.sounds)) {
                blocker = &clip;
                break;
            }
        }
        if (blocker) {
            plan.log.push_back(
                fmt::format("{}: foley {} skipped – {} already sounds there", scene.id, s.name, blocker->id));
            continue;
        }
        if (std::any_of(placed.begin(), placed.end(), [&](double other) { return std::abs(other - start) < 1.5; }))
            continue;

        const bool big = s.category == "explosion" && scene.intensity >= 0.6;
        // Only the first two seconds of a sound count when testing for overlap with speech.
        const double heard = std::min(s.duration_sec, 2.0);
        const bool over_speech = std::any_of(speech.begin(), speech.end(),
                                             [&](const Range& r) { return start < r.b && start + heard > r.a; });
        // These fixed levels apply when there is no reference loudness.
        double gain = big ? -18.0 : -23.0;
        if (input.reference_lufs) {
            // With a reference of -16 and a sound at -20, a big bang gets -16 - 8 + 20 = -4 dB, or
            // -8 dB over speech.
            const double offset = big ? (over_speech ? 12.0 : 8.0) : (over_speech ? 16.0 : 12.0);
            gain = std::min(-3.0, std::max(-40.0, *input.reference_lufs - offset - s.lufs));
            // The cap can only lower the gain. Reference -16 and a measured peak of -6 over speech
            // allow at most -16 - 6 + 6 = -16 dB. An unmeasurable file keeps the gain from above.
            if (boom) {
                // The loudest 400 ms of the bang stay under the reference (further under speech).
                if (auto measured = momentary_peak_loudness(file->path))
                    gain =
                        std::max(-40.0, std::min(gain, *input.reference_lufs - (over_speech ? 6.0 : 1.0) - *measured));
            }
        }

        // Past this point the cue is certain. Removals are recorded only now, so a skipped cue
        // never takes away an existing clip.
        placed.push_back(start);
        for (const auto& id : replaced) {
            plan.log.push_back(
                fmt::format("{}: storyboard sound {} replaced by the real recording {}", scene.id, id, s.name));
            plan.remove_clip_ids.push_back(id);
        }
        plan.log.push_back(fmt::format("{}: foley \"{}\" ({}) at {:.1f} s, {:.0f} dB{}", scene.id, s.name,
                                       s.description, start, gain, suffix));
        timeline::AudioClip clip;
        clip.id = fmt::format("{}-foley-{}", scene.id, s.name);
        clip.kind = timeline::AudioKind::sfx;
        clip.path = file->path.string();
        clip.start = start;
        clip.in_sec = 0.0;
        clip.volume_db = gain;
        // No fade-in, so the attack of the hit stays intact.
        clip.fade_in = 0.0;
        clip.fade_out = s.duration_sec > 3.0 ? 0.6 : 0.1;
        plan.clips.push_back(std::move(clip));
    }
    return plan;
}

}  // namespace qb::sound
