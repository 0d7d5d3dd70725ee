// The licence promise of the footage search, end to end: every source's fake (Commons, Openverse,
// the Library of Congress, NASA, the Internet Archive, HTTPS on 127.0.0.1 behind the real host
// names) and the cloud stand-in's stock search serve refused items beside good ones, and
// search_assets and search_archive_photos hand back only the good ones, each with the licence,
// licence link, attribution flag, author and source page its source gives.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

#include <fmt/format.h>

#include "assets/asset_search_fixture.hpp"
#include "assets/assets.hpp"
#include "assets/commons.hpp"
#include "support/fake_clock.hpp"
#include "support/text_lines.hpp"

namespace qb::assets::licence_promise {
namespace {

using nlohmann::json;

// Builds one page of a Commons answer. The id returns in the candidate's id, so 501 becomes
// "wikimedia:501", and each metadata pair is wrapped as a value with its source. A field that is
// left out of `meta` is missing from the answer, which is how a file without a licence is made.
json commons_file(std::uint64_t id, const std::string& name, std::initializer_list<std::pair<const char*, json>> meta) {
    // Starts as an explicit empty object, because a default json value is null and would stay null
    // for a file without metadata.
    json extmetadata = json::object();
    for (const auto& [key, value] : meta) extmetadata[key] = {{"value", value}, {"source", "commons-desc-page"}};
    const std::string file = "https://upload.wikimedia.org/wikipedia/commons/a/ab/" + name;
    // nlohmann turns a braced list of name and value pairs into an object, so every real array
    // here is spelled out with json::array. Dropping that call could change the shape of the
    // answer without a compile error.
    return {{"pageid", id},
            {"ns", 6},
            {"title", "File:" + name},
            {"index", id},
            {"imageinfo", json::array({{{"size", 2'000'000},
                                        {"width", 3200},
                                        {"height", 2400},
                                        {"url", file},
                                        {"thumburl", "https://upload.wikimedia.org/wikipedia/commons/thumb/a/ab/" +
                                                         name + "/1920px-" + name},
                                        {"thumbwidth", 1920},
                                        {"thumbheight", 1440},
                                        {"descriptionurl", "https://commons.wikimedia.org/wiki/File:" + name},
                                        {"mime", "image/jpeg"},
                                        {"extmetadata", extmetadata}}})}};
}

// Every Commons file search and media search answers these files.
json commons_files_answer() {
    // Only 501 may survive. The others each miss in their own way: 502 is marked as fair use and
    // non-free, 503 is public domain with a category that names only the US, 504 has a licence the
    // gate does not know, and 505 has none. All of them carry the Prague category, so the licence
    // is what tells them apart.
    return {
        {"batchcomplete", true},
        {"query",
         {{"pages",
           json::array({
               commons_file(501, "Prague_harbour_1968.jpg",
                            {{"LicenseShortName", "CC BY-SA 4.0"},
                             {"LicenseUrl", "https://creativecommons.org/licenses/by-sa/4.0"},
                             {"Artist", "Ada Lens"},
                             {"AttributionRequired", "true"},
                             {"Categories", "Prague 1968|Harbours"},
                             {"DateTimeOriginal", "1968"}}),
               commons_file(502, "Prague_harbour_poster.jpg",
                            {{"LicenseShortName", "Fair use"}, {"NonFree", "true"}, {"Categories", "Prague 1968"}}),
               commons_file(503, "Prague_harbour_us.jpg",
                            {{"LicenseShortName", "Public domain"},
                             {"Categories", "PD-US-expired|Prague 1968"},
                             {"DateTimeOriginal", "1968"}}),
               commons_file(504, "Prague_harbour_gfdl.jpg",
                            {{"LicenseShortName", "GFDL"}, {"Artist", "Old Uploader"}, {"Categories", "Prague 1968"}}),
               commons_file(505, "Prague_harbour_unlicensed.jpg",
                            {{"Artist", "Nobody Said"}, {"Categories", "Prague 1968"}}),
           })}}}};
}

// The licence comes in two parts that the search joins: "by" and "4.0" become "CC BY 4.0". The
// entry "ov-nc" is refused for its licence. "ov-wiki" has a usable licence but names wikimedia as
// its source; the general search keeps it and the archive photo search does not.
constexpr std::string_view openverse_answer = R"({"result_count": 3, "results": [
    {"id": "ov-good", "title": "Prague 1968 harbour", "url": "https://images.openverse.example/good.jpg",
     "foreign_landing_url": "https://www.flickr.com/photos/ana/1968", "creator": "Ana", "source": "flickr",
     "license": "by", "license_version": "4.0", "license_url": "https://creativecommons.org/licenses/by/4.0/",
     "width": 1600, "height": 1200},
    {"id": "ov-nc", "title": "Prague 1968 harbour at night", "url": "https://images.openverse.example/nc.jpg",
     "creator": "Ben", "source": "flickr", "license": "by-nc", "license_version": "4.0", "width": 1600, "height": 1200},
    {"id": "ov-wiki", "title": "Prague 1968 harbour crane", "url": "https://images.openverse.example/wiki.jpg",
     "creator": "Cid", "source": "wikimedia", "license": "by", "license_version": "4.0", "width": 1600,
     "height": 1200}]})";

