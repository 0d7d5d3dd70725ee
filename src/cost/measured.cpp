/*
 * Works out what AI calls cost by reading usage lines back out of the job logs, and adds a voice
 * estimate for each production. parse_usage_line turns one log text into dollars and token counts;
 * sum_job_llm_usage uses it for a one-line summary of a single job, and list_production_costs uses
 * it to total the jobs of each production. Finished jobs are measured once and kept as JSON in the
 * kv table, while open jobs are measured on each call. Functions that read the database take its
 * lock themselves, so a caller lets go of it before calling them.
 */
#include "cost/cost.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "db/db.hpp"
#include "production/store.hpp"
#include "state/app_state.hpp"

namespace qb::cost {

namespace {

// Cache keys are this prefix plus the production id. The kv query in list_production_costs spells
// the same prefix out in its LIKE pattern, so the two must change together.
constexpr std::string_view cost_key_prefix = "cost:";

// The log lines that can be usage lines; parse_usage_line decides.
constexpr std::string_view usage_lines_sql =
    "SELECT text FROM job_logs WHERE job_id = ?1 AND (text LIKE 'AI % done in %' OR text LIKE 'AI % hotovo%')";

// A decimal made of the digits and points right at the start of `text`; none for an empty run
// or one that is not a number (two points).
std::optional<double> leading_decimal(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
    if (n == 0) return std::nullopt;
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + n, value, std::chars_format::fixed);
    // For "1.2.3" the parse stops after "1.2", and the end check then refuses the whole run
    // instead of returning part of it.
    if (ec != std::errc() || end != text.data() + n) return std::nullopt;
    return value;
}

// Only the first occurrence of the marker counts, and the number must follow it directly: a space
// in between gives an empty run and so no value.
std::optional<double> decimal_after(std::string_view text, std::string_view marker) {
    auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    return leading_decimal(text.substr(at + marker.size()));
}

// The scale is the number of steps per unit: 1000 keeps three decimals, so 0.0126 becomes
// round(12.6) / 1000 = 0.013.
double round_to(double value, double scale) { return std::round(value * scale) / scale; }

// The first word of the work a usage line names ("image" in "AI image done in …").
std::string_view task_word(std::string_view line) {
    // Skips the "AI " that parse_usage_line has checked. substr throws on a text shorter than
    // three characters, so call this only for lines that passed that check.
    auto body = line.substr(3);
    auto end = body.find(" done in ");
    if (end == std::string_view::npos) end = body.find(" hotovo");
    body = body.substr(0, end);
    auto space = body.find(' ');
    return body.substr(0, space);
}

// Where a line's cost goes in the summary: script, research, shots, images, clips, music.
std::size_t summary_bucket(std::string_view word) {
    for (std::string_view w : {"script", "polish", "review", "retention", "script_fix", "script_critique"})
        if (word == w) return 0;
    if (word == "research" || word == "research_search") return 1;
    for (std::string_view w : {"image", "cutout", "výřez", "obrázek"})
        if (word == w) return 3;
    if (word == "video") return 4;
    if (word == "music") return 5;
    // Every other word counts as shots, so a new kind of task lands there until it gets a case
    // above.
    return 2;
}

// The texts of a job's candidate usage lines in log order; rows that cannot be read are skipped.
Result<std::vector<std::string>> usage_texts(AppState& state, std::string_view job_id, bool ordered) {
    // Declared before the statement, so the statement is destroyed first, while the lock is still
    // held.
    auto db = state.db.lock();
    auto statement = TRY(db->prepare(ordered ? std::string(usage_lines_sql) + " ORDER BY rowid" : std::string(usage_lines_sql)));
    TRY(statement.bind(1, job_id));
    std::vector<std::string> texts;
    // A failing step ends the function with its error; only a row whose column is not text is left
    // out.
    while (TRY(statement.step())) {
        auto text = statement.column_text(0);
        if (text) texts.push_back(std::move(*text));
    }
    return texts;
}

// One row of the jobs table, cut down to what decides between the cached cost and a fresh reading
// of the log.
struct ProductionJob {
    std::string id;
    bool finished = false;
};


// The stored costs of a production's finished jobs, by job id.
struct ProductionCostCache {
    // Takes finished jobs only, because an entry is not measured again once it is here.
    std::map<std::string, StoredCost> jobs;
};
QB_JSON_RECORD(ProductionCostCache);

// Any other status counts as open, so such a job is measured on each call and kept out of the
// cache.
bool is_finished(std::string_view status) { return status == "completed" || status == "failed" || status == "cancelled"; }

QB_JSON_RECORD(ProductionCostCache) {
    static constexpr json::Field fields[] = {
        json::field<&ProductionCostCache::jobs>("jobs").with_default(),
    };
    return {"ProductionCostCache", fields};
}

}  // namespace

