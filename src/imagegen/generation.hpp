// Module imagegen/ (subsystem 16): generated pictures and AI clips. This header: one AI still
// from a prompt through the cloud, OpenAI Images or fal, kept in a file cache shared by every
// production so that the same request never costs twice; the output size per provider, the
// cache key, the cost of one picture and whether the cloud provider can be used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "imagegen/gen_error.hpp"

namespace qb::secrets {
class CredentialStore;
}

namespace qb::imagegen {

// Who makes a picture.
enum class ImageProviderKind { cloud, openai, fal };

// The provider's name in cache keys and results: "quillbay", "openai", "fal".
std::string_view image_provider_name(ImageProviderKind kind);

// The provider of a request and its key (empty for the cloud). The key is a secret: it is sent
// only in the provider's own authorization header and never written to a log or a message.
struct ImageProvider {
    ImageProviderKind kind = ImageProviderKind::cloud;
    std::string key;
};

// What a caller wants.
struct ImageRequest {
    std::string prompt;
    // "high" and "medium" are honoured; anything else means "low".
    std::string quality;
    // Read only by OpenAI.
    std::optional<std::string> model;
    // The frame the picture is meant for; only the proportion matters.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Asks for an alpha channel.
    bool transparent = false;
};

// One picture, made now or found in the cache.
struct GeneratedImage {
    std::filesystem::path path;
    std::string provider;  // image_provider_name
    std::string model;     // "cloud" for the cloud
    double usd = 0.0;      // 0 when the picture came from the cache
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool cached = false;
    bool transparent = false;
};

// Receives one log line at a time.
using ImageLog = std::function<void(std::string_view line)>;

// A picture size, width first.
struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

// The cloud's, OpenAI's and the cut-out canvas's size for a frame of w×h, in integer arithmetic:
// 1024×1536 when w×11/10 < h, else 1536×1024 when h×11/10 < w, else 1024×1024.
ImageSize orientation_size(std::uint32_t width, std::uint32_t height);
// "1:1", "16:9" or "9:16" for a size: square, wider than high, higher than wide.
std::string_view aspect_text(std::uint32_t width, std::uint32_t height);
// Exactly "high" or "medium" stay; everything else is "low".
std::string normalize_image_quality(std::string_view quality);

// The model and output size a provider is asked for.
struct ProviderChoice {
    std::string model;
    ImageSize size;
    bool operator==(const ProviderChoice&) const = default;
};
ProviderChoice choose_model_and_size(ImageProviderKind kind, const ImageRequest& request);

// 32 lower-case hex digits: the first half of the SHA-256 of every part followed by 0x1F.
std::string image_cache_key(std::initializer_list<std::string_view> parts);
// "asset-cache/imagegen" in the application data folder; the folder is not created.
std::filesystem::path imagegen_cache_dir(const std::filesystem::path& app_data_dir);
// The estimated price of one picture in US dollars.
double estimate_image_cost_usd(ImageProviderKind kind, std::string_view model, std::string_view quality,
                               std::uint32_t width, std::uint32_t height);

// One picture through `kind` into `cache_dir`, or the cached file when the same request was
// made before (a file of more than 1000 bytes). Safe to call from several threads at once; two
// calls with the same request share one generation.
GenResult<GeneratedImage> generate_image(ImageProviderKind kind, std::string_view key, const ImageRequest& request,
                                         const std::filesystem::path& cache_dir, const ImageLog& log);

// The cloud provider when the application state is running, its settings can be read and the
// user is signed in; nothing otherwise.
std::optional<ImageProvider> cloud_image_provider();

// The user's key of OpenAI or fal from the credential store ("provider:openai",
// "provider:fal"); nothing for the cloud or a missing entry; a Secret error when the store
// failed.
Result<std::optional<std::string>> stored_provider_key(secrets::CredentialStore& store, ImageProviderKind kind);

}  // namespace qb::imagegen
