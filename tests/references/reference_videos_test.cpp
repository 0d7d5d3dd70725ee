// The reference videos' records, measurements, review request and prompt block, with the case
// file tests/fixtures/references/reference_videos.cases.
//
// Commands of the case file:
//   reference             - one stored text per line; prints it as written back, or "unreadable"
//   showinfo <marker>     - the whole input is ffmpeg's error output; prints the times
//   silences, loudness    - the same for the silence durations and the integrated loudness
//   pacing <duration>     - first line the cut times, second the silence lengths; prints the measures
//   lessons               - one answer per line; prints the lessons
//   review_text           - first line a Reference, second a RefAnalysis; prints the request text
//   block <style id>      - one Reference per line, newest first; prints the block or "(none)"
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "references/reference_videos.hpp"
#include "support/case_file.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::references {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Joins the values with single spaces. An empty list prints "(none)", so an expected output in the
// case file is never blank.
std::string numbers_line(const std::vector<double>& values) {
    std::string out;
    for (double v : values) out += fmt::format("{}{}", out.empty() ? "" : " ", v);
    return out.empty() ? "(none)" : out;
}

// Puts brackets round the line and reads it as a JSON array, so the numbers are separated by
// commas: "1.5, 4" gives two values and an empty line gives none.
std::vector<double> numbers_of(std::string_view line) {
    std::vector<double> values;
    auto parsed = json::parse(fmt::format("[{}]", line));
    for (const auto& v : parsed) values.push_back(v.get<double>());
    return values;
}

template <class T>
T read_or_throw(std::string_view text) {
    // For input that a case needs to be valid. The "reference" command does not use it, because
    // there an unreadable text is itself a result to print.
    auto value = qb::json::read_text<T>(text);
    if (!value) throw std::runtime_error(value.error().text());
    return std::move(*value);
}

