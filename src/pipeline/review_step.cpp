// The final render of a run, and what the review stage shares with the fix job: the last final
// render, the review's summary, the findings the review repairs by itself (music too loud, a
// static shot held too long, a still of the studio's without motion, captions outside the safe
// zone) and the repair planner's count.
#include "pipeline/pipeline.hpp"

#include <fmt/format.h>

#include "pipeline/internal.hpp"

namespace qb::pipeline {

namespace {

// What the automatic fixes change.
constexpr double music_step_db = 4.0;
constexpr std::string_view safe_caption_position = "0.7";

// A still the studio chose that stands without motion is the studio's to move, not the user's to
// describe: a moving plate whose gentle start reads as a frozen frame gives way to the picture's
// own camera move, and a picture set to hold still gets a slow push-in. The motion design keeps
// the change, for its key is the scene's words and picture, not its components. A picture the
// user brought, or a clip, is left as it is.
std::optional<std::string> move_frozen_still(production::Production& production, const production::QcIssue& issue) {
    if (!issue.scene_id || !production.storyboard) return std::nullopt;
    // The finding names the scene its start falls in; a freeze that starts in a scene's last
    // moments lies in the next one, and that one is moved.
    std::string id = *issue.scene_id;
    if (production.timeline && issue.start && issue.end && *issue.end > *issue.start) {
        const auto& video = *production.timeline;
        const auto starts = timeline::scene_start_times(video);
        double most = 0.0;
        for (std::size_t k = 0; k < video.scenes.size() && k < starts.size(); ++k) {
            const double overlap =
                std::min(*issue.end, starts[k] + video.scenes[k].duration) - std::max(*issue.start, starts[k]);
            if (overlap > most) {
                most = overlap;
                id = video.scenes[k].id;
            }
        }
    }
    auto& scenes = production.storyboard->scenes;
    auto scene = std::find_if(scenes.begin(), scenes.end(), [&](const auto& s) { return s.id == id; });
    if (scene == scenes.end() || !scene->asset) return std::nullopt;
    const auto& candidate = scene->asset->candidate;
    if (candidate.kind != "image" || candidate.provider == "user") return std::nullopt;
    bool changed = false;
    // Only a plate that is the whole scene: a graphic over it (a rank card, a title) keeps its
    // place and timing only on the plate's plain background.
    if (scene->components.size() == 1 && scene->components.front().name == "cinematicPlate") {
        scene->components.clear();
        scene->visual_mode = "footage";
        changed = true;
    }
    if (scene->camera.empty() || scene->camera == "static") {
        scene->camera = "slowPushIn";
        changed = true;
    }
    if (!changed) return std::nullopt;
    return fmt::format("{}: added a slow camera move.", scene->id);
}

}  // namespace

const production::RenderInfo* last_final_render(const std::vector<production::RenderInfo>& renders) {
    for (auto it = renders.rbegin(); it != renders.rend(); ++it)
        if (it->kind == "final") return &*it;
    return nullptr;
}

std::string summarize_review(std::uint64_t checks, std::uint64_t fixes, std::uint64_t issues, std::uint64_t serious) {
    std::string out;
    auto add = [&](const std::string& item) {
        if (!out.empty()) out.append(summary_separator);
        out.append(item);
    };
    if (checks > 0) add(counted_item(checks, "check", "checks"));
    if (fixes > 0) add(counted_item(fixes, "fix", "fixes"));
    if (issues == 0)
        add("all good");
    else
        add(fmt::format("{} to resolve{}", counted_item(issues, "issue", "issues"),
                        serious > 0 ? fmt::format(" ({} serious)", serious) : std::string()));
    return out;
}

std::vector<std::string> apply_review_auto_fixes(production::Production& production,
                                                 const production::QcReport& report) {
    std::vector<std::string> texts;
    for (const auto& issue : report.issues) {
        if (issue.code == "music_too_loud") {
            production.overrides.music_db -= music_step_db;
            texts.emplace_back("Music lowered by 4 dB.");
        } else if (issue.code == "long_static_shot") {
            if (!issue.scene_id || !production.storyboard) continue;
            auto& scenes = production.storyboard->scenes;
            auto scene =
                std::find_if(scenes.begin(), scenes.end(), [&](const auto& s) { return s.id == *issue.scene_id; });
            if (scene == scenes.end() || scene->camera != "static") continue;
            scene->camera = "slowPushIn";
            texts.push_back(fmt::format("{}: added a slow camera move.", scene->id));
        } else if (issue.code == "frozen_frames") {
            if (auto text = move_frozen_still(production, issue)) texts.push_back(std::move(*text));
        } else if (issue.code == "caption_safe_zone") {
            production.overrides.caption["positionY"] = std::string(safe_caption_position);
            texts.emplace_back("Captions moved into the safe zone (70 % of the height).");
        }
    }
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

Status run_render_stage(StageContext& ctx, double from, double to) {
    auto info = TRY(render_production_video(ctx, "final", ctx.production.settings.platform, from, to));
    jobs::append_job_log(ctx.job, "info",
                         fmt::format("Render: {:.1f} s, {} scenes new, {} from cache, encoder {}", info.duration_sec,
                                     info.scenes_rendered.size(), info.scenes_cached.size(), info.encoder));
    auto summary = join_summary_parts(std::string("Video ready"), format_duration_text(info.duration_sec));
    return finish_stage(ctx, "render", summary, false);
}

}  // namespace qb::pipeline
