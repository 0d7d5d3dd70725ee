// The motion history in a real library.db of a temporary data folder.
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/db.hpp"
#include "motion_design/motion_history.hpp"
#include "support/temp_dir.hpp"

namespace qb::motion_design {
namespace {

using namespace std::chrono;

// Only the component names are filled in; start, duration and props keep their defaults, because
// the history takes nothing but the names from a plan.
MotionPlanEntry plan_entry(std::string key, std::initializer_list<const char*> names) {
    MotionPlanEntry entry{std::move(key), {}};
    for (const char* name : names) {
        production::ComponentSpec component;
        component.name = name;
        entry.components.push_back(component);
    }
    return entry;
}

// A whole second, so a default save gives a time text without fraction digits. Saves that use it
// share one time, so their order in the history comes from the order of the saves.
const sys_seconds noon = sys_days(2025y / 3 / 1) + 12h;

// Each test works on its own folder and database. The helpers open a fresh connection for each
// call, so what they see has passed through the database file.
class MotionHistoryStore : public ::testing::Test {
protected:
    void SetUp() override {
        auto connection = db::open_library_db(dir.path() / "library.db");
        ASSERT_TRUE(connection) << connection.error().display();
    }
    // Returns the raw text, so a test can pin the stored form without going through the parser.
    std::optional<std::string> stored() {
        auto connection = db::Connection::open(dir.path() / "library.db");
        return db::kv_get(*connection, motion_history_key).value();
    }
    // Plants a value directly, past save_motion_history_in, to set up states that a normal save
    // would not leave.
    void store(std::string_view value) {
        auto connection = db::Connection::open(dir.path() / "library.db");
        ASSERT_TRUE(db::kv_put(*connection, motion_history_key, value));
    }
    // The time comes in as nanoseconds and is cast to the system clock's own tick, which may be
    // coarser. The fraction used below, 789123400 ns, is a multiple of 100 ns and so survives a
    // clock with 100 ns ticks.
    void save(std::string_view id, std::string_view lang, const std::vector<MotionPlanEntry>& plan = {},
              sys_time<nanoseconds> at = noon) {
        save_motion_history_in(dir.path(), id, lang, plan, time_point_cast<system_clock::duration>(at));
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& entry : load_motion_history_in(dir.path())) out.push_back(entry.id);
        return out;
    }
    test::TempDir dir;
};

TEST_F(MotionHistoryStore, TheFirstSaveStoresOneEntryWithItsSortedDistinctComponents) {
    EXPECT_TRUE(load_motion_history_in(dir.path()).empty());
    // Four names go in and three come out: barChart stands in both scenes but is listed once.
    save("p1", "chalk",
         {plan_entry("sc1|footage", {"barChart", "quoteCard"}), plan_entry("sc2|graphic", {"barChart", "mapRoute"})},
         noon + 789123400ns);
    EXPECT_EQ(
        stored(),
        R"([{"id":"p1","lang":"chalk","comps":["barChart","mapRoute","quoteCard"],"at":"2025-03-01T12:00:00.789123400+00:00"}])");
    const auto history = load_motion_history_in(dir.path());
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].comps, (std::vector<std::string>{"barChart", "mapRoute", "quoteCard"}));
}

TEST_F(MotionHistoryStore, APlanWithoutComponentsGivesAnEmptyList) {
    save("p1", "neon", {plan_entry("sc1|footage", {})});
    EXPECT_EQ(stored(), R"([{"id":"p1","lang":"neon","comps":[],"at":"2025-03-01T12:00:00+00:00"}])");
}

TEST_F(MotionHistoryStore, AnEmptyStoredArrayBehavesLikeNoRow) {
    store("[]");
    EXPECT_TRUE(load_motion_history_in(dir.path()).empty());
    save("p1", "iso");
    EXPECT_EQ(ids(), (std::vector<std::string>{"p1"}));
}

TEST_F(MotionHistoryStore, ADamagedValueLosesTheOlderEntriesAtTheNextSave) {
    // The second element has no "lang", which makes the whole value unreadable, so the valid "old"
    // entry is lost with it.
    store(R"([{"id":"old","lang":"chalk"},{"id":"broken"}])");
    EXPECT_TRUE(load_motion_history_in(dir.path()).empty());
    save("p1", "iso");
    EXPECT_EQ(ids(), (std::vector<std::string>{"p1"}));
}

