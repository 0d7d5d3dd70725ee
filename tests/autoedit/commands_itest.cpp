// The autoedit_ commands: in this process on a database without job workers (so that a queued job
// stays queued as long as the test needs it), and through `quillbay --serve` with its workers.
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/commands.hpp"
#include "autoedit/store.hpp"
#include "base/base.hpp"
#include "jobs/jobs.hpp"
#include "lib/router.hpp"
#include "made_talk.hpp"
#include "media/media.hpp"
#include "state/app_state.hpp"
#include "support/cloud_standin.hpp"
#include "support/media_maker.hpp"
#include "support/private_session.hpp"
#include "support/recording_sink.hpp"
#include "support/serve_calls.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::autoedit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Exercises the autoedit_ commands from the outside and compares three things: the reply, the
// project saved in the data folder, and the side effects on jobs, update events and allowed files.
// In the fixture, call() turns the callback answer of a dispatched command into a Reply, and ok(),
// refused() and create() build on it. No worker runs there, so tests that need a later state write
// it themselves with save_autoedit or set_job_status and then let a get or list command settle the
// project. The last two tests talk to a separate serving process instead and wait there until the
// job has ended.
struct Reply {
    bool ok = false;
    json value;
};

class CommandsTest : public ::testing::Test {
protected:
    // The state comes from a member initializer, so it is checked before anything uses it; a fatal
    // failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(state);
        register_autoedit_commands();
        media::set_asset_scope_allow([this](const fs::path& file) -> Status {
            // Commands may answer from another thread, so the set is filled under the same lock
            // that the test bodies take to read it.
            std::lock_guard lock(allowed_mutex);
            allowed.insert(file.string());
            return {};
        });
        auto made = test::make_video(temp.path(), "my.talk.mp4", {.duration_sec = 2});
        ASSERT_TRUE(made) << made.error().display();
        clip = *made;
    }
    // The hook set in SetUp captures this fixture, so it has to be replaced before the fixture is
    // destroyed; otherwise a later call would reach a dead object.
    void TearDown() override { media::set_asset_scope_allow({}); }

    // Makes an asynchronous command look synchronous. The callback fulfils a promise and this
    // thread waits up to 120 s for it. The promise is shared with the callback, so an answer that
    // arrives after the wait has given up still has somewhere to go. An unhandled command or a
    // timeout gives a Reply with ok false and a null value.
    Reply call(std::string_view command, const json& args) {
        // A command that probes its file answers from the blocking pool; the answer is awaited.
        auto answer = std::make_shared<std::promise<Reply>>();
        auto future = answer->get_future();
        CommandContext context{state, sink.get(), nullptr};
        bool handled = dispatch_command(context, command, args, [answer](bool ok, std::string text) {
            // Parsing without exceptions keeps a malformed answer from throwing inside the
            // callback, which would leave the promise unset; the test gets a discarded value
            // instead.
            answer->set_value(Reply{ok, json::parse(text, nullptr, false)});
        });
        EXPECT_TRUE(handled) << command;
        if (!handled || future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return Reply{};
        return future.get();
    }
    json ok(std::string_view command, const json& args) {
        auto reply = call(command, args);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value.dump();
        return reply.value;
    }
    // Gives the error text for an exact comparison. An answer that is not a string is dumped as
    // JSON, so a mismatch shows what came back; a timed-out call, for instance, reads as "null".
    std::string refused(std::string_view command, const json& args) {
        auto reply = call(command, args);
        EXPECT_FALSE(reply.ok) << command << ": " << reply.value.dump();
        return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    }
    // Keys in extra are merged over the default arguments, so a test can add a title or options,
    // or even replace the path. If creation was refused, taking the id throws and the test fails
    // here instead of going on without a project.
    std::string create(const json& extra = json::object()) {
        json args = {{"mediaPath", clip.string()}};
        args.update(extra);
        return ok("autoedit_create", args)["id"].get<std::string>();
    }
    // Reads the project from the data folder without sending a command, so a test can tell what
    // was saved from what a reply merely reported.
    AutoEdit stored(const std::string& id) { return load_autoedit(state->data_dir, id).value(); }
    // Paths are compared as text: a file allowed under another spelling of its path counts as not
    // allowed here.
    bool was_allowed(const fs::path& file) {
        std::lock_guard lock(allowed_mutex);
        return allowed.count(file.string()) > 0;
    }

    // Declared before the state because members are initialised in order and the state is built
    // from this folder's path. Destruction runs the other way, so the fixture lets go of the state
    // before the folder goes.
    test::TempDir temp;
    std::shared_ptr<AppState> state = test::make_test_state(temp.path()).state;
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    fs::path clip;
    std::mutex allowed_mutex;
    std::set<std::string> allowed;
};

