// The platform search: the Data API road against a fake service behind the real host name, with
// the daily quota on a fake clock, and the yt-dlp road on a fake yt-dlp.
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "http/http.hpp"
#include "http/test_seam.hpp"
#include "support/fake_service.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/text_lines.hpp"
#include "videoplatform/youtube_search.hpp"
#include "videoplatform/ytdlp_documents.hpp"

namespace qb::videoplatform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// 2026-12-16 12:00 UTC.
const Clock::time_point noon = Clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 12 / 16)) + 12h;

// The logger captures this object's address, so the object must stay in place and outlive the
// calls that log to it. Each line is copied into a string of its own, because a string_view owns
// no text.
struct CollectedLines {
    std::vector<std::string> lines;
    Logger logger() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

// Builds one entry of a videos answer as JSON text. The defaults describe a plain two-minute
// public video that is not live, so a test names just the values it cares about. Callers parse the
// text back before they put it into a list.
std::string item(const std::string& id, const std::string& title, const std::string& licence = "youtube",
                 const std::string& duration = "PT2M", const std::string& channel = "Port Films") {
    return json{{"id", id},
                {"status", {{"license", licence}, {"privacyStatus", "public"}, {"uploadStatus", "processed"}}},
                {"snippet", {{"title", title}, {"channelTitle", channel}, {"liveBroadcastContent", "none"}}},
                {"contentDetails", {{"duration", duration}, {"definition", "hd"}}}}
        .dump();
}

// Builds a search answer with one video result for each id, in the given order. That order
// matters, since the road is checked for keeping it when the details arrive in another one.
std::string search_body(const std::vector<std::string>& ids) {
    json items = json::array();
    for (const auto& id : ids) items.push_back({{"id", {{"kind", "youtube#video"}, {"videoId", id}}}});
    // A channel result has a channelId and no videoId. It must be passed over when ids are
    // collected: with four videos, the details request has to list four ids and the log has to say
    // "of 4", not "of 5".
    items.push_back({{"id", {{"kind", "youtube#channel"}, {"channelId", "UC1"}}}});
    return json{{"items", items}}.dump();
}

// The code inside the body is 403 for every reason, even where a case sends it with HTTP 400. Such
// a case therefore shows that the message follows the HTTP status and the reason, not this inner
// number.
std::string error_body(const std::string& reason) {
    return json{{"error", {{"code", 403}, {"errors", json::array({{{"reason", reason}}})}}}}.dump();
}

// Members are built from top to bottom and destroyed in reverse, so this order matters. The search
// comes last because its callbacks read mode and now_offset_sec through this object and its data
// lives in dir. The callbacks also tie it to this object's address, so it must not be copied or
// moved.
struct DataApi {
    test::CleanHttpSeam seam;
    test::FakeService service{{.tls = true, .hosts = {"www.googleapis.com"}}};
    test::TempDir dir;
    // Seconds added to noon on each clock call, so a test moves time by assigning here. It is
    // atomic because searches on several threads read the clock.
    std::atomic<std::int64_t> now_offset_sec{0};
    // Read through the callback, so a change applies to the next search without a new
    // YoutubeSearch. It is a plain string and must not be changed while searches run on other
    // threads.
    std::string mode = "any";
    YoutubeSearch search{YoutubeSearchSetup{
        .data_dir = dir.path(),
        .footage_mode = [this] { return mode; },
        .now = [this] { return noon + std::chrono::seconds(now_offset_sec.load()); },
    }};

