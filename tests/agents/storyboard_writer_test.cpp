// The storyboard writer's prompt texts, pinned where they carry values, its answer schema and
// the form of its debug copy. Its reader, targets and narration agreement run as the case file
// storyboard_writer.cases (storyboard_cases_test.cpp).
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/storyboard.hpp"
#include "agents/storyboard_writer.hpp"
#include "assets/registry.hpp"
#include "base/text.hpp"
#include "profiles/profile.hpp"
#include "support/text_lines.hpp"

namespace qb::agents::storyboard_prompts {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------- prompts

styles::StylePreset style_of(double avg_shot, double density, double frequency,
                             std::vector<timeline::TransitionKind> primary, double sfx) {
    styles::StylePreset style;
    style.name = "Calm";
    style.description = "Slow and clear.";
    style.pace.avg_shot_sec = avg_shot;
    style.graphics.density = density;
    style.transitions.frequency = frequency;
    style.transitions.primary = std::move(primary);
    style.sound.sfx_density = sfx;
    return style;
}

// The two sections last 3.0 + 4.0 = 7 s by their own figures, whatever estimated_sec says, so a
// test can vary the total and the speech rate without touching the section texts.
production::Script script_of(double estimated_sec, double words_per_sec) {
    production::Script script;
    script.estimated_sec = estimated_sec;
    script.words_per_sec = words_per_sec;
    script.sections = {{"s1", "hook", "The lamp went dark in 1911.", 3.0, std::nullopt, {}},
                       {"s2", "build", "Nobody climbed the stairs again.", 4.0, std::string("Step 1"), {}}};
    return script;
}

// The sentence of the brief that starts with `start`, up to its paragraph's next sentence.
std::string sentence_starting(const std::string& text, std::string_view start, std::string_view next) {
    // The search for `next` begins at the found start, so an earlier match cannot cut the sentence
    // short. A missing start yields "(missing)", which shows up in the failed comparison where
    // substr would throw; a missing `next` yields the rest of the text. Callers pass `next` with
    // its leading blank, so the excerpt ends without one.
    auto at = text.find(start);
    if (at == std::string::npos) return "(missing)";
    auto end = text.find(next, at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(StoryboardPrompt, BriefCarriesTheTargetsOfEachVideoType) {
    using timeline::TransitionKind;
    // One style and one script serve all three types, so the differences between the rows come
    // from the profile alone: with avg_shot_sec at 2.0 the brief says 2.5 s for documentary, 2.3 s
    // for story and 2.6 s for motivation.
    auto style = style_of(2.0, 0.4, 0.25, {TransitionKind::dissolve, TransitionKind::whip}, 0.6);
    auto script = script_of(45, 2.7);
    struct Row {
        std::string_view type;
        std::string_view sentence2;
        std::string_view sentence6_share;
        std::string_view sentence7;
    };
    const Row rows[] = {
        {"documentary", "roughly 2.5s on average", "about 70% of scenes", "45-62% of the video time"},
        {"story", "roughly 2.3s on average",
         "about a quarter (only where the exact subject exists as footage) of scenes", "15-30% of the video time"},
        {"motivation", "roughly 2.6s on average", "about 70% of scenes", "50-70% of the video time"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.type));
        const auto& profile = profiles::video_type_profile(row.type);
        auto brief = storyboard_brief(storyboard_targets(profile, style, script), style);
        EXPECT_NE(brief.find(row.sentence2), std::string::npos) << brief;
        EXPECT_NE(brief.find(row.sentence6_share), std::string::npos);
        EXPECT_NE(brief.find(row.sentence7), std::string::npos);
    }

    const auto& story = profiles::video_type_profile("story");
    auto brief = storyboard_brief(storyboard_targets(story, style, script), style);
    EXPECT_EQ(sentence_starting(brief, "assetKind: 'video'", " CONTENT MIX"),
              "assetKind: 'video' (moving stock footage) for about a quarter (only where the exact subject exists as "
              "footage) of scenes \u2013 the video must feel alive, never a slideshow; 'image' only for specific "
              "archival/historical photos no video can show; 'graphic' for lines no camera can film (numbers, "
              "processes, inner mechanisms, comparisons, maps, story moments) \u2013 about two thirds of the scenes.");
    EXPECT_EQ(sentence_starting(brief, "CONTENT MIX", " Footage only"),
              "CONTENT MIX (binding, checked in code): 15-30% of the video time real moving footage, about 70% motion "
              "graphics (full-screen or prominent; a bare background or a photo does not count).");
    // Frequency 0.25 is printed as 25%, and the two transition kinds appear capitalised and joined
    // by a slash, in the order of the list.
    EXPECT_EQ(sentence_starting(brief, "Transition into each scene", " SFX"),
              "Transition into each scene: mostly 'cut'; this style prefers Dissolve/Whip for about 25% of changes, "
              "used intentionally (time jump, location change, reveal).");
    // The match runs across a sentence border, so it pins the order as well as the value: density
    // 0.6 is printed without padding zeros and the intensity rule follows at once.
    EXPECT_NE(brief.find("payoff); style SFX density 0.6. intensity 0..1"), std::string::npos);

    // Sentences 1 to 15 are one paragraph; 16 to 20 stand on lines of their own; no final break.
    EXPECT_TRUE(
        brief.starts_with("You are the visual director and storyboard artist of a premium short-form video "
                          "studio. Split the narration into scenes"));
    auto lines = test::lines_of(brief);
    // One paragraph plus five single lines makes 6. The assertion stops the test on a different
    // count, so index 5 below stays inside the vector.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[1].starts_with("MOTION DESIGN ("));
    EXPECT_TRUE(lines[2].starts_with("kineticWords: 1-5 words"));
    EXPECT_TRUE(lines[5].starts_with("secondaryQueries: "));
    EXPECT_FALSE(brief.ends_with("\n"));
}

TEST(StoryboardPrompt, SourcesBlockFollowsTheRegistryRowsInOrder) {
    assets::Registry registry{{{"pexels", "Pexels", {"video", "image"}, "", {"people", "city"}, {}, 1.0},
                               {"nasa", "NASA", {"image"}, "", {"space"}, {}, 1.0}}};
    auto block = assets::prompt_hint(registry, "/");
    EXPECT_TRUE(block.starts_with(
        "Footage sources searched automatically (write search queries that these can match):\n"
        "- Pexels (video/image): best for people, city.\n- NASA (image): best for space.\nSpace/science topics: "))
        << block;
    // No line break follows the last example. The system prompt puts its own blank line after the
    // block, so a break here would make two.
    EXPECT_TRUE(block.ends_with("('rain window', 'city night traffic')."));

    // The block goes into the system prompt as given, before the editing rules.
    auto style = style_of(2.0, 0.1, 0.2, {}, 0.5);
    const auto& profile = profiles::video_type_profile("explainer");
    auto system =
        storyboard_system_prompt(profile, storyboard_targets(profile, style, script_of(30, 2.7)), style, block);
    EXPECT_NE(system.find("\n\n" + block + "\n\n# PRO EDITING RULES"), std::string::npos);
}

TEST(StoryboardPrompt, SystemPromptEndsWithTheEditingRulesAfterTwoLineFeeds) {
    auto style = style_of(2.0, 0.1, 0.2, {}, 0.5);
    auto script = script_of(30, 2.7);
    const auto& profile = profiles::video_type_profile("documentary");
    auto system = storyboard_system_prompt(profile, storyboard_targets(profile, style, script), style, "SOURCES");
    const auto& rules = editing_rules_text();
    // The rules text ends with a carriage return and line feed, so the whole prompt does too,
    // although the parts checked before it are joined with bare line feeds.
    ASSERT_TRUE(system.ends_with("\n\n" + rules));
    // The format's texts are inserted from the profile itself, so rewording a profile leaves this
    // check intact while the fixed words around them stay pinned. The word count fits the script's
    // speech rate: 2.4 s at 2.7 words per second is 6.48 words, which goes up to 7, not down to 6.
    EXPECT_NE(system.find(fmt::format("\n\nVIDEO FORMAT: {}. Visual direction for this format: {} Typical cut: {} "
                                      "Captions: {}.\nMINIMUM LENGTH (binding, enforced in code): every scene carries "
                                      "at least 2.4 s of speech (about 7 words)",
                                      profile.label, profile.visual_rule, profile.edit_rhythm, profile.caption_style)),
              std::string::npos);
    EXPECT_NE(system.find("in at most 15% of scenes"), std::string::npos);
    // An empty transition list leaves the name empty.
    EXPECT_NE(system.find("this style prefers  for about 20% of changes"), std::string::npos);
}

TEST(StoryboardPrompt, EditingRulesEndEveryLineWithCarriageReturnAndLineFeed) {
    const auto& rules = editing_rules_text();
    EXPECT_TRUE(rules.starts_with("# PRO EDITING RULES for vertical 9:16 short videos"));
    EXPECT_TRUE(rules.ends_with(".\r\n"));
    std::size_t lines = 0;
    std::size_t headings = 0;
    // The loop looks at each line feed and the byte before it. The test for i > 0 comes first, as
    // i - 1 would otherwise wrap round to a huge index at the first byte.
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i] != '\n') continue;
        ASSERT_TRUE(i > 0 && rules[i - 1] == '\r') << "a bare line feed at byte " << i;
        ++lines;
        // At the last line feed i + 1 equals the size, which compare accepts as an empty rest;
        // only a larger position would throw. The title line is not counted, having a single # and
        // no line feed before it.
        if (rules.compare(i + 1, 3, "## ") == 0) ++headings;
    }
    // The heading count is exact, so adding or removing a section means changing it here. The line
    // count and the byte size are bounds that leave room for rewording.
    EXPECT_EQ(headings, 18u);
    EXPECT_GT(lines, 90u);
    EXPECT_GT(rules.size(), 11000u);
    EXPECT_LT(rules.size(), 14000u);
    // Each phrase has to lie within one line of the rules: a phrase broken over two lines would
    // have a carriage return and line feed in it and not be found.
    for (std::string_view quoted :
         {"never like an AI template.",
          "Choose each shot by the concrete noun/action SPOKEN DURING THAT SHOT, not by "
          "the topic.",
          "1\u20132 deliberate moments that pleasantly surprise", "surprise works only against a steady rhythm",
          "REPLACE, DON'T VANISH", "Merge or lengthen, never blink.", "the eye carries the motion over the cut",
          "Audio leads, picture follows.", "the most invisible stylish transition",
          "## Content mix (binding \u2013 checked in code and logged)",
          "## Timing to the voice (binding \u2013 enforced in code)",
          "## Nothing flashes by (binding \u2013 enforced and verified in code)", "-14 LUFS", "-1 dBTP"})
        EXPECT_NE(rules.find(quoted), std::string::npos) << quoted;
}

