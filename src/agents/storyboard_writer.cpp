// The storyboard writer: the prompts made from the video type, the style and the script, the
// first call and its one corrected retry, the storyboard made by rules when both fail, and the
// agreement of the scenes' narrations with the script, which every scene's voice must speak
// word for word.
#include "agents/storyboard_writer.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/storyboard.hpp"
#include "base/text.hpp"
#include "profiles/profile.hpp"

namespace qb::agents {

namespace {

using production::Script;
using production::StoryScene;

// Shorter scenes than this make the edit flicker whatever the style asks for.
constexpr double shortest_average_scene_sec = 2.3;
// Above this high footage share the type is told a percentage, below it "a quarter".
constexpr double quarter_footage_share = 0.35;

// Gives the rounded number without a percent sign, 33.4 as "33"; the sign comes from the prompt
// text or from the caller.
std::string whole_percent(double value) { return fmt::format("{:.0f}", value); }

// The separator goes only between texts, so "cut" and "flash" joined with "/" give "cut/flash",
// and an empty list gives an empty string.
std::string joined_texts(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out.append(separator);
        out.append(item);
    }
    return out;
}

// The normal forms of every word of `text`, appended to `out`.
void append_normal_words(std::string_view text, std::vector<std::string>& out) {
    // A word made only of punctuation, such as a dash standing alone, becomes an empty string and
    // is still appended, so it counts as a word when the two lists are compared.
    for (auto word : base::split_white(text)) out.push_back(normal_word(word));
}

// Tells a stopped job from a failed call: write_storyboard returns the first at once and answers
// the second with a retry or the rule-made split.
bool is_cancel(const AppError& error) { return error.kind() == ErrorKind::Cancelled; }

}  // namespace

// ---------------------------------------------------------------- targets and prompts

StoryboardTargets storyboard_targets(const profiles::VideoTypeProfile& profile, const styles::StylePreset& style,
                                     const Script& script) {
    // These numbers feed the prompt, the check of the scenes and the rule-made split, so all three
    // work towards the same average length.
    StoryboardTargets t;
    // A style shot of 3.0 s with a factor of 1.2 gives 3.6 s; 2.0 s with a factor of 1.0 is lifted
    // to 2.3 s.
    t.average_scene_sec = std::max(shortest_average_scene_sec, style.pace.avg_shot_sec * profile.shot_length_factor);
    t.min_scene_sec = profile.min_shot_sec;
    // Rounded up so that the word count never promises less speech than the minimum: 2.0 s at 2.6
    // words per second is 5.2, so 6 words.
    double words = std::ceil(t.min_scene_sec * script.words_per_sec);
    // Casting a NaN or infinite double to an integer is undefined in C++, so such values, like
    // zero and negative ones, become 0 before the cast.
    t.min_scene_words = std::isfinite(words) && words > 0.0 ? static_cast<std::uint64_t>(words) : 0;
    // The request is set ten points above the profile's maximum but never above 70: a maximum of
    // 0.5 asks for 60%, one of 0.8 still for 70%. Only the number gets a percent sign here,
    // because both forms must read well before "of scenes" in the brief.
    t.video_share_text = profile.footage_share_max <= quarter_footage_share
                             ? "a quarter (only where the exact subject exists as footage)"
                             : whole_percent(std::min(70.0, profile.footage_share_max * 100.0 + 10.0)) + "%";
    // The graphics share has just two wordings, switched at a minimum of 0.6; the exact minimum
    // reaches the model separately through motion_graphics_percent.
    t.graphic_share_text = profile.graphics_share_min >= 0.6 ? "two thirds" : "25-40%";
    t.footage_low_percent = whole_percent(profile.footage_share_min * 100.0);
    t.footage_high_percent = whole_percent(profile.footage_share_max * 100.0);
    t.motion_graphics_percent = whole_percent(profile.graphics_share_min * 100.0);
    // Density is scaled by 55 and held between 15 and 45: 0.6 gives 33, 0 still gives 15 and 1
    // gives 45.
    t.overlay_percent = whole_percent(std::clamp(style.graphics.density * 55.0, 15.0, 45.0));
    std::vector<std::string> kinds;
    // Uses the display names of the kinds, since the result is put into a sentence for the model.
    // A style without primary transitions leaves an empty text there.
    for (auto kind : style.transitions.primary) kinds.emplace_back(timeline::transition_kind_display(kind));
    t.preferred_transitions = joined_texts(kinds, "/");
    t.transition_percent = whole_percent(style.transitions.frequency * 100.0);
    // Told to the model only on a retry: 60 s at 3.0 s per scene gives 20. The divisor cannot be
    // zero because the average is at least 2.3.
    double scenes = std::round(script.estimated_sec / t.average_scene_sec);
    // At least two scenes are asked for, also when the estimate is not finite: 3 s at 2.3 s rounds
    // to 1 and becomes 2.
    t.retry_scene_count = std::isfinite(scenes) && scenes > 2.0 ? static_cast<std::uint64_t>(scenes) : 2;
    return t;
}

