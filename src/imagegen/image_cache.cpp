// One AI still per request, kept in the shared picture cache under the key of everything the
// picture depends on.
#include "imagegen/generation.hpp"

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/base.hpp"
#include "cloud/cloud.hpp"
#include "cloud/images.hpp"
#include "imagegen/fal_client.hpp"
#include "imagegen/openai_images.hpp"
#include "production/store.hpp"
#include "secrets/credential_store.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::imagegen {

namespace {

// Files of this size or smaller are no picture worth keeping (an error page, a cut-off write).
constexpr std::uintmax_t cache_min_bytes = 1000;
// fal's price of removing a background.
constexpr double cache_fal_cutout_usd = 0.002;
constexpr std::string_view cache_fal_cutout_variant = "General Use (Light)";
constexpr std::string_view cache_openai_default_model = "gpt-image-2";

// One lock per cache key while its picture is made: a second request for the same picture
// waits and then finds it in the cache, instead of writing the same work file at the same time
// and paying twice. Requests for other pictures never wait for each other.
class CacheKeyLocks {
public:
    // The map holds weak pointers, so the caller's shared_ptr is what keeps a mutex alive. Two
    // callers with the same key get the same mutex as long as one of them still holds it.
    std::shared_ptr<std::mutex> lock_for(const std::string& key) {
        std::lock_guard guard(mutex_);
        // Each call sweeps out keys whose last holder has gone, so the map does not grow with
        // every picture ever made. erase returns the next valid iterator, which is why the loop
        // header has no increment.
        for (auto it = held_.begin(); it != held_.end();) it = it->second.expired() ? held_.erase(it) : std::next(it);
        auto& slot = held_[key];
        auto lock = slot.lock();
        if (!lock) {
            lock = std::make_shared<std::mutex>();
            slot = lock;
        }
        return lock;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<std::mutex>> held_;
};

// One table for the whole process; separate instances would hand out different mutexes for the
// same key.
CacheKeyLocks& cache_key_locks() {
    static CacheKeyLocks locks;
    return locks;
}

GenError cache_file_error(const std::error_code& code) { return {GenErrorKind::Other, AppError::io(code).display()}; }

// Replaces an existing target. Both paths lie in the cache folder, so the finished file appears
// under its final name in one step and a reader does not meet a half-written one.
GenStatus cache_rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) return tl::unexpected(cache_file_error(ec));
    return {};
}

bool cache_file_usable(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    auto size = std::filesystem::file_size(path, ec);
    // The error must be checked along with the size: a failed file_size returns the largest
    // uintmax_t, which would pass the comparison. A file of 1000 bytes is rejected, one of 1001 is
    // accepted.
    return !ec && size > cache_min_bytes;
}

// The steady clock keeps the duration right when the system time is changed during a generation.
double cache_seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The usage line every paid picture writes, which the job's cost measurement adds up.
std::string cache_usage_line(double seconds, double usd, std::string_view model, std::string_view quality,
                             ImageSize size) {
    // Three decimals are needed for prices this small: with two, $0.005 and $0.006 would both read
    // as $0.01. The token counts are fixed at 0.
    return fmt::format("AI image done in {:.1f}s (input 0 / output 0 tokens, ≈ ${:.3f}, {} {} {}×{})", seconds, usd,
                       model, quality, size.width, size.height);
}

bool cache_is_openai_model(std::string_view model) {
    return (model.size() >= 9 && model.starts_with("gpt-image")) ||
           (model.size() >= 13 && model.starts_with("chatgpt-image"));
}

// Calling an empty std::function throws, so a caller that wants no log may pass an empty one.
void cache_say(const ImageLog& log, std::string_view line) {
    if (log) log(line);
}

}  // namespace

// These names go into the cache key and the credential entry name. Changing one makes the pictures
// already cached and the key already stored for that provider impossible to find.
std::string_view image_provider_name(ImageProviderKind kind) {
    switch (kind) {
        case ImageProviderKind::cloud: return "quillbay";
        case ImageProviderKind::openai: return "openai";
        case ImageProviderKind::fal: return "fal";
    }
    return "quillbay";
}

ImageSize orientation_size(std::uint32_t width, std::uint32_t height) {
    // The products stay in 64 bits so that a frame near the 32-bit limit keeps its orientation.
    auto w = static_cast<std::uint64_t>(width);
    auto h = static_cast<std::uint64_t>(height);
    // The tenth is a tolerance that keeps nearly square frames square. For 1000×1100 the product
    // is 1100, which is not below 1100, so the result is 1024×1024; 1000×1101 becomes 1024×1536. A
    // frame of 0×0 is square too.
    if (w * 11 / 10 < h) return {1024, 1536};
    if (h * 11 / 10 < w) return {1536, 1024};
    return {1024, 1024};
}

