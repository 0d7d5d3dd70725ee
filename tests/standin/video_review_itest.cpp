// The stand-in's review of a finished video: the planned scene lines exactly as the studio
// writes them are read against each other, a picture that shares no concrete word with its line
// is found and gets a new-picture fix drawn from the line, which the studio's own reader of the
// answer turns into a repair order; a fitting video gets no problems. With a contact sheet made
// the way the studio makes it, scenes whose frames are blank, repeat another scene's picture or
// lie past the video's end are named too.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "cinematic/reviews.hpp"
#include "cloud/standin_internal.hpp"
#include "platform/platform.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {
namespace {

using nlohmann::json;

production::StoryScene scene(std::string id, std::string narration, std::string source, std::string shot,
                             std::string graphic = {}) {
    production::StoryScene s;
    s.id = std::move(id);
    s.narration = std::move(narration);
    production::CineShot cine;
    cine.source = std::move(source);
    cine.shot = std::move(shot);
    cine.graphic = std::move(graphic);
    s.cine = cine;
    return s;
}

production::Production film(std::vector<production::StoryScene> scenes) {
    production::Production p;
    p.id = "road";
    production::Storyboard board;
    board.scenes = std::move(scenes);
    p.storyboard = board;
    return p;
}

json review_of(const production::Production& p) {
    const auto* responder = standin::find_llm_responder(cinematic::review_schema());
    EXPECT_NE(responder, nullptr);
    if (!responder) return json();
    EXPECT_EQ(responder->name, "video review");
    return responder->answer(json{{"parts", {{{"type", "text"}, {"text", cinematic::planned_scene_lines(p)}}}},
                                  {"schema", cinematic::review_schema()}});
}

TEST(StandinVideoReview, APictureThatHasNothingToDoWithItsLineIsFoundAndRedrawnFromTheLine) {
    auto real = scene("s3", "Straddle carriers drive the containers to the yard.", "footage", "");
    real.cine->visual_type = "real_footage";
    real.visual = "containers in a yard";
    real.asset = production::SceneAsset{};
    real.asset->candidate.provider = "pexels";
    real.asset->candidate.kind = "video";
    real.cine->found_note = "a yard full of stacked containers";
    auto p = film({
        scene("s1", "A container ship docks at the quay.", "aiImage", "Wide shot of a container ship at the quay"),
        scene("s2", "Harbour cranes lift each container from the deck.", "aiImage",
              "A bowl of oranges on a kitchen table"),
        real,
        scene("s4", "Thousands of boxes in two days.", "graphic", "", "statCounter"),
    });
    auto answer = review_of(p);
    EXPECT_EQ(answer["score"], 6);
    EXPECT_EQ(answer["verdict"], "1 of 4 scenes show a picture that does not belong to its line.");
    EXPECT_EQ(answer["problems"],
              json::array({"Scene 2: the picture shows A bowl of oranges on a kitchen table, which has nothing to do "
                           "with the line \"Harbour cranes lift each container from the deck.\"."}));
    ASSERT_EQ(answer["fixes"].size(), 1u);
    EXPECT_EQ(answer["fixes"][0]["sceneId"], "s2");
    EXPECT_EQ(answer["fixes"][0]["kind"], "wrongPicture");
    EXPECT_EQ(answer["fixes"][0]["prompt"],
              "A documentary photograph of container, harbour, cranes, lift, each, natural light, medium shot, in "
              "the film's look, no text");

    auto orders = cinematic::parse_review_fixes(answer, p, 1.0, [](const production::StoryScene&) { return 0.1; });
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].scene_id, "s2");
    EXPECT_EQ(orders[0].kind, cinematic::FixKind::newPicture);
}

// A real shot judged by what the check saw in it, against a line that names its subject only by
// a pronoun: it belongs when it shows what the plan asked for the line, not when it only shows
// what was asked or only something of another line.
TEST(StandinVideoReview, ARealShotOfWhatThePlanAskedForAPronounsLineBelongsToIt) {
    struct Case {
        const char* asked;
        const char* saw;
        bool belongs;
    };
    const Case cases[] = {
        {"a container ship arriving in the harbour", "a container ship at sea", true},
        {"a container ship arriving in the harbour", "a bowl of oranges on a table", false},
        {"a bowl of oranges on a table", "a bowl of oranges on a table", false},
    };
    for (const auto& c : cases) {
        auto real = scene("s2", "The harbour cranes start work within minutes of its arrival.", "footage", "");
        real.cine->visual_type = "real_footage";
        real.visual = c.asked;
        real.asset = production::SceneAsset{};
        real.asset->candidate.provider = "pexels";
        real.asset->candidate.kind = "video";
        real.cine->found_note = c.saw;
        auto p =
            film({scene("s1", "A container ship docks at the quay.", "aiImage", "A container ship at the quay"), real});
        auto answer = review_of(p);
        EXPECT_EQ(answer["problems"].size(), c.belongs ? 0u : 1u) << c.asked << " / " << c.saw << "\n" << answer.dump();
    }
}

