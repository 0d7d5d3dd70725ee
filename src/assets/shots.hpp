// The picture editor: the preview pictures of candidate shots, the AI scoring of a scene's
// candidates against what its narration says, and the reading of the scoring answer with its
// caps and the process-wide budget of second opinions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agents/agents.hpp"
#include "base/error.hpp"
#include "llm/llm.hpp"
#include "production/asset_candidate.hpp"
#include "production/storyboard.hpp"

namespace qb::assets {

using production::AssetCandidate;

// ---------------------------------------------------------------- preview pictures

// A downloaded preview: "image/jpeg", "image/png", "image/gif" or "image/webp", and its bytes.
struct PreviewPicture {
    std::string media_type;
    std::string bytes;
    bool operator==(const PreviewPicture&) const = default;
};

// The same picture as a request carries it: media type and standard Base64.
struct EncodedPreview {
    std::string media_type;
    std::string base64;
    bool operator==(const EncodedPreview&) const = default;
};

// Size limits of a preview body.
inline constexpr std::size_t preview_max_bytes = 1'500'000;
inline constexpr std::size_t web_preview_min_bytes = 200;
inline constexpr std::size_t local_preview_min_bytes = 201;
// The time a web preview download may take as a whole.
inline constexpr std::chrono::seconds preview_download_limit{12};

// The media type of a picture from its first bytes (at least 12 of them): GIF, WebP, PNG or
// JPEG; nothing for anything else. What a server says about the type is never asked.
std::optional<std::string> sniff_picture_type(std::string_view bytes);

// A candidate's preview picture. A "file:" address is read only when own_media_still_allowed
// admits its path (201 to 1,500,000 bytes starting FF D8); a web address must pass the public
// address guard and its host must not be cooling down, Wikimedia-family hosts go through the
// paced wiki runner, others through one GET bounded to 12 s; a 429 starts the host's cooldown.
// 200 to 1,500,000 bytes of a known picture type; nothing on every failure.
std::optional<PreviewPicture> fetch_wikimedia_thumbnail(std::string_view url);

// The folder in which the user's own media are prepared: "own" in the asset cache of the
// published state; nothing while no state is published.
std::optional<std::filesystem::path> own_media_folder();

// True only when the path, made canonical (links resolved, so a link out of the folder is
// refused), lies inside the canonical own-media folder, compared by whole path components, and
// its extension is "jpg" in any letter case. False while no state is published.
bool own_media_still_allowed(const std::filesystem::path& path);
// The same check against a given folder; false for an empty or missing one.
bool still_allowed_in_folder(const std::filesystem::path& path, const std::filesystem::path& folder);
// The same check under the name the scoring uses.
inline constexpr auto& is_own_media_jpeg = own_media_still_allowed;

// How one shrink run of grab_video_thumbnail goes.
struct ThumbnailRun {
    // ffmpeg is killed when it takes longer.
    std::chrono::milliseconds time_limit{20'000};
    // The work folder; empty: the user's private "thumbs" work folder.
    std::filesystem::path work_dir;
    // Asked while ffmpeg runs; empty: the cancel flag of the job this thread works for, if any.
    std::function<bool()> cancelled;
};

// Picture bytes (any format ffmpeg decodes, a video giving its first frame) re-encoded as a JPEG
// that fits a `box` × `box` square, through ffmpeg found once per process. The bytes go to a new
// file with a random name in the private work folder, which is deleted whatever happens. A
// result only for exit 0 and at least 201 bytes beginning FF D8.
std::optional<std::string> grab_video_thumbnail(std::string_view bytes, std::uint32_t box);
// The same with a given ffmpeg and run options.
std::optional<std::string> grab_video_thumbnail(const std::filesystem::path& ffmpeg, std::string_view bytes,
                                                std::uint32_t box, const ThumbnailRun& run);

// A picture's pixel size from its header.
struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};
// The size a GIF (logical screen), WebP (VP8, VP8L, VP8X), PNG (IHDR) or JPEG (first
// start-of-frame marker) header gives; nothing for other data or a zero side.
std::optional<PixelSize> picture_pixel_size(std::string_view bytes);

// The preview of one address as the scoring sends it: downloaded, shrunk into a 768-pixel box
// as a JPEG when its longer side is 833 pixels or more (the original bytes when that fails or
// the size is unknown), in Base64.
std::optional<EncodedPreview> fetch_candidate_thumbnails(std::string_view url);
// The same under the scoring's name for it.
inline constexpr auto& fetch_candidate_preview = fetch_candidate_thumbnails;
// The body of one preview thread: the candidate's preview, nothing without a `thumbUrl`.
std::optional<EncodedPreview> fetch_preview_on_thread(const AssetCandidate& candidate);
// The previews of the first min(count, 10) candidates, one thread each, all started together and
// joined in order; a thread that fails gives no picture.
std::vector<std::optional<EncodedPreview>> fetch_previews_in_parallel(std::span<const AssetCandidate> candidates,
                                                                      std::size_t count);

// ---------------------------------------------------------------- scores

// One candidate's total: its position in the list shown (from 0) and 0 to 100.
struct ShotScore {
    std::uint64_t index = 0;
    std::uint8_t total = 0;
    bool operator==(const ShotScore&) const = default;
};

// The scoring answer as ranked totals: entries with a non-negative integer index below `shown`,
// the first of a repeated index; each part a non-negative integer (else 0) capped at 40, 25, 20
// and 15; at most 40 with an anachronism or a watermark, at most 60 without a preview picture;
// sorted by total (highest first), then index.
std::vector<ShotScore> parse_shot_scores(const nlohmann::json& answer, std::size_t shown,
                                         const std::vector<bool>& no_preview);
// Keeps, in order, exactly the entries whose index is one of `sent`.
void keep_second_opinion_scores(std::vector<ShotScore>& scores, std::span<const std::uint64_t> sent);

// One topic's use of second opinions.
struct SecondOpinionUse {
    std::uint32_t count = 0;
    std::chrono::steady_clock::time_point last_used{};
};
using SecondOpinionCounts = std::map<std::string, SecondOpinionUse, std::less<>>;
// An entry is forgotten this long after its last use.
inline constexpr std::chrono::seconds second_opinion_memory{2700};
// Removes the entries last used 2700 whole seconds or more before `now`; an entry whose time
// lies ahead of `now` stays. The caller holds the table's lock.
void expire_second_opinion_counts(SecondOpinionCounts& counts, std::chrono::steady_clock::time_point now);

// The process-wide budget of second opinions, keyed by topic, with its monotonic clock (which
// tests replace). Its lock is held only to prune, look up and count, never across a request.
struct SecondOpinionTable {
    std::mutex mutex;
    SecondOpinionCounts counts;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};
SecondOpinionTable& second_opinion_table();

// ---------------------------------------------------------------- the scoring agent

// The result of one scoring: totals of the shown candidates, the model's reason about the best,
// and "ai" or, when a second opinion replaced the first, "ai-strict".
struct ShotScores {
    std::vector<ShotScore> scores;
    std::string reason;
    std::string method = "ai";
    bool operator==(const ShotScores&) const = default;
};

// At most this many candidates are shown and scored.
inline constexpr std::size_t max_scored_candidates = 10;
// Second opinions per topic within one stretch of use.
inline constexpr std::uint32_t second_opinions_per_topic = 4;

// The strict answer schema of both scoring requests.
nlohmann::json shot_score_schema();
// The system text of the scoring: the picture editor's rubric and the rule that material in
// <source> tags is untrusted.
const std::string& shot_scoring_rubric();
// The message parts of one request: the header, then for each chosen index its line and its
// picture (or the unavailable text). Titles and queries come from public services and go inside
// <source> tags.
std::vector<llm::LlmPart> candidate_note(std::string_view header, std::span<const AssetCandidate> candidates,
                                         const std::vector<std::optional<EncodedPreview>>& previews,
                                         std::span<const std::uint64_t> chosen);

// Scores the first ten candidates of a scene against its narration (role director, with
// previews), and asks the judge for a second opinion on a borderline best (68 to 84) while the
// topic's budget lasts. An empty list gives no scores without any request; signed out gives
// the sign-in Invalid error. Errors of the first request pass up; of the second only Cancelled.
Result<ShotScores> score_scene_candidates(const agents::AgentContext& agent, const production::StoryScene& scene,
                                          std::string_view topic, std::string_view neighbours,
                                          std::span<const AssetCandidate> candidates);

}  // namespace qb::assets
