// The Commons source against a fake of the Commons API: HTTPS on 127.0.0.1 behind the real API
// host of the endpoint table, answering the fixtures of tests/fixtures/assets/commons/ by the
// request's query, with the HTTP layer's clock replaced so that an hour passes at once.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>

#include "assets/commons.hpp"
#include "base/text.hpp"
#include "http/http.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::assets {
namespace {

using nlohmann::json;

// Reads a fixture byte for byte; binary mode keeps line endings as they are on disk. The check is
// EXPECT because ASSERT can't be used in a function that returns a value, so a missing file marks
// the test as failed and the text comes back empty.
std::string fixture_text(const std::string& name) {
    std::ifstream in(std::filesystem::path(test::fixtures_dir) / "assets" / "commons" / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// First value under the key, or an empty string when the key is absent. Callers can't tell a
// missing key from an empty value, and `answer` builds on that to choose its lookup key.
std::string value_of(const QueryParams& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return {};
}

class FakeCommons : public ::testing::Test {
protected:
    void SetUp() override {
        // The response cache outlives a fixture. An answer left by an earlier test would be served
        // from memory here and make the request counts too low, so it is emptied before and after
        // each test.
        commons_response_cache().clear();
        // The handler looks at `replies` and `file_search_reply` when a request arrives, so a test
        // can change them after SetUp and even between two calls.
        api.handle("GET", "/w/api.php", [this](const test::SeenRequest& seen) { return answer(test::query_pairs(seen.query)); });
    }
    void TearDown() override { commons_response_cache().clear(); }

    // The fixtures by what the request asks: the category search, the members of a category
    // or the file search; anything else gets an empty query answer.
    test::FakeReply answer(const QueryParams& q) {
        // The lookup key is the category search text or, when that is empty, the category title. A
        // file search carries its words in `gsrsearch`, so it has neither, and an entry in
        // `replies` under its words doesn't affect it; tests change `file_search_reply` instead.
        if (auto it = replies.find(value_of(q, "srsearch").empty() ? value_of(q, "gcmtitle") : value_of(q, "srsearch"));
            it != replies.end())
            return it->second;
        // Each category search without an entry in `replies` gets this same fixture, whatever its
        // words. Differences between two results therefore come from the filtering in the code
        // under test.
        if (value_of(q, "list") == "search") return test::FakeReply::json(fixture_text("category_search.json"));
        // Titles are compared exactly, letter case included. A category not named here falls
        // through to the empty query answer at the end.
        if (value_of(q, "generator") == "categorymembers") {
            auto title = value_of(q, "gcmtitle");
            if (title == "Category:Prague Spring")
                return test::FakeReply::json(fixture_text("members_prague_spring.json"));
            if (title == "Category:1968 in Prague")
                return test::FakeReply::json(fixture_text("members_1968_in_prague.json"));
            if (title == "Category:Spring in Prague")
                return test::FakeReply::json(fixture_text("members_spring_in_prague.json"));
        }
        if (value_of(q, "generator") == "search") return file_search_reply;
        return test::FakeReply::json(R"({"batchcomplete": true, "query": {}})");
    }

    std::vector<QueryParams> sent() const {
        std::vector<QueryParams> out;
        for (const auto& seen : api.requests()) out.push_back(test::query_pairs(seen.query));
        return out;
    }
    // Adds one for each request whose first value under the key equals the given one. Asking for
    // an empty value would also count the requests that lack the key.
    std::size_t sent_where(std::string_view key, std::string_view value) const {
        std::size_t n = 0;
        for (const auto& q : sent()) n += value_of(q, key) == value;
        return n;
    }

    // Members are built from top to bottom and destroyed in reverse, so the seam and the clock
    // exist before the service does and outlast it.
    test::CleanHttpSeam seam;
    test::FakeClock clock;
    test::FakeService api{{.tls = true, .hosts = {"commons.wikimedia.org"}}};
    // Replies that stand in for the fixtures, by search text or category title.
    std::map<std::string, test::FakeReply> replies;
    test::FakeReply file_search_reply = test::FakeReply::json(fixture_text("file_search.json"));
    std::vector<std::string> log;
    // The line is only a view, so the sink stores its own copy. `log` is declared first because
    // the sink writes into it through `this`.
    ArchiveLog sink = [this](std::string_view line) { log.emplace_back(line); };
};

// Only the part of the request that chooses the pages; the fetch puts the fixed image information
// pairs before it and `maxlag` after it.
const QueryParams search_generator = {
    {"generator", "search"}, {"gsrsearch", "harbour filetype:bitmap"}, {"gsrnamespace", "6"}, {"gsrlimit", "8"}};

TEST_F(FakeCommons, TheFileInformationRequestIsSentInOrderWithMaxlagLast) {
    file_search_reply = test::FakeReply::json(fixture_text("file_info_order.json"));
    auto photos = fetch_commons_imageinfo(search_generator, "harbour", sink);
    ASSERT_TRUE(photos) << photos.error().display();
    ASSERT_EQ(api.requests().size(), 1u);
    // Compares the raw query and not the decoded pairs, so a change of order or of escaping fails
    // too: "|" goes out as %7C, ":" as %3A and a space as "+".
    EXPECT_EQ(api.requests()[0].query,
              "action=query&format=json&formatversion=2&prop=imageinfo&iiprop=url%7Csize%7Cmime%7Cextmetadata"
              "&iiurlwidth=1920&iiextmetadatafilter=LicenseShortName%7CLicenseUrl%7CArtist%7CCredit%7C"
              "AttributionRequired%7CObjectName%7CImageDescription%7CDateTimeOriginal%7CCategories%7CNonFree"
              "&generator=search&gsrsearch=harbour+filetype%3Abitmap&gsrnamespace=6&gsrlimit=8&maxlag=5");
}

TEST_F(FakeCommons, PagesComeInIndexOrderAndAPublicDomainFileOnlyFreeInTheUsIsRejectedWithItsNote) {
    file_search_reply = test::FakeReply::json(fixture_text("file_info_order.json"));
    auto photos = fetch_commons_imageinfo(search_generator, "harbour", sink);
    ASSERT_TRUE(photos) << photos.error().display();
    std::vector<std::string> ids;
    for (const auto& p : *photos) ids.push_back(p.candidate.id);
    // Index 2 before index 10 (numbers, not texts), the page chosen without an index last.
    EXPECT_EQ(ids, (std::vector<std::string>{"wikimedia:302", "wikimedia:310", "wikimedia:399"}));
    // The rejected file is missing from the ids above and leaves the only log line; accepted files
    // are not logged.
    EXPECT_EQ(log, (std::vector<std::string>{"Wikimedia Harbour_parade.jpg: public domain not established outside "
                                             "the USA (no worldwide PD template, dated 1950) – rejected"}));
    EXPECT_EQ((*photos)[1].year, 1950);  // from the file name
    EXPECT_EQ((*photos)[0].candidate.query, "harbour");
}

TEST_F(FakeCommons, ARepeatedQueryWithinTheHourIsAnsweredFromMemoryAndAfterItAsksAgain) {
    ASSERT_TRUE(fetch_commons_imageinfo(search_generator, "harbour", sink));
    ASSERT_EQ(api.requests().size(), 1u);

    // One second short of the hour, the answer still comes from memory.
    clock.advance(std::chrono::seconds(3599));
    auto again = fetch_commons_imageinfo(search_generator, "other words", sink);
    ASSERT_TRUE(again);
    EXPECT_EQ(api.requests().size(), 1u);
    ASSERT_FALSE(again->empty());
    EXPECT_EQ(again->front().candidate.query, "other words");  // the query is the caller's, not the cache's

    // The same pairs in another order are the same question.
    QueryParams shuffled(search_generator.rbegin(), search_generator.rend());
    ASSERT_TRUE(fetch_commons_imageinfo(shuffled, "harbour", sink));
    EXPECT_EQ(api.requests().size(), 1u);

    // Now 3600 seconds have passed since the first request, and the answer has expired. The hits
    // at 3599 seconds did not renew it: had they done so, it would be one second old here and the
    // count would stay at 1.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(fetch_commons_imageinfo(search_generator, "harbour", sink));
    EXPECT_EQ(api.requests().size(), 2u);
    // The second answer took the expired one's place and starts an hour of its own.
    ASSERT_TRUE(fetch_commons_imageinfo(search_generator, "harbour", sink));
    EXPECT_EQ(api.requests().size(), 2u);
}

TEST_F(FakeCommons, FourHundredAndOneYoungAnswersEmptyTheCacheBeforeTheNextIsStored) {
    // The fake clock stands still, so no answer expires during the loop and only the size limit
    // can act. Each query text differs, so each one is a separate entry.
    for (int i = 0; i < 401; ++i) ASSERT_TRUE(search_commons_categories(fmt::format("query {}", i)));
    // The size is checked before storing and 400 entries are still accepted, so the 401st answer
    // joins them. The next store finds 401, drops them all and leaves only its own.
    EXPECT_EQ(commons_response_cache().size(), 401u);
    ASSERT_TRUE(search_commons_categories("query 401"));
    EXPECT_EQ(commons_response_cache().size(), 1u);
    // What was dropped is asked again; what was stored last is not.
    ASSERT_TRUE(search_commons_categories("query 0"));
    ASSERT_TRUE(search_commons_categories("query 401"));
    // 401 requests from the loop, one for "query 401" and one for the dropped "query 0" make 403;
    // the last call is answered from memory.
    EXPECT_EQ(api.requests().size(), 403u);
}

// An error in the body still counts as a successful call, so a caller has to look for the "error"
// key itself. Keeping such an answer would repeat a passing condition like maxlag for an hour;
// here the same question is sent twice.
TEST_F(FakeCommons, AnApiErrorIsReturnedButNotKept) {
    replies["harbour"] = test::FakeReply::json(R"({"error": {"code": "maxlag", "info": "Waiting for a database"}})");
    for (int i = 0; i < 2; ++i) {
        auto answer = commons_request({{"action", "query"}, {"list", "search"}, {"srsearch", "harbour"}});
        ASSERT_TRUE(answer) << answer.error().display();
        EXPECT_EQ((*answer)["error"]["code"], "maxlag");
    }
    EXPECT_EQ(api.requests().size(), 2u);
    EXPECT_EQ(commons_response_cache().size(), 0u);
}

TEST_F(FakeCommons, EveryRateLimitOutcomeIsOneMessageAndOtherStatusesKeepTheirText) {
    replies["busy"] = test::FakeReply::json("{}", 429);
    auto busy = commons_request({{"action", "query"}, {"srsearch", "busy"}});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().display(), "Wikimedia: rate limit exceeded – try again in a moment.");
    EXPECT_EQ(api.requests().size(), 5u);  // the retries of the paced runner
    EXPECT_TRUE(http::host_in_cooldown("wikimedia"));

    // While Commons cools down nothing is sent.
    auto skipped = commons_request({{"action", "query"}, {"srsearch", "other"}});
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().display(), "Wikimedia: rate limit exceeded – try again in a moment.");
    EXPECT_EQ(api.requests().size(), 5u);

    // Past the cooldown requests go out again, which the 404 text below proves: a skipped request
    // would give the rate limit message.
    clock.advance(std::chrono::seconds(301));
    replies["gone"] = test::FakeReply::text("no such page", 404);
    auto gone = commons_request({{"action", "query"}, {"srsearch", "gone"}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "Wikimedia: HTTP 404 – not found – no such page");

    // JSON that breaks off is reported under the network error text. Only the start of the message
    // is compared, as the rest depends on the parser.
    replies["broken"] = test::FakeReply::json("{\"query\": ");
    auto broken = commons_request({{"action", "query"}, {"srsearch", "broken"}});
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().display().starts_with("Wikimedia: network error – ")) << broken.error().display();
    // None of the failures above was stored, so each question can be asked again at once.
    EXPECT_EQ(commons_response_cache().size(), 0u);
}

TEST_F(FakeCommons, CategoriesNeedTwoSignificantWordsOfTheQueryAndNoMapOrPosterTitle) {
    // "1968 in Prague" drops out although it shares both "Prague" and "1968" with the query: the
    // year doesn't count as a significant word, so only one match is left.
    auto two = search_commons_categories("Prague Spring 1968");
    ASSERT_TRUE(two) << two.error().display();
    EXPECT_EQ(*two, (std::vector<std::string>{"Category:Prague Spring", "Category:Spring in Prague"}));
    // Without the year only "Prague" remains, and a query with a single significant word needs
    // just that one match.
    auto one = search_commons_categories("Prague 1968");
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (std::vector<std::string>{"Category:Prague Spring", "Category:1968 in Prague"}));
    auto q = sent().front();
    EXPECT_EQ(value_of(q, "srnamespace"), "14");
    EXPECT_EQ(value_of(q, "srlimit"), "5");
}

