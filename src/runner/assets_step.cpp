// The run of the assets stage. The footage workers search; only this stage's thread writes the
// storyboard and saves it, one worker message at a time, so the interface sees pictures arrive
// scene by scene and no two threads ever touch the production. The pools, the user's own media,
// the AI pictures and clips and film mode's still passes are called directly in the modules
// that own them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "assets/assets_stage.hpp"
#include "assets/stage_internal.hpp"
#include "cinematic/ai_stills.hpp"
#include "cinematic/clip_vision.hpp"
#include "cinematic/film_mode.hpp"
#include "cloud/cloud.hpp"
#include "production/store.hpp"
#include "references/own_media.hpp"
#include "references/topic_pool.hpp"
#include "runner/runner.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::runner {

namespace {

using assets::AssetCandidate;
using assets::FootageResult;
using assets::FootageWorkerInputs;
using assets::stage_detail::has_visual_type;
using assets::stage_detail::info;
using assets::stage_detail::scenes_of;
using pipeline::StageContext;
using production::SceneAsset;
using production::StoryScene;

constexpr std::size_t max_workers = 3;
// Only the closing log line prints this number; no decision in this file reads it.
constexpr std::uint8_t new_shot_match = 75;
constexpr double low_video_share = 0.35;
// Compared for exact equality with a candidate's stored query. If the two texts drift apart, pool
// excerpts are counted as finds of the scene searches.
constexpr std::string_view pool_query_mark = "topic video pool";

// An unbounded channel of worker messages that closes when its last sender has finished.
class ResultChannel {
public:
    // The count must equal the number of sender_done calls to come: with one call too few, receive
    // waits forever once the queue is empty.
    explicit ResultChannel(std::size_t senders) : senders_(senders) {}

    // The queue has no limit, so a sender waits only for the mutex and the result is always true.
    // A stop therefore travels through the separate stop flag, not through a refused message.
    bool send(FootageResult result) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(result));
        }
        // Notifying after the lock is released lets the woken receiver take the mutex at once.
        ready_.notify_one();
        return true;
    }
    // Each worker calls this once, after its last send; a message sent later could arrive when
    // receive has already reported the end.
    void sender_done() {
        {
            std::lock_guard lock(mutex_);
            --senders_;
        }
        ready_.notify_one();
    }
    // The next message, or nothing once every sender has finished and the queue is empty.
    std::optional<FootageResult> receive() {
        std::unique_lock lock(mutex_);
        // The condition is tested under the lock, so a notification sent before the wait began is
        // not lost and a spurious wake-up goes back to sleep.
        ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
        // The queue decides, not the sender count: with no senders left and two messages waiting,
        // the next two calls still deliver them and the third returns nothing.
        if (queue_.empty()) return std::nullopt;
        auto result = std::move(queue_.front());
        queue_.pop_front();
        return result;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<FootageResult> queue_;
    std::size_t senders_;
};