// These names are part of the JSON kept in the kv table through ProductionCostCache, so renaming
// one affects values already stored.
QB_JSON_RECORD(StoredCost) {
    static constexpr json::Field fields[] = {
        json::field<&StoredCost::usd>("usd"),
        json::field<&StoredCost::calls>("calls"),
        json::field<&StoredCost::input_tokens>("inputTokens"),
        json::field<&StoredCost::output_tokens>("outputTokens"),
    };
    return {"StoredCost", fields};
}


QB_JSON_RECORD(JobCost) {
    static constexpr json::Field fields[] = {
        json::field<&JobCost::production_id>("productionId"),
        json::field<&JobCost::usd>("usd"),
        json::field<&JobCost::ai_usd>("aiUsd"),
        json::field<&JobCost::voice_usd>("voiceUsd"),
        json::field<&JobCost::ai_calls>("aiCalls"),
        json::field<&JobCost::input_tokens>("inputTokens"),
        json::field<&JobCost::output_tokens>("outputTokens"),
        json::field<&JobCost::runs>("runs"),
        json::field<&JobCost::measured>("measured"),
    };
    return {"JobCost", fields};
}

std::optional<UsageLine> parse_usage_line(std::string_view text) {
    if (!text.starts_with("AI ")) return std::nullopt;
    if (text.find(" done in ") == std::string_view::npos && text.find(" hotovo") == std::string_view::npos)
        return std::nullopt;
    auto usd = decimal_after(text, "≈ $");
    if (!usd) return std::nullopt;
    UsageLine line;
    line.usd = *usd;
    auto input = count_after_marker(text, "(input");
    if (!input) input = count_after_marker(text, "(vstup");
    auto output = count_after_marker(text, "/ output");
    if (!output) output = count_after_marker(text, "/ výstup");
    // A missing or unreadable count becomes 0, so a line with only a price is still a usage line.
    line.input_tokens = input.value_or(0);
    line.output_tokens = output.value_or(0);
    return line;
}

// Returns nothing both when the log cannot be read and when none of its lines is a usage line. The
// total adds the unrounded sums, so its last printed digit may differ from the sum of the printed
// parts.
std::optional<std::string> sum_job_llm_usage(AppState& state, std::string_view job_id) {
    auto texts = usage_texts(state, job_id, true);
    if (!texts) return std::nullopt;
    std::array<double, 6> sums{};
    double list_price = 0.0;
    bool any = false;
    for (const auto& text : *texts) {
        auto line = parse_usage_line(text);
        if (!line) continue;
        any = true;
        sums[summary_bucket(task_word(text))] += line->usd;
        // Collected apart from the sums, because it is reported as a separate note and is not part
        // of the total.
        list_price += decimal_after(text, "API list price $").value_or(0.0);
    }
    if (!any) return std::nullopt;
    double total = 0.0;
    for (double s : sums) total += s;
    auto summary = fmt::format("Cost: script ${:.3f}, research ${:.3f}, shots ${:.3f}, images ${:.3f}, clips ${:.3f}, "
                               "music ${:.3f}, total ${:.3f}",
                               sums[0], sums[1], sums[2], sums[3], sums[4], sums[5], total);
    // An amount of 0.0004 would print as $0.000, so the note is left out up to half of the last
    // printed digit.
    if (list_price > 0.0005)
        summary += fmt::format(
            " (text AI ran on the Claude Code subscription – at API list prices it would add ${:.3f})", list_price);
    return summary;
}

