// The recorded talks of the timeline build tests: a fixture's build input with its transcript,
// face track, catalogue and a sound library of short generated WAVs.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "autoedit/build/timeline_build.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::autoedit::build {

inline std::filesystem::path tb_fixtures() { return std::filesystem::path(qb::test::fixtures_dir) / "autoedit"; }

// Reads the whole file in binary mode, so the bytes come back unchanged. A file that cannot be
// opened gives an empty string, which the JSON parser in tb_input then rejects by throwing.
inline std::string tb_read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A mono 16-bit 48 kHz WAV of `seconds` with a soft tone and one loud burst at `peak` seconds.
inline void tb_write_wav(const std::filesystem::path& path, double seconds, double peak) {
    const std::uint32_t rate = 48000;
    // The fraction of a frame is cut off. The library's 0.6 s give 28800 frames, which make 57600
    // data bytes.
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::string data;
    for (std::uint32_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        // The burst reaches 10 ms to either side of the peak. With a peak of 0.02 s it is loud
        // from just after 0.01 to just before 0.03 s.
        const double amp = std::abs(t - peak) < 0.01 ? 0.9 : 0.05;
        // A square wave whose sign flips every 24 frames: 48 frames a period, so 1 kHz at this
        // rate. The loud level is 29490 and the soft one 1638, both within 16 bits.
        const auto v = static_cast<std::int16_t>(amp * 32767.0 * ((n / 24) % 2 ? 1.0 : -1.0));
        // WAV samples are little-endian, so the low byte goes first.
        data.push_back(static_cast<char>(v & 0xFF));
        data.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    };
    auto u16 = [](std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
    // The RIFF size counts what follows its own field: 36 header bytes and the data. The format
    // fields are PCM, one channel, the rate, the bytes per second (two per frame), the frame size
    // of 2 and the 16 bits.
    std::string wav = "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) +
                      u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16) + "data" +
                      u32(static_cast<std::uint32_t>(data.size())) + data;
    std::ofstream(path, std::ios::binary) << wav;
}

// Turns the `faces` part of a fixture into samples at an even step; a null spec gives no samples.
inline std::vector<FaceSample> tb_faces(const nlohmann::json& spec) {
    std::vector<FaceSample> samples;
    if (spec.is_null()) return samples;
    const double step = spec.at("step");
    const double from = spec.at("from");
    // Each time is worked out from the index and not by adding up steps, so rounding errors do not
    // pile up. A sample that falls exactly on `to` is still taken.
    for (int n = 0; from + step * n <= spec.at("to").get<double>(); ++n) {
        FaceSample sample;
        sample.t = from + step * n;
        FaceBox face;
        // The factor runs through -1, -0.5, 0, 0.5 and 1 and starts over. With x 0.4 and sway 0.02
        // the face goes from 0.38 to 0.42 and jumps back on the sixth sample.
        face.x = spec.at("x").get<double>() + spec.at("sway").get<double>() * ((n % 5) - 2) / 2.0;
        face.y = spec.at("y");
        face.w = spec.at("w");
        face.h = spec.at("h");
        face.score = 0.9;
        if (!spec.at("eyeY").is_null()) face.eye_y = spec.at("eyeY").get<double>();
        // Samples 3, 10, 17 and so on have no face but keep their place in time, so the track has
        // gaps like those of a detector that misses a frame.
        if (n % 7 != 3) sample.faces.push_back(face);
        samples.push_back(sample);
    }
    return samples;
}

// A person's outline as a matte gives it: 160 rows over the source height in source-width
// fractions, nobody above `head_top`, a head `head_w` wide around `centre` for 0.22 of the
// height, and shoulders three times as wide below it.
inline std::vector<PersonRow> tb_person_outline(double head_top, double centre, double head_w) {
    std::vector<PersonRow> rows(160);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // The middle of the row is compared, so row 0 stands at 0.003125 and not at 0.
        const double y = (static_cast<double>(r) + 0.5) / static_cast<double>(rows.size());
        if (y < head_top) continue;
        const double half = (y < head_top + 0.22 ? head_w : 3.0 * head_w) / 2.0;
        // Cut to the frame: shoulders 0.3 wide around 0.1 give 0 to 0.25.
        rows[r] = {std::max(centre - half, 0.0), std::min(centre + half, 1.0)};
    }
    return rows;
}

// The sound library of the tests: short WAVs with their loudest moment early on.
struct TbSounds {
    test::TempDir dir;
    // Name to path of a file inside `dir`, so the paths are of use only while this object lives.
    std::map<std::string, std::string, std::less<>> files;
    TbSounds() {
        for (const auto& [name, peak] : std::vector<std::pair<std::string, double>>{
                 {"whoosh", 0.25}, {"click", 0.02}, {"impact_soft", 0.05}, {"swish", 0.1}, {"cash_register", 0.15}}) {
            const auto path = dir.path() / (name + ".wav");
            tb_write_wav(path, 0.6, peak);
            files[name] = path.string();
        }
    }
};

// Builds the input from one fixture spec. Every key read here must be there, because at() throws
// on a missing one; only `faces` and `music` are tested for null, which leaves the track or the
// music unset.
inline BuildInput tb_input(const nlohmann::json& spec, const TbSounds& sounds) {
    BuildInput in;
    const auto talk = nlohmann::json::parse(tb_read(tb_fixtures() / spec.at("transcript").get<std::string>()));
    in.transcript = transcript_from_value(talk.at("transcript")).value();
    in.plan = ::qb::json::read_value<EditPlan>(spec.at("plan")).value();
    in.options = parse_autoedit_options(spec.at("options")).value();
    in.source = ::qb::json::read_value<SourceInfo>(spec.at("source")).value();
    in.audio_path = "/data/autoedit/e1/audio48.wav";
    in.range_start = 0.0;
    // The range is the whole talk, so the transcript has to be read before this line.
    in.range_end = in.transcript.duration;
    in.audio_offset = 0.0;
    in.voice_gain_db = spec.at("voiceGainDb");
    in.monochrome = spec.at("monochrome");
    in.sounds = sounds.files;
    for (const auto& c : nlohmann::json::parse(tb_read(tb_fixtures() / "build" / "catalog.json")))
        in.catalog.push_back(c);
    if (!spec.at("faces").is_null()) {
        FaceTrack track;
        track.provider = "dlib";
        // The frame size comes from the source read above, so the track and the source agree.
        track.width = in.source.width;
        track.height = in.source.height;
        track.samples = tb_faces(spec.at("faces"));
        in.face_track = track;
    }
    if (!spec.at("music").is_null()) {
        in.music_path = spec.at("music").at("path").get<std::string>();
        in.music_duration = spec.at("music").at("duration");
    }
    return in;
}

}  // namespace qb::autoedit::build
