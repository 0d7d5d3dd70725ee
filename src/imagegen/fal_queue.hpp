// fal's queue interface for image-to-video: one still and a motion prompt in, the clip's bytes
// out. Every URL the queue names must share the configured queue's origin before the user's key
// is sent to it; the clip itself is fetched without the key, from a public address only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "imagegen/gen_error.hpp"

namespace qb::cloud {
struct CloudClock;
}

namespace qb::imagegen {

struct VideoModel;

// The endpoint table's key of the queue service.
inline constexpr std::string_view fal_queue_endpoint_key = "fal_queue";
// The largest clip taken, by declared length and by what is read.
inline constexpr std::uint64_t fal_max_clip_bytes = 157'286'400;
// A clip shorter than this is no clip.
inline constexpr std::size_t fal_min_clip_bytes = 1000;

struct FalQueueConfig {
    // The queue's HTTPS address; trailing "/" characters are ignored.
    std::string base_url;
    std::chrono::milliseconds poll_interval{3'000};
    // Counted from the accepted submission.
    std::chrono::milliseconds time_limit{240'000};
    // The clocks and sleep of the polling; none: the real ones.
    std::shared_ptr<const cloud::CloudClock> clock;
};

// The settings the clip pipeline uses: the service's own queue address, 3 s and 240 s.
FalQueueConfig default_fal_queue_config();

// "scheme://host:port" with the scheme's default port when none is written; none for a text
// that does not parse as a URL.
std::optional<std::string> url_origin(std::string_view url);
// Equal origins, or neither has one.
bool same_origin(std::string_view a, std::string_view b);

// The requested seconds as sent: 3..12, values below 4 become 3.
std::uint32_t fal_clip_seconds(std::uint32_t seconds);
// "data:<type>;base64,<bytes>" with the type read from the bytes' first four.
std::string still_data_url(std::string_view still);
// The submission body of a model's kind.
nlohmann::json fal_video_body(const VideoModel& model, std::string_view data_url, std::string_view prompt,
                              std::uint32_t seconds, std::uint32_t seed);

// Submits, polls until done, fetches the result and downloads the clip; blocks the thread.
GenResult<std::string> fal_queue_image_to_video(const FalQueueConfig& config, std::string_view key,
                                                std::string_view still, std::string_view prompt, std::uint32_t seconds,
                                                const VideoModel& model, std::uint32_t seed,
                                                const std::function<bool()>& cancelled);

// Best effort: a PUT to the cancel URL when it has the base's origin; the reply is ignored.
void cancel_fal_request(const std::optional<std::string>& cancel_url, const std::optional<std::string>& base_origin,
                        std::string_view authorization);

}  // namespace qb::imagegen
