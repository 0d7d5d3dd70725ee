// The image-to-video models of the AI clips, the budget and price estimate of clips, and the
// scene asset that credits a clip once it replaces its still.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "imagegen/fal_client.hpp"
#include "production/assets.hpp"

namespace qb::settings {
struct AppSettings;
}

namespace qb::imagegen {

struct ClipEntry;

// The video provider's public terms page, named in the credit of clips from generated stills.
inline constexpr std::string_view fal_terms_url = "https://fal.ai/terms";

// The environment variable that chooses the model kind ("seedance…", else minimax).
inline constexpr std::string_view video_model_variable = "QUILLBAY_VIDEO_MODEL";

enum class VideoModelKind { minimax, seedance };

// The endpoint path of a kind, which clip requests name and an index entry stores as `model`.
std::string_view video_model_endpoint(VideoModelKind kind);
// The display name of a kind, for log lines and credits.
std::string_view video_model_display_name(VideoModelKind kind);
// The kind whose endpoint path `model` is: seedance for its path, minimax for anything else.
VideoModelKind video_model_kind_of_endpoint(std::string_view model);

// One built-in model record.
struct VideoModel {
    // The resolution label sent with the request ("768P", "720p", "480p").
    std::string_view resolution;
    // The largest slow-down the finishing pass may apply to its clips.
    double max_stretch = 1.0;
    // The finishing pass's sharpening amount.
    double sharpen = 0.0;
    double usd_per_second = 0.0;
    std::uint32_t width = 0;  // nominal pixels of its clips
    std::uint32_t height = 0;
    VideoModelKind kind = VideoModelKind::minimax;
    bool operator==(const VideoModel&) const = default;
};

// The built-in record of a kind and tier (1 serves the first two clips of a run, 2 every later one).
const VideoModel& video_model_record(VideoModelKind kind, int tier);

// The kind a value of the model variable selects: its text trimmed and lower-cased beginning with
// "seedance" selects seedance; anything else, an unset variable and a value that is not UTF-8
// select minimax.
VideoModelKind video_model_kind_from(std::optional<std::string_view> variable_value);
// The kind the environment variable selects now; read at every call.
VideoModelKind video_model_kind_from_environment();
// The record for the clip at `ordinal` in a run (0 for the first offered) and a kind.
const VideoModel& select_video_model(std::size_t ordinal, VideoModelKind kind);
// The same with the kind read from the environment at every call.
const VideoModel& select_video_model(std::size_t ordinal);

// The price of a clip of `seconds` with `model`, rounded to 1/1000 USD (halves away from zero).
double clip_price_usd(const VideoModel& model, std::uint32_t seconds);

// The USD budget of one production's AI clips: the settings' `aiVideoMaxUsd` (0 when negative)
// when they carry a quality profile; otherwise the older defaults 0.7 and 1.4 count as 0.2 and
// the budget is the larger of the video type's clip factor times it and the smaller of it and 0.2.
double clip_budget_usd(const settings::AppSettings& settings, std::string_view video_type);
// The most clips of one production: 20 without a quality profile, else its limit, at most 20.
std::uint64_t clip_limit(const settings::AppSettings& settings);

// The (low, high) USD range of the clips of a video with `expected_scenes` stills, as the price
// estimate shows it; none when clips are off, nobody is signed in, no clip would be made or the
// budget does not reach the cheapest clip.
std::optional<std::pair<double, double>> estimate_video_clip_cost(const settings::AppSettings& settings,
                                                                  std::string_view video_type, double expected_scenes,
                                                                  bool signed_in, VideoModelKind kind);

// The scene asset a scene shows once `entry`'s clip replaces the still `still`: a "generated"
// video candidate "generated-video:<key>" that keeps an archive photo's credit, or credits the
// video model for a generated still.
production::SceneAsset clip_credit_record(const ClipEntry& entry, const production::SceneAsset& still);

}  // namespace qb::imagegen
