// The asset search and the archive photo search with their sources replaced by recording
// stand-ins: the jobs each search plans, the limits and queries the sources receive, the lines
// in order, the licence gate, the cooldown sweep and the failure rules; and the small candidate
// filters. No settings are published, so the search runs without the cloud and the footage mode
// reads as "any".
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "assets/asset_search.hpp"
#include "assets/footage.hpp"
#include "http/http.hpp"
#include "support/fake_service.hpp"
#include "voice/voice.hpp"

namespace qb::assets::asset_search_cases {
namespace {

// Builds a well-formed candidate whose id is "provider:key", so found_item("wikimedia", "a", "x")
// gives "wikimedia:a". The default licence is one the licence gate lets through; tests pass
// another licence to be refused.
AssetCandidate found_item(std::string provider, std::string key, std::string query, std::string kind = "image",
                          std::string licence = "CC0 1.0") {
    AssetCandidate c;
    // Must come before the move two lines down, which may leave provider empty; the link below
    // reads c.provider for the same reason.
    c.id = provider + ":" + key;
    c.provider = std::move(provider);
    c.kind = std::move(kind);
    c.url = fmt::format("https://media.example.org/{}/{}.jpg", c.provider, key);
    c.thumb_url = c.url;
    c.width = 1920;
    c.height = 1080;
    // The title is made from query before the last assignment moves query away.
    c.title = "Picture of " + query;
    c.license = std::move(licence);
    c.query = std::move(query);
    return c;
}

// Keeps the order of the list, so comparing against it checks the order of the results as well as
// their ids.
std::vector<std::string> ids_of(const std::vector<AssetCandidate>& list) {
    std::vector<std::string> ids;
    for (const auto& c : list) ids.push_back(c.id);
    return ids;
}

// Sources that record what they were asked and answer from a script keyed by provider.
struct Recorder {
    // Guards calls, which the sources append to from the search's workers. The scripts in answers
    // are read without it, so a test must set them before it starts a search.
    std::mutex mutex;
    std::vector<std::pair<std::string, ProviderQuery>> calls;
    std::map<std::string, std::function<Result<std::vector<AssetCandidate>>(const ProviderQuery&)>> answers;

    // The returned function holds a pointer to this recorder and its own copy of the provider
    // name. The recorder must therefore outlive the time the function stays installed as a source.
    SourceSearch source(std::string provider) {
        return [this, provider](const ProviderQuery& q) -> Result<std::vector<AssetCandidate>> {
            {
                // The inner block ends the lock before the scripted answer runs, so a slow or
                // failing answer does not hold up the other workers.
                std::lock_guard lock(mutex);
                calls.emplace_back(provider, q);
            }
            if (auto it = answers.find(provider); it != answers.end()) return it->second(q);
            // A provider without a script succeeds with an empty list. Tests that want a failure
            // have to script one.
            return std::vector<AssetCandidate>{};
        };
    }
    // The calls as "provider video|foto 'query' limit", sorted (workers run in any order).
    std::vector<std::string> seen() {
        // Takes the lock because calls may still be growing; the formatted copy is then private to
        // the caller.
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [p, q] : calls)
            out.push_back(fmt::format("{} {} '{}' {}{}", p, q.video ? "video" : "foto", q.query, q.count,
                                      q.portrait ? " portrait" : ""));
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Fixture that swaps seven sources for the recorder's and puts the old table back afterwards.
// GoogleTest builds a new object for each test, so calls, scripts and lines start empty every
// time.
class AssetSearchCases : public ::testing::Test {
protected:
    void SetUp() override {
        // The copy has to be taken before the update below, or TearDown would put the recording
        // sources back instead of the earlier ones.
        saved = asset_search_sources();
        update_asset_search_sources([this](AssetSearchSources& s) {
            s.pexels = rec.source("pexels");
            s.pixabay = rec.source("pixabay");
            s.wikimedia = rec.source("wikimedia");
            s.openverse = rec.source("openverse");
            s.nasa = rec.source("nasa");
            s.archive = rec.source("archive");
            s.youtube = rec.source("youtube");
        });
    }
    void TearDown() override {
        // Runs after a failed ASSERT too. Without it the shared table would keep functions that
        // point into rec after the fixture is destroyed.
        update_asset_search_sources([this](AssetSearchSources& s) { s = saved; });
    }
    // Appends without a lock, so it relies on the search reporting its lines from one thread at a
    // time.
    SearchProgress sink() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
    Result<std::vector<AssetCandidate>> search(AssetSearchRequest request) {
        // The filter accepts every provider id, so a source missing from these searches was left
        // out by its key, the kind, the topic or a cooldown.
        return search_asset_providers(request, sink(), [](std::string_view) { return true; });
    }

