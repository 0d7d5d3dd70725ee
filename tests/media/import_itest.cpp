// Importing real files: the import job on real ffprobe and ffmpeg, its events, and what each
// kind of file ends as.
#include <fstream>

#include <fmt/format.h>

#include "ffmpeg/tool_location.hpp"
#include "media_fixture.hpp"
#include "support/fake_tool.hpp"
#include "support/log_capture.hpp"

namespace qb::media {
namespace {

using test::MediaTest;

// One line per event of one job and its item, with the fields whose order matters.
std::vector<std::string> story(const std::vector<test::RecordedEvent>& events, const std::string& job_id,
                               const std::string& media_id) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        auto json = nlohmann::json::parse(e.payload_json);
        if (e.name == "job://update" && json["id"] == job_id) {
            auto progress =
                json["progress"].is_null() ? std::string("-") : fmt::format("{:g}", json["progress"].get<double>());
            auto message = json["message"].is_null() ? std::string("-") : json["message"].get<std::string>();
            out.push_back(fmt::format("job {} {} {}", json["status"].get<std::string>(), progress, message));
        } else if (e.name == "media://update" && json["id"] == media_id) {
            out.push_back(fmt::format("media {}{}{}", json["status"].get<std::string>(),
                                      json["durationSec"].is_null() ? "" : " facts",
                                      json["thumbnailPath"].is_null() ? "" : " thumb"));
        }
    }
    return out;
}

TEST_F(MediaTest, AVideoEndsReadyWithAThumbnailAndTheEventsInOrder) {
    start_workers();
    auto project = new_project();
    auto file = user_copy(tiny->video, "clip.mp4");

    auto items = import(project, {file.string()});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].status, MediaStatus::pending);
    EXPECT_EQ(items[0].path, test::canonical_text(file));
    EXPECT_EQ(items[0].file_name, "clip.mp4");
    EXPECT_EQ(items[0].size_bytes, static_cast<std::int64_t>(std::filesystem::file_size(file)));
    auto runs = jobs_of(items[0].id);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].kind, "import_media");
    EXPECT_EQ(runs[0].title, "Import: clip.mp4");
    EXPECT_EQ(runs[0].project_id, project);

    auto done = wait_finished(runs[0].id);
    EXPECT_EQ(done.status, jobs::JobStatus::completed) << done.error.value_or("");
    auto ready = item(items[0].id);
    EXPECT_EQ(ready.status, MediaStatus::ready);
    EXPECT_EQ(ready.error, std::nullopt);
    ASSERT_TRUE(ready.duration_sec);
    EXPECT_NEAR(*ready.duration_sec, 2.0, 0.1);
    EXPECT_EQ(ready.width, 320);
    EXPECT_EQ(ready.height, 180);
    EXPECT_EQ(ready.fps, 25.0);
    EXPECT_EQ(ready.video_codec, "h264");
    EXPECT_EQ(ready.audio_codec, "aac");
    EXPECT_EQ(ready.video_streams, 1);
    EXPECT_EQ(ready.audio_streams, 1);
    EXPECT_TRUE(ready.bit_rate);

    // The thumbnail is a JPEG named by the media id in the thumbnail folder.
    auto thumb = state->thumbs_dir / (ready.id + ".jpg");
    EXPECT_EQ(ready.thumbnail_path, thumb.string());
    ASSERT_TRUE(std::filesystem::exists(thumb));
    std::ifstream in(thumb, std::ios::binary);
    char magic[2] = {};
    in.read(magic, 2);
    EXPECT_EQ(static_cast<unsigned char>(magic[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(magic[1]), 0xD8);

    // import_media itself sends only the queued job; every change after it comes from the job.
    std::vector<std::string> expected = {
        "job queued - -",
        "job preparing - -",
        "job preparing - Checking file",
        "job running - Checking file",
        "job running 0.1 Reading metadata (ffprobe)",
        "media pending facts",
        "job running 0.5 Creating thumbnail",
        "media pending facts thumb",
        "media ready facts thumb",
        "job running 1 Ready",
        "job completed 1 Ready",
    };
    EXPECT_EQ(story(sink->events(), runs[0].id, ready.id), expected);

    // The job's own log tells what the probe found and where the thumbnail went.
    auto lines = jobs::get_job_logs(*state, runs[0].id);
    ASSERT_TRUE(lines);
    std::vector<std::string> texts;
    for (const auto& line : *lines) texts.push_back(line.text);
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Start: Import: clip.mp4");
    EXPECT_EQ(texts[1],
              fmt::format("Duration {:.2f}s, 320x180, 25.000 fps, video h264, audio aac", *ready.duration_sec));
    EXPECT_EQ(texts[2], "Thumbnail: " + thumb.string());
    EXPECT_EQ(texts.back(), "Done");

    // The thumbnail and the file itself are open to the page.
    EXPECT_TRUE(allow_recorder->has(ready.path));
    EXPECT_TRUE(allow_recorder->has(thumb.string()));

    // The project now counts the item, its length and its cover.
    auto summary = projects::load_project(*state, project);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->media_count, 1);
    EXPECT_NEAR(summary->total_duration_sec, *ready.duration_sec, 1e-9);
    EXPECT_EQ(summary->cover_thumbnail, thumb.string());
}

