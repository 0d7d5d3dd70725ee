// The clip sources against fakes of their services: HTTPS on 127.0.0.1 behind the real host
// names of the endpoint table, answering JSON written from the services' public documentation,
// with real media files made by ffmpeg at test time as the bodies of renditions and previews.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "assets/clip_sources.hpp"
#include "base/text.hpp"
#include "http/http.hpp"
#include "platform/platform.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/text_lines.hpp"

// A namespace of its own: the test files of the folder share one translation unit.
namespace qb::assets::clip_source_fakes {
namespace {

using nlohmann::json;

// Returns the first value under the key and an empty string when the key is absent, so a missing
// parameter and an empty one look alike to the caller. The pairs arrive decoded: a raw "%7C" is
// compared as "|" in the checks below.
std::string value_of(std::string_view query, std::string_view key) {
    for (const auto& [k, v] : test::query_pairs(query))
        if (k == key) return v;
    return {};
}

// Keeps the order of the candidates, so comparing the result with a list checks the ranking as
// well as the selection.
std::vector<std::string> ids_of(const std::vector<AssetCandidate>& candidates) {
    std::vector<std::string> ids;
    for (const auto& c : candidates) ids.push_back(c.id);
    return ids;
}

// One tiny clip and one preview picture, made once for the whole test program.
struct Media {
    // Owns the folder that both paths point into, so the paths are good for only as long as this
    // struct lives.
    test::TempDir dir;
    std::filesystem::path clip;
    std::filesystem::path preview;
};

// The static is initialised by the first test that asks, so a failed expectation inside the lambda
// is reported against that test alone. Later tests notice a missing clip through the check in
// ClipFakes::SetUp.
const Media& media() {
    // Kept until the program ends, when its folder is removed.
    static const std::unique_ptr<Media> made = [] {
        auto m = std::make_unique<Media>();
        auto clip = test::make_video(m->dir.path(), "clip.mp4", {.duration_sec = 1, .width = 320, .height = 180});
        EXPECT_TRUE(clip) << clip.error().display();
        // A failed encoding leaves an empty path instead of reading the value of an error result.
        // That empty path is the signal the fixture tests for.
        m->clip = clip.value_or(std::filesystem::path());
        m->preview = m->dir.path() / "preview.jpg";
        // Draws a single 160x90 frame from ffmpeg's synthetic test pattern. The width of 160
        // matters: the tests tell the preview from the 320-pixel clip by it after a download.
        auto made_jpeg = platform::run_process(
            {.argv = {test::system_ffmpeg().string(), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc=size=160x90:rate=1", "-frames:v", "1", m->preview.string()}},
            std::chrono::seconds(60));
        // The preview path is already set at this point, so a failure here does not empty it and
        // the fixture's check on the clip does not catch it. It shows up as this expectation and
        // in the tests that download a preview.
        EXPECT_TRUE(made_jpeg && made_jpeg->exit.success());
        return m;
    }();
    return *made;
}

// Fetches a candidate's address (without its time range) and reads the picture size of the body.
test::Counted fetched(const std::string& url, const std::filesystem::path& dir) {
    // The name is the same on every call, so the file holds one body at a time. The counts have to
    // be taken before the next fetch into the same folder, which is why they are returned by
    // value.
    auto target = dir / "fetched.bin";
    // Cuts a fragment such as "#t=12.0,27.0", which is meant for a player and is no part of what a
    // server is asked for. Without a "#", find gives npos and substr keeps the whole address.
    auto bytes = http::download_file(url.substr(0, url.find('#')), target, {}, false);
    // A failed download is recorded but does not return early, so the probe still runs. The
    // address in the message tells which of several fetches in a test went wrong.
    EXPECT_TRUE(bytes) << url << ": " << (bytes ? "" : bytes.error().display());
    return test::probe_counts(target, false);
}

// The state common to the three sources' fixtures. GoogleTest builds a new object for each test,
// so the log starts empty, and the fake services of the derived fixtures, being derived members,
// are destroyed before the members here.
class ClipFakes : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // route whose file was never made. The assertion returns from this function only: a derived
    // SetUp that called it still runs to its end.
    void SetUp() override { ASSERT_FALSE(media().clip.empty()); }

    test::CleanHttpSeam seam;
    test::FakeClock clock;
    test::TempDir temp;
    std::vector<std::string> log;
    // Copies each line into the log, since a string_view may not outlive the call. The tests
    // compare the whole log, so an extra, missing or reordered message fails them.
    ArchiveLog sink = [this](std::string_view line) { log.emplace_back(line); };
};

// ---------------------------------------------------------------- Commons media

json commons_page(std::uint64_t id, std::string title, std::optional<int> index, json info, bool video = false) {
    json page = {{"pageid", id}, {"ns", 6}, {"title", std::move(title)}};
    // Without a value the key is left out altogether, not written as null. A page built that way
    // is expected behind the indexed ones.
    if (index) page["index"] = *index;
    // The details sit in a one-element array whose key depends on the kind of search, so a video
    // test has to pass true or its details land under the key for images.
    page[video ? "videoinfo" : "imageinfo"] = json::array({std::move(info)});
    return page;
}

// Wraps each entry as an object with a "value", so {"Artist", "Jan"} becomes {"Artist": {"value":
// "Jan", "source": ...}}. Starting from json::object() makes an empty list give {} and not null.
json commons_meta(std::initializer_list<std::pair<const char*, json>> entries) {
    json meta = json::object();
    for (const auto& [name, value] : entries) meta[name] = {{"value", value}, {"source", "commons-desc-page"}};
    return meta;
}

// The width and height are those of the scaled rendition; the original is written at twice the
// size. A call with 1920 and 1280 describes a 3840x2560 file, so the reported width shows which of
// the two a candidate was built from.
json commons_image(std::string name, int width, int height, json meta) {
    std::string file = "https://upload.wikimedia.org/wikipedia/commons/a/ab/" + name;
    return {{"size", 2'000'000},
            {"width", width * 2},
            {"height", height * 2},
            {"url", file},
            {"thumburl", "https://upload.wikimedia.org/wikipedia/commons/thumb/a/ab/" + name + "/1920px-" + name},
            {"thumbwidth", width},
            {"thumbheight", height},
            {"descriptionurl", "https://commons.wikimedia.org/wiki/File:" + name},
            {"mime", "image/jpeg"},
            {"extmetadata", std::move(meta)}};
}

// One fake answers for both the API host and the file host, so a request is told apart by its
// path. Tests set the reply before they search.
class CommonsMedia : public ClipFakes {
protected:
    void SetUp() override {
        ClipFakes::SetUp();
        // The handler reads the member when a request arrives, not when it is registered. That
        // lets a test assign a reply after SetUp and change it between two searches.
        api.handle("GET", "/w/api.php", [this](const test::SeenRequest&) { return reply; });
        // Of the transcoded sizes only the 1080p one has a route here, so downloading a chosen
        // address succeeds just when the choice was that rendition.
        api.on("GET", "/wikipedia/commons/transcoded/f/f1/Launch.webm/Launch.webm.1080p.vp9.webm",
               test::FakeReply::file(media().clip));
    }

    test::FakeService api{{.tls = true, .hosts = {"commons.wikimedia.org", "upload.wikimedia.org"}}};
    test::FakeReply reply = test::FakeReply::json("{}");
};

// The pages are listed out of order on purpose: indices 3, none, 1, 2, 4, 5, 6 must come back as
// pages 1, 2, 3, 9. Pages 4, 5 and 6 each fail a different check: a non-free mark, a public domain
// claim limited to the USA, and a rendition of 600x400.
TEST_F(CommonsMedia, ImagesComeInIndexOrderScreenedAndCreditedFromTheirMetadata) {
    // The values are untidy on purpose. The artist carries a link and an escaped ampersand and
    // must come out as "Jan & Eva"; the attribution flag has capitals and spaces around it and
    // must still be read as false.
    auto free = commons_meta({{"LicenseShortName", "CC BY-SA 4.0"},
                              {"LicenseUrl", "https://creativecommons.org/licenses/by-sa/4.0"},
                              {"Artist", "<a href=\"/wiki/User:Jan\">Jan &amp; Eva</a>"},
                              {"AttributionRequired", " FALSE "}});
    auto answer = json{
        {"batchcomplete", true},
        {"query",
         {{"pages",
           json::array({
               commons_page(3, "File:Third.jpg", 3, commons_image("Third.jpg", 1920, 1280, free)),
               commons_page(9, "File:Unindexed.jpg", std::nullopt, commons_image("Unindexed.jpg", 1920, 1280, free)),
               commons_page(1, "File:First.jpg", 1, commons_image("First.jpg", 1920, 1280, free)),
               commons_page(2, "File:File:Second.jpg", 2, commons_image("Second.jpg", 1920, 1080, json::object())),
               commons_page(4, "File:X.jpg", 4,
                            commons_image("X.jpg", 1920, 1280, commons_meta({{"NonFree", " True "}}))),
               commons_page(5, "File:Old.jpg", 5,
                            commons_image("Old.jpg", 1920, 1280,
                                          commons_meta({{"LicenseShortName", "Public domain"},
                                                        {"Categories", "PD-US-expired|Harbours"},
                                                        {"DateTimeOriginal", "1950"}}))),
               commons_page(6, "File:Small.jpg", 6, commons_image("Small.jpg", 600, 400, free)),
           })}}}};
    reply = test::FakeReply::json(answer.dump());

    // Asks for 80 results, more than the search passes on: the request checked below carries
    // gsrlimit=50.
    auto found = search_commons_media({"harbor crane", 80, false, false}, sink);
    ASSERT_TRUE(found) << found.error().display();
    // Small.jpg is absent here and also from the log, because a picture that is too small is
    // dropped without a message. The two rights rejections do leave one each.
    EXPECT_EQ(ids_of(*found), (std::vector<std::string>{"wikimedia:1", "wikimedia:2", "wikimedia:3", "wikimedia:9"}));
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Wikimedia File:X.jpg: non-free file – rejected",
                       "Wikimedia File:Old.jpg: public domain not established outside the USA (no worldwide PD "
                       "template, dated 1950) – rejected",
                   }));
    ASSERT_EQ(api.requests().size(), 1u);
    // Compares the raw query, so the order of the parameters and their escaping are pinned too.
    // The word "filetype:bitmap" is added to the user's terms to keep the search to pictures.
    EXPECT_EQ(api.requests()[0].query,
              "action=query&format=json&maxlag=5&formatversion=2&generator=search"
              "&gsrsearch=harbor+crane+filetype%3Abitmap&gsrnamespace=6&gsrlimit=50&prop=imageinfo"
              "&iiprop=url%7Csize%7Cmime%7Cextmetadata&iiurlwidth=1920&iiextmetadatafilter=LicenseShortName%7C"
              "LicenseUrl%7CArtist%7CAttributionRequired%7CObjectName%7CNonFree%7CCopyrighted%7CCategories%7C"
              "DateTimeOriginal");

