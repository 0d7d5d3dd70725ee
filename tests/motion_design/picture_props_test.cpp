// Picture props of a reply keep only pictures the application holds itself: a regular file in
// its data folder (links resolved) or an image data address.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "motion_design/content_mix.hpp"
#include "motion_design/content_mix_report.hpp"
#include "motion_design/motion_reply.hpp"
#include "motion_design/scene_lines.hpp"
#include "pipeline/pipeline.hpp"
#include "production/production.hpp"
#include "profiles/profile.hpp"
#include "support/temp_dir.hpp"

namespace qb::motion_design {
namespace {

namespace fs = std::filesystem;

// Walks nested objects and arrays. An image that goes takes its cutout along, while the top-level
// cutout stays with its valid image although its own text is no path. An object under scan is
// searched further, one under photo is dropped whole, and a number under scan is left alone.
TEST(MotionPictureProps, OnlyOwnFilesAndImageDataStay) {
    test::TempDir data;
    test::TempDir elsewhere;
    const auto own = data.path() / "productions" / "p1" / "images" / "still.png";
    // The images folder has to exist before the link below can be created in it.
    fs::create_directories(own.parent_path());
    ASSERT_TRUE(base::write_file_atomic(own, "png"));
    const auto outside = elsewhere.path() / "secret.png";
    ASSERT_TRUE(base::write_file_atomic(outside, "png"));
    // The link itself lies in the data folder but its target does not, so the check has to follow
    // the link before it compares folders.
    const auto link_out = data.path() / "productions" / "p1" / "images" / "link.png";
    fs::create_symlink(outside, link_out);
    // The opposite case: a link whose target is also inside the data folder is kept, and the prop
    // keeps the path of the link, not that of the target.
    const auto link_in = data.path() / "own-link.png";
    fs::create_symlink(own, link_in);
    const std::string data_uri = "data:image/png;base64,iVBORw0KGgo=";

    // The deepest photo names the data folder itself: it exists and is inside, but it is no
    // regular file, so it goes too.
    nlohmann::json props = {
        {"image", own.string()},
        {"cutout", "kept with its image"},
        {"scan", "https://example.com/scan.png"},
        {"photo", "portrait_of_the_king.jpg"},
        {"items", nlohmann::json::array({
                      {{"image", outside.string()}, {"cutout", outside.string()}, {"label", "a"}},
                      {{"image", link_out.string()}, {"label", "b"}},
                      {{"photo", data_uri}, {"scan", {{"image", link_in.string()}}}},
                      {{"image", "data:image/"}, {"scan", 5}},
                      {{"photo", {{"url", own.string()}}}},
                  })},
        {"nested", {{"deeper", {{"photo", data.path().string()}}}}},
    };
    normalize_picture_props(props, data.path());

    // Objects that lose all their props stay as empty objects, so the items keep their number and
    // positions.
    const nlohmann::json expected = {
        {"image", own.string()},
        {"cutout", "kept with its image"},
        {"items", nlohmann::json::array({
                      {{"label", "a"}},
                      {{"label", "b"}},
                      {{"photo", data_uri}, {"scan", {{"image", link_in.string()}}}},
                      {{"image", "data:image/"}, {"scan", 5}},
                      nlohmann::json::object(),
                  })},
        {"nested", {{"deeper", nlohmann::json::object()}}},
    };
    EXPECT_EQ(props, expected) << props.dump(2);
}

// An empty path means that there is no folder, so it must not match as a prefix of every path:
// even an existing file is dropped.
TEST(MotionPictureProps, WithoutADataFolderOnlyImageDataStays) {
    test::TempDir data;
    const auto own = data.path() / "a.png";
    ASSERT_TRUE(base::write_file_atomic(own, "png"));
    nlohmann::json props = {{"image", own.string()}, {"photo", "data:image/jpeg;base64,AAAA"}};
    normalize_picture_props(props, fs::path());
    EXPECT_EQ(props, (nlohmann::json{{"photo", "data:image/jpeg;base64,AAAA"}}));
}

// Gives more facts than fit, each longer than the cut, so that both limits take effect in one
// block.
TEST(MotionResearchFacts, LongFactsAreCutAndTheBlockStopsPastItsLimit) {
    production::Production production;
    production::Research research;
    for (int k = 0; k < 40; ++k) {
        production::ResearchFact fact;
        // The remainder keeps the letters within a to z: fact 26 starts again at a.
        fact.text = std::string(300, static_cast<char>('a' + k % 26));
        fact.confidence = "likely";
        research.facts.push_back(std::move(fact));
    }
    production.research = research;
    const auto block = research_facts_block(production);

    std::size_t facts = 0;
    std::size_t at = 0;
    // Each match starts at the newline before a dash. The search for the end starts one byte
    // later, and the newline it finds may open the next fact, so the loop goes on from that
    // newline and not from behind it.
    while ((at = block.find("\n- ", at)) != std::string::npos) {
        const auto end = block.find('\n', at + 1);
        // Skips the three bytes of the newline, dash and space, so 260 is the length of the line's
        // text, cut from 300 letters.
        EXPECT_EQ(end - (at + 3), 260u);
        ++facts;
        at = end;
    }
    // Each fact line is 263 bytes: the block passes 5,000 bytes with the 19th and stops there.
    EXPECT_EQ(facts, 19u);
    // The 19 fact lines alone make 19 × 263 = 4,997 bytes, so passing 5,000 also takes the text
    // around them.
    EXPECT_GT(block.size(), 5000u);
    EXPECT_TRUE(block.ends_with("\n\n"));
}

// The motion step's report with the installed catalogue's hints: the shots the report keeps stay
// in the scenes it hands over.
TEST(MotionDesignReport, TheStepsReportKeepsShotsInTheStoryboardScenes) {
    // Only sc1 has a video, 6 of the 10 seconds. A full-screen graphic over it would leave no
    // video at all, which is below the 35 % in the message, so the report switches its mode back
    // to footage in this same vector.
    std::vector<production::StoryScene> scenes(2);
    scenes[0].id = "sc1";
    scenes[0].duration_sec = 6;
    // The optional has to hold an asset before the next line reaches into it.
    scenes[0].asset = production::SceneAsset{};
    scenes[0].asset->candidate.kind = "video";
    scenes[0].visual_mode = "graphic";
    scenes[1].id = "sc2";
    scenes[1].duration_sec = 4;
    std::vector<std::string> log;
    report_content_mix(scenes, share_targets(profiles::video_type_profile("explainer")),
                       [&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(scenes[0].visual_mode, "footage");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "sc1: shot kept instead of a full-screen graphic (video would otherwise drop below 35 %)");
}

}  // namespace
}  // namespace qb::motion_design
