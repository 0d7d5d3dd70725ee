// The asset download against real parts: fake HTTPS hosts behind the sources' real names, the
// real ffmpeg and ffprobe (or a wrapped ffmpeg that refuses to encode), the loopback relay in
// front of every remote segment and a virtual clock for the patient retries.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "assets/assets.hpp"
#include "assets/download.hpp"
#include "base/base.hpp"
#include "cloud/cloud.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "http/http.hpp"
#include "http/range_relay.hpp"
#include "platform/platform.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace qb::assets {
namespace download_test {
namespace {

namespace fs = std::filesystem;

// Lets ffmpeg draw a single frame of its test pattern, in the format that the name's extension
// selects. A failed run is recorded without stopping the test, and a file that can't be read gives
// an empty string.
std::string make_picture(const fs::path& dir, std::string_view name, int width, int height) {
    auto out = dir / std::string(name);
    auto run = platform::run_process(
        {.argv = {test::system_ffmpeg().string(), "-v", "error", "-y", "-f", "lavfi", "-i",
                  fmt::format("testsrc2=size={}x{}:duration=1", width, height), "-frames:v", "1", out.string()}},
        std::chrono::seconds(60));
    EXPECT_TRUE(run && run->exit.success());
    auto bytes = base::read_file(out);
    return bytes ? *bytes : std::string();
}

// An unreadable file fails the check and gives an empty string, so a comparison that follows still
// runs.
std::string file_bytes(const fs::path& path) {
    auto bytes = base::read_file(path);
    EXPECT_TRUE(bytes) << path;
    return bytes ? *bytes : std::string();
}

// The id is put together first, because provider and url are moved from right after it. The
// licence is CC0, so a test about licences has to overwrite it.
AssetCandidate candidate(std::string provider, std::string kind, std::string url) {
    AssetCandidate c;
    c.id = provider + ":" + url;
    c.provider = std::move(provider);
    c.kind = std::move(kind);
    c.url = std::move(url);
    c.license = "CC0";
    c.query = "harbour";
    return c;
}

// With the error code, a directory that does not exist gives an empty list instead of a throw, so
// a download refused before the cache was created also counts as leaving no files. The order of
// the entries is unspecified; callers compare the size or a single entry.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) out.push_back(entry.path());
    return out;
}

// Gives each test its own directory, hosts and cache path, plus one short clip and one still as
// the bytes that the hosts serve. Tests register replies by path and build links with url_on, so a
// candidate carries the real host name while its request ends at the fake service.
class AssetDownload : public ::testing::Test {
protected:
    void SetUp() override {
        auto video = test::make_video(temp.path(), "clip.mp4", {.duration_sec = 3, .width = 320, .height = 180});
        ASSERT_TRUE(video);
        clip = file_bytes(*video);
        jpeg = make_picture(temp.path(), "still.jpg", 320, 180);
        // Only the path is set; the directory is not created here, so the first download starts
        // without one.
        cache = temp.path() / "asset-cache";
    }

