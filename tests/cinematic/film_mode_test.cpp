// The pure parts of film mode: the plate's props and their trim, the theme from the palette, the
// detail cuts, hedged texts, the language and variant stamps, the backdrops, the cache key and
// the two still passes of the assets stage.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cinematic/film_mode.hpp"
#include "support/temp_dir.hpp"

namespace qb::cinematic::film_mode_tests {
namespace {

using Json = nlohmann::json;

// Exercises the functions film mode is assembled from one at a time, on hand-built scenes, style
// bibles and catalogue entries instead of a whole production. The helpers give plain inputs and
// the tests change the members their rule depends on; a scene made with std::nullopt has no shot
// plan at all. Where a check needs real files, the test writes small ones into its own temporary
// folder; elsewhere the paths are invented. Several functions change their argument in place, so
// within a test later checks build on earlier calls, while the tests themselves share nothing.
production::StoryScene shot_scene(std::string id, std::optional<production::CineShot> cine = production::CineShot{}) {
    production::StoryScene scene;
    scene.id = std::move(id);
    scene.cine = std::move(cine);
    return scene;
}

production::SceneAsset still_at(const std::filesystem::path& path, std::string kind = "image") {
    production::SceneAsset asset;
    asset.path = path.string();
    asset.candidate.kind = std::move(kind);
    return asset;
}

// The content is plain text, so a test that passes with such a file shows that the function does
// not decode the picture. The unnamed stream closes at the end of its statement, before the path
// is returned.
std::filesystem::path touch(const std::filesystem::path& path) {
    std::ofstream(path) << "picture";
    return path;
}

// Built anew on each call, so a test can edit its copy. The move list lacks "crane-up" and the fx
// list lacks "smoke", which lets the tests see values being trimmed; reveal, depthMode and
// intensity have an empty schema, and being listed is enough to keep such a prop.
Json plate_entry() {
    return Json::parse(R"({"name": "cinematicPlate", "props": {"properties": {
        "image": {"type": "string"}, "move": {"type": "string", "enum": ["push-in", "pull-out", "truck-right"]},
        "focus": {"type": "object"}, "fx": {"type": "array", "items": {"enum": ["grain", "dust"]}},
        "grade": {"type": "string", "enum": ["cold", "warm"]}, "reveal": {}, "depthMode": {}, "intensity": {},
        "title": {"type": "string"}, "kicker": {"type": "string"}, "titlePos": {"type": "string"},
        "shots": {"type": "array"}}}})");
}

StyleBible film_bible() {
    StyleBible bible;
    bible.grade = "cold";
    bible.fx = {"grain", "smoke", "dust"};
    return bible;
}

// ---------------------------------------------------------------- the plate's props

TEST(FilmPlate, AScenelessPlanAndNoPictureGiveTheEightDefaults) {
    // An empty object as entry lists no properties and so trims nothing: smoke stays, and the
    // missing picture, move and focus come out as empty texts and zeros.
    auto props = plan_motion_and_fx(Json::object(), shot_scene("sc1", std::nullopt), film_bible(), false);
    EXPECT_EQ(props, Json::parse(R"({"image": "", "move": "", "focus": {"x": 0.0, "y": 0.0},
        "fx": ["grain", "smoke", "dust"], "grade": "cold", "reveal": "none", "depthMode": "soft",
        "intensity": 0.85})"));
}

TEST(FilmPlate, DepthWordsAreWholeWordsAfterLowerCasing) {
    // 0.85 is the normal intensity and 0.6 the one for a shot with a depth word. Capitals make no
    // difference, the hyphen in "fisher-men" splits it into words of their own, and "branches"
    // counts while "tree trunk" does not.
    const std::vector<std::pair<std::string, double>> cases = {{"Three SAILORS haul the rope", 0.6},
                                                               {"a single tree trunk in fog", 0.85},
                                                               {"the fisher-men at dawn", 0.6},
                                                               {"one member of the crew", 0.85},
                                                               {"", 0.85},
                                                               {"branches sway", 0.6},
                                                               {"Ein Mann, people everywhere", 0.6}};
    for (const auto& [shot, intensity] : cases) {
        production::CineShot cine;
        cine.shot = shot;
        auto props = plan_motion_and_fx(Json::object(), shot_scene("sc1", cine), film_bible(), false);
        EXPECT_EQ(props["intensity"], intensity) << shot;
    }
}

