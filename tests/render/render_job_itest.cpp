// The render job on tiny generated media: footage, a still, a colour scene, spoken narration and
// a sine bed, joined by a dissolve and a cut. The finished file is measured with ffprobe and
// the quality check; re-renders, touched sources, cancellation, failures, missing sources, the
// hardware fallbacks and single frames are checked against the render folder's contents.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "motion/html_overlay.hpp"
#include "motion/pages.hpp"
#include "motion/test_seam.hpp"
#include "platform/memory.hpp"
#include "platform/platform.hpp"
#include "render/qc_steps.hpp"
#include "render/quality_check.hpp"
#include "render/render.hpp"
#include "support/log_capture.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::render::job_test {
namespace {

namespace fs = std::filesystem;
using timeline::TransitionKind;

constexpr std::uint32_t W = 108;
constexpr std::uint32_t H = 192;
constexpr std::uint32_t FPS = 25;

void run_tool(std::vector<std::string> argv) {
    platform::ProcessSpec spec;
    spec.argv = std::move(argv);
    auto out = platform::run_process(spec, std::chrono::seconds(120));
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_TRUE(out->exit.success()) << out->stderr_text;
}

std::string ffprobe_json(const fs::path& file) {
    platform::ProcessSpec spec;
    spec.argv = {test::system_ffprobe().string(),
                 "-v",
                 "error",
                 "-count_frames",
                 "-show_format",
                 "-show_streams",
                 "-of",
                 "json",
                 file.string()};
    auto out = platform::run_process(spec, std::chrono::seconds(120));
    EXPECT_TRUE(out && out->exit.success());
    return out ? out->stdout_text : std::string();
}

// The top-level box names of an MP4 file in order.
std::vector<std::string> top_level_boxes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> names;
    while (in) {
        unsigned char head[8];
        if (!in.read(reinterpret_cast<char*>(head), 8)) break;
        std::uint64_t size = (std::uint64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        names.emplace_back(reinterpret_cast<char*>(head + 4), 4);
        std::uint64_t header = 8;
        if (size == 1) {
            unsigned char big[8];
            in.read(reinterpret_cast<char*>(big), 8);
            size = 0;
            for (unsigned char b : big) size = (size << 8) | b;
            header = 16;
        }
        if (size < header) break;
        in.seekg(static_cast<std::streamoff>(size - header), std::ios::cur);
    }
    return names;
}

// Files below `root` (recursively) whose names end in `suffix`.
std::vector<fs::path> files_ending(const fs::path& root, std::string_view suffix) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().filename().string().ends_with(suffix)) out.push_back(entry.path());
    return out;
}

std::size_t entries_in(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

void set_mtime(const fs::path& file, std::time_t when) {
    struct utimbuf times {
        when, when
    };
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

timeline::Layer full_frame(std::string id, timeline::LayerSource source) {
    timeline::Layer layer;
    layer.id = std::move(id);
    layer.source = std::move(source);
    return layer;
}

timeline::Scene scene_of(std::string id, double duration, timeline::Layer layer,
                         timeline::Transition in = {TransitionKind::cut, 0.0}) {
    timeline::Scene s;
    s.id = std::move(id);
    s.duration = duration;
    s.layers.push_back(std::move(layer));
    s.transition_in = in;
    return s;
}

class RenderJob : public ::testing::Test {
protected:
    // The footage, still, narration and music every test reads, made once per build (ctest runs
    // each test in a process of its own). Tests read them and never change them.
    static void SetUpTestSuite() {
        constexpr const char* narration = "Three scenes, rendered here.";
        const std::string recipe = fmt::format(
            "footage 216x384 {} fps 2 s|still color 0x20C040 160x120|narration {}|music sine 330 Hz 4 s 48000", FPS,
            narration);
        auto made = test::shared_media_folder("render-job", recipe, [&](const fs::path& own) -> Status {
            test::VideoSpec footage;
            footage.duration_sec = 2;
            footage.width = 216;
            footage.height = 384;
            footage.fps = FPS;
            TRY(test::make_video(own, "footage.mp4", footage));
            run_tool({test::system_ffmpeg().string(), "-v", "error", "-f", "lavfi", "-i", "color=c=0x20C040:s=160x120",
                      "-frames:v", "1", "-y", (own / "still.png").string()});
            run_tool({"espeak-ng", "-w", (own / "narration.wav").string(), narration});
            run_tool({test::system_ffmpeg().string(), "-v", "error", "-f", "lavfi", "-i",
                      "sine=frequency=330:duration=4:sample_rate=48000", "-y", (own / "music.wav").string()});
            if (::testing::Test::HasFatalFailure()) return fail(AppError::tool("making the suite's media failed"));
            return {};
        });
        ASSERT_TRUE(made) << made.error().display();
        media_dir_ = *made;
    }

    void SetUp() override { ::unsetenv("QUILLBAY_KEEP_WORK"); }
    void TearDown() override {
        ::unsetenv("QUILLBAY_KEEP_WORK");
        ::unsetenv(final_piece_seconds_variable);
    }

    static fs::path media(std::string_view name) { return media_dir_ / name; }

    // Footage (with its own sound), then a still entered by a dissolve, then a colour scene
    // after a cut; narration, music and one caption.
    static timeline::Timeline offline_road() {
        timeline::Timeline t;
        t.width = W;
        t.height = H;
        t.fps = FPS;
        timeline::LayerSourceVideo clip;
        clip.path = media("footage.mp4").string();
        clip.in_sec = 0.2;
        t.scenes.push_back(scene_of("s-footage", 1.2, full_frame("l1", clip)));
        t.scenes.push_back(scene_of("s-still", 1.2,
                                    full_frame("l2", timeline::LayerSourceImage{media("still.png").string()}),
                                    {TransitionKind::dissolve, 0.4}));
        t.scenes.push_back(scene_of("s-colour", 1.0, full_frame("l3", timeline::LayerSourceColor{"#3050C0"})));
        timeline::AudioClip voice;
        voice.id = "s-footage-vo";
        voice.kind = timeline::AudioKind::voice;
        voice.path = media("narration.wav").string();
        voice.start = 0.1;
        timeline::AudioClip music;
        music.id = "music";
        music.kind = timeline::AudioKind::music;
        music.path = media("music.wav").string();
        music.duration = 3.0;
        music.volume_db = -12;
        t.audio = {voice, music};
        timeline::CaptionTrack captions;
        captions.style.font = "Arial";
        captions.style.size = 60;
        captions.style.color = "#FFFFFF";
        captions.style.highlight_color = "#FFD000";
        captions.style.outline_color = "#000000";
        captions.style.outline = 3;
        captions.style.position_y = 0.8;
        captions.style.max_chars_per_line = 20;
        captions.style.max_lines = 2;
        captions.cues.push_back({0.2, 1.4, "Three scenes", {}});
        t.captions = captions;
        return t;
    }

    struct Recorder {
        std::vector<std::string> labels;
        std::vector<std::string> lines;
        std::function<bool()> cancel = [] { return false; };
        RenderCallbacks callbacks() {
            return RenderCallbacks{[this](double, std::string_view text) {
                                       if (labels.empty() || labels.back() != text) labels.emplace_back(text);
                                   },
                                   [this] { return cancel(); },
                                   [this](std::string_view line) { lines.emplace_back(line); }};
        }
        bool logged(std::string_view start) const {
            for (const auto& l : lines)
                if (l.rfind(start, 0) == 0) return true;
            return false;
        }
    };

    Result<RenderResult> render(const timeline::Timeline& t, const fs::path& output, Recorder& rec,
                                RenderOptions options = {}) {
        auto callbacks = rec.callbacks();
        return render_timeline(test::system_ffmpeg(), t, options, true, dir_.path() / "render", output, callbacks);
    }

    fs::path render_dir() const { return dir_.path() / "render"; }

    static fs::path media_dir_;
    test::TempDir dir_;
};

fs::path RenderJob::media_dir_;

TEST_F(RenderJob, OfflineRoadGivesAFinishedFileThatPassesTheQualityCheck) {
    const auto tl = offline_road();
    const FramePlan plan = scene_frame_plan(tl, 1.0);
    Recorder first;
    const fs::path output = dir_.path() / "out" / "final-1.mp4";
    auto made = render(tl, output, first);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->path, output);
    EXPECT_EQ(made->scenes_rendered, (std::vector<std::string>{"s-footage", "s-still", "s-colour"}));
    EXPECT_TRUE(made->scenes_cached.empty());
    EXPECT_EQ(made->encoder, "libx264");
    EXPECT_DOUBLE_EQ(made->duration_sec, plan.total_sec);
    EXPECT_EQ(first.labels.front(), "Checking source files");
    EXPECT_EQ(first.labels.back(), "Done");
    EXPECT_TRUE(first.logged("Scenes done in ")) << ::testing::PrintToString(first.lines);
    EXPECT_TRUE(first.logged("Audio tracks in the mix: 3")) << ::testing::PrintToString(first.lines);
    EXPECT_FALSE(fs::exists(temporary_output_path(output)));
    // The work folder is gone after success; nothing half-written stays.
    EXPECT_EQ(entries_in(render_dir() / "work"), 0u);
    EXPECT_TRUE(files_ending(render_dir(), ".part.mp4").empty());
    EXPECT_FALSE(fs::exists(render_dir() / "last-failure"));

    auto probe = nlohmann::json::parse(ffprobe_json(output));
    const double duration = std::stod(probe["format"]["duration"].get<std::string>());
    EXPECT_NEAR(duration, plan.total_sec, 0.5 / FPS);
    const auto& tags = probe["format"]["tags"];
    EXPECT_EQ(tags["comment"], "Created with ORVANTE (AI-generated content)");
    EXPECT_EQ(tags["ai_generated"], "true");
    EXPECT_EQ(tags["digital_source_type"], std::string(digital_source_type_uri));
    bool video_seen = false;
    for (const auto& stream : probe["streams"]) {
        if (stream["codec_type"] != "video") continue;
        video_seen = true;
        EXPECT_EQ(stream["width"], W);
        EXPECT_EQ(stream["height"], H);
        EXPECT_EQ(std::stoll(stream["nb_read_frames"].get<std::string>()), std::llround(plan.total_sec * FPS));
    }
    EXPECT_TRUE(video_seen);
    auto boxes = top_level_boxes(output);
    auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin()) << ::testing::PrintToString(boxes);

    // The quality check reads the real output like the pipeline does.
    auto qc = run_quality_check(test::system_ffmpeg(), test::system_ffprobe(), output, tl, empty_component_catalogue());
    ASSERT_TRUE(qc) << qc.error().display();
    EXPECT_EQ(qc->width, W);
    EXPECT_EQ(qc->height, H);
    EXPECT_NEAR(qc->duration_sec, plan.total_sec, 0.05);
    for (const auto& issue : qc->issues) {
        EXPECT_NE(issue.code, "duration_mismatch") << issue.message;
        EXPECT_NE(issue.severity, "error") << issue.code << ": " << issue.message;
    }
}

