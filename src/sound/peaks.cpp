// The WAV reader of the sound subsystem and the placement of an effect by its loudest instant,
// with the process-wide memory of each file's peak.
#include "sound/sound.hpp"

#include <cstring>
#include <map>

#include "base/base.hpp"
#include "base/guarded.hpp"

namespace qb::sound {

namespace {

// Turns the bytes of a WAV file into mono samples, finds the moment where they carry the most
// energy, and works out how to start a sound so that this moment falls on a wanted time.
// sound_peak_time runs the whole path: it looks in the shared cache, on a miss reads, parses and
// measures the file, stores the result, and then places it. A file that yields no peak is stored
// as none, and default_peak_sec takes its place at placement.
constexpr std::uint16_t format_pcm = 1;
constexpr std::uint16_t format_float = 3;
constexpr std::uint16_t format_extensible = 0xFFFE;

// WAV numbers are stored low byte first. The cast to unsigned char matters where char is signed:
// without it a byte of 0xFF would become -1 and fill the upper bits. There is no bounds check here
// or in u32_at, so the caller must know that the bytes exist.
std::uint16_t u16_at(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32_at(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(u16_at(b, at)) | static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16;
}

struct Format {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits = 0;
};

// One sample of `bytes` per value at `p` on the -1..1 scale; the caller has checked the format.
float sample_at(const unsigned char* p, std::uint16_t tag, std::uint16_t bits) {
    if (tag == format_float) {
        std::uint32_t raw = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        float value = 0.0f;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }
    switch (bits) {
        case 16: return static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8) * 0x1p-15);
        case 24: {
            std::int32_t v = p[0] | p[1] << 8 | p[2] << 16;
            // Sign extension by hand: FF FF FF reads as 0xFFFFFF, and taking away 0x1000000 gives
            // -1.
            if (v & 0x800000) v -= 0x1000000;
            return static_cast<float>(v * 0x1p-23);
        }
        default: {
            auto raw = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                       static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
            // The detour through double holds all 32 bits exactly, so rounding happens once, in
            // the final cast to float.
            return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(raw)) * 0x1p-31);
        }
    }
}

// Lists the tag and width pairs that sample_at can decode. Its float branch reads four bytes
// without looking at the width, and its default case takes any other width as 32 bits, so a new
// pair needs a change in both places.
bool supported(const Format& f) {
    if (f.tag == format_float) return f.bits == 32;
    if (f.tag == format_pcm) return f.bits == 16 || f.bits == 24 || f.bits == 32;
    return false;
}

// The process-wide peaks by path text; none for a file that could not be read.
Guarded<std::map<std::string, std::optional<double>, std::less<>>>& peak_cache() {
    static Guarded<std::map<std::string, std::optional<double>, std::less<>>> cache;
    return cache;
}

}  // namespace

std::optional<WavSamples> read_wav_samples(std::string_view b) {
    // Twenty bytes are the 12-byte RIFF header plus one 8-byte chunk header. The size test comes
    // first because substr throws when its start lies past the end.
    if (b.size() < 20 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
    std::optional<Format> format;
    std::optional<std::string_view> data;
    std::size_t at = 12;
    // `at` never passes the end, since the loop stops when the next chunk would start there;
    // otherwise this unsigned subtraction would wrap to a huge number.
    while (b.size() - at >= 8) {
        auto id = b.substr(at, 4);
        std::uint64_t size = u32_at(b, at + 4);
        std::size_t body = at + 8;
        if (id == "fmt ") {
            // The fields are read at fixed offsets whatever size the chunk declares.
            if (b.size() < body + 16) return std::nullopt;
            Format f;
            f.tag = u16_at(b, body);
            if (f.tag == format_extensible) {
                if (b.size() < body + 26) return std::nullopt;
                f.tag = u16_at(b, body + 24);
            }
            f.channels = u16_at(b, body + 2);
            f.sample_rate = u32_at(b, body + 4);
            f.bits = u16_at(b, body + 14);
            format = f;
        } else if (id == "data") {
            // A declared size larger than what is left is cut to the bytes present, so a truncated
            // file still gives its samples.
            data = b.substr(body, static_cast<std::size_t>(std::min<std::uint64_t>(size, b.size() - body)));
        }
        // Chunks start on even offsets: a size of 5 is followed by one padding byte, so the next
        // header is at body + 6.
        std::uint64_t next = static_cast<std::uint64_t>(body) + size + (size & 1);
        if (next >= b.size()) break;
        at = static_cast<std::size_t>(next);
    }
    if (!format || !data || format->sample_rate == 0 || format->bits == 0 || !supported(*format)) return std::nullopt;

    std::size_t sample_bytes = (format->bits + 7u) / 8u;
    // A channel count of 0 is read as mono, which also keeps frame_bytes above zero for the
    // division below.
    std::size_t channels = format->channels < 2 ? 1 : format->channels;
    std::size_t frame_bytes = sample_bytes * channels;
    WavSamples wav;
    wav.sample_rate = format->sample_rate;
    // Whole frames only; an incomplete one at the end is dropped.
    std::size_t frames = data->size() / frame_bytes;
    wav.samples.reserve(frames);
    const auto* p = reinterpret_cast<const unsigned char*>(data->data());
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c)
            sum += sample_at(p + f * frame_bytes + c * sample_bytes, format->tag, format->bits);
        wav.samples.push_back(sum / static_cast<float>(channels));
    }
    return wav;
}

