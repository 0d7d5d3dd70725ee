// Runs tests/fixtures/assets/person_names.cases and checks the portrait search's pure helpers.
//
// Commands (every input line is a JSON string):
//   forms         - prints "<name> -> <JSON array>" of person_name_forms
//   search_forms  - the same for portrait_search_forms
//   push          - pushes every line into one list; prints the list, one entry a line
//   english       - prints "<form> -> <transcription>" or "<form> -> none"
//   cyrillic      - prints "<form> -> <Cyrillic form>"
//   fold          - prints "<text> -> <folded text>"
//   text_ok       - lines are JSON arrays [folded text, first form]; prints "<text>: ok" or ": refused"
//   claim_year    - lines are JSON time values or null; prints the year or "none"
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assets/person_names.hpp"
#include "assets/portraits.hpp"
#include "support/case_file.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::assets {
namespace {

using nlohmann::json;

std::string json_quoted(const std::string& text) { return json(text).dump(-1, ' ', false); }

// Handles the input line by line: every nonblank line is parsed as JSON and yields one output
// line, in input order. The parsed value goes to the callback untouched, which lets a command take
// arrays or null as well as strings. A malformed line throws out of the parser.
std::string run_name_lines(const test::Case& c, const std::function<std::string(const json&)>& each) {
    std::vector<std::string> out;
    for (const auto& line : test::nonblank_lines(c.input)) out.push_back(each(json::parse(line)));
    return test::joined_or_none(out);
}

std::string run_name_case(const test::Case& c) {
    auto text = [](const json& v) { return v.get<std::string>(); };
    if (c.command == "forms")
        return run_name_lines(
            c, [&](const json& v) { return v.dump() + " -> " + json(person_name_forms(text(v))).dump(); });
    if (c.command == "search_forms")
        return run_name_lines(
            c, [&](const json& v) { return v.dump() + " -> " + json(portrait_search_forms(text(v))).dump(); });
    if (c.command == "push") {
        // One list is kept across the whole input, where the other commands treat each line alone.
        // A case can therefore show how a push acts on the entries already there, and the order of
        // its lines matters.
        std::vector<std::string> forms;
        for (const auto& line : test::nonblank_lines(c.input))
            push_name_form(forms, json::parse(line).get<std::string>());
        std::vector<std::string> out;
        for (const auto& form : forms) out.push_back(json_quoted(form));
        return test::joined_or_none(out);
    }
    if (c.command == "english")
        return run_name_lines(c, [&](const json& v) {
            // A missing transcription prints as a bare none, while a found one is quoted, so the
            // two cannot be confused.
            auto english = english_name_transcription(text(v));
            return v.dump() + " -> " + (english ? json_quoted(*english) : std::string("none"));
        });
    if (c.command == "cyrillic")
        return run_name_lines(
            c, [&](const json& v) { return v.dump() + " -> " + json_quoted(cyrillic_name_form(text(v))); });
    if (c.command == "fold")
        return run_name_lines(c, [&](const json& v) { return v.dump() + " -> " + json_quoted(fold_accents(text(v))); });
    if (c.command == "text_ok")
        return run_name_lines(c, [&](const json& v) {
            bool ok = portrait_text_ok(v.at(0).get<std::string>(), v.at(1).get<std::string>());
            return v.at(0).dump() + (ok ? ": ok" : ": refused");
        });
    if (c.command == "claim_year")
        return run_name_lines(c, [&](const json& v) {
            // Wraps the value in the nesting the reader walks: P569, a list of one claim, then
            // mainsnak, datavalue, value, time. A null input line becomes a null time inside an
            // otherwise complete claim.
            json claims = {{"P569", json::array({{{"mainsnak", {{"datavalue", {{"value", {{"time", v}}}}}}}}})}};
            auto year = wikidata_claim_year(claims, "P569");
            return v.dump() + " -> " + (year ? std::to_string(*year) : std::string("none"));
        });
    // Throwing keeps a misspelt command from passing as an ordinary result.
    throw std::runtime_error("unknown command " + c.command);
}

TEST(PersonNames, CaseFile) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "assets" / "person_names.cases", run_name_case);
}

AssetCandidate commons_result(std::string title, std::uint32_t width, std::uint32_t height,
                              std::string license = "CC BY 4.0") {
    AssetCandidate c;
    c.id = "wikimedia:" + title;
    c.provider = "wikimedia";
    c.kind = "image";
    c.url = "https://upload.wikimedia.org/" + title;
    // The title is moved only here because the id and the address above are still built from it.
    c.title = std::move(title);
    c.width = width;
    c.height = height;
    c.license = std::move(license);
    return c;
}

TEST(PersonNames, TheCommonsPickTakesTheFirstUprightFreeResultThatNamesThePerson) {
    struct Row {
        std::vector<AssetCandidate> results;
        std::optional<std::string> picked;
    };
    // The rows fix one rule each. A width of 1001 to a height of 800 is too wide, while 1000 to
    // 800, exactly 1.25, still counts as upright. A non-commercial licence is passed over, and
    // surname first is accepted. Sharing just the first name or just the surname gives no pick. A
    // grave is skipped, and a title with the accent matches as well as one without.
    const std::vector<Row> rows = {
        {{commons_result("File:Karel Capek 1920.jpg", 1001, 800),
          commons_result("File:Karel Capek 1921.jpg", 1000, 800)},
         "File:Karel Capek 1921.jpg"},
        {{commons_result("File:Karel Capek.jpg", 600, 800, "CC BY-NC 2.0"),
          commons_result("File:Capek Karel.jpg", 600, 800)},
         "File:Capek Karel.jpg"},
        {{commons_result("File:Josef Capek.jpg", 600, 800), commons_result("File:Karel Novak.jpg", 600, 800)},
         std::nullopt},
        {{commons_result("File:Karel Capek grave.jpg", 600, 800),
          commons_result("File:Karel Čapek portrait.jpg", 600, 800)},
         "File:Karel Čapek portrait.jpg"},
    };
    for (const auto& row : rows) {
        // The surname is handed over already folded, the full name with its accent.
        auto picked = pick_commons_portrait(row.results, fold_accents("Čapek"), "Karel Čapek");
        // The title is itself optional, so a missing pick and a found title compare through the
        // same type.
        EXPECT_EQ(picked ? picked->title : std::nullopt, row.picked);
    }
}

}  // namespace
}  // namespace qb::assets