TEST(StandinVideoReview, AFittingVideoHasNoProblems) {
    auto p = film({scene("s1", "A container ship docks at the quay.", "aiImage", "A container ship at the quay"),
                   scene("s2", "Cranes lift the boxes.", "aiImage", "Port cranes lifting boxes at dusk")});
    auto answer = review_of(p);
    EXPECT_EQ(answer["score"], 8);
    EXPECT_EQ(answer["verdict"], "All 2 planned scenes show what their lines say and the cut holds together.");
    EXPECT_EQ(answer["problems"], json::array());
    EXPECT_EQ(answer["fixes"], json::array());
}

// The contact sheet of a video made of 3 s pieces of these ffmpeg sources, with the studio's
// own sheet filter, as the picture part of a request.
std::string contact_sheet(const std::vector<std::string>& pieces) {
    TempDir dir;
    platform::ProcessSpec spec;
    spec.argv = {system_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-y"};
    std::string inputs;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto joint = pieces[i].find('=') == std::string::npos ? "=" : ":";
        spec.argv.insert(spec.argv.end(),
                         {"-f", "lavfi", "-i", fmt::format("{}{}s=180x320:d=3:r=10", pieces[i], joint)});
        inputs += fmt::format("[{}:v]", i);
    }
    auto sheet = dir.path() / "sheet.jpg";
    spec.argv.insert(
        spec.argv.end(),
        {"-filter_complex", fmt::format("{}concat=n={}:v=1:a=0,fps=2/3,scale=120:-2,tile=8x5", inputs, pieces.size()),
         "-frames:v", "1", "-q:v", "4", sheet.string()});
    auto run = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(run && run->exit.success()) << (run ? run->stderr_text : run.error().display());
    auto bytes = base::read_file(sheet);
    EXPECT_TRUE(bytes);
    return "data:image/jpeg;base64," + base::base64_encode(bytes ? *bytes : std::string());
}

TEST(StandinVideoReview, TheSheetShowsABlankSceneARepeatedOneAndOnePastTheEnd) {
    auto p = film({
        scene("s1", "Bees land on the flowers of the meadow.", "aiImage", "Bees landing on meadow flowers"),
        scene("s2", "Forager bees carry the nectar home.", "aiImage", "Forager bees flying home with nectar"),
        scene("s3", "House bees fan the nectar dry.", "aiImage", "House bees fanning nectar in the comb"),
        scene("s4", "The bees seal the honey with wax.", "aiImage", "Bees sealing honey cells with wax"),
        scene("s5", "A jar of honey stands on the table.", "aiImage", "A honey jar on a table"),
        scene("s6", "Spread on bread, the honey shines gold.", "aiImage", "Golden honey spread on bread"),
    });
    timeline::Timeline cut;
    for (const auto& s : p.storyboard->scenes) cut.scenes.push_back({.id = s.id, .duration = 3.0});
    p.timeline = cut;
    // Scene 2 is black, scene 3 shows scene 1's picture again, and the video stops after 12 s: the
    // last frame the sheet shows may belong to scene 5, none can belong to scene 6.
    auto sheet = contact_sheet({"smptebars", "color=c=black", "smptebars", "rgbtestsrc"});
    const auto* responder = standin::find_llm_responder(cinematic::review_schema());
    ASSERT_NE(responder, nullptr);
    auto answer = responder->answer(json{
        {"parts",
         {{{"type", "text"}, {"text", cinematic::planned_scene_lines(p)}}, {{"type", "imageUrl"}, {"url", sheet}}}},
        {"schema", cinematic::review_schema()}});
    EXPECT_EQ(answer["score"], 2) << answer.dump(1);
    EXPECT_EQ(answer["problems"],
              json::array({"Scene 2 (3.0\u20136.0 s): the frames are blank \u2013 nothing of the line \"Forager bees "
                           "carry the nectar home.\" can be seen.",
                           "Scene 3 (6.0\u20139.0 s): the frames repeat the picture of scene 1 instead of showing "
                           "\"House bees fan the nectar dry.\".",
                           "Scene 6 (15.0\u201318.0 s): planned from 15.0 s, but the video ends at about 12.0 s \u2013 "
                           "the scene is missing from the cut."}))
        << answer.dump(1);
    auto orders = cinematic::parse_review_fixes(answer, p, 1.0, [](const production::StoryScene&) { return 0.1; });
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].scene_id, "s2");
    EXPECT_EQ(orders[1].scene_id, "s3");
    EXPECT_EQ(orders[1].kind, cinematic::FixKind::newPicture);

    // A sheet of six different pictures, one for each planned scene, finds nothing.
    answer = responder->answer(json{
        {"parts",
         {{{"type", "text"}, {"text", cinematic::planned_scene_lines(p)}},
          {{"type", "imageUrl"},
           {"url", contact_sheet({"smptebars", "rgbtestsrc", "smptehdbars", "yuvtestsrc", "pal100bars", "testsrc"})}}}},
        {"schema", cinematic::review_schema()}});
    EXPECT_EQ(answer["score"], 8) << answer.dump(1);
    EXPECT_EQ(answer["problems"], json::array());
}

}  // namespace
}  // namespace qb::test