// The two items have the same form and differ in their rights sentence: the first states no known
// restrictions, the second that the rights were not evaluated, and only the first is kept. The
// last part of the item link becomes the candidate's id, as in "loc:2018000001".
constexpr std::string_view loc_answer = R"({"results": [
    {"id": "https://www.loc.gov/item/2018000001/", "title": "Prague 1968, street scene",
     "rights_advisory": "No known restrictions on publication.",
     "image_url": ["https://tile.loc.gov/iiif/a/full/pct:12.5/0/default.jpg#h=1200&w=1600"]},
    {"id": "https://www.loc.gov/item/2018000002/", "title": "Prague 1968, crowd",
     "rights_advisory": "Rights status not evaluated.",
     "image_url": ["https://tile.loc.gov/iiif/b/full/pct:12.5/0/default.jpg#h=1200&w=1600"]}]})";

json nasa_photo(const std::string& id, const std::string& description) {
    return {{"href", "https://images-assets.nasa.gov/image/" + id + "/collection.json"},
            {"data", json::array({{{"nasa_id", id},
                                   {"title", "Apollo launch " + id},
                                   {"description", description},
                                   {"photographer", "Neil Camera"}}})},
            {"links", json::array({{{"href", "https://images-assets.nasa.gov/image/" + id + "/orig.jpg"},
                                    {"width", 3000},
                                    {"height", 2000},
                                    {"rel", "canonical"},
                                    {"render", "image"}}})}};
}

// Each test runs against the same set of fakes, filled in SetUp. A test changes the outcome by
// signing in or not, and by replacing single answers before it searches.
class LicencePromise : public fixtures::AssetSearchStandinTest {
protected:
    void SetUp() override {
        start("cc");
        if (HasFatalFailure()) return;
        // Commons answers are cached outside the fixture, so an answer from an earlier test could
        // otherwise be served without asking this fake.
        commons_response_cache().clear();
        // The real sources; the video platform is switched to Creative Commons only, so it is
        // never asked, and the cloud's excerpt label is refused.
        update_asset_search_sources([](AssetSearchSources& s) { s = default_asset_search_sources(); });

        commons.handle("GET", "/w/api.php", [this](const test::SeenRequest& seen) {
            // Looked up on every request, so a test can break Commons after SetUp has already
            // installed the handler.
            if (commons_broken) return test::FakeReply::text("broken", 500);
            // One path serves several kinds of request, told apart by their parameters. A plain
            // list search finds nothing, a generator search gets the five files, and everything
            // else gets an empty answer, so the files arrive by one route only.
            std::string list, generator;
            for (const auto& [k, v] : test::query_pairs(seen.query)) {
                if (k == "list") list = v;
                if (k == "generator") generator = v;
            }
            if (list == "search") return test::FakeReply::json(R"({"batchcomplete": true, "query": {"search": []}})");
            if (generator == "search") return test::FakeReply::json(commons_files_answer().dump());
            return test::FakeReply::json(R"({"batchcomplete": true, "query": {}})");
        });
        // These are fixed answers. A test may call `on` again for the same path to replace one of
        // them.
        openverse.on("GET", "/v1/images/", test::FakeReply::json(std::string(openverse_answer)));
        loc.on("GET", "/photos/", test::FakeReply::json(std::string(loc_answer)));
        nasa.handle("GET", "/search", [](const test::SeenRequest& seen) {
            // Video searches get an empty list. Without this branch the two photos would be handed
            // out as videos too.
            if (seen.query.find("media_type=video") != std::string::npos)
                return test::FakeReply::json(R"({"collection": {"items": []}})");
            return test::FakeReply::json(
                json{{"collection",
                      {{"items", json::array({nasa_photo("good", "The Saturn V lifts off."),
                                              nasa_photo("press", "\u00a9 1969 Press Agency, all rights reserved")})}}}}
                    .dump());
        });
        serve_archive();
    }
    void TearDown() override {
        // The base class is taken down first and the cache is cleared after it, so nothing stored
        // up to that point reaches the next test.
        AssetSearchStandinTest::TearDown();
        commons_response_cache().clear();
    }

