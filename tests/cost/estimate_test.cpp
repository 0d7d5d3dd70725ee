// The cost and time estimate of a video from its settings, with the application settings at
// their defaults and, unless a case says otherwise, nobody signed in and no voices or clip prices
// known.
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cost/cost.hpp"
#include "settings/settings.hpp"

namespace qb::cost {
namespace {

class Estimate : public ::testing::Test {
protected:
    static CostEstimate of(const char* settings_text,
                           std::optional<settings::AppSettings> app = settings::default_app_settings(),
                           const EstimateInputs& inputs = {}) {
        auto settings = nlohmann::json::parse(settings_text);
        auto estimate = estimate_video_cost(&settings, app, inputs);
        EXPECT_TRUE(estimate) << estimate.error().display();
        return estimate ? *estimate : CostEstimate{};
    }
};

TEST_F(Estimate, DefaultsInFilmShotMode) {
    auto e = of("null");
    EXPECT_EQ(e.usd_low, 0.37);
    EXPECT_EQ(e.usd_high, 0.77);
    EXPECT_EQ(e.minutes, 16);
    EXPECT_EQ(e.minutes_low, 13);
    EXPECT_EQ(e.minutes_high, 20);
    EXPECT_EQ(e.ai_calls, 32u);
    EXPECT_EQ(e.voice_provider, "piper");
    const std::vector<CostLine> lines = {
        {"Research", 0.095},
        {"Script", 0.176},
        {"Visual plan", 0.104},
        {"Real footage search and check", 0.029},
        {"Quality check", 0.05},
        {"Automatic repair (only below 7/10)", 0.05},
        {"AI illustrations (where nothing real exists)", 0.064},
        {"Voice (local, free)", 0.0},
    };
    EXPECT_EQ(e.breakdown, lines);
    // The written form keeps every key in its order.
    EXPECT_EQ(json::write_compact(e).value().substr(0, 90),
              R"({"usdLow":0.37,"usdHigh":0.77,"minutes":16,"minutesLow":13,"minutesHigh":20,"breakdown":[{)");
}

TEST_F(Estimate, MixedVisuals) {
    auto e = of(R"({"visualMode": "mixed"})");
    EXPECT_EQ(e.usd_low, 0.63);
    EXPECT_EQ(e.usd_high, 1.0);
    EXPECT_EQ(e.minutes_low, 12);
    EXPECT_EQ(e.minutes_high, 18);
    EXPECT_EQ(e.minutes, 15);
    EXPECT_EQ(e.ai_calls, 32u);
    const std::vector<CostLine> lines = {
        {"Research", 0.095},          {"Script", 0.176},        {"Storyboard and graphics", 0.394},
        {"Shot selection", 0.058},    {"Quality check", 0.065}, {"AI scene images", 0.028},
        {"Voice (local, free)", 0.0},
    };
    EXPECT_EQ(e.breakdown, lines);
}

TEST_F(Estimate, ShortEconomyVideoWithAnOpenAiVoice) {
    auto e = of(R"({"durationSec": 10, "researchDepth": "none", "quality": "economy", "visualMode": "mixed",
                    "voiceId": "openai:alloy"})");
    EXPECT_EQ(e.breakdown.front().label, "Script");
    EXPECT_EQ(e.ai_calls, 10u);
    EXPECT_EQ(e.usd_low, 0.44);
    EXPECT_EQ(e.usd_high, 0.66);
    EXPECT_EQ(e.minutes_low, 4);
    EXPECT_EQ(e.minutes_high, 6);
    EXPECT_EQ(e.minutes, 5);
    EXPECT_EQ(e.breakdown.back(), (CostLine{"Voice (OpenAI)", 0.003}));
    EXPECT_EQ(e.voice_provider, "openai");
}

TEST_F(Estimate, ValuesOutOfRangeOrOfAnotherType) {
    // Clamped lengths and the text "45" (a wrong type) reading as the default.
    EXPECT_EQ(of(R"({"durationSec": 500})"), of(R"({"durationSec": 180})"));
    EXPECT_EQ(of(R"({"durationSec": 2})"), of(R"({"durationSec": 10})"));
    EXPECT_EQ(of(R"({"durationSec": "45"})"), of("{}"));
    // A slow voice is priced as if it were at 0.8.
    EXPECT_EQ(of(R"({"voiceSpeed": 0.5, "voiceId": "openai:x"})").breakdown.back(),
              of(R"({"voiceSpeed": 0.8, "voiceId": "openai:x"})").breakdown.back());
    EXPECT_NE(of(R"({"voiceSpeed": 0.9, "voiceId": "openai:x"})").breakdown.back(),
              of(R"({"voiceSpeed": 0.8, "voiceId": "openai:x"})").breakdown.back());
    auto silent = of(R"({"voiceId": "none"})");
    EXPECT_EQ(silent.breakdown.back(), (CostLine{"Voice (no voiceover)", 0.0}));
    EXPECT_EQ(silent.voice_provider, "none");
}

TEST_F(Estimate, SettingsThatAreNoObjectAreRefused) {
    for (const char* text : {"[1, 2]", "3", "\"x\"", "true"}) {
        auto value = nlohmann::json::parse(text);
        auto e = estimate_video_cost(&value, settings::default_app_settings(), {});
        ASSERT_FALSE(e) << text;
        EXPECT_EQ(e.error().display(), "Invalid video settings.") << text;
    }
    EXPECT_TRUE(estimate_video_cost(nullptr, std::nullopt, {}));
}

TEST_F(Estimate, ListAndMotivationFilmsUseTheStyledProfile) {
    auto list = of(R"({"videoType": "top_list"})");
    std::vector<std::string> labels;
    for (const auto& line : list.breakdown) labels.push_back(line.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Research", "Script", "Style bible and shot list", "Shot selection",
                                                "Quality check", "Film stills (AI)", "Voice (local, free)"}));
    // The style changes the frame count through its pace.
    EXPECT_NE(of(R"({"videoType": "top_list", "styleId": "minimal-cinematic"})").breakdown[5],
              of(R"({"videoType": "top_list", "styleId": "high-energy"})").breakdown[5]);
    // An unknown style reads as the first built-in one.
    EXPECT_EQ(of(R"({"videoType": "motivation", "styleId": "nope"})"),
              of(R"({"videoType": "motivation", "styleId": "motion-pro"})"));
}

