/*
 * Tests the catalogue of video types and what is derived from it: lookup by id, the JSON answer,
 * validation of user options, the prompt lines with their item count, and the guess of a type from
 * a topic. Expected tables are written out here, while the longer case lists come from JSON
 * fixtures. Options pass through as plain JSON objects, and a value missing there falls back to
 * the topic, the video length or the field's default, depending on the function.
 */
#include "profiles/video_types.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "profiles/profile.hpp"
#include "support/case_file.hpp"

namespace qb::profiles {
namespace {

using nlohmann::json;

// Whole pieces are appended, so a letter of several bytes is never split, and the result has times
// × piece.size() bytes. The length tests below depend on this.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// --- The catalogue -------------------------------------------------------------------------

TEST(VideoTypeCatalogue, NineTypesInTheirOrderWithNamesStylesAndLengths) {
    // The range is written as min, max, recommended, so {15, 120, 45} recommends 45 s. The option
    // counts add up to 10, the number of rows in the test of the option fields.
    struct Row {
        const char* id;
        const char* name;
        const char* default_style;
        std::vector<std::string> recommended;
        DurationRange range;
        std::size_t option_count;
    };
    const Row rows[] = {
        {"auto", "Let AI decide", "motion-pro", {"motion-pro", "documentary", "educational"}, {15, 120, 45}, 0},
        {"explainer", "How it works", "motion-pro", {"motion-pro", "educational", "bold-viral"}, {20, 90, 45}, 0},
        {"documentary",
         "Modern documentary",
         "documentary",
         {"documentary", "minimal-cinematic", "cinematic-story"},
         {30, 120, 60},
         0},
        {"top_list", "Top list", "countdown-pop", {"countdown-pop", "bold-viral", "motion-pro"}, {30, 120, 55}, 3},
        {"story",
         "Story (animated)",
         "cinematic-story",
         {"cinematic-story", "minimal-cinematic", "documentary"},
         {30, 120, 60},
         1},
        {"facts", "Facts", "bold-viral", {"bold-viral", "educational", "motion-pro"}, {20, 90, 40}, 1},
        {"mystery",
         "Mystery / true crime",
         "mystery",
         {"mystery", "minimal-cinematic", "documentary"},
         {30, 120, 60},
         1},
        {"motivation",
         "Motivation / quotes",
         "motivation-bold",
         {"motivation-bold", "luxury", "minimal-cinematic"},
         {15, 75, 35},
         2},
        {"news", "News summary", "news-clean", {"news-clean", "educational", "documentary"}, {20, 90, 45}, 2},
    };
    auto types = list_video_types();
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(types.size(), std::size(rows));
    for (std::size_t i = 0; i < types.size(); ++i) {
        const auto& type = types[i];
        const auto& row = rows[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(type.id, row.id);
        EXPECT_EQ(type.name, row.name);
        EXPECT_EQ(type.default_style_id, row.default_style);
        EXPECT_EQ(type.recommended_style_ids, row.recommended);
        // The default style has to be the first recommended one, so a change to either needs a
        // change to the other.
        EXPECT_EQ(type.recommended_style_ids.front(), type.default_style_id);
        EXPECT_EQ(type.duration_range, row.range);
        EXPECT_GE(type.duration_range.recommended, type.duration_range.min);
        EXPECT_LE(type.duration_range.recommended, type.duration_range.max);
        EXPECT_EQ(type.extra_fields.size(), row.option_count);
        EXPECT_EQ(type.preview_key, type.id);
        EXPECT_FALSE(type.tagline.empty());
        EXPECT_FALSE(type.description.empty());
        // Every topic hint carries its example topic in double quotation marks.
        EXPECT_NE(type.input_hint.find(", e.g. \""), std::string::npos) << type.input_hint;
        EXPECT_TRUE(type.input_hint.ends_with("\".")) << type.input_hint;
    }
    // Both ways of reaching the catalogue must give the same types in the same order.
    EXPECT_EQ(video_type_catalogue(), types);
}

TEST(VideoTypeCatalogue, OptionFieldsHaveTheShapeOfTheirKind) {
    // An empty pair of braces for min and max means no limit, and an empty choice list means the
    // field offers none. Numbers are written as 5.0 so that the default takes the number form and
    // not the text form.
    struct Row {
        const char* type;
        const char* key;
        const char* kind;
        OptionDefault default_value;
        std::optional<double> min, max;
        std::vector<std::string> choices;
    };
    const Row rows[] = {
        {"top_list", "itemCount", "number", 5.0, 3.0, 10.0, {}},
        {"top_list", "order", "select", std::string("countdown"), {}, {}, {"countdown", "ranking"}},
        {"top_list", "criterion", "text", std::string(), {}, {}, {}},
        {"story", "perspective", "select", std::string("third"), {}, {}, {"third", "first"}},
        {"facts", "factCount", "number", 5.0, 3.0, 8.0, {}},
        {"mystery", "ending", "select", std::string("open"), {}, {}, {"open", "solved"}},
        {"motivation", "quoteAuthor", "text", std::string(), {}, {}, {}},
        {"motivation", "tone", "select", std::string("intense"), {}, {}, {"intense", "calm"}},
        {"news", "period", "select", std::string("week"), {}, {}, {"today", "week", "month"}},
        {"news", "storyCount", "number", 1.0, 1.0, 5.0, {}},
    };
    // Counts the fields that found their row. The loop alone would notice a field without a row,
    // but not a row whose field is gone.
    std::size_t checked = 0;
    for (const auto& type : video_type_catalogue()) {
        for (const auto& field : type.extra_fields) {
            const Row* row = nullptr;
            // Keys are looked up together with their type, so two types could use the same key
            // with different settings.
            for (const auto& r : rows)
                if (type.id == r.type && field.key == r.key) row = &r;
            // Stops here for an unlisted field, since the lines below read through the pointer.
            ASSERT_NE(row, nullptr) << type.id << "." << field.key;
            SCOPED_TRACE(field.key);
            EXPECT_EQ(field.kind, row->kind);
            EXPECT_EQ(field.default_value, row->default_value);
            EXPECT_EQ(field.min, row->min);
            EXPECT_EQ(field.max, row->max);
            std::vector<std::string> values;
            for (const auto& choice : field.options) values.push_back(choice.value);
            EXPECT_EQ(values, row->choices);
            // Select fields carry choices and no hint; the others a hint and no choices.
            EXPECT_EQ(field.hint.has_value(), field.kind != "select");
            if (field.kind == "select") {
                // With no options given, the chosen value must be the field's default. std::get
                // also requires that default to be a text, and throws if it is a number.
                EXPECT_EQ(chosen_select_value(json::object(), field.key), std::get<std::string>(field.default_value));
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, std::size(rows));
}

// Lookup does not trim, fold case or treat "-" as "_". An unknown or empty id gives the explainer
// instead of an error, so a caller cannot tell from the result that the id was wrong.
TEST(VideoTypeCatalogue, FindMatchesTheIdExactlyAndFallsBackToExplainer) {
    struct Case {
        const char* id;
        const char* found;
    };
    const Case cases[] = {
        {"auto", "auto"},           {"news", "news"},       {"top_list", "top_list"},
        {"explainer", "explainer"}, {"", "explainer"},      {"Explainer", "explainer"},
        {"top-list", "explainer"},  {"news ", "explainer"}, {"NEWS", "explainer"},
    };
    for (const auto& c : cases) EXPECT_EQ(find_video_type(c.id).id, c.found) << '"' << c.id << '"';
}

// ordered_json keeps the keys as they stand in the text; the plain json type would sort them and
// hide a wrong order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST(VideoTypeCatalogue, CommandAnswerKeepsKeyOrderAndLeavesOutWhatAFieldKindLacks) {
    auto text = list_video_types_json();
    // Stops on an error, because the text is read through the result from here on.
    ASSERT_TRUE(text) << text.error().display();
    auto answer = nlohmann::ordered_json::parse(*text);
    ASSERT_TRUE(answer.is_array());
    ASSERT_EQ(answer.size(), 9u);
    const std::vector<std::string> type_keys = {"id",
                                                "name",
                                                "tagline",
                                                "description",
                                                "inputHint",
                                                "extraFields",
                                                "defaultStyleId",
                                                "recommendedStyleIds",
                                                "durationRange",
                                                "previewKey"};
    for (const auto& type : answer) EXPECT_EQ(keys_of(type), type_keys);
    // A type without options still writes an empty array; the key is not left out.
    for (std::size_t i : {0, 1, 2}) EXPECT_EQ(answer[i]["extraFields"], nlohmann::ordered_json::array());

    const auto& top_list = answer[3];
    ASSERT_EQ(top_list["id"], "top_list");
    const auto& fields = top_list["extraFields"];
    ASSERT_EQ(fields.size(), 3u);
    // Each kind writes only its own keys: a number has limits and a hint, a select has options,
    // and a text has a hint alone. An absent value means an absent key, not a null.
    EXPECT_EQ(keys_of(fields[0]), (std::vector<std::string>{"key", "label", "kind", "default", "min", "max", "hint"}));
    EXPECT_EQ(keys_of(fields[1]), (std::vector<std::string>{"key", "label", "kind", "default", "options"}));
    EXPECT_EQ(keys_of(fields[2]), (std::vector<std::string>{"key", "label", "kind", "default", "hint"}));
    // An empty default is still written, unlike values that are absent.
    EXPECT_EQ(fields[2]["default"], "");
    EXPECT_EQ(fields[1]["options"][0],
              (nlohmann::ordered_json{{"value", "countdown"}, {"label", "Countdown – winner last"}}));

    // Every number of the catalogue is written as a floating-point number.
    EXPECT_NE(
        text->find(
            R"("key":"itemCount","label":"Number of entries","kind":"number","default":5.0,"min":3.0,"max":10.0,)"),
        std::string::npos);
    EXPECT_NE(text->find(R"("durationRange":{"min":15.0,"max":120.0,"recommended":45.0},"previewKey":"auto"})"),
              std::string::npos);

    // The text reads back into the same catalogue.
    auto back = qb::json::read_text<std::vector<VideoType>>(*text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, list_video_types());
}

// A whole number such as 7 is read as the floating-point 7.0. Neither text has limits, hint or
// options, so those keys may be missing when reading. A list as the default is refused with a
// message that names both accepted forms.
TEST(VideoTypeCatalogue, OptionDefaultsReadOnlyTextsAndNumbers) {
    auto option = qb::json::read_text<VideoTypeOption>(R"({"key":"k","label":"L","kind":"number","default":7})");
    ASSERT_TRUE(option) << option.error().text();
    EXPECT_EQ(option->default_value, OptionDefault(7.0));
    auto bad = qb::json::read_text<VideoTypeOption>(R"({"key":"k","label":"L","kind":"text","default":[1]})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid type: sequence, expected a string or a number");
}

// --- Option validation ---------------------------------------------------------------------

TEST(VideoTypeOptions, ValidationReportsTheFirstViolation) {
    // Builds an object with count entries named key00, key01 and so on, all valid in themselves,
    // so that only their number can break a rule.
    auto entries = [](std::size_t count) {
        json object = json::object();
        for (std::size_t i = 0; i < count; ++i) object[fmt::format("key{:02}", i)] = i;
        return object;
    };
    struct Case {
        const char* what;
        json options;
        std::optional<std::string> message;
    };
    // Keys are limited to 40 bytes but texts to 200 characters. 21 letters "ž" take 42 bytes and
    // fail as a key, while 200 letters "ř" take 400 bytes and pass as a text. Too many entries and
    // a value that is not an object share one message.
    const Case cases[] = {
        {"empty object", json::object(), std::nullopt},
        {"twelve entries", entries(12), std::nullopt},
        {"thirteen entries", entries(13), "Video type options must be an object (max 12 entries)."},
        {"not an object", json::array({1, 2}), "Video type options must be an object (max 12 entries)."},
        {"key of 40 bytes", {{repeat("k", 40), 1}}, std::nullopt},
        {"key of 41 bytes", {{repeat("k", 41), 1}}, "Invalid video type option key."},
        {"key of 40 bytes in 20 letters", {{repeat("ž", 20), 1}}, std::nullopt},
        {"key of 42 bytes in 21 letters", {{repeat("ž", 21), 1}}, "Invalid video type option key."},
        {"text of 200 characters", {{"criterion", repeat("a", 200)}}, std::nullopt},
        {"text of 201 characters",
         {{"criterion", repeat("a", 201)}},
         "Option criterion is too long (max 200 characters)."},
        {"200 two-byte letters", {{"criterion", repeat("ř", 200)}}, std::nullopt},
        {"201 two-byte letters",
         {{"criterion", repeat("ř", 201)}},
         "Option criterion is too long (max 200 characters)."},
        {"array value", {{"tone", json::array({"calm"})}}, "Option tone must be text or a number."},
        {"object value", {{"tone", json::object()}}, "Option tone must be text or a number."},
        {"scalars pass", {{"tone", true}, {"itemCount", 7}, {"factCount", -2.5}, {"ending", nullptr}}, std::nullopt},
        {"unknown key passes", {{"colour", "red"}}, std::nullopt},
        {"first key in byte order wins",
         {{"tone", json::array()}, {"criterion", repeat("a", 201)}},
         "Option criterion is too long (max 200 characters)."},
        {"capital letters sort first",
         {{"order", json::array()}, {"Zeta", json::object()}},
         "Option Zeta must be text or a number."},
    };
    // Entries are visited in the sorted order of the JSON object, not in the order written.
    // "criterion" is therefore reported before "tone", and "Zeta" before "order", because capital
    // letters have lower byte values. No message at all means the options are valid; unknown keys,
    // booleans and null are accepted.
    for (const auto& c : cases) EXPECT_EQ(validate_video_type_options(c.options), c.message) << c.what;
}

// --- Prompt lines and the item count -------------------------------------------------------

TEST(VideoTypeOptions, FormatLineNamesTheProfileAndItsStructure) {
    // With no options and no topic, the count follows from the length: 45 s give 4 facts. The
    // count goes on a line of its own after the format line.
    EXPECT_EQ(video_type_option_lines("facts", 45, json::object()),
              "VIDEO FORMAT: Did-you-know facts – structure: hook (the most surprising fact as a question or claim) → "
              "one short section per fact, each: the surprising claim → a one-sentence explanation/proof → (next) … → "
              "the best fact last as payoff → outro (short question). Keep facts self-contained; quick but never "
              "rushed.\nExactly 4 facts.");
    // `auto` has no profile of its own: the explainer's format line and nothing else.
    auto explainer = video_type_profile("explainer");
    // The itemCount given here must leave no trace, since this type does not use it.
    EXPECT_EQ(video_type_option_lines("auto", 60, json{{"itemCount", 5}}),
              fmt::format("VIDEO FORMAT: {} – structure: {}", explainer.label, explainer.structure));
}

// Each fixture case gives a type, a length and options, and states the expected option lines and
// item count. The format line is rebuilt from the profile, so rewording a profile does not force a
// change to the fixture.
TEST(VideoTypeOptions, OptionLinesAndItemCountPerTypeAndSetting) {
    auto cases = test::read_json_fixture("production/video_type_option_lines.json");
    for (const auto& c : cases.at("cases")) {
        auto type = c.at("type").get<std::string>();
        auto duration = c.at("durationSec").get<double>();
        const auto& options = c.at("options");
        SCOPED_TRACE(type + " " + options.dump());
        const auto& profile = video_type_profile(type);
        auto format_line = fmt::format("VIDEO FORMAT: {} – structure: {}", profile.label, profile.structure);
        auto lines = video_type_option_lines(type, duration, options);
        // This has to stop the test on failure: substr throws if the text is shorter than the
        // format line.
        ASSERT_TRUE(lines.starts_with(format_line)) << lines;
        EXPECT_EQ(lines.substr(format_line.size()), c.at("lines").get<std::string>());
        EXPECT_EQ(video_type_item_count(type, duration, options), c.at("items").get<std::uint32_t>());
    }
}

// A number counts when it follows "top", directly or after a space or hyphen, or when it stands
// before the things counted, as digits or as a word. Years and decades give nothing, and neither
// does a bare "5" with nothing after it.
TEST(VideoTypeOptions, ACountTheTopicStatesIsTheUsersOwn) {
    const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
        {"Top 5 tallest volcanoes", 5}, {"top ten fastest cars", 10}, {"TOP5 beaches", 5},
        {"top-7 cities", 7},            {"7 reasons to learn Czech", 7}, {"Ten facts about owls", 10},
        {"The 5 tallest buildings", 5}, {"Žebříček 6 hradů", 6},       {"Top volcanoes of 2024", std::nullopt},
        {"Volcanoes in 2024", std::nullopt}, {"The 1990s in music", std::nullopt}, {"5", std::nullopt},
    };
    for (const auto& [topic, count] : cases) EXPECT_EQ(topic_item_count(topic), count) << topic;
    // The option first, then the topic, then the length: 45 s alone would give 4.
    EXPECT_EQ(video_type_item_count("top_list", 45, json::object(), "Top 5 tallest volcanoes"), 5u);
    // At 30 s the stated 5 is kept as well, so a short video does not lower a count the topic asks
    // for.
    EXPECT_EQ(video_type_item_count("top_list", 30, json::object(), "Top 5 tallest volcanoes"), 5u);
    EXPECT_EQ(video_type_item_count("top_list", 45, json{{"itemCount", 6}}, "Top 5 tallest volcanoes"), 6u);
    EXPECT_EQ(video_type_item_count("top_list", 45, json::object(), "Tallest volcanoes"), 4u);
    // The stated 20 is brought down to 10, the largest value the itemCount field allows.
    EXPECT_EQ(video_type_item_count("top_list", 60, json::object(), "Top 20 films"), 10u);
    EXPECT_EQ(video_type_item_count("facts", 45, json::object(), "7 facts about owls"), 7u);
    // A type without a count of items gives 0, even if the topic states a number.
    EXPECT_EQ(video_type_item_count("story", 45, json::object(), "Top 5 tallest volcanoes"), 0u);
    // The same count has to reach the prompt text, so that the list asked for and the number of
    // items agree.
    EXPECT_NE(video_type_option_lines("top_list", 45, json::object(), "Top 5 tallest volcanoes")
                  .find("List of exactly 5 items, counted DOWN from #5 to #1"),
              std::string::npos);
}

TEST(VideoTypeOptions, FreeTextReachesThePromptCutTo120Characters) {
    // 130 letters of two bytes each are cut to 120 letters, which are 240 bytes. A cut at 120
    // bytes would leave only 60 of them, and the search below would find nothing.
    auto author = repeat("Ž", 130);
    auto lines = video_type_option_lines("motivation", 35, json{{"quoteAuthor", author}});
    EXPECT_NE(lines.find(
                  fmt::format("\nBuild around a verified quote of: {} (exact wording, attributed).", repeat("Ž", 120))),
              std::string::npos);
    auto criterion = repeat("c", 125);
    lines = video_type_option_lines("top_list", 45, json{{"criterion", criterion}});
    // The criterion is the last of the option lines, so the end of the text is enough to show that
    // nothing of the 125 letters remains beyond the 120th.
    EXPECT_TRUE(lines.ends_with(fmt::format("Ranking criterion: {}.", repeat("c", 120)))) << lines;
}

// --- Guess from the topic ------------------------------------------------------------------

TEST(VideoTypeGuess, TopicsScoreAgainstTheKeywordListsWithTheNarrativeBonus) {
    // Each case gives a topic and a narrative setting. The reason is compared together with the
    // id, so a right type chosen for another reason fails too, and the message prints both for the
    // case at hand.
    auto cases = test::read_json_fixture("production/video_type_guess_cases.json");
    for (const auto& c : cases.at("cases")) {
        auto prompt = c.at("prompt").get<std::string>();
        auto guess = guess_video_type_from_prompt(prompt, c.at("narrative").get<std::string>());
        EXPECT_EQ(guess, (TypeGuess{c.at("id").get<std::string>(), c.at("reason").get<std::string>()}))
            << prompt << " / " << c.at("narrative") << " gave " << guess.id << ": " << guess.reason;
    }
}

}  // namespace
}  // namespace qb::profiles
