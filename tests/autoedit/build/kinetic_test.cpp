/*
 * Checks how kinetic_phrases splits a timed transcript into short phrases and how
 * layout_kinetic_words turns those into beats, each with a layout, word roles, an accent time and
 * a span on screen. Many cases fill a KineticTalk, a synthetic transcript, and hand its inputs()
 * to one of the two functions. The fixed cases compare exact times and layout names, so a changed
 * threshold shows up as a changed number. Two seeded tests at the end check general limits on
 * random talks, the second after keep_segments has given the words new output times.
 */
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "autoedit/build/build.hpp"

namespace qb::autoedit::build {
namespace {

// A made-up talk: words with a spacing token after each, every token with a slot at its own time
// (the output time line equals the source one).
struct KineticTalk {
    std::vector<Word> words;
    // The order in which the words are played, as indexes into words. A test may push an index
    // that has no word, to check that it is skipped.
    std::vector<std::uint64_t> order;
    // Keyed by index into words. add_token gives every token a slot; erasing one afterwards leaves
    // a word that has no place on the output time line.
    std::map<std::uint64_t, WordSlot> slots;
    std::vector<BusySpan> busy;
    // The hand-written talks leave this empty, so their accents follow from the words alone; the
    // random talks fill it.
    std::vector<std::uint64_t> emphasis;
    double total = 60.0;
    std::uint64_t seed = 0;
    // The random talks are the ones that set has_cta and cta_start; in the hand-written cases both
    // keep these defaults.
    bool has_cta = false;
    double cta_start = 0.0;

    void add_token(const std::string& text, double start, double end, WordKind kind, bool filler = false) {
        Word w;
        // The index is taken before the push, so it equals the word's position in words and also
        // serves as its key in slots and its entry in order. Pushing first would shift every index
        // by one and tie the slots to the wrong words.
        w.i = words.size();
        w.text = text;
        w.start = start;
        w.end = end;
        w.kind = kind;
        w.filler = filler;
        slots[w.i] = WordSlot{0, start, end};
        order.push_back(w.i);
        words.push_back(w);
    }

    // Appends the white-space separated `text` from `start` on, `word_sec` per word and `gap_sec`
    // between words; returns the index of its first word.
    std::uint64_t say(const std::string& text, double start, double word_sec = 0.3, double gap_sec = 0.1) {
        // Each word is followed by its own spacing token, so the n-th word, counted from 0, has
        // index first + 2n. With the default timing it starts at start + 0.4n: the third word of a
        // text said at 1.0 runs from 1.8 to 2.1. The expected times in the tests are worked out
        // this way.
        const std::uint64_t first = words.size();
        std::istringstream in(text);
        double t = start;
        for (std::string token; in >> token;) {
            add_token(token, t, t + word_sec, WordKind::word);
            add_token(" ", t + word_sec, t + word_sec + gap_sec, WordKind::spacing);
            t += word_sec + gap_sec;
        }
        return first;
    }

    KineticInputs inputs() const {
        KineticInputs in;
        in.words = words;
        in.order = order;
        // Holds the address of this talk's own map, so the talk must outlive the inputs made from
        // it and must not be moved to another object in between.
        in.slots = &slots;
        in.emphasis = emphasis;
        in.busy = busy;
        in.total = total;
        in.seed = seed;
        in.has_cta = has_cta;
        in.cta_start = cta_start;
        return in;
    }
};

std::vector<std::string> kinetic_test_texts(const std::vector<PhraseWord>& phrase) {
    std::vector<std::string> texts;
    for (const PhraseWord& w : phrase) texts.push_back(w.text);
    return texts;
}

// Reduces each phrase to its word count, which is enough to show where the splits fall when the
// spoken text is known. Tests that care which words were dropped compare the texts instead.
std::vector<std::size_t> kinetic_test_sizes(const KineticTalk& talk) {
    std::vector<std::size_t> sizes;
    for (const auto& phrase : kinetic_phrases(talk.inputs())) sizes.push_back(phrase.size());
    return sizes;
}

// Lets a test compare the whole sequence of layouts at once, so a dropped or extra beat fails the
// comparison as well as a wrong name.
std::vector<std::string> kinetic_test_layouts(const std::vector<KineticBeat>& beats) {
    std::vector<std::string> layouts;
    for (const KineticBeat& beat : beats) layouts.push_back(beat.layout);
    return layouts;
}

std::vector<std::string> kinetic_test_roles(const KineticBeat& beat) {
    std::vector<std::string> roles;
    for (const KineticWord& w : beat.words) roles.push_back(w.role);
    return roles;
}

TEST(KineticMix, IsTheSplitMixOutputFunction) {
    // The output function maps 0 to itself, because it only shifts, xors and multiplies. The next
    // value is the generator's increment, which is what the state holds when the first output from
    // state 0 is made.
    EXPECT_EQ(kinetic_mix(0), 0u);
    EXPECT_EQ(kinetic_mix(0x9e3779b97f4a7c15ull), 0xe220a8397b1dcdafull);  // the first output from state 0
    EXPECT_EQ(kinetic_mix(1), 0x5692161d100b05e5ull);
    // The two mixers must differ, or choices hashed from the same number in both places would move
    // together.
    EXPECT_NE(kinetic_mix(1), shot_mix(1));
}

TEST(KineticWords, StripWordEdges) {
    // Only the edges go: the apostrophe inside "don't." stays, and a word of nothing but
    // punctuation becomes empty. Some literals are split in two or spell the letter d as \x64,
    // because a \x escape swallows every hex digit after it and would otherwise take in the A or
    // the d that follows.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"\xE2\x80\x9E"
         "Ahoj!\xE2\x80\x9C",
         "Ahoj"},
        {"(25)", "25"},
        {"...", ""},
        {"don't.", "don't"},
        {"\xC5\xBD\xC3\xA1\x64n\xC3\xA9!", "\xC5\xBD\xC3\xA1\x64n\xC3\xA9"},
        {"50 %", "50"},
        {"", ""}};
    for (const auto& [text, stripped] : cases) EXPECT_EQ(strip_word_edges(text), stripped) << text;
}

