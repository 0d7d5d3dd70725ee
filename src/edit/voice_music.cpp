// The narration's level, the music bed with its volume curve (a lift after the opening line, a
// push before the climax, a short silence before the turn of the story), the lengths of clips
// left open, and the WAV length reader with its process-wide cache.
#include <sys/stat.h>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "edit/phases.hpp"
#include "production/production.hpp"

namespace qb::edit {

namespace {

// Reads four bytes, lowest first. The caller must make sure that at + 4 lies within the text. The
// cast to unsigned char stops bytes from 0x80 up from being sign-extended into the higher bits.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// The gain of a volume curve at a time: linear between keys, held before the first and after
// the last.
double gain_at(const std::vector<timeline::AutomationKey>& keys, double t) {
    if (keys.empty()) return 0.0;
    if (t <= keys.front().time_sec) return keys.front().gain_db;
    // The keys must ascend in time, so the first key at or after t closes the segment that holds
    // it.
    for (std::size_t k = 1; k < keys.size(); ++k) {
        const auto& a = keys[k - 1];
        const auto& b = keys[k];
        if (t <= b.time_sec) {
            if (b.time_sec <= a.time_sec) return b.gain_db;
            return a.gain_db + (b.gain_db - a.gain_db) * (t - a.time_sec) / (b.time_sec - a.time_sec);
        }
    }
    return keys.back().gain_db;
}

// Stable, so keys with the same time keep the order in which they were added.
void sort_keys(std::vector<timeline::AutomationKey>& keys) {
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.time_sec < b.time_sec; });
}

// An empty length is an answer too: it remembers that this version of the file has a header that
// gives no duration.
struct CachedLength {
    std::string signature;
    std::optional<double> seconds;
};

// Guards the map below; hold it for as long as a reference or iterator into the map is in use.
std::mutex& length_cache_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<std::string, CachedLength>& length_cache() {
    static std::map<std::string, CachedLength> cache;
    return cache;
}

}  // namespace

// Walks the chunks after the 12-byte RIFF header and divides the data size by the byte rate:
// 192000 bytes at 96000 per second are 2 s. The "fmt " chunk must come before "data", and the
// "data" chunk's header must lie within head, else there is no answer.
std::optional<double> wav_duration_from_header(std::string_view head, std::uint64_t file_size) {
    if (head.size() < 20 || head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "WAVE") return std::nullopt;
    std::uint32_t byte_rate = 0;
    std::size_t at = 12;
    while (at + 8 <= head.size()) {
        const std::string_view id = head.substr(at, 4);
        const std::uint32_t size = le32(head, at + 4);
        const std::size_t data = at + 8;
        if (id == "fmt " && data + 12 <= head.size()) byte_rate = le32(head, data + 8);
        if (id == "data") {
            if (byte_rate == 0) return std::nullopt;
            double bytes = static_cast<double>(size);
            // A size of 0 or all ones is treated as not filled in, so the rest of the file counts
            // as sound.
            if (size == 0 || size == 0xFFFFFFFFu)
                bytes = file_size > data ? static_cast<double>(file_size - data) : 0.0;
            return bytes / static_cast<double>(byte_rate);
        }
        // Chunks are padded to an even length: after a body of 5 bytes the next chunk starts 6
        // bytes on.
        at = data + size + (size & 1u);
    }
    return std::nullopt;
}

std::optional<double> wav_duration_cached(const std::filesystem::path& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
    const std::string key = path.string();
    // Size and modification time to the nanosecond; when either changes, the entry under the same
    // path is read anew and replaced.
    const std::string signature =
        fmt::format("{}:{}.{}", static_cast<long long>(facts.st_size), static_cast<long long>(facts.st_mtim.tv_sec),
                    static_cast<long long>(facts.st_mtim.tv_nsec));
    {
        std::lock_guard lock(length_cache_mutex());
        auto found = length_cache().find(key);
        if (found != length_cache().end() && found->second.signature == signature) return found->second.seconds;
    }
    std::string head(4096, '\0');
    std::ifstream in(path, std::ios::binary);
    // A failed open is not stored, so the next call tries again.
    if (!in) return std::nullopt;
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cuts the buffer to what was read, so that the zeros behind a short file are not parsed as
    // chunks.
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    auto seconds = wav_duration_from_header(head, static_cast<std::uint64_t>(facts.st_size));
    // The lock is not held during the read; two callers that both miss read the file twice, and
    // the later store wins.
    std::lock_guard lock(length_cache_mutex());
    length_cache()[key] = CachedLength{signature, seconds};
    return seconds;
}

