// The stage driver and the stage records on a real database: the cases of the driver as a case
// file run with fake bodies, the frame a stage start and finish write, saves that fail, and the
// texts of the stage summaries.
#include <cmath>
#include <sstream>

#include "pipeline_fixture.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"

namespace qb::pipeline {
namespace {

using nlohmann::json;

using test_support::PipelineTest;

// The fixture turns one text case into a whole driver run and writes what can be observed of it
// back as text; the other tests build their context by hand to look at single stages and saves.
class StageDriverTest : public PipelineTest {
protected:
    // Runs one case of driver.cases and describes what happened.
    std::string run_case(const qb::test::Case& c) {
        // A word such as "from=voice" becomes options["from"] = "voice". A bare word is kept with
        // an empty value, and a repeated key takes its last value. Values cannot hold spaces,
        // because the words are split on whitespace.
        std::map<std::string, std::string> options;
        std::istringstream words(c.command);
        std::string word;
        words >> word;  // "run"
        while (words >> word) {
            auto eq = word.find('=');
            options[word.substr(0, eq)] = eq == std::string::npos ? "" : word.substr(eq + 1);
        }
        // An absent option answers nullopt, which is also what the driver gets for a missing
        // "from" or "until". An option given without a value answers an empty string, so the two
        // stay distinct.
        auto option = [&](const std::string& key) -> std::optional<std::string> {
            auto it = options.find(key);
            if (it == options.end()) return std::nullopt;
            return it->second;
        };

        // The cases of the file share one fixture, so what the previous case recorded has to go
        // first; otherwise its body calls would be reported as part of this run.
        calls.clear();
        extras.clear();
        sink->clear();
        install_fake_bodies();
        if (auto failing = option("fail"))
            before_finish(*failing, [](StageContext&) -> Status { return fail(AppError::io("disk full")); });
        if (auto cancelling = option("cancel-in"))
            before_finish(*cancelling, [](StageContext& ctx) -> Status {
                // The hook raises the job's flag and still reports success, so a cancelled ending
                // must come from the code that looks at the flag and not from an error of the
                // body.
                ctx.job.cancel->store(true);
                return {};
            });

        // The input holds pairs of stage name and status. Stages it does not name keep the status
        // make_production gave them. Each name must have a record in the production, since the
        // pointer found is used without a check.
        auto p = make_production([&](production::Production& p) {
            std::istringstream lines(c.input);
            std::string name, status;
            while (lines >> name >> status) production::find_stage_state(p, name)->status = status;
        });
        auto job_id = make_job("production", json{{"id", p.id}});
        auto job = context_for(job_id);
        StageContext ctx{std::nullopt, p, job, stages()};
        auto result = runner::run_production_stages(ctx, option("from"), option("until"));

        // A body called for voice over 0.4 to 0.55 is written as "voice 0.40-0.55", and calls are
        // joined with " | ". Ranges are rounded to two decimals, so smaller differences do not
        // show in a case.
        std::string out = "ran: ";
        auto made = body_calls();
        if (made.empty()) out += "nothing";
        for (std::size_t i = 0; i < made.size(); ++i)
            out += fmt::format("{}{} {:.2f}-{:.2f}", i ? " | " : "", made[i].stage, made[i].from, made[i].to);
        auto progress = progress_of(job_id);
        out += "\nprogress: ";
        if (progress.empty()) out += "none";
        for (std::size_t i = 0; i < progress.size(); ++i) out += (i ? " | " : "") + progress[i];
        // The line is left out when no body ran: front() on an empty vector is undefined.
        if (!made.empty()) out += "\nfirst body saw: " + made.front().statuses;
        out += "\nresult: " + (result ? std::string("ok") : result.error().display());
        out += fmt::format("\nsaves: {}", saves_of(p.id));
        // The statuses come from the context's production in memory, not from the stored row, so
        // they show the driver's view even where a save did not get through.
        for (const auto& s : ctx.production.stages) out += "\n" + s.stage + " " + s.status;
        return out;
    }
};

TEST_F(StageDriverTest, RunsTheCasesOfTheDriver) {
    qb::test::check_case_file(std::filesystem::path(qb::test::fixtures_dir) / "pipeline" / "driver.cases",
                              [&](const qb::test::Case& c) { return run_case(c); });
}

TEST_F(StageDriverTest, AStartClearsAnEarlierFailureAndKeepsTheSummaryUntilTheFinish) {
    // Each field is filled beforehand, so that the checks below can tell a field that start
    // replaced from one it cleared or kept.
    auto p = make_production([](production::Production& p) {
        auto* voice = production::find_stage_state(p, "voice");
        voice->status = "failed";
        voice->summary = "3 scenes";
        voice->error = "File: disk full";
        voice->started_at = "2025-01-31T09:05:07.042Z";
        voice->finished_at = "2025-01-31T09:05:41.310Z";
    });
    auto job_id = make_job("production", json{{"id", p.id}});
    auto job = context_for(job_id);
    StageContext ctx{std::nullopt, p, job, stages()};

    ASSERT_TRUE(start_stage(ctx, "voice", 0.27));
    // stored answers a temporary production. The dereference copies the record out while that
    // production still lives; a pointer kept beyond this statement would dangle.
    auto started = *production::find_stage_state(stored(p.id), "voice");
    EXPECT_EQ(started.status, "running");
    EXPECT_EQ(started.summary, "3 scenes");
    EXPECT_EQ(started.error, std::nullopt);
    EXPECT_EQ(started.finished_at, std::nullopt);
    ASSERT_TRUE(started.started_at);
    // The new time comes from the running clock, so the test can ask no more than that it differs
    // from the old one.
    EXPECT_NE(*started.started_at, "2025-01-31T09:05:07.042Z");
    // Exactly one progress entry is expected: the fraction handed to start_stage, then the stage's
    // label and an ellipsis.
    EXPECT_EQ(progress_of(job_id), std::vector<std::string>{"0.27 Voiceover \u2026"});

    // The last argument makes the finish a skip: with true the status becomes "skipped", and the
    // summary given replaces the old "3 scenes".
    ASSERT_TRUE(finish_stage(ctx, "voice", "No voiceover", true));
    auto finished = *production::find_stage_state(stored(p.id), "voice");
    EXPECT_EQ(finished.status, "skipped");
    EXPECT_EQ(finished.summary, "No voiceover");
    EXPECT_EQ(finished.started_at, started.started_at);
    ASSERT_TRUE(finished.finished_at);
    // Comparing the strings compares the times as long as both have the same fixed-width form,
    // such as 2025-01-31T09:05:07.042Z. Equality is allowed because start and finish may fall in
    // the same millisecond.
    EXPECT_GE(*finished.finished_at, *started.started_at);
}

TEST(StepRates, AFinishedStepsPaceIsItsSecondsForEachSecondOfVideo) {
    auto stage = [](std::string status, std::optional<std::string> start, std::optional<std::string> end) {
        production::StageState s;
        s.stage = "render";
        s.status = std::move(status);
        s.started_at = std::move(start);
        s.finished_at = std::move(end);
        return s;
    };
    const std::string at = "2026-12-28T11:00:00.000Z";
    // Both rows come to a pace of 2.0: 60 s of work for 30 s of video, and 23:59:30.500 to
    // 00:00:00.500, which is 30 s, for 15 s of video. The second also needs the date and the
    // "+00:00" offset to be read.
    const std::pair<std::string, std::pair<production::StageState, double>> paced[] = {
        {"a minute for 30 s", {stage("done", at, "2026-12-28T11:01:00.000Z"), 30.0}},
        {"across midnight, offset form",
         {stage("done", "2026-12-27T23:59:30.500+00:00", "2026-12-28T00:00:00.500+00:00"), 15.0}},
    };
    EXPECT_DOUBLE_EQ(*step_rate_of(paced[0].second.first, paced[0].second.second), 2.0) << paced[0].first;
    EXPECT_DOUBLE_EQ(*step_rate_of(paced[1].second.first, paced[1].second.second), 2.0) << paced[1].first;
    // Each row spoils one thing about the first paced row. A length of 0 would divide by zero, the
    // clock set back gives minus 60 s, and the sleeping machine gives eleven days, or 31680 s for
    // each second of video. All of them must answer no pace.
    const std::pair<std::string, std::pair<production::StageState, double>> unpaced[] = {
        {"skipped", {stage("skipped", at, "2026-12-28T11:01:00.000Z"), 30.0}},
        {"still running", {stage("running", at, std::nullopt), 30.0}},
        {"no start (an aged record)", {stage("done", std::nullopt, "2026-12-28T11:01:00.000Z"), 30.0}},
        {"no length asked", {stage("done", at, "2026-12-28T11:01:00.000Z"), 0.0}},
        {"a clock set back", {stage("done", at, "2026-12-28T10:59:00.000Z"), 30.0}},
        {"a machine that slept", {stage("done", at, "2027-01-08T11:00:00.000Z"), 30.0}},
        {"a damaged time", {stage("done", "yesterday", "2026-12-28T11:01:00.000Z"), 30.0}},
    };
    for (const auto& [what, c] : unpaced) EXPECT_FALSE(step_rate_of(c.first, c.second)) << what;
}

TEST_F(StageDriverTest, TheLibraryKeepsEachStepsLastPacesAndAnswersTheirMiddle) {
    auto conn = state->db.lock();
    EXPECT_EQ(measured_step_rates(*conn), json::object());
    // A value an older or damaged library left under the key counts as none and is replaced.
    ASSERT_TRUE(db::kv_put(*conn, step_rates_key, "{not json"));
    EXPECT_EQ(measured_step_rates(*conn), json::object());
    for (double rate : {3.0, 1.0, 2.0}) record_step_rate(*conn, "render", rate);
    record_step_rate(*conn, "voice", 0.5);
    // A NaN must not enter the list: it compares false with every number and would upset the
    // ordering that a middle value depends on. The pace of voice therefore stays 0.5.
    record_step_rate(*conn, "voice", std::nan(""));
    // Sorted, the three render paces are 1, 2 and 3, so their middle is 2. A step with a single
    // pace answers that pace.
    EXPECT_EQ(measured_step_rates(*conn), (json{{"render", 2.0}, {"voice", 0.5}}));
    // Only the last runs count: a slow machine replaced by a fast one is soon read as fast.
    for (int k = 0; k < 9; ++k) record_step_rate(*conn, "render", 0.25);
    // After nine runs at 0.25 the older paces 3, 1 and 2 no longer hold the middle.
    EXPECT_EQ(measured_step_rates(*conn)["render"], 0.25);
    record_step_rate(*conn, "voice", 1.5);
    // With an even number of paces the two middle ones are averaged: 0.5 and 1.5 give 1.0. The
    // result also confirms that the NaN took no place in the list.
    EXPECT_EQ(measured_step_rates(*conn)["voice"], 1.0);
}

TEST_F(StageDriverTest, AStepThatFinishesAddsItsPaceAndASkippedOneDoesNot) {
    auto p = make_production();
    // The pace is the time taken divided by this length, so a length of zero would leave nothing
    // to record. The upper bound of 1.0 below holds while the step takes less time than the video
    // lasts.
    ASSERT_GT(p.settings.duration_sec, 1.0);
    auto job_id = make_job("production", json{{"id", p.id}});
    auto job = context_for(job_id);
    StageContext ctx{std::nullopt, p, job, stages()};
    ASSERT_TRUE(start_stage(ctx, "voice", 0.27));
    ASSERT_TRUE(finish_stage(ctx, "voice", "No voiceover", true));
    ASSERT_TRUE(start_stage(ctx, "sound", 0.4));
    ASSERT_TRUE(finish_stage(ctx, "sound", "music bed", false));
    // The connection is taken after the stage calls, because those save to the same database
    // themselves.
    auto conn = state->db.lock();
    auto rates = measured_step_rates(*conn);
    EXPECT_FALSE(rates.contains("voice"));
    ASSERT_TRUE(rates.contains("sound"));
    // Zero is a valid pace here, since the step may start and finish within one millisecond.
    EXPECT_GE(rates["sound"].get<double>(), 0.0);
    EXPECT_LT(rates["sound"].get<double>(), 1.0);
}

TEST_F(StageDriverTest, AProductionWithoutTheStageRecordIsAnInternalError) {
    auto p = make_production([](production::Production& p) {
        p.stages[0].status = "done";
        p.stages[1].status = "done";
        // The third record is the storyboard's. The two before it are done, so the driver's search
        // for the first stage to run passes them and arrives at the gap.
        p.stages.erase(p.stages.begin() + 2);
    });
    auto job_id = make_job("production", json{{"id", p.id}});
    auto job = context_for(job_id);
    StageContext ctx{std::nullopt, p, job, stages()};
    auto started = start_stage(ctx, "storyboard", 0.09);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(), "Internal error: the production has no record of the stage storyboard.");
    // Looking for the first stage to run finds the gap before anything runs.
    auto run = runner::run_production_stages(ctx, std::nullopt, std::nullopt);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().display(), started.error().display());
    EXPECT_TRUE(body_calls().empty());
}

