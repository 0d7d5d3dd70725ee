// The Openverse, Library of Congress, Pexels and Pixabay sources against fakes of their services:
// HTTPS on 127.0.0.1 behind the real host names of the endpoint table, with the HTTP layer's
// clock replaced so that pauses, pacing and cooldowns pass at once.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

#include "assets/assets.hpp"
#include "assets/picture_sources.hpp"
#include "http/http.hpp"
#include "http/test_seam.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/log_capture.hpp"
#include "support/memory_credential_store.hpp"

namespace qb::assets::picture_fakes {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The two items differ in what they leave out: the first has no title, the second no size,
// creator, source or licence version. A reader that demanded one of those fields would fail the
// whole answer.
constexpr std::string_view openverse_answer = R"({"result_count": 2, "results": [
    {"id": "ov-1", "url": "https://images.test/1.jpg", "license": "by", "license_version": "4.0",
     "width": 1600, "height": 1200, "creator": "Ana", "source": "flickr"},
    {"id": "ov-2", "url": "https://images.test/2.jpg", "license": "cc0", "title": "Harbour"}]})";

// Takes the reply by value and changes just its content type, so a test can pair any body and
// status with a type the reply factories would not give.
test::FakeReply typed(test::FakeReply reply, std::string content_type) {
    reply.content_type = std::move(content_type);
    return reply;
}

// GoogleTest builds a new fixture for every test, so the log and the fake services start empty.
// The seam and the clock are base members: they exist before a derived fixture's services are
// built and outlive them.
class PictureSourcesTest : public ::testing::Test {
protected:
    // The pacing slots live as long as the process: each test first takes the slot of every
    // source and lets its interval pass, so that its own first request goes at once.
    void SetUp() override {
        for (auto [source, interval] : {std::pair{"openverse", pacing::openverse}, std::pair{"loc", pacing::loc},
                                        std::pair{"pexels", pacing::pexels}, std::pair{"pixabay", pacing::pixabay}}) {
            // This call may itself sleep on the fake clock if an earlier test left a recent slot,
            // which is why the recorded sleeps are cleared after the loop. Without that, the exact
            // comparisons of sleeps in the tests would see extra entries.
            pace_source_requests(source, interval);
            clock.advance(interval);
        }
        clock.clear_sleeps();
    }

    test::CleanHttpSeam seam;
    test::FakeClock clock;
    std::vector<std::string> log;
    // Each line is copied into a string, because the view need not stay valid after the call. The
    // captured pointer holds as long as the fixture does.
    ArchiveLog sink = [this](std::string_view line) { log.emplace_back(line); };
};

// ---------------------------------------------------------------- Openverse

class OpenverseTest : public PictureSourcesTest {
protected:
    test::FakeService api{{.tls = true, .hosts = {"api.openverse.org"}}};
    // The fields are the search text, the number of results, whether videos are wanted and whether
    // the picture should be upright. The last one is what adds the aspect ratio to the query.
    ProviderQuery portrait_query{"harbour crane", 7, false, true};
};

TEST_F(OpenverseTest, TheSearchSendsItsPairsInOrderAndReturnsTheAcceptedItems) {
    api.on("GET", "/v1/images/", test::FakeReply::json(std::string(openverse_answer)));
    auto found = search_openverse_images(portrait_query, sink);
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_EQ(api.requests().size(), 1u);
    // The whole query is compared as one string, which fixes the order of the pairs and their
    // encoding too: a space becomes a plus sign and a comma becomes %2C.
    EXPECT_EQ(api.requests()[0].query,
              "q=harbour+crane&page_size=7&license_type=commercial%2Cmodification&mature=false"
              "&aspect_ratio=tall%2Csquare");
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].id, "openverse:ov-1");
    // Creator and source are joined into one author text, and the licence below is put together
    // from two fields: by and 4.0 give CC BY 4.0.
    EXPECT_EQ((*found)[0].author, "Ana (flickr)");
    EXPECT_EQ((*found)[0].license, "CC BY 4.0");
    EXPECT_EQ((*found)[1].title, "Harbour");
    EXPECT_EQ((*found)[1].query, "harbour crane");
    EXPECT_TRUE(log.empty());
}

