// The offline English speech recogniser: libpocketsphinx with the pocketsphinx-en-us model, run
// inside the process on a 16 kHz mono 16-bit WAV fed in half-second blocks, so that a cancel is
// seen between blocks. Open recognition cuts the recording into pieces in its pauses and hears
// them on several decoders at once, one per thread. The offline transcription uses it, and so
// does the cloud stand-in's speech-to-text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace qb::autoedit {

// The Debian package that brings the model.
inline constexpr std::string_view speech_model_package = "pocketsphinx-en-us";

// The model folder in use: the one set below, else the package's own
// "/usr/share/pocketsphinx/model/en-us".
std::filesystem::path speech_model_dir();
// Points the recogniser at another model folder (nullopt: the package's); for tests and the
// stand-in's command line.
void set_speech_model_dir(std::optional<std::filesystem::path> dir);
// Tool "The offline speech model is missing ({dir}) – install the Debian package
// pocketsphinx-en-us." when the folder lacks the acoustic model, the language model or the
// dictionary.
Status check_speech_model();

// One recognised word; seconds from the start of the WAV.
struct RecognisedWord {
    std::string text;
    double start = 0.0;
    double end = 0.0;
    // The decoder's posterior probability of the word over its utterance's other readings, 0 to
    // 1: a word it heard clearly is near 1, a guess in noise or unclear speech near 0.
    double confidence = 1.0;
};

// What the recogniser heard.
struct RecognisedSpeech {
    std::vector<RecognisedWord> words;
    // Seconds of audio read.
    double duration = 0.0;
    // Where the recording was cut into pieces heard apart, in seconds: words are owned by the
    // piece their middle falls in. Empty when it was heard whole.
    std::vector<double> cuts;
    // How many decoders heard it side by side.
    std::size_t decoders = 1;
};

// How to recognise.
struct RecogniseOptions {
    // When set, the speech is aligned to this known text (a grammar of exactly these words, in
    // order) instead of being recognised openly; words the dictionary lacks are left out.
    std::optional<std::string> known_text;
    // Looked at between blocks, by every decoder's thread (never by two at once); true ends the
    // run with Cancelled.
    std::function<bool()> is_cancelled;
    // Open recognition hears the recording in pieces cut in its pauses, side by side; false hears
    // it from start to end on one decoder. A known text is always heard whole: its grammar runs
    // from its first word to its last, and which words fall in which piece is not known before.
    bool in_pieces = true;
    // At most this many decoders at once; 0: one per usable thread, as free memory allows.
    std::size_t decoders = 0;
};

// Recognises the speech of a RIFF/WAVE file of 16 kHz mono 16-bit PCM. Tool errors for another
// format, a missing model or a decoder that does not start; Io when the file cannot be read.
// Silence and noise tokens are dropped and alternative pronunciation marks ("(2)") removed.
Result<RecognisedSpeech> recognise_speech(const std::filesystem::path& wav, const RecogniseOptions& options = {});

}  // namespace qb::autoedit
