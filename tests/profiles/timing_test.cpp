/*
 * Tests how long shots, graphics and captions stay on screen, and how closely graphics follow each
 * other. JSON timelines, from a fixture file or written inline, are completed with shared
 * defaults, parsed, and passed to the pacing functions together with CatalogueRules, which
 * replaces the real component library. The tests cover the full report with its messages, then the
 * reading time of single graphics, then the gaps between graphics in one scene.
 */
#include "profiles/timing.hpp"

#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "test_paths.hpp"

namespace qb::profiles {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The motion component library's answers, from a small catalogue of layout hints and minimum
// on-screen times (2.5 s, the library's floor, when not given).
class CatalogueRules final : public MotionComponentRules {
public:
    // The catalogue maps component names to objects, and both keys of an entry may be missing. A
    // listed component without a layout gets an empty hint, which differs from the nullopt of an
    // unlisted one.
    explicit CatalogueRules(const json& catalogue) {
        for (const auto& [name, entry] : catalogue.items()) {
            entries_[name] = {entry.value("layout", std::string()), entry.value("minSeconds", 2.5)};
        }
    }
    // The second argument is ignored, so the minimum time depends on the name alone here.
    double component_min_seconds(std::string_view name, const qb::json::Any&) const override {
        auto found = entries_.find(std::string(name));
        return found == entries_.end() ? 2.5 : found->second.min_seconds;
    }
    std::optional<std::string> component_layout_hint(std::string_view name) const override {
        auto found = entries_.find(std::string(name));
        if (found == entries_.end()) return std::nullopt;
        return found->second.layout;
    }
    // The backdrop is excluded by name, even if a catalogue gives it the fullscreen layout. For an
    // unlisted component the hint is nullopt, which never equals a string, so the answer is false.
    bool is_fullscreen_graphic(std::string_view name) const override {
        return name != "ambientBackdrop" && component_layout_hint(name) == "fullscreen-graphic";
    }

private:
    struct Entry {
        std::string layout;
        double min_seconds;
    };
    std::map<std::string, Entry, std::less<>> entries_;
};

// An unreadable file gives an empty object, and the test then stops at its check for "cases". A
// file that is not valid JSON makes json::parse throw instead.
json load_cases() {
    auto text = base::read_file(fs::path(test::fixtures_dir) / "production" / "pacing_cases.json");
    if (!text) return json::object();
    return json::parse(*text);
}

// A case's timeline with what every case shares filled in.
json complete_timeline(json timeline) {
    // Only missing keys are filled, so a case can still set its own size or frame rate.
    for (const char* key : {"version", "width", "height", "fps"}) {
        if (!timeline.contains(key)) {
            timeline[key] = json{{"version", 1}, {"width", 1920}, {"height", 1080}, {"fps", 30}}[key];
        }
    }
    for (auto& scene : timeline["scenes"]) {
        if (!scene.contains("layers")) {
            // The explicit json::array makes a list with one layer in it; a case without layers
            // gets a single still image.
            scene["layers"] = json::array({{{"id", "base"}, {"source", {{"type", "image"}, {"path", "/media/still.jpg"}}}}});
        }
    }
    // The style is added only where captions exist, so a timeline without captions stays without
    // them.
    if (timeline.contains("captions") && !timeline["captions"].contains("style")) {
        timeline["captions"]["style"] = json::parse(R"({"preset": "clean", "font": "Inter", "size": 48,
            "weightBold": true, "uppercase": false, "color": "#FFFFFF", "highlightColor": "#F5B83D",
            "outlineColor": "#000000", "outline": 3, "shadow": 1, "backgroundBox": false, "positionY": 0.82,
            "maxCharsPerLine": 32, "maxLines": 2, "animation": "none"})");
    }
    return timeline;
}

// JSON has no way to write infinity, so null in a fixture stands for a shortest time of positive
// infinity.
void expect_minimum(const json& expected, double actual, const char* key) {
    if (expected.is_null()) {
        EXPECT_TRUE(std::isinf(actual) && actual > 0) << key << " = " << actual;
    } else {
        EXPECT_NEAR(actual, expected.get<double>(), 1e-9) << key;
    }
}

