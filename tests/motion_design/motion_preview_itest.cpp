// render_motion_preview through `quillbay --serve`: a real still of a catalogue component, served
// again from its file for the same props in another key order.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/media_maker.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"

namespace qb::motion_design {
namespace {

namespace fs = std::filesystem;

std::size_t files_in(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return 0;
    std::size_t count = 0;
    for (const auto& item : fs::directory_iterator(folder)) count += item.is_regular_file() ? 1 : 0;
    return count;
}

TEST(MotionPreviewCommand, RendersOncePerKeyAndRefusesPropsThatBreakTheSchema) {
    test::TempDir home;
    std::string first_path;
    {
        auto core = test::ServeProcess::start(home.path());
        ASSERT_TRUE(core) << core.error().display();
        auto reply = (*core)->invoke("render_motion_preview",
                                     R"({"name":"coreName","props":{"name":"Ada Lovelace","role":"Mathematician"}})");
        ASSERT_TRUE(reply) << reply.error().display();
        ASSERT_EQ(reply->status, 200) << reply->body;
        first_path = nlohmann::json::parse(reply->body).get<std::string>();
        const fs::path preview(first_path);
        EXPECT_EQ(preview.parent_path(), (*core)->data_dir() / "motion-previews");
        EXPECT_EQ(preview.extension(), ".jpg");
        EXPECT_EQ(preview.stem().string().size(), 20u);
        // The preview's 1080 x 1920 frame, drawn as the draft the tests render (640 on its long side).
        const auto probed = test::probe_counts(preview, false);
        EXPECT_EQ(probed.width, 360);
        EXPECT_EQ(probed.height, 640);
        // Nothing but the preview itself is left beside it.
        EXPECT_EQ(files_in(preview.parent_path()), 1u);

        auto refused = (*core)->invoke("render_motion_preview", R"({"name":"coreName","props":{"role":"x"}})");
        ASSERT_TRUE(refused) << refused.error().display();
        EXPECT_EQ(refused->status, 400);
        EXPECT_EQ(nlohmann::json::parse(refused->body)["error"], "coreName.name: missing");
        EXPECT_EQ(files_in(preview.parent_path()), 1u);

        auto unknown = (*core)->invoke("render_motion_preview", R"({"name":"noSuchThing","props":{}})");
        ASSERT_TRUE(unknown) << unknown.error().display();
        EXPECT_EQ(unknown->status, 400);
        EXPECT_EQ(nlohmann::json::parse(unknown->body)["error"], "NOT_FOUND: Component noSuchThing does not exist.");
    }

    // Without any ffmpeg to find, the same props in another key order are a cache hit.
    auto core = test::ServeProcess::start(home.path(), {{"PATH", (home.path() / "no-tools").string()}});
    ASSERT_TRUE(core) << core.error().display();
    auto again = (*core)->invoke("render_motion_preview",
                                 R"({"props":{"role":"Mathematician","name":"Ada Lovelace"},"name":"coreName"})");
    ASSERT_TRUE(again) << again.error().display();
    ASSERT_EQ(again->status, 200) << again->body;
    EXPECT_EQ(nlohmann::json::parse(again->body).get<std::string>(), first_path);
    auto other = (*core)->invoke("render_motion_preview",
                                 R"({"name":"coreName","props":{"name":"Grace Hopper","role":"Admiral"}})");
    ASSERT_TRUE(other) << other.error().display();
    EXPECT_EQ(other->status, 400);
    EXPECT_EQ(nlohmann::json::parse(other->body)["error"],
              "FFmpeg not found. Set its path in Settings → System.");
}

}  // namespace
}  // namespace qb::motion_design
