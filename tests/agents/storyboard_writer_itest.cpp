// The storyboard writer against the cloud stand-in: the stand-in's own storyboard from the
// script lines, queued answers that pass, fail once or fail twice, a signed-out session, a
// cancellation in either call, narrations realigned to the script, and the debug copy of the
// answer in the private work folder.
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agent_fixture.hpp"
#include "agents/storyboard.hpp"
#include "agents/storyboard_writer.hpp"
#include "assets/registry.hpp"
#include "base/base.hpp"
#include "base/text.hpp"

namespace qb::agents {
namespace {

using nlohmann::json;

production::Script lighthouse_script() {
    production::Script script;
    script.estimated_sec = 24;
    script.words_per_sec = 2.5;
    script.sections = {
        {"s1", "hook", "The lamp on Skerry Rock went dark on a calm night in 1911.", 5.0, std::nullopt, {}},
        {"s2",
         "build",
         "Three keepers lived on the rock. Their logbook stops in the middle of a sentence. Dinner waited.",
         9.0,
         std::string("The rock"),
         {}},
        {"s3",
         "payoff",
         "Nobody ever found the keepers, and the lamp was never lit by hand again.",
         6.0,
         std::nullopt,
         {}},
    };
    return script;
}

// The style asks for 2.0 s shots, but the tests below expect scenes planned at 2.3 s. After a
// change to these values, compare those expectations again.
styles::StylePreset calm_style() {
    styles::StylePreset style;
    style.id = "calm";
    style.name = "Calm";
    style.description = "Slow pushes and long holds.";
    style.pace.avg_shot_sec = 2.0;
    style.graphics.density = 0.3;
    style.transitions.frequency = 0.2;
    style.transitions.primary = {timeline::TransitionKind::dissolve};
    style.sound.sfx_density = 0.4;
    return style;
}

// A usable answer: one scene per section, its text word for word, three queries each.
json good_answer(const production::Script& script) {
    // The scenes carry neither ids nor durations, so the writer has to supply them. Tests change
    // single fields of this answer to see which differences it accepts.
    json scenes = json::array();
    for (const auto& section : script.sections)
        scenes.push_back({{"sectionId", section.id},
                          {"narration", section.text},
                          {"assetKind", "video"},
                          {"searchQueries", {"lighthouse night", "stone tower sea", "keeper logbook"}},
                          {"camera", "slowPushIn"},
                          {"graphic", {{"type", "dateStamp"}, {"text", "1911"}}}});
    return {{"scenes", scenes}};
}

class StoryboardWriter : public test::AgentStandinTest {
protected:
    void SetUp() override {
        AgentStandinTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the rest would run on a half-built fixture.
        if (HasFatalFailure()) return;
        runtime = temp.path() / "run";
        // The runtime folder is moved below the temporary folder, so the debug copy lands where a
        // test can inspect it and not in the session folder of the user.
        std::filesystem::create_directories(runtime);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        settings.video_type = "explainer";
    }
    // The environment belongs to the whole process. A variable left set would point later tests at
    // a folder of this one, so it is removed before the base class cleans up.
    void TearDown() override {
        ::unsetenv("XDG_RUNTIME_DIR");
        AgentStandinTest::TearDown();
    }

    // The members are read at the time of the call, so changes to script or settings must come
    // before it.
    Result<std::vector<production::StoryScene>> write(const AgentContext& ctx) {
        return write_storyboard(ctx, "The keepers who vanished", settings, script, calm_style(), sources);
    }

    // Log lines of other kinds are left out, so a new progress message does not break the tests
    // that compare warnings exactly.
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& line : lines)
            if (line.starts_with("Warning:")) out.push_back(line);
        return out;
    }

    std::filesystem::path runtime;
    production::ProductionSettings settings;
    production::Script script = lighthouse_script();
    // A registry with one provider keeps the hint to one known line, which the first test looks
    // for in the system text.
    std::string sources = assets::prompt_hint(
        assets::Registry{{{"pexels", "Pexels", {"video", "image"}, "", {"people", "city"}, {}, 1.0}}}, "/");
};