TEST_F(MediaTest, SoundFilesEndReadyWithoutAThumbnail) {
    start_workers();
    auto project = new_project();
    struct Case {
        std::filesystem::path source;
        std::string name;
        std::string audio_codec;
    };
    // The MP3's cover picture is a video stream to ffprobe, but no picture of the file's own.
    for (const auto& c :
         std::vector<Case>{{tiny->wav, "tone.wav", "pcm_s16le"}, {tiny->mp3_with_cover, "song.mp3", "mp3"}}) {
        SCOPED_TRACE(c.name);
        auto ready = import_and_wait(project, user_copy(c.source, c.name));
        EXPECT_EQ(ready.status, MediaStatus::ready);
        EXPECT_EQ(ready.video_streams, 0);
        EXPECT_EQ(ready.audio_streams, 1);
        EXPECT_EQ(ready.audio_codec, c.audio_codec);
        EXPECT_EQ(ready.video_codec, std::nullopt);
        EXPECT_EQ(ready.thumbnail_path, std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(state->thumbs_dir / (ready.id + ".jpg")));
    }
}

TEST_F(MediaTest, ADamagedFileEndsInErrorWithTheProbesReason) {
    start_workers();
    auto project = new_project();
    auto items = import(project, {user_copy(tiny->corrupt, "broken.mp4").string()});
    ASSERT_EQ(items.size(), 1u);
    auto run = wait_finished(jobs_of(items[0].id).at(0).id);

    auto broken = item(items[0].id);
    EXPECT_EQ(broken.status, MediaStatus::error);
    ASSERT_TRUE(broken.error);
    EXPECT_EQ(broken.error->rfind("Can't read the file \xE2\x80\x93 it is damaged or in an unsupported format. (", 0),
              0u)
        << *broken.error;
    EXPECT_EQ(run.status, jobs::JobStatus::failed);
    EXPECT_EQ(run.error, broken.error);
    EXPECT_EQ(broken.thumbnail_path, std::nullopt);

    auto events = story(sink->events(), run.id, broken.id);
    EXPECT_NE(std::find(events.begin(), events.end(), "media error"), events.end());
}

