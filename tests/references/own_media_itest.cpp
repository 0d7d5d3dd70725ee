// The yt-dlp downloads against the system's yt-dlp and a loopback server, the licence re-check
// and the linked videos through fake yt-dlp programs, and the shots, cuts and collection of the
// user's own media on small generated videos.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assets/download.hpp"
#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "http/http.hpp"
#include "http/test_seam.hpp"
#include "platform/platform.hpp"
#include "references/own_media.hpp"
#include "support/fake_service.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/text_lines.hpp"
#include "videoplatform/youtube_search.hpp"
#include "videoplatform/ytdlp_downloads.hpp"

namespace qb::references {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Collects log lines in call order so that a test can compare them as one exact list. The function
// from logger() holds a pointer to this object, so the OwnLog must stay where it is and outlive
// whatever was given the logger.
struct OwnLog {
    std::vector<std::string> lines;
    Logger logger() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

// A video of solid colours one after another, each a hard cut from the one before.
fs::path make_colour_video(const fs::path& dir, const std::string& name,
                           const std::vector<std::pair<std::string, int>>& shots) {
    // The arguments are a list, not a shell line, so the brackets and semicolon-like characters of
    // the filter graph need no quoting. One lavfi input is added per shot, and input i must be
    // shot i because the graph refers to inputs by number.
    std::vector<std::string> argv = {test::system_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-y"};
    std::string graph;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i",
                                 fmt::format("color=c={}:s=160x90:r=25:d={}", shots[i].first, shots[i].second)});
        graph += fmt::format("[{}:v]", i);
    }
    // For white 5 s and black 5 s the graph becomes "[0:v][1:v]concat=n=2:v=1:a=0[v]": two video
    // inputs joined into one 10 s stream without sound. The count after n= has to equal the number
    // of labels before it.
    graph += fmt::format("concat=n={}:v=1:a=0[v]", shots.size());
    auto file = dir / name;
    argv.insert(argv.end(), {"-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast",
                             "-pix_fmt", "yuv420p", file.string()});
    // EXPECT is used because an ASSERT macro cannot leave a function that returns a value. After a
    // failed run the path is still returned, and the failure shows ffmpeg's own message or the
    // start error.
    auto out = platform::run_process({.argv = argv});
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    return file;
}

// A fake program that records each run's arguments, one a line and "<end>" after each run.
fs::path write_recording_tool(const fs::path& file, const fs::path& record, const std::string& body) {
    // The recording part stands before the body, so a run is written down even when the body exits
    // with an error. Records are appended, so several runs share one file in order. The record
    // path sits in single quotes and therefore must not contain one.
    return test::write_fake_tool(file, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() +
                                           "'; done\necho '<end>' >> '" + record.string() + "'\n" + body);
}

std::vector<std::vector<std::string>> recorded_own_runs(const fs::path& record) {
    // The list always ends with one open run that takes the next lines. Each "<end>" closes it and
    // opens another, so "--version", "<end>" gives {"--version"} and an empty run, and the last
    // pop_back leaves one. An empty record gives no runs at all.
    std::vector<std::vector<std::string>> runs(1);
    for (auto& line : test::lines_of(test::recorded_text(record))) {
        if (line == "<end>") {
            runs.emplace_back();
            continue;
        }
        runs.back().push_back(line);
    }
    runs.pop_back();
    return runs;
}

// The part of a fake yt-dlp that turns the "-o" template into the file stem it names.
constexpr std::string_view fake_output_stem =
    "out=''; prev=''\n"
    "for a in \"$@\"; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; done\n"
    "stem=$(printf '%s' \"$out\" | sed 's/[.]%(ext)s$//')\n";

// The search path holds nothing but bin-system under the test's folder. A test therefore decides
// by writing or not writing a yt-dlp there which program is found, and the programs installed on
// the machine play no part.
videoplatform::YtdlpSetup fake_setup(const fs::path& dir) {
    return {.data_dir = dir / "data",
            .release = {"2026.11.23", "https://github.com", ""},
            .path_value = (dir / "bin-system").string()};
}

// Lists the downloads under their temporary names. The check is on the prefix alone, so side files
// such as "ytseg-….mp4.part" count as well.
std::vector<std::string> stem_files(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms do not throw: a folder that cannot be opened gives an empty list. The
    // callers create the folder beforehand, so that an empty result speaks for the clean-up and
    // not for a missing folder.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("ytseg-")) names.push_back(it->path().filename().string());
    return names;
}

// ---------------------------------------------------------------- segments on the system's yt-dlp

struct ServedVideo {
    // Members are destroyed in reverse order of this list: the Ytdlp object goes first, and the
    // server goes before the directory that holds the file it serves.
    test::CleanHttpSeam seam;
    test::TempDir dir;
    test::FakeService server;
    fs::path video;
    std::unique_ptr<Ytdlp> ytdlp;

