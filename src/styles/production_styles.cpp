// What a production's style changes beyond its own record: the visual languages the motion
// designer favours, the timing of the type's direction profile, and where sound effects live.
#include "styles/styles.hpp"

#include <algorithm>
#include <array>

namespace qb::styles {

namespace {

struct LanguageRow {
    std::string_view style_id;
    std::span<const std::string_view> languages;
};

constexpr std::string_view motion_pro_languages[] = {"neon", "swiss", "studio", "iso", "comic"};
constexpr std::string_view minimal_cinematic_languages[] = {"cinema", "editorial", "swiss"};
constexpr std::string_view documentary_languages[] = {"archive", "cinema", "editorial", "paper"};
constexpr std::string_view bold_viral_languages[] = {"comic", "swiss", "neon", "paper"};
constexpr std::string_view educational_languages[] = {"sketch", "iso", "chalk", "blueprint", "clay"};
constexpr std::string_view gaming_languages[] = {"neon", "comic"};
constexpr std::string_view luxury_languages[] = {"cinema", "editorial"};
constexpr std::string_view podcast_languages[] = {"editorial", "swiss", "sketch"};
constexpr std::string_view high_energy_languages[] = {"neon", "comic", "swiss"};
constexpr std::string_view mystery_languages[] = {"cinema", "archive", "neon"};
constexpr std::string_view countdown_pop_languages[] = {"comic", "swiss", "clay", "neon"};
constexpr std::string_view cinematic_story_languages[] = {"cinema", "paper", "sketch", "archive"};
constexpr std::string_view motivation_bold_languages[] = {"swiss", "editorial", "cinema"};
constexpr std::string_view news_clean_languages[] = {"editorial", "swiss", "studio"};

constexpr std::array<LanguageRow, 14> language_rows = {{
    {"motion-pro", motion_pro_languages},
    {"minimal-cinematic", minimal_cinematic_languages},
    {"documentary", documentary_languages},
    {"bold-viral", bold_viral_languages},
    {"educational", educational_languages},
    {"gaming", gaming_languages},
    {"luxury", luxury_languages},
    {"podcast", podcast_languages},
    {"high-energy", high_energy_languages},
    {"mystery", mystery_languages},
    {"countdown-pop", countdown_pop_languages},
    {"cinematic-story", cinematic_story_languages},
    {"motivation-bold", motivation_bold_languages},
    {"news-clean", news_clean_languages},
}};

// The larger of `low` and the value, then the smaller of that and `high`; unlike std::clamp it
// is defined for every input, so a style with odd numbers still gives numbers inside the limits.
double limit(double value, double low, double high) { return std::min(std::max(low, value), high); }

}  // namespace

std::span<const std::string_view> style_visual_languages(std::string_view style_id) {
    for (const auto& row : language_rows)
        if (row.style_id == style_id) return row.languages;
    return {};
}

profiles::VideoTypeDirection styled_direction_profile(std::string_view video_type_id, const StylePreset& style) {
    auto direction = profiles::lookup_video_type_profile(video_type_id);
    // A slow style lengthens the scenes and a fast one shortens them, but only so far.
    double k = limit(style.pace.avg_shot_sec / 3.0, 0.7, 1.2);
    direction.scene_sec = limit(std::max(k, 0.85) * direction.scene_sec, 2.4, 5.0);
    direction.max_picture_sec = limit(k * direction.max_picture_sec, 1.8, 4.5);
    direction.min_speech_sec = limit(k * direction.min_speech_sec, 0.9, 2.0);
    direction.still_sec = limit(k * direction.still_sec, 1.7, 3.6);
    direction.camera_intensity = limit((style.motion.intensity * 0.5 + 0.75) * direction.camera_intensity, 0.45, 1.0);
    direction.transition_spacing_sec = limit(k * direction.transition_spacing_sec, 4.0, 12.0);
    direction.sfx_density = limit((style.sound.sfx_density * 0.8 + 0.6) * direction.sfx_density, 0.1, 0.9);
    return direction;
}

std::filesystem::path sfx_library_dir(const std::filesystem::path& data_dir) { return data_dir / "sfx"; }

}  // namespace qb::styles
