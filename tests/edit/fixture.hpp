// Productions for the edit builder's tests, written as short JSON: every scene starts from the
// storyboard's defaults, so a fixture names only what matters to its case.
//
//   "id", "musicPath", "videoTypeResolved"    as in the production
//   "settings", "overrides"                   patches over the record defaults
//   "style"                                    a built-in style id ("motion-pro" when absent)
//   "stylePatch"                               a JSON merge patch over that style
//   "scenes"                                   scene patches; absent: no storyboard at all
//     "id" defaults to "sc<position>", "sectionId" to "s1"
//     "voice": seconds, or {"durationSec": s, "file": "@name", "words": [[start, end, text], ...]}
//     "asset": "@name" is a file made in the test's folder, "!name" one that does not exist;
//              or {"file": "@name", "kind", "provider", "width", "height", "durationSec",
//              "cuts", "reason"} for a picture with its candidate's facts
//     "extras": a list of assets in the same forms, the scene's extra assets
//   "music": the beat map the analysis returns (absent: none), "lufs" its loudness; "beats" may be
//            {"from": t, "period": p, "count": n}, "downbeats" may be "every4"
//   "catalogue": {"min": {name: seconds}, "fullscreen": [names], "numbers": [words]};
//                absent: no catalogue is installed; it fits a component's "runSeconds" prop
//                to its on-screen seconds
//   "clips": {file name: {"stretch": s, "image": "@name"}}: the AI clip index written beside the
//            clips in the test's folder; absent: the folder has no index
//   "ffmpeg": true: the sound analyses find an ffmpeg (a path that cannot start, so no brightness
//             or loudness is measured); absent: none is found
//   "loudness": {file name: LUFS}: the sound analyses find a fake ffmpeg in the test's folder
//               that reports these loudness readings (and no reading of other files); it starts
//               a process for each reading, so only integration tests use it
//   "sounds": {name: seconds or {"seconds": s, "peak": p, "sizeField": "ones"}}: prepared sound
//             files, 8 kHz mono WAVs of that length with one loud click at p (0.05 s by default)
//   a scene's "voice" object may also hold "file" ("@name" / "!name") and "timingSource"
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "edit/edit.hpp"
#include "edit/phases.hpp"
#include "imagegen/clip_index.hpp"
#include "production/production.hpp"
#include "styles/styles.hpp"
#include "support/fake_tool.hpp"
#include "support/scoped_env.hpp"
#include "voice/espeak.hpp"

namespace qb::edit::test {

class FixtureCatalogue final : public ComponentCatalogue {
public:
    std::map<std::string, double, std::less<>> min_seconds;
    std::set<std::string, std::less<>> fullscreen;
    std::set<std::string, std::less<>> number_words;

    double component_min_seconds(std::string_view name, const json::Any&) const override {
        auto found = min_seconds.find(name);
        return found == min_seconds.end() ? 2.5 : found->second;
    }
    std::optional<std::string> component_layout_hint(std::string_view name) const override {
        if (fullscreen.count(name)) return "fullscreen-graphic";
        return std::nullopt;
    }
    bool is_fullscreen_graphic(std::string_view name) const override { return fullscreen.count(name) > 0; }
    void normalize_timing_props(std::string_view, json::Any& props, double seconds) const override {
        auto& value = props.get();
        if (value.is_object() && value.contains("runSeconds")) value["runSeconds"] = seconds;
    }
    bool text_has_number(std::string_view text) const override {
        for (char c : text)
            if (c >= '0' && c <= '9') return true;
        for (auto word : base::split_white(text))
            if (number_words.count(base::to_lower(word))) return true;
        return false;
    }
};

struct Fixture {
    production::Production production;
    styles::StylePreset style;
    std::optional<sound::MusicMap> music;
    std::optional<FixtureCatalogue> catalogue;
    // The ffmpeg the builder's sound analyses use.
    std::optional<std::filesystem::path> ffmpeg;
    std::vector<SoundFile> sounds;
    // The test's folder; the sound module's caches are kept in it.
    std::filesystem::path folder;

