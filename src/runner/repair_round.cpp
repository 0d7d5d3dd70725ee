// The repairs after the review of the finished video: the repair round of a film-style run (at
// most one repair, two reviews, the verdict in the quality record) and the repair itself, which
// takes out or replaces flagged graphics, finds another real shot for wrong footage and draws a
// new still for a wrong picture, putting the old picture back when none came.
#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "assets/assets_stage.hpp"
#include "base/text.hpp"
#include "cinematic/ai_stills.hpp"
#include "cinematic/clip_vision.hpp"
#include "cinematic/reviews.hpp"
#include "cinematic/style_bible.hpp"
#include "imagegen/clip_index.hpp"
#include "motion_design/component_rules.hpp"
#include "runner/runner.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::runner {

namespace fs = std::filesystem;

using assets::ShotRequest;
using pipeline::job_info_logger;
using pipeline::last_final_render;
using pipeline::run_quality_profile;
using pipeline::save_pipeline_production;
using pipeline::stage_record;
using pipeline::StageContext;

namespace {

// The assumed price of one new still. It is used to weigh repairs against the budget before
// anything is drawn; the cost reported afterwards comes from the actual spending.
constexpr double still_repair_usd = 0.02;
constexpr double default_repair_budget_usd = 0.1;
constexpr std::size_t verdict_reasons = 4;
constexpr std::size_t repair_prompt_chars = 160;

void repair_log(const StageContext& ctx, std::string_view text) { jobs::append_job_log(ctx.job, "info", text); }

// The quality record as an object to write into: none when the production has no record or one
// that is neither null nor an object; a null record becomes an empty object.
nlohmann::json* writable_qc(production::Production& p) {
    if (!p.qc) return nullptr;
    auto& value = p.qc->get();
    if (value.is_null()) value = nlohmann::json::object();
    return value.is_object() ? &value : nullptr;
}

// Gives one two-element array per removal, for example [["s3","bespoke"]], in the order the
// removals were recorded.
nlohmann::json removed_graphics_json(const RemovedGraphics& removed) {
    auto out = nlohmann::json::array();
    for (const auto& [scene, component] : removed) out.push_back(nlohmann::json::array({scene, component}));
    return out;
}

production::StoryScene* scene_by_id(production::Production& p, std::string_view id) {
    if (!p.storyboard) return nullptr;
    for (auto& scene : p.storyboard->scenes)
        if (scene.id == id) return &scene;
    return nullptr;
}

// Shortens a prompt for the log only, counted in Unicode characters so that none is cut in half.
// The scene itself gets the full prompt.
std::string cut_prompt(std::string_view text) { return std::string(base::first_scalars(text, repair_prompt_chars)); }

// True only for a generated video. A generated still, found footage and a scene without an asset
// are not clips, so they add no clip price to a repair.
bool is_ai_clip(const production::StoryScene& scene) {
    return scene.asset && scene.asset->candidate.kind == "video" && scene.asset->candidate.provider == "generated";
}

// What a new still replaces, kept so that the scene can go back when no still came. The asset
// kind and the plan's source are kept too: a scene whose real shot was not found is switched to
// a generated picture before its still is drawn.
struct PictureSnapshot {
    std::string scene_id;
    std::optional<production::SceneAsset> asset;
    std::string visual;
    std::string asset_kind;
    // Shot and source have no value when the scene had no film plan, which is different from a
    // plan with empty text; restore_snapshot writes them back only when they were really taken.
    std::optional<std::string> shot;
    std::optional<std::string> source;
};

PictureSnapshot snapshot_of(const production::StoryScene& scene) {
    PictureSnapshot snap{scene.id, scene.asset, scene.visual, scene.asset_kind, std::nullopt, std::nullopt};
    if (scene.cine) {
        snap.shot = scene.cine->shot;
        snap.source = scene.cine->source;
    }
    return snap;
}

// Undoes what draw_new_stills and the switch to a generated picture change. Alternatives and the
// found note are not part of it: the shot search changes them only for scenes it found a shot for,
// and those leave the picture list before any still is drawn.
void restore_snapshot(production::StoryScene& scene, const PictureSnapshot& snap) {
    scene.asset = snap.asset;
    scene.visual = snap.visual;
    scene.asset_kind = snap.asset_kind;
    if (scene.cine && snap.shot) scene.cine->shot = *snap.shot;
    if (scene.cine && snap.source) scene.cine->source = *snap.source;
}

// Another verified real shot for the wrong footage of the listed scenes; a scene the search
// finds nothing for is switched to a generated picture and stays in the picture list.
Status replace_real_shots(StageContext& ctx, std::vector<std::pair<std::string, std::string>>& pictures) {
    // Needs a storyboard, which the caller has checked. The requests hold indexes into this list,
    // so its order must not change before the answers are applied.
    auto& scenes = ctx.production.storyboard->scenes;
    std::vector<ShotRequest> requests;
    for (const auto& [id, prompt] : pictures) {
        auto it = std::find_if(scenes.begin(), scenes.end(), [&wanted = id](const auto& s) { return s.id == wanted; });
        // Only scenes with a planned visual type that now show real footage are searched again.
        // The others stay in the picture list untouched and go straight on to a new still.
        if (it == scenes.end() || !it->cine || it->cine->visual_type.empty() || !it->asset ||
            it->asset->candidate.provider == "generated")
            continue;
        // The prompt is copied into the request, because entries of the picture list are erased
        // further down while the requests are still in use.
        requests.push_back(ShotRequest{static_cast<std::size_t>(it - scenes.begin()), prompt});
    }
    if (requests.empty()) return {};
    auto found = TRY(assets::search_replacement_shots(ctx, requests, TRY(own_media_candidates(ctx))));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        auto& scene = scenes[requests[i].index];
        // Answers belong to requests by position; a missing one counts as nothing found. With s2
        // showing footage and s5 a generated picture, a hit for s2 leaves only s5 in the list, so
        // s2 gets no still on top of its new shot.
        if (i < found.size() && found[i]) {
            auto& shot = *found[i];
            scene.asset_kind = shot.asset.candidate.kind == "image" ? "image" : "video";
            scene.asset = std::move(shot.asset);
            scene.alternatives = std::move(shot.alternatives);
            if (scene.cine) scene.cine->found_note = shot.note.value_or("");
            std::erase_if(pictures, [&](const auto& entry) { return entry.first == scene.id; });
            repair_log(ctx, fmt::format("  {}: wrong shot for its line \u2192 another verified real shot", scene.id));
        } else {
            // The old asset stays in place here. draw_new_stills clears it, after it has settled
            // on the snapshot that can bring it back.
            scene.asset_kind = "aiImage";
            if (scene.cine) scene.cine->source = "aiImage";
        }
    }
    save_pipeline_production(ctx);
    return {};
}

