// A real library database in a test folder, the production commands installed in the router,
// and helpers to call them as the page does and to look at what they stored.
#pragma once

#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "db/db.hpp"
#include "jobs/jobs.hpp"
#include "lib/router.hpp"
#include "media/media.hpp"
#include "production/store.hpp"
#include "state/app_state.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "test_paths.hpp"

namespace qb::production::test_support {

using nlohmann::json;

// One command's answer: ok, and the JSON it answered (the display text as a string when not ok).
struct Answer {
    bool ok = false;
    json value;
    std::string text;
};

// The files the page was allowed to load, in order.
struct AllowedFiles {
    std::mutex mutex;
    std::vector<std::string> files;
    std::vector<std::string> list() {
        std::lock_guard lock(mutex);
        return files;
    }
};

class ProductionTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_production_commands();
        std::filesystem::create_directories(dir.path() / "data");
        auto made = qb::test::make_test_state(dir.path() / "data");
        state = made.state;
        ASSERT_TRUE(state);
        allowed = std::make_shared<AllowedFiles>();
        media::set_asset_scope_allow([files = allowed](const std::filesystem::path& file) -> Status {
            std::lock_guard lock(files->mutex);
            files->files.push_back(file.string());
            return {};
        });
    }
    void TearDown() override {
        media::set_asset_scope_allow({});
    }

    // Calls a command through the router, as the page's transport does, and waits for its answer.
    Answer call(std::string_view name, const json& payload) {
        CommandContext context;
        context.state = state;
        context.events = &sink;
        std::promise<std::pair<bool, std::string>> promise;
        auto future = promise.get_future();
        auto once = std::make_shared<std::once_flag>();
        bool handled = dispatch_command(context, name, payload, [&promise, once](bool ok, std::string text) {
            std::call_once(*once, [&] { promise.set_value({ok, std::move(text)}); });
        });
        EXPECT_TRUE(handled) << name;
        Answer a;
        if (!handled) return a;
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not answer";
            return a;
        }
        auto [ok, text] = future.get();
        a.ok = ok;
        a.text = text;
        a.value = json::parse(text);
        return a;
    }

    // The display text of a failed call ("" with a test failure when it succeeded).
    std::string error_of(std::string_view name, const json& payload) {
        auto a = call(name, payload);
        EXPECT_FALSE(a.ok) << name << " answered " << a.text;
        return a.ok || !a.value.is_string() ? std::string() : a.value.get<std::string>();
    }

    // A call that must succeed; its answer.
    json ok(std::string_view name, const json& payload) {
        auto a = call(name, payload);
        EXPECT_TRUE(a.ok) << name << ": " << a.text;
        return a.value;
    }

    // The full document of the record tests, stored under a fresh id with the given status.
    production::Production store_full(std::string status = "ready") {
        auto text = base::read_file(std::filesystem::path(qb::test::fixtures_dir) / "production" / "full_production.json");
        EXPECT_TRUE(text);
        auto read = production::parse_production(text ? *text : "");
        EXPECT_TRUE(read) << (read ? "" : read.error().text());
        auto p = read ? *read : production::Production{};
        p.id = base::new_uuid();
        p.status = std::move(status);
        auto saved = save_production(*state, nullptr, p);
        EXPECT_TRUE(saved) << (saved ? "" : saved.error().display());
        return p;
    }

    // A new production made by the create command with default settings.
    json create(const std::string& prompt = "Why the sea is salty") {
        return ok("create_production", {{"prompt", prompt}, {"settings", json::object()}});
    }

    // The stored document, read back.
    production::Production stored(const std::string& id) {
        auto p = load_production(*state, id);
        EXPECT_TRUE(p) << (p ? "" : p.error().display());
        return p ? *p : production::Production{};
    }

    // The stored document as a JSON value.
    json stored_value(const std::string& id) {
        auto text = production::serialize_production(stored(id));
        return text ? json::parse(*text) : json();
    }

    // Runs one statement on the database.
    void sql(const std::string& text) {
        auto conn = state->db.lock();
        auto done = conn->exec(text);
        ASSERT_TRUE(done) << done.error().display();
    }

    // Replaces the stored document text of a row, as a damaged file would.
    void set_data(const std::string& id, const std::string& text) {
        auto conn = state->db.lock();
        auto done = conn->run("UPDATE productions SET data = ?1 WHERE id = ?2", text, id);
        ASSERT_TRUE(done) << done.error().display();
        ASSERT_EQ(*done, 1);
    }

    // The first column of the first row of a query, as text; "<none>" without a row.
    std::string query_text(const std::string& text) {
        auto conn = state->db.lock();
        auto statement = conn->prepare(text);
        EXPECT_TRUE(statement);
        if (!statement) return {};
        auto row = statement->step();
        if (!row || !*row) return "<none>";
        auto value = statement->column_optional_text(0);
        return value && *value ? **value : "<null>";
    }

    // The status of each stage, in order.
    static std::vector<std::string> stage_statuses(const production::Production& p) {
        std::vector<std::string> out;
        for (const auto& s : p.stages) out.push_back(s.status);
        return out;
    }

    // Sets every stage of a stored production to `status`.
    void set_all_stages(const std::string& id, const std::string& status) {
        auto p = stored(id);
        for (auto& s : p.stages) s.status = status;
        ASSERT_TRUE(save_production(*state, nullptr, p));
    }

    std::filesystem::path data_dir() const { return dir.path() / "data"; }

    qb::test::TempDir dir;
    std::shared_ptr<AppState> state;
    qb::test::RecordingSink sink;
    std::shared_ptr<AllowedFiles> allowed;
};

}  // namespace qb::production::test_support