    const ComponentCatalogue& components() const {
        return catalogue ? static_cast<const ComponentCatalogue&>(*catalogue) : catalogue_without_components();
    }
    // The sound as the builder would have measured it: the fixture's ffmpeg and beat map.
    MeasuredSound measured() const { return {ffmpeg, music}; }
};

// The edit builder's phases up to the grade on the fixture's beat map.
inline Result<EditPlan> plan_fixture(const Fixture& f, const EditLog& log = {}) {
    qb::test::ScopedEnv cache("XDG_CACHE_HOME", (f.folder / "cache").string());
    return plan_measured_edit(f.production, f.style, log, f.components(), f.music);
}

// The whole edit builder on the fixture's sound.
inline Result<timeline::Timeline> build_fixture(const Fixture& f, const EditLog& log = {}) {
    qb::test::ScopedEnv cache("XDG_CACHE_HOME", (f.folder / "cache").string());
    return build_measured_edit_timeline(f.production, f.style, f.sounds, log, f.components(), f.measured());
}

// An ffmpeg in `folder` that answers a loudness reading of a file named in `levels` with that
// integrated loudness, and fails every other run.
inline std::filesystem::path fixture_loudness_ffmpeg(const std::filesystem::path& folder,
                                                     const std::map<std::string, double>& levels) {
    std::string table;
    for (const auto& [name, level] : levels) table += name + " " + std::to_string(level) + "\n";
    const auto table_file = folder / "fake-ffmpeg" / "levels";
    std::filesystem::create_directories(table_file.parent_path());
    std::ofstream(table_file) << table;
    return qb::test::write_fake_tool(folder / "fake-ffmpeg" / "ffmpeg", R"(file=
measuring=
while [ $# -gt 0 ]; do
  case "$1" in
    -i) file="$2"; shift ;;
    ebur128=*) measuring=1 ;;
  esac
  shift
done
[ -n "$measuring" ] || exit 1
name=$(basename "$file")
level=$(awk -v n="$name" '$1 == n { print $2 }' ")" + table_file.string() + R"(")
[ -n "$level" ] || exit 1
printf '[Parsed_ebur128_0 @ 0x1] Summary:\n\n  Integrated loudness:\n    I:         %s LUFS\n' "$level" >&2
)");
}

template <class T>
T read_patched(const T& base, const nlohmann::json& patch) {
    auto value = json::write_value(base);
    if (!value) throw std::runtime_error("cannot write a default record");
    value->merge_patch(patch);
    auto read = json::read_value<T>(*value);
    if (!read) throw std::runtime_error("bad fixture: " + read.error().text());
    return *read;
}

inline std::vector<double> fixture_marks(const nlohmann::json& value, const std::vector<double>& beats) {
    std::vector<double> marks;
    if (value.is_array()) return value.get<std::vector<double>>();
    if (value.is_string() && value.get<std::string>() == "every4") {
        for (std::size_t k = 0; k < beats.size(); k += 4) marks.push_back(beats[k]);
        return marks;
    }
    if (value.is_object()) {
        double from = value.value("from", 0.0);
        double period = value.at("period").get<double>();
        int count = value.at("count").get<int>();
        for (int k = 0; k < count; ++k) marks.push_back(from + period * k);
    }
    return marks;
}

// "@name" makes the file in the folder, "!name" names one that does not exist.
inline std::string fixture_file(const std::string& name, const std::filesystem::path& folder) {
    std::string path = (folder / name.substr(1)).string();
    if (!name.empty() && name.front() == '@') std::ofstream(path) << "picture";
    return path;
}

// An 8 kHz mono WAV of `seconds` with a click at `peak`; "ones" writes the data size as
// 0xFFFFFFFF, as a streaming writer leaves it.
inline std::string fixture_wav(const std::filesystem::path& path, double seconds, double peak, bool size_ones) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 8000), 0);
    for (std::size_t k = static_cast<std::size_t>(peak * 8000), n = 0; k < samples.size() && n < 80; ++k, ++n)
        samples[k] = n % 2 ? 20000 : -20000;
    std::string bytes = voice::wav_file_bytes(samples, 8000);
    if (size_ones) {
        auto at = bytes.find("data");
        for (int b = 0; b < 4; ++b) bytes[at + 4 + b] = static_cast<char>(0xFF);
    }
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

inline production::SceneAsset fixture_asset(const nlohmann::json& spec, const std::filesystem::path& folder) {
    production::SceneAsset asset;
    if (spec.is_string()) {
        asset.path = fixture_file(spec.get<std::string>(), folder);
        return asset;
    }
    asset.path = fixture_file(spec.at("file").get<std::string>(), folder);
    auto& c = asset.candidate;
    c.kind = spec.value("kind", std::string());
    c.provider = spec.value("provider", std::string());
    c.width = spec.value("width", 0u);
    c.height = spec.value("height", 0u);
    if (spec.contains("durationSec")) c.duration_sec = spec["durationSec"].get<double>();
    if (spec.contains("cuts")) asset.cuts = spec["cuts"].get<std::vector<double>>();
    asset.reason = spec.value("reason", std::string());
    return asset;
}

