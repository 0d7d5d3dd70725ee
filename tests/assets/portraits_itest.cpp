// The person portrait search against fakes of Wikidata and Commons under their real host names:
// the Wikidata search and entities with human, birth, death and image claims, the Commons file
// information of one title and the Commons media search.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <set>

#include "assets/portraits.hpp"
#include "http/http.hpp"
#include "platform/platform.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/text_lines.hpp"

namespace qb::assets {
namespace {

using nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Returns the first value under the key. A missing key and an empty value both give "", so the
// tests that expect "" for "maxlag" hold when the parameter was not sent.
std::string pair_value(const Pairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return {};
}

// One statement as wbgetentities gives it: the main snak with its data value, the statement's
// type and id, and its rank ("preferred", "normal" or "deprecated").
json statement(std::string_view property, json value, std::string_view rank = "normal") {
    // The data type follows from the shape of the value: a string such as a file name, an object
    // with "time" such as a birth date, and otherwise an item reference. It has to be worked out
    // before the value is moved into the reply below.
    std::string type = value.is_string() ? "string" : value.contains("time") ? "time" : "wikibase-entityid";
    return {
        {"mainsnak",
         {{"snaktype", "value"}, {"property", property}, {"datavalue", {{"value", std::move(value)}, {"type", type}}}}},
        {"type", "statement"},
        {"id", fmt::format("Q1${}-{}", property, rank)},
        {"rank", rank}};
}

// Wraps one statement of normal rank in an array, because a claim property maps to a list of
// statements. Tests that need several statements or other ranks build the array themselves with
// statement(). Note that the value comes first here and the property second.
json snak(json value, std::string_view property) { return json::array({statement(property, std::move(value))}); }

// The claims of an item: a human unless told otherwise, with optional years and image.
json person_claims(std::optional<int> born, std::optional<int> died, std::optional<std::string> image,
                   std::string_view instance = "Q5") {
    // P31 is "instance of" and Q5 is the Wikidata item for a human; the properties below are birth
    // (P569), death (P570) and image (P18).
    json claims = {{"P31", snak({{"entity-type", "item"}, {"id", instance}}, "P31")}};
    // 1938 becomes "+1938-03-01T00:00:00Z". An absent year leaves the claim out altogether, which
    // is how an item with an unknown birth or death looks to the lookup.
    if (born) claims["P569"] = snak({{"time", fmt::format("+{:04}-03-01T00:00:00Z", *born)}}, "P569");
    if (died) claims["P570"] = snak({{"time", fmt::format("+{:04}-03-01T00:00:00Z", *died)}}, "P570");
    if (image) claims["P18"] = snak(*image, "P18");
    return claims;
}

// The extended metadata wraps each field in an object with a "value". The artist is given as an
// HTML link, so a test that expects the author "Ann Archer" also checks that the markup is
// removed.
json licence_meta(std::string licence) {
    return {{"LicenseShortName", {{"value", std::move(licence)}}},
            {"LicenseUrl", {{"value", "https://creativecommons.org/licenses/by-sa/4.0"}}},
            {"Artist", {{"value", "<a href=\"/wiki/User:Ann\">Ann Archer</a>"}}},
            {"AttributionRequired", {{"value", "true"}}}};
}

// The width and height given are those of the scaled picture, and the original is reported at
// twice that size: 720 and 960 mean a thumbnail of 720x960 and an original of 1440x1920. A
// candidate that reports 720x960 therefore took its size from the thumbnail.
json file_info(const std::string& name, int width, int height, std::string mime = "image/jpeg") {
    // The name goes into the addresses unescaped, so a name with spaces gives an address with
    // spaces, and the expected addresses are written the same way.
    std::string file = "https://upload.wikimedia.org/wikipedia/commons/a/ab/" + name;
    return {{"size", 900'000},
            {"width", width * 2},
            {"height", height * 2},
            {"url", file},
            {"thumburl", "https://upload.wikimedia.org/wikipedia/commons/thumb/a/ab/" + name + "/960px-" + name},
            {"thumbwidth", width},
            {"thumbheight", height},
            {"descriptionurl", "https://commons.wikimedia.org/wiki/File:" + name},
            {"mime", std::move(mime)},
            {"extmetadata", licence_meta("CC BY-SA 4.0")}};
}

class Portraits : public ::testing::Test {
protected:
    // Both handlers read the fixture's maps when a request arrives, not when they are registered.
    // A test can therefore fill or change the maps at any time before it calls find().
    void SetUp() override {
        wikidata.handle("GET", "/w/api.php", [this](const test::SeenRequest& seen) {
            auto q = test::query_pairs(seen.query);
            // Asked to give way while the replicas lag, the API answers 200 with the "maxlag"
            // error and the lag in two headers, as the Wikimedia servers do.
            if (auto maxlag = pair_value(q, "maxlag"); !maxlag.empty() && wikidata_lag_sec > std::stoi(maxlag))
                return test::FakeReply::json(
                           json{{"error",
                                 {{"code", "maxlag"},
                                  {"info", fmt::format("Waiting for 10.64.16.8: {} seconds lagged.", wikidata_lag_sec)},
                                  {"host", "10.64.16.8"},
                                  {"lag", wikidata_lag_sec},
                                  {"type", "db"}}},
                                {"servedby", "mw-api-ext.eqiad.main"}}
                               .dump())
                    .with_header("Retry-After", "5")
                    .with_header("X-Database-Lag", std::to_string(wikidata_lag_sec));
            if (pair_value(q, "action") == "wbsearchentities") {
                json hits = json::array();
                // The language is part of the key, so a test can give ids to one language only. A
                // key that was not registered gives an empty hit list, not an error.
                auto it = searches.find(pair_value(q, "language") + "|" + pair_value(q, "search"));
                if (it != searches.end())
                    for (const auto& id : it->second) hits.push_back({{"id", id}, {"label", "x"}});
                return test::FakeReply::json(json{{"search", hits}}.dump());
            }
            // Every action other than the search is answered as an entity request. Ids that are
            // not in `people` are left out of the reply, so a test may list an id in `searches`
            // without describing it.
            json entities = json::object();
            for (auto id : base_split(pair_value(q, "ids")))
                if (auto it = people.find(id); it != people.end()) entities[id] = {{"claims", it->second}};
            return test::FakeReply::json(json{{"entities", entities}}.dump());
        });
        commons.handle("GET", "/w/api.php", [this](const test::SeenRequest& seen) {
            auto q = test::query_pairs(seen.query);
            // Commons gets two kinds of request at one path. One with "titles" asks for a single
            // file; anything else is taken as a media search.
            if (auto title = pair_value(q, "titles"); !title.empty()) {
                json page = {{"ns", 6}, {"title", title}};
                if (auto it = files.find(title); it != files.end()) {
                    // The page id is the same for every known file, which is where the expected
                    // candidate id "wikimedia:4242" comes from. A page that is not found gets
                    // "missing" and neither an id nor image information.
                    page["pageid"] = 4242;
                    page["imageinfo"] = json::array({it->second});
                } else {
                    page["missing"] = true;
                }
                return test::FakeReply::json(json{{"query", {{"pages", json::array({page})}}}}.dump());
            }
            auto it = media_searches.find(pair_value(q, "gsrsearch"));
            // A search without hits has no "query" member at all, so the lookup must cope with its
            // absence and not just with an empty page list.
            if (it == media_searches.end()) return test::FakeReply::json(R"({"batchcomplete": true})");
            json pages = json::array();
            // The index starts at 1 and follows the order in which the test lists the files, so it
            // stands for the rank of the hit. The page ids run alongside it: 101, 102 and so on.
            int index = 1;
            for (const auto& [name, size] : it->second) {
                auto info = file_info(name, size.first, size.second);
                // Replaces the 960px address of file_info with a 1920px one, so the address of a
                // media search hit differs from that of the same file looked up by title.
                info["thumburl"] =
                    "https://upload.wikimedia.org/wikipedia/commons/thumb/a/ab/" + name + "/1920px-" + name;
                pages.push_back({{"pageid", 100 + index},
                                 {"ns", 6},
                                 {"title", "File:" + name},
                                 {"index", index},
                                 {"imageinfo", json::array({info})}});
                ++index;
            }
            return test::FakeReply::json(json{{"query", {{"pages", pages}}}}.dump());
        });
    }

    // Splits on "|" and keeps empty parts. For "Q1|Q2" the bar at 2 gives "Q1", the next start is
    // 3, no further bar is found and "Q2" ends the loop. The condition allows start to equal the
    // length, so "Q1|" yields "Q1" and an empty part, and an empty input yields one empty part; an
    // empty id then matches nobody in the entity handler.
    static std::vector<std::string> base_split(const std::string& ids) {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start <= ids.size()) {
            auto bar = ids.find('|', start);
            out.push_back(ids.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        return out;
    }

    // The Wikidata requests as "<action> <language or ids> <search>".
    std::vector<std::string> wikidata_calls() const {
        // Keeps the recorded order and repeats, so comparing the whole list checks which requests
        // were sent, in what order, and that there were no others.
        std::vector<std::string> out;
        for (const auto& seen : wikidata.requests()) {
            auto q = test::query_pairs(seen.query);
            if (pair_value(q, "action") == "wbsearchentities")
                out.push_back("search " + pair_value(q, "language") + " " + pair_value(q, "search"));
            else
                out.push_back("entities " + pair_value(q, "ids"));
        }
        return out;
    }

    // Runs the lookup with the fixture's log as its sink. Lines add up over several calls in one
    // test, so a test that checks the log of a later call clears it first.
    std::optional<AssetCandidate> find(std::string_view name, std::optional<std::int32_t> year) {
        return find_person_portrait(name, year, [this](std::string_view line) { log.emplace_back(line); });
    }

    // Members are built in the order written and destroyed in reverse, so the seam and the clock
    // are in place before the two services start and outlive them.
    test::CleanHttpSeam seam;
    test::FakeClock clock;
    test::FakeService wikidata{{.tls = true, .hosts = {"www.wikidata.org"}}};
    test::FakeService commons{{.tls = true, .hosts = {"commons.wikimedia.org"}}};
    // The replication lag the Wikidata fake reports to a request that sends "maxlag".
    int wikidata_lag_sec = 0;
    std::map<std::string, std::vector<std::string>> searches;  // "<language>|<text>" → ids
    std::map<std::string, json> people;                        // id → claims
    std::map<std::string, json> files;                         // "File:<name>" → file information
    // Full search text, including "filetype:bitmap", to its hits in rank order; each hit is a file
    // name with the width and height of its scaled picture.
    std::map<std::string, std::vector<std::pair<std::string, std::pair<int, int>>>> media_searches;
    std::vector<std::string> log;
};

// In 1950 someone born in 1939 would be 11 and someone born in 1938 would be 12, so the pair pins
// the youngest accepted age at 12.
TEST_F(Portraits, WithTheYear1950OneBornIn1939IsPassedOverForTheNextIdBornIn1938) {
    searches["en|Karel Novák"] = {"Q1", "Q2", "Q3"};
    people["Q1"] = person_claims(1939, std::nullopt, "Young Novak.jpg");
    people["Q2"] = person_claims(1938, 1990, "Karel Novak 1950.jpg");
    // Q3 fits the year as well, so taking Q2 shows that the order of the search hits decides
    // between items that fit. Neither Q1 nor Q3 has its file registered; choosing one of them
    // would end at a missing page.
    people["Q3"] = person_claims(1900, std::nullopt, "Old Novak.jpg");
    files["File:Karel Novak 1950.jpg"] = file_info("Karel Novak 1950.jpg", 720, 960);

    auto found = find("Karel Novák", 1950);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "wikimedia:4242");
    EXPECT_EQ(
        found->url,
        "https://upload.wikimedia.org/wikipedia/commons/thumb/a/ab/Karel Novak 1950.jpg/960px-Karel Novak 1950.jpg");
    // The scaled picture serves both as the picture and as its preview.
    EXPECT_EQ(found->thumb_url, found->url);
    EXPECT_EQ(found->width, 720u);
    EXPECT_EQ(found->height, 960u);
    EXPECT_EQ(found->title, "Karel Novak 1950.jpg");
    EXPECT_EQ(found->author, "Ann Archer");
    EXPECT_EQ(found->license, "CC BY-SA 4.0");
    EXPECT_TRUE(found->attribution_required);
    EXPECT_EQ(found->query, "Karel Novák");
    // The English search gave ids, so neither the Czech nor the Russian one was asked.
    EXPECT_EQ(wikidata_calls(), (std::vector<std::string>{"search en Karel Novák", "entities Q1|Q2|Q3"}));
    EXPECT_EQ(log,
              (std::vector<std::string>{"Portrait Karel Novák: Wikidata Q2 → Karel Novak 1950.jpg (CC BY-SA 4.0)"}));
}

// The user cancels while Wikidata answers the first search: no further request goes out, to
// Wikidata or to Commons, and the search ends with nothing and without a failure line.
TEST_F(Portraits, ACancelDuringTheFirstSearchSendsNoFurtherRequest) {
    // Atomic because the handler sets the flag while the lookup is waiting for that same reply.
    std::atomic<bool> cancelled{false};
    // Takes the place of the fixture's handler. The reply is a normal empty result, which would
    // otherwise lead on to the Czech search, so only the flag can explain why the requests stop.
    wikidata.handle("GET", "/w/api.php", [&](const test::SeenRequest&) {
        cancelled = true;
        return test::FakeReply::json(R"({"search": []})");
    });
    // Attaches the flag to this thread for the rest of the test. It is declared after the flag, so
    // it is gone before the flag is destroyed.
    const platform::ThreadCancelScope scope(&cancelled);
    EXPECT_FALSE(find("Karel Novák", 1950));
    EXPECT_EQ(wikidata.requests().size(), 1u);
    EXPECT_TRUE(commons.requests().empty());
    EXPECT_EQ(log, std::vector<std::string>{});
}

// For 1950 the rows sit on both sides of each limit. A birth in 1938 is accepted and one in 1939
// refused, 12 years before being the latest; a death in 1945 is accepted and one in 1944 refused,
// 5 years before being the earliest.
TEST_F(Portraits, TheLifetimeWindowRefusesLateBirthsAndEarlyDeathsButNeverUnknownYears) {
    struct Row {
        std::optional<int> born, died;
        std::optional<std::int32_t> year;
        bool found;
    };
    // The last row has impossible dates, born 1990 and died 1800, and is still found, because
    // without a year there is no window to check against.
    const std::vector<Row> rows = {
        {1938, std::nullopt, 1950, true},  {1939, std::nullopt, 1950, false},        {std::nullopt, 1945, 1950, true},
        {std::nullopt, 1944, 1950, false}, {std::nullopt, std::nullopt, 1950, true}, {1990, 1800, std::nullopt, true},
    };
    files["File:P.jpg"] = file_info("P.jpg", 600, 800);
    for (const auto& row : rows) {
        searches["en|Ema Dušková"] = {"Q7"};
        // Overwrites the same item for each row, so only the years differ. A refused row goes on
        // to the Commons search, which has no entry for this name, and so ends with nothing.
        people["Q7"] = person_claims(row.born, row.died, "P.jpg");
        auto found = find("Ema Dušková", row.year);
        // The message prints an unknown year as 0.
        EXPECT_EQ(found.has_value(), row.found) << row.born.value_or(0) << " " << row.died.value_or(0);
    }
}

// Ids are registered only under the Cyrillic spelling, so the portrait can be found only if "Jurij
// Gagarin" was rewritten as "Юрий Гагарин" for the Russian search. The English transcription is
// not tried, since the first form already gave ids.
TEST_F(Portraits, WithoutEnglishIdsTheCzechAndThenTheRussianSearchWithTheCyrillicFormAreAsked) {
    searches["ru|Юрий Гагарин"] = {"Q9"};
    people["Q9"] = person_claims(1934, 1968, "Gagarin.jpg");
    files["File:Gagarin.jpg"] = file_info("Gagarin.jpg", 700, 900);

    auto found = find("Jurij Gagarin", 1961);
    ASSERT_TRUE(found);
    EXPECT_EQ(wikidata_calls(), (std::vector<std::string>{"search en Jurij Gagarin", "search cs Jurij Gagarin",
                                                          "search ru Юрий Гагарин", "entities Q9"}));
    auto sent = test::query_pairs(wikidata.requests().front().query);
    // Compares the complete parameter list in order, so an added, dropped or moved parameter fails
    // the test.
    EXPECT_EQ(sent, (Pairs{{"action", "wbsearchentities"},
                           {"search", "Jurij Gagarin"},
                           {"language", "en"},
                           {"uselang", "en"},
                           {"type", "item"},
                           {"limit", "7"},
                           {"format", "json"}}));
    // A user waits for the portrait: no read of it asks the servers to give way.
    auto info = test::query_pairs(commons.requests().front().query);
    EXPECT_EQ(pair_value(info, "titles"), "File:Gagarin.jpg");
    for (const auto& seen : wikidata.requests()) EXPECT_EQ(pair_value(test::query_pairs(seen.query), "maxlag"), "");
    for (const auto& seen : commons.requests()) EXPECT_EQ(pair_value(test::query_pairs(seen.query), "maxlag"), "");
}

TEST_F(Portraits, TheImageClaimIsThePreferredOneElseANormalOneAndNeverADeprecatedOne) {
    // One item with several image statements, and the file expected from them; no value means that
    // no statement may be used.
    struct Case {
        std::vector<std::pair<std::string, std::string>> images;  // file name and rank, in claim order
        std::optional<std::string> taken;
    };
    // In turn: a preferred statement beats an earlier normal one, a deprecated one is passed over
    // even when it comes first, the first of two normal ones wins, and a deprecated one alone
    // counts as no image.
    const std::vector<Case> cases = {
        {{{"Novak old.jpg", "normal"}, {"Novak 1950.jpg", "preferred"}}, "Novak 1950.jpg"},
        {{{"Not Novak.jpg", "deprecated"}, {"Novak 1950.jpg", "normal"}}, "Novak 1950.jpg"},
        {{{"Novak 1950.jpg", "normal"}, {"Novak old.jpg", "normal"}}, "Novak 1950.jpg"},
        {{{"Not Novak.jpg", "deprecated"}}, std::nullopt},
    };
    // All three files exist on Commons with the same acceptable size, so a wrong choice shows up
    // as a wrong title and is not hidden by a missing page.
    for (const char* name : {"Novak old.jpg", "Novak 1950.jpg", "Not Novak.jpg"})
        files[std::string("File:") + name] = file_info(name, 720, 960);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.images.front().first + " " + c.images.front().second);
        searches["en|Karel Novák"] = {"Q2"};
        auto claims = person_claims(1938, 1990, std::nullopt);
        // The claims were built without an image, so the list starts empty and is filled in the
        // order of the case, which the tie between two normal statements depends on.
        claims["P18"] = json::array();
        for (const auto& [file, rank] : c.images) claims["P18"].push_back(statement("P18", file, rank));
        people["Q2"] = claims;
        // Removes the success lines of the earlier cases; without this the check for an empty log
        // in the last case would fail.
        log.clear();
        auto found = find("Karel Novák", 1950);
        if (c.taken) {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->title, *c.taken);
        } else {
            // The Commons search has nothing either.
            EXPECT_FALSE(found);
            // An item without a usable image is not reported; it is treated like a name that was
            // not found.
            EXPECT_TRUE(log.empty());
        }
    }
}

