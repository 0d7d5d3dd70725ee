// The production's style bible as the later stages read it: its look in one line, whether the
// visual planner makes the scenes, and the stored bible as a value.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pipeline/internal.hpp"
#include "production/style_bible.hpp"
#include "profiles/profile.hpp"

namespace qb::pipeline {

namespace {

std::string look_text(const StyleBibleValue& bible, const char* key) {
    const auto& value = bible.get();
    if (!value.is_object()) return {};
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool needs_visual_plan(const production::Production& production) {
    if (production.settings.visual_mode == "mixed") return false;
    auto type = profiles::effective_video_type_id(production);
    return type != "top_list" && type != "motivation";
}

std::string look_summary(const StyleBibleValue& bible) {
    return fmt::format("{} \u00b7 {} \u00b7 light {} \u00b7 {} {} \u00b7 grade {}", look_text(bible, "medium"),
                       look_text(bible, "palette"), look_text(bible, "light"), look_text(bible, "era"),
                       look_text(bible, "place"), look_text(bible, "grade"));
}

std::optional<StyleBibleValue> load_style_bible_value(const std::filesystem::path& data_dir,
                                                      std::string_view production_id) {
    auto bible = production::load_style_bible(data_dir, production_id);
    if (!bible) return std::nullopt;
    return StyleBibleValue(json::write_value(*bible).value_or(nlohmann::json::object()));
}

}  // namespace qb::pipeline
