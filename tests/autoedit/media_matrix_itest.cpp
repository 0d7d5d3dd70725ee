// The AI edit on recordings shaped like those users bring, as a table: landscape, portrait,
// square, 4:3 and odd picture sizes, a phone video stored sideways with a display-matrix
// rotation, variable and fixed frame rates from 24 to 60, sound at 8 to 48 kHz in mono, stereo
// and 5.1, H.264, HEVC, VP9, MPEG-4 Part 2 and ProRes in MP4, MOV, MKV and WebM, one face, two,
// a face that leaves and none, a file without sound, one of sound alone and a half-hour file.
// Every recording is the made talk over real photographs, made once per build. A recording the
// AI edit cannot use is refused with its sentence; every other one is ingested and its picture
// analysed, and a few go the whole road, signed out, to a small rendered file. Each case prints
// one "[ matrix ]" line with its outcome.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/face_track.hpp"
#include "autoedit/ingest.hpp"
#include "autoedit/pipeline.hpp"
#include "autoedit/store.hpp"
#include "autoedit/transcribe_steps.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "jobs/jobs.hpp"
#include "lib/renderer.hpp"
#include "made_talk.hpp"
#include "motion/pages.hpp"
#include "platform/platform.hpp"
#include "render/render.hpp"
#include "standin_fixture.hpp"
#include "state/app_state.hpp"
#include "support/camera_media.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "support/wav_samples.hpp"
#include "test_paths.hpp"

namespace qb::autoedit::media_matrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::CameraCodec;
using test::CameraMediaSpec;
using test::CameraScene;

// How far a case goes: refused by the probe, ingested and analysed, or edited to a render.
enum class Road { refused, analysed, rendered };

struct MatrixCase {
    const char* name;
    CameraMediaSpec media;
    Road road = Road::analysed;
    // The sentence the user reads when the recording is refused.
    const char* refusal = "";
    // The output aspect of a rendered case.
    const char* aspect = "9:16";
    // The stretch of the recording that is edited; none edits it whole.
    std::optional<double> range_end = std::nullopt;
};

// Short recordings keep the table cheap: three seconds of the talk are enough to probe, ingest
// and analyse, and a rendered case takes the whole talk, whose speech the edit needs.
constexpr double analysed_sec = 3.0;

// One recording: a shape, then the changes that make the case.
CameraMediaSpec recording(std::string name, int w, int h, int fps, auto&& change) {
    CameraMediaSpec spec;
    spec.name = std::move(name);
    spec.width = w;
    spec.height = h;
    spec.fps = fps;
    spec.duration = analysed_sec;
    change(spec);
    return spec;
}

// The first six seconds of the talk hold a dozen words: enough speech for a whole edit.
constexpr double rendered_sec = 6.0;

