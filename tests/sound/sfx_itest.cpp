// The named effects and the sound library's recordings with the real ffmpeg: decoding and
// synthesis on an empty folder, reuse, a damaged recording, failures, two workers at once, and
// every shipped library recording measured against its manifest row.
#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "base/base.hpp"
#include "sound/foley.hpp"
#include "sound/sfx.hpp"
#include "sound/sound.hpp"
#include "sound_fixture.hpp"
#include "support/log_capture.hpp"

namespace qb::sound {
namespace {

// Writes a file, making its folder.
void put(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(base::write_file_atomic(file, text));
}

namespace fs = std::filesystem;
using test::SoundItest;

std::vector<std::string> names_of(const std::vector<SfxFile>& files) {
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.name);
    return names;
}

// The WAV header's format fields: tag, channels, rate, bits.
struct WavFormat {
    int tag = 0, channels = 0, rate = 0, bits = 0;
    bool operator==(const WavFormat&) const = default;
};
WavFormat wav_format(const fs::path& file) {
    auto bytes = base::read_file(file);
    if (!bytes || bytes->size() < 36) return {};
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned char>((*bytes)[at]) | static_cast<unsigned char>((*bytes)[at + 1]) << 8;
    };
    auto at = bytes->find("fmt ");
    if (at == std::string::npos) return {};
    at += 8;
    return {u16(at), u16(at + 2), u16(at + 4) | u16(at + 6) << 16, u16(at + 14)};
}