    fs::path quota_file() const { return dir.path() / "youtube-quota.json"; }
    // Replaces the whole count file. The temporary stream is closed at the end of the statement,
    // so the text is on disk before the next search reads it.
    void write_quota(const std::string& day, std::uint32_t units) {
        std::ofstream(quota_file()) << json{{"day", day}, {"units", units}}.dump();
    }
    json quota() const { return json::parse(base::read_file(quota_file()).value()); }
};

// The three times lie around the turn: 07:59:59 UTC on the 16th still belongs to the 15th, and
// 08:00:00 already to the 16th. That hour is midnight in Pacific Standard Time, where the API's
// daily quota starts anew.
TEST(YoutubeQuota, TheDayTurnsAtEightUtc) {
    auto midnight = Clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 12 / 16));
    EXPECT_EQ(youtube_quota_day(midnight + 7h + 59min + 59s), "2026-12-15");
    EXPECT_EQ(youtube_quota_day(midnight + 8h), "2026-12-16");
    EXPECT_EQ(youtube_quota_day(midnight + 23h), "2026-12-16");
}

// A search costs 100 units against a budget of 9000. From 8900 it ends at exactly 9000 and passes;
// from 8901 it would end at 9001 and is refused. The two starts one unit apart pin the comparison
// to "at most", not "less than".
TEST(YoutubeQuota, ASearchMayUseTheBudgetToItsLastUnit) {
    DataApi api;
    api.service.on("GET", "/youtube/v3/search", test::FakeReply::json(R"({"items":[]})"));
    api.write_quota("2026-12-16", 8900);
    auto found = api.search.search_youtube_data_api("KEY", "harbour", {});
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_TRUE(found->empty());
    // An empty search answer leaves no ids to ask details for, so the one unit of a videos request
    // is not added and the count ends at 9000, not 9001.
    EXPECT_EQ(api.quota(), (json{{"day", "2026-12-16"}, {"units", 9000}}));
    // The stored text is compared as well as its value: compact JSON without blanks, with the keys
    // in alphabetical order as nlohmann's default object keeps them.
    EXPECT_EQ(base::read_file(api.quota_file()).value(), R"({"day":"2026-12-16","units":9000})");

    api.write_quota("2026-12-16", 8901);
    auto refused = api.search.search_youtube_data_api("KEY", "harbour", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "today's YouTube API budget is used up \u2013 skipped until tomorrow");
    // A refusal must leave the count as it was and send nothing. The single request counted below
    // belongs to the first search.
    EXPECT_EQ(api.quota()["units"], 8901);
    EXPECT_EQ(api.service.count("/youtube/v3/search"), 1u);
}

// At noon on the 16th, a count stored for the 15th no longer applies. The 8950 is chosen so that a
// carried-over count would refuse the search, as 8950 + 100 is more than 9000. The search passing
// therefore proves the reset.
TEST(YoutubeQuota, YesterdaysCountReadsAsNothing) {
    DataApi api;
    api.service.on("GET", "/youtube/v3/search", test::FakeReply::json(R"({"items":[]})"));
    api.write_quota("2026-12-15", 8950);
    EXPECT_EQ(api.search.youtube_quota_units(), 0u);
    ASSERT_TRUE(api.search.search_youtube_data_api("KEY", "harbour", {}));
    // The new day starts from zero and replaces the old entry, so the file holds 100 and not 9050.
    EXPECT_EQ(api.quota(), (json{{"day", "2026-12-16"}, {"units", 100}}));
    // Before 08:00 UTC of the next calendar day the count is still today's.
    api.now_offset_sec = (19 * 3600) + 59 * 60;
    // Noon plus 19 h 59 min is 07:59 UTC on the 17th, one minute before the turn. Noon plus 20 h
    // is 08:00 exactly, and there the same stored 100 reads as 0.
    EXPECT_EQ(api.search.youtube_quota_units(), 100u);
    api.now_offset_sec = 20 * 3600;
    EXPECT_EQ(api.search.youtube_quota_units(), 0u);
}

