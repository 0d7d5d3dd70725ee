// The edit builder, the sound preparation and the finished-video review sit above the pipeline;
// the assembly lends them to its stage bodies here, so that no lower module
// reaches up.
#include "lib/stage_services.hpp"

#include "agents/agents.hpp"
#include "cinematic/film_mode.hpp"
#include "cinematic/reviews.hpp"
#include "edit/edit.hpp"
#include "edit/fix.hpp"
#include "imagegen/clip_index.hpp"
#include "imagegen/image_index.hpp"
#include "jobs/jobs.hpp"
#include "motion_design/catalog.hpp"
#include "motion_design/component_rules.hpp"
#include "motion_design/picture_filling.hpp"
#include "pipeline/pipeline.hpp"
#include "production/production.hpp"
#include "render/quality_check.hpp"
#include "render/render.hpp"
#include "runner/runner.hpp"
#include "sound/sfx.hpp"
#include "styles/style_preset.hpp"

namespace qb {

namespace {

std::vector<pipeline::PreparedSound> prepared(std::vector<sound::SfxFile> files) {
    std::vector<pipeline::PreparedSound> out;
    out.reserve(files.size());
    for (auto& file : files) out.push_back(pipeline::PreparedSound{std::move(file.name), std::move(file.path)});
    return out;
}

}  // namespace

void install_stage_services() {
    pipeline::update_neighbours([](pipeline::Neighbours& n) {
        n.build_edit_timeline = [](const production::Production& production, const styles::StylePreset& style,
                                   std::span<const pipeline::PreparedSound> sounds,
                                   const pipeline::InfoLog& log) -> Result<timeline::Timeline> {
            std::vector<edit::SoundFile> files;
            files.reserve(sounds.size());
            for (const auto& s : sounds) files.push_back(edit::SoundFile{s.name, s.path});
            edit::EditNeighbours neighbours;
            // Which components fill the frame, how long each must stay and how its timing props
            // fit that time come from the installed motion catalogue.
            neighbours.catalogue = &motion_design::installed_component_catalogue();
            // A generated clip's slow-down and still come from the clip index beside it.
            neighbours.clips = [](const std::filesystem::path& clip) -> std::optional<edit::ClipIndexEntry> {
                auto entry = imagegen::find_clip_entry_for_path(clip);
                if (!entry) return std::nullopt;
                return edit::ClipIndexEntry{entry->stretch, entry->image};
            };
            // The story format's caption look comes from the renderer's presets.
            neighbours.caption_preset = [](std::string_view name, std::uint32_t width, std::uint32_t height) {
                return render::caption_preset(name, width, height, render::preset_fonts_state());
            };
            return edit::build_edit_timeline(
                production, style, files, [&log](std::string_view line) { log(line); }, neighbours);
        };
        n.synthesize_sfx = [](const std::filesystem::path& ffmpeg,
                              const std::filesystem::path& dir) -> Result<std::vector<pipeline::PreparedSound>> {
            return prepared(TRY(sound::synthesize_sfx(ffmpeg, dir)));
        };
        n.prepare_foley_sound = [](const std::filesystem::path& ffmpeg, const std::filesystem::path& dir) {
            return prepared(sound::prepare_foley_sound(ffmpeg, dir));
        };
    });
}

void install_fix_pass() {
    runner::install_fix_planner();

    pipeline::update_neighbours([](pipeline::Neighbours& n) {
        n.review_finished_video = [](const settings::AppSettings& profile, const production::Production& production,
                                     const std::filesystem::path& video, const std::filesystem::path& ffmpeg,
                                     const jobs::JobContext& job, const pipeline::InfoLog& log) {
            auto agent = agents::job_agent_context(job, profile);
            return cinematic::review_finished_video(agent, production, video, ffmpeg,
                                                    [&log](std::string_view line) { log(line); });
        };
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
