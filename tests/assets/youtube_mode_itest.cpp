// The licence gate reads the YouTube footage mode from the stored settings.
#include <gtest/gtest.h>

#include "assets/assets.hpp"
#include "db/db.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::assets {
namespace {

// Passes a YouTube candidate through check_asset_licence while the stored footage mode changes
// underneath it. The mode is reached through the global app state, so the order matters: it is
// read once before a state is published, and afterwards each row is saved to the database before
// it is read back.
AssetCandidate youtube_excerpt(std::string provider) {
    AssetCandidate candidate;
    candidate.id = provider + ":abc:12";
    candidate.provider = std::move(provider);
    candidate.license = "YouTube Standard License (short muted excerpt)";
    return candidate;
}

TEST(YoutubeFootageMode, TheGateFollowsTheStoredSetting) {
    // Before any state is published the settings cannot be read, and the mode is "any".
    ASSERT_FALSE(global_app_state());
    EXPECT_EQ(youtube_footage_mode(), "any");
    EXPECT_EQ(check_asset_licence(youtube_excerpt("youtube")), std::nullopt);

    test::TempDir dir;
    auto state = test::make_test_state(dir.path()).state;
    ASSERT_TRUE(state);
    ASSERT_TRUE(publish_global_app_state(state));

    struct Row {
        const char* stored;
        const char* mode;
    };
    // "cc" and "off" both refuse this candidate, because its licence is the standard one; "any"
    // lets it pass.
    for (auto row : {Row{"cc", "cc"}, Row{"off", "off"}, Row{"any", "any"}}) {
        auto settings = settings::default_app_settings();
        settings.youtube_footage = row.stored;
        ASSERT_TRUE(settings::save_settings(state->db, settings));
        EXPECT_EQ(youtube_footage_mode(), row.mode) << row.stored;
        EXPECT_EQ(youtube_regular_videos_allowed(), std::string_view(row.mode) == "any") << row.stored;
        auto verdict = check_asset_licence(youtube_excerpt("youtube"));
        if (std::string_view(row.mode) == "any")
            EXPECT_EQ(verdict, std::nullopt);
        else
            EXPECT_EQ(verdict, "regular YouTube videos are switched off") << row.stored;
        // The same licence text under another provider is refused in all three modes, so "any"
        // does not open the gate for it.
        EXPECT_EQ(check_asset_licence(youtube_excerpt("pexels")), "regular YouTube videos are switched off");
    }

    // An unreadable settings row counts as the defaults: "any".
    {
        // The inner block releases the connection before the mode is read from the database again.
        auto conn = state->db.lock();
        ASSERT_TRUE(db::kv_put(*conn, settings::settings_key, "{not json"));
    }
    EXPECT_EQ(youtube_footage_mode(), "any");
    // Stops the queue while the temporary folder still exists; dir is removed when the test ends.
    state->job_queue.close_and_join();
}

}  // namespace
}  // namespace qb::assets
