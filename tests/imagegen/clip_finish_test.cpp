// The slow-down rule of the finishing pass, its filter chain, and the queued clip client's
// origins, clip lengths and submission bodies.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "imagegen/clip_finish.hpp"
#include "imagegen/fal_queue.hpp"
#include "imagegen/video_models.hpp"

namespace qb::imagegen {
namespace {

using nlohmann::json;

// Checks how a raw clip is slowed to fill its target length, which ffmpeg filter chain then makes
// the finished clip, and what a submission to the fal queue contains. The slow-down factor feeds
// the chain, where 1.0 means that no slow-down steps are written. Clip lengths are clamped before
// they enter a submission body, whose fields depend on the model kind. The tests share no state,
// so their order does not matter.
TEST(ClipFinish, StretchFactor) {
    struct Case {
        double target, src, max, want;
    };
    // The factor is target / src, used only from 1.05 up, capped at max and rounded to two
    // decimals: 6.0 / 5.0 gives 1.2. A raw length of 0.1 s still counts as too short; otherwise
    // 6.0 / 0.1 = 60 would come out as the cap, 1.3.
    const Case cases[] = {
        {5.2, 5.0, 1.3, 1.0},          // 1.04 is under the 5 % threshold
        {6.0, 5.0, 1.3, 1.2},          //
        {9.0, 5.0, 1.3, 1.3},          // the model's limit, not 1.8
        {4.0, 5.0, 1.3, 1.0},          // never sped up
        {6.0, 0.05, 1.3, 1.0},         // too short a raw clip to measure
        {6.0, 0.1, 1.3, 1.0},          //
        {NAN, 5.0, 1.3, 1.0},          //
        {INFINITY, 5.0, 1.3, 1.0},     //
        {5.25, 5.0, 1.3, 1.05},        // exactly the threshold
        {5.0 * 1.116, 5.0, 1.3, 1.12}  // two decimals
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << " / " << c.src);
        // NaN compares equal to nothing, so a NaN target that leaked into the factor would fail
        // here too.
        EXPECT_DOUBLE_EQ(clip_stretch_factor(c.target, c.src, c.max), c.want);
    }
}

TEST(ClipFinish, FilterChain) {
    // At 1.0 neither setpts nor minterpolate is written; a plain fps=24 sets the frame rate.
    EXPECT_EQ(clip_finish_filter(1.0, 0.35),
              "fps=24,scale=1080:1920:force_original_aspect_ratio=increase:flags=lanczos,crop=1080:1920,"
              "unsharp=5:5:0.35:5:5:0,setsar=1,format=yuv420p");
    // setpts spreads the timestamps, so 5 s becomes 6 s at 1.2, and minterpolate has to come after
    // it to fill the gaps at 24 fps. Scaling covers the whole frame before the crop: 768x1344
    // grows to about 1097x1920, then loses width down to 1080.
    EXPECT_EQ(clip_finish_filter(1.2, 0.6),
              "setpts=1.200*PTS,minterpolate=fps=24:mi_mode=mci:mc_mode=aobmc:me_mode=bidir:vsbmc=1,"
              "scale=1080:1920:force_original_aspect_ratio=increase:flags=lanczos,crop=1080:1920,"
              "unsharp=5:5:0.60:5:5:0,setsar=1,format=yuv420p");
    // A draft finish blends frames for its slow-down, at the draft size.
    EXPECT_EQ(clip_finish_filter(1.2, 0.6, {270, 480, true}),
              "setpts=1.200*PTS,minterpolate=fps=24:mi_mode=blend,"
              "scale=270:480:force_original_aspect_ratio=increase:flags=lanczos,crop=270:480,"
              "unsharp=5:5:0.60:5:5:0,setsar=1,format=yuv420p");
    EXPECT_EQ(finished_clip_path("/c/clips/abc.src.mp4", "abc"), std::filesystem::path("/c/clips/abc.mp4"));
}

TEST(FalQueue, Origins) {
    // The default port is written out, so an address with it and one without it compare equal; the
    // host is lower-cased for the same reason.
    EXPECT_EQ(url_origin("https://queue.fal.run/a/b?x=1"), "https://queue.fal.run:443");
    EXPECT_EQ(url_origin("http://Example.com/"), "http://example.com:80");
    EXPECT_EQ(url_origin("wss://h/"), "wss://h:443");
    EXPECT_EQ(url_origin("ws://h:81/"), "ws://h:81");
    EXPECT_EQ(url_origin("ftp://h/"), "ftp://h:21");
    EXPECT_EQ(url_origin("https://queue.fal.run:8443/x"), "https://queue.fal.run:8443");
    EXPECT_EQ(url_origin("not a url"), std::nullopt);
    EXPECT_TRUE(same_origin("https://queue.fal.run/x", "https://queue.fal.run:443/y"));
    EXPECT_FALSE(same_origin("https://queue.fal.run/x", "https://queue.fal.run:8443/x"));
    EXPECT_FALSE(same_origin("https://queue.fal.run/x", "https://evil.example/x"));
    EXPECT_TRUE(same_origin("junk", "more junk"));
}

TEST(FalQueue, ClipSecondsAndDataUrls) {
    // Clamped to 3 to 12 seconds: 0 rises to 3, 15 drops to 12.
    const std::pair<std::uint32_t, std::uint32_t> lengths[] = {{0, 3}, {2, 3}, {3, 3}, {4, 4}, {12, 12}, {15, 12}};
    for (auto [in, out] : lengths) EXPECT_EQ(fal_clip_seconds(in), out) << in;
    // The media type comes from the leading bytes, not from a file name. Four bytes are enough for
    // PNG; two are not, and fall back to JPEG.
    EXPECT_EQ(still_data_url(std::string("\x89PNG", 4)), "data:image/png;base64,iVBORw==");
    EXPECT_TRUE(still_data_url("RIFFxxxxWEBP").starts_with("data:image/webp;base64,"));
    EXPECT_TRUE(still_data_url("\x89P").starts_with("data:image/jpeg;base64,"));
    EXPECT_EQ(still_data_url(""), "data:image/jpeg;base64,");
}

TEST(FalQueue, BodiesByModelKind) {
    const auto& minimax = video_model_record(VideoModelKind::minimax, 1);
    const auto& seedance = video_model_record(VideoModelKind::seedance, 1);
    EXPECT_EQ(fal_video_body(minimax, "data:x", "push in", 5, 77), (json{{"prompt", "push in"},
                                                                         {"image_url", "data:x"},
                                                                         {"resolution", minimax.resolution},
                                                                         {"duration", 5},
                                                                         {"prompt_expansion_mode", "disabled"},
                                                                         {"seed", 77},
                                                                         {"enable_safety_checker", true}}));
    // Seedance takes the duration as text, minimax as a number. JSON equality tells 5 from "5", so
    // swapping the two fails.
    EXPECT_EQ(fal_video_body(seedance, "data:x", "push in", 5, 77), (json{{"prompt", "push in"},
                                                                          {"image_url", "data:x"},
                                                                          {"resolution", seedance.resolution},
                                                                          {"duration", "5"},
                                                                          {"aspect_ratio", "9:16"},
                                                                          {"camera_fixed", false},
                                                                          {"seed", 77},
                                                                          {"enable_safety_checker", true}}));
    // The body clamps the length itself: 40 is sent as "12".
    EXPECT_EQ(fal_video_body(seedance, "d", "p", 40, 1)["duration"], "12");
}

}  // namespace
}  // namespace qb::imagegen
