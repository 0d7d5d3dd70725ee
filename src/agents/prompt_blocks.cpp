// The strict answer schema, the lenient reading of answers and the prompt blocks that many
// agents' prompts share: the user's idea with the settings, and the rules on numbers and
// language.
#include "agents/agents.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "profiles/profile.hpp"
#include "profiles/video_types.hpp"

namespace qb::agents {

// ---------------------------------------------------------------- answer schemas

nlohmann::json object_schema(nlohmann::json properties, std::span<const std::string_view> required) {
    // Starting from an explicit array means an empty `required` is written as [] and not as null.
    auto names = nlohmann::json::array();
    for (auto name : required) names.push_back(name);
    // Written key-sorted, as every object is: additionalProperties, properties, required, type.
    return nlohmann::json{{"type", "object"},
                          {"properties", std::move(properties)},
                          {"required", std::move(names)},
                          {"additionalProperties", false}};
}

// Lets callers write the required names as a braced list. The span is built explicitly so that the
// call reaches the overload above; it views the list's own storage, which lives until this call
// returns.
nlohmann::json object_schema(nlohmann::json properties, std::initializer_list<std::string_view> required) {
    return object_schema(std::move(properties), std::span<const std::string_view>(required.begin(), required.size()));
}

// The doubled braces matter: nlohmann/json turns a list whose elements are all pairs starting with
// a string into an object, so this is {"type": "string"}. With single braces it would be the array
// ["type", "string"].
nlohmann::json string_schema() { return {{"type", "string"}}; }

nlohmann::json enum_schema(std::initializer_list<std::string_view> allowed) {
    // Naming the span type selects the overload below; passing `allowed` itself would call this
    // same function again without end.
    return enum_schema(std::span<const std::string_view>(allowed.begin(), allowed.size()));
}

nlohmann::json enum_schema(std::span<const std::string_view> allowed) {
    auto values = nlohmann::json::array();
    for (auto value : allowed) values.push_back(value);
    return {{"type", "string"}, {"enum", std::move(values)}};
}

nlohmann::json integer_schema() { return {{"type", "integer"}}; }

nlohmann::json number_schema() { return {{"type", "number"}}; }

// Sets no bounds on the length, so an empty list also satisfies the schema.
nlohmann::json array_schema(nlohmann::json items) { return {{"type", "array"}, {"items", std::move(items)}}; }

// ---------------------------------------------------------------- reading answers

const nlohmann::json& answer_json(const llm::LlmResponse& response) {
    // Static, because the function returns a reference that must stay valid after it returns; a
    // default-constructed json is null.
    static const nlohmann::json null_value;
    // A response without parsed JSON reads as null, which the member readers below treat like any
    // other non-object, so callers can pass the result on without checking it first.
    return response.json ? response.json->get() : null_value;
}

// The view points into the string held by `value`, so it is valid only while that json lives
// unchanged. An empty string counts as present, and a member of another type is not converted: the
// number 5 gives nothing.
std::optional<std::string_view> text_member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
}

// Falls back to one shared empty array, so the result can be looped over whatever the answer held.
// Otherwise the reference points into `value`, which must outlive its use.
const nlohmann::json& list_member(const nlohmann::json& value, std::string_view key) {
    static const nlohmann::json empty_list = nlohmann::json::array();
    if (!value.is_object()) return empty_list;
    auto it = value.find(key);
    return it != value.end() && it->is_array() ? *it : empty_list;
}

// Integers are accepted too, so 7 reads as 7.0, while the string "7" gives nothing.
std::optional<double> number_member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Reads a whole-number score and clamps it to 0..max instead of rejecting it: with a max of 10,
// 300 gives 10 and -3 gives 0. A number stored as floating point, such as 7.0, gives nothing.
std::optional<std::uint8_t> score_member(const nlohmann::json& value, std::string_view key, std::uint8_t max) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    // Unsigned values are read as 64-bit unsigned, since one above the signed range would turn
    // negative and clamp to 0. The limit is applied before the narrowing cast, which alone would
    // wrap 300 to 44.
    if (it->is_number_unsigned())
        return static_cast<std::uint8_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), max));
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, max));
}

// ---------------------------------------------------------------- prompt blocks

