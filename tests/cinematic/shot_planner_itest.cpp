// The shot-list planner and the on-screen text proofreading through the real gateway against the
// cloud stand-in: one good answer, a rejected answer and its second attempt, the fallback after
// two bad answers, the provider failures that stop the production and a cancel between the calls;
// the proofreading pass with a crafted answer.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agent_fixture.hpp"
#include "cinematic/proofreading.hpp"
#include "cinematic/shot_planner.hpp"
#include "motion_design/catalog.hpp"
#include "production/production.hpp"
#include "styles/styles.hpp"
#include "test_paths.hpp"

namespace qb::cinematic {
namespace {

using nlohmann::json;

// Puts the planner and the proofreading pass behind one fixture. A test queues answers or sets a
// failure first, then makes the call, because the call uses up what is waiting. It then compares
// three records: the returned scenes or changed production, the request bodies in sent(), and the
// log in lines. GoogleTest builds a new fixture object for each test, so a test may change the
// catalogue or the cancel flag without touching the next one.
class ShotPlanner : public agents::test::AgentStandinTest {
protected:
    // Seven sections of one sentence each, s1 to s7. Tests rely on the positions: one rewrites
    // sections 1 and 5, another reads the sixth scene of the sentence split, so adding, removing
    // or reordering sentences here changes what they check.
    production::Script script() const {
        production::Script s;
        const std::vector<std::string> sentences = {
            "At nine in the morning a burning ship drifted towards the crowded pier.",
            "The freighter carried tons of explosives.",
            "Nobody on the quay knew what was in its hold.",
            "Children ran down to the water to watch the fire.",
            "A railway clerk sent one last telegram to stop the trains.",
            "Then the whole harbour disappeared in a white flash.",
            "The blast flattened two square kilometres of the city.",
        };
        for (std::size_t i = 0; i < sentences.size(); ++i) {
            production::ScriptSection section;
            section.id = "s" + std::to_string(i + 1);
            section.purpose = i == 0 ? "hook" : "context";
            section.text = sentences[i];
            section.est_sec = 3.6;
            s.sections.push_back(std::move(section));
        }
        // The total has to agree with the sections: 7 × 3.6 s = 25.2 s. Change it together with
        // the list or the per-section time.
        s.estimated_sec = 25.2;
        return s;
    }

    // The era and place come back word for word in the fallback shots ("1917 Halifax harbour").
    // The hero object stays unset here; the test that needs one sets it on its own copy.
    StyleBible bible() const {
        StyleBible b;
        b.medium = "film35";
        b.palette = "smoke grey and ember orange";
        b.graphics_lang = "cinema";
        b.era = "1917";
        b.place = "Halifax harbour";
        return b;
    }

    // Runs the planner with the fixed script, bible and catalogue, so the answers, the session and
    // the context are what differ between the tests that use it. The context is a parameter so
    // that a test can replace its log callback first.
    Result<std::vector<production::StoryScene>> plan(const agents::AgentContext& ctx) {
        production::ProductionSettings settings;
        settings.video_type = "explainer";
        // Both settings are answered by fixed lambdas, cloud images on and footage off, so the
        // plan doesn't depend on the settings of the machine running the test.
        const ShotListEnvironment environment{.cloud_images_available = [] { return true; },
                                              .youtube_footage_mode = [] { return std::string("off"); }};
        return plan_shot_list(ctx, "The Halifax explosion", settings, script(), styles::builtin_styles().front(),
                              bible(), catalogue, environment);
    }

    // Matches the start of a line, so a test can leave out a tail with changing numbers. It also
    // makes the negative checks broad: logged("Warning:") being false rules out every line that
    // starts that way, whatever its cause.
    bool logged(std::string_view start) const {
        for (const auto& line : lines)
            if (line.starts_with(start)) return true;
        return false;
    }

