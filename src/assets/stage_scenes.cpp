// The parts of the assets stage that need only this module: which scenes are searched, the
// search context every worker shares, how a worker's outcome is written into its scene, the
// archive category pool and the stage's summary. The stage's run itself lives above, where it
// can reach the pools, the user's own media and the AI pictures of the higher modules.
#include "assets/assets_stage.hpp"

#include <fmt/format.h>

#include "assets/archive_photos.hpp"
#include "assets/commons.hpp"
#include "assets/download.hpp"
#include "assets/stage_internal.hpp"
#include "assets/verified_search.hpp"
#include "base/text.hpp"
#include "production/store.hpp"
#include "production/style_bible.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"

namespace qb::assets {

namespace {

using pipeline::StageContext;
using stage_detail::has_visual_type;

// Applied to the prompt and to the research angle separately, so the topic can hold up to twice
// this length plus the dash between them.
constexpr std::size_t topic_text_chars = 300;

// The error_code overload makes an unreadable path count as a missing picture instead of throwing.
// A scene that still names an asset whose file is gone is therefore treated as having none.
bool picture_file_exists(const StoryScene& s) {
    if (!s.asset || s.asset->path.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(s.asset->path, ec);
}

}  // namespace

// A project without a style bible yields an empty era, which the searches treat as an unknown
// period.
std::string stage_detail::style_bible_era(const StageContext& ctx) {
    auto bible = production::load_style_bible(app_state_of(ctx.job).data_dir, ctx.production.id);
    return bible ? bible->era : std::string();
}

// Sorts scenes by the first branch that fits, so the order of the tests matters. Both flag lists
// run parallel to the scenes. Some scenes land in no group: a cinematic "samePlate" scene without
// a picture file is neither searched nor counted.
ScenePlan classify_scenes(std::span<const StoryScene> scenes, bool cinematic, bool own_material,
                          bool ai_stills_possible) {
    ScenePlan plan;
    plan.search.assign(scenes.size(), false);
    plan.own_material_only.assign(scenes.size(), false);
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const auto& s = scenes[i];
        auto search = [&](bool own_only) {
            plan.search[i] = true;
            plan.own_material_only[i] = own_only;
        };
        if (picture_file_exists(s)) {
            ++plan.kept;
        } else if (cinematic && s.cine) {
            const auto& source = s.cine->source;
            // A cinematic aiImage scene gets the full search when AI stills are impossible. When
            // they are possible and the user has own material, it is searched in that material
            // alone. The check of plan.search keeps the second test from narrowing a full search
            // already granted.
            if (source == "archivePhoto" || source == "footage" ||
                (source == "portrait" && !s.cine->visual_type.empty()) || (source == "aiImage" && !ai_stills_possible))
                search(false);
            if (own_material && !plan.search[i] && source == "aiImage") search(true);
        } else if (s.asset_kind == "graphic" && s.graphic) {
            ++plan.graphics;
        } else if (s.asset_kind == "aiImage" || s.asset_kind == "illustration") {
            if (own_material) search(true);
        } else {
            search(false);
        }
    }
    return plan;
}

// Joins the scene with its direct neighbours: index 0 of three scenes gives scenes 0 and 1, index
// 2 gives 1 and 2. A chosen picture's title replaces the planned visual, and an empty text still
// keeps its place between the separators.
std::string scene_neighbour_context(std::span<const StoryScene> scenes, std::size_t index) {
    std::string out;
    std::size_t first = index == 0 ? 0 : index - 1;
    for (std::size_t i = first; i <= index + 1 && i < scenes.size(); ++i) {
        const auto& s = scenes[i];
        std::string text = s.asset ? s.asset->candidate.title.value_or("") : s.visual;
        if (i != first) out += " | ";
        out += text;
    }
    return out;
}

// Fails when no ffprobe path can be had. The ids of all main and extra assets in the storyboard
// start out as used, so a shot is not picked twice; those of the excepted scene stay free unless
// another scene holds them too.
Result<std::unique_ptr<FootageContext>> build_assets_context(StageContext& ctx,
                                                             std::optional<std::size_t> excepted_scene,
                                                             std::vector<AssetCandidate> own) {
    const auto& p = ctx.production;
    std::set<std::string> used;
    if (p.storyboard) {
        const auto& scenes = p.storyboard->scenes;
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            // An empty optional equals no index, so without an excepted scene nothing is skipped.
            if (excepted_scene == i) continue;
            if (scenes[i].asset) used.insert(scenes[i].asset->candidate.id);
            for (const auto& extra : scenes[i].extra_assets) used.insert(extra.candidate.id);
        }
    }
    auto& state = app_state_of(ctx.job);
    auto ffprobe = TRY(settings::ffprobe_path(state));
    auto cache = production::asset_cache_dir(state.data_dir);
    auto profile = styles::resolve_quality_profile(settings::load_settings_pinned(state), p.settings.quality);
    auto angle = p.research ? std::string(base::first_scalars(p.research->angle, topic_text_chars)) : std::string();
    auto topic = fmt::format("{} \u2014 {}", base::first_scalars(p.prompt, topic_text_chars), angle);
    // Designated initialisers have to follow the order in which the fields are declared. The pool
    // candidates are not named here and start with their default.
    auto footage = std::unique_ptr<FootageContext>(new FootageContext{
        .job = ctx.job,
        .topic = std::move(topic),
        .settings = std::move(profile),
        .ffprobe = std::move(ffprobe),
        .asset_cache = std::move(cache),
        .own_candidates = std::move(own),
        .topic_candidates = {},
        .topic_pool_matches = {},
        .archive_category_pool = {},
        .used = UsedAssets(used),
        .scorer = {},
    });
    return footage;
}