    const auto& first = (*found)[0];
    // The delivered address is the 1920-pixel rendition, not the original under "url". The preview
    // is the same address with "/1920px-" turned into "/500px-", so it needs no second request.
    EXPECT_EQ(first.url, "https://upload.wikimedia.org/wikipedia/commons/thumb/a/ab/First.jpg/1920px-First.jpg");
    EXPECT_EQ(first.thumb_url, "https://upload.wikimedia.org/wikipedia/commons/thumb/a/ab/First.jpg/500px-First.jpg");
    EXPECT_EQ(first.width, 1920u);
    EXPECT_EQ(first.height, 1280u);
    EXPECT_EQ(first.title, "First.jpg");
    EXPECT_EQ(first.author, "Jan & Eva");
    EXPECT_EQ(first.license, "CC BY-SA 4.0");
    EXPECT_EQ(first.license_url, "https://creativecommons.org/licenses/by-sa/4.0");
    EXPECT_FALSE(first.attribution_required);
    EXPECT_EQ(first.source_page, "https://commons.wikimedia.org/wiki/File:First.jpg");
    EXPECT_EQ(first.query, "harbor crane");
    // Without metadata: every leading "File:" goes, the licence is empty and attribution is owed.
    EXPECT_EQ((*found)[1].title, "Second.jpg");
    EXPECT_EQ((*found)[1].license, "");
    // A missing author is an absent optional while a missing licence is an empty string, so code
    // that reads candidates has to test the two in different ways.
    EXPECT_EQ((*found)[1].author, std::nullopt);
    EXPECT_TRUE((*found)[1].attribution_required);
}

