// Raw video frames decoded by ffmpeg, read one whole picture at a time: ffmpeg writes rgb24
// rawvideo to its standard output, the reader thread cuts that stream into frames of exactly
// width × height × 3 bytes and hands them over through a small bounded queue. A slow consumer
// fills the queue, the reader stops reading, the pipe fills and ffmpeg waits, so the video is
// never held in memory and decoding never runs far ahead of the work done on the frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/platform.hpp"

namespace qb::autoedit {

// How many decoded frames may wait between ffmpeg and the consumer.
inline constexpr std::size_t default_frame_queue = 4;

// One running decoder. Destroying it stops ffmpeg if it still runs.
class RawFrameSource {
public:
    ~RawFrameSource();
    RawFrameSource(const RawFrameSource&) = delete;
    RawFrameSource& operator=(const RawFrameSource&) = delete;

    // Starts `ffmpeg` with `args`, which must make it write rgb24 rawvideo frames of `width` ×
    // `height` to "pipe:1". Tool "FFmpeg failed to start: {}" when it cannot be started.
    static Result<std::unique_ptr<RawFrameSource>> start(const std::filesystem::path& ffmpeg,
                                                         const std::vector<std::string>& args, std::uint32_t width,
                                                         std::uint32_t height,
                                                         std::size_t queue_frames = default_frame_queue);

    // What waiting for the next frame gave.
    enum class Wait { frame, end, cancelled };
    // Waits for the next whole frame (width × height × 3 bytes, rows top to bottom, red, green,
    // blue per pixel) and moves it into `frame`; `end` once ffmpeg has ended and every whole
    // frame was taken (a short piece at the end of the stream is not a frame and is dropped).
    // While it waits, `is_cancelled` is asked every 50 ms; `cancelled` when it answers true.
    Wait next(std::string& frame, const std::function<bool()>& is_cancelled = {});
    // Ends ffmpeg at once (its process group too) and waits for it; frames still queued are
    // dropped. Harmless after the end.
    void stop();
    // Waits for ffmpeg to end and answers how it ended.
    platform::ProcessExit finish();
    // What ffmpeg wrote to its standard error so far (its last 64 KiB).
    std::string error_text() const;

    std::size_t frame_bytes() const;

private:
    RawFrameSource();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qb::autoedit
