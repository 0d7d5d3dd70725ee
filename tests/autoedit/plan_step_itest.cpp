// The plan step against the cloud stand-in: a queued plan checked and stored with its cost, a
// faulty reply repaired with the user's notes, an out-of-credit service and a signed-out user
// falling back to the rules plan, the stand-in's own answer from the transcript, and the rules
// plan on the timed words of a recording made with espeak-ng.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/fillers.hpp"
#include "autoedit/plan/plan.hpp"
#include "autoedit/plan_step.hpp"
#include "autoedit/presets.hpp"
#include "autoedit/store.hpp"
#include "cloud/cloud.hpp"
#include "cloud/test_clock.hpp"
#include "jobs/jobs.hpp"
#include "llm/llm.hpp"
#include "made_talk.hpp"
#include "settings/settings.hpp"
#include "standin_fixture.hpp"
#include "state/app_state.hpp"
#include "support/cloud_standin.hpp"
#include "support/memory_credential_store.hpp"
#include "support/spoken_recording.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::autoedit {
namespace {

using nlohmann::json;

using made_talk::talk;

// The recording's own timed words as the transcribe step stores them (no spacing tokens), the
// hesitation marked as a filler.
Transcript talk_transcript() {
    Transcript t;
    t.language = "en";
    for (const auto& w : talk()->words) {
        // The index is the vector's size before the push, so a word's i equals its position. The
        // tests below rely on that when they index words with the plan's cut ranges.
        Word word{t.words.size(), w.text, w.start, w.end, WordKind::word, std::nullopt, false};
        // The sound is looked up by its normalized text, so that "Um," with its comma can still be
        // recognised as a hesitation.
        word.filler = is_filler_sound(normalize_word(word.text));
        t.words.push_back(word);
    }
    t.duration = talk()->duration;
    return t;
}

// Each word lasts 0.3 s, which is where the end times in the expected transcript lines come from.
Word word_at(std::uint64_t i, std::string text, double start, std::optional<std::string> speaker = std::nullopt,
             WordKind kind = WordKind::word) {
    return Word{i, std::move(text), start, start + 0.3, kind, std::move(speaker), false};
}

// Ten words, a sound event at 5, the second speaker from 6 on.
Transcript short_transcript() {
    Transcript t;
    t.language = "en";
    const char* texts[] = {"Hello",      "everyone,", "um",  "welcome", "here.",
                           "(laughter)", "Thanks",    "for", "having",  "me."};
    // Starts are 0.4 s apart with 0.1 s of silence between words, so the sound event at 5 runs
    // from 2.00 to 2.30 s and still belongs to speaker_0.
    for (std::uint64_t k = 0; k < 10; ++k)
        t.words.push_back(word_at(k, texts[k], 0.4 * static_cast<double>(k),
                                  k >= 6 ? std::optional<std::string>("speaker_1") : std::string("speaker_0"),
                                  k == 5 ? WordKind::audio_event : WordKind::word));
    t.words[2].filler = true;
    t.duration = 4.0;
    return t;
}

class PlanStep : public standin_fixture::AutoEditStandinTest {
protected:
    PlanStep() : AutoEditStandinTest("job-plan") {}
    void sign_in() { AutoEditStandinTest::sign_in("plan@example.com"); }
    // The reply is filed under the purpose "editor", the same one the step puts in its request.
    // ASSERT_TRUE needs a function returning void, so the helper hands nothing back.
    void queue_plan(const json& plan) {
        ASSERT_TRUE(standin->control("POST", "/_standin/llm/answers", json{{"purpose", "editor"}, {"json", plan}}));
    }
    std::vector<json> sent() {
        std::vector<json> out;
        auto log = standin->requests("/v1/ai/llm");
        EXPECT_TRUE(log);
        if (log)
            for (const auto& r : *log)
                if (r["method"] == "POST") out.push_back(json::parse(r["body"].get<std::string>(), nullptr, false));
        return out;
    }

