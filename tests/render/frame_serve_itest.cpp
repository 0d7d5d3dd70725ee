// The single-frame preview as the page asks for it: the real program behind its loopback
// transport renders a still of a stored timeline, from the scene that shows the asked time.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "support/media_maker.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"
#include "timeline/timeline.hpp"

namespace qb::render::frame_serve_test {
namespace {

// Failures here are recorded but do not stop the test, so callers must check the value's type. A
// failed call gives null, and a body that is not JSON gives a discarded value instead of an
// exception; is_object() and is_string() are false for both.
nlohmann::json answer(const test::ServeProcess& core, std::string_view command, const nlohmann::json& args) {
    auto reply = core.invoke(command, args.dump());
    EXPECT_TRUE(reply) << reply.error().display();
    if (!reply) return nullptr;
    EXPECT_EQ(reply->status, 200) << command << ": " << reply->body;
    return nlohmann::json::parse(reply->body, nullptr, false);
}

// Each scene lasts one second and is filled by a single colour layer. `in` is the transition from
// the scene before into this one, so the overlap is set on the later scene.
timeline::Scene colour(std::string id, std::string hex, timeline::Transition in) {
    timeline::Scene s;
    s.id = id;
    s.duration = 1.0;
    timeline::Layer layer;
    layer.id = id + "-bg";
    layer.source = timeline::LayerSourceColor{std::move(hex)};
    s.layers.push_back(layer);
    s.transition_in = in;
    return s;
}

TEST(FramePreviewThroughTheProgram, ATimeInsideADissolveShowsTheIncomingScene) {
    test::TempDir home;
    auto core = test::ServeProcess::start(home.path());
    ASSERT_TRUE(core) << core.error().display();
    auto created =
        answer(**core, "create_production", {{"prompt", "Two colours"}, {"settings", nlohmann::json::object()}});
    ASSERT_TRUE(created.is_object()) << created.dump();
    const std::string id = created["id"];

    timeline::Timeline tl;
    tl.width = 108;
    tl.height = 192;
    tl.fps = 25;
    tl.scenes.push_back(colour("red", "#E02020", {}));
    tl.scenes.push_back(colour("green", "#20C020", {timeline::TransitionKind::dissolve, 0.4}));
    auto text = timeline::serialize_timeline(tl);
    ASSERT_TRUE(text);
    // This has to come before the render request, which names the stored production by id and
    // carries no timeline of its own.
    answer(**core, "update_timeline", {{"id", id}, {"timeline", nlohmann::json::parse(*text)}});

    // The dissolve shares 10 frames: the green scene starts at 0.6 s.
    auto frame = answer(**core, "render_timeline_frame", {{"id", id}, {"t", 0.7}});
    ASSERT_TRUE(frame.is_string()) << frame.dump();
    const std::filesystem::path jpeg = frame.get<std::string>();
    ASSERT_TRUE(std::filesystem::is_regular_file(jpeg)) << jpeg;

    platform::ProcessSpec spec;
    // Scaling by area averages the whole still into one pixel, and rgb24 raw video writes that
    // pixel as three bytes on standard output.
    spec.argv = {test::system_ffmpeg().string(), "-v", "error",    "-i",       jpeg.string(), "-vf",
                 "scale=1:1:flags=area",         "-f", "rawvideo", "-pix_fmt", "rgb24",       "-"};
    auto pixel = platform::run_process(spec, std::chrono::seconds(60));
    // The size check also guards the indexing below: exactly one red, one green and one blue byte.
    ASSERT_TRUE(pixel && pixel->exit.success() && pixel->stdout_text.size() == 3);
    const auto& rgb = pixel->stdout_text;
    // The casts matter where char is signed, since 0xC0 (192) would read as negative. The green
    // scene is (32, 192, 32) and the red one (224, 32, 32); an even blend, about (128, 112, 32),
    // would fail both limits.
    EXPECT_LT(static_cast<unsigned char>(rgb[0]), 90);
    EXPECT_GT(static_cast<unsigned char>(rgb[1]), 150);
}

}  // namespace
}  // namespace qb::render::frame_serve_test
