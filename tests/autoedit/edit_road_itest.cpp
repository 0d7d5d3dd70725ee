// The AI edit from a recording to a finished video, every one of the nine steps for real: a
// minute of espeak-ng speech with a hesitation, a repeat, a false start and a 2 s pause over a
// real face, made once for the program. Signed in to the cloud stand-in, the recording's own
// timed words come back as the transcription and a queued plan cuts the slips; signed out the
// same recording is recognised offline and planned by rules. The finished files are measured
// with ffprobe and ffmpeg and looked at by the face detector; frame grabs and the job logs are
// kept under build/artefacts/autoedit-road/. Both roads render drafts (360 x 640 upright, 640 x 640
// square, the preview's encoder settings): the full-size final is the offline topic road's. The
// roads make no person matte; a few seconds over a head-and-shoulders photograph go the whole
// road for the title behind the head, read in the draft's pixels, and the same seconds spoken
// before a blurred crowd go it signed out for the upright crop, which must hold the speaker.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/build/timeline_build.hpp"
#include "autoedit/face_detector.hpp"
#include "autoedit/face_track.hpp"
#include "autoedit/person_matte.hpp"
#include "autoedit/pipeline.hpp"
#include "autoedit/store.hpp"
#include "autoedit/transcribe_steps.hpp"
#include "autoedit/vision.hpp"
#include "cloud/cloud.hpp"
#include "cloud/test_clock.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "http/http.hpp"
#include "http/test_seam.hpp"
#include "jobs/jobs.hpp"
#include "json/json.hpp"
#include "lib/renderer.hpp"
#include "llm/llm.hpp"
#include "made_talk.hpp"
#include "motion/pages.hpp"
#include "platform/platform.hpp"
#include "production/store.hpp"
#include "render/render.hpp"
#include "standin_fixture.hpp"
#include "state/app_state.hpp"
#include "support/cloud_standin.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"
#include "support/test_state.hpp"
#include "test_paths.hpp"