// Turns one case into the text compared with the case file. Each branch emits lines that end in a
// line feed, and those at the very end are stripped again, so a case need not care about closing
// blank lines.
std::string run_reference_case(const test::Case& c) {
    std::string out;
    auto emit = [&](const std::string& line) { out += line + "\n"; };
    const std::string& command = c.command;
    if (command == "reference") {
        for (const auto& line : test::nonblank_lines(c.input)) {
            auto reference = qb::json::read_text<Reference>(line);
            emit(reference ? *reference_text(*reference) : "unreadable: " + reference.error().text());
        }
    } else if (command.starts_with("showinfo ")) {
        // The nine characters of "showinfo " are cut off, and what remains is the marker to look
        // for.
        emit(numbers_line(parse_showinfo_times(c.input, command.substr(9))));
    } else if (command == "silences") {
        emit(numbers_line(parse_silence_durations(c.input)));
    } else if (command == "loudness") {
        auto value = parse_integrated_loudness(c.input);
        emit(value ? fmt::format("{}", *value) : "(none)");
    } else if (command.starts_with("pacing ")) {
        auto lines = test::lines_of(c.input);
        // A line that is not there reads as empty, which numbers_of turns into no values. A case
        // without silences can thus leave out its second line.
        auto line = [&](std::size_t i) { return i < lines.size() ? lines[i] : std::string(); };
        auto m = measure_pacing(test::case_number(command.substr(7)), numbers_of(line(0)), numbers_of(line(1)));
        emit(fmt::format("cuts={} avgShot={} median={} cutsPerMin={} pauses={} avgPause={} silence={}", m.cuts,
                         m.avg_shot_sec, m.median_shot_sec, m.cuts_per_min, m.pauses, m.avg_pause_sec,
                         m.silence_ratio));
    } else if (command == "lessons") {
        for (const auto& line : test::nonblank_lines(c.input))
            emit(*qb::json::write_compact(read_review_lessons(json::parse(line))));
    } else if (command == "review_text") {
        auto lines = test::lines_of(c.input);
        // Both lines are required here: at() throws when one is missing, where the pacing command
        // would fill in an empty one.
        emit(reference_review_text(read_or_throw<Reference>(lines.at(0)), read_or_throw<RefAnalysis>(lines.at(1))));
    } else if (command.starts_with("block")) {
        std::vector<Reference> references;
        for (const auto& line : test::nonblank_lines(c.input)) references.push_back(read_or_throw<Reference>(line));
        // "block" and its space take six characters. A bare "block" gives an empty style id
        // instead of failing.
        auto style = command.size() > 6 ? command.substr(6) : std::string();
        auto block = build_reference_prompt_block(references, style);
        emit(block ? *block : "(none)");
    } else {
        // Returned as the output, so a misspelt command shows up in the comparison with its name.
        return "unknown command: " + command;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(ReferenceVideoCases, RecordsMeasuresRequestAndBlock) {
    test::check_case_file(fs::path(test::fixtures_dir) / "references" / "reference_videos.cases", run_reference_case);
}

// A done, enabled, analysed reference with a summary of `summary_bytes` bytes.
Reference qualifying(std::string id, std::size_t summary_bytes, double avg_shot = 2) {
    Reference r;
    r.id = std::move(id);
    r.enabled = true;
    r.status = "done";
    r.analysis = RefAnalysis{};
    // The average shot length feeds the figure in the block's header, so a test can tell from it
    // which references were counted.
    r.analysis->avg_shot_sec = avg_shot;
    r.analysis->lessons.summary = std::string(summary_bytes, 'x');
    return r;
}

TEST(ReferencePromptBlock, ThirteenQualifyingReferencesLeaveTheOldestOut) {
    std::vector<Reference> list;
    for (int i = 0; i < 12; ++i) list.push_back(qualifying(fmt::format("r{}", i), 10, 2));
    // The list is newest first, so the thirteenth entry is the oldest. Its shot length of 100
    // would pull the average to 124 / 13, about 9.5 seconds; a header showing 2.0 proves that it
    // is left out of the figures as well as the lines.
    list.push_back(qualifying("oldest", 10, 100));
    auto block = build_reference_prompt_block(list, "any");
    ASSERT_TRUE(block);
    EXPECT_NE(block->find("FROM 12 REFERENCE VIDEOS"), std::string::npos);
    EXPECT_NE(block->find("shot length \u2248 2.0 s"), std::string::npos) << *block;
    // Two header lines, then one line for each reference that was taken.
    EXPECT_EQ(test::nonblank_lines(*block).size(), 2u + 12u);
}

TEST(ReferencePromptBlock, TheByteCeilingEndsTheBlockAtTheFirstLineThatDoesNotFit) {
    // Measures the header from a real block, so the test survives a change of its wording. The
    // probe has the same shot length as the others, and 1 and 4 are both a single digit, so the
    // size holds for the list below.
    auto header = *build_reference_prompt_block({qualifying("probe", 0)}, "");
    // The search finds the line feed before the first entry; adding one counts it as part of the
    // header.
    auto header_bytes = header.find("\n- [") + 1;
    // Each line is "- [reference] " (14 bytes), the summary and a line feed.
    auto line_of = [](std::size_t total) { return total - 15; };
    // The room left for a and b so that header and both lines end at exactly 5100 bytes. The
    // second takes what the first leaves, which absorbs an odd byte: 4701 splits into 2350 and
    // 2351.
    auto first_two = 5100 - header_bytes;
    std::vector<Reference> list = {qualifying("a", line_of(first_two / 2)),
                                   qualifying("b", line_of(first_two - first_two / 2)), qualifying("c", line_of(150)),
                                   qualifying("d", line_of(20))};
    // With c the block would reach 5250 bytes, over the ceiling of 5200. The line d would fit at
    // 5120, but the block ends at the first line that does not.
    auto block = build_reference_prompt_block(list, "");
    ASSERT_TRUE(block);
    EXPECT_EQ(block->size(), 5100u);
    // The header counts the references that qualified, not the lines that found room: it says 4
    // above two entries.
    EXPECT_NE(block->find("FROM 4 REFERENCE VIDEOS"), std::string::npos);
    EXPECT_EQ(test::nonblank_lines(*block).size(), 4u) << "header, a and b; c is too long and d is not tried";

    // Exactly at the ceiling still fits.
    list[2] = qualifying("c", line_of(100));
    // 5100 plus 100 lands on the ceiling itself. The 20 bytes of d would then go over it.
    EXPECT_EQ(build_reference_prompt_block(list, "")->size(), 5200u);
}

TEST(ReferenceAdminCheck, TheRoleUnderUserWinsAndOnlyLowerCaseAdminPasses) {
    struct Case {
        const char* reply;
        bool admin;
    };
    // A text role under "user" decides alone, even against an "admin" beside it. The outer role
    // counts only when the inner one is not a text, such as the number 7, or when "user" is no
    // object. The comparison is exact, so a capital or a leading space fails, and replies that are
    // not objects are refused without an error.
    const Case cases[] = {
        {R"({"user":{"role":"admin"},"role":"user"})", true},
        {R"({"role":"admin"})", true},
        {R"({"user":{"role":"user"},"role":"admin"})", false},
        {R"({"user":{"role":7},"role":"admin"})", true},
        {R"({"user":"admin","role":"admin"})", true},
        {R"({"user":{"role":"Admin"}})", false},
        {R"({"role":" admin"})", false},
        {R"({"user":{}})", false},
        {R"(["admin"])", false},
        {"null", false},
    };
    for (const auto& c : cases) EXPECT_EQ(me_reply_is_admin(json::parse(c.reply)), c.admin) << c.reply;
}

TEST(ReferenceReviewSchema, AsksForTheTwelveLessonsStrictly) {
    auto schema = reference_review_schema();
    // Arrays compare in order, so this fixes the sequence of the twelve names as well as their
    // presence.
    EXPECT_EQ(schema["required"], json::array({"summary", "pacing", "hook", "voice", "transitions", "graphics",
                                               "captions", "footage", "color", "sound", "doList", "avoidList"}));
    // Together with the full "required" list this makes the schema strict: no lesson may be absent
    // and no other key may appear.
    EXPECT_EQ(schema["additionalProperties"], false);
    EXPECT_EQ(schema["properties"]["doList"], (json{{"type", "array"}, {"items", {{"type", "string"}}}}));
    EXPECT_EQ(schema["properties"]["color"], (json{{"type", "string"}}));
}

TEST(ReferenceIds, OnlyUuidShapedIdsNameAFolder) {
    const fs::path data = "/data";
    // Each would lead somewhere else if joined to the folder: an empty id names "references"
    // itself, ".." its parent, and an absolute path like "/etc" replaces everything before it. The
    // long one is a UUID short of its last digit, 35 characters instead of 36.
    for (std::string_view id : {"../x", "", "..", "a/b", "3f2b9c1e-7d4a-4b8e-9f01-2c3d4e5f6a7", "/etc"}) {
        auto dir = reference_dir(data, id);
        ASSERT_FALSE(dir) << id;
        EXPECT_EQ(dir.error().display(), reference_bad_id_text);
    }
    // The same id with its last digit restored is accepted and becomes the folder's name
    // unchanged.
    auto dir = reference_dir(data, "3f2b9c1e-7d4a-4b8e-9f01-2c3d4e5f6a70");
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, fs::path("/data/references/3f2b9c1e-7d4a-4b8e-9f01-2c3d4e5f6a70"));
}

}  // namespace
}  // namespace qb::references
