// The selection and reuse rules of the still, portrait and clip runs.
#include <cmath>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "imagegen/reuse_rules.hpp"
#include "production/storyboard.hpp"
#include "support/temp_dir.hpp"
#include "test_files.hpp"

namespace qb::imagegen {
namespace {

// Checks which stills may be turned into clips, how clip candidates are ranked, and which recorded
// clips and pictures are reused or dropped. Small builders make assets, scenes and index entries
// with fixed defaults, and the tests change a field or two before they call a rule. Rules that
// depend on a file being there run on real files in a temporary folder, so those files must be
// created or removed before the call. Candidates refer to scenes by index, so a test's scene list
// and key list must keep the same order.
production::SceneAsset asset(std::string provider, std::string kind, std::string path, std::string id = "x:1") {
    production::SceneAsset a;
    a.candidate.id = std::move(id);
    a.candidate.provider = std::move(provider);
    a.candidate.kind = std::move(kind);
    a.path = std::move(path);
    a.reason = "r";
    return a;
}

// An empty `source` leaves the scene without any shot plan, which is a different case from a plan
// with another source. The default suits generated stills; tests of archive photos name the source
// themselves.
production::StoryScene scene(std::optional<production::SceneAsset> a, std::string source = "aiImage") {
    production::StoryScene s;
    s.id = "sc";
    s.duration_sec = 3;
    s.asset = std::move(a);
    if (!source.empty()) {
        s.cine = production::CineShot{};
        s.cine->source = std::move(source);
    }
    return s;
}

// Plain comparisons can't order these values: -0.0 equals 0.0, and NaN is neither below nor above
// anything. The total order separates the zeros and gives NaN a fixed place by its sign, so a sort
// by intensity has one result for such input too.
TEST(ReuseRules, TotalOrder) {
    EXPECT_EQ(compare_total(-0.0, 0.0), -1);
    EXPECT_EQ(compare_total(0.0, -0.0), 1);
    EXPECT_EQ(compare_total(1.0, 1.0), 0);
    EXPECT_EQ(compare_total(-2.0, -1.0), -1);
    EXPECT_EQ(compare_total(std::nan(""), INFINITY), 1);
    EXPECT_EQ(compare_total(-std::nan(""), -INFINITY), -1);
}

// A still qualifies when it is an image, its path is a regular file, and it is either generated or
// an archive photo in an archivePhoto shot with the switch on. The user's own photo fails even
// with the switch on.
TEST(ReuseRules, StillsThatMayBeAnimated) {
    test::TempDir dir;
    const auto file = (dir.path() / "still.jpg").string();
    test_files::put(file);
    // A folder with a picture's name does exist on disk, so a mere existence check would let it
    // through.
    std::filesystem::create_directories(dir.path() / "folder.jpg");
    const auto folder = (dir.path() / "folder.jpg").string();
    const auto gone = (dir.path() / "gone.jpg").string();
    struct Case {
        std::string_view what;
        production::StoryScene scene;
        bool archive_allowed;
        bool animatable;
    };
    const Case cases[] = {
        {"a generated still", scene(asset("generated", "image", file)), false, true},
        {"a generated clip", scene(asset("generated", "video", file)), true, false},
        {"a generated still whose file is gone", scene(asset("generated", "image", gone)), false, false},
        {"a generated still that is a folder", scene(asset("generated", "image", folder)), false, false},
        {"no asset", scene(std::nullopt), true, false},
        {"an archive photo, switch off", scene(asset("loc", "image", file), "archivePhoto"), false, false},
        {"an archive photo, switch on", scene(asset("loc", "image", file), "archivePhoto"), true, true},
        {"an archive photo in an aiImage shot", scene(asset("loc", "image", file), "aiImage"), true, false},
        {"an archive clip", scene(asset("archive", "video", file), "archivePhoto"), true, false},
        {"the user's photo", scene(asset("user", "image", file), "archivePhoto"), true, false},
        {"an archive photo without shot plan", scene(asset("nasa", "image", file), ""), true, false},
    };
    for (const auto& c : cases) {
        auto still = animatable_still_scene(c.scene, c.archive_allowed);
        EXPECT_EQ(still.has_value(), c.animatable) << c.what;
        if (still) {
            // The scene's whole asset comes back, not just its path, so id, provider and reason
            // must survive.
            EXPECT_EQ(*still, *c.scene.asset) << c.what;
        }
    }
}

// For a scene that shows a clip, the rule goes from the asset's path to the index entry with that
// path, and from there to the recorded original, which must itself pass as a still. The scene's
// own asset describes the clip and holds no link back.
TEST(ReuseRules, StillOfASceneThatShowsAClip) {
    test::TempDir dir;
    const auto still_file = (dir.path() / "still.jpg").string();
    test_files::put(still_file);
    const auto clip_file = (dir.path() / "clips" / "k.mp4").string();
    test_files::put(clip_file);
    const auto clip = asset("generated", "video", clip_file, "generated-video:k");
    auto original = asset("generated", "image", still_file, "generated:1");

    ClipIndex index;
    // This entry sits in front so that the lookup has to compare paths instead of taking the first
    // entry.
    ClipEntry other;
    other.path = "/elsewhere.mp4";
    ClipEntry with_original;
    with_original.path = clip_file;
    with_original.original = original;
    index.clips = {other, with_original};
    // The archive switch is off, and the original passes all the same because it is generated.
    EXPECT_EQ(clip_source_still(scene(clip), index, false), original);

    // Only the first entry of the clip's path counts, even when a later one has an original.
    ClipEntry bare;
    bare.path = clip_file;
    ClipIndex shadowed;
    shadowed.clips = {bare, with_original};
    EXPECT_EQ(clip_source_still(scene(clip), shadowed, false), std::nullopt);

    // An original whose file is gone is no still; nor is a clip the index does not list.
    ClipIndex missing_file;
    missing_file.clips = {with_original};
    // Only the original's path changes. The entry still matches the clip, so the empty result
    // comes from the file check on the original.
    missing_file.clips[0].original->path = (dir.path() / "gone.jpg").string();
    EXPECT_EQ(clip_source_still(scene(clip), missing_file, false), std::nullopt);
    EXPECT_EQ(clip_source_still(scene(clip), ClipIndex{}, false), std::nullopt);

    // A generated video without the id prefix is just an asset, and clips are never stills.
    EXPECT_EQ(clip_source_still(scene(asset("generated", "video", clip_file, "generated:k")), index, true),
              std::nullopt);
    // A plain generated still is its own still.
    EXPECT_EQ(clip_source_still(scene(original), index, false), original);
}

// The key is the path of the still, so scenes with equal keys show the same picture. Nothing here
// creates /s.jpg: the key is expected without a look at the disk.
TEST(ReuseRules, ClipKeys) {
    const auto still = asset("generated", "image", "/s.jpg");
    // Each call changes a fresh scene, so one change can't leak into the next expectation. The
    // still passed in stays the same, which means a missing key is due to the scene.
    auto with = [&](auto change) {
        auto s = scene(still);
        change(s);
        return clip_still_key(s, still);
    };
    EXPECT_EQ(with([](auto&) {}), "/s.jpg");
    EXPECT_EQ(with([](auto& s) { s.cine->source = "archivePhoto"; }), "/s.jpg");
    EXPECT_EQ(with([](auto& s) { s.cine->source = "footage"; }), std::nullopt);
    EXPECT_EQ(with([](auto& s) { s.cine->graphic = "lowerThird"; }), std::nullopt);
    EXPECT_EQ(with([](auto& s) { s.cine->plate_of = ""; }), std::nullopt);  // any plate, even empty
    EXPECT_EQ(with([](auto& s) { s.cine.reset(); }), std::nullopt);
    // The scene's own asset doesn't stand in for a missing still argument.
    EXPECT_EQ(clip_still_key(scene(still), std::nullopt), std::nullopt);
}

// Each pair is a length in seconds and an intensity. Its place in the list becomes the scene index
// that candidates and key lists refer to; ids, assets and shot plans stay empty.
std::vector<production::StoryScene> scenes_of(std::initializer_list<std::pair<double, double>> length_intensity) {
    std::vector<production::StoryScene> out;
    for (auto [length, intensity] : length_intensity) {
        production::StoryScene s;
        s.duration_sec = length;
        s.intensity = intensity;
        out.push_back(s);
    }
    return out;
}

TEST(ReuseRules, CandidatePositions) {
    // A position is the middle of a scene as a share of the whole length. Lengths of 4, 2 and 6 s
    // make 12 s, with the middles at 2, 4 + 1 = 5 and 6 + 3 = 9 s.
    auto scenes = scenes_of({{4, 0}, {2, 0}, {6, 0}});
    const std::size_t all[] = {0, 1, 2};
    auto candidates = clip_candidates(scenes, all);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_NEAR(candidates[0].position, 2.0 / 12, 1e-12);
    EXPECT_NEAR(candidates[1].position, 5.0 / 12, 1e-12);
    EXPECT_NEAR(candidates[2].position, 9.0 / 12, 1e-12);
    // The narration's length counts, and lengths are raised to 0.1 s.
    scenes[1].voice = production::SceneVoice{};
    scenes[1].voice->duration_sec = 0;
    // Scene 0 is no candidate now, but its 4 s still count. Scene 1's voice replaces its 2 s and
    // is raised from 0 to 0.1 s, so its middle is 4 + 0.05 = 4.05 s out of 4 + 0.1 + 6 = 10.1 s.
    const std::size_t two[] = {1, 2};
    candidates = clip_candidates(scenes, two);
    EXPECT_NEAR(candidates[0].position, 4.05 / 10.1, 1e-12);
}

// The window runs from 0.45 to 0.9 with both ends included, and the values just outside pin the
// bounds. A candidate must also show another still than the first clip, judged by the keys at the
// two scene indexes.
TEST(ReuseRules, MiddleClipWindow) {
    const std::vector<std::optional<std::string>> keys = {"a", "b", "c", std::nullopt, std::nullopt, "a"};
    const ClipCandidate first{0, 0.1};
    struct Case {
        ClipCandidate candidate;
        bool qualifies;
    };
    const Case cases[] = {
        {{1, 0.45}, true},       {{1, 0.9}, true},  {{1, 0.9000001}, false},
        {{1, 0.4499999}, false}, {{0, 0.6}, false},  // the first itself
        {{5, 0.6}, false},                           // the first's still
        {{3, 0.6}, true},                            // no key against a key
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_middle_clip_candidate(c.candidate, first, keys), c.qualifies)
            << c.candidate.scene << " at " << c.candidate.position;
    // Two candidates without key share a still.
    EXPECT_FALSE(is_middle_clip_candidate({4, 0.6}, {3, 0.1}, keys));
}

// Intensity decides first, then the distance to 0.675, the centre of the window from 0.45 to 0.9,
// then the earlier scene. In the first case both scenes have intensity 0.5; scene 2 is 0.025 from
// the centre and scene 1 is 0.175 away, so scene 2 wins.
TEST(ReuseRules, PickMiddleClip) {
    auto scenes = scenes_of({{1, 0.5}, {1, 0.5}, {1, 0.5}, {1, 0.9}, {1, -0.0}, {1, 0.0}});
    struct Case {
        std::vector<ClipCandidate> qualifying;
        std::size_t chosen;
    };
    // The last two cases hold the same candidates in opposite order, so the sign of zero must
    // decide and not the place in the list. Scene 5 wins although scene 4 lies exactly on 0.675.
    const Case cases[] = {
        {{{1, 0.5}, {2, 0.7}}, 2},    // equal intensity: nearer 0.675
        {{{2, 0.8}, {1, 0.65}}, 1},   // the later one is nearer
        {{{1, 0.6}, {2, 0.6}}, 1},    // full tie: the earlier
        {{{1, 0.675}, {3, 0.9}}, 3},  // higher intensity wins over the position
        {{{4, 0.675}, {5, 0.5}}, 5},  // +0 is above -0
        {{{5, 0.5}, {4, 0.675}}, 5},
    };
    for (const auto& c : cases) {
        auto chosen = pick_middle_clip(c.qualifying, scenes);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->scene, c.chosen);
    }
    EXPECT_EQ(pick_middle_clip({}, scenes), std::nullopt);
}

// The expected priority list comes about like this: scene 0 is first, scene 4 is both the middle
// pick and the last candidate, and scene 3 follows with intensity 0.95. Scene 1 with 0.9 has key
// "b" like scene 3 and drops out, which leaves scene 2 with 0.5.
TEST(ReuseRules, MiddleClipFallbackAndPriorityOrder) {
    // Scenes 0..4; 1 and 3 show the same still.
    auto scenes = scenes_of({{1, 0.2}, {1, 0.9}, {1, 0.5}, {1, 0.95}, {1, 0.5}});
    const std::vector<std::optional<std::string>> keys = {"a", "b", "c", "b", "e"};
    // Nobody in the window: the nearest to 0.675 that shows another still than the first.
    std::vector<ClipCandidate> outside = {{0, 0.1}, {1, 0.3}, {2, 0.95}, {4, 0.35}};
    // Scene 2 is 0.275 away from 0.675, scene 4 is 0.325 and scene 1 is 0.375, so scene 2 wins
    // even though it lies past the end of the window.
    EXPECT_EQ(choose_middle_clip(outside, keys, scenes), (ClipCandidate{2, 0.95}));
    // The hero at 0.95 is not preferred for its intensity when another lies in the window.
    std::vector<ClipCandidate> candidates = {{0, 0.1}, {1, 0.3}, {2, 0.5}, {3, 0.95}, {4, 0.7}};
    // Scenes 2 and 4 lie in the window with the same intensity of 0.5, and scene 4 at 0.7 is
    // nearer to 0.675.
    EXPECT_EQ(choose_middle_clip(candidates, keys, scenes), (ClipCandidate{4, 0.7}));
    // First, middle, last (already there), then by intensity; scene 1 shows the still of scene 3,
    // which came before it, and is left out.
    EXPECT_EQ(clip_priority_order(candidates, keys, scenes), (std::vector<std::size_t>{0, 4, 3, 2}));
    // The sole candidate is the first clip itself, so nothing is left for the middle.
    EXPECT_EQ(choose_middle_clip(std::vector<ClipCandidate>{{0, 0.5}}, keys, scenes), std::nullopt);
    EXPECT_TRUE(clip_priority_order({}, keys, scenes).empty());
}

// The function says whether the first scene goes before the second. A scene against itself must
// give false: the standard sorts need a strict order, and their behaviour is undefined without
// one.
TEST(ReuseRules, CandidateOrder) {
    auto scenes = scenes_of({{1, 0.0}, {1, -0.0}, {1, 0.7}, {1, 0.7}, {1, std::nan("")}});
    EXPECT_TRUE(clip_candidate_order(0, 1, scenes));  // +0 before -0 (higher first)
    EXPECT_FALSE(clip_candidate_order(1, 0, scenes));
    EXPECT_TRUE(clip_candidate_order(2, 3, scenes));  // equal: lower index first
    EXPECT_FALSE(clip_candidate_order(3, 2, scenes));
    EXPECT_TRUE(clip_candidate_order(4, 2, scenes));  // not a number above every number
    EXPECT_FALSE(clip_candidate_order(2, 2, scenes));
}

// Scene 0 is put in front whatever its length, and the rest go from long to short. Scene 4's voice
// of 9 s replaces its planned 2 s and puts it ahead of scene 2 with 5 s.
TEST(ReuseRules, ImageSceneOrder) {
    auto scenes = scenes_of({{1, 0}, {3, 0}, {5, 0}, {3, 0}, {2, 0}});
    scenes[4].voice = production::SceneVoice{};
    scenes[4].voice->duration_sec = 9;  // measured by its narration
    // Scenes 1 and 3 are both 3 s long. They come in here as 3, 1 and in the storyboard list below
    // as 1, 3, and must leave in the same order, so the sort has to be stable.
    std::vector<std::size_t> order = {4, 3, 2, 1, 0};
    sort_for_images(order, scenes);
    // The first scene leads though shortest; equal lengths keep the order they came in.
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 4, 2, 3, 1}));
    std::vector<std::size_t> storyboard = {0, 1, 2, 3, 4};
    sort_for_images(storyboard, scenes);
    EXPECT_EQ(storyboard, (std::vector<std::size_t>{0, 4, 2, 1, 3}));
}