    // Declared ahead of hosts: members are built in this order and destroyed in reverse, so the
    // seam is there before the fake service starts and outlives it.
    test::CleanHttpSeam seam;
    test::TempDir temp;
    // One TLS service answers for all six names. Replies are registered by path without a host, so
    // paths must differ between sources within a test.
    test::FakeService hosts{{.tls = true,
                             .hosts = {"upload.wikimedia.org", "tile.loc.gov", "images-assets.nasa.gov", "archive.org",
                                       "images.pexels.com", "cdn.pixabay.com"}}};
    std::string clip;
    std::string jpeg;
    fs::path cache;
};

TEST_F(AssetDownload, EverySourceLandsAFileFfprobeReadsAndASecondCallSendsNothing) {
    hosts.on("GET", "/wikipedia/commons/thumb/a/ab/Harbour.jpg/1920px-Harbour.jpg", test::FakeReply::bytes(jpeg));
    hosts.on("GET", "/image-services/iiif/service:pnp:det:4a00000/full/pct:100/0/default.jpg",
             test::FakeReply::bytes(jpeg));
    hosts.on("GET", "/video/harbour~orig.mp4", test::FakeReply::bytes(clip));
    hosts.on("GET", "/download/harbour1950/harbour.mp4", test::FakeReply::bytes(clip));
    hosts.on("GET", "/photos/1/pexels-photo-1.jpeg", test::FakeReply::bytes(jpeg));
    hosts.on("GET", "/video/2020/01/01/harbour_medium.mp4", test::FakeReply::bytes(clip));

    // The order matters further down, where first[4] is the pexels picture. Only the nasa and
    // archive links carry a time range, and both ranges lie within the three-second clip.
    std::vector<AssetCandidate> list = {
        candidate("wikimedia", "image",
                  hosts.url_on("upload.wikimedia.org", "/wikipedia/commons/thumb/a/ab/Harbour.jpg/1920px-Harbour.jpg")),
        candidate(
            "loc", "image",
            hosts.url_on("tile.loc.gov", "/image-services/iiif/service:pnp:det:4a00000/full/pct:100/0/default.jpg")),
        candidate("nasa", "video", hosts.url_on("images-assets.nasa.gov", "/video/harbour~orig.mp4#t=0.5,1.5")),
        candidate("archive", "video", hosts.url_on("archive.org", "/download/harbour1950/harbour.mp4#t=1.0,2.2")),
        candidate("pexels", "image", hosts.url_on("images.pexels.com", "/photos/1/pexels-photo-1.jpeg")),
        candidate("pixabay", "video", hosts.url_on("cdn.pixabay.com", "/video/2020/01/01/harbour_medium.mp4")),
    };
    std::vector<DownloadedAsset> first;
    for (const auto& c : list) {
        std::vector<double> fractions;
        auto got =
            download_asset_candidate(c, cache, test::system_ffprobe(), [&](double f) { fractions.push_back(f); });
        ASSERT_TRUE(got) << c.provider << ": " << got.error().display();
        auto probe = ffmpeg::probe_media_file(test::system_ffprobe(), got->file);
        ASSERT_TRUE(probe) << c.provider;
        EXPECT_EQ(probe->video_streams, 1u) << c.provider;
        EXPECT_EQ(got->sha256, *base::sha256_file_hex(got->file));
        ASSERT_FALSE(fractions.empty());
        // Turning bytes into a fraction stops at 0.99, as the CacheNames test shows, so the
        // closing 1.0 is a report of its own.
        EXPECT_EQ(fractions.back(), 1.0);
        // Links with a range are cut to length. For the archive link, 1.0 to 2.2 is 1.2 seconds,
        // so anything from 1.0 to 1.4 passes; the tolerance leaves room for whole frames.
        if (auto range = parse_time_fragment(c.url)) {
            EXPECT_EQ(got->file.extension(), ".mp4");
            ASSERT_TRUE(probe->duration_sec);
            EXPECT_NEAR(*probe->duration_sec, range->duration_sec, 0.2) << c.provider;
            // The segment is fetched with audio switched off, so it has no audio stream whatever
            // the source holds.
            EXPECT_EQ(probe->audio_streams, 0u);
        }
        first.push_back(*got);
    }
    EXPECT_EQ(first[4].file.extension(), ".jpg");  // ".jpeg" is cached as "jpg"

    // Counted after the first round, so an equal count at the end means that all six repeated
    // calls were answered from the cache.
    auto seen = hosts.requests().size();
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto again = download_asset_candidate(list[i], cache, test::system_ffprobe());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->file, first[i].file);
        EXPECT_EQ(again->sha256, first[i].sha256);
    }
    EXPECT_EQ(hosts.requests().size(), seen);
    // Nothing but the final files is left in the cache.
    EXPECT_EQ(files_in(cache).size(), list.size());
}

// The two links differ only after the '#', so the fragment has to take part in the cache name.
// Without it, the second range would be answered with the first one's file.
TEST_F(AssetDownload, RangesOfOneVideoAreFilesOfTheirOwn) {
    hosts.on("GET", "/video/harbour~orig.mp4", test::FakeReply::bytes(clip));
    auto base = hosts.url_on("images-assets.nasa.gov", "/video/harbour~orig.mp4");
    auto a = download_asset_candidate(candidate("nasa", "video", base + "#t=0.0,1.0"), cache, test::system_ffprobe());
    auto b = download_asset_candidate(candidate("nasa", "video", base + "#t=1.0,2.0"), cache, test::system_ffprobe());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->file, b->file);
}

