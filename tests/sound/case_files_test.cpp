// Runs the case files of tests/fixtures/sound/: the loop plans and file stems of fitting music to
// length, and the composer's brief of custom music with its tone slices.
#include <charconv>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sound/sound.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"

namespace qb::sound {
namespace {

std::vector<std::string> words_of(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

double number(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

MusicMap map_from(const nlohmann::json& j) {
    MusicMap map;
    map.duration = j.at("duration").get<double>();
    map.bpm = j.at("bpm").get<double>();
    map.confidence = j.at("confidence").get<double>();
    map.start = j.at("start").get<double>();
    map.end = j.at("end").get<double>();
    map.downbeats = j.at("downbeats").get<std::vector<double>>();
    const auto& beats = j.at("beats");
    if (beats.is_number()) {
        for (int i = 0; i < beats.get<int>(); ++i) map.beats.push_back(0.5 * i);
    } else {
        map.beats = beats.get<std::vector<double>>();
    }
    return map;
}

std::string bar_case(const test::Case& c, double needed, bool summary) {
    auto plan = plan_bar_loop(map_from(nlohmann::json::parse(c.input)), needed);
    if (!plan) return "plain loop";
    std::string out = fmt::format("u {}, v {}, n {}, length {}\n", plan->u, plan->v, plan->repeats, plan->length_sec);
    if (!summary) {
        out += "segments:";
        for (const auto& s : plan->segments)
            out += s.end_sec ? fmt::format(" {}-{}", s.start_sec, *s.end_sec) : fmt::format(" {}-end", s.start_sec);
        out += "\ngraph: " + plan->graph + "\n";
    }
    return out + "map: [" + plan->out_label + "]";
}

std::string plain_case(double source, double needed, bool summary) {
    auto plan = plan_plain_loop(source, needed);
    if (!plan) return "source unchanged";
    std::string out = fmt::format("copies {}, crossfade {:.2f}\n", plan->copies, plan->crossfade_sec);
    if (!summary) out += "graph: " + plan->graph + "\n";
    return out + "map: [" + plan->out_label + "]";
}

std::string run_case(const test::Case& c) {
    auto words = words_of(c.command);
    const auto& verb = words.at(0);
    if (verb == "bar" || verb == "bar-summary") return bar_case(c, number(words.at(1)), verb == "bar-summary");
    if (verb == "plain" || verb == "plain-summary")
        return plain_case(number(words.at(1)), number(words.at(2)), verb == "plain-summary");
    if (verb == "stem") return music_file_stem(words.at(1));
    if (verb == "brief") {
        auto j = nlohmann::json::parse(c.input);
        std::optional<std::string> direction;
        if (j.at("direction").is_string()) direction = j["direction"].get<std::string>();
        auto cues = j.at("cues").get<std::vector<std::string>>();
        auto tones = j.at("tones").get<std::vector<std::string>>();
        return build_music_prompt(j.at("mood").get<std::string>(), direction, cues, tones);
    }
    if (verb == "slice") {
        auto tones = nlohmann::json::parse(c.input).get<std::vector<std::string>>();
        return slice_word_list(tones, number(words.at(1)), number(words.at(2)));
    }
    ADD_FAILURE() << "unknown command: " << c.command;
    return {};
}

TEST(SoundCaseFiles, Loops) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "sound" / "loops.cases", run_case);
}

TEST(SoundCaseFiles, Briefs) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "sound" / "briefs.cases", run_case);
}

}  // namespace
}  // namespace qb::sound
