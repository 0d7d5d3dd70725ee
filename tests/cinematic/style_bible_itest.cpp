// Style bible creation against the cloud stand-in: the request that goes out, a messy answer
// brought into shape, the default film style behind an unreadable answer and a cancelled job,
// the medium fitted to the story year, and the stand-in's own answer from the request.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agent_fixture.hpp"
#include "cinematic/style_bible.hpp"
#include "production/production.hpp"

namespace qb::cinematic {
namespace {

using nlohmann::json;
using StyleBibleCreation = agents::test::AgentStandinTest;

production::Production documentary(std::string prompt) {
    production::Production p;
    p.id = "doc";
    p.title = "The Last Crossing";
    p.prompt = std::move(prompt);
    p.settings.video_type = "documentary";
    production::Script script;
    production::ScriptSection section;
    section.id = "s1";
    section.text = "The steamer left the harbour at night. Nobody on board saw the ice.";
    script.sections.push_back(section);
    p.script = script;
    return p;
}

// The lines of this step, without the gateway's own lines (credits, job state).
std::vector<std::string> bible_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.starts_with("Style bible")) out.push_back(line);
    return out;
}

const std::string default_line = "Style bible: AI returned no valid reply – the default film style will be used";

TEST_F(StyleBibleCreation, AMessyAnswerIsNormalisedAndTheRequestIsTheBriefsOne) {
    auto production = documentary("A steamer lost in the ice in 1880");
    queue_answer("director", {{"json",
                               {{"medium", "digitalDoc"},
                                {"mediumDesc", "short"},
                                {"palette", "  ink black #101010 and ember orange #E0602A  "},
                                {"paletteHex", {"#101010", "E0602A", "#e0602a"}},
                                {"light", "moonlight on the ice"},
                                {"grade", "WARM"},
                                {"fx", {"fog", "fog", "snow", "grain"}},
                                {"graphicsLang", "neon"},
                                {"people", {"Captain", "Edward Smith"}},
                                {"heroWords", {"  Steamer ", "STEAMER", "ice"}},
                                {"extra", 1}}}});
    auto bible = create_style_bible(context(), production);

    // The documentary's list starts with periodPhoto, which fits 1880; digitalDoc does not.
    EXPECT_EQ(bible.medium, "periodPhoto");
    EXPECT_EQ(bible.grade, "mono");
    EXPECT_EQ(bible.method, "llm");
    EXPECT_EQ(bible.palette, "ink black #101010 and ember orange #E0602A");
    EXPECT_EQ(bible.palette_hex, (std::vector<std::string>{"#101010", "#e0602a"}));
    EXPECT_EQ(bible.fx, (std::vector<std::string>{"fog", "grain"}));
    EXPECT_EQ(bible.people, (std::vector<std::string>{"Edward Smith"}));
    EXPECT_EQ(bible.hero_words, (std::vector<std::string>{"steamer", "ice"}));
    EXPECT_EQ(bible.rules.size(), 5u);
    // A documentary by moonlight draws its graphics in the night palette.
    EXPECT_EQ(bible.graphics_lang, "tarnblue");
    EXPECT_EQ(bible_lines(lines),
              (std::vector<std::string>{
                  "Style bible: medium digitalDoc → periodPhoto (the format's media that fit the period)"}));

    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["purpose"], "director");
    EXPECT_EQ(bodies[0]["maxTokens"], 2500);
    EXPECT_EQ(bodies[0]["schema"], style_bible_schema());
    EXPECT_EQ(bodies[0]["system"], style_bible_brief());
    EXPECT_EQ(bodies[0]["parts"][0]["text"], style_bible_request(production));
}

TEST_F(StyleBibleCreation, ANullFieldGivesTheDefaultFilmStyleAndItsLine) {
    auto production = documentary("A steamer lost in the ice in 1880");
    queue_answer("director", {{"json", {{"medium", "film35"}, {"grade", nullptr}}}});
    auto bible = create_style_bible(context(), production);
    EXPECT_EQ(bible.method, "fallback");
    EXPECT_EQ(bible.medium, "periodPhoto");
    EXPECT_EQ(bible.era, "1880");
    EXPECT_EQ(bible.palette, "monochrome with warm mid-tones");
    EXPECT_EQ(bible.graphics_look, "sepia");
    // "monochrome" holds "noc", one of the night words, so the documentary draws in the night palette.
    EXPECT_EQ(bible.graphics_lang, "tarnblue");
    EXPECT_EQ(bible_lines(lines), (std::vector<std::string>{default_line}));
}

TEST_F(StyleBibleCreation, WithoutAStoryYearTheDefaultIsFilm35) {
    auto production = documentary("How ships cross the ocean today");
    production.settings.video_type = "mystery";
    queue_answer("director", {{"json", "not a bible"}});
    auto bible = create_style_bible(context(), production);
    EXPECT_EQ(bible.method, "fallback");
    EXPECT_EQ(bible.medium, "film35");
    EXPECT_EQ(bible.era, "");
    EXPECT_EQ(bible.music, "modern cinematic documentary score: pulsing low synths, soft piano, slow build");
    EXPECT_EQ(bible_lines(lines), (std::vector<std::string>{default_line}));
}

TEST_F(StyleBibleCreation, ACancelledJobLogsNothingAndGetsTheDefault) {
    cancelled = true;
    auto bible = create_style_bible(context(), documentary("A steamer lost in the ice in 1880"));
    EXPECT_EQ(bible.method, "fallback");
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(sent().empty());
}

// With nothing queued the stand-in answers like a careful model: a medium of the format's list
// that fits the period, and a look that follows the topic.
TEST_F(StyleBibleCreation, TheStandinAnswersFromTheRequest) {
    auto old = create_style_bible(context(), documentary("A steamer lost in the ice at night in 1880"));
    EXPECT_EQ(old.method, "llm");
    EXPECT_EQ(old.medium, "periodPhoto");
    EXPECT_NE(old.era.find("1880"), std::string::npos) << old.era;
    EXPECT_GE(old.medium_desc.size(), 20u);
    EXPECT_EQ(old.graphics_lang, "tarnblue");
    EXPECT_FALSE(old.motifs.empty());
    EXPECT_EQ(bible_lines(lines), std::vector<std::string>{}) << "the stand-in chose a medium the format allows";

    auto story = documentary("A girl finds an old phone that rings every night");
    story.settings.video_type = "story";
    auto bible = create_style_bible(context(), story);
    EXPECT_EQ(bible.method, "llm");
    EXPECT_EQ(bible.medium, "mannequin3d");
    EXPECT_EQ(bible.graphics_lang, "tarnblue");
    EXPECT_TRUE(bible.era.empty() || bible.era.find("18") == std::string::npos) << bible.era;
}

}  // namespace
}  // namespace qb::cinematic
