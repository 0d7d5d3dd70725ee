#include "autoedit/speech_recognizer.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::autoedit {

namespace fs = std::filesystem;

namespace {

constexpr int recogniser_rate = 16'000;
// Half a second of samples between two looks at the cancel flag.
constexpr std::size_t recogniser_block = 8'000;
// The decoder's feature frames per second.
constexpr double recogniser_frames_per_sec = 100.0;

std::mutex& model_dir_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<fs::path>& model_dir_override() {
    static std::optional<fs::path> dir;
    return dir;
}

std::uint32_t read_le(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int k = width - 1; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
    return value;
}

// The samples of a RIFF/WAVE file of 16 kHz mono 16-bit PCM, walking its chunks (ffmpeg writes a
// LIST chunk before the data).
Result<std::vector<std::int16_t>> read_speech_samples(const fs::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    if (!in) return fail(AppError::io(fmt::format("Cannot read {}", wav.string())));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto wrong = [] { return fail(AppError::tool("The speech recogniser expects a 16 kHz mono 16-bit WAV.")); };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return wrong();
    bool format_ok = false;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        auto id = bytes.substr(at, 4);
        std::size_t size = read_le(bytes, at + 4, 4);
        std::size_t body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
            format_ok = read_le(bytes, body, 2) == 1 && read_le(bytes, body + 2, 2) == 1 &&
                        read_le(bytes, body + 4, 4) == recogniser_rate && read_le(bytes, body + 14, 2) == 16;
        } else if (id == "data") {
            if (!format_ok) return wrong();
            std::size_t count = std::min(size, bytes.size() - body) / 2;
            std::vector<std::int16_t> samples(count);
            std::memcpy(samples.data(), bytes.data() + body, count * 2);
            return samples;
        }
        at = body + size + (size & 1);
    }
    return wrong();
}

// The dictionary form of a word of known text: lower case, without the punctuation around it.
std::string dictionary_word(std::string_view word) {
    auto inner = base::trim_scalars(word, [](char32_t c) { return base::is_alphanumeric(c); });
    return base::to_lower(inner);
}

bool is_spoken_token(std::string_view token) {
    return !token.empty() && token.front() != '<' && token.front() != '[' && token.front() != '+';
}

// "read(2)" is the second pronunciation of "read".
std::string without_variant(std::string_view token) {
    auto open = token.find('(');
    if (open != std::string_view::npos && token.back() == ')') token = token.substr(0, open);
    return std::string(token);
}

struct Decoder {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    ~Decoder() {
        if (ps) ps_free(ps);
        if (config) cmd_ln_free_r(config);
    }
};

}  // namespace

fs::path speech_model_dir() {
    std::lock_guard lock(model_dir_mutex());
    return model_dir_override().value_or(fs::path("/usr/share/pocketsphinx/model/en-us"));
}

void set_speech_model_dir(std::optional<fs::path> dir) {
    std::lock_guard lock(model_dir_mutex());
    model_dir_override() = std::move(dir);
}

Status check_speech_model() {
    auto dir = speech_model_dir();
    std::error_code ec;
    for (auto part : {"en-us/mdef", "en-us.lm.bin", "cmudict-en-us.dict"}) {
        if (!fs::is_regular_file(dir / part, ec))
            return fail(AppError::tool(
                fmt::format("The offline speech model is missing ({}) \u2013 install the Debian package {}.",
                            dir.string(), speech_model_package)));
    }
    return {};
}

Result<RecognisedSpeech> recognise_speech(const fs::path& wav, const RecogniseOptions& options) {
    TRY(check_speech_model());
    auto samples = TRY(read_speech_samples(wav));
    const auto dir = speech_model_dir();
    const auto hmm = (dir / "en-us").string();
    const auto lm = (dir / "en-us.lm.bin").string();
    const auto dict = (dir / "cmudict-en-us.dict").string();

    // The library logs through one process-wide file handle, which a "-logfn" option would
    // replace (closing the old one) under a decoder of another thread; it is switched off once.
    static std::once_flag quiet;
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    Decoder decoder;
    // Silence stays in the frames, so that a frame number is always a time in the file.
    decoder.config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                 dict.c_str(), "-remove_silence", "no", nullptr);
    if (!decoder.config) return fail(AppError::tool("The speech recogniser did not accept its settings."));
    decoder.ps = ps_init(decoder.config);
    if (!decoder.ps) return fail(AppError::tool("The speech recogniser could not load its model."));

    if (options.known_text) {
        std::string grammar = "#JSGF V1.0;\ngrammar known;\npublic <known> =";
        std::size_t count = 0;
        for (auto word : base::split_white(*options.known_text)) {
            auto form = dictionary_word(word);
            if (form.empty() || !ps_lookup_word(decoder.ps, form.c_str())) continue;
            grammar += " " + form;
            ++count;
        }
        grammar += ";\n";
        if (count == 0) return RecognisedSpeech{{}, static_cast<double>(samples.size()) / recogniser_rate};
        if (ps_set_jsgf_string(decoder.ps, "known", grammar.c_str()) != 0 || ps_set_search(decoder.ps, "known") != 0)
            return fail(AppError::tool("The speech recogniser refused the known text."));
    }

    if (ps_start_utt(decoder.ps) != 0) return fail(AppError::tool("The speech recogniser did not start."));
    for (std::size_t at = 0; at < samples.size(); at += recogniser_block) {
        if (options.is_cancelled && options.is_cancelled()) return fail(AppError::cancelled());
        auto count = std::min(recogniser_block, samples.size() - at);
        if (ps_process_raw(decoder.ps, samples.data() + at, count, FALSE, FALSE) < 0)
            return fail(AppError::tool("The speech recogniser stopped on the audio."));
    }
    ps_end_utt(decoder.ps);

    RecognisedSpeech speech;
    speech.duration = static_cast<double>(samples.size()) / recogniser_rate;
    for (ps_seg_t* seg = ps_seg_iter(decoder.ps); seg; seg = ps_seg_next(seg)) {
        const char* token = ps_seg_word(seg);
        if (!token || !is_spoken_token(token)) continue;
        int first = 0;
        int last = 0;
        ps_seg_frames(seg, &first, &last);
        speech.words.push_back(
            {without_variant(token), first / recogniser_frames_per_sec, (last + 1) / recogniser_frames_per_sec});
    }
    return speech;
}

}  // namespace qb::autoedit
