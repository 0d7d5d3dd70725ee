// Face tracks and the analyze step's pure parts: the main-face choice, the frame size and rate
// the detector gets, the decoder's arguments, the track's JSON form, the detector's score, the
// loudnorm summary, the face summary and the cost rounding.
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/analyze.hpp"
#include "autoedit/face_track.hpp"
#include "autoedit/vision.hpp"

namespace qb::autoedit {
namespace {

using nlohmann::json;

FaceBox face(double x, double w, double h, double score) {
    FaceBox f;
    f.x = x;
    f.y = 0.1;
    f.w = w;
    f.h = h;
    f.score = score;
    return f;
}

TEST(PickMainFace, OnlyConfidentFacesNearTheLargestTakePart) {
    // Areas 0.10 (0.9), 0.07 (0.8) and 0.20 (0.4): the last does not take part, the threshold is 0.06.
    FaceSample sample;
    sample.faces = {face(0.1, 0.25, 0.4, 0.9), face(0.5, 0.2, 0.35, 0.8), face(0.7, 0.4, 0.5, 0.4)};
    auto largest = pick_main_face(sample);
    ASSERT_TRUE(largest);
    EXPECT_EQ(*largest, sample.faces[0]);
    auto near = pick_main_face(sample, 0.5 + 0.2 / 2);
    ASSERT_TRUE(near);
    EXPECT_EQ(*near, sample.faces[1]);
    // A reference beside the low-scoring face still picks among the faces that take part.
    auto far = pick_main_face(sample, 0.9);
    ASSERT_TRUE(far);
    EXPECT_EQ(*far, sample.faces[1]);
}

TEST(PickMainFace, SmallFacesAreNoCandidates) {
    FaceSample sample;
    sample.faces = {face(0.1, 0.3, 0.3, 0.9), face(0.8, 0.1, 0.1, 0.9)};
    // The small face is nearest to the reference but under 0.6 of the largest area.
    EXPECT_EQ(*pick_main_face(sample, 0.85), sample.faces[0]);
}

TEST(PickMainFace, TiesGoToTheLaterAreaAndTheEarlierDistance) {
    FaceSample sample;
    sample.faces = {face(0.0, 0.5, 0.2, 0.9), face(0.5, 0.5, 0.2, 0.9)};
    EXPECT_EQ(*pick_main_face(sample), sample.faces[1]);
    // Both centres (0.25 and 0.75) lie 0.25 from 0.5.
    EXPECT_EQ(*pick_main_face(sample, 0.5), sample.faces[0]);
}

TEST(PickMainFace, NoFaceOrNoConfidentFaceOrNoAreaGivesNone) {
    FaceSample empty;
    EXPECT_FALSE(pick_main_face(empty));
    FaceSample weak;
    weak.faces = {face(0.1, 0.2, 0.2, 0.49), face(0.5, 0.3, 0.3, 0.1)};
    EXPECT_FALSE(pick_main_face(weak, 0.5));
    FaceSample flat;
    flat.faces = {face(0.1, 0.0, 0.2, 0.9)};
    EXPECT_FALSE(pick_main_face(flat));
    FaceSample odd;
    odd.faces = {face(0.1, std::numeric_limits<double>::quiet_NaN(), 0.2, 0.9), face(0.4, 0.2, 0.2, 0.5)};
    EXPECT_EQ(*pick_main_face(odd), odd.faces[1]);
}

TEST(FaceFrames, TheLongSideIsAtMost640AndSidesAreEven) {
    struct Case {
        std::uint32_t w, h, fw, fh;
    };
    for (auto c :
         {Case{1920, 1080, 640, 360}, Case{1080, 1920, 360, 640}, Case{480, 270, 480, 270}, Case{1081, 1921, 360, 640},
          Case{641, 3, 640, 2}, Case{1, 1, 2, 2}, Case{3, 5, 2, 4}, Case{3840, 2160, 640, 360}}) {
        EXPECT_EQ(face_frame_size(c.w, c.h), std::pair(c.fw, c.fh)) << c.w << "x" << c.h;
    }
}

TEST(FaceFrames, ThePageGetsACopyWhoseShortSideIsTheDetectorsSquare) {
    struct Case {
        std::uint32_t w, h, fw, fh;
    };
    for (auto c : {Case{640, 360, 228, 128}, Case{360, 640, 128, 228}, Case{480, 270, 228, 128},
                   Case{640, 480, 170, 128}, Case{100, 60, 100, 60}, Case{1, 1, 2, 2}, Case{129, 129, 128, 128}}) {
        EXPECT_EQ(page_face_frame_size(c.w, c.h), std::pair(c.fw, c.fh)) << c.w << "x" << c.h;
    }
}

TEST(FaceFrames, TheCopyAveragesTheAreaEachPixelCovers) {
    // 4 x 2 to 2 x 1: each output pixel is the mean of a 2 x 2 block.
    const std::string rgb = {0, 0, 0, 10, 20, 30, 100, 100, 100, 100, 100, 100,
                             2, 4, 6, 12, 24, 36, 100, 100, 100, 100, 100, (char)200};
    const auto two = shrink_rgb(rgb, 4, 2, 2, 1);
    EXPECT_EQ(two, std::string({6, 12, 18, 100, 100, 125}));
    // 3 x 1 to 2 x 1: the middle pixel is shared half and half.
    const std::string row = {0, 0, 0, 30, 30, 30, 90, 90, 90};
    EXPECT_EQ(shrink_rgb(row, 3, 1, 2, 1), std::string({10, 10, 10, 70, 70, 70}));
    // 3 x 3 to 2 x 2: each output pixel covers one pixel whole, two by half and one by a quarter.
    std::string grid;
    for (int v : {0, 90, 180, 90, 180, 0, 180, 0, 90}) grid.append(3, static_cast<char>(v));
    std::string means;
    for (int v : {60, 120, 120, 60}) means.append(3, static_cast<char>(v));
    EXPECT_EQ(shrink_rgb(grid, 3, 3, 2, 2), means);
    // A short input gives black.
    EXPECT_EQ(shrink_rgb("abc", 2, 2, 1, 1), std::string(3, '\0'));
}

TEST(FaceFrames, TheRateStaysWithinOneToFifteen) {
    EXPECT_EQ(clamp_face_fps(5), 5);
    EXPECT_EQ(clamp_face_fps(30), 15);
    EXPECT_EQ(clamp_face_fps(0.5), 1);
    EXPECT_EQ(clamp_face_fps(7.5), 7.5);
    EXPECT_EQ(clamp_face_fps(std::numeric_limits<double>::quiet_NaN()), 1);
}

TEST(FaceFrames, TheDecoderGetsTheRangeTheRateAndTheSize) {
    using Args = std::vector<std::string>;
    const Args tail = {"-map", "0:v:0",    "-an",      "-vf",   "fps=5,scale=640:360:flags=bilinear",
                       "-f",   "rawvideo", "-pix_fmt", "rgb24", "pipe:1"};
    auto with = [&](Args head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    EXPECT_EQ(
        face_decoder_args("/v/a.mp4", SourceRange{10.0, 25.0}, 5, 640, 360),
        with({"-hide_banner", "-nostdin", "-v", "error", "-ss", "10.000", "-t", "15.000", "-i", "file:/v/a.mp4"}));
    // A negative start seeks from 0, and the length keeps the unclamped start.
    EXPECT_EQ(face_decoder_args("/v/a.mp4", SourceRange{-2.0, 3.0}, 5, 640, 360),
              with({"-hide_banner", "-nostdin", "-v", "error", "-ss", "0.000", "-t", "5.000", "-i", "file:/v/a.mp4"}));
    EXPECT_EQ(face_decoder_args("/v/a.mp4", SourceRange{4.0, 4.0}, 5, 640, 360)[7], "0.100");
    EXPECT_EQ(face_decoder_args("/v/a.mp4", std::nullopt, 5, 640, 360),
              with({"-hide_banner", "-nostdin", "-v", "error", "-i", "file:/v/a.mp4"}));
    auto fast = face_decoder_args("/v/a.mp4", std::nullopt, 30, 360, 640);
    EXPECT_EQ(fast[fast.size() - 6], "fps=15,scale=360:640:flags=bilinear");
    auto odd = face_decoder_args("/v/a.mp4", std::nullopt, 7.5, 640, 360);
    EXPECT_EQ(odd[odd.size() - 6], "fps=7.5,scale=640:360:flags=bilinear");
}

TEST(FaceTrackJson, KeysAreInByteOrderWithNulls) {
    FaceTrack track;
    track.width = 1920;
    track.height = 1080;
    track.provider = "dlib";
    track.elapsed_sec = 1.5;
    FaceSample sample;
    sample.t = 0.2;
    auto f = face(0.25, 0.1, 0.2, 0.8);
    sample.faces = {f};
    f.eye_y = 0.18;
    sample.faces.push_back(f);
    track.samples = {sample, FaceSample{{}, 0.4}};
    auto text = qb::json::write_compact(track);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, R"({"elapsedSec":1.5,"height":1080,"note":null,"provider":"dlib","samples":[{"faces":[)"
                     R"({"eyeY":null,"h":0.2,"score":0.8,"w":0.1,"x":0.25,"y":0.1},)"
                     R"({"eyeY":0.18,"h":0.2,"score":0.8,"w":0.1,"x":0.25,"y":0.1}],"t":0.2},{"faces":[],"t":0.4}],)"
                     R"("width":1920})");
    auto back = qb::json::read_text<FaceTrack>(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, track);

    track.elapsed_sec = std::numeric_limits<double>::infinity();
    track.samples.clear();
    track.note = "Why";
    EXPECT_EQ(qb::json::write_compact(track).value(),
              R"({"elapsedSec":null,"height":1080,"note":"Why","provider":"dlib","samples":[],"width":1920})");
}

TEST(FaceTrackJson, ReadingDefaultsAndRequiredKeys) {
    auto least = qb::json::read_text<FaceTrack>(R"({"width": 4, "height": 2, "samples": [], "extra": 1})");
    ASSERT_TRUE(least) << least.error().text();
    EXPECT_EQ(least->provider, "");
    EXPECT_FALSE(least->note);
    EXPECT_EQ(least->elapsed_sec, 0);
    for (const char* text :
         {R"({"height": 2, "samples": []})", R"({"width": 4, "samples": []})", R"({"width": 4, "height": 2})",
          R"({"width": 4, "height": 2, "samples": [{"t": 1}]})",
          R"({"width": 4, "height": 2, "samples": [{"faces": []}]})",
          R"({"width": 4, "height": 2, "samples": [{"t": 1, "faces": [{"x": 0, "y": 0, "w": 1, "h": 1}]}]})"})
        EXPECT_FALSE(qb::json::read_text<FaceTrack>(text)) << text;
    auto no_eye = qb::json::read_text<FaceTrack>(
        R"({"width": 4, "height": 2, "samples": [{"t": 1, "faces": [{"x": 0, "y": 0, "w": 1, "h": 1, "score": 0.5}]}]})");
    ASSERT_TRUE(no_eye);
    EXPECT_FALSE(no_eye->samples[0].faces[0].eye_y);
}

TEST(FaceScore, TheDetectorsThresholdReadsOneHalf) {
    EXPECT_DOUBLE_EQ(face_score_from_margin(0), 0.5);
    EXPECT_NEAR(face_score_from_margin(1), 0.7311, 1e-4);
    EXPECT_NEAR(face_score_from_margin(-1), 0.2689, 1e-4);
    EXPECT_GT(face_score_from_margin(3), face_score_from_margin(2));
    EXPECT_LT(face_score_from_margin(30), 1.0 + 1e-12);
}

TEST(LoudnormSummary, TextFieldsAreRead) {
    const std::string tail =
        "[Parsed_loudnorm_0 @ 0x5581] \n{\n\t\"input_i\" : \"-16.27\",\n\t\"input_tp\" : \"-1.2\",\n"
        "\t\"input_lra\" : \"inf\",\n\t\"input_thresh\" : \"-26.5\"\n}\n";
    auto read = read_loudnorm_summary("size=N/A time=00:00:02.00 {not json} \n" + tail);
    ASSERT_TRUE(read);
    EXPECT_DOUBLE_EQ(read->first, -16.27);
    EXPECT_DOUBLE_EQ(read->second, 0);
    auto both = read_loudnorm_summary(R"({"input_i": "-23.0", "input_lra": "7.5"})");
    ASSERT_TRUE(both);
    EXPECT_DOUBLE_EQ(both->first, -23.0);
    EXPECT_DOUBLE_EQ(both->second, 7.5);
    EXPECT_DOUBLE_EQ(read_loudnorm_summary(R"({"input_i": "-23.0", "input_lra": "x"})")->second, 0);
    EXPECT_DOUBLE_EQ(read_loudnorm_summary(R"({"input_i": "-23.0"})")->second, 0);
}

TEST(LoudnormSummary, SilenceAndNonsenseGiveNone) {
    for (const char* text :
         {R"({"input_i": "-inf", "input_lra": "0.0"})", R"({"input_i": "inf"})", R"({"input_lra": "3.0"})",
          R"({"input_i": -16.0})", R"({"input_i": "-16 LUFS"})", R"({"input_i": ""})", R"({"input_i": "nan"})",
          "} before {", "no braces", "", R"({"input_i": "-16.0",})", R"(["input_i"])"})
        EXPECT_FALSE(read_loudnorm_summary(text)) << text;
}

json sample_with(std::vector<json> faces) { return {{"t", 0}, {"faces", faces}}; }
json face_json(double x, double y, double w, double h, std::optional<double> score) {
    json f = {{"x", x}, {"y", y}, {"w", w}, {"h", h}};
    if (score) f["score"] = *score;
    return f;
}

TEST(FaceSummary, CountsSamplesFacesAndTheTypicalCentre) {
    // 100 samples, 80 with faces, at most two in one.
    json samples = json::array();
    for (int k = 0; k < 100; ++k) {
        if (k < 20) {
            samples.push_back(sample_with({}));
        } else if (k < 30) {
            samples.push_back(sample_with({face_json(0.1, 0.2, 0.2, 0.3, 0.9), face_json(0.6, 0.1, 0.1, 0.1, 0.9)}));
        } else {
            samples.push_back(sample_with({face_json(0.3, 0.2, 0.2, 0.4, 0.9)}));
        }
    }
    EXPECT_EQ(summarize_face_track({{"samples", samples}}).value(),
              "face visible in 80 % of samples, up to 2 faces, typical centre x 0.40 y 0.38");
}

TEST(FaceSummary, TheLargestConfidentFaceCountsAndTheUpperMiddleIsTaken) {
    // Two samples: the centres 0.2 and 0.8 (the later of two equal faces); the upper middle is 0.8.
    json samples = {sample_with({face_json(0.1, 0.0, 0.2, 0.2, 0.9)}),
                    sample_with({face_json(0.0, 0.0, 0.2, 0.2, 0.9), face_json(0.7, 0.0, 0.2, 0.2, std::nullopt),
                                 face_json(0.0, 0.0, 0.9, 0.9, 0.3)})};
    EXPECT_EQ(summarize_face_track({{"samples", samples}}).value(),
              "face visible in 100 % of samples, up to 3 faces, typical centre x 0.80 y 0.09");
    // A centre past the frame is clamped.
    json wide = json::array({sample_with({face_json(0.9, -0.5, 0.4, 0.2, 0.9)})});
    EXPECT_EQ(summarize_face_track({{"samples", wide}}).value(),
              "face visible in 100 % of samples, up to 1 faces, typical centre x 1.00 y 0.00");
}

TEST(FaceSummary, WeakFacesAreSeenButGiveNoCentre) {
    json samples = {sample_with({face_json(0.1, 0.1, 0.2, 0.2, 0.2)}), sample_with({}), sample_with({})};
    EXPECT_EQ(summarize_face_track({{"samples", samples}}).value(),
              "face visible in 33 % of samples, up to 1 faces, typical centre ?");
}

TEST(FaceSummary, ClockTexts) {
    EXPECT_EQ(clock_text(0), "0:00");
    EXPECT_EQ(clock_text(59.99), "0:59");
    EXPECT_EQ(clock_text(80), "1:20");
    EXPECT_EQ(clock_text(3723.4), "1:02:03");
    EXPECT_EQ(clock_text(-3), "0:00");
}

// `count` samples at 5 per second from `start`, each with the faces `at` gives for its index.
FaceTrack track_of(int count, double start, const std::function<std::vector<FaceBox>(int)>& at) {
    FaceTrack track;
    track.provider = "mediapipe";
    for (int k = 0; k < count; ++k) track.samples.push_back({at(k), start + 0.2 * k});
    return track;
}

TEST(FaceSummary, ATrackThatEndedEarlySaysWhichPartWasTracked) {
    // 400 samples of 2:00: the first 1:20.
    auto track = track_of(400, 0, [](int) { return std::vector<FaceBox>{face(0.4, 0.2, 0.3, 0.9)}; });
    EXPECT_EQ(face_track_remarks(track, 0, 120, 5), "");
    track.note = "the vision page crashed";
    EXPECT_EQ(face_track_remarks(track, 0, 120, 5),
              "; faces tracked for 0:00\u20131:20 of 2:00 (the vision page crashed)");
    // A range from 1:00: source times.
    auto later = track_of(100, 60, [](int) { return std::vector<FaceBox>{}; });
    later.note = "the browser of the vision page exited";
    EXPECT_EQ(face_track_remarks(later, 60, 120, 5),
              "; faces tracked for 1:00\u20131:20 of 2:00 (the browser of the vision page exited)");
}

TEST(FaceSummary, AMainFaceThatKeepsJumpingIsNoted) {
    // One face that moves between 0.2 and 0.7 every second, over ten seconds: nine jumps.
    auto jumping =
        track_of(50, 0, [](int k) { return std::vector<FaceBox>{face(k / 5 % 2 ? 0.6 : 0.1, 0.2, 0.3, 0.9)}; });
    EXPECT_EQ(face_track_remarks(jumping, 0, 10, 5), "; the main face changes 9 times \u2013 the framing may jump");
    // Two faces of one size in every sample: the one followed stays the one followed.
    auto two = track_of(50, 0, [](int) {
        return std::vector<FaceBox>{face(0.1, 0.2, 0.3, 0.9), face(0.6, 0.2, 0.3, 0.9)};
    });
    EXPECT_EQ(face_track_remarks(two, 0, 10, 5), "");
    // Two jumps in a minute are not often.
    auto rare = track_of(
        300, 0, [](int k) { return std::vector<FaceBox>{face(k < 100 || k >= 200 ? 0.1 : 0.6, 0.2, 0.3, 0.9)}; });
    EXPECT_EQ(face_track_remarks(rare, 0, 60, 5), "");
}

TEST(FaceSummary, NoSamplesNoSummary) {
    EXPECT_FALSE(summarize_face_track({{"samples", json::array()}}));
    EXPECT_FALSE(summarize_face_track({{"samples", 3}}));
    EXPECT_FALSE(summarize_face_track(json::object()));
    EXPECT_FALSE(summarize_face_track(json()));
}

TEST(AnalyzeCosts, CostsAreRoundedToFourDecimalsAndLabelled) {
    EXPECT_DOUBLE_EQ(add_cost_usd(0.1, 0.00004), 0.1);
    EXPECT_DOUBLE_EQ(add_cost_usd(0.1, 0.00006), 0.1001);
    EXPECT_DOUBLE_EQ(add_cost_usd(1.25, 0), 1.25);
    EXPECT_DOUBLE_EQ(add_cost_usd(0, 0.12344), 0.1234);
    EXPECT_EQ(speech_cleaning_label("elevenlabs"), "ElevenLabs Voice Isolator");
    for (const char* id : {"ffmpeg", "ElevenLabs", "", "other"})
        EXPECT_EQ(speech_cleaning_label(id), "local denoise (FFmpeg)") << id;
}

// The vision page's answer for one frame, read as faces: rounded as the track stores them, the
// eye line only where the page gave one, and nothing from an answer that is not a list of boxes.
TEST(VisionPageFaces, AnswersReadAsRoundedFaces) {
    const auto faces = faces_from_page(nlohmann::json::parse(
        R"([[0.123456, 0.25, 0.333333, 0.4, 0.98765, 0.31234567], [0.5, 0.5, 0.1, 0.1, 0.6, null]])"));
    ASSERT_EQ(faces.size(), 2U);
    EXPECT_EQ(faces[0], (FaceBox{0.3123, 0.4, 0.988, 0.3333, 0.1235, 0.25}));
    EXPECT_EQ(faces[1], (FaceBox{std::nullopt, 0.1, 0.6, 0.1, 0.5, 0.5}));
    // A box without a score counts as score 0, which the speaker's pick leaves out.
    const auto unscored = faces_from_page(nlohmann::json::parse(R"([[0.1, 0.1, 0.2, 0.2]])"));
    ASSERT_EQ(unscored.size(), 1U);
    EXPECT_EQ(unscored[0].score, 0.0);
    for (const char* text : {R"({"x": 1})", R"([[0.1, 0.1, "w", 0.2, 0.9]])", R"([7])", R"("faces")", "null"})
        EXPECT_TRUE(faces_from_page(nlohmann::json::parse(text)).empty()) << text;
    // The whole answer: the faces found and the candidates to confirm, apart.
    const auto answer = page_faces_from_answer(nlohmann::json::parse(
        R"({"found": [[0.1, 0.1, 0.2, 0.2, 0.9, null]], "candidates": [[0.5, 0.5, 0.1, 0.1, 0.55, 0.52]]})"));
    ASSERT_EQ(answer.found.size(), 1U);
    ASSERT_EQ(answer.candidates.size(), 1U);
    EXPECT_EQ(answer.candidates[0].score, 0.55);
    EXPECT_TRUE(answer.squares);
    // Squares the page left alone are said apart; anything but false means they were looked at.
    EXPECT_FALSE(page_faces_from_answer(nlohmann::json::parse(R"({"found": [], "squares": false})")).squares);
    EXPECT_TRUE(page_faces_from_answer(nlohmann::json::parse(R"({"found": [], "squares": "no"})")).squares);
    for (const char* text : {R"([[0.1, 0.1, 0.2, 0.2, 0.9]])", R"({"found": 3})", "null"}) {
        const auto nothing = page_faces_from_answer(nlohmann::json::parse(text));
        EXPECT_TRUE(nothing.found.empty() && nothing.candidates.empty()) << text;
    }
}

// Items taken one after another run on several workers at once, each for its own time, and
// still reach the finish in the order they were taken; a failure anywhere stops the stream.
TEST(VisionStream, WorkersOverlapAndTheFinishKeepsTheOrder) {
    struct Item {
        int n = 0;
        unsigned worker = 0;
    };
    constexpr int count = 40;
    int next = 0;
    std::atomic<int> busy{0};
    std::atomic<int> most_busy{0};
    std::atomic<int> unfinished{0};
    std::atomic<int> most_unfinished{0};
    std::vector<int> order;
    std::set<unsigned> workers;
    auto status = stream_in_order<Item>(
        4, 6,
        [&](Item& item) -> Result<bool> {
            if (next == count) return false;
            item.n = next++;
            const int waiting = ++unfinished;
            most_unfinished = std::max(most_unfinished.load(), waiting);
            return true;
        },
        [&](unsigned w, Item& item) -> Status {
            const int now = ++busy;
            most_busy = std::max(most_busy.load(), now);
            // Later items are quicker, so they are done before earlier ones.
            std::this_thread::sleep_for(std::chrono::milliseconds(item.n % 4 == 0 ? 12 : 2));
            --busy;
            item.worker = w;
            return {};
        },
        [&](Item& item) -> Status {
            order.push_back(item.n);
            workers.insert(item.worker);
            --unfinished;
            return {};
        });
    ASSERT_TRUE(status) << status.error().display();
    std::vector<int> expected(count);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_GT(most_busy.load(), 1);
    EXPECT_LE(most_busy.load(), 4);
    EXPECT_LE(most_unfinished.load(), 6);
    EXPECT_EQ(workers.size(), 4U);

    for (const char* where : {"take", "work", "finish"}) {
        int taken = 0;
        int finished = 0;
        auto failed = stream_in_order<Item>(
            3, 4,
            [&](Item& item) -> Result<bool> {
                if (std::string_view(where) == "take" && taken == 5) return fail(AppError::tool("no frame"));
                item.n = taken++;
                return true;
            },
            [&](unsigned, Item& item) -> Status {
                if (std::string_view(where) == "work" && item.n == 5) return fail(AppError::tool("no page"));
                return {};
            },
            [&](Item& item) -> Status {
                if (std::string_view(where) == "finish" && item.n == 5) return fail(AppError::tool("no encoder"));
                ++finished;
                return {};
            });
        ASSERT_FALSE(failed) << where;
        EXPECT_EQ(failed.error().kind(), ErrorKind::Tool) << where;
        // The stream stopped: nothing taken runs on without end, nothing after the failure finished.
        EXPECT_LE(finished, 5) << where;
        EXPECT_LT(taken, 5 + 3 + 4 + 1) << where;
    }
}

}  // namespace
}  // namespace qb::autoedit