// Every video built here shares one file address and one still, whatever its page title, so the
// tests tell videos apart by page id. The size in bytes, the derivatives and the MIME type decide
// whether and how a video is delivered.
json commons_video(std::uint64_t size, int width, int height, json derivatives, std::string mime = "video/webm") {
    return {
        {"size", size},
        {"width", width},
        {"height", height},
        {"duration", 42.5},
        {"url", "https://upload.wikimedia.org/wikipedia/commons/f/f1/Launch.webm"},
        {"thumburl", "https://upload.wikimedia.org/wikipedia/commons/thumb/f/f1/Launch.webm/960px--Launch.webm.jpg"},
        {"thumbwidth", 960},
        {"thumbheight", 540},
        {"mime", std::move(mime)},
        {"extmetadata", commons_meta({{"LicenseShortName", "CC0"}})},
        {"derivatives", std::move(derivatives)}};
}

// Names the rendition by its shorter side, as in 1920x1080 giving "1080p" and 3840x2160 giving
// "2160p". The fixture's route is built on the same pattern, so a change to one needs a change to
// the other.
json webm(int width, int height) {
    return {{"src", fmt::format("https://upload.wikimedia.org/wikipedia/commons/transcoded/f/f1/Launch.webm/"
                                "Launch.webm.{}p.vp9.webm",
                                std::min(width, height))},
            {"type", "video/webm; codecs=\"vp9, opus\""},
            {"width", width},
            {"height", height}};
}

// Plain.webm has no derivatives and is used as it is. Launch.webm takes the 1080p copy, the
// largest of three. Only4k.webm has just a 2160p copy, which does not qualify, but its own 100 MiB
// are acceptable. Huge.webm has 400 MiB and nothing better than 640x360, so it is rejected.
TEST_F(CommonsMedia, VideosAreDeliveredAsTheFileOrItsLargestSuitableWebmAndHugeOnesWithoutOneAreDropped) {
    // 1 << 20 is 1,048,576 bytes. The 64-bit type makes the products below 64-bit as well,
    // matching the size parameter.
    constexpr std::uint64_t mib = 1 << 20;
    auto answer =
        json{{"query",
              {{"pages",
                json::array({
                    commons_page(11, "File:Plain.webm", 1, commons_video(120 * mib, 1280, 720, json::array()), true),
                    commons_page(12, "File:Launch.webm", 2,
                                 commons_video(100 * mib, 3840, 2160,
                                               json::array({webm(854, 480), webm(1280, 720), webm(1920, 1080)})),
                                 true),
                    commons_page(13, "File:Only4k.webm", 3,
                                 commons_video(100 * mib, 3840, 2160, json::array({webm(3840, 2160)})), true),
                    commons_page(14, "File:Huge.webm", 4,
                                 commons_video(400 * mib, 3840, 2160, json::array({webm(640, 360)})), true),
                    commons_page(15, "File:Sound.ogg", 5,
                                 commons_video(mib, 1280, 720, json::array(), "application/ogg"), true),
                })}}}};
    reply = test::FakeReply::json(answer.dump());

    auto found = search_commons_media({"rocket launch", 10, true, false}, sink);
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_EQ(ids_of(*found), (std::vector<std::string>{"wikimedia:11", "wikimedia:12", "wikimedia:13"}));
    // The Ogg file with the type "application/ogg" is left out too, yet there is no line for it:
    // an item that is not a video is passed over silently.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Wikimedia File:Huge.webm: video is too large and has no smaller version – rejected"}));
    // A video search uses parameters with the prefix "vi" where the picture search used "ii", and
    // asks for the derivatives as well. These values are compared decoded, unlike the raw query of
    // the picture test.
    EXPECT_EQ(value_of(api.requests()[0].query, "viprop"), "url|size|mime|extmetadata|derivatives");
    EXPECT_EQ(value_of(api.requests()[0].query, "viurlwidth"), "960");
    EXPECT_EQ(value_of(api.requests()[0].query, "gsrsearch"), "rocket launch filetype:video");

    EXPECT_EQ((*found)[0].url, "https://upload.wikimedia.org/wikipedia/commons/f/f1/Launch.webm");
    EXPECT_EQ((*found)[0].kind, "video");
    EXPECT_EQ((*found)[0].duration_sec, 42.5);
    // The 960-pixel still of a video has no "/1920px-" and stays as it is.
    EXPECT_EQ((*found)[0].thumb_url,
              "https://upload.wikimedia.org/wikipedia/commons/thumb/f/f1/Launch.webm/960px--Launch.webm.jpg");
    const auto& derived = (*found)[1];
    // The candidate's address and size both come from the chosen derivative. Keeping the 3840x2160
    // of the original here would describe a file that is not the one delivered.
    EXPECT_EQ(derived.url,
              "https://upload.wikimedia.org/wikipedia/commons/transcoded/f/f1/Launch.webm/Launch.webm.1080p.vp9.webm");
    EXPECT_EQ(derived.width, 1920u);
    EXPECT_EQ(derived.height, 1080u);
    EXPECT_EQ((*found)[2].width, 3840u);  // no suitable derivative, and the file is within 150 MiB
    // The delivered address serves a real clip.
    EXPECT_EQ(fetched(derived.url, temp.path()).width, 320);
}

// Three answers in turn: a page the reader cannot accept fails the search, an error object without
// pages counts as no results, and status 429 fails it with its own text.
TEST_F(CommonsMedia, AnAnswerTheRecordsRefuseAndARateLimitFailTheSearchWithTheSourcesTexts) {
    // The page lacks its id. The column in the expected message is the brace that closes the page
    // object, the 44th character of this line, so changing the body means counting again.
    reply = test::FakeReply::json(R"({"query": {"pages": [{"title": "File:A.jpg"}]}})");
    auto broken = search_commons_media({"x", 5, false, false}, sink);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().display(), "Wikimedia: network error – missing field `pageid` at line 1 column 44");

    reply = test::FakeReply::json(R"({"error": {"code": "badvalue"}})");
    auto none = search_commons_media({"x", 5, false, false}, sink);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // The body is a valid empty object, so it is the status alone that turns this answer into an
    // error. The cooldown is recorded under the short name "wikimedia", not under a host name.
    reply = test::FakeReply::json("{}", 429);
    auto limited = search_commons_media({"x", 5, false, false}, sink);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().display(), "Wikimedia: rate limit exceeded – try again in a moment.");
    EXPECT_TRUE(http::host_in_cooldown("wikimedia"));
}

// ---------------------------------------------------------------- the space agency's library

constexpr std::string_view nasa_assets = "http://images-assets.nasa.gov";