// The order of the sentences is part of the layout, as the loop at the end decides by position
// which ones share the paragraph. The limits in the texts are requests to the model; the reader
// applies its own, for example up to six searchQueries where the text asks for three to five.
std::string storyboard_brief(const StoryboardTargets& t, const styles::StylePreset& style) {
    const std::string sentences[] = {
        "You are the visual director and storyboard artist of a premium short-form video studio.",
        fmt::format("Split the narration into scenes (one shot each, roughly {:.1f}s on average for this style, vary "
                    "lengths with the story rhythm).",
                    t.average_scene_sec),
        "The narration of all scenes concatenated MUST equal the script exactly (keep every word; split at SENTENCE "
        "ends wherever possible \u2013 each scene is voiced separately, a sentence cut in half sounds broken; split "
        "inside a sentence only at a comma when the sentence is longer than ~6 s).",
        "Think about the whole video: visual continuity, variation (never three similar shots in a row), escalation "
        "toward the payoff.",
        "searchQueries: 3-5 concrete English stock-footage queries describing what is literally visible (subject, "
        "setting, shot type, e.g. 'aerial drone shot of jungle ruins at sunrise'), never abstract words; describe "
        "motion and action so moving footage is found, and add cinematic qualifiers stock libraries understand "
        "(cinematic, slow motion, aerial, close-up, golden hour, moody).",
        fmt::format("assetKind: 'video' (moving stock footage) for about {} of scenes \u2013 the video must feel "
                    "alive, never a slideshow; 'image' only for specific archival/historical photos no video can "
                    "show; 'graphic' for lines no camera can film (numbers, processes, inner mechanisms, comparisons, "
                    "maps, story moments) \u2013 about {} of the scenes.",
                    t.video_share_text, t.graphic_share_text),
        fmt::format("CONTENT MIX (binding, checked in code): {}-{}% of the video time real moving footage, about {}% "
                    "motion graphics (full-screen or prominent; a bare background or a photo does not count).",
                    t.footage_low_percent, t.footage_high_percent, t.motion_graphics_percent),
        "Footage only fits when its subject is literally SPOKEN in that scene \u2013 so give footage scenes simple, "
        "findable subjects (people, places, objects, nature, actions; queries = core noun + context, 3-6 words).",
        "A line that will be a graphic must last \u2265 2.5 s of speech (keep short graphic lines together with their "
        "neighbour in one scene).",
        fmt::format("Storyboard graphic overlays only when they communicate information, and in at most {}% of "
                    "scenes (style graphic density) \u2013 most footage scenes must breathe without overlays: counter "
                    "for a striking number, dateStamp for years, callout to point at something, title for chapter "
                    "cards, lowerThird for a name/source. Otherwise graphic.type='none'.",
                    t.overlay_percent),
        "x,y in 0..1 (keep text in the safe zone: y 0.15-0.7).",
        "Camera: every shot moves \u2013 still photos get slowPushIn/pan, videos usually a slow push, punchIn on every "
        "key statement or reveal (2-4 per video), static for strong video already moving.",
        fmt::format("Transition into each scene: mostly 'cut'; this style prefers {} for about {}% of changes, used "
                    "intentionally (time jump, location change, reveal).",
                    t.preferred_transitions, t.transition_percent),
        fmt::format("SFX only for real on-screen events (transition whoosh, impact on a reveal, riser before "
                    "payoff); style SFX density {:.1f}.",
                    style.sound.sfx_density),
        "intensity 0..1 follows the emotional curve. Write purpose/tone/visual/typography/musicCue/colorMood briefly "
        "in English.",
        "MOTION DESIGN (the edit must be of professional motion-design grade, never a slideshow): pick a layout per "
        "scene and VARY them \u2013 full (one strong shot), split (two related clips stacked top/bottom \u2013 "
        "comparisons, before/after, two sides), photoCard (an archival photo as a framed card popping over moving "
        "footage \u2013 great for people, documents, dates), pip (a circular inset of a face/detail over a wide "
        "shot), collage (3 quick images for lists/montages), kinetic (big kinetic typography over darkened footage "
        "\u2013 for the hook, the twist and the payoff line). Roughly: 40-55% full, the rest mixed, at least one "
        "kinetic for the hook and one for the payoff, never the same non-full layout twice in a row.",
        "kineticWords: 1-5 words copied from the narration (same language) that carry the punch; emphasis = indices "
        "of the words to accent; kineticStyle: slam for shocking facts, stack for statements, typewriter for "
        "quotes/messages, wave for lighter moments, split for contrasts, highlight for definitions. Give kineticWords "
        "also for many full scenes (a short on-screen emphasis line) \u2013 most strong sentences should have a "
        "visual word emphasis.",
        "shape: underline/circle/arrow/box when pointing at something matters (otherwise none). effects (0-2): shake "
        "on impacts/revelations, flash on hard cuts and slams, lightLeak on warm/nostalgic moments, rgbSplit/glitch "
        "on technology, errors, tension, zoomBlur on punch-ins, desaturate for tragedy.",
        "Transitions: use the modern ones intentionally (zoomThrough into a detail, whipBlur for energy, glitch for "
        "disruption, lightLeak for time jumps, flash on beats, circleReveal for reveals).",
        "secondaryQueries: for split/collage/photoCard/pip give 1-3 extra concrete queries for the additional "
        "visuals (photoCard: the archival photo query).",
    };
    // The first fifteen sentences are one paragraph; the last five stand on lines of their own.
    constexpr std::size_t paragraph_sentences = 15;
    std::string brief;
    for (std::size_t i = 0; i < std::size(sentences); ++i) {
        // Entry 0 gets no separator, entries 1 to 14 a space and entries 15 to 19 a line break. A
        // sentence added to the paragraph needs paragraph_sentences raised by one, or the
        // paragraph's last sentence slips onto its own line.
        if (i > 0) brief.append(i < paragraph_sentences ? " " : "\n");
        brief.append(sentences[i]);
    }
    return brief;
}

