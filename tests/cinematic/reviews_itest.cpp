// The two AI reviews and the graphic layers with real processes: frame grabs and contact sheets
// with the system's ffmpeg (sizes read back with ffprobe), a fake ffmpeg that hangs, the
// coherence check and the finished-video review against the cloud stand-in over HTTP (answers
// queued, failures injected), and the layer pictures drawn by the stand-in.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agent_fixture.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "cinematic/graphic_layers.hpp"
#include "cinematic/reviews.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "imagegen/cloud_pictures_fixture.hpp"
#include "platform/platform.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::cinematic {
namespace {

using Json = nlohmann::json;
using qb::test::system_ffmpeg;

// The private work folder of the grabs lies inside the test's own folder.
class PrivateWorkFolder {
public:
    // Creates the folder first, because permissions can only be set on something that exists. The
    // runtime folder is left open to its owner alone, as the XDG rules ask. The variable belongs
    // to the whole process, so code run while this object lives sees the test's folder.
    explicit PrivateWorkFolder(const std::filesystem::path& runtime) {
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        // The old value is copied into a string before setenv runs, since the pointer from getenv
        // may stop being valid once the variable changes.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) previous_ = old;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    ~PrivateWorkFolder() {
        // A variable that was unset before must be removed again; setting it to an empty text
        // would leave a different environment for the next test.
        if (previous_)
            ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

private:
    // Empty means the variable was not set at all, which is not the same as set to an empty text.
    std::optional<std::string> previous_;
};

// Counts the direct entries of a folder, where a subfolder counts as one whatever it holds. A
// folder that does not exist counts as zero, so a check for leftovers also holds when nothing ever
// created it.
std::size_t entries_in(const std::filesystem::path& dir) {
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// One still of a size made by ffmpeg's colour source.
std::filesystem::path make_still(const std::filesystem::path& dir, std::string name, int w, int h,
                                 std::string colour = "teal") {
    auto path = dir / name;
    // The colour source has no end of its own, so "-frames:v 1" is what makes ffmpeg finish after
    // one picture. "-y" lets a second call with the same name replace the file instead of stopping
    // at a question.
    auto run = platform::run_process(
        {.argv = {system_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  fmt::format("color=c={}:s={}x{}", colour, w, h), "-frames:v", "1", path.string()}});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a path. The test carries on with the path even if ffmpeg failed.
    EXPECT_TRUE(run && run->exit.success());
    return path;
}

// One 768x512 still of an ffmpeg source ("testsrc2", or "color=c=teal" for a flat one).
std::filesystem::path make_picture(const std::filesystem::path& dir, std::string name, std::string_view source) {
    auto path = dir / name;
    // A filter's first option follows "=", later ones follow ":". So "testsrc2" becomes
    // "testsrc2=s=768x512", while "color=c=teal", which already has an option, becomes
    // "color=c=teal:s=768x512".
    auto input = source.find('=') == std::string_view::npos ? fmt::format("{}=s=768x512", source)
                                                            : fmt::format("{}:s=768x512", source);
    auto run = platform::run_process({.argv = {system_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-y",
                                               "-f", "lavfi", "-i", input, "-frames:v", "1", path.string()}});
    EXPECT_TRUE(run && run->exit.success());
    return path;
}

// The size of a JPEG part, written to a file and read back with ffprobe.
std::pair<int, int> part_size(const llm::LlmPart& part, const std::filesystem::path& dir) {
    // get_if gives null when the part holds another kind of value, such as text. EXPECT does not
    // stop the function, so the early return below keeps the null pointer from being read.
    const auto* image = std::get_if<llm::LlmPart::InlineImage>(&part.value);
    EXPECT_TRUE(image);
    if (!image) return {0, 0};
    EXPECT_EQ(image->media_type, "image/jpeg");
    auto bytes = base::base64_decode(image->base64);
    EXPECT_TRUE(bytes);
    // A fresh name for each part, so that several parts measured in one test do not overwrite each
    // other.
    auto file = dir / fmt::format("part-{}.jpg", base::new_uuid());
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before ffprobe opens it.
    std::ofstream(file, std::ios::binary) << *bytes;
    auto counted = qb::test::probe_counts(file, false);
    return {counted.width, counted.height};
}

// The mean brightness (0-255) of one region of a picture.
int region_brightness(const std::filesystem::path& picture, int x, int y, int w, int h) {
    // Cuts out the region, shrinks it to a single pixel by area averaging and writes that pixel as
    // one raw grey byte, which is the mean. Note the order: crop takes width and height before x
    // and y, unlike this function's parameters.
    auto run = platform::run_process(
        {.argv = {system_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-i", picture.string(), "-vf",
                  fmt::format("crop={}:{}:{}:{},scale=1:1:flags=area,format=gray", w, h, x, y), "-f", "rawvideo",
                  "pipe:1"}});
    // -1 lies outside 0 to 255, so a failed run cannot be taken for a measured brightness.
    if (!run || !run->exit.success() || run->stdout_text.empty()) return -1;
    // char may be signed; without the cast a brightness of 200 could come out as -56.
    return static_cast<unsigned char>(run->stdout_text[0]);
}

// Fixture for the grabs that need ffmpeg but no cloud. Inputs go to the productions folder, the
// one allowed root, while results that a test writes for measuring go to the temp folder beside
// it, so they do not disturb the count of leftovers in the scratch folder.
class ReviewMedia : public ::testing::Test {
protected:
    // Only the productions folder is allowed as a root, so a file placed directly in the temp
    // folder counts as foreign. Two minutes leave room for a slow machine; the test of the time
    // limit sets its own value.
    FrameGrabLimits limits() {
        FrameGrabLimits l;
        l.allowed_roots = {media};
        l.time_limit = std::chrono::minutes(2);
        return l;
    }
    // Declared first because the members below build their paths from it. Members are destroyed in
    // reverse order, so the environment variable is restored before the temp folder object goes.
    qb::test::TempDir temp;
    std::filesystem::path media = temp.path() / "productions";
    PrivateWorkFolder work{temp.path() / "runtime"};
    // The folder under the private runtime folder where the grabs make their work folders. The
    // tests expect it to have no entries once the calls have returned.
    std::filesystem::path scratch = temp.path() / "runtime" / "quillbay";
    void SetUp() override { std::filesystem::create_directories(media); }
};

// The long side becomes 384 and the short side follows the same factor. 1536x1024 is scaled by 1/4
// to 384x256, the upright still gives 256x384, and 1080x1920 is scaled by 1/5 to 216x384.
TEST_F(ReviewMedia, StillsAndAVideoFrameAreScaledByTheirLongSide) {
    auto wide = make_still(media, "wide.png", 1536, 1024);
    auto tall = make_still(media, "tall.png", 1024, 1536);
    auto clip = qb::test::make_video(media, "tall.mp4",
                                     {.duration_sec = 2, .width = 1080, .height = 1920, .fps = 5, .with_audio = false});
    ASSERT_TRUE(clip) << clip.error().display();

    // A still is grabbed without a time; the clip below is grabbed at 1.0 s, well inside its two
    // seconds.
    auto a = grab_review_frame(system_ffmpeg(), wide, 384, std::nullopt, limits());
    auto b = grab_review_frame(system_ffmpeg(), tall, 384, std::nullopt, limits());
    auto c = grab_review_frame(system_ffmpeg(), *clip, 384, 1.0, limits());
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(part_size(*a, temp.path()), (std::pair{384, 256}));
    EXPECT_EQ(part_size(*b, temp.path()), (std::pair{256, 384}));
    EXPECT_EQ(part_size(*c, temp.path()), (std::pair{216, 384}));
    EXPECT_EQ(entries_in(scratch), 0u) << "every grab removes its own folder";
}

TEST_F(ReviewMedia, MissingOrForeignInputsGiveNothingAndLeaveNoFile) {
    EXPECT_FALSE(grab_review_frame(system_ffmpeg(), media / "missing.png", 384, std::nullopt, limits()));
    // A good picture that ffmpeg could read, so its place outside the allowed root is what is left
    // to explain the refusal.
    auto outside = make_still(temp.path(), "outside.png", 64, 64);
    EXPECT_FALSE(grab_review_frame(system_ffmpeg(), outside, 384, std::nullopt, limits()));
    std::ofstream(media / "broken.png") << "not a picture";
    EXPECT_FALSE(grab_review_frame(system_ffmpeg(), media / "broken.png", 384, std::nullopt, limits()));
    // The still is valid and lies in the allowed root; here the program itself does not exist.
    EXPECT_FALSE(
        grab_review_frame(temp.path() / "no-ffmpeg", make_still(media, "ok.png", 64, 64), 384, std::nullopt, limits()));
    EXPECT_EQ(entries_in(scratch), 0u);
}

TEST_F(ReviewMedia, AHangingFfmpegIsKilledAtTheLimitAndACancelStopsIt) {
    // The fake sleeps for 30 seconds whatever its arguments, far longer than the 300 ms limit, so
    // a call can come back early only by ending the process.
    auto fake = qb::test::write_fake_tool(temp.path() / "bin" / "ffmpeg", "sleep 30\n");
    auto still = make_still(media, "s.png", 64, 64);
    auto l = limits();
    l.time_limit = std::chrono::milliseconds(300);
    EXPECT_FALSE(grab_review_frame(fake, still, 384, std::nullopt, l));
    // The grab reports a failure merely as an empty result, so the bounded run is called directly
    // to see the kind of error and its message. The limit of 300 ms appears there in seconds, as
    // 0.3 s.
    auto ran = ffmpeg::run_ffmpeg_bounded(fake, {"-version"}, std::chrono::milliseconds(300), {});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().kind(), ErrorKind::Tool);
    EXPECT_EQ(ran.error().display(), "FFmpeg took longer than 0.3 s and was stopped.");
    // The callback asks for a cancel from its first call on, and the limit of one minute is far
    // away, so the error must be of the cancel kind and not the timeout kind.
    auto cancelled = ffmpeg::run_ffmpeg_bounded(fake, {}, std::chrono::minutes(1), [] { return true; });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(entries_in(scratch), 0u);
}

TEST_F(ReviewMedia, TheContactSheetHoldsTheFirstMinuteInEightByFive) {
    // Two lengths on either side of what the sheet can hold: with one frame every 1.5 s, forty
    // cells cover 60 seconds. The 10 second clip leaves cells empty and the 90 second clip runs
    // past the end.
    auto short_clip = qb::test::make_video(
        media, "short.mp4", {.duration_sec = 10, .width = 1080, .height = 1920, .fps = 2, .with_audio = false});
    auto long_clip = qb::test::make_video(
        media, "long.mp4", {.duration_sec = 90, .width = 1080, .height = 1920, .fps = 1, .with_audio = false});
    ASSERT_TRUE(short_clip && long_clip);
    for (const auto& [clip, last_cell_filled] : {std::pair{*short_clip, false}, std::pair{*long_clip, true}}) {
        auto sheet = make_contact_sheet(system_ffmpeg(), clip, limits());
        ASSERT_TRUE(sheet) << clip;
        auto file = temp.path() / (clip.stem().string() + "-sheet.jpg");
        std::ofstream(file, std::ios::binary) << *sheet;
        auto counted = qb::test::probe_counts(file, false);
        // Eight columns of 120 pixels make 960 and five rows of 214 make 1070. Both clips must
        // give this size, so a short video does not shrink the sheet.
        EXPECT_EQ(counted.width, 960);
        EXPECT_EQ(counted.height, 1070);
        // Ten seconds fill seven cells; ninety seconds fill all forty.
        auto last = region_brightness(file, 7 * 120 + 10, 4 * 214 + 10, 100, 190);
        // The region measured lies in column 7, row 4, counted from zero: it starts 10 pixels
        // inside the cell and is 100x190, so it stays clear of the neighbours. An unfilled cell is
        // dark, but the sheet is a JPEG, hence a threshold of 20 instead of an exact zero.
        if (last_cell_filled)
            EXPECT_GT(last, 20) << clip;
        else
            EXPECT_LT(last, 20) << clip;
    }
    EXPECT_EQ(entries_in(scratch), 0u);
}

// ---------------------------------------------------------------- against the stand-in

class ReviewStandin : public agents::test::AgentStandinTest {
protected:
    void SetUp() override {
        AgentStandinTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so this one has to
        // ask before it goes on.
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(media);
    }
    // The pictures that film() draws and the rendered video both lie in this one allowed root.
    FrameGrabLimits limits() {
        FrameGrabLimits l;
        l.allowed_roots = {media};
        l.time_limit = std::chrono::minutes(2);
        return l;
    }
    // A production whose first `stills` scenes are AI film shots with a picture on disk, each a
    // different test pattern unless `pictures` names the ffmpeg source of each; a video scene
    // and a graphic follow, which the check lists but shows no still of.
    production::Production film(int stills, std::vector<std::string> pictures = {}) {
        static const std::vector<std::string> patterns = {"testsrc2", "smptebars", "rgbtestsrc", "mandelbrot",
                                                          "yuvtestsrc"};
        production::Production p;
        p.id = "film";
        p.prompt = "The last voyage of a steamer in the ice";
        production::Storyboard board;
        for (int i = 1; i <= stills; ++i) {
            production::StoryScene scene;
            scene.id = fmt::format("s{}", i);
            scene.narration = fmt::format("Line {} of the voyage: the steamer meets the ice.", i);
            scene.visual = "a steamer in pack ice";
            production::CineShot cine;
            cine.source = "aiImage";
            cine.shot = fmt::format("Wide shot {} of a steamer in pack ice", i);
            scene.cine = cine;
            production::SceneAsset asset;
            asset.candidate.provider = "generated";
            asset.candidate.kind = "image";
            // A still takes its own entry of the list if there is one and a pattern otherwise, so
            // the list may be shorter than the number of stills. The ids count from 1, the lists
            // from 0, hence the minus one.
            auto source = static_cast<std::size_t>(i) <= pictures.size()
                              ? pictures[static_cast<std::size_t>(i) - 1]
                              : patterns[static_cast<std::size_t>(i - 1) % patterns.size()];
            asset.path = make_picture(media, fmt::format("s{}.png", i), source).string();
            scene.asset = asset;
            board.scenes.push_back(scene);
        }
        // The video scene points at the file of the first still. With film(0) that file is not
        // there, which does no harm as long as the check does not grab a frame for a video scene.
        production::StoryScene clip;
        clip.id = "v1";
        clip.narration = "Footage of the harbour.";
        production::CineShot footage;
        footage.source = "footage";
        clip.cine = footage;
        production::SceneAsset video;
        video.candidate.kind = "video";
        video.path = (media / "s1.png").string();
        clip.asset = video;
        board.scenes.push_back(clip);
        // The graphic has no asset and no narration, only the name of its drawing, so there is no
        // picture file that could be shown.
        production::StoryScene graphic;
        graphic.id = "g1";
        production::CineShot drawn;
        drawn.graphic = "mapRoute";
        graphic.cine = drawn;
        board.scenes.push_back(graphic);
        p.storyboard = board;
        return p;
    }
    // Runs the check and adds its log lines to job_lines. The list is not emptied here, so a test
    // that checks twice must clear it in between.
    std::vector<CoherenceFix> check(const production::Production& p, std::size_t max_fixes = 3) {
        return check_coherence(
            context(), p, system_ffmpeg(), max_fixes, [this](std::string_view line) { job_lines.emplace_back(line); },
            limits());
    }
    // Counts the answers kept on disk, to show which replies would be served again without a new
    // call.
    std::size_t cached_answers() { return entries_in(temp.path() / "llm-cache"); }