// The defaults describe a clip that is accepted, so a test names just what differs. Designated
// initialisers must follow the order of declaration, so reordering these fields breaks the tables
// that use them.
struct NasaClip {
    std::string id;
    // Kept as JSON because the duration comes in several forms: the number 40, the text "12.5 s"
    // and the clock form "0:01:23.5". There is no default, so a clip that omits it gets null.
    json duration;
    int width = 1920;
    int height = 1080;
    std::vector<std::string> renditions = {"~large.mp4", "~medium.mp4", "~orig.mp4"};
    std::string description = "Launch pad view";
    std::string rights = "Public domain";
    // Changes the address of the file list in the search item only. The routes stay registered on
    // the asset host, so a clip with a foreign host is refused for its address and not because the
    // files are absent.
    std::string href_host = std::string(nasa_assets);
};

class NasaLibrary : public ClipFakes {
protected:
    // Registers everything one video needs on the asset host, namely renditions, previews, file
    // list and metadata, then appends its search item. It must run before serve_search, which
    // takes the items as they are at that moment.
    void add_clip(const NasaClip& clip, std::chrono::milliseconds delay) {
        auto base = fmt::format("/video/{}/{}", clip.id, clip.id);
        json manifest = json::array();
        for (const auto& r : clip.renditions) {
            // The file list names its addresses with plain http while the fake speaks TLS, and the
            // tests expect https in the results. The scheme has to be raised on the way.
            manifest.push_back(fmt::format("{}{}{}", nasa_assets, base, r));
            // All renditions serve the same 320x180 clip. The sizes the candidates report
            // therefore come from the metadata, not from the file.
            assets.on("GET", base + r, test::FakeReply::file(media().clip));
        }
        // "~medium_2.jpg" is the expected choice and stands in the middle of the list, so neither
        // taking the first preview nor taking the last one would pass.
        for (std::string_view preview : {"~thumb.jpg", "~medium_2.jpg", "~medium.jpg"}) {
            manifest.push_back(fmt::format("{}{}{}", nasa_assets, base, preview));
            assets.on("GET", base + std::string(preview), test::FakeReply::file(media().preview));
        }
        manifest.push_back(fmt::format("{}/video/{}/metadata.json", nasa_assets, clip.id));
        auto manifest_reply = test::FakeReply::json(manifest.dump());
        // Only the file list is delayed. Different delays let the checks of several items finish
        // in another order than they were listed.
        manifest_reply.delay = delay;
        assets.on("GET", fmt::format("/video/{}/collection.json", clip.id), manifest_reply);
        json metadata = {{"XMP:Rights", clip.rights},
                         {"QuickTime:ImageWidth", clip.width},
                         {"QuickTime:ImageHeight", clip.height},
                         {"QuickTime:Duration", clip.duration}};
        assets.on("GET", fmt::format("/video/{}/metadata.json", clip.id), test::FakeReply::json(metadata.dump()));
        items.push_back({{"href", fmt::format("{}/video/{}/collection.json", clip.href_host, clip.id)},
                         {"data", json::array({{{"nasa_id", clip.id},
                                                {"title", "Clip " + clip.id},
                                                {"description", clip.description},
                                                {"media_type", "video"},
                                                {"secondary_creator", "KSC"}}})}});
    }
    // Writes the items into the reply at once. An item added afterwards is not part of the answer
    // unless this is called again.
    void serve_search() {
        api.on("GET", "/search", test::FakeReply::json(json{{"collection", {{"items", items}}}}.dump()));
    }

    test::FakeService api{{.tls = true, .hosts = {"images-api.nasa.gov"}}};
    test::FakeService assets{{.tls = true, .hosts = {"images-assets.nasa.gov"}}};
    // Starts as an array so that a search without items is served as [] and not as null.
    json items = json::array();
};

