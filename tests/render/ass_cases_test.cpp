// Runs the subtitle case files of tests/fixtures/render/: input and exact expected text of the
// document writer, the caption presets, line breaking, both caption writers, the scene graphics
// and the typewriter tag.
//
// Commands:
//   ass_time                  - input: one number of seconds a line
//   colour [ALPHA]            - input: one colour text a line; with ALPHA the style-line form
//   escape                    - input: the text (its line breaks included)
//   document W H              - input: "style NAME|FONT|SIZE|PRIMARY|OUTLINE|BACK|BOLD|BORDER|OUTLINE|SHADOW"
//                               and "event LAYER|START|END|STYLE|TEXT" lines; prints the whole text
//                               and "[end]" where it ends
//   preset NAME W H [available] - prints the caption style as compact JSON, or "none"
//   dangling                  - input: one word a line; prints "WORD: yes" or "WORD: no"
//   breaks C L                - input: the words on one line; prints the lines joined with " / "
//                               and the cost, or "none"
//   carry                     - input: a JSON array of cues; prints each prepared cue a line
//   untimed                   - input: the text; prints each word in brackets, or "(none)"
//   captions W H [available]  - input: a caption track; prints its style and event lines
//   graphics W H              - input: a scene; prints its style and event lines, or "none"
//   reveal START END TAGS     - input: the tag text; prints the event lines
#include <charconv>
#include <cmath>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/contrast.hpp"
#include "render/ass.hpp"
#include "render/captions.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"
#include "timeline/timeline.hpp"