    std::filesystem::path media = temp.path() / "productions";
    PrivateWorkFolder work{temp.path() / "runtime"};
    std::vector<std::string> job_lines;
};

// A reply with the right keys and types whose values make it unusable: JSON that parses is not
// enough to be accepted.
const Json unusable = {{"score", 0}, {"verdict", "bad"}, {"scenes", Json::array()}};
// A reply that passes. The spaces around the verdict are deliberate: the expected log lines show
// it trimmed.
Json usable(Json scenes = Json::array()) {
    return {{"score", 7}, {"verdict", "  Mostly coherent stills.  "}, {"scenes", std::move(scenes)}};
}

TEST_F(ReviewStandin, TheStandinJudgesEveryShownStillFine) {
    auto p = film(2);
    EXPECT_TRUE(check(p).empty());
    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 1u);
    const auto& body = bodies[0];
    EXPECT_EQ(body["system"], coherence_system_prompt());
    EXPECT_EQ(body["maxTokens"], 3000);
    EXPECT_EQ(body["schema"], coherence_schema());
    // The scene lines list all four scenes; only the two film stills follow with their ids.
    auto text = body["parts"][0]["text"].get<std::string>();
    EXPECT_TRUE(text.starts_with("TOPIC: The last voyage of a steamer in the ice\nSCENES (in order):\n[s1] "));
    EXPECT_NE(text.find("\n[g1] "), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n\nThumbnails of the film stills follow, each after its scene id."));
    // One text part, then an id and a picture for each of the two stills: 1 + 2 x 2 = 5. The video
    // scene and the graphic add no parts.
    ASSERT_EQ(body["parts"].size(), 5u);
    EXPECT_EQ(body["parts"][1]["text"], "[s1]");
    EXPECT_TRUE(body["parts"][2]["url"].get<std::string>().starts_with("data:image/jpeg;base64,"));
    EXPECT_EQ(body["parts"][3]["text"], "[s2]");
    // With nothing flagged the log holds the verdict line alone.
    ASSERT_EQ(job_lines.size(), 1u);
    EXPECT_EQ(job_lines[0],
              "Coherence check (before render): 8/10 \u2013 The 2 stills follow the narration and read as one "
              "consistent film.");
}

TEST_F(ReviewStandin, TheStandinFlagsABlankStillAndARepeatedOneWithBriefsFromTheirLines) {
    // The second still is one flat colour, and the third comes from the same source as the first,
    // so the two pictures are equal. Of a repeated pair the later one is flagged, and s1 stays.
    auto p = film(3, {"testsrc2", "color=c=teal", "testsrc2"});
    auto fixes = check(p);
    ASSERT_EQ(fixes.size(), 2u);
    EXPECT_EQ(fixes[0].scene_id, "s2");
    EXPECT_EQ(fixes[1].scene_id, "s3");
    // The new brief quotes the narration of its own scene, so the redrawn picture is tied to that
    // line.
    EXPECT_NE(fixes[1].brief.find("\"Line 3 of the voyage: the steamer meets the ice.\""), std::string::npos)
        << fixes[1].brief;
    EXPECT_EQ(job_lines, (std::vector<std::string>{
                             "Coherence check (before render): 4/10 \u2013 2 of 3 stills are blank or repeat another "
                             "still and must be drawn again.",
                             "  s2: The still is blank \u2013 one flat colour, nothing of the line can be seen. \u2192 "
                             "picture will be regenerated",
                             "  s3: The still is the same picture as the still of s1. \u2192 picture will be "
                             "regenerated",
                         }));
}

TEST_F(ReviewStandin, NoStillMeansNoCall) {
    // Only the video scene and the graphic remain. Having no still is not a failure, so neither a
    // request nor a log line is expected.
    auto p = film(0);
    EXPECT_TRUE(check(p).empty());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(job_lines.empty());
}

TEST_F(ReviewStandin, AnUnusableReplyIsAskedAgainAndNeverCached) {
    auto p = film(1);
    // Queued answers are handed out in order: the first call gets the unusable reply, the repeated
    // call the good one.
    queue_answer("review", {{"json", unusable}});
    queue_answer("review", {{"json", usable({{{"sceneId", "s1"},
                                              {"ok", false},
                                              {"problem", "The ship has two funnels."},
                                              {"fix", "A steamer with one funnel stuck in pack ice"}}})}});
    auto fixes = check(p);
    EXPECT_EQ(fixes, (std::vector<CoherenceFix>{{"s1", "A steamer with one funnel stuck in pack ice"}}));
    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 2u);
    // The second call asks exactly the same question. A cached bad reply would therefore answer it
    // at once, which is why the count of cached answers is checked below.
    EXPECT_EQ(bodies[0]["parts"], bodies[1]["parts"]);
    EXPECT_EQ(bodies[0]["system"], bodies[1]["system"]);
    EXPECT_EQ(job_lines, (std::vector<std::string>{
                             "Coherence check returned an unusable reply \u2013 trying again",
                             "Coherence check (before render): 7/10 \u2013 Mostly coherent stills.",
                             "  s1: The ship has two funnels. \u2192 picture will be regenerated",
                         }));
    EXPECT_EQ(cached_answers(), 1u) << "only the usable reply is kept";
}

TEST_F(ReviewStandin, TwoUnusableRepliesEndWithoutFixes) {
    auto p = film(1);
    queue_answer("review", {{"json", unusable}});
    // Score and verdict are fine here, but "scenes" is an object where a list is needed, which
    // alone makes the reply unusable.
    queue_answer("review", {{"json", {{"score", 8}, {"verdict", "Fine overall."}, {"scenes", Json::object()}}}});
    EXPECT_TRUE(check(p).empty());
    // Two calls are the limit; after the second bad reply the check gives up with no fixes and the
    // job goes on.
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(job_lines, (std::vector<std::string>{
                             "Coherence check returned an unusable reply \u2013 trying again",
                             "Coherence check failed (unusable reply) \u2013 continuing without it",
                         }));
    EXPECT_EQ(cached_answers(), 0u) << "a rejected reply must not answer the next check";
}

TEST_F(ReviewStandin, AFailedCallIsLoggedOnceAndACancelIsSilent) {
    auto p = film(1);
    ASSERT_TRUE(standin->control("POST", "/_standin/inject",
                                 {{"path", "/v1/ai/llm"},
                                  {"method", "POST"},
                                  {"status", 402},
                                  {"code", "insufficient_credits"},
                                  {"message", "Not enough credits"}}));
    EXPECT_TRUE(check(p).empty());
    ASSERT_EQ(job_lines.size(), 1u);
    // The text inside the brackets is the reason and is not pinned down; only the words around it
    // are fixed.
    EXPECT_TRUE(job_lines[0].starts_with("Coherence check: unavailable (")) << job_lines[0];
    EXPECT_TRUE(job_lines[0].ends_with(") \u2013 continuing without it"));

    // The failure line above would otherwise still be there and hide whether the cancelled check
    // wrote something.
    job_lines.clear();
    cancelled = true;
    EXPECT_TRUE(check(p).empty());
    EXPECT_TRUE(job_lines.empty());
}

TEST_F(ReviewStandin, AtMostTheLimitOfFlaggedShotsIsReturned) {
    auto p = film(5);
    Json scenes = Json::array();
    // Five flagged stills against a limit of three, each with a fix of 700 characters, which must
    // come back cut to 600.
    for (int i = 1; i <= 5; ++i)
        scenes.push_back({{"sceneId", fmt::format("s{}", i)},
                          {"ok", false},
                          {"problem", fmt::format("Problem {}.", i)},
                          {"fix", std::string(700, 'x')}});
    // Three entries that must not become fixes: a graphic, whose problem is still logged, an id
    // the film does not have, which is dropped, and a second entry for s1 whose "ok" is a text and
    // not a boolean, which is dropped too.
    scenes.push_back(
        {{"sceneId", "g1"}, {"ok", false}, {"problem", "The map is empty."}, {"fix", std::string(30, 'y')}});
    scenes.push_back({{"sceneId", "nope"}, {"ok", false}, {"problem", "Unknown."}, {"fix", std::string(30, 'y')}});
    scenes.push_back(
        {{"sceneId", "s1"}, {"ok", "false"}, {"problem", "Not a boolean."}, {"fix", std::string(30, 'z')}});
    queue_answer("review", {{"json", usable(scenes)}});
    auto fixes = check(p, 3);
    ASSERT_EQ(fixes.size(), 3u);
    EXPECT_EQ(fixes[0].scene_id, "s1");
    EXPECT_EQ(fixes[2].scene_id, "s3");
    EXPECT_EQ(fixes[0].brief.size(), 600u);
    std::vector<std::string> expected = {"Coherence check (before render): 7/10 \u2013 Mostly coherent stills."};
    // All five problems are logged, but only the first three carry the note about a new picture.
    // So s4 and s5 tell the reader of a problem without promising a redraw.
    for (int i = 1; i <= 5; ++i)
        expected.push_back(
            fmt::format("  s{0}: Problem {0}.{1}", i, i <= 3 ? " \u2192 picture will be regenerated" : ""));
    expected.push_back("  g1: The map is empty.");
    EXPECT_EQ(job_lines, expected);
}

// Adds a small rendered video to the cloud fixture. The review gets a contact sheet of that video
// together with the production, while the pictures of film() only make up the production's scenes.
class FinishedVideoReview : public ReviewStandin {
protected:
    // Unwraps the answer into plain JSON for the tests. An empty result means that the review gave
    // no usable answer; the log lines say why.
    std::optional<Json> review(const production::Production& p) {
        auto answer = review_finished_video(
            context(), p, video, system_ffmpeg(), [this](std::string_view line) { job_lines.emplace_back(line); },
            limits());
        if (!answer) return std::nullopt;
        return answer->get();
    }
    void SetUp() override {
        ReviewStandin::SetUp();
        if (HasFatalFailure()) return;
        // Three seconds are enough for a sheet with a few filled cells. A failed ASSERT here keeps
        // the test body from running with an empty video path.
        auto made = qb::test::make_video(
            media, "render.mp4", {.duration_sec = 3, .width = 180, .height = 320, .fps = 2, .with_audio = false});
        ASSERT_TRUE(made);
        video = *made;
    }
    std::filesystem::path video;
};

TEST_F(FinishedVideoReview, ABadScoreIsAskedOnceMore) {
    auto p = film(1);
    queue_answer(
        "review",
        {{"json",
          {{"score", 0}, {"verdict", "Hard to judge."}, {"problems", Json::array()}, {"fixes", Json::array()}}}});
    // The second entry of "problems" is a number. It is skipped in the log, while the text before
    // it gets its bullet line.
    queue_answer("review", {{"json",
                             {{"score", 8},
                              {"verdict", "A clear, coherent film."},
                              {"problems", {"0:03 the map is empty", 5}},
                              {"fixes", Json::array()}}}});
    auto answer = review(p);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["score"], 8);
    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 2u);
    // The repeated question is the same as the first, so the sheet and the text have not changed
    // between the calls.
    EXPECT_EQ(bodies[0]["parts"], bodies[1]["parts"]);
    EXPECT_EQ(bodies[0]["maxTokens"], 1500);
    EXPECT_EQ(bodies[0]["system"], review_system_prompt());
    EXPECT_EQ(bodies[0]["schema"], review_schema());
    EXPECT_TRUE(bodies[0]["parts"][0]["text"].get<std::string>().starts_with(
        "Finished video: contact sheet, one frame every 1.5 s, left\u2192right, top\u2192bottom."));
    EXPECT_EQ(job_lines, (std::vector<std::string>{
                             "\"Head and tail\" check (finished video): 8/10 \u2013 A clear, coherent film.",
                             "  \u2022 0:03 the map is empty",
                         }));
}

