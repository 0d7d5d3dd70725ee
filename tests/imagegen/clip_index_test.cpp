// The clip index file, the vision-check cache, the lookup of a clip by its path and the clip
// cache key.
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "imagegen/clip_index.hpp"
#include "support/temp_dir.hpp"
#include "test_files.hpp"

namespace qb::imagegen {
namespace {

// Checks that the clip index and the vision-check cache survive a trip through their files, and
// that a clip can be found again by its path alone. Two helpers build a fully filled entry, so a
// field lost in saving or loading breaks the equality checks. Saving goes through a temporary file
// beside the target, which keeps the previous index when a write fails. Loading turns a missing or
// unreadable file into an empty index. The last test fixes how the texts of a request become the
// key that names a clip.
production::SceneAsset still_asset(const std::filesystem::path& path) {
    production::SceneAsset asset;
    asset.candidate.id = "generated:0a1b2c3d";
    asset.candidate.provider = "generated";
    asset.candidate.kind = "image";
    asset.candidate.url = "file:///still.jpg";
    asset.candidate.width = 1024;
    asset.candidate.height = 1536;
    asset.candidate.title = "A harbour at dawn";
    asset.candidate.license = "AI generated";
    asset.candidate.query = "A harbour at dawn";
    asset.path = path.string();
    asset.reason = "AI image \u2013 no shot reached a 75 % match";
    asset.match_score = 85;
    asset.match_by = "ai-image";
    return asset;
}

// The key also names both files, key.mp4 and key.src.mp4, so entries with different keys never
// share a path, and the same key twice gives a duplicate path.
ClipEntry entry(const std::filesystem::path& clips, std::string key) {
    ClipEntry e;
    e.key = key;
    e.recipe = "clip-v5";
    e.scene_id = "sc3";
    e.image = (clips / "still.jpg").string();
    e.prompt = "Action: any water in the picture ripples gently.";
    e.model = "minimax/h3-max-turbo/image-to-video";
    e.path = (clips / (key + ".mp4")).string();
    e.seconds = 4;
    e.duration_sec = 4.6;
    e.width = 768;
    e.height = 1344;
    e.usd = 0.16;
    e.resolution = "768P";
    // The largest seed possible, since clip seeds are reduced modulo 2000000000.
    e.seed = 1999999999;
    e.src_path = (clips / (key + ".src.mp4")).string();
    e.src_duration_sec = 4.04;
    e.src_width = 768;
    e.src_height = 1344;
    // Agrees with the two durations: 4.04 s raw × 1.14 is about 4.6 s finished.
    e.stretch = 1.14;
    e.created_at = "2026-01-02T03:04:05.678Z";
    e.original = still_asset(clips / "still.jpg");
    return e;
}

TEST(ClipIndex, FullIndexRoundTripsThroughItsFile) {
    test::TempDir dir;
    const auto clips = production_clips_dir(dir.path(), "p1");
    EXPECT_EQ(clips, dir.path() / "productions" / "p1" / "clips");
    EXPECT_FALSE(std::filesystem::exists(clips));  // naming the folder creates nothing
    ClipIndex index;
    index.version = 2;
    index.clips = {entry(clips, "0123456789abcdef0123456789abcdef"), entry(clips, "fedcba9876543210fedcba9876543210")};
    // The second entry covers the absent still, written as null, next to the first entry's full
    // one.
    index.clips[1].original = std::nullopt;
    index.clips[1].recipe = "";
    // The folder does not exist yet, so saving has to create it.
    ASSERT_TRUE(save_clip_index(clips, index));
    EXPECT_EQ(load_clip_index(clips), index);

    auto text = base::read_file(clips / "index.json");
    ASSERT_TRUE(text);
    // The layout is fixed as well: two-space indent, version before clips, and key first in each
    // entry.
    EXPECT_TRUE(text->starts_with("{\n  \"version\": 2,\n  \"clips\": [\n    {\n      \"key\": \"0123"));
    EXPECT_NE(text->find("\"original\": null\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(clips / "index.json.tmp"));
}

TEST(ClipIndex, MissingFileOrFolderIsTheEmptyIndex) {
    test::TempDir dir;
    EXPECT_EQ(load_clip_index(dir.path() / "nowhere"), ClipIndex{});
    std::filesystem::create_directories(dir.path() / "clips" / "index.json");  // a folder, not a file
    EXPECT_EQ(load_clip_index(dir.path() / "clips"), ClipIndex{});
}

// JSON has no literal for NaN or infinity, so these values cannot come back as they were. A plain
// number loads as 0, a list drops the element, and an optional number becomes empty. The rest of
// the entry has to survive, which is why its key is checked too.
TEST(ClipIndex, DurationThatIsNotANumberSurvivesASaveAsZero) {
    test::TempDir dir;
    const auto clips = dir.path() / "clips";
    ClipIndex index;
    index.clips = {entry(clips, "k1"), entry(clips, "k2")};
    index.clips[0].duration_sec = std::nan("");
    index.clips[0].stretch = INFINITY;
    index.clips[1].src_duration_sec = -INFINITY;
    index.clips[1].original->cuts = std::vector<double>{1.5, std::nan(""), 3.0};
    index.clips[1].original->candidate.duration_sec = std::nan("");
    ASSERT_TRUE(save_clip_index(clips, index));
    auto loaded = load_clip_index(clips);
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(loaded.clips.size(), 2u);
    EXPECT_EQ(loaded.clips[0].duration_sec, 0.0);
    EXPECT_EQ(loaded.clips[0].stretch, 0.0);
    EXPECT_EQ(loaded.clips[0].key, "k1");
    EXPECT_EQ(loaded.clips[1].src_duration_sec, 0.0);
    EXPECT_EQ(loaded.clips[1].original->cuts, (std::vector<double>{1.5, 3.0}));
    EXPECT_EQ(loaded.clips[1].original->candidate.duration_sec, std::nullopt);
}

TEST(ClipIndex, FailedSaveKeepsThePreviousFile) {
    test::TempDir dir;
    const auto clips = dir.path() / "clips";
    ClipIndex before;
    before.version = 2;
    before.clips = {entry(clips, "k1")};
    ASSERT_TRUE(save_clip_index(clips, before));
    // A folder where the temporary file must go: the write fails, for every user.
    std::filesystem::create_directories(clips / "index.json.tmp");
    // The empty index must not reach index.json: the old file is replaced only once the temporary
    // one has been written.
    EXPECT_FALSE(save_clip_index(clips, ClipIndex{}));
    EXPECT_EQ(load_clip_index(clips), before);
}

TEST(ClipIndex, SeenCacheRoundTrips) {
    test::TempDir dir;
    const auto clips = dir.path() / "clips";
    EXPECT_TRUE(load_seen_cache(clips).empty());
    // Blank texts sit in different positions, so dropping or shifting one would show up as a
    // difference.
    SeenCache cache = {{"ab12", {"a ship", "the sail fills", ""}}, {"cd34", {"", "smoke drifts", "waves"}}};
    ASSERT_TRUE(save_seen_cache(clips, cache));
    EXPECT_EQ(load_seen_cache(clips), cache);
    EXPECT_FALSE(std::filesystem::exists(clips / "seen-v5.json.tmp"));
    EXPECT_TRUE(std::filesystem::exists(clips / "seen-v5.json"));
}

TEST(ClipIndex, EntryForAClipPath) {
    test::TempDir dir;
    const auto clips = dir.path() / "clips";
    ClipIndex index;
    // The image is derived from the key, so a lookup result shows which entry was matched and not
    // just that one was found.
    auto add = [&](std::string key, double stretch) {
        auto e = entry(clips, key);
        e.stretch = stretch;
        e.image = "/stills/" + key + ".jpg";
        index.clips.push_back(e);
    };
    add("slow", 1.23);
    add("fast", 0.7);
    add("zero", 0.0);
    // Saved as NaN, this stretch loads as 0, and the lookup then reports 1.0, as it does for every
    // stretch below 1 here.
    add("nan", std::nan(""));
    add("Upper", 1.1);
    add("slow", 1.3);  // a second entry of one path is never consulted
    // The lookup receives only a clip path and reads the index from that clip's folder, so the
    // index has to be on disk first.
    ASSERT_TRUE(save_clip_index(clips, index));

    struct Case {
        std::filesystem::path clip;
        std::optional<ClipFileEntry> found;
    };
    const Case cases[] = {
        {clips / "slow.mp4", ClipFileEntry{1.23, "/stills/slow.jpg"}},
        {clips / "fast.mp4", ClipFileEntry{1.0, "/stills/fast.jpg"}},
        {clips / "zero.mp4", ClipFileEntry{1.0, "/stills/zero.jpg"}},
        {clips / "nan.mp4", ClipFileEntry{1.0, "/stills/nan.jpg"}},
        // Equal component by component.
        {clips.string() + "//slow.mp4", ClipFileEntry{1.23, "/stills/slow.jpg"}},
        // Names on Linux differ by case: another file.
        {clips / "SLOW.mp4", std::nullopt},
        {clips / "upper.mp4", std::nullopt},
        {clips / "Upper.mp4", ClipFileEntry{1.1, "/stills/Upper.jpg"}},
        {clips / "other.mp4", std::nullopt},
        {"slow.mp4", std::nullopt},  // no folder
        {dir.path() / "elsewhere" / "slow.mp4", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_clip_entry_for_path(c.clip), c.found) << c.clip;
}

TEST(ClipIndex, CacheKeys) {
    const std::string_view empty[7] = {};
    // Each text is followed by the byte 0x1F, the last one included, so seven empty texts hash as
    // seven separators. The key is the first 32 of the 64 hex digits of the SHA-256.
    EXPECT_EQ(clip_cache_key(empty), base::sha256_hex(std::string(7, '\x1F')).substr(0, 32));
    EXPECT_EQ(clip_cache_key(empty).size(), 32u);

    // Joined without separators both lists would read "abc" and share a key; with them they differ
    // in where the first 0x1F falls.
    const std::string_view ab_c[] = {"ab", "c"};
    const std::string_view a_bc[] = {"a", "bc"};
    EXPECT_NE(clip_cache_key(ab_c), clip_cache_key(a_bc));
    // The literal is split because a hex escape takes every hex digit that follows: "\x1Fc" would
    // be read as one escape, 1Fc.
    EXPECT_EQ(clip_cache_key(ab_c), base::sha256_hex("ab\x1F"
                                                     "c\x1F")
                                        .substr(0, 32));

    // Same order as a real request key: recipe, model, resolution, seconds, still digest, prompt,
    // seed. Changing the order changes the key, and clips already stored would no longer be found.
    const std::string_view request[] = {"clip-v5",
                                        "minimax/h3-max-turbo/image-to-video",
                                        "768P",
                                        "4",
                                        "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                                        "Action: ...",
                                        "123"};
    const auto key = clip_cache_key(request);
    // Lower-case hex only, so the key can serve as a file name as it is.
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace qb::imagegen
