// Relief and detail maps against fakes of NASA GIBS and the Sentinel-2 cloudless service under
// their real host names, serving JPEGs made by ffmpeg: the single WMS picture, the tile fallback
// stitched by the real ffmpeg, the cache and two builders of one map at once.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <thread>

#include "assets/relief_maps.hpp"
#include "base/base.hpp"
#include "platform/platform.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/text_lines.hpp"

namespace qb::assets {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using Places = std::vector<std::pair<double, double>>;

// Tile requests add "/level/row/column.jpeg" to this prefix. The tests register tiles under it,
// count requests by it and cut it off to compare the rest, so all three must keep using one value.
constexpr std::string_view tile_root = "/wmts/epsg4326/best/BlueMarble_ShadedRelief_Bathymetry/default/2004-08-01/500m";

// Gives the first value stored under the key and an empty string when the key is absent. An empty
// value makes the std::stoi calls in jpeg_reply throw, so a request without WIDTH or HEIGHT gets
// no picture.
std::string query_value(const std::string& query, std::string_view key) {
    for (const auto& [k, v] : test::query_pairs(query))
        if (k == key) return v;
    return {};
}

// A JPEG of the given size made by ffmpeg, kept for the program.
const std::string& jpeg_of(int width, int height) {
    static std::mutex mutex;
    static std::map<std::pair<int, int>, std::string> made;
    static test::TempDir dir;
    // The lock is held through the ffmpeg run, so two callers wanting one size cannot write the
    // same file together. The returned reference stays valid after the lock is gone because a
    // std::map never moves its elements on later inserts.
    std::lock_guard lock(mutex);
    auto& bytes = made[{width, height}];
    // operator[] has just added an empty string for a new size, so empty means not made yet. A
    // failed run leaves it empty as well, and the next caller tries again.
    if (bytes.empty()) {
        auto file = dir.path() / fmt::format("{}x{}.jpg", width, height);
        auto run = platform::run_process(
            {.argv = {test::system_ffmpeg().string(), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      fmt::format("testsrc2=size={}x{}:rate=1", width, height), "-frames:v", "1", file.string()}},
            std::chrono::seconds(60));
        EXPECT_TRUE(run && run->exit.success());
        bytes = base::read_file(file).value_or("");
    }
    return bytes;
}

// The picture has exactly the size the request asked for, so the sizes probed in the tests show
// what the builder requested and not a fixed picture of the fake.
test::FakeReply jpeg_reply(const test::SeenRequest& seen) {
    auto width = std::stoi(query_value(seen.query, "WIDTH"));
    auto height = std::stoi(query_value(seen.query, "HEIGHT"));
    return test::FakeReply{.body = jpeg_of(width, height), .content_type = "image/jpeg"};
}

// One fake service answers for both hosts, which puts relief, tile and detail requests into a
// single list in the order they came. Tiles have no answer until a test calls serve_tiles; before
// that a tile request ends in HTTP 404.
class ReliefMaps : public ::testing::Test {
protected:
    void SetUp() override {
        maps.handle("GET", "/wms/epsg4326/best/wms.cgi", [this](const test::SeenRequest& seen) {
            // The flag is read on each request, so a test may set it after SetUp has registered
            // the handler. It switches only the relief picture; the detail path below keeps
            // answering with a JPEG.
            if (wms_answers_html) return test::FakeReply{.body = "<html>busy</html>", .content_type = "text/html"};
            return jpeg_reply(seen);
        });
        maps.handle("GET", "/wms", jpeg_reply);
    }

    // Serves every tile of the range the crop of `props` needs.
    void serve_tiles(std::string_view type, const Places& places) {
        // The optional is taken without a check, so the type and places must be ones that give a
        // crop. The range comes from the same functions the builder uses, so a wrong range would
        // still be served; the fixed tile counts and paths in the tests are what pin it.
        auto crop = *map_relief_crop(type, places);
        auto tiles = relief_tile_range(crop, relief_picture_size(crop));
        // Both ends of the range belong to it: rows 6 to 10 are five rows.
        for (auto row = tiles.first_row; row <= tiles.last_row; ++row)
            for (auto column = tiles.first_column; column <= tiles.last_column; ++column)
                maps.on("GET", fmt::format("{}/{}/{}/{}.jpeg", tile_root, tiles.level, row, column),
                        test::FakeReply{.body = jpeg_of(512, 512), .content_type = "image/jpeg"});
    }

