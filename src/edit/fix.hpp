// The fix pass of a rendered and reviewed production: which scene repairs the application can
// make by itself and which problems need the user's own words (`fix_scenes`), the plan the user
// sees before a repair with its cost and time (`plan_fix_report`), and the picture work of a
// new-picture repair: the description sent to the image model and the honest comparison of the
// replacement with the current picture (`build_picture_prompt`, `judge_replacement_picture`).
//
// Planning reads the production and changes nothing. What only the modules above the edit
// builder can read (the review's proposed fixes, the clip index, the catalogue's timing rules)
// the caller hands to the planner as `FixSources`; absent, the review proposes nothing and no
// clip is indexed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cost/cost.hpp"
#include "json/json.hpp"

namespace qb::production {
struct Production;
struct StoryScene;
}  // namespace qb::production
namespace qb::settings {
struct AppSettings;
}
namespace qb::profiles {
class MotionComponentRules;
}
namespace qb::timeline {
struct Graphic;
}
namespace qb::agents {
struct AgentContext;
}

namespace qb::edit {

// ---------------------------------------------------------------- planned fixes and findings

// What a planned fix does; the code only tells the kinds apart.
enum class FixKind : std::uint8_t {
    newPicture = 0,      // a new picture for the scene (and a new AI clip of it when the text says so)
    replaceGraphic = 1,  // a graphic that does not display properly is made again
    removeGraphic = 2,   // a graphic is taken out of the scene
    trimClip = 3,        // the scene's AI clip starts later
};

// "newPicture", "replaceGraphic", "removeGraphic" or "trimClip".
std::string_view fix_kind_text(FixKind kind);

// One concrete change to one scene. Only `scene_id`, `scene_no`, `start`, `end`, `kind`, `text`
// and `usd` are written in the plan's JSON; the other members serve the fix job.
struct PlannedFix {
    std::string scene_id;
    // The graphic's motion component; empty when the fix is not about a graphic.
    std::string component;
    // newPicture: the picture description to start from; trimClip: the new in-point in seconds
    // written with three decimals; else empty.
    std::string detail;
    FixKind kind_code = FixKind::newPicture;
    // The scene's span on the timeline; absent when the timeline has no scene of that id.
    std::optional<double> start;
    std::optional<double> end;
    // The quality-check finding that caused the fix (end = start without an end); absent for
    // fixes that come from the review.
    std::optional<std::pair<double, double>> issue_span;
    std::string kind;  // fix_kind_text(kind_code)
    std::string text;  // the user-facing line
    // What the reviewer said; grows as more problems about the same fix arrive.
    std::string reasons;
    // The scene's 1-based position in the storyboard, 0 when the storyboard has no such scene.
    std::uint64_t scene_no = 0;
    double usd = 0.0;
    bool operator==(const PlannedFix&) const = default;
};
QB_JSON_RECORD(PlannedFix);

// One problem shown to the user.
struct FixFinding {
    std::string text;
    // Seconds into the rendered video.
    std::optional<double> start;
    std::optional<std::string> scene_id;
    std::optional<std::uint64_t> scene_no;
    // The repair verdict and quality-check errors.
    bool serious = false;
    // "review" or "technical".
    std::string source;
    // The text of the planned fix that addresses it; absent when the user must describe it.
    std::optional<std::string> fix;
    // The previous automatic repair already tried this scene without success.
    bool tried = false;
    // Calls for no further automatic repair.
    bool minor = false;
    bool operator==(const FixFinding&) const = default;
};
QB_JSON_RECORD(FixFinding);

// ---------------------------------------------------------------- what the planner is given

// One fix the coherence review proposes, as its reader hands it on.
struct ReviewFixAction {
    std::string scene_id;
    std::string component;
    // newPicture: the picture description the review asks for.
    std::string detail;
    // newPicture, replaceGraphic or removeGraphic.
    FixKind kind = FixKind::newPicture;
    bool operator==(const ReviewFixAction&) const = default;
};

// The cost of one new picture for a storyboard scene.
using PictureCost = std::function<double(const production::StoryScene& scene)>;

// What the fix pass reads of one entry of a production's AI clip index.
struct IndexedClip {
    std::string scene_id;
    double usd = 0.0;
    bool operator==(const IndexedClip&) const = default;
};

// What the planner is given besides the production: the fixes the finished-video review
// proposes, in the review's order, as the review's reader read them within the budget for new
// pictures that `planned_picture_cost` prices; the entries of the production's clip index in
// index order; and the motion catalogue's timing rules (none: those of
// `catalogue_without_components`).
struct FixSources {
    std::vector<ReviewFixAction> review_fixes;
    std::vector<IndexedClip> clips;
    const profiles::MotionComponentRules* components = nullptr;
};

// The budget in US dollars within which the review's new pictures are read for the planner.
inline constexpr double review_fix_budget_usd = 2.0;

// The planner's price of a new picture for a scene under the quality tier (null pointer: no tier
// applies): `new_picture_cost` over `clips`, with AI clips allowed unless the tier allows none,
// and medium images when the tier asks for them.
PictureCost planned_picture_cost(std::vector<IndexedClip> clips, const settings::AppSettings* quality);

// ---------------------------------------------------------------- the planner

// What `fix_scenes` found: fixes in planning order, findings sorted by start.
struct SceneFixes {
    std::vector<PlannedFix> fixes;
    std::vector<FixFinding> findings;
    bool operator==(const SceneFixes&) const = default;
};

// Plans the repairs of a production from its quality report (`qc`), the coherence review (null
// pointer: none) and the previous repair's outcome. `quality` is the settings resolved for the
// production's quality tier (null pointer: no tier applies, AI clips allowed, images not medium).
// Never fails: unreadable parts are treated as absent.
SceneFixes fix_scenes(const production::Production& production, const nlohmann::json* review,
                      const settings::AppSettings* quality, const FixSources& sources = {});

// What `add_planned_fix` works in.
struct FixContext {
    const production::Production* production = nullptr;
    // The texts of the planned fixes the last repair did not achieve.
    std::vector<std::string> not_fixed;
};

// The key of a planned fix.
struct FixKey {
    std::string scene_id;
    std::string component;
    std::string detail;
    FixKind kind = FixKind::newPicture;
};

// Adds a planned fix or grows the reasons of the one already covering the key (same scene,
// kind and component); answers the covering fix's text, none when the text was not fixed last
// time and is never planned again.
std::optional<std::string> add_planned_fix(const FixContext& context, const FixKey& key, std::string_view text,
                                           double usd, std::string_view reason,
                                           std::optional<std::pair<double, double>> issue_span,
                                           std::vector<PlannedFix>& fixes);

// The span of the first timeline scene of that id: its start and start + duration.
std::optional<std::pair<double, double>> scene_time_window(const production::Production& production,
                                                           std::string_view scene_id);

// The estimate of one new picture for a storyboard scene, to a tenth of a cent: 0.09 (0.126 for
// medium image quality), plus the clip's last indexed cost (0.16 when not indexed) when the
// scene shows a clip and AI clips are allowed.
double new_picture_cost(const production::StoryScene& scene, std::span<const IndexedClip> clips, bool clips_allowed,
                        bool medium);

// The words the fix texts use for a graphic: "map graphic", "lower third graphic",
// "custom graphic", ...
std::string graphic_kind_label(std::string_view component);

// For a component graphic other than "cinematicPlate" within 0.25 s of the span (seconds from
// the scene's start): the gap and the component's name.
std::optional<std::pair<double, std::string>> component_near_window(double a, double b,
                                                                    const timeline::Graphic& graphic);

// ---------------------------------------------------------------- the plan

struct FixPlan {
    std::vector<PlannedFix> fixes;
    std::vector<FixFinding> findings;
    std::string summary;
    std::optional<std::string> verdict;
    // The review's score on the scale 1 to 10.
    std::optional<std::int64_t> score;
    // A repair would first have to review the video.
    bool needs_review = false;
    // The production can be reviewed at all (not mixed, has a final render).
    bool can_review = false;
    double usd_low = 0.0;
    double usd_high = 0.0;
    double minutes_low = 0.0;
    double minutes_high = 0.0;
    std::vector<cost::CostLine> breakdown;
    // The previous repair's outcome as stored; absent unless it is an object.
    std::optional<json::Any> last_fix;
    bool operator==(const FixPlan&) const = default;
};
QB_JSON_RECORD(FixPlan);

// The plan of a repair from the stored production alone; `ai_edit` is true when the user's
// repair request carries an instruction of their own. No AI call, nothing changed, never fails.
FixPlan plan_fix_report(const production::Production& production, const settings::AppSettings* quality, bool ai_edit,
                        const FixSources& sources = {});

// The one line that sums the findings up: "Looks good", "1 thing to fix", "3 things to fix
// (the app can fix them)", ...
std::string describe_fix_count(std::span<const FixFinding> findings);

// The plan as one compact JSON object, keys in table order, every key written.
std::string fix_plan_json(const FixPlan& plan);

// ---------------------------------------------------------------- new pictures

// The still of the first frame of a picture or video: a 512-pixel-wide JPEG as Base64; none
// when ffmpeg fails or the file cannot be read.
std::optional<std::string> grab_fix_frame(const std::filesystem::path& ffmpeg, const std::filesystem::path& picture);

// The description for the image model that keeps the current picture's intent and fixes the
// complaint; the current description (with the rules) when the model gives nothing usable.
std::string build_picture_prompt(const agents::AgentContext& agent, const std::filesystem::path& ffmpeg,
                                 std::string_view description, std::string_view complaint,
                                 const std::optional<std::filesystem::path>& current_picture);

// The rule texts a complaint calls for, joined by spaces; the readable-subject rule always.
std::string picture_rules(std::string_view complaint);

// The judge's verdict on a replacement picture.
struct PictureVerdict {
    bool accepted = false;
    std::string why;
    bool operator==(const PictureVerdict&) const = default;
};

// Compares replacement B with current picture A for the complaint; none when a still cannot be
// made (no call is made then), the call fails or the answer is not JSON.
std::optional<PictureVerdict> judge_replacement_picture(const agents::AgentContext& agent,
                                                        const std::filesystem::path& ffmpeg,
                                                        const std::filesystem::path& picture_a,
                                                        const std::filesystem::path& picture_b,
                                                        std::string_view complaint);

// The 1-to-10 score of a review answer: 1 to 10 as given, 11 to 100 divided by 10 and rounded;
// none for anything else (fractions, texts, 0, above 100).
std::optional<std::int64_t> review_score_from_json(const nlohmann::json& value);

}  // namespace qb::edit
