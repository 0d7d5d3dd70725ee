// The repair plan the user sees before an automatic repair: the last review's verdict and
// score, the findings and planned fixes, and what the repair would cost and take. Computed from
// the stored production alone.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/text.hpp"
#include "edit/fix.hpp"
#include "production/production.hpp"
#include "production/store.hpp"
#include "settings/settings.hpp"

namespace qb::edit {

// A member without a row here does not reach the plan's JSON. The kind goes out as text while the
// code compares `kind_code`, so both must be set together, as `add_planned_fix` does.
QB_JSON_RECORD(PlannedFix) {
    static constexpr json::Field fields[] = {
        json::field<&PlannedFix::scene_id>("sceneId"), json::field<&PlannedFix::scene_no>("sceneNo"),
        json::field<&PlannedFix::start>("start"),      json::field<&PlannedFix::end>("end"),
        json::field<&PlannedFix::kind>("kind"),        json::field<&PlannedFix::text>("text"),
        json::field<&PlannedFix::usd>("usd"),
    };
    return {"PlannedFix", fields};
}

// The "fix" key repeats the text of a planned fix; that is how a finding points to its entry in
// the plan's "fixes".
QB_JSON_RECORD(FixFinding) {
    static constexpr json::Field fields[] = {
        json::field<&FixFinding::text>("text"),        json::field<&FixFinding::start>("start"),
        json::field<&FixFinding::scene_id>("sceneId"), json::field<&FixFinding::scene_no>("sceneNo"),
        json::field<&FixFinding::serious>("serious"),  json::field<&FixFinding::source>("source"),
        json::field<&FixFinding::fix>("fix"),          json::field<&FixFinding::tried>("tried"),
        json::field<&FixFinding::minor>("minor"),
    };
    return {"FixFinding", fields};
}

QB_JSON_RECORD(FixPlan) {
    static constexpr json::Field fields[] = {
        json::field<&FixPlan::fixes>("fixes"),
        json::field<&FixPlan::findings>("findings"),
        json::field<&FixPlan::summary>("summary"),
        json::field<&FixPlan::verdict>("verdict"),
        json::field<&FixPlan::score>("score"),
        json::field<&FixPlan::needs_review>("needsReview"),
        json::field<&FixPlan::can_review>("canReview"),
        json::field<&FixPlan::usd_low>("usdLow"),
        json::field<&FixPlan::usd_high>("usdHigh"),
        json::field<&FixPlan::minutes_low>("minutesLow"),
        json::field<&FixPlan::minutes_high>("minutesHigh"),
        json::field<&FixPlan::breakdown>("breakdown"),
        json::field<&FixPlan::last_fix>("lastFix"),
    };
    return {"FixPlan", fields};
}

namespace {

using Json = nlohmann::json;

// The scale is the number of steps in one unit: 0.1234 becomes 0.123 with 1000 (tenths of a cent)
// and 0.12 with 100 (whole cents).
double round_to(double value, double scale) { return std::round(value * scale) / scale; }

// One cost line in US dollars. The totals add up both ends, while the breakdown shows the user the
// middle.
struct PricedLine {
    std::string label;
    double low = 0.0;
    double high = 0.0;
};

}  // namespace

// Minor findings are left out of both counts. Five others of which two have no planned fix give "5
// things to fix (2 need your description)"; a single one without a fix gets the bare "1 thing to
// fix".
std::string describe_fix_count(std::span<const FixFinding> findings) {
    std::size_t n = 0;
    std::size_t undescribed = 0;
    for (const auto& finding : findings) {
        if (finding.minor) continue;
        ++n;
        if (!finding.fix) ++undescribed;
    }
    if (n == 0) return "Looks good";
    if (n == 1) return undescribed == 1 ? "1 thing to fix" : "1 thing to fix (the app can fix it)";
    if (undescribed > 0) return fmt::format("{} things to fix ({} need your description)", n, undescribed);
    return fmt::format("{} things to fix (the app can fix them)", n);
}

FixPlan plan_fix_report(const production::Production& production, const settings::AppSettings* quality, bool ai_edit,
                        const FixSources& sources) {
    // A report that is not an object is treated as absent. `qc` and `review` point into the
    // production, which therefore has to stay unchanged while the plan is made.
    const Json* qc = production.qc && production.qc->get().is_object() ? &production.qc->get() : nullptr;
    const Json* review = nullptr;
    if (qc != nullptr)
        if (auto it = qc->find("coherence"); it != qc->end() && it->is_object()) review = &*it;

    FixPlan plan;
    plan.can_review = production.settings.visual_mode != "mixed" &&
                      std::any_of(production.renders.begin(), production.renders.end(),
                                  [](const production::RenderInfo& r) { return r.kind == "final"; });
    // Without a stored review the planner knows none of its problems, so the plan has to price a
    // review and what it may find.
    plan.needs_review = plan.can_review && review == nullptr;

    auto planned = fix_scenes(production, review, quality, sources);
    double pictures = 0;
    double clips = 0;
    bool medium = quality != nullptr && quality->ai_image_quality == "medium";
    double clip_part = 0;
    for (const auto& fix : planned.fixes) {
        // The kind is checked before the text, because the text of a clip trim also contains "AI
        // clip".
        if (fix.kind_code != FixKind::newPicture) continue;
        ++pictures;
        // Relies on the wording of `clip_suffix` in the planner; a change there without one here
        // would lose the extra minutes of the clips.
        if (fix.text.find("AI clip") != std::string::npos) ++clips;
        // A fix's price is picture plus clip, so taking the picture away leaves the clip: 0.25 -
        // 0.09 = 0.16. The lower bound keeps a rounding remainder from becoming negative.
        clip_part += std::max(fix.usd - (medium ? 0.126 : 0.09), 0.0);
    }

    std::vector<PricedLine> lines;
    if (pictures > 0) {
        // Two pictures without clips at the lower price give 0.066 to 0.066 + 2 * 0.057 = 0.18.
        // From the third picture on the surcharge no longer grows.
        double low = pictures * (medium ? 0.069 : 0.033);
        lines.push_back({fmt::format("New pictures, each checked against the problem ({})", static_cast<int>(pictures)),
                         low, low + clip_part + std::min(pictures, 2.0) * 0.057});
    }
    if (plan.needs_review) {
        lines.push_back({"Review of the video", 0.03, 0.05});
        lines.push_back({"Fixes it finds (if any)", 0.0, 2 * (medium ? 0.126 : 0.09)});
    }
    if (ai_edit) lines.push_back({"Your change (AI edit)", 0.04, 0.15});
    // A closing review is priced when the repair changes something or may do so after the first
    // review. With nothing to do there is no line at all and the cost is zero.
    bool review_after = plan.can_review && (ai_edit || plan.needs_review || !planned.fixes.empty());
    if (review_after) lines.push_back({"Review of the new version", 0.03, 0.05});

    double low_sum = 0;
    double high_sum = 0;
    for (const auto& line : lines) {
        low_sum += line.low;
        high_sum += line.high;
        plan.breakdown.push_back(cost::CostLine{line.label, round_to((line.low + line.high) / 2, 1000)});
    }
    // The sums are rounded once at the end; adding lines that were already rounded would add up
    // their errors.
    plan.usd_low = round_to(low_sum, 100);
    plan.usd_high = round_to(std::max(high_sum, low_sum), 100);

    // Counted in tenths of a minute, so that a half is exactly a half when rounded.
    std::int64_t fixes_n = static_cast<std::int64_t>(planned.fixes.size());
    auto pictures_n = static_cast<std::int64_t>(pictures);
    auto clips_n = static_cast<std::int64_t>(clips);
    std::int64_t reviews = (plan.needs_review ? 1 : 0) + (review_after ? 1 : 0);
    // One new picture with a clip and a closing review: 10 + 7 + 3 + 10 + 5 = 35 tenths, and (35 +
    // 5) / 10 gives 4 minutes. The upper end is 20 + 15 + 5 + 15 + 10 = 65 tenths, so 7 minutes.
    std::int64_t low_tenths = 10 + 7 * fixes_n + 3 * pictures_n + 10 * clips_n + 5 * reviews + (ai_edit ? 10 : 0);
    std::int64_t high_tenths = 20 + 15 * fixes_n + 5 * pictures_n + 15 * clips_n + 10 * reviews + (ai_edit ? 40 : 0) +
                               (plan.needs_review ? 30 : 0);
    plan.minutes_low = static_cast<double>((low_tenths + 5) / 10);
    // Keeps the range at least one minute wide when both ends round to the same number.
    plan.minutes_high = std::max(static_cast<double>((high_tenths + 5) / 10), plan.minutes_low + 1);

    plan.summary = describe_fix_count(planned.findings);
    if (review != nullptr) {
        if (auto it = review->find("verdict");
            it != review->end() && it->is_string() && !base::trim(it->get_ref<const std::string&>()).empty())
            plan.verdict = it->get<std::string>();
        plan.score = review_score_from_json(*review);
    }
    if (qc != nullptr)
        if (auto it = qc->find("lastFix"); it != qc->end() && it->is_object()) plan.last_fix = json::Any(*it);
    // Moved out last, because the prices, the minutes and the summary above still read both lists.
    plan.fixes = std::move(planned.fixes);
    plan.findings = std::move(planned.findings);
    return plan;
}

std::string fix_plan_json(const FixPlan& plan) {
    auto text = json::write_compact(plan);
    if (text) return std::move(*text);
    // Texts that are not UTF-8 cannot be written; the plan then shows without them.
    log::warn("quillbay_lib::edit::fix", "The repair plan could not be written: {}", text.error().message());
    // What remains is the summary, the numbers and the cost lines, whose texts are built in this
    // code and not taken from the production. Should even that fail, the caller gets an empty
    // object and still valid JSON.
    FixPlan bare = plan;
    bare.fixes.clear();
    bare.findings.clear();
    bare.verdict.reset();
    bare.last_fix.reset();
    return json::write_compact(bare).value_or("{}");
}

}  // namespace qb::edit
