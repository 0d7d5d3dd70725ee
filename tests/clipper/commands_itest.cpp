// The clipper_ commands: in this process on a database without job workers (so that a queued job
// stays queued as long as the test needs it), and through `quillbay --serve` with its workers.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clipper/commands.hpp"
#include "clipper/store.hpp"
#include "jobs/jobs.hpp"
#include "lib/router.hpp"
#include "platform/platform.hpp"
#include "state/app_state.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/recording_sink.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::clipper {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The default, not ok with a null value, is also what `call` returns for a command that was not
// handled or not answered in time. A text that is not JSON leaves `value` in nlohmann's discarded
// state.
struct Reply {
    bool ok = false;
    json value;
};

// Each test gets its own data folder, state and event sink, while the video is shared by the
// suite. Tests go through `ok` or `refused`, both built on `call`, and use `stored` to look past
// the commands at what was saved.
class ClipperCommandsTest : public ::testing::Test {
protected:
    // One six-second video for every test of the suite; the commands never change it.
    static void SetUpTestSuite() {
        media_dir = new test::TempDir();
        auto made = test::make_video(media_dir->path(), "my.talk.mp4",
                                     {.duration_sec = 6, .width = 160, .height = 90, .fps = 5});
        // On failure the path stays empty, and the check in `SetUp` then fails each test with a
        // clear message instead of letting it run on a missing file.
        if (made) shared_clip = *made;
    }
    static void TearDownTestSuite() {
        delete media_dir;
        media_dir = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(state);
        ASSERT_FALSE(shared_clip.empty()) << "the test video could not be made";
        // This runs before each test in the same process, so registration has to bear being
        // repeated.
        register_clipper_commands();
        clip = shared_clip;
    }

