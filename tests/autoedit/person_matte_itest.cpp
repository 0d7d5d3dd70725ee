// Person mattes with a tiny real matting model served by a fake model hub: the model fetched,
// checked and kept, a wrong digest or a model OpenCV cannot read, two first runs at once, a grey
// column matte of a bright figure on a black recording, a cancel during the matting, an encoder
// that ends at once, and the head mattes of an edit made and then reused.
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "autoedit/head_mattes.hpp"
#include "autoedit/person_matte.hpp"
#include "autoedit/pipeline.hpp"
#include "autoedit/store.hpp"
#include "base/base.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/fake_service.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "test_paths.hpp"

namespace qb::autoedit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view hub_path = "/tests/matte/resolve/main/modnet-photographic.onnx";

std::string tiny_model() {
    return base::read_file(fs::path(test::fixtures_dir) / "autoedit" / "matte-model.onnx").value();
}

// Every child process of this test process, over all its threads.
std::set<std::string> child_pids() {
    std::set<std::string> pids;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        std::string pid;
        while (in >> pid) pids.insert(pid);
    }
    return pids;
}

class PersonMatteTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_seam::forget_matte_model();
        test_seam::set_matte_models_dir(models_);
        pin(model_);
        hub_.on("GET", std::string(hub_path), test::FakeReply::bytes(model_));
    }
    void TearDown() override {
        test_seam::set_matte_model_pin(std::nullopt);
        test_seam::set_matte_models_dir(std::nullopt);
        test_seam::forget_matte_model();
    }
    void pin(const std::string& bytes) {
        test_seam::set_matte_model_pin(MatteModelPin{bytes.size(), base::sha256_hex(bytes), std::string(hub_path)});
    }
    std::size_t downloads() const { return hub_.count(hub_path); }

    // Four seconds of 160 × 90 at 25 frames per second: black, with a white figure in the middle
    // from row 20 down.
    fs::path recording() {
        const fs::path file = dir_.path() / "talk.mp4";
        auto out = platform::run_process(
            {.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "color=c=black:s=160x90:r=25:d=4,drawbox=x=64:y=20:w=32:h=70:color=white:t=fill", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p", file.string()}},
            60s);
        EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
        return file;
    }
    PersonMatteRequest request(const fs::path& source, const fs::path& output) {
        return PersonMatteRequest{.ffmpeg = test::system_ffmpeg(),
                                  .source = source,
                                  .start = 0.5,
                                  .end = 3.5,
                                  .fps = 25,
                                  .left = 0.25,
                                  .right = 0.75,
                                  .output = output,
                                  .is_cancelled = [] { return false; },
                                  .log = [this](std::string_view text) { log_.emplace_back(text); }};
    }
    // One grey frame of a video at `index`, as width × height bytes.
    std::string grey_frame(const fs::path& video, int index) {
        auto out = platform::run_process({.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-i",
                                                   video.string(), "-vf", fmt::format("select=eq(n\\,{})", index),
                                                   "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"}},
                                         60s);
        EXPECT_TRUE(out && out->exit.success());
        return out ? out->stdout_text : std::string();
    }
    bool logged(std::string_view start) const {
        for (const auto& line : log_)
            if (line.starts_with(start)) return true;
        return false;
    }

    test::CleanHttpSeam seam_;
    test::FakeService hub_{{.tls = true, .hosts = {"huggingface.co"}}};
    test::TempDir dir_;
    const fs::path models_ = dir_.path() / "data" / "models";
    const std::string model_ = tiny_model();
    std::vector<std::string> log_;
};

TEST_F(PersonMatteTest, TheModelIsFetchedCheckedAndKept) {
    auto model = obtain_matte_model([this](std::string_view text) { log_.emplace_back(text); });
    ASSERT_TRUE(model);
    EXPECT_EQ(*model, models_ / "modnet-photographic.onnx");
    EXPECT_EQ(base::read_file(*model).value(), model_);
    EXPECT_FALSE(fs::exists(models_ / "modnet-photographic.onnx.download"));
    EXPECT_EQ(log_, std::vector<std::string>{std::string(matte_download_note)});
    EXPECT_EQ(downloads(), 1U);
    // Kept for the process, and a verified file on disk needs no download either.
    ASSERT_TRUE(obtain_matte_model({}));
    test_seam::forget_matte_model();
    ASSERT_TRUE(obtain_matte_model({}));
    EXPECT_EQ(downloads(), 1U);
    // A kept model that disappeared is fetched again.
    fs::remove(*model);
    ASSERT_TRUE(obtain_matte_model({}));
    EXPECT_EQ(downloads(), 2U);
}

TEST_F(PersonMatteTest, AWrongDigestLeavesNoFile) {
    test_seam::set_matte_model_pin(MatteModelPin{model_.size(), std::string(64, 'a'), std::string(hub_path)});
    auto made = segment_person_matte(request(recording(), dir_.path() / "out" / "m.mp4"));
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_FALSE(*made);
    EXPECT_EQ(log_.back(), matte_download_failed);
    EXPECT_FALSE(fs::exists(models_ / "modnet-photographic.onnx"));
    EXPECT_FALSE(fs::exists(models_ / "modnet-photographic.onnx.download"));
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "m.mp4"));
    EXPECT_EQ(downloads(), 1U);
}

