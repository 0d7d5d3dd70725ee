// The story writer's helpers in the stand-in: a fact-sheet request is answered from its own
// notes the way a careful researcher would (facts are the notes' sentences, each citing the
// listed source it names or shares the most words with; the protagonist is the person the notes
// name most often; the scenes are the sentences about that person), and a script critique scores
// what an editor can measure in the script – its length against the target, sentences said twice,
// sentences without a fact of the notes, an opening that only restates the topic – so that a
// weak draft on the stand-in is rewritten the way the studio's gate rewrites a model's.
#include "standin_internal.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "agents/agents.hpp"
#include "base/text.hpp"
#include "base/words.hpp"

namespace qb::standin {

namespace {

// Answers two kinds of structured request by rule, without a model. For each, a predicate
// recognises the wanted answer by the members of its JSON schema, and an answer method cuts its
// input out of the prompt by fixed headings, so these headings and the prompt's wording have to
// stay in step. The fact sheet is built from one list of note sentences, whose order ties facts
// and scenes together. The critique hands the script to judge_script and turns its findings into
// scores. No state is kept here between calls.
constexpr std::size_t max_facts = 20;
// Filled in two passes: first with sentences about the protagonist, then with other sentences if
// places are left.
constexpr std::size_t max_story_scenes = 4;
constexpr std::size_t max_quotes = 3;
// Once this many facts carry a hook, the later ones are marked "none".
constexpr std::size_t max_marked_hooks = 4;
constexpr std::size_t see_max_words = 20;
// Both the starting mark and the ceiling: no score of the critique goes above it.
constexpr std::int64_t critic_score = 8;

// Every key must be there and others may be, so a schema that gains a member is still recognised
// and one that loses a listed member is not.
bool has_members(const Json& properties, std::initializer_list<std::string_view> keys) {
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view k) { return json_member(properties, k); });
}

// `n` is the number printed in the list, which need not be the position in the vector; it is what
// citations carry. `words` is a set because cited_numbers looks up each word of a sentence in it.
struct ListedSource {
    std::uint32_t n = 0;
    std::set<std::string> words;
};

// "[n] title – url" lines of the numbered source list.
std::vector<ListedSource> listed_sources(std::string_view list) {
    std::vector<ListedSource> out;
    std::size_t pos = 0;
    while (pos < list.size()) {
        auto end = list.find('\n', pos);
        // find gives npos on a last line without a line break; the line then runs to the end of
        // the list, and the next position ends the loop.
        auto line = list.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? list.size() : end + 1;
        if (!line.starts_with('[')) continue;
        std::uint32_t n = 0;
        auto [stop, ec] = std::from_chars(line.data() + 1, line.data() + line.size(), n);
        // A line without digits after the bracket, or with a number too large for 32 bits, is no
        // source. The end test stands before the read of *stop, since a line such as "[12" stops
        // at its very end.
        if (ec != std::errc() || stop == line.data() + line.size() || *stop != ']') continue;
        auto title = line.substr(static_cast<std::size_t>(stop - line.data()) + 1);
        // Cut at the last dash, so a title keeps a dash of its own: "Storm – the log – address"
        // leaves "Storm – the log". Without a dash rfind gives npos and the whole rest of the line
        // is the title.
        title = title.substr(0, title.rfind(" – "));
        auto words = base::significant_words(title);
        out.push_back({n, {words.begin(), words.end()}});
    }
    return out;
}

// A note sentence with the source markers ("[2]") it carries taken out and kept as numbers.
struct NoteSentence {
    std::string text;
    std::vector<std::uint32_t> marked;
};