TEST(FilmPlate, TheEntryTrimsPropsEffectsMoveAndGrade) {
    production::CineShot cine;
    // Not in the entry's move list, so the plate falls back to "push-in"; the unknown grade set
    // below is dropped instead of replaced.
    cine.move = "crane-up";
    // A focus that is not a number is stored as null, and y keeps its own value.
    cine.focus_x = std::numeric_limits<double>::quiet_NaN();
    cine.focus_y = 0.4;
    auto scene = shot_scene("sc1", cine);
    scene.asset = still_at("/pictures/a.jpg");
    auto bible = film_bible();
    bible.grade = "sepia";
    auto props = plan_motion_and_fx(plate_entry(), scene, bible, true);
    EXPECT_EQ(props["image"], "/pictures/a.jpg");
    EXPECT_EQ(props["move"], "push-in");
    EXPECT_TRUE(props["focus"]["x"].is_null());
    EXPECT_EQ(props["focus"]["y"], 0.4);
    EXPECT_EQ(props["fx"], Json::parse(R"(["grain", "dust"])"));
    EXPECT_FALSE(props.contains("grade"));
    EXPECT_EQ(props["reveal"], "focus");

    // Lists that leave no choice: an empty move list still gives "push-in", and an fx list without
    // a match gives an empty array rather than no prop.
    auto entry = plate_entry();
    entry["props"]["properties"]["move"]["enum"] = Json::array();
    entry["props"]["properties"]["fx"]["items"]["enum"] = Json::array({"snow"});
    auto other = plan_motion_and_fx(entry, scene, bible, false);
    EXPECT_EQ(other["move"], "push-in");
    EXPECT_EQ(other["fx"], Json::array());

    // An empty properties object knows no prop and so removes them all; an entry without
    // properties trims nothing and keeps the eight defaults.
    auto empty = Json::parse(R"({"props": {"properties": {}}})");
    cine.overlay_text = "Halifax";
    EXPECT_EQ(plan_motion_and_fx(empty, shot_scene("sc1", cine), bible, false), Json::object());
    auto no_properties = Json::parse(R"({"props": {"type": "object"}})");
    EXPECT_EQ(plan_motion_and_fx(no_properties, shot_scene("sc1", cine), bible, false).size(), 8u);
}

TEST(FilmPlate, TitleLinesFollowTheOverlayKind) {
    struct Case {
        std::string kind;
        std::string sub;
        // Whether the title property of the entry keeps its string type; without it the plate
        // takes no title lines.
        bool title_is_string;
        Json expected;
    };
    // The text becomes the title for exactly "name", with the second line as kicker. With "Name"
    // or "place" the text itself is the kicker and the second line is left out. An empty second
    // line adds no kicker.
    const std::vector<Case> cases = {
        {"name", "Harbour master", true,
         Json::parse(R"({"title": "Ada Vale", "kicker": "Harbour master", "titlePos": "upper"})")},
        {"name", "", true, Json::parse(R"({"title": "Ada Vale", "titlePos": "upper"})")},
        {"Name", "Harbour master", true, Json::parse(R"({"kicker": "Ada Vale", "titlePos": "upper"})")},
        {"place", "1917", true, Json::parse(R"({"kicker": "Ada Vale", "titlePos": "upper"})")},
        {"name", "Harbour master", false, Json::object()},
    };
    for (const auto& c : cases) {
        production::CineShot cine;
        cine.overlay_kind = c.kind;
        cine.overlay_text = "Ada Vale";
        cine.overlay_sub = c.sub;
        auto entry = plate_entry();
        if (!c.title_is_string) entry["props"]["properties"]["title"] = {{"maxLength", 40}};
        auto props = plan_motion_and_fx(entry, shot_scene("sc1", cine), film_bible(), false);
        Json titles = Json::object();
        for (const char* key : {"title", "kicker", "titlePos"})
            if (props.contains(key)) titles[key] = props[key];
        EXPECT_EQ(titles, c.expected) << c.kind << " " << c.sub;
    }
}

// ---------------------------------------------------------------- theme

