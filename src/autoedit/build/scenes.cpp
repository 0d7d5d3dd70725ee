#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoedit/build/timeline_build.hpp"
#include "motion_design/motion_reply.hpp"
#include "timeline/transition_choice.hpp"

namespace qb::autoedit::build {
namespace {

constexpr double scene_eps = 0.000001;

double scene_round3(double v) { return std::round(v * 1000.0) / 1000.0; }

double shot_end(const Shot& shot) { return shot.out_start + shot.duration; }

nlohmann::json rect_value(double x0, double y0, double x1, double y1) {
    nlohmann::json r = nlohmann::json::object();
    r["x"] = scene_round3(x0);
    r["y"] = scene_round3(y0);
    r["w"] = scene_round3(x1 - x0);
    r["h"] = scene_round3(y1 - y0);
    return r;
}

nlohmann::json rect_value(const timeline::Rect& r) { return rect_value(r.x, r.y, r.x + r.w, r.y + r.h); }

// The union of the head boxes (the face widened for hair, chin and ears) of the shots that
// overlap (a, b); none when no such shot has one.
std::optional<timeline::Rect> head_union(std::span<const Shot> shots, double a, double b) {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const Shot& shot : shots) {
        if (!shot.head_box || !(shot.out_start < b && a < shot_end(shot))) continue;
        const auto& f = *shot.head_box;
        if (!any) {
            x0 = f.x, y0 = f.y, x1 = f.x + f.w, y1 = f.y + f.h;
            any = true;
        } else {
            x0 = std::min(x0, f.x), y0 = std::min(y0, f.y);
            x1 = std::max(x1, f.x + f.w), y1 = std::max(y1, f.y + f.h);
        }
    }
    if (!any) return std::nullopt;
    return timeline::Rect{x0, y0, x1 - x0, y1 - y0};
}

std::optional<nlohmann::json> face_union(std::span<const Shot> shots, double a, double b) {
    if (auto r = head_union(shots, a, b)) return rect_value(*r);
    return std::nullopt;
}

// Where the face is taken to be when no shot sees one.
constexpr timeline::Rect assumed_face{0.34, 0.2, 0.32, 0.18};

timeline::Rect face_safe_box(std::span<const Shot> shots, double a, double b) {
    return head_union(shots, a, b).value_or(assumed_face);
}

nlohmann::json face_safe_rect(std::span<const Shot> shots, double a, double b) {
    return rect_value(face_safe_box(shots, a, b));
}

nlohmann::json band_value(const TextBand& band) {
    nlohmann::json r = nlohmann::json::object();
    r["y"] = scene_round3(band.top);
    r["h"] = scene_round3(band.height);
    return r;
}

// The "properties" of the entry's "props" object; none when missing.
const nlohmann::json* entry_schema(const nlohmann::json* entry) {
    if (!entry) return nullptr;
    auto props = entry->find("props");
    if (props == entry->end() || !props->is_object()) return nullptr;
    auto properties = props->find("properties");
    if (properties == props->end() || !properties->is_object()) return nullptr;
    return &*properties;
}

bool schema_has(const nlohmann::json* schema, std::string_view key) { return schema && schema->contains(key); }

std::optional<std::uint64_t> word_reference(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

double head_top_of(const SceneInputs& in, const Shot& shot) {
    const double src = in.edit->segments[shot.segment].src_start + shot.offset;
    return head_top_in_frame(shot, covering_matte(in.mattes, src, shot.duration),
                             FrameSizes{in.src_w, in.src_h, in.out_w, in.out_h});
}

// A first-order low-pass filter whose cutoff rises with the speed of the signal.
struct OneEuro {
    double min_cutoff = 1.2;
    double beta = 0.4;
    double d_cutoff = 1.0;
    bool started = false;
    double x_prev = 0.0;
    double dx_prev = 0.0;

    static double alpha(double cutoff, double dt) {
        const double tau = 1.0 / (2.0 * 3.14159265358979323846 * cutoff);
        return 1.0 / (1.0 + tau / dt);
    }
    double filter(double x, double dt) {
        if (!started) {
            started = true;
            x_prev = x;
            return x;
        }
        const double dx = (x - x_prev) / dt;
        const double ad = alpha(d_cutoff, dt);
        dx_prev = ad * dx + (1.0 - ad) * dx_prev;
        const double cutoff = min_cutoff + beta * std::abs(dx_prev);
        const double a = alpha(cutoff, dt);
        x_prev = a * x + (1.0 - a) * x_prev;
        return x_prev;
    }
};

std::optional<nlohmann::json> hud_track(const SceneInputs& in, const KineticBeat& beat, double end) {
    struct Sample {
        double t, x, y, w, h;
    };
    std::vector<Sample> samples;
    const double stop = std::min(beat.end, end) + scene_eps;
    const double a = static_cast<double>(in.src_h) * in.out_w / in.out_h;
    for (int k = 0;; ++k) {
        const double t = beat.start + 0.1 * k;
        if (t > stop) break;
        const Shot* shot = nullptr;
        for (const Shot& s : in.shots) {
            if (s.out_start - scene_eps <= t && t < shot_end(s)) {
                shot = &s;
                break;
            }
        }
        if (!shot) continue;
        const double src = in.edit->segments[shot->segment].src_start + shot->offset + (t - shot->out_start);
        auto face = face_at_time(in.faces, src);
        auto camera = timeline::sample_camera_path(shot->keys, t - shot->out_start);
        if (!face || !camera) continue;
        const double z = std::clamp(camera->zoom, 1.0, 4.0);
        const double cw = std::min(a / in.src_w, 1.0) / z;
        const double ch = std::min(in.src_w / a, 1.0) / z;
        samples.push_back({t - beat.start, (face->x - (camera->cx - cw / 2.0)) / cw,
                           (face->y - (camera->cy - ch / 2.0)) / ch, face->w / cw, face->h / ch});
    }
    if (samples.size() < 2) return std::nullopt;
    OneEuro fx, fy, fw, fh;
    nlohmann::json track = nlohmann::json::array();
    double prev_t = samples.front().t;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        Sample s = samples[k];
        const double dt = std::max(s.t - prev_t, 0.001);
        prev_t = s.t;
        s.x = fx.filter(s.x, dt);
        s.y = fy.filter(s.y, dt);
        s.w = fw.filter(s.w, dt);
        s.h = fh.filter(s.h, dt);
        nlohmann::json item = nlohmann::json::object();
        item["t"] = scene_round3(s.t);
        item["x"] = scene_round3(s.x);
        item["y"] = scene_round3(s.y);
        item["w"] = scene_round3(s.w);
        item["h"] = scene_round3(s.h);
        track.push_back(std::move(item));
    }
    return track;
}

nlohmann::json kinetic_words_value(const KineticBeat& beat) {
    nlohmann::json words = nlohmann::json::array();
    for (const KineticWord& w : beat.words) {
        nlohmann::json item = nlohmann::json::object();
        item["text"] = w.text;
        item["role"] = w.role;
        item["word"] = w.word;
        item["start"] = scene_round3(w.start);
        item["end"] = scene_round3(w.end);
        words.push_back(std::move(item));
    }
    return words;
}

timeline::Graphic component_graphic(std::string id, double start, double duration, std::string name,
                                    nlohmann::json props) {
    timeline::Graphic g;
    g.id = std::move(id);
    g.start = start;
    g.duration = duration;
    g.kind = timeline::GraphicKindComponent{std::move(name), json::Any(props)};
    g.animation = timeline::GraphicAnimation::none;
    return g;
}

}  // namespace

