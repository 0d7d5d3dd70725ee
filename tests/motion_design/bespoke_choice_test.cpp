// Which lines of a film get a one-off animation, and the cache keys around them.
#include "motion_design/bespoke_choice.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "production/production.hpp"

namespace qb::motion_design {
namespace {

TEST(BespokeBeats, PurposesNameTheirBeatInAnySpelling) {
    struct Case {
        const char* purpose;
        std::optional<BespokeBeat> beat;
    };
    const Case cases[] = {
        {"Cold Open", BespokeBeat::hook},
        {" cold-open ", BespokeBeat::hook},
        {"COLD_OPEN", BespokeBeat::hook},
        {"teaser", BespokeBeat::hook},
        {"Twist", BespokeBeat::turn},
        {"revelation", BespokeBeat::turn},
        {"Punchline", BespokeBeat::payoff},
        {"resolution", BespokeBeat::payoff},
        {"explain", std::nullopt},
        {"outro", std::nullopt},
        {"", std::nullopt},
        {"cold  open", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_beat_name(c.purpose), c.beat) << c.purpose;
}

TEST(BespokeBeats, OutroIsThePayoffOnlyWithoutARealOne) {
    EXPECT_EQ(beat_with_outro_fallback("Outro", false), BespokeBeat::payoff);
    EXPECT_EQ(beat_with_outro_fallback("conclusion", false), BespokeBeat::payoff);
    EXPECT_EQ(beat_with_outro_fallback("outro", true), std::nullopt);
    EXPECT_EQ(beat_with_outro_fallback("hook", true), BespokeBeat::hook);
    EXPECT_EQ(beat_with_outro_fallback("epilogue", false), std::nullopt);
}

TEST(BespokeScore, GraphicBaseAndAtMostTwoHits) {
    struct Case {
        bool graphic;
        const char* name;
        const char* line;
        int score;
    };
    const Case cases[] = {
        {false, "", "Nothing to see here.", 0},
        {false, "", "The shell pierced the hull.", 2},
        {false, "", "It flew 300 miles through the storm.", 2},
        {true, "barChart", "A calm line.", 4},
        {true, "mapRoute", "A calm line.", 2},
        {true, "mapRoute", "In 1912 it sank.", 4},
        {true, "coreNumber", "Loď narazila do ledovce a potopila se.", 6},
    };
    for (const auto& c : cases) {
        BespokeCandidate candidate;
        candidate.has_graphic = c.graphic;
        candidate.graphic_name = c.name;
        candidate.narration = c.line;
        EXPECT_EQ(bespoke_line_score(candidate), c.score) << c.line;
    }
}

BespokeCandidate scene(std::string id, double duration, bool graphic, std::string purpose = "",
                       std::string line = "It sank through the ice, 300 miles out.") {
    BespokeCandidate c;
    c.scene_id = std::move(id);
    c.duration = duration;
    c.has_graphic = graphic;
    c.graphic_name = graphic ? "barChart" : "";
    c.purpose = std::move(purpose);
    c.narration = std::move(line);
    return c;
}

TEST(BespokeSelection, ShortScenesNeverQualify) {
    const std::vector<BespokeCandidate> all = {scene("a", 2.1, true, "hook"), scene("b", 2.0, true),
                                               scene("c", 1.0, false, "twist")};
    EXPECT_TRUE(choose_bespoke_elements(all, 3, 1.0).empty());
}

TEST(BespokeSelection, NeighboursNeverBothGetOneAndTwoApartCan) {
    const std::vector<BespokeCandidate> all = {scene("a", 4, true), scene("b", 4, true), scene("c", 4, true),
                                               scene("d", 4, true), scene("e", 4, true)};
    const auto chosen = choose_bespoke_elements(all, 3, 1.0);
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[0].scene, 0u);
    EXPECT_EQ(chosen[1].scene, 2u);
    EXPECT_EQ(chosen[2].scene, 4u);
    for (const auto& c : chosen) {
        EXPECT_TRUE(c.full);
        EXPECT_EQ(c.beat, BespokeBeat::explain);
    }
    EXPECT_EQ(choose_bespoke_elements(all, 0, 1.0).size(), 0u);
}

TEST(BespokeSelection, GraphicsShareDecidesBetweenFullFrameAndOverlay) {
    // 60 s in all, 15 s of it graphics; footage scenes of 8 s and 6 s, filler between them.
    const std::vector<BespokeCandidate> all = {
        scene("f1", 8, false, "twist"),           scene("x1", 10, false, "", "A calm line."),
        scene("f2", 6, false, "climax"),          scene("x2", 21, false, "", "A calm line."),
        scene("g", 15, true, "", "A calm line."),
    };
    const auto chosen = choose_bespoke_elements(all, 3, 0.35);
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[0].scene, 0u);  // (15 + 8) / 60 = 0.383 <= 0.43: full frame
    EXPECT_TRUE(chosen[0].full);
    EXPECT_EQ(chosen[0].beat, BespokeBeat::turn);
    EXPECT_EQ(chosen[1].scene, 2u);  // 29 / 60 = 0.483 > 0.43: set aside, then an overlay
    EXPECT_FALSE(chosen[1].full);
    EXPECT_EQ(chosen[2].scene, 4u);  // the graphic scene, full frame whatever the share
    EXPECT_TRUE(chosen[2].full);
    EXPECT_EQ(chosen[2].beat, BespokeBeat::explain);
    // With two slots the overlay has no room left.
    EXPECT_EQ(choose_bespoke_elements(all, 2, 0.35).size(), 2u);
}

TEST(BespokeStills, TimesForShortAndLongElements) {
    const std::vector<double> overlay_half = {0.03, 0.05, 0.08, 0.11, 0.14, 0.17, 0.20};
    const std::vector<double> full_half = {0.03, 0.08, 0.14, 0.20, 0.26, 0.32, 0.38};
    const std::vector<double> overlay_ten = {0.12, 1.67, 3.21, 4.76, 6.31, 7.85, 9.40};
    const auto check = [](const std::vector<double>& got, const std::vector<double>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
    };
    check(bespoke_still_times(0.5, false), overlay_half);
    check(bespoke_still_times(0.5, true), full_half);
    check(bespoke_still_times(10, false), overlay_ten);
}

TEST(BespokeOverlay, StartAndLength) {
    struct Case {
        double d, start, duration;
    };
    for (const Case c : {Case{3, 0.36, 2.64}, Case{10, 0.5, 9.5}, Case{2.5, 0.3, 2.2}, Case{1, 0.12, 1.0}}) {
        const auto timing = bespoke_overlay_timing(c.d);
        EXPECT_NEAR(timing.start, c.start, 1e-9) << c.d;
        EXPECT_NEAR(timing.duration, c.duration, 1e-9) << c.d;
    }
}

TEST(BespokeKey, DurationToTheHalfSecondAndEveryInputCounts) {
    const std::vector<std::string> palette = {"#112233", "#AABBCC"};
    const auto key = [&](double d) {
        return bespoke_element_key(BespokeBeat::turn, true, " It sank. ", d, palette, "ink", "en");
    };
    EXPECT_EQ(key(7.25), base::sha256_hex("v3|turn|true|It sank.|7.5|#112233,#AABBCC|ink|en").substr(0, 16));
    EXPECT_EQ(key(7.3), key(7.25));
    EXPECT_EQ(key(7.2), base::sha256_hex("v3|turn|true|It sank.|7.0|#112233,#AABBCC|ink|en").substr(0, 16));
    EXPECT_NE(bespoke_element_key(BespokeBeat::turn, true, "It sank fast.", 7.25, palette, "ink", "en"), key(7.25));
    EXPECT_NE(bespoke_element_key(BespokeBeat::turn, true, "It sank.", 7.25, palette, "ink", "cs"), key(7.25));
    EXPECT_NE(bespoke_element_key(BespokeBeat::turn, false, "It sank.", 7.25, palette, "ink", "en"), key(7.25));
    EXPECT_EQ(key(7.25).size(), 16u);
}

TEST(BespokeKey, UnsafeSceneIdsAreHashedInFileNames) {
    EXPECT_EQ(bespoke_cache_file_name("s-01_b", "abc"), "s-01_b-abc.json");
    const auto hashed = bespoke_cache_file_name("../../etc/x", "abc");
    EXPECT_EQ(hashed, "scene-" + base::sha256_hex("../../etc/x").substr(0, 16) + "-abc.json");
    EXPECT_EQ(hashed.find('/'), std::string::npos);
    EXPECT_NE(bespoke_cache_file_name("", "abc"), "-abc.json");
}

TEST(BespokeFacts, TwoSharedLongWordsAndAtMostFourCutFacts) {
    const std::string context = "The Titanic struck an iceberg at night near Newfoundland";
    const std::vector<std::string> facts = {
        "The iceberg was small.",                                              // one shared word: dropped
        "Titanic hit the iceberg at 23:40.",                                   // two
        std::string("Titanic iceberg Newfoundland ") + std::string(500, 'a'),  // three, cut
        "Night watch on the Titanic saw the iceberg late.",                    // three
        "Newfoundland night.",                                                 // two
        "Iceberg Titanic.",                                                    // two, fifth: dropped
    };
    const auto ranked = rank_research_facts(base::to_lower(context), facts);
    ASSERT_EQ(ranked.size(), 4u);
    EXPECT_EQ(ranked[0].size(), 300u);
    EXPECT_EQ(ranked[1], facts[3]);
    EXPECT_EQ(ranked[2], facts[1]);
    EXPECT_EQ(ranked[3], facts[4]);
}

TEST(GraphicKey, NameDurationAndSortedProps) {
    production::ComponentSpec component;
    component.name = "barChart";
    component.duration = 3.456;
    component.props = nlohmann::json::parse(R"({"z":1,"a":[true,null]})");
    EXPECT_EQ(graphic_cache_key(component), base::sha256_hex(R"(barChart|3.46|{"a":[true,null],"z":1})").substr(0, 20));
}

}  // namespace
}  // namespace qb::motion_design