    // The project is saved before it is returned, so the step works on an edit that already exists
    // on disk, as yet without a plan. The style "auto" leaves the choice of style to the plan.
    AutoEdit project(Transcript transcript) {
        AutoEdit p;
        p.id = "6e1d2c3b-4a59-4f68-8a7b-9c0d1e2f3a4b";
        p.title = "AI edit 1";
        // The duration is read here, before the transcript is moved into the project further down.
        p.source = SourceInfo{"/videos/talk.mp4", transcript.duration, 1920, 1080, 25.0, true, 0};
        p.options = default_autoedit_options();
        p.options.style = "auto";
        p.stage = "plan";
        p.status = "running";
        p.stages = init_autoedit_stages();
        p.transcript = std::move(transcript);
        // Five decimals tell the two outcomes apart: a plan from the service leaves the total
        // rounded to four, 0.1235, while the rules plan leaves 0.12346 as it was.
        p.cost_usd = 0.12346;
        EXPECT_TRUE(save_autoedit(state->data_dir, nullptr, p));
        return p;
    }
    // Settings are read from the database at this moment, so a test that changes them has to do so
    // before the call. The log callback holds a pointer to the fixture, and the log is emptied
    // first so that a test sees only the lines of its own run.
    StepContext context() {
        log.clear();
        return StepContext{settings::load_settings(state->db),
                           *state,
                           [this](std::string_view line) { log.emplace_back(line); },
                           [](double, std::string_view) {},
                           [] { return false; },
                           nullptr};
    }
    // A missing summary reads as an empty text, so a comparison fails with a message instead of
    // throwing.
    std::string summary(AutoEdit& p) { return stage_entry_mut(p, "plan").summary.value_or(""); }