// Keeps the order of the photos, since the tests below check the order as well as the content.
std::vector<std::string> ids_of(const std::vector<ArchivePhoto>& photos) {
    std::vector<std::string> ids;
    for (const auto& p : photos) ids.push_back(p.candidate.id);
    return ids;
}

TEST_F(FakeCommons, CategoryMembersComeFirstThenTheSearchHitsNotFoundYet) {
    // The first category gives 101 to 104, the second 106, and the file search 106 and 201.
    auto photos = search_commons_files("Prague Spring 1968", 8, true, sink);
    ASSERT_TRUE(photos) << photos.error().display();
    // 106 is a member of the second category and a search hit: kept once, at its category place.
    EXPECT_EQ(ids_of(*photos), (std::vector<std::string>{"wikimedia:101", "wikimedia:102", "wikimedia:103",
                                                         "wikimedia:104", "wikimedia:106", "wikimedia:201"}));
    EXPECT_EQ(log, (std::vector<std::string>{"Wikimedia Category:Prague Spring: 4 files",
                                             "Wikimedia Category:Spring in Prague: 1 files"}));
    // Each category is asked for the full count of 8; it isn't divided between them.
    EXPECT_EQ(sent_where("gcmlimit", "8"), 2u);
    EXPECT_EQ(sent_where("gsrsearch", "Prague Spring 1968 filetype:bitmap"), 1u);
}

