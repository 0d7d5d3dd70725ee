#include "autoedit/speech_recognizer.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/memory.hpp"
#include "system/system.hpp"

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
                s.data_at_ = body;
                return s;
            }
            at = body + size + (size & 1);
        }
        return wrong();
    }

    // All the samples of the data chunk.
    std::size_t count() const { return count_; }

    // Reads on from this sample (at most the count), at most `most` samples in all.
    Status seek(std::size_t sample, std::size_t most = std::numeric_limits<std::size_t>::max()) {
        sample = std::min(sample, count_);
        in_.clear();
        if (!in_.seekg(static_cast<std::streamoff>(data_at_ + 2 * sample)))
            return fail(AppError::io("The speech audio could not be read at its position."));
        left_ = std::min(count_ - sample, most);
        return {};
    }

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
    std::uintmax_t data_at_ = 0;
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

// One decoder with its model: some 90 MB, loaded in about 0.3 s. It is never shared between
// threads.
struct Decoder {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    // Utterances ended on this decoder: its frame numbers run on over them.
    std::size_t utterances_ended = 0;
    // The cepstral mean the model starts from. The decoder adapts it to the speech as it hears
    // it, utterance after utterance; a piece starts from it again, so that what a piece is heard
    // as does not depend on which pieces the same thread heard before.
    std::vector<mfcc_t> initial_mean;

    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() {
        if (ps) ps_free(ps);
        if (config) cmd_ln_free_r(config);
    }

    void restart_mean() {
        cmn_t* cmn = ps_get_feat(ps)->cmn_struct;
        if (cmn && initial_mean.size() == static_cast<std::size_t>(cmn->veclen)) cmn_live_set(cmn, initial_mean.data());
    }
};

// The library logs through one process-wide file handle, which a "-logfn" option would replace
// (closing the old one) under a decoder of another thread; it is switched off once.
void quiet_library_log() {
    static std::once_flag quiet;
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
}

Status load_decoder(Decoder& decoder) {
    const auto dir = speech_model_dir();
    const auto hmm = (dir / "en-us").string();
    const auto lm = (dir / "en-us.lm.bin").string();
    const auto dict = (dir / "cmudict-en-us.dict").string();
    quiet_library_log();
    // Silence stays in the frames, so that a frame number is always a time in the file.
    decoder.config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                 dict.c_str(), "-remove_silence", "no", nullptr);
    if (!decoder.config) return fail(AppError::tool("The speech recogniser did not accept its settings."));
    decoder.ps = ps_init(decoder.config);
    if (!decoder.ps) return fail(AppError::tool("The speech recogniser could not load its model."));
    if (feat_t* feat = ps_get_feat(decoder.ps); feat && feat->cmn_struct) {
        decoder.initial_mean.resize(static_cast<std::size_t>(feat->cmn_struct->veclen));
        cmn_live_get(feat->cmn_struct, decoder.initial_mean.data());
    }
    return {};
}

// Feeds the decoder and ends its utterances: at the first pause after the least length, or with an
// overlap at the most. Word times are counted from the start of the file: the decoder counts its
// frames from the start of each utterance, whose first sample is known here.
class Utterances {
public:
    Utterances(Decoder& decoder, bool cut) : decoder_(decoder), ps_(decoder.ps), cut_(cut) {}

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
            if (!base) base = decoder_.utterances_ended == 0 ? 0 : first;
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
        ++decoder_.utterances_ended;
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

    Decoder& decoder_;
    ps_decoder_t* ps_;
    bool cut_;
    std::size_t first_sample_ = 0;
    std::size_t fed_ = 0;
    double keep_from_ = 0.0;
    std::size_t quiet_run_ = 0;
    // The level frames that may still be the loudest of the memory, by index: a later frame as
    // loud or louder drops every one before it.
    std::deque<std::pair<std::size_t, double>> loudest_;
    std::size_t frames_seen_ = 0;
    std::vector<std::int16_t> recent_;
};

