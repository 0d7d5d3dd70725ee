// The reference videos as the Inspiration screen meets them: the real program behind its
// loopback transport, signed in to the cloud stand-in with its session in a private keyring,
// analysing a generated video with real ffmpeg.
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "platform/platform.hpp"
#include "references/reference_videos.hpp"
#include "support/cloud_standin.hpp"
#include "support/media_maker.hpp"
#include "support/private_session.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"

namespace qb::references {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One reply of the program: the raw text for searching refusals, and the same text parsed for
// reading results.
struct Answer {
    int status = 0;
    std::string body;
    json value;
};

Answer call(const test::ServeProcess& core, std::string_view command, const json& args = json::object()) {
    auto reply = core.invoke(command, args.dump());
    EXPECT_TRUE(reply) << reply.error().display();
    if (!reply) return {};
    // Parsing without exceptions gives a discarded value when the body is not JSON, so a test can
    // still look at the status and text of such a reply. If the call itself failed, the status
    // stays 0.
    return {reply->status, reply->body, json::parse(reply->body, nullptr, false)};
}

json ok(const test::ServeProcess& core, std::string_view command, const json& args = json::object()) {
    auto answer = call(core, command, args);
    // A wrong status is recorded but does not stop the test, so callers that index into the result
    // check its shape first where that matters.
    EXPECT_EQ(answer.status, 200) << command << ": " << answer.body;
    return answer.value;
}

void sign_in(const test::ServeProcess& core, const test::CloudStandinProcess& standin, const std::string& email) {
    ok(core, "cloud_auth_start", {{"email", email}});
    auto code = standin.latest_code(email);
    ASSERT_TRUE(code) << code.error().display();
    ok(core, "cloud_auth_verify", {{"code", *code}});
}

void make_admin(const test::CloudStandinProcess& standin, const std::string& email) {
    // The change is made at the cloud, behind the program's back. The program learns of it at its
    // next command, as it asks for the role again.
    auto changed = standin.control("POST", "/_standin/account", json{{"email", email}, {"role", "admin"}});
    ASSERT_TRUE(changed) << changed.error().display();
}

std::size_t me_requests(const test::CloudStandinProcess& standin) {
    auto requests = standin.requests("/v1/me");
    EXPECT_TRUE(requests);
    std::size_t n = 0;
    if (requests)
        for (const auto& r : *requests)
            if (r["path"] == "/v1/me") ++n;
    return n;
}

// Must run before the command that starts the job. The tests use "immediate" for a review that
// finishes at once and "never" for one that stays open.
void script_next_job(const test::CloudStandinProcess& standin, std::string_view outcome) {
    auto scripted = standin.control("POST", "/_standin/jobs/script", json{{"outcomes", json::array({outcome})}});
    ASSERT_TRUE(scripted) << scripted.error().display();
}

// Asks list_references until the reference has one of `statuses` (the analysis runs on a job
// worker); the last record seen otherwise.
json wait_for_status(const test::ServeProcess& core, const std::string& id,
                     std::initializer_list<std::string_view> statuses) {
    json last;
    // 600 rounds with pauses of 250 ms give the analysis about 150 s, plus the time of the calls.
    for (int i = 0; i < 600; ++i) {
        for (const auto& r : ok(core, "list_references"))
            if (r["id"] == id) last = r;
        // last stays null until the reference is first seen in the list, and a null value must not
        // be indexed by key.
        if (last.is_object())
            for (auto s : statuses)
                if (last["status"] == s) return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ADD_FAILURE() << "reference " << id << " never reached the status: " << last.dump();
    return last;
}

// A 20-second video of five solid colours (four hard cuts, at 4, 8, 12 and 16 s) over a tone
// that falls silent three times for a second.
fs::path make_paced_video(const fs::path& dir) {
    auto out = dir / "paced.mp4";
    platform::ProcessSpec spec;
    spec.argv = {test::system_ffmpeg().string(), "-y", "-hide_banner", "-loglevel", "error"};
    // The colours become inputs 0 to 4 and the tone input 5. The filter graph below addresses them
    // by these numbers, so the order of the inputs must not change.
    for (auto colour : {"red", "lime", "blue", "yellow", "magenta"})
        spec.argv.insert(spec.argv.end(), {"-f", "lavfi", "-i", fmt::format("color=c={}:s=320x180:r=25:d=4", colour)});
    // The volume expression gives 0 during 3 to 4, 9 to 10 and 15 to 16 s and 1 elsewhere. Without
    // eval=frame it would be evaluated once at the start, and the tone would never fall silent.
    spec.argv.insert(
        spec.argv.end(),
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20", "-filter_complex",
         "[0:v][1:v][2:v][3:v][4:v]concat=n=5:v=1:a=0[v];"
         "[5:a]volume='if(between(t,3,4)+between(t,9,10)+between(t,15,16),0,1)':eval=frame[a]",
         "-map", "[v]", "-map", "[a]", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", out.string()});
    auto made = platform::run_process(spec);
    EXPECT_TRUE(made && made->exit.success()) << (made ? made->stderr_text : made.error().display());
    return out;
}

// ffmpeg's own reading of the file's integrated loudness.
double ffmpeg_loudness(const fs::path& file) {
    platform::ProcessSpec spec;
    // No -loglevel is given, unlike in make_paced_video: ebur128 writes its summary to standard
    // error at info level, which "error" would hide. The null output discards the audio.
    spec.argv = {test::system_ffmpeg().string(),
                 "-hide_banner",
                 "-nostats",
                 "-i",
                 file.string(),
                 "-vn",
                 "-af",
                 "ebur128",
                 "-f",
                 "null",
                 "-"};
    auto run = platform::run_process(spec);
    EXPECT_TRUE(run);
    auto value = run ? parse_integrated_loudness(run->stderr_text) : std::nullopt;
    EXPECT_TRUE(value);
    // The fallback of 1 is no plausible loudness, so a failed reading also fails the comparison
    // that uses it.
    return value.value_or(1);
}

const std::vector<std::pair<std::string, json>>& every_command() {
    // Each entry carries complete arguments, so that a refusal comes from the check of the role
    // and not from a missing argument. The ids have a valid form.
    static const std::vector<std::pair<std::string, json>> commands = {
        {"add_references",
         {{"paths", json::array({"/tmp/a.mp4"})}, {"input", {{"styleId", ""}, {"videoType", ""}, {"editNotes", ""}}}}},
        {"list_references", json::object()},
        {"update_reference", {{"id", "3f2b9c1e-7d4a-4b8e-9f01-2c3d4e5f6a70"}, {"patch", json::object()}}},
        {"delete_reference", {{"id", "3f2b9c1e-7d4a-4b8e-9f01-2c3d4e5f6a70"}}},
        {"reanalyze_reference", {{"id", "3f2b9c1e-7d4a-4b8e-9f01-2c3d4e5f6a70"}}},
        {"reference_inspiration", {{"styleId", ""}}},
        {"allow_reference_files", json::object()},
    };
    return commands;
}

TEST(ReferencesThroughTheProgram, OnlyTheAdministratorGetsInAndEveryCallAsksAgain) {
    // Outside the private session the test does no more than run itself again inside one that has
    // a keyring; the checks below belong to that inner run.
    if (!test::running_inside()) return test::run_inside(test::Session::keyring);
    auto standin = test::CloudStandinProcess::start();
    ASSERT_TRUE(standin) << standin.error().display();
    test::TempDir home;
    auto core = test::ServeProcess::start(home.path(), {{"QUILLBAY_CLOUD_URL", (*standin)->base_url()}});
    ASSERT_TRUE(core) << core.error().display();

    // Signed out: refused by every command, and nothing asks the cloud.
    for (const auto& [command, args] : every_command()) {
        auto refused = call(**core, command, args);
        EXPECT_NE(refused.status, 200) << command;
        EXPECT_NE(refused.body.find(admin_only_text), std::string::npos) << command << ": " << refused.body;
    }
    // Without a session the refusal is decided locally, before any request for the role.
    EXPECT_EQ(me_requests(**standin), 0u);

    const std::string email = "owner@example.com";
    sign_in(**core, **standin, email);
    // A plain user, then a role that differs only in case.
    EXPECT_NE(call(**core, "list_references").body.find(admin_only_text), std::string::npos);
    // "Admin" must be refused like any other role: the comparison is exact, including case.
    auto capital = (*standin)->control("POST", "/_standin/account", json{{"email", email}, {"role", "Admin"}});
    ASSERT_TRUE(capital) << capital.error().display();
    auto refused = call(**core, "list_references");
    EXPECT_NE(refused.status, 200);
    EXPECT_NE(refused.body.find(admin_only_text), std::string::npos) << refused.body;
    // The role under "user" decides even when the top level names the administrator.
    auto inject = (*standin)->control("POST", "/_standin/inject",
                                      json{{"path", "/v1/me"},
                                           {"method", "GET"},
                                           {"status", 200},
                                           {"json", {{"user", {{"role", "user"}}}, {"role", "admin"}}}});
    ASSERT_TRUE(inject) << inject.error().display();
    EXPECT_NE(call(**core, "list_references").body.find(admin_only_text), std::string::npos);
    // The cloud's own failure is not shown either.
    inject = (*standin)->control("POST", "/_standin/inject",
                                 json{{"path", "/v1/me"}, {"method", "GET"}, {"status", 503}, {"code", "down"}});
    ASSERT_TRUE(inject);
    // A failing cloud counts as a refusal: the role could not be confirmed, so the command stays
    // closed and shows the same text as to a plain user.
    EXPECT_NE(call(**core, "list_references").body.find(admin_only_text), std::string::npos);

    make_admin(**standin, email);
    // Counted after the role has changed, so that the difference below covers exactly the three
    // commands that follow.
    auto before = me_requests(**standin);
    EXPECT_EQ(ok(**core, "list_references"), json::array());
    EXPECT_EQ(ok(**core, "reference_inspiration", {{"styleId", "documentary"}}), "");
    EXPECT_EQ(ok(**core, "allow_reference_files"), nullptr);
    // Three commands, three requests: the role is not remembered from one command to the next, so
    // taking it away works at once.
    EXPECT_EQ(me_requests(**standin), before + 3);
    // A top-level role alone passes too.
    inject = (*standin)->control(
        "POST", "/_standin/inject",
        json{{"path", "/v1/me"}, {"method", "GET"}, {"status", 200}, {"json", {{"role", "admin"}}}});
    ASSERT_TRUE(inject);
    EXPECT_EQ(ok(**core, "list_references"), json::array());

    // The argument form of the owner's input: the three texts as an array; a missing key fails
    // before anything is copied.
    auto missing_key =
        call(**core, "add_references",
             {{"paths", json::array({"/nowhere.mp4"})}, {"input", {{"styleId", ""}, {"videoType", ""}}}});
    EXPECT_NE(missing_key.status, 200);
    // The file does not exist either, so the missing complaint about it proves that the input was
    // refused first.
    EXPECT_EQ(missing_key.body.find("File does not exist"), std::string::npos) << missing_key.body;
    auto as_array = call(**core, "add_references",
                         {{"paths", json::array({"/nowhere.mp4"})}, {"input", json::array({"", "", ""})}});
    // Here the complaint about the file is the sign of success: the array was accepted as input,
    // and the command went on to the paths.
    EXPECT_NE(as_array.body.find("File does not exist: /nowhere.mp4"), std::string::npos) << as_array.body;
}

TEST(ReferencesThroughTheProgram, AnAddedVideoIsMeasuredDrawnAndReviewed) {
    if (!test::running_inside()) return test::run_inside(test::Session::keyring);
    auto standin = test::CloudStandinProcess::start();
    ASSERT_TRUE(standin) << standin.error().display();
    test::TempDir home;
    auto video = make_paced_video(home.path());
    auto core = test::ServeProcess::start(home.path(), {{"QUILLBAY_CLOUD_URL", (*standin)->base_url()}});
    ASSERT_TRUE(core) << core.error().display();
    const std::string email = "owner@example.com";
    sign_in(**core, **standin, email);
    make_admin(**standin, email);
    // Scripted before the reference is added, because adding it starts the analysis that asks for
    // the review.
    script_next_job(**standin, "immediate");

    auto added = ok(**core, "add_references",
                    {{"paths", json::array({video.string()})},
                     {"input", {{"styleId", ""}, {"videoType", " explainer "}, {"editNotes", "Calm, even cuts"}}}});
    ASSERT_TRUE(added.is_array() && added.size() == 1) << added.dump();
    std::string id = added[0]["id"];
    // The command answers before the analysis has run, hence the status and the wait below.
    EXPECT_EQ(added[0]["status"], "pending");
    // The blanks around the label are trimmed before it is stored.
    EXPECT_EQ(added[0]["videoType"], "explainer");

    auto done = wait_for_status(**core, id, {"done", "failed"});
    ASSERT_EQ(done["status"], "done") << done.dump();
    EXPECT_EQ(done["error"], nullptr);
    const auto& a = done["analysis"];
    EXPECT_NEAR(a["durationSec"].get<double>(), 20, 0.1);
    EXPECT_EQ(a["width"], 320);
    EXPECT_EQ(a["height"], 180);
    EXPECT_EQ(a["cuts"], 4) << a.dump();
    EXPECT_EQ(a["pauses"], 3) << a.dump();
    EXPECT_NEAR(a["avgPauseSec"].get<double>(), 1, 0.15);
    // Four cuts make five shots, so 20 s / 5 = 4 s per shot, and 4 cuts in 20 s are 12 per minute.
    EXPECT_NEAR(a["avgShotSec"].get<double>(), 4, 0.1);
    EXPECT_NEAR(a["cutsPerMin"].get<double>(), 12, 0.1);
    // Compared without tolerance: the program must store the very figure that ffmpeg gives for the
    // file.
    EXPECT_EQ(a["loudnessLufs"].get<double>(), ffmpeg_loudness(video));
    EXPECT_EQ(a["model"], "cloud");

    // Two sheets of three by two frames of 320 × 570 with 6 pixels between them.
    ASSERT_EQ(a["sheets"].size(), 2u);
    for (int i = 0; i < 2; ++i) {
        fs::path sheet = a["sheets"][i].get<std::string>();
        // The files count from 1, the list from 0.
        EXPECT_EQ(sheet, (*core)->data_dir() / "references" / id / fmt::format("sheet{}.jpg", i + 1));
        auto size = test::probe_counts(sheet, false);
        // Three columns have two gaps, 960 + 12 = 972 pixels; two rows have one gap, 1140 + 6 =
        // 1146 pixels.
        EXPECT_EQ(size.width, 3 * 320 + 2 * 6);
        EXPECT_EQ(size.height, 2 * 570 + 6);
    }

    // The review carried the measures and both sheets, and its lessons restate the measures.
    auto requests = (*standin)->requests("/v1/ai/llm");
    ASSERT_TRUE(requests);
    // One analysis must cost exactly one request to the model.
    ASSERT_EQ(requests->size(), 1u);
    auto body = json::parse((*requests)[0]["body"].get<std::string>());
    EXPECT_EQ(body["purpose"], "review");
    EXPECT_EQ(body["maxTokens"], 3000);
    EXPECT_EQ(body["system"], std::string(reference_review_system_text()));
    ASSERT_EQ(body["parts"].size(), 3u);
    EXPECT_NE(body["parts"][0]["text"].get<std::string>().find("Owner's label (video type): explainer\n"),
              std::string::npos);
    // Part 0 is the text; the two sheets follow as embedded JPEG data, so the loop starts at 1.
    for (int i = 1; i < 3; ++i)
        EXPECT_TRUE(body["parts"][i]["url"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
    // The lessons write the shot length with a decimal comma, while the planner's block further
    // down writes 4.0 with a point.
    EXPECT_NE(a["lessons"]["pacing"].get<std::string>().find("4,0 s"), std::string::npos) << a["lessons"].dump();
    EXPECT_NE(a["lessons"]["summary"].get<std::string>().find("4 střihů"), std::string::npos);
    EXPECT_FALSE(a["lessons"]["doList"].empty());

    // The block the planner would read.
    auto block = ok(**core, "reference_inspiration", {{"styleId", "documentary"}}).get<std::string>();
    EXPECT_TRUE(block.starts_with("INSPIRATION FROM 1 REFERENCE VIDEOS")) << block;
    EXPECT_NE(block.find("shot length \u2248 4.0 s (12 cuts/min)"), std::string::npos) << block;
    EXPECT_NE(block.find("- [explainer \u2013 owner's note: Calm, even cuts] "), std::string::npos) << block;

    // Switched off, it leaves the block.
    ok(**core, "update_reference", {{"id", id}, {"patch", {{"enabled", false}}}});
    // With its single reference switched off, the block is an empty text, without a heading that
    // announces 0 videos.
    EXPECT_EQ(ok(**core, "reference_inspiration", {{"styleId", "documentary"}}), "");
}

TEST(ReferencesThroughTheProgram, DeletingDuringTheAnalysisLeavesNoFolderAndARestartFailsALeftAnalysis) {
    if (!test::running_inside()) return test::run_inside(test::Session::keyring);
    auto standin = test::CloudStandinProcess::start();
    ASSERT_TRUE(standin) << standin.error().display();
    test::TempDir home;
    auto clip = test::make_video(home.path(), "clip.mp4", {.duration_sec = 4});
    ASSERT_TRUE(clip);
    const std::vector<std::pair<std::string, std::string>> env = {{"QUILLBAY_CLOUD_URL", (*standin)->base_url()}};
    const std::string email = "owner@example.com";
    const json input = {{"styleId", ""}, {"videoType", ""}, {"editNotes", ""}};
    {
        auto core = test::ServeProcess::start(home.path(), env);
        ASSERT_TRUE(core) << core.error().display();
        sign_in(**core, **standin, email);
        make_admin(**standin, email);

        // The review never ends, so the analysis is running (its sheets drawn) when it is deleted.
        script_next_job(**standin, "never");
        auto added = ok(**core, "add_references", {{"paths", json::array({clip->string()})}, {"input", input}});
        std::string id = added[0]["id"];
        auto folder = (*core)->data_dir() / "references" / id;
        // The second sheet is the last thing drawn before the review, so once it exists the
        // analysis has reached the request that never ends.
        for (int i = 0; i < 600 && !fs::exists(folder / "sheet2.jpg"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ASSERT_TRUE(fs::exists(folder / "sheet2.jpg"));
        // Deleting answers without an error although the job is still at work; the loop below
        // waits for the job to stop.
        EXPECT_EQ(ok(**core, "delete_reference", {{"id", id}}), nullptr);

        json job;
        for (int i = 0; i < 600; ++i) {
            for (const auto& j : ok(**core, "list_jobs"))
                if (j["kind"] == reference_analyze_job_kind) job = j;
            // These three are the states of a job that has not ended. job is null until one of
            // this kind is listed, so its type is tested first.
            if (job.is_object() && job["status"] != "running" && job["status"] != "queued" &&
                job["status"] != "preparing")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        EXPECT_EQ(job["status"], "cancelled") << job.dump();
        // Checked only after the job has ended, since a running analysis could still write into
        // the folder.
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(ok(**core, "list_references"), json::array());
        // Ids name folders below "references", so one that contains a path must be refused for its
        // form, before it is used to delete anything.
        auto refused = call(**core, "delete_reference", {{"id", "../x"}});
        EXPECT_NE(refused.body.find("Invalid reference video ID."), std::string::npos) << refused.body;

        // A second reference whose analysis is still running when the program ends.
        script_next_job(**standin, "never");
        added = ok(**core, "add_references", {{"paths", json::array({clip->string()})}, {"input", input}});
        // The program must not end before the record says "analyzing", or the restart would not
        // meet an analysis that was cut off.
        wait_for_status(**core, added[0]["id"].get<std::string>(), {"analyzing"});
    }
    auto core = test::ServeProcess::start(home.path(), env);
    ASSERT_TRUE(core) << core.error().display();
    auto list = ok(**core, "list_references");
    ASSERT_EQ(list.size(), 1u);
    // No job is left that could finish this analysis, so the record must not stay "analyzing"; the
    // reference itself remains in the list, with the reason as its error.
    EXPECT_EQ(list[0]["status"], "failed");
    EXPECT_EQ(list[0]["error"], std::string(reference_interrupted_text));
}

}  // namespace
}  // namespace qb::references
