// The studio as the program sets itself up: every module installed as `run_app` installs it,
// then the setup step on a data folder of its own (the motion library of the build as its
// resource folder, the credential store in memory). No slot is filled by the test: what runs is
// what the program runs.
#include <array>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "edit/edit.hpp"
#include "edit/fix.hpp"
#include "imagegen/image_index.hpp"
#include "imagegen/plan_portraits.hpp"
#include "jobs/jobs.hpp"
#include "lib/app.hpp"
#include "lib/setup.hpp"
#include "motion_design/component_rules.hpp"
#include "motion_design/motion_history.hpp"
#include "pipeline/pipeline.hpp"
#include "production/production.hpp"
#include "production/store.hpp"
#include "runner/runner.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The setup step runs once for the cases, which share it and each work on a production of their
// own. Some operations in the slots read the state the process published; after another test of
// the program has published its own (and removed its folder), the cases of those cannot run
// here. Run alone, as ctest runs every case, they always can.
class StudioWiring : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new test::TempDir();
        install_modules();
        // The setup step starts the program's background checks on a thread nobody waits for; a
        // last check of the test's own tells when they are done, so that the process never ends
        // while the motion library is still being verified.
        auto checked = std::make_shared<std::promise<void>>();
        auto checks_done = checked->get_future();
        register_setup_hook(SetupStage::background_check, "test: background checks done",
                            [checked](AppState&) { checked->set_value(); });
        SetupOptions options;
        options.data_dir = dir->path() / "data";
        options.log_dir = dir->path() / "logs";
        options.resource_dir = fs::path(test::binary_dir);
        options.events = std::make_shared<test::RecordingSink>();
        options.credentials = std::make_shared<test::MemoryCredentialStore>();
        auto started = setup_app(options);
        if (started) {
            state = *started;
            checks_done.wait();
        } else {
            setup_error = started.error().display();
        }
    }
    static void TearDownTestSuite() {
        if (state) state->job_queue.close_and_join();
        state.reset();
        delete dir;
        dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(state) << setup_error; }

    // Whether the operations that read the published state read this one.
    static bool published() { return global_app_state() == state; }

    // A stored production of one 5 s graphic scene with the given components.
    production::Production stored_production(std::vector<production::ComponentSpec> components) {
        constexpr double seconds = 5.0;
        production::Production p;
        p.id = base::new_uuid();
        p.title = "Wiring";
        p.status = "draft";
        p.settings = production::default_production_settings();
        p.created_at = base::now_rfc3339();
        for (const auto& stage : production::stage_table())
            p.stages.push_back(production::StageState{std::string(stage.name), "pending"});
        production::StoryScene scene;
        scene.id = "sc1";
        scene.section_id = "s1";
        scene.narration = "The flow of salt.";
        scene.duration_sec = seconds;
        scene.visual_mode = "graphic";
        scene.voice = production::SceneVoice{};
        scene.voice->duration_sec = seconds;
        scene.components = std::move(components);
        p.storyboard = production::Storyboard{{std::move(scene)}};
        auto saved = production::save_production(*state, nullptr, p);
        EXPECT_TRUE(saved) << saved.error().display();
        return p;
    }

    static inline test::TempDir* dir = nullptr;
    static inline std::shared_ptr<AppState> state;
    static inline std::string setup_error;
};

production::ComponentSpec component(std::string name, double start, double duration, json props) {
    production::ComponentSpec c;
    c.name = std::move(name);
    c.start = start;
    c.duration = duration;
    c.props = std::move(props);
    return c;
}

const timeline::GraphicKindComponent* component_of(const timeline::Graphic& graphic) {
    return std::get_if<timeline::GraphicKindComponent>(&graphic.kind);
}