    // With `stall`, the index comes first and the server stops sending after 60 % of the file,
    // so that the download has begun writing its file when it hangs.
    explicit ServedVideo(bool stall = false) {
        auto made = test::make_video(dir.path(), "made.mp4", {.duration_sec = 30, .width = 320, .height = 180});
        EXPECT_TRUE(made) << made.error().display();
        video = dir.path() / "source.mp4";
        // Repacks the streams without encoding them again. "+faststart" moves the moov index in
        // front of the media data, which is what lets a reader that has only the first part of the
        // file know where the frames lie.
        auto remux = platform::run_process(
            {.argv = {test::system_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-y", "-i", made->string(),
                      "-c", "copy", "-movflags", "+faststart", video.string()}});
        EXPECT_TRUE(remux && remux->exit.success());
        auto reply = test::FakeReply::file(video);
        // The multiplication comes first because this is integer arithmetic: 1000 bytes give 600,
        // while 6 / 10 on its own would be 0.
        if (stall) reply.stall_after = fs::file_size(video) * 6 / 10;
        server.on("GET", "/source.mp4", reply);
        // HEAD gets a fresh reply without the stall, so in the stalling setup it is the GET alone
        // that hangs.
        server.on("HEAD", "/source.mp4", test::FakeReply::file(video));
        // Unlike fake_setup, this uses the real search path, because these tests run the installed
        // yt-dlp. getenv gives null when PATH is unset, and a std::string must not be built from
        // null, hence the empty fallback.
        const char* path = std::getenv("PATH");
        ytdlp = std::make_unique<Ytdlp>(
            videoplatform::YtdlpSetup{.data_dir = dir.path() / "data", .release = {}, .path_value = path ? path : ""});
        fs::create_directories(dir.path() / "out");
    }
};

// Runs the overload that takes a Ytdlp object, which accepts the loopback link, and asks for 4 s
// from second 12.5 of a 30 s source. The licence flag is false here, so no lookup is passed. The
// length may be off by 0.15 s, since a cut can only fall on whole frames.
TEST(OwnSystemYtdlp, ARangeBecomesAFastStartPictureOnlyClip) {
    ServedVideo served;
    auto destination = served.dir.path() / "out" / "clip.mp4";
    auto done = download_youtube_segment(*served.ytdlp, served.server.local_url("/source.mp4"), 12.5, 4, destination,
                                         test::system_ffmpeg(), false, 720);
    ASSERT_TRUE(done) << done.error().display();
    auto probe = ffmpeg::probe_media_file(test::system_ffprobe(), destination);
    ASSERT_TRUE(probe) << probe.error().display();
    EXPECT_NEAR(probe->duration_sec.value_or(0), 4.0, 0.15);
    EXPECT_EQ(probe->video_codec, "h264");
    EXPECT_EQ(probe->audio_streams, 0u);
    auto bytes = base::read_file(destination).value();
    // The names of the MP4 boxes are searched in the raw bytes. The index has to be found at all
    // before its place relative to the media data means anything.
    ASSERT_NE(bytes.find("moov"), std::string::npos);
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
    EXPECT_TRUE(stem_files(served.dir.path() / "out").empty());
    // The conversion writes to this work name beside the destination, so a leftover would show
    // that the finished clip was copied or that the clean-up was missed.
    EXPECT_FALSE(fs::exists(served.dir.path() / "out" / "clip.part.mp4"));

    // The public entry puts the link through the guard first, which refuses loopback.
    auto refused = videoplatform::download_youtube_segment(served.server.local_url("/source.mp4"), 12.5, 4,
                                                           served.dir.path() / "out" / "other.mp4",
                                                           test::system_ffmpeg(), false, 720);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "The address points to the local network \u2013 not allowed.");
}

TEST(OwnSystemYtdlp, AStallingServerTimesOutAndLeavesNoDownloadBehind) {
    ServedVideo served(true);
    auto destination = served.dir.path() / "out" / "clip.mp4";
    // Seconds 2 to 22 reach past what 60 % of a 30 s file can be expected to hold, so the run
    // cannot finish by itself and the limit of 2 s at the end of the call has to stop it.
    auto done = download_youtube_segment(*served.ytdlp, served.server.local_url("/source.mp4"), 2, 20, destination,
                                         test::system_ffmpeg(), false, 720, 2s);
    ASSERT_FALSE(done);
    // The marker is searched inside the message and not compared with all of it, because other
    // words may stand around it. It is what tells a timeout from any other failed download.
    EXPECT_NE(done.error().display().find(videoplatform::ytdlp_timeout_marker), std::string::npos)
        << done.error().display();
    EXPECT_TRUE(stem_files(served.dir.path() / "out").empty());
    EXPECT_FALSE(fs::exists(destination));
}

// ---------------------------------------------------------------- the licence re-check

// A videos.list answer for part "status" as the Data API gives it; no item for an id it does not
// know (a removed or private video).
std::string videos_status_answer(const std::string& id, std::optional<std::string> licence) {
    // Starts as an explicit array because a default json value is null. Without a licence the
    // answer then carries "items": [] and both counts in pageInfo are 0, since they are taken from
    // the size of this list.
    json items = json::array();
    if (licence)
        items.push_back({{"kind", "youtube#video"},
                         {"etag", "Xs3z"},
                         {"id", id},
                         {"status",
                          {{"uploadStatus", "processed"},
                           {"privacyStatus", "public"},
                           {"license", *licence},
                           {"embeddable", true},
                           {"publicStatsViewable", true},
                           {"madeForKids", false}}}});
    return json{{"kind", "youtube#videoListResponse"},
                {"etag", "Q2aT"},
                {"items", items},
                {"pageInfo", {{"totalResults", items.size()}, {"resultsPerPage", items.size()}}}}
        .dump();
}