namespace qb::autoedit {
namespace {

namespace fs = std::filesystem;
using made_talk::crowd_talk;
using made_talk::head_talk;
using made_talk::long_talk;
using nlohmann::json;

fs::path artefacts_dir(std::string_view run) {
    auto dir = fs::path(test::binary_dir) / "artefacts" / "autoedit-road" / std::string(run);
    fs::create_directories(dir);
    return dir;
}

std::string run_tool(std::vector<std::string> argv) {
    auto out = platform::run_process({.argv = std::move(argv)}, std::chrono::seconds(180));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    return out ? out->stdout_text + out->stderr_text : std::string();
}

// One frame of a video as rgb24 bytes, also kept as a PNG. One decode writes both, and the
// bytes judged come from the video, so a kept file that another run rewrites cannot change them.
std::string grab_frame(const fs::path& video, double t, std::uint32_t w, std::uint32_t h, const fs::path& png) {
    auto out = platform::run_process({.argv = {test::system_ffmpeg().string(),
                                               "-v",
                                               "error",
                                               "-y",
                                               "-ss",
                                               fmt::format("{:.3f}", t),
                                               "-i",
                                               video.string(),
                                               "-frames:v",
                                               "1",
                                               png.string(),
                                               "-frames:v",
                                               "1",
                                               "-f",
                                               "rawvideo",
                                               "-pix_fmt",
                                               "rgb24",
                                               "-s",
                                               fmt::format("{}x{}", w, h),
                                               "pipe:1"}},
                                     std::chrono::seconds(180));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    return out ? out->stdout_text : std::string();
}

// Pixels bright enough to be drawn text (the picture is a dull blue ground and a face), outside
// the face the detector finds, widened so that hair and chin stay out too.
std::size_t text_pixels(const std::string& rgb, std::uint32_t w, std::uint32_t h) {
    if (rgb.size() < static_cast<std::size_t>(w) * h * 3) return 0;
    FaceDetector detector{fs::path(default_landmark_model)};
    std::vector<FaceBox> faces = detector.detect(rgb, w, h);
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double fx = (x + 0.5) / w, fy = (y + 0.5) / h;
            bool on_face = std::any_of(faces.begin(), faces.end(), [&](const FaceBox& f) {
                return fx > f.x - 0.4 * f.w && fx < f.x + 1.4 * f.w && fy > f.y - 0.5 * f.h && fy < f.y + 1.5 * f.h;
            });
            if (on_face) continue;
            const auto* p =
                reinterpret_cast<const unsigned char*>(rgb.data()) + (static_cast<std::size_t>(y) * w + x) * 3;
            if (std::max({p[0], p[1], p[2]}) > 200) ++count;
        }
    return count;
}

// The pixels of a title behind the head in one frame, in the title's rows (from a little above
// the head top it was given, as high as its words): inside the head (a box in the hair and the
// face the detector finds, kept clear of the head's soft edge) and on either side of the head.
// A pixel is the word's when it is near the title's accent colour, in which its leading words
// are drawn: the person (hair, skin, the light on them) and the dark ground are not.
struct HeadRows {
    std::size_t inside = 0;
    std::size_t inside_area = 0;
    std::size_t left = 0;
    std::size_t right = 0;
    std::string box;
};
HeadRows title_rows_at_head(const std::string& rgb, std::uint32_t w, std::uint32_t h, double head_top,
                            std::array<int, 3> accent) {
    HeadRows rows;
    if (rgb.size() < static_cast<std::size_t>(w) * h * 3) return rows;
    FaceDetector detector{fs::path(default_landmark_model)};
    const std::vector<FaceBox> faces = detector.detect(rgb, w, h);
    if (faces.size() != 1) return rows;
    const FaceBox& f = faces.front();
    rows.box = fmt::format("face {:.3f},{:.3f} {:.3f}x{:.3f}", f.x, f.y, f.w, f.h);
    const auto top = static_cast<std::uint32_t>(std::max(0.04, head_top - 0.05) * h);
    const auto bottom = std::min(h, top + static_cast<std::uint32_t>(0.16 * h));
    auto word = [&](std::uint32_t x, std::uint32_t y) {
        const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (static_cast<std::size_t>(y) * w + x) * 3;
        int far = 0;
        for (std::size_t c = 0; c < 3; ++c) far = std::max(far, std::abs(int(p[c]) - accent[c]));
        return far < 32;
    };
    for (std::uint32_t y = top; y < bottom; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double fx = (x + 0.5) / w, fy = (y + 0.5) / h;
            // The middle of the head, hair above the face included: the crown narrows above the
            // face box, so its sides are the matte's edge or background, not the head.
            const bool in_head = fx > f.x + 0.3 * f.w && fx < f.x + 0.7 * f.w && fy > f.y - 0.3 * f.h && fy < f.y + f.h;
            if (in_head) {
                ++rows.inside_area;
                if (word(x, y)) ++rows.inside;
            } else if (fx < f.x - 0.15 * f.w) {
                if (word(x, y)) ++rows.left;
            } else if (fx > f.x + 1.15 * f.w) {
                if (word(x, y)) ++rows.right;
            }
        }
    return rows;
}

// How much of each word of a title behind the head a viewer sees in one frame: the letters are
// placed as the builder expects the component to place them, and a letter counts as seen when at
// least 15 % of its body's pixels are in the word's colour (the accent for the leading words,
// white for the serif word; the person and the dark ground are neither). For each word, the
// share of its letters seen.
std::vector<double> title_words_seen(const std::string& rgb, std::uint32_t w, std::uint32_t h,
                                     std::span<const build::KineticWord> words, double head_top,
                                     std::array<int, 3> accent) {
    std::vector<double> seen(words.size(), 0.0);
    if (rgb.size() < static_cast<std::size_t>(w) * h * 3) return seen;
    const auto letters = build::behind_title_letters(words, head_top, w, h);
    std::vector<std::size_t> shown(words.size(), 0), total(words.size(), 0);
    for (const auto& letter : letters) {
        const std::array<int, 3> ink = words[letter.word].role == "lead" ? accent : std::array<int, 3>{255, 255, 255};
        const auto x0 = static_cast<std::uint32_t>(std::max(letter.left, 0.0) * w);
        const auto x1 = std::min(w, static_cast<std::uint32_t>(std::ceil(letter.right * w)));
        const auto y0 = static_cast<std::uint32_t>(std::max(letter.top, 0.0) * h);
        const auto y1 = std::min(h, static_cast<std::uint32_t>(std::ceil(letter.bottom * h)));
        std::size_t area = 0, inked = 0;
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x) {
                const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (std::size_t{y} * w + x) * 3;
                int far = 0;
                for (std::size_t c = 0; c < 3; ++c) far = std::max(far, std::abs(int(p[c]) - ink[c]));
                ++area;
                if (far < 32) ++inked;
            }
        ++total[letter.word];
        if (area > 0 && inked * 100 >= area * 15) ++shown[letter.word];
    }
    for (std::size_t k = 0; k < words.size(); ++k)
        seen[k] = total[k] == 0 ? 1.0 : static_cast<double>(shown[k]) / static_cast<double>(total[k]);
    return seen;
}

// "#rrggbb" as three channel values; white for anything else.
std::array<int, 3> colour_of(std::string_view hex) {
    std::array<int, 3> rgb = {255, 255, 255};
    if (hex.size() != 7 || hex[0] != '#') return rgb;
    for (std::size_t c = 0; c < 3; ++c) {
        int value = 0;
        auto text = hex.substr(1 + 2 * c, 2);
        if (std::from_chars(text.data(), text.data() + 2, value, 16).ec != std::errc()) return {255, 255, 255};
        rgb[c] = value;
    }
    return rgb;
}

// The seconds of the day in an RFC 3339 stamp ("2026-12-16T15:20:11.250Z"); 0 when it does not read.
double day_seconds(const std::string& stamp) {
    int h = 0, m = 0;
    double sec = 0;
    if (std::sscanf(stamp.c_str(), "%*4d-%*2d-%*2dT%2d:%2d:%lf", &h, &m, &sec) != 3) return 0.0;
    return h * 3600.0 + m * 60.0 + sec;
}

// The long side of the roads' draft renders.
constexpr std::uint32_t draft_side = 640;

double timeline_length(const timeline::Timeline& t) {
    if (t.scenes.empty()) return 0.0;
    return timeline::scene_start_times(t).back() + t.scenes.back().duration;
}

// A stretch of the source, in source seconds.
struct SourceSpan {
    double start = 0.0;
    double end = 0.0;
};