// A caption with a thin ring over a white scene: the final and a single frame both burn it on
// a dark plate, which the render reports, where the white picture would swallow its letters.
TEST_F(RenderJob, ACaptionOverAWhiteSceneIsBurnedOnItsPlateInTheFinalAndInASingleFrame) {
    auto tl = offline_road();
    tl.scenes = {scene_of("s-white", 1.2, full_frame("l1", timeline::LayerSourceColor{"#F4F4F2"}))};
    tl.audio.clear();
    tl.captions->cues = {{0.1, 1.1, "White wall", {}}};
    const auto rows = caption_rows(tl.captions->style, W, H);
    const int top = static_cast<int>(rows.first * H), height = static_cast<int>((rows.second - rows.first) * H);
    // The mean red of the caption's rows in the middle half of the width, at 0.6 s of `file`.
    const auto band_red = [&](const fs::path& file, double t, const fs::path& crop) {
        auto run = platform::run_process(
            platform::ProcessSpec{.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-ss",
                                           fmt::format("{:.2f}", t), "-i", file.string(), "-vf",
                                           fmt::format("crop={}:{}:{}:{}", W / 2, height, W / 4, top), "-frames:v", "1",
                                           "-y", crop.string()}},
            std::chrono::seconds(60));
        EXPECT_TRUE(run && run->exit.success());
        return test::mean_colour(crop)[0];
    };
    Recorder rec;
    const fs::path output = dir_.path() / "out" / "white.mp4";
    auto made = render(tl, output, rec);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_TRUE(rec.logged("Captions: 1 of 1 on a dark plate")) << ::testing::PrintToString(rec.lines);
    EXPECT_LT(band_red(output, 0.6, dir_.path() / "band-final.png"), 170);
    const fs::path image = dir_.path() / "frames" / "white.jpg";
    ASSERT_TRUE(render_frame_at(test::system_ffmpeg(), tl, 0.6, render_dir(), image));
    EXPECT_LT(band_red(image, 0.0, dir_.path() / "band-frame.png"), 170);
}

// A colour scene, a still entered by a dissolve and a colour scene after a cut: rendered,
// rendered again unchanged, then again with the still touched.
TEST_F(RenderJob, ReRendersRedoOnlyWhatChanged) {
    auto tl = offline_road();
    // The still is touched below: this test's own copy, not the shared file.
    const fs::path own_still = dir_.path() / "still.png";
    fs::copy_file(media("still.png"), own_still);
    const auto still = full_frame("l2", timeline::LayerSourceImage{own_still.string()});
    tl.scenes = {scene_of("s-colour", 1.0, full_frame("l1", timeline::LayerSourceColor{"#3050C0"})),
                 scene_of("s-still", 1.2, still, {TransitionKind::dissolve, 0.4}),
                 scene_of("s-colour2", 0.8, full_frame("l3", timeline::LayerSourceColor{"#C05030"}))};
    tl.audio.erase(tl.audio.begin());
    const fs::path output = dir_.path() / "out" / "final-1.mp4";
    Recorder first;
    auto made = render(tl, output, first);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->scenes_rendered, (std::vector<std::string>{"s-colour", "s-still", "s-colour2"}));
    // The first scene's own frames, the dissolve, the still's own frames, the last scene.
    EXPECT_EQ(made->final_pieces, 4u);
    EXPECT_EQ(made->final_pieces_encoded, 4u);

    // A second render of the unchanged timeline finds every segment and the clip, runs no
    // ffmpeg for them (no graph is written: the kept work folder shows it) and replaces the
    // older file at the same path.
    const auto segments_before = files_ending(render_dir() / "segments", ".mp4");
    const auto clips_before = files_ending(render_dir() / "transitions", ".mp4");
    ASSERT_EQ(segments_before.size(), 3u);
    ASSERT_EQ(clips_before.size(), 1u);
    const auto clip_time = fs::last_write_time(clips_before[0]);
    ::setenv("QUILLBAY_KEEP_WORK", "", 1);
    Recorder second;
    auto again = render(tl, output, second);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(again->scenes_rendered.empty());
    EXPECT_EQ(again->scenes_cached, (std::vector<std::string>{"s-colour", "s-still", "s-colour2"}));
    EXPECT_EQ(fs::last_write_time(clips_before[0]), clip_time);
    ASSERT_EQ(entries_in(render_dir() / "work"), 1u);
    const fs::path kept = fs::directory_iterator(render_dir() / "work")->path();
    // The final's pieces are all cached too: only their graphs are written, and only their join
    // with the sound runs.
    const auto graphs = files_ending(kept, ".graph.txt");
    EXPECT_EQ(graphs.size(), made->final_pieces) << "no scene graph is written";
    for (const auto& graph : graphs) EXPECT_EQ(graph.filename().string().rfind("final_piece_", 0), 0u) << graph;
    EXPECT_EQ(again->final_pieces, made->final_pieces);
    EXPECT_EQ(again->final_pieces_encoded, 0u);
    // Nor is the sound mixed again: its stems and settings are those of the first render.
    EXPECT_TRUE(second.logged("Audio mix unchanged \u2013 taken from the cache"))
        << ::testing::PrintToString(second.lines);
    EXPECT_FALSE(first.logged("Audio mix unchanged")) << ::testing::PrintToString(first.lines);
    EXPECT_TRUE(fs::exists(kept / "final.concat.txt"));
    EXPECT_TRUE(fs::exists(kept / "captions.ass"));
    EXPECT_TRUE(fs::exists(kept / "ailabel.ass"));
    for (const auto& label : second.labels) {
        if (label.rfind("Scene ", 0) == 0) {
            EXPECT_NE(label.find("from cache"), std::string::npos) << label;
        }
    }
    ::unsetenv("QUILLBAY_KEEP_WORK");
    fs::remove_all(kept);

    // A touched still redoes its scene and the clip it takes part in; the others stay cached.
    set_mtime(own_still, std::time(nullptr) - 3600);
    Recorder third;
    auto touched = render(tl, output, third);
    ASSERT_TRUE(touched) << touched.error().display();
    EXPECT_EQ(touched->scenes_rendered, std::vector<std::string>{"s-still"});
    EXPECT_EQ(touched->scenes_cached, (std::vector<std::string>{"s-colour", "s-colour2"}));
    EXPECT_EQ(files_ending(render_dir() / "transitions", ".mp4").size(), 2u);
    // Of the final's pieces only the dissolve into the still and the still's own frames again.
    EXPECT_EQ(touched->final_pieces_encoded, 2u);
    EXPECT_EQ(files_ending(render_dir() / "final", ".mp4").size(), 4u) << "the pieces no longer used are gone";
    std::vector<std::string> scene_labels;
    for (const auto& label : third.labels)
        if (label.rfind("Scene ", 0) == 0) scene_labels.push_back(label);
    EXPECT_EQ(scene_labels, (std::vector<std::string>{"Scene 1/3 \u2013 from cache", "Scene 2/3 \u2013 render",
                                                      "Scene 3/3 \u2013 from cache"}));
}

