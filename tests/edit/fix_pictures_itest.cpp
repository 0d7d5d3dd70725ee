// The picture work of a repair against the cloud stand-in: real stills made by ffmpeg from tiny
// generated pictures, the description request with the rules its complaint calls for, and the
// judge's verdict read strictly.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agent_fixture.hpp"
#include "base/base.hpp"
#include "edit/fix.hpp"
#include "platform/platform.hpp"
#include "support/media_maker.hpp"
#include "support/scoped_env.hpp"

namespace qb::edit::fix_pictures_test {
namespace {

using json = nlohmann::json;

constexpr std::string_view readable_rule =
    "The main subject is clearly readable: well lit, a crisp silhouette, separated from the background.";

class FixPictures : public agents::test::AgentStandinTest {
protected:
    // A still picture drawn by ffmpeg from a lavfi source.
    std::filesystem::path picture(std::string_view name, std::string_view source) {
        auto path = temp.path() / name;
        platform::ProcessSpec spec;
        spec.argv = {test::system_ffmpeg().string(),
                     "-v",
                     "error",
                     "-f",
                     "lavfi",
                     "-i",
                     std::string(source),
                     "-frames:v",
                     "1",
                     "-y",
                     path.string()};
        auto made = platform::run_process(spec, std::chrono::seconds(60));
        EXPECT_TRUE(made && made->exit.success()) << source;
        return path;
    }
    std::filesystem::path dark() { return picture("dark.png", "color=c=0x101010:s=320x180"); }
    std::filesystem::path bright() { return picture("bright.png", "testsrc=s=320x180"); }

    // The JPEG width of a Base64 still in a data address.
    static int jpeg_width(std::string_view url) {
        constexpr std::string_view prefix = "data:image/jpeg;base64,";
        EXPECT_TRUE(url.starts_with(prefix));
        auto bytes = base::base64_decode(url.substr(prefix.size()));
        if (!bytes || bytes->size() < 4) return 0;
        const auto& b = *bytes;
        auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
        for (std::size_t i = 2; i + 8 < b.size();) {
            if (at(i) != 0xFF) return 0;
            auto marker = at(i + 1);
            auto length = static_cast<std::size_t>(at(i + 2) << 8 | at(i + 3));
            if (marker >= 0xC0 && marker <= 0xC2) return at(i + 7) << 8 | at(i + 8);
            i += 2 + length;
        }
        return 0;
    }
};

TEST_F(FixPictures, TheDescriptionComesFromTheModelWhenItSaysEnough) {
    auto ffmpeg = test::system_ffmpeg();
    // The stand-in writes the description itself from the request: the original kept, the fix
    // written out.
    auto own = build_picture_prompt(context(), ffmpeg, "A ship at dawn", "the deck is far too dark", std::nullopt);
    EXPECT_TRUE(own.starts_with("A ship at dawn, lit by warm, even daylight")) << own;
    EXPECT_TRUE(own.ends_with("background. " + picture_rules("dark"))) << own;
    auto body = sent().at(0);
    EXPECT_EQ(body["purpose"], "review");
    EXPECT_EQ(body["maxTokens"], 600);
    EXPECT_FALSE(body.contains("webSearch"));
    EXPECT_EQ(body["schema"], json::parse(R"({"type":"object","properties":{"prompt":{"type":"string"}},)"
                                          R"("required":["prompt"],"additionalProperties":false})"));
    EXPECT_TRUE(body["system"].get<std::string>().ends_with(std::string("Always: ") + picture_rules("dark")));
    ASSERT_EQ(body["parts"].size(), 1u);
    EXPECT_EQ(body["parts"][0]["text"],
              "Original picture description: A ship at dawn\nWhat the film's reviewer found wrong with the current "
              "picture: the deck is far too dark\nThe current picture is attached.");

    // Thirty characters are not enough; thirty-one are.
    queue_answer("review", {{"json", {{"prompt", "  " + std::string(30, 'x') + " "}}}});
    EXPECT_EQ(build_picture_prompt(context(), ffmpeg, " A ship at dawn... ", "off-centre", std::nullopt),
              fmt::format("A ship at dawn. {}", readable_rule));
    queue_answer("review", {{"json", {{"prompt", std::string(30, 'y') + "."}}}});
    EXPECT_EQ(build_picture_prompt(context(), ffmpeg, "A ship at dawn", "off-centre", std::nullopt),
              fmt::format("{}. {}", std::string(30, 'y'), readable_rule));
    // An answer without a text prompt keeps the description too.
    // (Each request differs: the gateway keeps coherence answers in its cache.)
    queue_answer("review", {{"json", {{"prompt", 7}}}});
    EXPECT_EQ(build_picture_prompt(context(), ffmpeg, "A ship at dawn", "slightly off-centre", std::nullopt),
              fmt::format("A ship at dawn. {}", readable_rule));

    // The current picture, here a clip, goes along as a still of its first frame.
    ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    auto clip = test::make_video(temp.path());
    ASSERT_TRUE(clip) << clip.error().display();
    build_picture_prompt(context(), ffmpeg, "A ship at dawn", "the herd is missing", *clip);
    auto with_still = sent().at(0);
    ASSERT_EQ(with_still["parts"].size(), 2u);
    EXPECT_EQ(with_still["parts"][1]["type"], "imageUrl");
    EXPECT_EQ(jpeg_width(with_still["parts"][1]["url"].get<std::string>()), 512);
}

TEST_F(FixPictures, TheJudgeComparesTheTwoStills) {
    auto ffmpeg = test::system_ffmpeg();
    auto a = dark();
    auto b = bright();
    auto accepted = judge_replacement_picture(context(), ffmpeg, a, b, "The harbour is too dark to read");
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->accepted) << accepted->why;
    EXPECT_FALSE(accepted->why.empty());