TEST_F(PersonMatteTest, ALeftoverDownloadIsNeverUsed) {
    fs::create_directories(models_);
    ASSERT_TRUE(base::write_file_atomic(models_ / "modnet-photographic.onnx.download", model_));
    hub_.on("GET", std::string(hub_path), test::FakeReply::text("gone", 404));
    EXPECT_FALSE(obtain_matte_model([this](std::string_view text) { log_.emplace_back(text); }));
    EXPECT_EQ(log_.back(), matte_download_failed);
    EXPECT_FALSE(fs::exists(models_ / "modnet-photographic.onnx.download"));
    EXPECT_FALSE(fs::exists(models_ / "modnet-photographic.onnx"));
}

// Without a digest or a hub path nothing is fetched, and the log never says it downloads.
TEST_F(PersonMatteTest, WithoutAPinnedDigestNothingIsDownloaded) {
    const MatteModelPin unpinned[] = {{model_.size(), "", std::string(hub_path)},
                                      {model_.size(), base::sha256_hex(model_), ""}};
    for (const auto& pin : unpinned) {
        SCOPED_TRACE(pin.sha256 + " " + pin.hub_path);
        log_.clear();
        test_seam::set_matte_model_pin(pin);
        EXPECT_FALSE(obtain_matte_model([this](std::string_view text) { log_.emplace_back(text); }));
        EXPECT_EQ(log_, std::vector<std::string>{std::string(matte_download_failed)});
        EXPECT_EQ(downloads(), 0U);
    }
}

TEST_F(PersonMatteTest, TwoFirstRunsDownloadOnce) {
    auto slow = test::FakeReply::bytes(model_);
    slow.delay = 300ms;
    hub_.on("GET", std::string(hub_path), slow);
    std::optional<fs::path> first, second;
    std::thread a([&] { first = obtain_matte_model({}); });
    std::thread b([&] { second = obtain_matte_model({}); });
    a.join();
    b.join();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(downloads(), 1U);
    EXPECT_EQ(base::read_file(*first).value(), model_);
}

TEST_F(PersonMatteTest, AModelOpenCvCannotReadIsAFailedMask) {
    const std::string junk(512, 'j');
    pin(junk);
    hub_.on("GET", std::string(hub_path), test::FakeReply::bytes(junk));
    auto made = segment_person_matte(request(recording(), dir_.path() / "out" / "m.mp4"));
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_FALSE(*made);
    EXPECT_TRUE(logged("Person mask failed (ERR_MODEL ")) << log_.back();
    EXPECT_TRUE(log_.back().ends_with(") \xE2\x80\x93 text behind the head will not be used.")) << log_.back();
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "m.part.mp4"));
}

TEST_F(PersonMatteTest, ABrightFigureGivesAWhiteColumnOnBlack) {
    const fs::path output = dir_.path() / "out" / "nested" / "m.mp4";
    auto made = segment_person_matte(request(recording(), output));
    ASSERT_TRUE(made) << made.error().display();
    ASSERT_TRUE(*made) << (log_.empty() ? "" : log_.back());
    EXPECT_EQ((*made)->path, output);
    EXPECT_EQ((*made)->frames, 75U);
    EXPECT_GT((*made)->elapsed_sec, 0.0);
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "nested" / "m.part.mp4"));
    const auto counted = test::probe_counts(output);
    EXPECT_EQ(counted.width, 160);
    EXPECT_EQ(counted.height, 90);
    EXPECT_EQ(counted.frames, 75U);

    const std::string frame = grey_frame(output, 40);
    ASSERT_EQ(frame.size(), 160U * 90U);
    auto at = [&](int x, int y) { return static_cast<std::uint8_t>(frame[std::size_t(y) * 160 + x]); };
    EXPECT_GT(at(80, 50), 200) << "on the figure";
    EXPECT_GT(at(70, 80), 200) << "on the figure";
    EXPECT_LT(at(50, 50), 40) << "background inside the column";
    EXPECT_LT(at(80, 8), 40) << "above the figure";
    EXPECT_LT(at(10, 50), 20) << "left of the column";
    EXPECT_LT(at(150, 50), 20) << "right of the column";

    const auto top = measure_head_top(test::system_ffmpeg(), output);
    EXPECT_TRUE(top.found);
    EXPECT_NEAR(top.head_top, 20.0 / 90.0, 0.05);
    // The model was fetched once and is kept.
    EXPECT_EQ(downloads(), 1U);
}

TEST_F(PersonMatteTest, ACancelStopsWithinFiveFramesAndLeavesNothing) {
    const fs::path source = recording();
    const fs::path output = dir_.path() / "out" / "m.mp4";
    ASSERT_TRUE(obtain_matte_model({}));
    auto req = request(source, output);
    std::atomic<int> asked{0};
    req.is_cancelled = [&] { return ++asked > 10; };
    const auto before = child_pids();
    auto made = segment_person_matte(req);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::Cancelled);
    EXPECT_LE(asked.load(), 16);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "m.part.mp4"));
    EXPECT_EQ(child_pids(), before);
}