    // Declared first, so it is constructed before the members below and destroyed after them.
    test::CleanHttpSeam seam;
    AssetSearchSources saved;
    Recorder rec;
    // Collects the lines of all searches in one test; a test that checks a later search clears it
    // first.
    std::vector<std::string> lines;
};

TEST_F(AssetSearchCases, QueriesAreCleanedCutAndCountedBeforeAnySourceIsAsked) {
    // Blank entries are dropped and the rest are trimmed at both ends.
    EXPECT_EQ(clean_search_queries({"  ", "", " x "}), std::vector<std::string>{"x"});
    std::vector<std::string> nine;
    for (int i = 1; i <= 9; ++i) nine.push_back(fmt::format("q{}", i));
    // At most eight queries survive and the surplus falls off the end: of q1 to q9, q9 is lost.
    auto eight = clean_search_queries(nine);
    ASSERT_EQ(eight.size(), 8u);
    EXPECT_EQ(eight.back(), "q8");
    // 150 characters, the first 100 of them two-byte letters, are cut at the 100th character.
    std::string long_query;
    for (int i = 0; i < 150; ++i) long_query += "\u010d";
    // Each letter takes two bytes in UTF-8, so 150 letters are 300 bytes and the kept 100 letters
    // are the first 200. A limit counted in bytes would keep 50 letters, and an odd one could
    // split a letter.
    EXPECT_EQ(clean_search_queries({long_query}).at(0), std::string(long_query.substr(0, 200)));

    // The braces fill queries, kind, limit per source and portrait, in that order. Both queries
    // are white space, so nothing is left after cleaning.
    auto missing = search({{" ", "\t"}, "any", 8, true});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Search query is missing.");
    EXPECT_TRUE(rec.seen().empty());
    // Not even the lines about missing API keys appear, so the search fails before it plans any
    // job.
    EXPECT_TRUE(lines.empty());
}

TEST_F(AssetSearchCases, CloudBodyKeepsItsKeyOrderAndClamps) {
    // Compared as text, which pins the alphabetical key order as well as the values. The kind
    // "images" becomes "image" and a limit of 0 is raised to 1.
    EXPECT_EQ(cloud_search_body({{"x"}, "images", 0, true}, {"x"}).dump(),
              R"({"kind":"image","perProvider":1,"portrait":true,"queries":["x"]})");
    // The cloud limit stops at 20, so 30 becomes 20; the search on the sources themselves allows
    // up to 40.
    EXPECT_EQ(cloud_search_body({{"a", "b"}, "video", 30, false}, {"a", "b"}).dump(),
              R"({"kind":"video","perProvider":20,"portrait":false,"queries":["a","b"]})");
    EXPECT_EQ(cloud_search_body({{"a"}, "any", 8, false}, {"a"})["kind"], "any");
    // These four follow the flag: kept when it is true, skipped when it is false. The two
    // providers checked after the loop are skipped even when it is true.
    for (std::string_view covered : {"pexels", "pixabay", "wikimedia", "openverse"}) {
        EXPECT_FALSE(skip_cloud_covered_provider(true, covered));
        EXPECT_TRUE(skip_cloud_covered_provider(false, covered));
    }
    EXPECT_TRUE(skip_cloud_covered_provider(true, "nasa"));
    EXPECT_TRUE(skip_cloud_covered_provider(true, "youtube"));
}

TEST_F(AssetSearchCases, JobsFollowTheTableTheKindsTheTopicsAndTheVideoPlatformRules) {
    // Cleans the queries as a search would and then only plans, so no source is asked. The empty
    // filter passed here excludes no provider.
    auto plan = [&](AssetSearchRequest r) {
        std::vector<std::string> out;
        for (const auto& job : plan_provider_jobs(r, clean_search_queries(r.queries), {}, sink()))
            out.push_back(fmt::format("{} {} {}", job.provider, job.video ? "video" : "foto", job.query));
        return out;
    };
    // Two queries, one of them about space: the platform gets one clip job, for the first.
    EXPECT_EQ(
        plan({{"harbour cranes", "apollo moon landing"}, "any", 8, true}),
        (std::vector<std::string>{
            "wikimedia video harbour cranes", "wikimedia foto harbour cranes", "wikimedia video apollo moon landing",
            "wikimedia foto apollo moon landing", "openverse foto harbour cranes", "openverse foto apollo moon landing",
            "nasa video apollo moon landing", "nasa foto apollo moon landing", "youtube video harbour cranes"}));
    // A source without a key is reported once for the whole plan: two queries still give one line
    // for each of the two.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"pexels: skipped – API key missing", "pixabay: skipped – API key missing"}));
    {
        // Takes effect until the end of this block; the same plan made right after it has the
        // youtube job again.
        VideoPlatformOff off;
        EXPECT_EQ(plan({{"harbour cranes"}, "video", 8, true}),
                  (std::vector<std::string>{"wikimedia video harbour cranes"}));
    }
    EXPECT_EQ(plan({{"harbour cranes"}, "video", 8, true}),
              (std::vector<std::string>{"wikimedia video harbour cranes", "youtube video harbour cranes"}));
    // An empty kind asks for pictures; a kind the search does not know asks for nothing.
    EXPECT_EQ(plan({{"harbour cranes"}, "", 8, true}),
              (std::vector<std::string>{"wikimedia foto harbour cranes", "openverse foto harbour cranes"}));
    // The planner takes the kind literally, whereas cloud_search_body turns "images" into "image".
    EXPECT_TRUE(plan({{"harbour cranes"}, "images", 8, true}).empty());
    // A cooling source is skipped with its line; the filter skips without one.
    lines.clear();
    http::start_host_cooldown("openverse");
    // Openverse passes this filter and so reaches the cooldown check, which writes its line.
    // Pexels and pixabay are filtered out first, so their missing keys go unmentioned.
    auto filtered = plan_provider_jobs(
        {{"harbour cranes"}, "image", 8, true}, {"harbour cranes"},
        [](std::string_view id) { return id != "pexels" && id != "pixabay"; }, sink());
    // The fields are provider, query and whether it is a clip job. Only the photo job on wikimedia
    // remains: nasa does not match the topic and youtube is not asked for pictures.
    EXPECT_EQ(filtered, (std::vector<ProviderSearchJob>{{"wikimedia", "harbour cranes", false}}));
    EXPECT_EQ(lines, std::vector<std::string>{"openverse: temporarily skipped (rate limit exceeded)"});
}

TEST_F(AssetSearchCases, SourcesGetTheClampedLimitAndTheLinesComeInJobOrder) {
    // One script serves both wikimedia jobs: the clip job fails and the photo job finds two, so a
    // failure and a success from the same source meet in one search.
    rec.answers["wikimedia"] = [](const ProviderQuery& q) -> Result<std::vector<AssetCandidate>> {
        if (q.video) return fail(AppError::other("Wikimedia: HTTP 500 – server-side error"));
        return std::vector<AssetCandidate>{found_item("wikimedia", "a", q.query),
                                           found_item("wikimedia", "nc", q.query, "image", "CC BY-NC 4.0")};
    };
    // The second find carries a licence the gate does not know, which is refused with another
    // wording than a known but forbidden one.
    rec.answers["openverse"] = [](const ProviderQuery& q) -> Result<std::vector<AssetCandidate>> {
        return std::vector<AssetCandidate>{found_item("openverse", "b", q.query),
                                           found_item("openverse", "g", q.query, "image", "GFDL")};
    };
    // A limit of 0 reaches the sources as 1. They return two finds regardless, and both are
    // counted, so the search does not cut a source's answer down to the limit.
    auto found = search({{"harbour cranes"}, "any", 0, true});
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(rec.seen(),
              (std::vector<std::string>{
                  "openverse foto 'harbour cranes' 1 portrait", "wikimedia foto 'harbour cranes' 1 portrait",
                  "wikimedia video 'harbour cranes' 1 portrait", "youtube video 'harbour cranes' 1 portrait"}));
    // The order is fixed although the workers finish in any order: skipped sources, one line per
    // job in planned order, refusals, then the summary. Here 2 + 2 finds make 4, and the two
    // refusals leave 2.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "pexels: skipped – API key missing",
                         "pixabay: skipped – API key missing",
                         "wikimedia (video) 'harbour cranes': error – Wikimedia: HTTP 500 – server-side error",
                         "wikimedia (foto) 'harbour cranes': 2 results",
                         "openverse (foto) 'harbour cranes': 2 results",
                         "youtube (video) 'harbour cranes': 0 results",
                         "Rejected wikimedia:nc – licence CC BY-NC 4.0 does not allow commercial use or modifications",
                         "Rejected openverse:g – unknown licence 'GFDL'",
                         "4 found in total, 2 after licence check and deduplication",
                     }));
    // The failed clip job does not fail the search, because other jobs found something. Results
    // follow job order, wikimedia before openverse.
    EXPECT_EQ(ids_of(*found), (std::vector<std::string>{"wikimedia:a", "openverse:b"}));

