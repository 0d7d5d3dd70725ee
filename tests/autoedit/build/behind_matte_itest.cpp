// Text behind the speaker's head over real person-matte videos: the first build asks for mattes
// and shows a stack; given ffmpeg-made mattes (black with a white figure) for the requested spans,
// the second build keeps the text behind the head.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/build/timeline_build.hpp"
#include "autoedit/build/timeline_fixture.hpp"
#include "autoedit/head_mattes.hpp"
#include "platform/platform.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::autoedit::build {
namespace {

// A tiny greyscale matte of the whole source width: black, with a white figure low at the right
// edge of the upright crop, where it hides none of the title's letters.
std::filesystem::path matte_video(const std::filesystem::path& dir, std::size_t k, double seconds) {
    const auto out = dir / fmt::format("matte{}.mp4", k);
    const std::vector<std::string> argv = {test::system_ffmpeg().string(),
                                           "-nostdin",
                                           "-hide_banner",
                                           "-loglevel",
                                           "error",
                                           "-y",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           fmt::format("color=c=black:size=96x160:rate=10:duration={:.3f}", seconds),
                                           "-vf",
                                           "drawbox=x=61:y=80:w=6:h=80:color=white:t=fill,format=gray",
                                           "-c:v",
                                           "libx264",
                                           "-pix_fmt",
                                           "yuv420p",
                                           out.string()};
    auto run = platform::run_process({.argv = argv}, std::chrono::seconds(60));
    EXPECT_TRUE(run && run->exit.success()) << (run ? run->stderr_text : run.error().message());
    return out;
}

std::vector<const nlohmann::json*> talk_type_props(const timeline::Timeline& tl) {
    std::vector<const nlohmann::json*> out;
    for (const auto& scene : tl.scenes) {
        for (const auto& g : scene.graphics) {
            const auto* c = std::get_if<timeline::GraphicKindComponent>(&g.kind);
            if (c && c->name == "talkType") out.push_back(&c->props.get());
        }
    }
    return out;
}

TEST(BehindTheHead, FixtureMattesKeepTheTitleBehindTheSpeaker) {
    TbSounds sounds;
    const auto spec = nlohmann::json::parse(tb_read(tb_fixtures() / "build" / "timeline_portrait_face.json"));
    BuildInput input = tb_input(spec, sounds);

    auto first = build_autoedit_timeline(input);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_FALSE(first->matte_requests.empty());
    for (const auto* props : talk_type_props(first->timeline)) EXPECT_NE(props->value("layout", ""), "behind");

    test::TempDir dir;
    for (std::size_t k = 0; k < first->matte_requests.size(); ++k) {
        const MatteRequest& r = first->matte_requests[k];
        const auto path = matte_video(dir.path(), k, r.end - r.start);
        ASSERT_TRUE(std::filesystem::is_regular_file(path));
        // The head top and outline read back from the video, as the build step reads them.
        const HeadTop top = measure_head_top(test::system_ffmpeg(), path);
        ASSERT_TRUE(top.found);
        EXPECT_NEAR(top.head_top, 0.5, 0.02);
        input.mattes.push_back({top.found, top.head_top, path.string(), r.start, r.end, top.rows});
    }
    auto second = build_autoedit_timeline(input);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->matte_requests, first->matte_requests);

    const nlohmann::json* title = nullptr;
    for (const auto* props : talk_type_props(second->timeline)) {
        if (props->value("layout", "") == "behind") title = props;
    }
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->value("behindSubject", false));
    ASSERT_TRUE(title->contains("headTop"));
    EXPECT_GE(title->at("headTop").get<double>(), 0.0);
    EXPECT_LE(title->at("headTop").get<double>(), 1.0);

    std::size_t matted = 0;
    for (const auto& scene : second->timeline.scenes) {
        for (const auto& layer : scene.layers) {
            if (!layer.subject_matte) continue;
            ++matted;
            EXPECT_TRUE(layer.id.starts_with("seg"));
            EXPECT_FALSE(layer.behind_subject);
            EXPECT_EQ(layer.subject_matte->parent_path(), dir.path());
            const auto& source = std::get<timeline::LayerSourceVideo>(layer.source);
            EXPECT_LE(layer.subject_matte_offset, source.in_sec + 0.021);
        }
    }
    EXPECT_GT(matted, 0u);
}

}  // namespace
}  // namespace qb::autoedit::build
