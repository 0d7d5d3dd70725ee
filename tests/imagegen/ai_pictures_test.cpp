// The pieces every run of AI pictures shares: the cut with an ellipsis, the notes of the stage
// summary and the worker threads in the job's cloud scope.
#include "imagegen/ai_pictures.hpp"

#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "cloud/cloud.hpp"

namespace qb::imagegen {
namespace {

// The limit covers the kept characters and the ellipsis comes on top, so "longer" cut at 4 becomes
// five characters. Text exactly at the limit stays whole. In the last case three characters are
// five bytes, so a cut by bytes would end elsewhere.
TEST(StillTexts, EllipsisCountsCharacters) {
    EXPECT_EQ(truncate_with_ellipsis("short", 5), "short");
    EXPECT_EQ(truncate_with_ellipsis("longer", 4), "long\u2026");
    EXPECT_EQ(truncate_with_ellipsis("\u017elu\u0165ou\u010dk\u00fd", 3), "\u017elu\u2026");
}

// New and cached pictures are added up, here 1 + 2 = 3, and the plural follows the sum. A count of
// zero gives no note at all.
TEST(StillTexts, NotesOfTheStageSummary) {
    AiImagesSummary one;
    one.new_images = 1;
    EXPECT_EQ(ai_picture_notes(one), std::vector<std::string>{"1 AI image"});
    AiImagesSummary more;
    more.new_images = 1;
    more.cached_images = 2;
    more.people = 2;
    EXPECT_EQ(ai_picture_notes(more), (std::vector<std::string>{"3 AI images", "2 person portraits"}));
    AiImagesSummary person;
    person.people = 1;
    EXPECT_EQ(ai_picture_notes(person), std::vector<std::string>{"1 person portrait"});
    EXPECT_TRUE(ai_picture_notes(AiImagesSummary{}).empty());
}

TEST(PictureWorkers, ThreeAtMostEachInTheJobsScopeWithItsCreditsHandedBack) {
    cloud::set_cloud_scope(cloud::CloudCallScope{"job-w", "premium", std::string("p-1")});
    // Empties this thread's counter first, so credits left from earlier work cannot slip into the
    // sum checked below.
    cloud::take_thread_credits();
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<std::optional<cloud::CloudCallScope>> scopes;
    run_picture_workers(10, [&] {
        cloud::thread_credit_counter() += 5;
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        scopes.push_back(cloud::current_cloud_scope());
    });
    // Ten pictures still start only three workers, none of them the calling thread. Each books 5
    // credits, and the caller finds 3 × 5 = 15 on its own counter afterwards.
    EXPECT_EQ(threads.size(), 3u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    for (const auto& scope : scopes) {
        ASSERT_TRUE(scope);
        EXPECT_EQ(scope->job_id, "job-w");
        EXPECT_EQ(scope->production_id, "p-1");
    }
    EXPECT_EQ(cloud::take_thread_credits(), 15);

    threads.clear();
    // Even with no pictures the work function runs on one thread, so it must cope with an empty
    // queue.
    run_picture_workers(0, [&] {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(threads.size(), 1u);
    // Clears the scope so that it does not outlive this test.
    cloud::set_cloud_scope(std::nullopt);
}

}  // namespace
}  // namespace qb::imagegen
