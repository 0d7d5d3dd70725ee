// The clip run: the choice of scenes within the budget, the stills put back, the vision cache, the
// motion prompts and keys, the reuse of indexed clips and the generation in batches of four.
#include "imagegen/clip_pipeline.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "imagegen/clip_finish.hpp"
#include "imagegen/image_index.hpp"
#include "imagegen/reuse_rules.hpp"
#include "pipeline/pipeline.hpp"

namespace qb::imagegen {

namespace {

// Spoken length with a floor of 0.1 s. Written as `>=` so that a NaN fails the test and gets the
// floor too.
double raised_spoken_length(const production::StoryScene& scene) {
    const double length = pipeline::scene_length_sec(scene);
    return length >= 0.1 ? length : 0.1;
}

bool is_chosen(std::span<const ClipChoice> chosen, std::size_t scene) {
    return std::any_of(chosen.begin(), chosen.end(), [&](const ClipChoice& c) { return c.scene == scene; });
}

// Compares whole records, so a record that differs from the tier 2 one of its kind in a compared
// field does not count as tier 2.
bool is_tier_two(const VideoModel& model) { return model == video_model_record(model.kind, 2); }

// One keyword row of the atmosphere table: a keyword ending in "=" must be the whole word, any
// other one begins it.
struct AtmosphereRow {
    // Rows with fewer than ten keywords leave the remaining slots empty, and `keyword_matches`
    // skips those.
    std::array<std::string_view, 10> keywords;
    std::string_view sentence;
};

// Row order is priority: the prompt uses only the first two sentences that hit. The "=" marks keep
// short words from matching longer ones, such as "sea" in "season", "ash" in "ashore" or "bay" in
// "bayonet". Keywords must be lower case, as they are compared with lower-cased words.
constexpr std::array<AtmosphereRow, 7> atmosphere_rows = {{
    {{"fire", "flame", "burning", "blaze", "ablaze", "fireball", "explosion", "exploding", "embers"},
     "any flames already in the picture flicker gently in place"},
    {{"smoke", "smoking", "steam=", "fog", "mist", "haze", "fireball", "explosion", "dust", "ash="},
     "any smoke, haze or dust already in the picture drifts slowly"},
    {{"water", "harbour", "harbor", "sea=", "river", "lake", "wave", "bay=", "shore", "ocean"},
     "any water in the picture ripples gently"},
    {{"snowing", "snowfall", "snowflake", "blizzard"}, "light snow keeps falling"},
    {{"rain", "storm"}, "rain keeps falling"},
    {{"candle", "lantern", "lamp", "torch", "firelight"}, "lamplight and firelight flicker softly"},
    {{"cloud", "sky"}, "clouds drift slowly"},
}};

// The empty test matters because every word starts with an empty text, so an unused slot would
// otherwise make its row hit. "rain" matches "rainy" but not "train"; "steam=" matches "steam" but
// not "steamer".
bool keyword_matches(std::string_view keyword, std::string_view word) {
    if (keyword.empty()) return false;
    if (keyword.ends_with('=')) return word == keyword.substr(0, keyword.size() - 1);
    return word.starts_with(keyword);
}

// Plain substring search, not by word and sensitive to case, so callers pass lower-cased text.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

// Removes trailing characters while the last one is in `drop` (compared as whole characters).
std::string strip_trailing(std::string_view text, std::initializer_list<std::string_view> drop) {
    // After each removal the list is tried again from its start, so mixed endings go in any order:
    // "end. ," loses the comma, then the space, then the full stop.
    bool again = true;
    while (again && !text.empty()) {
        again = false;
        for (auto d : drop)
            if (text.ends_with(d)) {
                // Drops the whole byte length of the match, so a multi-byte dash is never left
                // half cut.
                text.remove_suffix(d.size());
                again = true;
                break;
            }
    }
    return std::string(text);
}

// Appended directly to the camera phrase, hence the leading comma. The wording is part of the
// prompt and so of the cache key: any edit here gives new keys, and clips made with the old text
// no longer match by key.
constexpr std::string_view action_tail =
    ", smooth and stable \u2013 no shake, no rotation, no zoom jump. Real-time speed with believable weight and "
    "gravity \u2013 the action starts right away and is finished before the shot ends; no slow motion, no "
    "time-lapse. Every person and object keeps its exact shape, size, colour and material \u2013 no morphing, "
    "melting, stretching or warping, no flicker; hands keep five fingers, limbs bend only at real joints and never "
    "pass through objects; standing feet stay planted; fire and smoke do not grow or spread. Animate only what is "
    "already in the picture: vehicles, ships, buildings and ruins stay where they are unless named above.";

constexpr std::string_view faceless_sentence =
    " Heads stay smooth featureless mannequin heads \u2013 no eyes, nose or mouth ever appear.";

constexpr std::string_view nothing_new_sentence =
    " Nothing new appears: the number of people stays the same \u2013 no extra people, vehicles, objects or light "
    "sources, no text, captions, logos or cuts.";

// The record a cached clip is finished with again: the scene's own when the entry's resolution is
// empty or the same, else the record of the entry's kind with its resolution (tier 1 first), else
// the scene's own.
const VideoModel& refinish_record(const ClipEntry& entry, const VideoModel& model) {
    // The returned reference may be `model` itself, so the caller's record must outlive the
    // result. The record chosen here decides the largest stretch and is the one handed to
    // `finish_clip`.
    if (entry.resolution.empty() || entry.resolution == model.resolution) return model;
    const auto kind = video_model_kind_of_endpoint(entry.model);
    for (int tier : {1, 2})
        if (video_model_record(kind, tier).resolution == entry.resolution) return video_model_record(kind, tier);
    return model;
}

// The stretch a cached clip needs for a scene of `target_sec`.
double cached_clip_stretch(double target_sec, const ClipEntry& entry, const VideoModel& record) {
    // The negated comparison also catches a NaN source length. A clip with no usable length is
    // left at normal speed.
    if (!std::isfinite(target_sec) || !(entry.src_duration_sec > 0.1)) return 1.0;
    return clip_stretch_factor(target_sec, entry.src_duration_sec, record.max_stretch);
}

// Loads the vision cache, sends the stills it lacks to the vision check and saves what came back.
// The still digests by scene index, for the scenes whose still could be read.
SeenCache check_chosen_stills(const ClipPipelineContext& context, const std::filesystem::path& clips_dir,
                              std::span<const production::StoryScene> scenes,
                              std::span<const std::optional<production::SceneAsset>> base_stills,
                              std::span<const ClipChoice> chosen, std::map<std::size_t, std::string>& digests) {
    // Stills are identified by the digest of their content, not by path, so a copied or renamed
    // still finds its earlier answer. The returned cache may lack some stills; their prompts are
    // then built from the scene's own text.
    auto cache = load_seen_cache(clips_dir);
    std::vector<ClipStill> stills;
    for (const auto& choice : chosen) {
        const auto& still = base_stills[choice.scene];
        if (!still) continue;
        auto digest = base::sha256_file_hex(still->path);
        // A still that cannot be read gets no digest, and `reuse_or_plan` passes over a scene
        // without one, so it is neither reused nor generated in this run.
        if (!digest) continue;
        // Recorded before the test for known stills, because seed and key need the digest even
        // when no vision check is due.
        digests[choice.scene] = *digest;
        // Also looks through the stills already queued, so two scenes showing the same picture
        // cost one question.
        const bool known = cache.contains(*digest) ||
                           std::any_of(stills.begin(), stills.end(), [&](const auto& s) { return s.key == *digest; });
        if (known) continue;
        const auto& scene = scenes[choice.scene];
        stills.push_back(ClipStill{*digest, scene.id, still->path, clip_still_context(scene)});
    }
    // Without a vision callback, or once the run is cancelled, the answers already stored are
    // still used.
    if (stills.empty() || !context.vision_check) return cache;
    if (context.cancelled && context.cancelled()) return cache;
    auto seen = context.vision_check(stills);
    if (seen.empty()) return cache;
    for (auto& [key, value] : seen) cache[key] = std::move(value);
    // A failed save keeps the previous file; this run uses the answers all the same.
    (void)save_seen_cache(clips_dir, cache);
    return cache;
}

// What the per-scene steps leave for the generation.
struct ScenePass {
    // In the order of the chosen scenes, one for each scene that got no cached clip.
    std::vector<ClipJob> jobs;
    // Set when an index entry was changed in memory; the caller must then save the index even if
    // nothing is generated.
    bool refinished = false;
};

// Settles each chosen scene in one of two ways: a usable cached clip is put into the scene at
// once, or a job is added for the generation. The prompt, seed and key are rebuilt from the still
// and the scene on every run, so unchanged inputs lead back to the same indexed clip.
ScenePass reuse_or_plan(const ClipPipelineContext& context, const std::filesystem::path& clips_dir,
                        std::vector<production::StoryScene>& scenes,
                        std::span<const std::optional<production::SceneAsset>> base_stills,
                        std::span<const ClipChoice> chosen, const std::map<std::size_t, std::string>& digests,
                        const SeenCache& seen, ClipIndex& index, ClipRunSummary& summary) {
    ScenePass pass;
    for (const auto& choice : chosen) {
        auto digest_it = digests.find(choice.scene);
        if (digest_it == digests.end() || !base_stills[choice.scene]) continue;
        const auto& digest = digest_it->second;
        const auto& still = *base_stills[choice.scene];
        auto& scene = scenes[choice.scene];
        const auto& model = choice.model;
        const double target = raised_spoken_length(scene);

        auto seen_it = seen.find(digest);
        auto prompt = clip_motion_prompt(scene, seen_it == seen.end() ? nullptr : &seen_it->second, context.look);
        const auto seed = clip_seed(digest);
        const auto key = clip_request_key(model, choice.seconds, digest, prompt, seed);
        // The key of the same request one second shorter. `clip_seconds_for` may add a second to a
        // tier 2 clip, and this is the key without it. The subtraction cannot wrap, as planned
        // lengths are at least 3.
        const auto shorter_key = clip_request_key(model, choice.seconds - 1, digest, prompt, seed);
        const auto endpoint = video_model_endpoint(model.kind);

        ClipRequest request{endpoint, prompt, seed, model.resolution, choice.seconds};
        if (auto hit = find_cached_clip(index.clips, key, shorter_key, request)) {
            // A copy, so that a failed finish leaves the index entry untouched; it is written back
            // only after success.
            auto copy = index.clips[*hit];
            copy.scene_id = scene.id;
            const auto& record = refinish_record(copy, model);
            const double stretch = cached_clip_stretch(target, copy, record);
            // Stretch factors have two decimals, and the tiny extra term absorbs floating-point
            // noise at the limit: a stored 1.30 serves a needed 1.32, while 1.33 calls for another
            // finish. An entry with stretch 0 is also finished again if its raw clip is there.
            const bool as_it_is = is_plain_file(copy.path) && std::abs(stretch - copy.stretch) <= 0.02 + 1e-9;
            if (!as_it_is && is_plain_file(copy.src_path) &&
                finish_clip(context.ffmpeg, context.ffprobe, copy, target, record, context.log)) {
                index.clips[*hit] = copy;
                pass.refinished = true;
            }
            // Tested again because the finish may have changed the path. A clip whose new finish
            // failed, or whose raw file is gone, is still taken here if its finished file exists.
            // Otherwise control falls through to a new job.
            if (is_plain_file(copy.path)) {
                scene.asset = clip_credit_record(copy, still);
                scene.asset_kind = "video";
                ++summary.cached_clips;
                continue;
            }
        }

        ClipJob job;
        // Kept with the entry because the credit record of the finished clip is made from this
        // still, even after the scene's asset has been replaced.
        job.entry.original = still;
        job.entry.key = key;
        job.entry.recipe = std::string(clip_recipe);
        job.entry.scene_id = scene.id;
        job.entry.image = still.path;
        // The prompt may be moved only here, after the keys and the cache lookup have used it.
        job.entry.prompt = std::move(prompt);
        job.entry.model = std::string(endpoint);
        // Both file names derive from the key, so a repeated request writes to the same two names,
        // and `drop_clips_with_key` later removes the old entry for them.
        job.entry.path = (clips_dir / (key + ".mp4")).string();
        job.entry.resolution = std::string(model.resolution);
        job.entry.src_path = (clips_dir / (key + ".src.mp4")).string();
        job.entry.seconds = choice.seconds;
        job.entry.seed = seed;
        job.still = still.path;
        job.model = model;
        job.scene_index = choice.scene;
        job.target_seconds = target;
        pass.jobs.push_back(std::move(job));
    }
    return pass;
}

}  // namespace

// Picks the whole seconds to generate, from 3 to 12, as few as can fill the spoken line at the
// model's largest slow-down. `duration_sec` matters only for the extra second of tier 2.
std::uint32_t clip_seconds_for(const VideoModel& model, double spoken_sec, double duration_sec) {
    const double length = spoken_sec >= 0.1 ? spoken_sec : 0.1;
    // Tolerates a shortfall of 0.05 s. With a `max_stretch` of 1.5, a 9.0 s line needs 8.95 / 1.5
    // = 5.97, so 6 s.
    const double needed = (length - 0.05) / model.max_stretch;
    // Stays 4 only if the needed length is not finite; casting such a value to an integer would be
    // undefined.
    std::uint32_t seconds = 4;
    if (std::isfinite(needed)) {
        const double whole = std::ceil(needed);
        // The range is checked on the double before the cast: 2 becomes 3, 4 stays 4 and 13
        // becomes 12.
        seconds = whole < 4.0 ? 3 : whole > 12.0 ? 12 : static_cast<std::uint32_t>(whole);
    }
    // Adds at most one second, when the scene plus 0.6 s outlasts the clip at 1.5 times its length
    // by more than 1 s. For 6 s and a scene of 10 s: 10.6 - 6.04 * 1.5 = 1.54, so 7 s are
    // generated.
    if (is_tier_two(model) && seconds < 12 &&
        std::max(length, duration_sec) + 0.6 - (static_cast<double>(seconds) + 0.04) * 1.5 > 1.0)
        ++seconds;
    return seconds;
}

// Greedy choice: scenes are taken in priority order while money and the clip limit last. The
// result is in that order too, not in scene order, and each choice carries the model and length
// its price was based on.
std::vector<ClipChoice> choose_clip_scenes(std::span<const production::StoryScene> scenes,
                                           std::span<const std::optional<std::string>> still_paths, double budget_usd,
                                           std::uint64_t clip_limit, VideoModelKind kind) {
    std::vector<std::size_t> indices;
    // Stops at the shorter of the two lists, so scenes without a matching still path are not
    // considered.
    for (std::size_t i = 0; i < scenes.size() && i < still_paths.size(); ++i)
        if (still_paths[i] && has_clip_shot(scenes[i])) indices.push_back(i);
    auto candidates = clip_candidates(scenes, indices);
    auto order = clip_priority_order(candidates, still_paths, scenes);

    std::vector<ClipChoice> chosen;
    // The small addition keeps rounding in the repeated subtraction from refusing a clip that
    // exactly uses up the budget.
    double remaining = budget_usd + 0.000000001;
    // Price of a 3 s clip with the model given to position 2. Once less than this remains, the
    // loop ends without pricing further scenes.
    const double cheapest = clip_price_usd(select_video_model(2, kind), 3);
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (chosen.size() >= clip_limit || remaining < cheapest) break;
        // The model follows from the position in the priority order, not from the number chosen so
        // far: a scene skipped for its price still uses up its position.
        const auto& model = select_video_model(k, kind);
        const auto& scene = scenes[order[k]];
        const auto seconds = clip_seconds_for(model, raised_spoken_length(scene), scene.duration_sec);
        const double price = clip_price_usd(model, seconds);
        // Goes on instead of stopping, since a later scene may cost less. With 0.30 left, a clip
        // of 0.40 is passed over and one of 0.25 still fits.
        if (remaining < price) continue;
        chosen.push_back(ClipChoice{order[k], model, seconds});
        remaining -= price;
    }
    return chosen;
}

