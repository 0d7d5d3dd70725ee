// The one error of every AI picture and clip path: a kind that tells a batch whether to stop or
// to give up one item, a message, and the sentence the user reads for it.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace qb::cloud {
struct GenerationError;
}

namespace qb::imagegen {

// Why a generation failed. `Access` and `Balance` stop a whole batch, the others only one item.
// The image providers' own names for the kinds are BadKey (Access), NoCredit (Balance),
// Refused (Policy) and Unsupported (Invalid).
enum class GenErrorKind {
    Access,   // the provider refused the key or the account
    Balance,  // the provider account is out of credit
    Policy,   // refused by a safety filter
    Invalid,  // a request or option the provider does not support
    Other,    // anything else; the message is shown as it is
};

// A failed generation.
struct GenError {
    GenErrorKind kind = GenErrorKind::Other;
    std::string message;

    bool operator==(const GenError&) const = default;
    // The text the user sees (image_provider_error_text).
    std::string display() const;
};

// The error the image providers name in their own words; the same type.
using ImageGenError = GenError;

template <class T>
using GenResult = tl::expected<T, GenError>;
using GenStatus = GenResult<void>;

// The failure half of a GenResult.
inline tl::unexpected<GenError> gen_fail(GenErrorKind kind, std::string message) {
    return tl::unexpected<GenError>(GenError{kind, std::move(message)});
}

// Whether a batch of generations stops after this error.
bool stops_batch(const GenError& error);

// The user's sentence for an error; also its display text in log lines and notes.
std::string image_provider_error_text(const GenError& error);

// The user's sentence for an error of an AI video clip: out of credit speaks of the clips the
// scenes go without; every other kind reads as image_provider_error_text.
std::string clip_provider_error_text(const GenError& error);

// The cloud's generation error in these kinds: a needed sign-in is Access, missing credit or an
// unavailable tier or provider is Balance, a refused request Invalid, anything else Other.
GenError from_cloud_error(const cloud::GenerationError& error);

}  // namespace qb::imagegen
