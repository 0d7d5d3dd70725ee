// The copy-edit pass over the on-screen texts of a planned shot list.
#include "cinematic/proofreading.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/uchar.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "cinematic/component_props.hpp"
#include "motion_design/prop_schema.hpp"

namespace qb::cinematic {

namespace {

// find_stock_phrases compares these with lower-cased text in which everything but letters, digits,
// hyphens and straight apostrophes has become a space, so an entry with a capital, a comma or a
// curly apostrophe could not match. Matching is by whole words, which is why each inflection
// ("delve", "delves", "delving") has its own entry. The array size has to follow the list.
constexpr std::array<std::string_view, 56> stock_phrases = {"delve",
                                                            "delves",
                                                            "delving",
                                                            "tapestry",
                                                            "in a world where",
                                                            "testament to",
                                                            "a stark reminder",
                                                            "serves as a reminder",
                                                            "a chilling reminder",
                                                            "stands as a",
                                                            "unravel",
                                                            "unraveling",
                                                            "unveiling",
                                                            "embark",
                                                            "navigating the",
                                                            "ever-evolving",
                                                            "realm of",
                                                            "beacon of",
                                                            "pivotal",
                                                            "game-changer",
                                                            "game changer",
                                                            "unlock the",
                                                            "harness the",
                                                            "intricate",
                                                            "multifaceted",
                                                            "symphony of",
                                                            "dance of",
                                                            "whispers of",
                                                            "echoes of the past",
                                                            "little did they know",
                                                            "the rest is history",
                                                            "buckle up",
                                                            "let's dive",
                                                            "dive into",
                                                            "deep dive",
                                                            "shrouded in mystery",
                                                            "the untold story",
                                                            "mind-blowing",
                                                            "you won't believe",
                                                            "nestled",
                                                            "bustling",
                                                            "a journey through",
                                                            "forever changed the course",
                                                            "in the annals of",
                                                            "it's important to note",
                                                            "in conclusion",
                                                            "captivating",
                                                            "a glimpse into",
                                                            "ponořme se",
                                                            "pojďme se ponořit",
                                                            "tapisérie",
                                                            "nedílnou součástí",
                                                            "fascinující příběh",
                                                            "bez nadsázky",
                                                            "v srdci příběhu",
                                                            "cesta do hlubin"};

// Props that steer the drawing, never text for the viewer.
constexpr std::array<std::string_view, 32> unwalked_props = {
    "image", "depth",  "variant", "role",    "anchor", "type", "move",    "grade",      "mode",     "kind", "region",
    "icon",  "font",   "style",   "align",   "layout", "ease", "subject", "shape",      "position", "side", "direction",
    "color", "colour", "accent",  "palette", "look",   "lang", "theme",   "projection", "basemap",  "size"};

// Has to leave room for every item and its note, since the prompt asks for unchanged texts to be
// returned too.
constexpr std::uint32_t proofread_max_tokens = 6000;
// Applies to the research angle and summary joined together, so a long angle leaves less room for
// the summary.
constexpr std::size_t research_chars = 1500;

// ICU judges letters of every script, so accented Czech letters count as well; it takes a signed
// code point, hence the cast.
bool is_letter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) != 0; }

// A member name as one JSON pointer step.
std::string pointer_step(std::string_view name) {
    // Escaping in one pass keeps a "~" that was just written from being escaped again: "a/b~c"
    // becomes "a~1b~0c". Going byte by byte is fine for UTF-8, where the bytes of a longer
    // character never equal "~" or "/". replace_at_pointer later undoes this escaping when it
    // parses the id.
    std::string out;
    for (char c : name) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

// Guesses from the spelling alone whether a viewer is meant to read the text: "Prague", "old town"
// and "řeka" pass, while "fade" and "1945" do not. Expects trimmed text, because the tests below
// look at the first byte.
bool shown_text(std::string_view text) {
    if (text.empty()) return false;
    bool letter = false;
    bool beyond_ascii = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // next_scalar moves `pos` past the character it decodes, which is what ends the loop.
        const char32_t c = base::next_scalar(text, pos);
        if (is_letter(c)) letter = true;
        if (c > 0x7F) beyond_ascii = true;
    }
    // Bare numbers and dates stop here and are not sent to the editor.
    if (!letter) return false;
    // A single word needs an ASCII capital at the front or some character beyond ASCII; otherwise
    // it is taken for a keyword such as "fade". front() is valid because empty text has already
    // returned.
    if (base::split_white(text).size() < 2 && !beyond_ascii && !(text.front() >= 'A' && text.front() <= 'Z'))
        return false;
    // Catches what the word test lets through: "C:\Clips\a.png" starts with a capital, and a text
    // starting with "#" may have several words.
    if (text.starts_with("#") || text.find(":\\") != std::string_view::npos || text.starts_with("file:")) return false;
    return true;
}

