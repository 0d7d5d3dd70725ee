// Steps of the edit builder's last phase on hand-made timelines, where the earlier phases would
// move what a case needs: the silence of a component right after a transition sound, and the
// dip of the music that needs a quarter second before the turn.
#include <gtest/gtest.h>

#include "edit/fixture.hpp"
#include "edit/phases.hpp"
#include "motion/catalogue.hpp"
#include "motion/motion.hpp"
#include "motion/pages.hpp"
#include "motion_design/component_rules.hpp"
#include "render/captions.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::edit {
namespace {

timeline::Graphic component(std::string id, std::string name, double start) {
    timeline::Graphic g;
    g.id = std::move(id);
    g.start = start;
    g.duration = 2.0;
    g.kind = timeline::GraphicKindComponent{std::move(name), {}};
    return g;
}

timeline::Scene scene(std::string id, double duration) {
    timeline::Scene s;
    s.id = std::move(id);
    s.duration = duration;
    return s;
}

struct FinishParts : ::testing::Test {
    qb::test::TempDir dir;
    test::Fixture f;
    EditPlan plan;
    std::vector<std::string> log;
    EditLog say = [this](std::string_view line) { log.emplace_back(line); };

    void load(const char* json) {
        f = test::make_fixture(nlohmann::json::parse(json), dir.path());
        auto planned = test::plan_fixture(f);
        ASSERT_TRUE(planned);
        plan = *planned;
    }
    FinishPhase phase(std::vector<double> starts, double end) {
        return FinishPhase{f.production.storyboard->scenes,
                           f.production,
                           f.style,
                           plan,
                           f.components(),
                           f.sounds,
                           say,
                           std::nullopt,
                           std::move(starts),
                           end};
    }
};

TEST_F(FinishParts, AComponentRightAfterATransitionSoundIsSilent) {
    load(R"({"settings": {"visualMode": "mixed"}, "sounds": {"whoosh_short": 0.6, "pop": 0.3, "tick": 0.3},
             "scenes": [{"narration": "One.", "voice": 3}, {"narration": "Two.", "voice": 3}]})");
    timeline::Timeline t;
    t.scenes = {scene("sc1", 4.0), scene("sc2", 4.0)};
    t.scenes[1].transition_in = {timeline::TransitionKind::slideLeft, 0.4};
    t.scenes[1].graphics = {component("g1", "barChart", 0.1), component("g2", "checklist", 0.3)};
    add_sound_effects(phase({0.0, 3.6}, 7.6), std::nullopt, std::nullopt, t);
    std::vector<std::string> ids;
    for (const auto& clip : t.audio) ids.push_back(clip.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"sc2-tsfx", "sc2-g2-csfx"}));
    EXPECT_DOUBLE_EQ(t.audio[1].start, 3.9);
    EXPECT_DOUBLE_EQ(t.audio[1].volume_db, -18.0);

    // Without the transition sound the chart sounds too.
    t.audio.clear();
    t.scenes[1].transition_in = {timeline::TransitionKind::cut, 0.0};
    add_sound_effects(phase({0.0, 4.0}, 8.0), std::nullopt, std::nullopt, t);
    ASSERT_EQ(t.audio.size(), 2u);
    EXPECT_EQ(t.audio[0].id, "sc2-g1-csfx");
}