// Fourteen clips are offered for ten wanted and the first thirteen are examined. Six of those are
// rejected, which leaves the seven expected ids. Both the results and the log must follow the
// order of the answer, whichever check finishes first.
TEST_F(NasaLibrary, VideoItemsAreCheckedInParallelAndKeepTheAnswersOrderWithTheirSegments) {
    // The fixed seed makes the delays the same on every run with a given standard library, so a
    // failure caused by their order can be repeated.
    std::mt19937 random(59);
    std::uniform_int_distribution<int> delay_ms(0, 120);
    // Each rejected row breaks one rule: v04 by its description, v05 by the rights in its
    // metadata, v06 by the host of its file list, v07 by offering just the original, v10 by its
    // length and v11 by its size. v08 has the same large original as v07 but is kept, because it
    // has a medium rendition.
    std::vector<NasaClip> clips = {
        {.id = "v00", .duration = 40},
        {.id = "v01", .duration = 20},
        {.id = "v02", .duration = "12.5 s"},
        {.id = "v03", .duration = "0:01:23.5"},
        {.id = "v04", .duration = 40, .description = "Footage Courtesy Of a broadcaster"},
        {.id = "v05", .duration = 40, .rights = "© 2019 Someone Else"},
        {.id = "v06", .duration = 40, .href_host = "https://files.example.net"},
        {.id = "v07", .duration = 40, .width = 3840, .height = 2160, .renditions = {"~orig.mp4"}},
        {.id = "v08", .duration = 40, .width = 3840, .height = 2160, .renditions = {"~medium.mp4"}},
        {.id = "v09", .duration = 8},
        {.id = "v10", .duration = 2},
        {.id = "v11", .duration = 60, .width = 600, .height = 400},
        {.id = "v12", .duration = 30},
        {.id = "v13", .duration = 30},  // beyond the 13 examined
    };
    for (const auto& clip : clips) add_clip(clip, std::chrono::milliseconds(delay_ms(random)));
    serve_search();

    auto found = search_nasa_library({"apollo launch", 10, true, false}, sink);
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(ids_of(*found),
              (std::vector<std::string>{"nasa:video:v00", "nasa:video:v01", "nasa:video:v02", "nasa:video:v03",
                                        "nasa:video:v08", "nasa:video:v09", "nasa:video:v12"}));
    // The messages are in item order too, although the file lists arrive after different delays.
    // Logging from within the parallel checks as they finish would make this comparison unsteady.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "NASA video v04: contains third-party copyright",
                       "NASA video v05: metadata list third-party copyright",
                       "NASA video v06: missing file list",
                       "NASA video v07: no suitable video version",
                       "NASA video v10: too short",
                       "NASA video v11: low resolution 600×400",
                   }));
    auto search = api.requests().at(0).query;
    EXPECT_EQ(search, "q=apollo+launch&media_type=video&page_size=20");
    // v13 would be a good clip, so the absence of a request for its file list shows that the limit
    // of thirteen holds and is not hidden by a rejection.
    EXPECT_EQ(assets.count("/video/v13/collection.json"), 0u);

    const auto& forty = (*found)[0];
    // A 40-second clip is cut to 12.0–27.0, which is 15 seconds, and the cut travels as a time
    // range in the address. The file itself is not shortened.
    EXPECT_EQ(forty.url, "https://images-assets.nasa.gov/video/v00/v00~large.mp4#t=12.0,27.0");
    EXPECT_EQ(forty.duration_sec, 15.0);
    EXPECT_EQ(forty.title, "Clip v00 (segment from 12 s) – Launch pad view");
    EXPECT_EQ(forty.thumb_url, "https://images-assets.nasa.gov/video/v00/v00~medium_2.jpg");
    EXPECT_EQ(forty.author, "NASA – KSC");
    EXPECT_EQ(forty.license, "Public domain (NASA media usage guidelines)");
    EXPECT_EQ(forty.license_url, "https://www.nasa.gov/nasa-brand-center/images-and-media/");
    EXPECT_EQ(forty.source_page, "https://images.nasa.gov/details/v00");
    // The end stays half a second short of the clip's end when the cut reaches that far: 20
    // seconds give 4.0–19.5, hence 15.5, and 12.5 seconds give 4.0–12.0.
    EXPECT_EQ((*found)[1].url, "https://images-assets.nasa.gov/video/v01/v01~large.mp4#t=4.0,19.5");
    EXPECT_EQ((*found)[1].duration_sec, 15.5);
    // The start of 4 seconds is not mentioned in the title, while the cut of the 40-second clip
    // is, as "segment from 12 s".
    EXPECT_EQ((*found)[1].title, "Clip v01 – Launch pad view");
    EXPECT_EQ((*found)[2].url, "https://images-assets.nasa.gov/video/v02/v02~large.mp4#t=4.0,12.0");
    // "0:01:23.5" is 83.5 seconds, so a 15-second cut from 25.0 to 40.0 fits well inside. Reading
    // the text as a plain number would not allow that range.
    EXPECT_EQ((*found)[3].url, "https://images-assets.nasa.gov/video/v03/v03~large.mp4#t=25.0,40.0");
    EXPECT_EQ((*found)[4].url, "https://images-assets.nasa.gov/video/v08/v08~medium.mp4#t=12.0,27.0");
    // The metadata describe a 3840x2160 original, but the medium rendition is what gets delivered,
    // so the candidate reports 1280x720, the same 16:9 shape.
    EXPECT_EQ((*found)[4].width, 1280u);
    EXPECT_EQ((*found)[4].height, 720u);
    // At 8 seconds the clip is used whole: the address has no time range and the duration is the
    // full 8.0, without the half second taken off elsewhere.
    EXPECT_EQ((*found)[5].url, "https://images-assets.nasa.gov/video/v09/v09~large.mp4");
    EXPECT_EQ((*found)[5].duration_sec, 8.0);
    // The rendition and its preview are real files.
    EXPECT_EQ(fetched(forty.url, temp.path()).width, 320);
    EXPECT_EQ(fetched(*forty.thumb_url, temp.path()).width, 160);
}

// Wanting nothing still examines the first four items, z0 to z3, and then returns none of them.
// The requests for z3 and z4 mark the two sides of that limit, with six clips on offer so that the
// answer itself does not end there.
TEST_F(NasaLibrary, AVideoCountOfZeroChecksFourAndReturnsNothing) {
    for (int i = 0; i < 6; ++i) add_clip({.id = fmt::format("z{}", i), .duration = 40}, std::chrono::milliseconds(0));
    serve_search();
    auto found = search_nasa_library({"apollo", 0, true, false}, sink);
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(assets.count("/video/z3/collection.json"), 1u);
    EXPECT_EQ(assets.count("/video/z4/collection.json"), 0u);
    EXPECT_EQ(value_of(api.requests().at(0).query, "page_size"), "6");
}

// The id goes into the address unescaped, so an id with spaces yields an address with spaces. The
// fixture registers no route for this file list: the photo tests get by with the links inside the
// search item.
json nasa_photo_item(std::string id, json links, std::string description = "Earthrise") {
    return {{"href", "https://images-assets.nasa.gov/image/" + id + "/collection.json"},
            {"data", json::array({{{"nasa_id", id},
                                   {"title", "Photo " + id},
                                   {"description", description},
                                   {"photographer", "Bill Anders"}}})},
            {"links", std::move(links)}};
}

json nasa_image_link(std::string href, int width, int height, std::string rel) {
    return {
        {"href", std::move(href)}, {"width", width}, {"height", height}, {"rel", std::move(rel)}, {"render", "image"}};
}

// The first item offers a 3000-pixel alternate and a 1000-pixel canonical copy, and the canonical
// one must win. The last two probe the lower limit: 799x600 is dropped while 800x100 is kept, so a
// small height alone does not rule a photo out.
TEST_F(NasaLibrary, PhotographsTakeTheCanonicalRenditionBeforeTheLargerOneAndRefuseOtherRightsHolders) {
    items = json::array({
        nasa_photo_item(
            "as8 14 2383",
            json::array({
                nasa_image_link("http://images-assets.nasa.gov/image/as8 14 2383/big.jpg", 3000, 2000, "alternate"),
                nasa_image_link("http://images-assets.nasa.gov/image/as8 14 2383/orig.jpg", 1000, 800, "canonical"),
                nasa_image_link("http://images-assets.nasa.gov/image/as8 14 2383/thumb.jpg", 100, 80, "preview"),
            })),
        nasa_photo_item("credit", json::array({nasa_image_link("https://x/c.jpg", 3000, 2000, "canonical")}),
                        "Photo courtesy of a newspaper"),
        nasa_photo_item("small", json::array({nasa_image_link("https://x/s.jpg", 799, 600, "canonical")})),
        nasa_photo_item("wide", json::array({nasa_image_link("https://x/w.jpg", 800, 100, "canonical")})),
    });
    serve_search();
    auto found = search_nasa_library({"earthrise", 2, false, false}, sink);
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(ids_of(*found), (std::vector<std::string>{"nasa:image:as8 14 2383", "nasa:image:wide"}));
    // The credit in the description is logged, whereas the 799-pixel photo vanishes without a
    // line.
    EXPECT_EQ(log, (std::vector<std::string>{"NASA credit: contains third-party copyright – rejected"}));
    EXPECT_EQ(api.requests().at(0).query, "q=earthrise&media_type=image&page_size=6");
    const auto& photo = (*found)[0];
    // The spaces become "%20" and http becomes https in the address. The candidate's id above
    // keeps its spaces, so the two forms must not be compared with each other.
    EXPECT_EQ(photo.url, "https://images-assets.nasa.gov/image/as8%2014%202383/orig.jpg");
    EXPECT_EQ(photo.width, 1000u);
    EXPECT_EQ(photo.thumb_url, "https://images-assets.nasa.gov/image/as8%2014%202383/thumb.jpg");
    EXPECT_EQ(photo.source_page, "https://images.nasa.gov/details/as8%2014%202383");
    EXPECT_EQ(photo.author, "NASA – Bill Anders");
    // Photos leave the duration absent instead of setting it to zero, so its presence separates
    // them from videos.
    EXPECT_EQ(photo.duration_sec, std::nullopt);
}

