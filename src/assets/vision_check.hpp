// The vision check of candidate pictures: titles and file names of stock and archive results
// often lie, so the footage search shows up to ten candidates' pictures, numbered, to a vision
// model with the spoken line and what the scene must show, and reads back a score per picture,
// lowered by hard limits when the model says the subject, the action or the realness is wrong,
// or the picture belongs to another event.
#pragma once

#include <cstddef>
#include <cstdint>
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

namespace qb::assets::vision {

using production::AssetCandidate;

// At most this many candidates are shown in one check.
inline constexpr std::size_t max_checked_candidates = 10;
// The long side of every picture sent, in pixels.
inline constexpr std::uint32_t thumb_long_side = 384;

// The picture of one candidate as the model receives it: a media type and standard Base64.
struct CandidateThumb {
    std::string media_type;
    std::string base64;
    bool operator==(const CandidateThumb&) const = default;
};

// One judged candidate.
struct VisionVerdict {
    // What the model sees, at most 90 characters, with the reason note when a limit applied.
    std::string sees;
    // The candidate's position in the list checked.
    std::size_t candidate = 0;
    // 0 to 100.
    std::uint8_t score = 0;
    bool operator==(const VisionVerdict&) const = default;
};

// What a check needs of its scene's search.
struct VisionContext {
    // The gateway entry with the job's log and cancel test.
    const agents::AgentContext& agent;
    std::string topic;
    // May be empty; the model is then told "unknown".
    std::string period;
};

// The verdicts of the model on the pictures of the first ten candidates, best first. Empty at
// once (no call, no cost) when no candidate has a picture. The call's error, Cancelled
// included, is the result.
Result<std::vector<VisionVerdict>> verify_pictures_with_vision(const VisionContext& context, std::string_view line,
                                                               std::string_view must_show,
                                                               std::span<const AssetCandidate> candidates,
                                                               bool portrait);

// One picture per candidate, in candidate order, each fetched on a scoped thread of its own; a
// thread that cannot start or fails ends the check with an error.
Result<std::vector<std::optional<CandidateThumb>>> fetch_candidate_thumbnails(
    std::span<const AssetCandidate> candidates);

// A candidate's picture: its thumbnail link fetched and re-encoded to fit 384 × 384 (the bytes
// as fetched when that fails); else, for a candidate whose link is a local file, a frame of it
// at half its length (at 0 s for a picture or a video of 0.5 s or less); else nothing.
std::optional<CandidateThumb> candidate_thumbnail(const AssetCandidate& candidate);

// The system texts of the check: pictures of a scene, or portraits of a named person.
const std::string& picture_prompt();
std::string_view portrait_prompt();
// The strict answer schema: {"items": [{n, score, sees, subject, action, real, other_event}]}.
nlohmann::json vision_answer_schema();
// The user content: the scene text, then per numbered candidate its line and its picture.
// `numbered` holds the positions of the candidates shown, in order.
std::vector<llm::LlmPart> vision_request_parts(std::string_view topic, std::string_view period, std::string_view line,
                                               std::string_view must_show, std::span<const AssetCandidate> candidates,
                                               std::span<const std::size_t> numbered,
                                               std::span<const std::optional<CandidateThumb>> thumbs);

// ---------------------------------------------------------------- reading the answer

// One answer item as a verdict, or nothing when its `n` names no shown candidate. `numbered`
// maps the number n (from 1) to the candidate's position; `context` is the topic, the line and
// what the scene must show, joined by blanks.
std::optional<VisionVerdict> parse_vision_verdict(const nlohmann::json& item, std::span<const std::size_t> numbered,
                                                  std::span<const AssetCandidate> candidates, std::string_view context,
                                                  bool portrait);
// Every item of the answer's `items` through parse_vision_verdict, then reduced; an answer
// without an `items` array gives none.
std::vector<VisionVerdict> read_vision_verdicts(const nlohmann::json& answer, std::span<const std::size_t> numbered,
                                                std::span<const AssetCandidate> candidates, std::string_view context,
                                                bool portrait);
// Sorts by score, highest first (equal scores keep their order), then drops a verdict whose
// candidate is that of the verdict right before it.
void reduce_vision_verdicts(std::vector<VisionVerdict>& verdicts);

// A name followed by its number ("apollo", "13"), both lower-cased.
struct NumberedName {
    std::string name;
    std::string number;
    bool operator==(const NumberedName&) const = default;
};
// Every pair of neighbouring words (runs of letters and digits) whose first has at least three
// characters and no digit and whose second is 1 to 3 ASCII digits or 1 to 4 of I, V and X; a
// four-digit year never counts.
std::vector<NumberedName> numbered_names(std::string_view text);

// True when the text names a numbered thing ("Apollo 12", "Louis XIV") that the context names
// only with other numbers, and names none with the context's own number.
bool mentions_other_event(std::string_view text, std::string_view context);

}  // namespace qb::assets::vision