TEST_F(FinishedVideoReview, TwoBadScoresKeepTheFirstAnswerWithoutItsScore) {
    auto p = film(1);
    // Both replies have the score 0 but different verdicts, "Verdict number 1." and "Verdict
    // number 2.", so the test can tell which of them was kept.
    for (int i = 0; i < 2; ++i)
        queue_answer("review", {{"json",
                                 {{"score", 0},
                                  {"verdict", fmt::format("Verdict number {}.", i + 1)},
                                  {"problems", Json::array()},
                                  {"fixes", Json::array()}}}});
    auto answer = review(p);
    ASSERT_TRUE(answer);
    // The key is removed rather than left at 0, so a reader of the answer cannot take 0 for a real
    // judgement.
    EXPECT_FALSE(answer->contains("score"));
    EXPECT_EQ((*answer)["verdict"], "Verdict number 1.");
    EXPECT_EQ(job_lines,
              (std::vector<std::string>{"\"Head and tail\" check (finished video, no score): Verdict number 1."}));
}

TEST_F(FinishedVideoReview, AShortVerdictIsAFailureAndTheStandinAnswersAFineVideo) {
    auto p = film(1);
    // The score is good, but the verdict has only 11 characters, which is too short to count.
    // Unlike a bad score, this ends the review at once: the log holds the failure line alone.
    queue_answer(
        "review",
        {{"json", {{"score", 8}, {"verdict", "eleven char"}, {"problems", Json::array()}, {"fixes", Json::array()}}}});
    EXPECT_FALSE(review(p));
    EXPECT_EQ(job_lines, (std::vector<std::string>{"\"Head and tail\" check failed (unusable reply)"}));

    job_lines.clear();
    auto fine = review(film(2));
    ASSERT_TRUE(fine);
    EXPECT_EQ((*fine)["score"], 8);
    EXPECT_EQ((*fine)["problems"], Json::array());
    EXPECT_EQ((*fine)["fixes"], Json::array());
    // An empty list of fixes must give an empty result. The film is built anew with the same ids,
    // so the scenes match the ones reviewed.
    EXPECT_TRUE(parse_review_fixes(*fine, film(2), 1.0, [](const production::StoryScene&) { return 0.0; }).empty());
}

