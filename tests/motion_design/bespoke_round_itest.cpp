// One design round of a one-off animation against the cloud stand-in, with a scripted stills
// renderer in place of the browser page.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agent_fixture.hpp"
#include "motion_design/bespoke_code.hpp"
#include "motion_design/bespoke_loop.hpp"
#include "motion_design/bespoke_round.hpp"
#include "production/production.hpp"

namespace qb::motion_design {
namespace {

struct ScriptedStills {
    // Upper limit on the stills returned. The round asks for seven, so any smaller value plays a
    // page that lost frames.
    std::size_t count = 7;
    std::vector<std::string> errors;
    // The default of 40 ms passes; the tests use 2400 and 5000 to get a script turned down as too
    // slow.
    std::uint64_t slowest_ms = 40;
    std::vector<std::string> names;
    std::vector<std::vector<double>> times;

    BespokeStillsRenderer renderer() {
        // The closure holds a pointer to this object, so the object must outlive the renderer, and
        // fields changed after the renderer was made still take effect.
        return [this](std::string_view name, const nlohmann::json& props, double, const nlohmann::json&,
                      std::span<const double> at, const std::optional<std::filesystem::path>&, double,
                      const std::filesystem::path&, std::uint32_t) -> Result<motion::BespokeStills> {
            EXPECT_TRUE(props.contains("__code"));
            names.emplace_back(name);
            times.emplace_back(at.begin(), at.end());
            motion::BespokeStills out;
            // Stops at the smaller of count and the times asked for: count 5 with seven times
            // gives five stills and no error. The bytes only begin like a JPEG and cannot be
            // decoded, so nothing in the round may depend on a real picture.
            for (std::size_t i = 0; i < count && i < at.size(); ++i) out.stills.push_back({at[i], "\xFF\xD8jpeg"});
            out.errors = errors;
            out.slowest_seek_ms = slowest_ms;
            return out;
        };
    }
};

class BespokeRoundTest : public agents::test::AgentStandinTest {
protected:
    BespokeRequest request() const {
        BespokeRequest r;
        r.scene_id = "s3";
        // The outer spaces matter: the design prompt is expected to quote this line without them.
        r.line = " The iceberg tore a hole through the hull below the waterline. ";
        r.line_before = "The lookout saw it too late.";
        r.title = "The Last Night";
        r.video_type = "explainer";
        r.language = "en";
        r.bible = nlohmann::json{{"medium", "ink"},
                                 {"paletteHex", {"#10161F", "#D9A441", "#F2EFE8"}},
                                 {"titleFont", "serif"},
                                 {"graphicsLang", "en"}};
        r.words = {{0.2, 0.5, "The"}, {0.5, 1.0, "iceberg"}, {1.0, 1.4, "tore"}};
        // Shows up as "(turn)" in the log lines and as "ROLE: TURN" in the design prompt.
        r.beat = BespokeBeat::turn;
        r.duration = 4.0;
        r.full = true;
        return r;
    }
    BespokeRoundContext round_context() {
        // The renderer refers to the fixture's own stills, so a test can change them before or
        // after this call. The profile path is only handed through, since the scripted renderer
        // ignores it.
        return BespokeRoundContext{context(), stills.renderer(), temp.path() / "profile"};
    }
    bool logged(std::string_view text) const {
        // Matches a part of a line, so a test can leave out a tail that varies, such as the
        // review's remark after the score.
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    ScriptedStills stills;
};

TEST_F(BespokeRoundTest, TheStandinDesignsAValidScriptAndItsReviewAcceptsIt) {
    auto result = write_bespoke_code(request(), 0.30, round_context());
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->accepted);
    EXPECT_TRUE(validate_bespoke_code(result->code).empty()) << result->code;
    EXPECT_NE(result->code.find("iceberg"), std::string::npos);
    EXPECT_EQ(result->rounds, 1u);
    ASSERT_EQ(result->attempts.size(), 1u);
    EXPECT_EQ(result->attempts[0].score, 8);
    EXPECT_TRUE(logged("Bespoke s3 (turn) accepted in round 1: 8/10 – ")) << lines.size();
    ASSERT_EQ(stills.names.size(), 1u);
    EXPECT_EQ(stills.names[0], "bespoke");
    const auto bodies = sent();
    // One design request followed by one review request; the checks below rely on that order.
    ASSERT_EQ(bodies.size(), 2u);
    const auto design_text = bodies[0]["parts"][0]["text"].get<std::string>();
    EXPECT_NE(design_text.find("THIS SCENE'S LINE: \"The iceberg tore a hole through the hull below the waterline.\""),
              std::string::npos);
    EXPECT_NE(design_text.find("ROLE: TURN – "), std::string::npos);
    EXPECT_NE(design_text.find("K.D (visible duration) = 4.00 s"), std::string::npos);
    EXPECT_NE(design_text.find("WORD CUES (index:word@visible s): 0:The@0.20 1:iceberg@0.50 2:tore@1.00"),
              std::string::npos);
    // The review sees the line, then one time label and one picture per still.
    EXPECT_EQ(bodies[1]["parts"].size(), 1u + 2u * 7u);
    // Part 0 is the text with the line, so part 1 is the first still's time label and its picture
    // comes after it.
    EXPECT_EQ(bodies[1]["parts"][1]["text"], "[t = 0.12 s]");
}

TEST_F(BespokeRoundTest, ReviewsAreAcceptedByScoreAndOk) {
    struct Case {
        int score;
        bool ok;
        bool accepted;
        const char* line;
    };
    // An 8 is enough even without ok, and a 7 with ok is accepted at once. A 7 without ok is taken
    // only as the best round once the rounds are over, hence its different log line. A 6 is
    // refused even when the review says ok.
    const Case cases[] = {
        {8, false, true, "accepted in round 1: 8/10"},
        {7, true, true, "accepted in round 1: 7/10"},
        {7, false, true, "accepted: best round 1 of 1 (7/10)"},
        {6, true, false, "not good enough after 1 round(s)"},
    };
    for (const auto& c : cases) {
        // Lines left from the case before could otherwise satisfy this case's log check.
        lines.clear();
        queue_answer("review",
                     {{"json", {{"score", c.score}, {"ok", c.ok}, {"problems", {"label cut off at the top"}}}}});
        auto result = write_bespoke_code(request(), 0.30, round_context());
        ASSERT_TRUE(result) << c.score;
        EXPECT_EQ(result->accepted, c.accepted) << c.score << " " << c.ok;
        EXPECT_TRUE(logged(c.line)) << c.line;
        EXPECT_EQ(result->attempts.at(0).score, c.score);
    }
}

// A low score with an empty problem list still has to yield a problem text, here built from the
// score of 5.
TEST_F(BespokeRoundTest, AScoreWithoutProblemsGetsTheArtDirectorsLine) {
    queue_answer("review", {{"json", {{"score", 5}, {"ok", false}, {"problems", nlohmann::json::array()}}}});
    auto result = write_bespoke_code(request(), 0.30, round_context());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->accepted);
    EXPECT_EQ(result->attempts.at(0).problems,
              std::vector<std::string>{"the art director scored it 5/10 – make it more premium and clearer"});
    // A refusal by the review is a lasting verdict and may be cached, unlike the slow frame in a
    // later test.
    EXPECT_TRUE(result->cacheable);
}

TEST_F(BespokeRoundTest, FiveStillsAreMissingFramesAndGetNoReview) {
    stills.count = 5;
    auto result = write_bespoke_code(request(), 0.30, round_context());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->accepted);
    EXPECT_EQ(result->attempts.at(0).problems, std::vector<std::string>{"the element did not render (frames missing)"});
    EXPECT_EQ(result->attempts.at(0).score, 0);
    // Only the design request went out: the missing frames end the round before a review is paid
    // for.
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_TRUE(logged("Bespoke s3 round 1: the element did not render (frames missing)"));
}

