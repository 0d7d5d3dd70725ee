/*
 * Turns edit results into JSON text or values and back through field tables, so writing and
 * reading share the same keys.
 */
#include "production/edit.hpp"

#include <nlohmann/json.hpp>

#include "json/record_text.hpp"

namespace qb::production {

// Thanks to with_default, {} reads as empty maps, musicDb 0 and pacing 1.
QB_JSON_RECORD(EditOverrides) {
    static constexpr json::Field fields[] = {
        json::field<&EditOverrides::caption>("caption").with_default(),
        json::field<&EditOverrides::grade>("grade").with_default(),
        json::field<&EditOverrides::music_db>("musicDb").with_default(),
        json::field<&EditOverrides::pacing>("pacing").with_default(),
    };
    return {"EditOverrides", fields};
}

// Without with_default, a text lacking either list fails to read instead of passing as an empty
// result.
QB_JSON_RECORD(EditResult) {
    static constexpr json::Field fields[] = {
        json::field<&EditResult::applied>("applied"),
        json::field<&EditResult::rejected>("rejected"),
    };
    return {"EditResult", fields};
}

EditResult edit_result_of(const EditOutcome& outcome) { return {outcome.applied, outcome.rejected}; }

std::string serialize_edit_result(const EditResult& result) { return json::compact_text(result); }

nlohmann::json edit_result_to_value(const EditResult& result) { return json::value_of(result); }

json::Read<EditResult> parse_edit_result(std::string_view json_text) { return json::read_text<EditResult>(json_text); }

}  // namespace qb::production
