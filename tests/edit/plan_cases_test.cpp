// Runs the case files of tests/fixtures/edit/: fixture productions (fixture.hpp) through the
// edit builder's phases, printed as the per-scene results and the log lines.
//
//   plan    - the whole plan; every case is planned twice and must come out the same
//   lengths - only the scene lengths, minimums and fast shots, before any later phase
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "edit/fixture.hpp"
#include "edit/phases.hpp"
#include "support/case_file.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::edit {
namespace {

// Turns one case of a case file into text: the case's JSON input becomes a fixture in a temporary
// directory, and the command picks which report is made from it. One report comes from the
// complete plan, the other calls the length phase directly on a plan that holds only its switches.
// Both reports end with the lines logged during planning, so the wording and order of the log are
// part of the result.
std::string_view moment_name(MomentKind kind) {
    switch (kind) {
        case MomentKind::turn: return "turn";
        case MomentKind::punchIn: return "punchIn";
        case MomentKind::sectionChange: return "sectionChange";
    }
    return "?";
}

// A failed plan gives a single error line in place of the plan's details, but the lines logged
// before the failure still follow it.
std::string describe(const test::Fixture& f) {
    std::vector<std::string> log;
    auto plan = test::plan_fixture(f, [&](std::string_view line) { log.emplace_back(line); });
    std::string out;
    if (!plan) {
        out = "error: " + plan.error().message() + "\n";
    } else {
        const auto& s = plan->switches;
        out += fmt::format("switches: type {}, cinematic {:d}, story rules {:d}, fast {:d}\n", s.format.id, s.cinematic,
                           s.story_cut_rules, s.fast_pacing);
        const auto& scenes = f.production.storyboard->scenes;
        std::string graphics;
        for (auto i : plan->graphic_scenes) graphics += " " + scenes[i].id;
        out += "graphic scenes:" + (graphics.empty() ? std::string(" none") : graphics) + "\n";
        // The plan's per-scene lists run parallel to the storyboard's scenes, so one index reads
        // them all.
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            // The voice offset always carries its sign: 0.25 prints as +0.250.
            out += fmt::format("{} length {:.3f} min {:.3f} in {} {:.3f} voice {:+.3f}{}\n", scenes[i].id,
                               plan->lengths[i], plan->min_lengths[i],
                               timeline::transition_kind_name(plan->transitions[i].kind), plan->transitions[i].duration,
                               plan->voice_offsets[i], plan->fast_shots[i] ? " fast" : "");
        }
        std::string moments;
        for (const auto& m : plan->moments) moments += fmt::format(" {} {}", scenes[m.scene].id, moment_name(m.kind));
        out += "moments:" + (moments.empty() ? std::string(" none") : moments) + "\n";
        // Without a music map there is no music line at all, not one filled with zeros.
        if (plan->music.map)
            out += fmt::format("music: offset {:.3f}, fade-out {:.1f}, pulse {:d}, beat {:.3f}\n", plan->music.offset,
                               plan->music.fade_out, plan->music.pulse, plan->music.beat_period);
    }
    for (const auto& line : log) out += "log: " + line + "\n";
    // Drops the final newline; the check matters because pop_back on an empty string is undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

std::string describe_lengths(const test::Fixture& f) {
    std::vector<std::string> log;
    EditPlan plan;
    // The switches are filled in by hand before the length phase is handed the plan.
    plan.switches = derive_switches(f.production, f.style);
    const ComponentCatalogue& catalogue = f.catalogue ? *f.catalogue : catalogue_without_components();
    const auto& scenes = f.production.storyboard->scenes;
    plan_scene_lengths(scenes, f.production, catalogue, plan, [&](std::string_view line) { log.emplace_back(line); });
    std::string out;
    for (std::size_t i = 0; i < scenes.size(); ++i)
        out += fmt::format("{} length {:.3f} min {:.3f}{}\n", scenes[i].id, plan.lengths[i], plan.min_lengths[i],
                           plan.fast_shots[i] ? " fast" : "");
    for (const auto& line : log) out += "log: " + line + "\n";
    if (!out.empty()) out.pop_back();
    return out;
}

std::string run_case(const qb::test::Case& c) {
    // The choice below treats whatever is not "plan" as "lengths", so a mistyped command has to
    // stop here.
    if (c.command != "plan" && c.command != "lengths") throw std::runtime_error("unknown command " + c.command);
    // Declared before the fixture, so the directory outlives it and both runs.
    qb::test::TempDir dir;
    auto fixture = test::make_fixture(nlohmann::json::parse(c.input), dir.path());
    auto run = c.command == "plan" ? describe : describe_lengths;
    std::string first = run(fixture);
    std::string second = run(fixture);
    // Both commands are run twice on the same fixture; a difference is added to the returned text,
    // showing both results.
    if (second != first) first += "\nsecond run differs:\n" + second;
    return first;
}

// The command comes from each case, not from the test or the file name.
TEST(EditPlanCases, Lengths) {
    qb::test::check_case_file(std::filesystem::path(qb::test::fixtures_dir) / "edit" / "lengths.cases", run_case);
}

TEST(EditPlanCases, Moments) {
    qb::test::check_case_file(std::filesystem::path(qb::test::fixtures_dir) / "edit" / "moments.cases", run_case);
}

TEST(EditPlanCases, Transitions) {
    qb::test::check_case_file(std::filesystem::path(qb::test::fixtures_dir) / "edit" / "transitions.cases", run_case);
}

TEST(EditPlanCases, BeatGrid) {
    qb::test::check_case_file(std::filesystem::path(qb::test::fixtures_dir) / "edit" / "beat_grid.cases", run_case);
}

}  // namespace
}  // namespace qb::edit
