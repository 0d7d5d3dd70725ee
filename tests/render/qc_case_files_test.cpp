// Runs the quality check's case files of tests/fixtures/render/qc_*.cases: the rules that read
// ffmpeg's log and the timeline, as input and the exact findings they give.
//
// Commands (a timeline is one JSON line; version, size 1080 x 1920, 30 fps, empty layer lists and
// a caption style at 70 % height are filled in where the line leaves them out):
//   number_after_key KEY           - input: one line a case; prints the number or "(none)"
//   analysis_log DURATION STREAMS  - input: a timeline line, then the log; STREAMS is video,
//                                    audio or video+audio
//   asked_length VIDEO ASKED       - the finding of a video of VIDEO s asked for ASKED s
//   timeline_checks                - input: a timeline line; the still-shot and caption checks
//   timing_finding                 - input: a timeline line, then one pacing message a line
//   music_voice LEVELS | LEVELS    - the balance of voice levels against music levels
//   ambience LEVELS | LEVELS       - the ambience level against the voice levels
//   audio_cut MAX_DB               - input: a timeline line whose first audio clip is judged as
//                                    if its end measured MAX_DB; prints its effective fade-out
//                                    first and "not measured" for a clip whose end is not probed
// Every command prints the check names run (one line, "checks: ...") and then each finding as
// its compact JSON, one a line.
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "render/qc_steps.hpp"
#include "render/quality_check.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"

namespace qb::render::qc_cases {
namespace {

using Json = nlohmann::json;
using production::QcReport;

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::vector<std::string> input_lines(const std::string& input) {
    std::vector<std::string> lines;
    std::istringstream in(input);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

timeline::Timeline timeline_of(const std::string& line) {
    Json value = Json::parse(line);
    for (auto [key, fallback] : {std::pair{"version", 1}, {"width", 1080}, {"height", 1920}, {"fps", 30}})
        if (!value.contains(key)) value[key] = fallback;
    if (!value.contains("scenes")) value["scenes"] = Json::array();
    for (auto& scene : value["scenes"])
        if (!scene.contains("layers")) scene["layers"] = Json::array();
    if (value.contains("captions")) {
        auto& captions = value["captions"];
        Json style = Json::parse(R"({"preset": "clean", "font": "Inter", "size": 48, "weightBold": true,
            "uppercase": false, "color": "#FFFFFF", "highlightColor": "#F5B83D", "outlineColor": "#000000",
            "outline": 3, "shadow": 2, "backgroundBox": false, "positionY": 0.7, "maxCharsPerLine": 28,
            "maxLines": 2, "animation": "none"})");
        if (captions.contains("style")) style.update(captions["style"]);
        captions["style"] = style;
        if (!captions.contains("cues")) captions["cues"] = Json::array();
    }
    auto read = timeline::parse_timeline_value(value);
    if (!read) throw std::runtime_error("timeline: " + read.error().text());
    return *read;
}

std::string printed(const QcReport& report) {
    std::string out = "checks:";
    for (const auto& name : report.checks_run) out += " " + name;
    if (report.checks_run.empty()) out += " (none)";
    for (const auto& issue : report.issues) out += "\n" + json::write_compact(issue).value();
    if (report.integrated_lufs) out += "\nintegratedLufs: " + json::number_text(*report.integrated_lufs);
    if (report.true_peak_db) out += "\ntruePeakDb: " + json::number_text(*report.true_peak_db);
    return out;
}

// "a b | c d" as two lists of numbers.
std::pair<std::vector<double>, std::vector<double>> two_lists(const std::vector<std::string>& words) {
    std::pair<std::vector<double>, std::vector<double>> lists;
    bool second = false;
    for (std::size_t k = 1; k < words.size(); ++k) {
        if (words[k] == "|")
            second = true;
        else
            (second ? lists.second : lists.first).push_back(test::case_number(words[k]));
    }
    return lists;
}

std::string run_case(const test::Case& c) {
    auto words = words_of(c.command);
    const std::string& command = words.at(0);
    auto lines = input_lines(c.input);
    QcReport report;
    if (command == "number_after_key") {
        std::string out;
        for (const auto& line : lines) {
            auto value = number_after_key(line, words.at(1));
            out += (out.empty() ? "" : "\n") + (value ? json::number_text(*value) : std::string("(none)"));
        }
        return out;
    }
    if (command == "analysis_log") {
        qc::ProbeFacts facts;
        facts.duration_sec = test::case_number(words.at(1));
        facts.has_video = words.at(2).find("video") != std::string::npos;
        facts.has_audio = words.at(2).find("audio") != std::string::npos;
        std::string log;
        for (std::size_t k = 1; k < lines.size(); ++k) log += lines[k] + "\n";
        qc::read_analysis_log(log, facts, timeline_of(lines.at(0)), report);
        return printed(report);
    }
    if (command == "asked_length") {
        auto issue = asked_length_issue(test::case_number(words.at(1)), test::case_number(words.at(2)));
        return issue ? json::write_compact(*issue).value() : std::string("(none)");
    }
    if (command == "timeline_checks") {
        auto timeline = timeline_of(lines.at(0));
        qc::check_long_static_shots(timeline, report);
        qc::check_captions(timeline, report);
        return printed(report);
    }
    if (command == "timing_finding") {
        auto timeline = timeline_of(lines.at(0));
        for (std::size_t k = 1; k < lines.size(); ++k) report.issues.push_back(qc::timing_finding(lines[k], timeline));
        return printed(report);
    }
    if (command == "music_voice") {
        auto [voice, music] = two_lists(words);
        qc::judge_music_voice_balance(voice, music, report);
        return printed(report);
    }
    if (command == "ambience") {
        auto [voice, ambience] = two_lists(words);
        qc::judge_ambience_level(voice, ambience, report);
        return printed(report);
    }
    if (command == "audio_cut") {
        auto timeline = timeline_of(lines.at(0));
        const auto& clip = timeline.audio.at(0);
        std::string out = "fade-out: " + json::number_text(qc::effective_fade_out(clip));
        if (!qc::needs_cut_probe(clip)) return out + "\nnot measured";
        qc::judge_audio_cut(clip, test::case_number(words.at(1)), timeline, report);
        return out + "\n" + printed(report);
    }
    throw std::runtime_error("unknown command " + command);
}

class QcCaseFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(QcCaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "render" / GetParam(), run_case);
}

INSTANTIATE_TEST_SUITE_P(Qc, QcCaseFiles,
                         ::testing::Values("qc_number_after_key.cases", "qc_analysis_log.cases",
                                           "qc_timeline_checks.cases", "qc_timing_finding.cases", "qc_levels.cases"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace qb::render::qc_cases
