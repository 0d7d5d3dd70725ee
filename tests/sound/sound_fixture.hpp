// What the sound tests share: a cache folder of their own for the beat analyses (so that no test
// reads or fills the cache of whoever runs them), and the audio they make with ffmpeg.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <charconv>
#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "platform/platform.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::sound::test {

// Points $XDG_CACHE_HOME at a fresh folder for the life of the object.
class CacheHome {
public:
    CacheHome() {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) previous_ = old;
        ::setenv("XDG_CACHE_HOME", dir_.path().c_str(), 1);
    }
    ~CacheHome() {
        if (previous_)
            ::setenv("XDG_CACHE_HOME", previous_->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }
    CacheHome(const CacheHome&) = delete;
    CacheHome& operator=(const CacheHome&) = delete;
    const std::filesystem::path& path() const { return dir_.path(); }
    // The folder the analyses are cached in.
    std::filesystem::path beats() const { return dir_.path() / "app.orvante" / "beats"; }

private:
    qb::test::TempDir dir_;
    std::optional<std::string> previous_;
};

// What the integration tests of sound work with: their own analysis cache, a folder, the real
// ffmpeg, and a stand-in for ffmpeg that only records that it was started.
struct SoundItest : ::testing::Test {
    CacheHome cache;
    qb::test::TempDir temp;
    std::filesystem::path ffmpeg = qb::test::system_ffmpeg();
    std::filesystem::path marker = temp.path() / "ffmpeg-called";

    std::filesystem::path recording_ffmpeg() {
        return qb::test::write_fake_tool(temp.path() / "fake" / "ffmpeg",
                                         "echo \"$@\" >> '" + marker.string() + "'\nexit 1");
    }
};

// Runs a program to its end; fails the test when it does not succeed. Gives its standard output.
inline std::string run_ok(std::vector<std::string> argv) {
    platform::ProcessSpec spec;
    spec.argv = std::move(argv);
    auto out = platform::run_process(spec, std::chrono::minutes(5));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    return out ? out->stdout_text : std::string();
}

// Writes a 16-bit WAV file of `seconds` from an aevalsrc expression in t (mono, at `rate`).
inline std::filesystem::path make_expr_wav(const std::filesystem::path& file, std::string_view expr, double seconds,
                                           int rate = 22'050) {
    run_ok({qb::test::system_ffmpeg().string(), "-v", "error", "-y", "-f", "lavfi", "-i",
            fmt::format("aevalsrc=exprs='{}':s={}:d={}", expr, rate, seconds), "-c:a", "pcm_s16le", "-f", "wav",
            file.string()});
    return file;
}

// The first click of a click track, in seconds.
inline constexpr double first_click_sec = 0.25;

// The aevalsrc expression of a click track: a short 1.5 kHz click on every beat from 0.25 s on;
// every fourth beat from the first (0, 4, 8, ...) is accented: louder, with a low thump.
inline std::string click_expr(double bpm) {
    auto beat = fmt::format("{:.6f}", 60.0 / bpm);
    auto u = fmt::format("(t-{})", first_click_sec);
    auto accented = fmt::format("eq(mod(floor({0}/{1}+0.0001),4),0)", u, beat);
    return fmt::format(
        "if(gte({0},-0.0001),if({2},0.9,0.3)*exp(-150*mod({0}+0.0001,{1}))*"
        "(sin(2*PI*1500*t)+{2}*sin(2*PI*80*t)),0)",
        u, beat, accented);
}

// The duration in seconds that ffprobe reads from the container.
inline double probe_duration(const std::filesystem::path& file) {
    auto text = run_ok({qb::test::system_ffprobe().string(), "-v", "error", "-show_entries", "format=duration", "-of",
                        "csv=p=0", file.string()});
    double value = 0;
    auto trimmed = std::string(base::trim(text));
    std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    return value;
}

// The integrated loudness that ffmpeg's loudnorm filter measures ("input_i").
inline double loudnorm_input_i(const std::filesystem::path& file) {
    platform::ProcessSpec spec;
    spec.argv = {qb::test::system_ffmpeg().string(), "-hide_banner", "-nostats", "-i", file.string(), "-af",
                 "loudnorm=print_format=json",       "-f",           "null",     "-"};
    auto out = platform::run_process(spec, std::chrono::minutes(5));
    EXPECT_TRUE(out && out->exit.success());
    if (!out) return 0;
    auto& err = out->stderr_text;
    auto open = err.rfind('{');
    auto report = nlohmann::json::parse(err.substr(open), nullptr, false);
    auto text = report.value("input_i", std::string());
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace qb::sound::test
