// Captions legible on a phone in every shape: the body text of every built-in editing style and
// every "pro:" preset, burned by ffmpeg's ass filter over grey at 9:16, 1:1 and 16:9, has
// capitals at least as tall as a face at the legible share of the frame height draws them.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "render/captions.hpp"
#include "render/render.hpp"
#include "styles/styles.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::render {
namespace {

namespace fs = std::filesystem;

// The burner sizes a face by its line's height (ascent and descent), in which capitals take
// about 0.6 in the faces the captions use; a little under that allows for the rows that
// anti-aliasing leaves faint.
constexpr double cap_height_share = 0.56;

TEST(CaptionSize, EveryStylesBodyTextIsLegibleOnAPhoneInEveryShape) {
    qb::test::TempDir dir;
    auto fonts = render_fonts_dir(dir.path());
    ASSERT_TRUE(fonts) << fonts.error().display();
    const fs::path work = dir.path() / "work";
    fs::create_directories(work);
    std::vector<std::pair<std::string, timeline::CaptionStyle>> looks;
    for (const auto& style : styles::builtin_styles()) looks.emplace_back(style.id, style.captions);
    for (const auto& row : caption_presets())
        if (auto style = caption_preset("pro:" + std::string(row.key), 1080, 1920, preset_fonts_state()))
            looks.emplace_back("pro:" + std::string(row.key), *style);
    for (const auto& [w, h] : {std::pair{360, 640}, std::pair{360, 360}, std::pair{640, 360}})
        for (const auto& [id, given] : looks) {
            SCOPED_TRACE(fmt::format("{} at {}x{}", id, w, h));
            timeline::CaptionStyle style = given;
            // A preset look is laid out for the frame it is drawn in.
            if (style.preset.starts_with("pro:"))
                style = caption_preset(style.preset, w, h, preset_fonts_state()).value();
            // Two words: the first has been said and shows in the body colour while the second
            // is spoken.
            timeline::CaptionTrack track;
            track.style = style;
            timeline::CaptionCue cue;
            cue.start = 0;
            cue.end = 1.0;
            cue.text = "HELL HELD";
            cue.words = {{0.0, 0.4, "HELL", false}, {0.4, 1.0, "HELD", false}};
            track.cues = {cue};
            ASSERT_TRUE(
                base::write_file_atomic(work / "captions.ass", write_captions_ass(track, w, h, preset_fonts_state())));
            platform::ProcessSpec spec;
            spec.cwd = work;
            spec.argv = {qb::test::system_ffmpeg().string(),
                         "-nostdin",
                         "-v",
                         "error",
                         "-f",
                         "lavfi",
                         "-i",
                         fmt::format("color=c=0x808080:s={}x{}:r=25:d=1", w, h),
                         "-vf",
                         "format=rgb24,ass=captions.ass:fontsdir=../fonts,select='eq(n\\,22)'",
                         "-frames:v",
                         "1",
                         "-f",
                         "rawvideo",
                         "-pix_fmt",
                         "rgb24",
                         "frame.rgb",
                         "-y"};
            auto run = platform::run_process(spec, std::chrono::seconds(60));
            ASSERT_TRUE(run && run->exit.success()) << (run ? run->stderr_text : run.error().display());
            const std::string rgb = base::read_file(work / "frame.rgb").value_or(std::string());
            ASSERT_EQ(rgb.size(), static_cast<std::size_t>(w) * h * 3);
            // The letters: pixels much brighter than the grey, in every channel but the blue
            // that a warm body colour lacks.
            std::vector<bool> lit(static_cast<std::size_t>(h), false);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w && !lit[y]; ++x) {
                    const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
                    lit[y] = static_cast<unsigned char>(rgb[i]) > 165 && static_cast<unsigned char>(rgb[i + 1]) > 165;
                }
            // A line's capitals: the longest run of lit rows, across the gaps of one or two rows
            // a thin face's strokes may leave.
            int first = h, last = -1;
            for (int y = 0; y < h;) {
                if (!lit[y]) {
                    ++y;
                    continue;
                }
                int end = y;
                while (end + 1 < h && (lit[end + 1] || (end + 2 < h && lit[end + 2]) || (end + 3 < h && lit[end + 3])))
                    ++end;
                while (!lit[end]) --end;
                if (end - y > last - first) first = y, last = end;
                y = end + 1;
            }
            ASSERT_LT(first, h) << "no letters burned";
            const double least = cap_height_share * legible_caption_share * h;
            EXPECT_GE(last - first + 1, least)
                << "capitals " << (last - first + 1) << " px high, " << least << " px at the least";
        }
}

}  // namespace
}  // namespace qb::render
