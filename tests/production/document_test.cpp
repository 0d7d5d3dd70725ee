// The full production document: it loads, is written in its stored form and loads back equal;
// plus the parts of the document model that are behaviour rather than data (the stage table,
// the applied fixes, the list row).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "production/production.hpp"
#include "production/qc_report.hpp"
#include "test_paths.hpp"

namespace qb::production {
namespace {

namespace fs = std::filesystem;

// Only joins the path; a missing file shows when a test reads it.
fs::path fixture(const char* name) { return fs::path(test::fixtures_dir) / "production" / name; }

// Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that has a
// result. A missing or unreadable fixture therefore fails the test but still answers an empty
// Production, so callers check sizes and optionals before they reach into it.
Production load_fixture() {
    auto text = base::read_file(fixture("full_production.json"));
    EXPECT_TRUE(text.has_value());
    auto production = parse_production(text.value_or(""));
    EXPECT_TRUE(production.has_value()) << production.error().text();
    return production.value_or(Production{});
}

// A field the writer forgot would come back with its default and break the first comparison, but
// only if the fixture sets it to something else. A new field is guarded here once the fixture
// gives it a value of its own.
TEST(FullDocument, LoadsWritesAndLoadsBackEqual) {
    Production production = load_fixture();
    auto compact = serialize_production(production);
    ASSERT_TRUE(compact.has_value());
    auto again = parse_production(*compact);
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ(*again, production);
    // The stored text is stable: writing what was read back gives the same bytes.
    EXPECT_EQ(serialize_production(*again).value_or(""), *compact);
    // JSON escapes a line break inside a string, so a raw one could only come from indented
    // output.
    EXPECT_EQ(compact->find('\n'), std::string::npos);
    // With start 0, rfind can match only at the very beginning, so this is a prefix check: the id
    // comes first and the title right after it.
    EXPECT_EQ(compact->rfind(R"({"id":"3f6c2a9e-8b1d-4c7e-9a52-6d0e4b1f7a93","title":)", 0), 0u);
}

// The pretty form of the loaded fixture is kept beside it, so that every key the writer emits,
// leaves out or sorts is visible in one reviewed file. QB_REBASELINE=1 rewrites it.
TEST(FullDocument, IsWrittenAsTheReviewedForm) {
    Production production = load_fixture();
    auto pretty = json::write_pretty(production);
    ASSERT_TRUE(pretty.has_value());
    const fs::path saved = fixture("full_production.saved.json");
    // Only the exact value 1 rewrites; with any other text, or none, the forms are compared. The
    // pointer is tested first because getenv answers null for an unset variable and a string
    // cannot be made from that.
    if (const char* flag = std::getenv("QB_REBASELINE"); flag && std::string(flag) == "1") {
        // The final line break is added to the writer's text here and again in the comparison
        // below; the two must stay alike.
        ASSERT_TRUE(base::write_file_atomic(saved, *pretty + "\n").has_value());
        // Skipping leaves the test at once, so a run that rewrites the file is reported as skipped
        // and not as a passed comparison.
        GTEST_SKIP() << "rewrote " << saved;
    }
    auto expected = base::read_file(saved);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(*pretty + "\n", *expected);
    // The saved text must also read, final line break included, which ties the indented form to
    // the same value as the compact one.
    auto reread = parse_production(*expected);
    ASSERT_TRUE(reread.has_value()) << reread.error().text();
    EXPECT_EQ(*reread, production);
}

TEST(FullDocument, HoldsWhatEachStageProduced) {
    Production p = load_fixture();
    // ASSERT ends the test here; with EXPECT, a shorter list would be read past its end on the
    // next line.
    ASSERT_EQ(p.stages.size(), 9u);
    EXPECT_EQ(p.stages[3].stage, "assets");  // given in the array form
    ASSERT_TRUE(p.storyboard.has_value());
    ASSERT_EQ(p.storyboard->scenes.size(), 3u);
    const StoryScene& first = p.storyboard->scenes[0];
    ASSERT_TRUE(first.asset && first.asset->cuts);
    EXPECT_EQ(*first.asset->cuts, (std::vector<double>{1.2, 3.4}));
    ASSERT_EQ(first.components.size(), 2u);
    EXPECT_EQ(first.components[0].at_word, WordIndex{1});
    // Props can be JSON null, which is kept apart from an empty object.
    EXPECT_TRUE(first.components[1].props.get().is_null());
    ASSERT_TRUE(first.cine.has_value());
    EXPECT_EQ(first.cine->layer_prompts[1].role, "subject");
    EXPECT_EQ(p.storyboard->scenes[1].transition, timeline::TransitionKind::dissolve);
    const StoryScene& last = p.storyboard->scenes[2];  // given as an array of 21 values
    EXPECT_EQ(last.transition, timeline::TransitionKind::fadeBlack);
    EXPECT_EQ(last.layout, "full");
    EXPECT_EQ(last.visual_mode, "footage");
    EXPECT_FALSE(last.cine.has_value());
    ASSERT_TRUE(p.timeline.has_value());
    EXPECT_EQ(p.timeline->scenes.size(), 6u);
    ASSERT_EQ(p.renders.size(), 2u);
    EXPECT_EQ(p.renders[1].encoder, "h264_vaapi");
    ASSERT_TRUE(p.qc.has_value());
    // The document holds the report as plain JSON, so its parts are reached by their stored keys.
    EXPECT_EQ(p.qc->get().at("issues").size(), 2u);
    EXPECT_EQ(p.credits_spent, 412);
}

// Names are what documents store, labels are for display, and the order of the table gives the
// positions. Names are matched exactly: an unknown one gets the label "Stage" and no position.
TEST(StageTable, NamesLabelsAndPositions) {
    ASSERT_EQ(stage_table().size(), 9u);
    EXPECT_EQ(stage_table()[3].name, "assets");
    EXPECT_EQ(stage_label("assets"), "Footage");
    EXPECT_EQ(stage_label("voice"), "Voiceover");
    EXPECT_EQ(stage_label("review"), "Review");
    EXPECT_EQ(stage_label("Footage"), "Stage");  // labels are not names
    // Positions count from 0, so research is 0, render 7 and review 8.
    EXPECT_EQ(stage_position("render"), 7u);
    EXPECT_FALSE(stage_position("Research").has_value());

    auto stages = pending_stages();
    ASSERT_EQ(stages.size(), 9u);
    for (std::size_t i = 0; i < stages.size(); ++i) {
        EXPECT_EQ(stages[i].stage, stage_table()[i].name);
        // Comparing whole entries also holds the fields not named here to their defaults.
        EXPECT_EQ(stages[i], (StageState{std::string(stage_table()[i].name), "pending"}));
    }
}

TEST(StageTable, FindsTheFirstEntryOfAName) {
    Production p;
    p.stages = pending_stages();
    p.stages.push_back(StageState{"voice", "done"});
    StageState* voice = find_stage_state(p, "voice");
    ASSERT_NE(voice, nullptr);
    // The list now holds "voice" twice, at 4 from the table and at 9 from the push. Comparing
    // addresses shows that the first one is found and that the pointer leads into the document
    // itself, so a caller can change the stage through it.
    EXPECT_EQ(voice, &p.stages[4]);
    EXPECT_EQ(find_stage_state(p, "Voice"), nullptr);
}

// The true peak stays unset and the issue has no suggestion, so the expected JSON below shows both
// written as null.
production::QcReport sample_report() {
    production::QcReport report;
    report.checks_run = {"streams", "loudness"};
    report.issues.push_back(production::QcIssue{"music_too_loud", "warning", 1.5, 4.0, "sc2", "Too loud.", std::nullopt});
    report.integrated_lufs = -14.0;
    report.width = 1080;
    report.height = 1920;
    report.duration_sec = 30.0;
    return report;
}

TEST(AppliedFixes, ReplaceTheQualityReport) {
    Production p;
    p.qc = json::Any(nlohmann::json{{"needsAttention", {{"reason", "old"}}}});
    // An empty list of fixes still writes "fixesApplied", as an empty array.
    record_qc_fixes_applied(p, sample_report(), {});
    ASSERT_TRUE(p.qc.has_value());
    // Compared as JSON values, where the order of keys does not count; the order is checked on the
    // stored text further down.
    auto expected = nlohmann::json::parse(R"({
        "checksRun": ["streams", "loudness"],
        "issues": [{"code": "music_too_loud", "severity": "warning", "start": 1.5, "end": 4.0, "sceneId": "sc2",
                    "message": "Too loud.", "suggestion": null}],
        "integratedLufs": -14.0, "truePeakDb": null, "width": 1080, "height": 1920, "durationSec": 30.0,
        "fixesApplied": []})");
    EXPECT_EQ(p.qc->get(), expected);  // whatever "qc" held before is gone

