// The edits made in words: `EditOverrides` (what edits in words leave behind on a production),
// `EditOutcome` (what one such edit did, for its job) and `EditResult` (its stored lines), with
// their JSON forms. The editing style they adjust, `StylePreset`, is a record of styles/.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "json/json.hpp"
#include "timeline/captions.hpp"
#include "timeline/grade.hpp"
#include "timeline/transition.hpp"

namespace qb::production {

// The lasting adjustments that edits in words leave on a production, applied over the timeline's
// own values at render time. A default record changes nothing; every key may be missing.
struct EditOverrides {
    // Caption properties to replace, keyed by the caption style's JSON keys, values as text.
    std::map<std::string, std::string> caption;
    // Grade properties to replace, keyed by the grade's JSON keys.
    std::map<std::string, double> grade;
    double music_db = 0.0;  // change of the music level; 0 leaves it
    double pacing = 1.0;    // factor on pause lengths; 1 leaves them
    bool operator==(const EditOverrides&) const = default;
};

// The outcome of one edit in words: a sentence per change made and per change refused.
struct EditResult {
    std::vector<std::string> applied;
    std::vector<std::string> rejected;
    bool operator==(const EditResult&) const = default;
};

// What one edit in words did, as the job that asked for it receives it: the lines of the
// result and which stages must run again. Kept in memory only; EditResult is what is stored.
struct EditOutcome {
    // One line per applied operation, in answer order.
    std::vector<std::string> applied;
    // The model's own "cannot do" lines first, then one line per refused operation.
    std::vector<std::string> rejected;
    bool needs_assets = false;  // a scene asked for new footage
    bool needs_voice = false;   // a scene's narration changed
    bool needs_edit = false;    // anything at all was applied
    bool operator==(const EditOutcome&) const = default;
};

// The stored and returned form of an outcome: its two lists without the flags.
EditResult edit_result_of(const EditOutcome& outcome);

QB_JSON_RECORD(EditOverrides);
QB_JSON_RECORD(EditResult);

// The compact JSON text of an edit result, as stored under "last_edit:" + production id.
std::string serialize_edit_result(const EditResult& result);
// The same as a value, the result of the edit job.
nlohmann::json edit_result_to_value(const EditResult& result);
// Reads a stored edit result; both keys are required.
json::Read<EditResult> parse_edit_result(std::string_view json_text);

}  // namespace qb::production
