// The render job running its encodes side by side: the file is the same with one encode at a
// time and with several, the segment encodes really overlap, a cancel ends every child and
// leaves no part file, and a failing segment stops the others and is the error reported. The
// overlap, cancel and failure cases run ffmpeg through a small wrapper on the ffmpeg path that
// records when each segment encode starts and ends. The natively drawn overlays of several
// scenes are drawn at once too, and a failing one is the render's error: there the wrapper
// stands in for the ffmpeg that each drawing streams its frames into.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "render/render.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::render::parallel_test {
namespace {

namespace fs = std::filesystem;
using timeline::TransitionKind;

constexpr std::uint32_t W = 108;
constexpr std::uint32_t H = 192;
constexpr std::uint32_t FPS = 25;

std::string tool_output(std::vector<std::string> argv) {
    platform::ProcessSpec spec;
    spec.argv = std::move(argv);
    auto out = platform::run_process(spec, std::chrono::seconds(120));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    return out ? out->stdout_text : std::string();
}

// The decoded frames' checksums of the picture, and the decoded sound's.
std::string decoded_checksums(const fs::path& file) {
    const auto ffmpeg = test::system_ffmpeg().string();
    return tool_output({ffmpeg, "-v", "error", "-i", file.string(), "-map", "0:v", "-f", "framemd5", "-"}) +
           tool_output({ffmpeg, "-v", "error", "-i", file.string(), "-map", "0:a", "-f", "md5", "-"});
}

// The name and bytes of every file in `folder`, sorted by name.
std::map<std::string, std::string> folder_files(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) out[entry.path().filename().string()] = *base::read_file(entry.path());
    return out;
}

std::vector<fs::path> part_files(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().ends_with(".part.mp4")) out.push_back(entry.path());
    return out;
}

timeline::Scene scene_of(std::string id, double duration, timeline::LayerSource source,
                         timeline::Transition in = {TransitionKind::cut, 0.0}) {
    timeline::Scene s;
    s.id = id;
    s.duration = duration;
    timeline::Layer layer;
    layer.id = id + "-l";
    layer.source = std::move(source);
    s.layers.push_back(std::move(layer));
    s.transition_in = in;
    return s;
}

// One segment encode (or native drawing) as the wrapper recorded it: "start <pid> <graph file>"
// when it began, and "<word> <pid>" when it ended by itself ("end" for an encode).
struct EncodeRecord {
    long pid = 0;
    std::string graph;
    bool ended = false;
    std::string end;  // the word of its end
};

// The segment encodes (or drawings) of a wrapper's record, in the order they began, and the
// most of them that ran at one time.
struct Record {
    std::vector<EncodeRecord> encodes;
    int most_at_once = 0;
};

Record read_record(const fs::path& file) {
    Record record;
    std::istringstream in(test::recorded_text(file));
    std::string word;
    int running = 0;
    while (in >> word) {
        long pid = 0;
        in >> pid;
        if (word == "start") {
            std::string graph;
            in >> graph;
            record.encodes.push_back({pid, graph, false});
            record.most_at_once = std::max(record.most_at_once, ++running);
        } else {
            --running;
            for (auto& e : record.encodes)
                if (e.pid == pid) {
                    e.ended = true;
                    e.end = word;
                }
        }
    }
    return record;
}

