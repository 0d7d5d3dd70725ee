// The music history in a real library database of a temporary data folder: the missing or
// unusable database, the 15 entries with one per production, and the strict reading in which one
// bad entry empties the whole list.
#include <gtest/gtest.h>

#include "db/db.hpp"
#include "sound/licensed_music.hpp"
#include "support/temp_dir.hpp"
#include "voice/voice.hpp"

namespace qb::sound {
namespace {

namespace fs = std::filesystem;

// Runs the reading and recording of the music history against a library database under a temporary
// data folder. SetUp points XDG_DATA_HOME at that folder before any path is worked out, and
// TearDown restores the old value or removes the variable. A test records through
// record_music_history or places raw text with store, then checks the outcome through
// read_music_history or the raw text from stored. record_music_history takes the earlier list from
// its caller, so tests pass in what they built or read before.
class MusicHistoryItest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied before setenv, which may invalidate the pointer from getenv; an empty old_ tells
        // TearDown to unset the variable.
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        ::setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
        fs::create_directories(voice::app_data_dir());
    }
    void TearDown() override {
        if (old_)
            ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    fs::path library() const { return voice::app_data_dir() / "library.db"; }
    db::Connection open() {
        auto conn = db::open_library_db(library());
        EXPECT_TRUE(conn);
        return std::move(*conn);
    }
    std::string stored() {
        auto conn = open();
        auto value = db::kv_get(conn, music_history_key);
        // A failed read and a missing key both give "(none)".
        return value && *value ? **value : std::string("(none)");
    }
    void store(std::string_view text) {
        auto conn = open();
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(db::kv_put(conn, music_history_key, text));
    }
    static MusicHist entry(std::string production, std::string id = "t") {
        return {id,
                "https://x.example/" + id,
                "Title " + id,
                "Creator",
                "mystery+tension",
                std::move(production),
                "2026-12-16T21:00:00+00:00"};
    }

    qb::test::TempDir temp;
    std::optional<std::string> old_;
};

TEST_F(MusicHistoryItest, WithoutALibraryDatabaseNothingIsReadOrWritten) {
    EXPECT_TRUE(read_music_history().empty());
    record_music_history({}, entry("p1"));
    EXPECT_FALSE(fs::exists(library()));

    fs::create_directories(library());
    EXPECT_TRUE(read_music_history().empty());
    record_music_history({}, entry("p1"));
    EXPECT_TRUE(fs::is_directory(library()));
}

TEST_F(MusicHistoryItest, FifteenEntriesOnePerProductionNewestFirstStoredCompactly) {
    // Called only to create the database file, since recording does not create one.
    open();
    std::vector<MusicHist> history;
    for (int i = 0; i < 15; ++i) history.push_back(entry("p" + std::to_string(i), "t" + std::to_string(i)));
    record_music_history(history, entry("new", "n"));
    auto read = read_music_history();
    ASSERT_EQ(read.size(), 15u);
    EXPECT_EQ(read.front(), entry("new", "n"));
    // p0 to p14 plus the new entry make 16, so the oldest, p14, drops out.
    EXPECT_EQ(read.back().production, "p13");
    EXPECT_TRUE(stored().starts_with(
        R"([{"id":"n","url":"https://x.example/n","title":"Title n","creator":"Creator","mood":"mystery+tension","production":"new","at":"2026-12-16T21:00:00+00:00"},{"id":"t0",)"))
        << stored();

    // The same production again replaces its entry; the list does not grow.
    record_music_history(read, entry("p5", "again"));
    auto replaced = read_music_history();
    // Of the 15 read, the old p5 goes and the new p5 comes in front: 14 + 1 = 15.
    ASSERT_EQ(replaced.size(), 15u);
    EXPECT_EQ(replaced.front(), entry("p5", "again"));
    EXPECT_EQ(std::count_if(replaced.begin(), replaced.end(), [](const MusicHist& h) { return h.production == "p5"; }),
              1);
}

TEST_F(MusicHistoryItest, OneUnreadableEntryEmptiesTheHistoryAndTheNextChoiceStartsItAgain) {
    store(R"([{"id":"a","url":"u","title":"T","production":"p","extra":1}])");
    auto sparse = read_music_history();
    ASSERT_EQ(sparse.size(), 1u);
    // Creator, mood and time may be missing and read as empty; the unknown key "extra" is ignored.
    EXPECT_EQ(sparse[0], (MusicHist{"a", "u", "T", "", "", "p", ""}));

    // In turn: no production, a good entry before a bad one, a repeated key, a number as id, an
    // object in place of the list, and no JSON at all.
    for (const char* bad : {R"([{"id":"a","url":"u","title":"T"}])",
                            R"([{"id":"a","url":"u","title":"T","production":"p"},{"id":"b","url":"u","title":"T"}])",
                            R"([{"id":"a","id":"b","url":"u","title":"T","production":"p"}])",
                            R"([{"id":1,"url":"u","title":"T","production":"p"}])", R"({"id":"a"})", "not json"}) {
        store(bad);
        EXPECT_TRUE(read_music_history().empty()) << bad;
    }
    // The last bad text is still stored here, so the read gives an empty list and recording
    // overwrites the text with one entry.
    record_music_history(read_music_history(), entry("p9"));
    ASSERT_EQ(read_music_history().size(), 1u);
    EXPECT_EQ(read_music_history()[0], entry("p9"));
}

}  // namespace
}  // namespace qb::sound
