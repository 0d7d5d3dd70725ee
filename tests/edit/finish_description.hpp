// What the last phase of the edit builder adds to a fixture production (fixture.hpp), as the
// case files of the finish phase print it: the scenes' starts and transitions, the caption look,
// its cues (emphasised words marked with *), every audio clip and the log lines. Each case is
// built twice and must come out the same.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "edit/fixture.hpp"
#include "support/case_file.hpp"
#include "support/temp_dir.hpp"

namespace qb::edit::test {

inline std::string finish_number(double value) { return fmt::format("{:.3f}", value); }

inline std::string describe_finish(const Fixture& f, const std::filesystem::path& folder) {
    std::vector<std::string> log;
    // The lines are copied as the build reports them and printed last, so a failed build still
    // shows its log under the error.
    auto built = build_fixture(f, [&](std::string_view line) { log.emplace_back(line); });
    std::string out;
    if (!built) {
        out += "error: " + built.error().message() + "\n";
    } else {
        const auto& t = *built;
        // Indexed in step with t.scenes: starts[i] belongs to scene i.
        const auto starts = timeline::scene_start_times(t);
        for (std::size_t i = 0; i < t.scenes.size(); ++i) {
            const auto& in = t.scenes[i].transition_in;
            auto kind = json::write_value(in.kind);
            out += fmt::format("scene {} start {} length {} in {} {}\n", t.scenes[i].id, finish_number(starts[i]),
                               finish_number(t.scenes[i].duration), kind ? kind->get<std::string>() : "?",
                               finish_number(in.duration));
        }
        if (t.captions) {
            const auto& s = t.captions->style;
            out += fmt::format("captions: preset {} size {} animation {} lines {}x{} uppercase {} box {} outline {}\n",
                               s.preset.empty() ? "-" : s.preset, s.size, static_cast<int>(s.animation), s.max_lines,
                               s.max_chars_per_line, s.uppercase, s.background_box, finish_number(s.outline));
            for (const auto& cue : t.captions->cues) {
                // Emphasised words follow the cue's full text: "one two" with "two" emphasised
                // prints as "one two *two".
                std::string marked;
                for (const auto& w : cue.words)
                    if (w.emphasis) marked += " *" + w.text;
                out +=
                    fmt::format("cue {} {} {}{}\n", finish_number(cue.start), finish_number(cue.end), cue.text, marked);
            }
        } else {
            out += "captions: none\n";
        }
        for (const auto& clip : t.audio) {
            std::string keys;
            for (const auto& k : clip.automation)
                keys += fmt::format(" ({},{})", finish_number(k.time_sec), finish_number(k.gain_db));
            // Only the file name of the path is printed, and a clip without a duration prints
            // "open".
            out += fmt::format("audio {} {} {} start {} in {} dur {} vol {} fade {}/{}{}\n", clip.id,
                               clip.kind == timeline::AudioKind::voice   ? "voice"
                               : clip.kind == timeline::AudioKind::music ? "music"
                                                                         : "sfx",
                               std::filesystem::path(clip.path).filename().string(), finish_number(clip.start),
                               finish_number(clip.in_sec), clip.duration ? finish_number(*clip.duration) : "open",
                               finish_number(clip.volume_db), finish_number(clip.fade_in), finish_number(clip.fade_out),
                               keys);
        }
    }
    for (const auto& line : log) out += "log: " + line + "\n";
    if (!out.empty()) out.pop_back();
    std::string text = out;
    const std::string from = folder.string();
    // The temporary folder's path becomes $DIR, which keeps the text independent of where the case
    // ran. The folder must not be empty, because an empty string is found at every position and
    // the loop would never end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), "$DIR");
    return text;
}

inline std::string run_finish_case(const qb::test::Case& c) {
    if (c.command != "finish") throw std::runtime_error("unknown command " + c.command);
    qb::test::TempDir dir;
    auto fixture = make_fixture(nlohmann::json::parse(c.input), dir.path());
    // Both runs share one fixture and one folder, so the second also meets whatever the first left
    // there.
    std::string first = describe_finish(fixture, dir.path());
    std::string second = describe_finish(fixture, dir.path());
    // A mismatch is not thrown but appended, so the returned text holds both outputs for
    // comparison.
    if (second != first) first += "\nsecond run differs:\n" + second;
    return first;
}

}  // namespace qb::edit::test
