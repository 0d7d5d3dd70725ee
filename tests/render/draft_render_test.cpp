// Draft renders: the variable that caps the long side of every render's frame and switches it to
// the preview's encoder settings, and what a render asked for keeps without it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "ffmpeg/ffmpeg.hpp"
#include "render/render.hpp"

namespace qb::render::draft_test {
namespace {

timeline::Timeline frame_of(std::uint32_t w, std::uint32_t h) {
    timeline::Timeline t;
    t.width = w;
    t.height = h;
    t.fps = 30;
    return t;
}

class DraftRender : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* value = std::getenv(ffmpeg::draft_render_side_variable)) saved_ = value;
    }
    void TearDown() override {
        if (saved_)
            ::setenv(ffmpeg::draft_render_side_variable, saved_->c_str(), 1);
        else
            ::unsetenv(ffmpeg::draft_render_side_variable);
    }
    static void set(const char* value) {
        if (value)
            ::setenv(ffmpeg::draft_render_side_variable, value, 1);
        else
            ::unsetenv(ffmpeg::draft_render_side_variable);
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(DraftRender, TheLongSideIsCappedAndTheEncoderIsThePreviews) {
    struct Case {
        const char* value;
        std::uint32_t w, h;
        double asked_scale;
        std::uint32_t out_w, out_h;
    };
    const Case cases[] = {
        {"640", 1080, 1920, 1.0, 360, 640},   // upright
        {"640", 1920, 1080, 1.0, 640, 360},   // landscape: the width is the long side
        {"640", 1080, 1080, 1.0, 640, 640},   // square
        {"640", 1080, 1920, 0.5, 360, 640},   // a preview's half is capped further
        {"640", 270, 480, 1.0, 270, 480},     // small frames stay as they are
        {"640", 1080, 1920, 0.25, 270, 480},  // a smaller asked scale is kept
    };
    for (const auto& c : cases) {
        set(c.value);
        RenderOptions asked;
        asked.scale = c.asked_scale;
        asked.video_kbps = 10'000;
        const auto tl = frame_of(c.w, c.h);
        const auto options = effective_render_options(asked, tl);
        EXPECT_TRUE(options.fast) << c.w << "x" << c.h;
        const auto plan = scene_frame_plan(tl, options.scale);
        EXPECT_EQ(plan.out_width, c.out_w) << c.w << "x" << c.h << " at " << c.asked_scale;
        EXPECT_EQ(plan.out_height, c.out_h) << c.w << "x" << c.h << " at " << c.asked_scale;
        EXPECT_EQ(options.video_kbps, asked.video_kbps);
        EXPECT_EQ(options.encoder, asked.encoder);
    }
}

TEST_F(DraftRender, WithoutAWholeNumberOfPixelsTheRenderIsAsAsked) {
    for (const char* value : {static_cast<const char*>(nullptr), "", "abc", "640px", "-640", "63", " 640"}) {
        set(value);
        RenderOptions asked;
        asked.scale = 0.5;
        const auto options = effective_render_options(asked, frame_of(1080, 1920));
        EXPECT_FALSE(options.fast) << (value ? value : "(unset)");
        EXPECT_EQ(options.scale, 0.5) << (value ? value : "(unset)");
    }
}

}  // namespace
}  // namespace qb::render::draft_test
