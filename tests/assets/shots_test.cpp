// The picture editor's pure parts: reading the scoring answer, the second-opinion memory, picture
// headers, file URLs, the own-media check, the used-asset registry and query cleaning.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "assets/footage.hpp"
#include "assets/shots.hpp"
#include "http/http.hpp"
#include "support/temp_dir.hpp"

namespace qb::assets {
namespace {

using nlohmann::json;

// Checks each helper with hand-built inputs and exact expected values, so a changed cap, limit or
// order shows up as a failed comparison. The scoring tests build answers with this function, whose
// parts are json rather than int so that a case can pass a float or a string where a whole number
// belongs. The header test assembles its pictures byte by byte, and the own-media test works on
// real files and a symlink in a temporary folder. Each test makes its own data, so they can run in
// any order.
json entry(json index, json subject, json context, json quality, json coherence, bool anachronism = false,
           bool watermark = false) {
    return {{"index", index},         {"subject", subject},         {"context", context},    {"quality", quality},
            {"coherence", coherence}, {"anachronism", anachronism}, {"watermark", watermark}};
}

TEST(ShotScores, AnswerEntriesAreCappedCheckedAndRanked) {
    struct Case {
        const char* name;
        json candidates;
        std::size_t shown;
        std::vector<bool> no_preview;
        std::vector<ShotScore> expected;
    };
    // Uncapped, the parts of "each part capped" add up to 120, yet 100 is expected. The no-preview
    // entry adds up to 85 and is cut to 60, because no_preview is looked up by candidate index and
    // marks index 1; an empty list marks none. Parts of the wrong type or sign count 0 without
    // losing the entry: -5 and "20" drop out and 20 + 15 leaves 35. A bad index does lose the
    // entry, even 2.0 with its whole value.
    std::vector<Case> cases = {
        {"index 3 twice: the first wins",
         json::array({entry(3, 10, 5, 5, 5), entry(3, 40, 25, 20, 15)}),
         10,
         {},
         {{3, 25}}},
        {"index 10 of 10 is skipped", json::array({entry(10, 40, 25, 20, 15), entry(9, 1, 1, 1, 1)}), 10, {}, {{9, 4}}},
        {"each part capped", json::array({entry(0, 55, 30, 20, 15)}), 10, {}, {{0, 100}}},
        {"watermark caps at 40", json::array({entry(0, 55, 30, 20, 15, false, true)}), 10, {}, {{0, 40}}},
        {"anachronism caps at 40", json::array({entry(0, 50, 30, 25, 20, true, false)}), 10, {}, {{0, 40}}},
        {"no preview caps at 60", json::array({entry(1, 40, 25, 10, 10)}), 10, {false, true}, {{1, 60}}},
        {"a float part counts 0", json::array({entry(0, 35.5, 10, 10, 10)}), 10, {}, {{0, 30}}},
        {"a float index is skipped", json::array({entry(2.0, 40, 25, 20, 15)}), 10, {}, {}},
        {"negative and text parts count 0", json::array({entry(0, -5, "20", 20, 15)}), 10, {}, {{0, 35}}},
        {"sorted by total, then index",
         json::array({entry(4, 10, 10, 10, 10), entry(1, 20, 10, 10, 10), entry(2, 10, 10, 10, 10)}),
         10,
         {},
         {{1, 50}, {2, 40}, {4, 40}}},
    };
    for (const auto& c : cases) {
        auto got = parse_shot_scores(json{{"candidates", c.candidates}, {"reason", "r"}}, c.shown, c.no_preview);
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // An answer without candidates, or one that is not an object, must give an empty list and not
    // throw.
    EXPECT_TRUE(parse_shot_scores(json{{"reason", "none"}}, 10, {}).empty());
    EXPECT_TRUE(parse_shot_scores(json::array(), 10, {}).empty());
}

TEST(ShotScores, SecondOpinionKeepsOnlyTheSentIndicesInOrder) {
    std::vector<ShotScore> scores = {{2, 90}, {0, 80}, {5, 70}, {1, 60}};
    std::vector<std::uint64_t> sent = {1, 2};
    // The result keeps the ranking of scores, not the order of sent: index 2 with 90 stays ahead
    // of index 1 although sent names 1 first.
    keep_second_opinion_scores(scores, sent);
    EXPECT_EQ(scores, (std::vector<ShotScore>{{2, 90}, {1, 60}}));
}

TEST(ShotScores, CountersAreForgottenAfter2700WholeSeconds) {
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(10));
    SecondOpinionCounts counts;
    // An age of 2699.9 s is cut to 2699 whole seconds and so stays under the limit; rounding up
    // would drop this entry.
    counts["stays"] = {2, now - std::chrono::milliseconds(2'699'900)};
    counts["goes"] = {4, now - std::chrono::seconds(2700)};
    // A time after now gives a negative age, which must not count as expired.
    counts["ahead"] = {1, now + std::chrono::seconds(5)};
    expire_second_opinion_counts(counts, now);
    EXPECT_TRUE(counts.count("stays"));
    EXPECT_FALSE(counts.count("goes"));
    EXPECT_TRUE(counts.count("ahead"));
}

// Takes ints so that values above 127 need no cast at the call, and appends byte by byte so that
// zero bytes are kept; a plain string literal would end at the first one.
std::string with_bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

TEST(PreviewPictures, PixelSizeComesFromEachHeaderKind) {
    // The GIF header below is only 10 bytes long, and sniffing refuses fewer than 12, so the
    // padding is needed.
    auto pad = std::string(40, '\0');
    // Width and height are 16-bit, low byte first: 0x0320 is 800 and 0x0258 is 600.
    auto gif = "GIF89a" + with_bytes({0x20, 0x03, 0x58, 0x02}) + pad;
    // PNG stores 32-bit sizes high byte first after IHDR: 0x0640 is 1600 and 0x0384 is 900.
    auto png = with_bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0,    13,
                           'I',  'H', 'D', 'R', 0,    0,    0x06, 0x40, 0, 0, 0x03, 0x84}) +
               pad;
    // The RIFF length stays zero, as do the four chunk length bytes that open each body below, so
    // the size must be found without relying on either.
    auto riff = [](std::string chunk, std::string body) {
        return "RIFF" + std::string(4, '\0') + "WEBP" + chunk + body;
    };
    // After the chunk length and a three-byte frame tag comes the start code 9D 01 2A, then low
    // byte first 0x0780 = 1920 and 0x0438 = 1080.
    auto vp8 = riff("VP8 ", with_bytes({0, 0, 0, 0, 0, 0, 0, 0x9D, 0x01, 0x2A, 0x80, 0x07, 0x38, 0x04}) + pad);
    // 14-bit width-1 and height-1: 1199 and 799.
    std::uint32_t bits = 1199u | (799u << 14);
    auto vp8l = riff("VP8L", with_bytes({0, 0, 0, 0, 0x2F, int(bits & 0xFF), int((bits >> 8) & 0xFF),
                                         int((bits >> 16) & 0xFF), int((bits >> 24) & 0xFF)}) +
                                 pad);
    // Four flag bytes follow the chunk length, then 24-bit values stored minus one: 0x00031F is
    // 799, so 800 wide, and 0x000257 is 599, so 600 high.
    auto vp8x = riff("VP8X", with_bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x1F, 0x03, 0x00, 0x57, 0x02, 0x00}) + pad);
    // A JPEG with an APP0 segment before its baseline start-of-frame.
    auto jpeg = with_bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x02, 0xD0,
                            0x04, 0xB0}) +
                pad;
    EXPECT_EQ(picture_pixel_size(gif), (PixelSize{800, 600}));
    EXPECT_EQ(picture_pixel_size(png), (PixelSize{1600, 900}));
    EXPECT_EQ(picture_pixel_size(vp8), (PixelSize{1920, 1080}));
    EXPECT_EQ(picture_pixel_size(vp8l), (PixelSize{1200, 800}));
    EXPECT_EQ(picture_pixel_size(vp8x), (PixelSize{800, 600}));
    // The APP0 length of 4 includes its own two bytes, which leads to the frame marker FF C0.
    // There the height comes before the width: 0x02D0 is 720, 0x04B0 is 1200.
    EXPECT_EQ(picture_pixel_size(jpeg), (PixelSize{1200, 720}));
    EXPECT_EQ(picture_pixel_size("not a picture at all, just words"), std::nullopt);

    EXPECT_EQ(sniff_picture_type(gif), "image/gif");
    EXPECT_EQ(sniff_picture_type(png), "image/png");
    EXPECT_EQ(sniff_picture_type(vp8), "image/webp");
    // The type needs only the leading signature; this picture has no frame header to read a size
    // from.
    EXPECT_EQ(sniff_picture_type(with_bytes({0xFF, 0xD8, 0xFF, 0xE0}) + pad), "image/jpeg");
    EXPECT_EQ(sniff_picture_type("<html>hello</html>"), std::nullopt);
    EXPECT_EQ(sniff_picture_type("GIF"), std::nullopt);  // fewer than 12 bytes
}