// Estimates the voice cost from the length of the stored script. A missing row, unreadable JSON or
// a voice stage that is not done gives 0.0 and no error, so a caller cannot tell these cases from
// a voice that costs nothing.
double production_voice_cost(AppState& state, std::string_view production_id, std::span<const VoiceInfo> voices) {
    std::string data;
    {
        auto db = state.db.lock();
        auto statement = db->prepare("SELECT data FROM productions WHERE id = ?1");
        if (!statement || !statement->bind(1, production_id)) return 0.0;
        auto row = statement->step();
        if (!row || !*row) return 0.0;
        auto text = statement->column_text(0);
        if (!text) return 0.0;
        // Moved out so that the lock ends with this block and the parsing below runs without it.
        data = std::move(*text);
    }
    auto doc = nlohmann::json::parse(data, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return 0.0;
    bool voiced = false;
    if (auto stages = doc.find("stages"); stages != doc.end() && stages->is_array()) {
        // value() throws on anything but an object, so is_object is tested first. The null default
        // makes a missing key compare unequal instead of failing.
        for (const auto& stage : *stages)
            voiced = voiced || (stage.is_object() && stage.value("stage", nlohmann::json()) == "voice" &&
                                stage.value("status", nlohmann::json()) == "done");
    }
    if (!voiced) return 0.0;
    std::optional<std::string> voice_id;
    std::string language = "en-US";
    if (auto s = doc.find("settings"); s != doc.end() && s->is_object()) {
        if (auto v = s->find("voiceId"); v != s->end() && v->is_string()) voice_id = v->get<std::string>();
        if (auto l = s->find("language"); l != s->end() && l->is_string()) language = l->get<std::string>();
    }
    auto provider = resolve_voice_provider(voice_id, language, voices);
    std::uint64_t characters = 0;
    if (auto script = doc.find("script"); script != doc.end() && script->is_object())
        if (auto sections = script->find("sections"); sections != script->end()) characters = sum_text_chars(*sections);
    double rate = provider == "openai" ? 0.045 : (provider == "quillbay" || provider == "elevenlabs") ? 0.18 : 0.0;
    // The rate is per 1000 characters: 10,000 characters at 0.18 give 10 * 0.18 * 0.5 = 0.90
    // dollars.
    return static_cast<double>(characters) / 1000.0 * rate * 0.5;
}

// With `only` set, both passes that fill the groups filter on it, so the result has at most one
// entry and no other cache is touched. A failed read of jobs or logs ends the call with that
// error, but a cache that cannot be stored does not.
Result<std::vector<JobCost>> list_production_costs(AppState& state, std::span<const VoiceInfo> voices,
                                                   std::optional<std::string_view> only) {
    // 1. The jobs of each production, in the order the table gives them.
    std::map<std::string, std::vector<ProductionJob>> groups;
    {
        auto db = state.db.lock();
        auto statement = TRY(db->prepare("SELECT id, kind, status, params_json FROM jobs WHERE params_json IS NOT NULL"));
        while (TRY(statement.step())) {
            auto kind = TRY(statement.column_text(1));
            if (std::find(std::begin(production::production_job_kinds), std::end(production::production_job_kinds), kind) ==
                std::end(production::production_job_kinds))
                continue;
            auto params = nlohmann::json::parse(TRY(statement.column_text(3)), nullptr, false);
            // Parsing without exceptions gives a discarded value for bad JSON, which is not an
            // object either, so one test covers both.
            if (!params.is_object()) continue;
            auto id = params.find("id");
            if (id == params.end() || !id->is_string()) continue;
            auto production = id->get<std::string>();
            if (only && production != *only) continue;
            groups[production].push_back({TRY(statement.column_text(0)), is_finished(TRY(statement.column_text(2)))});
        }
    }
    // 2. Productions that only have a stored cost.
    {
        auto db = state.db.lock();
        auto statement = TRY(db->prepare("SELECT key FROM kv WHERE key LIKE 'cost:%'"));
        while (TRY(statement.step())) {
            std::string_view key_view;
            auto key = TRY(statement.column_text(0));
            key_view = key;
            while (key_view.starts_with(cost_key_prefix)) key_view.remove_prefix(cost_key_prefix.size());
            if (only && key_view != *only) continue;
            // Leaves a group already found through its jobs as it is and otherwise adds an empty
            // one, so a stored cost still shows when the production has no job rows.
            groups.try_emplace(std::string(key_view));
        }
    }
    // 3. Each production: finished jobs measured once into the cache, open jobs measured now.
    std::vector<JobCost> costs;
    for (const auto& [production, jobs] : groups) {
        const auto cache_key = std::string(cost_key_prefix) + production;
        ProductionCostCache cache;
        {
            auto db = state.db.lock();
            auto stored = db::kv_get(*db, cache_key);
            if (stored && *stored) {
                // If the stored text cannot be read, the cache stays empty and the finished jobs
                // are measured again from their logs.
                if (auto read = json::read_text<ProductionCostCache>(**stored)) cache = std::move(*read);
            }
        }
        StoredCost open;
        bool cache_changed = false;
        for (const auto& job : jobs) {
            // Being present is enough, even with a cost of zero, so a finished job without usage
            // lines is not read again.
            if (job.finished && cache.jobs.contains(job.id)) continue;
            StoredCost measured;
            for (const auto& text : TRY(usage_texts(state, job.id, false))) {
                auto line = parse_usage_line(text);
                if (!line) continue;
                measured.calls += 1;
                measured.input_tokens += line->input_tokens;
                measured.output_tokens += line->output_tokens;
                measured.usd += line->usd;
            }
            if (job.finished) {
                cache.jobs[job.id] = measured;
                cache_changed = true;
            } else {
                // An open job can still log more, so its figures go into this result but not into
                // the cache.
                open.calls += measured.calls;
                open.input_tokens += measured.input_tokens;
                open.output_tokens += measured.output_tokens;
                open.usd += measured.usd;
            }
        }
        if (cache_changed) {
            auto text = TRY(json::write_compact(cache));
            auto db = state.db.lock();
            // The totals below use the cache in memory, so a failed write only means measuring the
            // same jobs again next time.
            if (auto put = db::kv_put(*db, cache_key, text); !put)
                log::warn("quillbay_lib::cost", "The cost of production {} was not stored: {}", production,
                          put.error().display());
        }
        StoredCost total = open;
        // Goes over the cached entries and not over `jobs`, so finished jobs whose rows are gone
        // keep counting.
        for (const auto& [job_id, stored] : cache.jobs) {
            total.usd += stored.usd;
            total.calls += stored.calls;
            total.input_tokens += stored.input_tokens;
            total.output_tokens += stored.output_tokens;
        }
        const double voice = production_voice_cost(state, production, voices);
        JobCost cost;
        cost.production_id = production;
        // Rounded from the exact sum, so the parts need not add up: 0.0004 for AI and 0.0004 for
        // voice each show as 0.000, while their sum of 0.0008 shows as 0.001.
        cost.usd = round_to(total.usd + voice, 1000.0);
        cost.ai_usd = round_to(total.usd, 1000.0);
        cost.voice_usd = round_to(voice, 1000.0);
        cost.ai_calls = total.calls;
        cost.input_tokens = total.input_tokens;
        cost.output_tokens = total.output_tokens;
        // Each cached job is one run, and the open jobs together add at most one: two cached jobs
        // and three open ones with calls give 3.
        cost.runs = static_cast<std::uint32_t>(cache.jobs.size()) + (open.calls > 0 ? 1 : 0);
        cost.measured = total.calls > 0;
        costs.push_back(std::move(cost));
    }
    // std::map already ordered the productions by id, byte-wise.
    return costs;
}

// Uses the listing with its filter. A production with neither a job nor a stored cost has no entry
// there, so it gets a record with the voice estimate alone.
Result<JobCost> get_production_cost(AppState& state, std::string_view production_id,
                                    std::span<const VoiceInfo> voices) {
    auto costs = TRY(list_production_costs(state, voices, production_id));
    if (!costs.empty()) return costs.front();
    JobCost cost;
    cost.production_id = std::string(production_id);
    cost.voice_usd = round_to(production_voice_cost(state, production_id, voices), 1000.0);
    cost.usd = cost.voice_usd;
    return cost;
}

}  // namespace qb::cost
