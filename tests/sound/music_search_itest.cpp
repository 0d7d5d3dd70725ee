// The two music archives behind fake services on their real host names: the spacing of
// Openverse and ccMixter requests and Openverse's rate-limit answers on the HTTP seam's virtual
// clock, the answer cache with its age rule, and one download with its headers, retries, type
// and size rules.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

#include <sys/stat.h>

#include "base/base.hpp"
#include "http/http.hpp"
#include "sound/licensed_music.hpp"
#include "sound/sound_fixture.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"

namespace qb::sound {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using qb::test::FakeReply;
using qb::test::FakeService;
using Ms = std::chrono::milliseconds;

// Checks searching and downloading of music against fake HTTPS services and a virtual clock, so
// that waits of seconds or hours are asserted without being slept. Search tests queue replies in
// QueuedAnswers, call the Openverse or ccMixter functions, and then compare the arrival times, the
// recorded sleeps and the cache files. Pacing and blocks outlast a single call, so the search
// fixture resets them around each test, and tests advance the clock where an earlier request would
// otherwise add a wait. Download tests use a fixture of their own and look at the target file, its
// part file and the headers sent.
const std::string results_body = R"({"result_count":1,"results":[{"id":"x","title":"T"}]})";

// A service whose answers are taken from a queue in order; the last one repeats.
struct QueuedAnswers {
    // Held by take() and set(), so that a reply is never picked from a list that is being
    // replaced.
    std::mutex mutex;
    std::vector<FakeReply> replies;
    // Counts every request and is not reset by set(). A test that queues several replies after
    // earlier requests must set it to 0 itself, or the first replies are passed over.
    std::size_t next = 0;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    FakeReply take() {
        std::lock_guard lock(mutex);
        // Stamped with the HTTP seam's clock, so the gap between two arrivals contains the virtual
        // waits.
        arrivals.push_back(http::clock_now());
        // With two replies the third and later requests get index 1 again. The list must not be
        // empty: size() - 1 would wrap to the largest value and at() would throw.
        auto reply = replies.at(std::min(next, replies.size() - 1));
        ++next;
        return reply;
    }
    void set(std::vector<FakeReply> list) {
        std::lock_guard lock(mutex);
        replies = std::move(list);
    }
};

class MusicSearchItest : public ::testing::Test {
protected:
    // The pacing state lives outside the fixture. Without the reset, a block or a recent request
    // from one test would delay or refuse the first request of the next.
    MusicSearchItest() { reset_music_search_pacing(); }
    ~MusicSearchItest() override { reset_music_search_pacing(); }

    // The same text and page give the same address, and the address is the cache key; tests
    // therefore change the text whenever they need a real request.
    std::string openverse(std::string_view text, std::uint32_t page = 1) {
        return openverse_audio_url({std::string(text), "mystery", page, true});
    }

    qb::test::CleanHttpSeam seam;
    test::CacheHome cache;
    qb::test::FakeClock clock;
    FakeService api{{.tls = true, .hosts = {"api.openverse.org", "ccmixter.org"}}};
    QueuedAnswers answers;

