#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::test {
namespace {

using nlohmann::json;

// The page's encodeURIComponent: everything but letters, digits and -_.!~*'() is escaped.
std::string encode(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos)
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = ServeProcess::start(home_.path());
        ASSERT_TRUE(started) << started.error().display();
        core_ = std::move(*started);
    }
    TempDir home_;
    std::unique_ptr<ServeProcess> core_;
};

TEST_F(LoopbackTest, CommandsAnswerJsonOrTheirErrorText) {
    auto enabled = core_->invoke("updater_enabled");
    ASSERT_TRUE(enabled);
    EXPECT_EQ(enabled->status, 200);
    EXPECT_EQ(enabled->body, "true");

    auto jobs = core_->invoke("list_jobs");
    ASSERT_TRUE(jobs);
    EXPECT_EQ(jobs->status, 200);
    EXPECT_TRUE(json::parse(jobs->body).is_array());

    auto missing = core_->invoke("get_job_logs", "{}");
    ASSERT_TRUE(missing);
    EXPECT_GE(missing->status, 400);
    EXPECT_EQ(json::parse(missing->body)["error"],
              "invalid args `id` for command `get_job_logs`: command get_job_logs missing required key id");

    auto unknown = core_->invoke("List_jobs");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(json::parse(unknown->body)["error"], "Command List_jobs not found");

    auto gone = core_->invoke("retry_job", R"({"id":"nope"})");
    ASSERT_TRUE(gone);
    EXPECT_EQ(json::parse(gone->body)["error"], "NOT_FOUND: Job does not exist.");
}

// A browser accepts compressed answers; over loopback they would cost CPU and save no time, so
// the page, its script and a command's answer come back as they are.
TEST_F(LoopbackTest, AnswersGoOutUncompressedWhateverTheBrowserAccepts) {
    const std::vector<std::pair<std::string, std::string>> accepts = {{"Accept-Encoding", "gzip, deflate, br"}};
    auto page = core_->request("GET", "/", {}, accepts);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    EXPECT_EQ(page->header("Content-Encoding"), "");
    const auto src = page->body.find("src=\"/");
    ASSERT_NE(src, std::string::npos) << page->body;
    const auto script = page->body.substr(src + 5, page->body.find('"', src + 5) - (src + 5));
    auto bundle = core_->request("GET", script, {}, accepts);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->status, 200) << script;
    EXPECT_EQ(bundle->header("Content-Encoding"), "") << script;
    EXPECT_EQ(bundle->header("Content-Length"), std::to_string(bundle->body.size())) << script;
    auto jobs = core_->request("POST", "/ipc/list_jobs", "{}", accepts);
    ASSERT_TRUE(jobs);
    EXPECT_EQ(jobs->status, 200);
    EXPECT_EQ(jobs->header("Content-Encoding"), "");
    EXPECT_TRUE(json::parse(jobs->body, nullptr, false).is_array()) << jobs->body;
}