// The fake reports its lag of 7 seconds only to a request whose "maxlag" is below 7. The lookup
// sends no such parameter, so both of its requests get normal answers and nothing gives cause for
// a cooldown.
TEST_F(Portraits, AWikidataThatLagsStillAnswersTheLookupAndStartsNoCooldown) {
    wikidata_lag_sec = 7;
    searches["en|Karel Novák"] = {"Q2"};
    people["Q2"] = person_claims(1938, 1990, "Karel Novak 1950.jpg");
    files["File:Karel Novak 1950.jpg"] = file_info("Karel Novak 1950.jpg", 720, 960);
    auto found = find("Karel Novák", 1950);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, "Karel Novak 1950.jpg");
    EXPECT_EQ(wikidata_calls(), (std::vector<std::string>{"search en Karel Novák", "entities Q2"}));
    EXPECT_FALSE(http::host_in_cooldown("wikidata"));
    EXPECT_EQ(log,
              (std::vector<std::string>{"Portrait Karel Novák: Wikidata Q2 → Karel Novak 1950.jpg (CC BY-SA 4.0)"}));
}

TEST_F(Portraits, AnSvgWikidataImageIsRefusedAndTheNextFormFindsAnotherItem) {
    // Two forms: the name as written and its English transcription.
    searches["en|Jurij Gagarin"] = {"Q11"};
    // The claim already carries the "File:" prefix, unlike the other image claims in these tests,
    // to check that the title sent to Commons has it only once.
    people["Q11"] = person_claims(1934, 1968, "File:Gagarin.svg");
    // The size and licence equal those of the accepted picture below, so the media type is the
    // only reason left for refusing this one.
    files["File:Gagarin.svg"] = file_info("Gagarin.svg", 700, 900, "image/svg+xml");
    searches["en|Yuriy Gagarin"] = {"Q12"};
    people["Q12"] = person_claims(1934, 1968, "Gagarin 1961.jpg");
    files["File:Gagarin 1961.jpg"] = file_info("Gagarin 1961.jpg", 700, 900);

    auto found = find("Jurij Gagarin", 1961);
    ASSERT_TRUE(found);
    // The candidate records the form that led to it, while the log lines keep the name the caller
    // asked for.
    EXPECT_EQ(found->query, "Yuriy Gagarin");
    EXPECT_EQ(log,
              (std::vector<std::string>{
                  "Portrait Jurij Gagarin: the Wikidata image (File:Gagarin.svg) has no free licence / is too small",
                  "Portrait Jurij Gagarin: Wikidata Q12 → Gagarin 1961.jpg (CC BY-SA 4.0)"}));
    // The leading "File:" of the Wikidata name is not doubled.
    EXPECT_EQ(pair_value(test::query_pairs(commons.requests().front().query), "titles"), "File:Gagarin.svg");
}