// A photo's links as the search answers them: the copies named by their suffix, a size on some
// and on others none at all (only the canonical original, or none, carries one).
json nasa_named_link(const std::string& id, std::string_view suffix, std::string rel,
                     std::optional<std::pair<int, int>> size = std::nullopt) {
    json link = {{"href", fmt::format("http://images-assets.nasa.gov/image/{0}/{0}{1}.jpg", id, suffix)},
                 {"rel", std::move(rel)},
                 {"render", "image"}};
    // Without a size both keys are missing, not null or zero, which is the case in which a copy
    // can be judged by its name alone.
    if (size) {
        link["width"] = size->first;
        link["height"] = size->second;
    }
    return link;
}

TEST_F(NasaLibrary, PhotographsTakeTheLargestCopyOfAtMost1920PixelsAlsoWhenItsLinkCarriesNoSize) {
    // The "~large" link is last and the original stands in the middle, so a choice by position
    // would pick the wrong copy. Only the original can carry a size here.
    auto all_copies = [](const std::string& id, std::optional<std::pair<int, int>> orig) {
        return json::array({nasa_named_link(id, "~thumb", "preview"), nasa_named_link(id, "~medium", "alternate"),
                            nasa_named_link(id, "~orig", "canonical", orig), nasa_named_link(id, "~small", "alternate"),
                            nasa_named_link(id, "~large", "alternate")});
    };
    struct Case {
        std::string id;
        json links;
        std::string chosen;  // the suffix of the copy taken
        // Zero stands for an unknown size. Such a photo is still kept: the lower limit on the size
        // applies only where a size is known.
        std::uint32_t width, height;
    };
    // In the first row the original is 6000x3376. Scaled to a width of 1920 the height is 3376 *
    // 1920 / 6000 = 1080.32, which is reported as 1080. In the fourth row 1600 is already below
    // 1920, so the original keeps its own size.
    const std::vector<Case> cases = {
        // A large original: its "~large" copy, the size scaled from the original's.
        {"as11-40-5903", all_copies("as11-40-5903", std::pair{6000, 3376}), "~large", 1920, 1080},
        // No link with a size: the "~large" copy by its name, its size unknown.
        {"PIA12345", all_copies("PIA12345", std::nullopt), "~large", 0, 0},
        // No "~large": the "~medium" one.
        {"iss071e1",
         json::array({nasa_named_link("iss071e1", "~thumb", "preview"),
                      nasa_named_link("iss071e1", "~orig", "canonical"),
                      nasa_named_link("iss071e1", "~medium", "alternate")}),
         "~medium", 0, 0},
        // An original no larger than 1920 is itself the largest copy that fits.
        {"S69-1", all_copies("S69-1", std::pair{1600, 1200}), "~orig", 1600, 1200},
        // Only the original: taken, whatever its size.
        {"KSC-1",
         json::array({nasa_named_link("KSC-1", "~thumb", "preview"), nasa_named_link("KSC-1", "~orig", "canonical")}),
         "~orig", 0, 0},
    };
    items = json::array();
    for (const auto& c : cases) items.push_back(nasa_photo_item(c.id, c.links));
    serve_search();
    auto found = search_nasa_library({"apollo", 10, false, false}, sink);
    ASSERT_TRUE(found) << found.error().display();
    // Fatal because the loop below reads found by the index of the case; with fewer results it
    // would run past the end. Pairing by index also relies on the results keeping the order of the
    // items.
    ASSERT_EQ(found->size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Adds the item's id to every failure message of this round, since the checks themselves
        // do not say which case they belong to.
        SCOPED_TRACE(c.id);
        const auto& photo = (*found)[i];
        EXPECT_EQ(photo.id, "nasa:image:" + c.id);
        EXPECT_EQ(photo.url, fmt::format("https://images-assets.nasa.gov/image/{0}/{0}{1}.jpg", c.id, c.chosen));
        EXPECT_EQ(photo.width, c.width);
        EXPECT_EQ(photo.height, c.height);
        EXPECT_EQ(photo.thumb_url, fmt::format("https://images-assets.nasa.gov/image/{0}/{0}~thumb.jpg", c.id));
    }
    EXPECT_TRUE(log.empty());
}

TEST_F(NasaLibrary, ASearchRefusedWithTooManyRequestsCoolsTheSourceDown) {
    api.on("GET", "/search", test::FakeReply::json("{}", 429));
    auto found = search_nasa_library({"apollo", 3, false, false}, sink);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().display(), "NASA: rate limit exceeded – try again in a moment.");
    EXPECT_TRUE(http::host_in_cooldown("nasa"));
    // Gives the same path a new reply, so the second search gets past the status and fails while
    // reading the body. It reports that error even though the source is in cooldown by now.
    api.on("GET", "/search", test::FakeReply::text("not json"));
    auto garbled = search_nasa_library({"apollo", 3, false, false}, sink);
    ASSERT_FALSE(garbled);
    // Just the beginning is compared, because the rest is the reader's own description of the bad
    // text.
    EXPECT_TRUE(garbled.error().display().starts_with("NASA: network error – ")) << garbled.error().display();
}

// ---------------------------------------------------------------- Internet Archive films

json archive_doc(std::string id, std::string licence, json year = nullptr, std::string title = "Moon film") {
    json doc = {{"identifier", std::move(id)}, {"title", std::move(title)}, {"licenseurl", std::move(licence)}};
    // A film without a year has no such key. The year is JSON because it may be a number or a
    // text: 1951 and "1962" both have to end up in the title.
    if (!year.is_null()) doc["year"] = std::move(year);
    return doc;
}

