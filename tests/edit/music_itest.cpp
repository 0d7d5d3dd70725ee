// The edit builder on real music: the sound module's beat analysis of a click track, reached
// through the builder's default music analysis, sets the beat period and snaps the cuts.
#include <gtest/gtest.h>

#include "edit/fixture.hpp"
#include "sound/sound_fixture.hpp"

namespace qb::edit {
namespace {

// Takes its temporary folder from SoundItest; both tests put their music path there.
struct EditMusicItest : sound::test::SoundItest {};

TEST_F(EditMusicItest, AClickTrackGivesThePulseAndTheRhythmLine) {
    auto music = sound::test::make_expr_wav(temp.path() / "click.wav", sound::test::click_expr(120), 12, 44100);
    auto f = test::make_fixture(nlohmann::json::parse(R"({"scenes": [
        {"narration": "One.", "voice": 2.6, "asset": "!a.jpg"},
        {"narration": "Two.", "voice": 2.6, "asset": "!b.jpg"},
        {"narration": "Three.", "voice": 2.6, "asset": "!c.jpg"}]})"),
                                temp.path());
    // Set after the fixture is built, because the path is known only at run time and so cannot
    // stand in the JSON literal.
    f.production.music_path = music.string();
    std::vector<std::string> log;
    auto plan = plan_edit(
        f.production, f.style, {}, [&](std::string_view line) { log.emplace_back(line); },
        catalogue_without_components());
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_TRUE(plan->music.map);
    EXPECT_TRUE(plan->music.pulse);
    // 120 beats a minute are 60 / 120 = 0.5 s apart.
    EXPECT_DOUBLE_EQ(plan->music.beat_period, 0.5);
    // Stops the test here if nothing was logged, since front() on an empty vector is undefined.
    ASSERT_FALSE(log.empty());
    // rfind with position 0 matches only at the start of the line, so the measured confidence
    // after the prefix may vary.
    EXPECT_EQ(log.front().rfind("Rhythm: music 120 BPM (confidence ", 0), 0u) << log.front();
}

TEST_F(EditMusicItest, AMusicFileThatCannotBeReadSwitchesTheGridOff) {
    auto f = test::make_fixture(nlohmann::json::parse(R"({"scenes": [{"voice": 3, "asset": "!a.jpg"}]})"), temp.path());
    // Nothing creates this file, so the analysis has no audio to read.
    f.production.music_path = (temp.path() / "missing.mp3").string();
    std::vector<std::string> log;
    auto plan = plan_edit(
        f.production, f.style, {}, [&](std::string_view line) { log.emplace_back(line); },
        catalogue_without_components());
    // Unreadable music is no error for the builder: the plan still succeeds, only without a beat
    // map.
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->music.map);
    EXPECT_EQ(plan->music.offset, 0.0);
    EXPECT_EQ(plan->music.fade_out, 2.5);
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace qb::edit