    rec.calls.clear();
    lines.clear();
    // With kind "image" youtube gets no job, and 30 passes through unchanged because it is below
    // the ceiling of 40.
    ASSERT_TRUE(search({{"harbour cranes"}, "image", 30, false}));
    EXPECT_EQ(rec.seen(),
              (std::vector<std::string>{"openverse foto 'harbour cranes' 30", "wikimedia foto 'harbour cranes' 30"}));
    // The stock libraries' clip jobs get one and a half times the limit, at most 40.
    EXPECT_EQ(provider_worker_query({"pexels", "q", true}, {{"q"}, "any", 30, true}, 30).count, 40u);
    // Below the cap the factor shows in full, 10 becoming 15. The photo job on the next line keeps
    // its 10.
    EXPECT_EQ(provider_worker_query({"pixabay", "q", true}, {{"q"}, "any", 10, false}, 10).count, 15u);
    EXPECT_EQ(provider_worker_query({"pixabay", "q", false}, {{"q"}, "any", 10, false}, 10).count, 10u);
    // The limit is held between 1 and 40 at both ends.
    EXPECT_EQ(per_source_limit(0), 1u);
    EXPECT_EQ(per_source_limit(50), 40u);
    // A provider the worker does not know comes back as an error inside its result, not as an
    // exception, so the caller can handle it like any failed source.
    auto unknown = search_provider_worker({"flickr", "q", false}, {{"q"}, "any", 8, true}, 8);
    ASSERT_FALSE(unknown.found);
    EXPECT_EQ(unknown.found.error().display(), "Unknown provider flickr");
}

