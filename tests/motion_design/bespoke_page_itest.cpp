// One-off animations in the real headless browser: an example script of the design prompt drawn
// as the round's seven stills (kept under build/test-artefacts/bespoke-stills), all four examples
// drawing without a page error, a script that passes the gate and still tries the network, and
// the loop as film mode installs it, against the cloud stand-in.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "agents/agent_fixture.hpp"
#include "base/base.hpp"
#include "cinematic/film_mode.hpp"
#include "cost/cost.hpp"
#include "jobs/jobs.hpp"
#include "motion/catalogue.hpp"
#include "motion/html_overlay.hpp"
#include "motion/pages.hpp"
#include "motion_design/bespoke_code.hpp"
#include "motion_design/bespoke_loop.hpp"
#include "motion_design/bespoke_round.hpp"
#include "pipeline/pipeline.hpp"
#include "production/production.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "test_paths.hpp"

// A namespace of its own: the folder's test files share translation units.
namespace qb::bespoke_page_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace qb::motion_design;

// The width and height in a JPEG's first start-of-frame marker.
std::optional<std::pair<int, int>> jpeg_size(const std::string& bytes) {
    for (std::size_t i = 2; i + 8 < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        if (static_cast<unsigned char>(bytes[i]) == 0xFF && b >= 0xC0 && b <= 0xC2) {
            auto at = [&](std::size_t k) { return static_cast<int>(static_cast<unsigned char>(bytes[k])); };
            return std::pair{at(i + 7) * 256 + at(i + 8), at(i + 5) * 256 + at(i + 6)};
        }
    }
    return std::nullopt;
}

BespokeRequest page_request(bool full) {
    BespokeRequest r;
    r.scene_id = "s1";
    r.line = "Water pushes hardest at the bottom of the dam.";
    r.language = "en";
    r.bible = json{{"medium", "ink"}, {"paletteHex", {"#10161F", "#D9A441", "#F2EFE8"}}, {"titleFont", "serif"}};
    r.words = {{0.1, 0.4, "Water"}, {0.4, 0.8, "pushes"}, {0.8, 1.2, "hardest"}};
    r.duration = 2.0;
    r.full = full;
    return r;
}

class BespokePage : public ::testing::Test {
protected:
    void SetUp() override {
        // The library the build installs, found as the program finds the one beside it.
        motion::set_motion_resource_dir(test::binary_dir);
        auto made = make_bespoke_profile_dir();
        ASSERT_TRUE(made) << made.error().display();
        profile = *made;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(profile, ec);
    }
    fs::path profile;
};

TEST_F(BespokePage, AnExampleScriptGivesSevenJpegStillsAtTheStillTimes) {
    const auto request = page_request(true);
    const std::string code(bespoke_example_scripts()[0]);
    const auto times = bespoke_still_times(request.duration, true);
    ASSERT_EQ(times.size(), 7u);
    auto stills = motion::render_bespoke_stills("bespoke", bespoke_element_props(request, code, "a dam"),
                                                request.duration, word_cues_json(request.words), times, std::nullopt,
                                                0.45, profile, 1094);
    ASSERT_TRUE(stills) << stills.error().display();
    EXPECT_TRUE(stills->errors.empty()) << stills->errors.front();
    ASSERT_EQ(stills->stills.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        const auto& still = stills->stills[i];
        EXPECT_DOUBLE_EQ(still.t, times[i]);
        ASSERT_GT(still.jpeg.size(), 3u);
        EXPECT_EQ(still.jpeg.substr(0, 3), "\xFF\xD8\xFF");
        // Only the area above the captions, at the stills' scale.
        EXPECT_EQ(jpeg_size(still.jpeg), (std::pair{486, 492}));
    }
    // The diagram builds up: the last still is not the first.
    EXPECT_NE(stills->stills.front().jpeg, stills->stills.back().jpeg);
    // Kept for a person to look at.
    const fs::path artefacts = fs::path(test::binary_dir) / "test-artefacts" / "bespoke-stills";
    fs::create_directories(artefacts);
    for (std::size_t i = 0; i < stills->stills.size(); ++i)
        EXPECT_TRUE(base::write_file_atomic(artefacts / ("still-" + std::to_string(i + 1) + ".jpg"),
                                            stills->stills[i].jpeg));
}

