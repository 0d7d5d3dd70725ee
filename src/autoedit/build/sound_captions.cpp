#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "autoedit/build/timeline_build.hpp"
#include "edit/edit.hpp"
#include "motion/catalogue.hpp"
#include "render/captions.hpp"
#include "sound/sound.hpp"

namespace qb::autoedit::build {
namespace {

bool closes_caption(std::string_view text) {
    for (std::string_view mark : {".", "!", "?", ",", "\xE2\x80\xA6", ":", ";"}) {
        if (text.ends_with(mark)) return true;
    }
    return false;
}

// The number of characters (code points) of a UTF-8 text.
std::size_t caption_chars(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

timeline::CaptionCue close_cue(std::vector<timeline::CaptionWord> words) {
    timeline::CaptionCue cue;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k) cue.text += ' ';
        cue.text += words[k].text;
    }
    cue.start = words.front().start;
    cue.end = words.back().end;
    cue.words = std::move(words);
    return cue;
}

}  // namespace

SoundFiles disk_sound_files() {
    SoundFiles files;
    files.peak = [](const std::string& path, double time) {
        const auto placed = sound::sound_peak_time(std::filesystem::path(path), time);
        return std::pair<double, double>{placed.start, placed.in_sec};
    };
    files.length = [](const std::string& path) { return edit::wav_duration_cached(std::filesystem::path(path)); };
    return files;
}

std::vector<timeline::AudioClip> voice_clips(const KeptEdit& edit, std::span<const Word> words,
                                             const std::string& audio_path, double audio_offset, double voice_gain_db) {
    std::vector<timeline::AudioClip> clips;
    for (std::size_t i = 0; i < edit.segments.size(); ++i) {
        const KeptSegment& seg = edit.segments[i];
        timeline::AudioClip clip;
        clip.id = fmt::format("voice{}", i);
        clip.kind = timeline::AudioKind::voice;
        clip.path = audio_path;
        clip.start = seg.out_start;
        clip.in_sec = std::max(seg.src_start - audio_offset, 0.0);
        clip.volume_db = std::clamp(voice_gain_db, -12.0, 12.0);
        clip.fade_in = i == 0 ? 0.018 : 0.012;
        if (i + 1 == edit.segments.size()) {
            clip.duration = seg.out_duration;
            clip.fade_out = 0.25;
        } else {
            const double gap =
                seg.to_word + 1 < words.size() ? words[seg.to_word + 1].start - 0.02 - seg.src_end : 0.03;
            const double x = std::min(std::max(gap, 0.0), 0.03);
            clip.duration = std::min(seg.out_duration + x, edit.total - seg.out_start);
            clip.fade_out = x + 0.012;
        }
        clips.push_back(std::move(clip));
    }
    return clips;
}

std::vector<SoundRequest> sound_requests(const SceneBuild& scenes, const EditPlan& plan, const KeptEdit& edit) {
    std::vector<SoundRequest> requests;
    for (const auto& [time, kind] : scenes.transition_sounds) requests.push_back({"whoosh", time, -12.0});
    for (const SoundMark& mark : scenes.marks) {
        if (mark.name == "ctaButton") {
            requests.push_back({"click", mark.time + mark.click_at, -12.0});
        } else if (mark.name == "talkType:neg") {
            requests.push_back({"impact_soft", mark.time + 0.02, -18.0});
        } else if (mark.name == "talkType:hud") {
            requests.push_back({"click", mark.time, -21.0});
        } else if (mark.name == "talkType:behind") {
            requests.push_back({"impact_soft", mark.time + 0.04, -15.0});
        } else if (mark.full_frame) {
            requests.push_back({"swish", mark.time + 0.1, -15.0});
        }
    }
    for (const SfxCue& cue : plan.sfx) {
        if (cue.name != "click" && cue.name != "cash_register") continue;
        auto slot = edit.slots.find(cue.at_word);
        if (slot == edit.slots.end()) continue;
        requests.push_back({cue.name, slot->second.out_start, -14.0});
    }
    return requests;
}

std::vector<timeline::AudioClip> place_sound_effects(std::vector<SoundRequest> requests, std::size_t transition_sounds,
                                                     const std::map<std::string, std::string, std::less<>>& sounds,
                                                     double per_minute, double total, const SoundFiles& files) {
    std::stable_sort(requests.begin(), requests.end(),
                     [](const SoundRequest& a, const SoundRequest& b) { return a.time < b.time; });
    const double limit = std::max(std::ceil(per_minute * total / 60.0), static_cast<double>(transition_sounds));
    std::vector<timeline::AudioClip> placed;
    std::vector<double> placed_times;
    for (std::size_t k = 0; k < requests.size(); ++k) {
        const SoundRequest& r = requests[k];
        auto file = sounds.find(r.name);
        if (file == sounds.end()) continue;
        if (r.name != "whoosh" && static_cast<double>(placed.size()) >= limit) continue;
        if (std::any_of(placed_times.begin(), placed_times.end(), [&](double t) { return std::abs(r.time - t) < 0.4; }))
            continue;
        const auto [start, in_sec] = files.peak(file->second, r.time);
        const double length = std::min(files.length(file->second).value_or(1.0), 2.5);
        if (start >= total || length - in_sec < 0.1) continue;
        timeline::AudioClip clip;
        clip.id = fmt::format("sfx{}", k);
        clip.kind = timeline::AudioKind::sfx;
        clip.path = file->second;
        clip.start = start;
        clip.in_sec = in_sec;
        clip.duration = std::min(length - in_sec, total - start);
        clip.volume_db = r.volume_db;
        clip.fade_in = 0.0;
        clip.fade_out = 0.05;
        placed.push_back(std::move(clip));
        placed_times.push_back(r.time);
    }
    return placed;
}

