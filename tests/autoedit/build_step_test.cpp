// The build step's small rules and the render and review rules that need no video: the voice
// gain, the saturation measurement's filter and reading, the music length and mood table, the
// B-roll narration, the production's credits, the review's repairs and the render settings.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "autoedit/build_step.hpp"
#include "autoedit/render_review.hpp"

namespace qb::autoedit {
namespace {

// Words w0, w1 and so on with all times at zero, so a test sets only the starts and ends it needs
// and can read the word numbers from the text.
Transcript numbered(std::size_t n) {
    Transcript t;
    for (std::size_t k = 0; k < n; ++k) t.words.push_back(Word{k, "w" + std::to_string(k), 0.0, 0.0, WordKind::word});
    return t;
}

// The gain is what is missing to -16, held between -10 and 12 dB: -23 gives 7, -30 would give 14
// and is cut to 12, and -2 would give -14 and is cut to -10.
TEST(BuildStepRules, VoiceGainIsClampedAndReadFromTheLoudness) {
    EXPECT_DOUBLE_EQ(voice_gain_for_loudness(-23), 7);
    EXPECT_DOUBLE_EQ(voice_gain_for_loudness(-2), -10);
    EXPECT_DOUBLE_EQ(voice_gain_for_loudness(-30), 12);
    EXPECT_DOUBLE_EQ(voice_gain_for_loudness(0), -10);
    EXPECT_DOUBLE_EQ(voice_gain_from_analysis(::qb::json::Any(nlohmann::json{{"loudness", {{"integrated", -30}}}})), 12);
    EXPECT_DOUBLE_EQ(voice_gain_from_analysis(::qb::json::Any(nlohmann::json{{"loudness", {{"integrated", -19.5}}}})), 3.5);
    // Without a number for the integrated loudness the voice is left as it is. That holds for a
    // missing field, for a number written as a string and for no analysis at all.
    EXPECT_DOUBLE_EQ(voice_gain_from_analysis(::qb::json::Any(nlohmann::json{{"loudness", {{"range", 3}}}})), 0);
    EXPECT_DOUBLE_EQ(voice_gain_from_analysis(::qb::json::Any(nlohmann::json{{"loudness", {{"integrated", "-20"}}}})), 0);
    EXPECT_DOUBLE_EQ(voice_gain_from_analysis(std::nullopt), 0);
}

// The rate is eight divided by the length: 8 / 24 = 0.3333 and 8 / 6 = 1.3333. For 0.4 s that
// would be 20, but the rate stays at 8.
TEST(BuildStepRules, TheSaturationFilterSamplesEightFramesOverTheRange) {
    EXPECT_TRUE(saturation_filter(24).starts_with("fps=0.3333,scale=320:-2,signalstats,"));
    EXPECT_TRUE(saturation_filter(6).starts_with("fps=1.3333,"));
    EXPECT_TRUE(saturation_filter(0.4).starts_with("fps=8.0000,"));
    EXPECT_EQ(saturation_filter(8), "fps=1.0000,scale=320:-2,signalstats,metadata=print:key=lavfi.signalstats.SATAVG");
}

// Of the three readings 2.5 and 3.5 count, and their mean is 3. The "n/a" is left out of both the
// sum and the count, and blanks or a carriage return around a number do no harm.
TEST(BuildStepRules, TheSaturationIsTheMeanOfTheReadableValues) {
    EXPECT_DOUBLE_EQ(mean_saturation("[Parsed_metadata_3 @ 0x1] frame:0\n"
                                     "[Parsed_metadata_3 @ 0x1] lavfi.signalstats.SATAVG=2.5\n"
                                     "[Parsed_metadata_3 @ 0x1] lavfi.signalstats.SATAVG= 3.5 \r\n"
                                     "[Parsed_metadata_3 @ 0x1] lavfi.signalstats.SATAVG=n/a\n"),
                     3.0);
    // With no reading at all the result is 50 and not 0, so a failed measurement does not look
    // like a picture without colour.
    EXPECT_DOUBLE_EQ(mean_saturation("no values here\n"), 50.0);
    EXPECT_DOUBLE_EQ(mean_saturation(""), 50.0);
}

TEST(BuildStepRules, TheMusicCoversTheKeptRangesAndTwoSeconds) {
    Transcript t = numbered(31);
    t.words[0].start = 0.0;
    t.words[9].end = 4.0;
    t.words[15].start = 6.0;
    t.words[30].end = 12.5;
    EditPlan plan;
    plan.keep = {{0, 9}, {15, 30}};
    // The ranges last 4.0 and 6.5 s. Each adds 0.2 s and the whole edit 2 s more: 10.5 + 0.4 + 2 =
    // 12.9. The pause between words 9 and 15 is not counted.
    EXPECT_NEAR(needed_music_length(t, plan), 12.9, 1e-9);
    // Word 31 is one past the last, so this range is passed over with its 0.2 s, leaving 4.0 + 0.2
    // + 2 = 6.2.
    plan.keep = {{0, 9}, {15, 31}};
    EXPECT_NEAR(needed_music_length(t, plan), 6.2, 1e-9);
    plan.keep.clear();
    EXPECT_DOUBLE_EQ(needed_music_length(t, plan), 2.0);
}

// The match is exact: "Calm" with a capital, an empty mood and moods without a row of their own
// all give "explainer".
TEST(BuildStepRules, MoodsGiveTheirVideoTypes) {
    const std::pair<const char*, const char*> table[] = {
        {"energetic", "top_list"}, {"calm", "motivation"}, {"emotional", "story"},  {"cinematic", "story"},
        {"curious", "explainer"},  {"lofi", "explainer"},  {"", "explainer"},       {"Calm", "explainer"}};
    for (auto [mood, type] : table) EXPECT_EQ(music_video_type_for_mood(mood), type) << mood;
}

TEST(BuildStepRules, TheNarrationOfACueReachesThreeEntriesEitherSide) {
    const Transcript t = numbered(21);
    BrollCue cue;
    cue.from_word = 10;
    cue.to_word = 12;
    // Words 10 to 12 widen to 7 to 15. In the next case word 1 has only one word before it, so the
    // start stops at 0 and does not run below it.
    EXPECT_EQ(broll_narration(t, cue), "w7 w8 w9 w10 w11 w12 w13 w14 w15");
    cue.from_word = 1;
    cue.to_word = 1;
    EXPECT_EQ(broll_narration(t, cue), "w0 w1 w2 w3 w4");
    // An empty transcript gives an empty text although the cue still names word 1.
    EXPECT_EQ(broll_narration(Transcript{}, cue), "");
}

// Both the English and the Czech prefix are known, and the credits keep the order of the notes.
// The prefix must match in case, and a note with nothing behind it still gives an empty credit.
TEST(BuildStepRules, CreditsComeFromBothNotePrefixes) {
    EXPECT_EQ(production_credits_from_notes({"Footage source: Harbour – Ana (CC BY 4.0)",
                                             "Zdroj záběru: Přístav – Jan (CC0)", "Plan shortened.",
                                             "Footage source: ", "footage source: lower case"}),
              (std::vector<std::string>{"Harbour – Ana (CC BY 4.0)", "Přístav – Jan (CC0)", ""}));
}

// Each code becomes one issue, in the given order and with duplicates kept, which the repair tests
// rely on.
production::QcReport report_of(std::vector<std::string> codes) {
    production::QcReport report;
    for (auto& code : codes) report.issues.push_back(production::QcIssue{std::move(code), "warning"});
    return report;
}

// Each of the two music issues takes off 4 dB, from -18 to -26, but the note appears once and
// names a single step. The voice clip keeps its level, and "black_frames" changes nothing.
TEST(ReviewRepairs, MusicIsLoweredPerIssueAndNotedOnce) {
    timeline::Timeline t;
    t.audio.push_back(timeline::AudioClip{"v", timeline::AudioKind::voice, "v.wav"});
    t.audio.push_back(timeline::AudioClip{"m", timeline::AudioKind::music, "m.m4a"});
    t.audio[1].volume_db = -18;
    auto notes = apply_autoedit_repairs(t, report_of({"music_too_loud", "music_too_loud", "black_frames"}));
    EXPECT_EQ(notes, (std::vector<std::string>{"Music lowered by 4 dB."}));
    EXPECT_DOUBLE_EQ(t.audio[1].volume_db, -26);
    EXPECT_DOUBLE_EQ(t.audio[0].volume_db, 0);
}

TEST(ReviewRepairs, CaptionsMoveIntoTheSafeZoneWhenThereAreAny) {
    timeline::Timeline bare;
    auto notes = apply_autoedit_repairs(bare, report_of({"caption_safe_zone"}));
    EXPECT_EQ(notes, (std::vector<std::string>{"Captions moved into the safe zone (70 % of the height)."}));
    // The note is given even without captions, but the repair must not create any.
    EXPECT_FALSE(bare.captions);

    timeline::Timeline captioned;
    captioned.captions.emplace();
    captioned.captions->style.position_y = 0.9;
    notes = apply_autoedit_repairs(captioned, report_of({"caption_safe_zone", "music_too_loud", "caption_safe_zone"}));
    // Two caption issues and one music issue give three notes: the caption note repeats, and the
    // music note comes although this timeline has no audio.
    EXPECT_EQ(notes.size(), 3u);
    EXPECT_DOUBLE_EQ(captioned.captions->style.position_y, 0.7);
    EXPECT_TRUE(apply_autoedit_repairs(captioned, report_of({"long_static_shot"})).empty());
}

// Findings are counted by code, not one by one, so a long report comes down to the few things the
// user can act on.
TEST(ReviewOutcome, RepeatedFindingsCountOnceAndWhatTheUserCannotActOnIsLeftOut) {
    auto finding = [](std::string code, std::string severity, std::string message) {
        return production::new_qc_issue(std::move(code), std::move(severity), 1.0, 1.2, std::nullopt,
                                        std::move(message), std::nullopt);
    };
    production::QcReport report;
    // A finished edit of a talk: 60 short parts between the speaker's cuts, 17 flashes, a note.
    for (int i = 0; i < 60; ++i)
        report.issues.push_back(
            finding("timing", "error", "sc3 (4.0 s): cut inside the scene \u2013 part only 1.07 s (min 1.8 s)"));
    // Sixty timing errors count for nothing, though their severity is "error".
    EXPECT_EQ(autoedit_review_outcome(report), "all good");
    for (int i = 0; i < 17; ++i) report.issues.push_back(finding("flash", "warning", fmt::format("Flash {} s", i)));
    report.issues.push_back(finding("caption_speed", "info", "Caption 'so' is too fast to read (27 chars/s)."));
    // The seventeen flashes make one issue, and the caption note is left out as mere information.
    EXPECT_EQ(autoedit_review_outcome(report), "1 issue to resolve (0 serious)");
    report.issues.push_back(finding("audio_clipping", "error", "Audio peak 0.2 dBTP"));
    report.issues.push_back(finding("audio_clipping", "warning", "Audio peak -0.3 dBTP"));
    // The two clipping findings share a code and count once. One of them is an error, so the issue
    // is serious; with the flashes that makes two.
    EXPECT_EQ(autoedit_review_outcome(report), "2 issues to resolve (1 serious)");
    EXPECT_EQ(autoedit_review_outcome(production::QcReport{}), "all good");
}

TEST(RenderSettings, TheBitrateFollowsTheFrameSize) {
    struct Case {
        std::uint32_t w, h, kbps;
    };
    // Both orientations of 1920 by 1080 get 10000 kbps, and a single column more moves to 16000.
    // The other settings are the same for every size.
    for (auto c : {Case{1080, 1920, 10'000}, Case{1920, 1080, 10'000}, Case{2160, 3840, 16'000},
                   Case{1921, 1080, 16'000}, Case{1080, 1080, 10'000}}) {
        auto options = autoedit_render_options(c.w, c.h, "h264_nvenc");
        EXPECT_EQ(options.video_kbps, c.kbps) << c.w << "x" << c.h;
        EXPECT_EQ(options.encoder, "h264_nvenc");
        EXPECT_EQ(options.audio_kbps, 192u);
        EXPECT_DOUBLE_EQ(options.loudness_lufs, -14.0);
        EXPECT_DOUBLE_EQ(options.scale, 1.0);
        EXPECT_FALSE(options.fast);
    }
}

}  // namespace
}  // namespace qb::autoedit