// Each case gets its own folder, record, Ytdlp and search object, so runs and quota units count
// from zero. The API server is shared by all the cases, which is why its requests are counted as a
// difference.
TEST(OwnSegmentLicence, TheDataApiConfirmsCreativeCommonsAndYtdlpsNaIsNoAnswer) {
    test::CleanHttpSeam seam;
    test::FakeService api{{.tls = true, .hosts = {"www.googleapis.com"}}};
    test::TempDir media;
    auto source = test::make_video(media.path(), "fake.mp4", {.duration_sec = 2, .width = 160, .height = 90});
    ASSERT_TRUE(source) << source.error().display();
    const std::string link = "https://www.youtube.com/watch?v=abcdefghijk";
    // An error is the complete message, and it also means that no clip may exist. It does not
    // imply that nothing was downloaded: a refusal can come from the Data API before yt-dlp
    // starts, or from the licence yt-dlp prints after its run.
    struct Case {
        std::string name;
        bool key;                // a key to ask the Data API with
        test::FakeReply answer;  // the Data API's answer to videos.list
        std::string printed;     // yt-dlp's standard output
        std::string error;       // empty: the clip is made
        bool downloads;          // yt-dlp ran
    };
    const std::string unconfirmed = "The licence of the YouTube video could not be confirmed (";
    // The table fixes the order of the two checks. The Data API is asked first, and anything but a
    // confirmed Creative Commons licence ends the call without a download. "NA" or no output from
    // yt-dlp then changes nothing, whereas a named licence that does not fit still refuses the
    // finished download.
    const Case cases[] = {
        // What yt-dlp prints for every video of the platform today.
        {"creative commons", true, test::FakeReply::json(videos_status_answer("abcdefghijk", "creativeCommon")),
         "LICENSE:NA", "", true},
        {"creative commons, nothing printed", true,
         test::FakeReply::json(videos_status_answer("abcdefghijk", "creativeCommon")), "", "", true},
        {"standard licence", true, test::FakeReply::json(videos_status_answer("abcdefghijk", "youtube")), "LICENSE:NA",
         "The YouTube video is no longer under Creative Commons (standard licence) \u2013 not used.", false},
        {"no such video", true, test::FakeReply::json(videos_status_answer("abcdefghijk", std::nullopt)), "LICENSE:NA",
         unconfirmed + "the YouTube Data API does not list it) \u2013 not used.", false},
        {"no key", false, test::FakeReply::json(videos_status_answer("abcdefghijk", "creativeCommon")), "LICENSE:NA",
         unconfirmed + "no YouTube API key to ask the YouTube Data API) \u2013 not used.", false},
        {"quota gone", true,
         test::FakeReply::json(R"({"error":{"code":403,"message":"quota","errors":[{"message":"quota",)"
                               R"("domain":"youtube.quota","reason":"quotaExceeded"}]}})",
                               403),
         "LICENSE:NA",
         unconfirmed + "YouTube: today's free API quota is used up \u2013 Creative Commons videos are searched again "
                       "tomorrow.) \u2013 not used.",
         false},
        // A licence yt-dlp does name still counts when it is not reusable.
        {"printed non-commercial", true, test::FakeReply::json(videos_status_answer("abcdefghijk", "creativeCommon")),
         "LICENSE:Creative Commons Attribution-NonCommercial",
         "The YouTube video is no longer under Creative Commons (Creative Commons Attribution-NonCommercial) \u2013 "
         "not used.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api.on("GET", "/youtube/v3/videos", c.answer);
        test::TempDir dir;
        auto record = dir.path() / "calls";
        // The stem part has to come first because the copy uses $stem. The fake puts a real small
        // video where yt-dlp would, so the conversion after it works on true input, and then
        // prints the licence line, if the case has one.
        write_recording_tool(dir.path() / "bin-system" / "yt-dlp", record,
                             std::string(fake_output_stem) + "cp '" + source->string() + "' \"$stem.mp4\"\n" +
                                 (c.printed.empty() ? "" : "echo '" + c.printed + "'\n"));
        Ytdlp ytdlp(fake_setup(dir.path()));
        videoplatform::YoutubeSearch search(videoplatform::YoutubeSearchSetup{
            .data_dir = dir.path() / "data", .footage_mode = [] { return std::string("cc"); }});
        videoplatform::PlatformLicenceLookup lookup;
        // Without a key the lookup stays empty, and the call must refuse by itself without sending
        // a request. The lambda refers to search, which lives until the end of this round and so
        // outlasts the download.
        if (c.key) lookup = [&search](std::string_view id) { return search.youtube_video_licence("KEY", id); };
        auto destination = dir.path() / "out" / "clip.mp4";
        fs::create_directories(destination.parent_path());
        auto requests_before = api.requests().size();
        // The height asked for is 1440, but the format string expected below names 1080: the
        // larger request does not reach the selection.
        auto done = download_youtube_segment(ytdlp, link, 12.5, 4, destination, test::system_ffmpeg(), true, 1440,
                                             videoplatform::ytdlp_segment_limit, lookup);
        if (c.error.empty()) {
            ASSERT_TRUE(done) << done.error().display();
            EXPECT_EQ(ffmpeg::probe_media_file(test::system_ffprobe(), destination).value().audio_streams, 0u);
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().display(), c.error);
            EXPECT_FALSE(fs::exists(destination));
        }
        // Holds for every outcome, including the case where the video was downloaded in full and
        // then refused because of its printed licence.
        EXPECT_TRUE(stem_files(destination.parent_path()).empty());
        // One videos.list call of part "status" when there is a key, charged one unit.
        auto requests = api.requests();
        ASSERT_EQ(requests.size() - requests_before, c.key ? 1u : 0u);
        if (c.key) {
            EXPECT_EQ(requests.back().query, "part=status&id=abcdefghijk&key=KEY");
            // An answered call costs one unit, also when the list of videos is empty. The
            // quotaExceeded answer instead raises the local count to 10000, so the count reflects
            // what the service says and not just the calls made here.
            EXPECT_EQ(search.youtube_quota_units(), c.name == "quota gone" ? 10000u : 1u);
        }
        auto runs = recorded_own_runs(record);
        ASSERT_EQ(runs.size(), c.downloads ? 1u : 0u);
        if (!c.downloads) continue;
        // Cuts off the options that stand in front of every such run, leaving the 16 arguments
        // that belong to this download.
        std::vector<std::string> args(runs[0].begin() + std::size(videoplatform::ytdlp_fixed_options), runs[0].end());
        ASSERT_EQ(args.size(), 16u);
        // Index 10 is the value after "-o": three flags, then "-f", "--download-sections" and
        // "--ffmpeg-location" with one value each take 0 to 8, and "-o" itself is 9.
        auto output = args[10];
        EXPECT_TRUE(output.starts_with((destination.parent_path() / "ytseg-").string())) << output;
        EXPECT_TRUE(output.ends_with(".%(ext)s")) << output;
        // "ytseg-" has 6 characters and ".%(ext)s" has 8, so the full name is 46 long with 32
        // characters between them. That part is not known beforehand, so the value is replaced by
        // a fixed word before the whole list is compared.
        EXPECT_EQ(fs::path(output).filename().string().size(), std::string("ytseg-.%(ext)s").size() + 32);
        args[10] = "<template>";
        // The range is start and end, not start and length: 12.5 plus 4 gives "*12.50-16.50".
        // "--no-simulate" is needed because "--print" alone makes yt-dlp skip the download, and
        // "--" keeps the link from being read as an option.
        EXPECT_EQ(args,
                  (std::vector<std::string>{"--no-playlist", "--no-part", "--force-overwrites", "-f",
                                            "bv*[height<=1080][vcodec^=avc1]/bv*[height<=1080]/b[height<=1080]/bv*/b",
                                            "--download-sections", "*12.50-16.50", "--ffmpeg-location",
                                            test::system_ffmpeg().parent_path().string(), "-o", "<template>",
                                            "--no-simulate", "--print", "LICENSE:%(license)s", "--", link}));
    }
}

