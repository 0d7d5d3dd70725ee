// The style bible's record, its JSON form and its file beside the production.
#include "production/style_bible.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "production/store.hpp"

namespace qb::production {

// The table drives reading and writing alike, and its 21 entries stand in the order of the
// struct's 21 members. Because the array form goes by position, an entry put in the middle changes
// what every later element of an array means; a new member without an entry is neither written nor
// read.
QB_JSON_RECORD(StyleBible) {
    // Static storage keeps the table alive after the function returns the description that names
    // it.
    static constexpr json::Field fields[] = {
        json::field<&StyleBible::medium>("medium").with_default(),
        json::field<&StyleBible::medium_desc>("mediumDesc").with_default(),
        json::field<&StyleBible::palette>("palette").with_default(),
        json::field<&StyleBible::palette_hex>("paletteHex").with_default(),
        json::field<&StyleBible::light>("light").with_default(),
        json::field<&StyleBible::lens>("lens").with_default(),
        json::field<&StyleBible::era>("era").with_default(),
        json::field<&StyleBible::place>("place").with_default(),
        json::field<&StyleBible::motifs>("motifs").with_default(),
        json::field<&StyleBible::rules>("rules").with_default(),
        json::field<&StyleBible::grade>("grade").with_default(),
        json::field<&StyleBible::fx>("fx").with_default(),
        json::field<&StyleBible::graphics_lang>("graphicsLang").with_default(),
        json::field<&StyleBible::graphics_look>("graphicsLook").with_default(),
        json::field<&StyleBible::title_font>("titleFont").with_default(),
        json::field<&StyleBible::people>("people").with_default(),
        json::field<&StyleBible::continuity>("continuity").with_default(),
        json::field<&StyleBible::music>("music").with_default(),
        json::field<&StyleBible::method>("method").with_default(),
        json::field<&StyleBible::hero_object>("heroObject").with_default(),
        json::field<&StyleBible::hero_words>("heroWords").with_default(),
    };
    return {"StyleBible", fields};
}

std::string style_bible_to_json(const StyleBible& bible) {
    // A record of texts and lists of texts always writes; the writer replaces bytes that are
    // not UTF-8 instead of failing.
    return json::write_pretty(bible).value_or(std::string{});
}

// Success does not mean a usable bible: {} reads as a record with every field at its default.
// load_style_bible adds the test for that.
json::Read<StyleBible> parse_style_bible(std::string_view text) { return json::read_text<StyleBible>(text); }

json::Read<StyleBible> parse_style_bible_value(const nlohmann::json& value) {
    return json::read_value<StyleBible>(value);
}

// A full reading comes first, and the grade is picked out only when that fails.
// {"grade":"cold","fx":"dust"} fails because fx must be a list, so the result has grade "cold" and
// nothing else.
StyleBible style_bible_or_grade(const nlohmann::json& value) {
    if (auto bible = parse_style_bible_value(value)) return std::move(*bible);
    StyleBible grade_only;
    // The text test matters because get<std::string> throws on any other type. With a grade of 5
    // or null, or with an array, the grade stays empty and grade_for_look then takes its last
    // branch.
    if (value.is_object())
        if (auto it = value.find("grade"); it != value.end() && it->is_string())
            grade_only.grade = it->get<std::string>();
    return grade_only;
}

// save_style_bible spells the same file name itself, so a rename has to be made in both places.
std::filesystem::path style_bible_path(const std::filesystem::path& data_dir, std::string_view production_id) {
    return production_dir(data_dir, production_id) / "style_bible.json";
}

std::optional<StyleBible> load_style_bible(const std::filesystem::path& data_dir, std::string_view production_id) {
    auto text = base::read_file(style_bible_path(data_dir, production_id));
    if (!text) return std::nullopt;
    auto bible = parse_style_bible(*text);
    // The parser accepts a missing mediumDesc, so it is checked here, after the test that makes
    // reading through bible valid.
    if (!bible || bible->medium_desc.empty()) return std::nullopt;
    return std::move(*bible);
}

// An empty mediumDesc is not refused here, yet a bible saved that way loads as none.
Status save_style_bible(const std::filesystem::path& data_dir, std::string_view production_id,
                        const StyleBible& bible) {
    auto folder = production_dir(data_dir, production_id);
    std::error_code ec;
    // A folder that already exists leaves ec clear; the error_code form reports a failure there
    // instead of throwing.
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec));
    return base::write_file_atomic(folder / "style_bible.json", style_bible_to_json(bible));
}

// The grades of the six grade words; any other word grades as "warm".
std::vector<std::pair<std::string_view, double>> grade_for_look(const StyleBible& bible) {
    // The comparison is exact, so "Cold" or an empty grade falls through to the warm values.
    const auto& g = bible.grade;
    if (g == "mono")
        return {{"saturation", 0.0}, {"contrast", 1.12}, {"temperature", 0.06}, {"vignette", 0.42}, {"grain", 0.32}};
    if (g == "cold")
        return {{"saturation", 0.88}, {"contrast", 1.06}, {"temperature", -0.12}, {"vignette", 0.32}, {"grain", 0.2}};
    if (g == "sepia")
        return {{"saturation", 0.35}, {"contrast", 1.06}, {"temperature", 0.35}, {"vignette", 0.42}, {"grain", 0.3}};
    // The only grade without a temperature pair: a caller has to look pairs up by name and not
    // count on five of them.
    if (g == "natural") return {{"saturation", 0.92}, {"contrast", 1.04}, {"vignette", 0.28}, {"grain", 0.16}};
    if (g == "teal-orange")
        return {{"saturation", 0.95}, {"contrast", 1.1}, {"temperature", 0.08}, {"vignette", 0.3}, {"grain", 0.18}};
    return {{"saturation", 0.9}, {"contrast", 1.06}, {"temperature", 0.12}, {"vignette", 0.32}, {"grain", 0.2}};
}

}  // namespace qb::production