    // Turns the callback style of `dispatch_command` into a plain return value. The callback holds
    // the promise by shared pointer, so an answer that comes after the wait has been given up
    // still finds a live promise. It must answer at most once, since a second `set_value` throws.
    Reply call(std::string_view command, const json& args) {
        // A command that probes its file answers from the blocking pool; the answer is awaited.
        auto answer = std::make_shared<std::promise<Reply>>();
        auto future = answer->get_future();
        CommandContext context{state, sink.get(), nullptr};
        bool handled = dispatch_command(context, command, args, [answer](bool ok, std::string text) {
            answer->set_value(Reply{ok, json::parse(text, nullptr, false)});
        });
        EXPECT_TRUE(handled) << command;
        // An unhandled command may never answer, so the wait is skipped for it. The limit of 120 s
        // turns a lost answer into a failed test instead of a hang.
        if (!handled || future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return Reply{};
        return future.get();
    }
    // The expectation does not stop the test: after a refusal the error value is returned and the
    // caller goes on with it. Taking a string from a missing key then throws, which GoogleTest
    // reports as a failure of that test.
    json ok(std::string_view command, const json& args) {
        auto reply = call(command, args);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value.dump();
        return reply.value;
    }
    // An error text arrives as a JSON string and is returned without its quotes. Any other value
    // is dumped, so that a failed comparison shows what came instead.
    std::string refused(std::string_view command, const json& args) {
        auto reply = call(command, args);
        EXPECT_FALSE(reply.ok) << command << ": " << reply.value.dump();
        return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    }
    // A project of the six-second clip, searched for clips of 5 to 10 s.
    std::string create() {
        // The explicit range is needed: with the default minimum of 20 s the six-second video
        // would be refused as too short.
        return ok("clipper_create", {{"mediaPath", clip.string()}, {"options", {{"minSec", 5}, {"maxSec", 10}}}})["id"]
            .get<std::string>();
    }
    ClipperProject stored(const std::string& id) { return load_clipper_project(*state, id).value(); }

    test::TempDir temp;
    // `temp` must stay declared above this member, because the initializer uses its path. Members
    // are destroyed in reverse order, so the fixture also lets go of the state before the folder
    // goes.
    std::shared_ptr<AppState> state = test::make_test_state(temp.path()).state;
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    fs::path clip;
    static inline test::TempDir* media_dir = nullptr;
    static inline fs::path shared_clip;
};

TEST_F(ClipperCommandsTest, CreateProbesNamesAndSavesTheProjectWithItsEvent) {
    // Cut down to whole seconds, so a project created within the same second still passes the `>=`
    // check below: 10.9 becomes 10, and a `createdAt` of 10 is accepted.
    auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Here the options are a JSON array, read by position as count, minSec, maxSec and aspect. The
    // two options left out at the end, language and instructions, come back as null.
    auto project = ok("clipper_create", {{"mediaPath", clip.string()}, {"options", {1, 5.5, 10.5, "source"}}});
    EXPECT_EQ(project["title"], "my.talk");
    EXPECT_EQ(project["status"], "idle");
    EXPECT_EQ(project["stage"], "ingest");
    EXPECT_GE(project["createdAt"].get<std::int64_t>(), before);
    EXPECT_EQ(project["options"], json({{"count", 1},
                                        {"minSec", 5.5},
                                        {"maxSec", 10.5},
                                        {"aspect", "source"},
                                        {"language", nullptr},
                                        {"instructions", nullptr}}));
    EXPECT_EQ(project["source"]["path"], clip.string());
    EXPECT_EQ(project["source"]["hasAudio"], true);
    EXPECT_EQ(project["source"]["width"], 160);
    ASSERT_EQ(project["stages"].size(), 4u);
    EXPECT_EQ(project["stages"][3]["stage"], "select");
    EXPECT_EQ(project["stages"][3]["status"], "pending");
    for (const char* key : {"error", "jobId", "language", "sourceAutoeditId"}) EXPECT_EQ(project[key], nullptr) << key;
    EXPECT_EQ(project["clips"], json::array());
    EXPECT_EQ(project["selection"], "");
    EXPECT_EQ(project["costUsd"], 0.0);

    auto id = project["id"].get<std::string>();
    EXPECT_EQ(id.size(), 36u);
    // One creation must send exactly one event. The event, the saved project, `clipper_get` and
    // `clipper_list` are then each compared with the answer as parsed JSON, so key order and
    // spacing do not matter.
    auto payloads = sink->payloads(clipper_update_event);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(json::parse(payloads[0]), project);
    EXPECT_EQ(json::parse(serialize_clipper_project(stored(id)).value()), project);
    EXPECT_EQ(ok("clipper_get", {{"id", id}}), project);
    EXPECT_EQ(ok("clipper_list", json::object()), json::array({project}));
}

TEST_F(ClipperCommandsTest, RefusedCreationsWriteNothing) {
    auto silent = test::make_video(temp.path(), "silent.mp4", {.duration_sec = 2, .with_audio = false});
    ASSERT_TRUE(silent) << silent.error().display();
    fs::create_directories(temp.path() / "folder.mp4");
    struct Refusal {
        json args;
        std::string text;
    };
    // Each row breaks a different rule. The silent video lasts 2 s, less than its minimum of 5 s,
    // yet the audio text is expected, so the audio check has to come before the length check. The
    // last row gives no options and so meets the default minimum of 20 s.
    const Refusal cases[] = {
        {{{"mediaPath", clip.string()}, {"options", {{"count", 0}}}}, "Number of clips must be 1 to 30."},
        {{{"mediaPath", (temp.path() / "none.mp4").string()}}, "The video file does not exist."},
        {{{"mediaPath", (temp.path() / "folder.mp4").string()}}, "The video file does not exist."},
        {{{"mediaPath", silent->string()}, {"options", {{"minSec", 5}, {"maxSec", 10}}}},
         "The video has no audio track \u2013 clips are found by speech."},
        {{{"mediaPath", clip.string()}}, "The video (6 s) is shorter than the minimum clip length."},
    };
    for (const auto& c : cases) EXPECT_EQ(refused("clipper_create", c.args), c.text) << c.args.dump();
    // The data folder is new for this test, so even the parent folder of the projects must not
    // have appeared.
    EXPECT_FALSE(fs::exists(state->data_dir / "clipper"));
    EXPECT_TRUE(sink->events().empty());
}

// A one-second Matroska file whose time stamps begin `offset_sec` in, so that it lasts that long.
fs::path make_late_video(const fs::path& dir, const std::string& offset_sec) {
    auto out = dir / ("late-" + offset_sec + ".mkv");
    platform::ProcessSpec spec;
    // The file needs both a picture and a tone, as a video without audio would be refused before
    // its length matters. One second of each keeps the encoding short whatever the offset.
    spec.argv = {test::system_ffmpeg().string(),
                 "-v",
                 "error",
                 "-y",
                 "-f",
                 "lavfi",
                 "-i",
                 "color=s=16x16:r=1:d=1",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=d=1:sample_rate=8000",
                 "-c:v",
                 "libx264",
                 "-c:a",
                 "aac",
                 "-output_ts_offset",
                 offset_sec,
                 out.string()};
    auto run = platform::run_process(spec);
    EXPECT_TRUE(run && run->exit.success()) << (run ? run->stderr_text : run.error().display());
    return out;
}

// The limit itself is allowed: 14399 + 1 = 14400 s is exactly four hours and is accepted, while
// 14399.5 + 1 = 14400.5 s is refused.
TEST_F(ClipperCommandsTest, FourHoursAreTheLongestVideo) {
    auto longest = make_late_video(temp.path(), "14399");
    auto project = ok("clipper_create", {{"mediaPath", longest.string()}});
    EXPECT_EQ(project["source"]["duration"], 14400.0);
    auto longer = make_late_video(temp.path(), "14399.5");
    EXPECT_EQ(refused("clipper_create", {{"mediaPath", longer.string()}}),
              "The video is longer than 4 hours \u2013 please split it into parts.");
}

// A well-formed id without a project gets the NOT_FOUND prefix. An id of the wrong form gets
// another text, from `clipper_run` as well as `clipper_get`; since the id names the project's
// folder, `../x` would point outside the clipper folder.
TEST_F(ClipperCommandsTest, GetNamesUnknownAndInvalidProjects) {
    EXPECT_EQ(refused("clipper_get", {{"id", "5b1b7c1e-0000-4000-8000-000000000000"}}),
              "NOT_FOUND: The clips project does not exist.");
    EXPECT_EQ(refused("clipper_get", {{"id", "../x"}}), "Invalid clips project ID.");
    EXPECT_EQ(refused("clipper_run", {{"id", "a b"}}), "Invalid clips project ID.");
}

TEST_F(ClipperCommandsTest, RunSavesTheJobIdBeforeQueueingAndRefusesASecondRun) {
    auto id = create();
    // An earlier search left its transcript stages done and its analysis summarised.
    auto earlier = stored(id);
    for (std::string_view stage : {"ingest", "transcribe", "analyze", "select"}) {
        // The returned reference points into `earlier`, so these assignments change the project
        // that is saved below.
        auto& entry = set_clipper_stage(earlier, stage);
        entry.status = "done";
        entry.summary = "earlier";
        entry.finished_at = "2026-01-02T03:04:05.000Z";
    }
    // The select stage keeps its summary and gains an error, so the run has both fields to clear.
    set_clipper_stage(earlier, "select").status = "failed";
    set_clipper_stage(earlier, "select").error = "earlier failure";
    earlier.status = "error";
    earlier.error = "earlier failure";
    ASSERT_TRUE(save_clipper_project(*state, nullptr, earlier));
    // Drops the event sent by `create`, so that the count of one below belongs to the run alone.
    sink->clear();

    auto job_id = ok("clipper_run", {{"id", id}}).get<std::string>();
    auto job = jobs::get_job(*state, job_id).value();
    EXPECT_EQ(job.status, jobs::JobStatus::queued);
    EXPECT_EQ(job.kind, "clipper");
    EXPECT_EQ(job.title, "AI Clipper: my.talk");
    EXPECT_FALSE(job.project_id);
    EXPECT_FALSE(job.media_id);
    EXPECT_EQ(json::parse(jobs::read_job_params({job_id, state, nullptr, nullptr}).dump()), json({{"id", id}}));

    auto p = stored(id);
    EXPECT_EQ(p.status, "running");
    EXPECT_EQ(p.job_id, job_id);
    EXPECT_FALSE(p.error);
    EXPECT_EQ(p.stages[0].status, "done");
    EXPECT_EQ(p.stages[1].summary, "earlier");
    // Indexes 2 and 3 are analyze and select. Analyze was done before and is still reset, whereas
    // ingest and transcribe keep their status and summary: a new run repeats the search but not
    // the transcript.
    for (std::size_t k : {2u, 3u}) {
        EXPECT_EQ(p.stages[k].status, "pending") << k;
        EXPECT_FALSE(p.stages[k].summary) << k;
        EXPECT_FALSE(p.stages[k].error) << k;
    }
    auto payloads = sink->payloads(clipper_update_event);
    ASSERT_EQ(payloads.size(), 1u);
    // Compared as exact text, so the event must carry the same state that was saved, job id
    // included.
    EXPECT_EQ(payloads[0], serialize_clipper_project(p).value());

    // The job is still only queued, but the project already counts as running. A second run and a
    // deletion are therefore refused from the moment of queueing, not from the moment a worker
    // starts.
    EXPECT_EQ(refused("clipper_run", {{"id", id}}), "Clip search is already running.");
    EXPECT_EQ(refused("clipper_delete", {{"id", id}}), "Clip search is running \u2013 cancel it first.");
    EXPECT_TRUE(fs::exists(clipper_dir(*state, id)));
}

TEST_F(ClipperCommandsTest, ARunLeftByAClosedProgramIsRepairedAndRunsAgain) {
    auto id = create();
    auto left = stored(id);
    left.status = "running";
    // No job with this id exists in the new database, which is how the project looks when the
    // program closed during a search.
    left.job_id = "00000000-0000-4000-8000-000000000000";
    set_clipper_stage(left, "ingest").status = "running";
    ASSERT_TRUE(save_clipper_project(*state, nullptr, left));

    // Reading the project is enough to repair it: the project gets the interrupted message and its
    // running stage becomes failed. The run that follows must clear that error again.
    auto seen = ok("clipper_get", {{"id", id}});
    EXPECT_EQ(seen["status"], "error");
    EXPECT_EQ(seen["error"], std::string(clipper_interrupted_message));
    EXPECT_EQ(seen["stages"][0]["status"], "failed");

    auto job_id = ok("clipper_run", {{"id", id}}).get<std::string>();
    EXPECT_EQ(stored(id).job_id, job_id);
    EXPECT_EQ(stored(id).status, "running");
    EXPECT_FALSE(stored(id).error);
}

TEST_F(ClipperCommandsTest, AFailedSaveWithdrawsTheJob) {
    auto id = create();
    // Saving goes through this temporary name, so a folder there makes the save fail, and the
    // entry inside keeps it from being removed as an empty folder. It has to come after `create`,
    // which saves the same file.
    fs::create_directories(clipper_dir(*state, id) / "clipper.json.tmp" / "in-the-way");
    auto reply = call("clipper_run", {{"id", id}});
    EXPECT_FALSE(reply.ok);
    // The earlier file is untouched by the failed save. The job does remain in the list, but as
    // cancelled, so no worker would pick up a search that its project knows nothing about.
    EXPECT_EQ(stored(id).status, "idle");
    auto listed = jobs::list_jobs(*state).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].status, jobs::JobStatus::cancelled);
}