TEST_F(StoryboardWriter, StandinCutsTheScriptIntoScenesThatPassTheCheck) {
    auto scenes = write(context());
    ASSERT_TRUE(scenes) << scenes.error().display();
    // The message after << is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(warnings().empty()) << warnings().front();
    // An empty optional means that there is no complaint, so EXPECT_FALSE stands for a passing
    // storyboard.
    EXPECT_FALSE(check_storyboard_scenes(*scenes, script, 2.3));
    EXPECT_TRUE(narration_matches_script(*scenes, script));
    // The sentences word for word: the short last sentence of s2 stays with its neighbour.
    ASSERT_EQ(scenes->size(), 4u);
    EXPECT_EQ((*scenes)[1].narration, "Three keepers lived on the rock.");
    EXPECT_EQ((*scenes)[2].narration, "Their logbook stops in the middle of a sentence. Dinner waited.");
    EXPECT_EQ((*scenes)[2].section_id, "s2");
    std::size_t videos = 0;
    for (const auto& scene : *scenes) {
        EXPECT_EQ(scene.search_queries.size(), 3u) << scene.id;
        if (scene.asset_kind == "video") ++videos;
    }
    EXPECT_GE(videos, 3u);
    EXPECT_EQ((*scenes)[0].asset_kind, "graphic");  // "1911" becomes a counter
    ASSERT_TRUE((*scenes)[0].graphic);
    EXPECT_EQ((*scenes)[0].graphic->number_to, 1911);

    auto bodies = sent();
    // The count is asserted, not just expected, because the lines below index the first request.
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["purpose"], "storyboard");
    EXPECT_EQ(bodies[0]["maxTokens"], 16000);
    EXPECT_FALSE(bodies[0].contains("webSearch"));
    EXPECT_EQ(bodies[0]["schema"], storyboard_answer_schema());
    // A first call has one part, the user text. A retry adds a second one, so this also shows that
    // no correction was sent.
    ASSERT_EQ(bodies[0]["parts"].size(), 1u);
    auto user = bodies[0]["parts"][0]["text"].get<std::string>();
    EXPECT_NE(user.find("\n\nSCRIPT:\n[s1 | hook | ~5.0s] The lamp"), std::string::npos);
    auto system = bodies[0]["system"].get<std::string>();
    EXPECT_NE(system.find("\n- Pexels (video/image): best for people, city.\n"), std::string::npos);
    EXPECT_TRUE(system.ends_with(editing_rules_text()));

    // The answer's debug copy: private, pretty, keys in byte order.
    auto copy = runtime / "quillbay" / "quillbay-storyboard-last.json";
    auto text = base::read_file(copy);
    ASSERT_TRUE(text) << copy;
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    // The mask removes the file type bits that stat reports along with the permissions. What
    // remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(text->ends_with("\n"));
    auto first_keys = text->find("\"assetKind\"");
    EXPECT_LT(first_keys, text->find("\"camera\""));
    EXPECT_LT(text->find("\"camera\""), text->find("\"sectionId\""));
}

TEST_F(StoryboardWriter, GoodQueuedAnswerTakesOneCall) {
    queue_answer("storyboard", {{"json", good_answer(script)}});
    auto scenes = write(context());
    ASSERT_TRUE(scenes) << scenes.error().display();
    ASSERT_EQ(scenes->size(), 3u);
    EXPECT_EQ((*scenes)[2].id, "sc3");
    EXPECT_EQ((*scenes)[0].motion_graphics, "dateStamp: 1911");
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(StoryboardWriter, RejectedAnswerGetsOneCorrectedCall) {
    queue_answer("storyboard", {{"json", {{"scenes", json::array()}}}});
    queue_answer("storyboard", {{"json", good_answer(script)}});
    auto scenes = write(context());
    ASSERT_TRUE(scenes) << scenes.error().display();
    EXPECT_EQ(scenes->size(), 3u);
    EXPECT_EQ(warnings(),
              std::vector<std::string>{"Warning: storyboard unusable (no scenes) \u2013 giving the AI a second try."});

    // The retry repeats the first request unchanged and appends the reason as a second part. The
    // model thus sees the full task again and not the complaint alone.
    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 2u);
    ASSERT_EQ(bodies[1]["parts"].size(), 2u);
    EXPECT_EQ(bodies[1]["parts"][0], bodies[0]["parts"][0]);
    EXPECT_EQ(bodies[1]["system"], bodies[0]["system"]);
    // 24 s at 2.3 s a scene: about 10 scenes.
    EXPECT_EQ(bodies[1]["parts"][1]["text"], storyboard_rejection_text("no scenes", 10));
    EXPECT_TRUE(bodies[1]["parts"][1]["text"].get<std::string>().starts_with("YOUR PREVIOUS ANSWER WAS REJECTED: "));
}

TEST_F(StoryboardWriter, TwoBadAnswersGiveTheRuleMadeScenes) {
    queue_answer("storyboard", {{"json", {{"scenes", json::array()}}}});
    // An answer without a "scenes" key is treated like an empty list, which is why both warnings
    // name the same reason.
    queue_answer("storyboard", {{"json", {{"nothing", true}}}});
    auto scenes = write(context());
    ASSERT_TRUE(scenes) << scenes.error().display();
    // The expectation calls the splitter itself, so this test checks the choice of fallback, while
    // the splitter has its own unit test.
    EXPECT_EQ(*scenes, split_script_into_scenes(script, 2.3));
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{
                  "Warning: storyboard unusable (no scenes) \u2013 giving the AI a second try.",
                  "Warning: the second storyboard is unusable too (no scenes) \u2013 scenes will be split by script "
                  "sentences."}));
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(StoryboardWriter, SignedOutGivesTheRuleMadeStoryboardWithoutAnError) {
    // Without a session both attempts fail before anything is sent. The writer still returns
    // scenes, so being signed out costs quality but does not stop the job.
    cloud::install_cloud_session(nullptr);
    auto scenes = write(context());
    ASSERT_TRUE(scenes) << scenes.error().display();
    EXPECT_EQ(*scenes, split_script_into_scenes(script, 2.3));
    auto failed = fmt::format("the call failed: {}", llm::sign_in_text);
    ASSERT_EQ(warnings().size(), 2u);
    EXPECT_NE(warnings()[0].find(failed), std::string::npos) << warnings()[0];
    EXPECT_TRUE(warnings()[1].starts_with("Warning: the second storyboard attempt failed ("));
    EXPECT_TRUE(sent().empty());
}