TEST_F(LoopbackTest, RequestsWithoutTheTokenOrFromAnotherOriginAreRefused) {
    auto no_token = core_->request("POST", "/ipc/list_jobs", "{}", {}, false);
    ASSERT_TRUE(no_token);
    EXPECT_EQ(no_token->status, 401);

    auto wrong = core_->request("POST", "/ipc/list_jobs", "{}", {{"Authorization", "Bearer 00"}}, false);
    EXPECT_EQ(wrong->status, 401);

    auto foreign = core_->request("POST", "/ipc/list_jobs", "{}", {{"Origin", "http://evil.example"}});
    EXPECT_EQ(foreign->status, 403);

    auto rebound = core_->request("POST", "/ipc/list_jobs", "{}", {{"Host", "evil.example"}});
    EXPECT_EQ(rebound->status, 403);

    // The first page load with the token sets the cookie the page's own requests then carry.
    auto page = core_->request("GET", "/?token=" + core_->token(), {}, {}, false);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    auto cookie = page->header("Set-Cookie");
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(page->header("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    auto with_cookie = core_->request("POST", "/ipc/updater_enabled", "{}",
                                      {{"Cookie", cookie.substr(0, cookie.find(';'))}}, false);
    EXPECT_EQ(with_cookie->status, 200);
}

TEST_F(LoopbackTest, JobUpdatesReachTheEventStream) {
    // A failed job from an earlier run, put back in the queue by retry_job.
    auto db_path = core_->data_dir() / "library.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO jobs (id, kind, title, status, created_at) VALUES "
                           "('11111111-2222-4333-8444-555555555555', 'test_kind', 'Old job', 'failed', "
                           "'2025-01-01T00:00:00.000Z')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    std::atomic<bool> seen{false};
    std::string stream;
    std::mutex m;
    std::thread listener([&] {
        httplib::Client client("127.0.0.1", core_->port());
        client.set_read_timeout(30, 0);
        httplib::Headers h{{"Authorization", "Bearer " + core_->token()}};
        client.Get("/events", h, [&](const char* data, size_t n) {
            std::lock_guard lock(m);
            stream.append(data, n);
            if (stream.find("event: job://update\ndata: ") != std::string::npos &&
                stream.find("11111111-2222-4333-8444-555555555555") != std::string::npos) {
                seen = true;
                return false;
            }
            return true;
        });
    });
    // Retry until the listener is attached and the event arrives (the stream opens asynchronously).
    for (int i = 0; i < 100 && !seen; ++i) {
        auto retried = core_->invoke("retry_job", R"({"id":"11111111-2222-4333-8444-555555555555"})");
        ASSERT_TRUE(retried);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    listener.join();
    EXPECT_TRUE(seen) << stream;
}

TEST_F(LoopbackTest, AssetsOnlyInsideTheScopeWithByteRanges) {
    auto thumbs = core_->data_dir() / "thumbs";
    std::filesystem::create_directories(thumbs);
    { std::ofstream(thumbs / "t.jpg", std::ios::binary) << "0123456789"; }
    auto outside = home_.path() / "secret.txt";
    { std::ofstream(outside) << "secret"; }
    std::filesystem::create_symlink(outside, thumbs / "link.jpg");

    auto whole = core_->request("GET", "/asset/" + encode((thumbs / "t.jpg").string()));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789");

    auto part = core_->request("GET", "/asset/" + encode((thumbs / "t.jpg").string()), {}, {{"Range", "bytes=2-4"}});
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "234");
    EXPECT_EQ(part->header("Content-Range"), "bytes 2-4/10");

    auto beyond = core_->request("GET", "/asset/" + encode((thumbs / "t.jpg").string()), {}, {{"Range", "bytes=50-60"}});
    EXPECT_EQ(beyond->status, 416);

    for (const auto& refused : {outside.string(), (thumbs / ".." / ".." / "secret.txt").string(),
                                (thumbs / "link.jpg").string(), std::string("/etc/passwd")}) {
        auto r = core_->request("GET", "/asset/" + encode(refused));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << refused;
        EXPECT_EQ(r->body.find("secret"), std::string::npos);
    }
}

// A stand-in for ffprobe on a disk that does not answer: it notes its start in `started`, then
// waits `seconds` and fails, as a probe that gave up would.
std::filesystem::path hanging_ffprobe(const std::filesystem::path& dir, const std::filesystem::path& started,
                                      int seconds) {
    return write_fake_tool(dir / "ffprobe",
                           fmt::format("echo probe >> '{}'\nsleep {}\nexit 1\n", started.string(), seconds));
}

bool wait_for_file(const std::filesystem::path& file, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string error_of(const Result<HttpReply>& reply) {
    if (!reply) return reply.error().display();
    auto body = json::parse(reply->body, nullptr, false);
    return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : reply->body;
}

TEST_F(LoopbackTest, PathsWithANulByteAndDeeplyNestedArgumentsAreRefusedAndTheCoreLives) {
    auto project = json::parse(core_->invoke("create_project", R"({"name":"Trip"})")->body);
    const std::string project_id = project["id"];
    // The JSON text carries the escape \u0000, a real NUL byte once parsed.
    auto imported = core_->invoke("import_media",
                                  fmt::format(R"({{"projectId":"{}","paths":["/etc/passwd\u0000.mp4"]}})", project_id));
    ASSERT_TRUE(imported);
    EXPECT_GE(imported->status, 400);
    EXPECT_EQ(error_of(imported),
              "The path /etc/passwd\\0.mp4 contains a NUL character, which no file name can hold; nothing was opened "
              "or written.");
    auto media = core_->invoke("list_media", fmt::format(R"({{"projectId":"{}"}})", project_id));
    EXPECT_EQ(json::parse(media->body), json::array());
    auto asset = core_->request("GET", "/asset/" + encode("/etc/passwd"));
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->status, 403);

    auto thesis = home_.path() / "thesis.odt";
    { std::ofstream(thesis) << "my thesis"; }
    auto exported = core_->invoke(
        "export_render",
        json{{"id", "p"}, {"renderId", "r"}, {"destPath", thesis.string() + std::string(1, '\0') + ".mp4"}}.dump());
    ASSERT_TRUE(exported);
    EXPECT_GE(exported->status, 400);
    EXPECT_NE(error_of(exported).find("contains a NUL character"), std::string::npos) << error_of(exported);
    std::ifstream kept(thesis);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "my thesis");

    // 100,000 nested brackets, about 200 KB: refused with a sentence, and the core answers on.
    std::string deep = R"({"patch":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    auto refused = core_->invoke("update_settings", deep);
    ASSERT_TRUE(refused) << "the core must answer";
    EXPECT_GE(refused->status, 400);
    EXPECT_NE(error_of(refused).find("more than 256 levels deep"), std::string::npos) << error_of(refused);
    auto jobs = core_->invoke("list_jobs");
    ASSERT_TRUE(jobs);
    EXPECT_EQ(jobs->status, 200);
}