    std::vector<std::string> log;
};

TEST_F(PlanStep, WithoutATranscriptTheStepFailsAndChangesNothing) {
    auto p = project(short_transcript());
    p.transcript.reset();
    // The whole project is copied, so the comparison at the end also covers the stage entries, the
    // title and the cost, not just the plan.
    const auto before = p;
    auto ctx = context();
    auto done = run_plan_step(p, ctx, {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), AppError::invalid("Transcript missing – run the Transcribing speech step."));
    EXPECT_EQ(p, before);
}

TEST_F(PlanStep, AQueuedPlanIsCheckedAndStoredWithItsCost) {
    sign_in();
    // The reply keeps all ten words and cuts only the laughter at 5. It says nothing about the
    // "um" at 2, which leaves that cut to the step.
    queue_plan(json::parse(R"({
        "style": "calm-premium", "styleReasons": ["A calm greeting."], "title": "Welcome",
        "keep": [{"from": 0, "to": 9}], "cuts": [{"fromWord": 5, "toWord": 5, "reason": "offtopic", "note": "Laugh"}],
        "hook": {"use": false, "from": 0, "to": 0}, "zooms": [], "emphasis": [3], "punches": [], "sections": [],
        "graphics": [], "broll": [], "sfx": [], "musicMood": "calm", "notes": ["Short and friendly."]
    })"));
    auto p = project(short_transcript());
    auto ctx = context();
    ASSERT_TRUE(run_plan_step(p, ctx, {}));
    ASSERT_TRUE(p.plan);
    EXPECT_EQ(p.plan->provider, "claude");
    EXPECT_EQ(p.plan->style.id, "calm-premium");
    EXPECT_EQ(p.plan->title, "Welcome");
    // The project was called "AI edit 1", a generated name, so the plan's title replaces it.
    EXPECT_EQ(p.title, "Welcome");
    EXPECT_EQ(p.plan->music_mood, "calm");
    // Word 2 is the pre-pass's hesitation, cut although the model kept it.
    EXPECT_EQ(p.plan->cuts, (std::vector<PlanCut>{{2, 2, "filler", "Filler sound"}, {5, 5, "offtopic", "Laugh"}}));
    EXPECT_DOUBLE_EQ(p.cost_usd, 0.1235);
    EXPECT_EQ(p.plan->notes.front(), "Short and friendly.");
    // The two words cut are 2 and 5, the sound event counting as one. Graphics are counted as
    // placed for the captions switch, which can be fewer than the plan holds.
    EXPECT_EQ(summary(p),
              fmt::format("Style {} · {} segments · 2 words cut · {} graphics · {} B-roll",
                          find_edit_style("calm-premium")->title, p.plan->keep.size(),
                          plan::placed_graphic_count(p.plan->graphics, p.options.captions), p.plan->broll.size()));
    EXPECT_EQ(stage_status(p, "plan"), "done");

    const auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    const auto& body = requests[0];
    EXPECT_EQ(body["purpose"], "editor");
    // The budget is 6000 tokens plus 3 for each transcript entry: 6000 + 3 × 10 = 6030.
    EXPECT_EQ(body["maxTokens"], 6030);
    // The fifteen required fields are the same fifteen that the queued reply above fills in, so a
    // new field in the schema changes this count.
    EXPECT_EQ(body["schema"]["required"].size(), 15u);
    const std::string user = body["parts"][0]["text"];
    EXPECT_TRUE(user.starts_with("VIDEO FACTS: duration 4.0s, source aspect 16:9, output aspect 9:16,")) << user;
    EXPECT_NE(user.find("[5] (laughter) (2.00\u20132.30) speaker_0 {EVENT}\n"), std::string::npos) << user;
    EXPECT_NE(user.find("[2] um (0.80\u20131.10) speaker_0 {F}\n"), std::string::npos) << user;
    // The edit is read back from disk to show that the step itself saved the plan; the copy saved
    // by project() had none.
    auto stored = load_autoedit(state->data_dir, p.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->plan, p.plan);
}

TEST_F(PlanStep, AFaultyReplyIsRepairedWithTheNotes) {
    sign_in();
    // Several faults at once, for a transcript whose last index is 9: an unknown style, an empty
    // title, overlapping keep ranges with one start written as 3.0, a keep range and a cut wholly
    // past the end, a hook running to 42, and the word indices 99 and 70.
    json reply = json::parse(R"({
        "style": "vlog", "styleReasons": [], "title": "",
        "keep": [{"from": 0, "to": 9}, {"from": 3.0, "to": 5}, {"from": 20, "to": 40}],
        "cuts": [{"fromWord": 50, "toWord": 60, "reason": "filler", "note": ""}],
        "hook": {"use": true, "from": 1, "to": 42}, "zooms": [], "emphasis": [99, 3], "punches": [70],
        "sections": [], "graphics": [], "broll": [], "sfx": [], "musicMood": "calm", "notes": []
    })");
    queue_plan(reply);
    auto p = project(short_transcript());
    p.title = "My greeting";
    auto ctx = context();
    ASSERT_TRUE(run_plan_step(p, ctx, {}));
    ASSERT_TRUE(p.plan);
    EXPECT_EQ(p.plan->style.id, "educational-clean");
    EXPECT_FALSE(p.plan->hook);
    EXPECT_EQ(p.plan->title, "AI edit");
    // "My greeting" is the user's own name for the edit, so the plan's fallback title "AI edit"
    // stays in the plan and does not reach the project.
    EXPECT_EQ(p.title, "My greeting");
    ASSERT_GE(p.plan->notes.size(), 2u);
    EXPECT_EQ(p.plan->notes[0], "Unknown style \"vlog\" – using educational.");
    EXPECT_EQ(p.plan->notes[1],
              "The suggested hook could not be used (it contained cut words) – the video starts from the beginning.");
    // Further notes may only report additions. The dropped ranges and indices therefore leave no
    // note of their own; only the style and the hook are explained to the user.
    for (std::size_t k = 2; k < p.plan->notes.size(); ++k)
        EXPECT_TRUE(p.plan->notes[k].starts_with("Added ")) << p.plan->notes[k];
    // Ten is the transcript's length, so 99 and 70 from the reply must be gone.
    for (auto e : p.plan->emphasis) EXPECT_LT(e, 10u);
    for (auto e : p.plan->punches) EXPECT_LT(e, 10u);
}