// From 8850 the first search reserves up to 8950, and a second would need 9050. The units must be
// checked and taken in one step before the request goes out. If they were counted after the
// answer, both threads would read 8850 and both would pass.
TEST(YoutubeQuota, TwoSearchesWithRoomForOneLetOneThrough) {
    DataApi api;
    auto reply = test::FakeReply::json(R"({"items":[]})");
    // The slow answer keeps the first request open long enough for the second search to start
    // meanwhile. With an instant answer the two could run one after the other, and the race would
    // go untested.
    reply.delay = 200ms;
    api.service.on("GET", "/youtube/v3/search", reply);
    api.write_quota("2026-12-16", 8850);
    std::atomic<int> passed{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            // The queries differ, so the single request counted at the end cannot come from two
            // callers sharing one answer.
            auto found = api.search.search_youtube_data_api("KEY", i == 0 ? "harbour" : "lighthouse", {});
            (found ? passed : refused)++;
        });
    // Both threads hold references to locals of this test and must end before the counters are
    // read or the locals go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(passed.load(), 1);
    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(api.quota()["units"], 8950);
    EXPECT_EQ(api.service.count("/youtube/v3/search"), 1u);
}

// There is no count file at first, so our own count allows the search and the refusal comes from
// the service. The count is then raised to 10000, above the budget of 9000, which keeps later
// searches of that day from being sent.
TEST(YoutubeQuota, AnExhaustedQuotaStopsEverySearchOfTheDay) {
    DataApi api;
    api.service.on("GET", "/youtube/v3/search", test::FakeReply::json(error_body("quotaExceeded"), 403));
    auto failed = api.search.search_youtube_data_api("KEY", "harbour", {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(),
              "YouTube: today's free API quota is used up \u2013 Creative Commons videos are searched again tomorrow.");
    EXPECT_EQ(api.quota(), (json{{"day", "2026-12-16"}, {"units", 10000}}));
    EXPECT_TRUE(http::host_in_cooldown("youtube"));

    auto next = api.search.search_youtube_data_api("KEY", "harbour", {});
    ASSERT_FALSE(next);
    // This is the local budget's message, not the service's, although the platform is in cooldown
    // too. The request count stays at one.
    EXPECT_EQ(next.error().display(), "today's YouTube API budget is used up \u2013 skipped until tomorrow");
    EXPECT_EQ(api.service.count("/youtube/v3/search"), 1u);
}

// Calls youtube_api_get directly, below the budget check and the filters, so that each answer's
// wording is seen alone. Status and reason both count: badRequest with 400 is worded as an invalid
// key, while the same body with 403 keeps the plain "HTTP 403 badRequest".
TEST(YoutubeDataApi, FailedStatusesAreWordedByTheirReason) {
    DataApi api;
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // The last two rows give no reason, one because the body is not JSON and one because the
    // errors list is empty. Both must still give the status, and the message then ends in a blank
    // where the reason would stand.
    std::vector<Case> cases = {
        {403, error_body("forbidden"),
         "YouTube: the API key may not use the YouTube Data API v3 \u2013 enable it in the Google Cloud console."},
        {403, error_body("accessNotConfigured"),
         "YouTube: the API key may not use the YouTube Data API v3 \u2013 enable it in the Google Cloud console."},
        {400, error_body("keyInvalid"), "YouTube: the API key is not valid (Settings \u2192 Providers)."},
        {400, error_body("badRequest"), "YouTube: the API key is not valid (Settings \u2192 Providers)."},
        {403, error_body("badRequest"), "YouTube: HTTP 403 badRequest"},
        {500, "<html>oops</html>", "YouTube: HTTP 500 "},
        {404, R"({"error":{"errors":[]}})", "YouTube: HTTP 404 "},
    };
    for (const auto& c : cases) {
        // Each failure puts the platform in cooldown. Without a new seam for each case, the
        // cooldown check at the end of the loop could pass on what an earlier case left behind.
        // The seam also starts without the CA file and the route, so both are set again.
        test::CleanHttpSeam fresh_cooldowns;
        http::test_seam::trust_ca_file(test::test_ca_file());
        http::test_seam::route_host("www.googleapis.com", api.service.port());
        // Registering the same path again puts this case's answer in place of the previous one.
        api.service.on("GET", "/youtube/v3/videos", test::FakeReply::json(c.body, c.status));
        auto answer = api.search.youtube_api_get("videos", {{"id", "x"}}, "KEY");
        ASSERT_FALSE(answer) << c.message;
        EXPECT_EQ(answer.error().display(), c.message);
        EXPECT_TRUE(http::host_in_cooldown("youtube")) << c.message;
    }
    // The seam of the last case was destroyed at the end of the loop body, so the CA file and the
    // route are needed once more.
    http::test_seam::trust_ca_file(test::test_ca_file());
    http::test_seam::route_host("www.googleapis.com", api.service.port());
    // An answer that cannot be parsed is reported as a network error. Just the start of the
    // message is compared, since the rest is detail from below.
    api.service.on("GET", "/youtube/v3/videos", test::FakeReply::json("not json"));
    auto garbled = api.search.youtube_api_get("videos", {}, "KEY");
    ASSERT_FALSE(garbled);
    EXPECT_TRUE(garbled.error().display().starts_with("YouTube: network error \u2013 ")) << garbled.error().display();
}

// The key travels in the request's URL, and a transport error may quote that URL. The test
// provokes a real connection failure first, then checks the cleaning function on fixed texts.
TEST(YoutubeDataApi, NoKeyReachesANetworkErrorMessage) {
    test::CleanHttpSeam seam;
    // A routed host where nothing listens.
    std::uint16_t closed_port = 0;
    {
        // The service takes a free port and gives it up at the end of this block. The number stays
        // known, but a connection to it is refused.
        test::FakeService gone;
        closed_port = gone.port();
    }
    http::test_seam::route_host("www.googleapis.com", closed_port);
    test::TempDir dir;
    YoutubeSearch search(YoutubeSearchSetup{.data_dir = dir.path(), .footage_mode = [] { return std::string("any"); }});
    auto failed = search.youtube_api_get("search", {{"q", "harbour"}}, "SECRET-KEY-123");
    ASSERT_FALSE(failed);
    auto text = failed.error().display();
    EXPECT_TRUE(text.starts_with("YouTube: network error \u2013 ")) << text;
    EXPECT_EQ(text.find("SECRET-KEY-123"), std::string::npos) << text;

    // The query is cut from the question mark to the next blank, so the host, the path and the
    // text after the link stay readable.
    EXPECT_EQ(without_url_queries("YouTube: network error \u2013 failed https://www.googleapis.com/youtube/v3/"
                                  "search?q=a&key=SECRET (refused)"),
              "YouTube: network error \u2013 failed https://www.googleapis.com/youtube/v3/search (refused)");
    // Outside a link there is no query to cut, so just the value after "key=" is replaced by an
    // ellipsis.
    EXPECT_EQ(without_url_queries("bad key=SECRET given"), "bad key=\u2026 given");
}

// Follows one search through both requests. The details come back as three, four, one, two, so the
// expected order can only come from the search answer. The archive channel then moves id-two to
// the front, and id-four falls to the filter by its title.
TEST(YoutubeDataApi, TheRoadKeepsTheSearchOrderAndCountsItsUnits) {
    DataApi api;
    api.service.on("GET", "/youtube/v3/search",
                   test::FakeReply::json(search_body({"id-one", "id-two", "id-three", "id-four"})));
    json videos = {
        {"items", json::array({json::parse(item("id-three", "Harbour &amp; ships")),
                               json::parse(item("id-four", "Band - Official Music Video")),
                               json::parse(item("id-one", "Old quay", "creativeCommon", "PT2H30M")),
                               json::parse(item("id-two", "Pier", "youtube", "PT1M", "Imperial War Museums"))})}};
    api.service.on("GET", "/youtube/v3/videos", test::FakeReply::json(videos.dump()));
    CollectedLines log;
    auto found = api.search.search_youtube_data_api("KEY", "old harbour", log.logger());
    ASSERT_TRUE(found) << found.error().display();
    std::vector<std::string> ids;
    for (const auto& v : *found) ids.push_back(v.id);
    // Search order, the archive channel first, the music video dropped.
    EXPECT_EQ(ids, (std::vector<std::string>{"id-two", "id-one", "id-three"}));
    EXPECT_EQ((*found)[2].title, "Harbour & ships");
    EXPECT_TRUE((*found)[1].creative_commons);
    EXPECT_EQ(log.lines, std::vector<std::string>{
                             "YouTube 'old harbour': 1 of 4 videos dropped (licence/music/film/length/live check)"});
    // One search at 100 units plus one videos request at 1 unit. The four ids share a single
    // request, so their number does not raise the cost.
    EXPECT_EQ(api.quota()["units"], 101);

    auto requests = api.service.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The whole query is compared, so a changed parameter, order or encoding fails here. Blanks
    // become %20 and commas %2C, and the key comes last.
    EXPECT_EQ(requests[0].query, "part=snippet&type=video&safeSearch=strict&maxResults=8&q=old%20harbour&key=KEY");
    EXPECT_EQ(requests[1].query,
              "part=status%2CcontentDetails%2Csnippet&id=id-one%2Cid-two%2Cid-three%2Cid-four&maxResults=50&key=KEY");

    // Mode "cc" asks for Creative Commons videos only and drops every other licence.
    api.mode = "cc";
    // The same words go out to the service again, so this call does not reuse the first answer.
    // The fake's answers have not changed either; id-two and id-three are dropped here because
    // their licence is "youtube".
    auto cc = api.search.search_youtube_data_api("KEY", "old harbour", {});
    ASSERT_TRUE(cc);
    ASSERT_EQ(cc->size(), 1u);
    EXPECT_EQ((*cc)[0].id, "id-one");
    EXPECT_TRUE(api.service.requests()[2].query.ends_with("&videoLicense=creativeCommon&key=KEY"));
}

// Three ways to search nothing: the mode is off, Creative Commons is wanted without a key, or the
// request wants no video. Each gives an empty list as a success, not an error, so a caller can go
// on with its other sources.
TEST(YoutubeDataApi, ModesAndRequestsThatSearchNothing) {
    DataApi api;
    api.mode = "off";
    YoutubeSearchRequest request{.query = "harbour", .limit = 8, .wants_video = true};
    auto off = api.search.search_youtube("KEY", request, {});
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->empty());
    api.mode = "cc";
    // A key made of blanks counts as no key. Sent as it is, it would cost a request that is bound
    // to fail.
    auto cc_without_key = api.search.search_youtube("  ", request, {});
    ASSERT_TRUE(cc_without_key);
    EXPECT_TRUE(cc_without_key->empty());
    api.mode = "any";
    request.wants_video = false;
    auto pictures = api.search.search_youtube("KEY", request, {});
    ASSERT_TRUE(pictures);
    EXPECT_TRUE(pictures->empty());
    EXPECT_TRUE(api.service.requests().empty());
    // No count file means that no units were taken for the three calls, which matters because
    // units are taken before a request is sent.
    EXPECT_FALSE(fs::exists(api.quota_file()));
}