TEST_F(OpenverseTest, AServerErrorIsTriedOnceMoreWithoutTheAspectRatioAfterAPause) {
    // Scripted replies are used up in order, so the first request gets the 500 and the retry gets
    // the good answer.
    api.script("GET", "/v1/images/",
               {test::FakeReply::text("busy", 500), test::FakeReply::json(std::string(openverse_answer))});
    auto found = search_openverse_images(portrait_query, sink);
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(found->size(), 2u);
    auto seen = api.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].query.find("aspect_ratio"), std::string::npos);
    // The retry repeats the first query with just the aspect ratio pair taken off; page size and
    // licence filter stay.
    EXPECT_EQ(seen[1].query, "q=harbour+crane&page_size=7&license_type=commercial%2Cmodification&mature=false");
    // This is the sole sleep of the search, so the retry adds no pacing wait on top of its pause.
    EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>{milliseconds(1500)});
    EXPECT_EQ(log, std::vector<std::string>{"Openverse: HTTP 500 – retrying with a simpler query"});
    // A server error that the retry recovers from must not block later searches.
    EXPECT_FALSE(http::host_in_cooldown("openverse"));
}

TEST_F(OpenverseTest, TwoRefusalsStartTheCooldownAndGiveTheStatusText) {
    // The same refusal answers every request, so the simpler query fails as well. The cooldown is
    // checked after both refusals, and the error ends with the text of the reply body.
    api.on("GET", "/v1/images/", test::FakeReply::text("Forbidden by policy", 403));
    auto found = search_openverse_images(portrait_query, sink);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().display(), "Openverse: HTTP 403 – access denied – Forbidden by policy");
    EXPECT_EQ(api.requests().size(), 2u);
    EXPECT_TRUE(http::host_in_cooldown("openverse"));
}

TEST_F(OpenverseTest, ARateLimitIsNeverRetriedAndCoolsTheSourceDown) {
    api.on("GET", "/v1/images/", test::FakeReply::text("slow down", 429));
    auto found = search_openverse_images(portrait_query, sink);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().display(), "Openverse: rate limit exceeded – try again in a moment.");
    // One request and no sleep show that a 429 skips the retry path that a 500 or a 403 takes. The
    // cooldown starts at once.
    EXPECT_EQ(api.requests().size(), 1u);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_TRUE(http::host_in_cooldown("openverse"));
    EXPECT_TRUE(log.empty());
}

TEST_F(OpenverseTest, ARetryAnsweredWithARateLimitAlsoCoolsDown) {
    // The 503 earns a retry, and the retry's own status then decides the outcome: the caller sees
    // the rate limit error, not the server error, and the source cools down.
    api.script("GET", "/v1/images/", {test::FakeReply::text("", 503), test::FakeReply::text("", 429)});
    auto found = search_openverse_images(portrait_query, sink);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().display(), "Openverse: rate limit exceeded – try again in a moment.");
    EXPECT_TRUE(http::host_in_cooldown("openverse"));
}

TEST_F(OpenverseTest, AnOtherClientErrorIsNotRetriedAndAnUnreadableAnswerGivesNoPartialResults) {
    api.on("GET", "/v1/images/", test::FakeReply::text("<html>gone</html>", 404));
    auto missing = search_openverse_images(portrait_query, sink);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Openverse: HTTP 404 – not found");
    EXPECT_EQ(api.requests().size(), 1u);

    // Registering the path again replaces the 404. The first item here is complete and the second
    // has no url, so a reader that skipped bad items would return one result; the search must fail
    // as a whole instead.
    api.on("GET", "/v1/images/",
           test::FakeReply::json(R"({"results": [{"id": "1", "url": "https://i.test/1.jpg", "license": "by"},
                                                 {"id": "2", "license": "by"}]})"));
    auto unreadable = search_openverse_images(portrait_query, sink);
    ASSERT_FALSE(unreadable);
    // Just the start is compared, since the parser may add the position of the fault after it.
    EXPECT_TRUE(unreadable.error().display().starts_with("Openverse: network error – missing field `url`"))
        << unreadable.error().display();
    // Neither a 404 nor an unreadable answer counts as a reason to pause the source.
    EXPECT_FALSE(http::host_in_cooldown("openverse"));
}

