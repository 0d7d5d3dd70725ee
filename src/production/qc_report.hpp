// The quality report of a rendered video: what the check measured and every finding, in the one
// JSON form in which findings travel (the production keeps it as its "qc" value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/json.hpp"

namespace qb::production {

// One finding of the quality check.
struct QcIssue {
    // "black_frames", "music_too_loud", "flash_dip", ...
    std::string code;
    // Exactly "error", "warning" or "info"; only "error" counts against a render.
    std::string severity;
    // The affected span in seconds on the rendered video; absent for the whole video.
    std::optional<double> start;
    std::optional<double> end;
    // The timeline scene the finding belongs to, when one is attributed.
    std::optional<std::string> scene_id;
    // One English sentence for the user, with the measured values filled in.
    std::string message;
    std::optional<std::string> suggestion;
    bool operator==(const QcIssue&) const = default;
};
QB_JSON_RECORD(QcIssue);

// The result of one quality check. It is written into the production as a free value and never
// read back as a whole; its findings are read back one by one as QcIssue.
struct QcReport {
    std::optional<double> integrated_lufs;  // absent without an audio track
    std::optional<double> true_peak_db;
    // The checks in the order they ran.
    std::vector<std::string> checks_run;
    std::vector<QcIssue> issues;
    double duration_sec = 0.0;  // as ffprobe reports it, 0 when it reported none
    std::uint32_t width = 0;    // of the first video stream, 0 without one
    std::uint32_t height = 0;
    bool operator==(const QcReport&) const = default;
};
QB_JSON_RECORD(QcReport);

// A finding as every check builds it: the texts are copied, the message and scene id taken over.
QcIssue new_qc_issue(std::string_view code, std::string_view severity, std::optional<double> start,
                     std::optional<double> end, std::optional<std::string> scene_id, std::string message,
                     std::optional<std::string_view> suggestion);

// The findings whose severity is exactly "error" (byte for byte); a render with none passed.
std::size_t count_qc_errors(const std::vector<QcIssue>& issues);

// A stored finding in its object form: "code", "severity" and "message" required, the other four
// keys absent or null for none, unknown keys ignored.
json::Read<QcIssue> qc_issue_from_map(const nlohmann::json& object);
// A stored finding as the array of its seven values in key order, null for none.
json::Read<QcIssue> qc_issue_from_array(const nlohmann::json& array);
// A stored list of findings, each in either form; the first finding that does not read fails it.
json::Read<std::vector<QcIssue>> qc_issues_from_value(const nlohmann::json& list);

}  // namespace qb::production