    std::vector<motion_design::CatalogComponent> catalogue =
        motion_design::read_motion_catalog(std::filesystem::path(test::fixtures_dir) / "motion").value();
};

// Joins the narrations with single spaces, so "A." and "B." give "A. B.". Compared with
// script_text(), this shows that no word was lost, added or moved, without fixing how many scenes
// the planner makes or where it cuts.
std::string narrations(const std::vector<production::StoryScene>& scenes) {
    std::string out;
    for (const auto& s : scenes) out += (out.empty() ? "" : " ") + s.narration;
    return out;
}

// Must join in exactly the same way as narrations(), or the comparisons of the two would fail on
// spacing alone.
std::string script_text(const production::Script& s) {
    std::string out;
    for (const auto& section : s.sections) out += (out.empty() ? "" : " ") + section.text;
    return out;
}

TEST_F(ShotPlanner, AGoodFirstAnswerIsUsedWithoutASecondCall) {
    auto scenes = plan(context());
    ASSERT_TRUE(scenes) << scenes.error().display();
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(narrations(*scenes), script_text(script()));
    for (const auto& scene : *scenes) {
        // Stops the test before the next line dereferences an empty optional.
        ASSERT_TRUE(scene.cine);
        EXPECT_FALSE(scene.cine->shot.empty());
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with("Film mode – profile \"explainer\": scene ≈ ")) << lines.front();
    EXPECT_FALSE(logged("Warning:"));
    EXPECT_FALSE(logged("Shot list – second attempt"));
}

TEST_F(ShotPlanner, TheStandinCutsALongSectionIntoAboutTheAskedScenes) {
    // Builds its own script, since plan() is tied to the seven short sections. Here a single
    // section holds all eight sentences, so the scene count depends on how that section is cut.
    production::Script one;
    production::ScriptSection section;
    section.id = "s1";
    section.text =
        "The ship entered the narrows at dawn. A second ship came the other way. The pilots argued over the "
        "whistle. The two hulls touched near the pier. Sparks fell into the hold. Smoke rose over the deck. The crew "
        "took to the boats. Crowds gathered on the hill above.";
    section.est_sec = 12.8;
    one.sections.push_back(section);
    one.estimated_sec = 12.8;
    production::ProductionSettings settings;
    settings.video_type = "explainer";
    const ShotListEnvironment environment{.cloud_images_available = [] { return true; },
                                          .youtube_footage_mode = [] { return std::string("off"); }};
    auto scenes = plan_shot_list(context(), "The Halifax explosion", settings, one, styles::builtin_styles().front(),
                                 bible(), catalogue, environment);
    ASSERT_TRUE(scenes) << scenes.error().display();
    // Eight sentences, fewer scenes asked for: neighbours join, the words unchanged.
    const auto system = sent().at(0)["system"].get<std::string>();
    const auto at = system.find("SHOT LIST of about ");
    ASSERT_NE(at, std::string::npos);
    // The searched phrase is 19 characters long, so the number starts at at + 19. std::stoul reads
    // the digits and stops at the first other character: "SHOT LIST of about 4 shots" would give
    // 4.
    const auto asked = std::stoul(system.substr(at + 19));
    // With eight or more scenes asked for, no sentences would have to be joined and the checks
    // below would no longer test the joining.
    ASSERT_LT(asked, 8u);
    EXPECT_EQ(scenes->size(), asked);
    EXPECT_EQ(narrations(*scenes), one.sections[0].text);
    EXPECT_FALSE(logged("Warning:"));
    for (const auto& scene : *scenes) EXPECT_GE(agents::count_words(scene.cine->shot), 20u) << scene.cine->shot;
}

TEST_F(ShotPlanner, ARejectedAnswerGetsOneSecondAttemptWithTheReason) {
    queue_answer("storyboard", {{"json", {{"scenes", json::array()}}}});
    auto scenes = plan(context());
    ASSERT_TRUE(scenes) << scenes.error().display();
    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["parts"].size(), 1u);
    ASSERT_EQ(bodies[1]["parts"].size(), 2u);
    // The second request repeats the first one unchanged, system text included, and puts the
    // reason for the rejection in a part of its own at the end.
    EXPECT_EQ(bodies[1]["parts"][0], bodies[0]["parts"][0]);
    EXPECT_EQ(bodies[1]["system"], bodies[0]["system"]);
    const auto extra = bodies[1]["parts"][1]["text"].get<std::string>();
    EXPECT_TRUE(extra.starts_with("YOUR PREVIOUS ANSWER WAS REJECTED: no scenes. Return the full shot list: about "))
        << extra;
    EXPECT_TRUE(logged("Warning: shot list unusable (no scenes) – AI gets a second attempt."));
    EXPECT_TRUE(logged("Shot list – second attempt: graphics "));
    // The rejected answer had no scenes, so its share of graphics is reported as 0 %. That figure
    // stands at the end of the line, where logged() can't match it, hence the separate loop.
    bool first_share_zero = false;
    for (const auto& line : lines) first_share_zero |= line.ends_with("(first 0 %)");
    EXPECT_TRUE(first_share_zero);
    EXPECT_EQ(narrations(*scenes), script_text(script()));
}

TEST_F(ShotPlanner, TwoBadAnswersFallBackToSentencesWithTheMoveCycle) {
    queue_answer("storyboard", {{"json", {{"scenes", json::array()}}}});
    // The second answer is bad in another way: the scenes key is absent, where the first had an
    // empty list. Both count as unusable, and the two requests sent show that no third attempt
    // follows.
    queue_answer("storyboard", {{"json", {{"other", 1}}}});
    auto scenes = plan(context());
    ASSERT_TRUE(scenes) << scenes.error().display();
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_TRUE(logged("Warning: the second shot list is unusable too – shots will be split by script sentences."));
    // Guards the fixed indexes below, the highest of which is 5. The script has seven sentences,
    // so a split by sentences reaches it.
    ASSERT_GE(scenes->size(), 6u);
    const auto& sixth = (*scenes)[5];
    ASSERT_TRUE(sixth.cine);
    EXPECT_EQ(sixth.cine->move, "push-in");
    EXPECT_EQ(sixth.camera, "slowPushIn");
    EXPECT_EQ((*scenes)[1].cine->move, "pull-out");
    EXPECT_EQ((*scenes)[4].camera, "panUp");
    // The fallback has no shot description from the AI, so it makes one from a fixed opening, the
    // scene's own narration and the bible's era and place. The same text becomes the visual.
    EXPECT_EQ(sixth.cine->shot, "A film still of this moment: " + sixth.narration + ". 1917 Halifax harbour");
    EXPECT_EQ(sixth.visual, sixth.cine->shot);
    EXPECT_EQ(sixth.asset_kind, "aiImage");
    EXPECT_EQ(narrations(*scenes), script_text(script()));
}

TEST_F(ShotPlanner, AnOutOfCreditProviderStopsWithoutAStoryboard) {
    // Makes the language model path answer with status 402. Unlike an unusable answer, this must
    // end the plan with an error: no warning is logged, so neither the second attempt nor the
    // split by sentences has been announced.
    ASSERT_TRUE(standin->control("POST", "/_standin/inject",
                                 json{{"path", "/v1/ai/llm"},
                                      {"status", 402},
                                      {"code", "insufficient_credits"},
                                      {"message", "No credit left."}}));
    auto scenes = plan(context());
    ASSERT_FALSE(scenes);
    EXPECT_EQ(scenes.error().kind(), ErrorKind::Other);
    EXPECT_TRUE(scenes.error().display().find("The AI provider (Anthropic) is out of credit") != std::string::npos)
        << scenes.error().display();
    EXPECT_FALSE(logged("Warning:"));
}

TEST_F(ShotPlanner, ASignedOutUserIsStopped) {
    cloud::install_cloud_session(nullptr);
    auto scenes = plan(context());
    ASSERT_FALSE(scenes);
    EXPECT_EQ(scenes.error().kind(), ErrorKind::Other);
    EXPECT_NE(scenes.error().display().find("The AI provider rejected the sign-in (key or account) – production "
                                            "stopped. Details: Sign in to your ORVANTE account"),
              std::string::npos)
        << scenes.error().display();
    EXPECT_TRUE(sent().empty());
}

TEST_F(ShotPlanner, ACancelDuringTheSecondCallEndsWithCancelled) {
    queue_answer("storyboard", {{"json", {{"scenes", json::array()}}}});
    auto ctx = context();
    // Replaces the fixture's log callback to get a hook between the two calls: the warning is
    // logged after the first answer is rejected and before the second request goes out. The new
    // callback still has to fill lines, because logged() reads them.
    ctx.log = [this](std::string_view line) {
        lines.emplace_back(line);
        if (line.starts_with("Warning: shot list unusable")) cancelled = true;
    };
    auto scenes = plan(ctx);
    ASSERT_FALSE(scenes);
    EXPECT_EQ(scenes.error().kind(), ErrorKind::Cancelled);
    // One request means the cancel was noticed before the second was sent. The result is Cancelled
    // rather than a fallback plan, so the job doesn't carry on with sentence shots.
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_FALSE(logged("Warning: the second shot list is unusable too"));
}

TEST_F(ShotPlanner, AStoryIsAlignedWithItsScriptAndKeepsTheHeroObjectWhereItsLineNamesIt) {
    auto story = script();
    // The word "iron" is put into this line so that it counts as naming the hero object, although
    // the anchor is a different thing. The second shot therefore keeps the object.
    story.sections[1].text = "The freighter carried tons of explosives and one iron anchor.";
    story.sections[5].text = "Then the whole harbour disappeared \u2013 in a white flash.";
    json shots = json::array();
    for (std::size_t i = 0; i < story.sections.size(); ++i) {
        auto narration = story.sections[i].text;
        // The answer leaves out the dash that the script has between two spaces. This one missing
        // word is enough to make the narration differ from the script and set off the new split.
        if (i == 5) narration = "Then the whole harbour disappeared in a white flash.";
        shots.push_back({{"sectionId", story.sections[i].id},
                         {"narration", narration},
                         {"source", "aiImage"},
                         {"shot", "Wide view of the harbour at dawn, a rusty tamping iron lying on the quay."},
                         {"move", i % 2 == 0 ? "push-in" : "pull-out"}});
    }
    queue_answer("storyboard", {{"json", {{"scenes", shots}}}});
    auto b = bible();
    // The log refers to this object by the single word "iron". All seven shots show it; sc2 keeps
    // it through its line and sc7 as the last film shot, which leaves the five listed below.
    b.hero_object = "a rusty tamping iron with a pointed tip";
    production::ProductionSettings settings;
    settings.video_type = "story";
    const ShotListEnvironment environment{.cloud_images_available = [] { return true; },
                                          .youtube_footage_mode = [] { return std::string("off"); }};
    auto scenes = plan_shot_list(context(), "The Halifax explosion", settings, story, styles::builtin_styles().front(),
                                 b, catalogue, environment);
    ASSERT_TRUE(scenes) << scenes.error().display();
    EXPECT_EQ(sent().size(), 1u);
    // The dash standing alone is a word of its own: the script is split across the shots again.
    EXPECT_TRUE(logged("Warning: narration in the shots differs from the script"));
    EXPECT_EQ(narrations(*scenes), script_text(story));
    EXPECT_TRUE(
        logged("Tarn: hero object \"iron\" taken out of 5 shot(s) whose line does not mention it: sc1, sc3, "
               "sc4, sc5, sc6"))
        << ::testing::PrintToString(lines);
    // The whole clause after the comma goes, not just the object's name, and the sentence still
    // ends with its full stop. The visual is changed along with the shot.
    EXPECT_EQ((*scenes)[0].cine->shot, "Wide view of the harbour at dawn.");
    EXPECT_EQ((*scenes)[0].visual, "Wide view of the harbour at dawn.");
    // The line that names the object and the last film shot keep it.
    EXPECT_EQ((*scenes)[1].cine->shot, "Wide view of the harbour at dawn, a rusty tamping iron lying on the quay.");
    EXPECT_EQ((*scenes)[6].cine->shot, "Wide view of the harbour at dawn, a rusty tamping iron lying on the quay.");
}

TEST_F(ShotPlanner, TheStandinOpensEveryItemOfAListWithItsRankCardCountingDown) {
    production::ProductionSettings settings;
    settings.video_type = "top_list";
    const ShotListEnvironment environment{.cloud_images_available = [] { return true; },
                                          .youtube_footage_mode = [] { return std::string("off"); }};
    // A hook, five entries of two sentences each and an ending.
    production::Script list;
    const std::vector<std::string> texts = {
        "Five ships shaped the harbour of Halifax.",
        "The freighter carried tons of explosives. Nobody on the quay knew what was in its hold.",
        "The relief ship was slow to turn. Its crew waved the burning ship away.",
        "The tug came too late to help. Its captain saw the fire climb the masts.",
        "The cruiser lay at anchor near the pier. Its sailors ran to the boats.",
        "The steamer brought help from Boston. Its doctors worked through the night.",
        "The blast flattened two square kilometres of the city.",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        production::ScriptSection section;
        section.id = "s" + std::to_string(i + 1);
        section.purpose = i == 0 ? "hook" : i + 1 == texts.size() ? "payoff" : "build";
        // Labels run downwards: i = 1 gives "#5" and i = 5 gives "#1". The hook (i = 0) and the
        // ending (i = 6) get none, which sets them apart from the entries.
        if (i > 0 && i + 1 < texts.size()) section.label = "#" + std::to_string(6 - i);
        section.text = texts[i];
        section.est_sec = 4;
        list.sections.push_back(std::move(section));
    }
    list.estimated_sec = 28;
    auto scenes = plan_shot_list(context(), "Top 5 ships of the Halifax explosion", settings, list,
                                 styles::builtin_styles().front(), bible(), catalogue, environment);
    ASSERT_TRUE(scenes) << scenes.error().display();
    EXPECT_EQ(narrations(*scenes), script_text(list));
    std::vector<json> cards;
    // Remembers whether the scene before was a graphic, so two in a row fail at the second one. It
    // has to be updated after the check, not before.
    bool after_graphic = false;
    for (std::size_t i = 0; i < scenes->size(); ++i) {
        const auto& shot = *(*scenes)[i].cine;
        const bool graphic = !shot.graphic.empty();
        // The hook is a film shot, and so is the ending of a format without a line in big type; no
        // text graphic follows another.
        if (i == 0 || i + 1 == scenes->size()) EXPECT_FALSE(graphic) << "scene " << i + 1;
        EXPECT_FALSE(graphic && after_graphic) << "scene " << i + 1;
        after_graphic = graphic;
        // Cards are collected in scene order, so comparing them with the ranks by index also
        // checks that they count down.
        if (shot.graphic == "rankCountdown") cards.push_back(shot.graphic_props.get());
    }
    // Every section between the hook and the ending is an entry, five in all; each opens with its
    // rank card, counting down, before the entry's pictures.
    ASSERT_EQ(cards.size(), 5u) << ::testing::PrintToString(lines);
    const int ranks[] = {5, 4, 3, 2, 1};
    for (std::size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(cards[i]["rank"], ranks[i]) << cards[i].dump();
        EXPECT_EQ(cards[i]["of"], 5) << cards[i].dump();
        // value() returns the empty default when the key is missing, so a card without a title
        // fails the check instead of throwing.
        EXPECT_FALSE(cards[i].value("title", "").empty()) << cards[i].dump();
    }
}

// ---------------------------------------------------------------- proofreading

production::StoryScene graphic_scene(std::string id, std::string component, json props, std::string overlay = {}) {
    production::StoryScene scene;
    scene.id = std::move(id);
    scene.narration = "The harbour burned.";
    production::CineShot cine;
    // An empty component makes a film shot, whose overlay is then its one text to proofread. With
    // a component, the texts in its props are proofread too.
    cine.source = component.empty() ? "aiImage" : "graphic";
    cine.graphic = std::move(component);
    cine.graphic_props = ::qb::json::Any(props);
    cine.overlay_text = std::move(overlay);
    scene.cine = std::move(cine);
    return scene;
}

TEST_F(ShotPlanner, ProofreadingAppliesOnlyTheChecksItPasses) {
    production::Production production;
    production.settings.language = "fr-FR";
    production::Storyboard storyboard;
    storyboard.scenes.push_back(graphic_scene("sc1", "quoteCard", {{"quote", "The harbour was destroied"}}));
    // A caption the catalogue allows only in its two spellings.
    catalogue.emplace_back(json{
        {"name", "captionCard"},
        {"props",
         {{"type", "object"},
          {"properties", {{"caption", {{"type", "string"}, {"enum", {"Halifax harbour", "Halifax Harbour"}}}}}}}}});
    storyboard.scenes.push_back(graphic_scene("sc2", "captionCard", {{"caption", "Halifax harbour"}}));
    storyboard.scenes.push_back(graphic_scene("sc3", "", json(nullptr), "Halifax"));
    // The slash in "km/h" is there on purpose: ids have the form scene/key, so it travels as
    // "km~1h", the JSON Pointer escape, and must be turned back before the prop is written.
    storyboard.scenes.push_back(
        graphic_scene("sc4", "quoteCard", {{"quote", "One last telegram"}, {"km/h", "Speed of the wave"}}));
    storyboard.scenes[3].narration = "Let's dive into the untold story.";
    production.storyboard = std::move(storyboard);

    // Of the six items, two are applied: sc1/quote and sc4/km~1h. The caption isn't one of its
    // allowed spellings, the overlay of 7 characters would grow to 26 where 7 + 2 + 8 = 17 is the
    // limit, sc9 doesn't exist, and sc4/quote comes back unchanged.
    queue_answer("review", {{"json",
                             {{"items",
                               {{{"id", "sc1/quote"}, {"text", "The harbour was destroyed"}, {"note", "spelling"}},
                                {{"id", "sc2/caption"}, {"text", "The Halifax harbour"}, {"note", "article added"}},
                                {{"id", "sc3/overlay"}, {"text", "Halifax, Nova Scotia, 1917"}, {"note", "too long"}},
                                {{"id", "sc9/overlay"}, {"text", "Elsewhere"}, {"note", "unknown"}},
                                {{"id", "sc4/km~1h"}, {"text", "Speed of the shock wave"}, {"note", ""}},
                                {{"id", "sc4/quote"}, {"text", "One last telegram"}, {"note", ""}}}}}}});
    const auto changed = proofread_graphic_texts(context(), production, catalogue);
    EXPECT_EQ(changed, 2u);

    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["purpose"], "review");
    EXPECT_EQ(bodies[0]["maxTokens"], 6000);
    EXPECT_TRUE(bodies[0]["system"].get<std::string>().starts_with("You are a native French copy editor"));
    const auto user = bodies[0]["parts"][0]["text"].get<std::string>();
    EXPECT_NE(user.find("{\"id\":\"sc4/km~1h\",\"text\":\"Speed of the wave\"}"), std::string::npos) << user;
    EXPECT_NE(user.find("{\"id\":\"sc3/overlay\",\"text\":\"Halifax\"}"), std::string::npos) << user;