TEST(OwnSegmentLicence, AFailedRunAndAFileThatIsNotAVideoAreWorded) {
    test::TempDir dir;
    auto record = dir.path() / "calls";
    // One fake serves both halves: it looks at the output path, so the folder name "fail" chooses
    // the failing run. That run leaves a .part file behind on purpose, to give the clean-up
    // something to remove, while the other run succeeds with a file that is plain text.
    write_recording_tool(dir.path() / "bin-system" / "yt-dlp", record,
                         std::string(fake_output_stem) +
                             "case \"$out\" in *fail*) echo 'ERROR: [youtube] x: Video unavailable' >&2; "
                             "echo part > \"$stem.mp4.part\"; exit 1;; esac\n"
                             "echo 'not a video' > \"$stem.mp4\"\n");
    Ytdlp ytdlp(fake_setup(dir.path()));
    fs::create_directories(dir.path() / "fail");
    auto failed = download_youtube_segment(ytdlp, "https://www.youtube.com/watch?v=abcdefghijk", 0, 4,
                                           dir.path() / "fail" / "clip.mp4", test::system_ffmpeg(), false, 720);
    ASSERT_FALSE(failed);
    // The "ERROR: [youtube] " at the start of yt-dlp's line is dropped and the rest is kept as the
    // reason.
    EXPECT_EQ(failed.error().display(), "Downloading the YouTube segment failed: x: Video unavailable");
    EXPECT_TRUE(stem_files(dir.path() / "fail").empty());

    fs::create_directories(dir.path() / "bad");
    // yt-dlp reports success here, so the failure comes one step later, when ffmpeg reads the text
    // file. Just the start of the message is compared, as the rest depends on ffmpeg.
    auto unreadable = download_youtube_segment(ytdlp, "https://www.youtube.com/watch?v=abcdefghijk", 0, 4,
                                               dir.path() / "bad" / "clip.mp4", test::system_ffmpeg(), false, 720);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().display().starts_with("Converting the YouTube segment failed: "))
        << unreadable.error().display();
    EXPECT_TRUE(stem_files(dir.path() / "bad").empty());
    EXPECT_FALSE(fs::exists(dir.path() / "bad" / "clip.part.mp4"));
    EXPECT_FALSE(fs::exists(dir.path() / "bad" / "clip.mp4"));
}