// Copies the sentence and leaves out each number in brackets: "The lamp failed [2]." becomes "The
// lamp failed." with 2 marked, if source 2 is listed. Other brackets, such as "[sic]", stay in the
// text.
NoteSentence strip_markers(std::string_view sentence, const std::vector<ListedSource>& sources) {
    NoteSentence out;
    std::size_t pos = 0;
    while (pos < sentence.size()) {
        if (sentence[pos] == '[') {
            std::uint32_t n = 0;
            auto [stop, ec] = std::from_chars(sentence.data() + pos + 1, sentence.data() + sentence.size(), n);
            // The closing bracket must follow the digits at once; the bounds test comes before the
            // read, as a sentence may break off after "[2".
            if (ec == std::errc() && stop < sentence.data() + sentence.size() && *stop == ']') {
                // A number missing from the source list is taken out of the text but not kept, so
                // a fact does not cite a source the request did not name. A number marked twice is
                // kept once, which matters because two kept numbers make a fact "confirmed".
                bool listed = std::any_of(sources.begin(), sources.end(), [&](const auto& s) { return s.n == n; });
                if (listed && std::find(out.marked.begin(), out.marked.end(), n) == out.marked.end())
                    out.marked.push_back(n);
                pos = static_cast<std::size_t>(stop - sentence.data()) + 1;
                continue;
            }
        }
        out.text.push_back(sentence[pos]);
        ++pos;
    }
    // A marker taken out leaves two blanks side by side; splitting and joining again gives single
    // ones.
    std::string joined;
    for (auto word : base::split_white(out.text)) {
        // A marker that stood before a full stop leaves "word ." behind.
        if (!joined.empty() && word != "." && word != ",") joined.push_back(' ');
        joined.append(word);
    }
    out.text = std::move(joined);
    return out;
}

// The sources a sentence cites: those it marks, else the listed one whose title shares the most
// words with it, else the sources in turn.
std::vector<std::uint32_t> cited_numbers(const NoteSentence& sentence, const std::vector<ListedSource>& sources,
                                         std::size_t index) {
    if (!sentence.marked.empty()) return sentence.marked;
    if (sources.empty()) return {};
    auto words = base::significant_words(sentence.text);
    std::size_t best = 0;
    // The fallback when no title shares a word: with three sources, the sentence at index 4 gets
    // the second one (4 % 3 = 1). The remainder needs the empty test above.
    std::uint32_t best_n = sources[index % sources.size()].n;
    for (const auto& source : sources) {
        auto shared = static_cast<std::size_t>(
            std::count_if(words.begin(), words.end(), [&](const auto& w) { return source.words.count(w) > 0; }));
        // Strictly greater, so on a tie the source listed first wins, and a count of 0 does not
        // displace the source taken in turn.
        if (shared > best) {
            best = shared;
            best_n = source.n;
        }
    }
    return {best_n};
}

// Wants a capital first and a small letter somewhere after it: "Holm" and "McKay" count, while
// "NASA", "1912" and a lone "A" do not and so end a run of name words.
bool is_name_word(std::string_view word) {
    std::size_t pos = 0;
    if (word.empty() || !base::is_upper_case_letter(base::next_scalar(word, pos))) return false;
    while (pos < word.size())
        if (base::is_lower_case_letter(base::next_scalar(word, pos))) return true;
    return false;
}

constexpr std::array<std::string_view, 24> not_name_words = {
    "The", "A",     "An",   "In",   "On", "At", "By",  "When", "After", "Before", "During", "His",
    "Her", "Their", "This", "That", "It", "He", "She", "They", "Of",    "For",    "From",   "With",
};

// The person the notes name most often: runs of two or more capitalised words (a leading
// sentence word such as "The" left out), counted by their last word and named by the form of
// the run seen most often ("Keeper Anna Holm" once and "Anna Holm" three times give the latter).
std::string named_protagonist(const std::vector<NoteSentence>& sentences) {
    // `mentions` is the sum of the counts in `forms`, which keeps each written form of the name in
    // order of first appearance.
    struct Person {
        std::size_t mentions = 0;
        std::vector<std::pair<std::string, std::size_t>> forms;
    };
    // The vector keeps the order of first appearance, and that settles ties when the best person
    // is chosen below.
    std::vector<std::pair<std::string, Person>> people;
    auto note = [&](const std::vector<std::string>& run) {
        std::string name;
        for (const auto& part : run) name += (name.empty() ? "" : " ") + part;
        // Found by the last word alone, so any two runs that end alike count as one person,
        // whatever stands in front.
        auto it = std::find_if(people.begin(), people.end(), [&](const auto& p) { return p.first == run.back(); });
        // insert may move the elements, so the iterator is taken anew from its result.
        if (it == people.end()) it = people.insert(people.end(), {run.back(), Person{}});
        ++it->second.mentions;
        auto form = std::find_if(it->second.forms.begin(), it->second.forms.end(),
                                 [&](const auto& f) { return f.first == name; });
        if (form == it->second.forms.end())
            it->second.forms.push_back({name, 1});
        else
            ++form->second;
    };
    for (const auto& sentence : sentences) {
        std::vector<std::string> run;
        // Closes the current run. Leading words go first, so "When Anna Holm" counts as "Anna
        // Holm"; the length is tested after that, so "The Harbour" shrinks to one word and is not
        // counted. A surname on its own adds no mention either.
        auto flush = [&] {
            while (!run.empty() && base::is_one_of(not_name_words, run.front())) run.erase(run.begin());
            if (run.size() >= 2) note(run);
            run.clear();
        };
        for (auto word : base::split_white(sentence.text)) {
            std::string_view bare = word;
            bool ends_run = false;
            // Punctuation at the end of a word closes the run after it: "Anna Holm, Keeper" gives
            // "Anna Holm" and lets "Keeper" start a run of its own. Without this, names in a list
            // would join into one.
            while (!bare.empty() && std::string_view(",.;:!?)\"'").find(bare.back()) != std::string_view::npos) {
                bare.remove_suffix(1);
                ends_run = true;
            }
            while (!bare.empty() && std::string_view("(\"'").find(bare.front()) != std::string_view::npos)
                bare.remove_prefix(1);
            if (is_name_word(bare)) {
                run.emplace_back(bare);
                if (ends_run) flush();
            } else {
                flush();
            }
        }
        // A sentence may end without punctuation, and a name still open at its end would be lost
        // without this call.
        flush();
    }
    const Person* best = nullptr;
    for (const auto& [last, person] : people)
        if (!best || person.mentions > best->mentions) best = &person;
    // No run of two name words anywhere: the empty result makes the caller fall back on the idea.
    if (!best) return {};
    const auto* form = &best->forms.front();
    for (const auto& candidate : best->forms)
        if (candidate.second > form->second) form = &candidate;
    return form->first;
}