void copy_folder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Every effect and library sound, prepared once per test program (a full preparation is the
// slow part); the checks below each take their own copy of the folder where they change it.
struct Prepared {
    std::filesystem::path dir;  // holds "sfx"
    Result<std::vector<SfxFile>> effects = fail(AppError::other("not prepared"));
    std::vector<SfxFile> foley;
};

void check_first_call(const Prepared& p) {
    ASSERT_TRUE(p.effects) << p.effects.error().display();
    ASSERT_EQ(p.effects->size(), 55u);
    std::vector<std::string> expected;
    for (const auto& r : sfx_recordings()) expected.emplace_back(r.name);
    for (const char* name : {"whoosh_synth", "whoosh_short_synth", "swoosh_up", "impact_synth", "boom_synth",
                             "riser_synth", "tick_synth", "pop_synth", "glitch_synth", "amb_room", "ambient_drone"})
        expected.emplace_back(name);
    EXPECT_EQ(names_of(*p.effects), expected);
    EXPECT_EQ(expected.front(), "whoosh");
    EXPECT_EQ(expected[43], "amb_dark");
    EXPECT_EQ((*p.effects)[0].path, p.dir / "sfx" / "rec-v1" / "whoosh.wav");
    EXPECT_EQ((*p.effects)[44].path, p.dir / "sfx" / "v1" / "whoosh.wav");

    ASSERT_EQ(p.foley.size(), 51u);
    for (std::size_t i = 0; i < p.foley.size(); ++i) {
        EXPECT_EQ(p.foley[i].name, foley_library()[i].name);
        EXPECT_EQ(p.foley[i].path, p.dir / "sfx" / "foley-v1" / (foley_library()[i].name + ".wav"));
    }
    // Only finished WAV files are left behind.
    for (const char* folder : {"rec-v1", "v1", "foley-v1"}) {
        for (const auto& entry : fs::directory_iterator(p.dir / "sfx" / folder)) {
            const auto name = entry.path().filename().string();
            EXPECT_TRUE(name.ends_with(".wav") && !name.ends_with(".part.wav")) << name;
        }
    }
    // Every file is 48 kHz stereo 16-bit PCM.
    for (const auto& f : *p.effects) EXPECT_EQ(wav_format(f.path), (WavFormat{1, 2, 48000, 16})) << f.name;
    for (const auto& f : p.foley) EXPECT_EQ(wav_format(f.path), (WavFormat{1, 2, 48000, 16})) << f.name;
    for (const auto& f : {p.foley.front(), p.foley.back(), (*p.effects)[11], (*p.effects)[48]}) {
        auto report = test::run_ok({qb::test::system_ffprobe().string(), "-v", "error", "-show_entries",
                                    "stream=sample_rate,channels,sample_fmt", "-of", "csv=p=0", f.path.string()});
        EXPECT_EQ(base::trim(report), "s16,48000,2") << f.name;
    }
}

// A second call runs no ffmpeg at all.
void check_second_call(const Prepared& p, const fs::path& recording_ffmpeg, const fs::path& marker) {
    const auto sfx = p.dir / "sfx";
    auto effects = synthesize_sfx(recording_ffmpeg, sfx);
    ASSERT_TRUE(effects) << effects.error().display();
    EXPECT_EQ(names_of(*effects), names_of(*p.effects));
    auto foley = prepare_foley_sound(recording_ffmpeg, sfx);
    EXPECT_EQ(names_of(foley), names_of(p.foley));
    EXPECT_FALSE(fs::exists(marker));
}

// A recording that cannot be decoded gives way to the synthesized effect of its name.
void check_damaged_recording(const Prepared& p, const fs::path& ffmpeg, const fs::path& work) {
    const auto sfx = work / "sfx";
    copy_folder(p.dir / "sfx" / "rec-v1", sfx / "rec-v1");
    copy_folder(p.dir / "sfx" / "v1", sfx / "v1");
    fs::remove(sfx / "rec-v1" / "boom.wav");
    // A stale output of an interrupted run does not stand in the way.
    put(sfx / "rec-v1" / "boom.part.wav", "stale");
    std::vector<EmbeddedBytes> recordings(sfx_recordings().begin(), sfx_recordings().end());
    for (auto& r : recordings)
        if (r.name == "boom") r.bytes = "OggS but not really an Ogg stream";
    qb::test::LogCapture log;
    auto effects = synthesize_sfx(ffmpeg, sfx, recordings);
    ASSERT_TRUE(effects) << effects.error().display();
    EXPECT_EQ(effects->size(), 54u);
    auto names = names_of(*effects);
    EXPECT_EQ(std::count(names.begin(), names.end(), "boom"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "boom_synth"), 0);
    auto boom = std::find_if(effects->begin(), effects->end(), [](const SfxFile& f) { return f.name == "boom"; });
    EXPECT_EQ(boom->path, sfx / "v1" / "boom.wav");
    // One recording fewer before the synthesized effects.
    EXPECT_EQ(names[42], "amb_dark");
    EXPECT_EQ(names[43], "whoosh_synth");
    EXPECT_NE(log.text().find("SFX boom: decoding failed – using the synthetic version"), std::string::npos);
    EXPECT_FALSE(fs::exists(sfx / "rec-v1" / "boom.src.ogg"));
    EXPECT_FALSE(fs::exists(sfx / "rec-v1" / "boom.part.wav"));
    EXPECT_FALSE(fs::exists(sfx / "rec-v1" / "boom.wav"));

    // Remade from a good recording, the stale temporary file is simply overwritten.
    put(sfx / "rec-v1" / "boom.part.wav", "stale");
    auto again = synthesize_sfx(ffmpeg, sfx);
    ASSERT_TRUE(again);
    EXPECT_EQ(names_of(*again), names_of(*p.effects));
    EXPECT_EQ(wav_format(sfx / "rec-v1" / "boom.wav"), (WavFormat{1, 2, 48000, 16}));
}

// Without the recordings' folder only the synthesized effects are listed, under plain names.
void check_without_recordings_folder(const Prepared& p, const fs::path& recording_ffmpeg, const fs::path& work) {
    const auto sfx = work / "sfx";
    copy_folder(p.dir / "sfx" / "v1", sfx / "v1");
    put(sfx / "rec-v1", "a file where the folder should be");
    auto effects = synthesize_sfx(recording_ffmpeg, sfx);
    ASSERT_TRUE(effects) << effects.error().display();
    EXPECT_EQ(names_of(*effects),
              (std::vector<std::string>{"whoosh", "whoosh_short", "swoosh_up", "impact", "boom", "riser", "tick", "pop",
                                        "glitch", "amb_room", "ambient_drone"}));
}

TEST_F(SoundItest, SynthesisFailureFailsTheCallAndLeavesNoTemporaryFiles) {
    const auto sfx = temp.path() / "sfx";
    put(sfx / "rec-v1" / "placeholder", "");
    auto effects = synthesize_sfx(recording_ffmpeg(), sfx, {});
    ASSERT_FALSE(effects);
    EXPECT_FALSE(fs::exists(sfx / "v1" / "whoosh.graph.txt"));
    EXPECT_FALSE(fs::exists(sfx / "v1" / "whoosh.part.wav"));
    EXPECT_FALSE(fs::exists(sfx / "v1" / "whoosh.wav"));
}

TEST_F(SoundItest, FoleyDecodingFailuresSkipEachSoundAndCleanUp) {
    const auto sfx = temp.path() / "sfx";
    auto some = foley_recordings().subspan(0, 3);
    qb::test::LogCapture log;
    EXPECT_TRUE(prepare_foley_sound(recording_ffmpeg(), sfx, some).empty());
    EXPECT_TRUE(prepare_foley_sound(temp.path() / "no-such-ffmpeg", sfx, some).empty());
    for (const auto& r : some) {
        const std::string line = fmt::format("foley {}: decoding failed – skipped", r.name);
        auto first = log.text().find(line);
        ASSERT_NE(first, std::string::npos) << line;
        EXPECT_NE(log.text().find(line, first + 1), std::string::npos) << line;
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(sfx / "foley-v1")) left.push_back(entry.path().filename());
    EXPECT_TRUE(left.empty()) << left.front();

    // A folder that cannot be made: nothing, quietly.
    put(temp.path() / "blocked", "");
    EXPECT_TRUE(prepare_foley_sound(ffmpeg, temp.path() / "blocked", some).empty());
}

TEST_F(SoundItest, AnExistingFoleyWavIsReusedUnchecked) {
    const auto sfx = temp.path() / "sfx";
    auto some = foley_recordings().subspan(0, 2);
    put(sfx / "foley-v1" / (std::string(some[0].name) + ".wav"), "");
    auto files = prepare_foley_sound(ffmpeg, sfx, some);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, some[0].name);
    EXPECT_EQ(fs::file_size(files[0].path), 0u);
    EXPECT_EQ(wav_format(files[1].path), (WavFormat{1, 2, 48000, 16}));
}

