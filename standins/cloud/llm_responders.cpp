// The table of answer shapes the stand-in recognises in a text request's schema, most specific
// first, and the answers written for them from the request's own content. Several agents share
// one purpose ("storyboard" carries the storyboard, the visual plan and the shot list), so the
// schema, not the purpose, tells which answer is wanted. Agents that come later add their row.
#include "standin_internal.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "agents/agents.hpp"
#include "base/text.hpp"

namespace qb::standin {

namespace {

constexpr std::array<std::string_view, 48> plain_words = {
    "the",    "and",     "that",   "this",    "with",    "from",   "into",   "over",   "what",   "when",
    "where",  "which",   "there",  "their",   "they",    "them",   "then",   "than",   "have",   "has",
    "were",   "was",     "will",   "would",   "could",   "every",  "only",   "just",   "about",  "after",
    "before", "because", "while",  "your",    "very",    "some",   "more",   "most",   "been",   "also",
    "through", "across", "around", "without", "within",  "against", "during", "between",
};

}  // namespace

// The concrete words of a sentence: letters and digits only, lower-case, four letters or more,
// none of the plain function words, each once, longest first (ties in sentence order).
std::vector<std::string> filmable_words(std::string_view sentence) {
    std::vector<std::string> words;
    for (auto word : base::split_white(sentence)) {
        std::string kept;
        for (std::size_t pos = 0; pos < word.size();) {
            char32_t c = base::next_scalar(word, pos);
            if (base::is_alphanumeric(c)) base::append_utf8(kept, c);
        }
        kept = base::to_lower(kept);
        if (base::scalar_count(kept) < 4) continue;
        if (std::find(plain_words.begin(), plain_words.end(), kept) != plain_words.end()) continue;
        if (std::find(words.begin(), words.end(), kept) == words.end()) words.push_back(kept);
    }
    std::stable_sort(words.begin(), words.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return words;
}

// Three queries of what a camera could film for the sentence.
Json scene_queries(const std::vector<std::string>& words) {
    auto word = [&](std::size_t i) { return words.empty() ? std::string("landscape") : words[i % words.size()]; };
    return Json::array({fmt::format("{} {}", word(0), word(1)), fmt::format("{} close-up cinematic", word(0)),
                        fmt::format("aerial {} slow motion", word(words.size() > 2 ? 2 : 1))});
}

namespace {

// The item schema of an array property of an object schema, or null.
const Json* array_items(const Json& schema, std::string_view key) {
    if (!schema.is_object() || !schema.contains("properties") || !schema["properties"].is_object()) return nullptr;
    const auto& properties = schema["properties"];
    auto it = properties.find(key);
    if (it == properties.end() || !it->is_object() || !it->contains("items")) return nullptr;
    return &(*it)["items"];
}

bool has_properties(const Json& schema, std::initializer_list<std::string_view> keys) {
    if (!schema.is_object() || !schema.contains("properties") || !schema["properties"].is_object()) return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view k) { return schema["properties"].contains(k); });
}

// ---------------------------------------------------------------- storyboard

// {"scenes": [{sectionId, narration, assetKind, searchQueries, camera, graphic, ...}]}
bool fits_storyboard(const Json& schema) {
    const auto* scene = array_items(schema, "scenes");
    return scene && has_properties(*scene, {"sectionId", "narration", "assetKind", "searchQueries", "camera", "graphic",
                                            "kineticStyle", "layout"});
}

// One line of the script block: "[id | purpose label | ~6.0s] text".
struct ScriptLine {
    std::string section_id;
    std::string purpose;
    std::string text;
};

std::vector<ScriptLine> script_lines(std::string_view user_text) {
    std::vector<ScriptLine> lines;
    constexpr std::string_view marker = "SCRIPT:\n";
    auto at = user_text.find(marker);
    if (at == std::string_view::npos) return lines;
    auto rest = user_text.substr(at + marker.size());
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.starts_with('[')) continue;
        auto close = line.find("] ");
        if (close == std::string_view::npos) continue;
        auto head = line.substr(1, close - 1);
        auto bar = head.find(" | ");
        if (bar == std::string_view::npos) continue;
        ScriptLine parsed;
        parsed.section_id = std::string(head.substr(0, bar));
        auto tail = head.substr(bar + 3);
        auto purpose = tail.substr(0, tail.rfind(" | "));
        parsed.purpose = std::string(purpose.substr(0, purpose.find(' ')));
        parsed.text = std::string(line.substr(close + 2));
        lines.push_back(std::move(parsed));
    }
    return lines;
}