// New stills for the scenes of the picture list; answers their cost with that of the clips
// made of them.
Result<double> draw_new_stills(StageContext& ctx, const std::vector<std::pair<std::string, std::string>>& pictures,
                               const std::vector<PictureSnapshot>& taken) {
    auto& state = app_state_of(ctx.job);
    auto profile = run_quality_profile(ctx);
    // Made before the stills, which are planned from it.
    cinematic::ensure_style_bible(ctx, profile);
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    // The path itself is not used here; the call only makes a missing ffprobe end the repair. Both
    // tools are looked up before the loop below clears a picture, so a missing one costs no scene
    // its asset.
    TRY(settings::ffprobe_path(state));

    std::vector<PictureSnapshot> snapshots;
    std::vector<std::pair<std::string, std::string>> notes;
    for (const auto& [id, prompt] : pictures) {
        auto* scene = scene_by_id(ctx.production, id);
        if (!scene) continue;
        auto kept =
            std::find_if(taken.begin(), taken.end(), [&wanted = id](const auto& s) { return s.scene_id == wanted; });
        // The caller's snapshot comes first, because it still holds the real footage of a scene
        // that the shot search has since switched. The scene's present state is used only when no
        // snapshot was handed in.
        snapshots.push_back(kept != taken.end() ? *kept : snapshot_of(*scene));
        // An empty asset is the mark by which the loop after the drawing recognises a scene that
        // got no still. Without the reset, the old picture would look like a new one.
        scene->asset.reset();
        scene->visual = prompt;
        if (scene->cine) scene->cine->shot = prompt;
        repair_log(ctx, fmt::format("  {}: wrong picture for its line \u2192 new still: {}", id, cut_prompt(prompt)));
        notes.emplace_back(id, std::string(review_picture_note));
    }

    auto stills = cinematic::redraw_noted_stills(ctx, profile, notes);
    std::size_t originals = 0;
    for (const auto& snap : snapshots) {
        auto* scene = scene_by_id(ctx.production, snap.scene_id);
        // The scene is looked up again by id after the drawing. One that has an asset now got its
        // still and keeps the new prompt; one without goes back to its snapshot and is counted as
        // an original kept.
        if (!scene || scene->asset) continue;
        restore_snapshot(*scene, snap);
        ++originals;
    }
    // Saved before the clips are made, so the new stills and the restored originals are on record
    // while that longer work runs.
    save_pipeline_production(ctx);
    auto clips = cinematic::produce_stage_ai_video_clips(ctx, profile, ffmpeg);
    repair_log(ctx, fmt::format("QC repair: {} new still(s){} \u2013 AI pictures \u2248 ${:.3f}, AI video \u2248 "
                                "${:.3f} ({} new clip(s))",
                                stills.new_images + stills.cached_images,
                                originals > 0 ? fmt::format(", {} original(s) kept", originals) : "", stills.usd,
                                clips.usd_spent, clips.new_clips));
    save_pipeline_production(ctx);
    return stills.usd + clips.usd_spent;
}