// ---------------------------------------------------------------- graphic layers

class GraphicLayerPictures : public ReviewStandin {
protected:
    void SetUp() override {
        ReviewStandin::SetUp();
        if (HasFatalFailure()) return;
        // The cloud picture provider reads the settings through the running application state.
        ASSERT_TRUE(imagegen::fixtures::published_state());
    }
    // Describes one graphic with a list of layers. The properties of a layer item decide which
    // extra keys are kept, and the order of the role values matters, because an unknown role falls
    // back to the first one, "bg".
    Json catalogue_entry() {
        Json item = {{"type", "object"},
                     {"properties",
                      {{"image", {{"type", "string"}}},
                       {"role", {{"type", "string"}, {"enum", {"bg", "mid", "fg"}}}},
                       {"subject", {{"type", "string"}}},
                       {"anim", {{"type", "object"}}},
                       {"x", {{"type", "number"}}}}}};
        return {
            {"name", "layeredScene"},
            {"props",
             {{"type", "object"},
              {"properties", {{"layers", {{"type", "array"}, {"items", item}}}, {"title", {{"type", "string"}}}}}}}};
    }
    // Builds one layer request. Without extra the field is null, which means that the layer brings
    // no properties of its own.
    production::LayerPrompt layer(std::string role, std::string prompt, std::string anim = "", Json extra = nullptr) {
        production::LayerPrompt l;
        l.role = std::move(role);
        l.prompt = std::move(prompt);
        l.anim = std::move(anim);
        l.extra = extra;
        return l;
    }
    // One scene with one graphic, whose name must equal the one in the catalogue entry. The title
    // is set beforehand to show that existing properties survive when the layers are added.
    production::Production layered(std::vector<production::LayerPrompt> layers) {
        production::Production p;
        p.id = "layers";
        production::StoryScene scene;
        scene.id = "g1";
        production::CineShot cine;
        cine.graphic = "layeredScene";
        cine.graphic_props = Json{{"title", "The harbour"}};
        cine.layer_prompts = std::move(layers);
        scene.cine = cine;
        p.storyboard = production::Storyboard{{scene}};
        return p;
    }
    // Takes the production by reference because the finished layers are written into the scene's
    // graphic properties. The quality is "low", which only the background plate uses. An empty
    // stop function means that the run is not interrupted.
    GraphicLayerResult run(production::Production& p, std::function<bool()> stop = {}) {
        std::vector<motion_design::CatalogComponent> catalogue = {catalogue_entry()};
        return make_graphic_layers(
            imagegen::ImageProvider{}, temp.path(), p, StyleBible{}, catalogue, "low",
            [this](std::string_view line) { job_lines.emplace_back(line); }, stop);
    }
    // Returns the bodies of the picture requests in the order sent. Other methods on the same path
    // are left out, so the size of the list is the number of pictures asked for. A log that cannot
    // be read gives an empty list.
    std::vector<Json> image_jobs() {
        std::vector<Json> out;
        auto log = standin->requests("/v1/ai/image");
        if (log)
            for (const auto& r : *log)
                if (r["method"] == "POST") out.push_back(Json::parse(r["body"].get<std::string>()));
        return out;
    }
    // Asks ffprobe how the pixels are stored, which shows whether a file really has an alpha
    // channel. The line break at the end of its output is trimmed; a failed start gives an empty
    // text.
    std::string pixel_format(const std::filesystem::path& file) {
        auto run = platform::run_process(
            {.argv = {qb::test::system_ffprobe().string(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=pix_fmt", "-of", "csv=p=0", file.string()}});
        return run ? std::string(base::trim(run->stdout_text)) : std::string();
    }
};

TEST_F(GraphicLayerPictures, APlateAndObjectsBecomeTheLayersOfTheGraphic) {
    auto p = layered({
        layer("bg", "A quiet harbour at dawn...", "slow drift"),
        layer("fg", "A rowing boat", "rises slowly", {{"x", 0.3}, {"bogus", 1}, {"empty", ""}}),
        layer("BG", "A seagull", "static", {{"anim", {{"type", "circle"}}}}),
    });
    auto result = run(p);
    EXPECT_EQ(result.made, 3u);
    // The plate costs 0.005 and each of the two objects 0.006, together 0.017, the sum that the
    // last log line shows.
    EXPECT_NEAR(result.spent_usd, 0.005 + 0.006 + 0.006, 1e-9);
    auto jobs = image_jobs();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].value("background", ""), "opaque");
    // The three dots at the end of the prompt become one full stop before the plate instruction is
    // added. The layer's subject, checked further down, keeps the prompt as it was written.
    EXPECT_TRUE(jobs[0].value("prompt", "").starts_with("A quiet harbour at dawn. Background plate only"));
    EXPECT_EQ(jobs[1].value("background", ""), "transparent");
    EXPECT_EQ(jobs[2].value("background", ""), "transparent") << "BG in capitals is an object";

    const auto& props = p.storyboard->scenes[0].cine->graphic_props.get();
    EXPECT_EQ(props["title"], "The harbour");
    ASSERT_EQ(props["layers"].size(), 3u);
    const auto& plate = props["layers"][0];
    EXPECT_EQ(plate["role"], "bg");
    // The free words about movement are turned into a known type: "slow drift" gives "drift" and,
    // for the boat, "rises slowly" gives "float".
    EXPECT_EQ(plate["anim"], Json({{"type", "drift"}}));
    EXPECT_EQ(plate["subject"], "A quiet harbour at dawn...");
    const auto& boat = props["layers"][1];
    EXPECT_EQ(boat["x"], 0.3);
    // Neither "bogus" nor "empty" is a property of the layer items in the catalogue, while "x" is
    // one and was kept.
    EXPECT_FALSE(boat.contains("bogus"));
    EXPECT_FALSE(boat.contains("empty"));
    EXPECT_EQ(boat["anim"], Json({{"type", "float"}}));
    const auto& gull = props["layers"][2];
    EXPECT_EQ(gull["role"], "bg") << "a role outside the list becomes its first value";
    // The movement given in the extra properties wins over the word "static" of the layer.
    EXPECT_EQ(gull["anim"], Json({{"type", "circle"}}));
    // The quality asked is part of the cache key: the caller's for the plate, "medium" for objects.
    EXPECT_EQ(std::filesystem::path(plate["image"].get<std::string>()).stem(),
              imagegen::image_cache_key(
                  {"quillbay", "cloud", "low", "1024x1536", "opaque", jobs[0]["prompt"].get<std::string>()}));
    // The file is named after its cache key, which is built from the prompt as sent and not as
    // written in the layer. An object is square and keyed as "alpha", although the request itself
    // says "transparent".
    EXPECT_EQ(std::filesystem::path(boat["image"].get<std::string>()).stem(),
              imagegen::image_cache_key(
                  {"quillbay", "cloud", "medium", "1024x1024", "alpha", jobs[1]["prompt"].get<std::string>()}));
    EXPECT_EQ(pixel_format(plate["image"].get<std::string>()).find('a'), std::string::npos) << "the plate is opaque";
    EXPECT_EQ(pixel_format(boat["image"].get<std::string>()), "rgba") << "the object has an alpha channel";
    EXPECT_EQ(job_lines.back(), "Graphic layers: 3 AI layers for animated graphics (\u2248 $0.017)");
}

TEST_F(GraphicLayerPictures, LayersOverTheBudgetAreSkippedAndCounted) {
    std::vector<production::LayerPrompt> layers;
    // The number makes each prompt different, so no two layers share a cache key and each one made
    // needs its own request.
    for (int i = 0; i < 26; ++i) layers.push_back(layer("fg", fmt::format("Object number {}", i), "sway"));
    auto p = layered(layers);
    auto result = run(p);
    // Each object is estimated at 0.006; the 25th would bring the sum a rounding step above 0.15.
    EXPECT_EQ(result.made, 24u);
    // 24 layers at 0.006 make 0.144, and the two remaining of the 26 are reported as skipped.
    // Running out of budget still ends with the usual summary.
    EXPECT_EQ(job_lines.back(),
              "Graphic layers: 24 AI layers for animated graphics (\u2248 $0.144, 2 skipped \u2013 "
              "budget $0.15)");
    EXPECT_EQ(image_jobs().size(), 24u);
}

TEST_F(GraphicLayerPictures, NoCreditStopsTheRunAndTheSceneStaysAsItWas) {
    auto p = layered({layer("bg", "A harbour"), layer("fg", "A boat")});
    // Copied before the run, since the run changes the production in place.
    auto before = p.storyboard->scenes[0].cine->graphic_props;
    ASSERT_TRUE(standin->control("POST", "/_standin/inject",
                                 {{"path", "/v1/ai/image"},
                                  {"method", "POST"},
                                  {"status", 402},
                                  {"code", "insufficient_credits"},
                                  {"message", "Not enough credits"}}));
    auto result = run(p);
    EXPECT_EQ(result.made, 0u);
    // Lack of credit would hit the second layer just the same, so the run ends at the first
    // refusal instead of trying each layer.
    EXPECT_EQ(image_jobs().size(), 1u) << "the second layer is never asked for";
    EXPECT_EQ(p.storyboard->scenes[0].cine->graphic_props, before);
    ASSERT_FALSE(job_lines.empty());
    EXPECT_TRUE(job_lines.back().starts_with("g1: graphic layer (bg) failed \u2013 ")) << job_lines.back();
    // After this stop the failure line is the last word; a summary with a count and a price would
    // suggest a finished run.
    for (const auto& line : job_lines) EXPECT_FALSE(line.starts_with("Graphic layers:")) << line;
}

TEST_F(GraphicLayerPictures, AStopBeforeTheFirstLayerMakesNothingAndNoProviderLogsOnce) {
    auto p = layered({layer("bg", "A harbour")});
    // The stop function says yes at the first question, before a picture is asked for. Unlike the
    // run without credit, this one still writes its summary, with zero layers and no cost.
    auto result = run(p, [] { return true; });
    EXPECT_EQ(result.made, 0u);
    EXPECT_TRUE(image_jobs().empty());
    EXPECT_EQ(job_lines.back(), "Graphic layers: 0 AI layers for animated graphics (\u2248 $0.000)");

    job_lines.clear();
    std::vector<motion_design::CatalogComponent> catalogue = {catalogue_entry()};
    // An empty provider means that pictures cannot be made at all. The one line that explains this
    // replaces the summary, and it is written once however many layers wait.
    make_graphic_layers(std::nullopt, temp.path(), p, StyleBible{}, catalogue, "low",
                        [this](std::string_view line) { job_lines.emplace_back(line); }, {});
    EXPECT_EQ(job_lines, (std::vector<std::string>{"Graphic layers: AI images are not available \u2013 graphics will "
                                                   "use their own drawn elements"}));
}

}  // namespace
}  // namespace qb::cinematic