// What the edit plays of the recording's sound: one span per voice clip. The edit audio starts at
// the start of the edited part of the source, so a clip's point in the file plus that start is
// source time, the time the transcript's words carry; a clip without a length plays to the end.
std::vector<SourceSpan> voice_source_spans(const AutoEdit& project, const timeline::Timeline& timeline) {
    const double offset = edit_span_of(project).start;
    std::vector<SourceSpan> spans;
    for (const auto& clip : timeline.audio) {
        if (clip.kind != timeline::AudioKind::voice) continue;
        const double start = offset + clip.in_sec;
        spans.push_back({start, clip.duration ? start + *clip.duration : project.source.duration});
    }
    return spans;
}

// The recognised words that no cut of the plan names and that no span holds, allowing `slack`
// seconds at either edge of a span (the builder pads and rounds segments to whole frames), each
// as "#index 'text' start-end" in transcript order.
std::vector<std::string> speech_left_out(const Transcript& transcript, const EditPlan& plan,
                                         std::span<const SourceSpan> spans, double slack) {
    std::vector<std::string> missing;
    for (std::size_t k = 0; k < transcript.words.size(); ++k) {
        const Word& word = transcript.words[k];
        if (word.kind != WordKind::word) continue;
        const bool cut = std::any_of(plan.cuts.begin(), plan.cuts.end(),
                                     [&](const PlanCut& c) { return c.from_word <= k && k <= c.to_word; });
        if (cut) continue;
        const bool held = std::any_of(spans.begin(), spans.end(), [&](const SourceSpan& s) {
            return word.start >= s.start - slack && word.end <= s.end + slack;
        });
        if (!held) missing.push_back(fmt::format("#{} '{}' {:.2f}-{:.2f}", k, word.text, word.start, word.end));
    }
    return missing;
}

class EditRoad : public standin_fixture::AutoEditStandinTest {
protected:
    EditRoad() : AutoEditStandinTest("job-road") {}
    void SetUp() override {
        AutoEditStandinTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(long_talk()) << long_talk().error().display();
        // No graphics card here: the renders use libx264 without asking for one.
        state->hw_encoders.store({});
        ::setenv(ffmpeg::draft_render_side_variable, std::to_string(draft_side).c_str(), 1);
        install_renderer();
        // The motion library and the vision page the build made, beside the test programs.
        motion::set_motion_resource_dir(fs::path(test::binary_dir));
        test_seam::set_vision_dir(fs::path(test::binary_dir) / "vision");
    }

    // A new project on the recording: portrait, captions and graphics on; B-roll and music,
    // which would search the internet, off (their own tests use fake services).
    AutoEdit new_project(std::string id) {
        return new_project(std::move(id),
                           SourceInfo{long_talk()->video.string(), long_talk()->duration, 1280, 720, 25.0, true, 0});
    }
    AutoEdit new_project(std::string id, SourceInfo source) {
        AutoEdit p;
        p.id = std::move(id);
        p.title = "Roasting coffee";
        p.source = std::move(source);
        p.options = default_autoedit_options();
        p.options.aspect = "9:16";
        p.options.style = "educational-clean";
        p.options.broll = false;
        p.options.music = false;
        p.options.language = "en";
        p.stage = "ingest";
        p.status = "idle";
        p.stages = init_autoedit_stages();
        p.created_at = 1'760'000'000;
        EXPECT_TRUE(save_autoedit(state->data_dir, nullptr, p));
        return p;
    }

    Status run_job(const std::string& id) {
        json params = {{"id", id}, {"fromStage", nullptr}};
        auto job = jobs::create_unqueued_job(*state, "autoedit", "AI edit: Roasting coffee", std::nullopt, std::nullopt,
                                             params);
        EXPECT_TRUE(job);
        job_id = job->id;
        jobs::JobContext ctx{job_id, state, nullptr, std::make_shared<std::atomic<bool>>(false)};
        // The job's context on this thread, as the queue's worker sets it around a handler.
        jobs::CurrentJobScope scope(&ctx);
        return run_autoedit_job(ctx);
    }
    std::string job_log() const {
        std::string out;
        if (auto logs = jobs::get_job_logs(*state, job_id))
            for (const auto& line : *logs) out += line.text + "\n";
        return out;
    }
    // The seconds between the job's first log line that begins with `from` and its first later
    // line that begins with `to`, by the lines' times; -1 when either is missing.
    double log_seconds_between(std::string_view from, std::string_view to) const {
        auto logs = jobs::get_job_logs(*state, job_id);
        if (!logs) return -1;
        std::optional<double> start;
        for (const auto& line : *logs) {
            const auto at = day_seconds(line.at);
            if (!start && line.text.starts_with(from))
                start = at;
            else if (start && line.text.starts_with(to))
                return at - *start;
        }
        return -1;
    }

    // The recording's own words, as the transcription service answers them.
    json transcription_answer(const test::SpokenRecording& recording = *long_talk()) const {
        json list = json::array();
        for (const auto& w : recording.words) {
            if (!list.empty())
                list.push_back({{"text", " "},
                                {"type", "spacing"},
                                {"start", list.back()["end"]},
                                {"end", w.start},
                                {"speakerId", "speaker_0"}});
            list.push_back(
                {{"text", w.text}, {"type", "word"}, {"start", w.start}, {"end", w.end}, {"speakerId", "speaker_0"}});
        }
        return {{"language", "en"}, {"durationSec", recording.duration}, {"words", list}};
    }