TEST_F(Estimate, AiExtrasNeedTheirConditions) {
    // The quality tiers allow no LLM-written animations; only the development variable does.
    auto app = settings::default_app_settings();
    app.bespoke_max = 2;
    EXPECT_EQ(of("{}", app), of("{}"));
    ::setenv("QUILLBAY_BESPOKE", "2", 1);
    auto with_bespoke = of("{}", app);
    auto mixed = of(R"({"visualMode": "mixed"})", app);
    ::unsetenv("QUILLBAY_BESPOKE");
    EXPECT_EQ(mixed, of(R"({"visualMode": "mixed"})"));  // not cinematic: no custom graphics
    EXPECT_EQ(with_bespoke.breakdown[6], (CostLine{"Custom graphics", 0.21}));
    EXPECT_EQ(with_bespoke.minutes_low, 15);

    // Music needs premium, known settings and a signed-in user.
    auto has_music = [](const CostEstimate& e) {
        return std::any_of(e.breakdown.begin(), e.breakdown.end(),
                           [](const CostLine& l) { return l.label.starts_with("Music"); });
    };
    EXPECT_FALSE(has_music(of(R"({"quality": "premium"})")));
    EstimateInputs signed_in;
    signed_in.signed_in = true;
    signed_in.clip_cost = [](const settings::AppSettings&, std::string_view, double wanted) {
        return std::optional<std::pair<double, double>>({0.1 * wanted, 0.2 * wanted});
    };
    auto premium = of(R"({"quality": "premium"})", settings::default_app_settings(), signed_in);
    EXPECT_TRUE(has_music(premium));
    EXPECT_EQ(premium.breakdown.back(), (CostLine{"Music (AI, only when no licensed track fits)", 0.06}));
    EXPECT_FALSE(has_music(of(R"({"quality": "premium"})", std::nullopt, signed_in)));
    // A clip range adds its line (premium allows two clips).
    auto clip = std::find_if(premium.breakdown.begin(), premium.breakdown.end(),
                             [](const CostLine& l) { return l.label == "AI video clips"; });
    ASSERT_NE(clip, premium.breakdown.end());
    EXPECT_EQ(clip->usd, 1.35);  // 9 clips wanted: 0.9 to 1.8
    EXPECT_EQ(of(R"({"quality": "economy"})", settings::default_app_settings(), signed_in).breakdown.size(),
              8u);  // economy: no clips
}

// A voice sample is priced from the voice the catalogue lists under the chosen id, by the length
// of its text in characters (not bytes), and only when the settings carry that text.
TEST_F(Estimate, AVoiceSampleIsPricedByTheListedVoiceAndTheTextsLength) {
    EstimateInputs inputs;
    inputs.voices = {{"piper:a", "piper", "en-US"}, {"e1", "elevenlabs", "en-US"}, {"cloud:1", "quillbay", "en-GB"}};
    const auto sample = [&](const char* settings) {
        return of(settings, settings::default_app_settings(), inputs).voice_sample_usd;
    };
    // 50 letters, and 50 scalars of two bytes each: the cloud rate's high end of 0.1 per 1,000.
    EXPECT_DOUBLE_EQ(
        sample(R"({"voiceId": "cloud:1", "sampleText": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})")
            .value_or(-1),
        0.005);
    EXPECT_DOUBLE_EQ(
        sample(R"({"voiceId": "cloud:1", "sampleText": "éééééééééééééééééééééééééééééééééééééééééééééééééé"})")
            .value_or(-1),
        0.005);
    EXPECT_EQ(sample(R"({"voiceId": "piper:a", "sampleText": "Hello."})"), 0.0);
    EXPECT_EQ(sample(R"({"voiceId": "e1", "sampleText": "Hello."})"), std::nullopt);
    EXPECT_EQ(sample(R"({"voiceId": "cloud:gone", "sampleText": "Hello."})"), std::nullopt);
    EXPECT_EQ(sample(R"({"voiceId": "cloud:1"})"), std::nullopt);
    EXPECT_EQ(sample(R"({"sampleText": "Hello."})"), std::nullopt);
    // The answer's key, left out when there is no price.
    auto settings = nlohmann::json::parse(R"({"voiceId": "piper:a", "sampleText": "Hello."})");
    auto priced = estimate_video_cost(&settings, settings::default_app_settings(), inputs);
    ASSERT_TRUE(priced);
    EXPECT_EQ(nlohmann::json::parse(json::write_compact(*priced).value()).at("voiceSampleUsd"), 0.0);
    EXPECT_FALSE(nlohmann::json::parse(json::write_compact(of("null")).value()).contains("voiceSampleUsd"));
}