// Recipe, model, prompt and seed fit the requests in the tests below, so an entry matches until a
// test changes it. Only the finished file is written, and `file = false` leaves out even that;
// `src_path` names a file that a test has to create itself. The file names come from the key, so
// entries in one folder need different keys to have files of their own.
ClipEntry recorded(const std::filesystem::path& dir, std::string key, std::uint32_t seconds, std::string resolution,
                   bool file = true) {
    ClipEntry e;
    e.key = key;
    e.recipe = "clip-v5";
    e.model = "minimax/h3-max-turbo/image-to-video";
    e.prompt = "Action: clouds drift slowly.";
    e.seed = 42;
    e.seconds = seconds;
    e.resolution = std::move(resolution);
    e.path = (dir / (key + ".mp4")).string();
    e.src_path = (dir / (key + ".src.mp4")).string();
    if (file) test_files::put(e.path);
    return e;
}

// The result is an index into the list, or nothing. A clip may be one second shorter than the
// request but no more: 5 s serve a request for 6 s, but not one for 7 s. Longer clips are
// accepted, as the 9 s one at the end shows.
TEST(ReuseRules, ReusableClips) {
    test::TempDir dir;
    const ClipRequest six{"minimax/h3-max-turbo/image-to-video", "Action: clouds drift slowly.", 42, "768P", 6};
    auto seven = six;
    seven.seconds = 7;

    std::vector<ClipEntry> clips = {recorded(dir.path(), "k5", 5, "768P")};
    EXPECT_EQ(best_reusable_clip(clips, six), 0u);  // one second shorter is fine
    EXPECT_EQ(best_reusable_clip(clips, seven), std::nullopt);

    struct Case {
        std::string_view what;
        std::function<void(ClipEntry&)> change;
        bool matches;
    };
    const Case cases[] = {
        {"an empty recipe", [](ClipEntry& e) { e.recipe = ""; }, true},
        {"an older recipe", [](ClipEntry& e) { e.recipe = "clip-v4"; }, false},
        {"another model", [](ClipEntry& e) { e.model = "fal-ai/bytedance/seedance/v1/pro/fast/image-to-video"; },
         false},
        {"another prompt", [](ClipEntry& e) { e.prompt += " "; }, false},
        {"another seed", [](ClipEntry& e) { e.seed = 43; }, false},
        {"the finished file gone, the raw one there",
         [&](ClipEntry& e) {
             // One of the two files is enough. The builder wrote just the finished one, so this
             // case removes it and creates the raw one.
             std::filesystem::remove(e.path);
             test_files::put(e.src_path);
         },
         true},
        {"both files gone", [](ClipEntry& e) { std::filesystem::remove(e.path); }, false},
    };
    for (const auto& c : cases) {
        // The key comes from the case's place in the array (c0, c1 and so on), so a file deleted
        // in one case can't affect another. At 6 s and 768P the entry fits the request exactly,
        // which leaves the case's change as the sole reason for a refusal.
        auto e = recorded(dir.path(), std::string("c") + std::to_string(&c - cases), 6, "768P");
        c.change(e);
        std::vector<ClipEntry> one = {e};
        EXPECT_EQ(best_reusable_clip(one, six).has_value(), c.matches) << c.what;
    }

    // The request's resolution first, then the most seconds, then the later entry.
    std::vector<ClipEntry> many = {recorded(dir.path(), "a", 12, "720p"), recorded(dir.path(), "b", 6, "768P"),
                                   recorded(dir.path(), "c", 7, "768P"), recorded(dir.path(), "d", 7, "768P"),
                                   recorded(dir.path(), "e", 6, "768P")};
    // The 12 s clip loses because it is 720p. Among the 768P entries, c and d are the longest with
    // 7 s, and d at index 3 is the later one.
    EXPECT_EQ(best_reusable_clip(many, six), 3u);
    std::vector<ClipEntry> without = {recorded(dir.path(), "f", 6, "480p"), recorded(dir.path(), "g", 9, "720p"),
                                      recorded(dir.path(), "h", 9, "720p")};
    // With no 768P entry, another resolution is accepted. The two 9 s clips tie, and the later one
    // at index 2 wins.
    EXPECT_EQ(best_reusable_clip(without, six), 2u);
}