    // The editor's plan over the words: the slips cut, the rest kept, one list card, one
    // full-frame keyword and a few emphasised words.
    json queued_plan() const {
        const auto& words = long_talk()->words;
        auto index_of = [&](std::string_view text, std::size_t from = 0) {
            for (std::size_t k = from; k < words.size(); ++k)
                if (words[k].text == text) return k;
            ADD_FAILURE() << "no word " << text;
            return std::size_t{0};
        };
        const std::size_t we = index_of("we");                // "we should talk …" after "I think I think"
        const std::size_t retake = index_of("show") - 4;      // "So I wanted to show …"
        const std::size_t false_start = index_of("to.") - 3;  // "So I wanted to."
        const std::size_t uh = index_of("Uh,");
        const std::size_t last = words.size() - 1;
        json keep = json::array({{{"from", we}, {"to", false_start - 1}},
                                 {{"from", retake}, {"to", uh - 1}},
                                 {{"from", uh + 1}, {"to", last}}});
        const std::size_t green = index_of("green");
        const std::size_t pan = index_of("hot");
        const std::size_t patience = index_of("little");
        json list_props = {{"items", json::array({{{"text", "Green beans"}, {"atWord", green}},
                                                  {{"text", "A hot pan"}, {"atWord", pan}},
                                                  {{"text", "Patience"}, {"atWord", patience}}})}};
        json keyword_props = {{"keyword", "FRESH"}};
        return {
            {"style", "educational-clean"},
            {"styleReasons", json::array({"A calm kitchen how-to."})},
            {"title", "Roasting coffee at home"},
            {"keep", keep},
            {"cuts",
             json::array(
                 {{{"fromWord", 0}, {"toWord", we - 1}, {"reason", "filler"}, {"note", "Um, I think"}},
                  {{"fromWord", false_start}, {"toWord", retake - 1}, {"reason", "retake"}, {"note", "False start"}},
                  {{"fromWord", uh}, {"toWord", uh}, {"reason", "filler"}, {"note", "Uh"}}})},
            {"hook", {{"use", false}, {"from", 0}, {"to", 0}}},
            {"zooms", json::array({{{"atWord", index_of("crack")}, {"zoom", 1.12}}})},
            {"emphasis", json::array({index_of("coffee"), index_of("three"), index_of("never"), index_of("Fresh")})},
            {"punches", json::array()},
            {"sections", json::array({green, index_of("Store")})},
            {"graphics", json::array({{{"atWord", green},
                                       {"toWord", patience + 1},
                                       {"component", "listBuilder"},
                                       {"propsJson", list_props.dump()}},
                                      {{"atWord", index_of("Fresh")},
                                       {"toWord", index_of("Fresh") + 2},
                                       {"component", "keywordSpace"},
                                       {"propsJson", keyword_props.dump()}}})},
            {"broll", json::array()},
            {"sfx", json::array()},
            {"musicMood", "calm"},
            {"notes", json::array({"Slips cut."})}};
    }

    // The checks every finished run must pass; answers the output file.
    fs::path check_finished(const std::string& id, std::string_view run) {
        const auto keep = artefacts_dir(run);
        std::ofstream(keep / "job-log.txt") << job_log();
        auto project = load_autoedit(state->data_dir, id);
        EXPECT_TRUE(project);
        if (!project) return {};
        EXPECT_EQ(project->status, "done") << project->error.value_or("") << "\n" << job_log();
        for (const auto& step : project->stages)
            EXPECT_TRUE(step.status == "done" || step.status == "skipped") << step.stage << " " << step.status;
        EXPECT_TRUE(project->output_path && project->production_id);
        if (!project->output_path || !project->production_id) return {};
        const fs::path output(*project->output_path);
        EXPECT_TRUE(fs::is_regular_file(output));
        fs::copy_file(output, keep / "final.mp4", fs::copy_options::overwrite_existing);
        // The person mattes the build made, to look at beside the frames.
        if (auto folder = autoedit_dir(state->data_dir, id)) {
            std::error_code ec;
            fs::remove_all(keep / "mattes", ec);
            fs::copy(*folder / "mattes", keep / "mattes", fs::copy_options::recursive, ec);
        }

        auto production = production::load_production(*state, *project->production_id);
        EXPECT_TRUE(production && production->timeline);
        if (!production || !production->timeline) return output;
        const auto& timeline = *production->timeline;
        EXPECT_EQ(production->status, "ready");
        // The review calls nothing of the studio's own design serious: the punch-in's in-between
        // frames, the cuts and the typography's fades are no error.
        if (production->qc)
            for (const auto& issue : production->qc->get().value("issues", json::array()))
                EXPECT_NE(issue.value("severity", ""), "error") << issue.dump();

        auto probe = json::parse(run_tool({test::system_ffprobe().string(), "-v", "error", "-show_format",
                                           "-show_streams", "-of", "json", output.string()}),
                                 nullptr, false);
        const auto& video = probe["streams"][0];
        EXPECT_EQ(video["width"], draft_side * 9 / 16);
        EXPECT_EQ(video["height"], draft_side);
        EXPECT_EQ(timeline.width, 1080u);
        EXPECT_EQ(timeline.height, 1920u);
        const double duration = std::stod(probe["format"]["duration"].get<std::string>());
        EXPECT_NEAR(duration, timeline_length(timeline), 1.0 / timeline.fps + 1e-3);
        EXPECT_GT(long_talk()->duration - duration, 2.0);

        const auto silences = run_tool({test::system_ffmpeg().string(), "-hide_banner", "-nostdin", "-i",
                                        output.string(), "-af", "silencedetect=noise=-40dB:d=1", "-f", "null", "-"});
        EXPECT_EQ(silences.find("silence_start"), std::string::npos) << silences;
        // The final's true peak, measured on the encoded file, keeps to the mix's target.
        const auto true_peak = test::true_peak_dbtp(output);
        EXPECT_TRUE(true_peak && *true_peak <= -1.0) << (true_peak ? fmt::format("{:.2f} dBTP", *true_peak) : "")
                                                     << "\n" << job_log();

        // The speaker stays in the middle third of the upright frame.
        FaceTrackOptions by_dlib;
        by_dlib.detector = FaceDetectorKind::dlib;
        auto track = track_faces(test::system_ffmpeg(), output, std::nullopt, 1.0, by_dlib);
        EXPECT_TRUE(track) << (track ? "" : track.error().display());
        if (track) {
            std::size_t seen = 0, centred = 0;
            for (const auto& sample : track->samples) {
                auto face = pick_main_face(sample);
                if (!face) continue;
                ++seen;
                const double cx = face->x + face->w / 2;
                if (cx > 1.0 / 3 && cx < 2.0 / 3) ++centred;
            }
            EXPECT_GE(seen, track->samples.size() * 3 / 4) << seen << " of " << track->samples.size();
            EXPECT_GE(centred, seen * 9 / 10) << centred << " of " << seen;
        }
        check_frames(output, timeline, keep, video["width"], video["height"]);
        return output;
    }

