// The stand-in run inside the test process: its state file survives a restart, and one seed with
// one sequence of requests always gives the same tokens and codes.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "cloud/cloud_standin.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {
namespace {

using nlohmann::json;

struct Stand {
    std::unique_ptr<standin::CloudStandin> server;
    std::vector<std::string> printed;
    std::mutex mu;

    // The callback keeps `this`, so a Stand must stay where it was built; the mutex member already
    // rules out copying and moving. A failed start records a test failure and leaves `server`
    // null, while post and get need it set.
    explicit Stand(standin::StandinOptions o) {
        o.print = [this](std::string_view line) {
            std::lock_guard lock(mu);
            printed.emplace_back(line);
        };
        auto s = standin::CloudStandin::start(std::move(o));
        EXPECT_TRUE(s) << (s ? "" : s.error().display());
        if (s) server = std::move(*s);
    }
    json post(const std::string& path, const json& body, const std::string& token = "") {
        httplib::Client cli("127.0.0.1", server->port());
        httplib::Headers h;
        if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
        auto r = cli.Post(path, h, body.dump(), "application/json");
        EXPECT_TRUE(r);
        // Parsing with exceptions off turns a body that isn't JSON into a discarded value, and a
        // transport error gives null.
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    json get(const std::string& path, const std::string& token = "") {
        httplib::Client cli("127.0.0.1", server->port());
        httplib::Headers h;
        if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
        auto r = cli.Get(path, h);
        EXPECT_TRUE(r);
        return r ? json::parse(r->body, nullptr, false) : json();
    }
};

TEST(StandinState, StateFileSurvivesARestart) {
    TempDir dir;
    auto file = dir.path() / "cloud.json";
    std::string refresh;
    std::string job;
    {
        Stand s({.state_file = file});
        ASSERT_TRUE(s.server);
        s.post("/v1/auth/register", {{"email", "val@example.com"}, {"password", "correct horse 1"}});
        auto start = s.post("/v1/auth/email/start", {{"deviceName", "d"}, {"email", "val@example.com"}});
        std::string code;
        {
            // The inner block frees the lock before the next request, because the print callback
            // needs the same mutex.
            std::lock_guard lock(s.mu);
            ASSERT_FALSE(s.printed.empty());
            auto& line = s.printed.back();
            auto at = line.find("signin code ");
            ASSERT_NE(at, std::string::npos) << line;
            // "signin code " is 12 characters long, so at + 12 is where the six-character code
            // begins.
            code = line.substr(at + 12, 6);
        }
        auto ok = s.post("/v1/auth/email/verify", {{"code", code},
                                                   {"deviceId", "dev"},
                                                   {"deviceName", "d"},
                                                   {"platform", "linux"},
                                                   {"requestId", start["requestId"]}});
        refresh = ok["refreshToken"];
        // The job is submitted but never polled, so its 2 credits should still be reserved and its
        // status still running after the restart.
        job = s.post("/v1/ai/echo", {{"credits", 2}}, ok["accessToken"])["jobId"];
        s.server->stop();
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits; 0600 means read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the state holds digests of secrets";
    auto text = base::read_file(file).value_or("");
    EXPECT_EQ(text.find("correct horse 1"), std::string::npos);
    EXPECT_EQ(text.find(refresh), std::string::npos) << "tokens are stored as digests only";

    Stand again({.state_file = file});
    ASSERT_TRUE(again.server);
    auto r = again.post("/v1/auth/refresh", {{"deviceId", "dev"}, {"refreshToken", refresh}});
    ASSERT_TRUE(r.contains("accessToken")) << r;
    std::string access = r["accessToken"];
    EXPECT_EQ(again.get("/v1/me", access)["wallet"]["reserved"], 2);
    EXPECT_EQ(again.get("/v1/jobs/" + job, access)["status"], "running");
    auto login = again.post("/v1/auth/login",
                            {{"deviceName", "d"}, {"email", "val@example.com"}, {"password", "correct horse 1"}});
    EXPECT_TRUE(login["token"].is_string()) << login;
}

TEST(StandinState, OneSeedGivesTheSameAnswers) {
    auto run = [](std::string seed) {
        Stand s({.seed = std::move(seed)});
        auto start = s.post("/v1/auth/email/start", {{"deviceName", "d"}, {"email", "wes@example.com"}});
        // Declared after `s`, the lock is released before the Stand and its mutex are destroyed.
        std::lock_guard lock(s.mu);
        return std::pair(start["pollToken"].get<std::string>(),
                         s.printed.back().substr(0, s.printed.back().find(" link")));
    };
    auto a = run("alpha");
    EXPECT_EQ(run("alpha"), a);
    EXPECT_NE(run("beta").first, a.first);
}

TEST(StandinState, ArgumentsAndBusyPorts) {
    auto o = standin::parse_standin_args({"--port", "4567", "--state", "/tmp/x.json", "--seed", "s"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->port, 4567);
    EXPECT_EQ(o->state_file, std::filesystem::path("/tmp/x.json"));
    EXPECT_EQ(o->seed, "s");
    // In turn: a port above 65535, a flag without its value, an unknown flag, and digits followed
    // by letters.
    for (std::vector<std::string> bad :
         {std::vector<std::string>{"--port", "70000"}, {"--port"}, {"--colour"}, {"--port", "12ab"}}) {
        EXPECT_FALSE(standin::parse_standin_args(bad)) << bad[0];
    }

    Stand first({});
    ASSERT_TRUE(first.server);
    auto second = standin::CloudStandin::start({.port = first.server->port()});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), ErrorKind::Io);

    TempDir dir;
    // The temporary stream closes at the end of this statement, so the broken text is on disk
    // before start reads it.
    std::ofstream(dir.path() / "bad.json") << "{broken";
    EXPECT_FALSE(standin::CloudStandin::start({.state_file = dir.path() / "bad.json"}));
}

}  // namespace
}  // namespace qb::test
