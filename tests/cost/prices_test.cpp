// The list price of one AI call and the two text helpers the measured cost reads with.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cost/cost.hpp"
#include "llm/llm.hpp"

namespace qb::cost {
namespace {

llm::LlmResponse usage(std::string model, std::uint64_t input = 0, std::uint64_t output = 0,
                       std::uint64_t cache_read = 0, std::uint64_t cache_write = 0, std::uint64_t searches = 0) {
    llm::LlmResponse r;
    r.model = std::move(model);
    r.input_tokens = input;
    r.output_tokens = output;
    r.cache_read_tokens = cache_read;
    r.cache_write_tokens = cache_write;
    r.web_search_uses = searches;
    return r;
}

TEST(CallPrice, FamiliesPrefixesAndOrder) {
    struct Case {
        llm::LlmResponse usage;
        double usd;
    };
    const Case cases[] = {
        {usage("cloud"), 0.0},
        // The subscription prefix zeroes every token price; only the searches cost.
        {usage("claude-code/sonnet-4", 5'000'000, 5'000'000, 1000, 1000, 3), 0.03},
        // Without the slash it is no prefix: the "sonnet" row prices it.
        {usage("claude-codesonnet", 1'000'000, 0, 0, 0, 0), 2.0},
        {usage("claude-haiku-4-5", 1'000'000, 1'000'000), 0.6},
        // The mini row comes before "gpt-5".
        {usage("gpt-5-mini-2025-08-07", 1'000'000, 1'000'000), 2.25},
        {usage("gpt-5-2025", 1'000'000, 1'000'000), 11.25},
        {usage("gpt-5-nano", 1'000'000, 0), 0.05},
        {usage("gemini-2.5-flash", 0, 1'000'000), 2.5},
        {usage("gemini-2.5-pro", 0, 0, 1'000'000), 0.31},
        // Keys are compared case-sensitively.
        {usage("Claude-HAIKU", 1'000'000, 1'000'000, 0, 0, 2), 0.02},
        // The earlier row wins when two keys occur.
        {usage("opus-sonnet-mix", 1'000'000), 2.0},
        {usage("sonnet", 0, 0, 0, 1'000'000), 2.5},
        {usage("sonnet", 0, 0, 1'000'000, 0), 0.1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(estimate_llm_cost_usd(c.usage), c.usd) << c.usage.model;
}

TEST(CallPrice, NumberAfterAMarker) {
    struct Case {
        std::string_view text;
        std::string_view marker;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"AI x done in 1s (input  1234 / output 5 tokens)", "(input", 1234},
        {"(input\u00a0\u20037 tokens", "(input", 7},  // Unicode white space
        {"(input x1234", "(input", std::nullopt},
        {"(input 123456789012345678901", "(input", std::nullopt},
        {"(input 18446744073709551615", "(input", 18446744073709551615ull},
        {"(input 18446744073709551616", "(input", std::nullopt},
        // Only the first occurrence counts.
        {"(input ? (input 5", "(input", std::nullopt},
        {"no marker 5", "(input", std::nullopt},
        {"(input", "(input", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(count_after_marker(c.text, c.marker), c.value) << c.text;
}

TEST(CallPrice, CharactersOfSectionTexts) {
    auto sections = nlohmann::json::parse(R"([{"text": "čaj"}, {"text": 42}, "plain", {"other": "x"}, {"text": ""}])");
    EXPECT_EQ(sum_text_chars(sections), 3u);
    EXPECT_EQ(sum_text_chars(nlohmann::json::object({{"text", "abc"}})), 0u);
    EXPECT_EQ(sum_text_chars(nlohmann::json::parse(R"([{"text":"ab"},{"text":"cde"}])")), 5u);
}

}  // namespace
}  // namespace qb::cost