TEST_F(AssetSearchCases, NothingFoundFailsOnlyWhenASourceFailed) {
    // Sources that answer with nothing give a successful empty result. The two sources skipped for
    // want of a key do not count as failures.
    EXPECT_TRUE(search({{"harbour"}, "image", 8, true}).value().empty());
    EXPECT_EQ(lines.back(), "0 found in total, 0 after licence check and deduplication");

    rec.answers["wikimedia"] = [](const ProviderQuery&) -> Result<std::vector<AssetCandidate>> {
        return fail(AppError::other("Wikimedia: network error – timed out"));
    };
    rec.answers["openverse"] = [](const ProviderQuery&) -> Result<std::vector<AssetCandidate>> {
        return fail(AppError::other("Openverse: rate limit exceeded – try again in a moment."));
    };
    auto failed = search({{"harbour"}, "image", 8, true});
    ASSERT_FALSE(failed);
    // The failures are joined with "; " in job order, each behind its provider id. The source's
    // own text begins with its name too, which is why the name appears twice.
    EXPECT_EQ(failed.error().display(),
              "Search failed: wikimedia: Wikimedia: network error – timed out; openverse: Openverse: rate limit "
              "exceeded – try again in a moment.");
}

TEST_F(AssetSearchCases, AHostThatCoolsDownDuringTheSearchLosesEverythingFoundOnIt) {
    // Openverse finds a picture on the Commons upload host; the Commons search then gives up
    // and cools the whole Wikimedia family down before the sweep.
    rec.answers["openverse"] = [](const ProviderQuery& q) -> Result<std::vector<AssetCandidate>> {
        auto on_commons = found_item("openverse", "c", q.query);
        // Only the main link moves to the Commons host; id, provider and thumbnail stay as they
        // were. The sweep must therefore judge by the host of the link, not by the provider that
        // found it.
        on_commons.url = "https://upload.wikimedia.org/wikipedia/commons/a/ab/Harbour.jpg";
        return std::vector<AssetCandidate>{on_commons, found_item("openverse", "d", q.query)};
    };
    rec.answers["wikimedia"] = [](const ProviderQuery&) -> Result<std::vector<AssetCandidate>> {
        // Starting the cooldown inside the answer places it after planning, when the wikimedia job
        // already exists. The sweep after the jobs is what has to notice it.
        http::start_host_cooldown("wikimedia");
        return fail(AppError::other("Wikimedia: rate limit exceeded – source temporarily skipped"));
    };
    auto found = search({{"harbour"}, "image", 8, true});
    // Wikimedia failed, yet the search succeeds because openverse delivered.
    ASSERT_TRUE(found);
    EXPECT_EQ(ids_of(*found), std::vector<std::string>{"openverse:d"});
    // The total still counts the find that the sweep removed, so 2 were found and 1 is left.
    EXPECT_EQ(lines.back(), "2 found in total, 1 after licence check and deduplication");
}

TEST_F(AssetSearchCases, TheTopicSearchFiltersLicencesSilentlyAndNeverFails) {
    rec.answers["youtube"] = [](const ProviderQuery& q) -> Result<std::vector<AssetCandidate>> {
        // Two finds that differ in licence: the first is accepted as a short muted excerpt, the
        // second is refused.
        return std::vector<AssetCandidate>{
            found_item("youtube", "v1:10", q.query, "video", "YouTube Standard License (short muted excerpt)"),
            found_item("youtube", "v2:0", q.query, "video", "All rights reserved")};
    };
    // The source receives the trimmed topic with a limit of 15, while the progress line quotes the
    // topic exactly as it was passed in.
    auto kept = search_youtube_topic_footage("  Prague Spring ", sink());
    EXPECT_EQ(ids_of(kept), std::vector<std::string>{"youtube:v1:10"});
    EXPECT_EQ(rec.seen(), std::vector<std::string>{"youtube video 'Prague Spring' 15"});
    // The count is taken after the licence gate, so it says 1 although the source returned 2, and
    // no line names the refused one.
    EXPECT_EQ(lines, std::vector<std::string>{"YouTube (any) topic '  Prague Spring ': 1 segments"});

    lines.clear();
    rec.answers["youtube"] = [](const ProviderQuery&) -> Result<std::vector<AssetCandidate>> {
        return fail(AppError::other("yt-dlp is not installed"));
    };
    // A source error becomes an empty list and one line. The return type has no room for an error,
    // so a caller can tell failure from no finds only by the lines.
    EXPECT_TRUE(search_youtube_topic_footage("Prague", sink()).empty());
    EXPECT_EQ(lines, std::vector<std::string>{"YouTube topic search skipped – yt-dlp is not installed"});

    lines.clear();
    EXPECT_TRUE(search_youtube_topic_footage("   ", sink()).empty());
    http::start_host_cooldown("youtube");
    EXPECT_TRUE(search_youtube_topic_footage("Prague", sink()).empty());
    // The script still fails here and a failure writes a line. No lines therefore means that
    // neither the blank topic nor the cooling host led to a call.
    EXPECT_TRUE(lines.empty());
}

// ---------------------------------------------------------------- candidate filters