TEST(KineticWords, WeakWords) {
    // Case and edge punctuation do not matter, and the match is on the whole word: "The" is weak,
    // "thee" is not. Very short words count as weak even when they are digits, so "42" is weak and
    // "420" is not. Accented words are matched by their UTF-8 bytes.
    const std::vector<std::pair<std::string, bool>> cases{{"a", true},
                                                          {"So.", true},
                                                          {"The", true},
                                                          {"p\xC5\x99i", true},
                                                          {"T\xC3\xADmhle,", true},
                                                          {"je\xC5\xA1t\xC4\x9B", true},
                                                          {"NEBO", true},
                                                          {"\"ok\"", true},
                                                          {"camera", false},
                                                          {"tisíc", false},
                                                          {"thee", false},
                                                          {"klienty.", false},
                                                          {"42", true},
                                                          {"420", false}};
    for (const auto& [text, weak] : cases) EXPECT_EQ(is_weak_word(text), weak) << text;
}

TEST(KineticWords, NegationWords) {
    // Two kinds of rule meet here. Listed words such as "never" match whole, so "none" does not
    // match through "no". Words with the prefix "ne" count from seven characters on, which lets
    // "nemluvit" in and keeps "nemohu" out, but several long ones, among them "network" and
    // "newsletter", must still be refused.
    const std::vector<std::pair<std::string, bool>> cases{{"Nikdy", true},
                                                          {"never!", true},
                                                          {"don't", true},
                                                          {"don\xE2\x80\x99t", false},  // only the straight apostrophe
                                                          {"\xC5\xBD\xC3\xA1\x64n\xC3\xA9", true},
                                                          {"zadny", true},
                                                          {"nemluvit", true},
                                                          {"nemohu", false},  // under seven characters
                                                          {"nejlep\xC5\xA1\xC3\xAD", false},
                                                          {"nez\xC3\xA1vazn\xC4\x9B", false},
                                                          {"nezavazne", false},
                                                          {"nekolikrat", false},
                                                          {"network", false},
                                                          {"newsletter", false},
                                                          {"nedávno", false},
                                                          {"neutr\xC3\xA1ln\xC3\xAD", false},
                                                          {"nedokonal\xC3\xBD", true},
                                                          {"no", true},
                                                          {"nothing,", true},
                                                          {"ano", false},
                                                          {"none", false}};
    for (const auto& [text, negation] : cases) EXPECT_EQ(is_negation_word(text), negation) << text;
}

TEST(KineticWords, NumberTags) {
    // A tag needs a digit and at most seven characters: "1234567" passes, "12345678" and
    // "ab12cdef" do not. Years such as 1999 and 2024 give none, while 2100 does. The percent sign
    // is kept here, unlike in strip_word_edges. A lower-case x becomes a multiplication sign
    // wherever it stands, an upper-case X stays, and a trailing dash is not stripped, so "2024"
    // with one no longer reads as a year.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"2024", std::nullopt},
        {"1999.", std::nullopt},
        {"2100", "2100"},
        {"3x", "3\xC3\x97"},
        {"(25)", "25"},
        {"12345678", std::nullopt},
        {"1234567", "1234567"},
        {"ab12cdef", std::nullopt},
        {"camera", std::nullopt},
        {"\"50%\",", "50%"},
        {"\xE2\x80\x9E"
         "10\xE2\x80\x9C",
         "10"},
        {"3X", "3X"},
        {"x2x",
         "\xC3\x97"
         "2\xC3\x97"},
        {"2024\xE2\x80\x93", "2024\xE2\x80\x93"}};
    for (const auto& [text, tag] : cases) EXPECT_EQ(number_tag_text(text), tag) << text;
}

TEST(KineticWords, NameWords) {
    struct Case {
        std::string text;
        bool sentence_start;
        bool name;
    };
    // The same word is a name in mid-sentence and not at its start, where the capital says
    // nothing. Edge punctuation is ignored, a two-letter word is too short, and a capital outside
    // ASCII counts like any other.
    const std::vector<Case> cases{
        {"Nov\xC3\xA1k", false, true}, {"Nov\xC3\xA1k", true, false}, {"Jo", false, false},  {"(Praze).", false, true},
        {"praze", false, false},       {"\xC3\x89mile", false, true}, {"3Com", false, false}};
    for (const Case& c : cases) {
        PhraseWord w;
        w.text = c.text;
        w.sentence_start = c.sentence_start;
        EXPECT_EQ(is_name_word(w), c.name) << c.text;
    }
}

