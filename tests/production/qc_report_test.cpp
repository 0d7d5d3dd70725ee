// The quality report's record: building findings, counting errors, the written form with its key
// order and nulls, and reading stored findings back in both of their forms.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "production/qc_report.hpp"

namespace qb::production {
namespace {

using Json = nlohmann::json;

// Leaves every optional part empty, so a test varies only the severity. The code and message given
// here appear again in the exact text expected by the writing test, so they must change together.
QcIssue issue_of(std::string severity) {
    return new_qc_issue("black_frames", severity, std::nullopt, std::nullopt, std::nullopt, "A finding.", std::nullopt);
}

TEST(QcIssue, NewIssueCopiesEveryPart) {
    std::string code = "flash";
    auto issue = new_qc_issue(code, "warning", 1.0, 1.5, std::string("s2"), "Flash 1.00–1.50 s.", "Check it.");
    // Changing the caller's string after the call shows that the finding holds its own copy. A
    // reference into `code` would now read "changed" and fail the comparison.
    code = "changed";
    EXPECT_EQ(issue, (QcIssue{"flash", "warning", 1.0, 1.5, "s2", "Flash 1.00–1.50 s.", "Check it."}));
}

TEST(QcIssue, OnlyTheExactSeverityErrorCounts) {
    EXPECT_EQ(count_qc_errors({}), 0u);
    // Only the first and fourth entries count, which gives 2. "Error" and "error " stay out, so
    // the match neither folds case nor trims spaces.
    std::vector<QcIssue> issues = {issue_of("error"), issue_of("warning"), issue_of("info"),   issue_of("error"),
                                   issue_of("Error"), issue_of("error "),  issue_of("warning")};
    EXPECT_EQ(count_qc_errors(issues), 2u);
}

TEST(QcReport, WritesEveryKeyInOrderWithNullsForNoneAndNonFiniteNumbers) {
    QcReport report;
    report.checks_run = {"ffprobe_streams", "aspect_ratio"};
    report.issues.push_back(issue_of("error"));
    // The infinite end must come out as null, because JSON has no spelling for infinity or NaN.
    // The finite start beside it stays 2.0.
    report.issues.push_back(new_qc_issue("silence", "info", 2.0, std::numeric_limits<double>::infinity(),
                                         std::string("s1"), "Silence.", "Add music."));
    report.duration_sec = std::numeric_limits<double>::quiet_NaN();
    report.width = 1080;
    report.height = 1920;
    // Lowercase `json` is the project's own namespace here, while `Json` is the nlohmann type.
    auto text = json::write_compact(report);
    ASSERT_TRUE(text) << text.error().display();
    // The raw text is compared because parsing it into a `Json` would sort the keys and hide a
    // wrong order. The two loudness values were never set and the duration is NaN, yet all three
    // keys are written as null.
    EXPECT_EQ(*text,
              R"({"checksRun":["ffprobe_streams","aspect_ratio"],"issues":[)"
              R"({"code":"black_frames","severity":"error","start":null,"end":null,"sceneId":null,)"
              R"("message":"A finding.","suggestion":null},)"
              R"({"code":"silence","severity":"info","start":2.0,"end":null,"sceneId":"s1","message":"Silence.",)"
              R"("suggestion":"Add music."}],)"
              R"("integratedLufs":null,"truePeakDb":null,"width":1080,"height":1920,"durationSec":null})");
}

TEST(QcIssue, ReadsTheObjectFormWithOptionalKeysMissingOrNullAndExtraKeys) {
    auto minimal = qc_issue_from_map(Json{{"code", "flash"}, {"severity", "warning"}, {"message", "Flash."}});
    ASSERT_TRUE(minimal) << minimal.error().text();
    EXPECT_EQ(*minimal,
              (QcIssue{"flash", "warning", std::nullopt, std::nullopt, std::nullopt, "Flash.", std::nullopt}));

    // The whole number 1 is read as the double 1.0, a null `end` gives the same empty value as a
    // missing key, and the unknown key `seen` is ignored.
    auto full = qc_issue_from_map(Json::parse(
        R"({"code": "flash", "severity": "warning", "start": 1, "end": null, "sceneId": "s1", "message": "Flash.",
            "suggestion": null, "seen": true})"));
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_EQ(*full, (QcIssue{"flash", "warning", 1.0, std::nullopt, "s1", "Flash.", std::nullopt}));

    // An optional key is present and only the required message is absent, so the error has to name
    // that field.
    auto no_message = qc_issue_from_map(Json{{"code", "flash"}, {"severity", "warning"}, {"suggestion", "x"}});
    ASSERT_FALSE(no_message);
    EXPECT_EQ(no_message.error().message(), "missing field `message`");
}

TEST(QcIssue, ReadsTheArrayFormOfExactlySevenValues) {
    // Values are matched by position: code, severity, start, end, scene id, message, suggestion.
    // An empty part therefore needs an explicit null to hold its place.
    auto seven = qc_issue_from_array(Json::parse(R"(["flash", "warning", 1.0, 1.5, null, "Flash.", null])"));
    ASSERT_TRUE(seven) << seven.error().text();
    EXPECT_EQ(*seven, (QcIssue{"flash", "warning", 1.0, 1.5, std::nullopt, "Flash.", std::nullopt}));

    // Only the suggestion is left off. The object form accepts that, but the array form refuses it
    // even though the value is optional.
    auto six = qc_issue_from_array(Json::parse(R"(["flash", "warning", 1.0, 1.5, null, "Flash."])"));
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error().message(), "invalid length 6, expected struct QcIssue with 7 elements");

