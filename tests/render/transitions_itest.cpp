// Every transition kind rendered by the installed ffmpeg between two real segments: the exact
// frame count at several lengths and at full size, a picture that starts on the outgoing scene and
// ends on the incoming one, the clip cache (nothing written on a second render), two renders of
// one boundary at the same time, and a contact sheet of every kind's 12-frame clip kept under the
// build folder (test-artefacts/render/transitions) to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "platform/platform.hpp"
#include "render/render.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::render::transitions_test {
namespace {

namespace fs = std::filesystem;
using timeline::TransitionKind;

constexpr std::uint32_t fps = 25;
constexpr std::uint32_t small_w = 108, small_h = 192;
constexpr std::uint64_t small_frames = 30;
constexpr std::uint64_t big_frames = 8;
constexpr int kind_count = 22;

void run_tool(const std::vector<std::string>& argv) {
    auto out = platform::run_process({.argv = argv}, std::chrono::seconds(120));
    ASSERT_TRUE(out && out->exit.success()) << argv.back() << ": " << (out ? out->stderr_text : "did not start");
}

// A segment as the renderer leaves one: H.264, 4:2:0, the plan's size and rate.
void make_segment(const fs::path& file, std::string_view source, std::uint32_t w, std::uint32_t h,
                  std::uint64_t frames) {
    run_tool({test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-f", "lavfi", "-i",
              fmt::format("{}=size={}x{}:rate={}", source, w, h, fps), "-frames:v", std::to_string(frames), "-c:v",
              "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-y", file.string()});
}

// The outgoing segment is the moving test picture, the incoming one colour bars; made once per
// test process and size.
struct Segments {
    test::TempDir dir;
    std::vector<fs::path> files;
};
const std::vector<fs::path>& small_segments() {
    static const Segments* made = [] {
        auto* s = new Segments;
        s->files = {s->dir.path() / "out.mp4", s->dir.path() / "in.mp4"};
        make_segment(s->files[0], "testsrc", small_w, small_h, small_frames);
        make_segment(s->files[1], "smptehdbars", small_w, small_h, small_frames);
        return s;
    }();
    return made->files;
}
const std::vector<fs::path>& big_segments() {
    static const Segments* made = [] {
        auto* s = new Segments;
        s->files = {s->dir.path() / "out.mp4", s->dir.path() / "in.mp4"};
        make_segment(s->files[0], "testsrc", 1080, 1920, big_frames);
        make_segment(s->files[1], "smptehdbars", 1080, 1920, big_frames);
        return s;
    }();
    return made->files;
}

// Runs job(0) .. job(count - 1) on two threads: the jobs are separate ffmpeg runs. The ffmpeg
// version the runs share is asked once first, so that the threads do not all ask at once.
void on_two_threads(std::size_t count, const std::function<void(std::size_t)>& job) {
    auto version = ffmpeg::ffmpeg_version(test::system_ffmpeg());
    if (!version) version = ffmpeg::ffmpeg_version(test::system_ffmpeg());  // a busy machine may be slow once
    ASSERT_TRUE(version) << version.error().display();
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    for (int t = 0; t < 2; ++t)
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) job(i);
        });
}

timeline::Scene colour_scene(std::string id, std::string colour, TransitionKind kind = TransitionKind::cut) {
    timeline::Scene s;
    s.id = std::move(id);
    s.duration = 1.2;
    timeline::Layer layer;
    layer.id = s.id + "-bg";
    layer.source = timeline::LayerSourceColor{std::move(colour)};
    s.layers.push_back(std::move(layer));
    if (kind != TransitionKind::cut) s.transition_in = {kind, 0.5};
    return s;
}