// The first number of a sentence, for a counter graphic.
std::optional<std::string> first_number(std::string_view sentence) {
    for (auto word : base::split_white(sentence)) {
        std::string digits;
        for (char c : word)
            if (std::isdigit(static_cast<unsigned char>(c))) digits.push_back(c);
        if (!digits.empty() && digits.size() <= 9) return digits;
    }
    return std::nullopt;
}

Json no_graphic() {
    return Json{{"type", "none"}, {"text", ""},   {"subtitle", ""}, {"numberFrom", 0}, {"numberTo", 0},
                {"decimals", 0},  {"prefix", ""}, {"suffix", ""},   {"x", 0.5},        {"y", 0.4}};
}

// A script sentence as one scene's narration, with the line it came from.
struct ScriptCut {
    const ScriptLine* line;
    std::string narration;
};

// Each script sentence word for word, a sentence of fewer than four words joined to the one
// before it in its section.
std::vector<ScriptCut> script_cuts(const std::vector<ScriptLine>& lines) {
    std::vector<ScriptCut> cuts;
    for (const auto& line : lines) {
        bool first_of_section = true;
        for (auto& sentence : agents::split_sentences(line.text)) {
            if (!first_of_section && agents::count_words(sentence) < 4) {
                cuts.back().narration += " " + sentence;
                continue;
            }
            cuts.push_back({&line, std::move(sentence)});
            first_of_section = false;
        }
    }
    return cuts;
}

// The scenes of the script, cut as above; footage scenes with three filmable queries, a
// counter graphic where a sentence names a number.
Json answer_storyboard(const Json& body) {
    auto lines = script_lines(first_text_part(body));
    auto cuts = script_cuts(lines);

    constexpr std::array<std::string_view, 4> cameras = {"slowPushIn", "panRight", "static", "punchIn"};
    Json scenes = Json::array();
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const auto& cut = cuts[i];
        auto words = filmable_words(cut.narration);
        auto queries = scene_queries(words);
        auto number = first_number(cut.narration);
        Json graphic = no_graphic();
        if (number) {
            graphic["type"] = "counter";
            graphic["text"] = *number;
            std::int64_t value = 0;
            std::from_chars(number->data(), number->data() + number->size(), value);
            graphic["numberTo"] = value;
        }
        bool edge = i == 0 || i + 1 == cuts.size();
        Json kinetic = Json::array();
        for (auto word : base::split_white(cut.narration)) {
            if (kinetic.size() == 3) break;
            kinetic.push_back(std::string(word));
        }
        scenes.push_back(Json{
            {"sectionId", cut.line->section_id},
            {"narration", cut.narration},
            {"purpose", cut.line->purpose},
            {"tone", edge ? "intense" : "steady"},
            {"visual", fmt::format("Shot of {}", queries[0].get<std::string>())},
            {"assetKind", number ? "graphic" : "video"},
            {"searchQueries", queries},
            {"camera", cameras[i % cameras.size()]},
            {"graphic", graphic},
            {"typography", "bold sans"},
            {"transition", "cut"},
            {"sfx", edge ? Json::array({"whoosh"}) : Json::array()},
            {"musicCue", edge ? "accent" : ""},
            {"colorMood", "natural"},
            {"intensity", std::min(0.9, 0.4 + 0.05 * static_cast<double>(i))},
            {"layout", edge ? "kinetic" : "full"},
            {"kineticWords", kinetic},
            {"emphasis", Json::array({0})},
            {"kineticStyle", edge ? "slam" : "stack"},
            {"shape", "none"},
            {"effects", Json::array()},
            {"secondaryQueries", Json::array()},
        });
    }
    return Json{{"scenes", std::move(scenes)}};
}

// ---------------------------------------------------------------- visual plan

// {"look", "medium", ..., "units": [{id, type, subject, queries, component, propsJson, reality, ...}]}
bool fits_visual_plan(const Json& schema) {
    const auto* unit = array_items(schema, "units");
    return unit && has_properties(*unit, {"id", "type", "subject", "queries", "component", "propsJson", "reality"});
}

// The first allowed value of a string property with an enum, or `fallback`.
std::string first_enum_value(const Json& schema, std::string_view key, std::string_view fallback) {
    const auto* properties = json_member(schema, "properties");
    const auto* property = properties ? json_member(*properties, key) : nullptr;
    const auto* allowed = property ? json_member(*property, "enum") : nullptr;
    if (allowed && allowed->is_array() && !allowed->empty() && allowed->front().is_string())
        return allowed->front().get<std::string>();
    return std::string(fallback);
}