    record_qc_fixes_applied(p, sample_report(), {"Music lowered by 4 dB", "Captions moved up"});
    EXPECT_EQ(p.qc->get().at("fixesApplied"), nlohmann::json({"Music lowered by 4 dB", "Captions moved up"}));
    // The stored form writes the report's keys in ascending order.
    auto text = serialize_production(p);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find(R"("qc":{"checksRun":["streams","loudness"],"durationSec":30.0,"fixesApplied":[)"),
              std::string::npos)
        << *text;
}

// Unlike the quality report, the row keeps a fixed order of keys that is not sorted. Fields left
// unset are written as null, except "reviewStatus", which is an empty string. The text is compared
// byte by byte, so a new or moved key has to be entered here too.
TEST(ListRow, WritesAllFifteenKeys) {
    ProductionSummary row;
    row.id = "p1";
    row.title = "A storm";
    row.status = "ready";
    row.duration_sec = 45;
    row.updated_at = "2025-01-31T09:10:55.102Z";
    row.has_timeline = true;
    row.platform = "tiktok";
    row.language = "en-US";
    row.quality = "balanced";
    EXPECT_EQ(serialize_production_summary(row),
              R"({"id":"p1","title":"A storm","status":"ready","durationSec":45.0,"thumbnailPath":null,)"
              R"("lastRenderPath":null,"updatedAt":"2025-01-31T09:10:55.102Z","hasTimeline":true,)"
              R"("platform":"tiktok","language":"en-US","lastError":null,"quality":"balanced","jobStatus":null,)"
              R"("finalAt":null,"reviewStatus":""})");
}

