// What the narration integration tests share: one application state for the whole process (the
// catalogue and the cloud voice read the running program's settings), its data folder as the
// voice data folder, and readers of what ffprobe and silencedetect say about a WAV.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "state/app_state.hpp"
#include "voice/voice.hpp"

namespace qb::voice::test {

// The process's state, published once before the first test.
std::shared_ptr<AppState> shared_state();
// Makes the process-wide cloud session one that is signed out and keeps its entries in memory,
// so that no test reaches the desktop keyring.
void install_signed_out_session();

// The stream of a WAV as ffprobe sees it.
struct WavInfo {
    std::string codec;
    int sample_rate = 0;
    int channels = 0;
    double duration_sec = 0.0;
};
WavInfo probe_wav(const std::filesystem::path& file);

// Where silencedetect hears the first sound: the end of a leading silence, else 0.
double first_sound_sec(const std::filesystem::path& file);

// The checks every finished voice must pass: 48 kHz mono s16, one word per white-space word of
// the text, in order and ascending, the first word within 0.1 s of the first sound.
void expect_finished_voice(const VoiceResult& result, const std::string& normalized_text);

// The samples of a rate key in the process's speaking_rates.json (0 when absent).
std::uint32_t stored_samples(std::string_view rate_key);

}  // namespace qb::voice::test
