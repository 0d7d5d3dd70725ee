#include "cost/cost.hpp"

#include <array>
#include <charconv>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "llm/llm.hpp"

namespace qb::cost {

namespace {

// USD per one million tokens of one model family.
struct FamilyPrice {
    std::string_view key;
    double input = 0.0;
    double cache_read = 0.0;
    double output = 0.0;
};

// Tried in order: the first key found in the model name wins, which puts "gpt-5-nano" and
// "gpt-5-mini" before "gpt-5".
constexpr std::array<FamilyPrice, 8> family_prices = {{
    {"haiku", 0.1, 0.01, 0.5},
    {"sonnet", 2.0, 0.1, 10.0},
    {"opus", 4.0, 0.2, 20.0},
    {"gpt-5-nano", 0.05, 0.005, 0.4},
    {"gpt-5-mini", 0.25, 0.025, 2.0},
    {"gpt-5", 1.25, 0.125, 10.0},
    {"gemini-2.5-flash", 0.3, 0.075, 2.5},
    {"gemini-2.5-pro", 1.25, 0.31, 10.0},
}};

// Calls through the user's own Claude Code subscription cost nothing per token.
constexpr std::string_view subscription_prefix = "claude-code/";
constexpr double cache_write_factor = 1.25;
constexpr double web_search_usd = 0.01;

FamilyPrice prices_of(std::string_view model) {
    if (model.starts_with(subscription_prefix)) return {};
    for (const auto& row : family_prices)
        if (model.find(row.key) != std::string_view::npos) return row;
    return {};
}

}  // namespace

double estimate_llm_cost_usd(const llm::LlmResponse& usage) {
    const auto price = prices_of(usage.model);
    const auto input = static_cast<double>(usage.input_tokens);
    const auto output = static_cast<double>(usage.output_tokens);
    const auto cache_read = static_cast<double>(usage.cache_read_tokens);
    const auto cache_write = static_cast<double>(usage.cache_write_tokens);
    const auto searches = static_cast<double>(usage.web_search_uses);
    // The order of the additions is kept so that sums come out the same to the last bit.
    double tokens = input * price.input + cache_write * (cache_write_factor * price.input);
    tokens = tokens + cache_read * price.cache_read;
    tokens = tokens + output * price.output;
    return searches * web_search_usd + tokens / 1'000'000.0;
}

std::optional<std::uint64_t> count_after_marker(std::string_view text, std::string_view marker) {
    auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = text.substr(at + marker.size());
    // Skip Unicode white space, a whole character at a time.
    std::size_t pos = 0;
    while (pos < rest.size()) {
        std::size_t next = pos;
        if (!base::is_white_space(base::next_scalar(rest, next))) break;
        pos = next;
    }
    rest.remove_prefix(pos);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, value);
    if (ec != std::errc() || end != rest.data() + digits) return std::nullopt;
    return value;
}

std::uint64_t sum_text_chars(const nlohmann::json& elements) {
    if (!elements.is_array()) return 0;
    std::uint64_t total = 0;
    for (const auto& element : elements) {
        if (!element.is_object()) continue;
        auto text = element.find("text");
        if (text == element.end() || !text->is_string()) continue;
        total += base::scalar_count(text->get_ref<const std::string&>());
    }
    return total;
}

}  // namespace qb::cost
