// The retention review: one editor call that scores a draft as a stranger scrolling at night
// would hear it, names the places where viewers swipe away and may pick a stronger opening from
// the writer's own hook candidates. The answer becomes rewrite notes and a revise decision in
// code; the writer decides what to do with them.
#include "agents/script_stage.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "profiles/profile.hpp"

namespace qb::agents {

using nlohmann::json;

namespace {

constexpr std::uint32_t retention_max_tokens = 3000;
constexpr std::uint8_t retention_max_score = 10;
// Below this a score asks for a rewrite whatever the verdict says.
constexpr std::uint8_t publishable_score = 7;
// Matches the 0-4 places the prompt asks for; further entries of an answer are ignored.
constexpr std::size_t max_drop_notes = 4;

// The first block sets the role and the others explain the answer's fields by their schema names,
// so a renamed key must change here, in the schema and in the reader. The mark of 7 and the limit
// of 4 drops are written out as text and do not follow the constants above. The array size must
// equal the number of blocks: with one block fewer, the last element would be empty and add a
// blank line to the prompt.
constexpr std::array<std::string_view, 10> retention_prompt_blocks = {
    "You are a retention editor and story editor for short-form vertical video (TikTok, Reels, Shorts) and have "
    "studied thousands of audience retention graphs. Read the script like a stranger scrolling at night who has "
    "never heard of the topic and hears every sentence only once. Score strictly (0-10; 7 = good enough to publish, "
    "9-10 = exceptional):",
    "- hookScore: does the first sentence stop a scroller within 2 s – at most 10 words, concrete, visual, a real "
    "curiosity gap, no slow date or background opener? betterHook = the index of a hook candidate that is clearly "
    "stronger than the current first sentence and still true to the facts, or -1.",
    "- clarityScore: after the first 2-3 sentences (about 5 s) does the stranger know WHO, WHAT, WHERE and WHEN and "
    "which question the video will answer? If not, at most 5. Each vague rhetorical question costs 2 points. Further "
    "penalties: pronouns or names without a clear reference, people introduced without who they are, jumps in time "
    "or place without a signpost, jargon, tangled sentences, vague labels, sentences that cannot be shown as one "
    "picture. No context by about 5 s: at most 5.",
    "- storyScore: one story with a real main character (or a concrete group) with a goal or danger, 2-3 escalating "
    "beats linked by cause, a twist from the facts in the last third, a payoff that answers the main question. "
    "Caps: a list of loosely connected facts at most 4; no main character, or a character dropped without their "
    "outcome, at most 6; the emotional core of the facts (the facts marked ★★: the decision, the recorded quote, "
    "the minutes left, the scenes) unused at most 6; a meta angle as the spine (official recognition, records, "
    "statistics, legacy) instead of what happened at most 5 – then write the word ANGLE in storyProblem and name "
    "the event-centred story; a middle of commentary or summary instead of a chain of scenes at most 5; the most "
    "dramatic moment of the facts missing or not the climax at most 6.",
    "- retentionScore: would a demanding viewer keep watching and feel something – open loops kept alive, a rehook "
    "every 6-9 s, a ticking clock, concrete specifics? A row of short flat statements at most 5, and then write "
    "FLAT / TELEGRAPHIC in a drop note.",
    "- endingScore: is the main question closed and is the last line one strong thought (a loop back to the hook or "
    "a specific question about this story)? An abstract either/or at most 4; stopping on a loose fact at most 4; "
    "ending on an administrative fact (a record, an official recognition, a museum) at most 5; a generic call to "
    "action at most 3.",
    "- clarityProblem / storyProblem: the main problem in one sentence plus the concrete fix; an empty string when "
    "the score is 8 or more.",
    "- drops: the 0-4 places where a viewer would most likely swipe away or get lost: sectionId, what drags or "
    "confuses there, and a concrete fix in one sentence.",
    "- unsupported: claims, details, numbers, quotes or motives the facts do not support, exaggerations, uncertain "
    "facts stated as certain, quotes not worded exactly as in the facts, and an ending that says nobody knows while "
    "the facts give the outcome – each quoted; empty when everything is supported.",
    "- verdict: \"revise\" when any of the five scores is below 7 or anything is unsupported, otherwise \"keep\". "
    "Write problems and fixes in English, short.",
};

// A score as answered: an integer clamped to 0..10, or `missing` for anything else (a number
// with a fraction included).
std::uint8_t read_retention_score(const json& answer, std::string_view key, std::uint8_t missing) {
    // `missing` decides which way silence counts: 0 forces a rewrite, 10 leaves the draft alone.
    return score_member(answer, key, retention_max_score).value_or(missing);
}

// The text under `key` when it is a text whose trimmed form is not empty, as answered.
std::optional<std::string_view> filled_review_text(const json& answer, std::string_view key) {
    auto text = text_member(answer, key);
    // Trimming serves the test only. The text goes back with its outer spaces, as a view that must
    // not outlive the answer.
    if (!text || base::trim(*text).empty()) return std::nullopt;
    return text;
}

// The candidate index `betterHook` names, when it is an integer inside the list.
std::optional<std::size_t> better_hook_index(const json& answer, std::size_t candidates) {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find("betterHook");
    if (it == answer.end() || !it->is_number_integer()) return std::nullopt;
    // The JSON library keeps signed and unsigned integers apart. The unsigned kind is read as
    // such, because a huge value read as signed could turn negative.
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        return value < candidates ? std::optional<std::size_t>(value) : std::nullopt;
    }
    auto value = it->get<std::int64_t>();
    // The sign is tested before the cast, since -1, the prompt's "no better hook", would otherwise
    // become a huge unsigned number. With 3 candidates, 0 to 2 are accepted, and with none no
    // index is.
    if (value < 0 || static_cast<std::uint64_t>(value) >= candidates) return std::nullopt;
    return static_cast<std::size_t>(value);
}

}  // namespace