// Returns true when a picture was written into the scene. Without a storyboard or with an index
// past its end nothing is changed; a miss does change the scene, although it also returns false.
bool apply_scene_footage(StageContext& ctx, std::size_t index, const FootageResult& result) {
    auto& p = ctx.production;
    if (!p.storyboard || index >= p.storyboard->scenes.size()) return false;
    auto& scene = p.storyboard->scenes[index];
    bool found = result.kind == FootageResult::Kind::found && result.choice && result.choice->asset;
    if (!found) {
        // A miss turns the scene into a graphic and drops its old pictures, so no stale shot stays
        // beside the note that explains the miss.
        scene.asset.reset();
        scene.asset_kind = "graphic";
        scene.visual_mode = "graphic";
        scene.extra_assets.clear();
        scene.footage_note = result.note;
        return false;
    }
    const auto& choice = *result.choice;
    scene.asset = choice.asset;
    scene.alternatives = choice.alternatives;
    scene.footage_note.reset();
    bool own = scene.asset->candidate.provider == "user";
    // The planned kind normally stays. It gives way when the scene was a graphic, for instance
    // after an earlier miss, or when the user's own file takes the place of an illustration or AI
    // picture.
    if (scene.asset_kind == "graphic" || (own && (scene.asset_kind == "illustration" || scene.asset_kind == "aiImage")))
        scene.asset_kind = choice.kind;
    // With the user's file in place the scene counts as footage, so classify_scenes gives it a
    // full search should that file disappear later.
    if (own && scene.cine && (scene.cine->source == "samePlate" || scene.cine->source == "aiImage"))
        scene.cine->source = "footage";
    return true;
}

// Archive photo scenes and the user's own files pass without a score. Anything else must be a
// video that reaches the minimum match; a missing score counts as 0, and a still from another
// provider fails.
bool meets_film_world_bar(const StoryScene& scene, const SceneAsset& asset) {
    if (scene.cine && scene.cine->source == "archivePhoto") return true;
    if (asset.candidate.provider == "user") return true;
    return asset.candidate.kind == "video" && asset.match_score.value_or(0) >= film_world_min_match;
}

// Zero counts leave no part and no separator: 3, 0 and 1 give two parts with one dot between them.
// All zeros give "No changes".
std::string assets_summary(std::size_t new_shots, std::size_t kept, std::size_t graphics) {
    std::string out;
    auto add = [&](std::size_t n, std::string_view one, std::string_view many) {
        if (n == 0) return;
        if (!out.empty()) out += " \u00b7 ";
        out += pipeline::counted_item(n, one, many);
    };
    add(new_shots, "new shot", "new shots");
    add(kept, "shot kept", "shots kept");
    add(graphics, "graphic scene", "graphic scenes");
    return out.empty() ? "No changes" : out;
}

// Searches once for the whole production, and only if at least one scene wants archive or footage
// material; otherwise it returns an empty pool without any request.
std::vector<AssetCandidate> build_archive_category_pool(StageContext& ctx, std::span<const StoryScene> scenes,
                                                        std::string_view era) {
    const StoryScene* first = nullptr;
    for (const auto& s : scenes)
        if (has_visual_type(s) && (s.cine->source == "archivePhoto" || s.cine->source == "footage")) {
            first = &s;
            break;
        }
    if (!first) return {};
    const auto& p = ctx.production;
    std::vector<std::string> terms;
    auto add = [&](std::string_view term) {
        if (!base::trim(term).empty()) terms.emplace_back(base::trim(term));
    };
    add(p.prompt);
    if (p.script) add(p.script->title);
    add(pipeline::recurring_query_words(scenes));
    // The era decides the year. Failing that, the first term with a year wins, in the order
    // prompt, script title, recurring words.
    auto year = extract_year(era);
    for (std::size_t i = 0; !year && i < terms.size(); ++i) year = extract_year(terms[i]);
    // The callback holds a plain pointer to the job, so it must not outlive this call's context.
    const auto* job = &ctx.job;
    return search_commons_category_pool(terms, year,
                                        [job](std::string_view line) { jobs::append_job_log(*job, "info", line); });
}

}  // namespace qb::assets