TEST(FilmTheme, HexColoursAreOne32BitNumber) {
    EXPECT_EQ(parse_hex_rgb("#FF8000"), (Rgb{1.0, 128.0 / 255, 0.0}));
    // All leading # signs go and the rest is one number, with no three-digit short form: 0x000ABC
    // gives red 0, green 0x0A = 10 and blue 0xBC = 188.
    EXPECT_EQ(parse_hex_rgb("##abc"), (Rgb{0.0, 10.0 / 255, 188.0 / 255}));
    EXPECT_EQ(parse_hex_rgb("+ff"), (Rgb{0.0, 0.0, 1.0}));
    // Of eight digits the lowest 24 bits count: 0x12FF0000 is read as FF, 00, 00.
    EXPECT_EQ(parse_hex_rgb("#12FF0000"), (Rgb{1.0, 0.0, 0.0}));
    // Rejected are texts without digits, a minus sign, a blank or other character inside, and nine
    // digits, which exceed 32 bits.
    for (const char* bad : {"", "#", "#+", "-1", "#12 34", "#1FFFFFFFF", "red"})
        EXPECT_FALSE(parse_hex_rgb(bad).has_value()) << bad;
}

TEST(FilmTheme, ShiftingNormalisesAndMovesToTheTarget) {
    EXPECT_EQ(shift_to_luminance("#0a0a0a", 0.04, 0.14, true), "#0A0A0A");
    // Going from luminance 1.0 to 0.5 halves each channel: 127.5 rounds to 128, which is 0x80.
    // Black raised to 0.5 on the next line meets the same grey.
    EXPECT_EQ(shift_to_luminance("#FFFFFF", 1.0, 0.5, true), "#808080");
    EXPECT_EQ(shift_to_luminance("#000000", 0.0, 0.5, false), "#808080");
    EXPECT_EQ(shift_to_luminance("no colour", 0.5, 0.14, true), "no colour");
}

TEST(FilmTheme, ThemeCasesOfThePalette) {
    StyleBible bible;
    // Background and ink use up both colours, so both accents fall back to the ink.
    bible.palette_hex = {"#101010", "#f0f0f0"};
    auto two = component_theme(bible);
    EXPECT_EQ(two["accent"], two["ink"]);
    EXPECT_EQ(two["accent2"], two["ink"]);
    EXPECT_EQ(two["bg"], "#101010");
    EXPECT_EQ(two["paper"], two["ink"]);
    EXPECT_EQ(two["font"], "serif");

    bible.palette_hex = {"#101010", "#c03020", "#f0f0f0"};
    auto three = component_theme(bible);
    EXPECT_EQ(three["accent"], "#c03020");
    EXPECT_EQ(three["accent2"], "#c03020");

    // Two of the three texts are no colours. One colour is not enough for a theme, so the font is
    // all that remains.
    bible.palette_hex = {"#101010", "blue", "#f0f0f0x"};
    EXPECT_EQ(component_theme(bible), Json::parse(R"({"font": "serif"})"));

    // Equal colours still count as two, so there is a theme, with its accent in the ink.
    bible.palette_hex = {"#336699", "#336699"};
    bible.title_font = "Sans";
    auto twice = component_theme(bible);
    EXPECT_EQ(twice["accent"], twice["ink"]);
    EXPECT_EQ(twice["font"], "serif");
    bible.title_font = "typewriter";
    EXPECT_EQ(component_theme(bible)["font"], "typewriter");

    // The more saturated colour becomes the first accent although it comes after the blue in the
    // palette.
    bible.palette_hex = {"#101010", "#4080c0", "#ff0000", "#f0f0f0"};
    auto saturated = component_theme(bible);
    EXPECT_EQ(saturated["accent"], "#ff0000");
    EXPECT_EQ(saturated["accent2"], "#4080c0");
}

TEST(FilmTheme, TheProfileLooksChooseTheirAccent) {
    StyleBible bible;
    bible.graphics_lang = "tarnblue";
    // Greys offer no accent, so this look uses its own red; the colourful palette below supplies
    // the green instead.
    bible.palette_hex = {"#777777", "#FFFFFF", "#303030"};
    EXPECT_EQ(component_theme(bible)["accent"], "#D6332A");
    bible.palette_hex = {"#C04040", "#20A040", "#FF0000"};
    auto theme = component_theme(bible);
    EXPECT_EQ(theme["accent"], "#20A040");
    EXPECT_EQ(theme["house"], "tarnblue");
}

