// The speaker's kinetic words against the picture under them: over a white shirt or a lit
// window every word colour of every edit style reaches the legible contrast with the plate the
// words are given, a dark picture needs none, and a dark accent over a dark sky turns white. The
// build's beats get their plate from the frames under their bands.
#include <atomic>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/build/timeline_fixture.hpp"
#include "autoedit/kinetic_contrast.hpp"
#include "autoedit/presets.hpp"
#include "base/contrast.hpp"
#include "support/temp_dir.hpp"

namespace qb::autoedit {
namespace {

// A picture of `w` × `h` pixels from a function of the pixel to 0xRRGGBB.
template <typename F>
std::vector<std::uint8_t> contrast_picture(int w, int h, F colour) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = colour(x, y);
            rgb.push_back(std::uint8_t(c >> 16));
            rgb.push_back(std::uint8_t(c >> 8));
            rgb.push_back(std::uint8_t(c));
        }
    return rgb;
}

// A white shirt with soft grey folds.
std::vector<std::uint8_t> white_shirt() {
    return contrast_picture(90, 40, [](int x, int y) -> std::uint32_t {
        if ((x + 2 * y) % 23 < 3) return 0xD4D4D2;
        return (x / 9 + y / 7) % 2 ? 0xFFFFFF : 0xF2F2F0;
    });
}

// A lit office window: pale sky in the panes, white frames, a few darker reflections.
std::vector<std::uint8_t> bright_window() {
    return contrast_picture(90, 40, [](int x, int y) -> std::uint32_t {
        if (x % 30 < 3 || y % 20 < 2) return 0xF6F6F2;
        if ((x * 7 + y * 3) % 41 == 0) return 0x8FA6BF;
        return y < 20 ? 0xDCEBFA : 0xC9DDF2;
    });
}

std::vector<std::uint8_t> night_sky() {
    return contrast_picture(90, 40, [](int x, int y) -> std::uint32_t { return (x + y) % 9 ? 0x0E1A3A : 0x1B2A55; });
}

// The accents the edit styles give their kinetic words, and a pale one and a dark one a user
// might choose.
std::vector<std::string> accents() {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& preset : edit_style_presets()) {
        std::string accent(graphics_kit_accent(preset.graphics_kit));
        if (seen.insert(accent).second) out.push_back(accent);
    }
    out.push_back("#FFF3A0");
    out.push_back("#1F3FBF");
    return out;
}

// The contrast a colour keeps over the picture as drawn: the picture under the plate.
double drawn_contrast(const std::vector<std::uint8_t>& rgb, const WordsOnPicture& words, std::uint32_t colour) {
    return base::contrast_over_pixels(base::under_plate(rgb, kinetic_plate_colour, words.plate), colour);
}

TEST(KineticContrast, EveryWordReadsOverAWhiteShirtAndABrightWindow) {
    for (const auto& [name, rgb] :
         {std::pair{"white shirt", white_shirt()}, std::pair{"bright window", bright_window()}}) {
        for (const std::string& accent : accents()) {
            SCOPED_TRACE(fmt::format("{} under {}", accent, name));
            // Without a plate neither a white word nor a light accent reads there.
            EXPECT_LT(base::contrast_over_pixels(rgb, 0xFFFFFF), base::legible_contrast);
            const WordsOnPicture words = stand_words_out(rgb, accent, true, true);
            EXPECT_GT(words.plate, 0.0);
            EXPECT_LE(words.plate, kinetic_plate_most);
            EXPECT_GE(drawn_contrast(rgb, words, *base::parse_rgb_hex(words.accent)), base::legible_contrast);
            EXPECT_GE(drawn_contrast(rgb, words, 0xFFFFFF), base::legible_contrast);
            EXPECT_GE(words.worst, base::legible_contrast);
            // Just strong enough: the next weaker plate would not do.
            if (words.plate > kinetic_plate_least + 1e-9) {
                WordsOnPicture weaker = words;
                weaker.plate -= 0.05;
                EXPECT_LT(std::min(drawn_contrast(rgb, weaker, *base::parse_rgb_hex(words.accent)),
                                   drawn_contrast(rgb, weaker, 0xFFFFFF)),
                          base::legible_contrast);
            }
        }
    }
}

TEST(KineticContrast, ADarkPictureNeedsNoPlateAndADarkAccentTurnsWhiteOnIt) {
    const auto sky = night_sky();
    const WordsOnPicture white_only = stand_words_out(sky, "#FFD23F", false, true);
    EXPECT_DOUBLE_EQ(white_only.plate, 0.0);
    const WordsOnPicture yellow = stand_words_out(sky, "#FFD23F", true, true);
    EXPECT_DOUBLE_EQ(yellow.plate, 0.0);
    EXPECT_EQ(yellow.accent, "#FFD23F");
    // Blue on a dark blue sky: no dark plate helps, the accent words are drawn white.
    const WordsOnPicture blue = stand_words_out(sky, "#1F3FBF", true, false);
    EXPECT_EQ(blue.accent, "#FFFFFF");
    EXPECT_DOUBLE_EQ(blue.plate, 0.0);
    EXPECT_GE(blue.worst, base::legible_contrast);
}