// Writes one line per section, with no line feed after the last. A section with id s2, purpose
// setup and label Intro gives "[s2 | setup Intro] text"; without a label the bracket closes right
// after the purpose. The id is printed so that the model can name the section in the sectionId of
// a drop.
std::string format_draft_lines(std::span<const production::ScriptSection> sections) {
    std::string out;
    for (const auto& section : sections) {
        if (!out.empty()) out.push_back('\n');
        auto label = section.label ? " " + *section.label : std::string();
        out += fmt::format("[{} | {}{}] {}", section.id, section.purpose, label, section.text);
    }
    return out;
}

// Every property is also in the required list, so the model has to fill each field and uses an
// empty string, an empty list or -1 for "nothing to report". The scores are declared as plain
// integers; their range is stated in the prompt and enforced when the answer is read.
json retention_review_schema() {
    auto drop =
        object_schema(json{{"sectionId", string_schema()}, {"problem", string_schema()}, {"fix", string_schema()}},
                      {"sectionId", "problem", "fix"});
    json properties{{"hookScore", integer_schema()},
                    {"hookProblem", string_schema()},
                    {"betterHook", integer_schema()},
                    {"retentionScore", integer_schema()},
                    {"endingScore", integer_schema()},
                    {"drops", array_schema(std::move(drop))},
                    {"unsupported", array_schema(string_schema())},
                    {"verdict", enum_schema({"keep", "revise"})},
                    {"clarityScore", integer_schema()},
                    {"storyScore", integer_schema()},
                    {"clarityProblem", string_schema()},
                    {"storyProblem", string_schema()}};
    return object_schema(std::move(properties),
                         {"hookScore", "hookProblem", "betterHook", "retentionScore", "endingScore", "drops",
                          "unsupported", "verdict", "clarityScore", "storyScore", "clarityProblem", "storyProblem"});
}

