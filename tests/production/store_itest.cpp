// The production store on a real library database: the upsert and its event, exact ids,
// documents that no longer read, and the repair at start of productions left running, run by
// the real setup step.
#include <gtest/gtest.h>

#include "lib/setup.hpp"
#include "production_fixture.hpp"

namespace qb::production {
namespace {

using test_support::json;

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder,
// database and empty sink.
class StoreTest : public test_support::ProductionTest {};

TEST_F(StoreTest, SaveInsertsThenUpdatesKeepingTheFirstCreationTime) {
    auto p = store_full("draft");
    EXPECT_EQ(query_text("SELECT created_at FROM productions WHERE id = '" + p.id + "'"), p.created_at);
    EXPECT_TRUE(sink.events().empty()) << "a save without a sink sends nothing";

    // Copied before the next save, since `p.updated_at` is read again after it. The check below
    // allows equal values because two saves can fall within the same clock step.
    auto first_update = p.updated_at;
    p.title = "Renamed";
    p.status = "ready";
    // Makes the document disagree with the row on purpose, to show which of the two keeps the
    // first creation time.
    p.created_at = "2030-01-01T00:00:00.000Z";
    auto text = save_production(*state, &sink, p);
    ASSERT_TRUE(text);
    auto second_update = p.updated_at;
    EXPECT_GE(second_update, first_update);
    auto row = [&](const std::string& column) {
        return query_text(fmt::format("SELECT {} FROM productions WHERE id = '{}'", column, p.id));
    };
    EXPECT_NE(row("created_at"), "2030-01-01T00:00:00.000Z") << "the column keeps the first save's value";
    EXPECT_EQ(json::parse(row("data"))["createdAt"], "2030-01-01T00:00:00.000Z") << "the document keeps the new one";
    EXPECT_EQ(row("title"), "Renamed");
    EXPECT_EQ(row("status"), "ready");
    EXPECT_EQ(row("updated_at"), second_update);
    // The returned text must match the column byte for byte, which is what lets the first event be
    // compared with it later.
    EXPECT_EQ(row("data"), *text);

    // `store_full` saved without a sink, so only this save and the one before it count towards the
    // two events.
    ASSERT_TRUE(save_production(*state, &sink, p));
    auto payloads = sink.payloads("production://update");
    ASSERT_EQ(payloads.size(), 2u) << "one event per save with a sink";
    EXPECT_EQ(payloads[0], *text) << "the event carries the stored text";
    // The row now holds the result of the second save, so it is compared with the second event.
    // The first event is checked against the text kept from its own save.
    EXPECT_EQ(payloads[1], row("data"));
    EXPECT_EQ(stored(p.id), p);
}

TEST_F(StoreTest, LoadMatchesTheIdExactlyAndReportsUnreadableDocuments) {
    auto p = store_full();
    auto upper = p.id;
    // The cast to unsigned char is needed because `std::toupper` is undefined for negative char
    // values. The uppercase id would find the row if the lookup ignored case.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto missing = load_production(*state, upper);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "NOT_FOUND: Production does not exist.");

    auto value = stored_value(p.id);
    // The text stays valid JSON and lacks just one required key, so the failure comes from reading
    // the record and not from parsing.
    value.erase("credits");
    set_data(p.id, value.dump());
    auto broken = load_production(*state, p.id);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ErrorKind::Json);
    EXPECT_NE(broken.error().display().find("missing field `credits`"), std::string::npos) << broken.error().display();
    // A failed load must not repair or rewrite the stored text.
    EXPECT_EQ(query_text("SELECT data FROM productions WHERE id = '" + p.id + "'"), value.dump()) << "row unchanged";

