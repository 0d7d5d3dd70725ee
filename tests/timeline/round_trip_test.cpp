// Every record of the timeline written and read back: compact text, pretty text, the parsed
// value form and the positional (array) form all give back the record that was written.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "samples.hpp"
#include "timeline/timeline.hpp"

namespace qb::timeline {
namespace {

// Turns what a record's writer emits into the positional form: every record and union object
// becomes the array of its values in table order. Free values (a component's props) keep
// their objects. A layer leaves out some keys on write; they are put back with the values a
// missing key reads as, so that the later elements keep their places.
class ArrayFormWriter : public json::Writer {
public:
    // Holds the finished value once the outermost container closes, or at once when the record is
    // written as a bare scalar such as an enum name. A second top-level value would replace it, so
    // one writer serves one record.
    nlohmann::json result;

    void null() override { add(nullptr); }
    void boolean(bool value) override { add(value); }
    void unsigned_integer(std::uint64_t value) override { add(value); }
    void signed_integer(std::int64_t value) override { add(value); }
    void number(double value) override { add(value); }
    // The widening is exact, as a double can hold any float value, so the number read back narrows
    // to the same float.
    void number_f32(float value) override { add(static_cast<double>(value)); }
    void string(std::string_view value) override { add(std::string(value)); }
    void begin_array() override { open(nlohmann::json::array(), inside_free()); }
    void end_array() override { close(); }
    void begin_object() override {
        // An object is free when it lies inside a free one or when the key just before it was
        // "props". The flag is cleared at once, so it marks this one object; whatever is nested
        // deeper inherits through inside_free().
        bool free = inside_free() || next_is_free_;
        next_is_free_ = false;
        open(free ? nlohmann::json::object() : nlohmann::json::array(), free);
    }
    // Needs an open object, because it works on the innermost frame. In a free object the name is
    // used by the next add(). In a positional one it is appended to keys, so keys[i] names
    // value[i], which restore_layer_keys() depends on.
    void key(std::string_view key) override {
        Frame& f = frames_.back();
        f.pending_key = std::string(key);
        if (!f.free) {
            f.keys.push_back(f.pending_key);
            // Set afresh at each key of a positional object, so the mark does not outlast the next
            // key when props holds no object. Keys inside free data skip this, since a "props"
            // there is ordinary content.
            next_is_free_ = key == "props";
        }
    }
    void end_object() override {
        Frame& f = frames_.back();
        // Has to come before close(), which moves the value out and drops the frame together with
        // its keys.
        if (!f.free) restore_layer_keys(f);
        close();
    }

private:
    // One container that is still open. The value is a JSON object only for free objects; records
    // and lists are both arrays. Lists and free objects leave keys empty, so restore_layer_keys()
    // passes over them.
    struct Frame {
        nlohmann::json value;
        bool free = false;
        std::string pending_key;
        std::vector<std::string> keys;
    };

    // At the top level there is no frame, so the outermost record counts as positional.
    bool inside_free() const { return !frames_.empty() && frames_.back().free; }

    void open(nlohmann::json value, bool free) { frames_.push_back(Frame{std::move(value), free, {}, {}}); }

    // Moves the value out before the pop, because the pop destroys the frame. After it the parent
    // is on top, and add() files the finished value there, or in result when no parent is left.
    void close() {
        nlohmann::json done = std::move(frames_.back().value);
        frames_.pop_back();
        add(std::move(done));
    }

    void add(nlohmann::json value) {
        if (frames_.empty()) {
            result = std::move(value);
            return;
        }
        Frame& f = frames_.back();
        // Only free objects store by name. A record drops the name here and keeps the place alone,
        // so the order in which the codec writes its keys becomes the order of the array.
        if (f.value.is_object())
            f.value[f.pending_key] = std::move(value);
        else
            f.value.push_back(std::move(value));
    }

