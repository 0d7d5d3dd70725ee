// The small rules of the verified footage search: the video-first order of verdicts, the words
// the pool pickers compare, the first line of an error and the query writer's system text.
#include <gtest/gtest.h>

#include "assets/verified_search.hpp"

namespace qb::assets {
namespace {

// The photo is at index 0 and the clip at index 1; the verdicts in the test below refer to
// candidates by these positions.
std::vector<AssetCandidate> photo_and_video() {
    std::vector<AssetCandidate> list(2);
    list[0].id = "photo";
    list[0].kind = "image";
    list[1].id = "clip";
    list[1].kind = "video";
    return list;
}

TEST(VerifiedSearchRules, AVideoOutranksABetterPhotoOnlyWhenTheBonusLiftsItAbove) {
    auto list = photo_and_video();
    std::vector<VisionVerdict> verdicts{{"a photo", 0, 90}, {"a clip", 1, 76}};
    EXPECT_EQ(sort_verdicts_video_first(verdicts, list, 15).front().candidate, 1u);  // 91 > 90
    EXPECT_EQ(sort_verdicts_video_first(verdicts, list, 5).front().candidate, 0u);   // 81 < 90
    // Equal keys keep their order.
    std::vector<VisionVerdict> equal{{"a clip", 1, 75}, {"a photo", 0, 90}};
    // With the bonus the clip's 75 ties with the photo's 90. The returned verdicts equal the
    // input, so the bonus affects only the order and is not written into the percentages.
    EXPECT_EQ(sort_verdicts_video_first(equal, list, 15), equal);
    EXPECT_FALSE(candidate_is_video(list, 0));
    EXPECT_TRUE(candidate_is_video(list, 1));
    // An index past the end of the list counts as "not a video" instead of reading outside it.
    EXPECT_FALSE(candidate_is_video(list, 2));
}

// Words come back in lower case and in text order. Accented letters stay part of a word,
// punctuation ends it, and a year such as 1968 is kept.
TEST(VerifiedSearchRules, FootageWordsDropShortWordsAndCameraWords) {
    EXPECT_EQ(footage_words("Aerial VIDEO of the Tower Bridge, slow motion at 4K"),
              (std::vector<std::string>{"tower", "bridge"}));
    EXPECT_EQ(footage_words("Přístav v Praze: lodě 1968"), (std::vector<std::string>{"přístav", "praze", "lodě", "1968"}));
}

// "d" shares three words with the line, as many as "b", and is missing only because the callback
// excludes it. "b" comes before "a" although it stands later in the pool, so the word count
// decides the order.
TEST(VerifiedSearchRules, PoolPicksCountDistinctSharedWordsAndSkipExcluded) {
    std::vector<AssetCandidate> pool(4);
    pool[0].id = "a";
    pool[0].title = "Steam train footage";
    pool[1].id = "b";
    pool[1].title = "Steam train crossing the viaduct";
    pool[2].id = "c";
    pool[2].title = "Train train train";
    pool[3].id = "d";
    pool[3].title = "Viaduct steam train";
    auto picked = pick_pool_candidates_by_words(
        pool, [](std::string_view id) { return id == "d"; }, "A steam train on the viaduct", 3);
    ASSERT_EQ(picked.size(), 3u);
    EXPECT_EQ(picked[0].id, "b");  // steam, train, viaduct
    EXPECT_EQ(picked[1].id, "a");  // steam, train ("footage" does not count)
    EXPECT_EQ(picked[2].id, "c");  // train, once
}

// The cut also removes the carriage return of a Windows line end, and a first line of 130
// characters is shortened to 120.
TEST(VerifiedSearchRules, ErrorsAreLoggedByTheirFirstLine) {
    EXPECT_EQ(first_error_line("timed out\r\nat step 2"), "timed out");
    EXPECT_EQ(first_error_line("one line"), "one line");
    EXPECT_EQ(first_error_line(std::string(130, 'x') + "\nmore"), std::string(120, 'x'));
}

// The length is pinned along with both ends, so adding or removing words in the middle also fails
// here.
TEST(VerifiedSearchRules, TheQueryWriterPromptIsItsFixedText) {
    auto prompt = new_queries_prompt();
    EXPECT_EQ(prompt.size(), 802u);
    EXPECT_TRUE(prompt.starts_with("You write stock / archive footage searches for a documentary."));
    EXPECT_TRUE(prompt.ends_with("Never repeat a previous query, no mood words. Answer JSON only."));
}

// The search's log lines carry these names, as in "search Both [...]", so renaming one also breaks
// the golden logs of the integration tests.
TEST(VerifiedSearchRules, KindsPrintByName) {
    EXPECT_EQ(search_kind_name(SearchKind::Video), "Video");
    EXPECT_EQ(search_kind_name(SearchKind::Archive), "Archive");
    EXPECT_EQ(search_kind_name(SearchKind::Both), "Both");
}

}  // namespace
}  // namespace qb::assets