class RenderParallel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto made = test::shared_media_folder("render-parallel", "footage 216x384 25 fps 2 s|music sine 4 s",
                                              [&](const fs::path& own) -> Status {
                                                  test::VideoSpec footage;
                                                  footage.duration_sec = 2;
                                                  footage.width = 216;
                                                  footage.height = 384;
                                                  footage.fps = FPS;
                                                  TRY(test::make_video(own, "footage.mp4", footage));
                                                  TRY(test::make_wav(own, "music.wav", 4));
                                                  return {};
                                              });
        ASSERT_TRUE(made) << made.error().display();
        media_dir_ = *made;
    }

    void SetUp() override { ::unsetenv(render_encodes_variable); }
    void TearDown() override { ::unsetenv(render_encodes_variable); }

    // Four scenes joined by a dissolve, a cut and a fade through black, over music.
    static timeline::Timeline four_scenes() {
        timeline::Timeline t;
        t.width = W;
        t.height = H;
        t.fps = FPS;
        timeline::LayerSourceVideo clip;
        clip.path = (media_dir_ / "footage.mp4").string();
        t.scenes.push_back(scene_of("a", 1.0, clip));
        t.scenes.push_back(scene_of("b", 1.0, timeline::LayerSourceColor{"#C04020"}, {TransitionKind::dissolve, 0.4}));
        clip.in_sec = 0.5;
        t.scenes.push_back(scene_of("c", 1.0, clip));
        t.scenes.push_back(scene_of("d", 0.8, timeline::LayerSourceColor{"#2040C0"}, {TransitionKind::fadeBlack, 0.4}));
        timeline::AudioClip music;
        music.id = "music";
        music.kind = timeline::AudioKind::music;
        music.path = (media_dir_ / "music.wav").string();
        music.duration = 3.8;
        t.audio = {music};
        return t;
    }

    // The same with a title drawn natively over the second and the last scene.
    static timeline::Timeline four_scenes_with_titles() {
        auto t = four_scenes();
        for (std::size_t k : {1u, 3u})
            t.scenes[k].graphics.push_back({.id = fmt::format("title-{}", k),
                                            .start = 0.1,
                                            .duration = 0.6,
                                            .kind = timeline::GraphicKindTitle{.text = "Side by side", .y = 0.4}});
        return t;
    }

    // Three scenes of plain colour, each with a title drawn natively.
    static timeline::Timeline titled_scenes() {
        timeline::Timeline t;
        t.width = W;
        t.height = H;
        t.fps = FPS;
        for (const char* id : {"a", "b", "c"}) {
            auto scene = scene_of(id, 0.6, timeline::LayerSourceColor{"#203040"});
            scene.graphics.push_back({.id = std::string(id) + "-title",
                                      .start = 0.0,
                                      .duration = 0.6,
                                      .kind = timeline::GraphicKindTitle{.text = id, .y = 0.4}});
            t.scenes.push_back(std::move(scene));
        }
        return t;
    }

    // How many encodes a render of the timeline runs at once here.
    static std::size_t encodes_here() { return render_encode_slots(scene_frame_plan(four_scenes(), 1.0)).encodes; }

    // A wrapper around the real ffmpeg that writes "start <pid> <graph file>" and "end <pid>" for
    // every segment encode and runs `segment_body` (with the real ffmpeg as $real) in its place.
    fs::path wrapper(std::string_view segment_body) {
        const std::string script = fmt::format(
            "real='{}'\nrecord='{}'\nout=''\ngraph=''\nprev=''\n"
            "for a in \"$@\"; do out=\"$a\"; case \"$prev\" in -/filter_complex|-filter_complex_script) graph=\"$a\";; "
            "esac; prev=\"$a\"; done\n"
            "case \"$out\" in\n*/segments/*)\n  echo \"start $$ $graph\" >> \"$record\"\n{}\n"
            "  rc=$?\n  echo \"end $$\" >> \"$record\"\n  exit $rc;;\nesac\nexec \"$real\" \"$@\"\n",
            test::system_ffmpeg().string(), record_file().string(), segment_body);
        return test::write_fake_tool(dir_.path() / "bin" / "ffmpeg", script);
    }
    fs::path record_file() const { return dir_.path() / "encodes.txt"; }

    // A wrapper around the real ffmpeg that runs `drawing_body` (with the real ffmpeg as $real
    // and the drawings' record as $drawings) for every natively drawn overlay, whose frames come
    // on standard input, and the real ffmpeg for everything else. Every drawing first writes
    // "start <pid> drawing" and waits, at most 20 s, until a second drawing has begun.
    fs::path drawing_wrapper(std::string_view drawing_body) {
        const std::string script = fmt::format(
            "real='{}'\ndrawings='{}'\nout=''\nfor a in \"$@\"; do out=\"$a\"; done\n"
            "case \"$out\" in\n*/motion/*)\n  echo \"start $$ drawing\" >> \"$drawings\"\n"
            "  for i in $(seq 400); do [ \"$(grep -c '^start ' \"$drawings\")\" -ge 2 ] && break; sleep 0.05; done\n"
            "{}\nesac\nexec \"$real\" \"$@\"\n",
            test::system_ffmpeg().string(), drawings_file().string(), drawing_body);
        return test::write_fake_tool(dir_.path() / "bin" / "ffmpeg", script);
    }
    fs::path drawings_file() const { return dir_.path() / "drawings.txt"; }

    struct Run {
        std::vector<double> fractions;
        std::vector<std::string> labels;
        std::vector<std::string> lines;
        std::function<bool()> cancel = [] { return false; };
    };

    Result<RenderResult> render(const fs::path& ffmpeg, const timeline::Timeline& t, const fs::path& render_dir,
                                const fs::path& output, Run& run) {
        RenderCallbacks callbacks{[&run](double f, std::string_view text) {
                                      run.fractions.push_back(f);
                                      if (run.labels.empty() || run.labels.back() != text)
                                          run.labels.emplace_back(text);
                                  },
                                  [&run] { return run.cancel(); },
                                  [&run](std::string_view line) { run.lines.emplace_back(line); }};
        return render_timeline(ffmpeg, t, {}, false, render_dir, output, callbacks);
    }

    static fs::path media_dir_;
    test::TempDir dir_;
};

