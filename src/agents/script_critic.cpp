// The script critic: an editor's single read of a story script, sentence by sentence, as a
// stranger would hear it. It scores the draft on five axes, names the claims the facts do not
// carry and, for Czech and Slovak, the sentences a native narrator would not say. The critic
// only advises: apart from a cancelled job, a failed call means no critique, never an error.
#include "agents/script_tools.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/storyboard.hpp"
#include "base/text.hpp"
#include "profiles/profile.hpp"

namespace qb::agents {

using nlohmann::json;

namespace {

constexpr std::uint32_t critic_max_tokens = 4000;
constexpr std::uint8_t max_score = 10;
// These two limits shape only the log lines in critique_script; the returned critique keeps every
// claim at full length.
constexpr std::size_t logged_claims = 4;
constexpr std::size_t logged_claim_scalars = 220;

// script_critique_schema turns these keys into integer properties, but the same names stand again
// in its required list, in read_script_critique, in the prompt's scoring lines and in the log
// line. Adding or renaming an axis means changing all of them together.
constexpr std::array<std::string_view, 5> score_keys = {"hook", "clarity5s", "curiosity", "payoff", "showability"};

// Everything before the cache marker is the same for every call, so the gateway can keep it.
constexpr std::array<std::string_view, 10> fixed_prompt_parts = {
    "You are the toughest editor of a documentary channel of short vertical videos. A writer hands you a voice-over "
    "script; every sentence comes with ⟨visual | see⟩ = the planned source type and picture. Read it ONCE as a "
    "stranger scrolling at night who knows nothing about the topic and hears each sentence once, at speed. Then "
    "check every claim against the FACTS.",
    "Score 1-10, harshly (5 = an average short, 8 = you would send it to a friend, 9-10 = rare):",
    "- hook: does sentence 1 stop you – a concrete subject you can picture plus a real tension or surprise?",
    "- clarity5s: after sentence 1 (at most sentences 2-3), can you say in one line what the video is about and what "
    "you are waiting to find out? Is that question said out loud by sentence 3? A teaser that hides the subject, "
    "background first, two parallel stories, an unclear he/it or a person named without who they are ≤ 5; no spoken "
    "question ≤ 7.",
    "- curiosity: do you need to know how it ends? Scenes linked by but / so, each section opening a new question, a "
    "surprise in the last third. A list of facts or statistics, 'and then' chains, commentary instead of events ≤ 5.",
    "- payoff: is the question of sentence 1 explicitly answered, and does the last line land (ideally echoing the "
    "opening)? A shrug, a moral, a dry administrative fact, a new question or no answer ≤ 4.",
    "- showability: can every sentence be shown as its `see` says (a person, place, object, document, event, or a "
    "graphic that truly explains it), does `see` match the sentence, and does `visual` fit what can exist (no "
    "real_footage of an event nobody filmed, no portrait without a named person)? Each abstract sentence with "
    "nothing to show costs 1-2 points.",
    "about: what the video is about after sentence 1, in one line ('unclear' if you cannot tell).",
    "unsupported: only claims a fact-checker would call WRONG – an invented detail, a wrong or exaggerated number, a "
    "misquote, a fact the FACTS mark uncertain or disputed stated as certain – quoted, with the problem. NOT: "
    "'likely' facts stated plainly, fair rounding ('within a week' for six days), a plain 'so' or 'but' between two "
    "facts, the story's own framing. Hedging words make a short weaker – never ask for more of them. Empty when "
    "everything is supported.",
    "notes: 2-5 concrete fixes that would raise the LOWEST scores most, each naming the sentence number and what to "
    "write instead, with facts from the FACTS (a better protagonist, a clearer first sentence, a scene instead of a "
    "statistic, a sharper last line). Empty when every score is 8 or more.",
};

// Only these two narrations get the native-speaker check.
bool has_language_check(std::string_view language) { return language == "Czech" || language == "Slovak"; }

// A score as the answer gives it: an integer token, negative ones as 0, capped at 10; a
// fractional number, another type or a missing value is 0.
std::uint8_t read_score(const json& answer, std::string_view key) {
    // A missing score and a real 0 become the same value here, and read_script_critique relies on
    // that to recognise an answer without scores.
    return score_member(answer, key, max_score).value_or(0);
}

// Keeps the order of the list and drops what is not a string or is blank after trimming, so ["  a
// ", 3, " "] gives just "a". One malformed item therefore never costs the rest of the list.
std::vector<std::string> critic_list_texts(const json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) {
        if (!item.is_string()) continue;
        auto text = base::trim(item.get_ref<const std::string&>());
        if (!text.empty()) out.emplace_back(text);
    }
    return out;
}

}  // namespace

