// The stills of the scenes without a usable picture: the choice within the limit, the art
// direction, up to three worker threads that each make one cloud picture at a time, and the
// recording on the job's own thread (the copy, the scene's asset, the index entry).
#include "cinematic/ai_stills.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "imagegen/fal_client.hpp"
#include "imagegen/reuse_rules.hpp"

namespace qb::cinematic {

namespace {

// A ceiling above the user's setting: a limit of 50 still gives at most 20 stills when there is no
// film plan.
constexpr std::size_t most_generated_stills = 20;

bool is_wanted_picture(const production::StoryScene& scene) {
    return scene.asset_kind == "illustration" || scene.asset_kind == "aiImage";
}

// The file has to exist as well, so a generated still whose file was deleted no longer uses up
// room under the limit.
bool is_generated_still(const production::StoryScene& scene) {
    return scene.asset && scene.asset->candidate.provider == "generated" && imagegen::is_plain_file(scene.asset->path);
}

// These two graphics are not replaced by a still when their scene is empty. Scenes with another
// kind of graphic may be.
bool stays_drawn(const production::StoryScene& scene) {
    return scene.asset_kind == "graphic" && scene.graphic &&
           (scene.graphic->type == "progressBar" || scene.graphic->type == "counter");
}

// One still to make.
struct ImageJob {
    // Position in the storyboard's scene list, used again after the workers have ended, so the
    // list must not be reordered or resized in between.
    std::size_t scene_index = 0;
    std::string scene_id;
    std::string prompt;
    std::string focus;
    // Taken from the plan as it stands; the worker checks it and puts the default in place of an
    // unknown value.
    std::string quality;
};

struct StillResult {
    ImageJob job;
    imagegen::GeneratedImage image;
};

// Hashes the path text, not the picture's bytes. The same source path thus leads to the same eight
// hex digits, which go into the copy's file name, the asset and the index entry.
std::string h8_of(const std::filesystem::path& path) { return base::sha256_hex(path.string()).substr(0, 8); }

void stills_say(const imagegen::AiImagesContext& context, std::string_view line) {
    if (context.log) context.log(line);
}

bool is_cancelled(const imagegen::AiImagesContext& context) { return context.cancelled && context.cancelled(); }

std::string default_quality(const settings::AppSettings& settings) {
    return settings.ai_image_quality == "medium" ? "medium" : "low";
}

}  // namespace

bool has_usable_asset(const production::StoryScene& scene) {
    return scene.asset && imagegen::is_plain_file(scene.asset->path);
}

std::size_t still_room(std::span<const production::StoryScene> scenes, std::uint32_t limit) {
    // With a limit of 30 and 5 stills present the cap is 20 and the room 15. With a limit of 4 and
    // 6 present the answer is 0; without that test the unsigned subtraction would wrap to a huge
    // number.
    const auto cap = std::min<std::size_t>(limit, most_generated_stills);
    const auto present = static_cast<std::size_t>(std::count_if(scenes.begin(), scenes.end(), is_generated_still));
    return present >= cap ? 0 : cap - present;
}

std::vector<std::size_t> choose_still_scenes(std::span<const production::StoryScene> scenes, std::size_t room) {
    if (room == 0) return {};
    std::vector<std::size_t> wanted, others;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const auto& scene = scenes[i];
        if (has_usable_asset(scene)) continue;
        if (is_wanted_picture(scene))
            wanted.push_back(i);
        else if (!stays_drawn(scene))
            others.push_back(i);
    }
    // The sort has to come before the cut below, since the cut takes the quarter at the end of
    // this order.
    imagegen::sort_for_images(others, scenes);
    // Whole-number division rounds the dropped part down: of 10 scenes 2 go and 8 stay, while 3
    // scenes or fewer all stay.
    others.resize(others.size() - others.size() / 4);
    auto chosen = std::move(wanted);
    chosen.insert(chosen.end(), others.begin(), others.end());
    // The wanted scenes stand in front, so a tight room takes the others away first. With 4
    // wanted, 8 others and a room of 6, all 4 wanted and 2 others remain.
    if (chosen.size() > room) chosen.resize(room);
    // Back to film order, because the positions were grouped by priority until now.
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

imagegen::AiImagesSummary produce_ai_images(const imagegen::AiImagesContext& context,
                                            production::Production& production, std::string_view visual_language,
                                            const std::optional<PicturePlan>& film_plan) {
    imagegen::AiImagesSummary summary;
    const auto& settings = context.settings;
    if (!settings.ai_images) {
        summary.note = "AI images turned off in Settings";
        return summary;
    }
    if (!imagegen::cloud_image_provider()) {
        stills_say(context,
                   fmt::format("AI images: not signed in to ORVANTE Cloud (developer mode: OpenAI / {} key missing). "
                               "Scenes without a suitable shot stay as motion graphics.",
                               imagegen::fal_label));
        summary.note = "AI images not available (not signed in to ORVANTE Cloud)";
        return summary;
    }
    if (!production.storyboard) return summary;
    auto& scenes = production.storyboard->scenes;

    std::vector<std::size_t> chosen;
    std::size_t limit = 0;
    if (film_plan) {
        // Positions outside the storyboard are skipped, as are scenes that already have a picture.
        // The numeric limit is not applied to a film plan, so "limit" below simply repeats the
        // number chosen.
        for (auto i : film_plan->positions)
            if (i < scenes.size() && !has_usable_asset(scenes[i])) chosen.push_back(i);
        limit = chosen.size();
    } else {
        limit = std::min<std::size_t>(settings.ai_images_max, most_generated_stills);
        chosen = choose_still_scenes(scenes, still_room(scenes, settings.ai_images_max));
    }

    auto index = imagegen::load_image_index(context.data_dir, production.id);
    imagegen::drop_missing_images(index.images);
    const auto images_dir = imagegen::production_images_dir(context.data_dir, production.id);
    const auto cache_dir = imagegen::imagegen_cache_dir(context.data_dir);
    // A person the plan names who has no picture yet is still owed one: an earlier run that ran
    // out of credit saved the index without making any.
    auto lacks_portrait = [&index](const imagegen::Person& person) {
        return std::none_of(index.images.begin(), index.images.end(), [&](const imagegen::AiImage& image) {
            return image.subject == person.name && (image.kind == "portrait" || image.kind == "cutout");
        });
    };
    // The time stamp is written at the end of a full pass, so an empty one means that no earlier
    // pass has saved this index.
    const bool first_save = index.updated_at.empty();
    // A film plan names its people up front, so missing portraits can be seen at once. Without one
    // the people are known only after the planning call; until then the first save alone counts,
    // and the question is asked again after that call.
    bool portraits_wanted =
        film_plan ? std::any_of(film_plan->plan.people.begin(), film_plan->plan.people.end(), lacks_portrait) ||
                        (first_save && !film_plan->plan.people.empty())
                  : first_save;
    // Leaves before the planning call and before any request when there is nothing to draw.
    if (chosen.empty() && !portraits_wanted) return summary;

    stills_say(context, fmt::format("AI images ({}): scenes to illustrate: {} (limit {}), visual language {}",
                                    "ORVANTE Cloud", chosen.size(), limit, visual_language));
    imagegen::Plan plan;
    if (film_plan) {
        plan = film_plan->plan;
    } else {
        agents::AgentContext agent;
        agent.settings = settings;
        agent.log = context.log;
        agent.cancel_requested = context.cancelled;
        if (context.llm) agent.llm = context.llm;
        std::vector<const production::StoryScene*> picked;
        for (auto i : chosen) picked.push_back(&scenes[i]);
        plan = imagegen::plan_ai_images(agent, production, visual_language, picked, scenes);
        portraits_wanted = portraits_wanted || std::any_of(plan.people.begin(), plan.people.end(), lacks_portrait);
    }
    stills_say(context, fmt::format("AI images \u2013 look: {}", imagegen::truncate_with_ellipsis(plan.look, 220)));
    index.look = plan.look;
    index.lang = std::string(visual_language);
    index.method = plan.method;

    const auto fallback_quality = default_quality(settings);
    std::vector<ImageJob> jobs;
    for (auto i : chosen) {
        auto it = std::find_if(plan.scenes.begin(), plan.scenes.end(),
                               [&](const imagegen::ScenePrompt& p) { return p.scene_id == scenes[i].id; });
        // A chosen scene for which the plan has no prompt gets no job and stays as it is.
        if (it == plan.scenes.end()) continue;
        jobs.push_back(ImageJob{i, it->scene_id, it->prompt, it->focus, it->quality});
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex results_mutex;
    std::vector<StillResult> results;
    std::mutex error_mutex;
    std::optional<std::string> stopping_error;
    const auto look = std::string(base::trim(plan.look));
    if (!jobs.empty())
        imagegen::run_picture_workers(jobs.size(), [&] {
            while (!stop.load()) {
                // Cancelling ends a worker between two pictures. What has been made by then is
                // still recorded further down.
                if (is_cancelled(context)) return;
                auto k = next.fetch_add(1);
                if (k >= jobs.size()) return;
                const auto& job = jobs[k];
                imagegen::ImageRequest request;
                // The look goes into every prompt to hold the pictures together. The asset and the
                // index keep the scene's own prompt without these additions.
                request.prompt =
                    fmt::format("{} Style: {} {} {}", base::trim(job.prompt), look, framing_sentence, content_sentence);
                // The plan may ask for "high" on a single still, although the default taken from
                // the settings is "medium" or "low".
                request.quality = job.quality == "high" || job.quality == "medium" ? job.quality : fallback_quality;
                request.model = settings.ai_image_model;
                request.width = 1080;
                request.height = 1920;
                auto made =
                    imagegen::generate_image(imagegen::ImageProviderKind::cloud, "", request, cache_dir, context.log);
                if (!made) {
                    const auto text = imagegen::image_provider_error_text(made.error());
                    stills_say(context, fmt::format("{}: AI image failed \u2013 {}", job.scene_id, text));
                    if (imagegen::stops_batch(made.error())) {
                        stop.store(true);
                        std::lock_guard lock(error_mutex);
                        // Several workers can fail at nearly the same moment; the first text to
                        // arrive is kept for the summary.
                        if (!stopping_error) stopping_error = text;
                    }
                    continue;
                }
                std::lock_guard lock(results_mutex);
                results.push_back(StillResult{job, std::move(*made)});
            }
        });

    // Everything from here on runs on the calling thread, so scenes, index and summary need no
    // lock.
    for (const auto& result : results) {
        auto& scene = scenes[result.job.scene_index];
        const auto h8 = h8_of(result.image.path);
        auto copy = imagegen::copy_into_folder(result.image.path, images_dir,
                                               fmt::format("{}-{}", imagegen::file_slug(scene.id), h8));
        // A failed copy leaves the scene and the index untouched, and the picture is left out of
        // the counts and the cost.
        if (!copy) {
            stills_say(context, fmt::format("{}: saving the image failed \u2013 {}", scene.id, copy.error().display()));
            continue;
        }
        ++(result.image.cached ? summary.cached_images : summary.new_images);
        summary.usd += result.image.usd;
        auto asset = imagegen::generated_still_asset(result.image, result.job.prompt, h8, *copy);
        // The test for a wanted picture reads the scene's asset kind, so the reason has to be
        // chosen before that field is overwritten with "image" below.
        asset.reason = film_plan                  ? "Film shot (AI) from the shot list and style bible"
                       : is_wanted_picture(scene) ? "AI image \u2013 the director wanted this scene illustrated"
                                                  : "AI image \u2013 no shot reached a 75 % match";
        scene.asset = std::move(asset);
        scene.asset_kind = "image";
        scene.visual_mode = "footage";
        scene.footage_note.reset();

        // Old entries of the scene go first, so that a redraw replaces its entry instead of adding
        // a second one.
        imagegen::drop_scene_ai_images(index.images, scene.id);
        index.images.push_back(imagegen::generated_still_entry(result.image, "aiImage", scene.id, result.job.focus,
                                                               result.job.prompt, h8, *copy));
    }

    // Portraits need the same provider, so they are not tried after an error that stopped the
    // batch.
    if (portraits_wanted && !stopping_error)
        imagegen::make_person_portraits(context, production, plan.people, index, summary);
    // The index is saved even if the batch stopped early or no still was made, so the look and any
    // finished pictures are kept.
    index.version = 1;
    index.updated_at = base::now_rfc3339();
    if (auto saved = imagegen::save_image_index(context.data_dir, production.id, index); !saved)
        stills_say(context, fmt::format("AI images: saving the list failed \u2013 {}", saved.error().display()));
    if (stopping_error) {
        stills_say(context, fmt::format("AI images stopped: {}", *stopping_error));
        summary.note = *stopping_error;
    }
    stills_say(context, fmt::format("AI images: {} new, {} cached, {} people, estimate \u2248 ${:.3f}",
                                    summary.new_images, summary.cached_images, summary.people, summary.usd));
    return summary;
}

}  // namespace qb::cinematic