// Commons tells letter case apart in a title past its first letter: two categories that differ
// only in case are two questions with two answers, each then kept for the hour.
TEST_F(FakeCommons, CategoriesThatDifferOnlyInLetterCaseAreAskedApart) {
    // Without this entry the lower-case title would match no fixture and get the empty answer.
    replies["Category:Prague spring"] = test::FakeReply::json(fixture_text("members_spring_in_prague.json"));
    const auto members = [](std::string title) {
        return QueryParams{{"generator", "categorymembers"}, {"gcmtitle", std::move(title)}, {"gcmtype", "file"},
                           {"gcmlimit", "8"}};
    };
    // Both calls pass the same query words, so only the case of the title separates them. A cache
    // key that ignored case would answer the second call with 101 to 104 and send one request.
    auto upper = fetch_commons_imageinfo(members("Category:Prague Spring"), "Prague Spring", sink);
    auto lower = fetch_commons_imageinfo(members("Category:Prague spring"), "Prague Spring", sink);
    ASSERT_TRUE(upper) << upper.error().display();
    ASSERT_TRUE(lower) << lower.error().display();
    EXPECT_EQ(api.requests().size(), 2u);
    EXPECT_EQ(sent_where("gcmtitle", "Category:Prague Spring"), 1u);
    EXPECT_EQ(sent_where("gcmtitle", "Category:Prague spring"), 1u);
    EXPECT_EQ(ids_of(*upper), (std::vector<std::string>{"wikimedia:101", "wikimedia:102", "wikimedia:103",
                                                         "wikimedia:104"}));
    EXPECT_EQ(ids_of(*lower), (std::vector<std::string>{"wikimedia:106"}));

    // Each answer stands for its own question.
    auto again = fetch_commons_imageinfo(members("Category:Prague spring"), "Prague Spring", sink);
    ASSERT_TRUE(again);
    EXPECT_EQ(ids_of(*again), ids_of(*lower));
    EXPECT_EQ(api.requests().size(), 2u);
}