fs::path RenderParallel::media_dir_;

TEST(EncodeSlots, FollowTheCoresTheMemoryAndTheCap) {
    struct Case {
        std::size_t cores;
        std::pair<bool, double> memory;
        std::uint32_t w, h;
        std::optional<std::size_t> cap;
        std::size_t encodes, filter_threads;
    };
    const Case cases[] = {
        {1, {true, 16.0}, 1080, 1920, {}, 1, 0},  // one core: one encode with ffmpeg's own threads
        {2, {true, 16.0}, 1080, 1920, {}, 2, 1},  // a job pinned to two cores counts two
        {3, {true, 16.0}, 1080, 1920, {}, 3, 1},  {8, {true, 16.0}, 1080, 1920, {}, 6, 1},  // never more than six
        {16, {true, 16.0}, 1080, 1920, {}, 6, 2},  // the filter threads share out the cores
        {8, {true, 2.2}, 1080, 1920, {}, 2, 4},    // 1.2 GiB spare holds two full-size encodes
        {8, {true, 0.5}, 1080, 1920, {}, 1, 0},    // less than the reserve still leaves one
        {8, {true, 1.65}, 270, 480, {}, 6, 1},     // small pictures need little memory
        {8, {false, 0.0}, 1080, 1920, {}, 6, 1},   // memory unknown: the cores decide
        {8, {true, 16.0}, 1080, 1920, 1, 1, 0},    // the cap of the variable
        {8, {true, 16.0}, 1080, 1920, 3, 3, 2},   {0, {true, 16.0}, 1080, 1920, {}, 1, 0},
    };
    for (const auto& c : cases) {
        const auto slots = encode_slots(c.cores, c.memory, c.w, c.h, c.cap);
        EXPECT_EQ(slots.encodes, c.encodes) << c.cores << " cores, " << c.memory.second << " GiB";
        EXPECT_EQ(slots.filter_threads, c.filter_threads) << c.cores << " cores, " << c.memory.second << " GiB";
    }
    EXPECT_GE(usable_cores(), 1u);
}

