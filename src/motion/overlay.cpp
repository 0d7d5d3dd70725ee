// The native motion overlay: frames of a scene's graphics drawn in batches of three threads and
// streamed as raw RGBA into ffmpeg, which writes a QuickTime Animation clip with alpha.
#include "motion/motion.hpp"

#include <chrono>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"

namespace qb::motion {

namespace {

// Turns the graphics of a scene into a clip whose name is a hash of its inputs, so that a later
// call with the same inputs returns the finished file without drawing. Otherwise frame indices go
// out in small batches; each becomes a time, the graphics active at that time, one or three drawn
// samples, and a shadowed frame or nothing. The main thread joins a batch before writing it, so
// frames reach the pipe in index order. The clip is written under a temporary name and renamed
// only once ffmpeg has succeeded.
constexpr std::string_view log_target = "quillbay_lib::render::motion";
// The frames drawn at once, one thread each.
constexpr std::uint64_t batch_size = 3;
// The version of what the clips look like; a change of drawing that alters pixels raises it.
constexpr int overlay_format_version = 2;

// The sum of three premultiplied canvases of one size, averaged byte by byte.
Canvas average_of_three(const Canvas& a, const Canvas& b, const Canvas& c) {
    // The loop runs over the output's bytes, so all three inputs must have this same size. The
    // division rounds down: 255, 255 and 0 give 170, while 1, 1 and 0 give 0. Averaging is right
    // for premultiplied colour, where a transparent sample adds no colour of its own.
    Canvas out(a.width(), a.height());
    if (!out.valid() || !a.valid() || !b.valid() || !c.valid()) return out;
    auto o = out.bytes();
    auto x = a.bytes(), y = b.bytes(), z = c.bytes();
    for (std::size_t i = 0; i < o.size(); ++i)
        o[i] = static_cast<std::uint8_t>((std::uint16_t(x[i]) + std::uint16_t(y[i]) + std::uint16_t(z[i])) / 3u);
    // The bytes were written directly rather than through a drawing call, so the canvas has to be
    // told that its pixels changed.
    out.mark_dirty();
    return out;
}

// Alpha sits in the top byte of each pixel. One pixel with any alpha ends the search; a canvas
// that is not valid counts as transparent, so render_motion_frame gives no frame for it.
bool fully_transparent(const Canvas& canvas) {
    if (!canvas.valid()) return true;
    for (int y = 0; y < canvas.height(); ++y) {
        const std::uint32_t* row = canvas.row(y);
        for (int x = 0; x < canvas.width(); ++x)
            if (row[x] >> 24) return false;
    }
    return true;
}

// Graphics are drawn in the order of the list, later ones over earlier ones, each at its own local
// time counted from its start. The first one that fails ends the sample with its error.
Result<Canvas> draw_sample(const MotionContext& ctx, std::span<const timeline::Graphic* const> active, float t) {
    Canvas canvas(static_cast<int>(ctx.width), static_cast<int>(ctx.height));
    for (const auto* graphic : active) TRY(draw_graphic(canvas, ctx, *graphic, t - static_cast<float>(graphic->start)));
    return canvas;
}

// One soft shadow under everything drawn: the frame's alpha at a quarter of its size, blurred
// twice, darkened to 62 % and laid back a few pixels lower beneath the frame.
Canvas with_drop_shadow(const MotionContext& ctx, const Canvas& frame) {
    const int width = frame.width(), height = frame.height();
    // Integer division may drop a remainder, so both scalings below use the real ratio of the
    // sizes instead of 4. A frame 1918 wide gives 479, and 479/1918 still maps it exactly onto the
    // small canvas. The minimum of 1 keeps tiny frames from an empty canvas.
    const int ws = std::max(width / 4, 1), hs = std::max(height / 4, 1);
    Canvas small(ws, hs);
    draw_image(small, frame, 0, 0, 1,
               Transform::scale(static_cast<float>(ws) / static_cast<float>(width),
                                static_cast<float>(hs) / static_cast<float>(height)));
    std::vector<std::uint8_t> plane(std::size_t(ws) * std::size_t(hs));
    for (int y = 0; y < hs; ++y) {
        const std::uint32_t* row = small.row(y);
        for (int x = 0; x < ws; ++x) plane[std::size_t(y) * ws + x] = static_cast<std::uint8_t>(row[x] >> 24);
    }
    const int radius = drop_shadow_radius(ctx.scale);
    box_blur_alpha(plane, ws, hs, radius);
    box_blur_alpha(plane, ws, hs, radius);
    Canvas shadow(ws, hs);
    for (int y = 0; y < hs; ++y) {
        std::uint32_t* row = shadow.row(y);
        for (int x = 0; x < ws; ++x) {
            float a = std::min(255.0f, std::max(0.0f, static_cast<float>(plane[std::size_t(y) * ws + x]) * 0.62f));
            // The colour bytes stay 0, so only alpha needs the 0.62: a full 255 becomes 158.
            row[x] = static_cast<std::uint32_t>(a) << 24;  // premultiplied black
        }
    }
    shadow.mark_dirty();
    Canvas out(width, height);
    // The shift comes after the enlargement and is therefore in pixels of the full frame, not of
    // the small canvas.
    const auto up = Transform::scale(static_cast<float>(width) / static_cast<float>(ws),
                                     static_cast<float>(height) / static_cast<float>(hs))
                        .then(Transform::translate(0, drop_shadow_offset(ctx.scale)));
    draw_image(out, shadow, 0, 0, 1, up);
    draw_image(out, frame, 0, 0, 1);
    return out;
}

// The text of an ffmpeg failure: its standard error as UTF-8, trimmed.
std::string ffmpeg_error_text(std::string_view stderr_bytes) {
    return std::string(base::trim(base::utf8_lossy(stderr_bytes)));
}

}  // namespace

// The time is worked out from the index instead of being summed frame by frame, so rounding errors
// don't build up: frame 45 at 30 fps is 1.5 s. The rate must not be 0; render_motion_overlay
// refuses that before any frame is drawn.
float motion_frame_time(std::uint64_t index, std::uint32_t fps) {
    return static_cast<float>(index) / static_cast<float>(fps);
}

// The radius counts pixels of the quarter-size shadow canvas, so 7 at scale 1 reaches about 28
// pixels of the frame per pass. It never falls below 2: scale 0.5 gives 3, scale 0.2 gives 2
// instead of 1.
int drop_shadow_radius(float scale) {
    const int radius = static_cast<int>(std::floor(7.0f * scale));
    return radius < 3 ? 2 : radius;
}

float drop_shadow_offset(float scale) { return 6.0f * scale; }

// Returns copies in scene order. That order matters twice: it is the stacking order when drawing
// and part of the text hashed into the clip's name.
std::vector<timeline::Graphic> overlay_graphics(const timeline::Scene& scene) {
    std::vector<timeline::Graphic> out;
    for (const auto& graphic : scene.graphics)
        if (is_natively_drawn(graphic.kind) && graphic.duration > 0) out.push_back(graphic);
    return out;
}

// Describes the font files actually loaded, not just the names in the theme. Path, size, change
// time and variation values go into the key, so replacing a font file under the same name leads to
// a new clip. A font that can't be loaded adds "none", and an unreadable size or time adds "?", so
// a key is still formed.
std::string motion_faces_text(const timeline::GraphicsTheme& theme) {
    std::string text;
    for (const bool body : {false, true}) {
        text += body ? "|body:" : "|heading:";
        auto font = load_system_font(body ? theme.body_font : theme.heading_font, body);
        if (!font) {
            text += "none";
            continue;
        }
        const auto& file = (*font)->file();
        text += base::utf8_lossy(file.string());
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        text += ec ? std::string(":?") : fmt::format(":{}", size);
        const auto changed = std::filesystem::last_write_time(file, ec);
        text += ec ? std::string(":?") : fmt::format(":{}", changed.time_since_epoch().count());
        for (const auto& [tag, value] : (*font)->variation_coordinates()) text += fmt::format(":{}={}", tag, value);
    }
    return text;
}

std::string motion_overlay_key(const timeline::GraphicsTheme& theme, std::span<const timeline::Graphic> graphics,
                               std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint64_t frames) {
    std::string text = fmt::format("motion-v{}|{}x{}|{}|{}|", overlay_format_version, width, height, fps, frames);
    text += timeline::serialize_graphics_theme(theme);
    text += motion_faces_text(theme);
    for (const auto& graphic : graphics)
        if (auto json = timeline::serialize_graphic(graphic)) text += *json;
    return base::sha256_hex(text).substr(0, 24);
}

// Both ends count: a graphic starting at 2 s and lasting 3 s is active from 2 to 5 inclusive. The
// pointers lead into the given span, whose graphics must outlive the result.
std::vector<const timeline::Graphic*> active_graphics_at(std::span<const timeline::Graphic> graphics, float t) {
    std::vector<const timeline::Graphic*> active;
    for (const auto& graphic : graphics) {
        const float local = t - static_cast<float>(graphic.start);
        if (local >= 0.0f && local <= static_cast<float>(graphic.duration)) active.push_back(&graphic);
    }
    return active;
}

// An empty result means a frame with nothing to see, which the caller must still write as a
// transparent one. Motion blur is paid for only when at least one active graphic is moving;
// otherwise a single sample is enough.
Result<std::optional<Canvas>> render_motion_frame(const MotionContext& ctx, std::span<const timeline::Graphic> graphics,
                                                  float t, std::uint32_t fps) {
    const auto active = active_graphics_at(graphics, t);
    if (active.empty()) return std::nullopt;
    bool moving = false;
    for (const auto* graphic : active)
        moving = moving || graphic_in_motion(*graphic, t - static_cast<float>(graphic->start));
    std::optional<Canvas> frame;
    if (moving) {
        // A quarter of a frame interval either side; graphics keep the set found at t, even
        // where a sample falls outside their span (they then draw nothing for it).
        const float d = 0.25f / static_cast<float>(fps);
        auto before = TRY(draw_sample(ctx, active, t - d));
        auto now = TRY(draw_sample(ctx, active, t));
        auto after = TRY(draw_sample(ctx, active, t + d));
        frame = average_of_three(before, now, after);
    } else {
        frame = TRY(draw_sample(ctx, active, t));
    }
    // Tested before the shadow is made, since a transparent frame casts none and the blurring can
    // be spared.
    if (fully_transparent(*frame)) return std::nullopt;
    return with_drop_shadow(ctx, *frame);
}

Result<std::optional<FrameBytes>> motion_frame_thread(const MotionContext& ctx,
                                                      std::span<const timeline::Graphic> graphics, std::uint64_t index,
                                                      std::uint32_t fps) {
    const float t = motion_frame_time(index, fps);
    auto frame = TRY(render_motion_frame(ctx, graphics, t, fps));
    if (!frame) return std::nullopt;
    return straight_rgba(*frame);
}

std::vector<Result<std::optional<FrameBytes>>> render_frame_batch(std::span<const std::uint64_t> indices,
                                                                  const MotionContext& ctx,
                                                                  std::span<const timeline::Graphic> graphics,
                                                                  std::uint32_t fps) {
    // Every slot exists before the first thread starts, so the vector never moves while threads
    // write. Each thread writes only its own slot, which is why the results need no lock and keep
    // the order of the indices.
    std::vector<Result<std::optional<FrameBytes>>> results(indices.size(), std::optional<FrameBytes>{});
    std::vector<std::thread> threads;
    threads.reserve(indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // The index is captured by value because the loop changes it while threads run. The rest
        // is captured by reference, which holds only because all threads are joined before this
        // function returns.
        auto body = [&, i] { results[i] = motion_frame_thread(ctx, graphics, indices[i], fps); };
        try {
            threads.emplace_back(body);
        } catch (const std::system_error&) {
            // No thread to be had: the frame is drawn here instead, later but just the same.
            body();
        }
    }
    for (auto& thread : threads) thread.join();
    return results;
}

Result<std::optional<std::filesystem::path>> render_motion_overlay(
    const std::filesystem::path& ffmpeg, const timeline::Timeline& timeline, const timeline::Scene& scene,
    std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint64_t frames,
    const std::filesystem::path& output_dir, const CancelTest& cancelled) {
    const auto graphics = overlay_graphics(scene);
    // An empty result means that the scene needs no overlay, which is not an error. This comes
    // before the check of the rate, so a scene with nothing to draw passes even at 0 fps.
    if (width < 16 || height < 16 || frames == 0 || graphics.empty()) return std::nullopt;
    if (fps == 0) return fail(AppError::invalid("Motion overlay: the frame rate must be at least 1."));

    std::error_code ec;
    std::filesystem::create_directories(output_dir, ec);
    if (ec) return fail(AppError::io(ec));

    const auto key = motion_overlay_key(timeline.theme, graphics, width, height, fps, frames);
    const auto final_path = output_dir / ("motion_" + key + ".mov");
    // A part file of this writer's own: two renders of one production (the run's and a still the
    // page asks for) may draw the same overlay at once, and each renames its own whole file.
    const auto part_path = base::unique_temp_beside(final_path, "part.mov");
    // The error code has to be tested last: file_size reports failure with the largest possible
    // number, which would pass as greater than 0.
    if (std::filesystem::is_regular_file(final_path, ec) && std::filesystem::file_size(final_path, ec) > 0 && !ec)
        return final_path;

    const auto ctx = make_motion_context(timeline.theme, width, height);
    const auto started = std::chrono::steady_clock::now();

    auto spec = ffmpeg::hidden_command(ffmpeg);
    // Raw video has no header, so ffmpeg must be told size, pixel format and rate, and every frame
    // must be exactly width × height × 4 bytes. The output pixel format keeps the alpha channel.
    spec.argv.insert(spec.argv.end(), {"-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba",
                                       "-s", fmt::format("{}x{}", width, height), "-r", std::to_string(fps), "-i",
                                       "pipe:0", "-c:v", "qtrle", "-pix_fmt", "argb", part_path.string()});
    spec.pipe_stdin = true;
    // The callback holds its own share of this buffer, so the buffer lives as long as either side
    // needs it. The mutex guards the text against being read while more arrives.
    auto errors = std::make_shared<std::pair<std::mutex, std::string>>();
    auto child = TRY(platform::Child::start(spec, {}, [errors](std::string_view bytes) {
        std::lock_guard lock(errors->first);
        errors->second.append(bytes);
    }));

    // Ends ffmpeg and removes what it wrote, so that a stopped or failed run leaves no file.
    auto abandon = [&](AppError error) -> Result<std::optional<std::filesystem::path>> {
        child->close_stdin();
        // The process must have ended before the part file is removed, or it could still be
        // holding or writing it.
        child->kill();
        child->wait();
        std::error_code ignored;
        std::filesystem::remove(part_path, ignored);
        return fail(std::move(error));
    };

    // Stands in for each frame without a picture. Skipping such frames would shorten the clip and
    // move later graphics forward in time.
    const FrameBytes empty_frame(std::size_t(width) * std::size_t(height) * 4u, 0);
    std::vector<std::uint64_t> batch;
    // Cancelling is tested once per batch, so a stop waits for at most three frames. With 7 frames
    // the batches are 0–2, 3–5 and 6.
    for (std::uint64_t next = 0; next < frames;) {
        if (cancelled && cancelled()) return abandon(AppError::cancelled());
        batch.clear();
        for (std::uint64_t i = next; i < std::min(next + batch_size, frames); ++i) batch.push_back(i);
        auto drawn = render_frame_batch(batch, ctx, graphics, fps);
        for (auto& frame : drawn) {
            if (!frame) {
                auto error = frame.error();
                // Only tool errors get the prefix; other kinds pass through unchanged, so the
                // caller can still tell them apart.
                return abandon(error.kind() == ErrorKind::Tool ? AppError::tool("Motion overlay: " + error.message())
                                                               : std::move(error));
            }
            const FrameBytes& bytes = frame->has_value() ? **frame : empty_frame;
            auto written =
                child->write_stdin(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            if (!written)
                return abandon(
                    AppError::tool("Motion overlay: writing to FFmpeg failed: " + written.error().message()));
        }
        next += batch.size();
    }

    // The end of input tells ffmpeg to finish the file and exit. Waiting without closing the pipe
    // would never end.
    child->close_stdin();
    auto exit = child->wait();
    if (!exit.success()) {
        std::error_code ignored;
        std::filesystem::remove(part_path, ignored);
        std::string text;
        {
            std::lock_guard lock(errors->first);
            text = ffmpeg_error_text(errors->second);
        }
        return fail(AppError::tool("Motion overlay: FFmpeg failed: " + text));
    }
    // Both names lie in the same directory, so the finished clip appears under its final name in
    // one step, and the reuse check above doesn't meet a half-written file.
    std::filesystem::rename(part_path, final_path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(part_path, ignored);
        return fail(AppError::io(ec));
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    log::info(log_target, "Motion overlay of scene {}: {} frames at {}x{} in {} ms", scene.id, frames, width, height,
              ms.count());
    return final_path;
}

}  // namespace qb::motion
