// The generation error: the user's sentences of each kind for images and for clips, which kinds
// stop a batch, and the one mapping of the cloud's generation errors.
#include "imagegen/gen_error.hpp"

#include <gtest/gtest.h>

#include "cloud/images.hpp"

namespace qb::imagegen {
namespace {

TEST(GenError, UserTextsOfEveryKind) {
    const std::pair<GenError, std::string> cases[] = {
        {{GenErrorKind::Access, "fal HTTP 401"},
         "The image API key is invalid (fal HTTP 401). Check it in Settings → AI providers."},
        {{GenErrorKind::Balance, "quota"},
         "The image provider account is out of credit (quota). Top up – until then videos are made without AI "
         "images."},
        {{GenErrorKind::Policy, "nudity"}, "The provider refused the image (safety filter): nudity"},
        {{GenErrorKind::Invalid, "background"}, "The model does not support this option: background"},
        {{GenErrorKind::Other, "fal: response contains no images"}, "fal: response contains no images"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(image_provider_error_text(error), text);
        EXPECT_EQ(error.display(), text);
    }
}

// A clip's sentences: out of credit speaks of the video clips; the other kinds read as for an image.
TEST(GenError, ClipTextsSpeakOfTheVideo) {
    EXPECT_EQ(clip_provider_error_text({GenErrorKind::Balance, "exhausted balance"}),
              "The video provider account is out of credit (exhausted balance). Top up – until then scenes keep their "
              "moving stills instead of AI video clips.");
    for (auto kind : {GenErrorKind::Access, GenErrorKind::Policy, GenErrorKind::Invalid, GenErrorKind::Other}) {
        const GenError error{kind, "why"};
        EXPECT_EQ(clip_provider_error_text(error), image_provider_error_text(error));
    }
}

TEST(GenError, OnlyKeyAndCreditStopABatch) {
    EXPECT_TRUE(stops_batch({GenErrorKind::Access, ""}));
    EXPECT_TRUE(stops_batch({GenErrorKind::Balance, ""}));
    EXPECT_FALSE(stops_batch({GenErrorKind::Policy, ""}));
    EXPECT_FALSE(stops_batch({GenErrorKind::Invalid, ""}));
    EXPECT_FALSE(stops_batch({GenErrorKind::Other, ""}));
}

TEST(GenError, CloudErrorsMapOneToOne) {
    using Cloud = cloud::GenerationErrorKind;
    const std::pair<Cloud, GenErrorKind> cases[] = {{Cloud::sign_in, GenErrorKind::Access},
                                                    {Cloud::unavailable, GenErrorKind::Balance},
                                                    {Cloud::rejected, GenErrorKind::Invalid},
                                                    {Cloud::failed, GenErrorKind::Other}};
    for (auto [from, to] : cases)
        EXPECT_EQ(from_cloud_error(cloud::GenerationError{from, "why"}), (GenError{to, "why"}));
    // The cloud's own sorting of its codes decides; nothing here reads the codes again.
    auto credit = cloud::cloud_error_text(AppError::other("CLOUD:insufficient_credits: Not enough credit"));
    EXPECT_EQ(from_cloud_error(credit), (GenError{GenErrorKind::Balance, "Not enough credit"}));
}

}  // namespace
}  // namespace qb::imagegen
