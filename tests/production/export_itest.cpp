// Export of a render to the user's file: the exact bytes of the description beside it, the
// checks in their order, and a target that is the render file itself, which must keep its bytes.
#include <fstream>

#include <gtest/gtest.h>

#include "production_fixture.hpp"
#include "support/media_maker.hpp"

namespace qb::production {
namespace {

using test_support::json;

class ExportTest : public test_support::ProductionTest {
protected:
    // The full fixture with its final render as a real tiny video inside the production's folder.
    production::Production store_with_render() {
        auto p = store_full("ready");
        auto renders = data_dir() / "productions" / p.id / "renders";
        std::filesystem::create_directories(renders);
        auto video = qb::test::make_video(renders, "final-c91d0a7e.mp4", {.duration_sec = 1, .width = 64, .height = 36});
        EXPECT_TRUE(video) << (video ? "" : video.error().display());
        p.renders[1].path = (renders / "final-c91d0a7e.mp4").string();
        EXPECT_TRUE(save_production(*state, nullptr, p));
        return p;
    }
    json args(const production::Production& p, const std::string& dest, const std::string& render_id = {}) {
        return {{"id", p.id}, {"renderId", render_id.empty() ? p.renders[1].id : render_id}, {"destPath", dest}};
    }
    static std::string bytes_of(const std::filesystem::path& path) {
        auto text = base::read_file(path);
        return text ? *text : "<unreadable>";
    }
};

TEST(ExportDescription, TheCreditsFileHasItsExactBytes) {
    const std::vector<std::string> credits = {"Waves at Galveston, 1900 \u2013 Thomas A. Edison, Inc. (public domain)",
                                              "Isaac M. Cline \u2013 Wikimedia Commons (public domain)"};
    auto text = export_description_text(credits);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "Credits \xE2\x80\x93 paste into the video description\r\n"
              "\r\n"
              "Waves at Galveston, 1900 \xE2\x80\x93 Thomas A. Edison, Inc. (public domain)\r\n"
              "Isaac M. Cline \xE2\x80\x93 Wikimedia Commons (public domain)\r\n"
              "\r\n"
              "This video contains AI-generated content (made with ORVANTE).\r\n");
    EXPECT_EQ(text->size(), 48 + credits[0].size() + credits[1].size() + 2 * 2 + 65);
    EXPECT_EQ(export_description_text({}), std::nullopt);
    // Credits are written as stored: an empty one is an empty line.
    EXPECT_EQ(export_description_text({""})->size(), 48u + 2 + 65);
}

TEST_F(ExportTest, ExportCopiesTheRenderAndWritesTheCreditsBeside) {
    auto p = store_with_render();
    auto out = dir.path() / "out";
    std::filesystem::create_directories(out);
    auto dest = out / "my clip.mp4";
    std::ofstream(dest) << "an older export";
    EXPECT_EQ(ok("export_render", args(p, dest.string())), dest.string());
    EXPECT_EQ(bytes_of(dest), bytes_of(p.renders[1].path));
    EXPECT_EQ(bytes_of(out / "my clip.credits.txt"), *export_description_text(p.credits));
    EXPECT_TRUE(sink.events().empty());

    // Exported again after the credits went: the old description goes too.
    p.credits.clear();
    ASSERT_TRUE(save_production(*state, nullptr, p));
    ok("export_render", args(p, dest.string()));
    EXPECT_FALSE(std::filesystem::exists(out / "my clip.credits.txt"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"my clip.mp4"}) << "no temporary file is left";

    // Capitals in the extension pass, and the description takes its place.
    p.credits = {"One line"};
    ASSERT_TRUE(save_production(*state, nullptr, p));
    ok("export_render", args(p, (out / "v.MP4").string()));
    EXPECT_EQ(bytes_of(out / "v.credits.txt"), *export_description_text({"One line"}));
}

TEST_F(ExportTest, ExportOntoTheRenderItselfLeavesTheRenderIntact) {
    auto p = store_with_render();
    auto render = std::filesystem::path(p.renders[1].path);
    auto before = bytes_of(render);
    ASSERT_GT(before.size(), 100u);
    EXPECT_EQ(ok("export_render", args(p, render.string())), render.string());
    EXPECT_EQ(bytes_of(render), before);
    // Also through a link that names the render.
    auto link = dir.path() / "link.mp4";
    std::filesystem::create_symlink(render, link);
    ok("export_render", args(p, link.string()));
    EXPECT_EQ(bytes_of(render), before);
    EXPECT_EQ(bytes_of(link), before);
    // And through a second name of the same file.
    auto hard = render.parent_path() / "again.mp4";
    std::filesystem::create_hard_link(render, hard);
    ok("export_render", args(p, hard.string()));
    EXPECT_EQ(bytes_of(render), before);
    EXPECT_EQ(bytes_of(hard), before);
}

TEST_F(ExportTest, ChecksRunInOrderAndChangeNothingOnDisk) {
    auto p = store_with_render();
    auto out = dir.path() / "out";
    std::filesystem::create_directories(out);
    struct Case {
        json args;
        std::string error;
    };
    const Case cases[] = {
        {{{"id", "nope"}, {"renderId", "r"}, {"destPath", "x"}}, "NOT_FOUND: Production does not exist."},
        {args(p, "relative.mov", "no-such-render"), "NOT_FOUND: Render does not exist."},
        {args(p, "relative.mp4"), "The target file must be an absolute path to an .mp4 file."},
        {args(p, (out / "clip.mov").string()), "The target file must be an absolute path to an .mp4 file."},
        {args(p, (out / ".mp4").string()), "The target file must be an absolute path to an .mp4 file."},
        {args(p, (out / "mp4").string()), "The target file must be an absolute path to an .mp4 file."},
        {args(p, (out / "missing" / "clip.mp4").string()), "NOT_FOUND: The target folder does not exist."},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of("export_render", c.args), c.error) << c.args.dump();
    EXPECT_TRUE(std::filesystem::is_empty(out));

    // A render whose file is gone fails as a file error and leaves nothing behind.
    std::filesystem::remove(p.renders[1].path);
    auto failed = error_of("export_render", args(p, (out / "clip.mp4").string()));
    EXPECT_EQ(failed.rfind("File: ", 0), 0u) << failed;
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

}  // namespace
}  // namespace qb::production