TEST_F(CommandsTest, CreateProbesClampsTheRangeNamesTheProjectAndSavesSilently) {
    // The end of 99 lies far beyond the 2 s clip, so it has to come back as the recording's own
    // length, while the start of 0.5 is inside and stays.
    auto project = ok("autoedit_create", {{"mediaPath", clip.string()}, {"range", {{"start", 0.5}, {"end", 99}}}});
    EXPECT_EQ(project["title"], "AI edit \u2013 my.talk");
    EXPECT_EQ(project["status"], "idle");
    EXPECT_EQ(project["stage"], "ingest");
    EXPECT_EQ(project["options"], json::parse(qb::json::write_compact(default_autoedit_options()).value()));
    EXPECT_EQ(project["range"]["start"], 0.5);
    // Compared with the probed duration, not with 2, because an encoded file need not last exactly
    // the length asked for.
    EXPECT_NEAR(project["range"]["end"].get<double>(), project["source"]["duration"].get<double>(), 1e-9);
    EXPECT_EQ(project["stages"].size(), 9u);
    EXPECT_TRUE(base::is_uuid(project["id"].get<std::string>()));
    EXPECT_TRUE(sink->payloads(autoedit_update_event).empty());
    EXPECT_TRUE(was_allowed(clip));

    // A second and a third edit of the same recording get names of their own, by format first.
    EXPECT_EQ(ok("autoedit_create", {{"mediaPath", clip.string()}, {"title", "   "}})["title"],
              "AI edit \u2013 my.talk \u00b7 9:16");
    // The plain name is already taken, so the title gets the format from the given options, here
    // 1:1 instead of the default 9:16.
    EXPECT_EQ(ok("autoedit_create", {{"mediaPath", clip.string()}, {"options", {{"aspect", "1:1"}}}})["title"],
              "AI edit \u2013 my.talk \u00b7 1:1");
    // Both the plain name and the 9:16 name are in use by now, so a number follows. The 1:1 edit
    // does not raise it: the result is (2), not (3).
    EXPECT_EQ(ok("autoedit_create", {{"mediaPath", clip.string()}})["title"], "AI edit \u2013 my.talk \u00b7 9:16 (2)");
    // Trimming has to come before the cut to 100 characters. With two leading spaces and 150
    // letters, cutting first would leave only 98 letters.
    std::string long_title(150, 'x');
    EXPECT_EQ(ok("autoedit_create", {{"mediaPath", clip.string()}, {"title", "  " + long_title}})["title"],
              std::string(100, 'x'));
}

TEST_F(CommandsTest, RefusedCreationsLeaveNoFolder) {
    EXPECT_EQ(refused("autoedit_create", {{"mediaPath", clip.string()}, {"options", {{"aspect", "2:3"}}}}),
              "Unknown aspect ratio: 2:3");
    // As written, -5 to 0.5 spans 5.5 s and would pass, but only 0.5 s of it lies inside the
    // recording. The length therefore counts after the range is clamped.
    EXPECT_EQ(refused("autoedit_create", {{"mediaPath", clip.string()}, {"range", {{"start", -5}, {"end", 0.5}}}}),
              "The selected part of the video is shorter than 1 second.");
    EXPECT_EQ(refused("autoedit_create", {{"mediaPath", "clip.mp4"}}), "NOT_FOUND: File does not exist: clip.mp4");
    // Even the parent folder is absent, so all three refusals came before anything was written.
    EXPECT_FALSE(fs::exists(state->data_dir / "autoedit"));
}

