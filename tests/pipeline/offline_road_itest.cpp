// Topic to video with no network and no account, driven the way the page drives it: the real
// program behind its loopback transport creates a production, runs the research (switched off),
// takes a hand-written script, runs every later stage for real, renders a final and exports it.
// The program is the studio with no outside world (every public source fails its lookup at once
// and its pacing takes no time), as a machine without a network sees it, without the waits.
// The finished file is measured with ffprobe and ffmpeg; frame grabs and the job logs are kept
// under build/artefacts/offline-road/ to be looked at.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "ffmpeg/ffmpeg.hpp"
#include "http/http.hpp"
#include "platform/platform.hpp"
#include "render/render.hpp"
#include "support/media_maker.hpp"
#include "support/serve_calls.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::pipeline::offline_road_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::job_log_text;
using test::json_text;
using test::serve_answer;
using test::wait_for_job;

std::string run_tool(std::vector<std::string> argv) {
    platform::ProcessSpec spec;
    spec.argv = std::move(argv);
    auto out = platform::run_process(spec, std::chrono::seconds(180));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    return out ? out->stdout_text + out->stderr_text : std::string();
}

fs::path artefacts_dir(std::string_view run) {
    auto dir = fs::path(test::binary_dir) / "artefacts" / "offline-road" / std::string(run);
    fs::create_directories(dir);
    return dir;
}

struct Road {
    std::string language;
    std::string voice_id;
    std::string profile_id;
    json script;
    // The last stage the pipeline runs after the script; empty for all of them.
    std::string until;
};

// One production from its creation to an exported file; answers the production as stored.
json drive(const test::ServeProcess& core, const Road& road, const fs::path& export_path, std::string& log) {
    json settings = {{"researchDepth", "none"},
                     {"sourceUrls", json::array()},
                     {"visualMode", "mixed"},
                     {"videoType", "explainer"},
                     {"language", road.language},
                     {"voiceId", road.voice_id},
                     {"durationSec", road.script.value("targetSec", 15)}};
    // A run through every stage renders its final for the production's platform.
    if (road.until.empty()) settings["platform"] = road.profile_id;
    auto created = serve_answer(core, "create_production", {{"prompt", road.script["title"]}, {"settings", settings}});
    EXPECT_TRUE(created.is_object()) << created.dump();
    if (!created.is_object()) return nullptr;
    const std::string id = created["id"];

    auto research = serve_answer(core, "run_production", {{"id", id}, {"untilStage", "research"}});
    auto job = wait_for_job(core, json_text(research, "id"), std::chrono::seconds(60));
    EXPECT_EQ(json_text(job, "status"), "completed") << job.dump() << job_log_text(core, json_text(research, "id"));

    serve_answer(core, "update_script", {{"id", id}, {"script", road.script}});
    json run = {{"id", id}};
    if (!road.until.empty()) run["untilStage"] = road.until;
    auto rest = serve_answer(core, "run_production", run);
    job = wait_for_job(core, json_text(rest, "id"), std::chrono::seconds(900));
    log += job_log_text(core, json_text(rest, "id"));
    EXPECT_EQ(json_text(job, "status"), "completed") << job.dump() << "\n" << log;

    // A run through every stage has rendered its final: that one is exported. A run that stopped
    // earlier renders it on its own.
    if (!road.until.empty()) {
        auto render =
            serve_answer(core, "render_production", {{"id", id}, {"kind", "final"}, {"profileId", road.profile_id}});
        job = wait_for_job(core, json_text(render, "id"), std::chrono::seconds(900));
        log += job_log_text(core, json_text(render, "id"));
        EXPECT_EQ(json_text(job, "status"), "completed") << job.dump() << "\n" << log;
    }

    auto production = serve_answer(core, "get_production", {{"id", id}});
    std::string render_id;
    if (production.contains("renders"))
        for (const auto& r : production["renders"])
            if (json_text(r, "kind") == "final") {
                render_id = json_text(r, "id");
                EXPECT_EQ(json_text(r, "profileId"), road.profile_id) << r.dump();
            }
    EXPECT_FALSE(render_id.empty()) << production.dump();
    auto exported =
        serve_answer(core, "export_render", {{"id", id}, {"renderId", render_id}, {"destPath", export_path.string()}});
    EXPECT_TRUE(fs::is_regular_file(export_path)) << exported.dump();
    return serve_answer(core, "get_production", {{"id", id}});
}

json probe(const fs::path& file) {
    return json::parse(run_tool({test::system_ffprobe().string(), "-v", "error", "-show_format", "-show_streams", "-of",
                                 "json", file.string()}),
                       nullptr, false);
}

