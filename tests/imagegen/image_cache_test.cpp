// The picture cache's rules without a provider: output sizes and models per provider, the
// quality words, the cache key and the price of one picture.
#include "imagegen/generation.hpp"

#include <gtest/gtest.h>

#include "base/base.hpp"

namespace qb::imagegen {
namespace {

using Kind = ImageProviderKind;

// A request made without a model carries nullopt, which differs from an empty model name;
// ModelByProvider covers both. The other fields of ImageRequest keep their defaults, so the size
// and model choices below depend on the frame and the model alone.
ImageRequest frame(std::uint32_t width, std::uint32_t height, std::optional<std::string> model = std::nullopt) {
    ImageRequest request;
    request.width = width;
    request.height = height;
    request.model = std::move(model);
    return request;
}

TEST(ImageCache, OutputSizeByProviderAndFrame) {
    struct Case {
        Kind kind;
        std::uint32_t width, height;
        ImageSize size;
    };
    // For cloud and openai a frame counts as square until its longer side exceeds 1.1 times the
    // shorter: 1000x1100 stays 1024x1024, while 1000x1101 turns tall. For fal one pixel of
    // difference is enough, so 1000x1001 already gives 752x1328. A 0x0 frame must come out square,
    // and the largest 32-bit width must still come out wide.
    const Case cases[] = {
        {Kind::cloud, 1080, 1920, {1024, 1536}},  {Kind::cloud, 1920, 1080, {1536, 1024}},
        {Kind::openai, 1080, 1920, {1024, 1536}}, {Kind::openai, 1000, 1100, {1024, 1024}},
        {Kind::openai, 1000, 1101, {1024, 1536}}, {Kind::cloud, 1100, 1000, {1024, 1024}},
        {Kind::cloud, 1101, 1000, {1536, 1024}},  {Kind::cloud, 0, 0, {1024, 1024}},
        {Kind::fal, 1000, 1001, {752, 1328}},     {Kind::fal, 1001, 1000, {1328, 752}},
        {Kind::fal, 500, 500, {992, 992}},        {Kind::cloud, 4'294'967'295u, 1, {1536, 1024}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << image_provider_name(c.kind) << " " << c.width << "x" << c.height);
        EXPECT_EQ(choose_model_and_size(c.kind, frame(c.width, c.height)).size, c.size);
    }
    // The text gives the orientation and not the exact ratio of the sides: 1024x1536 reduces to
    // 2:3 but is expected to read 9:16.
    EXPECT_EQ(aspect_text(1024, 1536), "9:16");
    EXPECT_EQ(aspect_text(1536, 1024), "16:9");
    EXPECT_EQ(aspect_text(1024, 1024), "1:1");
}

TEST(ImageCache, ModelByProvider) {
    // Bare "gpt-image" and "chatgpt-image" are kept as they are, also with a suffix. "gpt-imag",
    // one letter short, falls back to the default, as do another family, an empty name and no name
    // at all.
    const std::pair<std::optional<std::string>, std::string> openai[] = {
        {"gpt-image-1", "gpt-image-1"},
        {"gpt-image-1-mini", "gpt-image-1-mini"},
        {"chatgpt-image-latest", "chatgpt-image-latest"},
        {"chatgpt-image", "chatgpt-image"},
        {"gpt-image", "gpt-image"},
        {"gpt-imag", "gpt-image-2"},
        {"dall-e-3", "gpt-image-2"},
        {"", "gpt-image-2"},
        {std::nullopt, "gpt-image-2"},
    };
    for (const auto& [model, used] : openai)
        EXPECT_EQ(choose_model_and_size(Kind::openai, frame(1, 1, model)).model, used);
    // Cloud and fal each have one fixed model, so a model asked for in the request must not leak
    // into the result.
    EXPECT_EQ(choose_model_and_size(Kind::cloud, frame(1, 1, "gpt-image-1")).model, "cloud");
    EXPECT_EQ(choose_model_and_size(Kind::fal, frame(1, 1, "gpt-image-1")).model, "fal-ai/flux/schnell");
}

TEST(ImageCache, QualityWords) {
    EXPECT_EQ(normalize_image_quality("high"), "high");
    EXPECT_EQ(normalize_image_quality("medium"), "medium");
    // Matching is exact, with no case folding and no trimming, and whatever is not recognised
    // becomes "low". The price table relies on the same rule when it charges "HIGH" as low.
    for (auto word : {"HIGH", "Medium", "low", "best", "", " high"}) EXPECT_EQ(normalize_image_quality(word), "low");
}

TEST(ImageCache, KeyIsHalfTheDigestOfSeparatedParts) {
    // The separator follows each part, the last one included, so a single part is hashed as "abc"
    // plus 0x1f. Keeping 32 hex digits leaves 128 of the digest's 256 bits.
    EXPECT_EQ(image_cache_key({"abc"}), base::sha256_hex("abc\x1f").substr(0, 32));
    // The literal is split after each separator because a hex escape takes in as many hex digits
    // as follow: "\x1fcloud" in one piece would read the c as part of the escape. The order of the
    // parts matters too, since swapping two changes the key.
    EXPECT_EQ(image_cache_key({"quillbay", "cloud", "low", "1024x1536", "opaque", "a lighthouse"}),
              base::sha256_hex("quillbay\x1f"
                               "cloud\x1f"
                               "low\x1f"
                               "1024x1536\x1f"
                               "opaque\x1f"
                               "a lighthouse\x1f")
                  .substr(0, 32));
    // The separator keeps parts apart that would join to the same text.
    EXPECT_NE(image_cache_key({"ab", "c"}), image_cache_key({"a", "bc"}));
    // With no parts there is no separator either, so the digest is that of empty text.
    EXPECT_EQ(image_cache_key({}), base::sha256_hex("").substr(0, 32));
}

TEST(ImageCache, PriceOfOnePicture) {
    struct Case {
        Kind kind;
        const char* model;
        const char* quality;
        std::uint32_t width, height;
        double usd;
    };
    // Cloud is priced by size alone: the square costs 0.006 even at low, the tall picture 0.005
    // even at high. Fal costs 0.003 for each started million pixels, at least one: 1328x752 is
    // 998,656 pixels and costs 0.003, 1500x1500 is 2.25 million and costs 0.009. For openai the
    // model, quality and shape all count. "gpt-image-1" is also the beginning of the mini and 1.5
    // names, so these rows catch a lookup that stops at the shorter name.
    const Case cases[] = {
        {Kind::cloud, "cloud", "high", 1024, 1536, 0.005},
        {Kind::cloud, "cloud", "low", 1024, 1024, 0.006},
        {Kind::fal, "fal-ai/flux/schnell", "low", 1328, 752, 0.003},
        {Kind::fal, "fal-ai/flux/schnell", "low", 1500, 1500, 0.009},
        {Kind::fal, "fal-ai/flux/schnell", "low", 0, 0, 0.003},
        {Kind::openai, "gpt-image-1-mini", "high", 1536, 1024, 0.052},
        {Kind::openai, "gpt-image-1-mini", "high", 1024, 1024, 0.036},
        {Kind::openai, "gpt-image-1-mini", "medium", 1024, 1536, 0.015},
        {Kind::openai, "gpt-image-1-mini", "low", 1024, 1024, 0.005},
        {Kind::openai, "gpt-image-1.5", "high", 1024, 1536, 0.2},
        {Kind::openai, "gpt-image-1.5", "medium", 1024, 1024, 0.034},
        {Kind::openai, "gpt-image-1.5", "low", 1024, 1536, 0.013},
        {Kind::openai, "gpt-image-2", "high", 1024, 1536, 0.165},
        {Kind::openai, "gpt-image-2", "high", 1024, 1024, 0.211},
        {Kind::openai, "gpt-image-1", "medium", 1024, 1024, 0.053},
        {Kind::openai, "gpt-image-1", "HIGH", 1024, 1536, 0.005},
        {Kind::openai, "gpt-image-1", "low", 1024, 1024, 0.006},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " " << c.quality << " " << c.width << "x" << c.height);
        // The comparison allows a few units in the last place, because a price built by
        // multiplication, such as 3 times 0.003, need not equal the written 0.009 bit for bit.
        EXPECT_DOUBLE_EQ(estimate_image_cost_usd(c.kind, c.model, c.quality, c.width, c.height), c.usd);
    }
}

TEST(ImageCache, CacheFolderInTheAssetCache) {
    EXPECT_EQ(imagegen_cache_dir("/data/app"), std::filesystem::path("/data/app/asset-cache/imagegen"));
}

}  // namespace
}  // namespace qb::imagegen
