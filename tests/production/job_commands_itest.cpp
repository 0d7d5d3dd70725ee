// The queueing commands through the router on a real library database: the job rows they
// create (kind, title, stored parameter text), their checks in order, the busy refusal while a
// job of the production runs or waits, and the repair plan kept in step with the review stage.
#include <fstream>

#include <gtest/gtest.h>

#include "lib/commands.hpp"
#include "production_fixture.hpp"
#include "settings/settings.hpp"

namespace qb::production {
namespace {

using test_support::json;

class JobCommandsTest : public test_support::ProductionTest {
protected:
    void SetUp() override {
        ProductionTest::SetUp();
        // The jobs panel's commands too, and the retry rule the setup step installs.
        register_all_commands();
        register_production_retry_checks(state->job_queue);
        state->job_queue.set_app_handle(jobs_sink);
    }
    // Where the queue sends "job://update".
    std::shared_ptr<qb::test::RecordingSink> jobs_sink = std::make_shared<qb::test::RecordingSink>();
    // The stored kind, title and parameter text of a job.
    std::vector<std::string> job_row(const json& job) {
        std::string id = job["id"];
        return {query_text("SELECT kind FROM jobs WHERE id = '" + id + "'"),
                query_text("SELECT title FROM jobs WHERE id = '" + id + "'"),
                query_text("SELECT params_json FROM jobs WHERE id = '" + id + "'")};
    }
    // Ends every job, so that the next command of a test is not refused as busy.
    void finish_jobs() { sql("UPDATE jobs SET status = 'completed'"); }
    int job_count() { return std::stoi(query_text("SELECT COUNT(*) || '' FROM jobs")); }
    std::string job_status(const std::string& id) {
        return query_text("SELECT status FROM jobs WHERE id = '" + id + "'");
    }
};

// The keys of a JSON object's text in the order they were written.
std::vector<std::string> keys_in_order(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST_F(JobCommandsTest, EachCommandQueuesItsKindTitleAndParameters) {
    auto p = store_full("ready");
    const std::string id = p.id;
    auto candidate = stored_value(id)["storyboard"]["scenes"][0]["alternatives"][0];
    auto local = dir.path() / "mine.mp4";
    std::ofstream(local) << "video";
    struct Case {
        std::string command;
        json args;
        std::string kind;
        std::string title;
        json params;
    };
    const Case cases[] = {
        {"run_production", {{"id", id}}, "production", "Production: The storm nobody saw coming",
         {{"fromStage", nullptr}, {"id", id}, {"untilStage", nullptr}}},
        {"run_production", {{"id", id}, {"fromStage", "script"}}, "production", "Production: The storm nobody saw coming",
         {{"fromStage", "script"}, {"id", id}, {"untilStage", nullptr}}},
        {"run_production", {{"id", id}, {"fromStage", "review"}, {"untilStage", "research"}}, "production",
         "Production: The storm nobody saw coming", {{"fromStage", "review"}, {"id", id}, {"untilStage", "research"}}},
        {"fix_production", {{"id", id}, {"instruction", "   "}}, "fix", "Fix & re-render",
         {{"id", id}, {"instruction", nullptr}}},
        {"fix_production", {{"id", id}, {"instruction", "  louder music \n"}}, "fix", "Fix & re-render",
         {{"id", id}, {"instruction", "louder music"}}},
        {"edit_production", {{"id", id}, {"instruction", " Make the intro shorter "}}, "edit",
         "Edit:  Make the intro shorter ", {{"id", id}, {"instruction", " Make the intro shorter "}}},
        {"regenerate_scene", {{"id", id}, {"sceneId", "s01-cold-open"}, {"what", "visual"}}, "scene",
         "Scene s01-cold-open: regenerate (visual)",
         {{"id", id}, {"instruction", nullptr}, {"sceneId", "s01-cold-open"}, {"what", "visual"}}},
        {"regenerate_scene", {{"id", id}, {"sceneId", "s02-city"}, {"what", "all"}, {"instruction", ""}}, "scene",
         "Scene s02-city: regenerate (all)", {{"id", id}, {"instruction", ""}, {"sceneId", "s02-city"}, {"what", "all"}}},
        {"render_production", {{"id", id}, {"kind", "final"}, {"profileId", "reels"}}, "render", "Render (final, reels)",
         {{"id", id}, {"kind", "final"}, {"profileId", "reels"}}},
        {"choose_scene_asset", {{"id", id}, {"sceneId", "s01-cold-open"}, {"candidate", candidate}}, "asset_fetch",
         "Scene s01-cold-open: new shot",
         {{"candidate", candidate}, {"id", id}, {"localPath", nullptr}, {"sceneId", "s01-cold-open"}}},
        {"choose_scene_asset", {{"id", id}, {"sceneId", "s01-cold-open"}, {"localPath", local.string()}}, "asset_fetch",
         "Scene s01-cold-open: new shot",
         {{"candidate", nullptr}, {"id", id}, {"localPath", local.string()}, {"sceneId", "s01-cold-open"}}},
        {"regenerate_script_section", {{"id", id}, {"sectionId", "nope"}}, "script_section",
         "Script: rewrite section nope", {{"id", id}, {"instruction", nullptr}, {"sectionId", "nope"}}},
    };
    for (const auto& c : cases) {
        sink.clear();
        jobs_sink->clear();
        auto job = ok(c.command, c.args);
        EXPECT_EQ(job["kind"], c.kind);
        EXPECT_EQ(job["status"], "queued");
        EXPECT_TRUE(job["projectId"].is_null());
        EXPECT_TRUE(job["mediaId"].is_null());
        // The stored text is compact with its keys in byte order.
        EXPECT_EQ(job_row(job), (std::vector<std::string>{c.kind, c.title, c.params.dump()})) << c.command;
        ASSERT_EQ(jobs_sink->payloads("job://update").size(), 1u) << c.command;
        EXPECT_EQ(json::parse(jobs_sink->payloads("job://update")[0]), job);
        // A production run is named in the document before a worker may take it, so that every
        // screen can show it waiting; the other kinds leave the document alone.
        auto updates = sink.payloads("production://update");
        if (c.command == "run_production") {
            ASSERT_EQ(updates.size(), 1u);
            EXPECT_EQ(json::parse(updates[0])["jobId"], job["id"]);
            EXPECT_EQ(stored(id).job_id, job["id"].get<std::string>());
        } else {
            EXPECT_TRUE(updates.empty()) << c.command;
        }
        finish_jobs();
    }
    auto after = stored(id);
    after.job_id = p.job_id;
    after.updated_at = p.updated_at;
    EXPECT_EQ(after, p) << "queueing changes nothing else in the production";
}

TEST_F(JobCommandsTest, TitlesTakeTheFirstFiftyCharactersWhole) {
    auto p = store_full("draft");
    p.title = std::string(20, 'a') + std::string(50, 'b');
    ASSERT_TRUE(save_production(*state, nullptr, p));
    auto job = ok("run_production", {{"id", p.id}});
    EXPECT_EQ(job["title"], "Production: " + std::string(20, 'a') + std::string(30, 'b'));
    finish_jobs();
    std::string accented;
    for (int i = 0; i < 60; ++i) accented += "\u00e9";
    job = ok("edit_production", {{"id", p.id}, {"instruction", accented}});
    EXPECT_EQ(job["title"].get<std::string>(), "Edit: " + accented.substr(0, 100));
}

TEST_F(JobCommandsTest, ChecksRunInOrderAndQueueNothing) {
    auto p = store_full("ready");
    std::string fresh = create()["id"];
    auto no_final = store_full("ready");
    no_final.renders.erase(no_final.renders.begin() + 1);  // only the preview is left
    ASSERT_TRUE(save_production(*state, nullptr, no_final));
    auto no_timeline = store_full("ready");
    no_timeline.timeline.reset();
    ASSERT_TRUE(save_production(*state, nullptr, no_timeline));
    auto folder = dir.path() / "a-folder";
    std::filesystem::create_directories(folder);
    auto local = dir.path() / "mine.mp4";
    std::ofstream(local) << "video";
    std::string letters_1995(1995, 'x');

    struct Case {
        std::string command;
        json args;
        std::string error;
    };
    const Case cases[] = {
        {"run_production", {{"id", p.id}, {"fromStage", "Research"}}, "Unknown stage Research"},
        {"run_production", {{"id", p.id}, {"untilStage", ""}}, "Unknown stage "},
        {"run_production", {{"id", "nope"}, {"fromStage", "Research"}}, "NOT_FOUND: Production does not exist."},
        {"fix_production", {{"id", "nope"}, {"instruction", " " + std::string(2001, 'x') + " "}},
         "The instruction must be at most 2000 characters."},
        {"fix_production", {{"id", fresh}}, "Fixes are possible once the video has been rendered."},
        {"fix_production", {{"id", no_final.id}}, "Fixes are possible once the video has been rendered."},
        {"fix_production", {{"id", no_timeline.id}}, "Fixes are possible once the video has been rendered."},
        {"edit_production", {{"id", "nope"}, {"instruction", "   "}}, "The instruction must be 1\u20132000 characters."},
        {"edit_production", {{"id", "nope"}, {"instruction", letters_1995 + std::string(10, ' ')}},
         "The instruction must be 1\u20132000 characters."},
        {"edit_production", {{"id", fresh}, {"instruction", "Shorter"}},
         "Edits in words are possible only after the storyboard."},
        {"regenerate_scene", {{"id", "nope"}, {"sceneId", "s1"}, {"what", "Visual"}}, "Unknown regenerate option."},
        {"render_production", {{"id", "nope"}, {"kind", "final"}, {"profileId", "youtube"}}, "Unknown export profile."},
        {"render_production", {{"id", "nope"}, {"kind", "draft"}, {"profileId", "youtube"}}, "Unknown render type."},
        {"render_production", {{"id", fresh}, {"kind", "preview"}, {"profileId", "preview"}},
         "The edit (timeline) has to run first."},
        {"choose_scene_asset", {{"id", "nope"}, {"sceneId", "s1"}}, "Choose a shot or a file."},
        {"choose_scene_asset", {{"id", "nope"}, {"sceneId", "s1"}, {"localPath", "mine.mp4"}},
         "NOT_FOUND: File does not exist: mine.mp4"},
        {"choose_scene_asset", {{"id", "nope"}, {"sceneId", "s1"}, {"localPath", folder.string()}},
         "NOT_FOUND: File does not exist: " + folder.string()},
        {"choose_scene_asset", {{"id", "nope"}, {"sceneId", "s1"}, {"localPath", "/no/such/file.mp4"}},
         "NOT_FOUND: File does not exist: /no/such/file.mp4"},
        {"regenerate_script_section", {{"id", "nope"}, {"sectionId", "s1"}}, "NOT_FOUND: Production does not exist."},
        // A scene the storyboard does not hold is refused before a job could fail on it, and so
        // is any scene of a production without a storyboard.
        {"regenerate_scene", {{"id", p.id}, {"sceneId", "sc404"}, {"what", "visual"}}, "NOT_FOUND: Scene does not exist."},
        {"regenerate_scene", {{"id", fresh}, {"sceneId", "s01-cold-open"}, {"what", "all"}},
         "NOT_FOUND: Scene does not exist."},
        {"choose_scene_asset", {{"id", p.id}, {"sceneId", "S01-COLD-OPEN"}, {"localPath", local.string()}},
         "NOT_FOUND: Scene does not exist."},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args.dump();
    EXPECT_EQ(job_count(), 0);

    // The limits themselves pass: 2000 characters after trimming, 2000 accented letters (4000 bytes).
    ok("fix_production", {{"id", p.id}, {"instruction", "  " + std::string(2000, 'x') + "  "}});
    finish_jobs();
    std::string accented;
    for (int i = 0; i < 2000; ++i) accented += "\u00e1";
    ok("edit_production", {{"id", p.id}, {"instruction", accented}});
    EXPECT_EQ(job_count(), 2);
}

TEST_F(JobCommandsTest, AProductionWithALiveJobRefusesAnother) {
    const std::string busy = "A production is already running \u2013 wait for it to finish or cancel it.";
    auto running = store_full("running");
    EXPECT_EQ(error_of("run_production", {{"id", running.id}}), busy);
    EXPECT_EQ(error_of("render_production", {{"id", running.id}, {"kind", "final"}, {"profileId", "tiktok"}}), busy);
    EXPECT_EQ(job_count(), 0);

    for (const char* status : {"failed", "cancelled", "ready", "needs_attention", "draft"}) {
        auto p = store_full(status);
        auto first = ok("run_production", {{"id", p.id}});
        // The first job has not started, so the stored status still says nothing; its row does.
        for (const char* job_status : {"queued", "preparing", "running", "paused"}) {
            sql(fmt::format("UPDATE jobs SET status = '{}' WHERE id = '{}'", job_status, first["id"].get<std::string>()));
            EXPECT_EQ(error_of("edit_production", {{"id", p.id}, {"instruction", "Shorter"}}), busy) << job_status;
            EXPECT_EQ(error_of("regenerate_script_section", {{"id", p.id}, {"sectionId", "s1"}}), busy) << job_status;
        }
        // A job of another production, or of another kind, or a finished one, is no obstacle.
        auto other = store_full("ready");
        sql(fmt::format("UPDATE jobs SET status = 'completed' WHERE id = '{}'", first["id"].get<std::string>()));
        ok("run_production", {{"id", other.id}});
        sql(fmt::format("INSERT INTO jobs (id, kind, title, status, created_at, params_json) VALUES ('{}', "
                        "'thumbnail', 't', 'running', '2025-01-01T00:00:00.000Z', '{{\"id\":\"{}\"}}')",
                        base::new_uuid(), p.id));
        sql("INSERT INTO jobs (id, kind, title, status, created_at, params_json) VALUES ('" + base::new_uuid() +
            "', 'fix', 't', 'queued', '2025-01-01T00:00:00.000Z', 'not json')");
        ok("edit_production", {{"id", p.id}, {"instruction", "Shorter"}});
        EXPECT_EQ(error_of("run_production", {{"id", p.id}}), busy);
        finish_jobs();
    }
}

// Every answer that carries a job writes it as the jobs panel and "job://update" do.
TEST_F(JobCommandsTest, EveryJobAnswerWritesTheJobsOwnKeyOrder) {
    const std::vector<std::string> job_keys = {"id",    "kind",      "title",   "status",    "progress",  "message",
                                               "error", "projectId", "mediaId", "createdAt", "startedAt", "finishedAt"};
    auto p = store_full("ready");
    const std::string id = p.id;
    auto candidate = stored_value(id)["storyboard"]["scenes"][0]["alternatives"][0];
    const std::pair<std::string, json> commands[] = {
        {"run_production", {{"id", id}}},
        {"regenerate_script_section", {{"id", id}, {"sectionId", "s1"}}},
        {"regenerate_scene", {{"id", id}, {"sceneId", "s01-cold-open"}, {"what", "all"}}},
        {"render_production", {{"id", id}, {"kind", "final"}, {"profileId", "reels"}}},
        {"fix_production", {{"id", id}}},
        {"edit_production", {{"id", id}, {"instruction", "Shorter"}}},
        {"choose_scene_asset", {{"id", id}, {"sceneId", "s01-cold-open"}, {"candidate", candidate}}},
    };
    for (const auto& [command, args] : commands) {
        jobs_sink->clear();
        auto answer = call(command, args);
        ASSERT_TRUE(answer.ok) << command << ": " << answer.text;
        EXPECT_EQ(keys_in_order(nlohmann::ordered_json::parse(answer.text)), job_keys) << command;
        ASSERT_EQ(jobs_sink->payloads("job://update").size(), 1u) << command;
        EXPECT_EQ(keys_in_order(nlohmann::ordered_json::parse(jobs_sink->payloads("job://update")[0])), job_keys)
            << command;
        finish_jobs();
    }
    auto listed = call("list_jobs", json::object());
    ASSERT_TRUE(listed.ok) << listed.text;
    auto list = nlohmann::ordered_json::parse(listed.text);
    ASSERT_EQ(list.size(), 7u);
    for (const auto& job : list) EXPECT_EQ(keys_in_order(job), job_keys);
}

TEST_F(JobCommandsTest, ARetryObeysTheOneLiveJobRule) {
    const std::string busy = "A production is already running \u2013 wait for it to finish or cancel it.";
    auto p = store_full("ready");
    std::string old_job = ok("run_production", {{"id", p.id}})["id"];
    sql("UPDATE jobs SET status = 'failed', error = 'boom' WHERE id = '" + old_job + "'");
    std::string live = ok("render_production", {{"id", p.id}, {"kind", "final"}, {"profileId", "reels"}})["id"];

    // While the render waits or runs, the old run may not go back in the queue.
    for (const char* live_status : {"queued", "preparing", "running", "paused"}) {
        sql(fmt::format("UPDATE jobs SET status = '{}' WHERE id = '{}'", live_status, live));
        jobs_sink->clear();
        EXPECT_EQ(error_of("retry_job", {{"id", old_job}}), busy) << live_status;
        EXPECT_EQ(job_status(old_job), "failed");
        EXPECT_EQ(query_text("SELECT error FROM jobs WHERE id = '" + old_job + "'"), "boom");
        EXPECT_TRUE(jobs_sink->payloads("job://update").empty()) << live_status;
    }
    EXPECT_EQ(job_count(), 2);

    // A production that says it is running refuses it too, as run_production does.
    sql(fmt::format("UPDATE jobs SET status = 'completed' WHERE id = '{}'", live));
    auto running = stored(p.id);
    running.status = "running";
    ASSERT_TRUE(save_production(*state, nullptr, running));
    EXPECT_EQ(error_of("retry_job", {{"id", old_job}}), busy);
    EXPECT_EQ(error_of("run_production", {{"id", p.id}}), busy);
    running.status = "failed";
    ASSERT_TRUE(save_production(*state, nullptr, running));

    // Once nothing else works on the production, the retry goes through; jobs of other kinds,
    // of other productions and of a production that is gone are not held back.
    auto retried = ok("retry_job", {{"id", old_job}});
    EXPECT_EQ(retried["status"], "queued");
    EXPECT_EQ(error_of("run_production", {{"id", p.id}}), busy);
    sql("INSERT INTO jobs (id, kind, title, status, created_at, params_json) VALUES ('gone', 'render', 'R', "
        "'failed', '2025-01-01T00:00:00.000Z', '{\"id\":\"no-such-production\"}')");
    EXPECT_EQ(ok("retry_job", {{"id", "gone"}})["status"], "queued");
    sql("INSERT INTO jobs (id, kind, title, status, created_at, params_json) VALUES ('thumb', 'thumbnail', 'T', "
        "'failed', '2025-01-01T00:00:00.000Z', '{\"id\":\"" +
        p.id + "\"}')");
    EXPECT_EQ(ok("retry_job", {{"id", "thumb"}})["status"], "queued");
}

// Rows a later version wrote and texts that are not UTF-8 (a tool's output, say) must not
// break the jobs panel or the media list.
TEST_F(JobCommandsTest, JobAndMediaAnswersSurviveUnknownStatusesAndBadBytes) {
    sql("INSERT INTO jobs (id, kind, title, status, created_at) VALUES "
        "('w1', 'render', 'Old', 'archived', '2025-01-01T00:00:00.000Z')");
    sql("INSERT INTO jobs (id, kind, title, status, error, created_at) VALUES "
        "('w2', 'import_media', CAST(X'436C6970FF2E6D7034' AS TEXT), 'failed', CAST(X'626164FE' AS TEXT), "
        "'2025-01-02T00:00:00.000Z')");
    sql("INSERT INTO job_logs (job_id, at, level, text) VALUES "
        "('w2', '2025-01-02T00:00:01.000Z', 'error', CAST(X'666670726F62653A20C328' AS TEXT))");
    sql("INSERT INTO projects (id, name, created_at, updated_at) VALUES "
        "('pr1', 'Holiday', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z')");
    sql("INSERT INTO media (id, project_id, path, file_name, status, created_at) VALUES "
        "('m1', 'pr1', '/nowhere/a.mp4', 'a.mp4', 'archived', '2025-01-01T00:00:00.000Z')");

    auto listed = call("list_jobs", json::object());
    ASSERT_TRUE(listed.ok) << listed.text;
    ASSERT_EQ(listed.value.size(), 2u);
    EXPECT_EQ(listed.value[0]["title"], "Clip\uFFFD.mp4");
    EXPECT_EQ(listed.value[0]["error"], "bad\uFFFD");
    EXPECT_EQ(listed.value[1]["status"], "archived");

    auto lines = call("get_job_logs", {{"id", "w2"}});
    ASSERT_TRUE(lines.ok) << lines.text;
    EXPECT_EQ(lines.value[0]["text"], "ffprobe: \uFFFD(");

    EXPECT_EQ(error_of("cancel_job", {{"id", "w1"}}),
              "The job has the status \"archived\", which this version does not know.");

    // The retry answers the job it queued, its title repaired in the answer only.
    jobs_sink->clear();
    auto retried = call("retry_job", {{"id", "w2"}});
    ASSERT_TRUE(retried.ok) << retried.text;
    EXPECT_EQ(retried.value["status"], "queued");
    EXPECT_EQ(retried.value["title"], "Clip\uFFFD.mp4");
    EXPECT_EQ(job_status("w2"), "queued");
    ASSERT_EQ(jobs_sink->payloads("job://update").size(), 1u);
    EXPECT_EQ(json::parse(jobs_sink->payloads("job://update")[0]), retried.value);

    auto media = call("list_media", {{"projectId", "pr1"}});
    ASSERT_TRUE(media.ok) << media.text;
    ASSERT_EQ(media.value.size(), 1u);
    EXPECT_EQ(media.value[0]["status"], "archived");
}

TEST_F(JobCommandsTest, TheRepairPlanKeepsTheReviewSummaryInStep) {
    auto p = store_full("ready");
    EXPECT_EQ(error_of("plan_production_fix", {{"id", "nope"}}), "NOT_FOUND: Production does not exist.");

    // The stored report's findings, planned by the edit builder's planner; a described change
    // is priced as an AI edit, and only then.
    const std::string summary = "3 things to fix (3 need your description)";
    auto breakdown_names = [](const json& plan) {
        std::vector<std::string> names;
        for (const auto& line : plan["breakdown"]) names.push_back(line.value("label", line.dump()));
        return names;
    };
    auto plan = ok("plan_production_fix", {{"id", p.id}, {"hasInstruction", true}});
    EXPECT_EQ(plan["summary"], summary);
    auto described = breakdown_names(plan);
    EXPECT_NE(std::find(described.begin(), described.end(), "Your change (AI edit)"), described.end()) << plan.dump();
    EXPECT_EQ(stored(p.id).stages[8].summary, summary);
    EXPECT_EQ(sink.payloads("production://update").size(), 1u);
    // In step already: no second save.
    auto undescribed = breakdown_names(ok("plan_production_fix", {{"id", p.id}}));
    EXPECT_EQ(std::find(undescribed.begin(), undescribed.end(), "Your change (AI edit)"), undescribed.end());
    EXPECT_EQ(sink.payloads("production://update").size(), 1u);

    // No report, a stale review or a running production: the plan is answered, nothing saved.
    auto no_qc = store_full("ready");
    no_qc.qc.reset();
    ASSERT_TRUE(save_production(*state, nullptr, no_qc));
    auto stale = store_full("ready");
    stale.stages[8].status = "stale";
    ASSERT_TRUE(save_production(*state, nullptr, stale));
    auto running = store_full("running");
    for (const auto& other : {no_qc, stale, running}) {
        ok("plan_production_fix", {{"id", other.id}});
        EXPECT_EQ(stored(other.id), other);
    }
    EXPECT_EQ(sink.payloads("production://update").size(), 1u);
}

TEST_F(JobCommandsTest, TheRepairPlanIsPricedForTheProductionsQualityTier) {
    // The stored production has a final render and no review of it, so the plan offers one; what
    // the fixes that review finds may cost depends on the picture quality the tier buys.
    auto found_fixes_price = [&](const std::string& tier) {
        auto p = store_full("ready");
        p.settings.quality = tier;
        EXPECT_TRUE(save_production(*state, nullptr, p));
        auto plan = ok("plan_production_fix", {{"id", p.id}});
        EXPECT_EQ(plan["needsReview"], true) << plan.dump();
        for (const auto& line : plan["breakdown"])
            if (line.value("label", "") == "Fixes it finds (if any)") return line.value("usd", -1.0);
        ADD_FAILURE() << tier << ": " << plan.dump();
        return -1.0;
    };
    EXPECT_DOUBLE_EQ(found_fixes_price("premium"), 0.126);
    EXPECT_DOUBLE_EQ(found_fixes_price("balanced"), 0.09);
    EXPECT_DOUBLE_EQ(found_fixes_price("economy"), 0.09);
}

}  // namespace
}  // namespace qb::production
