// Cloud image generation without a service: the sorting of cloud errors into generation error
// kinds, the request body, and the refusals that come before anything is sent.
#include "cloud/images.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace qb::cloud {
namespace {

using nlohmann::json;
using Kind = GenerationErrorKind;

TEST(CloudImages, ErrorsSortedByTheirCloudTag) {
    struct Case {
        AppError error;
        Kind kind;
        std::string_view message;
    };
    const Case cases[] = {
        {AppError::other("CLOUD:insufficient_credits: Not enough AI credit. Top up in Account \u2192 AI credit."),
         Kind::unavailable, "Not enough AI credit. Top up in Account \u2192 AI credit."},
        {AppError::other("CLOUD:validation: Invalid request: prompt: too long"), Kind::rejected,
         "Invalid request: prompt: too long"},
        {AppError::other("CLOUD:unauthorized: Your session has ended."), Kind::sign_in, "Your session has ended."},
        {AppError::other("CLOUD:account_blocked: Blocked."), Kind::sign_in, "Blocked."},
        {AppError::other("CLOUD:email_not_verified: Verify first."), Kind::sign_in, "Verify first."},
        {AppError::other("CLOUD:quality_unavailable: Not now."), Kind::unavailable, "Not now."},
        {AppError::other("CLOUD:provider_unavailable: Busy."), Kind::unavailable, "Busy."},
        {AppError::other("CLOUD:internal: Something broke."), Kind::failed, "Something broke."},
        // The first rule that matches wins, whatever order the tags appear in.
        {AppError::other("CLOUD:validation: see CLOUD:insufficient_credits"), Kind::unavailable,
         "see CLOUD:insufficient_credits"},
        // Ended jobs carry no tag.
        {AppError::other("The AI provider is not available right now. Nothing was charged."), Kind::failed,
         "The AI provider is not available right now. Nothing was charged."},
        {AppError::other("Cannot connect to ORVANTE Cloud. Check your internet connection."), Kind::failed,
         "Cannot connect to ORVANTE Cloud. Check your internet connection."},
        {AppError::secret("locked"), Kind::failed, "Key storage: locked"},
        {AppError::io("disk full"), Kind::failed, "File: disk full"},
        {AppError::other("a: b:   c  "), Kind::failed, "c"},
    };
    for (const auto& c : cases) {
        auto sorted = cloud_error_text(c.error);
        EXPECT_EQ(sorted.kind, c.kind) << c.error.display();
        EXPECT_EQ(sorted.message, c.message) << c.error.display();
    }
}

TEST(CloudImages, BodyKeysAndTier) {
    set_cloud_scope(std::nullopt);
    EXPECT_EQ(build_image_body("a lighthouse", "16:9", false, std::nullopt).dump(),
              R"({"aspect":"16:9","background":"opaque","count":1,"draft":true,"prompt":"a lighthouse",)"
              R"("quality":"balanced"})");
    set_cloud_scope(CloudCallScope{"job-1", "economy", std::nullopt});
    auto body = build_image_body("a cut-out", "1:1", true, std::string("data:image/jpeg;base64,AAAA"));
    set_cloud_scope(std::nullopt);
    EXPECT_EQ(body["background"], "transparent");
    EXPECT_EQ(body["inputImage"], "data:image/jpeg;base64,AAAA");
    EXPECT_EQ(body["quality"], "economy");
}

TEST(CloudImages, RefusedBeforeAnythingIsSent) {
    qb::test::TempDir temp;
    auto output = temp.path() / "still.png";
    auto store = std::make_shared<qb::test::MemoryCredentialStore>();
    // Port 9 on loopback: a request that went out would fail to connect, not be refused.
    CloudSession session(store, "http://127.0.0.1:9");
    auto signed_out = generate_cloud_image(session, "x", "1:1", false, std::nullopt, output, {});
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(), (GenerationError{Kind::sign_in, "not signed in to ORVANTE Cloud"}));
    EXPECT_FALSE(std::filesystem::exists(output));

    // Before the program has set itself up there are no settings to work with.
    auto early = generate_cloud_image("x", "1:1", false, std::nullopt, output, {});
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), (GenerationError{Kind::failed, "Settings are not available."}));
}

}  // namespace
}  // namespace qb::cloud
