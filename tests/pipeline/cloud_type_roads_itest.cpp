// One production of every video type the wizard offers, made the way a user makes it: the real
// program behind its loopback transport, signed in to the cloud stand-in, the shortest length the
// type allows, no source pages, every stage run through to the review, a draft render. The top
// list and the motivation video take the film road (style bible, shot list, graphic layers and
// their proofreading, the coherence check before the render); the others the visual plan. Each
// script must keep to its type's length window and each video to it within a cut's tolerance,
// no video may show one picture in two neighbouring scenes, and each must end with the status
// its last review gave it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "support/cloud_standin.hpp"
#include "support/media_maker.hpp"
#include "support/private_session.hpp"
#include "support/serve_calls.hpp"
#include "support/serve_process.hpp"
#include "support/sfx_library.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"
#include "timeline/timeline.hpp"

namespace qb::pipeline::cloud_type_roads_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::job_log_text;
using test::json_text;
using test::serve_answer;
using test::wait_for_job;

// The number that follows the first `marker` of a text; -1 when there is none.
long number_after(const std::string& text, std::string_view marker) {
    const auto at = text.find(marker);
    if (at == std::string::npos) return -1;
    return std::strtol(text.c_str() + at + marker.size(), nullptr, 10);
}

// The length window of a type's script: at most 5 % over the target (8 % for the story formats,
// whose writer has its own window), and short only below 0.85 of the target times the type's
// word factor.
struct LengthWindow {
    double low = 0.0;
    double high = 0.0;
};

LengthWindow length_window(std::string_view type, double target) {
    double factor = 1.0;
    if (type == "documentary") factor = 0.97;
    if (type == "story" || type == "mystery") factor = 0.95;
    if (type == "motivation") factor = 0.85;
    const bool story_format = type == "story" || type == "explainer" || type == "mystery" || type == "documentary";
    return {0.85 * factor * target, (story_format ? 1.08 : 1.05) * target};
}

// A finished cut is longer than its target length past this factor (as the AI Cut's plan notes
// it).
constexpr double cut_tolerance = 1.15;

double probed_duration(const fs::path& video) {
    platform::ProcessSpec spec;
    spec.argv = {
        test::system_ffprobe().string(),      "-v",          "error", "-show_entries", "format=duration", "-of",
        "default=noprint_wrappers=1:nokey=1", video.string()};
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    return out ? std::atof(out->stdout_text.c_str()) : 0.0;
}

// The frame at `t` as RGB at a thumbnail's size; small enough that one video's scenes cost a
// fraction of a second to decode, large enough to tell two pictures apart.
constexpr int thumb_w = 36;
constexpr int thumb_h = 64;

std::string frame_pixels(const fs::path& video, double t) {
    platform::ProcessSpec spec;
    spec.argv = {test::system_ffmpeg().string(),
                 "-v",
                 "error",
                 "-ss",
                 fmt::format("{:.3f}", t),
                 "-i",
                 video.string(),
                 "-frames:v",
                 "1",
                 "-vf",
                 fmt::format("scale={}:{}", thumb_w, thumb_h),
                 "-pix_fmt",
                 "rgb24",
                 "-f",
                 "rawvideo",
                 "-"};
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    return out ? out->stdout_text : std::string();
}

// The mean difference of two frames' colour values above the caption band (captions sit below
// 0.57 of the height and differ with every line, even over one picture).
double picture_difference(const std::string& a, const std::string& b) {
    const std::size_t row = static_cast<std::size_t>(thumb_w) * 3;
    const std::size_t rows = static_cast<std::size_t>(thumb_h) * 55 / 100;
    if (a.size() < row * rows || b.size() < row * rows) return 255.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < row * rows; ++i)
        sum += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
    return sum / static_cast<double>(row * rows);
}
// Below this mean difference two frames show the same picture.
constexpr double same_picture_difference = 6.0;

struct TypeRoad {
    const char* type;
    const char* topic;
    // The shortest length the wizard offers for the type, but for the motivation video: at 15 s
    // it has three scenes, room for one graphic between the hook and the end where no graphic
    // may follow another, and its road is to show both a line in type and a layered landscape.
    double target;
    json options;
};

void PrintTo(const TypeRoad& road, std::ostream* out) { *out << road.type; }

