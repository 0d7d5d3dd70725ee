// What the productions keep on disk: the shared asset cache keeps the files stored documents
// name and forgets the rest after a day or, over its size limit, oldest first; deleting a
// production takes the files only it named; a render folder keeps the segments of each export
// profile's latest render and no old scrub frames.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>

#include "production_fixture.hpp"

namespace qb::production {
namespace {

namespace fs = std::filesystem;
using test_support::ProductionTest;
using namespace std::chrono_literals;

// Sets both the last write and the last access of a file to `age` ago.
void age_file(const fs::path& file, std::chrono::system_clock::duration age) {
    auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(
        (std::chrono::system_clock::now() - age).time_since_epoch());
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(at.count() / 1'000'000'000);
    t.tv_nsec = static_cast<long>(at.count() % 1'000'000'000);
    const struct timespec both[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), both, 0), 0);
}

// A file of `bytes` bytes last written and read `age` ago.
fs::path plant(const fs::path& file, std::size_t bytes, std::chrono::system_clock::duration age = 0s) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
    age_file(file, age);
    return file;
}

std::uintmax_t folder_bytes(const fs::path& folder) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) total += it->file_size();
    return total;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) names.push_back(fs::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class CacheTest : public ProductionTest {
protected:
    fs::path cache() const { return asset_cache_dir(state->data_dir); }

    // A stored production whose document names `files` (as its music and its renders).
    std::string production_naming(const std::vector<fs::path>& files) {
        auto p = stored(create()["id"]);
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (i == 0) {
                p.music_path = files[i].string();
                continue;
            }
            RenderInfo render;
            render.id = fmt::format("r{}", i);
            render.kind = "preview";
            render.path = files[i].string();
            p.renders.push_back(render);
        }
        EXPECT_TRUE(save_production(*state, nullptr, p));
        return p.id;
    }
};

TEST_F(CacheTest, TheAssetCacheKeepsWhatDocumentsNameAndForgetsTheRest) {
    const auto day = 24h;
    auto footage = plant(cache() / "a1b2.mp4", 4000, 3 * day);
    auto poster = plant(cache() / "a1b2.jpg", 500, 3 * day);  // the same shot's still: kept with it
    auto shared = plant(cache() / "shared.mp4", 3000, 3 * day);
    auto only_b = plant(cache() / "only-b.jpg", 2000, 3 * day);
    auto old_unused = plant(cache() / "old.mp4", 5000, 3 * day);
    auto fresh_unused = plant(cache() / "fresh.mp4", 1000, 10min);
    auto cut = plant(cache() / "own" / "cuts" / "c9.mp4", 700, 3 * day);
    auto relief = plant(cache() / "relief" / "alps" / "map.png", 300, 3 * day);
    // An AI edit names a cut of the user's video, and a folder of relief pictures.
    plant(state->data_dir / "autoedit" / "e1" / "project.json", 0);
    std::ofstream(state->data_dir / "autoedit" / "e1" / "project.json")
        << nlohmann::json{{"broll", {{{"path", cut.string()}}}}, {"maps", (cache() / "relief" / "alps").string()}};
    auto a = production_naming({footage, shared});
    auto b = production_naming({only_b, shared});
    std::printf("asset cache before: %ju bytes\n", folder_bytes(cache()));

    auto report = prune_asset_cache(*state, AssetCacheLimits{}, std::chrono::system_clock::now());
    EXPECT_EQ(report.files_removed, 1u);
    EXPECT_EQ(report.bytes_removed, 5000u);
    EXPECT_EQ(names_in(cache()), (std::vector<std::string>{"a1b2.jpg", "a1b2.mp4", "fresh.mp4", "only-b.jpg",
                                                           "own/cuts/c9.mp4", "relief/alps/map.png", "shared.mp4"}));
    std::printf("asset cache after the pruning at start: %ju bytes\n", folder_bytes(cache()));

    // Deleting B takes the file only B named; the shared one stays for A.
    ASSERT_TRUE(ok("delete_production", {{"id", b}}).is_null());
    EXPECT_FALSE(fs::exists(only_b));
    EXPECT_TRUE(fs::exists(shared));
    EXPECT_TRUE(fs::exists(footage));
    std::printf("asset cache after deleting a production: %ju bytes\n", folder_bytes(cache()));

    // While any job is queued its fresh files may be named nowhere yet: a delete leaves them.
    auto c = production_naming({plant(cache() / "only-c.mp4", 100, 3 * day)});
    sql("INSERT INTO jobs (id, kind, title, status, created_at) VALUES ('j', 'production', 'x', 'queued', 'now')");
    ASSERT_TRUE(ok("delete_production", {{"id", c}}).is_null());
    EXPECT_TRUE(fs::exists(cache() / "only-c.mp4"));
    sql("DELETE FROM jobs");
    ASSERT_TRUE(ok("delete_production", {{"id", a}}).is_null());
    EXPECT_FALSE(fs::exists(footage));
    EXPECT_FALSE(fs::exists(poster));
    EXPECT_FALSE(fs::exists(shared));
    EXPECT_TRUE(fs::exists(cut)) << "the AI edit still names it";
    EXPECT_TRUE(fs::exists(relief));
    std::printf("asset cache after deleting both productions: %ju bytes\n", folder_bytes(cache()));
}