TEST_F(FakeCommons, WithoutTheCategoryFlagOnlyTheFileSearchIsSent) {
    // The 100 files asked for are cut to a limit of 40 in the request. With the flag off no
    // category search goes out either, hence the single request.
    auto photos = search_commons_files("Prague Spring 1968", 100, false, sink);
    ASSERT_TRUE(photos);
    EXPECT_EQ(ids_of(*photos), (std::vector<std::string>{"wikimedia:106", "wikimedia:201"}));
    ASSERT_EQ(api.requests().size(), 1u);
    EXPECT_EQ(value_of(sent().front(), "gsrlimit"), "40");
}

TEST_F(FakeCommons, AFailedFileSearchKeepsTheCategoryPhotosAndIsOneLogLine) {
    file_search_reply = test::FakeReply::text("backend down", 500);
    auto photos = search_commons_files("Prague Spring 1968", 8, true, sink);
    ASSERT_TRUE(photos) << photos.error().display();
    EXPECT_EQ(ids_of(*photos), (std::vector<std::string>{"wikimedia:101", "wikimedia:102", "wikimedia:103",
                                                         "wikimedia:104", "wikimedia:106"}));
    // Two category lines come before the failure. The size is an ASSERT because the next line
    // reads the third entry.
    ASSERT_EQ(log.size(), 3u);
    // The line opens with the query, where category lines have the title, and the error text
    // brings its own "Wikimedia:", so the name appears twice.
    EXPECT_EQ(log[2], "Wikimedia Prague Spring 1968: Wikimedia: HTTP 500 – server-side error – backend down");
}

