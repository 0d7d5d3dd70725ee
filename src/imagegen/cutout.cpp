// Photo cut-outs through the cloud image model, checked against the photo and trimmed; every
// picture step is one ffmpeg run.
#include "imagegen/cutout.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "cloud/images.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"

namespace qb::imagegen {

namespace {

// No picture step of a cut-out takes long; a run past this is stuck.
constexpr std::chrono::milliseconds cutout_tool_timeout{300'000};
// Model pixels with a lower alpha are left out of the comparison with the photo.
constexpr int cutout_subject_alpha = 200;
// Out of the 24×36 = 864 pixels of a signature; with fewer, the comparison is not taken as a
// verdict.
constexpr std::size_t cutout_min_subject_pixels = 20;
// Alpha up to and including this value counts as transparent when trimming, so a faint haze does
// not widen the box.
constexpr int cutout_opaque_alpha = 24;
constexpr std::uint32_t cutout_trim_margin = 8;
constexpr std::size_t cutout_max_error_chars = 200;

// The work file "<stem>.<suffix>" in the work folder.
std::filesystem::path cutout_work_file(const std::filesystem::path& work_dir, const std::filesystem::path& output,
                                       std::string_view suffix) {
    // An output "a/b.png" with the suffix "canvas.png" gives "b.canvas.png" in the work folder.
    // Cut-outs running at the same time in one work folder therefore need outputs with different
    // stems.
    return work_dir / fmt::format("{}.{}", output.stem().string(), suffix);
}

// One frame of `picture` through `filter` as raw bytes on standard output.
std::optional<std::string> cutout_raw_frame(const std::filesystem::path& ffmpeg, const std::filesystem::path& picture,
                                            std::string_view filter) {
    // Raw video has no header, so the caller has to know the size and the bytes per pixel to make
    // sense of the result.
    auto spec = ffmpeg::hidden_command(ffmpeg);
    spec.argv.insert(spec.argv.end(), {"-hide_banner", "-loglevel", "error", "-i", ffmpeg::input_file_arg(picture),
                                       "-vf", std::string(filter), "-frames:v", "1", "-f", "rawvideo", "-"});
    auto out = platform::run_process(spec, cutout_tool_timeout);
    if (!out || !out->exit.success()) return std::nullopt;
    return std::move(out->stdout_text);
}

}  // namespace

// Drops one final line break and returns what follows the last remaining one: "a\nb\r\n" gives
// "b", while a text ending in two line breaks gives an empty string. Bad UTF-8 is replaced first,
// so the cut to the maximum length does not split a character.
std::string last_error_line(std::string_view stderr_text) {
    auto text = base::utf8_lossy(stderr_text);
    std::string_view view = text;
    if (view.ends_with("\r\n"))
        view.remove_suffix(2);
    else if (view.ends_with("\n"))
        view.remove_suffix(1);
    if (auto at = view.rfind('\n'); at != std::string_view::npos) view.remove_prefix(at + 1);
    return std::string(base::first_scalars(view, cutout_max_error_chars));
}

GenStatus run_ffmpeg_quiet(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args) {
    auto spec = ffmpeg::hidden_command(ffmpeg);
    // With -y a work file left by an earlier run is overwritten; without it ffmpeg would refuse or
    // ask. `args` follows these options, so it starts with the inputs and ends with the output
    // file.
    spec.argv.insert(spec.argv.end(), {"-hide_banner", "-loglevel", "error", "-y"});
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    auto out = platform::run_process(spec, cutout_tool_timeout);
    // This is a run that gave no exit state to judge; a run that ended with an error code is
    // reported below by the last line it printed.
    if (!out) return gen_fail(GenErrorKind::Other, fmt::format("FFmpeg: {}", out.error().message()));
    if (!out->exit.success())
        return gen_fail(GenErrorKind::Other, fmt::format("FFmpeg: {}", last_error_line(out->stderr_text)));
    return {};
}

void remove_two_files(const std::filesystem::path& first, const std::filesystem::path& second) {
    // Errors are ignored because either file may not exist yet, depending on how far the cut-out
    // got.
    std::error_code ignored;
    std::filesystem::remove(first, ignored);
    std::filesystem::remove(second, ignored);
}

std::optional<ImageSize> probe_image_size(const std::filesystem::path& ffprobe, const std::filesystem::path& picture) {
    auto probe = ffmpeg::probe_media_file(ffprobe, picture);
    if (!probe || !probe->width || !probe->height) return std::nullopt;
    // Keeps the conversion from wrapping: a negative side becomes 0, which `opaque_crop_box` then
    // refuses.
    auto clamp = [](std::int64_t v) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
    };
    return ImageSize{clamp(*probe->width), clamp(*probe->height)};
}

std::optional<std::string> signature_pixels(const std::filesystem::path& ffmpeg, const std::filesystem::path& picture,
                                            std::string_view filter) {
    auto bytes = cutout_raw_frame(ffmpeg, picture, filter);
    // An rgba filter yields four bytes per pixel, otherwise one grey byte is expected. Any other
    // length means the frame is not the signature grid, and comparing it would pair the wrong
    // pixels.
    std::size_t wanted =
        filter.find("rgba") != std::string_view::npos ? signature_pixel_count * 4 : signature_pixel_count;
    if (!bytes || bytes->size() != wanted) return std::nullopt;
    return bytes;
}

// Averages the brightness difference over the pixels the model kept, as a share of full scale. A
// model pixel (200, 100, 50) has luminance 59.8 + 58.7 + 5.7 = 124.2; against a canvas grey of 150
// it adds 25.8 / 255, about 0.10.
SignatureMatch compare_signatures(std::string_view canvas_grey, std::string_view model_rgba) {
    double sum = 0.0;
    std::size_t count = 0;
    auto byte = [](std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    for (std::size_t i = 0; i < signature_pixel_count && i < canvas_grey.size() && 4 * i + 3 < model_rgba.size(); ++i) {
        // Background and soft edges are skipped, since their colour says little about whether the
        // subject is still in place.
        if (byte(model_rgba, 4 * i + 3) < cutout_subject_alpha) continue;
        double luminance =
            0.299 * byte(model_rgba, 4 * i) + 0.587 * byte(model_rgba, 4 * i + 1) + 0.114 * byte(model_rgba, 4 * i + 2);
        sum += std::abs(luminance - byte(canvas_grey, i)) / 255.0;
        ++count;
    }
    // With no pixel counted the deviation is 0, which avoids a division by zero; the first field
    // tells the caller that this 0 is no match.
    return {count >= cutout_min_subject_pixels, count ? sum / static_cast<double>(count) : 0.0};
}

SignatureMatch image_signature(const std::filesystem::path& ffmpeg, const std::filesystem::path& photo,
                               const std::filesystem::path& model_picture) {
    // Both pictures are squeezed to the same 24×36 grid whatever their size, so equal indexes
    // cover the same relative area. This only works when both show the same framing, which is why
    // the caller passes the padded canvas and not the original photo.
    auto canvas = signature_pixels(ffmpeg, photo, "scale=24:36,format=gray");
    auto model = signature_pixels(ffmpeg, model_picture, "scale=24:36,format=rgba");
    if (!canvas || !model) return {};
    return compare_signatures(*canvas, *model);
}

// Expects one alpha byte per pixel, row by row; the length check also keeps the indexing below in
// range. The box is given as width, height, left, top, the order the crop filter takes.
std::optional<CropBox> opaque_crop_box(std::string_view alpha, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || alpha.size() != static_cast<std::size_t>(width) * height) return std::nullopt;
    // The minimums start past the last pixel and the maximums at 0, so the first opaque pixel sets
    // all four.
    std::uint32_t min_x = width, min_y = height, max_x = 0, max_y = 0;
    bool any = false;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            if (static_cast<unsigned char>(alpha[static_cast<std::size_t>(y) * width + x]) <= cutout_opaque_alpha)
                continue;
            any = true;
            min_x = std::min(min_x, x);
            max_x = std::max(max_x, x);
            min_y = std::min(min_y, y);
            max_y = std::max(max_y, y);
        }
    }
    // Gives no box for a fully transparent picture, and none when the opaque pixels span a single
    // column or row.
    if (!any || min_x >= max_x || min_y >= max_y) return std::nullopt;
    // The sides are unsigned, so the margin is subtracted only where it fits. In a 100×80 picture
    // with opaque pixels at x 20 to 60 and y 3 to 79, x runs from 12 to 68 and y from 0 to 79.
    // Both ends are included, hence the + 1 below: a box of 57×80 at (12, 0).
    std::uint32_t x0 = min_x > cutout_trim_margin ? min_x - cutout_trim_margin : 0;
    std::uint32_t y0 = min_y > cutout_trim_margin ? min_y - cutout_trim_margin : 0;
    std::uint32_t x1 = std::min(max_x + cutout_trim_margin, width - 1);
    std::uint32_t y1 = std::min(max_y + cutout_trim_margin, height - 1);
    return CropBox{x1 - x0 + 1, y1 - y0 + 1, x0, y0};
}