TEST(PreviewPictures, FileUrlsNameLocalPathsOnly) {
    EXPECT_EQ(http::file_url_to_path("file:///media/own/a%20b.jpg"), std::filesystem::path("/media/own/a b.jpg"));
    // localhost counts as this machine, and the fragment is cut off before the path is made.
    EXPECT_EQ(http::file_url_to_path("file://localhost/media/x.jpg#t=1,2"), std::filesystem::path("/media/x.jpg"));
    EXPECT_EQ(http::file_url_to_path("file:/media/x.jpg"), std::filesystem::path("/media/x.jpg"));
    EXPECT_EQ(http::file_url_to_path("file://server/share/x.jpg"), std::nullopt);
    EXPECT_EQ(http::file_url_to_path("https://example.org/x.jpg"), std::nullopt);
    // A decoded zero byte would end the path early in C file calls, so the URL is refused.
    EXPECT_EQ(http::file_url_to_path("file:///a%00b.jpg"), std::nullopt);
}

TEST(PreviewPictures, OwnMediaStillsMustLieInsideTheOwnFolder) {
    test::TempDir temp;
    auto media = temp.path() / "media";
    // The name begins with "media", so a plain text prefix comparison would wrongly take this
    // folder as lying inside the other.
    auto sibling = temp.path() / "media2";
    std::filesystem::create_directories(media / "sub");
    std::filesystem::create_directories(sibling);
    // The files really exist, so the refusals of b.jpg and c.png below can't come from a missing
    // file.
    for (auto p : {media / "sub" / "a.JPG", sibling / "b.jpg", media / "c.png"}) std::ofstream(p) << "x";
    std::filesystem::create_symlink(sibling / "b.jpg", media / "link.jpg");

    // No state is published in this program, so there is no own folder yet.
    EXPECT_EQ(own_media_folder(), std::nullopt);
    EXPECT_FALSE(own_media_still_allowed(media / "sub" / "a.JPG"));
    EXPECT_TRUE(still_allowed_in_folder(media / "sub" / "a.JPG", media));
    EXPECT_TRUE(still_allowed_in_folder(media / "sub" / ".." / "sub" / "a.JPG", media));
    EXPECT_FALSE(still_allowed_in_folder(sibling / "b.jpg", media));
    // The link lies in the folder but its target does not; the resolved path decides.
    EXPECT_FALSE(still_allowed_in_folder(media / "link.jpg", media));
    EXPECT_FALSE(still_allowed_in_folder(media / "c.png", media));
    EXPECT_FALSE(still_allowed_in_folder(media / "missing.jpg", media));
    EXPECT_FALSE(still_allowed_in_folder(media, media));
    // An empty folder path allows nothing, rather than everything.
    EXPECT_FALSE(still_allowed_in_folder(media / "sub" / "a.JPG", ""));
}

