// Runs the case files of the motion design's building blocks: palettes, the content-mix plan and
// report, reply parsing, scene staging and scene lines (the commands are listed at the top of
// each file). A scene is written as one JSON object per input line (see `scene_of`).
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "case_support.hpp"
#include "imagegen/image_index.hpp"
#include "json/json.hpp"
#include "motion_design/content_mix.hpp"
#include "motion_design/content_mix_report.hpp"
#include "motion_design/motion_reply.hpp"
#include "motion_design/palette.hpp"
#include "motion_design/said_values.hpp"
#include "motion_design/scene_lines.hpp"
#include "motion_design/scene_staging.hpp"
#include "production/production.hpp"
#include "styles/style_preset.hpp"
#include "support/case_file.hpp"
#include "support/temp_dir.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::motion_design {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using cases::fixture;
using cases::joined;
using cases::words_of;
using test::lines_of;

// {"id", "section", "dur", "voice": seconds, "words": [[text, start], ...], "asset": {"kind",
// "score", "title"}, "narration", "visual", "tone", "queries", "intensity", "mode", "layout",
// "components": [[name, duration], ...]}; every key may be left out.
production::StoryScene scene_of(const json& in) {
    // Builds a scene from whatever keys the case gives. An empty object is a valid scene: id "sc"
    // in section "s1", five seconds of footage in full layout, without voice, asset or components.
    production::StoryScene scene;
    scene.id = in.value("id", "sc");
    scene.section_id = in.value("section", "s1");
    scene.duration_sec = in.value("dur", 5.0);
    scene.narration = in.value("narration", "");
    scene.visual = in.value("visual", "");
    scene.tone = in.value("tone", "");
    scene.intensity = in.value("intensity", 0.0);
    scene.visual_mode = in.value("mode", "footage");
    scene.layout = in.value("layout", "full");
    for (const auto& query : in.value("queries", json::array()))
        scene.search_queries.push_back(query.get<std::string>());
    // Without "voice" the scene has no voice at all, and any "words" given are ignored. An
    // unvoiced scene is thus different from one whose voice lasts 0 seconds.
    if (in.contains("voice")) {
        production::SceneVoice voice;
        voice.duration_sec = in.at("voice").get<double>();
        // A case gives only the start of a word, and every word is taken to last 0.3 seconds:
        // ["ice", 1.2] is stored with the times 1.2 and 1.5.
        for (const auto& word : in.value("words", json::array()))
            voice.words.push_back(
                {word.at(1).get<double>(), word.at(1).get<double>() + 0.3, word.at(0).get<std::string>()});
        scene.voice = voice;
    }
    // A missing title or score stays unset and does not become empty or 0, so cases can test
    // assets that were not scored. The score is stored in eight bits, so it has to lie between 0
    // and 255.
    if (in.contains("asset")) {
        const auto& asset = in.at("asset");
        production::SceneAsset chosen;
        chosen.candidate.kind = asset.value("kind", "video");
        if (asset.contains("title")) chosen.candidate.title = asset.at("title").get<std::string>();
        if (asset.contains("score")) chosen.match_score = asset.at("score").get<std::uint8_t>();
        scene.asset = chosen;
    }
    // Name and duration are both required in each pair. The start, the word anchor and the props
    // keep their defaults.
    for (const auto& component : in.value("components", json::array())) {
        production::ComponentSpec spec;
        spec.name = component.at(0).get<std::string>();
        spec.duration = component.at(1).get<double>();
        scene.components.push_back(spec);
    }
    return scene;
}

// The input lines that begin with "{" as scenes, in order.
std::vector<production::StoryScene> scenes_of(const std::vector<std::string>& lines) {
    // Other lines are passed over without an error. This lets callers hand in the whole input,
    // since a catalogue or a plan is a JSON array and begins with "[".
    std::vector<production::StoryScene> scenes;
    for (const auto& line : lines)
        if (line.starts_with("{")) scenes.push_back(scene_of(json::parse(line)));
    return scenes;
}

// Writes a plan as one mark per scene, in scene order: F for footage, FG for footage with a
// graphic, G for a graphic alone.
std::string mix_marks(const std::vector<SceneMix>& mix) {
    std::vector<std::string> out;
    for (auto mark : mix)
        out.emplace_back(mark == SceneMix::footage ? "F" : mark == SceneMix::footage_graphic ? "FG" : "G");
    return out.empty() ? "(none)" : joined(out, " ");
}

