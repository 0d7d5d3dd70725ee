// Runs the case files of tests/fixtures/timeline/.
//
// Commands:
//   read <Type> text    - reads the input as JSON text
//   read <Type> value   - parses the input into a value first, then reads the value
//   pretty <Type>       - reads the input as text and writes it in the pretty form
//   update_timeline     - hands the input, the command's arguments, to timeline_from_json
//   validate            - applies the input's edits to validation_base.json and validates it;
//                         an edit is "<JSON pointer> = <JSON value>" or "delete <JSON pointer>"
//   sample_camera_path T... - samples the input's camera keys at each time, one line per time
//   reframe_path_slopes - the slopes of the input {"times": [...], "values": [...]}
// A read prints "ok: " and the compact form of what was read, or "error: " and the error text,
// followed by "path: " and the error's path when it has one.
#include <charconv>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/case_file.hpp"
#include "test_paths.hpp"
#include "timeline/timeline.hpp"

namespace qb::timeline {
namespace {

// The three ways a case can use one type, with the type itself hidden behind std::function, so
// that a name read from a command can select them at run time.
struct Entry {
    std::function<std::string(std::string_view)> read_text;
    std::function<std::string(const nlohmann::json&)> read_value;
    std::function<std::string(std::string_view)> pretty;
};

// Turns a read into the text a case file expects. The path line appears only when the error
// carries a path.
template <class T>
std::string outcome(const json::Read<T>& read) {
    if (!read) {
        std::string out = "error: " + read.error().text();
        if (!read.error().path.empty()) out += "\npath: " + read.error().path;
        return out;
    }
    // Writing can fail although reading succeeded, so it has a prefix of its own and a case shows
    // which half went wrong.
    auto text = json::write_compact(*read);
    return text ? "ok: " + *text : "write failed: " + text.error().display();
}

// Instantiates the reading and writing functions for T. Neither lambda captures anything, so an
// entry can be copied and kept freely.
template <class T>
Entry entry() {
    return Entry{
        [](std::string_view text) { return outcome(json::read_text<T>(text)); },
        [](const nlohmann::json& value) { return outcome(json::read_value<T>(value)); },
        [](std::string_view text) -> std::string {
            auto read = json::read_text<T>(text);
            // Unlike outcome(), this error has no path line.
            if (!read) return "error: " + read.error().text();
            auto pretty = json::write_pretty(*read);
            return pretty ? *pretty : "write failed: " + pretty.error().display();
        },
    };
}

// Maps the type names used in commands to their functions. A type that is missing here makes its
// cases print "unknown type", so a new type needs a line in this table. The map is built on the
// first call and lives until the program ends, which keeps the returned reference valid.
const std::map<std::string, Entry>& registry() {
    static const std::map<std::string, Entry> types = {
        {"Timeline", entry<Timeline>()},
        {"Scene", entry<Scene>()},
        {"CueWord", entry<CueWord>()},
        {"GraphicsTheme", entry<GraphicsTheme>()},
        {"Layer", entry<Layer>()},
        {"Rect", entry<Rect>()},
        {"Border", entry<Border>()},
        {"LayerEnter", entry<LayerEnter>()},
        {"LayerFit", entry<LayerFit>()},
        {"LayerSource", entry<LayerSource>()},
        {"LayerMask", entry<LayerMask>()},
        {"Camera", entry<Camera>()},
        {"Motion", entry<Motion>()},
        {"MotionKind", entry<MotionKind>()},
        {"Easing", entry<Easing>()},
        {"CameraKey", entry<CameraKey>()},
        {"Effect", entry<Effect>()},
        {"EffectKind", entry<EffectKind>()},
        {"Graphic", entry<Graphic>()},
        {"GraphicKind", entry<GraphicKind>()},
        {"GraphicAnimation", entry<GraphicAnimation>()},
        {"Transition", entry<Transition>()},
        {"TransitionKind", entry<TransitionKind>()},
        {"ColorGrade", entry<ColorGrade>()},
        {"AudioClip", entry<AudioClip>()},
        {"AudioKind", entry<AudioKind>()},
        {"CaptionTrack", entry<CaptionTrack>()},
        {"CaptionCue", entry<CaptionCue>()},
        {"CaptionWord", entry<CaptionWord>()},
        {"CaptionStyle", entry<CaptionStyle>()},
        {"CaptionAnimation", entry<CaptionAnimation>()},
    };
    return types;
}

std::filesystem::path fixtures() { return std::filesystem::path(test::fixtures_dir) / "timeline"; }

// The file is parsed once and returned by value, so the edits of one case cannot reach the next.
nlohmann::json validation_base() {
    static const nlohmann::json base = [] {
        std::ifstream in(fixtures() / "validation_base.json");
        return nlohmann::json::parse(in);
    }();
    return base;
}

// Applies the edits from top to bottom, each one seeing the result of those before it, then reads
// the document and validates it. The prefix of the result names the stage that stopped: "bad
// edit", "does not read" or "invalid".
std::string run_validate(const std::string& edits) {
    nlohmann::json doc = validation_base();
    std::istringstream lines(edits);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        try {
            // For "delete /a/b" the pointer is "/a/b", so key b is erased from the object at /a.
            // Erasing a key that the object lacks changes nothing, while a parent that is not an
            // object throws and is reported as a bad edit.
            if (line.rfind("delete ", 0) == 0) {
                nlohmann::json::json_pointer pointer(line.substr(7));
                doc[pointer.parent_pointer()].erase(pointer.back());
                continue;
            }
            // Splits at the first " = ", so the value may contain the same characters: /a = "x =
            // y" sets /a to the string x = y.
            auto eq = line.find(" = ");
            if (eq == std::string::npos) return "bad edit: " + line;
            nlohmann::json::json_pointer pointer(line.substr(0, eq));
            // Assigning through the pointer creates an object member that is not there yet, so an
            // edit can add fields as well as change them.
            doc[pointer] = nlohmann::json::parse(line.substr(eq + 3));
        } catch (const nlohmann::json::exception& e) {
            return "bad edit: " + line + " (" + e.what() + ")";
        }
    }
    // validate_timeline works on a timeline that was read, so a document of the wrong shape stops
    // here and is never validated.
    auto read = parse_timeline_value(doc);
    if (!read) return "does not read: " + read.error().text();
    auto valid = validate_timeline(*read);
    if (valid) return "valid";
    return "invalid: " + valid.error().display();
}

// Six decimals, enough to compare interpolated values by eye.
std::string decimals(double value) { return fmt::format("{:.6f}", value); }

// The keys come from the input and the times from the command. "sample_camera_path 0 1.5" gives
// two lines, starting "0: " and "1.5: ", each followed by zoom, cx and cy, or by "none" when there
// is no camera.
std::string run_sample_camera_path(const test::Case& c) {
    auto keys = json::read_text<std::vector<CameraKey>>(c.input);
    if (!keys) return "error: " + keys.error().text();
    // Drops the verb, leaving only the times.
    std::istringstream words(c.command.substr(c.command.find(' ') + 1));
    std::string out;
    for (std::string time; words >> time;) {
        double t = 0;
        std::from_chars(time.data(), time.data() + time.size(), t);
        auto camera = sample_camera_path(*keys, t);
        // Repeats the time as the command spells it, so 0.50 stays 0.50 in the output.
        out += (out.empty() ? "" : "\n") + time + ": ";
        out += camera ? decimals(camera->zoom) + " " + decimals(camera->cx) + " " + decimals(camera->cy) : "none";
    }
    return out;
}

// Slopes of 0 and 1.5 print as [0.000000, 1.500000], and no slopes as []. Input that is not JSON
// or lacks one of the lists throws instead of returning an error line.
std::string run_reframe_path_slopes(const test::Case& c) {
    auto in = nlohmann::json::parse(c.input);
    auto slopes =
        reframe_path_slopes(in.at("times").get<std::vector<double>>(), in.at("values").get<std::vector<double>>());
    std::string out = "[";
    for (std::size_t k = 0; k < slopes.size(); ++k) out += (k ? ", " : "") + decimals(slopes[k]);
    return out + "]";
}

// Chooses the action from the first word of the command. The verbs without a type are handled
// before the registry lookup, because their second word is missing or, for sample_camera_path, a
// time that would be taken for an unknown type.
std::string run_case(const test::Case& c) {
    std::istringstream words(c.command);
    std::string verb, type, mode;
    words >> verb >> type >> mode;
    if (verb == "validate") return run_validate(c.input);
    if (verb == "sample_camera_path") return run_sample_camera_path(c);
    if (verb == "reframe_path_slopes") return run_reframe_path_slopes(c);
    if (verb == "update_timeline") {
        // With exceptions switched off, a syntax error gives a discarded value, which becomes a
        // line of output that a case can expect.
        auto args = nlohmann::json::parse(c.input, nullptr, false);
        if (args.is_discarded()) return "the input is not JSON";
        auto read = timeline_from_json(args);
        if (!read) return "refused: " + read.error().display();
        auto text = serialize_timeline(*read);
        return text ? "ok: " + *text : "write failed: " + text.error().display();
    }
    // The type is looked up before the verb is checked, so a command with both wrong reports the
    // type.
    auto it = registry().find(type);
    if (it == registry().end()) return "unknown type " + type;
    if (verb == "pretty") return it->second.pretty(c.input);
    if (verb == "read" && mode == "text") return it->second.read_text(c.input);
    if (verb == "read" && mode == "value") {
        // Here the text is parsed before the type's reader sees it, while the text mode above
        // hands it over unparsed, so cases can cover both ways in.
        auto value = nlohmann::json::parse(c.input, nullptr, false);
        if (value.is_discarded()) return "the input is not JSON";
        return it->second.read_value(value);
    }
    return "unknown command " + c.command;
}

// The parameter is the name of a case file, so each file becomes a test of its own.
class TimelineCaseFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(TimelineCaseFiles, OutputsMatch) { test::check_case_file(fixtures() / GetParam(), run_case); }

INSTANTIATE_TEST_SUITE_P(Timeline, TimelineCaseFiles,
                         ::testing::Values("document.cases", "layers.cases", "sources_masks.cases", "motion.cases",
                                           "graphics.cases", "graphic_kinds.cases", "transitions_grade.cases",
                                           "audio.cases", "captions.cases", "json_form.cases", "validation.cases",
                                           "camera_path.cases"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the part from the dot on is cut: "layers.cases" becomes
                             // "layers". The names must stay distinct after the cut.
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace qb::timeline
