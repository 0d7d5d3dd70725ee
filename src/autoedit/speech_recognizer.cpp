#include "autoedit/speech_recognizer.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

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

// Open recognition works in utterances: the decoder keeps the whole search history of an
// utterance until it ends, so one utterance for a whole recording grew by megabytes a minute. An
// utterance ends at the first pause once it holds this much sound...
constexpr std::size_t utterance_least = 20 * recogniser_rate;
// ...and is cut at this length when the speech never pauses (or noise hides the pauses).
constexpr std::size_t utterance_most = 90 * recogniser_rate;
// A pause: this many quiet level frames in a row.
constexpr std::size_t level_frame = recogniser_rate / 50;  // 20 ms
constexpr std::size_t pause_frames = 15;                   // 0.3 s
// A level frame is quiet below this share of the loudest frame of the last few seconds, or below
// the floor. A loud moment (a door, a cough, a knock on the microphone) is forgotten again after
// them: measured against the loudest frame of the whole file, soft speech after it would count as
// one long pause.
constexpr double quiet_share = 0.1;
constexpr double quiet_floor = 100.0;
constexpr std::size_t level_memory_frames = 150;  // 3 s
// A cut may split a word, even at what looked like a pause: the next utterance starts this far
// before the cut, and each word is kept from the utterance in which it starts before (or after)
// the overlap's middle.
constexpr std::size_t cut_overlap = 2 * recogniser_rate;

std::mutex& model_dir_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<fs::path>& model_dir_override() {
    static std::optional<fs::path> dir;
    return dir;
}