double caption_half_height(const timeline::CaptionStyle& style, std::uint32_t out_w, std::uint32_t out_h) {
    // Sizes are pixels of a frame 1080 wide; a line takes about 1.2 font sizes with its outline.
    const double line = (out_w / 1080.0) * style.size * 1.2 / std::max<std::uint32_t>(out_h, 1);
    return 0.5 * line * std::max<std::uint32_t>(style.max_lines, 1);
}

double portrait_caption_y(const timeline::CaptionStyle& style, std::span<const Shot> shots, double total,
                          std::uint32_t out_w, std::uint32_t out_h) {
    double b = 0.0;
    for (const Shot& shot : shots) {
        if (shot.out_start < total && shot.out_start + shot.duration > 0.0)
            b = std::max(b, shot.subject_box.y + shot.subject_box.h);
    }
    double y = 0.0;
    if (style.preset == "pro:ad") {
        y = std::min(0.7, std::max(0.56, b + 0.08));
    } else {
        y = std::min(0.8, std::max(0.72, b + 0.02 + (out_w / 1080.0) * style.size * 2.36 / out_h));
    }
    // The caption block (centred on y) stays below every head box of the edit, as far down as
    // the renderer places captions in an upright frame.
    double head_bottom = 0.0;
    for (const Shot& shot : shots) {
        if (shot.head_box && shot.out_start < total && shot.out_start + shot.duration > 0.0)
            head_bottom = std::max(head_bottom, shot.head_box->y + shot.head_box->h);
    }
    if (head_bottom > 0.0)
        y = std::min(std::max(y, head_bottom + 0.02 + caption_half_height(style, out_w, out_h)), 0.8);
    return std::round(y * 1000.0) / 1000.0;
}

std::vector<timeline::CaptionCue> build_caption_cues(const timeline::CaptionStyle& style, const CaptionInputs& in) {
    const KeptEdit& edit = *in.edit;
    std::set<std::uint64_t> shown;
    for (const KineticBeat& beat : in.beats) {
        for (const KineticWord& w : beat.words) shown.insert(w.word);
    }
    const std::set<std::uint64_t> emphasis(in.emphasis.begin(), in.emphasis.end());
    const double char_limit =
        static_cast<double>(style.max_chars_per_line) * std::max<std::uint32_t>(style.max_lines, 1);

    std::vector<timeline::CaptionCue> cues;
    std::vector<timeline::CaptionWord> pending;
    std::size_t pending_chars = 0;  // the sum of (chars + 1) over the pending words
    std::size_t pending_segment = 0;
    auto close = [&] {
        if (!pending.empty()) cues.push_back(close_cue(std::move(pending)));
        pending.clear();
        pending_chars = 0;
    };
    for (std::size_t si = 0; si < edit.segments.size(); ++si) {
        const KeptSegment& seg = edit.segments[si];
        for (std::uint64_t w = seg.from_word; w <= seg.to_word && w < in.words.size(); ++w) {
            const Word& word = in.words[w];
            if (word.kind != WordKind::word || word.filler) continue;
            auto slot = edit.slots.find(w);
            if (slot == edit.slots.end()) continue;
            if (shown.contains(w)) {
                close();
                continue;
            }
            const std::size_t chars = caption_chars(word.text);
            const double start = std::max(slot->second.out_start - 0.05, 0.0);
            const double end = std::max(slot->second.out_end - 0.05, 0.0);
            if (!pending.empty() &&
                (pending_segment != slot->second.segment || static_cast<double>(pending_chars + chars) > char_limit ||
                 pending.size() >= in.caption_words || start > pending.back().end + 0.35))
                close();
            pending.push_back({start, end, word.text, emphasis.contains(w)});
            pending_chars += chars + 1;
            pending_segment = slot->second.segment;
            if (closes_caption(word.text)) close();
        }
    }
    close();

    for (std::size_t k = 0; k < cues.size(); ++k) {
        auto& cue = cues[k];
        cue.end = k + 1 < cues.size() ? std::max(std::min(cues[k + 1].start, cue.end + 0.3), cue.start + 0.25)
                                      : std::max(cue.end + 0.3, cue.start + 0.25);
    }

    for (auto& cue : cues) cue.end = std::min(std::max(cue.end, cue.words.back().end), edit.total);

    // Kinetic text and the overlays of the talking-head kit place themselves in the free band
    // beside the face or low in the frame, so their text may stand anywhere: a caption keeps
    // clear of them for as long as they are on screen (a cutaway's component by the rows its
    // library declares), and waits for them to go rather than lose its words.
    std::vector<timeline::TextOnScreen> texts;
    const double w = in.out_w, h = in.out_h;
    for (const OverlayPlacement& o : in.overlays) {
        std::optional<std::pair<double, double>> rows = std::pair{0.0, 1.0};
        if (!o.safe_rect)
            if (auto declared = motion::component_text_rows(o.component, w, h)) rows = *declared;
        if (rows) texts.push_back({o.start - 0.05, o.end + 0.05, rows->first, rows->second});
    }
    for (const KineticBeat& beat : in.beats) texts.push_back({beat.start, beat.end, 0.0, 1.0, true});
    timeline::keep_captions_clear_of_text(cues, texts, render::caption_room(style, w, h, edit.total));
    std::erase_if(cues, [](const timeline::CaptionCue& c) { return c.words.empty() || c.end - c.start <= 0.05; });
    return cues;
}

}  // namespace qb::autoedit::build
