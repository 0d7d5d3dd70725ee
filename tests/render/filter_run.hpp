// Runs filter text through the installed ffmpeg over a small generated clip and reads the result
// back as raw frames, so that tests judge the pictures, not only the text. Grabs of the frames a
// test looks at are kept under the build folder (test-artefacts/render/<test>).
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "platform/platform.hpp"
#include "render/filters.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::render::test_run {

// The clip every filter test starts from: ffmpeg's testsrc at 108 x 192, 25 fps, 2 s (50 frames),
// kept as raw YUV 4:2:0 so that every run decodes exactly the same pictures.
inline constexpr std::uint32_t clip_w = 108;
inline constexpr std::uint32_t clip_h = 192;
inline constexpr std::uint32_t clip_fps = 25;
inline constexpr std::uint64_t clip_frames = 50;

// Decoded YUV 4:2:0 pictures.
struct Frames {
    int width = 0;
    int height = 0;
    std::vector<std::string> pictures;

    std::size_t count() const { return pictures.size(); }
    int y(std::size_t frame, int x, int row) const {
        return static_cast<unsigned char>(pictures.at(frame)[static_cast<std::size_t>(row * width + x)]);
    }
    // The plane 0 (Y), 1 (U) or 2 (V) of a picture.
    std::string_view plane(std::size_t frame, int index) const {
        std::string_view all = pictures.at(frame);
        std::size_t luma = static_cast<std::size_t>(width) * height;
        std::size_t chroma = luma / 4;
        if (index == 0) return all.substr(0, luma);
        return all.substr(luma + (index - 1) * chroma, chroma);
    }
};

inline double mean(std::string_view bytes) {
    double sum = 0;
    for (unsigned char b : bytes) sum += b;
    return bytes.empty() ? 0 : sum / bytes.size();
}

inline double mean_abs_diff(std::string_view a, std::string_view b) {
    double sum = 0;
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
        sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[k])) - static_cast<unsigned char>(b[k]));
    return a.empty() ? 0 : sum / a.size();
}

// Whether two pictures are byte for byte the same; failures say by how much they differ instead
// of printing the bytes.
inline ::testing::AssertionResult same_bytes(std::string_view a, std::string_view b) {
    if (a == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the pictures differ (sizes " << a.size() << " and " << b.size()
                                         << ", mean absolute difference " << mean_abs_diff(a, b) << ")";
}

// The mean absolute difference of two frames over all three planes.
inline double frame_diff(const Frames& a, std::size_t fa, const Frames& b, std::size_t fb) {
    return mean_abs_diff(a.pictures.at(fa), b.pictures.at(fb));
}

inline std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : std::string(separator)) + part;
    return out;
}

// A filter list between two labels, as the graph builders join it; an empty list passes through.
inline std::string chain(std::string_view in, const std::vector<std::string>& filters, std::string_view out) {
    return "[" + std::string(in) + "]" + (filters.empty() ? std::string("null") : join(filters, ",")) + "[" +
           std::string(out) + "]";
}

using qb::test::Counted;

class FilterRun : public ::testing::Test {
protected:
    // The shared source clip and its decoded frames, made once per test process.
    struct Source {
        test::TempDir dir;
        std::filesystem::path clip;
        Frames frames;
    };
    static const Source& source() {
        static const Source* made = [] {
            auto* s = new Source;
            s->clip = s->dir.path() / "testsrc.nut";
            auto out = platform::run_process(
                {.argv = {test::system_ffmpeg().string(), "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                          "lavfi", "-i", fmt::format("testsrc=size={}x{}:rate={}:duration=2", clip_w, clip_h, clip_fps),
                          "-c:v", "rawvideo", "-pix_fmt", "yuv420p", s->clip.string()}});
            EXPECT_TRUE(out && out->exit.success()) << "making the test clip failed";
            s->frames = decode_file(s->clip);
            return s;
        }();
        return *made;
    }