double integrated_loudness(const fs::path& file) {
    auto text = run_tool({test::system_ffmpeg().string(), "-hide_banner", "-nostats", "-i", file.string(), "-vn", "-af",
                          "ebur128", "-f", "null", "-"});
    // The summary at the end: "Integrated loudness:\n    I:         -14.1 LUFS".
    auto at = text.rfind("Integrated loudness:");
    if (at == std::string::npos) return 0.0;
    at = text.find("I:", at);
    return std::stod(text.substr(at + 2));
}

void grab_frame(const fs::path& video, double t, const fs::path& image) {
    run_tool({test::system_ffmpeg().string(), "-v", "error", "-y", "-ss", fmt::format("{:.2f}", t), "-i",
              video.string(), "-frames:v", "1", image.string()});
}

// A picture as 8-bit grey at 270x480, to compare two stills pixel by pixel.
std::string grey_pixels(const fs::path& image) {
    platform::ProcessSpec spec;
    spec.argv = {test::system_ffmpeg().string(),
                 "-v",
                 "error",
                 "-i",
                 image.string(),
                 "-vf",
                 "scale=270:480",
                 "-pix_fmt",
                 "gray",
                 "-f",
                 "rawvideo",
                 "-"};
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    return out ? out->stdout_text : std::string();
}

// The share of pixels whose grey differs by more than 32 between two stills of one size.
double changed_share(const fs::path& a, const fs::path& b) {
    auto left = grey_pixels(a), right = grey_pixels(b);
    EXPECT_EQ(left.size(), right.size());
    if (left.empty() || left.size() != right.size()) return 0.0;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (std::abs(int(static_cast<unsigned char>(left[i])) - int(static_cast<unsigned char>(right[i]))) > 32)
            ++changed;
    return static_cast<double>(changed) / left.size();
}