TEST_F(CommandsTest, RunSavesTheJobIdBeforeQueueingAndRefusesASecondRun) {
    auto id = create({{"title", std::string(60, 'T')}});
    auto job_id = ok("autoedit_run", {{"id", id}}).get<std::string>();
    auto job = jobs::get_job(*state, job_id).value();
    EXPECT_EQ(job.status, jobs::JobStatus::queued);
    EXPECT_EQ(job.kind, "autoedit");
    // The project title has 60 letters and the job title keeps the first 50 of them after its
    // prefix.
    EXPECT_EQ(job.title, "AI edit: " + std::string(50, 'T'));
    auto params = json::parse(jobs::read_job_params({job_id, state, nullptr, nullptr}).dump());
    // A run without a starting step stores fromStage as an explicit null instead of leaving the
    // key out.
    EXPECT_EQ(params, json({{"fromStage", nullptr}, {"id", id}}));
    auto p = stored(id);
    EXPECT_EQ(p.status, "running");
    EXPECT_EQ(p.job_id, job_id);
    EXPECT_FALSE(sink->payloads(autoedit_update_event).empty());

    // The job is still only queued, yet it already blocks a second run, a change of settings and
    // deletion.
    EXPECT_EQ(refused("autoedit_run", {{"id", id}}),
              "AI edit is already running \u2013 wait until it finishes or cancel it.");
    EXPECT_EQ(refused("autoedit_update_options", {{"id", id}, {"options", json::object()}}),
              "AI edit is running \u2013 you can change the settings once it finishes.");
    EXPECT_EQ(refused("autoedit_delete", {{"id", id}}), "AI edit is running \u2013 cancel it first.");
    EXPECT_TRUE(fs::exists(state->data_dir / "autoedit" / id));
}

// The list row says whether a run's job waits for a worker or works, so that the list can show
// "Queued"; a project without a live job has no job status.
TEST_F(CommandsTest, TheListRowCarriesTheStatusOfTheRunsLiveJob) {
    auto idle = create();
    auto id = create();
    auto job_id = ok("autoedit_run", {{"id", id}}).get<std::string>();
    // Lists afresh on each use, because listing is also what settles a project whose job has
    // ended. A missing row comes back as null: indexing it gives null, which equals no expected
    // status, and value() on it throws, so a lost row cannot pass for an idle one.
    auto row_of = [&](const std::string& which) {
        auto listed = ok("autoedit_list", json::object());
        auto row = std::find_if(listed.begin(), listed.end(), [&](const json& item) { return item["id"] == which; });
        return row == listed.end() ? json() : *row;
    };
    EXPECT_EQ(row_of(id)["jobStatus"], "queued");
    EXPECT_EQ(row_of(id)["status"], "running");
    EXPECT_EQ(row_of(idle).value("jobStatus", json()), nullptr);
    // Setting the status by hand stands in for a worker, since none runs on this state.
    jobs::set_job_status(*state, job_id, jobs::JobStatus::running);
    EXPECT_EQ(row_of(id)["jobStatus"], "running");
    // Once the job has ended the row has none, and the run is settled.
    jobs::set_job_status(*state, job_id, jobs::JobStatus::failed, std::string("Broken."));
    auto ended = row_of(id);
    EXPECT_EQ(ended.value("jobStatus", json()), nullptr) << ended.dump();
    EXPECT_EQ(ended["status"], "error");
}