// Puts the film frame back in scenes that show a generated clip but were not chosen this time.
// Other assets are left alone, and the return value counts only the scenes changed.
std::uint64_t revert_unchosen_clips(std::span<production::StoryScene> scenes,
                                    std::span<const std::optional<production::SceneAsset>> base_stills,
                                    std::span<const ClipChoice> chosen) {
    std::uint64_t reverted = 0;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        auto& scene = scenes[i];
        if (is_chosen(chosen, i) || !scene.asset || !is_generated_video_asset(*scene.asset)) continue;
        // With no known still there is nothing to put back, so the scene keeps its clip.
        if (i >= base_stills.size() || !base_stills[i]) continue;
        scene.asset = *base_stills[i];
        scene.asset_kind = "image";
        ++reverted;
    }
    return reverted;
}

// The limit counts Unicode characters, not bytes, so the cut never splits one. Stripping the end
// lets callers add their own full stop without doubling it.
std::string shorten_text(std::string_view text, std::size_t limit) {
    text = base::trim(text);
    if (base::scalar_count(text) <= limit) return strip_trailing(text, {",", ".", ":", ";", " "});
    auto cut = base::first_scalars(text, limit);
    // Backs up to the last space to avoid half a word, but only if that space lies past half the
    // limit: for 120, a space at 61 is used and one at 60 is not. One long word is therefore cut
    // hard instead of losing most of the text.
    if (auto space = cut.rfind(' '); space != std::string_view::npos && 2 * space > limit) cut = cut.substr(0, space);
    return strip_trailing(cut, {",", ".", ":", ";", "-", "\u2013", " "});
}