TEST_F(StoryboardWriter, CancelInTheFirstCallReturnsCancelledSilently) {
    // Cancelling is the one failure here that must not lead to the fallback: no scenes, no log
    // line and no request.
    cancelled = true;
    auto scenes = write(context());
    ASSERT_FALSE(scenes);
    EXPECT_EQ(scenes.error().kind(), ErrorKind::Cancelled);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(StoryboardWriter, CancelInTheSecondCallReturnsCancelledWithoutRuleMadeScenes) {
    queue_answer("storyboard", {{"json", {{"scenes", json::array()}}}});
    auto ctx = context();
    // The counter answers false once and true from then on: the first check lets the first request
    // out, the second stops the retry. One more check ahead of the first request would use up the
    // false answer and end the job with nothing sent.
    int checks = 0;
    // The job is cancelled while the first answer is checked.
    ctx.cancel_requested = [&checks] { return ++checks > 1; };
    auto scenes = write(ctx);
    ASSERT_FALSE(scenes);
    EXPECT_EQ(scenes.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(warnings(),
              std::vector<std::string>{"Warning: storyboard unusable (no scenes) \u2013 giving the AI a second try."});
    // The warning about the first answer has already been logged, but the second request must not
    // leave.
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(StoryboardWriter, ChangedNarrationIsReplacedByTheScriptsWords) {
    // One changed word, "island" for "rock", is enough to set off the realignment. The answer
    // still passes the storyboard check, so no second call is made and the single warning is about
    // the narration.
    auto answer = good_answer(script);
    answer["scenes"][1]["narration"] =
        "Three keepers lived on the island. Their logbook stops in the middle of a sentence. Dinner waited.";
    // Punctuation and case alone would not count.
    answer["scenes"][0]["narration"] = "the lamp on skerry rock went dark on a calm night in 1911";
    queue_answer("storyboard", {{"json", answer}});
    auto scenes = write(context());
    ASSERT_TRUE(scenes) << scenes.error().display();
    EXPECT_EQ(warnings(), std::vector<std::string>{"Warning: the scene narration differs from the script \u2013 the "
                                                   "script split into scenes will be used."});
    EXPECT_TRUE(narration_matches_script(*scenes, script));
    // The realignment covers the whole list: the first scene gets back its capitals and full stop
    // too, although those differences alone would have been accepted.
    EXPECT_EQ((*scenes)[0].narration, script.sections[0].text);
    EXPECT_NE((*scenes)[1].narration.find("rock."), std::string::npos);
}

TEST_F(StoryboardWriter, AnEmptyScriptEndsInNoScenes) {
    // A section of blanks has no words to cut, so the fallback has no scenes to offer either. This
    // is how the writer ends in an error after two empty answers.
    script.sections = {{"s1", "hook", "   ", 2.0, std::nullopt, {}}};
    queue_answer("storyboard", {{"json", {{"scenes", json::array()}}}});
    queue_answer("storyboard", {{"json", {{"scenes", json::array()}}}});
    auto scenes = write(context());
    ASSERT_FALSE(scenes);
    EXPECT_EQ(scenes.error(), AppError::other("AI returned no scenes."));
}

TEST_F(StoryboardWriter, ADebugCopyThatCannotBeWrittenIsLeftOutAndTheCallGoesOn) {
    // Both private folder candidates lie below a regular file, so no copy can be written.
    auto plain = temp.path() / "plain";
    ASSERT_TRUE(base::write_file_atomic(plain, "x"));
    ::setenv("XDG_RUNTIME_DIR", (plain / "run").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (plain / "cache").c_str(), 1);
    // Called directly first: the function must return normally when it finds no folder to write
    // to, since the copy is an aid and not part of the result.
    dump_last_llm_json("storyboard", json{{"b", 1}});
    // The result is kept while the cache variable is removed, and asserted after that. A failing
    // ASSERT_TRUE leaves the test at once and would skip the removal. TearDown takes care of
    // XDG_RUNTIME_DIR.
    auto scenes = write(context());
    ::unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(scenes) << scenes.error().display();
    EXPECT_TRUE(warnings().empty());
    // The folder from SetUp still exists but is no longer the one named in the environment, so
    // nothing may appear in it.
    EXPECT_FALSE(std::filesystem::exists(runtime / "quillbay"));
}

}  // namespace
}  // namespace qb::agents
