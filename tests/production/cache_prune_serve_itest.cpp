// The pruning at start through the real program: a library whose production names files of the
// asset cache in every form the studio stores them (a plain path, a "file:" address with its
// percent-encoding and time fragment, an own photo's preview, the shots of an own video with
// their index, a download of a linked video, a path under the data folder's old place), all
// aged past the grace time. A healthy start keeps every named file and forgets the others; a
// start that finds the library damaged keeps every file; a start on a library whose productions
// cannot be read deletes nothing and says why.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "db/db.hpp"
#include "production/production.hpp"
#include "production/store.hpp"
#include "references/own_media.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "test_paths.hpp"

namespace qb::production {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Three days ago, for the last write and the last access alike.
void age_three_days(const fs::path& file) {
    const struct timespec both[2] = {{std::time(nullptr) - 3 * 24 * 3600, 0}, {std::time(nullptr) - 3 * 24 * 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), both, 0), 0) << file;
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) names.push_back(fs::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class PruneAtStart : public ::testing::Test {
protected:
    fs::path data_dir() const { return test::ServeProcess::data_dir_of(home.path()); }
    fs::path cache() const { return data_dir() / "asset-cache"; }

    fs::path plant(const fs::path& relative) {
        auto file = cache() / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << "material of " << relative.string();
        age_three_days(file);
        return file;
    }

    // The library: one production naming the named files, and files nobody names beside them.
    void SetUp() override {
        const std::string key(64, 'c');
        auto still = plant("pexels-9912.jpg");
        auto encoded = plant("night sky 100%.mp4");
        auto photo_preview = plant(fmt::format("own/{}_img.jpg", key));
        auto shot = plant(fmt::format("own/{}_125.jpg", std::string(64, 'd')));
        plant(fmt::format("own/{}.json", std::string(64, 'd')));  // the shot index of that video
        auto linked = plant("own/yt-abc123.mp4");
        auto moved = plant("imagegen/5e6f.png");
        named = files_in(cache());
        plant("old-download.mp4");
        plant(fmt::format("own/{}_40.jpg", std::string(64, 'e')));
        plant(fmt::format("own/{}.json", std::string(64, 'e')));
        llm_note = data_dir() / "llm-cache" / "notes.txt";
        fs::create_directories(llm_note.parent_path());
        std::ofstream(llm_note) << "mine";
        age_three_days(llm_note);

        auto text = base::read_file(fs::path(test::fixtures_dir) / "production" / "full_production.json");
        ASSERT_TRUE(text);
        auto p = parse_production(*text).value();
        auto& scene = p.storyboard->scenes.at(0);
        ASSERT_TRUE(scene.asset);
        scene.asset->path = still.string();
        auto candidate = [](std::string id, std::string url, std::optional<std::string> thumb) {
            AssetCandidate c;
            c.id = std::move(id);
            c.provider = "user";
            c.kind = "video";
            c.url = std::move(url);
            c.thumb_url = std::move(thumb);
            c.license = "Own material";
            c.query = "own footage";
            return c;
        };
        scene.alternatives = {
            candidate("pexels:video:1", references::path_to_file_url(encoded) + "#t=1.5,4", std::nullopt),
            candidate("user:" + key, "file:///home/user/Pictures/beach.jpg",
                      references::path_to_file_url(photo_preview)),
            candidate("user:" + std::string(64, 'd') + ":125", "file:///home/user/Videos/talk.mp4#t=12.5,4",
                      references::path_to_file_url(shot)),
            candidate("user:yt-abc123", "file://localhost" + linked.string() + "?v=2#t=2,4", std::nullopt),
        };
        // Written when the data folder lay elsewhere: the file is the same one below the cache.
        p.music_path =
            "/media/old-disk/home/user/.local/share/app.orvante/asset-cache/" + fs::relative(moved, cache()).string();
        {
            fs::create_directories(data_dir());
            auto made = test::make_test_state(data_dir());
            ASSERT_TRUE(made.state);
            ASSERT_TRUE(save_production(*made.state, nullptr, p));
        }
        production_id = p.id;
        all = files_in(cache());
    }

    std::string log_text() const { return base::read_file(data_dir() / "logs" / "quillbay.log").value_or(""); }

    test::TempDir home;
    std::vector<std::string> named;
    std::vector<std::string> all;
    fs::path llm_note;
    std::string production_id;
};

TEST_F(PruneAtStart, AHealthyStartKeepsEveryFileADocumentNamesInAnyForm) {
    {
        auto core = test::ServeProcess::start(home.path());
        ASSERT_TRUE(core) << core.error().display();
    }
    EXPECT_EQ(files_in(cache()), named) << log_text();
    EXPECT_TRUE(fs::exists(llm_note)) << "not a file of the AI answer cache";
}

TEST_F(PruneAtStart, AStartThatFindsTheLibraryDamagedKeepsEveryCacheFile) {
    {
        std::fstream file(data_dir() / "library.db", std::ios::in | std::ios::out | std::ios::binary);
        file.write(std::string(100, '\x5a').data(), 100);
    }
    auto core = test::ServeProcess::start(home.path());
    ASSERT_TRUE(core) << core.error().display();
    EXPECT_EQ(files_in(cache()), all);
    auto jobs = (*core)->invoke("list_jobs");
    ASSERT_TRUE(jobs);
    auto list = json::parse(jobs->body, nullptr, false);
    ASSERT_TRUE(list.is_array() && list.size() == 1) << jobs->body;
    const std::string notice = list[0].value("message", "");
    EXPECT_NE(notice.find("a new, empty library was started; nothing was deleted."), std::string::npos) << notice;
    EXPECT_NE(log_text().find("asset cache not pruned"), std::string::npos) << log_text();

    EXPECT_EQ(files_in(cache()), all);
}

TEST_F(PruneAtStart, AStartOnALibraryWhoseProductionsCannotBeReadDeletesNothingAndSaysWhy) {
    // Garbage over every page of the productions table, the rest of the file intact.
    std::int64_t page_size = 0;
    std::vector<std::int64_t> pages;
    {
        auto conn = db::Connection::open(data_dir() / "library.db").value();
        auto size = conn.prepare("PRAGMA page_size").value();
        ASSERT_TRUE(size.step().value());
        page_size = size.column_int64(0).value();
        auto root = conn.prepare("SELECT rootpage FROM sqlite_master WHERE name = 'productions'").value();
        ASSERT_TRUE(root.step().value());
        pages.push_back(root.column_int64(0).value());
    }
    ASSERT_FALSE(fs::exists(data_dir() / "library.db-wal") && fs::file_size(data_dir() / "library.db-wal") > 0);
    {
        std::fstream file(data_dir() / "library.db", std::ios::in | std::ios::out | std::ios::binary);
        for (auto page : pages) {
            file.seekp((page - 1) * page_size);
            file.write(std::string(static_cast<std::size_t>(page_size), '\x5a').data(), page_size);
        }
    }
    {
        auto core = test::ServeProcess::start(home.path());
        ASSERT_TRUE(core) << core.error().display();
    }
    EXPECT_EQ(files_in(cache()), all);
    auto log = log_text();
    auto at = log.find("asset cache not pruned");
    ASSERT_NE(at, std::string::npos) << log;
    auto line = log.substr(at, log.find('\n', at) - at);
    EXPECT_TRUE(line.find("malformed") != std::string::npos || line.find("damaged") != std::string::npos) << line;
}

}  // namespace
}  // namespace qb::production
