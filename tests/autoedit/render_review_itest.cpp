// The render and review steps of an AI edit on a production with a tiny timeline (a second and
// a half of colour, a tone as the voice and the same tone as the music, so the check finds the
// music too loud): the renders kept and pruned, the automatic repair with its one re-render, and
// a re-render that fails leaving the timeline and the project's video as they were.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "autoedit/render_review.hpp"
#include "autoedit/store.hpp"
#include "base/base.hpp"
#include "lib/renderer.hpp"
#include "production/store.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::autoedit {
namespace {

namespace fs = std::filesystem;

class RenderReview : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(state);
        state->hw_encoders.store({});
        install_renderer();
        auto tone = test::make_wav(temp.path(), "tone.wav", 1.5);
        ASSERT_TRUE(tone);

        timeline::Timeline t;
        t.width = 360;
        t.height = 640;
        t.fps = 25;
        timeline::Scene scene;
        scene.id = "s0";
        scene.duration = 1.5;
        timeline::Layer layer;
        layer.id = "seg0";
        layer.source = timeline::LayerSourceColor{"#406080"};
        scene.layers.push_back(layer);
        t.scenes.push_back(scene);
        t.audio.push_back(timeline::AudioClip{"voice-0", timeline::AudioKind::voice, tone->string(), 0.0, 0.0, 1.5});
        t.audio.push_back(timeline::AudioClip{"music", timeline::AudioKind::music, tone->string(), 0.0, 0.0, 1.5});
        music_db = t.audio[1].volume_db;

        production::Production p;
        p.id = base::new_uuid();
        p.title = "Tiny";
        p.status = "draft";
        p.settings = production::default_production_settings();
        for (const auto& stage : production::stage_table())
            p.stages.push_back(production::StageState{std::string(stage.name), "pending"});
        p.timeline = t;
        p.created_at = base::now_rfc3339();
        ASSERT_TRUE(production::save_production(*state, nullptr, p));
        production_id = p.id;

        project.id = "5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a";
        project.title = "Tiny";
        project.options = default_autoedit_options();
        project.stages = init_autoedit_stages();
        project.production_id = production_id;
        ASSERT_TRUE(save_autoedit(state->data_dir, nullptr, project));
    }

    StepContext context() {
        return StepContext{settings::load_settings(state->db),
                           *state,
                           [this](std::string_view line) { log.emplace_back(line); },
                           [this](double f, std::string_view) { progress.push_back(f); },
                           [] { return false; },
                           nullptr};
    }
    production::Production stored() { return production::load_production(*state, production_id).value(); }
    fs::path renders_dir() const { return production::production_dir(state->data_dir, production_id) / "renders"; }
    double stored_music_db() {
        auto p = stored();
        return p.timeline->audio.at(1).volume_db;
    }
    bool logged(std::string_view line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

    test::TempDir temp;
    std::shared_ptr<AppState> state = test::make_test_state(temp.path()).state;
    std::string production_id;
    AutoEdit project;
    double music_db = 0.0;
    std::vector<std::string> log;
    std::vector<double> progress;
};

