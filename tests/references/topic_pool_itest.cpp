// The topic video pool end to end with real ffmpeg in the fake world of pool_world.hpp: a fake
// yt-dlp, a fake sprite host behind the HTTP test seam and a pool service of its own.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "http/http.hpp"
#include "http/test_seam.hpp"
#include "platform/platform.hpp"
#include "references/pool_world.hpp"
#include "references/topic_pool.hpp"
#include "support/fake_service.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"
#include "videoplatform/youtube_search.hpp"

namespace qb::references {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace pool_world;

// Builds pools through the fake world and checks each result from three sides: the videos, shots
// and sheets returned, the world's log, and the counts of yt-dlp runs and sprite requests. The log
// and those counts add up across builds of one world, so a test that builds twice clears the log
// or remembers a count in between. The tests on clean-up plant folders and backdate them before
// building, because age is what decides their fate.
constexpr std::int64_t day = 86'400;

// The last field is the number of storyboard images: 2 gives 50 stills here, and 0 in a later test
// means no storyboard. The first length lies just under a minute, so that video must be turned
// down although it matches the topic.
const std::vector<Video> three_videos = {
    {"aqueductSHT", "Roman aqueducts in a minute", 59.9, 2},
    {"aqueductAAA", "Roman aqueducts of Segovia", 100, 2},
    {"aqueductBBB", "Roman aqueducts near Nimes", 100, 2},
};

std::string sheet_size(const fs::path& sheet) {
    auto size = test::probe_counts(sheet, false);
    return fmt::format("{}x{}", size.width, size.height);
}

// Sets both times of the path itself, not of a link's target, and a negative age puts them in the
// future. Call it after filling a folder, since adding an entry renews the folder's modification
// time. A failed assertion leaves only this helper, and the calling test goes on.
void set_age(const fs::path& path, std::int64_t seconds_ago) {
    auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = now - seconds_ago;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(TopicPool, BuildsStillsShotsAndNumberedSheetsFromTheFakesAndReusesThemInTheSameProcess) {
    PoolWorld world(three_videos);
    ASSERT_TRUE(world.font) << "no label face installed (fonts-liberation or fonts-lato)";
    auto pool = world.build({.max_queries = 3, .max_videos = 2, .max_shots = 20});

    // The 59.9-second video is passed over without a word; the other two are accepted.
    ASSERT_EQ(pool.videos.size(), 2u);
    EXPECT_EQ(pool.videos[0].id, "aqueductAAA");
    EXPECT_EQ(pool.videos[1].id, "aqueductBBB");
    EXPECT_FALSE(fs::exists(world.video_root() / "aqueductSHT"));
    // The minutes are rounded to the nearest: 2 × 100 s is 3.33 min, printed as 3, while a single
    // 100-second video prints as 2.
    EXPECT_EQ(world.log,
              std::vector<std::string>{
                  "YouTube pool: 3 searches \u2192 2 videos (3 min of source: \"Roman aqueducts of Segovia\", "
                  "\"Roman aqueducts near Nimes\") \u2192 20 shots on 2 contact sheets"});

    // Stills and their index on disk: 25 stills per image kept (50 s of 2-second tiles), the
    // storyboard images themselves gone, every fingerprint 144 bytes in hex.
    for (const auto& video : pool.videos) {
        auto folder = world.video_root() / video.id;
        auto index = json::parse(base::read_file(folder / "index.json").value());
        EXPECT_EQ(index["id"], video.id);
        ASSERT_EQ(index["frames"].size(), 50u);
        EXPECT_EQ(index["frames"][0]["file"], "f000_00.jpg");
        // Names carry the image and the tile within it: still 26 is 1 × 25 + 1, so image 1, tile
        // 1, and its time is 26 × 2 = 52 s.
        EXPECT_EQ(index["frames"][26]["file"], "f001_01.jpg");
        EXPECT_EQ(index["frames"][26]["t"], 52);
        for (const auto& frame : index["frames"]) {
            ASSERT_EQ(frame["sig"].get<std::string>().size(), 288u);
            EXPECT_TRUE(fs::is_regular_file(folder / frame["file"].get<std::string>()));
        }
        EXPECT_FALSE(fs::exists(folder / "sheet000.jpg"));
    }

    // Both videos gave many more than two shots; the budget of 20 takes 10 of each, in video
    // and time order.
    std::size_t first_video = 0;
    for (std::size_t i = 0; i < pool.shots.size(); ++i) {
        const auto& shot = pool.shots[i];
        if (shot.video == 0) ++first_video;
        // Times start afresh with each video, so the order is compared only between neighbours
        // from the same one.
        if (i > 0 && shot.video == pool.shots[i - 1].video) {
            EXPECT_GT(shot.t, pool.shots[i - 1].t);
        }
        EXPECT_GE(shot.dur, 1);
        // An excerpt has to end half a second before the end of the 100-second video; the tiny
        // addition absorbs floating-point error.
        EXPECT_LE(shot.start + shot.dur, 99.5 + 1e-9);
    }
    EXPECT_EQ(first_video, 10u);
    ASSERT_EQ(pool.shots.size(), 20u);
    EXPECT_EQ(pool.shots[10].video, 1u);

    // ⌈20 / 16⌉ sheets of the 4 × 4 grid of 320 × 180 cells with 2-pixel gaps.
    ASSERT_EQ(pool.sheets.size(), 2u);
    for (const auto& sheet : pool.sheets) {
        // 4 × 320 + 3 × 2 = 1286 wide and 4 × 180 + 3 × 2 = 726 high. The second sheet has the
        // same size although only four of its cells are filled.
        EXPECT_EQ(sheet_size(sheet), "1286x726");
        EXPECT_EQ(sheet.parent_path().parent_path(), world.work_root());
        EXPECT_TRUE(sheet.parent_path().filename().string().starts_with("quillbay-pool-"));
    }
    auto work = pool.sheets[0].parent_path();
    EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_regular_file(work / "f.ttf"));
    EXPECT_FALSE(fs::exists(work / "s0"));
    // Kept to be looked at: labels 1 to 16, then 17 to 20 with twelve blank cells.
    auto keep = fs::path(test::binary_dir) / "test-artefacts" / "topic-pool";
    fs::create_directories(keep);
    for (std::size_t i = 0; i < pool.sheets.size(); ++i)
        fs::copy_file(pool.sheets[i], keep / fmt::format("sheet{}.jpg", i), fs::copy_options::overwrite_existing);

    auto yt_dlp_runs = world.runs().size();
    // The video that is too short costs a document as well, so it is turned down only after that
    // has been read.
    EXPECT_EQ(yt_dlp_runs, 3u + 3u);  // three searches, three video documents
    // Two accepted videos with two images each; none of the short video's images is fetched.
    EXPECT_EQ(world.sprites.requests().size(), 4u);

    // An old work folder and an old video folder planted now outlive the second run: the
    // clean-up ran with the first.
    auto old_work = world.work_root() / "quillbay-pool-earlier";
    auto old_video = world.video_root() / "oldvideo123";
    fs::create_directories(old_work);
    fs::create_directories(old_video);
    // Both ages are past the limits that the last test pins down, one day for work folders and 30
    // days for videos, so a second clean-up would remove them.
    set_age(old_work, 3 * day);
    set_age(old_video, 40 * day);

    world.log.clear();
    auto again = world.build({.max_queries = 3, .max_videos = 2, .max_shots = 20});
    EXPECT_EQ(world.runs().size(), yt_dlp_runs);
    EXPECT_EQ(world.sprites.requests().size(), 4u);
    EXPECT_EQ(again.shots, pool.shots);
    ASSERT_EQ(again.sheets.size(), 2u);
    // The shots are reused, but the sheets are drawn again into a work folder of their own.
    EXPECT_NE(again.sheets[0], pool.sheets[0]);
    EXPECT_TRUE(fs::exists(old_work));
    EXPECT_TRUE(fs::exists(old_video));
    EXPECT_EQ(world.log.size(), 1u);

    // A still deleted after the pool listed it: no sheets at all, though the first could be drawn.
    fs::remove(pool.shots[18].frame);
    EXPECT_TRUE(make_contact_sheets(pool.shots, test::system_ffmpeg(), world.font, world.work_root()).empty());
}

TEST(TopicPool, AVideoWithoutStoryboardIsLoggedAndTheNextOneTried) {
    PoolWorld world({{"aqueductNSB", "Roman aqueducts without pictures", 300, 0},
                     {"aqueductGON", "Roman aqueducts gone missing", 300, 2},
                     {"aqueductAAA", "Roman aqueducts of Segovia", 100, 2}});
    // The second video's document names a missing one: yt-dlp fails on it.
    fs::remove(world.dir.path() / "docs" / "aqueductGON.json");
    // Room for one video only: the two that fail must not use it up, or the third would never be
    // reached.
    auto pool = world.build({.max_queries = 1, .max_videos = 1, .max_shots = 8});
    ASSERT_EQ(pool.videos.size(), 1u);
    EXPECT_EQ(pool.videos[0].id, "aqueductAAA");
    EXPECT_EQ(pool.shots.size(), 8u);
    EXPECT_EQ(pool.sheets.size(), 1u);
    ASSERT_EQ(world.log.size(), 3u);
    EXPECT_EQ(world.log[0], "  YouTube pool: aqueductNSB \u2013 the video has no storyboard");
    EXPECT_EQ(world.log[1],
              "  YouTube pool: aqueductGON \u2013 Video info could not be read: aqueductGON: Video unavailable");
    EXPECT_TRUE(world.log[2].starts_with("YouTube pool: 1 searches \u2192 1 videos (2 min of source: "))
        << world.log[2];
}

TEST(TopicPool, GatesGiveAnEmptyPoolWithoutALine) {
    PoolWorld world(three_videos);
    struct Gate {
        std::string what;
        std::string mode;
        bool cooldown;
        PoolLimits limits;
    };
    // Limits are given in the order queries, videos, shots. Each row closes one gate and leaves
    // the others open, so an empty pool can be put down to that gate.
    std::vector<Gate> gates = {
        {"mode cc", "cc", false, {3, 2, 20}},  {"mode off", "off", false, {3, 2, 20}},
        {"cooldown", "any", true, {3, 2, 20}}, {"no videos", "any", false, {3, 0, 20}},
        {"no shots", "any", false, {3, 2, 0}},
    };
    for (const auto& gate : gates) {
        world.mode = gate.mode;
        if (gate.cooldown) http::start_host_cooldown("youtube");
        auto pool = world.build(gate.limits);
        EXPECT_TRUE(pool.videos.empty() && pool.shots.empty() && pool.sheets.empty()) << gate.what;
        EXPECT_TRUE(world.log.empty()) << gate.what;
        EXPECT_TRUE(world.runs().empty()) << gate.what;
        // The gate has to act before a work folder is made.
        EXPECT_TRUE(fs::is_empty(world.work_root())) << gate.what;
        // The cooldown is kept outside the world; left in place, it would also empty the pools of
        // the rows that follow and hide whether their own gates work.
        http::test_seam::reset();
    }
}

TEST(TopicPool, WithoutALabelFaceThereAreShotsButNoSheets) {
    PoolWorld world(three_videos);
    world.font.reset();
    auto pool = world.build({.max_queries = 1, .max_videos = 2, .max_shots = 20});
    EXPECT_EQ(pool.videos.size(), 2u);
    EXPECT_EQ(pool.shots.size(), 20u);
    EXPECT_TRUE(pool.sheets.empty());
    // Must stop the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(world.log.empty());
    EXPECT_TRUE(world.log.back().ends_with("\u2192 20 shots on 0 contact sheets")) << world.log.back();
}

TEST(TopicPool, NoSearchesGiveAnEmptyPoolAndTheCleanUpLeavesLinksAlone) {
    PoolWorld world(three_videos);
    auto old_work = world.work_root() / "quillbay-pool-old";
    auto fresh_work = world.work_root() / "quillbay-pool-fresh";
    auto other = world.work_root() / "not-a-pool-folder";
    auto outside = world.dir.path() / "outside";
    auto link = world.work_root() / "quillbay-pool-link";
    auto future = world.video_root() / "futurevideo";
    auto old_video = world.video_root() / "oldvideo123";
    auto fresh_video = world.video_root() / "freshvideo1";
    for (const auto& folder : {old_work, fresh_work, other, outside, future, old_video, fresh_video})
        fs::create_directories(folder);
    // Written before the ages are set, as creating the file would make its folder look new.
    std::ofstream(outside / "keep.txt") << "mine";
    std::ofstream(old_video / "index.json") << "{}";
    fs::create_directory_symlink(outside, link);
    // The work folders straddle the one-day limit: two seconds over is removed, while 60 seconds
    // under leaves time for a slow run before the clean-up looks.
    set_age(old_work, day + 2);
    set_age(fresh_work, day - 60);
    // Old enough to go, but without the name prefix of a pool's work folder.
    set_age(other, 10 * day);
    set_age(outside, 10 * day);
    // Has both the prefix and the age, so being a link is all that spares it.
    set_age(link, 10 * day);
    set_age(old_video, 30 * day + 2);
    set_age(fresh_video, 29 * day);
    // A time one day ahead, as after a clock change, must not count as old.
    set_age(future, -day);

    // An empty topic without further queries searches nothing.
    auto pool = world.build({.max_queries = 3, .max_videos = 2, .max_shots = 20}, "   ");
    EXPECT_TRUE(pool.videos.empty());
    EXPECT_TRUE(pool.sheets.empty());
    EXPECT_TRUE(world.runs().empty());
    // Unlike a closed gate, a build without searches still writes its summary line, and the
    // clean-up still runs.
    EXPECT_EQ(world.log, std::vector<std::string>{
                             "YouTube pool: 0 searches \u2192 0 videos (0 min of source: ) \u2192 0 shots on 0 "
                             "contact sheets"});

    EXPECT_FALSE(fs::exists(old_work));
    EXPECT_TRUE(fs::exists(fresh_work));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(base::read_file(outside / "keep.txt").value(), "mine");
    // This folder held an index file, so removal has to take the contents too.
    EXPECT_FALSE(fs::exists(old_video));
    EXPECT_TRUE(fs::exists(fresh_video));
    EXPECT_TRUE(fs::exists(future));
}

}  // namespace
}  // namespace qb::references
