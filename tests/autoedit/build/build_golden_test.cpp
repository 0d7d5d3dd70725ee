// The time map, the kinetic text beats and the shots of three recorded talks (a portrait edit of a
// wide recording with a face track, a wide edit without faces, a Czech portrait edit under a split
// B-roll with a negation, a number tag and a call to action), compared byte for byte with their expected files
// (QB_REBASELINE=1 writes them anew; review the diff before committing).
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/build/build.hpp"
#include "test_paths.hpp"

namespace qb::autoedit::build {
namespace {

// Runs keep_segments, layout_kinetic_words and plan_shots one after another on JSON fixtures,
// writes what they return as one JSON text and compares it with a stored text. The kept segments
// and word slots come first, because the face windows, the text beats and the shots are computed
// from them; the beats in turn go into the shots. check_build_golden drives the tests: it builds
// the text twice to show that the result repeats, then compares or stores it. A transcript or cut
// that fails gives an empty text, which stops the test there.
std::filesystem::path build_golden_dir() { return std::filesystem::path(qb::test::fixtures_dir) / "autoedit"; }

// Binary mode keeps the line endings as stored, which the byte comparison needs. A file that
// cannot be opened reads as an empty text, so a missing input then fails in the JSON parser and a
// missing expected file shows up as a difference.
std::string build_golden_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A steady face that sways a little from sample to sample, from the fixture's compact spec.
std::vector<FaceSample> build_golden_faces(const nlohmann::json& spec) {
    std::vector<FaceSample> samples;
    // A null spec stands for a recording without a face track, so every segment is then looked up
    // in an empty list.
    if (spec.is_null()) return samples;
    const double step = spec.at("step");
    const double to = spec.at("to");
    // The time is worked out from n afresh instead of adding up steps, so rounding errors do not
    // pile up along the track.
    for (int n = 0; spec.at("from").get<double>() + step * n <= to; ++n) {
        FaceSample sample;
        sample.t = spec.at("from").get<double>() + step * n;
        FaceBox face;
        // The factor runs -1, -0.5, 0, 0.5, 1 and starts again: with a sway of 0.02 the face
        // stands between 0.02 left and 0.02 right of x.
        face.x = spec.at("x").get<double>() + spec.at("sway").get<double>() * ((n % 5) - 2) / 2.0;
        face.y = spec.at("y");
        face.w = spec.at("w");
        face.h = spec.at("h");
        face.score = 0.9;
        // Without an eye line in the spec the field keeps its default.
        if (!spec.at("eyeY").is_null()) face.eye_y = spec.at("eyeY").get<double>();
        // Samples 3, 10, 17 and so on stay in the list with no face, so the median has to cope
        // with gaps.
        if (n % 7 != 3) sample.faces.push_back(face);  // now and then a frame without a face
        samples.push_back(sample);
    }
    return samples;
}

nlohmann::ordered_json build_golden_rect(const timeline::Rect& r) { return {r.x, r.y, r.w, r.h}; }

std::string build_golden_edit(const std::string& name) {
    const auto input = nlohmann::json::parse(build_golden_text(build_golden_dir() / "build" / name));
    // The input lies in the build folder, but the transcript it names is relative to the folder
    // above.
    const auto talk = nlohmann::json::parse(build_golden_text(build_golden_dir() / input.at("transcript")));
    auto transcript = transcript_from_value(talk.at("transcript"));
    // This function returns a value, so ASSERT_TRUE cannot be used here; the check is recorded and
    // the empty text returned below ends the test in the caller.
    EXPECT_TRUE(transcript);
    if (!transcript) return {};

    EditPlan plan;
    for (const auto& r : input.at("keep")) plan.keep.push_back({r.at("from"), r.at("to")});
    for (const auto& z : input.at("zooms")) plan.zooms.push_back({z.at("word"), z.at("zoom")});
    plan.punches = input.at("punches").get<std::vector<std::uint64_t>>();
    plan.sections = input.at("sections").get<std::vector<std::uint64_t>>();
    plan.emphasis = input.at("emphasis").get<std::vector<std::uint64_t>>();
    const EditStylePreset preset = edit_style_or_default(input.at("style").get<std::string>());
    const double fps = input.at("fps");
    const auto edit =
        keep_segments(plan, transcript->words, KeepSettings{0.0, transcript->duration, fps, preset.pause_keep_sec});
    EXPECT_TRUE(edit);
    if (!edit) return {};

    const std::vector<FaceSample> samples = build_golden_faces(input.at("faces"));
    // One entry for each kept segment, in the same order; the window is the segment's span in
    // source time, and an entry may be empty.
    std::vector<std::optional<FaceWindow>> faces;
    for (const KeptSegment& seg : edit->segments)
        faces.push_back(median_face_in_window(samples, seg.src_start, seg.src_end));
    std::vector<BrollPlacement> broll;
    for (const auto& b : input.at("broll")) broll.push_back({"broll.mp4", b.at("start"), b.at("end"), b.at("split")});
    std::vector<OverlayPlacement> overlays;
    for (const auto& o : input.at("overlays")) {
        OverlayPlacement placement;
        // An overlay without a component name gets an empty one, so it can never count as the call
        // to action below.
        placement.component = o.value("component", "");
        placement.start = o.at("start");
        placement.end = o.at("end");
        placement.full_frame = o.at("fullFrame");
        overlays.push_back(placement);
    }
    // Both strings come from the fixture, not from the place the tests run in, so the seed is the
    // same on every machine.
    const std::uint64_t seed =
        edit_seed(input.at("sourcePath").get<std::string>(), input.at("title").get<std::string>());

    // The kinetic text stays clear of every B-roll clip and overlay, as the build hands it over.
    std::vector<BusySpan> busy;
    // The margins differ: a B-roll clip from 4.0 to 6.0 blocks 3.95 to 6.0, an overlay with the
    // same times blocks 3.9 to 6.1.
    for (const BrollPlacement& b : broll) busy.push_back({b.start - 0.05, b.end});
    for (const OverlayPlacement& o : overlays) busy.push_back({o.start - 0.1, o.end + 0.1});
    const std::vector<std::uint64_t> order = kept_word_order(*edit, transcript->words.size());
    KineticInputs kinetic;
    kinetic.words = transcript->words;
    kinetic.order = order;
    // Only a pointer is handed over, so the edit has to outlive the layout call.
    kinetic.slots = &edit->slots;
    kinetic.emphasis = edit->emphasis;
    kinetic.busy = busy;
    kinetic.total = edit->total;
    kinetic.seed = seed;
    // The first ctaButton in the list's order sets the start; later ones are ignored.
    for (const OverlayPlacement& o : overlays) {
        if (o.component == "ctaButton" && !kinetic.has_cta) {
            kinetic.has_cta = true;
            kinetic.cta_start = o.start;
        }
    }
    const std::vector<KineticBeat> beats = layout_kinetic_words(kinetic);

    ShotInputs inputs;
    inputs.words = transcript->words;
    inputs.faces = faces;
    inputs.overlays = overlays;
    inputs.broll = broll;
    // The shots take the finished beats, so the kinetic layout has to run before plan_shots.
    inputs.beats = beats;
    inputs.seed = seed;
    inputs.preset = &preset;
    inputs.src_w = input.at("source").at(0);
    inputs.src_h = input.at("source").at(1);
    inputs.out_w = input.at("output").at(0);
    inputs.out_h = input.at("output").at(1);
    inputs.fps = fps;
    const ShotList list = plan_shots(*edit, inputs);

    // ordered_json writes keys in the order they are added here, so moving a line below changes
    // the bytes and with them the expected files.
    nlohmann::ordered_json out;
    out["seed"] = inputs.seed;
    out["total"] = edit->total;
    out["segments"] = nlohmann::ordered_json::array();
    for (const KeptSegment& seg : edit->segments) {
        out["segments"].push_back({{"fromWord", seg.from_word},
                                   {"toWord", seg.to_word},
                                   {"srcStart", seg.src_start},
                                   {"srcEnd", seg.src_end},
                                   {"outStart", seg.out_start},
                                   {"outDuration", seg.out_duration},
                                   {"zoom", seg.zoom}});
    }
    out["slots"] = nlohmann::ordered_json::array();
    for (const auto& [word, slot] : edit->slots)
        out["slots"].push_back({word, slot.segment, slot.out_start, slot.out_end});
    out["sectionStarts"] = edit->section_starts;
    out["punchOffsets"] = nlohmann::ordered_json::array();
    // The pair begins with a number, so the JSON library makes it an array; a pair beginning with
    // a string could be read as a key and its value.
    for (const auto& [segment, offset] : edit->punch_offsets) out["punchOffsets"].push_back({segment, offset});
    out["faces"] = nlohmann::ordered_json::array();
    for (const auto& face : faces) {
        // A segment without a face is written as null, not left out, so the entries still line up
        // with the segments.
        out["faces"].push_back(face ? nlohmann::ordered_json{face->x, face->y, face->w, face->h, face->cx, face->eye_y,
                                                             face->top, face->bottom, face->half_width}
                                    : nlohmann::ordered_json(nullptr));
    }
    out["beats"] = nlohmann::ordered_json::array();
    for (const KineticBeat& beat : beats) {
        nlohmann::ordered_json words = nlohmann::ordered_json::array();
        for (const KineticWord& w : beat.words) words.push_back({w.text, w.role, w.word, w.start, w.end});
        out["beats"].push_back({{"layout", beat.layout},
                                {"align", beat.align},
                                {"start", beat.start},
                                {"end", beat.end},
                                {"holdEnd", beat.hold_end},
                                {"tilt", beat.tilt},
                                {"accentAt", beat.accent_at},
                                {"tag", beat.tag ? nlohmann::ordered_json(*beat.tag) : nlohmann::ordered_json(nullptr)},
                                {"tagAt", beat.tag_at},
                                {"words", words}});
    }
    out["punchIns"] = list.punch_ins;
    out["shots"] = nlohmann::ordered_json::array();
    for (const Shot& shot : list.shots) {
        nlohmann::ordered_json keys = nlohmann::ordered_json::array();
        for (const auto& key : shot.keys) keys.push_back({key.t, key.zoom, key.cx, key.cy});
        const ShotCamera& c = shot.camera;
        out["shots"].push_back(
            {{"segment", shot.segment},
             {"offset", shot.offset},
             {"duration", shot.duration},
             {"outStart", shot.out_start},
             {"zoom", shot.zoom},
             {"opening", static_cast<int>(c.opening)},
             {"openingAmount", c.opening_amount},
             {"openingDuration", c.opening_duration},
             {"pushRate", c.push_rate},
             {"drift", c.drift},
             {"eyeLine", c.eye_line},
             {"punch", c.punch ? nlohmann::ordered_json{c.punch->at, c.punch->zoom} : nlohmann::ordered_json(nullptr)},
             {"faceBox", shot.face_box ? build_golden_rect(*shot.face_box) : nlohmann::ordered_json(nullptr)},
             {"subjectBox", build_golden_rect(shot.subject_box)},
             {"keys", keys}});
    }
    // One space of indent, and letters outside ASCII stay as UTF-8 instead of becoming escapes,
    // which keeps Czech text readable in the expected files.
    return out.dump(1, ' ', false) + "\n";
}

void check_build_golden(const std::string& input, const std::string& expected) {
    const std::string first = build_golden_edit(input);
    ASSERT_FALSE(first.empty());
    // Compared with a second full build in the same process, so a result that hangs on leftover
    // state shows up even where the stored file is not consulted.
    EXPECT_EQ(build_golden_edit(input), first) << "a second run differs";
    const auto path = build_golden_dir() / "build" / expected;
    // Only the exact value 1 rewrites the file; the run then returns without comparing, so it says
    // nothing about differences from the old file.
    if (const char* rebaseline = std::getenv("QB_REBASELINE"); rebaseline && std::string(rebaseline) == "1") {
        std::ofstream(path, std::ios::binary) << first;
        return;
    }
    EXPECT_EQ(first, build_golden_text(path)) << "differs from " << expected;
}

TEST(BuildGolden, PortraitEditOfAWideRecordingWithAFace) {
    check_build_golden("golden_portrait_face.json", "golden_portrait_face.expected.json");
}

TEST(BuildGolden, WideEditWithoutFaces) {
    check_build_golden("golden_wide_plain.json", "golden_wide_plain.expected.json");
}

TEST(BuildGolden, CzechPortraitEditUnderSplitBrollAndABehindBeat) {
    check_build_golden("golden_czech.json", "golden_czech.expected.json");
}

}  // namespace
}  // namespace qb::autoedit::build