// Each case joins a picture shape with a codec, a container, a frame rate and a sound layout
// that go together in practice, so that every value of every dimension is met at least once.
const std::vector<MatrixCase>& matrix() {
    using C = CameraCodec;
    using S = CameraScene;
    static const std::vector<MatrixCase> cases = {
        {"LandscapeH264Mp4", recording("landscape.mp4", 320, 180, 25, [](auto&) {})},
        {"PortraitH264Mp4Fps60", recording("portrait.mp4", 180, 320, 60, [](auto&) {})},
        {"SquareHevcMp4Fps24", recording("square.mp4", 240, 240, 24, [](auto& s) { s.codec = C::hevc; })},
        {"FourByThreeMpeg4MkvFlac16kStereo", recording("four-three.mkv", 320, 240, 25,
                                                       [](auto& s) {
                                                           s.codec = C::mpeg4;
                                                           s.audio_rate = 16000;
                                                           s.audio_channels = 2;
                                                       })},
        {"Laptop1366x768H264MovAac44kStereo", recording("laptop.mov", 1366, 768, 30,
                                                        [](auto& s) {
                                                            s.audio_rate = 44100;
                                                            s.audio_channels = 2;
                                                        })},
        {"OddWidth641x360Vp9WebmFps50", recording("odd-width.webm", 641, 360, 50, [](auto& s) { s.codec = C::vp9; })},
        {"PhoneRotated90H264Mp4", recording("phone-90.mp4", 180, 320, 30, [](auto& s) { s.rotation = 90; })},
        {"PhoneRotated270HevcMov", recording("phone-270.mov", 180, 320, 30,
                                             [](auto& s) {
                                                 s.rotation = 270;
                                                 s.codec = C::hevc;
                                             })},
        {"VariableFrameRateH264Mp4", recording("vfr.mp4", 320, 180, 30, [](auto& s) { s.variable_fps = true; })},
        {"Mpeg4Mp4Aac8kMono", recording("mpeg4-8k.mp4", 320, 180, 25,
                                        [](auto& s) {
                                            s.codec = C::mpeg4;
                                            s.audio_rate = 8000;
                                        })},
        {"ProResMovPcm51", recording("prores-51.mov", 320, 180, 25,
                                     [](auto& s) {
                                         s.codec = C::prores;
                                         s.audio_channels = 6;
                                     })},
        {"Vp9MkvTwoFaces", recording("vp9-two.mkv", 320, 180, 25,
                                     [](auto& s) {
                                         s.codec = C::vp9;
                                         s.scene = S::two_faces;
                                     })},
        {"H264MkvFlac51FaceLeaves", recording("face-leaves.mkv", 320, 180, 25,
                                              [](auto& s) {
                                                  s.scene = S::face_leaving;
                                                  s.audio_channels = 6;
                                              })},
        {"NoFaceH264Mp4", recording("no-face.mp4", 320, 180, 25, [](auto& s) { s.scene = S::no_face; })},
        {"NoAudioTrack", recording("silent.mp4", 320, 180, 25, [](auto& s) { s.audio_rate = 0; }), Road::refused,
         "The video has no audio track \u2013 AI edit cuts by speech."},
        {"AudioOnly", recording("voice.m4a", 320, 180, 25, [](auto& s) { s.audio_rate = 44100; }), Road::refused,
         "The file has no picture \u2013 AI edit needs a video."},
        // The whole road to a rendered file, where the picture's shape reaches the render.
        {"RenderedPhoneRotated",
         recording("road-phone.mp4", 180, 320, 30,
                   [](auto& s) {
                       s.rotation = 90;
                       s.duration = rendered_sec;
                   }),
         Road::rendered},
        {"RenderedOddWidthVfrFaceLeavesSourceAspect",
         recording("road-odd.webm", 641, 360, 30,
                   [](auto& s) {
                       s.codec = C::vp9;
                       s.variable_fps = true;
                       s.scene = S::face_leaving;
                       s.duration = rendered_sec;
                   }),
         Road::rendered, "", "source"},
        // Half an hour, tiny: the talk, then quiet over the still street at one picture a second.
        // Only the probe looks at the whole file; a range of it is ingested and analysed, and the
        // Clipper's table searches it whole.
        {"RangeOfHalfHourMkvFlac16k",
         recording("half-hour.mkv", 160, 90, 1,
                   [](auto& s) {
                       s.audio_rate = 16000;
                       s.duration = 1800;
                   }),
         Road::analysed, "", "9:16", rendered_sec},
    };
    return cases;
}

std::vector<MatrixCase> cases_of(std::initializer_list<Road> roads) {
    std::vector<MatrixCase> out;
    for (const auto& c : matrix())
        if (std::find(roads.begin(), roads.end(), c.road) != roads.end()) out.push_back(c);
    return out;
}

json probe_json(const fs::path& file) {
    auto out = platform::run_process({.argv = {test::system_ffprobe().string(), "-v", "error", "-show_streams",
                                               "-show_format", "-of", "json", file.string()}});
    EXPECT_TRUE(out && out->exit.success()) << file;
    return out ? json::parse(out->stdout_text, nullptr, false) : json();
}

// The layout of a PCM WAV file, read from its chunks (a probe per file would cost more than the
// rest of a case).
struct WavShape {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    double seconds = 0.0;
};