// Plays the whole site from one host: the search, the metadata of each film and the downloads. A
// test adds its films and sets the replies; a film that is named in a reply but never added gets
// the fake's 404.
class InternetArchive : public ClipFakes {
protected:
    void SetUp() override {
        ClipFakes::SetUp();
        site.handle("GET", "/advancedsearch.php", [this](const test::SeenRequest& seen) {
            // Both searches use the same path, so the query decides the reply. Only the wider one
            // joins its words, as in "moon OR landing"; the first also contains " OR " but between
            // its fields. A test that sets wider_reply must therefore have "landing" as a word
            // after the first.
            auto q = value_of(seen.query, "q");
            return q.find(" OR landing") != std::string::npos ? wider_reply : search_reply;
        });
    }

    // An item's metadata: the film's files in every format with thumbnails every `step` seconds.
    void add_film(const std::string& id, double length, double step, const std::string& collection,
                  std::pair<int, int> size = {640, 480}) {
        // The wanted file is the plain "h.264" one, placed among others that could be mistaken for
        // it: a small copy, a 2560x1440 one and a different format listed first. Sizes and lengths
        // appear both as numbers and as text, and one thumbnail belongs to another film.
        json files = json::array({
            {{"name", id + ".ogv"}, {"format", "Ogg Video"}, {"length", length}},
            {{"name", id + "_512kb.mp4"},
             {"format", "512Kb MPEG4"},
             {"width", "320"},
             {"height", "240"},
             {"length", fmt::format("{}", length)}},
            {{"name", id + ".mp4"},
             {"format", "h.264"},
             {"width", std::to_string(size.first)},
             {"height", std::to_string(size.second)},
             {"length", fmt::format("{}", length)}},
            {{"name", id + "_hd.mp4"}, {"format", "h.264 HD"}, {"width", 2560}, {"height", 1440}, {"length", length}},
            {{"name", id + "_meta.xml"}, {"format", "Metadata"}},
            {{"name", "other.thumbs/other_000010.jpg"}, {"format", "Thumbnail"}},
        });
        // Thumbnails run from 0 up to but not including the length: 100 seconds in steps of 10
        // give ten, from 0 to 90, and 12 in steps of 4 give those at 0, 4 and 8. The step must be
        // above zero or the loop does not end.
        for (double t = 0; t < length; t += step) {
            // The time is written as six digits without decimals, so 20 seconds become "000020".
            // The start of a segment is read back from this name.
            auto name = fmt::format("{}.thumbs/{}_{:06.0f}.jpg", id, id, t);
            files.push_back({{"name", name}, {"format", "Thumbnail"}});
            site.on("GET", fmt::format("/download/{}/{}", id, name), test::FakeReply::file(media().preview));
        }
        // Of the video files just the plain .mp4 gets a route, so a download works only if that
        // file was chosen.
        site.on("GET", fmt::format("/download/{}/{}.mp4", id, id), test::FakeReply::file(media().clip));
        site.on("GET", "/metadata/" + id,
                test::FakeReply::json(
                    json{{"files", files}, {"metadata", {{"collection", json::array({collection})}}}}.dump()));
    }

    test::FakeService site{{.tls = true, .hosts = {"archive.org"}}};
    // Both replies start as answers without films, so a test that sets just one of them gets
    // nothing from the other search.
    test::FakeReply search_reply = test::FakeReply::json(R"({"response": {"docs": []}})");
    test::FakeReply wider_reply = test::FakeReply::json(R"({"response": {"docs": []}})");
};

// Six films are listed and two survive. NonFree falls to its licence, "../x" to its identifier,
// TinyFilm to its 320x240 picture and Missing to a 404 on its metadata. One film's failure is
// logged and does not end the search.
TEST_F(InternetArchive, FilmsAreCutAroundTheirThumbnailsInterleavedAndCreditedToTheirCollection) {
    add_film("MoonFilm1951", 100, 10, "prelinger");
    add_film("ShortReel", 12, 4, "universal_newsreels");
    add_film("TinyFilm", 60, 10, "fedflix", {320, 240});
    add_film("NonFree", 100, 10, "prelinger");
    search_reply = test::FakeReply::json(json{
        {"response",
         {{"docs", json::array({
                       archive_doc("MoonFilm1951", "http://creativecommons.org/publicdomain/mark/1.0/", 1951),
                       archive_doc("NonFree", "http://creativecommons.org/licenses/by-nc/3.0/"),
                       archive_doc("../x", "http://creativecommons.org/publicdomain/mark/1.0/"),
                       archive_doc("ShortReel", "https://creativecommons.org/licenses/by/4.0/", "1962", "Reel"),
                       archive_doc("TinyFilm", "http://creativecommons.org/licenses/by-sa/3.0/"),
                       archive_doc("Missing", "http://creativecommons.org/publicdomain/zero/1.0/"),
                   })}}}}.dump());

    auto found = search_internet_archive({"1960s newsreel of the moon landing", 10, true, false}, sink);
    ASSERT_TRUE(found) << found.error().display();
    // Segments are taken in rounds, one from each film in turn: the first of MoonFilm1951, then
    // the single one of ShortReel, then what MoonFilm1951 has left. That keeps a long film from
    // filling the front of the list.
    EXPECT_EQ(ids_of(*found), (std::vector<std::string>{"archive:MoonFilm1951:20", "archive:ShortReel:0",
                                                        "archive:MoonFilm1951:50", "archive:MoonFilm1951:70"}));
    EXPECT_EQ(
        log,
        (std::vector<std::string>{
            "Internet Archive TinyFilm: resolution too low 320×240",
            "Internet Archive Missing: Internet Archive: HTTP 404 – not found – no route for GET /metadata/Missing",
        }));

    auto search = site.requests().at(0);
    EXPECT_EQ(search.path, "/advancedsearch.php");
    // Of "1960s newsreel of the moon landing" just "moon landing" is searched for. The decade, the
    // kind of film and the small words are dropped, since demanding them would narrow the search
    // for no gain.
    EXPECT_EQ(value_of(search.query, "q"),
              "(title:(moon landing) OR subject:(moon landing) OR description:(moon landing)) AND mediatype:movies "
              "AND collection:(prelinger OR universal_newsreels OR fedflix OR nasa) AND licenseurl:*");
    EXPECT_TRUE(
        search.query.ends_with("&fl%5B%5D=identifier&fl%5B%5D=title&fl%5B%5D=licenseurl&fl%5B%5D=year"
                               "&rows=7&output=json"))
        << search.query;
    // NonFree has a complete set of routes, so the lack of a request shows that its licence is
    // judged before its metadata are fetched. The check for ".." does the same for the identifier
    // that would climb out of its folder.
    for (const auto& seen : site.requests()) {
        EXPECT_EQ(seen.path.find(".."), std::string::npos) << seen.path;
        EXPECT_NE(seen.path, "/metadata/NonFree");
    }

    const auto& first = (*found)[0];
    // The segment starts at the thumbnail for 20 seconds and lasts 12, so the preview shows the
    // very place where the cut begins.
    EXPECT_EQ(first.url, "https://archive.org/download/MoonFilm1951/MoonFilm1951.mp4#t=20.0,32.0");
    EXPECT_EQ(first.thumb_url, "https://archive.org/download/MoonFilm1951/MoonFilm1951.thumbs/MoonFilm1951_000020.jpg");
    EXPECT_EQ(first.width, 640u);
    EXPECT_EQ(first.height, 480u);
    EXPECT_EQ(first.duration_sec, 12.0);
    EXPECT_EQ(first.title, "Moon film (1951) – archival film, segment 0:20");
    EXPECT_EQ(first.author, "Prelinger Archives (archive.org)");
    EXPECT_EQ(first.source_page, "https://archive.org/details/MoonFilm1951");
    EXPECT_EQ(first.license, "Public domain");
    // The licence address is given with http in the search answer and comes back with https.
    EXPECT_EQ(first.license_url, "https://creativecommons.org/publicdomain/mark/1.0/");
    EXPECT_FALSE(first.attribution_required);
    // A 12-second film with a thumbnail at 0 is used whole.
    const auto& reel = (*found)[1];
    EXPECT_EQ(reel.url, "https://archive.org/download/ShortReel/ShortReel.mp4");
    // The film is 12 seconds long and the duration is 11.5, half a second less, although the
    // address carries no time range.
    EXPECT_EQ(reel.duration_sec, 11.5);
    EXPECT_EQ(reel.title, "Reel (1962) – archival film, segment 0:00");
    EXPECT_EQ(reel.license, "CC BY");
    EXPECT_TRUE(reel.attribution_required);
    EXPECT_EQ(reel.author, "Universal Newsreels (archive.org)");
    // The addresses serve a real film and a real thumbnail.
    EXPECT_EQ(fetched(first.url, temp.path()).width, 320);
    EXPECT_EQ(fetched(*first.thumb_url, temp.path()).width, 160);
}

