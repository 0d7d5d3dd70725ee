/*
 * Ties quality findings and the report that holds them to their JSON form, with one field table
 * per record. Findings are built in code by a single function and read back one by one or as a
 * list, while the report is only given its table here. The two single readers differ just in the
 * JSON shape they turn away first; the reading itself is left to the shared record reader.
 */
#include "production/qc_report.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace qb::production {

QB_JSON_RECORD(QcIssue) {
    static constexpr json::Field fields[] = {
        json::field<&QcIssue::code>("code"),
        json::field<&QcIssue::severity>("severity"),
        // The array form gives all seven values, null standing for none.
        json::field<&QcIssue::start>("start").required_in_array_form(),
        json::field<&QcIssue::end>("end").required_in_array_form(),
        json::field<&QcIssue::scene_id>("sceneId").required_in_array_form(),
        json::field<&QcIssue::message>("message"),
        json::field<&QcIssue::suggestion>("suggestion").required_in_array_form(),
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

QcIssue new_qc_issue(std::string_view code, std::string_view severity, std::optional<double> start,
                     std::optional<double> end, std::optional<std::string> scene_id, std::string message,
                     std::optional<std::string_view> suggestion) {
    // The two views are copied into owned strings, so the caller's text need not outlive the
    // finding. Without a suggestion the member stays none, which is not the same as a given but
    // empty text.
    QcIssue issue;
    issue.code = std::string(code);
    issue.severity = std::string(severity);
    issue.start = start;
    issue.end = end;
    issue.scene_id = std::move(scene_id);
    issue.message = std::move(message);
    if (suggestion) issue.suggestion = std::string(*suggestion);
    return issue;
}

std::size_t count_qc_errors(const std::vector<QcIssue>& issues) {
    // The comparison is case-sensitive: severities "error", "warning" and "Error" count as 1, and
    // an empty list gives 0.
    return static_cast<std::size_t>(
        std::count_if(issues.begin(), issues.end(), [](const QcIssue& issue) { return issue.severity == "error"; }));
}

namespace {

// The reader's type error for a finding given in the other form.
json::Read<QcIssue> wrong_issue_form(std::string_view found) {
    // Built by hand because the record reader itself accepts both forms and would not object to
    // the other one.
    json::RecordError error;
    error.kind = json::ReadErrorKind::invalid_type;
    error.subject = std::string(found);
    error.expected = "struct QcIssue";
    return tl::unexpected(std::move(error));
}

}  // namespace

json::Read<QcIssue> qc_issue_from_map(const nlohmann::json& object) {
    // Only an array is turned away here; a text, a number or null goes on to the record reader,
    // which decides about it.
    if (object.is_array()) return wrong_issue_form("sequence");
    return json::read_value<QcIssue>(object);
}

json::Read<QcIssue> qc_issue_from_array(const nlohmann::json& array) {
    if (array.is_object()) return wrong_issue_form("map");
    return json::read_value<QcIssue>(array);
}

json::Read<std::vector<QcIssue>> qc_issues_from_value(const nlohmann::json& list) {
    return json::read_value<std::vector<QcIssue>>(list);
}

}  // namespace qb::production