// Expects lower-case text and looks for parts of words, so "photographer" counts as a photo. The
// first group that fits wins: a sentence with both "filmed" and "letter" is footage.
std::string_view material_of(std::string_view lower) {
    auto has = [&](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(),
                           [&](std::string_view w) { return lower.find(w) != std::string_view::npos; });
    };
    if (has({"footage", "filmed", "newsreel", "video"})) return "footage";
    if (has({"photo", "photograph", "picture"})) return "photo";
    if (has({"letter", "document", "diary", "report", "telegram", "record"})) return "document";
    return "none";
}

// A digit goes before a contrast word: "But 12 ships sank" is a "number". `lower` needs a blank at
// each end, or a "But" that opens the sentence would not match " but ".
std::string_view hook_of(std::string_view text, std::string_view lower) {
    if (std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return "number";
    for (auto word : {" but ", " yet ", " although ", " despite "})
        if (lower.find(word) != std::string_view::npos) return "contradiction";
    return "none";
}

// The words inside the first pair of double quotes of a sentence, straight or curly.
std::optional<std::string> quoted_words(std::string_view text) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> pairs = {{
        {"\"", "\""},
        {"“", "”"},
        {"„", "“"},
    }};
    // The pairs are tried in this order, not by their place in the text, and an unclosed or empty
    // pair moves on to the next. A low opening mark reaches the third pair this way: its closing
    // mark looks like an opening one of the second pair, which then finds no end.
    for (auto [open, close] : pairs) {
        auto start = text.find(open);
        if (start == std::string_view::npos) continue;
        start += open.size();
        auto end = text.find(close, start);
        if (end == std::string_view::npos) continue;
        auto words = base::trim(text.substr(start, end - start));
        if (!words.empty()) return std::string(words);
    }
    return std::nullopt;
}

std::string first_words(std::string_view text, std::size_t count) {
    std::string out;
    std::size_t taken = 0;
    for (auto word : base::split_white(text)) {
        // The count goes up as it is compared: with `count` 2, the words at 0 and 1 are taken and
        // the third ends the loop. A shorter text comes back with all its words.
        if (taken++ == count) break;
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    return out;
}

}  // namespace

// Looks through `scenes` and its `items` down to the members of one scene, so that a schema with
// the same outer names alone is not taken for a fact sheet. A missing level on the way gives
// false.
bool is_story_fact_sheet_schema(const Json& schema) {
    const auto* properties = json_member(schema, "properties");
    if (!properties || !has_members(*properties, {"summary", "focus", "scenes", "quotes", "facts", "conflicts"}))
        return false;
    const auto* scenes = json_member(*properties, "scenes");
    const auto* items = scenes ? json_member(*scenes, "items") : nullptr;
    const auto* scene = items ? json_member(*items, "properties") : nullptr;
    return scene && has_members(*scene, {"moment", "see", "material"});
}

