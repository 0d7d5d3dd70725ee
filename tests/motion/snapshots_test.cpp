// Pictures of every drawn element at its entry, at rest and in its exit, on a tall 1080 × 1920
// frame and a small 360 × 640 one, each the whole frame as the overlay writes it (motion blur and
// drop shadow included), compared with the committed PNGs under tests/fixtures/motion. With
// QB_REBASELINE=1 the references are written anew instead; look at every changed picture before
// committing it.
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "motion/motion.hpp"
#include "test_paths.hpp"

namespace qb::motion {
namespace {

struct Element {
    const char* name;
    timeline::GraphicKind kind;
};

const Element elements[] = {
    {"title", timeline::GraphicKindTitle{"The lost city of stone", "Found again after 400 years", 0.42}},
    {"lower_third", timeline::GraphicKindLowerThird{"Marie Curie", "Physicist and chemist"}},
    {"callout", timeline::GraphicKindCallout{"The old harbour wall", 0.3, 0.55}},
    {"location_pin", timeline::GraphicKindLocationPin{"Reykjavík", 0.62, 0.4}},
};

// Three moments of a 3-second graphic: entering, at rest and leaving.
const std::pair<const char*, float> moments[] = {{"entry", 0.3f}, {"rest", 1.5f}, {"exit", 2.85f}};

const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1080, 1920}, {360, 640}};

std::filesystem::path reference_dir() { return std::filesystem::path(test::fixtures_dir) / "motion"; }

// The number of pixels whose premultiplied channels differ by more than `tolerance`.
std::size_t differing_pixels(const Canvas& a, const Canvas& b, int tolerance) {
    std::size_t count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const std::uint32_t* ra = a.row(y);
        const std::uint32_t* rb = b.row(y);
        for (int x = 0; x < a.width(); ++x) {
            for (int shift = 0; shift < 32; shift += 8) {
                int ca = int((ra[x] >> shift) & 0xFF), cb = int((rb[x] >> shift) & 0xFF);
                if (std::abs(ca - cb) > tolerance) {
                    ++count;
                    break;
                }
            }
        }
    }
    return count;
}

TEST(MotionSnapshots, EveryElementAtEntryRestAndExitMatchesItsReference) {
    const bool rebaseline = std::getenv("QB_REBASELINE") && std::string(std::getenv("QB_REBASELINE")) == "1";
    if (rebaseline) std::filesystem::create_directories(reference_dir());
    for (const auto& [width, height] : sizes) {
        const auto ctx = make_motion_context(timeline::GraphicsTheme{}, width, height);
        for (const auto& element : elements) {
            timeline::Graphic graphic;
            graphic.duration = 3;
            graphic.kind = element.kind;
            const std::vector<timeline::Graphic> graphics = {graphic};
            for (const auto& [moment, t] : moments) {
                const auto name = fmt::format("{}_{}_{}x{}.png", element.name, moment, width, height);
                SCOPED_TRACE(name);
                auto frame = render_motion_frame(ctx, graphics, t, 30);
                ASSERT_TRUE(frame) << frame.error().display();
                ASSERT_TRUE(*frame) << "nothing drawn";
                const auto file = reference_dir() / name;
                if (rebaseline) {
                    ASSERT_TRUE(write_png(**frame, file));
                    continue;
                }
                auto reference = read_png(file);
                ASSERT_TRUE(reference) << reference.error().display();
                ASSERT_EQ(reference->width(), int(width));
                ASSERT_EQ(reference->height(), int(height));
                // Rounding through the PNG's straight alpha moves a channel by a step or two;
                // a handful of edge pixels may move further after a rasterizer update.
                const std::size_t allowed = std::size_t(width) * height / 2000;
                EXPECT_LE(differing_pixels(**frame, *reference, 24), allowed);
            }
        }
    }
}

}  // namespace
}  // namespace qb::motion