namespace {

// Written from what a native narrator avoids; the example opens the way the numbers rule
// writes dates, so both rules agree.
constexpr std::string_view czech_language_rule =
    "LANGUAGE: write as a native Czech documentary narrator speaks – never like a translation from English. "
    "Natural Czech word order: what is known, the time and the place first, the new or dramatic information at the "
    "END of the sentence ('V noci na 26. dubna 1986 vybuchl čtvrtý reaktor černobylské elektrárny.'). Clitics in "
    "the second position (se, si, je, jsem, by, mu, ho). No calques from English: 'dává to smysl', 'na konci dne', "
    "'v tomto videu', 'je to o…', 'hraje roli' are filler – say the thing itself. No needless possessives ('zvedl "
    "svou ruku' → 'zvedl ruku'), no chains of 'který', no passive where an active verb works, verbs rather than "
    "abstract nouns. Neutral standard spoken Czech: neither bookish ('jenž', 'avšak', 'pročež') nor slang. Flawless "
    "cases, agreement, verb aspect and diacritics. Read every sentence aloud in your head: one that a Czech narrator "
    "would not say this way gets rewritten until he would.";

// The blanks at both ends separate this rule from its neighbours when `numbers_and_language_rules`
// joins the texts, as those have none of their own there.
constexpr std::string_view sentences_rule =
    " SENTENCES for the ear: mostly 6–14 words, one idea per sentence, at most one subordinate clause, varied "
    "rhythm, no parentheses or lists. ";

// The local voices cannot read digits, whatever the language.
constexpr std::string_view numbers_in_words_rule =
    "NUMBERS: write every number, date and year fully in words in the correct grammatical case (the voice cannot "
    "read digits).";

// `parse_grouped_number` and `multiplier_after` understand this notation as well: "2,5" parses as
// 2.5, and "milionu" matches the stem "milion".
constexpr std::string_view czech_numbers_rule =
    "NUMBERS: write them in standard Czech DIGIT notation – the voice reads digits correctly and captions show "
    "them: dates '26. dubna 1986' / 'v noci na 26. dubna 1986', years 'v roce 1912' (never shortened like 'v "
    "osmdesátém šestém', never a year in words), ordinals with a dot ('3. místo'), four-digit numbers WITHOUT a "
    "space ('1500'), bigger numbers rounded with a word ('25 tisíc', '2,5 milionu', 'přes 300 lidí') – never digit "
    "groups separated by spaces like '25 000' (the voice misreads them); units and percent as words ('kilometrů', "
    "'procent'), no symbols like % or km.";

constexpr std::string_view digit_numbers_rule =
    "NUMBERS: write dates, years and quantities in standard digit notation of the language (the voice reads them "
    "correctly); units as words, no symbols.";

// The ids of the local text-to-speech voices start with this.
constexpr std::string_view local_voice_prefix = "piper:";

struct LanguageName {
    std::string_view code;
    std::string_view name;
};
// Codes stand here without a region, because `language_name` cuts the region off before comparing.
// The name "Czech" is also what `numbers_and_language_rules` tests for, so the two must change
// together.
constexpr std::array<LanguageName, 6> language_names = {{
    {"cs", "Czech"},
    {"sk", "Slovak"},
    {"de", "German"},
    {"pl", "Polish"},
    {"es", "Spanish"},
    {"fr", "French"},
}};

}  // namespace

// Only the part before the first "-" counts, so "cs-CZ" is looked up as "cs"; without a "-" the
// whole code is used. The comparison is case-sensitive.
std::string_view language_name(std::string_view language_code) {
    auto base = language_code.substr(0, language_code.find('-'));
    for (const auto& entry : language_names)
        if (entry.code == base) return entry.name;
    // Any code outside the table, an empty one included, ends up here, so a new narration language
    // needs an entry or its prompts will ask for English.
    return "English";
}

// Judges the id of the profile that the lookup returns, not the text passed in.
bool is_story_format(std::string_view video_type) {
    std::string_view id = profiles::video_type_profile(video_type).id;
    return id == "story" || id == "mystery" || id == "explainer" || id == "documentary";
}

std::string user_idea_block(std::string_view idea, const production::ProductionSettings& settings) {
    // "{:.0f}" rounds an exact half to the even neighbour: 45.5 gives 46, 44.5 gives 44.
    auto block = fmt::format(
        "USER IDEA: {}\nTarget length: {:.0f} s. Platform: {}. Language of narration: {}. Narrative approach: {}. "
        "Editing intensity: {}. Visual intensity: {}.",
        idea, settings.duration_sec, settings.platform, language_name(settings.language), settings.narrative,
        settings.editing_intensity, settings.visual_intensity);
    // Kept as stored: an audience of blanks is still something the user typed.
    if (settings.audience && !settings.audience->empty()) block += fmt::format(" Audience: {}.", *settings.audience);
    // Only a type with a profile of its own has format lines; "auto" waits for its resolution.
    if (profiles::video_type_profile(settings.video_type).id == settings.video_type) {
        auto options = nlohmann::json::object();
        for (const auto& [key, value] : settings.video_type_options) options[key] = value.get();
        // The format lines start on a line of their own, whereas the audience continues the
        // settings line.
        block += '\n';
        block += profiles::video_type_option_lines(settings.video_type, settings.duration_sec, options, idea);
    }
    // Instructions go in last and word for word; absent or empty ones add no heading.
    if (settings.instructions && !settings.instructions->empty())
        block += fmt::format("\nCreative instructions from the user: {}", *settings.instructions);
    return block;
}

std::string numbers_and_language_rules(const production::ProductionSettings& settings) {
    auto language = language_name(settings.language);
    // Testing the resolved name covers "cs" and regional codes such as "cs-CZ" alike.
    bool czech = language == "Czech";
    std::string out =
        czech ? std::string(czech_language_rule)
              : fmt::format(
                    "LANGUAGE: idiomatic, native spoken {} – never a literal translation from English; natural "
                    "word order and flawless grammar.",
                    language);
    out += sentences_rule;
    // The voice is tested before the language: a Czech script for a "piper:" voice must get its
    // numbers in words, and with the order swapped it would get the digit rule. With no voice
    // chosen, a digit rule applies.
    if (settings.voice_id && settings.voice_id->starts_with(local_voice_prefix)) {
        out += numbers_in_words_rule;
    } else if (czech) {
        out += czech_numbers_rule;
    } else {
        out += digit_numbers_rule;
    }
    return out;
}

}  // namespace qb::agents
