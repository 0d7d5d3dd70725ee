// The built library's catalogue as the motion design reads it: every entry complete, its own
// example props passing its schema, every text prop bounded so that the gallery can draw its
// longest form, every component name the motion design rules carry present, and the props the
// motion design writes in code accepted by the schemas they are checked against.
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "motion_design/catalog.hpp"
#include "motion_design/component_rules.hpp"
#include "motion_design/prop_schema.hpp"
#include "motion_design/visual_language.hpp"
#include "profiles/profile.hpp"
#include "test_paths.hpp"

namespace qb::motion_design {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<CatalogComponent> built_catalogue() {
    auto entries = read_motion_catalog(fs::path(test::motion_library_dir));
    EXPECT_TRUE(entries) << entries.error().display();
    return entries ? std::move(*entries) : std::vector<CatalogComponent>{};
}

TEST(LibraryCatalogue, EveryEntryIsCompleteAndItsExamplePassesItsSchema) {
    const auto entries = built_catalogue();
    ASSERT_FALSE(entries.empty());
    std::set<std::string> names;
    for (const auto& entry : entries) {
        const json& e = entry.get();
        const std::string name = e.value("name", "");
        SCOPED_TRACE(name);
        EXPECT_TRUE(names.insert(name).second) << "listed twice";
        for (const char* key : {"description", "description_cs", "title_cs"})
            EXPECT_TRUE(e.contains(key) && e[key].is_string() && !e[key].get<std::string>().empty()) << key;
        const std::string hint = e.value("layout_hint", "");
        EXPECT_TRUE(hint == "overlay" || hint == "fullscreen-graphic" || hint == "hybrid") << hint;
        ASSERT_TRUE(e.contains("render_scale") && e["render_scale"].is_number());
        EXPECT_GE(e["render_scale"].get<double>(), 0.5);
        EXPECT_LE(e["render_scale"].get<double>(), 1.0);
        EXPECT_TRUE(e.contains("needs_background") && e["needs_background"].is_boolean());
        EXPECT_TRUE(e.contains("uses_words") && e["uses_words"].is_boolean());
        ASSERT_TRUE(e.contains("min_duration") && e["min_duration"].is_number());
        ASSERT_TRUE(e.contains("max_duration") && e["max_duration"].is_number());
        // No component is meant to be on screen for less than the least time the rules give.
        EXPECT_GE(e["min_duration"].get<double>(), 2.5);
        EXPECT_GE(e["max_duration"].get<double>(), e["min_duration"].get<double>());

        ASSERT_TRUE(e.contains("props") && e["props"].is_object());
        const json& schema = e["props"];
        EXPECT_EQ(schema.value("type", ""), "object");
        ASSERT_TRUE(e.contains("example") && e["example"].is_object());
        EXPECT_EQ(validate_against_schema(schema, e["example"], name), std::nullopt);
        // The example can stay on screen for its reading time.
        EXPECT_LE(component_min_seconds(name, e["example"]), e["max_duration"].get<double>() + 1e-9);
        for (const auto& key : schema.value("required", json::array())) EXPECT_TRUE(e["example"].contains(key)) << key;

        // Every text a reader reads has a longest form; variety and enum props have choices.
        std::function<void(const json&, const std::string&)> walk = [&](const json& s, const std::string& key) {
            if (!s.is_object()) return;
            // A prop that may also be null names its types in a list; its first is the one drawn.
            const json& declared = s.contains("type") ? s["type"] : json("");
            const std::string type = declared.is_array() && !declared.empty() ? declared[0].get<std::string>()
                                     : declared.is_string()                   ? declared.get<std::string>()
                                                                              : std::string();
            if (type == "string" && !s.contains("enum") && !base::is_one_of(non_text_prop_keys, key) &&
                key != "depth") {
                EXPECT_TRUE(s.contains("maxLength")) << "text without a longest form: " << key;
            }
            if (s.contains("enum")) {
                EXPECT_GE(s["enum"].size(), 2U) << key;
            }
            if (type == "array") {
                EXPECT_TRUE(s.contains("items")) << key;
            }
            if (s.contains("items")) walk(s["items"], key);
            if (s.contains("properties"))
                for (auto it = s["properties"].begin(); it != s["properties"].end(); ++it) walk(*it, it.key());
        };
        walk(schema, "");
        // An overlay's height is a range the finishing pass can move it within.
        const json properties = schema.value("properties", json::object());
        if (properties.contains("y")) {
            EXPECT_TRUE(properties["y"].contains("minimum") && properties["y"].contains("maximum"));
        }
    }
}

// Every name the motion design's fixed rules and the visual languages carry.
TEST(LibraryCatalogue, EveryComponentTheRulesNameIsInTheLibrary) {
    const auto entries = built_catalogue();
    std::set<std::string_view> fixed;
    for (auto list :
         {std::span<const std::string_view>(text_only_components), std::span<const std::string_view>(accent_components),
          std::span<const std::string_view>(flat_forbidden_components),
          std::span<const std::string_view>(dense_components)})
        fixed.insert(list.begin(), list.end());
    for (const auto& language : visual_languages())
        fixed.insert(language.signature_components.begin(), language.signature_components.end());
    for (auto name : fixed) EXPECT_TRUE(name_in_catalog(entries, name)) << name;
    // The components film mode offers each format, and the tags and fallbacks it places.
    for (auto id : {"documentary", "mystery", "story", "explainer", "facts", "top_list", "motivation", "news"}) {
        for (auto name : profiles::lookup_video_type_profile(id).components)
            EXPECT_TRUE(name_in_catalog(entries, name)) << id << ": " << name;
    }
    for (auto name : {"corePlace", "coreName", "mdkCallout", "mdkChain", "mdkKinetic"})
        EXPECT_TRUE(name_in_catalog(entries, name)) << name;
    // The film-mode kit stays out of the mixed mode by its family; a component that needs
    // picture layers to draw at all would say so in "requires", and none of them does.
    for (const auto& entry : entries) {
        const json& e = entry.get();
        if (e.contains("tier")) {
            ADD_FAILURE() << e.value("name", "") << " claims a tier, which would narrow film mode to it";
        }
        if (e.value("name", "").starts_with("mdk")) {
            EXPECT_EQ(e.value("family", ""), "doc-anim") << e.value("name", "");
        }
    }
    // The full-frame graphics are never pure text nor the ambient backdrop by their entries.
    const auto by_name = catalog_by_name(entries);
    EXPECT_FALSE(catalog_entry_is_fullscreen(by_name, "quoteScene"));
    EXPECT_FALSE(catalog_entry_is_fullscreen(by_name, "ambientBackdrop"));
    EXPECT_TRUE(catalog_entry_is_fullscreen(by_name, "illustratedScene"));
}

// Props that the motion design, film mode and the AI edit write in code, each of which must
// pass the schema of its component.
TEST(LibraryCatalogue, PropsWrittenInCodePassTheirSchemas) {
    const auto entries = built_catalogue();
    const auto by_name = catalog_by_name(entries);
    const std::vector<std::pair<std::string, json>> written = {
        {"shotShatter", {{"title", "RUN"}, {"kicker", "1912"}}},
        {"shotShatter", {{"title", "+12,5 %"}, {"sub", "in one year"}}},
        {"footageCard3D", {{"world", "space"}, {"camera", "orbit"}}},
        {"footageCard3D", {{"world", "blur"}, {"camera", "pullback"}}},
        {"footageCard3D", {{"world", "grid"}, {"camera", "orbit"}}},
        {"footageCard3D", {{"world", "studio"}, {"camera", "tilt"}}},
        {"holoLayer", {{"mode", "particles"}}},
        {"holoLayer", {{"mode", "grid"}}},
        {"holoLayer", {{"mode", "contours"}}},
        {"holoLayer", {{"mode", "scan"}}},
        {"holoLayer", {{"mode", "rings"}}},
        {"illustratedScene", {{"action", "boat"}, {"setting", "sea"}, {"time", "night"}, {"era", "historic"}}},
        {"illustratedScene", {{"action", "stand"}, {"setting", "street"}, {"time", "day"}}},
        {"isometricScene", {{"preset", "factory"}}},
        {"isometricScene", {{"preset", "city"}}},
        {"horizonScene", {{"preset", "hills"}, {"time", "dusk"}, {"effect", "none"}}},
        {"horizonScene", {{"preset", "sea"}, {"time", "night"}, {"effect", "nightfall"}}},
        {"horizonScene", {{"preset", "mountains"}, {"time", "dawn"}, {"effect", "sunrise"}}},
        {"horizonScene", {{"preset", "city"}, {"time", "dawn"}}},
        {"portraitTitle", {{"name", "Ada Lovelace"}, {"variant", "card"}}},
        {"portraitTitle", {{"name", "Ada Lovelace"}, {"variant", "full"}, {"image", "/tmp/a.png"}, {"cutout", true}}},
        {"comicPanel", {{"era", "historic"}}},
        {"filmTitle", {{"title", "The last voyage"}, {"variant", "location"}, {"letterbox", true}}},
        {"filmTitle", {{"title", "The end"}, {"variant", "credits"}, {"letterbox", true}}},
        {"statCounter", {{"value", 1500}, {"variant", "plain"}}},
        {"corkBoard",
         {{"items",
           {{{"kind", "photo"}, {"label", "Harbour"}, {"image", "/tmp/a.png"}, {"cutout", false}},
            {{"kind", "note"}, {"label", "Left at dawn"}, {"date", "12 May"}}}}}},
        {"evidenceTable", {{"items", {{{"label", "Pocket watch"}, {"image", "/tmp/a.png"}, {"cutout", true}}}}}},
        {"mapPieces", {{"pieces", {{{"name", "Napoleon"}, {"image", "/tmp/a.png"}, {"cutout", true}}}}}},
        {"versusPortraits",
         {{"left", {{"name", "Edison"}, {"image", "/tmp/a.png"}, {"cutout", false}}}, {"right", {{"name", "Tesla"}}}}},
        {"idCard",
         {{"fields", {{{"label", "Name"}, {"value", "Anna Anderson"}}}}, {"image", "/tmp/a.png"}, {"cutout", false}}},
        {"newspaperFront",
         {{"headline", "Titanic sinks"}, {"imageCaption", "The liner"}, {"image", "/tmp/a.png"}, {"cutout", false}}},
        {"webArticle", {{"title", "Tunguska event"}, {"image", "/tmp/a.png"}, {"cutout", false}}},
        {"filmIntro", {{"title", "The storm"}, {"date", "1953"}, {"image", "/tmp/a.png"}, {"cutout", false}}},
        // Film mode's name and place tags.
        {"corePlace", {{"place", "Pripyat"}, {"date", "April 1986"}}},
        {"corePlace", {{"place", "1986"}}},
        {"coreName", {{"name", "Valery Legasov"}, {"role", "Chemist"}}},
        {"coreName", {{"name", "Valery Legasov"}}},
        // Film mode's callout, its point null when the plan's was not a finite number.
        {"mdkCallout",
         {{"x", 0.4}, {"y", 0.3}, {"r", 0.11}, {"label", "Tower"}, {"sub", "1402"}, {"shape", "tag"}, {"track", true}}},
        {"mdkCallout",
         {{"x", nullptr}, {"y", nullptr}, {"r", 0.11}, {"label", "Tower"}, {"shape", "tag"}, {"track", true}}},
        // The relief the program downloads for a map: its crop, a kept height, a detail.
        {"mapFlight",
         {{"places",
           {{{"name", "Lisbon"}, {"lat", 38.7}, {"lon", -9.1}}, {{"name", "Goa"}, {"lat", 15.5}, {"lon", 73.8}}}},
          {"relief",
           {{"image", "/tmp/r.jpg"},
            {"south", 1.0},
            {"west", -20.0},
            {"north", 50.0},
            {"east", 80.0},
            {"height", 1.5},
            {"detail", {{"image", "/tmp/d.jpg"}, {"south", 1.0}, {"west", 2.0}, {"north", 3.0}, {"east", 4.0}}}}}}},
        {"mapFlight", {{"places", {{{"lat", 38.7}, {"lon", -9.1}}}}, {"relief", 2}}},
        {"globeFlight3D", {{"places", {{{"name", "Paris"}, {"lat", 48.9}, {"lon", 2.35}}}}, {"relief", nullptr}}},
        {"terrain3D",
         {{"places", {{{"name", "Etna"}, {"lat", 37.75}, {"lon", 15.0}}}},
          {"radiusKm", 20},
          {"image", "/tmp/r.jpg"},
          {"relief", {{"image", "/tmp/r.jpg"}, {"south", 37.5}, {"west", 14.7}, {"north", 38.0}, {"east", 15.3}}}}},
        // The timeline check reads "events" with "date" and "label".
        {"timelineFlow",
         {{"title", "1945"},
          {"kicker", "Europe"},
          {"events",
           {{{"date", "30 April 1945"}, {"label", "Berlin"}},
            {{"date", "7 May 1945"}, {"label", "Reims"}},
            {{"date", "8 May 1945"}, {"label", "VE Day"}}}}}},
        {"coreTimeline",
         {{"title", "1986"},
          {"events",
           {{{"when", "26 April 1986"}, {"label", "Explosion"}}, {{"when", "27 April"}, {"label", "Evacuation"}}}}}},
        {"coreNumber", {{"value", 49360}, {"unit", "%"}, {"label", "of households"}}},
        // Film mode's inset map and atmosphere layer.
        {"mdkInsetMap",
         {{"place", "Pripyat"},
          {"lat", 51.4},
          {"lon", 30.05},
          {"label", "Pripyat"},
          {"sub", "Ukraine"},
          {"span", 300}}},
        {"mdkInsetMap", {{"place", "Pripyat"}, {"lat", 51.4}, {"lon", 30.05}, {"label", "Pripyat"}, {"span", 300}}},
        {"mdkAtmos", {{"kind", "embers"}, {"intensity", 0.55}}},
        {"mdkAtmos", {{"kind", "snow"}, {"intensity", 0.55}}},
        // The talking-head kit as the AI edit's candidates write it, the program's face box added.
        {"talkCta", {{"text", "Napište mi do komentáře"}}},
        {"trackTag", {{"text", "Jan Novák"}, {"variant", "label"}}},
        {"statPop", {{"value", 150}, {"label", "150 klientů"}}},
        {"iconPop", {{"icon", "video"}, {"text", "natáčení videa"}}},
        {"keywordSlam",
         {{"text", "úplně zdarma"}, {"accentWord", 1}, {"safeRect", {{"x", 0.3}, {"y", 0.1}, {"w", 0.4}, {"h", 0.3}}}}},
        {"underlineWord", {{"text", "zdarma"}}},
        // The number check reads "value" and "compare" entries with their own "value".
        {"mdkBigNumber", {{"value", 1517}, {"compare", {{{"value", 706}, {"label", "survivors"}}}}}},
        {"scaleCompare", {{"items", {{{"label", "A"}, {"value", 1}}, {{"label", "B"}, {"value", 50}}}}}},
        // The picture layers written into a layered scene: placement fields, the picture, the
        // role, the subject and the movement.
        {"processAnim",
         {{"object", "meteor"},
          {"layers",
           {{{"role", "bg"}, {"image", "/tmp/bg.png"}, {"subject", "A desert at dawn"}, {"anim", {{"type", "drift"}}}},
            {{"role", "subject"}, {"image", "/tmp/m.png"}, {"subject", "A meteor"}, {"x", 0.4}, {"y", 0.3}}}}}},
        {"storyScene3D", {{"layers", {{{"role", "fg"}, {"image", "/tmp/k.png"}, {"anim", {{"type", "float"}}}}}}}},
        {"parallaxScene", {{"layers", {{{"role", "bg"}, {"image", "/tmp/bg.png"}}}}}},
        {"diorama3D", {{"layers", {{{"role", "mid"}, {"image", "/tmp/h.png"}, {"scale", 0.6}}}}}},
    };
    for (const auto& [name, props] : written) {
        SCOPED_TRACE(name + " " + props.dump());
        auto found = by_name.find(name);
        ASSERT_NE(found, by_name.end());
        EXPECT_EQ(validate_against_schema(found->second->at("props"), props, name), std::nullopt);
    }
    // The finishing pass rotates these through their enums.
    for (auto [name, key] : {std::pair<const char*, const char*>{"footageCard3D", "camera"},
                             {"footageCard3D", "world"},
                             {"holoLayer", "mode"},
                             {"footageWindow", "variant"},
                             {"processAnim", "object"}}) {
        const json& property = by_name.at(name)->at("props").at("properties").at(key);
        EXPECT_GE(property.at("enum").size(), 2U) << name << "." << key;
    }
}

}  // namespace
}  // namespace qb::motion_design