    EXPECT_EQ(production_dir("/d", "abc"), std::filesystem::path("/d/productions/abc"));
    EXPECT_EQ(asset_cache_dir("/d"), std::filesystem::path("/d/asset-cache"));
}

TEST_F(StoreTest, GetProductionAnswersTheStoredDocument) {
    auto p = store_full();
    auto answer = ok("get_production", {{"id", p.id}});
    // Both sides are parsed JSON, so key order does not matter here. The expected value is loaded
    // and serialized again, not taken raw from the column.
    EXPECT_EQ(answer, stored_value(p.id));
    EXPECT_EQ(error_of("get_production", {{"id", "nope"}}), "NOT_FOUND: Production does not exist.");
}

// The real setup step runs the store's hook before any job worker starts.
class RecoveryTest : public test_support::ProductionTest {
protected:
    // GoogleTest calls this even after a failed assertion, when `started` may still be null. The
    // job queue is joined first, so its workers are finished before the hooks and the base
    // fixture's callback are removed. The hooks outlive a single test, so they must be cleared.
    void TearDown() override {
        if (started) started->job_queue.close_and_join();
        clear_setup_hooks();
        ProductionTest::TearDown();
    }
    // Shares ownership of the state made by the setup step. Null means that step never succeeded
    // and there is no queue to join.
    std::shared_ptr<AppState> started;
};

TEST_F(RecoveryTest, TheSetupStepFailsProductionsLeftRunning) {
    // Left running mid-script.
    auto running = store_full("running");
    // Builds one stage of each kind: the first done, the second running, the rest pending. The
    // checks after the restart can then tell which of them the repair changes.
    running.job_id = "job-1";
    for (auto& s : running.stages) s.status = "pending";
    running.stages[0].status = "done";
    running.stages[1].status = "running";
    running.stages[1].summary = "half way";
    running.stages[1].started_at = "2025-01-01T00:00:00.000Z";
    ASSERT_TRUE(save_production(*state, nullptr, running));
    // A draft whose stage says running is not touched.
    auto draft = store_full("draft");
    // The production's status and its stage's status disagree, which shows that the repair picks
    // productions by their own status.
    draft.stages[2].status = "running";
    ASSERT_TRUE(save_production(*state, nullptr, draft));
    auto draft_text = query_text("SELECT data FROM productions WHERE id = '" + draft.id + "'");
    // A running row whose document no longer reads stays as it is.
    sql("INSERT INTO productions (id, title, status, data, created_at, updated_at) VALUES "
        "('broken', 'Broken', 'running', '{\"id\":', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z')");
    // Drops the fixture's hold on the first state before setup opens the same data folder. Helpers
    // such as `stored` and `query_text` dereference `state`, so they cannot be used until it is
    // set again.
    state.reset();

    // Taken before setup runs, so a later `updated_at` proves that the repair stamped the document
    // anew.
    auto before = base::now_rfc3339();
    // Starts from an empty hook list, so hooks left by earlier tests in this process do not run
    // too.
    clear_setup_hooks();
    install();
    SetupOptions options;
    options.data_dir = data_dir();
    options.log_dir = dir.path() / "logs";
    options.events = std::make_shared<qb::test::RecordingSink>();
    auto setup = setup_app(options);
    ASSERT_TRUE(setup) << setup.error().display();
    // Stored before the first check, so that TearDown can join the workers even if a later
    // assertion ends the test.
    started = *setup;
    state = started;

    auto recovered = stored(running.id);
    EXPECT_EQ(recovered.status, "failed");
    EXPECT_EQ(recovered.job_id, std::nullopt);
    EXPECT_EQ(recovered.stages[0].status, "done");
    EXPECT_EQ(recovered.stages[1].status, "failed");
    EXPECT_EQ(recovered.stages[1].error, std::string(interrupted_stage_message));
    // The repair changes the stage's status and error but keeps the progress it had already
    // recorded.
    EXPECT_EQ(recovered.stages[1].summary, "half way");
    EXPECT_EQ(recovered.stages[1].started_at, "2025-01-01T00:00:00.000Z");
    for (std::size_t i = 2; i < recovered.stages.size(); ++i) EXPECT_EQ(recovered.stages[i].status, "pending");
    EXPECT_GE(recovered.updated_at, before);
    // The status lives both in the document and in its own column, so the two are checked
    // separately.
    EXPECT_EQ(query_text("SELECT status FROM productions WHERE id = '" + running.id + "'"), "failed");
    // Pins the message's length in bytes, so rewording it to another length fails here.
    EXPECT_EQ(std::string(interrupted_stage_message).size(), 93u);

    EXPECT_EQ(query_text("SELECT data FROM productions WHERE id = '" + draft.id + "'"), draft_text);
    // The unreadable row keeps its status, and the assertion on `setup` above shows that it did
    // not stop the start either.
    EXPECT_EQ(query_text("SELECT status FROM productions WHERE id = 'broken'"), "running");
    // The same step installs the retry rule of every production job kind.
    for (auto kind : production_job_kinds) EXPECT_TRUE(state->job_queue.retry_check_for(kind)) << kind;
}

}  // namespace
}  // namespace qb::production
