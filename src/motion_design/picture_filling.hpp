// The pictures of motion components: the designers leave the picture fields of photo boards,
// portraits, evidence tables and front pages empty and name a subject instead; this pass finds
// a recorded picture of the production (a portrait, a cut-out, the scene's generated still) or
// fetches a portrait of a named person, and writes its file and cut-out flag into the props.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imagegen/image_index.hpp"
#include "motion_design/motion_plan.hpp"

namespace qb::production {
struct Production;
}

namespace qb::motion_design {

// One picture slot of a planned component.
struct PictureRequest {
    std::string scene_id;
    std::string component_name;
    // RFC 6901 pointer from the props to the slot object; empty for the props themselves.
    std::string pointer;
    std::string subject;
    // "scene", "photo", "person" or "object".
    std::string kind;
    std::size_t component_index = 0;
    bool wants_cutout = false;
};

// A portrait of a named person for one scene: production id, name, story year, scene ids, log;
// the local file or none.
using PortraitFetcher = std::function<std::optional<std::string>(
    std::string_view production_id, std::string_view name, std::optional<std::int32_t> year,
    const std::vector<std::string>& scene_ids, const std::function<void(std::string_view line)>& log)>;
// The recorded pictures of one scene of the production.
using ScenePictures = std::function<std::vector<imagegen::AiImage>(std::string_view scene_id)>;

// The recorded pictures of the production whose files exist and that belong to the scene.
std::vector<imagegen::AiImage> scene_pictures(std::string_view production_id, std::string_view scene_id);
// The first generated still of the list whose file is a regular file.
const imagegen::AiImage* first_generated_picture(std::span<const imagegen::AiImage> pictures);

// Whether two names mean one person: equal last words, or every word (3 letters or more,
// lower-cased, trimmed of punctuation) of one occurs in the other.
bool names_refer_to_same_person(std::string_view a, std::string_view b);
// The pictures of the list that may show the request's person (no generated stills).
std::vector<const imagegen::AiImage*> persons_matching_name(std::span<const imagegen::AiImage> pictures,
                                                            const PictureRequest& request);

// The picture slots of the plan's components, in plan order.
std::vector<PictureRequest> collect_picture_requests(std::span<const MotionPlanEntry> plan);

// Fills the picture slots of the plan from the recorded pictures and the portrait fetcher and
// logs how many pictures were placed (nothing when none was).
void fill_component_pictures(const production::Production& production, std::vector<MotionPlanEntry>& plan,
                             const std::function<void(const std::string&)>& log, const ScenePictures& pictures,
                             const PortraitFetcher& fetch_portrait);
// The same with the production's picture index and the real portrait search.
void fill_component_pictures(const production::Production& production, std::vector<MotionPlanEntry>& plan,
                             const std::function<void(const std::string&)>& log);

}  // namespace qb::motion_design
