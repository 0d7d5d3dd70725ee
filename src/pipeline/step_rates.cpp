// The pace of each production step on this machine: as a step finishes, the seconds it took for
// each second of the video asked for are kept in the library (the last few per step), and the
// page's time-left figure reads their middle value.
#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "db/db.hpp"
#include "state/app_state.hpp"

namespace qb::pipeline {

namespace {

constexpr std::string_view step_rates_log_target = "quillbay_lib::pipeline";

// Seconds since 1970 of an RFC 3339 UTC time as the stage records write it
// ("2026-12-28T11:05:10.123Z" or with "+00:00"); nullopt for another form.
std::optional<double> utc_seconds(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf", &year, &month, &day, &hour, &minute, &second) != 6)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    const auto whole = timegm(&tm);
    if (whole == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<double>(whole) + second;
}

nlohmann::json stored_rates(db::Connection& conn) {
    auto value = db::kv_get(conn, step_rates_key);
    if (!value || !*value) return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(**value, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

}  // namespace

std::optional<double> step_rate_of(const production::StageState& stage, double video_sec) {
    if (stage.status != "done" || !stage.started_at || !stage.finished_at) return std::nullopt;
    if (!std::isfinite(video_sec) || video_sec < 1.0) return std::nullopt;
    auto start = utc_seconds(*stage.started_at);
    auto end = utc_seconds(*stage.finished_at);
    if (!start || !end || *end < *start) return std::nullopt;
    // A step of a week is a machine that slept, not a pace.
    if (*end - *start > 7 * 24 * 3600.0) return std::nullopt;
    return (*end - *start) / video_sec;
}

void record_step_rate(db::Connection& conn, std::string_view stage, double rate) {
    if (!std::isfinite(rate) || rate < 0) return;
    auto rates = stored_rates(conn);
    auto& list = rates[std::string(stage)];
    if (!list.is_array()) list = nlohmann::json::array();
    list.push_back(std::round(rate * 10000.0) / 10000.0);
    while (list.size() > step_rates_kept) list.erase(list.begin());
    if (auto stored = db::kv_put(conn, step_rates_key, rates.dump()); !stored)
        log::warn(step_rates_log_target, "The pace of the step {} could not be stored: {}", stage,
                  stored.error().display());
}

nlohmann::json measured_step_rates(db::Connection& conn) {
    auto out = nlohmann::json::object();
    const auto rates = stored_rates(conn);
    for (const auto& [stage, list] : rates.items()) {
        if (!list.is_array()) continue;
        std::vector<double> values;
        for (const auto& v : list)
            if (v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() >= 0)
                values.push_back(v.get<double>());
        if (values.empty()) continue;
        std::sort(values.begin(), values.end());
        const auto n = values.size();
        const double middle = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
        out[stage] = std::round(middle * 10000.0) / 10000.0;
    }
    return out;
}

void record_finished_step_rate(StageContext& ctx, std::string_view stage) {
    const auto* record = production::find_stage_state(ctx.production, stage);
    if (!record) return;
    auto rate = step_rate_of(*record, ctx.production.settings.duration_sec);
    if (!rate) return;
    auto conn = app_state_of(ctx.job).db.lock();
    record_step_rate(*conn, stage, *rate);
}

}  // namespace qb::pipeline
