// The scene asset search and the capabilities report through the real program behind its
// loopback transport, signed in to the cloud stand-in with its session in a private keyring.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "production/store.hpp"
#include "support/cloud_standin.hpp"
#include "support/private_session.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::assets::asset_command_cases {
namespace {

using nlohmann::json;

// Arguments go out as JSON text, and the reply is parsed with exceptions off, so a body that is
// not JSON becomes a discarded value instead of a throw. A failed call gives null. Both checks are
// non-fatal, so a caller still has to test the shape of what it gets.
json reply_of(const test::ServeProcess& core, std::string_view command, const json& args, int status = 200) {
    auto reply = core.invoke(command, args.dump());
    EXPECT_TRUE(reply) << reply.error().display();
    if (!reply) return nullptr;
    EXPECT_EQ(reply->status, status) << command << ": " << reply->body;
    return json::parse(reply->body, nullptr, false);
}

// A stored production whose storyboard has one harbour scene.
std::string store_production(const std::filesystem::path& data_dir) {
    // Writes straight into the data directory from the test's own process, so it has to be
    // finished before the program is started on that home.
    std::filesystem::create_directories(data_dir);
    auto state = test::make_test_state(data_dir).state;
    EXPECT_TRUE(state);
    if (!state) return {};
    auto made = production::create_production(*state, "The old harbour", json::object());
    EXPECT_TRUE(made) << made.error().display();
    if (!made) return {};
    production::StoryScene scene;
    scene.id = "sc1";
    scene.section_id = "s1";
    scene.duration_sec = 5;
    scene.narration = "Cranes load the ships.";
    scene.asset_kind = "video";
    scene.search_queries = {"harbour crane"};
    scene.camera = "static";
    made->storyboard = production::Storyboard{{scene}};
    auto saved = production::save_production(*state, nullptr, *made);
    EXPECT_TRUE(saved) << saved.error().display();
    // Closes the queue and joins it before the state is dropped, so that no job of this process is
    // still running when the program opens the same directory.
    state->job_queue.close_and_join();
    return made->id;
}

TEST(AssetCommandsThroughTheProgram, SceneSearchAnswersTheCloudsCandidatesAndCapabilitiesFollowTheMode) {
    // Outside the private session this hands the test over to run_inside and returns; the rest of
    // the body runs only once running_inside is true.
    if (!test::running_inside()) return test::run_inside(test::Session::keyring);

    auto standin = test::CloudStandinProcess::start();
    ASSERT_TRUE(standin) << standin.error().display();
    test::TempDir home;
    auto production_id = store_production(home.path() / "app.orvante");
    ASSERT_FALSE(production_id.empty());
    auto core = test::ServeProcess::start(home.path(), {{"QUILLBAY_CLOUD_URL", (*standin)->base_url()}});
    ASSERT_TRUE(core) << core.error().display();

    // Signed in by a mailed code; the video platform is off, so that no search leaves the machine.
    reply_of(**core, "cloud_auth_start", {{"email", "scenes@example.com"}});
    auto code = (*standin)->latest_code("scenes@example.com");
    ASSERT_TRUE(code);
    reply_of(**core, "cloud_auth_verify", {{"code", *code}});
    reply_of(**core, "update_settings", {{"patch", {{"youtubeFootage", "off"}}}});

    // The scene's own query, then the user's.
    auto found = reply_of(**core, "search_scene_assets", {{"id", production_id}, {"sceneId", "sc1"}});
    ASSERT_TRUE(found.is_array()) << found.dump();
    EXPECT_EQ(found.size(), 10u);
    for (const auto& c : found) {
        EXPECT_EQ(c["query"], "harbour crane");
        EXPECT_NE(c["license"], "CC BY-NC 4.0");
    }
    // A query in the arguments takes the place of the scene's stored one: the same scene now gives
    // three other candidates.
    auto street =
        reply_of(**core, "search_scene_assets", {{"id", production_id}, {"sceneId", "sc1"}, {"query", "city night"}});
    ASSERT_TRUE(street.is_array());
    std::vector<std::string> ids;
    for (const auto& c : street) ids.push_back(c["id"]);
    // Sorted because the order of the results is not what is checked here.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"pexels:video:41101", "pixabay:photo:52101",
                                             "wikimedia:File:Night_street_in_the_rain.jpg"}));
    // Calls invoke directly, since reply_of wants one exact status and here anything but 200 will
    // do. The stored storyboard has only sc1.
    auto missing = (*core)->invoke("search_scene_assets", json{{"id", production_id}, {"sceneId", "sc9"}}.dump());
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->status, 200);
    EXPECT_NE(missing->body.find("Scene does not exist."), std::string::npos) << missing->body;

    auto capabilities = reply_of(**core, "get_capabilities", json::object());
    // Arrays are compared element by element, so the order counts too. YouTube is absent because
    // the footage mode was set to off above.
    EXPECT_EQ(capabilities["assets"], json::array({"wikimedia", "openverse", "nasa", "archive"}));
    EXPECT_EQ(capabilities["llm"], json::array());
    EXPECT_EQ(capabilities["research"], json::array({"wikipedia"}));
    EXPECT_EQ(capabilities["missing"].size(), 2u);
    EXPECT_TRUE(capabilities["voices"].is_array());
    // The same running program has to pick up the new mode: youtube joins the end of the list
    // without a restart.
    reply_of(**core, "update_settings", {{"patch", {{"youtubeFootage", "any"}}}});
    EXPECT_EQ(reply_of(**core, "get_capabilities", json::object())["assets"],
              json::array({"wikimedia", "openverse", "nasa", "archive", "youtube"}));
}

}  // namespace
}  // namespace qb::assets::asset_command_cases