TEST(KineticPhrases, WhereThePhrasesClose) {
    struct Case {
        std::string name;
        std::string text;
        double word_sec;
        std::vector<std::size_t> sizes;
    };
    // The word limits work in two steps: five words close a phrase unless the fifth is weak, and
    // seven close it in any case, even after the weak "for". The time limit shows at 0.9 s per
    // word with 0.1 s gaps: the third word ends 2.9 s after the first began, so the phrase closes
    // there, unless the next word is weak. Then it runs on through "the" and ends with "delta.",
    // five words in all.
    const std::vector<Case> cases{
        {"eight plain words split after the fifth",
         "alpha bravo charlie delta echo foxtrot golfing hotel.",
         0.3,
         {5, 3}},
        {"a comma after the second word", "alpha bravo, charlie delta.", 0.3, {2, 2}},
        {"a comma after the first word does not close", "alpha, bravo charlie.", 0.3, {3}},
        {"a weak fifth word goes on", "alpha bravo charlie delta the echo.", 0.3, {6}},
        {"seven words at most", "alpha bravo charlie delta the and for echo.", 0.3, {7, 1}},
        {"a dash closes", "alpha bravo- charlie.", 0.3, {2, 1}},
        {"more than 2.6 s", "alpha bravo charlie delta.", 0.9, {3, 1}},
        {"more than 2.6 s but a weak word comes next", "alpha bravo charlie the delta.", 0.9, {5}},
        {"a question and an ellipsis", "alpha? bravo\xE2\x80\xA6 charlie", 0.3, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        KineticTalk talk;
        talk.say(c.text, 1.0, c.word_sec);
        EXPECT_EQ(kinetic_test_sizes(talk), c.sizes) << c.name;
    }
}

TEST(KineticPhrases, PausesAndSkippedWords) {
    KineticTalk talk;
    talk.say("alpha bravo", 1.0);
    talk.add_token("ehm", 1.8, 2.0, WordKind::word, true);  // a filler: skipped, and no pause measured to it
    talk.add_token("(laughs)", 2.0, 2.1, WordKind::audio_event);
    // "bravo" ended at 1.7, so the pause is 2.15 - 1.7 = 0.45 s. Measured from the filler's end at
    // 2.0 it would be 0.15 s, too little to split the phrase.
    talk.say("charlie delta.", 2.15);  // 0.45 s after "bravo": a pause
    talk.say("echo foxtrot", 3.0);
    talk.order.push_back(999);  // out of range
    talk.say("golfing.", 3.8);  // 0.1 s after foxtrot ended: no pause
    const auto phrases = kinetic_phrases(talk.inputs());
    ASSERT_EQ(phrases.size(), 3u);
    EXPECT_EQ(kinetic_test_texts(phrases[0]), (std::vector<std::string>{"alpha", "bravo"}));
    EXPECT_EQ(kinetic_test_texts(phrases[1]), (std::vector<std::string>{"charlie", "delta."}));
    EXPECT_EQ(kinetic_test_texts(phrases[2]), (std::vector<std::string>{"echo", "foxtrot", "golfing."}));
    EXPECT_TRUE(phrases[0][0].sentence_start);
    // A pause closes a phrase without ending the sentence: "bravo" has no full stop, so "charlie"
    // does not start one. "echo" does, because "delta." came before it. is_name_word depends on
    // this flag.
    EXPECT_FALSE(phrases[1][0].sentence_start);
    EXPECT_TRUE(phrases[2][0].sentence_start);
    EXPECT_NEAR(phrases[2][2].start, 3.8, 1e-9);

    // A word without a slot is skipped and does not split the phrase.
    KineticTalk gap;
    gap.say("alpha bravo charlie.", 1.0);
    gap.slots.erase(2);                                                    // "bravo"
    EXPECT_EQ(kinetic_test_sizes(gap), (std::vector<std::size_t>{1, 1}));  // "alpha" sees no slot next: a pause
}

// Losing a word to a busy span closes the phrase on both sides of the hole, so "alpha bravo" and
// "delta." stay apart although the words left over are not all separated by punctuation.
TEST(KineticPhrases, BusyWordsAreDroppedAndClose) {
    KineticTalk talk;
    talk.say("alpha bravo charlie delta. Echo", 1.0);  // words at 1.0, 1.4, 1.8, 2.2, 2.6
    // "charlie" runs from 1.8 to 2.1 and is covered. "bravo" ends at 1.7, before the span begins,
    // and "delta." starts at 2.2, just as it ends, so both survive.
    talk.busy.push_back({1.75, 2.2});                  // covers "charlie" only
    const auto phrases = kinetic_phrases(talk.inputs());
    ASSERT_EQ(phrases.size(), 3u);
    EXPECT_EQ(kinetic_test_texts(phrases[0]), (std::vector<std::string>{"alpha", "bravo"}));
    EXPECT_EQ(kinetic_test_texts(phrases[1]), (std::vector<std::string>{"delta."}));
    EXPECT_EQ(kinetic_test_texts(phrases[2]), (std::vector<std::string>{"Echo"}));
    EXPECT_FALSE(phrases[1][0].sentence_start);
    EXPECT_TRUE(phrases[2][0].sentence_start);

    // A span ending less than 0.17 s into a word, or starting less than 0.1 s before its end,
    // leaves it alone.
    KineticTalk edges;
    edges.say("alpha bravo charlie.", 1.0);
    // The first span reaches 0.15 s into "alpha" (1.0 to 1.3) and the second starts 0.05 s before
    // "bravo" ends at 1.7. Both stay within the tolerance, so all three words form one phrase.
    edges.busy = {{0.0, 1.15}, {1.65, 1.75}};
    EXPECT_EQ(kinetic_test_sizes(edges), (std::vector<std::size_t>{3}));
}

TEST(KineticPhrases, AWeakWordAloneJoinsAShortPhraseRightAfterIt) {
    struct Case {
        std::string next;
        double after;
        std::vector<std::size_t> sizes;
    };
    // "So." ends at 1.3, so `after` is the gap to the next phrase: 0.3 s joins, 0.4 s does not.
    // The joined phrase may have six words but not seven, which is why the five-word phrase takes
    // "So." in and the six-word one is left alone.
    const std::vector<Case> cases{{"the big camera.", 0.3, {4}},
                                  {"we like big red the camera.", 0.3, {1, 6}},
                                  {"the big camera.", 0.4, {1, 3}},
                                  {"alpha bravo charlie delta echo.", 0.3, {6}}};
    for (const Case& c : cases) {
        KineticTalk talk;
        talk.say("So.", 1.0);
        talk.say(c.next, 1.3 + c.after);
        EXPECT_EQ(kinetic_test_sizes(talk), c.sizes) << c.next << " after " << c.after;
    }
    // The last phrase stays as it is.
    KineticTalk last;
    // "So." follows only 0.2 s after "alpha bravo." but has no phrase after it, and a weak word is
    // not joined backwards.
    last.say("alpha bravo.", 1.0);
    last.say("So.", 1.9);
    EXPECT_EQ(kinetic_test_sizes(last), (std::vector<std::size_t>{2, 1}));
}

TEST(KineticLayout, TheFirstPhraseStandsBehindUnlessItNegates) {
    KineticTalk talk;
    const std::uint64_t first = talk.say("the camera works.", 1.0);
    // The last word ends at 2.1, so a total of 20 s leaves the end of the talk too far off to trim
    // the beat or its hold.
    talk.total = 20.0;
    const auto beats = layout_kinetic_words(talk.inputs());
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0].layout, "behind");
    EXPECT_EQ(beats[0].align, "center");
    // The beat appears 0.08 s before its first word and ends 0.6 s after its last one. The hold is
    // counted from the beat's start, 0.92 + 2.7 = 3.62, so it outlasts the beat's own end at 2.7.
    EXPECT_NEAR(beats[0].start, 0.92, 1e-9);
    EXPECT_NEAR(beats[0].end, 2.1 + 0.6, 1e-9);
    EXPECT_NEAR(beats[0].hold_end, 0.92 + 2.7, 1e-9);
    EXPECT_NEAR(beats[0].accent_at, 1.4, 1e-9);
    EXPECT_EQ(kinetic_test_roles(beats[0]), (std::vector<std::string>{"lead", "serif", "lead"}));
    // The second word is two indexes on, because a spacing token lies between the words.
    EXPECT_EQ(beats[0].words[1].word, first + 2);
    EXPECT_FALSE(beats[0].tag);

    // A long opening word is held at least while it is shown.
    KineticTalk slow;
    slow.say("wonderful.", 1.0, 3.6);
    slow.total = 20.0;
    const auto held = layout_kinetic_words(slow.inputs());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].layout, "behind");
    // The word ends at 4.6, so the beat ends at 5.2. The usual hold would stop at 3.62, before
    // that, so hold_end is raised to the beat's end; hold_end must not fall below end.
    EXPECT_NEAR(held[0].end, 5.2, 1e-9);
    EXPECT_NEAR(held[0].hold_end, 5.2, 1e-9);

    KineticTalk negated;
    negated.say("nikdy jsme nelhali.", 1.0);
    negated.total = 20.0;
    const auto neg = layout_kinetic_words(negated.inputs());
    ASSERT_EQ(neg.size(), 1u);
    // A negation outranks the opening layout, and the accent moves to the negating word: here to
    // "nikdy" at 1.0, not to the longer "nelhali".
    EXPECT_EQ(neg[0].layout, "neg");
    EXPECT_EQ(neg[0].align, "left");
    EXPECT_NEAR(neg[0].accent_at, 1.0, 1e-9);
    EXPECT_EQ(kinetic_test_roles(neg[0]), (std::vector<std::string>{"serif", "lead", "bold"}));
}