// ---------------------------------------------------------------- shots and cuts

TEST(OwnShots, ThreeHardCutsGiveThePiecesOfTheRuleAndASecondCallReadsTheCache) {
    test::TempDir dir;
    // The shots lie at 0–5, 5–16, 16–19 and 19–30 s, and neighbours differ clearly in brightness
    // so that each border is found as a cut.
    auto video = make_colour_video(dir.path(), "cuts.mp4", {{"white", 5}, {"black", 11}, {"gray", 3}, {"white", 11}});
    auto own = dir.path() / "own";
    fs::create_directories(own);
    OwnLog log;
    OwnVideoSource source{.key = "k1", .path = video, .name = "cuts.mp4", .log = log.logger()};
    auto shots = detect_own_shots(source, own, test::system_ffmpeg(), test::system_ffprobe());
    ASSERT_TRUE(shots) << shots.error().display();
    std::vector<std::string> got;
    for (const auto& c : *shots) got.push_back(c.id + " " + c.url.substr(c.url.find('#')) + " " + *c.title);
    // A piece starts 0.3 s after its shot and ends 0.2 s before the shot does, or after 6 s: 0–5
    // gives 0.3–4.8 and 5–16 gives 5.3–11.3. The id carries the start in tenths of a second, so
    // 5.3 becomes 53, and the title rounds times down to whole seconds, so 4.8 shows as 0:04.
    EXPECT_EQ(got, (std::vector<std::string>{"user:k1:3 #t=0.3,4.8 cuts.mp4 [0:00\u20130:04]",
                                             "user:k1:53 #t=5.3,11.3 cuts.mp4 [0:05\u20130:11]",
                                             "user:k1:163 #t=16.3,18.8 cuts.mp4 [0:16\u20130:18]",
                                             "user:k1:193 #t=19.3,25.3 cuts.mp4 [0:19\u20130:25]"}));
    // Each piece has its own preview, named by the video's key and the same tenths as in the id;
    // two pieces of one video therefore never share a picture.
    for (const char* tenths : {"3", "53", "163", "193"}) {
        auto preview = own / fmt::format("k1_{}.jpg", tenths);
        EXPECT_TRUE(fs::is_regular_file(preview)) << preview;
    }
    const auto& first = shots->front();
    EXPECT_EQ(first.provider, "user");
    EXPECT_EQ(first.kind, "video");
    EXPECT_EQ(first.url, path_to_file_url(video) + "#t=0.3,4.8");
    EXPECT_EQ(first.thumb_url, path_to_file_url(own / "k1_3.jpg"));
    EXPECT_EQ(first.width, 160u);
    EXPECT_EQ(first.height, 90u);
    EXPECT_EQ(first.duration_sec, 4.5);
    EXPECT_EQ(first.author, "Customer's own footage");
    EXPECT_EQ(first.license, "Own material (rights confirmed by the customer)");
    EXPECT_EQ(first.query, "own footage");
    // Compared before the calls below, because they use the same source and so write to the same
    // log.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Own footage: finding shots in cuts.mp4 (30 s)\u2026",
                                                   "Own footage: cuts.mp4 \u2013 4 shots, 4 usable segments"}));

    // The second call reads the shot cache and starts neither ffmpeg nor ffprobe.
    auto record = dir.path() / "tool-calls";
    // These fakes would fail if they were started, and they would also leave a record. The equal
    // result and the empty record together show that the cache alone gave the answer.
    auto fake_ffmpeg = write_recording_tool(dir.path() / "fake" / "ffmpeg", record, "exit 1\n");
    auto fake_ffprobe = write_recording_tool(dir.path() / "fake" / "ffprobe", record, "exit 1\n");
    auto again = detect_own_shots(source, own, fake_ffmpeg, fake_ffprobe);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, *shots);
    EXPECT_TRUE(recorded_own_runs(record).empty());

    // A cache of another version is not used: the video is analysed again and the cache rewritten.
    std::ofstream(own / "k1.json") << R"({"v":2,"items":[]})";
    // The real tools are needed again, since this call has to analyse the video anew. The version
    // read back from the file afterwards shows that the old cache was replaced and not merely
    // passed over.
    auto rebuilt = detect_own_shots(source, own, test::system_ffmpeg(), test::system_ffprobe());
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(*rebuilt, *shots);
    EXPECT_EQ(json::parse(base::read_file(own / "k1.json").value())["v"], 1);
    // So is a cache whose list cannot be read, which would otherwise hide the video's shots.
    std::ofstream(own / "k1.json") << R"({"v":1,"items":"garbage"})";
    auto reread = detect_own_shots(source, own, test::system_ffmpeg(), test::system_ffprobe());
    ASSERT_TRUE(reread);
    EXPECT_EQ(*reread, *shots);
}