// The lookup tries the first key, then the second key, then a match by request. An entry found by
// its key still needs a file, but its prompt isn't compared.
TEST(ReuseRules, CachedClipByKeyThenShorterKeyThenRequest) {
    test::TempDir dir;
    const ClipRequest request{"minimax/h3-max-turbo/image-to-video", "Action: clouds drift slowly.", 42, "768P", 6};
    auto shorter = recorded(dir.path(), "key2", 5, "768P");
    shorter.prompt = "an older prompt";  // found by its key alone
    std::vector<ClipEntry> clips = {recorded(dir.path(), "key1", 6, "768P", false), shorter,
                                    recorded(dir.path(), "any", 6, "768P")};
    // Key 1's files are gone: key 2's entry is reused for a scene now planned one second longer.
    EXPECT_EQ(find_cached_clip(clips, "key1", "key2", request), 1u);
    test_files::put(clips[0].path);
    EXPECT_EQ(find_cached_clip(clips, "key1", "key2", request), 0u);
    // Neither key is known, so the request decides. Entries 0 and 2 both fit with 6 s at 768P, and
    // the later is taken.
    EXPECT_EQ(find_cached_clip(clips, "nokey", "nokey2", request), 2u);
    // An entry without key is never taken for an empty key.
    std::vector<ClipEntry> keyless = {recorded(dir.path(), "", 6, "768P")};
    // The changed prompt rules out a match by request. Otherwise the last step would return this
    // entry and hide whether the empty key had matched.
    keyless[0].prompt = "other";
    EXPECT_EQ(find_cached_clip(keyless, "k", "", request), std::nullopt);
}

