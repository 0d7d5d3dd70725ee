// Sample records of the timeline for the round-trip tests: every record with values away from
// its defaults, and the smallest form of the records that have defaults.
#pragma once

#include <nlohmann/json.hpp>

#include "timeline/timeline.hpp"

namespace qb::timeline::sample {

inline LayerSource video_source() { return LayerSourceVideo{"/media/interview.mp4", 12.25, 0.5, true, -4.5}; }
// The space in the file name must pass through text and value unchanged.
inline LayerSource image_source() { return LayerSourceImage{"/media/harbour 1912.jpg"}; }
inline LayerSource color_source() { return LayerSourceColor{"#1A2B3C"}; }

// Start and end differ in all three numbers, so a codec that swapped the two framings or read one
// twice would fail the comparison.
inline Motion moving_camera() {
    return Motion{MotionKind::punchIn, Camera{1.0, 0.5, 0.5}, Camera{1.6, 0.42, 0.38}, Easing::outCubic};
}

// Every key of a layer set, the four that are only written when set included.
inline Layer full_layer() {
    Layer l;
    l.id = "speaker";
    l.source = video_source();
    l.start = 0.75;
    l.duration = 3.5;
    l.fit = LayerFit::blurFill;
    l.motion = moving_camera();
    l.opacity = 0.85;
    l.rect = Rect{0.05, 0.1, 0.45, 0.6};
    l.mask = LayerMaskRounded{36.0};
    l.border = Border{4.0, "#FFFFFF"};
    l.shadow = 0.6;
    l.rotation = -3.0;
    l.enter = LayerEnter::maskReveal;
    l.enter_duration = 0.8;
    // Two keys share the first number 1.5. Both must come back in this order, so a reader that
    // merged or sorted out duplicates would be noticed.
    l.camera_path = std::vector<CameraKey>{{0.0, 1.0, 0.5, 0.5}, {1.5, 1.3, 0.55, 0.45}, {1.5, 1.35, 0.6, 0.4}};
    l.behind_subject = true;
    l.subject_matte = std::filesystem::path("/cache/mattes/speaker.mp4");
    l.subject_matte_offset = 1.25;
    return l;
}

// Only an id and a source; everything else at its default.
inline Layer plain_layer() {
    Layer l;
    l.id = "plate";
    l.source = color_source();
    l.mask = LayerMaskCircle{};
    return l;
}

// Holds one entry for each alternative of the variant, 13 in all, and a test compares the count.
// The component stays last because another test takes it with back().
inline std::vector<GraphicKind> graphic_kinds() {
    return {
        GraphicKindTitle{"The Great Storm", "Galveston, 1900", 0.3},
        GraphicKindCounter{0.0, 6000.0, 1, "~", " dead", "the toll", 0.55},
        GraphicKindCallout{"Seawall", 0.62, 0.71},
        GraphicKindHighlightBox{0.1, 0.2, 0.3, 0.15},
        GraphicKindDateStamp{"8 September 1900"},
        GraphicKindLowerThird{"Isaac Cline", std::nullopt},
        GraphicKindProgressBar{0.8, 0.2},
        GraphicKindKineticText{{"NO", "WARNING", "CAME"}, "slam", {1, 7}, 0.4, 140u},
        GraphicKindShape{"arrow", 0.1, 0.8, 0.0, 0.0, 0.45, 0.5, "#FF3300", 10.0, 0.6},
        GraphicKindFrame{"film"},
        GraphicKindStatCard{42.0, 0, "", "%", "of the city flooded", true, 0.45},
        GraphicKindLocationPin{"Galveston", 0.62, 0.71},
        GraphicKindComponent{"barChart",
                             json::Any(nlohmann::json::parse(
                                 R"({"values": [3, 2.5, -4], "title": "Rain", "axis": {"z": true, "a": null}})"))},
    };
}

// Wraps each sample kind in a graphic with its own id and start. The five animations repeat in
// turn: index 0 gives "g1" with fade, index 5 gives "g6" at 0.5 with fade again, and index 12
// gives "g13" with pop, since 12 % 5 is 2.
inline std::vector<Graphic> graphics() {
    std::vector<Graphic> out;
    const GraphicAnimation animations[] = {GraphicAnimation::fade, GraphicAnimation::rise, GraphicAnimation::pop,
                                           GraphicAnimation::typewriter, GraphicAnimation::none};
    for (const GraphicKind& kind : graphic_kinds()) {
        // Read before the push, so it is the index that the new graphic will have.
        std::size_t k = out.size();
        out.push_back(Graphic{"g" + std::to_string(k + 1), 0.1 * static_cast<double>(k), 1.5, kind, animations[k % 5]});
    }
    return out;
}

// The values are matched to the members by position. A member inserted in the middle of the struct
// shifts the ones behind it, and where the types convert the compiler may accept that.
inline CaptionStyle caption_style() {
    return CaptionStyle{"pro:bold", "Inter",   54,        true, true,
                        "#FFFFFF",  "#F5B83D", "#101010", 3.5,  2.0,
                        false,      0.82,      28,        2,    CaptionAnimation::wordByWord};
}

// The words of the first cue run without gaps from 0.2 to 1.6, which are the cue's own bounds, and
// joined by spaces they give its text. The second cue has an empty word list, so both forms are
// covered.
inline CaptionTrack caption_track() {
    CaptionTrack t;
    t.style = caption_style();
    t.cues.push_back(CaptionCue{
        0.2, 1.6, "The water rose", {{0.2, 0.5, "The", false}, {0.5, 1.0, "water", true}, {1.0, 1.6, "rose", false}}});
    t.cues.push_back(CaptionCue{1.8, 3.0, "without a sound", {}});
    return t;
}

// The automation list has three points in rising order of their first number, with values at zero
// and below, so order and sign both have to survive.
inline AudioClip music_clip() {
    return AudioClip{"bed",
                     AudioKind::music,
                     "/media/bed.mp3",
                     0.5,
                     30.0,
                     42.0,
                     -14.0,
                     1.0,
                     2.5,
                     {{10.0, 0.0}, {12.0, -8.0}, {12.5, -6.0}}};
}

// Sets id, kind and path and leaves the rest at the defaults, as the counterpart to the music
// clip, which gives a value for each member.
inline AudioClip voice_clip() {
    AudioClip c;
    c.id = "vo";
    c.kind = AudioKind::voice;
    c.path = "/media/vo.wav";
    return c;
}

// Tests reach into the layers by index: the plain layer must stay at 0, where one of them changes
// the id, and the full layer at 1, where one of them replaces the matte path.
inline Scene full_scene() {
    Scene s;
    s.id = "storm";
    s.duration = 6.5;
    s.layers = {plain_layer(), full_layer()};
    s.graphics = graphics();
    s.transition_in = Transition{TransitionKind::whipBlur, 0.4};
    s.grade = ColorGrade{0.05, 1.1, 0.8, -0.2, 0.35, 0.15};
    s.note = "hold on the wall";
    s.effects = {Effect{EffectKind::lightLeak, 0.5, 1.0, 0.7}, Effect{EffectKind::shake, 2.0, 0.3, 0.5}};
    s.words = {{0.0, 0.3, "The"}, {0.3, 0.8, "storm"}};
    return s;
}

inline Scene plain_scene() {
    Scene s;
    s.id = "quiet";
    s.duration = 2.0;
    // Designated initialisers need Layer to be an aggregate; the members not named keep their
    // default values.
    s.layers = {Layer{.id = "still", .source = image_source()}};
    return s;
}

// The full scene has to stay first, because the writer tests change and compare scenes[0]. Each
// call builds a new document, so a test may alter its copy without touching the others.
inline Timeline full_timeline() {
    Timeline t;
    t.version = 1;
    t.width = 1080;
    t.height = 1920;
    t.fps = 30;
    t.scenes = {full_scene(), plain_scene()};
    t.audio = {voice_clip(), music_clip()};
    t.captions = caption_track();
    t.grade = ColorGrade{0.0, 1.05, 1.1, 0.1, 0.2, 0.0};
    t.theme = GraphicsTheme{"#00AAFF", "#FAFAFA", "Oswald", "Inter"};
    return t;
}

}  // namespace qb::timeline::sample