// The renders also record the segments they used, as a production's render job does, and drop
// the segments that neither they nor an export profile's latest render used.
TEST_F(RenderReview, FinalsAreKeptNewestThreeAndOnlyInsideTheRendersFolder) {
    const auto segments = production::production_dir(state->data_dir, production_id) / "segments" / "segments";
    fs::create_directories(segments);
    for (auto name : {"stale.mp4", "exported.mp4"}) {
        std::ofstream(segments / name) << "an older segment";
        const struct timespec hours_ago[2] = {{std::time(nullptr) - 3 * 3600, 0}, {std::time(nullptr) - 3 * 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (segments / name).c_str(), hours_ago, 0), 0);
    }
    std::ofstream(segments / ".keep-youtube") << "exported.mp4\n";
    // Renders from before: a final whose record names a file outside the folder, and a preview.
    const fs::path outside = temp.path() / "outside.mp4";
    std::ofstream(outside) << "not ours";
    fs::create_directories(renders_dir());
    const fs::path preview = renders_dir() / "preview-1.mp4";
    std::ofstream(preview) << "preview";
    auto p = stored();
    p.renders.push_back(production::RenderInfo{"old", "final", outside.string(), "tiktok"});
    p.renders.push_back(production::RenderInfo{"pre", "preview", preview.string(), "preview"});
    ASSERT_TRUE(production::save_production(*state, nullptr, p));

    auto ctx = context();
    std::vector<production::RenderInfo> made;
    for (int k = 0; k < 4; ++k) {
        auto info = run_render_step(project, ctx, {0.2, 0.6});
        ASSERT_TRUE(info) << info.error().display();
        made.push_back(*info);
    }
    EXPECT_EQ(made[0].id.size(), 8u);
    EXPECT_EQ(fs::path(made[0].path).filename(), fmt::format("final-{}.mp4", made[0].id));
    EXPECT_EQ(made[0].profile_id, "tiktok");
    EXPECT_EQ(made[0].encoder, "libx264");
    EXPECT_NEAR(made[0].duration_sec, 1.5, 0.05);
    EXPECT_EQ(project.output_path, made[3].path);
    EXPECT_TRUE(std::all_of(progress.begin(), progress.end(), [](double f) { return f >= 0.2 && f <= 0.6; }));

    // The old final outside the folder left the list but not the disk; the oldest new final and
    // its thumbnail are gone; the preview stays.
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(made[0].path));
    EXPECT_FALSE(fs::exists(fs::path(made[0].path).replace_extension("jpg")));
    for (int k = 1; k < 4; ++k) {
        EXPECT_TRUE(fs::is_regular_file(made[k].path));
        EXPECT_TRUE(fs::is_regular_file(fs::path(made[k].path).replace_extension("jpg")));
    }
    auto after = stored();
    std::vector<std::string> ids;
    for (const auto& r : after.renders) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"pre", made[1].id, made[2].id, made[3].id}));
    EXPECT_TRUE(fs::exists(preview));
    EXPECT_EQ(after.status, "draft");
    auto stage = std::find_if(after.stages.begin(), after.stages.end(), [](auto& s) { return s.stage == "render"; });
    EXPECT_EQ(stage->status, "done");
    EXPECT_EQ(stage->summary, fmt::format("Video ready \u00b7 {:.1f} s", made[3].duration_sec));

    EXPECT_FALSE(fs::exists(segments / "stale.mp4"));
    EXPECT_TRUE(fs::exists(segments / "exported.mp4"));
    auto kept = base::read_file(segments / ".keep-autoedit-tiktok");
    ASSERT_TRUE(kept) << "the renders' keep list";
    ASSERT_FALSE(kept->empty());
    std::istringstream lines(*kept);
    for (std::string name; std::getline(lines, name);) EXPECT_TRUE(fs::is_regular_file(segments / name)) << name;
}

TEST_F(RenderReview, MusicTooLoudIsLoweredByFourDecibelsWithOneRerender) {
    auto ctx = context();
    ASSERT_TRUE(run_render_body(project, ctx, {0.0, 0.5}));
    const auto first_output = *project.output_path;
    progress.clear();
    auto reviewed = run_review_step(project, ctx, {0.9, 1.0});
    ASSERT_TRUE(reviewed) << reviewed.error().display();

    EXPECT_TRUE(logged("Automatic fix: Music lowered by 4 dB.")) << fmt::format("{}", fmt::join(log, "\n"));
    EXPECT_DOUBLE_EQ(stored_music_db(), music_db - 4.0);
    auto p = stored();
    ASSERT_EQ(p.renders.size(), 2u);
    EXPECT_EQ(project.output_path, p.renders[1].path);
    EXPECT_NE(*project.output_path, first_output);
    EXPECT_EQ(p.status, "ready");
    ASSERT_TRUE(p.qc);
    EXPECT_EQ(p.qc->get()["fixesApplied"], nlohmann::json::array({"Music lowered by 4 dB."}));
    auto review = std::find_if(p.stages.begin(), p.stages.end(), [](auto& s) { return s.stage == "review"; });
    EXPECT_EQ(review->status, "done");
    EXPECT_TRUE(review->finished_at);
    const auto summary = stage_entry_mut(project, "review").summary.value_or("");
    EXPECT_NE(summary.find(" \u00b7 1 fixes \u00b7 "), std::string::npos) << summary;
    // The second measurement, whose report is stored, finds the music in its place.
    for (const auto& issue : p.qc->get()["issues"]) EXPECT_NE(issue["code"], "music_too_loud") << issue.dump();
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.front(), 0.9);
    for (double f : std::vector<double>(progress.begin() + 1, progress.end())) {
        EXPECT_GE(f, 0.92 - 1e-9);
        EXPECT_LE(f, 0.99 + 1e-9);
    }
}

