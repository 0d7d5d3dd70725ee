// The account as the page sees it: the real program behind its loopback transport, talking to
// the cloud stand-in, with its session in a real (private) desktop keyring.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "support/cloud_standin.hpp"
#include "support/private_session.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using qb::test::CloudStandinProcess;
using qb::test::ServeProcess;

nlohmann::json answer(const ServeProcess& core, std::string_view command, std::string_view args = "{}") {
    auto reply = core.invoke(command, args);
    EXPECT_TRUE(reply) << reply.error().display();
    if (!reply) return nullptr;
    EXPECT_EQ(reply->status, 200) << command << ": " << reply->body;
    return nlohmann::json::parse(reply->body, nullptr, false);
}

TEST(CloudThroughTheProgram, RegistrationSurvivesARestartAndLogoutEndsIt) {
    if (!qb::test::running_inside()) return qb::test::run_inside(qb::test::Session::keyring);

    auto standin = CloudStandinProcess::start();
    ASSERT_TRUE(standin) << standin.error().display();
    qb::test::TempDir home;
    const std::vector<std::pair<std::string, std::string>> env = {{"QUILLBAY_CLOUD_URL", (*standin)->base_url()}};

    const std::string password = "pw-" + qb::base::hex_lower(qb::base::random_bytes(10));
    {
        auto core = ServeProcess::start(home.path(), env);
        ASSERT_TRUE(core) << core.error().display();
        auto before = answer(**core, "cloud_status");
        EXPECT_EQ(before["signedIn"], false);
        EXPECT_EQ(before["cloudUrl"], (*standin)->base_url()) << before.dump();

        auto registered = answer(**core, "cloud_register",
                                 nlohmann::json{{"email", "ada@example.org"}, {"password", password}, {"displayName", "Ada"}}
                                     .dump());
        EXPECT_EQ(answer(**core, "cloud_status")["signedIn"], true) << registered.dump();

        // Calls of the page go out with the stored session.
        auto me = answer(**core, "cloud_request", R"({"method":"GET","path":"/v1/me"})");
        EXPECT_NE(me.dump().find("ada@example.org"), std::string::npos) << me.dump();
    }

    // A new run finds the session in the keyring; neither the password nor a token is in any
    // file of the home folder (the keyring keeps its items encrypted, the program keeps none).
    EXPECT_EQ(qb::test::files_holding(qb::test::inner_home(), password), std::vector<std::filesystem::path>{});
    EXPECT_EQ(qb::test::files_holding(home.path(), password), std::vector<std::filesystem::path>{});
    auto core = ServeProcess::start(home.path(), env);
    ASSERT_TRUE(core) << core.error().display();
    EXPECT_EQ(answer(**core, "cloud_status")["signedIn"], true);

    answer(**core, "cloud_logout");
    EXPECT_EQ(answer(**core, "cloud_status")["signedIn"], false);
    auto refused = (*core)->invoke("cloud_request", R"({"method":"GET","path":"/v1/me"})");
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->status, 200) << refused->body;
}

}  // namespace