TEST(ReuseRules, CoherenceNotesAndSlugCharacters) {
    const std::vector<std::pair<std::string, std::string>> findings = {{"sc2", "a ship"}, {"sc5", "a tower"}};
    EXPECT_EQ(coherence_fix_notes(findings),
              (std::vector<std::pair<std::string, std::string>>{{"sc2", "Corrected after the coherence review."},
                                                                {"sc5", "Corrected after the coherence review."}}));
    // ASCII letters and digits pass with their case kept. U+00E9 and U+017E are letters too, yet
    // become a dash, so a Unicode letter test would break this rule.
    EXPECT_EQ(slug_char(U'a'), U'a');
    EXPECT_EQ(slug_char(U'Z'), U'Z');
    EXPECT_EQ(slug_char(U'7'), U'7');
    for (char32_t c : {U'\u00E9', U' ', U'_', U'-', U'\u017E', U'.', U'\0'}) EXPECT_EQ(slug_char(c), U'-');
}

AiImage image(std::string id, std::string kind, std::vector<std::string> scenes, std::string subject = "",
              std::string path = "") {
    AiImage i;
    i.id = std::move(id);
    i.kind = std::move(kind);
    i.scene_ids = std::move(scenes);
    i.subject = std::move(subject);
    i.path = std::move(path);
    return i;
}

