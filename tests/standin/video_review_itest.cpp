// The stand-in's review of a finished video: the planned scene lines exactly as the studio
// writes them are read against each other, a picture that shares no concrete word with its line
// is found and gets a new-picture fix drawn from the line, which the studio's own reader of the
// answer turns into a repair order; a fitting video gets no problems.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cinematic/reviews.hpp"
#include "cloud/standin_internal.hpp"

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

TEST(StandinVideoReview, AFittingVideoHasNoProblems) {
    auto p = film({scene("s1", "A container ship docks at the quay.", "aiImage", "A container ship at the quay"),
                   scene("s2", "Cranes lift the boxes.", "aiImage", "Port cranes lifting boxes at dusk")});
    auto answer = review_of(p);
    EXPECT_EQ(answer["score"], 8);
    EXPECT_EQ(answer["verdict"], "All 2 planned scenes show what their lines say and the cut holds together.");
    EXPECT_EQ(answer["problems"], json::array());
    EXPECT_EQ(answer["fixes"], json::array());
}

}  // namespace
}  // namespace qb::test