TEST_F(StageDriverTest, EveryFailedSaveIsLoggedOnceAndTheRunGoesOn) {
    auto p = make_production();
    auto job_id = make_job("production", json{{"id", p.id}});
    auto job = context_for(job_id);
    StageContext ctx{std::nullopt, p, job, stages()};
    // The trigger aborts every UPDATE of the table while reads still work. It has to come after
    // make_production, so that the row exists for the comparison at the end.
    sql("CREATE TRIGGER locked BEFORE UPDATE ON productions BEGIN SELECT RAISE(ABORT, 'database is locked'); END");

    ASSERT_TRUE(runner::run_production_stages(ctx, std::string("voice"), std::string("sound")));
    std::vector<std::string> errors;
    for (const auto& line : log_of(job_id))
        if (line.starts_with("error: ")) errors.push_back(line);
    // The run covers two stages, voice and sound, and each is saved once at its start and once at
    // its finish, which makes four failed saves with one log line each.
    EXPECT_EQ(errors, std::vector<std::string>(4, "error: Saving the production failed: Database: database is locked"));
    // In memory both stages reach "done", while the stored row below keeps the statuses it had
    // before the run.
    EXPECT_EQ(test_support::statuses_of(ctx.production),
              "pending pending pending pending done done pending pending pending");
    EXPECT_EQ(test_support::statuses_of(stored(p.id)),
              "pending pending pending pending pending pending pending pending pending");
}

