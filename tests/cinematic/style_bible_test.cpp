// The style bible's file beside the production, the prompts of insert shots over real picture
// files, and the picture plan within the budget of generated stills.
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/base.hpp"
#include "cinematic/image_prompts.hpp"
#include "cinematic/style_bible.hpp"
#include "production/production.hpp"
#include "production/store.hpp"
#include "support/temp_dir.hpp"

namespace qb::cinematic {
namespace {

// Builds a record with distinct values in its text fields and one entry in several of its lists,
// while motifs, hero words and a few others stay empty. A saved file therefore shows both forms of
// a list, and a field lost on the way to disk and back breaks the comparison in the round-trip
// test.
StyleBible sample_bible() {
    StyleBible bible;
    bible.medium = "film35";
    // The dash is a multi-byte UTF-8 character on purpose; the save test searches the file for it
    // to prove that it is not written as an escape.
    bible.medium_desc = "photorealistic film still – grain";
    bible.palette = "ink black #101010";
    bible.palette_hex = {"#101010"};
    bible.light = "low sun";
    bible.rules = {"No text"};
    bible.grade = "warm";
    bible.fx = {"grain"};
    bible.people = {"Ada Lovelace"};
    bible.method = "llm";
    return bible;
}

// The temporary folder starts empty, so the save has to create the production's folder itself. The
// test reads the raw text first and then the parsed record: a change of format that the loader
// would accept still fails on the text checks.
TEST(StyleBibleFile, SavesIntoANewFolderAndLoadsTheSameRecord) {
    test::TempDir temp;
    auto bible = sample_bible();
    ASSERT_TRUE(save_style_bible(temp.path(), "p1", bible));

    auto path = production::production_dir(temp.path(), "p1") / "style_bible.json";
    auto text = base::read_file(path);
    ASSERT_TRUE(text);
    // Pins the two-space indent, the camelCase key names and the order of the first two keys. The
    // next check adds that the file ends at the closing brace without a final newline.
    EXPECT_TRUE(text->starts_with("{\n  \"medium\": \"film35\",\n  \"mediumDesc\": ")) << *text;
    EXPECT_TRUE(text->ends_with("\n}")) << *text;
    // A list with entries puts one on a line, indented by four spaces, whereas the empty heroWords
    // list below stays on its key's line. That later check also fixes heroWords as the last key,
    // since the closing brace follows it directly.
    EXPECT_NE(text->find("\"paletteHex\": [\n    \"#101010\"\n  ],"), std::string::npos) << *text;
    EXPECT_NE(text->find("film still – grain"), std::string::npos) << "non-ASCII is written raw";
    EXPECT_NE(text->find("\"heroWords\": []\n}"), std::string::npos) << *text;

    EXPECT_EQ(load_style_bible(temp.path(), "p1"), bible);
    // Nothing was saved under this id, so the load must come back empty rather than hand out a
    // default record that a caller could take for a stored one.
    EXPECT_FALSE(load_style_bible(temp.path(), "other"));
}

// Empty lists are written out as brackets and empty strings as a pair of quotes, so a reader finds
// the keys even in a blank record. The count of seven is tied to the list fields of the record:
// adding or removing one means changing this number.
TEST(StyleBibleFile, AnEmptyRecordWritesEveryListAsBrackets) {
    auto text = style_bible_to_json(StyleBible{});
    std::size_t lists = 0;
    // Restarting the search at at + 1 moves past the match just counted; starting again at the
    // same position would find it forever.
    for (auto at = text.find(": []"); at != std::string::npos; at = text.find(": []", at + 1)) ++lists;
    EXPECT_EQ(lists, 7u) << text;
    EXPECT_NE(text.find("\"method\": \"\""), std::string::npos);
}

// A write that fails part-way (here: the file-size limit of the process) must leave the bible
// that was stored before whole, so that the next run does not pay for another visual world.
TEST(StyleBibleFile, AFailedSaveKeepsThePreviousFile) {
    // The small record goes to disk under normal limits first, which gives the failing save
    // something to lose.
    test::TempDir temp;
    auto old = sample_bible();
    ASSERT_TRUE(save_style_bible(temp.path(), "p1", old));

    // 200 motifs of 100 characters make at least 20,000 bytes of text, far above the limit of 4096
    // set below, so the write is certain to be cut short whatever the other fields hold.
    auto big = old;
    big.motifs.assign(200, std::string(100, 'm'));
    // Going over the file-size limit raises SIGXFSZ, whose default action ends the process. With
    // the signal ignored the write call returns an error instead, which is the path under test.
    auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Copying the saved limits keeps the hard limit as it was and lowers only the soft one. An
    // unprivileged process may raise a soft limit again up to the hard one, so the restore further
    // down can succeed.
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto status = save_style_bible(temp.path(), "p1", big);
    // The limit and the handler go back before the first expectation, so that reading the file,
    // the test's own output and later tests in this process run under normal conditions.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_FALSE(status);
    // The loaded record must equal the old one in full; a file that was truncated or half replaced
    // would fail here even though the save reported its error correctly.
    EXPECT_EQ(load_style_bible(temp.path(), "p1"), old);
    // Counts all entries of the production's folder. One is the stored bible, so a leftover from
    // the failed write would make it two.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(production::production_dir(temp.path(), "p1")))
        ++files;
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

TEST(StyleBibleFile, AFolderThatCannotBeMadeIsAnError) {
    test::TempDir temp;
    // A regular file takes the name of the folder that holds the productions, so no directory can
    // be created below it. This works without changing permissions, which would not stop a test
    // run as root.
    std::ofstream(temp.path() / "productions") << "a file where the folder should be";
    auto status = save_style_bible(temp.path(), "p1", sample_bible());
    ASSERT_FALSE(status);
    // The kind is checked as well as the failure, so that a caller can tell a disk problem from
    // bad input.
    EXPECT_EQ(status.error().kind(), ErrorKind::Io);
}

// ---------------------------------------------------------------- pictures of a storyboard

production::SceneAsset asset_at(const std::filesystem::path& path, std::string provider = "generated",
                                std::string kind = "image") {
    // The defaults describe a generated still. The path is stored as given and not looked up,
    // which lets tests refer to files that do not exist.
    production::SceneAsset asset;
    asset.candidate.provider = std::move(provider);
    asset.candidate.kind = std::move(kind);
    asset.path = path.string();
    return asset;
}

// Creates the file and hands its path back, so that it can be used inside an asset expression. The
// temporary stream is closed at the end of its statement, so the file is complete on return. Its
// content is not a real picture; the tests here need a regular file at the path, not one that can
// be decoded.
std::filesystem::path touch(const std::filesystem::path& path) {
    std::ofstream(path) << "png";
    return path;
}

// Makes a scene that would qualify for insert prompts as soon as it has a generated still. The
// asset is left out because that is what the cases of the next test vary.
production::StoryScene film_scene(std::string id, std::vector<std::string> inserts) {
    production::StoryScene scene;
    scene.id = std::move(id);
    production::CineShot shot;
    shot.source = "aiImage";
    shot.shot = "The keeper climbs the spiral stairs with a lantern.";
    shot.inserts = std::move(inserts);
    scene.cine = shot;
    return scene;
}

// Of the six scenes, the first and the last yield prompts, and the four between them each break
// one condition. Expected are one prompt for sc1 (insert 2) and two for sc6 (inserts 0 and 1),
// three in all.
TEST(InsertShotPrompts, OnlyInsertsAfterTheRunOfExistingPicturesOfScenesWithAStill) {
    test::TempDir temp;
    StyleBible bible;
    bible.medium = "clay3d";
    bible.medium_desc = "claymation";
    bible.continuity = {"keeper: old man in a grey wool coat"};

    production::Production p;
    production::Storyboard board;

    // Three inserts with two pictures already on disk: the run of existing pictures covers inserts
    // 0 and 1, which leaves insert 2. Its text ends with a full stop, so the expected prompt also
    // shows that the stop is not doubled.
    auto made = film_scene("sc1", {"the lantern", "hands on the rail", "The keeper's boots on the steps."});
    made.asset = asset_at(touch(temp.path() / "sc1.png"));
    made.extra_assets = {asset_at(touch(temp.path() / "i1.png")), asset_at(touch(temp.path() / "i2.png"))};
    board.scenes.push_back(made);

    auto deleted = film_scene("sc2", {"a detail"});
    // The asset is recorded but its file was not created, so the scene has no still that an insert
    // could belong to.
    deleted.asset = asset_at(temp.path() / "gone.png");
    board.scenes.push_back(deleted);

    auto folder = film_scene("sc3", {"a detail"});
    // A directory sits at the asset's path. A plain check that the path exists would accept it, so
    // this case demands a regular file.
    std::filesystem::create_directory(temp.path() / "dir.png");
    folder.asset = asset_at(temp.path() / "dir.png");
    board.scenes.push_back(folder);

    auto stock = film_scene("sc4", {"a detail"});
    // The file is there, but its provider is a stock service. Inserts are further framings of a
    // generated still, so this scene gets none.
    stock.asset = asset_at(touch(temp.path() / "stock.png"), "pexels");
    board.scenes.push_back(stock);

    auto graphic = film_scene("sc5", {"a detail"});
    graphic.asset = asset_at(touch(temp.path() / "sc5.png"));
    // The still is generated and present, yet a shot that shows a graphic is left out.
    graphic.cine->graphic = "mdkBigNumber";
    board.scenes.push_back(graphic);

    // A gap in the extra pictures: counting stops at the first missing one.
    auto gap = film_scene("sc6", {"first", "second"});
    gap.asset = asset_at(touch(temp.path() / "sc6.png"));
    // The second extra picture exists but does not count, because the first is missing and the run
    // has length 0. Both inserts are therefore asked for again, as prompts[1] and prompts[2] show.
    gap.extra_assets = {asset_at(temp.path() / "missing.png"), asset_at(touch(temp.path() / "j2.png"))};
    board.scenes.push_back(gap);

    p.storyboard = board;
    auto prompts = insert_shot_prompts(p, bible);
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[0].scene_index, 0u);
    EXPECT_EQ(prompts[0].insert_index, 2u);
    // The whole text is pinned, so any change of wording in the shared prompt parts shows up here.
    // The variable parts are the insert itself, the continuity entry, the shot of the scene it
    // belongs to and the medium's description after "Style:".
    EXPECT_EQ(prompts[0].prompt,
              "Claymation 3D film still, everything made of sculpted clay: The keeper's boots on the steps. "
              "Continuity: keeper: old man in a grey wool coat. A different framing of the same moment and place "
              "as: The keeper climbs the spiral stairs with a lantern. Detail insert – one clear subject, shallow "
              "depth of field, clear foreground, midground and background layers for a slow camera move. Style: "
              "claymation. One single continuous still frame of this stylised 3D animated film – never a "
              "photograph, never photo-realistic that fills the whole frame edge to edge – never a split screen, "
              "diptych, panels, inset or border. Vertical 9:16 composition, single clear focal subject in the "
              "middle third, calm uncluttered areas at the top and bottom of the frame. Show exactly what is "
              "described and nothing more: only the people it names and exactly as many as it names (no extra "
              "figures, bystanders or background crowds), only the props it names – nothing added to fill the "
              "frame. Every object in its real period shape, size, material and colour, the same in every shot. "
              "Correct anatomy: two arms, two legs, five fingers per hand, natural joints and poses. Absolutely no "
              "text, letters, numbers, captions, signs with writing, logos, watermarks, borders or frames. No "
              "collage, no split screen, no cross-section or cutaway, no split view above and below the "
              "waterline, no picture-in-picture, no inset. Natural anatomy and hands. Not glossy, not "
              "oversaturated, no HDR glow, no plastic skin, no fantasy AI-art look.");
    // The scene index counts in the whole storyboard, not among the scenes that qualify: sc6 is
    // the second one with prompts but keeps its position 5.
    EXPECT_EQ(prompts[1].scene_index, 5u);
    EXPECT_EQ(prompts[1].insert_index, 0u);
    EXPECT_EQ(prompts[2].insert_index, 1u);

    // A production without a storyboard gives an empty list and not an error.
    p.storyboard.reset();
    EXPECT_TRUE(insert_shot_prompts(p, bible).empty());
}

// Puts the finished scenes first and the open ones after them, so the open scenes start at the
// position equal to the first argument. With (30, 6) the scene w0 stands at position 30 and w5 at
// 35.
production::Production storyboard_of(std::size_t generated, std::size_t wanted) {
    production::Production p;
    production::Storyboard board;
    for (std::size_t i = 0; i < generated; ++i) {
        production::StoryScene scene;
        scene.id = fmt::format("g{}", i);
        scene.asset_kind = "aiImage";
        // Odd scenes carry a video and even ones an image, both from the generated provider. The
        // budget test gets its totals only if both kinds count. No file is made at the path, so
        // the count rests on the record and not on the disk.
        scene.asset = asset_at("/nowhere.png", "generated", i % 2 ? "video" : "image");
        board.scenes.push_back(scene);
    }
    for (std::size_t i = 0; i < wanted; ++i) {
        production::StoryScene scene;
        scene.id = fmt::format("w{}", i);
        scene.asset_kind = "aiImage";
        scene.visual = fmt::format("Picture {}", i);
        board.scenes.push_back(scene);
    }
    p.storyboard = board;
    return p;
}

// The two calls show a budget of 34. With 34 generated scenes nothing is left for the 5 open ones;
// with 30 there is room for 4, so w0 to w3 are planned and w4 and w5 are dropped.
TEST(PicturePlan, GeneratedStillsUseUpTheBudget) {
    StyleBible bible;
    bible.medium = "film35";
    bible.medium_desc = "film still";

    auto full = plan_pictures_from_bible(storyboard_of(34, 5), bible, std::nullopt);
    EXPECT_TRUE(full.plan.scenes.empty());
    EXPECT_TRUE(full.positions.empty());
    EXPECT_EQ(full.plan.method, "bible");
    // The look and the method are filled in even when no picture is planned, so the plan stays a
    // usable record.
    EXPECT_EQ(full.plan.look, style_clause(bible));

    auto room = plan_pictures_from_bible(storyboard_of(30, 6), bible, std::nullopt);
    // Positions are indexes into the storyboard and run parallel to the planned scenes: the first
    // entry, 30, belongs to w0.
    EXPECT_EQ(room.positions, (std::vector<std::size_t>{30, 31, 32, 33}));
    ASSERT_EQ(room.plan.scenes.size(), 4u);
    EXPECT_EQ(room.plan.scenes[0].scene_id, "w0");
    // The first planned picture asks for medium quality and the second leaves the field empty, so
    // quality depends on the place in the plan even though these scenes are alike apart from their
    // number.
    EXPECT_EQ(room.plan.scenes[0].quality, "medium");
    EXPECT_EQ(room.plan.scenes[1].quality, "");
    EXPECT_EQ(room.plan.scenes[3].focus, "place");
    // The plan must use the same prompt as a direct call for that scene without a note, so the two
    // ways to a picture cannot drift apart.
    EXPECT_EQ(room.plan.scenes[0].prompt, scene_picture_prompt(storyboard_of(30, 6).storyboard->scenes[30], bible, {}));
}

// A missing list of notes means "plan the whole storyboard", while an empty one means "nothing to
// redo". Treating them alike would order a full set of pictures after a review that found no
// fault.
TEST(PicturePlan, NoNotesAndAnEmptyListOfNotesDiffer) {
    StyleBible bible;
    // Besides two ordinary names the list has one whose last word has two letters and one made of
    // blanks. Neither may turn up among the people, although "Bo" does occur in a narration below.
    bible.people = {"Grace Hopper", "Ada Lovelace", "Li Bo", "   "};
    // An empty storyboard, not a missing one: the helper below appends to it through the optional
    // and needs it to exist.
    auto p = storyboard_of(0, 0);
    auto add = [&](std::string id, std::string kind, std::string source, std::string narration, bool has_asset) {
        production::StoryScene scene;
        scene.id = std::move(id);
        scene.asset_kind = std::move(kind);
        scene.narration = std::move(narration);
        // An empty source leaves the scene without any shot record, which is a different case from
        // a shot with an empty source.
        if (!source.empty()) {
            scene.cine = production::CineShot{};
            scene.cine->source = std::move(source);
        }
        if (has_asset) scene.asset = asset_at("/x.jpg", "pexels", "image");
        p.storyboard->scenes.push_back(scene);
    };
    // The four scenes differ in one respect each: a has no shot and a name in capitals, b is a
    // video scene whose shot wants an AI image, c already has a stock picture, and d is open but
    // names nobody.
    add("a", "aiImage", "", "HOPPER wrote the first compiler.", false);
    add("b", "video", "aiImage", "Then Lovelace and Hopper met Bo.", false);
    add("c", "aiImage", "aiImage", "Nobody.", true);
    add("d", "aiImage", "", "Nothing here.", false);

    auto whole = plan_pictures_from_bible(p, bible, std::nullopt);
    EXPECT_EQ(whole.positions, (std::vector<std::size_t>{0, 3})) << "without notes only aiImage scenes count";
    ASSERT_EQ(whole.plan.people.size(), 2u) << "a last word of two letters never counts";
    // People follow the order of the bible, not of the narration, which has Lovelace before Hopper
    // in scene b. That scene is listed although no picture is planned for it, because the search
    // for names covers more than the planned scenes. The capitals in scene a match too.
    EXPECT_EQ(whole.plan.people[0], (imagegen::Person{"Grace Hopper", {"a", "b"}}));
    EXPECT_EQ(whole.plan.people[1], (imagegen::Person{"Ada Lovelace", {"b"}}));

    std::vector<PictureNote> none;
    auto nothing = plan_pictures_from_bible(p, bible, std::span<const PictureNote>(none));
    EXPECT_TRUE(nothing.plan.scenes.empty());
    // The people are worked out from the storyboard alone, so they stay the same when no picture
    // is to be made.
    EXPECT_EQ(nothing.plan.people, whole.plan.people);
    EXPECT_EQ(nothing.plan.method, "bible");

    // The note for c has no effect, as that scene already holds a stock picture. Scene b now
    // qualifies through its shot's source, although the plan without notes passed over it.
    std::vector<PictureNote> notes = {{"b", "Corrected after the final review."}, {"c", "x"}};
    auto redo = plan_pictures_from_bible(p, bible, std::span<const PictureNote>(notes));
    EXPECT_EQ(redo.positions, (std::vector<std::size_t>{1})) << "a shot whose source is aiImage counts with notes";
    ASSERT_EQ(redo.plan.scenes.size(), 1u);
    EXPECT_EQ(redo.plan.scenes[0].quality, "");
    // The note goes between the description of the picture and the framing, and its own full stop
    // is not doubled.
    EXPECT_NE(redo.plan.scenes[0].prompt.find(". Corrected after the final review. Medium shot."), std::string::npos)
        << redo.plan.scenes[0].prompt;

    // No storyboard at all must give an empty plan that still names its method.
    production::Production bare;
    auto empty = plan_pictures_from_bible(bare, bible, std::nullopt);
    EXPECT_TRUE(empty.plan.scenes.empty());
    EXPECT_TRUE(empty.plan.people.empty());
    EXPECT_EQ(empty.plan.method, "bible");
}

// The contrast already set by hand stays at 1.5, while the three values that were missing come
// from the "natural" look. The map is changed in place, so a merge that overwrote existing names
// would destroy the user's choice.
TEST(GradeMerge, AddsOnlyMissingNames) {
    StyleBible bible;
    bible.grade = "natural";
    std::map<std::string, double> grade = {{"contrast", 1.5}};
    merge_grade_for_look(grade, bible);
    EXPECT_EQ(grade, (std::map<std::string, double>{
                         {"contrast", 1.5}, {"grain", 0.16}, {"saturation", 0.92}, {"vignette", 0.28}}));
}

}  // namespace
}  // namespace qb::cinematic
