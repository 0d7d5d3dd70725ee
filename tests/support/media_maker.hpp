// Tiny media files made with ffmpeg's generated sources, for tests that need real media.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qb::test {

// Debian's opencv-doc example pictures: real photographs for made recordings. The face of the
// footballer photograph ("messi5.jpg") fills this 64 x 64 crop of it.
inline constexpr const char* opencv_photo_dir = "/usr/share/doc/opencv-doc/examples/data";
inline constexpr const char* face_photo_crop = "crop=64:64:212:80";
// A 320 x 320 head-and-shoulders photograph of the same package: a man with curly hair and a
// white shirt before a dark room, his head and shoulders reaching the picture's bottom edge.
inline constexpr const char* head_and_shoulders_photo = "/usr/share/doc/opencv-doc/opencv4/html/face_swapped.jpg";
// Four faces of about 100 pixels in a 200-pixel square, from the same documentation.
inline constexpr const char* crowd_photo = "/usr/share/doc/opencv-doc/opencv4/html/facereg.jpg";

// The ffmpeg and ffprobe that the tests run: the ones on PATH.
std::filesystem::path system_ffmpeg();
std::filesystem::path system_ffprobe();

// The codecs of a made video.
enum class Codecs { h264_aac, vp9_opus };

// What make_video writes.
struct VideoSpec {
    double duration_sec = 2;
    int width = 320;
    int height = 180;
    int fps = 25;
    bool with_audio = true;  // a 440 Hz tone beside the picture
    Codecs codecs = Codecs::h264_aac;
    // A codec tag written in place of the picture's own (QuickTime files), which no decoder knows.
    std::string video_tag = {};
};

// A moving test picture with sound, in the container the name's extension selects.
Result<std::filesystem::path> make_video(const std::filesystem::path& dir, std::string_view name = "clip.mp4",
                                         const VideoSpec& spec = {});
// A 32x18 still of one ffmpeg colour name, in the format the name's extension selects.
Result<std::filesystem::path> make_still(const std::filesystem::path& dir, std::string_view name = "still.jpg",
                                         std::string_view color = "gray");
// A mono 16-bit PCM WAV file holding a tone.
Result<std::filesystem::path> make_wav(const std::filesystem::path& dir, std::string_view name = "tone.wav",
                                       double duration_sec = 1);
// An MP3 file with a small JPEG cover picture (a video stream marked as attached picture).
Result<std::filesystem::path> make_mp3_with_cover(const std::filesystem::path& dir, std::string_view name = "song.mp3",
                                                  double duration_sec = 1);
// The true peak of a file's sound in dBTP, by ffmpeg's EBU R128 meter (its summary's "Peak:");
// a failure or a file without sound is an error.
Result<double> true_peak_dbtp(const std::filesystem::path& file);
// Runs ffmpeg quietly on generated inputs with `args`, the output last; a failure carries ffmpeg's
// own words.
Result<std::filesystem::path> make_with_ffmpeg(std::vector<std::string> args, const std::filesystem::path& output);
// The same, unless `output` is there already: media a test program makes on first use and its
// later tests share.
Result<std::filesystem::path> make_once_with_ffmpeg(std::vector<std::string> args, const std::filesystem::path& output);
// A 20 s fast-start MP4 (test picture and a tone) cut off after 55 % of its bytes, as a copy or a
// download that stopped leaves it: its header promises 20 s, its data holds about half of that.
Result<std::filesystem::path> make_cut_off_mp4(const std::filesystem::path& dir, std::string_view name = "cut.mp4");
// A file that starts like an MP4 and breaks off: every tool refuses it as damaged.
Result<std::filesystem::path> make_corrupt_file(const std::filesystem::path& dir, std::string_view name = "broken.mp4");

// What ffprobe finds in the first video stream of a file; zeros when it cannot read it.
struct Counted {
    std::uint64_t frames = 0;
    int width = 0;
    int height = 0;
};
// The picture size of a file's first video stream and, with `count_frames`, its decoded frames.
Counted probe_counts(const std::filesystem::path& file, bool count_frames = true);

// The mean R, G, B of a picture file, shrunk to one pixel by ffmpeg; zeros when it cannot be read.
std::array<int, 3> mean_colour(const std::filesystem::path& picture);

// A folder of media made once per build, as "test-media/<stem>-<digest of recipe>" in the build
// folder: ctest runs every case in a process of its own, and each would otherwise make the same
// files. `make` fills a private folder, which is renamed into place whole, so a reader never sees
// half of it. Makers of one folder take turns on a lock beside it: one makes the files while the
// others wait, then they take its folder, made from the same recipe.
// The recipe names everything that shapes the files. Readers never change them.
Result<std::filesystem::path> shared_media_folder(std::string_view stem, std::string_view recipe,
                                                  const std::function<Status(const std::filesystem::path&)>& make);

// One of each, with their default names, in `dir`.
struct TinyMedia {
    std::filesystem::path video;
    std::filesystem::path wav;
    std::filesystem::path mp3_with_cover;
    std::filesystem::path corrupt;
};
Result<TinyMedia> make_tiny_media(const std::filesystem::path& dir);
// One set for the whole test process, made at the first call in a folder removed at exit.
const Result<TinyMedia>& shared_tiny_media();

}  // namespace qb::test
