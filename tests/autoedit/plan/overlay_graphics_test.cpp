// Overlay graphics of the enlivening pass: the candidates the words suggest and their placement.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/plan/plan.hpp"
#include "plan_fixture.hpp"

namespace qb::autoedit::plan {
namespace {

using Json = nlohmann::json;
using test_fixture::add_words;
using test_fixture::find_word;
using test_fixture::whole_timing;

// Tests the two halves of overlay graphics separately. For the candidates, short Czech sentences
// become a transcript, and propose_graphic_candidates turns its words and the chosen emphasis
// words into components with props, a start word and a priority. For the placement, the Placement
// fixture replaces speech with an even grid of word times and hands made-up candidates to
// place_graphic_candidates, along with graphics already present and busy intervals. The expected
// order in both halves is part of the check, since priority and time decide which candidate gets a
// place.
std::vector<GraphicCandidate> candidates_of(const PlanTiming& timing, const std::vector<std::uint64_t>& emphasis,
                                            std::string_view component = {}) {
    auto all = propose_graphic_candidates(timing, build_plan_words(timing), emphasis);
    if (component.empty()) return all;
    std::erase_if(all, [&](const GraphicCandidate& c) { return c.component != component; });
    return all;
}

// The call to action is in the third sentence; the first two are ordinary talk. Each end time is
// passed on as the next start, so the sentences follow each other. Only the language differs
// between callers.
Transcript cta_sentences(std::string_view language) {
    Transcript t;
    t.language = std::string(language);
    double end = add_words(t, "Dneska mluvíme o tom jak to celé funguje.");
    end = add_words(t, "A taky o tom proč to celé funguje.", end);
    add_words(t, "Klikněte a objednejte nejkvalitnější profesionální konzultaci.", end);
    return t;
}

TEST(GraphicCandidates, TheCallToActionKickerFollowsTheLanguage) {
    struct Case {
        std::string_view language;
        std::string_view kicker;
    };
    // Czech is recognised as cs, cz or ces, in capitals too and with a region after it. Slovak, an
    // empty code and the single letter c get the English kicker.
    for (const Case& c : std::initializer_list<Case>{{"cs-CZ", "ODKAZ POD VIDEEM"},
                                                     {"ces", "ODKAZ POD VIDEEM"},
                                                     {"CZ", "ODKAZ POD VIDEEM"},
                                                     {"cs", "ODKAZ POD VIDEEM"},
                                                     {"sk", "LINK BELOW"},
                                                     {"en", "LINK BELOW"},
                                                     {"c", "LINK BELOW"},
                                                     {"", "LINK BELOW"}}) {
        const PlanTiming timing = whole_timing(cta_sentences(c.language));
        const auto headlines = candidates_of(timing, {}, "kineticHeadline");
        // Stops here when nothing was proposed, because the next line reads the first element.
        ASSERT_FALSE(headlines.empty()) << c.language;
        EXPECT_EQ(headlines[0].props.get().value("kicker", ""), c.kicker) << c.language;
    }
}

TEST(GraphicCandidates, TheCallToActionCardIsCutToThirtyCharacters) {
    const Transcript t = cta_sentences("cs");
    const PlanTiming timing = whole_timing(t);
    const auto cards = candidates_of(timing, {}, "talkCta");
    ASSERT_EQ(cards.size(), 1u);
    // The limit counts characters, not bytes: 14 + 1 + 13 + 1 + 1 = 30, although the accented
    // letters take two bytes each in UTF-8. The cut may fall inside a word, here after the k of
    // "konzultaci". The first letter is capitalised.
    EXPECT_EQ(cards[0].props.get(), Json::parse(R"({"text": "Nejkvalitnější profesionální k"})"));
    EXPECT_EQ(cards[0].at_word, find_word(t, "nejkvalitnější"));
    EXPECT_EQ(cards[0].end_word, find_word(t, "konzultaci."));
    EXPECT_EQ(cards[0].priority, 10u);
    // The headline of the same phrase isn't cut at thirty: it keeps all 39 characters and loses
    // only the full stop. accentWords counts from zero, so 2 is "konzultaci". Its priority of 9
    // lets the card, with 10, go first.
    const auto headline = candidates_of(timing, {}, "kineticHeadline").at(0);
    EXPECT_EQ(headline.props.get(), Json::parse(R"({"text": "Nejkvalitnější profesionální konzultaci",
        "kicker": "ODKAZ POD VIDEEM", "variant": "stack", "accentWords": [2]})"));
    EXPECT_EQ(headline.priority, 9u);

    // An emphasis word in the sentence anchors the phrase instead of its last word.
    const auto anchored = candidates_of(timing, {find_word(t, "objednejte")}, "talkCta");
    EXPECT_EQ(anchored.at(0).props.get()["text"], "Klikněte a objednejte");
}

TEST(GraphicCandidates, BehindTitlesBelongToTheOpening) {
    Transcript t;
    double end = add_words(t, "Tohle jsou naprosto fantastické záběry.");
    end = add_words(t, "Nejkvalitnějšími kamerami točíme.", end);
    // The gap of 5 s puts "pointa" past the first 5 s of the talk, so it can't open a title there.
    add_words(t, "Potom přijde opravdu skvělá pointa celého videa.", end + 5.0);
    const PlanTiming timing = whole_timing(t);
    struct Case {
        std::string what;
        std::vector<std::string_view> emphasis;
        std::vector<std::string> titles;  // "TEXT@priority"
    };
    // "Nejkvalitnějšími" has 16 characters and is passed over for "kamerami", while "jsou" with
    // four is still long enough. "pointa" is among the emphasis words in three cases and never
    // gives a title, as it comes too late. Titles are in capitals, and the opening one has
    // priority 11.
    for (const Case& c : std::initializer_list<Case>{
             {"no emphasis before 5 s gives none", {"pointa"}, {}},
             {"the best emphasis word of the first sentence",
              {"naprosto", "fantastické", "pointa"},
              {"FANTASTICKÉ@11"}},
             {"a word of 15 characters or more is passed over",
              {"Nejkvalitnějšími", "kamerami", "pointa"},
              {"KAMERAMI@11"}},
             {"four letters open a title", {"jsou"}, {"JSOU@11"}},
         }) {
        std::vector<std::uint64_t> emphasis;
        for (auto word : c.emphasis) emphasis.push_back(find_word(t, word));
        std::vector<std::string> titles;
        for (const auto& cand : candidates_of(timing, emphasis, "behindTitle"))
            titles.push_back(cand.props.get().value("text", "") + "@" + std::to_string(cand.priority));
        EXPECT_EQ(titles, c.titles) << c.what;
    }
    // A style that allows two takes a later sentence too, at the lower priority.
    PlanTiming two = timing;
    // Changed on a copy of the timing; with the style's own value the later sentence gives no
    // title.
    two.preset.behind_titles = 2;
    const auto both = candidates_of(two, {find_word(t, "fantastické"), find_word(t, "pointa")}, "behindTitle");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].props.get(), Json::parse(R"({"text": "POINTA"})"));
    EXPECT_EQ(both[1].priority, 4u);
}