// A cached piece of the final cut short, as a crash or a full disk leaves it: cut in two (its index
// at the end is gone) or a fast-start copy cut after 60 % of its bytes (its index promises frames
// its data no longer holds). The next render encodes that piece again and joins a whole final.
TEST_F(RenderJob, ACachedPieceCutShortIsEncodedAgainAndTheFinalIsWhole) {
    const auto tl = offline_road();
    const auto plan = scene_frame_plan(tl, 1.0);
    const auto frames = static_cast<std::uint64_t>(std::llround(plan.total_sec * FPS));
    const fs::path output = dir_.path() / "out" / "final.mp4";
    Recorder first;
    auto made = render(tl, output, first);
    ASSERT_TRUE(made) << made.error().display();
    ASSERT_EQ(made->final_pieces, 4u);
    for (const bool fast_start : {false, true}) {
        SCOPED_TRACE(fast_start ? "fast start, data cut" : "cut in two");
        // The longest piece, the still's own frames.
        auto cached = files_ending(render_dir() / "final", ".mp4");
        ASSERT_EQ(cached.size(), 4u);
        const fs::path piece = *std::max_element(cached.begin(), cached.end(), [](const auto& a, const auto& b) {
            return fs::file_size(a) < fs::file_size(b);
        });
        const auto time = fs::last_write_time(piece);
        if (fast_start) {
            const fs::path moved = dir_.path() / "fast.mp4";
            run_tool({test::system_ffmpeg().string(), "-v", "error", "-i", piece.string(), "-c", "copy", "-movflags",
                      "+faststart", "-y", moved.string()});
            fs::copy_file(moved, piece, fs::copy_options::overwrite_existing);
            fs::resize_file(piece, fs::file_size(piece) * 6 / 10);
        } else {
            fs::resize_file(piece, fs::file_size(piece) / 2);
        }
        fs::last_write_time(piece, time);
        Recorder again;
        auto remade = render(tl, output, again);
        ASSERT_TRUE(remade) << remade.error().display();
        EXPECT_TRUE(remade->scenes_rendered.empty());
        EXPECT_EQ(remade->final_pieces_encoded, 1u);
        EXPECT_TRUE(again.logged("Final piece ")) << ::testing::PrintToString(again.lines);
        EXPECT_EQ(test::probe_counts(output).frames, frames);
        EXPECT_GT(fs::file_size(piece), 0u);
    }
}

// The sound's stems unchanged, a render takes the mix it kept; a stem changed (its modification
// time, as a new recording under the old name has) or a kept mix cut short, it mixes again, and the
// final's sound runs the video's whole length.
TEST_F(RenderJob, TheMixIsKeptUntilAStemChangesAndACutShortOneIsMixedAgain) {
    auto tl = offline_road();
    tl.scenes.resize(1);
    tl.captions.reset();
    const fs::path music = dir_.path() / "music.wav";
    fs::copy_file(media("music.wav"), music);
    tl.audio[1].path = music.string();
    const auto plan = scene_frame_plan(tl, 1.0);
    const fs::path output = dir_.path() / "out" / "final.mp4";
    const auto kept_mixes = [&] { return files_ending(render_dir() / "mix", ".wav"); };
    const auto sound_length = [&] {
        auto probe = nlohmann::json::parse(ffprobe_json(output));
        for (const auto& stream : probe["streams"])
            if (stream["codec_type"] == "audio") return std::stod(stream["duration"].get<std::string>());
        return 0.0;
    };

    Recorder first;
    ASSERT_TRUE(render(tl, output, first));
    EXPECT_FALSE(first.logged("Audio mix unchanged"));
    ASSERT_EQ(kept_mixes().size(), 1u);
    const fs::path mix = kept_mixes()[0];

    Recorder unchanged;
    ASSERT_TRUE(render(tl, output, unchanged));
    EXPECT_TRUE(unchanged.logged("Audio mix unchanged")) << ::testing::PrintToString(unchanged.lines);

    set_mtime(music, std::time(nullptr) - 3600);
    Recorder touched;
    ASSERT_TRUE(render(tl, output, touched));
    EXPECT_FALSE(touched.logged("Audio mix unchanged")) << ::testing::PrintToString(touched.lines);
    ASSERT_EQ(kept_mixes().size(), 1u) << "the mix no longer used is gone";
    EXPECT_NE(kept_mixes()[0], mix);

    fs::resize_file(kept_mixes()[0], fs::file_size(kept_mixes()[0]) / 2);
    Recorder cut;
    ASSERT_TRUE(render(tl, output, cut));
    EXPECT_TRUE(cut.logged("The cached audio mix was damaged")) << ::testing::PrintToString(cut.lines);
    EXPECT_FALSE(cut.logged("Audio mix unchanged"));
    EXPECT_NEAR(sound_length(), plan.total_sec, 0.05);
}

// The last scene's encode is held (by an ffmpeg that waits, up to 20 s, for a piece of the final in
// the cache before it encodes that scene): the first scene's piece of the final is encoded while
// it waits, in a turn the scenes leave, and the render ends as it would have.
TEST_F(RenderJob, AFinalPieceIsEncodedWhileALaterSceneIsStillMade) {
    auto tl = offline_road();
    const auto plan = scene_frame_plan(tl, 1.0);
    if (render_encode_slots(plan).encodes < 2) GTEST_SKIP() << "one encode at a time: the held scene holds it";
    const fs::path seen = dir_.path() / "seen.txt";
    const fs::path holding = dir_.path() / "ffmpeg";
    {
        std::ofstream script(holding);
        script << "#!/bin/sh\ncase \"$*\" in *scene_2.graph.txt*)\n  i=0\n"
               << "  while [ $i -lt 200 ] && [ -z \"$(ls '" << (render_dir() / "final").string()
               << "' 2>/dev/null)\" ]; do sleep 0.1; i=$((i+1)); done\n"
               << "  if [ -n \"$(ls '" << (render_dir() / "final").string()
               << "' 2>/dev/null)\" ]; then echo piece >> '" << seen.string() << "'; else echo none >> '"
               << seen.string() << "'; fi;;\nesac\nexec '" << test::system_ffmpeg().string() << "' \"$@\"\n";
    }
    fs::permissions(holding, fs::perms::owner_all);
    Recorder rec;
    auto callbacks = rec.callbacks();
    const fs::path output = dir_.path() / "out" / "final.mp4";
    auto made = render_timeline(holding, tl, {}, true, render_dir(), output, callbacks);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(*base::read_file(seen), "piece\n");
    EXPECT_EQ(made->final_pieces_encoded, made->final_pieces);
    EXPECT_EQ(test::probe_counts(output).frames, static_cast<std::uint64_t>(std::llround(plan.total_sec * FPS)));
}

// The source check probes a file once; a later check probes only what is new or changed. The
// ffmpeg here writes a line per run to a log and then runs the real one.
TEST_F(RenderJob, TheSourceCheckProbesOnlyNewOrChangedFiles) {
    const fs::path own = dir_.path() / "own";
    fs::create_directories(own);
    for (const char* name : {"footage.mp4", "still.png", "narration.wav", "music.wav"})
        fs::copy_file(media(name), own / name);
    const fs::path runs = dir_.path() / "ffmpeg-runs.txt";
    const fs::path counting = dir_.path() / "ffmpeg";
    {
        std::ofstream script(counting);
        script << "#!/bin/sh\necho \"$@\" >> '" << runs.string() << "'\nexec '" << test::system_ffmpeg().string()
               << "' \"$@\"\n";
    }
    fs::permissions(counting, fs::perms::owner_all);
    auto probed = [&] {
        std::ifstream in(runs);
        std::set<std::string> names;
        for (std::string line; std::getline(in, line);)
            for (const char* name : {"footage.mp4", "still.png", "narration.wav", "music.wav"})
                if (line.find(name) != std::string::npos) names.insert(name);
        fs::remove(runs);
        return names;
    };

    auto t = offline_road();
    std::get<timeline::LayerSourceVideo>(t.scenes[0].layers[0].source).path = (own / "footage.mp4").string();
    std::get<timeline::LayerSourceImage>(t.scenes[1].layers[0].source).path = (own / "still.png").string();
    t.audio[0].path = (own / "narration.wav").string();
    t.audio[1].path = (own / "music.wav").string();

    auto first = check_timeline_sources(counting, t);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(probed(), (std::set<std::string>{"footage.mp4", "still.png", "narration.wav", "music.wav"}));
    EXPECT_TRUE(first->at((own / "footage.mp4").string()).has_video);

    auto again = check_timeline_sources(counting, t);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(probed().empty());
    EXPECT_EQ(again->size(), first->size());
    EXPECT_TRUE(again->at((own / "footage.mp4").string()).has_video);
    EXPECT_TRUE(again->at((own / "narration.wav").string()).has_audio);

    // A touched file is probed again; one replaced by a non-media file fails as before.
    set_mtime(own / "still.png", 1'000'000);
    ASSERT_TRUE(check_timeline_sources(counting, t));
    EXPECT_EQ(probed(), (std::set<std::string>{"still.png"}));
    {
        std::ofstream broken(own / "music.wav", std::ios::trunc);
        broken << "not a sound";
    }
    auto replaced = check_timeline_sources(counting, t);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message(),
              fmt::format("Can't read the file as media: {}", (own / "music.wav").string()));
}