// The limit for "upright" lies at a width of 1.25 times the height: 1001x800 is just over it and
// 1000x800 exactly on it, so the first hit is refused and the third accepted. The second is tall
// enough but its name lacks "Karel". An accepted picture may thus still be somewhat wider than
// tall.
TEST_F(Portraits, TheCommonsSearchTakesTheFirstUprightResultThatNamesTheFirstName) {
    media_searches["Karel Čapek filetype:bitmap"] = {{"Karel Čapek 1920.jpg", {1001, 800}},
                                                     {"Čapek brothers.jpg", {600, 800}},
                                                     {"Karel Čapek 1921.jpg", {1000, 800}}};

    auto found = find("Karel Čapek", std::nullopt);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, "Karel Čapek 1921.jpg");
    EXPECT_EQ(found->width, 1000u);
    EXPECT_EQ(log,
              (std::vector<std::string>{"Portrait Karel Čapek: Commons search → Karel Čapek 1921.jpg (CC BY-SA 4.0)"}));
    // Every language was asked for both forms (the name and its transcription) before the Commons search.
    EXPECT_EQ(wikidata_calls(),
              (std::vector<std::string>{"search en Karel Čapek", "search cs Karel Čapek", "search ru Карел Чапек",
                                        "search en Karel Chapek", "search cs Karel Chapek", "search ru Карел Хапек"}));
}

