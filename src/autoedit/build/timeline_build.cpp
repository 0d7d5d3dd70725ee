/*
 * Turns an edit plan, its transcript and the source analysis into a validated timeline, with a
 * summary line, the kept segments and the spans that want a person matte. The kept segments come
 * first because their total length and word slots feed the later phases. Two lists change on the
 * way: B-roll placement may remove overlays, and the pass for text behind the head may change the
 * layout of beats, so readers of the final lists stand after those calls. The phases get views of
 * and pointers to locals, which must stay in place until the last reader is done.
 */
#include "autoedit/build/timeline_build.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "render/captions.hpp"

namespace qb::autoedit::build {

// With "source" the short side becomes 1080 and the long side follows, both rounded to even
// numbers: 1366 x 768 scales by 1.40625, so 1920.9 becomes 1920 beside 1080. The clamp bounds a
// very long side, so 10000 x 1000 gives 4096 x 1080 and loses its ratio. A source size with a zero
// side drops through to the upright frame, which also avoids dividing by zero.
std::pair<std::uint32_t, std::uint32_t> output_size_for_aspect(std::string_view aspect, std::uint32_t src_w,
                                                               std::uint32_t src_h) {
    if (aspect == "1:1") return {1080, 1080};
    if (aspect == "4:5") return {1080, 1350};
    if (aspect == "16:9") return {1920, 1080};
    if (aspect == "source" && src_w > 0 && src_h > 0) {
        const double scale = 1080.0 / static_cast<double>(std::min(src_w, src_h));
        auto side = [&](std::uint32_t v) {
            const double even = 2.0 * std::round(static_cast<double>(v) * scale / 2.0);
            return static_cast<std::uint32_t>(std::clamp(even, 64.0, 4096.0));
        };
        return {side(src_w), side(src_h)};
    }
    return {1080, 1920};
}

// Rounding first lets 23.976 count as 24. Rates such as 50, 60, 0 or NaN match neither test and
// give 30.
std::uint32_t output_frame_rate(double source_fps) {
    const double r = std::round(source_fps);
    if (r == 24.0) return 24;
    if (r == 25.0) return 25;
    return 30;
}

timeline::ColorGrade autoedit_grade(const EditStylePreset& preset, bool monochrome) {
    timeline::ColorGrade grade{preset.grade_brightness,  preset.grade_contrast, preset.grade_saturation,
                               preset.grade_temperature, preset.grade_vignette, preset.grade_grain};
    if (monochrome) {
        // Fixed saturation and temperature keep the style's tint off a grey picture. A contrast of
        // 1.10 becomes 1.16, while 1.28 stops at the ceiling of 1.3, which also lowers a preset
        // already above it.
        grade.saturation = 1.0;
        grade.temperature = 0.0;
        grade.contrast = std::min(preset.grade_contrast + 0.06, 1.3);
    }
    return grade;
}

// The fallback is unwrapped with value(), so "podcast" must stay a known preset name; without it
// this throws instead of returning a style.
timeline::CaptionStyle autoedit_caption_style(const EditStylePreset& preset, std::uint32_t out_w, std::uint32_t out_h) {
    // The preset's own font names are kept; the renderer maps them to the installed faces.
    auto style = render::caption_preset(preset.caption_preset_name, out_w, out_h, render::PresetFonts::available);
    if (style) return *style;
    // Every built-in style names a known preset; a style that does not gets the plainest one.
    return render::caption_preset("podcast", out_w, out_h, render::PresetFonts::available).value();
}

Result<BuildResult> build_autoedit_timeline(const BuildInput& input) {
    // 1. The style and the output format.
    const EditStylePreset preset = edit_style_or_default(input.plan.style.id);
    const auto [out_w, out_h] = output_size_for_aspect(input.options.aspect, input.source.width, input.source.height);
    const std::uint32_t fps = output_frame_rate(input.source.fps);
    // A square frame is not portrait, so at 1080 x 1080 the captions keep the height their style
    // gives.
    const bool portrait = out_w < out_h;
    const std::span<const Word> words = input.transcript.words;

    // 2-3. Kept segments, the word map and the per-segment facts.
    auto kept = keep_segments(input.plan, words,
                              KeepSettings{input.range_start, input.range_end, static_cast<double>(fps),
                                           preset.pause_keep_sec, input.source.fps, input.picture_start});
    if (!kept) return tl::unexpected(kept.error());
    KeptEdit& edit = *kept;
    std::span<const FaceSample> samples;
    if (input.face_track) samples = input.face_track->samples;
    std::vector<std::optional<FaceWindow>> faces;
    // One entry per kept segment, empty ones included, so that an index into edit.segments fits
    // faces too.
    for (const KeptSegment& seg : edit.segments)
        faces.push_back(input.face_track ? median_face_in_window(samples, seg.src_start, seg.src_end)
                                         : std::optional<FaceWindow>{});

    // 4. The caption style (its highlight colour is the accent of the overlays).
    const timeline::CaptionStyle caption_style = autoedit_caption_style(preset, out_w, out_h);

    // 5-6. Overlays and B-roll.
    std::vector<OverlayPlacement> overlays = place_overlays(input.plan, edit, input.catalog, input.options.captions);
    // Takes overlays by reference and removes those under a placed clip, so the busy spans, shots,
    // scenes and captions must read the list after this call.
    const std::vector<BrollPlacement> broll = place_broll(input.plan, edit, overlays, portrait);

    // 7-8. The seed and the kinetic text.
    const std::uint64_t seed = edit_seed(input.source.path, input.plan.title);
    // Stays empty when graphics are off; the later phases then run as usual on a list without
    // beats.
    std::vector<KineticBeat> beats;
    const std::vector<std::uint64_t> order = kept_word_order(edit, words.size());
    if (input.options.graphics) {
        std::vector<BusySpan> busy;
        // Marks the time already taken, slightly padded: B-roll from 10.0 to 12.0 s blocks 9.95 to
        // 12.0, and an overlay from 5.0 to 7.0 s blocks 4.9 to 7.1.
        for (const BrollPlacement& b : broll) busy.push_back({b.start - 0.05, b.end});
        for (const OverlayPlacement& o : overlays) busy.push_back({o.start - 0.1, o.end + 0.1});
        KineticInputs kin;
        kin.words = words;
        kin.order = order;
        kin.slots = &edit.slots;
        kin.emphasis = edit.emphasis;
        kin.busy = busy;
        kin.total = edit.total;
        kin.seed = seed;
        for (const OverlayPlacement& o : overlays) {
            if (o.component == "ctaButton") {
                kin.has_cta = true;
                kin.cta_start = o.start;
                break;
            }
        }
        beats = layout_kinetic_words(kin);
    }

    // 9. Shots.
    ShotInputs shot_in;
    shot_in.words = words;
    shot_in.faces = faces;
    shot_in.samples = samples;
    shot_in.overlays = overlays;
    shot_in.broll = broll;
    // The shots are planned on the beats as first laid out. The pass for text behind the head
    // needs these shots, so it can only change a beat afterwards.
    shot_in.beats = beats;
    shot_in.seed = seed;
    shot_in.preset = &preset;
    shot_in.src_w = input.source.width;
    shot_in.src_h = input.source.height;
    shot_in.out_w = out_w;
    shot_in.out_h = out_h;
    shot_in.fps = fps;
    const ShotList shots = plan_shots(edit, shot_in);

    // 10. Text behind the head.
    const BehindPass behind = place_behind_titles(beats, edit, shots.shots, input.mattes,
                                                  FrameSizes{input.source.width, input.source.height, out_w, out_h});

    // 11. Scenes.
    SceneInputs scene_in;
    scene_in.edit = &edit;
    scene_in.words = words;
    scene_in.shots = shots.shots;
    scene_in.overlays = overlays;
    scene_in.broll = broll;
    // By now place_behind_titles has turned the beats it could not keep into left stacks, so the
    // scenes draw the final layout.
    scene_in.beats = beats;
    scene_in.behind = behind.spans;
    scene_in.mattes = input.mattes;
    scene_in.catalog = input.catalog;
    scene_in.faces = samples;
    scene_in.has_face_track = input.face_track.has_value();
    scene_in.preset = &preset;
    scene_in.accent_colour = caption_style.highlight_color;
    scene_in.source_path = input.source.path;
    scene_in.src_w = input.source.width;
    scene_in.src_h = input.source.height;
    scene_in.out_w = out_w;
    scene_in.out_h = out_h;
    scene_in.fps = fps;
    SceneBuild scenes = build_scenes(scene_in);

    // 12. Voice, music and sound effects.
    std::vector<timeline::AudioClip> audio =
        voice_clips(edit, words, input.audio_path, input.audio_offset, input.voice_gain_db);
    if (input.music_path) {
        timeline::AudioClip music;
        music.id = "music";
        music.kind = timeline::AudioKind::music;
        music.path = *input.music_path;
        music.start = 0.0;
        music.in_sec = 0.0;
        // The bed ends with the edit and is not looped here: 30 s of music under a 45 s edit stops
        // at 30 s.
        music.duration = std::min(input.music_duration, edit.total);
        music.volume_db = preset.music_db + 9.0;
        music.fade_in = 0.8;
        music.fade_out = 1.5;
        audio.push_back(std::move(music));
    }
    std::size_t sounds_placed = 0;
    if (input.options.sfx) {
        // sound_requests lists the transitions' requests first, so their count is enough to tell
        // them from the rest.
        auto effects = place_sound_effects(sound_requests(scenes, input.plan, edit), scenes.transition_sounds.size(),
                                           input.sounds, preset.sfx_per_min, edit.total, disk_sound_files());
        sounds_placed = effects.size();
        for (auto& clip : effects) audio.push_back(std::move(clip));
    }

    // 13. Captions.
    std::optional<timeline::CaptionTrack> captions;
    if (input.options.captions) {
        timeline::CaptionTrack track;
        track.style = caption_style;
        // The height must be set before build_caption_cues, which reads this style to keep the
        // cues clear of other text.
        if (portrait) track.style.position_y = portrait_caption_y(caption_style, shots.shots, edit.total, out_w, out_h);
        CaptionInputs cap_in;
        cap_in.edit = &edit;
        cap_in.words = words;
        cap_in.beats = beats;
        cap_in.overlays = overlays;
        cap_in.emphasis = input.plan.emphasis;
        cap_in.caption_words = preset.caption_words;
        cap_in.out_w = out_w;
        cap_in.out_h = out_h;
        track.cues = build_caption_cues(track.style, cap_in);
        captions = std::move(track);
    }

    // 14. Assembly.
    BuildResult result;
    // This local shares its name with the namespace in tl::unexpected. Both work, because a name
    // before :: is looked up among namespaces and types, not variables.
    timeline::Timeline& tl = result.timeline;
    tl.version = 1;
    tl.width = out_w;
    tl.height = out_h;
    tl.fps = fps;
    // The move empties scenes.scenes, so sound_requests, which takes the whole SceneBuild, has to
    // run earlier. The transition count stays readable for the summary.
    tl.scenes = std::move(scenes.scenes);
    tl.audio = std::move(audio);
    tl.captions = std::move(captions);
    tl.grade = autoedit_grade(preset, input.monochrome);
    tl.theme = timeline::default_graphics_theme();

    // 15. Validation.
    if (auto valid = timeline::validate_timeline(tl); !valid) return tl::unexpected(valid.error());

    // 16. The summary line. Its graphics are the component graphics other than the kinetic
    // layers that are seen, the ones the plan's graphic cues place, so that the plan's line and this one give
    // one count for one thing; the typography beats have their own count beside them.
    std::size_t graphics = 0;
    for (const auto& scene : tl.scenes) {
        for (const auto& g : scene.graphics) {
            const auto* component = std::get_if<timeline::GraphicKindComponent>(&g.kind);
            // Graphics of another kind leave component null and count as well, provided they show
            // during the scene.
            if ((!component || component->name != "talkType") && timeline::graphic_shows(g, scene.duration)) ++graphics;
        }
    }
    // Cuts are the joins between shots, so 12 shots give 11. The test for an empty list keeps the
    // unsigned subtraction from wrapping round to a huge number.
    result.summary = fmt::format(
        "{:.1f} s \u2192 {:.1f} s \u00b7 {} cuts \u00b7 {} word punch-ins \u00b7 {} transitions \u00b7 {} typography "
        "beats \u00b7 {} graphics \u00b7 {} B-roll \u00b7 {} sounds{}",
        input.range_end - input.range_start, edit.total, shots.shots.empty() ? 0 : shots.shots.size() - 1,
        shots.punch_ins, scenes.transitions, beats.size(), graphics, broll.size(), sounds_placed,
        input.music_path ? " \u00b7 music" : "");
    // Moved out last, since the phases above read the segments through edit.
    result.segments = std::move(edit.segments);
    result.matte_requests = behind.requests;
    return result;
}

}  // namespace qb::autoedit::build
