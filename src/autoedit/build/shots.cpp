#include "autoedit/build/build.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

#include <fmt/format.h>

#include "base/base.hpp"

namespace qb::autoedit::build {
namespace {

double shot_clamp(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

double on_frame_grid(double t, double fps) { return std::round(t * fps) / fps; }

bool ends_with_pause_mark(std::string_view text) {
    for (std::string_view mark : {".", ",", "!", "?", ":", ";", "\xE2\x80\xA6"}) {
        if (text.ends_with(mark)) return true;
    }
    return false;
}

// The level of `levels` closest to `z` among those at least 0.06 away from `prev` (the earlier on a
// tie); 1.0 after a zoomed shot and 1.15 after a wide one when no level qualifies.
double zoom_apart_from(double z, double prev, std::span<const double> levels) {
    std::optional<double> best;
    for (double level : levels) {
        if (std::abs(level - prev) < 0.06) continue;
        if (!best || std::abs(level - z) < std::abs(*best - z)) best = level;
    }
    if (best) return *best;
    return prev > 1.05 ? 1.0 : 1.15;
}

// A pseudo-random value in [0, 1) from the shot hash and a salt.
double shot_rand(std::uint64_t h, std::uint64_t salt) {
    return static_cast<double>(shot_mix(h ^ salt) % 1000) / 1000.0;
}

// The union of one box per key (left and top from 1 down, right and bottom from 0 up); none
// when no key gives a box.
template <typename BoxOfKey>
std::optional<timeline::Rect> union_over_keys(std::span<const timeline::CameraKey> keys, BoxOfKey box_of) {
    double left = 1.0, top = 1.0, right = 0.0, bottom = 0.0;
    bool seen = false;
    for (const timeline::CameraKey& key : keys) {
        const std::optional<timeline::Rect> box = box_of(key);
        if (!box) continue;
        seen = true;
        left = std::min(left, box->x);
        top = std::min(top, box->y);
        right = std::max(right, box->x + box->w);
        bottom = std::max(bottom, box->y + box->h);
    }
    if (!seen) return std::nullopt;
    return timeline::Rect{left, top, right - left, bottom - top};
}

}  // namespace

std::uint64_t edit_seed(std::string_view source_path, std::string_view title) {
    return base::fnv1a_64(fmt::format("{}|{}", source_path, title));
}

std::uint64_t shot_mix(std::uint64_t x) {
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 29;
    return x;
}

double shot_max_zoom(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w, std::uint32_t out_h) {
    const double sw = src_w == 0 ? 1.0 : src_w;
    const double sh = src_h == 0 ? 1.0 : src_h;
    const double ow = out_w == 0 ? 1.0 : out_w;
    const double oh = out_h == 0 ? 1.0 : out_h;
    return shot_clamp(std::min((ow / oh) * (sh / sw), 1.0) * sw * 1.45 / ow, 1.12, 1.7);
}

std::vector<double> segment_cut_points(const KeptEdit& edit, std::size_t segment, const ShotInputs& inputs,
                                       std::size_t shots_before) {
    const KeptSegment& seg = edit.segments.at(segment);
    const double d = seg.out_duration;
    const double fps = inputs.fps > 0 ? inputs.fps : 30.0;
    const double min_shot = std::max(2 * inputs.preset->avg_shot_sec, 1.8);
    std::vector<double> sorted_candidates;
    for (const BrollPlacement& b : inputs.broll) {
        for (double t : {b.start, b.end}) {
            const double c = on_frame_grid(t - seg.out_start, fps);
            if (c > 0.3 && c < d - 0.3) sorted_candidates.push_back(c);
        }
    }
    std::sort(sorted_candidates.begin(), sorted_candidates.end());
    std::deque<double> candidates(sorted_candidates.begin(), sorted_candidates.end());
    const auto punch = edit.punch_offsets.find(segment);

    std::vector<double> cuts{0.0};
    auto append_candidate = [&cuts](double c) {
        if (c > cuts.back() + 0.2) cuts.push_back(c);
    };
    for (std::uint64_t i = seg.from_word + 1; i <= seg.to_word && i < inputs.words.size(); ++i) {
        const auto slot = edit.slots.find(i);
        if (slot == edit.slots.end() || inputs.words[i].kind != WordKind::word) continue;
        const double u = on_frame_grid(std::max(slot->second.out_start - seg.out_start - 0.04, 0.0), fps);
        while (!candidates.empty() && candidates.front() <= u + 0.000001) {
            append_candidate(candidates.front());
            candidates.pop_front();
        }
        const double last = cuts.back();
        if (u - last < 1 || d - u < 1) continue;
        if (punch != edit.punch_offsets.end() && punch->second - 0.6 < u && u < punch->second + 0.4) continue;
        if (!candidates.empty() && candidates.front() - u < 0.8) continue;
        const std::string key = fmt::format("{}:{}:{}", inputs.seed, segment, cuts.size() + shots_before);
        const double f = static_cast<double>(base::fnv1a_64(key) % 1000) / 1000.0 * 0.8 + 0.7;
        const Word& previous = inputs.words[i - 1];
        const bool pause = inputs.words[i].start - previous.end > 0.12 || ends_with_pause_mark(previous.text);
        const double at = seg.out_start + u;
        const bool under_behind = std::any_of(inputs.beats.begin(), inputs.beats.end(), [at](const KineticBeat& beat) {
            return beat.layout == "behind" && beat.start - 0.2 < at && at < beat.hold_end;
        });
        if (under_behind) continue;
        if (u - last >= f * min_shot * 2.2 || (u - last >= f * min_shot && pause)) cuts.push_back(u);
    }
    for (double c : candidates) append_candidate(c);
    cuts.push_back(d);
    return cuts;
}

ShotList plan_shots(const KeptEdit& edit, const ShotInputs& inputs) {
    const EditStylePreset& preset = *inputs.preset;
    const bool portrait = inputs.out_w < inputs.out_h;
    const double max_zoom = shot_max_zoom(inputs.src_w, inputs.src_h, inputs.out_w, inputs.out_h);
    const double behind_zoom = std::min(max_zoom, 1.3);
    const double push = std::min(preset.camera_push * 0.3, 0.006);
    const double push_alt = -0.5 * push;
    const double drift_amount = 0.4 * preset.camera_drift;
    const std::span<const double> levels = preset.zoom_levels;
    double last_punch = -10.0;
    std::size_t level_counter = 0;
    ShotList result;

    for (std::size_t s = 0; s < edit.segments.size(); ++s) {
        const KeptSegment& seg = edit.segments[s];
        const std::optional<FaceWindow> segment_face = s < inputs.faces.size() ? inputs.faces[s] : std::nullopt;
        const std::vector<double> cuts = segment_cut_points(edit, s, inputs, result.shots.size());
        const bool opens_section = edit.section_words.contains(seg.from_word) && seg.out_start > 0.5;
        const auto punch_offset = edit.punch_offsets.find(s);
        for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
            const double a = cuts[c];
            const double b = cuts[c + 1];
            const std::uint64_t k = result.shots.size();
            const bool first_of_segment = c == 0;
            Shot shot;
            shot.segment = s;
            shot.offset = a;
            shot.duration = b - a;
            shot.out_start = seg.out_start + a;
            const double out_end = seg.out_start + b;
            std::optional<FaceWindow> face = segment_face;
            if (!inputs.samples.empty()) {
                const double src = seg.src_start + a;
                if (auto own = median_face_in_window(inputs.samples, src, src + shot.duration)) face = own;
            }
            const bool has_prev = !result.shots.empty();
            const double prev_zoom = has_prev ? result.shots.back().zoom : 1.0;

            double z = 0.0;
            if (first_of_segment) {
                z = std::max(seg.zoom, 1.0);
            } else {
                z = levels.empty() ? 1.0 : levels[level_counter % levels.size()];
                ++level_counter;
            }
            if (has_prev && std::abs(z - prev_zoom) < 0.06) z = zoom_apart_from(z, prev_zoom, levels);

            const bool holds_overlay =
                std::any_of(inputs.overlays.begin(), inputs.overlays.end(), [&](const OverlayPlacement& o) {
                    return !o.full_frame && o.start < out_end - 0.2 && o.end > shot.out_start + 0.2;
                });
            double punch_zoom = 0.0;
            if (holds_overlay) {
                z = std::min(z, 1.1);
                if (has_prev && std::abs(prev_zoom - z) < 0.05) z = z > 1.03 ? 1.0 : 1.08;
                punch_zoom = 1.2;
            } else {
                punch_zoom = std::max(preset.punch_word_zoom, z + 0.1);
            }
            std::optional<ShotPunch> wanted;
            if (punch_offset != edit.punch_offsets.end() && a + 0.3 <= punch_offset->second &&
                punch_offset->second < b - 0.2) {
                wanted = ShotPunch{punch_offset->second - a, std::max(punch_zoom, z + 0.08)};
            }

            const bool behind = std::any_of(inputs.beats.begin(), inputs.beats.end(), [&](const KineticBeat& beat) {
                return beat.layout == "behind" && beat.start < out_end - 0.1 && shot.out_start + 0.1 < beat.hold_end;
            });
            if (behind) {
                z = behind_zoom;
            } else {
                const bool text_on_screen =
                    std::any_of(inputs.beats.begin(), inputs.beats.end(), [&](const KineticBeat& beat) {
                        const bool big = beat.layout == "neg" || beat.layout == "type" || beat.layout == "stack" ||
                                         beat.layout == "frame";
                        return big && beat.start < out_end - 0.2 && shot.out_start + 0.2 < beat.end;
                    });
                if (text_on_screen) {
                    z = std::min(z, 1.14);
                    if (has_prev && std::abs(prev_zoom - z) < 0.05) z = z > 1.07 ? 1.0 : 1.12;
                }
            }

            // A split B-roll clip under the whole shot keeps the speaker framed above it; the shot
            // then shows no punch, so it takes none (and leaves the spacing to the next one).
            const bool split_cover =
                std::any_of(inputs.broll.begin(), inputs.broll.end(), [&](const BrollPlacement& br) {
                    return br.split && br.start <= shot.out_start + 0.05 && br.end >= out_end - 0.05;
                });
            std::optional<ShotPunch> accepted;
            if (wanted && !behind && !split_cover && shot.out_start + wanted->at - last_punch >= 6) {
                accepted = wanted;
                last_punch = shot.out_start + wanted->at;
                ++result.punch_ins;
            }

            ShotCamera camera;
            camera.duration = shot.duration;
            camera.base_zoom = z;
            const bool even = (inputs.seed + k) % 2 == 0;
            const double alternating_push = even ? push : push_alt;
            camera.push_rate = alternating_push;
            if (!(accepted || behind || shot.duration < 2.2 || holds_overlay)) {
                const std::uint64_t h = inputs.seed ^ (k * 0x9e3779b97f4a7c15ull);
                camera.opening_duration =
                    shot_clamp(shot.duration * (shot_rand(h, 0xa36a9465a325da06ull) * 0.2 + 0.75), 1.4, 3.0);
                if (k == 0) {
                    camera.opening = OpeningMove::pushIn;
                    camera.opening_amount = 0.05;
                } else if (!(first_of_segment && opens_section) && even) {
                    const double r2 = shot_rand(h, 0x188a72fe17dea10full);
                    if (r2 < 0.6) {
                        camera.opening = OpeningMove::pushIn;
                        camera.opening_amount = shot_rand(h, 0x751fde9874b8c709ull) * 0.035 + 0.035;
                    } else if (r2 < 0.8) {
                        camera.opening = OpeningMove::pullBack;
                        camera.opening_amount = shot_rand(h, 0x46d528cb464bb40cull) * 0.025 + 0.03;
                    }
                }
                if (camera.opening != OpeningMove::none) camera.push_rate = 0.0;
            }
            camera.drift = behind ? 0.0 : (k % 2 == 0 ? drift_amount : -drift_amount);
            camera.eye_line = behind ? 0.47 : 1.0 / 3.0;
            camera.punch = accepted;
            if (split_cover) {
                z = behind_zoom;
                camera.base_zoom = behind_zoom;
                camera.push_rate = 0.03;
                camera.opening = OpeningMove::none;
                camera.opening_amount = 0.0;
                camera.punch = std::nullopt;
                camera.eye_line = 0.22;
                // The clip covers the frame's lower part: a tight window keeps the face above
                // it, so only the chin's presence in the window is asked for.
                camera.chin_limit = 1.0;
            }
            shot.zoom = z;
            shot.camera = camera;
            shot.keys =
                shot_camera_keys(camera, face, inputs.src_w, inputs.src_h, inputs.out_w, inputs.out_h, max_zoom);
            const auto bounds =
                shot_subject_bounds(shot.keys, face, inputs.src_w, inputs.src_h, inputs.out_w, inputs.out_h);
            shot.subject_box =
                bounds ? *bounds
                       : (portrait ? timeline::Rect{0.2, 0.08, 0.6, 0.45} : timeline::Rect{0.3, 0.05, 0.4, 0.6});
            shot.face_box = union_over_keys(shot.keys, [&](const timeline::CameraKey& key) {
                return face_box_in_frame(face, key, inputs.src_w, inputs.src_h, inputs.out_w, inputs.out_h);
            });
            shot.head_box = union_over_keys(shot.keys, [&](const timeline::CameraKey& key) {
                return head_box_in_frame(face, key, inputs.src_w, inputs.src_h, inputs.out_w, inputs.out_h);
            });
            result.shots.push_back(std::move(shot));
        }
    }
    return result;
}

}  // namespace qb::autoedit::build