TEST_F(AssetSearchCases, FiltersKeepLicensedWebCandidatesOffCoolingHosts) {
    // An empty list passes through both filters as an empty list.
    EXPECT_TRUE(keep_licensed_candidates({}).empty());
    EXPECT_TRUE(keep_usable_cloud_candidates({}).empty());

    auto good = found_item("pexels", "photo:1", "q", "image", "Pexels License");
    auto nc = found_item("openverse", "2", "q", "image", "CC BY-NC 4.0");
    // Has a licence and a provider of its own kind and a link to a local file, the sort of
    // candidate that must not come in through a cloud answer.
    auto own = found_item("user", "3", "q", "video", "Own material");
    own.url = "file:///home/someone/secret.mp4";
    // The licence is acceptable, so the file link alone is what gets this one dropped.
    auto local = found_item("pexels", "photo:4", "q", "image", "Pexels License");
    local.url = "file:///etc/passwd";
    auto on_commons = found_item("wikimedia", "5", "q", "image", "CC BY 4.0");
    on_commons.url = "https://upload.wikimedia.org/x.jpg";
    // Text without a host gives the cooldown check nothing to look up; the last checks of this
    // test depend on that.
    auto no_host = found_item("pexels", "photo:6", "q", "image", "Pexels License");
    no_host.url = "not a link";

    // Checks the licence alone and keeps the order of the input.
    EXPECT_EQ(ids_of(keep_licensed_candidates({good, nc, on_commons})),
              (std::vector<std::string>{"pexels:photo:1", "wikimedia:5"}));
    // Adds the link check to the licence check. Nothing cools down yet, so the candidate on the
    // Commons host stays.
    EXPECT_EQ(ids_of(keep_usable_cloud_candidates({good, nc, own, local, on_commons})),
              (std::vector<std::string>{"pexels:photo:1", "wikimedia:5"}));

    // One key for the whole Wikimedia family, whichever host began the cooldown.
    http::start_host_cooldown("wikimedia");
    // The host upload.wikimedia.org is covered by the key "wikimedia", so the same candidate that
    // passed a moment ago is now dropped.
    EXPECT_EQ(ids_of(keep_usable_cloud_candidates({good, on_commons})), std::vector<std::string>{"pexels:photo:1"});
    std::vector<AssetCandidate> list{good, on_commons, no_host};
    // Changes the list in place and looks at cooldowns only; the candidate without a host stays.
    drop_cooling_candidates(list);
    EXPECT_EQ(ids_of(list), (std::vector<std::string>{"pexels:photo:1", "pexels:photo:6"}));
    // A link without a host goes only when the empty key cools down.
    http::start_host_cooldown("");
    drop_cooling_candidates(list);
    EXPECT_EQ(ids_of(list), std::vector<std::string>{"pexels:photo:1"});
}

TEST_F(AssetSearchCases, FreshQueriesAndTakenIdsCompareExactly) {
    // The earlier queries are in lower case already, and the comparison lowers just the new
    // query's case to match them.
    std::vector<std::string> earlier = {"prague spring", "tanks in prague"};
    // The ideographic space U+3000 counts as white space too, so this query is blank, and a blank
    // query is not fresh.
    EXPECT_FALSE(is_fresh_query(" \t\u3000", earlier));
    EXPECT_FALSE(is_fresh_query("", earlier));
    EXPECT_FALSE(is_fresh_query("Prague SPRING", earlier));
    // Outer spaces are not trimmed before comparing, so one leading space makes a different query.
    // Callers that want them equal must trim first.
    EXPECT_TRUE(is_fresh_query(" prague spring", earlier));
    // Lowering the case has to cover letters outside ASCII: Ž and É must become ž and é for the
    // two to match.
    EXPECT_FALSE(is_fresh_query("PRAŽSKÉ JARO", {"pražské jaro"}));

    int asked = 0;
    // Makes a lookup with a fixed answer that counts its calls. The answer is captured by value
    // because the parameter is gone once the lookup is returned; the counter is shared by
    // reference.
    auto taken = [&](bool answer) {
        return [&asked, answer](std::string_view) {
            ++asked;
            return answer;
        };
    };
    std::vector<AssetCandidate> found = {found_item("nasa", "image:a", "q")};
    // An id is taken if the lookup says so, or if it is in the list of ids, or if a found
    // candidate carries it. Here all three say no.
    EXPECT_FALSE(is_taken_candidate_id("x", taken(false), {}, {}));
    EXPECT_TRUE(is_taken_candidate_id("x", taken(true), {}, {}));
    EXPECT_TRUE(is_taken_candidate_id("youtube:v:10", taken(false), {"youtube:v:10"}, {}));
    EXPECT_TRUE(is_taken_candidate_id("nasa:image:a", taken(false), {}, found));
    // Unlike queries, ids are compared byte by byte: neither the capital letters here nor the
    // trailing space in the list counts as a match.
    EXPECT_FALSE(is_taken_candidate_id("NASA:image:a", taken(false), {"youtube:v:10 "}, found));
    EXPECT_FALSE(is_taken_candidate_id("youtube:v:10", taken(false), {"youtube:v:10 "}, found));
    // Six checks, six lookups: the lookup is asked even when one of the lists already holds the
    // id.
    EXPECT_EQ(asked, 6);
}

