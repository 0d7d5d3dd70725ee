// The small pure functions of the layer phase: camera moves, clip in-points, secondary picture
// sources and the text test of component props.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "edit/edit.hpp"
#include "production/assets.hpp"

namespace qb::edit {
namespace {

using timeline::MotionKind;

TEST(CameraMove, PunchInEndsByTheMoveAmountWithinItsLimits) {
    auto strong = camera_move_motion("punchIn", false, 2.0, 3.0, 1.0, 0);
    EXPECT_EQ(strong.kind, MotionKind::punchIn);
    EXPECT_EQ(strong.easing, timeline::Easing::outCubic);
    EXPECT_NEAR(strong.to.zoom, 1.18, 1e-12);
    EXPECT_NEAR(strong.to.cy, 0.46, 1e-12);
    EXPECT_NEAR(camera_move_motion("punchIn", false, 0.0, 3.0, 1.0, 0).to.zoom, 1.126, 1e-12);
}

TEST(CameraMove, StrongDriftWithoutPushPullsOutAndFootagePushesInHalfAsFar) {
    auto still = camera_move_motion("auto", true, 1.0, 3.0, 1.0, 1);
    const double w_still = 0.5 - 0.5 / 1.16;
    EXPECT_NEAR(still.from.zoom, 1.16, 1e-12);
    EXPECT_NEAR(still.from.cx, 0.5 - 0.7 * w_still, 1e-12);
    EXPECT_EQ(still.to, (timeline::Camera{1.0, 0.5, 0.5}));

    auto footage = camera_move_motion("auto", false, 1.0, 3.0, 1.0, 1);
    const double w_footage = 0.5 - 0.5 / 1.08;
    EXPECT_EQ(footage.from, (timeline::Camera{1.0, 0.5, 0.5}));
    EXPECT_NEAR(footage.to.zoom, 1.08, 1e-12);
    EXPECT_NEAR(footage.to.cx, 0.5 - 0.35 * w_footage, 1e-12);
    EXPECT_NEAR(footage.to.cy, 0.5, 1e-12);
}

TEST(CameraMove, NamesMatchExactlyAndPansKeepRoomToTravel) {
    auto pan = camera_move_motion("panUp", false, 1.0, 3.0, 1.0, 0);
    // r = 0.08 for footage: the pan zooms to 1.08 and travels from below the centre to above it.
    EXPECT_NEAR(pan.from.zoom, 1.08, 1e-12);
    EXPECT_NEAR(pan.to.zoom, 1.08 + 0.016, 1e-12);
    EXPECT_GT(pan.from.cy, 0.5);
    EXPECT_LT(pan.to.cy, 0.5);
    // Another spelling is a drift, which starts at the centre.
    auto other = camera_move_motion("PanUp", false, 1.0, 3.0, 1.0, 0);
    EXPECT_EQ(other.from, (timeline::Camera{1.0, 0.5, 0.5}));
}

struct InPointCase {
    double source, window, preferred;
    std::vector<double> cuts;
    double expected;
};

TEST(FootageInPoint, AvoidsTheClipsOwnCuts) {
    const InPointCase cases[] = {
        // 2.12 has no cut inside and wins over the preferred 1, which has the cut at 2.
        {10.0, 4.0, 1.0, {2.0}, 2.12},
        // Without cuts the preferred start within the clip.
        {10.0, 4.0, 7.5, {}, 6.0},
        // A clip shorter than the window, or one that fits exactly, starts at 0.
        {3.0, 4.0, 1.0, {1.0}, 0.0},
        {4.0, 4.0, 1.0, {1.0}, 0.0},
        // 0 and 0.004 are 150.8 and 150.4 hundredths from 1.508: a tie, the earlier one stays ...
        {10.0, 2.0, 1.508, {2.124, 3.0}, 0.0},
        // ... while from 1.512 they are 151 and 150 hundredths away.
        {10.0, 2.0, 1.512, {2.124, 3.0}, 0.004},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(choose_footage_in_point(c.source, c.window, c.preferred, c.cuts), c.expected, 1e-9)
            << c.source << " " << c.window << " " << c.preferred;
}

TEST(AssetLayerSource, StillsHaveNoInPointAndShortClipsSlowToTheFloor) {
    production::SceneAsset image;
    image.path = "/pictures/map.png";
    image.candidate.kind = "image";
    EXPECT_EQ(asset_layer_source(image, 5.0), timeline::LayerSource(timeline::LayerSourceImage{"/pictures/map.png"}));

    production::SceneAsset clip;
    clip.path = "/clips/short.mp4";
    clip.candidate.kind = "video";
    clip.candidate.duration_sec = 2.0;
    auto video = std::get<timeline::LayerSourceVideo>(asset_layer_source(clip, 5.0));
    EXPECT_EQ(video.in_sec, 0.0);
    EXPECT_EQ(video.speed, 0.5);
    EXPECT_TRUE(video.muted);

    // A long clip starts a quarter into its spare length, at most 2 s in.
    clip.candidate.duration_sec = 8.0;
    video = std::get<timeline::LayerSourceVideo>(asset_layer_source(clip, 4.0));
    EXPECT_NEAR(video.in_sec, 1.0, 1e-12);
    EXPECT_EQ(video.speed, 1.0);
}

TEST(PropsHaveText, OnlyReadableStringsUnderTextKeys) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"items": [{"label": "AB"}]})", true},
        {R"({"value": "Prague 1968", "color": "#FF0000"})", false},
        {R"({"title": "A"})", false},
        {R"({"title": "Ž1"})", true},
        {R"({"quote": ["", "To be"]})", true},
        {R"({"title": 1969, "label": true, "text": null})", false},
        {R"({"data": {"caption": "月光"}})", true},
        {R"(["Some words"])", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(props_have_text(nlohmann::json::parse(text)), expected) << text;
}

}  // namespace
}  // namespace qb::edit