TEST_F(CommandsTest, ARunCancelledWhileQueuedLeavesTheProjectIdle) {
    auto id = create();
    auto job_id = ok("autoedit_run", {{"id", id}}).get<std::string>();
    ASSERT_TRUE(jobs::cancel_job(*state, job_id));
    ASSERT_EQ(jobs::get_job(*state, job_id)->status, jobs::JobStatus::cancelled);

    // No worker ever picked the job up, so none could record the cancellation in the project. The
    // reading command has to notice it and take the project out of "running".
    auto project = ok("autoedit_get", {{"id", id}});
    EXPECT_EQ(project["status"], "idle");
    EXPECT_EQ(project["error"], "Cancelled by the user.");
    EXPECT_EQ(project["jobId"], nullptr);
    // The settled status must also be on disk, not just in the reply.
    EXPECT_EQ(stored(id).status, "idle");
    // And it can run again.
    EXPECT_TRUE(call("autoedit_run", {{"id", id}}).ok);
}

TEST_F(CommandsTest, ARunningProjectWhoseJobIsGoneOrFailedEndsInError) {
    // Two ways to lose a run: the project names a job that has no row, or one whose row says it
    // failed. Both must end the same way.
    for (bool row_exists : {false, true}) {
        auto id = create();
        auto p = stored(id);
        p.status = "running";
        // The step is marked as running too, because settling has to close the step as well as the
        // project.
        stage_entry_mut(p, "ingest").status = "running";
        if (row_exists) {
            auto job = jobs::create_unqueued_job(*state, "autoedit", "t", std::nullopt, std::nullopt, json::object());
            jobs::set_job_status(*state, job->id, jobs::JobStatus::failed, "boom");
            p.job_id = job->id;
        } else {
            // A fresh id that matches no job row.
            p.job_id = base::new_uuid();
        }
        ASSERT_TRUE(save_autoedit(state->data_dir, nullptr, p));
        auto listed = ok("autoedit_list", json::object());
        auto row = std::find_if(listed.begin(), listed.end(), [&](const json& item) { return item["id"] == id; });
        ASSERT_NE(row, listed.end());
        EXPECT_EQ((*row)["status"], "error");
        auto settled = stored(id);
        // The stored error is the general interruption message in both rounds; the job's own
        // "boom" is not carried over.
        EXPECT_EQ(settled.error, std::string(interrupted_message));
        EXPECT_EQ(stage_status(settled, "ingest"), "failed");
        EXPECT_FALSE(settled.job_id);
    }
}

TEST_F(CommandsTest, AFailedSaveWithdrawsTheQueuedJob) {
    auto id = create();
    // A folder where the temporary file has to go makes the save fail.
    fs::create_directories(state->data_dir / "autoedit" / id / "autoedit.json.tmp");
    // The reply is left unchecked; what counts is that the job does not stay queued for a project
    // that does not know about it.
    call("autoedit_run", {{"id", id}});
    auto listed = jobs::list_jobs(*state).value();
    // Creating a project makes no job, so the single row belongs to the run that could not be
    // saved.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].status, jobs::JobStatus::cancelled);
    EXPECT_EQ(stored(id).status, "idle");
}

TEST_F(CommandsTest, RunChecksTheStepName) {
    auto id = create();
    // Step names are matched exactly, capitals included, and the check comes before a job row is
    // made, as the empty job list below shows.
    EXPECT_EQ(refused("autoedit_run", {{"id", id}, {"fromStage", "Plan"}}), "Unknown step Plan");
    EXPECT_TRUE(jobs::list_jobs(*state).value().empty());
    auto job_id = ok("autoedit_run", {{"id", id}, {"fromStage", "background"}}).get<std::string>();
    auto params = jobs::read_job_params({job_id, state, nullptr, nullptr});
    EXPECT_EQ(params["fromStage"], "background");
}

