// Still pictures made by the cloud: one picture per call from a prompt, in an aspect, on an
// opaque or a transparent background, stored at a local path; and the sorting of cloud errors
// into the kinds that the image and clip generation acts on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "cloud/cloud.hpp"

namespace qb::cloud {

// What kind of failure a picture or clip generation met; the callers decide on it whether to
// ask the user to sign in, fall back to another source, or give up on the scene.
enum class GenerationErrorKind {
    sign_in,      // not signed in, session expired, account blocked, address not verified
    unavailable,  // not enough credit, quality tier or provider not available
    rejected,     // the service refused the request as invalid
    failed,       // anything else
};

// A failed generation: its kind and the message for the user.
struct GenerationError {
    GenerationErrorKind kind = GenerationErrorKind::failed;
    std::string message;
    bool operator==(const GenerationError&) const = default;
};

// The outcome of a generation.
using GenerationStatus = tl::expected<void, GenerationError>;

// Sorts a cloud failure by the "CLOUD:<code>" tag in its display text; the message is the text
// after its second ":" (trimmed), or the whole text when it has fewer than two.
GenerationError cloud_error_text(const AppError& error);

// The request body of "/v1/ai/image" for the calling thread's quality tier.
nlohmann::json build_image_body(std::string_view prompt, std::string_view aspect, bool transparent,
                                const std::optional<std::string>& input_image);

// One picture through the cloud job "/v1/ai/image", downloaded to `output`: nothing is sent
// while nobody is signed in, and the file appears only once the picture arrived whole.
GenerationStatus generate_cloud_image(CloudSession& session, std::string_view prompt, std::string_view aspect,
                                      bool transparent, const std::optional<std::string>& input_image,
                                      const std::filesystem::path& output, const CloudProgress& progress);
// The same through the running program's settings and session; fails while the settings are
// not available yet.
GenerationStatus generate_cloud_image(std::string_view prompt, std::string_view aspect, bool transparent,
                                      const std::optional<std::string>& input_image,
                                      const std::filesystem::path& output, const CloudProgress& progress);

}  // namespace qb::cloud
