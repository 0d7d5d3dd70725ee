// The two AI reviews of a film-style production and what they share: the line that tells a
// reviewing model what a scene must show, the small JPEG of a still or video frame attached to
// the request, and the reading of a review's score; the coherence check of the stills before
// the edit, and the review of the finished video with its repair orders.
//
// Frames are grabbed from media that came from outside (downloads, the user's pictures), so
// ffmpeg only ever opens regular files inside the production and asset-cache folders, reads no
// other protocol, runs under the ffmpeg module's short-run time limit and stops when the job is
// cancelled; its JPEG goes into a private folder of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agents/agents.hpp"
#include "json/json.hpp"
#include "llm/llm.hpp"
#include "production/production.hpp"

namespace qb::cinematic {

// ---------------------------------------------------------------- review lines, frames, score

// One line without a line break: "[id] "narration" → " and what the scene shows (a graphic, a
// reused picture, a real photo or footage, an AI illustration or a film shot).
std::string describe_scene_for_review(const production::StoryScene& scene);

// The 1–10 score of a review answer: a number, or a text cut before its "/" ("7/10"); values
// above 10 up to 100 read as a 0–100 scale; halves round away from zero. 0 when there is none.
std::int64_t parse_score(const nlohmann::json& answer);

// The member `key` of an object trimmed, when it is a text; empty otherwise.
std::string trimmed_member(const nlohmann::json& value, std::string_view key);

// Whether a score is on the reviews' 1–10 scale.
bool is_review_score(std::int64_t score);
// The trimmed "verdict" text of an answer; empty when it is missing or not a text.
std::string reply_verdict(const nlohmann::json& answer);
// The verdict when it says something: at least 12 characters once trimmed; empty otherwise.
std::string usable_verdict(const nlohmann::json& answer);
// A new picture brief a review reports under `key`: trimmed and cut to 600 characters; empty when
// it is not a text or has 20 bytes or fewer.
std::string repair_brief(const nlohmann::json& item, std::string_view key);

// What a frame grab may touch and how long it may take.
struct FrameGrabLimits {
    // Folders whose regular files may be opened (links resolved); empty allows nothing.
    std::vector<std::filesystem::path> allowed_roots;
    std::chrono::milliseconds time_limit = std::chrono::milliseconds(0);
    // Asked while ffmpeg runs; empty never cancels.
    std::function<bool()> cancel_requested;
};
// The application's own: the productions and the asset cache of the data folder, the ffmpeg
// module's short-run limit and the current job's cancel flag.
FrameGrabLimits installed_frame_grab_limits();

// Whether `file` is a regular file inside one of `roots` once every link is resolved.
bool is_reviewable_media(const std::filesystem::path& file, std::span<const std::filesystem::path> roots);

// The ffmpeg arguments of one grab after "-hide_banner" "-nostdin", `output` last.
std::vector<std::string> review_frame_args(const std::filesystem::path& input, std::uint32_t long_side,
                                           std::optional<double> seek_sec, const std::filesystem::path& output);

// One frame of a picture or video, its longer side scaled to `long_side` pixels (the other even),
// as an inline "image/jpeg" part; nothing when the file is not allowed or any step fails. No log
// line, no error, no file left behind.
std::optional<llm::LlmPart> grab_review_frame(const std::filesystem::path& ffmpeg, const std::filesystem::path& file,
                                              std::uint32_t long_side, std::optional<double> seek_sec,
                                              const FrameGrabLimits& limits = installed_frame_grab_limits());

// One frame of a picture scaled to `width` pixels wide (the height even), as an inline
// "image/jpeg" part; nothing when the file is not allowed or any step fails.
std::optional<llm::LlmPart> grab_frame_at_width(const std::filesystem::path& ffmpeg, const std::filesystem::path& file,
                                                std::uint32_t width,
                                                const FrameGrabLimits& limits = installed_frame_grab_limits());

// ---------------------------------------------------------------- coherence check of the stills

// A picture to make again with a corrected brief (at most 600 characters).
struct CoherenceFix {
    std::string scene_id;
    std::string brief;
    bool operator==(const CoherenceFix&) const = default;
};

// The supervising editor's brief, shared with the finished-video review.
std::string_view coherence_system_prompt();
// The answer schema of the check: score, verdict and one judgement per scene.
nlohmann::json coherence_schema();
// True when the score reads 1 to 10, the trimmed verdict has 12 characters or more and "scenes"
// is a list.
bool is_usable_coherence_reply(const nlohmann::json& reply);

// Shows the topic, the scene lines and a 384-pixel thumbnail of every film still to the model and
// returns, in the answer's order and at most `max_fixes` of them, the flagged AI film shots with
// a corrected brief. Writes its outcome to `log`; every failure ends in an empty list.
std::vector<CoherenceFix> check_coherence(const agents::AgentContext& agent, const production::Production& production,
                                          const std::filesystem::path& ffmpeg, std::size_t max_fixes,
                                          const agents::LogSink& log,
                                          const FrameGrabLimits& limits = installed_frame_grab_limits());

// ---------------------------------------------------------------- review of the finished video

// One repair order of the review.
enum class FixKind { newPicture, replaceGraphic, removeGraphic };

struct FixAction {
    std::string scene_id;
    // The exact name of one of the scene's components; empty for a new picture.
    std::string component;
    // The new English picture description (at most 600 characters); empty for graphics.
    std::string prompt;
    FixKind kind = FixKind::newPicture;
    bool operator==(const FixAction&) const = default;
};

// The price in US dollars of a new picture for a scene.
using SceneCost = std::function<double(const production::StoryScene& scene)>;

// The review's system prompt: the coherence brief and the rules of the finished-video review.
std::string review_system_prompt();
// The answer schema of the review: score, verdict, problems and fixes.
nlohmann::json review_schema();
// The ffmpeg arguments of the contact sheet after "-hide_banner" "-nostdin", `output` last.
std::vector<std::string> contact_sheet_args(const std::filesystem::path& video, const std::filesystem::path& output);
// The contact sheet of a video as JPEG bytes: one 120-pixel-wide frame every 1.5 s, 8×5 cells, so
// the first 60 s; nothing when the file is not allowed or ffmpeg gives no sheet.
std::optional<std::string> make_contact_sheet(const std::filesystem::path& ffmpeg, const std::filesystem::path& video,
                                              const FrameGrabLimits& limits = installed_frame_grab_limits());
// One line per storyboard scene: its review line, its window in the video and its graphics.
std::string planned_scene_lines(const production::Production& production);
// The labels of placed components as the review lists a scene's graphics, in their order: every
// component but "ambientBackdrop" by its name, one whose name starts with "bespoke" and whose
// props hold a text "__concept" followed by " (custom explanatory diagram: ", the first 140
// characters of the concept and ")".
std::vector<std::string> review_component_labels(std::span<const production::ComponentSpec> components);
// The component names of a scene that fixes may name (every one but "ambientBackdrop").
std::vector<std::string> review_component_names(const production::StoryScene& scene);

// Shows the contact sheet and the planned scenes to the model and returns its answer (without
// "score" when no valid score came), or nothing when the review could not be made or read.
std::optional<json::Any> review_finished_video(const agents::AgentContext& agent,
                                               const production::Production& production,
                                               const std::filesystem::path& video, const std::filesystem::path& ffmpeg,
                                               const agents::LogSink& log,
                                               const FrameGrabLimits& limits = installed_frame_grab_limits());

// The answer's fixes as repair orders, in order, new pictures within `budget_usd`.
std::vector<FixAction> parse_review_fixes(const nlohmann::json& answer, const production::Production& production,
                                          double budget_usd, const SceneCost& cost);

}  // namespace qb::cinematic
