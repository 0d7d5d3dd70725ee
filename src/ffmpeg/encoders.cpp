#include "ffmpeg/ffmpeg.hpp"

#include <charconv>
#include <cstdlib>

#include "base/text.hpp"
#include "ffmpeg/text.hpp"
#include "platform/platform.hpp"

namespace qb::ffmpeg {

std::optional<std::uint32_t> draft_render_side() {
    const char* value = std::getenv(draft_render_side_variable);
    if (value == nullptr) return std::nullopt;
    std::uint32_t side = 0;
    const std::string_view text(value);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), side);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || side < 64) return std::nullopt;
    return side;
}

std::vector<std::string> list_hw_encoders(const std::filesystem::path& ffmpeg) {
    auto out = platform::run_process({.argv = {ffmpeg.string(), "-hide_banner", "-encoders"}});
    if (!out) return {};
    // The exit code says nothing here: some builds end with an error after a complete listing.
    auto listing = base::utf8_lossy(out->stdout_text);
    std::vector<std::string> working;
    // One test at a time: two hardware sessions at once can fail where one would work.
    for (auto name : hw_encoder_candidates)
        if (listing.find(name) != std::string::npos && test_encoder(ffmpeg, name)) working.emplace_back(name);
    return working;
}

bool test_encoder(const std::filesystem::path& ffmpeg, std::string_view encoder) {
    auto out = platform::run_process(
        {.argv = {ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                  "color=black:s=256x256:d=0.1", "-frames:v", "1", "-c:v", std::string(encoder), "-f", "null", "-"}});
    return out && out->exit.success();
}

std::optional<std::vector<std::string>> HwEncoderCache::get() const {
    std::lock_guard lock(mutex_);
    return encoders_;
}

void HwEncoderCache::store(std::vector<std::string> encoders) {
    std::lock_guard lock(mutex_);
    encoders_ = std::move(encoders);
}

void HwEncoderCache::clear() {
    std::lock_guard lock(mutex_);
    encoders_.reset();
}

std::vector<std::string> cached_hw_encoders(HwEncoderCache& cache,
                                            const std::function<Result<std::filesystem::path>()>& find_ffmpeg) {
    if (auto stored = cache.get()) return *stored;
    // Detection runs without the lock; two callers that both find the cache empty both detect,
    // and the later store wins.
    std::vector<std::string> found;
    if (find_ffmpeg)
        if (auto ffmpeg = find_ffmpeg()) found = list_hw_encoders(*ffmpeg);
    cache.store(found);
    return found;
}

}  // namespace qb::ffmpeg