    // Knows a layer by its keys, as the writer is told no type: the first two must be "id" and
    // "source", and "enterDuration" must be present. Other frames stay as they are. Renaming one
    // of these keys would turn the repair off, and short layers would then have too few elements.
    static void restore_layer_keys(Frame& f) {
        if (f.keys.size() < 2 || f.keys[0] != "id" || f.keys[1] != "source") return;
        if (std::find(f.keys.begin(), f.keys.end(), "enterDuration") == f.keys.end()) return;
        // The braces make an object, since each entry is a pair that starts with a string. A layer
        // field that is neither written nor listed here makes at() throw below, so a further key
        // that is left out on write needs an entry.
        const nlohmann::json missing = {
            {"cameraPath", nullptr}, {"behindSubject", false}, {"subjectMatte", nullptr}, {"subjectMatteOffset", 0.0}};
        nlohmann::json full = nlohmann::json::array();
        // Walks the layer's field table, not the written keys, so the result has one element for
        // each field. For the plain layer 14 values were written and 4 come from the list above,
        // which gives 18.
        for (const json::Field& field : json_record(json::Tag<Layer>{}).fields) {
            auto at = std::find(f.keys.begin(), f.keys.end(), field.key);
            if (at != f.keys.end())
                full.push_back(f.value[static_cast<std::size_t>(at - f.keys.begin())]);
            else
                full.push_back(missing.at(std::string(field.key)));
        }
        f.value = std::move(full);
    }

