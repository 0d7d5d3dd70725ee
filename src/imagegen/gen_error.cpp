/*
 * Words generation errors for the user and translates the cloud's errors into the shared kinds. A
 * cloud failure first passes through from_cloud_error; the text functions then choose a sentence
 * by kind and put the provider's message inside it. The clip variant words only missing credit
 * itself and hands the rest to the image variant, so an edit there changes both.
 */
#include "imagegen/gen_error.hpp"

#include <fmt/format.h>

#include "cloud/images.hpp"

namespace qb::imagegen {

std::string GenError::display() const { return image_provider_error_text(*this); }

bool stops_batch(const GenError& error) {
    return error.kind == GenErrorKind::Access || error.kind == GenErrorKind::Balance;
}

std::string image_provider_error_text(const GenError& error) {
    switch (error.kind) {
        case GenErrorKind::Access:
            return fmt::format("The image API key is invalid ({}). Check it in Settings → AI providers.",
                               error.message);
        case GenErrorKind::Balance:
            return fmt::format(
                "The image provider account is out of credit ({}). Top up – until then videos are made without AI "
                "images.",
                error.message);
        case GenErrorKind::Policy:
            return fmt::format("The provider refused the image (safety filter): {}", error.message);
        case GenErrorKind::Invalid: return fmt::format("The model does not support this option: {}", error.message);
        case GenErrorKind::Other: return error.message;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new kind lacks a sentence.
    return error.message;
}

std::string clip_provider_error_text(const GenError& error) {
    if (error.kind == GenErrorKind::Balance)
        return fmt::format(
            "The video provider account is out of credit ({}). Top up – until then scenes keep their moving stills "
            "instead of AI video clips.",
            error.message);
    return image_provider_error_text(error);
}

// No cloud error becomes Policy here: a rejected request turns into Invalid and so costs a batch
// one item, while sign_in and unavailable end it.
GenError from_cloud_error(const cloud::GenerationError& error) {
    using Cloud = cloud::GenerationErrorKind;
    switch (error.kind) {
        case Cloud::sign_in: return {GenErrorKind::Access, error.message};
        case Cloud::unavailable: return {GenErrorKind::Balance, error.message};
        case Cloud::rejected: return {GenErrorKind::Invalid, error.message};
        case Cloud::failed: return {GenErrorKind::Other, error.message};
    }
    return {GenErrorKind::Other, error.message};
}

}  // namespace qb::imagegen
