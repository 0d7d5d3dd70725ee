// libespeak-ng in synchronous mode: the audio and the events arrive through one callback on the
// calling thread. The library keeps its voice, its parameters and its buffers in globals, so
// two threads speaking at once crash it or mix their audio; one lock covers everything from
// starting the engine to the end of a synthesis.
#include "voice/espeak.hpp"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"
#include "voice/voice.hpp"

namespace qb::voice {

namespace {

// The engine's normal rate in words per minute and the range it accepts.
constexpr int normal_rate_wpm = 175;
constexpr int min_rate_wpm = 80;
constexpr int max_rate_wpm = 450;
// Samples quieter than this (about -50 dBFS) count as silence when the end of speech is sought.
constexpr int audible_level = 100;

// What one synthesis collects from the callback.
struct Collector {
    std::vector<std::int16_t> samples;
    std::vector<WordEvent> words;  // times in the engine's own audio, without added pauses
    std::vector<double> sentence_starts;
    std::chrono::steady_clock::time_point deadline;
    bool timed_out = false;
};

std::mutex engine_mutex;
// Guarded by engine_mutex.
int engine_sample_rate = 0;
Collector* active_collector = nullptr;

// Guards only the remembered voice answers, so that a voice list does not wait for a synthesis.
std::mutex known_voices_mutex;
std::map<std::string, bool, std::less<>> known_voices;

int synth_callback(short* wav, int count, espeak_EVENT* events) {
    Collector* c = active_collector;
    if (!c) return 1;
    if (wav && count > 0) c->samples.insert(c->samples.end(), wav, wav + count);
    for (auto* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
        double at = e->audio_position / 1000.0;
        if (e->type == espeakEVENT_WORD && e->length > 0 && e->text_position > 0)
            c->words.push_back({static_cast<std::size_t>(e->text_position - 1), at});
        else if (e->type == espeakEVENT_SENTENCE)
            c->sentence_starts.push_back(at);
    }
    if (std::chrono::steady_clock::now() >= c->deadline) {
        c->timed_out = true;
        return 1;  // stops the synthesis
    }
    return 0;
}

// Starts the engine once; a failed start is tried again by the next call. Under engine_mutex.
tl::expected<int, EspeakError> start_engine() {
    if (engine_sample_rate > 0) return engine_sample_rate;
    int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0)
        return tl::unexpected(
            EspeakError{EspeakFailure::unavailable, "espeak-ng could not start (is espeak-ng-data installed?)"});
    espeak_SetSynthCallback(synth_callback);
    engine_sample_rate = rate;
    return rate;
}

// Under engine_mutex.
bool select_voice(const std::string& voice) { return espeak_SetVoiceByName(voice.c_str()) == EE_OK; }

// The index after the last audible sample.
std::size_t speech_end(const std::vector<std::int16_t>& samples) {
    std::size_t end = samples.size();
    while (end > 0 && std::abs(static_cast<int>(samples[end - 1])) < audible_level) --end;
    return end;
}

struct WordSpan {
    std::size_t begin = 0;  // scalar index of its first character
    std::size_t end = 0;    // scalar index after its last character
    std::string_view text;
};

std::vector<WordSpan> word_spans(std::string_view text) {
    std::vector<WordSpan> spans;
    std::size_t index = 0;
    std::optional<std::size_t> byte_start;
    std::size_t char_start = 0;
    for (std::size_t pos = 0; pos < text.size(); ++index) {
        std::size_t here = pos;
        bool white = base::is_white_space(base::next_scalar(text, pos));
        if (white && byte_start) {
            spans.push_back({char_start, index, text.substr(*byte_start, here - *byte_start)});
            byte_start.reset();
        } else if (!white && !byte_start) {
            byte_start = here;
            char_start = index;
        }
    }
    if (byte_start) spans.push_back({char_start, index, text.substr(*byte_start)});
    return spans;
}

// Gives the words first..last-1 starts within [from, to), in proportion to their units; the
// first word starts at `from`.
void spread(const std::vector<WordSpan>& spans, std::size_t first, std::size_t last, double from, double to,
            std::vector<double>& starts) {
    double total = 0.0;
    for (std::size_t i = first; i < last; ++i) {
        auto u = word_units(spans[i].text);
        total += u.speech + u.pause;
    }
    double unit = std::max(to - from, 0.0) / std::max(total, 1e-9);
    double cursor = from;
    for (std::size_t i = first; i < last; ++i) {
        starts[i] = cursor;
        auto u = word_units(spans[i].text);
        cursor += (u.speech + u.pause) * unit;
    }
}

}  // namespace

int espeak_rate_for_speed(double speed) {
    if (!std::isfinite(speed)) speed = 1.0;
    speed = std::clamp(speed, 0.5, 2.0);
    return std::clamp(static_cast<int>(std::lround(normal_rate_wpm * speed)), min_rate_wpm, max_rate_wpm);
}