// The own files of a production are media files before the page may load them: a text, a
// private key, a photo's name behind a NUL byte and a link named as a photo that leads to a text
// are each refused, and none of them opens under /asset/. An import of a link named ".mp4" that
// leads to a text does not open the text while its probe runs or after it failed.
TEST_F(LoopbackTest, OwnFilesThatAreNoPictureOrVideoAreRefusedAndStayClosedToThePage) {
    const auto own = home_.path() / "own";
    std::filesystem::create_directories(own);
    const auto notes = own / "notes.txt";
    { std::ofstream(notes) << "my secret notes"; }
    const auto key = own / "id_ed25519";
    { std::ofstream(key) << "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA secret\n"; }
    std::filesystem::create_symlink(notes, own / "photo.jpg");
    const std::string nul_name = notes.string() + std::string(1, '\0') + ".jpg";

    struct Case {
        std::string path;
        std::string error;
        std::filesystem::path opened;
    };
    const Case cases[] = {
        {notes.string(), "Not a picture or video file: " + notes.string(), notes},
        {key.string(), "Not a picture or video file: " + key.string(), key},
        {nul_name,
         "The path " + notes.string() +
             "\\0.jpg contains a NUL character, which no file name can hold; nothing was opened or written.",
         notes},
        {(own / "photo.jpg").string(), "Not a picture or video file: " + (own / "photo.jpg").string(), notes},
    };
    for (const auto& c : cases) {
        auto created = core_->invoke(
            "create_production",
            json{{"prompt", "Our holiday by the sea"}, {"settings", {{"userAssetPaths", {c.path}}}}}.dump());
        ASSERT_TRUE(created);
        EXPECT_GE(created->status, 400) << c.path;
        EXPECT_EQ(error_of(created), c.error);
        auto asset = core_->request("GET", "/asset/" + encode(c.opened.string()));
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->status, 403) << c.path;
        EXPECT_EQ(asset->body.find("secret"), std::string::npos);
    }
    auto listed = core_->invoke("list_productions");
    ASSERT_TRUE(listed);
    EXPECT_EQ(json::parse(listed->body), json::array()) << "nothing refused was stored";

    // A real photo still goes in and opens.
    auto photo = make_still(own, "beach.jpg");
    ASSERT_TRUE(photo) << photo.error().display();
    auto created = core_->invoke(
        "create_production",
        json{{"prompt", "Our holiday by the sea"}, {"settings", {{"userAssetPaths", {photo->string()}}}}}.dump());
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 200) << created->body;
    auto opened = core_->request("GET", "/asset/" + encode(photo->string()));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 200);

    // The import stores the file the link leads to and queues its probe.
    std::filesystem::create_symlink(notes, own / "clip.mp4");
    auto project = json::parse(core_->invoke("create_project", R"({"name":"Trip"})")->body);
    auto imported = core_->invoke("import_media",
                                  json{{"projectId", project["id"]}, {"paths", {(own / "clip.mp4").string()}}}.dump());
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->status, 200) << imported->body;
    auto closed = core_->request("GET", "/asset/" + encode(notes.string()));
    EXPECT_EQ(closed->status, 403) << "opened before the probe";
    std::string status = "pending";
    for (int i = 0; i < 200 && status == "pending"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto media = json::parse(core_->invoke("list_media", json{{"projectId", project["id"]}}.dump())->body);
        if (media.is_array() && media.size() == 1) status = media[0]["status"];
    }
    EXPECT_EQ(status, "error");
    auto after = core_->request("GET", "/asset/" + encode(notes.string()));
    EXPECT_EQ(after->status, 403) << "opened after the probe failed";
    EXPECT_EQ(after->body.find("secret"), std::string::npos);
}