    // Two films: one in the public domain, one whose licence link is non-commercial.
    void serve_archive() {
        auto doc = [](const std::string& id, const std::string& licence) {
            return json{{"identifier", id}, {"title", "Launch film"}, {"licenseurl", licence}, {"year", 1969}};
        };
        // The search lists both films with their licence links, so the non-commercial one can be
        // refused from this answer alone, before its files are looked up.
        archive.on(
            "GET", "/advancedsearch.php",
            test::FakeReply::json(
                json{{"response",
                      {{"docs", json::array({doc("LaunchFilm1969", "http://creativecommons.org/publicdomain/mark/1.0/"),
                                             doc("NcFilm1969", "http://creativecommons.org/licenses/by-nc/3.0/")})}}}}
                    .dump()));
        // The refused film gets a working file list as well. If it were requested, the request
        // would succeed and be counted, so a count of zero really shows that it was dropped
        // earlier.
        for (const std::string id : {"LaunchFilm1969", "NcFilm1969"}) {
            json files = json::array(
                {{{"name", id + ".mp4"}, {"format", "h.264"}, {"width", "640"}, {"height", "480"}, {"length", "100"}}});
            // One thumbnail for every ten seconds of the 100-second film, ten in all. The time is
            // padded to six digits, as in "LaunchFilm1969_000010.jpg".
            for (int t = 0; t < 100; t += 10)
                files.push_back({{"name", fmt::format("{}.thumbs/{}_{:06d}.jpg", id, id, t)}, {"format", "Thumbnail"}});
            // The collection "prelinger" is what the film's author credit, "Prelinger Archives
            // (archive.org)", is derived from.
            archive.on("GET", "/metadata/" + id,
                       test::FakeReply::json(
                           json{{"files", files}, {"metadata", {{"collection", json::array({"prelinger"})}}}}.dump()));
        }
    }
    test::FakeClock clock;
    // Atomic because the test sets it while the fake service reads it in its handler.
    std::atomic<bool> commons_broken = false;
    test::FakeService commons{{.tls = true, .hosts = {"commons.wikimedia.org"}}};
    test::FakeService openverse{{.tls = true, .hosts = {"api.openverse.org"}}};
    test::FakeService loc{{.tls = true, .hosts = {"www.loc.gov"}}};
    test::FakeService nasa{{.tls = true, .hosts = {"images-api.nasa.gov"}}};
    test::FakeService archive{{.tls = true, .hosts = {"archive.org"}}};
};

// The result points into the given list, so it is valid only as long as that list lives and is not
// changed. A missing id gives nullptr, which the tests check before they read a field.
const AssetCandidate* find_id(const std::vector<AssetCandidate>& list, std::string_view id) {
    for (const auto& c : list)
        if (c.id == id) return &c;
    return nullptr;
}

