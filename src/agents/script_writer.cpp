// The script writer: how long the narration may be and how many words that is, one draft call,
// then a bounded editing loop in code around the retention review. A rewrite replaces the
// version before only when it does not miss the length further, adds no code finding and does
// not score worse; the first version's opening stays unless the checks found it weak. Story
// formats go to the story writer with the numbers decided here.
#include "agents/script_stage.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "profiles/profile.hpp"
#include "profiles/video_types.hpp"
#include "styles/style_preset.hpp"

namespace qb::agents {

using nlohmann::json;

namespace {

// Limits the draft call alone; the rewrites go through rewrite_script_sections, which takes no
// limit from here.
constexpr std::uint32_t draft_max_tokens = 8000;
constexpr std::size_t max_hook_candidates = 6;
// Equals what script_narration_seconds computes for 11 words per idea (0.72 × 11), so a missing
// quality profile behaves like one with that setting.
constexpr double no_profile_idea_seconds = 7.92;
constexpr double min_narration_sec = 10.0;
// Bounds of the estimated seconds divided by the full duration. The lower one is scaled by the
// profile's length factor, the upper one is not. They must stay equal to the window of
// script_length_note, or the note would ask the model to keep a length that the loop still treats
// as wrong, or the reverse.
constexpr double writer_window_low = 0.85;
constexpr double writer_window_high = 1.05;
// A polish may lengthen a script outside the window by this much before it is undone.
constexpr double polish_growth_sec = 0.3;
// A rewrite that brings the length into the window may score this much lower.
constexpr int window_score_allowance = -2;
// Clarity, story and ending must each reach this for a script to count as solid; the hook and flow
// scores play no part in that.
constexpr std::uint8_t solid_score = 7;
// Compared with a strict "less than": a hook scored 4 is weak, one scored 5 is not.
constexpr std::uint8_t weak_hook_score = 5;
constexpr std::size_t hook_prefix_scalars = 5;

constexpr std::string_view opening_sentence =
    "You are a top short-form scriptwriter and storyteller: your viewers always know what is going on, and they badly "
    "want to know how it ends.";

// Rule 8 makes the chosen candidate the first sentence of the first section word for word. The
// code relies on that: it reads the hook back from the script text through draft_first_sentence.
constexpr std::string_view retention_craft =
    "RETENTION CRAFT – the viewer decides within 1-2 seconds whether to stay:\n"
    "1. HOOK = the first sentence: at most 10 words (ideally 5-8), spoken in under 2 seconds, understandable without "
    "any context, it opens a gap, and it is visual – the first frame illustrates it, so it names something one "
    "spectacular shot can show. Build it on one formula: a shocking number or fact, a contradiction, a "
    "curiosity-gap question naming something concrete, in medias res, this-should-not-have-happened, or stakes / "
    "threat. Never open with a date or year, 'did you know', 'have you ever wondered', 'today', 'in this video', a "
    "greeting, a definition or background – date and place belong in sentence 2 or 3.\n"
    "2. By about 5 s one plain context sentence: who, what, where, when, and the main question.\n"
    "3. Open loops: raise a question and answer it later, never at once.\n"
    "4. A rehook every 6-9 seconds: a new question, a turn or a stake.\n"
    "5. A story of cause and consequence, not a list of facts; nothing invented, uncertain facts hedged.\n"
    "6. The twist lands in the last third.\n"
    "7. The ending closes the main question and ends on a line that loops back into the hook or one specific "
    "question about this story – never an abstract either/or, a loose fact or a generic call to action.\n"
    "8. Draft 4 hook candidates with different formulas (text in the narration language plus the formula name) and "
    "judge them: does it stop a scroller in 2 s, is it concrete, does it open a gap this video truthfully closes, "
    "does it have at most 10 words, is it fully supported by the facts? The best one becomes word for word the "
    "first sentence of the first section; chosenHook is its index.\n"
    "9. At most two questions in the whole narration, each naming the concrete thing at stake.";

// Goes into the prompt for the "news" profile only; the other formats that reach this writer are
// told to treat each item as a mini-story instead.
constexpr std::string_view story_spine =
    "STORY SPINE: one main character, one decision or danger, a running clock and one main question – drama, not "
    "trivia; a meta angle (records, recognition, statistics, legacy) is never the spine. Order: A the hook; B context "
    "by about 5 s; C one real main character from the facts; D the emotional core built around the ★★ facts – the "
    "decision, the verbatim quote, one personal detail; E a ticking clock and two to three escalating beats told as "
    "a chain of scenes; F the climax in the last third; G the payoff exactly as the facts give it, right after the "
    "climax, and a final line that echoes the hook.";

constexpr std::string_view documentary_focus =
    "Every escalation beat brings one piece of evidence the picture can show and says how we know it. The reveal "
    "answers why or how. The question opened in sentence 2-3 is the one that gets answered. End on a statement, not "
    "a question.";

constexpr std::string_view voice_and_clarity =
    "VOICE AND CLARITY: clear, vivid spoken storytelling with a varied rhythm – no flat rows of short statements. No "
    "unclear pronouns; every new name comes with who it is; signpost every jump in time or place; round numbers to "
    "a human size. Picture rule: every sentence must be showable in one shot.";

// Sent last in the user message, so "above" means the editor notes and the length note. The labels
// CLARITY, STORY, ANGLE and FLAT / TELEGRAPHIC have to match those used in the notes, otherwise
// the model cannot tell which instruction belongs to which note.
constexpr std::string_view rewrite_instructions =
    "REWRITE: fix exactly the weak spots named above and keep what works – the same facts, the hook (unless a note "
    "replaces it), everything supported by the facts. A CLARITY note: make sentence 2 one plain context sentence "
    "(who, what, where, when and the main question). A STORY note: restructure the middle around one real main "
    "character, the ★★ emotional core, 2-3 beats that make things worse, the twist and the outcome. An ANGLE note: "
    "rebuild the script around the event itself instead of its meta angle. A FLAT / TELEGRAPHIC note: spoken "
    "storytelling with a varied rhythm, causes inside the sentences. Otherwise keep the order. hooks/chosenHook: "
    "repeat the candidates (improved if a note asks for it) and mark the one you used.";

// One version of the script the loop considers, with what was found about it.
struct DraftVersion {
    std::vector<production::ScriptSection> sections;
    // The number of findings is what later versions are measured against: a rewrite with more of
    // them is dropped, whatever they say.
    std::vector<std::string> findings;
    // Empty when the review call failed. The version then counts as not needing a revision, and
    // its score is not compared.
    std::optional<RetentionReview> review;
};

// Adds up the estimates made from word counts at the run's pace, not measured audio. Window,
// distance and log lines all use this sum, so any step that changes a text must also update its
// est_sec.
double draft_total_sec(std::span<const production::ScriptSection> sections) {
    double total = 0.0;
    for (const auto& section : sections) total += section.est_sec;
    return total;
}

// Trims first, so that the result is the start of the trimmed text; put_hook_back cuts off exactly
// that many bytes. An empty script gives an empty hook, which the callers take as nothing to
// protect.
std::string draft_first_sentence(std::span<const production::ScriptSection> sections) {
    if (sections.empty()) return {};
    return std::string(first_sentence(base::trim(sections.front().text)));
}

// Five scores of up to 10 each, less one point per unsupported claim up to three. Scores 7, 8, 7,
// 8 and 8 with five unsupported claims give 38 - 3 = 35. The count is capped as a 64-bit number
// before the cast, so a huge one cannot overflow the int.
int review_score(const RetentionReview& review) {
    return review.hook_score + review.retention_score + review.ending_score + review.clarity_score +
           review.story_score - static_cast<int>(std::min<std::uint64_t>(review.unsupported_count, 3));
}

// A true result also proves that the review exists, which is why callers dereference it right
// after this test.
bool wants_revision(const std::optional<RetentionReview>& review) { return review && review->revise; }

bool solid_core(const RetentionReview& review) {
    return review.clarity_score >= solid_score && review.story_score >= solid_score &&
           review.ending_score >= solid_score;
}

// A shortened hook that keeps at least half of its words from the reference (by their first
// five characters) is the same opening said tighter.
bool reuses_reference_words(std::string_view new_hook, std::string_view reference) {
    auto fresh = base::alphanumeric_words(new_hook);
    auto old = base::alphanumeric_words(reference);
    // The new opening must be strictly shorter; one of equal length is a different hook, not a
    // tighter one.
    if (fresh.size() >= old.size()) return false;
    std::size_t matches = 0;
    for (const auto& word : fresh) {
        // Comparing prefixes lets inflected forms match: "captain" and "captains" both become
        // "capta". A word repeated in the new hook counts each time it occurs.
        auto prefix = base::first_scalars(word, hook_prefix_scalars);
        if (std::any_of(old.begin(), old.end(),
                        [&](const auto& o) { return base::first_scalars(o, hook_prefix_scalars) == prefix; }))
            ++matches;
    }
    // At least half, without rounding: of five new words three must match (6 >= 5), as two are too
    // few (4 < 5).
    return matches * 2 >= fresh.size();
}

// The first section with its first sentence `current` replaced by `reference`; the section's
// spoken length follows its new text.
void put_hook_back(production::ScriptSection& first, std::string_view current, std::string_view reference,
                   double words_per_sec) {
    // `current` must be the first sentence of this same trimmed text, as draft_first_sentence
    // returns it; with another string the cut would fall in the wrong place, and substr throws
    // when it is longer than the text. The rest keeps its leading space, so the new hook needs no
    // separator.
    auto trimmed = base::trim(first.text);
    // The new string is complete before it is assigned, so first.text can be both source and
    // target.
    first.text = std::string(reference) + std::string(trimmed.substr(current.size()));
    first.est_sec = estimated_section_sec(first.text, words_per_sec);
}

std::string section_range_text(std::uint32_t min, std::uint32_t max) { return fmt::format("{}-{}", min, max); }

}  // namespace

// ---------------------------------------------------------------- numbers and blocks

double script_narration_seconds(const settings::AppSettings& app, const production::ProductionSettings& settings,
                                double words_per_sec) {
    if (settings.visual_mode == "mixed") return settings.duration_sec;
    double idea_sec = no_profile_idea_seconds;
    if (app.quality_profile)
        idea_sec = std::max(
            0.72 * static_cast<double>(std::max<std::uint64_t>(app.quality_profile->max_words_per_idea, 3)), 2.0);
    // The share shrinks as speech gets faster or ideas get shorter. For 60 s at 2.5 words/s
    // without a quality profile: 1 / (1 + 0.55 × 2.5 / 7.92) ≈ 0.852, so about 51.1 s of
    // narration. The clamps keep an extreme pace or profile from pushing the share outside 0.72 to
    // 0.9.
    double rate = std::clamp(words_per_sec, 1.5, 4.0);
    double share = std::clamp(1.0 / (1.0 + 0.55 * rate / idea_sec), 0.72, 0.9);
    return std::max(settings.duration_sec * share, min_narration_sec);
}

std::string research_fact_lines(const production::Research& research) {
    std::string facts;
    for (const auto& fact : research.facts) {
        if (!facts.empty()) facts.push_back('\n');
        facts += fmt::format("- ({}) {}", fact.confidence, fact.text);
    }
    return facts;
}

std::string script_research_block(const std::optional<production::Research>& research) {
    // The same block serves the draft, the rewrites and the review as its facts, so the reviewer
    // judges claims against exactly what the writer was given.
    if (!research)
        return "No research was done: do not state specific numbers, dates or names you are not certain about.";
    return fmt::format(
        "RESEARCH ANGLE (lines starting with {} are the EMOTIONAL CORE – build the story around them; lines starting "
        "with a single {} are the most hook-worthy verified facts):\n{}\nFACTS (use only confirmed/likely as "
        "statements; hedge uncertain ones):\n{}",
        "★★", "★", research->angle, research_fact_lines(*research));
}

std::string script_beat_map(double narration_sec, double paced_words_per_sec) {
    const double t = narration_sec;
    const double w = paced_words_per_sec;
    // llround rounds halves away from zero, so 12.5 becomes 13; the lower limit keeps a negative
    // length or pace out of the prompt.
    auto rounded = [](double value) { return std::max<std::int64_t>(0, std::llround(value)); };
    std::string_view shape;
    if (t <= 20)
        shape =
            "SHORT (≤ 20 s): hook → who/where/when + main question in one sentence → one escalating beat → twist → "
            "final line that answers and echoes the hook. One open loop only.";
    else if (t <= 35)
        shape =
            "~30 s: hook → context (who/where/when) + main question → main character + 2 escalating beats with one "
            "rehook → twist → payoff that answers the main question + final line.";
    else if (t <= 50)
        shape =
            "~45 s: hook → context (who/where/when) + main question by ~5 s → main character with a goal or danger "
            "→ 2-3 escalating beats (each worse, linked by but/so/and then) with 2-3 rehooks → twist/reveal → "
            "payoff that answers the main question + one strong final line.";
    else
        shape =
            "60 s+: hook → context (who/where/when) + main question by ~5 s → main character → escalating beats "
            "with a rehook every ~8 s, small mini-payoffs that each open a new question → big twist/reveal → "
            "payoff that answers the main question + one strong final line.";
    // For 45 s at 2.5 words/s: 106 words in total (0.94 × 112.5), the hook ends at word 5, the
    // stakes come by word 13 and the twist starts around word 81. The factor 0.94 is also used for
    // the word target in write_script; changing one alone would put two different totals into the
    // same prompt.
    auto total = std::max<std::int64_t>(1, rounded(0.94 * t * w));
    auto hook_end = std::clamp<std::int64_t>(rounded(2 * w), 5, 10);
    auto stakes_word = std::max<std::int64_t>(1, rounded(5 * w));
    auto twist_word = std::max<std::int64_t>(1, rounded(0.72 * t * w));
    std::string rehooks;
    const double step = t <= 50 ? 7.5 : 8.0;
    // Rehooks start at 8 s and stop before the twist at 72 % of the length. For 45 s that limit is
    // 32.4 s, which gives 8, 15.5, 23 and 30.5 s. At 11 s the limit is 7.92 s, so there is none
    // and the placeholder text is used.
    for (double at = 8.0; at < 0.72 * t; at += step) {
        if (!rehooks.empty()) rehooks += ", ";
        rehooks += fmt::format("~{:.0f} s (word ~{})", at, std::max<std::int64_t>(1, rounded(at * w)));
    }
    if (rehooks.empty()) rehooks = "– (too short)";
    return fmt::format(
        "BEAT MAP for {:.0f} s at {:.2f} words/s (~{} words): hook = words 1-{} (0-2 s); stakes + main loop by word "
        "~{}; "
        "rehooks at {}; twist/payoff starts around word ~{}; the last line ends at word ~{}. Shape: {}",
        t, w, total, hook_end, stakes_word, rehooks, twist_word, total, shape);
}

std::vector<HookCandidate> read_hook_candidates(const json& answer) {
    std::vector<HookCandidate> hooks;
    for (const auto& item : list_member(answer, "hooks")) {
        // Counts the candidates kept, not the items seen, so blank items do not use up a place.
        if (hooks.size() == max_hook_candidates) break;
        auto text = base::trim(text_member(item, "text").value_or(""));
        if (text.empty()) continue;
        hooks.push_back({std::string(text), std::string(text_member(item, "formula").value_or(""))});
    }
    return hooks;
}

// The rewrites must answer in this shape too, but this writer takes only their sections; title and
// hook candidates stay those of the draft.
json script_writer_schema() {
    auto hook = object_schema(json{{"text", string_schema()}, {"formula", string_schema()}}, {"text", "formula"});
    auto section = object_schema(json{{"purpose", enum_schema({"hook", "context", "build", "turn", "payoff", "outro"})},
                                      {"label", string_schema()},
                                      {"text", string_schema()}},
                                 {"purpose", "label", "text"});
    return object_schema(json{{"hooks", array_schema(std::move(hook))},
                              {"chosenHook", integer_schema()},
                              {"title", string_schema()},
                              {"sections", array_schema(std::move(section))}},
                         {"hooks", "chosenHook", "title", "sections"});
}

namespace {

// What the whole run shares: the prompts, the length rules and the calls.
struct ScriptRun {
    // The first six members are filled by position in write_script, so their order matters. The
    // references are borrowed and must outlive the run.
    const AgentContext& agent;
    const ScriptWriterInput& input;
    const profiles::VideoTypeProfile& profile;
    // The target that distance() measures against, while in_window() compares with the full
    // duration of the settings.
    double narration_sec = 0.0;
    // The pace after the type's adjustment, not necessarily the one the caller passed in.
    double words_per_sec = 0.0;
    std::uint64_t target_words = 0;
    std::string idea_block;
    std::string research_block;
    std::string system_prompt;
    json schema;
    // Filled from the draft answer before the first review; the later reviews see the same
    // candidates.
    std::vector<HookCandidate> hooks;