// With no hits anywhere, two forms times two queries give four Commons requests. Each form is
// asked plainly and then with "portrait" before the next form is tried. Finding nothing is a
// normal result and leaves no log line.
TEST_F(Portraits, TheCommonsSearchTriesTheFirstTwoFormsEachWithItsPortraitQueryAndEndsQuietly) {
    auto found = find("Karel Čapek", std::nullopt);
    EXPECT_FALSE(found);
    EXPECT_TRUE(log.empty());
    std::vector<std::string> asked;
    for (const auto& seen : commons.requests()) {
        asked.push_back(pair_value(test::query_pairs(seen.query), "gsrsearch"));
        // The lookup is one a user waits for, so it asks the servers to give way nowhere.
        EXPECT_EQ(pair_value(test::query_pairs(seen.query), "maxlag"), "");
    }
    for (const auto& seen : wikidata.requests()) EXPECT_EQ(pair_value(test::query_pairs(seen.query), "maxlag"), "");
    EXPECT_EQ(asked,
              (std::vector<std::string>{"Karel Čapek filetype:bitmap", "Karel Čapek portrait filetype:bitmap",
                                        "Karel Chapek filetype:bitmap", "Karel Chapek portrait filetype:bitmap"}));
}

// The title "Dr." does not count as a part of the name, which leaves one word, too little to
// search for. The lookup returns before it contacts either service.
TEST_F(Portraits, AOneWordNameMakesNoRequestAndNoLine) {
    EXPECT_FALSE(find("Dr. Čapek", 1930));
    EXPECT_TRUE(wikidata.requests().empty());
    EXPECT_TRUE(commons.requests().empty());
    EXPECT_TRUE(log.empty());
}