// The mean loudness of the first four usable voice files at most, plus 2.0: -20 and -18 give -17.
// add_music_clip sets the music against this level.
std::optional<double> measure_voice_level(const FinishPhase& phase) {
    if (!phase.ffmpeg) return std::nullopt;
    int measured = 0;
    double sum = 0.0;
    int counted = 0;
    for (const auto& story : phase.scenes) {
        if (measured >= 4) break;
        if (!story.voice || !is_usable_file(story.voice->path)) continue;
        // Counted before the loudness is known, so a file at or below -60 uses up one of the four
        // measurements but stays out of the mean.
        ++measured;
        const double lufs = phase.loudness(story.voice->path);
        if (lufs > -60.0) {
            sum += lufs;
            ++counted;
        }
    }
    if (counted == 0) return std::nullopt;
    return sum / counted + 2.0;
}

// Builds the curve in order: opening lift, push to the climax, return to 0 dB, then the dip cut
// into the finished curve. An empty result means there is no dip; the clip may still have been
// added. starts and voice_offsets must cover the scenes.
std::optional<MusicDip> add_music_clip(const FinishPhase& phase, std::optional<double> voice_level,
                                       timeline::Timeline& timeline) {
    const auto& production = phase.production;
    if (!production.music_path || production.music_path->empty()) return std::nullopt;
    const EditPlan& plan = phase.plan;
    const auto& map = plan.music.map;
    const auto& scenes = phase.scenes;
    const double end = phase.end;
    const double music_db = production.overrides.music_db;

    double gain = music_db - 8.0;
    // Places the music 8 dB under the voice: voice -17 and music -14 give -11. The limits of -30
    // and 6 apply before music_db is added, so the user's override can go past them.
    if (voice_level && map && map->lufs > -60.0)
        gain = std::min(6.0, std::max(-30.0, *voice_level - 8.0 - map->lufs)) + music_db;

    std::vector<timeline::AutomationKey> keys{{0.0, 0.0}};
    if (!scenes.empty() && scenes[0].voice) {
        const double e = phase.starts[0] + plan.voice_offsets[0] + scenes[0].voice->duration_sec;
        // The lift is used only when the opening line ends after 1 s and within the first 40% of
        // the piece.
        if (e > 1.0 && e < 0.4 * end) {
            std::optional<double> swell;
            if (plan.music.pulse && map)
                for (double d : map->downbeats) {
                    // Downbeats are times in the music file; subtracting the offset gives timeline
                    // time, as the clip starts at 0 with in_sec at that offset.
                    const double at = d - plan.music.offset;
                    if (at >= e + 0.05 && at <= e + 1.6) {
                        swell = at;
                        break;
                    }
                }
            const double b = swell.value_or(e + 0.35);
            // Without a fitting downbeat, a line ending at 4.0 s holds -6 dB until 3.9 s and
            // reaches 0 dB at 4.35 s. A downbeat at 5.2 s moves the rise to 4.7 to 5.2 s.
            keys = {{0.0, -6.0}, {std::max(b - 0.5, e - 0.1), -6.0}, {b, 0.0}};
        }
    }

    std::optional<std::size_t> climax;
    for (std::size_t i = 0; i < scenes.size(); ++i)
        if (scenes[i].intensity >= 0.8) {
            climax = i;
            break;
        }
    if (!climax && scenes.size() >= 2) climax = scenes.size() - 2;
    if (climax && phase.starts[*climax] >= 4.0) {
        const double t = phase.starts[*climax];
        const double d = std::max(t - 3.0, 0.5);
        // The push is left out when its ramp would start before the lift is over, since the two
        // would mix.
        bool after_all = std::all_of(keys.begin(), keys.end(), [&](const auto& k) { return d > k.time_sec; });
        if (after_all) {
            keys.push_back({d, 0.0});
            keys.push_back({t, 2.0});
        }
    }
    keys.push_back({std::max(end - 2.5, 0.5), 0.0});
    // In a short piece the closing key can fall before the climax key, and gain_at needs them in
    // order.
    sort_keys(keys);

    std::optional<MusicDip> dip;
    auto turn = std::find_if(plan.moments.begin(), plan.moments.end(),
                             [](const SurpriseMoment& m) { return m.kind == MomentKind::turn; });
    if (turn != plan.moments.end() && turn->scene < scenes.size()) {
        const std::size_t c = turn->scene;
        const double v = phase.starts[c] + plan.voice_offsets[c];
        double p = 0.05;
        if (c > 0 && scenes[c - 1].voice)
            p = phase.starts[c - 1] + plan.voice_offsets[c - 1] + scenes[c - 1].voice->duration_sec + 0.05;
        const bool story_rules = plan.switches.story_cut_rules;
        // The dip ends where the turn's voice starts and begins no earlier than 0.05 s after the
        // previous line ends. With the voice at 20.0 s and the previous line over at 19.5 s it
        // runs from 19.55 s; a gap under 0.25 s gets no dip.
        const double a = std::max(v - (story_rules ? 1.2 : 0.6), p);
        if (v - a >= 0.25) {
            // Both gains are read before keys are erased, so the curve leaves and rejoins at the
            // values it had there.
            const double g0 = gain_at(keys, a - 0.04);
            const double g1 = gain_at(keys, v + 0.15);
            // A key left inside the span would bend the low stretch.
            std::erase_if(keys, [&](const auto& k) { return k.time_sec >= a - 0.04 && k.time_sec <= v + 0.15; });
            const double low = story_rules ? g0 - 10.0 : -40.0;
            keys.push_back({a - 0.04, g0});
            keys.push_back({a, low});
            keys.push_back({v - 0.02, low});
            keys.push_back({v + 0.15, g1});
            sort_keys(keys);
            dip = MusicDip{a, v};
        }
    }

    timeline::AudioClip clip;
    clip.id = "music";
    clip.kind = timeline::AudioKind::music;
    clip.path = *production.music_path;
    clip.start = 0.0;
    clip.in_sec = plan.music.offset;
    clip.duration = end;
    clip.volume_db = gain;
    clip.fade_in = plan.music.offset > 0.5 ? 1.5 : 1.0;
    clip.fade_out = plan.music.fade_out;
    clip.automation = std::move(keys);
    timeline.audio.push_back(std::move(clip));
    return dip;
}

// Clips that already have a length are left alone. A voice clip finds its scene by the id "<scene
// id>-vo"; an effect is read from its WAV header and stays open when that fails, as do clips of
// other kinds.
void fill_open_lengths(const FinishPhase& phase, timeline::Timeline& timeline) {
    for (auto& clip : timeline.audio) {
        if (clip.duration) continue;
        if (clip.kind == timeline::AudioKind::voice) {
            for (const auto& story : phase.scenes)
                if (story.voice && story.id + "-vo" == clip.id) {
                    clip.duration = std::max(story.voice->duration_sec - clip.in_sec, 0.0);
                    break;
                }
        } else if (clip.kind == timeline::AudioKind::sfx) {
            // An effect is also cut at the end of the piece: 5 s of sound starting at 28 s of 30 s
            // gets 2 s.
            if (auto length = wav_duration_cached(clip.path))
                clip.duration = std::min(std::max(*length - clip.in_sec, 0.0), std::max(phase.end - clip.start, 0.0));
        }
    }
}

}  // namespace qb::edit