TEST(GraphicCandidates, NameTagsTakeTheFirstShortRunOfCapitalisedWords) {
    struct Case {
        std::string what;
        std::vector<std::string> sentences;
        std::optional<std::string> tag;
    };
    // The first word of a sentence is capitalised anyway and doesn't count as a name. Later
    // capitalised words are joined even across a small word, so "Petra Nováka z Brna" loses its
    // "z". The three long names make 29 characters, which is too much for a tag, so the next
    // sentence supplies it.
    for (const Case& c : std::initializer_list<Case>{
             {"names after the first word", {"Dneska tady máme Petra Nováka z Brna."}, "Petra Nováka Brna"},
             {"only the first word capitalised", {"Dneska tady máme hosta."}, std::nullopt},
             {"a long name text gives way to the next sentence",
              {"Tady je Maximilián Alexandr Vondráček.", "Ahoj Petro."},
              "Petro"},
             {"two-letter words are no names", {"Dneska jsme v ČR a EU."}, std::nullopt},
         }) {
        Transcript t;
        double end = 0.0;
        for (const auto& s : c.sentences) end = add_words(t, s, end);
        const auto tags = candidates_of(whole_timing(t), {}, "trackTag");
        if (!c.tag) {
            EXPECT_TRUE(tags.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(tags.size(), 1u) << c.what;
        // The extra brackets keep the macro from splitting its arguments at the commas inside the
        // braces.
        EXPECT_EQ(tags[0].props.get(), (Json{{"text", *c.tag}, {"variant", "label"}})) << c.what;
        EXPECT_EQ(tags[0].priority, 7u);
    }
}

TEST(GraphicCandidates, ListsNeedThreeGroupsAfterStopWordsAreDropped) {
    Transcript t;
    // Commas and the word "a" separate the groups, which gives four here. The second sentence also
    // has four, but "To je" and "no" are only stop words; the two that remain are too few for a
    // list.
    const double end = add_words(t, "Máme kamery, střih, reklamy a klienty.");
    add_words(t, "To je, no, kamera a střih.", end);
    const PlanTiming timing = whole_timing(t);
    const auto lists = candidates_of(timing, {}, "listBuilder");
    ASSERT_EQ(lists.size(), 1u);
    // Words start 0.4 s apart here and each item appears 0.08 s after its word starts. "Střih" is
    // the third word, so 0.8 + 0.08 = 0.88; "Klienty" is the sixth, so 2.0 + 0.08 = 2.08. The
    // first item keeps both of its words.
    EXPECT_EQ(lists[0].props.get(), Json::parse(R"({"items": [
        {"text": "Máme kamery", "at": 0.08}, {"text": "Střih", "at": 0.88}, {"text": "Reklamy", "at": 1.28},
        {"text": "Klienty", "at": 2.08}]})"));
    EXPECT_EQ(lists[0].at_word, 0u);
    EXPECT_EQ(lists[0].end_word, find_word(t, "klienty."));
    const auto checklists = candidates_of(timing, {}, "checklist");
    ASSERT_EQ(checklists.size(), 1u);
    // The checklist has the same items, but carries the word itself as "atWord" instead of a time,
    // and a state.
    EXPECT_EQ(checklists[0].props.get()["items"][1],
              (Json{{"text", "Střih"}, {"state", "done"}, {"atWord", find_word(t, "střih,")}}));
}

TEST(GraphicCandidates, EveryNumberWordWithALabelGivesTwoCandidates) {
    Transcript t;
    const double end = add_words(t, "Za sto korun dostanete tisíc nových fanoušků.");
    add_words(t, "Pak je to 2,5 a to.", end);
    const PlanTiming timing = whole_timing(t);
    std::vector<std::string> seen;
    // Called without emphasis words: numbers are found from the text alone, spelled out or not.
    // The label is taken from the words after the number, with its first letter capitalised. The
    // dump sorts the keys, so the expected strings have label before value.
    for (const auto& c : candidates_of(timing, {})) {
        if (c.component == "statPop" || c.component == "statCounter")
            seen.push_back(c.component + " " + c.props.get().dump());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        R"(statPop {"label":"Korun dostanete","value":100})",
                        R"(statCounter {"label":"Korun dostanete","value":100,"variant":"plain"})",
                        R"(statPop {"label":"Nových fanoušků","value":1000})",
                        R"(statCounter {"label":"Nových fanoušků","value":1000,"variant":"plain"})",
                    }));  // 2,5 has only stop words after it
}