TEST(StageRecords, WeightsAndLabels) {
    EXPECT_EQ(stage_weight("voice"), 6);
    EXPECT_EQ(stage_weight("render"), 45);
    // The lookup is case-sensitive, and a name outside the table falls back to a weight of 5
    // instead of failing.
    EXPECT_EQ(stage_weight("Voice"), 5);
    EXPECT_EQ(stage_weight("thumbnail"), 5);
    double total = 0;
    for (const auto& info : production::stage_table()) total += stage_weight(info.name);
    // The weights of the table add up to 100, so a stage that is added or reweighted must be
    // balanced by the others.
    EXPECT_EQ(total, 100);
    EXPECT_EQ(production::stage_label("assets"), "Footage");
    EXPECT_EQ(production::stage_label("thumbnail"), "Stage");
}

TEST(StageRecords, SummaryTexts) {
    struct Case {
        double seconds;
        std::string text;
    };
    // Seconds are rounded before they are split into minutes, so 59.6 becomes 60 and reads "1
    // min", not "60 s". There is no unit above minutes: 3599.5 reads "60 min". Negative values and
    // NaN count as zero.
    for (const auto& c : std::vector<Case>{{59.4, "59 s"},
                                           {59.6, "1 min"},
                                           {65, "1 min 5 s"},
                                           {120, "2 min"},
                                           {-3, "0 s"},
                                           {0.5, "1 s"},
                                           {3599.5, "60 min"},
                                           {std::nan(""), "0 s"}})
        EXPECT_EQ(format_duration_text(c.seconds), c.text) << c.seconds;

    EXPECT_EQ(counted_item(1, "fix", "fixes"), "1 fix");
    EXPECT_EQ(counted_item(2, "fix", "fixes"), "2 fixes");
    EXPECT_EQ(counted_item(0, "fact", "facts"), "0 facts");
    EXPECT_EQ(join_summary_parts(std::string("12 facts"), std::string("5 sources")), "12 facts \u00b7 5 sources");
    EXPECT_EQ(join_summary_parts(std::nullopt, std::string("5 sources")), "5 sources");
    EXPECT_EQ(join_summary_parts(std::string("12 facts"), std::nullopt), "12 facts");
    EXPECT_EQ(join_summary_parts(std::nullopt, std::nullopt), "");
    // Zero scenes give no text at all, so join_summary_parts can leave the part out together with
    // its separator.
    EXPECT_EQ(rerendered_scenes_text(0), std::nullopt);
    EXPECT_EQ(rerendered_scenes_text(1), "1 scene re-rendered");
    EXPECT_EQ(rerendered_scenes_text(4), "4 scenes re-rendered");
}

TEST_F(StageDriverTest, ASingleStageOutsideTheTableIsRefusedBeforeItStarts) {
    auto p = make_production();
    auto job_id = make_job("edit", json{{"id", p.id}});
    auto job = context_for(job_id);
    StageContext ctx{std::nullopt, p, job, stages()};
    auto result = run_stage_at(ctx, "thumbnail", 0.1, 0.2);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Unknown stage thumbnail");
    EXPECT_TRUE(body_calls().empty());
    EXPECT_TRUE(progress_of(job_id).empty());

    // A stage of the table starts, runs its body over the range given and finishes.
    ASSERT_TRUE(run_stage_at(ctx, "voice", 0.4, 0.55));
    ASSERT_EQ(body_calls().size(), 1u);
    EXPECT_EQ(body_calls()[0].stage, "voice");
    // The bounds are compared exactly because the body must receive the very numbers handed to
    // run_stage_at.
    EXPECT_EQ(body_calls()[0].from, 0.4);
    EXPECT_EQ(body_calls()[0].to, 0.55);
    EXPECT_EQ(production::find_stage_state(ctx.production, "voice")->status, "done");
}

}  // namespace
}  // namespace qb::pipeline