// ---------------------------------------------------------------- Library of Congress

class LocTest : public PictureSourcesTest {
protected:
    test::FakeService site{{.tls = true, .hosts = {"www.loc.gov"}}};
};

constexpr std::string_view loc_answer = R"({"results": [{"id": "https://www.loc.gov/item/2017123456/",
    "title": "Harbour parade, 1936", "rights_advisory": "No known restrictions on publication.",
    "image_url": ["https://tile.loc.gov/iiif/x/full/pct:12.5/0/default.jpg#h=600&w=400"]}]})";

TEST_F(LocTest, TheSearchReadsTheAnswerIntoArchivePhotos) {
    site.on("GET", "/photos/", test::FakeReply::json(std::string(loc_answer)));
    auto found = search_loc_photos("harbour parade", 3, sink);
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_EQ(site.requests().size(), 1u);
    // The limit of 3 passed to the search is sent as a count of 4.
    EXPECT_EQ(site.requests()[0].query, "q=harbour+parade&fo=json&c=4&fa=online-format%3Aimage");
    ASSERT_EQ(found->size(), 1u);
    const auto& photo = (*found)[0];
    EXPECT_EQ(photo.candidate.id, "loc:2017123456");
    // The percent scale in the address is replaced by a box of 2560 by 2560 for the picture and
    // 500 by 500 for the thumbnail, and the preview's size fragment is dropped.
    EXPECT_EQ(photo.candidate.url, "https://tile.loc.gov/iiif/x/full/!2560,2560/0/default.jpg");
    EXPECT_EQ(photo.candidate.thumb_url, "https://tile.loc.gov/iiif/x/full/!500,500/0/default.jpg");
    // The size is that of the picture fitted into the 2560 box, not of the original: 3200 by 4800
    // scaled by 2560/4800 gives a height of 2560 and a width of 1706.67, cut to 1706.
    EXPECT_EQ(photo.candidate.width, 1706u);
    EXPECT_EQ(photo.candidate.height, 2560u);
    EXPECT_EQ(photo.candidate.license_url, "https://www.loc.gov/legal/");
    // The year can come from the title alone, as 1936 stands nowhere else in the answer.
    EXPECT_EQ(photo.year, 1936);
    // The original size is worked out from the preview: 12.5 percent is one eighth, so 400 by 600
    // becomes 3200 by 4800.
    EXPECT_EQ(photo.full_width, 3200u);
    EXPECT_EQ(photo.full_height, 4800u);
}

// A result as the photo search gives it: the rights advisory and its twin, rights_information,
// in the item, and beside them the collection's general HTML rights text, which speaks of
// copyright and permissions whatever the advisory says.
std::string loc_rights_result(std::string_view number, std::optional<std::string_view> advisory,
                              std::string_view rights_html) {
    nlohmann::json item = {{"rights", rights_html}, {"contributors", {"Delano, Jack, photographer"}}};
    // Without an advisory both keys are left out altogether rather than set to null, so the reader
    // meets an item that has the general text alone.
    if (advisory) {
        item["rights_advisory"] = *advisory;
        item["rights_information"] = *advisory;
    }
    return nlohmann::json{{"id", fmt::format("https://www.loc.gov/item/{}/", number)},
                          {"title", "Harbour parade, 1936"},
                          {"item", item},
                          {"image_url",
                           {fmt::format("https://tile.loc.gov/iiif/{}/full/pct:12.5/0/default.jpg"
                                        "#h=600&w=400",
                                        number)}}}
        .dump();
}

