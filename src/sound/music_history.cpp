// The memory of recent licensed-music choices: at most 15 tracks, one per production, newest
// first, kept as one compact JSON text in the library's key-value table and reached through a
// connection of its own for each read and write.
#include "sound/licensed_music.hpp"

#include <sys/stat.h>

#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/log.hpp"
#include "db/db.hpp"
#include "voice/voice.hpp"

namespace qb::sound {

namespace {

constexpr std::string_view history_log_target = "quillbay_lib::music_search";
// Waits for the shared connection's writes instead of failing at once.
constexpr int history_busy_timeout_ms = 3'000;

// The library database of the application data folder; nothing when it is not a regular file
// or cannot be opened.
std::optional<db::Connection> open_music_history_db() {
    auto file = voice::app_data_dir() / "library.db";
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto conn = db::Connection::open(file, {.busy_timeout_ms = history_busy_timeout_ms, .create = false});
    if (!conn) return std::nullopt;
    return std::move(*conn);
}

}  // namespace

QB_JSON_RECORD(MusicHist) {
    static constexpr json::Field fields[] = {
        json::field<&MusicHist::id>("id"),
        json::field<&MusicHist::url>("url"),
        json::field<&MusicHist::title>("title"),
        json::field<&MusicHist::creator>("creator").with_default(),
        json::field<&MusicHist::mood>("mood").with_default(),
        json::field<&MusicHist::production>("production"),
        json::field<&MusicHist::at>("at").with_default(),
    };
    return {"MusicHist", fields};
}

std::string music_history_time(std::chrono::system_clock::time_point at) {
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    auto fraction = nanos % 1'000'000'000;
    if (fraction < 0) fraction += 1'000'000'000;
    // The calendar time in UTC, which the offset below names; never the machine's own zone.
    const auto whole = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
    std::tm utc{};
    gmtime_r(&whole, &utc);
    std::string digits;
    if (fraction != 0) {
        digits = fmt::format("{:09}", fraction);
        // Three, six or nine digits: as many as the value needs.
        while (digits.size() > 3 && digits.compare(digits.size() - 3, 3, "000") == 0) digits.resize(digits.size() - 3);
        digits.insert(digits.begin(), '.');
    }
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}{}+00:00", utc, digits);
}

std::vector<MusicHist> read_music_history() {
    auto conn = open_music_history_db();
    if (!conn) return {};
    auto value = db::kv_get(*conn, music_history_key);
    if (!value || !*value) return {};
    auto history = json::read_text<std::vector<MusicHist>>(**value);
    if (!history) {
        log::warn(history_log_target, "The music history cannot be read ({}) – it counts as empty",
                  history.error().text());
        return {};
    }
    return std::move(*history);
}

void record_music_history(std::vector<MusicHist> history, MusicHist entry) {
    std::erase_if(history, [&](const MusicHist& old) { return old.production == entry.production; });
    history.insert(history.begin(), std::move(entry));
    if (history.size() > music_history_limit) history.resize(music_history_limit);
    auto conn = open_music_history_db();
    if (!conn) return;
    auto text = json::write_compact(history);
    if (!text) return;
    if (auto stored = db::kv_put(*conn, music_history_key, *text); !stored)
        log::warn(history_log_target, "The music history could not be stored: {}", stored.error().display());
}

}  // namespace qb::sound