// Scenes after the first are entered by `kinds`, each overlapping the one before by n frames.
struct Boundaries {
    timeline::Timeline timeline;
    FramePlan plan;
};
Boundaries boundaries(const std::vector<TransitionKind>& kinds, std::uint64_t n, std::uint32_t w, std::uint32_t h,
                      std::uint64_t frames) {
    Boundaries b;
    b.timeline.width = w;
    b.timeline.height = h;
    b.timeline.fps = fps;
    b.timeline.scenes.push_back(colour_scene("s0", "#204080"));
    b.plan.frames = {frames};
    b.plan.overlaps = {0};
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        b.timeline.scenes.push_back(colour_scene(fmt::format("s{}", k + 1), "#804020", kinds[k]));
        b.plan.frames.push_back(frames);
        b.plan.overlaps.push_back(n);
    }
    b.plan.out_width = w;
    b.plan.out_height = h;
    b.plan.fps = fps;
    return b;
}

using qb::test::Counted;
using qb::test::probe_counts;

// The YUV 4:2:0 pictures of a file's frames `from` .. `from + count - 1`, as encoded.
std::vector<std::string> pictures(const fs::path& file, std::uint64_t from, std::uint64_t count, int w, int h) {
    auto out =
        platform::run_process({.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-i", file.string(),
                                        "-vf", fmt::format("trim=start_frame={}:end_frame={}", from, from + count),
                                        "-f", "rawvideo", "-pix_fmt", "yuv420p", "pipe:1"}});
    std::vector<std::string> frames;
    if (!out || !out->exit.success()) return frames;
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    const std::size_t size = luma * 3 / 2;
    for (std::size_t at = 0; at + size <= out->stdout_text.size(); at += size)
        frames.push_back(out->stdout_text.substr(at, size));
    return frames;
}

double mean(std::string_view bytes) {
    double sum = 0;
    for (unsigned char b : bytes) sum += b;
    return bytes.empty() ? 0 : sum / static_cast<double>(bytes.size());
}

double mean_abs_diff(std::string_view a, std::string_view b) {
    double sum = 0;
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
        sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[k])) - static_cast<unsigned char>(b[k]));
    return a.empty() ? 0 : sum / static_cast<double>(a.size());
}

