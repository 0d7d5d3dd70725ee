#include "production/qc_report.hpp"

namespace qb::production {

QB_JSON_RECORD(QcIssue) {
    static constexpr json::Field fields[] = {
        json::field<&QcIssue::code>("code"),
        json::field<&QcIssue::severity>("severity"),
        json::field<&QcIssue::start>("start"),
        json::field<&QcIssue::end>("end"),
        json::field<&QcIssue::scene_id>("sceneId"),
        json::field<&QcIssue::message>("message"),
        json::field<&QcIssue::suggestion>("suggestion"),
    };
    return {"QcIssue", fields};
}

// The key order of the written report differs from the member order: the lists come first.
QB_JSON_RECORD(QcReport) {
    static constexpr json::Field fields[] = {
        json::field<&QcReport::checks_run>("checksRun"),
        json::field<&QcReport::issues>("issues"),
        json::field<&QcReport::integrated_lufs>("integratedLufs"),
        json::field<&QcReport::true_peak_db>("truePeakDb"),
        json::field<&QcReport::width>("width"),
        json::field<&QcReport::height>("height"),
        json::field<&QcReport::duration_sec>("durationSec"),
    };
    return {"QcReport", fields};
}

}  // namespace qb::production