TEST_F(AssetDownload, ALargePictureEndsScaledDownAndALargeOneWithinTheLimitIsKept) {
    hosts.on("GET", "/photos/big.jpg", test::FakeReply::bytes(make_picture(temp.path(), "big.jpg", 6000, 4000)));
    hosts.on("GET", "/photos/fine.png", test::FakeReply::bytes(make_picture(temp.path(), "fine.png", 4000, 3000)));
    auto big =
        download_asset_candidate(candidate("pexels", "image", hosts.url_on("images.pexels.com", "/photos/big.jpg")),
                                 cache, test::system_ffprobe());
    ASSERT_TRUE(big) << big.error().display();
    auto probe = ffmpeg::probe_media_file(test::system_ffprobe(), big->file);
    ASSERT_TRUE(probe);
    // 6000x4000 is brought down to a width of 4000. The height would be 4000 * 4000 / 6000 =
    // 2666.7 and must come out even, so 2666 and 2668 both pass.
    EXPECT_EQ(probe->width, 4000);
    EXPECT_EQ(probe->height.value_or(1) % 2, 0);
    EXPECT_NEAR(static_cast<double>(probe->height.value_or(0)), 2667, 2);
    EXPECT_EQ(files_in(cache), std::vector<fs::path>{big->file});  // the full-size file is gone

    // At 4000x3000 the width is exactly at the limit, which still counts as within it: the file
    // keeps its size and its PNG format.
    auto fine =
        download_asset_candidate(candidate("pexels", "image", hosts.url_on("images.pexels.com", "/photos/fine.png")),
                                 cache, test::system_ffprobe());
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->file.extension(), ".png");
    auto kept = ffmpeg::probe_media_file(test::system_ffprobe(), fine->file);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->width, 4000);
}

// The sound is served under a .jpg name, so only a look at the streams can tell that it is no
// picture. The rejected file must leave the cache, or a later call could take it for a finished
// download.
TEST_F(AssetDownload, AnAudioOnlyPictureFailsAndLeavesNoFile) {
    auto wav = test::make_wav(temp.path());
    ASSERT_TRUE(wav);
    hosts.on("GET", "/photos/tone.jpg", test::FakeReply::bytes(file_bytes(*wav)));
    auto got =
        download_asset_candidate(candidate("pexels", "image", hosts.url_on("images.pexels.com", "/photos/tone.jpg")),
                                 cache, test::system_ffprobe());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(got.error().message(), "The downloaded file contains no picture.");
    EXPECT_TRUE(files_in(cache).empty());
}

TEST_F(AssetDownload, EightThreadsFetchingOneLinkAllGetTheSameWholeFile) {
    hosts.on("GET", "/video/same.mp4", test::FakeReply::bytes(clip));
    auto c = candidate("pixabay", "video", hosts.url_on("cdn.pixabay.com", "/video/same.mp4"));
    // Each thread writes only its own slot, so no lock is needed, and the optional tells a slot
    // that was left empty from a download that failed. The vector must not change size while the
    // threads run.
    std::vector<std::optional<Result<DownloadedAsset>>> results(8);
    {
        // Leaving this block destroys the jthreads, which joins them, so the results are read only
        // after all eight have finished.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < results.size(); ++i)
            threads.emplace_back([&, i] { results[i] = download_asset_candidate(c, cache, test::system_ffprobe()); });
    }
    for (auto& r : results) {
        ASSERT_TRUE(r && *r) << (r && !*r ? (*r).error().display() : "");
        EXPECT_EQ((*r)->file, (*results[0])->file);
        EXPECT_EQ((*r)->sha256, base::sha256_hex(clip));
    }
    // Compares the whole content, so a file mixed from several writers or cut short would fail.
    // The single cache entry then shows that no thread left a partial file behind.
    EXPECT_EQ(file_bytes((*results[0])->file), clip);
    EXPECT_EQ(files_in(cache).size(), 1u);
}