TEST_F(RenderReview, AFailingRerenderLeavesTheTimelineAndTheVideoAsTheyWere) {
    auto ctx = context();
    ASSERT_TRUE(run_render_body(project, ctx, {0.0, 0.5}));
    const auto output = *project.output_path;

    // From here ffmpeg refuses to write a finished video; the measurements still run.
    auto wrapper = test::write_fake_tool(
        temp.path() / "bin" / "ffmpeg",
        fmt::format("for last; do :; done\ncase \"$last\" in *.part.mp4) echo 'encoder broke' >&2; exit 1;; esac\n"
                    "exec '{}' \"$@\"\n",
                    test::system_ffmpeg().string()));
    auto s = settings::load_settings(state->db);
    s.ffmpeg_path = wrapper.string();
    s.ffprobe_path = test::system_ffprobe().string();
    ASSERT_TRUE(settings::save_settings(state->db, s));
    auto failing = context();

    auto reviewed = run_review_step(project, failing, {0.9, 1.0});
    ASSERT_FALSE(reviewed);
    EXPECT_TRUE(logged("Automatic fix: Music lowered by 4 dB."));
    EXPECT_DOUBLE_EQ(stored_music_db(), music_db);
    EXPECT_EQ(project.output_path, output);
    auto p = stored();
    ASSERT_EQ(p.renders.size(), 1u);
    EXPECT_EQ(p.renders[0].path, output);
    EXPECT_FALSE(p.qc);
}

// The check judges motion components by the installed catalogue: a bar chart, a dense
// component, needs 3.5 s to be read, so 2.8 s of it is reported although it is above the 2.5 s
// floor of a catalogue that knows no component.
TEST_F(RenderReview, TheCheckKnowsHowLongTheLibrarysComponentsMustStay) {
    auto p = stored();
    auto& scene = p.timeline->scenes.front();
    scene.duration = 4.0;
    timeline::Graphic bars;
    bars.id = "s0-cmp0";
    bars.start = 0.0;
    bars.duration = 2.8;
    bars.kind = timeline::GraphicKindComponent{"barChart", nlohmann::json::object()};
    scene.graphics.push_back(bars);
    // Without music under the voice nothing is repaired, so the measured video is the one below.
    p.timeline->audio.pop_back();
    ASSERT_TRUE(production::save_production(*state, nullptr, p));
    auto video = test::make_video(temp.path(), "final.mp4", {.duration_sec = 4.0, .width = 360, .height = 640});
    ASSERT_TRUE(video) << video.error().display();
    project.output_path = video->string();

    auto ctx = context();
    auto reviewed = run_review_step(project, ctx, {0.9, 1.0});
    ASSERT_TRUE(reviewed) << reviewed.error().display();
    auto after = stored();
    ASSERT_TRUE(after.qc);
    std::vector<std::string> timing;
    for (const auto& issue : after.qc->get()["issues"])
        if (issue["code"] == "timing") timing.push_back(issue["message"]);
    EXPECT_EQ(timing, std::vector<std::string>{"s0 (0.0 s): barChart 2.80 s \u2013 would need 3.5 s to read"});
}

TEST_F(RenderReview, WithoutAVideoTheReviewSaysWhatIsMissing) {
    auto ctx = context();
    auto no_output = run_review_step(project, ctx, {0.9, 1.0});
    ASSERT_FALSE(no_output);
    EXPECT_EQ(no_output.error(), AppError::invalid("Output video missing \u2013 run Render."));
    project.production_id.reset();
    EXPECT_EQ(run_review_step(project, ctx, {0.9, 1.0}).error(), AppError::invalid("Video missing."));
    EXPECT_EQ(run_render_step(project, ctx, {0.0, 1.0}).error(),
              AppError::invalid("Timeline missing \u2013 run the Building timeline step."));
}

}  // namespace
}  // namespace qb::autoedit
