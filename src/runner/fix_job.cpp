// The fix job ("Fix & re-render"): the review of the finished video planned into fixes, new
// pictures judged against the old ones, graphics repaired, AI clip starts moved past their jump,
// the user's instruction applied, and the video edited, rendered, measured and reviewed again. A
// new version that scores lower than the old one is rejected: the production goes back to its
// state before the job and the new render only stays on disk.
#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "cinematic/ai_stills.hpp"
#include "cinematic/clip_vision.hpp"
#include "cinematic/reviews.hpp"
#include "cinematic/style_bible.hpp"
#include "cost/cost.hpp"
#include "imagegen/clip_index.hpp"
#include "runner/runner.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::runner {

namespace fs = std::filesystem;

using pipeline::finish_stage;
using pipeline::format_duration_text;
using pipeline::job_info_logger;
using pipeline::join_summary_parts;
using pipeline::last_final_render;
using pipeline::run_quality_profile;
using pipeline::save_pipeline_production;
using pipeline::stage_record;
using pipeline::StageContext;
using pipeline::start_stage;

namespace {

// Flat amounts that are added to the job's running total when a call is made; they are not read
// from what the call reports. This one counts once per picture, however many drawings follow.
constexpr double prompt_usd = 0.012;
constexpr double judgement_usd = 0.015;
constexpr double final_review_usd = 0.03;
// When a clip's start is moved, measured cuts earlier than this are dropped from its list and the
// new start takes their place.
constexpr double kept_cut_sec = 0.8;
// Widens a flash's range on both sides before the new video's flashes are compared with it.
constexpr double flash_margin_sec = 0.15;
// Counted in Unicode scalars, not bytes, and cut from the end of the prompt.
constexpr std::size_t max_prompt_chars = 1400;
// Shared by all pictures of one job, not granted per picture: if five first drawings fail, only
// the first two of those scenes get a second one.
constexpr std::uint32_t max_second_attempts = 2;

void fix_log(const StageContext& ctx, std::string_view text) { jobs::append_job_log(ctx.job, "info", text); }

// Labels are compared as plain text, so two fixes with the same wording share one entry.
void add_once(std::vector<std::string>& list, const std::string& label) {
    if (std::find(list.begin(), list.end(), label) == list.end()) list.push_back(label);
}

Status cancelled_check(const StageContext& ctx) {
    if (ctx.job.cancel_requested()) return fail(AppError::cancelled());
    return {};
}

// The pointer leads into the storyboard's scene list, so it holds only while that list is not
// rebuilt. The picture step therefore looks the scene up again after each call that is handed the
// whole context.
production::StoryScene* find_scene(production::Production& p, std::string_view id) {
    if (!p.storyboard) return nullptr;
    for (auto& scene : p.storyboard->scenes)
        if (scene.id == id) return &scene;
    return nullptr;
}

bool shows_ai_clip(const production::StoryScene& scene) {
    return scene.asset && scene.asset->candidate.kind == "video" && scene.asset->candidate.provider == "generated";
}

// The pairs already stored as "removedGraphics"; an empty list when the key is missing or not a
// list of [sceneId, component] texts.
RemovedGraphics stored_removed_graphics(const production::Production& p) {
    RemovedGraphics out;
    if (!p.qc || !p.qc->get().is_object()) return out;
    auto it = p.qc->get().find("removedGraphics");
    if (it == p.qc->get().end() || !it->is_array()) return out;
    for (const auto& pair : *it) {
        // One malformed pair discards the pairs read before it as well, so the result is the full
        // list or nothing.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return {};
        out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return out;
}

// The whole text must be a number: "1.25" gives 1.25, while "1.25 s", an empty text or a
// non-finite value gives 0.0.
double seconds_of(std::string_view text) {
    auto trimmed = base::trim(text);
    double value = 0.0;
    auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (ec != std::errc() || end != trimmed.data() + trimmed.size() || !std::isfinite(value)) return 0.0;
    return value;
}

// A fix whose success is known only once the new render has been measured. The label is the text
// under which it is then listed as fixed or not fixed.
struct FlashCheck {
    std::string scene_id;
    std::pair<double, double> range;
    std::string label;
};

// Tests whether a measured flash in the same scene overlaps the widened range. A range of 4.0 to
// 4.2 s becomes 3.85 to 4.35 s, so a flash at 4.3 s still counts and one at 4.5 s does not. An
// issue without an end is taken as a single moment, and one without a start is passed over.
bool flash_still_measured(const production::QcReport& report, const FlashCheck& check) {
    double from = check.range.first - flash_margin_sec;
    double to = check.range.second + flash_margin_sec;
    for (const auto& issue : report.issues) {
        if (issue.code != "flash" || issue.scene_id != check.scene_id || !issue.start) continue;
        double start = *issue.start;
        double end = issue.end.value_or(start);
        if (start <= to && end >= from) return true;
    }
    return false;
}

// A missing score becomes JSON null, so the key is present in the record either way.
nlohmann::json score_value(const std::optional<std::int64_t>& score) {
    return score ? nlohmann::json(*score) : nlohmann::json();
}

// The old picture a new one is compared with: an AI clip's still from the clip index, else the
// scene's own file.
std::optional<fs::path> picture_a(const production::StoryScene& scene, std::span<const imagegen::ClipEntry> clips) {
    if (!scene.asset) return std::nullopt;
    std::string path;
    if (scene.asset->candidate.kind == "video") {
        // A video without an entry in the clip index leaves the path empty, and the scene then has
        // no old picture to compare with.
        auto it = std::find_if(clips.begin(), clips.end(), [&](const auto& c) { return c.scene_id == scene.id; });
        if (it != clips.end()) path = it->image;
    } else {
        path = scene.asset->path;
    }
    // With the error code, a path that cannot be checked counts as missing instead of throwing.
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return std::nullopt;
    return fs::path(path);
}

}  // namespace

// Each planned picture gets a prompt built from the complaint and up to two drawings, each judged
// against the old picture. An accepted drawing stays in the production; otherwise the scene is put
// back from `snapshot`, which must therefore date from before this step. The fix's text lands in
// `fixed` or `not_fixed`, and a scene that no longer exists is passed over.
Result<PictureStepOutcome> replace_wrong_pictures(StageContext& ctx, const settings::AppSettings& profile,
                                                  const fs::path& ffmpeg, std::span<const edit::PlannedFix> actions,
                                                  const production::Production& snapshot,
                                                  std::vector<std::string>& fixed,
                                                  std::vector<std::string>& not_fixed) {
    PictureStepOutcome outcome;
    if (actions.empty()) return outcome;
    TRY(cancelled_check(ctx));
    jobs::set_job_progress(ctx.job, 0.08, "New pictures for what the review found");
    // Made before the first still, so that every attempt plans from the same bible.
    cinematic::ensure_style_bible(ctx, profile);
    // Read once before any redraw, so the old stills are looked up in the index as it stood when
    // the step began.
    auto clips =
        imagegen::load_clip_index(imagegen::production_clips_dir(app_state_of(ctx.job).data_dir, ctx.production.id))
            .clips;
    auto agent = agents::job_agent_context(ctx.job, profile);

    std::uint32_t second_attempts = 0;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const auto& action = actions[i];
        TRY(cancelled_check(ctx));
        // The step covers 0.08 up to 0.38 of the job: with three pictures the bar stands at 0.08,
        // 0.18 and 0.28 as each begins.
        jobs::set_job_progress(ctx.job, 0.08 + 0.3 * static_cast<double>(i) / static_cast<double>(actions.size()),
                               fmt::format("Scene {}: new picture", action.scene_no));
        auto* scene = find_scene(ctx.production, action.scene_id);
        if (!scene) continue;
        auto old = picture_a(*scene, clips);
        // The judgement needs two pictures, so without an old one nothing is drawn or spent and
        // the fix is listed as not done.
        if (!old) {
            add_once(not_fixed, action.text);
            continue;
        }
        // The planned film shot describes the picture when it has text; otherwise the scene's
        // general visual does.
        std::string description =
            scene->cine && !base::trim(scene->cine->shot).empty() ? scene->cine->shot : scene->visual;
        // What the reviewer said, else the picture the fix starts from.
        std::string complaint = !base::trim(action.reasons).empty() ? action.reasons : action.detail;
        auto prompt = edit::build_picture_prompt(agent, ffmpeg, description, complaint, *old);
        outcome.usd += prompt_usd;

        bool accepted = false;
        // The first drawing uses the profile's own quality, the second "medium".
        const std::string qualities[] = {profile.ai_image_quality, "medium"};
        for (std::size_t attempt = 0; attempt < 2 && !accepted; ++attempt) {
            if (attempt == 1) {
                // Leaving the loop here still reaches the restore below, so the scene does not
                // keep the rejected drawing.
                if (second_attempts >= max_second_attempts) break;
                ++second_attempts;
            }
            const auto& quality = qualities[attempt];
            // The old asset is cleared first, so that an asset found after the redraw is known to
            // be new. The prompt goes into both the visual and the film shot, the two places a
            // scene's description is read from above.
            if (auto* s = find_scene(ctx.production, action.scene_id)) {
                s->asset.reset();
                s->visual = prompt;
                if (s->cine) s->cine->shot = prompt;
            }
            // A copy, so that this attempt's quality does not carry over to the next attempt or
            // picture.
            auto attempt_profile = profile;
            attempt_profile.ai_image_quality = quality;
            std::pair<std::string, std::string> note{action.scene_id, std::string(review_picture_note)};
            outcome.usd += cinematic::redraw_noted_stills(ctx, attempt_profile, std::span(&note, 1)).usd;
            auto* drawn = find_scene(ctx.production, action.scene_id);
            // No asset, or the old file again, means there is nothing to judge. The attempt is
            // used up without the cost of a judgement.
            if (!drawn || !drawn->asset || fs::path(drawn->asset->path) == *old) continue;
            auto verdict =
                edit::judge_replacement_picture(agent, ffmpeg, *old, fs::path(drawn->asset->path), complaint);
            outcome.usd += judgement_usd;
            // No verdict counts as not accepted. After the first attempt the loop goes on to the
            // second with the prompt unchanged, as there is no reason to add to it.
            if (!verdict) {
                fix_log(ctx, fmt::format("  Scene {}: the picture check did not answer \u2013 keeping the old picture",
                                         action.scene_no));
                continue;
            }
            if (verdict->accepted) {
                fix_log(ctx, fmt::format("  Scene {}: new picture accepted ({}) \u2013 {}", action.scene_no, quality,
                                         verdict->why));
                add_once(fixed, action.text);
                ++outcome.accepted;
                accepted = true;
                // Saved picture by picture, before the cancel check of the next one can end the
                // step.
                save_pipeline_production(ctx);
                break;
            }
            fix_log(ctx, fmt::format("  Scene {}: new picture rejected ({}) \u2013 {}", action.scene_no, quality,
                                     verdict->why));
            // Only the first rejection extends the prompt, since no drawing follows the second.
            // The judge's reason is appended after "Make sure:".
            if (attempt == 0 && !verdict->why.empty())
                prompt = std::string(
                    base::first_scalars(fmt::format("{} Make sure: {}", prompt, verdict->why), max_prompt_chars));
        }
        if (accepted) continue;
        // The whole scene is copied back, which undoes the cleared asset and the rewritten visual
        // and shot in one go.
        if (auto* now = find_scene(ctx.production, action.scene_id); now && snapshot.storyboard) {
            for (const auto& before : snapshot.storyboard->scenes)
                if (before.id == action.scene_id) {
                    *now = before;
                    break;
                }
        }
        add_once(not_fixed, action.text);
        save_pipeline_production(ctx);
    }
    return outcome;
}