TEST_F(BespokeRoundTest, PageErrorsAreListedAndASlowFrameAloneIsNotKept) {
    // Three stills alone would count as missing frames, yet the expected list holds just the page
    // error, so the error takes the place of that message.
    stills.count = 3;
    stills.errors = {"ReferenceError: x is not defined"};
    auto broken = write_bespoke_code(request(), 0.30, round_context());
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->attempts.at(0).problems,
              std::vector<std::string>{"JavaScript error: ReferenceError: x is not defined"});
    EXPECT_TRUE(broken->cacheable);

    // Puts back seven stills and no errors, so the slow frame is the only thing wrong in the
    // second half.
    stills = ScriptedStills{};
    stills.slowest_ms = 2400;
    auto slow = write_bespoke_code(request(), 0.30, round_context());
    ASSERT_TRUE(slow);
    EXPECT_FALSE(slow->accepted);
    EXPECT_EQ(
        slow->attempts.at(0).problems,
        std::vector<std::string>{"one frame took 2400 ms to compute – simplify (fewer nodes, no per-pixel work)"});
    // A rejection for time alone is not kept, so a later run designs the scene again; the script
    // error above is kept.
    EXPECT_FALSE(slow->cacheable);
}

TEST_F(BespokeRoundTest, ALowBudgetMakesNoCall) {
    // With too little budget there is no result at all, rather than a result that is not accepted,
    // and the check comes before both the AI call and the renderer.
    EXPECT_FALSE(write_bespoke_code(request(), 0.05, round_context()));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(stills.names.empty());
    EXPECT_TRUE(logged("Bespoke s3: AI budget of the video used up ($0.05 left) – the scene keeps its graphic"));
}

