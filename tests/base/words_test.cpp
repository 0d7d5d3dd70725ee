#include "base/words.hpp"

#include <gtest/gtest.h>

namespace qb::base {
namespace {

using Words = std::vector<std::string>;

TEST(Words, TextWordsSplitCamelCaseLowerCaseAndCutAtEverythingButLettersAndDigits) {
    struct Case {
        const char* text;
        Words words;
    };
    const Case cases[] = {
        {"", {}},
        {"OldTown", {"old", "town"}},
        {"Map_of_Prague", {"map", "of", "prague"}},
        {"re-enactment", {"re", "enactment"}},
        // Only a lower-case letter before the capital splits: acronyms and digits stay joined.
        {"NASA image 2B", {"nasa", "image", "2b"}},
        {"iPhone photo", {"i", "phone", "photo"}},
        {"StaréMěsto, Praha (1968)", {"staré", "město", "praha", "1968"}},
        {"ΠαλιάΠόλη", {"παλιά", "πόλη"}},
        {"bridge, bridge", {"bridge", "bridge"}},
        {"  ...  ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(text_words(c.text), c.words) << c.text;
}

TEST(Words, SignificantWordsDropStopWordsShortWordsNumbersAndRepeats) {
    struct Case {
        const char* text;
        Words words;
    };
    const Case cases[] = {
        {"Prague 1968, old photo of the Spring", {"prague", "spring"}},
        {"Historic black and white photograph of a steam train", {"steam", "train"}},
        {"Bridge bridge BRIDGE bridges", {"bridge", "bridges"}},
        // Bytes count: a two-letter Czech word with a háček is three bytes and stays.
        {"až po ul", {"až"}},
        {"1940s 1945 WW2", {"1940s", "ww2"}},
        {"the of and", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(significant_words(c.text), c.words) << c.text;
}

}  // namespace
}  // namespace qb::base
