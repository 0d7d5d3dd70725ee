// Runs the case files of tests/fixtures/motion/ (the commands are listed at the top of each file).
#include <charconv>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "motion/motion.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"

namespace qb::motion {
namespace {

std::vector<std::string> case_words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The whole text must be one number: from_chars stops at the first character it cannot use, so
// "1.5x" leaves `end` short of the end and throws instead of passing as 1.5. An empty text throws
// as well.
double case_number(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        throw std::runtime_error("bad number " + std::string(text));
    return value;
}

float case_float(std::string_view text) { return static_cast<float>(case_number(text)); }

// Very long texts are summed up by their length and their start.
std::string shown(const std::string& text) {
    // size() counts bytes, so exactly 200 bytes are still shown whole. A text of 250 nines becomes
    // "250 characters, starting 999999".
    if (text.size() <= 200) return text;
    return fmt::format("{} characters, starting {}", text.size(), text.substr(0, 6));
}

// The first word picks the function and the others are its arguments. They are read through at(),
// so a command with too few words throws, and the test body turns that into a "case failed" text.
std::string run_motion_case(const qb::test::Case& c) {
    const auto w = case_words(c.command);
    const std::string& verb = w.at(0);
    auto arg = [&](std::size_t k) -> const std::string& { return w.at(k); };
    if (verb == "format_card_number") {
        // stoull reads 64 bits and the cast keeps the low 32: 4294967295 arrives whole, 4294967296
        // would become 0.
        const auto decimals = static_cast<std::uint32_t>(std::stoull(arg(2)));
        return shown(format_card_number(case_number(arg(1)), decimals));
    }
    if (verb == "card_count_time") return fmt::format("{}", card_count_time(case_float(arg(1))));
    if (verb == "card_value")
        return fmt::format(
            "{}", card_value(case_number(arg(1)), case_number(arg(2)), case_float(arg(3)), case_float(arg(4))));
    // The text comes from the case's input as a JSON string, because it may hold blanks, on which
    // case_words would split it.
    if (verb == "ring_fill_fraction")
        return fmt::format("{}",
                           ring_fill_fraction(case_number(arg(1)), nlohmann::json::parse(c.input).get<std::string>()));
    if (verb == "shape_draw_on_time")
        return fmt::format("{}", shape_draw_on_time(case_number(arg(1)), case_float(arg(2))));
    if (verb == "shape_stroke_width") return fmt::format("{}", shape_stroke_width(case_number(arg(1)), 1));
    if (verb == "viewfinder_timecode") return viewfinder_timecode(case_float(arg(1)));
    return "unknown command " + c.command;
}

TEST(MotionCaseFiles, NumbersAndTimecodes) {
    qb::test::check_case_file(std::filesystem::path(qb::test::fixtures_dir) / "motion" / "numbers.cases",
                              [](const qb::test::Case& c) {
                                  // An exception becomes the result text of its own case and does
                                  // not leave the callback.
                                  try {
                                      return run_motion_case(c);
                                  } catch (const std::exception& e) {
                                      return std::string("case failed: ") + e.what();
                                  }
                              });
}

}  // namespace
}  // namespace qb::motion
