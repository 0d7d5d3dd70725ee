// The request side of the visual plan: its parameters, the ideas cut from the script, the
// offered components with their schema lines, the prompts, the answer schema and the call.
#include "cinematic/visual_plan.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/storyboard_writer.hpp"
#include "base/text.hpp"
#include "cinematic/shot_planner.hpp"
#include "profiles/profile.hpp"

namespace qb::cinematic {

namespace {

// Stands in for the component list on a TYPE line whose offered list is empty, so the model is
// told to choose a picture instead of reading a blank.
constexpr std::string_view no_component_text = "(none available \u2013 use a picture)";

// Straight quotes and the opening marks «, “ and „. plan_sentences accepts them as the start of a
// new sentence, because a quoted sentence hides its capital letter behind the mark.
bool vp_opening_quote(char32_t c) { return c == U'"' || c == U'\'' || c == 0x00AB || c == 0x201C || c == 0x201E; }

// Includes the one-character ellipsis. Three typed dots work as well: each dot is a terminator,
// but only the last one is followed by white space, so they give at most one cut.
bool vp_terminator(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == 0x2026; }

// A stretch of narration before it is split by word count. see and visual are notes taken from a
// beat; both stay empty when the unit comes from plain sentence cutting.
struct NarrationUnit {
    std::string text;
    std::string see;
    std::string visual;
};

// Takes the section's beats when beats_match_section_text yields them, which keeps their notes.
// Otherwise the section text is cut by plan_sentences and the units carry no notes.
std::vector<NarrationUnit> section_units(const production::ScriptSection& section) {
    std::vector<NarrationUnit> units;
    if (auto beats = agents::beats_match_section_text(section)) {
        for (auto& beat : *beats) units.push_back({std::move(beat.text), std::move(beat.see), std::move(beat.visual)});
        return units;
    }
    for (auto& sentence : plan_sentences(section.text)) units.push_back({std::move(sentence), {}, {}});
    return units;
}

// Puts exactly one space between words, so line breaks and runs of spaces in the script text do
// not reach the ideas. An empty span gives an empty string.
std::string join_words(std::span<const std::string> words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// Ideas of three words or fewer go into a neighbour of the same section.
void merge_short_ideas(std::vector<agents::VisualIdea>& ideas) {
    // Works in place on the ideas of one section. i moves on only past an idea that stays; after a
    // merge the same index is looked at again, because another idea has slid into it. Each pass
    // either advances i or shrinks the vector, so the loop ends.
    std::size_t i = 0;
    while (i < ideas.size()) {
        // An idea that is alone in its section stays however short it is, since it has no
        // neighbour to join.
        if (ideas.size() < 2 || agents::count_words(ideas[i].text) > 3) {
            ++i;
            continue;
        }
        // The first and last idea have one neighbour each. In between, the neighbour with fewer
        // words wins and a tie goes to the previous one: with 8 words before and 5 after the idea
        // joins the next, with 5 and 5 the previous.
        std::size_t into = 0;
        if (i == 0)
            into = 1;
        else if (i + 1 == ideas.size())
            into = i - 1;
        else
            into = agents::count_words(ideas[i + 1].text) < agents::count_words(ideas[i - 1].text) ? i + 1 : i - 1;
        // Both references point into the vector, so they must not be used after the erase below,
        // which shifts the elements.
        auto& survivor = ideas[into];
        const auto& merged = ideas[i];
        // The texts are joined in spoken order, whichever side survives. With "Yes." before "It
        // works." the survivor becomes "Yes. It works.", still three words, so it is examined
        // again at the same index and joins a further neighbour if there is one.
        survivor.text = into > i ? fmt::format("{} {}", merged.text, survivor.text)
                                 : fmt::format("{} {}", survivor.text, merged.text);
        // The two notes move as a pair, so that see and visual of an idea come from the same
        // source.
        if (survivor.see.empty()) {
            survivor.see = merged.see;
            survivor.visual = merged.visual;
        }
        ideas.erase(ideas.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

std::string compact_sorted(const nlohmann::json& value) {
    // An indent of -1 puts everything on one line, which the one-JSON-per-line prompt format
    // needs. Keys come out sorted because the default json object is an ordered map, so equal
    // input gives equal text. Non-ASCII characters stay as they are, and invalid UTF-8 is replaced
    // where the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The TYPE lines, then one {"name","props","when"} line per offered name found in the catalogue.
std::string component_lines(const OfferedComponents& offered, std::span<const std::string> names,
                            std::span<const motion_design::CatalogComponent> catalogue) {
    std::vector<std::string> lines;
    // offered and plan_graphic_types are parallel: slot t of one belongs to slot t of the other. A
    // type without components still gets its line.
    for (std::size_t t = 0; t < plan_graphic_types.size(); ++t) {
        std::string list;
        for (const auto& name : offered[t]) list += (list.empty() ? "" : ", ") + name;
        lines.push_back(fmt::format("TYPE {}: {}", plan_graphic_types[t], list.empty() ? no_component_text : list));
    }
    for (const auto& name : names) {
        // The order of the checks matters: contains has to come before the const operator[], which
        // must not be used with an absent key, and non-object entries are passed over first.
        auto entry = std::find_if(catalogue.begin(), catalogue.end(), [&](const motion_design::CatalogComponent& c) {
            const auto& v = c.get();
            return v.is_object() && v.contains("name") && v["name"].is_string() && v["name"] == name;
        });
        // A name without a catalogue entry gets no schema line, though it still appears on its
        // TYPE line above.
        if (entry == catalogue.end()) continue;
        const auto& value = entry->get();
        // The search above has established that value is an object. An entry without props is
        // written with "props":null, so the three keys are present on each line.
        auto props = value.contains("props") ? value["props"] : nlohmann::json();
        std::string when;
        // An absent or non-text description leaves "when" empty. A long one is shortened to keep
        // the prompt small.
        if (auto it = value.find("description"); it != value.end() && it->is_string())
            when = std::string(base::first_scalars(it->get_ref<const std::string&>(), 320));
        lines.push_back(compact_sorted(nlohmann::json{{"name", name}, {"props", props}, {"when", when}}));
    }
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

// Holds nothing that varies per call, and it opens the system prompt. The names of types, reality
// values, overlay kinds and looks used here are also enum values in visual_plan_schema, so a
// rename has to be made in both places, or the prompt asks for a value that the schema does not
// list.
constexpr std::string_view fixed_instructions =
    R"(You are the picture editor of a premium short vertical documentary, held to the standard of the best-known explainer documentaries. The narration is already cut into numbered IDEAS (2–4 s each). For every idea choose ONE primary visual that makes the spoken words understandable to a first-time viewer with the sound off: the viewer must always know what they are looking at.

VISUAL TYPES (choose by MEANING – what the line is about):
- real_footage: a moving shot of the real thing (the filmed event, the real place, animal, machine, landscape, city, people at work) – the default for anything that exists and can be filmed.
- archive_photo: a real photograph from the time (the event, the people at the place, the object, the aftermath, a document scan) – for history before video was common or where a famous photo exists.
- portrait: the first time a real, named person matters, with name and role; never for a person only quoted in passing.
- map: a place to locate, a route, a distance, relative positions (real coordinates).
- number: a striking number, a comparison of two values, a statistic, a short list of 2–3 causes or steps; never a year alone. A comparison shows two different values of the same quantity taken from the line or the research (a thing designed for 2 days but used for 4: value = 4, compare = 2), never two equal values.
- quote_document: a quote of a real person, a law, an order, a headline, a telegram or letter, an official record – with the real wording.
- timeline: three or four dates or times the viewer must keep in order, including every date its own line says, only on a line long enough to read them (about 3 s); two dates are not a timeline.
- ai_image: only where nothing real can exist (a hypothetical, a thought, a legend, fiction, a future), or a real event drawn as a clearly modern illustration, never pretending to be archival. In a 'real' look a concrete thing, person, place or event moment is never ai_image (archive_photo for the event, its people and period objects; real_footage for a generic subject that looks the same today: an animal, a landscape, a crop, weather). The AI picture is drawn automatically when the search finds nothing.

RULES:
1. Meaning first: each visual shows what its own line says at that moment. Read the previous and the next idea so that the pictures follow logically (the same place looks the same, time runs forward). The script writer's SUGGESTED type and SEE note are strong hints: keep them unless a better real source obviously exists.
2. Graphics (map, number, quote_document, timeline) only where they explain something a picture cannot. No quota: most ideas are pictures. Typically 2–4 graphics in a 45 s video, never three in a row, never two of the same kind in a row. The first idea (the hook) is a picture of the subject itself, never a graphic.
3. Look by topic, never by fashion: real events, history, science, nature and people give look 'real' (real footage and archive photos first); legends, myths, fiction, abstract or purely hypothetical topics give look 'illustrated' (AI pictures in one illustrated medium are fine).
4. subject (English, ≤ 14 words): exactly what must be visible – the concrete thing and the state or action the line needs, not a mood. Write "a fox running across a snowy field", "a period machine gun mounted on a period truck", "the ruined city of Dresden in 1945", "a space capsule descending under parachutes over the ocean" instead of the bare word for the event. A vision model checks every candidate against the subject and rejects the thing in another state, a look-alike, or a CGI or reenactment of a real event.
5. queries (for real_footage, archive_photo, portrait, and ai_image in a 'real' look): 3 short English searches (2–5 words) built from the line's concrete nouns (proper names, place, year, object), most specific first, the last a literal generic fallback that still shows the subject ("Operation Overlord 1944", "red fox Alaska", "fox running"). No mood words (cinematic, dramatic, 4k). For graphics and imaginary ai_image an empty list. reality: event (the specific past event, its named people, period objects in use – only real archive material may show it), generic (a subject that looks the same today – present-day footage is honest, so its subject is written without a year), imaginary (nothing real can exist).
6. aiBrief (English, 20–40 words): a picture brief used only when nothing real is found: the concrete moment, subject, place, period and framing; never the face of a real named person (hands, objects, backs, distance), no text or letters in the picture.
7. altSubject / altQueries: a second real shot of the same idea when the line is long (another angle or a detail), used only for footage; may be empty.
8. overlay: a small name, place or date tag over a picture when the idea introduces a person, a place or a time, ≤ 30 characters, in the narration's language; about one in four pictures at most, never on graphics, never twice in a row; kind none otherwise. A portrait always has kind name (text = the name, sub = the role in ≤ 4 words).
9. keyword: the one word of the idea, copied exactly as written, that the picture shows or that carries the meaning; it is highlighted in the captions.
10. Graphic ideas: component is one of the components listed for the type below, propsJson its props filled exactly by its schema with real facts from the line and the research (texts in the narration's language, short and idiomatic; numbers as numbers, clock times as text). Captions are always on screen: the bottom 40 % of the frame belongs to them. For pictures component "none" and propsJson "{}".
11. person / role: for portrait ideas the full real name and the role, otherwise empty.
12. Variety: never the same picture twice; several ideas about the same thing each show a different aspect (the people, the place, the object in detail, the result) with a different framing.

GLOBAL:
- look: 'real' or 'illustrated' (rule 3).
- medium: the illustrated medium for AI pictures; for look 'real' always editorialIllustration.
- era: years only. place: where the story happens.
- palette: 3–4 hex colours that suit the topic and keep text readable.
- people: real named persons with a known photograph, max 3.
- continuity: 2–4 'name: fixed visual description' for recurring anonymous people or places of AI pictures.
- music: one sentence – instruments, mood, tempo; a restrained documentary underscore.)";

// Added after the fixed instructions for the motion tier only. The raw string begins with two line
// breaks, which leave a blank line after the preceding text.
constexpr std::string_view motion_block = R"(

MOTION (real video preferred):
Prefer real_footage wherever the thing could have been filmed: events after ~1900 have newsreels and documentaries; places, machines, nature, cities, the aftermath and people at work can all be filmed. Real video of the topic is searched in documentaries and newsreels. archive_photo for moments that were only photographed, portrait for people.)";

// Added for the cinema tier in place of motion_block, not on top of it. It raises the typical
// number of graphics from the 2–4 of rule 2 to 3–6 for a 45 s video, but keeps the ban on three in
// a row.
constexpr std::string_view cinema_block = R"(

CINEMA (the most elaborate tier – the customer pays for a richer film):
MOVING PICTURES FIRST: aim for at least half of the running time as real moving footage. Prefer real_footage wherever the thing could have been filmed, and also over archive_photo when footage of the event or its place plausibly exists. Every footage idea gets an altSubject and altQueries: a second shot of the same moment, cut in on a word.
EXPLAIN WITH GRAPHICS: every real number, place, order of dates or quote the viewer must grasp gets its graphic – typically 3–6 in a 45 s video, still never three in a row.)";

// Converts owned strings to the views that enum_schema takes. The views only borrow, so the
// strings behind values have to stay alive during the call.
nlohmann::json strings_enum(std::span<const std::string> values) {
    std::vector<std::string_view> views(values.begin(), values.end());
    return agents::enum_schema(std::span<const std::string_view>(views));
}

// Builds the shape of the answer. media and names become enums, so the illustration medium and the
// component can be limited to what this production and catalogue provide.
nlohmann::json visual_plan_schema(std::span<const std::string> media, std::span<const std::string> names) {
    // "none" is put in first and unconditionally: picture ideas need it, and the enum still has a
    // value when no component is offered.
    std::vector<std::string> components{"none"};
    components.insert(components.end(), names.begin(), names.end());
    auto strings = agents::array_schema(agents::string_schema());
    auto overlay = agents::object_schema({{"kind", agents::enum_schema({"none", "place", "date", "placeDate", "name"})},
                                          {"text", agents::string_schema()},
                                          {"sub", agents::string_schema()}},
                                         {"kind", "text", "sub"});
    // The second list repeats each property name of the first, so a new property has to be entered
    // in both. propsJson is a string holding JSON because the props differ from component to
    // component and one fixed object schema could not describe them all.
    auto unit = agents::object_schema(
        {{"id", agents::string_schema()},
         {"type", agents::enum_schema({"real_footage", "archive_photo", "portrait", "map", "number", "quote_document",
                                       "timeline", "ai_image"})},
         {"subject", agents::string_schema()},
         {"queries", strings},
         {"person", agents::string_schema()},
         {"role", agents::string_schema()},
         {"aiBrief", agents::string_schema()},
         {"framing", agents::enum_schema({"wide", "medium", "close", "detail", "aerial"})},
         {"focusX", agents::number_schema()},
         {"focusY", agents::number_schema()},
         {"overlay", overlay},
         {"keyword", agents::string_schema()},
         {"component", strings_enum(components)},
         {"propsJson", agents::string_schema()},
         {"altSubject", agents::string_schema()},
         {"altQueries", strings},
         {"reality", agents::enum_schema({"event", "generic", "imaginary"})}},
        {"id", "type", "subject", "queries", "person", "role", "aiBrief", "framing", "focusX", "focusY", "overlay",
         "keyword", "component", "propsJson", "altSubject", "altQueries", "reality"});
    // The plan-wide choices sit beside units, which holds one entry per idea. Here too the name
    // list at the end mirrors the properties.
    return agents::object_schema(
        {{"look", agents::enum_schema({"real", "illustrated"})},
         {"medium", strings_enum(media)},
         {"era", agents::string_schema()},
         {"place", agents::string_schema()},
         {"palette", strings},
         {"people", strings},
         {"continuity", strings},
         {"music", agents::string_schema()},
         {"units", agents::array_schema(std::move(unit))}},
        {"look", "medium", "era", "place", "palette", "people", "continuity", "music", "units"});
}

// Builds the part of the prompt that belongs to this production: the idea block, title and format,
// then focus and research if present, and the numbered ideas last.
std::string visual_plan_user_text(const production::Production& production, const production::Script& script,
                                  std::span<const agents::VisualIdea> ideas) {
    const auto& profile = profiles::effective_video_type_profile(production);
    std::string out = agents::user_idea_block(production.prompt, profiles::effective_settings(production));
    out += "\nTITLE: " + script.title;
    out += "\nFORMAT: " + std::string(profile.label);
    out += "\n";
    if (script.focus)
        out += fmt::format("PROTAGONIST: {} | QUESTION: {} | ANSWER: {}\n", script.focus->protagonist,
                           script.focus->question, script.focus->answer);
    if (production.research) {
        const auto& research = *production.research;
        out += "RESEARCH: " + std::string(base::first_scalars(research.summary, 700)) + "\n";
        // At most 16 facts are listed, in stored order. Line breaks go between the facts only, so
        // the last one has none; the IDEAS heading supplies its own.
        for (std::size_t i = 0; i < research.facts.size() && i < 16; ++i)
            out += (i == 0 ? "" : "\n") + agents::research_fact_line(research.facts[i]);
    }
    out += fmt::format("\n\nIDEAS ({} \u2013 answer with exactly one entry per idea, same ids, same order):\n",
                       ideas.size());
    // Numbering starts at 1 while the vector starts at 0, so ideas[0] is shown as number 1. The
    // order of ideas must therefore not change between this text and the handling of the answer.
    for (std::size_t i = 0; i < ideas.size(); ++i) out += (i == 0 ? "" : "\n") + agents::idea_line(i + 1, ideas[i]);
    return out;
}

}  // namespace

// Turns the quality profile into the word limit and the tier. Without a profile the defaults of
// VisualPlanParameters apply unchanged.
VisualPlanParameters visual_plan_parameters(const settings::AppSettings& settings) {
    VisualPlanParameters parameters;
    if (!settings.quality_profile) return parameters;
    const auto& q = *settings.quality_profile;
    // Seven words is the lower bound: a setting of 0 or 5 gives 7, a setting of 12 stays 12.
    parameters.max_idea_words = static_cast<std::size_t>(std::max<std::uint64_t>(q.max_words_per_idea, 7));
    // premium_footage decides first, whatever video_bonus says. Without it a bonus of 10 selects
    // motion and a bonus of 9 selects none.
    if (q.premium_footage)
        parameters.tier = VisualPlanTier::cinema;
    else
        parameters.tier = q.video_bonus >= 10 ? VisualPlanTier::motion : VisualPlanTier::none;
    return parameters;
}

// Scans the text once, scalar by scalar, and cuts where a terminator, white space and a plausible
// sentence start follow one another. Each piece keeps its terminator; the white space between
// pieces is dropped.
std::vector<std::string> plan_sentences(std::string_view text) {
    std::vector<std::string> sentences;
    // Blank pieces are dropped here, so empty or all-white text gives an empty result.
    auto keep = [&](std::string_view piece) {
        auto trimmed = base::trim(piece);
        if (!trimmed.empty()) sentences.emplace_back(trimmed);
    };
    std::size_t start = 0;
    std::size_t pos = 0;
    char32_t before = 0;
    while (pos < text.size()) {
        // next_scalar moves pos past the scalar it returns, so from here on pos is the end of c
        // and a cut at pos includes the terminator.
        const char32_t c = base::next_scalar(text, pos);
        const char32_t previous = before;
        before = c;
        // A terminator at the very end needs no cut, because the final keep takes the rest of the
        // text.
        if (!vp_terminator(c) || pos >= text.size()) continue;
        // Looks ahead on a copy, so that pos stays directly behind the terminator if no cut is
        // made. Without white space there is no cut: "3.5" stays whole, and "?!" can only be cut
        // after the second mark.
        std::size_t look = pos;
        const char32_t white = base::next_scalar(text, look);
        if (!base::is_white_space(white)) continue;
        std::size_t next_pos = look;
        char32_t next = 0;
        bool found = false;
        // next_pos advances over white space only, so at the break it marks the beginning of the
        // first visible character, where the next sentence would start.
        while (next_pos < text.size()) {
            std::size_t at = next_pos;
            next = base::next_scalar(text, at);
            if (!base::is_white_space(next)) {
                found = true;
                break;
            }
            next_pos = at;
        }
        if (!found) continue;
        const bool upper = base::is_upper_case_letter(next) || base::has_uppercase_property(next);
        // The range check comes before the cast, since narrowing a larger scalar to char could
        // make it look like an ASCII digit.
        const bool digit = next < 0x80 && base::is_ascii_digit(static_cast<char>(next));
        // A period after a digit may belong to a number or date, so then only a capital letter
        // counts as a new start. "1. 2. 1945" stays in one piece because a digit follows each
        // period, while "in 1945. Then" is cut. The other terminators are not affected.
        const bool after_digit = c == U'.' && previous < 0x80 && base::is_ascii_digit(static_cast<char>(previous));
        const bool ends = after_digit ? upper : (upper || digit || vp_opening_quote(next));
        if (!ends) continue;
        keep(text.substr(start, pos - start));
        // Scanning resumes at the first character of the new sentence, with no previous character
        // carried over from the old one.
        start = next_pos;
        pos = next_pos;
        before = 0;
    }
    // Takes whatever follows the last cut, which is the whole text if no cut was made, so
    // narration without closing punctuation is kept.
    keep(text.substr(start));
    return sentences;
}

// Each section goes through three steps: units from beats or sentences, word groups limited by
// max_words, then merging of the very short groups. Sections and ideas stay in script order.
std::vector<agents::VisualIdea> cut_visual_ideas(const production::Script& script, std::size_t max_words) {
    std::vector<agents::VisualIdea> all;
    for (const auto& section : script.sections) {
        std::vector<agents::VisualIdea> ideas;
        for (const auto& unit : section_units(section)) {
            std::vector<std::string> words;
            for (auto word : base::split_white(unit.text)) words.emplace_back(word);
            for (const auto& group : agents::split_idea_words(words, max_words)) {
                auto text = join_words(group);
                if (text.empty()) continue;
                // A unit may yield several groups, so its notes are copied into each idea and not
                // moved.
                ideas.push_back({section.id, std::move(text), unit.see, unit.visual});
            }
        }
        // Runs per section, before the ideas join the common list, so no idea spans two sections.
        // Merging does not look at max_words: a 7-word idea that takes in a 3-word one has 10.
        merge_short_ideas(ideas);
        for (auto& idea : ideas) all.push_back(std::move(idea));
    }
    return all;
}

// Gathers everything the request needs without sending it. The ideas, offered components and names
// stay in the call, because the answer is later interpreted against the same lists.
Result<VisualPlanCall> build_visual_plan_call(const settings::AppSettings& settings,
                                              const production::Production& production,
                                              const production::Script& script,
                                              std::span<const motion_design::CatalogComponent> catalogue) {
    const auto parameters = visual_plan_parameters(settings);
    VisualPlanCall call;
    call.ideas = cut_visual_ideas(script, parameters.max_idea_words);
    if (call.ideas.empty()) return fail(AppError::invalid("The script is empty."));

    // graphic_components is given plain json values, so the referenced catalogue entries are
    // copied once before the loop and not once per type.
    std::vector<nlohmann::json> plain;
    plain.reserve(catalogue.size());
    for (const auto& component : catalogue) plain.push_back(component.get());
    for (std::size_t t = 0; t < plan_graphic_types.size(); ++t) {
        call.offered[t] = agents::graphic_components(plan_graphic_types[t], plain);
        // names is the union over all types in order of first appearance. If one type offers A and
        // B and the next B and C, the result is A, B, C, so a shared component has its schema
        // written only once.
        for (const auto& name : call.offered[t])
            if (std::find(call.names.begin(), call.names.end(), name) == call.names.end()) call.names.push_back(name);
    }

    std::string system(fixed_instructions);
    if (parameters.tier == VisualPlanTier::cinema) system += cinema_block;
    if (parameters.tier == VisualPlanTier::motion) system += motion_block;
    // The text ahead of this marker depends on the tier alone; the component lines behind it
    // depend on the catalogue. Anything specific to one production belongs in the user text.
    system += "\n<<cache>>\n";
    system += "GRAPHIC COMPONENTS per type (props schemas, one JSON per line):\n";
    system += component_lines(call.offered, call.names, catalogue);

    const auto media = agents::illustration_media(profiles::effective_video_type_id(production));
    call.request.role = llm::LlmRole::storyboard;
    call.request.system = std::move(system);
    call.request.parts.push_back(llm::LlmPart::text(visual_plan_user_text(production, script, call.ideas)));
    // Uses the same names as the component lines above, so the prompt and the schema agree on what
    // may be chosen.
    call.request.schema = visual_plan_schema(media, call.names);
    call.request.max_tokens = 16000;
    return call;
}

// Builds the request, sends it and passes the answer to apply_visual_plan_answer. An empty script,
// a cancellation or a provider error classified as a stop ends in an error; other failed calls
// still go on to a plan.
Result<VisualPlanResult> plan_visuals(const agents::AgentContext& agent, const production::Production& production,
                                      const production::Script& script,
                                      std::span<const motion_design::CatalogComponent> catalogue) {
    auto call = TRY(build_visual_plan_call(agent.settings, production, script, catalogue));
    // Holds agent by reference, so the sink must not outlive this call.
    agents::LogSink log = [&agent](std::string_view line) { agent.say(line); };
    auto answer = agent.request(call.request);
    if (!answer) {
        const auto& error = answer.error();
        // Checked before the fallback, and returned unchanged, so a cancelled run ends as
        // cancelled and does not carry on with a substitute plan.
        if (error.kind() == ErrorKind::Cancelled) return fail(error);
        // Errors that classify_provider_error recognises end the planning with its message. The
        // rest fall through to the fallback below.
        if (auto stop = classify_provider_error(error)) return fail(AppError::other(*stop));
        log(fmt::format("Visual plan: the AI call failed ({}) \u2013 a plan from the script's own notes is used",
                        error.display()));
        agents::dump_last_llm_json("visualplan", nlohmann::json());
        // A null answer takes the same route as a real one, so the fallback plan needs no separate
        // code path here.
        return apply_visual_plan_answer(call, nlohmann::json(), catalogue, production, script, log);
    }
    const auto& value = agents::answer_json(*answer);
    agents::dump_last_llm_json("visualplan", value);
    return apply_visual_plan_answer(call, value, catalogue, production, script, log);
}

}  // namespace qb::cinematic
