// Room tone and nature beds under the picture: a name per scene (the foley library's proposal,
// else keywords in the scene's texts, else the name of the scene before in the same section),
// neighbouring scenes joined into beds, and each bed cut from one prepared file into
// overlapping pieces levelled against the narration.
#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "base/text.hpp"
#include "edit/phases.hpp"
#include "production/production.hpp"
#include "sound/foley.hpp"

namespace qb::edit {

namespace {

// Chooses a background sound name for each scene and turns runs of scenes with the same name into
// audio clips on the timeline. The keyword table and its matcher are the fallback for scenes where
// the sound library proposes nothing. add_ambience works in passes that each need the one before:
// names per scene, joined segments, short segments absorbed or dropped, then overlapping pieces.
// The pieces gather in a local list, so the timeline changes only once all of them are built.
struct AmbienceRow {
    std::string_view name;
    std::initializer_list<std::string_view> keywords;
};

// Several keywords carry a trailing blank so that they match whole words only.
const AmbienceRow ambience_rows[] = {
    {"amb_rain", {"déšť", "dešt", "liják", "bouř", "rain", "storm", "downpour"}},
    {"amb_ocean", {"moře",    "moři", "mořsk", "oceán", "vlny",  "vln ", "přístav", "loď",   "lodi",  "lodí", "pláž",
                   "pobřeží", "sea ", "ocean", "waves", "harbo", "ship", "boat",    "shore", "beach", "coast"}},
    {"amb_fire",
     {"oheň", "ohně", "ohni", "plamen", "požár", "hoří", "svíčk", "pochod", "krb", "fire", "flame", "candle", "torch",
      "burning", "blaze"}},
    {"amb_wind",
     {"vítr", "větr", "vichř", "poušť", "pouště", "na horách", "sníh", "sněh", "mráz", "pustin", "wind", "desert",
      "mountain", "snow", "blizzard", "arctic", "tundra", "steppe"}},
    {"amb_city",
     {"město", "města", "městě", "ulic", "náměst", "tržiš", "davy", "dav ", "provoz", "city", "street", "market",
      "square", "crowd", "town", "traffic", "avenue"}},
    {"amb_nature",
     {"les ", "lesa", "lese", "lesy", "park", "zahrad", "louk", "vesnic", "ptác", "ptáci", "příro", "forest", "garden",
      "meadow", "village", "birds", "woods", "countryside"}},
    {"amb_room", {"místnost", "pokoj",  "kancelář",   "sál",       "kostel",    "katedrál", "knihovn",
                  "vězen",    "hrad",   "chrám",      "laboratoř", "uvnitř",    "svatyn",   "room",
                  "interior", "office", "hall",       "church",    "cathedral", "library",  "chamber",
                  "prison",   "castle", "laboratory", "inside",    "candlelit", "shrine",   "chapel"}},
};

// A stretch of the timeline, in seconds, that carries one sound name.
struct Segment {
    std::string name;
    double start = 0.0;
    double end = 0.0;
};

// The built-in bed whose keywords the scene's texts name most often; the earlier row on ties.
std::optional<std::string> ambience_by_keywords(const production::StoryScene& scene) {
    std::string queries;
    for (const auto& q : scene.search_queries) {
        if (!queries.empty()) queries += ' ';
        queries += q;
    }
    // Lower case because the keywords are; the blanks keep words of neighbouring texts from
    // running together.
    const std::string text = base::to_lower(
        fmt::format("{} {} {} {}", scene.narration, scene.visual, queries, scene.cine ? scene.cine->shot : ""));
    std::optional<std::string> choice;
    int best = 0;
    for (const auto& row : ambience_rows) {
        // A keyword counts once however often it occurs. "A storm over the ocean waves" gives
        // amb_rain 1 and amb_ocean 2, so amb_ocean wins.
        int score = 0;
        for (auto keyword : row.keywords)
            if (text.find(keyword) != std::string::npos) ++score;
        // Starting from 0, a row without a hit is never chosen, and a text without hits returns no
        // name.
        if (score > best) {
            best = score;
            choice = std::string(row.name);
        }
    }
    return choice;
}

}  // namespace

void add_ambience(const FinishPhase& phase, std::optional<double> voice_level, timeline::Timeline& timeline) {
    if (!phase.ffmpeg) return;
    const auto& scenes = phase.scenes;
    // The shorter list bounds the indices below; phase.starts must hold at least this many entries
    // too.
    const std::size_t n = std::min(scenes.size(), timeline.scenes.size());

    std::vector<std::optional<std::string>> names(n);
    const auto prepared = [&](std::string_view name) { return phase.sound(name).has_value(); };
    for (std::size_t i = 0; i < n; ++i) {
        // A blackout scene stays unnamed, which also stops the next scene from inheriting a name
        // across it.
        if (scenes[i].visual_mode == "blackout") continue;
        names[i] = sound::pick_library_sound(scenes, i, prepared);
        if (!names[i]) names[i] = ambience_by_keywords(scenes[i]);
        // Names are filled in scene order, so one name can carry through several scenes of a
        // section.
        if (!names[i] && i > 0 && scenes[i].section_id == scenes[i - 1].section_id) names[i] = names[i - 1];
    }

    std::vector<Segment> segments;
    for (std::size_t i = 0; i < n; ++i) {
        if (!names[i]) continue;
        const double start = phase.starts[i];
        const double end = std::min(start + timeline.scenes[i].duration, phase.end);
        // The 0.05 s slack joins scenes whose times differ slightly: 0–4 and 4.03–9 become 0–9.
        if (!segments.empty() && segments.back().name == *names[i] && segments.back().end + 0.05 >= start)
            segments.back().end = end;
        else
            segments.push_back({*names[i], start, end});
    }

    std::vector<Segment> kept;
    for (auto& segment : segments) {
        const bool touches = !kept.empty() && segment.start - kept.back().end < 0.1;
        // A segment under 3 s is covered by the bed it touches, or dropped if there is none. Rain
        // 0–10, city 10–12, rain 12–20 ends as rain 0–20, the last part joining in the branch
        // below.
        if (segment.end - segment.start < 3.0) {
            if (touches) kept.back().end = segment.end;
        } else if (touches && kept.back().name == segment.name) {
            kept.back().end = segment.end;
        } else {
            kept.push_back(std::move(segment));
        }
    }

    std::vector<timeline::AudioClip> clips;
    std::set<std::string> used;
    for (std::size_t s = 0; s < kept.size(); ++s) {
        const auto& segment = kept[s];
        auto path = phase.sound(segment.name);
        if (!path) continue;
        // A file whose length cannot be read is treated as 20 s long.
        const double length = wav_duration_cached(*path).value_or(20.0);
        if (length < 4.0) continue;
        const double loudness = phase.loudness(*path);
        if (loudness < -60.0) continue;
        double gain = -30.0;
        if (voice_level) {
            const double below = phase.plan.switches.cinematic ? 28.0 : 30.0;
            // With the voice at -16, a file at -25 and no cinematic switch, the gain is -16 - 30 +
            // 25 = -21. Without a voice level the fixed -30 stays.
            gain = std::min(6.0, std::max(-40.0, *voice_level - below - loudness));
        }
        const bool last_segment = s + 1 == kept.size();
        // Inner edges reach out half a second, so beds meeting at 10 s overlap from 9.5 to 10.5.
        const double from = s == 0 ? segment.start : std::max(segment.start - 0.5, 0.0);
        const double to = std::min(last_segment ? segment.end : segment.end + 0.5, phase.end);
        double t = from;
        for (int j = 0; t < to - 0.3; ++j) {
            const double len = std::min(to - t, length);
            // A later piece shorter than the file starts elsewhere in it, so the repeat is less
            // obvious. The remainder keeps the offset below the spare length, so the piece ends
            // within the file.
            const double in_sec = j > 0 && length - len >= 0.5 ? std::fmod(7.3 * j, length - len) : 0.0;
            const bool last_piece = t + len >= to - 0.01;
            timeline::AudioClip clip;
            clip.id = fmt::format("{}|amb{}", segment.name, clips.size());
            clip.kind = timeline::AudioKind::sfx;
            clip.path = path->string();
            clip.start = t;
            clip.in_sec = in_sec;
            clip.duration = len;
            clip.volume_db = gain;
            // Inner fades last as long as the 1.5 s overlap of pieces; the bed's outer edges use
            // 1.2 s.
            clip.fade_in = j == 0 ? 1.2 : 1.5;
            clip.fade_out = last_piece ? 1.2 : 1.5;
            clips.push_back(std::move(clip));
            used.insert(segment.name);
            if (last_piece) break;
            // A 20 s file under a bed from 0 to 30 gives pieces at 0 and 18.5; the second lasts
            // 11.5 s and is read from 7.3 s.
            t += std::max(len - 1.5, 1.0);
        }
    }
    if (clips.empty()) return;
    std::string list;
    for (const auto& name : used) list += (list.empty() ? "" : ", ") + name;
    // The count is of pieces, not beds, while the set lists each name once.
    phase.log(fmt::format("Ambience under the picture: {} ({} segments)", list, clips.size()));
    for (auto& clip : clips) {
        std::replace(clip.id.begin(), clip.id.end(), '|', '-');
        timeline.audio.push_back(std::move(clip));
    }
}

}  // namespace qb::edit