    // The result refers to system_prompt and schema of this run, so both must be set before the
    // call and left unchanged while the result is in use.
    ScriptCallContext call() const { return {agent, system_prompt, schema, words_per_sec}; }

    // With a length factor of 1 and a 60 s video the script may run from 51 to 63 s. A factor of
    // 0.8 lowers only the start, to 40.8 s.
    bool in_window(std::span<const production::ScriptSection> sections) const {
        double ratio = draft_total_sec(sections) / input.settings.duration_sec;
        return profile.length_factor * writer_window_low <= ratio && ratio <= writer_window_high;
    }
    // Decides which of two versions is nearer to the target, too long and too short counting
    // alike. It says nothing about whether either one is acceptable; that is in_window's part.
    double distance(std::span<const production::ScriptSection> sections) const {
        return std::abs(draft_total_sec(sections) - narration_sec);
    }
    std::string length_note(std::span<const production::ScriptSection> sections) const {
        return script_length_note({profile, input.settings, target_words}, sections);
    }
    Result<std::optional<RetentionReview>> review(std::span<const production::ScriptSection> sections,
                                                  std::span<const std::string> findings) const {
        return review_retention(agent, {input.settings, sections, hooks, research_block, findings});
    }
    // The user text of a length-only change.
    std::string length_text(std::span<const production::ScriptSection> sections, std::string_view rule) const {
        return fmt::format("{}\n\n{}\n\nYOUR SCRIPT:\n{}\n\n{}\n{}", idea_block, research_block,
                           format_draft_lines(sections), length_note(sections), rule);
    }
};

std::string system_prompt_for(const ScriptWriterInput& input, const profiles::VideoTypeProfile& profile,
                              double narration_sec, double words_per_sec, std::uint64_t target_words,
                              std::uint32_t min_sections, std::uint32_t max_sections) {
    // The prompt is built once per run and shared by the draft and the rewrites, so the rewrites
    // work under the same rules and numbers as the draft.
    auto language = language_name(input.settings.language);
    std::string focus;
    if (profile.id == "news")
        focus = fmt::format("{}\n{}\n\n{}", story_spine, documentary_focus, voice_and_clarity);
    else
        focus =
            fmt::format("{}\nEach item or fact is a mini-story: a concrete who/what first, then why it is surprising.",
                        voice_and_clarity);
    auto out = fmt::format(
        "{} Write spoken narration in {} for a vertical video. FORMAT: {}. Structure: {} Hook for this format: {} "
        "(visual flavour of the style: {}). Ending for this format: {} (style flavour: {}).\n\n{}\n\n{}\n\n\n"
        "FORMAT-SPECIFIC RETENTION: {}\n{}",
        opening_sentence, language, profile.label, profile.structure, profile.hook_rule, input.style.hook_style,
        profile.ending_rule, input.style.ending_style, retention_craft, focus,
        profiles::video_type_narrative_rule(profile.id),
        script_beat_map(narration_sec, words_per_sec * profile.length_factor));
    out += fmt::format(
        "\n\nStyle of writing: natural spoken language, no headings, no emojis, no stage directions, no 'in this "
        "video'. Short punchy sentences (3-5 words) are welcome for rhythm, but no sentence of one or two words "
        "standing alone (it would flash by on screen) – write a contrast as one sentence ('The ship sailed on – the "
        "crew did not.'). {}",
        numbers_and_language_rules(input.settings));
    // The word target already contains the length factor, as does the pace given to the beat map
    // above, so both name about the same total. The pace printed here is the plain one without the
    // factor.
    out += fmt::format(
        " Length is critical: about {} words in total (the voice speaks {:.2f} words per second, target "
        "{:.0f} s). {} sections.",
        target_words, words_per_sec, narration_sec, section_range_text(min_sections, max_sections));
    out += fmt::format(
        " label: the structural label of the section ('#5', '#4' … for ranked items, 'Fact 2' for facts, the "
        "story/chapter name for several news stories) or '' when the section has none. title: a short, "
        "curiosity-driven title in {}.",
        language);
    return out;
}

// Replaces the rewrite's new opening by the reference hook unless the checks found the old one
// weak, or the new one is the old one said shorter.
void keep_reference_hook(const ScriptRun& run, std::vector<production::ScriptSection>& sections,
                         std::string_view reference, bool hook_only_too_long) {
    auto current = draft_first_sentence(sections);
    // A tighter form of the reference stays, because putting the longer sentence back would undo a
    // useful cut.
    if (hook_only_too_long && reuses_reference_words(current, reference)) return;
    if (current == reference) return;
    // Needs at least one section; the caller has already left the loop for an empty rewrite.
    put_hook_back(sections.front(), current, reference, run.words_per_sec);
    run.agent.say("Keeping the hook from the first version (the check did not flag it as weak)");
}

}  // namespace

// ---------------------------------------------------------------- the writer

Result<production::Script> write_script(const AgentContext& agent, const ScriptWriterInput& input,
                                        double words_per_sec) {
    const auto& settings = input.settings;
    const auto& profile = profiles::video_type_profile(settings.video_type);

    // 1-3: narration seconds, the type's own pace and the word target.
    double narration_sec = script_narration_seconds(agent.settings, settings, words_per_sec);
    double pace = words_per_sec;
    // Story and documentary narration aims at its own pace but stays within 10 % of the given one,
    // rounded to two decimals. A story at 3.0 words/s gives clamp(2.5, 2.7, 3.3) = 2.7. A given
    // pace of 0.5 or less is no usable base, so the type's pace is taken as it is. The narration
    // seconds above were still computed from the given pace.
    if (settings.visual_mode != "mixed" && (profile.id == "story" || profile.id == "documentary")) {
        double type_rate = profile.id == "story" ? 2.5 : 2.7;
        pace = words_per_sec > 0.5
                   ? std::round(std::clamp(type_rate, 0.9 * words_per_sec, 1.1 * words_per_sec) * 100.0) / 100.0
                   : type_rate;
    }
    // About 51.1 s at 2.5 words/s with a length factor of 1 gives 120 words. The result is held at
    // 0 or more before the cast, since a negative number would wrap to a huge unsigned one.
    auto target_words = static_cast<std::uint64_t>(
        std::max<long long>(0, std::llround(narration_sec * pace * 0.94 * profile.length_factor)));
    std::uint32_t min_sections = profile.min_sections;
    std::uint32_t max_sections = profile.max_sections;
    auto options = json::object();
    for (const auto& [key, value] : settings.video_type_options) options[key] = value.get();
    if (auto items = profiles::video_type_item_count(settings.video_type, settings.duration_sec, options, input.topic);
        items > 0) {
        // List videos need a section per item plus at least one more: five items ask for 6 to 8
        // sections in place of the profile's range.
        min_sections = items + 1;
        max_sections = items + 3;
    }

    // 5: story formats have their own writer.
    if (is_story_format(profile.id))
        return write_story_script(agent, input, {pace, target_words, min_sections, max_sections});

    // call() must wait until the prompt and the schema are set below. The pace stored here is the
    // one that estimates the section lengths from now on.
    ScriptRun run{agent, input, profile, narration_sec, pace, target_words};
    run.idea_block = user_idea_block(input.topic, settings);
    run.research_block = script_research_block(input.research);
    run.system_prompt =
        system_prompt_for(input, profile, narration_sec, pace, target_words, min_sections, max_sections);
    run.schema = script_writer_schema();

    // 8: the draft.
    auto draft = TRY(send_script_call(run.call(), fmt::format("{}\n\n{}", run.idea_block, run.research_block),
                                      llm::LlmRole::script, draft_max_tokens));
    const auto& answer = answer_json(draft);
    DraftVersion current;
    // The draft has the same section shape as a rewrite, so the same reader serves both and the
    // ids follow one scheme.
    current.sections = read_rewritten_sections(answer, pace);
    if (current.sections.empty()) return fail(AppError::other("AI returned no script."));
    auto title = std::string(text_member(answer, "title").value_or(""));
    run.hooks = read_hook_candidates(answer);
    agent.say(fmt::format("Script: {} words ≈ {:.1f} s (target {:.0f} s)", script_word_count(current.sections),
                          draft_total_sec(current.sections), narration_sec));
    agent.say(fmt::format("Hook: \"{}\" ({} candidates)", draft_first_sentence(current.sections), run.hooks.size()));

    // 9: checks and review of the first version.
    current.findings = check_hook_and_ending(current.sections);
    // Only a cancelled job leaves here as an error. After a failed review the loop below can still
    // run, but only to correct the length.
    current.review = TRY(run.review(current.sections, current.findings));
    std::string reference_hook = draft_first_sentence(current.sections);
    bool flagged_hook = false;
    // A finding that mentions the hook marks it as weak, except the one about its length ("max
    // 10"): a hook that is merely too long should be shortened, not replaced. This goes by the
    // wording of the findings, so rewording them in check_hook_and_ending changes the decision.
    for (const auto& finding : current.findings) {
        auto lower = base::to_lower(finding);
        if (lower.find("hook") != std::string::npos && lower.find("max 10") == std::string::npos) flagged_hook = true;
    }
    const bool hook_only_too_long = !flagged_hook;
    // Decided once, from the first version, and kept for the whole run. While it is false, the
    // rewrites, the final adjustment and the polish cannot swap the opening for an unrelated one.
    bool hook_weak = flagged_hook;
    if (!hook_weak && wants_revision(current.review))
        hook_weak = current.review->hook_score < weak_hook_score ||
                    current.review->notes.find("stronger hook candidate") != std::string::npos;

    // 10-11: at most two retention rounds.
    std::uint32_t revisions = 0;
    for (int round = 1; round <= 2; ++round) {
        // Round 1 is needed for a wrong length or for a review that asks for changes.
        if (round == 1 && run.in_window(current.sections) && !wants_revision(current.review)) break;
        // A wrong length alone does not start round 2; the final adjustment below handles it. The
        // review must still ask for changes, and either clarity, story or ending is under 7 or an
        // unsupported claim remains.
        if (round == 2 && (!wants_revision(current.review) ||
                           (solid_core(*current.review) && current.review->unsupported_count == 0)))
            break;
        std::string notes;
        if (wants_revision(current.review)) {
            const auto& r = *current.review;
            // The notes arrive joined by "\n- " with no dash on the first, so the template
            // supplies that one.
            notes = fmt::format(
                "RETENTION EDITOR NOTES (hook {}/10, clarity {}/10, story {}/10, flow {}/10, ending {}/10):\n- {}\n\n",
                r.hook_score, r.clarity_score, r.story_score, r.retention_score, r.ending_score, r.notes);
        }
        auto text =
            fmt::format("{}\n\n{}\n\nYOUR DRAFT ({} words):\n{}\n\n{}{}\n{}", run.idea_block, run.research_block,
                        script_word_count(current.sections), format_draft_lines(current.sections), notes,
                        run.length_note(current.sections), rewrite_instructions);
        // The fix role is used when there is nothing to rewrite but the length, or in round 1 when
        // the core is already solid. A solid script that reaches round 2 does so because of
        // unsupported claims, and goes to the full script role.
        bool length_only = !wants_revision(current.review) || (round == 1 && solid_core(*current.review));
        auto rewritten = rewrite_script_sections(run.call(), std::move(text),
                                                 length_only ? llm::LlmRole::script_fix : llm::LlmRole::script);
        if (!rewritten) {
            if (rewritten.error().kind() == ErrorKind::Cancelled) return fail(rewritten.error());
            agent.say(
                fmt::format("Script rewrite failed ({}) – keeping the previous version", rewritten.error().display()));
            // Leaves the loop instead of trying the next round: `current` is untouched and still
            // goes through the length check and the polish.
            break;
        }
        auto rewrite = std::move(*rewritten);
        if (rewrite.empty()) break;

        // One extra call per round at most. With the draft, two rounds and the final adjustment, a
        // run makes no more than six script calls, not counting reviews and polish.
        if (!run.in_window(rewrite)) {
            agent.say(fmt::format("The rewrite has {} words ≈ {:.1f} s – adjusting the length",
                                  script_word_count(rewrite), draft_total_sec(rewrite)));
            auto adjusted = rewrite_script_sections(
                run.call(),
                run.length_text(rewrite,
                                "Change ONLY the length: keep the hook, the facts, the order and the wording of "
                                "everything you keep. hooks/chosenHook: repeat them unchanged."),
                llm::LlmRole::script_fix);
            if (!adjusted) {
                if (adjusted.error().kind() == ErrorKind::Cancelled) return fail(adjusted.error());
                agent.say(fmt::format("Length adjustment failed ({})", adjusted.error().display()));
            } else if (!adjusted->empty() && run.distance(*adjusted) < run.distance(rewrite)) {
                rewrite = std::move(*adjusted);
            }
        }

        // Must come before the checks, the distance and the review, so that they judge the text
        // that would be kept; restoring the hook also changes its section's estimated length.
        if (!hook_weak && !reference_hook.empty())
            keep_reference_hook(run, rewrite, reference_hook, hook_only_too_long);

        auto findings = check_hook_and_ending(rewrite);
        // Being farther from the target is accepted inside the window. With a 51 s target and a
        // window of 51 to 63 s, a current script of 49 s may be replaced by one of 54 s, but not
        // by one of 47 s.
        if ((run.distance(rewrite) > run.distance(current.sections) && !run.in_window(rewrite)) ||
            findings.size() > current.findings.size()) {
            agent.say(fmt::format(
                "The rewrite misses the length ({:.1f} s) or weakened the hook/ending – keeping the previous version",
                draft_total_sec(rewrite)));
            break;
        }
        auto review = TRY(run.review(rewrite, findings));
        // Without a review on both sides there is nothing to compare, and the rewrite is accepted
        // on length and findings alone.
        if (current.review && review) {
            // If the old script was outside the window and scored 38, a rewrite inside it passes
            // with 36 and fails with 35. In the other cases it must reach at least 38.
            int allowance = !run.in_window(current.sections) && run.in_window(rewrite) ? window_score_allowance : 0;
            if (review_score(*review) < review_score(*current.review) + allowance) {
                agent.say(fmt::format("The rewrite scored worse ({} vs {}) – keeping the previous version",
                                      review_score(*review), review_score(*current.review)));
                break;
            }
        }
        // Counts accepted rounds, and below the accepted final adjustment; length corrections
        // within a round and the polish are not counted.
        ++revisions;
        agent.say(
            fmt::format("Script rewritten based on the retention check, round {} ({} words ≈ {:.1f} s), hook: \"{}\"",
                        round, script_word_count(rewrite), draft_total_sec(rewrite), draft_first_sentence(rewrite)));
        // Sections, findings and review are replaced together, as the next round compares against
        // all three. The log line above must come first, because this moves the rewrite away.
        current = DraftVersion{std::move(rewrite), std::move(findings), std::move(review)};
        // The accepted opening is either the old reference or a tighter form of it. Moving the
        // reference along keeps later steps from restoring the longer sentence.
        if (!hook_weak) reference_hook = draft_first_sentence(current.sections);
    }

    // 12: the final length adjustment.
    if (!run.in_window(current.sections)) {
        agent.say(fmt::format("The script has {} words ≈ {:.1f} s – adjusting the length",
                              script_word_count(current.sections), draft_total_sec(current.sections)));
        auto adjusted = rewrite_script_sections(
            run.call(),
            run.length_text(
                current.sections,
                "Change ONLY the length: keep the hook, the climax, the last line, the facts, the order and "
                "the wording of everything you keep – cut or merge the least important sentences (or add "
                "one concrete fact when too short). hooks/chosenHook: repeat them unchanged."),
            llm::LlmRole::script_fix);
        if (!adjusted) {
            if (adjusted.error().kind() == ErrorKind::Cancelled) return fail(adjusted.error());
            agent.say(fmt::format("Length adjustment failed ({})", adjusted.error().display()));
        } else if (!adjusted->empty() && run.distance(*adjusted) < run.distance(current.sections) &&
                   collect_script_warnings({}, *adjusted).size() <= current.findings.size()) {
            current.findings = check_hook_and_ending(*adjusted);
            current.sections = std::move(*adjusted);
            ++revisions;
        } else {
            agent.say("Length adjustment did not help – keeping the script");
        }
    }

    // 13: the polish, undone when it made a script outside the window longer.
    auto before_polish = current.sections;
    TRY(polish_script_language(agent, settings, current.sections));
    // Both conditions must hold: for a 60 s video with a window of 51 to 63 s, growing from 52 to
    // 54 s is kept, while growing from 62.8 to 63.5 s is undone.
    if (draft_total_sec(current.sections) > draft_total_sec(before_polish) + polish_growth_sec &&
        !run.in_window(current.sections)) {
        agent.say(
            fmt::format("Language polish made the script longer ({:.1f} → {:.1f} s) – keeping the pre-polish version",
                        draft_total_sec(before_polish), draft_total_sec(current.sections)));
        current.sections = std::move(before_polish);
    }

    // 14: the length adjustment and the polish must not change an opening the checks accepted.
    if (!hook_weak && !reference_hook.empty() && !current.sections.empty()) {
        auto first = draft_first_sentence(current.sections);
        // Looks for the reference anywhere in the first section, not just at its start; if it is
        // still there, inserting it again would make the narrator say it twice.
        if (first != reference_hook && current.sections.front().text.find(reference_hook) == std::string::npos) {
            put_hook_back(current.sections.front(), first, reference_hook, pace);
            agent.say("Keeping the hook from the first version (length adjustment/polish must not change it)");
        }
    }

    production::Script script;
    script.title = std::move(title);
    // Summed after the last change to the texts and before the sections are moved out on the next
    // line.
    script.estimated_sec = draft_total_sec(current.sections);
    script.sections = std::move(current.sections);
    // The seconds the narration aimed at, which can be less than the duration of the video.
    script.target_sec = narration_sec;
    script.words_per_sec = pace;
    script.revisions = revisions;
    return script;
}

}  // namespace qb::agents