// Trimming is optional: any step that fails leaves the picture as it was, and the caller is not
// told.
void trim_transparent_border(const ImageTools& tools, const std::filesystem::path& png) {
    auto alpha = cutout_raw_frame(tools.ffmpeg, png, "alphaextract,format=gray");
    if (!alpha) return;
    auto size = probe_image_size(tools.ffprobe, png);
    if (!size) return;
    auto box = opaque_crop_box(*alpha, size->width, size->height);
    if (!box) return;
    auto trimmed = png;
    // ffmpeg cannot read and overwrite the same file, so the crop goes to a second name,
    // "b.cut.trim.png" for "b.cut.png", and replaces the picture only once it is complete.
    trimmed.replace_extension("trim.png");
    auto cropped =
        run_ffmpeg_quiet(tools.ffmpeg, {"-i", ffmpeg::input_file_arg(png), "-vf",
                                        fmt::format("crop={}:{}:{}:{}", box->width, box->height, box->x, box->y),
                                        "-frames:v", "1", trimmed.string()});
    std::error_code ignored;
    if (!cropped) {
        std::filesystem::remove(trimmed, ignored);
        return;
    }
    std::filesystem::rename(trimmed, png, ignored);
    if (ignored) std::filesystem::remove(trimmed, ignored);
}

