// The production record of an AI edit: an ordinary production, so that rendering, the quality
// check, exports and the production screens work on the edit's timeline unchanged. Its stages
// before the edit are skipped, its edit stage is done and its settings carry the project's id.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoedit/build_step.hpp"
#include "autoedit/presets.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "media/media.hpp"
#include "production/production.hpp"
#include "production/settings.hpp"
#include "production/store.hpp"
#include "state/app_state.hpp"

namespace qb::autoedit {

namespace fs = std::filesystem;

namespace {

// Turns a finished timeline into a stored production and returns that production's id.
// store_edit_production reloads the production the project already points to or builds a blank
// one, then overwrites the fields the edit determines, marks the stages and saves. Both routes
// share the same assignments, so storing an edit again refreshes its record instead of adding
// another. The project itself is only read, so the id of a new production reaches the caller
// through the return value alone.
constexpr std::string_view credit_prefixes[] = {"Footage source: ", "Zdroj z\u00e1b\u011bru: "};
constexpr std::string_view fallback_style = "educational-clean";
constexpr std::string_view stages_before_edit[] = {"research", "script", "storyboard", "assets", "voice", "sound"};
// The target length a production accepts.
constexpr double shortest_production_sec = 10.0;
constexpr double longest_production_sec = 180.0;

// The last scene's start plus its duration: a start of 42 s and a duration of 5 s give 47 s. The
// empty check must come first, because back() on an empty vector is undefined.
double timeline_length(const timeline::Timeline& timeline) {
    if (timeline.scenes.empty()) return 0.0;
    return timeline::scene_start_times(timeline).back() + timeline.scenes.back().duration;
}

production::Production new_edit_production() {
    production::Production p;
    p.id = base::new_uuid();
    p.status = "draft";
    p.settings = production::default_production_settings();
    p.settings.video_type = "explainer";
    p.settings.visual_mode = "mixed";
    // mark_edit_stages only changes entries that exist, so every stage of the table needs one
    // here.
    for (const auto& stage : production::stage_table())
        p.stages.push_back(production::StageState{std::string(stage.name), "pending", std::nullopt, std::nullopt,
                                                  std::nullopt, std::nullopt});
    p.created_at = base::now_rfc3339();
    p.updated_at = p.created_at;
    return p;
}

void mark_edit_stages(production::Production& p) {
    const auto now = base::now_rfc3339();
    for (auto& entry : p.stages) {
        if (entry.stage == "edit") {
            entry.status = "done";
            entry.summary = "Timeline from AI edit";
            entry.finished_at = now;
        } else if (std::find(std::begin(stages_before_edit), std::end(stages_before_edit), entry.stage) !=
                   std::end(stages_before_edit)) {
            entry.status = "skipped";
            entry.summary = "AI edit \u2013 recorded video";
        } else if (entry.status == "done") {
            // What was finished after the edit was based on the previous timeline. Later stages
            // with any other status keep it, so those of a new production stay pending.
            entry.status = "stale";
        }
    }
}

}  // namespace

// Keeps the text after the prefix, in note order and with duplicates: "Footage source: City
// archive" yields "City archive". Notes with neither prefix are dropped.
std::vector<std::string> production_credits_from_notes(const std::vector<std::string>& notes) {
    std::vector<std::string> credits;
    for (const auto& note : notes) {
        for (auto prefix : credit_prefixes) {
            if (!note.starts_with(prefix)) continue;
            credits.push_back(note.substr(prefix.size()));
            break;
        }
    }
    return credits;
}

Result<std::string> store_edit_production(const AutoEdit& project, StepContext& ctx, const timeline::Timeline& timeline,
                                          const std::optional<MusicBed>& music) {
    const std::string style_id = project.plan ? project.plan->style.id : std::string();
    auto preset = find_edit_style(style_id);
    // This lookup can come back empty too, in which case the production keeps the style it already
    // has.
    if (!preset) preset = find_edit_style(fallback_style);
    const std::string language = project.transcript ? project.transcript->language : std::string("cs");

    std::optional<production::Production> loaded;
    // A production that is gone (or no longer reads) is replaced by a new one.
    if (project.production_id)
        if (auto found = production::load_production(ctx.state, *project.production_id)) loaded = std::move(*found);
    // A reloaded production keeps its id, creation time and any setting not assigned below.
    production::Production p = loaded ? std::move(*loaded) : new_edit_production();

    p.title = project.title;
    const auto file_name = fs::path(project.source.path).filename();
    p.prompt = file_name.empty() ? std::string() : fmt::format("AI edit: {}", base::utf8_lossy(file_name.string()));
    // Only this setting is bounded: a 4 s timeline is recorded as 10 and a 240 s one as 180, while
    // the timeline is stored at full length.
    p.settings.duration_sec =
        std::min(longest_production_sec, std::max(shortest_production_sec, timeline_length(timeline)));
    p.settings.language = language;
    if (preset) p.settings.style_id = std::string(preset->production_style_id);
    p.settings.instructions = project.options.instructions;
    p.settings.video_type_options.insert_or_assign("autoEditId", json::Any(nlohmann::json(project.id)));
    mark_edit_stages(p);
    // Assigning a fresh list, rather than appending to the loaded one, keeps credits from piling
    // up when the edit is stored again. The music credit goes last.
    p.credits = project.plan ? production_credits_from_notes(project.plan->notes) : std::vector<std::string>{};
    if (music && music->credit) p.credits.push_back(*music->credit);
    // Without music, these three fields are reset, which clears a track left by an earlier store.
    p.music_path = music ? std::optional<std::string>(music->path) : std::nullopt;
    p.music_label = music ? std::optional<std::string>(music->label) : std::nullopt;
    p.music_credit = music ? music->credit : std::nullopt;
    p.timeline = timeline;

    if (ctx.app) media::allow_in_asset_scope(fs::path(project.source.path));
    TRY(production::save_production(ctx.state, ctx.app, p));
    std::error_code ec;
    // A directory that already exists is no error here, so repeated stores pass.
    fs::create_directories(production::production_dir(ctx.state.data_dir, p.id), ec);
    if (ec) return fail(AppError::io(ec));
    return p.id;
}

}  // namespace qb::autoedit