TEST_F(LicencePromise, TheCloudAndTheTopicSourcesGiveOnlyUsableMaterialWithItsCredits) {
    // Being signed in brings the cloud's stock search into play, which the first query is meant
    // for. The second one matches the titles of the NASA photos and the year of the films.
    sign_in("promise@example.com");
    auto found = search_assets({{"city night", "apollo launch 1969"}, "any", 4, false}, sink());
    ASSERT_TRUE(found) << found.error().display();

    // The stand-in's street entries: all rights reserved, an excerpt label outside the mode
    // "any" and a non-commercial licence are dropped; three remain.
    EXPECT_TRUE(logged("ORVANTE Cloud: 3 footage candidates")) << test::joined_or_none(lines);
    EXPECT_TRUE(logged("youtube: skipped – API key missing"));
    // Every result goes through the licence check once more, where an empty answer means no
    // objection. The lines after it name the items that must not appear, so a refused one is
    // reported by its id.
    for (const auto& c : *found) {
        EXPECT_EQ(check_asset_licence(c), std::nullopt) << c.id;
        EXPECT_NE(c.provider, "youtube") << c.id;
        // Searched as a part of the id, because film ids carry more text after the identifier.
        EXPECT_EQ(c.id.find("NcFilm"), std::string::npos) << c.id;
        EXPECT_NE(c.id, "nasa:image:press");
    }
    const auto* clip = find_id(*found, "pexels:video:41101");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->license, "Pexels License");
    EXPECT_EQ(clip->license_url, "https://www.pexels.com/license/");
    // A stock licence asks for no credit, unlike the CC BY photo below. The flag has to follow the
    // licence and not the way the item was found.
    EXPECT_FALSE(clip->attribution_required);
    EXPECT_EQ(clip->author, "Mara Lind");
    EXPECT_EQ(clip->source_page, "https://www.pexels.com/video/41101/");
    // This photo comes through the cloud, so its id holds the file title. Files found on Commons
    // directly have the page number instead, as in "wikimedia:501".
    const auto* street = find_id(*found, "wikimedia:File:Night_street_in_the_rain.jpg");
    ASSERT_TRUE(street);
    EXPECT_EQ(street->license, "CC BY 4.0");
    EXPECT_TRUE(street->attribution_required);
    EXPECT_TRUE(find_id(*found, "pixabay:photo:52101"));

    const auto* photo = find_id(*found, "nasa:image:good");
    ASSERT_TRUE(photo) << test::joined_or_none(lines);
    EXPECT_EQ(photo->license, "Public domain (NASA media usage guidelines)");
    EXPECT_EQ(photo->license_url, "https://www.nasa.gov/nasa-brand-center/images-and-media/");
    EXPECT_FALSE(photo->attribution_required);
    // The credit is put together from the agency and the photographer named in the entry.
    EXPECT_EQ(photo->author, "NASA – Neil Camera");
    EXPECT_EQ(photo->source_page, "https://images.nasa.gov/details/good");

    // The film's full id is not fixed here, so it is found by its beginning. The pointer leads
    // into `found` and stays null if no film was kept.
    const AssetCandidate* film = nullptr;
    for (const auto& c : *found)
        if (c.id.starts_with("archive:LaunchFilm1969:")) film = &c;
    ASSERT_TRUE(film) << test::joined_or_none(lines);
    EXPECT_EQ(film->license, "Public domain");
    // The source gave this link with http. The candidate carries the https form, so the two
    // strings differ on purpose.
    EXPECT_EQ(film->license_url, "https://creativecommons.org/publicdomain/mark/1.0/");
    EXPECT_FALSE(film->attribution_required);
    EXPECT_EQ(film->author, "Prelinger Archives (archive.org)");
    EXPECT_EQ(film->source_page, "https://archive.org/details/LaunchFilm1969");
    // The non-commercial film was turned down on its search entry, and its file list was never
    // requested.
    EXPECT_EQ(archive.count("/metadata/NcFilm1969"), 0u);
}

TEST_F(LicencePromise, TheFreeSourcesNameTheGatesRefusalsAndKeepTheRest) {
    // Signed out: Commons and Openverse are asked directly.
    auto found = search_assets({{"harbour"}, "image", 4, false}, sink());
    ASSERT_TRUE(found) << found.error().display();
    // A refusal is logged with the item's id and the reason, and an unknown licence is told apart
    // from a missing one.
    EXPECT_TRUE(logged("Rejected wikimedia:504 – unknown licence 'GFDL'")) << test::joined_or_none(lines);
    EXPECT_TRUE(logged("Rejected wikimedia:505 – missing licence")) << test::joined_or_none(lines);
    EXPECT_TRUE(
        logged("Rejected openverse:ov-nc – licence CC BY-NC 4.0 does not allow commercial use or modifications"))
        << test::joined_or_none(lines);
    std::set<std::string> ids;
    for (const auto& c : *found) ids.insert(c.id);
    // The whole set is compared, so this also proves that the fair use file 502 and the US-only
    // file 503 are gone, although no log line is checked for them.
    EXPECT_EQ(ids, (std::set<std::string>{"wikimedia:501", "openverse:ov-good", "openverse:ov-wiki"}));

    const auto* commons_photo = find_id(*found, "wikimedia:501");
    ASSERT_TRUE(commons_photo);
    EXPECT_EQ(commons_photo->license, "CC BY-SA 4.0");
    // The link is passed on exactly as Commons gave it, without a closing slash, whereas the
    // Openverse link below keeps its slash.
    EXPECT_EQ(commons_photo->license_url, "https://creativecommons.org/licenses/by-sa/4.0");
    EXPECT_TRUE(commons_photo->attribution_required);
    EXPECT_EQ(commons_photo->author, "Ada Lens");
    EXPECT_EQ(commons_photo->source_page, "https://commons.wikimedia.org/wiki/File:Prague_harbour_1968.jpg");
    const auto* open_photo = find_id(*found, "openverse:ov-good");
    ASSERT_TRUE(open_photo);
    EXPECT_EQ(open_photo->license, "CC BY 4.0");
    EXPECT_EQ(open_photo->license_url, "https://creativecommons.org/licenses/by/4.0/");
    EXPECT_TRUE(open_photo->attribution_required);
    // Openverse credits join the creator with the site the picture comes from. The source page is
    // the landing page on that site, not the image file.
    EXPECT_EQ(open_photo->author, "Ana (flickr)");
    EXPECT_EQ(open_photo->source_page, "https://www.flickr.com/photos/ana/1968");
}