std::uint32_t read_le(const char* bytes, int width) {
    std::uint32_t value = 0;
    for (int k = width - 1; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(bytes[k]);
    return value;
}

// The samples of a RIFF/WAVE file of 16 kHz mono 16-bit PCM, read block by block: the file of a
// four-hour recording holds almost half a gigabyte, which must not all be in memory at once. The
// chunks are walked to the data (ffmpeg writes a LIST chunk before it).
class SpeechSamples {
public:
    static Result<SpeechSamples> open(const fs::path& wav) {
        SpeechSamples s;
        s.in_.open(wav, std::ios::binary);
        if (!s.in_) return fail(AppError::io(fmt::format("Cannot read {}", wav.string())));
        std::error_code ec;
        const auto file_size = fs::file_size(wav, ec);
        if (ec) return fail(AppError::io(fmt::format("Cannot read {}", wav.string())));
        const auto wrong = [] {
            return fail(AppError::tool("The speech recogniser expects a 16 kHz mono 16-bit WAV."));
        };
        char head[12];
        if (!s.in_.read(head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
            return wrong();
        bool format_ok = false;
        std::uintmax_t at = 12;
        char chunk[8];
        while (at + 8 <= file_size && s.in_.seekg(static_cast<std::streamoff>(at)) && s.in_.read(chunk, 8)) {
            const std::uintmax_t size = read_le(chunk + 4, 4);
            const std::uintmax_t body = at + 8;
            if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && body + 16 <= file_size) {
                char fmt_body[16];
                if (!s.in_.read(fmt_body, 16)) return wrong();
                format_ok = read_le(fmt_body, 2) == 1 && read_le(fmt_body + 2, 2) == 1 &&
                            read_le(fmt_body + 4, 4) == recogniser_rate && read_le(fmt_body + 14, 2) == 16;
            } else if (std::memcmp(chunk, "data", 4) == 0) {
                if (!format_ok) return wrong();
                s.left_ = static_cast<std::size_t>(std::min(size, file_size - body) / 2);
                s.count_ = s.left_;
                return s;
            }
            at = body + size + (size & 1);
        }
        return wrong();
    }

    // All the samples of the data chunk.
    std::size_t count() const { return count_; }

    // The next samples, at most `most`; none at the end of the data.
    Result<std::span<const std::int16_t>> next(std::size_t most) {
        const auto take = std::min(most, left_);
        block_.resize(take);
        if (take > 0 && !in_.read(reinterpret_cast<char*>(block_.data()), static_cast<std::streamsize>(take * 2)))
            return fail(AppError::io("The speech audio ended before its data did."));
        left_ -= take;
        return std::span<const std::int16_t>(block_);
    }

private:
    std::ifstream in_;
    std::size_t count_ = 0;
    std::size_t left_ = 0;
    std::vector<std::int16_t> block_;
};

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

// Feeds the decoder and ends its utterances: at the first pause after the least length, or with an
// overlap at the most. Word times are counted from the start of the file: the decoder counts its
// frames from the start of each utterance, whose first sample is known here.
class Utterances {
public:
    Utterances(ps_decoder_t* ps, bool cut) : ps_(ps), cut_(cut) {}

    Status start(std::size_t first_sample, double keep_from) {
        if (ps_start_utt(ps_) != 0) return fail(AppError::tool("The speech recogniser did not start."));
        first_sample_ = first_sample;
        keep_from_ = keep_from;
        fed_ = 0;
        quiet_run_ = 0;
        return {};
    }

    Status feed(std::span<const std::int16_t> block, std::vector<RecognisedWord>& words) {
        if (!cut_) return process(block);
        while (!block.empty()) {
            const auto frame = block.first(std::min(level_frame, block.size()));
            block = block.subspan(frame.size());
            TRY(process(frame));
            keep_recent(frame);
            const double level = rms(frame);
            quiet_run_ = level < std::max(quiet_floor, quiet_share * recent_loudest(level)) ? quiet_run_ + 1 : 0;
            const std::size_t at = first_sample_ + fed_;
            if ((fed_ >= utterance_least && quiet_run_ >= pause_frames) || fed_ >= utterance_most) {
                const std::size_t back = std::min(recent_.size(), cut_overlap);
                const double middle = seconds(at - back / 2);
                finish(middle, words);
                const std::vector<std::int16_t> overlap(recent_.end() - static_cast<std::ptrdiff_t>(back),
                                                        recent_.end());
                TRY(start(at - back, middle));
                TRY(process(overlap));
            }
        }
        return {};
    }

    // Ends the utterance and keeps its words that start from `keep_from_` to before `keep_until`.
    void finish(double keep_until, std::vector<RecognisedWord>& words) {
        ps_end_utt(ps_);
        // The utterance's word lattice gives each word of the best path its posterior
        // probability; without it the segments carry none.
        ps_get_prob(ps_);
        logmath_t* logmath = ps_get_logmath(ps_);
        const double offset = seconds(first_sample_);
        // The decoder numbers the frames of a later utterance's segments on from the earlier
        // utterances (less a few frames of its feature window), not from the utterance's start;
        // its path starts with the sentence start on its own first frame, which is where the
        // utterance's frames are counted from.
        std::optional<int> base;
        for (ps_seg_t* seg = ps_seg_iter(ps_); seg; seg = ps_seg_next(seg)) {
            int first = 0;
            int last = 0;
            ps_seg_frames(seg, &first, &last);
            if (!base) base = ended_ == 0 ? 0 : first;
            const char* token = ps_seg_word(seg);
            if (!token || !is_spoken_token(token)) continue;
            const double start = offset + (first - *base) / recogniser_frames_per_sec;
            if (start < keep_from_ || start >= keep_until) continue;
            int32 acoustic = 0;
            int32 language = 0;
            int32 backoff = 0;
            const double posterior = logmath_exp(logmath, ps_seg_prob(seg, &acoustic, &language, &backoff));
            words.push_back({without_variant(token), start, offset + (last + 1 - *base) / recogniser_frames_per_sec,
                             std::isfinite(posterior) ? std::clamp(posterior, 0.0, 1.0) : 0.0});
        }
        ++ended_;
    }

private:
    static double seconds(std::size_t sample) { return static_cast<double>(sample) / recogniser_rate; }

    static double rms(std::span<const std::int16_t> frame) {
        double sum = 0.0;
        for (auto v : frame) sum += static_cast<double>(v) * v;
        return frame.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(frame.size()));
    }

    Status process(std::span<const std::int16_t> samples) {
        if (samples.empty()) return {};
        if (ps_process_raw(ps_, samples.data(), samples.size(), FALSE, FALSE) < 0)
            return fail(AppError::tool("The speech recogniser stopped on the audio."));
        fed_ += samples.size();
        return {};
    }

    // The loudest of the last level frames, this one included.
    double recent_loudest(double level) {
        const std::size_t index = frames_seen_++;
        while (!loudest_.empty() && loudest_.back().second <= level) loudest_.pop_back();
        loudest_.emplace_back(index, level);
        while (loudest_.front().first + level_memory_frames <= index) loudest_.pop_front();
        return loudest_.front().second;
    }

    // The last samples fed, for the overlap of a cut.
    void keep_recent(std::span<const std::int16_t> frame) {
        recent_.insert(recent_.end(), frame.begin(), frame.end());
        if (recent_.size() > 2 * cut_overlap)
            recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(cut_overlap));
    }

    ps_decoder_t* ps_;
    bool cut_;
    std::size_t first_sample_ = 0;
    std::size_t fed_ = 0;
    double keep_from_ = 0.0;
    std::size_t quiet_run_ = 0;
    std::size_t ended_ = 0;
    // The level frames that may still be the loudest of the memory, by index: a later frame as
    // loud or louder drops every one before it.
    std::deque<std::pair<std::size_t, double>> loudest_;
    std::size_t frames_seen_ = 0;
    std::vector<std::int16_t> recent_;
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
    auto samples = TRY(SpeechSamples::open(wav));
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
        if (count == 0) return RecognisedSpeech{{}, static_cast<double>(samples.count()) / recogniser_rate};
        if (ps_set_jsgf_string(decoder.ps, "known", grammar.c_str()) != 0 || ps_set_search(decoder.ps, "known") != 0)
            return fail(AppError::tool("The speech recogniser refused the known text."));
    }

    RecognisedSpeech speech;
    speech.duration = static_cast<double>(samples.count()) / recogniser_rate;
    // A known text is one grammar from its first word to its last, so it is heard as one
    // utterance; open recognition cuts its utterances at pauses.
    Utterances utterances(decoder.ps, !options.known_text);
    TRY(utterances.start(0, 0.0));
    for (;;) {
        if (options.is_cancelled && options.is_cancelled()) return fail(AppError::cancelled());
        auto block = TRY(samples.next(recogniser_block));
        if (block.empty()) break;
        TRY(utterances.feed(block, speech.words));
    }
    utterances.finish(std::numeric_limits<double>::infinity(), speech.words);
    return speech;
}

}  // namespace qb::autoedit