// The tests run from top to bottom and the first hit wins, so "pull left" gives a pull-back. An
// empty or unknown move, as for a scene without `cine`, ends at the push-in.
std::string_view clip_camera_phrase(std::string_view move) {
    const auto lower = base::to_lower(move);
    if (contains_any(lower, {"pull", "out"})) return "slow, steady pull-back";
    if (contains_any(lower, {"left"})) return "slow, steady truck to the left";
    if (contains_any(lower, {"right"})) return "slow, steady truck to the right";
    if (contains_any(lower, {"up", "rise", "crane"})) return "slow, steady crane up";
    if (contains_any(lower, {"down"})) return "slow, steady tilt down";
    if (contains_any(lower, {"static", "hold", "still"})) return "locked-off camera";
    return "slow, steady push-in";
}

// Sentences come in table order, not text order: "lantern in the fog" gives the haze sentence
// first, then the lamplight one. The views point into the constant table and stay valid after
// `text` is gone.
std::vector<std::string_view> clip_atmosphere(std::string_view text) {
    const auto words = base::alphanumeric_words(base::to_lower(text));
    std::vector<std::string_view> sentences;
    for (const auto& row : atmosphere_rows) {
        const bool hit = std::any_of(row.keywords.begin(), row.keywords.end(), [&](std::string_view keyword) {
            return std::any_of(words.begin(), words.end(),
                               [&](const std::string& word) { return keyword_matches(keyword, word); });
        });
        if (hit && std::find(sentences.begin(), sentences.end(), row.sentence) == sentences.end())
            sentences.push_back(row.sentence);
    }
    return sentences;
}