TEST(VoiceProvider, FromTheIdOrTheCatalogue) {
    const std::vector<VoiceInfo> voices = {
        {"piper:a", "piper", "cs-CZ"}, {"e1", "elevenlabs", "cs-CZ"}, {"cloud:1", "quillbay", "en-GB"}};
    EXPECT_EQ(resolve_voice_provider("piper:lessac", "en-US", voices), "piper");
    // A cloud voice is the cloud's whether or not the catalogue lists it.
    EXPECT_EQ(resolve_voice_provider("cloud:1", "en-US", voices), "quillbay");
    EXPECT_EQ(resolve_voice_provider("cloud:abc", "en-US", {}), "quillbay");
    EXPECT_EQ(resolve_voice_provider("e1", "en-US", voices), "elevenlabs");
    EXPECT_EQ(resolve_voice_provider("plain", "en-US", voices), "plain");
    EXPECT_EQ(resolve_voice_provider("none", "en-US", voices), "none");
    EXPECT_EQ(resolve_voice_provider(std::nullopt, "en-US", voices), "quillbay");
    EXPECT_EQ(resolve_voice_provider("", "cs-CZ", voices), "elevenlabs");
    EXPECT_EQ(resolve_voice_provider(std::nullopt, "de", voices), "piper");
    EXPECT_EQ(resolve_voice_provider(std::nullopt, "en-US", {}), "piper");
    // The estimate names the provider the catalogue it is given offers.
    EstimateInputs inputs;
    inputs.voices = voices;
    auto settings = nlohmann::json::parse(R"({"language": "cs-CZ"})");
    auto estimate = estimate_video_cost(&settings, settings::default_app_settings(), inputs);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->voice_provider, "elevenlabs");
}

// A chosen cloud voice narrates at the cloud voices' rate, as the same voice found through the
// language does; it is not free.
TEST(VoiceProvider, AChosenCloudVoiceIsPricedAsTheCloudVoices) {
    auto voice_line = [](const char* text, const std::vector<VoiceInfo>& voices) {
        EstimateInputs inputs;
        inputs.voices = voices;
        auto settings = nlohmann::json::parse(text);
        auto estimate = estimate_video_cost(&settings, settings::default_app_settings(), inputs);
        EXPECT_TRUE(estimate);
        CostLine line;
        for (const auto& l : estimate->breakdown)
            if (l.label.starts_with("Voice")) line = l;
        return std::pair{estimate->voice_provider, line};
    };
    const std::vector<VoiceInfo> catalogue = {{"piper:a", "piper", "en-US"}, {"cloud:en", "quillbay", "en-US"}};
    const auto by_language = voice_line(R"({"durationSec": 60})", catalogue);
    for (const auto& voices : {catalogue, std::vector<VoiceInfo>{}}) {
        const auto chosen = voice_line(R"({"durationSec": 60, "voiceId": "cloud:en"})", voices);
        EXPECT_EQ(chosen.first, "quillbay");
        EXPECT_EQ(chosen.second.label, "Voice (premium AI voice)");
        // 900 characters at 0.08 to 0.1 per 1,000.
        EXPECT_DOUBLE_EQ(chosen.second.usd, 0.081);
        EXPECT_EQ(chosen.second, by_language.second);
    }
    EXPECT_EQ(voice_line(R"({"durationSec": 60, "voiceId": "piper:a"})", catalogue).second.usd, 0.0);
}

TEST(BespokeLimit, TheVariableBeforeTheSettingAndAtMostThree) {
    auto settings = settings::default_app_settings();
    settings.bespoke_max = 2;
    EXPECT_EQ(bespoke_limit(settings, std::nullopt), 2u);
    EXPECT_EQ(bespoke_limit(settings, " +1 "), 1u);
    EXPECT_EQ(bespoke_limit(settings, "0"), 0u);
    EXPECT_EQ(bespoke_limit(settings, "9"), 3u);
    EXPECT_EQ(bespoke_limit(settings, "x"), 2u);
    EXPECT_EQ(bespoke_limit(settings, "-1"), 2u);
    settings.bespoke_max = 7;
    EXPECT_EQ(bespoke_limit(settings, ""), 3u);
}

}  // namespace
}  // namespace qb::cost