TEST_F(LocTest, TheRightsAdvisoryDecidesAndTheGeneralRightsTextOnlyWithoutIt) {
    constexpr std::string_view general =
        "<p>The Library of Congress generally does not own rights to material in its collections and cannot "
        "grant or deny permission to publish. Privacy, publicity or copyright may apply; see the "
        "<a href=\"https://www.loc.gov/rr/print/195_copr.html\">rights statement</a>.</p>";
    struct Case {
        std::optional<std::string_view> advisory;
        std::string_view rights;
        bool kept;
    };
    const Case cases[] = {
        {"No known restrictions on publication.", general, true},
        {"No known restrictions on publication. No renewal in Copyright office.", general, true},
        {"Rights status not evaluated. For general information see \"Copyright and Other Restrictions\".",
         "<p>No known restrictions on publication.</p>", false},
        {"Publication may be restricted. For information see the rights statement.", "", false},
        {std::nullopt, "<p>No known restrictions on publication.</p>", true},
        {std::nullopt, general, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.advisory.value_or("(no advisory)")));
        auto answer = fmt::format(R"({{"results": [{}]}})", loc_rights_result("2017123456", c.advisory, c.rights));
        site.on("GET", "/photos/", test::FakeReply::json(answer));
        // Five seconds is longer than the source's interval of 1.5 seconds, so no case has to wait
        // for the one before it.
        clock.advance(seconds(5));
        log.clear();
        auto found = search_loc_photos("harbour parade", 3, sink);
        ASSERT_TRUE(found) << found.error().display();
        EXPECT_EQ(found->size(), c.kept ? 1u : 0u);
        // The size check above does not end the test when it fails, so the result is tested for
        // being empty before it is indexed.
        if (c.kept && !found->empty()) {
            EXPECT_EQ((*found)[0].candidate.license, "No known restrictions (Library of Congress)");
        }
        // A result dropped for its rights leaves exactly one log line; a kept one leaves none.
        EXPECT_EQ(log.size(), c.kept ? 0u : 1u);
    }
}

TEST_F(LocTest, ABotChallengePausesTheSourceForThreeMinutes) {
    // An HTML page where JSON was asked for is taken as a challenge even at status 200. The search
    // then succeeds with an empty list, so a caller sees no error, just a log line.
    site.on("GET", "/photos/", typed(test::FakeReply::text("<html>checking</html>"), "text/html; charset=utf-8"));
    auto first = search_loc_photos("harbour", 10, sink);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_TRUE(first->empty());
    EXPECT_EQ(log, std::vector<std::string>{"Library of Congress: HTTP 200 (bot challenge) – source skipped for now"});

    // The pause is tested on both sides of 180 seconds: at 179 the search returns empty without a
    // request and without a second log line, and two seconds later, at 181, it asks the service
    // again.
    clock.advance(seconds(179));
    auto paused = search_loc_photos("harbour", 10, sink);
    ASSERT_TRUE(paused);
    EXPECT_TRUE(paused->empty());
    EXPECT_EQ(site.requests().size(), 1u);
    EXPECT_EQ(log.size(), 1u);

    // The good reply is set before the pause runs out, so the next request to get through is the
    // one that reads it.
    site.on("GET", "/photos/", test::FakeReply::json(std::string(loc_answer)));
    clock.advance(seconds(2));
    auto again = search_loc_photos("harbour", 10, sink);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->size(), 1u);
    EXPECT_EQ(site.requests().size(), 2u);
}

// One reply and what the search must make of it. A row with a log line expects an empty success
// and a cooldown, a row with an error expects a failure without a cooldown, and a row with neither
// expects an empty success and a silent log.
struct LocReplyCase {
    const char* name;
    test::FakeReply reply;
    // The log line of a pause, or the error text of a failure; neither for a plain answer.
    std::optional<std::string> line;
    // Compared as a prefix, so a row can stop where the parser's own wording begins.
    std::optional<std::string> error;
};