TEST_F(AssetSearchCases, PoolMatcherJoinsKeepStartOrderAndNameACrash) {
    std::vector<std::future<Result<int>>> workers;
    workers.push_back(std::async(std::launch::async, []() -> Result<int> { return 1; }));
    // The exception is stored in the future and thrown again when the result is fetched. The join
    // has to catch it there, or one crashed worker would lose the results of the others.
    workers.push_back(std::async(std::launch::async, []() -> Result<int> { throw std::runtime_error("boom"); }));
    workers.push_back(std::async(std::launch::async, []() -> Result<int> { return fail(AppError::other("none")); }));
    // Futures cannot be copied, so the vector is moved in. Results come back in the order the
    // workers were started, whichever ends first.
    auto results = join_pool_matchers(std::move(workers));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].value(), 1);
    EXPECT_EQ(results[1].error().display(), "pool matcher thread panicked");
    // An ordinary failure keeps its own text; only a thrown exception gets the general message.
    EXPECT_EQ(results[2].error().display(), "none");
    EXPECT_TRUE(join_pool_matchers(std::vector<std::future<Result<int>>>{}).empty());

    // Fills just the fields that matter here; the rest of VoiceInfo keeps its defaults.
    auto voice = [](std::string id, std::string provider, std::string language, bool requires_key) {
        return voice::VoiceInfo{.id = std::move(id),
                                .provider = std::move(provider),
                                .language = std::move(language),
                                .requires_key = requires_key};
    };
    std::vector<voice::VoiceInfo> voices = {voice("p1", "piper", "cs", false), voice("p2", "piper", "en", false),
                                            voice("e1", "elevenlabs", "en", true),
                                            voice("q1", "quillbay", "cs", false)};
    // One entry per voice, not per provider: piper appears twice for its two voices. The
    // elevenlabs voice is left out because it requires a key.
    EXPECT_EQ(keyless_voice_providers(voices), (std::vector<std::string>{"piper", "piper", "quillbay"}));
    EXPECT_TRUE(keyless_voice_providers({}).empty());
}

}  // namespace
}  // namespace qb::assets::asset_search_cases