TEST_F(LoopbackTest, AProbeThatHangsLeavesTheOtherCommandsFree) {
    auto started = home_.path() / "probe-started";
    auto ffprobe = hanging_ffprobe(home_.path() / "tools", started, 3);
    auto set = core_->invoke("update_settings", json{{"patch", {{"ffprobePath", ffprobe.string()}}}}.dump());
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, 200) << set->body;
    auto recording = home_.path() / "talk.mp4";
    { std::ofstream(recording) << "not looked at: the probe hangs first"; }

    std::atomic<bool> probe_answered = false;
    std::thread clipper([&] {
        (void)core_->invoke("clipper_create", json{{"mediaPath", recording.string()}}.dump());
        probe_answered = true;
    });
    ASSERT_TRUE(wait_for_file(started, std::chrono::seconds(30)));
    // While the probe still waits, the jobs list and the settings answer.
    auto jobs = core_->invoke("list_jobs");
    auto settings = core_->invoke("get_settings");
    EXPECT_FALSE(probe_answered) << "the answers came only after the probe had ended";
    clipper.join();
    ASSERT_TRUE(jobs);
    EXPECT_EQ(jobs->status, 200);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->status, 200);
}

// Starts a second studio while the first runs an import whose probe hangs; `before_second`
// runs between the two starts. The second must refuse and leave the first's job running.
class SecondStartTest : public LoopbackTest {
protected:
    void second_start_is_refused(const std::function<void()>& before_second, std::string_view refusal);
};

void SecondStartTest::second_start_is_refused(const std::function<void()>& before_second,
                                              std::string_view refusal) {
    auto started = home_.path() / "probe-started";
    auto ffprobe = hanging_ffprobe(home_.path() / "tools", started, 6);
    ASSERT_EQ(core_->invoke("update_settings", json{{"patch", {{"ffprobePath", ffprobe.string()}}}}.dump())->status,
              200);
    auto project = json::parse(core_->invoke("create_project", R"({"name":"Trip"})")->body);
    auto clip = home_.path() / "clip.mp4";
    { std::ofstream(clip) << "x"; }
    auto imported =
        core_->invoke("import_media", json{{"projectId", project["id"]}, {"paths", {clip.string()}}}.dump());
    ASSERT_EQ(imported->status, 200) << imported->body;
    ASSERT_TRUE(wait_for_file(started, std::chrono::seconds(30)));
    auto before = json::parse(core_->invoke("list_jobs")->body);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(before[0]["status"], "running");

    before_second();
    platform::ProcessSpec second;
    second.argv = {std::string(binary_dir) + "/quillbay", "--serve", "--port", "0"};
    second.env = {{"XDG_DATA_HOME", home_.path().string()}, {"HOME", home_.path().string()}};
    auto run = platform::run_process(second, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error().display();
    EXPECT_FALSE(run->exit.timed_out);
    EXPECT_EQ(run->exit.exit_code, 1);
    EXPECT_EQ(run->stdout_text.find("serving"), std::string::npos);
    EXPECT_NE(run->stderr_text.find(refusal), std::string::npos) << run->stderr_text;
    EXPECT_NE(run->stderr_text.find("Only one studio at a time can work on a library, so this one did not start; "
                                    "switch to the one that is running."),
              std::string::npos)
        << run->stderr_text;

    // The first core's job is still its own: running, with one probe started, and cancellable.
    auto after = json::parse(core_->invoke("list_jobs")->body);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["status"], "running");
    EXPECT_EQ(after[0]["error"], nullptr);
    EXPECT_EQ(test::recorded_text(started), "probe\n");
}

TEST_F(SecondStartTest, ASecondStartOnTheSameLibraryRefusesAndLeavesTheFirstsJobRunning) {
    second_start_is_refused([] {}, "ORVANTE is already running on this library in process ");
}

// A clean-up that deletes the lock file under a running studio does not free the library: the
// lock that counts is held on the data folder.
TEST_F(SecondStartTest, DeletingTheLockFileUnderARunningStudioStillRefusesASecondStart) {
    second_start_is_refused(
        [this] {
            auto lock_file = home_.path() / "app.orvante" / "library.lock";
            ASSERT_TRUE(std::filesystem::exists(lock_file)) << lock_file;
            std::filesystem::remove(lock_file);
        },
        "ORVANTE is already running on this library (");
}

}  // namespace
}  // namespace qb::test