TEST_F(ClipperCommandsTest, DeleteRemovesTheFolderAndAnswersNull) {
    auto id = create();
    EXPECT_EQ(ok("clipper_delete", {{"id", id}}), nullptr);
    EXPECT_FALSE(fs::exists(clipper_dir(*state, id)));
    // Deleting a project removes its own folder and must leave the source video in place.
    EXPECT_TRUE(fs::exists(clip));
    EXPECT_EQ(ok("clipper_list", json::object()), json::array());
}

// ---- through the program

// Five minutes of a tiny picture and a quiet tone at a low sample rate, which encode quickly.
std::optional<fs::path> make_long_talk(const fs::path& dir) {
    auto out = dir / "talk.mp4";
    platform::ProcessSpec spec;
    spec.argv = {test::system_ffmpeg().string(),
                 "-v",
                 "error",
                 "-y",
                 "-f",
                 "lavfi",
                 "-i",
                 "color=s=32x32:r=1:d=300",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=f=440:d=300:sample_rate=8000",
                 "-c:v",
                 "libx264",
                 "-preset",
                 "ultrafast",
                 "-c:a",
                 "aac",
                 "-b:a",
                 "16k",
                 "-shortest",
                 out.string()};
    auto run = platform::run_process(spec);
    if (!run || !run->exit.success()) return std::nullopt;
    return out;
}