TEST(GraphicCandidates, TheKeyWordTreatments) {
    struct Case {
        std::string what;
        std::string text;
        std::string_view key;
        std::vector<std::string> components;
    };
    // Each case takes away one treatment and leaves the others. "Fantastický" starts its sentence,
    // so there are no words before it to form a longer phrase. "kámoš" has five letters, too few
    // for keywordSpace. The phrase ending in "konzultace" has 39 characters, too long for a slam.
    // The components are compared in the order in which they are proposed.
    for (const Case& c : std::initializer_list<Case>{
             {"a one-word phrase gives no highlight",
              "Ahoj. Fantastický výsledek.",
              "Fantastický",
              {"keywordSlam", "underlineWord", "kineticHeadline", "keywordSpace"}},
             {"five letters give no word in space",
              "Tohle je opravdu kámoš.",
              "kámoš.",
              {"keywordSlam", "underlineWord", "kineticHeadline", "highlightMarker"}},
             {"a long tail gives no slam",
              "Máme nejkvalitnější profesionální konzultace.",
              "konzultace.",
              {"underlineWord", "kineticHeadline", "keywordSpace", "highlightMarker"}},
         }) {
        Transcript t;
        add_words(t, c.text);
        const PlanTiming timing = whole_timing(t);
        std::vector<std::string> components;
        for (const auto& cand : candidates_of(timing, {find_word(t, c.key)})) {
            // These two may also come up for such short texts, but they aren't treatments of the
            // key word and have no place in the expected lists.
            if (cand.component == "behindTitle" || cand.component == "iconPop") continue;
            components.push_back(cand.component);
        }
        EXPECT_EQ(components, c.components) << c.what;
    }
}

// Placement over word positions that play at a hundredth of a second each, 40 s long.
struct Placement {
    PlanTiming timing;
    std::vector<GraphicCue> graphics;
    std::vector<BusyInterval> busy;