// Only a file the probe read opens to the page: a link named as a video that leads to a text is
// stored as the text it leads to, and neither its import nor the next start opens it; nor does
// the next start open a damaged file whose import failed.
TEST_F(MediaTest, AFileTheProbeCouldNotReadIsNeverOpenedToThePage) {
    start_workers();
    auto project = new_project();
    const auto notes = user_dir() / "notes.txt";
    std::ofstream(notes) << "my secret notes";
    std::filesystem::create_symlink(notes, user_dir() / "clip.mp4");
    auto items = import(project, {(user_dir() / "clip.mp4").string()});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, test::canonical_text(notes));
    EXPECT_FALSE(allow_recorder->has(items[0].path)) << "opened before its probe";
    auto run = wait_finished(jobs_of(items[0].id).at(0).id);
    EXPECT_EQ(run.status, jobs::JobStatus::failed);
    EXPECT_EQ(item(items[0].id).status, MediaStatus::error);
    EXPECT_FALSE(allow_recorder->has(items[0].path)) << "opened after its probe failed";

    auto broken = import_and_wait(project, user_copy(tiny->corrupt, "broken.mp4"));
    ASSERT_EQ(broken.status, MediaStatus::error);
    auto ready = import_and_wait(project, user_copy(tiny->video, "good.mp4"));
    ASSERT_EQ(ready.status, MediaStatus::ready);

    auto next_start = std::make_shared<test::AllowRecorder>();
    set_asset_scope_allow([next_start](const std::filesystem::path& file) { return next_start->allow(file); });
    allow_library_media_files(*state);
    EXPECT_FALSE(next_start->has(items[0].path));
    EXPECT_FALSE(next_start->has(broken.path));
    EXPECT_TRUE(next_start->has(ready.path));
}

TEST_F(MediaTest, AFileDeletedBeforeItsJobRunsGoesMissing) {
    start_held_workers();
    auto project = new_project();
    auto file = user_copy(tiny->wav, "gone.wav");
    auto items = import(project, {file.string()});
    ASSERT_EQ(items.size(), 1u);
    std::filesystem::remove(file);

    release_workers();
    auto run = wait_finished(jobs_of(items[0].id).at(0).id);
    EXPECT_EQ(run.status, jobs::JobStatus::failed);
    EXPECT_EQ(run.error, "NOT_FOUND: File not found: " + items[0].path);
    auto missing = item(items[0].id);
    EXPECT_EQ(missing.status, MediaStatus::missing);
    EXPECT_EQ(missing.error, "File not found.");
    EXPECT_EQ(story(sink->events(), run.id, missing.id).back(), "job failed - Checking file");
}

TEST_F(MediaTest, TheThumbnailJobRemakesThePictureAndKeepsTheStatus) {
    start_workers();
    auto project = new_project();
    auto ready = import_and_wait(project, user_copy(tiny->video, "clip.mp4"));
    ASSERT_TRUE(ready.thumbnail_path);
    std::filesystem::remove(*ready.thumbnail_path);
    sql(fmt::format("UPDATE media SET status = 'error', error = 'kept' WHERE id = '{}'", ready.id));

    auto created = jobs::create_job(*state, thumbnail_job_kind, "Thumbnail", project, ready.id);
    ASSERT_TRUE(created);
    auto run = wait_finished(created->id);
    EXPECT_EQ(run.status, jobs::JobStatus::completed) << run.error.value_or("");
    EXPECT_TRUE(std::filesystem::exists(*ready.thumbnail_path));
    auto after = item(ready.id);
    EXPECT_EQ(after.status, MediaStatus::error);
    EXPECT_EQ(after.error, "kept");
    auto events = story(sink->events(), run.id, ready.id);
    EXPECT_NE(std::find(events.begin(), events.end(), "job running 0.2 Creating thumbnail"), events.end());

    // Both kinds refuse a job that names no item.
    for (auto kind : {thumbnail_job_kind, import_job_kind}) {
        auto orphan = jobs::create_job(*state, kind, "No item", project, std::nullopt);
        ASSERT_TRUE(orphan);
        auto failed = wait_finished(orphan->id);
        EXPECT_EQ(failed.status, jobs::JobStatus::failed);
        EXPECT_EQ(failed.error, "The job has no media item.");
    }
}