// The notes without the tag lines of the page blocks inside them ("<source url=… title=…>" and
// its neutralised close): a reader takes the pages' text, not their wrapping.
std::string without_page_tags(std::string_view notes) {
    std::string out;
    while (!notes.empty()) {
        auto end = notes.find('\n');
        auto line = notes.substr(0, end);
        // On the last line `end` may be npos, and npos + 1 would wrap to 0: nothing would be
        // removed and the loop would not end.
        notes.remove_prefix(end == std::string_view::npos ? notes.size() : end + 1);
        auto trimmed = base::trim(line);
        if (trimmed.starts_with("<source ") || trimmed.starts_with("<\\/source") || trimmed.starts_with("</source"))
            continue;
        out.append(line).push_back('\n');
    }
    return out;
}

// Works in passes over one list of sentences: facts, scenes and quotes together, then scenes from
// the sentences left over, then a sort. Without a usable sentence the lists are empty, but the
// answer still has all its members.
Json story_fact_sheet_answer(const Json& body) {
    auto user_text = first_text_part(body);
    // A view into user_text, which must stay alive to the end of the method because the notes are
    // cut from this view.
    std::string_view text = user_text;
    auto idea = text_between(text, "USER IDEA: ", "\n");
    auto sources = listed_sources(text_between(text, "NUMBERED SOURCES:\n", "\n\nNOTES:"));
    auto notes_at = text.rfind("<source>\n");
    std::string_view notes;
    if (notes_at != std::string_view::npos) {
        // Nine characters are the tag and its line break. The close is sought from the end, so
        // that an earlier one inside the notes does not cut them short; without a close the notes
        // run to the end of the text.
        notes = text.substr(notes_at + 9);
        if (auto close = notes.rfind("\n</source>"); close != std::string_view::npos) notes = notes.substr(0, close);
    }

    std::vector<NoteSentence> sentences;
    bool unsourced = false;
    for (const auto& sentence : agents::split_sentences(without_page_tags(notes))) {
        // The notice is no fact, so it is left out of the sentences. Its flag holds for the whole
        // sheet, wherever it stands: no citations, no hooks, and each fact "uncertain".
        if (sentence == no_sources_notice) {
            unsourced = true;
            continue;
        }
        auto stripped = strip_markers(sentence, sources);
        // Counted after the markers are out: "Storm came early [2]" has three words and is
        // dropped.
        if (agents::count_words(stripped.text) >= 4) sentences.push_back(std::move(stripped));
    }

    auto protagonist = named_protagonist(sentences);
    // The last word of the name, "Holm" for "Anna Holm". For an empty name rfind gives npos, npos
    // + 1 is 0, and the surname is empty too. This has to come before the next line, or the last
    // word taken from the idea would pass for a surname.
    std::string surname = protagonist.substr(protagonist.rfind(' ') + 1);
    if (protagonist.empty()) protagonist = first_words(idea, 8);

    Json facts = Json::array();
    Json scenes = Json::array();
    Json quotes = Json::array();
    std::size_t hooks = 0;
    std::string last_about_protagonist;
    // Each pass adds exactly one fact, so fact i belongs to sentence i, and the filling of scenes
    // below relies on that. Sentences past the twentieth are not looked at here.
    for (std::size_t i = 0; i < sentences.size() && facts.size() < max_facts; ++i) {
        const auto& sentence = sentences[i];
        auto cited = unsourced ? std::vector<std::uint32_t>() : cited_numbers(sentence, sources, i);
        // cited_numbers gives more than one number from markers alone, so "confirmed" needs two
        // different listed sources marked in the sentence itself; a source matched by its title
        // makes it "likely".
        std::string confidence = cited.empty() ? "uncertain" : cited.size() > 1 ? "confirmed" : "likely";
        auto lower = base::to_lower(" " + sentence.text + " ");
        auto hook = hook_of(sentence.text, lower);
        // A hook needs a source behind it. The count goes up after this line, so a hook dropped
        // here uses up none of the four places.
        if (hook != "none" && (hooks >= max_marked_hooks || cited.empty())) hook = "none";
        if (hook != "none") ++hooks;
        facts.push_back(Json{{"text", sentence.text}, {"confidence", confidence}, {"sources", cited}, {"hook", hook}});

        bool about_protagonist = !surname.empty() && sentence.text.find(surname) != std::string::npos;
        // Overwritten each time, so after the loop it holds the last of these sentences, which
        // becomes the answer to the focus question.
        if (about_protagonist) last_about_protagonist = sentence.text;
        // Without a surname there is nobody to prefer, and the first sentences are taken as they
        // come.
        if ((about_protagonist || surname.empty()) && scenes.size() < max_story_scenes)
            scenes.push_back(Json{{"moment", sentence.text},
                                  {"see", first_words(sentence.text, see_max_words)},
                                  {"material", material_of(lower)},
                                  {"confidence", confidence},
                                  {"sources", cited}});
        // The words are credited to the protagonist when the surname stands anywhere in the same
        // sentence, else to "unknown". Once three quotes are taken, a later quoting sentence is
        // still a fact.
        if (auto words = quoted_words(sentence.text); words && quotes.size() < max_quotes)
            quotes.push_back(Json{{"words", *words},
                                  {"who", about_protagonist ? protagonist : std::string("unknown")},
                                  {"confidence", confidence},
                                  {"sources", cited}});
    }
    // Too few sentences about the protagonist: the story's other moments fill the scenes.
    for (std::size_t i = 0; i < sentences.size() && scenes.size() < max_story_scenes; ++i) {
        const auto& moment = sentences[i].text;
        // Compared by text, so this pass does not add a sentence again that the notes hold twice.
        bool taken = std::any_of(scenes.begin(), scenes.end(), [&](const Json& s) { return s["moment"] == moment; });
        if (taken) continue;
        // Copied from fact i so that a scene and the fact of the same sentence agree. From the
        // twenty-first sentence on there is no such fact, and the scene goes out as uncertain and
        // without sources.
        const auto& fact = facts.size() > i ? facts[i] : Json();
        scenes.push_back(Json{{"moment", moment},
                              {"see", first_words(moment, see_max_words)},
                              {"material", material_of(base::to_lower(moment))},
                              {"confidence", fact.is_object() ? fact["confidence"] : Json("uncertain")},
                              {"sources", fact.is_object() ? fact["sources"] : Json::array()}});
    }
    // Keep the scenes in the notes' order, which is the story's time order.
    std::vector<Json> ordered(scenes.begin(), scenes.end());
    // The scenes of the second pass stand at the end, whatever their place in the notes. A scene
    // carries no index, so its place is found by its text; equal texts give the same place, and
    // the stable sort leaves them as they were added.
    auto note_index = [&](const Json& scene) {
        for (std::size_t i = 0; i < sentences.size(); ++i)
            if (scene["moment"] == sentences[i].text) return i;
        return sentences.size();
    };
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const Json& a, const Json& b) { return note_index(a) < note_index(b); });

    std::string trimmed_idea(base::trim(idea));
    // An idea that is itself a question is used word for word; any other is replaced by a question
    // about the protagonist, who may here be the first eight words of the idea.
    auto question = trimmed_idea.ends_with('?') ? trimmed_idea : fmt::format("What happened to {}?", protagonist);
    // Falls back from the protagonist's last sentence to the last of all, then to an empty text;
    // the middle test is needed because back() must not be called on an empty list.
    std::string answer = !last_about_protagonist.empty() ? last_about_protagonist
                         : sentences.empty()             ? std::string()
                                                         : sentences.back().text;
    // The notice opens the summary when there are no sources; at most two sentences follow, with a
    // blank only where text stands before.
    std::string summary = unsourced ? std::string(no_sources_notice) : std::string();
    for (std::size_t i = 0; i < sentences.size() && i < 2; ++i)
        summary += (summary.empty() ? "" : " ") + sentences[i].text;

    return Json{{"summary", summary},
                {"focus", Json{{"protagonist", protagonist}, {"question", question}, {"answer", answer}}},
                {"scenes", Json(ordered)},
                {"quotes", quotes},
                {"facts", facts},
                {"conflicts", Json::array()}};
}

