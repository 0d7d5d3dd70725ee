// The check of project names: Unicode white space and invisible characters at the ends, the
// length in code points.
#include <gtest/gtest.h>

#include "projects/projects.hpp"

namespace qb::projects {
namespace {

// The result holds piece.size() * times bytes, and is empty when times is 0 or less.
// repeat(e_acute, 120) is 240 bytes but 120 code points.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Both texts are compared whole with display(), so a change of wording in the check has to be made
// here too.
constexpr std::string_view empty_message = "Project name must not be empty.";
constexpr std::string_view long_message = "Project name is too long (max 120 characters).";

TEST(ProjectName, TrimsAndCountsCodePoints) {
    struct Case {
        std::string name;
        std::string expected;  // the stored name, or the refusal
        bool accepted;
    };
    const std::string e_acute = "\xC3\xA9";            // two bytes
    const std::string emoji = "\xF0\x9F\x8E\xAC";      // four bytes
    const std::string ideographic = "\xE3\x80\x80";    // U+3000
    const std::string nbsp = "\xC2\xA0";               // U+00A0
    const std::string line_sep = "\xE2\x80\xA8";       // U+2028
    const std::string zero_width = "\xE2\x80\x8B";     // U+200B, not white space but invisible
    const std::string bom = "\xEF\xBB\xBF";            // U+FEFF
    const std::string joiner = "\xE2\x81\xA0";         // U+2060 word joiner
    const std::string hangul_filler = "\xE3\x85\xA4";  // U+3164
    // Trimming works on the ends only: the zero-width space inside "a...b" stays, and so do the
    // inner blanks and the letter case. The limit counts code points after trimming, so 120 emoji
    // (480 bytes) pass, and so does 120 letters with four blanks around them, while 121 of either
    // one-byte or two-byte characters is refused.
    const std::vector<Case> cases = {
        {"  Summer trip \t", "Summer trip", true},
        {"Summer   trip", "Summer   trip", true},
        {nbsp + "Caf" + e_acute + line_sep, "Caf" + e_acute, true},
        {ideographic + "x" + ideographic, "x", true},
        {zero_width + "x" + bom, "x", true},
        {"a" + zero_width + "b", "a" + zero_width + "b", true},
        {zero_width, std::string(empty_message), false},
        {bom + bom, std::string(empty_message), false},
        {zero_width + " " + joiner + hangul_filler + bom, std::string(empty_message), false},
        {"", std::string(empty_message), false},
        {" \t\r\n\v\f", std::string(empty_message), false},
        {ideographic + ideographic + nbsp + "\xC2\x85", std::string(empty_message), false},
        {repeat("a", 120), repeat("a", 120), true},
        {repeat("a", 121), std::string(long_message), false},
        {repeat(e_acute, 120), repeat(e_acute, 120), true},
        {repeat(e_acute, 121), std::string(long_message), false},
        {repeat(emoji, 120), repeat(emoji, 120), true},
        {"  " + repeat("b", 120) + "  ", repeat("b", 120), true},
        {"MiXeD Case", "MiXeD Case", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = validate_project_name(c.name);
        // Fatal on purpose: the branches below read either the value or the error, and a wrong
        // verdict would make that the side that is not there.
        ASSERT_EQ(bool(checked), c.accepted);
        if (checked) {
            EXPECT_EQ(*checked, c.expected);
        } else {
            EXPECT_EQ(checked.error().kind(), ErrorKind::Invalid);
            EXPECT_EQ(checked.error().display(), c.expected);
        }
    }
}

}  // namespace
}  // namespace qb::projects