TextBand kinetic_text_band(const timeline::Rect& head) {
    constexpr double gap = 0.03;     // between the head and the text
    constexpr double edge = 0.04;    // between the text and the frame's top or bottom
    constexpr double wanted = 0.22;  // the band's full height
    constexpr double usable = 0.12;  // the least height a side must offer to be chosen
    const double head_top = std::clamp(head.y, 0.0, 1.0);
    const double head_bottom = std::clamp(head.y + head.h, 0.0, 1.0);
    // Below a head that sits high, in the frame's lower half; above one that sits low.
    const double below_top = std::max(head_bottom + gap, 0.5);
    const double below_room = 1.0 - edge - below_top;
    const double above_room = head_top - gap - edge;
    bool below = head_bottom < 0.58;
    if (below && below_room < usable && above_room > below_room) below = false;
    if (!below && above_room < usable && below_room > above_room) below = true;
    if (below) return {std::min(below_top, 1.0), std::clamp(below_room, 0.0, wanted)};
    const double height = std::clamp(above_room, 0.0, wanted);
    return {std::max(head_top - gap - height, 0.0), height};
}

std::vector<std::pair<std::size_t, std::size_t>> group_scenes(const KeptEdit& edit,
                                                              std::span<const OverlayPlacement> overlays,
                                                              std::span<const BrollPlacement> broll,
                                                              std::span<const KineticBeat> beats) {
    std::vector<std::pair<double, double>> protected_spans;
    for (const auto& o : overlays) protected_spans.emplace_back(o.start, o.end);
    for (const auto& b : broll) protected_spans.emplace_back(b.start, b.end);
    for (const auto& k : beats) protected_spans.emplace_back(k.start, k.hold_end);
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    if (edit.segments.empty()) return groups;
    std::size_t first = 0;
    for (std::size_t i = 1; i < edit.segments.size(); ++i) {
        const KeptSegment& seg = edit.segments[i];
        const double len = seg.out_start - edit.segments[first].out_start;
        const bool inside = std::any_of(protected_spans.begin(), protected_spans.end(), [&](const auto& s) {
            return s.first + scene_eps < seg.out_start && seg.out_start < s.second - scene_eps;
        });
        if ((edit.section_words.contains(seg.from_word) && len >= 1.0) || (len >= 6.0 && !inside) || len >= 60.0) {
            groups.emplace_back(first, i - 1);
            first = i;
        }
    }
    groups.emplace_back(first, edit.segments.size() - 1);
    return groups;
}