    // Too many values fail as well, with a different wording from too few, so both messages are
    // pinned.
    auto eight = qc_issue_from_array(Json::parse(R"(["flash", "warning", 1.0, 1.5, null, "Flash.", null, 0])"));
    ASSERT_FALSE(eight);
    EXPECT_EQ(eight.error().message(), "invalid length 8, expected fewer elements in array");
}

TEST(QcIssue, EachReaderRefusesTheOtherForm) {
    auto object = Json{{"code", "flash"}, {"severity", "warning"}, {"message", "Flash."}};
    auto array = Json::parse(R"(["flash", "warning", null, null, null, "Flash.", null])");
    ASSERT_FALSE(qc_issue_from_array(object));
    // The message names the form that was found, with "map" for an object and "sequence" for an
    // array.
    EXPECT_EQ(qc_issue_from_array(object).error().message(), "invalid type: map, expected struct QcIssue");
    ASSERT_FALSE(qc_issue_from_map(array));
    EXPECT_EQ(qc_issue_from_map(array).error().message(), "invalid type: sequence, expected struct QcIssue");
}

TEST(QcIssue, AListMixesBothFormsAndFailsWholeOnOneBadFinding) {
    auto list = qc_issues_from_value(Json::parse(
        R"([{"code": "flash", "severity": "warning", "message": "Flash."},
            ["no_audio", "error", null, null, null, "The file has no audio track.", "Render again."]])"));
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(list->size(), 2u);
    // The second entry came from the array form, so this checks that its last position reached the
    // suggestion.
    EXPECT_EQ((*list)[1].suggestion, "Render again.");
    EXPECT_EQ(count_qc_errors(*list), 1u);

    // The first finding is complete and the second lacks its message. The result is an error
    // rather than a list of one.
    auto broken = qc_issues_from_value(Json::parse(R"([{"code": "flash", "severity": "warning", "message": "F."},
                                                       {"code": "flash", "severity": "warning"}])"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "missing field `message`");
    // The path counts entries from zero, so [1] is the second finding, followed by the key that
    // was missing.
    EXPECT_EQ(broken.error().path, "[1].message");

    auto not_a_list = qc_issues_from_value(Json{{"code", "flash"}});
    ASSERT_FALSE(not_a_list);
    EXPECT_EQ(not_a_list.error().kind, json::ReadErrorKind::invalid_type);
}

}  // namespace
}  // namespace qb::production