TEST_F(LocTest, StatusesChallengesAndUnreadableBodies) {
    // A challenge is recognised by the marker header even on a JSON reply, or by an HTML content
    // type. A plain 403 or 429 pauses the source too, but without the challenge note. In the last
    // row the type begins like HTML but holds bytes outside ASCII: it is not taken for a
    // challenge, and the empty JSON object is read as no results.
    const LocReplyCase cases[] = {
        {"a marker header at status 200", test::FakeReply::json("{}").with_header("cf-mitigated", "challenge"),
         "Library of Congress: HTTP 200 (bot challenge) – source skipped for now", std::nullopt},
        {"a challenge at 403", typed(test::FakeReply::text("x", 403), "text/html"),
         "Library of Congress: HTTP 403 (bot challenge) – source skipped for now", std::nullopt},
        {"a plain refusal", test::FakeReply::text("no", 403), "Library of Congress: HTTP 403 – source skipped for now",
         std::nullopt},
        {"a rate limit", test::FakeReply::text("later", 429), "Library of Congress: HTTP 429 – source skipped for now",
         std::nullopt},
        {"not found", test::FakeReply::text("no such page", 404), std::nullopt,
         "Library of Congress: HTTP 404 – not found – no such page"},
        {"a server error", test::FakeReply::json("{}", 502), std::nullopt,
         "Library of Congress: HTTP 502 – server-side error – {}"},
        {"a body that is no JSON", test::FakeReply::json("{\"results\": ["), std::nullopt,
         "Library of Congress: network error – "},
        {"a content type that is no visible ASCII", typed(test::FakeReply::json("{}"), "text/html\xC3\xA9"),
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Past any pause an earlier case began.
        clock.advance(seconds(181));
        // The new reply replaces that of the previous row, and the log is cleared so that the
        // comparison below sees this row's lines alone.
        site.on("GET", "/photos/", c.reply);
        log.clear();
        auto found = search_loc_photos("harbour", 10, sink);
        if (c.error) {
            ASSERT_FALSE(found);
            EXPECT_TRUE(found.error().display().starts_with(*c.error)) << found.error().display();
        } else {
            ASSERT_TRUE(found) << found.error().display();
            EXPECT_TRUE(found->empty());
        }
        EXPECT_EQ(log, c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
        // A log line and a cooldown go together: failures such as 404, 502 or broken JSON are
        // returned to the caller but leave the source open for the next search.
        EXPECT_EQ(http::host_in_cooldown("loc"), c.line.has_value());
    }
}

// ---------------------------------------------------------------- Pexels and Pixabay

class StockTest : public PictureSourcesTest {
protected:
    // Both services run side by side in every stock test, each behind its own host name, so a
    // request sent to the wrong provider would show up in the other's list.
    test::FakeService pexels{{.tls = true, .hosts = {"api.pexels.com"}}};
    test::FakeService pixabay{{.tls = true, .hosts = {"pixabay.com"}}};
};

TEST_F(StockTest, PexelsSendsTheKeyAloneAndPacesASecondSearchAfterARateLimit) {
    pexels.script(
        "GET", "/v1/search",
        {test::FakeReply::text("", 429), test::FakeReply::json(R"({"photos": [{"id": 7, "width": 4000, "height": 6000,
                       "url": "https://www.pexels.com/photo/red-fox-7/", "src": {"original": "https://images.pexels.com/7.jpeg"}}]})")});
    ProviderQuery request{"red fox", 30, false, false};
    auto limited = search_pexels("dummy-key", request);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().display(), "Pexels: rate limit exceeded – try again in a moment.");
    // Unlike Openverse, a rate limit here starts no cooldown. The second search is therefore sent
    // and merely has to wait its turn.
    EXPECT_FALSE(http::host_in_cooldown("pexels"));

    auto found = search_pexels("dummy-key", request);
    ASSERT_TRUE(found) << found.error().display();
    // The first search went at once, because SetUp had let the interval pass. The second follows
    // with no time gone by on the fake clock, so it waits the full 250 milliseconds.
    EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>{milliseconds(250)});
    auto seen = pexels.requests();
    ASSERT_EQ(seen.size(), 2u);
    // The header holds the bare key, with no scheme word such as Bearer in front of it.
    EXPECT_EQ(seen[1].header("authorization"), "dummy-key");
    EXPECT_EQ(seen[1].query, "query=red+fox&per_page=30&orientation=landscape&size=medium");
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].id, "pexels:photo:7");
    // The sizing parameters are added to the original's address by the reader; the answer holds
    // the address without them.
    EXPECT_EQ((*found)[0].url, "https://images.pexels.com/7.jpeg?auto=compress&cs=tinysrgb&h=2160");
    EXPECT_EQ((*found)[0].license_url, "https://www.pexels.com/license/");
    EXPECT_EQ((*found)[0].title, "red fox");
}