TEST_F(CommandsTest, OptionChangesMarkFromTheEarliestChangedStepAndKeepTheStatus) {
    auto id = create();
    auto p = stored(id);
    // Puts the project into a finished state without a run, so that any "stale" seen later comes
    // from the option change.
    for (auto& entry : p.stages) entry.status = "done";
    p.status = "done";
    ASSERT_TRUE(save_autoedit(state->data_dir, nullptr, p));
    sink->clear();
    auto saved = ok("autoedit_update_options", {{"id", id}, {"options", {{"language", "cs"}, {"cleanAudio", false}}}});
    EXPECT_EQ(saved["status"], "done");
    std::vector<std::string> statuses;
    for (const auto& entry : saved["stages"]) statuses.push_back(entry["status"]);
    // Nine steps: the first stays done, and the other eight turn stale even where neither option
    // concerns them directly, because they come after the earliest affected step.
    EXPECT_EQ(statuses, (std::vector<std::string>{"done", "stale", "stale", "stale", "stale", "stale", "stale", "stale",
                                                  "stale"}));
    EXPECT_EQ(sink->payloads(autoedit_update_event).size(), 1u);
    EXPECT_EQ(stored(id).options.language, "cs");
    // The options are checked before the project is looked for.
    EXPECT_EQ(refused("autoedit_update_options", {{"id", "no-such"}, {"options", {{"targetSec", 4.9}}}}),
              "Target length must be 5 s to 60 min.");
}

TEST_F(CommandsTest, GetOpensTheOutputOnlyInsideTheProjectOrItsProductionsRenders) {
    auto id = create();
    auto project_dir = state->data_dir / "autoedit" / id;
    auto production_id = base::new_uuid();
    auto renders = state->data_dir / "productions" / production_id / "renders";
    fs::create_directories(renders);
    auto outside = temp.path() / "elsewhere" / "secret.mp4";
    fs::create_directories(outside.parent_path());
    for (const auto& file : {project_dir / "out.mp4", renders / "final.mp4", outside}) std::ofstream(file) << "x";
    struct Case {
        fs::path output;
        bool opened;
    };
    // Being in the right folder is not enough: a missing file and the project folder itself stay
    // closed. The case with ".." starts with the project folder as text but climbs out of it, so
    // comparing path prefixes alone would not do.
    std::vector<Case> cases = {
        {project_dir / "out.mp4", true},
        {renders / "final.mp4", true},
        {outside, false},
        {project_dir / ".." / ".." / "elsewhere" / "secret.mp4", false},
        {project_dir / "missing.mp4", false},
        {project_dir, false},
    };
    for (const auto& c : cases) {
        {
            // The lock lives in a block of its own because the hook takes the same mutex while
            // autoedit_get runs; holding it across the call would deadlock.
            std::lock_guard lock(allowed_mutex);
            allowed.clear();
        }
        auto p = stored(id);
        p.output_path = c.output.string();
        p.production_id = production_id;
        ASSERT_TRUE(save_autoedit(state->data_dir, nullptr, p));
        auto got = ok("autoedit_get", {{"id", id}});
        EXPECT_EQ(got["outputPath"], c.output.string());
        // Only the output path is looked up, since the same call may rightly allow the project's
        // source clip as well.
        EXPECT_EQ(was_allowed(c.output), c.opened) << c.output;
    }
    // A production id that is no id cannot lead out of the productions folder.
    auto p = stored(id);
    p.production_id = "../../elsewhere";
    p.output_path = outside.string();
    ASSERT_TRUE(save_autoedit(state->data_dir, nullptr, p));
    ok("autoedit_get", {{"id", id}});
    EXPECT_FALSE(was_allowed(outside));
}

