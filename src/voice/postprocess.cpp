// What every provider's audio goes through: trim, tempo, loudness, 48 kHz mono 16-bit, and a time
// for every word (moved from the provider's times or estimated from the text).
#include "voice/voice.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"

namespace qb::voice {

namespace {

// Silence at either end goes: reversed, the end is a start too.
constexpr std::string_view silence_trim = "silenceremove=start_periods=1:start_threshold=-50dB:start_silence=0.05";

// The same clamp feeds the atempo filter and the scaling of the word times: a tempo of 3.0 is
// played and timed as 2.0, and NaN or infinity counts as 1.0.
double clamped_tempo(double tempo) { return std::isfinite(tempo) ? std::clamp(tempo, 0.5, 2.0) : 1.0; }

// symlink_status does not follow links, so a symbolic link at the path does not count as output; a
// missing file or a failed lookup answers false too.
bool is_plain_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

// "<name>.part.wav" beside "<name>.wav": ffmpeg still picks WAV from the extension.
std::filesystem::path part_path(const std::filesystem::path& wav_path) {
    auto part = wav_path;
    part.replace_extension(".part.wav");
    return part;
}

}  // namespace

// The 1.5 added to the letter count gives even a word of pure punctuation some length. "Ano," has
// three letters, so 4.5 units of speech and 2.0 of pause.
WordUnits word_units(std::string_view word) {
    WordUnits units;
    std::size_t letters = 0;
    for (std::size_t pos = 0; pos < word.size();)
        if (base::is_alphanumeric(base::next_scalar(word, pos))) ++letters;
    units.speech = static_cast<double>(letters) + 1.5;
    for (std::string_view end : {",", "-", ":", ";", "–"})
        if (word.ends_with(end)) units.pause = 2.0;
    for (std::string_view end : {".", "!", "?", "…"})
        if (word.ends_with(end)) units.pause = 4.0;
    return units;
}

// Two passes: the first adds up the units of all words, the second lays the words out at seconds
// per unit. "Ano, ne." makes 6.5 + 7.5 = 14 units; over 7 s a unit is 0.5 s, so the words run 0 to
// 2.25 and 3.25 to 5.0, and the last pause fills the rest.
std::vector<WordTiming> estimate_word_timings(std::string_view normalized_text, double duration_sec) {
    auto words = base::split_white(normalized_text);
    if (words.empty()) return {};
    double total = 0.0;
    for (auto w : words) {
        auto u = word_units(w);
        total += u.speech + u.pause;
    }
    const double unit = duration_sec / std::max(total, 1.0);
    std::vector<WordTiming> out;
    out.reserve(words.size());
    double cursor = 0.0;
    for (auto w : words) {
        auto u = word_units(w);
        double end = cursor + u.speech * unit;
        // Rounding in the running sum can carry the last word slightly past the audio, hence the
        // cap.
        out.push_back({cursor, std::min(end, duration_sec), std::string(w)});
        cursor = end + u.pause * unit;
    }
    return out;
}

VoiceFilterChain voice_filter_chain(const std::vector<WordTiming>& provider_words, double tempo) {
    std::vector<std::string> filters;
    VoiceFilterChain chain;
    if (!provider_words.empty()) {
        // Keeps 0.08 s before the first word and 0.25 s after the last: words from 0.50 to 3.00
        // give a cut from 0.420 to 3.250. The start is returned as well, because the word times
        // must be shifted by it.
        chain.trim_start_sec = std::max(provider_words.front().start - 0.08, 0.0);
        double end = provider_words.back().end + 0.25;
        filters.push_back(fmt::format("atrim=start={:.3f}:end={:.3f}", chain.trim_start_sec, end));
        // atrim leaves the original timestamps in place; this makes the cut audio start at zero.
        filters.emplace_back("asetpts=PTS-STARTPTS");
    } else {
        filters.emplace_back(silence_trim);
        filters.emplace_back("areverse");
        filters.emplace_back(silence_trim);
        filters.emplace_back("areverse");
    }
    // Tempo comes after the trim, whose times are seconds of the raw file. A difference of up to
    // 0.005 from normal speed gets no filter.
    if (std::isfinite(tempo) && std::abs(tempo - 1.0) > 0.005)
        filters.push_back(fmt::format("atempo={:.4f}", clamped_tempo(tempo)));
    // loudnorm can put out audio at 192 kHz, so the resampling has to follow it.
    filters.emplace_back("loudnorm=I=-16:TP=-1.5:LRA=11");
    filters.emplace_back("aresample=48000");
    for (std::size_t i = 0; i < filters.size(); ++i) {
        if (i) chain.filters += ',';
        chain.filters += filters[i];
    }
    return chain;
}

// The audio is built and checked in the part file and renamed last, so a refused result never
// replaces a file at `wav_path`. Once ffmpeg has run, each refusal removes the part file.
Result<VoiceResult> postprocess_voice_audio(const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe,
                                            const RawSpeech& raw, double tempo, const std::filesystem::path& wav_path,
                                            std::string_view normalized_text) {
    const auto chain = voice_filter_chain(raw.words, tempo);
    const auto part = part_path(wav_path);
    std::error_code ignored;
    auto spec = ffmpeg::hidden_command(ffmpeg);
    // With "-y" a part file left by an interrupted run is overwritten.
    for (std::string arg :
         {std::string("-hide_banner"), std::string("-loglevel"), std::string("error"), std::string("-y"),
          std::string("-i"), raw.path.string(), std::string("-af"), chain.filters, std::string("-ac"), std::string("1"),
          std::string("-ar"), std::string("48000"), std::string("-c:a"), std::string("pcm_s16le"), part.string()})
        spec.argv.push_back(std::move(arg));
    auto run = platform::run_process(spec);
    if (!run) return fail(AppError::io(run.error().message()));
    if (!run->exit.success() || !is_plain_file(part)) {
        std::filesystem::remove(part, ignored);
        return fail(AppError::tool(
            fmt::format("Voice audio processing failed: {}", base::trim(base::utf8_lossy(run->stderr_text)))));
    }

    auto probe = ffmpeg::probe_media_file(ffprobe, part);
    if (!probe) {
        std::filesystem::remove(part, ignored);
        return fail(probe.error());
    }
    const double duration = probe->duration_sec.value_or(0.0);
    // A missing duration was turned into 0.0 and fails here; the negated comparison also refuses
    // NaN.
    if (!(duration > 0.05)) {
        std::filesystem::remove(part, ignored);
        return fail(AppError::tool("The resulting voice audio is empty."));
    }
    std::error_code ec;
    std::filesystem::rename(part, wav_path, ec);
    if (ec) {
        std::filesystem::remove(part, ignored);
        return fail(AppError::io(ec));
    }

    VoiceResult result;
    result.path = wav_path.string();
    result.duration_sec = duration;
    if (!raw.words.empty()) {
        const double applied = clamped_tempo(tempo);
        // Shift first, then scale: with a trim start of 0.42 and a tempo of 2.0, a word at 2.42
        // moves to 1.0. The clamp keeps words in the trimmed margins inside the file; its bounds
        // are valid because the duration was checked above.
        auto moved = [&](double t) { return std::clamp((t - chain.trim_start_sec) / applied, 0.0, duration); };
        for (const auto& w : raw.words) result.words.push_back({moved(w.start), moved(w.end), w.text});
        result.timing_source = "provider";
    } else {
        result.words = estimate_word_timings(normalized_text, duration);
        result.timing_source = "estimated";
    }
    return result;
}

}  // namespace qb::voice