// ---------------------------------------------------------------- the yt-dlp road

constexpr std::string_view road_search = R"({"_type":"playlist","entries":[
 {"_type":"url","ie_key":"Youtube","id":"aaaaaaaaaaa","url":"https://www.youtube.com/watch?v=aaaaaaaaaaa","title":"Harbour A","channel":"Port Films","channel_id":"UCport","duration":100,"view_count":1200,"live_status":null},
 {"id":"bbbbbbbbbbb","title":"Harbour B live","channel":"Port Films","duration":100,"live_status":"is_live"},
 {"id":"ccccccccccc","title":"Harbour C","channel":"Port Films","duration":10},
 {"id":"ddddddddddd","title":"Harbour D","channel":"Port Films","duration":100,"url":"https://www.youtube.com/shorts/ddddddddddd"},
 {"id":"eeeeeeeeeee","title":"Harbour E","channel":"Port Films","duration":100},
 null,
 {"id":"fffffffffff","title":"Harbour F","channel":"British Path\u00e9","duration":100},
 {"id":"ggggggggggg","title":"Harbour G","channel":"Port Films","duration":100},
 {"id":"hhhhhhhhhhh","title":"Harbour H","channel":"Port Films","duration":100}]})";

// Of eight entries that are not null, the live one and the one with a shorts link are dropped. Six
// remain and five are used, so "Harbour H" falls off the end. Four videos of 100 s give three
// excerpts each and the 10 s video gives one, 13 in all.
TEST(YoutubeSearchRoad, YtdlpResultsBecomeInterleavedExcerptsMemoisedPerQuery) {
    test::CleanHttpSeam seam;
    test::TempDir dir;
    std::ofstream(dir.path() / "search.json") << road_search;
    auto record = (dir.path() / "calls").string();
    // Like the real program, the fake prints its version alone for "--version".
    test::write_fake_tool(dir.path() / "bin-system" / "yt-dlp",
                          "if [ \"$1\" = --version ]; then echo 2025.10.22; exit 0; fi\n"
                          "echo run >> '" +
                              record + "'\ncat '" + (dir.path() / "search.json").string() + "'\n");
    // The PATH value holds just the folder with the fake, so a yt-dlp installed on the machine is
    // not picked up.
    Ytdlp ytdlp(YtdlpSetup{.data_dir = dir.path() / "data", .path_value = (dir.path() / "bin-system").string()});
    YoutubeSearch search(YoutubeSearchSetup{.data_dir = dir.path() / "data",
                                            .footage_mode = [] { return std::string("any"); },
                                            .now = [] { return noon; },
                                            .ytdlp = &ytdlp});
    CollectedLines log;
    YoutubeSearchRequest request{.query = "Old Harbour", .limit = 20, .wants_video = true};
    auto found = search.search_youtube("", request, log.logger());
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"yt-dlp 2025.10.22 (" + (dir.path() / "bin-system" / "yt-dlp").string() +
                                            ", the system's \u2013 not checked against a pinned fingerprint)",
                                        "YouTube 'Old Harbour': 2 of 8 videos skipped (music/film/length/live)"}));
    std::vector<std::string> ids;
    for (const auto& c : *found) ids.push_back(c.id);
    // Five videos, the archive channel first: every first excerpt, then the seconds, then the thirds.
    EXPECT_EQ(ids,
              (std::vector<std::string>{"youtube:fffffffffff:23", "youtube:aaaaaaaaaaa:23", "youtube:ccccccccccc:0",
                                        "youtube:eeeeeeeeeee:23", "youtube:ggggggggggg:23", "youtube:fffffffffff:48",
                                        "youtube:aaaaaaaaaaa:48", "youtube:eeeeeeeeeee:48", "youtube:ggggggggggg:48",
                                        "youtube:fffffffffff:73", "youtube:aaaaaaaaaaa:73", "youtube:eeeeeeeeeee:73",
                                        "youtube:ggggggggggg:73"}));
    // The fragment marks a window of six seconds from the start that also stands in the
    // candidate's id.
    EXPECT_EQ(found->front().url, "https://www.youtube.com/watch?v=fffffffffff#t=23.0,29.0");
    EXPECT_EQ(found->front().license, youtube_unlicensed_licence);
    EXPECT_EQ(found->front().query, "Old Harbour");
    EXPECT_EQ(test::recorded_text(dir.path() / "calls"), "run\n");

    // Case and blanks do not matter to the memo; the candidates carry the second query's text
    // and the second limit.
    YoutubeSearchRequest again{.query = "  old HARBOUR ", .limit = 3, .wants_video = true};
    // The memo holds the full list, and the limit is applied when it is read: the first three of
    // 13 come back. A limit applied before storing would cut short a later, larger request.
    auto memo = search.search_youtube("", again, {});
    ASSERT_TRUE(memo);
    ASSERT_EQ(memo->size(), 3u);
    EXPECT_EQ((*memo)[0].id, "youtube:fffffffffff:23");
    EXPECT_EQ((*memo)[1].id, "youtube:aaaaaaaaaaa:23");
    EXPECT_EQ((*memo)[2].id, "youtube:ccccccccccc:0");
    for (const auto& c : *memo) EXPECT_EQ(c.query, "  old HARBOUR ");
    EXPECT_EQ(test::recorded_text(dir.path() / "calls"), "run\n");

    // Creative Commons only, with no key: the flat search entries yt-dlp gives carry no licence,
    // so the platform is left out and yt-dlp is not run for it.
    YoutubeSearch cc(YoutubeSearchSetup{.data_dir = dir.path() / "data",
                                        .footage_mode = [] { return std::string("cc"); },
                                        .now = [] { return noon; },
                                        .ytdlp = &ytdlp});
    // A query not used before, on a new object, so no earlier result can explain the empty list.
    auto none =
        cc.search_youtube("", YoutubeSearchRequest{.query = "New Harbour", .limit = 20, .wants_video = true}, {});
    ASSERT_TRUE(none) << none.error().display();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(test::recorded_text(dir.path() / "calls"), "run\n");
}

