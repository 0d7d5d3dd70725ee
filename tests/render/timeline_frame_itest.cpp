// The timeline-frame command through the router on a real library database: the still of a
// stored timeline rendered by the real renderer into the production's "frames" folder, named
// after the clamped instant in milliseconds and opened to the page; a failed render and two
// requests for one instant, with ffmpeg wrapped on the settings' tool path.
#include <future>

#include <gtest/gtest.h>

#include "production/production_fixture.hpp"
#include "render/timeline_frame.hpp"
#include "settings/settings.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "timeline/timeline.hpp"

namespace qb::render::timeline_frame_test {
namespace {

using production::test_support::json;

class TimelineFrame : public production::test_support::ProductionTest {
protected:
    void SetUp() override {
        ProductionTest::SetUp();
        if (HasFatalFailure()) return;
        register_render_commands();
    }

    // A new production whose timeline is two one-second colour scenes at a draft size: red, then
    // blue.
    std::string with_colour_timeline() {
        std::string id = create()["id"];
        timeline::Timeline tl;
        tl.width = 108;
        tl.height = 192;
        tl.fps = 25;
        for (auto [name, hex] : {std::pair{"red", "#E02020"}, {"blue", "#2040E0"}}) {
            timeline::Scene scene;
            scene.id = name;
            scene.duration = 1.0;
            timeline::Layer layer;
            layer.id = std::string(name) + "-bg";
            layer.source = timeline::LayerSourceColor{hex};
            scene.layers.push_back(layer);
            tl.scenes.push_back(scene);
        }
        auto text = timeline::serialize_timeline(tl);
        EXPECT_TRUE(text);
        ok("update_timeline", {{"id", id}, {"timeline", json::parse(text ? *text : "null")}});
        return id;
    }

    // Makes the settings choose `tool` as ffmpeg.
    void use_ffmpeg(const std::filesystem::path& tool) {
        auto s = settings::load_settings(state->db);
        s.ffmpeg_path = tool.string();
        s.ffprobe_path = test::system_ffprobe().string();
        ASSERT_TRUE(settings::save_settings(state->db, s));
    }

    // An ffmpeg that runs the real one, except for a still written under its temporary name,
    // for which it runs `body` instead ("$still" holds that argument).
    std::filesystem::path ffmpeg_wrapper(std::string_view name, std::string_view body) {
        return test::write_fake_tool(dir.path() / name / "ffmpeg",
                                     fmt::format("for still; do :; done\n"
                                                 "case \"$still\" in *.part.jpg)\n{}\n;; esac\n"
                                                 "exec '{}' \"$@\"\n",
                                                 body, test::system_ffmpeg().string()));
    }
};

// Whether a mean colour is the one channel `strong` bright and the others dark.
bool shows(const std::array<int, 3>& rgb, std::size_t strong) {
    for (std::size_t i = 0; i < 3; ++i)
        if (i == strong ? rgb[i] < 150 : rgb[i] > 110) return false;
    return true;
}

TEST_F(TimelineFrame, StillsAreClampedNamedInMillisecondsAndOpenedToThePage) {
    const auto id = with_colour_timeline();
    const auto frames = data_dir() / "productions" / id / "frames";
    struct Case {
        double t;
        std::string file;
        // The scene the still shows, as its bright channel: red 0, blue 2.
        std::size_t channel;
    };
    const Case cases[] = {
        {-3, "0.jpg", 0}, {0.75, "750.jpg", 0}, {0.0625, "63.jpg", 0}, {1.5, "1500.jpg", 2}, {1e9, "2000.jpg", 2}};
    for (const auto& c : cases) {
        auto answer = call("render_timeline_frame", {{"id", id}, {"t", c.t}});
        ASSERT_TRUE(answer.ok) << c.t << ": " << answer.text;
        EXPECT_EQ(answer.value, (frames / c.file).string());
        auto colour = test::mean_colour(frames / c.file);
        EXPECT_TRUE(shows(colour, c.channel)) << c.t << ": " << colour[0] << " " << colour[1] << " " << colour[2];
        EXPECT_EQ(allowed->list().back(), (frames / c.file).string());
    }
    EXPECT_FALSE(std::filesystem::exists(frames / "750.part.jpg"));

    std::string fresh = create()["id"];
    EXPECT_EQ(error_of("render_timeline_frame", {{"id", fresh}, {"t", 1}}), "The production has no timeline yet.");
    EXPECT_EQ(error_of("render_timeline_frame", {{"id", "nope"}, {"t", 1}}), "NOT_FOUND: Production does not exist.");
}

// A failed render leaves the instant's earlier still as it was and no temporary file.
TEST_F(TimelineFrame, AFailedRenderKeepsTheEarlierStill) {
    const auto id = with_colour_timeline();
    const auto still = data_dir() / "productions" / id / "frames" / "750.jpg";
    ASSERT_TRUE(call("render_timeline_frame", {{"id", id}, {"t", 0.75}}).ok);
    const auto before = base::read_file(still);
    ASSERT_TRUE(before);
    const auto opened = allowed->list().size();

    use_ffmpeg(
        ffmpeg_wrapper("broken", "printf 'half a picture' > \"$still\"\necho 'the encoder stopped' >&2\nexit 1"));
    auto failed = call("render_timeline_frame", {{"id", id}, {"t", 0.75}});
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.text.find("the encoder stopped"), std::string::npos) << failed.text;
    EXPECT_EQ(base::read_file(still), before);
    EXPECT_FALSE(std::filesystem::exists(still.parent_path() / "750.part.jpg"));
    EXPECT_EQ(allowed->list().size(), opened);
}

// Two requests for one instant render one after the other: the wrapped encoder of the still
// marks a folder while it runs and notes when it finds the mark already there.
TEST_F(TimelineFrame, TwoRequestsForOneInstantRenderOneAfterTheOther) {
    const auto id = with_colour_timeline();
    const auto marks = dir.path() / "marks";
    std::filesystem::create_directories(marks);
    use_ffmpeg(ffmpeg_wrapper("slow", fmt::format("mkdir '{0}/busy' 2>/dev/null || touch '{0}/overlapped'\nsleep 0.15\n"
                                                  "'{1}' \"$@\"\nstatus=$?\nrmdir '{0}/busy'\nexit $status",
                                                  marks.string(), test::system_ffmpeg().string())));
    auto a = std::async(std::launch::async, [&] { return call("render_timeline_frame", {{"id", id}, {"t", 0.75}}); });
    auto b = std::async(std::launch::async, [&] { return call("render_timeline_frame", {{"id", id}, {"t", 0.75}}); });
    EXPECT_TRUE(a.get().ok);
    EXPECT_TRUE(b.get().ok);
    EXPECT_TRUE(std::filesystem::is_regular_file(data_dir() / "productions" / id / "frames" / "750.jpg"));
    EXPECT_FALSE(std::filesystem::exists(marks / "overlapped"));
    EXPECT_FALSE(std::filesystem::exists(marks / "busy"));
}

}  // namespace
}  // namespace qb::render::timeline_frame_test