namespace qb::assets::archive_search_cases {
namespace {

// An archive photo that passes the screening of a story of its year.
ArchivePhoto archive_find(std::string provider, std::string key, std::string query, std::optional<int> year = {}) {
    ArchivePhoto photo;
    auto& c = photo.candidate;
    c.id = provider + ":" + key;
    c.provider = std::move(provider);
    c.kind = "image";
    // The link holds the key but not the provider, so finds with the same key share a link. Tests
    // give different photos different keys.
    c.url = fmt::format("https://archive.example.org/{}.jpg", key);
    c.thumb_url = c.url;
    c.width = 1600;
    c.height = 1200;
    c.title = fmt::format("{} {}", query, key);
    c.license = "Public domain";
    c.query = std::move(query);
    // Reads the title set above, so the title must be assigned first. A test that changes one of
    // the two texts later has to change the other as well.
    photo.caption = *c.title;
    photo.year = year;
    return photo;
}

// Drops the caption and the year, because the openverse source returns plain candidates while the
// scripts here hold archive photos.
std::vector<AssetCandidate> as_candidates(const std::vector<ArchivePhoto>& photos) {
    std::vector<AssetCandidate> out;
    for (const auto& p : photos) out.push_back(p.candidate);
    return out;
}

// Fixture for the archive search: its five sources note each call as text and then answer from
// finds or failures. The earlier table is saved first and restored at the end, since the installed
// functions point into this object.
class ArchiveSearchCases : public ::testing::Test {
protected:
    void SetUp() override {
        saved = asset_search_sources();
        update_asset_search_sources([this](AssetSearchSources& s) {
            // The Commons source also gets a flag for searching categories; it goes into the noted
            // call so that tests can see which queries had it.
            s.commons_files = [this](std::string_view q, std::size_t wanted, bool with_categories,
                                     const ArchiveLog&) -> Result<std::vector<ArchivePhoto>> {
                // The call is noted before the answer is looked up, so failed calls are recorded
                // too. The two steps must stay separate, as both lock the same mutex and it cannot
                // be locked twice by one thread.
                note(fmt::format("wikimedia '{}' {}{}", q, wanted, with_categories ? " categories" : ""));
                return answer("wikimedia", std::string(q));
            };
            s.loc_photos = [this](std::string_view q, std::uint32_t count) -> Result<std::vector<ArchivePhoto>> {
                note(fmt::format("loc '{}' {}", q, count));
                return answer("loc", std::string(q));
            };
            s.openverse = [this](const ProviderQuery& q) -> Result<std::vector<AssetCandidate>> {
                note(fmt::format("openverse '{}' {}", q.query, q.count));
                auto found = answer("openverse", q.query);
                // The error is carried over by hand because the two result types differ in their
                // value.
                if (!found) return fail(std::move(found).error());
                return as_candidates(*found);
            };
            s.nasa = [this](const ProviderQuery& q) -> Result<std::vector<AssetCandidate>> {
                note(fmt::format("nasa '{}' {}", q.query, q.count));
                return std::vector<AssetCandidate>{};
            };
            s.stock = [this](const AssetSearchRequest& r,
                             const SearchProgress&) -> Result<std::vector<AssetCandidate>> {
                // Notes the whole request in one line with the queries joined by "|", which shows
                // whether they arrived together or one at a time.
                note(fmt::format("stock '{}' {} {} {}", fmt::join(r.queries, "|"), r.kind, r.per_provider,
                                 r.portrait ? "portrait" : "any"));
                return std::vector<AssetCandidate>{};
            };
        });
    }
    void TearDown() override {
        update_asset_search_sources([this](AssetSearchSources& s) { s = saved; });
    }
    void note(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    Result<std::vector<ArchivePhoto>> answer(const std::string& source, const std::string& query) {
        std::lock_guard lock(mutex);
        // Failures are keyed by source alone and checked first, so a failing source fails for
        // every query, even one that has finds.
        if (auto it = failures.find(source); it != failures.end()) return fail(AppError::other(it->second));
        // The key is the source, a space and the exact query, as in "loc Prague 1968". A query
        // without an entry succeeds with nothing.
        if (auto it = finds.find(source + " " + query); it != finds.end()) return it->second;
        return std::vector<ArchivePhoto>{};
    }
    // Asks for pictures without the portrait wish. The scene text is empty by default, so the
    // story year can then come only from the queries.
    Result<std::vector<AssetCandidate>> search(std::vector<std::string> queries, std::uint32_t per = 8,
                                               std::string_view scene = "") {
        return search_archive_photos({std::move(queries), "image", per, false}, scene,
                                     [this](std::string_view l) { lines.emplace_back(l); });
    }
    // Sorts a copy, because the sources may be called in any order and the record itself should
    // stay as it happened.
    std::vector<std::string> sorted_calls() {
        std::lock_guard lock(mutex);
        auto copy = calls;
        std::sort(copy.begin(), copy.end());
        return copy;
    }

    test::CleanHttpSeam seam;
    AssetSearchSources saved;
    std::mutex mutex;
    std::vector<std::string> calls;
    std::map<std::string, std::vector<ArchivePhoto>> finds;
    std::map<std::string, std::string> failures;
    std::vector<std::string> lines;
};

TEST_F(ArchiveSearchCases, ThreeWorkingQueriesAYearThatKeepsModernStockOutAndTheLinesInSourceOrder) {
    finds["wikimedia Prague 1968"] = {archive_find("wikimedia", "1", "Prague 1968", 1968)};
    // The second find repeats the id wikimedia:1, which the Commons search returns as well, to
    // test that duplicates are removed across sources.
    finds["loc Prague 1968"] = {archive_find("loc", "2", "Prague 1968", 1968), archive_find("wikimedia", "1", "x")};
    auto wiki = archive_find("openverse", "3", "tanks");
    // An author ending in "(wikimedia)" marks an Openverse find that comes from Commons, which is
    // searched directly. It is dropped before counting, so the openverse line says 1 result, not
    // 2.
    wiki.candidate.author = "Someone (wikimedia)";
    finds["openverse tanks"] = {wiki, archive_find("openverse", "4", "tanks")};

    std::string long_query(150, 'q');
    // Blanks do not use up a place: Prague 1968, tanks and crowd are the three queries searched,
    // and flag is left out.
    auto found = search({" ", "", "Prague 1968", "tanks", "crowd", "flag"}, 0);
    ASSERT_TRUE(found) << found.error().display();
    // A limit of 0 becomes 4, and Commons is asked for twice that, 8. Only the first two queries
    // search its categories. There is no stock call because the year is 1968.
    EXPECT_EQ(sorted_calls(), (std::vector<std::string>{"loc 'Prague 1968' 4", "loc 'crowd' 4", "loc 'tanks' 4",
                                                        "openverse 'Prague 1968' 4", "openverse 'crowd' 4",
                                                        "openverse 'tanks' 4", "wikimedia 'Prague 1968' 8 categories",
                                                        "wikimedia 'crowd' 8", "wikimedia 'tanks' 8 categories"}));
    // Commons reports all its queries first, then loc and openverse alternate query by query. The
    // total is 1 + 2 + 1 = 4, and removing the repeated wikimedia:1 leaves 3.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Archive wikimedia 'Prague 1968': 1 results",
                         "Archive wikimedia 'tanks': 0 results",
                         "Archive wikimedia 'crowd': 0 results",
                         "Archive loc 'Prague 1968': 2 results",
                         "Archive openverse 'Prague 1968': 0 results",
                         "Archive loc 'tanks': 0 results",
                         "Archive openverse 'tanks': 1 results",
                         "Archive loc 'crowd': 0 results",
                         "Archive openverse 'crowd': 0 results",
                         "Archive photos: 4 found, 3 usable (year 1968)",
                     }));
    std::vector<std::string> ids;
    for (const auto& c : *found) ids.push_back(c.id);
    // Sorted before comparing, so this test does not pin the order in which the finds are
    // returned.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"loc:2", "openverse:4", "wikimedia:1"}));

