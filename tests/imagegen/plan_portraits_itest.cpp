// Plan portraits against fakes of Wikidata, Commons and the media file host: the found portrait
// downloaded and recorded in the production's image index, the reuse of a recorded one for the
// same person without a request, and two writers of one index that lose no entry.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "base/base.hpp"
#include "cloud_pictures_fixture.hpp"
#include "imagegen/image_index.hpp"
#include "imagegen/plan_portraits.hpp"
#include "platform/platform.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/text_lines.hpp"
#include "test_files.hpp"

namespace qb::imagegen {
namespace {

using Json = nlohmann::json;

// Wraps a value the way Wikidata nests a claim: a list of one statement with the value under
// mainsnak, datavalue, value. The code under test walks this path, so a missing level would look
// like a person without that claim.
Json snak(Json value) { return Json::array({{{"mainsnak", {{"datavalue", {{"value", std::move(value)}}}}}}}); }

// The first match wins, and a key that is absent gives empty text, the same as a key with an empty
// value.
std::string value_of(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return {};
}

// A 300 × 400 JPEG made once for the program.
const std::string& portrait_jpeg() {
    // The local static runs ffmpeg on the first call only, and later callers get a reference to
    // the same bytes, which stay valid until the program ends.
    static const std::string bytes = [] {
        static test::TempDir dir;
        auto file = dir.path() / "portrait.jpg";
        auto made = platform::run_process(
            {.argv = {test::system_ffmpeg().string(), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc2=size=300x400:rate=1", "-frames:v", "1", file.string()}},
            std::chrono::seconds(60));
        // ASSERT cannot be used in a function that returns a value, so a failed run is only noted
        // here. The bytes then come back empty, and SetUp stops the test on that.
        EXPECT_TRUE(made && made->exit.success());
        return base::read_file(file).value_or("");
    }();
    return bytes;
}

// The tests share one data folder, so they are kept apart by a new production id each. Downloads
// go to an asset cache common to all of them, and a file fetched by one test can still answer in a
// later one.
class PlanPortraits : public ::testing::Test {
protected:
    void SetUp() override {
        // data_dir() dereferences this state without a check, so a test must not start without it.
        ASSERT_TRUE(fixtures::published_state());
        ASSERT_FALSE(portrait_jpeg().empty());
        production_id = base::new_uuid();
        // Every search finds Q1, a human with one picture.
        wikidata.handle("GET", "/w/api.php", [](const test::SeenRequest& seen) {
            auto q = test::query_pairs(seen.query);
            // The lookup takes two requests to one address: a search that gives an id, then the
            // claims of that id. Anything that is not a search gets the claims, where P31 with Q5
            // marks a human and P18 names the picture file.
            if (value_of(q, "action") == "wbsearchentities")
                return test::FakeReply::json(R"({"search": [{"id": "Q1"}]})");
            Json claims = {{"P31", snak({{"id", "Q5"}})}, {"P18", snak("Jan Novak.jpg")}};
            return test::FakeReply::json(Json{{"entities", {{"Q1", {{"claims", claims}}}}}}.dump());
        });
        // The path in this address has to equal the one served on the next line. One fake answers
        // for both the Commons host and the upload host.
        serve_file_info("https://upload.wikimedia.org/wikipedia/commons/a/ab/Jan_Novak.jpg");
        api.on("GET", "/wikipedia/commons/a/ab/Jan_Novak.jpg", test::FakeReply::bytes(portrait_jpeg()));
    }

    // The Commons file information of the one picture, with its file at `url`.
    void serve_file_info(const std::string& url) {
        // Width and height match the generated JPEG. Only the licence is given and no artist,
        // which is where the "unknown author" in the expected credit comes from.
        Json info = {{"url", url},
                     {"width", 300},
                     {"height", 400},
                     {"mime", "image/jpeg"},
                     {"descriptionurl", "https://commons.wikimedia.org/wiki/File:Jan_Novak.jpg"},
                     {"extmetadata", {{"LicenseShortName", {{"value", "CC BY 4.0"}}}}}};
        Json page = {{"pageid", 77}, {"title", "File:Jan Novak.jpg"}, {"imageinfo", Json::array({info})}};
        // Calling this again replaces the earlier answer, which the failed download test uses to
        // point at another file.
        api.on("GET", "/w/api.php", test::FakeReply::json(Json{{"query", {{"pages", Json::array({page})}}}}.dump()));
    }

    // The log lines are collected so that tests can check the last one. The vector has no lock, so
    // only one thread at a time may call this.
    std::optional<std::string> fetch(std::string_view name) {
        return fetch_plan_portraits(production_id, name, 1950, {"s1", "s2"},
                                    [this](std::string_view line) { log.emplace_back(line); });
    }
    const std::filesystem::path& data_dir() const { return fixtures::published_state()->data_dir; }

    // Members are destroyed in reverse order, so both fake services are gone before the clock and
    // the seam.
    test::CleanHttpSeam seam;
    test::FakeClock clock;
    test::FakeService wikidata{{.tls = true, .hosts = {"www.wikidata.org"}}};
    test::FakeService api{{.tls = true, .hosts = {"commons.wikimedia.org", "upload.wikimedia.org"}}};
    std::string production_id;
    std::vector<std::string> log;
};

TEST_F(PlanPortraits, AFoundPortraitIsDownloadedAndRecordedWithItsCredit) {
    auto path = fetch("Jan Novák");
    ASSERT_TRUE(path) << (log.empty() ? "" : log.back());
    EXPECT_TRUE(is_plain_file(*path));
    auto index = load_image_index(data_dir(), production_id);
    ASSERT_EQ(index.images.size(), 1u);
    const auto& entry = index.images[0];
    // The id comes from the name in lower case with its accents folded, while `subject` below
    // keeps the spelling that was asked for.
    EXPECT_EQ(entry.id, "person-jan-novak");
    EXPECT_EQ(entry.kind, "portrait");
    EXPECT_EQ(entry.scene_ids, (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(entry.path, *path);
    EXPECT_EQ(entry.url, image_file_url(*path));
    EXPECT_EQ(entry.width, 300u);
    EXPECT_EQ(entry.height, 400u);
    EXPECT_EQ(entry.subject, "Jan Novák");
    EXPECT_EQ(entry.provider, "wikimedia");
    // A portrait is found and not generated, so it has no model; the credit and source page stand
    // in its place.
    EXPECT_EQ(entry.model, "");
    EXPECT_EQ(entry.credit,
              "Jan Novak.jpg – unknown author (CC BY 4.0, https://commons.wikimedia.org/wiki/File:Jan_Novak.jpg)");
    EXPECT_EQ(entry.source_page, "https://commons.wikimedia.org/wiki/File:Jan_Novak.jpg");
    // The file stays in the shared asset cache and is not copied into the production's images
    // folder, so the index entry is what ties it to the production.
    EXPECT_TRUE(std::filesystem::path(*path).parent_path() == data_dir() / "asset-cache");
}

TEST_F(PlanPortraits, TheSameSurnameInAnotherCzechCaseReusesTheFileWithNoRequest) {
    auto first = fetch("Jan Novák");
    ASSERT_TRUE(first);
    // Both fakes are counted, because a repeated search and a repeated download would show up on
    // different ones.
    auto requests = wikidata.requests().size() + api.requests().size();

    // The title and the Czech case ending are dropped before names are compared, so this must find
    // the recorded entry and return the very same path.
    EXPECT_EQ(fetch("Dr. Jan Novákem"), first);
    EXPECT_EQ(wikidata.requests().size() + api.requests().size(), requests);
    EXPECT_EQ(load_image_index(data_dir(), production_id).images.size(), 1u);
}

TEST_F(PlanPortraits, AiImagesAreNeverReusedAndAVanishedFileIsSearchedAgainAndAppended) {
    auto image_file = data_dir() / "productions" / production_id / "images" / "still.png";
    // The generated still really exists on disk, so it can be passed over only because of its kind
    // and not because its file is missing.
    test_files::put(image_file);
    ASSERT_TRUE(update_image_index(data_dir(), production_id, [&](ImageIndex& index) {
        index.images.push_back(
            AiImage{.id = "img-1", .kind = "aiImage", .path = image_file.string(), .subject = "Jan Novák"});
        // The kind and the name fit here, but nothing was ever written at this path. An entry
        // alone is not enough for reuse; its file has to be there.
        index.images.push_back(AiImage{.id = "person-jan-novak",
                                       .kind = "portrait",
                                       .path = (data_dir() / "gone.jpg").string(),
                                       .subject = "Jan Novák"});
        return true;
    }));
    auto path = fetch("Jan Novák");
    ASSERT_TRUE(path);
    EXPECT_NE(*path, image_file.string());
    auto images = load_image_index(data_dir(), production_id).images;
    ASSERT_EQ(images.size(), 3u);
    // The stale entry is neither removed nor overwritten, and the new one is appended under the
    // same id. Code that looks pictures up by id has to expect such duplicates.
    EXPECT_EQ(images[1].id, images[2].id);
    EXPECT_EQ(images[2].path, *path);
}

TEST_F(PlanPortraits, APortraitWriterAndAnAiImageWriterOfOneIndexLoseNoEntry) {
    // Each of the 20 names is different, so no call can reuse an earlier portrait and each adds an
    // entry. Only this thread calls fetch, which keeps the unguarded log to a single writer.
    std::thread portraits([&] {
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(fetch(fmt::format("Person{} Novák", i)));
    });
    std::thread stills([&] {
        for (int i = 0; i < 20; ++i) {
            // Both writers read the index, append and save it whole. If two such rounds
            // overlapped, the later save would drop the other's entry, so the round has to be
            // exclusive across both kinds of writer.
            auto saved = update_image_index(data_dir(), production_id, [&](ImageIndex& index) {
                index.images.push_back(AiImage{.id = fmt::format("img-{:08}", i), .kind = "aiImage"});
                return true;
            });
            EXPECT_TRUE(saved);
        }
    });
    // Both threads are joined before anything is checked: the counts are final only then, and
    // destroying a thread that was not joined ends the program.
    portraits.join();
    stills.join();
    auto images = load_image_index(data_dir(), production_id).images;
    EXPECT_EQ(images.size(), 40u);
    std::size_t portrait_count = 0;
    // The comparison adds 1 for a portrait and 0 for anything else.
    for (const auto& image : images) portrait_count += image.kind == "portrait";
    EXPECT_EQ(portrait_count, 20u);
}

TEST_F(PlanPortraits, AFailedDownloadIsLoggedAndNothingIsRecorded) {
    // A file of its own, so that no earlier test's download answers from the asset cache.
    serve_file_info("https://upload.wikimedia.org/wikipedia/commons/a/ab/Gone_" + production_id + ".jpg");
    // No reply is set up for the new file's path, so the search and the file information succeed
    // and only the download fails.
    EXPECT_FALSE(fetch("Jan Novák"));
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().starts_with("Portrait Jan Novák: download failed – ")) << log.back();
    EXPECT_TRUE(load_image_index(data_dir(), production_id).images.empty());
}

TEST_F(PlanPortraits, AFailedSaveIsLoggedKeepsTheOldIndexWholeAndStillGivesThePortrait) {
    // One entry is saved first, so that a whole old index can be told from an emptied or missing
    // one after the failed save.
    ASSERT_TRUE(update_image_index(data_dir(), production_id, [](ImageIndex& index) {
        index.images.push_back(AiImage{.id = "img-00000001", .kind = "aiImage"});
        return true;
    }));
    // The save's temporary name is taken by a folder, so the write cannot happen.
    std::filesystem::create_directories(image_index_path(data_dir(), production_id).string() + ".tmp/x");
    auto path = fetch("Jan Novák");
    // The file itself was fetched, so the caller gets its path even though the index could not
    // record it. Losing the record is only logged.
    ASSERT_TRUE(path);
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().starts_with("Portrait Jan Novák: writing to the image list failed – ")) << log.back();
    auto images = load_image_index(data_dir(), production_id).images;
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].id, "img-00000001");
}

TEST(PortraitNameKey, TitlesCasesAndFoldedAccentsGiveOneKey) {
    // Reuse rests on this key: it drops the title, lowers the case, folds the accents and removes
    // the instrumental ending "em". A single word has to work as well, as the last line shows.
    EXPECT_EQ(portrait_name_key("Jan Novák"), "jan novak");
    EXPECT_EQ(portrait_name_key("Dr. Jan Novákem"), "jan novak");
    EXPECT_EQ(portrait_name_key("JAN NOVAK"), "jan novak");
    EXPECT_EQ(portrait_name_key("Novák"), "novak");
}

}  // namespace
}  // namespace qb::imagegen
