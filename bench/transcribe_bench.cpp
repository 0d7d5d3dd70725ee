// The peak memory of offline transcription against the length of the speech: espeak-ng speaks a
// few sentences once, ffmpeg loops them to each length asked for, and each length is transcribed
// by the in-process recogniser in a fresh child of this program, which reports the peak resident
// size it reached (VmHWM) before and after the transcription. Flat figures mean the recogniser's
// memory does not grow with the recording.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "autoedit/speech_recognizer.hpp"
#include "bench_support.hpp"

namespace {

using namespace qb;
namespace fs = std::filesystem;

constexpr bench::Program program{"bench_transcribe", "[--minutes M,M,...] [--keep DIR]"};

constexpr const char* sentences =
    "Today I want to show you how we roast coffee beans at home. First you need green beans, a hot pan and a "
    "little patience. Heat the pan for about five minutes, then add the beans and keep them moving. After ten "
    "minutes the beans crack and turn brown. Let them cool on a tray, store them in a jar and grind them right "
    "before you brew.";

long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

// The child: transcribes one WAV and prints "<peak before KiB> <peak after KiB> <words> <seconds>".
int transcribe_one(const fs::path& wav) {
    const long before = peak_resident_kib();
    const auto started = std::chrono::steady_clock::now();
    auto heard = autoedit::recognise_speech(wav);
    if (!heard) {
        std::fprintf(stderr, "%s\n", heard.error().display().c_str());
        return 1;
    }
    std::printf("%ld %ld %zu %.1f\n", before, peak_resident_kib(), heard->words.size(), bench::seconds_since(started));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--one") return transcribe_one(argv[2]);
    std::vector<int> minutes = {10, 30, 120};
    fs::path keep;
    bench::read_flags(program, argc, argv,
                      {{"--minutes", true,
                        [&](const std::string& v) {
                            minutes.clear();
                            std::stringstream in(v);
                            for (std::string item; std::getline(in, item, ',');) minutes.push_back(std::stoi(item));
                        }},
                       {"--keep", true, [&](const std::string& v) { keep = v; }}});
    if (auto model = autoedit::check_speech_model(); !model) bench::usage_and_exit(program, "no speech model");
    const auto ffmpeg = bench::ffmpeg_or_exit(program);
    const auto root = bench::make_work_root(keep, "qb-bench-transcribe-");

    const auto spoken = root / "spoken.wav";
    auto speak = platform::run_process({.argv = {"espeak-ng", "-v", "en-us", "-w", spoken.string(), sentences}});
    if (!speak || !speak->exit.success()) bench::usage_and_exit(program, "espeak-ng could not speak");
    // A breath between the loops, as between two sentences of a talk.
    const auto loop = root / "loop.wav";
    bench::run_ffmpeg_or_exit(program, ffmpeg,
                              {"-i", spoken.string(), "-af", "apad=pad_dur=0.6", "-ac", "1", "-ar", "16000", "-c:a",
                               "pcm_s16le", loop.string()});

    std::printf("%-10s %14s %14s %8s %10s %8s\n", "speech", "peak before", "peak after", "words", "time", "x real");
    for (int m : minutes) {
        const auto wav = root / fmt::format("speech-{}min.wav", m);
        bench::run_ffmpeg_or_exit(program, ffmpeg,
                                  {"-stream_loop", "-1", "-i", loop.string(), "-t", std::to_string(m * 60), "-c:a",
                                   "pcm_s16le", wav.string()});
        auto child =
            platform::run_process({.argv = {fs::read_symlink("/proc/self/exe").string(), "--one", wav.string()}});
        if (!child || !child->exit.success()) {
            std::fprintf(stderr, "%s: the transcription of %d min failed: %s\n", program.name, m,
                         child ? child->stderr_text.c_str() : child.error().display().c_str());
            return 1;
        }
        long before = 0, after = 0;
        std::size_t words = 0;
        double seconds = 0;
        std::istringstream(child->stdout_text) >> before >> after >> words >> seconds;
        std::printf("%-10s %11.1f MB %11.1f MB %8zu %9.0f s %8.1f\n", fmt::format("{} min", m).c_str(), before / 1024.0,
                    after / 1024.0, words, seconds, m * 60 / std::max(seconds, 0.1));
        std::fflush(stdout);
        std::error_code ec;
        fs::remove(wav, ec);
    }
    bench::remove_work_root(keep, root);
    return 0;
}