    // A frame with a caption and one with kinetic text, judged by their text pixels and kept.
    void check_frames(const fs::path& output, const timeline::Timeline& timeline, const fs::path& keep, std::uint32_t w,
                      std::uint32_t h) {
        const auto starts = timeline::scene_start_times(timeline);
        std::vector<std::pair<double, double>> graphic_spans;
        std::optional<double> kinetic_at;
        std::size_t behind = 0;
        json kept_graphics = json::array();
        for (std::size_t s = 0; s < timeline.scenes.size(); ++s)
            for (const auto& g : timeline.scenes[s].graphics) {
                const double at = starts[s] + g.start;
                graphic_spans.emplace_back(at, at + g.duration);
                const auto* component = std::get_if<timeline::GraphicKindComponent>(&g.kind);
                if (!component || component->name != "talkType" || g.duration <= 1.0) continue;
                const auto& props = component->props.get();
                kept_graphics.push_back({{"at", at}, {"duration", g.duration}, {"props", props}});
                if (props.is_object() && props.value("layout", "") == "behind")
                    ++behind;
                else if (!kinetic_at)
                    kinetic_at = at + std::min(0.9, g.duration / 2);
            }
        std::ofstream(keep / "kinetic.json") << kept_graphics.dump(2);
        if (auto text = qb::json::write_pretty(timeline)) std::ofstream(keep / "timeline.json") << *text;
        ASSERT_TRUE(kinetic_at) << "no kinetic text in the timeline";
        ASSERT_TRUE(timeline.captions && !timeline.captions->cues.empty());
        std::optional<double> caption_at;
        for (const auto& cue : timeline.captions->cues) {
            const double t = (cue.start + cue.end) / 2;
            if (cue.end - cue.start < 0.5) continue;
            bool busy = std::any_of(graphic_spans.begin(), graphic_spans.end(),
                                    [&](const auto& span) { return t > span.first - 0.2 && t < span.second + 0.2; });
            if (!busy) {
                caption_at = t;
                break;
            }
        }
        ASSERT_TRUE(caption_at) << "no caption clear of the graphics";
        const auto caption = grab_frame(output, *caption_at, w, h, keep / "caption.png");
        const auto kinetic = grab_frame(output, *kinetic_at, w, h, keep / "kinetic.png");
        // 1,500 text pixels of a 1080 x 1920 frame, in the frame's own pixels.
        const auto least = static_cast<std::size_t>(1500.0 * w * h / (1080.0 * 1920.0));
        EXPECT_GT(text_pixels(caption, w, h), least) << "caption frame at " << *caption_at;
        EXPECT_GT(text_pixels(kinetic, w, h), least) << "kinetic frame at " << *kinetic_at;
        // Without the segmenter no matte is made, and the titles meant for behind the head stand
        // beside it instead.
        EXPECT_EQ(behind, 0u) << "a title behind the head without a person matte";
    }

    // Every recognised word that no cut names is heard in the edit: it lies inside the source
    // span of a voice clip of the stored timeline. Names the first words left out.
    void expect_speech_kept(const std::string& id) {
        auto project = load_autoedit(state->data_dir, id);
        ASSERT_TRUE(project && project->transcript && project->plan && project->production_id);
        auto production = production::load_production(*state, *project->production_id);
        ASSERT_TRUE(production && production->timeline);
        const auto spans = voice_source_spans(*project, *production->timeline);
        ASSERT_FALSE(spans.empty()) << "no voice clip in the timeline";
        const auto missing = speech_left_out(*project->transcript, *project->plan, spans, 0.05);
        std::string spans_text;
        for (const auto& s : spans) spans_text += fmt::format(" {:.2f}-{:.2f}", s.start, s.end);
        std::string first;
        for (std::size_t k = 0; k < std::min<std::size_t>(missing.size(), 8); ++k) first += "\n  " + missing[k];
        EXPECT_TRUE(missing.empty()) << missing.size() << " uncut words outside the kept spans:" << first
                                     << "\nkept spans (source s):" << spans_text;
    }