// A fallback entry counts only if it reads as a component and has a name. The caller reads it a
// second time to get the value, so the two reads must use the same type.
bool is_valid_component(const nlohmann::json& value) {
    auto read = json::read_value<production::ComponentSpec>(value);
    return read && !read->name.empty();
}

}  // namespace

std::string_view review_fix_kind_name(ReviewFixKind kind) {
    switch (kind) {
        case ReviewFixKind::WrongPicture: return "WrongPicture";
        case ReviewFixKind::BrokenGraphic: return "BrokenGraphic";
        case ReviewFixKind::StrayGraphic: return "StrayGraphic";
    }
    return "WrongPicture";
}

// Gives "s3 BrokenGraphic chart", or just "s3 WrongPicture" when the entry names no component.
std::string describe_review_fix(const ReviewFix& fix) {
    auto out = fmt::format("{} {}", fix.scene_id, review_fix_kind_name(fix.kind));
    if (!fix.component.empty()) out += " " + fix.component;
    return out;
}

// Leaves the parsing of the answer and the budget to parse_review_fixes and translates its kinds
// into the runner's own. Everything that is neither a replacement nor a removal of a graphic
// becomes WrongPicture, so a kind added over there would be handled as a picture until it gets its
// own case here.
std::vector<ReviewFix> review_fixes_of(const nlohmann::json& answer, const production::Production& production,
                                       double budget_usd,
                                       const std::function<double(const production::StoryScene&)>& cost) {
    std::vector<ReviewFix> fixes;
    for (auto& fix : cinematic::parse_review_fixes(answer, production, budget_usd, cost)) {
        auto kind = fix.kind == cinematic::FixKind::replaceGraphic  ? ReviewFixKind::BrokenGraphic
                    : fix.kind == cinematic::FixKind::removeGraphic ? ReviewFixKind::StrayGraphic
                                                                    : ReviewFixKind::WrongPicture;
        fixes.push_back({std::move(fix.scene_id), std::move(fix.component), std::move(fix.prompt), kind});
    }
    return fixes;
}

// A scene showing a generated clip needs a new still and a new clip, so the price of its last clip
// is added. The list is walked from the back: entries of 0.10 and then 0.25 for the scene give
// 0.02 + 0.25 = 0.27. Without an entry, or for a scene that shows no clip, the estimate is 0.02.
double review_repair_picture_cost(const production::StoryScene& scene, std::span<const imagegen::ClipEntry> clips) {
    double usd = still_repair_usd;
    if (!is_ai_clip(scene)) return usd;
    for (auto it = clips.rbegin(); it != clips.rend(); ++it)
        if (it->scene_id == scene.id) return usd + it->usd;
    return usd;
}

