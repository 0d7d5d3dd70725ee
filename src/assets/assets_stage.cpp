// The body of the assets stage. The footage workers search; only this stage's thread writes the
// storyboard and saves it, one worker message at a time, so the interface sees pictures arrive
// scene by scene and no two threads ever touch the production.
#include "assets/assets_stage.hpp"
#include "assets/verified_search.hpp"

#include "assets/download.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/asset_search.hpp"
#include "assets/commons.hpp"
#include "assets/stage_internal.hpp"
#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "production/store.hpp"
#include "production/style_bible.hpp"
#include "profiles/profile.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"

namespace qb::assets {

namespace {

using pipeline::StageContext;
using stage_detail::has_visual_type;
using stage_detail::info;
using stage_detail::scenes_of;

// Upper limit of footage threads; run_assets_stage starts fewer for a short storyboard, so 2
// scenes give 2 workers and 40 scenes give 3.
constexpr std::size_t max_workers = 3;
constexpr std::size_t topic_text_chars = 300;
// Appears in this file only in the closing log line. Whether a found shot is kept in film mode is
// decided by film_world_min_match in meets_film_world_bar, so changing this number changes no
// selection here.
constexpr std::uint8_t new_shot_match = 75;
constexpr double low_video_share = 0.35;
// Compared byte for byte with a candidate's query to tell pool excerpts from scene searches in the
// statistics. Candidates from the pool are counted as such only while they carry exactly this
// text.
constexpr std::string_view pool_query_mark = "topic video pool";

// Guards slots_table. Readers get a copy through assets_stage_slots, so a slot runs without the
// lock held and a later update does not affect a stage that has already taken its copy.
std::mutex slots_mutex;
// An empty optional step does not fail the stage: the code tests the slot, logs that the step is
// not available and goes on. The scorer is handed to the footage context without such a test.
AssetsStageSlots slots_table;

// A scene counts as done only while its file is on disk: with the path recorded but the file
// deleted, this gives false and classify_scenes plans the scene anew. The error_code overload
// makes an unreadable path answer false instead of throwing.
bool picture_file_exists(const StoryScene& s) {
    if (!s.asset || s.asset->path.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(s.asset->path, ec);
}

// An unbounded channel of worker messages that closes when its last sender has finished.
class ResultChannel {
public:
    // The count must equal the number of threads that will call sender_done, each exactly once.
    // With one call too few, receive() would wait forever once the queue is empty.
    explicit ResultChannel(std::size_t senders) : senders_(senders) {}

    bool send(FootageResult result) {
        {
            // The lock ends before the notify, so the woken receiver does not at once block on a
            // mutex the sender still holds.
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(result));
        }
        ready_.notify_one();
        return true;
    }
    // Must follow the sender's last send, since receive() takes zero senders and an empty queue as
    // the end. The notify is needed even though no message arrived: otherwise a receiver already
    // waiting would not learn that the channel has closed. Waking one thread is enough because
    // there is a single receiver.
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
        // The predicate covers both spurious wake-ups and messages queued before the wait began.
        // Messages left after the last sender finished are still handed out, because the end is
        // reported only for an empty queue.
        ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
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

// Owned by the writing thread alone, so plain integers suffice. received counts every message,
// errors and unchanged scenes included, because it drives the progress; the other three make up
// the summary.
struct Counters {
    std::size_t new_shots = 0;
    std::size_t kept = 0;
    std::size_t graphics = 0;
    std::size_t received = 0;
};

// Uses the steady clock, so a change of the system time during the search cannot distort the
// duration.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Step 6 of a written outcome: the shot plan learns what was found, and in cinematic mode a
// scene without footage becomes a film still.
void settle_shot_plan(StoryScene& scene, const FootageResult& outcome, bool found, bool cinematic) {
    // Runs after apply_scene_footage, which has already set the scene to a graphic when nothing
    // was found. has_visual_type is asked before scene.cine is dereferenced. A found shot brings
    // the note of its choice, a miss the note of the outcome itself.
    if ((found || outcome.kind == FootageResult::Kind::no_footage) && has_visual_type(scene)) {
        auto note = found && outcome.choice ? outcome.choice->note : outcome.note;
        scene.cine->found_note = note.value_or("");
        // A portrait keeps its source even when footage was found; other sources are rewritten to
        // match what came, so a found picture gives "archivePhoto" with kind "image" and a clip
        // gives "footage" with kind "video".
        if (found && scene.cine->source != "portrait") {
            bool image = outcome.choice && outcome.choice->kind == "image";
            scene.cine->source = image ? "archivePhoto" : "footage";
            scene.asset_kind = image ? "image" : "video";
        }
    }
    // Overrides the "graphic" kind and mode that apply_scene_footage has just written, which is
    // why this step must come second. In mixed mode the scene stays a graphic.
    if (cinematic && !found) {
        scene.asset_kind = "aiImage";
        scene.visual_mode = "footage";
        if (scene.cine) scene.cine->source = "aiImage";
    }
}

// Step 7: the extra shots of a multi-picture layout, or one full-frame shot when too few came.
void settle_extra_shots(const StageContext& ctx, StoryScene& scene, const FootageResult& outcome) {
    // Without a list of extra shots the scene keeps those it has. A scene that ended without a
    // main asset is left alone too, since apply_scene_footage has already cleared its extras.
    if (!outcome.extra_shots || !scene.asset) return;
    // Taken before the layout is changed below, because the number wanted depends on the layout.
    // If a layout wants 2 extras and 1 came, the scene goes to "full", yet the 1 that came is
    // still stored.
    auto wanted = layout_extra_shots(scene).count;
    if (outcome.extra_shots->size() < wanted && scene.layout != "full") {
        info(ctx, fmt::format("{}: layout {} lacks enough suitable shots \u2192 one full-frame shot", scene.id,
                              scene.layout));
        scene.layout = "full";
    } else if (outcome.extra_shots->size() < wanted) {
        scene.layout = "full";
    }
    scene.extra_assets = *outcome.extra_shots;
}

// Steps 10 and 12: what kind of footage the video ended up with.
void log_footage_statistics(const StageContext& ctx, std::size_t ideas_with_matches) {
    // Runs before merge_short_scenes, so it measures the planned scenes. Main and extra shots both
    // count as excerpts, but only the main shot's scene length counts as moving footage, and
    // generated clips are left out of it.
    const auto& scenes = scenes_of(ctx.production);
    std::size_t used = 0;
    std::size_t from_pool = 0;
    double moving = 0.0;
    double planned = 0.0;
    for (const auto& s : scenes) {
        auto count = [&](const SceneAsset& a) {
            if (a.candidate.provider != "youtube") return;
            ++used;
            if (a.candidate.query == pool_query_mark) ++from_pool;
        };
        if (s.asset) count(*s.asset);
        for (const auto& extra : s.extra_assets) count(extra);
        double length = std::max(0.0, s.duration_sec);
        planned += length;
        if (s.asset && s.asset->candidate.kind == "video" && s.asset->candidate.provider != "generated")
            moving += length;
    }
    // Keeps the division below defined when no scene has a length. With 60 s planned and 24 s
    // under real clips, the line reports 40 %.
    planned = std::max(planned, 0.1);
    info(ctx, fmt::format("YouTube excerpts: {} used ({} from the topic pool \u2013 {} idea(s) had pool matches, {} "
                          "from scene searches) \u00b7 real moving footage \u2248 {:.0f} % of the planned time",
                          used, from_pool, ideas_with_matches, used - from_pool, 100.0 * moving / planned));
}

// Measures by scene_length_sec after the merge. Kind "image" goes to the photos and any other
// asset to the video, and the rest is the share without footage: of 20 s with 10 s video and 5 s
// photos, it reports 50, 25 and 25 %. The low-video hint appears below a share of 0.35.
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
    double none = std::max(0.0, total - video - photos);
    info(ctx, fmt::format("Footage by length: video {:.0f} %, photos {:.0f} %, no footage (graphics) {:.0f} %{}",
                          100.0 * video / total, 100.0 * photos / total, 100.0 * none / total,
                          video / total < low_video_share
                              ? " \u26a0 less video footage than the 35\u201350 % target \u2013 motion graphics "
                                "carry the rest"
                              : ""));
}

// Step 14: the film-mode clean-up of stills and the AI clips.
void finish_film_mode(StageContext& ctx, const AssetsStageSlots& slots) {
    // A missing slot is logged and skipped, while a slot that reused nothing stays silent. This
    // step and the repeat check both run before the figures below are taken, so the counts
    // describe the stills as they finally stand.
    if (!slots.reuse_previous_stills) {
        info(ctx, "Film mode: still reuse is not available in this build yet \u2013 skipped");
    } else if (auto reused = slots.reuse_previous_stills(ctx); reused != 0) {
        info(ctx, fmt::format("Film mode: {} shots continue the previous still with a different camera move", reused));
    }
    std::size_t removed = 0;
    if (slots.remove_repeated_pictures)
        removed = slots.remove_repeated_pictures(ctx, pipeline::job_warn_logger(ctx.job));
    else
        info(ctx, "Film mode: the repeated-still check is not available in this build yet \u2013 skipped");
    const auto& scenes = scenes_of(ctx.production);
    std::size_t own_stills = 0;
    double graphics_time = 0.0;
    double all_time = 0.0;
    for (const auto& s : scenes) {
        // A scene with a graphic in its shot plan is not counted as having its own still, even if
        // it holds an asset. Its time goes to the graphics share instead: 12 s of graphics in 60 s
        // give 20 %.
        if (s.asset && s.cine && s.cine->graphic.empty()) ++own_stills;
        if (s.cine && !s.cine->graphic.empty()) graphics_time += s.duration_sec;
        all_time += s.duration_sec;
    }
    double share = all_time > 0.0 ? graphics_time / all_time * 100.0 : 0.0;
    info(ctx, fmt::format("Film mode: {} scenes with their own still, graphics \u2248 {:.0f} % of the time, repeated "
                          "stills removed: {}",
                          own_stills, share, removed));
    auto& state = app_state_of(ctx.job);
    // Without an ffmpeg path the AI clips are passed over without a log line and the stage goes
    // on, unlike in run_assets_stage, where a missing path ends the stage.
    if (auto ffmpeg = settings::ffmpeg_path(state)) {
        if (slots.produce_ai_video_clips)
            slots.produce_ai_video_clips(ctx, pipeline::run_quality_profile(ctx), state.data_dir, *ffmpeg,
                                         pipeline::job_info_logger(ctx.job), pipeline::job_cancel_requested(ctx.job));
        else
            info(ctx, "Film mode: AI video clips are not available in this build yet \u2013 skipped");
    }
    // Saves what the slots above changed in the production; the saves in the worker loop happened
    // before them.
    pipeline::save_pipeline_production(ctx);
}

}  // namespace

// Gives an empty text when no style bible could be loaded, so callers need no separate case for a
// production without one.
std::string stage_detail::style_bible_era(const StageContext& ctx) {
    auto bible = production::load_style_bible(app_state_of(ctx.job).data_dir, ctx.production.id);
    return bible ? bible->era : std::string();
}

AssetsStageSlots assets_stage_slots() {
    std::lock_guard lock(slots_mutex);
    return slots_table;
}

// The edit runs while slots_mutex is held, and that mutex is not recursive: an edit that calls
// assets_stage_slots or this function again would deadlock.
void update_assets_stage_slots(const std::function<void(AssetsStageSlots&)>& edit) {
    std::lock_guard lock(slots_mutex);
    edit(slots_table);
}

// Both flag lists stay as long as the scenes, so index i means the same scene in each. Conditions
// are tested in order and the first that fits decides; an existing picture file therefore wins
// over the shot plan. A still scene without own material is neither searched nor counted.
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
            // With AI stills possible, an "aiImage" scene is not searched, unless the user
            // supplied material, when it is searched among that material only. With no stills
            // possible it gets a full search, and the check of plan.search below keeps that from
            // being narrowed to own material. Sources named in neither condition are not searched.
            const auto& source = s.cine->source;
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

// Joins the previous, current and next scene with " | ", in story order: index 2 gives scenes 1, 2
// and 3, index 0 only scenes 0 and 1. A scene with an asset gives that asset's title, possibly
// empty, and one without gives its visual text.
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

// Fails when ffprobe is missing, and when ffmpeg is missing only if the user supplied files or
// links. The pools and the scorer are left empty; run_assets_stage sets the scorer and then calls
// prepare_footage_pools.
Result<std::unique_ptr<FootageContext>> build_assets_context(StageContext& ctx,
                                                             std::optional<std::size_t> excepted_scene) {
    const auto& p = ctx.production;
    std::set<std::string> used;
    if (p.storyboard) {
        const auto& scenes = p.storyboard->scenes;
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            // Leaves out the excepted scene, so the ids it uses now are not marked as taken for
            // its own search. With no exception the comparison is false for each index and the ids
            // of the whole storyboard are collected.
            if (excepted_scene == i) continue;
            if (scenes[i].asset) used.insert(scenes[i].asset->candidate.id);
            for (const auto& extra : scenes[i].extra_assets) used.insert(extra.candidate.id);
        }
    }
    auto& state = app_state_of(ctx.job);
    auto ffprobe = TRY(settings::ffprobe_path(state));
    auto cache = production::asset_cache_dir(state.data_dir);
    auto slots = assets_stage_slots();
    std::vector<AssetCandidate> own;
    const auto& paths = p.settings.user_asset_paths;
    const auto& links = p.settings.user_video_urls;
    if (!paths.empty() || !links.empty()) {
        auto ffmpeg = TRY(settings::ffmpeg_path(state));
        if (slots.collect_user_supplied_assets) {
            own =
                slots.collect_user_supplied_assets(paths, links, p.settings.language, ffmpeg, ffprobe, cache, ctx.job);
            info(ctx, fmt::format("Own media: {} usable shots/photos \u2013 offered to the footage judge first",
                                  own.size()));
        } else {
            info(ctx, "Own media: reading your files is not available in this build yet \u2013 they are not offered");
        }
    }
    auto profile = styles::resolve_quality_profile(settings::load_settings_pinned(state), p.settings.quality);
    // Prompt and research angle are each cut to 300 characters, counted as Unicode scalars so no
    // multi-byte character is split. Without research the angle is empty and the topic ends after
    // the dash.
    auto angle = p.research ? std::string(base::first_scalars(p.research->angle, topic_text_chars)) : std::string();
    auto topic = fmt::format("{} \u2014 {}", base::first_scalars(p.prompt, topic_text_chars), angle);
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

// Returns true only when a shot was really stored; a result marked as found but lacking a choice
// or asset is treated as a miss. A miss clears the old asset and extras and turns the scene into a
// graphic, keeping the note. The caller skips this for unchanged scenes, which would otherwise
// lose their picture.
bool apply_scene_footage(StageContext& ctx, std::size_t index, const FootageResult& result) {
    auto& p = ctx.production;
    if (!p.storyboard || index >= p.storyboard->scenes.size()) return false;
    auto& scene = p.storyboard->scenes[index];
    bool found = result.kind == FootageResult::Kind::found && result.choice && result.choice->asset;
    if (!found) {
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
    // Own material replaces a planned illustration or AI picture, so the kind follows the shot;
    // other footage changes the kind only where the scene was a graphic. The shot plan is
    // corrected in the same way, so it no longer asks for a still.
    bool own = scene.asset->candidate.provider == "user";
    if (scene.asset_kind == "graphic" || (own && (scene.asset_kind == "illustration" || scene.asset_kind == "aiImage")))
        scene.asset_kind = choice.kind;
    if (own && scene.cine && (scene.cine->source == "samePlate" || scene.cine->source == "aiImage"))
        scene.cine->source = "footage";
    return true;
}

// Planned archive photos and the user's own material pass without a score. Anything else must be a
// video with at least film_world_min_match, and a missing score counts as 0.
bool meets_film_world_bar(const StoryScene& scene, const SceneAsset& asset) {
    if (scene.cine && scene.cine->source == "archivePhoto") return true;
    if (asset.candidate.provider == "user") return true;
    return asset.candidate.kind == "video" && asset.match_score.value_or(0) >= film_world_min_match;
}

// Kinds with a count of zero are left out, and the separator is added only between parts that are
// present.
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
    // run_assets_stage compares with this exact text to let the first picture note replace it, so
    // both places must change together.
    return out.empty() ? "No changes" : out;
}

Status run_assets_stage(StageContext& ctx, double from, double to) {
    auto& p = ctx.production;
    // The workers search on the scenes as they were when the stage began.
    const std::vector<StoryScene> scenes = scenes_of(p);
    // Any visual mode other than "mixed" counts as cinematic.
    bool cinematic = p.settings.visual_mode != "mixed";
    bool own_material = !p.settings.user_asset_paths.empty() || !p.settings.user_video_urls.empty();
    auto profile = pipeline::run_quality_profile(ctx);
    // Needs both a quality profile with AI pictures and a signed-in session. Where this stays
    // false, "aiImage" scenes are searched for footage and the film-world bar is not applied.
    bool ai_stills = false;
    if (profile.ai_images) {
        auto session = cloud::cloud_session();
        ai_stills = session && session->is_signed_in();
    }
    auto plan = classify_scenes(scenes, cinematic, own_material, ai_stills);
    Counters counters{.kept = plan.kept, .graphics = plan.graphics};
    std::vector<std::string> neighbour_texts;
    // Built before the workers start, from the same copy of the scenes, so the texts do not shift
    // while the storyboard is being written.
    for (std::size_t i = 0; i < scenes.size(); ++i) neighbour_texts.push_back(scene_neighbour_context(scenes, i));

    auto footage = TRY(build_assets_context(ctx, std::nullopt));
    auto& state = app_state_of(ctx.job);
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    auto slots = assets_stage_slots();
    footage->scorer = slots.scorer;
    // Only the style bible's era is used here, as the year hint of the pools.
    auto era = stage_detail::style_bible_era(ctx);
    std::size_t ideas_with_matches = 0;
    TRY(prepare_footage_pools(ctx, *footage, plan, era, ffmpeg, ideas_with_matches));

    // The workers, and this thread as the one writer.
    auto started = std::chrono::steady_clock::now();
    // At least one worker runs even for an empty storyboard, so the channel has a sender that
    // closes it.
    std::size_t workers = std::min(std::max<std::size_t>(scenes.size(), 1), max_workers);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> next_index{0};
    ResultChannel channel(workers);
    // The workers read the flags as plain arrays.
    std::unique_ptr<bool[]> search_flags(new bool[scenes.size() + 1]);
    // std::vector<bool> packs its values and cannot be viewed as a span of bool, hence the copies.
    // The extra element lies outside the spans, which end at scenes.size().
    std::unique_ptr<bool[]> own_flags(new bool[scenes.size() + 1]);
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        search_flags[i] = plan.search[i];
        own_flags[i] = plan.own_material_only[i];
    }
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
    // Sized before the threads start, so each worker writes its own element without a lock and the
    // vector never reallocates under them.
    std::vector<double> credits(workers, 0.0);
    std::optional<AppError> first_error;
    {
        // The jthreads join at the end of this block. The channel, flags and inputs they refer to
        // are declared outside it and so outlive them, and the credits are read only after the
        // join.
        std::vector<std::jthread> threads;
        for (std::size_t w = 0; w < workers; ++w)
            threads.emplace_back([&, w] {
                credits[w] = footage_worker_thread(inputs);
                channel.sender_done();
            });
        while (auto outcome = channel.receive()) {
            ++counters.received;
            if (outcome->kind == FootageResult::Kind::error) {
                // Asks the workers to stop, but the loop keeps receiving until each has called
                // sender_done. Results that still arrive are written and saved, and only the first
                // error is kept.
                stop = true;
                if (!first_error) first_error = outcome->error.value_or(AppError::other("Footage search failed."));
            } else if (p.storyboard && outcome->scene_index < p.storyboard->scenes.size()) {
                auto& scene = p.storyboard->scenes[outcome->scene_index];
                // Applies only where a film still can take the shot's place: cinematic mode, AI
                // stills possible and no visual type planned. Turning the outcome into a miss
                // before it is applied lets the usual path clear the asset, store the note and set
                // "aiImage".
                if (outcome->kind == FootageResult::Kind::found && ai_stills && cinematic && !has_visual_type(scene) &&
                    outcome->choice && outcome->choice->asset &&
                    !meets_film_world_bar(scene, *outcome->choice->asset)) {
                    const auto& asset = *outcome->choice->asset;
                    // Formatted before the choice is reset below, because asset refers into that
                    // choice.
                    auto line = fmt::format(
                        "shot {} ({} % match) is not good enough for the film world (\u2265 {} % video) \u2192 film "
                        "still",
                        asset.candidate.id, asset.match_score.value_or(0), film_world_min_match);
                    info(ctx, fmt::format("{}: {}", scene.id, line));
                    outcome->kind = FootageResult::Kind::no_footage;
                    outcome->note = line;
                    outcome->choice.reset();
                }
                if (outcome->kind != FootageResult::Kind::unchanged) {
                    bool found = apply_scene_footage(ctx, outcome->scene_index, *outcome);
                    ++(found ? counters.new_shots : counters.graphics);
                    settle_shot_plan(scene, *outcome, found, cinematic);
                }
                // Also reached for unchanged scenes, so a kept main shot can still receive the
                // extra shots its layout wants.
                settle_extra_shots(ctx, scene, *outcome);
                pipeline::save_pipeline_production(ctx);
            }
            // Maps the messages onto this stage's part of the job: from 0.2 to 0.6 with 5 of 10
            // scenes received gives 0.4.
            jobs::set_job_progress(
                ctx.job,
                from + (to - from) * static_cast<double>(counters.received) / static_cast<double>(scenes.size()),
                fmt::format("Footage: {}/{} scenes", counters.received, scenes.size()));
        }
    }
    // The workers' shares are added up before the fraction is cut off: three times 0.4 books 1
    // credit, whereas cutting each share first would book 0. This stands before the error return,
    // so a failed search still books what it used.
    double charged = 0.0;
    for (double c : credits) charged += c;
    cloud::thread_credit_counter() += static_cast<std::int64_t>(charged);
    // Scenes saved before the error keep their new footage, but the merge, the stale marks and the
    // finishing of the stage are not reached.
    if (first_error) return fail(std::move(*first_error));