// One idea line of the request: `u3 [s2] "text" | SEE: ... | SUGGESTED: ...`.
struct IdeaLine {
    std::string id;
    std::string text;
    std::string see;
    std::string suggested;
};

std::vector<IdeaLine> idea_lines(std::string_view user_text) {
    std::vector<IdeaLine> lines;
    auto heading = user_text.find("\nIDEAS (");
    if (heading == std::string_view::npos) return lines;
    auto rest = user_text.substr(heading + 1);
    std::size_t start = rest.find('\n');
    while (start != std::string_view::npos && start < rest.size()) {
        auto end = rest.find('\n', start + 1);
        auto line = rest.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
        start = end;
        auto blank = line.find(' ');
        auto open = line.find('"');
        auto close = line.rfind('"');
        if (line.empty() || line[0] != 'u' || blank == std::string_view::npos || open == std::string_view::npos ||
            close <= open)
            continue;
        IdeaLine idea{std::string(line.substr(0, blank)), std::string(line.substr(open + 1, close - open - 1)), {}, {}};
        auto notes = line.substr(close + 1);
        if (auto see = notes.find(" | SEE: "); see != std::string_view::npos) {
            auto value = notes.substr(see + 8);
            idea.see = std::string(value.substr(0, value.find(" | SUGGESTED: ")));
        }
        if (auto suggested = notes.find(" | SUGGESTED: "); suggested != std::string_view::npos)
            idea.suggested = std::string(notes.substr(suggested + 14));
        lines.push_back(std::move(idea));
    }
    return lines;
}

// One picture per idea line, same id: the suggested picture type when it is one the line can
// have without a named person, else an archive photo; subject and searches from the line's own
// concrete words, no graphic. The look is real, in the first medium the schema allows.
Json answer_visual_plan(const Json& body) {
    const Json* schema = json_member(body, "schema");
    const Json empty_schema = Json::object();
    const Json& top = schema ? *schema : empty_schema;
    Json units = Json::array();
    for (const auto& idea : idea_lines(first_text_part(body))) {
        const std::string type =
            idea.suggested == "real_footage" || idea.suggested == "ai_image" ? idea.suggested : "archive_photo";
        const auto words = filmable_words(idea.see.empty() ? idea.text : idea.see);
        std::string subject;
        for (std::size_t i = 0; i < words.size() && i < 6; ++i) subject += (i ? " " : "") + words[i];
        if (subject.empty()) subject = idea.text;
        Json queries = Json::array();
        if (!words.empty()) {
            queries.push_back(words.size() > 1 ? fmt::format("{} {}", words[0], words[1]) : words[0]);
            queries.push_back(words[0]);
        }
        units.push_back(Json{{"id", idea.id},
                             {"type", type},
                             {"subject", subject},
                             {"queries", queries},
                             {"person", ""},
                             {"role", ""},
                             {"aiBrief", fmt::format("A documentary picture of {}, natural light, no text", subject)},
                             {"framing", "medium"},
                             {"focusX", 0.5},
                             {"focusY", 0.42},
                             {"overlay", Json{{"kind", "none"}, {"text", ""}, {"sub", ""}}},
                             {"keyword", words.empty() ? std::string() : words[0]},
                             {"component", "none"},
                             {"propsJson", "{}"},
                             {"altSubject", ""},
                             {"altQueries", Json::array()},
                             {"reality", type == "ai_image" ? "imaginary" : "event"}});
    }
    return Json{{"look", "real"},
                {"medium", first_enum_value(top, "medium", "editorialIllustration")},
                {"era", ""},
                {"place", ""},
                {"palette", Json::array({"#1F2A33", "#D9A441", "#F2EFE8"})},
                {"people", Json::array()},
                {"continuity", Json::array()},
                {"music", "Low strings and soft piano, calm and steady, a restrained documentary underscore."},
                {"units", std::move(units)}};
}

// ---------------------------------------------------------------- shot list

// {"scenes": [{sectionId, narration, source, shot, framing, move, graphic, inserts, layers, ...}]}
bool fits_shot_list(const Json& schema) {
    const auto* scene = array_items(schema, "scenes");
    return scene && has_properties(*scene, {"sectionId", "narration", "source", "shot", "framing", "move", "graphic",
                                            "inserts", "callout", "atmos", "layers"});
}

// The component names the request's schema offers for a graphic.
std::vector<std::string> offered_components(const Json& schema) {
    std::vector<std::string> names;
    const auto* scene = array_items(schema, "scenes");
    if (!scene) return names;
    const Json* component = json_member(*scene, "properties");
    for (auto key : {"graphic", "properties", "component", "enum"})
        component = component ? json_member(*component, key) : nullptr;
    if (!component || !component->is_array()) return names;
    for (const auto& name : *component)
        if (name.is_string()) names.push_back(name.get<std::string>());
    return names;
}

