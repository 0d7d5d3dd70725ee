// The countdown of a top list: the motion design's rank cards numbered from the script's ranked
// sections (a wrong rank or count set right, a card outside the entries or a second card of one
// entry taken off, a missing card added), and the review's findings on a script without entries,
// ranks with gaps and a timeline whose cards do not count down.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "production/production.hpp"
#include "runner/runner.hpp"
#include "timeline/timeline.hpp"

namespace qb::runner {
namespace {

using nlohmann::json;

// The catalogue's entry of the rank card, as the motion library describes it.
json rank_card_entry() {
    return {{"name", "rankCountdown"},
            {"min_duration", 2.5},
            {"max_duration", 5},
            {"props",
             {{"type", "object"},
              {"properties",
               {{"rank", {{"type", "integer"}, {"minimum", 1}, {"maximum", 99}}},
                {"title", {{"type", "string"}, {"maxLength", 36}}},
                {"line", {{"type", "string"}, {"maxLength", 60}}},
                {"of", {{"type", "integer"}, {"minimum", 1}, {"maximum", 99}}}}},
              {"required", {"rank", "title"}}}}};
}

production::ScriptSection section(std::string id, std::optional<std::string> label, std::string text) {
    production::ScriptSection s;
    s.id = std::move(id);
    s.purpose = label ? "build" : "hook";
    s.label = std::move(label);
    s.text = std::move(text);
    return s;
}

production::StoryScene scene(std::string id, std::string section_id,
                             std::vector<production::ComponentSpec> parts = {}) {
    production::StoryScene s;
    s.id = std::move(id);
    s.section_id = std::move(section_id);
    s.duration_sec = 4.0;
    s.components = std::move(parts);
    return s;
}

production::ComponentSpec component(std::string name, json props) {
    production::ComponentSpec c;
    c.name = std::move(name);
    c.duration = 3.0;
    c.props = qb::json::Any(std::move(props));
    return c;
}

// A top list whose script counts `labels` down, one scene per section after the hook.
production::Production top_list(std::vector<std::optional<std::string>> labels) {
    production::Production p;
    p.settings.video_type = "top_list";
    p.settings.duration_sec = 45;
    production::Script script;
    script.sections.push_back(section("s0", std::nullopt, "These are the deepest lakes, counted down."));
    for (std::size_t i = 0; i < labels.size(); ++i)
        script.sections.push_back(section(fmt::format("s{}", i + 1), labels[i],
                                          fmt::format("Number {}: Lake Baikal in Siberia. It is very deep.", i)));
    p.script = std::move(script);
    return p;
}

// The rank cards of a storyboard in scene order: name, shown rank and count.
std::vector<std::string> cards_of(const production::Storyboard& storyboard) {
    std::vector<std::string> out;
    for (const auto& s : storyboard.scenes)
        for (const auto& c : s.components) {
            const auto& props = c.props.get();
            if (c.name == "rankCountdown")
                out.push_back(fmt::format("{} #{} of {} {}", s.id, props.value("rank", 0), props.value("of", 0),
                                          props.value("title", "")));
            else if (c.name == "chapterTitle")
                out.push_back(fmt::format("{} chapter #{}", s.id, props.value("number", 0)));
        }
    return out;
}

TEST(Countdown, TheRankCardsAreNumberedFromTheScriptsEntries) {
    auto p = top_list({"#3", "#2", "#1"});
    production::Storyboard board;
    // A card on the hook, a card of #3 that says "#2 of 2", a second card of #3, no card for #2,
    // and #1 opened by a chapter title in its big number variant.
    board.scenes.push_back(scene("sc1", "s0", {component("rankCountdown", {{"rank", 4}, {"of", 4}, {"title", "x"}})}));
    board.scenes.push_back(scene("sc2", "s1", {component("rankCountdown", {{"rank", 2}, {"of", 2}, {"title", "a"}})}));
    board.scenes.push_back(scene("sc3", "s1", {component("rankCountdown", {{"rank", 1}, {"of", 2}, {"title", "b"}})}));
    board.scenes.push_back(scene("sc4", "s2", {component("statCounter", {{"value", 1642}})}));
    // The design's look, which an added card takes from the other cards.
    board.scenes[1].components[0].props.get()["__theme"] = {{"accent", "#E0A030"}};
    board.scenes[1].components[0].props.get()["__font"] = "serif";
    board.scenes.push_back(scene("sc5", "s3", {component("chapterTitle", {{"number", 7}, {"variant", "bigNumber"}})}));
    p.storyboard = board;
    const std::vector<qb::json::Any> catalog = {qb::json::Any(rank_card_entry())};

    auto changes = number_countdown_cards(p, catalog);
    EXPECT_EQ(cards_of(*p.storyboard),
              (std::vector<std::string>{"sc2 #3 of 3 a", "sc4 #2 of 3 Lake Baikal in Siberia", "sc5 chapter #1"}))
        << fmt::format("{}", fmt::join(changes, "\n"));
    // The added card opens its scene over the scene's own graphic, which stays in place.
    ASSERT_EQ(p.storyboard->scenes[3].components.size(), 2u);
    EXPECT_EQ(p.storyboard->scenes[3].components[0].name, "statCounter");
    EXPECT_EQ(p.storyboard->scenes[3].components[1].start, 0.0);
    EXPECT_EQ(p.storyboard->scenes[3].components[1].props.get().value("__font", ""), "serif");
    EXPECT_EQ(p.storyboard->scenes[3].components[1].props.get()["__theme"],
              board.scenes[1].components[0].props.get()["__theme"]);
    EXPECT_GE(p.storyboard->scenes[3].components[1].duration, 2.5);
    EXPECT_EQ(changes.size(), 5u) << fmt::format("{}", fmt::join(changes, "\n"));
    // A second pass finds nothing to change.
    EXPECT_TRUE(number_countdown_cards(p, catalog).empty());

    // Another video type keeps its cards as they are.
    auto other = p;
    other.settings.video_type = "facts";
    other.storyboard->scenes[1].components[0].props.get()["rank"] = 9;
    EXPECT_TRUE(number_countdown_cards(other, catalog).empty());
}

TEST(Countdown, ChapterCardsShowTheChapterTheyOpen) {
    // A top list: the design numbered a chapter card between #3 and #2 as 95; the hook's card
    // opens no entry.
    auto p = top_list({"#3", "#2", "#1"});
    production::Storyboard board;
    board.scenes.push_back(scene("sc1", "s0", {component("chapterTitle", {{"number", 12}, {"title", "Intro"}})}));
    board.scenes.push_back(scene("sc2", "s1", {component("rankCountdown", {{"rank", 3}, {"of", 3}, {"title", "a"}})}));
    board.scenes.push_back(scene("sc3", "s2", {component("chapterTitle", {{"number", 95}, {"title", "Deep"}})}));
    board.scenes.push_back(scene("sc4", "s3", {component("chapterTitle", {{"number", 7}, {"variant", "bigNumber"}})}));
    p.storyboard = board;
    auto changes = number_chapter_cards(p);
    EXPECT_EQ(cards_of(*p.storyboard), (std::vector<std::string>{"sc1 chapter #0", "sc2 #3 of 3 a", "sc3 chapter #2",
                                                                  "sc4 chapter #7"}))
        << fmt::format("{}", fmt::join(changes, "\n"));
    EXPECT_FALSE(p.storyboard->scenes[0].components[0].props.get().contains("number"));
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_TRUE(number_chapter_cards(p).empty());

    // Another type counts its chapters in order; two cards of one section share its number.
    auto story = top_list({std::nullopt, std::nullopt});
    story.settings.video_type = "documentary";
    production::Storyboard chapters;
    chapters.scenes.push_back(scene("sc1", "s1", {component("chapterTitle", {{"number", 40}})}));
    chapters.scenes.push_back(scene("sc2", "s1", {component("chapterTitle", {{"number", 41}})}));
    chapters.scenes.push_back(scene("sc3", "s2", {component("chapterTitle", {{"number", 3}})}));
    story.storyboard = chapters;
    number_chapter_cards(story);
    EXPECT_EQ(cards_of(*story.storyboard),
              (std::vector<std::string>{"sc1 chapter #1", "sc2 chapter #1", "sc3 chapter #2"}));
}

timeline::Scene timeline_scene(std::string id, std::vector<std::pair<long, long>> cards) {
    timeline::Scene s;
    s.id = std::move(id);
    s.duration = 4.0;
    for (auto [rank, of] : cards) {
        timeline::Graphic g;
        g.duration = 3.0;
        g.kind = timeline::GraphicKindComponent{"rankCountdown", qb::json::Any(json{{"rank", rank}, {"of", of}})};
        s.graphics.push_back(std::move(g));
    }
    return s;
}

std::string codes_and_messages(const std::vector<production::QcIssue>& issues) {
    std::string out;
    for (const auto& issue : issues) out += issue.code + ": " + issue.message + "\n";
    return out;
}

TEST(Countdown, TheReviewFindsAListWithoutItsEntriesOrWithABrokenCount) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> labels;
        std::vector<std::vector<std::pair<long, long>>> screen;
        std::string found;
    };
    const std::vector<Case> cases = {
        {"counts down", {"#5", "#4", "#3", "#2", "#1"}, {{{5, 5}}, {{4, 5}}, {{3, 5}}, {{2, 5}}, {{1, 5}}}, ""},
        {"best first", {"#1", "#2", "#3"}, {{{1, 3}}, {}, {{2, 3}}, {{3, 3}}}, ""},
        {"gaps on screen",
         {"#5", "#4", "#3", "#2", "#1"},
         {{{4, 4}}, {}, {{2, 4}}, {{1, 4}}},
         "countdown_ranks: The countdown on screen shows #4, #2, #1; the script counts 5 entries, #5 to #1. Cards "
         "with another count: #4 of 4, #2 of 4, #1 of 4.\n"},
        {"nothing on screen",
         {"#3", "#2", "#1"},
         {{}, {}},
         "countdown_ranks: No rank is on screen: the script counts 3 entries, #3 to #1.\n"},
        {"a story",
         {std::nullopt, std::nullopt},
         {{{1, 1}}},
         "countdown_entries: The top list's script has no ranked entries – it reads as one story, not as a "
         "countdown.\n"},
        {"ranks with gaps",
         {"#5", "#3", "#1"},
         {},
         "countdown_entries: The script ranks its entries #5, #3, #1 – a list of 3 needs every rank from #3 to #1 "
         "once.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = top_list(c.labels);
        timeline::Timeline timeline;
        for (std::size_t i = 0; i < c.screen.size(); ++i)
            timeline.scenes.push_back(timeline_scene(fmt::format("sc{}", i + 1), c.screen[i]));
        p.timeline = timeline;
        EXPECT_EQ(codes_and_messages(countdown_issues(p)), c.found);
    }
    // The count the user asked for is held against the script's.
    auto asked = top_list({"#4", "#3", "#2", "#1"});
    asked.settings.video_type_options["itemCount"] = qb::json::Any(json(5));
    EXPECT_EQ(codes_and_messages(countdown_issues(asked)),
              "countdown_entries: The script has 4 entries; the list was asked for 5.\n");
    // So is a count the topic states.
    auto stated = top_list({"#4", "#3", "#2", "#1"});
    stated.prompt = "Top 5 deepest lakes";
    EXPECT_EQ(codes_and_messages(countdown_issues(stated)),
              "countdown_entries: The script has 4 entries; the list was asked for 5.\n");
    // Only a top list is checked.
    auto explainer = top_list({std::nullopt});
    explainer.settings.video_type = "explainer";
    EXPECT_TRUE(countdown_issues(explainer).empty());
}

}  // namespace
}  // namespace qb::runner
