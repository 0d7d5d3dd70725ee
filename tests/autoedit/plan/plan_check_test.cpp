// The plan check: style lookup, kept words and cuts, the hook, segments and their zooms, cue
// filtering against the output timing, music, title and the notes.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/plan/plan.hpp"
#include "plan_fixture.hpp"
#include "test_paths.hpp"

namespace qb::autoedit::plan {
namespace {

// Each test builds an unchecked plan by hand, sends it through parse_edit_plan and compares the
// checked plan with exact expectations. The usual path is plain_words for a transcript with known
// times, unchecked_keeping for a plan that keeps one range, a few good and bad cues set on it,
// then check. The default options switch graphics, B-roll and effects off, so a test about one of
// these switches it on again first. The last two tests call nearest_aspect_label and kept_segments
// directly. Tests share no mutable state and can run in any order.
constexpr std::string_view hook_note =
    "The suggested hook could not be used (it contained cut words) – the video starts from the beginning.";
// Both note texts are compared whole by has_note, so a change of wording in the plan check has to
// be repeated here.
constexpr std::string_view no_segments_note = "The plan kept no segments – keeping everything except the cut parts.";

// `count` touching words of 0.3 s each (no spacing tokens), all of kind word.
Transcript plain_words(std::size_t count, double word_sec = 0.3) {
    Transcript t;
    // The end of word k and the start of word k + 1 are the same product, so the gap is exactly
    // zero and no segment splits on a pause. With 0.3 s words, word 3 starts at 0.9 s and ten
    // words last 3 s.
    for (std::size_t k = 0; k < count; ++k)
        t.words.push_back(Word{k, "word", k * word_sec, (k + 1) * word_sec, WordKind::word, std::nullopt, false});
    return t;
}

// Options that switch off everything the enlivening pass could add to.
AutoEditOptions quiet_options(std::string style = "educational-clean") {
    // Everything not set below keeps its default. The music test relies on that: it expects the
    // mood "calm" to survive with these options.
    AutoEditOptions options = default_autoedit_options();
    options.style = std::move(style);
    options.graphics = false;
    options.broll = false;
    options.sfx = false;
    return options;
}

// Both ends are inclusive, so (0, 9) keeps ten words. The provider is set so that a test can see
// it come through the check.
EditPlan unchecked_keeping(std::uint64_t from, std::uint64_t to) {
    EditPlan plan;
    plan.keep = {{from, to}};
    plan.provider = "claude";
    return plan;
}

// The plan is taken by value, so a test can change its unchecked plan and check it again.
// `fillers` holds word positions, and the component catalogue is always passed empty.
EditPlan check(EditPlan plan, const Transcript& t, const AutoEditOptions& options = quiet_options(),
               std::vector<std::uint64_t> fillers = {}) {
    return parse_edit_plan(std::move(plan), t, fillers, options, {});
}

// Matches the whole note, not a part of it; a note with a number in it must be formatted in full
// first.
bool has_note(const EditPlan& plan, std::string_view note) {
    return std::find(plan.notes.begin(), plan.notes.end(), note) != plan.notes.end();
}

// "vlog" is no known style. Under "auto" the model's id is looked up, fails and falls back with a
// note; under a fixed option the id plays no part, so the same plan gives no note.
TEST(PlanCheck, TheStyleComesFromTheOptionUnlessItIsAuto) {
    const auto t = plain_words(10);
    auto unchecked = unchecked_keeping(0, 9);
    unchecked.style.id = "vlog";
    unchecked.style.reasons = {"why"};
    auto plan = check(unchecked, t, quiet_options("auto"));
    EXPECT_EQ(plan.style.id, "educational-clean");
    EXPECT_EQ(plan.style.name, std::string(find_edit_style("educational-clean")->title));
    // The model's reasons survive even when its style is replaced.
    EXPECT_EQ(plan.style.reasons, (std::vector<std::string>{"why"}));
    EXPECT_TRUE(has_note(plan, "Unknown style \"vlog\" – using educational."));
    plan = check(unchecked, t, quiet_options("calm-premium"));
    EXPECT_EQ(plan.style.id, "calm-premium");
    EXPECT_FALSE(has_note(plan, "Unknown style \"vlog\" – using educational."));
}

// With an empty transcript the model's title, mood, notes and kept range are all discarded, while
// the style is still resolved and the provider stays.
TEST(PlanCheck, NoWordsGiveOnlyTheNoSpeechNote) {
    auto unchecked = unchecked_keeping(0, 3);
    unchecked.style.id = "vlog";
    unchecked.title = "Title";
    unchecked.music_mood = "calm";
    unchecked.notes = {"model note"};
    const auto plan = check(unchecked, Transcript{}, quiet_options("auto"));
    // The list is exact: neither the model's own note nor the one about the unknown style "vlog"
    // may stand beside it.
    EXPECT_EQ(plan.notes, (std::vector<std::string>{"No speech was heard in the recording."}));
    EXPECT_EQ(plan.title, "");
    // The mood is empty here, not the "none" that a refused mood gives when there are words.
    EXPECT_EQ(plan.music_mood, "");
    EXPECT_EQ(plan.style.id, "educational-clean");
    EXPECT_EQ(plan.provider, "claude");
    EXPECT_TRUE(plan.keep.empty());
}

TEST(PlanCheck, KeepRangesAreOrderedClampedOrReplacedByEverything) {
    const auto t = plain_words(100);
    struct Case {
        std::vector<WordRange> keep;
        std::vector<PlanCut> cuts;
        bool note;
    };
    // The last word is 99. The reversed 12–5 is read as 5–12, and 5–10000 is clamped to 5–99. In
    // the last case both ranges begin past the end once put in order, so nothing usable is left
    // and everything is kept, as with an empty list. Words outside the kept ranges come back as
    // "other" cuts without a note.
    const Case cases[] = {
        {{{12, 5}}, {{0, 4, "other", std::nullopt}, {13, 99, "other", std::nullopt}}, false},
        {{{5, 10000}}, {{0, 4, "other", std::nullopt}}, false},
        {{{10, 99}}, {{0, 9, "other", std::nullopt}}, false},
        {{}, {}, true},
        {{{100, 120}, {150, 100}}, {}, true},
    };
    for (const auto& c : cases) {
        EditPlan unchecked;
        unchecked.keep = c.keep;
        const auto plan = check(unchecked, t);
        EXPECT_EQ(plan.cuts, c.cuts) << nlohmann::json(c.keep.size());
        // The note belongs only to the fallback; reordering or clamping a range is done silently.
        EXPECT_EQ(has_note(plan, no_segments_note), c.note);
    }
}

TEST(PlanCheck, CutReasonsAreNormalisedAndRunsSplitOnReasonOrNote) {
    const auto t = plain_words(20);
    auto unchecked = unchecked_keeping(0, 19);
    // "fillers", "pause" and the empty reason are not accepted and become "other", while
    // "Off-Topic" and "SILENCE" are reduced to known reasons. The reversed 14–12 is turned round,
    // and 30–40 lies past the last word 19 and vanishes.
    unchecked.cuts = {{1, 1, "Off-Topic", std::nullopt},
                      {2, 2, "fillers", std::nullopt},
                      {3, 3, "pause", std::nullopt},
                      {4, 4, "", std::nullopt},
                      {6, 6, "retake", "a"},
                      {7, 7, "retake", "b"},
                      {9, 9, "filler", "x"},
                      {11, 11, "filler", "x"},
                      {14, 12, "SILENCE", "s"},
                      {30, 40, "filler", std::nullopt}};
    const auto plan = check(unchecked, t);
    // Words 2, 3 and 4 end up with the same reason and no note, so they merge into one cut. 6 and
    // 7 touch but differ in their note; 9 and 11 agree in both, but the kept word 10 lies between
    // them.
    const std::vector<PlanCut> expected = {
        {1, 1, "offtopic", std::nullopt},
        {2, 4, "other", std::nullopt},
        {6, 6, "retake", "a"},
        {7, 7, "retake", "b"},
        {9, 9, "filler", "x"},
        {11, 11, "filler", "x"},
        {12, 14, "silence", "s"},
    };
    EXPECT_EQ(plan.cuts, expected);
}

TEST(PlanCheck, FillerSoundsAreCutUnlessACutAlreadyNamedThem) {
    const auto t = plain_words(10);
    auto unchecked = unchecked_keeping(0, 9);
    unchecked.cuts = {{2, 4, "retake", "take"}};
    // Filler 3 lies inside the retake cut 2–4, which keeps its reason and note. Filler 7 gets a
    // cut of its own, and 42 is past the last word 9 and is ignored.
    const auto plan = check(unchecked, t, quiet_options(), {3, 7, 42});
    EXPECT_EQ(plan.cuts, (std::vector<PlanCut>{{2, 4, "retake", "take"}, {7, 7, "filler", "Filler sound"}}));
}

// The model hears of a false start through the request's marks; the check keeps its cut as it is
// and, of the pre-pass, adds only the filler sounds.
TEST(PlanCheck, AnAiRetakeCutOverABrokenOffSentenceStays) {
    // Words sit at even positions with spacing tokens between them: "We" is 0, "talk" 6, "um" 8,
    // and the whole sentence begins at 10 after the spacing token 9.
    Transcript t;
    // add_words returns the time one 0.1 s gap after the last word, so taking that off gives the
    // end of "um": 2.0 - 0.1 = 1.9 s. The second sentence then starts at 2.4 s.
    const double broken_off_end = test_fixture::add_words(t, "We need to talk ~um") - 0.1;
    test_fixture::add_words(t, "we need to talk about the budget.", broken_off_end + 0.5);
    const auto prepass = run_prepass(t, 0.5);
    ASSERT_EQ(prepass.filler_sounds, (std::vector<std::uint64_t>{8}));
    const std::uint64_t last = t.words.size() - 1;

    auto cut = unchecked_keeping(0, last);
    // The capital letter is deliberate input: the reason must come back as "retake", with range
    // and note unchanged and no second cut for the "um" at 8.
    cut.cuts = {{0, 8, "Retake", "False start"}};
    const auto kept = check(cut, t, quiet_options(), prepass.filler_sounds);
    EXPECT_EQ(kept.cuts, (std::vector<PlanCut>{{0, 8, "retake", "False start"}}));
    // The kept range starts at 9, not 10, because the cut ends on a word and the spacing token
    // after it stays.
    EXPECT_EQ(kept.keep, (std::vector<WordRange>{{9, last}}));

    // Without the model's cut the check does not add the false start itself, although the words
    // are repeated; only the hesitation goes.
    const auto missed = check(unchecked_keeping(0, last), t, quiet_options(), prepass.filler_sounds);
    EXPECT_EQ(missed.cuts, (std::vector<PlanCut>{{8, 8, "filler", "Filler sound"}}));
}

TEST(PlanCheck, AHookMustBeKeptShortAndNotAtTheStart) {
    const auto t = plain_words(100);
    struct Case {
        WordRange hook;
        bool used;
    };
    // In order: a hook at the very start; 42 words, 12.6 s, which also cover the cut word 42; a
    // short hook over that cut word; one that runs past the last word 99; a reversed range; and
    // nine kept words, 2.7 s, which are accepted.
    const Case cases[] = {{{0, 5}, false},    {{30, 71}, false}, {{40, 45}, false},
                          {{95, 100}, false}, {{9, 8}, false},   {{30, 38}, true}};
    for (const auto& c : cases) {
        auto unchecked = unchecked_keeping(0, 99);
        unchecked.cuts = {{42, 42, "filler", std::nullopt}};
        unchecked.hook = c.hook;
        const auto plan = check(unchecked, t);
        EXPECT_EQ(plan.hook.has_value(), c.used) << c.hook.from << "-" << c.hook.to;
        // A refused hook must not disappear silently: the note is there exactly when the hook is
        // not.
        EXPECT_EQ(has_note(plan, hook_note), !c.used);
        if (c.used) {
            // The hook is moved, not copied. It comes first and its words leave their old place,
            // so 30–38 is missing between 29 and 39, and the cut word 42 splits the rest once
            // more.
            EXPECT_EQ(plan.keep, (std::vector<WordRange>{{30, 38}, {0, 29}, {39, 41}, {43, 99}}));
        }
    }
}

TEST(PlanCheck, ASilenceLongerThanTheCutPauseSplitsASegment) {
    // The pause is read from the preset, so the test still sits on the limit if the preset's value
    // changes.
    const double c = find_edit_style("educational-clean")->cut_pause_sec;
    Transcript t;
    // A gap of exactly the cut pause (c to 2c, exact in binary), then one 0.01 s longer.
    t.words.push_back(Word{0, "one", 0.0, c, WordKind::word, std::nullopt, false});
    t.words.push_back(Word{1, "two", 2 * c, 2 * c + 0.3, WordKind::word, std::nullopt, false});
    const double late = 2 * c + 0.3 + c + 0.01;
    t.words.push_back(Word{2, "late", late, late + 0.3, WordKind::word, std::nullopt, false});
    const auto plan = check(unchecked_keeping(0, 2), t);
    // Only a gap longer than the limit splits: words 0 and 1 stay together across a gap equal to
    // it, and word 2 stands alone.
    EXPECT_EQ(plan.keep, (std::vector<WordRange>{{0, 1}, {2, 2}}));
    // Each segment gets its own zoom cue, including those the split created.
    EXPECT_EQ(plan.zooms.size(), 2u);
}

TEST(PlanCheck, ZoomsCycleTheLevelsAndKeepConsecutiveFramingsApart) {
    const auto preset = *find_edit_style("educational-clean");
    const auto levels = std::vector<double>(preset.zoom_levels.begin(), preset.zoom_levels.end());
    // The loop below picks the expected level with k % 4, which holds only for a preset with four
    // levels.
    ASSERT_EQ(levels.size(), 4u);
    const auto t = plain_words(20);
    // Segments of two words each, split by one cut word.
    EditPlan unchecked = unchecked_keeping(0, 19);
    // Cuts words 2, 5, 8, 11, 14 and 17, which leaves the seven segments 0–1, 3–4, 6–7 and so on
    // up to 18–19.
    for (std::uint64_t w = 2; w < 20; w += 3) unchecked.cuts.push_back({w, w, "other", std::nullopt});
    auto plan = check(unchecked, t);
    ASSERT_EQ(plan.zooms.size(), 7u);
    ASSERT_EQ(plan.keep.size(), 7u);
    for (std::size_t k = 0; k < plan.zooms.size(); ++k) {
        // A zoom cue sits on the first word of its segment, and its factor is rounded to three
        // decimals.
        EXPECT_EQ(plan.zooms[k].at_word, plan.keep[k].from);
        EXPECT_DOUBLE_EQ(plan.zooms[k].zoom, std::round(levels[k % 4] * 1000) / 1000) << k;
    }
    // The model's zoom only sets its segment's factor: 1.02 means none, 3.0 is clamped, and a
    // repeat of the previous framing moves to the nearest level that differs enough.
    unchecked.zooms = {{1, 1.02}, {3, 3.0}, {6, 1.0}, {9, 1.0}};
    // The cues fall into the first four segments. Word 1 is the second word of segment 0, so a cue
    // need not sit on a segment's first word to count.
    plan = check(unchecked, t);
    const double max_level = *std::max_element(levels.begin(), levels.end());
    EXPECT_DOUBLE_EQ(plan.zooms[0].zoom, 1.0);
    EXPECT_DOUBLE_EQ(plan.zooms[1].zoom, std::round(max_level * 1000) / 1000);
    EXPECT_DOUBLE_EQ(plan.zooms[2].zoom, 1.0);
    // Segments 2 and 3 both ask for 1.0. The earlier one keeps it and the later one moves; only
    // the distance is tested, not which level it lands on.
    EXPECT_GE(std::abs(plan.zooms[3].zoom - plan.zooms[2].zoom), 0.05);
    // Runs over all seven segments, so those without a cue must keep their distance too. The small
    // tolerance absorbs rounding in the subtraction.
    for (std::size_t k = 1; k < plan.zooms.size(); ++k)
        EXPECT_GE(std::abs(plan.zooms[k].zoom - plan.zooms[k - 1].zoom), 0.05 - 1e-9) << k;
}

TEST(PlanCheck, EmphasisIsLimitedByTheOutputLength) {
    // 100 words of 0.3 s: 30 s of speech, so at most ceil(30.x / 9) = 4 emphasis words.
    const auto t = plain_words(100);
    auto unchecked = unchecked_keeping(0, 99);
    // Words 99 down to 50 are given in falling order and 200 does not exist, so the expected 50,
    // 51, 52, 53 can come only from sorting the positions and starting with the earliest.
    for (std::uint64_t w = 99; w >= 50; --w) unchecked.emphasis.push_back(w);
    unchecked.emphasis.push_back(200);
    const auto plan = check(unchecked, t);
    const auto preset = *find_edit_style("educational-clean");
    const auto limit = static_cast<std::size_t>(std::ceil((30.0 + preset.pause_keep_sec) / 9.0));
    ASSERT_GE(plan.emphasis.size(), limit);
    for (std::size_t k = 0; k < limit; ++k) EXPECT_EQ(plan.emphasis[k], 50 + k);
}

TEST(PlanCheck, EffectsNeedAKnownNameAndSpacing) {
    const auto t = plain_words(40);
    auto unchecked = unchecked_keeping(0, 39);
    // "Whoosh" and "ding" are refused as names, and 90 is past the last word 39.
    unchecked.sfx = {{1, "Whoosh"}, {2, "ding"}, {3, "pop"}, {7, "click"}, {9, "swish"}, {90, "pop"}};
    auto options = quiet_options();
    options.sfx = true;
    const auto plan = check(unchecked, t, options);
    // pop at 0.9 s, click at 2.1 s (1.2 s later: dropped), swish at 2.7 s.
    EXPECT_EQ(plan.sfx, (std::vector<SfxCue>{{3, "pop"}, {9, "swish"}}));
}

TEST(PlanCheck, BrollNeedsAPlainQueryAndMayNotOpenTheEdit) {
    const auto t = plain_words(400);
    auto unchecked = unchecked_keeping(0, 399);
    // "coffee cup" begins on word 0 and would open the edit. "ai" is too short a query, and the
    // next two hold characters outside ASCII. "too early" starts inside the accepted 5–7, while
    // "city street" starts on word 8, right after it.
    unchecked.broll = {{0, 3, "coffee cup", "cutaway", std::nullopt, std::nullopt},
                       {4, 6, "ai", "cutaway", std::nullopt, std::nullopt},
                       {4, 6, "caf\u00e9 table", "cutaway", std::nullopt, std::nullopt},
                       {4, 6, "a \u2013 b", "cutaway", std::nullopt, std::nullopt},
                       {5, 7, " laptop desk ", "split", std::nullopt, std::nullopt},
                       {6, 8, "too early", "cutaway", std::nullopt, std::nullopt},
                       {8, 9, "city street", "Split", std::nullopt, "Credit line"}};
    auto options = quiet_options();
    options.broll = true;
    const auto plan = check(unchecked, t, options);
    // Cues are looked up by query, so the test does not depend on their order or number.
    auto find = [&](std::string_view query) {
        return std::find_if(plan.broll.begin(), plan.broll.end(), [&](const BrollCue& c) { return c.query == query; });
    };
    ASSERT_NE(find(" laptop desk "), plan.broll.end());
    // The spaces around the query stay: the check compares and keeps it as written.
    EXPECT_EQ(find(" laptop desk ")->mode, "split");
    ASSERT_NE(find("city street"), plan.broll.end());
    // The mode is matched with its case, so "Split" is not "split" and falls back to "cutaway".
    EXPECT_EQ(find("city street")->mode, "cutaway");
    EXPECT_EQ(find("city street")->credit, "Credit line");
    for (const char* dropped : {"coffee cup", "ai", "caf\u00e9 table", "a \u2013 b", "too early"})
        EXPECT_EQ(find(dropped), plan.broll.end()) << dropped;
}

TEST(PlanCheck, MusicTitleAndTheTargetNote) {
    const auto t = plain_words(10);
    auto unchecked = unchecked_keeping(0, 9);
    unchecked.music_mood = "Calm";
    unchecked.title = std::string(100, 'x');
    auto plan = check(unchecked, t);
    // "Calm" with a capital is no known mood and becomes "none", while "calm" below is kept.
    EXPECT_EQ(plan.music_mood, "none");
    // A title of 100 characters is cut to 80; an empty one is replaced by "AI edit".
    EXPECT_EQ(plan.title, std::string(80, 'x'));
    unchecked.music_mood = "calm";
    unchecked.title = "";
    plan = check(unchecked, t);
    EXPECT_EQ(plan.music_mood, "calm");
    EXPECT_EQ(plan.title, "AI edit");
    auto no_music = quiet_options();
    no_music.music = false;
    // The option outranks the plan: a valid mood is still dropped when music is switched off.
    EXPECT_EQ(check(unchecked, t, no_music).music_mood, "none");

    // 3 s of speech plus the keep pause against a target of 2 s.
    auto target = quiet_options();
    target.target_sec = 2.0;
    plan = check(unchecked, t, target);
    const double total = 3.0 + find_edit_style("educational-clean")->pause_keep_sec;
    EXPECT_TRUE(has_note(plan, fmt::format("The result ({:.0f} s) is longer than the target length (2 s).", total)));
    // Sets the target just far enough up that the overrun stays under 15 percent. If the total
    // were 3.45 s, the target would be 3.01 s and the limit 3.46 s, so no note may appear.
    target.target_sec = total / 1.15 + 0.01;
    for (const auto& note : check(unchecked, t, target).notes) EXPECT_FALSE(note.starts_with("The result")) << note;
}

// The enlivening pass proposes talking-head graphics the builder never lays over the edit
// (statPop, talkCta, behindTitle, …): the "Added" note counts what the edit gains, so only the
// added graphics the builder places count, with captions on and off.
TEST(PlanCheck, TheAddedNoteCountsOnlyGraphicsTheBuilderPlaces) {
    // Only the transcript and the kept ranges of this input are used; all cues in the results
    // therefore come from the enlivening pass.
    std::ifstream in(std::filesystem::path(qb::test::fixtures_dir) / "autoedit" / "plan" / "golden_en.json");
    const auto input = nlohmann::json::parse(in);
    const auto transcript = transcript_from_value(input.at("transcript"));
    ASSERT_TRUE(transcript);
    EditPlan unchecked;
    for (const auto& range : input.at("keep")) unchecked.keep.push_back({range.at("from"), range.at("to")});
    unchecked.provider = "rules";
    // The helper `check` passes an empty catalogue, so this test calls parse_edit_plan itself with
    // the shared one.
    const auto catalogue = test_fixture::plan_test_catalogue();
    // Reads the number after the six characters of "Added "; stoul stops at the first character
    // that is no digit. No such note gives nullopt, which differs from a count of zero.
    auto added_note = [](const EditPlan& plan) -> std::optional<std::size_t> {
        for (const auto& note : plan.notes)
            if (note.starts_with("Added ")) return std::stoul(note.substr(6));
        return std::nullopt;
    };
    for (const bool captions : {true, false}) {
        auto options = default_autoedit_options();
        options.style = "educational-clean";
        options.captions = captions;
        const EditPlan with_graphics = parse_edit_plan(unchecked, *transcript, {}, options, catalogue);
        // The same options are reused, so the two plans differ in nothing but the graphics switch.
        options.graphics = false;
        const EditPlan without_graphics = parse_edit_plan(unchecked, *transcript, {}, options, catalogue);

        std::size_t shown = 0;
        std::size_t not_shown = 0;
        for (const auto& cue : with_graphics.graphics) {
            // States the placement rule independently of placed_graphic_count, so the two check
            // each other. The button counts only with captions off, which is why both settings are
            // run.
            const bool placed = is_full_frame_cutaway(cue.component) || cue.component == "checklist" ||
                                cue.component == "listBuilder" || (cue.component == "ctaButton" && !captions);
            (placed ? shown : not_shown) += 1;
        }
        // If every added graphic were placed, counting all of them would pass as well and the test
        // would prove nothing.
        ASSERT_GT(not_shown, 0u) << "the talk must get graphics the builder refuses";
        EXPECT_EQ(placed_graphic_count(with_graphics.graphics, captions), shown);
        ASSERT_TRUE(added_note(without_graphics));
        // Graphics come last in the pass, so everything else it adds is the same either way.
        const std::size_t expected = *added_note(without_graphics) + shown;
        // A missing note compares unequal to any number, so it fails here too.
        EXPECT_EQ(added_note(with_graphics), expected) << "captions " << captions;
        EXPECT_TRUE(has_note(with_graphics,
                             fmt::format("Added {} elements for a livelier edit (punch-ins on key words, transitions, "
                                         "graphics).",
                                         expected)));
    }
}

TEST(PlanCheck, NearestAspectLabel) {
    struct Case {
        std::uint32_t w, h;
        const char* label;
    };
    // A zero side gives "?" and not a division. 2560x1080 is 2.370, nearest to 21:9 at 2.333, and
    // 1000x775 is 1.290, nearest to 4:3 at 1.333; the other sizes match their label exactly.
    const Case cases[] = {{1080, 1920, "9:16"}, {1920, 1080, "16:9"}, {0, 720, "?"},
                          {720, 0, "?"},        {1000, 1000, "1:1"},  {2560, 1080, "21:9"},
                          {1440, 1080, "4:3"},  {1080, 1350, "4:5"},  {1000, 775, "4:3"}};
    for (const auto& c : cases) EXPECT_EQ(nearest_aspect_label(c.w, c.h), c.label) << c.w << "x" << c.h;
}

TEST(PlanCheck, KeptSegmentsOfAnEmptyOrReversedRangeAreEmpty) {
    const auto t = plain_words(5);
    const std::vector<bool> kept(5, true);
    // The words touch each other, so only the flags and the bounds decide here; from 3 to 2 holds
    // no word.
    EXPECT_TRUE(kept_segments(kept, t.words, 0.4, 3, 2).empty());
    EXPECT_EQ(kept_segments(kept, t.words, 0.4, 1, 3), (std::vector<WordRange>{{1, 3}}));
    // Words 1 and 4 are not kept: the first splits the range and the second shortens its end.
    const std::vector<bool> holes = {true, false, true, true, false};
    EXPECT_EQ(kept_segments(holes, t.words, 0.4, 0, 4), (std::vector<WordRange>{{0, 0}, {2, 3}}));
}

}  // namespace
}  // namespace qb::autoedit::plan