TEST_F(StockTest, PexelsVideosComeFromTheVideoPath) {
    pexels.on("GET", "/videos/search",
              test::FakeReply::json(R"({"videos": [{"id": 9, "url": "https://www.pexels.com/video/waves-9/",
                  "video_files": [{"width": 1280, "height": 720, "link": "https://videos.pexels.com/9.mp4"}]}]})"));
    // The third field asks for videos, which changes the path, and the fourth turns the
    // orientation from landscape to portrait.
    auto found = search_pexels("dummy-key", {"waves", 5, true, true});
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_EQ(pexels.count("/videos/search"), 1u);
    EXPECT_EQ(pexels.requests()[0].query, "query=waves&per_page=5&orientation=portrait&size=medium");
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].id, "pexels:video:9");
    EXPECT_EQ((*found)[0].url, "https://videos.pexels.com/9.mp4");
}

TEST_F(StockTest, PixabaySendsTheKeyInTheQueryForPhotosAndVideos) {
    pixabay.on("GET", "/api/", test::FakeReply::json(R"({"hits": [{"id": 3, "pageURL": "https://pixabay.com/photos/3/",
                   "largeImageURL": "https://pixabay.com/3_1280.jpg", "imageWidth": 6000, "imageHeight": 4000}]})"));
    pixabay.on("GET", "/api/videos/", test::FakeReply::json(R"({"hits": []})"));
    // A count of 0 is raised to 3, as the query compared below shows, while the 30 of the video
    // search goes through unchanged.
    auto photos = search_pixabay("dummy-key", {"red fox", 0, false, true});
    ASSERT_TRUE(photos) << photos.error().display();
    ASSERT_EQ(photos->size(), 1u);
    EXPECT_EQ((*photos)[0].id, "pixabay:photo:3");
    EXPECT_EQ((*photos)[0].license_url, "https://pixabay.com/service/license-summary/");
    auto videos = search_pixabay("dummy-key", {"red fox", 30, true, true});
    ASSERT_TRUE(videos) << videos.error().display();
    EXPECT_TRUE(videos->empty());
    auto seen = pixabay.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].query,
              "key=dummy-key&q=red+fox&per_page=3&safesearch=true&image_type=photo&orientation=vertical");
    EXPECT_EQ(seen[1].path, "/api/videos/");
    // The video query has neither the image type nor the orientation, although this search also
    // asked for upright results.
    EXPECT_EQ(seen[1].query, "key=dummy-key&q=red+fox&per_page=30&safesearch=true");
    // Photos and videos share one pacing slot: the second search waits 700 milliseconds although
    // it goes to another path.
    EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>{milliseconds(700)});
}