// The recording may lie anywhere the user keeps it, but a stored source that is no media file
// (or no file at all) never reaches the page.
TEST_F(CommandsTest, GetOpensTheSourceOnlyWhenItIsAMediaFileOrInTheProjectsFolders) {
    auto id = create();
    auto project_dir = state->data_dir / "autoedit" / id;
    auto elsewhere = temp.path() / "elsewhere";
    // A folder whose name ends like a video, to show that the extension alone does not open it.
    fs::create_directories(elsewhere / "folder.mp4");
    for (const auto& file : {elsewhere / "talk.mov", elsewhere / "secret.txt", elsewhere / "id_ed25519",
                             state->data_dir / "library.key", project_dir / "notes.txt"})
        std::ofstream(file) << "x";
    struct Case {
        fs::path source;
        bool opened;
    };
    // The files made here hold a single letter, so talk.mov passes by its name and not by its
    // content. notes.txt passes only because it lies in the project folder, and the bare relative
    // name is refused although it matches the clip's file name.
    const std::vector<Case> cases = {
        {clip, true},
        {elsewhere / "talk.mov", true},
        {project_dir / "notes.txt", true},
        {elsewhere / "secret.txt", false},
        {elsewhere / "id_ed25519", false},
        {state->data_dir / "library.key", false},
        {elsewhere / "folder.mp4", false},
        {elsewhere / "gone.mp4", false},
        {fs::path("my.talk.mp4"), false},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(allowed_mutex);
            allowed.clear();
        }
        auto p = stored(id);
        p.source.path = c.source.string();
        ASSERT_TRUE(save_autoedit(state->data_dir, nullptr, p));
        auto got = ok("autoedit_get", {{"id", id}});
        EXPECT_EQ(got["source"]["path"], c.source.string());
        EXPECT_EQ(was_allowed(c.source), c.opened) << c.source;
        // A refused source must leave the set empty, which also catches the file being allowed
        // under another spelling. The project has no output here that could add an entry.
        if (!c.opened) {
            std::lock_guard lock(allowed_mutex);
            EXPECT_TRUE(allowed.empty()) << c.source;
        }
    }
}

TEST_F(CommandsTest, DeleteRemovesTheProjectFolderOnly) {
    auto id = create();
    // An extra file in the folder shows that deletion takes the whole folder with its contents,
    // not just the project document.
    std::ofstream(state->data_dir / "autoedit" / id / "proxy.mp4") << "x";
    EXPECT_EQ(ok("autoedit_delete", {{"id", id}}), json(nullptr));
    EXPECT_FALSE(fs::exists(state->data_dir / "autoedit" / id));
    EXPECT_TRUE(fs::exists(clip));
    EXPECT_EQ(refused("autoedit_delete", {{"id", id}}), "NOT_FOUND: The AI edit project does not exist.");
}

// ---- through the program

json answer(const test::ServeProcess& core, std::string_view command, const json& args) {
    auto reply = core.invoke(command, args.dump());
    // EXPECT instead of ASSERT, because the fatal macros need a function that returns nothing. A
    // failed call gives null, so the caller's own checks fail next.
    EXPECT_TRUE(reply) << reply.error().display();
    if (!reply) return nullptr;
    EXPECT_EQ(reply->status, 200) << command << ": " << reply->body;
    return json::parse(reply->body, nullptr, false);
}