std::size_t entries_in(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

std::vector<TransitionKind> all_kinds() {
    std::vector<TransitionKind> kinds;
    for (int k = 0; k < kind_count; ++k) kinds.push_back(static_cast<TransitionKind>(k));
    return kinds;
}

// The kinds in four groups, one test process each, so that ctest spreads them.
struct KindGroup {
    const char* name;
    std::vector<TransitionKind> kinds;
};
const std::vector<KindGroup>& kind_groups() {
    using K = TransitionKind;
    static const std::vector<KindGroup> groups = {
        {"SingleChain", {K::cut, K::dissolve, K::fadeBlack, K::fadeWhite, K::flash, K::bloom}},
        {"Reveals",
         {K::shapeReveal, K::circleReveal, K::diagonalWipe, K::wipeLeft, K::wipeUp, K::stripes, K::paperTear}},
        {"PushAndZoom", {K::slideLeft, K::slideUp, K::whip, K::whipBlur, K::zoomIn, K::zoomThrough}},
        {"TimedCommands", {K::blur, K::lightLeak, K::glitch}},
    };
    return groups;
}

TEST(TransitionKindGroups, CoverEveryKindOnce) {
    std::vector<TransitionKind> seen;
    for (const auto& group : kind_groups()) seen.insert(seen.end(), group.kinds.begin(), group.kinds.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, all_kinds());
}

class TransitionKinds : public ::testing::TestWithParam<std::size_t> {};

// Each kind of the group with n = 1 and 2 at the small size and with three frames at full size,
// each clip's frames counted by ffprobe.
TEST_P(TransitionKinds, RenderExactlyTheOverlapsFrames) {
    struct Run {
        TransitionKind kind;
        std::uint64_t n;
        std::uint32_t w, h;
        std::uint64_t frames;
        const std::vector<fs::path>* files;
    };
    std::vector<Run> runs;
    for (TransitionKind kind : kind_groups().at(GetParam()).kinds) {
        runs.push_back({kind, 1, small_w, small_h, small_frames, &small_segments()});
        runs.push_back({kind, 2, small_w, small_h, small_frames, &small_segments()});
        runs.push_back({kind, 3, 1080, 1920, big_frames, &big_segments()});
    }
    test::TempDir dir;
    std::vector<std::optional<Result<fs::path>>> made(runs.size());
    on_two_threads(runs.size(), [&](std::size_t i) {
        const Run& run = runs[i];
        auto b = boundaries({run.kind}, run.n, run.w, run.h, run.frames);
        const fs::path work = dir.path() / fmt::format("work{}", i);
        fs::create_directories(work);
        made[i] = render_transitions(test::system_ffmpeg(), b.timeline, 1, b.plan, true, *run.files,
                                     dir.path() / "render", work, [] { return false; });
    });
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        const std::string what =
            fmt::format("{} n={} at {}x{}", timeline::transition_kind_name(run.kind), run.n, run.w, run.h);
        ASSERT_TRUE(made[i].has_value()) << what;
        const auto& clip = *made[i];
        ASSERT_TRUE(clip) << what << ": " << clip.error().display();
        const Counted counted = probe_counts(*clip);
        EXPECT_EQ(counted.frames, run.n) << what;
        EXPECT_EQ(counted.width, static_cast<int>(run.w)) << what;
        EXPECT_EQ(counted.height, static_cast<int>(run.h)) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, TransitionKinds, ::testing::Range<std::size_t>(0, 4),
                         [](const auto& info) { return std::string(kind_groups().at(info.param).name); });

class ContactSheet : public ::testing::TestWithParam<int> {};

// Twelve frames of every kind: each starts on the outgoing picture and ends on the incoming one,
// a second render of the unchanged timeline writes nothing, and the clips are laid out on a
// contact sheet (one row of 12 frames per kind, in the enumeration's order): the first 11 kinds
// on sheet 1, the others on sheet 2.
TEST_P(ContactSheet, KindsBlendTwelveFramesAndAreFoundAgain) {
    constexpr std::uint64_t n = 12;
    constexpr int per_sheet = kind_count / 2;
    const int sheet = GetParam();
    test::TempDir dir;
    const auto every = all_kinds();
    const std::vector<TransitionKind> kinds(every.begin() + sheet * per_sheet, every.begin() + (sheet + 1) * per_sheet);
    // One scene per kind, all entered from the same two segments: boundary k joins segment k - 1
    // to segment k, so the outgoing and incoming pictures alternate.
    auto b = boundaries(kinds, n, small_w, small_h, small_frames);
    std::vector<fs::path> files;
    for (int k = 0; k <= per_sheet; ++k) files.push_back(small_segments()[k % 2]);

    const fs::path work = dir.path() / "work1";
    fs::create_directories(work);
    // The last n frames and the first n frames of each segment, as the clip takes them.
    std::vector<std::string> tails[2], heads[2];
    for (int j = 0; j < 2; ++j) {
        tails[j] = pictures(small_segments()[j], small_frames - n, n, small_w, small_h);
        heads[j] = pictures(small_segments()[j], 0, n, small_w, small_h);
        ASSERT_EQ(tails[j].size(), n);
        ASSERT_EQ(heads[j].size(), n);
    }
    // The boundaries are independent: each writes its own "tr{k}" files.
    std::vector<std::optional<Result<fs::path>>> made(kinds.size());
    on_two_threads(kinds.size(), [&](std::size_t i) {
        made[i] = render_transitions(test::system_ffmpeg(), b.timeline, i + 1, b.plan, true, files,
                                     dir.path() / "render", work, [] { return false; });
    });
    std::vector<fs::path> clips;
    for (std::size_t k = 1; k <= kinds.size(); ++k) {
        const std::string name(timeline::transition_kind_name(kinds[k - 1]));
        ASSERT_TRUE(made[k - 1].has_value()) << name;
        const auto& clip = *made[k - 1];
        ASSERT_TRUE(clip) << name << ": " << clip.error().display();
        clips.push_back(*clip);
        EXPECT_EQ(probe_counts(*clip).frames, n) << name;
        const auto blended = pictures(*clip, 0, n, small_w, small_h);
        ASSERT_EQ(blended.size(), n) << name;
        // An empty picture (all planes 0, shown green) is what a filter left without its buffer
        // puts out; every real picture here, black and white included, has its blue-difference
        // plane around the middle.
        const std::size_t luma = std::size_t{small_w} * small_h;
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_GT(mean(std::string_view(blended[i]).substr(luma, luma / 4)), 64.0) << name << " frame " << i;
        const auto& outgoing = tails[(k - 1) % 2];
        const auto& incoming = heads[k % 2];
        EXPECT_LT(mean_abs_diff(blended.front(), outgoing.front()), mean_abs_diff(blended.front(), incoming.front()))
            << name << ": the first frame shows the outgoing picture";
        EXPECT_LT(mean_abs_diff(blended.back(), incoming.back()), mean_abs_diff(blended.back(), outgoing.back()))
            << name << ": the last frame shows the incoming picture";
    }

    // The same timeline again, with a fresh work folder: every clip is found, nothing is written.
    const fs::path again = dir.path() / "work2";
    fs::create_directories(again);
    for (std::size_t k = 1; k <= kinds.size(); ++k) {
        const auto before = fs::last_write_time(clips[k - 1]);
        auto clip = render_transitions(test::system_ffmpeg(), b.timeline, k, b.plan, true, files, dir.path() / "render",
                                       again, [] { return false; });
        ASSERT_TRUE(clip) << clip.error().display();
        EXPECT_EQ(*clip, clips[k - 1]);
        EXPECT_EQ(fs::last_write_time(*clip), before);
    }
    EXPECT_EQ(entries_in(again), 0u) << "a cached clip writes no graph or command file";

    const fs::path keep = fs::path(test::binary_dir) / "test-artefacts" / "render" / "transitions";
    fs::create_directories(keep);
    std::vector<std::string> argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error"};
    std::string graph;
    std::string rows;
    for (int r = 0; r < per_sheet; ++r) {
        argv.insert(argv.end(), {"-i", clips[static_cast<std::size_t>(r)].string()});
        graph += fmt::format("[{0}:v]tile=12x1:padding=2:color=white[r{0}];", r);
        rows += fmt::format("[r{}]", r);
    }
    graph += rows + fmt::format("vstack=inputs={}[sheet]", per_sheet);
    const fs::path png = keep / fmt::format("contact_sheet_{}.png", sheet + 1);
    argv.insert(argv.end(), {"-filter_complex", graph, "-map", "[sheet]", "-frames:v", "1", "-y", png.string()});
    run_tool(argv);
    const Counted sheet_size = probe_counts(png);
    EXPECT_EQ(sheet_size.width, 12 * static_cast<int>(small_w) + 11 * 2);
    EXPECT_EQ(sheet_size.height, per_sheet * static_cast<int>(small_h));
    std::string order;
    for (TransitionKind kind : kinds) order += std::string(timeline::transition_kind_name(kind)) + "\n";
    ASSERT_TRUE(base::write_file_atomic(keep / fmt::format("contact_sheet_{}_rows.txt", sheet + 1), order));
}

INSTANTIATE_TEST_SUITE_P(TransitionClips, ContactSheet, ::testing::Values(0, 1),
                         [](const auto& info) { return fmt::format("Sheet{}", info.param + 1); });

// Boundary 1 and 2 share scene 1; a change to scene 2 renders boundary 2 again and finds
// boundary 1 in the cache.
TEST(TransitionClips, ChangingOneNeighbourRendersOnlyItsBoundaryAgain) {
    test::TempDir dir;
    auto b = boundaries({TransitionKind::slideLeft, TransitionKind::glitch}, 4, small_w, small_h, small_frames);
    const std::vector<fs::path> files = {small_segments()[0], small_segments()[1], small_segments()[0]};
    const auto render = [&](std::size_t k, const fs::path& work) {
        fs::create_directories(work);
        return render_transitions(test::system_ffmpeg(), b.timeline, k, b.plan, false, files, dir.path() / "render",
                                  work, [] { return false; });
    };
    auto first1 = render(1, dir.path() / "w1");
    auto first2 = render(2, dir.path() / "w1");
    ASSERT_TRUE(first1 && first2);
    EXPECT_TRUE(fs::exists(dir.path() / "w1" / "tr1_pdim.cmd"));
    EXPECT_TRUE(fs::exists(dir.path() / "w1" / "tr2_gl.cmd"));

    b.timeline.scenes[2].layers[0].source = timeline::LayerSourceColor{"#10A050"};
    auto again1 = render(1, dir.path() / "w2");
    ASSERT_TRUE(again1);
    EXPECT_EQ(*again1, *first1);
    EXPECT_EQ(entries_in(dir.path() / "w2"), 0u);
    auto again2 = render(2, dir.path() / "w2");
    ASSERT_TRUE(again2) << again2.error().display();
    EXPECT_NE(*again2, *first2);
    EXPECT_EQ(probe_counts(*again2).frames, 4u);
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(dir.path() / "w2")) written.push_back(entry.path().filename());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"tr2.graph.txt", "tr2_gl.cmd"}));
    // The older clip stays: the cache is never pruned here.
    EXPECT_TRUE(fs::exists(*first2));
}