TEST(FilmTheme, ThemePropsAndTheStyleOfActorsAndEvents) {
    StyleBible bible;
    bible.medium = "clay3d";
    bible.graphics_lang = "cinema";
    bible.palette_hex = {"#111111", "#EEEEEE"};
    Json props;
    apply_theme_props(props, bible);
    EXPECT_EQ(props["__lang"], "cinema");
    EXPECT_EQ(props["__palette"], Json::array({"#111111", "#EEEEEE"}));
    EXPECT_EQ(props["__look"], "");
    EXPECT_TRUE(props["__theme"].contains("bg"));
    EXPECT_FALSE(props.contains("style"));
    // Actors alone get no style; it takes actors and events together. The medium then chooses it:
    // "clay3d" gives "clay", and a second call with "film35" overwrites it with "tarn".
    Json actors = {{"actors", Json::array()}};
    apply_theme_props(actors, bible);
    EXPECT_FALSE(actors.contains("style"));
    Json both = {{"actors", Json::array()}, {"events", Json::array()}};
    apply_theme_props(both, bible);
    EXPECT_EQ(both["style"], "clay");
    bible.medium = "film35";
    apply_theme_props(both, bible);
    EXPECT_EQ(both["style"], "tarn");
}

// ---------------------------------------------------------------- detail cuts

TEST(FilmCuts, CutTimesOfTheWeightedTargets) {
    struct Case {
        double length;
        std::size_t shots;
        std::vector<double> words;
        std::vector<double> cuts;
    };
    // The targets fit a first shot 1.25 times as long as each later one: 6 x 1.25 / 3.25 = 2.308,
    // then 6 / 3.25 more = 4.154. A word near a target pulls the cut to 0.1 s before its start, so
    // 2.6 gives 2.5. For 2.4 s the target of 1.333 moves to 1.2 to leave the last shot its 1.2 s,
    // and 2.3 s cannot hold two such shots.
    const std::vector<Case> cases = {
        {6.0, 3, {}, {2.308, 4.154}},
        {6.0, 3, {0.0, 0.5, 1.9, 2.6, 3.0, 4.5, 5.2}, {2.5, 4.4}},
        {5.0, 2, {2.9}, {2.8}},
        {2.4, 2, {}, {1.2}},
        {2.3, 2, {}, {}},
        {6.0, 1, {}, {}},
        // The only candidate lies 0.95 s from the target 3.333: the cut stays on the target.
        {6.0, 2, {4.383}, {3.333}},
    };
    for (const auto& c : cases) {
        auto cuts = detail_cut_times(1.2, c.length, c.shots, c.words);
        ASSERT_EQ(cuts.size(), c.cuts.size()) << c.length;
        for (std::size_t i = 0; i < cuts.size(); ++i) EXPECT_NEAR(cuts[i], c.cuts[i], 1e-9) << c.length;
    }
}

TEST(FilmCuts, ShotCountsByLengthAndPictures) {
    // The length divided by the 2.3 s hold is 1.09, 2.61 and 1.74 for the lengths 2.5, 6 and 4,
    // and the counts are 1, 3 and 2. With no extra picture even 6 s stay one shot.
    EXPECT_EQ(detail_shot_count(2.5, 2.3, 2), 1u);
    EXPECT_EQ(detail_shot_count(6.0, 2.3, 2), 3u);
    EXPECT_EQ(detail_shot_count(6.0, 2.3, 0), 1u);
    EXPECT_EQ(detail_shot_count(4.0, 2.3, 5), 2u);
}

TEST(FilmCuts, UsablePicturesStopAtTheFirstUnfitOne) {
    test::TempDir dir;
    auto a = touch(dir.path() / "a.jpg");
    auto b = touch(dir.path() / "b.jpg");
    std::filesystem::create_symlink(a, dir.path() / "link.jpg");
    std::filesystem::create_directory(dir.path() / "folder.jpg");
    using Assets = std::vector<production::SceneAsset>;
    // The second b is fit but comes after the video, so it is not reached.
    EXPECT_EQ(usable_extra_pictures(Assets{still_at(a), still_at(b, "video"), still_at(b)}).size(), 1u);
    // The link is refused although it leads to a regular file.
    EXPECT_EQ(usable_extra_pictures(Assets{still_at(a), still_at(dir.path() / "link.jpg"), still_at(b)}).size(), 1u);
    EXPECT_EQ(usable_extra_pictures(Assets{still_at(dir.path() / "folder.jpg"), still_at(a)}).size(), 0u);
    EXPECT_EQ(usable_extra_pictures(Assets{still_at(a), still_at(b)}).size(), 2u);
    EXPECT_EQ(usable_extra_pictures(Assets{still_at(dir.path() / "missing.jpg")}).size(), 0u);
}

