// Tests whose cases are data: a case file holds blocks of
//
//     === what the case shows
//     <command line>
//     <input lines>
//     ----
//     <expected output lines>
//
// Lines starting with '#' between cases are comments. With QB_REBASELINE=1 in the environment,
// check_case_file writes the actual outputs into the file instead of comparing them; review the
// diff before committing it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qb::test {

struct Case {
    std::string name;
    std::string command;
    // The input lines joined with "\n", without a final line break.
    std::string input;
    // The expected output lines joined with "\n", trailing blank lines removed.
    std::string expected;
    // The comment lines standing before the case.
    std::string preamble;
    int line = 0;
};

// The cases of one file; a malformed file fails the calling test.
std::vector<Case> read_case_file(const std::filesystem::path& file);

// Runs every case of `file` through `run` and compares its output with the expected output. A
// `run` that throws gives "malformed case: " and the exception's text as the case's output.
void check_case_file(const std::filesystem::path& file, const std::function<std::string(const Case&)>& run);

// A number on a case's command line: a decimal, a quotient "a/b", "nan", "inf" or "-inf".
// Anything else throws std::runtime_error, which the runner reports as the case's output.
double case_number(std::string_view text);

// The parsed JSON of a fixture file, `relative` to tests/fixtures; a file that cannot be opened
// fails the calling test.
nlohmann::json read_json_fixture(const std::filesystem::path& relative);

}  // namespace qb::test