// The order is kept, so comparing ids also shows that dropping entries doesn't rearrange the
// others.
std::vector<std::string> ids(const std::vector<AiImage>& images) {
    std::vector<std::string> out;
    for (const auto& i : images) out.push_back(i.id);
    return out;
}

TEST(ReuseRules, IndexEntriesANewPictureReplaces) {
    test::TempDir dir;
    test_files::put(dir.path() / "a.jpg");
    test_files::put(dir.path() / "c.jpg");
    // b.jpg exists as a folder, so its entry must go just like the one whose path is absent.
    std::filesystem::create_directories(dir.path() / "b.jpg");
    std::vector<AiImage> loaded = {image("a", "aiImage", {}, "", (dir.path() / "a.jpg").string()),
                                   image("b", "aiImage", {}, "", (dir.path() / "b.jpg").string()),
                                   image("gone", "aiImage", {}, "", (dir.path() / "gone.jpg").string()),
                                   image("c", "aiImage", {}, "", (dir.path() / "c.jpg").string())};
    drop_missing_images(loaded);
    EXPECT_EQ(ids(loaded), (std::vector<std::string>{"a", "c"}));

    std::vector<AiImage> images = {image("two", "aiImage", {"sc1", "sc2"}), image("portrait", "portrait", {"sc2"}),
                                   image("other", "aiImage", {"sc3"}), image("insert", "aiInsert", {"sc2"})};
    // Entry "two" goes as a whole although sc1 uses it as well; sc2 isn't merely taken off its
    // list. The portrait and the insert of sc2 are of another kind and stay.
    drop_scene_ai_images(images, "sc2");
    EXPECT_EQ(ids(images), (std::vector<std::string>{"portrait", "other", "insert"}));

    std::vector<AiImage> people = {image("p1", "portrait", {}, "Ada Lovelace"),
                                   image("s", "aiImage", {}, "Ada Lovelace"), image("c1", "cutout", {}, "Ada Lovelace"),
                                   image("p2", "portrait", {}, "ada lovelace")};
    // Portrait and cutout of the person both go. The subject is compared exactly, so the
    // lower-case spelling stays, and so does the aiImage with the same subject.
    drop_person_portraits(people, "Ada Lovelace");
    EXPECT_EQ(ids(people), (std::vector<std::string>{"s", "p2"}));
}

TEST(ReuseRules, ANewClipReplacesEveryEntryOfItsKey) {
    std::vector<ClipEntry> clips(5);
    const char* keys[] = {"k", "a", "k", "b", "k"};
    for (std::size_t i = 0; i < clips.size(); ++i) clips[i].key = keys[i];
    // The key stands at the start, in the middle and at the end, and the entries in between must
    // keep their order. The function only removes; the caller appends the new entry, which makes 5
    // - 3 + 1 = 3.
    drop_clips_with_key(clips, "k");
    ClipEntry fresh;
    fresh.key = "k";
    fresh.seconds = 9;
    clips.push_back(fresh);
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0].key, "a");
    EXPECT_EQ(clips[1].key, "b");
    EXPECT_EQ(clips[2], fresh);
}

}  // namespace
}  // namespace qb::imagegen