// None of these names is asked for at the top of the fact sheet, so the two predicates look for
// different things. "language" is not among them, because the answer treats it as optional.
bool is_script_critique_schema(const Json& schema) {
    const auto* properties = json_member(schema, "properties");
    return properties && has_members(*properties, {"about", "hook", "clarity5s", "curiosity", "payoff", "showability",
                                                   "unsupported", "notes"});
}

namespace {

// The sentences of the critic's numbered listing: "1. [s1 hook] sentence ⟨visual | see⟩".
std::vector<std::string> numbered_sentences(std::string_view listing) {
    std::vector<std::string> out;
    for (auto line : text_lines(listing)) {
        auto dot = line.find(". [");
        // The number may take up to four characters: "12. [s1 hook] Text" has its dot at 2. A
        // first ". [" further in belongs to running text, and the line is skipped.
        if (dot == std::string_view::npos || dot == 0 || dot > 4) continue;
        auto close = line.find("] ", dot);
        if (close == std::string_view::npos) continue;
        auto text = line.substr(close + 2);
        // The last mark is cut, so an earlier one inside the sentence stays. A sentence left empty
        // is still added below and does not shift the places of those after it.
        if (auto mark = text.rfind(" ⟨"); mark != std::string_view::npos) text = text.substr(0, mark);
        out.emplace_back(base::trim(text));
    }
    return out;
}

// Reads the number that stands between `marker` and `after`: "TARGET: 45 s" gives 45. Without the
// marker, or without a number behind it, the result is 0.
double number_before(std::string_view text, std::string_view marker, std::string_view after) {
    auto at = text.find(marker);
    if (at == std::string_view::npos) return 0.0;
    auto rest = text.substr(at + marker.size());
    rest = rest.substr(0, rest.find(after));
    double value = 0.0;
    std::from_chars(rest.data(), rest.data() + rest.size(), value);
    return value;
}

}  // namespace

