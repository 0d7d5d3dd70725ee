// The catalogue's library folder and its one-time maps.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "motion/catalogue.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::motion {
namespace {

const std::filesystem::path catalogue_fixture_library = std::filesystem::path(test::fixtures_dir) / "motion";

TEST(MotionCatalogue, NoLibraryIsTheMissingCatalogue) {
    auto read = read_motion_catalog(std::nullopt);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(read.error().display(), "NOT_FOUND: Motion component library (catalog.json) is missing.");
}

TEST(MotionCatalogue, ALibraryWithoutItsCatalogueIsTheMissingCatalogue) {
    test::TempDir library;
    // The folder exists and holds another file, so the error below can only come from the missing
    // catalog.json. It reads the same as the one for no folder at all.
    ASSERT_TRUE(base::write_file_atomic(library.path() / "runtime.html", "<html></html>"));
    auto read = read_motion_catalog(library.path());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), "NOT_FOUND: Motion component library (catalog.json) is missing.");
    // A folder where the file should be cannot be read either.
    std::filesystem::create_directory(library.path() / "catalog.json");
    EXPECT_EQ(read_motion_catalog(library.path()).error().kind(), ErrorKind::NotFound);
}

TEST(MotionCatalogue, EachMapIsBuiltOnceEvenWhenManyThreadsAskAtOnce) {
    // Atomic, because the loader runs on whichever thread asks first, and the two maps may be
    // loading at the same time.
    std::atomic<int> loads{0};
    CatalogMaps maps([&]() -> Result<std::vector<CatalogComponent>> {
        ++loads;
        return read_motion_catalog(catalogue_fixture_library);
    });
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            // at() throws on an unknown name, and an exception that leaves a thread's function
            // ends the whole process, so both names must stay in the fixture catalogue.
            if (maps.layout_hints().at("illustratedScene") == "fullscreen-graphic") ++found;
            if (maps.render_scales().at("globe3d") == 0.5) ++found;
        });
    // The counts are final only after the joins: 6 threads with 2 lookups each give 12.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(found.load(), 12);
    // One load for each of the two maps.
    EXPECT_EQ(loads.load(), 2);
    EXPECT_EQ(maps.layout_hints().at("footageCard3D"), "hybrid");
    EXPECT_EQ(loads.load(), 2);
}

TEST(MotionCatalogue, AFailedBuildLeavesTheMapsEmptyForGood) {
    int loads = 0;
    CatalogMaps maps([&]() -> Result<std::vector<CatalogComponent>> {
        ++loads;
        // Loads 1 and 2 fail, one for each map. A third would succeed, so a repeated build would
        // show both as a filled map and as a count of 3.
        if (loads <= 2) return read_motion_catalog(std::nullopt);
        return read_motion_catalog(catalogue_fixture_library);
    });
    EXPECT_TRUE(maps.layout_hints().empty());
    EXPECT_TRUE(maps.render_scales().empty());
    // The catalogue would read now, but the maps are not built again.
    EXPECT_TRUE(maps.layout_hints().empty());
    EXPECT_EQ(loads, 2);
    // With an empty map only the fixed answers remain.
    EXPECT_EQ(component_layout_hint(maps.layout_hints(), "bespoke"), "fullscreen-graphic");
    // The fixture catalogue gives this name "fullscreen-graphic", as the test above shows, so
    // without the map there is no answer for it.
    EXPECT_EQ(component_layout_hint(maps.layout_hints(), "illustratedScene"), std::nullopt);
}

}  // namespace
}  // namespace qb::motion
