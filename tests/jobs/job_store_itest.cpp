/*
 * Runs the job functions against a database, an event sink and a queue, and checks what they leave
 * behind in them. A typical test creates a job, acts on it by id or through a context made from
 * that id, then reads the row back with job() and the sent updates with updates_of(). Creating a
 * job already sends an event, so tests that count events clear the sink first. Rows are also
 * damaged directly with sql() to show what the readers do with content the job functions would not
 * write.
 */
#include <cmath>
#include <regex>

#include "base/base.hpp"
#include "job_fixture.hpp"
#include "support/log_capture.hpp"

namespace qb::jobs {
namespace {

using test::JobsTest;

// An absent value gives false, so a true result also proves that an optional stamp was set. Only
// the form is checked, not the calendar: month 99 would pass.
bool is_stamp(const std::optional<std::string>& text) {
    static const std::regex form(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    return text && std::regex_match(*text, form);
}

TEST(JobJson, EveryKeyInOrderWithNullForAbsentValues) {
    Job job{"a1",
            "render",
            "Render \"x\"",
            JobStatus::running,
            0.5,
            "Encoding",
            std::nullopt,
            "p1",
            std::nullopt,
            "2025-01-02T03:04:05.000Z",
            "2025-01-02T03:04:06.000Z",
            std::nullopt};
    // The whole text is compared because key order is part of the check; a plain nlohmann::json
    // would sort the keys and put "createdAt" first.
    EXPECT_EQ(job_to_json(job).dump(),
              R"({"id":"a1","kind":"render","title":"Render \"x\"","status":"running","progress":0.5,)"
              R"("message":"Encoding","error":null,"projectId":"p1","mediaId":null,)"
              R"("createdAt":"2025-01-02T03:04:05.000Z","startedAt":"2025-01-02T03:04:06.000Z","finishedAt":null})");
    // A whole number must keep its fraction: 1.0 is written as 1.0, not as 1.
    job.progress = 1.0;
    EXPECT_NE(job_to_json(job).dump().find(R"("progress":1.0,)"), std::string::npos);
    EXPECT_EQ(job_log_to_json({"2025-01-02T03:04:05.000Z", "warn", "Cancelled by user"}).dump(),
              R"({"at":"2025-01-02T03:04:05.000Z","level":"warn","text":"Cancelled by user"})");
}

TEST(JobJson, StatusTexts) {
    // The first element names std::pair and so fixes the element type; the bare braces after it
    // could not be deduced on their own.
    for (auto [status, text] : {std::pair{JobStatus::queued, "queued"},
                                {JobStatus::preparing, "preparing"},
                                {JobStatus::running, "running"},
                                {JobStatus::paused, "paused"},
                                {JobStatus::completed, "completed"},
                                {JobStatus::failed, "failed"},
                                {JobStatus::cancelled, "cancelled"}}) {
        EXPECT_EQ(job_status_text(status), text);
        EXPECT_EQ(parse_job_status(text), status);
    }
    // Parsing is case-sensitive, so the capital letter alone makes this text unknown.
    EXPECT_FALSE(parse_job_status("Queued"));
    EXPECT_TRUE(is_active(JobStatus::paused));
    EXPECT_FALSE(is_active(JobStatus::cancelled));
}

TEST_F(JobsTest, CreateGivesAQueuedJobSendsItAndThenQueuesIt) {
    auto created = create_job(*state, "voice_preview", "Voice sample");
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_TRUE(base::is_uuid(created->id));
    EXPECT_EQ(created->id.size(), 36u);
    EXPECT_EQ(created->kind, "voice_preview");
    EXPECT_EQ(created->title, "Voice sample");
    EXPECT_EQ(created->status, JobStatus::queued);
    // The chain is false only if all seven optional fields are empty, so one expectation covers
    // them.
    EXPECT_FALSE(created->progress || created->message || created->error || created->project_id || created->media_id ||
                 created->started_at || created->finished_at);
    EXPECT_TRUE(is_stamp(created->created_at)) << created->created_at;

    auto events = sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "job://update");
    // The event carries the same text that the returned job serializes to, so a listener and the
    // caller start from the same state.
    EXPECT_EQ(events[0].payload_json, job_to_json(*created).dump());
    // No worker runs here, so the id waits in the queue.
    EXPECT_EQ(state->job_queue.receive(), created->id);