TEST_F(LicencePromise, TheArchivePhotoSearchKeepsOnlyFreePhotographsOfItsTime) {
    // Signed in on purpose: without an account the check further down, that the cloud was not
    // asked, would prove nothing.
    sign_in("promise@example.com");
    auto found = search_archive_photos({{"Prague 1968"}, "image", 4, false}, "", sink());
    ASSERT_TRUE(found) << found.error().display() << "\n" << test::joined_or_none(lines);
    std::set<std::string> ids;
    for (const auto& c : *found) ids.insert(c.id);
    // Compared with the general search, the photo from the Library of Congress is added and
    // "openverse:ov-wiki" is missing, since its source is wikimedia. The library's second item is
    // absent because its rights were not evaluated.
    EXPECT_EQ(ids, (std::set<std::string>{"wikimedia:501", "loc:2018000001", "openverse:ov-good"}))
        << test::joined_or_none(lines);
    EXPECT_TRUE(logged("Archive: rejected wikimedia:504 – unknown licence 'GFDL'")) << test::joined_or_none(lines);
    EXPECT_TRUE(logged("Archive: rejected wikimedia:505 – missing licence"));
    EXPECT_TRUE(
        logged("Archive: rejected openverse:ov-nc – licence CC BY-NC 4.0 does not allow commercial use or "
               "modifications"));
    // No modern stock for a story of 1968: the cloud is not asked.
    auto sent = standin->requests("/v1/assets/search");
    // The outer check makes sure that the request log could be read. Only then does an empty list
    // mean that no request was sent.
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->empty());

    const auto* library = find_id(*found, "loc:2018000001");
    ASSERT_TRUE(library);
    EXPECT_EQ(library->license, "No known restrictions (Library of Congress)");
    EXPECT_EQ(library->license_url, "https://www.loc.gov/legal/");
    EXPECT_EQ(library->source_page, "https://www.loc.gov/item/2018000001/");
    EXPECT_EQ(library->author, "Library of Congress");
    // The credit flag is set even though no restrictions are known, so the library is still named.
    // The item gives no author, and the library itself stands in that field.
    EXPECT_TRUE(library->attribution_required);
    const auto* commons_photo = find_id(*found, "wikimedia:501");
    ASSERT_TRUE(commons_photo);
    EXPECT_EQ(commons_photo->license, "CC BY-SA 4.0");
    EXPECT_EQ(commons_photo->author, "Ada Lens");
    EXPECT_TRUE(commons_photo->attribution_required);
}

TEST_F(LicencePromise, AnArchiveSearchWhoseSourcesAllFailSaysSo) {
    // Commons, Openverse and the Library of Congress all fail here, with different status codes.
    // The NASA and Internet Archive fakes still answer, and the search must fail all the same.
    commons_broken = true;
    openverse.on("GET", "/v1/images/", test::FakeReply::text("Forbidden", 403));
    loc.on("GET", "/photos/", test::FakeReply::text("broken", 500));
    auto found = search_archive_photos({{"Prague 1968"}, "image", 4, false}, "", sink());
    // An empty list would read as if no such photos existed. When no source could answer, the
    // caller has to get an error instead.
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().display().starts_with("Archive search failed: ")) << found.error().display();
    // The message must name a source that failed. Only this one name is looked for, so the order
    // and wording of the rest may change.
    EXPECT_NE(found.error().display().find("Library of Congress"), std::string::npos) << found.error().display();
}

}  // namespace
}  // namespace qb::assets::licence_promise