// Puts the general brief first, then the format of the video type, the minimum length, the rules
// for generated pictures and queries, and last the footage sources and editing rules. The script
// itself is not in here; it travels in the user text.
std::string storyboard_system_prompt(const profiles::VideoTypeProfile& profile, const StoryboardTargets& t,
                                     const styles::StylePreset& style, std::string_view footage_sources) {
    std::string prompt = storyboard_brief(t, style);
    // visual_rule and edit_rhythm are followed by a bare space, so they have to bring their own
    // closing punctuation; the label and the caption style get their full stop here.
    prompt += fmt::format("\n\nVIDEO FORMAT: {}. Visual direction for this format: {} Typical cut: {} Captions: {}.",
                          profile.label, profile.visual_rule, profile.edit_rhythm, profile.caption_style);
    // Seconds and words state the same minimum twice, because the model writes words and cannot
    // measure speech; the word count is the one rounded up in storyboard_targets.
    prompt += fmt::format(
        "\nMINIMUM LENGTH (binding, enforced in code): every scene carries at least {:.1f} s of speech (about {} "
        "words) \u2013 never a scene with one or two words; a scene that will be a graphic at least 2.5 s. Join short "
        "phrases with their neighbour.",
        t.min_scene_sec, t.min_scene_words);
    // Both names are entries of asset_kinds, so the reader accepts them as they are. Empty
    // searchQueries are allowed here because such a picture is made from the text in 'visual'.
    prompt +=
        "\n\nGENERATED PICTURES: assetKind 'aiImage' (a realistic, photographic still) or 'illustration' (a "
        "drawn/painted picture in the video's look) for a CONCRETE period scene, place or object that the line names, "
        "that stock libraries will not have and that a generic graphic would not capture (a 1962 prison cell with a "
        "dummy head in the bed, a Roman galley at night, a 1930s laboratory bench) \u2013 at most ~25 % of the "
        "scenes, mainly where real footage cannot exist. Never for a recognisable real person's face (show them from "
        "behind, in silhouette, hands, objects or the place instead), never for numbers or processes (that is "
        "'graphic'). For these scenes 'visual' is the picture brief: subject, era, place, key objects, framing for "
        "9:16, light and mood in one or two concrete English sentences; searchQueries may stay empty.";
    // Gives the model a way out for lines that cannot be filmed: without it, it would have to
    // invent queries for them.
    prompt +=
        "\n\nSearch queries decide whether the footage will fit: each scene's queries must name the concrete "
        "noun/action SPOKEN in that scene plus its era/place. If no real footage of it can plausibly exist (abstract "
        "idea, inner process, statistics), say so with assetKind 'graphic' \u2013 a full-screen motion graphic will "
        "show it instead of a vague mood clip.";
    prompt += "\n\n";
    // Inserted word for word between blank lines, so the caller supplies finished prompt text.
    prompt += footage_sources;
    prompt += "\n\n" + editing_rules_text();
    return prompt;
}