inline Fixture make_fixture(const nlohmann::json& in, const std::filesystem::path& folder) {
    Fixture f;
    auto& p = f.production;
    p.id = in.value("id", std::string("prod-1"));
    if (in.contains("settings")) p.settings = read_patched(production::ProductionSettings{}, in["settings"]);
    if (in.contains("overrides")) p.overrides = read_patched(production::EditOverrides{}, in["overrides"]);
    if (in.contains("musicPath")) p.music_path = in["musicPath"].get<std::string>();
    if (in.contains("videoTypeResolved")) p.video_type_resolved = in["videoTypeResolved"].get<std::string>();

    std::string style_id = in.value("style", std::string("motion-pro"));
    bool found = false;
    for (auto& style : styles::builtin_styles())
        if (style.id == style_id) {
            f.style = style;
            found = true;
        }
    if (!found) throw std::runtime_error("no built-in style " + style_id);
    if (in.contains("stylePatch")) f.style = read_patched(f.style, in["stylePatch"]);

    if (in.contains("scenes")) {
        production::Storyboard board;
        std::size_t position = 0;
        for (auto patch : in["scenes"]) {
            ++position;
            auto voice = patch.contains("voice") ? patch["voice"] : nlohmann::json();
            auto asset = patch.contains("asset") ? patch["asset"] : nlohmann::json();
            auto extras = patch.contains("extras") ? patch["extras"] : nlohmann::json::array();
            patch.erase("voice");
            patch.erase("asset");
            patch.erase("extras");
            production::StoryScene base;
            base.id = "sc" + std::to_string(position);
            base.section_id = "s1";
            base.duration_sec = 3.0;
            auto scene = read_patched(base, patch);
            if (voice.is_number()) {
                scene.voice = production::SceneVoice{};
                scene.voice->duration_sec = voice.get<double>();
            } else if (voice.is_object()) {
                scene.voice = production::SceneVoice{};
                scene.voice->duration_sec = voice.at("durationSec").get<double>();
                if (voice.contains("file")) scene.voice->path = fixture_file(voice["file"].get<std::string>(), folder);
                if (voice.contains("file")) scene.voice->path = fixture_file(voice["file"].get<std::string>(), folder);
                scene.voice->timing_source = voice.value("timingSource", std::string());
                for (const auto& w : voice.value("words", nlohmann::json::array()))
                    scene.voice->words.push_back(
                        {w.at(0).get<double>(), w.at(1).get<double>(), w.at(2).get<std::string>()});
            }
            if (asset.is_string() || asset.is_object()) scene.asset = fixture_asset(asset, folder);
            for (const auto& extra : extras) scene.extra_assets.push_back(fixture_asset(extra, folder));
            board.scenes.push_back(std::move(scene));
        }
        p.storyboard = std::move(board);
    }

    if (in.contains("music")) {
        const auto& m = in["music"];
        sound::MusicMap map;
        map.bpm = m.value("bpm", 0.0);
        map.confidence = m.value("confidence", 0.0);
        map.beats = fixture_marks(m.value("beats", nlohmann::json::array()), {});
        map.downbeats = fixture_marks(m.value("downbeats", nlohmann::json::array()), map.beats);
        map.start = m.value("start", 0.0);
        map.end = m.value("end", 0.0);
        map.duration = map.end;
        map.lufs = m.value("lufs", sound::loudness_floor_lufs);
        f.music = map;
    }
    if (in.contains("catalogue")) {
        const auto& c = in["catalogue"];
        FixtureCatalogue catalogue;
        const auto min = c.value("min", nlohmann::json::object());
        for (const auto& [name, seconds] : min.items()) catalogue.min_seconds[name] = seconds.get<double>();
        for (const auto& name : c.value("fullscreen", nlohmann::json::array()))
            catalogue.fullscreen.insert(name.get<std::string>());
        for (const auto& word : c.value("numbers", nlohmann::json::array()))
            catalogue.number_words.insert(word.get<std::string>());
        f.catalogue = std::move(catalogue);
    }
    // The index the builder reads beside a generated clip; without "clips" the folder has none.
    std::filesystem::remove(folder / "index.json");
    if (in.contains("clips")) {
        imagegen::ClipIndex index;
        index.version = 2;
        for (const auto& [name, entry] : in["clips"].items()) {
            imagegen::ClipEntry clip;
            clip.key = name;
            clip.path = (folder / name).string();
            clip.stretch = entry.value("stretch", 1.0);
            clip.image = fixture_file(entry.at("image").get<std::string>(), folder);
            index.clips.push_back(std::move(clip));
        }
        if (!imagegen::save_clip_index(folder, index)) throw std::runtime_error("cannot write the clip index");
    }
    f.folder = folder;
    if (in.value("ffmpeg", false)) f.ffmpeg = std::filesystem::path("/nonexistent/fixture/ffmpeg");
    if (in.contains("loudness")) {
        std::map<std::string, double> levels;
        for (const auto& [name, level] : in["loudness"].items()) levels[name] = level.get<double>();
        f.ffmpeg = fixture_loudness_ffmpeg(folder, levels);
    }
    const auto sounds = in.value("sounds", nlohmann::json::object());
    for (const auto& [name, spec] : sounds.items()) {
        double seconds = spec.is_number() ? spec.get<double>() : spec.at("seconds").get<double>();
        double peak = spec.is_object() ? spec.value("peak", 0.05) : 0.05;
        bool ones = spec.is_object() && spec.value("sizeField", std::string()) == "ones";
        f.sounds.push_back({name, fixture_wav(folder / (name + ".wav"), seconds, peak, ones)});
    }
    return f;
}

}  // namespace qb::edit::test