TEST(FilmCuts, ShotsAlternateMovesAndLowerTheIntensity) {
    test::TempDir dir;
    auto scene = shot_scene("sc1");
    scene.extra_assets = {still_at(touch(dir.path() / "x.jpg")), still_at(touch(dir.path() / "y.jpg"))};
    profiles::VideoTypeDirection format;
    format.max_picture_sec = 2.3;
    format.min_speech_sec = 1.2;

    auto entry = plate_entry();
    // With two moves to choose from, the shots swap between them: push-in, pull-out, push-in.
    entry["props"]["properties"]["move"]["enum"] = Json::array({"push-in", "pull-out"});
    Json props = {{"image", "/p.jpg"}, {"move", "push-in"}, {"intensity", 0.68}, {"focus", {{"x", 0.2}, {"y", 0.3}}}};
    // The result counts cuts, one less than the shots. Without a voice the cuts stay on their
    // targets, hence 2.308 below.
    ASSERT_EQ(plan_detail_cuts(entry, scene, 6.0, format, props), 2u);
    const auto& shots = props["shots"];
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_EQ(shots[0], Json::parse(R"({"image": "/p.jpg", "at": 0.0, "move": "push-in",
        "focus": {"x": 0.2, "y": 0.3}, "intensity": 0.68})"));
    EXPECT_EQ(shots[1]["move"], "pull-out");
    EXPECT_EQ(shots[1]["image"], (dir.path() / "x.jpg").string());
    EXPECT_EQ(shots[1]["at"], 2.308);
    // 0.68 x 0.85 = 0.578, rounded to 0.58.
    EXPECT_EQ(shots[1]["intensity"], 0.58);
    EXPECT_EQ(shots[1]["focus"], Json::parse(R"({"x": 0.5, "y": 0.46})"));
    EXPECT_EQ(shots[2]["move"], "push-in");

    // Missing plate props are filled in for the first shot: push-in, 0.8 and a null focus.
    Json bare = {{"image", "/p.jpg"}};
    ASSERT_EQ(plan_detail_cuts(plate_entry(), scene, 6.0, format, bare), 2u);
    EXPECT_EQ(bare["shots"][0]["move"], "push-in");
    EXPECT_EQ(bare["shots"][0]["intensity"], 0.8);
    EXPECT_TRUE(bare["shots"][0]["focus"].is_null());
    EXPECT_EQ(bare["shots"][1]["move"], "truck-right");

    Json short_scene = {{"image", "/p.jpg"}};
    EXPECT_EQ(plan_detail_cuts(plate_entry(), scene, 2.5, format, short_scene), 0u);
    EXPECT_FALSE(short_scene.contains("shots"));
    // An entry that does not list shots gets no cuts, even at 6 s.
    auto no_shots = plate_entry();
    no_shots["props"]["properties"].erase("shots");
    EXPECT_EQ(plan_detail_cuts(no_shots, scene, 6.0, format, short_scene), 0u);
}

// ---------------------------------------------------------------- hedges, stamps, donors

TEST(FilmChecks, HedgedTextsAreRemovedAtEveryDepth) {
    EXPECT_TRUE(has_hedge_words("It was DISPUTED for years"));
    EXPECT_TRUE(has_hedge_words("a commonly quoted figure"));
    EXPECT_FALSE(has_hedge_words("a dispute over the harbour"));
    // The delimiter j is needed because the text contains )" after DISPUTED, which would end a
    // plain raw string.
    Json props = Json::parse(R"j({"items": ["Reportedly 3,000 died", "2,000 injured", 5],
        "label": "Casualties (DISPUTED)", "title": "The blast",
        "rows": [{"note": "allegedly sabotage", "value": 2}], "lists": [["unverified", "kept"]]})j");
    strip_hedged_texts(props);
    // A hedged member goes with its key and a hedged list item closes up the list; numbers and the
    // containers around them stay.
    EXPECT_EQ(props, Json::parse(R"({"items": ["2,000 injured", 5], "title": "The blast",
        "rows": [{"value": 2}], "lists": [["kept"]]})"));
    // A text at the top has no parent to be removed from, so it is left as it is.
    Json text = "reportedly";
    strip_hedged_texts(text);
    EXPECT_EQ(text, "reportedly");
}

