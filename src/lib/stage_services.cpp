// The edit builder, the sound preparation and the quality check sit above the pipeline; the
// assembly lends them to its stage bodies here, so that no lower module reaches up.
#include "lib/stage_services.hpp"

#include "cinematic/reviews.hpp"
#include "edit/edit.hpp"
#include "edit/fix.hpp"
#include "imagegen/clip_index.hpp"
#include "pipeline/pipeline.hpp"
#include "production/production.hpp"
#include "render/quality_check.hpp"
#include "render/render.hpp"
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
        n.run_quality_check = [](const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe,
                                 const std::filesystem::path& video, const timeline::Timeline& timeline) {
            // FIXME: the motion catalogue's component rules replace the empty catalogue's once
            // the motion component library is part of this build.
            return render::run_quality_check(ffmpeg, ffprobe, video, timeline, render::empty_component_catalogue());
        };
    });
}

void install_fix_pass() {
    edit::FixNeighbours neighbours;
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
}

}  // namespace qb