// Both job workers may prepare the same folder at the same moment; each gets every sound.
TEST_F(SoundItest, TwoPreparationsAtOnceBothSucceed) {
    const auto sfx = temp.path() / "sfx";
    auto some = foley_recordings().subspan(0, 4);
    auto a = std::async(std::launch::async, [&] { return prepare_foley_sound(ffmpeg, sfx, some); });
    auto b = std::async(std::launch::async, [&] { return prepare_foley_sound(ffmpeg, sfx, some); });
    auto first = a.get();
    auto second = b.get();
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(names_of(first), names_of(second));
    for (const auto& f : first) EXPECT_EQ(wav_format(f.path), (WavFormat{1, 2, 48000, 16})) << f.name;
}

// Every shipped library recording is what its manifest row says: its length, its loudness and
// the moment of its peak.
void check_library_rows(const Prepared& p) {
    ASSERT_EQ(p.foley.size(), foley_library().size());
    const auto ffmpeg = qb::test::system_ffmpeg();
    // Measured four at a time; the length comes from the WAV's own samples, the loudness from ffmpeg.
    std::vector<std::pair<double, std::optional<double>>> measured;
    for (std::size_t first = 0; first < p.foley.size(); first += 4) {
        std::vector<std::future<std::pair<double, std::optional<double>>>> batch;
        for (std::size_t i = first; i < std::min(first + 4, p.foley.size()); ++i)
            batch.push_back(std::async(std::launch::async, [&ffmpeg, path = p.foley[i].path] {
                auto bytes = base::read_file(path);
                auto wav = bytes ? read_wav_samples(*bytes) : std::nullopt;
                const double duration =
                    wav && wav->sample_rate > 0 ? static_cast<double>(wav->samples.size()) / wav->sample_rate : 0.0;
                return std::pair{duration, try_measure_loudness(ffmpeg, path)};
            }));
        for (auto& f : batch) measured.push_back(f.get());
    }
    for (std::size_t i = 0; i < p.foley.size(); ++i) {
        const auto& entry = foley_library()[i];
        auto [duration, loudness] = measured[i];
        EXPECT_NEAR(duration, entry.duration_sec, 0.010) << entry.name;
        ASSERT_TRUE(loudness) << entry.name;
        EXPECT_NEAR(*loudness, entry.lufs, 0.5) << entry.name;
        EXPECT_NEAR(sound_peak_time(p.foley[i].path, 0.0).in_sec, entry.peak_at_sec, 0.050) << entry.name;
    }
}

void check_effect_lengths(const Prepared& p) {
    const std::pair<std::string_view, double> some[] = {{"whoosh", 0.40},     {"tick", 0.04},
                                                        {"error_buzz", 0.10}, {"keyboard_typing", 3.91},
                                                        {"amb_city", 20.0},   {"amb_dark", 4.62}};
    for (const auto& [name, seconds] : some) {
        auto file = std::find_if(p.effects->begin(), p.effects->end(),
                                 [&wanted = name](const SfxFile& f) { return f.name == wanted; });
        ASSERT_NE(file, p.effects->end()) << name;
        auto wav = read_wav_samples(*base::read_file(file->path));
        ASSERT_TRUE(wav) << name;
        EXPECT_NEAR(static_cast<double>(wav->samples.size()) / wav->sample_rate, seconds, 0.010) << name;
    }
}

TEST_F(SoundItest, FullPreparationOnAnEmptyFolderThenReuse) {
    Prepared p;
    p.dir = temp.path() / "prepared";
    // The two preparations hold locks of their own and write different folders.
    auto foley = std::async(std::launch::async, [&] { return prepare_foley_sound(ffmpeg, p.dir / "sfx"); });
    p.effects = synthesize_sfx(ffmpeg, p.dir / "sfx");
    p.foley = foley.get();
    ASSERT_TRUE(p.effects) << p.effects.error().display();
    {
        SCOPED_TRACE("first call");
        check_first_call(p);
    }
    {
        SCOPED_TRACE("effect lengths");
        check_effect_lengths(p);
    }
    {
        SCOPED_TRACE("second call");
        check_second_call(p, recording_ffmpeg(), marker);
    }
    {
        SCOPED_TRACE("damaged recording");
        check_damaged_recording(p, ffmpeg, temp.path() / "damaged");
    }
    {
        SCOPED_TRACE("no recordings folder");
        check_without_recordings_folder(p, recording_ffmpeg(), temp.path() / "blocked");
    }
}

// Its own test (and process): measuring every recording is the other slow part.
TEST_F(SoundItest, ShippedLibraryRecordingsMatchTheirManifestRows) {
    Prepared p;
    p.dir = temp.path() / "prepared";
    p.foley = prepare_foley_sound(ffmpeg, p.dir / "sfx");
    check_library_rows(p);
}

}  // namespace
}  // namespace qb::sound