    // The innermost open container is last. The stack is empty before the record starts and again
    // after its outermost container closes.
    std::vector<Frame> frames_;
    bool next_is_free_ = false;
};

template <class T>
nlohmann::json array_form(const T& record) {
    ArrayFormWriter writer;
    json::Codec<T>::write(writer, record);
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns one.
    EXPECT_FALSE(writer.failure().has_value());
    return writer.result;
}

// Takes one record through four forms: compact text, pretty text, parsed value and positional
// array. The ASSERT lines guard each dereference and leave only this function, so the caller goes
// on with its next record, and the trace names the one that failed.
template <class T>
void expect_round_trips(const T& record, const std::string& what) {
    SCOPED_TRACE(what);
    auto compact = json::write_compact(record);
    ASSERT_TRUE(compact) << compact.error().display();
    auto again = json::write_compact(record);
    ASSERT_TRUE(again);
    EXPECT_EQ(*compact, *again) << "writing the same record twice gives the same bytes";

    auto from_compact = json::read_text<T>(*compact);
    ASSERT_TRUE(from_compact) << from_compact.error().text() << "\n" << *compact;
    EXPECT_EQ(*from_compact, record) << *compact;

    auto pretty = json::write_pretty(record);
    ASSERT_TRUE(pretty);
    auto from_pretty = json::read_text<T>(*pretty);
    ASSERT_TRUE(from_pretty) << from_pretty.error().text();
    EXPECT_EQ(*from_pretty, record);
    // Writing the record that came from the pretty text must give the first compact bytes again,
    // so layout has no influence on the values.
    auto compact_of_pretty = json::write_compact(*from_pretty);
    ASSERT_TRUE(compact_of_pretty);
    EXPECT_EQ(*compact_of_pretty, *compact);

    auto value = json::write_value(record);
    ASSERT_TRUE(value);
    auto from_value = json::read_value<T>(*value);
    ASSERT_TRUE(from_value) << from_value.error().text();
    EXPECT_EQ(*from_value, record);

    // The array is read both as a value and as text, because read_value and read_text are separate
    // entry points. dump() throws on strings that are not UTF-8, so the samples passed here must
    // hold valid text.
    nlohmann::json positional = array_form(record);
    auto from_array_value = json::read_value<T>(positional);
    ASSERT_TRUE(from_array_value) << from_array_value.error().text() << "\n" << positional.dump();
    EXPECT_EQ(*from_array_value, record) << positional.dump();
    auto from_array_text = json::read_text<T>(positional.dump());
    ASSERT_TRUE(from_array_text) << from_array_text.error().text() << "\n" << positional.dump();
    EXPECT_EQ(*from_array_text, record) << positional.dump();
}

TEST(TimelineRoundTrip, DocumentSceneWordAndTheme) {
    expect_round_trips(sample::full_timeline(), "a timeline with every part");
    Timeline minimal;
    minimal.scenes = {sample::plain_scene()};
    expect_round_trips(minimal, "a timeline without audio and captions");
    expect_round_trips(sample::full_scene(), "a scene with every part");
    expect_round_trips(sample::plain_scene(), "a scene of one still layer");
    expect_round_trips(CueWord{1.25, 1.5, "rose"}, "a narration word");
    expect_round_trips(default_graphics_theme(), "the default theme");
    expect_round_trips(GraphicsTheme{"#000000", "#111111", "Oswald", "Noto Sans"}, "a theme of its own");
}

TEST(TimelineRoundTrip, LayersSourcesAndMasks) {
    expect_round_trips(sample::full_layer(), "a layer with every key");
    expect_round_trips(sample::plain_layer(), "a layer of defaults");
    Layer empty_path = sample::plain_layer();
    // A path that is present but empty must come back as an empty list and not turn into an absent
    // one.
    empty_path.camera_path = std::vector<CameraKey>{};
    expect_round_trips(empty_path, "a layer with an empty camera path");
    // The camera path comes before the matte in the table and is absent here. Without the repair
    // in restore_layer_keys() the matte would slide forward into the place of an earlier field.
    Layer matte_only = sample::plain_layer();
    matte_only.subject_matte = std::filesystem::path("/cache/m.mp4");
    expect_round_trips(matte_only, "a layer whose matte follows keys left out on write");
    expect_round_trips(Rect{0.0, 0.5, 1.0, 0.5}, "a box");
    expect_round_trips(Border{60.0, "#ABCDEF"}, "a frame line");
    for (const LayerSource& s : {sample::video_source(), sample::image_source(), sample::color_source()})
        expect_round_trips(s, "a source");
    // The negative radius has to survive unchanged, so reading may neither clamp nor reject it.
    // The other two masks carry no values at all.
    for (const LayerMask& m :
         {LayerMask{LayerMaskNone{}}, LayerMask{LayerMaskRounded{-5.0}}, LayerMask{LayerMaskCircle{}}})
        expect_round_trips(m, "a mask");
    // Counts from 0 to the named last enumerator, so it relies on values without gaps. An
    // enumerator added after that one is not covered until the bound is moved; the other enum
    // loops work the same way.
    for (int k = 0; k <= static_cast<int>(LayerEnter::pop); ++k)
        expect_round_trips(static_cast<LayerEnter>(k), "an entrance");
    for (int k = 0; k <= static_cast<int>(LayerFit::contain); ++k)
        expect_round_trips(static_cast<LayerFit>(k), "a fit");
}

TEST(TimelineRoundTrip, MotionAndEffects) {
    expect_round_trips(Camera{2.0, 0.25, 0.75}, "a framing");
    expect_round_trips(sample::moving_camera(), "a camera move");
    expect_round_trips(default_motion(), "the still camera");
    expect_round_trips(CameraKey{2.5, 1.2, 0.4, 0.6}, "a camera path key");
    expect_round_trips(Effect{EffectKind::desaturate, 0.0, 4.0, 1.0}, "an effect");
    for (int k = 0; k <= static_cast<int>(MotionKind::punchIn); ++k)
        expect_round_trips(static_cast<MotionKind>(k), "a motion kind");
    for (int k = 0; k <= static_cast<int>(Easing::inOutCubic); ++k)
        expect_round_trips(static_cast<Easing>(k), "an easing");
    for (int k = 0; k <= static_cast<int>(EffectKind::desaturate); ++k)
        expect_round_trips(static_cast<EffectKind>(k), "an effect kind");
}

TEST(TimelineRoundTrip, GraphicsOfEveryKind) {
    auto graphics = sample::graphics();
    // A kind added to the variant without a sample makes the two counts differ and stops the test
    // here.
    ASSERT_EQ(graphics.size(), std::variant_size_v<GraphicKind>);
    for (const Graphic& g : graphics) {
        expect_round_trips(g, "graphic " + g.id);
        // The kind is also written on its own, which goes through the union's codec without a
        // graphic around it.
        expect_round_trips(g.kind, "kind of graphic " + g.id);
    }
    expect_round_trips(GraphicKind{GraphicKindTitle{"Alone", std::nullopt, 0.5}}, "a title without subtitle");
    expect_round_trips(GraphicKind{GraphicKindCounter{1.0, 2.0, 0, "", "", std::nullopt, 0.5}},
                       "a counter without label");
    expect_round_trips(GraphicKind{GraphicKindKineticText{{}, "wave", {}, 0.5, std::nullopt}},
                       "kinetic text of defaults");
    expect_round_trips(GraphicKind{GraphicKindShape{"box", 0, 0, 1, 1, 0, 0, std::nullopt, 8, 1}},
                       "a shape of defaults");
    expect_round_trips(GraphicKind{GraphicKindComponent{"badge", json::Any()}}, "a component without props");
    for (int k = 0; k <= static_cast<int>(GraphicAnimation::none); ++k)
        expect_round_trips(static_cast<GraphicAnimation>(k), "an animation");
}

TEST(TimelineRoundTrip, TransitionsGradesAudioAndCaptions) {
    for (int k = 0; k <= static_cast<int>(TransitionKind::paperTear); ++k) {
        auto kind = static_cast<TransitionKind>(k);
        expect_round_trips(kind, std::string(transition_kind_name(kind)));
        // Multiples of 0.125 are exact in binary, for example 3 gives 0.375, and each kind gets a
        // different duration.
        expect_round_trips(Transition{kind, 0.125 * k}, "a transition");
    }
    expect_round_trips(ColorGrade{}, "the neutral grade");
    expect_round_trips(ColorGrade{-1.0, 2.0, 0.0, 1.0, 1.0, 1.0}, "a grade at its limits");
    expect_round_trips(sample::music_clip(), "a music clip with automation");
    expect_round_trips(sample::voice_clip(), "a voice clip of defaults");
    for (int k = 0; k <= static_cast<int>(AudioKind::sfx); ++k) expect_round_trips(static_cast<AudioKind>(k), "a kind");
    expect_round_trips(sample::caption_track(), "a caption track");
    expect_round_trips(CaptionTrack{sample::caption_style(), {}}, "a track without cues");
    // Relies on the order in the sample track: the first cue has words and the second has none.
    expect_round_trips(sample::caption_track().cues[0], "a cue with words");
    expect_round_trips(sample::caption_track().cues[1], "a cue without words");
    expect_round_trips(CaptionWord{1.0, 1.5, "water", true}, "an emphasised word");
    expect_round_trips(sample::caption_style(), "a caption style");
    for (int k = 0; k <= static_cast<int>(CaptionAnimation::pop); ++k)
        expect_round_trips(static_cast<CaptionAnimation>(k), "a caption animation");
}

TEST(TimelineRoundTrip, ThePositionalFormOfALayerHoldsEighteenValues) {
    // A check of the helper above, so that the array round trips really are positional.
    nlohmann::json positional = array_form(sample::plain_layer());
    ASSERT_TRUE(positional.is_array());
    // Fourteen keys are written for this layer and four are restored, so the count also proves
    // that the repair took place.
    EXPECT_EQ(positional.size(), 18u);
    // A union becomes its tag followed by its values. The mask at place 8 has no values, so only
    // its tag remains.
    EXPECT_EQ(positional[1], nlohmann::json::parse(R"(["color", "#1A2B3C"])"));
    EXPECT_EQ(positional[8], nlohmann::json::parse(R"(["circle"])"));
    // The component has to stay the last sample kind for back() to find it. Its tag is at 0, its
    // name "barChart" at 1 and its props at 2.
    nlohmann::json component = array_form(sample::graphic_kinds().back());
    EXPECT_TRUE(component[2].is_object()) << "free properties keep their objects";
}

}  // namespace
}  // namespace qb::timeline