    void SetUp() override {
        answers.set({FakeReply::json(results_body)});
        // Both routes draw from one queue, so arrivals counts the requests to the two archives
        // together.
        api.handle("GET", "/v1/audio/", [this](const qb::test::SeenRequest&) { return answers.take(); });
        api.handle("GET", "/api/query", [this](const qb::test::SeenRequest&) { return answers.take(); });
    }
};

TEST_F(MusicSearchItest, OpenverseRequestsStartAtLeastThreeSecondsApartAndRepeatsComeFromTheCache) {
    auto first = openverse_audio_get(openverse("mystery"));
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(*first, Json::parse(results_body));
    auto second = openverse_audio_get(openverse("enigmatic"));
    ASSERT_TRUE(second) << second.error().display();
    ASSERT_EQ(answers.arrivals.size(), 2u);
    EXPECT_GE(answers.arrivals[1] - answers.arrivals[0], 3200ms);
    // No virtual time passes between the two calls, so the second one waits out the whole spacing
    // of 3.2 s; the first request waits for nothing.
    EXPECT_EQ(clock.sleeps(), (std::vector<Ms>{3200ms}));

    auto seen = api.requests();
    EXPECT_EQ(seen[0].header("accept"), "application/json");
    EXPECT_EQ(seen[0].path + "?" + seen[0].query,
              "/v1/audio/?q=mystery&license=cc0,by&page_size=20&page=1&category=music");

    // The same address again: no request and no wait.
    auto again = openverse_audio_get(openverse("mystery"));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(api.count("/v1/audio/"), 2u);
    EXPECT_EQ(clock.sleeps().size(), 1u);

    // The cache: a private folder in the user's cache, one compact file per address digest.
    auto file = music_cache_dir(openverse("mystery"));
    ASSERT_TRUE(file);
    // The file name is the SHA-256 of the full address in hex, so an address of any length or with
    // any characters gives a valid name.
    EXPECT_EQ(*file,
              cache.path() / "app.orvante" / "music-search" / (base::sha256_hex(openverse("mystery")) + ".json"));
    EXPECT_EQ(base::read_file(*file).value_or(""), Json::parse(results_body).dump());
    struct stat st {};
    ASSERT_EQ(::stat(file->parent_path().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(MusicSearchItest, ASustainedAllowanceOfZeroBlocksOpenverseForAnHourWhileCachedAddressesStillAnswer) {
    answers.set({FakeReply::json(results_body).with_header("X-RateLimit-Available-Anon_Sustained", "0")});
    // The answer that reports the zero is itself good and is cached; the block applies from the
    // next request on.
    ASSERT_TRUE(openverse_audio_get(openverse("mystery")));
    auto blocked = openverse_audio_get(openverse("tension"));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().display(), "Openverse: daily limit of anonymous requests reached \u2013 skipped");
    // Still one request: the refusal is decided before anything is sent.
    EXPECT_EQ(api.count("/v1/audio/"), 1u);
    // The cache is consulted before the block, so a known address still answers.
    EXPECT_TRUE(openverse_audio_get(openverse("mystery")));

    clock.advance(3599s);
    EXPECT_FALSE(openverse_audio_get(openverse("tension")));
    // 3599 s + 2 s = 3601 s, just past the hour.
    clock.advance(2s);
    answers.set({FakeReply::json(results_body)});
    EXPECT_TRUE(openverse_audio_get(openverse("tension")));
    EXPECT_EQ(api.count("/v1/audio/"), 2u);
}

TEST_F(MusicSearchItest, AnExhaustedBurstAllowanceHoldsTheNextRequestThirtySeconds) {
    // The header name is in lower case here and in mixed case in the test above; both spellings
    // are recognised.
    answers.set({FakeReply::json(results_body).with_header("x-ratelimit-available-anon_burst", "0"),
                 FakeReply::json(results_body)});
    ASSERT_TRUE(openverse_audio_get(openverse("mystery")));
    ASSERT_TRUE(openverse_audio_get(openverse("tension")));
    // The 30 s take the place of the usual 3.2 s instead of adding to them: there is one sleep,
    // not two.
    EXPECT_EQ(clock.sleeps(), (std::vector<Ms>{30s}));
}

TEST_F(MusicSearchItest, RetryAfterTenWaitsAHundredAndTwentyBlocksAndNoneWaitsTwenty) {
    answers.set({FakeReply::text("slow down", 429).with_header("Retry-After", "10"), FakeReply::json(results_body)});
    auto waited = openverse_audio_get(openverse("mystery"));
    ASSERT_TRUE(waited) << waited.error().display();
    // The wait is the server's own figure, and the same address is then asked a second time.
    EXPECT_EQ(clock.sleeps(), (std::vector<Ms>{10s}));
    EXPECT_EQ(answers.arrivals.size(), 2u);

    clock.clear_sleeps();
    // Moves past the spacing after the last request, so that the empty list of sleeps below can
    // only mean that no wait for Retry-After took place.
    clock.advance(10s);
    answers.set({FakeReply::text("slow down", 429).with_header("Retry-After", "120")});
    auto refused = openverse_audio_get(openverse("tension"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("Openverse: HTTP 429 \u2013 ")) << refused.error().display();
    // Only one more request than before: 120 s is too long to wait, so the call fails at once and
    // Openverse stays blocked for that time.
    EXPECT_EQ(answers.arrivals.size(), 3u);
    EXPECT_TRUE(clock.sleeps().empty());
    auto skipped = openverse_audio_get(openverse("eerie"));
    ASSERT_FALSE(skipped);
    // A block from a long Retry-After gives the same message as a used-up daily allowance.
    EXPECT_EQ(skipped.error().display(), "Openverse: daily limit of anonymous requests reached \u2013 skipped");
    EXPECT_EQ(answers.arrivals.size(), 3u);

    // One second more than the 120 s of the block.
    clock.advance(121s);
    answers.set({FakeReply::text("slow down", 429), FakeReply::json(results_body)});
    // Three requests have been counted by now. Without the reset min(3, 1) would pick the good
    // reply at once, and the 20 s wait for a 429 without Retry-After would never happen.
    answers.next = 0;
    ASSERT_TRUE(openverse_audio_get(openverse("eerie")));
    EXPECT_EQ(clock.sleeps(), (std::vector<Ms>{20s}));
}

TEST_F(MusicSearchItest, ForbiddenAndServerErrorsAreAskedOnceMoreAfterFourSeconds) {
    answers.set({FakeReply::text("down", 503)});
    auto failed = openverse_audio_get(openverse("mystery"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Openverse: HTTP 503 \u2013 server-side error \u2013 down");
    // The single 503 repeats, so the one retry fails as well and its error is what the caller
    // gets.
    EXPECT_EQ(answers.arrivals.size(), 2u);
    EXPECT_EQ(clock.sleeps(), (std::vector<Ms>{4000ms}));
    // Failures are not cached; the next call for this address would ask the service again.
    EXPECT_FALSE(read_music_cache(openverse("mystery")));

    // Puts the last request further back than the spacing, so that the only sleep recorded below
    // is the 4 s before the retry.
    clock.advance(10s);
    clock.clear_sleeps();
    answers.set({FakeReply::text("no", 403), FakeReply::json(results_body)});
    answers.next = 0;
    ASSERT_TRUE(openverse_audio_get(openverse("tension")));
    EXPECT_EQ(clock.sleeps(), (std::vector<Ms>{4000ms}));

    clock.advance(10s);
    answers.set({FakeReply::text("<html>", 200)});
    answers.next = 0;
    auto garbled = openverse_audio_get(openverse("eerie"));
    ASSERT_FALSE(garbled);
    // A reply with status 200 whose body is not JSON is reported as a network error, not as an
    // HTTP error.
    EXPECT_TRUE(garbled.error().display().starts_with("Openverse: network error \u2013 ")) << garbled.error().display();
}

TEST_F(MusicSearchItest, CcmixterIsSpacedAndAnEmptyBodyIsAskedForOnceMore) {
    // A body of nothing but white space counts as empty.
    answers.set({FakeReply::json(" \n\t ")});
    auto empty = ccmixter_search(ccmixter_query_url("dark", 20));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "ccMixter: empty response");
    EXPECT_EQ(answers.arrivals.size(), 2u);
    // The 2 s before the retry already cover the 1.2 s spacing of ccMixter, so no second sleep is
    // recorded.
    EXPECT_EQ(clock.sleeps(), (std::vector<Ms>{2000ms}));
    auto seen = api.requests();
    EXPECT_EQ(seen[0].path + "?" + seen[0].query,
              "/api/query?f=json&tags=instrumental,dark&lic=by,zero&limit=20&sort=rank&offset=20");

    answers.set({FakeReply::json(R"([{"upload_id": 1}])")});
    answers.next = 0;
    auto found = ccmixter_search(ccmixter_query_url("jazz", 0));
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(*found, Json::parse(R"([{"upload_id": 1}])"));
    // The new search comes straight after the last request and waits the plain spacing of 1.2 s.
    EXPECT_EQ(clock.sleeps(), (std::vector<Ms>{2000ms, 1200ms}));
    EXPECT_TRUE(ccmixter_search(ccmixter_query_url("jazz", 0)));
    // Two requests for "dark" and one for "jazz"; the repeated "jazz" came from the cache.
    EXPECT_EQ(answers.arrivals.size(), 3u);

    // An array that breaks off is an error for the whole page, unlike a single bad upload inside a
    // complete array.
    answers.set({FakeReply::json("[{")});
    answers.next = 0;
    EXPECT_EQ(ccmixter_search(ccmixter_query_url("piano", 0)).error().display(), "ccMixter: invalid response");
    answers.set({FakeReply::text("gone", 404)});
    answers.next = 0;
    EXPECT_EQ(ccmixter_search(ccmixter_query_url("cello", 0)).error().display(),
              "ccMixter: HTTP 404 \u2013 not found \u2013 gone");
}

// One upload as the query interface's JSON format writes it. The service prints some numbers
// as it stores them, with leading zeros ("bpm": 095), and copies descriptions into strings
// with their raw line breaks and tabs.
std::string ccmixter_upload(int id, std::string_view name, std::string_view bpm = "120",
                            std::string_view description = "A calm piece.") {
    // Doubled braces are literal ones for fmt. The id is used several times, and with a 1 added it
    // is also the file id: 71001 gives 710011. bpm goes in without quotes and the description
    // without escaping, so a caller can produce text that a strict JSON parser refuses.
    return fmt::format(
        R"({{"upload_id":{0},"upload_name":"{1}","user_name":"harbourman","user_real_name":"Ann Harbour",)"
        R"("upload_tags":",media,remix,instrumental,piano,ambient,","file_page_url":"http://ccmixter.org/files/harbourman/{0}",)"
        R"("license_url":"http://creativecommons.org/licenses/by/4.0/","upload_extra":{{"usertags":"piano,ambient","bpm":{2}}},)"
        R"("upload_description_plain":"{3}","files":[{{"file_id":{0}1,"file_name":"harbourman_-_track.mp3",)"
        R"("download_url":"http://ccmixter.org/content/harbourman/harbourman_-_track_{0}.mp3",)"
        R"("file_format_info":{{"mime_type":"audio/mpeg","ps":"3:12","br":"CBR"}}}}]}})",
        id, name, bpm, description);
}

TEST_F(MusicSearchItest, CcmixterPagesAreReadLenientlyAndASingleBadUploadIsSkipped) {
    // Four uploads with one peculiarity each: a number with a leading zero, raw line breaks and a
    // tab, an escape JSON does not know, and a plain 0.
    auto page = fmt::format("[{},{},{},{}]", ccmixter_upload(71001, "Night Harbour", "095"),
                            ccmixter_upload(71002, "Quay Lights", "120", "First line\r\nsecond line\twith a tab"),
                            // An escape the service does not repair: this upload alone is lost.
                            ccmixter_upload(71003, "Broken \\x name"), ccmixter_upload(71004, "Harbour Dawn", "0"));
    answers.set({FakeReply::json(page)});
    auto found = ccmixter_search(ccmixter_query_url("piano", 0));
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_TRUE(found->is_array());
    // The upload with the bad escape is dropped and the others keep their order, so index 2 below
    // is upload 71004.
    ASSERT_EQ(found->size(), 3u);
    EXPECT_EQ((*found)[0]["upload_extra"]["bpm"], 95);
    EXPECT_EQ((*found)[1]["upload_description_plain"], "First line\r\nsecond line\twith a tab");
    // Removing leading zeros must leave a lone 0 as it is.
    EXPECT_EQ((*found)[2]["upload_extra"]["bpm"], 0);

    MusicRejectCounts counts;
    auto candidates = read_ccmixter_results(*found, "calm", "piano", 30, counts);
    std::vector<std::string> ids;
    for (const auto& c : candidates) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"ccmixter:71001", "ccmixter:71002", "ccmixter:71004"}));

    // What is cached is the clean JSON, which the strict reader of the cache takes back.
    auto cached = read_music_cache(ccmixter_query_url("piano", 0));
    // Storing the page as received would make this read fail, because the cache does not repair
    // JSON.
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, *found);
}

TEST_F(MusicSearchItest, CcmixterPagesWhoseXJsonHeaderTheClientRefusesAreAskedAgainInHalves) {
    // The JSON format repeats the page's uploads in an X-Json header; with long descriptions each
    // upload adds some 9 KiB to it, and the HTTP client refuses a header line over 100 KiB. The
    // fake holds 32 such uploads, numbered by their rank.
    std::mutex mutex;
    std::vector<std::pair<int, int>> asked;  // offset, limit
    // Answers in place of the handler from SetUp, so the queue and its arrivals play no part in
    // this test.
    api.handle("GET", "/api/query", [&](const qb::test::SeenRequest& seen) {
        int limit = 0, offset = 0;
        for (const auto& [key, value] : qb::test::query_pairs(seen.query)) {
            if (key == "limit") limit = std::stoi(value);
            if (key == "offset") offset = std::stoi(value);
        }
        {
            std::lock_guard lock(mutex);
            // Recorded before the reply is built, so a request whose answer the client then
            // refuses is listed too.
            asked.emplace_back(offset, limit);
        }
        std::string rows;
        // Stops at the 32 uploads held: offset 30 with limit 10 gives only 30 and 31. Each row is
        // about 9.3 KiB, so 20 rows exceed the 100 KiB header limit and 10 rows, about 93 KiB,
        // stay below it.
        for (int i = offset; i < std::min(offset + limit, 32); ++i)
            rows += (i > offset ? "," : "") + ccmixter_upload(72000 + i, "Harbour", "120", std::string(8900, 'w'));
        auto body = "[" + rows + "]";
        return FakeReply::json(body).with_header("X-Json", body);
    });
    auto ids_of = [](const Json& page) {
        std::vector<int> ids;
        // Takes the base number off again, so the result is the rank of each upload.
        for (const auto& upload : page) ids.push_back(upload["upload_id"].get<int>() - 72000);
        return ids;
    };
    // Half-open: range(20, 32) is 20 to 31.
    auto range = [](int from, int to) {
        std::vector<int> r;
        for (int i = from; i < to; ++i) r.push_back(i);
        return r;
    };

    // A page of 20 from offset 20 is refused and asked as rows 20-29 and 30-39, of which the
    // archive has 30 and 31: every row of the page is asked once, none is skipped.
    auto found = ccmixter_page("piano", 20);
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(ids_of(*found), range(20, 32));
    // The refused page first, then its two halves in order; neither half is split further.
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{20, 20}, {20, 10}, {30, 10}}));

    // From offset 0 the whole page of 20 comes back in rank order.
    asked.clear();
    found = ccmixter_page("piano", 0);
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(ids_of(*found), range(0, 20));
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{0, 20}, {0, 10}, {10, 10}}));
}