// A number worth counting: not a year.
bool countable(std::int64_t value) { return value < 1000 || value > 2100; }

// The shot list of the script: one scene per sentence (short ones joined, and neighbours of a
// section joined while there are more scenes than the prompt asks for), every scene a film
// shot of what its sentence names, except a sentence with a number that is not a year, which
// gets the counter when the request offers one and the scene before is no graphic. The graphics
// a format offers for its own grammar come next: a rank card on the first scene of every item of
// a list, the last line in big type (a kinetic quote, else word by word) where the format offers
// it, and one landscape in picture layers (a plate and a cut-out of what the line names) on a
// scene between the hook and the end. No text graphic follows another; the hook is always a film
// shot, and no camera move repeats directly.
Json answer_shot_list(const Json& body) {
    const Json* schema = json_member(body, "schema");
    const auto offered = schema ? offered_components(*schema) : std::vector<std::string>();
    auto offers = [&](std::string_view name) {
        return std::find(offered.begin(), offered.end(), name) != offered.end();
    };
    const bool counter = offers("statCounter");
    auto lines = script_lines(first_text_part(body));
    auto cuts = script_cuts(lines);
    // About the scene count the prompt asks for: the shortest neighbours of one section join
    // until the list is no longer than that.
    const Json* system = json_member(body, "system");
    const auto asked = system && system->is_string()
                           ? text_between(system->get_ref<const std::string&>(), "SHOT LIST of about ", " scenes")
                           : std::string_view();
    std::size_t scene_count = 0;
    std::from_chars(asked.data(), asked.data() + asked.size(), scene_count);
    // The items of a list are the sections between the hook's and the ending's, counted down.
    std::vector<std::string> items;
    for (const auto& cut : cuts)
        if (cut.line->section_id != cuts.front().line->section_id &&
            cut.line->section_id != cuts.back().line->section_id &&
            (items.empty() || items.back() != cut.line->section_id))
            items.push_back(cut.line->section_id);
    const bool ranked = offers("rankCountdown");
    auto opens_item = [&](std::size_t i) {
        return i > 0 && cuts[i - 1].line != cuts[i].line &&
               std::find(items.begin(), items.end(), cuts[i].line->section_id) != items.end();
    };
    while (scene_count > 0 && cuts.size() > scene_count) {
        std::size_t best = cuts.size();
        std::size_t best_words = 0;
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            if (cuts[i].line != cuts[i + 1].line) continue;
            // An item's rank card keeps its own scene before the item's pictures.
            if (ranked && opens_item(i)) continue;
            const auto words = agents::count_words(cuts[i].narration) + agents::count_words(cuts[i + 1].narration);
            if (best == cuts.size() || words < best_words) {
                best = i;
                best_words = words;
            }
        }
        if (best == cuts.size()) break;
        cuts[best].narration += " " + cuts[best + 1].narration;
        cuts.erase(cuts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }

    constexpr std::array<std::string_view, 4> moves = {"push-in", "truck-right", "pull-out", "crane-up"};
    constexpr std::array<std::string_view, 4> framings = {"wide", "medium", "close", "detail"};
    Json scenes = Json::array();
    bool previous_graphic = false;
    // Text on screen (a number, a rank card, a line in type) is never shown twice in a row.
    bool previous_text = false;
    bool layered = false;
    const bool kinetic = offers("kineticQuote") || offers("wordReveal");
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const auto& cut = cuts[i];
        auto words = filmable_words(cut.narration);
        auto word = [&](std::size_t k) { return words.empty() ? std::string("landscape") : words[k % words.size()]; };
        const bool edge = i == 0 || i + 1 == cuts.size();
        std::int64_t value = 0;
        std::string name;
        Json props;
        // The rank card is the format's backbone: every item of more than one scene opens with
        // its own, before any other graphic the line could have (an item of one scene keeps its
        // picture).
        const bool item_goes_on = i + 1 < cuts.size() && cuts[i + 1].line == cut.line;
        if (!edge && opens_item(i) && item_goes_on && ranked) {
            const auto at = std::find(items.begin(), items.end(), cut.line->section_id) - items.begin();
            // The card names the entry as its opening sentence does, after a spoken rank
            // ("Number five: the Olympus Mons."), in whole words that fit the card.
            std::string_view opening = cut.narration;
            if (auto end = opening.find_first_of(".!?"); end != std::string_view::npos) opening = opening.substr(0, end);
            if (auto colon = opening.find(':'); colon != std::string_view::npos && colon < 24)
                opening = opening.substr(colon + 1);
            auto title = base::first_words(base::trim(opening), 28);
            if (title.empty()) title = fmt::format("Number {}", static_cast<std::int64_t>(items.size()) - at);
            title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
            name = "rankCountdown";
            props = {{"rank", static_cast<std::int64_t>(items.size()) - at},
                     {"of", static_cast<std::int64_t>(items.size())},
                     {"title", title.substr(0, 36)}};
        }
        if (auto number = first_number(cut.narration);
            name.empty() && number && counter && !edge && !previous_graphic) {
            std::from_chars(number->data(), number->data() + number->size(), value);
            if (countable(value)) {
                name = "statCounter";
                props = {{"value", value}, {"label", word(0)}};
            }
        }
        // The last line of a format in big type is its key line, set word by word or as a quote.
        if (name.empty() && i > 0 && i + 1 == cuts.size() && !previous_text && kinetic && cut.narration.size() <= 90) {
            std::string accent;
            for (const auto& w : words)
                if (w.size() > accent.size()) accent = w;
            name = offers("kineticQuote") ? "kineticQuote" : "wordReveal";
            props = name == "kineticQuote" ? Json{{"text", cut.narration}, {"emphasis", accent.substr(0, 24)}}
                                           : Json{{"text", cut.narration}, {"style", "rise"}};
        }
        if (name.empty() && !edge && !layered && offers("parallaxScene")) {
            name = "parallaxScene";
            props = {
                {"time", "dusk"},
                {"camera", "truck"},
                {"layers",
                 Json::array({
                     Json{{"role", "bg"},
                          {"subject", fmt::format("A wide landscape around the {}, layered depth and "
                                                  "soft haze, without the {}",
                                                  word(0), word(1))}},
                     Json{{"role", "subject"}, {"subject", fmt::format("The {} alone, one isolated object", word(1))}},
                 })}};
            layered = true;
        }
        const bool graphic = !name.empty();
        Json component = {{"component", "none"}, {"propsJson", "{}"}};
        if (graphic) component = {{"component", name}, {"propsJson", props.dump()}};
        scenes.push_back(Json{
            {"sectionId", cut.line->section_id},
            {"narration", cut.narration},
            {"source", graphic ? "graphic" : "aiImage"},
            {"shot", graphic ? std::string()
                             : fmt::format("A cinematic {} shot of the {} and the {}, lit by soft natural daylight, "
                                           "layered foreground and background, no people",
                                           framings[i % framings.size()], word(0), word(1))},
            {"framing", framings[i % framings.size()]},
            {"move", moves[i % moves.size()]},
            {"focusX", 0.5},
            {"focusY", 0.45},
            {"searchQueries", Json::array()},
            {"overlay", Json{{"kind", "none"}, {"text", ""}, {"sub", ""}, {"lat", 0}, {"lon", 0}}},
            {"graphic", component},
            {"animation", !graphic ? std::string()
                          : name == "statCounter"
                              ? fmt::format("The number {} counts up while its label fades in.", value)
                              : fmt::format("The {} builds in time with the line.", name)},
            {"inserts", Json::array()},
            {"callout", Json{{"label", ""}, {"sub", ""}, {"x", 0.5}, {"y", 0.5}}},
            {"atmos", "none"},
            {"layers", Json::array()},
            {"transition", i + 1 == cuts.size() && i > 0 ? "fadeBlack" : "cut"},
            {"sfx", Json::array()},
            {"intensity", edge ? 0.8 : 0.5},
            {"tone", edge ? "intense" : "steady"},
        });
        previous_graphic = graphic;
        previous_text = graphic && name != "parallaxScene";
    }
    return Json{{"scenes", std::move(scenes)}};
}