TEST_F(AssetDownload, AFailingThumbnailLandsFromASmallerRenditionAfterTheWaits) {
    // Takes over the waiting and records it, so the 4 + 20 + 8 = 32 seconds below don't really
    // pass.
    test::FakeClock clock;
    auto thumb = "/wikipedia/commons/thumb/a/ab/Harbour.jpg/";
    hosts.on("GET", std::string(thumb) + "1920px-Harbour.jpg", test::FakeReply::text("gone", 404));
    hosts.on("GET", std::string(thumb) + "960px-Harbour.jpg", test::FakeReply::bytes(jpeg));
    auto c = candidate("wikimedia", "image",
                       hosts.url_on("upload.wikimedia.org", std::string(thumb) + "1920px-Harbour.jpg"));
    auto got = download_asset_with_thumb_fallback(c, cache, test::system_ffprobe());
    ASSERT_TRUE(got) << got.error().display();
    // The bytes come from the 960 px link, but they are stored under the name of the candidate's
    // own 1920 px link. A later call for the same candidate can then find them.
    EXPECT_EQ(got->file, asset_cache_names(c, cache).main);
    EXPECT_EQ(file_bytes(got->file), jpeg);
    // Keeps the waits of four seconds or more and drops shorter sleeps, which are not part of this
    // check. The order of the three that remain is checked as well.
    std::vector<std::chrono::milliseconds> long_waits;
    for (auto wait : clock.sleeps())
        if (wait >= std::chrono::seconds(4)) long_waits.push_back(wait);
    EXPECT_EQ(long_waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(4), std::chrono::seconds(20),
                                                                  std::chrono::seconds(8)}));
    // The renditions are tried from large to small and the first that lands ends the search, so
    // 640 px is not asked for once 960 px has worked.
    EXPECT_EQ(hosts.count(std::string(thumb) + "640px-Harbour.jpg"), 0u);
}

TEST_F(AssetDownload, ASegmentServerThatRefusesEncodingStillGivesTheSegmentByStreamCopy) {
    hosts.on("GET", "/download/harbour1950/harbour.mp4", test::FakeReply::bytes(clip));
    auto bin = temp.path() / "bin";
    fs::create_directories(bin);
    // The download is given only the path of ffprobe, so the real ffprobe is linked into the same
    // directory as the wrapper, which stands next to it as ffmpeg.
    fs::create_symlink(test::system_ffprobe(), bin / "ffprobe");
    // The script looks through its arguments: if one is libx264 it prints an error and exits with
    // 1, otherwise it becomes the real ffmpeg with the same arguments. Encoding therefore fails
    // while a stream copy works. The doubled braces are fmt's way to write single ones.
    test::write_fake_tool(bin / "ffmpeg", fmt::format("for a in \"$@\"; do [ \"$a\" = libx264 ] && {{ echo 'Unknown "
                                                      "encoder libx264' >&2; exit 1; }}; done\nexec '{}' \"$@\"\n",
                                                      test::system_ffmpeg().string()));
    auto c = candidate("archive", "video", hosts.url_on("archive.org", "/download/harbour1950/harbour.mp4#t=0.0,2.0"));
    auto got = download_asset_candidate(c, cache, bin / "ffprobe");
    ASSERT_TRUE(got) << got.error().display();
    auto probe = ffmpeg::probe_media_file(test::system_ffprobe(), got->file);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->video_streams, 1u);
}

TEST_F(AssetDownload, ARateLimitedSegmentCoolsItsHostDown) {
    hosts.on("GET", "/download/busy/busy.mp4", test::FakeReply::text("slow down", 429));
    auto c = candidate("archive", "video", hosts.url_on("archive.org", "/download/busy/busy.mp4#t=0.0,1.0"));
    auto got = download_asset_candidate(c, cache, test::system_ffprobe());
    ASSERT_FALSE(got);
    // The first failure is reported as a tool error although its cause is the host's 429 answer.
    EXPECT_EQ(got.error().kind(), ErrorKind::Tool);
    EXPECT_TRUE(got.error().message().starts_with("Downloading the video segment failed: "));
    // The cooldown is kept per host name outside the fixture's own members. Other tests here use
    // archive.org too and would be refused if it were still active when they start.
    EXPECT_TRUE(http::host_in_cooldown("archive.org"));
    // The second call fails on the cooldown itself, as its different message shows. It doesn't get
    // as far as the segment.
    auto again = download_asset_candidate(c, cache, test::system_ffprobe());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "archive.org: temporarily skipped (rate limit)");
    EXPECT_TRUE(files_in(cache).empty());
}