TEST_F(MusicSearchItest, CcmixterAsksTwentyRowsAPageAndSplitsNoPageForAnHttpError) {
    // An empty list is a valid answer, unlike an empty body: it succeeds and is not asked for
    // again.
    answers.set({FakeReply::json("[]")});
    ASSERT_TRUE(ccmixter_page("piano", 40));
    ASSERT_EQ(answers.arrivals.size(), 1u);
    EXPECT_NE(ccmixter_query_url("piano", 40).find("&limit=20&sort=rank&offset=40"), std::string::npos);

    // A refusal by status is the service's answer, not the transport's: it is not asked again.
    answers.set({FakeReply::text("gone", 404)});
    answers.next = 0;
    // Cleared so that the count below covers only the failing page.
    answers.arrivals.clear();
    auto failed = ccmixter_page("jazz", 20);
    ASSERT_FALSE(failed);
    EXPECT_EQ(answers.arrivals.size(), 1u);
}

TEST(MusicSearchCache, EntriesCountForSeventyTwoHoursByTheirFileTime) {
    test::CacheHome cache;
    const std::string key = "https://api.openverse.org/v1/audio/?q=x";
    write_music_cache(key, Json{{"results", Json::array()}});
    auto file = music_cache_dir(key);
    ASSERT_TRUE(file);
    ASSERT_TRUE(read_music_cache(key));
    auto now = fs::file_time_type::clock::now();
    // One minute younger than the limit still counts; one second older, below, does not.
    fs::last_write_time(*file, now - music_cache_max_age + 60s);
    EXPECT_TRUE(read_music_cache(key));
    fs::last_write_time(*file, now - music_cache_max_age - 1s);
    EXPECT_FALSE(read_music_cache(key));
    // A file time in the future is refused as well; otherwise such an entry would stay valid for
    // longer than the limit.
    fs::last_write_time(*file, now + 1h);
    EXPECT_FALSE(read_music_cache(key));
    // Writing gives the file a current time again, so only its content can be the reason for the
    // refusal.
    ASSERT_TRUE(base::write_file_atomic(*file, "{not json"));
    EXPECT_FALSE(read_music_cache(key));

    // A link planted in place of a cache file is never read.
    auto other = music_cache_dir("planted");
    ASSERT_TRUE(other);
    ASSERT_TRUE(base::write_file_atomic(cache.path() / "elsewhere.json", R"({"results":[]})"));
    // The link leads to fresh and valid JSON, so the refusal can only come from its being a link.
    fs::create_symlink(cache.path() / "elsewhere.json", *other);
    EXPECT_FALSE(read_music_cache("planted"));
}