TEST_F(PlanStep, WithoutCreditThePlanIsBuiltByRules) {
    sign_in();
    // The service answers 402 for this path, so the user is signed in and the request goes out,
    // but no plan comes back.
    ASSERT_TRUE(standin->control("POST", "/_standin/inject",
                                 json{{"path", "/v1/ai/llm"},
                                      {"status", 402},
                                      {"code", "insufficient_credits"},
                                      {"message", "No credit left."}}));
    auto p = project(short_transcript());
    auto ctx = context();
    ASSERT_TRUE(run_plan_step(p, ctx, {}));
    ASSERT_TRUE(p.plan);
    EXPECT_EQ(p.plan->provider, "rules");
    // A failed call adds no cost and does not even round the total.
    EXPECT_DOUBLE_EQ(p.cost_usd, 0.12346);
    // The service's own message stands inside the brackets, so the beginning and the end of the
    // line are checked apart from it.
    const auto failed =
        std::find_if(log.begin(), log.end(), [](const auto& l) { return l.starts_with("AI edit plan failed ("); });
    ASSERT_NE(failed, log.end());
    EXPECT_TRUE(failed->ends_with(") – the AI has no credit, building the plan by rules")) << *failed;
    EXPECT_TRUE(summary(p).ends_with(" · no AI (rules)")) << summary(p);
    EXPECT_EQ(p.plan->style.id, "podcast-minimal");
}

TEST_F(PlanStep, ACancelDuringThePlanCallEndsTheStepCancelledWithoutAPlan) {
    sign_in();
    auto p = project(short_transcript());
    auto ctx = context();
    // The job was asked to stop while the plan was being asked for.
    jobs::JobContext job{"job-plan", state, nullptr, std::make_shared<std::atomic<bool>>(true)};
    // The scope makes this job the current one for the thread of calls below. It holds a pointer
    // to job, which is declared before it and so is destroyed after it.
    jobs::CurrentJobScope current(&job);
    auto done = run_plan_step(p, ctx, {});
    ASSERT_FALSE(done);
    // A stop must come out as an error. Unlike missing credit or a missing sign-in, it may not
    // lead to the rules plan, which would finish a step the user had ended.
    EXPECT_EQ(done.error().kind(), ErrorKind::Cancelled);
    EXPECT_FALSE(p.plan);
    EXPECT_NE(stage_entry_mut(p, "plan").status, "done");
    EXPECT_TRUE(
        std::none_of(log.begin(), log.end(), [](const auto& l) { return l.starts_with("AI edit plan failed"); }));
}

TEST_F(PlanStep, SignedOutTheRulesPlanIsMadeWithoutAsking) {
    auto p = project(short_transcript());
    auto ctx = context();
    ASSERT_TRUE(run_plan_step(p, ctx, {}));
    ASSERT_TRUE(p.plan);
    EXPECT_EQ(p.plan->provider, "rules");
    EXPECT_TRUE(sent().empty());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), fmt::format("AI edit plan failed ({}) – the AI is not available, building the plan by rules",
                                      llm::sign_in_text));
    // The plan's title is the first six words; the project's ends on a word a phrase can end on.
    EXPECT_EQ(p.plan->title, "Hello everyone welcome here Thanks for");
    EXPECT_EQ(p.title, "Hello everyone welcome here Thanks");
}

TEST_F(PlanStep, AMisheardTranscriptLeavesTheEditNamedAfterItsFile) {
    // The recogniser was unsure of most words: the plan's title would be mis-heard words.
    auto transcript = short_transcript();
    // Every word gets the same low confidence. The words themselves stay as in the signed-out
    // test, so the plan's title is the same and only the project's title differs.
    for (auto& w : transcript.words) w.confidence = 0.2;
    auto p = project(transcript);
    p.title = "AI edit – kitchen-tour";
    auto ctx = context();
    ASSERT_TRUE(run_plan_step(p, ctx, {}));
    ASSERT_TRUE(p.plan);
    EXPECT_EQ(p.plan->title, "Hello everyone welcome here Thanks for");
    EXPECT_EQ(p.title, "AI edit – kitchen-tour");
    EXPECT_TRUE(std::count(log.begin(), log.end(),
                           "The speech was not heard clearly enough to title the edit – it keeps the file's name"));
}

