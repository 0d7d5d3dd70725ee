// Cloud image generation: the job "/v1/ai/image", the download of its first picture, and the
// sorting of cloud errors into generation error kinds.
#include "cloud/images.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "settings/settings.hpp"

namespace qb::cloud {

namespace {

// Turns a prompt into one picture file by way of a paid cloud job, and reports failure as a
// GenerationError whose kind callers can act on. The overload without a session checks the
// settings, then hands the global session to the other, which checks the sign-in, builds the body,
// runs the job and downloads the first picture. Errors of the job get their kind from
// cloud_error_text; a result without a picture and a failed download both count as failed.
constexpr std::string_view image_path = "/v1/ai/image";

GenerationError generation_error(GenerationErrorKind kind, std::string message) {
    return GenerationError{kind, std::move(message)};
}

}  // namespace

GenerationError cloud_error_text(const AppError& error) {
    auto text = error.display();
    std::string message = text;
    // "CLOUD:validation: Ratio 3:5 is unknown" gives "Ratio 3:5 is unknown": the cut is at the
    // second colon, and later ones stay in the message.
    if (auto first = text.find(':'); first != std::string::npos) {
        if (auto second = text.find(':', first + 1); second != std::string::npos)
            message = std::string(base::trim(std::string_view(text).substr(second + 1)));
    }
    struct Rule {
        std::string_view tag;
        GenerationErrorKind kind;
    };
    // The first tag the text holds decides; the order matters.
    static constexpr std::array<Rule, 7> rules = {{
        {"CLOUD:insufficient_credits", GenerationErrorKind::unavailable},
        {"CLOUD:unauthorized", GenerationErrorKind::sign_in},
        {"CLOUD:account_blocked", GenerationErrorKind::sign_in},
        {"CLOUD:email_not_verified", GenerationErrorKind::sign_in},
        {"CLOUD:quality_unavailable", GenerationErrorKind::unavailable},
        {"CLOUD:provider_unavailable", GenerationErrorKind::unavailable},
        {"CLOUD:validation", GenerationErrorKind::rejected},
    }};
    // Searches the whole text, since the message may have lost its tag above. Tags match as
    // substrings, so a new tag that begins with a listed one must stand before it.
    for (const auto& rule : rules)
        if (text.find(rule.tag) != std::string::npos) return generation_error(rule.kind, std::move(message));
    return generation_error(GenerationErrorKind::failed, std::move(message));
}

nlohmann::json build_image_body(std::string_view prompt, std::string_view aspect, bool transparent,
                                const std::optional<std::string>& input_image) {
    nlohmann::json body = nlohmann::json::object();
    body["aspect"] = aspect;
    body["background"] = transparent ? "transparent" : "opaque";
    // generate_cloud_image reads only the first entry of "images", so a higher count would need a
    // change there too.
    body["count"] = 1;
    body["draft"] = true;
    // Without an input picture the key is left out rather than sent as null.
    if (input_image) body["inputImage"] = *input_image;
    body["prompt"] = prompt;
    // Depends on the calling thread: its cloud scope must be set before this runs, or the tier is
    // "balanced".
    body["quality"] = current_quality_tier();
    return body;
}

GenerationStatus generate_cloud_image(CloudSession& session, std::string_view prompt, std::string_view aspect,
                                      bool transparent, const std::optional<std::string>& input_image,
                                      const std::filesystem::path& output, const CloudProgress& progress) {
    if (!session.is_signed_in())
        return tl::unexpected(generation_error(GenerationErrorKind::sign_in, "not signed in to ORVANTE Cloud"));
    auto body = build_image_body(prompt, aspect, transparent, input_image);
    auto result = run_cloud_job(session, image_path, body, progress);
    if (!result) return tl::unexpected(cloud_error_text(result.error()));

    const nlohmann::json* url = nullptr;
    // run_cloud_job may return null here. find on a value that is no object yields end(), so it
    // may run before the is_object test.
    if (auto images = result->find("images"); result->is_object() && images != result->end() &&
                                              images->is_array() && !images->empty() && (*images)[0].is_object()) {
        if (auto u = (*images)[0].find("url"); u != (*images)[0].end() && u->is_string()) url = &*u;
    }
    if (!url) return tl::unexpected(generation_error(GenerationErrorKind::failed, "ORVANTE Cloud returned no image."));

    // The options come from the session in use, so a loopback session may also serve its files
    // over plain http.
    if (auto done = download_cloud_file(url->get<std::string>(), output, file_options_for(session)); !done)
        return tl::unexpected(generation_error(GenerationErrorKind::failed, done.error().display()));
    return {};
}

GenerationStatus generate_cloud_image(std::string_view prompt, std::string_view aspect, bool transparent,
                                      const std::optional<std::string>& input_image,
                                      const std::filesystem::path& output, const CloudProgress& progress) {
    if (!settings::load_settings_global())
        return tl::unexpected(generation_error(GenerationErrorKind::failed, "Settings are not available."));
    auto session = cloud_session();
    return generate_cloud_image(*session, prompt, aspect, transparent, input_image, output, progress);
}

}  // namespace qb::cloud