    info(ctx, fmt::format("Footage done in {:.0f} s ({} scenes in parallel)", seconds_since(started), max_workers));
    log_footage_statistics(ctx, ideas_with_matches);
    // Follows the excerpt statistics and precedes the figures by length, which therefore describe
    // the merged scenes. Its result decides below how far back later stages become stale.
    auto merged = pipeline::merge_short_scenes(ctx);
    log_footage_by_length(ctx);
    std::vector<std::string> picture_notes;
    if (slots.make_insert_shots_and_portraits)
        picture_notes = slots.make_insert_shots_and_portraits(ctx);
    else
        info(ctx, "AI pictures: not available in this build yet \u2013 scenes without footage stay graphics");
    if (cinematic) finish_film_mode(ctx, slots);
    // A merge that dropped a recorded narration needs the voice stage again, not only the edit.
    if (merged.voice_dropped) {
        info(ctx, "Merged scenes need a new narration \u2192 the voiceover is made again");
        TRY(production::mark_stages_stale_from(p, "voice"));
    } else {
        TRY(production::mark_stages_stale_from(p, "edit"));
    }
    info(ctx, fmt::format("Footage: {} new (match \u2265 {} %), {} kept, {} scenes as motion graphics",
                          counters.new_shots, new_shot_match, counters.kept, counters.graphics));
    auto summary = assets_summary(counters.new_shots, counters.kept, counters.graphics);
    // The AI pictures are changes too: their notes follow the footage counts, or stand alone.
    for (const auto& note : picture_notes)
        summary = summary == "No changes" ? note : fmt::format("{} \u00b7 {}", summary, note);
    return pipeline::finish_stage(ctx, "assets", summary, false);
}

void install_assets_stage() {
    install_archive_slots();
    install_asset_search();
}

}  // namespace qb::assets