// Pieces heard apart: the recording is cut in its pauses, so that each piece is heard by a
// decoder of its own on a thread of its own. A piece is one utterance. The recording is cut into
// pieces of even length near the target, whatever the number of decoders: a recording is then
// heard the same on every machine, and a 100 s one in eight pieces keeps up to eight decoders
// busy to the end.
constexpr std::size_t piece_least_frames = 10 * 50;   // 10 s
constexpr std::size_t piece_target_frames = 12 * 50;  // 12 s
constexpr std::size_t piece_most_frames = 30 * 50;    // 30 s
// A cut lies in the middle of a pause at least this long, so that no word spans it: the quiet
// within a word (before a "t", after an "s") lasts well under it. A pause to cut in is quieter
// than one that ends an utterance: under this share of the loudest frame around it, where the
// soft ends of words no longer count as quiet.
constexpr std::size_t piece_pause_frames = 20;  // 0.4 s
constexpr double piece_quiet_share = 0.03;
// Speech without such a pause is cut at its quietest moment within a few seconds of the length
// aimed at, and the two pieces overlap by a second on each side of the cut: each hears the words
// around it whole, and each word is kept from the piece its middle falls in.
constexpr std::size_t piece_fallback_frames = 5 * 50;  // 5 s, around the length aimed at
constexpr std::size_t piece_overlap_frames = 50;       // 1 s
// A decoder's model and the search of a piece of the most length, measured at some 95 MB; the
// decoders together take at most half of the free memory.
constexpr double decoder_footprint_gib = 0.12;

double frame_seconds(std::size_t frame) { return static_cast<double>(frame * level_frame) / recogniser_rate; }

// The level of every 20 ms frame of the recording. Cancelled is looked at between blocks.
Result<std::vector<float>> frame_levels(SpeechSamples& samples, const std::function<bool()>& cancelled) {
    std::vector<float> levels;
    levels.reserve(samples.count() / level_frame + 1);
    double sum = 0.0;
    std::size_t in_frame = 0;
    for (;;) {
        if (cancelled()) return fail(AppError::cancelled());
        auto block = TRY(samples.next(recogniser_block));
        if (block.empty()) break;
        for (auto v : block) {
            sum += static_cast<double>(v) * v;
            if (++in_frame == level_frame) {
                levels.push_back(static_cast<float>(std::sqrt(sum / level_frame)));
                sum = 0.0;
                in_frame = 0;
            }
        }
    }
    if (in_frame > 0) levels.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(in_frame))));
    return levels;
}

// Which frames are quiet: below a share of the loudest frame of the few seconds around them
// (soft speech after a loud moment is still speech), or below the floor.
std::vector<bool> quiet_frames(const std::vector<float>& levels, double share) {
    std::vector<bool> quiet(levels.size(), false);
    std::deque<std::size_t> loudest;  // indexes of falling levels in the window
    std::size_t added = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        for (; added < levels.size() && added <= i + level_memory_frames; ++added) {
            while (!loudest.empty() && levels[loudest.back()] <= levels[added]) loudest.pop_back();
            loudest.push_back(added);
        }
        while (loudest.front() + level_memory_frames < i) loudest.pop_front();
        quiet[i] = levels[i] < std::max(quiet_floor, share * levels[loudest.front()]);
    }
    return quiet;
}

// A cut between two pieces: the frame where ownership of words changes, and the frames each
// piece reaches over it.
struct PieceCut {
    std::size_t at = 0;
    std::size_t overlap = 0;
};

// Where the recording is cut: in the middle of the pause nearest the length aimed at within the
// least and most length, else at the quietest moment near it. The length aimed at shares what is
// left evenly among pieces of about `target_frames`.
std::vector<PieceCut> plan_cuts(const std::vector<float>& levels, std::size_t target_frames) {
    const auto quiet = quiet_frames(levels, piece_quiet_share);
    // The pauses long enough to cut in, as their middle frames.
    std::vector<std::size_t> pauses;
    for (std::size_t i = 0; i < quiet.size();) {
        if (!quiet[i]) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < quiet.size() && quiet[end]) ++end;
        if (end - i >= piece_pause_frames) pauses.push_back((i + end) / 2);
        i = end;
    }
    std::vector<PieceCut> cuts;
    std::size_t from = 0;
    auto pause = pauses.begin();
    for (;;) {
        const std::size_t left = levels.size() - from;
        const auto count = static_cast<std::size_t>(std::lround(static_cast<double>(left) / target_frames));
        if (left <= piece_most_frames && (count < 2 || left < 2 * piece_least_frames)) break;
        const std::size_t least = from + piece_least_frames;
        const std::size_t most = std::min(from + piece_most_frames, levels.size() - piece_least_frames);
        const std::size_t aim = std::clamp(from + left / std::max<std::size_t>(count, 2), least, most);
        while (pause != pauses.end() && *pause < least) ++pause;
        std::optional<std::size_t> best;
        auto distance = [&](std::size_t f) { return f > aim ? f - aim : aim - f; };
        for (auto p = pause; p != pauses.end() && *p <= most; ++p)
            if (!best || distance(*p) < distance(*best)) best = *p;
        if (best) {
            cuts.push_back({*best, 0});
        } else if (left <= piece_most_frames) {
            // The rest may be one piece: a cut only for an even share is made in a pause alone.
            break;
        } else {
            // The quietest 100 ms: a gap between words or the closure of a stop, most likely.
            const std::size_t first = std::max(least, aim - std::min(aim, piece_fallback_frames / 2));
            const std::size_t last = std::min(most, aim + piece_fallback_frames / 2);
            std::size_t quietest = aim;
            double lowest = std::numeric_limits<double>::infinity();
            for (std::size_t f = first; f <= last; ++f) {
                const double level = levels[f - 2] + levels[f - 1] + levels[f] + levels[f + 1] + levels[f + 2];
                if (level < lowest || (level == lowest && distance(f) < distance(quietest))) {
                    lowest = level;
                    quietest = f;
                }
            }
            cuts.push_back({quietest, piece_overlap_frames});
        }
        from = cuts.back().at;
    }
    return cuts;
}

