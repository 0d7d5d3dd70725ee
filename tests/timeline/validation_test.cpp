// Validation cases that JSON cannot express: values that are not numbers or not finite (a
// timeline built in memory), long camera paths, and the colour test.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "samples.hpp"
#include "timeline/timeline.hpp"

namespace qb::timeline {
namespace {

// An ordered comparison with NaN is false. A rule that asks "is it too large?" therefore lets NaN
// through, while one that asks "is it inside the range?" stops it. The two tables below are split
// along that line.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Infinity does compare, so an upper limit catches it where NaN slips by: a volume of inf is
// "above +12 dB", a volume of NaN is left to the last check.
constexpr double inf = std::numeric_limits<double>::infinity();

// The message of a failed validation, or "valid".
std::string verdict(const Timeline& t) {
    auto result = validate_timeline(t);
    if (result) return "valid";
    // This expectation does not end the function, so a wrong error kind is reported and the
    // message still reaches the caller's comparison.
    EXPECT_EQ(result.error().kind(), ErrorKind::Invalid);
    return result.error().message();
}

// These helpers return references into the given timeline, found by position. They rely on the
// sample's first scene holding the plate layer first and the speaker second, and they dangle once
// the layer vector reallocates.
Layer& plate(Timeline& t) { return t.scenes[0].layers[0]; }
Layer& speaker(Timeline& t) { return t.scenes[0].layers[1]; }
// std::get throws if the speaker's source is not a video, so the sample has to keep that
// alternative.
LayerSourceVideo& video(Timeline& t) { return std::get<LayerSourceVideo>(speaker(t).source); }
template <class K>
K& kind_of(Timeline& t, std::size_t graphic) {
    // The index counts from 0 while the sample's ids count from 1: graphic 12 is reported as g13.
    // Asking for a kind other than the one stored there throws std::bad_variant_access, so
    // reordering the sample's graphics breaks the rows that use this.
    return std::get<K>(t.scenes[0].graphics[graphic].kind);
}

// One table entry: a label for the failure trace, a change made to a fresh sample timeline, and
// the complete message expected from the validation.
struct Row {
    const char* what;
    std::function<void(Timeline&)> edit;
    const char* expected;
};

TEST(TimelineValidation, TheSampleTimelineIsValid) { EXPECT_EQ(verdict(sample::full_timeline()), "valid"); }

// These values are stopped by the ordinary rules, so the expected texts are the rules' own
// messages and not the "is not a finite number" of the last check.
TEST(TimelineValidation, ValuesThatAreNotNumbersFailEveryRangeRule) {
    const Row rows[] = {
        {"scene duration", [](Timeline& t) { t.scenes[0].duration = nan; }, "Scene storm: invalid duration nans"},
        {"infinite scene duration", [](Timeline& t) { t.scenes[1].duration = inf; },
         "Scene quiet: invalid duration infs"},
        {"cut duration",
         [](Timeline& t) {
             // NaN differs from every number, zero included, so on a cut it counts as a duration
             // being set. The same NaN on a dissolve passes the length rule and appears in the
             // next test.
             t.scenes[1].transition_in = {TransitionKind::cut, nan};
         },
         "Scene quiet: a cut must not have a transition duration."},
        {"infinite dissolve",
         [](Timeline& t) {
             // Infinity is greater than half of any finite scene length, so the length rule itself
             // refuses it.
             t.scenes[1].transition_in = {TransitionKind::dissolve, inf};
         },
         "Scene quiet: the transition is longer than half the scene."},
        {"opacity", [](Timeline& t) { plate(t).opacity = nan; }, "Layer plate: opacity outside 0–1."},
        {"zoom of the end framing", [](Timeline& t) { speaker(t).motion.to.zoom = nan; },
         "Layer speaker: camera outside the allowed range (zoom 1–4, centre 0–1)."},
        {"centre of the start framing", [](Timeline& t) { plate(t).motion.from.cy = -inf; },
         "Layer plate: camera outside the allowed range (zoom 1–4, centre 0–1)."},
        {"camera key time", [](Timeline& t) { (*speaker(t).camera_path)[1].t = nan; },
         "Layer speaker: invalid camera path key (time order, zoom 1–4, centre 0–1)."},
        {"infinite camera key time", [](Timeline& t) { (*speaker(t).camera_path)[2].t = inf; },
         "Layer speaker: invalid camera path key (time order, zoom 1–4, centre 0–1)."},
        {"camera key centre", [](Timeline& t) { (*speaker(t).camera_path)[0].cx = nan; },
         "Layer speaker: invalid camera path key (time order, zoom 1–4, centre 0–1)."},
        {"speed", [](Timeline& t) { video(t).speed = nan; }, "Layer speaker: speed outside 0.25–4×."},
        {"box width", [](Timeline& t) { speaker(t).rect->w = nan; }, "Layer speaker: invalid placement."},
        {"rotation", [](Timeline& t) { speaker(t).rotation = nan; },
         "Layer speaker: invalid rotation/shadow/animation."},
        {"shadow", [](Timeline& t) { plate(t).shadow = nan; }, "Layer plate: invalid rotation/shadow/animation."},
        {"entrance", [](Timeline& t) { plate(t).enter_duration = inf; },
         "Layer plate: invalid rotation/shadow/animation."},
        {"frame line width", [](Timeline& t) { speaker(t).border->width = nan; }, "Layer speaker: invalid frame."},
        {"effect intensity", [](Timeline& t) { t.scenes[0].effects[1].intensity = nan; },
         "Scene storm: effect outside the scene range."},
        {"infinite audio level", [](Timeline& t) { t.audio[1].volume_db = inf; }, "Audio bed: volume above +12 dB."},
        {"infinite audio start", [](Timeline& t) { t.audio[0].start = inf; }, "Audio vo starts outside the timeline."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A validation reports one message, so a value broken by an earlier row could hide the one
        // under test. Building the sample anew keeps the rows independent.
        Timeline t = sample::full_timeline();
        row.edit(t);
        EXPECT_EQ(verdict(t), row.expected);
    }
}

// The expected messages count list entries from 1, so effects[0] is "effect 1" and words[1] is
// "word 2". They name the keys in camel case, not the C++ members: in_sec is reported as
// source.inSec.
TEST(TimelineValidation, ANumberThatIsNotFiniteIsRefusedWhereNoRuleLooksAtIt) {
    // These values pass every rule that says when it fails; written as null they could never
    // be read back, so the last check refuses them and names the record and key.
    const Row rows[] = {
        {"dissolve duration",
         [](Timeline& t) {
             // NaN is not greater than half the scene, so the rule that refused the infinite
             // dissolve above says nothing here.
             t.scenes[1].transition_in = {TransitionKind::dissolve, nan};
         },
         "Scene quiet transition: duration is not a finite number."},
        {"layer start", [](Timeline& t) { speaker(t).start = nan; }, "Layer speaker: start is not a finite number."},
        {"layer duration", [](Timeline& t) { speaker(t).duration = inf; },
         "Layer speaker: duration is not a finite number."},
        {"in point", [](Timeline& t) { video(t).in_sec = -inf; },
         "Layer speaker: source.inSec is not a finite number."},
        {"source level", [](Timeline& t) { video(t).volume_db = nan; },
         "Layer speaker: source.volumeDb is not a finite number."},
        {"mask radius", [](Timeline& t) { speaker(t).mask = LayerMaskRounded{nan}; },
         "Layer speaker: mask.radius is not a finite number."},
        {"matte offset", [](Timeline& t) { speaker(t).subject_matte_offset = nan; },
         "Layer speaker: subjectMatteOffset is not a finite number."},
        {"effect start", [](Timeline& t) { t.scenes[0].effects[0].start = nan; },
         "Scene storm effect 1: start is not a finite number."},
        {"effect duration", [](Timeline& t) { t.scenes[0].effects[1].duration = inf; },
         "Scene storm effect 2: duration is not a finite number."},
        {"graphic start", [](Timeline& t) { t.scenes[0].graphics[0].start = nan; },
         "Graphic g1: start is not a finite number."},
        {"graphic duration", [](Timeline& t) { t.scenes[0].graphics[3].duration = nan; },
         "Graphic g4: duration is not a finite number."},
        {"title position", [](Timeline& t) { kind_of<GraphicKindTitle>(t, 0).y = nan; },
         "Graphic g1: kind.y is not a finite number."},
        {"counter end", [](Timeline& t) { kind_of<GraphicKindCounter>(t, 1).to = inf; },
         "Graphic g2: kind.to is not a finite number."},
        {"callout position", [](Timeline& t) { kind_of<GraphicKindCallout>(t, 2).x = nan; },
         "Graphic g3: kind.x is not a finite number."},
        {"highlight box height", [](Timeline& t) { kind_of<GraphicKindHighlightBox>(t, 3).h = nan; },
         "Graphic g4: kind.h is not a finite number."},
        {"progress bar", [](Timeline& t) { kind_of<GraphicKindProgressBar>(t, 6).from = nan; },
         "Graphic g7: kind.from is not a finite number."},
        {"kinetic text position", [](Timeline& t) { kind_of<GraphicKindKineticText>(t, 7).y = -inf; },
         "Graphic g8: kind.y is not a finite number."},
        {"shape stroke", [](Timeline& t) { kind_of<GraphicKindShape>(t, 8).stroke = nan; },
         "Graphic g9: kind.stroke is not a finite number."},
        {"stat card value", [](Timeline& t) { kind_of<GraphicKindStatCard>(t, 10).value = inf; },
         "Graphic g11: kind.value is not a finite number."},
        {"location pin", [](Timeline& t) { kind_of<GraphicKindLocationPin>(t, 11).y = nan; },
         "Graphic g12: kind.y is not a finite number."},
        {"component properties",
         [](Timeline& t) { kind_of<GraphicKindComponent>(t, 12).props.get()["values"][1] = nan; },
         "Graphic g13: kind.props holds a number that is not finite."},
        {"scene grade", [](Timeline& t) { t.scenes[0].grade.contrast = nan; },
         "Scene storm grade: contrast is not a finite number."},
        {"narration word", [](Timeline& t) { t.scenes[0].words[1].end = inf; },
         "Scene storm word 2: end is not a finite number."},
        {"audio start", [](Timeline& t) { t.audio[0].start = nan; }, "Audio vo: start is not a finite number."},
        {"audio level", [](Timeline& t) { t.audio[1].volume_db = nan; }, "Audio bed: volumeDb is not a finite number."},
        {"audio fade", [](Timeline& t) { t.audio[1].fade_out = inf; }, "Audio bed: fadeOut is not a finite number."},
        {"audio length", [](Timeline& t) { t.audio[1].duration = nan; }, "Audio bed: duration is not a finite number."},
        {"automation gain", [](Timeline& t) { t.audio[1].automation[1].gain_db = -inf; },
         "Audio bed automation key 2: gain is not a finite number."},
        {"caption style", [](Timeline& t) { t.captions->style.outline = nan; },
         "Captions style: outline is not a finite number."},
        {"caption start", [](Timeline& t) { t.captions->cues[0].start = nan; },
         "Caption 'The water rose': start is not a finite number."},
        {"caption word", [](Timeline& t) { t.captions->cues[0].words[2].start = nan; },
         "Caption 'The water rose' word 3: start is not a finite number."},
        {"timeline grade", [](Timeline& t) { t.grade.grain = inf; }, "Timeline grade: grain is not a finite number."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Timeline t = sample::full_timeline();
        row.edit(t);
        EXPECT_EQ(verdict(t), row.expected);
    }
}

// Two values are broken at once. The layer comes first in the timeline, yet the caption's message
// is expected, which shows that the finite check is a separate last pass and not part of checking
// each layer.
TEST(TimelineValidation, TheFiniteCheckComesAfterEveryOtherRule) {
    Timeline t = sample::full_timeline();
    speaker(t).start = nan;
    t.captions->cues[1].end = 0.0;
    EXPECT_EQ(verdict(t), "Caption 'without a sound' ends before it starts.");
}

TEST(TimelineValidation, ANonFiniteNumberWouldBeWrittenAsNullAndNeverReadBack) {
    // Why the check above exists: the stored text holds null where a number is required.
    Timeline t = sample::full_timeline();
    // The value is set in memory and serialized without a validation in between, since verdict()
    // would refuse it.
    speaker(t).start = nan;
    auto text = serialize_timeline(t);
    // Writing succeeds: the JSON library prints a number that is not finite as null and raises no
    // error. The loss shows up when the text is read again.
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("start":null)"), std::string::npos);
    auto back = parse_timeline(*text);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().message(), "invalid type: null, expected f64");
    // The parser's path counts from 0, unlike the validation messages, so layers[1] is the speaker
    // layer changed above.
    EXPECT_EQ(back.error().path, "scenes[0].layers[1].start");
}

// The limit is tested on both sides, with 120 and 121 keys.
TEST(TimelineValidation, CameraPathsHoldAtMost120Keys) {
    auto with_keys = [](std::size_t count) {
        Timeline t = sample::full_timeline();
        std::vector<CameraKey> keys;
        // Keys lie 0.05 s apart, so 120 of them end at 119 × 0.05 = 5.95 s and 121 at 6.00 s.
        // Times rise, and zoom 1 and centre 0.5 are in range, which leaves the count as the one
        // thing that can fail.
        for (std::size_t k = 0; k < count; ++k) keys.push_back(CameraKey{0.05 * static_cast<double>(k), 1.0, 0.5, 0.5});
        speaker(t).camera_path = keys;
        return t;
    };
    EXPECT_EQ(verdict(with_keys(120)), "valid");
    EXPECT_EQ(verdict(with_keys(121)), "Layer speaker: camera path has too many keys (max 120).");
    // A zoom of 9 breaks the 1–4 range as well. The expected text is still the one about the
    // count, so the count has to be checked before the keys are looked at.
    Timeline bad_and_long = with_keys(121);
    (*speaker(bad_and_long).camera_path)[0].zoom = 9.0;
    EXPECT_EQ(verdict(bad_and_long), "Layer speaker: camera path has too many keys (max 120).");
}

// The rows go through check_edited_timeline, which asks more than validate_timeline. The s suffix
// on the literals matters: it keeps the bytes after the NUL, whereas a plain literal would be cut
// there and the path would hold no NUL. In the message the byte is spelled as a backslash and a
// zero.
TEST(TimelineValidation, AVoiceClipNeedsAFileAndNoPathHoldsANulByte) {
    using namespace std::string_literals;
    // The first two rows change audio[0] and expect the voice clip's message, so the test stops
    // here if the sample's first clip is of another kind.
    ASSERT_EQ(sample::full_timeline().audio[0].kind, AudioKind::voice);
    const Row rows[] = {
        {"voice without a path", [](Timeline& t) { t.audio[0].path.clear(); },
         "Audio vo: the voice clip names no file."},
        {"voice with a blank path", [](Timeline& t) { t.audio[0].path = "  "; },
         "Audio vo: the voice clip names no file."},
        {"audio path with a NUL byte", [](Timeline& t) { t.audio[1].path = "/etc/passwd\0.mp3"s; },
         "The path /etc/passwd\\0.mp3 contains a NUL character, which no file name can hold; nothing was opened or "
         "written."},
        {"video path with a NUL byte", [](Timeline& t) { video(t).path = "/etc/passwd\0.mp4"s; },
         "The path /etc/passwd\\0.mp4 contains a NUL character, which no file name can hold; nothing was opened or "
         "written."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Timeline t = sample::full_timeline();
        row.edit(t);
        auto checked = check_edited_timeline(t);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(), row.expected);
    }
    // The builder's own timeline may place a voice clip before its file exists.
    Timeline built = sample::full_timeline();
    built.audio[0].path.clear();
    // The empty path that check_edited_timeline refused above passes here, because verdict() calls
    // validate_timeline.
    EXPECT_EQ(verdict(built), "valid");
    // The unchanged sample passes the stricter check too, so the refusals above come from the
    // rows' edits.
    EXPECT_TRUE(check_edited_timeline(sample::full_timeline()));
}

// Two scenes with a voice each: "storm" (6.5 s) speaks 0.2–6.0 s, "quiet" starts at 6.5 s with a
// cut and speaks from there for 1.5 s.
Timeline two_voices() {
    // The voices leave a gap: the first ends at 0.2 + 5.8 = 6.0 s and the second starts at 6.5 s.
    // The tests below reach the clips by position, so the order first voice, second voice, music
    // has to stay.
    Timeline t = sample::full_timeline();
    AudioClip first = sample::voice_clip();
    first.id = "storm-vo";
    first.start = 0.2;
    first.duration = 5.8;
    AudioClip second = sample::voice_clip();
    second.id = "quiet-vo";
    second.start = 6.5;
    second.duration = 1.5;
    t.audio = {first, second, sample::music_clip()};
    return t;
}

// The ripple edit the editor makes: the first scene set to `length`, the next voice moving with
// its scene.
Timeline first_scene_at(Timeline t, double length) {
    // The shift is taken from the old length, so it has to be computed before the duration is
    // overwritten. From 6.5 s to 5.5 s it is −1, which moves the second voice to 5.5 s. The
    // timeline is passed by value, so the caller's copy keeps its length.
    const double by = length - t.scenes[0].duration;
    t.scenes[0].duration = length;
    t.audio[1].start += by;
    return t;
}

// An overlap is refused when the edit creates it or makes it longer; one that the stored timeline
// already had may stay.
TEST(TimelineValidation, AnEditMayNotMakeTwoVoicesPlayAtOnce) {
    const Timeline stored = two_voices();
    Timeline overlapping = two_voices();
    // The first voice ends at 6.0 s, so this stored timeline already overlaps by 0.3 s. Setting
    // its first scene to 6.3 s moves the second voice by −0.2 to 5.5 s. The overlap grows to 0.5
    // s, and the message gives that whole length, not the 0.2 s added.
    overlapping.audio[1].start = 5.7;
    struct Case {
        const char* what;
        Timeline edited;
        // The stored timeline to compare with, or null when there is none. It is not owned, so it
        // has to outlive the table.
        const Timeline* before;
        const char* expected;
    };
    Timeline open_voice = first_scene_at(stored, 5.5);
    // Without a duration the timeline does not say where the first voice ends. No overlap is
    // reported, although the second voice starts at 5.5 s just as in the refused rows.
    open_voice.audio[0].duration.reset();
    Timeline unnamed = first_scene_at(stored, 5.5);
    // The id no longer begins with a scene's id. The clip is then assigned by its start of 0.2 s,
    // which lies in the first scene, and the message stays the same.
    unnamed.audio[0].id = "narration";
    // With the first voice ending at 6.0 s, a length of 5.5 s overlaps by 0.50 s, 6.0 s makes the
    // voices meet, and 5.99 s overlaps by 0.01 s, which is still accepted.
    const Case cases[] = {
        {"shortened under its narration", first_scene_at(stored, 5.5), &stored,
         "Scene 1 is shorter than its narration (5.80 s): two voices would play at once for 0.50 s."},
        {"shortened into the gap after its narration", first_scene_at(stored, 6.0), &stored, "valid"},
        {"the voice's own fade of overlap", first_scene_at(stored, 5.99), &stored, "valid"},
        {"lengthened", first_scene_at(stored, 8.0), &stored, "valid"},
        {"without a stored timeline", first_scene_at(stored, 5.5), nullptr,
         "Scene 1 is shorter than its narration (5.80 s): two voices would play at once for 0.50 s."},
        {"an overlap the stored timeline had, kept", overlapping, &overlapping, "valid"},
        {"an overlap the stored timeline had, made longer", first_scene_at(overlapping, 6.3), &overlapping,
         "Scene 1 is shorter than its narration (5.80 s): two voices would play at once for 0.50 s."},
        {"a voice that plays to the end of its file", open_voice, &stored, "valid"},
        {"a voice named for no scene, placed by its start", unnamed, &stored,
         "Scene 1 is shorter than its narration (5.80 s): two voices would play at once for 0.50 s."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto checked = check_edited_timeline(c.edited, c.before);
        EXPECT_EQ(checked ? std::string("valid") : checked.error().message(), c.expected);
    }
    // The refusal names the scene whose narration is run over, here the second one.
    Timeline three = stored;
    three.scenes.push_back(sample::plain_scene());
    three.scenes[2].id = "calm";
    AudioClip third = sample::voice_clip();
    third.id = "calm-vo";
    // The second voice ends at 6.5 + 1.5 = 8.0 s, so the stored timeline has a gap of 0.6 s before
    // this one.
    third.start = 8.6;
    third.duration = 0.3;
    three.audio.push_back(third);
    Timeline squeezed = three;
    squeezed.scenes[1].duration = 1.0;
    // Index 3 is the new clip, because the music sits at 2. It now starts 0.4 s before the second
    // voice ends at 8.0 s, which is the 0.40 s in the message.
    squeezed.audio[3].start = 7.6;
    auto checked = check_edited_timeline(squeezed, &three);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(),
              "Scene 2 is shorter than its narration (1.50 s): two voices would play at once for 0.40 s.");
}

// A colour is a # followed by exactly six hex digits in either case, with nothing trimmed. The
// last row ends in a two-byte UTF-8 letter: it is seven characters long but eight bytes, and that
// letter is no hex digit.
TEST(TimelineValidation, HexColours) {
    const std::pair<const char*, bool> rows[] = {
        {"#F5B83D", true},   {"#aBcDeF", true},   {"#000000", true},         {"#abc", false},    {"#aabbccdd", false},
        {" #aabbcc", false}, {"#aabbcc ", false}, {"aabbcc0", false},        {"#aabbcg", false}, {"", false},
        {"#", false},        {"##abcde", false},  {"#12345\xC3\xA9", false},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(is_hex_colour(text), expected) << '"' << text << '"';
}

}  // namespace
}  // namespace qb::timeline
