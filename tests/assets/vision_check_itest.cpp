// The vision check against real parts: thumbnails from a fake encyclopedia host behind its real
// name, re-encoded by the real ffmpeg, frames of local files, and the director's call answered
// by the cloud stand-in (queued answers, or its own picture check).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agent_fixture.hpp"
#include "assets/vision_check.hpp"
#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "platform/platform.hpp"
#include "support/fake_service.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::assets::vision {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string make_picture(const fs::path& dir, int width, int height) {
    // The size is part of the name, so pictures of different sizes can share a folder; -y lets a
    // repeated size overwrite its file.
    auto out = dir / fmt::format("p{}x{}.jpg", width, height);
    auto run = platform::run_process(
        {.argv = {test::system_ffmpeg().string(), "-v", "error", "-y", "-f", "lavfi", "-i",
                  fmt::format("testsrc2=size={}x{}:duration=1", width, height), "-frames:v", "1", out.string()}},
        std::chrono::seconds(60));
    // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(run && run->exit.success());
    auto bytes = base::read_file(out);
    return bytes ? *bytes : std::string();
}

// The pixel size of a picture sent as a data address.
std::pair<std::int64_t, std::int64_t> data_url_size(const fs::path& dir, const std::string& url) {
    constexpr std::string_view prefix = "data:image/jpeg;base64,";
    // The message is cut to 40 characters, since a whole base64 picture would flood the test
    // output.
    EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
    auto bytes = base::base64_decode(std::string_view(url).substr(prefix.size()));
    // 0 × 0 matches no expected size, so a picture that does not decode or probe fails the
    // caller's comparison.
    if (!bytes) return {0, 0};
    // A fresh name for each call, as one test measures eight pictures in the same folder.
    auto file = dir / (base::new_uuid() + ".jpg");
    EXPECT_TRUE(base::write_file_atomic(file, *bytes));
    auto probe = ffmpeg::probe_media_file(test::system_ffprobe(), file);
    if (!probe) return {0, 0};
    return {probe->width.value_or(0), probe->height.value_or(0)};
}

// Adds a fake picture host and a ready candidate list to the agent fixture, whose temp, cancelled,
// context(), queue_answer() and sent() the tests use.
class VisionCheck : public agents::test::AgentStandinTest {
protected:
    // Odd candidates are videos and even ones images, which the request labels "video frame" and
    // "photo".
    std::vector<AssetCandidate> twelve() {
        std::vector<AssetCandidate> list(12);
        for (std::size_t i = 0; i < list.size(); ++i) {
            list[i].id = fmt::format("wikimedia:{}", i);
            list[i].provider = "wikimedia";
            list[i].kind = i % 2 ? "video" : "image";
            list[i].url = fmt::format("https://upload.wikimedia.org/full/{}.jpg", i);
            // Candidates 0 and 2 get no thumbnail, so the numbers shown to the model drift from
            // the indices: #1 is candidate 1, #2 is candidate 3, #3 is candidate 4.
            if (i != 0 && i != 2) list[i].thumb_url = upload.url(fmt::format("/thumb/{}.jpg", i));
            list[i].title = fmt::format("Desert dunes {}", i);
            list[i].query = "dunes";
        }
        return list;
    }

    // Declared before upload, so it is constructed first and destroyed last of the two.
    qb::test::CleanHttpSeam seam;
    qb::test::FakeService upload{{.tls = true, .hosts = {"upload.wikimedia.org"}}};
};

TEST_F(VisionCheck, TenAreFetchedThoseWithPicturesNumberedAndVerdictsMapBack) {
    auto picture = make_picture(temp.path(), 640, 360);
    // All twelve paths are served, so the zero requests for 10 and 11 checked below come from the
    // check's own limit of ten and not from a missing picture.
    for (int i = 0; i < 12; ++i) upload.on("GET", fmt::format("/thumb/{}.jpg", i), qb::test::FakeReply::bytes(picture));
    // The answer covers one number of the eight shown. Number 1 has to come back as candidate 1;
    // simply subtracting one would give candidate 0, which had no picture.
    queue_answer("director", {{"json",
                               {{"items", json::array({{{"n", 1},
                                                        {"score", 88},
                                                        {"sees", "dunes at dusk"},
                                                        {"subject", true},
                                                        {"action", true},
                                                        {"real", true},
                                                        {"other_event", false}}})}}}});
    auto agent = context();
    VisionContext check{agent, "Deserts of the world", ""};
    auto list = twelve();
    // The blanks around the line are deliberate: the request must carry it trimmed, and the empty
    // period must read "unknown".
    auto verdicts = verify_pictures_with_vision(check, "  The dunes move every year.  ", "sand dunes", list, false);
    ASSERT_TRUE(verdicts) << verdicts.error().display();
    // Pictures that the answer leaves out get no verdict, rather than one with score 0.
    ASSERT_EQ(verdicts->size(), 1u);
    EXPECT_EQ((*verdicts)[0].candidate, 1u);
    EXPECT_EQ((*verdicts)[0].score, 88);
    EXPECT_EQ(upload.count("/thumb/10.jpg") + upload.count("/thumb/11.jpg"), 0u);

    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 1u);
    const auto& body = bodies[0];
    EXPECT_EQ(body["purpose"], "director");
    EXPECT_EQ(body["maxTokens"], 1200);
    EXPECT_FALSE(body.contains("webSearch"));
    EXPECT_EQ(body["system"], picture_prompt());
    const auto& parts = body["parts"];
    // One heading part, then a label and an image for each of the eight pictures: 17 parts. Labels
    // sit at the odd indices and images at the even ones from 2 to 16.
    ASSERT_EQ(parts.size(), 1u + 2 * 8);
    EXPECT_EQ(parts[0]["text"],
              "TOPIC: Deserts of the world\nPERIOD: unknown\nLINE: \"The dunes move every year.\"\nMUST SHOW: sand "
              "dunes\n\nCANDIDATES:");
    EXPECT_EQ(parts[1]["text"], "#1: video frame from wikimedia \u2013 \"Desert dunes 1\"");
    EXPECT_EQ(parts[3]["text"], "#2: video frame from wikimedia \u2013 \"Desert dunes 3\"");
    EXPECT_EQ(parts[5]["text"], "#3: photo from wikimedia \u2013 \"Desert dunes 4\"");
    for (std::size_t k = 0; k < 8; ++k) {
        const auto& image = parts[2 + 2 * k];
        ASSERT_EQ(image["type"], "imageUrl");
        // The 640 × 360 picture arrives 384 wide with its shape kept: 384 × 360 / 640 = 216.
        EXPECT_EQ(data_url_size(temp.path(), image["url"].get<std::string>()),
                  (std::pair<std::int64_t, std::int64_t>{384, 216}));
    }
}

