// The small operations around the records: names, displays, conversions to JSON values, the
// writers' one failure, and a realistic production timeline read, validated and written back.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "samples.hpp"
#include "test_paths.hpp"
#include "timeline/timeline.hpp"

namespace qb::timeline {
namespace {

// Opened in binary so that line ends arrive as stored. A file that cannot be opened gives an empty
// string and no error here, so a wrong path shows up only when the caller parses the text.
std::string fixture_text(const char* name) {
    std::ifstream in(std::filesystem::path(test::fixtures_dir) / "timeline" / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(TimelineNames, TransitionKindsHaveTheirJsonNamesAndDisplayNames) {
    // The names are written out by hand instead of being derived from the code under test. A kind
    // added to the enum is not checked here until it gets a row.
    const std::pair<TransitionKind, const char*> rows[] = {
        {TransitionKind::cut, "Cut"},
        {TransitionKind::dissolve, "Dissolve"},
        {TransitionKind::fadeBlack, "FadeBlack"},
        {TransitionKind::fadeWhite, "FadeWhite"},
        {TransitionKind::wipeLeft, "WipeLeft"},
        {TransitionKind::wipeUp, "WipeUp"},
        {TransitionKind::slideLeft, "SlideLeft"},
        {TransitionKind::slideUp, "SlideUp"},
        {TransitionKind::whip, "Whip"},
        {TransitionKind::zoomIn, "ZoomIn"},
        {TransitionKind::blur, "Blur"},
        {TransitionKind::zoomThrough, "ZoomThrough"},
        {TransitionKind::lightLeak, "LightLeak"},
        {TransitionKind::glitch, "Glitch"},
        {TransitionKind::circleReveal, "CircleReveal"},
        {TransitionKind::diagonalWipe, "DiagonalWipe"},
        {TransitionKind::whipBlur, "WhipBlur"},
        {TransitionKind::flash, "Flash"},
        {TransitionKind::shapeReveal, "ShapeReveal"},
        {TransitionKind::stripes, "Stripes"},
        {TransitionKind::bloom, "Bloom"},
        {TransitionKind::paperTear, "PaperTear"},
    };
    for (const auto& [kind, display] : rows) {
        EXPECT_EQ(transition_kind_display(kind), display);
        // The JSON name is the display name with its first letter in lower case.
        std::string name(display);
        // Shifts an ASCII capital to lower case, so "FadeBlack" becomes "fadeBlack" ('F' - 'A' +
        // 'a' is 'f'). This holds only while each display name starts with a letter from A to Z.
        name[0] = static_cast<char>(name[0] - 'A' + 'a');
        EXPECT_EQ(transition_kind_name(kind), name);
        EXPECT_EQ(*json::write_value(kind), nlohmann::json(name));
    }
}

TEST(TimelineNames, EasingNamesAreJsonStrings) {
    EXPECT_EQ(easing_name(Easing::outCubic), nlohmann::json("outCubic"));
    // The function returns a JSON value and not plain text, which is why its dump carries the
    // quotes.
    EXPECT_EQ(easing_name(Easing::inOutSine).dump(), R"("inOutSine")");
    EXPECT_EQ(easing_name(Easing::linear), nlohmann::json("linear"));
    EXPECT_EQ(easing_name(Easing::inOutCubic), nlohmann::json("inOutCubic"));
}

TEST(TimelineNames, CaptionAnimationsReadOnTheirOwn) {
    EXPECT_EQ(*caption_animation_from_value("karaoke"), CaptionAnimation::karaoke);
    // A variant may also be given as an object whose single key is the name and whose value is
    // null; it reads the same as the bare string.
    EXPECT_EQ(*caption_animation_from_value(nlohmann::json::parse(R"({"wordByWord": null})")),
              CaptionAnimation::wordByWord);
    // Names are matched with their case, so "Pop" is not "pop". The message is compared word for
    // word, including the list of accepted names, so adding or reordering an animation changes
    // this expectation.
    auto capital = caption_animation_from_value("Pop");
    ASSERT_FALSE(capital);
    EXPECT_EQ(capital.error().text(),
              "unknown variant `Pop`, expected one of `none`, `fade`, `karaoke`, `wordByWord`, `pop`");
    // A number is neither of the two accepted shapes, so the type is reported before any name is
    // looked up.
    auto number = caption_animation_from_value(3);
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error().text(), "invalid type: integer `3`, expected string or map");
}

TEST(TimelineDefaults, TheDefaultThemeAndTheStillCamera) {
    GraphicsTheme theme = default_graphics_theme();
    EXPECT_EQ(theme.accent, "#F5B83D");
    EXPECT_EQ(theme.text, "#FFFFFF");
    EXPECT_EQ(theme.heading_font, "Bahnschrift");
    EXPECT_EQ(theme.body_font, "Segoe UI");
    // Compared as text, so the order of the keys and the absence of spaces are fixed as well as
    // the values.
    EXPECT_EQ(serialize_graphics_theme(theme),
              R"({"accent":"#F5B83D","text":"#FFFFFF","headingFont":"Bahnschrift","bodyFont":"Segoe UI"})");
    Motion still = default_motion();
    EXPECT_EQ(still.kind, MotionKind::static_);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(still.from, (Camera{1.0, 0.5, 0.5}));
    EXPECT_EQ(still.to, (Camera{1.0, 0.5, 0.5}));
    EXPECT_EQ(still.easing, Easing::inOutSine);
    // The default member and default_motion() must agree; changing the still camera in one place
    // alone fails here.
    EXPECT_EQ(Layer{}.motion, still);
    EXPECT_EQ(Scene{}.transition_in, (Transition{TransitionKind::cut, 0.0}));
    EXPECT_EQ(Scene{}.grade, ColorGrade{});
}

TEST(TimelineValues, NarrationWordsBecomeAnArrayOfObjects) {
    // The three members of a word become "t", "end" and "text". Objects compare without regard to
    // key order, so this checks names and values and not the order of writing.
    nlohmann::json words = cue_words_value({{0.0, 0.25, "The"}, {0.25, 0.7, "storm"}});
    EXPECT_EQ(words, nlohmann::json::parse(R"([{"t": 0.0, "end": 0.25, "text": "The"},
                                               {"t": 0.25, "end": 0.7, "text": "storm"}])"));
    // No words must give an empty array and not null.
    EXPECT_EQ(cue_words_value({}), nlohmann::json::array());
}

TEST(TimelineWriters, AMattePathThatIsNotUtf8FailsTheWholeWrite) {
    Timeline t = sample::full_timeline();
    // Layer 1 of the first scene is the full layer, which already has a matte. The bytes FF and FE
    // occur nowhere in valid UTF-8, so the path cannot be written as JSON text.
    t.scenes[0].layers[1].subject_matte = std::filesystem::path("/cache/m\xFF\xFE.mp4");
    // The compact, pretty and single-scene writers must all give the same error and no partial
    // text, although the bad path sits deep inside the document.
    for (const auto& written : {serialize_timeline(t), serialize_timeline_pretty(t), serialize_scene(t.scenes[0])}) {
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind(), ErrorKind::Json);
        EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
    }
    // Other texts never fail: bytes that are not UTF-8 become U+FFFD, so the text still reads.
    Timeline other = sample::full_timeline();
    other.scenes[0].layers[0].id = "plate\xFF";
    auto text = serialize_timeline(other);
    ASSERT_TRUE(text);
    // EF BF BD is U+FFFD in UTF-8. The single bad byte becomes one such character, directly before
    // the closing quote.
    EXPECT_NE(text->find("\"plate\xEF\xBF\xBD\""), std::string::npos);
    EXPECT_TRUE(parse_timeline(*text));
}

TEST(TimelineWriters, TheSceneFormIsTheSceneInsideTheDocument) {
    Timeline t = sample::full_timeline();
    auto document = serialize_timeline(t);
    auto scene = serialize_scene(t.scenes[0]);
    ASSERT_TRUE(document && scene);
    // A substring search works because both writers are expected to produce the same compact bytes
    // for a scene, with no indentation that depends on depth. The theme is checked the same way.
    EXPECT_NE(document->find(*scene), std::string::npos);
    EXPECT_NE(document->find(serialize_graphics_theme(t.theme)), std::string::npos);
}

TEST(TimelineFixture, AProductionTimelineReadsValidatesAndWritesBackEqual) {
    const std::string original = fixture_text("production_timeline.json");
    auto read = parse_timeline(original);
    ASSERT_TRUE(read) << read.error().text();
    // Refers into the result above, which lives to the end of the test, and serves as the
    // reference for the later comparisons.
    const Timeline& t = *read;

    auto valid = validate_timeline(t);
    EXPECT_TRUE(valid) << valid.error().message();

    // The fixture holds what a real production holds: several scenes, every graphic kind,
    // transitions, camera paths, audio with automation and captions.
    EXPECT_GE(t.scenes.size(), 5u);
    // One flag for each alternative of the variant, set through index(). A kind that no scene uses
    // stays false and is reported by its number below.
    std::vector<bool> kinds(std::variant_size_v<GraphicKind>, false);
    std::size_t camera_paths = 0;
    for (const Scene& s : t.scenes) {
        for (const Graphic& g : s.graphics) kinds[g.kind.index()] = true;
        for (const Layer& l : s.layers) camera_paths += l.camera_path ? 1 : 0;
    }
    for (std::size_t k = 0; k < kinds.size(); ++k) EXPECT_TRUE(kinds[k]) << "no graphic of kind " << k;
    EXPECT_GE(camera_paths, 2u);
    // Must stop the test when captions are absent, because the next line dereferences them.
    ASSERT_TRUE(t.captions);
    EXPECT_FALSE(t.captions->cues.empty());
    bool automated = false;
    // One music clip with a non-empty automation list is enough; once true, the flag stays true
    // for the rest of the clips.
    for (const AudioClip& c : t.audio) automated = automated || (c.kind == AudioKind::music && !c.automation.empty());
    EXPECT_TRUE(automated);

    auto compact = serialize_timeline(t);
    ASSERT_TRUE(compact);
    auto from_compact = parse_timeline(*compact);
    ASSERT_TRUE(from_compact) << from_compact.error().text();
    EXPECT_EQ(*from_compact, t);

    auto pretty = serialize_timeline_pretty(t);
    ASSERT_TRUE(pretty);
    auto from_pretty = parse_timeline(*pretty);
    ASSERT_TRUE(from_pretty) << from_pretty.error().text();
    EXPECT_EQ(*from_pretty, t);
    // Writing what was just read must repeat the earlier bytes in both layouts, so saving a
    // document again without edits does not change it.
    EXPECT_EQ(*serialize_timeline_pretty(*from_pretty), *pretty);
    EXPECT_EQ(*serialize_timeline(*from_pretty), *compact);

    // The editor sends the document back as a parsed value.
    auto args = nlohmann::json::object();
    args["productionId"] = "p-1";
    // timeline_from_json() takes the whole argument object and finds the document under
    // "timeline"; the other key beside it must not disturb the reading.
    args["timeline"] = nlohmann::json::parse(*compact);
    auto from_editor = timeline_from_json(args);
    ASSERT_TRUE(from_editor) << from_editor.error().display();
    EXPECT_EQ(*from_editor, t);

    auto starts = scene_start_times(t);
    ASSERT_EQ(starts.size(), t.scenes.size());
    // The total is where the last scene starts plus its length: a last start of 10 and a duration
    // of 4 would give 14. Transitions need no separate term, as the start times already account
    // for them.
    EXPECT_DOUBLE_EQ(timeline_duration(t), starts.back() + t.scenes.back().duration);
}

}  // namespace
}  // namespace qb::timeline
