// The flash and dip rules on frames made in memory: the cut-frame test, the longest jump, the
// dip scan and the windows in which the timeline itself changes the picture.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/qc_steps.hpp"
#include "render/quality_check.hpp"

namespace qb::render::qc_flash {
namespace {

using qc::FlashCandidate;
using qc::TimeWindow;

// A 36 x 64 RGB frame: a left and a right half of two grey levels, so that swapping them
// changes the picture without changing its mean.
std::string halves(unsigned char left, unsigned char right) {
    // Three bytes a pixel, row after row; all three channels get the same value, which makes the
    // pixel grey.
    std::string frame(qc::flash_frame_bytes, '\0');
    for (std::size_t px = 0; px < frame.size() / 3; ++px) {
        // The remainder is the pixel's column, so columns 0 to 17 of the 36 are the left half.
        bool is_left = px % qc::flash_frame_width < qc::flash_frame_width / 2;
        for (std::size_t c = 0; c < 3; ++c) frame[px * 3 + c] = static_cast<char>(is_left ? left : right);
    }
    return frame;
}

// A run of frames: `count` copies of one picture each, in order.
struct Run {
    const std::string* picture;
    std::size_t count;
};
// The views point into the pictures' own bytes and copy no pixels, so each picture must outlive
// the frames made from it. Long runs therefore cost little.
std::vector<std::string_view> frames_of(std::initializer_list<Run> runs) {
    std::vector<std::string_view> frames;
    for (const auto& run : runs) frames.insert(frames.end(), run.count, std::string_view(*run.picture));
    return frames;
}

// shot_a and shot_b both have a mean of 120, yet every pixel differs by 160 between them: a jump
// in content that cannot count as a dip in brightness.
const std::string shot_a = halves(200, 40);
const std::string shot_b = halves(40, 200);
// lit has the same mean of 120 with little contrast, and dark has a mean of 5, so going from one
// to the other is a drop in brightness.
const std::string lit = halves(130, 110);
const std::string dark = halves(6, 4);

// In each eight-value series index 4 is tested against indexes 1 to 3 and 5 to 7. The limit is
// three times their upper median, but 4.9 fails against a limit of 3 while 5 passes further down,
// so a change must also reach a minimum size.
TEST(QcFlash, ChangeTestAgainstTheUpperMedianOfSixNeighbours) {
    std::vector<double> quiet = {0, 1, 1, 1, 4.9, 1, 1, 1};
    EXPECT_FALSE(is_flash_frame(quiet, quiet.size(), 4));
    std::vector<double> ones = {0, 1, 1, 1, 6, 1, 1, 1};
    EXPECT_TRUE(is_flash_frame(ones, ones.size(), 4));  // limit 3
    // The neighbours are 2, 2, 2, 3, 3, 3. Their upper median 3 gives the limit 9; the lower one
    // would give 6 and their mean 7.5.
    std::vector<double> busy = {0, 2, 2, 2, 6, 3, 3, 3};
    EXPECT_FALSE(is_flash_frame(busy, busy.size(), 4));  // limit 9
    // Two frames have no neighbour: 5 passes the fixed limit of 2.4.
    std::vector<double> two = {0, 5};
    EXPECT_TRUE(is_flash_frame(two, 2, 1));
}

// Up to three values on each side are taken, without the tested one and without index 0. Near an
// end the list gets shorter and is not filled up from the other side.
TEST(QcFlash, NeighboursStayInsideOneToNMinusOne) {
    // Each value is its index plus 10, so the expected lists show which indexes were picked.
    std::vector<double> series = {10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(flash_neighbour_values(series, 7, 1), (std::vector<double>{12, 13, 14}));
    EXPECT_EQ(flash_neighbour_values(series, 7, 6), (std::vector<double>{13, 14, 15}));
    EXPECT_EQ(flash_neighbour_values(series, 7, 3), (std::vector<double>{11, 12, 14, 15, 16}));
}

// The bytes 10, 20 and 30 are averaged without channel weights, giving 20. An empty view must give
// 0 and not a division by zero.
TEST(QcFlash, MeansOfFramesWithAnEmptyOneAtZero) {
    std::string bytes = "\x0a\x14\x1e";
    EXPECT_EQ(frame_mean_luma({bytes, std::string_view()}), (std::vector<double>{20.0, 0.0}));
}

TEST(QcFlash, OneFrameOfOtherContentIsAFlashOfOneFrame) {
    auto frames = frames_of({{&shot_a, 40}, {&shot_b, 1}, {&shot_a, 40}});
    auto found = qc::find_flash_candidates(frames, 30, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].frames, 1u);
    EXPECT_FALSE(found[0].dip);
    // The end is the start of the first frame after the flash, so one frame at index 40 covers
    // 40/30 to 41/30 s.
    EXPECT_DOUBLE_EQ(found[0].start, 40.0 / 30);
    EXPECT_DOUBLE_EQ(found[0].end, 41.0 / 30);

    production::QcReport report;
    timeline::Timeline video;
    // The scene spans all 40 + 1 + 40 frames, so the flash at 1.33 s falls inside it and the
    // finding can carry its id.
    video.scenes.push_back({.id = "s1", .duration = 81.0 / 30});
    qc::add_flash_findings(found, video, report);
    ASSERT_EQ(report.issues.size(), 1u);
    EXPECT_EQ(report.issues[0].message,
              "Flash 1.33\u20131.37 s: the picture jumps to other content for 0.03 s and right back/on.");
    EXPECT_EQ(report.issues[0].scene_id, "s1");
}

TEST(QcFlash, AJumpOfHalfASecondIsTheLongestFlash) {
    // 30 fps: half a second is 15 frames.
    auto fifteen = qc::find_flash_candidates(frames_of({{&shot_a, 30}, {&shot_b, 15}, {&shot_a, 30}}), 30, {});
    ASSERT_EQ(fifteen.size(), 1u);
    EXPECT_EQ(fifteen[0].frames, 15u);
    EXPECT_NEAR(fifteen[0].end - fifteen[0].start, 0.5, 1e-9);
    // One frame above the limit, the other picture counts as a shot of its own and gives no
    // candidate.
    EXPECT_TRUE(qc::find_flash_candidates(frames_of({{&shot_a, 30}, {&shot_b, 16}, {&shot_a, 30}}), 30, {}).empty());
    // 25 fps rounds 12.5 away from zero to 13 frames.
    EXPECT_EQ(qc::find_flash_candidates(frames_of({{&shot_a, 30}, {&shot_b, 13}, {&shot_a, 30}}), 25, {}).size(), 1u);
    // The limit is counted in whole frames: 13 frames pass although they last 0.52 s, and 14 do
    // not.
    EXPECT_TRUE(qc::find_flash_candidates(frames_of({{&shot_a, 30}, {&shot_b, 14}, {&shot_a, 30}}), 25, {}).empty());
}

TEST(QcFlash, ATwoFrameDipToBlackBetweenLitPictures) {
    auto frames = frames_of({{&lit, 30}, {&dark, 2}, {&lit, 30}});
    auto found = qc::find_flash_candidates(frames, 30, {});
    // The dark frames lose the picture's pattern, so the cut test sees the jump too; the flash
    // comes first at the same start.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_FALSE(found[0].dip);
    EXPECT_TRUE(found[1].dip);
    EXPECT_EQ(found[1].frames, 2u);
    production::QcReport report;
    // Passing the dip alone keeps the flash at the same start out of the report. The timeline has
    // no scenes, so the finding has no scene id.
    qc::add_flash_findings({found[1]}, timeline::Timeline{}, report);
    ASSERT_EQ(report.issues.size(), 1u);
    EXPECT_EQ(report.issues[0].code, "flash_dip");
    EXPECT_EQ(report.issues[0].message, "Dip to black 1.00\u20131.07 s (2 frames).");
    EXPECT_EQ(report.issues[0].severity, "error");
    EXPECT_FALSE(report.issues[0].scene_id.has_value());
}

TEST(QcFlash, BlackFramesAndSingleFramesOfOtherContentAreSerious) {
    struct Case {
        qc::FlashCandidate candidate;
        const char* severity;
        const char* message;
    };
    // The braces set start, end, frame count and dip; origin and darkness keep their defaults. A
    // flash of one frame is an error and one of 15 frames a warning, while the one-frame dip is an
    // error.
    const Case cases[] = {
        {{9.2, 9.2 + 1 / 30.0, 1, true}, "error", "Dip to black 9.20\u20139.23 s (1 frame)."},
        {{2.2, 2.2 + 1 / 30.0, 1, false},
         "error",
         "Flash 2.20\u20132.23 s: the picture jumps to other content for 0.03 s and right back/on."},
        {{4.0, 4.5, 15, false},
         "warning",
         "Flash 4.00\u20134.50 s: the picture jumps to other content for 0.50 s and right back/on."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        production::QcReport report;
        qc::add_flash_findings({c.candidate}, timeline::Timeline{}, report);
        ASSERT_EQ(report.issues.size(), 1u);
        EXPECT_EQ(report.issues[0].severity, c.severity);
        EXPECT_EQ(report.issues[0].message, c.message);
    }
}

// Findings depend on the origin: source and design changes are dropped, and a one-frame flash is
// an error from the studio but a warning from an edit. For the dips that are kept, darkness
// decides the severity.
TEST(QcFlash, WhereAChangeComesFromSetsItsFinding) {
    using O = qc::FlashOrigin;
    auto flash = [](O origin) {
        qc::FlashCandidate c{2.2, 2.2 + 1 / 30.0, 1, false};
        c.origin = origin;
        return c;
    };
    // `darkest` is a brightness level and `dimmed_to` the share of brightness left. Below 16 the
    // dip counts as black and is an error (15.9); from 16.0 on it is a warning that prints the
    // share as a percentage.
    auto dip = [](O origin, double darkest, double dimmed_to) {
        qc::FlashCandidate c{3.0, 3.0 + 2 / 30.0, 2, true};
        c.origin = origin;
        c.darkest = darkest;
        c.dimmed_to = dimmed_to;
        return c;
    };
    struct Case {
        qc::FlashCandidate candidate;
        const char* finding;  // "severity message", or "" for none
    };
    const Case cases[] = {
        {flash(O::studio),
         "error Flash 2.20\u20132.23 s: the picture jumps to other content for 0.03 s and right back/on."},
        {flash(O::edit),
         "warning Flash 2.20\u20132.23 s: the picture jumps to other content for 0.03 s and right back/on."},
        {flash(O::source), ""},
        {flash(O::design), ""},
        {dip(O::studio, 3.0, 0.03), "error Dip to black 3.00\u20133.07 s (2 frames)."},
        {dip(O::unknown, 15.9, 0.2), "error Dip to black 3.00\u20133.07 s (2 frames)."},
        {dip(O::studio, 61.0, 0.5),
         "warning Dip 3.00\u20133.07 s: the picture dims to 50 % of its brightness for 2 frames."},
        {dip(O::unknown, 16.0, 0.13),
         "warning Dip 3.00\u20133.07 s: the picture dims to 13 % of its brightness for 2 frames."},
        {dip(O::source, 3.0, 0.03), ""},
    };
    for (const Case& c : cases) {
        production::QcReport report;
        qc::add_flash_findings({c.candidate}, timeline::Timeline{}, report);
        std::string finding;
        // Only the first issue is compared, so the count check below catches a candidate that
        // gives two.
        if (!report.issues.empty()) finding = report.issues[0].severity + " " + report.issues[0].message;
        EXPECT_EQ(finding, c.finding);
        EXPECT_LE(report.issues.size(), 1u);
    }
}

// The first drop goes from a mean of 6 to 1, but the picture before it is already too dark to dip
// from. The second is the lit-to-dark drop that is a dip at 30 fps, tried at 1 fps.
TEST(QcFlash, NoDipFromAPictureOfMeanSixOrBelowNorAtOneFramePerSecond) {
    const std::string dim = halves(7, 5);  // mean 6
    const std::string darker = halves(2, 0);
    auto from_dim = qc::find_flash_candidates(frames_of({{&dim, 10}, {&darker, 2}, {&dim, 10}}), 30, {});
    // The loops rule out dips and nothing else: a flash candidate from the same frames is allowed,
    // and an empty result passes.
    for (const auto& c : from_dim) EXPECT_FALSE(c.dip);
    auto slow = qc::find_flash_candidates(frames_of({{&lit, 10}, {&dark, 1}, {&lit, 10}}), 1, {});
    for (const auto& c : slow) EXPECT_FALSE(c.dip);
}

// A flash needs a picture before and after it. Two frames hold one plain cut, which must not be
// reported.
TEST(QcFlash, FewerThanThreeFramesFindNothing) {
    EXPECT_TRUE(qc::find_flash_candidates(frames_of({{&shot_a, 1}, {&shot_b, 1}}), 30, {}).empty());
}

// A layer that shows a picture, so that its scene is not black.
timeline::Layer picture() {
    timeline::Layer layer;
    layer.source = timeline::LayerSourceImage{"photo.jpg"};
    return layer;
}

TEST(QcFlash, AFrameBlendedFromItsNeighboursLiesOnTheWayAndOtherContentDoesNot) {
    const std::string between = halves(120, 120);  // halfway from shot_a to shot_b
    // The share is 0 for a frame on the straight line between its neighbours: halfway from (200,
    // 40) to (40, 200) is (120, 120).
    EXPECT_NEAR(qc::off_the_way_share(shot_a, between, shot_b), 0.0, 1e-9);
    // With equal neighbours the way between them has no length, so the whole change lies off it
    // and the share is 1.
    EXPECT_NEAR(qc::off_the_way_share(shot_a, shot_b, shot_a), 1.0, 1e-9);
    EXPECT_NEAR(qc::off_the_way_share(lit, dark, lit), 1.0, 1e-9);
    // Three equal frames have no change to divide by; the result must be exactly 0.
    EXPECT_EQ(qc::off_the_way_share(lit, lit, lit), 0.0);
}

TEST(QcFlash, WhatTheTimelineAnimatesAtAnInstant) {
    auto scene_with = [](timeline::Layer layer) {
        timeline::Timeline video;
        video.scenes.push_back({.id = "s1", .duration = 4.0, .layers = {std::move(layer)}});
        return video;
    };
    timeline::Layer still;
    still.source = timeline::LayerSourceImage{"photo.jpg"};
    timeline::Layer pushed = still;
    // The value holds at 1.0 until 1.98 s, moves to 1.12 by 2.04 s and then holds again. Having a
    // path is not enough to count as animated: 2.5 to 2.6 s lies between two equal keys.
    pushed.camera_path = std::vector<timeline::CameraKey>{{0.0, 1.0}, {1.98, 1.0}, {2.04, 1.12}, {4.0, 1.12}};
    timeline::Layer punch = still;
    punch.motion = {timeline::MotionKind::punchIn, {1.0}, {1.2}};
    timeline::Layer faded = still;
    faded.start = 1.9;
    faded.enter = timeline::LayerEnter::fade;
    auto titled = scene_with(still);
    // The title is on screen from 1.0 to 2.1 s, so the window 2.0 to 2.1 s meets it and 2.2 to 2.3
    // s does not.
    titled.scenes[0].graphics = {{.id = "t", .start = 1.0, .duration = 1.1, .kind = timeline::GraphicKindTitle{"A"}}};
    auto dissolved = scene_with(still);
    // The 0.2 s dissolve overlaps the end of the four-second scene, from 3.8 to 4.0 s; the window
    // 3.85 to 3.95 s lies inside it.
    dissolved.scenes.push_back(
        {.id = "s2", .duration = 2.0, .layers = {still}, .transition_in = {timeline::TransitionKind::dissolve, 0.2}});

    struct Case {
        const char* name;
        timeline::Timeline video;
        double start, end;
        bool animates;
    };
    const Case cases[] = {
        {"a still picture", scene_with(still), 1.9, 2.1, false},
        {"a camera path's move", scene_with(pushed), 1.97, 2.07, true},
        {"a camera path holding still", scene_with(pushed), 2.5, 2.6, false},
        {"a punch-in's first quarter second", scene_with(punch), 0.0, 0.1, true},
        {"after the punch-in", scene_with(punch), 1.0, 1.1, false},
        {"a layer fading in", scene_with(faded), 1.9, 2.0, true},
        {"a title on screen", titled, 2.0, 2.1, true},
        {"after the title", titled, 2.2, 2.3, false},
        {"a dissolve", dissolved, 3.85, 3.95, true},
        {"before the dissolve", dissolved, 3.5, 3.6, false},
    };
    for (const Case& c : cases) EXPECT_EQ(qc::timeline_animates(c.video, c.start, c.end), c.animates) << c.name;
}

// The pictures a fake timeline names: layer "a" throughout but for `other_at`, each frame the
// lit picture but those in `dark_at`, none readable when `unreadable`.
qc::NamedPictures named(std::optional<std::size_t> other_at, std::vector<std::size_t> dark_at, bool unreadable) {
    // Capturing by copy lets the returned function outlive the arguments of named(). It answers
    // with one entry for each asked frame, in frame order.
    return [=](std::size_t first, std::size_t count) {
        std::vector<qc::NamedPicture> pictures;
        for (std::size_t k = first; k < first + count; ++k) {
            // An empty optional equals no index, so without `other_at` every frame names layer
            // "a".
            qc::NamedPicture p{other_at == k ? "b" : "a", std::nullopt};
            const bool is_dark = std::find(dark_at.begin(), dark_at.end(), k) != dark_at.end();
            // An unreadable picture still names its layer and just has no pixels.
            if (!unreadable) p.pixels = is_dark ? dark : lit;
            pictures.push_back(std::move(p));
        }
        return pictures;
    };
}

TEST(QcFlash, EachChangeIsJudgedByThePictureTheTimelineNamesThere) {
    // One frame of other content at 40, and a dip to black at 70 and 71.
    const std::string other = halves(40, 200);
    // The runs add up to 102 frames, matching the scene's length. The two dark frames give both a
    // flash and a dip, so unjudged frames lead to three findings.
    auto frames = frames_of({{&lit, 40}, {&other, 1}, {&lit, 29}, {&dark, 2}, {&lit, 30}});
    timeline::Timeline video;
    video.scenes.push_back({.id = "s1", .duration = 102.0 / 30, .layers = {picture()}});
    struct Case {
        const char* name;
        qc::NamedPictures pictures;
        std::vector<std::string> findings;
    };
    // A steady source leaves all three findings. A new layer named at frame 40 makes that flash a
    // cut of the edit, lowering it to a warning. A source that is dark at 70 and 71 explains both
    // findings there, and unreadable pictures excuse nothing.
    const Case cases[] = {
        {"a steady lit source", named(std::nullopt, {}, false), {"flash error", "flash warning", "flash_dip error"}},
        {"another layer named at the flash",
         named(40, {}, false),
         {"flash warning", "flash warning", "flash_dip error"}},
        {"the source dark where the output is", named(std::nullopt, {70, 71}, false), {"flash error"}},
        {"nothing readable", named(std::nullopt, {}, true), {"flash error", "flash warning", "flash_dip error"}},
    };
    for (const Case& c : cases) {
        auto found = qc::find_flash_candidates(frames, 30, {});
        // Judging comes between finding and reporting because it updates the candidates in place,
        // and the report reads their origin.
        qc::judge_flash_candidates(found, frames, video, c.pictures);
        production::QcReport report;
        qc::add_flash_findings(found, video, report);
        std::vector<std::string> findings;
        for (const auto& issue : report.issues) findings.push_back(issue.code + " " + issue.severity);
        EXPECT_EQ(findings, c.findings) << c.name;
    }
}

// A scene at 10.0 s entered by a 0.4 s glitch: the window 9.85 to 10.55.
timeline::Timeline glitch_at_ten() {
    timeline::Timeline video;
    video.scenes.push_back({.id = "s1", .duration = 10.0, .layers = {picture()}});
    video.scenes.push_back(
        {.id = "s2", .duration = 5.0, .layers = {picture()}, .transition_in = {timeline::TransitionKind::glitch, 0.4}});
    // The transition overlaps the scene before, so the first scene runs 0.4 s longer.
    video.scenes[0].duration = 10.4;
    return video;
}

TEST(QcFlash, TransitionWindowsHoldFlashesWithFullRoomAndDipsWithLess) {
    auto windows = qc::expected_change_windows(glitch_at_ten());
    ASSERT_EQ(windows.size(), 1u);
    // The second scene starts at 10.4 - 0.4 = 10.0 s and its glitch ends at 10.4 s; 0.15 s of room
    // on each side gives 9.85 to 10.55.
    EXPECT_NEAR(windows[0].start, 9.85, 1e-9);
    EXPECT_NEAR(windows[0].end, 10.55, 1e-9);

    // At 100 fps a frame index is a hundredth of a second.
    auto flash = qc::find_flash_candidates(frames_of({{&shot_a, 990}, {&shot_b, 10}, {&shot_a, 60}}), 100, windows);
    EXPECT_TRUE(flash.empty());
    auto early_dip = qc::find_flash_candidates(frames_of({{&lit, 986}, {&dark, 7}, {&lit, 60}}), 100, windows);
    // Only dips are counted, since the same dark frames can also give a flash candidate.
    auto dips = std::count_if(early_dip.begin(), early_dip.end(), [](const FlashCandidate& c) { return c.dip; });
    EXPECT_EQ(dips, 1) << "9.86 - 0.05 lies before the window";
    // This dip starts at 9.95 s; less 0.05 that is 9.90, still inside the window, so it is
    // dropped.
    auto late_dip = qc::find_flash_candidates(frames_of({{&lit, 995}, {&dark, 10}, {&lit, 60}}), 100, windows);
    EXPECT_TRUE(late_dip.empty());
}

TEST(QcFlash, EffectsAndBlackScenesOpenWindowsButDesaturateDoesNot) {
    timeline::Timeline video;
    timeline::Scene black{.id = "black", .duration = 2.0};
    timeline::Layer colour;
    colour.source = timeline::LayerSourceColor{"#000000"};
    // A scene is black only when each of its layers is, so the copy below with one layer at
    // #000001 opens no window.
    black.layers = {colour, colour};
    timeline::Scene almost = black;
    almost.id = "almost";
    std::get<timeline::LayerSourceColor>(almost.layers[1].source).hex = "#000001";
    timeline::Scene effects{.id = "fx", .duration = 3.0, .layers = {picture()}};
    // Effect times count from the scene's own start. The desaturate covers the whole scene, so a
    // window for it would show up beside the shake's.
    effects.effects = {{timeline::EffectKind::desaturate, 0.0, 3.0}, {timeline::EffectKind::shake, 1.0, 0.5}};
    timeline::Scene empty{.id = "empty", .duration = 1.0};
    video.scenes = {black, almost, effects, empty};

    // Without transitions the scenes start at 0, 2, 4 and 7 s. Black scenes get 0.1 s of room on
    // each side and the shake 0.15 s; the first window may start below zero, as it is not cut off
    // at the video's start.
    auto windows = qc::expected_change_windows(video);
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_NEAR(windows[0].start, -0.1, 1e-9);  // the black scene
    EXPECT_NEAR(windows[0].end, 2.1, 1e-9);
    EXPECT_NEAR(windows[1].start, 4.0 + 1.0 - 0.15, 1e-9);  // the shake
    EXPECT_NEAR(windows[1].end, 4.0 + 1.5 + 0.15, 1e-9);
    EXPECT_NEAR(windows[2].start, 7.0 - 0.1, 1e-9);  // a scene without layers is black too
    EXPECT_NEAR(windows[2].end, 8.0 + 0.1, 1e-9);
}

}  // namespace
}  // namespace qb::render::qc_flash
