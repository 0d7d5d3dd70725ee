// The page frame encoder: captured PNG and JPEG page images copied unchanged into QuickTime
// parts, a new part whenever the image format changes, so that every part holds one codec.
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "ffmpeg/tool_location.hpp"
#include "motion/html_overlay.hpp"
#include "platform/platform.hpp"

namespace qb::motion {

namespace fs = std::filesystem;

// The result decides whether a frame may join the running part. All JPEGs compare equal, while
// PNGs are told apart by bit depth and colour type, which sit at bytes 24 and 25 of the header
// chunk, hence the minimum of 26 bytes. An 8-bit RGBA PNG gives {0, 8, 6}; a PNG without that
// header gives zeros.
PageImageFormat page_image_format(bool jpeg, std::string_view bytes) {
    if (jpeg) return {1, 0, 0};
    if (bytes.size() >= 26 && bytes.substr(12, 4) == "IHDR")
        return {0, static_cast<std::uint8_t>(bytes[24]), static_cast<std::uint8_t>(bytes[25])};
    return {0, 0, 0};
}

PageFrameEncoder::PageFrameEncoder(fs::path ffmpeg_program, fs::path output_path, std::uint32_t rate)
    : ffmpeg(std::move(ffmpeg_program)), output(std::move(output_path)), fps(rate) {}

// A process still held here was never finished, so it is ended and waited for before its file is
// deleted. Parts still listed are removed; a caller that wants to keep them takes the list out
// first, as the overlay capture does.
PageFrameEncoder::~PageFrameEncoder() {
    if (process) {
        process->kill();
        process->close_stdin();
        process->wait();
        process.reset();
    }
    for (const auto& part : parts) {
        std::error_code ignored;
        fs::remove(part, ignored);
    }
}

fs::path page_part_path(const fs::path& output, std::size_t index) {
    const std::string name = base::utf8_lossy(output.filename().string());
    return output.parent_path() / fmt::format("{}.{}.mov", name, index);
}

Status encode_page_frames(PageFrameEncoder& encoder, bool jpeg, std::string_view image) {
    const PageImageFormat format = page_image_format(jpeg, image);
    // Frames alternating PNG, JPEG, PNG therefore give three parts, numbered 0 to 2 in frame
    // order.
    if (encoder.process && !(encoder.format == format)) TRY(finish_page_frames(encoder));
    if (!encoder.process) {
        const fs::path part = page_part_path(encoder.output, encoder.parts.size());
        auto spec = ffmpeg::hidden_command(encoder.ffmpeg);
        // Piped images carry no timestamps, so the frame rate given before the input sets their
        // timing.
        spec.argv.insert(spec.argv.end(), {"-hide_banner", "-loglevel", "error", "-y", "-f", "image2pipe", "-framerate",
                                           std::to_string(encoder.fps), "-c:v", format.jpeg ? "mjpeg" : "png", "-i",
                                           "-", "-c:v", "copy", "-f", "mov", part.string()});
        spec.pipe_stdin = true;
        auto errors = std::make_shared<std::string>();
        auto errors_mutex = std::make_shared<std::mutex>();
        // The reader thread appends while ffmpeg runs; the text is read only after it ended.
        auto child = platform::Child::start(spec, {}, [errors, errors_mutex](std::string_view bytes) {
            std::lock_guard lock(*errors_mutex);
            errors->append(bytes);
        });
        if (!child) return fail(child.error());
        // Listed once ffmpeg runs, so that the destructor also removes a part whose writing fails
        // later.
        encoder.parts.push_back(part);
        encoder.process = std::move(*child);
        encoder.errors = std::move(errors);
        encoder.format = format;
    }
    auto written = encoder.process->write_stdin(image);
    if (!written) return fail(AppError::tool("ffmpeg overlay write: " + written.error().message()));
    return {};
}

// Taking the process out of the encoder makes the next frame start a new part, and makes a call
// with nothing running succeed.
Status finish_page_frames(PageFrameEncoder& encoder) {
    auto process = std::move(encoder.process);
    if (!process) return {};
    // End of input is what lets ffmpeg complete the file and exit; waiting first would block.
    process->close_stdin();
    const auto exit = process->wait();
    if (!exit.success()) {
        // Reports only the last line: "a\nb\n" gives "b". Trailing line breaks go first, or that
        // line would be empty.
        std::string_view text = encoder.errors ? std::string_view(*encoder.errors) : std::string_view();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        const auto line_start = text.find_last_of('\n');
        if (line_start != std::string_view::npos) text.remove_prefix(line_start + 1);
        return fail(AppError::tool("ffmpeg overlay: " + base::utf8_lossy(text)));
    }
    return {};
}

std::string internal_size_suffix(std::uint32_t width, std::uint32_t height) {
    return fmt::format(", internally {}\u00d7{}", width, height);
}

std::size_t count_jpg_files(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    std::size_t count = 0;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        const auto dot = name.rfind('.');
        // A name such as ".jpg" has no extension here. The match below is case-sensitive: "1.jpg"
        // counts, "1.JPG" does not.
        if (dot == std::string::npos || dot == 0 || name == "..") continue;
        if (name.compare(dot + 1, std::string::npos, "jpg") == 0) ++count;
    }
    return count;
}

}  // namespace qb::motion