// A fake ffprobe in the application's bin folder that waits at a door before it hands over to
// the real one, so a test can act while the probe runs.
class HeldProbe {
public:
    explicit HeldProbe(const std::filesystem::path& bin_dir, const std::filesystem::path& door_dir)
        : started_(door_dir / "started"), door_(door_dir / "go") {
        std::filesystem::create_directories(door_dir);
        test::write_fake_tool(bin_dir / "ffprobe",
                              fmt::format("touch '{}'\nwhile [ ! -e '{}' ]; do sleep 0.02; done\nexec '{}' \"$@\"\n",
                                          started_.string(), door_.string(), test::system_ffprobe().string()));
    }
    // Waits (generously) until the fake has been started.
    bool wait_started() const {
        for (int i = 0; i < 3000 && !std::filesystem::exists(started_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::filesystem::exists(started_);
    }
    void open() const { std::ofstream(door_).put('1'); }

private:
    std::filesystem::path started_;
    std::filesystem::path door_;
};

TEST_F(MediaTest, RemovingAnItemWhileItsJobRunsFailsTheJob) {
    HeldProbe probe(state->bin_dir, dir.path() / "door");
    start_workers();
    auto project = new_project();
    auto file = user_copy(tiny->video, "clip.mp4");
    auto items = import(project, {file.string()});
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(probe.wait_started());

    ASSERT_TRUE(remove_media(*state, items[0].id));
    probe.open();
    auto run = wait_finished(jobs_of(items[0].id).at(0).id);
    EXPECT_EQ(run.status, jobs::JobStatus::failed);
    EXPECT_EQ(run.error, "NOT_FOUND: Media item does not exist.");
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(state->thumbs_dir / (items[0].id + ".jpg")));
}

// The cancel ends the probe itself, not only what would come after it: the item stays pending
// without facts, to be imported again.
TEST_F(MediaTest, CancellingDuringTheProbeEndsItAndLeavesTheItemPending) {
    HeldProbe probe(state->bin_dir, dir.path() / "door");
    start_workers();
    auto project = new_project();
    auto items = import(project, {user_copy(tiny->video, "clip.mp4").string()});
    ASSERT_EQ(items.size(), 1u);
    auto job_id = jobs_of(items[0].id).at(0).id;
    ASSERT_TRUE(probe.wait_started());

    // The door stays shut: only the cancel can end the probe.
    ASSERT_TRUE(jobs::cancel_job(*state, job_id));
    auto run = wait_finished(job_id);
    probe.open();
    EXPECT_EQ(run.status, jobs::JobStatus::cancelled);
    auto pending = item(items[0].id);
    EXPECT_EQ(pending.status, MediaStatus::pending);
    EXPECT_FALSE(pending.duration_sec);
    EXPECT_EQ(pending.error, std::nullopt);
    EXPECT_EQ(pending.thumbnail_path, std::nullopt);
    EXPECT_EQ(story(sink->events(), job_id, pending.id).back(), "job cancelled 0.1 Reading metadata (ffprobe)");
}

TEST_F(MediaTest, WithoutFfprobeTheItemStaysPending) {
    // Nothing in the bin folder and nothing on PATH: the job fails with the tool's message.
    test::TempDir empty;
    const char* old_path = std::getenv("PATH");
    std::string saved = old_path ? old_path : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    start_workers();
    auto project = new_project();
    auto items = import(project, {user_copy(tiny->wav, "tone.wav").string()});
    ASSERT_EQ(items.size(), 1u);
    auto run = wait_finished(jobs_of(items[0].id).at(0).id);
    state->job_queue.close_and_join();
    ::setenv("PATH", saved.c_str(), 1);

    EXPECT_EQ(run.status, jobs::JobStatus::failed);
    EXPECT_EQ(run.error, std::string(ffmpeg::ffprobe_not_found_message));
    EXPECT_EQ(item(items[0].id).status, MediaStatus::pending);
}

}  // namespace
}  // namespace qb::media