TEST(FilmChecks, LanguageCodes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cs-CZ", "cs"}, {"en-US", "en"}, {"", "en"}, {"eng", "en"}, {"  DE", "de"}, {"f", "en"}, {"fr_FR", "fr"}};
    for (const auto& [text, code] : cases) EXPECT_EQ(language_code_of(text), code) << text;
}

TEST(FilmChecks, VariantsCountPerNameFromTheIdsBase) {
    EXPECT_EQ(variant_base("abc"), 6u);
    EXPECT_EQ(variant_base(""), 0u);
    production::Production p;
    p.id = "abc";
    p.settings.language = "cs-CZ";
    std::vector<FilmScenePlan> entries(2);
    entries[0].components = {{.name = "cinematicPlate"}, {.name = "lowerThird", .props = Json::object()}};
    entries[1].components = {{.name = "lowerThird", .props = Json::object()}};
    stamp_locale_and_variant(entries, p);
    EXPECT_EQ(entries[0].components[0].props.get()["__variant"], 6);
    EXPECT_EQ(entries[0].components[0].props.get()["__locale"], "cs");
    EXPECT_EQ(entries[0].components[1].props.get()["__variant"], 6);
    // lowerThird goes from 6 to 7 in the second entry; the plate counts separately and does not
    // move it on.
    EXPECT_EQ(entries[1].components[0].props.get()["__variant"], 7);
}

TEST(FilmChecks, TitlesNeedStringTitleAndKicker) {
    EXPECT_TRUE(plate_takes_titles(plate_entry()));
    auto entry = plate_entry();
    // Being listed is not enough: both title and kicker must be of type string, and a bare text in
    // place of a schema does not count either.
    entry["props"]["properties"]["kicker"] = {{"type", "number"}};
    EXPECT_FALSE(plate_takes_titles(entry));
    EXPECT_FALSE(plate_takes_titles(Json::parse(R"({"props": {"properties": {"title": "string"}}})")));
    EXPECT_FALSE(plate_takes_titles(Json()));
}

TEST(FilmChecks, DonorsAreEarlierScenesFirst) {
    test::TempDir dir;
    std::vector<production::StoryScene> scenes;
    for (int i = 0; i < 8; ++i) scenes.push_back(shot_scene("sc" + std::to_string(i + 1)));
    scenes[1].asset = still_at(touch(dir.path() / "early.jpg"));
    scenes[7].asset = still_at(touch(dir.path() / "late.jpg"));
    // Index 1 wins over index 7 although 7 is nearer to 6: later scenes are tried when no earlier
    // one fits.
    EXPECT_EQ(find_donor_scene(scenes, 6), 1u);
    // A scene with its own graphic cannot lend its picture, and neither can a video or a link in
    // the steps below.
    scenes[1].cine->graphic = "statCounter";
    EXPECT_EQ(find_donor_scene(scenes, 6), 7u);
    scenes[7].asset->candidate.kind = "video";
    EXPECT_EQ(find_donor_scene(scenes, 6), std::nullopt);
    std::filesystem::create_symlink(dir.path() / "late.jpg", dir.path() / "link.jpg");
    scenes[5].asset = still_at(dir.path() / "link.jpg");
    EXPECT_EQ(find_donor_scene(scenes, 6), std::nullopt);
}