    // The vision page without the segmentation models, as on a machine where they went missing:
    // the faces are tracked, and no person matte is made (the title behind the head has its own
    // test, on a recording made for it).
    fs::path faces_only_vision_dir() {
        // A copy, not links: the page may read only files that lie inside its own folder.
        const fs::path dir = temp.path() / "vision-faces-only";
        fs::copy(fs::path(test::binary_dir) / "vision", dir, fs::copy_options::recursive);
        for (const auto& file : fs::directory_iterator(dir / "mediapipe" / "selfie_segmentation"))
            if (file.path().extension() == ".tflite") fs::remove(file.path());
        return dir;
    }

    std::string job_id;
};

// The coverage check itself, on a made-up transcript: a word no cut names and no span holds is
// named, a cut word and spacing are not, and the slack at the edges is allowed.
TEST(EditRoadCoverage, NamesTheUncutWordsNoSpanHolds) {
    Transcript transcript;
    const auto word = [&](std::string text, double start, double end, WordKind kind = WordKind::word) {
        transcript.words.push_back(Word{transcript.words.size(), std::move(text), start, end, kind});
    };
    word("Um,", 0.0, 0.4);
    word(" ", 0.4, 0.5, WordKind::spacing);
    word("beans", 0.5, 1.0);
    word("roast", 1.1, 1.6);
    word("slowly.", 3.0, 3.5);
    EditPlan plan;
    plan.cuts = {PlanCut{0, 1, "filler", std::nullopt}};
    const std::vector<SourceSpan> both = {{0.46, 1.57}, {2.9, 3.6}};
    EXPECT_TRUE(speech_left_out(transcript, plan, both, 0.05).empty());
    const std::vector<SourceSpan> first = {both[0]};
    EXPECT_EQ(speech_left_out(transcript, plan, first, 0.05), std::vector<std::string>{"#4 'slowly.' 3.00-3.50"});
    EXPECT_EQ(speech_left_out(transcript, plan, both, 0.01), std::vector<std::string>{"#3 'roast' 1.10-1.60"});
    plan.cuts.clear();
    EXPECT_EQ(speech_left_out(transcript, plan, both, 0.05), std::vector<std::string>{"#0 'Um,' 0.00-0.40"});
}

TEST_F(EditRoad, SignedInTheRecordingBecomesAnUprightEditWithoutItsSlips) {
    test_seam::set_vision_dir(faces_only_vision_dir());
    sign_in("road@example.com");
    ASSERT_TRUE(standin->control("POST", "/_standin/transcribe/answers", json{{"result", transcription_answer()}}));
    ASSERT_TRUE(
        standin->control("POST", "/_standin/llm/answers", json{{"purpose", "editor"}, {"json", queued_plan()}}));
    const auto project = new_project("3f8e2d1c-5b4a-4c39-8e27-1d0c9b8a7f65");
    auto outcome = run_job(project.id);
    ASSERT_TRUE(outcome) << outcome.error().display() << "\n" << job_log();
    check_finished(project.id, "signed-in");
    expect_speech_kept(project.id);
    EXPECT_NE(job_log().find(matte_model_missing), std::string::npos) << job_log();
    EXPECT_NE(job_log().find("Face tracked in "), std::string::npos) << job_log();

    auto stored = load_autoedit(state->data_dir, project.id);
    ASSERT_TRUE(stored && stored->plan);
    EXPECT_EQ(stored->plan->provider, "claude");
    EXPECT_EQ(stored->transcript->provider, "orvante-cloud");
}