TEST(PacingCheck, FixtureTimelinesGiveTheirMessages) {
    auto file = load_cases();
    ASSERT_TRUE(file.contains("cases")) << "pacing_cases.json is missing or empty";
    CatalogueRules rules(file.at("components"));
    for (const auto& c : file.at("cases")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        auto parsed = timeline::parse_timeline(complete_timeline(c.at("timeline")).dump());
        ASSERT_TRUE(parsed) << parsed.error().text();
        // The check runs on timelines that passed validation; the fixtures are such timelines.
        if (c.value("valid", true)) {
            auto valid = timeline::validate_timeline(*parsed);
            EXPECT_TRUE(valid) << valid.error().display();
        }
        auto report = check_timeline_pacing(*parsed, rules);
        EXPECT_EQ(report.errors, c.at("errors").get<std::vector<std::string>>());
        EXPECT_EQ(report.warnings, c.at("warnings").get<std::vector<std::string>>());
        EXPECT_EQ(report.scenes, parsed->scenes.size());
        if (!c.contains("report")) continue;
        const auto& expected = c.at("report");
        // Counts the case does not list are not compared.
        auto expect_count = [&](const char* key, std::size_t actual) {
            if (expected.contains(key)) {
                EXPECT_EQ(actual, expected.at(key).get<std::size_t>()) << key;
            }
        };
        expect_count("scenes", report.scenes);
        expect_count("graphics", report.graphics);
        expect_count("captions", report.captions);
        // The contains() test has to come first, because operator[] on a const json is undefined
        // for a missing key.
        if (expected.contains("shortestShot")) expect_minimum(expected["shortestShot"], report.shortest_shot_sec, "shot");
        if (expected.contains("shortestGraphic")) {
            expect_minimum(expected["shortestGraphic"], report.shortest_graphic_sec, "graphic");
        }
        if (expected.contains("shortestCaption")) {
            expect_minimum(expected["shortestCaption"], report.shortest_caption_sec, "caption");
        }
    }
}

// Doubled braces are literal ones for fmt, and the single pair receives the kind. ASSERT cannot be
// used in a function that returns a value, so a failed parse is recorded with EXPECT and an empty
// graphic is returned.
timeline::Graphic graphic_of(const char* kind_json) {
    auto parsed = timeline::parse_timeline(complete_timeline(json::parse(fmt::format(
        R"({{"scenes": [{{"id": "s", "duration": 9, "graphics": [{{"id": "g", "start": 0, "duration": 9, "kind": {}}}]}}]}})",
        kind_json))).dump());
    EXPECT_TRUE(parsed) << parsed.error().text();
    return parsed ? parsed->scenes.at(0).graphics.at(0) : timeline::Graphic{};
}

