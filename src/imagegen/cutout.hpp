// Photo cut-outs: a photograph whose background is made transparent by the cloud image model,
// keeping the photo's own pixels and taking only the model's alpha, after checking on a tiny
// signature that the model did not redraw the subject; the result is cropped to its opaque
// area. Also the small ffmpeg and ffprobe routines of generated stills.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imagegen/gen_error.hpp"
#include "imagegen/generation.hpp"

namespace qb::imagegen {

// The two located tools, handed down by the caller.
struct ImageTools {
    std::filesystem::path ffmpeg;
    std::filesystem::path ffprobe;
};

// The signature size: 24×36 pixels.
inline constexpr std::size_t signature_pixel_count = 864;
// A mask whose subject pixels deviate more than this from the photo is refused.
inline constexpr double max_mask_deviation = 0.16;

// Cuts the subject of `photo` out into `output` (an RGBA PNG of the photo's pixels and the
// model's alpha, trimmed to the subject). Work files named from the output's stem lie in
// `work_dir` and are removed. `subject` names the person, or is empty for "the main subject".
GenStatus cut_out_subject(const std::filesystem::path& photo, std::string_view subject, const ImageTools& tools,
                          const std::filesystem::path& work_dir, const std::filesystem::path& output,
                          const ImageLog& log);

// The model's instruction for a subject name (may be empty).
std::string cut_out_instruction(std::string_view subject);

// Asks the cloud model for the cut-out of a canvas JPEG; the model picture's bytes (also left
// at `model_picture`).
GenResult<std::string> cloud_cut_out(std::uint32_t canvas_width, std::uint32_t canvas_height,
                                     std::string_view instruction, const std::filesystem::path& model_picture,
                                     const ImageLog& log, std::string_view jpeg);

// How well a model picture matches the photo on their signatures.
struct SignatureMatch {
    bool enough_pixels = false;  // at least 20 subject pixels (alpha 200 or more)
    double deviation = 0.0;      // mean |luminance − grey| / 255 over them; meaningless without enough
    bool operator==(const SignatureMatch&) const = default;
};
// Compares a grey signature of the canvas (864 bytes) with an RGBA one of the model (3456 bytes).
SignatureMatch compare_signatures(std::string_view canvas_grey, std::string_view model_rgba);
// The same from the two pictures; not enough pixels when a signature cannot be made.
SignatureMatch image_signature(const std::filesystem::path& ffmpeg, const std::filesystem::path& photo,
                               const std::filesystem::path& model_picture);
// A picture scaled by `filter` as raw bytes on standard output: exactly 3456 bytes for a filter
// that holds "rgba", else 864; nothing otherwise.
std::optional<std::string> signature_pixels(const std::filesystem::path& ffmpeg, const std::filesystem::path& picture,
                                            std::string_view filter);

// A crop rectangle.
struct CropBox {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    bool operator==(const CropBox&) const = default;
};
// The opaque area (alpha above 24) of a w×h alpha plane plus an 8-pixel margin kept inside the
// picture; nothing when the area is empty or one pixel wide or high.
std::optional<CropBox> opaque_crop_box(std::string_view alpha, std::uint32_t width, std::uint32_t height);
// Crops a PNG in place to opaque_crop_box; leaves the file as it is whenever a step fails.
void trim_transparent_border(const ImageTools& tools, const std::filesystem::path& png);

// The picture's size as ffprobe reports it; nothing when the probe fails or names no size.
std::optional<ImageSize> probe_image_size(const std::filesystem::path& ffprobe, const std::filesystem::path& picture);
// ffmpeg with "-hide_banner -loglevel error -y" and the arguments; Other "FFmpeg: <last error
// line>" on failure.
GenStatus run_ffmpeg_quiet(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args);
// The last line of ffmpeg's standard error, at most 200 characters (a final line break does not
// start a new line).
std::string last_error_line(std::string_view stderr_text);
// Deletes both files, ignoring failures.
void remove_two_files(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace qb::imagegen
