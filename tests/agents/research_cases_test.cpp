// Runs the research case files of tests/fixtures/agents/.
//
// Commands:
//   article <url>     - the input is an HTML page (UTF-8); prints "title: <title>" and then the
//                       main text's lines, or "(no text)"
//   decode <type>     - the input is a JSON string whose characters are bytes (U+0000 to U+00FF);
//                       prints the page text decoded for that content type (the rest of the
//                       command line) as a JSON string
//   fact_sheet        - the input is {"sources": [[title, url], ...], "answer": <answer>}; prints
//                       each log line as "log: <line>", then the record as pretty JSON
//   source_block      - the input is {"url", "title", "text"}; prints the block
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/research.hpp"
#include "json/json.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"

namespace qb::agents {
namespace {

using nlohmann::json;

std::string research_argument(const test::Case& c) {
    auto space = c.command.find(' ');
    return space == std::string::npos ? std::string() : c.command.substr(space + 1);
}

std::string run_research_case(const test::Case& c) {
    auto name = c.command.substr(0, c.command.find(' '));
    if (name == "article") {
        auto article = read_article_html(research_argument(c), c.input);
        std::string out = "title: " + article.title + "\n";
        out += article.text.empty() ? "(no text)" : article.text;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    if (name == "decode") {
        auto wide = json::parse(c.input).get<std::string>();
        std::string bytes;
        for (std::size_t pos = 0; pos < wide.size();) {
            auto lead = static_cast<unsigned char>(wide[pos]);
            if (lead < 0x80) {
                bytes.push_back(static_cast<char>(lead));
                ++pos;
            } else {
                // Two-byte UTF-8 of a code point up to U+00FF.
                auto next = static_cast<unsigned char>(wide[pos + 1]);
                bytes.push_back(static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F)));
                pos += 2;
            }
        }
        return json(decode_page_body(bytes, research_argument(c))).dump();
    }
    if (name == "fact_sheet") {
        auto input = json::parse(c.input);
        std::vector<llm::WebSource> sources;
        for (const auto& pair : input["sources"])
            sources.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
        std::string out;
        auto research = read_research_fact_sheet(
            input["answer"], sources, [&out](std::string_view line) { out += "log: " + std::string(line) + "\n"; });
        return out + qb::json::write_pretty(research).value();
    }
    if (name == "source_block") {
        auto input = json::parse(c.input);
        auto block = source_block(input["url"].get<std::string>(), input["title"].get<std::string>(),
                                  input["text"].get<std::string>());
        while (!block.empty() && block.back() == '\n') block.pop_back();
        return block;
    }
    throw std::runtime_error("unknown command " + name);
}

TEST(ResearchCases, SourcePages) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "agents/source_pages.cases", run_research_case);
}

TEST(ResearchCases, FactSheets) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "agents/fact_sheets.cases", run_research_case);
}

}  // namespace
}  // namespace qb::agents