// Shows one mark per scene, so {false, true, false} reads ". x ." and the chosen scenes can be
// counted off by position.
std::string flags(const std::vector<bool>& marks) {
    std::vector<std::string> out;
    for (bool mark : marks) out.emplace_back(mark ? "x" : ".");
    return out.empty() ? "(none)" : joined(out, " ");
}

// Seconds to the microsecond, so that 3.2 - 0.05 reads 3.15.
double shown_seconds(double seconds) { return std::round(seconds * 1e6) / 1e6; }

// One line with everything a case checks about a placed component. An unset word anchor shows as
// "-", which keeps it apart from an anchor at word 0.
std::string spec_text(const production::ComponentSpec& spec) {
    return fmt::format("{} start={} duration={} atWord={} props={}", spec.name, shown_seconds(spec.start),
                       shown_seconds(spec.duration), spec.at_word ? std::to_string(spec.at_word->value) : "-",
                       spec.props.get().dump());
}

// Answers with two lines, the palette order for the production and style, then the looks chosen
// for its scenes. Only "id" is required in the input.
std::string run_palette_case(const test::Case& c) {
    const auto in = json::parse(c.input);
    production::Production production;
    production.id = in.at("id").get<std::string>();
    production.title = in.value("title", "");
    production.prompt = in.value("prompt", "");
    production.settings.video_type = in.value("videoType", "explainer");
    if (in.contains("videoTypeResolved"))
        production.video_type_resolved = in.at("videoTypeResolved").get<std::string>();
    styles::StylePreset style;
    style.name = in.value("style", "");
    std::vector<production::StoryScene> scenes;
    // Each listed section becomes one scene with nothing else set. ["s1", "s1", "s2"] gives three
    // scenes in two sections.
    for (const auto& section : in.value("sections", json::array()))
        scenes.push_back(scene_of({{"section", section.get<std::string>()}}));
    const auto looks = choose_palette(production, style, scenes);
    const auto order = palette_order(production, style);
    return fmt::format("order {}\nlooks {}", fmt::join(order, " "),
                       looks.empty() ? "(none)" : fmt::to_string(fmt::join(looks, " ")));
}

// Runs one content-mix case. The scenes come from the input, and the shares or marks come from the
// command line.
std::string run_mix_case(const test::Case& c) {
    const auto w = words_of(c.command);
    const auto scenes = scenes_of(lines_of(c.input));
    if (w.at(0) == "plan") {
        // The three numbers after "plan" fill the targets in the order of the struct's fields.
        const ShareTargets targets{test::case_number(w.at(1)), test::case_number(w.at(2)), test::case_number(w.at(3))};
        return mix_marks(plan_content_mix(scenes, targets));
    }
    if (w.at(0) == "hybrid") {
        // The marks are given by hand, so the choice of hybrid scenes is tested apart from the
        // planner. One word per scene is needed, in scene order; any word other than G or FG is
        // taken as footage.
        std::vector<SceneMix> mix;
        for (std::size_t k = 1; k < w.size(); ++k)
            mix.push_back(w[k] == "G"    ? SceneMix::graphic
                          : w[k] == "FG" ? SceneMix::footage_graphic
                                         : SceneMix::footage);
        return flags(pick_hybrid_scenes(scenes, mix));
    }
    if (w.at(0) == "breaks") return flags(pick_break_scenes(scenes));
    return "unknown command " + c.command;
}