TEST_F(BespokeRoundTest, ACodeThatFailsTheGateIsNotRendered) {
    // The design call takes its answer from the "storyboard" queue, while the review has a queue
    // of its own.
    queue_answer("storyboard",
                 {{"json", {{"plan", "p"}, {"concept", "c"}, {"code", "fetch('x'); tl.to(a, {x: 1}, 0);"}}}});
    auto result = write_bespoke_code(request(), 0.30, round_context());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->accepted);
    // The gate runs before the renderer, so a script with a forbidden identifier never gets as far
    // as a page.
    EXPECT_TRUE(stills.names.empty());
    EXPECT_TRUE(logged("Bespoke s3 round 1: code rejected before render (forbidden identifier `fetch`)"));
    EXPECT_TRUE(logged("Bespoke s3 (turn): not good enough after 1 round(s) – the scene keeps its catalogue graphic"));
}

TEST_F(BespokeRoundTest, ACancelledJobReturnsNothingSilently) {
    cancelled = true;
    EXPECT_FALSE(write_bespoke_code(request(), 0.30, round_context()));
    // Unlike a used-up budget, which logs a line, cancelling leaves no trace in the log.
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace qb::motion_design

namespace qb::motion_design {
namespace {

production::StoryScene film_scene(std::string id, std::string purpose, std::string narration, double duration) {
    production::StoryScene scene;
    scene.id = std::move(id);
    scene.section_id = "s1";
    scene.purpose = std::move(purpose);
    scene.narration = std::move(narration);
    scene.duration_sec = duration;
    scene.visual = "a ship at night";
    return scene;
}

// Six scenes, a to f, with one plan entry each in the same order. Scene b carries a bar chart and
// the others a plain film plate, so both the full-frame and the over-the-shot case can come up.
class BespokeLoopTest : public BespokeRoundTest {
protected:
    void SetUp() override {
        BespokeRoundTest::SetUp();
        production.title = "The Last Night";
        production.script.emplace();
        // The storyboard must hold a value before the reference to its scenes is taken below.
        production.storyboard.emplace();
        auto& scenes = production.storyboard->scenes;
        scenes.push_back(film_scene("a", "hook", "The ship sailed into the ice field at 22 knots.", 4.0));
        scenes.push_back(film_scene("b", "twist", "The iceberg tore through the hull.", 4.0));
        scenes.push_back(film_scene("c", "", "Passengers slept.", 3.0));
        scenes.push_back(film_scene("d", "climax", "Water flooded six compartments within minutes.", 5.0));
        scenes.push_back(film_scene("e", "", "Boats were lowered half empty.", 3.0));
        scenes.push_back(film_scene("f", "payoff", "Of 2,224 people on board, 1,500 died in the sea.", 4.0));
        for (const auto& scene : scenes) {
            MotionPlanEntry entry;
            // The key is the scene id, a bar and the kind of scene; plan_key_scene_id gives back
            // the part before the bar.
            entry.key = scene.id + "|film";
            entry.components.push_back({"cinematicPlate", 0.0, scene.duration_sec, std::nullopt, json::Any()});
            plan.push_back(std::move(entry));
        }
        plan[1].key = "b|graphic";
        plan[1].components = {{"barChart", 0.0, 4.0, std::nullopt, json::Any(nlohmann::json{{"title", "Hull"}})}};
    }
    BespokeLoopContext loop_context() {
        // The 3 is the limit on animations for the whole film, which one test sets to 0.
        BespokeLoopContext c{round_context(), 3, "en", "explainer", {}};
        return c;
    }
    nlohmann::json bible = {{"medium", "ink"}, {"paletteHex", {"#10161F", "#D9A441"}}};
    production::Production production;
    std::vector<MotionPlanEntry> plan;
};

// Lists the one-off animations in plan order as id and component name, for example "b:bespoke".
std::vector<std::string> placed_scenes(const std::vector<MotionPlanEntry>& plan) {
    std::vector<std::string> out;
    for (const auto& entry : plan)
        for (const auto& component : entry.components)
            if (component.name == "bespoke" || component.name == "bespokeOverlay")
                out.push_back(std::string(plan_key_scene_id(entry.key)) + ":" + component.name);
    return out;
}

TEST_F(BespokeLoopTest, AtMostThreeApartAndASecondRunComesFromTheCache) {
    // The loop edits the plan it is given, so each run starts from a fresh copy; sharing the
    // folder p1 is what lets the second run find the first one's results.
    auto first_plan = plan;
    design_bespoke_animations(production, bible, 0.35, first_plan, temp.path() / "p1", loop_context());
    const auto placed = placed_scenes(first_plan);
    ASSERT_FALSE(placed.empty());
    EXPECT_LE(placed.size(), 3u);
    std::vector<std::size_t> indices;
    // Scene ids are single letters, so "b:bespoke" gives 1 and "d:bespokeOverlay" gives 3. A gap
    // of at least 2 means no two neighbouring scenes both got an animation.
    for (const auto& item : placed) indices.push_back(static_cast<std::size_t>(item[0] - 'a'));
    for (std::size_t i = 1; i < indices.size(); ++i) EXPECT_GE(indices[i] - indices[i - 1], 2u) << placed[i];
    // The graphic scene became a full frame that keeps its catalogue graphic as the fallback.
    ASSERT_EQ(first_plan[1].components.size(), 1u);
    EXPECT_EQ(first_plan[1].components[0].name, "bespoke");
    EXPECT_EQ(first_plan[1].components[0].props.get()["__fallback"][0]["name"], "barChart");
    EXPECT_TRUE(logged("Bespoke motion: "));
    const auto calls = sent().size();
    // One design and one review for each placed animation, which also shows that no scene was
    // designed and then dropped.
    EXPECT_EQ(calls, 2 * placed.size());

    lines.clear();
    auto second_plan = plan;
    design_bespoke_animations(production, bible, 0.35, second_plan, temp.path() / "p1", loop_context());
    EXPECT_EQ(sent().size(), calls);
    EXPECT_TRUE(logged("Bespoke b: cached (accepted)"));
    EXPECT_EQ(placed_scenes(second_plan), placed);
    // The cached script is placed again unchanged, not merely some accepted script.
    EXPECT_EQ(second_plan[1].components[0].props.get()["__code"], first_plan[1].components[0].props.get()["__code"]);

    // A changed line is a new key and a new design.
    production.storyboard->scenes[1].narration = "The iceberg tore a long gash through the hull.";
    lines.clear();
    auto third_plan = plan;
    design_bespoke_animations(production, bible, 0.35, third_plan, temp.path() / "p1", loop_context());
    EXPECT_TRUE(logged("Bespoke b (turn, full frame): designing a one-off animation"));
    EXPECT_GT(sent().size(), calls);
}

TEST_F(BespokeLoopTest, NothingWithoutALimitOrWithShortScenes) {
    auto unchanged = plan;
    auto none = loop_context();
    // A limit of 0 must stop the loop before any request or log line.
    none.limit = 0;
    design_bespoke_animations(production, bible, 0.35, unchanged, temp.path() / "p2", none);
    // At 2 seconds every scene is too short to qualify, even with the limit back at 3. The same
    // plan can be used for both calls because neither may change it.
    for (auto& scene : production.storyboard->scenes) scene.duration_sec = 2.0;
    design_bespoke_animations(production, bible, 0.35, unchanged, temp.path() / "p2", loop_context());
    EXPECT_EQ(placed_scenes(unchanged).size(), 0u);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(lines.empty());
}

TEST_F(BespokeLoopTest, ARejectedRoundIsCachedAndASlowOneIsNot) {
    stills.slowest_ms = 5000;
    auto slow_plan = plan;
    design_bespoke_animations(production, bible, 0.35, slow_plan, temp.path() / "p3", loop_context());
    EXPECT_TRUE(placed_scenes(slow_plan).empty());
    std::error_code ec;
    // With an error code, is_empty returns false for a missing folder instead of throwing, so this
    // passes only if the folder was made and nothing was written into it.
    EXPECT_TRUE(std::filesystem::is_empty(temp.path() / "p3" / "bespoke", ec));

    stills = ScriptedStills{};
    // Two stills make a missing-frames rejection, which is cached, in the same folder that the
    // slow run left empty.
    stills.count = 2;
    auto broken_plan = plan;
    design_bespoke_animations(production, bible, 0.35, broken_plan, temp.path() / "p3", loop_context());
    EXPECT_FALSE(std::filesystem::is_empty(temp.path() / "p3" / "bespoke", ec));
    // Cleared so that the cached line below can only come from the second run.
    lines.clear();
    design_bespoke_animations(production, bible, 0.35, broken_plan, temp.path() / "p3", loop_context());
    EXPECT_TRUE(logged("cached (rejected earlier – catalogue graphic)"));
}

}  // namespace
}  // namespace qb::motion_design