// Carries what is particular to this video: the idea block, the style's name and description, and
// the script by sections, the text that the scenes' narrations must add up to.
std::string storyboard_user_text(std::string_view idea, const production::ProductionSettings& context,
                                 const styles::StylePreset& style, const Script& script) {
    return fmt::format("{}\nStyle: {} \u2013 {}\n\nSCRIPT:\n{}", user_idea_block(idea, context), style.name,
                       style.description, format_section_list(script.sections));
}

// The retry sends the original prompt plus this text but not the rejected scenes, so the
// requirements are stated again in full. reason is set in the middle of a sentence and gets its
// full stop here, so it should not end with one.
std::string storyboard_rejection_text(std::string_view reason, std::uint64_t scene_count) {
    return fmt::format(
        "YOUR PREVIOUS ANSWER WAS REJECTED: {}. Return the full storyboard: about {} scenes, every scene with its "
        "sectionId, narration (all scene narrations concatenated = the script, word for word), purpose, visual and "
        "3-5 searchQueries.",
        reason, scene_count);
}

// ---------------------------------------------------------------- narration agreement

std::string normal_word(std::string_view word) {
    // Drops everything that is neither letter nor digit and lowers the rest, so "Don't," becomes
    // "dont" and matches "don't". A word of pure punctuation gives an empty string.
    std::string kept;
    for (std::size_t pos = 0; pos < word.size();) {
        // Reads whole code points, so letters outside ASCII survive intact. The loop has no
        // increment of its own: it relies on next_scalar moving pos forward.
        char32_t c = base::next_scalar(word, pos);
        if (base::is_alphanumeric(c)) base::append_utf8(kept, c);
    }
    return base::to_lower(kept);
}

// Both sides are flattened to one list of words, so it does not matter where scenes or sections
// begin: the script "Hello, world." matches the scenes "hello" and "World!". Order and repetitions
// do count, and a word cut in two across scenes does not match.
bool narration_matches_script(std::span<const StoryScene> scenes, const Script& script) {
    std::vector<std::string> script_words;
    for (const auto& section : script.sections) append_normal_words(section.text, script_words);
    std::vector<std::string> scene_words;
    for (const auto& scene : scenes) append_normal_words(scene.narration, scene_words);
    return script_words == scene_words;
}

