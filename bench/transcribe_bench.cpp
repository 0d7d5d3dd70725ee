// The peak memory of offline transcription against the length of the speech: espeak-ng speaks a
// few sentences once, ffmpeg loops them to each length asked for, and each length is transcribed
// by the in-process recogniser in a fresh child of this program, which reports the peak resident
// size it reached (VmHWM) before and after the transcription. Flat figures mean the recogniser's
// memory does not grow with the recording.
//
// With --compare WAV, the one recording is heard on one decoder from start to end and then in
// pieces on as many decoders as the cores allow, each in a fresh child: the time, the peak memory,
// how many words the pieces heard otherwise than the one decoder and, when the tests' recording
// maker left its "recording.json" beside the WAV, how many words each is off the script spoken.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoedit/fillers.hpp"
#include "autoedit/speech_recognizer.hpp"
#include "bench_support.hpp"
#include "system/system.hpp"

namespace {

using namespace qb;
namespace fs = std::filesystem;

constexpr bench::Program program{"bench_transcribe", "[--minutes M,M,...] [--keep DIR] | --compare WAV"};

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

// The child: transcribes one WAV and prints "<peak before KiB> <peak after KiB> <words> <seconds>
// <decoders> <pieces>", then the words heard, one a line with its start and end.
int transcribe_one(const fs::path& wav, bool in_pieces) {
    const long before = peak_resident_kib();
    const auto started = std::chrono::steady_clock::now();
    auto heard = autoedit::recognise_speech(wav, autoedit::RecogniseOptions{.in_pieces = in_pieces});
    if (!heard) {
        std::fprintf(stderr, "%s\n", heard.error().display().c_str());
        return 1;
    }
    std::printf("%ld %ld %zu %.1f %zu %zu\n", before, peak_resident_kib(), heard->words.size(),
                bench::seconds_since(started), heard->decoders, heard->cuts.size() + 1);
    for (const auto& w : heard->words) std::printf("%s %.2f %.2f\n", w.text.c_str(), w.start, w.end);
    return 0;
}

struct ChildRun {
    long before = 0;
    long after = 0;
    std::size_t words = 0;
    double seconds = 0;
    std::size_t decoders = 0;
    std::size_t pieces = 0;
    std::vector<std::string> texts;
};

ChildRun run_child(const fs::path& wav, const char* mode) {
    auto child = platform::run_process({.argv = {fs::read_symlink("/proc/self/exe").string(), mode, wav.string()}});
    if (!child || !child->exit.success()) {
        std::fprintf(stderr, "%s: the transcription of %s failed: %s\n", program.name, wav.string().c_str(),
                     child ? child->stderr_text.c_str() : child.error().display().c_str());
        std::exit(1);
    }
    ChildRun run;
    std::istringstream out(child->stdout_text);
    out >> run.before >> run.after >> run.words >> run.seconds >> run.decoders >> run.pieces;
    std::string word;
    double start = 0, end = 0;
    while (out >> word >> start >> end) run.texts.push_back(word);
    return run;
}

// Words to insert, delete or change to turn one list into the other.
std::size_t word_distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// One decoder from start to end against pieces side by side, on one recording.
int compare(const fs::path& wav) {
    const double length = static_cast<double>(fs::file_size(wav)) / 32000.0;
    const auto whole = run_child(wav, "--one-whole");
    const auto pieces = run_child(wav, "--one");
    std::printf("%.0f s of speech on %llu usable threads\n", length,
                static_cast<unsigned long long>(system::usable_threads()));
    std::printf("%-22s %8s %8s %10s %8s %14s %8s\n", "", "decoders", "pieces", "time", "x real", "peak", "words");
    for (const auto* run : {&whole, &pieces})
        std::printf("%-22s %8zu %8zu %9.1f s %8.1f %11.1f MB %8zu\n",
                    run == &whole ? "one decoder, whole" : "in pieces", run->decoders, run->pieces, run->seconds,
                    length / std::max(run->seconds, 0.1), run->after / 1024.0, run->words);
    // The script's words, as the recorder writes them.
    std::vector<std::string> script;
    if (auto text = base::read_file(wav.parent_path() / "recording.json")) {
        auto recording = nlohmann::json::parse(*text, nullptr, false);
        if (recording.is_object() && recording["words"].is_array())
            for (const auto& w : recording["words"])
                if (w.is_object() && w["text"].is_string())
                    script.push_back(autoedit::normalize_word(w["text"].get<std::string>()));
    }
    auto normalized = [](std::vector<std::string> texts) {
        for (auto& t : texts) t = autoedit::normalize_word(t);
        return texts;
    };
    if (!script.empty())
        std::printf("off the script's %zu words: one decoder %zu, in pieces %zu\n", script.size(),
                    word_distance(normalized(whole.texts), script), word_distance(normalized(pieces.texts), script));
    const auto distance = word_distance(whole.texts, pieces.texts);
    std::printf(
        "speed-up %.2fx; words heard otherwise in pieces: %zu of %zu (%.1f %%)\n",
        whole.seconds / std::max(pieces.seconds, 0.1), distance, whole.texts.size(),
        100.0 * static_cast<double>(distance) / static_cast<double>(std::max<std::size_t>(whole.texts.size(), 1)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--one") return transcribe_one(argv[2], true);
    if (argc == 3 && std::string_view(argv[1]) == "--one-whole") return transcribe_one(argv[2], false);
    if (argc == 3 && std::string_view(argv[1]) == "--compare") {
        if (auto model = autoedit::check_speech_model(); !model) bench::usage_and_exit(program, "no speech model");
        return compare(argv[2]);
    }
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
