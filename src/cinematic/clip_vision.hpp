// The AI clips of film mode: the vision check that looks at each film still before it is animated
// (so that a clip moves only what the picture really shows), and the clip run's entry that the
// assets stage, the fix job and the repair round call after the stills are in place.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "agents/agents.hpp"
#include "cinematic/reviews.hpp"
#include "imagegen/clip_pipeline.hpp"
#include "pipeline/pipeline.hpp"
#include "production/production.hpp"
#include "settings/settings.hpp"

namespace qb::cinematic {

// The brief of the vision check.
std::string_view clip_vision_system_prompt();
// The strict answer schema: {"shots": [{id, visible, subject, main, secondary}]}, all texts.
nlohmann::json clip_vision_schema();
// The usable shots of a reply, filed by the key of the first sent still whose id the shot names
// (blanks and brackets around the id dropped); shots without a main motion are left out, and a
// later shot of a still replaces an earlier one.
imagegen::SeenCache read_seen_shots(const nlohmann::json& reply, std::span<const imagegen::ClipStill> sent);

// Shows a 384-pixel frame of every still (with its scene's line and brief) to the vision model
// and answers what it saw, by still key. Never fails: without a vision model, a frame, or a
// usable answer the map is empty, and the log says why.
imagegen::SeenCache write_clip_motion_prompts(const agents::AgentContext& agent, const std::filesystem::path& ffmpeg,
                                              std::span<const imagegen::ClipStill> stills,
                                              const FrameGrabLimits& limits);

// The tools and callbacks of a clip run.
struct ClipRunTools {
    std::filesystem::path ffmpeg;
    std::filesystem::path ffprobe;
    std::function<void(std::string_view)> log;
    std::function<bool()> cancelled;
};

// The clip run of a production (its scenes changed in place; the caller saves it): new clips only
// while AI clips are on and the user is signed in; with clips off, only the stills are put back
// on scenes that still carry a clip, when the production has a clip index.
imagegen::ClipRunSummary produce_ai_video_clips(const std::filesystem::path& data_dir,
                                                const settings::AppSettings& settings,
                                                production::Production& production, const ClipRunTools& tools);

// The clip run of a stage or job (the run's profile, the ffmpeg path; ffprobe beside the
// configured tools, the job's info log and cancel flag): what it made and cost.
imagegen::ClipRunSummary produce_stage_ai_video_clips(pipeline::StageContext& ctx, const settings::AppSettings& profile,
                                                      const std::filesystem::path& ffmpeg);

}  // namespace qb::cinematic
