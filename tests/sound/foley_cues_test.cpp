// Planning foley cues: the budget, selection before placement, the three placements, the cut to
// silence, replacements and conflicts, spacing, levels and the cue line.
#include <algorithm>

#include <gtest/gtest.h>

#include "sound/foley.hpp"

namespace qb::sound {
namespace {

// Fills in what the sound choice reads from a scene: both texts, which are matched against
// keywords, and the intensity, which weighs one scene against another. Voice, shot and visual mode
// keep their defaults until a test sets them.
production::StoryScene story(std::string id, std::string narration, std::string visual, double intensity = 0.5) {
    production::StoryScene s;
    s.id = std::move(id);
    s.narration = std::move(narration);
    s.visual = std::move(visual);
    s.intensity = intensity;
    return s;
}

// Makes a voice track from pairs of word and start time. The starts count from the beginning of
// the voice, so a word's place in the video is scene start + voice offset + word start. Each word
// lasts 0.3 s.
production::SceneVoice voice(double duration, std::vector<std::pair<std::string, double>> words) {
    production::SceneVoice v;
    v.duration_sec = duration;
    for (auto& [text, start] : words) v.words.push_back({start, start + 0.3, text});
    return v;
}

// Every library sound is available (under a path that does not exist, so no loudness cap).
std::vector<SfxFile> all_sounds() {
    std::vector<SfxFile> files;
    for (const auto& e : foley_library()) files.push_back({e.name, "/no/such/foley/" + e.name + ".wav"});
    return files;
}

std::vector<SfxFile> only(std::initializer_list<std::string_view> names) {
    std::vector<SfxFile> files;
    for (auto name : names) files.push_back({std::string(name), "/no/such/foley/" + std::string(name) + ".wav"});
    return files;
}

// scenes and starts run in parallel, one start per scene. Density is full and the whole library is
// available; silence, voice offsets, visual peaks, existing effects and the reference loudness are
// left unset, and tests add the ones they need.
FoleyPlanInput input_of(std::vector<production::StoryScene> scenes, std::vector<double> starts, double total) {
    FoleyPlanInput in;
    in.scenes = std::move(scenes);
    in.scene_starts = std::move(starts);
    in.total_duration = total;
    in.sfx_density = 1.0;
    in.sounds = all_sounds();
    return in;
}

std::vector<std::string> ids_of(const FoleyPlan& plan) {
    std::vector<std::string> ids;
    for (const auto& c : plan.clips) ids.push_back(c.id);
    return ids;
}

TEST(FoleyCues, NoDensityNoScenesOrNoLibraryMeansNoFoley) {
    auto in = input_of({story("s1", "the church bell", "a church bell")}, {0}, 20);
    in.sfx_density = 0;
    EXPECT_TRUE(plan_foley_cues(in).clips.empty());
    in.sfx_density = 1;
    EXPECT_EQ(plan_foley_cues(in).clips.size(), 1u);
    // This overload takes the library as an argument. An empty one yields nothing even though the
    // input still lists available sounds.
    EXPECT_TRUE(plan_foley_cues(std::span<const Entry>{}, in).clips.empty());
    EXPECT_TRUE(plan_foley_cues(input_of({}, {}, 20)).clips.empty());
}

TEST(FoleyCues, BudgetFollowsTheDensityWithAFloorAndACap) {
    // Three scenes, each with its own fitting sound, 5 s apart.
    auto in = input_of(
        {story("s1", "", "a church bell"), story("s2", "", "a pistol gunshot"), story("s3", "", "a door slam")},
        {0, 5, 10}, 15);
    in.sfx_density = 0.2;  // ceil(3 x 0.45) = 2
    EXPECT_EQ(plan_foley_cues(in).clips.size(), 2u);
    std::vector<production::StoryScene> many;
    std::vector<double> starts;
    for (int i = 0; i < 30; ++i) {
        many.push_back(story(fmt::format("s{}", i), "", i % 2 ? "a church bell" : "a pistol gunshot"));
        starts.push_back(i * 5.0);
    }
    auto thirty = input_of(many, starts, 150);
    thirty.sounds = all_sounds();
    // Each sound once: the church bell, and the gunshot and the distant gunfire.
    EXPECT_EQ(plan_foley_cues(thirty).clips.size(), 3u);
    // Twelve different visuals now take turns, so a shortage of fitting sounds no longer sets the
    // count; the 10 expected below is the cap.
    for (int i = 0; i < 30; ++i) {
        const char* visuals[] = {"a church bell",
                                 "a pistol gunshot",
                                 "a door slam",
                                 "paper page turn",
                                 "ice crack",
                                 "a foghorn",
                                 "steam hiss",
                                 "thunder rumble",
                                 "a splash",
                                 "telegraph key",
                                 "footsteps on the wood floor",
                                 "ship bell on deck"};
        thirty.scenes[i].visual = visuals[i % 12];
    }
    EXPECT_EQ(plan_foley_cues(thirty).clips.size(), 10u);
}

TEST(FoleyCues, OneSoundSoundsOnceInItsBestSceneAndSelectionComesBeforePlacement) {
    // Both scenes fit the church bell best; the second more strongly (intensity), so the first
    // takes its next candidate, the bell tolls... which needs a prefer word: "clock".
    auto in =
        input_of({story("s1", "", "church bell, the clock", 0.2), story("s2", "", "church bell", 1.0)}, {0, 10}, 20);
    auto plan = plan_foley_cues(in);
    // The clips stand in scene order, not in order of strength: s2 has the stronger claim to the
    // bell but still comes second.
    EXPECT_EQ(ids_of(plan), (std::vector<std::string>{"s1-foley-fx_bell_tolls", "s2-foley-fx_church_bell"}));
    // A blackout scene drops its cue and nothing takes its place.
    in.scenes[1].visual_mode = "blackout";
    EXPECT_EQ(ids_of(plan_foley_cues(in)), (std::vector<std::string>{"s1-foley-fx_bell_tolls"}));
}

TEST(FoleyCues, ExplosionLandsItsPeakOnTheVisualPeakEvenBeforeTheScene) {
    auto in = input_of({story("s0", "", "a calm street"), story("s1", "", "explosion over the harbour")}, {0, 13}, 30);
    in.sounds = only({"fx_explosion_near"});
    in.visual_peaks = {std::nullopt, 12.40};
    auto plan = plan_foley_cues(in);
    ASSERT_EQ(plan.clips.size(), 1u);
    // The recording's peak lies 0.06 s in, so the clip starts at 12.40 - 0.06 = 12.34, which is
    // 0.66 s before its scene begins at 13.
    EXPECT_NEAR(plan.clips[0].start, 12.34, 1e-9);
    EXPECT_EQ(plan.log.back(),
              "s1: foley \"fx_explosion_near\" (Close explosion with falling debris) at 12.3 s, -23 dB, peak on the "
              "visual peak");
}

TEST(FoleyCues, SpokenWordPlacement) {
    auto s = story("s1", "Pak přišel výbuchem konec", "explosion in the distance");
    s.voice = voice(4.0, {{"Pak", 0.2}, {"přišel", 0.8}, {"výbuchem", 2.10}, {"konec", 3.0}});
    auto in = input_of({story("s0", "", ""), s}, {0, 30}, 60);
    in.voice_offsets = {0, 0.4};
    in.sounds = only({"fx_explosion_distant"});
    auto plan = plan_foley_cues(in);
    ASSERT_EQ(plan.clips.size(), 1u);
    // The word begins at 30 + 0.4 + 2.10 = 32.50 in the video, and the clip starts 0.25 s ahead of
    // it.
    EXPECT_NEAR(plan.clips[0].start, 32.25, 1e-9);
    EXPECT_TRUE(plan.log.back().ends_with(", on the spoken word")) << plan.log.back();
    // Without the spoken word it starts just after the scene's start.
    in.scenes[1].voice->words.clear();
    // The start is 30 + 0.12: the voice offset of 0.4 s plays no part once there is no word to aim
    // at.
    EXPECT_NEAR(plan_foley_cues(in).clips.at(0).start, 30.12, 1e-9);
}

TEST(FoleyCues, CueNearTheEndOfTheVideoIsDropped) {
    // The bell would start at 39.8 + 0.12 = 39.92, leaving 0.08 s of a 40 s video. With 41 s there
    // is 1.08 s left and the cue stays.
    auto in = input_of({story("s0", "", "a calm street"), story("s1", "", "a church bell")}, {0, 39.8}, 40);
    EXPECT_TRUE(plan_foley_cues(in).clips.empty());
    in.total_duration = 41;
    EXPECT_EQ(plan_foley_cues(in).clips.size(), 1u);
}

TEST(FoleyCues, CutToSilenceMovesABoomAndDropsWhatWouldSoundIntoIt) {
    // Takes the input by value and returns the changed copy, so it can wrap a fresh input_of()
    // call. The silence runs from 20.0 to 21.5 s.
    auto with_silence = [](FoleyPlanInput in) {
        in.has_silence = true;
        in.silence_start = 20.0;
        in.silence_end = 21.5;
        return in;
    };
    // A boom whose peak would fall at 20.8 s: start 20.74 + peak 0.06.
    auto boom = with_silence(input_of({story("s0", "", ""), story("s1", "", "explosion")}, {0, 20.62}, 40));
    boom.sounds = only({"fx_explosion_near"});
    auto moved = plan_foley_cues(boom);
    ASSERT_EQ(moved.clips.size(), 1u);
    // The peak, not the start, goes to the end of the silence, so the clip itself begins 0.06 s
    // before the silence is over.
    EXPECT_NEAR(moved.clips[0].start, 21.5 - 0.06, 1e-9);

    // A door slam is no boom and is not moved: it is kept or dropped where it falls. scene_start
    // is 0.12 s earlier than the clip's start.
    auto door = [&](double scene_start) {
        auto in = with_silence(input_of({story("s0", "", ""), story("s1", "", "the door slam")}, {0, scene_start}, 40));
        in.sounds = only({"fx_door_slam"});
        return plan_foley_cues(in);
    };
    // Starting 0.1 s before the silence is not enough to be kept, as the slam would still be
    // sounding when the silence begins.
    EXPECT_TRUE(door(19.78).clips.empty());  // starts at 19.9 s
    auto after = door(21.48);                // starts at 21.6 s
    ASSERT_EQ(after.clips.size(), 1u);
    EXPECT_NEAR(after.clips[0].start, 21.6, 1e-9);
}

TEST(FoleyCues, BoomReplacesStoryboardBoomsAndImpactsWithinItsWindow) {
    auto in = input_of({story("s0", "", ""), story("s2", "", "explosion")}, {0, 13}, 40);
    in.sounds = only({"fx_explosion_near", "boom", "impact_big"});
    in.visual_peaks = {std::nullopt, 12.40};
    // The boom starts at 12.34. The effects 0.16 s and 1.9 s after it are replaced, the impact 2.1
    // s after it is outside the window, and s2-tsfx, just 0.06 s away, is neither replaced nor a
    // conflict.
    in.existing_sfx = {
        {12.5, "s2-sfx-boom"}, {12.34 + 1.9, "s3-sfx-impact_big"}, {12.34 + 2.1, "s3-sfx-impact"}, {12.4, "s2-tsfx"}};
    auto plan = plan_foley_cues(in);
    ASSERT_EQ(plan.clips.size(), 1u);
    EXPECT_EQ(plan.remove_clip_ids, (std::vector<std::string>{"s2-sfx-boom", "s3-sfx-impact_big"}));
    ASSERT_EQ(plan.log.size(), 3u);
    EXPECT_EQ(plan.log[0], "s2: storyboard sound s2-sfx-boom replaced by the real recording fx_explosion_near");
    EXPECT_EQ(plan.log[1], "s2: storyboard sound s3-sfx-impact_big replaced by the real recording fx_explosion_near");
    // The same clip near any other sound is a conflict.
    in.existing_sfx = {{12.5, "s2-sfx-whoosh"}};
    // The whoosh lies 0.16 s from the boom's start and is not among the effects a boom replaces,
    // so the cue gives way and the log holds the reason.
    auto blocked = plan_foley_cues(in);
    EXPECT_TRUE(blocked.clips.empty());
    EXPECT_EQ(blocked.log,
              (std::vector<std::string>{"s2: foley fx_explosion_near skipped – s2-sfx-whoosh already sounds there"}));
}

TEST(FoleyCues, TelegraphReplacesClicksOfItsOwnScene) {
    auto in = input_of({story("s1", "", "the telegraph key tapped")}, {10}, 40);
    // The cue starts at 10.12. The click belongs to s1 and could be replaced, but the tick belongs
    // to s9.
    in.existing_sfx = {{10.5, "s1-sfx-click"}, {10.3, "s9-sfx-tick"}};
    auto plan = plan_foley_cues(in);
    EXPECT_TRUE(plan.clips.empty());  // the other scene's tick stands 0.18 s away: a conflict
    in.existing_sfx = {{10.5, "s1-sfx-click"}, {11.0, "s9-sfx-tick"}};
    plan = plan_foley_cues(in);
    ASSERT_EQ(plan.clips.size(), 1u);
    EXPECT_EQ(plan.remove_clip_ids, (std::vector<std::string>{"s1-sfx-click"}));
}

TEST(FoleyCues, SameSceneEffectOfTheFamilyBlocksWhereverItLies) {
    auto in = input_of({story("s1", "", "thunder")}, {0}, 40);
    in.sounds = only({"fx_thunder_rumble", "thunder"});
    // The effect is almost 15 s after the cue at 0.12 s, so nearness is not what blocks it: the s1
    // prefix of its id and the same kind of sound are.
    in.existing_sfx = {{15.0, "s1-sfx-thunder"}};
    auto plan = plan_foley_cues(in);
    EXPECT_TRUE(plan.clips.empty());
    EXPECT_EQ(plan.log,
              (std::vector<std::string>{"s1: foley fx_thunder_rumble skipped – s1-sfx-thunder already sounds there"}));
    in.existing_sfx = {{15.0, "s2-sfx-thunder"}};
    EXPECT_EQ(plan_foley_cues(in).clips.size(), 1u);
}

TEST(FoleyCues, CuesKeepOneAndAHalfSecondsApart) {
    auto in = input_of({story("s1", "", "a church bell"), story("s2", "", "a pistol gunshot")}, {0, 1.4}, 40);
    // The cues would start at 0.12 and 1.52, 1.4 s apart; the earlier one stays. At exactly 1.5 s
    // both are kept, so the limit itself is allowed.
    EXPECT_EQ(ids_of(plan_foley_cues(in)), (std::vector<std::string>{"s1-foley-fx_church_bell"}));
    in.scene_starts = {0, 1.5};
    EXPECT_EQ(plan_foley_cues(in).clips.size(), 2u);
}

TEST(FoleyCues, LevelsAgainstTheNarration) {
    auto bell_scene = story("s1", "", "a church bell");
    auto in = input_of({bell_scene}, {0}, 40);
    in.sounds = only({"fx_church_bell"});
    auto plan = plan_foley_cues(in);
    ASSERT_EQ(plan.clips.size(), 1u);
    // Without a reference loudness the level is a fixed -23 dB for this sound; with one it follows
    // the reference, which gives -8.1 below.
    EXPECT_DOUBLE_EQ(plan.clips[0].volume_db, -23.0);
    EXPECT_DOUBLE_EQ(plan.clips[0].fade_out, 0.6);
    EXPECT_EQ(plan.clips[0].kind, timeline::AudioKind::sfx);
    EXPECT_EQ(plan.clips[0].path, "/no/such/foley/fx_church_bell.wav");
    EXPECT_FALSE(plan.clips[0].duration);
    in.reference_lufs = -14.0;
    EXPECT_NEAR(plan_foley_cues(in).clips.at(0).volume_db, -8.1, 1e-9);

    // Over speech: the bell on its spoken word.
    auto spoken = story("s1", "the bell rang", "a church bell");
    spoken.voice = voice(3.0, {{"the", 0.0}, {"bell", 0.84}, {"rang", 1.2}});
    auto over = input_of({story("s0", "", ""), spoken}, {0, 30.0}, 60);
    over.voice_offsets = {0, 0.5};
    over.sounds = only({"fx_church_bell"});
    over.reference_lufs = -14.0;
    plan = plan_foley_cues(over);
    ASSERT_EQ(plan.clips.size(), 1u);
    // 4 dB below the -8.1 of the same bell at the same reference, because here it sounds while the
    // narrator speaks.
    EXPECT_NEAR(plan.clips[0].volume_db, -12.1, 1e-9);
    EXPECT_EQ(plan.log.back(), "s1: foley \"fx_church_bell\" (Deep church bell) at 31.2 s, -12 dB, on the spoken word");

    // A big explosion: -18 without a reference, held at -3 with one.
    auto big = input_of({story("s1", "", "a huge explosion", 0.8)}, {0}, 40);
    big.sounds = only({"fx_explosion_huge"});
    EXPECT_DOUBLE_EQ(plan_foley_cues(big).clips.at(0).volume_db, -18.0);
    big.reference_lufs = -14.0;
    EXPECT_DOUBLE_EQ(plan_foley_cues(big).clips.at(0).volume_db, -3.0);

    auto shot = input_of({story("s1", "", "a pistol gunshot")}, {0}, 40);
    EXPECT_DOUBLE_EQ(plan_foley_cues(shot).clips.at(0).fade_out, 0.1);
}

}  // namespace
}  // namespace qb::sound