std::string cut_out_instruction(std::string_view subject) {
    // The demand for an unmoved subject matters to the code: the model's alpha is later laid over
    // the canvas pixel by pixel, so a shifted or resized figure would cut out the wrong area.
    auto who = subject.empty() ? std::string("the main subject") : fmt::format("the person ({})", subject);
    return fmt::format(
        "Remove the background completely and make it fully transparent. Keep {} exactly as in the photo – same pose, "
        "same position, same size, same framing, nothing redrawn or moved. Output only the cut-out subject.",
        who);
}

GenResult<std::string> cloud_cut_out(std::uint32_t canvas_width, std::uint32_t canvas_height,
                                     std::string_view instruction, const std::filesystem::path& model_picture,
                                     const ImageLog& log, std::string_view jpeg) {
    // The media type is fixed, so `jpeg` must hold JPEG bytes.
    auto data_url = fmt::format("data:image/jpeg;base64,{}", base::base64_encode(jpeg));
    // The picture is made into the file `model_picture` and read back from there. After a failure
    // that file may be left over; `cut_out_subject` removes it.
    auto made = cloud::generate_cloud_image(instruction, aspect_text(canvas_width, canvas_height), true, data_url,
                                            model_picture, log);
    if (!made) return tl::unexpected(from_cloud_error(made.error()));
    auto bytes = base::read_file(model_picture);
    if (!bytes) return gen_fail(GenErrorKind::Other, bytes.error().display());
    return std::move(*bytes);
}

