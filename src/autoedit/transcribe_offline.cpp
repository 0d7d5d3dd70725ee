// The offline engine of word transcription: the in-process English recogniser on the WAV, its
// words through the shared rules.
#include <chrono>

#include <fmt/format.h>

#include "autoedit/speech_recognizer.hpp"
#include "autoedit/transcribe.hpp"

namespace qb::autoedit {

Result<Transcript> transcribe_offline(AppState&, const std::filesystem::path& wav, double offset,
                                      const std::optional<std::string>& language, const TranscribeNote& note,
                                      const TranscribeCancelled& is_cancelled) {
    auto say = [&](std::string_view line) {
        if (note) note(line);
    };
    if (language) {
        auto code = normalize_language_code(*language);
        if (!code.empty() && code != "en" && code != "auto")
            return fail(AppError::tool(fmt::format(
                "Offline transcription (pocketsphinx) understands English only, and the project's language is {}.",
                code)));
    }
    TRY(check_speech_model());
    const auto started = std::chrono::steady_clock::now();
    say(fmt::format("pocketsphinx (English, CPU) \u2013 transcribing {:.0f} s of audio", wav16_length_sec(wav)));
    auto speech = TRY(recognise_speech(wav, RecogniseOptions{std::nullopt, is_cancelled}));
    std::vector<RawWord> raw;
    raw.reserve(speech.words.size());
    for (auto& w : speech.words) raw.push_back({std::move(w.text), w.start, w.end, WordKind::word, std::nullopt});
    Transcript t;
    t.words = build_words(raw, offset);
    t.language = "en";
    t.provider = "pocketsphinx-en-us";
    t.duration = speech.duration;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    say(fmt::format("Offline transcription done in {:.0f} s ({} words, language {})", elapsed, t.words.size(),
                    t.language));
    return t;
}

}  // namespace qb::autoedit