TEST(FilmChecks, BackdropsComeFromTheNearestSceneStill) {
    test::TempDir dir;
    auto far = touch(dir.path() / "far.jpg");
    auto near = touch(dir.path() / "near.jpg");
    // img-2 is an insert and does not count as the picture of sc3; img-3 belongs to sc5, but that
    // scene is filled by a map and does not lend it.
    std::vector<imagegen::AiImage> images = {
        {.id = "img-1", .kind = "aiImage", .scene_ids = {"sc1"}, .path = far.string()},
        {.id = "img-2", .kind = "aiInsert", .scene_ids = {"sc3"}, .path = near.string()},
        {.id = "img-3", .kind = "aiImage", .scene_ids = {"sc5"}, .path = near.string()}};
    // The layout hint decides: mapFlight fills the screen and can take a backdrop, the callout is
    // an overlay and cannot.
    std::vector<json::Any> catalogue = {Json::parse(R"({"name": "mapFlight", "layout_hint": "fullscreen-graphic"})"),
                                        Json::parse(R"({"name": "mdkCallout", "layout_hint": "overlay"})")};
    std::vector<FilmScenePlan> entries = {
        {"sc1|footage", {}},
        {"sc2|graphic", {{.name = "cinematicPlate", .props = Json::object()}}},
        {"sc3|footage", {}},
        {"sc4|graphic",
         {{.name = "mapFlight", .props = Json::object()}, {.name = "mdkCallout", .props = Json::object()}}},
        {"sc5|graphic", {{.name = "mapFlight", .props = Json::object()}}},
        {"sc6|footage", {{.name = "mapFlight", .props = Json::object()}}},
    };
    add_backdrops(entries, images, catalogue);
    EXPECT_EQ(entries[3].components[0].props.get()["__backdrop"], far.string());
    EXPECT_FALSE(entries[3].components[1].props.get().contains("__backdrop"));
    EXPECT_FALSE(entries[1].components[0].props.get().contains("__backdrop"));
    EXPECT_FALSE(entries[5].components[0].props.get().contains("__backdrop"));
    // sc5 looks past its own picture and takes the one of sc1.
    EXPECT_EQ(entries[4].components[0].props.get()["__backdrop"], far.string());
    auto pictures = scene_ai_pictures(entries, images);
    EXPECT_EQ(pictures[0], far.string());
    EXPECT_EQ(pictures[2], std::nullopt);
    EXPECT_EQ(pictures[4], std::nullopt);
    // A scene does not count as its own neighbour: sc1 has the only picture in the list and finds
    // none.
    EXPECT_EQ(nearest_scene_picture(pictures, 0), std::nullopt);
}

// ---------------------------------------------------------------- scene-picture helpers

TEST(FilmScenes, CacheKeyAndCinematicMode) {
    StyleBible bible;
    bible.medium = "film35";
    bible.grade = "cold";
    bible.graphics_lang = "cinema";
    bible.fx = {"grain", "dust"};
    profiles::VideoTypeDirection format;
    format.id = "story";
    format.max_picture_sec = 2.3;
    format.camera_intensity = 0.9;
    production::Production p;
    EXPECT_EQ(film_mode_cache_key(bible, format, p), "cine2|film35|cold|cinema|grain,dust|story|2.30|0.90|0");
    p.storyboard.emplace();
    // Three and one extra pictures add up to the 4 at the end of the key; without a storyboard it
    // is 0.
    p.storyboard->scenes.resize(3);
    p.storyboard->scenes[0].extra_assets.resize(3);
    p.storyboard->scenes[2].extra_assets.resize(1);
    EXPECT_EQ(film_mode_cache_key(bible, format, p), "cine2|film35|cold|cinema|grain,dust|story|2.30|0.90|4");
    // No effects leave an empty field between the bars, so the later fields keep their places.
    bible.fx.clear();
    EXPECT_EQ(film_mode_cache_key(bible, format, p), "cine2|film35|cold|cinema||story|2.30|0.90|4");

    for (const auto& [mode, cinematic] : std::vector<std::pair<std::string, bool>>{
             {"mixed", false}, {"Mixed", true}, {"", true}, {"cinematic", true}}) {
        p.settings.visual_mode = mode;
        EXPECT_EQ(is_cinematic_mode(p), cinematic) << mode;
    }
}

production::StoryScene plate_scene(std::string id, std::string source, std::optional<std::string> plate_of = {}) {
    production::CineShot cine;
    cine.source = std::move(source);
    cine.plate_of = std::move(plate_of);
    return shot_scene(std::move(id), cine);
}