TEST(KineticLayout, ABehindBeatWithoutRoomFallsBackToALeftStack) {
    struct Case {
        double busy_start;
        std::string layout;
        double hold_end;
    };
    // The beat itself ends at 2.7 and would clear all three spans; what decides is whether the
    // hold until 3.62 fits. A span at 3.0 cuts into it, so the beat becomes a stack with no extra
    // hold, while one at 3.65 leaves just enough room.
    const std::vector<Case> cases{{3.0, "stack", 2.7}, {3.65, "behind", 3.62}, {6.0, "behind", 0.92 + 2.7}};
    for (const Case& c : cases) {
        KineticTalk talk;
        talk.say("the camera works.", 1.0);
        talk.busy.push_back({c.busy_start, c.busy_start + 2.0});
        talk.total = 20.0;
        const auto beats = layout_kinetic_words(talk.inputs());
        ASSERT_EQ(beats.size(), 1u) << c.busy_start;
        EXPECT_EQ(beats[0].layout, c.layout) << c.busy_start;
        EXPECT_NEAR(beats[0].hold_end, c.hold_end, 1e-9) << c.busy_start;
        if (c.layout == "stack") {
            EXPECT_EQ(beats[0].align, "left");
            EXPECT_NEAR(beats[0].tilt, -7.0, 1e-9);
            EXPECT_EQ(kinetic_test_roles(beats[0]), (std::vector<std::string>{"lead", "serif", "lead"}));
        }
    }
}