    std::size_t tile_requests() const {
        std::size_t n = 0;
        // starts_with gives a bool, which adds 1 for a tile request and 0 for any other.
        for (const auto& seen : maps.requests()) n += seen.path.starts_with(tile_root);
        return n;
    }

    // Changes props in place and returns the builder's answer, which is false both when building
    // fails and when there is nothing to do. Tests tell these apart by the log and the number of
    // requests.
    bool build(std::string_view type, json& props) {
        return build_relief_map(temp.path(), type, props, [this](std::string_view line) {
            // The test with two threads calls build twice at the same time, and both calls append
            // to the one log.
            std::lock_guard lock(log_mutex);
            log.emplace_back(line);
        });
    }

    // The folder follows from the root that build passes in, temp.path(), and must keep matching
    // the place where the builder puts its pictures.
    fs::path cache() const { return temp.path() / "asset-cache" / "relief"; }

    // Names in the cache that a finished run must not leave: tile folders and part files.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        // The iterator throws when the folder does not exist, so leftovers is for use after a
        // build that has created the cache.
        for (const auto& entry : fs::directory_iterator(cache())) {
            auto name = entry.path().filename().string();
            if (name.starts_with("tiles-") || name.find(".part") != std::string::npos) out.push_back(name);
        }
        return out;
    }

    // Members are destroyed in reverse order, so the seam and the temporary folder outlive the
    // fake service declared below them.
    test::CleanHttpSeam seam;
    test::FakeClock clock;
    test::TempDir temp;
    test::FakeService maps{{.tls = true, .hosts = {"gibs.earthdata.nasa.gov", "tiles.maps.eox.at"}}};
    bool wms_answers_html = false;
    std::mutex log_mutex;
    std::vector<std::string> log;
};

TEST_F(ReliefMaps, AStoryMapGetsItsCachedReliefPictureAndDetail) {
    // The second place has a text as its latitude and no longitude, so it must drop out and leave
    // the crop of a single place. The number under relief is the wanted height, which the finished
    // relief object carries on.
    json props = {{"places", json::array({{{"lat", 50.08}, {"lon", 14.42}, {"name", "Prague"}}, {{"lat", "x"}}})},
                  {"relief", 1.5}};
    ASSERT_TRUE(build("storyMap", props)) << (log.empty() ? "" : log.back());
    const auto& relief = props["relief"];
    auto picture = fs::path(relief["image"].get<std::string>());
    EXPECT_EQ(picture.parent_path(), cache());
    EXPECT_TRUE(picture.filename().string().starts_with("relief-"));
    auto probed = test::probe_counts(picture, false);
    EXPECT_EQ(probed.width, 1800);
    EXPECT_EQ(probed.height, 3200);
    // The frame is 2000 km high, and 2000 / 111.2 is 17.98561 degrees, half of it on each side of
    // 50.08: 41.08719 to 59.07281. The width of 1125 km is divided by 111.2 times the cosine of
    // 50.08 degrees, which gives 15.76536 degrees around 14.42.
    EXPECT_NEAR(relief["south"].get<double>(), 41.08719, 1e-5);
    EXPECT_NEAR(relief["north"].get<double>(), 59.07281, 1e-5);
    EXPECT_NEAR(relief["west"].get<double>(), 6.53732, 1e-5);
    EXPECT_NEAR(relief["east"].get<double>(), 22.30268, 1e-5);
    EXPECT_EQ(relief["height"], 1.5);
    ASSERT_TRUE(relief.contains("detail"));
    EXPECT_EQ(test::probe_counts(relief["detail"]["image"].get<std::string>(), false).width, 640);

    // The relief is asked for first and the detail second, and the indexes here rely on that
    // order.
    auto wms = maps.requests().front();
    // WMS 1.3.0 with EPSG:4326 puts latitude first, so this BBOX runs south, west, north, east.
    // The comparison also fixes the order of the parameters.
    EXPECT_EQ(test::query_pairs(wms.query),
              (std::vector<std::pair<std::string, std::string>>{{"SERVICE", "WMS"},
                                                                {"REQUEST", "GetMap"},
                                                                {"VERSION", "1.3.0"},
                                                                {"LAYERS", "BlueMarble_ShadedRelief_Bathymetry"},
                                                                {"STYLES", ""},
                                                                {"FORMAT", "image/jpeg"},
                                                                {"CRS", "EPSG:4326"},
                                                                {"BBOX", "41.08719,6.53732,59.07281,22.30268"},
                                                                {"WIDTH", "1800"},
                                                                {"HEIGHT", "3200"}}));
    auto detail = maps.requests()[1];
    EXPECT_EQ(detail.path, "/wms");
    // Here the longitude comes first: west, south, east, north. The crop is 6 km by 4.5 km, so the
    // latitudes lie 4.5 / 111.2 / 2 = 0.020234 degrees on either side of 50.08.
    EXPECT_EQ(query_value(detail.query, "BBOX"), "14.377959,50.059766,14.462041,50.100234");
    EXPECT_EQ(query_value(detail.query, "SRS"), "EPSG:4326");
    EXPECT_TRUE(log.empty());

    // Done once, the component keeps its map; a second build changes nothing and asks nothing.
    auto asked = maps.requests().size();
    EXPECT_FALSE(build("storyMap", props));
    EXPECT_EQ(maps.requests().size(), asked);
}