std::string compact_line(const nlohmann::json& value) {
    // Without indentation the dump stays on one line, as line breaks inside strings are escaped.
    // Non-ASCII letters are written as they are, so the model reads real diacritics, and invalid
    // UTF-8 is replaced instead of making dump throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes `text` at the JSON pointer `pointer` of `props`; false when it names no existing value
// or is no valid pointer.
bool replace_at_pointer(nlohmann::json& props, const std::string& pointer, const std::string& text) {
    // Parsing a pointer throws when it lacks the leading "/" or holds a bad "~" escape; the catch
    // turns that into false, so one bad id cannot end the whole pass.
    try {
        const nlohmann::json::json_pointer at(pointer);
        // Checked first so that an unknown place is an ordinary false and no new member is ever
        // created. The value found is overwritten whatever its type was.
        if (!props.contains(at)) return false;
        props.at(at) = text;
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace

// Walks depth first and extends the path at each level: with path "sc2", {"items":[{"label":"Old
// town"}]} yields "sc2/items/0/label". Numbers, booleans and nulls are passed over. A value that
// is itself a string is stored under the bare path, without a slash.
void collect_screen_texts(const nlohmann::json& value, const std::string& path, std::vector<ScreenText>& items) {
    if (value.is_string()) {
        // The trimmed form is what gets stored, so it can be compared directly with the model's
        // trimmed reply.
        const auto text = base::trim(value.get_ref<const std::string&>());
        if (shown_text(text)) items.push_back({path, std::string(text)});
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            collect_screen_texts(value[i], fmt::format("{}/{}", path, i), items);
    } else if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            // A skipped name cuts off everything below it, at any depth: a title inside a
            // "subject" object is not collected. The names are compared exactly, including case.
            if (name.starts_with("__") ||
                std::find(unwalked_props.begin(), unwalked_props.end(), name) != unwalked_props.end())
                continue;
            collect_screen_texts(member, path + "/" + pointer_step(name), items);
        }
    }
}

// Reduces the text to lower-case words with one space around each, then searches for each phrase
// with a space on both sides. "Let’s dive, now!" becomes " let's dive now " and matches "let's
// dive". Since punctuation vanishes, a phrase is also found across a sentence end. The returned
// views point into the constant list, not into `text`, so they may outlive it.
std::vector<std::string_view> find_stock_phrases(std::string_view text) {
    std::string lower = base::to_lower(text);
    std::string cleaned;
    std::size_t pos = 0;
    while (pos < lower.size()) {
        char32_t c = base::next_scalar(lower, pos);
        // Must come before the next test, which would otherwise turn a curly apostrophe into a
        // space and split "won’t" into "won t".
        if (c == U'\u2019' || c == U'\u2018') c = U'\'';
        // Hyphens survive, so "deep-dive" does not match "deep dive"; a term used in both
        // spellings needs two entries, as "game-changer" has.
        if (!(base::is_alphanumeric(c) || c == U'-' || c == U'\'')) c = U' ';
        base::append_utf8(cleaned, c);
    }
    // The leading space and the one after each word let the first and last words match too, while
    // "delved" still does not match "delve".
    std::string padded = " ";
    for (auto word : base::split_white(cleaned)) {
        padded += word;
        padded += ' ';
    }
    std::vector<std::string_view> found;
    // Each phrase is reported once however often it occurs, but overlapping ones are all listed:
    // "let's dive into" gives both "let's dive" and "dive into".
    for (auto phrase : stock_phrases)
        if (padded.find(fmt::format(" {} ", phrase)) != std::string::npos) found.push_back(phrase);
    return found;
}

// The system prompt refers to "id" and "mustRewrite" by name, so the two functions have to change
// together.
std::vector<std::string> proofread_lines(std::span<const ScreenText> items) {
    std::vector<std::string> lines;
    for (const auto& item : items) {
        nlohmann::json line = {{"id", item.id}, {"text", item.text}};
        auto phrases = find_stock_phrases(item.text);
        if (!phrases.empty()) line["mustRewrite"] = fmt::format("AI stock phrase: {}", fmt::join(phrases, ", "));
        lines.push_back(compact_line(line));
    }
    return lines;
}

// {0} is the language name, used three times; a literal brace added to this text would have to be
// doubled for fmt. The 20 % asked for here is tighter than the limit proofread_graphic_texts
// enforces. The phrases quoted are a separate, shorter copy of the ones in stock_phrases.
std::string proofread_system_prompt(std::string_view language) {
    return fmt::format(
        "You are a native {0} copy editor of on-screen texts of a premium documentary (headlines, document text, "
        "quotes, labels, map names, captions). Fix grammar, diacritics, case endings, word order and unnatural or "
        "literally translated phrasing – be strict: any title that reads like a word-for-word translation from "
        "English (e.g. 'Cesta bahna' for 'mudflow path') MUST be rewritten into the term a {0} documentary would "
        "really use; local place names in their usual {0} form. Keep the meaning, the register and roughly the length "
        "(never longer than +20 %), keep deliberate document style (official, typewritten). Numbers and dates must "
        "agree with the research – correct them if they do not. Anything cut off mid-word or nonsensical: rewrite it "
        "into a complete short text. It must read like a human documentary editor wrote it – plain, concrete nouns, "
        "names and numbers; never machine-written stock phrasing (\"delve\", \"tapestry\", \"testament to\", \"in a "
        "world where\", \"a stark reminder\", \"unravel\", \"the untold story\", \"shrouded in mystery\") or hype "
        "words (\"shocking\", \"mind-blowing\"). An item with 'mustRewrite' MUST be rewritten without that phrase. "
        "Return EVERY item with its id; unchanged items keep their text exactly. note: empty, or a short note in "
        "English what was wrong.",
        language);
}

// Sends all texts in a single request, then applies the reply item by item. The id made while
// collecting is the only link back: it names the scene and the place inside it, so a refused
// correction is skipped without affecting the others.
std::size_t proofread_graphic_texts(const agents::AgentContext& agent, production::Production& production,
                                    std::span<const motion_design::CatalogComponent> catalogue) {
    if (!production.storyboard) return 0;
    auto& scenes = production.storyboard->scenes;

    std::vector<ScreenText> items;
    for (const auto& scene : scenes) {
        if (!scene.cine) continue;
        if (!scene.cine->graphic.empty()) collect_screen_texts(scene.cine->graphic_props.get(), scene.id, items);
        // Title lines bypass the shown_text filter, so even a single lower-case word is sent.
        if (!scene.cine->overlay_text.empty()) items.push_back({scene.id + "/overlay", scene.cine->overlay_text});
    }
    // Narration is only reported, not rewritten. This runs before the early return below so that
    // the warning also comes when there is nothing on screen to proofread.
    for (const auto& scene : scenes) {
        auto phrases = find_stock_phrases(scene.narration);
        if (!phrases.empty())
            agent.say(fmt::format("  {}: narration uses AI stock phrasing ({}) – worth a rewrite", scene.id,
                                  fmt::join(phrases, ", ")));
    }
    if (items.empty()) return 0;

    std::string research;
    if (production.research)
        research = std::string(base::first_scalars(
            fmt::format("{} {}", production.research->angle, production.research->summary), research_chars));
    // These views borrow the strings of the storyboard, so the loop has to take each scene by
    // reference and `scenes` must not be resized before they are joined below.
    std::vector<std::string_view> narrations;
    for (const auto& scene : scenes) narrations.push_back(scene.narration);

    const auto language = agents::language_name(production.settings.language);
    llm::LlmRequest request;
    request.role = llm::LlmRole::coherence;
    request.system = proofread_system_prompt(language);
    request.parts = {
        llm::LlmPart::text(fmt::format("RESEARCH (facts):\n{}\n\nNARRATION: {}\n\nTEXTS (JSON lines):\n{}", research,
                                       fmt::join(narrations, " "), fmt::join(proofread_lines(items), "\n")))};
    // The schema requires "note" even when there is nothing to say, so an unchanged item carries
    // an empty one.
    const auto item_schema = agents::object_schema(
        {{"id", agents::string_schema()}, {"text", agents::string_schema()}, {"note", agents::string_schema()}},
        {"id", "text", "note"});
    request.schema = json::Any(agents::object_schema({{"items", agents::array_schema(item_schema)}}, {"items"}));
    request.max_tokens = proofread_max_tokens;

    auto answer = agent.request(request);
    if (!answer) {
        agent.say(fmt::format("Graphics text proofreading skipped: {}", answer.error().display()));
        return 0;
    }

    std::size_t changed = 0;
    for (const auto& element : agents::list_member(agents::answer_json(*answer), "items")) {
        const std::string id(base::trim(agents::text_member(element, "id").value_or("")));
        const std::string fresh(base::trim(agents::text_member(element, "text").value_or("")));
        auto item = std::find_if(items.begin(), items.end(), [&id](const auto& i) { return i.id == id; });
        // Skips ids that were not sent, blank replies and unchanged texts. The comparison is with
        // the text as collected, before any correction.
        if (item == items.end() || fresh.empty() || fresh == item->text) continue;
        // Allows 30 % growth plus 8 characters, the fixed part giving short labels some room: 20
        // characters may become 34, and 5 may become 14. Multiplying before dividing matters, as
        // 13 / 10 alone would be 1 in integers.
        if (base::scalar_count(fresh) > base::scalar_count(item->text) * 13 / 10 + 8) continue;
        // The first slash ends the scene id: "sc2/items/0/label" splits into "sc2" and
        // "items/0/label". Scene ids therefore must not contain a slash. An id with none comes
        // from props that are a bare string and is skipped.
        const auto slash = id.find('/');
        if (slash == std::string::npos) continue;
        const auto scene_id = std::string_view(id).substr(0, slash);
        const std::string rest = id.substr(slash + 1);
        auto scene = std::find_if(scenes.begin(), scenes.end(), [&](const auto& s) { return s.id == scene_id; });
        if (scene == scenes.end() || !scene->cine) continue;
        auto& cine = *scene->cine;
        if (rest == "overlay") {
            // Title lines have a fixed ceiling on top of the relative one: 30 characters could
            // grow to 47 by the check above, but only 40 are kept.
            cine.overlay_text = std::string(base::first_scalars(fresh, 40));
            ++changed;
        } else {
            // The change is tried on a copy, so the validator can judge the complete props with
            // the new text and a refusal leaves the stored ones as they were.
            nlohmann::json copy = cine.graphic_props.get();
            if (replace_at_pointer(copy, "/" + rest, fresh)) {
                const auto* entry = motion_design::find_catalog_entry(catalogue, cine.graphic);
                // A component not in the catalogue, or one that declares layers, is accepted
                // without a schema check.
                bool keep = entry == nullptr || component_declares_layers(catalogue, cine.graphic);
                // `entry` cannot be null here, since a null one has already set `keep`. An entry
                // without a "props" schema is accepted; otherwise the validator must return an
                // empty optional, meaning it found no problem.
                if (!keep) {
                    auto schema = entry->find("props");
                    keep = schema == entry->end() ||
                           !motion_design::validate_against_schema(*schema, copy, cine.graphic).has_value();
                }
                if (keep) {
                    cine.graphic_props = json::Any(copy);
                    ++changed;
                }
            }
        }
        const auto note = base::trim(agents::text_member(element, "note").value_or(""));
        if (!note.empty()) agent.say(fmt::format("  {}: {} → \"{}\"", id, note, base::first_scalars(fresh, 80)));
    }

    // Reads the storyboard again instead of `items`, so it judges the texts as they now stand,
    // including those whose correction was refused. An empty title line is harmless here because
    // it matches no phrase.
    std::vector<std::string> left;
    for (const auto& scene : scenes) {
        if (!scene.cine) continue;
        std::vector<ScreenText> shown;
        collect_screen_texts(scene.cine->graphic_props.get(), scene.id, shown);
        shown.push_back({scene.id + "/overlay", scene.cine->overlay_text});
        for (const auto& text : shown)
            if (!find_stock_phrases(text.text).empty()) left.push_back(text.id);
    }
    if (!left.empty()) agent.say(fmt::format("  AI stock phrasing left on screen: {}", fmt::join(left, ", ")));
    agent.say(fmt::format("Graphics text proofreading: {} texts, {} fixed", items.size(), changed));
    return changed;
}

}  // namespace qb::cinematic