std::string retention_system_prompt(const production::ProductionSettings& settings) {
    auto out = fmt::format("You review a {} narration script BEFORE it is voiced.", language_name(settings.language));
    // Each block is preceded by a line feed, so the sentence naming the script's language stays on
    // the first line and the prompt ends without an empty one.
    for (auto block : retention_prompt_blocks) {
        out.push_back('\n');
        out += block;
    }
    return out;
}

std::string retention_user_message(const RetentionInput& input) {
    const auto& profile = profiles::video_type_profile(input.settings.video_type);
    std::string hooks;
    // Candidates are numbered from 0, and betterHook is read back as an index into the same list.
    // The review must therefore be read against the hooks printed here, in the same order.
    for (std::size_t i = 0; i < input.hooks.size(); ++i) {
        if (i > 0) hooks.push_back('\n');
        hooks += fmt::format("#{} [{}] {}", i, input.hooks[i].formula, input.hooks[i].text);
    }
    if (hooks.empty()) hooks = "(none)";
    auto out =
        fmt::format("FORMAT: {}\nTARGET: {:.0f} s\n\n{}\n\nHOOK CANDIDATES the writer drafted:\n{}\n\nSCRIPT:\n{}",
                    profile.label, input.settings.duration_sec, input.facts, hooks, format_draft_lines(input.sections));
    // The model sees the findings here, but their effect does not depend on its answer:
    // read_retention_review receives them again and adds them to the notes itself.
    if (!input.findings.empty()) {
        out += "\n\nAUTOMATIC CHECKS FOUND:";
        for (const auto& finding : input.findings) out += "\n- " + finding;
    }
    return out;
}

// Notes are gathered in a fixed order: hook, better candidate, clarity, story, drops, unsupported
// claims, code findings. The revise decision is made apart from them, so a review can carry notes
// and still leave the draft as it is.
RetentionReview read_retention_review(const json& answer, std::span<const HookCandidate> hooks,
                                      std::span<const std::string> findings) {
    RetentionReview review;
    // These three scores count as 0 when they are missing or no integer, so an answer without them
    // always ends in a rewrite.
    review.hook_score = read_retention_score(answer, "hookScore", 0);
    review.retention_score = read_retention_score(answer, "retentionScore", 0);
    review.ending_score = read_retention_score(answer, "endingScore", 0);
    // A review that says nothing about clarity or story does not hold the draft back on them.
    review.clarity_score = read_retention_score(answer, "clarityScore", retention_max_score);
    review.story_score = read_retention_score(answer, "storyScore", retention_max_score);

    std::vector<std::string> notes;
    // The comparison includes 7, while the revise test below does not. A hook score of 7 with a
    // stated problem thus leaves a note without forcing a rewrite, and from 8 on the problem text
    // is ignored.
    if (auto problem = filled_review_text(answer, "hookProblem"); problem && review.hook_score <= publishable_score)
        notes.push_back(fmt::format("HOOK ({}/10): {}", review.hook_score, *problem));
    // The writer recognises this note by "stronger hook candidate"; the wording must stay.
    if (auto better = better_hook_index(answer, hooks.size()))
        notes.push_back(fmt::format(
            "Use the stronger hook candidate [{}] \"{}\" as the first sentence (adapt the next sentence so it flows).",
            hooks[*better].formula, hooks[*better].text));
    if (auto problem = filled_review_text(answer, "clarityProblem");
        problem && review.clarity_score <= publishable_score)
        notes.push_back(
            fmt::format("CLARITY ({}/10) – the viewer must know who/what/where/when and the main question by ~5 s: {}",
                        review.clarity_score, *problem));
    if (auto problem = filled_review_text(answer, "storyProblem"); problem && review.story_score <= publishable_score)
        notes.push_back(
            fmt::format("STORY ({}/10) – one main character, escalating beats linked by cause, twist, payoff: {}",
                        review.story_score, *problem));
    std::size_t drops = 0;
    for (const auto& drop : list_member(answer, "drops")) {
        // Compares before counting up, so four entries pass and the fifth ends the loop.
        if (drops++ == max_drop_notes) break;
        notes.push_back(fmt::format("Attention drop in {}: {} → fix: {}", text_member(drop, "sectionId").value_or("?"),
                                    text_member(drop, "problem").value_or(""), text_member(drop, "fix").value_or("")));
    }
    for (const auto& claim : list_member(answer, "unsupported")) {
        if (!claim.is_string()) continue;
        // get_ref reads the text without copying it and throws on any other type, which is why the
        // type is tested first. The trimmed text is a view into the answer and is copied by the
        // format call below.
        auto text = base::trim(claim.get_ref<const std::string&>());
        if (text.empty()) continue;
        notes.push_back(fmt::format("NOT SUPPORTED BY THE FACTS – remove or hedge: {}", text));
        // Counted only for claims that became a note, so blank or non-text entries cannot force a
        // rewrite.
        ++review.unsupported_count;
    }
    for (const auto& finding : findings) notes.push_back(finding);
    // The separator goes between notes only, so the first one has no dash of its own; text placed
    // before the notes has to supply it.
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i > 0) review.notes += "\n- ";
        review.notes += notes[i];
    }

    // A "keep" never outvotes a low score, an unsupported claim or a code finding.
    auto lowest = std::min(
        {review.hook_score, review.retention_score, review.ending_score, review.clarity_score, review.story_score});
    // Any one of the four conditions is enough. Scores of 8, 9, 6, 8 and 8 with the verdict "keep"
    // still give a rewrite, because the lowest is under 7. A better hook candidate or a drop alone
    // does not, and a missing verdict counts as "keep".
    review.revise = text_member(answer, "verdict") == std::optional<std::string_view>("revise") ||
                    lowest < publishable_score || review.unsupported_count > 0 || !findings.empty();
    return review;
}

