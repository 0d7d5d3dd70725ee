// What the case files cannot hold: a whole project written and read back in both layouts, the
// nesting allowance of a project document, and the operations on the per-step state.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/model.hpp"
#include "test_paths.hpp"

namespace qb::autoedit {
namespace {

// Binary mode keeps line endings untouched, which matters because one test compares the file byte
// for byte. A fixture that can't be opened gives an empty string, so the failure shows up later as
// a parse error.
std::string fixture_text(const std::string& name) {
    std::ifstream in(std::filesystem::path(test::fixtures_dir) / "autoedit" / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The check is EXPECT rather than ASSERT because ASSERT returns from the function without a value,
// which a function returning AutoEdit can't do. After a failed parse the caller gets a default
// project, so it must still test optional parts before using them.
AutoEdit full_project() {
    auto read = parse_autoedit(fixture_text("full_project.json"));
    EXPECT_TRUE(read) << read.error().text();
    return read ? *read : AutoEdit{};
}

TEST(ProjectRecord, AFullProjectReadsBackEqualAndWritesTheSameBytesInBothLayouts) {
    const std::string file = fixture_text("full_project.json");
    auto project = parse_autoedit(file);
    ASSERT_TRUE(project) << project.error().text();

    // What the fixture holds arrives where the steps look for it.
    ASSERT_TRUE(project->range);
    EXPECT_EQ(project->range->end, 60.0);
    EXPECT_EQ(project->source.rotation, -90);
    ASSERT_TRUE(project->transcript);
    // A reference into the project's own transcript, so the project has to outlive these checks.
    // The size assertion that follows keeps the indexing below within bounds.
    const auto& words = project->transcript->words;
    ASSERT_EQ(words.size(), 10u);
    EXPECT_EQ(words[1].kind, WordKind::spacing);
    EXPECT_EQ(words[4].kind, WordKind::audio_event);
    EXPECT_TRUE(words[2].filler);
    EXPECT_EQ(words[3].speaker, std::nullopt);
    ASSERT_TRUE(project->analysis);
    EXPECT_EQ(project->analysis->get()["faceTrack"]["samples"].size(), 2u);
    ASSERT_TRUE(project->plan);
    const auto& plan = *project->plan;
    EXPECT_EQ(plan.hook, (WordRange{7, 9}));
    EXPECT_EQ(plan.cuts[1].note, "second take is cleaner");
    EXPECT_TRUE(plan.graphics[1].props.get().is_null());
    EXPECT_EQ(plan.broll[0].credit, "Pexels \u2013 Jane Doe");
    EXPECT_EQ(project->stages.size(), 9u);
    EXPECT_EQ(project->job_id, std::nullopt);
    EXPECT_EQ(project->clip, (ClipFacts{"Why we roast at home", "ROAST IT YOURSELF", "Fresh beans taste sweeter."}));

    // The fixture is a file as the store writes it.
    auto pretty = serialize_autoedit_pretty(*project);
    ASSERT_TRUE(pretty);
    // The serializer's text ends without a line break and the fixture has exactly one after it.
    // Any change to key order, indentation or number format fails here until the fixture is
    // written anew.
    EXPECT_EQ(*pretty + "\n", file);
    auto from_pretty = parse_autoedit(*pretty);
    ASSERT_TRUE(from_pretty) << from_pretty.error().text();
    EXPECT_EQ(*from_pretty, *project);
    EXPECT_EQ(serialize_autoedit_pretty(*from_pretty).value(), *pretty);

    auto compact = serialize_autoedit(*project);
    ASSERT_TRUE(compact);
    // A line break inside a JSON string is written as an escape, so a raw one could only come from
    // the layout.
    EXPECT_EQ(compact->find('\n'), std::string::npos);
    auto from_compact = parse_autoedit(*compact);
    ASSERT_TRUE(from_compact) << from_compact.error().text();
    EXPECT_EQ(*from_compact, *project);
    EXPECT_EQ(serialize_autoedit(*from_compact).value(), *compact);
    // Both layouts hold the same value.
    EXPECT_EQ(nlohmann::json::parse(*compact), nlohmann::json::parse(*pretty));
}

// The whole text is compared, so the test pins key order, the default values and the rule that an
// unset optional is written as null instead of being left out. A new, renamed or moved field has
// to be changed here too.
TEST(ProjectRecord, EveryKeyIsWrittenInFieldOrderAndNotFiniteNumbersAsNull) {
    AutoEdit project;
    project.id = "p1";
    // JSON has no notation for infinity, so costUsd comes out as null, the same text as for a cost
    // that was never set.
    project.cost_usd = std::numeric_limits<double>::infinity();
    // An empty plan that is present is written out with all its keys, while an absent one would be
    // a single null like range or transcript.
    project.plan = EditPlan{};
    // The cue has neither an end word nor props: both are written as null, and props does not
    // become an empty object.
    project.plan->graphics.push_back(GraphicCue{1, std::nullopt, "statPop", {}});
    auto text = serialize_autoedit(project).value();
    EXPECT_EQ(
        text,
        R"({"id":"p1","title":"","createdAt":0,"source":{"path":"","duration":0.0,"width":0,"height":0,"fps":0.0,)"
        R"("hasAudio":false,"rotation":0},"range":null,"options":{"aspect":"9:16","targetSec":null,"style":"auto",)"
        R"("captions":true,"graphics":true,"broll":true,"music":true,"sfx":true,"cleanAudio":true,"background":"keep",)"
        R"("backgroundPrompt":null,"language":null,"instructions":null},"stage":"","status":"","error":null,)"
        R"("stages":[],"transcript":null,"analysis":null,"plan":{"style":{"id":"","name":null,"reasons":[]},)"
        R"("keep":[],"cuts":[],"hook":null,"zooms":[],"emphasis":[],"graphics":[{"atWord":1,"toWord":null,)"
        R"("component":"statPop","props":null}],"broll":[],"sfx":[],"punches":[],"sections":[],"musicMood":"",)"
        R"("title":"","provider":"","notes":[]},"productionId":null,"costUsd":null,"jobId":null,"outputPath":null,)"
        R"("clip":null})");
}

// Options can be read from an object by key or from an array by position. With nothing given in
// either form, each field must fall back to its default.
TEST(ProjectRecord, EmptyOptionsAreExactlyTheDefaults) {
    auto from_object = parse_autoedit_options(nlohmann::json::object());
    auto from_array = parse_autoedit_options(nlohmann::json::array());
    ASSERT_TRUE(from_object);
    ASSERT_TRUE(from_array);
    const auto defaults = default_autoedit_options();
    EXPECT_EQ(*from_object, defaults);
    EXPECT_EQ(*from_array, defaults);
    EXPECT_EQ(defaults.aspect, "9:16");
    EXPECT_EQ(defaults.style, "auto");
    EXPECT_EQ(defaults.background, "keep");
    EXPECT_TRUE(defaults.captions && defaults.graphics && defaults.broll && defaults.music && defaults.sfx &&
                defaults.clean_audio);
    EXPECT_FALSE(defaults.target_sec || defaults.background_prompt || defaults.language || defaults.instructions);
}

// A project whose analysis holds `arrays` arrays nested in one another, inside the record's object.
std::string project_with_nesting(int arrays) {
    // The source is given by position and stops after six values, leaving out the rotation that
    // comes last, so this text also relies on trailing fields being optional. The record's own
    // object adds one level to the arrays: 126 arrays make 127 levels.
    return R"({"id":"p1","title":"T","createdAt":1,"source":["/v.mp4",1,2,2,30,true],"options":{},)"
           R"("stage":"ingest","status":"idle","stages":[],"analysis":)" +
           std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

// The limit is tested from both sides: 126 arrays plus the object are 127 levels and pass, 127
// arrays plus the object are 128 and fail.
TEST(ProjectRecord, AProjectDocumentNestsAtMost127Levels) {
    auto deepest = parse_autoedit(project_with_nesting(126));
    ASSERT_TRUE(deepest) << deepest.error().text();
    auto too_deep = parse_autoedit(project_with_nesting(127));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message(), "recursion limit exceeded");
    // The allowance is the whole document's: a transcript file counts from its own outer object.
    std::string words = R"({"language":"cs","provider":"x","duration":1,"words":[[0,"a",0,1,"word",null,false,)";
    // Three levels are open before the run of arrays starts: the outer object, the words list and
    // the word itself. With 125 more that makes 128, one too many, although 125 arrays alone would
    // fit.
    auto transcript = parse_transcript_bytes(words + std::string(125, '[') + std::string(125, ']') + "]]}");
    ASSERT_FALSE(transcript);
    EXPECT_EQ(transcript.error().message(), "recursion limit exceeded");
}

TEST(ProjectRecord, ATranscriptValueHasTheShapeOfItsText) {
    auto project = full_project();
    ASSERT_TRUE(project.transcript);
    auto value = transcript_to_value(*project.transcript);
    ASSERT_TRUE(value);
    // The text form of a kind is camel case, unlike the enumerator audio_event.
    EXPECT_EQ((*value)["words"][4]["kind"], "audioEvent");
    EXPECT_EQ((*value)["words"][3]["speaker"], nullptr);
    auto back = transcript_from_value(*value);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, *project.transcript);
    // Indentation and white space after the closing brace must not disturb the reading of a
    // transcript file.
    auto bytes = parse_transcript_bytes(value->dump(2) + "\n\t ");
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_EQ(*bytes, *project.transcript);
}

// ---- Steps

std::vector<std::string> statuses(const AutoEdit& project) {
    // Flattens the entries to "stage=status" in stored order, so one comparison covers order,
    // missing or added entries and status, and a failure prints readably.
    std::vector<std::string> out;
    for (const auto& entry : project.stages) out.push_back(entry.stage + "=" + entry.status);
    return out;
}

// Each summary is filled in so that a test can tell a change of status from an entry that was
// reset.
AutoEdit project_with_all_steps(const std::string& status) {
    AutoEdit project;
    project.stages = init_autoedit_stages();
    for (auto& entry : project.stages) {
        entry.status = status;
        entry.summary = "did " + entry.stage;
    }
    return project;
}

TEST(Steps, ANewProjectHasTheNineStepsPendingInTableOrder) {
    auto stages = init_autoedit_stages();
    ASSERT_EQ(stages.size(), 9u);
    const char* names[] = {"ingest", "clean_audio", "transcribe", "analyze", "plan",
                           "build",  "background",  "render",     "review"};
    for (std::size_t k = 0; k < stages.size(); ++k) {
        // Only the name and status are given, so equality also requires the remaining fields of a
        // new entry to be at their defaults.
        EXPECT_EQ(stages[k], (production::StageState{names[k], "pending"})) << k;
        EXPECT_EQ(autoedit_step_index(names[k]), k);
    }
    EXPECT_EQ(autoedit_step_label("transcribe"), "Transcribing speech");
    EXPECT_EQ(autoedit_step_label("review"), "Quality check");
    // Names match by exact case, and an unknown or empty one gets the general label instead of an
    // error.
    EXPECT_EQ(autoedit_step_label("Review"), "Step");
    EXPECT_EQ(autoedit_step_label(""), "Step");
}

TEST(Steps, StatusAndEntryOfAStepWithoutAnEntry) {
    AutoEdit project;
    // Two entries for one step, which the step table itself would not produce, show which of them
    // a lookup takes.
    project.stages = {{"plan", "done"}, {"plan", "failed"}};
    EXPECT_EQ(stage_status(project, "plan"), "done") << "the first entry counts";
    EXPECT_EQ(stage_status(project, "render"), "pending");
    EXPECT_EQ(project.stages.size(), 2u) << "reading adds nothing";

    // Unlike stage_status, this adds a pending entry when the step has none and returns a
    // reference to it, so the write below lands in the project.
    auto& render = stage_entry_mut(project, "render");
    EXPECT_EQ(render, (production::StageState{"render", "pending"}));
    render.status = "running";
    EXPECT_EQ(stage_status(project, "render"), "running");
    // The step already has entries, so nothing is added: the first one is changed, and the count
    // of three below is the original two plus render.
    stage_entry_mut(project, "plan").summary = "changed";
    EXPECT_EQ(project.stages[0].summary, "changed");
    EXPECT_EQ(project.stages.size(), 3u);
}

TEST(Steps, StaleMarkingFromAStepOn) {
    auto all_done = project_with_all_steps("done");
    mark_steps_stale_from(all_done, "render");
    EXPECT_EQ(statuses(all_done),
              (std::vector<std::string>{"ingest=done", "clean_audio=done", "transcribe=done", "analyze=done",
                                        "plan=done", "build=done", "background=done", "render=stale", "review=stale"}));
    EXPECT_EQ(all_done.stages[7].summary, "did render") << "only the status changes";

    // Covers each status at or after the starting step: done, skipped and failed turn stale, while
    // pending and running stay. The analyze entry was stale beforehand and lies before plan, so it
    // is simply left alone.
    auto mixed = project_with_all_steps("done");
    mixed.stages[5].status = "pending";
    mixed.stages[6].status = "skipped";
    mixed.stages[7].status = "failed";
    mixed.stages[8].status = "running";
    mixed.stages[3].status = "stale";
    mark_steps_stale_from(mixed, "plan");
    EXPECT_EQ(statuses(mixed), (std::vector<std::string>{"ingest=done", "clean_audio=done", "transcribe=done",
                                                         "analyze=stale", "plan=stale", "build=pending",
                                                         "background=stale", "render=stale", "review=running"}));

    // A name not in the step table, even one that differs only in case, must change nothing and
    // add no entry.
    auto unknown = project_with_all_steps("done");
    mark_steps_stale_from(unknown, "Plan");
    mark_steps_stale_from(unknown, "research");
    EXPECT_EQ(unknown, project_with_all_steps("done"));
}

// Entries are found by name, not by position: review turns stale although it is stored first, and
// ingest stays done because it precedes build in the table. The missing build, background and
// render are appended in table order, but missing steps before build, such as plan, are not added.
TEST(Steps, StaleMarkingAppendsMissingEntriesAsPending) {
    AutoEdit project;
    project.stages = {{"review", "done"}, {"ingest", "done"}};
    mark_steps_stale_from(project, "build");
    EXPECT_EQ(statuses(project), (std::vector<std::string>{"review=stale", "ingest=done", "build=pending",
                                                           "background=pending", "render=pending"}));
}

}  // namespace
}  // namespace qb::autoedit