// Phrases far enough apart that pacing never drops one.
KineticTalk kinetic_test_spaced(const std::vector<std::string>& phrases, double first = 5.0) {
    KineticTalk talk;
    // Starts at `first` and not near zero: at 5 s the opening phrase no longer stands behind, so
    // the rotation is seen from the first beat on.
    for (std::size_t p = 0; p < phrases.size(); ++p) talk.say(phrases[p], first + 7.0 * static_cast<double>(p));
    // Leaves 12 s after the start of the last phrase, so the layout kept for a beat at the very
    // end does not replace the one the rotation gives.
    talk.total = first + 7.0 * static_cast<double>(phrases.size()) + 5.0;
    return talk;
}

TEST(KineticLayout, TheRotationAlternatesStacksAndNeverRepeatsAFrame) {
    KineticTalk talk = kinetic_test_spaced({"bright happy people.", "quiet little room.", "fresh morning light.",
                                            "simple honest work.", "strong steady hands.", "warm final words."});
    talk.seed = 0;
    const auto beats = layout_kinetic_words(talk.inputs());
    // For seed 0 this is the whole sequence, each stack followed by something else and one frame
    // near the end. It depends on the seed and on each phrase's position, so adding or dropping a
    // phrase in the list above shifts the expected names.
    EXPECT_EQ(kinetic_test_layouts(beats),
              (std::vector<std::string>{"stack", "line", "stack", "line", "frame", "line"}));
    ASSERT_EQ(beats.size(), 6u);
    EXPECT_EQ(beats[0].align, "left");
    EXPECT_DOUBLE_EQ(beats[0].tilt, -7.0);  // the tilt hash of phrase 0 is 0 mod 3
    EXPECT_EQ(beats[2].align, "right");
    EXPECT_DOUBLE_EQ(beats[2].tilt, 6.0);  // ... and of phrase 2 is 1 mod 3
    EXPECT_NEAR(beats[1].tilt, 0.0, 1e-9);
    // "strong" and "steady" have six letters each; the later one takes the accent and its serif
    // role, and its neighbours are bold.
    EXPECT_EQ(kinetic_test_roles(beats[4]), (std::vector<std::string>{"bold", "serif", "bold"}));
    // "happy" and "people." are as long; the later one is the accent, the non-weak word before it bold.
    EXPECT_EQ(kinetic_test_roles(beats[0]), (std::vector<std::string>{"lead", "bold", "serif"}));

    // Another seed starts the rotation elsewhere; the last phrase after a line gets "frame".
    KineticTalk two = kinetic_test_spaced({"bright happy people.", "warm final words."});
    // With seed 0 the same opening phrase gets a stack; with seed 1 it gets a line.
    two.seed = 1;
    EXPECT_EQ(kinetic_test_layouts(layout_kinetic_words(two.inputs())), (std::vector<std::string>{"line", "frame"}));
    // A one-word phrase never gets a stack.
    KineticTalk single = kinetic_test_spaced({"wonderful!", "warm final words."});
    single.seed = 0;
    EXPECT_EQ(kinetic_test_layouts(layout_kinetic_words(single.inputs())), (std::vector<std::string>{"line", "frame"}));
}

TEST(KineticLayout, StackRolesAroundTheAccent) {
    // The words carry no times: the role follows from the layout, the text and the place relative
    // to the accent index, passed here as 2 and then as 1. Moving the accent from "cameras" to
    // "big" turns "roll." from bold to lead, though it is still the last word.
    const std::vector<PhraseWord> words{{"the", 0}, {"big", 1}, {"cameras", 2}, {"roll.", 3}};
    std::vector<std::string> roles;
    for (std::size_t k = 0; k < words.size(); ++k)
        roles.push_back(typo_word_style_name("stack", words, k, 2, std::nullopt, std::nullopt));
    EXPECT_EQ(roles, (std::vector<std::string>{"lead", "bold", "serif", "bold"}));
    roles.clear();
    for (std::size_t k = 0; k < words.size(); ++k)
        roles.push_back(typo_word_style_name("stack", words, k, 1, std::nullopt, std::nullopt));
    EXPECT_EQ(roles, (std::vector<std::string>{"lead", "serif", "lead", "lead"}));  // "the" is weak, "cameras" not last
}

TEST(KineticLayout, HudBeatsCarryTheTagAndAreCapped) {
    KineticTalk talk = kinetic_test_spaced({"We sold 3x more.", "bright happy people.", "Another (25) clients.",
                                            "quiet little room.", "Then 40 offices.", "warm final words."});
    const auto beats = layout_kinetic_words(talk.inputs());
    // All six phrases must give a beat, because the checks below address beats by phrase index.
    ASSERT_EQ(beats.size(), 6u);
    EXPECT_EQ(beats[0].layout, "hud");
    EXPECT_EQ(beats[0].tag, std::optional<std::string>("3\xC3\x97"));
    // "3x" is the third word of a phrase said at 5.0, so it starts at 5.8. The tag and the accent
    // both wait for the moment the number is spoken.
    EXPECT_NEAR(beats[0].tag_at, 5.8, 1e-9);
    EXPECT_NEAR(beats[0].accent_at, 5.8, 1e-9);
    EXPECT_EQ(beats[0].align, "center");
    EXPECT_EQ(kinetic_test_roles(beats[0]), (std::vector<std::string>{"lead", "lead", "mono", "lead"}));
    EXPECT_EQ(beats[2].layout, "hud");
    EXPECT_EQ(beats[2].tag, std::optional<std::string>("25"));
    // The third phrase with a number finds two hud beats already used, so it takes another layout
    // and carries no tag. A tag and the hud layout go together.
    EXPECT_NE(beats[4].layout, "hud");
    EXPECT_FALSE(beats[4].tag);

    // A year is no number.
    KineticTalk year = kinetic_test_spaced({"Back in 2024 already.", "warm final words."});
    EXPECT_NE(layout_kinetic_words(year.inputs()).front().layout, "hud");
}

