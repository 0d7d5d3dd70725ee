// The choice of an archive item's playable video files.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assets/clip_sources.hpp"

namespace qb::assets {
namespace {

using Json = nlohmann::json;

// Starts from a file that passes with rank 3 and applies the changes on top; a null removes the
// field. A table row can thus alter one thing and leave the rest acceptable.
Json file_with(Json changes) {
    Json file = {{"name", "film.mp4"}, {"format", "h.264"}, {"length", 30}, {"width", 640}, {"height", 480}};
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null())
            file.erase(key);
        else
            file[key] = value;
    }
    return file;
}

TEST(ArchiveFiles, EachFileIsACandidateOnlyWithAKnownFormatAnMp4NameAndEnoughLength) {
    struct Case {
        const char* what;
        Json changes;
        int rank;  // 0: left out
    };
    // Formats match letter for letter, so "H.264" and a trailing blank fail. The bounds are
    // inclusive: 6 s and a height of 1920 pass. Clock texts count in sixties, 01:35.30 being 95.3
    // s, and 1:75 is refused instead of read as 135 s. An unreadable length drops the file, but an
    // unreadable width does not.
    const std::vector<Case> cases = {
        {"plain h.264", Json::object(), 3},
        {"h.264 IA", {{"format", "h.264 IA"}}, 3},
        {"h.264 HD", {{"format", "h.264 HD"}}, 4},
        {"MPEG4", {{"format", "MPEG4"}}, 2},
        {"512Kb MPEG4", {{"format", "512Kb MPEG4"}}, 1},
        {"a capital H", {{"format", "H.264"}}, 0},
        {"a format with a trailing blank", {{"format", "h.264 "}}, 0},
        {"an unknown format", {{"format", "Ogg Video"}}, 0},
        {"a format that is no text", {{"format", 264}}, 0},
        {"no format", {{"format", nullptr}}, 0},
        {"upper-case .MP4 with the length as a text", {{"name", "Film.MP4"}, {"length", "12.5"}}, 3},
        {"an .ogv name", {{"name", "film.ogv"}}, 0},
        {"a name that is no text", {{"name", 4}}, 0},
        {"length exactly 6", {{"length", 6}}, 3},
        {"length under 6", {{"length", 5.9}}, 0},
        {"an unreadable length", {{"length", "about a minute"}}, 0},
        {"no length", {{"length", nullptr}}, 0},
        {"a clock length of minutes and seconds", {{"length", "01:35.30"}}, 3},
        {"a clock length of hours", {{"length", "1:02:05"}}, 3},
        {"a clock length under 6 s", {{"length", "00:05"}}, 0},
        {"a clock part of 60 or more", {{"length", "1:75"}}, 0},
        {"a fraction before the last part", {{"length", "1.5:20"}}, 0},
        {"an empty clock part", {{"length", "1::20"}}, 0},
        {"four clock parts", {{"length", "1:00:00:00"}}, 0},
        {"width 2560", {{"width", 2560}}, 0},
        {"height 1920 exactly", {{"height", 1920}}, 3},
        {"height as the text 2000", {{"height", "2000"}}, 0},
        {"an unreadable width", {{"width", "wide"}}, 3},
        {"no width and no height", {{"width", nullptr}, {"height", nullptr}}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto picked = pick_archive_video_files(Json::array({file_with(c.changes)}));
        if (c.rank == 0) {
            EXPECT_TRUE(picked.empty());
        } else {
            // Guards picked[0]. A failure here leaves the whole test at once, so the remaining
            // rows do not run.
            ASSERT_EQ(picked.size(), 1u);
            EXPECT_EQ(picked[0].rank, c.rank);
        }
    }
}

TEST(ArchiveFiles, SizesAndLengthAreReadFromNumbersOrTextsAndHeldToTheirRange) {
    auto picked = pick_archive_video_files(Json::array({
        file_with({{"name", "a.MP4"}, {"length", "12.5"}, {"width", "720"}, {"height", 576.9}}),
        file_with({{"name", "b.mp4"}, {"width", -20}, {"height", "junk"}}),
        Json("not a file"),
        file_with({{"name", "c.mp4"}, {"format", "h.264 HD"}, {"width", 1920}, {"height", 1080}}),
        file_with({{"name", "d.mp4"}, {"length", "1:02:05.5"}}),
    }));
    // The order follows the input: c.mp4 has the highest rank, 4, yet stays third, and the plain
    // text before it is skipped. Height 576.9 is cut to 576, width -20 and height "junk" become 0,
    // and 1:02:05.5 is 3600 + 120 + 5.5 = 3725.5 s.
    const std::vector<ArchiveFileCandidate> expected = {
        {"a.MP4", 12.5, 720, 576, 3},
        {"b.mp4", 30, 0, 0, 3},
        {"c.mp4", 30, 1920, 1080, 4},
        {"d.mp4", 3725.5, 640, 480, 3},
    };
    EXPECT_EQ(picked, expected);
    // An object in place of the array gives an empty list, not an exception.
    EXPECT_TRUE(pick_archive_video_files(Json::object()).empty());
}

}  // namespace
}  // namespace qb::assets
