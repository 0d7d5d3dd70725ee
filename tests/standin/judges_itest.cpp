// The stand-in's writers and editors on requests with little in them: the proofreading of
// on-screen texts mends a doubled word and a stray capital and leaves names and abbreviations
// alone; research without any page says that it had nothing to cite, and its fact sheet cites
// nothing; a story script written from such research still has the length the prompt asks for,
// says no sentence twice and does not open by repeating the topic; a short script has the
// sections its format asks for at the least where its length allows them; a list format gets
// its entries, ranked as the format asks, from its own topic.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include <fmt/format.h>

#include "agents/agents.hpp"
#include "cloud/standin_internal.hpp"

namespace qb::test {
namespace {

using nlohmann::json;

json string_schema() { return {{"type", "string"}}; }

// The story writer's answer schema as far as the stand-in reads it.
json story_writer_schema() {
    // The empty object for sentences sets no condition on them, yet the tests read a "text" and a
    // "see" from each one. Sections here hold a list of sentences, where the short script schemas
    // further down hold a label and one text.
    return {{"type", "object"},
            {"properties",
             {{"focus", {{"type", "object"}}},
              {"chain", {{"type", "array"}}},
              {"title", string_schema()},
              {"sections",
               {{"type", "array"},
                {"items",
                 {{"type", "object"},
                  {"properties", {{"purpose", string_schema()}, {"sentences", json::object()}}}}}}}}}};
}

json screen_text_schema() {
    // The proofreading test reads all three fields back: the id ties an answer to its request
    // line, the text is the mended wording, and the note says what was changed.
    json item = {{"type", "object"},
                 {"properties", {{"id", string_schema()}, {"text", string_schema()}, {"note", string_schema()}}}};
    return {{"type", "object"}, {"properties", {{"items", {{"type", "array"}, {"items", item}}}}}};
}

TEST(StandinJudges, ProofreadingMendsDoubledWordsAndStrayCapitalsOnly) {
    // An empty note goes with a text that must come back unchanged; a filled one quotes the word
    // that was mended.
    struct Case {
        std::string text;
        std::string mended;
        std::string note;
    };
    // A doubled word is matched without regard to case: "The the hive" keeps the first spelling,
    // "The", while the note names it in lower case. Punctuation after the dropped word stays, so
    // "honey honey." ends as "honey.". A repeat across a sentence end, as in "The end. End of
    // story", is no doubling. "HOney" and "hiVE" are mended, but "NASA", "eBay" and "McCartney"
    // also have capitals past the first letter and must survive, so a rule that lowers every inner
    // capital would fail here.
    const std::vector<Case> cases = {
        {"The the hive at dawn", "The hive at dawn", "The word \"the\" was doubled"},
        {"Sealed with with wax.", "Sealed with wax.", "The word \"with\" was doubled"},
        {"A field of honey honey.", "A field of honey.", "The word \"honey\" was doubled"},
        {"HOney harvest", "Honey harvest", "\"HOney\" had a wrong capital"},
        {"the hiVE wakes", "the hive wakes", "\"hiVE\" had a wrong capital"},
        {"NASA data on bees", "NASA data on bees", ""},
        {"Sold on eBay", "Sold on eBay", ""},
        {"Paul McCartney", "Paul McCartney", ""},
        {"The end. End of story", "The end. End of story", ""},
    };
    // One JSON object per line, as dump() without an indent writes no line breaks and escapes the
    // quotes in a text. The ids run "s0/text", "s1/text" and so on, so that the answers can be
    // checked against the position of their case.
    std::string lines;
    for (std::size_t i = 0; i < cases.size(); ++i)
        lines += json{{"id", "s" + std::to_string(i) + "/text"}, {"text", cases[i].text}}.dump() + "\n";
    // The responder is found from the schema alone, before any text is seen. A schema that no
    // longer matches gives a null pointer, which the assertion stops before it is used.
    const auto* responder = standin::find_llm_responder(screen_text_schema());
    ASSERT_NE(responder, nullptr);
    EXPECT_EQ(responder->name, "on-screen texts");
    auto answer = responder->answer(
        {{"parts",
          {{{"type", "text"}, {"text", "RESEARCH (facts):\n\n\nNARRATION: x\n\nTEXTS (JSON lines):\n" + lines}}}},
         {"schema", screen_text_schema()}});
    // Every line needs an answer, also one that needs no mending. The loop below pairs answers and
    // cases by index, so a missing item has to end the test here.
    ASSERT_EQ(answer["items"].size(), cases.size()) << answer.dump(1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        EXPECT_EQ(answer["items"][i]["id"], "s" + std::to_string(i) + "/text");
        EXPECT_EQ(answer["items"][i]["text"], cases[i].mended);
        EXPECT_EQ(answer["items"][i]["note"], cases[i].note);
    }
}

TEST(StandinJudges, ResearchWithoutPagesSaysSoAndAStoryScriptStillHasTheAskedLength) {
    const std::string idea_block =
        "USER IDEA: How honeybees make honey\nTarget length: 30 s. Platform: tiktok. Language of narration: English.";
    // The request allows up to five searches, but the text is still expected to open with the
    // notice: permission to search does not count as having found a page.
    auto dossier = standin::research_dossier_result(
        {{"webSearch", {{"maxUses", 5}}}, {"parts", {{{"type", "text"}, {"text", idea_block}}}}});
    // The result may be empty and is dereferenced on the next line, so this has to be an assertion
    // that ends the test.
    ASSERT_TRUE(dossier);
    const auto text = (*dossier)["text"].get<std::string>();
    EXPECT_TRUE(text.starts_with(standin::no_sources_notice)) << text;

    json fact_schema = {
        {"type", "object"},
        {"properties",
         {{"summary", string_schema()},
          {"focus", {{"type", "object"}}},
          {"scenes",
           {{"type", "array"},
            {"items",
             {{"type", "object"},
              {"properties",
               {{"moment", string_schema()}, {"see", string_schema()}, {"material", string_schema()}}}}}}},
          {"quotes", {{"type", "array"}}},
          {"facts", {{"type", "array"}}},
          {"conflicts", {{"type", "array"}}}}}};
    // The request lists a numbered source [1], while the notes under it are the dossier text that
    // opens with the no-sources notice. The checks below settle which of the two counts: the
    // notice is carried into the summary and the listed page is not cited.
    auto sheet = standin::story_fact_sheet_answer(
        {{"parts",
          {{{"type", "text"},
            {"text", idea_block +
                         "\n\nNUMBERED SOURCES:\n[1] How honeybees make honey – overview – "
                         "https://example.org/research/how-honeybees-make-honey/overview\n\nNOTES:\n<source>\n" +
                         text + "\n</source>"}}}},
         {"schema", fact_schema}});
    EXPECT_TRUE(sheet["summary"].get<std::string>().starts_with(standin::no_sources_notice)) << sheet.dump(1);
    // The one fact is the topic itself, marked uncertain because nothing backs it. The count is
    // asserted first since the next lines read element 0.
    ASSERT_EQ(sheet["facts"].size(), 1u) << sheet.dump(1);
    EXPECT_EQ(sheet["facts"][0]["text"], "How honeybees make honey");
    EXPECT_EQ(sheet["facts"][0]["confidence"], "uncertain");
    // An empty array is not equal to null in this JSON library, so the field has to be present and
    // hold a list, even with nothing to cite.
    EXPECT_EQ(sheet["facts"][0]["sources"], json::array());

    // The story writer's request as the studio sends it for a 30 s explainer: about 71 words.
    const json story_schema = story_writer_schema();
    auto script = standin::story_script_answer(
        {{"system",
          "THIS VIDEO: 30 seconds, narration in English, about 71 words (the voice speaks          2.50 words "
          "per second – stay within ±10 %), 4-7 sections."},
         {"parts",
          {{{"type", "text"},
            {"text", idea_block + "\n\nRESEARCH – the chosen story:\nWe follow How honeybees make honey.\n\nFACTS "
                                  "(confirmed / likely may be stated; uncertain only attributed or left out):\n- "
                                  "(uncertain) How honeybees make honey"}}}},
         {"schema", story_schema}});
    // Sentences are gathered across all sections, so the repeat check and the first and last line
    // apply to the script as a whole and not to one section.
    std::vector<std::string> sentences;
    std::size_t words = 0;
    for (const auto& section : script["sections"])
        for (const auto& sentence : section["sentences"]) {
            sentences.push_back(sentence["text"]);
            words += agents::count_words(sentences.back());
            // The limits of 4 and 16 words apply to each sentence on its own, so the total cannot
            // be reached with fragments or with one overlong line.
            EXPECT_GE(agents::count_words(sentences.back()), 4u) << sentences.back();
            EXPECT_LE(agents::count_words(sentences.back()), 16u) << sentences.back();
            EXPECT_FALSE(sentence["see"].get<std::string>().empty());
        }
    // Ten per cent around 71 words is 63.9 to 78.1. The upper limit below is the top of that
    // window in whole words; the lower one is a little wider, at 60. The dump replaces invalid
    // UTF-8 because the default handler throws on it, which would hide the failed check behind an
    // exception.
    EXPECT_GE(words, 60u) << script.dump(1, ' ', false, json::error_handler_t::replace);
    EXPECT_LE(words, 78u) << script.dump(1, ' ', false, json::error_handler_t::replace);
    // A set drops equal strings, so its size matches the list only if no sentence occurs twice.
    EXPECT_EQ(std::set<std::string>(sentences.begin(), sentences.end()).size(), sentences.size())
        << script.dump(1, ' ', false, json::error_handler_t::replace);
    // front() and back() are undefined on an empty vector, and the checks before this one let the
    // test go on.
    ASSERT_FALSE(sentences.empty());
    // The topic is worked into a sentence, with its "How" in lower case, instead of standing alone
    // as the opening. The closing line takes it up again in other words.
    EXPECT_EQ(sentences.front(), "Here is how honeybees make honey, one step at a time.");
    EXPECT_EQ(sentences.back(), "Seen from start to finish, that is how honeybees make honey.");
    EXPECT_GE(script["sections"].size(), 4u);
}

TEST(StandinJudges, AStoryScriptWithoutFactsHasTheShapeOfItsFormatAndTheWholeTopic) {
    const json story_schema = story_writer_schema();
    // The idea and the format name are all that differ between calls, so differences in the
    // scripts come from these two. No facts or research are given, and the result is a flat list
    // without the section borders.
    auto script_of = [&](std::string_view idea, std::string_view format) {
        const auto block = fmt::format(
            "USER IDEA: {}\nTarget length: 30 s. Platform: tiktok. Language of narration: English.\nVIDEO FORMAT: {} "
            "\u2013 structure: hook, build, payoff",
            idea, format);
        auto script = standin::story_script_answer(
            {{"system",
              "THIS VIDEO: 30 seconds, narration in English, about 71 words (the voice speaks          2.50 words "
              "per second – stay within ±10 %), 4-7 sections."},
             {"parts", {{{"type", "text"}, {"text", block}}}},
             {"schema", story_schema}});
        std::vector<std::string> sentences;
        for (const auto& section : script["sections"])
            for (const auto& sentence : section["sentences"]) sentences.push_back(sentence["text"]);
        return sentences;
    };
    const auto joined = [](const std::vector<std::string>& sentences) {
        std::string out;
        for (const auto& s : sentences) out += s + "\n";
        return out;
    };
    // A mystery asks its question, lays out evidence and theories and leaves the end open; its
    // topic is said whole, never cut before its last word.
    auto mystery = script_of("The ship found drifting in the Atlantic with no crew on board", "Mystery / true crime");
    // The first and last sentences are read below, and with three there is at least one between
    // them for the evidence and theories.
    ASSERT_GE(mystery.size(), 3u);
    EXPECT_NE(mystery.front().find("with no crew on board"), std::string::npos) << joined(mystery);
    EXPECT_NE(joined(mystery).find("theory"), std::string::npos) << joined(mystery);
    EXPECT_NE(mystery.back().find("open question"), std::string::npos) << joined(mystery);
    // A story follows somebody to a turn and an end.
    auto story = script_of("A young wolf finds its way home through the winter forest", "Story (animated)");
    ASSERT_GE(story.size(), 3u);
    EXPECT_NE(joined(story).find("turn"), std::string::npos) << joined(story);
    EXPECT_NE(story.back().find("ends"), std::string::npos) << joined(story);
    // An explanation goes step by step.
    auto steps = script_of("How a lighthouse lens throws its light", "How it works");
    EXPECT_EQ(steps.front(), "Here is how a lighthouse lens throws its light, one step at a time.") << joined(steps);
    // No two formats tell the same script.
    EXPECT_NE(joined(mystery).substr(mystery.front().size()), joined(story).substr(story.front().size()));
    // The mystery topic alone has 12 words, so a sentence that says it whole has 4 left for its
    // question before it breaks this limit.
    for (const auto* script : {&mystery, &story, &steps})
        for (const auto& sentence : *script) EXPECT_LE(agents::count_words(sentence), 16u) << sentence;
}

TEST(StandinJudges, AShortScriptHasTheSectionsItsFormatAsksForAtTheLeastWhereItsLengthAllowsThem) {
    json schema = {{"type", "object"},
                   {"properties",
                    {{"hooks", {{"type", "array"}}},
                     {"chosenHook", {{"type", "integer"}}},
                     {"title", string_schema()},
                     {"sections",
                      {{"type", "array"},
                       {"items",
                        {{"type", "object"},
                         {"properties",
                          {{"purpose", string_schema()}, {"label", string_schema()}, {"text", string_schema()}}}}}}}}}};
    // A motivation video of 15 s, whose format asks for three sections at the least. The opening
    // and the closing line of the first topic leave no room for a step within the word target,
    // but the shortest step fits below the top of the length window; the second topic's lines
    // alone reach that top, and the script stays short of sections rather than run long.
    const struct {
        // The idea and the words go into the prompt as they are. The other two fields are
        // expectations: an exact number of sections and the highest total of words that still
        // passes.
        const char* idea;
        const char* words;
        std::size_t sections;
        std::size_t most_words;
    } cases[] = {
        {"Discipline beats motivation", "28", 3, 30},
        {"Discipline beats motivation: the runner who trains at dawn", "29", 2, 35},
    };
    for (const auto& c : cases) {
        // Both requests ask for 3-6 sections, but only the first case gets three. In the second,
        // the word limit wins over the section minimum, and two sections are the expected answer.
        auto script = standin::script_writer_answer(
            {{"system", fmt::format("Length is critical: about {} words (the voice speaks 2.60 words per second). "
                                    "3-6 sections.",
                                    c.words)},
             {"parts",
              {{{"type", "text"},
                {"text", fmt::format("USER IDEA: {}\nTarget length: 10 s. Platform: tiktok. Language of narration: "
                                     "English.",
                                     c.idea)}}}},
             {"schema", schema}});
        EXPECT_EQ(script["sections"].size(), c.sections) << script.dump(1, ' ', false, json::error_handler_t::replace);
        std::vector<std::string> texts;
        std::size_t words = 0;
        for (const auto& section : script["sections"]) {
            texts.push_back(section["text"]);
            words += agents::count_words(texts.back());
        }
        // Whole section texts are compared here, so a step added to reach the minimum may not be a
        // copy of the opening or closing line.
        EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size())
            << script.dump(1, ' ', false, json::error_handler_t::replace);
        // The total may pass the number in the prompt, but not by much: 30 words where 28 were
        // asked for, and 35 where 29 were.
        EXPECT_LE(words, c.most_words) << script.dump(1, ' ', false, json::error_handler_t::replace);
    }
}

TEST(StandinJudges, AListFormatIsAnsweredWithItsRankedEntries) {
    json schema = {{"type", "object"},
                   {"properties",
                    {{"sections",
                      {{"type", "array"},
                       {"items",
                        {{"type", "object"},
                         {"properties",
                          {{"purpose", string_schema()}, {"label", string_schema()}, {"text", string_schema()}}}}}}}}}};
    // The count, the order and the subject come from the request; a short video keeps its length
    // with the ranks alone.
    const struct {
        const char* idea;
        const char* order;
        double seconds;
        // The labels do double duty: their number is the list length written into the prompt, and
        // their order is the order expected in the answer.
        std::vector<std::string> labels;
        // The idea without its leading "Top 5" or "The", which is how the hook has to name it.
        const char* subject;
    } cases[] = {
        {"Top 5 tallest volcanoes in the solar system",
         "counted DOWN from #5 to #1 (the best last)",
         60,
         {"#5", "#4", "#3", "#2", "#1"},
         "tallest volcanoes in the solar system"},
        {"The deepest lakes of Europe",
         "from #1 downwards (the best first, keep a surprise for the end)",
         45,
         {"#1", "#2", "#3", "#4"},
         "deepest lakes of Europe"},
        {"The fastest rockets that flew to the moon",
         "counted DOWN from #3 to #1 (the best last)",
         30,
         {"#3", "#2", "#1"},
         "fastest rockets that flew to the moon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idea);
        const auto count = c.labels.size();
        // The cast cuts off the fraction: 60 s gives 60 × 2.6 × 0.8 = 124.8 and so 124 words, 45 s
        // gives 93 and 30 s gives 62.
        const auto words = static_cast<std::size_t>(c.seconds * 2.6 * 0.8);
        auto script = standin::script_writer_answer(
            {{"system", fmt::format("Length is critical: about {} words in total (the voice speaks 2.60 words per "
                                    "second, target {} s). {}-{} sections.",
                                    words, c.seconds, count + 1, count + 3)},
             {"parts",
              {{{"type", "text"},
                {"text", fmt::format("USER IDEA: {}\nTarget length: {} s. Platform: tiktok. Language of narration: "
                                     "English.\nVIDEO FORMAT: Top list / countdown – structure: hook → one section per "
                                     "item\nList of exactly {} items, {}. Ranking criterion: the most fitting "
                                     "measurable criterion for the topic.\n\nNo research was done.",
                                     c.idea, c.seconds, count, c.order)}}}},
             {"schema", schema}});
        const auto& sections = script["sections"];
        // One section per entry plus a hook and an outro, so five entries make seven sections,
        // inside the 6-8 the prompt allows. The loop relies on this count when it looks up a label
        // for each section between the two ends.
        ASSERT_EQ(sections.size(), count + 2) << script.dump(1, ' ', false, json::error_handler_t::replace);
        EXPECT_EQ(sections.front()["purpose"], "hook");
        EXPECT_NE(sections.front()["text"].get<std::string>().find(c.subject), std::string::npos)
            << script.dump(1, ' ', false, json::error_handler_t::replace);
        EXPECT_EQ(sections.back()["purpose"], "outro");
        std::size_t total = 0;
        std::set<std::string> sentences;
        std::size_t said = 0;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const std::string text = sections[i]["text"];
            total += agents::count_words(text);
            // Every sentence raises the counter, but the set keeps a repeated one once. The
            // comparison after the loop therefore finds repeats within a section as well as
            // between sections.
            for (auto& sentence : agents::split_sentences(text)) {
                sentences.insert(sentence);
                ++said;
            }
            // The hook and the outro carry no rank. They are skipped only after their words and
            // sentences have been counted, so they still weigh in the totals.
            if (i == 0 || i + 1 == sections.size()) continue;
            // Section 0 is the hook, so section 1 belongs to label 0; counting down from #5,
            // section 1 must be "#5" and section 5 "#1".
            EXPECT_EQ(sections[i]["label"], c.labels[i - 1])
                << script.dump(1, ' ', false, json::error_handler_t::replace);
            // The rank is spoken first.
            EXPECT_TRUE(text.starts_with("Number ")) << text;
        }
        EXPECT_EQ(sentences.size(), said) << script.dump(1, ' ', false, json::error_handler_t::replace);
        // The factors make 0.765 of the words asked for: with 124 the script needs at least 95.
        EXPECT_GE(static_cast<double>(total), 0.85 * static_cast<double>(words) * 0.9)
            << script.dump(1, ' ', false, json::error_handler_t::replace);
        // The upper side is looser than for the story script: 1.3 × 124 is 161.2, so 161 words
        // pass and 162 do not.
        EXPECT_LE(static_cast<double>(total), 1.3 * static_cast<double>(words))
            << script.dump(1, ' ', false, json::error_handler_t::replace);
    }
}

}  // namespace
}  // namespace qb::test