TEST_F(BespokePage, EveryExampleOfThePromptDrawsWithoutAPageError) {
    // One browser session measures all four: the first three full frame, the last over a shot.
    std::vector<motion::ComponentProbe> items;
    const auto examples = bespoke_example_scripts();
    for (std::size_t i = 0; i < examples.size(); ++i) {
        const auto request = page_request(i + 1 < examples.size());
        items.push_back({request.full ? "bespoke" : "bespokeOverlay",
                         bespoke_element_props(request, examples[i], "example"), 4.0, word_cues_json(request.words)});
    }
    auto probed = motion::probe_motion_components(items, profile);
    ASSERT_TRUE(probed) << probed.error().display();
    ASSERT_EQ(probed->size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE((*probed)[i].errors.empty()) << "example " << i + 1 << ": " << (*probed)[i].errors.front();
        // Above the detail under which film mode's blank-frame check takes a graphic for empty.
        const auto hint = motion::component_layout_hint(items[i].name);
        EXPECT_GT((*probed)[i].coverage, pipeline::blank_detail_threshold(hint))
            << "example " << i + 1 << ": " << (*probed)[i].coverage;
    }
}

TEST_F(BespokePage, AScriptThatPassesTheGateAndCallsFetchReachesNoServer) {
    test::CleanHttpSeam seam;
    test::FakeService server;
    server.on("GET", "/leak", test::FakeReply::text("reached"));
    const std::string address = "'ht' + 'tp://127.0.0.1:" + std::to_string(server.port()) + "/leak'";
    const std::string code =
        "const word = K.el('div', 'position:absolute;left:70px;top:300px;font-size:90px;color:' + K.pal.ink);\n"
        "word.textContent = 'OFFLINE';\n"
        "const get = self['fe' + 'tch'];\n"
        "const target = " + address + ";\n"
        "get(target).then(() => { word.textContent = 'REACHED'; }, () => { word.textContent = 'BLOCKED'; });\n"
        "const picture = new self['Ima' + 'ge']();\n"
        "picture.src = target + '?image';\n"
        "K.frame((t) => { get(target + '?t=' + t).catch(() => 0); });\n"
        "tl.from(word, {opacity: 0, duration: 0.3}, 0.05);\n";
    ASSERT_TRUE(validate_bespoke_code(code).empty()) << validate_bespoke_code(code).front();

    const auto request = page_request(false);
    const double times[] = {0.1, 0.6, 1.2};
    auto stills = motion::render_bespoke_stills("bespokeOverlay", bespoke_element_props(request, code, "offline"),
                                                request.duration, json::array(), times, std::nullopt, 0.2, profile,
                                                1920);
    ASSERT_TRUE(stills) << stills.error().display();
    EXPECT_EQ(stills->stills.size(), 3u);
    EXPECT_TRUE(server.requests().empty()) << server.requests().front().path;

    // The server was there to be reached: a client outside the browser gets its answer.
    httplib::Client client("127.0.0.1", server.port());
    auto direct = client.Get("/leak");
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->body, "reached");
    EXPECT_EQ(server.requests().size(), 1u);
}

production::StoryScene film_scene(std::string id, std::string purpose, std::string narration, double duration) {
    production::StoryScene scene;
    scene.id = std::move(id);
    scene.purpose = std::move(purpose);
    scene.narration = std::move(narration);
    scene.duration_sec = duration;
    scene.visual = "a ship at night";
    return scene;
}