// A still of the production's timeline at `t`, copied to `keep` (the command names stills by time).
void timeline_still(const test::ServeProcess& core, const std::string& id, double t, const fs::path& keep) {
    auto reply = core.invoke("render_timeline_frame", json{{"id", id}, {"t", t}}.dump());
    ASSERT_TRUE(reply) << reply.error().display();
    ASSERT_EQ(reply->status, 200) << reply->body;
    auto path = json::parse(reply->body, nullptr, false);
    ASSERT_TRUE(path.is_string()) << reply->body;
    std::error_code ec;
    fs::copy_file(path.get<std::string>(), keep, fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
}

// Captions are burned in: a still at the middle of a narrated cue differs from the same moment
// with the caption track taken off the timeline. Leaves the production without captions.
void expect_captions_burned_in(const test::ServeProcess& core, json production, const fs::path& out) {
    auto& timeline = production["timeline"];
    ASSERT_TRUE(timeline["captions"].is_object() && !timeline["captions"]["cues"].empty()) << timeline.dump();
    const auto& cue = timeline["captions"]["cues"][0];
    const double t = (cue.value("start", 0.0) + cue.value("end", 0.0)) / 2;
    const std::string id = production["id"];
    timeline_still(core, id, t, out / "captioned.jpg");
    timeline["captions"] = nullptr;
    serve_answer(core, "update_timeline", {{"id", id}, {"timeline", timeline}});
    timeline_still(core, id, t, out / "uncaptioned.jpg");
    EXPECT_GT(changed_share(out / "captioned.jpg", out / "uncaptioned.jpg"), 0.005) << "at " << t << " s";
}

// The timeline's length as the production list reports it.
double timeline_seconds(const test::ServeProcess& core, const std::string& id) {
    auto list = serve_answer(core, "list_productions", json::object());
    if (list.is_array())
        for (const auto& entry : list)
            if (json_text(entry, "id") == id) return entry.value("durationSec", 0.0);
    ADD_FAILURE() << "production " << id << " is not listed";
    return 0.0;
}

// The seconds of the day in an RFC 3339 stamp ("2026-12-16T15:20:11.250Z").
double day_seconds(const std::string& stamp) {
    int h = 0, m = 0;
    double s = 0;
    if (std::sscanf(stamp.c_str(), "%*4d-%*2d-%*2dT%2d:%2d:%lf", &h, &m, &s) != 3) return 0.0;
    return h * 3600.0 + m * 60.0 + s;
}

// How long a stage of the last run took, from its record's times.
double stage_seconds(const json& production, std::string_view name) {
    for (const auto& stage : production["stages"])
        if (json_text(stage, "stage") == name)
            return day_seconds(json_text(stage, "finishedAt")) - day_seconds(json_text(stage, "startedAt"));
    return 0.0;
}

// The credits sit beside an export exactly when the production has credits.
void expect_credits_beside(const json& production, fs::path exported) {
    exported.replace_extension("credits.txt");
    const bool has_credits = production.contains("credits") && !production["credits"].empty();
    EXPECT_EQ(fs::exists(exported), has_credits) << production.value("credits", json()).dump();
}

// Every stage's record up to `last` is done or skipped, each with its summary, and the later ones
// are still pending. The script stage never ran: the hand-written script marks it done and leaves
// its summary as it was, which is none. A run to the end leaves a reviewed production.
void expect_stages_finished(const json& production, std::string_view last = "review") {
    ASSERT_TRUE(production.contains("stages")) << production.dump();
    bool after_last = false;
    for (const auto& stage : production["stages"]) {
        const std::string status = json_text(stage, "status");
        if (after_last) {
            EXPECT_EQ(status, "pending") << stage.dump();
            continue;
        }
        EXPECT_TRUE(status == "done" || status == "skipped") << stage.dump();
        if (json_text(stage, "stage") != "script") {
            EXPECT_FALSE(json_text(stage, "summary").empty()) << stage.dump();
        }
        after_last = json_text(stage, "stage") == last;
    }
    if (last != "review") return;
    const std::string status = json_text(production, "status");
    EXPECT_TRUE(status == "ready" || status == "needs_attention") << status;
    EXPECT_TRUE(production.contains("qc") && production["qc"].is_object()) << production.dump();
}

json czech_script() {
    // About 20 seconds of narration in three sections, four sentences: four scenes, so that the
    // one full-size final stays short.
    return {{"title", "Jak vzniká duha"},
            {"sections",
             {{{"id", "s1"},
               {"purpose", "hook"},
               {"estSec", 5},
               {"text", "Duha se objeví jen tehdy, když za vámi svítí slunce a před vámi padá déšť."}},
              {{"id", "s2"},
               {"purpose", "explain"},
               {"estSec", 10},
               {"text",
                "Každá kapka vody funguje jako malý hranol, který rozloží bílé světlo na barvy. "
                "Červená se láme nejméně, fialová nejvíce, a proto jsou barvy vždy ve stejném pořadí."}},
              {{"id", "s3"},
               {"purpose", "close"},
               {"estSec", 5},
               {"text", "Příště, až po bouřce vyjde slunce, otočte se zády ke světlu a hledejte."}}}},
            {"estimatedSec", 20},
            {"targetSec", 20},
            {"wordsPerSec", 2.3},
            {"revisions", 0}};
}

json english_script() {
    // About 15 seconds, no narration: captions and lengths come from the script's timing.
    return {{"title", "Why the sky is blue"},
            {"sections",
             {{{"id", "s1"},
               {"purpose", "hook"},
               {"estSec", 7},
               {"text", "Sunlight holds every colour. Air scatters the short blue waves far more than red."}},
              {{"id", "s2"},
               {"purpose", "close"},
               {"estSec", 8},
               {"text", "So blue light reaches your eyes from every part of the sky. At sunset, red wins."}}}},
            {"estimatedSec", 15},
            {"targetSec", 15},
            {"wordsPerSec", 2.5},
            {"revisions", 0}};
}

void keep_log(const fs::path& dir, const std::string& log) { std::ofstream(dir / "job-log.txt") << log; }

// The one road that renders its final at the full 1080 x 1920 with the real encoder settings,
// which every other test leaves to drafts.
TEST(OfflineRoad, CzechTopicWithTheLocalVoiceBecomesAFinishedVideo) {
    ::unsetenv(ffmpeg::draft_render_side_variable);
    test::TempDir home;
    auto core = test::ServeProcess::start(home.path(), {{"QUILLBAY_CLOUD_URL", "http://127.0.0.1:9"}},
                                          test::studio_without_outside_world());
    ASSERT_TRUE(core) << core.error().display();
    const auto out = artefacts_dir("cs");
    const fs::path exported = home.path() / "export" / "duha.mp4";
    fs::create_directories(exported.parent_path());
    std::string log;
    auto production = drive(**core, {"cs-CZ", "piper:cs_CZ-jirka-medium", "tiktok", czech_script(), ""}, exported, log);
    keep_log(out, log);
    ASSERT_TRUE(production.is_object());
    expect_stages_finished(production);
    // The first failed lookup told the run that there is no network: its later searches for
    // footage and music were skipped, and the log says so once.
    const auto skipped = log.find(http::no_network_searches_skipped);
    EXPECT_NE(skipped, std::string::npos) << log;
    EXPECT_EQ(log.find(http::no_network_searches_skipped, skipped + 1), std::string::npos) << log;

    const auto& timeline = production["timeline"];
    auto facts = probe(exported);
    const double duration = std::stod(facts["format"]["duration"].get<std::string>());
    EXPECT_NEAR(duration, timeline_seconds(**core, production["id"]), 0.5);
    bool audio = false;
    for (const auto& stream : facts["streams"]) {
        if (stream["codec_type"] == "video") {
            EXPECT_EQ(stream["width"], 1080);
            EXPECT_EQ(stream["height"], 1920);
            EXPECT_EQ(stream["r_frame_rate"], fmt::format("{}/1", timeline.value("fps", 30)));
        }
        if (stream["codec_type"] == "audio") {
            audio = true;
            EXPECT_EQ(stream["codec_name"], "aac");
        }
    }
    EXPECT_TRUE(audio);
    EXPECT_NEAR(integrated_loudness(exported), -14.0, 1.0);
    expect_credits_beside(production, exported);
    for (int k = 0; k < 3; ++k)
        grab_frame(exported, duration * (0.15 + 0.35 * k), out / fmt::format("frame-{}.png", k));

    expect_captions_burned_in(**core, production, out);
}

TEST(OfflineRoad, EnglishTopicWithoutNarrationRendersAPreview) {
    // The preview's own half size is what this road checks first, then the scene cache.
    ::unsetenv(ffmpeg::draft_render_side_variable);
    test::TempDir home;
    auto core = test::ServeProcess::start(home.path(), {{"QUILLBAY_CLOUD_URL", "http://127.0.0.1:9"}},
                                          test::studio_without_outside_world());
    ASSERT_TRUE(core) << core.error().display();
    const auto out = artefacts_dir("en");
    const fs::path exported = home.path() / "export" / "sky.mp4";
    fs::create_directories(exported.parent_path());
    std::string log;
    auto production = drive(**core, {"en-US", "none", "preview", english_script(), "edit"}, exported, log);
    keep_log(out, log);
    ASSERT_TRUE(production.is_object());
    // The final rendered after the run brings the render stage up to date; the review waits.
    expect_stages_finished(production, "render");
    auto facts = probe(exported);
    for (const auto& stream : facts["streams"])
        if (stream["codec_type"] == "video") {
            EXPECT_EQ(stream["width"], 540);
            EXPECT_EQ(stream["height"], 960);
        }
    EXPECT_NEAR(std::stod(facts["format"]["duration"].get<std::string>()), timeline_seconds(**core, production["id"]),
                0.5);
    expect_credits_beside(production, exported);
    grab_frame(exported, 3.0, out / "frame-0.png");

    // The cache, on the same production in a draft studio: the render stage and the review run
    // once as drafts, which leaves a segment of every scene at the draft's size, then the run
    // from the edit stage makes the same timeline again, so every scene segment comes from the
    // cache. The drafts keep the encodes small; the real size and encoder are the Czech road's.
    const std::string id = production["id"];
    core->reset();
    auto draft_core = test::ServeProcess::start(
        home.path(),
        {{"QUILLBAY_CLOUD_URL", "http://127.0.0.1:9"}, {std::string(ffmpeg::draft_render_side_variable), "640"}},
        test::studio_without_outside_world());
    ASSERT_TRUE(draft_core) << draft_core.error().display();
    auto drafted = serve_answer(**draft_core, "run_production", {{"id", id}, {"fromStage", "render"}});
    auto job = wait_for_job(**draft_core, json_text(drafted, "id"), std::chrono::seconds(600));
    const auto drafted_log = job_log_text(**draft_core, json_text(drafted, "id"));
    std::ofstream(out / "job-log-draft.txt") << drafted_log;
    ASSERT_EQ(json_text(job, "status"), "completed") << drafted_log;
    const double first_render = stage_seconds(serve_answer(**draft_core, "get_production", {{"id", id}}), "render");

    auto again = serve_answer(**draft_core, "run_production", {{"id", id}, {"fromStage", "edit"}});
    job = wait_for_job(**draft_core, json_text(again, "id"), std::chrono::seconds(600));
    const auto again_log = job_log_text(**draft_core, json_text(again, "id"));
    std::ofstream(out / "job-log-again.txt") << again_log;
    EXPECT_EQ(json_text(job, "status"), "completed") << again_log;
    auto rerun = serve_answer(**draft_core, "get_production", {{"id", id}});
    expect_stages_finished(rerun);
    const auto& last = rerun["renders"].back();
    EXPECT_TRUE(last["scenesRendered"].empty()) << last.dump();
    EXPECT_EQ(last["scenesCached"].size(), rerun["timeline"]["scenes"].size()) << last.dump();
    EXPECT_NE(again_log.find(fmt::format("0 scenes new, {} from cache", last["scenesCached"].size())),
              std::string::npos)
        << again_log;
    std::printf("render stage: %.1f s on the first draft, %.1f s from the cache\n", first_render,
                stage_seconds(rerun, "render"));
}

}  // namespace
}  // namespace qb::pipeline::offline_road_test