TEST(Settings, NewRecordsStartAtAutoWhileStoredOnesDefaultToExplainer) {
    ProductionSettings fresh = default_production_settings();
    EXPECT_EQ(fresh.video_type, "auto");
    EXPECT_EQ(fresh.visual_mode, "auto");
    EXPECT_TRUE(validate_production_settings(fresh).has_value());
    auto stored = parse_production_settings("{}");
    ASSERT_TRUE(stored.has_value());
    // Whole records are compared, so these two fields must be the only difference between reading
    // an empty object and making a new record.
    ProductionSettings expected = fresh;
    expected.video_type = "explainer";
    expected.visual_mode = "mixed";
    EXPECT_EQ(*stored, expected);
    // The value form is what a settings patch edits; it holds all 21 keys.
    nlohmann::json value = production_settings_to_value(fresh);
    EXPECT_EQ(value.size(), 21u);
    // Nothing is dropped for being unset: the options are written as an empty object and the
    // audience as null.
    EXPECT_EQ(value.at("videoTypeOptions"), nlohmann::json::object());
    EXPECT_TRUE(value.at("audience").is_null());
    // The patch uses the stored key names, so "aiLabel" reaches the field ai_label.
    auto patched = json::apply_patch(fresh, nlohmann::json{{"platform", "reels"}, {"aiLabel", true}});
    ASSERT_TRUE(patched.has_value());
    EXPECT_EQ(patched->platform, "reels");
    EXPECT_TRUE(patched->ai_label);
}

TEST(Scene, PatchedThroughItsValueForm) {
    auto scene = parse_story_scene(
        R"({"id":"sc1","sectionId":"s1","durationSec":3,"narration":"A.","purpose":"p","tone":"t","visual":"v",)"
        R"("assetKind":"video","searchQueries":[],"camera":"static","transition":"cut","sfx":[],"intensity":0.5})");
    ASSERT_TRUE(scene.has_value()) << scene.error().text();
    // The 13 keys given above are enough to read a scene; of the 33 in the value form, the other
    // 20 come from the reader's defaults.
    nlohmann::json value = story_scene_to_value(*scene);
    EXPECT_EQ(value.size(), 33u);  // every key but "cine"
    auto patched = json::apply_patch(*scene, nlohmann::json{{"transition", "whip"}, {"emphasis", {0, 2}}});
    ASSERT_TRUE(patched.has_value());
    EXPECT_EQ(patched->transition, timeline::TransitionKind::whip);
    // Word indexes are unsigned, so a negative one fails the patch instead of wrapping round to a
    // huge number.
    auto refused = json::apply_patch(*scene, nlohmann::json{{"emphasis", {-1}}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "JSON: invalid value: integer `-1`, expected u64");
    // The scene above was read without a layout, yet null is refused here: a missing key takes the
    // default, while an explicit null is a wrong type.
    auto no_layout = json::apply_patch(*scene, nlohmann::json{{"layout", nullptr}});
    ASSERT_FALSE(no_layout.has_value());
    EXPECT_EQ(no_layout.error().display(), "JSON: invalid type: null, expected a string");
}

}  // namespace
}  // namespace qb::production
