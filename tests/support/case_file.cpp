#include "support/case_file.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_paths.hpp"

namespace qb::test {

namespace {

std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k > 0) out += '\n';
        out += lines[k];
    }
    return out;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A runner throws on input it cannot read; the case then fails with the reason as its output.
std::string output_of(const std::function<std::string(const Case&)>& run, const Case& c) {
    try {
        return run(c);
    } catch (const std::exception& e) {
        return std::string("malformed case: ") + e.what();
    }
}

}  // namespace

std::vector<Case> read_case_file(const std::filesystem::path& file) {
    std::vector<Case> cases;
    const auto lines = lines_of(file);
    if (lines.empty()) ADD_FAILURE() << "no cases in " << file;
    std::vector<std::string> comments;
    std::size_t k = 0;
    while (k < lines.size()) {
        const std::string& line = lines[k];
        if (line.empty() && comments.empty()) {
            ++k;
            continue;
        }
        if (starts_with(line, "#") || line.empty()) {
            comments.push_back(line);
            ++k;
            continue;
        }
        if (!starts_with(line, "=== ")) {
            ADD_FAILURE() << file << ":" << k + 1 << ": expected a line starting with \"=== \"";
            return cases;
        }
        Case c;
        c.name = line.substr(4);
        c.line = static_cast<int>(k + 1);
        c.preamble = join(comments);
        comments.clear();
        ++k;
        if (k >= lines.size()) {
            ADD_FAILURE() << file << ":" << c.line << ": case without a command";
            return cases;
        }
        c.command = lines[k++];
        std::vector<std::string> input;
        while (k < lines.size() && lines[k] != "----") input.push_back(lines[k++]);
        if (k >= lines.size()) {
            ADD_FAILURE() << file << ":" << c.line << ": case without \"----\"";
            return cases;
        }
        ++k;
        std::vector<std::string> expected;
        while (k < lines.size() && !starts_with(lines[k], "=== ") && !starts_with(lines[k], "#"))
            expected.push_back(lines[k++]);
        while (!expected.empty() && expected.back().empty()) expected.pop_back();
        c.input = join(input);
        c.expected = join(expected);
        cases.push_back(std::move(c));
    }
    return cases;
}

void check_case_file(const std::filesystem::path& file, const std::function<std::string(const Case&)>& run) {
    auto cases = read_case_file(file);
    const char* rebaseline = std::getenv("QB_REBASELINE");
    if (rebaseline && std::string(rebaseline) == "1") {
        std::ostringstream out;
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const Case& c = cases[k];
            if (!c.preamble.empty()) out << c.preamble << "\n";
            out << "=== " << c.name << "\n" << c.command << "\n";
            if (!c.input.empty()) out << c.input << "\n";
            out << "----\n" << output_of(run, c) << "\n";
            if (k + 1 < cases.size()) out << "\n";
        }
        std::ofstream(file, std::ios::binary) << out.str();
        return;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(file.filename().string() + ":" + std::to_string(c.line) + ": " + c.name);
        EXPECT_EQ(output_of(run, c), c.expected);
    }
}

nlohmann::json read_json_fixture(const std::filesystem::path& relative) {
    auto path = std::filesystem::path(fixtures_dir) / relative;
    std::ifstream in(path);
    EXPECT_TRUE(in) << path.string();
    return nlohmann::json::parse(in);
}

double case_number(std::string_view text) {
    if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (text == "inf") return std::numeric_limits<double>::infinity();
    if (text == "-inf") return -std::numeric_limits<double>::infinity();
    if (auto slash = text.find('/'); slash != std::string_view::npos)
        return case_number(text.substr(0, slash)) / case_number(text.substr(slash + 1));
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        throw std::runtime_error("bad number " + std::string(text));
    return value;
}

}  // namespace qb::test