// A spare taker (a piece of the final while the scenes are made) waits while a scene's encode
// waits, even below its own limit, and goes once none does; a stop ends every wait without a turn.
TEST(EncodeTurns, ASpareTakerWaitsWhileAFirstOneWaitsAndAStopEndsEveryWait) {
    using namespace std::chrono_literals;
    EncodeTurns turns;
    std::atomic<bool> stop{false};
    ASSERT_TRUE(turns.take(1, stop));
    std::atomic<bool> first_taken{false}, spare_taken{false};
    std::thread first([&] {
        if (turns.take(1, stop)) first_taken = true;
    });
    // Time enough for the first taker to wait; the spare one asks for one of five turns.
    std::this_thread::sleep_for(300ms);
    std::thread spare([&] {
        if (turns.take(5, stop, EncodeTurns::Priority::spare)) spare_taken = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(first_taken);
    EXPECT_FALSE(spare_taken) << "a turn below the spare taker's limit went to it while a first taker waited";
    turns.give();
    first.join();
    spare.join();
    EXPECT_TRUE(first_taken);
    EXPECT_TRUE(spare_taken);

    std::atomic<bool> stopped_taken{true};
    std::thread stopped([&] { stopped_taken = turns.take(2, stop); });
    std::this_thread::sleep_for(100ms);
    stop = true;
    stopped.join();
    EXPECT_FALSE(stopped_taken);
}

TEST(EncodeSlots, AScenesFilterGraphSharesTheCoresWithTheScenesEncodedBesideIt) {
    struct Case {
        std::size_t cores, encodes, alongside, threads;
    };
    const Case cases[] = {
        {8, 4, 4, 2},                // every slot busy: the cores shared out
        {8, 4, 2, 4},                // two scenes left: half the cores each
        {8, 4, 1, 0},                // a scene alone: ffmpeg's own choice, every core
        {8, 4, 9, 2},                // never fewer threads than the slots give
        {3, 3, 2, 1}, {2, 6, 3, 1},  // at least one thread
        {8, 1, 1, 0}, {1, 1, 1, 0},
    };
    for (const auto& c : cases) {
        EncodeSlots slots;
        slots.cores = c.cores;
        slots.encodes = c.encodes;
        EXPECT_EQ(segment_filter_threads(slots, c.alongside), c.threads)
            << c.cores << " cores, " << c.encodes << " slots, " << c.alongside << " alongside";
    }
    EXPECT_EQ(encode_slots(8, {true, 16.0}, 1080, 1920, 4).cores, 8u);
}

TEST_F(RenderParallel, TheFileIsTheSameWithOneEncodeAtATimeAndWithSeveral) {
    if (encodes_here() < 2) GTEST_SKIP() << "this machine runs one encode at a time";
    const auto tl = four_scenes_with_titles();
    ::setenv(render_encodes_variable, "1", 1);
    Run one;
    auto serial = render(test::system_ffmpeg(), tl, dir_.path() / "one", dir_.path() / "one.mp4", one);
    ASSERT_TRUE(serial) << serial.error().display();
    ::unsetenv(render_encodes_variable);
    Run several;
    auto parallel = render(test::system_ffmpeg(), tl, dir_.path() / "several", dir_.path() / "several.mp4", several);
    ASSERT_TRUE(parallel) << parallel.error().display();

    EXPECT_EQ(decoded_checksums(dir_.path() / "one.mp4"), decoded_checksums(dir_.path() / "several.mp4"));
    // The same cache entries under the same keys, byte for byte.
    for (const char* cache : {"segments", "transitions", "motion"}) {
        const auto serial_files = folder_files(dir_.path() / "one" / cache);
        const std::string_view name(cache);
        EXPECT_EQ(serial_files.size(), name == "segments" ? 4u : 2u) << cache;
        EXPECT_TRUE(serial_files == folder_files(dir_.path() / "several" / cache)) << cache;
    }
    EXPECT_EQ(parallel->scenes_rendered, (std::vector<std::string>{"a", "b", "c", "d"}));

    // Progress only moves forward, through the scenes in order, the mix and the final encode.
    for (const Run* run : {&one, &several}) {
        const auto back = std::is_sorted_until(run->fractions.begin(), run->fractions.end());
        EXPECT_TRUE(back == run->fractions.end()) << "back to " << *back << " after " << *(back - 1) << " at report "
                                                  << (back - run->fractions.begin()) << " of " << run->fractions.size();
        EXPECT_EQ(run->labels, (std::vector<std::string>{"Checking source files", "Scene 1/4 \u2013 render",
                                                         "Scene 2/4 \u2013 render", "Scene 3/4 \u2013 render",
                                                         "Scene 4/4 \u2013 render", "Mixing audio",
                                                         "Final assembly and export", "Done"}));
        for (const char* start :
             {"Scene a rendered (", "Scene d rendered (", "Scenes done in ", "Audio tracks in the mix: "})
            EXPECT_TRUE(std::any_of(run->lines.begin(), run->lines.end(),
                                    [&](const std::string& l) { return l.starts_with(start); }))
                << start << " in " << ::testing::PrintToString(run->lines);
    }
}

TEST_F(RenderParallel, SegmentEncodesOverlap) {
    if (encodes_here() < 2) GTEST_SKIP() << "this machine runs one encode at a time";
    // Each segment encode lasts at least a second, so that the next one starts while it runs.
    const auto ffmpeg = wrapper("  \"$real\" \"$@\" && sleep 1");
    Run run;
    auto made = render(ffmpeg, four_scenes(), dir_.path() / "render", dir_.path() / "out.mp4", run);
    ASSERT_TRUE(made) << made.error().display();
    const auto record = read_record(record_file());
    EXPECT_EQ(record.encodes.size(), 4u);
    EXPECT_GE(record.most_at_once, 2) << test::recorded_text(record_file());
}

TEST_F(RenderParallel, CancelDuringConcurrentEncodesEndsEveryChildAndLeavesNoPartFile) {
    if (encodes_here() < 2) GTEST_SKIP() << "this machine runs one encode at a time";
    // Segment encodes never end by themselves.
    const auto ffmpeg = wrapper("  \"$real\" \"$@\" && sleep 30");
    Run run;
    run.cancel = [&] { return read_record(record_file()).encodes.size() >= 2; };
    auto made = render(ffmpeg, four_scenes(), dir_.path() / "render", dir_.path() / "out.mp4", run);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::Cancelled);
    const auto record = read_record(record_file());
    ASSERT_GE(record.encodes.size(), 2u);
    for (const auto& e : record.encodes) {
        EXPECT_FALSE(e.ended) << e.graph;
        EXPECT_EQ(::kill(static_cast<pid_t>(e.pid), 0), -1) << "encode of " << e.graph << " still runs";
        EXPECT_EQ(errno, ESRCH);
    }
    EXPECT_TRUE(part_files(dir_.path() / "render").empty());
    EXPECT_TRUE(folder_files(dir_.path() / "render" / "segments").empty());
    EXPECT_FALSE(fs::exists(dir_.path() / "out.mp4"));
    EXPECT_FALSE(fs::exists(dir_.path() / "render" / "last-failure"));
}

TEST_F(RenderParallel, AFailingSegmentIsTheErrorReportedAndStopsTheOthers) {
    if (encodes_here() < 2) GTEST_SKIP() << "this machine runs one encode at a time";
    // The second scene fails once another scene's encode is under way (which, on a machine of
    // few cores, may start only after the second scene's own); the others never end by
    // themselves.
    const auto ffmpeg = wrapper(
        "  if [ \"$graph\" = scene_1.graph.txt ]; then\n"
        "    for i in $(seq 200); do grep -q 'scene_[023]' \"$record\" && break; sleep 0.05; done\n"
        "    sleep 0.3; echo 'Error: scene one cannot be encoded' >&2; false\n"
        "  else \"$real\" \"$@\" && sleep 30; fi");
    Run run;
    auto made = render(ffmpeg, four_scenes(), dir_.path() / "render", dir_.path() / "out.mp4", run);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::Tool);
    EXPECT_NE(made.error().display().find("scene one cannot be encoded"), std::string::npos) << made.error().display();
    const auto record = read_record(record_file());
    bool others = false;
    for (const auto& e : record.encodes) {
        if (e.graph == "scene_1.graph.txt") {
            EXPECT_TRUE(e.ended);
            continue;
        }
        others = true;
        EXPECT_FALSE(e.ended) << e.graph;
        EXPECT_EQ(::kill(static_cast<pid_t>(e.pid), 0), -1) << "encode of " << e.graph << " still runs";
    }
    EXPECT_TRUE(others) << test::recorded_text(record_file());
    EXPECT_TRUE(part_files(dir_.path() / "render").empty());
    EXPECT_TRUE(folder_files(dir_.path() / "render" / "segments").empty());
    EXPECT_EQ(*base::read_file(dir_.path() / "render" / "last-failure" / "error.txt"), made.error().display());
}

