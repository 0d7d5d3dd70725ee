// The style bible in the stand-in, answered from the request's own lines as a careful director of
// photography would: a medium of the format's list that existed in the story's period, a palette
// and light that follow the topic's mood (night or day, fire), the period from the years the
// texts name, motifs and people from the topic and the script, and a hero object only where the
// script keeps naming one thing.
#include "standin_internal.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "agents/storyboard.hpp"
#include "base/text.hpp"
#include "cinematic/style_bible.hpp"

namespace qb::standin {

namespace {

// What read_request takes out of the prompt text. The order of media matters: the list comes with
// the most fitting medium first, and style_bible_answer takes the first one that suits the period.
struct Request {
    std::string topic;
    std::string title;
    std::string format;
    std::vector<std::string> media;
    std::string research;
    std::string script;
};

// Finds each part by its literal label, so a change of the prompt's wording has to be made here
// too. TOPIC is looked for without a line break before it, so it can stand on the very first line;
// the other labels must open a line.
Request read_request(std::string_view text) {
    Request r;
    r.topic = std::string(text_between(text, "TOPIC: ", "\n"));
    r.title = std::string(text_between(text, "\nTITLE: ", "\n"));
    // One line carries both the format and the media. In "FORMAT: story, most fitting first:
    // film35, engraving (choose" the format is what precedes the first space, and the media sit
    // between the two fixed phrases.
    auto format_line = text_between(text, "\nFORMAT: ", "\n");
    r.format = std::string(format_line.substr(0, format_line.find(' ')));
    auto media = text_between(format_line, "most fitting first: ", " (choose");
    while (!media.empty()) {
        auto comma = media.find(", ");
        r.media.emplace_back(media.substr(0, comma));
        // The last name has no comma after it, so the view is emptied to end the loop. Otherwise
        // the 2 steps over the comma and its space.
        media = comma == std::string_view::npos ? std::string_view() : media.substr(comma + 2);
    }
    // The research runs up to the SCRIPT label and so can span several lines, while the script is
    // a single line.
    r.research = std::string(text_between(text, "\nRESEARCH: ", "\nSCRIPT: "));
    r.script = std::string(text_between(text, "\nSCRIPT: ", "\n"));
    return r;
}

// The years of a text: runs of exactly four digits from 1000 to 2100.
std::vector<int> years_in(std::string_view text) {
    // Repeated years are kept, because period_of weighs how often early and late years occur.
    std::vector<int> years;
    for (std::size_t i = 0; i < text.size();) {
        auto start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        if (i == start) {
            ++i;
            continue;
        }
        // The length is tested before std::stoi, so a long run of digits cannot overflow an int.
        // "1890s" gives 1890, "12345" gives nothing, and i already stands behind the run.
        if (i - start != 4) continue;
        int year = std::stoi(std::string(text.substr(start, 4)));
        if (year >= 1000 && year <= 2100) years.push_back(year);
    }
    return years;
}

// The period the story plays in: its earliest year when most of its years are historical.
std::optional<int> period_of(const Request& r) {
    // The spaces between the parts keep digits at the end of one from joining digits at the start
    // of the next.
    auto years = years_in(r.topic + " " + r.title + " " + r.research + " " + r.script);
    auto early = std::count_if(years.begin(), years.end(), [](int y) { return y < 1950; });
    // Early years need a strict majority: 1888, 1891 and 2020 give 1888, but 1888 and 2020 alone
    // give no period. A text without years also returns here (0 <= 0), so min_element below never
    // sees an empty list.
    if (early * 2 <= static_cast<std::ptrdiff_t>(years.size())) return std::nullopt;
    return *std::min_element(years.begin(), years.end());
}

// Compared with words that are already lower-case and have at least five letters, so an entry with
// a capital or with fewer letters would never match.
constexpr std::string_view plain_words[] = {
    "about", "after", "again", "along", "before", "being",   "every",   "first",   "found",   "their",
    "there", "these", "thing", "those", "under",  "until",   "where",   "which",   "while",   "would",
    "night", "today", "years", "story", "nobody", "through", "without", "another", "nothing",
};

// Lower-case words of five letters or more that are not plain words, in order, each once.
std::vector<std::string> concrete_words(std::string_view text) {
    std::vector<std::string> words;
    for (auto raw : base::split_white(text)) {
        std::string word;
        // Digits and punctuation are dropped inside the word rather than splitting it:
        // "lighthouse's" becomes "lighthouses". next_scalar moves pos, which is why the loop has
        // no step of its own.
        for (std::size_t pos = 0; pos < raw.size();) {
            char32_t c = base::next_scalar(raw, pos);
            if (base::is_alphanumeric(c) && !(c >= '0' && c <= '9')) base::append_utf8(word, c);
        }
        word = base::to_lower(word);
        // Counts characters, not bytes, so accented letters do not make a short word pass as a
        // long one.
        if (base::scalar_count(word) < 5) continue;
        if (std::find(std::begin(plain_words), std::end(plain_words), word) != std::end(plain_words)) continue;
        if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    }
    return words;
}

// Real names: two capitalised words in a row that do not open a sentence.
std::vector<std::string> named_people(std::string_view text) {
    std::vector<std::string> people;
    auto words = base::split_white(text);
    auto capitalised = [](std::string_view w) {
        std::size_t pos = 0;
        return !w.empty() && base::is_upper_case_letter(base::next_scalar(w, pos)) && base::scalar_count(w) > 1;
    };
    // Starts at the second word, since the first one opens a sentence and the check needs a word
    // before the pair. The search ends at three names.
    for (std::size_t i = 1; i + 1 < words.size() && people.size() < 3; ++i) {
        auto before = words[i - 1];
        if (before.ends_with('.') || before.ends_with('!') || before.ends_with('?')) continue;
        auto first = words[i];
        auto last = words[i + 1];
        // Only the second word loses its punctuation, so "Ada Byron," is still found as "Ada
        // Byron".
        while (!last.empty() && std::string_view(",.;:!?").find(last.back()) != std::string_view::npos)
            last.remove_suffix(1);
        // A comma after the first word marks a list, as in "Paris, London", not a name. The order
        // of the tests matters: capitalised refuses an empty word before back() is called on it.
        if (!capitalised(first) || !capitalised(last) || first.back() == ',') continue;
        auto name = fmt::format("{} {}", first, last);
        if (std::find(people.begin(), people.end(), name) == people.end()) people.push_back(name);
        // Together with the loop's own step this passes the second word, so it cannot open another
        // pair.
        ++i;
    }
    return people;
}

// Decides whether the lens is worded as a virtual camera. A medium not listed here gets the
// painted or the 35mm wording in style_bible_answer.
bool is_3d(std::string_view medium) {
    return medium == "diorama3d" || medium == "lowpoly3d" || medium == "clay3d" || medium == "papercraft3d" ||
           medium == "mannequin3d";
}

}  // namespace

// Recognises the request by four property names that must all be present; their types are not
// looked at.
bool is_style_bible_schema(const Json& schema) {
    const auto* properties = json_member(schema, "properties");
    return properties && json_member(*properties, "mediumDesc") && json_member(*properties, "paletteHex") &&
           json_member(*properties, "graphicsLook") && json_member(*properties, "heroWords");
}

Json style_bible_answer(const Json& body) {
    auto r = read_request(first_text_part(body));
    auto period = period_of(r);
    // The mood comes from topic, title and script only. The research counts for the period and the
    // people, but not for night or fire.
    auto lower = base::to_lower(r.topic + " " + r.title + " " + r.script);
    bool night = mentions(lower, {"night", "dark", "moon", "storm", "midnight", "noc"});
    bool fire = mentions(lower, {"fire", "flame", "candle", "burn", "torch"});

    // Stays film35 when the request lists no media or none of them fits the period.
    std::string medium = "film35";
    auto fitting = std::find_if(r.media.begin(), r.media.end(),
                                [&](const std::string& m) { return cinematic::medium_fits_year(m, period); });
    if (fitting != r.media.end()) medium = *fitting;
    // Looked up after the choice is final, because the description, grade and graphics language in
    // the answer must belong to the chosen medium.
    const auto& row = agents::medium_entry(medium);

    // These three colours and the ones named in the palette text below are the same, in the same
    // order; change both together.
    Json palette_hex =
        night ? Json::array({"#0B0B0F", "#1B2A44", "#E0A030"}) : Json::array({"#3B2618", "#C8893A", "#2F6F73"});
    std::string palette = night ? "ink black #0B0B0F, night blue #1B2A44, lamp amber #E0A030"
                                : "deep umber #3B2618, warm ochre #C8893A, sea teal #2F6F73";
    std::string light = night ? "cold moonlight from one side, deep shadows, one warm lamp in the dark"
                              : "low warm sun from one side, long soft shadows";
    // Fire replaces the light of both night and day but leaves the palette alone: a candle in a
    // daytime story gives firelight with the umber and ochre colours.
    if (fire) light = "warm flickering firelight from the side against a cold dark background";
    std::string lens = is_3d(medium) ? "virtual 35mm camera, shallow depth of field, slow dolly height"
                       : (medium == "oilPainting" || medium == "engraving")
                           ? "classical painted perspective, soft edges falling into shadow"
                           : "35mm and 85mm lenses, shallow depth of field, fine grain";

    // Topic words come before title words, and once four are in, the rest are passed over.
    Json motifs = Json::array();
    for (const auto& word : concrete_words(r.topic + " " + r.title))
        if (motifs.size() < 4) motifs.push_back(word);

    // A fire at night gives embers, fog and grain; a day without fire gives dust and grain.
    Json fx = Json::array();
    if (fire) fx.push_back(night ? "embers" : "flicker-candle");
    fx.push_back(night ? "fog" : "dust");
    fx.push_back("grain");

    // Both hero fields stay empty unless the format is story or documentary and one word is
    // frequent enough.
    std::string hero_object;
    Json hero_words = Json::array();
    if (r.format == "story" || r.format == "documentary") {
        std::map<std::string, int> counts;
        // Kept in a named variable because the words split from it are views that must not outlive
        // the text.
        const auto lowered = base::to_lower(r.script);
        for (auto raw : base::split_white(lowered)) {
            // Called for one word at a time, since concrete_words lists each word once and would
            // hide the repeats if given the whole script.
            auto words = concrete_words(raw);
            if (!words.empty()) ++counts[words.front()];
        }
        // The map is sorted and max_element keeps the first of equals, so a tie goes to the
        // alphabetically earlier word: "anchor" beats "lantern" at four each.
        auto best = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
        // Needs at least three mentions. The test for end() covers a script with no concrete word.
        if (best != counts.end() && best->second >= 3) {
            hero_object = fmt::format("the {} in its real material and colour", best->first);
            hero_words = Json::array({best->first});
        }
    }

    // period_of returns only years before 1950, so this is true whenever a period was found.
    bool old = period && *period < 1975;
    // The era is cut down to its decade by integer division: 1888 / 10 * 10 is 1880, giving
    // "1880s". The graphics look follows night or day, while the title font follows the medium's
    // graphics language.
    return Json{
        {"medium", medium},
        {"mediumDesc", std::string(row.description)},
        {"palette", palette},
        {"paletteHex", palette_hex},
        {"light", light},
        {"lens", lens},
        {"era", period ? fmt::format("{}s", *period / 10 * 10) : std::string("present day")},
        {"place", ""},
        {"motifs", motifs},
        {"rules", Json::array({"No objects from after the story's period", "No crowds the narration does not name"})},
        {"grade", std::string(row.grade)},
        {"fx", fx},
        {"graphicsLang", std::string(row.graphics_language)},
        {"graphicsLook", night ? "steel" : "amber"},
        {"titleFont", row.graphics_language == "archive" ? "typewriter" : "serif"},
        {"people", named_people(r.research + " " + r.script)},
        {"continuity", Json::array()},
        {"music", old ? "restrained orchestral score: low strings and sparse piano, building slowly to the turn"
                      : "modern cinematic score: pulsing low synths and soft piano, building slowly to the turn"},
        {"heroObject", hero_object},
        {"heroWords", hero_words},
    };
}

}  // namespace qb::standin
