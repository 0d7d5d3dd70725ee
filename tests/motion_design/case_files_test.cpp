// Runs the case files of tests/fixtures/motion_design/ (the commands are listed at the top of
// each file).
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "case_support.hpp"
#include "json/json.hpp"
#include "motion_design/bespoke_code.hpp"
#include "motion_design/catalog.hpp"
#include "motion_design/component_rules.hpp"
#include "motion_design/line_situations.hpp"
#include "motion_design/prop_schema.hpp"
#include "motion_design/visual_language.hpp"
#include "production/production.hpp"
#include "support/case_file.hpp"
#include "support/temp_dir.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::motion_design {
namespace {

namespace fs = std::filesystem;

using cases::fixture;
using cases::joined;
using cases::words_of;
using test::lines_of;

// "\xNN" in a case's input stands for the byte NN, so that a case can hold text that is not UTF-8.
std::string with_bytes(const std::string& text) {
    // Walks the text once and copies every character that does not begin a complete escape. A lone
    // "\x" or one with a bad digit stays as written.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound i + 3 < size makes sure that both digits exist before they are read. Near the
        // end of the text, compare looks at what is left and simply does not match.
        if (text.compare(i, 2, "\\x") == 0 && i + 3 < text.size() && base::hex_digit_value(text[i + 2]) >= 0 &&
            base::hex_digit_value(text[i + 3]) >= 0) {
            // "\x41" gives 4 * 16 + 1 = 65, the letter A. The index then moves on by 3 and the
            // loop adds the fourth step, so the digits are not copied a second time.
            out += static_cast<char>(base::hex_digit_value(text[i + 2]) * 16 + base::hex_digit_value(text[i + 3]));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Reads a JSON array into catalogue entries in the order given. Text that is not valid JSON throws
// instead of giving an empty catalogue.
std::vector<CatalogComponent> entries_of(const std::string& text) {
    std::vector<CatalogComponent> entries;
    for (const auto& entry : nlohmann::json::parse(text)) entries.emplace_back(entry);
    return entries;
}

// Throws when the library cannot be read, so that a case fails with the reader's message and not
// with a puzzling answer from an empty catalogue.
std::vector<CatalogComponent> fixture_library_entries() {
    auto read = read_motion_catalog(fs::path(test::fixtures_dir) / "motion");
    if (!read) throw std::runtime_error(read.error().display());
    return *read;
}

// Writes a map as one line, such as "hints a=overlay b=hybrid". The items are sorted so that the
// line does not depend on the map's own order. An empty map leaves the label alone, without a
// trailing space.
template <class Map>
std::string sorted_map(const char* label, const Map& map) {
    std::vector<std::string> items;
    for (const auto& [name, value] : map) items.push_back(fmt::format("{}={}", name, value));
    std::sort(items.begin(), items.end());
    return items.empty() ? std::string(label) : fmt::format("{} {}", label, joined(items, " "));
}

// Runs one catalogue case. "read" goes through a real catalog.json on disk, while "prompt_lines"
// and "names" build the entries straight from the input and so skip the reader's checks.
std::string run_catalog_case(const test::Case& c) {
    const auto w = words_of(c.command);
    const std::string& verb = w.at(0);
    if (verb == "read") {
        // A fresh folder for each case keeps one case's catalogue from being read by the next.
        test::TempDir library;
        if (!base::write_file_atomic(library.path() / "catalog.json", with_bytes(c.input)))
            throw std::runtime_error("cannot write the catalogue");
        auto read = read_motion_catalog(library.path());
        // A failed read is an answer like any other here, so a case can state the exact error text
        // it expects.
        if (!read) return "error " + read.error().display();
        std::vector<std::string> out = {fmt::format("entries {}", read->size())};
        for (const auto& entry : *read) out.push_back(json::write_compact(entry).value());
        out.push_back(sorted_map("hints", collect_layout_hints(*read)));
        out.push_back(sorted_map("scales", collect_render_scales(*read)));
        return joined(out, "\n");
    }
    if (verb == "prompt_lines") {
        const auto entries = entries_of(c.input);
        // The filter lets everything through, so the lines shown depend on the entries alone.
        return joined(catalog_prompt_lines(entries, [](const nlohmann::json&) { return true; }), "\n");
    }
    if (verb == "names") {
        const auto entries = entries_of(c.input);
        std::vector<std::string> names;
        // An entry without a usable name shows as "-", which keeps the names in step with the
        // entries.
        for (const auto& entry : entries) names.push_back(catalog_entry_name(entry.get()).value_or("-"));
        return fmt::format("in catalogue: {}\nnames: {}", name_in_catalog(entries, w.at(1)), joined(names, ", "));
    }
    return "unknown command " + c.command;
}

// Runs one case of the component rules. The shape of the input depends on the verb: none is read
// for "allowed", a JSON value for "chars" and "min_seconds", two lines for "bare", and a catalogue
// for the verbs after it.
std::string run_rules_case(const test::Case& c) {
    const auto w = words_of(c.command);
    const std::string& verb = w.at(0);
    auto arg = [&](std::size_t k) -> const std::string& { return w.at(k); };
    if (verb == "allowed") return fmt::format("{}", component_allowed_in_language(arg(1), arg(2)));
    if (verb == "chars") {
        // The command is split at white space and cannot hold an empty word, so "-" stands for the
        // empty string.
        auto value = nlohmann::json::parse(c.input);
        return fmt::format("{}", count_prop_chars(value, arg(1) == "-" ? std::string() : arg(1)));
    }
    if (verb == "min_seconds") return fmt::format("{}", component_min_seconds(arg(1), nlohmann::json::parse(c.input)));
    // The first line is either the word "fixture", for the library on disk, or a catalogue written
    // out as JSON. The second line is the plan, an array of objects with a key and a list of
    // component names.
    if (verb == "bare") {
        const auto input = lines_of(c.input);
        const auto entries = input.at(0) == "fixture" ? fixture_library_entries() : entries_of(input.at(0));
        std::vector<MotionPlanEntry> plan;
        for (const auto& item : nlohmann::json::parse(input.at(1))) {
            MotionPlanEntry entry{item.at("key").get<std::string>(), {}};
            for (const auto& name : item.at("components")) {
                production::ComponentSpec component;
                component.name = name.get<std::string>();
                entry.components.push_back(component);
            }
            plan.push_back(std::move(entry));
        }
        // Only the id is set. The scene's other fields keep their defaults, so the answer cannot
        // come from footage or text that the case does not mention.
        production::StoryScene scene;
        scene.id = arg(1);
        return fmt::format("{}", scene_is_bare(plan, catalog_by_name(entries), scene));
    }
    // This parse has to stay below the verbs above: their input is not a catalogue, and parsing it
    // here first would throw or give wrong entries.
    const auto entries = entries_of(c.input);
    if (verb == "layout_hint") return component_layout_hint(collect_layout_hints(entries), arg(1)).value_or("none");
    if (verb == "fullscreen") return fmt::format("{}", is_fullscreen_graphic(collect_layout_hints(entries), arg(1)));
    if (verb == "entry_fullscreen")
        return fmt::format("{}", catalog_entry_is_fullscreen(catalog_by_name(entries), arg(1)));
    if (verb == "offered") {
        const auto by_name = catalog_by_name(entries);
        std::vector<std::string> names;
        for (const auto& entry : entries)
            if (fullscreen_allowed_in_language(by_name, arg(1), entry.get()))
                names.push_back(catalog_entry_name(entry.get()).value());
        return joined(names, " ");
    }
    return "unknown command " + c.command;
}

// Runs one schema case. "validate" and "fit" read two JSON lines, "equal" compares two values and
// "has_type" looks at one, with the type named in the command.
std::string run_schema_case(const test::Case& c) {
    const auto w = words_of(c.command);
    const std::string& verb = w.at(0);
    const auto input = lines_of(c.input);
    if (verb == "validate") {
        // A "-" in the command stands for the empty string as the third argument. No violation
        // reads as "ok".
        auto violation = validate_against_schema(nlohmann::json::parse(input.at(0)), nlohmann::json::parse(input.at(1)),
                                                 w.at(1) == "-" ? std::string() : w.at(1));
        return violation.value_or("ok");
    }
    // The system's own reader, so that 3.0 stays a number with a fraction.
    auto value = [&](std::size_t k) { return json::read_text<json::Any>(input.at(k)).value().get(); };
    if (verb == "has_type") return fmt::format("{}", value_has_type(value(0), w.at(1)));
    if (verb == "equal") return fmt::format("{}", json_values_equal(value(0), value(1)));
    // The second line's value is changed in place, so it is dumped after the call, whether or not
    // anything had to be fitted.
    if (verb == "fit") {
        auto fitted = nlohmann::json::parse(input.at(1));
        fit_texts_to_schema(nlohmann::json::parse(input.at(0)), fitted);
        return fitted.dump();
    }
    return "unknown command " + c.command;
}

// Runs one case on the whole input as narration, line breaks included. An empty result is written
// as "none", so that a case always has something to expect.
std::string run_situations_case(const test::Case& c) {
    const auto w = words_of(c.command);
    const std::string& verb = w.at(0);
    if (verb == "situations") {
        std::vector<std::string> names;
        for (auto situation : classify_narration(c.input)) names.emplace_back(line_situation_name(situation));
        return names.empty() ? "none" : joined(names, " ");
    }
    if (verb == "person") return find_person_name(c.input).value_or("none");
    if (verb == "has_number") return fmt::format("{}", text_has_number(c.input));
    if (verb == "name_word") return fmt::format("{}", is_name_word(c.input));
    return "unknown command " + c.command;
}

// The three things that both the choice and the scores are worked out from, read once from a
// case's JSON.
struct LanguageCase {
    production::Production production;
    std::string style;
    std::vector<HistEntry> history;
};

// Only "id" is required, and at() throws without it. The other keys fall back to empty text, an
// empty history or the type "explainer".
LanguageCase language_case(const std::string& text) {
    const auto in = nlohmann::json::parse(text);
    LanguageCase out;
    out.production.id = in.at("id").get<std::string>();
    out.production.title = in.value("title", "");
    out.production.prompt = in.value("prompt", "");
    // Left unset when the key is missing, which is not the same as set to an empty text. The
    // resolved video type below is treated the same way.
    if (in.contains("instructions")) out.production.settings.instructions = in.at("instructions").get<std::string>();
    out.production.settings.video_type = in.value("videoType", "explainer");
    if (in.contains("videoTypeResolved"))
        out.production.video_type_resolved = in.at("videoTypeResolved").get<std::string>();
    out.style = in.value("style", "");
    // A past production needs its id and its language. The two remaining fields stay empty.
    for (const auto& entry : in.value("history", nlohmann::json::array()))
        out.history.push_back(
            HistEntry{entry.at("id").get<std::string>(), entry.at("lang").get<std::string>(), {}, {}});
    return out;
}

std::string run_language_case(const test::Case& c) {
    const auto w = words_of(c.command);
    const std::string& verb = w.at(0);
    // Comes before the JSON is read because the input here is a bare language name, which would
    // not parse.
    if (verb == "lookup") {
        const auto& language = visual_language_by_name(c.input);
        return fmt::format("{} {} / {} flat={}", language.name, language.label_cs, language.label_en, language.flat);
    }
    const auto input = language_case(c.input);
    if (verb == "choose") return std::string(choose_visual_language(input.production, input.style, input.history));
    if (verb == "scores") {
        const auto scores = visual_language_scores(input.production, input.style, input.history);
        std::vector<std::string> lines;
        // The scores carry no names. Each is matched by position with the list of languages, so
        // both must keep the same order and length.
        for (std::size_t i = 0; i < scores.size(); ++i)
            lines.push_back(fmt::format("{} {}", visual_languages()[i].name, scores[i]));
        return joined(lines, "\n");
    }
    return "unknown command " + c.command;
}

// Runs the code gate on a script, either as it stands or grown to a given size. The second form
// tests the size limit without a huge case file.
std::string run_bespoke_code_case(const test::Case& c) {
    const auto w = words_of(c.command);
    const std::string& verb = w.at(0);
    std::string code = with_bytes(c.input);
    if (verb == "validate_to") {
        const auto size = static_cast<std::size_t>(std::stoul(w.at(1)));
        // The padding goes into a line comment on a new line, so it adds length without adding
        // code. A script of 10 bytes with a target of 20 becomes 13 with the break and slashes,
        // then gets 7 more characters.
        code += "\n//";
        // A script already past the target keeps its length. Without this test the unsigned
        // subtraction would wrap round to a huge count.
        if (code.size() < size) code.append(size - code.size(), 'x');
    } else if (verb != "validate") {
        return "unknown command " + c.command;
    }
    const auto problems = validate_bespoke_code(code);
    return problems.empty() ? std::string("ok") : joined(problems, "\n");
}

TEST(MotionDesignCaseFiles, BespokeCode) {
    test::check_case_file(fixture("bespoke_code.cases"), run_bespoke_code_case);
}

TEST(MotionDesignCaseFiles, Catalogue) { test::check_case_file(fixture("catalog.cases"), run_catalog_case); }

TEST(MotionDesignCaseFiles, ComponentRules) { test::check_case_file(fixture("rules.cases"), run_rules_case); }

TEST(MotionDesignCaseFiles, PropSchemas) { test::check_case_file(fixture("schema.cases"), run_schema_case); }

TEST(MotionDesignCaseFiles, LineSituations) { test::check_case_file(fixture("situations.cases"), run_situations_case); }

TEST(MotionDesignCaseFiles, VisualLanguages) {
    test::check_case_file(fixture("visual_language.cases"), run_language_case);
}

}  // namespace
}  // namespace qb::motion_design