TEST(AutoeditThroughTheProgram, EstimateCreateRunAndRefusals) {
    test::TempDir media;
    auto minute =
        test::make_video(media.path(), "minute.mp4", {.duration_sec = 60, .width = 160, .height = 90, .fps = 5});
    ASSERT_TRUE(minute) << minute.error().display();
    test::TempDir home;
    // Both temporary folders are declared before the process handle, so the handle is destroyed
    // first and the folders after it.
    auto core = test::ServeProcess::start(home.path());
    ASSERT_TRUE(core) << core.error().display();

    // Signed out, an edit is made on this computer alone and costs nothing.
    json priced = {{"usdExpected", 0.0}, {"usdMax", 0.0}, {"usdMin", 0.0}};
    EXPECT_EQ(answer(**core, "autoedit_estimate", {{"mediaPath", minute->string()}}), priced);
    // The estimate still gives a price for an aspect that creation refuses just below.
    EXPECT_EQ(answer(**core, "autoedit_estimate", {{"mediaPath", minute->string()}, {"options", {{"aspect", "2:3"}}}}),
              priced);

    // Invoked directly, because answer() would count any status other than 200 as a failure.
    auto bad = (*core)->invoke("autoedit_create",
                               json({{"mediaPath", minute->string()}, {"options", {{"aspect", "2:3"}}}}).dump());
    ASSERT_TRUE(bad);
    EXPECT_NE(bad->status, 200);
    EXPECT_EQ(json::parse(bad->body, nullptr, false)["error"], "Unknown aspect ratio: 2:3");
    EXPECT_FALSE(fs::exists((*core)->data_dir() / "autoedit"));

    EXPECT_EQ(answer(**core, "autoedit_styles", json::object()).size(), 8u);
    // The price is the minute's; the run only has to reach its end, which a short clip does
    // without a minute of preview video and offline transcription.
    auto clip = test::make_video(media.path(), "clip.mp4", {.duration_sec = 3, .width = 160, .height = 90, .fps = 5});
    ASSERT_TRUE(clip) << clip.error().display();
    auto project = answer(**core, "autoedit_create", {{"mediaPath", clip->string()}});
    auto id = project["id"].get<std::string>();
    auto listed = answer(**core, "autoedit_list", json::object());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], id);

    // The run goes to the program's workers and ends, one way or the other, with the job.
    auto job_id = answer(**core, "autoedit_run", {{"id", id}});
    ASSERT_TRUE(job_id.is_string());
    json job;
    // Polls up to 600 times with 100 ms between, so at least a minute passes before giving up. Any
    // status outside the three live ones ends the wait, and a job missing from the list is simply
    // asked for again. If the loop runs out, job stays null and the check after it fails.
    for (int k = 0; k < 600; ++k) {
        auto jobs_now = answer(**core, "list_jobs", json::object());
        auto it = std::find_if(jobs_now.begin(), jobs_now.end(), [&](const json& j) { return j["id"] == job_id; });
        if (it != jobs_now.end() && (*it)["status"] != "queued" && (*it)["status"] != "preparing" &&
            (*it)["status"] != "running") {
            job = *it;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(job.is_object()) << "the job did not end";
    auto after = answer(**core, "autoedit_get", {{"id", id}});
    EXPECT_NE(after["status"], "running");
    EXPECT_EQ(after["jobId"], nullptr);
    for (const auto& entry : after["stages"]) EXPECT_NE(entry["status"], "running") << entry.dump();
}

// The price the page shows before an AI edit holds what the run is then charged, and the
// project's cost is that charge: signed out nothing goes to the cloud and the price is nothing;
// signed in, every job the service charged (the transcription and the text calls, which the
// service bills in credits with no token counts) is in the cost, at the service's credit value.
TEST(AutoeditThroughTheProgram, ARunCostsWhatTheServiceChargedWithinTheEstimateShownBefore) {
    // Outside the private session the body stops here and leaves the work to run_inside; what
    // follows runs only where running_inside() holds.
    if (!test::running_inside()) return test::run_inside(test::Session::keyring, std::chrono::seconds(600));
    const auto& talk = made_talk::talk();
    ASSERT_TRUE(talk) << talk.error().display();
    auto standin = test::CloudStandinProcess::start();
    ASSERT_TRUE(standin) << standin.error().display();
    ASSERT_TRUE((*standin)->control("POST", "/_standin/config", json{{"requireVerifiedEmail", false}}));
    // The parentheses matter: they build an array of 200 copies of "immediate", where braces would
    // give an array of two elements.
    ASSERT_TRUE(
        (*standin)->control("POST", "/_standin/jobs/script", json{{"outcomes", json::array_t(200, "immediate")}}));
    test::TempDir home;
    auto core = test::ServeProcess::start(home.path(), {{"QUILLBAY_CLOUD_URL", (*standin)->base_url()}});
    ASSERT_TRUE(core) << core.error().display();
    const json source = {{"mediaPath", talk->video.string()}};

    struct Run {
        json estimate;
        // Starts at -1 so that a run that never got a job cannot pass for one that cost nothing.
        double cost = -1;
        std::string log;
    };
    // Takes one project from estimate to final cost. The estimate is asked for before the run and
    // with the same arguments as the creation, so the two figures can be compared.
    auto edit = [&](const json& options) {
        Run run;
        json args = source;
        args["options"] = options;
        run.estimate = test::serve_answer(**core, "autoedit_estimate", args);
        auto id = test::json_text(test::serve_answer(**core, "autoedit_create", args), "id");
        auto job_id = test::serve_answer(**core, "autoedit_run", {{"id", id}});
        if (!job_id.is_string()) return run;
        auto job = test::wait_for_job(**core, job_id.get<std::string>(), std::chrono::seconds(400));
        run.log = test::job_log_text(**core, job_id.get<std::string>());
        EXPECT_EQ(job.value("status", ""), "completed") << run.log;
        run.cost = test::serve_answer(**core, "autoedit_get", {{"id", id}}).value("costUsd", -1.0);
        return run;
    };
    // The frame of the recording, no drawn text and no music search keep the two runs short;
    // the stand-in's plan asks for no B-roll, so the transcription and the plan go to the cloud
    // either way.
    auto options = json::parse(qb::json::write_compact(default_autoedit_options()).value());
    options.update({{"aspect", "source"}, {"captions", false}, {"graphics", false}, {"sfx", false}, {"music", false}});

    // Signed out: transcribed and planned on this computer.
    auto offline = edit(options);
    EXPECT_EQ(offline.estimate, json({{"usdExpected", 0.0}, {"usdMax", 0.0}, {"usdMin", 0.0}}));
    EXPECT_EQ(offline.cost, 0.0) << offline.log;
    // Asked before signing in, while an empty list still proves that the offline run sent nothing
    // to these paths.
    auto asked = (*standin)->requests("/v1/ai/");
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->empty()) << asked->dump();

    const std::string password = "pw-" + base::hex_lower(base::random_bytes(10));
    test::serve_answer(**core, "cloud_register",
                       {{"email", "cut@example.org"}, {"password", password}, {"displayName", "Cutter"}});
    // Registering must also sign in; without that the second run would be another offline one and
    // the price checks would mean nothing.
    ASSERT_EQ(test::serve_answer(**core, "cloud_status", json::object())["signedIn"], true);
    auto online = edit(options);
    // The account is new and has made just this one run, so the sum of its usage items is the
    // run's charge.
    auto usage = test::serve_answer(**core, "cloud_request", {{"method", "GET"}, {"path", "/v1/usage"}});
    long charged = 0;
    std::string tasks;
    for (const auto& item : usage.value("items", json::array())) {
        charged += item.value("credits", 0L);
        tasks += test::json_text(item, "task") + " " + std::to_string(item.value("credits", 0L)) + "; ";
    }
    // The transcription and the plan's text call at the least.
    EXPECT_GE(charged, 2) << tasks;
    // One credit counts as 0.01, so 2 credits must show up as a cost of 0.02.
    EXPECT_NEAR(online.cost, static_cast<double>(charged) * 0.01, 1e-9) << tasks << "\n" << online.log;
    // The fallback values are picked to fail: a missing minimum reads as 1.0 and a missing maximum
    // as 0.0, so an incomplete estimate does not slip through.
    EXPECT_GE(online.cost, online.estimate.value("usdMin", 1.0)) << online.estimate.dump() << " " << tasks;
    EXPECT_LE(online.cost, online.estimate.value("usdMax", 0.0)) << online.estimate.dump() << " " << tasks;
    // Without music and B-roll the options fix the calls a run makes: the figure to expect lies
    // inside the range and the range spans no more than twice that figure.
    const double expected = online.estimate.value("usdExpected", -1.0);
    EXPECT_GE(expected, online.estimate.value("usdMin", 1.0)) << online.estimate.dump();
    // With an expected price of 0.03, for example, the maximum may be at most 0.06.
    EXPECT_LE(online.estimate.value("usdMax", 1.0), 2 * expected) << online.estimate.dump();
}

}  // namespace
}  // namespace qb::autoedit