WavShape wav_shape(const fs::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto le = [&](std::size_t at, int width) {
        std::uint32_t v = 0;
        for (int k = width - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
        return v;
    };
    WavShape shape;
    std::uint32_t block = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const auto size = le(at + 4, 4);
        if (bytes.compare(at, 4, "fmt ") == 0 && at + 24 <= bytes.size()) {
            shape.channels = le(at + 10, 2);
            shape.rate = le(at + 12, 4);
            block = le(at + 20, 2);
        } else if (bytes.compare(at, 4, "data") == 0 && block > 0 && shape.rate > 0) {
            shape.seconds =
                static_cast<double>(std::min<std::size_t>(size, bytes.size() - at - 8)) / block / shape.rate;
            break;
        }
        at += 8 + size + (size & 1);
    }
    return shape;
}

double format_seconds(const json& probe) {
    const auto& d = probe["format"]["duration"];
    return d.is_string() ? std::stod(d.get<std::string>()) : 0.0;
}

const json& first_stream(const json& probe, std::string_view type) {
    static const json none = json::object();
    for (const auto& s : probe["streams"])
        if (s["codec_type"] == type) return s;
    return none;
}

// How many samples of a face track see no face, one, or two and more.
struct FaceCounts {
    std::size_t none = 0, one = 0, more = 0, total = 0;
    // Whether the first third has a face in most samples and the last third in none.
    bool leaves = false;
};

FaceCounts count_faces(const FaceTrack& track) {
    FaceCounts c;
    c.total = track.samples.size();
    std::size_t early = 0, early_seen = 0, late = 0, late_seen = 0;
    for (std::size_t k = 0; k < c.total; ++k) {
        std::size_t seen = 0;
        for (const auto& f : track.samples[k].faces)
            if (f.score >= 0.5) ++seen;
        (seen == 0 ? c.none : seen == 1 ? c.one : c.more)++;
        if (3 * k < c.total) {
            ++early;
            early_seen += seen > 0;
        } else if (3 * k >= 2 * c.total) {
            ++late;
            late_seen += seen > 0;
        }
    }
    c.leaves = early > 0 && late > 0 && 2 * early_seen > early && late_seen == 0;
    return c;
}

// What the faces of the scene must look like in a track of the (upright) picture.
void expect_scene(const CameraMediaSpec& media, const FaceCounts& c, std::string_view what) {
    ASSERT_GT(c.total, 0u) << what;
    switch (media.scene) {
        case CameraScene::face:
            EXPECT_GE(c.one + c.more, c.total * 3 / 4) << what << ": a face in " << c.one + c.more << " of " << c.total;
            break;
        case CameraScene::two_faces:
            EXPECT_GE(c.more, c.total * 3 / 4) << what << ": two faces in " << c.more << " of " << c.total;
            break;
        case CameraScene::face_leaving:
            EXPECT_TRUE(c.leaves) << what << ": faces in " << c.one + c.more << " of " << c.total;
            break;
        case CameraScene::no_face: EXPECT_EQ(c.one + c.more, 0u) << what; break;
    }
}

// Faces without their eye lines: the landmark model takes longer to load than the frames take
// to search.
FaceTrackOptions cheap_tracking() {
    FaceTrackOptions options;
    options.detector = FaceDetectorKind::dlib;
    options.landmark_model.clear();
    return options;
}

std::string kib_text(long kib) { return fmt::format("{:.0f} MB", kib / 1024.0); }

// The peak resident size of this process and of the largest child it waited for.
std::string peak_memory() {
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return fmt::format("peak RSS {} (largest child {})", kib_text(self.ru_maxrss), kib_text(children.ru_maxrss));
}

void report(const MatrixCase& c, std::string_view outcome) {
    std::printf("[ matrix ] %s | %s\n", c.name, std::string(outcome).c_str());
}

const test::SpokenRecording& talk() { return *made_talk::talk(); }

Result<fs::path> made_media(const MatrixCase& c) {
    if (!made_talk::talk()) return fail(made_talk::talk().error());
    return test::shared_camera_media(talk().wav16, c.media);
}

// The displayed size the probe must answer.
std::pair<std::uint32_t, std::uint32_t> shown_size(const CameraMediaSpec& m) {
    return {static_cast<std::uint32_t>(m.width), static_cast<std::uint32_t>(m.height)};
}

void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }

class MediaMatrixIngest : public ::testing::TestWithParam<MatrixCase> {
protected:
    // No graphics card here: the proxy is made with libx264 without asking for one.
    void SetUp() override { state->hw_encoders.store({}); }

    test::TempDir temp;
    std::shared_ptr<AppState> state = test::make_test_state(temp.path()).state;
};