TEST_F(RenderJob, CancelLeavesNoPartFileWorkFolderOrDiagnostics) {
    Recorder rec;
    int asked = 0;
    // Cancelled part way into the first scene's encode.
    rec.cancel = [&] { return ++asked > 4; };
    auto made = render(offline_road(), dir_.path() / "final.mp4", rec);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::Cancelled);
    EXPECT_TRUE(files_ending(render_dir(), ".part.mp4").empty());
    EXPECT_EQ(entries_in(render_dir() / "work"), 0u);
    EXPECT_FALSE(fs::exists(render_dir() / "last-failure"));
    EXPECT_FALSE(fs::exists(dir_.path() / "final.mp4"));
}

TEST_F(RenderJob, AFailureKeepsTheWorkFolderAsLastFailureAndTheOlderOutput) {
    auto tl = offline_road();
    tl.scenes.resize(1);
    tl.captions.reset();
    // The output's folder cannot be made: a file stands where it should be.
    ASSERT_TRUE(base::write_file_atomic(dir_.path() / "blocked", "x"));
    Recorder rec;
    auto made = render(tl, dir_.path() / "blocked" / "final.mp4", rec);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::Io);
    const fs::path diagnostics = render_dir() / "last-failure";
    EXPECT_EQ(*base::read_file(diagnostics / "error.txt"), made.error().display());
    auto stored = timeline::parse_timeline(*base::read_file(diagnostics / "timeline.json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored.value(), tl);
    EXPECT_TRUE(fs::exists(diagnostics / "final_piece_0.graph.txt"));
    EXPECT_TRUE(fs::exists(diagnostics / "scene_0.graph.txt"));
    EXPECT_TRUE(fs::exists(diagnostics / "mix.wav"));
    EXPECT_TRUE(rec.logged("Render diagnostics saved: "));
    EXPECT_EQ(entries_in(render_dir() / "work"), 0u);

    // A second failure replaces the first one's folder whole.
    ASSERT_TRUE(base::write_file_atomic(diagnostics / "marker", "first"));
    Recorder again;
    ASSERT_FALSE(render(tl, dir_.path() / "blocked" / "final.mp4", again));
    EXPECT_FALSE(fs::exists(diagnostics / "marker"));
    EXPECT_TRUE(fs::exists(diagnostics / "error.txt"));
}

// The work folder lies on another file system than the render folder (its "work" folder is a
// link to one), so that it cannot be renamed to "last-failure": a failure then removes it.
TEST_F(RenderJob, AFailureWhoseWorkFolderCannotBeKeptStillRemovesIt) {
    std::string shm_template = "/dev/shm/qb-test-work-XXXXXX";
    if (::mkdtemp(shm_template.data()) == nullptr) GTEST_SKIP() << "no /dev/shm to hold a work folder";
    const fs::path elsewhere = shm_template;
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } remove_elsewhere{elsewhere};
    fs::create_directories(render_dir());
    struct stat render_stat = {};
    struct stat elsewhere_stat = {};
    ASSERT_EQ(::stat(render_dir().c_str(), &render_stat), 0);
    ASSERT_EQ(::stat(elsewhere.c_str(), &elsewhere_stat), 0);
    if (render_stat.st_dev == elsewhere_stat.st_dev) GTEST_SKIP() << "/dev/shm is on the render folder's file system";
    fs::create_directory_symlink(elsewhere, render_dir() / "work");

    auto tl = offline_road();
    tl.scenes.resize(1);
    tl.captions.reset();
    ASSERT_TRUE(base::write_file_atomic(dir_.path() / "blocked", "x"));
    Recorder rec;
    auto made = render(tl, dir_.path() / "blocked" / "final.mp4", rec);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::Io);
    EXPECT_FALSE(fs::exists(render_dir() / "last-failure"));
    EXPECT_FALSE(rec.logged("Render diagnostics saved: "));
    EXPECT_EQ(entries_in(elsewhere), 0u) << "the work folder that could not move is gone";
}

TEST_F(RenderJob, MissingSourceAndInvalidTimelineStopBeforeAnyWorkFolder) {
    auto tl = offline_road();
    tl.audio[1].path = (dir_.path() / "gone.wav").string();
    Recorder rec;
    auto missing = render(tl, dir_.path() / "final.mp4", rec);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(missing.error().message(), "A file used in the timeline is missing: " + tl.audio[1].path);
    EXPECT_FALSE(fs::exists(render_dir() / "work"));
    EXPECT_FALSE(fs::exists(render_dir() / "last-failure"));

    auto not_media = offline_road();
    ASSERT_TRUE(base::write_file_atomic(dir_.path() / "notes.mp4", "just words"));
    not_media.audio[1].path = (dir_.path() / "notes.mp4").string();
    auto unreadable = render(not_media, dir_.path() / "final.mp4", rec);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "Can't read the file as media: " + not_media.audio[1].path);

    auto invalid = offline_road();
    invalid.fps = 0;
    test::TempDir other;
    auto callbacks = rec.callbacks();
    auto refused = render_timeline(test::system_ffmpeg(), invalid, {}, false, other.path() / "render",
                                   other.path() / "final.mp4", callbacks);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);
    EXPECT_FALSE(fs::exists(other.path() / "render"));
}

TEST_F(RenderJob, FailingHardwareEncodersFallBackToLibx264) {
    // A draft render encodes every segment with libx264 and never tries the hardware encoder.
    ::unsetenv(ffmpeg::draft_render_side_variable);
    auto tl = offline_road();
    tl.scenes.resize(1);
    tl.captions.reset();
    RenderOptions options;
    options.encoder = "h264_qsv";
    Recorder rec;
    auto made = render(tl, dir_.path() / "final.mp4", rec, options);
    ASSERT_TRUE(made) << made.error().display();
    // The segment's h264_qsv attempt failed and switched it off for the process.
    EXPECT_TRUE(qsv_segments_disabled());
    EXPECT_FALSE(use_qsv_for_segment(options));
    EXPECT_EQ(made->encoder, "libx264");
    EXPECT_TRUE(rec.logged("HW encoder h264_qsv failed (")) << ::testing::PrintToString(rec.lines);

    options.encoder = "h264_nvenc";
    Recorder nvenc;
    auto second = render(tl, dir_.path() / "final.mp4", nvenc, options);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(second->encoder, "libx264");
    EXPECT_TRUE(nvenc.logged("HW encoder h264_nvenc failed (")) << ::testing::PrintToString(nvenc.lines);
}

// A scene with one component graphic of its own colour over a colour background.
timeline::Scene component_scene(std::string id, std::string colour) {
    auto scene = scene_of(id, 0.6, full_frame(id + "-bg", timeline::LayerSourceColor{"#405060"}));
    timeline::Graphic graphic;
    graphic.id = id + "-card";
    graphic.start = 0.1;
    graphic.duration = 0.4;
    graphic.kind = timeline::GraphicKindComponent{"testPattern", nlohmann::json{{"color", std::move(colour)}}};
    scene.graphics.push_back(graphic);
    return scene;
}

// The lines of `text` that hold `part`.
std::vector<std::string> lines_with(const std::string& text, std::string_view part) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
}

// Whether a process of this machine names `path` (and `also`, when given) on its command line.
bool process_names(const fs::path& path, std::string_view also = {}) {
    const std::string wanted = path.string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        auto line = base::read_file(entry.path() / "cmdline");
        if (line && line->find(wanted) != std::string::npos && line->find(also) != std::string::npos) return true;
    }
    return false;
}