std::optional<double> loudest_instant(const WavSamples& wav) {
    const std::size_t n = wav.samples.size();
    if (n == 0 || wav.sample_rate == 0) return std::nullopt;
    const double rate = wav.sample_rate;
    // The window is 25 ms and moves in steps of 2.5 ms: at 48000 Hz, 1200 and 120 samples. The
    // floor of 1 keeps very low rates from giving an empty window or a loop that does not advance.
    auto window = std::max<std::size_t>(1, static_cast<std::size_t>(rate * 0.025));
    auto step = std::max<std::size_t>(1, static_cast<std::size_t>(rate * 0.0025));
    if (window >= n) return static_cast<double>(n) / rate / 2.0;
    // Running totals of the squared samples make the energy of a window one subtraction, whatever
    // its length.
    std::vector<double> sums(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + static_cast<double>(wav.samples[i]) * wav.samples[i];
    std::size_t best = 0;
    double best_energy = -1.0;
    for (std::size_t s = 0; s + window <= n; s += step) {
        double energy = sums[s + window] - sums[s];
        // Only a strictly louder window replaces the first loudest one.
        if (energy > best_energy) {
            best_energy = energy;
            best = s;
        }
    }
    // The answer is the middle of the window: best = 4800 at 48000 Hz gives (4800 + 600) / 48000 =
    // 0.1125 s.
    return (static_cast<double>(best) + static_cast<double>(window / 2)) / rate;
}

// A peak 0.3 s into the file and a hit at 2.0 s give start 1.7 and in_sec 0. With the hit at 0.1 s
// the sound would have to start before zero, so start stays 0 and in_sec skips the first 0.2 s.
PeakPlacement place_peak(double peak_sec, double hit_sec) {
    PeakPlacement placement;
    placement.start = hit_sec - peak_sec >= 0.0 ? hit_sec - peak_sec : 0.0;
    placement.in_sec = hit_sec < peak_sec ? peak_sec - hit_sec : 0.0;
    return placement;
}

PeakPlacement sound_peak_time(const std::filesystem::path& path, double hit_sec) {
    const std::string& key = path.native();
    std::optional<double> peak;
    // Kept apart from `peak`, because a stored none is also a hit and must not cause the file to
    // be read again.
    bool cached = false;
    {
        auto cache = peak_cache().lock();
        if (auto it = cache->find(key); it != cache->end()) {
            peak = it->second;
            cached = true;
        }
    }
    if (!cached) {
        // The file is read and analysed without the lock; two threads may both do it.
        if (auto bytes = base::read_file(path))
            if (auto wav = read_wav_samples(*bytes)) peak = loudest_instant(*wav);
        peak_cache().lock()->insert_or_assign(key, peak);
    }
    return place_peak(peak.value_or(default_peak_sec), hit_sec);
}

}  // namespace qb::sound
