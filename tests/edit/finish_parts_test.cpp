// Steps of the edit builder's last phase on hand-made timelines, where the earlier phases would
// move what a case needs: the silence of a component right after a transition sound, and the
// dip of the music that needs a quarter second before the turn.
#include <gtest/gtest.h>

#include "edit/fixture.hpp"
#include "edit/phases.hpp"
#include "support/temp_dir.hpp"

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
    EditNeighbours neighbours;
    std::vector<std::string> log;
    EditLog say = [this](std::string_view line) { log.emplace_back(line); };

    void load(const char* json) {
        f = test::make_fixture(nlohmann::json::parse(json), dir.path());
        auto planned = plan_edit(f.production, f.style, f.sounds, {}, f.neighbours());
        ASSERT_TRUE(planned);
        plan = *planned;
        neighbours = f.neighbours();
    }
    FinishPhase phase(std::vector<double> starts, double end) {
        return FinishPhase{
            f.production.storyboard->scenes,
            f.production,
            f.style,
            plan,
            f.catalogue ? static_cast<const ComponentCatalogue&>(*f.catalogue) : catalogue_without_components(),
            f.sounds,
            neighbours,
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

}  // namespace
}  // namespace qb::edit