// Changes the production in place, in a fixed order: pictures, clips, clip starts, graphics, the
// user's instruction, then edit, render and review. Fixes to flashes are settled only by measuring
// the new render. The scores of the old and new version then decide whether the result stays or
// the production returns to the snapshot.
Status fix_and_rerender(StageContext& ctx, const std::optional<std::string>& instruction) {
    auto& state = app_state_of(ctx.job);
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    auto ffprobe = TRY(settings::ffprobe_path(state));
    auto& p = ctx.production;
    const auto* reviewed = last_final_render(p.renders);
    if (!reviewed) return fail(AppError::invalid("Nothing to fix \u2013 the video has not been rendered yet."));
    // Copied out now, because `reviewed` refers to the production's render list, which changes
    // once the new render is added.
    fs::path old_video(reviewed->path);
    std::string profile_id = reviewed->profile_id;

    // Taken before the first stage is started or anything is changed. It serves both to restore
    // single scenes after rejected pictures and to roll back the whole production at the end.
    const production::Production snapshot = p;
    // Counted before the picture step, which clears assets and would make a scene drop out of the
    // count. Three scenes with AI clips give a cap of three.
    std::uint32_t clip_scenes = 0;
    if (p.storyboard)
        for (const auto& scene : p.storyboard->scenes)
            if (shows_ai_clip(scene)) ++clip_scenes;
    ctx.ai_clip_cap = clip_scenes;

    auto profile = run_quality_profile(ctx);
    auto removed = stored_removed_graphics(p);
    // In "mixed" mode the new video gets no review, so it has no score and the rollback below
    // cannot happen.
    bool cinematic = p.settings.visual_mode != "mixed";
    // Fails only when the job was cancelled; a review without an answer comes back as an empty
    // value and the job goes on.
    auto review_video = [&](const fs::path& video) -> Result<std::optional<json::Any>> {
        auto answer = cinematic::review_finished_video(agents::job_agent_context(ctx.job, profile), p, video, ffmpeg,
                                                       job_info_logger(ctx.job));
        // A review that a cancel cut short gave no answer; the job ends cancelled.
        TRY(ctx.job.check_cancel());
        return answer;
    };
    auto score_of = [&](const std::optional<json::Any>& answer) -> std::optional<std::int64_t> {
        if (!answer) return std::nullopt;
        return edit::review_score_from_json(answer->get());
    };

    TRY(start_stage(ctx, "review", 0.02));
    std::optional<json::Any> review;
    // A stored review is reused, and the old video is reviewed again only when there is none.
    if (p.qc && p.qc->get().is_object())
        if (auto it = p.qc->get().find("coherence"); it != p.qc->get().end() && it->is_object()) review = *it;
    if (!review && cinematic) {
        jobs::set_job_progress(ctx.job, 0.05, "Reviewing the video");
        review = TRY(review_video(old_video));
    }
    auto prev_score = score_of(review);

    // Points into `review`, which must stay unchanged while the plan is made. The later review
    // goes into its own variable.
    const auto* review_json = review ? &review->get() : nullptr;
    auto plan = edit::fix_scenes(p, review_json, &profile, fix_sources(p, review_json, &profile, state.data_dir));
    // One entry per finding, so a scene with two findings appears twice.
    std::vector<std::string> review_scene_ids;
    for (const auto& finding : plan.findings)
        if (finding.source == "review" && finding.scene_id) review_scene_ids.push_back(*finding.scene_id);
    if (!plan.fixes.empty()) {
        std::vector<std::string> labels;
        for (const auto& action : plan.fixes) labels.push_back(action.text);
        fix_log(ctx, fmt::format("Fix & re-render: {} fix(es) \u2013 {}", plan.fixes.size(), fmt::join(labels, "; ")));
    }

    std::vector<std::string> fixed;
    std::vector<std::string> not_fixed;
    std::vector<FlashCheck> flashes;
    double usd = 0.0;

    // Pictures come first because the AI clips are made after them, and only when at least one new
    // picture was accepted.
    std::vector<edit::PlannedFix> pictures;
    for (const auto& action : plan.fixes)
        if (action.kind_code == edit::FixKind::newPicture) pictures.push_back(action);
    auto picture_step = TRY(replace_wrong_pictures(ctx, profile, ffmpeg, pictures, snapshot, fixed, not_fixed));
    usd += picture_step.usd;
    if (picture_step.accepted > 0) usd += cinematic::produce_stage_ai_video_clips(ctx, profile, ffmpeg).usd_spent;

    // The new start is stored as a cut, which the edit builder keeps a clip's in-point clear of.
    // With cuts at 0.3 and 2.1 s and a new start of 0.5 s the list becomes 2.1 and 0.5. Because
    // the list is then set, the edit stage does not measure this clip again and overwrite it.
    for (const auto& action : plan.fixes) {
        if (action.kind_code != edit::FixKind::trimClip) continue;
        auto* scene = find_scene(p, action.scene_id);
        if (!scene || !scene->asset) continue;
        // The clip's new start in seconds, as text.
        double start = seconds_of(action.detail);
        std::vector<double> cuts;
        for (double t : scene->asset->cuts.value_or(std::vector<double>{}))
            if (t >= kept_cut_sec) cuts.push_back(t);
        cuts.push_back(start);
        scene->asset->cuts = std::move(cuts);
        fix_log(ctx,
                fmt::format("  {}: AI clip starts at {:.2f} s (skips the jump in its first frames)", scene->id, start));
        if (action.issue_span) flashes.push_back({action.scene_id, *action.issue_span, action.text});
    }

    std::vector<ReviewFix> graphics;
    for (const auto& action : plan.fixes) {
        if (action.kind_code != edit::FixKind::replaceGraphic && action.kind_code != edit::FixKind::removeGraphic)
            continue;
        // With a time span the result can be measured in the new video, so the verdict waits;
        // without one the fix is listed as done now.
        if (action.issue_span)
            flashes.push_back({action.scene_id, *action.issue_span, action.text});
        else
            add_once(fixed, action.text);
        graphics.push_back(ReviewFix{action.scene_id, action.component, "",
                                     action.kind_code == edit::FixKind::replaceGraphic ? ReviewFixKind::BrokenGraphic
                                                                                       : ReviewFixKind::StrayGraphic});
    }
    // Also runs with no graphics to repair when a picture was accepted, as the shots may need work
    // after the change.
    if (picture_step.accepted > 0 || !graphics.empty()) usd += TRY(repair_graphics_and_shots(ctx, graphics, removed));

    std::vector<std::string> applied;
    bool has_instruction = instruction && !base::trim(*instruction).empty();
    if (has_instruction) {
        TRY(cancelled_check(ctx));
        jobs::set_job_progress(ctx.job, 0.42, "Applying your change");
        auto outcome = TRY(pipeline::run_edit_instruction(ctx, *instruction));
        applied = outcome.applied;
        // Kept in `applied` as well, so that these lines can be left out when the review's own
        // fixes are counted.
        for (const auto& line : outcome.applied) fixed.push_back(line);
        if (outcome.needs_assets) TRY(pipeline::run_stage_at(ctx, "assets", 0.45, 0.52));
        // A merge of short scenes can drop a recorded narration; the assets stage then leaves
        // the voice stale.
        bool voice_stale = outcome.needs_assets && TRY(stage_record(ctx, "voice"))->status == "stale";
        if (outcome.needs_voice || voice_stale) {
            TRY(start_stage(ctx, "voice", 0.52));
            TRY(pipeline::run_voice_stage(ctx, 0.52, 0.58));
        }
    }

    TRY(cancelled_check(ctx));
    TRY(start_stage(ctx, "edit", 0.6));
    TRY(run_edit_stage_with_credits(ctx));
    TRY(start_stage(ctx, "render", 0.62));
    // Uses the render profile of the version under review, so both versions are rendered to the
    // same settings.
    auto rendered = TRY(pipeline::render_production_video(ctx, "final", profile_id, 0.62, 0.9));
    fix_log(ctx, fmt::format("Fix & re-render: {} scene(s) re-rendered, {} from cache", rendered.scenes_rendered.size(),
                             rendered.scenes_cached.size()));
    TRY(finish_stage(ctx, "render",
                     join_summary_parts(std::string("Video ready"), format_duration_text(rendered.duration_sec)),
                     false));

    TRY(start_stage(ctx, "review", 0.92));
    jobs::set_job_progress(ctx.job, 0.92, "Checking the new version");
    if (!p.timeline) return fail(AppError::invalid("Timeline is missing."));
    const auto* newest = last_final_render(p.renders);
    fs::path new_video = newest ? fs::path(newest->path) : fs::path(rendered.path);
    auto report = TRY(check_production_video(ctx, ffmpeg, ffprobe, new_video));

    // Must follow the check of the new video, whose report it reads. The log line is written once
    // per label, even if several spans share it.
    for (const auto& check : flashes) {
        if (flash_still_measured(report, check)) {
            if (std::find(not_fixed.begin(), not_fixed.end(), check.label) == not_fixed.end())
                fix_log(ctx, fmt::format("  Not fixed (the flash is still measured): {}", check.label));
            add_once(not_fixed, check.label);
        } else {
            add_once(fixed, check.label);
        }
    }
    // Not fixed wins: a label that covers two flashes, one gone and one still measured, is in both
    // lists here and leaves `fixed`. This has to come before the fixes are recorded in the report.
    std::erase_if(fixed, [&](const auto& label) {
        return std::find(not_fixed.begin(), not_fixed.end(), label) != not_fixed.end();
    });
    production::record_qc_fixes_applied(p, report, fixed);

    std::optional<json::Any> after;
    if (cinematic) {
        after = TRY(review_video(new_video));
        usd += final_review_usd;
    }
    auto new_score = score_of(after);

    // Counts the fixed entries whose text is not a line of the instruction: four entries with one
    // from the instruction give three.
    std::size_t fixed_from_review = std::count_if(fixed.begin(), fixed.end(), [&](const auto& label) {
        return std::find(applied.begin(), applied.end(), label) == applied.end();
    });
    // Rounded to a tenth of a cent, so 0.0874 is stored as 0.087.
    auto rounded = std::round(usd * 1000.0) / 1000.0;
    nlohmann::json last_fix = {
        {"planned", plan.fixes.size()},
        {"fixed", fixed_from_review},
        {"notFixed", not_fixed},
        {"instruction", has_instruction},
        {"instructionApplied", applied.size()},
        {"usd", std::isfinite(rounded) ? nlohmann::json(rounded) : nlohmann::json()},
        {"at", base::now_rfc3339()},
        {"prevScore", score_value(prev_score)},
        {"newScore", score_value(new_score)},
        {"prevScenes", review_scene_ids},
    };

    // Needs both scores and a real drop: 6 after 7 is rolled back, while 7 after 7 or a missing
    // score keeps the new version.
    if (prev_score && new_score && *new_score < *prev_score) {
        fix_log(ctx, fmt::format("Fix & re-render: the new version scored {}/10 (before {}/10) \u2013 keeping the "
                                 "previous version; the new render stays on disk: {}",
                                 *new_score, *prev_score, new_video.string()));
        last_fix["reverted"] = true;
        last_fix["rejectedRender"] = new_video.string();
        // These two belong to the running job, so they are carried over the rollback instead of
        // returning to the snapshot's values.
        auto status = p.status;
        auto job_id = p.job_id;
        p = snapshot;
        p.status = std::move(status);
        p.job_id = std::move(job_id);
        // The record is made when the old version had none, so that the outcome is not lost.
        if (!p.qc || p.qc->get().is_null()) p.qc = json::Any(nlohmann::json::object());
        // Written after the rollback, which would otherwise replace it along with the rest of the
        // record.
        if (p.qc->get().is_object()) p.qc->get()["lastFix"] = last_fix;
        // The job's result is the render the production keeps, not the rejected one it no longer
        // lists.
        if (const auto* kept = last_final_render(p.renders))
            if (auto value = json::write_value(*kept)) jobs::set_job_result(ctx.job, *value);
        // Finished on the restored production, so that the review stage is closed there and not on
        // the rejected state.
        TRY(finish_stage(ctx, "review", review_fix_plan_text(ctx), false));
        jobs::set_job_progress(ctx.job, 1.0, "Done \u2013 kept the previous version");
        return {};
    }

    if (after) {
        parse_review_verdict(p, after->get(), cinematic::parse_score(after->get()));
        if (p.qc && p.qc->get().is_object()) {
            // Stored where the next fix job looks for its review, so this answer supplies that
            // job's previous score.
            p.qc->get()["coherence"] = after->get();
            p.qc->get()["coherenceRounds"] = 0;
        }
    }
    // Only the kept new version gets this list; after a rollback the snapshot's own list stands.
    if (p.qc && p.qc->get().is_object()) {
        auto list = nlohmann::json::array();
        for (const auto& [scene, component] : removed) list.push_back(nlohmann::json::array({scene, component}));
        p.qc->get()["removedGraphics"] = std::move(list);
        p.qc->get()["lastFix"] = last_fix;
    }
    TRY(finish_stage(ctx, "review", review_fix_plan_text(ctx), false));
    if (auto usage = cost::sum_job_llm_usage(state, ctx.job.job_id)) fix_log(ctx, *usage);
    jobs::set_job_progress(ctx.job, 1.0, "Done");
    return {};
}

}  // namespace qb::runner