// Sets the "needsAttention" mark for scores 1 to 6 and takes it away for any other score, 0
// included. A production without a quality record gets none here, while a null record becomes an
// object only when a mark is written. The mark holds the first four problems at most, and a null
// verdict when the answer has none.
void parse_review_verdict(production::Production& production, const nlohmann::json& review, std::int64_t score) {
    if (!production.qc) return;
    if (score < 1 || score > 6) {
        if (production.qc->get().is_object()) production.qc->get().erase("needsAttention");
        return;
    }
    auto* qc = writable_qc(production);
    if (!qc) return;
    auto reasons = nlohmann::json::array();
    if (review.is_object()) {
        auto problems = review.find("problems");
        if (problems != review.end() && problems->is_array())
            for (std::size_t i = 0; i < problems->size() && i < verdict_reasons; ++i) reasons.push_back((*problems)[i]);
    }
    nlohmann::json verdict;
    if (review.is_object())
        if (auto it = review.find("verdict"); it != review.end()) verdict = *it;
    (*qc)["needsAttention"] = {{"score", score}, {"verdict", verdict}, {"reasons", reasons}};
}

// Takes the flagged components out of a scene in three steps whose order matters: bespoke
// animations are unfolded into their stored fallback, some graphics are turned into titles, and
// whatever still has a flagged name is erased. Fallback components thus pass through the same
// checks as the rest.
void remove_flagged_graphics(production::StoryScene& scene, const std::set<std::string>& flagged,
                             const std::function<std::optional<std::string>(std::string_view name)>& layout_hint) {
    auto& components = scene.components;
    // Worked out before the list changes, since unfolding could alter the answer. In such a scene
    // each flagged graphic other than a film title is offered a title in its place, whatever its
    // layout, so that the scene does not end up empty.
    bool graphic_only =
        scene.visual_mode == "graphic" &&
        std::none_of(components.begin(), components.end(), [](const auto& c) { return c.name == "cinematicPlate"; });
    if (flagged.contains("bespoke")) {
        std::vector<production::ComponentSpec> unfolded;
        for (auto& component : components) {
            std::vector<production::ComponentSpec> fallback;
            const auto& props = component.props.get();
            if (component.name == "bespoke" && props.is_object())
                if (auto it = props.find("__fallback"); it != props.end() && it->is_array())
                    for (const auto& item : *it)
                        if (is_valid_component(item))
                            fallback.push_back(*json::read_value<production::ComponentSpec>(item));
            // A bespoke animation without a usable fallback stays for now; the later steps replace
            // or erase it, as its name is flagged. With two stored components, one of them
            // nameless, the animation gives way to the single valid one at the same position.
            if (fallback.empty())
                unfolded.push_back(std::move(component));
            else
                unfolded.insert(unfolded.end(), fallback.begin(), fallback.end());
        }
        components = std::move(unfolded);
    }
    for (auto& component : components) {
        // A flagged film title is not rebuilt into another title but left for the erase below.
        if (!flagged.contains(component.name) || component.name == "filmTitle") continue;
        bool replace = graphic_only || (component.name != "ambientBackdrop" && layout_hint &&
                                        layout_hint(component.name) == "fullscreen-graphic");
        if (!replace) continue;
        // When no title can be made, the component keeps its flagged name and the erase below
        // removes it.
        if (auto title = pipeline::film_title_from_component(component)) component = std::move(*title);
    }
    std::erase_if(components, [&](const auto& c) { return flagged.contains(c.name); });
    // A backdrop left over by itself is cleared as well. The test is also true for an empty list,
    // where clearing changes nothing.
    if (std::all_of(components.begin(), components.end(), [](const auto& c) { return c.name == "ambientBackdrop"; }))
        components.clear();
}

