/*
 * Loads the samples of a WAV file into memory and measures its length, first loud moment and mean
 * level. read_wav_samples goes from chunk to chunk and accepts the data only after a format chunk
 * that announced 16-bit PCM. The measures work on raw sample values, where full scale is 32768.
 */
#include "support/wav_samples.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace qb::test {

double WavSamples::seconds() const {
    return rate == 0 || channels == 0 ? 0.0 : static_cast<double>(samples.size()) / channels / rate;
}

WavSamples read_wav_samples(const std::filesystem::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto le = [&](std::size_t at, int width) {
        std::uint32_t v = 0;
        // Goes from the last byte to the first because the file is little-endian: 44 AC 00 00
        // gives 0xAC44, which is 44100.
        for (int k = width - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
        return v;
    };
    WavSamples out;
    bool pcm16 = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const auto size = le(at + 4, 4);
        if (bytes.compare(at, 4, "fmt ") == 0 && at + 24 <= bytes.size()) {
            out.channels = le(at + 10, 2);
            out.rate = le(at + 12, 4);
            pcm16 = le(at + 8, 2) == 1 && le(at + 22, 2) == 16;
        } else if (bytes.compare(at, 4, "data") == 0) {
            if (!pcm16) return {};
            // The announced size is capped by the bytes really present, so a cut-off file yields
            // the samples it has; an odd last byte is dropped.
            const auto count = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
            out.samples.resize(count);
            std::memcpy(out.samples.data(), bytes.data() + at + 8, count * 2);
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

double sound_onset_sec(const WavSamples& wav) {
    // At 48000 Hz stereo this is 480 * 2 = 960 samples, and the scan below advances by half a
    // window, 5 ms. An empty result has rate 0, hence a zero window and -1.
    const std::size_t window = static_cast<std::size_t>(wav.rate / 100) * std::max<std::uint32_t>(wav.channels, 1);
    if (window == 0) return -1;
    for (std::size_t at = 0; at + window <= wav.samples.size(); at += window / 2) {
        double sum = 0;
        for (std::size_t k = at; k < at + window; ++k) sum += static_cast<double>(wav.samples[k]) * wav.samples[k];
        if (std::sqrt(sum / static_cast<double>(window)) > 3276.8)
            return static_cast<double>(at) / std::max<std::uint32_t>(wav.channels, 1) / wav.rate;
    }
    return -1;
}

double mean_level_db(const WavSamples& wav) {
    double sum = 0;
    for (auto v : wav.samples) sum += static_cast<double>(v) * v;
    const double mean = sum / static_cast<double>(std::max<std::size_t>(wav.samples.size(), 1));
    // The floor of 1e-12 keeps the logarithm finite: silence or an empty list gives about -210 dB.
    return 10 * std::log10(std::max(mean, 1e-12) / (32768.0 * 32768.0));
}

}  // namespace qb::test