TEST_F(RenderParallel, NativeOverlaysOfSeveralScenesAreDrawnAtOnce) {
    if (encodes_here() < 2) GTEST_SKIP() << "this machine runs one encode at a time";
    // Each drawing waits for a second one to begin beside it before ffmpeg reads its frames;
    // drawn one after the other, the first would wait out its limit alone.
    const auto ffmpeg = drawing_wrapper(
        "  \"$real\" \"$@\"; rc=$?\n"
        "  echo \"drawn $$\" >> \"$drawings\"; exit $rc;;");
    Run run;
    auto made = render(ffmpeg, titled_scenes(), dir_.path() / "render", dir_.path() / "out.mp4", run);
    ASSERT_TRUE(made) << made.error().display();
    const auto record = read_record(drawings_file());
    EXPECT_GE(record.most_at_once, 2) << test::recorded_text(drawings_file());
    ASSERT_EQ(record.encodes.size(), 3u) << test::recorded_text(drawings_file());
    for (const auto& e : record.encodes) EXPECT_EQ(e.end, "drawn") << e.pid;
    EXPECT_EQ(made->scenes_rendered, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(folder_files(dir_.path() / "render" / "motion").size(), 3u);
    // The labels still come from the job's thread, scene by scene, and end with the final encode.
    ASSERT_GE(run.labels.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(run.labels.begin(), run.labels.begin() + 4),
              (std::vector<std::string>{"Checking source files", "Scene 1/3 \u2013 render", "Scene 2/3 \u2013 render",
                                        "Scene 3/3 \u2013 render"}));
    EXPECT_EQ(run.labels.back(), "Done");
}

TEST_F(RenderParallel, AFailingNativeOverlayIsTheErrorReportedAndStopsTheOthers) {
    if (encodes_here() < 2) GTEST_SKIP() << "this machine runs one encode at a time";
    // The second drawing to begin takes all its frames and fails; the others read their frames
    // slowly, 32 KiB a tenth of a second, so that they never end by themselves within the
    // seconds their frames take, only when the render stops them (between two batches of frames).
    const auto ffmpeg = drawing_wrapper(
        "  if [ \"$(grep '^start ' \"$drawings\" | sed -n 2p)\" = \"start $$ drawing\" ]; then\n"
        "    cat > /dev/null; echo \"failed $$\" >> \"$drawings\"\n"
        "    echo 'Error: the title cannot be drawn' >&2; exit 1\n"
        "  fi\n"
        "  for i in $(seq 300); do dd of=/dev/null bs=32768 count=1 status=none; sleep 0.1; done\n"
        "  echo \"unstopped $$\" >> \"$drawings\"; exit 1;;");
    Run run;
    auto made = render(ffmpeg, titled_scenes(), dir_.path() / "render", dir_.path() / "out.mp4", run);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::Tool) << made.error().display();
    EXPECT_NE(made.error().display().find("the title cannot be drawn"), std::string::npos) << made.error().display();
    const auto record = read_record(drawings_file());
    EXPECT_GE(record.most_at_once, 2) << test::recorded_text(drawings_file());
    ASSERT_GE(record.encodes.size(), 2u) << test::recorded_text(drawings_file());
    EXPECT_EQ(record.encodes[1].end, "failed");
    // The first drawing, and any other that began, was ended by the render, not by itself.
    for (std::size_t k = 0; k < record.encodes.size(); ++k) {
        if (k == 1) continue;
        EXPECT_FALSE(record.encodes[k].ended) << "drawing " << k << " ended by itself: " << record.encodes[k].end;
        EXPECT_EQ(::kill(static_cast<pid_t>(record.encodes[k].pid), 0), -1) << "drawing " << k << " still runs";
        EXPECT_EQ(errno, ESRCH);
    }
    EXPECT_TRUE(folder_files(dir_.path() / "render" / "segments").empty());
    EXPECT_EQ(*base::read_file(dir_.path() / "render" / "last-failure" / "error.txt"), made.error().display());
}

}  // namespace
}  // namespace qb::render::parallel_test