// Builds the whole prompt from what the vision check saw or, without that, from keywords in the
// scene's text. It must give the same text for the same input, because the text goes into the
// cache key: a changed word means a different key.
std::string clip_motion_prompt(const production::StoryScene& scene, const Seen* seen, std::string_view look) {
    std::string subject;
    std::string main;
    // A blank `main` counts as no answer even if a subject was seen; the subject is then left out
    // as well.
    if (seen && !base::trim(seen->main).empty()) {
        subject = shorten_text(seen->subject, 200);
        main = shorten_text(seen->main, 180);
        if (!base::trim(seen->secondary).empty())
            main = fmt::format("{}. Secondary: {}", main, shorten_text(seen->secondary, 120));
    } else {
        // Shot and visual text are searched together. No hit gives a neutral motion, one hit
        // stands alone, and from two on the first is the main action, the second the secondary one
        // and the rest are dropped.
        auto sentences = clip_atmosphere(fmt::format("{} {}", scene.cine ? scene.cine->shot : "", scene.visual));
        if (sentences.empty())
            main = "subtle natural motion \u2013 drifting haze, gentle shifts of light";
        else if (sentences.size() == 1)
            main = std::string(sentences[0]);
        else
            main = fmt::format("{}. Secondary: {}", sentences[0], sentences[1]);
    }
    const auto camera = clip_camera_phrase(scene.cine ? std::string_view(scene.cine->move) : std::string_view());
    const auto lower_look = base::to_lower(look);
    // Found anywhere in the look, so "handmade felt figures" counts. The result only selects the
    // wording of the sentence about keeping the look.
    const bool miniature = contains_any(
        lower_look, {"miniature", "diorama", "tilt-shift", "handmade", "felt", "clay", "stop-motion", "model"});
    const bool faceless = contains_any(lower_look, {"mannequin", "faceless", "featureless"});

    std::string prompt;
    if (!subject.empty()) prompt += subject + ". ";
    prompt += fmt::format("Action: {}. Camera: {}{}", main, camera, action_tail);
    if (faceless) prompt += faceless_sentence;
    prompt += miniature ? " Keep the exact handmade miniature diorama look of the image \u2013 same materials, scale, "
                          "colors and lighting; figures move like small handmade models."
                        : " Keep the exact look of the image \u2013 same style, colors and lighting.";
    // A look that is empty after shortening adds no "Style:" part at all.
    if (auto style = shorten_text(look, 110); !style.empty()) prompt += fmt::format(" Style: {}.", style);
    prompt += nothing_new_sentence;
    return prompt;
}