TEST_F(MotionHistoryStore, AValueThatIsNoTextReadsAsEmpty) {
    auto connection = db::Connection::open(dir.path() / "library.db");
    // Written with plain SQL because the value has to be a bare number, while kv_put takes text.
    ASSERT_TRUE(connection->run("INSERT INTO kv (key, value) VALUES (?1, 42)", motion_history_key));
    EXPECT_TRUE(load_motion_history_in(dir.path()).empty());
}

TEST_F(MotionHistoryStore, ADesignedAgainProductionMovesToTheFrontAndTwelveAreKept) {
    for (int i = 1; i <= 12; ++i) save(fmt::format("p{}", i), "studio");
    // Newest first: p12 ... p1; p8 stands at position 5.
    ASSERT_EQ(ids().at(4), "p8");
    // The id is already stored, so this save moves the entry and replaces its language, and the
    // count stays at twelve.
    save("p8", "neon");
    auto now = ids();
    ASSERT_EQ(now.size(), 12u);
    EXPECT_EQ(now.front(), "p8");
    EXPECT_EQ(std::count(now.begin(), now.end(), "p8"), 1);
    EXPECT_EQ(load_motion_history_in(dir.path()).front().lang, "neon");
    // A thirteenth production drops the oldest.
    save("p13", "clay");
    now = ids();
    EXPECT_EQ(now.size(), 12u);
    EXPECT_EQ(now.front(), "p13");
    EXPECT_EQ(std::find(now.begin(), now.end(), "p1"), now.end());
    // After p8 moved up, the order was p8, p12 to p9, p7 to p1. p13 goes in front and pushes out
    // p1, which leaves p2 last.
    EXPECT_EQ(now.back(), "p2");
}

// Two job workers finish their designs at the same time: every save keeps the other's entry,
// so the history ends with the twelve most recent saves and each production's newest entries.
TEST_F(MotionHistoryStore, ConcurrentSavesLoseNoEntry) {
    // Ids such as a0 and b9 are distinct across both threads, so the 20 saves never replace each
    // other's entry and only the limit of twelve removes any.
    auto worker = [&](char name) {
        for (int i = 0; i < 10; ++i) save(fmt::format("{}{}", name, i), "studio", {plan_entry("sc1", {"barChart"})});
    };
    std::thread a(worker, 'a');
    std::thread b(worker, 'b');
    a.join();
    b.join();
    const auto now = ids();
    ASSERT_EQ(now.size(), 12u);
    // Each worker's entries that remain are its last ones, newest first, with no gap between them.
    std::size_t kept = 0;
    for (char name : {'a', 'b'}) {
        std::vector<int> numbers;
        for (const auto& id : now)
            if (id[0] == name) numbers.push_back(id[1] - '0');
        // One worker makes ten saves, so at least two of the twelve places belong to the other.
        ASSERT_FALSE(numbers.empty()) << name;
        // With four entries left the numbers must read 9, 8, 7, 6; a lost save would show as a
        // gap.
        for (std::size_t k = 0; k < numbers.size(); ++k) EXPECT_EQ(numbers[k], 9 - static_cast<int>(k)) << name;
        kept += numbers.size();
    }
    EXPECT_EQ(kept, 12u);
}

TEST(MotionHistoryWithoutDatabase, NothingIsCreated) {
    test::TempDir dir;
    EXPECT_TRUE(load_motion_history_in(dir.path()).empty());
    save_motion_history_in(dir.path(), "p1", "studio", {}, system_clock::now());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "library.db"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // A folder named like the database is no database either.
    std::filesystem::create_directory(dir.path() / "library.db");
    // The path exists now but cannot be opened as a database; the save has to return quietly and
    // leave the directory empty.
    save_motion_history_in(dir.path(), "p1", "studio", {}, system_clock::now());
    EXPECT_TRUE(load_motion_history_in(dir.path()).empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "library.db"));
}

}  // namespace
}  // namespace qb::motion_design