// A script of two or more sentences in which judge_script finds nothing gets 8 throughout; each
// finding lowers the scores it bears on. The notes are passed on as judge_script wrote them.
Json script_critique_answer(const Json& body) {
    auto text = first_text_part(body);
    auto listing = text_between(text, "SCRIPT:\n", "\nAUTOMATIC CHECKS FOUND:");
    auto sentences = numbered_sentences(listing);
    auto facts = text_between(text, "\n\n", "\n\n\nSCRIPT:\n");
    auto judged = judge_script(sentences, number_before(text, "TARGET: ", " s"), facts, topic_of_notes(facts));

    // A stranger who hears only the opening knows what it says, unless there is none.
    std::string about = sentences.empty() ? std::string("unclear") : sentences.front();
    // The lower bound is needed because the number of findings has no limit here: four repeats
    // give 8 - 8 = 0, which is raised to 1.
    auto clamp_score = [](std::int64_t value) { return std::clamp<std::int64_t>(value, 1, critic_score); };
    // Made signed before the subtraction, because size() is unsigned and 8 less a larger count
    // would wrap round to a huge score.
    const auto repeats = static_cast<std::int64_t>(judged.repeats.size());
    const auto factless = static_cast<std::int64_t>(judged.factless.size());
    std::int64_t hook = judged.hook_restates_topic ? 4 : critic_score;
    // The length is tested first: a script of one sentence or none gets 5 whatever it says, and 6
    // is for a longer one whose opening restates the topic.
    std::int64_t clarity = sentences.size() < 2 ? 5 : judged.hook_restates_topic ? 6 : critic_score;
    std::int64_t curiosity = clamp_score(critic_score - 2 * repeats);
    std::int64_t payoff = critic_score;
    if (judged.too_short || judged.too_long) {
        // A cap and not a fixed value, so a lower score stays: two repeats have already brought it
        // to 4.
        curiosity = std::min<std::int64_t>(curiosity, 5);
        // A question cannot be answered in a few seconds, nor land after twice the time.
        payoff = 4;
    }
    // The ending that only repeats the opening answers nothing.
    if (sentences.size() > 1 && std::any_of(judged.repeats.begin(), judged.repeats.end(),
                                            [&](const auto& r) { return r.first == sentences.size(); }))
        payoff = std::min<std::int64_t>(payoff, 4);
    // One point off for each sentence without a fact: three bring it to 5, seven or more to 1.
    std::int64_t showability = clamp_score(critic_score - factless);

    Json answer{{"about", about},
                {"hook", hook},
                {"clarity5s", clarity},
                {"curiosity", curiosity},
                {"payoff", payoff},
                {"showability", showability},
                {"unsupported", Json::array()},
                {"notes", judged.notes}};
    const auto* schema = json_member(body, "schema");
    const auto* properties = schema ? json_member(*schema, "properties") : nullptr;
    // Added only when the schema has the member, so that the answer fits schemas with and without
    // it.
    if (properties && json_member(*properties, "language")) answer["language"] = Json::array();
    return answer;
}

}  // namespace qb::standin