// Whenever what the documents name cannot be known, the pruning at start and the delete of a
// production remove nothing: a damaged library lies beside (its productions may name the files),
// this start began a new library, a production's row or an AI edit's record does not read.
TEST_F(CacheTest, NothingIsRemovedWhileWhatDocumentsNameCannotBeKnown) {
    const auto day = 24h;
    struct Case {
        const char* what;
        std::function<void(const std::string& other)> make;
        std::function<void(const std::string& other)> undo;
    };
    const auto damaged = state->data_dir / "library.db.damaged-20261227-101500";
    const auto record = state->data_dir / "autoedit" / "e1" / "autoedit.json";
    const Case cases[] = {
        {"a damaged library lies beside", [&](auto&) { std::ofstream(damaged) << "kept"; },
         [&](auto&) { fs::remove(damaged); }},
        {"this start began a new library", [&](auto&) { state->library_renewed = true; },
         [&](auto&) { state->library_renewed = false; }},
        {"a production's row does not read",
         [&](auto& other) {
             sql("UPDATE productions SET data = '{\"id\": \"' || id || '\", ' WHERE id = '" + other + "'");
         },
         [&](auto& other) { sql("DELETE FROM productions WHERE id = '" + other + "'"); }},
        {"an AI edit's record does not read",
         [&](auto&) {
             fs::create_directories(record.parent_path());
             std::ofstream(record) << "{\"title\": \"Sea\", \"sour";
         },
         [&](auto&) { fs::remove(record); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto only_mine = plant(cache() / "only-mine.mp4", 100, 3 * day);
        auto unnamed = plant(cache() / "unnamed.mp4", 100, 3 * day);
        auto mine = production_naming({only_mine});
        auto other = production_naming({plant(cache() / "other.mp4", 100, 3 * day)});
        c.make(other);
        auto report = prune_asset_cache(*state, AssetCacheLimits{}, std::chrono::system_clock::now());
        EXPECT_TRUE(report.skipped);
        EXPECT_EQ(report.files_removed, 0u);
        EXPECT_TRUE(fs::exists(unnamed));
        ASSERT_TRUE(ok("delete_production", {{"id", mine}}).is_null());
        EXPECT_TRUE(fs::exists(only_mine));
        c.undo(other);
        sql("DELETE FROM productions");
        EXPECT_EQ(prune_asset_cache(*state, AssetCacheLimits{}, std::chrono::system_clock::now()).files_removed, 3u)
            << "the same files go once the documents read";
    }
}

// Documents name cache files as plain paths, as "file:" addresses (percent-encoded, with a time
// fragment or a query, "localhost" as the host), and under the place the data folder had before
// it was moved; a shot picture of the own folder keeps the shot index of its video.
TEST_F(CacheTest, EveryFormAPathIsStoredInKeepsItsFile) {
    const auto day = 24h;
    const std::string key(64, 'a');
    auto spaced = plant(cache() / "night sky 100%.mp4", 10, 3 * day);
    auto linked = plant(cache() / "own" / "yt-abc.mp4", 10, 3 * day);
    auto shot = plant(cache() / "own" / (key + "_125.jpg"), 10, 3 * day);
    auto index = plant(cache() / "own" / (key + ".json"), 10, 3 * day);
    auto moved = plant(cache() / "imagegen" / "5e6f.png", 10, 3 * day);
    auto other_index = plant(cache() / "own" / (std::string(64, 'b') + ".json"), 10, 3 * day);
    auto p = stored(create()["id"]);
    p.music_path = "/media/old-disk/app.orvante/asset-cache/imagegen/5e6f.png";
    RenderInfo render;
    render.id = "r1";
    render.kind = "preview";
    render.path = "file://localhost" + linked.string() + "?v=2#t=2,4";
    p.renders.push_back(render);
    p.credits = {"file://" + cache().string() + "/night%20sky%20100%25.mp4#t=1.5,4", "file://" + shot.string()};
    ASSERT_TRUE(save_production(*state, nullptr, p));
    // A reference analysis of the key-value table names its downloaded video; a project imported
    // a cut of the user's video.
    auto reference_video = plant(cache() / "own" / "ref-dl.mp4", 10, 3 * day);
    auto imported = plant(cache() / "own" / "cuts" / "c9.mp4", 10, 3 * day);
    sql("INSERT INTO kv (key, value) VALUES ('reference:r1', '" +
        nlohmann::json{{"video", {{"url", "file://" + reference_video.string() + "#t=0,30"}}}}.dump() + "')");
    sql("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p1', 'Holiday', 'now', 'now')");
    sql("INSERT INTO media (id, project_id, path, file_name, created_at) VALUES ('m1', 'p1', '" + imported.string() +
        "', 'c9.mp4', 'now')");
    prune_asset_cache(*state, AssetCacheLimits{}, std::chrono::system_clock::now());
    for (const auto& kept : {spaced, linked, shot, index, moved, reference_video, imported})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_FALSE(fs::exists(other_index));
}

// A production's delete keeps the renders a project imported, an AI edit or a Clipper project
// was made from, with their thumbnails, and says who uses them; the AI edit that made the
// production is no user of its own output. While such a record cannot be read, the folder stays.
TEST_F(CacheTest, ADeleteKeepsTheRendersOtherRecordsUseAndNamesThem) {
    auto write = [](const fs::path& file, const nlohmann::json& value) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << value.dump();
    };
    // A production with four renders and a segment: a project imported the first render, an AI
    // edit was made of the second (stored as a "file:" address), a Clipper project of the third
    // (stored where the data folder lay before), and the AI edit that made it names the fourth.
    auto production_with_users = [&](std::string_view project) {
        auto id = create()["id"].get<std::string>();
        auto folder = production_dir(state->data_dir, id);
        for (auto name : {"final-a.mp4", "final-a.jpg", "final b.mp4", "final-c.mp4", "final-d.mp4"})
            plant(folder / "renders" / name, 10);
        plant(folder / "segments" / "segments" / "k1.mp4", 10);
        sql(fmt::format(
            "INSERT INTO projects (id, name, created_at, updated_at) VALUES ('{}', 'Holiday', 'now', 'now')", project));
        sql(
            fmt::format("INSERT INTO media (id, project_id, path, file_name, created_at) VALUES ('m-{}', '{}', '{}', "
                        "'final-a.mp4', 'now')",
                        project, project, (folder / "renders" / "final-a.mp4").string()));
        write(state->data_dir / "autoedit" / "e1" / "autoedit.json",
              {{"title", "Clip \u2013 Sea"},
               {"source", {{"path", "file://" + folder.string() + "/renders/final%20b.mp4"}}}});
        write(state->data_dir / "autoedit" / "e0" / "autoedit.json",
              {{"title", "The maker"},
               {"productionId", id},
               {"outputPath", (folder / "renders" / "final-d.mp4").string()}});
        write(
            state->data_dir / "clipper" / "c1" / "clipper.json",
            {{"title", "Long talk"}, {"source", {{"path", "/old/place/productions/" + id + "/renders/final-c.mp4"}}}});
        return id;
    };

    // While a record cannot be read, it might name any file of the folder: the folder stays.
    auto first = production_with_users("p1");
    auto broken = state->data_dir / "clipper" / "c2" / "clipper.json";
    fs::create_directories(broken.parent_path());
    std::ofstream(broken) << "{\"title\": ";
    EXPECT_NE(error_of("list_production_render_users", {{"id", first}}).find("does not read as JSON"),
              std::string::npos);
    ASSERT_TRUE(ok("delete_production", {{"id", first}}).is_null());
    EXPECT_EQ(names_in(production_dir(state->data_dir, first)).size(), 6u);
    fs::remove(broken);

    auto second = production_with_users("p2");
    std::set<std::string> named;
    for (const auto& user : ok("list_production_render_users", {{"id", second}}))
        named.insert(user["kind"].get<std::string>() + ":" + user["name"].get<std::string>());
    EXPECT_EQ(named, (std::set<std::string>{"autoedit:Clip \u2013 Sea", "clipper:Long talk", "project:Holiday"}));
    ASSERT_TRUE(ok("delete_production", {{"id", second}}).is_null());
    EXPECT_EQ(names_in(production_dir(state->data_dir, second)),
              (std::vector<std::string>{"renders/final b.mp4", "renders/final-a.jpg", "renders/final-a.mp4",
                                        "renders/final-c.mp4"}));
    EXPECT_EQ(error_of("get_production", {{"id", second}}), "NOT_FOUND: Production does not exist.");
}

TEST_F(CacheTest, OverItsSizeLimitTheCacheForgetsUnnamedFilesOldestFirstButNeverFreshOnes) {
    auto named = plant(cache() / "named.mp4", 6000, 48h);
    production_naming({named});
    plant(cache() / "older.mp4", 3000, 5h);
    plant(cache() / "newer.mp4", 3000, 2h);
    plant(cache() / "fresh.mp4", 3000, 5min);
    AssetCacheLimits limits;
    limits.max_bytes = 10'000;
    auto report = prune_asset_cache(*state, limits, std::chrono::system_clock::now());
    EXPECT_EQ(names_in(cache()), (std::vector<std::string>{"fresh.mp4", "named.mp4"}));
    EXPECT_EQ(report.bytes_kept, 9000u);
    // A cache full of named files stays whole, however large: they are the productions' material.
    limits.max_bytes = 1000;
    prune_asset_cache(*state, limits, std::chrono::system_clock::now() + 2h);
    EXPECT_EQ(names_in(cache()), (std::vector<std::string>{"named.mp4"}));
}

TEST_F(CacheTest, ARenderFolderKeepsTheSegmentsOfEachProfilesLatestRenderAndNoOldFrames) {
    auto folder = production_dir(state->data_dir, "p1");
    auto segments = folder / "segments" / "segments";
    for (auto name : {"k1.mp4", "k2.mp4", "k3.mp4", "k4.mp4"}) plant(segments / name, 1000, 3h);
    plant(segments / "work" / "overlay.mov", 100, 3h);
    plant(folder / "frames" / "1200.jpg", 50, 3h);
    plant(folder / "final.mp4", 5000, 3h);
    // An older version's folder: no render has said which segments it needs, so none goes.
    auto untouched = prune_render_folder(folder, fs::file_time_type::clock::now());
    EXPECT_EQ(untouched.files_removed, 1u) << "only the scrub frame";
    EXPECT_TRUE(fs::exists(segments / "k4.mp4"));

    // The final render used k3 two hours ago; the preview render of this job used k1 and k2.
    auto two_hours_ago = std::chrono::file_clock::from_sys(std::chrono::system_clock::now() - 2h);
    age_file(segments / "k3.mp4", 2h);
    keep_render_segments(folder, "youtube/final", two_hours_ago - 1min);
    auto job_start = fs::file_time_type::clock::now() - 1min;
    // k1 was encoded anew, k2 reused: a reuse marks only the access time.
    fs::last_write_time(segments / "k1.mp4", fs::file_time_type::clock::now());
    const struct timespec read_now[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (segments / "k2.mp4").c_str(), read_now, 0), 0);
    keep_render_segments(folder, "preview", job_start);
    plant(folder / "frames" / "300.jpg", 50, 2h);
    plant(folder / "frames" / "900.jpg", 50, 0s);  // asked for while the job ran
    std::printf("render folder before: %ju bytes\n", folder_bytes(folder));
    auto pruned = prune_render_folder(folder, job_start);
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{"final.mp4", "frames/900.jpg", "segments/segments/.keep-preview",
                                        "segments/segments/.keep-youtube_final", "segments/segments/k1.mp4",
                                        "segments/segments/k2.mp4", "segments/segments/k3.mp4",
                                        "segments/segments/work/overlay.mov"}));
    EXPECT_EQ(pruned.files_removed, 2u);
    std::printf("render folder after: %ju bytes\n", folder_bytes(folder));
}

}  // namespace
}  // namespace qb::production
