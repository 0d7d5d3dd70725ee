// The offline engine of word transcription: the in-process English recogniser on the WAV, its
// words through the shared rules. It hears English only: another language the user chose is
// refused, and speech left to detection is transcribed as English with a note that says so.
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
    if (auto refused = offline_language_refusal(language)) return fail(std::move(*refused));
    TRY(check_speech_model());
    // The recogniser cannot tell one language from another: speech left to detection is taken to
    // be English, and the log says so.
    if (!language || is_detect_language(*language))
        say("Offline transcription understands English only \u2013 the speech is taken to be English. For another "
            "language, choose it in the options and transcribe with ORVANTE Cloud (My profile).");
    const auto started = std::chrono::steady_clock::now();
    say(fmt::format("pocketsphinx (English, CPU) \u2013 transcribing {:.0f} s of audio", wav16_length_sec(wav)));
    auto speech = TRY(recognise_speech(wav, RecogniseOptions{std::nullopt, is_cancelled}));
    std::vector<RawWord> raw;
    raw.reserve(speech.words.size());
    for (auto& w : speech.words)
        raw.push_back({std::move(w.text), w.start, w.end, WordKind::word, std::nullopt, w.confidence});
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