// ---------------------------------------------------------------- the writer

Result<std::vector<StoryScene>> write_storyboard(const AgentContext& agent, std::string_view idea,
                                                 const production::ProductionSettings& context, const Script& script,
                                                 const styles::StylePreset& style, std::string_view footage_sources) {
    // The profile and the targets come first because the system prompt is written from their
    // numbers.
    const auto& profile = profiles::video_type_profile(context.video_type);
    auto targets = storyboard_targets(profile, style, script);
    // The members are filled by position, user text before system text. Both are strings, so
    // swapping them would still compile and send the script as the instructions. The same prompt
    // object serves both attempts.
    StoryboardPrompt prompt{storyboard_user_text(idea, context, style, script),
                            storyboard_system_prompt(profile, targets, style, footage_sources),
                            storyboard_answer_schema()};

    std::vector<StoryScene> scenes;
    // Doubles as the retry flag: it stays empty only when the first answer passed the check, and
    // then scenes is already filled.
    std::string reason;
    auto first = request_storyboard(agent, prompt, script, std::nullopt, llm::LlmRole::storyboard);
    // Has to come before the failure is turned into a reason; otherwise a cancelled job would
    // start a second call.
    if (!first && is_cancel(first.error())) return fail(first.error());
    if (first) {
        // The check is given the average length from the same targets the prompt was written with,
        // so an answer is judged by the figure the model was told.
        if (auto problem = check_storyboard_scenes(*first, script, targets.average_scene_sec))
            reason = *problem;
        else
            scenes = std::move(*first);
    } else {
        // A failed call and an unusable answer end up in the same variable and share the one
        // retry; the text is shown to the user and also quoted to the model.
        reason = fmt::format("the call failed: {}", first.error().display());
    }

    if (!reason.empty()) {
        agent.say(fmt::format("Warning: storyboard unusable ({}) \u2013 giving the AI a second try.", reason));
        // Sends the same prompt with the rejection added, under a role of its own, so that the
        // correction is told apart from the first request.
        auto second =
            request_storyboard(agent, prompt, script, storyboard_rejection_text(reason, targets.retry_scene_count),
                               llm::LlmRole::storyboard_fix);
        if (!second) {
            // A cancelled job keeps the storyboard it had: a rule-made one stored now would be
            // taken for a finished stage and make every later stage stale for nothing.
            if (is_cancel(second.error())) return fail(second.error());
            // Any other failure is only reported: the job goes on with scenes made from the
            // script, so a provider that is down does not stop the video here.
            agent.say(fmt::format(
                "Warning: the second storyboard attempt failed ({}) \u2013 scenes will be split by script sentences.",
                second.error().display()));
            scenes = split_script_into_scenes(script, targets.average_scene_sec);
        } else if (auto problem = check_storyboard_scenes(*second, script, targets.average_scene_sec)) {
            // There is no third call: a second unusable answer leads to the same rule-made split
            // as a failed one.
            agent.say(fmt::format(
                "Warning: the second storyboard is unusable too ({}) \u2013 scenes will be split by script sentences.",
                *problem));
            scenes = split_script_into_scenes(script, targets.average_scene_sec);
        } else {
            scenes = std::move(*second);
        }
    }

    // Every path that was not cancelled passes here, the rule-made split too, so a caller that
    // gets a value can count on at least one scene.
    if (scenes.empty()) return fail(AppError::other("AI returned no scenes."));
    // Differing words do not cost another call at this point; they are repaired from the script.
    // Case and punctuation are ignored, so an answer that differs only in those keeps its own
    // spelling.
    if (!narration_matches_script(scenes, script)) {
        agent.say(
            "Warning: the scene narration differs from the script \u2013 the script split into scenes will be "
            "used.");
        // Works on scenes in place, using the script's sections as the source of the words. It is
        // the last step before the return, so the result is not compared again.
        fit_narration_to_script(scenes, script.sections);
    }
    return scenes;
}

}  // namespace qb::agents