// ---------------------------------------------------------------- on-screen texts

// {"items": [{id, text, note}]}: the copy edit of the texts a video writes on screen.
bool fits_screen_text_review(const Json& schema) {
    const auto* item = array_items(schema, "items");
    const auto* properties = json_member(schema, "properties");
    const auto* members = item ? json_member(*item, "properties") : nullptr;
    return properties && properties->size() == 1 && members && members->size() == 3 &&
           has_properties(*item, {"id", "text", "note"});
}

bool is_letter(char32_t c) { return base::is_upper_case_letter(c) || base::is_lower_case_letter(c); }

// A word with a capital where none belongs: letters only, at least three of them, neither all
// capitals (an abbreviation) nor a capital first and small letters after, and not a brand's
// small first letter before a capital ("eBay"). Its mended form keeps the first letter's case.
std::optional<std::string> mended_capitals(std::string_view word) {
    std::vector<char32_t> letters;
    for (std::size_t pos = 0; pos < word.size();) letters.push_back(base::next_scalar(word, pos));
    if (letters.size() < 3 || !std::all_of(letters.begin(), letters.end(), is_letter)) return std::nullopt;
    bool any_small = std::any_of(letters.begin(), letters.end(), base::is_lower_case_letter);
    bool capital_inside = std::any_of(letters.begin() + 1, letters.end(), base::is_upper_case_letter);
    if (!any_small || !capital_inside) return std::nullopt;
    if (base::is_lower_case_letter(letters[0]) && base::is_upper_case_letter(letters[1]) &&
        std::all_of(letters.begin() + 2, letters.end(), base::is_lower_case_letter))
        return std::nullopt;
    // Names such as "McCartney" and "MacLeod" carry a second capital by right.
    if (word.starts_with("Mc") || word.starts_with("Mac")) return std::nullopt;
    std::string out;
    std::size_t pos = 0;
    base::append_utf8(out, base::next_scalar(word, pos));
    out += base::to_lower(word.substr(pos));
    return out;
}