TEST(StoryboardPrompt, UserTextAndRejection) {
    production::ProductionSettings settings;
    auto style = style_of(2.0, 0.1, 0.2, {}, 0.5);
    auto text = storyboard_user_text("Lighthouses", settings, style, script_of(30, 2.7));
    // The idea block is taken from its own function, so this test pins only what comes after it:
    // the style line, a blank line, then SCRIPT with one bracketed line per section. Lengths are
    // shown with one decimal.
    EXPECT_TRUE(text.starts_with(user_idea_block("Lighthouses", settings) + "\nStyle: Calm \u2013 Slow and clear.\n\n"
                                                                            "SCRIPT:\n[s1 | hook | ~3.0s] The lamp"));
    // The section's optional text follows the purpose after a blank, giving "build Step 1"; the
    // first section has none and shows plain "hook".
    EXPECT_TRUE(text.ends_with("\n[s2 | build Step 1 | ~4.0s] Nobody climbed the stairs again."));
    EXPECT_EQ(storyboard_rejection_text("no scenes", 12),
              "YOUR PREVIOUS ANSWER WAS REJECTED: no scenes. Return the full storyboard: about 12 scenes, every scene "
              "with its sectionId, narration (all scene narrations concatenated = the script, word for word), purpose, "
              "visual and 3-5 searchQueries.");
}