TEST(OwnShots, AVideoWithoutAPictureOrTooShortIsRefused) {
    test::TempDir dir;
    auto wav = test::make_wav(dir.path(), "tone.wav", 3);
    ASSERT_TRUE(wav);
    // The two sources fail for different reasons with the same message. The WAV file has no video
    // stream at all. The 1 s video has one, but the margins of 0.3 s and 0.2 s leave 0.5 s, too
    // little for a piece. No logger is set in either.
    auto shots = detect_own_shots({.key = "w", .path = *wav, .name = "tone.wav"}, dir.path(), test::system_ffmpeg(),
                                  test::system_ffprobe());
    ASSERT_FALSE(shots);
    EXPECT_EQ(shots.error().display(), "tone.wav: no usable picture");
    auto brief = make_colour_video(dir.path(), "brief.mp4", {{"white", 1}});
    auto short_shots = detect_own_shots({.key = "b", .path = brief, .name = "brief.mp4"}, dir.path(),
                                        test::system_ffmpeg(), test::system_ffprobe());
    ASSERT_FALSE(short_shots);
    EXPECT_EQ(short_shots.error().display(), "brief.mp4: no usable picture");
}

TEST(OwnCuts, TwoRequestsForOneLinkMakeOneCut) {
    test::TempDir dir;
    auto video = make_colour_video(dir.path(), "cuts.mp4", {{"white", 5}, {"black", 5}});
    AssetCandidate candidate{
        .id = "user:k:53", .provider = "user", .kind = "video", .url = path_to_file_url(video) + "#t=5.3,9.3"};
    auto cache = dir.path() / "asset-cache";
    auto first = assets::cut_own_video_segment(candidate, cache, test::system_ffmpeg(), test::system_ffprobe());
    ASSERT_TRUE(first) << first.error().display();
    // The name is the hash of the whole link with its range, so two ranges of one video get two
    // files, and the same link finds its earlier cut again.
    EXPECT_EQ(first->file, cache / "own" / "cuts" / (base::sha256_hex(candidate.url) + ".mp4"));
    EXPECT_EQ(first->sha256, base::sha256_file_hex(first->file).value());
    auto probe = ffmpeg::probe_media_file(test::system_ffprobe(), first->file).value();
    EXPECT_NEAR(probe.duration_sec.value_or(0), 4.0, 0.15);
    EXPECT_FALSE(fs::exists(cache / "own" / "cuts" / (base::sha256_hex(candidate.url) + ".part.mp4")));

    auto record = dir.path() / "tool-calls";
    auto fake_ffmpeg = write_recording_tool(dir.path() / "fake" / "ffmpeg", record, "exit 1\n");
    // Now ffmpeg is a fake that fails, while ffprobe stays real. The call can succeed only by
    // giving back the file of the first cut, and the empty record confirms that no second cut was
    // tried.
    auto second = assets::cut_own_video_segment(candidate, cache, fake_ffmpeg, test::system_ffprobe());
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(second->file, first->file);
    EXPECT_EQ(second->sha256, first->sha256);
    EXPECT_TRUE(recorded_own_runs(record).empty());
    // Counts every entry in the folder, so a work file under any name would be noticed too.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache / "own" / "cuts"), fs::directory_iterator()), 1);

    // A link without a range is the whole file; a network share or a missing file is refused.
    candidate.url = path_to_file_url(video);
    // The result is the user's file itself and not a copy in the cache, so whoever receives it
    // must not delete or change it as if it were a cached cut. The failing ffmpeg shows that
    // nothing is cut.
    auto whole = assets::cut_own_video_segment(candidate, cache, fake_ffmpeg, test::system_ffprobe());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->file, video);
    candidate.url = "file://server/share/x.mp4#t=1.0,3.0";
    EXPECT_EQ(assets::cut_own_video_segment(candidate, cache, fake_ffmpeg, test::system_ffprobe()).error().display(),
              "Invalid own media address.");
    candidate.url = path_to_file_url(dir.path() / "gone.mp4") + "#t=1.0,3.0";
    EXPECT_EQ(assets::cut_own_video_segment(candidate, cache, fake_ffmpeg, test::system_ffprobe()).error().display(),
              "NOT_FOUND: File does not exist: " + (dir.path() / "gone.mp4").string());
    // ffmpeg failing leaves no work file.
    candidate.url = path_to_file_url(video) + "#t=1.0,3.0";
    // This range has not been cut before, so the cache cannot answer and the failing ffmpeg really
    // runs. The single file counted afterwards is the cut from the start of the test.
    auto broken = assets::cut_own_video_segment(candidate, cache, fake_ffmpeg, test::system_ffprobe());
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().display().starts_with("Cutting your video failed")) << broken.error().display();
    EXPECT_EQ(std::distance(fs::directory_iterator(cache / "own" / "cuts"), fs::directory_iterator()), 1);
}

// ---------------------------------------------------------------- the collection

