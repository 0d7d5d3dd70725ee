// How fast each voice really speaks: a running average of words per second per rate key, kept in
// `models/speaking_rates.json`, and the planning answer built on it.
#include "voice/voice.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"

namespace qb::voice {

// One key's running average. Outside the anonymous namespace because the table's state, a
// class with linkage, holds them.
struct SpeakingRate {
    double words_per_sec = 0.0;
    std::uint32_t samples = 0;
};
using SpeakingRateMap = std::map<std::string, SpeakingRate, std::less<>>;

namespace {

// A rate outside these bounds is a failed measurement, not a voice.
constexpr double min_plausible_rate = 0.8;
constexpr double max_plausible_rate = 5.0;
// Up to this many samples the rate is a plain average; after that each new one weighs 1/20.
constexpr std::uint32_t averaging_window = 20;

// A missing, unreadable or damaged file gives an empty table; so do entries of another shape.
SpeakingRateMap load_table(const std::filesystem::path& file) {
    SpeakingRateMap table;
    auto text = base::read_file(file);
    if (!text) return table;
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return table;
    for (const auto& [key, value] : doc.items()) {
        if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number_unsigned()) continue;
        auto samples = value[1].get<std::uint64_t>();
        if (samples > std::numeric_limits<std::uint32_t>::max()) continue;
        table[key] = SpeakingRate{value[0].get<double>(), static_cast<std::uint32_t>(samples)};
    }
    return table;
}

void save_table(const std::filesystem::path& file, const SpeakingRateMap& table) {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, rate] : table) doc[key] = nlohmann::json::array({rate.words_per_sec, rate.samples});
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    (void)base::write_file_atomic(file, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

SpeakingRateTable& process_table() {
    static SpeakingRateTable table(app_data_dir() / "models" / "speaking_rates.json");
    return table;
}

}  // namespace

struct SpeakingRateTable::State {
    std::filesystem::path file;
    std::mutex mutex;
    std::optional<SpeakingRateMap> table;  // loaded at the first use

    SpeakingRateMap& loaded() {
        if (!table) table = load_table(file);
        return *table;
    }
};

SpeakingRateTable::SpeakingRateTable(std::filesystem::path file) : state_(std::make_unique<State>()) {
    state_->file = std::move(file);
}
SpeakingRateTable::~SpeakingRateTable() = default;

void SpeakingRateTable::record(std::string_view rate_key, std::string_view normalized_text, double seconds) {
    const auto words = base::split_white(normalized_text).size();
    if (words < 6 || !(seconds >= 1.0) || !std::isfinite(seconds)) return;
    const double sample = static_cast<double>(words) / seconds;

    std::lock_guard lock(state_->mutex);
    auto& table = state_->loaded();
    auto it = table.find(rate_key);
    if (it == table.end()) it = table.emplace(std::string(rate_key), SpeakingRate{sample, 0}).first;
    auto& rate = it->second;
    if (rate.samples < std::numeric_limits<std::uint32_t>::max()) ++rate.samples;
    rate.words_per_sec += (sample - rate.words_per_sec) / std::min(rate.samples, averaging_window);
    save_table(state_->file, table);
}

std::optional<std::pair<double, std::uint32_t>> SpeakingRateTable::entry(std::string_view rate_key) {
    std::lock_guard lock(state_->mutex);
    auto& table = state_->loaded();
    auto it = table.find(rate_key);
    if (it == table.end()) return std::nullopt;
    return std::pair{it->second.words_per_sec, it->second.samples};
}

std::optional<double> SpeakingRateTable::rate_for(std::string_view rate_key) {
    auto found = entry(rate_key);
    if (!found || !(found->first >= min_plausible_rate && found->first <= max_plausible_rate)) return std::nullopt;
    return found->first;
}

void record_speaking_rate(std::string_view rate_key, std::string_view normalized_text, double seconds_at_normal_speed) {
    process_table().record(rate_key, normalized_text, seconds_at_normal_speed);
}

std::optional<double> speaking_rate_for(std::string_view rate_key) { return process_table().rate_for(rate_key); }

double default_speaking_rate(std::string_view language) {
    auto code = language.substr(0, language.find('-'));
    if (code == "cs" || code == "sk") return 2.05;
    if (code == "de") return 2.3;
    if (code == "en") return 2.6;
    return 2.4;
}

double voice_speaking_rate(std::string_view voice_id) {
    if (auto rate = speaking_rate_for(voice_cache_id(voice_id))) return *rate;
    if (auto rate = speaking_rate_for(voice_cache_id(std::string("fallback-for:") + std::string(voice_id))))
        return *rate;
    for (const auto& voice : list_voices())
        if (voice.id == voice_id) return default_speaking_rate(voice.language);
    return default_speaking_rate("");
}

}  // namespace qb::voice