// What a failing service may do to a key: refuse the connection, echo it in a refusal, or put it
// into a body the reader quotes. None of it may reach an error text or the log.
TEST_F(StockTest, TheKeyReachesNoErrorTextAndNoLogLine) {
    constexpr std::string_view key = "SECRET-KEY-123";
    // Set up before the key is stored or read, so that whatever those steps log is searched for
    // the key as well.
    test::LogCapture captured;
    test::MemoryCredentialStore store;
    ASSERT_TRUE(store.write("provider:pexels", key));
    ASSERT_TRUE(store.write("provider:pixabay", key));
    auto stored = stock_provider_key(store, "pexels");
    // Two layers are checked, that the read succeeded and that it found a key. The searches below
    // dereference both, so the test must stop here if either is missing.
    ASSERT_TRUE(stored && *stored);
    ASSERT_EQ(**stored, key);

    // Builds a handler that answers with the key it was sent. Status and prefix are captured by
    // value because the handler is called after this function has returned.
    auto echo = [](int status, std::string prefix) {
        return [status, prefix](const test::SeenRequest& seen) {
            // Pexels gets its key in the authorization header and Pixabay in the query, so a
            // request without the header is echoed by its whole query. At status 200 the closing
            // quote and brace complete the JSON begun in the prefix, giving for example {"photos":
            // "key SECRET-KEY-123"}.
            auto sent = seen.header("authorization").empty() ? seen.query : seen.header("authorization");
            return test::FakeReply::json(prefix + sent + (status == 200 ? "\"}" : ""), status);
        };
    };
    // Lets both providers go through the same three failures: a refusal, an unreadable answer and
    // an unreachable host.
    struct Search {
        const char* name;
        std::function<Result<std::vector<AssetCandidate>>()> run;
        std::function<void(std::function<test::FakeReply(const test::SeenRequest&)>)> answer;
        std::string_view host;
        // The list key of the answer record, which the unreadable answer fills with a text.
        std::string list_key;
    };
    // Both searches use the key read for Pexels, which is the same text as the one stored for
    // Pixabay.
    const Search searches[] = {
        {"Pexels",
         [&] {
             return search_pexels(**stored, {"fox", 5, false, false});
         },
         [&](auto handler) { pexels.handle("GET", "/v1/search", handler); }, "api.pexels.com", "photos"},
        {"Pixabay",
         [&] {
             return search_pixabay(**stored, {"fox", 5, false, false});
         },
         [&](auto handler) { pixabay.handle("GET", "/api/", handler); }, "pixabay.com", "hits"},
    };
    std::vector<std::string> errors;
    for (const auto& search : searches) {
        SCOPED_TRACE(search.name);
        search.answer(echo(401, "Invalid key: "));
        auto refused = search.run();
        ASSERT_FALSE(refused);
        // The prefix ends with the dash after which the reply's text would follow, the place where
        // an echoed key could slip in.
        EXPECT_TRUE(refused.error().display().starts_with(std::string(search.name) + ": HTTP 401 – access denied – "))
            << refused.error().display();
        errors.push_back(refused.error().display());

        // The answer is valid JSON, but its list is a text, so the reader fails on the type and
        // may quote the value, key included.
        search.answer(echo(200, "{\"" + search.list_key + "\": \"key "));
        auto unreadable = search.run();
        ASSERT_FALSE(unreadable);
        EXPECT_TRUE(unreadable.error().display().starts_with(std::string(search.name) + ": network error – "))
            << unreadable.error().display();
        errors.push_back(unreadable.error().display());
        // One second is longer than both providers' intervals, 250 and 700 milliseconds.
        clock.advance(seconds(1));
    }

    // A connection refused: the host is routed to a port where nobody listens any more.
    std::uint16_t closed_port = 0;
    {
        // The service is started to obtain a port and destroyed at the end of the block, which
        // leaves a port number with no listener.
        test::FakeService gone;
        closed_port = gone.port();
    }
    for (const auto& search : searches) {
        SCOPED_TRACE(search.name);
        // This overrides the route to the provider's fake, so it has to come after the two
        // failures that still need the fake to answer.
        http::test_seam::route_host(std::string(search.host), closed_port);
        auto unreachable = search.run();
        ASSERT_FALSE(unreachable);
        EXPECT_TRUE(unreachable.error().display().starts_with(std::string(search.name) + ": network error – "))
            << unreachable.error().display();
        errors.push_back(unreachable.error().display());
        clock.advance(seconds(1));
    }

    // The texts are collected and searched at the end, which covers the three kinds of failure for
    // both providers in one place.
    for (const auto& text : errors) EXPECT_EQ(text.find(key), std::string::npos) << text;
    // The captured log is searched as a whole, over everything since the capture began.
    EXPECT_EQ(captured.text().find(key), std::string::npos);
}

}  // namespace
}  // namespace qb::assets::picture_fakes