// A few seconds of speech over a head-and-shoulders photograph, through the whole AI edit: the
// opening phrase is meant to go behind the head, over the person matte made from the recording.
// The builder keeps it there only when every word stays legible beside and above the head;
// otherwise the phrase takes the next layout and no title stands behind the head. When it is
// there, in a frame grab of the draft the title's rows are read inside the head box (the word is
// hidden there: the pixels are the person's), and every word shows at least 70 % of its letters.
TEST_F(EditRoad, ATitleBehindTheHeadIsHiddenByTheHeadAndDrawnBesideIt) {
    const auto& talk = head_talk();
    ASSERT_TRUE(talk) << talk.error().display();
    sign_in("behind@example.com");
    ASSERT_TRUE(
        standin->control("POST", "/_standin/transcribe/answers", json{{"result", transcription_answer(*talk)}}));
    const std::size_t last = talk->words.size() - 1;
    const json plan = {{"style", "educational-clean"}, {"styleReasons", json::array({"A calm kitchen how-to."})},
                       {"title", "Roasting coffee"},   {"keep", json::array({{{"from", 0}, {"to", last}}})},
                       {"cuts", json::array()},        {"hook", {{"use", false}, {"from", 0}, {"to", 0}}},
                       {"zooms", json::array()},       {"emphasis", json::array({3})},
                       {"punches", json::array()},     {"sections", json::array()},
                       {"graphics", json::array()},    {"broll", json::array()},
                       {"sfx", json::array()},         {"musicMood", "calm"},
                       {"notes", json::array()}};
    ASSERT_TRUE(standin->control("POST", "/_standin/llm/answers", json{{"purpose", "editor"}, {"json", plan}}));
    const auto project = new_project("5c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f",
                                     SourceInfo{talk->video.string(), talk->duration, 640, 360, 10.0, true, 0});
    auto outcome = run_job(project.id);
    ASSERT_TRUE(outcome) << outcome.error().display() << "\n" << job_log();
    const auto keep = artefacts_dir("behind");
    std::ofstream(keep / "job-log.txt") << job_log();

    auto stored = load_autoedit(state->data_dir, project.id);
    ASSERT_TRUE(stored && stored->output_path && stored->production_id) << job_log();
    auto production = production::load_production(*state, *stored->production_id);
    ASSERT_TRUE(production && production->timeline);
    const auto& timeline = *production->timeline;
    if (auto text = qb::json::write_pretty(timeline)) std::ofstream(keep / "timeline.json") << *text;
    const fs::path output(*stored->output_path);
    fs::copy_file(output, keep / "final.mp4", fs::copy_options::overwrite_existing);

    // The title behind the head, once all its words are in.
    std::optional<double> shown_at;
    double head_top = 0.0;
    std::array<int, 3> accent = {255, 255, 255};
    std::vector<build::KineticWord> title_words;
    const auto starts = timeline::scene_start_times(timeline);
    for (std::size_t sc = 0; sc < timeline.scenes.size() && !shown_at; ++sc)
        for (const auto& g : timeline.scenes[sc].graphics) {
            const auto* component = std::get_if<timeline::GraphicKindComponent>(&g.kind);
            if (!component || component->name != "talkType") continue;
            const auto& props = component->props.get();
            if (!props.is_object() || props.value("layout", "") != "behind") continue;
            double last_word = 0.0;
            for (const auto& word : props["words"]) last_word = std::max(last_word, word.value("t", 0.0));
            const double tail = std::min(props.value("tailEnd", g.duration), g.duration);
            shown_at = starts[sc] + g.start + std::min(last_word + 0.4, tail - 0.1);
            head_top = props.value("headTop", 0.0);
            accent = colour_of(props.value("accent", ""));
            for (const auto& word : props["words"])
                title_words.push_back({word.value("text", ""), word.value("role", "lead"), 0, 0.0, 0.0});
            ASSERT_TRUE(props.contains("headTop") && props.contains("accent")) << props.dump();
            break;
        }
    if (!shown_at) {
        // Not legible there: the opening phrase, the first beat, stands beside the head as the
        // builder's next layout (a stack on the left), and no speaker layer is cut out.
        std::optional<json> opening;
        for (const auto& scene : timeline.scenes) {
            for (const auto& layer : scene.layers) EXPECT_FALSE(layer.subject_matte) << layer.id;
            for (const auto& g : scene.graphics)
                if (const auto* c = std::get_if<timeline::GraphicKindComponent>(&g.kind);
                    c && c->name == "talkType" && !opening && c->props.get().contains("beats"))
                    opening = c->props.get()["beats"].at(0);
        }
        ASSERT_TRUE(opening) << "no kinetic words in the edit\n" << job_log();
        EXPECT_EQ(opening->value("layout", ""), "stack") << opening->dump();
        EXPECT_EQ(opening->value("align", ""), "left") << opening->dump();
        std::cout << "the title would not be legible behind this head: the builder gave it the next layout, "
                  << opening->dump() << "\n";
        return;
    }

    const std::uint32_t w = draft_side * 9 / 16, h = draft_side;
    const auto frame = grab_frame(output, *shown_at, w, h, keep / "behind.png");
    const auto rows = title_rows_at_head(frame, w, h, head_top, accent);
    std::cout << fmt::format(
        "title behind the head at {:.2f} s (head top {:.3f}, {}): {} of {} pixels of the head box in its rows "
        "are the word's, {} left of the head, {} right of it\n",
        *shown_at, head_top, rows.box, rows.inside, rows.inside_area, rows.left, rows.right);
    ASSERT_FALSE(rows.box.empty()) << "no single face in the frame at " << *shown_at;
    // The title's rows cross the head, and there the head hides the word.
    EXPECT_GT(rows.inside_area, w * h / 200);
    EXPECT_LT(rows.inside, rows.inside_area / 100 + 1);
    // Every word a viewer is meant to read stays readable beside and above the head.
    const auto seen = title_words_seen(frame, w, h, title_words, head_top, accent);
    for (std::size_t k = 0; k < title_words.size(); ++k) {
        std::cout << fmt::format("  '{}': {:.0f} % of its letters seen\n", title_words[k].text, 100.0 * seen[k]);
        EXPECT_GE(seen[k], build::behind_word_legible) << "'" << title_words[k].text << "' is not legible";
    }
}