TEST(StoryboardSchema, TwentyTwoRequiredPropertiesInOrder) {
    auto schema = storyboard_answer_schema();
    EXPECT_EQ(schema["required"], json({"scenes"}));
    EXPECT_EQ(schema["additionalProperties"], false);
    const auto& scene = schema["properties"]["scenes"]["items"];
    // JSON arrays compare element by element in order, so moving a name in the schema's list fails
    // here even if the same 22 names remain.
    EXPECT_EQ(scene["required"], json({"sectionId",    "narration",       "purpose",       "tone",
                                       "visual",       "assetKind",       "searchQueries", "camera",
                                       "graphic",      "typography",      "transition",    "sfx",
                                       "musicCue",     "colorMood",       "intensity",     "layout",
                                       "kineticWords", "emphasis",        "kineticStyle",  "shape",
                                       "effects",      "secondaryQueries"}));
    // There are as many properties as required names, so an extra optional property would show up
    // as 23.
    EXPECT_EQ(scene["properties"].size(), 22u);
    EXPECT_EQ(scene["properties"]["transition"]["enum"].size(), 22u);
    EXPECT_EQ(scene["properties"]["sfx"]["items"]["enum"].size(), 24u);
    // The whole object is compared, so an added limit or description fails too. The doubled braces
    // matter: a lone pair {"type", "integer"} would become an array of two strings, not an object.
    EXPECT_EQ(scene["properties"]["emphasis"], json({{"type", "array"}, {"items", {{"type", "integer"}}}}));
    EXPECT_EQ(scene["properties"]["intensity"], json({{"type", "number"}}));
    const auto& graphic = scene["properties"]["graphic"];
    EXPECT_EQ(graphic["required"],
              json({"type", "text", "subtitle", "numberFrom", "numberTo", "decimals", "prefix", "suffix", "x", "y"}));
    EXPECT_EQ(graphic["additionalProperties"], false);
    EXPECT_EQ(graphic["properties"]["type"]["enum"],
              json({"none", "title", "counter", "callout", "dateStamp", "lowerThird", "highlightBox", "progressBar"}));
}

TEST(StoryboardDebugCopy, PrettySortedWithoutFinalLineBreak) {
    auto value = json::parse(R"({"b": 1, "a": [true, null], "é": "ü"})");
    EXPECT_EQ(debug_copy_text(value),
              "{\n  \"a\": [\n    true,\n    null\n  ],\n  \"b\": 1,\n  \"\u00e9\": \"\u00fc\"\n}");
    EXPECT_EQ(debug_copy_text(json()), "null");
    EXPECT_EQ(debug_copy_file_name("storyboard"), "quillbay-storyboard-last.json");
}

}  // namespace
}  // namespace qb::agents::storyboard_prompts