TEST_F(PlanStep, UnqueuedTheServiceAnswersFromTheTranscript) {
    ASSERT_TRUE(talk()) << talk().error().display();
    sign_in();
    auto p = project(talk_transcript());
    auto ctx = context();
    ASSERT_TRUE(run_plan_step(p, ctx, {}));
    ASSERT_TRUE(p.plan);
    EXPECT_EQ(p.plan->provider, "claude");
    const auto& words = p.transcript->words;
    const auto prepass = run_prepass(*p.transcript, 0.5);
    // Without a retake the loops over the retakes below would pass without checking a word.
    ASSERT_FALSE(prepass.retakes.empty());
    // Every flagged hesitation and earlier take is cut; every other word stays.
    std::vector<bool> cut(words.size(), false);
    for (const auto& c : p.plan->cuts)
        for (auto w = c.from_word; w <= c.to_word; ++w) cut[w] = true;
    for (auto f : prepass.filler_sounds) EXPECT_TRUE(cut[f]) << f;
    for (const auto& r : prepass.retakes)
        for (auto w = r.first_from; w <= r.first_to; ++w) EXPECT_TRUE(cut[w]) << words[w].text;
    for (std::size_t w = 0; w < words.size(); ++w) {
        // A word counts as flagged when it is a hesitation or lies in the earlier take of a
        // retake, first_from to first_to with both ends included. The later take is not flagged
        // and has to stay.
        bool flagged = std::count(prepass.filler_sounds.begin(), prepass.filler_sounds.end(), w) > 0;
        for (const auto& r : prepass.retakes) flagged = flagged || (r.first_from <= w && w <= r.first_to);
        if (!flagged) {
            EXPECT_FALSE(cut[w]) << w << " " << words[w].text;
        }
    }
    EXPECT_FALSE(p.plan->emphasis.empty());
    // Emphasis on a cut word would point at speech that is no longer in the edit.
    for (auto e : p.plan->emphasis) EXPECT_FALSE(cut[e]);
    EXPECT_EQ(p.title, "I think we should start");
}

TEST_F(PlanStep, TheRulesPlanOfTheMadeRecording) {
    ASSERT_TRUE(talk()) << talk().error().display();
    auto p = project(talk_transcript());
    auto ctx = context();
    ASSERT_TRUE(run_plan_step(p, ctx, {}));
    ASSERT_TRUE(p.plan);
    const auto& plan = *p.plan;
    const auto& words = p.transcript->words;
    EXPECT_EQ(plan.provider, "rules");
    // Joins the spoken words of a cut with single spaces and leaves out other kinds of token, so
    // the expected texts read as they were said.
    auto text_of = [&](const PlanCut& c) {
        std::string out;
        for (auto w = c.from_word; w <= c.to_word; ++w)
            if (words[w].kind == WordKind::word) out += (out.empty() ? "" : " ") + words[w].text;
        return out;
    };
    std::vector<std::string> cut_texts;
    for (const auto& c : plan.cuts) cut_texts.push_back(c.reason + ": " + text_of(c));
    EXPECT_EQ(cut_texts[0], "filler: Um,");
    EXPECT_EQ(cut_texts[1], "retake: I think") << ::testing::PrintToString(cut_texts);
    EXPECT_EQ(cut_texts[2], "retake: So I wanted to.") << ::testing::PrintToString(cut_texts);
    // The first "I think" and the false start go; the later takes stay.
    ASSERT_GE(plan.keep.size(), 2u);
    // The 2 s pause before "It is simple" splits the keep.
    const auto it_word = std::find_if(words.begin(), words.end(), [](const Word& w) { return w.text == "It"; });
    ASSERT_NE(it_word, words.end());
    // The keep range has to start exactly at this word; a range that merely contains it would mean
    // the pause was not split.
    EXPECT_TRUE(std::any_of(plan.keep.begin(), plan.keep.end(), [&](const WordRange& r) {
        return r.from == it_word->i;
    })) << ::testing::PrintToString(plan.keep.size());
    const auto preset = *find_edit_style(plan.style.id);
    // There is one zoom for each keep range, in the same order, which lets the loop below pair
    // them by position.
    ASSERT_EQ(plan.zooms.size(), plan.keep.size());
    // The preset's zoom levels are used in turn and start again from the first when they run out.
    // Each is rounded to three decimals, as the expected value is here.
    for (std::size_t k = 0; k < plan.zooms.size(); ++k)
        EXPECT_DOUBLE_EQ(plan.zooms[k].zoom,
                         std::round(preset.zoom_levels[k % preset.zoom_levels.size()] * 1000) / 1000)
            << k;
}

}  // namespace
}  // namespace qb::autoedit