// Records the flagged graphics, replaces wrong pictures, runs the motion design and only then
// takes the graphics out. The caller's list grows with every graphic named and is applied as a
// whole at the end. The cost answered covers new stills and clips, not the shot search or the
// design.
Result<double> repair_graphics_and_shots(StageContext& ctx, std::span<const ReviewFix> fixes,
                                         RemovedGraphics& removed) {
    for (const auto& fix : fixes) {
        if (fix.kind == ReviewFixKind::WrongPicture) continue;
        // Only noted at this point. Taken out now, the graphic could come back with the design
        // step further down.
        removed.emplace_back(fix.scene_id, fix.component);
        repair_log(ctx, fmt::format("  {}: graphic {} {}", fix.scene_id, fix.component,
                                    fix.kind == ReviewFixKind::BrokenGraphic
                                        ? "renders broken \u2013 replaced by a plain title (overlays: switched off)"
                                        : "does not belong over this picture \u2013 removed"));
    }

    std::vector<std::pair<std::string, std::string>> pictures;
    for (const auto& fix : fixes)
        if (fix.kind == ReviewFixKind::WrongPicture) pictures.emplace_back(fix.scene_id, fix.prompt);

    double cost = 0.0;
    if (!pictures.empty() && ctx.production.storyboard) {
        // Taken before the shot search, which may switch a scene to a generated picture.
        std::vector<PictureSnapshot> taken;
        for (const auto& entry : pictures)
            if (auto* scene = scene_by_id(ctx.production, entry.first)) taken.push_back(snapshot_of(*scene));
        TRY(replace_real_shots(ctx, pictures));
        // Asked a second time because replace_real_shots erases every scene it found footage for.
        // If all were found, nothing is drawn and the cost stays 0.
        if (!pictures.empty()) cost = TRY(draw_new_stills(ctx, pictures, taken));
    }

    auto style = TRY(load_style_with_lessons(ctx));
    // Runs before the removal below, because a new design writes the scenes' components and would
    // undo it.
    pipeline::run_motion_design_step(ctx, style);
    if (ctx.production.storyboard) {
        const std::function<std::optional<std::string>(std::string_view)> hint = [](std::string_view name) {
            return motion_design::component_layout_hint(name);
        };
        for (auto& scene : ctx.production.storyboard->scenes) {
            // Collects the names flagged for this scene. As a set it holds a component named twice
            // just once, and the flag applies to every component of that name in the scene, not to
            // one instance.
            std::set<std::string> flagged;
            for (const auto& [id, component] : removed)
                if (id == scene.id) flagged.insert(component);
            if (!flagged.empty()) remove_flagged_graphics(scene, flagged, hint);
        }
    }
    save_pipeline_production(ctx);
    return cost;
}

// Runs the edit stage again while review and render both read as running. The edit's result is
// held back until the render record is set, so success and failure both pass that line. The
// review's record is still "running" on return; run_repair_round puts it back after the new
// render.
Status rerun_edit_for_review(StageContext& ctx) {
    // Stages that are running are left as they are by the edit's marking of what it outdates.
    TRY(stage_record(ctx, "review"))->status = "running";
    TRY(stage_record(ctx, "render"))->status = "running";
    auto edited = run_edit_stage_with_credits(ctx);
    // A failed re-edit leaves the run's render as it was, not a step that seems to be running.
    TRY(stage_record(ctx, "render"))->status = "done";
    if (!edited) return edited;
    save_pipeline_production(ctx);
    return {};
}