// Has no tolerance of its own. generate_image passes the already chosen output size, so a
// 1080×1100 frame becomes 1024×1024 first and then "1:1", not "9:16".
std::string_view aspect_text(std::uint32_t width, std::uint32_t height) {
    if (width == height) return "1:1";
    return width > height ? "16:9" : "9:16";
}

std::string normalize_image_quality(std::string_view quality) {
    if (quality == "high" || quality == "medium") return std::string(quality);
    return "low";
}

ProviderChoice choose_model_and_size(ImageProviderKind kind, const ImageRequest& request) {
    auto w = request.width;
    auto h = request.height;
    switch (kind) {
        case ImageProviderKind::fal: {
            // fal compares the sides exactly, without the tolerance of orientation_size: 1000×1001
            // already gives 752×1328.
            ImageSize size = w < h ? ImageSize{752, 1328} : w > h ? ImageSize{1328, 752} : ImageSize{992, 992};
            return {std::string(fal_image_endpoint), size};
        }
        case ImageProviderKind::openai: {
            // A missing model or one of another family is replaced by the default without an
            // error. The check looks at the prefix alone, so an unknown name starting with
            // "gpt-image" is sent as it stands.
            std::string model = request.model && cache_is_openai_model(*request.model)
                                    ? *request.model
                                    : std::string(cache_openai_default_model);
            return {std::move(model), orientation_size(w, h)};
        }
        case ImageProviderKind::cloud: break;
    }
    return {"cloud", orientation_size(w, h)};
}

std::string image_cache_key(std::initializer_list<std::string_view> parts) {
    std::string fed;
    for (auto part : parts) {
        fed.append(part);
        // The separator keeps the borders between parts in the hash: without it "ab", "c" and "a",
        // "bc" would give the same key. Changing the order or number of parts gives every request
        // a new key and leaves the old files unused.
        fed.push_back('\x1f');
    }
    return base::sha256_hex(fed).substr(0, 32);
}

std::filesystem::path imagegen_cache_dir(const std::filesystem::path& app_data_dir) {
    return production::asset_cache_dir(app_data_dir) / "imagegen";
}

double estimate_image_cost_usd(ImageProviderKind kind, std::string_view model, std::string_view quality,
                               std::uint32_t width, std::uint32_t height) {
    bool square = width == height;
    switch (kind) {
        case ImageProviderKind::cloud: return square ? 0.006 : 0.005;
        case ImageProviderKind::fal: {
            // Started megapixels are charged in full. 1328×752 is 998,656 pixels, which rounds up
            // to 1 and costs $0.003; the lower bound of 1 also covers a size of zero.
            double megapixels = std::ceil(static_cast<double>(width) * static_cast<double>(height) / 1'000'000.0);
            return std::max(1.0, megapixels) * 0.003;
        }
        case ImageProviderKind::openai: break;
    }
    struct Prices {
        double high, high_square, medium, medium_square, low, low_square;
    };
    // Models matching neither prefix, the default model included, take the last row. Within a row
    // the price for oblong pictures comes before the one for square pictures.
    Prices prices = model.starts_with("gpt-image-1-mini") ? Prices{0.052, 0.036, 0.015, 0.011, 0.006, 0.005}
                    : model.starts_with("gpt-image-1.5")  ? Prices{0.2, 0.133, 0.05, 0.034, 0.013, 0.009}
                                                          : Prices{0.165, 0.211, 0.041, 0.053, 0.005, 0.006};
    if (quality == "high") return square ? prices.high_square : prices.high;
    if (quality == "medium") return square ? prices.medium_square : prices.medium;
    return square ? prices.low_square : prices.low;
}

