// The script stage's writers against the cloud stand-in, one scripted run per branch: answers
// are queued in call order (the writer's and the critic's under "script", the retention
// review's and the polish's under "review"), and the runs check the script, the log lines and
// the requests as the service received them. The stand-in's own answers write a whole script.
#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agent_fixture.hpp"
#include "agents/script_stage.hpp"
#include "styles/style_preset.hpp"

namespace qb::agents {
namespace script_stage_runs {

using nlohmann::json;

// `n` words in sentences of eight; every sentence is a plain statement that no code check flags.
std::string filler(std::size_t n, std::string_view lead = "Anna") {
    // Seven words plus the lead make the eight-word sentence, so position i in a sentence maps to
    // words[(i % 8) - 1], with position 0 taken by the lead.
    static const std::vector<std::string> words = {"carried", "the", "lamp", "oil", "up", "the", "stairs"};
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (!out.empty()) out.push_back(' ');
        out += i % 8 == 0 ? std::string(lead) : words[(i % 8) - 1];
        // A period closes both a full sentence and a cut-off last one: filler(10) is "Anna carried
        // the lamp oil up the stairs. Anna carried." The period also makes a cut filler distinct
        // from the start of a longer one, which the prompt checks below rely on.
        if (i % 8 == 7 || i + 1 == n) out.push_back('.');
    }
    return out;
}

json section(std::string purpose, std::string text) {
    return {{"purpose", std::move(purpose)}, {"label", ""}, {"text", std::move(text)}};
}

// A script answer whose sections have these texts.
json script_answer(std::vector<std::string> texts) {
    json sections = json::array();
    // The purpose follows from position: the first text becomes the hook section and later ones
    // are build sections. Tests steer word counts through the texts alone.
    for (std::size_t i = 0; i < texts.size(); ++i) sections.push_back(section(i == 0 ? "hook" : "build", texts[i]));
    // The hook candidate's text differs from the section texts on purpose of the checks: a log
    // line that quotes the hook shows the opening of the first section, while the review prompt
    // lists this candidate.
    return {{"json",
             {{"hooks", {{{"text", "Why did the lamp go dark?"}, {"formula", "question"}}}},
              {"chosenHook", 0},
              {"title", "The dark lamp"},
              {"sections", sections}}}};
}

// The arguments follow the order of the "Retention check" log line, not the order of the JSON
// keys; `flow` is stored as retentionScore. `extra` holds further top-level fields for one test.
json review_answer(int hook, int clarity, int story, int flow, int ending, json extra = json::object()) {
    json answer = {{"hookScore", hook},
                   {"hookProblem", ""},
                   {"betterHook", -1},
                   {"retentionScore", flow},
                   {"endingScore", ending},
                   {"drops", json::array()},
                   {"unsupported", json::array()},
                   {"verdict", "keep"},
                   {"clarityScore", clarity},
                   {"storyScore", story},
                   {"clarityProblem", ""},
                   {"storyProblem", ""}};
    // The merge comes last, so a key in `extra` replaces the default of the same name, as
    // clarityProblem does in the two-round test.
    answer.update(extra);
    return {{"json", answer}};
}

// The agent's own lines, without the gateway's credit, job and cache lines.
std::vector<std::string> own(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    // Filtering by prefix keeps the exact list comparisons independent of how many service calls a
    // run makes.
    for (const auto& line : lines)
        if (!line.starts_with("ORVANTE Cloud") && !line.starts_with("Cloud job ") && !line.starts_with("AI "))
            out.push_back(line);
    return out;
}

// The whole line must match, so numbers, rounding and punctuation in an expected log line all
// count; a fragment of a line is not found.
bool has_line(const std::vector<std::string>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Holds the inputs of write_script as members, so that a test can change duration, language or
// research before it calls write(). Requests are read back through sent() and log lines through
// `lines`.
class ScriptStageRuns : public test::AgentStandinTest {
protected:
    // A facts video of 45 s in the mixed mode: narration 45 s at 2.5 words per second, so the
    // window is 96 to 118 words and the target 106.
    production::ProductionSettings settings = [] {
        production::ProductionSettings s;
        s.video_type = "facts";
        s.duration_sec = 45;
        s.visual_mode = "mixed";
        s.language = "en";
        return s;
    }();
    std::optional<production::Research> research =
        production::Research{"",
                             "★ Anna kept the lamp lit.",
                             {{"Anna Holm kept the Skerry lamp lit for 31 years.", "confirmed", {1}}},
                             {},
                             {},
                             "m"};
    styles::StylePreset style;

    // The service answers a request it has seen in the same job with that job's answer, so a
    // run that repeats an earlier run's requests gets a job of its own.
    void next_job(int n) {
        // The scope must change before the answers of the next run are used, or a repeated draft
        // request would get the earlier run's draft and leave the new one in the queue. The log is
        // emptied too, so that has_line cannot match a line of the run before.
        cloud::set_cloud_scope(cloud::CloudCallScope{fmt::format("job-run-{}", n), "balanced", std::nullopt});
        lines.clear();
    }

    // The pace converts words to seconds throughout a run: at the default 2.5, 106 words are 42.4
    // s. The polish test passes 10 so that one word is exactly 0.1 s.
    Result<production::Script> write(double words_per_sec = 2.5) {
        return write_script(context(), {"Why did Skerry Light go dark?", settings, research, style}, words_per_sec);
    }
    // Returns the first text part of the requests with this purpose, in sending order, so an index
    // such as writes[1] means the second call under that purpose. Critic calls of story scripts go
    // under "script" as well and take up an index there.
    std::vector<std::string> texts_of(std::string_view purpose) {
        std::vector<std::string> out;
        for (const auto& body : sent())
            if (body["purpose"] == purpose) out.push_back(body["parts"][0]["text"].get<std::string>());
        return out;
    }
    // Joins purpose and token limit per request, which lets one comparison check the number of
    // calls, their order and their limits.
    std::vector<std::string> roles() {
        std::vector<std::string> out;
        for (const auto& body : sent())
            out.push_back(fmt::format("{} {}", body["purpose"].get<std::string>(), body["maxTokens"].get<int>()));
        return out;
    }
};

TEST_F(ScriptStageRuns, DraftInTheWindowThatTheReviewKeepsHasNoRevision) {
    // 40 + 66 = 106 words, which is the target itself and well inside 96 to 118, so neither length
    // nor scores give a reason for a rewrite.
    queue_answer("script", script_answer({filler(40), filler(66)}));
    queue_answer("review", review_answer(8, 8, 8, 8, 8));
    auto script = write();
    ASSERT_TRUE(script) << script.error().display();
    EXPECT_EQ(script->revisions, 0u);
    EXPECT_EQ(script->title, "The dark lamp");
    EXPECT_DOUBLE_EQ(script->target_sec, 45.0);
    // The estimate comes from the words, 106 / 2.5 = 42.4 s, and stays apart from target_sec,
    // which keeps the requested narration length of 45 s.
    EXPECT_DOUBLE_EQ(script->estimated_sec, 106 / 2.5);
    EXPECT_DOUBLE_EQ(script->words_per_sec, 2.5);
    // No focus is set for a facts video; the story runs further down check the one that a story
    // answer carries.
    EXPECT_FALSE(script->focus);
    EXPECT_EQ(own(lines),
              (std::vector<std::string>{
                  "Script: 106 words ≈ 42.4 s (target 45 s)",
                  "Hook: \"Anna carried the lamp oil up the stairs.\" (1 candidates)",
                  "Retention check: hook 8/10, clarity 8/10, story 8/10, flow 8/10, ending 8/10 → no changes",
              }));
    // Two calls prove that nothing was rewritten, adjusted or polished: an English script that
    // passes the review ends there.
    EXPECT_EQ(roles(), (std::vector<std::string>{"script 8000", "review 3000"}));
    auto review = texts_of("review").at(0);
    EXPECT_NE(review.find("HOOK CANDIDATES the writer drafted:\n#0 [question] Why did the lamp go dark?\n\nSCRIPT:\n"
                          "[s1 | hook] Anna carried"),
              std::string::npos)
        << review;
}

// Follows the length path when the scores are fine. The 56 s draft gets a length rewrite of 60 s,
// that rewrite gets its own adjustment of 64 s, and both are dropped. The final adjustment then
// starts again from the draft and reaches 42.4 s, inside the window.
TEST_F(ScriptStageRuns, TooLongWithoutReviseRejectsTheRewriteAndAdjustsTheDraft) {
    queue_answer("script", script_answer({filler(60), filler(80)}));  // 56 s
    queue_answer("review", review_answer(8, 8, 8, 8, 8));
    queue_answer("script", script_answer({filler(70), filler(80)}));  // 60 s
    queue_answer("script", script_answer({filler(80), filler(80)}));  // 64 s: farther, not taken
    queue_answer("script", script_answer({filler(50), filler(56)}));  // 42.4 s
    auto script = write();
    ASSERT_TRUE(script) << script.error().display();
    // The counted revision is the final length adjustment; the rejected rewrite and its failed
    // adjustment add nothing.
    EXPECT_EQ(script->revisions, 1u);
    EXPECT_DOUBLE_EQ(script->estimated_sec, 106 / 2.5);
    auto mine = own(lines);
    EXPECT_TRUE(has_line(mine, "The rewrite has 150 words ≈ 60.0 s – adjusting the length"));
    EXPECT_TRUE(has_line(mine,
                         "The rewrite misses the length (60.0 s) or weakened the hook/ending – keeping the "
                         "previous version"));
    EXPECT_TRUE(has_line(mine, "The script has 140 words ≈ 56.0 s – adjusting the length"));
    auto writes = texts_of("script");
    ASSERT_EQ(writes.size(), 4u);
    // A length-only rewrite has no editor notes; the final adjustment works on the draft.
    EXPECT_EQ(writes[1].find("RETENTION EDITOR NOTES"), std::string::npos);
    // Requests in order: writes[0] is the draft, writes[1] the length rewrite, writes[2] the
    // adjustment of that rewrite and writes[3] the adjustment of the draft.
    EXPECT_NE(writes[1].find("YOUR DRAFT (140 words):"), std::string::npos);
    EXPECT_NE(writes[1].find("LENGTH: the draft has 140 words ≈ 56 s – TOO LONG for 45 s."), std::string::npos);
    EXPECT_NE(writes[2].find("Change ONLY the length: keep the hook, the facts, the order"), std::string::npos);
    // filler(60) ends in the short sentence "Anna carried the lamp.", whose period does not occur
    // at that place in filler(70) or filler(80). The match therefore proves that the draft's first
    // section was sent, not a rewrite's.
    EXPECT_NE(writes[3].find("YOUR SCRIPT:\n[s1 | hook] " + filler(60)), std::string::npos);
    EXPECT_NE(writes[3].find("cut or merge the least important sentences"), std::string::npos);
}

// Clarity 5 starts round 1, and clarity 6 is an improvement but still weak, so round 2 follows.
// The reviews between the rewrites matter: the answer after an accepted rewrite supplies the
// scores and notes for the next round.
TEST_F(ScriptStageRuns, RoundOneThenRoundTwoAreAccepted) {
    queue_answer("script", script_answer({filler(50), filler(56)}));
    queue_answer("review", review_answer(8, 5, 8, 8, 8, {{"clarityProblem", "Who is Anna?"}}));
    // A different lead word marks the version without changing its length, so the final check on
    // "Skerry" tells which of the three scripts was kept.
    queue_answer("script", script_answer({filler(50), filler(56, "Holm")}));
    queue_answer("review", review_answer(8, 6, 8, 8, 8, {{"clarityProblem", "Say where."}}));
    // 52 + 56 = 108 words, or 43.2 s, which makes the log line of round 2 different from that of
    // round 1.
    queue_answer("script", script_answer({filler(52), filler(56, "Skerry")}));
    queue_answer("review", review_answer(9, 8, 8, 8, 8));
    auto script = write();
    ASSERT_TRUE(script) << script.error().display();
    EXPECT_EQ(script->revisions, 2u);
    auto mine = own(lines);
    EXPECT_TRUE(has_line(mine,
                         "Script rewritten based on the retention check, round 1 (106 words ≈ 42.4 s), hook: "
                         "\"Anna carried the lamp oil up the stairs.\""));
    // The quoted hook is still the "Anna" sentence because the rewrites changed the lead of the
    // second section and left the first one's opening alone.
    EXPECT_TRUE(has_line(mine,
                         "Script rewritten based on the retention check, round 2 (108 words ≈ 43.2 s), hook: "
                         "\"Anna carried the lamp oil up the stairs.\""));
    EXPECT_TRUE(script->sections[1].text.starts_with("Skerry"));
    auto writes = texts_of("script");
    ASSERT_EQ(writes.size(), 3u);
    // The prompt carries the scores of the review that caused the rewrite and its clarity problem
    // as a note. Since 106 words are inside the window, the length part asks to keep the length
    // instead of cutting it.
    EXPECT_NE(writes[1].find("RETENTION EDITOR NOTES (hook 8/10, clarity 5/10, story 8/10, flow 8/10, ending 8/10):\n- "
                             "CLARITY (5/10) – the viewer must know who/what/where/when and the main question by ~5 s: "
                             "Who is Anna?\n\nKeep the length: about 106 words.\nREWRITE:"),
              std::string::npos)
        << writes[1];
}

TEST_F(ScriptStageRuns, ARewriteThatAddsAFindingIsRejectedThoughItWouldScoreHigher) {
    queue_answer("script", script_answer({filler(50), filler(56)}));
    queue_answer("review", review_answer(8, 5, 8, 8, 8));
    // 50 + 50 + 4 = 104 words, or 41.6 s, is inside the window, so length cannot be the cause of
    // the rejection. The appeal to subscribe is the one thing here that the code checks can object
    // to and the draft did not have.
    queue_answer("script", script_answer({filler(50), filler(50) + " Subscribe for more stories."}));
    auto script = write();
    ASSERT_TRUE(script) << script.error().display();
    // The draft stays although the review asked for a better one; a dropped rewrite does not count
    // as a revision.
    EXPECT_EQ(script->revisions, 0u);
    EXPECT_EQ(script->sections[1].text, filler(56));
    // The same log line covers a missed length and a weakened text, so it appears here with a
    // length that is fine.
    EXPECT_TRUE(has_line(own(lines),
                         "The rewrite misses the length (41.6 s) or weakened the hook/ending – keeping "
                         "the previous version"));
    EXPECT_EQ(texts_of("review").size(), 1u) << "the rejected rewrite is never reviewed";
}

// A 14-word opening whose only finding is its length.
const std::string long_hook = "The lighthouse keeper Anna Holm climbed ninety six steps every single night for years.";

// Both cases pass the review and are rewritten because of the long opening. The first new hook
// shares "Anna Holm climbed ninety steps" with the old one and stays. The second shares nothing
// but "the", and since the review did not flag the old hook as weak, the old sentence returns.
TEST_F(ScriptStageRuns, AShorterHookReusingOldWordsIsKeptAndAnUnrelatedOneIsPutBack) {
    struct Case {
        std::string new_hook;
        std::string expected_start;
        bool put_back;
    };
    int run = 0;
    for (const auto& c : std::vector<Case>{
             {"Anna Holm climbed ninety steps through freezing darkness.",
              "Anna Holm climbed ninety steps through freezing darkness.", false},
             {"A storm broke the glass of the lantern.", long_hook, true},
         }) {
        next_job(++run);
        // 14 + 36 + 56 = 106 words; the rewrites have 8 + 42 + 56 = 106 as well. With equal
        // lengths on both sides, the choice of hook is the only difference under test.
        queue_answer("script", script_answer({long_hook + " " + filler(36), filler(56)}));
        queue_answer("review", review_answer(8, 8, 8, 8, 8));
        queue_answer("script", script_answer({c.new_hook + " " + filler(42), filler(56)}));
        queue_answer("review", review_answer(8, 8, 8, 8, 8));
        auto script = write();
        ASSERT_TRUE(script) << script.error().display();
        // Putting the old hook back does not undo the rewrite: the rest of the new version is
        // kept, and the revision counts in both cases.
        EXPECT_EQ(script->revisions, 1u) << c.new_hook;
        EXPECT_TRUE(script->sections[0].text.starts_with(c.expected_start)) << script->sections[0].text;
        EXPECT_EQ(has_line(own(lines), "Keeping the hook from the first version (the check did not flag it as weak)"),
                  c.put_back)
            << c.new_hook;
        // The section's spoken length follows the text it ends with.
        EXPECT_DOUBLE_EQ(script->sections[0].est_sec, static_cast<double>(count_words(script->sections[0].text)) / 2.5);
    }
}

// The polish is judged by how much spoken time it adds once the script is outside the window. Two
// words add 0.2 s and are accepted; five add 0.5 s and are undone.
TEST_F(ScriptStageRuns, APolishThatGrowsTheScriptOutsideTheWindowIsUndoneAboveThreeTenths) {
    // 30 s at 10 words per second: 40 s of narration is outside the window, and one word is 0.1 s.
    settings.duration_sec = 30;
    // A language other than English is needed here, since the English runs above make no polish
    // call.
    settings.language = "cs-CZ";
    struct Case {
        std::size_t added_words;
        bool undone;
    };
    int run = 0;
    for (const auto& c : std::vector<Case>{{2, false}, {5, true}}) {
        next_job(++run);
        queue_answer("script", script_answer({filler(100), filler(100), filler(100), filler(100)}));
        queue_answer("review", review_answer(8, 8, 8, 8, 8));
        // The draft is too long, so two more writer calls come before the polish: the length
        // rewrite and the final length adjustment. Both get an answer without sections, which
        // leaves the 400-word draft in place for the polish.
        queue_answer("script", {{"json", {{"sections", json::array()}}}});
        queue_answer("script", {{"json", {{"sections", json::array()}}}});
        // Only s1 is in the answer; the other three sections keep their text, hence "edited 1/4".
        queue_answer("review", {{"json", {{"sections", {{{"id", "s1"}, {"text", filler(100 + c.added_words)}}}}}}});
        auto script = write(10.0);
        ASSERT_TRUE(script) << script.error().display();
        auto mine = own(lines);
        // The count is logged before the length is judged, so this line appears in the undone case
        // too.
        EXPECT_TRUE(has_line(mine, "Language polish (Czech): edited 1/4 sections"));
        EXPECT_TRUE(has_line(mine, "Length adjustment did not help – keeping the script"));
        auto undo =
            fmt::format("Language polish made the script longer (40.0 → {:.1f} s) – keeping the pre-polish version",
                        40.0 + 0.1 * static_cast<double>(c.added_words));
        // The message is built for both cases and must be absent in the first, where 40.2 s is
        // within the allowed growth.
        EXPECT_EQ(has_line(mine, undo), c.undone) << c.added_words;
        // The expected seconds are built from multiples of 0.1, which have no exact binary form,
        // so this needs a tolerance where other tests compare doubles directly.
        EXPECT_NEAR(script->estimated_sec, c.undone ? 40.0 : 40.0 + 0.1 * static_cast<double>(c.added_words), 1e-9);
    }
}

TEST_F(ScriptStageRuns, MalformedAnswers) {
    // A draft without sections.
    queue_answer("script", {{"json", {{"title", "x"}, {"sections", {{{"purpose", "hook"}, {"text", "  "}}}}}}});
    // The one section holds just spaces and counts as no section. With no earlier version to fall
    // back on, the run fails, unlike the failed rewrite below.
    auto none = write();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "AI returned no script.");

    // A review that is no object reads hook 0 and asks for a rewrite; the rewrite's call fails.
    next_job(1);
    queue_answer("script", script_answer({filler(50), filler(56)}));
    // With no fields to read, hook, flow and ending come out as 0, while clarity and story come
    // out as 10. An unusable review therefore asks for a rewrite without blaming clarity or story.
    queue_answer("review", {{"json", json::array({1, 2})}});
    queue_answer("script", {{"text", "no json today"}});
    auto kept = write();
    // A failed rewrite call is not an error of the run: the draft exists, so it is returned with
    // no revision and the cause goes to the log.
    ASSERT_TRUE(kept) << kept.error().display();
    EXPECT_EQ(kept->revisions, 0u);
    auto mine = own(lines);
    EXPECT_TRUE(has_line(mine,
                         "Retention check: hook 0/10, clarity 10/10, story 10/10, flow 0/10, ending 0/10 → "
                         "rewriting weak spots"));
    EXPECT_TRUE(has_line(mine, "Script rewrite failed (AI did not return valid JSON.) – keeping the previous version"));
}

TEST_F(ScriptStageRuns, ACancelDuringTheReviewOrThePolishEndsTheRun) {
    // The cloud job cannot be stopped once it runs, so a gateway that ends as cancelled on the
    // second or third call stands in for a job cancelled during it.
    settings.language = "sk";
    // Call 1 is the draft, call 2 the review and call 3 the Slovak polish. The draft has 106 words
    // and good scores, so no rewrite shifts this numbering.
    for (int cancelled_call : {2, 3}) {
        queue_answer("script", script_answer({filler(50), filler(56)}));
        queue_answer("review", review_answer(8, 8, 8, 8, 8));
        auto ctx = context();
        int calls = 0;
        // The wrapper counts calls and passes the others on to the real entry. `calls` is captured
        // by reference and lives in the loop body, so it outlasts write_script and starts at 0 for
        // each case.
        ctx.llm = [real = cloud_llm_entry(), &calls, cancelled_call](const llm::LlmRequest& request,
                                                                     const LogSink& log) -> Result<llm::LlmResponse> {
            if (++calls == cancelled_call) return fail(AppError::cancelled());
            return real(request, log);
        };
        auto script = write_script(ctx, {"topic", settings, research, style}, 2.5);
        ASSERT_FALSE(script) << cancelled_call;
        // Cancellation must come out as its own error kind. Other failures after the draft may
        // fall back to the previous version, as the malformed answers show, but a cancelled run
        // must not return a script.
        EXPECT_EQ(script.error().kind(), ErrorKind::Cancelled);
        // The cancelled call did not reach the service, so its answer may still be queued.
        // Clearing the queue keeps leftovers from answering requests of the next case.
        ASSERT_TRUE(standin->control("DELETE", "/_standin/llm/answers"));
    }
}

TEST_F(ScriptStageRuns, StandinWritesAScriptFromTheFacts) {
    research->facts = {
        {"Anna Holm kept the Skerry lamp lit every night for 31 years.", "confirmed", {1}},
        {"On 12 March 1899 a storm broke the lantern glass while she stood on the gallery.", "confirmed", {1}},
        {"She carried oil up 96 steps in the dark, but the wick would not catch.", "likely", {1}},
        {"Two fishing boats waited outside the reef until dawn.", "confirmed", {1}},
        {"At dawn the boats saw her hand lamp burning on the gallery.", "confirmed", {1}},
    };
    settings.duration_sec = 20;
    auto script = write();
    ASSERT_TRUE(script) << script.error().display();
    ASSERT_GE(script->sections.size(), 2u);
    // The opening is the topic passed by write(), which is already a question.
    EXPECT_EQ(script->sections[0].text, "Why did Skerry Light go dark?");
    std::string all;
    // The sections are joined first, so the checks do not depend on which section a sentence ends
    // up in.
    for (const auto& s : script->sections) all += s.text + " ";
    // The sentences restate the facts; the least needed ones before the last make way for the length.
    EXPECT_NE(all.find("Anna Holm kept the Skerry lamp lit every night for 31 years."), std::string::npos) << all;
    EXPECT_NE(all.find("At dawn the boats saw her hand lamp burning on the gallery."), std::string::npos) << all;
    EXPECT_EQ(all.find("Two fishing boats"), std::string::npos) << all;
    EXPECT_TRUE(has_line(own(lines),
                         "Retention check: hook 8/10, clarity 8/10, story 8/10, flow 8/10, ending 8/10 → "
                         "no changes"));
}

TEST_F(ScriptStageRuns, StandinPolishChangesOnlyPunctuation) {
    settings.language = "cs-CZ";
    settings.duration_sec = 20;
    research->facts = {
        {"Anna Holm kept the Skerry lamp lit every night for 31 years.", "confirmed", {1}},
        {"The lamp - the only light on the reef - went dark in the storm.", "confirmed", {1}},
        {"At dawn the boats saw her hand lamp burning on the gallery.", "confirmed", {1}},
    };
    auto script = write();
    ASSERT_TRUE(script) << script.error().display();
    std::string all;
    for (const auto& s : script->sections) all += s.text + " ";
    // The spaced hyphens of the fact become en dashes while the words stay the same. The other
    // sentences have nothing to change, which is why one section is counted as edited.
    EXPECT_NE(all.find("The lamp – the only light on the reef – went dark in the storm."), std::string::npos) << all;
    EXPECT_TRUE(
        has_line(own(lines), fmt::format("Language polish (Czech): edited 1/{} sections", script->sections.size())));
}

// ---------------------------------------------------------------- story scripts

json beats(std::size_t count, std::size_t words, std::string_view lead = "Anna") {
    // Repeats one sentence as `count` beats with the same picture fields, so the length of a story
    // section is count times words.
    json out = json::array();
    for (std::size_t i = 0; i < count; ++i)
        out.push_back({{"text", filler(words, lead)}, {"see", "a lighthouse at night"}, {"visual", "archive_photo"}});
    return out;
}

// A story answer of two sections with these sentence counts, every sentence of `words` words.
json story_answer(std::size_t first, std::size_t second, std::size_t words = 8, std::string_view lead = "Anna") {
    // The total is (first + second) * words: story_answer(8, 10) has 18 sentences of 8 words, 144
    // in all. The focus and chain are fixed, so tests vary length, split and lead word.
    return {{"json",
             {{"focus", {{"protagonist", "Anna Holm"}, {"question", "Why did the lamp go dark?"}, {"answer", "Ice."}}},
              {"chain", {"storm", "but ice", "so a hand lamp"}},
              {"title", "The dark lamp"},
              {"sections",
               {{{"purpose", "hook"}, {"sentences", beats(first, words, lead)}},
                {{"purpose", "payoff"}, {"sentences", beats(second, words, lead)}}}}}}};
}

// Answers the story critic, whose fields differ from those of review_answer. It must be queued
// under "script", in turn with the drafts and rewrites, because the critic's calls use that
// purpose.
json critic_answer(int hook, int clarity, int curiosity, int payoff, int showability, json extra = json::object()) {
    json answer = {{"about", "a keeper's night"},  {"hook", hook},          {"clarity5s", clarity},
                   {"curiosity", curiosity},       {"payoff", payoff},      {"showability", showability},
                   {"unsupported", json::array()}, {"notes", json::array()}};
    answer.update(extra);
    return {{"json", answer}};
}

class StoryScriptRuns : public ScriptStageRuns {
protected:
    // The base set-up runs first and the video type is changed after it, so the inherited settings
    // and helpers work as before but write() takes the story path.
    void SetUp() override {
        ScriptStageRuns::SetUp();
        settings.video_type = "story";
    }
    // Story, 45 s mixed, 2.5 words per second: the window is 91 to 121 words, a trim above 123.
    Result<production::Script> story() { return write(); }
};

// The critic gives both versions the same scores, so length alone decides. 144 words are above the
// window's 121, and the rewrite's 104 are inside it.
TEST_F(StoryScriptRuns, AGoodDraftOutsideTheWindowIsRewrittenOnce) {
    queue_answer("script", story_answer(8, 10));  // 144 words, 57.6 s
    queue_answer("script", critic_answer(8, 8, 8, 8, 8));
    queue_answer("script", story_answer(6, 7));  // 104 words
    queue_answer("script", critic_answer(8, 8, 8, 8, 8));
    auto script = story();
    ASSERT_TRUE(script) << script.error().display();
    EXPECT_EQ(script->revisions, 1u);
    auto mine = own(lines);
    // A story's first log line also names the focus, taken from the protagonist and question of
    // the answer.
    EXPECT_TRUE(
        has_line(mine, "Script: 144 words ≈ 57.6 s (target 45 s); focus: Anna Holm – Why did the lamp go dark?"));
    EXPECT_TRUE(has_line(mine,
                         "Script gate: rewriting (round 1, fixer) – hook 8, clarity-5s 8, curiosity 8, payoff 8, "
                         "showability 8"));
    // The totals fit a sum in which clarity counts twice: 8 + 2 * 8 + 8 + 8 + 8 = 48. The draft
    // has the same scores and 3 points less for lying outside the window.
    EXPECT_TRUE(has_line(mine, "Script gate: the rewrite wins (48 vs 45), 104 words ≈ 41.6 s"));
    EXPECT_TRUE(has_line(mine, "Language (English): 0 sentence(s) corrected by the critic"));
    EXPECT_TRUE(has_line(mine, "Script shipped: hook 8, clarity-5s 8, curiosity 8, payoff 8, showability 8"));
    ASSERT_TRUE(script->focus);
    EXPECT_EQ(script->focus->protagonist, "Anna Holm");
    EXPECT_EQ(script->focus->answer, "Ice.");
    ASSERT_TRUE(script->quality);
    EXPECT_EQ(*script->quality, (production::ScriptQuality{8, 8, 8, 8, 8, 0, "a keeper's night"}));
    EXPECT_DOUBLE_EQ(script->target_sec, 45.0);
    EXPECT_EQ(script->sections[0].beats.size(), 6u);
    auto writes = texts_of("script");
    // The four calls are draft, critic, rewrite and critic, so writes[2] is the rewrite prompt.
    ASSERT_EQ(writes.size(), 4u);
    // The prompt rounds 57.6 s to whole seconds, whereas the log line above shows one decimal.
    EXPECT_NE(writes[2].find("LENGTH: 144 words ≈ 58 s – TOO LONG for 45 s; end at about 100 words"), std::string::npos)
        << writes[2];
    auto bodies = sent();
    EXPECT_EQ(bodies[0]["maxTokens"], 12000);
    EXPECT_EQ(bodies[0]["schema"], story_script_schema());
    EXPECT_EQ(bodies[1]["maxTokens"], 4000);
}

// Clarity rises from 5 to 7 while the hook falls from 8 to 5. With clarity counted twice the
// totals are 5 + 14 + 24 = 43 against 8 + 10 + 24 = 42, so the rewrite wins by one point.
TEST_F(StoryScriptRuns, ARoundTwoVersionWithClarityOfSevenIsAccepted) {
    queue_answer("script", story_answer(6, 7));
    queue_answer("script", critic_answer(8, 5, 8, 8, 8));
    queue_answer("script", story_answer(6, 7, 8, "Holm"));
    queue_answer("script", critic_answer(5, 7, 8, 8, 8));
    auto script = story();
    ASSERT_TRUE(script) << script.error().display();
    EXPECT_EQ(script->revisions, 1u);
    auto mine = own(lines);
    EXPECT_TRUE(has_line(mine,
                         "Script gate: rewriting (round 1, writer) – hook 8, clarity-5s 5, curiosity 8, payoff 8, "
                         "showability 8"));
    EXPECT_TRUE(has_line(mine, "Script gate: the rewrite wins (43 vs 42), 104 words ≈ 41.6 s"));
    // Clarity of 7 is enough to stop after this round, even though the accepted version's hook is
    // now 5.
    EXPECT_EQ(texts_of("script").size(), 4u) << "no second rewrite";
    // The quality stored with the script is that of the accepted version, not the higher hook
    // score of the replaced draft.
    EXPECT_EQ(script->quality->hook, 5);
    EXPECT_TRUE(script->sections[0].text.starts_with("Holm"));
}

// Both versions reach 8 + 12 + 24 = 44. A rewrite has to score higher to replace the current
// version, so the "Anna" draft stays through both rounds and revisions stays 0.
TEST_F(StoryScriptRuns, AnEqualScoreIsNotBetterAndClarityOfSixGoesOnToRoundTwo) {
    queue_answer("script", story_answer(6, 7));
    queue_answer("script", critic_answer(8, 6, 8, 8, 8));
    queue_answer("script", story_answer(6, 7, 8, "Holm"));
    queue_answer("script", critic_answer(8, 6, 8, 8, 8));
    auto script = story();
    ASSERT_TRUE(script) << script.error().display();
    EXPECT_EQ(script->revisions, 0u);
    EXPECT_TRUE(script->sections[0].text.starts_with("Anna"));
    auto mine = own(lines);
    // Round 2 sends the same request again in the same job, which the service answers as before.
    EXPECT_EQ(std::count(mine.begin(), mine.end(),
                         "Script gate: the rewrite is not better (44 vs 44) – keeping the previous version"),
              2);
    // Clarity 6 sends the work to the fixer, where clarity 5 in the test before went to the
    // writer.
    EXPECT_TRUE(has_line(mine,
                         "Script gate: rewriting (round 2, fixer) – hook 8, clarity-5s 6, curiosity 8, payoff 8, "
                         "showability 8"));
    // The warning does not stop the run; the script is still returned with clarity 6.
    EXPECT_TRUE(has_line(mine, "Warning: clarity in the first 5 s is still below 7 after two rewrites"));
}

// Hook 5 asks for the writer, whose answer has no sections. The run goes on with the reviewed
// draft, and no clarity warning follows because clarity was 8 from the start.
TEST_F(StoryScriptRuns, AnEmptyRewriteKeepsTheReviewedVersion) {
    queue_answer("script", story_answer(6, 7));
    queue_answer("script", critic_answer(5, 8, 8, 8, 8));
    queue_answer("script", {{"json", {{"sections", json::array()}}}});
    auto script = story();
    ASSERT_TRUE(script) << script.error().display();
    EXPECT_EQ(script->revisions, 0u);
    auto mine = own(lines);
    EXPECT_TRUE(has_line(mine,
                         "Script gate: rewriting (round 1, writer) – hook 5, clarity-5s 8, curiosity 8, payoff 8, "
                         "showability 8"));
    EXPECT_TRUE(has_line(mine, "The rewrite came back empty – keeping the previous version"));
    EXPECT_FALSE(has_line(mine, "Warning: clarity in the first 5 s is still below 7 after two rewrites"));
}

// 128 words are above the window's 121 and the trim limit of 123. The rewrite does not shorten
// them, so a separate trim call follows, and its answer has to be clearly shorter to be taken.
TEST_F(StoryScriptRuns, ATrimOnlyTwoPercentShorterIsRefused) {
    queue_answer("script", story_answer(8, 8, 8));  // 128 words, 51.2 s
    queue_answer("script", critic_answer(8, 8, 8, 8, 8));
    queue_answer("script", story_answer(8, 8, 8, "Holm"));  // the same length: not better
    queue_answer("script", critic_answer(8, 8, 8, 8, 8));
    // 125 words ≈ 50.0 s: 2.3 % shorter.
    auto trimmed = story_answer(8, 8, 8);
    // Cuts the last of the sixteen sentences from 8 words to 5: 128 - 3 = 125.
    trimmed["json"]["sections"][1]["sentences"][7]["text"] = filler(5);
    queue_answer("script", trimmed);
    auto script = story();
    ASSERT_TRUE(script) << script.error().display();
    auto mine = own(lines);
    // Both versions have full scores of 48 less 3 for the length, so 45 meets 45 and the draft
    // stays.
    EXPECT_TRUE(has_line(mine, "Script gate: the rewrite is not better (45 vs 45) – keeping the previous version"));
    EXPECT_TRUE(has_line(mine, "Script length: the trim was not shorter or broke a rule – keeping the longer version"));
    EXPECT_EQ(script->revisions, 0u);
    EXPECT_EQ(script_word_count(script->sections), 128u);
    auto writes = texts_of("script");
    // Draft, critic, rewrite, critic and trim make five calls: there is no second gate round when
    // length is the remaining problem, and the refused trim is not sent to the critic.
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_NE(writes[4].find("LENGTH: 128 words ≈ 51 s – TOO LONG for 45 s. Cut it to about 100 words"),
              std::string::npos)
        << writes[4];
}

// The critic numbers sentences from 1 across the whole script. The first section has two, so
// sentence 5 is the third of the second section, beats[2].
TEST_F(StoryScriptRuns, ACorrectionForSentenceFiveLandsOnTheFifthBeat) {
    settings.language = "cs-CZ";
    queue_answer("script", story_answer(2, 11));
    // The first correction has stray and doubled spaces that must be tidied. The second names the
    // same sentence again and must not replace the first. The third offers two words for a
    // sentence of eight and is not applied, so the count is 1.
    queue_answer("script", critic_answer(8, 8, 8, 8, 8,
                                         {{"language",
                                           {{{"n", 5}, {"text", " Anna  nesla olej do schodů  k lampě nahoru. "}},
                                            {{"n", 5}, {"text", "Druhá oprava téže věty zde."}},
                                            {{"n", 6}, {"text", "Příliš krátká."}}}}}));
    auto script = story();
    ASSERT_TRUE(script) << script.error().display();
    ASSERT_EQ(script->sections[1].beats.size(), 11u);
    EXPECT_EQ(script->sections[1].beats[2].text, "Anna nesla olej do schodů k lampě nahoru.");
    EXPECT_EQ(script->sections[1].beats[3].text, filler(8));
    // The section text has to follow its beats: after the correction it reads as the two unchanged
    // sentences and then the new one.
    EXPECT_TRUE(script->sections[1].text.starts_with(filler(8) + " " + filler(8) + " Anna nesla olej"));
    EXPECT_TRUE(has_line(own(lines), "Language (Czech): 1 sentence(s) corrected by the critic"));
}

TEST_F(StoryScriptRuns, StandinWritesAStoryFromTheFactSheet) {
    research->angle = "PROTAGONIST: Anna Holm, the keeper\nQUESTION: Why did the lamp go dark?\nANSWER: The oil froze.";
    research->facts = {
        {"★★ Anna Holm kept the Skerry lamp lit every night for 31 years.", "confirmed", {1}},
        {"On 12 March 1899 a storm broke the lantern glass while she stood on the gallery.", "confirmed", {1}},
        {"She carried oil up 96 steps in the dark, but the wick would not catch.", "likely", {1}},
        {"The oil had frozen in the cold of the tower.", "confirmed", {1}},
        {"At dawn the boats saw her hand lamp burning on the gallery.", "confirmed", {1}},
    };
    settings.duration_sec = 25;
    auto script = story();
    ASSERT_TRUE(script) << script.error().display();
    ASSERT_TRUE(script->focus);
    EXPECT_EQ(script->focus->protagonist, "Anna Holm, the keeper");
    EXPECT_EQ(script->focus->answer, "The oil froze.");
    ASSERT_TRUE(script->quality);
    EXPECT_EQ(script->quality->hook, 8);
    for (const auto& section : script->sections)
        for (const auto& beat : section.beats) {
            // A beat needs something to show and at least four words, so a fragment or a sentence
            // without a picture would fail here.
            EXPECT_FALSE(beat.see.empty()) << beat.text;
            EXPECT_GE(count_words(beat.text), 4u) << beat.text;
        }
    // The first beat is the topic from write(), not the similar question in the angle.
    EXPECT_EQ(script->sections.front().beats.front().text, "Why did Skerry Light go dark?");
    EXPECT_EQ(script->revisions, 0u) << fmt::format("{}", own(lines).size());
}

// ---------------------------------------------------------------- section rewrite

TEST_F(ScriptStageRuns, SectionRewrite) {
    // Two sections share the id s2, which shows what a repeated id does: both are marked in the
    // prompt, while the length is taken from the first match.
    production::Script script;
    script.sections = {{"s1", "hook", "Anna climbed the tower.", 1.0, std::nullopt, {}},
                       {"s2", "build", "The storm broke the glass at night.", 1.0, std::nullopt, {}},
                       {"s2", "payoff", "Dawn came.", 1.0, std::nullopt, {}}};

    // The empty id matches no section. The error has to come before any service call, which the
    // check on sent() confirms.
    auto missing = rewrite_script_section(context(), settings, script, "", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(missing.error().message(), "Section does not exist.");
    EXPECT_TRUE(sent().empty());

    queue_answer("script", {{"json", {{"text", " \n The storm shattered the lantern glass. \n"}}}});
    auto text = rewrite_script_section(context(), settings, script, "s2", std::nullopt);
    ASSERT_TRUE(text) << text.error().display();
    // Spaces and line breaks around the answer are trimmed, and the text is returned for the
    // caller to use.
    EXPECT_EQ(*text, "The storm shattered the lantern glass.");
    auto body = sent().at(0);
    EXPECT_EQ(body["purpose"], "script");
    EXPECT_EQ(body["maxTokens"], 3000);
    // With no instruction given, the default one is sent. Both s2 lines carry the marker.
    EXPECT_EQ(body["parts"][0]["text"],
              "SCRIPT:\n[s1] Anna climbed the tower.\n[s2 ← REWRITE] The storm broke the "
              "glass at night.\n[s2 ← REWRITE] Dawn came.\n\nInstruction: Make it stronger "
              "and more engaging.");
    // "The storm broke the glass at night." has 7 words; the two of "Dawn came." are not added.
    EXPECT_TRUE(body["system"].get<std::string>().starts_with(
        "You rewrite one section of a short-video narration in English. Keep it about 7 words so"));

    queue_answer("script", {{"json", {{"text", "   "}}}});
    // An empty string is an instruction that was given, unlike std::nullopt, so the prompt ends
    // after "Instruction: " and the default text is not put in.
    auto blank = rewrite_script_section(context(), settings, script, "s1", std::string());
    ASSERT_FALSE(blank);
    // A text of spaces is empty after trimming and gives an error, so a caller cannot replace a
    // section with nothing.
    EXPECT_EQ(blank.error().display(), "AI returned no text.");
    EXPECT_TRUE(sent().back()["parts"][0]["text"].get<std::string>().ends_with("\n\nInstruction: "));

    // The stand-in follows the instruction with the script's own sentences.
    script.sections[1].text =
        "The storm came at night. It broke the glass of the lantern. The keeper ran up the stairs.";
    auto shorter = rewrite_script_section(context(), settings, script, "s2", std::string("Make it shorter."));
    ASSERT_TRUE(shorter) << shorter.error().display();
    // The new text is the first two of the three sentences: 12 words are left of 18.
    EXPECT_EQ(*shorter, "The storm came at night. It broke the glass of the lantern.");
}

}  // namespace script_stage_runs
}  // namespace qb::agents
