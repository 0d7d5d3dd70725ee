// What the productions keep on disk: the shared asset cache keeps the files stored documents
// name and forgets the rest after a day or, over its size limit, oldest first; deleting a
// production takes the files only it named; a render folder keeps the segments of each export
// profile's latest render and no old scrub frames.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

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