    auto body = sent().at(0);
    EXPECT_EQ(body["purpose"], "review");
    EXPECT_EQ(body["maxTokens"], 300);
    const auto& parts = body["parts"];
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0]["text"], "Reviewer's complaint about A: The harbour is too dark to read\nPicture A (current):");
    EXPECT_EQ(parts[2]["text"], "Picture B (replacement):");
    EXPECT_EQ(jpeg_width(parts[1]["url"].get<std::string>()), 512);
    EXPECT_EQ(jpeg_width(parts[3]["url"].get<std::string>()), 512);
    EXPECT_EQ(body["schema"]["required"], json({"fixed", "readable", "better", "why"}));
    EXPECT_EQ(body["schema"]["properties"]["fixed"], json({{"type", "boolean"}}));
    EXPECT_EQ(body["schema"]["additionalProperties"], false);

    // A darker replacement does not fix darkness.
    auto rejected = judge_replacement_picture(context(), ffmpeg, b, a, "The harbour is too dark to read");
    ASSERT_TRUE(rejected);
    EXPECT_FALSE(rejected->accepted);
    EXPECT_EQ(rejected->why, "B is hardly brighter than A, so it is still too dark.");

    // Against a complaint about what A shows, another readable picture is the better shot even
    // with less contrast than A; the same picture again, or one that cannot be made out, is not.
    // Against a complaint about light, the better shot must also measure as well as A.
    const std::string wrong_thing =
        "Scene 2: the picture shows A bowl of oranges on a kitchen table, which has nothing to do with the line "
        "\"The cranes lift the containers.\".";
    auto bars = picture("bars.png", "smptebars=s=320x180");
    struct Case {
        std::filesystem::path old_picture, new_picture;
        std::string complaint;
        bool accepted;
    };
    for (const auto& c : {Case{b, bars, wrong_thing, true}, Case{b, b, wrong_thing, false},
                          Case{b, a, wrong_thing, false}, Case{b, bars, "The harbour is too blurred", false}}) {
        SCOPED_TRACE(c.new_picture.filename().string() + " for " + c.complaint);
        auto verdict = judge_replacement_picture(context(), ffmpeg, c.old_picture, c.new_picture, c.complaint);
        ASSERT_TRUE(verdict);
        EXPECT_EQ(verdict->accepted, c.accepted) << verdict->why;
    }

    // The judge's own words are read strictly: only JSON true counts.
    queue_answer("review",
                 {{"json", {{"fixed", true}, {"readable", true}, {"better", false}, {"why", " Still too dark. "}}}});
    auto not_better = judge_replacement_picture(context(), ffmpeg, a, b, "dark");
    ASSERT_TRUE(not_better);
    EXPECT_EQ(*not_better, (PictureVerdict{false, "Still too dark."}));
    queue_answer("review", {{"json", {{"fixed", "true"}, {"readable", true}, {"better", true}, {"why", 3}}}});
    auto text_true = judge_replacement_picture(context(), ffmpeg, a, b, "rather dark");
    ASSERT_TRUE(text_true);
    EXPECT_EQ(*text_true, (PictureVerdict{false, ""}));
    queue_answer("review", {{"json", {{"fixed", true}, {"readable", true}, {"better", true}, {"why", "Clearer."}}}});
    EXPECT_EQ(judge_replacement_picture(context(), ffmpeg, a, b, "very dark"), (PictureVerdict{true, "Clearer."}));
}

TEST_F(FixPictures, NoStillNoCall) {
    auto ffmpeg = test::system_ffmpeg();
    auto a = bright();
    EXPECT_FALSE(judge_replacement_picture(context(), ffmpeg, a, temp.path() / "missing.jpg", "dark"));
    EXPECT_FALSE(judge_replacement_picture(context(), temp.path() / "no-ffmpeg", a, a, "dark"));
    EXPECT_FALSE(grab_fix_frame(ffmpeg, temp.path() / "missing.jpg"));
    EXPECT_TRUE(sent().empty());
    // The stills leave nothing behind in the work folder: one of this test's own, since other
    // test programs running beside it make stills in the user's.
    auto runtime = temp.path() / "runtime";
    std::filesystem::create_directory(runtime);
    test::ScopedEnv own_runtime("XDG_RUNTIME_DIR", runtime.string());
    auto work = platform::private_work_dir();
    ASSERT_TRUE(work);
    ASSERT_EQ(work->parent_path(), runtime);
    ASSERT_TRUE(grab_fix_frame(ffmpeg, a));
    for (const auto& entry : std::filesystem::directory_iterator(*work))
        EXPECT_FALSE(entry.path().filename().string().starts_with("quillbay-fix-")) << entry.path();
}

}  // namespace
}  // namespace qb::edit::fix_pictures_test
