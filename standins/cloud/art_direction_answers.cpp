// The art direction of AI stills in the stand-in, answered from the request's own lines as a
// careful art director would: one concrete prompt per listed scene from its visual note (else its
// narration) with the topic, the period and a varied framing; one look that refines the given
// medium with the palette; and the named people of the whole narration (runs of two or three
// capitalised words not opened by a plain sentence word) with the scenes whose lines name them.
#include "standin_internal.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::standin {

namespace {

// Answers an art direction request by fixed rules, with no state kept between calls. The schema
// check recognises the request by its shape; the answer function then cuts topic, palette,
// narration and scene listing out of the first text part by the literal phrases around them, so a
// change to that wording must be matched here. Scenes come from the listing, which is JSON, while
// people come from the narration: names are collected over the whole of it first, then looked up
// again line by line to gather scene ids.
const Json* item_properties(const Json& schema, std::string_view key) {
    const auto* properties = json_member(schema, "properties");
    const auto* list = properties ? json_member(*properties, key) : nullptr;
    const auto* items = list ? json_member(*list, "items") : nullptr;
    return items ? json_member(*items, "properties") : nullptr;
}

bool is_capitalised(std::string_view word) { return !word.empty() && word[0] >= 'A' && word[0] <= 'Z'; }

// Strips marks from both ends but keeps those inside, so "(Lovelace)," gives "Lovelace" and a word
// of marks alone gives an empty view. The cast is needed because std::isalnum is undefined for
// negative char values.
std::string_view bare_word(std::string_view word) {
    while (!word.empty() && !std::isalnum(static_cast<unsigned char>(word.back()))) word.remove_suffix(1);
    while (!word.empty() && !std::isalnum(static_cast<unsigned char>(word.front()))) word.remove_prefix(1);
    return word;
}

// The capitalised words that open a sentence without naming anyone.
bool is_sentence_opener(std::string_view word) {
    // The comparison is exact and case-sensitive, which is enough because the caller passes
    // capitalised words only.
    constexpr std::array<std::string_view, 22> openers = {
        "The",  "A",  "An",  "In",  "On",    "At",  "But",   "And",    "When", "Then", "This",
        "That", "It", "His", "Her", "Their", "One", "After", "Before", "From", "For",  "By"};
    return std::find(openers.begin(), openers.end(), word) != openers.end();
}

// Runs of two or three capitalised words, except those a sentence opens with a plain word.
std::vector<std::string> named_people(std::string_view text) {
    std::vector<std::string> names;
    auto words = base::split_white(text);
    for (std::size_t i = 0; i < words.size();) {
        // A closing bracket counts as a sentence end because narration lines start with their
        // scene id in brackets, so the word after "[s1]" opens a sentence.
        bool opens_sentence = i == 0 || words[i - 1].ends_with('.') || words[i - 1].ends_with(']') ||
                              words[i - 1].ends_with('!') || words[i - 1].ends_with('?');
        std::size_t j = i;
        std::vector<std::string_view> run;
        // Punctuation after a word closes the run, so "Ada Lovelace, Charles Babbage" gives two
        // names instead of a first one that swallows "Charles". is_capitalised also guarantees a
        // non-empty bare word, which the back() calls below rely on.
        while (j < words.size() && run.size() < 3 && is_capitalised(bare_word(words[j]))) {
            run.push_back(bare_word(words[j]));
            bool ends = words[j].back() != bare_word(words[j]).back();
            ++j;
            if (ends) break;
        }
        if (run.size() >= 2 && !(opens_sentence && is_sentence_opener(run[0]))) {
            std::string name;
            for (auto w : run) name += (name.empty() ? "" : " ") + std::string(w);
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        // A run is skipped whole, whether it became a name or not; without the i + 1 branch a
        // lower-case word would loop forever.
        i = j > i ? j : i + 1;
    }
    return names;
}

}  // namespace

// The top level must hold exactly look, scenes and people, and a scene exactly its three fields,
// whereas a person may carry further ones.
bool is_art_direction_schema(const Json& schema) {
    const auto* properties = json_member(schema, "properties");
    const auto* scene = item_properties(schema, "scenes");
    const auto* person = item_properties(schema, "people");
    return properties && properties->size() == 3 && properties->contains("look") && scene && person &&
           scene->size() == 3 && scene->contains("sceneId") && scene->contains("prompt") && scene->contains("focus") &&
           person->contains("name") && person->contains("sceneIds");
}

Json art_direction_answer(const Json& body) {
    const auto text = first_text_part(body);
    const auto topic = std::string(text_between(text, "Topic: ", "\n"));
    const auto palette = std::string(text_between(text, "\nDefault palette: ", "\n"));
    const auto narration = text_between(text, "(for context and for finding named real people):\n", "\n\nWrite ");
    // With exceptions switched off, a listing that does not parse becomes a discarded value, fails
    // is_array() below and leaves the scenes empty.
    auto listing =
        Json::parse(text_between(text, "Write a picture prompt for each of these scenes:\n", "\n\n\n"), nullptr, false);
    constexpr std::array<std::string_view, 3> framings = {"Wide establishing shot", "Medium shot", "Close-up detail"};
    Json scenes = Json::array();
    if (listing.is_array()) {
        // Counts the scenes written, not the entries read, so a skipped entry leaves no hole in
        // the cycle: the fourth written scene is a wide shot again.
        std::size_t n = 0;
        for (const auto& item : listing) {
            const auto* id = json_member(item, "id");
            if (!id || !id->is_string()) continue;
            std::string subject;
            if (const auto* note = json_member(item, "visualNote"); note && note->is_string())
                subject = std::string(base::trim(note->get<std::string>()));
            if (subject.empty())
                if (const auto* said = json_member(item, "narration"); said && said->is_string())
                    subject = std::string(base::trim(said->get<std::string>()));
            while (!subject.empty() && subject.back() == '.') subject.pop_back();
            auto words = filmable_words(subject);
            // Two filmable words or fewer, none included, make the focus an object; the topic that
            // stands in for an empty subject in the prompt is not counted.
            const bool object = words.size() <= 2;
            scenes.push_back(Json{
                {"sceneId", *id},
                {"prompt", fmt::format("{} of {}, a moment from the story of {}, real period objects and setting, "
                                       "35mm lens at eye level, soft natural light, quiet documentary mood",
                                       framings[n % framings.size()], subject.empty() ? topic : subject, topic)},
                {"focus", object ? "object" : "place"},
            });
            ++n;
        }
    }
    Json people = Json::array();
    for (const auto& name : named_people(narration)) {
        Json ids = Json::array();
        std::size_t start = 0;
        while (start < narration.size()) {
            auto end = narration.find('\n', start);
            // The last line has no newline to find; its end becomes the text's size, and the start
            // set past it ends the loop.
            if (end == std::string_view::npos) end = narration.size();
            auto line = narration.substr(start, end - start);
            start = end + 1;
            if (line.find(name) == std::string_view::npos || !line.starts_with('[')) continue;
            // The id is what stands between the brackets: in "[s1] Ada" the bracket closes at 3,
            // so two characters from position 1 give "s1".
            ids.push_back(std::string(line.substr(1, line.find(']') - 1)));
        }
        people.push_back(Json{{"name", name}, {"sceneIds", std::move(ids)}});
    }
    return Json{{"look", fmt::format("{}, in one consistent light and era for {}",
                                     palette.empty() ? "natural colours" : palette, topic)},
                {"scenes", std::move(scenes)},
                {"people", std::move(people)}};
}

}  // namespace qb::standin
