// The pieces of the two AI reviews that need no process: scene lines, score reading, the frame
// grab's arguments and its allowed files, the usable-reply rule, the planned scenes with their
// windows, the repair orders within a budget, and the movement words of graphic layers.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cinematic/graphic_layers.hpp"
#include "cinematic/reviews.hpp"
#include "support/temp_dir.hpp"

namespace qb::cinematic {
namespace {

using Json = nlohmann::json;

// The narration carries spaces at both ends on purpose: the description tests expect it trimmed
// between the quotes. Without a second argument the scene has no shot plan at all, which differs
// from a plan whose fields are empty.
production::StoryScene scene_with(std::string id, std::optional<production::CineShot> cine = std::nullopt) {
    production::StoryScene scene;
    scene.id = std::move(id);
    scene.narration = "  The ship left at dawn.  ";
    scene.visual = "a ship leaving a harbour";
    scene.cine = std::move(cine);
    return scene;
}

production::CineShot review_shot(std::string source, std::string visual_type = "", std::string graphic = "") {
    production::CineShot cine;
    cine.source = std::move(source);
    cine.visual_type = std::move(visual_type);
    cine.graphic = std::move(graphic);
    return cine;
}

// Describing a scene needs only the provider and the kind, so the path can point at a file that
// does not exist.
production::SceneAsset review_asset(std::string provider, std::string kind) {
    production::SceneAsset a;
    a.candidate.provider = std::move(provider);
    a.candidate.kind = std::move(kind);
    a.path = "/nowhere.jpg";
    return a;
}

TEST(ReviewScore, ReadsNumbersTextsAndScales) {
    struct Case {
        Json answer;
        std::int64_t score;
    };
    // Values above 10 and up to 100 are read as a 100-point scale, divided by ten and then
    // rounded: 75 gives 7.5 and so 8, and 11 gives 1.1 and so 1. 101 lies outside that scale and
    // comes back unchanged. Halves round away from zero, so 8.5 becomes 9 and -2.5 becomes -3.
    // Text is read by its leading number, anything unreadable gives 0, and a number too large for
    // the integer is held at its maximum instead of overflowing.
    const std::vector<Case> cases = {
        {{{"score", 7}}, 7},          {{{"score", 7.0}}, 7},
        {{{"score", "7"}}, 7},        {{{"score", "7/10"}}, 7},
        {{{"score", " 7 / 10 "}}, 7}, {{{"score", "8.5"}}, 9},
        {{{"score", 75}}, 8},         {{{"score", 100}}, 10},
        {{{"score", 10}}, 10},        {{{"score", 101}}, 101},
        {{{"score", 0}}, 0},          {{{"score", -3}}, -3},
        {{{"score", "good"}}, 0},     {{{"score", true}}, 0},
        {{{"score", nullptr}}, 0},    {{{"score", Json::array({7})}}, 0},
        {Json::object(), 0},          {Json::array({1}), 0},
        {{{"score", "85"}}, 9},       {{{"score", 11}}, 1},
        {{{"score", -2.5}}, -3},      {{{"score", 1e300}}, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_score(c.answer), c.score) << c.answer.dump();
}

TEST(ReviewLines, EachSceneKindHasItsDescription) {
    // The source says samePlate, yet the scene must be described as a graphic: a named graphic is
    // decided before the source. The props follow as compact JSON.
    auto graphic = review_shot("samePlate", "", "mapRoute");
    graphic.animation = "the route draws itself";
    graphic.graphic_props = Json{{"from", "Oslo"}};
    EXPECT_EQ(describe_scene_for_review(scene_with("s1", graphic)),
              "[s1] \"The ship left at dawn.\" \u2192 GRAPHIC mapRoute \u2013 the route draws itself \u2013 props "
              "{\"from\":\"Oslo\"}");

    // With no graphic named, samePlate refers to the other scene by its id and leaves out this
    // scene's own visual text.
    auto same = review_shot("samePlate");
    same.plate_of = "s2";
    EXPECT_EQ(describe_scene_for_review(scene_with("s3", same)),
              "[s3] \"The ship left at dawn.\" \u2192 SAME PICTURE as s2 with another framing");

    // The visual type asks for an archive photo, so the wording depends on the asset. No asset, or
    // one from the provider "generated", is reported as an illustration. Any other provider here
    // counts as real and is named, with the kind choosing between photo and footage.
    auto archive = scene_with("s4", review_shot("aiImage", "archive_photo"));
    EXPECT_EQ(describe_scene_for_review(archive),
              "[s4] \"The ship left at dawn.\" \u2192 AI ILLUSTRATION (nothing real exists or was found): a ship "
              "leaving a harbour");
    archive.asset = review_asset("generated", "image");
    EXPECT_NE(describe_scene_for_review(archive).find("AI ILLUSTRATION"), std::string::npos);
    archive.asset = review_asset("wikimedia", "image");
    // The note may already begin with its own "shows:" label, even twice. Each repeat is stripped,
    // so the line reads "the check saw: a steamer".
    archive.cine->found_note = "shows: shows: a steamer";
    EXPECT_EQ(describe_scene_for_review(archive),
              "[s4] \"The ship left at dawn.\" \u2192 REAL PHOTO (wikimedia) \u2013 must show: a ship leaving a "
              "harbour \u2013 the check saw: a steamer");
    archive.asset = review_asset("pexels", "video");
    EXPECT_NE(describe_scene_for_review(archive).find("REAL FOOTAGE (pexels)"), std::string::npos);

    // A film shot prefers the planned shot text. The last case has no plan, so the scene's visual
    // description takes its place.
    auto film = review_shot("aiImage");
    film.shot = "Wide shot of a steamer in fog";
    EXPECT_EQ(describe_scene_for_review(scene_with("s5", film)),
              "[s5] \"The ship left at dawn.\" \u2192 FILM SHOT: Wide shot of a steamer in fog");
    EXPECT_EQ(describe_scene_for_review(scene_with("s6")),
              "[s6] \"The ship left at dawn.\" \u2192 FILM SHOT: a ship leaving a harbour");
}

TEST(ReviewFrames, TheSeekStandsBeforeTheInputWithTwoDecimals) {
    // With -ss ahead of -i, ffmpeg seeks in the input instead of decoding and discarding
    // everything before that time, so the order of arguments matters. The file: prefix and the
    // whitelist keep ffmpeg to local files. The scale sets the longer side to 384 and lets -2
    // derive an even shorter side: 1920x1080 becomes 384x216, and 1080x1920 becomes 216x384. The
    // quotes keep the commas inside if() from ending the filter.
    auto args = review_frame_args("/media/a.mp4", 384, 12.345, "/out/f.jpg");
    std::vector<std::string> expected = {"-loglevel",
                                         "error",
                                         "-y",
                                         "-ss",
                                         "12.35",
                                         "-protocol_whitelist",
                                         "file",
                                         "-i",
                                         "file:/media/a.mp4",
                                         "-frames:v",
                                         "1",
                                         "-vf",
                                         "scale='if(gt(iw,ih),384,-2)':'if(gt(iw,ih),-2,384)'",
                                         "-q:v",
                                         "5",
                                         "/out/f.jpg"};
    EXPECT_EQ(args, expected);
    // No time means the option itself is absent, not a seek to zero.
    auto first_frame = review_frame_args("/media/a.mp4", 384, std::nullopt, "/out/f.jpg");
    EXPECT_EQ(std::find(first_frame.begin(), first_frame.end(), "-ss"), first_frame.end());
}

TEST(ReviewFrames, OnlyRegularFilesInsideTheAllowedFoldersMayBeOpened) {
    qb::test::TempDir temp;
    auto allowed = temp.path() / "productions";
    auto outside = temp.path() / "elsewhere";
    std::filesystem::create_directories(allowed / "p1");
    std::filesystem::create_directories(outside);
    // The stream is a temporary, so the file is closed and on disk when the statement ends.
    auto write = [](const std::filesystem::path& p) { std::ofstream(p) << "x"; };
    write(allowed / "p1" / "still.jpg");
    write(outside / "secret.jpg");
    // The link's own path lies inside the allowed folder and only its target is outside, so
    // comparing the unresolved path with the roots would accept it.
    std::filesystem::create_symlink(outside / "secret.jpg", allowed / "p1" / "link.jpg");
    std::vector<std::filesystem::path> roots = {allowed};

    EXPECT_TRUE(is_reviewable_media(allowed / "p1" / "still.jpg", roots));
    EXPECT_FALSE(is_reviewable_media(outside / "secret.jpg", roots));
    EXPECT_FALSE(is_reviewable_media(allowed / "p1" / "link.jpg", roots)) << "a link out of the folder";
    // As plain text this path also begins with the allowed folder, but the two parent steps climb
    // out to a file that does exist. The refusal therefore comes from where it resolves to, not
    // from a missing file.
    EXPECT_FALSE(is_reviewable_media(allowed / "p1" / ".." / ".." / "elsewhere" / "secret.jpg", roots));
    EXPECT_FALSE(is_reviewable_media(allowed / "p1", roots)) << "a folder";
    EXPECT_FALSE(is_reviewable_media(allowed / "p1" / "missing.jpg", roots));
    EXPECT_FALSE(is_reviewable_media(allowed / "p1" / "still.jpg", {})) << "no folder allows nothing";
}

TEST(CoherenceReply, UsableNeedsAScoreAVerdictAndAList) {
    const std::string verdict = "The stills hold together.";
    EXPECT_TRUE(is_usable_coherence_reply({{"score", 8}, {"verdict", verdict}, {"scenes", Json::array()}}));
    // Scores are judged after scaling: "85" becomes 9 here, and 11 on the next line becomes 1, the
    // lowest usable score. Zero is refused because it is also what an unreadable score turns into.
    EXPECT_TRUE(is_usable_coherence_reply({{"score", "85"}, {"verdict", verdict}, {"scenes", Json::array()}}));
    EXPECT_TRUE(is_usable_coherence_reply({{"score", 11}, {"verdict", verdict}, {"scenes", Json::array()}}));
    EXPECT_FALSE(is_usable_coherence_reply({{"score", 0}, {"verdict", verdict}, {"scenes", Json::array()}}));
    // The length counts after trimming. With its outer spaces this text has 12 bytes and would
    // pass, without them it has 10. The next line holds the exact minimum of 12.
    EXPECT_FALSE(is_usable_coherence_reply({{"score", 8}, {"verdict", " 11 letters "}, {"scenes", Json::array()}}));
    EXPECT_TRUE(is_usable_coherence_reply({{"score", 8}, {"verdict", "twelve chars"}, {"scenes", Json::array()}}));
    EXPECT_FALSE(is_usable_coherence_reply({{"score", 8}, {"verdict", verdict}, {"scenes", Json::object()}}));
    EXPECT_FALSE(is_usable_coherence_reply(nullptr));
}

TEST(ReviewReply, VerdictsAndBriefsAreReadAlikeByBothReviews) {
    struct Case {
        Json value;
        std::string verdict;
        std::string brief;
    };
    // The brief is cut by characters, not bytes: 599 letters plus the accented one make 600
    // characters in 601 bytes, and the two-byte letter stays whole. A verdict has no such cut and
    // returns the full text.
    const std::string long_brief = std::string(599, 'w') + "\u00e9" + std::string(50, 'x');
    // The minimum lengths differ: a verdict needs at least 12, a brief more than 20 bytes. The
    // twelve accented letters take 24 bytes, so they pass as a brief although they are only 12
    // characters. A value that is not text gives an empty string from both readers.
    const std::vector<Case> cases = {
        {"  twelve chars  ", "twelve chars", ""},
        {"eleven char", "", ""},
        {"\u010d\u0161\u017e\u010d\u0161\u017e\u010d\u0161\u017e\u010d\u0161\u017e",
         "\u010d\u0161\u017e\u010d\u0161\u017e\u010d\u0161\u017e\u010d\u0161\u017e",
         "\u010d\u0161\u017e\u010d\u0161\u017e\u010d\u0161\u017e\u010d\u0161\u017e"},
        {" exactly twenty bytes ", "exactly twenty bytes", ""},
        {"twenty-one bytes long", "twenty-one bytes long", "twenty-one bytes long"},
        {long_brief, long_brief, std::string(599, 'w') + "\u00e9"},
        {42, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(usable_verdict({{"verdict", c.value}}), c.verdict);
        EXPECT_EQ(repair_brief({{"fix", c.value}}, "fix"), c.brief);
    }
    EXPECT_EQ(repair_brief(Json::array(), "fix"), "");
    // The range includes both ends. It is needed after parsing, since parse_score can hand back
    // values such as 101 or -3.
    for (std::int64_t score : {1, 10}) EXPECT_TRUE(is_review_score(score));
    for (std::int64_t score : {0, 11, -3}) EXPECT_FALSE(is_review_score(score));
}

TEST(CoherenceReply, TheBriefIsExactlyTheEditorsText) {
    // The exact size makes any change to the prompt fail here, so a deliberate edit must update
    // this number too.
    EXPECT_EQ(coherence_system_prompt().size(), 1192u);
    EXPECT_TRUE(coherence_system_prompt().starts_with("You are the supervising editor of a premium documentary."));
    auto review = review_system_prompt();
    // The video review's prompt contains the whole coherence prompt as its beginning, so a change
    // to the shared text reaches both reviews.
    EXPECT_TRUE(review.starts_with(std::string(coherence_system_prompt()) + " Now judge the FINISHED video"));
    EXPECT_TRUE(review.ends_with("sceneId is always an id from the list."));
}

// Each scene stands for a different case: a has a backdrop and two graphics that can be named, b
// has only the backdrop, c wants an archive photo, d is a graphic shot with one component, and e
// has no shot plan. Only a and b are on the timeline. Several tests depend on these exact
// components, so adding one can change which repair orders are valid.
production::Production reviewed_production() {
    production::Production p;
    production::Storyboard board;
    auto a = scene_with("a", review_shot("aiImage"));
    production::ComponentSpec backdrop;
    backdrop.name = "ambientBackdrop";
    production::ComponentSpec map;
    map.name = "mapRoute";
    production::ComponentSpec bespoke;
    bespoke.name = "bespokeDiagram";
    bespoke.props = Json{{"__concept", "how the boiler pushes the piston"}};
    a.components = {backdrop, map, bespoke};
    auto b = scene_with("b", review_shot("aiImage"));
    b.components = {backdrop};
    auto c = scene_with("c", review_shot("archivePhoto", "archive_photo"));
    auto d = scene_with("d", review_shot("aiImage", "", "barChart"));
    d.components = {map};
    auto e = scene_with("e");
    board.scenes = {a, b, c, d, e};
    p.storyboard = board;
    timeline::Timeline tl;
    timeline::Scene ta;
    ta.id = "a";
    ta.duration = 4;
    ta.transition_in.duration = 0.5;
    timeline::Scene tb;
    tb.id = "b";
    tb.duration = 3;
    tb.transition_in.duration = 0.5;
    tl.scenes = {ta, tb};
    p.timeline = tl;
    return p;
}

TEST(VideoReview, PlannedScenesCarryTheirWindowsAndGraphics) {
    auto lines = planned_scene_lines(reviewed_production());
    // Windows take the incoming transitions into account. Scene a lasts 4 s less its 0.5 s
    // transition and ends at 3.5. Scene b starts 0.5 s before that, at 3.0, and runs 3 s to 6.0,
    // so the two windows overlap. The backdrop is not listed as a graphic, and the bespoke diagram
    // is explained by its __concept prop.
    auto expected_a = describe_scene_for_review(reviewed_production().storyboard->scenes[0]) +
                      " (0.0\u20133.5 s) \u00b7 graphics: mapRoute, bespokeDiagram (custom explanatory diagram: how "
                      "the boiler pushes the piston)";
    // The only component of b is the backdrop, so the graphics part is left out entirely rather
    // than printed empty.
    auto expected_b = describe_scene_for_review(reviewed_production().storyboard->scenes[1]) + " (3.0\u20136.0 s)";
    auto first_break = lines.find('\n');
    EXPECT_EQ(lines.substr(0, first_break), expected_a);
    EXPECT_EQ(lines.substr(first_break + 1, lines.find('\n', first_break + 1) - first_break - 1), expected_b);
    // Scenes off the timeline get no window.
    EXPECT_TRUE(lines.ends_with(describe_scene_for_review(reviewed_production().storyboard->scenes[4])));

    auto no_timeline = reviewed_production();
    no_timeline.timeline.reset();
    EXPECT_EQ(planned_scene_lines(no_timeline).find(" s)"), std::string::npos);
}

// The default prompt is longer than the 20 bytes a brief must exceed, so a test using it is
// refused only for its scene or its cost.
Json wrong_picture(std::string id, std::string prompt = "A steamer in thick fog at night, lanterns lit") {
    return {{"sceneId", std::move(id)}, {"kind", "wrongPicture"}, {"component", ""}, {"prompt", std::move(prompt)}};
}
Json graphic_fix(std::string id, std::string kind, std::string component) {
    return {{"sceneId", std::move(id)}, {"kind", std::move(kind)}, {"component", std::move(component)}, {"prompt", ""}};
}

TEST(ReviewFixes, PicturesStayWithinTheBudget) {
    auto p = reviewed_production();
    // The amount is captured by value because the returned function outlives the call that
    // received it.
    auto flat = [](double usd) { return [usd](const production::StoryScene&) { return usd; }; };
    // The inner braces become a JSON array because their elements are objects. Only a list made
    // entirely of pairs that start with a string would turn into an object.
    Json three = {{"fixes", {wrong_picture("a"), wrong_picture("b"), wrong_picture("c")}}};
    // Two pictures cost 0.04 and fit into 0.05, while a third would bring the sum to 0.06.
    auto two = parse_review_fixes(three, p, 0.05, flat(0.02));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], (FixAction{"a", "", "A steamer in thick fog at night, lanterns lit", FixKind::newPicture}));
    EXPECT_EQ(two[1].scene_id, "b");

    // 0.1 + 0.2 is slightly above 0.3 in floating point and still fits; then only free fixes do.
    auto priced = [](const production::StoryScene& s) { return s.id == "a" ? 0.1 : s.id == "b" ? 0.2 : 0.0; };
    auto all = parse_review_fixes(three, p, 0.3, priced);
    EXPECT_EQ(all.size(), 3u);
    // Scenes a and b use up the 0.3, so c at 0.2 is dropped. In the case before, c was free and
    // was kept.
    auto dear = [](const production::StoryScene& s) { return s.id == "a" ? 0.1 : 0.2; };
    EXPECT_EQ(parse_review_fixes(three, p, 0.3, dear).size(), 2u);
    // A later, cheaper fix still fits after a dear one was skipped.
    auto first_dear = [](const production::StoryScene& s) { return s.id == "a" ? 1.0 : 0.01; };
    auto cheap = parse_review_fixes(three, p, 0.05, first_dear);
    ASSERT_EQ(cheap.size(), 2u);
    EXPECT_EQ(cheap[0].scene_id, "b");
}

TEST(ReviewFixes, OnlyQualifyingScenesAndKnownComponentsGiveOrders) {
    auto p = reviewed_production();
    auto free = [](const production::StoryScene&) { return 0.0; };
    // Names are trimmed, cut at the first space and compared without regard to case, so " MapRoute
    // (the route to the coast)" finds mapRoute. An empty name is accepted only when the scene has
    // exactly one graphic that can be meant. Scene a shows that a picture order and a graphic
    // order can stand side by side.
    Json answer = {{"fixes",
                    {wrong_picture("a"), wrong_picture("a"),      // one order per scene
                     wrong_picture("d"),                          // a graphic shot
                     wrong_picture("e"),                          // no shot plan
                     wrong_picture("b", "exactly twenty bytes"),  // 20 bytes are too few
                     wrong_picture("zz"),                         // not in the storyboard
                     graphic_fix("a", "brokenGraphic", " MapRoute (the route to the coast)"),
                     graphic_fix("a", "strayGraphic", "maproute"),            // the same component again
                     graphic_fix("a", "strayGraphic", "Map Route"),           // cut to "map": no match
                     graphic_fix("a", "brokenGraphic", "ambientBackdrop"),    // never offered
                     graphic_fix("d", "strayGraphic", ""),                    // its only graphic
                     graphic_fix("a", "brokenGraphic", ""),                   // two candidates: none
                     graphic_fix("a", "wobblyGraphic", "mapRoute"),           // unknown kind
                     graphic_fix("a", "BrokenGraphic", "bespokeDiagram")}}};  // kinds are exact
    // Every picture is free here, so a missing order is never due to the budget.
    auto orders = parse_review_fixes(answer, p, 1.0, free);
    // Orders keep the sequence of the answer and carry the component name as the storyboard spells
    // it, not as the reply did.
    std::vector<FixAction> expected = {
        {"a", "", "A steamer in thick fog at night, lanterns lit", FixKind::newPicture},
        {"a", "mapRoute", "", FixKind::replaceGraphic},
        {"d", "mapRoute", "", FixKind::removeGraphic},
    };
    EXPECT_EQ(orders, expected);
    // An object in place of the list gives no orders, and neither does a production without a
    // storyboard below.
    EXPECT_TRUE(parse_review_fixes({{"fixes", Json::object()}}, p, 1.0, free).empty());
    production::Production without_board;
    EXPECT_TRUE(parse_review_fixes(answer, without_board, 1.0, free).empty());
}

TEST(GraphicLayers, MovementWordsComeFromTheFreeDescription) {
    struct Case {
        std::string anim;
        std::optional<std::string_view> word;
    };
    // Words are found as parts of the text, regardless of case: "pathway" contains "path" and
    // "centered" contains "enter". "rising" does not contain "rises" and gives nothing, so a new
    // keyword should be checked against longer words that include it.
    const std::vector<Case> cases = {
        {"rises slowly", "float"}, {"rising", std::nullopt},      {"along the pathway", "path"},
        {"centered", "enter"},     {"falls into frame", "enter"}, {"static", std::nullopt},
        {"Slow DRIFT", "drift"},   {"hovers", "float"},           {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(layer_movement(c.anim), c.word) << c.anim;
}

}  // namespace
}  // namespace qb::cinematic
