// Times a signed-out AI edit of a talking-head recording end to end: the program's own job
// handler (run_autoedit_job) from ingest to the finished file, with the options a new project
// has except B-roll and music, which search the internet (none is reached here). The recording
// is made as the tests make theirs: libespeak-ng speaks plain sentences, and ffmpeg lays the
// speech under a real photograph (Debian's opencv-doc messi5.jpg) moving slowly in a 1920x1080
// head-and-shoulders picture. Prints each step's time and its share of the edit's wall time, the
// edit's time and that time over the recording's length.
//
//   bench_autoedit [--seconds N] [--fps N] [--aspect A] [--draft SIDE] [--keep DIR]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoedit/ingest.hpp"
#include "autoedit/pipeline.hpp"
#include "autoedit/store.hpp"
#include "base/log.hpp"
#include "bench_support.hpp"
#include "cloud/cloud.hpp"
#include "db/db.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "jobs/jobs.hpp"
#include "lib/renderer.hpp"
#include "llm/llm.hpp"
#include "motion/html_overlay.hpp"
#include "motion/pages.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"
#include "support/spoken_recording.hpp"
#include "voice/espeak.hpp"

namespace {

using namespace qb;
namespace fs = std::filesystem;

struct Options {
    double seconds = 100;
    int fps = 25;
    std::string aspect = "9:16";
    std::uint32_t draft_side = 0;  // 0: the full-size final with the real encoder settings
    fs::path keep;
};

constexpr bench::Program program{"bench_autoedit", "[--seconds N] [--fps N] [--aspect A] [--draft SIDE] [--keep DIR]"};

Options parse(int argc, char** argv) {
    Options o;
    bench::read_flags(
        program, argc, argv,
        {{"--seconds", true, [&](const std::string& v) { o.seconds = std::stod(v); }},
         {"--fps", true, [&](const std::string& v) { o.fps = std::stoi(v); }},
         {"--aspect", true, [&](const std::string& v) { o.aspect = v; }},
         {"--draft", true, [&](const std::string& v) { o.draft_side = static_cast<std::uint32_t>(std::stoul(v)); }},
         {"--keep", true, [&](const std::string& v) { o.keep = v; }}});
    if (!(o.seconds >= 10) || o.fps < 1) bench::usage_and_exit(program, "the recording is at least 10 s long");
    if (o.draft_side != 0 && o.draft_side < 64) bench::usage_and_exit(program, "a draft side is at least 64 pixels");
    return o;
}

template <class T>
T or_exit(Result<T> r, std::string_view what) {
    if (!r) {
        std::fprintf(stderr, "bench_autoedit: %s: %s\n", std::string(what).c_str(), r.error().display().c_str());
        std::exit(1);
    }
    return std::move(*r);
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Plain talk about a small vegetable garden, spoken in turn until the recording is long enough.
const std::vector<std::string> sentences = {
    "Today I want to show you how we grow vegetables on a small balcony.",
    "You do not need a garden, only a few pots, good soil and some sun.",
    "Start with plants that forgive mistakes, like lettuce, radishes and herbs.",
    "Put the pots where they get at least six hours of light every day.",
    "Water them in the morning, so the leaves can dry before the evening.",
    "A finger in the soil tells you more than any calendar does.",
    "If the soil is dry two centimetres down, it is time to water.",
    "Tomatoes need a deep pot and a stick to climb as they grow.",
    "Pinch off the small side shoots, and the plant puts its strength into the fruit.",
    "Basil loves warmth, so keep it close to the wall where the sun lingers.",
    "Every two weeks I give the plants a little liquid feed.",
    "Too much feed burns the roots, so less is better than more.",
    "Snails will find your lettuce, even on the fourth floor.",
    "A ring of coffee grounds around the pot keeps most of them away.",
    "Harvest the outer leaves first, and the lettuce keeps growing from the middle.",
    "Radishes are ready in four weeks, which makes them perfect for children.",
    "Sow a few seeds every week, and you will never have too many at once.",
    "In the hottest days of summer, move the pots into the shade at noon.",
    "Strawberries grow well in hanging baskets and look lovely too.",
    "Keep a small notebook of what you planted and when it was ready.",
    "After one season you will know your balcony better than any book can tell you.",
    "Peppers need patience, because they ripen slowly at the end of summer.",
    "Mint spreads everywhere, so always give it a pot of its own.",
    "When the season ends, add compost to the old soil and let it rest.",
    "Next spring the same pots are ready for a new round of planting.",
    "Growing your own food is slow, cheap and surprisingly satisfying.",
    "Try one pot this month and tell me in the comments what you planted.",
    "Follow for more small projects for your home and your balcony.",
};

// Sentences in turn, each followed by a short pause, for as long as another one brings the speech
// nearer to `seconds`: each sentence is spoken once first to learn its length.
std::vector<test::ScriptPart> script_for(double seconds) {
    constexpr double pause = 0.4;
    std::vector<double> lengths;
    for (const auto& text : sentences) {
        voice::EspeakRequest request;
        request.voice = "en-us";
        request.text = text;
        request.sentence_pause_sec = 0.0;
        auto spoken = voice::espeak_speak(request);
        if (!spoken || spoken->sample_rate <= 0) {
            std::fprintf(stderr, "bench_autoedit: espeak-ng could not speak: %s\n",
                         spoken ? "no sample rate" : spoken.error().message.c_str());
            std::exit(1);
        }
        lengths.push_back(static_cast<double>(spoken->samples.size()) / spoken->sample_rate);
    }
    std::vector<test::ScriptPart> script;
    double total = 0;
    for (std::size_t k = 0;; ++k) {
        const std::size_t at = k % sentences.size();
        const double next = total + lengths[at] + pause;
        if (!script.empty() && std::abs(next - seconds) >= std::abs(total - seconds)) break;
        script.push_back({sentences[at], pause});
        total = next;
    }
    script.back().pause_after_sec = 0.0;
    return script;
}

// "2026-12-19T15:40:00.123Z" as seconds since 1970; none when it does not read.
std::optional<double> rfc3339_seconds(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(text->c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms) < 6)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<double>(timegm(&tm)) + ms / 1000.0;
}

// The picture size and length of the finished file, as ffprobe reads them.
std::string probe_text(const fs::path& file) {
    auto out = platform::run_process(
        {.argv = {test::system_ffprobe().string(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=width,height:format=duration", "-of", "json", file.string()}});
    if (!out || !out->exit.success()) return "ffprobe failed";
    auto probe = nlohmann::json::parse(out->stdout_text, nullptr, false);
    if (!probe.is_object() || probe["streams"].empty()) return "no picture";
    const auto& d = probe["format"]["duration"];
    return fmt::format("{}x{}, {:.1f} s", probe["streams"][0].value("width", 0), probe["streams"][0].value("height", 0),
                       d.is_string() ? std::stod(d.get<std::string>()) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    (void)bench::ffmpeg_or_exit(program);
    const auto root = bench::make_work_root(o.keep, "quillbay-bench-autoedit-");
    log::init(root / "logs");
    log::set_stdout(false);
    if (o.draft_side != 0)
        ::setenv(ffmpeg::draft_render_side_variable, std::to_string(o.draft_side).c_str(), 1);
    else
        ::unsetenv(ffmpeg::draft_render_side_variable);
    say(fmt::format("on {} cores; the program's log is {}", render::usable_cores(),
                    (root / "logs" / "quillbay.log").string()));

    // The recording: made once per build folder (its "test-media", as the tests keep theirs).
    say(
        fmt::format("making a {:.0f} s talking-head recording (espeak-ng over the opencv-doc photograph, "
                    "1920x1080, {} fps) ...",
                    o.seconds, o.fps));
    auto started = std::chrono::steady_clock::now();
    const auto script = script_for(o.seconds);
    const auto recording =
        or_exit(test::shared_spoken_recording(
                    fmt::format("bench-talking-head-{:.0f}", o.seconds), script, "en-us",
                    test::RecordingFormat{.fps = o.fps, .picture = test::RecordingPicture::talking_head}),
                "the recording");
    say(fmt::format("recording: {} ({:.1f} s, {} words; ready in {:.1f} s)", recording.video.string(),
                    recording.duration, recording.words.size(), bench::seconds_since(started)));

    // The state of a fresh library in the work folder, signed out: the cloud session has no
    // credentials, and its address is a closed port on this machine.
    auto connection = or_exit(db::open_library_db(root / "library.db"), "the library database");
    auto credentials = std::make_shared<test::MemoryCredentialStore>();
    // The build folder stands in for the installed program's resources: the vision page is
    // found there, so the edit tracks the speaker's face as a user's would.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const std::optional<fs::path> resources =
        ec ? std::nullopt : std::optional<fs::path>(exe.parent_path().parent_path());
    AppFolders folders{root, root / "thumbs", root / "bin", root / "logs", resources};
    auto state = std::make_shared<AppState>(std::move(folders), std::move(connection), credentials);
    // As the program publishes its own: the vision page is looked up through it.
    publish_global_app_state(state);
    cloud::install_cloud_session(std::make_shared<cloud::CloudSession>(credentials, "http://127.0.0.1:9"));
    ::setenv(std::string(llm::cache_dir_variable).c_str(), (root / "llm-cache").c_str(), 1);
    // No graphics card here: the encodes use libx264 without asking for one.
    state->hw_encoders.store({});
    install_renderer();
    if (resources) motion::set_motion_resource_dir(*resources);

    const auto source = or_exit(autoedit::probe_autoedit_source(*state, recording.video.string()), "the probe");
    autoedit::AutoEdit p;
    p.id = base::new_uuid();
    p.title = "A vegetable garden on a balcony";
    p.source = source;
    p.options = autoedit::default_autoedit_options();
    p.options.aspect = o.aspect;
    p.options.broll = false;
    p.options.music = false;
    p.options.language = "en";
    p.stage = "ingest";
    p.status = "idle";
    p.stages = autoedit::init_autoedit_stages();
    p.created_at = static_cast<std::int64_t>(std::time(nullptr));
    if (!autoedit::save_autoedit(state->data_dir, nullptr, p)) {
        std::fprintf(stderr, "bench_autoedit: the project could not be saved\n");
        return 1;
    }
    auto job = or_exit(jobs::create_unqueued_job(*state, "autoedit", "AI edit: " + p.title, std::nullopt, std::nullopt,
                                                 nlohmann::json{{"id", p.id}, {"fromStage", nullptr}}),
                       "the job");
    jobs::JobContext ctx{job.id, state, nullptr, std::make_shared<std::atomic<bool>>(false)};
    // The job's context on this thread, as the queue's worker sets it around a handler.
    jobs::CurrentJobScope job_scope(&ctx);
    say(fmt::format(
        "the AI edit, signed out: aspect {}, captions, graphics, sound effects and clean audio on, B-roll "
        "and music off (they search the internet); {} ...",
        o.aspect,
        o.draft_side ? fmt::format("a draft of at most {} pixels", o.draft_side) : std::string("the full-size final")));
    started = std::chrono::steady_clock::now();
    auto outcome = autoedit::run_autoedit_job(ctx);
    const double edit_sec = bench::seconds_since(started);
    motion::close_shared_overlay_session();

    std::string job_log;
    if (auto lines = jobs::get_job_logs(*state, job.id))
        for (const auto& line : *lines) job_log += line.at + " " + line.text + "\n";
    std::ofstream(root / "job-log.txt") << job_log;
    if (!outcome) {
        std::fprintf(stderr, "bench_autoedit: the AI edit failed: %s\n%s", outcome.error().display().c_str(),
                     job_log.c_str());
        return 1;
    }
    const auto stored = or_exit(autoedit::load_autoedit(state->data_dir, p.id), "the project");
    // Each step's time and its share of the edit's wall time; what no step holds (the job's own
    // start and end) is the rest.
    say(fmt::format("  {:<11} {:<8} {:>8} {:>6}   {}", "step", "status", "time", "share", "summary"));
    double in_steps = 0;
    for (const auto& stage : stored.stages) {
        const auto from = rfc3339_seconds(stage.started_at), to = rfc3339_seconds(stage.finished_at);
        const std::optional<double> took = from && to ? std::optional<double>(*to - *from) : std::nullopt;
        if (took) in_steps += *took;
        say(fmt::format("  {:<11} {:<8} {:>8} {:>6}   {}", stage.stage, stage.status,
                        took ? fmt::format("{:.1f} s", *took) : std::string("-"),
                        took && edit_sec > 0 ? fmt::format("{:.0f} %", 100 * *took / edit_sec) : std::string("-"),
                        stage.summary.value_or(stage.error.value_or(""))));
    }
    say(fmt::format("  {:<11} {:<8} {:>8} {:>6}", "(rest)", "", fmt::format("{:.1f} s", edit_sec - in_steps),
                    edit_sec > 0 ? fmt::format("{:.0f} %", 100 * (edit_sec - in_steps) / edit_sec) : std::string("-")));
    if (stored.output_path) say(fmt::format("output: {} ({})", *stored.output_path, probe_text(*stored.output_path)));
    say(fmt::format("the job's log: {}", (root / "job-log.txt").string()));

    std::printf(
        "\nfigure on %zu cores:\n  signed-out AI edit of a %.1f s talking-head recording / its length   "
        "%.1f s / %.1f s = %.2f   goal <= 1.0 on 8 cores\n",
        render::usable_cores(), recording.duration, edit_sec, recording.duration, edit_sec / recording.duration);
    std::fflush(stdout);
    log::close_files();
    bench::remove_work_root(o.keep, root);
    return 0;
}