// A white-space word split into its leading marks, its letters and digits, and its trailing marks.
struct WordParts {
    std::string_view lead;
    std::string_view core;
    std::string_view trail;
};

WordParts word_parts(std::string_view word) {
    std::size_t begin = 0;
    while (begin < word.size()) {
        std::size_t pos = begin;
        if (base::is_alphanumeric(base::next_scalar(word, pos))) break;
        begin = pos;
    }
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < word.size();) {
        if (base::is_alphanumeric(base::next_scalar(word, pos))) end = pos;
    }
    return {word.substr(0, begin), word.substr(begin, end - begin), word.substr(end)};
}

// The text as a copy editor leaves it: a word said twice in a row (with nothing between the two)
// is said once, and a word with a stray capital gets its letters' case back; the note names what
// was changed.
std::pair<std::string, std::string> proofread(std::string_view text) {
    std::vector<std::string> notes;
    std::vector<std::string> words;
    std::string previous;  // the last word's letters, lower-case, when nothing followed them
    for (auto word : base::split_white(text)) {
        auto parts = word_parts(word);
        auto lower = base::to_lower(parts.core);
        if (!lower.empty() && parts.lead.empty() && lower == previous && !words.empty()) {
            notes.push_back(fmt::format("the word \"{}\" was doubled", parts.core));
            words.back() += std::string(parts.trail);
            previous = parts.trail.empty() ? lower : std::string();
            continue;
        }
        std::string kept(word);
        if (auto mended = mended_capitals(parts.core)) {
            kept = fmt::format("{}{}{}", parts.lead, *mended, parts.trail);
            notes.push_back(fmt::format("\"{}\" had a wrong capital", parts.core));
        }
        previous = parts.trail.empty() ? lower : std::string();
        words.push_back(std::move(kept));
    }
    if (notes.empty()) return {std::string(text), std::string()};
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    std::string note;
    for (const auto& n : notes) note += (note.empty() ? "" : "; ") + n;
    note[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(note[0])));
    return {out, note};
}

// Every item of the request's TEXTS lines back with its id, its text corrected where a word is
// doubled or carries a wrong capital, and a note on what was wrong (empty when nothing was).
Json answer_screen_text_review(const Json& body) {
    const auto user_text = first_text_part(body);
    const auto texts = text_between(user_text, "TEXTS (JSON lines):\n", "\n\n");
    Json items = Json::array();
    std::size_t start = 0;
    while (start < texts.size()) {
        auto end = texts.find('\n', start);
        if (end == std::string_view::npos) end = texts.size();
        auto line = Json::parse(texts.substr(start, end - start), nullptr, false);
        start = end + 1;
        const auto* id = json_member(line, "id");
        const auto* text = json_member(line, "text");
        if (!id || !text || !id->is_string() || !text->is_string()) continue;
        auto [corrected, note] = proofread(text->get<std::string>());
        items.push_back(Json{{"id", *id}, {"text", corrected}, {"note", note}});
    }
    return Json{{"items", std::move(items)}};
}

// {"queries": [string]} and nothing else: new footage searches for a subject that earlier
// searches did not show.
bool fits_footage_queries(const Json& schema) {
    const auto* items = array_items(schema, "queries");
    return items && json_member(*items, "type") && (*items)["type"] == "string" && schema["properties"].size() == 1;
}

