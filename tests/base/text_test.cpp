/*
 * Checks the UTF-8 text helpers: case mapping, counting, cutting, trimming, splitting and stepping
 * through scalars. Most tests are tables of input and expected output in Czech, Greek, German and
 * plain English, picked so that bytes, scalars and visible letters give different answers. Lengths
 * and cuts are in scalar values, and broken bytes are counted and stepped over instead of stopping
 * the work.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace qb::base {
namespace {

TEST(Text, LowerCasingIsFullUnicodeAndLocaleFree) {
    struct Case {
        const char* text;
        const char* lower;
    };
    // The Greek word ends in a capital sigma, which takes the final form ς there and not σ, so the
    // mapping has to look at the neighbouring letters.
    const Case cases[] = {
        {"", ""},
        {"Top 10 FASTEST", "top 10 fastest"},
        {"PŘÍBĚH", "příběh"},
        {"ŽEBŘÍČEK Číslo", "žebříček číslo"},
        {"ĚŠČŘŽÝÁÍÉÚŮĎŤŇ", "ěščřžýáíéúůďťň"},
        // One capital may become two scalars: the dotted capital I lower-cases to i with a dot above.
        {"İ", "i\u0307"},
        // Not Turkish rules: the plain capital I is an ordinary i.
        {"I", "i"},
        {"ΟΔΟΣ", "οδος"},
        {"straße", "straße"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
}

TEST(Text, UpperCasingIsFullUnicodeAndLocaleFree) {
    struct Case {
        const char* text;
        const char* upper;
    };
    const Case cases[] = {
        {"", ""},
        {"top 10 fastest", "TOP 10 FASTEST"},
        {"když příběh", "KDYŽ PŘÍBĚH"},
        // Full mapping: the sharp s becomes two letters, so a caption may grow in length.
        {"straße", "STRASSE"},
        // Not Turkish rules: the plain small i is an ordinary I.
        {"i", "I"},
        {"οδός", "ΟΔΌΣ"},
        {"10 000 kč", "10 000 KČ"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
}

TEST(Text, LengthsCountScalarValuesNotBytes) {
    struct Case {
        std::string text;
        std::size_t scalars;
    };
    // An accent written as its own scalar counts apart from its letter, so e plus U+0301 is 2. The
    // last literal is split because b is a hex digit and would otherwise join the \xff escape.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"ř", 1},
        {"příběh", 6},
        {"–…×", 3},
        {"\U0001F600", 1},
        {"e\u0301", 2},
        // A byte that starts no valid sequence counts as one.
        {"a\xff"
         "b",
         3},
    };
    for (const auto& c : cases) EXPECT_EQ(scalar_count(c.text), c.scalars) << c.text;
    // Three scalars, but five bytes: one for p and two each for the accented letters.
    EXPECT_EQ(first_scalars("příběh", 3), "pří");
    EXPECT_EQ(first_scalars("příběh", 60), "příběh");
    EXPECT_EQ(first_scalars("\U0001F600x", 1), "\U0001F600");
    EXPECT_EQ(first_scalars("abc", 0), "");
}

TEST(Text, FirstWordsEndsOnAWholeWord) {
    // The cut at 20 falls inside "third" in the first row, so the text goes back to "the". A dash
    // left at the end is dropped too, and a single word of 21 letters is cut hard at 20.
    const std::pair<std::string_view, std::string_view> cut_at_20[] = {
        {"Number three: the third of the tallest", "Number three: the"},
        {"The Mary Celeste drifted", "The Mary Celeste"},
        {"Short enough", "Short enough"},
        {"Exactly twenty chars", "Exactly twenty chars"},
        {"Příliš žluťoučký kůň úpěl", "Příliš žluťoučký kůň"},
        {"The ship, found drifting", "The ship, found"},
        {"Plain daylight \u2013 seen up close", "Plain daylight"},
        {"Incomprehensibilities", "Incomprehensibilitie"},
    };
    for (const auto& [text, words] : cut_at_20) EXPECT_EQ(first_words(text, 20), words) << text;
}

TEST(Text, TrimAndSplitUseUnicodeWhiteSpace) {
    EXPECT_EQ(trim("  7 "), "7");
    EXPECT_EQ(trim("\t\n 7\r\n"), "7");
    EXPECT_EQ(trim("\u00a07\u3000"), "7");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim(" a b "), "a b");
    // A zero-width space is no white space.
    EXPECT_EQ(trim("\u200b7"), "\u200b7");

    // Runs of white space, also at both ends, yield no empty items.
    EXPECT_EQ(split_white("  dvacet\u00a0pět\tlet  "), (std::vector<std::string_view>{"dvacet", "pět", "let"}));
    EXPECT_TRUE(split_white(" \n ").empty());
    EXPECT_EQ(split_white("one"), std::vector<std::string_view>{"one"});
}

TEST(Text, AlphanumericCoversLettersAndNumbersOfEveryScript) {
    // Number characters that are no decimal digits count as well, such as the superscript two and
    // the Roman twelve.
    for (char32_t c : {U'a', U'Z', U'7', U'ž', U'Ř', U'ß', U'Ω', U'²', U'Ⅻ', U'٣', U'中'})
        EXPECT_TRUE(is_alphanumeric(c)) << static_cast<std::uint32_t>(c);
    for (char32_t c : {U' ', U'.', U',', U'(', U'"', U'–', U'…', U'\u00a0', U'\U0001F600'})
        EXPECT_FALSE(is_alphanumeric(c)) << static_cast<std::uint32_t>(c);
}

TEST(Text, Utf8RoundTrip) {
    std::string out;
    // These four scalars take one, two, three and four bytes in UTF-8.
    for (char32_t c : {U'a', U'ř', U'…', U'\U0001F600'}) append_utf8(out, c);
    EXPECT_EQ(out, "ař…\U0001F600");
    std::size_t pos = 0;
    std::u32string back;
    while (pos < out.size()) back += next_scalar(out, pos);
    EXPECT_EQ(back, U"ař…\U0001F600");
    // A lead byte whose second byte is not there gives the replacement character and moves on by
    // one, so a reading loop still reaches the end.
    std::string bad = "\xc3";
    pos = 0;
    EXPECT_EQ(next_scalar(bad, pos), U'\uFFFD');
    EXPECT_EQ(pos, 1u);
}

}  // namespace
}  // namespace qb::base