TEST_F(AssetDownload, UnlicensedAndLocalCandidatesAreRefusedBeforeAnyRequest) {
    // A reply is registered although none may be fetched: a request that slipped through would
    // succeed and show up in the log, which must be empty at the end.
    hosts.on("GET", "/photos/gfdl.jpg", test::FakeReply::bytes(jpeg));
    auto gfdl = candidate("wikimedia", "image", hosts.url_on("images.pexels.com", "/photos/gfdl.jpg"));
    gfdl.license = "GFDL";
    auto got = download_asset_candidate(gfdl, cache, test::system_ffprobe());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::Invalid);
    EXPECT_NE(got.error().message().find("GFDL"), std::string::npos);
    // The fallback is no way around the licence: no smaller rendition may be tried for a refused
    // candidate.
    EXPECT_FALSE(download_asset_with_thumb_fallback(gfdl, cache, test::system_ffprobe()));

    // This candidate has the helper's CC0 licence, so the address alone is the reason for the
    // refusal.
    auto local = candidate("pexels", "image", hosts.local_url("/photos/gfdl.jpg"));
    auto refused = download_asset_candidate(local, cache, test::system_ffprobe());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "The address points to the local network – not allowed.");
    EXPECT_EQ(hosts.requests().size(), 0u);
}

TEST_F(AssetDownload, TheStandInsOwnFilesPassTheGuardAndNoOtherLocalAddressDoes) {
    test::FakeService standin;
    test::FakeService other;
    standin.on("GET", "/files/stock.jpg", test::FakeReply::bytes(jpeg));
    other.on("GET", "/files/stock.jpg", test::FakeReply::bytes(jpeg));
    // The session's base address is what sets the two local services apart: standin is the one it
    // names, other is just another local port.
    auto session =
        std::make_shared<cloud::CloudSession>(std::make_shared<test::MemoryCredentialStore>(), standin.local_url(""));
    cloud::install_cloud_session(session);
    auto got = download_asset_candidate(candidate("pexels", "image", standin.local_url("/files/stock.jpg")), cache,
                                        test::system_ffprobe());
    auto refused = download_asset_candidate(candidate("pexels", "image", other.local_url("/files/stock.jpg")), cache,
                                            test::system_ffprobe());
    // Taken out before the first ASSERT, because a failing ASSERT leaves the test at once and
    // would leave the process-wide session to the tests that follow.
    cloud::install_cloud_session(nullptr);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(file_bytes(got->file), jpeg);
    ASSERT_FALSE(refused);
    EXPECT_EQ(other.requests().size(), 0u);
}