// The first search finds one film for two wanted, so the words are joined with OR and asked again.
// The second half repeats this with a wider search that fails, which must cost a log line but not
// the films already found.
TEST_F(InternetArchive, TooFewFilmsWidenTheSearchWithOrAndAFailedWiderSearchKeepsTheFirstFilms) {
    add_film("MoonFilm1951", 100, 10, "prelinger");
    add_film("Landing", 100, 10, "nasa");
    auto pd = "http://creativecommons.org/publicdomain/mark/1.0/";
    search_reply =
        test::FakeReply::json(json{{"response", {{"docs", json::array({archive_doc("MoonFilm1951", pd)})}}}}.dump());
    wider_reply = test::FakeReply::json(
        json{{"response", {{"docs", json::array({archive_doc("MoonFilm1951", pd), archive_doc("Landing", pd)})}}}}
            .dump());

    auto found = search_internet_archive({"moon landing", 2, true, false}, sink);
    ASSERT_TRUE(found) << found.error().display();
    // With two films the rounds give one segment from each. Both start at 20 because the films
    // have the same length and spacing of thumbnails.
    EXPECT_EQ(ids_of(*found), (std::vector<std::string>{"archive:MoonFilm1951:20", "archive:Landing:20"}));
    // The wider search is the second request the site sees, so it is sent before any film's
    // metadata are asked for.
    EXPECT_EQ(value_of(site.requests().at(1).query, "q"),
              "(title:(moon OR landing) OR subject:(moon OR landing) OR description:(moon OR landing)) AND "
              "mediatype:movies AND collection:(prelinger OR universal_newsreels OR fedflix OR nasa) AND licenseurl:*");
    // MoonFilm1951 is in both answers but its metadata are fetched once, so films are merged by
    // identifier before they are looked up.
    EXPECT_EQ(site.count("/metadata/MoonFilm1951"), 1u);
    EXPECT_EQ(value_of(site.requests().at(0).query, "rows"), "3");
    EXPECT_EQ(fetched(found->back().url, temp.path()).width, 320);

    wider_reply = test::FakeReply::text("busy", 503);
    // The sink keeps adding to the same log, so it is emptied to leave just the lines of the next
    // search for the comparison.
    log.clear();
    auto kept = search_internet_archive({"moon landing", 2, true, false}, sink);
    ASSERT_TRUE(kept) << kept.error().display();
    // With no second film to alternate with, both places go to segments of the one film, at 20 and
    // at 50 seconds.
    EXPECT_EQ(ids_of(*kept), (std::vector<std::string>{"archive:MoonFilm1951:20", "archive:MoonFilm1951:50"}));
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Internet Archive moon landing: Internet Archive: HTTP 503 – server-side error – busy"}));
}

// Two queries end before any request: one that wants pictures, and one whose words are all dropped
// as small words, film words or a decade. Both are successes with an empty list, not errors.
TEST_F(InternetArchive, PictureQueriesAndQueriesWithoutTermsAskNothing) {
    auto pictures = search_internet_archive({"moon landing", 5, false, false}, sink);
    ASSERT_TRUE(pictures);
    EXPECT_TRUE(pictures->empty());
    auto stop_words = search_internet_archive({"old vintage film of 1950s", 5, true, false}, sink);
    ASSERT_TRUE(stop_words);
    EXPECT_TRUE(stop_words->empty());
    // Checked before the last search, which does reach the site and would add a request.
    EXPECT_TRUE(site.requests().empty());

    search_reply = test::FakeReply::json("{}", 429);
    // A single word that survives the filter is enough to send a request, so this query meets the
    // 429 where the one before it asked nothing.
    auto limited = search_internet_archive({"moon", 5, true, false}, sink);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().display(), "Internet Archive: rate limit exceeded – try again in a moment.");
    EXPECT_TRUE(http::host_in_cooldown("archive"));
}

}  // namespace
}  // namespace qb::assets::clip_source_fakes
