// Runs the style-bible case files of tests/fixtures/cinematic/.
//
// A production is given as one JSON object (`production` below): "title", "prompt",
// "videoType", "resolved" (the type chosen for "auto"), "angle" and "summary" (research, only
// when one of them is given), "script" (section texts) and "narrations" (one storyboard scene
// each). A bible is given as its JSON text (keys of the file; missing keys empty).
//
// Commands:
//   load              - the input is a file's whole text; prints "none", or the bible saved again
//   normalize         - the input is an answer bible; prints the normalised bible
//   fit               - the input is {"production": ..., "bible": ...}; prints the log lines, then
//                       the fitted bible's medium, mediumDesc, graphicsLang and grade
//   palette           - the same input; prints the graphicsLang after the format's palette
//   default           - the input is a production; prints the log lines, then the default bible
//   fits <year|none>  - one medium key per line; prints "<key>: yes" or "<key>: no"
//   year              - the input is a production; prints the story year or "none"
//   request           - the input is a production; prints the request text
//   clause            - the input is a bible; prints its style clause
//   light             - the input is a bible; prints light_without_subjects
//   description       - the input is a bible; prints general_medium_description
//   subjects          - the input is a bible; prints the subject words, ", "-separated
//   grade             - one JSON string per line (the grade word); prints the pairs of each,
//                       "name=value" separated by spaces
//   scene             - the input is {"scene": {"id", "visual", "cine": {"shot", "framing", "focusX",
//                       "focusY"}}, "bible": ..., "notes": [[id, text]]};
//                       prints scene_picture_prompt ("notes" absent: none given)
// A command that yields nothing prints "(none)".
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cinematic/image_prompts.hpp"
#include "cinematic/style_bible.hpp"
#include "motion_design/story_year.hpp"
#include "production/production.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"

namespace qb::cinematic::bible_cases {
namespace {

using nlohmann::json;

std::string text_of(const json& value, const char* key) {
    return value.contains(key) ? value[key].get<std::string>() : std::string();
}

production::Production production_of(const json& value) {
    production::Production p;
    p.id = "case";
    p.title = text_of(value, "title");
    p.prompt = text_of(value, "prompt");
    p.settings.video_type = value.contains("videoType") ? value["videoType"].get<std::string>() : "explainer";
    if (value.contains("resolved")) p.video_type_resolved = value["resolved"].get<std::string>();
    if (value.contains("angle") || value.contains("summary")) {
        production::Research research;
        research.angle = text_of(value, "angle");
        research.summary = text_of(value, "summary");
        p.research = research;
    }
    if (value.contains("script")) {
        production::Script script;
        int n = 0;
        for (const auto& text : value["script"]) {
            production::ScriptSection section;
            section.id = fmt::format("s{}", ++n);
            section.text = text.get<std::string>();
            script.sections.push_back(section);
        }
        p.script = script;
    }
    if (value.contains("narrations")) {
        production::Storyboard board;
        int n = 0;
        for (const auto& text : value["narrations"]) {
            production::StoryScene scene;
            scene.id = fmt::format("sc{}", ++n);
            scene.narration = text.get<std::string>();
            board.scenes.push_back(scene);
        }
        p.storyboard = board;
    }
    return p;
}

StyleBible bible_of(const json& value) {
    auto bible = parse_style_bible_value(value);
    if (!bible) throw std::runtime_error("not a bible: " + bible.error().text());
    return *bible;
}

std::string or_none(std::string text) { return text.empty() ? "(none)" : text; }

std::string run_case(const test::Case& c) {
    std::istringstream command_line(c.command);
    std::string command;
    command_line >> command;

    if (command == "load") {
        auto bible = parse_style_bible(c.input);
        if (!bible || bible->medium_desc.empty()) return "none";
        return style_bible_to_json(*bible);
    }
    if (command == "fits") {
        std::string year_text;
        command_line >> year_text;
        std::optional<int> year;
        if (year_text != "none") year = std::stoi(year_text);
        std::string out;
        std::istringstream lines(c.input);
        for (std::string key; std::getline(lines, key);)
            out += fmt::format("{}{}: {}", out.empty() ? "" : "\n", key, medium_fits_year(key, year) ? "yes" : "no");
        return out;
    }
    if (command == "grade") {
        std::string out;
        std::istringstream lines(c.input);
        for (std::string line; std::getline(lines, line);) {
            StyleBible bible;
            bible.grade = json::parse(line).get<std::string>();
            std::string pairs;
            for (const auto& [name, value] : grade_for_look(bible))
                pairs += fmt::format("{}{}={}", pairs.empty() ? "" : " ", name, value);
            out += fmt::format("{}{}: {}", out.empty() ? "" : "\n", line, pairs);
        }
        return out;
    }

    auto input = json::parse(c.input);
    std::vector<std::string> lines;
    agents::LogSink log = [&](std::string_view line) { lines.emplace_back(line); };
    auto with_lines = [&](std::string tail) {
        std::string out;
        for (const auto& line : lines) out += line + "\n";
        return out + tail;
    };
    auto medium_fields = [](const StyleBible& b) {
        return fmt::format("medium: {}\nmediumDesc: {}\ngraphicsLang: {}\ngrade: {}", b.medium, b.medium_desc,
                           b.graphics_lang, b.grade);
    };

    if (command == "normalize") return style_bible_to_json(normalize_style_bible(bible_of(input)));
    if (command == "fit")
        return with_lines(
            medium_fields(fit_medium_to_format(bible_of(input["bible"]), production_of(input["production"]), log)));
    if (command == "palette")
        return apply_format_graphics_palette(bible_of(input["bible"]), production_of(input["production"]))
            .graphics_lang;
    if (command == "default")
        return with_lines(style_bible_to_json(default_film_style_bible(production_of(input), log)));
    if (command == "year") {
        auto year = motion_design::story_period_year(production_of(input));
        return year ? std::to_string(*year) : "none";
    }
    if (command == "request") return style_bible_request(production_of(input));
    if (command == "clause") return style_clause(bible_of(input));
    if (command == "light") return or_none(light_without_subjects(bible_of(input)));
    if (command == "description") return general_medium_description(bible_of(input));
    if (command == "subjects") {
        std::string out;
        for (const auto& word : subject_words(bible_of(input))) out += (out.empty() ? "" : ", ") + word;
        return or_none(out);
    }
    if (command == "scene") {
        const auto& given_scene = input["scene"];
        production::StoryScene scene;
        scene.id = text_of(given_scene, "id");
        scene.visual = text_of(given_scene, "visual");
        if (given_scene.contains("cine")) {
            const auto& cine = given_scene["cine"];
            production::CineShot shot;
            shot.shot = text_of(cine, "shot");
            shot.framing = text_of(cine, "framing");
            shot.focus_x = cine.value("focusX", 0.0);
            shot.focus_y = cine.value("focusY", 0.0);
            scene.cine = shot;
        }
        std::optional<std::vector<PictureNote>> notes;
        if (input.contains("notes")) {
            notes.emplace();
            for (const auto& n : input["notes"]) notes->push_back({n[0].get<std::string>(), n[1].get<std::string>()});
        }
        std::optional<std::span<const PictureNote>> given;
        if (notes) given = std::span<const PictureNote>(*notes);
        return scene_picture_prompt(scene, bible_of(input["bible"]), given);
    }
    throw std::runtime_error("unknown command: " + command);
}

TEST(StyleBibleCaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "cinematic" / "style_bible.cases", run_case);
}

TEST(ImagePromptCaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "cinematic" / "image_prompts.cases", run_case);
}

}  // namespace
}  // namespace qb::cinematic::bible_cases