TEST_F(FinishParts, TheDipNeedsAQuarterSecondBeforeTheTurn) {
    load(R"({"settings": {"visualMode": "mixed"}, "musicPath": "/music/bed.mp3",
             "scenes": [{"narration": "One.", "voice": 2.75}, {"narration": "Two.", "voice": 3}]})");
    plan.moments = {{1, MomentKind::turn}};
    plan.voice_offsets = {0.0, 0.0};
    timeline::Timeline t;
    t.scenes = {scene("sc1", 3.0), scene("sc2", 3.0)};
    // The first line ends at 2.75 s, the turn speaks from 3.0 s: 0.2 s of room after the pause.
    EXPECT_FALSE(add_music_clip(phase({0.0, 3.0}, 6.0), std::nullopt, t));
    ASSERT_EQ(t.audio.size(), 1u);
    EXPECT_DOUBLE_EQ(t.audio[0].volume_db, -8.0);

    f.production.storyboard->scenes[0].voice->duration_sec = 2.0;
    t.audio.clear();
    auto dip = add_music_clip(phase({0.0, 3.0}, 6.0), std::nullopt, t);
    ASSERT_TRUE(dip);
    EXPECT_DOUBLE_EQ(dip->start, 2.4);
    EXPECT_DOUBLE_EQ(dip->turn, 3.0);
    // The swell after the 2 s opening line, then the dip to -40 dB until just before the turn.
    std::vector<timeline::AutomationKey> expected{{0.0, -6.0},  {1.9, -6.0},   {2.35, 0.0}, {2.36, 0.0},
                                                  {2.4, -40.0}, {2.98, -40.0}, {3.15, 0.0}, {3.5, 0.0}};
    const auto& keys = t.audio[0].automation;
    ASSERT_EQ(keys.size(), expected.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        EXPECT_NEAR(keys[k].time_sec, expected[k].time_sec, 1e-9) << k;
        EXPECT_NEAR(keys[k].gain_db, expected[k].gain_db, 1e-9) << k;
    }
}

// A colour scene with a full-screen component from 0.5 s to 4 s shows 1.5 s of empty screen in
// two stretches; overlapping title and counter graphics count their overlap once.
TEST_F(FinishParts, EmptyScreenAndGraphicsTime) {
    load(R"({"settings": {"visualMode": "mixed"}, "catalogue": {"fullscreen": ["mapRoute"]},
             "scenes": [{"narration": "One.", "voice": 3}, {"narration": "Two.", "voice": 3}]})");
    timeline::Timeline t;
    t.scenes = {scene("sc1", 5.0), scene("sc2", 5.0)};
    timeline::Layer colour;
    colour.id = "sc1-l1";
    colour.source = timeline::LayerSourceColor{"#000000"};
    t.scenes[0].layers = {colour};
    t.scenes[0].graphics = {component("g1", "mapRoute", 0.5)};
    t.scenes[0].graphics[0].duration = 3.5;
    timeline::Layer picture;
    picture.id = "sc2-l1";
    picture.source = timeline::LayerSourceImage{"/pictures/a.jpg"};
    t.scenes[1].layers = {picture};
    timeline::Graphic title;
    title.id = "t";
    title.start = 0.0;
    title.duration = 2.0;
    title.kind = timeline::GraphicKindTitle{};
    timeline::Graphic counter = title;
    counter.id = "c";
    counter.start = 1.0;
    counter.kind = timeline::GraphicKindCounter{};
    t.scenes[1].graphics = {title, counter};
    ASSERT_TRUE(summarize_edit(phase({0.0, 5.0}, 10.0), t));
    // Footage 0, photos 5 s, graphics 3.5 + 3 s, empty 1.5 s of 10 s.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(
        log[0].rfind("Content mix (edit): video footage 0 % \u26A0 \u00B7 photos 50 % \u00B7 motion graphics 65 % "
                     "\u00B7 empty background 15 % \u26A0",
                     0),
        0u)
        << log[0];
    EXPECT_EQ(log[1], "\u26A0 sc1: 0.5 s of empty screen from 0.0 s");
    EXPECT_EQ(log[2], "\u26A0 sc1: 1.0 s of empty screen from 4.0 s");
}

timeline::CaptionCue cue(std::string text, double start, double end,
                         std::vector<std::pair<double, double>> words = {}) {
    timeline::CaptionCue c;
    c.text = std::move(text);
    c.start = start;
    c.end = end;
    std::size_t k = 0;
    for (auto [from, to] : words) c.words.push_back({from, to, "w" + std::to_string(k++), false});
    return c;
}