TEST(FilmScenes, SamePlateShotsTakeTheirPlatesPicture) {
    test::TempDir dir;
    auto a = touch(dir.path() / "a.jpg");
    auto b = touch(dir.path() / "b.jpg");
    // sc1 has nothing before it and stays empty. sc4 skips sc3, which shows a graphic, and takes
    // the picture of sc2; sc6 takes the clip of sc5 as a video; sc8 continues sc6. That makes the
    // three filled scenes, while sc7 keeps its graphic and gets no picture.
    std::vector<production::StoryScene> scenes = {
        plate_scene("sc1", "samePlate"),        plate_scene("sc2", "aiImage"),  plate_scene("sc3", "graphic"),
        plate_scene("sc4", "samePlate", "sc1"), plate_scene("sc5", "aiImage"),  plate_scene("sc6", "samePlate", "sc5"),
        plate_scene("sc7", "graphic"),          plate_scene("sc8", "portrait"),
    };
    scenes[1].asset = still_at(a);
    scenes[2].asset = still_at(b);
    scenes[2].cine->graphic = "timeline";
    scenes[4].asset = still_at(b, "video");
    scenes[6].cine->graphic = "timeline";
    scenes[7].cine->graphic = "statCounter";
    // The note and the path without a file behind it do not stop the fill: sc6 counts as having no
    // picture, and taking one clears the note.
    scenes[5].footage_note = "nothing found";
    scenes[5].asset = still_at(dir.path() / "gone.jpg");
    EXPECT_EQ(fill_same_plate_pictures(scenes), 3u);
    EXPECT_FALSE(scenes[0].asset.has_value());
    // The named plate has no picture file: the nearest earlier still without a graphic lends it.
    EXPECT_EQ(scenes[3].asset->path, a.string());
    EXPECT_EQ(scenes[3].cine->plate_of, "sc2");
    EXPECT_EQ(scenes[3].asset_kind, "image");
    EXPECT_EQ(scenes[5].asset->path, b.string());
    EXPECT_EQ(scenes[5].asset_kind, "video");
    EXPECT_EQ(scenes[5].cine->plate_of, "sc5");
    EXPECT_FALSE(scenes[5].footage_note.has_value());
    EXPECT_FALSE(scenes[6].asset.has_value());
    // A counter portrait continues the nearest earlier picture, here the one sc6 just took.
    EXPECT_EQ(scenes[7].asset->path, b.string());
    EXPECT_EQ(scenes[7].cine->plate_of, "sc6");
}

TEST(FilmScenes, RepeatedPicturesAreRemoved) {
    auto with = [](production::StoryScene scene, const char* path) {
        scene.asset = still_at(path);
        return scene;
    };
    std::vector<std::string> lines;
    auto log = [&lines](std::string_view line) { lines.emplace_back(line); };

    // One linked neighbour may continue a picture, so sc2 keeps it. sc3 would be the third in a
    // row and loses both picture and link.
    std::vector<production::StoryScene> chain = {with(plate_scene("sc1", "aiImage"), "/P.jpg"),
                                                 with(plate_scene("sc2", "samePlate", "sc1"), "/P.jpg"),
                                                 with(plate_scene("sc3", "samePlate", "sc2"), "/P.jpg")};
    EXPECT_EQ(remove_repeated_pictures(chain, log), 1u);
    EXPECT_TRUE(chain[1].asset.has_value());
    EXPECT_FALSE(chain[2].asset.has_value());
    EXPECT_FALSE(chain[2].cine->plate_of.has_value());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Repeat check: sc3 would show the same picture as sc2 \u2192 picture removed, the scene gets "
              "its own graphic");

    // A link to the right scene does not help across two other pictures.
    std::vector<production::StoryScene> apart = {
        with(plate_scene("sc1", "aiImage"), "/P.jpg"), with(plate_scene("sc2", "aiImage"), "/Q.jpg"),
        with(plate_scene("sc3", "aiImage"), "/R.jpg"), with(plate_scene("sc4", "samePlate", "sc1"), "/P.jpg")};
    EXPECT_EQ(remove_repeated_pictures(apart, log), 1u);
    EXPECT_FALSE(apart[3].asset.has_value());

    // Neighbours with the same picture but no plate_of count as a repeat.
    std::vector<production::StoryScene> unlinked = {with(plate_scene("sc1", "aiImage"), "/P.jpg"),
                                                    with(plate_scene("sc2", "samePlate"), "/P.jpg")};
    EXPECT_EQ(remove_repeated_pictures(unlinked, log), 1u);
    // A linked pair stays, and a last scene without a shot plan leaves the count at 0.
    std::vector<production::StoryScene> linked = {with(plate_scene("sc1", "aiImage"), "/P.jpg"),
                                                  with(plate_scene("sc2", "samePlate", "sc1"), "/P.jpg"),
                                                  with(shot_scene("sc3", std::nullopt), "/Q.jpg")};
    EXPECT_EQ(remove_repeated_pictures(linked, log), 0u);
}

}  // namespace
}  // namespace qb::cinematic::film_mode_tests