std::vector<WordTiming> words_from_events(std::string_view text, std::span<const WordEvent> events, double end_sec) {
    auto spans = word_spans(text);
    const std::size_t n = spans.size();
    if (n == 0 || events.empty()) return {};

    std::vector<std::optional<double>> anchored(n);
    std::optional<std::size_t> last_index;
    double last_time = 0.0;
    for (const auto& e : events) {
        // The word holding the event's position, or the next one when it falls on white space.
        auto it = std::upper_bound(spans.begin(), spans.end(), e.char_pos,
                                   [](std::size_t pos, const WordSpan& s) { return pos < s.end; });
        if (it == spans.end()) continue;
        auto index = static_cast<std::size_t>(it - spans.begin());
        if (last_index && index < *last_index) continue;  // the engine went back in the text
        if (anchored[index]) continue;                    // a second event inside one word
        double at = std::max(e.time_sec, last_time);
        anchored[index] = at;
        last_index = index;
        last_time = at;
    }
    if (!last_index) return {};

    std::vector<double> starts(n, 0.0);
    std::vector<std::size_t> anchors;
    for (std::size_t i = 0; i < n; ++i)
        if (anchored[i]) anchors.push_back(i);
    double speech_end_sec = std::max(end_sec, *anchored[anchors.back()]);
    // Words before the first event share the time up to it.
    if (anchors.front() > 0) spread(spans, 0, anchors.front(), 0.0, *anchored[anchors.front()], starts);
    for (std::size_t k = 0; k < anchors.size(); ++k) {
        std::size_t from = anchors[k];
        std::size_t to = k + 1 < anchors.size() ? anchors[k + 1] : n;
        double until = k + 1 < anchors.size() ? *anchored[anchors[k + 1]] : speech_end_sec;
        spread(spans, from, to, *anchored[from], until, starts);
    }

    std::vector<WordTiming> words;
    words.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        double end = i + 1 < n ? starts[i + 1] : speech_end_sec;
        words.push_back({starts[i], std::max(end, starts[i]), std::string(spans[i].text)});
    }
    return words;
}

bool espeak_has_voice(std::string_view voice) {
    {
        std::lock_guard lock(known_voices_mutex);
        if (auto it = known_voices.find(voice); it != known_voices.end() && it->second) return true;
    }
    bool found = false;
    {
        std::lock_guard lock(engine_mutex);
        found = start_engine().has_value() && select_voice(std::string(voice));
    }
    std::lock_guard lock(known_voices_mutex);
    known_voices[std::string(voice)] = found;
    return found;
}

tl::expected<SpokenAudio, EspeakError> espeak_speak(const EspeakRequest& request) {
    // Line breaks would end the engine's clauses differently; spaces keep every position.
    std::string text(request.text);
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');

    Collector collector;
    int sample_rate = 0;
    {
        std::lock_guard lock(engine_mutex);
        auto started = start_engine();
        if (!started) return tl::unexpected(started.error());
        sample_rate = *started;
        if (!select_voice(request.voice))
            return tl::unexpected(
                EspeakError{EspeakFailure::no_voice, fmt::format("espeak-ng has no voice {}", request.voice)});
        espeak_SetParameter(espeakRATE, espeak_rate_for_speed(request.speed), 0);
        collector.deadline = std::chrono::steady_clock::now() + request.limit;
        active_collector = &collector;
        auto status = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                   espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
        active_collector = nullptr;
        if (collector.timed_out)
            return tl::unexpected(EspeakError{EspeakFailure::timed_out, "espeak-ng ran out of time"});
        if (status != EE_OK)
            return tl::unexpected(
                EspeakError{EspeakFailure::failed,
                            fmt::format("espeak-ng could not speak the text (error {})", static_cast<int>(status))});
    }
    if (speech_end(collector.samples) == 0)
        return tl::unexpected(EspeakError{EspeakFailure::failed, "espeak-ng produced no sound"});

    // A pause before every sentence but the first, and one after the last.
    const auto pause = static_cast<std::size_t>(std::lround(std::max(request.sentence_pause_sec, 0.0) * sample_rate));
    std::vector<std::size_t> cuts;
    for (double at : collector.sentence_starts) {
        auto sample = static_cast<std::size_t>(std::lround(at * sample_rate));
        if (sample == 0 || sample >= collector.samples.size()) continue;
        if (cuts.empty() || sample > cuts.back()) cuts.push_back(sample);
    }
    auto shifted = [&](double at) {
        auto sample = static_cast<std::size_t>(std::lround(at * sample_rate));
        auto before = static_cast<std::size_t>(std::upper_bound(cuts.begin(), cuts.end(), sample) - cuts.begin());
        return at + static_cast<double>(before * pause) / sample_rate;
    };

    SpokenAudio out;
    out.sample_rate = sample_rate;
    out.samples.reserve(collector.samples.size() + (cuts.size() + 1) * pause);
    std::size_t from = 0;
    for (auto cut : cuts) {
        out.samples.insert(out.samples.end(), collector.samples.begin() + static_cast<std::ptrdiff_t>(from),
                           collector.samples.begin() + static_cast<std::ptrdiff_t>(cut));
        out.samples.insert(out.samples.end(), pause, 0);
        from = cut;
    }
    out.samples.insert(out.samples.end(), collector.samples.begin() + static_cast<std::ptrdiff_t>(from),
                       collector.samples.end());
    out.samples.insert(out.samples.end(), pause, 0);

    for (auto& e : collector.words) e.time_sec = shifted(e.time_sec);
    double end_sec = shifted(static_cast<double>(speech_end(collector.samples)) / sample_rate);
    out.words = words_from_events(text, collector.words, end_sec);
    return out;
}

std::string wav_file_bytes(std::span<const std::int16_t> samples, int sample_rate) {
    std::string out;
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.reserve(44 + data_bytes);
    out += "RIFF";
    put(36 + data_bytes, 4);
    out += "WAVEfmt ";
    put(16, 4);                                           // size of the format block
    put(1, 2);                                            // PCM
    put(1, 2);                                            // mono
    put(static_cast<std::uint32_t>(sample_rate), 4);      // samples per second
    put(static_cast<std::uint32_t>(sample_rate) * 2, 4);  // bytes per second
    put(2, 2);                                            // bytes per frame
    put(16, 2);                                           // bits per sample
    out += "data";
    put(data_bytes, 4);
    for (auto s : samples) put(static_cast<std::uint16_t>(s), 2);
    return out;
}

}  // namespace qb::voice