// Runs one report case. "line" formats numbers from the command alone, while the other verbs read
// layout hints from the first input line and scenes from the rest.
std::string run_report_case(const test::Case& c) {
    const auto w = words_of(c.command);
    if (w.at(0) == "line") {
        // The word after "line" is the label and seven numbers must follow it. With fewer, at()
        // throws.
        std::vector<double> v;
        for (std::size_t k = 2; k < w.size(); ++k) v.push_back(test::case_number(w[k]));
        return content_mix_line(w.at(1), v.at(0), v.at(1), v.at(2), v.at(3), v.at(4), v.at(5), v.at(6));
    }
    const auto input = lines_of(c.input);
    LayoutHintMap hints;
    // Must be read before the scenes are cut off below: at(0) throws on empty input, where begin()
    // + 1 would step past the end.
    const auto given_hints = json::parse(input.at(0));
    for (auto it = given_hints.begin(); it != given_hints.end(); ++it) hints[it.key()] = it->get<std::string>();
    auto scenes = scenes_of({input.begin() + 1, input.end()});
    if (w.at(0) == "keep") {
        std::vector<std::string> positions;
        for (auto i : shot_candidates_to_keep(scenes)) positions.push_back(std::to_string(i));
        return positions.empty() ? "(none)" : joined(positions, " ");
    }
    if (w.at(0) == "report") {
        const ShareTargets targets{test::case_number(w.at(1)), test::case_number(w.at(2)), test::case_number(w.at(3))};
        // The log lines are collected first and the scenes are printed after the call. The output
        // therefore shows the modes and components as the report leaves them, not as the case gave
        // them.
        std::vector<std::string> out;
        report_content_mix(
            scenes, targets, [&](const std::string& line) { out.push_back("log: " + line); }, hints);
        for (const auto& scene : scenes) {
            std::vector<std::string> names;
            for (const auto& component : scene.components) names.push_back(component.name);
            out.push_back(fmt::format("{} {} [{}]", scene.id, scene.visual_mode, joined(names, " ")));
        }
        return joined(out, "\n");
    }
    return "unknown command " + c.command;
}

// Runs one case on a model's reply: the schema it is asked to follow, the parsing of a chosen
// component, the check for unsaid values and the clean-up of timing props.
std::string run_reply_case(const test::Case& c) {
    const auto w = words_of(c.command);
    const auto input = lines_of(c.input);
    if (w.at(0) == "schema") {
        // Every word after the verb is a component name. The three modes are fixed, so cases
        // differ by their names alone.
        std::vector<std::string> names(w.begin() + 1, w.end());
        const std::string_view modes[] = {"footage", "blackout", "graphic"};
        return motion_reply_schema(names, modes).dump();
    }
    if (w.at(0) == "parse") {
        // The command gives a number, a count and a last word that must be exactly "fill" to
        // switch filling on. A refused choice comes back as its reason, so cases can cover
        // refusals too.
        auto spec = parse_component_choice(json::parse(input.at(0)), json::parse(input.at(1)),
                                           test::case_number(w.at(1)), std::stoul(w.at(2)), w.at(3) == "fill");
        return spec ? spec_text(*spec) : "error " + spec.error();
    }
    // The text is everything from the first line break on, the break included. If the input has
    // just the props line, find gives npos, min brings that down to the size, and the text is
    // empty; substr would throw on npos itself.
    if (w.at(0) == "said") {
        // The props, then what the production says.
        const auto text = c.input.substr(std::min(c.input.find('\n'), c.input.size()));
        auto reason = unsaid_values_reason(w.at(1), json::parse(input.at(0)), text);
        return reason ? "not placed: " + *reason : std::string("placed");
    }
    if (w.at(0) == "timing") {
        // The props are changed in place, so the dump shows them after normalizing.
        auto props = json::parse(c.input);
        normalize_timing_props(w.at(1), props, test::case_number(w.at(2)));
        return props.dump();
    }
    return "unknown command " + c.command;
}

std::vector<CatalogComponent> catalogue_of(const std::string& text) {
    std::vector<CatalogComponent> entries;
    for (const auto& entry : json::parse(text)) entries.emplace_back(entry);
    return entries;
}

