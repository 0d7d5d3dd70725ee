// The delivery targets of a render: three full-size vertical platform targets and a small preview.
#include "styles/styles.hpp"

#include <nlohmann/json.hpp>

namespace qb::styles {

namespace {

nlohmann::json profile_json(std::string_view id, std::string_view name, std::uint64_t width, std::uint64_t height,
                            std::uint64_t video_kbps, std::uint64_t audio_kbps) {
    // A plain (sorted) object: profiles are free values, written with their keys in ascending order.
    return nlohmann::json{
        {"id", id},
        {"name", name},
        {"width", width},
        {"height", height},
        {"fps", std::uint64_t{30}},
        {"videoKbps", video_kbps},
        {"audioKbps", audio_kbps},
        {"loudnessLufs", -14.0},
    };
}

}  // namespace

nlohmann::json export_profile_json(std::string_view id, std::string_view name, std::uint64_t video_kbps) {
    return profile_json(id, name, 1080, 1920, video_kbps, 192);
}

nlohmann::json export_profile_list() {
    return nlohmann::json::array({
        export_profile_json("tiktok", "TikTok 1080\u00d71920", 10000),
        export_profile_json("reels", "Instagram Reels 1080\u00d71920", 8000),
        export_profile_json("shorts", "YouTube Shorts 1080\u00d71920", 12000),
        profile_json("preview", "Preview 540\u00d7960", 540, 960, 2500, 128),
    });
}

nlohmann::json find_export_profile(std::string_view id) {
    for (auto& profile : export_profile_list())
        if (profile["id"].get_ref<const std::string&>() == id) return profile;
    return nullptr;
}

}  // namespace qb::styles