// One piece: the samples a decoder hears, and the span of word middles it owns.
struct Piece {
    std::size_t first_sample = 0;
    std::size_t end_sample = 0;
    double own_from = -std::numeric_limits<double>::infinity();
    double own_until = std::numeric_limits<double>::infinity();
};

std::vector<Piece> pieces_of(const std::vector<PieceCut>& cuts, std::size_t samples) {
    std::vector<Piece> pieces(cuts.size() + 1);
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        const auto& cut = cuts[k];
        pieces[k].end_sample = std::min(samples, (cut.at + cut.overlap) * level_frame);
        pieces[k].own_until = frame_seconds(cut.at);
        pieces[k + 1].first_sample = (cut.at - cut.overlap) * level_frame;
        pieces[k + 1].own_from = frame_seconds(cut.at);
    }
    pieces.back().end_sample = samples;
    return pieces;
}

double middle(const RecognisedWord& w) { return (w.start + w.end) / 2; }

// Two words of two pieces are one sound when they overlap by more than half of the shorter.
bool same_sound(const RecognisedWord& a, const RecognisedWord& b) {
    const double shared = std::min(a.end, b.end) - std::max(a.start, b.start);
    return shared > 0.5 * std::min(a.end - a.start, b.end - b.start);
}

// The words of all pieces in order: each piece's words whose middle it owns. Where two pieces
// overlap, a word one of them heard on the other's side that the other did not hear at all is
// kept as well, and a word both kept across the cut is kept once.
std::vector<RecognisedWord> merge_pieces(const std::vector<Piece>& pieces,
                                         const std::vector<std::vector<RecognisedWord>>& heard) {
    std::vector<RecognisedWord> words;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const auto& piece = pieces[k];
        const std::vector<RecognisedWord>* before = k > 0 ? &heard[k - 1] : nullptr;
        const std::vector<RecognisedWord>* after = k + 1 < pieces.size() ? &heard[k + 1] : nullptr;
        auto heard_by = [](const std::vector<RecognisedWord>* other, const RecognisedWord& w) {
            return other &&
                   std::any_of(other->begin(), other->end(), [&](const RecognisedWord& o) { return same_sound(o, w); });
        };
        const std::size_t first_new = words.size();
        // The cut ran through a word both pieces kept: the earlier piece's reading stands.
        auto kept_before = [&](const RecognisedWord& w) {
            for (std::size_t i = first_new; i-- > 0 && words[i].start > w.start - 5.0;)
                if (same_sound(words[i], w)) return true;
            return false;
        };
        for (const auto& w : heard[k]) {
            const double m = middle(w);
            const bool owned = m >= piece.own_from && m < piece.own_until;
            const bool only_here = (m < piece.own_from && before && !heard_by(before, w)) ||
                                   (m >= piece.own_until && after && !heard_by(after, w));
            if (!owned && !only_here) continue;
            if (!kept_before(w)) words.push_back(w);
        }
    }
    std::stable_sort(words.begin(), words.end(),
                     [](const RecognisedWord& a, const RecognisedWord& b) { return a.start < b.start; });
    return words;
}

// The run's cancel, seen on every decoder's thread: the caller's flag is looked at by one thread
// at a time, and once it or an error has stopped the run, every thread sees that at its next block.
class SharedStop {
public:
    explicit SharedStop(const std::function<bool()>& asked) : asked_(asked) {}