// The loop passes at most twice. A first score of 1 to 6 with something to repair leads to repair,
// edit, render and a second look, after which it ends whatever the score. A run scored 5 and then
// 8 stores coherenceRounds 0, then 1, and ends without a mark; 5 and then 6 ends with one.
Status run_repair_round(StageContext& ctx, const fs::path& ffmpeg, double progress) {
    auto& p = ctx.production;
    auto profile = run_quality_profile(ctx);
    double budget = profile.quality_profile ? profile.quality_profile->repair_budget_usd : default_repair_budget_usd;
    // The mark of an earlier run is dropped at the start, so a round that ends without an answer
    // does not leave an outdated one behind.
    if (p.qc && p.qc->get().is_object()) p.qc->get().erase("needsAttention");

    std::optional<json::Any> last_review;
    std::uint64_t rounds = 0;
    double total_cost = 0.0;
    RemovedGraphics removed;
    bool first_pass = true;
    // Whether the round rendered a final that the reviewer then could not look at.
    bool repaired_unreviewed = false;
    auto log = job_info_logger(ctx.job);
    auto agent = agents::job_agent_context(ctx.job, profile);
    while (true) {
        // Without a final render there is nothing to look at; the round ends and writes no
        // verdict.
        const auto* reviewed = last_final_render(p.renders);
        if (!reviewed) break;
        fs::path video(reviewed->path);
        // Copied, because the pointer leads into the production's render list, which the new
        // render may change. The repaired video is rendered with this same profile.
        std::string profile_id = reviewed->profile_id;
        auto answer = cinematic::review_finished_video(agent, p, video, ffmpeg, log);
        // A review that a cancel cut short gave no answer; the job ends cancelled, not ready.
        TRY(ctx.job.check_cancel());
        if (!answer) {
            // No answer on the first pass leaves the run as it was; on the second it means a new
            // final exists that nobody has judged, which is settled after the loop.
            repaired_unreviewed = !first_pass;
            break;
        }
        auto score = cinematic::parse_score(answer->get());
        if (auto* qc = writable_qc(p)) {
            (*qc)["coherence"] = answer->get();
            (*qc)["coherenceRounds"] = rounds;
        }
        last_review = std::move(answer);
        save_pipeline_production(ctx);
        // A score of 7 or more is good enough, and 0 is not taken as a judgement to repair by. On
        // the second pass every score ends the loop, which is what limits a run to one repair.
        if (score >= 7 || score == 0 || !first_pass) {
            if (!first_pass)
                repair_log(ctx, fmt::format("Final review after the repair round: {}/10, repairs \u2248 ${:.3f}", score,
                                            total_cost));
            break;
        }

        // Read afresh from the production's clip folder, so the price of replacing a generated
        // clip comes from the clips on record.
        auto clips =
            imagegen::load_clip_index(imagegen::production_clips_dir(app_state_of(ctx.job).data_dir, p.id)).clips;
        auto fixes = review_fixes_of(last_review->get(), p, budget, [&clips](const production::StoryScene& scene) {
            return review_repair_picture_cost(scene, clips);
        });
        if (fixes.empty()) {
            repair_log(ctx, fmt::format("Final review {}/10 \u2013 nothing that can be repaired automatically", score));
            break;
        }
        std::vector<std::string> descriptions;
        for (const auto& fix : fixes) descriptions.push_back(describe_review_fix(fix));
        repair_log(ctx, fmt::format("QC repair: {} fix(es) \u2013 {}", fixes.size(), fmt::join(descriptions, ", ")));

        auto cost = TRY(repair_graphics_and_shots(ctx, fixes, removed));
        total_cost += cost;
        // The edit stage marks the render and the review stale; the round belongs to the review,
        // whose record keeps the status it had, so that a repaired run still ends finished.
        auto review_status = TRY(stage_record(ctx, "review"))->status;
        TRY(rerun_edit_for_review(ctx));
        auto info = TRY(pipeline::render_production_video(ctx, "final", profile_id, progress, progress));
        TRY(stage_record(ctx, "render"))->status = "done";
        TRY(stage_record(ctx, "review"))->status = review_status;
        repair_log(ctx, fmt::format("QC repair: AI \u2248 ${:.3f}, re-rendered {} scene(s), {} from cache", cost,
                                    info.scenes_rendered.size(), info.scenes_cached.size()));
        // The record is fetched again after edit and render rather than kept from before the
        // repair.
        if (auto* qc = writable_qc(p)) (*qc)["removedGraphics"] = removed_graphics_json(removed);
        save_pipeline_production(ctx);
        rounds = 1;
        first_pass = false;
    }

    if (repaired_unreviewed) {
        // The verdict at hand is of the video before the repair: the repaired one must not read as
        // reviewed. An outdated review stage makes the production a draft whose page says that
        // its final is newer than its review.
        TRY(stage_record(ctx, "review"))->status = "stale";
        if (p.qc && p.qc->get().is_object()) p.qc->get().erase("needsAttention");
        repair_log(ctx, "The repaired video could not be reviewed again \u2013 its review is from the version before.");
    } else if (last_review) {
        auto score = cinematic::parse_score(last_review->get());
        // Reached also without a repair: a score of 1 to 6 with nothing to repair still marks the
        // video. After a repair the answer at hand is the second one.
        parse_review_verdict(p, last_review->get(), score);
        if (p.qc && p.qc->get().is_object()) {
            // The mark's presence tells whether the score fell between 1 and 6, so the range is
            // tested in parse_review_verdict alone and this message follows it.
            auto it = p.qc->get().find("needsAttention");
            if (it != p.qc->get().end() && it->is_object())
                repair_log(ctx, fmt::format("Quality gate: {}/10 after the automatic repair \u2013 the video is marked "
                                            "\"needs attention\" (see Review), not ready",
                                            score));
        }
    }
    // Every way out of the loop leads here, so the mark and a stale status are saved even when no
    // repair took place.
    save_pipeline_production(ctx);
    return {};
}

}  // namespace qb::runner