// The loop as film mode runs it: the slots filled at start, the job's AI calls on the stand-in,
// the stills drawn in the real browser page.
class BespokeFilmMode : public agents::test::AgentStandinTest {
protected:
    void SetUp() override {
        AgentStandinTest::SetUp();
        if (HasFatalFailure()) return;
        motion::set_motion_resource_dir(test::binary_dir);
        fs::create_directories(temp.path() / "state");
        made = qb::test::make_test_state(temp.path() / "state");
        ASSERT_TRUE(made.state);
        auto row = jobs::create_job(*made.state, "production", "edit", std::nullopt, std::nullopt, nullptr);
        ASSERT_TRUE(row) << row.error().display();
        job = jobs::JobContext{row->id, made.state, nullptr, std::make_shared<std::atomic<bool>>(false)};

        production.id = "film";
        production.title = "The Last Night";
        production.settings.language = "en";
        production.script.emplace();
        production.storyboard.emplace();
        auto& scenes = production.storyboard->scenes;
        scenes.push_back(film_scene("a", "hook", "The ship sailed into the ice field at 22 knots.", 3.0));
        scenes.push_back(film_scene("b", "twist", "The iceberg tore through the hull.", 3.0));
        scenes.push_back(film_scene("c", "", "Passengers slept.", 3.0));
        scenes.push_back(film_scene("d", "payoff", "Of 2,224 people on board, 1,500 died in the sea.", 3.0));
        for (const auto& scene : scenes)
            plan.push_back({scene.id + "|film", {{"cinematicPlate", 0.0, scene.duration_sec, std::nullopt, qb::json::Any()}}});
        plan[1].key = "b|graphic";
        plan[1].components = {{"barChart", 0.0, 3.0, std::nullopt, qb::json::Any(json{{"title", "Hull"}})}};
        profile_settings.bespoke_max = 3;
    }
    std::vector<std::string> job_lines() {
        std::vector<std::string> out;
        auto logs = jobs::get_job_logs(*made.state, job.job_id);
        EXPECT_TRUE(logs);
        if (logs)
            for (const auto& line : *logs) out.push_back(line.text);
        return out;
    }
    bool logged(std::string_view text) {
        for (const auto& line : job_lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    pipeline::DesignPlan run() {
        auto copy = plan;
        EXPECT_EQ(cost::bespoke_limit(profile_settings), 3u);
        cinematic::design_film_bespoke(profile_settings, production, pipeline::StyleBibleValue(bible), 0.35, copy,
                                       temp.path() / "production", job);
        return copy;
    }

    qb::test::TestState made;
    jobs::JobContext job;
    settings::AppSettings profile_settings;
    json bible = {{"medium", "ink"}, {"paletteHex", {"#10161F", "#D9A441", "#F2EFE8"}}, {"graphicsLang", "en"}};
    production::Production production;
    pipeline::DesignPlan plan;
};

std::vector<std::string> placed(const pipeline::DesignPlan& plan) {
    std::vector<std::string> out;
    for (const auto& entry : plan)
        for (const auto& component : entry.components)
            if (component.name.starts_with("bespoke")) out.push_back(entry.key.substr(0, 1) + ":" + component.name);
    return out;
}

TEST_F(BespokeFilmMode, OneOffAnimationsAreDesignedDrawnAndReusedWithoutANewAiCall) {
    // The hook qualifies too but is the graphic scene's neighbour; the payoff line has no graphic
    // and would take the graphics past their share, so it goes over its shot.
    const auto first = run();
    const auto elements = placed(first);
    EXPECT_EQ(elements, (std::vector<std::string>{"b:bespoke", "d:bespokeOverlay"}))
        << ::testing::PrintToString(job_lines());
    // Every element was drawn by the page and passed its review.
    EXPECT_TRUE(logged("Bespoke b (turn) accepted in round 1: 8/10")) << ::testing::PrintToString(job_lines());
    EXPECT_TRUE(logged("Bespoke d (payoff) accepted in round 1: 8/10"));
    EXPECT_TRUE(logged("Bespoke motion: "));
    const auto calls = sent().size();
    EXPECT_EQ(calls, 2 * elements.size());

    const auto second = run();
    EXPECT_EQ(placed(second), elements);
    EXPECT_TRUE(logged("Bespoke b: cached (accepted)"));
    EXPECT_TRUE(logged("Bespoke d: cached (accepted)"));
    EXPECT_EQ(sent().size(), calls);
}

}  // namespace
}  // namespace qb::bespoke_page_test
