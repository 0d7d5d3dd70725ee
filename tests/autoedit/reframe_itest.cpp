// The upright and the square AI edit of a talking head, built from a made recording's own timed
// words and its real face track, rendered small without the browser-drawn graphics: in frames of
// both, the face that the detector finds in the rendered picture keeps its headroom, the whole
// head (the face box widened for hair, chin and ears) stays inside the frame, and neither the
// captions nor a kinetic text band stand on that widened box. The face is large and sits low
// enough that the recording itself has the headroom, as a head-and-shoulders picture does; a
// zoomed shot that kept the eyes on the upper third would cut its hair off.
//
// With QB_FRAME_GRABS set to a folder, one frame of each edit is kept there as a PNG with the
// detector's box (green), the widened head box (yellow) and the text boxes (red) drawn on it.
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/build/timeline_build.hpp"
#include "autoedit/face_detector.hpp"
#include "autoedit/face_track.hpp"
#include "platform/platform.hpp"
#include "render/captions.hpp"
#include "render/render.hpp"
#include "support/media_maker.hpp"
#include "support/spoken_recording.hpp"
#include "support/temp_dir.hpp"

namespace qb::autoedit::build {
namespace {

namespace fs = std::filesystem;

const std::vector<test::ScriptPart>& framing_script() {
    static const std::vector<test::ScriptPart> parts = {
        {"Today I want to show you how to frame a talking head for a phone screen.", 0.3},
        {"Keep the whole head in the picture, with a little room above the hair.", 0.3},
        {"Then put the words below the chin and never across the face.", 0.0},
    };
    return parts;
}

const Result<test::SpokenRecording>& talking_head() {
    static const auto made = test::shared_spoken_recording(
        "talking-head", framing_script(), "en-us",
        test::RecordingFormat{.fps = 10, .picture = test::RecordingPicture::talking_head});
    return made;
}

// The recording's face track, made once for the program.
const Result<FaceTrack>& talking_head_faces() {
    static const auto track = []() -> Result<FaceTrack> {
        const auto& rec = talking_head();
        if (!rec) return tl::unexpected(rec.error());
        FaceTrackOptions options;
        options.detector = FaceDetectorKind::dlib;
        return track_faces(test::system_ffmpeg(), rec->video, std::nullopt, 4.0, options);
    }();
    return track;
}

// The head around the detector's face box, which runs from the brows to the chin: the hair
// above, the chin below (shares of the face height) and the ears (shares of its width).
constexpr double hair_share = 0.5;
constexpr double chin_share = 0.25;
constexpr double ear_share = 0.15;
// The least room above the face box's top, in face heights: the hair, less what the detector's
// box in a rendered frame wavers by.
constexpr double least_headroom = 0.5;

// A box in frame fractions by its edges.
struct Box {
    double left = 0, top = 0, right = 0, bottom = 0;
};

Box head_of(const FaceBox& f) {
    return {f.x - ear_share * f.w, f.y - hair_share * f.h, f.x + (1 + ear_share) * f.w, f.y + (1 + chin_share) * f.h};
}

bool rows_overlap(const Box& a, const Box& b) { return a.top < b.bottom && b.top < a.bottom; }

// A text box on screen at some moment: it spans the frame's width (captions are centred, kinetic
// blocks run from margin to margin), so only its rows count.
struct TextBox {
    std::string what;
    Box box;
};

double scene_start(const timeline::Timeline& tl, std::size_t scene) { return timeline::scene_start_times(tl)[scene]; }

// The kinetic beats' bands on screen at `t` (output seconds), from the talkType layers.
std::vector<TextBox> kinetic_boxes_at(const timeline::Timeline& tl, double t) {
    std::vector<TextBox> out;
    for (std::size_t s = 0; s < tl.scenes.size(); ++s)
        for (const auto& g : tl.scenes[s].graphics) {
            const auto* c = std::get_if<timeline::GraphicKindComponent>(&g.kind);
            if (!c || c->name != "talkType") continue;
            const auto& props = c->props.get();
            const double at = scene_start(tl, s) + g.start;
            if (!props.contains("beats")) continue;
            for (const auto& beat : props.at("beats")) {
                const double from = at + beat.at("t0").get<double>();
                const double to = at + beat.at("t1").get<double>();
                if (t < from || t >= std::min(to, at + g.duration)) continue;
                double y = 0, h = 0;
                if (beat.contains("band")) {
                    y = beat.at("band").at("y"), h = beat.at("band").at("h");
                } else {
                    // Without a band the page puts the words below a face whose box ends above
                    // 0.58 of the frame, else above it, by the beat's safe rectangle.
                    const auto& r = beat.at("safeRect");
                    const double top = r.at("y"), bottom = top + r.at("h").get<double>();
                    y = bottom < 0.58 ? std::max(bottom + 0.03, 0.5) : std::max(0.06, top - 0.3);
                    h = 0.22;
                }
                out.push_back({fmt::format("{} beat {:.2f}-{:.2f}", beat.at("layout").get<std::string>(), from, to),
                               {0.0, y, 1.0, y + h}});
            }
        }
    return out;
}

// Where the captions stand, as the renderer places them: upright frames on the style's height
// (within the renderer's limits), others on the preset's landscape height.
Box caption_rows(const timeline::Timeline& tl) {
    const auto& style = tl.captions->style;
    double y = std::clamp(style.position_y, 0.55, 0.8);
    const auto* preset = render::find_caption_preset(std::string_view(style.preset).substr(4));
    EXPECT_TRUE(preset) << style.preset;
    if (preset && tl.width >= tl.height) y = preset->landscape_position;
    // A line is about 1.2 font sizes high with its outline; the preset's size is a share of the
    // frame height.
    const double half = preset ? 0.6 * preset->size / 100.0 * std::max<std::uint64_t>(preset->max_lines, 1) : 0.05;
    return {0.0, y - half, 1.0, y + half};
}

bool caption_on_at(const timeline::Timeline& tl, double t) {
    return std::any_of(tl.captions->cues.begin(), tl.captions->cues.end(),
                       [t](const timeline::CaptionCue& c) { return c.start <= t && t < c.end; });
}

std::string grab_rgb(const fs::path& video, double t, std::uint32_t w, std::uint32_t h) {
    auto out = platform::run_process(
        {.argv = {test::system_ffmpeg().string(), "-v", "error", "-ss", fmt::format("{:.3f}", t), "-i", video.string(),
                  "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", fmt::format("{}x{}", w, h), "pipe:1"}},
        std::chrono::seconds(60));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    return out ? out->stdout_text : std::string();
}

// Draws a box's outline, two pixels wide, clipped to the picture.
void draw_box(std::string& rgb, std::uint32_t w, std::uint32_t h, const Box& b, std::uint32_t colour) {
    const auto px = [&](double v, std::uint32_t n) {
        return static_cast<int>(std::clamp(v * n, 0.0, static_cast<double>(n - 1)));
    };
    const int x0 = px(b.left, w), x1 = px(b.right, w), y0 = px(b.top, h), y1 = px(b.bottom, h);
    const auto put = [&](int x, int y) {
        auto* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
        p[0] = static_cast<char>(colour >> 16), p[1] = static_cast<char>(colour >> 8), p[2] = static_cast<char>(colour);
    };
    for (int k = 0; k < 2; ++k) {
        for (int x = x0; x <= x1; ++x) put(x, std::min(y0 + k, y1)), put(x, std::max(y1 - k, y0));
        for (int y = y0; y <= y1; ++y) put(std::min(x0 + k, x1), y), put(std::max(x1 - k, x0), y);
    }
}

void keep_grab(std::string rgb, std::uint32_t w, std::uint32_t h, const FaceBox& face,
               const std::vector<TextBox>& texts, const std::string& name) {
    const char* folder = std::getenv("QB_FRAME_GRABS");
    if (folder == nullptr || *folder == '\0') return;
    fs::create_directories(folder);
    for (const auto& t : texts) draw_box(rgb, w, h, t.box, 0xff3030);
    draw_box(rgb, w, h, head_of(face), 0xffd000);
    draw_box(rgb, w, h, {face.x, face.y, face.x + face.w, face.y + face.h}, 0x30ff30);
    test::TempDir dir;
    const fs::path raw = dir.path() / "frame.rgb";
    std::ofstream(raw, std::ios::binary) << rgb;
    const fs::path png = fs::path(folder) / (name + ".png");
    auto out = platform::run_process(
        {.argv = {test::system_ffmpeg().string(), "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                  fmt::format("{}x{}", w, h), "-i", raw.string(), "-frames:v", "1", png.string()}},
        std::chrono::seconds(60));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    std::cout << "frame grab: " << png.string() << "\n";
}

class Reframe : public ::testing::TestWithParam<std::string> {};

TEST_P(Reframe, TheWholeHeadStaysInTheFrameAndTextOffIt) {
    const std::string aspect = GetParam();
    const auto& rec = talking_head();
    ASSERT_TRUE(rec) << rec.error().display();
    const auto& track = talking_head_faces();
    ASSERT_TRUE(track) << track.error().display();

    BuildInput in;
    for (const auto& w : rec->words)
        in.transcript.words.push_back(Word{in.transcript.words.size(), w.text, w.start, w.end, WordKind::word});
    in.transcript.duration = rec->duration;
    in.transcript.language = "en";
    const std::uint64_t last = in.transcript.words.size() - 1;
    const auto index_of = [&](std::string_view text) {
        for (const auto& w : in.transcript.words)
            if (w.text == text) return w.i;
        ADD_FAILURE() << "no word " << text;
        return std::uint64_t{0};
    };
    in.plan.style.id = "educational-clean";
    in.plan.title = "Framing a talking head";
    // A segment a sentence, the middle one with a zoom cue on its first word, and a few accent
    // words for the kinetic text.
    const std::uint64_t second = index_of("Keep"), third = index_of("Then");
    in.plan.keep = {{0, second - 1}, {second, third - 1}, {third, last}};
    in.plan.zooms = {{second, 1.22}};
    in.plan.emphasis = {index_of("whole"), index_of("hair."), index_of("never")};
    in.options = default_autoedit_options();
    in.options.aspect = aspect;
    in.options.broll = false;
    in.options.music = false;
    in.options.sfx = false;
    in.source = SourceInfo{rec->video.string(), rec->duration, 1920, 1080, 10.0, true, 0};
    in.audio_path = rec->wav16.string();
    in.range_end = rec->duration;
    in.face_track = *track;
    auto built = build_autoedit_timeline(in);
    ASSERT_TRUE(built) << built.error().display();
    const timeline::Timeline& tl = built->timeline;
    ASSERT_TRUE(tl.captions && !tl.captions->cues.empty());

    // The picture and the captions as the renderer makes them; the kinetic text, which the
    // browser draws, is judged by the bands the timeline gives it.
    timeline::Timeline picture = tl;
    for (auto& scene : picture.scenes) scene.graphics.clear();
    test::TempDir dir;
    render::RenderOptions options;
    // 270 x 480 upright, 360 x 360 square.
    options.scale = (tl.width == tl.height ? 360.0 : 480.0) / std::max(tl.width, tl.height);
    options.fast = true;
    const fs::path video = dir.path() / "edit.mp4";
    auto rendered =
        render::render_timeline(test::system_ffmpeg(), picture, options, false, dir.path() / "render", video, {});
    ASSERT_TRUE(rendered) << rendered.error().display();
    const auto w = static_cast<std::uint32_t>(std::lround(tl.width * options.scale));
    const auto h = static_cast<std::uint32_t>(std::lround(tl.height * options.scale));

    // The middle of every shot, and of every kinetic beat.
    std::vector<double> times;
    for (std::size_t s = 0; s < tl.scenes.size(); ++s) {
        for (const auto& layer : tl.scenes[s].layers) {
            if (!layer.id.starts_with("seg") || !layer.duration) continue;
            times.push_back(scene_start(tl, s) + layer.start + *layer.duration / 2);
        }
        for (const auto& g : tl.scenes[s].graphics) {
            const auto* c = std::get_if<timeline::GraphicKindComponent>(&g.kind);
            if (!c || c->name != "talkType" || !c->props.get().contains("beats")) continue;
            const double at = scene_start(tl, s) + g.start;
            for (const auto& beat : c->props.get().at("beats"))
                times.push_back(at + (beat.at("t0").get<double>() + beat.at("t1").get<double>()) / 2);
        }
    }
    std::sort(times.begin(), times.end());
    // The plan asks for a tighter framing somewhere, so a zoomed shot is judged too.
    EXPECT_TRUE(std::any_of(built->segments.begin(), built->segments.end(), [](const KeptSegment& seg) {
        return seg.zoom > 1.05;
    })) << "no zoomed segment";

    FaceDetector detector{fs::path()};
    const Box captions = caption_rows(tl);
    std::size_t kinetic_checked = 0;
    bool kept = false;
    for (const double t : times) {
        SCOPED_TRACE(fmt::format("{} frame at {:.2f} s", aspect, t));
        std::string rgb = grab_rgb(video, t, w, h);
        ASSERT_EQ(rgb.size(), std::size_t{w} * h * 3);
        const auto face = pick_main_face(FaceSample{detector.detect(rgb, w, h), t});
        ASSERT_TRUE(face) << "no face in the frame";
        const Box head = head_of(*face);
        // Headroom: the face box's top lies below the frame's top by the hair.
        EXPECT_GE(face->y, least_headroom * face->h) << "face top " << face->y << ", height " << face->h;
        constexpr double slack = 0.01;
        EXPECT_TRUE(head.left >= -slack && head.top >= -slack && head.right <= 1 + slack && head.bottom <= 1 + slack)
            << fmt::format("head {:.3f},{:.3f} to {:.3f},{:.3f}", head.left, head.top, head.right, head.bottom);
        std::vector<TextBox> texts = kinetic_boxes_at(tl, t);
        kinetic_checked += texts.size();
        // The captions keep their place for the whole edit: they stay off the head in every frame.
        texts.push_back({caption_on_at(tl, t) ? "caption" : "caption place", captions});
        for (const auto& text : texts)
            EXPECT_FALSE(rows_overlap(text.box, head))
                << fmt::format("{} rows {:.3f}-{:.3f} on the head {:.3f}-{:.3f}", text.what, text.box.top,
                               text.box.bottom, head.top, head.bottom);
        if (!kept && texts.size() > 1) {
            keep_grab(rgb, w, h, *face, texts, aspect == "1:1" ? "reframe-square" : "reframe-upright");
            kept = true;
        }
    }
    EXPECT_GT(kinetic_checked, 0u) << "no frame with kinetic text";
}

INSTANTIATE_TEST_SUITE_P(UprightAndSquare, Reframe, ::testing::Values("9:16", "1:1"),
                         [](const auto& info) { return info.param == "1:1" ? std::string("square") : "upright"; });

}  // namespace
}  // namespace qb::autoedit::build