TEST_F(PersonMatteTest, AnEncoderThatEndsAtOnceIsAFailedMask) {
    // Decodes with the real ffmpeg; as the encoder (reading pipe:0) it ends at once.
    const fs::path tool = test::write_fake_tool(
        dir_.path() / "bin" / "ffmpeg",
        fmt::format("case \"$*\" in *pipe:0*) exit 1;; esac\nexec '{}' \"$@\"\n", test::system_ffmpeg().string()));
    auto req = request(recording(), dir_.path() / "out" / "m.mp4");
    req.ffmpeg = tool;
    auto made = segment_person_matte(req);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_FALSE(*made);
    EXPECT_TRUE(logged("Person mask failed (ERR_ENCODER ")) << log_.back();
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "m.mp4"));
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "m.part.mp4"));
    // The studio lives on and mattes again.
    log_.clear();
    auto again = segment_person_matte(request(dir_.path() / "talk.mp4", dir_.path() / "out" / "m.mp4"));
    ASSERT_TRUE(again && *again) << (log_.empty() ? "" : log_.back());
}

TEST_F(PersonMatteTest, AMissingSourceIsNotFound) {
    auto made = segment_person_matte(request(dir_.path() / "none.mp4", dir_.path() / "m.mp4"));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(made.error().message(), "Video missing: " + (dir_.path() / "none.mp4").string());
}

// The head mattes of an edit: the file named after span and column, made once and then reused.
TEST_F(PersonMatteTest, HeadMattesAreMadeOnceAndThenReused) {
    fs::create_directories(dir_.path() / "state");
    auto state = test::make_test_state(dir_.path() / "state").state;
    ASSERT_TRUE(state);
    AutoEdit project;
    project.id = "0b8e2a3c-9d41-4c55-8f1e-3a6b7c8d9e0f";
    project.source = SourceInfo{recording().string(), 4.0, 160, 90, 0.0, false, 0};
    std::vector<std::string> progress;
    StepContext ctx{settings::load_settings_pinned(*state),
                    *state,
                    [this](std::string_view text) { log_.emplace_back(text); },
                    [](double, std::string_view) {},
                    [] { return false; },
                    nullptr};
    const std::vector<std::pair<double, double>> spans = {{0.51, 1.49}};
    auto report = [&](double, std::string_view message) { progress.emplace_back(message); };
    auto mattes = make_head_mattes(project, ctx, spans, 90, 160, nullptr, report);
    ASSERT_TRUE(mattes) << mattes.error().display();
    ASSERT_EQ(mattes->size(), 1U);
    const auto& span = mattes->front();
    // fps 0 is taken as 25: 0.51 snaps down to 0.48 and 1.49 up to 1.52.
    EXPECT_DOUBLE_EQ(span.start, 0.48);
    EXPECT_DOUBLE_EQ(span.end, 1.52);
    const fs::path folder = autoedit_dir(state->data_dir, project.id).value() / "mattes";
    EXPECT_EQ(fs::path(span.path).parent_path(), folder);
    EXPECT_TRUE(fs::path(span.path).filename().string().starts_with("m-480-1520-"));
    EXPECT_TRUE(span.found);
    EXPECT_NEAR(span.head_top, 20.0 / 90.0, 0.05);
    EXPECT_EQ(progress, std::vector<std::string>{std::string(head_matte_progress)});
    ASSERT_FALSE(log_.empty());
    EXPECT_TRUE(log_.back().starts_with("Person mask: 2")) << log_.back();
    EXPECT_TRUE(log_.back().ends_with(" s (local, free)")) << log_.back();

    // A second run finds the file: no progress, no log, no model run (the model file is gone and
    // the hub answers nothing, so a matte could not be made).
    fs::remove(models_ / "modnet-photographic.onnx");
    test_seam::forget_matte_model();
    hub_.on("GET", std::string(hub_path), test::FakeReply::text("gone", 404));
    progress.clear();
    log_.clear();
    auto again = make_head_mattes(project, ctx, spans, 90, 160, nullptr, report);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *mattes);
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(log_.empty());

    // A span that cannot be matted ends the list; the ones before it stay.
    const std::vector<std::pair<double, double>> more = {{0.51, 1.49}, {2.0, 3.0}, {3.0, 3.5}};
    auto cut = make_head_mattes(project, ctx, more, 90, 160, nullptr, report);
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, *mattes);
    EXPECT_EQ(log_.back(), matte_download_failed);

    // A source that is gone gives no mattes and no log.
    log_.clear();
    project.source.path = (dir_.path() / "gone.mp4").string();
    auto none = make_head_mattes(project, ctx, spans, 90, 160, nullptr, report);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(log_.empty());
}

}  // namespace
}  // namespace qb::autoedit
