// Runs the case files of tests/fixtures/sound/: the loop plans and file stems of fitting music to
// length, the composer's brief of custom music with its tone slices, and the texts of the final
// mix (its clips, chains, level curves, pre-mix graph and loudness passes) and of the speech
// clean-up.
#include <charconv>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sound/mix.hpp"
#include "sound/sound.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"
#include "timeline/timeline.hpp"

namespace qb::sound {
namespace {

// Any run of whitespace counts as one separator, so blank text gives an empty list. A word cannot
// hold a space itself, which is why longer text reaches a case through its input and not its
// command line.
std::vector<std::string> words_of(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// from_chars ignores the locale and also reads "nan", "inf" and "-inf", which the case files rely
// on. Its error result is not looked at: text that does not start with a number gives 0, and
// trailing characters are dropped, so "12x" gives 12.
double number(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The keys read here are required, since at() throws on a missing one. Onsets and loudness are not
// read and keep the defaults of MusicMap.
MusicMap map_from(const nlohmann::json& j) {
    MusicMap map;
    map.duration = j.at("duration").get<double>();
    map.bpm = j.at("bpm").get<double>();
    map.confidence = j.at("confidence").get<double>();
    map.start = j.at("start").get<double>();
    map.end = j.at("end").get<double>();
    map.downbeats = j.at("downbeats").get<std::vector<double>>();
    const auto& beats = j.at("beats");
    // A plain number is shorthand for that many beats half a second apart from zero: 4 gives 0,
    // 0.5, 1.0 and 1.5. The spacing stays the same whatever bpm the case states.
    if (beats.is_number()) {
        for (int i = 0; i < beats.get<int>(); ++i) map.beats.push_back(0.5 * i);
    } else {
        map.beats = beats.get<std::vector<double>>();
    }
    return map;
}

// With summary set, the segments and the graph are left out, so a case can pin the chosen loop
// points and length without repeating the long filter text.
std::string bar_case(const test::Case& c, double needed, bool summary) {
    auto plan = plan_bar_loop(map_from(nlohmann::json::parse(c.input)), needed);
    if (!plan) return "plain loop";
    std::string out = fmt::format("u {}, v {}, n {}, length {}\n", plan->u, plan->v, plan->repeats, plan->length_sec);
    if (!summary) {
        out += "segments:";
        // A segment without an end time is printed as "12-end", which keeps an open end apart from
        // one that happens to fall on the track's last second.
        for (const auto& s : plan->segments)
            out += s.end_sec ? fmt::format(" {}-{}", s.start_sec, *s.end_sec) : fmt::format(" {}-end", s.start_sec);
        out += "\ngraph: " + plan->graph + "\n";
    }
    return out + "map: [" + plan->out_label + "]";
}

// Crossfade is rounded to two decimals in the first line, while the graph is printed exactly as
// planned. A small change in the crossfade may therefore show only in the graph of the full form.
std::string plain_case(double source, double needed, bool summary) {
    auto plan = plan_plain_loop(source, needed);
    if (!plan) return "source unchanged";
    std::string out = fmt::format("copies {}, crossfade {:.2f}\n", plan->copies, plan->crossfade_sec);
    if (!summary) out += "graph: " + plan->graph + "\n";
    return out + "map: [" + plan->out_label + "]";
}

// Items are joined by line breaks with none at the end. An empty list becomes "(none)", so a case
// that expects no items still has a visible expected text.
std::string lines_or_none(const std::vector<std::string>& items) {
    if (items.empty()) return "(none)";
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : "\n") + item;
    return out;
}

// Clips from a JSON list; a number member may be written as a word ("nan", "inf", "-inf"),
// which JSON cannot hold and is set after the read.
std::vector<MixClip> clips_from(nlohmann::json j) {
    // Remembers the clip index, key and value of each number written as a word, to be put back
    // once the typed read is done.
    std::vector<std::tuple<std::size_t, std::string, double>> words;
    // Path and kind are the two members that are meant to be text, so they are left alone.
    for (std::size_t i = 0; i < j.size(); ++i)
        for (auto& [key, member] : j[i].items())
            if (member.is_string() && key != "path" && key != "kind") {
                // The word must be converted before the next line replaces it with 0. That 0 only
                // lets the typed read accept a number; j is a copy, so the caller's JSON is
                // unchanged.
                words.emplace_back(i, key, number(member.get<std::string>()));
                member = 0;
            }
    auto read = json::read_value<std::vector<MixClip>>(j);
    // run_case catches this and prints it as the case's result.
    if (!read) throw std::runtime_error("unreadable clips: " + read.error().text());
    // Puts the values back by list position, mapping JSON names to fields. A clip with "gain":
    // "-inf" is read with gain 0 and then gets minus infinity here. A word under a key not listed
    // below would leave the placeholder 0 in place, so a new numeric member needs its own line.
    for (const auto& [i, key, value] : words) {
        MixClip& clip = (*read)[i];
        if (key == "start") clip.start = value;
        if (key == "offset") clip.offset = value;
        if (key == "duration") clip.duration = value;
        if (key == "tempo") clip.tempo = value;
        if (key == "gain") clip.gain_db = value;
        if (key == "fadeIn") clip.fade_in = value;
        if (key == "fadeOut") clip.fade_out = value;
    }
    return *read;
}

// The input of "collect": {"audio": [timeline clips], "scenes": [{"start", "length", "layers"}],
// "sources": {path: [duration or null, has sound]}}; the scenes' ids and durations are filled in.
std::string collect_case(const test::Case& c, double total) {
    auto in = nlohmann::json::parse(c.input);
    nlohmann::json timeline = {{"version", 1},
                               {"width", 320},
                               {"height", 180},
                               {"fps", 25},
                               {"scenes", nlohmann::json::array()},
                               {"audio", in.value("audio", nlohmann::json::array())}};
    // A number, or a word such as "nan" that JSON cannot hold.
    auto value = [](const nlohmann::json& v) { return v.is_string() ? number(v.get<std::string>()) : v.get<double>(); };
    // These keep the raw values, including nan and infinity, and go straight to collect_mix_clips.
    // The timeline's own durations may differ from them.
    std::vector<double> starts, lengths;
    const auto scenes = in.value("scenes", nlohmann::json::array());
    for (const auto& scene : scenes) {
        starts.push_back(value(scene.at("start")));
        lengths.push_back(value(scene.at("length")));
        // Ids count from one, because the start was pushed just before: s1, s2 and so on. A length
        // that is not finite becomes 1.0 here, so an odd length is tried on the collection and not
        // on the timeline parser.
        timeline["scenes"].push_back({{"id", "s" + std::to_string(starts.size())},
                                      {"duration", std::isfinite(lengths.back()) ? lengths.back() : 1.0},
                                      {"layers", scene.at("layers")}});
    }
    auto read = timeline::parse_timeline_value(timeline);
    if (!read) throw std::runtime_error("unreadable timeline: " + read.error().text());
    SourceTable sources;
    const auto table = in.value("sources", nlohmann::json::object());
    for (const auto& [path, probe] : table.items()) {
        SourceProbe p;
        // A null duration leaves the field at its default, which stands for a source whose length
        // is not known.
        if (probe.at(0).is_number()) p.duration_sec = probe.at(0).get<double>();
        p.has_audio = probe.at(1).get<bool>();
        sources[path] = p;
    }
    std::vector<std::string> out;
    for (const auto& clip : collect_mix_clips(*read, starts, lengths, total, sources))
        out.push_back(json::write_compact(clip).value());
    return lines_or_none(out);
}

// The first word picks the function under test and arg(k) reads the k-th word as a number. A
// missing word throws from at(), which run_case turns into text, and an unknown verb also comes
// back as text.
std::string mix_case(const test::Case& c, const std::vector<std::string>& words) {
    const auto& verb = words.at(0);
    auto arg = [&](std::size_t k) { return number(words.at(k)); };
    if (verb == "collect") return collect_case(c, arg(1));
    if (verb == "intervals") {
        std::vector<std::string> out;
        for (auto [s, e] : speech_intervals(clips_from(nlohmann::json::parse(c.input))))
            out.push_back(fmt::format("{} - {}", s, e));
        return lines_or_none(out);
    }
    if (verb == "chains") {
        auto clips = clips_from(nlohmann::json::parse(c.input));
        // Speech is worked out once from the whole list, because the chain of one clip can depend
        // on when the others speak.
        auto speech = speech_intervals(clips);
        std::vector<std::string> out;
        for (const auto& clip : clips) out.push_back(mix_clip_chain(clip, speech, arg(1)));
        return lines_or_none(out);
    }
    if (verb == "levels") {
        auto clips = clips_from(nlohmann::json::parse(c.input));
        auto speech = speech_intervals(clips);
        // Only the first music clip is reported, as each path after the kind check returns. No
        // level points gives "flat"; otherwise the points come first and the filter built from
        // them is the last line.
        for (const auto& clip : clips) {
            if (clip.kind != timeline::AudioKind::music) continue;
            std::vector<std::string> out;
            for (auto [t, g] : music_level_points(clip, speech, arg(1))) out.push_back(fmt::format("{} {}", t, g));
            if (out.empty()) return "flat";
            out.push_back(music_level_filter(clip, speech, arg(1)).value_or("(no filter)"));
            return lines_or_none(out);
        }
        return "no music clip";
    }
    if (verb == "premix") {
        auto plan = plan_pre_mix(clips_from(nlohmann::json::parse(c.input)), arg(1));
        // Arguments are joined with spaces for reading only, so a path with a space in it would
        // look like two arguments in the expected text.
        std::string args;
        for (const auto& a : plan.input_args) args += (args.empty() ? "" : " ") + a;
        return args + "\n" + plan.graph;
    }
    if (verb == "problem") {
        auto clips = clips_from(nlohmann::json::parse(c.input));
        std::vector<std::string> out;
        for (const auto& clip : clips) out.push_back(mix_clip_problem(clip).value_or("ok"));
        return lines_or_none(out);
    }
    if (verb == "atempo") return lines_or_none(atempo_filters(arg(1)));
    if (verb == "heavy") return is_heavy_impact(words.at(1)) ? "heavy" : "plain";
    if (verb == "loudnorm") {
        auto stats = parse_loudnorm_json(c.input);
        if (!stats) return "none";
        return fmt::format("i {} tp {} lra {} thresh {} offset {}", stats->input_i, stats->input_tp, stats->input_lra,
                           stats->input_thresh, stats->target_offset);
    }
    if (verb == "final") {
        auto j = nlohmann::json::parse(c.input);
        // The five array entries fill LoudnormStats in the order its fields are declared, so
        // reordering those fields would silently change what these cases mean.
        LoudnormStats stats{j.at(0).get<double>(), j.at(1).get<double>(), j.at(2).get<double>(), j.at(3).get<double>(),
                            j.at(4).get<double>()};
        return loudnorm_final_filter(stats, arg(1)) + "\n" + loudnorm_measure_filter(arg(1));
    }
    if (verb == "duration") {
        auto d = banner_duration(c.input);
        return d ? fmt::format("{}", *d) : "none";
    }
    return "unknown command: " + c.command;
}

// Loop, stem, brief and slice cases are handled here and the rest go to mix_case. The string
// returned is what stands for the result of the case.
std::string run_case(const test::Case& c) {
    auto words = words_of(c.command);
    const auto& verb = words.at(0);
    if (verb == "bar" || verb == "bar-summary") return bar_case(c, number(words.at(1)), verb == "bar-summary");
    if (verb == "plain" || verb == "plain-summary")
        return plain_case(number(words.at(1)), number(words.at(2)), verb == "plain-summary");
    if (verb == "stem") return music_file_stem(words.at(1));
    if (verb == "brief") {
        auto j = nlohmann::json::parse(c.input);
        std::optional<std::string> direction;
        // A null direction stays an empty optional, which is different from passing an empty
        // string.
        if (j.at("direction").is_string()) direction = j["direction"].get<std::string>();
        auto cues = j.at("cues").get<std::vector<std::string>>();
        auto tones = j.at("tones").get<std::vector<std::string>>();
        return build_music_prompt(j.at("mood").get<std::string>(), direction, cues, tones);
    }
    if (verb == "slice") {
        auto tones = nlohmann::json::parse(c.input).get<std::vector<std::string>>();
        return slice_word_list(tones, number(words.at(1)), number(words.at(2)));
    }
    // Only the mix verbs are covered, so their exceptions become ordinary output that a case can
    // expect. An exception from the verbs above leaves run_case.
    try {
        return mix_case(c, words);
    } catch (const std::exception& e) {
        return std::string("case failed: ") + e.what();
    }
}

// The tests here share run_case, so a verb works in whichever case file it is written; the files
// only group the cases by subject.
TEST(SoundCaseFiles, Loops) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "sound" / "loops.cases", run_case);
}

TEST(SoundCaseFiles, Briefs) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "sound" / "briefs.cases", run_case);
}

TEST(SoundCaseFiles, MixClips) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "sound" / "mix_clips.cases", run_case);
}

TEST(SoundCaseFiles, MixChains) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "sound" / "mix_chains.cases", run_case);
}

// The whole pre-mix of a small fixture, kept as the golden text of its graph.
TEST(SoundCaseFiles, PreMixGraph) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "sound" / "pre_mix_graph.cases", run_case);
}

TEST(SoundCaseFiles, Loudness) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "sound" / "loudness.cases", run_case);
}

}  // namespace
}  // namespace qb::sound