TEST(KineticLayout, NoHudWithinAMomentOfTheLastSpecialBeat) {
    struct Case {
        double number_at;
        bool hud;
    };
    // The negation comes at 5.0. A number phrase one second later is too close to be a hud, and
    // 2.5 s later it is far enough away.
    for (const Case& c : {Case{6.0, false}, Case{7.5, true}}) {
        KineticTalk talk;
        talk.say("Nikdy!", 5.0);
        talk.say("Sold 30 cameras.", c.number_at);
        talk.total = 20.0;
        const auto beats = layout_kinetic_words(talk.inputs());
        ASSERT_FALSE(beats.empty());
        EXPECT_EQ(beats[0].layout, "neg");
        // Looks through all beats and not at beats[1], since the second phrase may give no beat at
        // all when it follows so closely.
        const bool hud =
            std::any_of(beats.begin(), beats.end(), [](const KineticBeat& b) { return b.layout == "hud"; });
        EXPECT_EQ(hud, c.hud) << c.number_at;
    }
}

TEST(KineticLayout, NamesGiveTypeButNotAtTheStartOfASentence) {
    KineticTalk named = kinetic_test_spaced({"Petr Nov\xC3\xA1k films weddings.", "warm final words."});
    const auto beats = layout_kinetic_words(named.inputs());
    ASSERT_FALSE(beats.empty());
    EXPECT_EQ(beats[0].layout, "type");
    EXPECT_EQ(beats[0].align, "left");
    // "Petr" opens the sentence and does not count as a name, so the accent falls on the second
    // word at 5.4, which also gets the mono role.
    EXPECT_NEAR(beats[0].accent_at, 5.4, 1e-9);
    EXPECT_EQ(kinetic_test_roles(beats[0]), (std::vector<std::string>{"lead", "mono", "lead", "lead"}));

    KineticTalk plain = kinetic_test_spaced({"Petr films weddings.", "warm final words."});
    EXPECT_NE(layout_kinetic_words(plain.inputs()).front().layout, "type");
}

TEST(KineticLayout, ABeatTrimmedBelowTheMinimumIsDropped) {
    struct Case {
        double busy_start;
        std::size_t beats;
    };
    // The beat starts at 9.92 and is trimmed to 0.02 s before the span. A span at 10.44 leaves
    // 10.42 - 9.92 = 0.50 s, under the minimum of 0.55, and the beat is dropped. One at 10.5
    // leaves 0.56 s and it stays.
    for (const Case& c : {Case{10.44, 0}, Case{10.5, 1}}) {
        KineticTalk talk;
        talk.say("wonderful!", 10.0);
        talk.busy.push_back({c.busy_start, c.busy_start + 1.0});
        talk.total = 20.0;
        const auto beats = layout_kinetic_words(talk.inputs());
        EXPECT_EQ(beats.size(), c.beats) << c.busy_start;
        if (!beats.empty()) {
            EXPECT_NEAR(beats[0].end, c.busy_start - 0.02, 1e-9);
        }
    }
}

TEST(KineticLayout, TheLastBeatMayStandBehindAtTheEnd) {
    struct Case {
        bool busy_after;
        double total;
        std::string layout;
    };
    // The last phrase ends at 13.5, so its beat would normally end at 14.1. With a total of 14.4
    // it is stretched to 14.38 and stands behind. A span from 13.9 takes that room away, and a
    // total of 17.0 leaves the end too far off; both give the frame of the rotation.
    for (const Case& c : {Case{false, 14.4, "behind"}, Case{true, 14.4, "frame"}, Case{false, 17.0, "frame"}}) {
        KineticTalk talk;
        talk.say("bright happy people.", 5.0);
        talk.say("we love cameras here", 12.0);
        talk.total = c.total;
        talk.seed = 1;
        if (c.busy_after) talk.busy.push_back({c.total - 0.5, c.total + 1.0});
        const auto beats = layout_kinetic_words(talk.inputs());
        ASSERT_EQ(beats.size(), 2u);
        EXPECT_EQ(beats[1].layout, c.layout) << c.total << " " << c.busy_after;
        if (c.layout == "behind") {
            EXPECT_NEAR(beats[1].end, c.total - 0.02, 1e-9);
            EXPECT_NEAR(beats[1].hold_end, c.total - 0.02, 1e-9);
            // The closing beat puts its accent on the last word, "here" at 13.2, although
            // "cameras" is longer.
            EXPECT_EQ(kinetic_test_roles(beats[1]), (std::vector<std::string>{"lead", "lead", "lead", "serif"}));
            EXPECT_NEAR(beats[1].accent_at, 13.2, 1e-9);
            EXPECT_EQ(beats[1].align, "center");
        }
    }
}

