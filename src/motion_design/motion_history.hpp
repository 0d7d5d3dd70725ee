// The motion history: which visual language and which components the most recent videos used,
// newest first, at most 12 entries, kept under the key "motion_history" of library.db's `kv`
// table. Every load and save opens a connection of its own, and only to a library.db that
// already exists; the history never makes an error for its callers.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "motion_design/motion_plan.hpp"

namespace qb::production {
struct Production;
}

namespace qb::motion_design {

// The key of the history in the key-value table.
inline constexpr std::string_view motion_history_key = "motion_history";
// How many entries a save keeps.
inline constexpr std::size_t motion_history_limit = 12;

// One designed production: its id, its visual language, the distinct names of the components
// of its plan in ascending byte order, and when the entry was written.
struct HistEntry {
    std::string id;
    std::string lang;
    std::vector<std::string> comps;
    std::string at;
    bool operator==(const HistEntry&) const = default;
};
QB_JSON_RECORD(HistEntry);

// The stored text read strictly: an array of entries, each with string "id" and "lang"; any
// deviation (another root, a missing or mistyped field, a key twice) gives an empty history.
std::vector<HistEntry> parse_motion_history(std::string_view text);

// The time of an entry: UTC in RFC 3339 with "+00:00", the fraction of a second in 3, 6 or 9
// digits as needed and left out when zero ("2025-03-01T12:34:56.789123400+00:00").
std::string history_time_text(std::chrono::system_clock::time_point time);

// The history kept in `data_dir`/library.db (empty when that file does not exist).
std::vector<HistEntry> load_motion_history_in(const std::filesystem::path& data_dir);

// Puts the entry of `production_id` (language `lang`, the components of `plan`, written at
// `now`) at the front of the history in `data_dir`/library.db, dropping its older entry and
// keeping 12. Saves of the whole process run one at a time from their load to their write, so
// two productions designed at once both keep their entry. Nothing is created or reported when
// the database is missing or refuses the write.
void save_motion_history_in(const std::filesystem::path& data_dir, std::string_view production_id,
                            std::string_view lang, std::span<const MotionPlanEntry> plan,
                            std::chrono::system_clock::time_point now);

// The same two operations on the application data folder.
std::vector<HistEntry> load_motion_history();
void save_motion_history(const production::Production& production, std::string_view lang,
                         std::span<const MotionPlanEntry> plan);

}  // namespace qb::motion_design
