// Image-to-video in the stand-in: a real H.264 MP4 made by ffmpeg from the request's own still,
// a slow push-in at 24 fps without sound, as long as asked, small so that tests stay quick.
#include "standin_internal.hpp"

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

namespace qb::standin {

namespace {

// The error text in video_price repeats both limits as 3 and 10, so they change together.
constexpr double video_min_sec = 3;
constexpr double video_max_sec = 10;
// Width and height keep the 9:16 shape that video_price insists on, and both are even, as yuv420p
// with H.264 needs.
constexpr int video_width = 288;
constexpr int video_height = 512;

// The still of a body: the bytes of its "inputImage" data URL.
Result<std::string> video_input_still(const Json& body) {
    auto image = text_field(body, "inputImage");
    if (!image || !image->starts_with("data:image/"))
        return fail(AppError::invalid("inputImage must be a data URL of a picture."));
    // The 8 added below is the length of this marker, so decoding starts at the first character of
    // the data.
    auto marker = image->find(";base64,");
    if (marker == std::string::npos) return fail(AppError::invalid("inputImage must be a data URL of a picture."));
    auto bytes = base::base64_decode(std::string_view(*image).substr(marker + 8));
    if (!bytes || bytes->empty()) return fail(AppError::invalid("inputImage must be a data URL of a picture."));
    return std::move(*bytes);
}

}  // namespace

// Decodes the still only to check it; video_run decodes it again. Whether the bytes really are a
// picture shows only when ffmpeg reads them.
Result<std::int64_t> video_price(const Json& body) {
    auto prompt = text_field(body, "prompt");
    if (!prompt || base::trim(*prompt).empty())
        return fail(AppError::invalid("prompt must be text that is not empty."));
    TRY(video_input_still(body));
    if (!body.contains("durationSec") || !body["durationSec"].is_number() ||
        !(body["durationSec"].get<double>() >= video_min_sec && body["durationSec"].get<double>() <= video_max_sec))
        return fail(AppError::invalid("durationSec must be a number from 3 to 10."));
    // The field may be left out. A value that is not a string differs from "9:16" as well and is
    // refused.
    if (body.contains("aspect") && body["aspect"] != "9:16") return fail(AppError::invalid("aspect must be 9:16."));
    return clip_credits(body["durationSec"].get<double>());
}

Result<Json> video_run(const Json& body, const JobTools& tools) {
    auto still = TRY(video_input_still(body));
    // Read without a test, so the body must have passed video_price first.
    double seconds = body["durationSec"].get<double>();
    auto ffmpeg = settings::cached_ffmpeg_path();
    if (!ffmpeg) return fail(AppError::other("The clip could not be made: ffmpeg is not installed."));
    // Rounded to whole frames: 4.5 seconds make 108, and 3.02 seconds make 72.
    auto frames = static_cast<int>(std::lround(seconds * 24));
    // Named after a hash of the body, so requests that differ write to different files.
    auto out = std::filesystem::temp_directory_path() /
               fmt::format("standin-clip-{}.mp4", base::sha256_hex(body.dump()).substr(0, 16));
    // The filter works at twice the final size, 576x1024, and -s halves the result. One picture is
    // held for all frames while the zoom grows from 1 towards 1.12: with 120 frames it is 1.06 at
    // frame 60. The x and y terms keep the view centred.
    auto spec = ffmpeg::hidden_command(*ffmpeg);
    // The still covers the portrait frame, then the frame closes in on its middle over the clip.
    spec.argv.insert(
        spec.argv.end(),
        {"-v",
         "error",
         "-y",
         "-f",
         "image2pipe",
         "-i",
         "pipe:0",
         "-vf",
         fmt::format("scale={0}:{1}:force_original_aspect_ratio=increase,crop={0}:{1},"
                     "zoompan=z='1+0.12*on/{2}':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d={2}:s={0}x{1}:fps=24,"
                     "format=yuv420p",
                     video_width * 2, video_height * 2, frames),
         "-frames:v",
         std::to_string(frames),
         "-s",
         fmt::format("{}x{}", video_width, video_height),
         "-an",
         "-c:v",
         "libx264",
         "-preset",
         "ultrafast",
         "-movflags",
         "+faststart",
         out.string()});
    // Feeds the pipe:0 input named above, so the still is never written to disk.
    spec.stdin_data = std::move(still);
    auto ran = platform::run_process(spec, std::chrono::minutes(2));
    if (!ran || !ran->exit.success()) {
        // A failed run can leave a partial file behind. An error while removing it is ignored, so
        // the caller still gets the message below.
        std::error_code ec;
        std::filesystem::remove(out, ec);
        return fail(AppError::invalid("inputImage is not a picture the clip can be made from."));
    }
    std::ifstream in(out, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::error_code ec;
    std::filesystem::remove(out, ec);
    // The temporary file is gone by now, so the bytes handed over here are what the returned
    // address stands for.
    auto url = tools.put_file(std::move(bytes), "video/mp4");
    // durationSec is the length asked for, not the one rounded to frames.
    return Json{{"videoUrl", url}, {"durationSec", seconds}, {"width", video_width}, {"height", video_height}};
}

}  // namespace qb::standin