TEST_P(MediaMatrixIngest, IsRefusedInWordsOrIngestedUprightWithItsFaces) {
    const auto& c = GetParam();
    auto file = made_media(c);
    ASSERT_TRUE(file) << file.error().display();
    auto source = probe_autoedit_source(*state, file->string());
    if (c.road == Road::refused) {
        ASSERT_FALSE(source) << c.name << " was accepted";
        EXPECT_EQ(source.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(source.error().display(), c.refusal);
        report(c, fmt::format("refused: \"{}\"", source.error().display()));
        return;
    }
    ASSERT_TRUE(source) << source.error().display();
    EXPECT_EQ(std::pair(source->width, source->height), shown_size(c.media));
    EXPECT_EQ(source->rotation, c.media.rotation);
    EXPECT_NEAR(source->duration, c.media.duration, 0.1);
    if (!c.media.variable_fps) EXPECT_NEAR(source->fps, c.media.fps, 0.01);
    EXPECT_GT(source->fps, 0.0);

    const auto dir = temp.path() / "project";
    const double length = c.range_end.value_or(source->duration);
    auto media = prepare_autoedit_media(*state, *source, 0, length, dir, [] { return false; }, {});
    ASSERT_TRUE(media) << media.error().display();
    for (auto [wav, rate] : {std::pair{media->audio16, 16000u}, std::pair{media->audio48, 48000u}}) {
        const auto shape = wav_shape(wav);
        EXPECT_EQ(shape.rate, rate) << wav;
        EXPECT_EQ(shape.channels, 1u) << wav;
        EXPECT_NEAR(shape.seconds, length, 0.1) << wav;
    }
    const auto proxy = probe_json(media->proxy);
    const auto& picture = first_stream(proxy, "video");
    EXPECT_EQ(picture.value("codec_name", ""), "h264");
    EXPECT_EQ(picture.value("avg_frame_rate", ""), "30/1");
    const int pw = picture.value("width", 0), ph = picture.value("height", 0);
    EXPECT_EQ(std::min(pw, ph), 540) << pw << "x" << ph;
    // Upright: the proxy has the shape of the displayed picture, and the faces are found in it
    // (the detector sees only upright faces).
    EXPECT_EQ(pw < ph, c.media.width < c.media.height) << pw << "x" << ph;
    EXPECT_NEAR(format_seconds(proxy), length, 0.15);
    auto track = track_faces(*state, media->proxy, std::nullopt, 1.0, cheap_tracking());
    ASSERT_TRUE(track) << track.error().display();
    const auto faces = count_faces(*track);
    expect_scene(c.media, faces, "the proxy");
    report(c, fmt::format("analysed: {}x{} rot {} {:.2f} fps {:.1f} s; proxy {}x{} {:.1f} s; faces 0/1/2+ in {}/{}/{} "
                          "of {} samples; {}",
                          source->width, source->height, source->rotation, source->fps, source->duration, pw, ph,
                          format_seconds(proxy), faces.none, faces.one, faces.more, faces.total, peak_memory()));
}

INSTANTIATE_TEST_SUITE_P(Cases, MediaMatrixIngest, ::testing::ValuesIn(cases_of({Road::refused, Road::analysed})),
                         [](const auto& info) { return std::string(info.param.name); });

// The draft side the renders of the road cases are made at.
constexpr std::uint32_t draft_side = 360;

// An AI edit signed out and with the cheapest options: no graphics, B-roll, music or sound
// effects, rendered as a small draft.
class SignedOutEdit : public standin_fixture::AutoEditStandinTest {
protected:
    SignedOutEdit() : AutoEditStandinTest("job-matrix") {}
    void SetUp() override {
        AutoEditStandinTest::SetUp();
        if (HasFatalFailure()) return;
        state->hw_encoders.store({});
        ::setenv(ffmpeg::draft_render_side_variable, std::to_string(draft_side).c_str(), 1);
        install_renderer();
        motion::set_motion_resource_dir(fs::path(test::binary_dir));
    }
    std::string job_log() const {
        std::string out;
        if (auto logs = jobs::get_job_logs(*state, job_id))
            for (const auto& line : *logs) out += line.at + " " + line.text + "\n";
        return out;
    }
    // Edits `source` to its rendered file; the empty path after a failure it has reported. The job's
    // log is kept beside the build's other artefacts under `name`, for a look at a failed case.
    fs::path edit(const SourceInfo& source, const std::string& name, const std::string& aspect,
                  std::optional<double> range_end, const std::optional<Transcript>& seeded = std::nullopt) {
        AutoEdit p;
        p.id = "5d2c1b0a-9e8f-4a7b-8c6d-5e4f3a2b1c0d";
        p.title = name;
        p.source = source;
        if (range_end) p.range = SourceRange{0.0, *range_end};
        p.options = default_autoedit_options();
        p.options.aspect = aspect;
        p.options.graphics = false;
        p.options.broll = false;
        p.options.music = false;
        p.options.sfx = false;
        p.options.language = "en";
        p.stage = "ingest";
        p.status = "idle";
        p.stages = init_autoedit_stages();
        if (!save_autoedit(state->data_dir, nullptr, p)) {
            ADD_FAILURE() << "the project was not saved";
            return {};
        }
        if (seeded && !seed_autoedit_transcript(*state, p.id, *seeded)) {
            ADD_FAILURE() << "the transcript was not seeded";
            return {};
        }
        auto job = jobs::create_unqueued_job(*state, "autoedit", "AI edit", std::nullopt, std::nullopt,
                                             json{{"id", p.id}, {"fromStage", nullptr}});
        if (!job) {
            ADD_FAILURE() << job.error().display();
            return {};
        }
        job_id = job->id;
        jobs::JobContext ctx{job_id, state, nullptr, std::make_shared<std::atomic<bool>>(false)};
        auto outcome = run_autoedit_job(ctx);
        const auto keep = fs::path(test::binary_dir) / "artefacts" / "media-matrix" / name;
        fs::create_directories(keep);
        std::ofstream(keep / "job-log.txt") << job_log();
        if (!outcome) {
            ADD_FAILURE() << outcome.error().display() << "\n" << job_log();
            return {};
        }
        auto stored = load_autoedit(state->data_dir, p.id);
        if (!stored || !stored->output_path) {
            ADD_FAILURE() << job_log();
            return {};
        }
        EXPECT_EQ(stored->status, "done");
        return fs::path(*stored->output_path);
    }
    std::string job_id;
};

class MediaMatrixRoad : public SignedOutEdit, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(MediaMatrixRoad, IsEditedSignedOutToASmallUprightRender) {
    const auto& c = GetParam();
    auto file = made_media(c);
    ASSERT_TRUE(file) << file.error().display();
    auto source = probe_autoedit_source(*state, file->string());
    ASSERT_TRUE(source) << source.error().display();
    EXPECT_EQ(std::pair(source->width, source->height), shown_size(c.media));

    const fs::path output = edit(*source, c.name, c.aspect, c.range_end);
    ASSERT_FALSE(output.empty());
    const auto probe = probe_json(output);
    const auto& picture = first_stream(probe, "video");
    const int w = picture.value("width", 0), h = picture.value("height", 0);
    EXPECT_EQ(std::max(w, h), static_cast<int>(draft_side)) << w << "x" << h;
    if (std::string_view(c.aspect) == "9:16") EXPECT_LT(w, h);
    if (std::string_view(c.aspect) == "1:1") EXPECT_EQ(w, h);
    if (std::string_view(c.aspect) == "source")
        EXPECT_NEAR(static_cast<double>(w) / h, static_cast<double>(c.media.width) / c.media.height, 0.02);
    EXPECT_EQ(w % 2, 0);
    EXPECT_EQ(first_stream(probe, "audio").value("codec_type", ""), "audio");
    const double length = format_seconds(probe);
    EXPECT_GT(length, 1.0);
    EXPECT_LE(length, c.range_end.value_or(source->duration) + 0.5);
    // The picture is upright: the detector, which sees upright faces only, finds the speaker.
    std::string faces_text = "no face expected";
    if (c.media.scene != CameraScene::no_face) {
        auto track = track_faces(*state, output, std::nullopt, 1.0, cheap_tracking());
        ASSERT_TRUE(track) << track.error().display();
        const auto faces = count_faces(*track);
        EXPECT_GT(faces.one + faces.more, 0u) << "no upright face in the render";
        faces_text = fmt::format("faces in {} of {} samples", faces.one + faces.more, faces.total);
    }
    std::error_code ec;
    report(c, fmt::format("rendered: {}x{} {:.1f} s, {} KB; {}; {}", w, h, length, fs::file_size(output, ec) / 1024,
                          faces_text, peak_memory()));
}

INSTANTIATE_TEST_SUITE_P(Cases, MediaMatrixRoad, ::testing::ValuesIn(cases_of({Road::rendered})),
                         [](const auto& info) { return std::string(info.param.name); });

// Recordings whose sound track starts after or before their picture, as screen recorders and
// cameras with a sync offset write them. The picture's brightness follows the loudness of the
// speech it was filmed with, so the sync of an edit shows in its render alone: the brightness of
// each frame against the loudness of the sound under it.
struct SyncCase {
    const char* name;
    double video_start;  // seconds into the file
    double audio_start;
    // ffmpeg 5.1's MP4 muxer drops a picture's late start, so that one is made in Matroska.
    const char* container;
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

constexpr int sync_fps = 30;
constexpr int sync_w = 160, sync_h = 90;

// The loudness (RMS) of `samples` in windows of `rate / fps`, one per frame.
std::vector<double> frame_levels(const std::vector<std::int16_t>& samples, double rate, double fps, std::size_t frames,
                                 double shift_sec = 0.0) {
    std::vector<double> out(frames, 0.0);
    for (std::size_t n = 0; n < frames; ++n) {
        const double from = (static_cast<double>(n) / fps + shift_sec) * rate;
        const double to = from + rate / fps;
        double sum = 0;
        std::size_t count = 0;
        for (auto k = static_cast<long long>(std::ceil(from)); k < static_cast<long long>(std::ceil(to)); ++k) {
            if (k >= 0 && k < static_cast<long long>(samples.size()))
                sum += static_cast<double>(samples[k]) * samples[k];
            ++count;
        }
        out[n] = count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
    }
    return out;
}

// A white frame and a click at the same instant, in the middle of these kept words: the sync of
// the picture and the sound at each cut shows to the millisecond, since the click's onset sits on
// a sample and the flash on a frame.
constexpr const char* flash_words[] = {"should", "you"};
constexpr int flash_level = 255;
// The picture follows the speech up to this brightness, well under a flash after any grade.
constexpr int speech_brightness = 150;
constexpr double click_hz = 11000;  // above everything a 16 kHz recording of speech holds

// The instants of the flashes on the file's clock, each on a frame of the picture.
std::vector<double> flash_times(const SyncCase& c) {
    std::vector<double> out;
    for (const char* word : flash_words)
        for (const auto& w : talk().words)
            if (w.text == word) {
                const double middle = (w.start + w.end) / 2 + c.audio_start;
                out.push_back(c.video_start + std::round((middle - c.video_start) * sync_fps) / sync_fps);
                break;
            }
    return out;
}

// The recording of a case: the talk with its sound track starting at `audio_start` and its
// picture at `video_start`, every frame as bright as the speech is loud at that instant, and a
// flash and a click together at each of `flash_times`.
Result<fs::path> sync_recording(const fs::path& dir, const SyncCase& c) {
    const auto speech = test::read_wav_samples(talk().wav16);
    const double picture_sec = c.audio_start + speech.seconds() - c.video_start + 0.5;
    const auto frames = static_cast<std::size_t>(picture_sec * sync_fps);
    // Frame n is shown at video_start + n / fps, which is that much into the sound track.
    const auto levels = frame_levels(speech.samples, speech.rate, sync_fps, frames, c.video_start - c.audio_start);
    const double loudest = std::max(*std::max_element(levels.begin(), levels.end()), 1.0);
    const auto flashes = flash_times(c);
    const auto raw = dir / fmt::format("{}.gray", c.name);
    {
        std::ofstream out(raw, std::ios::binary);
        std::string frame(static_cast<std::size_t>(sync_w * sync_h), '\0');
        for (std::size_t n = 0; n < levels.size(); ++n) {
            const double at = c.video_start + static_cast<double>(n) / sync_fps;
            const bool flash =
                std::any_of(flashes.begin(), flashes.end(), [&](double f) { return std::abs(f - at) < 1e-6; });
            const long value =
                flash ? flash_level : std::lround(16 + (speech_brightness - 16) * std::min(levels[n] / loudest, 1.0));
            std::fill(frame.begin(), frame.end(), static_cast<char>(value));
            out << frame;
        }
    }
    // The clicks on the sound track's own clock, mixed into the speech at 48 kHz.
    std::string clicks;
    for (double f : flashes) {
        if (!clicks.empty()) clicks += "+";
        clicks += fmt::format("between(t,{:.6f},{:.6f})", f - c.audio_start, f - c.audio_start + 0.004);
    }
    const auto sound = TRY(test::make_with_ffmpeg(
        {"-i", talk().wav16.string(), "-f", "lavfi", "-i",
         fmt::format("aevalsrc='0.5*sin(2*PI*{}*t)*({})':s=48000:d={:.3f}", click_hz, clicks, speech.seconds()),
         "-filter_complex", "[0:a]aresample=48000[s];[s][1:a]amix=inputs=2:normalize=0:duration=first", "-c:a",
         "pcm_s16le"},
        dir / fmt::format("{}-sound.wav", c.name)));
    return test::make_with_ffmpeg({"-itsoffset", fmt::format("{}", c.video_start),
                                   "-f",         "rawvideo",
                                   "-pix_fmt",   "gray",
                                   "-s",         fmt::format("{}x{}", sync_w, sync_h),
                                   "-framerate", std::to_string(sync_fps),
                                   "-i",         raw.string(),
                                   "-itsoffset", fmt::format("{}", c.audio_start),
                                   "-i",         sound.string(),
                                   "-c:v",       "libx264",
                                   "-preset",    "ultrafast",
                                   "-pix_fmt",   "yuv420p",
                                   "-c:a",       "aac",
                                   "-b:a",       "192k"},
                                  dir / fmt::format("{}.{}", c.name, c.container));
}

// The output's frames read back: the brightness of each frame's top-left corner (away from the
// captions) and the loudness of the sound under it.
struct RenderedSync {
    std::vector<double> brightness;
    std::vector<double> loudness;
    std::vector<std::int16_t> clicks;  // the sound above the speech's band, at 48 kHz
    double fps = 0;
};

RenderedSync read_back(const fs::path& output) {
    RenderedSync r;
    const auto probe = probe_json(output);
    const auto& picture = first_stream(probe, "video");
    const auto rate = picture.value("avg_frame_rate", "0/1");
    const auto slash = rate.find('/');
    r.fps = std::stod(rate.substr(0, slash)) / std::max(std::stod(rate.substr(slash + 1)), 1.0);
    auto frames = platform::run_process(
        {.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-i", output.string(), "-map", "0:v:0",
                  "-vf", "crop=iw/4:ih/4:0:0,scale=1:1:flags=area,format=gray", "-f", "rawvideo", "-"}});
    auto sound = platform::run_process(
        {.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-i", output.string(), "-map", "0:a:0",
                  "-ac", "1", "-ar", "48000", "-f", "s16le", "-"}});
    auto high =
        platform::run_process({.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-i",
                                        output.string(), "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-af",
                                        "highpass=f=9000,highpass=f=9000,highpass=f=9000", "-f", "s16le", "-"}});
    EXPECT_TRUE(frames && frames->exit.success() && sound && sound->exit.success() && high && high->exit.success());
    if (!frames || !sound || !high || r.fps <= 0) return r;
    r.clicks.resize(high->stdout_text.size() / 2);
    std::memcpy(r.clicks.data(), high->stdout_text.data(), r.clicks.size() * 2);
    for (unsigned char v : frames->stdout_text) r.brightness.push_back(v);
    std::vector<std::int16_t> samples(sound->stdout_text.size() / 2);
    std::memcpy(samples.data(), sound->stdout_text.data(), samples.size() * 2);
    r.loudness = frame_levels(samples, 48000, r.fps, r.brightness.size());
    return r;
}