TEST(KineticLayout, NothingQualifies) {
    KineticTalk empty;
    EXPECT_TRUE(layout_kinetic_words(empty.inputs()).empty());
    KineticTalk covered;
    covered.say("alpha bravo charlie.", 5.0);
    covered.busy.push_back({4.0, 8.0});
    EXPECT_TRUE(layout_kinetic_words(covered.inputs()).empty());
    // The beat cannot start before 0, which leaves at most 0.01 s of the 0.02 s needed ahead of
    // the first word.
    KineticTalk early;  // a first word at 0.01 s leaves no lead-in
    early.say("wonderful!", 0.01);
    EXPECT_TRUE(layout_kinetic_words(early.inputs()).empty());
}

// A random talk from a vocabulary of weak words, negations, numbers, names and punctuation.
KineticTalk kinetic_test_random(std::mt19937_64& rng) {
    static const std::vector<std::string> vocabulary{"the",
                                                     "and",
                                                     "a",
                                                     "camera",
                                                     "people,",
                                                     "never",
                                                     "nikdy",
                                                     "3x",
                                                     "2024",
                                                     "(25)",
                                                     "Nov\xC3\xA1k",
                                                     "Praze.",
                                                     "works.",
                                                     "bright",
                                                     "klienty!",
                                                     "za",
                                                     "tisíc",
                                                     "nelhali",
                                                     "happy",
                                                     "moment?",
                                                     "quiet",
                                                     "50%",
                                                     "Petr",
                                                     "we",
                                                     "love",
                                                     "žádné",
                                                     "offices",
                                                     "wonderful",
                                                     "simple",
                                                     "jsme",
                                                     "40",
                                                     "words\xE2\x80\xA6",
                                                     "here:",
                                                     "more",
                                                     "ještě"};
    KineticTalk talk;
    std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::size_t count = 20 + rng() % 100;
    double t = unit(rng) * 3.0;
    for (std::size_t n = 0; n < count; ++n) {
        // Words last 0.15 to 0.75 s and about one in seventeen is a filler. One gap in six is a
        // real pause of 0.3 to 1.8 s; the others stay under 0.15 s, so phrases also get long
        // enough to meet the word and time limits.
        const double len = 0.15 + unit(rng) * 0.6;
        talk.add_token(vocabulary[pick(rng)], t, t + len, WordKind::word, rng() % 17 == 0);
        const double gap = rng() % 6 == 0 ? 0.3 + unit(rng) * 1.5 : unit(rng) * 0.15;
        talk.add_token(" ", t + len, t + len + gap, WordKind::spacing);
        t += len + gap;
    }
    talk.total = t + unit(rng) * 2.0;
    for (std::size_t b = rng() % 4; b > 0; --b) {
        const double start = unit(rng) * talk.total;
        // A span may run past the end of the talk or overlap another one, so the code under test
        // has to cope with both.
        talk.busy.push_back({start, start + 0.5 + unit(rng) * 4.0});
    }
    // Picks from all tokens, so an emphasis can also land on a spacing token or a filler.
    for (std::size_t e = rng() % 6; e > 0; --e) talk.emphasis.push_back(rng() % talk.words.size());
    talk.seed = rng();
    talk.has_cta = rng() % 2 == 0;
    talk.cta_start = unit(rng) * talk.total;
    return talk;
}

TEST(KineticProperties, SeededTalks) {
    // The fixed seed makes a failing run repeatable with one toolchain. The standard distributions
    // may yield other values under another library, so the checks below state limits and not exact
    // results.
    std::mt19937_64 rng(20261217);
    // Closed lists: a new layout or role must be added here, or the random talks that reach it
    // will fail.
    const std::set<std::string> layouts{"line", "stack", "neg", "frame", "hud", "type", "behind"};
    const std::set<std::string> roles{"lead", "bold", "serif", "mono"};
    for (int run = 0; run < 300; ++run) {
        const KineticTalk talk = kinetic_test_random(rng);
        const auto in = talk.inputs();
        SCOPED_TRACE("run " + std::to_string(run));

        for (const auto& phrase : kinetic_phrases(in)) {
            ASSERT_FALSE(phrase.empty());
            for (const PhraseWord& w : phrase) {
                // Must be an ASSERT, because the index is used on talk.words right after. Every
                // slot key is a valid index there, so this check also guards the access.
                ASSERT_TRUE(talk.slots.contains(w.word));
                EXPECT_EQ(talk.words[w.word].kind, WordKind::word);
                EXPECT_FALSE(talk.words[w.word].filler);
                // The same tolerance as in the busy-word test: a word may start in a span's last
                // 0.17 s or end in its first 0.1 s. Words shorter than 0.05 s are treated as that
                // long.
                for (const BusySpan& span : talk.busy)
                    EXPECT_FALSE(w.start < span.end - 0.17 && std::max(w.start + 0.05, w.end) > span.start + 0.1);
            }
        }

        const auto beats = layout_kinetic_words(in);
        // The layout has to be a pure function of its inputs, with choices coming from the seed
        // and not from hidden state.
        EXPECT_EQ(layout_kinetic_words(in), beats) << "a second call differs";
        std::map<std::string, int> used;
        for (std::size_t b = 0; b < beats.size(); ++b) {
            const KineticBeat& beat = beats[b];
            SCOPED_TRACE("beat " + std::to_string(b) + " " + beat.layout + " " + std::to_string(beat.start) + " .. " +
                         std::to_string(beat.end) + " / " + std::to_string(beat.hold_end));
            ++used[beat.layout];
            EXPECT_TRUE(layouts.contains(beat.layout)) << beat.layout;
            ASSERT_FALSE(beat.words.empty());
            EXPECT_GE(beat.start, 0.0);
            EXPECT_GE(beat.end - beat.start, 0.55 - 1e-9);
            EXPECT_GE(beat.hold_end, beat.end);
            EXPECT_LE(beat.hold_end, talk.total - 0.02 + 1e-9);
            EXPECT_LE(beat.start, beat.words.front().start - 0.02 + 1e-9);
            if (b > 0) {
                // Compares with the previous beat's end and not with its hold_end, so a held beat
                // may still be showing when the next one starts.
                EXPECT_GE(beat.start, beats[b - 1].end + 0.02 - 1e-9);
            }
            // These two are equivalences: a tag on another layout fails, and so does a hud without
            // one; the same holds for a tilt and the stack.
            EXPECT_EQ(beat.tag.has_value(), beat.layout == "hud");
            EXPECT_EQ(beat.tilt != 0.0, beat.layout == "stack");
            for (const KineticWord& w : beat.words) EXPECT_TRUE(roles.contains(w.role)) << w.role;
            // Compared without a tolerance: the accent time must be the start of one of the beat's
            // own words, exactly.
            EXPECT_TRUE(std::any_of(beat.words.begin(), beat.words.end(),
                                    [&](const KineticWord& w) { return w.start == beat.accent_at; }));
            // No beat stands in a busy span: at most the 0.25 s lead-in may reach into a span's tail.
            for (const BusySpan& span : talk.busy) {
                // A span that begins during or after the beat has to wait until the hold is over;
                // one that began earlier has to be nearly finished when the beat appears.
                if (span.start >= beat.start)
                    EXPECT_LE(beat.hold_end, span.start + 1e-9)
                        << span.start << " .. " << span.end << " of " << talk.total;
                else
                    EXPECT_GE(beat.start, span.end - 0.25 - 1e-9);
            }
        }
        // operator[] adds a zero for a layout that did not occur, so an unused one passes.
        EXPECT_LE(used["hud"], 2);
        EXPECT_LE(used["neg"], 3);
        EXPECT_LE(used["type"], 2);
        EXPECT_LE(used["behind"], 1);
    }
}