TEST(PictureCuts, TheRenderedPictureCutsOnWholeFrames) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> scenes;  // length, incoming dissolve (0: a cut)
        std::vector<double> cuts;
    };
    const Case cases[] = {
        {"lengths on frames", {{2.0, 0}, {3.0, 0}, {1.0, 0}}, {2.0, 5.0}},
        // 5.28 s is 158.4 frames, shown as 158; 6.38 s as 191: the second cut comes 0.027 s early.
        {"lengths between frames", {{5.28, 0}, {6.38, 0}, {1.0, 0}}, {158.0 / 30, 349.0 / 30}},
        // A 0.5 s dissolve blends 15 frames; the picture is half changed 7.5 frames into them.
        {"a dissolve", {{3.0, 0}, {3.0, 0.5}}, {(90.0 - 15 + 7.5) / 30}},
        // No more than half of the shorter scene is blended, and never less than a frame.
        {"a dissolve longer than half a scene", {{1.0, 0}, {3.0, 0.9}}, {(30.0 - 15 + 7.5) / 30}},
        {"a dissolve shorter than a frame", {{1.0, 0}, {1.0, 0.01}}, {(30.0 - 1 + 0.5) / 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        timeline::Timeline t;
        t.fps = 30;
        for (auto [length, dissolve] : c.scenes) {
            auto s = scene("s" + std::to_string(t.scenes.size()), length);
            if (dissolve > 0) s.transition_in = {timeline::TransitionKind::dissolve, dissolve};
            t.scenes.push_back(std::move(s));
        }
        const auto cuts = picture_cut_times(t);
        ASSERT_EQ(cuts.size(), c.cuts.size());
        for (std::size_t k = 0; k < cuts.size(); ++k) EXPECT_NEAR(cuts[k], c.cuts[k], 1e-9) << k;
    }
}

TEST(CaptionBlinks, PageChangesNearACutMoveOntoItAndShortBlanksClose) {
    const double lead = 0.5 / 30;
    struct Case {
        const char* what;
        std::vector<timeline::CaptionCue> cues;
        std::vector<double> cuts;
        std::vector<std::pair<double, double>> spans;  // each resulting cue's start and end
    };
    const Case cases[] = {
        {"the next page starts 0.1 s after the cut: it comes on with the cut",
         {cue("a", 0.0, 3.0, {{0.0, 2.5}}), cue("b", 3.1, 5.0, {{3.1, 4.0}})},
         {3.0},
         {{0.0, 3.0 - lead}, {3.0 - lead, 5.0}}},
        {"the voice leads the picture by 0.25 s: the page waits for the cut",
         {cue("a", 0.0, 2.75, {{0.0, 2.3}}), cue("b", 2.75, 5.0, {{2.75, 4.0}})},
         {3.0},
         {{0.0, 3.0 - lead}, {3.0 - lead, 5.0}}},
        {"a page ending 0.2 s before the cut is held to it",
         {cue("a", 0.0, 2.8, {{0.0, 2.4}}), cue("b", 3.9, 5.0, {{3.9, 4.5}})},
         {3.0},
         {{0.0, 3.0 - lead}, {3.9, 5.0}}},
        {"the timeline's cut a frame after the picture's: the page still changes with the picture",
         {cue("a", 0.0, 5.28, {{0.0, 4.8}}), cue("b", 5.38, 7.0, {{5.38, 6.0}})},
         {158.0 / 30},
         {{0.0, 158.0 / 30 - lead}, {158.0 / 30 - lead, 7.0}}},
        {"a blank of 0.3 s inside a scene is closed",
         {cue("a", 0.0, 1.9, {{0.0, 1.5}}), cue("b", 2.2, 3.4, {{2.2, 3.0}})},
         {},
         {{0.0, 2.2}, {2.2, 3.4}}},
        {"a pause of 0.6 s keeps its blank",
         {cue("a", 0.0, 1.9, {{0.0, 1.5}}), cue("b", 2.5, 3.4, {{2.5, 3.0}})},
         {},
         {{0.0, 1.9}, {2.5, 3.4}}},
        {"a next page far from the cut stays where its words are",
         {cue("a", 0.0, 3.0, {{0.0, 2.5}}), cue("b", 3.8, 5.0, {{3.8, 4.5}})},
         {3.0},
         {{0.0, 3.0 - lead}, {3.8, 5.0}}},
        {"a page whose words run across the cut is split there; the rest joins the next page",
         {cue("a", 0.0, 4.0, {{0.0, 1.0}, {1.0, 2.9}, {3.1, 3.5}}), cue("b", 4.0, 6.0, {{4.0, 5.0}})},
         {3.0},
         {{0.0, 3.0 - lead}, {3.0 - lead, 6.0}}},
        {"the rest of a split page that does not fit the next one stands alone",
         {cue("a", 0.0, 4.0, {{0.0, 1.0}, {1.0, 2.9}, {3.1, 3.5}}), cue(std::string(40, 'x'), 4.0, 6.0, {{4.0, 5.0}})},
         {3.0},
         {{0.0, 3.0 - lead}, {3.0 - lead, 4.0}, {4.0, 6.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto cues = c.cues;
        close_caption_blinks(cues, c.cuts, 28, lead);
        ASSERT_EQ(cues.size(), c.spans.size());
        for (std::size_t k = 0; k < cues.size(); ++k) {
            EXPECT_NEAR(cues[k].start, c.spans[k].first, 1e-9) << k;
            EXPECT_NEAR(cues[k].end, c.spans[k].second, 1e-9) << k;
            // The renderer shows a page from its first word on.
            if (!cues[k].words.empty()) EXPECT_LE(cues[k].words.front().start, cues[k].start + 1e-9) << k;
            if (k > 0) EXPECT_LE(cues[k - 1].end, cues[k].start + 1e-9) << k;
        }
    }
}

// "One two three four." from 0.2 s in the first scene and "Five six seven eight." from 4.2 s in
// the second, a word every 0.7 s.
TimedWords two_scenes_of_four_words() {
    TimedWords words;
    const char* texts[] = {"One", "two", "three", "four.", "Five", "six", "seven", "eight."};
    for (std::size_t k = 0; k < 8; ++k) {
        const double start = (k < 4 ? 0.2 : 4.2) + 0.7 * static_cast<double>(k % 4);
        words.words.push_back({start, start + 0.5, texts[k]});
        words.scene_of.push_back(k / 4);
    }
    return words;
}

// Every cue of the timeline's track stands, where it is drawn, in rows that no text graphic on
// screen during the cue takes.
void expect_captions_clear_of_text(const timeline::Timeline& t, std::span<const double> starts) {
    ASSERT_TRUE(t.captions);
    for (const auto& cue : t.captions->cues) {
        const auto [top, bottom] = render::caption_rows(t.captions->style, t.width, t.height, cue.position_y);
        for (std::size_t i = 0; i < t.scenes.size(); ++i)
            for (const auto& g : t.scenes[i].graphics) {
                const auto rows = text_graphic_rows(g, t.width, t.height);
                if (!rows) continue;
                const double from = starts[i] + g.start, to = from + g.duration;
                EXPECT_FALSE(cue.start < to && from < cue.end && rows->first < bottom && top < rows->second)
                    << cue.text << " " << cue.start << "-" << cue.end << " in rows " << top << "-" << bottom
                    << " beside " << g.id << " in rows " << rows->first << "-" << rows->second;
            }
    }
}

std::vector<std::string> captioned_words(const timeline::Timeline& t) {
    std::vector<std::string> shown;
    if (t.captions)
        for (const auto& cue : t.captions->cues)
            for (const auto& w : cue.words) shown.push_back(w.text);
    return shown;
}

const std::vector<std::string> eight_words = {"One", "two", "three", "four.", "Five", "six", "seven", "eight."};

// Kinetic text ends above 0.655 of the height: a caption centred at 0.62 lies in its rows and
// moves to free rows while it is on screen, one centred at 0.8 lies below it and stays. Every
// word keeps its caption. A title high in the frame never moves a caption.
TEST_F(FinishParts, ACaptionMovesOffTheRowsOfATextGraphicAndKeepsItsWords) {
    load(R"({"settings": {"visualMode": "mixed"},
             "scenes": [{"narration": "One two three four.", "voice": 3}, {"narration": "Five six seven eight.", "voice": 3}]})");
    timeline::Timeline t;
    t.width = 1080;
    t.height = 1920;
    t.fps = 30;
    t.scenes = {scene("sc1", 4.0), scene("sc2", 4.0)};
    timeline::GraphicKindKineticText kinetic;
    kinetic.words = {"THE", "ONE", "MOST", "PEOPLE", "NEVER"};
    kinetic.style = "slam";
    kinetic.y = 0.66;
    t.scenes[1].graphics = {timeline::Graphic{"sc2-kin", 0.5, 1.5, kinetic, timeline::GraphicAnimation::none}};
    t.scenes[0].graphics = {timeline::Graphic{"sc1-g1", 0.1, 3.5,
                                              timeline::GraphicKindTitle{"A title", std::nullopt, 0.3},
                                              timeline::GraphicAnimation::fade}};
    const TimedWords words = two_scenes_of_four_words();
    for (double position : {0.8, 0.62}) {
        SCOPED_TRACE(position);
        f.style.captions.position_y = position;
        timeline::Timeline copy = t;
        build_caption_track(phase({0.0, 4.0}, 8.0), words, {}, copy);
        EXPECT_EQ(captioned_words(copy), eight_words);
        expect_captions_clear_of_text(copy, std::vector<double>{0.0, 4.0});
        bool moved = false;
        for (const auto& cue : copy.captions->cues) moved = moved || cue.position_y.has_value();
        EXPECT_EQ(moved, position < 0.7);
    }
}

// Lower thirds, callouts, pins, number cards and date stamps keep the caption off their rows
// while they stand in them, and only then; the caption keeps every word either way.
TEST_F(FinishParts, ACaptionKeepsClearOfALowerThirdCalloutOrCardAndKeepsItsWords) {
    load(R"({"settings": {"visualMode": "mixed"},
             "scenes": [{"narration": "One two three four.", "voice": 3}, {"narration": "Five six seven eight.", "voice": 3}]})");
    const TimedWords words = two_scenes_of_four_words();
    timeline::GraphicKindStatCard ring_card{64, 0, "", "%", "of the coast", true, 0.6};
    timeline::GraphicKindStatCard high_card{7, 0, "", "", "", false, 0.3};
    timeline::GraphicKindCounter counter{0, 2024, 0, "", "", std::string("the year it opened"), 0.68};
    struct Case {
        const char* what;
        timeline::GraphicKind kind;
        double caption_y;
        bool gives_way;
    };
    const std::vector<Case> cases = {
        {"a lower third over a caption at 0.7", timeline::GraphicKindLowerThird{"Marie Curie", std::nullopt}, 0.7,
         true},
        {"a lower third with a subtitle over a caption at 0.66",
         timeline::GraphicKindLowerThird{"Marie Curie", std::string("Physicist")}, 0.66, true},
        {"a lower third above a caption at 0.8", timeline::GraphicKindLowerThird{"Marie Curie", std::nullopt}, 0.8,
         false},
        {"a callout low in the frame", timeline::GraphicKindCallout{"The harbour wall", 0.4, 0.74}, 0.7, true},
        {"a callout near the top", timeline::GraphicKindCallout{"The summit", 0.4, 0.2}, 0.7, false},
        {"a location pin low in the frame", timeline::GraphicKindLocationPin{"Reykjavik", 0.5, 0.76}, 0.7, true},
        {"a location pin high in the frame", timeline::GraphicKindLocationPin{"Reykjavik", 0.5, 0.3}, 0.7, false},
        {"a statistic card with its ring", ring_card, 0.7, true},
        {"a small statistic card high in the frame", high_card, 0.7, false},
        {"a counter with its label", counter, 0.7, true},
        {"a date stamp over a caption at the top", timeline::GraphicKindDateStamp{"1969"}, 0.15, true},
        {"a date stamp above a caption at 0.7", timeline::GraphicKindDateStamp{"1969"}, 0.7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        timeline::Timeline t;
        t.width = 1080;
        t.height = 1920;
        t.fps = 30;
        t.scenes = {scene("sc1", 4.0), scene("sc2", 4.0)};
        t.scenes[1].graphics = {timeline::Graphic{"sc2-g", 0.5, 1.5, c.kind, timeline::GraphicAnimation::fade}};
        f.style.captions.position_y = c.caption_y;
        build_caption_track(phase({0.0, 4.0}, 8.0), words, {}, t);
        EXPECT_EQ(captioned_words(t), eight_words);
        expect_captions_clear_of_text(t, std::vector<double>{0.0, 4.0});
        bool gave_way = false;
        for (const auto& cue : t.captions->cues)
            gave_way = gave_way || cue.position_y.has_value() || (cue.start > 5.9 && cue.start < 6.1);
        EXPECT_EQ(gave_way, c.gives_way);
    }
}

// A scene that holds a lower third or a full-frame component with text keeps its captions: the
// words spoken beside it are shown, off the component's rows or after it.
TEST_F(FinishParts, NoSceneLosesItsCaptionsToAComponent) {
    load(R"({"settings": {"visualMode": "mixed"},
             "scenes": [{"narration": "One two three four.", "voice": 3}, {"narration": "Five six seven eight.", "voice": 3}]})");
    const TimedWords words = two_scenes_of_four_words();
    for (const char* name : {"lowerThird", "coreName", "keywordSlam"}) {
        SCOPED_TRACE(name);
        timeline::Timeline t;
        t.width = 1080;
        t.height = 1920;
        t.fps = 30;
        t.scenes = {scene("sc1", 4.0), scene("sc2", 4.0)};
        auto g = component("sc1-cmp0", name, 0.3);
        g.duration = 1.2;
        g.kind = timeline::GraphicKindComponent{name, json::Any(nlohmann::json{{"name", "Marie Curie"}})};
        t.scenes[0].graphics = {g};
        build_caption_track(phase({0.0, 4.0}, 8.0), words, {}, t);
        EXPECT_EQ(captioned_words(t), eight_words);
        // The fixture's catalogue declares no rows: the component's text may stand anywhere,
        // so no caption shows while it is on screen.
        for (const auto& cue : t.captions->cues) EXPECT_FALSE(cue.start < 1.55 && 0.25 < cue.end) << cue.text;
    }
}

// Every component of the built motion library, placed in a scene of a production at 9:16, 1:1
// and 16:9 with its example props over a caption at the style's height: every word is captioned,
// and no caption stands in the rows the component's text takes (the rows its catalogue entry
// declares, which the library's text-row test holds to the drawn pixels, or the whole frame
// where it declares none) while it is on screen. Where the rows the captions take are drawn is
// held to the burned pixels by EditRender.EveryStylesBurnedCaptionLiesInsideTheRowsItKeepsClearOf.
TEST_F(FinishParts, EveryComponentKeepsTheCaptionsOffItsTextAndEveryWordCaptioned) {
    load(R"({"settings": {"visualMode": "mixed"},
             "scenes": [{"narration": "One two three four.", "voice": 3}, {"narration": "Five six seven eight.", "voice": 3}]})");
    motion::set_motion_resource_dir(::qb::test::binary_dir);
    auto entries = motion::load_motion_catalog();
    ASSERT_TRUE(entries) << entries.error().display();
    const auto& catalogue = motion_design::installed_component_catalogue();
    const TimedWords words = two_scenes_of_four_words();
    f.style.captions.position_y = 0.72;
    std::size_t placed = 0, declared = 0;
    for (const auto& [w, h] : {std::pair{1080u, 1920u}, std::pair{1080u, 1080u}, std::pair{1920u, 1080u}})
        for (const auto& entry : *entries) {
            const auto* name = motion::catalog_entry_text(entry.get(), "name");
            const auto* example = motion::catalog_entry_member(entry.get(), "example");
            if (!name || !example || !props_have_text(*example)) continue;
            SCOPED_TRACE(fmt::format("{} at {}x{}", *name, w, h));
            timeline::Timeline t;
            t.width = w;
            t.height = h;
            t.fps = 30;
            t.scenes = {scene("sc1", 4.0), scene("sc2", 4.0)};
            auto g = component("sc2-cmp0", *name, 0.5);
            g.duration = 1.5;
            g.kind = timeline::GraphicKindComponent{*name, json::Any(*example)};
            t.scenes[1].graphics = {g};
            FinishPhase p = phase({0.0, 4.0}, 8.0);
            const FinishPhase with_library{p.scenes, p.production, p.style,  p.plan,   catalogue,
                                           p.sounds, p.log,        p.ffmpeg, p.starts, p.end};
            build_caption_track(with_library, words, {}, t);
            EXPECT_EQ(captioned_words(t), eight_words);
            const auto rows = catalogue.component_text_rows(*name, w, h);
            if (rows) ++declared;
            ++placed;
            if (rows && !*rows) continue;
            const auto [text_top, text_bottom] = rows ? **rows : std::pair{0.0, 1.0};
            for (const auto& cue : t.captions->cues) {
                const auto [top, bottom] = render::caption_rows(t.captions->style, w, h, cue.position_y);
                EXPECT_FALSE(cue.start < 6.0 && 4.5 < cue.end && text_top < bottom && top < text_bottom)
                    << cue.text << " " << cue.start << "-" << cue.end << " in rows " << top << "-" << bottom
                    << " beside text in rows " << text_top << "-" << text_bottom;
            }
        }
    EXPECT_GT(placed, 150u);
    EXPECT_GT(declared, placed / 2);
}

// Every native text graphic a production can place, drawn by the overlay itself in the three
// frame shapes: the rows its pixels take at any moment of its life lie inside the rows the
// captions keep clear of, and those rows are not much more than what it draws.
TEST(CaptionRows, EveryTextGraphicDrawsInsideTheRowsTheCaptionsKeepClearOf) {
    using timeline::Graphic;
    auto graphic = [](timeline::GraphicKind kind) {
        Graphic g;
        g.duration = 2.5;
        g.kind = std::move(kind);
        return g;
    };
    timeline::GraphicKindStatCard ring_card{1250000, 0, "$", "", "raised in a week", true, 0.62};
    timeline::GraphicKindStatCard plain_card{93, 0, "", "%", "of the coast", false, 0.66};
    timeline::GraphicKindStatCard bare_card{7, 1, "", "", "", false, 0.3};
    timeline::GraphicKindCounter counter{0, 2024, 0, "", "", std::string("the year it opened"), 0.6};
    timeline::GraphicKindKineticText kinetic{{"THE", "ONE", "MOST", "PEOPLE", "NEVER", "NOTICE"}, "slam", {1}, 0.62};
    // The kinetic text's rows count every word at the emphasised size: loose in wide frames,
    // so only that they hold its pixels is checked.
    const std::vector<std::pair<std::string, Graphic>> cases = {
        {"lower third", graphic(timeline::GraphicKindLowerThird{"Marie Curie", std::nullopt})},
        {"lower third with a subtitle",
         graphic(timeline::GraphicKindLowerThird{"Marie Curie", std::string("Physicist and chemist")})},
        {"callout low in the frame", graphic(timeline::GraphicKindCallout{"The old harbour wall", 0.4, 0.74})},
        {"callout with a long label",
         graphic(timeline::GraphicKindCallout{"Where the river meets the sea after the spring floods", 0.7, 0.6})},
        {"callout near the top", graphic(timeline::GraphicKindCallout{"Summit", 0.3, 0.2})},
        {"location pin", graphic(timeline::GraphicKindLocationPin{"Reykjavik", 0.5, 0.72})},
        {"statistic card with a ring", graphic(ring_card)},
        {"statistic card with a caption", graphic(plain_card)},
        {"statistic card alone", graphic(bare_card)},
        {"counter with a label", graphic(counter)},
        {"title with a subtitle",
         graphic(timeline::GraphicKindTitle{"The one most people never see", std::string("A quiet corner"), 0.66})},
        {"kinetic text", graphic(kinetic)},
    };
    for (auto [w, h] : {std::pair{360, 640}, std::pair{360, 360}, std::pair{640, 360}}) {
        auto ctx = motion::make_motion_context(timeline::GraphicsTheme{}, w, h);
        for (const auto& [what, g] : cases) {
            SCOPED_TRACE(what + " at " + std::to_string(w) + "x" + std::to_string(h));
            auto rows = text_graphic_rows(g, w, h);
            ASSERT_TRUE(rows);
            int first = h, last = -1;
            for (float t = 0; t <= g.duration + 1e-3f; t += 0.125f) {
                motion::Canvas canvas(w, h);
                ASSERT_TRUE(motion::draw_graphic(canvas, ctx, g, t));
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        if ((canvas.row(y)[x] >> 24) > 8) {
                            first = std::min(first, y), last = std::max(last, y);
                            break;
                        }
            }
            ASSERT_GE(last, first);
            EXPECT_LE(rows->first * h, first + 1.0);
            EXPECT_GE(rows->second * h, last - 1.0);
            if (what != "kinetic text")
                EXPECT_LE((rows->second - rows->first) * h - (last - first), 0.14 * h)
                    << rows->first * h << "-" << rows->second * h << " for " << first << "-" << last;
        }
    }
}

}  // namespace
}  // namespace qb::edit