// Three scenes of a component graphic, captured by the headless browser from the built motion
// library: ahead on the pre-render thread where memory allows, each only once (the loop's own
// request finds the capture in the overlay cache), and the browser is closed when the render ends.
TEST_F(RenderJob, ComponentScenesAreCapturedAheadOnceEachAndTheBrowserClosesAfterTheRender) {
    motion::set_motion_resource_dir(test::binary_dir);
    timeline::Timeline tl;
    tl.width = W;
    tl.height = H;
    tl.fps = FPS;
    tl.scenes = {component_scene("c1", "#C04020"), component_scene("c2", "#20C040"), component_scene("c3", "#2040C0")};

    test::LogCapture log;
    Recorder rec;
    auto made = render(tl, dir_.path() / "final.mp4", rec);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->scenes_rendered.size(), 3u);
    const auto memory = platform::available_memory();
    const bool parallel = !(memory.first && memory.second < 2.5);
    const std::string text = log.text();
    for (const char* id : {"c1", "c2", "c3"}) {
        EXPECT_EQ(lines_with(text, fmt::format("motion HTML overlay {}:", id)).size(), 1u) << id << "\n" << text;
        const auto ahead = lines_with(text, fmt::format("motion overlay {} pre-rendered in ", id));
        ASSERT_EQ(ahead.size(), parallel ? 1u : 0u) << id << "\n" << text;
        if (parallel) EXPECT_TRUE(ahead[0].ends_with("(ok)")) << ahead[0];
    }
    EXPECT_EQ(files_ending(render_dir() / "html", ".parts").size(), 3u);
    EXPECT_FALSE(process_names(render_dir() / "edge-profile"));
}

// A scene without component graphics waits behind no browser: while the pre-render thread still
// captures the overlays of the two component scenes before it, its segment is already encoded.
TEST_F(RenderJob, ASceneWithoutCapturesIsEncodedWhileTheOverlaysBeforeItAreCaptured) {
    motion::set_motion_resource_dir(test::binary_dir);
    const auto memory = platform::available_memory();
    if (memory.first && memory.second < 2.5) GTEST_SKIP() << "too little free memory to capture ahead";
    timeline::Timeline tl;
    tl.width = W;
    tl.height = H;
    tl.fps = FPS;
    tl.scenes = {component_scene("c1", "#C04020"), component_scene("c2", "#20C040"),
                 scene_of("plain", 0.6, full_frame("plain-bg", timeline::LayerSourceColor{"#203040"}))};

    test::LogCapture log;
    Recorder rec;
    auto made = render(tl, dir_.path() / "final.mp4", rec);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->scenes_rendered, (std::vector<std::string>{"c1", "c2", "plain"}));
    const std::string text = log.text();
    const auto encoded = text.find("render: scene plain began its thread");
    const auto second_capture = text.find("motion overlay c2 pre-rendered in ");
    ASSERT_NE(encoded, std::string::npos) << text;
    ASSERT_NE(second_capture, std::string::npos) << text;
    EXPECT_LT(encoded, second_capture) << text;
}

// Stands in for the browser of every overlay capture while it lives.
struct FakeCaptures {
    explicit FakeCaptures(motion::test_seam::OverlayCapture capture) {
        motion::test_seam::set_overlay_capture(std::move(capture));
    }
    ~FakeCaptures() { motion::test_seam::set_overlay_capture({}); }
    FakeCaptures(const FakeCaptures&) = delete;
    FakeCaptures& operator=(const FakeCaptures&) = delete;
};

// A transparent part clip of `frames` frames in `folder`, as a capture leaves one.
Result<std::vector<fs::path>> transparent_part(const fs::path& folder, std::string_view scene, std::uint64_t frames) {
    const fs::path part = folder / fmt::format("fake-{}.0.mov", scene);
    platform::ProcessSpec spec;
    spec.argv = {test::system_ffmpeg().string(),
                 "-v",
                 "error",
                 "-y",
                 "-f",
                 "lavfi",
                 "-i",
                 fmt::format("color=c=black@0.0:s={}x{}:r={},format=rgba", W, H, FPS),
                 "-frames:v",
                 std::to_string(frames),
                 "-c:v",
                 "png",
                 part.string()};
    auto run = platform::run_process(spec, std::chrono::seconds(60));
    if (!run || !run->exit.success()) return fail(AppError::tool("the fake part was not made"));
    return std::vector<fs::path>{part};
}