// Text takes its characters / 14 + 0.6 seconds, but at least 2.5. "Mars, 1976" has 10 characters,
// which gives about 1.3 and so 2.5; 40 characters give about 3.46. Title and subtitle are added
// without a separator, 15 + 24 = 39.
TEST(PacingCheck, ReadingTimeOfEveryKind) {
    CatalogueRules rules(json::parse(R"({"quoteCard": {"layout": "fullscreen-graphic", "minSeconds": 5.6}})"));
    struct Case {
        const char* kind;
        bool exempt;
        double seconds;
    };
    // Some kinds count more than their text. The 24-character counter label counts as 30, and the
    // seven kinetic words have 31 letters plus one for each word, 38. The quoteCard takes its 5.6
    // s from the catalogue. Exempt kinds report 0 seconds, even when they carry a label.
    const Case cases[] = {
        {R"({"type": "title", "text": "Mars, 1976"})", false, 2.5},
        {R"({"type": "title", "text": "A forty character title for the harbour!"})", false, 40 / 14.0 + 0.6},
        {R"({"type": "title", "text": "Galveston, 1900", "subtitle": "The storm of the century"})", false,
         39 / 14.0 + 0.6},
        // Characters, not bytes.
        {R"({"type": "title", "text": "Žluťoučký kůň úpěl ďábelské ódy"})", false, 31 / 14.0 + 0.6},
        {R"({"type": "counter", "from": 0, "to": 6000, "label": "people lost in one night"})", false, 30 / 14.0 + 0.6},
        {R"({"type": "counter", "from": 0, "to": 6000})", false, 2.5},
        {R"({"type": "callout", "text": "The seawall, built 1902 to 1904, 17 feet high", "x": 0.5, "y": 0.5})", false, 45 / 14.0 + 0.6},
        {R"({"type": "dateStamp", "text": "8 September 1900, the night of the storm"})", false, 40 / 14.0 + 0.6},
        {R"({"type": "lowerThird", "title": "Isaac Cline", "subtitle": "Chief, Galveston Weather Bureau office"})",
         false, 49 / 14.0 + 0.6},
        {R"({"type": "kineticText", "words": ["THEY", "BUILT", "A", "WALL", "SEVENTEEN", "FEET", "HIGH"], "style": "stack"})",
         false, 38 / 14.0 + 0.6},
        {R"({"type": "component", "name": "quoteCard", "props": {"text": "We will not be caught again."}})", false, 5.6},
        {R"({"type": "component", "name": "ambientBackdrop", "props": {}})", true, 0},
        {R"({"type": "highlightBox", "x": 0.1, "y": 0.1, "w": 0.2, "h": 0.2})", true, 0},
        {R"({"type": "progressBar", "from": 0, "to": 1})", true, 0},
        {R"({"type": "shape", "shape": "arrow", "x": 0.1, "y": 0.1, "w": 0.2, "h": 0.2, "color": null})", true, 0},
        {R"({"type": "frame", "style": "film"})", true, 0},
        {R"({"type": "statCard", "value": 12, "label": "ships lost in the harbour that night"})", true, 0},
        {R"({"type": "locationPin", "label": "Galveston", "x": 0.4, "y": 0.6})", true, 0},
    };
    for (const auto& c : cases) {
        auto reading = graphic_read_seconds(graphic_of(c.kind), rules);
        EXPECT_EQ(reading.exempt, c.exempt) << c.kind;
        EXPECT_NEAR(reading.seconds, c.seconds, 1e-12) << c.kind;
    }
}

TEST(PacingCheck, CrowdedGraphicsNameTheLaterComponent) {
    CatalogueRules rules(json::object());
    // The graphics are deliberately out of time order, so the gaps are right only if they are
    // compared by start: title at 1, quote at 3.5, pin at 5.
    auto parsed = timeline::parse_timeline(complete_timeline(json::parse(R"({"scenes": [{"id": "s", "duration": 8,
        "graphics": [
          {"id": "quote", "start": 3.5, "duration": 3, "kind": {"type": "component", "name": "pullQuote", "props": {}}},
          {"id": "title", "start": 1, "duration": 4, "kind": {"type": "title", "text": "Harbour"}},
          {"id": "atmos", "start": 1.5, "duration": 4, "kind": {"type": "component", "name": "mdkAtmos", "props": {}}},
          {"id": "pin", "start": 5, "duration": 2, "kind": {"type": "title", "text": "Pier"}}
        ]}]})")).dump());
    ASSERT_TRUE(parsed) << parsed.error().text();
    // The quote follows the title after 2.5 s, late enough; the pin follows the readable quote
    // after only 1.5 s. The backdrop takes no part.
    EXPECT_EQ(crowded_graphics(parsed->scenes.at(0), rules),
              (std::vector<CrowdedGraphic>{{.start_sec = 5, .gap_sec = 1.5, .component = std::nullopt}}));
    // Index 0 is the quote, as in the JSON. Moving it to 3.4 makes its own gap 2.4 s, now too
    // short, and widens the pin's to 1.6 s, still too short. The component name is set only when
    // the later graphic is a component.
    parsed->scenes.at(0).graphics.at(0).start = 3.4;
    EXPECT_EQ(crowded_graphics(parsed->scenes.at(0), rules),
              (std::vector<CrowdedGraphic>{{.start_sec = 3.4, .gap_sec = 3.4 - 1.0, .component = "pullQuote"},
                                           {.start_sec = 5, .gap_sec = 5 - 3.4, .component = std::nullopt}}));
}

}  // namespace
}  // namespace qb::profiles
