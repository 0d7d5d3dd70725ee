// The production's style bible as the later stages meet it: its look in one line, whether the
// visual planner makes the scenes, and the bible that film mode reads, made once and kept.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pipeline/internal.hpp"
#include "production/style_bible.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"

namespace qb::pipeline {

namespace {

std::string look_text(const StyleBibleValue& bible, const char* key) {
    const auto& value = bible.get();
    if (!value.is_object()) return {};
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The grade of a bible value; of a value that does not read as a bible, the grade of its grade
// word alone.
void write_grade(production::Production& p, const StyleBibleValue& bible) {
    auto record = production::parse_style_bible_value(bible.get());
    production::StyleBible grade_only;
    grade_only.grade = look_text(bible, "grade");
    for (const auto& [name, value] : production::grade_for_look(record ? *record : grade_only))
        p.overrides.grade[std::string(name)] = value;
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

Result<StyleBibleValue> ensure_style_bible(StageContext& ctx, const settings::AppSettings& profile) {
    auto slots = neighbours();
    auto& state = app_state_of(ctx.job);
    auto& p = ctx.production;
    if (auto stored = load_style_bible_value(state.data_dir, p.id)) return std::move(*stored);
    if (!slots.create_style_bible) return fail(not_available("The style bible"));
    auto log = job_info_logger(ctx.job);
    auto bible = slots.create_style_bible(profile, p, state.data_dir, log);
    Status saved;
    if (auto record = production::parse_style_bible_value(bible.get()))
        saved = production::save_style_bible(state.data_dir, p.id, *record);
    else
        saved = fail(AppError::json(record.error().text()));
    if (!saved) log(fmt::format("Could not save the style bible ({})", saved.error().display()));
    write_grade(p, bible);
    return bible;
}

}  // namespace qb::pipeline