// Sends a command to the running program and expects status 200. Null is returned when no reply
// came at all; a reply with another status is reported, but its body is still returned.
json answer(const test::ServeProcess& core, std::string_view command, const json& args) {
    auto reply = core.invoke(command, args.dump());
    EXPECT_TRUE(reply) << reply.error().display();
    if (!reply) return nullptr;
    EXPECT_EQ(reply->status, 200) << command << ": " << reply->body;
    return json::parse(reply->body, nullptr, false);
}

// The counterpart of `answer` for commands that must fail. The text is taken from the body's
// `error` member, or the whole body is returned if there is none.
std::string refusal(const test::ServeProcess& core, std::string_view command, const json& args) {
    auto reply = core.invoke(command, args.dump());
    EXPECT_TRUE(reply) << reply.error().display();
    if (!reply) return {};
    EXPECT_NE(reply->status, 200) << command << ": " << reply->body;
    auto body = json::parse(reply->body, nullptr, false);
    return body.contains("error") ? body["error"].get<std::string>() : reply->body;
}

TEST(ClipperThroughTheProgram, CreateRefuseRunTwiceAndList) {
    test::TempDir media;
    auto talk = make_long_talk(media.path());
    // The length of 19.6 s is chosen so that rounding shows: the message says 20 s, but the
    // unrounded length is compared and is below the minimum of 20.
    auto short_one =
        test::make_video(media.path(), "short.mp4", {.duration_sec = 19.6, .width = 64, .height = 36, .fps = 5});
    ASSERT_TRUE(short_one) << short_one.error().display();
    test::TempDir home;
    auto core = test::ServeProcess::start(home.path());
    ASSERT_TRUE(core) << core.error().display();

    EXPECT_EQ(refusal(**core, "clipper_create", {{"mediaPath", short_one->string()}, {"options", {{"minSec", 20}}}}),
              "The video (20 s) is shorter than the minimum clip length.");
    EXPECT_FALSE(fs::exists((*core)->data_dir() / "clipper"));

    auto project = answer(**core, "clipper_create", {{"mediaPath", talk->string()}});
    EXPECT_EQ(project["title"], "talk");
    EXPECT_EQ(project["options"], json({{"count", 5},
                                        {"minSec", 20.0},
                                        {"maxSec", 60.0},
                                        {"aspect", "9:16"},
                                        {"language", nullptr},
                                        {"instructions", nullptr}}));
    EXPECT_NEAR(project["source"]["duration"].get<double>(), 300, 0.5);
    auto id = project["id"].get<std::string>();
    EXPECT_TRUE(fs::exists((*core)->data_dir() / "clipper" / id / "clipper.json"));
    EXPECT_EQ(answer(**core, "clipper_list", json::object()), json::array({project}));

    // Both workers are held by media imports whose thumbnail ffmpeg waits for a release file, so
    // that the search stays queued while the second run is refused.
    auto release = media.path() / "release";
    auto started = media.path() / "started";
    // Each start appends one "run" line, then the script loops until the release file exists and
    // exits with 1. The number of lines thus tells how many workers are held.
    auto held_ffmpeg = test::write_fake_tool(
        media.path() / "bin" / "ffmpeg", "echo run >> '" + started.string() + "'\nwhile [ ! -e '" + release.string() +
                                             "' ]; do sleep 0.05; done\nexit 1\n");
    // The setting must be in place before the import, whose thumbnails are to start this script
    // instead of the real ffmpeg.
    answer(**core, "update_settings", {{"patch", {{"ffmpegPath", held_ffmpeg.string()}}}});
    auto library = answer(**core, "create_project", {{"name", "Held"}});
    answer(**core, "import_media", {{"projectId", library["id"]}, {"paths", {talk->string(), short_one->string()}}});
    bool both_held = false;
    // Waits for exactly two lines, one for each imported file, with up to 600 pauses of 50 ms,
    // about 30 s. Starting the search earlier could let a free worker take it.
    for (int k = 0; k < 600 && !both_held; ++k) {
        both_held = test::recorded_text(started) == "run\nrun\n";
        if (!both_held) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(both_held) << "the workers did not reach the thumbnails: " << test::recorded_text(started);

    auto job_id = answer(**core, "clipper_run", {{"id", id}});
    ASSERT_TRUE(job_id.is_string());
    EXPECT_EQ(refusal(**core, "clipper_run", {{"id", id}}), "Clip search is already running.");
    EXPECT_EQ(refusal(**core, "clipper_delete", {{"id", id}}), "Clip search is running \u2013 cancel it first.");
    auto queued = answer(**core, "clipper_get", {{"id", id}});
    EXPECT_EQ(queued["status"], "running");
    EXPECT_EQ(queued["jobId"], job_id);
    // The content does not matter: the held scripts test only whether the file exists.
    test::write_fake_tool(release, "", false);

    // Released, the search goes to a worker and ends, one way or the other, with its job.
    json job;
    // `job` stays null until the search has ended, which also ends the loop; 600 pauses of 100 ms
    // allow about a minute. The job has to be in the list at each look, after its end too.
    for (int k = 0; k < 600 && !job.is_object(); ++k) {
        auto jobs_now = answer(**core, "list_jobs", json::object());
        auto it = std::find_if(jobs_now.begin(), jobs_now.end(), [&](const json& j) { return j["id"] == job_id; });
        ASSERT_NE(it, jobs_now.end());
        EXPECT_EQ((*it)["kind"], "clipper");
        EXPECT_EQ((*it)["title"], "AI Clipper: talk");
        auto status = (*it)["status"];
        // Any status besides these three counts as an end, failure included, because the test does
        // not depend on the search succeeding.
        if (status != "queued" && status != "preparing" && status != "running")
            job = *it;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(job.is_object()) << "the job did not end";
    // Read as soon as the job is seen to have ended, so by then `clipper_get` must already show a
    // settled project: not running, without a job id and with no stage left running. The deletion
    // refused earlier now goes through.
    auto after = answer(**core, "clipper_get", {{"id", id}});
    EXPECT_NE(after["status"], "running");
    EXPECT_EQ(after["jobId"], nullptr);
    for (const auto& entry : after["stages"]) EXPECT_NE(entry["status"], "running") << entry.dump();

    EXPECT_EQ(answer(**core, "clipper_delete", {{"id", id}}), nullptr);
    EXPECT_EQ(answer(**core, "clipper_list", json::object()), json::array());
}

}  // namespace
}  // namespace qb::clipper