// Looks in the cache, then takes the picture's lock and looks again, and only then pays a
// provider. The result is written to a work file and renamed to its final name as the last step
// that can fail, so an error on the way leaves no cache entry and the next call tries again.
GenResult<GeneratedImage> generate_image(ImageProviderKind kind, std::string_view key, const ImageRequest& request,
                                         const std::filesystem::path& cache_dir, const ImageLog& log) {
    std::error_code ec;
    std::filesystem::create_directories(cache_dir, ec);
    if (ec) return tl::unexpected(cache_file_error(ec));

    auto quality = normalize_image_quality(request.quality);
    auto choice = choose_model_and_size(kind, request);
    auto size = choice.size;
    std::string_view extension = request.transparent ? "png" : "jpg";
    auto size_text = fmt::format("{}x{}", size.width, size.height);
    // The key uses the normalized quality and the output size, so "low" and an unknown quality, or
    // two frames of the same orientation, share a picture. The provider key is not part of it. The
    // model is the one chosen before any fallback, so a picture made by the fallback is found
    // again by the same request.
    auto cache_key = image_cache_key({image_provider_name(kind), choice.model, quality, size_text,
                                      request.transparent ? "alpha" : "opaque", request.prompt});
    auto cache_path = cache_dir / fmt::format("{}.{}", cache_key, extension);

    GeneratedImage image;
    image.path = cache_path;
    image.provider = std::string(image_provider_name(kind));
    image.model = choice.model;
    image.width = size.width;
    image.height = size.height;
    image.transparent = request.transparent;
    // The first look takes no lock, so a hit does not wait for other requests. usd stays 0 on this
    // path.
    if (cache_file_usable(cache_path)) {
        image.cached = true;
        return image;
    }

    // The shared_ptr must be declared before the guard: locals are destroyed in reverse order, so
    // the mutex is unlocked before the last reference to it can go.
    auto lock = cache_key_locks().lock_for(cache_key);
    std::lock_guard same_picture(*lock);
    // Another thread may have made this very picture while this one waited.
    if (cache_file_usable(cache_path)) {
        image.cached = true;
        return image;
    }

    auto started = std::chrono::steady_clock::now();
    auto work_path = cache_path;
    // Gives "<key>.jpg.part" beside the final file, a name the cache lookup does not match.
    work_path.replace_extension(fmt::format("{}.part", extension));

    if (kind == ImageProviderKind::cloud) {
        // The cloud call gets the work path as its destination, while the other providers return
        // bytes that are written further down.
        auto made = cloud::generate_cloud_image(request.prompt, aspect_text(size.width, size.height),
                                                request.transparent, std::nullopt, work_path, log);
        if (!made) return tl::unexpected(from_cloud_error(made.error()));
        if (auto moved = cache_rename_over(work_path, cache_path); !moved) return tl::unexpected(moved.error());
        image.usd = estimate_image_cost_usd(kind, choice.model, quality, size.width, size.height);
        cache_say(log, cache_usage_line(cache_seconds_since(started), image.usd, image.model, quality, size));
        return image;
    }

    std::string bytes;
    bool background_removed = false;
    if (kind == ImageProviderKind::openai) {
        auto made = openai_image_request(key, image.model, request.prompt, size.width, size.height, quality,
                                         request.transparent);
        // One second try, made only when a transparent picture was refused as Invalid and the
        // fallback was not already the model asked for. Errors of another kind, such as a bad key,
        // are returned at once.
        if (!made && made.error().kind == GenErrorKind::Invalid && request.transparent &&
            image.model != openai_transparent_fallback_model) {
            cache_say(log, fmt::format("AI images: {} does not support transparent backgrounds ({}) – trying {}",
                                       image.model, made.error().message, openai_transparent_fallback_model));
            // Stored in the result so that the price and the usage line follow the model that
            // really made the picture.
            image.model = std::string(openai_transparent_fallback_model);
            made = openai_image_request(key, image.model, request.prompt, size.width, size.height, quality,
                                        request.transparent);
        }
        if (!made) return tl::unexpected(std::move(made).error());
        bytes = std::move(*made);
    } else {
        auto made = fal_generate_image(key, request.prompt, size.width, size.height);
        if (!made) return tl::unexpected(std::move(made).error());
        bytes = std::move(*made);
        if (request.transparent) {
            // fal makes transparency in a second request on the finished picture. If that fails
            // the whole call fails, and the opaque picture is not kept under the transparent key.
            auto cut = fal_remove_background(key, bytes, cache_fal_cutout_variant);
            if (!cut) return tl::unexpected(std::move(cut).error());
            bytes = std::move(*cut);
            background_removed = true;
        }
    }
    if (auto written = base::write_file_atomic(work_path, bytes); !written)
        return gen_fail(GenErrorKind::Other, written.error().display());
    if (auto moved = cache_rename_over(work_path, cache_path); !moved) return tl::unexpected(moved.error());
    // Uses image.model instead of choice.model because the fallback may have replaced it. A fal
    // cut-out of up to one megapixel comes to 0.003 + 0.002 = $0.005.
    image.usd = estimate_image_cost_usd(kind, image.model, quality, size.width, size.height) +
                (background_removed ? cache_fal_cutout_usd : 0.0);
    cache_say(log, cache_usage_line(cache_seconds_since(started), image.usd, image.model, quality, size));
    return image;
}

// The checks run in this order so that settings and session are asked for only once the
// application state exists. The returned key is empty.
std::optional<ImageProvider> cloud_image_provider() {
    if (!global_app_state()) return std::nullopt;
    if (!settings::load_settings_global()) return std::nullopt;
    auto session = cloud::cloud_session();
    if (!session || !session->is_signed_in()) return std::nullopt;
    return ImageProvider{ImageProviderKind::cloud, {}};
}

Result<std::optional<std::string>> stored_provider_key(secrets::CredentialStore& store, ImageProviderKind kind) {
    if (kind == ImageProviderKind::cloud) return std::optional<std::string>();
    auto value = TRY(store.read(secrets::provider_entry_name(image_provider_name(kind))));
    // An empty entry counts as no key, so callers need to test only whether there is a value.
    if (value && value->empty()) value.reset();
    return value;
}

}  // namespace qb::imagegen