    Placement() {
        Transcript t;
        // One real word is enough to build a valid timing; the grid below then replaces its times.
        add_words(t, "slovo");
        timing = whole_timing(t);
        // The word number is the time in hundredths of a second, so word 250 plays at 2.50 s. The
        // last one, 4000, falls on the duration of 40 s. Only the times exist for these positions,
        // not texts.
        for (std::uint64_t w = 0; w <= 4000; ++w) timing.time_of_word[w] = static_cast<double>(w) / 100.0;
        timing.duration = 40.0;
        timing.preset.graphic_spacing_sec = 3;
    }
    // Adding 0.5 before the cast rounds to the nearest word; a product a hair below a whole number
    // would otherwise drop to the word before. Seconds must lie between 0 and 40 to hit the grid.
    static std::uint64_t at(double seconds) { return static_cast<std::uint64_t>(seconds * 100.0 + 0.5); }
    // Takes the candidates by value, so a caller's table stays intact. The placed ones join the
    // graphics already present, and the number added is returned.
    std::size_t place(std::vector<GraphicCandidate> candidates) {
        return place_graphic_candidates(timing, std::move(candidates), graphics, busy);
    }
    // Lists the graphics in their stored order without sorting, so the tests also see that new
    // ones are put in by time. It needs words on the grid, because the time is read without a
    // check.
    std::vector<std::string> placed() const {
        std::vector<std::string> out;
        for (const auto& g : graphics) {
            char line[64];
            std::snprintf(line, sizeof line, "%s@%.2f", g.component.c_str(), *word_time(timing, g.at_word));
            out.emplace_back(line);
        }
        return out;
    }
};

GraphicCandidate proposal(std::string component, double seconds, std::uint32_t priority = 5,
                          Json props = Json::object()) {
    return GraphicCandidate{std::move(component), ::qb::json::Any(props), Placement::at(seconds), priority, std::nullopt};
}

GraphicCue placed_cue(std::string component, double seconds, Json props = Json::object()) {
    return GraphicCue{Placement::at(seconds), std::nullopt, std::move(component), ::qb::json::Any(props)};
}

TEST(GraphicPlacement, TheTargetCountsEveryGraphicButTheTwoExemptOnes) {
    Placement p;
    p.timing.duration = 30.0;
    p.timing.preset.graphic_spacing_sec = 4;  // floor(30 / 4.6) = 6
    // Six graphics already reach the target, so underlineWord is refused despite its priority of
    // 9, well above the others.
    for (double s : {0.0, 5.0, 10.0, 15.0, 20.0, 25.0}) p.graphics.push_back(placed_cue("iconPop", s));
    // talkCta and the first behindTitle get in over the full target, and although they sit only
    // 2.0 s and 2.5 s from an iconPop. The second behindTitle has the same priority but a later
    // time, and finds the one allowed title taken.
    const std::size_t added = p.place(
        {proposal("underlineWord", 27.5, 9), proposal("talkCta", 27.0, 1, {{"text", "Klikněte"}}),
         proposal("behindTitle", 2.5, 1, {{"text", "TITUL"}}), proposal("behindTitle", 12.5, 1, {{"text", "DRUHÝ"}})});
    EXPECT_EQ(added, 2u);
    EXPECT_EQ(p.placed(),
              (std::vector<std::string>{"iconPop@0.00", "behindTitle@2.50", "iconPop@5.00", "iconPop@10.00",
                                        "iconPop@15.00", "iconPop@20.00", "iconPop@25.00", "talkCta@27.00"}));

    // A behindTitle the model placed keeps every other one out.
    Placement q;
    q.graphics.push_back(placed_cue("behindTitle", 1.0, {{"text", "MODEL"}}));
    EXPECT_EQ(q.place({proposal("behindTitle", 20.0, 11, {{"text", "TITUL"}})}), 0u);
}