// A failure at Wikidata ends that half of the lookup but not the whole of it.
TEST_F(Portraits, AFailedWikidataRequestIsLoggedAndTheCommonsSearchFollows) {
    wikidata.on("GET", "/w/api.php", test::FakeReply::text("no", 400));
    media_searches["Karel Čapek filetype:bitmap"] = {{"Karel Čapek.jpg", {600, 800}}};
    auto found = find("Karel Čapek", std::nullopt);
    ASSERT_TRUE(found);
    // Must stop the test on a mismatch, because the next check reads the first line. The second
    // line is the one for the Commons hit.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].starts_with("Portrait Karel Čapek: Wikidata – Wikimedia: HTTP 400")) << log[0];
    // One request in total: after the failure neither the other languages nor the transcribed form
    // are tried at Wikidata.
    EXPECT_EQ(wikidata.requests().size(), 1u);
}

// The two services cool down under separate names, "wikidata" and "wikimedia", so both are started
// here. The skipped Wikidata half adds no line of its own, which leaves the line about the photo
// search as the only one.
TEST_F(Portraits, ACoolingCommonsHostSkipsThePhotoSearchWithItsLine) {
    http::start_host_cooldown("wikidata");
    http::start_host_cooldown("wikimedia");
    EXPECT_FALSE(find("Karel Čapek", std::nullopt));
    EXPECT_TRUE(wikidata.requests().empty());
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Portrait Karel Čapek: Wikimedia Commons is temporarily rate-limiting – photo search skipped"}));
}

}  // namespace
}  // namespace qb::assets
