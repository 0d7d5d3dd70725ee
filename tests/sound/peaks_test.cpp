// The WAV reader on hand-made files of every layout it must accept or refuse, and the loudest
// instant and placement of an effect on sample lists.
#include <cstring>

#include <gtest/gtest.h>

#include "sound/sound.hpp"

namespace qb::sound {
namespace {

std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) {
    return le16(static_cast<std::uint16_t>(v & 0xFFFF)) + le16(static_cast<std::uint16_t>(v >> 16));
}
std::string le24(std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    return {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF), static_cast<char>((u >> 16) & 0xFF)};
}
std::string f32(float v) {
    std::uint32_t raw = 0;
    std::memcpy(&raw, &v, 4);
    return le32(raw);
}

// A chunk with its pad byte when the body's size is odd; `declared` overrides the size field.
std::string chunk(std::string_view id, std::string_view body, std::optional<std::uint32_t> declared = std::nullopt) {
    std::string out(id);
    out += le32(declared.value_or(static_cast<std::uint32_t>(body.size())));
    out += body;
    if (body.size() % 2 == 1) out += '\0';
    return out;
}

std::string fmt_chunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                      std::optional<std::uint16_t> sub_format = std::nullopt) {
    std::uint16_t bytes = static_cast<std::uint16_t>((bits + 7) / 8);
    std::string body = le16(sub_format ? 0xFFFE : tag) + le16(channels) + le32(rate) + le32(rate * channels * bytes) +
                       le16(static_cast<std::uint16_t>(channels * bytes)) + le16(bits);
    if (sub_format) {
        // cbSize, valid bits, channel mask, then the sub-format GUID whose first two bytes count.
        body += le16(22) + le16(bits) + le32(4) + le16(*sub_format) +
                std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    return chunk("fmt ", body);
}

std::string riff(std::string_view chunks) {
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + std::string(chunks);
}

struct WavCase {
    std::string_view name;
    std::string bytes;
    std::optional<WavSamples> expected;
};

TEST(WavReader, ReadsEveryLayoutItMustAndRefusesTheRest) {
    const std::string pcm16 = le16(0) + le16(16384) + le16(0x8000);
    const WavCase cases[] = {
        {"16-bit mono", riff(fmt_chunk(1, 1, 48000, 16) + chunk("data", pcm16)),
         WavSamples{48000, {0.0f, 0.5f, -1.0f}}},
        {"16-bit stereo averages its channels",
         riff(fmt_chunk(1, 2, 44100, 16) + chunk("data", le16(16384) + le16(0) + le16(0xC000) + le16(0xC000))),
         WavSamples{44100, {0.25f, -0.5f}}},
        {"24-bit mono", riff(fmt_chunk(1, 1, 22050, 24) + chunk("data", le24(0x400000) + le24(-0x800000))),
         WavSamples{22050, {0.5f, -1.0f}}},
        {"32-bit integer", riff(fmt_chunk(1, 1, 8000, 32) + chunk("data", le32(0x40000000) + le32(0xC0000000))),
         WavSamples{8000, {0.5f, -0.5f}}},
        {"32-bit float", riff(fmt_chunk(3, 1, 16000, 32) + chunk("data", f32(0.25f) + f32(-0.75f))),
         WavSamples{16000, {0.25f, -0.75f}}},
        {"extensible 24-bit integer",
         riff(fmt_chunk(0, 1, 48000, 24, std::uint16_t{1}) + chunk("data", le24(0x400000) + le24(0x200000))),
         WavSamples{48000, {0.5f, 0.25f}}},
        {"fmt after data", riff(chunk("data", pcm16) + fmt_chunk(1, 1, 48000, 16)),
         WavSamples{48000, {0.0f, 0.5f, -1.0f}}},
        {"an odd-sized chunk before data, with its pad byte",
         riff(fmt_chunk(1, 1, 48000, 16) + chunk("LIST", "abc") + chunk("data", pcm16)),
         WavSamples{48000, {0.0f, 0.5f, -1.0f}}},
        {"a later data chunk replaces an earlier one",
         riff(fmt_chunk(1, 1, 48000, 16) + chunk("data", pcm16) + chunk("data", le16(16384))),
         WavSamples{48000, {0.5f}}},
        {"a data chunk that runs past the end is cut there",
         riff(fmt_chunk(1, 1, 48000, 16) + chunk("data", le16(16384) + le16(16384), 100)),
         WavSamples{48000, {0.5f, 0.5f}}},
        {"a partial frame at the end is ignored",
         riff(fmt_chunk(1, 2, 48000, 16) + chunk("data", le16(16384) + le16(16384) + le16(16384))),
         WavSamples{48000, {0.5f}}},
        {"data shorter than one frame", riff(fmt_chunk(1, 2, 48000, 16) + chunk("data", le16(1))),
         WavSamples{48000, {}}},
        {"8-bit PCM", riff(fmt_chunk(1, 1, 48000, 8) + chunk("data", "\x80\x90")), std::nullopt},
        {"64-bit float", riff(fmt_chunk(3, 1, 48000, 64) + chunk("data", std::string(16, '\0'))), std::nullopt},
        {"ADPCM", riff(fmt_chunk(2, 1, 48000, 4) + chunk("data", pcm16)), std::nullopt},
        {"extensible float at 24 bits", riff(fmt_chunk(0, 1, 48000, 24, std::uint16_t{3}) + chunk("data", le24(1))),
         std::nullopt},
        {"no fmt chunk", riff(chunk("data", pcm16)), std::nullopt},
        {"no data chunk", riff(fmt_chunk(1, 1, 48000, 16)), std::nullopt},
        {"a sample rate of 0", riff(fmt_chunk(1, 1, 0, 16) + chunk("data", pcm16)), std::nullopt},
        {"an fmt chunk cut short", riff(chunk("data", pcm16) + std::string("fmt ") + le32(16) + le16(1) + le16(1)),
         std::nullopt},
        {"not RIFF", "RIFX" + riff(fmt_chunk(1, 1, 48000, 16) + chunk("data", pcm16)).substr(4), std::nullopt},
        {"not WAVE", "RIFF" + le32(20) + "AVI " + std::string(16, '\0'), std::nullopt},
        {"fewer than 20 bytes", "RIFF" + le32(4) + "WAVE", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_wav_samples(c.bytes), c.expected) << c.name;
}

WavSamples silence(std::uint32_t rate, std::size_t count) { return WavSamples{rate, std::vector<float>(count, 0.0f)}; }

TEST(LoudestInstant, A48kHzFileHasA1200SampleWindowAnd120SampleStep) {
    // A burst exactly one window long on a step boundary: only a 1200-sample window stepped by
    // 120 samples puts the middle of the loudest window at the burst's middle.
    auto wav = silence(48000, 48000);
    for (std::size_t i = 12000; i < 13200; ++i) wav.samples[i] = 0.8f;
    EXPECT_DOUBLE_EQ(*loudest_instant(wav), 12600.0 / 48000.0);
}

TEST(LoudestInstant, ShorterThanOneWindowIsItsMiddle) {
    auto wav = silence(48000, 1000);
    wav.samples[10] = 1.0f;
    EXPECT_NEAR(*loudest_instant(wav), 0.0104, 0.00005);
    EXPECT_EQ(loudest_instant(silence(48000, 0)), std::nullopt);
}

TEST(LoudestInstant, AClickInSilenceAndTheFirstOfEqualWindows) {
    auto wav = silence(48000, 96000);
    wav.samples[48000] = 1.0f;
    EXPECT_NEAR(*loudest_instant(wav), 1.0, 0.0125);
    // Two equal bursts: the earlier one wins.
    auto twice = silence(48000, 96000);
    for (std::size_t i = 24000; i < 25200; ++i) twice.samples[i] = 0.5f;
    for (std::size_t i = 72000; i < 73200; ++i) twice.samples[i] = 0.5f;
    EXPECT_DOUBLE_EQ(*loudest_instant(twice), 24600.0 / 48000.0);
}

TEST(PeakPlacement, TheHitLandsOnThePeak) {
    EXPECT_EQ(place_peak(1.0, 3.0), (PeakPlacement{2.0, 0.0}));
    auto early = place_peak(0.3, 0.02);
    EXPECT_EQ(early.start, 0.0);
    EXPECT_NEAR(early.in_sec, 0.28, 1e-12);
    EXPECT_EQ(place_peak(0.05, 0.05), (PeakPlacement{0.0, 0.0}));
}

}  // namespace
}  // namespace qb::sound
