// The small jobs of the production workspace: an edit in words with its preview, the redo of one
// scene, and a shot or file the user chose for a scene. Each runs inside the job handler's frame,
// which loaded the production and settles and saves it at the end.
#include "runner/runner.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "agents/edit_agent.hpp"
#include "assets/assets_stage.hpp"
#include "assets/download.hpp"
#include "assets/footage.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "http/http.hpp"
#include "media/media.hpp"
#include "production/store.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"

namespace qb::runner {

namespace fs = std::filesystem;

namespace {

using pipeline::job_cancel_requested;
using pipeline::job_info_logger;
using pipeline::join_summary_parts;
using pipeline::rerendered_scenes_text;
using pipeline::save_pipeline_production;
using pipeline::StageContext;
using production::AssetCandidate;
using production::SceneAsset;
using production::StoryScene;

// The progress marks of the stages an edit runs again.
constexpr double edit_assets_from = 0.1;
constexpr double edit_voice_from = 0.4;
constexpr double edit_edit_from = 0.55;
constexpr double edit_render_from = 0.6;

// The match a found shot must reach, as the footage search applies it.
constexpr int shot_match_threshold = 75;

constexpr std::array<std::string_view, 4> still_extensions = {"jpg", "png", "jpeg", "webp"};

constexpr std::string_view chosen_reason = "Chosen by the user";
constexpr std::string_view user_licence = "User's own material";

// The place of the first scene whose id is `scene_id`; NotFound "Scene does not exist." without
// a storyboard or such a scene.
Result<std::size_t> scene_index(const production::Production& p, std::string_view scene_id) {
    if (p.storyboard) {
        const auto& scenes = p.storyboard->scenes;
        for (std::size_t i = 0; i < scenes.size(); ++i)
            if (scenes[i].id == scene_id) return i;
    }
    return fail(AppError::not_found("Scene does not exist."));
}

std::uint32_t probed_pixels(const std::optional<std::int64_t>& value) {
    if (!value || *value <= 0) return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(*value, std::numeric_limits<std::uint32_t>::max()));
}

// The footage redo of one scene. The scene as it was is put back when the search ends in an
// error or was cancelled (a cancel that stopped its downloads can leave it finding nothing): the
// search removed its picture first, and the handler's end saves whatever the production holds.
// It is put back too whenever nothing was found and the scene had a picture: a redo that finds
// no better shot, or could not search (the picture editor refused, a download failed), keeps the
// picture it had, which may be a paid AI still. Only a scene without a picture becomes a graphic.
Result<assets::SceneRedo> redo_footage_keeping_scene(StageContext& ctx, std::size_t index,
                                                     const std::optional<std::string>& description) {
    auto& scenes = ctx.production.storyboard->scenes;
    const StoryScene before = scenes[index];
    auto own = TRY(own_media_candidates(ctx));
    scenes[index].asset.reset();
    auto redo = assets::redo_scene_footage(ctx, index, description, std::move(own));
    auto put_back = [&] {
        auto& now = ctx.production.storyboard->scenes;
        if (index < now.size()) now[index] = before;
    };
    if (!redo || ctx.job.cancel_requested()) {
        put_back();
        return fail(redo ? AppError::cancelled() : redo.error());
    }
    if (!redo->found && before.asset) put_back();
    return *redo;
}

// The message of a visual redo that found no shot.
std::string no_shot_message(const assets::SceneRedo& redo, bool kept_picture) {
    if (redo.failure)
        return fmt::format("No new shot: {} \u2013 the scene {}. Try again later.", *redo.failure,
                           kept_picture ? "keeps its picture" : "stays a motion graphic");
    return fmt::format("No shot with at least a {} % match was found \u2013 the scene {}. Try a different description.",
                       shot_match_threshold, kept_picture ? "keeps its picture" : "stays a motion graphic");
}

// A "user" or "generated" candidate is taken only as the production already holds it: its
// chosen picture, an extra shot, an alternative or a candidate of its own media. The page's
// address of such a candidate is never used.
struct HeldCandidate {
    AssetCandidate candidate;
    // The file a chosen picture or extra shot already has.
    std::optional<std::string> path;
};

Result<HeldCandidate> held_candidate(StageContext& ctx, std::string_view id) {
    if (ctx.production.storyboard) {
        for (const auto& scene : ctx.production.storyboard->scenes) {
            auto usable = [](const SceneAsset& asset) {
                std::error_code ec;
                return !asset.path.empty() && fs::is_regular_file(asset.path, ec);
            };
            if (scene.asset && scene.asset->candidate.id == id && usable(*scene.asset))
                return HeldCandidate{scene.asset->candidate, scene.asset->path};
            for (const auto& extra : scene.extra_assets)
                if (extra.candidate.id == id && usable(extra)) return HeldCandidate{extra.candidate, extra.path};
        }
        for (const auto& scene : ctx.production.storyboard->scenes) {
            if (scene.asset && scene.asset->candidate.id == id) return HeldCandidate{scene.asset->candidate, {}};
            for (const auto& extra : scene.extra_assets)
                if (extra.candidate.id == id) return HeldCandidate{extra.candidate, {}};
            for (const auto& alternative : scene.alternatives)
                if (alternative.id == id) return HeldCandidate{alternative, {}};
        }
    }
    const auto& settings = ctx.production.settings;
    if (!settings.user_asset_paths.empty() || !settings.user_video_urls.empty()) {
        for (auto& candidate : TRY(own_media_candidates(ctx)))
            if (candidate.id == id) return HeldCandidate{std::move(candidate), {}};
    }
    return fail(AppError::invalid("This shot does not belong to the production."));
}

// The scene asset of a file of the user's, allowed in the asset scope.
Result<SceneAsset> user_file_asset(AppState& state, std::string_view local_path) {
    auto ffprobe = TRY(settings::ffprobe_path(state));
    auto path = TRY(regular_user_file(local_path));
    auto probe = TRY(ffmpeg::probe_media_file(ffprobe, path));
    media::allow_in_asset_scope(path);
    bool still = is_still_picture_file(path, probe.duration_sec);
    auto candidate = user_file_candidate(path, still, probe.duration_sec, probe.width, probe.height);
    return SceneAsset{std::move(candidate), path.string(),       std::string(chosen_reason),
                      std::nullopt,         std::string("user"), std::nullopt};
}

// The scene asset of a chosen search result: downloaded into the shared asset cache, a foreign
// address only when the address guard admits it, a candidate of the user's or a generated one
// only as the production holds it.
Result<SceneAsset> chosen_candidate_asset(StageContext& ctx, const nlohmann::json& value) {
    auto& state = app_state_of(ctx.job);
    auto ffprobe = TRY(settings::ffprobe_path(state));
    auto read = production::asset_candidate_from_value(value);
    if (!read) return fail(AppError::invalid("Invalid candidate."));
    AssetCandidate candidate = std::move(*read);
    std::optional<std::string> path;
    if (candidate.provider == "user" || candidate.provider == "generated") {
        auto held = TRY(held_candidate(ctx, candidate.id));
        candidate = std::move(held.candidate);
        path = std::move(held.path);
    } else if (!cloud::is_standin_file_url(candidate.url)) {
        // Public addresses only, before anything is fetched; the stand-in's stock files lie on
        // its loopback origin, which the download lets through as the assets stage does.
        TRY(http::check_public_url(candidate.url));
    }
    if (!path) {
        auto cache = production::asset_cache_dir(state.data_dir);
        path = TRY(assets::download_asset_candidate(candidate, cache, ffprobe)).file.string();
    }
    return SceneAsset{std::move(candidate), std::move(*path),    std::string(chosen_reason),
                      std::nullopt,         std::string("user"), std::nullopt};
}

}  // namespace