    bool seen() {
        if (stopped_.load(std::memory_order_acquire)) return true;
        std::lock_guard lock(mutex_);
        if (!stopped_ && asked_ && asked_()) stopped_ = true;
        return stopped_;
    }
    void stop() { stopped_.store(true, std::memory_order_release); }

private:
    const std::function<bool()>& asked_;
    std::mutex mutex_;
    std::atomic<bool> stopped_ = false;
};

// Hears one piece on a decoder; its words in seconds of the file.
Status hear_piece(Decoder& decoder, SpeechSamples& samples, const Piece& piece, SharedStop& stop,
                  std::vector<RecognisedWord>& words) {
    TRY(samples.seek(piece.first_sample, piece.end_sample - piece.first_sample));
    decoder.restart_mean();
    Utterances utterance(decoder, false);
    TRY(utterance.start(piece.first_sample, -std::numeric_limits<double>::infinity()));
    for (;;) {
        if (stop.seen()) {
            ps_end_utt(decoder.ps);
            ++decoder.utterances_ended;
            return fail(AppError::cancelled());
        }
        auto block = TRY(samples.next(recogniser_block));
        if (block.empty()) break;
        TRY(utterance.feed(block, words));
    }
    utterance.finish(std::numeric_limits<double>::infinity(), words);
    return {};
}

// How many decoders hear the pieces at once: one per usable thread and piece, within the memory.
std::size_t decoders_for(std::size_t pieces, std::size_t asked) {
    std::size_t threads = asked > 0 ? asked : static_cast<std::size_t>(system::usable_threads());
    if (auto [known, free_gib] = platform::available_memory(); known)
        threads =
            std::min(threads, std::max<std::size_t>(1, static_cast<std::size_t>(free_gib / 2 / decoder_footprint_gib)));
    return std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(pieces, 1));
}

// Open recognition in pieces side by side. Each thread loads a decoder of its own once and hears
// the next piece not yet taken until none is left.
Result<RecognisedSpeech> recognise_in_pieces(const fs::path& wav, const RecogniseOptions& options) {
    SharedStop stop(options.is_cancelled);
    auto samples = TRY(SpeechSamples::open(wav));
    const auto levels = TRY(frame_levels(samples, [&] { return stop.seen(); }));
    const std::size_t threads = decoders_for(std::numeric_limits<std::size_t>::max(), options.decoders);
    const auto cuts = plan_cuts(levels, piece_target_frames);
    const auto pieces = pieces_of(cuts, samples.count());

    RecognisedSpeech speech;
    speech.duration = static_cast<double>(samples.count()) / recogniser_rate;
    for (const auto& cut : cuts) speech.cuts.push_back(frame_seconds(cut.at));
    speech.decoders = std::min(threads, pieces.size());

    std::vector<std::vector<RecognisedWord>> heard(pieces.size());
    std::atomic<std::size_t> next_piece = 0;
    std::mutex error_mutex;
    std::optional<AppError> first_error;
    auto keep_error = [&](AppError error) {
        std::lock_guard lock(error_mutex);
        // A cancel that an error caused on other threads is no error of its own.
        if (!first_error || (first_error->kind() == ErrorKind::Cancelled && error.kind() != ErrorKind::Cancelled))
            first_error = std::move(error);
        stop.stop();
    };
    auto work = [&] {
        Decoder decoder;
        if (auto loaded = load_decoder(decoder); !loaded) return keep_error(std::move(loaded).error());
        auto own = SpeechSamples::open(wav);
        if (!own) return keep_error(std::move(own).error());
        for (std::size_t k; (k = next_piece.fetch_add(1)) < pieces.size();)
            if (auto done = hear_piece(decoder, *own, pieces[k], stop, heard[k]); !done)
                return keep_error(std::move(done).error());
    };
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 1; t < speech.decoders; ++t) threads.emplace_back(work);
        work();
    }
    if (first_error) return fail(std::move(*first_error));
    speech.words = merge_pieces(pieces, heard);
    return speech;
}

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
    if (options.in_pieces && !options.known_text) return recognise_in_pieces(wav, options);
    auto samples = TRY(SpeechSamples::open(wav));
    Decoder decoder;
    TRY(load_decoder(decoder));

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
    // utterance; open recognition on one decoder cuts its utterances at pauses.
    Utterances utterances(decoder, !options.known_text);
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