TEST_F(ReliefMaps, ACachedPictureOfAtMost4096BytesIsFetchedAgainALargerOneIsUsed) {
    auto crop = *map_relief_crop("storyMap", {{50.08, 14.42}});
    fs::create_directories(cache());
    // The name is worked out from a storyMap crop but used by coreMap and mapRoute below. This
    // holds because the three types give one place the same crop, and the name depends on the crop
    // and size, not on the type.
    auto target = cache() / relief_picture_name(crop, {1800, 3200});
    // Exactly 4096 bytes is the largest size still taken as broken. The content is no JPEG, so the
    // probe below would also fail if this file were used.
    ASSERT_TRUE(base::write_file_atomic(target, std::string(4096, 'x')));
    json props = {{"places", json::array({{{"lat", 50.08}, {"lon", 14.42}}})}};
    ASSERT_TRUE(build("coreMap", props));
    EXPECT_EQ(maps.count("/wms/epsg4326/best/wms.cgi"), 1u);
    EXPECT_EQ(test::probe_counts(target, false).height, 3200);

    // The properties must be new, since the first ones already hold their relief and would be
    // skipped before the cache is looked at.
    json again = {{"places", json::array({{{"lat", 50.08}, {"lon", 14.42}}})}};
    ASSERT_TRUE(build("mapRoute", again));
    EXPECT_EQ(maps.count("/wms/epsg4326/best/wms.cgi"), 1u);
}

TEST_F(ReliefMaps, AnHtmlAnswerFallsBackToTwentyLevelSixTilesStitchedIntoTheSameSize) {
    wms_answers_html = true;
    serve_tiles("storyMap", {{50.08, 14.42}});
    json props = {{"places", json::array({{{"lat", 50.08}, {"lon", 14.42}}})}};
    ASSERT_TRUE(build("storyMap", props)) << (log.empty() ? "" : log.back());
    // Four columns by five rows. A level 6 tile covers 4.5 degrees, so the north edge at 59.0728
    // falls in row (90 - 59.0728) / 4.5 = 6.87, and the west edge at 6.5373 in column (180 +
    // 6.5373) / 4.5 = 41.45.
    EXPECT_EQ(tile_requests(), 20u);
    std::vector<std::string> paths;
    for (const auto& seen : maps.requests())
        if (seen.path.starts_with(tile_root)) paths.push_back(seen.path.substr(tile_root.size()));
    EXPECT_EQ(paths.front(), "/6/6/41.jpeg");
    EXPECT_EQ(paths.back(), "/6/10/44.jpeg");
    auto picture = fs::path(props["relief"]["image"].get<std::string>());
    // The stitched picture has a name of its own, so it never takes the cache place of the picture
    // from the WMS.
    EXPECT_TRUE(picture.filename().string().starts_with("relief-t-"));
    auto probed = test::probe_counts(picture, false);
    EXPECT_EQ(probed.width, 1800);
    EXPECT_EQ(probed.height, 3200);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ReliefMaps, NewYorkToLondonIsStitchedFromEightByThreeLevelFourTiles) {
    wms_answers_html = true;
    Places places = {{40.7128, -74.0060}, {51.5074, -0.1278}};
    serve_tiles("mapFlight", places);
    json props = {
        {"places", json::array({{{"lat", 40.7128}, {"lon", -74.0060}}, {{"lat", 51.5074}, {"lon", -0.1278}}})}};
    ASSERT_TRUE(build("mapFlight", props)) << (log.empty() ? "" : log.back());
    // A level 4 tile covers 18 degrees. The crop runs from about 27.2 to 65.0 north, rows 1 to 3,
    // and from about 93.5 west to 19.3 east, columns 4 to 11, which makes 3 x 8 tiles.
    EXPECT_EQ(tile_requests(), 24u);
    auto probed = test::probe_counts(props["relief"]["image"].get<std::string>(), false);
    EXPECT_EQ(probed.width, 3200);
    EXPECT_EQ(probed.height, 3200);
    EXPECT_FALSE(props["relief"].contains("detail"));
}

