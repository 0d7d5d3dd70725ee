// The samples of a 16-bit PCM WAV file as ffmpeg writes them (its chunks walked to the data), and
// the few measures the tests of extracted sound take of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qb::test {

struct WavSamples {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    // Interleaved when there are several channels.
    std::vector<std::int16_t> samples;

    double seconds() const;
};

// Empty samples when the file cannot be read as a 16-bit PCM WAV.
WavSamples read_wav_samples(const std::filesystem::path& wav);

// The second at which the sound first gets loud: the first 10 ms window whose level is over a
// tenth of full scale; -1 when it never does.
double sound_onset_sec(const WavSamples& wav);

// The mean power of all samples in dB of full scale.
double mean_level_db(const WavSamples& wav);

}  // namespace qb::test