// The trimmed shot text if there is one, else the trimmed visual description; the result may be
// empty.
std::string clip_still_brief(const production::StoryScene& scene) {
    if (scene.cine)
        if (auto shot = base::trim(scene.cine->shot); !shot.empty()) return std::string(shot);
    return std::string(base::trim(scene.visual));
}

// Text sent along with the still to the vision check. It is not part of the cache key of that
// answer, so editing the narration does not cause a new check.
std::string clip_still_context(const production::StoryScene& scene) {
    return fmt::format("Line: \"{}\" Brief: {}", base::trim(scene.narration), clip_still_brief(scene));
}

// Derives the seed from the still, so the same picture gets the same seed in every run and its
// clip can be found again. The first eight hex digits are read as a number: "00000010" gives 16,
// and "ffffffff" gives 4,294,967,295 modulo 2,000,000,000 = 294,967,295. A short or non-hex digest
// gives 0.
std::uint32_t clip_seed(std::string_view still_digest) {
    if (still_digest.size() < 8) return 0;
    std::uint64_t value = 0;
    for (char c : still_digest.substr(0, 8)) {
        const int digit = base::hex_digit_value(c);
        if (digit < 0) return 0;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return static_cast<std::uint32_t>(value % 2'000'000'000ULL);
}

// Everything that identifies a request goes into the key in this fixed order. Changing the order,
// the recipe name or a number's format changes the keys, so stored clips would no longer be found
// by them.
std::string clip_request_key(const VideoModel& model, std::uint32_t seconds, std::string_view still_digest,
                             std::string_view prompt, std::uint32_t seed) {
    // Named locals because the array below holds only views; a temporary string would be gone
    // before the key is computed.
    const auto secs = std::to_string(seconds);
    const auto seed_text = std::to_string(seed);
    const std::array<std::string_view, 7> texts = {
        clip_recipe, video_model_endpoint(model.kind), model.resolution, secs, still_digest, prompt, seed_text};
    return clip_cache_key(texts);
}

// One log line that sums up the planned jobs, empty if there are none. The model family is read
// from the first job, and every job that is not tier 1 is counted under the tier 2 resolution.
std::string clip_plan_line(std::span<const ClipJob> jobs, double budget_usd, std::size_t stills_left) {
    if (jobs.empty()) return {};
    const auto kind = jobs.front().model.kind;
    const auto& first_tier = video_model_record(kind, 1);
    std::size_t tier_one = 0;
    std::uint64_t seconds = 0;
    double screen = 0.0;
    double cost = 0.0;
    for (const auto& job : jobs) {
        if (job.model == first_tier) ++tier_one;
        const double generated = job.entry.seconds;
        seconds += job.entry.seconds;
        // Time on screen is the scene's target, capped by the largest slow-down but never below
        // the generated length. For 6 s and a `max_stretch` of 1.5, a target of 8 counts 8, one of
        // 12 counts 9 and one of 4 counts 6.
        screen += std::max(std::min(job.target_seconds, generated * job.model.max_stretch), generated);
        cost += clip_price_usd(job.model, job.entry.seconds);
    }
    return fmt::format(
        "AI video: animating {} film frames ({}, {}\u00d7 {} + {}\u00d7 {}, {} s generated \u2192 \u2248 {:.0f} s on "
        "screen, \u2248 ${:.3f}; budget ${:.2f}, {} frames stay 2.5D)",
        jobs.size(), video_model_display_name(kind), tier_one, first_tier.resolution, jobs.size() - tier_one,
        video_model_record(kind, 2).resolution, seconds, screen, cost, budget_usd, stills_left);
}

// Runs the jobs in parallel groups of `clip_batch_size` and returns one result per job in job
// order, whatever order they finish in. `work` must not throw, since an exception leaving a thread
// ends the program.
std::vector<ClipWorkerResult> run_clip_batches(std::span<const ClipJob> jobs,
                                               const std::function<ClipWorkerResult(const ClipJob&)>& work) {
    // Sized once and never resized, so each thread can write its own slot without a lock.
    std::vector<std::optional<ClipWorkerResult>> slots(jobs.size());
    for (std::size_t start = 0; start < jobs.size(); start += clip_batch_size) {
        const auto end = std::min(jobs.size(), start + clip_batch_size);
        std::vector<std::jthread> batch;
        for (std::size_t k = start; k < end; ++k) {
            // A thread the system refuses leaves its job without a result, which fails that clip.
            try {
                // `k` is captured by value because the loop goes on changing it while the thread
                // runs; the rest is captured by reference and outlives the joined threads.
                batch.emplace_back([&, k] { slots[k] = work(jobs[k]); });
            } catch (const std::system_error&) {
            }
        }
        // Leaving the scope joins every thread of the batch before the next one starts.
    }
    std::vector<ClipWorkerResult> results;
    results.reserve(jobs.size());
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        // An empty slot means its thread was never started; it becomes an ordinary failure that
        // still names its scene.
        if (slots[k])
            results.push_back(std::move(*slots[k]));
        else
            results.emplace_back(jobs[k].scene_index, gen_fail(GenErrorKind::Other, "the clip worker did not finish"));
    }
    return results;
}

// Order matters here: stills are determined while the scenes still hold their old assets, then
// scenes are chosen, unchosen clips are reverted, and only then are cached clips reused and new
// ones generated. Scenes and index are changed on the calling thread, after the workers have been
// joined.
ClipRunSummary run_clip_pipeline(const ClipPipelineContext& context, std::string_view production_id,
                                 std::vector<production::StoryScene>& scenes) {
    ClipRunSummary summary;
    const auto clips_dir = production_clips_dir(context.data_dir, production_id);
    auto index = load_clip_index(clips_dir);
    auto log = [&](std::string line) {
        if (context.log) context.log(std::move(line));
    };

    // Both lists run parallel to `scenes`, one element per scene, so a scene index is valid in
    // each of them.
    std::vector<std::optional<production::SceneAsset>> base_stills;
    std::vector<std::optional<std::string>> still_paths;
    for (const auto& scene : scenes) {
        base_stills.push_back(clip_source_still(scene, index, context.archive_photos_allowed));
        still_paths.push_back(clip_still_key(scene, base_stills.back()));
    }

    std::vector<ClipChoice> chosen;
    // Without a provider key or a budget nothing is chosen, and the revert below then puts back
    // the still of every scene that shows a generated clip and has one.
    if (context.provider_key && context.budget_usd > 0.0)
        chosen = choose_clip_scenes(scenes, still_paths, context.budget_usd, context.clip_limit,
                                    video_model_kind_from_environment());

    summary.reverted_scenes = revert_unchosen_clips(scenes, base_stills, chosen);
    if (summary.reverted_scenes > 0)
        log(fmt::format("AI video: scenes reverted to the film frame: {}", summary.reverted_scenes));
    if (!context.provider_key || chosen.empty()) return summary;

    std::map<std::size_t, std::string> digests;
    auto seen = check_chosen_stills(context, clips_dir, scenes, base_stills, chosen, digests);
    auto pass = reuse_or_plan(context, clips_dir, scenes, base_stills, chosen, digests, seen, index, summary);

    if (pass.jobs.empty()) {
        // A run served wholly from the cache writes the index only if a clip was finished again.
        if (pass.refinished) (void)save_clip_index(clips_dir, index);
        if (summary.cached_clips > 0) log(fmt::format("AI video: clips from cache (free): {}", summary.cached_clips));
        return summary;
    }

    // An error is not reported here; if the folder is unusable, saving the index fails on its own.
    std::error_code ec;
    std::filesystem::create_directories(clips_dir, ec);
    std::size_t stills_left = 0;
    for (std::size_t i = 0; i < scenes.size(); ++i)
        if (still_paths[i] && !is_chosen(chosen, i)) ++stills_left;
    log(clip_plan_line(pass.jobs, context.budget_usd, stills_left));

    // Read on the calling thread and passed along, so the workers are given this caller's scope.
    const auto scope = cloud::current_cloud_scope();
    // The stop flag and the credit sum are shared by the workers of every batch. Handing out their
    // addresses is sound because `run_clip_batches` joins its threads before it returns.
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> credits{0};
    auto results = run_clip_batches(pass.jobs, [&](const ClipJob& job) {
        return clip_worker_thread(
            ClipWorkerInput{job, &context, scope, context.provider_key.value_or(""), &stop, &credits});
    });
    // Added once the workers are done, so the sum is final; it books their credits on the calling
    // thread's counter.
    cloud::thread_credit_counter() += static_cast<std::int64_t>(credits.load());

    for (auto& [scene_index, result] : results) {
        auto& scene = scenes[scene_index];
        if (!result) {
            ++summary.failed_clips;
            log(fmt::format("AI video for scene {} failed \u2013 the moving still stays. {}", scene.id,
                            clip_provider_error_text(result.error())));
            // The scene's asset is left as it was, so one failed clip costs only that scene its
            // motion.
            continue;
        }
        auto& entry = *result;
        // Planned jobs always carry `original`; the scene's current asset, or an empty one, stands
        // in only if an entry came back without it.
        const auto still = entry.original ? *entry.original : scene.asset.value_or(production::SceneAsset{});
        scene.asset = clip_credit_record(entry, still);
        scene.asset_kind = "video";
        summary.usd_spent += entry.usd;
        ++summary.new_clips;
        // Removes an older entry with the same key first, for instance one whose files have
        // disappeared, so that keys stay unique. The entry is moved last, after its cost and
        // credit record have been taken from it.
        drop_clips_with_key(index.clips, entry.key);
        index.clips.push_back(std::move(entry));
    }
    // Reached even if every clip failed, so entries finished again in this run are saved as well.
    // A failed save is ignored: the scenes already show their clips.
    index.version = 2;
    (void)save_clip_index(clips_dir, index);
    log(fmt::format("AI video: {} new clips (\u2248 ${:.3f}), {} cached{}", summary.new_clips, summary.usd_spent,
                    summary.cached_clips,
                    summary.failed_clips > 0 ? fmt::format(", {} failed", summary.failed_clips) : std::string()));
    return summary;
}

}  // namespace qb::imagegen
