// The media records' JSON form and the thumbnail's moment.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "media/media.hpp"
#include "projects/projects.hpp"

namespace qb::media {
namespace {

// The dumped text is compared whole, so a moved, renamed or dropped key fails, and so does a
// changed number form: fps is set to 25 but must print as 25.0. The audio codec, bit rate,
// thumbnail and error are left unset here and must still appear, as null.
TEST(MediaRecords, ItemJsonHasEveryKeyInOrder) {
    MediaItem item;
    item.id = "m1";
    item.project_id = "p1";
    item.path = "/home/u/clip.mp4";
    item.file_name = "clip.mp4";
    item.size_bytes = 1234;
    item.status = MediaStatus::ready;
    item.duration_sec = 2.5;
    item.width = 320;
    item.height = 180;
    item.fps = 25;
    item.video_codec = "h264";
    item.audio_streams = 1;
    item.video_streams = 1;
    item.created_at = "2025-01-02T03:04:05.006Z";
    EXPECT_EQ(media_item_to_json(item).dump(),
              R"({"id":"m1","projectId":"p1","path":"/home/u/clip.mp4","fileName":"clip.mp4","sizeBytes":1234,)"
              R"("status":"ready","durationSec":2.5,"width":320,"height":180,"fps":25.0,"videoCodec":"h264",)"
              R"("audioCodec":null,"audioStreams":1,"videoStreams":1,"bitRate":null,"thumbnailPath":null,)"
              R"("error":null,"createdAt":"2025-01-02T03:04:05.006Z"})");
}

TEST(MediaRecords, ProjectJsonHasEveryKeyInOrder) {
    projects::ProjectSummary project{"p1", "Trip",      "2025-01-01T00:00:00.000Z", "2025-01-02T00:00:00.000Z", 0,
                                     0,    std::nullopt};
    EXPECT_EQ(projects::project_summary_to_json(project).dump(),
              R"({"id":"p1","name":"Trip","createdAt":"2025-01-01T00:00:00.000Z",)"
              R"("updatedAt":"2025-01-02T00:00:00.000Z","mediaCount":0,"totalDuration":0.0,"coverThumbnail":null})");
    // The same record with its cover and totals filled in: single keys are looked up now, since
    // the text above has already fixed their order.
    project.cover_thumbnail = "/data/thumbs/m1.jpg";
    project.total_duration_sec = 12.5;
    project.media_count = 3;
    auto json = projects::project_summary_to_json(project);
    EXPECT_EQ(json["coverThumbnail"], "/data/thumbs/m1.jpg");
    EXPECT_EQ(json["totalDuration"], 12.5);
    EXPECT_EQ(json["mediaCount"], 3);
}

TEST(MediaRecords, StatusTextsRoundTrip) {
    for (auto status : {MediaStatus::pending, MediaStatus::ready, MediaStatus::error, MediaStatus::missing})
        EXPECT_EQ(parse_media_status(media_status_text(status)), status);
    EXPECT_EQ(media_status_text(MediaStatus::missing), "missing");
    // Parsing is case-sensitive, and an unknown text gives no status rather than a default one.
    EXPECT_EQ(parse_media_status("Ready"), std::nullopt);
}

TEST(MediaRecords, ThumbnailIsTakenAtATenthOfTheLengthAtMostThirtySecondsIn) {
    struct Case {
        std::optional<double> duration_sec;
        double expected_sec;
    };
    // A tenth of 400 is 40, which is cut to 30; 300 lands on the limit exactly, and 12 gives 1.2.
    // A missing, zero or negative length gives 0, so the moment is never before the start.
    for (const auto& c : std::vector<Case>{
             {400.0, 30.0}, {300.0, 30.0}, {12.0, 1.2}, {2.0, 0.2}, {std::nullopt, 0.0}, {0.0, 0.0}, {-3.0, 0.0}}) {
        // A missing length shows as -1 in a failure's trace.
        SCOPED_TRACE(c.duration_sec.value_or(-1));
        EXPECT_DOUBLE_EQ(thumbnail_time_sec(c.duration_sec), c.expected_sec);
    }
}

}  // namespace
}  // namespace qb::media
