// Module motion_design/ (subsystems): one design round of a one-off animated diagram: the design
// call, the script gate, seven stills in the sandboxed browser page and the art director's
// review.
#pragma once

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
#include "base/error.hpp"
#include "json/json.hpp"
#include "motion/html_overlay.hpp"
#include "motion_design/bespoke_choice.hpp"

namespace qb::motion_design {

// One spoken word of the scene, in seconds of visible time.
struct BespokeWord {
    double t = 0.0;
    double end = 0.0;
    std::string text;
};

// What one element is designed from.
struct BespokeRequest {
    std::string scene_id;
    std::string line;
    std::string line_before;
    std::string line_after;
    std::string shot_description;
    std::vector<BespokeWord> words;
    std::string title;
    std::string video_type;
    std::string language;
    // The production's style bible as its JSON object (medium, mediumDesc, palette, paletteHex,
    // light, era, place, motifs, grade, graphicsLang, graphicsLook, titleFont are read).
    json::Any bible;
    std::vector<std::string> facts;
    std::vector<std::string> others;
    std::optional<std::filesystem::path> shot_still;
    std::optional<std::filesystem::path> backdrop;
    BespokeBeat beat = BespokeBeat::explain;
    double duration = 0.0;
    bool full = true;
};

struct BespokeAttempt {
    std::string code;
    std::string idea;
    std::vector<std::string> problems;
    std::vector<motion::BespokeStill> stills;
    int score = 0;
};

struct BespokeResult {
    std::string code;
    std::string idea;
    json::Any props;
    std::vector<BespokeAttempt> attempts;
    std::uint32_t rounds = 1;
    double cost_usd = 0.0;
    bool accepted = false;
    // False for a round rejected only because a frame was slow to compute: machine load says
    // nothing about the script, so such a verdict is not kept.
    bool cacheable = true;
};

// Renders stills of one element in the sandboxed browser page (motion::render_bespoke_stills).
using BespokeStillsRenderer = std::function<Result<motion::BespokeStills>(
    std::string_view name, const nlohmann::json& props, double duration, const nlohmann::json& words,
    std::span<const double> times, const std::optional<std::filesystem::path>& film_still, double scale,
    const std::filesystem::path& profile, std::uint32_t capture_height)>;

// What a round works with: the agent's model calls, log and cancel test, the stills renderer and
// the browser profile folder of the loop.
struct BespokeRoundContext {
    agents::AgentContext agent;
    BespokeStillsRenderer render_stills;
    std::filesystem::path profile;
};

// The theme object of the style bible the page's kit reads as K.pal: the palette's roles, the
// whole list and the title font kind.
nlohmann::json bespoke_theme(const nlohmann::json& bible);

// The props of an element: the script, its idea and the video's look.
nlohmann::json bespoke_element_props(const BespokeRequest& request, std::string_view code, std::string_view idea);

// The words as the page receives them: [{t, end, text}], a time that is not finite as null.
nlohmann::json word_cues_json(std::span<const BespokeWord> words);

// The script of an answer with its markdown fences taken off.
std::string strip_code_fences(std::string_view code);

// The art director's answer as the round reads it.
struct BespokeReview {
    int score = 0;
    bool ok = false;
    std::vector<std::string> problems;
};
BespokeReview read_bespoke_review(const nlohmann::json& answer);

// The design call's system text and user parts, and the art director's system text.
std::string bespoke_system_text();
std::string runtime_contract_text();
std::string what_to_make_text();
std::span<const std::string_view> bespoke_example_scripts();
std::string bespoke_user_text(const BespokeRequest& request);
std::string art_director_text();

// The progress lines of the design call and of the review as a scene's own: every "AI bespoke"
// becomes "AI bespoke {scene} ({beat})", every "AI coherence" "AI bespoke review {scene}".
agents::LogSink bespoke_progress_label(agents::LogSink progress, std::string_view scene_id, std::string_view beat);
agents::LogSink bespoke_review_progress_label(agents::LogSink progress, std::string_view scene_id);

// One design round; nothing when it gave up (cancelled, no budget, AI, render or review
// unavailable), which leaves the scene as it was.
std::optional<BespokeResult> write_bespoke_code(const BespokeRequest& request, double budget_left,
                                                const BespokeRoundContext& context);

}  // namespace qb::motion_design
