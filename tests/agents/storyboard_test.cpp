/*
 * Checks the storyboard building blocks as plain function calls, with no cloud session and no
 * files. Small builders make scripts, scenes, visual items and catalogs in memory. The tests pass
 * them to the functions that judge a scene list, spread script words over scenes, turn visual
 * items into scenes, and look up looks and components. Many tests run a table of cases whose
 * neighbouring rows lie on either side of a limit, so a moved threshold shows up as one named row.
 * The tests share no mutable state and may run in any order.
 */
#include "agents/storyboard.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "production/production.hpp"

namespace qb::agents::storyboard_blocks {
namespace {

using nlohmann::json;
using production::Script;
using production::ScriptBeat;
using production::ScriptSection;
using production::StoryScene;

// "w1 w2 ... wn"
std::string numbered_words(std::size_t n, std::size_t from = 1) {
    // Words are numbered from `from`, so two scenes can split one script without a gap: 40 words,
    // then 39 from 41, give w1 to w79. Zero words give an empty string.
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out += (k ? " w" : "w") + std::to_string(from + k);
    return out;
}

// Sets just the length and the sections. Beats and words_per_sec keep the defaults of Script, so a
// test that depends on the speaking rate has to set it itself.
Script script_of(double estimated_sec, std::vector<std::string> texts) {
    Script script;
    script.estimated_sec = estimated_sec;
    // Ids count from s1 in the order of the texts. Some tests below spell these ids out, so the
    // numbering must not start at zero.
    for (std::size_t k = 0; k < texts.size(); ++k)
        script.sections.push_back({.id = "s" + std::to_string(k + 1), .purpose = "build", .text = texts[k]});
    return script;
}

// The default kind is graphic because the check asks no search queries of it. A scene built from
// narration alone therefore does not count as empty by accident.
StoryScene scene(std::string narration, std::string asset_kind = "graphic", std::vector<std::string> queries = {}) {
    StoryScene s;
    s.narration = std::move(narration);
    s.asset_kind = std::move(asset_kind);
    s.search_queries = std::move(queries);
    return s;
}

// ---------------------------------------------------------------- storyboard checks

TEST(StoryboardChecks, RejectsListsThatDoNotFitTheScript) {
    // Twelve words, two per section. At 4 s a scene, 45 s would fill about eleven scenes, yet the
    // check asks for three, so the minimum is far looser than the target and lies below the six
    // sections here.
    const auto six_sections = script_of(45, {"a b", "c d", "e f", "g h", "i j", "k l"});
    const auto hundred_words = script_of(10, {numbered_words(100)});
    struct Case {
        const char* what;
        std::vector<StoryScene> scenes;
        Script script;
        double scene_sec;
        std::optional<std::string> reason;
    };
    // Rows with a 4 s script keep the minimum at one scene, so that they reach the later tests.
    // Their narrations still hold the whole script, so word coverage cannot reject them first. Two
    // of four scenes without what they need pass and three fail, but for silent scenes the limit
    // is tighter: one of three passes (0.33), two of five fail (0.4). A scene of blanks, a tab or
    // a newline counts as silent.
    const std::vector<Case> cases = {
        {"no scenes comes before every other test", {}, script_of(0, {}), 4, "no scenes"},
        {"45 s in 6 sections needs 3 scenes",
         {scene("a b c d e f"), scene("g h i j k l")},
         six_sections,
         4,
         "2 scene(s) for a 45 s script, at least 3 expected"},
        {"three scenes are enough for it",
         {scene("a b c d"), scene("e f g h"), scene("i j k l")},
         six_sections,
         4,
         std::nullopt},
        {"10 s in one section needs one scene (no 12-second rule)",
         {scene("a b")},
         script_of(10, {"a b"}),
         4,
         std::nullopt},
        {"13 s needs two scenes when two sections allow them",
         {scene("a b c d")},
         script_of(13, {"a b", "c d"}),
         4,
         "1 scene(s) for a 13 s script, at least 2 expected"},
        {"the minimum never exceeds the sections", {scene("a b")}, script_of(300, {"a b"}), 4, std::nullopt},
        {"a target below one second counts as one",
         {scene("a b"), scene("c d"), scene("e f")},
         script_of(12, {"a b", "c d", "e f", "g h"}),
         0.1,
         "3 scene(s) for a 12 s script, at least 4 expected"},
        {"79 of 100 words are too few",
         {scene(numbered_words(40)), scene(numbered_words(39, 41))},
         hundred_words,
         4,
         "the scenes contain only 79 of 100 script words"},
        {"80 of 100 words pass",
         {scene(numbered_words(40)), scene(numbered_words(40, 41))},
         hundred_words,
         4,
         std::nullopt},
        {"two of four video scenes without searches pass",
         {scene("a b", "video"), scene("c d", "image"), scene("e f", "video", {"q"}), scene("g h")},
         script_of(4, {"a b c d e f g h"}),
         4,
         std::nullopt},
        {"three of four fail",
         {scene("a b", "video"), scene("c d", "image"), scene("e f", "video"), scene("g h")},
         script_of(4, {"a b c d e f g h"}),
         4,
         "most scenes are empty (no narration / search queries)"},
        {"other kinds than exactly video and image need no searches",
         {scene("a b", "aiImage"), scene("c d", "Video"), scene("e f", "graphic")},
         script_of(4, {"a b c d e f"}),
         4,
         std::nullopt},
        {"one silent scene of three passes",
         {scene("a b c d e f"), scene(" \n "), scene("g h")},
         script_of(4, {"a b c d e f g h"}),
         4,
         std::nullopt},
        {"two silent scenes of five fail",
         {scene("a b c d"), scene(""), scene("e f"), scene("\t"), scene("g h")},
         script_of(4, {"a b c d e f g h"}),
         4,
         "most scenes are empty (no narration / search queries)"},
        {"a script without words asks for none", {scene("extra words")}, script_of(4, {"  "}), 4, std::nullopt},
    };
    // The whole optional is compared, so a rejection for another reason fails as surely as a wrong
    // verdict. That also pins which test speaks first when a list breaks more than one rule.
    for (const auto& c : cases) EXPECT_EQ(check_storyboard_scenes(c.scenes, c.script, c.scene_sec), c.reason) << c.what;
}

// Comparisons with NaN are false and converting NaN to an integer is undefined in C++, so the
// length needs handling of its own before a scene count is worked out. Two sections would allow a
// minimum of two, yet one scene passes here.
TEST(StoryboardChecks, ALengthThatIsNoNumberAsksForOneScene) {
    auto script = script_of(std::nan(""), {"a b", "c d"});
    EXPECT_EQ(check_storyboard_scenes(std::vector{scene("a b c d")}, script, std::nan("")), std::nullopt);
    // An infinite length, unlike NaN, does ask for more scenes. The section count bounds the
    // result, so two sections give a minimum of two, and the length is printed as "inf".
    script.estimated_sec = INFINITY;
    EXPECT_EQ(check_storyboard_scenes(std::vector{scene("a b c d")}, script, 4),
              "1 scene(s) for a inf s script, at least 2 expected");
}

TEST(FitNarration, EveryScriptWordLandsInExactlyOneSceneInOrder) {
    // The two sections hold seven and five words. With 12 scenes there is exactly one word for
    // each, while 13 and 14 scenes must leave some empty without losing or repeating a word.
    const auto script = script_of(0, {"One two three. Four, five six seven!", "Eight nine ten; eleven. Twelve"});
    for (std::size_t scene_count = 1; scene_count <= 14; ++scene_count) {
        std::vector<StoryScene> scenes;
        // The proposed narrations are 0, 1, 2, 0, 1, 2 words long and share no word with the
        // script. The fit thus meets uneven and empty proposals, and any "w1" left behind would
        // show in the joined text.
        for (std::size_t k = 0; k < scene_count; ++k) scenes.push_back(scene(numbered_words(k % 3)));
        // The scenes are changed in place, and their number stays as given: the function moves
        // words between scenes and is not expected to add or drop one.
        fit_narration_to_script(scenes, script.sections);
        // Empty scenes are skipped when joining, since they would otherwise add a second space and
        // make a correct result look wrong. The comparison is of exact text, so punctuation must
        // stay attached to its word.
        std::string all;
        for (const auto& s : scenes)
            if (!s.narration.empty()) all += (all.empty() ? "" : " ") + s.narration;
        EXPECT_EQ(all, "One two three. Four, five six seven! Eight nine ten; eleven. Twelve") << scene_count;
        // Each scene but the last keeps a word while the script has enough of them.
        if (scene_count <= 12)
            for (const auto& s : scenes) EXPECT_FALSE(s.narration.empty()) << scene_count;
    }
}

// ---------------------------------------------------------------- the storyboard made by rules

TEST(SplitScript, ScenesCarryTheFixedDefaultsOfTheSceneReader) {
    Script script = script_of(0, {"Listen."});
    script.sections[0].purpose = "hook";
    // One word at 2.5 words a second is spoken in 0.4 s. The 1.2 s expected below is therefore
    // longer than the speaking time, which shows that a very short text still gets a visible
    // scene.
    script.words_per_sec = 2.5;
    auto scenes = split_script_into_scenes(script, 3);
    ASSERT_EQ(scenes.size(), 1U);
    // Only the planning keys, as the scene reader's defaults fill the rest.
    auto expected = production::parse_story_scene_value(json{
        {"id", "sc1"},
        {"sectionId", "s1"},
        {"durationSec", 1.2},
        {"narration", "Listen."},
        {"purpose", "hook"},
        {"tone", ""},
        {"visual", ""},
        {"assetKind", "graphic"},
        {"searchQueries", json::array()},
        {"camera", "slowPushIn"},
        {"motionGraphics", nullptr},
        {"typography", nullptr},
        {"transition", "cut"},
        {"sfx", json::array()},
        {"musicCue", nullptr},
        {"colorMood", nullptr},
        {"intensity", 0.5},
        {"asset", nullptr},
        {"voice", nullptr},
        {"layout", "full"},
    });
    ASSERT_TRUE(expected) << expected.error().text();
    // Comparing whole scenes ties the rule-made ones to the reader: a field whose default changes
    // in just one of the two places fails here, even if the JSON above does not name it.
    EXPECT_EQ(scenes[0], *expected);
}

// ---------------------------------------------------------------- scenes from visual items

VisualItem item_of(std::string type) {
    // The item carries its own and alternative values at once, all different, so a test can tell
    // which one was used. The focus values are exact in binary, which lets the tests compare
    // doubles with EXPECT_EQ.
    VisualItem item;
    item.type = std::move(type);
    item.subject = "the harbour at dawn";
    item.queries = {"harbour dawn", "fishing boats"};
    item.alt_subject = "boats leaving the harbour";
    item.alt_queries = {"boats leaving"};
    item.ai_brief = "A quiet harbour at dawn, boats at the quay.";
    item.framing = "wide";
    item.focus_x = 0.25;
    item.focus_y = 0.75;
    item.overlay_kind = "placeDate";
    item.overlay_text = "Dover";
    item.overlay_sub = "1940";
    item.keyword = "harbour";
    return item;
}

// The text serves twice: it becomes the narration of the scene, and it stands in when an item has
// no subject or no usable brief. Changing it also changes the expected strings in several tests
// below.
const VisualIdea dawn_idea{.section_id = "s2", .text = "At dawn the boats left.", .see = "boats", .visual = "map"};

// For the eight types the table fixes what a scene may search for. Footage keeps its own queries
// and gets the alternative ones as a second set, photos and portraits keep just their own, and
// generated or graphic scenes carry none although the item has both lists.
TEST(SceneFromVisual, EachTypeGoesToItsSourceAndReadsBackUnchanged) {
    struct Case {
        const char* type;
        const char* asset_kind;
        const char* source;
        const char* visual_mode;
        std::vector<std::string> queries;
        std::vector<std::string> secondary;
    };
    const std::vector<std::string> own = {"harbour dawn", "fishing boats"};
    const std::vector<std::string> alt = {"boats leaving"};
    const Case cases[] = {
        {"real_footage", "video", "footage", "footage", own, alt},
        {"archive_photo", "image", "archivePhoto", "footage", own, {}},
        {"portrait", "image", "portrait", "footage", own, {}},
        {"ai_image", "aiImage", "aiImage", "footage", {}, {}},
        {"map", "graphic", "graphic", "graphic", {}, {}},
        {"number", "graphic", "graphic", "graphic", {}, {}},
        {"quote_document", "graphic", "graphic", "graphic", {}, {}},
        {"timeline", "graphic", "graphic", "graphic", {}, {}},
    };
    production::Storyboard storyboard;
    for (const auto& c : cases) {
        auto item = item_of(c.type);
        // A component is given to graphic types only, in line with the expectation further down
        // that picture scenes hold null props.
        if (is_graphic_type(c.type)) {
            item.component = "coreMap";
            item.props = json{{"places", json::array({"Dover", "Calais"})}};
        }
        // The current size is the index of the new scene, so the ids run from sc1 to sc8 without a
        // clash in the storyboard that is read back.
        auto s = scene_from_visual(storyboard.scenes.size(), dawn_idea, item, 2.75, "illustrated");
        EXPECT_EQ(s.asset_kind, c.asset_kind) << c.type;
        EXPECT_EQ(s.visual_mode, c.visual_mode) << c.type;
        EXPECT_EQ(s.search_queries, c.queries) << c.type;
        EXPECT_EQ(s.secondary_queries, c.secondary) << c.type;
        ASSERT_TRUE(s.cine) << c.type;
        EXPECT_EQ(s.cine->source, c.source) << c.type;
        EXPECT_EQ(s.cine->visual_type, c.type);
        EXPECT_EQ(s.cine->graphic_props.get(), is_graphic_type(c.type) ? item.props.get() : json()) << c.type;
        // The scene is moved away last, because the expectations above still read it.
        storyboard.scenes.push_back(std::move(s));
    }
    // Writing and reading back must lose nothing. This catches a value that scene_from_visual sets
    // but the reader would reject, drop or replace with a default.
    auto read = production::parse_storyboard(production::serialize_storyboard(storyboard));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, storyboard);
}

TEST(SceneFromVisual, WritesTheIdeaAndTheShotPlan) {
    // A photo is used here because it exercises the picture path: the brief becomes the shot text
    // and no graphic is attached.
    auto s = scene_from_visual(0, dawn_idea, item_of("archive_photo"), 2.75, "illustrated");
    EXPECT_EQ(s.id, "sc1");
    EXPECT_EQ(s.section_id, "s2");
    EXPECT_EQ(s.duration_sec, 2.75);
    EXPECT_EQ(s.narration, "At dawn the boats left.");
    EXPECT_EQ(s.visual, "the harbour at dawn");
    EXPECT_EQ(s.purpose, "");
    // The single keyword of the item becomes a list of one. An empty keyword gives an empty list,
    // not a list with an empty string, as a later test shows.
    EXPECT_EQ(s.kinetic_words, std::vector<std::string>{"harbour"});
    EXPECT_EQ(s.intensity, 0.5);
    EXPECT_EQ(s.transition, timeline::TransitionKind::cut);
    EXPECT_EQ(s.layout, "full");
    // These are optional parts that planning leaves unset. They are joined into one condition, so
    // a failure says that one of them is set but not which.
    EXPECT_FALSE(s.graphic || s.asset || s.voice || s.motion_graphics || s.footage_note);
    const auto& shot = *s.cine;
    EXPECT_EQ(shot.shot, "A quiet harbour at dawn, boats at the quay.");
    EXPECT_EQ(shot.framing, "wide");
    EXPECT_EQ(shot.overlay_kind, "placeDate");
    EXPECT_EQ(shot.overlay_text, "Dover");
    EXPECT_EQ(shot.overlay_sub, "1940");
    // The overlay is about a place, and the item is no portrait, so no person is named. The
    // expectation keeps overlay text or subject from ending up in this field.
    EXPECT_EQ(shot.person, "");
    EXPECT_EQ(shot.alt_subject, "boats leaving the harbour");
    EXPECT_EQ(shot.focus_x, 0.25);
    EXPECT_EQ(shot.focus_y, 0.75);
    EXPECT_EQ(shot.callout_x, 0.0);
    EXPECT_FALSE(shot.place_lat || shot.plate_of);
}

// Camera and move follow two separate cycles. The camera alternates between even and odd indices,
// while the move repeats after five: index 5 has the move of index 0 but the other camera, and 11
// takes the move of index 1 because 11 mod 5 is 1.
TEST(SceneFromVisual, IdsCamerasAndMovesFollowTheIndex) {
    struct Case {
        std::size_t index;
        const char* id;
        const char* camera;
        const char* move;
    };
    const Case cases[] = {
        {0, "sc1", "slowPushIn", "push-in"},     {1, "sc2", "panRight", "truck-right"},
        {2, "sc3", "slowPushIn", "pull-out"},    {3, "sc4", "panRight", "truck-left"},
        {4, "sc5", "slowPushIn", "crane-up"},    {5, "sc6", "panRight", "push-in"},
        {11, "sc12", "panRight", "truck-right"},
    };
    for (const auto& c : cases) {
        auto s = scene_from_visual(c.index, dawn_idea, item_of("map"), 1, "real");
        EXPECT_EQ(s.id, c.id);
        EXPECT_EQ(s.camera, c.camera) << c.index;
        EXPECT_EQ(s.cine->move, c.move) << c.index;
    }
}

TEST(SceneFromVisual, PictureBriefs) {
    // The fallback wraps the narration of the idea, including its full stop. The "real" look has
    // to cut that full stop before it adds the drawn suffix.
    const std::string fallback = "A picture of this moment: At dawn the boats left.";
    const std::string drawn = " (drawn as a clear modern editorial illustration, not a photograph)";
    struct Case {
        std::string brief;
        const char* look;
        std::string shot;
    };
    // A brief needs at least twelve bytes, counted as bytes and not letters, or the fallback
    // replaces it. Only the exact look "real" adds the drawn suffix, after cutting trailing full
    // stops so that the sentence does not read "quay... (drawn". A capital "Real" is treated like
    // any other look: the 11-byte "Boats. Quay" then gives the plain fallback.
    const Case cases[] = {
        {"eleven byte", "illustrated", fallback},
        {"twelve bytes", "illustrated", "twelve bytes"},
        // Six two-byte letters are twelve bytes.
        {"žžžžžž", "illustrated", "žžžžžž"},
        {"žžžžž", "illustrated", fallback},
        {"", "illustrated", fallback},
        {"Boats leave the quay...", "real", "Boats leave the quay" + drawn},
        {"Boats leave the quay...", "illustrated", "Boats leave the quay..."},
        {"eleven byte", "real", "A picture of this moment: At dawn the boats left" + drawn},
        {"Boats. Quay", "Real", fallback},
    };
    for (const auto& c : cases) {
        auto item = item_of("ai_image");
        item.ai_brief = c.brief;
        EXPECT_EQ(scene_from_visual(0, dawn_idea, item, 1, c.look).cine->shot, c.shot) << c.brief << " " << c.look;
    }
}

TEST(SceneFromVisual, PropsTravelOnlyWithAComponentAndAnEmptySubjectShowsTheNarration) {
    auto item = item_of("timeline");
    item.subject.clear();
    item.framing.clear();
    item.keyword.clear();
    // Props without a component name have nothing to draw them, so they are expected to be dropped
    // and not passed on alone.
    item.props = json{{"events", 3}};
    auto s = scene_from_visual(0, dawn_idea, item, 1, "real");
    EXPECT_EQ(s.cine->graphic, "");
    EXPECT_TRUE(s.cine->graphic_props.get().is_null());
    EXPECT_EQ(s.visual, dawn_idea.text);
    EXPECT_EQ(s.cine->framing, "medium");
    EXPECT_TRUE(s.kinetic_words.empty());
    EXPECT_TRUE(s.search_queries.empty());
    // The scene has no queries because a timeline is a graphic, but the item must keep its two.
    // Building a scene must not consume the item, which is used again just below.
    EXPECT_EQ(item.queries.size(), 2U);

    // The opposite case: a component without props is kept by name, and its props stay null
    // instead of turning into an empty object.
    item.component = "coreTimeline";
    item.props = json();
    s = scene_from_visual(0, dawn_idea, item, 1, "real");
    EXPECT_EQ(s.cine->graphic, "coreTimeline");
    EXPECT_TRUE(s.cine->graphic_props.get().is_null());
}

TEST(DemoteToPicture, SearchableGraphicsBecomeArchivePhotosAndTheRestGeneratedPictures) {
    // With its own queries and subject cleared, the item falls back on the alternative ones.
    // Having a query makes it searchable, hence archive_photo. The five-byte brief is too short to
    // use, so the subject found that way replaces it.
    auto item = item_of("map");
    item.component = "coreMap";
    item.props = json{{"zoom", 4}};
    item.queries.clear();
    item.subject.clear();
    item.ai_brief = "short";
    demote_to_picture(item);
    EXPECT_EQ(item.type, "archive_photo");
    EXPECT_EQ(item.queries, std::vector<std::string>{"boats leaving"});
    EXPECT_EQ(item.subject, "boats leaving the harbour");
    EXPECT_EQ(item.ai_brief, "boats leaving the harbour");
    // Component and props belong to the graphic and must go, or the picture would still ask for a
    // map. Overlay, framing and focus apply to a picture too and are kept.
    EXPECT_EQ(item.component, "");
    EXPECT_TRUE(item.props.get().is_null());
    EXPECT_EQ(item.overlay_kind, "placeDate");
    EXPECT_EQ(item.framing, "wide");
    EXPECT_EQ(item.focus_x, 0.25);

    // Without a query in either list nothing can be searched, so the item becomes a generated
    // picture. Its empty brief is filled from the subject, which is still there.
    auto bare = item_of("number");
    bare.queries.clear();
    bare.alt_queries.clear();
    bare.alt_subject.clear();
    bare.ai_brief = "";
    demote_to_picture(bare);
    EXPECT_EQ(bare.type, "ai_image");
    EXPECT_EQ(bare.ai_brief, "the harbour at dawn");

    // An item that has its own queries and a long enough brief keeps both: the alternatives are
    // fallbacks and are not appended.
    auto briefed = item_of("quote_document");
    demote_to_picture(briefed);
    EXPECT_EQ(briefed.type, "archive_photo");
    EXPECT_EQ(briefed.queries, (std::vector<std::string>{"harbour dawn", "fishing boats"}));
    EXPECT_EQ(briefed.ai_brief, "A quiet harbour at dawn, boats at the quay.");
}

TEST(VisualItems, GraphicTypesIdeaLinesBeatsAndFramings) {
    for (const char* type : {"map", "number", "timeline", "quote_document"}) EXPECT_TRUE(is_graphic_type(type));
    // The match is case-sensitive, so "Map" is no graphic, and neither is an empty type.
    for (const char* type : {"portrait", "real_footage", "archive_photo", "ai_image", "Map", ""})
        EXPECT_FALSE(is_graphic_type(type)) << type;

    // The number is printed as given, and the caller chooses where counting starts. An empty hint
    // drops its whole part, label and separator included, so the third line goes straight from the
    // quoted text to SUGGESTED.
    EXPECT_EQ(idea_line(3, dawn_idea), "u3 [s2] \"At dawn the boats left.\" | SEE: boats | SUGGESTED: map");
    EXPECT_EQ(idea_line(12, {.section_id = "s1", .text = "Then silence."}), "u12 [s1] \"Then silence.\"");
    EXPECT_EQ(idea_line(1, {.section_id = "s1", .text = "x", .visual = "map"}), "u1 [s1] \"x\" | SUGGESTED: map");

    const std::vector<ScriptBeat> beats = {{"One.", "a", "map"}, {"Two.", "", "ai_image"}};
    EXPECT_EQ(beats_copy(beats), beats);

    std::vector<VisualItem> items(3);
    items[0].framing = "close";
    items[2].framing = "aerial";
    // The result follows the order of the indices, not of the items: 2 gives aerial, 1 has no
    // framing set and reads as medium, 0 gives close. Index 7 lies past the three items and is
    // skipped, so three names come back for four indices.
    const std::vector<std::size_t> indices = {2, 1, 0, 7};
    EXPECT_EQ(framings_of(items, indices), (std::vector<std::string>{"aerial", "medium", "close"}));
}

// ---------------------------------------------------------------- looks and components

std::vector<json> catalog_of(std::initializer_list<const char*> names) {
    // The entries differ by name alone. What the lookups choose in these tests therefore depends
    // on the name and on the place in the list, not on a description.
    std::vector<json> catalog;
    for (const char* name : names) catalog.push_back(json{{"name", name}, {"description", ""}, {"props", {}}});
    return catalog;
}

TEST(Looks, MediaTableHoldsEveryMediumOnce) {
    auto table = illustration_medium_table();
    ASSERT_EQ(table.size(), 13U);
    for (std::size_t k = 0; k < table.size(); ++k) {
        // Addresses are compared, so the lookup must return the row in the table itself and not a
        // copy. Two rows with the same key would fail here, since one lookup cannot return both.
        EXPECT_EQ(&medium_entry(table[k].key), &table[k]);
        EXPECT_FALSE(table[k].description.empty());
    }
    EXPECT_EQ(medium_entry("Film35").key, "film35");
    // An empty key is no error but gives the film35 row, so the reference returned is valid for a
    // caller without a chosen medium.
    EXPECT_EQ(medium_entry("").key, "film35");
    EXPECT_EQ(medium_entry("noir").grade, "mono");
    EXPECT_EQ(medium_entry("nightNeon").graphics_language, "neon");
    EXPECT_EQ(medium_entry("periodPhoto").description,
              "authentic period photograph of that time – black-and-white or early colour print, natural silver "
              "grain, slight lens softness, available light");
    // Every medium a video type may use has its row.
    for (const char* type : {"documentary", "story", "mystery", "explainer", "facts", "top_list", "motivation", "news"})
        for (const auto& key : illustration_media(type)) EXPECT_EQ(medium_entry(key).key, key) << type;
}

TEST(Looks, GraphicComponentsPreferTheCoreOnes) {
    struct Case {
        const char* type;
        std::vector<json> catalog;
        std::vector<std::string> components;
    };
    // If the catalog has a core component for the type, the others are left out: coreBars removes
    // mdkBigNumber. Without one, the others are offered. The order is that of the function and not
    // of the catalog, as statCounter comes before scaleCompare although listed second. A portrait
    // gets none even when corePortrait is present, because it is no graphic type.
    const Case cases[] = {
        {"number", catalog_of({"mdkBigNumber", "coreBars"}), {"coreBars"}},
        {"number", catalog_of({"scaleCompare", "statCounter"}), {"statCounter", "scaleCompare"}},
        {"number", catalog_of({"coreSteps", "coreNumber"}), {"coreNumber", "coreSteps"}},
        {"timeline", catalog_of({"coreSteps", "timelineFlow"}), {"coreSteps"}},
        {"quote_document", catalog_of({"mdkQuote", "archiveClipping"}), {"archiveClipping", "mdkQuote"}},
        {"map", catalog_of({"mapFlight"}), {"mapFlight"}},
        {"map", {}, {}},
        {"portrait", catalog_of({"coreMap", "corePortrait"}), {}},
        // Entries are found by their exact "name" only.
        {"map", {json{{"name", "CoreMap"}}, json{{"title", "coreMap"}}, json("coreMap")}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(graphic_components(c.type, c.catalog), c.components) << c.type;
}

TEST(Looks, TagComponentsAndTheirProps) {
    auto full = catalog_of({"corePlace", "coreName", "lowerThird"});
    auto lower_only = catalog_of({"lowerThird"});
    EXPECT_EQ(tag_component("placeDate", full), "corePlace");
    EXPECT_EQ(tag_component("date", full), "corePlace");
    EXPECT_EQ(tag_component("name", full), "coreName");
    EXPECT_EQ(tag_component("name", lower_only), "lowerThird");
    // A kind without a component of its own uses lowerThird. If that is missing too, the answer is
    // nullopt and not whichever component happens to be there, as the next line shows with
    // corePlace.
    EXPECT_EQ(tag_component("none", full), "lowerThird");
    EXPECT_EQ(tag_component("none", catalog_of({"corePlace"})), std::nullopt);
    EXPECT_EQ(tag_component("place", {}), std::nullopt);

    // Which keys are written depends on both kind and component. An empty second text leaves its
    // key out instead of writing "". For "date" the date itself goes into "place" and the second
    // text is dropped.
    EXPECT_EQ(tag_props("placeDate", "Dover", "1945", "corePlace"), (json{{"place", "Dover"}, {"date", "1945"}}));
    EXPECT_EQ(tag_props("placeDate", "Dover", "", "corePlace"), (json{{"place", "Dover"}}));
    EXPECT_EQ(tag_props("date", "1945", "May", "corePlace"), (json{{"place", "1945"}}));
    // The spaces around the name survive: the props carry the text as given, so trimming is up to
    // the caller.
    EXPECT_EQ(tag_props("name", " Ada ", "engineer", "coreName"), (json{{"name", " Ada "}, {"role", "engineer"}}));
    EXPECT_EQ(tag_props("name", "Ada", "", "coreName"), (json{{"name", "Ada"}}));
    // lowerThird has one shape for the kinds tried here: name, role if there is one, and a fixed
    // variant and height. A place therefore goes into "name" as well.
    EXPECT_EQ(tag_props("name", "Ada", "", "lowerThird"), (json{{"name", "Ada"}, {"variant", "line"}, {"y", 0.2}}));
    EXPECT_EQ(tag_props("place", "Dover", "1945", "lowerThird"),
              (json{{"name", "Dover"}, {"role", "1945"}, {"variant", "line"}, {"y", 0.2}}));
}

TEST(Looks, ResearchLinesAndFactLines) {
    production::Production production;
    production.script = script_of(0, {"First section.", "Second section."});
    // Without research the summary is an empty first line, which is why the text starts with a
    // line break.
    EXPECT_EQ(research_lines(production), "\nFirst section.\nSecond section.");

    production::Research research;
    research.summary = "The summary.";
    research.facts = {{.text = "Fact one."}, {.text = "Fact two."}};
    production.research = research;
    EXPECT_EQ(research_lines(production), "The summary.\nFact one.\nFact two.\nFirst section.\nSecond section.");
    // With the script gone, its lines vanish without leaving a line break at the end.
    production.script.reset();
    EXPECT_EQ(research_lines(production), "The summary.\nFact one.\nFact two.");

    EXPECT_EQ(research_fact_line({.text = "Short."}), "- Short.");
    std::string long_text;
    // Each letter takes two bytes in UTF-8, so 230 letters are 460 bytes. The expected cut at 440
    // bytes is 220 letters, which shows that the limit counts characters and does not split one in
    // half.
    for (int k = 0; k < 230; ++k) long_text += "ř";
    auto line = research_fact_line({.text = long_text});
    EXPECT_EQ(line, "- " + long_text.substr(0, 440));
}

TEST(Looks, BeatsMatchTheSectionTextOnlyWhenTheySpellIt) {
    ScriptSection section{.id = "s1", .purpose = "hook", .text = "The ship sank.\nNobody  saw it."};
    // A section without beats gives nullopt, so a caller can tell "no usable beats" from a match.
    EXPECT_EQ(beats_match_section_text(section), std::nullopt);
    // The line break and the double space in the section text do not matter, as runs of whitespace
    // compare as one space. Letter case and the final full stop do count, as the two changes below
    // show.
    section.beats = {{"The ship sank.", "", "map"}, {"Nobody saw it.", "", "ai_image"}};
    EXPECT_EQ(beats_match_section_text(section), section.beats);
    section.beats[1].text = "nobody saw it.";
    EXPECT_EQ(beats_match_section_text(section), std::nullopt);
    section.beats[1].text = "Nobody saw it";
    EXPECT_EQ(beats_match_section_text(section), std::nullopt);
    section.beats[1].text = "  Nobody\tsaw it. ";
    EXPECT_TRUE(beats_match_section_text(section));
}

TEST(Looks, SimilarPicturesShareMostOfTheSmallerSubject) {
    // Sets just type and subject, the two values the comparison is tested on. The other fields
    // stay at their defaults.
    auto picture = [](std::string type, std::string subject) {
        VisualItem item;
        item.type = std::move(type);
        item.subject = std::move(subject);
        return item;
    };
    // The share is measured against the smaller subject, so a short subject contained in a long
    // one counts as the same picture. 3 of 5 words (0.6) is enough and 2 of 5 (0.4) is not. The
    // index comments matter because the calls below name items by position.
    const std::vector<VisualItem> items = {
        picture("archive_photo", "trench mud rifles sandbags wire"),       // 0
        picture("real_footage", "trench rifles"),                          // 1: two of two shared with 0
        picture("archive_photo", "horses running across dusty field"),     // 2
        picture("ai_image", "a trench in the rain"),                       // 3: one word shared only
        picture("map", "trench mud rifles sandbags wire"),                 // 4: a graphic is never compared
        picture("archive_photo", "mud rifles sandbags horses cannons"),    // 5: 3 of 5 with 0 (0.6)
        picture("archive_photo", "rifles wire horse field cannon smoke"),  // 6
        picture("portrait", "trench mud rifles"),                          // 7
    };
    EXPECT_TRUE(similar_picture_subject(items, 1, 0));
    EXPECT_FALSE(similar_picture_subject(items, 3, 0));
    EXPECT_FALSE(similar_picture_subject(items, 5, 4));
    EXPECT_TRUE(similar_picture_subject(items, 5, 0));
    // An index past the end gives false instead of reading outside the list.
    EXPECT_FALSE(similar_picture_subject(items, 0, 99));
    EXPECT_EQ(similar_pictures(items, 0), std::vector<std::size_t>{});
    // Just earlier items are searched, so item 0 has no matches. For item 5, picture 1 is left out
    // because "rifles" is the one word they share, and item 4 is left out as a graphic although
    // its words equal those of item 0.
    EXPECT_EQ(similar_pictures(items, 5), (std::vector<std::size_t>{0}));
    // With 6: 0 shares rifles and wire (2 of 5, 0.4); 2 shares horse and field (2 of 3); 5 shares
    // rifles, horse and cannon (3 of 5).
    EXPECT_EQ(similar_pictures(items, 6), (std::vector<std::size_t>{2, 5}));
    // Only the earlier picture's type counts: a portrait still matches earlier pictures.
    EXPECT_EQ(similar_pictures(items, 7), (std::vector<std::size_t>{0, 1, 5}));
}

}  // namespace
}  // namespace qb::agents::storyboard_blocks