TEST_F(EditRoad, SignedOutTheSameRecordingIsEditedOffline) {
    // The road itself is the point here: without graphics no browser page is captured, and the
    // square frame is rendered at its draft size (the signed-in case draws the graphics in the
    // upright frame).
    // Nor is the vision page there, as on a machine without its files: the face track is a note,
    // the camera stays centred and no text goes behind the head, and the edit is made all the same.
    test_seam::set_vision_dir(fs::path(test::binary_dir) / "no-vision-page");
    // Nor is there a network: every name lookup fails at once. Music is asked for, and its
    // searches end at the first failed lookup instead of each waiting out its own (and the
    // sources' pacing).
    http::test_seam::set_resolver([](std::string_view host) -> Result<std::vector<std::string>> {
        return fail(AppError::other(fmt::format("no network for {}", host)));
    });
    auto project = new_project("7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d");
    project.options.graphics = false;
    project.options.aspect = "1:1";
    project.options.music = true;
    ASSERT_TRUE(save_autoedit(state->data_dir, nullptr, project));
    auto outcome = run_job(project.id);
    ASSERT_TRUE(outcome) << outcome.error().display() << "\n" << job_log();
    auto stored = load_autoedit(state->data_dir, project.id);
    ASSERT_TRUE(stored);
    const auto summary = [&](std::string_view step) {
        auto it = std::find_if(stored->stages.begin(), stored->stages.end(), [&](auto& s) { return s.stage == step; });
        return it == stored->stages.end() ? std::string() : it->summary.value_or("");
    };
    EXPECT_NE(summary("transcribe").find("offline pocketsphinx"), std::string::npos) << summary("transcribe");
    EXPECT_TRUE(summary("plan").ends_with(" \u00b7 no AI (rules)")) << summary("plan");
    // The searches for music learnt once that there is no network, said so once, and took
    // well under a second from the music's first line to its end.
    const auto log = job_log();
    const auto skipped = log.find(http::no_network_searches_skipped);
    EXPECT_NE(skipped, std::string::npos) << log;
    EXPECT_EQ(log.find(http::no_network_searches_skipped, skipped + 1), std::string::npos) << log;
    const double music_sec = log_seconds_between("Music \u2013 mood:", "Could not find music");
    EXPECT_GE(music_sec, 0.0) << log;
    EXPECT_LT(music_sec, 1.0) << log;
    ASSERT_TRUE(stored->output_path);
    auto probe = json::parse(run_tool({test::system_ffprobe().string(), "-v", "error", "-show_streams", "-of", "json",
                                       *stored->output_path}),
                             nullptr, false);
    EXPECT_EQ(probe["streams"][0]["width"], draft_side);
    EXPECT_EQ(probe["streams"][0]["height"], draft_side);
    const auto true_peak = test::true_peak_dbtp(*stored->output_path);
    EXPECT_TRUE(true_peak && *true_peak <= -1.0) << (true_peak ? fmt::format("{:.2f} dBTP", *true_peak) : "") << "\n"
                                                 << job_log();
    std::ofstream(artefacts_dir("signed-out") / "job-log.txt") << job_log();
    fs::copy_file(*stored->output_path, artefacts_dir("signed-out") / "final.mp4",
                  fs::copy_options::overwrite_existing);
    expect_speech_kept(project.id);
}

TEST_F(EditRoad, SignedOutTheUprightEditOfASpeakerBeforeABlurredCrowdKeepsTheSpeakerInTheCrop) {
    const auto& talk = crowd_talk();
    ASSERT_TRUE(talk) << talk.error().display();
    // Small: no graphics, so no page is captured; the face page runs as it does for every edit.
    auto project = new_project("3b2c1d0e-9f8a-4b7c-8d6e-5f4a3b2c1d0e",
                               SourceInfo{talk->video.string(), talk->duration, 640, 360, 10.0, true, 0});
    project.options.graphics = false;
    ASSERT_TRUE(save_autoedit(state->data_dir, nullptr, project));
    auto outcome = run_job(project.id);
    ASSERT_TRUE(outcome) << outcome.error().display() << "\n" << job_log();
    const auto keep = artefacts_dir("crowd");
    std::ofstream(keep / "job-log.txt") << job_log();
    auto stored = load_autoedit(state->data_dir, project.id);
    ASSERT_TRUE(stored && stored->output_path) << job_log();
    const fs::path output(*stored->output_path);
    fs::copy_file(output, keep / "final.mp4", fs::copy_options::overwrite_existing);
    for (const auto& stage : stored->stages)
        if (stage.stage == "analyze") std::cout << "analyze: " << stage.summary.value_or("") << "\n";

    // Eight frames across the edit: in each the speaker's face (about half the upright frame's
    // width; the crowd's blurred heads are neither sharp nor that large) lies whole in the picture.
    const std::uint32_t w = draft_side * 9 / 16, h = draft_side;
    auto length = json::parse(run_tool({test::system_ffprobe().string(), "-v", "error", "-show_entries",
                                        "format=duration", "-of", "json", output.string()}),
                              nullptr, false)["format"]["duration"];
    ASSERT_TRUE(length.is_string());
    const double seconds = std::stod(length.get<std::string>());
    FaceDetector detector{fs::path()};
    for (int k = 0; k < 8; ++k) {
        const double t = seconds * (k + 0.5) / 8;
        const auto frame = grab_frame(output, t, w, h, keep / fmt::format("frame{}.png", k));
        ASSERT_EQ(frame.size(), std::size_t{w} * h * 3);
        const auto faces = detector.detect(frame, w, h);
        const auto speaker = std::find_if(faces.begin(), faces.end(), [](const FaceBox& f) { return f.w > 0.3; });
        ASSERT_NE(speaker, faces.end()) << "no speaker's face at " << t << " s";
        constexpr double slack = 0.01;
        EXPECT_GE(speaker->x, -slack) << "at " << t << " s";
        EXPECT_LE(speaker->x + speaker->w, 1 + slack) << "at " << t << " s";
        EXPECT_GE(speaker->y, -slack) << "at " << t << " s";
        EXPECT_LE(speaker->y + speaker->h, 1 + slack) << "at " << t << " s";
    }
}

}  // namespace
}  // namespace qb::autoedit
