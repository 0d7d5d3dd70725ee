// Module cost/ (above the records it prices): list prices, estimates and measured costs.
//
// What AI work costs: the list price of one text call, the estimate of a video before it is
// made, and the measured cost of a production from the usage lines its jobs logged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "json/json.hpp"

namespace qb {
struct AppState;
}
namespace qb::settings {
struct AppSettings;
}
namespace qb::llm {
struct LlmResponse;
}

namespace qb::cost {

// ---------------------------------------------------------------- one call

// The USD list price of one call from the usage its answer reports; a model of no known family
// (the cloud gateway's "cloud" included) costs only its web searches.
double estimate_llm_cost_usd(const llm::LlmResponse& usage);

// The decimal number right after the first `marker` in `text` (white space between allowed);
// none when no digits follow that first occurrence or the number does not fit 64 bits.
std::optional<std::uint64_t> count_after_marker(std::string_view text, std::string_view marker);

// The characters (Unicode scalar values) of the "text" member of each element of a JSON array;
// elements without a text member add nothing, and a value that is no array gives 0.
std::uint64_t sum_text_chars(const nlohmann::json& elements);

// ---------------------------------------------------------------- what other modules know

// One narration voice, as the estimate reads the voice catalogue.
struct VoiceInfo {
    std::string id;
    std::string provider;
    std::string language;
};

// What the estimate is told by the modules that own the voices, the cloud account and the AI
// clips; the cost module includes none of them.
struct EstimateInputs {
    // The voices in list order (local voices first, then the cloud catalogue when signed in).
    std::vector<VoiceInfo> voices;
    // Whether the user is signed in to the cloud.
    bool signed_in = false;
    // The (low, high) USD range of `wanted` AI clips for a quality-resolved settings record and
    // a video type; none when no clips would be made. Unset: no clip is priced.
    std::function<std::optional<std::pair<double, double>>(const settings::AppSettings& profile,
                                                           std::string_view video_type, double wanted)>
        clip_cost;
};

// ---------------------------------------------------------------- the estimate

// The voice provider of a narration: "none", the id's part before ":", or, with no voice
// chosen, "quillbay" or "elevenlabs" when a voice of that provider speaks the language, else
// "piper".
std::string resolve_voice_provider(std::optional<std::string_view> voice_id, std::string_view language,
                                   std::span<const VoiceInfo> voices);

// One priced step: the middle of its range, to a tenth of a cent.
struct CostLine {
    std::string label;
    double usd = 0.0;
    bool operator==(const CostLine&) const = default;
};
QB_JSON_RECORD(CostLine);

// What a video with given settings is expected to cost and take.
struct CostEstimate {
    double usd_low = 0.0;
    double usd_high = 0.0;
    std::int64_t minutes = 0;
    std::int64_t minutes_low = 0;
    std::int64_t minutes_high = 0;
    std::vector<CostLine> breakdown;
    std::uint32_t ai_calls = 0;
    std::string voice_provider;
    // With a "sampleText" in the settings: what the chosen voice speaking it costs, 0 for a voice
    // made on this computer; none for a voice whose price is not known here.
    std::optional<double> voice_sample_usd;
    bool operator==(const CostEstimate&) const = default;
};
QB_JSON_RECORD(CostEstimate);

// The estimate for production settings given as a free JSON object (absent or null: all
// defaults). `app_settings` are the application settings when they could be loaded; `inputs`
// give the voices, the sign-in and the clip prices. Fails only with Invalid "Invalid video
// settings." for a value that is not an object.
// What a sample of `characters` characters spoken by the voice `voice_id` costs: 0 for a voice made
// on this computer, the cloud voices' narration rate (its high end) for a cloud voice; none for a
// voice of another provider or one not in `voices`.
std::optional<double> voice_sample_usd(std::string_view voice_id, std::size_t characters,
                                       std::span<const VoiceInfo> voices);

Result<CostEstimate> estimate_video_cost(const nlohmann::json* settings,
                                         const std::optional<settings::AppSettings>& app_settings,
                                         const EstimateInputs& inputs);

// The most LLM-written animations per video: QUILLBAY_BESPOKE when it holds a whole number,
// else the settings' limit; never more than 3.
std::uint32_t bespoke_limit(const settings::AppSettings& settings);
// The same for a given value of QUILLBAY_BESPOKE.
std::uint32_t bespoke_limit(const settings::AppSettings& settings, std::optional<std::string_view> variable_value);

// ---------------------------------------------------------------- measured cost

// What one usage line of a job log says.
struct UsageLine {
    double usd = 0.0;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    bool operator==(const UsageLine&) const = default;
};

// Reads a usage line ("AI image done in 2.1s (input 0 / output 0 tokens, ≈ $0.005, …)", also
// in Czech); none for any other line.
std::optional<UsageLine> parse_usage_line(std::string_view text);

// The one-line cost summary of a job's usage lines by kind of work; none when the job logged no
// usage line or its log could not be read.
std::optional<std::string> sum_job_llm_usage(AppState& state, std::string_view job_id);

// The narration cost of a production, priced from its script once its voice stage is done, with
// the provider its voice, or else `voices`, give; 0 whenever it cannot be worked out.
double production_voice_cost(AppState& state, std::string_view production_id, std::span<const VoiceInfo> voices);

// The stored cost of one finished job.
struct StoredCost {
    double usd = 0.0;
    std::uint32_t calls = 0;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    bool operator==(const StoredCost&) const = default;
};
QB_JSON_RECORD(StoredCost);

// The measured cost of one production.
struct JobCost {
    std::string production_id;
    double usd = 0.0;
    double ai_usd = 0.0;
    double voice_usd = 0.0;
    std::uint32_t ai_calls = 0;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint32_t runs = 0;
    bool measured = false;
    bool operator==(const JobCost&) const = default;
};
QB_JSON_RECORD(JobCost);

// The cost of every production that has jobs or a stored cost (only `only` when given), sorted
// by production id, its narration priced over `voices`. Finished jobs are measured once and kept
// under "cost:<id>" in kv.
Result<std::vector<JobCost>> list_production_costs(AppState& state, std::span<const VoiceInfo> voices,
                                                   std::optional<std::string_view> only = std::nullopt);
// The cost of one production; a production without jobs costs its narration only.
Result<JobCost> get_production_cost(AppState& state, std::string_view production_id, std::span<const VoiceInfo> voices);

}  // namespace qb::cost
