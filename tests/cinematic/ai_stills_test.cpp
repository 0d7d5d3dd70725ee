// The choice of the scenes that get an AI still (the limit, the room left by stills already
// made, wanted pictures before empty scenes, drawn counters left out), the redraw of flagged
// stills and the recording of insert shots.
#include "cinematic/ai_stills.hpp"

#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace qb::cinematic {
namespace {

using production::StoryScene;

// Builds a scene without an asset, which is what makes it empty. The default kind asks for a
// video; tests pass another kind for scenes that want a picture or a graphic.
StoryScene empty_scene(std::string id, double seconds, std::string kind = "video") {
    StoryScene s;
    s.id = std::move(id);
    s.duration_sec = seconds;
    s.asset_kind = std::move(kind);
    return s;
}

TEST(StillChoice, WantedPicturesThenTheLongestEmptyScenes) {
    // Scenes 3 and 7 are illustrations; the nine others are empty, scene 0 the shortest.
    std::vector<StoryScene> scenes;
    // The values differ enough to make the order of the longest scenes clear: 9 s for scene 2, 8 s
    // for scene 6 and 7 s for scene 4.
    const double seconds[] = {1, 4, 9, 2, 7, 3, 8, 2, 6, 5, 1};
    for (std::size_t i = 0; i < 11; ++i) scenes.push_back(empty_scene(fmt::format("s{}", i), seconds[i]));
    scenes[3].asset_kind = "illustration";
    // This kind asks for a picture just as "illustration" does.
    scenes[7].asset_kind = "aiImage";
    // Both illustrations, then scene 0 and the longest three others (2, 6, 4): six in all.
    EXPECT_EQ(choose_still_scenes(scenes, 6), (std::vector<std::size_t>{0, 2, 3, 4, 6, 7}));
    // Nine others less a quarter (2) leave seven: two illustrations and seven make nine at most.
    EXPECT_EQ(choose_still_scenes(scenes, 20).size(), 9u);
    // A limit of zero wins over the two scenes that ask for a picture.
    EXPECT_TRUE(choose_still_scenes(scenes, 0).empty());
}

TEST(StillChoice, CountersStayDrawnAndUsableAssetsStay) {
    qb::test::TempDir temp;
    auto file = temp.path() / "shot.jpg";
    // The file has to exist on disk, since an asset counts as usable by its path and not merely by
    // being set.
    std::ofstream(file) << "x";
    std::vector<StoryScene> scenes{empty_scene("a", 3), empty_scene("b", 3, "graphic"), empty_scene("c", 3),
                                   empty_scene("d", 3)};
    scenes[1].graphic = production::GraphicSpec{};
    // The counter is what keeps scene b out: it has no asset either, yet it is drawn as a graphic.
    scenes[1].graphic->type = "counter";
    scenes[2].asset = production::SceneAsset{};
    scenes[2].asset->path = file.string();
    // A folder is no usable picture.
    scenes[3].asset = production::SceneAsset{};
    scenes[3].asset->path = temp.path().string();
    // The limit of 10 is far above the four scenes, so b and c are left out by their own state and
    // not for lack of room.
    EXPECT_EQ(choose_still_scenes(scenes, 10), (std::vector<std::size_t>{0, 3}));
}

TEST(StillRoom, GeneratedStillsUseUpTheLimit) {
    qb::test::TempDir temp;
    auto file = temp.path() / "still.jpg";
    std::ofstream(file) << "x";
    std::vector<StoryScene> scenes;
    for (int i = 0; i < 12; ++i) {
        auto s = empty_scene(fmt::format("g{}", i), 2);
        s.asset = production::SceneAsset{};
        // Four of the twelve scenes hold generated stills. All share one file, so the provider is
        // the only thing that sets them apart, and the eight others use up no room.
        s.asset->candidate.provider = i < 4 ? "generated" : "pexels";
        s.asset->path = file.string();
        scenes.push_back(std::move(s));
    }
    // Room is the limit less the four generated stills: 10 leaves 6, and 4 leaves none.
    EXPECT_EQ(still_room(scenes, 10), 6u);
    EXPECT_EQ(still_room(scenes, 4), 0u);
    EXPECT_EQ(still_room(scenes, 99), 16u);  // the limit is 20 at most
}

// Makes a generated still from a path. The redraw test uses it for old and new pictures alike and
// compares the paths as plain text, so no such file is needed there.
production::SceneAsset old_still(std::string path) {
    production::SceneAsset asset;
    asset.path = std::move(path);
    asset.candidate.provider = "generated";
    return asset;
}

TEST(FlaggedStills, RedrawnStillsReplaceAndTheOthersKeepTheirOldPicture) {
    production::Production p;
    p.storyboard.emplace();
    for (int i = 0; i < 4; ++i) {
        auto s = empty_scene(fmt::format("s{}", i), 2);
        s.asset = old_still(fmt::format("/old/{}.jpg", i));
        s.cine = production::CineShot{};
        s.cine->shot = fmt::format("old shot {}", i);
        p.storyboard->scenes.push_back(std::move(s));
    }
    // Scene s1 is not flagged and serves as the control: it has to come out untouched.
    std::vector<std::pair<std::string, std::string>> findings{
        {"s0", "a brighter harbour"}, {"s2", "the same boat from behind"}, {"s3", "an empty quay"}};
    std::vector<std::string> noted;
    // The callback takes the place of the picture maker. It fills scenes 0 and 3 and leaves scene
    // 2 empty, which is how a still that could not be made looks to the caller.
    auto line =
        redraw_flagged_stills(p, findings, [&](production::Production& prod, std::span<const PictureNote> notes) {
            for (const auto& n : notes) noted.push_back(n.scene_id);
            // The flagged scenes have lost their pictures.
            for (int i : {0, 2, 3}) EXPECT_FALSE(prod.storyboard->scenes[i].asset);
            prod.storyboard->scenes[0].asset = old_still("/new/0.jpg");
            prod.storyboard->scenes[3].asset = old_still("/new/3.jpg");
            imagegen::AiImagesSummary made;
            made.new_images = 1;
            made.cached_images = 1;
            return made;
        });
    // One new and one cached still make 2 of the 3 flagged; scene 2 is the original that was kept.
    EXPECT_EQ(line, "Coherence check: regenerated 2 of 3 stills, 1 originals kept");
    EXPECT_EQ(noted, (std::vector<std::string>{"s0", "s2", "s3"}));
    const auto& scenes = p.storyboard->scenes;
    EXPECT_EQ(scenes[0].asset->path, "/new/0.jpg");
    // The text of the finding becomes the shot once the new still is in place.
    EXPECT_EQ(scenes[0].cine->shot, "a brighter harbour");
    // The scene that got nothing keeps its old still and shot; its visual keeps the new text.
    EXPECT_EQ(scenes[2].asset->path, "/old/2.jpg");
    EXPECT_EQ(scenes[2].cine->shot, "old shot 2");
    EXPECT_EQ(scenes[2].visual, "the same boat from behind");
    EXPECT_EQ(scenes[1].asset->path, "/old/1.jpg");

    // Only the first finding is passed, and its still is made, so the part about kept originals
    // drops out of the line.
    auto all = redraw_flagged_stills(p, std::span(findings).first(1), [](production::Production& prod, auto) {
        prod.storyboard->scenes[0].asset = old_still("/newer/0.jpg");
        imagegen::AiImagesSummary made;
        made.new_images = 1;
        return made;
    });
    EXPECT_EQ(all, "Coherence check: regenerated 1 of 1 stills");
}

TEST(InsertShots, EachInsertTakesItsOwnPositionOnce) {
    qb::test::TempDir temp;
    auto cached = temp.path() / "cache" / "k.jpg";
    std::filesystem::create_directories(cached.parent_path());
    std::ofstream(cached) << std::string(2000, 'x');
    production::Production p;
    p.storyboard.emplace();
    p.storyboard->scenes.push_back(empty_scene("Scene 7", 3));
    // This extra occupies insert position 0 before any result is recorded.
    p.storyboard->scenes[0].extra_assets.push_back(old_still("/old/extra.jpg"));
    imagegen::GeneratedImage image;
    image.path = cached;
    image.provider = "quillbay";
    image.model = "cloud";
    image.usd = 0.005;
    image.width = 1024;
    image.height = 1536;
    // Given out of order; the first insert's position is taken already.
    std::vector<InsertShotResult> results{{{0, 1, "second insert prompt"}, image},
                                          {{0, 0, "first insert prompt"}, image},
                                          {{4, 0, "outside the storyboard"}, image}};
    imagegen::ImageIndex index;
    std::vector<std::string> lines;
    auto tally = record_insert_shots(p, index, temp.path() / "images", results,
                                     [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(tally.new_images, 1u);
    // Each of the three results carries a price of 0.005, but only the recorded insert counts
    // towards the sum.
    EXPECT_DOUBLE_EQ(tally.usd, 0.005);
    const auto& extras = p.storyboard->scenes[0].extra_assets;
    // The entry at index 1 is read next, so a wrong count must stop the test first.
    ASSERT_EQ(extras.size(), 2u);
    EXPECT_EQ(extras[1].candidate.title, "second insert prompt");
    EXPECT_EQ(extras[1].reason, "Insert shot (AI) \u2013 a detail or another angle of the same moment");
    auto name = std::filesystem::path(extras[1].path).filename().string();
    // Names count inserts from one, so position 1 becomes ins2.
    EXPECT_TRUE(name.starts_with("scene-7-ins2-")) << name;
    // The length is compared with a sample name, which fixes the last part at eight characters
    // without knowing them.
    EXPECT_EQ(name.size(), std::string("scene-7-ins2-12345678.jpg").size()) << name;
    // The skipped results leave no entry in the index either.
    ASSERT_EQ(index.images.size(), 1u);
    EXPECT_EQ(index.images[0].kind, "aiInsert");
    EXPECT_EQ(index.images[0].subject, "insert");
    EXPECT_EQ(index.images[0].scene_ids, std::vector<std::string>{"Scene 7"});
    // Skipping a taken position or a scene outside the storyboard is silent.
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace qb::cinematic
