// The fixture library later motion work tests against.
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "motion_design/catalog.hpp"
#include "motion_design/component_rules.hpp"
#include "motion_design/visual_language.hpp"
#include "test_paths.hpp"

namespace qb::motion_design {
namespace {

// Checks that the fixture library is rich enough for the tests that lean on it. The names fixed in
// the rule lists and in the visual languages, plus a list written out here, are gathered into one
// set and looked up in the catalogue. A second pass over the entries collects the layout hints and
// schema features that occur at least once. Both passes work on the same entries, read from disk
// when the test starts.
const std::filesystem::path fixture_library = std::filesystem::path(test::fixtures_dir) / "motion";

// A failed read is reported here and gives an empty list, so the error is not dereferenced and the
// caller carries on to its own checks.
std::vector<CatalogComponent> library_entries() {
    auto read = read_motion_catalog(fixture_library);
    EXPECT_TRUE(read) << read.error().display();
    return read ? *read : std::vector<CatalogComponent>{};
}

// Every component whose name the rules of the motion design carry, so that the later motion
// work finds each of them in the test library.
TEST(MotionCatalogue, TheFixtureLibraryNamesEveryFixedComponent) {
    const auto entries = library_entries();
    std::set<std::string_view> fixed;
    for (auto list :
         {std::span<const std::string_view>(text_only_components), std::span<const std::string_view>(accent_components),
          std::span<const std::string_view>(flat_forbidden_components),
          std::span<const std::string_view>(dense_components)})
        fixed.insert(list.begin(), list.end());
    for (const auto& language : visual_languages())
        fixed.insert(language.signature_components.begin(), language.signature_components.end());
    // The families, surprises and picture slots of the finishing pass, the scene props and the
    // picture filling.
    for (std::string_view name :
         {"analogClock",    "digitalTimer",   "percentRing", "statCounter",    "cityScene",     "dioramaScene",
          "locationPin",    "breakingBanner", "phoneCall",   "radioWaves",     "searchBar",     "parallaxIcons",
          "characterScene", "crowdScene",     "holoLayer",   "trackedCallout", "footageCard3D", "shotShatter",
          "filmIntro",      "portraitTitle",  "horizonScene"})
        fixed.insert(name);
    // EXPECT and not ASSERT, so one run lists every missing component by name.
    for (auto name : fixed) EXPECT_TRUE(name_in_catalog(entries, name)) << name;

    std::set<std::string> hints;
    // Each flag turns true once some entry shows the feature and then stays true. The features may
    // be spread over different components.
    bool scaled = false, required = false, camera = false, variant = false, world = false, y_range = false;
    for (const auto& entry : entries) {
        const auto& e = entry.get();
        // An entry without a hint adds an empty string to the set. The exact comparison below then
        // fails, so the hint is in effect required of every entry.
        hints.insert(e.value("layout_hint", ""));
        scaled = scaled || (e.contains("render_scale") && e.at("render_scale").get<double>() < 1.0);
        const auto& props = e.at("props");
        required = required || props.contains("required");
        const auto properties = props.value("properties", nlohmann::json::object());
        auto has_enum = [&](const char* key) { return properties.contains(key) && properties[key].contains("enum"); };
        camera = camera || has_enum("camera");
        variant = variant || has_enum("variant");
        world = world || has_enum("world");
        y_range = y_range || (properties.contains("y") && properties["y"].contains("minimum") &&
                              properties["y"].contains("maximum"));
    }
    EXPECT_EQ(hints, (std::set<std::string>{"fullscreen-graphic", "hybrid", "overlay"}));
    // One joint check: if it fails, the flags have to be looked at one by one to see which feature
    // the library lacks.
    EXPECT_TRUE(scaled && required && camera && variant && world && y_range);
    // The test library's two entries that test the rules' exceptions.
    const auto by_name = catalog_by_name(entries);
    EXPECT_EQ(by_name.at("ambientBackdrop")->at("layout_hint"), "fullscreen-graphic");
    EXPECT_EQ(by_name.at("quoteScene")->at("layout_hint"), "fullscreen-graphic");
    // The one-off element must not be listed as a library component.
    EXPECT_FALSE(name_in_catalog(entries, "bespoke"));
}

}  // namespace
}  // namespace qb::motion_design