TEST_F(ReliefMaps, WhenBothWaysFailTheLineNamesBothErrorsAndThePropertiesStay) {
    wms_answers_html = true;
    json props = {{"places", json::array({{{"lat", 50.08}, {"lon", 14.42}}})}, {"relief", 2}};
    auto before = props;
    EXPECT_FALSE(build("storyMap", props));
    // The detail path would still answer, so unchanged properties also show that a detail is not
    // stored without its relief. The number under relief must stay a number.
    EXPECT_EQ(props, before);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(
        log[0].starts_with("storyMap: failed to download the real map relief (Relief map (NASA GIBS): the "
                           "server returned no image; tiles: Map tiles (NASA GIBS): HTTP 404"))
        << log[0];
    EXPECT_TRUE(log[0].ends_with(") – the map stays drawn")) << log[0];
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ReliefMaps, TwoThreadsBuildingOneMapBothEndWithOneWholeFile) {
    wms_answers_html = true;
    serve_tiles("storyMap", {{50.08, 14.42}});
    json first = {{"places", json::array({{{"lat", 50.08}, {"lon", 14.42}}})}};
    json second = first;
    bool built_first = false;
    bool built_second = false;
    // Each thread has its own properties and its own result flag, and these are read only after
    // both joins. The cache folder and the log are what the threads share.
    std::thread a([&] { built_first = build("storyMap", first); });
    std::thread b([&] { built_second = build("storyMap", second); });
    a.join();
    b.join();
    ASSERT_TRUE(built_first && built_second) << (log.empty() ? "" : log.back());
    EXPECT_EQ(first["relief"]["image"], second["relief"]["image"]);
    auto probed = test::probe_counts(first["relief"]["image"].get<std::string>(), false);
    EXPECT_EQ(probed.width, 1800);
    EXPECT_EQ(probed.height, 3200);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ReliefMaps, ATerrainWithoutAPictureTakesTheReliefAndAReliefAsItsImage) {
    // An image of blanks counts as no picture, so the relief takes its place. The radius of 20 km
    // gives a square of 52 km, small enough for the relief to land on its smallest size of 256
    // pixels.
    json props = {{"places", json::array({{{"lat", 46.5}, {"lon", 8.0}}})}, {"radiusKm", 20}, {"image", "  "}};
    ASSERT_TRUE(build("terrain3D", props)) << (log.empty() ? "" : log.back());
    EXPECT_EQ(props["image"], props["relief"]["image"]);
    EXPECT_EQ(test::probe_counts(props["relief"]["image"].get<std::string>(), false).width, 256);
    ASSERT_TRUE(props["relief"].contains("detail"));
    EXPECT_EQ(test::probe_counts(props["relief"]["detail"]["image"].get<std::string>(), false).width, 1600);
}

TEST_F(ReliefMaps, OtherTypesAndComponentsWithoutPlacesAreLeftAlone) {
    json props = {{"places", json::array({{{"lat", 50.08}, {"lon", 14.42}}})}};
    EXPECT_FALSE(build("lowerThird", props));
    // A place without coordinates is as good as no place, and so is a component without the places
    // key. The single check at the end covers all three builds.
    json empty = {{"places", json::array({{{"name", "nowhere"}}})}};
    EXPECT_FALSE(build("storyMap", empty));
    json missing = json::object();
    EXPECT_FALSE(build("storyMap", missing));
    EXPECT_TRUE(maps.requests().empty());
}

}  // namespace
}  // namespace qb::assets