TEST_F(VisionCheck, TheStandInPassesATitleThatSharesWordsAndFailsOneThatSharesNone) {
    auto picture = make_picture(temp.path(), 320, 180);
    upload.on("GET", "/thumb/a.jpg", qb::test::FakeReply::bytes(picture));
    std::vector<AssetCandidate> list(2);
    list[0].provider = list[1].provider = "wikimedia";
    list[0].kind = list[1].kind = "image";
    // Both candidates share one picture, so the titles alone can make their scores differ.
    list[0].thumb_url = list[1].thumb_url = upload.url("/thumb/a.jpg");
    list[0].title = "Office building at night";
    list[1].title = "Fishing boats in the harbour";
    auto agent = context();
    VisionContext check{agent, "Old harbours", "1950s"};
    auto verdicts =
        verify_pictures_with_vision(check, "The boats came back to the harbour.", "fishing boats", list, false);
    ASSERT_TRUE(verdicts) << verdicts.error().display();
    ASSERT_EQ(verdicts->size(), 2u);
    // The better score comes first, so the second candidate leads the list.
    EXPECT_EQ((*verdicts)[0].candidate, 1u);
    EXPECT_GE((*verdicts)[0].score, 75);
    EXPECT_EQ((*verdicts)[1].candidate, 0u);
    EXPECT_LE((*verdicts)[1].score, 30);
    // Its score is below every limit already, so no note is added.
    EXPECT_EQ((*verdicts)[1].sees, "something the line does not name");
}

TEST_F(VisionCheck, NoPictureMeansNoCallAndALocalFileIsJudgedOnItsOwnFrame) {
    std::vector<AssetCandidate> none(3);
    // Only url is set and thumb_url stays empty, which leaves the check without a picture to show.
    for (auto& c : none) c.url = "https://upload.wikimedia.org/none.jpg";
    auto agent = context();
    VisionContext check{agent, "topic", ""};
    auto empty = verify_pictures_with_vision(check, "line", "subject", none, true);
    // Having nothing to judge is a success with an empty list, not an error, and the model is not
    // asked.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(sent().empty());

    auto video = qb::test::make_video(temp.path(), "excerpt.mp4", {.duration_sec = 2, .width = 320, .height = 180});
    ASSERT_TRUE(video);
    AssetCandidate local;
    local.kind = "video";
    local.url = video->string();
    local.duration_sec = 2;
    // With no thumb_url, the picture is a frame taken from the file that url names.
    auto thumb = candidate_thumbnail(local);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->media_type, "image/jpeg");
    // Small frames are scaled up to the same width: 320 × 180 becomes 384 × 216.
    EXPECT_EQ(data_url_size(temp.path(), "data:image/jpeg;base64," + thumb->base64),
              (std::pair<std::int64_t, std::int64_t>{384, 216}));
    local.url = (temp.path()).string();  // a folder is no picture
    EXPECT_FALSE(candidate_thumbnail(local));
}

TEST_F(VisionCheck, ACancelledCallIsTheResult) {
    auto picture = make_picture(temp.path(), 320, 180);
    upload.on("GET", "/thumb/a.jpg", qb::test::FakeReply::bytes(picture));
    std::vector<AssetCandidate> list(1);
    list[0].thumb_url = upload.url("/thumb/a.jpg");
    // Set before the check starts, while the thumbnail itself is served normally, so the cancel is
    // what ends the run.
    cancelled = true;
    auto agent = context();
    VisionContext check{agent, "topic", ""};
    auto got = verify_pictures_with_vision(check, "line", "subject", list, false);
    // The cancel comes back as an error, which a caller can tell apart from the empty list that
    // means no pictures.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::Cancelled);
}

}  // namespace
}  // namespace qb::assets::vision