TEST(OwnCollection, FilesAndLinksAreInterleavedAndEveryProblemIsOneLine) {
    test::CleanHttpSeam seam;
    test::TempDir dir;
    auto media = dir.path() / "media";
    fs::create_directories(media / "a folder");
    auto photo_a = media / "a.png";
    auto photo_b = media / "Holiday.JPEG";
    // The second photo has an extension in capitals and is wider than a preview, so both the
    // recognition of the type and the scaling are exercised by it.
    for (const auto& [file, size] : {std::pair{photo_a, "320x200"}, std::pair{photo_b, "1000x500"}}) {
        auto made = platform::run_process(
            {.argv = {test::system_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      fmt::format("testsrc=s={}:d=1", size), "-frames:v", "1", file.string()}});
        ASSERT_TRUE(made && made->exit.success());
    }
    auto video = make_colour_video(media, "clip.mp4", {{"white", 22}});
    std::ofstream(media / "notes.txt") << "not media";
    auto cache = dir.path() / "asset-cache";
    OwnLog log;
    test::TempDir no_ytdlp;
    // The folder behind this setup is empty, so there is no yt-dlp to find. The one link given is
    // refused for its host before a program would be needed.
    Ytdlp ytdlp(fake_setup(no_ytdlp.path()));
    std::vector<std::string> paths = {photo_a.string(), (media / "a folder").string(),
                                      video.string(),   (media / "notes.txt").string(),
                                      photo_b.string(), (media / "missing.jpg").string()};
    auto found = collect_user_supplied_assets(paths, {"https://vimeo.com/123456"}, "en-US", cache,
                                              test::system_ffmpeg(), test::system_ffprobe(), log.logger(), ytdlp);
    std::vector<std::string> ids;
    for (const auto& c : found) ids.push_back(c.id);
    auto video_key = own_media_key(video);
    // One candidate is taken from each source in turn: the first photo, the first piece of the
    // video, the second photo, and then the video's second piece. The 22 s shot gives pieces at
    // 0.3 and 10.3 s; a third at 20.3 s would have just 1.5 s left before the margin.
    EXPECT_EQ(ids, (std::vector<std::string>{"user:" + own_media_key(photo_a), "user:" + video_key + ":3",
                                             "user:" + own_media_key(photo_b), "user:" + video_key + ":103"}));
    // The lines follow the order of the paths, with the links last. A folder is worded like a
    // missing file, and the text file gives neither a candidate nor a line.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Own media: " + (media / "a folder").string() + " no longer exists \u2013 skipped",
                             "Own footage: finding shots in clip.mp4 (22 s)\u2026",
                             "Own footage: clip.mp4 \u2013 1 shots, 2 usable segments",
                             "Own media: " + (media / "missing.jpg").string() + " no longer exists \u2013 skipped",
                             "Your video https://vimeo.com/123456: only YouTube links are supported \u2013 skipped"}));

    ASSERT_EQ(found.size(), 4u);
    const auto& holiday = found[2];
    EXPECT_EQ(holiday.title, "Holiday.JPEG");
    EXPECT_EQ(holiday.kind, "image");
    EXPECT_EQ(holiday.url, path_to_file_url(photo_b));
    EXPECT_EQ(holiday.width, 1000u);
    EXPECT_EQ(holiday.height, 500u);
    EXPECT_EQ(holiday.duration_sec, std::nullopt);
    EXPECT_EQ(holiday.author, "Customer's own photo");
    auto preview = cache / "own" / (own_media_key(photo_b) + "_img.jpg");
    EXPECT_EQ(holiday.thumb_url, path_to_file_url(preview));
    // The preview is scaled down to 768 pixels, while the candidate keeps the 1000 by 500 of the
    // photo itself.
    EXPECT_EQ(test::probe_counts(preview, false).width, 768);

    // Nothing at all creates no folder.
    test::TempDir empty;
    EXPECT_TRUE(collect_user_supplied_assets({}, {}, "en", empty.path() / "asset-cache", test::system_ffmpeg(),
                                             test::system_ffprobe(), log.logger(), ytdlp)
                    .empty());
    EXPECT_FALSE(fs::exists(empty.path() / "asset-cache"));
}

