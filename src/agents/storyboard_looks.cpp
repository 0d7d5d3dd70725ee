// The closed vocabulary of the visual plan: the illustration media and the media a video type
// may use, the motion components of each graphic type, the place, date and name tags; and the
// text rules around it: the research the graphics are checked against, whether a section's
// beats spell its text, and whether two pictures show nearly the same subject.
#include "agents/storyboard.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "agents/narration_numbers.hpp"
#include "base/text.hpp"
#include "base/words.hpp"
#include "production/production.hpp"
#include "profiles/profile.hpp"

namespace qb::agents {

namespace {

// Keeps constant tables of looks, component names and word lists, and answers questions about a
// visual plan from them. Component choices pass through a catalog check, so graphic_components and
// tag_component return names the caller's catalog really lists; tag_props then shapes the
// properties for the chosen component. The text helpers compare words rather than raw strings:
// similar_pictures asks similar_picture_subject about each earlier picture, which reduces both
// subjects through subject_words and strip_years before counting what they share. The order of
// entries matters in several tables, since it becomes the order of the returned lists.
constexpr std::array<IllustrationMedium, 13> media = {{
    {"film35",
     "photorealistic cinematic film still shot on 35mm film (a fine-grain motion-picture colour negative "
     "stock), anamorphic lens, natural motivated light, shallow depth of field, fine film grain",
     "cinema", "warm"},
    {"periodPhoto",
     "authentic period photograph of that time – black-and-white or early colour print, natural silver grain, "
     "slight lens softness, available light",
     "archive", "mono"},
    {"oilPainting",
     "museum-quality classical oil painting in the manner of the old masters, chiaroscuro, visible brushwork "
     "and fine craquelure, dramatic directional light",
     "cinema", "warm"},
    {"noir", "high-contrast black-and-white noir cinematography, hard key light, deep shadows, haze in the light beams",
     "cinema", "mono"},
    {"digitalDoc",
     "modern documentary cinematography on a digital cinema camera, clean natural light, realistic colour, "
     "shallow depth of field",
     "cinema", "cold"},
    {"engraving",
     "detailed antique engraving and woodcut print, fine cross-hatching, aged paper tone with restrained "
     "hand-coloured accents",
     "archive", "warm"},
    {"nightNeon",
     "cinematic night photography, practical neon and sodium-vapour light, wet reflective streets, deep shadows",
     "neon", "cold"},
    {"diorama3d",
     "stylized 3D render of a handcrafted miniature diorama of the scene, path-traced, matte hand-painted "
     "materials, figures like premium stop-motion puppets with simple sculpted faces (eyes, brows, expression "
     "readable), soft volumetric light through haze, gentle tilt-shift depth of field, rich but harmonious "
     "colour, premium animated-documentary look",
     "cinema", "natural"},
    {"lowpoly3d",
     "stylized low-poly 3D render, clean flat-shaded geometry, stylised figures with simple low-poly faces and "
     "readable expressions, one strong warm key light with long soft shadows, atmospheric fog in depth, muted "
     "palette with one bold accent colour, premium animated-documentary look",
     "cinema", "natural"},
    {"clay3d",
     "stylized 3D claymation render, soft rounded clay forms with subtle fingerprint texture, clay figures with "
     "simple expressive faces, warm studio light, shallow depth of field, playful but serious documentary tone",
     "cinema", "warm"},
    {"papercraft3d",
     "stylized 3D render of a layered papercraft world, everything cut from coloured paper and thin card with "
     "visible paper edges and fibres, paper figures with simple drawn faces and readable expressions, soft warm "
     "light casting real shadows between the paper layers, gentle depth of field, playful handmade premium "
     "animated look",
     "cinema", "warm"},
    {"mannequin3d",
     "photorealistic real-time game-engine render, realistic environment and props, people as smooth "
     "featureless chrome or matte-white mannequins with realistic clothes, hair and hands (no face, expression "
     "only through posture and hands), low-key motivated light, deep blacks, teal-navy shadows with one warm "
     "practical light and one red accent in the light or set dressing, props in their real materials and "
     "colours, shallow depth of field, cinematic composition",
     "cinema", "cold"},
    {"editorialIllustration",
     "modern editorial documentary illustration – a clean digital painting with confident simplified shapes, "
     "limited muted palette with one accent, soft paper grain, clear readable silhouettes; obviously an "
     "illustration, never a photograph",
     "cinema", "natural"},
}};

// Media every type may fall back to after its own, in this order.
constexpr std::array<std::string_view, 4> extra_media = {"oilPainting", "engraving", "papercraft3d", "diorama3d"};

// One row ties a graphic type to two ordered lists of component names. The spans own nothing; they
// point at the constexpr arrays below, which live as long as the program, so a row must not be
// built from a temporary list.
struct GraphicComponents {
    std::string_view type;
    std::span<const std::string_view> core;
    std::span<const std::string_view> fallback;
};

constexpr std::array<std::string_view, 1> map_core = {"coreMap"};
constexpr std::array<std::string_view, 1> map_fallback = {"mapFlight"};
// The order here is the order in which graphic_components returns the names, so moving an entry
// changes which one a caller sees first.
constexpr std::array<std::string_view, 3> number_core = {"coreNumber", "coreBars", "coreSteps"};
constexpr std::array<std::string_view, 3> number_fallback = {"mdkBigNumber", "statCounter", "scaleCompare"};
constexpr std::array<std::string_view, 2> timeline_core = {"coreTimeline", "coreSteps"};
constexpr std::array<std::string_view, 1> timeline_fallback = {"timelineFlow"};
constexpr std::array<std::string_view, 2> document_core = {"coreDocument", "coreQuote"};
constexpr std::array<std::string_view, 4> document_fallback = {"archiveClipping", "classifiedDoc", "newspaperFront",
                                                               "mdkQuote"};

// The type strings are matched exactly, and a graphic type without a row gets an empty list. A new
// type therefore needs its row here as well as its two arrays above.
constexpr std::array<GraphicComponents, 4> graphic_component_table = {{
    {"map", map_core, map_fallback},
    {"number", number_core, number_fallback},
    {"timeline", timeline_core, timeline_fallback},
    {"quote_document", document_core, document_fallback},
}};

// Words that fit almost any picture of the archive stories and say nothing about which one.
constexpr std::array<std::string_view, 14> generic_subject_words = {
    "man",  "men",  "soldier", "soldiers", "people", "australian", "scene",
    "view", "near", "behind",  "front",    "across", "dusty",      "dry",
};

// Picture types whose subjects are not compared: graphics and portraits vary by themselves.
constexpr std::array<std::string_view, 5> unrepeatable_types = {"map", "number", "timeline", "portrait",
                                                                "quote_document"};

// Catalog entries that are not objects, or have no string under "name", are passed over instead of
// raising an error. The is_string test has to come before get_ref, which throws when the stored
// type differs.
bool in_catalog(std::span<const nlohmann::json> catalog, std::string_view name) {
    return std::any_of(catalog.begin(), catalog.end(), [&](const nlohmann::json& entry) {
        if (!entry.is_object()) return false;
        auto it = entry.find("name");
        return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == name;
    });
}

// The result follows the order of names, not that of the catalog, so the preference set in the
// tables survives the filtering.
std::vector<std::string> present_in(std::span<const std::string_view> names, std::span<const nlohmann::json> catalog) {
    std::vector<std::string> present;
    for (auto name : names)
        if (in_catalog(catalog, name)) present.emplace_back(name);
    return present;
}

// A key already in the list keeps its earlier place, which lets lists of falling priority be
// appended one after another.
void append_once(std::vector<std::string>& list, std::string_view key) {
    if (std::find(list.begin(), list.end(), key) == list.end()) list.emplace_back(key);
}

// Runs of white space become one blank and the ends lose theirs, so two texts compare equal when
// they have the same words in the same order, however they were wrapped.
std::string normalized_white(std::string_view text) {
    std::string out;
    for (auto word : base::split_white(text)) {
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    return out;
}

// Any four ASCII digits count as a year, 5000 as well as 1953. A trailing s is dropped first, so
// "1950s" is reduced to "1950" and passes, while a word made of nothing but s ends up empty and
// fails the length test.
bool is_year_word(std::string_view word) {
    auto core = alphanumeric_core(word);
    while (core.ends_with('s')) core.remove_suffix(1);
    return core.size() == 4 && std::all_of(core.begin(), core.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes every trailing s, not just one: "trucks" gives "truck" but "glass" gives "gla". The
// result is a key for comparison, not a word to show, and both sides of a comparison must go
// through here. It is a view into the argument and must not outlive it.
std::string_view without_trailing_s(std::string_view word) {
    while (word.ends_with('s')) word.remove_suffix(1);
    return word;
}

// Expects a word that has already lost its trailing s. The stop words are shortened the same way
// during the comparison, because "across" arrives here as "acro" and would not match its full
// form.
bool is_generic_subject_word(std::string_view trimmed) {
    return std::any_of(generic_subject_words.begin(), generic_subject_words.end(),
                       [&](std::string_view stop) { return without_trailing_s(stop) == trimmed; });
}

}  // namespace

std::span<const IllustrationMedium> illustration_medium_table() { return media; }

// An unknown key yields the first table entry rather than an error, so the order of the table
// decides the default look. The reference points into the constant table and stays valid.
const IllustrationMedium& medium_entry(std::string_view key) {
    for (const auto& medium : media)
        if (medium.key == key) return medium;
    return media.front();
}

// The editorial illustration always leads, the profile's own media follow, and the common extras
// close the list. A medium named in more than one of these sources appears once, at its earliest
// position.
std::vector<std::string> illustration_media(std::string_view video_type) {
    std::vector<std::string> keys = {"editorialIllustration"};
    for (auto key : profiles::lookup_video_type_profile(video_type).media) append_once(keys, key);
    for (auto key : extra_media) append_once(keys, key);
    return keys;
}

// The fallback names are used when the catalog has none of the core ones; the two lists are never
// mixed. With only "coreBars" and "statCounter" in the catalog, "number" gives just "coreBars". An
// empty result means an unknown type or a catalog with none of the row's names.
std::vector<std::string> graphic_components(std::string_view graphic_type, std::span<const nlohmann::json> catalog) {
    for (const auto& row : graphic_component_table) {
        if (row.type != graphic_type) continue;
        auto core = present_in(row.core, catalog);
        return core.empty() ? present_in(row.fallback, catalog) : core;
    }
    return {};
}

// Kinds other than place, date and name have no preferred component and go straight to
// "lowerThird". The caller must handle an empty result, which comes back when the catalog has
// neither.
std::optional<std::string> tag_component(std::string_view kind, std::span<const nlohmann::json> catalog) {
    std::string_view preferred;
    if (kind == "placeDate" || kind == "place" || kind == "date")
        preferred = "corePlace";
    else if (kind == "name")
        preferred = "coreName";
    if (!preferred.empty() && in_catalog(catalog, preferred)) return std::string(preferred);
    if (in_catalog(catalog, "lowerThird")) return "lowerThird";
    return std::nullopt;
}

// The property names depend on the component, so the component has to be chosen before this is
// called.
nlohmann::json tag_props(std::string_view kind, std::string_view text, std::string_view sub,
                         std::string_view component) {
    auto props = nlohmann::json::object();
    if (component == "corePlace") {
        props["place"] = text;
        // On a date tag the text itself already fills "place", so sub is left out there.
        if (kind != "date" && !sub.empty()) props["date"] = sub;
        return props;
    }
    props["name"] = text;
    if (!sub.empty()) props["role"] = sub;
    // Components other than "coreName", such as "lowerThird", also need their variant and vertical
    // position set.
    if (component != "coreName") {
        props["variant"] = "line";
        props["y"] = 0.2;
    }
    return props;
}

// Summary and facts come first, then the section texts, each on a new line. Research and script
// may both be absent: without research the text starts with a newline, and with neither it is
// empty.
std::string research_lines(const production::Production& production) {
    std::string out;
    if (production.research) {
        out = production.research->summary;
        for (const auto& fact : production.research->facts) out += "\n" + fact.text;
    }
    if (production.script)
        for (const auto& section : production.script->sections) out += "\n" + section.text;
    return out;
}

std::string research_fact_line(const production::ResearchFact& fact) {
    return "- " + std::string(base::first_scalars(fact.text, 220));
}

// Returns a copy of the beats when they spell the section's text word for word, otherwise nothing,
// also when there are no beats. Differences in white space are forgiven, but a changed letter,
// capital or punctuation mark is not.
std::optional<std::vector<production::ScriptBeat>> beats_match_section_text(const production::ScriptSection& section) {
    if (section.beats.empty()) return std::nullopt;
    std::string joined;
    for (const auto& beat : section.beats) {
        // Beats are joined with a blank, so a beat boundary inside a word makes the comparison
        // fail.
        if (!joined.empty()) joined.push_back(' ');
        joined += beat.text;
    }
    if (normalized_white(joined) != normalized_white(section.text)) return std::nullopt;
    return section.beats;
}

// Drops the year words, then tidies what they leave behind. "the storm – 1953" first becomes "the
// storm –", then loses the dash and the blank before it, giving "the storm".
std::string strip_years(std::string_view text) {
    std::string out;
    for (auto word : base::split_white(text)) {
        if (is_year_word(word)) continue;
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    // What a dropped year leaves at the ends: "the storm, 1953" gives "the storm,".
    auto is_edge = [](std::string_view rest, bool front) {
        // The length of the mark is returned because the en dash takes several bytes in UTF-8.
        // Zero means no mark was found and ends the trimming loops, which also happens once the
        // text is empty.
        for (std::string_view mark : {" ", ",", "-", "–"})
            if (front ? rest.starts_with(mark) : rest.ends_with(mark)) return mark.size();
        return std::size_t{0};
    };
    // This view refers to out, so out must stay unchanged until the result has been built.
    std::string_view rest = out;
    while (auto n = is_edge(rest, true)) rest.remove_prefix(n);
    while (auto n = is_edge(rest, false)) rest.remove_suffix(n);
    std::string result;
    for (std::size_t pos = 0; pos < rest.size(); ++pos) {
        // A blank before a comma is what a year between them left.
        if (rest[pos] == ' ' && pos + 1 < rest.size() && rest[pos + 1] == ',') continue;
        result.push_back(rest[pos]);
    }
    return result;
}

// Being a set, the result counts a repeated word once, and "truck" and "trucks" share one entry.
// The length test runs on the shortened word and counts bytes.
std::set<std::string> subject_words(std::string_view subject) {
    std::set<std::string> words;
    for (const auto& word : base::significant_words(strip_years(subject))) {
        auto trimmed = without_trailing_s(word);
        if (trimmed.size() < 3 || is_generic_subject_word(trimmed)) continue;
        words.emplace(trimmed);
    }
    return words;
}

bool similar_picture_subject(std::span<const VisualItem> items, std::size_t i, std::size_t j) {
    if (i >= items.size() || j >= items.size()) return false;
    // Only the type of item j, the earlier picture, is looked at here; the type of item i plays no
    // part.
    if (base::is_one_of(unrepeatable_types, items[j].type)) return false;
    auto earlier = subject_words(items[j].subject);
    auto later = subject_words(items[i].subject);
    std::size_t shared = 0;
    for (const auto& word : earlier) shared += later.count(word);
    std::size_t smaller = std::min(earlier.size(), later.size());
    // The share is taken of the smaller set, so a long description can still match a short one.
    // With 3 and 4 words and 2 in common, 2 / 3 is about 0.67 and counts as similar; with 4 and 4
    // it is 0.5 and does not. A subject with a single word left can never match, since two shared
    // words are required.
    return smaller > 0 && shared >= 2 && static_cast<double>(shared) / static_cast<double>(smaller) >= 0.6;
}

// Looks back from i only, so a similar pair is reported at its later picture. The indices come out
// in ascending order, and an i past the end gives an empty list.
std::vector<std::size_t> similar_pictures(std::span<const VisualItem> items, std::size_t i) {
    std::vector<std::size_t> similar;
    for (std::size_t j = 0; j < i && j < items.size(); ++j)
        if (similar_picture_subject(items, i, j)) similar.push_back(j);
    return similar;
}

}  // namespace qb::agents