// The correlation of brightness with the loudness `lag` frames later.
double correlation_at(const RenderedSync& r, int lag) {
    std::vector<std::pair<double, double>> pairs;
    for (std::size_t n = 0; n < r.brightness.size(); ++n) {
        const auto k = static_cast<long long>(n) + lag;
        if (k >= 0 && k < static_cast<long long>(r.loudness.size())) pairs.emplace_back(r.brightness[n], r.loudness[k]);
    }
    if (pairs.size() < 2) return 0;
    double ma = 0, mb = 0;
    for (auto [a, b] : pairs) ma += a, mb += b;
    ma /= static_cast<double>(pairs.size());
    mb /= static_cast<double>(pairs.size());
    double ab = 0, aa = 0, bb = 0;
    for (auto [a, b] : pairs) ab += (a - ma) * (b - mb), aa += (a - ma) * (a - ma), bb += (b - mb) * (b - mb);
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

class RecordingSync : public SignedOutEdit, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(RecordingSync, TheEditsSoundIsInStepWithItsPictureToTheMillisecond) {
    const auto& c = GetParam();
    ASSERT_TRUE(made_talk::talk()) << made_talk::talk().error().display();
    auto file = sync_recording(temp.path(), c);
    ASSERT_TRUE(file) << file.error().display();
    auto source = probe_autoedit_source(*state, file->string());
    ASSERT_TRUE(source) << source.error().display();
    // The talk's own word times on the file's clock stand in for a transcription, and its first
    // six seconds are edited: the sync is that of the picture and the extracted sound.
    Transcript words;
    words.language = "en";
    words.provider = "espeak-ng timing";
    for (const auto& w : talk().words)
        if (w.end <= rendered_sec)
            words.words.push_back(Word{words.words.size(), w.text, w.start + c.audio_start, w.end + c.audio_start,
                                       WordKind::word, std::nullopt, false});
    const fs::path output = edit(*source, std::string("Sync") + c.name, "source", c.audio_start + rendered_sec, words);
    ASSERT_FALSE(output.empty());
    const auto rendered = read_back(output);
    ASSERT_GT(rendered.brightness.size(), 30u);
    // The sound's offset against the picture, in frames: where the two envelopes agree best.
    int best = 0;
    for (int lag = -30; lag <= 30; ++lag)
        if (correlation_at(rendered, lag) > correlation_at(rendered, best)) best = lag;
    std::printf("[ sync ] %s: sound %+d frames against the picture (correlation %.2f; %.2f in step)\n", c.name, best,
                correlation_at(rendered, best), correlation_at(rendered, 0));
    EXPECT_LE(std::abs(best), 1) << "the sound is " << best * 1000 / rendered.fps << " ms off";
    EXPECT_GT(correlation_at(rendered, best), 0.5);

    // Each flash against its click: the first frame of the flash and the click's onset.
    std::vector<double> flashes;
    for (std::size_t n = 0; n < rendered.brightness.size(); ++n)
        if (rendered.brightness[n] > 210 && (n == 0 || rendered.brightness[n - 1] <= 210))
            flashes.push_back(static_cast<double>(n) / rendered.fps);
    ASSERT_EQ(flashes.size(), std::size(flash_words)) << "the flashed words are kept in the edit";
    int loudest_click = 1;
    for (auto v : rendered.clicks) loudest_click = std::max(loudest_click, std::abs(static_cast<int>(v)));
    for (double flash : flashes) {
        std::optional<double> onset;
        for (auto k = static_cast<std::size_t>(std::max(flash - 0.1, 0.0) * 48000);
             k < rendered.clicks.size() && k < static_cast<std::size_t>((flash + 0.1) * 48000); ++k)
            if (std::abs(static_cast<int>(rendered.clicks[k])) > loudest_click / 4) {
                onset = static_cast<double>(k) / 48000;
                break;
            }
        ASSERT_TRUE(onset) << "no click within 0.1 s of the flash at " << flash << " s";
        std::printf("[ sync ] %s: flash at %.4f s, click at %.4f s\n", c.name, flash, *onset);
        EXPECT_NEAR(*onset, flash, 0.005) << "the click is " << (*onset - flash) * 1000 << " ms off its flash";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingSync,
                         ::testing::Values(SyncCase{"AudioStarts700msLate", 0.0, 0.7, "mp4"},
                                           SyncCase{"AudioStarts300msEarly", 0.3, 0.0, "mkv"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb::autoedit::media_matrix