// Numbers run on across sections instead of restarting: two sections with two and one sentences
// get 1, 2 and 3. The critic's notes and its language corrections refer to these numbers, so code
// that maps a number back to a sentence has to count in exactly this order.
std::string number_script_sentences(std::span<const production::ScriptSection> script) {
    std::string out;
    std::size_t n = 0;
    for (const auto& section : script) {
        // With matching beats, each beat takes one number and brings its own visual and see.
        // Otherwise the section's text is split into sentences, each with a placeholder in the
        // picture slot, so that both branches give lines of the same form.
        if (auto beats = beats_match_section_text(section)) {
            for (const auto& beat : *beats)
                out += fmt::format("{}. [{} {}] {} ⟨{} | {}⟩\n", ++n, section.id, section.purpose, beat.text,
                                   beat.visual, beat.see);
            continue;
        }
        // split_sentences keeps "12. března" in one piece because a lower-case letter follows the
        // full stop, so a date inside a sentence does not shift the numbers after it.
        for (const auto& sentence : split_sentences(section.text))
            out += fmt::format("{}. [{} {}] {} ⟨- | (no picture note)⟩\n", ++n, section.id, section.purpose, sentence);
    }
    return out;
}

// The flag has to agree with the language named in the system prompt, since only the Czech and
// Slovak prompts explain the "language" list. critique_script derives both from the same settings.
json script_critique_schema(bool language_check) {
    json properties{{"about", string_schema()},
                    {"unsupported", array_schema(string_schema())},
                    {"notes", array_schema(string_schema())}};
    for (auto key : score_keys) properties[std::string(key)] = integer_schema();
    std::vector<std::string_view> required = {"about",  "hook",        "clarity5s",   "curiosity",
                                              "payoff", "showability", "unsupported", "notes"};
    // "language" goes into the properties and the required list together, so the model must return
    // the list, even if empty, when the check is on and is never asked for it otherwise.
    if (language_check) {
        properties["language"] =
            array_schema(object_schema(json{{"n", integer_schema()}, {"text", string_schema()}}, {"n", "text"}));
        required.push_back("language");
    }
    return object_schema(std::move(properties), required);
}

std::string script_critique_system_prompt(const production::ProductionSettings& settings) {
    auto language = language_name(settings.language);
    std::string out;
    for (auto part : fixed_prompt_parts) {
        if (!out.empty()) out.push_back('\n');
        out += part;
    }
    // Nothing that depends on the settings may move above this marker: the narration language, for
    // one, would make the part before it differ between calls.
    out += fmt::format("\n{}\n", llm::cache_marker);
    out += fmt::format("The narration language is {}.", language);
    if (has_language_check(language)) {
        out += fmt::format(
            "\nlanguage: as a native {} narrator, list the sentences (n = sentence number) a native narrator would not "
            "say like that – calques from English, unnatural word order, bookish or clumsy phrasing, grammar, number "
            "notation – each with the corrected sentence (same facts and meaning, ±10 % words). Leave natural "
            "sentences out. ",
            language);
        out += numbers_and_language_rules(settings);
    }
    return out;
}