TEST(KineticContrast, TheRegionMeasureIgnoresAFewStrayPixels) {
    // Black with one pixel in twenty white: white text still reads there; with one in four it
    // does not.
    const auto sparse =
        contrast_picture(40, 10, [](int x, int) -> std::uint32_t { return x % 20 == 0 ? 0xFFFFFF : 0; });
    EXPECT_GT(base::contrast_over_pixels(sparse, 0xFFFFFF), 20.0);
    const auto dense = contrast_picture(40, 10, [](int x, int) -> std::uint32_t { return x % 4 == 0 ? 0xFFFFFF : 0; });
    EXPECT_DOUBLE_EQ(base::contrast_over_pixels(dense, 0xFFFFFF), 1.0);
    EXPECT_DOUBLE_EQ(base::contrast_over_pixels({}, 0xFFFFFF), 21.0);
    // A plate of black at 0.5 over white gives mid grey.
    const auto half = base::under_plate(contrast_picture(1, 1, [](int, int) { return 0xFFFFFFu; }), 0x000000, 0.5);
    EXPECT_EQ(half, (std::vector<std::uint8_t>{128, 128, 128}));
}

// The build's own beats over frames the grab hands back: white frames give every beat a plate,
// dark ones none; the grab is asked for the source the speaker layer plays, inside the source.
TEST(KineticContrast, TheBuildsBeatsGetAPlateFromTheFramesUnderThem) {
    build::TbSounds sounds;
    const auto spec =
        nlohmann::json::parse(build::tb_read(build::tb_fixtures() / "build" / "timeline_portrait_face.json"));
    const build::BuildInput input = build::tb_input(spec, sounds);
    auto built = build::build_autoedit_timeline(input);
    ASSERT_TRUE(built) << built.error().message();
    const auto [out_w, out_h] =
        build::output_size_for_aspect(input.options.aspect, input.source.width, input.source.height);

    const auto beats_of = [](const timeline::Timeline& tl) {
        std::vector<nlohmann::json> beats;
        for (const auto& scene : tl.scenes)
            for (const auto& g : scene.graphics)
                if (const auto* c = std::get_if<timeline::GraphicKindComponent>(&g.kind); c && c->name == "talkType")
                    for (const auto& b : c->props.get().value("beats", nlohmann::json::array())) beats.push_back(b);
        return beats;
    };
    ASSERT_FALSE(beats_of(built->timeline).empty());

    for (const std::uint32_t level : {0xFFFFFFu, 0x202020u}) {
        timeline::Timeline tl = built->timeline;
        // The grab is called from several threads at once.
        std::atomic<std::size_t> asked{0};
        const OutputFrameGrab grab = [&](const std::string& source, double src_time, const timeline::CameraKey& key,
                                         std::uint32_t w, std::uint32_t h) -> std::optional<FramePixels> {
            ++asked;
            EXPECT_EQ(source, input.source.path);
            EXPECT_GE(src_time, 0.0);
            EXPECT_LE(src_time, input.source.duration + 0.01);
            EXPECT_GE(key.zoom, 1.0);
            const auto rgb = contrast_picture(int(w), int(h), [&](int, int) { return level; });
            return FramePixels{w, h, std::string(rgb.begin(), rgb.end())};
        };
        const auto report = stand_kinetic_words_out(tl, out_w, out_h, grab);
        EXPECT_GT(asked, 0u);
        std::size_t plated = 0, looked = 0;
        for (const auto& beat : beats_of(tl)) {
            if (beat.value("layout", "") == "neg") {
                EXPECT_FALSE(beat.contains("plate"));
                continue;
            }
            ++looked;
            if (beat.contains("plate")) ++plated;
        }
        EXPECT_EQ(report.beats, looked);
        EXPECT_EQ(plated, level == 0xFFFFFFu ? looked : 0u) << fmt::format("picture {:06X}", level);
        EXPECT_EQ(report.changed, plated);
    }
}

// The title behind the head over a white wall gets its plate too; over a dark one none.
TEST(KineticContrast, TheTitleBehindTheHeadGetsAPlateOverABrightWall) {
    build::TbSounds sounds;
    const auto spec =
        nlohmann::json::parse(build::tb_read(build::tb_fixtures() / "build" / "timeline_portrait_face.json"));
    build::BuildInput input = build::tb_input(spec, sounds);
    auto first = build::build_autoedit_timeline(input);
    ASSERT_TRUE(first) << first.error().message();
    test::TempDir dir;
    for (std::size_t k = 0; k < first->matte_requests.size(); ++k) {
        const auto path = dir.path() / fmt::format("matte{}.mp4", k);
        std::ofstream(path, std::ios::binary) << "matte";
        // A thin figure low in the frame, which hides none of the title's letters.
        input.mattes.push_back({true, 0.6, path.string(), first->matte_requests[k].start, first->matte_requests[k].end,
                                build::tb_person_outline(0.6, 0.5, 0.004)});
    }
    auto second = build::build_autoedit_timeline(input);
    ASSERT_TRUE(second) << second.error().message();
    const auto [out_w, out_h] =
        build::output_size_for_aspect(input.options.aspect, input.source.width, input.source.height);
    for (const std::uint32_t level : {0xF4F4F2u, 0x202020u}) {
        timeline::Timeline tl = second->timeline;
        const OutputFrameGrab grab = [&](const std::string&, double, const timeline::CameraKey&, std::uint32_t w,
                                         std::uint32_t h) -> std::optional<FramePixels> {
            const auto rgb = contrast_picture(int(w), int(h), [&](int, int) { return level; });
            return FramePixels{w, h, std::string(rgb.begin(), rgb.end())};
        };
        stand_kinetic_words_out(tl, out_w, out_h, grab);
        const nlohmann::json* title = nullptr;
        for (const auto& scene : tl.scenes)
            for (const auto& g : scene.graphics)
                if (const auto* c = std::get_if<timeline::GraphicKindComponent>(&g.kind);
                    c && c->props.get().value("layout", "") == "behind")
                    title = &c->props.get();
        ASSERT_NE(title, nullptr) << "no title behind the head";
        EXPECT_EQ(title->contains("plate"), level == 0xF4F4F2u) << title->dump();
    }
}

}  // namespace
}  // namespace qb::autoedit