TEST(GraphicPlacement, TimingTests) {
    struct Case {
        std::string what;
        std::vector<GraphicCue> present;
        std::vector<BusyInterval> busy;
        std::vector<GraphicCandidate> candidates;
        std::vector<std::string> placed;
    };
    const Json slam = {{"text", "Velký střih"}};
    const Json word = {{"word", "KAMERY"}};
    // The duration is 40 s: a start at 38.9 leaves 1.1 s, which is too little, while 38.75 leaves
    // 1.25 s. Full-frame graphics need more distance than others, so a cutaway 4 s after
    // numberWorld goes and one 6.5 s after it stays. For the ordinary gap, at a spacing of 3 s,
    // 2.0 s after iconPop is too close and 2.5 s before it is enough. In the last case lowerThird
    // and barChart fail as components, -4 and "bogus" fail as props.
    const std::vector<Case> cases = {
        {"38.9 s into 40 s is too late, 38.75 s is not",
         {},
         {},
         {proposal("iconPop", 38.9), proposal("underlineWord", 38.75)},
         {"underlineWord@38.75"}},
        {"two slams 5 s apart keep the first, 6.5 s is enough",
         {},
         {},
         {proposal("keywordSlam", 2.0, 7, slam), proposal("keywordSlam", 7.0, 7, slam),
          proposal("keywordSlam", 13.5, 7, slam)},
         {"keywordSlam@2.00", "keywordSlam@13.50"}},
        {"a cutaway 4 s after a full-frame graphic is dropped",
         {placed_cue("numberWorld", 10.0)},
         {},
         {proposal("keywordSpace", 14.0, 4, word), proposal("keywordSpace", 16.5, 4, word)},
         {"numberWorld@10.00", "keywordSpace@16.50"}},
        {"the gap holds around present graphics",
         {placed_cue("iconPop", 10.0)},
         {},
         {proposal("underlineWord", 12.0), proposal("underlineWord", 7.5)},
         {"underlineWord@7.50", "iconPop@10.00"}},
        {"B-roll keeps graphics off, but not the call-to-action card",
         {},
         {{10.0, 11.0}},
         {proposal("statCounter", 9.5, 7, {{"value", 3}}), proposal("talkCta", 9.5, 10, {{"text", "Klikněte"}}),
          proposal("iconPop", 12.0)},
         {"talkCta@9.50", "iconPop@12.00"}},
        {"components that are not overlay-safe or whose props fail are never placed",
         {},
         {},
         {proposal("lowerThird", 5.0, 9, {{"title", "T"}}), proposal("barChart", 10.0, 9),
          proposal("statCounter", 15.0, 9, {{"value", -4}}), proposal("iconPop", 20.0, 1, {{"bogus", 1}})},
         {}},
    };
    for (const auto& c : cases) {
        Placement p;
        p.graphics = c.present;
        p.busy = c.busy;
        p.place(c.candidates);
        EXPECT_EQ(p.placed(), c.placed) << c.what;
    }
}

TEST(GraphicPlacement, LooksTakeTurnsAndTheSafeRectIsFilledIn) {
    Placement p;
    // Priorities fall from 10 to 4 as the times rise, so the candidates are handled in the order A
    // to G. A is refused for its unknown property but has used up the first headline look, so B
    // gets split and E gets rise. F brings its own variant, wave, and keeps it. D's safeRect of 5
    // is replaced by the program's rectangle.
    p.place({proposal("kineticHeadline", 1.0, 10, {{"text", "A"}, {"bogus", true}}),  // dropped, still counts
             proposal("kineticHeadline", 2.0, 9, {{"text", "B"}}), proposal("underlineWord", 8.0, 8, {{"text", "C"}}),
             proposal("keywordSlam", 14.0, 7, {{"text", "D"}, {"safeRect", 5}}),
             proposal("kineticHeadline", 20.0, 6, {{"text", "E"}}),
             proposal("kineticHeadline", 27.0, 5, {{"text", "F"}, {"variant", "wave"}}),
             proposal("underlineWord", 32.0, 4, {{"text", "G"}})});
    std::vector<std::string> looks;
    for (const auto& g : p.graphics) {
        const Json& props = g.props.get();
        // underlineWord keeps its look in "mark" and the others in "variant", so the second lookup
        // serves as the default of the first.
        looks.push_back(props.value("text", "") + ":" + props.value("variant", props.value("mark", "")));
        EXPECT_EQ(props["safeRect"], safe_rect_value()) << g.component;
    }
    EXPECT_EQ(looks, (std::vector<std::string>{"B:split", "C:highlight", "D:fill", "E:rise", "F:wave", "G:double"}));
}

TEST(GraphicPlacement, PriorityThenTimeDecidesWhoGoesFirst) {
    Placement p;
    // underlineWord has the highest priority and takes 11.0 s first. The other two, 1 s and 2 s
    // before it, are then too close, even though they play earlier.
    p.place({proposal("iconPop", 10.0, 5), proposal("underlineWord", 11.0, 6), proposal("highlightMarker", 9.0, 5)});
    EXPECT_EQ(p.placed(), (std::vector<std::string>{"underlineWord@11.00"}));
    Placement q;
    // With equal priorities the earlier time goes first, not the order of the list, so 9.0 s wins
    // and blocks 10.0 s.
    q.place({proposal("iconPop", 10.0, 5), proposal("highlightMarker", 9.0, 5)});
    EXPECT_EQ(q.placed(), (std::vector<std::string>{"highlightMarker@9.00"}));
}

}  // namespace
}  // namespace qb::autoedit::plan