// Two renders of one production join the same boundary at the same time. The ffmpeg they run
// holds each encode, once written, until the other's is written too, so both encodes overlap
// wholly; each render must still end with the clip, and no part file may be left.
TEST(TransitionClips, TwoRendersOfOneBoundaryAtOnceBothEndWithTheClip) {
    test::TempDir dir;
    const fs::path gate = dir.path() / "gate";
    fs::create_directories(gate);
    // Encodes (the runs that report progress) wait at the gate; every other run, the version
    // question among them, is the real ffmpeg. The wait is bounded so that a render that never
    // reached its encode cannot hang the test.
    const fs::path ffmpeg = test::write_fake_tool(
        dir.path() / "bin" / "ffmpeg", fmt::format(R"sh(case " $* " in *" -progress "*) ;; *) exec '{0}' "$@" ;; esac
'{0}' "$@"
code=$?
: > '{1}/encoded.'$$
n=0
while [ "$(ls '{1}' | grep -c '^encoded\.')" -lt 2 ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done
exit $code)sh",
                                                   test::system_ffmpeg().string(), gate.string()));
    auto version = ffmpeg::ffmpeg_version(ffmpeg);
    ASSERT_TRUE(version) << version.error().display();

    constexpr std::uint64_t n = 4;
    const auto b = boundaries({TransitionKind::dissolve}, n, small_w, small_h, small_frames);
    std::optional<Result<fs::path>> made[2];
    {
        std::vector<std::jthread> renders;
        for (int i = 0; i < 2; ++i)
            renders.emplace_back([&, i] {
                const fs::path work = dir.path() / fmt::format("work{}", i);
                fs::create_directories(work);
                made[i] = render_transitions(ffmpeg, b.timeline, 1, b.plan, true, small_segments(),
                                             dir.path() / "render", work, [] { return false; });
            });
    }
    EXPECT_EQ(entries_in(gate), 2u) << "both renders encoded";
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(made[i].has_value()) << "render " << i;
        ASSERT_TRUE(*made[i]) << "render " << i << ": " << made[i]->error().display();
        EXPECT_EQ(**made[i], **made[0]);
    }
    const Counted counted = probe_counts(**made[0]);
    EXPECT_EQ(counted.frames, n);
    EXPECT_EQ(counted.width, static_cast<int>(small_w));
    EXPECT_EQ(entries_in(dir.path() / "render" / "transitions"), 1u) << "only the clip is left";
}

}  // namespace
}  // namespace qb::render::transitions_test