namespace qb::render::ass_cases {
namespace {

std::vector<std::string> split_on(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (std::istringstream in(text); std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

std::vector<std::string> command_words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

double to_number(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        throw std::runtime_error("bad number " + std::string(text));
    return value;
}

std::uint32_t to_size(std::string_view text) { return static_cast<std::uint32_t>(to_number(text)); }

// The style and event lines of a document, the parts that differ between documents.
std::string body_lines(const std::string& document) {
    std::string out;
    for (const auto& line : split_on(document, '\n'))
        if (line.rfind("Style: ", 0) == 0 || line.rfind("Dialogue: ", 0) == 0) out += line + "\n";
    return out.empty() ? "(no styles or events)" : out;
}

template <class T>
T read_input(const std::string& input) {
    auto read = json::read_text<T>(input);
    if (!read) throw std::runtime_error("input does not read: " + read.error().text());
    return *read;
}

std::string run_document(const std::vector<std::string>& args, const std::string& input) {
    AssDocument document;
    document.width = to_size(args.at(1));
    document.height = to_size(args.at(2));
    for (const auto& line : split_on(input, '\n')) {
        if (line.rfind("style ", 0) == 0) {
            auto f = split_on(line.substr(6), '|');
            ass_style_line(document.styles, f.at(0), f.at(1), to_number(f.at(2)), f.at(3), f.at(4), f.at(5),
                           f.at(6) == "bold", static_cast<int>(to_number(f.at(7))), to_number(f.at(8)),
                           to_number(f.at(9)));
        } else if (line.rfind("event ", 0) == 0) {
            auto f = split_on(line.substr(6), '|');
            ass_dialogue_line(document.events, to_size(f.at(0)), to_number(f.at(1)), to_number(f.at(2)), f.at(3),
                              f.at(4));
        } else if (!line.empty()) {
            return "bad line: " + line;
        }
    }
    return render_ass_document(std::move(document));
}

std::string run_breaks(const std::vector<std::string>& args, const std::string& input) {
    auto words = command_words(input);
    auto layout = best_line_breaks(words, to_size(args.at(1)), to_size(args.at(2)));
    if (!layout) return "none";
    std::string out;
    for (const auto& [begin, end] : caption_lines(layout->breaks, words.size())) {
        if (!out.empty()) out += " / ";
        for (auto k = begin; k < end; ++k) out += (k > begin ? " " : "") + words[k];
    }
    std::ostringstream cost;
    cost << layout->cost;
    return out + " (cost " + cost.str() + ")";
}

std::string run_case(const test::Case& c) {
    const auto args = command_words(c.command);
    const std::string& verb = args.at(0);
    if (verb == "ass_time") {
        std::string out;
        for (const auto& line : split_on(c.input, '\n')) out += line + " -> " + ass_time(to_number(line)) + "\n";
        return out;
    }
    if (verb == "colour") {
        std::string out;
        for (const auto& line : split_on(c.input, '\n'))
            out += "[" + line + "] -> " +
                   (args.size() > 1 ? ass_colour_alpha(line, static_cast<std::uint8_t>(to_number(args[1])))
                                    : ass_colour(line)) +
                   "\n";
        return out;
    }
    if (verb == "escape") return escape_ass_text(c.input);
    // The end of the text is marked, since it must end with a line feed.
    if (verb == "document") return run_document(args, c.input) + "[end]";
    if (verb == "preset") {
        const auto fonts =
            args.size() > 4 && args[4] == "available" ? PresetFonts::available : PresetFonts::unavailable;
        auto style =
            caption_preset(args.at(1) == "-" ? "" : args.at(1), to_size(args.at(2)), to_size(args.at(3)), fonts);
        if (!style) return "none";
        auto text = json::write_compact(*style);
        return text ? *text : "write failed";
    }
    if (verb == "dangling") {
        std::string out;
        for (const auto& line : split_on(c.input, '\n'))
            out += "[" + line + "]: " + (is_dangling_word(line) ? "yes" : "no") + "\n";
        return out;
    }
    if (verb == "breaks") return run_breaks(args, c.input);
    if (verb == "carry") {
        auto cues = read_input<std::vector<timeline::CaptionCue>>(c.input);
        std::string out;
        for (const auto& cue : carry_dangling_words(cues)) out += json::write_compact(cue).value_or("?") + "\n";
        return out;
    }
    if (verb == "untimed") {
        auto words = untimed_cue_words(c.input);
        std::string out;
        for (const auto& word : words) {
            if (word.start || word.end || word.emphasis) out += "timed or emphasised! ";
            out += "[" + word.text + "]\n";
        }
        return words.empty() ? "(none)" : out;
    }
    if (verb == "captions") {
        const auto fonts =
            args.size() > 3 && args[3] == "available" ? PresetFonts::available : PresetFonts::unavailable;
        return body_lines(write_captions_ass(read_input<timeline::CaptionTrack>(c.input), to_size(args.at(1)),
                                             to_size(args.at(2)), fonts));
    }
    if (verb == "graphics") {
        auto text = write_graphics_ass(read_input<timeline::Scene>(c.input), to_size(args.at(1)), to_size(args.at(2)));
        return text ? body_lines(*text) : "none";
    }
    if (verb == "reveal") {
        AssDocument document;
        tag_reveal_events(document, to_number(args.at(1)), to_number(args.at(2)), args.at(3), c.input);
        return body_lines(render_ass_document(std::move(document)));
    }
    return "unknown command " + c.command;
}

class AssCaseFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(AssCaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "render" / GetParam(), [](const test::Case& c) {
        try {
            // Outputs are compared without their final line feed, as case files hold them.
            std::string out = run_case(c);
            if (out.ends_with('\n')) out.pop_back();
            return out;
        } catch (const std::exception& e) {
            return std::string("test error: ") + e.what();
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Ass, AssCaseFiles,
                         ::testing::Values("ass_document.cases", "caption_presets.cases", "caption_breaks.cases",
                                           "word_captions.cases", "pro_captions.cases", "scene_graphics_ass.cases",
                                           "tag_reveal.cases"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// A gap block appears only where a word starts after the previous fill has ended.
TEST(AssKaraokeFill, AGapBeforeAWordThatStartsAfterThePreviousFill) {
    auto step = karaoke_fill(30, 420, 700);
    EXPECT_EQ(step.gap_cs, 12);
    EXPECT_EQ(step.duration_cs, 28);
    EXPECT_EQ(step.position_after_cs, 70);
    step = karaoke_fill(42, 420, 700);
    EXPECT_EQ(step.gap_cs, 0);
    EXPECT_EQ(step.duration_cs, 28);
    // A fill never shrinks below one centisecond, even when the word ends before the position.
    step = karaoke_fill(50, 420, 430);
    EXPECT_EQ(step.gap_cs, 0);
    EXPECT_EQ(step.duration_cs, 1);
    EXPECT_EQ(step.position_after_cs, 51);
}

// A carriage return cannot be written into a case file; it becomes a space like a line feed.
TEST(AssEscape, CarriageReturnsBecomeSpaces) { EXPECT_EQ(escape_ass_text("a\r\nb\r"), "a  b "); }

}  // namespace
}  // namespace qb::render::ass_cases