    calls.clear();
    lines.clear();
    ASSERT_TRUE(search({long_query}, 50));
    // The query is cut to 100 characters and the limit of 50 to 20, with 40 for Commons. No year
    // is known, so the stock search is asked as well, for 4 pictures whatever the limit was.
    EXPECT_EQ(sorted_calls(), (std::vector<std::string>{
                                  fmt::format("loc '{}' 20", std::string(100, 'q')),
                                  fmt::format("openverse '{}' 20", std::string(100, 'q')),
                                  fmt::format("stock '{}' image 4 any", std::string(100, 'q')),
                                  fmt::format("wikimedia '{}' 40 categories", std::string(100, 'q')),
                              }));
    EXPECT_EQ(lines.back(), "Archive photos: 0 found, 0 usable (year ?)");
}

TEST_F(ArchiveSearchCases, TheStoryYearDecidesOnModernStockAndNasaComesWithItsTopics) {
    // The query has no year, so it is read from the scene text. The two scenes sit on either side
    // of the border: 1989 keeps modern stock out and 1990 lets it in.
    for (auto [scene, stock] : {std::pair{"The winter of 1989", false}, {"The winter of 1990", true}}) {
        calls.clear();
        ASSERT_TRUE(search({"harbour"}, 8, scene));
        auto seen = sorted_calls();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "stock 'harbour' image 4 any"), stock ? 1 : 0) << scene;
    }
    calls.clear();
    ASSERT_TRUE(search({"apollo launch 1969"}));
    // The limit of 8 passes unchanged and Commons gets 16. The space topic brings in nasa, and
    // 1969 in the query keeps the stock search out.
    EXPECT_EQ(sorted_calls(), (std::vector<std::string>{"loc 'apollo launch 1969' 8", "nasa 'apollo launch 1969' 8",
                                                        "openverse 'apollo launch 1969' 8",
                                                        "wikimedia 'apollo launch 1969' 16 categories"}));
}

TEST_F(ArchiveSearchCases, FailuresCooldownsAndVideos) {
    failures["wikimedia"] = "Wikimedia: HTTP 500 – server-side error";
    failures["loc"] = "Library of Congress: network error – timed out";
    failures["openverse"] = "Openverse: rate limit exceeded – try again in a moment.";
    auto failed = search({"Prague 1968"});
    ASSERT_FALSE(failed);
    // The messages come in source order, Commons, loc, openverse, and without the provider id that
    // the asset search puts in front.
    EXPECT_EQ(failed.error().display(),
              "Archive search failed: Wikimedia: HTTP 500 – server-side error; Library of Congress: network error – "
              "timed out; Openverse: rate limit exceeded – try again in a moment.");

    // One source failing while another's finds are all refused is an empty result.
    failures.erase("loc");
    // The year fits the story, so the caption and title are what get this find refused as a map.
    auto map = archive_find("loc", "m", "Prague 1968", 1968);
    map.caption = "Map of Prague 1968";
    map.candidate.title = map.caption;
    finds["loc Prague 1968"] = {map};
    lines.clear();
    auto refused = search({"Prague 1968"});
    // The other two sources still fail, but loc did answer. A search fails only when nothing was
    // found at all and a source failed; finds that are refused later still count as found.
    ASSERT_TRUE(refused) << refused.error().display();
    EXPECT_TRUE(refused->empty());

    // While Commons cools down it is not asked and names no line.
    failures.clear();
    http::start_host_cooldown("wikimedia");
    lines.clear();
    calls.clear();
    ASSERT_TRUE(search({"Prague 1968"}));
    // The quote after the name matches the form of a result line, such as "Archive wikimedia
    // 'Prague 1968': 0 results".
    for (const auto& line : lines) EXPECT_EQ(line.find("wikimedia '"), std::string::npos) << line;
    for (const auto& call : sorted_calls()) EXPECT_FALSE(call.starts_with("wikimedia")) << call;
    auto missing = search({"  ", ""});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Search query is missing.");

    // A video request goes to the stock search whole and never reaches the archives.
    calls.clear();
    lines.clear();
    ASSERT_TRUE(search_archive_photos({{"Prague 1968", "tanks"}, "video", 6, true}, "", [](std::string_view) {}));
    // Both queries arrive in one call with the limit of 6 and the portrait wish untouched, unlike
    // the fixed 4 of a photo search.
    EXPECT_EQ(sorted_calls(), std::vector<std::string>{"stock 'Prague 1968|tanks' video 6 portrait"});
}

TEST(ArchiveLogFilter, PassesRateLimitsErrorsSkipsAndTheSummaryIndented) {
    std::vector<std::string> seen;
    // The filter wraps another sink and forwards the chosen lines with two spaces in front; the
    // rest vanish without a trace.
    auto filtered = archive_log_filter([&](std::string_view l) { seen.emplace_back(l); });
    filtered("Archive photos: 3 found, 1 usable (year 1931)");
    filtered("Archive loc 'x': error – y");
    filtered("Archive loc 'x': 4 results");
    filtered("openverse: temporarily skipped (rate limit exceeded)");
    filtered("Archive: rejected loc:1 – a map, not a photograph");
    // Three of the five lines pass. The plain result count and the single refusal are held back,
    // as neither is an error, a skip or the summary.
    EXPECT_EQ(seen, (std::vector<std::string>{"  Archive photos: 3 found, 1 usable (year 1931)",
                                              "  Archive loc 'x': error – y",
                                              "  openverse: temporarily skipped (rate limit exceeded)"}));
}

}  // namespace
}  // namespace qb::assets::archive_search_cases