TEST(OwnCollection, ALinkedVideoIsDownloadedOnceWithItsSubtitlesAsSpokenText) {
    test::CleanHttpSeam seam;
    test::TempDir dir;
    auto video = make_colour_video(dir.path(), "linked.mp4", {{"white", 22}});
    // The cues test the cleaning of subtitles: the first has inline time and class tags, the
    // second repeats the first one's words, and the third has an HTML entity. The expected titles
    // contain "Hello harbour" once and "Cranes & ships" with a plain ampersand.
    std::ofstream(dir.path() / "en.vtt") << "WEBVTT\n\n00:00:01.000 --> 00:00:04.000 align:start\n"
                                            "Hello <00:00:01.500><c>harbour</c>\n\n"
                                            "00:00:04.000 --> 00:00:06.000\nHello harbour\n\n"
                                            "00:00:11.000 --> 00:00:13.000\nCranes &amp; ships\n";
    // The text of this second track must not turn up in a title: when both en and en-orig exist,
    // en is the one read.
    std::ofstream(dir.path() / "orig.vtt") << "WEBVTT\n\n00:00:01.000 --> 00:00:04.000\nORIGINAL\n";
    std::ofstream(dir.path() / "info.json")
        << R"({"id":"abcdefghijk","title":"My harbour film","channel":"Me","duration":22,"license":null,"width":160,"height":90,"live_status":"not_live"})";
    auto record = dir.path() / "calls";
    // The arguments are padded with spaces so that an option matches as a whole word even at
    // either end. Version and facts are answered and left at once; any other call counts as the
    // download and writes the video and both subtitle files next to the name from "-o".
    write_recording_tool(dir.path() / "bin-system" / "yt-dlp", record,
                         "case \" $* \" in *\" --version \"*) echo 2025.10.22; exit 0;; *\" -J \"*) cat '" +
                             (dir.path() / "info.json").string() + "'; exit 0;; esac\n" +
                             std::string(fake_output_stem) + "cp '" + video.string() + "' \"$stem.mp4\"\ncp '" +
                             (dir.path() / "en.vtt").string() + "' \"$stem.en.vtt\"\ncp '" +
                             (dir.path() / "orig.vtt").string() + "' \"$stem.en-orig.vtt\"\n");
    Ytdlp ytdlp(fake_setup(dir.path()));
    auto cache = dir.path() / "asset-cache";
    const std::string link = "https://youtu.be/abcdefghijk";
    OwnLog log;
    auto found = collect_user_supplied_assets({}, {link}, "cs-CZ", cache, test::system_ffmpeg(), test::system_ffprobe(),
                                              log.logger(), ytdlp);
    ASSERT_EQ(found.size(), 2u);
    // The id is built from the platform's video id and not from a file key, and the start in
    // tenths follows as for local files. The piece from 0.3 to 6.3 s takes the words spoken within
    // it; the one from 10.3 s takes the cue at 11 s.
    EXPECT_EQ(found[0].id, "user:yt-abcdefghijk:3");
    EXPECT_EQ(found[0].title, "My harbour film [0:00\u20130:06] \u2013 spoken: \"Hello harbour\"");
    EXPECT_EQ(found[1].title, "My harbour film [0:10\u20130:16] \u2013 spoken: \"Cranes & ships\"");
    EXPECT_EQ(found[0].source_page, "https://www.youtube.com/watch?v=abcdefghijk");
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "yt-dlp 2025.10.22 (" + (dir.path() / "bin-system" / "yt-dlp").string() +
                      ", the system's \u2013 not checked against a pinned fingerprint)",
                  "Your video \"My harbour film\" (Me, 22 s, licence: standard YouTube licence) \u2013 used because "
                  "you confirmed you own the rights",
                  "Downloading your video My harbour film\u2026",
                  "Own footage: finding shots in My harbour film (22 s)\u2026",
                  "Own footage: My harbour film \u2013 1 shots, 2 usable segments"}));
    // The version query (once per program), the video facts and the download.
    auto runs = recorded_own_runs(record);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], std::vector<std::string>{"--version"});
    std::vector<std::string> download(runs[2].begin() + std::size(videoplatform::ytdlp_fixed_options), runs[2].end());
    // "cs-CZ" is reduced to "cs" and English is added, which is why the English track can serve
    // here. The file is named by the video id instead of a random stem, so that a later run can
    // find it again. The section "*0-1800" limits the download to the first 30 minutes.
    EXPECT_EQ(download,
              (std::vector<std::string>{"--no-playlist", "--no-part", "--force-overwrites", "-f",
                                        "bv*[height<=1080][vcodec^=avc1]/bv*[height<=1080]/b[height<=1080]/bv*/b",
                                        "--download-sections", "*0-1800", "--write-subs", "--write-auto-subs",
                                        "--sub-format", "vtt", "--sub-langs", "cs.*,en.*", "--ffmpeg-location",
                                        test::system_ffmpeg().parent_path().string(), "-o",
                                        (cache / "own" / "yt-abcdefghijk.%(ext)s").string(), "--", link}));
    // The null licence is stored as an empty string, while the log above words the same fact as
    // the standard YouTube licence.
    auto meta = json::parse(base::read_file(cache / "own" / "yt-abcdefghijk.meta.json").value());
    EXPECT_EQ(meta, (json{{"title", "My harbour film"}, {"channel", "Me"}, {"license", ""}}));

    // The second run finds the download and its meta file and starts no yt-dlp.
    OwnLog second_log;
    // No line at all is logged, not even the one about finding shots, so the pieces come from the
    // shot cache as well as the video from its download.
    auto again = collect_user_supplied_assets({}, {link}, "cs-CZ", cache, test::system_ffmpeg(), test::system_ffprobe(),
                                              second_log.logger(), ytdlp);
    EXPECT_EQ(again, found);
    EXPECT_EQ(recorded_own_runs(record).size(), 3u);
    EXPECT_TRUE(second_log.lines.empty());

    // Without its meta file the video is fetched and downloaded again.
    fs::remove(cache / "own" / "yt-abcdefghijk.meta.json");
    collect_user_supplied_assets({}, {link}, "cs-CZ", cache, test::system_ffmpeg(), test::system_ffprobe(),
                                 second_log.logger(), ytdlp);
    // Two runs are added to the three before, the facts and the download. The version is not asked
    // again because the same Ytdlp object is used. The video file was still there, so it is the
    // meta file that marks a download as complete.
    EXPECT_EQ(recorded_own_runs(record).size(), 5u);
}

}  // namespace
}  // namespace qb::references