    const auto& scenes = production.storyboard->scenes;
    EXPECT_EQ(scenes[0].cine->graphic_props.get()["quote"], "The harbour was destroyed");
    EXPECT_EQ(scenes[1].cine->graphic_props.get()["caption"], "Halifax harbour");
    EXPECT_EQ(scenes[2].cine->overlay_text, "Halifax");
    EXPECT_EQ(scenes[3].cine->graphic_props.get()["km/h"], "Speed of the shock wave");

    // Compares whole lines, unlike logged(), so the wording, the indent and the quoted text are
    // all fixed here.
    auto has = [this](std::string_view text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
    EXPECT_TRUE(has("  sc1/quote: spelling → \"The harbour was destroyed\""));
    // This correction is logged although the caption keeps its old text, while the overlong one
    // below gets no line. A line of this kind therefore doesn't prove that the text was changed;
    // the returned count does.
    EXPECT_TRUE(has("  sc2/caption: article added → \"The Halifax harbour\""));
    EXPECT_FALSE(has("  sc3/overlay: too long → \"Halifax, Nova Scotia, 1917\""));
    EXPECT_TRUE(
        has("  sc4: narration uses AI stock phrasing (let's dive, dive into, the untold story) – worth a "
            "rewrite"));
    // Five texts: one each from sc1, sc2 and sc3, and two from sc4. The narration isn't among
    // them; its stock phrases get a line of their own.
    EXPECT_TRUE(has("Graphics text proofreading: 5 texts, 2 fixed")) << ::testing::PrintToString(lines);
}

TEST_F(ShotPlanner, ProofreadingLetsATextGrowByAThirdAndEightCharacters) {
    production::Production production;
    production::Storyboard storyboard;
    const std::string long_title = "The harbour pilots of Halifax in 1917";  // 37 characters
    storyboard.scenes.push_back(graphic_scene("sc1", "", json(nullptr), "Pier Six A"));
    storyboard.scenes.push_back(graphic_scene("sc2", "", json(nullptr), "Pier Six B"));
    storyboard.scenes.push_back(graphic_scene("sc3", "", json(nullptr), long_title));
    production.storyboard = std::move(storyboard);
    // Long enough to test both limits in turn. 37 characters may grow to 37 + 12 + 8 = 57, so 55
    // is accepted, and the stored line is then cut to "The harbour pilots of Halifax, Nova Scot".
    const std::string grown_55 = "The harbour pilots of Halifax, Nova Scotia, in Dec 1917";
    ASSERT_EQ(grown_55.size(), 55u);
    queue_answer("review", {{"json",
                             {{"items",
                               {{{"id", "sc1/overlay"}, {"text", "Pier Six A, Richmond 1"}, {"note", ""}},
                                {{"id", "sc2/overlay"}, {"text", " Pier Six B, Richmond. "}, {"note", ""}},
                                {{"id", "sc3/overlay"}, {"text", grown_55}, {"note", ""}}}}}}});
    EXPECT_EQ(proofread_graphic_texts(context(), production, catalogue), 2u);
    const auto& scenes = production.storyboard->scenes;
    // Ten characters may grow to 21 (counted after trimming), not to 22.
    EXPECT_EQ(scenes[0].cine->overlay_text, "Pier Six A");
    // The answer has a space at each end, 23 characters in all. Counted like that it would be
    // refused; trimmed it has 21 and just fits.
    EXPECT_EQ(scenes[1].cine->overlay_text, "Pier Six B, Richmond.");
    // A title line is stored cut to 40 characters.
    EXPECT_EQ(scenes[2].cine->overlay_text, grown_55.substr(0, 40));
    EXPECT_EQ(lines.back(), "Graphics text proofreading: 3 texts, 2 fixed");
}

TEST_F(ShotPlanner, ProofreadingThroughTheStandinChangesNothing) {
    production::Production production;
    production::Storyboard storyboard;
    storyboard.scenes.push_back(graphic_scene("sc1", "quoteCard", {{"quote", "The harbour was destroyed"}}, "Halifax"));
    production.storyboard = std::move(storyboard);
    EXPECT_EQ(proofread_graphic_texts(context(), production, catalogue), 0u);
    EXPECT_EQ(sent().size(), 1u);
    // One scene gives two texts here, its quote and its overlay.
    EXPECT_EQ(lines.back(), "Graphics text proofreading: 2 texts, 0 fixed");

    // The stand-in's answer is every item of the request with its text as sent.
    llm::LlmRequest request;
    request.role = llm::LlmRole::coherence;
    request.max_tokens = 6000;
    // Written by hand in the layout the pass sends, with one JSON object per line after the TEXTS
    // heading. It covers an escaped id, letters outside ASCII and an item with the extra
    // mustRewrite field, whose text must still come back as sent.
    request.parts = {llm::LlmPart::text(
        "RESEARCH (facts):\n\n\nNARRATION: x\n\nTEXTS (JSON lines):\n{\"id\":\"sc1/a~1b\",\"text\":\"Žižkov\"}\n"
        "{\"id\":\"sc2/overlay\",\"mustRewrite\":\"AI stock phrase: delve\",\"text\":\"We delve\"}")};
    const auto item = agents::object_schema(
        {{"id", agents::string_schema()}, {"text", agents::string_schema()}, {"note", agents::string_schema()}},
        {"id", "text", "note"});
    request.schema = ::qb::json::Any(agents::object_schema({{"items", agents::array_schema(item)}}, {"items"}));
    auto answer = context().request(request);
    ASSERT_TRUE(answer) << answer.error().display();
    ASSERT_TRUE(answer->json);
    // Compares parsed JSON, so the order of keys and the spacing don't matter, but the order of
    // the items does.
    EXPECT_EQ(answer->json->get(), json::parse(R"({"items": [{"id": "sc1/a~1b", "text": "Žižkov", "note": ""},
                                                          {"id": "sc2/overlay", "text": "We delve", "note": ""}]})"));
}

TEST_F(ShotPlanner, AFailedProofreadingCallChangesNothing) {
    production::Production production;
    production::Storyboard storyboard;
    storyboard.scenes.push_back(graphic_scene("sc1", "", json(nullptr), "Halifax"));
    production.storyboard = std::move(storyboard);
    cloud::install_cloud_session(nullptr);
    // A failed call isn't passed on as an error, as it is in planning: the pass returns 0, logs
    // why it was skipped and leaves the storyboard as it was, so a production can go on without
    // proofreading.
    EXPECT_EQ(proofread_graphic_texts(context(), production, catalogue), 0u);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("Graphics text proofreading skipped: ")) << lines.back();
    EXPECT_EQ(production.storyboard->scenes[0].cine->overlay_text, "Halifax");
}

}  // namespace
}  // namespace qb::cinematic