TEST(KineticProperties, SeededPlansThroughTheTimeMap) {
    std::mt19937_64 rng(1103109);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::size_t placed = 0;
    for (int run = 0; run < 60; ++run) {
        SCOPED_TRACE("plan " + std::to_string(run));
        const KineticTalk talk = kinetic_test_random(rng);
        EditPlan plan;
        // Builds keep ranges with both ends included. Up to five tokens are cut between two
        // ranges, and a cut may be empty, so ranges can touch. The last one is clipped to the
        // final token, whether that is a word or a space.
        for (std::size_t from = 0; from < talk.words.size();) {
            const std::size_t to = std::min(talk.words.size() - 1, from + 6 + rng() % 40);
            plan.keep.push_back({from, to});
            from = to + 1 + rng() % 6;
        }
        plan.emphasis = talk.emphasis;
        const auto edit = keep_segments(plan, talk.words, KeepSettings{0.0, talk.words.back().end + 1.0, 30.0, 0.1});
        // Everything after this reads *edit, so a refused plan must stop the test here.
        ASSERT_TRUE(edit.has_value());
        const std::vector<std::uint64_t> order = kept_word_order(*edit, talk.words.size());
        std::vector<BusySpan> busy;
        for (std::size_t b = rng() % 4; b > 0; --b) {
            const double start = unit(rng) * edit->total;
            // The start can fall slightly below 0, which puts a span across the beginning of the
            // time line.
            busy.push_back({start - 0.05, start + 1.0 + unit(rng) * 3.0});  // a B-roll clip
        }
        KineticInputs in;
        in.words = talk.words;
        in.order = order;
        // Points into edit, which lives until the end of this run, after the last use of in.
        in.slots = &edit->slots;
        in.emphasis = edit->emphasis;
        in.busy = busy;
        in.total = edit->total;
        // The run number goes into the seed, so the plans differ in their rotation as well as in
        // their words.
        in.seed = edit_seed("clips/talk.mp4", std::to_string(run));
        const auto beats = layout_kinetic_words(in);
        placed += beats.size();
        for (std::size_t b = 0; b < beats.size(); ++b) {
            const KineticBeat& beat = beats[b];
            EXPECT_GE(beat.start, 0.0);
            EXPECT_LE(beat.hold_end, edit->total - 0.02 + 1e-9);
            if (b > 0) {
                EXPECT_GE(beat.start, beats[b - 1].end + 0.02 - 1e-9);
            }
            for (const KineticWord& w : beat.words) {
                ASSERT_TRUE(edit->slots.contains(w.word));
                // Beats must carry output times. After the cuts these differ from the source times
                // in talk.words, a mix-up that talks with equal time lines cannot reveal.
                EXPECT_EQ(w.start, edit->slots.at(w.word).out_start);
            }
            for (const BusySpan& span : busy) {
                if (span.start >= beat.start)
                    EXPECT_LE(beat.hold_end, span.start + 1e-9);
                else
                    EXPECT_GE(beat.start, span.end - 0.25 - 1e-9);
            }
        }
    }
    // Without this bound a layout that gave no beats would pass, since the loops above would have
    // nothing to check. It asks for more than one beat per plan on average.
    EXPECT_GT(placed, 60u);  // the plans do give beats
}

}  // namespace
}  // namespace qb::autoedit::build