// Searches made of the nouns of the line and of what the scene must show, two words each, none
// of them a query the request says was tried already (letter case ignored).
Json answer_footage_queries(const Json& body) {
    auto user_text = first_text_part(body);
    auto line = text_between(user_text, "LINE: \"", "\"\n");
    auto must_show = text_between(user_text, "MUST SHOW: ", "\n");
    auto tried_text = base::to_lower(text_between(user_text, "QUERIES ALREADY TRIED: ", "\n"));
    std::vector<std::string> tried;
    for (std::size_t start = 0; start <= tried_text.size();) {
        auto end = tried_text.find(" | ", start);
        if (end == std::string::npos) end = tried_text.size();
        tried.push_back(tried_text.substr(start, end - start));
        start = end + 3;
    }
    auto words = filmable_words(fmt::format("{} {}", must_show, line));
    Json queries = Json::array();
    for (std::size_t i = 0; i + 1 < words.size() && queries.size() < 3; ++i) {
        auto query = fmt::format("{} {}", words[i], words[i + 1]);
        if (std::find(tried.begin(), tried.end(), query) != tried.end()) continue;
        queries.push_back(query);
    }
    if (queries.empty() && !words.empty() && std::find(tried.begin(), tried.end(), words.front()) == tried.end())
        queries.push_back(words.front());
    return Json{{"queries", std::move(queries)}};
}

// {"ideas": [{id, frames: [{n, score, sees}]}]}: frames of contact sheets picked per footage idea.
bool fits_pool_frames(const Json& schema) {
    const auto* idea = array_items(schema, "ideas");
    if (!idea || !has_properties(*idea, {"id", "frames"})) return false;
    const auto* frame = array_items(*idea, "frames");
    return frame && has_properties(*frame, {"n", "score", "sees"});
}

// A reader who cannot see the sheets: a frame fits an idea when its label (its video's title
// and its chapter) shares words with what the idea must show and its line; up to four per idea.
Json answer_pool_frames(const Json& body) {
    auto user_text = first_text_part(body);
    std::map<std::string, std::string> video_titles;
    auto videos = text_between(user_text, "VIDEOS: ", "\n");
    for (std::size_t at = videos.find('v'); at != std::string_view::npos; at = videos.find("; v", at + 1)) {
        auto start = videos[at] == ';' ? at + 2 : at;
        auto eq = videos.find(" = \"", start);
        if (eq == std::string_view::npos) break;
        auto close = videos.find('"', eq + 4);
        if (close == std::string_view::npos) break;
        video_titles[std::string(videos.substr(start, eq - start))] =
            std::string(videos.substr(eq + 4, close - eq - 4));
    }
    auto frames_at = user_text.find("numbers in the yellow boxes):\n");
    std::vector<std::pair<std::int64_t, std::vector<std::string>>> frames;
    if (frames_at != std::string::npos) {
        std::string_view rest = std::string_view(user_text).substr(frames_at + 30);
        while (!rest.empty()) {
            auto end = rest.find('\n');
            auto line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (!line.starts_with("#")) continue;
            auto space = line.find(' ');
            std::int64_t n = 0;
            std::from_chars(line.data() + 1, line.data() + (space == std::string_view::npos ? line.size() : space), n);
            auto label = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
            auto video = label.substr(0, label.find(' '));
            auto chapter = text_between(label, "chapter \"", "\"");
            auto it = video_titles.find(std::string(video));
            frames.push_back(
                {n, filmable_words(fmt::format("{} {}", it == video_titles.end() ? "" : it->second, chapter))});
        }
    }
    Json ideas = Json::array();
    auto idea_text = text_between(user_text, "IDEAS:\n", "\n\n");
    std::size_t start = 0;
    while (start < idea_text.size()) {
        auto end = idea_text.find('\n', start);
        if (end == std::string_view::npos) end = idea_text.size();
        auto line = idea_text.substr(start, end - start);
        start = end + 1;
        auto colon = line.find(": MUST SHOW: ");
        if (colon == std::string_view::npos) continue;
        auto described = line.substr(colon + 13);
        auto bar = described.find(" | LINE: ");
        auto wanted = filmable_words(bar == std::string_view::npos
                                         ? std::string(described)
                                         : fmt::format("{} {}", described.substr(0, bar), described.substr(bar + 9)));
        std::vector<Json> scored;
        for (const auto& [n, words] : frames) {
            std::vector<std::string> shared;
            for (const auto& w : words)
                if (std::find(wanted.begin(), wanted.end(), w) != wanted.end()) shared.push_back(w);
            if (shared.empty()) continue;
            std::string seen;
            for (const auto& w : shared) seen += (seen.empty() ? "" : " ") + w;
            scored.push_back(Json{{"n", n},
                                  {"score", std::min<std::size_t>(95, 80 + 5 * shared.size())},
                                  {"sees", fmt::format("a shot of {}", seen)}});
        }
        std::stable_sort(scored.begin(), scored.end(),
                         [](const Json& a, const Json& b) { return a["score"] > b["score"]; });
        if (scored.size() > 4) scored.resize(4);
        Json picks(std::move(scored));
        if (!picks.empty()) ideas.push_back(Json{{"id", std::string(line.substr(0, colon))}, {"frames", picks}});
    }
    return Json{{"ideas", std::move(ideas)}};
}

