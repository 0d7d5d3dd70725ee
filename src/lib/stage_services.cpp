// The quality check, the credit sources and the motion history sit above the pipeline; the
// assembly lends them to its stage bodies here, so that no lower module reaches up.
#include "lib/stage_services.hpp"

#include "agents/agents.hpp"
#include "assets/relief_maps.hpp"
#include "cinematic/film_mode.hpp"
#include "cinematic/reviews.hpp"
#include "edit/fix.hpp"
#include "imagegen/clip_index.hpp"
#include "imagegen/image_index.hpp"
#include "jobs/jobs.hpp"
#include "motion_design/catalog.hpp"
#include "motion_design/component_rules.hpp"
#include "motion_design/motion_history.hpp"
#include "motion_design/picture_filling.hpp"
#include "pipeline/pipeline.hpp"
#include "production/production.hpp"
#include "render/quality_check.hpp"

namespace qb {

namespace {

// Whether the job this thread runs has been asked to stop: the stage bodies run inside it.
bool job_cancelled() {
    const auto* job = jobs::current_job();
    return job && job->cancel_requested();
}

}  // namespace

void install_stage_services() {
    pipeline::update_neighbours([](pipeline::Neighbours& n) {
        n.motion.build_relief_map = [](const std::filesystem::path& data_dir, std::string_view name, json::Any& props,
                                       const jobs::JobContext& job) {
            auto value = props.get();
            if (!assets::build_relief_map(data_dir, name, value, job)) return false;
            props = json::Any(std::move(value));
            return true;
        };
        n.run_quality_check = [](const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe,
                                 const std::filesystem::path& video, const timeline::Timeline& timeline) {
            return render::run_quality_check(ffmpeg, ffprobe, video, timeline,
                                             motion_design::installed_component_rules(), job_cancelled);
        };
        // The credits name the photos of people placed from the image index and the component
        // library whose drawings the graphics use.
        n.ai_image_credits = [](std::string_view production_id) {
            std::vector<std::string> credits;
            for (auto& image : imagegen::list_production_ai_images(production_id))
                if (image.credit) credits.push_back(std::move(*image.credit));
            return credits;
        };
        n.motion_library_credits = [] { return motion_design::installed_library_credits(); };
        // Later videos read the history to vary their visual language and components.
        n.motion.save_motion_history = [](const production::Production& production, std::string_view graphics_lang,
                                          const pipeline::DesignPlan& plan) {
            motion_design::save_motion_history(production, graphics_lang, plan);
        };
    });
}

void install_fix_pass() {
    edit::FixNeighbours neighbours;
    // Graphics that follow one another too closely are judged by the installed catalogue's times.
    neighbours.components = &motion_design::installed_component_rules();
    // The cost of a new picture for a clip scene follows what its last clip cost.
    neighbours.clip_index = [](const std::filesystem::path& data_dir, std::string_view production_id) {
        std::vector<edit::IndexedClip> clips;
        for (auto& entry : imagegen::load_clip_index(imagegen::production_clips_dir(data_dir, production_id)).clips)
            clips.push_back(edit::IndexedClip{std::move(entry.scene_id), entry.usd});
        return clips;
    };
    // The finished-video review's fixes, read by the review's own reader.
    neighbours.review_fixes = [](const nlohmann::json& review, const production::Production& production,
                                 double budget_usd, const edit::PictureCost& cost) {
        std::vector<edit::ReviewFixAction> actions;
        for (auto& fix : cinematic::parse_review_fixes(review, production, budget_usd, cost)) {
            auto kind = fix.kind == cinematic::FixKind::replaceGraphic  ? edit::FixKind::replaceGraphic
                        : fix.kind == cinematic::FixKind::removeGraphic ? edit::FixKind::removeGraphic
                                                                        : edit::FixKind::newPicture;
            actions.push_back({std::move(fix.scene_id), std::move(fix.component), std::move(fix.prompt), kind});
        }
        return actions;
    };
    edit::set_fix_neighbours(std::move(neighbours));
    edit::install_fix_planner();

    pipeline::update_neighbours([](pipeline::Neighbours& n) {
        n.review_finished_video = [](const settings::AppSettings& profile, const production::Production& production,
                                     const std::filesystem::path& video, const std::filesystem::path& ffmpeg,
                                     const jobs::JobContext& job, const pipeline::InfoLog& log) {
            auto agent = agents::job_agent_context(job, profile);
            return cinematic::review_finished_video(agent, production, video, ffmpeg,
                                                    [&log](std::string_view line) { log(line); });
        };
        n.review_score = [](const nlohmann::json& answer) { return cinematic::parse_score(answer); };
        n.review_fixes = [](const nlohmann::json& answer, const production::Production& production, double budget_usd,
                            const std::function<double(const production::StoryScene& scene)>& cost) {
            std::vector<pipeline::ReviewFix> fixes;
            for (auto& fix : cinematic::parse_review_fixes(answer, production, budget_usd, cost)) {
                auto kind = fix.kind == cinematic::FixKind::replaceGraphic  ? pipeline::ReviewFixKind::BrokenGraphic
                            : fix.kind == cinematic::FixKind::removeGraphic ? pipeline::ReviewFixKind::StrayGraphic
                                                                            : pipeline::ReviewFixKind::WrongPicture;
                fixes.push_back({std::move(fix.scene_id), std::move(fix.component), std::move(fix.prompt), kind});
            }
            return fixes;
        };
        n.clip_index = [](const std::filesystem::path& data_dir, std::string_view production_id) {
            std::vector<pipeline::IndexedClipEntry> clips;
            for (auto& entry : imagegen::load_clip_index(imagegen::production_clips_dir(data_dir, production_id)).clips)
                clips.push_back({std::move(entry.scene_id), std::move(entry.image), entry.usd});
            return clips;
        };
        n.run_repair_round = pipeline::run_repair_round;
        n.plan_scene_fixes = [](const production::Production& production, const nlohmann::json* review,
                                const settings::AppSettings& profile, const std::filesystem::path& data_dir) {
            auto planned = edit::fix_scenes(production, review, &profile, data_dir, edit::installed_fix_neighbours());
            pipeline::FixScenePlan plan;
            for (auto& fix : planned.fixes) {
                pipeline::FixAction action;
                action.kind = fix.kind_code == edit::FixKind::replaceGraphic  ? pipeline::ReviewFixKind::BrokenGraphic
                              : fix.kind_code == edit::FixKind::removeGraphic ? pipeline::ReviewFixKind::StrayGraphic
                              : fix.kind_code == edit::FixKind::trimClip      ? pipeline::ReviewFixKind::ClipHead
                                                                              : pipeline::ReviewFixKind::WrongPicture;
                action.scene_id = std::move(fix.scene_id);
                action.component = std::move(fix.component);
                action.scene_no = fix.scene_no;
                action.label = std::move(fix.text);
                // What the reviewer said, else the picture the fix starts from.
                action.complaint = std::move(fix.reasons);
                if (action.kind == pipeline::ReviewFixKind::ClipHead)
                    action.clip_start = std::move(fix.detail);
                else
                    action.general_complaint = std::move(fix.detail);
                action.flash_range = fix.issue_span;
                plan.actions.push_back(std::move(action));
            }
            for (const auto& finding : planned.findings)
                if (finding.source == "review" && finding.scene_id) plan.review_scene_ids.push_back(*finding.scene_id);
            return plan;
        };
        n.fix_review_score = [](const nlohmann::json& answer) { return edit::review_score_from_json(answer); };
        n.build_picture_prompt = [](const settings::AppSettings& profile, const std::filesystem::path& ffmpeg,
                                    std::string_view description, std::string_view complaint,
                                    const std::filesystem::path& old_picture, const jobs::JobContext& job) {
            return edit::build_picture_prompt(agents::job_agent_context(job, profile), ffmpeg, description, complaint,
                                              old_picture);
        };
        n.judge_replacement_picture = [](const settings::AppSettings& profile, const std::filesystem::path& ffmpeg,
                                         const std::filesystem::path& a, const std::filesystem::path& b,
                                         std::string_view, std::string_view complaint,
                                         const jobs::JobContext& job) -> std::optional<pipeline::PictureJudgement> {
            auto verdict =
                edit::judge_replacement_picture(agents::job_agent_context(job, profile), ffmpeg, a, b, complaint);
            if (!verdict) return std::nullopt;
            return pipeline::PictureJudgement{verdict->accepted, std::move(verdict->why)};
        };
    });
}

void install_film_picture_filling() {
    cinematic::install_film_picture_filler([](const production::Production& production,
                                              std::vector<cinematic::FilmScenePlan>& entries,
                                              const cinematic::FilmLog& log) {
        std::vector<motion_design::MotionPlanEntry> plan;
        plan.reserve(entries.size());
        for (auto& entry : entries)
            plan.push_back(motion_design::MotionPlanEntry{std::move(entry.key), std::move(entry.components)});
        motion_design::fill_component_pictures(production, plan, [&log](const std::string& line) { log(line); });
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].key = std::move(plan[i].key);
            entries[i].components = std::move(plan[i].components);
        }
    });
}

}  // namespace qb