TEST(CacheNames, ExtensionsFollowTheLinkAndTheKind) {
    struct Case {
        std::string kind;
        std::string url;
        std::string extension;
    };
    // The extension comes from the last part of the path, in lower case, with query and fragment
    // left out: b.webp?x=1.png#frag gives webp. JPEG becomes jpg. A missing, hidden-file or
    // unsupported extension falls back to the kind, jpg for images and mp4 for videos. The webm
    // link with a time range gives mp4 even though its kind is image.
    const std::vector<Case> cases = {
        {"image", "https://h.example/a/B.JPEG", "jpg"},
        {"image", "https://h.example/a/b.svg", "jpg"},
        {"video", "https://h.example/a/b.svg", "mp4"},
        {"video", "https://h.example/a/.hidden", "mp4"},
        {"image", "https://h.example/a/.hidden", "jpg"},
        {"image", "https://h.example/a/b.webp?x=1.png#frag", "webp"},
        {"image", "https://h.example/clip.webm#t=1,2", "mp4"},
        {"video", "not a link", "mp4"},
        {"image", "https://h.example/a/b.", "jpg"},
    };
    for (const auto& c : cases) {
        AssetCandidate a;
        a.kind = c.kind;
        a.url = c.url;
        EXPECT_EQ(candidate_file_extension(a), c.extension) << c.url;
    }
    AssetCandidate a;
    a.kind = "image";
    a.url = "https://h.example/x.png";
    auto names = asset_cache_names(a, "/cache");
    // The key is the first 32 of the hash's 64 hex digits. Both names share it, so here main and
    // picture differ only in their extension.
    EXPECT_EQ(names.key, base::sha256_hex(a.url).substr(0, 32));
    EXPECT_EQ(names.main, fs::path("/cache") / (names.key + ".png"));
    EXPECT_EQ(names.picture, fs::path("/cache") / (names.key + ".jpg"));
    // Cuts at the first '#', so a second one goes with the rest.
    EXPECT_EQ(strip_url_fragment("a#b#c"), "a");
    EXPECT_EQ(strip_url_fragment("abc"), "abc");

    auto args = remote_segment_input_args("http://x/y", 1.5, 2);
    // The checks below go by position: the user agent is at index 5 and the tail begins at 10. An
    // option added ahead of them shifts both.
    EXPECT_EQ(args[5], http::user_agent());
    EXPECT_TRUE(http::user_agent().starts_with("ORVANTE/0.9.1"));
    // The order is part of the meaning for ffmpeg: -ss before -i seeks in the input, while -t
    // after it limits the output. Times are written with two decimals, 1.5 as 1.50. Sound,
    // subtitles and data are dropped, and only the first video stream is mapped.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 10, args.end()),
              (std::vector<std::string>{"-reconnect_delay_max", "4", "-ss", "1.50", "-i", "http://x/y", "-t", "2.00",
                                        "-an", "-sn", "-dn", "-map", "0:v:0"}));

    std::vector<double> seen;
    auto progress = report_fraction_progress([&](double f) { seen.push_back(f); });
    // 50 of 100 gives 0.5. 100 of 100 is held at 0.99, and a call without a known total reports
    // nothing, so three calls leave two values.
    progress(50, 100);
    progress(100, 100);
    progress(10, std::nullopt);
    EXPECT_EQ(seen, (std::vector<double>{0.5, 0.99}));
}

TEST(RangeRelay, AnswersOnlyItsTokenAndPassesStatusesAndRangesThrough) {
    test::CleanHttpSeam seam;
    test::FakeService host{{.tls = true, .hosts = {"media.example.org"}}};
    host.on("GET", "/v.bin", test::FakeReply::bytes("0123456789"));
    auto relay = http::RangeRelay::start(host.url("/v.bin"));
    ASSERT_TRUE(relay);
    http::Request ranged;
    ranged.url = (*relay)->address();
    // The relay listens on the local machine, which a guarded request may not reach, so the test's
    // own requests need the wider reach.
    ranged.reach = http::Reach::any;
    // Both ends of a range are included: bytes 2 to 4 of 0123456789 are 234.
    ranged.headers = {{"Range", "bytes=2-4"}};
    auto response = http::http_client().send(ranged);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 206);
    EXPECT_EQ(*response->read_all(), "234");
    EXPECT_TRUE((*relay)->saw_status(206));

    http::Request wrong;
    // One extra character makes the path differ from the relay's token. The relay answers 404 by
    // itself, so the number of forwarded requests stays at one.
    wrong.url = (*relay)->address() + "x";
    wrong.reach = http::Reach::any;
    auto refused = http::http_client().send(wrong);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status(), 404);
    EXPECT_EQ((*relay)->forwarded(), 1u);
}

TEST(RangeRelay, ALocalTargetIsRefusedByTheGuardOnEveryRequest) {
    test::CleanHttpSeam seam;
    test::FakeService local;
    local.on("GET", "/v.bin", test::FakeReply::bytes("secret"));
    // Starting works even for a local target; the refusal comes with each request that is passed
    // on.
    auto relay = http::RangeRelay::start(local.local_url("/v.bin"));
    ASSERT_TRUE(relay);
    http::Request request;
    request.url = (*relay)->address();
    // The wider reach covers only the step to the relay. The relay's own request to the target
    // stays guarded, fails and comes back as 502, and the local service sees nothing.
    request.reach = http::Reach::any;
    auto response = http::http_client().send(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 502);
    EXPECT_EQ(local.requests().size(), 0u);
}

}  // namespace
}  // namespace download_test
}  // namespace qb::assets