std::string retention_log_line(const RetentionReview& review) {
    // Empty when there are no unsupported claims, so the log line then ends its list with the
    // ending score. One claim is written in the singular, as in ", 1 unsupported claim".
    auto claims = review.unsupported_count > 0 ? fmt::format(", {} unsupported claim{}", review.unsupported_count,
                                                             review.unsupported_count == 1 ? "" : "s")
                                               : std::string();
    // The value shown as "flow" is the retention score.
    return fmt::format("Retention check: hook {}/10, clarity {}/10, story {}/10, flow {}/10, ending {}/10{}{}",
                       review.hook_score, review.clarity_score, review.story_score, review.retention_score,
                       review.ending_score, claims, review.revise ? " → rewriting weak spots" : " → no changes");
}

// Has three outcomes: a review, an empty optional when the call failed and the draft goes
// unreviewed, and an error only for a cancelled job. Callers must test the optional before using
// the review.
Result<std::optional<RetentionReview>> review_retention(const AgentContext& agent, const RetentionInput& input) {
    auto schema = retention_review_schema();
    auto system = retention_system_prompt(input.settings);
    ScriptCallContext call{agent, system, schema};
    auto response =
        send_script_call(call, retention_user_message(input), llm::LlmRole::retention, retention_max_tokens);
    if (!response) {
        // A stopped job must stop the stage, not pass as a draft nobody could review.
        if (response.error().kind() == ErrorKind::Cancelled) return fail(response.error());
        // Any other failure is logged and swallowed, so an unavailable reviewer does not cost the
        // user the draft.
        agent.say(fmt::format("Retention check skipped: {}", response.error().display()));
        return std::optional<RetentionReview>();
    }
    // Hooks and findings come from the same input that built the message, which keeps betterHook
    // pointing at the candidate the model saw.
    auto review = read_retention_review(answer_json(*response), input.hooks, input.findings);
    agent.say(retention_log_line(review));
    return std::optional<RetentionReview>(std::move(review));
}

}  // namespace qb::agents