SceneBuild build_scenes(const SceneInputs& in) {
    const KeptEdit& edit = *in.edit;
    SceneBuild out;
    const auto groups = group_scenes(edit, in.overlays, in.broll, in.beats);
    const std::string accent(graphics_kit_accent(in.preset->graphics_kit));
    const bool portrait = in.out_w < in.out_h;
    const double out_aspect = static_cast<double>(in.out_w) / in.out_h;
    const double src_aspect = in.src_h == 0 ? out_aspect : static_cast<double>(in.src_w) / in.src_h;
    std::vector<SoundMark> kinetic_marks;
    std::vector<timeline::TransitionKind> used;
    std::size_t made = 0;

    for (std::size_t si = 0; si < groups.size(); ++si) {
        const auto [first, last] = groups[si];
        const double start = edit.segments[first].out_start;
        double d = 0.0;
        for (std::size_t k = first; k <= last; ++k) d += edit.segments[k].out_duration;
        const double end = start + d;

        timeline::Scene scene;
        scene.id = fmt::format("ae{}", si);
        scene.duration = d;
        scene.note =
            fmt::format("AI edit: words {}\u2013{}", edit.segments[first].from_word, edit.segments[last].to_word);

        // Speaker layers.
        std::vector<std::size_t> scene_shots;
        for (std::size_t k = 0; k < in.shots.size(); ++k) {
            if (in.shots[k].segment >= first && in.shots[k].segment <= last) scene_shots.push_back(k);
        }
        for (std::size_t n = 0; n < scene_shots.size(); ++n) {
            const std::size_t k = scene_shots[n];
            const Shot& shot = in.shots[k];
            const bool is_last = n + 1 == scene_shots.size();
            const bool hidden = std::any_of(in.broll.begin(), in.broll.end(), [&](const BrollPlacement& b) {
                return !b.split && b.start >= start - scene_eps && b.start < end - 0.5 && b.end <= end + scene_eps &&
                       b.start <= shot.out_start + 0.001 && b.end >= shot_end(shot) - 0.001;
            });
            if (hidden && !is_last) continue;
            const double src = edit.segments[shot.segment].src_start + shot.offset;
            timeline::Layer layer;
            layer.id = fmt::format("seg{}_{}", shot.segment, k);
            layer.duration = shot.duration;
            layer.start = shot.out_start - start;
            layer.source = timeline::LayerSourceVideo{in.source_path, src, 1.0, true, 0.0};
            layer.camera_path = shot.keys;
            timeline::Camera cam;
            if (!shot.keys.empty()) cam = {shot.keys.front().zoom, shot.keys.front().cx, shot.keys.front().cy};
            if (out_aspect < src_aspect) cam.cx = std::clamp((cam.cx - 0.5) * src_aspect / out_aspect + 0.5, 0.0, 1.0);
            cam.cy = std::clamp(cam.cy, 0.0, 1.0);
            layer.motion = {timeline::MotionKind::static_, cam, cam, timeline::Easing::inOutSine};
            const bool under_behind = std::any_of(in.behind.begin(), in.behind.end(), [&](const BehindSpan& s) {
                return shot.out_start < s.end && shot_end(shot) > s.start;
            });
            if (under_behind) {
                if (const PersonMatte* m = covering_matte(in.mattes, src, shot.duration)) {
                    layer.subject_matte = std::filesystem::path(m->path);
                    layer.subject_matte_offset = m->start;
                }
            }
            scene.layers.push_back(std::move(layer));
        }

        // B-roll layers.
        for (std::size_t b = 0; b < in.broll.size(); ++b) {
            const BrollPlacement& clip = in.broll[b];
            if (!(clip.start >= start - scene_eps && clip.start < end - 0.5)) continue;
            timeline::Layer layer;
            layer.id = fmt::format("broll{}", b);
            layer.duration = std::min(end - clip.start, clip.end - clip.start);
            layer.start = clip.start - start;
            layer.source = timeline::LayerSourceVideo{clip.path, 0.4, 1.0, true, 0.0};
            layer.motion = {
                timeline::MotionKind::linear, {1.02, 0.5, 0.5}, {1.1, 0.5, 0.5}, timeline::Easing::inOutSine};
            if (clip.split) {
                layer.rect = timeline::Rect{0.0, 0.48, 1.0, 0.52};
                layer.enter = timeline::LayerEnter::slideUp;
                layer.enter_duration = 0.3;
            }
            scene.layers.push_back(std::move(layer));
        }

        // Spoken words.
        std::map<std::uint64_t, std::size_t> position;
        for (std::size_t k = first; k <= last; ++k) {
            const KeptSegment& seg = edit.segments[k];
            for (std::uint64_t w = seg.from_word; w <= seg.to_word && w < in.words.size(); ++w) {
                const Word& word = in.words[w];
                if (word.kind != WordKind::word || word.filler) continue;
                auto slot = edit.slots.find(w);
                if (slot == edit.slots.end()) continue;
                position[w] = scene.words.size();
                scene.words.push_back({slot->second.out_start - start, slot->second.out_end - start, word.text});
            }
        }

        // Component graphics.
        for (std::size_t oi = 0; oi < in.overlays.size(); ++oi) {
            const OverlayPlacement& o = in.overlays[oi];
            if (!(o.start >= start - scene_eps && o.start < end - 1.0)) continue;
            nlohmann::json props = o.props.get();
            if (props.is_null()) props = nlohmann::json::object();
            const nlohmann::json* schema = entry_schema(catalog_entry_named(in.catalog, o.component));
            if (props.is_object()) {
                if (schema_has(schema, "atWord")) {
                    if (auto it = props.find("atWord"); it != props.end()) {
                        if (auto w = word_reference(*it); w && position.contains(*w)) *it = position.at(*w);
                    }
                    for (auto& [key, value] : props.items()) {
                        if (!value.is_array()) continue;
                        for (auto& item : value) {
                            if (!item.is_object()) continue;
                            auto at = item.find("atWord");
                            if (at == item.end()) continue;
                            auto w = word_reference(*at);
                            if (!w) continue;
                            if (position.contains(*w)) {
                                *at = position.at(*w);
                            } else {
                                item.erase("atWord");
                            }
                        }
                    }
                }
                if (schema_has(schema, "look")) props["look"] = in.preset->graphics_kit == "tech" ? "tech" : "clean";
                props.erase("track");
                if (o.safe_rect) {
                    if (auto r = face_union(in.shots, o.start, o.end)) {
                        props["safeRect"] = *r;
                    } else {
                        props.erase("safeRect");
                    }
                    if (schema_has(schema, "accent") && !props.contains("accent")) props["accent"] = in.accent_colour;
                    props.erase("y");
                } else if (!o.full_frame && schema_has(schema, "y")) {
                    double b = 0.0;
                    for (const Shot& shot : in.shots) {
                        if (shot.out_start < o.end && o.start < shot_end(shot))
                            b = std::max(b, shot.subject_box.y + shot.subject_box.h);
                    }
                    const double upper = in.shots.empty() ? 0.03 : std::min(b + 0.03, 0.7);
                    props["y"] = scene_round3((upper + (portrait ? 0.88 : 0.92)) / 2.0);
                }
            }
            double duration = std::min(end - o.start - 0.02, o.end - o.start);
            motion_design::normalize_timing_props(o.component, props, duration);
            duration = std::max(duration, 0.3);
            double click_at = 1.15;
            if (props.is_object()) {
                if (auto it = props.find("clickAt"); it != props.end() && it->is_number()) click_at = it->get<double>();
            }
            out.marks.push_back({o.component, o.start, o.full_frame, click_at});
            scene.graphics.push_back(component_graphic(fmt::format("s{}-g{}", si, oi), o.start - start, duration,
                                                       o.component, std::move(props)));
        }

        // Kinetic graphics.
        std::vector<const KineticBeat*> others;
        for (const KineticBeat& beat : in.beats) {
            if (!(beat.start >= start - scene_eps && beat.start < end - 0.5)) continue;
            if (beat.layout != "behind") {
                others.push_back(&beat);
                continue;
            }
            const double e = std::min(end - 0.02, beat.hold_end);
            nlohmann::json props = nlohmann::json::object();
            props["layout"] = "behind";
            props["behindSubject"] = true;
            props["accent"] = accent;
            props["safeRect"] = face_safe_rect(in.shots, beat.start, e);
            nlohmann::json words = nlohmann::json::array();
            for (const KineticWord& w : beat.words) {
                nlohmann::json item = nlohmann::json::object();
                item["text"] = w.text;
                item["t"] = scene_round3(std::max(w.start - beat.start, 0.0));
                item["role"] = w.role;
                words.push_back(std::move(item));
            }
            props["words"] = std::move(words);
            props["tailEnd"] = scene_round3(std::min(beat.end, e) - beat.start);
            std::optional<double> head;
            for (const Shot& shot : in.shots) {
                if (!shot.face_box || !(shot.out_start < e && shot_end(shot) > beat.start)) continue;
                const double top = head_top_of(in, shot);
                head = head ? std::min(*head, top) : top;
            }
            if (head) props["headTop"] = scene_round3(*head);
            scene.graphics.push_back(component_graphic(fmt::format("s{}-title", si), beat.start - start,
                                                       std::max(e - beat.start, 0.3), "talkType", std::move(props)));
            kinetic_marks.push_back({"talkType:behind", beat.accent_at, false, 0.0});
        }
        if (!others.empty()) {
            const double t0 = others.front()->start;
            const double e = std::min(others.back()->end, end - 0.02);
            nlohmann::json beats = nlohmann::json::array();
            for (const KineticBeat* beat : others) {
                const double beat_end = std::min(beat->end, e);
                nlohmann::json item = nlohmann::json::object();
                item["t0"] = scene_round3(beat->start - t0);
                item["t1"] = scene_round3(beat_end - t0);
                item["layout"] = beat->layout;
                item["align"] = beat->align;
                item["tilt"] = beat->tilt;
                const timeline::Rect safe = face_safe_box(in.shots, beat->start, beat_end);
                item["safeRect"] = rect_value(safe);
                item["band"] = band_value(kinetic_text_band(safe));
                item["words"] = kinetic_words_value(*beat);
                if (beat->tag) {
                    item["tag"] = *beat->tag;
                    item["tagAt"] = scene_round3(std::max(beat->tag_at - beat->start, 0.05));
                }
                if (beat->layout == "hud" && in.has_face_track) {
                    if (auto track = hud_track(in, *beat, e)) item["track"] = std::move(*track);
                }
                beats.push_back(std::move(item));
                if (beat->layout != "line")
                    kinetic_marks.push_back({"talkType:" + beat->layout, beat->accent_at, false, 0.0});
            }
            nlohmann::json props = nlohmann::json::object();
            props["accent"] = accent;
            props["safeRect"] = face_safe_rect(in.shots, t0, e);
            props["beats"] = std::move(beats);
            scene.graphics.push_back(component_graphic(fmt::format("s{}-type", si), t0 - start, std::max(e - t0, 0.3),
                                                       "talkType", std::move(props)));
        }

        // The entry transition.
        if (si > 0 && edit.section_words.contains(edit.segments[first].from_word) && d >= 1.0 &&
            out.scenes.back().duration >= 1.0) {
            const auto kinds = in.preset->transition_kinds;
            const auto wanted = kinds.empty() ? timeline::TransitionKind::cut : kinds[made % kinds.size()];
            const auto kind = timeline::pick_transition(wanted, used);
            if (kind != timeline::TransitionKind::cut) {
                const double duration = std::max(std::round(0.4 * in.fps) / in.fps, 2.0 / in.fps);
                timeline::Scene& prev = out.scenes.back();
                prev.duration += duration;
                for (auto it = prev.layers.rbegin(); it != prev.layers.rend(); ++it) {
                    if (it->id.starts_with("seg")) {
                        it->duration = it->duration.value_or(0.0) + duration;
                        break;
                    }
                }
                const double frames = std::max(std::round(duration * in.fps), 1.0);
                const double f = (kind == timeline::TransitionKind::glitch || kind == timeline::TransitionKind::flash)
                                     ? std::max(std::floor(frames / 2.0), 1.0)
                                     : std::max(frames - 1.0, 0.0) / 2.0;
                out.transition_sounds.emplace_back(start + f / in.fps, kind);
                used.push_back(kind);
                ++made;
                scene.transition_in = {kind, duration};
            }
        }
        out.scenes.push_back(std::move(scene));
    }
    out.transitions = made;
    out.marks.insert(out.marks.end(), kinetic_marks.begin(), kinetic_marks.end());
    return out;
}

}  // namespace qb::autoedit::build