// Runs one staging case. "staging" takes plain lines of text, while the other verbs share an input
// that starts with a catalogue and a scene.
std::string run_staging_case(const test::Case& c) {
    const auto w = words_of(c.command);
    const auto input = lines_of(c.input);
    if (w.at(0) == "staging") {
        // The first line is the narration and the second the picture description. Either may be
        // missing and is then empty, so the detector can be tried on nothing at all.
        auto scene = scene_of(
            {{"narration", input.empty() ? "" : input.at(0)}, {"visual", input.size() > 1 ? input.at(1) : ""}});
        const auto props = detect_scene_staging(scene);
        return fmt::format("{} {} {}", props.at("action").get<std::string>(), props.at("setting").get<std::string>(),
                           props.at("time").get<std::string>());
    }
    const auto catalogue = catalogue_of(input.at(0));
    // Read for every verb from here on, so the second line has to be a scene even for "fallbacks"
    // and "era", which build their own list below.
    const auto scene = scene_of(json::parse(input.at(1)));
    if (w.at(0) == "situation") {
        // situation <counts as name=n ...>
        std::map<std::string, std::size_t, std::less<>> counts;
        // "statCounter=2" says that this component was already used twice. A name that is not
        // listed has no entry in the map.
        for (std::size_t k = 1; k < w.size(); ++k) {
            const auto eq = w[k].find('=');
            counts[w[k].substr(0, eq)] = std::stoul(w[k].substr(eq + 1));
        }
        // Stands for the components already chosen in this round. It is empty, so earlier use
        // comes from the command's counts.
        const std::vector<production::ComponentSpec> current;
        auto component =
            situation_component(scene, classify_line_situations(scene), catalogue,
                                [&](std::string_view name) { return component_use_count(counts, current, name); });
        return component ? spec_text(*component) : "none";
    }
    // The command gives the scene's place among those without footage and then one more word that
    // is passed on. Changing the place alone shows how the fallback varies.
    if (w.at(0) == "fallback") {
        auto component = bare_scene_fallback_component(scene, catalogue, std::stoul(w.at(1)), w.at(2));
        return component ? spec_text(*component) : "none";
    }
    // The single word after the verb is the same for all scenes, so differences between the output
    // lines come from the scene and its place.
    if (w.at(0) == "fallbacks") {
        // Every scene of the input in turn, each at its own place among the scenes without footage.
        const auto scenes = scenes_of(input);
        std::vector<std::string> out;
        for (std::size_t k = 0; k < scenes.size(); ++k) {
            auto component = bare_scene_fallback_component(scenes[k], catalogue, k, w.at(1));
            out.push_back(scenes[k].id + " " + (component ? spec_text(*component) : "none"));
        }
        return joined(out, "\n");
    }
    if (w.at(0) == "era") {
        // Input: catalogue, then scene lines, then one line of plan entries [[key, [names]], ...].
        production::Production production;
        // The command is split at white space, so a title is a single word here and may be left
        // out.
        production.title = w.size() > 1 ? w.at(1) : "";
        production.storyboard = production::Storyboard{scenes_of(input)};
        std::vector<MotionPlanEntry> plan;
        // The plan is the last line. It begins with "[", so it was not taken for a scene above.
        for (const auto& item : json::parse(input.back())) {
            MotionPlanEntry entry{item.at(0).get<std::string>(), {}};
            for (const auto& name : item.at(1)) {
                production::ComponentSpec spec;
                spec.name = name.get<std::string>();
                spec.duration = 3;
                // Only comicPanel starts with an era and a text. Any other component starts with
                // empty props, so whatever its output line shows was added by the call below.
                spec.props = spec.name == "comicPanel" ? json{{"era", "modern"}, {"text", "x"}} : json::object();
                entry.components.push_back(spec);
            }
            plan.push_back(std::move(entry));
        }
        // Log lines come first, then every component of the plan in its state after the call, also
        // those that were left alone.
        std::vector<std::string> out;
        apply_historic_era(production, catalogue, plan,
                           [&](const std::string& line) { out.push_back("log: " + line); });
        for (const auto& entry : plan)
            for (const auto& spec : entry.components) out.push_back(entry.key + " " + spec_text(spec));
        return joined(out, "\n");
    }
    return "unknown command " + c.command;
}

// A data folder with the fixture production's image index and its picture files.
struct PictureFolder {
    // Removes the folder and its pictures when this object goes, so the paths in the index are
    // good only as long as it lives.
    test::TempDir data;
    std::string production_id = "p-lines";
    // Copies the fixture index into the data folder and gives each image a file there. A step that
    // fails throws, so no case runs against half a folder.
    PictureFolder() {
        auto index = imagegen::parse_image_index(base::read_file(fixture("scene_lines_index.json")).value()).value();
        for (auto& image : index.images) {
            const auto file = imagegen::production_images_dir(data.path(), production_id) / (image.id + ".png");
            fs::create_directories(file.parent_path());
            // An image whose fixture path reads "missing" gets no file but still gets a path
            // below. This makes an index entry that points at nothing.
            if (image.path != "missing" && !base::write_file_atomic(file, "png"))
                throw std::runtime_error("cannot write");
            // The fixture cannot know the temporary folder, so its paths are replaced before the
            // index is saved.
            image.path = file.string();
        }
        if (!imagegen::save_image_index(data.path(), production_id, index)) throw std::runtime_error("cannot save");
    }
};