TEST_F(StudioWiring, TheEditStageTheProgramRunsBuildsWithTheInstalledCatalogue) {
    // The fix pass judges graphics by the installed catalogue's times.
    EXPECT_EQ(runner::fix_sources(production::Production{}, nullptr, nullptr, dir->path()).components,
              &motion_design::installed_component_rules());

    // A production job queued as the page queues it runs the edit stage on the program's own
    // workers. The catalogue the stage hands the builder knows the library's full-screen
    // components: a flow chart fills its graphic scene from the start to the end, its speed
    // fitted to the time it stays. With no catalogue it would be an overlay of 2.5 s at 0.6 s with
    // the speed it was given.
    auto p = stored_production({component("processFlow", 1.0, 2.0, {{"title", "Salt"}, {"speed", 2.0}})});
    // The mixed mode keeps the storyboard's components (film mode plans its own).
    p.settings.visual_mode = "mixed";
    for (auto& stage : p.stages) {
        if (stage.stage == "edit") break;
        stage.status = "done";
    }
    ASSERT_TRUE(production::save_production(*state, nullptr, p));
    auto queued = jobs::create_job(*state, "production", "Wiring edit", p.id, std::nullopt,
                                   json{{"id", p.id}, {"fromStage", "edit"}, {"untilStage", "edit"}});
    ASSERT_TRUE(queued) << queued.error().display();
    jobs::Job job;
    for (int i = 0; i < 1200; ++i) {
        auto now = jobs::get_job(*state, queued->id);
        ASSERT_TRUE(now) << now.error().display();
        job = *now;
        if (job.status == jobs::JobStatus::completed || job.status == jobs::JobStatus::failed ||
            job.status == jobs::JobStatus::cancelled)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(job.status, jobs::JobStatus::completed) << job.error.value_or("");
    auto after = production::load_production(*state, p.id);
    ASSERT_TRUE(after) << after.error().display();
    ASSERT_TRUE(after->timeline);
    ASSERT_EQ(after->timeline->scenes.size(), 1u);
    const auto& scene = after->timeline->scenes.front();
    const timeline::Graphic* flow = nullptr;
    for (const auto& graphic : scene.graphics)
        if (const auto* kind = component_of(graphic); kind && kind->name == "processFlow") flow = &graphic;
    std::string seen;
    for (const auto& graphic : scene.graphics)
        if (const auto* kind = component_of(graphic)) seen += kind->name + " ";
    std::string log;
    if (auto lines = jobs::get_job_logs(*state, queued->id))
        for (const auto& line : *lines) log += line.text + "\n";
    ASSERT_NE(flow, nullptr) << seen << "\n" << log;
    EXPECT_DOUBLE_EQ(flow->start, 0.0);
    EXPECT_NEAR(flow->duration, scene.duration, 1e-9);
    EXPECT_DOUBLE_EQ(component_of(*flow)->props.get().value("speed", 0.0), 0.8);
}

TEST_F(StudioWiring, TheQualityCheckKnowsTheInstalledCatalogue) {
    // The quality check knows the dense components: a bar chart needs 3.5 s to be read, so 2.8 s
    // of it is reported (the floor of a catalogue without components is 2.5 s).
    auto video = test::make_video(dir->path(), "final.mp4", {.duration_sec = 4.0, .width = 270, .height = 480});
    ASSERT_TRUE(video) << video.error().display();
    timeline::Timeline checked;
    checked.width = 270;
    checked.height = 480;
    checked.fps = 25;
    timeline::Scene chart;
    chart.id = "s0";
    chart.duration = 4.0;
    timeline::Layer layer;
    layer.id = "s0-bg";
    layer.source = timeline::LayerSourceColor{"#203040"};
    chart.layers.push_back(layer);
    timeline::Graphic bars;
    bars.id = "s0-cmp0";
    bars.start = 0.0;
    bars.duration = 2.8;
    bars.kind = timeline::GraphicKindComponent{"barChart", json::object()};
    chart.graphics.push_back(bars);
    checked.scenes.push_back(chart);
    const jobs::JobContext job{"wiring-quality-check", state, nullptr, nullptr};
    auto report = runner::check_final_video(job, test::system_ffmpeg(), test::system_ffprobe(), *video, checked);
    ASSERT_TRUE(report) << report.error().display();
    std::vector<std::string> timing;
    for (const auto& issue : report->issues)
        if (issue.code == "timing") timing.push_back(issue.message);
    EXPECT_EQ(timing, std::vector<std::string>{"s0 (0.0 s): barChart 2.80 s \u2013 would need 3.5 s to read"});
}

TEST_F(StudioWiring, PlacedPhotosAndTheMotionLibraryAreCreditedInTheExport) {
    if (!published()) GTEST_SKIP() << "another setup of this process published its state first";
    auto p = stored_production({component("portraitTitle", 0.0, 3.0, {{"name", "Ada Lovelace"}})});

    // A portrait the motion designer placed, recorded in the image index the way the portrait
    // search records it, beside a generated still that carries no credit.
    production::AssetCandidate photo;
    photo.provider = "wikimedia";
    photo.title = "Ada Lovelace portrait";
    photo.author = "Alfred Edward Chalon";
    photo.license = "CC BY-SA 4.0";
    photo.source_page = "https://commons.wikimedia.org/wiki/File:Ada_Lovelace_portrait.jpg";
    const auto credit = imagegen::portrait_credit(photo, "Ada Lovelace");
    auto portrait = test::make_still(dir->path(), "ada.jpg");
    auto still = test::make_still(dir->path(), "still.jpg", "blue");
    ASSERT_TRUE(portrait && still);
    auto indexed = imagegen::update_image_index(state->data_dir, p.id, [&](imagegen::ImageIndex& index) {
        imagegen::AiImage person;
        person.id = "person-ada-lovelace";
        person.kind = "portrait";
        person.path = portrait->string();
        person.subject = "Ada Lovelace";
        person.provider = photo.provider;
        person.credit = credit;
        index.images.push_back(person);
        imagegen::AiImage generated;
        generated.id = "img-0000abcd";
        generated.kind = "aiImage";
        generated.path = still->string();
        index.images.push_back(generated);
        return true;
    });
    ASSERT_TRUE(indexed) << indexed.error().display();

    runner::rebuild_credits(p);
    auto render = test::make_video(dir->path(), "render.mp4", {.duration_sec = 1.0, .width = 270, .height = 480});
    ASSERT_TRUE(render) << render.error().display();
    p.renders.push_back(production::RenderInfo{"r1", "final", render->string(), "tiktok"});
    ASSERT_TRUE(production::save_production(*state, nullptr, p));

    const auto target = dir->path() / "out.mp4";
    auto exported = production::export_render(*state, p.id, "r1", target.string());
    ASSERT_TRUE(exported) << exported.error().display();
    std::ifstream file(fs::path(target).replace_extension("credits.txt"));
    std::stringstream text;
    text << file.rdbuf();
    const auto credits = text.str();
    EXPECT_NE(credits.find(credit + "\r\n"), std::string::npos) << credits;
    EXPECT_NE(credits.find("Motion graphics library: icons by "), std::string::npos) << credits;
    EXPECT_NE(credits.find("(CC BY 3.0, https://"), std::string::npos) << credits;
    EXPECT_NE(credits.find(") \u00b7 anatomical drawings by "), std::string::npos) << credits;
    EXPECT_NE(credits.find(" (CC BY 2.5) \u00b7 place data by "), std::string::npos) << credits;
    EXPECT_NE(credits.find(" (CC BY 4.0)\r\n"), std::string::npos) << credits;
    // The generated still is no photo to credit: the credit lines are exactly the two.
    EXPECT_EQ(p.credits.size(), 2u) << ::testing::PrintToString(p.credits);
}

TEST_F(StudioWiring, AFilmPlanIsKeptInTheMotionHistory) {
    if (!published()) GTEST_SKIP() << "another setup of this process published its state first";
    auto p = stored_production({});
    // The film mode step records its plan with this call.
    const pipeline::DesignPlan plan{
        {"sc1|graphic",
         {component("mapRoute", 0.0, 3.0, json::object()), component("coreQuote", 3.0, 2.0, json::object())}}};
    motion_design::save_motion_history(p, "papercut", plan);
    auto history = motion_design::load_motion_history_in(state->data_dir);
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front().id, p.id);
    EXPECT_EQ(history.front().lang, "papercut");
    EXPECT_EQ(history.front().comps, (std::vector<std::string>{"coreQuote", "mapRoute"}));
}

}  // namespace
}  // namespace qb