// Topics the stand-in's stock search has pictures for.
const TypeRoad type_roads[] = {
    {"story", "A young wolf finds its way home through the winter forest", 30, json::object()},
    {"mystery", "Why the lookouts of the ocean liner saw the iceberg too late", 30, json::object()},
    {"top_list", "The fastest rockets that flew to the moon", 30, {{"itemCount", 3}}},
    {"facts", "Surprising facts about the human brain", 20, json::object()},
    {"explainer", "How GPS finds your phone", 20, json::object()},
    {"documentary", "How the airplane changed the way we travel", 30, json::object()},
    {"motivation", "Discipline beats motivation", 20, json::object()},
    {"news", "A new telescope photographs a distant galaxy", 20, json::object()},
    {"auto", "Why snow stays on the mountain tops all summer", 15, json::object()},
};

class CloudTypeRoad : public testing::TestWithParam<TypeRoad> {};

TEST_P(CloudTypeRoad, AProductionEndsInAVideoOfItsLengthAndTheStatusItsReviewGave) {
    if (!test::running_inside()) return test::run_inside(test::Session::keyring, std::chrono::seconds(1500));
    const auto& road = GetParam();

    auto standin = test::CloudStandinProcess::start();
    ASSERT_TRUE(standin) << standin.error().display();
    // A fresh account may run AI work at once, and every cloud job ends in its submission.
    ASSERT_TRUE((*standin)->control("POST", "/_standin/config", json{{"requireVerifiedEmail", false}}));
    ASSERT_TRUE(
        (*standin)->control("POST", "/_standin/jobs/script", json{{"outcomes", json::array_t(1000, "immediate")}}));
    test::TempDir home;
    // The home has its sound effects already, as after a first run: making them in a fresh home
    // is the offline and cloud roads' case.
    test::lend_sfx_library(test::ServeProcess::data_dir_of(home.path()));
    // Nine whole videos in one suite: each is drawn at 270x480, the smaller of the test sizes.
    auto core = test::ServeProcess::start(
        home.path(), {{"QUILLBAY_CLOUD_URL", (*standin)->base_url()}, {"QUILLBAY_DRAFT_RENDER_SIDE", "480"}});
    ASSERT_TRUE(core) << core.error().display();
    const std::string password = "pw-" + base::hex_lower(base::random_bytes(10));
    serve_answer(
        **core, "cloud_register",
        {{"email", fmt::format("{}@example.org", road.type)}, {"password", password}, {"displayName", "Maker"}});
    ASSERT_EQ(serve_answer(**core, "cloud_status", json::object())["signedIn"], true);

    json settings = {{"videoType", road.type}, {"durationSec", road.target}, {"sourceUrls", json::array()}};
    if (!road.options.empty()) settings["videoTypeOptions"] = road.options;
    auto created = serve_answer(**core, "create_production", {{"prompt", road.topic}, {"settings", settings}});
    const std::string id = json_text(created, "id");
    ASSERT_FALSE(id.empty()) << created.dump();
    auto run = serve_answer(**core, "run_production", {{"id", id}});
    auto job = wait_for_job(**core, json_text(run, "id"), std::chrono::seconds(900));
    const auto log = job_log_text(**core, json_text(run, "id"));
    auto p = serve_answer(**core, "get_production", {{"id", id}});
    // The run's log, the production as stored and its video, kept to be looked at after the run.
    const auto kept = fs::path(test::binary_dir) / "artefacts" / "type-roads" / road.type;
    fs::create_directories(kept);
    std::ofstream(kept / "job-log.txt") << log;
    std::ofstream(kept / "production.json") << p.dump(1);
    std::ofstream(kept / "standin.txt") << (*standin)->output();
    ASSERT_EQ(json_text(job, "status"), "completed") << job.dump() << "\n" << log;

    fs::path video;
    for (const auto& render : p["renders"])
        if (json_text(render, "kind") == "final") video = json_text(render, "path");
    ASSERT_TRUE(fs::is_regular_file(video)) << p["renders"].dump() << "\n" << log;
    fs::copy_file(video, kept / "final.mp4", fs::copy_options::overwrite_existing);

    const std::string type = road.type == std::string_view("auto") ? json_text(p, "videoTypeResolved") : road.type;
    ASSERT_FALSE(type.empty()) << "the automatic choice named no type\n" << log;
    const auto window = length_window(type, road.target);

    // The film road's own steps ran on the types that take it, each with something to do.
    if (type == "top_list" || type == "motivation") {
        for (auto step : {"Film mode \u2013 style bible", "Film mode \u2013 plan:", "Graphics text proofreading: ",
                          "Graphic layers: ", "Coherence check (before render): "})
            EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
        EXPECT_EQ(log.find("Coherence check: unavailable"), std::string::npos) << log;
        EXPECT_EQ(log.find("Graphics text proofreading skipped"), std::string::npos) << log;
        // A graphic's own texts were read, and a layered graphic got its pictures.
        EXPECT_GE(number_after(log, "Graphics text proofreading: "), 1) << log;
        EXPECT_GE(number_after(log, "Graphic layers: "), 1) << log;
    }

    // The script keeps to the type's window.
    ASSERT_TRUE(p["script"].is_object()) << p.dump();
    const double estimated = p["script"].value("estimatedSec", 0.0);
    EXPECT_GE(estimated, window.low) << log;
    EXPECT_LE(estimated, window.high) << log;
    const std::string status = json_text(p, "status");
    ASSERT_TRUE(status == "ready" || status == "needs_attention") << status << "\n" << log;
    const json attention =
        p["qc"].is_object() && p["qc"].contains("needsAttention") ? p["qc"]["needsAttention"] : json();

    // The video is never short by the script's measure. It runs on past its narration by the
    // scenes' tails, the shortest shot's hold and the closing hold, so it is too long only past
    // the tolerance the studio gives a finished cut against its target length.
    const double length = probed_duration(video);
    EXPECT_GE(length, window.low) << "target " << road.target << " s\n" << log;
    EXPECT_LE(length, cut_tolerance * road.target) << "target " << road.target << " s\n" << log;

    // No two neighbouring scenes show the same picture: the frames in their middles differ.
    ASSERT_TRUE(p["timeline"].is_object()) << p.dump();
    auto timeline = timeline::parse_timeline_value(p["timeline"]);
    ASSERT_TRUE(timeline) << timeline.error().text();
    const auto starts = timeline::scene_start_times(*timeline);
    std::vector<std::string> middles;
    for (std::size_t i = 0; i < starts.size(); ++i)
        middles.push_back(frame_pixels(video, starts[i] + timeline->scenes[i].duration / 2));
    std::string repeats;
    double closest = 255.0;
    for (std::size_t i = 1; i < middles.size(); ++i) {
        const double difference = picture_difference(middles[i - 1], middles[i]);
        closest = std::min(closest, difference);
        if (difference < same_picture_difference)
            repeats +=
                fmt::format("{} and {} ({:.1f}); ", timeline->scenes[i - 1].id, timeline->scenes[i].id, difference);
    }
    EXPECT_EQ(repeats, "") << log;
    EXPECT_GE(timeline->scenes.size(), 3u) << log;

    // The status is the review's: attention with the review's score and reasons, or ready with none.
    const auto* review = [&]() -> const json* {
        for (const auto& stage : p["stages"])
            if (json_text(stage, "stage") == "review") return &stage;
        return nullptr;
    }();
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(json_text(*review, "status"), "done") << review->dump();
    EXPECT_FALSE(json_text(*review, "summary").empty()) << review->dump();
    // The last look at the finished video decides: a score of 6 or less needs attention.
    const auto last_look = log.rfind("check (finished video): ");
    ASSERT_NE(last_look, std::string::npos) << log;
    const long score = number_after(log.substr(last_look), "check (finished video): ");
    EXPECT_EQ(status, score >= 1 && score <= 6 ? "needs_attention" : "ready") << score << "\n" << log;
    if (status == "needs_attention") {
        ASSERT_TRUE(attention.is_object()) << p["qc"].dump();
        EXPECT_EQ(attention.value("score", 0), score) << attention.dump();
        EXPECT_FALSE(attention["reasons"].empty()) << attention.dump();
    } else {
        EXPECT_TRUE(attention.is_null()) << attention.dump();
    }

    // One line per road for the notes on the roads.
    const std::string reasons = attention.is_object() ? attention.value("reasons", json::array()).dump() : "";
    std::ofstream(kept / "summary.txt") << fmt::format(
        "{}\t{}\t{:.0f} s\tscript {:.1f} s\tvideo {:.1f} s\t{} scenes\tclosest neighbours {:.1f}\t{}\t{}\t{}\n",
        road.type, type, road.target, estimated, length, timeline->scenes.size(), closest, status,
        json_text(*review, "summary"), reasons);
}

// Each case is listed by its index and its type, which ctest's entry takes as its name.
INSTANTIATE_TEST_SUITE_P(, CloudTypeRoad, testing::ValuesIn(type_roads));

}  // namespace
}  // namespace qb::pipeline::cloud_type_roads_test
