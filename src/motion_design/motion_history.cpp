// The motion history in library.db, through a short-lived connection of its own.
#include "motion_design/motion_history.hpp"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "db/db.hpp"
#include "platform/platform.hpp"
#include "production/production.hpp"
#include "state/app_state.hpp"

namespace qb::motion_design {

QB_JSON_RECORD(HistEntry) {
    static constexpr json::Field fields[] = {
        json::field<&HistEntry::id>("id"),
        json::field<&HistEntry::lang>("lang"),
        json::field<&HistEntry::comps>("comps").with_default(),
        json::field<&HistEntry::at>("at").with_default(),
    };
    return {"HistEntry", fields};
}

namespace {

namespace fs = std::filesystem;

// Held by every save from its load to its write: the two job workers may finish a design at the
// same moment, and a read-modify-write without it would let the later write drop the other's
// new entry.
std::mutex& save_mutex() {
    static std::mutex mutex;
    return mutex;
}

// A connection to an existing library.db only: the main connection creates and migrates the
// database at start, and the history must never leave an empty file behind.
std::optional<db::Connection> open_library_connection(const fs::path& data_dir) {
    const fs::path path = data_dir / "library.db";
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    // A write that meets the main connection's lock waits up to 3 s instead of failing at once.
    auto connection = db::Connection::open(path, db::OpenOptions{.busy_timeout_ms = 3000, .create = false});
    if (!connection) return std::nullopt;
    return std::move(*connection);
}

// The application data folder: the state's once it is published, else the platform's.
std::optional<fs::path> data_folder() {
    if (auto state = global_app_state()) return state->data_dir;
    auto dir = platform::app_data_dir();
    if (!dir) return std::nullopt;
    return *dir;
}

std::vector<HistEntry> load_from(db::Connection& connection) {
    auto statement = connection.prepare("SELECT value FROM kv WHERE key = ?1");
    if (!statement || !statement->bind(1, motion_history_key)) return {};
    auto row = statement->step();
    if (!row || !*row || statement->column_type(0) != db::ValueType::text) return {};
    auto text = statement->column_text(0);
    return text ? parse_motion_history(*text) : std::vector<HistEntry>{};
}

}  // namespace

std::vector<HistEntry> parse_motion_history(std::string_view text) {
    auto entries = json::read_text<std::vector<HistEntry>>(text);
    return entries ? std::move(*entries) : std::vector<HistEntry>{};
}

std::string history_time_text(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto since = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    constexpr long long per_second = 1'000'000'000;
    long long seconds = since / per_second;
    long long nanos = since % per_second;
    if (nanos < 0) {
        nanos += per_second;
        seconds -= 1;
    }
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&whole, &tm);
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                   tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (nanos % 1'000'000 == 0 && nanos != 0)
        text += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0 && nanos != 0)
        text += fmt::format(".{:06}", nanos / 1'000);
    else if (nanos != 0)
        text += fmt::format(".{:09}", nanos);
    return text + "+00:00";
}

std::vector<HistEntry> load_motion_history_in(const fs::path& data_dir) {
    auto connection = open_library_connection(data_dir);
    if (!connection) return {};
    return load_from(*connection);
}

void save_motion_history_in(const fs::path& data_dir, std::string_view production_id, std::string_view lang,
                            std::span<const MotionPlanEntry> plan, std::chrono::system_clock::time_point now) {
    std::lock_guard lock(save_mutex());
    auto history = load_motion_history_in(data_dir);
    std::erase_if(history, [&](const HistEntry& entry) { return entry.id == production_id; });

    HistEntry entry{std::string(production_id), std::string(lang), {}, history_time_text(now)};
    for (const auto& scene : plan)
        for (const auto& component : scene.components) entry.comps.push_back(component.name);
    std::stable_sort(entry.comps.begin(), entry.comps.end());
    entry.comps.erase(std::unique(entry.comps.begin(), entry.comps.end()), entry.comps.end());

    history.insert(history.begin(), std::move(entry));
    if (history.size() > motion_history_limit) history.resize(motion_history_limit);

    auto connection = open_library_connection(data_dir);
    if (!connection) return;
    const std::string text = json::write_compact(history).value_or("[]");
    // A refused write (a lock held past the timeout) leaves the stored history as it was.
    (void)connection->run(
        "INSERT INTO kv (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        motion_history_key, text);
}

std::vector<HistEntry> load_motion_history() {
    auto dir = data_folder();
    return dir ? load_motion_history_in(*dir) : std::vector<HistEntry>{};
}

void save_motion_history(const production::Production& production, std::string_view lang,
                         std::span<const MotionPlanEntry> plan) {
    auto dir = data_folder();
    if (dir) save_motion_history_in(*dir, production.id, lang, plan, std::chrono::system_clock::now());
}

}  // namespace qb::motion_design