// ---------------------------------------------------------------- edit

Status run_edit_job(StageContext& ctx, std::string_view instruction) {
    auto outcome = TRY(run_edit_instruction(ctx, instruction));
    if (outcome.applied.empty()) return {};

    if (outcome.needs_assets) TRY(run_stage_at(ctx, "assets", edit_assets_from, edit_voice_from));
    // A merge of short scenes in the assets stage can drop a recorded narration; the stage then
    // leaves the voice stale, and the preview would have a silent scene without a new voice-over.
    auto* voice = TRY(stage_record(ctx, "voice"));
    bool voice_stale = outcome.needs_assets && voice->status == "stale";
    if (outcome.needs_voice || voice_stale) {
        TRY(run_stage_at(ctx, "voice", edit_voice_from, edit_edit_from));
    } else if (!outcome.needs_assets && !outcome.needs_edit) {
        return {};
    }
    TRY(run_stage_at(ctx, "edit", edit_edit_from, edit_render_from));

    TRY(start_stage(ctx, "render", edit_render_from));
    auto render = TRY(render_production_video(ctx, "preview", "preview", edit_render_from, 1.0));
    jobs::append_job_log(ctx.job, "info",
                         fmt::format("Preview after edit: {} scenes new, {} from cache, encoder {}",
                                     render.scenes_rendered.size(), render.scenes_cached.size(), render.encoder));
    auto summary = join_summary_parts(std::string("Preview after edit ready"),
                                      rerendered_scenes_text(render.scenes_rendered.size()));
    TRY(finish_stage(ctx, "render", summary, false));
    // The render step set its render record as the job's result; the edit's outcome is the answer.
    jobs::set_job_result(ctx.job, production::edit_result_to_value(production::edit_result_of(outcome)));
    return {};
}

// ---------------------------------------------------------------- scene