std::string script_critique_user_message(const CritiqueInput& input) {
    const auto& profile = profiles::video_type_profile(input.settings.video_type);
    // Stays empty when there are no findings, so the message then ends with the script and shows
    // no bare heading. Otherwise the heading already carries the first "- " and the loop puts a
    // separator before each later item, which leaves no dangling dash at the end.
    std::string findings;
    if (!input.findings.empty()) {
        findings = "\nAUTOMATIC CHECKS FOUND:\n- ";
        for (std::size_t i = 0; i < input.findings.size(); ++i) {
            if (i > 0) findings += "\n- ";
            findings += input.findings[i];
        }
    }
    return fmt::format("FORMAT: {} – TARGET: {:.0f} s\n\n{}\n\n\nSCRIPT:\n{}{}", profile.label,
                       input.settings.duration_sec, input.facts, number_script_sentences(input.script), findings);
}

// Gives up only when hook and clarity5s are both 0. An answer with hook 0 and clarity5s 6 is still
// a critique, while one that holds just curiosity 8 is dropped. The other three axes may be 0 in a
// returned critique, which can mean a low score or a missing one.
std::optional<ScriptCritique> read_script_critique(const json& answer) {
    ScriptCritique critique;
    critique.hook = read_score(answer, "hook");
    critique.clarity5s = read_score(answer, "clarity5s");
    critique.curiosity = read_score(answer, "curiosity");
    critique.payoff = read_score(answer, "payoff");
    critique.showability = read_score(answer, "showability");
    // Without the two scores the writer steers by, the answer says nothing usable.
    if (critique.hook == 0 && critique.clarity5s == 0) return std::nullopt;
    critique.about = std::string(base::trim(text_member(answer, "about").value_or("")));
    critique.unsupported = critic_list_texts(list_member(answer, "unsupported"));
    critique.notes = critic_list_texts(list_member(answer, "notes"));
    // The reader takes no language flag: it goes by what the answer holds, and items that
    // read_numbered_correction cannot read are skipped one by one.
    for (const auto& item : list_member(answer, "language"))
        if (auto correction = read_numbered_correction(item)) critique.corrections.push_back(std::move(*correction));
    return critique;
}

// The result has two layers, and a caller must look at both: an error means the job was cancelled,
// an empty optional means there is no critique and work can go on, and a value is a critique with
// a score for at least hook or clarity5s.
Result<std::optional<ScriptCritique>> critique_script(const AgentContext& agent, const CritiqueInput& input) {
    auto language_check = has_language_check(language_name(input.settings.language));
    llm::LlmRequest request;
    request.role = llm::LlmRole::script_critique;
    request.system = script_critique_system_prompt(input.settings);
    request.parts.push_back(llm::LlmPart::text(script_critique_user_message(input)));
    request.schema = qb::json::Any(script_critique_schema(language_check));
    request.max_tokens = critic_max_tokens;

    auto response = agent.request(request);
    if (!response) {
        // Cancellation has to be told apart before the general fallback below, which would
        // otherwise report success and let a stopped job carry on.
        if (response.error().kind() == ErrorKind::Cancelled) return fail(response.error());
        agent.say(fmt::format("Script critic unavailable: {}", response.error().display()));
        return std::optional<ScriptCritique>();
    }
    auto critique = read_script_critique(answer_json(*response));
    if (!critique) {
        agent.say("Script critic returned no scores");
        return std::optional<ScriptCritique>();
    }
    // Left empty when there are no claims, so the summary line does not mention "0 unsupported
    // claim(s)".
    auto claims = critique->unsupported.empty()
                      ? std::string()
                      : fmt::format(", {} unsupported claim(s)", critique->unsupported.size());
    agent.say(fmt::format(
        "Script critic: hook {}, clarity-5s {}, curiosity {}, payoff {}, showability {}{} – a stranger thinks it is "
        "about: \"{}\"",
        critique->hook, critique->clarity5s, critique->curiosity, critique->payoff, critique->showability, claims,
        critique->about));
    // With six claims the summary above says 6, the first four are logged here, and all six are
    // returned.
    for (std::size_t i = 0; i < critique->unsupported.size() && i < logged_claims; ++i)
        agent.say(
            fmt::format("  unsupported: {}", base::first_scalars(critique->unsupported[i], logged_claim_scalars)));
    return critique;
}

}  // namespace qb::agents