// ---------------------------------------------------------------- one download

class MusicDownloadItest : public ::testing::Test {
protected:
    qb::test::CleanHttpSeam seam;
    qb::test::FakeClock clock;
    qb::test::TempDir temp;
    FakeService files{{.tls = true, .hosts = {"prod-1.storage.jamendo.com", "ccmixter.org", "files.ccmixter.org"}}};
    // Built from temp, which therefore has to be declared before it. The "music" folder does not
    // exist at first; a successful download creates it.
    fs::path target = temp.path() / "music" / "ov_track.mp3";
    // The name the unfinished download has: the target's with .part in place of its extension.
    // Tests check that it is gone after success and failure alike.
    fs::path part = temp.path() / "music" / "ov_track.part";

    MusicCandidate candidate(std::string url, std::string landing = {}) {
        MusicCandidate c;
        c.title = "Track";
        c.url = std::move(url);
        c.landing_url = std::move(landing);
        return c;
    }
    MusicCandidate jamendo() { return candidate(files.url("/tracks/a.mp3")); }
};

TEST_F(MusicDownloadItest, AFileOfTheSmallestSizeIsStoredUnderItsNameThroughAPartFile) {
    // 40,960 bytes is the smallest size accepted; one byte less is refused further down.
    files.on("GET", "/tracks/a.mp3", FakeReply::bytes(std::string(40'960, 'a')));
    auto done = fetch_music_track(jamendo(), target);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(fs::file_size(target), 40'960u);
    EXPECT_FALSE(fs::exists(part));
    auto seen = files.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("accept"), "audio/*,*/*;q=0.5");
    EXPECT_EQ(seen[0].header("referer"), "");

    files.on("GET", "/tracks/a.mp3", FakeReply::bytes(std::string(40'959, 'a')));
    // Removes the first download, so that the check below shows that the refused file was not put
    // in its place.
    fs::remove(target);
    auto small = fetch_music_track(jamendo(), target);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().display(), "suspiciously small file (40959 B)");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(part));
}

TEST_F(MusicDownloadItest, RateLimitsAreWaitedOutThreeTimesAtMost) {
    files.script("GET", "/tracks/a.mp3",
                 {FakeReply::text("", 429), FakeReply::text("", 503), FakeReply::bytes(std::string(50'000, 'b'))});
    ASSERT_TRUE(fetch_music_track(jamendo(), target));
    // Without Retry-After the wait doubles, from 2 s to 4 s, and the third attempt succeeds.
    EXPECT_EQ(clock.sleeps(), (std::vector<Ms>{2s, 4s}));

    clock.clear_sleeps();
    files.script("GET", "/tracks/a.mp3", {FakeReply::text("", 429).with_header("Retry-After", "60")});
    auto refused = fetch_music_track(jamendo(), target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "Music download: HTTP 429 \u2013 the server is temporarily rate-limiting requests");
    // The 60 s asked for are cut to 15 s. Three attempts have two waits between them, and no wait
    // follows the last.
    EXPECT_EQ(clock.sleeps(), (std::vector<Ms>{15s, 15s}));

    clock.clear_sleeps();
    files.on("GET", "/tracks/b.mp3", FakeReply::text("", 404));
    auto missing = fetch_music_track(candidate(files.url("/tracks/b.mp3")), target);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Music download: HTTP 404 \u2013 not found");
    // A 404 is final: one request and no wait.
    EXPECT_EQ(files.count("/tracks/b.mp3"), 1u);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(MusicDownloadItest, TextAnswersAndFilesAboveTheLimitAreRefused) {
    // Large enough to pass the size rule, so the refusal comes from the content type, which is
    // recognised whatever its case.
    auto page = FakeReply::bytes(std::string(50'000, '<'));
    page.content_type = "Text/HTML; charset=utf-8";
    files.on("GET", "/tracks/a.mp3", page);
    auto html = fetch_music_track(jamendo(), target);
    ASSERT_FALSE(html);
    EXPECT_EQ(html.error().display(), "the server sent text/html; charset=utf-8 instead of audio");

    MusicDownloadLimits limits{.max_bytes = 60'000};
    files.on("GET", "/tracks/a.mp3", FakeReply::bytes(std::string(60'001, 'c')));
    auto declared = fetch_music_track(jamendo(), target, limits);
    ASSERT_FALSE(declared);
    EXPECT_EQ(declared.error().display(), "the file is too large");
    // The declared length alone is enough for the refusal, which comes before the folder is
    // created.
    EXPECT_FALSE(fs::exists(target.parent_path()));

    auto streamed = FakeReply::bytes(std::string(200'000, 'c'));
    // Without a declared length the limit can only take effect while the bytes are being counted,
    // and whatever was written to the part file has to be removed.
    streamed.declare_length = false;
    files.on("GET", "/tracks/a.mp3", streamed);
    auto counted = fetch_music_track(jamendo(), target, limits);
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error().display(), "the file is too large");
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(target));

    // Exactly the limit passes, also without a declared length.
    auto exact = FakeReply::bytes(std::string(60'000, 'c'));
    exact.declare_length = false;
    files.on("GET", "/tracks/a.mp3", exact);
    EXPECT_TRUE(fetch_music_track(jamendo(), target, limits));
}

TEST_F(MusicDownloadItest, CcmixterFilesCarryTheTrackPageOrTheSiteAsReferer) {
    auto audio = FakeReply::bytes(std::string(41'000, 'd'));
    files.on("GET", "/content/a.mp3", audio);
    ASSERT_TRUE(fetch_music_track(
        candidate(files.url_on("ccmixter.org", "/content/a.mp3"), "https://ccmixter.org/files/someone/123"), target));
    ASSERT_TRUE(fetch_music_track(
        candidate(files.url_on("files.ccmixter.org", "/content/a.mp3"), "http://ccmixter.org/files/someone/123"),
        target));
    auto seen = files.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("referer"), "https://ccmixter.org/files/someone/123");
    // For this file host and a track page given with http, the site's own address is sent instead
    // of the page.
    EXPECT_EQ(seen[1].header("referer"), "https://ccmixter.org/");

    // An address inside the local network is refused before anything is sent.
    auto local = fetch_music_track(candidate(files.local_url("/content/a.mp3")), target);
    ASSERT_FALSE(local);
    // Still the two requests from above: the local address never reached the service.
    EXPECT_EQ(files.requests().size(), 2u);
}

}  // namespace
}  // namespace qb::sound