// Only the transparency comes from the model; the colours of the result are those of the photo.
// The photo is fitted to a canvas, the model cuts that canvas out, the two are compared, and the
// model's alpha is merged onto the canvas, trimmed and moved to `output`.
GenStatus cut_out_subject(const std::filesystem::path& photo, std::string_view subject, const ImageTools& tools,
                          const std::filesystem::path& work_dir, const std::filesystem::path& output,
                          const ImageLog& log) {
    auto photo_size = probe_image_size(tools.ffprobe, photo);
    if (!photo_size) return gen_fail(GenErrorKind::Other, "cannot determine the photo size");
    auto canvas = orientation_size(photo_size->width, photo_size->height);
    auto canvas_png = cutout_work_file(work_dir, output, "canvas.png");
    auto canvas_jpg = cutout_work_file(work_dir, output, "canvas.jpg");
    auto model_png = cutout_work_file(work_dir, output, "ai.png");
    // The merged picture is finished (and trimmed) under a work name, so that the output only
    // ever appears whole.
    auto merged_png = cutout_work_file(work_dir, output, "cut.png");

    // The photo is scaled to fit and centred on white, without distortion: on a canvas of
    // 1000×1500 a 2000×2000 photo becomes 1000×1000 with 250 white rows above and below. The PNG
    // keeps the exact pixels for the comparison and the merge.
    auto made = run_ffmpeg_quiet(
        tools.ffmpeg,
        {"-i", ffmpeg::input_file_arg(photo), "-vf",
         fmt::format("scale={}:{}:force_original_aspect_ratio=decrease,pad={}:{}:(ow-iw)/2:(oh-ih)/2:color=white,"
                     "format=rgb24",
                     canvas.width, canvas.height, canvas.width, canvas.height),
         "-frames:v", "1", canvas_png.string()});
    if (!made) return made;
    // The JPEG is only the smaller copy for the upload; its losses do not reach the result.
    made = run_ffmpeg_quiet(
        tools.ffmpeg, {"-i", ffmpeg::input_file_arg(canvas_png), "-q:v", "3", "-frames:v", "1", canvas_jpg.string()});
    if (!made) return made;

    auto jpeg = base::read_file(canvas_jpg);
    std::error_code ignored;
    // Once its bytes are in memory the JPEG is no longer needed, so it goes before the read is
    // checked and later exits need not care about it.
    std::filesystem::remove(canvas_jpg, ignored);
    if (!jpeg) {
        remove_two_files(canvas_png, model_png);
        return gen_fail(GenErrorKind::Other, jpeg.error().display());
    }

    auto model_bytes = cloud_cut_out(canvas.width, canvas.height, cut_out_instruction(subject), model_png, log, *jpeg);
    if (!model_bytes) {
        remove_two_files(canvas_png, model_png);
        return tl::unexpected(std::move(model_bytes).error());
    }
    if (auto written = base::write_file_atomic(model_png, *model_bytes); !written)
        return gen_fail(GenErrorKind::Other, written.error().display());

    auto match = image_signature(tools.ffmpeg, canvas_png, model_png);
    // A deviation counts only when enough pixels were compared; otherwise the cut-out goes on
    // without this test. The deviation is a fraction, so 0.23 is reported as 23 %.
    if (match.enough_pixels && match.deviation > max_mask_deviation) {
        remove_two_files(canvas_png, model_png);
        return gen_fail(GenErrorKind::Other,
                        fmt::format("AI mask does not match the photo (deviation {:.0f} %) – cutout not used",
                                    match.deviation * 100.0));
    }

    // The model may answer in another size, so its picture is scaled to the canvas first;
    // alphamerge needs both inputs equally large. Its alpha channel then becomes the transparency
    // of the canvas.
    auto merged = run_ffmpeg_quiet(
        tools.ffmpeg,
        {"-i", ffmpeg::input_file_arg(canvas_png), "-i", ffmpeg::input_file_arg(model_png), "-filter_complex",
         fmt::format("[1:v]scale={}:{},format=rgba,alphaextract[a];[0:v]format=rgba[o];[o][a]alphamerge,"
                     "format=rgba",
                     canvas.width, canvas.height),
         "-frames:v", "1", merged_png.string()});
    // Neither file is used after the merge, so both go before its result is checked.
    remove_two_files(canvas_png, model_png);
    if (!merged) {
        std::filesystem::remove(merged_png, ignored);
        return merged;
    }
    trim_transparent_border(tools, merged_png);
    // On POSIX systems a rename fails between filesystems, so the work folder has to be on the
    // same one as `output`.
    std::filesystem::rename(merged_png, output, ignored);
    if (ignored) {
        // The message is built before the clean-up because the remove call overwrites the same
        // error code.
        auto reason = AppError::io(ignored).display();
        std::filesystem::remove(merged_png, ignored);
        return gen_fail(GenErrorKind::Other, reason);
    }
    return {};
}

}  // namespace qb::imagegen