TEST(UsedAssetRegistry, AtMostThreeSegmentsOfOneOnlineVideo) {
    // The registry starts with two segments of abc, so one more claim reaches the limit of three.
    UsedAssets used(std::set<std::string>{"youtube:abc:10", "youtube:abc:20", "pexels:video:1"});
    EXPECT_FALSE(used.claim_asset("pexels:video:1"));
    EXPECT_TRUE(used.claim_asset("youtube:abc:30"));
    EXPECT_FALSE(used.claim_asset("youtube:abc:40"));  // a fourth segment
    EXPECT_TRUE(used.claim_asset("youtube:xyz:10"));
    EXPECT_TRUE(used.claim_asset("youtube:xyz:20"));  // a second segment of a video used once
    EXPECT_TRUE(used.claim_asset("youtube:"));        // an empty video part is no obstacle
    // Releasing frees the id and also its place in the video's count, so the segment refused above
    // can be claimed afterwards.
    used.release_asset("youtube:abc:30");
    EXPECT_FALSE(used.is_asset_used("youtube:abc:30"));
    EXPECT_TRUE(used.claim_asset("youtube:abc:40"));
}

TEST(FootageQueries, StopWordsAreDroppedAndRepeatsNotAdded) {
    std::vector<std::string> queries = {"aerial drone view", "Cinematic Old Harbour at golden hour", "harbour",
                                        "slow motion harbour", "old harbour"};
    // The first query consists of stop words alone and vanishes. The second keeps its capitals and
    // its "at"; what is left of the others is already contained in it, ignoring case.
    EXPECT_EQ(clean_footage_queries(queries), (std::vector<std::string>{"Old Harbour at"}));
    EXPECT_EQ(footage_stop_words().size(), 20u);
}

TEST(FootageQueries, PoolPicksRankBySharedTitleWords) {
    std::vector<AssetCandidate> pool(4);
    pool[0].id = "a";
    pool[0].title = "City traffic at night";
    pool[1].id = "b";
    pool[1].title = "Old harbour boats";
    pool[2].id = "c";
    pool[2].title = "Harbour cranes and old boats";
    pool[3].id = "d";
    // "b" shares three words with the text and stands before "c" in the pool, so only the
    // used-check keeps it out. "c" shares old, harbour and boats; "d" has no title but still fills
    // the third place.
    auto picked = pick_pool_candidates_by_words(
        pool, [](std::string_view id) { return id == "b"; }, "The old harbour boats at dawn", 3);
    // Must be an ASSERT: with fewer picks the indexing below would read past the end.
    ASSERT_EQ(picked.size(), 3u);
    EXPECT_EQ(picked[0].id, "c");
    EXPECT_EQ(picked[1].id, "a");  // none shared ("at" is too short): list order
    EXPECT_EQ(picked[2].id, "d");
}

}  // namespace
}  // namespace qb::assets