Status run_scene_job(StageContext& ctx, std::string_view scene_id, std::string_view what,
                     const std::optional<std::string>& instruction) {
    auto& p = ctx.production;
    auto index = TRY(scene_index(p, scene_id));
    if (what != "visual" && what != "narration" && what != "all")
        return fail(AppError::invalid(fmt::format("Unknown option {}", what)));

    std::optional<std::string> description;
    if (instruction && !base::trim(*instruction).empty()) description = std::string(base::trim(*instruction));

    if (what == "visual") {
        const bool had_picture = p.storyboard->scenes[index].asset.has_value();
        auto redo = TRY(redo_footage_keeping_scene(ctx, index, description));
        if (!redo.found) {
            save_pipeline_production(ctx);
            return fail(AppError::other(no_shot_message(redo, had_picture)));
        }
        rebuild_credits(p);
        TRY(production::mark_stages_stale_from(p, "edit"));
        save_pipeline_production(ctx);
        return {};
    }

    auto styles = TRY(styles::list_all_styles(app_state_of(ctx.job)));
    auto wish = description.value_or("Rewrite this scene to make it stronger.");
    auto agent =
        agents::stage_agent_context(run_quality_profile(ctx), job_info_logger(ctx.job), job_cancel_requested(ctx.job));
    auto outcome =
        TRY(agents::plan_edit_operations(agent, p, styles, fmt::format("Only scene {}: {}", scene_id, wish)));
    jobs::set_job_result(ctx.job, production::edit_result_to_value(production::edit_result_of(outcome)));

    if (what == "all") {
        // The edit may have changed the storyboard; the scene is found by its id again.
        index = TRY(scene_index(p, scene_id));
        auto redo = TRY(redo_footage_keeping_scene(ctx, index, std::nullopt));
        if (!redo.found)
            jobs::append_job_log(ctx.job, "warn", no_shot_message(redo, p.storyboard->scenes[index].asset.has_value()));
        rebuild_credits(p);
    }
    TRY(production::mark_stages_stale_from(p, "voice"));
    save_pipeline_production(ctx);
    return {};
}

// ---------------------------------------------------------------- a chosen shot or file

bool is_still_picture_file(const fs::path& path, std::optional<double> probed_sec) {
    if (!probed_sec || !std::isfinite(*probed_sec) || *probed_sec < min_video_sec) return true;
    auto extension = path.extension().string();
    if (extension.empty()) return false;
    return base::is_one_of(still_extensions, base::ascii_lower(std::string_view(extension).substr(1)));
}

AssetCandidate user_file_candidate(const fs::path& path, bool still, std::optional<double> probed_sec,
                                   std::optional<std::int64_t> width, std::optional<std::int64_t> height) {
    AssetCandidate c;
    auto text = path.string();
    c.id = "user:" + base::sha256_hex(text);
    c.provider = "user";
    c.kind = still ? "image" : "video";
    c.width = probed_pixels(width);
    c.height = probed_pixels(height);
    if (!still) c.duration_sec = probed_sec;
    if (auto name = path.filename().string(); !name.empty()) c.title = name;
    c.license = std::string(user_licence);
    c.attribution_required = false;
    c.query = "user";
    return c;
}

Result<fs::path> regular_user_file(std::string_view text) {
    fs::path given(text);
    std::error_code ec;
    auto path = given.is_absolute() ? fs::canonical(given, ec) : fs::path();
    if (given.empty() || !given.is_absolute() || ec)
        return fail(AppError::not_found(fmt::format("File does not exist: {}", text)));
    // The canonical path names no link any more, so this is the file itself.
    auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return fail(AppError::invalid(fmt::format("Not a media file: {}", text)));
    return path;
}

Status run_asset_fetch_job(StageContext& ctx, std::string_view scene_id, const nlohmann::json& candidate,
                           const std::optional<std::string>& local_path) {
    auto& p = ctx.production;
    auto index = TRY(scene_index(p, scene_id));
    auto& state = app_state_of(ctx.job);
    SceneAsset asset;
    if (local_path)
        asset = TRY(user_file_asset(state, *local_path));
    else
        asset = TRY(chosen_candidate_asset(ctx, candidate));
    // A local file is allowed a second time here; harmless, and the one rule for every asset.
    media::allow_in_asset_scope(asset.path);
    const auto& kind = asset.candidate.kind;
    if (kind != "image" && kind != "video") return fail(AppError::invalid("Unsupported footage type."));

    auto& scene = p.storyboard->scenes.at(index);
    scene.asset_kind = kind;
    scene.asset = std::move(asset);
    scene.footage_note.reset();
    scene.visual_mode = "footage";
    rebuild_credits(p);
    TRY(production::mark_stages_stale_from(p, "edit"));
    save_pipeline_production(ctx);
    return {};
}

}  // namespace qb::runner