// Where the machine holds a second capture browser, two scenes' overlays are captured at once,
// one on each browser, and the job's cancel stops both captures before the render returns.
TEST_F(RenderJob, TwoScenesOverlaysAreCapturedAtOnceAndACancelStopsBoth) {
    motion::set_motion_resource_dir(test::binary_dir);
    if (motion::html_capture_sessions() < 2) GTEST_SKIP() << "this machine captures one overlay at a time";
    timeline::Timeline tl;
    tl.width = W;
    tl.height = H;
    tl.fps = FPS;
    tl.scenes = {component_scene("c1", "#C04020"), component_scene("c2", "#20C040"), component_scene("c3", "#2040C0")};

    std::mutex mutex;
    std::set<std::size_t> browsers;
    std::size_t inside = 0, most = 0, stopped = 0;
    const FakeCaptures fake([&](std::string_view, std::size_t browser, const fs::path&,
                                const std::function<bool()>& cancelled) -> Result<std::vector<fs::path>> {
        {
            std::lock_guard lock(mutex);
            browsers.insert(browser);
            most = std::max(most, ++inside);
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!cancelled()) {
            if (std::chrono::steady_clock::now() > limit)
                return fail(AppError::tool("the capture was never cancelled"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard lock(mutex);
        --inside;
        ++stopped;
        return fail(AppError::cancelled());
    });
    Recorder rec;
    rec.cancel = [&] {
        std::lock_guard lock(mutex);
        return most >= 2;
    };
    auto made = render(tl, dir_.path() / "final.mp4", rec);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::Cancelled) << made.error().display();
    std::lock_guard lock(mutex);
    EXPECT_EQ(most, 2u);
    EXPECT_EQ(browsers, (std::set<std::size_t>{0, 1}));
    // Both captures saw the cancel and ended; the third scene's never began.
    EXPECT_EQ(stopped, 2u);
    EXPECT_EQ(inside, 0u);
    EXPECT_FALSE(fs::exists(dir_.path() / "final.mp4"));
}

// A scene whose capture is handed over goes ahead into the encodes while an earlier scene's
// capture still runs on the other browser: here the earlier capture ends only once the later
// scene has been encoded.
TEST_F(RenderJob, AHandedOverSceneIsEncodedWhileAnEarlierScenesCaptureStillRuns) {
    motion::set_motion_resource_dir(test::binary_dir);
    if (motion::html_capture_sessions() < 2) GTEST_SKIP() << "this machine captures one overlay at a time";
    timeline::Timeline tl;
    tl.width = W;
    tl.height = H;
    tl.fps = FPS;
    tl.scenes = {component_scene("c1", "#C04020"), component_scene("c2", "#20C040")};

    test::LogCapture log;
    const std::uint64_t frames = 15;  // 0.6 s at 25 fps
    const FakeCaptures fake([&](std::string_view scene, std::size_t, const fs::path& folder,
                                const std::function<bool()>& cancelled) -> Result<std::vector<fs::path>> {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (scene == "c1" && log.text().find("render: scene c2 began its thread") == std::string::npos) {
            if (cancelled()) return fail(AppError::cancelled());
            if (std::chrono::steady_clock::now() > limit)
                return fail(AppError::tool("the later scene waited for this capture"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return transparent_part(folder, scene, frames);
    });
    Recorder rec;
    auto made = render(tl, dir_.path() / "final.mp4", rec);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->scenes_rendered, (std::vector<std::string>{"c1", "c2"}));
    const std::string text = log.text();
    for (const char* id : {"c1", "c2"})
        EXPECT_EQ(lines_with(text, fmt::format("motion overlay {} pre-rendered in ", id)).size(), 1u) << text;
}

// A lone component scene is captured by the scene loop itself, on the thread that runs the render
// (the job's, whose cancel flag and context live there): the capture's cancel questions and
// progress, like every other report of the render, arrive on that thread. A report or question
// counts as the capture's while the encoder of its page frames runs (a process piping images into
// the overlay folder).
TEST_F(RenderJob, TheHtmlCaptureAndTheProgressReportsRunOnTheRendersOwnThread) {
    motion::set_motion_resource_dir(test::binary_dir);
    timeline::Timeline tl;
    tl.width = W;
    tl.height = H;
    tl.fps = FPS;
    tl.scenes = {component_scene("c1", "#C04020")};

    const auto caller = std::this_thread::get_id();
    const fs::path html = render_dir() / "html";
    auto capturing = [&] { return process_names(html, "image2pipe"); };
    std::mutex mutex;
    struct Seen {
        std::size_t calls = 0, elsewhere = 0, during_capture = 0;
    } progress, cancel;
    auto note = [&](Seen& seen) {
        const bool in_capture = capturing();
        std::lock_guard lock(mutex);
        ++seen.calls;
        if (std::this_thread::get_id() != caller) ++seen.elsewhere;
        if (in_capture) ++seen.during_capture;
    };
    RenderCallbacks callbacks{[&](double, std::string_view) { note(progress); },
                              [&] {
                                  note(cancel);
                                  return false;
                              },
                              {}};
    auto made =
        render_timeline(test::system_ffmpeg(), tl, {}, true, render_dir(), dir_.path() / "final.mp4", callbacks);
    ASSERT_TRUE(made) << made.error().display();
    ASSERT_EQ(files_ending(html, ".parts").size(), 1u);

    EXPECT_GT(progress.during_capture, 0u);
    EXPECT_GT(cancel.during_capture, 0u);
    EXPECT_EQ(progress.elsewhere, 0u) << "of " << progress.calls << " progress reports";
    EXPECT_EQ(cancel.elsewhere, 0u) << "of " << cancel.calls << " cancel questions";
}

TEST_F(RenderJob, SingleFramesComeFromTheSceneThatShowsTheTime) {
    timeline::Timeline tl;
    tl.width = W;
    tl.height = H;
    tl.fps = FPS;
    tl.scenes.push_back(scene_of("red", 1.0, full_frame("r", timeline::LayerSourceColor{"#E02020"})));
    tl.scenes.push_back(
        scene_of("blue", 1.0, full_frame("b", timeline::LayerSourceColor{"#2020E0"}), {TransitionKind::dissolve, 0.4}));
    const FramePlan plan = scene_frame_plan(tl, 1.0);
    const fs::path image = dir_.path() / "frames" / "inside.jpg";
    // Inside the overlap the incoming scene's own picture shows, not the blend.
    auto inside = render_frame_at(test::system_ffmpeg(), tl, plan.starts[1] + 0.1, render_dir(), image);
    ASSERT_TRUE(inside) << inside.error().display();
    auto blue = test::mean_colour(image);
    EXPECT_GT(blue[2], 150);
    EXPECT_LT(blue[0], 80);
    const auto segments = files_ending(render_dir() / "segments", ".mp4");
    EXPECT_EQ(segments.size(), 1u);

    // Before the start: the first frame; past the end: the last one; the cached segment serves.
    auto before = render_frame_at(test::system_ffmpeg(), tl, -5, render_dir(), dir_.path() / "before.jpg");
    ASSERT_TRUE(before) << before.error().display();
    EXPECT_GT(test::mean_colour(dir_.path() / "before.jpg")[0], 150);
    const auto blue_segment_time = fs::last_write_time(segments[0]);
    auto after = render_frame_at(test::system_ffmpeg(), tl, 99, render_dir(), dir_.path() / "after.jpg");
    ASSERT_TRUE(after) << after.error().display();
    EXPECT_GT(test::mean_colour(dir_.path() / "after.jpg")[2], 150);
    EXPECT_EQ(fs::last_write_time(segments[0]), blue_segment_time);
    EXPECT_EQ(entries_in(render_dir() / "work"), 0u);
}

// The decoded output of `file`: `stream` "v" as mean luma per frame of a tiny grey picture, or
// "a" as 48 kHz mono samples scaled to 1.
std::vector<double> decoded_series(const fs::path& file, bool picture) {
    std::vector<std::string> argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-i", file.string()};
    if (picture)
        argv.insert(argv.end(), {"-an", "-vf", "scale=8:8:flags=area,format=gray", "-f", "rawvideo", "-"});
    else
        argv.insert(argv.end(), {"-vn", "-ac", "1", "-ar", "48000", "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    platform::ProcessSpec spec;
    spec.argv = std::move(argv);
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(out && out->exit.success());
    std::vector<double> series;
    if (!out) return series;
    const std::string& bytes = out->stdout_text;
    if (picture) {
        for (std::size_t at = 0; at + 64 <= bytes.size(); at += 64) {
            double sum = 0;
            for (std::size_t k = 0; k < 64; ++k) sum += static_cast<unsigned char>(bytes[at + k]);
            series.push_back(sum / 64);
        }
    } else {
        for (std::size_t at = 0; at + 2 <= bytes.size(); at += 2) {
            const auto low = static_cast<unsigned char>(bytes[at]);
            const auto high = static_cast<signed char>(bytes[at + 1]);
            series.push_back((high * 256 + low) / 32768.0);
        }
    }
    return series;
}

std::optional<std::size_t> first_above(const std::vector<double>& series, double level) {
    for (std::size_t k = 0; k < series.size(); ++k)
        if (std::abs(series[k]) > level) return k;
    return std::nullopt;
}

TEST_F(RenderJob, AClipsPictureAndSoundStayInStepWithinAFrameWhateverItsInPointAndStart) {
    // A 24 fps recording with one white frame at 1 s and a click at the same instant, played
    // from an in-point a tenth of a frame after a source frame, in a 60 fps video, starting
    // between two output frames inside its scene.
    const fs::path source = dir_.path() / "flash.mkv";
    run_tool({test::system_ffmpeg().string(),
              "-v",
              "error",
              "-f",
              "lavfi",
              "-i",
              "color=c=0x202020:s=64x36:r=24:d=2,drawbox=enable='eq(n,24)':color=white:t=fill",
              "-f",
              "lavfi",
              "-i",
              "aevalsrc='if(between(t,1,1.01),0.8*sin(2*PI*1000*t),0)':s=48000:d=2",
              "-c:v",
              "libx264",
              "-preset",
              "ultrafast",
              "-pix_fmt",
              "yuv420p",
              "-c:a",
              "pcm_s16le",
              "-y",
              source.string()});
    constexpr std::uint32_t rate = 60;
    const double in_sec = 7.1 / 24;
    const double layer_start = 0.2 + 0.3 / rate;
    timeline::Timeline tl;
    tl.width = W;
    tl.height = H;
    tl.fps = rate;
    tl.scenes.push_back(scene_of("lead", 0.5, full_frame("c", timeline::LayerSourceColor{"#000000"})));
    timeline::LayerSourceVideo clip;
    clip.path = source.string();
    clip.in_sec = in_sec;
    timeline::Layer layer = full_frame("v", clip);
    layer.start = layer_start;
    timeline::Scene scene = scene_of("clip", 1.5, full_frame("base", timeline::LayerSourceColor{"#000000"}));
    scene.layers.push_back(layer);
    tl.scenes.push_back(scene);

    Recorder rec;
    const fs::path output = dir_.path() / "sync.mp4";
    RenderOptions options;
    options.fast = true;
    auto made = render(tl, output, rec, options);
    ASSERT_TRUE(made) << made.error().display();
    const auto picture = decoded_series(output, true);
    const auto sound = decoded_series(output, false);
    const auto flash = first_above(picture, 128);
    const auto click = first_above(sound, 0.05);
    ASSERT_TRUE(flash && click);
    const double flash_sec = static_cast<double>(*flash) / rate;
    const double click_sec = static_cast<double>(*click) / 48000;
    // Where the timeline puts the source's 1 s: the scene's start, the layer's and the rest.
    EXPECT_NEAR(click_sec, 0.5 + layer_start + (1.0 - in_sec), 0.005);
    // The white frame shows on the first frame at or after its instant, never before it.
    EXPECT_LT(std::abs(flash_sec - click_sec), 1.0 / rate)
        << "the flash at " << flash_sec << " s, the click at " << click_sec << " s";
}

// Short square bursts over a quiet tone, at the lowest sound bit rate: the mix raises them towards
// the target loudness into its limiter, whose peaks between samples pass full scale, and the codec
// adds to them; the encoded final's true peak still stays at or under -1 dBTP.
TEST_F(RenderJob, TheEncodedFinalsTruePeakStaysAtOrUnderMinusOneDecibel) {
    const fs::path buzz = dir_.path() / "buzz.wav";
    run_tool({test::system_ffmpeg().string(), "-v", "error", "-f", "lavfi", "-i",
              "aevalsrc='0.3*sgn(sin(2*PI*110*t))*lt(mod(t,0.5),0.03)+0.03*sin(2*PI*300*t)':s=48000:d=3", "-c:a",
              "pcm_s16le", "-y", buzz.string()});
    timeline::Timeline tl;
    tl.width = W;
    tl.height = H;
    tl.fps = FPS;
    tl.scenes.push_back(scene_of("c", 3.0, full_frame("c", timeline::LayerSourceColor{"#3050C0"})));
    timeline::AudioClip music;
    music.id = "buzz";
    music.kind = timeline::AudioKind::music;
    music.path = buzz.string();
    music.duration = 3.0;
    tl.audio = {music};
    Recorder rec;
    const fs::path output = dir_.path() / "loud.mp4";
    RenderOptions options;
    options.fast = true;
    options.audio_kbps = 64;
    auto made = render(tl, output, rec, options);
    ASSERT_TRUE(made) << made.error().display();
    const auto peak = test::true_peak_dbtp(output);
    ASSERT_TRUE(peak) << peak.error().display();
    std::string lines;
    for (const auto& l : rec.lines) lines += l + "\n";
    EXPECT_LE(*peak, -1.0) << lines;
    EXPECT_TRUE(rec.logged("Mix true peak ")) << lines;
    EXPECT_EQ(decoded_series(output, true).size(), static_cast<std::size_t>(3 * FPS));
}

// Sources whose frames lie far apart: a slide show at 2 pictures a second and a screen recording
// that writes a picture only when the screen changes. Each picture has its own brightness, and
// every frame of a layer must show the picture on screen at the instant the timeline names for
// it, also at an in-point long after the picture began.
TEST_F(RenderJob, EveryFrameOfASparseOrVariableRateSourceShowsThePictureOnScreenAtItsInstant) {
    // Picture n is 30 + 18 n bright (video range), at these instants of the file's clock.
    const std::vector<double> every_half_second = {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5};
    const std::vector<double> on_change = {0, 0.1, 1.5, 1.6, 3.7, 3.75, 5.0, 6.0};
    auto make = [&](const std::string& name, const std::vector<double>& times) {
        std::string at = fmt::format("{}", times.back());
        for (std::size_t n = times.size() - 1; n-- > 0;) at = fmt::format("if(eq(N,{}),{},{})", n, times[n], at);
        const fs::path file = dir_.path() / name;
        run_tool(
            {test::system_ffmpeg().string(), "-v", "error", "-f", "lavfi", "-i",
             fmt::format("color=c=black:s=64x36:r=1:d={},format=yuv420p,geq=lum='30+18*N':cb=128:cr=128,settb=1/1000,"
                         "setpts='({})/TB'",
                         times.size(), at),
             "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast", "-g", "600", "-y", file.string()});
        return file;
    };
    const fs::path slides = make("slides.mkv", every_half_second);
    const fs::path screen = make("screen.mkv", on_change);
    struct Piece {
        const fs::path* source;
        const std::vector<double>* times;
        double in_sec;
        double length;
    };
    // In-points 0.3 s, 0.2 s and 0.8 s after the picture on screen began.
    const Piece pieces[] = {{&slides, &every_half_second, 1.3, 1.2},
                            {&slides, &every_half_second, 3.2, 1.2},
                            {&screen, &on_change, 2.4, 2.0}};
    timeline::Timeline tl;
    tl.width = W;
    tl.height = H;
    tl.fps = FPS;
    for (std::size_t k = 0; k < std::size(pieces); ++k) {
        timeline::LayerSourceVideo clip;
        clip.path = pieces[k].source->string();
        clip.in_sec = pieces[k].in_sec;
        tl.scenes.push_back(scene_of(fmt::format("s{}", k), pieces[k].length, full_frame(fmt::format("l{}", k), clip)));
    }
    Recorder rec;
    const fs::path output = dir_.path() / "sparse.mp4";
    RenderOptions options;
    options.fast = true;
    auto made = render(tl, output, rec, options);
    ASSERT_TRUE(made) << made.error().display();
    const auto picture = decoded_series(output, true);
    std::size_t frame = 0;
    for (const auto& piece : pieces) {
        const auto frames = static_cast<std::size_t>(std::lround(piece.length * FPS));
        for (std::size_t j = 0; j < frames; ++j, ++frame) {
            ASSERT_LT(frame, picture.size());
            const double instant = piece.in_sec + static_cast<double>(j) / FPS;
            std::size_t shown = 0;
            while (shown + 1 < piece.times->size() && (*piece.times)[shown + 1] <= instant + 1e-6) ++shown;
            const double expected = (30.0 + 18.0 * static_cast<double>(shown) - 16.0) * 255.0 / 219.0;
            EXPECT_NEAR(picture[frame], expected, 9.0)
                << piece.source->filename() << " from " << piece.in_sec << " s, frame " << j << " (" << instant
                << " s) should show picture " << shown;
        }
    }
}

TEST_F(RenderJob, AStillLeadingIntoAClipJoinsTheNextSceneWithoutABlackOrStrayFrame) {
    // The studio's opening of a clip shorter than its scene: the clip's still with a slow zoom,
    // then the clip fading in over it from a start between two frames and lasting to the scene's
    // end, then a cut to footage. No frame at the join may be black or show anything else, and
    // the quality check's frame by frame look finds no flash or dip there.
    const fs::path pattern = dir_.path() / "pattern.png";
    run_tool({test::system_ffmpeg().string(), "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=216x384", "-frames:v",
              "1", "-update", "1", "-y", pattern.string()});
    constexpr double length = 2.23;
    constexpr double gap = 0.79;
    constexpr double overlap = 0.3;
    timeline::Timeline tl;
    tl.width = W;
    tl.height = H;
    tl.fps = 30;
    timeline::Layer still = full_frame("s1-lead", timeline::LayerSourceImage{pattern.string()});
    still.duration = gap + overlap;
    still.motion.kind = timeline::MotionKind::linear;
    still.motion.to.zoom = 1.05;
    timeline::LayerSourceVideo clip;
    clip.path = media("footage.mp4").string();
    timeline::Layer main = full_frame("s1", clip);
    main.start = gap;
    main.duration = length - gap;
    main.enter = timeline::LayerEnter::fade;
    main.enter_duration = overlap;
    timeline::Scene first = scene_of("s1", length, still);
    first.layers.push_back(main);
    tl.scenes.push_back(first);
    clip.in_sec = 0.4;
    tl.scenes.push_back(scene_of("s2", 1.0, full_frame("s2", clip)));

    Recorder rec;
    const fs::path output = dir_.path() / "join.mp4";
    RenderOptions options;
    options.fast = true;
    auto made = render(tl, output, rec, options);
    ASSERT_TRUE(made) << made.error().display();
    const auto picture = decoded_series(output, true);
    ASSERT_EQ(picture.size(), static_cast<std::size_t>(std::lround(scene_frame_plan(tl, 1.0).total_sec * 30)));
    for (std::size_t k = 0; k < picture.size(); ++k) EXPECT_GT(picture[k], 40) << "frame " << k << " is black";
    production::QcReport report;
    qc::check_flashes(test::system_ffmpeg(), output, tl, report);
    ASSERT_EQ(report.checks_run, std::vector<std::string>{"flash"});
    for (const auto& issue : report.issues) ADD_FAILURE() << issue.code << ": " << issue.message;
}

// An AI edit's shot as the renderer makes it: the speaker's recording with a dark moment of its
// own (a hand before the lens for three frames) and a punch-in to 112 % over a frame and a half,
// then a cut to a picture that fades in from black. The flash check finds nothing in the shot,
// where every change is the source's own or the camera's in-between frame, and still calls the
// black frames of the picture starting from black serious.
TEST_F(RenderJob, ThePunchInAndTheSourcesOwnDarkMomentAreNoFindingButAPictureFromBlackIsSerious) {
    const fs::path recording = dir_.path() / "recording.mp4";
    run_tool({test::system_ffmpeg().string(), "-v", "error", "-f", "lavfi", "-i",
              "testsrc2=size=216x384:rate=30:duration=2.2", "-vf",
              "drawbox=enable='between(n,30,32)':color=black@0.92:t=fill", "-c:v", "libx264", "-pix_fmt", "yuv420p",
              "-y", recording.string()});
    timeline::Timeline tl;
    tl.width = W;
    tl.height = H;
    tl.fps = 30;
    timeline::LayerSourceVideo source;
    source.path = recording.string();
    timeline::Layer speaker = full_frame("seg0_0", source);
    speaker.camera_path = std::vector<timeline::CameraKey>{{0.0, 1.0}, {1.46, 1.0}, {1.514, 1.12}, {2.0, 1.12}};
    tl.scenes.push_back(scene_of("ae0", 2.0, speaker));
    timeline::Layer picture = full_frame("still", timeline::LayerSourceImage{media("still.png").string()});
    picture.enter = timeline::LayerEnter::fade;
    picture.enter_duration = 0.04;
    tl.scenes.push_back(scene_of("ae1", 1.0, picture));

    Recorder rec;
    const fs::path output = dir_.path() / "edit.mp4";
    RenderOptions options;
    options.fast = true;
    auto made = render(tl, output, rec, options);
    ASSERT_TRUE(made) << made.error().display();
    production::QcReport report;
    qc::check_flashes(test::system_ffmpeg(), output, tl, report);
    ASSERT_EQ(report.checks_run, std::vector<std::string>{"flash"});
    bool black_start = false;
    for (const auto& issue : report.issues) {
        if (issue.scene_id == "ae0") ADD_FAILURE() << issue.severity << " in the shot: " << issue.message;
        if (issue.code == "flash_dip" && issue.severity == "error" && issue.scene_id == "ae1" &&
            issue.message.starts_with("Dip to black 2.0"))
            black_start = true;
    }
    EXPECT_TRUE(black_start) << "the picture's start from black is not reported";
}

// The per-frame luma PSNR of `file` against `reference`, frame by frame.
std::vector<double> psnr_per_frame(const fs::path& file, const fs::path& reference, const fs::path& stats) {
    run_tool({test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-i", file.string(), "-i", reference.string(),
              "-lavfi", fmt::format("[0:v][1:v]psnr=stats_file='{}'", stats.string()), "-f", "null", "-"});
    std::vector<double> out;
    auto text = base::read_file(stats);
    EXPECT_TRUE(text);
    std::istringstream in(text ? *text : std::string());
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("psnr_y:");
        if (at == std::string::npos) continue;
        const auto value = line.substr(at + 7, line.find(' ', at) - at - 7);
        out.push_back(value == "inf" ? 100.0 : std::stod(value));
    }
    return out;
}

// The integrated loudness of a file's sound, LUFS.
double integrated_lufs(const fs::path& file) {
    platform::ProcessSpec spec;
    spec.argv = {test::system_ffmpeg().string(),
                 "-nostdin",
                 "-nostats",
                 "-i",
                 file.string(),
                 "-map",
                 "0:a:0",
                 "-filter:a",
                 "ebur128",
                 "-f",
                 "null",
                 "-"};
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(out && out->exit.success());
    if (!out) return 0;
    const auto summary = out->stderr_text.rfind("Summary:");
    const auto i = out->stderr_text.find("I:", summary == std::string::npos ? 0 : summary);
    EXPECT_NE(i, std::string::npos);
    return i == std::string::npos ? 0 : std::stod(out->stderr_text.substr(i + 2));
}

// The final encoded in pieces a second long (joins at the scene cuts, inside the dissolve's
// neighbours and inside the scenes, under a caption, the AI label and a vignette) against the same
// final in one piece: the same number of frames, each as close to its twin as two encodes of one
// picture are (no frame dropped, doubled or darkened at a join), no flash or dip the quality check
// sees, and the same loudness.
TEST_F(RenderJob, AFinalInPiecesShowsNoSeamAtItsJoins) {
    auto tl = offline_road();
    tl.width = 360;
    tl.height = 640;
    timeline::LayerSourceVideo clip;
    clip.path = media("footage.mp4").string();
    clip.in_sec = 0.1;
    auto still = full_frame("l2", timeline::LayerSourceImage{media("still.png").string()});
    still.motion.kind = timeline::MotionKind::linear;
    still.motion.to.zoom = 1.2;
    tl.scenes = {scene_of("s-footage", 1.5, full_frame("l1", clip)),
                 scene_of("s-still", 1.0, still, {TransitionKind::dissolve, 0.4})};
    clip.in_sec = 0.5;
    tl.scenes.push_back(scene_of("s-footage2", 1.2, full_frame("l3", clip)));
    tl.captions->cues = {{0.3, 2.8, "Across the joins", {}}};
    tl.grade.vignette = 0.4;
    const auto plan = scene_frame_plan(tl, 1.0);
    const std::size_t frames = static_cast<std::size_t>(std::llround(plan.total_sec * FPS));

    // Both rate controls of the final: constant quality, and a bitrate with its maximum rate and
    // buffer (the AI edit's), which each piece's encoder meets on its own. The bitrate needs the
    // full encoder settings, not a test's draft ones.
    for (const bool bitrate : {false, true}) {
        const std::string name = bitrate ? "bitrate" : "quality";
        SCOPED_TRACE(name);
        RenderOptions options;
        if (bitrate) {
            ::unsetenv(ffmpeg::draft_render_side_variable);
            options.video_kbps = 1500;
        }
        ::setenv(final_piece_seconds_variable, "1", 1);
        Recorder in_pieces;
        const fs::path pieces = dir_.path() / (name + "-pieces.mp4");
        auto made = render(tl, pieces, in_pieces, options);
        ::setenv(final_piece_seconds_variable, "0", 1);
        Recorder in_one;
        const fs::path one = dir_.path() / (name + "-one.mp4");
        auto whole = render(tl, one, in_one, options);
        ::unsetenv(final_piece_seconds_variable);
        ASSERT_TRUE(made) << made.error().display();
        ASSERT_TRUE(whole) << whole.error().display();
        EXPECT_EQ(whole->final_pieces, 1u);
        EXPECT_EQ(test::probe_counts(pieces).frames, frames);
        const auto psnr = psnr_per_frame(pieces, one, dir_.path() / (name + "-psnr.log"));
        ASSERT_EQ(psnr.size(), frames);
        std::vector<std::uint64_t> joins;
        for (const auto& piece : final_pieces(plan, {std::nullopt, std::size_t{3}, std::nullopt}, FPS))
            if (piece.start > 0) joins.push_back(piece.start);
        // The first scene's own frames in two pieces, the dissolve, the still's, the last scene's in two.
        ASSERT_EQ(joins.size(), 5u);
        EXPECT_EQ(made->final_pieces, joins.size() + 1);
        for (std::size_t k = 0; k < psnr.size(); ++k) EXPECT_GT(psnr[k], 38.0) << "frame " << k;
        // A frame either side of a join not much further from its twin than the frames away from
        // the joins: a piece's last frames have no later ones to lean on and come out a little
        // softer (on two cores, whose x264 threads decide otherwise than many, one lay 6.0 dB
        // under the median at 39.5 dB), where a piece one frame out of place lies some 18 dB under.
        auto sorted = psnr;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        for (auto join : joins)
            for (auto k : {join - 1, join})
                EXPECT_GT(psnr[k], median - 8.0)
                    << "frame " << k << " at the join at " << join << ", median " << median;

        const auto picture = decoded_series(pieces, true);
        const auto reference = decoded_series(one, true);
        ASSERT_EQ(picture.size(), reference.size());
        for (auto join : joins) {
            // No one-frame dip in brightness, and the picture moves on across the join as it does
            // in one piece (a frozen frame would stand still there).
            for (auto k : {join - 1, join}) EXPECT_NEAR(picture[k], reference[k], 1.0) << "frame " << k;
            EXPECT_NEAR(picture[join] - picture[join - 1], reference[join] - reference[join - 1], 1.0)
                << "join " << join;
        }
        production::QcReport report;
        qc::check_flashes(test::system_ffmpeg(), pieces, tl, report);
        for (const auto& issue : report.issues) ADD_FAILURE() << issue.code << ": " << issue.message;
        EXPECT_NEAR(integrated_lufs(pieces), integrated_lufs(one), 0.1);

        // The review reads the picture from the pieces as they were done, and reports what the
        // whole file's check reports.
        if (bitrate) continue;
        const auto read = remembered_final_pieces(pieces);
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(read->pieces.size(), joins.size() + 1);
        for (const auto& piece : read->pieces) EXPECT_TRUE(piece.reading) << "piece at " << piece.start;
        const fs::path copy = dir_.path() / "pieces-copy.mp4";
        fs::copy_file(pieces, copy);
        auto from_pieces =
            run_quality_check(test::system_ffmpeg(), test::system_ffprobe(), pieces, tl, empty_component_catalogue());
        auto from_whole =
            run_quality_check(test::system_ffmpeg(), test::system_ffprobe(), copy, tl, empty_component_catalogue());
        ASSERT_TRUE(from_pieces) << from_pieces.error().display();
        ASSERT_TRUE(from_whole) << from_whole.error().display();
        EXPECT_EQ(from_pieces->checks_run, from_whole->checks_run);
        auto messages = [](const production::QcReport& r) {
            std::vector<std::string> out;
            for (const auto& issue : r.issues) out.push_back(issue.code + " " + issue.severity + " " + issue.message);
            return out;
        };
        EXPECT_EQ(messages(*from_pieces), messages(*from_whole));
        EXPECT_EQ(from_pieces->integrated_lufs, from_whole->integrated_lufs);
    }
}

}  // namespace
}  // namespace qb::render::job_test
