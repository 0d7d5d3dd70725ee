// The folders of test media made once per build: makers of the same folder at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/base.hpp"
#include "support/media_maker.hpp"

namespace qb::test::shared_media_case {
namespace {

namespace fs = std::filesystem;

// Four makers ask for one new folder at once, each with a slow making: the files are made once,
// and every maker gets the same whole folder.
TEST(SharedMediaFolder, MakersAtTheSameTimeMakeItOnceAndAllGetIt) {
    const std::string recipe = "shared-media-case|" + base::new_uuid();
    std::atomic<int> made{0};
    const auto make = [&](const fs::path& own) -> Status {
        ++made;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ofstream(own / "made.txt") << recipe;
        return {};
    };
    std::vector<Result<fs::path>> folders(4, fail(AppError::other("not asked")));
    std::vector<std::thread> makers;
    for (auto& folder : folders)
        makers.emplace_back([&] { folder = shared_media_folder("shared-media-case", recipe, make); });
    for (auto& maker : makers) maker.join();
    EXPECT_EQ(made.load(), 1);
    ASSERT_TRUE(folders[0]) << folders[0].error().display();
    for (const auto& folder : folders) {
        ASSERT_TRUE(folder) << folder.error().display();
        EXPECT_EQ(*folder, *folders[0]);
        EXPECT_TRUE(fs::is_regular_file(*folder / "made.txt"));
    }
    // Nothing of the makers' own folders is left beside it.
    std::size_t beside = 0;
    for (const auto& entry : fs::directory_iterator(folders[0]->parent_path()))
        if (entry.path().filename().string().starts_with(folders[0]->filename().string() + "-")) ++beside;
    EXPECT_EQ(beside, 0u);
    std::error_code ec;
    fs::remove_all(*folders[0], ec);
    fs::remove(folders[0]->string() + ".lock", ec);
}

}  // namespace
}  // namespace qb::test::shared_media_case