    void SetUp() override { ASSERT_EQ(source().frames.count(), clip_frames); }

    // Decodes every frame of `file`; `known` is its picture size when a probe of it already gave it.
    static Frames decode_file(const std::filesystem::path& file, std::optional<Counted> known = std::nullopt) {
        Frames frames;
        auto probe = known ? *known : probe_counts(file, false);
        frames.width = probe.width;
        frames.height = probe.height;
        auto out = platform::run_process({.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-i",
                                                   file.string(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "pipe:1"}});
        EXPECT_TRUE(out && out->exit.success()) << "decoding " << file;
        if (!out || frames.width <= 0) return frames;
        std::size_t size = static_cast<std::size_t>(frames.width) * frames.height * 3 / 2;
        for (std::size_t at = 0; at + size <= out->stdout_text.size(); at += size)
            frames.pictures.push_back(out->stdout_text.substr(at, size));
        return frames;
    }

    static Counted probe_counts(const std::filesystem::path& file, bool count_frames = true) {
        return qb::test::probe_counts(file, count_frames);
    }

    // Runs `graph` (whose result is "[out]", or `map`) over the source clip through a graph
    // file, as the renderer passes it, into a raw-video file named `name`.nut.
    Result<std::filesystem::path> run_graph(const std::string& graph, const std::string& name, bool with_source = true,
                                            const std::string& map = "[out]") {
        const auto graph_file = dir_.path() / (name + ".graph.txt");
        TRY(base::write_file_atomic(graph_file, graph));
        const auto output = dir_.path() / (name + ".nut");
        std::vector<std::string> args = {"-y"};
        if (with_source) {
            args.push_back("-i");
            args.push_back(paths_to_text({source().clip})[0]);
        }
        auto graph_args = TRY(ffmpeg::filter_complex_file_args(test::system_ffmpeg(), graph_file));
        args.insert(args.end(), graph_args.begin(), graph_args.end());
        args.insert(args.end(), {"-map", map, "-c:v", "rawvideo", "-pix_fmt", "yuv420p"});
        args.push_back(paths_to_text({output})[0]);
        TRY(ffmpeg::run_ffmpeg_capture(test::system_ffmpeg(), dir_.path(), args));
        return output;
    }

    // Runs a graph and reads its frames back, checking ffprobe's exact frame count and the size.
    Frames run_and_read(const std::string& graph, const std::string& name, std::uint64_t frames, int width, int height,
                        bool with_source = true) {
        auto output = run_graph(graph, name, with_source);
        EXPECT_TRUE(output) << name << ": " << (output ? "" : output.error().display()) << "\n" << graph;
        if (!output) return {};
        auto counted = probe_counts(*output);
        EXPECT_EQ(counted.frames, frames) << name;
        EXPECT_EQ(counted.width, width) << name;
        EXPECT_EQ(counted.height, height) << name;
        outputs_[name] = *output;
        return decode_file(*output, counted);
    }

    // Keeps a PNG of one frame of a run under the build folder.
    void keep_grab(const std::string& name, std::size_t frame) {
        auto it = outputs_.find(name);
        ASSERT_NE(it, outputs_.end()) << name;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto folder = std::filesystem::path(test::binary_dir) / "test-artefacts" / "render" /
                            (std::string(info->test_suite_name()) + "." + info->name());
        std::filesystem::create_directories(folder);
        const auto png = folder / fmt::format("{}_f{:02}.png", name, frame);
        auto out = platform::run_process(
            {.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-y", "-i", it->second.string(), "-vf",
                      fmt::format("trim=start_frame={}:end_frame={}", frame, frame + 1), "-frames:v", "1",
                      png.string()}});
        EXPECT_TRUE(out && out->exit.success()) << "grab of " << name;
    }

    test::TempDir dir_;
    std::map<std::string, std::filesystem::path> outputs_;
};

}  // namespace qb::render::test_run
