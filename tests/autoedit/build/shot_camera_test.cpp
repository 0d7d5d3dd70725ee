#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "autoedit/build/build.hpp"
#include "autoedit/build/timeline_build.hpp"

namespace qb::autoedit::build {
namespace {

FaceSample camera_test_sample(double t, double x, double y, double w, double h,
                              std::optional<double> eye_y = std::nullopt) {
    FaceSample sample;
    sample.t = t;
    FaceBox face;
    face.x = x;
    face.y = y;
    face.w = w;
    face.h = h;
    face.score = 0.9;
    face.eye_y = eye_y;
    sample.faces.push_back(face);
    return sample;
}

FaceSample camera_test_empty_sample(double t) {
    FaceSample sample;
    sample.t = t;
    return sample;
}

ShotCamera camera_test_shot(double duration) {
    ShotCamera shot;
    shot.duration = duration;
    return shot;
}

TEST(CropWindow, TheLargestWindowOfTheOutputAspectShrinksWithTheZoom) {
    struct Case {
        double zoom;
        std::uint32_t src_w, src_h, out_w, out_h;
        double cw, ch;
    };
    for (const Case& c :
         {Case{1, 1920, 1080, 1080, 1920, 0.31640625, 1.0}, Case{2, 1920, 1080, 1080, 1920, 0.158203125, 0.5},
          Case{1, 1920, 1080, 1920, 1080, 1.0, 1.0}, Case{6, 1920, 1080, 1920, 1080, 0.25, 0.25},
          Case{1, 1080, 1920, 1920, 1080, 1.0, 0.31640625}, Case{1, 1000, 1000, 1000, 0, 1.0, 0.001}}) {
        const auto [cw, ch] = crop_window_size(c.zoom, c.src_w, c.src_h, c.out_w, c.out_h);
        EXPECT_NEAR(cw, c.cw, 1e-12) << c.zoom << " " << c.src_w << "x" << c.src_h << " " << c.out_w << "x" << c.out_h;
        EXPECT_NEAR(ch, c.ch, 1e-12) << c.zoom << " " << c.src_w << "x" << c.src_h << " " << c.out_w << "x" << c.out_h;
    }
}

TEST(MedianFace, OneSampleWidensTheWindowAndTheWidenedRecordsAreUsed) {
    const std::vector<FaceSample> samples{camera_test_sample(0.0, 0.1, 0.5, 0.1, 0.1),
                                          camera_test_sample(1.0, 0.4, 0.2, 0.2, 0.3, 0.3)};
    // Nothing in 1.5 .. 2.5; the widened window holds the face at 1.0 alone.
    const auto alone = median_face_in_window(samples, 1.5, 2.5);
    ASSERT_TRUE(alone.has_value());
    EXPECT_NEAR(alone->cx, 0.5, 1e-12);
    EXPECT_NEAR(alone->eye_y, 0.3, 1e-12);
    EXPECT_EQ(alone->top, 0.0);  // 0.2 - 0.85 x 0.3 lies above the frame
    EXPECT_NEAR(alone->bottom, 0.542, 1e-12);
    EXPECT_NEAR(alone->half_width, 0.176, 1e-12);
    EXPECT_NEAR(alone->y, 0.2, 1e-12);
    // One sample inside 0.9 .. 1.1: the widened window holds both, and the upper value of each wins.
    const auto both = median_face_in_window(samples, 0.9, 1.1);
    ASSERT_TRUE(both.has_value());
    EXPECT_NEAR(both->cx, 0.5, 1e-12);
    EXPECT_NEAR(both->w, 0.2, 1e-12);
    EXPECT_NEAR(both->h, 0.3, 1e-12);
    EXPECT_NEAR(both->bottom, 0.614, 1e-12);  // the first face's bottom, 0.5 + 1.14 x 0.1
    // y comes from the bottom median and the height median, not from either sample's y.
    EXPECT_NEAR(both->y, 0.614 - 1.14 * 0.3, 1e-12);
    EXPECT_NEAR(both->x, 0.4, 1e-12);
    EXPECT_NEAR(both->eye_y, 0.54, 1e-12);  // 0.5 + 0.4 x 0.1 without an eye line
}

TEST(MedianFace, NoFaceInTheWindowNorTheWidenedOneIsNone) {
    const std::vector<FaceSample> samples{camera_test_empty_sample(0.0), camera_test_empty_sample(0.5),
                                          camera_test_sample(5.0, 0.4, 0.2, 0.2, 0.3)};
    EXPECT_FALSE(median_face_in_window(samples, 0.0, 1.0).has_value());
    EXPECT_FALSE(median_face_in_window({}, 0.0, 1.0).has_value());
    const auto keys = shot_camera_keys(camera_test_shot(2.0), std::nullopt, 1920, 1080, 1080, 1920, 2.0);
    for (const auto& key : keys) EXPECT_EQ(std::pair(key.cx, key.cy), std::pair(0.5, 0.5));
}

TEST(FaceAtTime, TheNearestSampleWithinFourTenthsOfASecond) {
    const std::vector<FaceSample> pair{camera_test_sample(1.0, 0.1, 0.1, 0.1, 0.1),
                                       camera_test_sample(1.5, 0.6, 0.1, 0.1, 0.1)};
    const std::vector<FaceSample> single{camera_test_sample(0.0, 0.3, 0.1, 0.1, 0.1), camera_test_empty_sample(3.0)};
    struct Case {
        const std::vector<FaceSample>* samples;
        double time;
        std::optional<double> x;
    };
    for (const Case& c : {Case{&pair, 1.25, 0.1}, Case{&pair, 1.3, 0.6}, Case{&pair, 1.0, 0.1}, Case{&pair, 1.9, 0.6},
                          Case{&single, 0.4, 0.3}, Case{&single, -0.4, 0.3}, Case{&single, 0.41, std::nullopt},
                          Case{&single, 3.0, std::nullopt}, Case{&pair, 2.5, std::nullopt}}) {
        const auto face = face_at_time(*c.samples, c.time);
        ASSERT_EQ(face.has_value(), c.x.has_value()) << c.time;
        if (face) {
            EXPECT_EQ(face->x, *c.x) << c.time;
        }
    }
}

TEST(ShotZoom, OpeningsPushesAndPunches) {
    ShotCamera push_in = camera_test_shot(3.0);
    push_in.opening = OpeningMove::pushIn;
    push_in.opening_amount = 0.1;
    push_in.opening_duration = 0.5;
    ShotCamera pull_back = push_in;
    pull_back.opening = OpeningMove::pullBack;
    pull_back.base_zoom = 1.2;
    ShotCamera pushing = camera_test_shot(20.0);
    pushing.base_zoom = 1.1;
    pushing.push_rate = 0.01;
    ShotCamera late_punch = camera_test_shot(2.0);
    late_punch.punch = ShotPunch{1.0, 1.2};
    ShotCamera early_punch = camera_test_shot(4.0);
    early_punch.punch = ShotPunch{0.5, 1.2};
    ShotCamera low_punch = camera_test_shot(2.0);
    low_punch.base_zoom = 1.2;
    low_punch.punch = ShotPunch{1.0, 1.0};
    struct Case {
        const ShotCamera* shot;
        double t;
        double zoom;
    };
    for (const Case& c : {Case{&push_in, 0.0, 0.9}, Case{&push_in, 0.25, 0.95}, Case{&push_in, 0.5, 1.0},
                          Case{&pull_back, 0.0, 1.32}, Case{&pull_back, 2.0, 1.2}, Case{&pushing, 10.0, 1.21},
                          Case{&pushing, 30.0, 1.1 * 1.2},  // clamped to the shot's duration
                          // The release does not fit after the hold: it stays punched in to the end.
                          Case{&late_punch, 0.86, 1.0}, Case{&late_punch, 2.0, 1.2},
                          // Rise over 0.3 s with a cubic ease-out, hold, and release within 1 s.
                          Case{&early_punch, 0.36, 1.0}, Case{&early_punch, 0.51, 1.175}, Case{&early_punch, 1.11, 1.2},
                          Case{&early_punch, 1.61, 1.1}, Case{&early_punch, 2.11, 1.0}, Case{&early_punch, 3.5, 1.0},
                          // A punch zoom below the base zoom still punches in by 6 %.
                          Case{&low_punch, 2.0, 1.2 * 1.06}}) {
        EXPECT_NEAR(shot_zoom_at(*c.shot, c.t), c.zoom, 1e-9) << c.t;
    }
}

TEST(ShotCropCenter, TheFaceStaysInTheWindowWithTheEyesOnTheLine) {
    FaceWindow face;
    face.cx = 0.6;
    face.eye_y = 0.3;
    struct Case {
        std::optional<FaceWindow> face;
        double cw, ch, cx, cy;
    };
    FaceWindow edge = face;
    edge.cx = 0.02;
    edge.eye_y = 0.95;
    for (const Case& c :
         {Case{std::nullopt, 0.3, 0.5, 0.5, 0.5}, Case{face, 0.3, 1.0, 0.6, 0.5}, Case{face, 0.3, 0.5, 0.6, 0.375},
          Case{edge, 0.3, 0.5, 0.15, 0.75}, Case{edge, 0.3, 0.9995, 0.15, 0.5}}) {
        const auto [cx, cy] = shot_crop_center(c.face, c.cw, c.ch, 0.35);
        EXPECT_NEAR(cx, c.cx, 1e-12);
        EXPECT_NEAR(cy, c.cy, 1e-12);
    }
}

FaceWindow camera_test_face(double y, double h, double eye_y, double w = 0.1) {
    FaceWindow face;
    face.x = 0.5 - w / 2;
    face.y = y;
    face.w = w;
    face.h = h;
    face.cx = 0.5;
    face.eye_y = eye_y;
    return face;
}

TEST(ShotCropCenter, AFaceKeepsItsHeadroomAndItsChinAboveTheLimit) {
    struct Case {
        const char* what;
        FaceWindow face;
        double ch, cy;
    };
    for (const Case& c : {
             // A small face high up: the eyes on the upper third decide.
             Case{"eye line", camera_test_face(0.2, 0.1, 0.24), 0.5, 0.24 - 0.5 / 3 + 0.25},
             // The eyes high in their box would leave the chin low: the window comes down to it.
             Case{"chin", camera_test_face(0.3, 0.15, 0.305), 0.5, 0.45 - 0.62 * 0.5 + 0.25},
             // A large face: the eye line would cut the hair and the chin limit cannot be had with
             // the headroom; the window's top sits the headroom above the face box.
             Case{"headroom", camera_test_face(0.35, 0.4, 0.47), 0.89, 0.35 - headroom_share * 0.4 + 0.445},
             // Pushed back inside the picture when the face is at its top.
             Case{"frame top", camera_test_face(0.05, 0.3, 0.15), 0.6, 0.3},
             // A full-height window stays in the middle.
             Case{"full height", camera_test_face(0.3, 0.4, 0.42), 1.0, 0.5},
         }) {
        const auto [cx, cy] = shot_crop_center(c.face, 0.3, c.ch, 1.0 / 3.0, default_chin_limit);
        EXPECT_NEAR(cx, 0.5, 1e-12) << c.what;
        EXPECT_NEAR(cy, c.cy, 1e-12) << c.what;
    }
}

TEST(HeadFitZoom, TheWholeHeadWithItsHeadroomFitsTheWindow) {
    // An upright window of a wide source: 0.31640625 of its width, all of its height at zoom 1.
    EXPECT_NEAR(head_fit_zoom(camera_test_face(0.3, 0.2, 0.38, 0.1), 0.62, 1920, 1080, 1080, 1920),
                1.0 / ((headroom_share + 1) * 0.2 / 0.62), 1e-12);
    // Across: the head with its ears and some room for its sway.
    EXPECT_NEAR(head_fit_zoom(camera_test_face(0.3, 0.1, 0.34, 0.2), 0.62, 1920, 1080, 1080, 1920),
                0.31640625 / (1.3 * 0.2 * 1.15), 1e-12);
    // Never below 1, and no limit without a face.
    EXPECT_EQ(head_fit_zoom(camera_test_face(0.3, 0.45, 0.48, 0.25), 0.62, 1920, 1080, 1080, 1920), 1.0);
    EXPECT_TRUE(std::isinf(head_fit_zoom(std::nullopt, 0.62, 1920, 1080, 1080, 1920)));
}

TEST(ShotCameraKeys, AShotKeepsTheHeadAndOnlyItsPunchInGoesTighter) {
    const FaceWindow face = camera_test_face(0.3, 0.35, 0.42, 0.17);
    const double fit = head_fit_zoom(face, default_chin_limit, 1920, 1080, 1080, 1920);
    ASSERT_LT(fit, 1.12);
    ShotCamera shot = camera_test_shot(4.0);
    shot.base_zoom = 1.12;
    shot.eye_line = 1.0 / 3.0;
    shot.punch = ShotPunch{2.0, 1.4};
    const auto keys = shot_camera_keys(shot, face, 1920, 1080, 1080, 1920, 1.4);
    double deepest = 0.0;
    for (const auto& key : keys) {
        deepest = std::max(deepest, key.zoom);
        if (key.t >= 2.0 - 0.14) continue;
        // Before the punch the framing holds the head with its headroom.
        EXPECT_NEAR(key.zoom, fit, 1e-4) << key.t;
        const double ch = crop_window_size(key.zoom, 1920, 1080, 1080, 1920).second;
        EXPECT_LE(key.cy - ch / 2, face.y - headroom_share * face.h + 1e-5) << key.t;
    }
    EXPECT_GT(deepest, fit * 1.2);
    EXPECT_LE(deepest, 1.4);
}

TEST(KineticTextBand, TheBandStandsBelowOrAboveTheHeadNeverOnIt) {
    struct Case {
        const char* what;
        timeline::Rect head;
        double top, height;
    };
    for (const Case& c : {
             Case{"below a high head", {0.3, 0.05, 0.4, 0.4}, 0.5, 0.22},
             // A low head with no room above: what is left below it.
             Case{"below a tall head", {0.2, 0.08, 0.6, 0.67}, 0.78, 0.18},
             Case{"above a low head", {0.2, 0.5, 0.6, 0.45}, 0.25, 0.22},
             // A head filling the frame leaves an empty band at its top.
             Case{"no room at all", {0.1, 0.02, 0.8, 0.96}, 0.0, 0.0},
         }) {
        const TextBand band = kinetic_text_band(c.head);
        EXPECT_NEAR(band.top, c.top, 1e-12) << c.what;
        EXPECT_NEAR(band.height, c.height, 1e-12) << c.what;
        const bool clear = band.top + band.height <= c.head.y + 1e-12 || band.top >= c.head.y + c.head.h - 1e-12;
        EXPECT_TRUE(clear) << c.what;
    }
}

TEST(ShotCameraKeys, TheLastKeyIsAlwaysAtTheShotsEnd) {
    const auto keys = shot_camera_keys(camera_test_shot(1.22), std::nullopt, 1920, 1080, 1920, 1080, 2.0);
    std::vector<double> times;
    for (const auto& key : keys) times.push_back(key.t);
    EXPECT_EQ(times, (std::vector<double>{0.0, 0.6, 1.22}));
    const auto tiny = shot_camera_keys(camera_test_shot(0.05), std::nullopt, 1920, 1080, 1920, 1080, 2.0);
    ASSERT_EQ(tiny.size(), 2u);
    EXPECT_EQ(tiny[1].t, 0.1);
}

TEST(ShotCameraKeys, ALongPlainShotStopsAtTheKeyLimit) {
    const auto keys = shot_camera_keys(camera_test_shot(100.0), std::nullopt, 1920, 1080, 1080, 1920, 2.0);
    ASSERT_EQ(keys.size(), max_camera_keys);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_NEAR(keys[i].t, 0.6 * static_cast<double>(i), 1e-9);
    EXPECT_EQ(keys.back().t, 71.4);
}

TEST(ShotCameraKeys, KeysNeverZoomBelowOneNorAboveTheCeiling) {
    ShotCamera shot = camera_test_shot(3.0);
    shot.opening = OpeningMove::pushIn;
    shot.opening_amount = 0.1;
    shot.opening_duration = 0.5;
    shot.punch = ShotPunch{1.0, 3.0};
    const auto keys = shot_camera_keys(shot, std::nullopt, 1920, 1080, 1080, 1920, 1.5);
    double highest = 0.0;
    for (const auto& key : keys) {
        EXPECT_GE(key.zoom, 1.0);
        EXPECT_LE(key.zoom, 1.5);
        highest = std::max(highest, key.zoom);
    }
    EXPECT_EQ(highest, 1.5);
    EXPECT_EQ(keys.front().zoom, 1.0);  // the push-in's wide start is held at zoom 1
}

TEST(ShotCameraKeys, DriftTravelsAcrossTheShotAndTheFaceAtTheEdgeClampsTheWindow) {
    ShotCamera shot = camera_test_shot(2.0);
    shot.drift = 0.2;
    const auto free_keys = shot_camera_keys(shot, std::nullopt, 1920, 1080, 1080, 1920, 2.0);
    EXPECT_EQ(free_keys.front().cx, 0.46836);  // 0.5 - 0.5 x 0.31640625 x 0.2, rounded
    EXPECT_EQ(free_keys.back().cx, 0.53164);
    EXPECT_EQ(free_keys.back().cy, 0.5);
    FaceWindow face;
    face.cx = 0.02;
    face.eye_y = 0.2;
    shot.drift = 0.0;
    const auto edge_keys = shot_camera_keys(shot, face, 1920, 1080, 1080, 1920, 2.0);
    for (const auto& key : edge_keys) {
        EXPECT_EQ(key.cx, 0.1582);  // cw / 2 of 0.31640625, rounded to 0.00001
        EXPECT_EQ(key.cy, 0.5);     // a full-height window ignores the eye line
    }
}

TEST(FrameBoxes, FaceAndSubjectBoxesThroughTheKeysWindow) {
    FaceWindow face;
    face.x = 0.3;
    face.y = 0.4;
    face.w = 0.1;
    face.h = 0.2;
    face.cx = 0.5;
    face.half_width = 0.1;
    face.top = 0.2;
    face.bottom = 0.9;
    const timeline::CameraKey close{0.0, 2.0, 0.5, 0.5};
    const timeline::CameraKey wide{1.0, 1.0, 0.5, 0.5};
    const auto box = face_box_in_frame(face, close, 1920, 1080, 1920, 1080);
    ASSERT_TRUE(box.has_value());
    EXPECT_NEAR(box->x, 0.1, 1e-12);
    EXPECT_NEAR(box->y, 0.3, 1e-12);
    EXPECT_NEAR(box->w, 0.2, 1e-12);
    EXPECT_NEAR(box->h, 0.4, 1e-12);
    FaceWindow outside = face;
    outside.x = 0.05;
    const auto hidden = face_box_in_frame(outside, close, 1920, 1080, 1920, 1080);
    EXPECT_EQ(hidden->x, 0.0);
    EXPECT_EQ(hidden->w, 0.0);
    EXPECT_FALSE(face_box_in_frame(std::nullopt, close, 1920, 1080, 1920, 1080).has_value());

    const std::vector<timeline::CameraKey> keys{wide, close};
    const auto bounds = shot_subject_bounds(keys, face, 1920, 1080, 1920, 1080);
    ASSERT_TRUE(bounds.has_value());
    EXPECT_NEAR(bounds->x, 0.27, 1e-12);
    EXPECT_NEAR(bounds->y, 0.0, 1e-12);
    EXPECT_NEAR(bounds->w, 0.46, 1e-12);
    EXPECT_NEAR(bounds->h, 1.0, 1e-12);
    EXPECT_FALSE(shot_subject_bounds({}, face, 1920, 1080, 1920, 1080).has_value());
    EXPECT_FALSE(shot_subject_bounds(keys, std::nullopt, 1920, 1080, 1920, 1080).has_value());
}

TEST(ShotCameraKeys, EveryGeneratedShotStartsAtZeroEndsAtItsDurationAndKeepsTheLimits) {
    std::mt19937_64 random(107);
    FaceWindow face;
    face.cx = 0.45;
    face.eye_y = 0.4;
    for (int round = 0; round < 300; ++round) {
        ShotCamera shot;
        shot.duration = 0.05 + static_cast<double>(random() % 4000) / 100.0;
        shot.opening = static_cast<OpeningMove>(random() % 3);
        shot.opening_amount = static_cast<double>(random() % 10) / 100.0;
        shot.opening_duration = static_cast<double>(random() % 150) / 100.0;
        shot.base_zoom = 1.0 + static_cast<double>(random() % 30) / 100.0;
        shot.push_rate = static_cast<double>(random() % 5) / 1000.0;
        shot.drift = static_cast<double>(random() % 30) / 100.0;
        if (random() % 2 == 0) shot.punch = ShotPunch{shot.duration * static_cast<double>(random() % 100) / 100.0, 1.3};
        const bool portrait = random() % 2 == 0;
        const auto keys = shot_camera_keys(shot, random() % 2 == 0 ? std::optional(face) : std::nullopt, 1920, 1080,
                                           portrait ? 1080 : 1920, portrait ? 1920 : 1080, 1.6);
        ASSERT_FALSE(keys.empty());
        EXPECT_LE(keys.size(), max_camera_keys);
        EXPECT_EQ(keys.front().t, 0.0);
        const double d = std::max(shot.duration, 0.1);
        if (keys.size() < max_camera_keys) {
            EXPECT_NEAR(keys.back().t, d, 0.0005) << round;
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_GE(keys[i].zoom, 1.0);
            if (i > 0) {
                EXPECT_GT(keys[i].t, keys[i - 1].t) << round;
            }
        }
    }
}

}  // namespace
}  // namespace qb::autoedit::build