// Most specific first: a later shape that also has a "scenes" list must come before this row
// when its scene holds these keys too.
constexpr auto responders = std::to_array<LlmResponder>({
    {"coherence review", is_coherence_review_schema, coherence_review_answer},
    {"vision check of the film stills", is_still_vision_schema, still_vision_answer},
    {"art direction", is_art_direction_schema, art_direction_answer},
    {"one-off animation", is_bespoke_design_schema, bespoke_design_answer},
    {"one-off animation review", is_bespoke_review_schema, bespoke_review_answer},
    {"video review", is_video_review_schema, video_review_answer},
    {"shot scores", is_shot_score_schema, shot_score_answer},
    {"picture check", is_picture_check_schema, picture_check_answer},
    {"reference review", is_reference_review_schema, reference_review_answer},
    {"edit operations", is_edit_operations_schema, edit_operations_answer},
    {"AI edit plan", is_autoedit_plan_schema, autoedit_plan_answer},
    {"clip picks", is_clip_pick_schema, clip_pick_answer},
    {"clip ranking", is_clip_ranking_schema, clip_ranking_answer},
    {"music pick", is_music_pick_schema, music_pick_answer},
    {"research fact sheet", is_research_fact_sheet_schema, research_fact_sheet_answer},
    {"video type choice", is_video_type_choice_schema, video_type_choice_answer},
    {"story fact sheet", is_story_fact_sheet_schema, story_fact_sheet_answer},
    {"script critique", is_script_critique_schema, script_critique_answer},
    {"script", is_script_writer_schema, script_writer_answer},
    {"story script", is_story_script_schema, story_script_answer},
    {"retention review", is_retention_review_schema, retention_review_answer},
    {"language polish", is_polish_schema, polish_answer},
    {"section rewrite", is_section_rewrite_schema, section_rewrite_answer},
    {"on-screen texts", fits_screen_text_review, answer_screen_text_review},
    {"shot list", fits_shot_list, answer_shot_list},
    {"footage searches", fits_footage_queries, answer_footage_queries},
    {"pool frames", fits_pool_frames, answer_pool_frames},
    {"replacement picture description", is_picture_prompt_schema, picture_prompt_answer},
    {"replacement picture judgement", is_picture_judgement_schema, picture_judgement_answer},
    {"visual plan", fits_visual_plan, answer_visual_plan},
    {"motion design", is_motion_design_schema, motion_design_answer},
    {"storyboard", fits_storyboard, answer_storyboard},
    {"style bible", is_style_bible_schema, style_bible_answer},
});

}  // namespace

const Json* json_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(std::string(key));
    return it == value.end() ? nullptr : &*it;
}

bool has_exactly_properties(const Json& schema, std::initializer_list<std::string_view> keys) {
    const auto* properties = json_member(schema, "properties");
    if (!properties || !properties->is_object() || properties->size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return properties->contains(key); });
}

bool mentions(std::string_view lower, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return lower.find(w) != lower.npos; });
}

std::string first_text_part(const Json& body) {
    const auto* parts = json_member(body, "parts");
    if (!parts || !parts->is_array()) return {};
    for (const auto& part : *parts)
        if (const auto* text = json_member(part, "text"); text && text->is_string()) return text->get<std::string>();
    return {};
}

std::string_view text_between(std::string_view text, std::string_view open, std::string_view close) {
    auto start = text.find(open);
    if (start == std::string_view::npos) return {};
    start += open.size();
    auto end = text.find(close, start);
    return end == std::string_view::npos ? text.substr(start) : text.substr(start, end - start);
}

std::span<const LlmResponder> llm_responders() { return responders; }

const LlmResponder* find_llm_responder(const Json& schema) {
    for (const auto& responder : responders)
        if (responder.fits(schema)) return &responder;
    return nullptr;
}

}  // namespace qb::standin