// If the empty list were kept, a short loss of the network would hide the platform for this query
// long after it came back. The same object and the same request are used throughout, so the number
// of runs shows what was kept.
TEST(YoutubeSearchRoad, AnEmptyResultIsNotMemoisedAndTheNextSearchAsksAgain) {
    test::CleanHttpSeam seam;
    test::TempDir dir;
    std::ofstream(dir.path() / "search.json") << road_search;
    auto record = (dir.path() / "calls").string();
    // Offline, yt-dlp's search ends well with a playlist of no entries; the second run is online.
    test::write_fake_tool(dir.path() / "bin-system" / "yt-dlp",
                          fmt::format(R"sh(echo run >> '{0}'
if [ "$(wc -l < '{0}')" -eq 1 ]; then
  echo '{{"_type":"playlist","id":"Old Harbour","title":"Old Harbour","entries":[]}}'
else cat '{1}'; fi
)sh",
                                      record, (dir.path() / "search.json").string()));
    Ytdlp ytdlp(YtdlpSetup{.data_dir = dir.path() / "data", .path_value = (dir.path() / "bin-system").string()});
    YoutubeSearch search(YoutubeSearchSetup{.data_dir = dir.path() / "data",
                                            .footage_mode = [] { return std::string("any"); },
                                            .now = [] { return noon; },
                                            .ytdlp = &ytdlp});
    YoutubeSearchRequest request{.query = "Old Harbour", .limit = 20, .wants_video = true};
    // No logger is passed. With one, yt-dlp would also be asked for its version, and this fake
    // would count that as a run.
    auto offline = search.search_youtube("", request, {});
    ASSERT_TRUE(offline) << offline.error().display();
    EXPECT_TRUE(offline->empty());

    auto online = search.search_youtube("", request, {});
    ASSERT_TRUE(online) << online.error().display();
    // The same 13 candidates as in the test above: four videos with three excerpts and one with a
    // single excerpt.
    EXPECT_EQ(online->size(), 13u);
    EXPECT_EQ(test::recorded_text(dir.path() / "calls"), "run\nrun\n");

    // A list with something in it is memoised as before.
    ASSERT_TRUE(search.search_youtube("", request, {}));
    EXPECT_EQ(test::recorded_text(dir.path() / "calls"), "run\nrun\n");
}

}  // namespace
}  // namespace qb::videoplatform