std::string run_lines_case(const test::Case& c) {
    // Built when the first case runs and then shared by the later ones, which saves writing the
    // files again. Cases must therefore leave the folder as they found it.
    static PictureFolder pictures;
    const auto w = words_of(c.command);
    const auto input = lines_of(c.input);
    production::Production production;
    // The id ties the production to the saved index. With another id the pictures would not be
    // found.
    production.id = pictures.production_id;
    if (w.at(0) == "facts") {
        // The block ends in a blank line, which a case's expected output cannot show.
        auto shown = [](std::string block) {
            // Three outcomes are kept apart: no block, a block without the closing blank line, and
            // a proper one. "a\n\n" loses its last two characters and reads "a", then "(blank
            // line)".
            if (block.empty()) return std::string("(empty)");
            if (!block.ends_with("\n\n")) return block + "(no blank line at the end)";
            return block.substr(0, block.size() - 2) + "\n(blank line)";
        };
        // Empty input means a production without any research, which differs from research with an
        // empty summary and no facts.
        if (c.input.empty()) return shown(research_facts_block(production));
        const auto in = json::parse(c.input);
        production::Research research;
        research.summary = in.value("summary", "");
        // Facts are made from a count and a length, so limits can be tested with a short case.
        // With "factChars" 3, the first one reads "fact 0xxx".
        for (std::size_t k = 0; k < in.value("facts", 0u); ++k) {
            production::ResearchFact fact;
            fact.text = fmt::format("fact {}{}", k, std::string(in.value("factChars", 0u), 'x'));
            // With "lowEvery" 3, facts 1, 4 and 7 are low. Left out, it is 1000, so fact 1 is
            // still low when there are two or more. A value of 1 makes none low, and 0 is not
            // allowed because of the division.
            fact.confidence = k % in.value("lowEvery", 1000u) == 1 ? "low" : "confirmed";
            research.facts.push_back(std::move(fact));
        }
        production.research = research;
        return shown(research_facts_block(production));
    }
    // Read only after "facts" is dealt with, since that verb's input is a research object or
    // nothing.
    const auto scene = scene_of(json::parse(input.at(0)));
    if (w.at(0) == "head") {
        // Without a second word the mark stays unset, which is a case of its own and not the same
        // as footage. Any word other than G or FG counts as footage.
        std::optional<SceneMix> mark;
        if (w.size() > 1)
            mark = w[1] == "G" ? SceneMix::graphic : w[1] == "FG" ? SceneMix::footage_graphic : SceneMix::footage;
        return scene_line_head(scene, mark);
    }
    if (w.at(0) == "bare") return bare_scene_line(scene, production, pictures.data.path());
    return "unknown command " + c.command;
}

// The palette runner does not look at the command, so every case in its file is run the same way.
// The runners below pick the step by the command's first word.
TEST(MotionDesignBlocks, Palettes) { test::check_case_file(fixture("palette.cases"), run_palette_case); }
TEST(MotionDesignBlocks, ContentMixPlan) { test::check_case_file(fixture("content_mix.cases"), run_mix_case); }
TEST(MotionDesignBlocks, ContentMixReport) { test::check_case_file(fixture("mix_report.cases"), run_report_case); }
TEST(MotionDesignBlocks, ReplyParsing) { test::check_case_file(fixture("reply.cases"), run_reply_case); }
TEST(MotionDesignBlocks, SceneStaging) { test::check_case_file(fixture("staging.cases"), run_staging_case); }
TEST(MotionDesignBlocks, SceneLines) { test::check_case_file(fixture("scene_lines.cases"), run_lines_case); }

}  // namespace
}  // namespace qb::motion_design