// Kept and graphics start from the scene plan. New shots and graphics then grow with each applied
// outcome, while received counts every message, errors included, and drives the progress.
struct Counters {
    std::size_t new_shots = 0;
    std::size_t kept = 0;
    std::size_t graphics = 0;
    std::size_t received = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Step 6 of a written outcome: the shot plan learns what was found, and in cinematic mode a
// scene without footage becomes a film still.
void settle_shot_plan(StoryScene& scene, const FootageResult& outcome, bool found, bool cinematic) {
    // The has_visual_type test also guards the lines below, which use scene.cine without a check
    // of their own.
    if ((found || outcome.kind == FootageResult::Kind::no_footage) && has_visual_type(scene)) {
        auto note = found && outcome.choice ? outcome.choice->note : outcome.note;
        // A missing note clears the one from an earlier run instead of leaving it in place.
        scene.cine->found_note = note.value_or("");
        // Portrait scenes receive the note but keep their source and asset kind.
        if (found && scene.cine->source != "portrait") {
            // Only the kind "image" counts as a photo; any other kind, or a missing choice, is
            // recorded as video footage.
            bool image = outcome.choice && outcome.choice->kind == "image";
            scene.cine->source = image ? "archivePhoto" : "footage";
            scene.asset_kind = image ? "image" : "video";
        }
    }
    // This comes last, so a visual-type scene without footage keeps its found note and still
    // becomes a film still. Scenes without cine data change only their asset kind and visual mode.
    if (cinematic && !found) {
        scene.asset_kind = "aiImage";
        scene.visual_mode = "footage";
        if (scene.cine) scene.cine->source = "aiImage";
    }
}

// Step 7: the extra shots of a multi-picture layout, or one full-frame shot when too few came.
void settle_extra_shots(const StageContext& ctx, StoryScene& scene, const FootageResult& outcome) {
    // An absent list leaves the scene's earlier extra shots alone, whereas an empty list replaces
    // them.
    if (!outcome.extra_shots || !scene.asset) return;
    auto wanted = assets::layout_extra_shots(scene).count;
    // Example: a layout that wants two extra shots and gets one is logged and becomes "full". The
    // count is read beforehand, while the scene still has its planned layout.
    if (outcome.extra_shots->size() < wanted && scene.layout != "full") {
        info(ctx, fmt::format("{}: layout {} lacks enough suitable shots \u2192 one full-frame shot", scene.id,
                              scene.layout));
        scene.layout = "full";
    } else if (outcome.extra_shots->size() < wanted) {
        scene.layout = "full";
    }
    // The shots that did arrive are stored even when the layout has just fallen back to "full".
    scene.extra_assets = *outcome.extra_shots;
}

// Steps 10 and 12: what kind of footage the video ended up with.
void log_footage_statistics(const StageContext& ctx, std::size_t ideas_with_matches) {
    const auto& scenes = scenes_of(ctx.production);
    std::size_t used = 0;
    std::size_t from_pool = 0;
    double moving = 0.0;
    double planned = 0.0;
    for (const auto& s : scenes) {
        auto count = [&](const SceneAsset& a) {
            // Only excerpts from this provider are counted, main and extra shots alike, so one
            // scene can add several to the total.
            if (a.candidate.provider != "youtube") return;
            ++used;
            if (a.candidate.query == pool_query_mark) ++from_pool;
        };
        if (s.asset) count(*s.asset);
        for (const auto& extra : s.extra_assets) count(extra);
        double length = std::max(0.0, s.duration_sec);
        planned += length;
        // The whole scene length counts as moving when its main asset is a video that was not
        // generated; extra shots add no time. With 21 of 60 planned seconds the log shows 35 %.
        if (s.asset && s.asset->candidate.kind == "video" && s.asset->candidate.provider != "generated")
            moving += length;
    }
    // The floor avoids a division by zero when there are no scenes or all lengths are zero.
    planned = std::max(planned, 0.1);
    info(ctx, fmt::format("YouTube excerpts: {} used ({} from the topic pool \u2013 {} idea(s) had pool matches, {} "
                          "from scene searches) \u00b7 real moving footage \u2248 {:.0f} % of the planned time",
                          used, from_pool, ideas_with_matches, used - from_pool, 100.0 * moving / planned));
}

// Unlike the statistics above, this uses the scene length from the pipeline and counts generated
// clips as video. Example: of 100 s, 30 s video and 50 s photos leave 20 s without footage, and
// 0.30 is below the low-video share, so the warning is added.
void log_footage_by_length(const StageContext& ctx) {
    double total = 0.0;
    double video = 0.0;
    double photos = 0.0;
    for (const auto& s : scenes_of(ctx.production)) {
        double length = pipeline::scene_length_sec(s);
        total += length;
        if (!s.asset) continue;
        (s.asset->candidate.kind == "image" ? photos : video) += length;
    }
    total = std::max(total, 0.1);
    // Clamped so that rounding in the sums cannot show a negative share.
    double none = std::max(0.0, total - video - photos);
    info(ctx, fmt::format("Footage by length: video {:.0f} %, photos {:.0f} %, no footage (graphics) {:.0f} %{}",
                          100.0 * video / total, 100.0 * photos / total, 100.0 * none / total,
                          video / total < low_video_share
                              ? " \u26a0 less video footage than the 35\u201350 % target \u2013 motion graphics "
                                "carry the rest"
                              : ""));
}

// Step 14: the film-mode clean-up of stills and the AI clips.
void finish_film_mode(StageContext& ctx) {
    std::size_t removed = 0;
    if (ctx.production.storyboard) {
        auto& scenes = ctx.production.storyboard->scenes;
        if (auto reused = cinematic::fill_same_plate_pictures(scenes); reused != 0)
            info(ctx,
                 fmt::format("Film mode: {} shots continue the previous still with a different camera move", reused));
        // The removal pass works on the storyboard as the fill pass left it, so the order of the
        // two affects which pictures remain.
        removed = cinematic::remove_repeated_pictures(scenes, pipeline::job_warn_logger(ctx.job));
    }
    const auto& scenes = scenes_of(ctx.production);
    std::size_t own_stills = 0;
    double graphics_time = 0.0;
    double all_time = 0.0;
    for (const auto& s : scenes) {
        // A scene counts here only when it has both an asset and cine data with no graphic;
        // without cine data it adds to neither figure, only to the total time.
        if (s.asset && s.cine && s.cine->graphic.empty()) ++own_stills;
        if (s.cine && !s.cine->graphic.empty()) graphics_time += s.duration_sec;
        all_time += s.duration_sec;
    }
    double share = all_time > 0.0 ? graphics_time / all_time * 100.0 : 0.0;
    info(ctx, fmt::format("Film mode: {} scenes with their own still, graphics \u2248 {:.0f} % of the time, repeated "
                          "stills removed: {}",
                          own_stills, share, removed));
    // Without an ffmpeg path the AI clips are skipped, and their result is ignored, so neither
    // case fails the stage at this point.
    if (auto ffmpeg = settings::ffmpeg_path(app_state_of(ctx.job)))
        (void)cinematic::produce_stage_ai_video_clips(ctx, pipeline::run_quality_profile(ctx), *ffmpeg);
    // The per-scene saves are over by now, so the changes made by the passes above need a save of
    // their own.
    pipeline::save_pipeline_production(ctx);
}

}  // namespace

