// The clip worker's cloud body, clip price and usage line.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "imagegen/clip_worker.hpp"

namespace qb::imagegen {
namespace {

using nlohmann::json;

TEST(ClipWorker, CloudBodyClampsTheLength) {
    // The length sent is held to 3 to 10 seconds: 2 is raised to 3, 5 passes unchanged and 12 is
    // cut to 10.
    const std::pair<std::uint32_t, int> lengths[] = {{2, 3}, {5, 5}, {12, 10}};
    for (auto [seconds, sent] : lengths)
        EXPECT_EQ(cloud_video_body("economy", "drift", "data:image/png;base64,AA", seconds),
                  (json{{"quality", "economy"},
                        {"prompt", "drift"},
                        {"inputImage", "data:image/png;base64,AA"},
                        {"durationSec", sent},
                        {"aspect", "9:16"}}));
    // Prompts are cut, not refused: 4100 characters leave 4000.
    std::string long_prompt(4100, 'p');
    EXPECT_EQ(cloud_video_body("balanced", long_prompt, "d", 5)["prompt"].get<std::string>().size(), 4000u);
}

TEST(ClipWorker, PriceAndUsageLine) {
    VideoModel model;
    model.usd_per_second = 0.020592;
    // 5 × 0.020592 is 0.10296, which clip_usd rounds to three decimals, 0.103.
    EXPECT_DOUBLE_EQ(clip_usd(5, model), 0.103);

    ClipEntry entry;
    entry.seconds = 5;
    entry.usd = 0.103;
    entry.src_width = 720;
    entry.src_height = 1280;
    entry.duration_sec = 5.04;
    entry.width = 1080;
    entry.height = 1920;
    entry.stretch = 1.0;
    // Times are printed with one decimal, 12.34 as 12.3 and 5.04 as 5.0, and a stretch of 1.0 adds
    // no text.
    EXPECT_EQ(clip_usage_line(12.34, entry, "minimax-h3-max-turbo", "768P"),
              "AI video done in 12.3s (input 0 / output 0 tokens, ≈ $0.103, minimax-h3-max-turbo 768P 5s 720×1280 → "
              "5.0s 1080×1920)");
    entry.stretch = 1.2;
    // The empty resolution still leaves its separator, hence two blanks before 5s.
    EXPECT_EQ(clip_usage_line(1, entry, "ORVANTE Cloud", ""),
              "AI video done in 1.0s (input 0 / output 0 tokens, ≈ $0.103, ORVANTE Cloud  5s 720×1280 → 5.0s "
              "1080×1920, slowed 1.20×)");
}

}  // namespace
}  // namespace qb::imagegen
