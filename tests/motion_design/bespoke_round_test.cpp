// The texts and readings of a one-off animation's design round.
#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "motion_design/bespoke_code.hpp"
#include "motion_design/bespoke_loop.hpp"
#include "motion_design/bespoke_round.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace qb::motion_design {
namespace {

// Tests the text side of a one-off animation's design round, from the prompts that go out to the
// answers and progress lines that come back. The system text, the user text and the example
// scripts are checked as plain strings. A model's answer is then followed through fence stripping,
// the code gate and the reading of a review. The later tests cover what is handed on: the
// element's props, the word cues, the relabelled log lines and the profile folder. The tests share
// no state, so they can run in any order.
TEST(BespokePrompt, TheFourExamplesPassTheGate) {
    const auto scripts = bespoke_example_scripts();
    ASSERT_EQ(scripts.size(), 4u);
    for (const auto script : scripts) {
        const auto problems = validate_bespoke_code(script);
        EXPECT_TRUE(problems.empty()) << script.substr(0, 80) << ": " << (problems.empty() ? "" : problems[0]);
    }
}

TEST(BespokePrompt, SystemTextHoldsItsSectionsInOrder) {
    const auto system = bespoke_system_text();
    const char* sections[] = {
        "You are a senior documentary motion designer who writes one-off HTML/SVG + GSAP explanatory diagrams",
        "RUNTIME CONTRACT – your code is the BODY of\nfunction (K, tl, doc, Math, gsap, QB) { /* your code */ }",
        "DIAGRAM KIT (use it – it gives the house look for free; all positions in design px, times in visible s):",
        "do NOT animate your own final fade-out.\nWHAT TO MAKE – an EXPLANATORY DIAGRAM of exactly what the line says",
        "MOTION RULES (luxury, not the AI look)",
        "LAYOUT (9:16, 1080×1920 design px)",
        "TECHNICAL (the code is rejected otherwise)",
        "\n\nEXAMPLE 1 – full-frame explanatory diagram, THE STRUCTURE TO FOLLOW (do not copy the subject):\n",
        "\n\nEXAMPLE 2 – full-frame diagram with a library subject, PHONE LAYOUT",
        "\n\nEXAMPLE 3 – full frame, a document (quality bar; do not copy the idea):\n",
        "\n\nEXAMPLE 4 – overlay over the film shot (quality bar; do not copy the idea):\n",
    };
    // Each search starts where the last section was found, so a section that exists but stands too
    // early counts as missing. That makes this a check of order as well as of presence.
    std::size_t at = 0;
    for (const auto* section : sections) {
        const auto found = system.find(section, at);
        ASSERT_NE(found, std::string::npos) << section;
        at = found;
    }
    // The tail is 11 characters long: two line breaks around the nine of <<cache>>. Text added
    // after the marker therefore fails the test.
    EXPECT_EQ(system.substr(system.size() - 11), "\n<<cache>>\n");
}

TEST(BespokePrompt, UserTextWithFactsAndOthers) {
    BespokeRequest r;
    r.line = "It sank.";
    r.title = "T";
    r.video_type = "explainer";
    r.language = "en";
    r.beat = BespokeBeat::payoff;
    r.duration = 2.5;
    r.full = false;
    r.shot_description = "a ship at night";
    r.bible = nlohmann::json{{"motifs", {"ice", "rope"}}, {"mediumDesc", "ink wash"}};
    // This text is taken before facts and others are filled in. It shows that their headings stay
    // out when the lists are empty, and its length marks where the added blocks must begin further
    // down.
    const auto plain = bespoke_user_text(r);
    EXPECT_NE(plain.find("ROLE: PAYOFF – the answer / the consequence"), std::string::npos);
    EXPECT_NE(plain.find("MODE: OVERLAY (`bespokeOverlay`) over the moving film shot – the shot stays visible\n"),
              std::string::npos);
    EXPECT_NE(plain.find("THE SHOT UNDER IT SHOWS: a ship at night\n"), std::string::npos);
    EXPECT_NE(plain.find("\n\nSTYLE BIBLE\nmedium: ink wash\n"), std::string::npos);
    EXPECT_NE(plain.find("motifs: ice; rope\n"), std::string::npos);
    EXPECT_EQ(plain.find("FACTS"), std::string::npos);
    r.facts = {"one", "two"};
    r.others = {"a map", "a dam"};
    const auto full = bespoke_user_text(r);
    // Cutting off the length of the plain text leaves just what the two lists added. The blocks
    // must therefore come at the very end, facts first, with nothing between or after them.
    EXPECT_EQ(full.substr(plain.size()),
              "\nFACTS FROM THE RESEARCH (positions, sides, directions, places and numbers in the diagram must match "
              "them):\n- one\n- two\n"
              "\nOTHER BESPOKE ELEMENTS OF THIS VIDEO (do something different): a map | a dam\n");
}

TEST(BespokeAnswer, FencesComeOffInOrder) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The pairs cover a fence with a language name, a doubled fence of six backticks, and plain
    // text that is only trimmed. In the last pair the fence stands in the middle, so it is part of
    // the text and stays.
    const Case cases[] = {
        {"```javascript\ntl.to(a, {x: 1}, 0);\n```", "tl.to(a, {x: 1}, 0);"},
        {"```js\ncode\n```", "code"},
        {"``````\ncode\n``````", "code"},
        {"  plain  ", "plain"},
        {"code\n```\nmore", "code\n```\nmore"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_code_fences(c.in), c.out) << c.in;
    // A fence left in the middle is caught one step later: the gate must report at least one
    // problem for it.
    EXPECT_FALSE(validate_bespoke_code(strip_code_fences("code\n```\nmore")).empty());
}

TEST(BespokeAnswer, ReviewReading) {
    struct Case {
        nlohmann::json answer;
        int score;
        bool ok;
        std::size_t problems;
    };
    // A score of 6.5 rounds to 7, a score given as text reads as 0, and 1e300 is held at the
    // largest int instead of overflowing. Only a real JSON true counts as ok, so "true" and 1 do
    // not. The last answer lists six problems, five of them strings, and four are kept.
    const Case cases[] = {
        {{{"score", 8}, {"ok", true}, {"problems", nlohmann::json::array()}}, 8, true, 0},
        {{{"score", 6.5}, {"ok", "true"}}, 7, false, 0},
        {{{"score", "9"}, {"ok", 1}}, 0, false, 0},
        {{{"score", 1e300}}, std::numeric_limits<int>::max(), false, 0},
        {{{"problems", {"a", 1, "b", "c", "d", "e"}}}, 0, false, 4},
    };
    for (const auto& c : cases) {
        const auto review = read_bespoke_review(c.answer);
        EXPECT_EQ(review.score, c.score) << c.answer.dump();
        EXPECT_EQ(review.ok, c.ok) << c.answer.dump();
        EXPECT_EQ(review.problems.size(), c.problems) << c.answer.dump();
    }
}

TEST(BespokeProps, LookKeysAndABackdropOnlyForARealFileUnderAFullFrame) {
    test::TempDir dir;
    // The file is written inside its own block, so the stream is closed and the picture is on disk
    // before the props are built.
    const auto picture = dir.path() / "still.jpg";
    { std::ofstream(picture) << "x"; }
    BespokeRequest r;
    r.language = "cs";
    r.bible = nlohmann::json{{"paletteHex", {"#111111", "#222222"}}, {"titleFont", "serif"}, {"medium", "ink"}};
    r.backdrop = picture;
    r.full = true;
    auto props = bespoke_element_props(r, "code", "idea");
    EXPECT_EQ(props["__code"], "code");
    EXPECT_EQ(props["__concept"], "idea");
    EXPECT_EQ(props["__palette"], nlohmann::json::array({"#111111", "#222222"}));
    EXPECT_EQ(props["__font"], "serif");
    EXPECT_EQ(props["__medium"], "ink");
    EXPECT_EQ(props["__locale"], "cs");
    // The theme's background is the first colour of the palette.
    EXPECT_EQ(props["__theme"]["bg"], "#111111");
    EXPECT_EQ(props["__backdrop"], picture.string());
    r.full = false;
    EXPECT_FALSE(bespoke_element_props(r, "code", "idea").contains("__backdrop"));
    r.full = true;
    // A folder exists but is no regular file, so mere existence of the path is not enough for a
    // backdrop.
    r.backdrop = dir.path();
    EXPECT_FALSE(bespoke_element_props(r, "code", "idea").contains("__backdrop"));
    // The link leads to the very picture accepted above, so the refusal comes from the link itself
    // and not from its target.
    std::filesystem::create_symlink(picture, dir.path() / "link.jpg");
    r.backdrop = dir.path() / "link.jpg";
    EXPECT_FALSE(bespoke_element_props(r, "code", "idea").contains("__backdrop"));
}

TEST(BespokeProps, WordCuesKeepOrderAndNullTheUnknownTimes) {
    // NaN has no form in JSON, so the unknown start is written as null and the cue keeps its place
    // in the list. The keys come out sorted, which is why "end" stands before "t".
    const std::vector<BespokeWord> words = {{0.5, 0.9, "one"}, {std::nan(""), 1.2, "two"}};
    EXPECT_EQ(word_cues_json(words).dump(), R"([{"end":0.9,"t":0.5,"text":"one"},{"end":1.2,"t":null,"text":"two"}])");
}

TEST(BespokeProgress, CallLinesNameTheSceneAndOnlyTheirOwnRoleIsRelabelled) {
    std::vector<std::string> seen;
    agents::LogSink sink = [&](std::string_view line) { seen.emplace_back(line); };
    auto design = bespoke_progress_label(sink, "s3", "turn");
    auto review = bespoke_review_progress_label(sink, "s3");
    design("AI bespoke reused from the result cache – no cost");
    // The label is replaced at both places in the line, not just at the first.
    design("AI bespoke and AI bespoke");
    design("AI coherence stays");
    // The review's calls arrive under the coherence label and leave as "AI bespoke review s3". The
    // same label passes through the design's sink unchanged, as the line before shows.
    review("AI coherence reused from the result cache");
    review("AI bespoke stays");
    EXPECT_EQ(seen, (std::vector<std::string>{"AI bespoke s3 (turn) reused from the result cache – no cost",
                                              "AI bespoke s3 (turn) and AI bespoke s3 (turn)", "AI coherence stays",
                                              "AI bespoke review s3 reused from the result cache",
                                              "AI bespoke stays"}));
    // An empty sink gives an empty sink back, so a caller can still test whether anyone is
    // listening.
    EXPECT_FALSE(bespoke_progress_label({}, "s3", "turn"));
}

TEST(BespokeProfile, AFreshPrivateFolderUnderTheUsersWorkFolder) {
    auto first = make_bespoke_profile_dir();
    auto second = make_bespoke_profile_dir();
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->parent_path(), platform::private_work_dir().value());
    // Masking with all and comparing with owner_all demands full rights for the owner and none for
    // group or others.
    const auto perms = std::filesystem::status(*first).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    // The folders lie in the user's real work folder and not in a TempDir, so the test has to
    // remove them itself.
    std::filesystem::remove_all(*first);
    std::filesystem::remove_all(*second);
}

}  // namespace
}  // namespace qb::motion_design