// With neither files nor links it returns an empty list before looking up ffprobe and ffmpeg. Once
// the user has supplied media, a missing tool is an error that ends the stage.
Result<std::vector<AssetCandidate>> own_media_candidates(StageContext& ctx) {
    const auto& p = ctx.production;
    const auto& paths = p.settings.user_asset_paths;
    const auto& links = p.settings.user_video_urls;
    if (paths.empty() && links.empty()) return std::vector<AssetCandidate>{};
    auto& state = app_state_of(ctx.job);
    auto ffprobe = TRY(settings::ffprobe_path(state));
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    auto own = references::collect_user_supplied_assets(
        paths, links, p.settings.language, production::asset_cache_dir(state.data_dir), ffmpeg, ffprobe, ctx.job);
    info(ctx, fmt::format("Own media: {} usable shots/photos \u2013 offered to the footage judge first", own.size()));
    return own;
}

// Uses the shared topic pool; the overload below takes the pool service from its caller.
Status run_assets_stage(StageContext& ctx, double from, double to) {
    return run_assets_stage(ctx, from, to, references::shared_topic_pool());
}

Status run_assets_stage(StageContext& ctx, double from, double to, references::TopicPoolService& pool) {
    auto& p = ctx.production;
    // The workers search on the scenes as they were when the stage began.
    const std::vector<StoryScene> scenes = scenes_of(p);
    // Every visual mode except "mixed" counts as cinematic, an empty or unknown one included.
    bool cinematic = p.settings.visual_mode != "mixed";
    bool own_material = !p.settings.user_asset_paths.empty() || !p.settings.user_video_urls.empty();
    auto profile = pipeline::run_quality_profile(ctx);
    // AI stills need both a quality profile that allows them and a signed-in cloud session; the
    // session is asked for only when the profile allows them.
    bool ai_stills = false;
    if (profile.ai_images) {
        auto session = cloud::cloud_session();
        ai_stills = session && session->is_signed_in();
    }
    auto plan = assets::classify_scenes(scenes, cinematic, own_material, ai_stills);
    Counters counters{.kept = plan.kept, .graphics = plan.graphics};
    std::vector<std::string> neighbour_texts;
    for (std::size_t i = 0; i < scenes.size(); ++i)
        neighbour_texts.push_back(assets::scene_neighbour_context(scenes, i));

    auto own = TRY(own_media_candidates(ctx));
    auto footage = TRY(assets::build_assets_context(ctx, std::nullopt, std::move(own)));
    auto& state = app_state_of(ctx.job);
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    // Only the style bible's era is used here, as the year hint of the pools.
    auto era = assets::stage_detail::style_bible_era(ctx);
    // Stays 0 when no topic pool is built or its matching fails, and is used only for the
    // statistics.
    std::size_t ideas_with_matches = 0;
    TRY(prepare_footage_pools(ctx, *footage, plan, era, ffmpeg, pool, ideas_with_matches));

    // The workers, and this thread as the one writer.
    auto started = std::chrono::steady_clock::now();
    // Examples: no scenes give one worker, two scenes give two, ten give three. The channel is
    // created with this same number, and each worker signs off once.
    std::size_t workers = std::min(std::max<std::size_t>(scenes.size(), 1), max_workers);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> next_index{0};
    ResultChannel channel(workers);
    // The workers read the flags as plain arrays.
    std::unique_ptr<bool[]> search_flags(new bool[scenes.size() + 1]);
    std::unique_ptr<bool[]> own_flags(new bool[scenes.size() + 1]);
    // Both plan lists are read for every scene, so they must be at least as long as the scene
    // list.
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        search_flags[i] = plan.search[i];
        own_flags[i] = plan.own_material_only[i];
    }
    // The flag spans and the send callback point to locals of this function, so these must outlive
    // the workers. The thread block below ensures that by joining before it ends.
    FootageWorkerInputs inputs{
        .stop = stop,
        .next_index = next_index,
        .scenes = scenes,
        .context = *footage,
        .search = std::span<const bool>(search_flags.get(), scenes.size()),
        .own_footage_only = std::span<const bool>(own_flags.get(), scenes.size()),
        .neighbours = neighbour_texts,
        .ffmpeg = ffmpeg,
        .era = era,
        .scope = cloud::current_cloud_scope(),
        .send = [&channel](FootageResult result) { return channel.send(std::move(result)); },
    };
    // Each worker writes only its own slot, so no lock is needed; the slots are read after the
    // threads have joined.
    std::vector<double> credits(workers, 0.0);
    std::optional<AppError> first_error;
    {
        // The jthreads join when this block closes, and everything after it can rely on all
        // workers having finished.
        std::vector<std::jthread> threads;
        for (std::size_t w = 0; w < workers; ++w)
            threads.emplace_back([&, w] {
                credits[w] = assets::footage_worker_thread(inputs);
                channel.sender_done();
            });
        // The loop runs until every worker has signed off, even after an error, so results already
        // on their way are still written to the storyboard.
        while (auto outcome = channel.receive()) {
            ++counters.received;
            if (outcome->kind == FootageResult::Kind::error) {
                // Asks the other workers to stop. Only the first error is kept, and it is returned
                // after they have ended.
                stop = true;
                if (!first_error) first_error = outcome->error.value_or(AppError::other("Footage search failed."));
            } else if (p.storyboard && outcome->scene_index < p.storyboard->scenes.size()) {
                // The index comes from the snapshot of the scenes, so the storyboard must keep its
                // order until the loop ends; short scenes are merged only afterwards.
                auto& scene = p.storyboard->scenes[outcome->scene_index];
                // The film-world bar applies only when a rejected shot can be replaced by an AI
                // still, in cinematic mode, and to scenes without a visual type.
                if (outcome->kind == FootageResult::Kind::found && ai_stills && cinematic && !has_visual_type(scene) &&
                    outcome->choice && outcome->choice->asset &&
                    !assets::meets_film_world_bar(scene, *outcome->choice->asset)) {
                    // This reference points into the choice, so the log line must be built before
                    // the choice is reset below.
                    const auto& asset = *outcome->choice->asset;
                    auto line = fmt::format(
                        "shot {} ({} % match) is not good enough for the film world (\u2265 {} % video) \u2192 film "
                        "still",
                        asset.candidate.id, asset.match_score.value_or(0), assets::film_world_min_match);
                    info(ctx, fmt::format("{}: {}", scene.id, line));
                    // Rewritten before the outcome is applied, so the steps below treat the
                    // rejected shot like a search that found nothing.
                    outcome->kind = FootageResult::Kind::no_footage;
                    outcome->note = line;
                    outcome->choice.reset();
                }
                // An unchanged outcome moves no counter and leaves the shot plan alone, but its
                // extra shots are still settled and the production is still saved.
                if (outcome->kind != FootageResult::Kind::unchanged) {
                    // The result of applying decides, not the outcome's kind: a shot reported as
                    // found that could not be applied is counted under graphics.
                    bool found = assets::apply_scene_footage(ctx, outcome->scene_index, *outcome);
                    ++(found ? counters.new_shots : counters.graphics);
                    settle_shot_plan(scene, *outcome, found, cinematic);
                }
                settle_extra_shots(ctx, scene, *outcome);
                pipeline::save_pipeline_production(ctx);
            }
            // Progress follows the messages received. With a range of 0.2 to 0.8, five of ten
            // scenes give 0.5.
            jobs::set_job_progress(
                ctx.job,
                from + (to - from) * static_cast<double>(counters.received) / static_cast<double>(scenes.size()),
                fmt::format("Footage: {}/{} scenes", counters.received, scenes.size()));
        }
    }
    // Summed before rounding down, so two workers with 0.6 each book 1 credit and not 0.
    double charged = 0.0;
    for (double c : credits) charged += c;
    // Booked before the error return below, so a failed search still records what it has used.
    cloud::thread_credit_counter() += static_cast<std::int64_t>(charged);
    if (first_error) return fail(std::move(*first_error));

    info(ctx, fmt::format("Footage done in {:.0f} s ({} scenes in parallel)", seconds_since(started), max_workers));
    // Taken before the merge, while the storyboard still has the scenes the workers filled.
    log_footage_statistics(ctx, ideas_with_matches);
    auto merged = pipeline::merge_short_scenes(ctx);
    log_footage_by_length(ctx);
    auto picture_notes = cinematic::make_insert_shots_and_portraits(ctx);
    if (cinematic) finish_film_mode(ctx);
    // A merge that dropped a recorded narration needs the voice stage again, not only the edit.
    if (merged.voice_dropped) {
        info(ctx, "Merged scenes need a new narration \u2192 the voiceover is made again");
        TRY(production::mark_stages_stale_from(p, "voice"));
    } else {
        // Changed pictures make the edit and what follows it outdated, while the recorded voice
        // stays valid.
        TRY(production::mark_stages_stale_from(p, "edit"));
    }
    info(ctx, fmt::format("Footage: {} new (match \u2265 {} %), {} kept, {} scenes as motion graphics",
                          counters.new_shots, new_shot_match, counters.kept, counters.graphics));
    // The loop below compares with the exact text "No changes"; if that wording changed, the notes
    // would be appended to it instead of replacing it.
    auto summary = assets::assets_summary(counters.new_shots, counters.kept, counters.graphics);
    // The AI pictures are changes too: their notes follow the footage counts, or stand alone.
    for (const auto& note : picture_notes)
        summary = summary == "No changes" ? note : fmt::format("{} \u00b7 {}", summary, note);
    return pipeline::finish_stage(ctx, "assets", summary, false);
}

}  // namespace qb::runner
