// Whole enlivened plans of two recorded talks, Czech and English, compared byte for byte with
// their expected files (QB_REBASELINE=1 writes them anew; review the diff before committing).
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/plan/plan.hpp"
#include "plan_fixture.hpp"
#include "test_paths.hpp"

namespace qb::autoedit::plan {
namespace {

// Runs the enlivening pass on recorded talks and compares the whole resulting plan, as JSON text,
// with a stored file. Each input holds a transcript, the kept word ranges and a style; from these
// the code builds a timing, lets liven_up_plan fill empty lists and writes them out with word
// texts and times. check_golden_talk does this twice, to catch results that vary between runs,
// before it compares the text or rewrites the expected file.
std::filesystem::path golden_dir() { return std::filesystem::path(qb::test::fixtures_dir) / "autoedit" / "plan"; }

// Binary mode keeps line endings as they are on disk, which a byte comparison needs. A file that
// can't be opened reads as empty text, so a missing expected file shows up as a difference.
std::string golden_file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Rounds to milliseconds, so 1.23456 becomes 1.235 and tiny floating-point differences stay out of
// the files. A word without a time is written as -1.
double rounded_time(const PlanTiming& timing, std::uint64_t word) {
    auto t = word_time(timing, word);
    return t ? std::round(*t * 1000.0) / 1000.0 : -1.0;
}

nlohmann::ordered_json word_entry(const PlanTiming& timing, std::uint64_t word) {
    return {{"word", word}, {"text", timing.transcript.words.at(word).text}, {"time", rounded_time(timing, word)}};
}

// Enlivens the empty plan of one talk and writes every list with the words' texts and times.
std::string enliven_golden_talk(const std::string& name) {
    const auto input = nlohmann::json::parse(golden_file_text(golden_dir() / name));
    auto transcript = transcript_from_value(input.at("transcript"));
    EXPECT_TRUE(transcript);
    // An ASSERT macro returns without a value and so can't be used in a function that returns a
    // string.
    if (!transcript) return {};
    std::vector<WordRange> keep;
    for (const auto& range : input.at("keep")) keep.push_back({range.at("from"), range.at("to")});
    const PlanTiming timing = test_fixture::make_timing(*transcript, keep, input.at("style").get<std::string>());

    std::vector<std::uint64_t> emphasis, punches, sections;
    std::vector<BrollCue> broll;
    std::vector<GraphicCue> graphics;
    const std::size_t added = liven_up_plan(timing, emphasis, punches, sections, &broll, &graphics);

    nlohmann::ordered_json out;
    out["style"] = input.at("style");
    out["duration"] = std::round(timing.duration * 1000.0) / 1000.0;
    out["added"] = added;
    // Only the first entry names std::pair; the element type is deduced from it and the bare
    // braces after it convert to that type.
    for (auto [key, list] : {std::pair{"emphasis", &emphasis}, {"punches", &punches}, {"sections", &sections}}) {
        // Set before the loop so that an empty list is written as [] and its key is still there.
        out[key] = nlohmann::ordered_json::array();
        for (std::uint64_t word : *list) out[key].push_back(word_entry(timing, word));
    }
    out["broll"] = nlohmann::ordered_json::array();
    for (const auto& cue : broll)
        out["broll"].push_back({{"from", word_entry(timing, cue.from_word)},
                                {"to", word_entry(timing, cue.to_word)},
                                {"query", cue.query},
                                {"mode", cue.mode}});
    out["graphics"] = nlohmann::ordered_json::array();
    for (const auto& cue : graphics)
        out["graphics"].push_back({{"component", cue.component},
                                   {"at", word_entry(timing, cue.at_word)},
                                   {"to", cue.to_word ? nlohmann::ordered_json(word_entry(timing, *cue.to_word))
                                                      : nlohmann::ordered_json(nullptr)},
                                   {"props", nlohmann::ordered_json::parse(cue.props.get().dump())}});
    return out.dump(1, ' ', false) + "\n";
}

void check_golden_talk(const std::string& input, const std::string& expected) {
    const std::string first = enliven_golden_talk(input);
    EXPECT_EQ(enliven_golden_talk(input), first) << "a second run differs";
    const auto path = golden_dir() / expected;
    // Only the exact value "1" rewrites the file; with another value the comparison still runs.
    if (const char* rebaseline = std::getenv("QB_REBASELINE"); rebaseline && std::string(rebaseline) == "1") {
        std::ofstream(path, std::ios::binary) << first;
        return;
    }
    EXPECT_EQ(first, golden_file_text(path)) << "differs from " << expected;
}

TEST(GoldenPlans, CzechTalk) { check_golden_talk("golden_cs.json", "golden_cs.expected.json"); }

TEST(GoldenPlans, EnglishTalk) { check_golden_talk("golden_en.json", "golden_en.expected.json"); }

}  // namespace
}  // namespace qb::autoedit::plan
