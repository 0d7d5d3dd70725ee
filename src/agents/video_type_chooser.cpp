// The video type of an "auto" production: one small model call that picks one of the eight
// concrete formats, with the keyword guess behind it whenever the model fails or names none.
#include "agents/research.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "profiles/profile.hpp"

namespace qb::agents {

namespace {

// These ids are spelled out again in `chooser_schema`, and each has its own case in
// `chooser_rules`. A format added or renamed has to change in all three places, or the prompt, the
// schema and the check of the answer disagree.
constexpr std::array<std::string_view, 8> candidates = {"explainer", "documentary", "top_list",   "story",
                                                        "facts",     "mystery",     "motivation", "news"};

// How much of the idea the model reads, and of its reason the production keeps.
constexpr std::size_t idea_chars = 1500;
constexpr std::size_t reason_chars = 300;

constexpr std::string_view chooser_rules =
    "Rules: a ranking, 'top N', 'best/worst/biggest' → top_list; several unrelated surprising facts → facts; a "
    "real event from the past, a person, an era → documentary; a personal or dramatic story with a protagonist → "
    "story; an unexplained case, disappearance, crime → mystery; mindset, discipline, quotes → motivation; recent "
    "events, 'this week', announcements → news; how or why something works → explainer.\n"
    "reason: one short sentence in English why this format fits best.";

// The line break goes in before every entry but the first, so the list ends without one and the
// outer format string supplies the break before the rules.
std::string chooser_system_prompt() {
    std::string lines;
    for (auto id : candidates) {
        if (!lines.empty()) lines.push_back('\n');
        lines += fmt::format("- {}: {}", id, profiles::video_type_profile(id).label);
    }
    return fmt::format("You choose the best faceless short-video FORMAT for a user's idea. Pick exactly one:\n{}\n{}",
                       lines, chooser_rules);
}

nlohmann::json chooser_schema() {
    return object_schema({{"type", enum_schema({"explainer", "documentary", "top_list", "story", "facts", "mystery",
                                                "motivation", "news"})},
                          {"reason", string_schema()}},
                         {"type", "reason"});
}

}  // namespace

std::span<const std::string_view> video_type_candidates() { return candidates; }

profiles::TypeGuess choose_video_type(const AgentContext& agent, std::string_view idea,
                                      const production::ProductionSettings& settings) {
    // Guessed before the model is asked, because both fallbacks below need it: the failed call
    // returns it whole, the unusable type keeps its id and extends its reason.
    auto keywords = profiles::guess_video_type_from_prompt(idea, settings.narrative);

    llm::LlmRequest request;
    request.role = llm::LlmRole::director;
    request.system = chooser_system_prompt();
    request.parts = {llm::LlmPart::text(fmt::format("IDEA: {}\nNarrative hint from the user: {}\nLength: {:.0f} s",
                                                    base::first_scalars(idea, idea_chars), settings.narrative,
                                                    settings.duration_sec))};
    request.schema = qb::json::Any(chooser_schema());
    request.max_tokens = 400;

    auto answer = agent.request(request);
    // A failed call is told to the user but not passed on as an error; the caller gets a usable
    // type either way.
    if (!answer) {
        agent.say(
            fmt::format("AI video type selection unavailable ({}) \u2013 keywords decided", answer.error().display()));
        return keywords;
    }
    const auto& value = answer_json(*answer);
    auto type = text_member(value, "type");
    // The comparison is exact, so a missing type, "News" or "top list" all fall back to the
    // keyword id.
    if (!type || std::find(candidates.begin(), candidates.end(), *type) == candidates.end())
        return {keywords.id, fmt::format("{} (AI did not return a valid type)", keywords.reason)};

    // Trimming comes before the cut, so leading blanks do not use up the 300 characters, and a
    // missing or blank reason ends up empty and gets the fixed sentence.
    auto reason = std::string(base::first_scalars(base::trim(text_member(value, "reason").value_or("")), reason_chars));
    if (reason.empty()) reason = "AI chose this format";
    return {std::string(*type), std::move(reason)};
}

}  // namespace qb::agents
