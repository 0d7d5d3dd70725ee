// The settings record's stored form: the reading rules as a case file, and the writer's exact text.
//
// Case file commands:
//   read text   - reads the input as a stored text
//   read value  - parses the input into a value first, then reads the value
// A read prints "ok: " and the stored form of what was read, or "error: " and the reader's text.
// {cloud} stands for the built-in cloud address.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/settings.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"

namespace qb::settings {
namespace {

// The search goes on behind each replacement, so inserted text is never matched again: replacing
// "a" with "aa" in "aba" gives "aaba", continues at index 2, finds the "a" at 3 and ends with
// "aabaa". The from text must not be empty, since an empty string is found at every position and
// the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Tells three endings apart by their prefix: a refused read, a record that was read and written
// again, and a record that was read but that the writer refused.
std::string outcome(const Result<AppSettings>& read) {
    if (!read) return "error: " + read.error().message();
    auto text = serialize_app_settings(*read);
    return text ? "ok: " + *text : "write failed: " + text.error().display();
}

// Fills in the placeholder before the read and puts it back afterwards, so the case file names no
// concrete address and stays valid when the built-in one changes.
std::string run_case(const test::Case& c) {
    const std::string cloud(default_cloud_url());
    auto input = replace_all(c.input, "{cloud}", cloud);
    std::string out;
    if (c.command == "read text") {
        out = outcome(parse_app_settings(input));
    } else if (c.command == "read value") {
        // The last argument turns exceptions off: bad JSON comes back as a discarded value, which
        // is reported as a mistake in the case and not as an error of the reader.
        auto value = nlohmann::json::parse(input, nullptr, false);
        if (value.is_discarded()) return "the input is not JSON";
        out = outcome(parse_app_settings_value(value));
    } else {
        return "unknown command " + c.command;
    }
    return replace_all(out, cloud, "{cloud}");
}

TEST(SettingsRecord, ReadingRules) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "settings" / "records.cases", run_case);
}

TEST(SettingsRecord, DefaultsAreWrittenWithEveryKeyInTheirFixedOrder) {
    auto text = serialize_app_settings(default_app_settings());
    ASSERT_TRUE(text) << text.error().display();
    // Unset optional fields are written as null, not left out. The comparison is on the whole
    // text, so a moved key or another number format fails it too.
    EXPECT_EQ(*text,
              "{\"ffmpegPath\":null,\"ffprobePath\":null,\"exportDir\":null,\"accent\":\"amber\","
              "\"language\":\"en\",\"onboardingDone\":false,\"ollamaUrl\":\"\",\"openaiCompatibleUrl\":null,"
              "\"models\":{},\"musicDir\":null,\"developerByok\":false,\"cloudUrl\":\"" +
                  std::string(default_cloud_url()) +
                  "\",\"aiImages\":true,\"aiImagesMax\":10,\"aiImageQuality\":\"low\",\"aiImageModel\":null,"
                  "\"aiVideoClips\":true,\"aiVideoMaxUsd\":0.2,\"bespokeMax\":0,\"defaultTier\":\"balanced\","
                  "\"youtubeFootage\":\"any\"}");
    // The defaults read back as the same record.
    auto again = parse_app_settings(*text);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, default_app_settings());
}

TEST(SettingsRecord, TheBuiltInCloudAddressIsHttps) {
    EXPECT_TRUE(default_cloud_url().starts_with("https://")) << default_cloud_url();
    EXPECT_EQ(default_app_settings().cloud_url, default_cloud_url());
}

TEST(SettingsRecord, AQualityProfileIsNeverWrittenNorRead) {
    auto with_profile = default_app_settings();
    // An empty profile is enough, because the optional then holds a value; if the writer used it,
    // the text would differ from that of the plain defaults.
    with_profile.quality_profile = QualityProfile{};
    auto text = serialize_app_settings(with_profile);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, *serialize_app_settings(default_app_settings()));
    auto read = parse_app_settings(*text);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->quality_profile.has_value());
    // A copy carries the profile along.
    auto copy = with_profile;
    EXPECT_TRUE(copy.quality_profile.has_value());
}

TEST(SettingsRecord, EveryFieldRoundTrips) {
    // Each written field gets a value other than its default, so a key that the writer dropped or
    // the reader missed would come back as the default and break the comparison. The quality
    // profile stays unset because it would not survive the trip.
    AppSettings s;
    s.ffmpeg_path = "/opt/ffmpeg/bin/ffmpeg";
    s.ffprobe_path = "/opt/ffmpeg/bin/ffprobe";
    s.export_dir = "/home/me/Videos/Ausgabe \xc3\xa4";
    s.accent = "violet";
    s.language = "de";
    s.onboarding_done = true;
    s.ollama_url = "http://127.0.0.1:11434";
    s.openai_compatible_url = "https://models.example/v1";
    s.models = {{"script", "openai:gpt-4o"}, {"all", ""}};
    s.music_dir = "/home/me/Music";
    s.developer_byok = true;
    s.cloud_url = "https://elsewhere.example";
    s.ai_images = false;
    // The largest 32-bit unsigned value, 2^32 - 1; a signed or narrower type on the way would
    // change it.
    s.ai_images_max = 4294967295u;
    s.ai_image_quality = "medium";
    s.ai_image_model = "gpt-image-1";
    s.ai_video_clips = false;
    s.ai_video_max_usd = 1.75;
    s.bespoke_max = 3;
    s.default_tier = "premium";
    s.youtube_footage = "cc";
    auto text = serialize_app_settings(s);
    ASSERT_TRUE(text);
    auto read = parse_app_settings(*text);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, s);
    // The parsed-value reader agrees with the text reader.
    auto from_value = parse_app_settings_value(nlohmann::json::parse(*text));
    ASSERT_TRUE(from_value) << from_value.error().display();
    EXPECT_EQ(*from_value, s);
}

TEST(ProviderKeys, EveryProviderHasItsEntryAndNoOtherNameIsAccepted) {
    for (auto provider : provider_names) {
        auto entry = provider_key_entry(provider);
        ASSERT_TRUE(entry) << provider;
        EXPECT_EQ(*entry, "provider:" + std::string(provider));
    }
    // Names must match exactly: another case, a trailing blank, an empty name, the entry name in
    // place of the provider name and a shortened name are refused alike, and the error repeats the
    // input unaltered.
    for (std::string_view wrong : {"OpenAI", "openai ", "", "provider:openai", "claude", "openai_compat"}) {
        auto entry = provider_key_entry(wrong);
        ASSERT_FALSE(entry) << wrong;
        EXPECT_EQ(entry.error(), AppError::invalid("Unknown provider: " + std::string(wrong)));
    }
}

}  // namespace
}  // namespace qb::settings
