// Which components the review labels and the shot list offers.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cinematic/reviews.hpp"
#include "cinematic/shot_list.hpp"
#include "motion_design/component_rules.hpp"

namespace qb::cinematic {
namespace {

using Json = nlohmann::json;

// Pins down two choices made by name: which components of a scene get a review label, and which
// catalogue entries are offered as doc-anim components. The label test wraps one hand-made
// component at a time in a scene and then tries a scene of three, to show order and omission
// together. The catalogue test feeds one mixed list of usable and malformed entries through the
// same function with different flags and name checks, so a changed result points at the argument
// that changed. The tests share no state and can run in any order.
production::ComponentSpec placed(std::string name, Json props = Json::object()) {
    production::ComponentSpec component;
    component.name = std::move(name);
    component.props = std::move(props);
    return component;
}

TEST(ReviewLabels, NamesComponentsAndCustomDiagramsByTheirConcept) {
    // 200 characters: 139 + 1 + 60. The accented letter is character 140 and takes two bytes in
    // UTF-8, so a cut after 140 bytes would split it, while the expected label still ends with the
    // whole letter.
    const std::string long_concept = std::string(139, 'a') + "\u00e9" + std::string(60, 'z');
    struct Case {
        const char* what;
        production::ComponentSpec component;
        // An empty list means the component gets no label at all.
        std::vector<std::string> labels;
    };
    const std::vector<Case> cases = {
        {"a plain component", placed("mapRoute"), {"mapRoute"}},
        {"the backdrop is skipped", placed("ambientBackdrop", {{"__concept", "fog"}}), {}},
        {"bespoke alone with a concept",
         placed("bespoke", {{"__concept", "how a lock lifts a boat"}}),
         {"bespoke (custom explanatory diagram: how a lock lifts a boat)"}},
        {"bespokeOverlay with a concept",
         placed("bespokeOverlay", {{"__concept", "tides"}}),
         {"bespokeOverlay (custom explanatory diagram: tides)"}},
        {"an empty concept is still a text",
         placed("bespokeDiagram", {{"__concept", ""}}),
         {"bespokeDiagram (custom explanatory diagram: )"}},
        {"a concept of 200 characters shows its first 140",
         placed("bespokeDiagram", {{"__concept", long_concept}}),
         {"bespokeDiagram (custom explanatory diagram: " + std::string(139, 'a') + "\u00e9)"}},
        {"a concept that is no text", placed("bespokeDiagram", {{"__concept", 7}}), {"bespokeDiagram"}},
        {"props that are no object", placed("bespokeDiagram", Json::array({"x"})), {"bespokeDiagram"}},
        {"bespok is not bespoke", placed("bespok", {{"__concept", "x"}}), {"bespok"}},
        {"the prefix is case-sensitive", placed("BespokeDiagram", {{"__concept", "x"}}), {"BespokeDiagram"}},
        {"a concept on another component", placed("mapRoute", {{"__concept", "x"}}), {"mapRoute"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(review_component_labels(std::vector<production::ComponentSpec>{c.component}), c.labels);
    }
    const std::vector<production::ComponentSpec> scene = {placed("statCounter"), placed("ambientBackdrop"),
                                                          placed("mapRoute")};
    EXPECT_EQ(review_component_labels(scene), (std::vector<std::string>{"statCounter", "mapRoute"}));
}

std::vector<motion_design::CatalogComponent> doc_anim_catalogue() {
    // The entries differ in how requires is written: nlohmann::json reads the braces as a list for
    // stageWalk and as an object for itemShelf, while globe3d has null and inkSketch plain text.
    std::vector<Json> entries = {
        {{"name", "paperCutout"}, {"family", "doc-anim"}},
        {{"name", "stageWalk"}, {"family", "doc-anim"}, {"requires", {"stages[].image"}}},
        {{"name", "itemShelf"}, {"family", "doc-anim"}, {"requires", {{"props", "items[].image"}}}},
        {{"name", "layerParallax"}, {"family", "doc-anim"}, {"requires", {"layers[].image", "title"}}},
        {{"name", "globe3d"}, {"family", "doc-anim"}, {"requires", nullptr}},
        {{"name", "mapRoute"}, {"family", "maps"}},
        {{"name", 12}, {"family", "doc-anim"}},
        {{"family", "doc-anim"}},
        {{"name", "docTitle"}, {"family", "Doc-anim"}},
        Json("not an entry"),
        {{"name", "inkSketch"}, {"family", "doc-anim"}, {"requires", "title text"}},
    };
    return {entries.begin(), entries.end()};
}

TEST(DocAnimComponents, OffersTheFamilyThatCanBeMadeInCatalogueOrder) {
    auto catalogue = doc_anim_catalogue();
    auto any = [](std::string_view) { return true; };
    // With the flag off, the three entries whose requires names an image in a list or object drop
    // out; null and plain text do not hold an entry back.
    EXPECT_EQ(doc_anim_component_names(catalogue, false, any),
              (std::vector<std::string>{"paperCutout", "globe3d", "inkSketch"}));
    // The flag brings back layerParallax alone, in its catalogue place before globe3d; stageWalk
    // and itemShelf stay out.
    EXPECT_EQ(doc_anim_component_names(catalogue, true, any),
              (std::vector<std::string>{"paperCutout", "layerParallax", "globe3d", "inkSketch"}));
    // The shot list passes the visual language's check: a flat language leaves the globe out.
    auto in_language = [](std::string language) {
        // The inner lambda copies language, because the outer parameter is gone once the outer
        // lambda returns.
        return
            [language](std::string_view name) { return motion_design::component_allowed_in_language(language, name); };
    };
    EXPECT_EQ(doc_anim_component_names(catalogue, true, in_language("swiss")),
              (std::vector<std::string>{"paperCutout", "layerParallax", "inkSketch"}));
    EXPECT_EQ(doc_anim_component_names(catalogue, true, in_language("studio")),
              doc_anim_component_names(catalogue, true, any));
    EXPECT_TRUE(doc_anim_component_names({}, true, any).empty());
}

}  // namespace
}  // namespace qb::cinematic