    auto with_ids = *create_job(*state, "import_media", "Import", "p1", "m1");
    EXPECT_EQ(with_ids.project_id, "p1");
    EXPECT_EQ(with_ids.media_id, "m1");
}

TEST_F(JobsTest, ParametersAreStoredCompactAndReadBackAsJsonOrNull) {
    auto without = *create_job(*state, "render", "A");
    // An explicit JSON null is a given value, not an omitted argument: it is stored as the text
    // null, while the omitted one leaves SQL NULL in the column.
    auto given_null = *create_job(*state, "render", "B", std::nullopt, std::nullopt, nlohmann::json(nullptr));
    auto object = *create_job(*state, "render", "C", std::nullopt, std::nullopt,
                              nlohmann::json{{"id", "prod-1"}, {"fromStage", "voice"}});
    // Reads the raw column, because read_job_params gives null for both SQL NULL and the text null
    // and so cannot tell them apart.
    auto stored = [&](const std::string& id) {
        auto conn = state->db.lock();
        auto row = *conn->prepare("SELECT params_json FROM jobs WHERE id = ?1");
        EXPECT_TRUE(row.bind(1, id));
        EXPECT_TRUE(*row.step());
        return *row.column_optional_text(0);
    };
    EXPECT_FALSE(stored(without.id));
    EXPECT_EQ(stored(given_null.id), "null");
    // nlohmann::json keeps object keys sorted, so fromStage comes before id although it was given
    // second.
    EXPECT_EQ(stored(object.id), R"({"fromStage":"voice","id":"prod-1"})");

    EXPECT_TRUE(read_job_params(context_for(without.id)).is_null());
    EXPECT_TRUE(read_job_params(context_for(given_null.id)).is_null());
    EXPECT_EQ(read_job_params(context_for(object.id))["id"], "prod-1");
    EXPECT_TRUE(read_job_params(context_for("no-such-job")).is_null());
    // Broken text reads as null, just like omitted parameters or an unknown id, so a caller of
    // read_job_params cannot tell these cases apart.
    sql("UPDATE jobs SET params_json = '{broken' WHERE id = '" + object.id + "'");
    EXPECT_TRUE(read_job_params(context_for(object.id)).is_null());
}

TEST_F(JobsTest, ProgressIsClampedAndEveryCallWritesAndSends) {
    auto id = create_job(*state, "render", "Render")->id;
    auto ctx = context_for(id);
    struct Case {
        std::optional<double> given;
        std::optional<double> stored;
        const char* message;
    };
    // Values are held to the range 0 to 1, so -0.5 becomes 0.0 and 1.7 becomes 1.0; NaN is stored
    // as absent. The order matters: the unknown case follows 0.25 and so shows that an absent
    // value clears the stored one instead of leaving it.
    const Case cases[] = {
        {-0.5, 0.0, "below"},
        {1.7, 1.0, "above"},
        {0.25, 0.25, "inside"},
        {std::nullopt, std::nullopt, "unknown"},
        {std::nan(""), std::nullopt, "not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Without this the updates of earlier cases, and the one from creation, would be counted
        // below.
        sink->clear();
        set_job_progress(ctx, c.given, c.message);
        auto now = job(id);
        EXPECT_EQ(now.progress, c.stored);
        EXPECT_EQ(now.message, c.message);
        auto sent = updates_of(id);
        ASSERT_EQ(sent.size(), 1u);
        // Dumping and parsing again gives a plain json value, so the comparison is by content and
        // not by key order.
        EXPECT_EQ(sent[0], nlohmann::json::parse(job_to_json(now).dump()));
    }
    EXPECT_TRUE(updates_of(id).back()["progress"].is_null());

    set_job_title(ctx, "Render (2 of 3)");
    EXPECT_EQ(job(id).title, "Render (2 of 3)");
    EXPECT_EQ(updates_of(id).back()["title"], "Render (2 of 3)");
}

// Walks one job through several statuses, each step relying on the fields left by the one before.
// The start stamp survives later changes, the finish stamp comes and goes with the finished
// statuses, and the error lasts only until a status is written without one.
TEST_F(JobsTest, StatusWritesFollowTheStampRules) {
    auto id = create_job(*state, "render", "Render")->id;
    auto ctx = context_for(id);

    set_job_status(*state, id, JobStatus::preparing);
    auto preparing = job(id);
    EXPECT_TRUE(is_stamp(preparing.started_at));
    EXPECT_FALSE(preparing.finished_at);

    set_job_progress(ctx, 0.4, "Half way");
    set_job_status(*state, id, JobStatus::completed);
    auto completed = job(id);
    // Completing overrides the 0.4 set just before with 1.0, but leaves the message alone.
    EXPECT_EQ(completed.progress, 1.0);
    EXPECT_TRUE(is_stamp(completed.finished_at));
    EXPECT_EQ(completed.started_at, preparing.started_at);
    EXPECT_EQ(completed.message, "Half way");

    // Going back to running removes the finish stamp, yet progress stays at 1.0 and is not reset.
    set_job_status(*state, id, JobStatus::running);
    auto running = job(id);
    EXPECT_FALSE(running.finished_at);
    EXPECT_EQ(running.progress, 1.0);
    EXPECT_EQ(running.started_at, preparing.started_at);

    set_job_status(*state, id, JobStatus::failed, "Tool broke");
    EXPECT_EQ(job(id).error, "Tool broke");
    EXPECT_TRUE(is_stamp(job(id).finished_at));
    // No error text is passed here, and that clears "Tool broke" from the failed step.
    set_job_status(*state, id, JobStatus::cancelled);
    EXPECT_FALSE(job(id).error);
    EXPECT_EQ(updates_of(id).back()["status"], "cancelled");

    sink->clear();
    // With no row to change there is nothing to send, so an unknown id passes without an event.
    set_job_status(*state, "no-such-job", JobStatus::completed);
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(JobsTest, ClaimAndQueuedCancelAreConditional) {
    auto first = create_job(*state, "render", "One")->id;
    // The star takes the bool out of the result: false means the job was no longer queued, which
    // is different from a failed call.
    EXPECT_TRUE(*claim_queued_job(*state, first));
    EXPECT_EQ(job(first).status, JobStatus::preparing);
    EXPECT_TRUE(is_stamp(job(first).started_at));
    EXPECT_EQ(updates_of(first).back()["status"], "preparing");
    // A second claim of the same id (a copy still in the queue) loses; so does a late cancel.
    EXPECT_FALSE(*claim_queued_job(*state, first));
    EXPECT_FALSE(*cancel_queued_job(*state, first));
    EXPECT_EQ(job(first).status, JobStatus::preparing);

    auto second = create_job(*state, "render", "Two")->id;
    EXPECT_TRUE(*cancel_queued_job(*state, second));
    EXPECT_EQ(job(second).status, JobStatus::cancelled);
    EXPECT_TRUE(is_stamp(job(second).finished_at));
    // A cancel that landed first wins: the worker's claim finds nothing to take.
    EXPECT_FALSE(*claim_queued_job(*state, second));
    EXPECT_EQ(job(second).status, JobStatus::cancelled);
    // The lost claim must not leave a start stamp on a job that never ran.
    EXPECT_FALSE(job(second).started_at);
}

TEST_F(JobsTest, LogLinesGoToTheJobAndTheApplicationLog) {
    test::LogCapture log;
    auto id = create_job(*state, "render", "Render")->id;
    auto ctx = context_for(id);
    append_job_log(ctx, "info", "Start: Render");
    append_job_log(ctx, "debug", "fine detail");
    append_job_log(ctx, "warn", "slow host");
    append_job_log(ctx, "error", "it broke");

    auto lines = *get_job_logs(*state, id);
    ASSERT_EQ(lines.size(), 4u);
    // The job's own log keeps the level as given, while the application log expected below shows
    // the debug line as INFO.
    EXPECT_EQ(lines[1].level, "debug");
    EXPECT_EQ(lines[1].text, "fine detail");
    for (const auto& line : lines) EXPECT_TRUE(is_stamp(line.at));

    auto text = log.text();
    for (auto expected : {"[quillbay_lib::jobs][INFO] [job " + id + "] Start: Render\n",
                          "[quillbay_lib::jobs][INFO] [job " + id + "] fine detail\n",
                          "[quillbay_lib::jobs][WARN] [job " + id + "] slow host\n",
                          "[quillbay_lib::jobs][ERROR] [job " + id + "] it broke\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
}

TEST_F(JobsTest, ReadsOfMissingAndDamagedRows) {
    auto missing = get_job(*state, "no-such-job");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(missing.error().display(), "NOT_FOUND: Job does not exist.");

    // A result that is not JSON does not keep the job out of the list.
    auto id = create_job(*state, "render", "Render")->id;
    sql("UPDATE jobs SET result_json = 'not json' WHERE id = '" + id + "'");
    // The stored result is only interpreted by get_job_result, which turns unreadable text into
    // null.
    EXPECT_EQ(list_jobs(*state)->size(), 1u);
    EXPECT_TRUE(get_job_result(*state, id)->is_null());

    // A value of the wrong type in a job column is a database error for every reader.
    sql("UPDATE jobs SET progress = 'lots' WHERE id = '" + id + "'");
    auto damaged = list_jobs(*state);
    // One damaged row fails the whole list, not just its own entry.
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind(), ErrorKind::Db);
    EXPECT_FALSE(get_job(*state, id));
}

TEST_F(JobsTest, ResultIsStoredCompactWithoutAnEvent) {
    auto id = create_job(*state, "clipper", "Clips")->id;
    sink->clear();
    // The outer braces become an object because each element is a pair starting with a string; {1,
    // 2} does not, so it becomes an array.
    set_job_result(context_for(id), nlohmann::json{{"clips", {1, 2}}, {"projectId", "c1"}});
    EXPECT_TRUE(sink->events().empty());
    EXPECT_EQ(get_job_result(*state, id)->dump(), R"({"clips":[1,2],"projectId":"c1"})");
}

}  // namespace
}  // namespace qb::jobs
