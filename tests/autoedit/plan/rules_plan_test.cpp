// The plan built without AI: the style from pace and speakers, the pre-pass cuts, emphasis spacing
// and the six-word title.
#include <gtest/gtest.h>

#include "autoedit/fillers.hpp"
#include "autoedit/plan/plan.hpp"
#include "plan_fixture.hpp"

namespace qb::autoedit::plan {
namespace {

using test_fixture::add_words;

// Tests build_rule_based_plan, mostly on its own with a pre-pass result filled in by hand so that
// one rule shows at a time. One test runs the whole chain instead: run_prepass on a transcript,
// its result into build_rule_based_plan, and that plan through parse_edit_plan. Pace and number of
// speakers are passed in as plain numbers, so the style tests need no transcript. Where positions
// matter, add_words puts a spacing token between words, which places word k at 2k.
AutoEditOptions options_with(std::string style, std::string aspect = "9:16") {
    AutoEditOptions options = default_autoedit_options();
    options.style = std::move(style);
    options.aspect = std::move(aspect);
    return options;
}

TEST(RulesPlan, TheAutomaticStyleFollowsSpeakersPaceAndAspect) {
    struct Case {
        double rate;
        std::size_t speakers;
        const char* aspect;
        const char* style;
    };
    // More than one speaker decides first, whatever the pace or aspect. With one speaker, 165
    // words a minute is enough for the energetic style, but only in 9:16, 1:1 or 4:5; "16:9" and
    // "source" fall to the educational one. 125 is still educational and 124.9 is calm.
    const Case cases[] = {
        {170, 2, "9:16", "podcast-minimal"},     {90, 3, "16:9", "podcast-minimal"},
        {170, 1, "9:16", "energetic-brastel"},   {165, 1, "1:1", "energetic-brastel"},
        {170, 1, "4:5", "energetic-brastel"},    {170, 1, "16:9", "educational-clean"},
        {170, 1, "source", "educational-clean"}, {125, 1, "9:16", "educational-clean"},
        {124.9, 1, "9:16", "calm-premium"},      {0, 1, "9:16", "calm-premium"},
    };
    for (const auto& c : cases) {
        const auto plan = build_rule_based_plan({}, {}, options_with("auto", c.aspect), c.rate, c.speakers);
        EXPECT_EQ(plan.style.id, c.style) << c.rate << " " << c.speakers << " " << c.aspect;
        // Name and mood come from the same preset as the id, so the three cannot disagree.
        EXPECT_EQ(plan.style.name, std::string(find_edit_style(c.style)->title));
        EXPECT_EQ(plan.music_mood, std::string(find_edit_style(c.style)->music_mood));
    }
}

TEST(RulesPlan, AFixedStyleStaysAndAnUnknownOneFallsBack) {
    // Three speakers would mean the podcast style under "auto"; a fixed style ignores them.
    EXPECT_EQ(build_rule_based_plan({}, {}, options_with("tech-modern"), 200, 3).style.id, "tech-modern");
    for (const char* style : {"retired-style", "", "Auto"}) {
        // A pace of 100 with one speaker would give "calm-premium" under "auto". Getting the
        // educational style shows that "Auto" with a capital is treated as an unknown id.
        const auto plan = build_rule_based_plan({}, {}, options_with(style), 100, 1);
        EXPECT_EQ(plan.style.id, "educational-clean") << style;
        EXPECT_EQ(plan.style.name, std::string(find_edit_style("educational-clean")->title));
    }
    // The pace is rounded for the text: 131.6 is shown as 132.
    const auto plan = build_rule_based_plan({}, {}, options_with("auto"), 131.6, 1);
    EXPECT_EQ(plan.style.reasons, (std::vector<std::string>{"Chosen by speaking pace (132 words/min) and number of "
                                                            "speakers (1) – no AI."}));
}

TEST(RulesPlan, AnEmptyTranscriptKeepsZeroToZeroAndHasNoTitle) {
    const auto plan = build_rule_based_plan({}, {}, options_with("auto"), 0, 1);
    // The range names word 0 although there is none, so a caller cannot take it as proof of a
    // word; the plan check returns no kept range for an empty transcript.
    EXPECT_EQ(plan.keep, (std::vector<WordRange>{{0, 0}}));
    EXPECT_TRUE(plan.cuts.empty());
    EXPECT_TRUE(plan.emphasis.empty());
    EXPECT_EQ(plan.title, "");
    EXPECT_EQ(plan.provider, "rules");
    EXPECT_FALSE(plan.hook);
    EXPECT_EQ(plan.notes, (std::vector<std::string>{"Plan built by rules (AI was not available): removed filler "
                                                    "sounds, repeated takes and long pauses."}));
}

TEST(RulesPlan, CutsFollowFillersRetakesAndSoundEvents) {
    Transcript t;
    // Positions: "um" 2, the two "we" 4 and 6, "start" 8, "(cough)" 10, "now" 12, "then" 16. "um"
    // is written without "~", so its cut can come only from the pre-pass result below.
    add_words(t, "so um we we start (cough) now and then again");
    PrepassResult prepass;
    prepass.filler_sounds = {2};
    // Filler words, unlike filler sounds, lead to no cut: position 0 is missing from the expected
    // list.
    prepass.filler_words = {0};
    // The first pair of positions is the take that goes, the second the one that stays. A
    // "similar" pair needs a score of 0.75, so 0.74 is left alone, while the other kinds are cut
    // at any score given here, down to 0.1.
    prepass.retakes = {
        {"repeat", 4, 4, 6, 6, 1.0},       {"falseStart", 8, 10, 12, 14, 0.5}, {"similar", 12, 14, 16, 18, 0.74},
        {"similar", 16, 16, 18, 18, 0.75}, {"mystery", 1, 1, 2, 2, 0.1},
    };
    const auto plan = build_rule_based_plan(t, prepass, options_with("auto"), 130, 1);
    // The order is filler sounds, then retakes as listed, then sound events. Cuts are neither
    // sorted nor merged: 10 lies in both 8–10 and the cough's cut.
    const std::vector<PlanCut> expected = {
        {2, 2, "filler", "Filler sound"},
        {4, 4, "retake", "Stutter – repeated words"},
        {8, 10, "retake", "Unfinished start of a sentence, the speaker repeated it"},
        {16, 16, "retake", "Repeated take, the later one kept"},
        {1, 1, "retake", "Repeated take, the later one kept"},
        {10, 10, "offtopic", "Sound (cough)"},
    };
    EXPECT_EQ(plan.cuts, expected);
    // The kept range still spans the whole transcript; taking the cuts out of it is left to the
    // plan check.
    EXPECT_EQ(plan.keep, (std::vector<WordRange>{{0, t.words.size() - 1}}));
}

// From the transcript on, as the plan step runs it without AI: the broken-off words go, the
// sentence said again whole stays.
TEST(RulesPlan, ASentenceBrokenOffAndSaidAgainKeepsOnlyTheWholeOne) {
    struct Case {
        const char* name;
        const char* broken_off;
        const char* whole;
        std::vector<PlanCut> cuts;
        std::uint64_t kept_from;  // the spacing token before the whole sentence
    };
    const std::string note = "Unfinished start of a sentence, the speaker repeated it";
    // Every word is followed by a spacing token, so word k sits at 2k.
    const Case cases[] = {
        {"broken by a 0.5 s pause",
         "We need to talk",
         "we need to talk about the budget.",
         {{0, 6, "retake", note}},
         7},
        {"broken by a hesitation",
         "We need to talk ~um",
         "we need to talk about the budget.",
         {{0, 6, "retake", note}, {8, 8, "filler", "Filler sound"}},
         9},
    };
    AutoEditOptions options = options_with("educational-clean", "16:9");
    // With these off and an empty catalogue, the cuts and kept ranges can be compared without
    // added cues in the way.
    options.graphics = options.broll = options.sfx = false;
    for (const auto& c : cases) {
        Transcript t;
        t.language = "en";
        // The whole sentence begins 0.5 s after the last broken-off word (or the hesitation) ends.
        const double broken_off_end = add_words(t, c.broken_off) - 0.1;
        // The start time is given explicitly to make the pause: the first sentence ends at 1.5 s,
        // so the second starts at 2.0 s, or at 2.4 s after the hesitation.
        add_words(t, c.whole, broken_off_end + 0.5);
        const auto prepass = run_prepass(t, 0.5);
        const auto plan =
            parse_edit_plan(build_rule_based_plan(t, prepass, options, 130, 1), t, prepass.filler_sounds, options, {});
        EXPECT_EQ(plan.cuts, c.cuts) << c.name;
        ASSERT_FALSE(plan.keep.empty()) << c.name;
        // Only the last segment is compared, so what becomes of the spacing token 7 between the
        // two cuts of the second case is left open.
        EXPECT_EQ(plan.keep.back(), (WordRange{c.kept_from, t.words.size() - 1})) << c.name;
    }
}

TEST(RulesPlan, EmphasisNeedsDigitsOrLongWordsEightPositionsApart) {
    Transcript t;
    // Positions: every word is followed by a spacing token, so word k sits at 2k.
    add_words(t, "a 1999. b 20 basically c presentation d eightlet ninelongg 42");
    // 1999. at 2, 20 at 6 (too close), basically (9 letters) at 8 (too close), presentation at 12,
    // eightlet (8 letters) at 16 does not qualify, ninelongg at 18 qualifies but is 6 after 12,
    // 42 at 20 is 8 after 12.
    const auto plan = build_rule_based_plan(t, {}, options_with("auto"), 130, 1);
    // The distance counts token positions, so eight positions are four words. It is measured from
    // the last accepted word: the refused word at 18 does not push 42 away.
    EXPECT_EQ(plan.emphasis, (std::vector<std::uint64_t>{2, 12, 20}));
}

TEST(RulesPlan, TheTitleIsTheFirstSixSpokenWordsWithoutStopsAndCommas) {
    Transcript t;
    // The hesitation and the laugh are no spoken words and do not count towards the six, so the
    // title runs up to "meet".
    add_words(t, "~um Hello, (laugh) dear friends today, we meet. Really? more words");
    const auto plan = build_rule_based_plan(t, {}, options_with("auto"), 130, 1);
    EXPECT_EQ(plan.title, "Hello dear friends today we meet");
    Transcript short_talk;
    add_words(short_talk, "Why? Because,, of..");
    // Repeated commas and stops all go, but the question mark stays. With fewer than six words the
    // title is simply shorter.
    EXPECT_EQ(build_rule_based_plan(short_talk, {}, options_with("auto"), 130, 1).title, "Why? Because of");
}

}  // namespace
}  // namespace qb::autoedit::plan