TEST_F(FakeCommons, AFailedFileSearchWithNothingElseFoundFailsTheQuery) {
    // Two settings are needed, because the entry in `replies` reaches only the category search and
    // the file search has its own reply.
    replies["Prague Spring 1968"] = test::FakeReply::text("backend down", 500);  // the category search too
    file_search_reply = test::FakeReply::text("backend down", 500);
    auto photos = search_commons_files("Prague Spring 1968", 8, true, sink);
    ASSERT_FALSE(photos);
    EXPECT_EQ(photos.error().display(), "Wikimedia: HTTP 500 – server-side error – backend down");
    // With no photos to return, the error goes to the caller and not to the log.
    EXPECT_TRUE(log.empty());
}

TEST_F(FakeCommons, AFailedCategoryFetchIsLoggedAndTheOtherCategoryStillComes) {
    // With an empty body the message ends after the status text, without a trailing dash.
    replies["Category:Prague Spring"] = test::FakeReply::text("", 500);
    auto photos = search_commons_files("Prague Spring 1968", 8, true, sink);
    ASSERT_TRUE(photos);
    // 106 now leads as the only category photo; the search hit 106 is dropped as a duplicate and
    // 201 follows.
    EXPECT_EQ(ids_of(*photos), (std::vector<std::string>{"wikimedia:106", "wikimedia:201"}));
    EXPECT_EQ(log,
              (std::vector<std::string>{"Wikimedia Category:Prague Spring: Wikimedia: HTTP 500 – server-side error",
                                        "Wikimedia Category:Spring in Prague: 1 files"}));
}

TEST_F(FakeCommons, ThePoolNamesItsCandidatesAfterTheirCategoryAndDatesTheirTitles) {
    // The empty query is skipped, the padded one is trimmed and finds categories, and "tanks" is
    // then not searched at all.
    auto pool = search_commons_category_pool({"", "  Prague 1968 ", "tanks"}, 1968, sink);
    std::vector<std::string> rows;
    // The query column holds the category name without its "Category:" prefix, not the search
    // text. A title that already names the year, like that of 102, gets no second one.
    for (const auto& c : pool) rows.push_back(fmt::format("{} | {} | {}", c.id, c.title.value_or(""), c.query));
    // 103 is a map; 104 has no preview; 101 came again from the second category and is kept once.
    EXPECT_EQ(rows, (std::vector<std::string>{"wikimedia:101 | Tanks in the street (1968) | Prague Spring",
                                              "wikimedia:102 | Tanks, 1968 | Prague Spring",
                                              "wikimedia:105 | Wenceslas Square crowd (1968) | 1968 in Prague"}));
    // The 5 files are the distinct ones, 101 to 105; without 103 and 104 three usable photos
    // remain.
    EXPECT_EQ(log, (std::vector<std::string>{"Archive pool: Category:Prague Spring, Category:1968 in Prague – 5 files, "
                                             "3 usable photos (shared by all scenes, fetched once)"}));
    // One category search, for the trimmed second query; 50 members per category.
    EXPECT_EQ(sent_where("list", "search"), 1u);
    EXPECT_EQ(sent_where("srsearch", "Prague 1968"), 1u);
    EXPECT_EQ(sent_where("gcmlimit", "50"), 2u);
}

TEST_F(FakeCommons, ThePoolWithoutCategoriesIsEmptyAndSaysWhyASearchFailed) {
    replies["Prague 1968"] = test::FakeReply::text("", 404);
    replies["tanks"] =
        test::FakeReply::json(R"({"query": {"search": [{"ns": 14, "title": "Category:Maps of tanks"}]}})");
    // The two queries come to nothing in different ways: the first fails with a 404, the second
    // finds only a map category, which the title filter drops. The pool has no error result, so
    // the failure shows only in the log, and no summary line follows.
    auto pool = search_commons_category_pool({"Prague 1968", "tanks"}, 1968, sink);
    EXPECT_TRUE(pool.empty());
    EXPECT_EQ(log,
              (std::vector<std::string>{"Archive pool: category search failed (Wikimedia: HTTP 404 – not found)"}));
}

}  // namespace
}  // namespace qb::assets
