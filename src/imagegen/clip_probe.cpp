// The probe of a clip file and the key under which a clip is cached.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "imagegen/clip_index.hpp"

namespace qb::imagegen {

std::optional<ClipProbe> probe_clip(const std::filesystem::path& ffprobe, const std::filesystem::path& clip) {
    auto probe = ffmpeg::probe_media_file(ffprobe, clip);
    if (!probe || probe->video_streams == 0 || !probe->duration_sec || !probe->width || !probe->height)
        return std::nullopt;
    auto pixels = [](std::int64_t v) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
    };
    return ClipProbe{*probe->duration_sec, pixels(*probe->width), pixels(*probe->height)};
}

std::string clip_cache_key(std::span<const std::string_view> texts) {
    // The texts are short, so one joined buffer costs less than a streaming digest would save.
    std::string fed;
    for (auto text : texts) {
        fed += text;
        fed += '\x1F';
    }
    return base::sha256_hex(fed).substr(0, 32);
}

}  // namespace qb::imagegen
