// Where every catalogue component draws its text, as the captions need it: each component of the
// built motion library, with the longest texts its schema allows, laid out on the runtime page at
// the renderer's page sizes for 9:16, 1:1 and 16:9 and captured at moments through its life with
// its text drawn and drawn transparent. The rows in which the two captures differ are the rows
// its text is drawn in; they must lie inside the rows its catalogue entry declares
// ("text_rows"), which the captions keep clear of.
//
// QB_REBASELINE=1 writes the measured rows into motion/src/components/text_rows.js instead (the
// library must then be built again).
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "component_page.hpp"
#include "motion/catalogue.hpp"
#include "motion/html_overlay.hpp"
#include "motion/pages.hpp"
#include "motion_design/component_rules.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::motion {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The page sizes of the three shapes, as the renderer lays overlays out.
struct Shape {
    const char* key;
    std::uint32_t width, height;
};
std::vector<Shape> shapes() {
    std::vector<Shape> out;
    for (auto [key, w, h] :
         {std::tuple{"portrait", 1080u, 1920u}, {"square", 1080u, 1080u}, {"landscape", 1920u, 1080u}}) {
        const OverlayPageSize page = overlay_page_size(w, h);
        out.push_back({key, page.width, page.height});
    }
    return out;
}

// Rows widened for the text's anti-aliased edge and for the way a moving text goes between the
// moments measured, rounded outwards.
json declared(const std::optional<std::pair<double, double>>& rows) {
    if (!rows) return json::array();
    const double top = std::floor(std::max(rows->first - 0.016, 0.0) * 1000) / 1000;
    const double bottom = std::ceil(std::min(rows->second + 0.016, 1.0) * 1000) / 1000;
    return json::array({top, bottom});
}

// Whether the rows of a component's text follow from its kind and its texts alone: not for one
// the program places beside a face (a safe rectangle, a head top) or whose labels stand where
// places lie on a map. Those declare nothing, and the captions keep clear of the whole frame.
bool rows_declarable(const json& schema) {
    if (schema.is_object())
        for (auto it = schema.begin(); it != schema.end(); ++it) {
            if (it.key() == "properties" && it->is_object())
                for (const char* key : {"safeRect", "headTop", "lat"})
                    if (it->contains(key)) return false;
            if (!rows_declarable(*it)) return false;
        }
    if (schema.is_array())
        for (const auto& item : schema)
            if (!rows_declarable(item)) return false;
    return true;
}

// The props a component is measured with: the longest texts its schema allows, and, for one
// placed at a height ("y"), that at the highest and the lowest it may stand.
std::vector<json> measured_props(const json& entry) {
    const json example = entry.value("example", json::object());
    if (!entry.contains("props")) return {example};
    const json& schema = entry["props"];
    const json longest = fixture::longest(schema, example);
    std::vector<json> out = {longest};
    if (schema.contains("properties") && schema["properties"].contains("y")) {
        const json& y = schema["properties"]["y"];
        for (const char* bound : {"minimum", "maximum"})
            if (y.contains(bound) && y[bound].is_number()) {
                json at = longest;
                at["y"] = y[bound];
                out.push_back(std::move(at));
            }
    }
    return out;
}

TEST(ComponentTextRows, EveryComponentDrawsItsTextInsideTheRowsItDeclares) {
    // The library the build installs, found as the program finds the one beside it.
    set_motion_resource_dir(test::binary_dir);
    auto entries = load_motion_catalog();
    ASSERT_TRUE(entries) << entries.error().display();
    const bool rebaseline = [] {
        const char* re = std::getenv("QB_REBASELINE");
        return re && std::string(re) == "1";
    }();
    const auto all_shapes = shapes();
    const TextRowsMap declared_rows = collect_text_rows(*entries);
    std::vector<TextRowsProbe> probes;
    std::vector<std::pair<std::string, std::string>> labels;  // name, shape key
    std::size_t index = 0;
    for (const auto& entry : *entries) {
        const json& e = entry.get();
        if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) continue;
        const std::string name = e["name"].get<std::string>();
        if (!rows_declarable(e.value("props", json::object()))) {
            if (!rebaseline)
                EXPECT_FALSE(declared_rows.contains(name)) << name << " declares rows that follow where it is placed";
            continue;
        }
        const auto variants = measured_props(e);
        // Each check draws a component in one shape (in turn) at three moments; the rows are
        // written from every shape, placement and six moments.
        const Shape chosen = all_shapes[index++ % all_shapes.size()];
        for (const Shape& shape : all_shapes) {
            if (!rebaseline && shape.key != chosen.key) continue;
            for (std::size_t v = 0; v < (rebaseline ? variants.size() : 1); ++v) {
                const double duration =
                    std::max(e.value("min_duration", 2.5), motion_design::component_min_seconds(name, variants[v]));
                TextRowsProbe probe{name, variants[v], duration, shape.width, shape.height, {}};
                if (!rebaseline) {
                    const auto all = text_row_times(duration);
                    probe.times = {all[1], all[3], all[4]};
                }
                probes.push_back(std::move(probe));
                labels.emplace_back(name, shape.key);
            }
        }
    }
    ASSERT_FALSE(probes.empty());
    test::TempDir profile;
    auto measured = measure_component_text_rows(probes, profile.path(), true);
    ASSERT_TRUE(measured) << measured.error().display();
    ASSERT_EQ(measured->size(), probes.size());

    if (rebaseline) {
        std::map<std::pair<std::string, std::string>, std::optional<std::pair<double, double>>> rows_of;
        for (std::size_t i = 0; i < probes.size(); ++i) {
            const auto& m = (*measured)[i];
            auto& rows = rows_of[labels[i]];
            for (const auto& part : {m.drawn, m.laid_out})
                if (part)
                    rows = rows ? std::pair{std::min(rows->first, part->first), std::max(rows->second, part->second)}
                                : *part;
        }
        json table = json::object();
        for (const auto& [label, rows] : rows_of) table[label.first][label.second] = declared(rows);
        const fs::path file = fs::path(test::source_dir) / "motion" / "src" / "components" / "text_rows.js";
        auto text = base::read_file(file);
        ASSERT_TRUE(text);
        const auto at = text->find("export const textRows");
        ASSERT_NE(at, std::string::npos);
        std::ofstream(file, std::ios::binary)
            << text->substr(0, at) << "export const textRows = " << table.dump(2) << ";\n";
        GTEST_SKIP() << "wrote " << file;
    }

    for (std::size_t i = 0; i < probes.size(); ++i) {
        const auto& [name, shape] = labels[i];
        SCOPED_TRACE(name + " " + shape);
        const auto& m = (*measured)[i];
        EXPECT_EQ(m.errors, std::vector<std::string>());
        const auto found = declared_rows.find(name);
        ASSERT_NE(found, declared_rows.end()) << "no text rows declared";
        const auto rows = declared_text_rows(found->second, probes[i].width, probes[i].height);
        ASSERT_TRUE(rows) << "no text rows declared for the shape";
        if (!m.drawn) continue;
        ASSERT_TRUE(*rows) << "draws text in rows " << m.drawn->first << "-" << m.drawn->second << " but declares none";
        // A capture row is 4 page pixels.
        const double slack = 4.0 / probes[i].height;
        EXPECT_LE((*rows)->first, m.drawn->first + slack) << "drawn from " << m.drawn->first;
        EXPECT_GE((*rows)->second, m.drawn->second - slack) << "drawn to " << m.drawn->second;
    }
}

}  // namespace
}  // namespace qb::motion
