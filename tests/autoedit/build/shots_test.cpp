/*
 * Checks how kept speech is divided into shots and how zoom and camera moves are chosen for them.
 * Small helpers build evenly spaced words, a one-segment edit from those words, and the inputs
 * that join words, preset and seed. Tests then pass the edit either to segment_cut_points, to look
 * at the cut times of one segment, or to plan_shots, to look at the finished shots. Most tests use
 * fixed timings with exact expected values, while the last one generates many edits and checks
 * rules that must hold across all their shots.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "autoedit/build/build.hpp"

namespace qb::autoedit::build {
namespace {

constexpr std::array<double, 3> shots_test_levels{1.0, 1.08, 1.16};

// Starts from a named style but overrides the zoom levels, shot length and camera amounts, so the
// numbers expected below do not move when the style's own values for these are tuned.
EditStylePreset shots_test_preset() {
    EditStylePreset preset = edit_style_or_default("educational-clean");
    preset.zoom_levels = shots_test_levels;
    preset.avg_shot_sec = 1.1;
    preset.camera_push = 0.01;
    preset.camera_drift = 0.1;
    preset.punch_word_zoom = 1.2;
    return preset;
}

// Words of `word_sec` each with `gap_sec` between them from `start` on; every `sentence_every`th
// ends a sentence (none with 0).
std::vector<Word> shots_test_words(std::size_t count, double start, double word_sec, double gap_sec,
                                   std::size_t sentence_every = 10) {
    std::vector<Word> words;
    double t = start;
    for (std::size_t i = 0; i < count; ++i) {
        Word w;
        w.i = i;
        // The test for 0 must come first, because it also keeps the modulo from dividing by zero.
        // With 10, words 9, 19, 29 and so on end a sentence.
        w.text = sentence_every > 0 && i % sentence_every == sentence_every - 1 ? "word." : "word";
        w.start = t;
        w.end = t + word_sec;
        t = w.end + gap_sec;
        words.push_back(w);
    }
    return words;
}

// One segment 0 .. `duration` holding every word, its slots at the words' own times.
KeptEdit shots_test_single_segment(const std::vector<Word>& words, double duration) {
    KeptEdit edit;
    KeptSegment seg;
    // Needs at least one word, since size() - 1 would wrap around on an empty list.
    seg.to_word = words.size() - 1;
    seg.src_end = duration;
    seg.out_duration = duration;
    edit.segments.push_back(seg);
    // Output times equal source times here because nothing is cut away. A last word running past
    // the segment is clamped to its end.
    for (const Word& w : words) edit.slots[w.i] = WordSlot{0, w.start, std::min(w.end, duration)};
    edit.total = duration;
    return edit;
}

ShotInputs shots_test_inputs(const std::vector<Word>& words, const EditStylePreset& preset) {
    ShotInputs inputs;
    inputs.words = words;
    // Only the address is stored, so the preset must outlive the inputs. Each test keeps it in a
    // local declared before them.
    inputs.preset = &preset;
    inputs.seed = edit_seed("clips/talk.mp4", "My title");
    inputs.src_w = 1920;
    inputs.src_h = 1080;
    inputs.out_w = 1080;
    inputs.out_h = 1920;
    inputs.fps = 30.0;
    return inputs;
}

// Pins exact 64-bit results, so any change to either function shows up here. The mixer maps 0 to
// 0.
TEST(ShotHashes, SeedAndMixerAreTheFixedFunctions) {
    EXPECT_EQ(edit_seed("clips/talk.mp4", "My title"), 0x105a747fdf42389eull);
    EXPECT_EQ(shot_mix(0), 0u);
    EXPECT_EQ(shot_mix(1), 0xbf584768e626ded1ull);
    EXPECT_EQ(shot_mix(0x123456789abcdef0ull), 0x4d008312fe615f3dull);
}

TEST(ShotMaxZoom, SourcePixelsPerOutputPixelWithinTheBounds) {
    struct Case {
        std::uint32_t src_w, src_h, out_w, out_h;
        double zoom;
    };
    // An upright 1080 x 1920 crop of a 16:9 source keeps 0.5625 x 0.5625 = 0.31640625 of its
    // width. For 3840 that is 1215 pixels, or 1.125 per output pixel, and times 1.45 gives
    // 1.63125. For 1920 the same sum gives about 0.82, which is raised to 1.12; 7680 shown at 1920
    // gives 5.8, which is lowered to 1.7. An unknown source size of 0 x 0 gets the lower bound.
    for (const Case& c :
         {Case{1920, 1080, 1080, 1920, 1.12}, Case{3840, 2160, 1080, 1920, 3840 * 1.45 * 0.31640625 / 1080},
          Case{1920, 1080, 1920, 1080, 1.45}, Case{7680, 4320, 1920, 1080, 1.7}, Case{0, 0, 1080, 1920, 1.12}}) {
        EXPECT_NEAR(shot_max_zoom(c.src_w, c.src_h, c.out_w, c.out_h), c.zoom, 1e-9) << c.src_w << "x" << c.src_h;
    }
    EXPECT_NEAR(shot_max_zoom(3840, 2160, 1080, 1920), 1.63, 0.005);
}

TEST(SegmentCuts, FourSecondsOfContinuousSpeechStayOneShot) {
    // minShot 2.2 and a factor of at least 0.7 need 3.39 s, but no cut may lie past 3 s.
    const auto words = shots_test_words(16, 0.0, 0.2, 0.05, 0);
    const KeptEdit edit = shots_test_single_segment(words, 4.0);
    const EditStylePreset preset = shots_test_preset();
    const ShotInputs inputs = shots_test_inputs(words, preset);
    // The list holds both ends of the segment as well as the cuts between them, so two entries
    // mean one shot.
    EXPECT_EQ(segment_cut_points(edit, 0, inputs, 0), (std::vector<double>{0.0, 4.0}));
}

TEST(SegmentCuts, ABrollEdgeForcesACutOnTheNearestFrame) {
    const auto words = shots_test_words(16, 0.0, 0.2, 0.05, 0);
    const KeptEdit edit = shots_test_single_segment(words, 4.0);
    const EditStylePreset preset = shots_test_preset();
    ShotInputs inputs = shots_test_inputs(words, preset);
    const std::vector<BrollPlacement> broll{{"b.mp4", 2.01, 9.0, false}};
    inputs.broll = broll;
    const auto cuts = segment_cut_points(edit, 0, inputs, 0);
    ASSERT_EQ(cuts.size(), 3u);
    // 2.01 s x 30 fps is frame 60.3, so the cut lands on frame 60, at 2.0 s. The clip's end at 9.0
    // s lies outside the segment and adds nothing, which is why three entries are expected.
    EXPECT_EQ(cuts[1], 60.0 / 30.0);
}

TEST(SegmentCuts, ASecondBrollEdgeWithinAFifthOfASecondIsNoCut) {
    const auto words = shots_test_words(16, 0.0, 0.2, 0.05, 0);
    const KeptEdit edit = shots_test_single_segment(words, 4.0);
    const EditStylePreset preset = shots_test_preset();
    ShotInputs inputs = shots_test_inputs(words, preset);
    // The clips are listed out of time order on purpose: the edge at 2.0 s wins over the one at
    // 2.1 s although it comes from the second entry.
    const std::vector<BrollPlacement> broll{{"b.mp4", 2.1, 9.0, false}, {"a.mp4", 0.0, 2.0, false}};
    inputs.broll = broll;
    EXPECT_EQ(segment_cut_points(edit, 0, inputs, 0), (std::vector<double>{0.0, 2.0, 4.0}));
}

TEST(PlanShots, OverlaysAndKineticTextLimitTheZoomAgainstThePreviousShot) {
    enum class Cover { none, overlay, text, behind };
    struct Case {
        double first_zoom, second_zoom;
        Cover cover;
        double expected;
    };
    const auto words = shots_test_words(32, 0.0, 0.2, 0.05, 0);
    const EditStylePreset preset = shots_test_preset();
    // Neighbouring shots must differ by 0.06 in zoom, and a cover caps the zoom first: 1.1 under
    // an overlay, 1.14 under text, 1.12 for "behind". From 1.0, a wish for 1.05 is too close and
    // becomes the level 1.08. From 1.08 under an overlay, 1.16 is capped to 1.1, only 0.02 away,
    // so the shot drops to 1.0 instead. Under text the cap of 1.14 is just far enough from 1.08
    // and stays, but not from 1.12.
    for (const Case& c : {Case{1.0, 1.05, Cover::none, 1.08}, Case{1.0, 1.16, Cover::overlay, 1.1},
                          Case{1.08, 1.16, Cover::overlay, 1.0}, Case{1.08, 1.16, Cover::text, 1.14},
                          Case{1.12, 1.2, Cover::text, 1.0}, Case{1.0, 1.3, Cover::behind, 1.12}}) {
        KeptEdit edit;
        for (std::size_t s = 0; s < 2; ++s) {
            KeptSegment seg;
            seg.from_word = 16 * s;
            seg.to_word = 16 * s + 15;
            seg.src_start = seg.out_start = 4.0 * static_cast<double>(s);
            seg.src_end = seg.src_start + 4.0;
            seg.out_duration = 4.0;
            seg.zoom = s == 0 ? c.first_zoom : c.second_zoom;
            edit.segments.push_back(seg);
        }
        // Words start every 0.25 s, so word 16 falls at 4.0 s, exactly where the second segment
        // opens; dividing by 16 gives the segment index.
        for (const Word& w : words) edit.slots[w.i] = WordSlot{w.i / 16, w.start, w.end};
        ShotInputs inputs = shots_test_inputs(words, preset);
        std::vector<OverlayPlacement> overlays(1);
        overlays[0].start = 4.5;
        overlays[0].end = 7.5;
        std::vector<KineticBeat> beats{{c.cover == Cover::behind ? "behind" : "neg", 4.5, 7.5, 7.5}};
        // The cover spans 4.5 to 7.5 s, inside the second segment only, so the first shot must
        // keep its own zoom. Cover::none attaches neither list.
        if (c.cover == Cover::overlay) inputs.overlays = overlays;
        if (c.cover == Cover::text || c.cover == Cover::behind) inputs.beats = beats;
        const ShotList list = plan_shots(edit, inputs);
        ASSERT_EQ(list.shots.size(), 2u);
        EXPECT_EQ(list.shots[0].zoom, c.first_zoom);
        EXPECT_EQ(list.shots[1].zoom, c.expected) << c.first_zoom << " " << c.second_zoom;
    }
}

TEST(SegmentCuts, NoCutNearTheEdgesThePunchWordOrUnderABehindBeat) {
    // Long pauses everywhere: without limits every word after the first would qualify.
    const auto words = shots_test_words(20, 0.0, 0.3, 0.4);
    const double d = 13.8;
    KeptEdit edit = shots_test_single_segment(words, d);
    edit.punch_offsets[0] = 7.0;
    const EditStylePreset preset = shots_test_preset();
    ShotInputs inputs = shots_test_inputs(words, preset);
    const std::vector<KineticBeat> beats{{"behind", 10.0, 11.0, 12.0}};
    inputs.beats = beats;
    const auto cuts = segment_cut_points(edit, 0, inputs, 0);
    // Without at least one inner cut the loop below would check nothing and still pass.
    ASSERT_GE(cuts.size(), 3u);
    for (std::size_t i = 1; i + 1 < cuts.size(); ++i) {
        EXPECT_GE(cuts[i], 1.0);
        EXPECT_LE(cuts[i], d - 1.0);
        EXPECT_FALSE(cuts[i] > 7.0 - 0.6 && cuts[i] < 7.0 + 0.4) << cuts[i];
        // The blocked span runs to the beat's hold_end at 12.0 s, not to its end at 11.0 s, and
        // begins 0.2 s before its start.
        EXPECT_FALSE(cuts[i] > 10.0 - 0.2 && cuts[i] < 12.0) << cuts[i];
        EXPECT_GE(cuts[i] - cuts[i - 1], 1.0);
    }
}

TEST(PlanShots, TheFirstShotOpensWithAFivePercentPushIn) {
    const auto words = shots_test_words(16, 0.0, 0.2, 0.05, 0);
    const KeptEdit edit = shots_test_single_segment(words, 4.0);
    const EditStylePreset preset = shots_test_preset();
    const ShotInputs inputs = shots_test_inputs(words, preset);
    const ShotList list = plan_shots(edit, inputs);
    ASSERT_EQ(list.shots.size(), 1u);
    EXPECT_EQ(list.shots[0].camera.opening, OpeningMove::pushIn);
    EXPECT_EQ(list.shots[0].camera.opening_amount, 0.05);
    // The opening move takes the place of the preset's steady push of 0.01 rather than adding to
    // it.
    EXPECT_EQ(list.shots[0].camera.push_rate, 0.0);
    EXPECT_EQ(list.shots[0].subject_box, (timeline::Rect{0.2, 0.08, 0.6, 0.45}));  // no face in portrait
    EXPECT_FALSE(list.shots[0].face_box.has_value());

    // Under an overlay it holds still, zoomed at most 1.1.
    std::vector<OverlayPlacement> overlays(1);
    // The overlay covers only part of the 4 s shot, yet that is enough to drop the opening move
    // for the whole shot.
    overlays[0].start = 0.5;
    overlays[0].end = 3.0;
    ShotInputs covered = inputs;
    covered.overlays = overlays;
    const ShotList held = plan_shots(edit, covered);
    EXPECT_EQ(held.shots[0].camera.opening, OpeningMove::none);
    EXPECT_LE(held.shots[0].zoom, 1.1);
}

TEST(PlanShots, BehindBeatsAndSplitBrollSetTheirOwnFraming) {
    const auto words = shots_test_words(16, 0.0, 0.2, 0.05, 0);
    KeptEdit edit = shots_test_single_segment(words, 4.0);
    // All three plans below share this punch at 1.0 s. The first two must drop it, and the plain
    // one at the end must keep it, which shows that the framing was the reason.
    edit.punch_offsets[0] = 1.0;
    const EditStylePreset preset = shots_test_preset();
    ShotInputs inputs = shots_test_inputs(words, preset);
    const std::vector<KineticBeat> beats{{"behind", 0.5, 2.0, 3.0}};
    inputs.beats = beats;
    const ShotList behind = plan_shots(edit, inputs);
    ASSERT_EQ(behind.shots.size(), 1u);
    EXPECT_EQ(behind.shots[0].zoom, 1.12);  // the edit's zoom ceiling for 1080p in portrait
    EXPECT_EQ(behind.shots[0].camera.eye_line, 0.47);
    EXPECT_EQ(behind.shots[0].camera.drift, 0.0);
    EXPECT_FALSE(behind.shots[0].camera.punch.has_value());
    EXPECT_EQ(behind.punch_ins, 0u);

    ShotInputs split = shots_test_inputs(words, preset);
    // The clip's edges match the segment's, so it forces no extra cut and one shot remains.
    const std::vector<BrollPlacement> broll{{"b.mp4", 0.0, 4.0, true}};
    split.broll = broll;
    const ShotList under = plan_shots(edit, split);
    ASSERT_EQ(under.shots.size(), 1u);
    EXPECT_EQ(under.shots[0].camera.push_rate, 0.03);
    EXPECT_EQ(under.shots[0].camera.eye_line, 0.22);
    EXPECT_EQ(under.shots[0].camera.opening, OpeningMove::none);
    EXPECT_FALSE(under.shots[0].camera.punch.has_value());
    EXPECT_EQ(under.punch_ins, 0u);

    const ShotList plain = plan_shots(edit, shots_test_inputs(words, preset));
    ASSERT_TRUE(plain.shots[0].camera.punch.has_value());
    EXPECT_NEAR(plain.shots[0].camera.punch->at, 1.0, 1e-12);
    EXPECT_EQ(plain.punch_ins, 1u);
}

TEST(PlanShots, GeneratedEditsTileTheirSegmentsAndKeepTheCameraRules) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937_64 random(1103);
    const EditStylePreset preset = shots_test_preset();
    for (int round = 0; round < 40; ++round) {
        const auto words = shots_test_words(40 + random() % 80, 0.2, 0.2 + static_cast<double>(random() % 20) / 100.0,
                                            static_cast<double>(random() % 30) / 100.0);
        EditPlan plan;
        for (std::size_t from = 0; from < words.size();) {
            // Both ends are inclusive: a range holds 6 to 35 words, fewer if the word list runs
            // out, and the next one starts after a gap of 0 to 2 dropped words.
            const std::size_t to = std::min(words.size() - 1, from + 5 + random() % 30);
            plan.keep.push_back({from, to});
            if (random() % 2 == 0) plan.punches.push_back(from + (to - from) / 2);
            from = to + 1 + random() % 3;
        }
        const auto edit = keep_segments(plan, words, KeepSettings{0.0, words.back().end + 2.0, 30.0, 0.1});
        ASSERT_TRUE(edit.has_value());
        ShotInputs inputs = shots_test_inputs(words, preset);
        FaceWindow face;
        face.cx = 0.4;
        face.eye_y = 0.35;
        face.x = 0.35;
        face.w = 0.1;
        face.y = 0.25;
        face.h = 0.2;
        face.top = 0.1;
        face.bottom = 0.6;
        face.half_width = 0.1;
        // One entry per segment. Only even rounds hand the faces over, so the check on face_box
        // below sees both cases.
        std::vector<std::optional<FaceWindow>> faces(edit->segments.size(), face);
        if (round % 2 == 0) inputs.faces = faces;
        const ShotList list = plan_shots(*edit, inputs);
        ASSERT_FALSE(list.shots.empty());
        std::size_t s = 0;
        double expected_offset = 0.0;
        std::optional<double> last_punch;
        std::size_t punches = 0;
        for (std::size_t k = 0; k < list.shots.size(); ++k) {
            const Shot& shot = list.shots[k];
            // A new segment index means the previous segment is finished, so its shots must add up
            // to its full duration before the offset restarts at 0. Since s moves by one at a
            // time, the assertion after this block also catches a skipped segment.
            if (shot.segment != s) {
                EXPECT_NEAR(expected_offset, edit->segments[s].out_duration, 1e-9) << round;
                ++s;
                expected_offset = 0.0;
            }
            ASSERT_EQ(shot.segment, s);
            EXPECT_NEAR(shot.offset, expected_offset, 1e-9);
            expected_offset = shot.offset + shot.duration;
            ASSERT_FALSE(shot.keys.empty());
            EXPECT_LE(shot.keys.size(), max_camera_keys);
            EXPECT_EQ(shot.keys.front().t, 0.0);
            // A list that has reached max_camera_keys is exempt from having its last key at the
            // shot's end.
            if (shot.keys.size() < max_camera_keys) {
                EXPECT_NEAR(shot.keys.back().t, shot.duration, 0.0005);
            }
            for (const auto& key : shot.keys) EXPECT_GE(key.zoom, 1.0);
            // The comparison runs across segment borders too. The 1e-12 allows for rounding when
            // the difference is meant to be exactly 0.06.
            if (k > 0) {
                EXPECT_GE(std::abs(shot.zoom - list.shots[k - 1].zoom), 0.06 - 1e-12) << round << " " << k;
            }
            if (shot.camera.punch) {
                // The punch time counts from the start of its shot, so out_start is added to
                // compare punches on the output's time line. last_punch lives outside the loop,
                // which makes the 6 s spacing hold between shots and segments.
                const double at = shot.out_start + shot.camera.punch->at;
                if (last_punch) {
                    EXPECT_GE(at - *last_punch, 6.0);
                }
                last_punch = at;
                ++punches;
            }
            EXPECT_EQ(shot.face_box.has_value(), round % 2 == 0);
        }
        // The loop checks a segment's length only when the next one begins, so the last segment is
        // checked here, along with the fact that every segment was reached.
        EXPECT_EQ(s + 1, edit->segments.size());
        EXPECT_NEAR(expected_offset, edit->segments.back().out_duration, 1e-9);
        EXPECT_EQ(punches, list.punch_ins);
        // The same inputs always give the same shots.
        const ShotList again = plan_shots(*edit, inputs);
        ASSERT_EQ(again.shots.size(), list.shots.size());
        for (std::size_t k = 0; k < list.shots.size(); ++k) {
            EXPECT_EQ(again.shots[k].keys, list.shots[k].keys);
            EXPECT_EQ(again.shots[k].camera, list.shots[k].camera);
        }
    }
}

}  // namespace
}  // namespace qb::autoedit::build
