// The motion design step of the edit stage: which visual mode each scene has and which motion
// components it shows. Mixed productions ask the AI motion designer (with a fallback for the
// scenes without footage); every other visual mode asks the film planner, adds bespoke
// animations and checks that every graphic really draws something. Both give every map a real
// relief picture. Each scene keeps a digest of the design's inputs, so a repeated edit run
// designs nothing when nothing changed.
// The step never fails the stage: what goes wrong is written to the job's log. It sits here,
// above the motion design, film mode and the headless browser whose work it calls.
#include "runner/runner.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "assets/relief_maps.hpp"
#include "base/base.hpp"
#include "cinematic/film_mode.hpp"
#include "cinematic/style_bible.hpp"
#include "cost/cost.hpp"
#include "imagegen/image_index.hpp"
#include "motion/html_overlay.hpp"
#include "motion/pages.hpp"
#include "motion_design/bespoke_choice.hpp"
#include "motion_design/catalog.hpp"
#include "motion_design/component_rules.hpp"
#include "motion_design/content_mix.hpp"
#include "motion_design/content_mix_report.hpp"
#include "motion_design/motion_designer.hpp"
#include "motion_design/motion_history.hpp"
#include "motion_design/picture_filling.hpp"
#include "pipeline/internal.hpp"
#include "platform/platform.hpp"
#include "production/store.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"

namespace qb::runner {

namespace fs = std::filesystem;
using pipeline::DesignPlan;
using pipeline::InfoLog;
using pipeline::StageContext;
using pipeline::StyleBibleValue;

namespace {

constexpr std::string_view catalog_missing_line =
    "Motion component library is not available \u2013 basic graphics will be used.";
// Components shorter than this are over before a still could show whether they draw.
constexpr double shortest_probed_sec = 0.3;
// However much the visual profile allows, film shots with a planned visual type leave bespoke
// animations at most this share of the video.
constexpr double bespoke_share_with_visual_types = 0.35;

// The scene id of a design key: the text before the first "|".
std::string_view key_scene_id(std::string_view key) { return key.substr(0, key.find('|')); }

// Recomputes every scene's digest from its present state and compares it with the stored one. A
// single differing scene makes the answer false, and the callers then design the whole storyboard
// again, since a plan is made for all scenes at once. A storyboard without scenes counts as
// unchanged.
bool keys_unchanged(const production::Storyboard& storyboard, std::string_view style_key, std::string_view hash) {
    return std::all_of(storyboard.scenes.begin(), storyboard.scenes.end(), [&](const auto& scene) {
        return pipeline::scene_motion_key(scene, style_key, hash) == scene.motion_key;
    });
}

// Callers run this after the plan has been applied, so the digests are taken from the scenes as
// they are about to be saved. Storing them before a design has succeeded would make the next run
// skip scenes that never got one.
void store_motion_keys(production::Storyboard& storyboard, std::string_view style_key, std::string_view hash) {
    for (auto& scene : storyboard.scenes) scene.motion_key = pipeline::scene_motion_key(scene, style_key, hash);
}

void report_mix(production::Production& p, const InfoLog& log) {
    if (!p.storyboard) return;
    motion_design::report_content_mix(p.storyboard->scenes,
                                      motion_design::share_targets(profiles::effective_video_type_profile(p)),
                                      [&log](const std::string& line) { log(line); });
}

void progress_message(const StageContext& ctx, std::string_view message) {
    jobs::set_job_progress(ctx.job, std::nullopt, message);
}

// ---------------------------------------------------------------- mixed mode

void mixed_mode(StageContext& ctx, const styles::StylePreset& style, std::span<const json::Any> catalog,
                const std::string& hash) {
    auto& p = ctx.production;
    auto log = pipeline::job_info_logger(ctx.job);
    // The designer and the fallback see only this reduced catalogue, while the hash in the digests
    // was taken by the caller from the full one.
    auto mixed_catalog = pipeline::catalog_without_doc_anim(catalog);
    auto style_key = pipeline::mixed_style_key(p);
    if (!p.storyboard) {
        pipeline::save_pipeline_production(ctx);
        return;
    }
    // This exit comes before the quality profile and the AI call, so an unchanged storyboard costs
    // no model request. The content mix is still reported, because it is computed from the
    // components the scenes already have.
    if (keys_unchanged(*p.storyboard, style_key, hash)) {
        report_mix(p, log);
        pipeline::save_pipeline_production(ctx);
        return;
    }

    auto profile = pipeline::run_quality_profile(ctx);
    progress_message(ctx, "Motion design: AI is designing the scene graphics");
    const auto& job = ctx.job;
    auto designed = motion_design::design_motion_graphics(
        agents::job_agent_context(job, profile), p, style, mixed_catalog,
        [&job](const std::string& line) { jobs::append_job_log(job, "info", line); });
    DesignPlan plan;
    if (designed) {
        // Moving the plan out leaves the result itself in its success state, so the later test of
        // "designed" that guards the digests still tells a real design from the fallback.
        plan = std::move(*designed);
    } else {
        jobs::append_job_log(
            ctx.job, "warn",
            fmt::format("Motion design failed ({}) \u2013 scenes without footage get illustrated graphics.",
                        designed.error().display()));
        // The fallback begins with a plan taken from the storyboard and hands that same plan on to
        // be filled, so what scenes already have is not thrown away because one model request
        // failed.
        plan = pipeline::existing_scene_designs(*p.storyboard);
        // Once the job is cancelled the fallback asks no model.
        motion_design::design_motion_for_bare_scenes(
            agents::stage_agent_context(profile, log, pipeline::job_cancel_requested(ctx.job)), p, style, mixed_catalog,
            plan, [&log](const std::string& line) { log(line); });
    }
    // Has to come before the plan is applied: the map pictures are written into the plan's props,
    // and the scenes get their components from the plan.
    add_relief_maps(app_state_of(ctx.job).data_dir, plan, ctx.job, log);
    pipeline::apply_design_plan(*p.storyboard, plan);
    // After the fallback the keys stay as they were, so that the next edit run designs again.
    if (designed) store_motion_keys(*p.storyboard, style_key, hash);
    report_mix(p, log);

    // The counts are taken from the scenes after the plan was applied. Each comparison adds 0 or
    // 1: three scenes with 2, 0 and 1 components, the second of them in "blackout" mode, give 3
    // components, 1 black scene and 0 graphic scenes.
    std::size_t components = 0, blackout = 0, graphic = 0;
    for (const auto& scene : p.storyboard->scenes) {
        components += scene.components.size();
        blackout += scene.visual_mode == "blackout";
        graphic += scene.visual_mode == "graphic";
    }
    log(fmt::format("Motion design: {} components, {} dramatic black scenes, {} graphic scenes", components, blackout,
                    graphic));
    pipeline::save_pipeline_production(ctx);
}

// ---------------------------------------------------------------- the blank-frame check

const production::StoryScene* scene_with_id(const production::Production& p, std::string_view id) {
    // The answer points into the storyboard's scene list and holds only as long as that list is
    // not changed. An unknown id gives null, which probe_queue turns into an empty word list.
    if (!p.storyboard) return nullptr;
    for (const auto& scene : p.storyboard->scenes)
        if (scene.id == id) return &scene;
    return nullptr;
}

// No value means "not measured": the key is missing, its entry is not an object, or its detail is
// null or not a number. drop_blank_graphics keeps such a graphic, so only a real measurement can
// remove one.
std::optional<double> cached_detail(const nlohmann::json& cache, const std::string& key) {
    auto it = cache.find(key);
    if (it == cache.end() || !it->is_object()) return std::nullopt;
    auto detail = it->find("detail");
    if (detail == it->end() || !detail->is_number()) return std::nullopt;
    return detail->get<double>();
}

void blank_frame_check(StageContext& ctx, DesignPlan& plan) {
    auto log = pipeline::job_info_logger(ctx.job);
    progress_message(ctx, "Film mode: checking that every graphic really draws something");
    // Both exits that use this leave before drop_blank_graphics, so when the probe cannot run the
    // plan stays exactly as it was, including graphics for which the cache already holds a low
    // value.
    auto unavailable = [&](const AppError& error) {
        log(fmt::format("Blank-frame check unavailable ({}) \u2013 graphics go in unchecked", error.display()));
    };

    const auto& p = ctx.production;
    auto folder = production::production_dir(app_state_of(ctx.job).data_dir, p.id) / "bespoke";
    auto cache_file = folder / "probe.json";
    // The measurements hold only for the motion library they were made with. The fingerprint ties
    // the file to it, and after a change of the library every graphic is measured anew.
    auto cache = read_probe_cache(cache_file, motion::motion_library_fingerprint());

    auto queue = probe_queue(p, plan, cache);
    if (!queue.empty()) {
        auto profile_dir = ProbeProfileDir::make();
        if (!profile_dir) return unavailable(profile_dir.error());
        std::vector<motion::ComponentProbe> items;
        items.reserve(queue.size());
        // Items are built in queue order, because a result carries no key here: result i is
        // matched with queue[i] by position alone.
        for (const auto& queued : queue) items.push_back(queued.probe);
        auto results = motion::probe_motion_components(items, profile_dir->path());
        if (!results) return unavailable(results.error());
        // Bounded by both lists. A queued graphic without a result gets no cache entry, so it is
        // kept this time and queued again on the next design.
        for (std::size_t i = 0; i < queue.size() && i < results->size(); ++i) {
            const auto& result = (*results)[i];
            nlohmann::json detail = nullptr;
            // A coverage that is not finite stays null. The entry still exists, so probe_queue
            // does not measure the graphic again, and cached_detail reads it as unmeasured, so the
            // graphic is kept.
            if (std::isfinite(result.coverage)) detail = result.coverage;
            cache[queue[i].key] = nlohmann::json{{"detail", detail}, {"errors", result.errors}};
        }
        // The cache only saves work: a failed write costs a second probe next time.
        std::error_code ec;
        fs::create_directories(folder, ec);
        (void)base::write_file_atomic(cache_file, cache.dump(2));
    }
    // Runs with an empty queue too: then every graphic that needs a probe is already in the cache,
    // and the cached values alone decide what is dropped.
    drop_blank_graphics(plan, cache, log);
}

// ---------------------------------------------------------------- film mode

std::string bible_text(const StyleBibleValue& bible, const char* key) {
    // A bible that is not an object, a missing key and a value that is not a string all give an
    // empty string, so the caller needs no check of its own.
    const auto& value = bible.get();
    if (!value.is_object()) return {};
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Adapts film mode's entries to the type the picture filler works on. Keys and components are
// moved out, filled and moved back by index, which needs the filler to keep the number and order
// of the entries. Between the two loops the entries are moved-from and must not be read.
void fill_film_scene_pictures(const production::Production& production, std::vector<cinematic::FilmScenePlan>& entries,
                              const std::function<void(std::string_view)>& log) {
    std::vector<motion_design::MotionPlanEntry> plan;
    plan.reserve(entries.size());
    for (auto& entry : entries)
        plan.push_back(motion_design::MotionPlanEntry{std::move(entry.key), std::move(entry.components)});
    motion_design::fill_component_pictures(production, plan, [&log](const std::string& line) { log(line); });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].key = std::move(plan[i].key);
        entries[i].components = std::move(plan[i].components);
    }
}

namespace {

// Runs the film planner and turns its entries into the plan type shared with mixed mode, keeping
// only key and components. The planner gets the production's AI pictures and
// fill_film_scene_pictures as services, so pictures are filled in while it plans and not in a
// later step here.
DesignPlan plan_film(const production::Production& p, const cinematic::StyleBible& bible,
                     const profiles::VideoTypeDirection& format, std::span<const json::Any> catalog,
                     const jobs::JobContext& job, const InfoLog& log) {
    cinematic::FilmModeServices services;
    services.ai_images = imagegen::list_production_ai_images(app_state_of(job).data_dir, p.id);
    services.fill_component_pictures = fill_film_scene_pictures;
    DesignPlan plan;
    for (auto& entry : cinematic::plan_film_mode(p, bible, format, catalog, log, services))
        plan.push_back(pipeline::DesignEntry{std::move(entry.key), std::move(entry.components)});
    return plan;
}

void film_mode(StageContext& ctx, const styles::StylePreset& style, std::span<const json::Any> catalog,
               const std::string& hash) {
    auto& p = ctx.production;
    auto log = pipeline::job_info_logger(ctx.job);
    auto profile = pipeline::run_quality_profile(ctx);
    // Bible and format are needed before the digests can be compared, because both go into the
    // style key: a changed bible or pace makes the scenes count as changed. That is why this line
    // also runs when nothing gets designed afterwards.
    auto bible_value = cinematic::ensure_style_bible(ctx, profile);
    auto bible = production::style_bible_or_grade(bible_value.get());
    // The caller loaded the production's style; a production whose style cannot be loaded never
    // gets this far.
    auto format = film_format(p, style);
    auto style_key = cinematic::film_mode_cache_key(bible, format, p);
    // With equal digests the components of the last run stay as they are. run_motion_design_step
    // still numbers the countdown and chapter cards after this return.
    if (!p.storyboard || keys_unchanged(*p.storyboard, style_key, hash)) return;

    progress_message(ctx, "Film mode: assembling moving stills");
    auto plan = plan_film(p, bible, format, catalog, ctx.job, log);

    // Done before the blank-frame check, which draws each component with the props it has at that
    // moment. Added later, the relief pictures would never have been part of what was measured.
    add_relief_maps(app_state_of(ctx.job).data_dir, plan, ctx.job, log);

    if (cost::bespoke_limit(profile) > 0) {
        progress_message(ctx, "Bespoke motion: AI is designing one-off animations for the key moments");
        // The type tables give film mode no share of its own for bespoke animations yet.
        cinematic::design_film_bespoke(profile, p, bible_value, bespoke_share(p, 0.0), plan,
                                       production::production_dir(app_state_of(ctx.job).data_dir, p.id), ctx.job);
    }

    // A cancelled job does not start the probe; its plan goes on unchecked.
    if (!ctx.job.cancel_requested()) blank_frame_check(ctx, plan);
    // Written after the check, so the history receives the plan with blank graphics already
    // replaced or removed, not the planner's first proposal.
    motion_design::save_motion_history(p, bible_text(bible_value, "graphicsLang"), plan);
    pipeline::apply_design_plan(*p.storyboard, plan);
    store_motion_keys(*p.storyboard, style_key, hash);
    pipeline::save_pipeline_production(ctx);
}

}  // namespace

// ---------------------------------------------------------------- the parts

std::vector<QueuedProbe> probe_queue(const production::Production& p, const DesignPlan& plan,
                                     const nlohmann::json& cache) {
    std::vector<QueuedProbe> queue;
    std::set<std::string> queued;
    for (const auto& entry : plan) {
        for (const auto& component : entry.components) {
            // The negated comparison also skips a duration that is not a number. Exactly 0.3 s is
            // skipped as well, while 0.31 s is probed.
            if (pipeline::is_unprobed_component(component.name) || !(component.duration > shortest_probed_sec))
                continue;
            auto key = motion_design::graphic_cache_key(component);
            // A graphic that is in the cache or already queued is left out. When two scenes show
            // the same graphic it is measured once, with the words of the scene that comes first
            // in the plan, and the result serves both.
            if (cache.contains(key) || queued.contains(key)) continue;
            queued.insert(key);
            // A plan key "s3|x" leads to the scene "s3"; a key without a bar is taken as the scene
            // id as a whole.
            const auto* scene = scene_with_id(p, key_scene_id(entry.key));
            auto words = scene ? pipeline::word_timings_json(*scene).get() : nlohmann::json::array();
            queue.push_back(QueuedProbe{key, motion::ComponentProbe{component.name, component.props.get(),
                                                                    component.duration, std::move(words)}});
        }
    }
    return queue;
}

// Gives the relief builder a copy of each component's props and writes the copy back only when it
// reports a map. A component that is no map, or whose relief could not be made, keeps its old
// props even if the copy was changed. Answers the number of components changed.
std::size_t add_relief_maps(const fs::path& data_dir, DesignPlan& plan, const jobs::JobContext& job,
                            const InfoLog& log) {
    std::size_t maps = 0;
    for (auto& entry : plan)
        for (auto& component : entry.components) {
            auto props = component.props.get();
            if (!assets::build_relief_map(data_dir, component.name, props, job)) continue;
            component.props = json::Any(std::move(props));
            ++maps;
        }
    if (maps > 0) log(fmt::format("Maps: {}\u00d7 real satellite relief (NASA Blue Marble)", maps));
    return maps;
}

// Answers the stored cache only if it parses as an object and carries the given fingerprint under
// "__runtime", next to the measurements. A missing file, broken JSON (parsed without exceptions)
// and another fingerprint all lead to a fresh cache holding just the fingerprint, so the caller
// can always write into the answer.
nlohmann::json read_probe_cache(const fs::path& file, const std::string& fingerprint) {
    if (auto bytes = base::read_file(file)) {
        auto value = nlohmann::json::parse(*bytes, nullptr, false);
        if (value.is_object()) {
            auto it = value.find("__runtime");
            if (it != value.end() && it->is_string() && it->get_ref<const std::string&>() == fingerprint) return value;
        }
    }
    return nlohmann::json{{"__runtime", fingerprint}};
}

// Creates a browser profile folder with a new name for one probe and hands its ownership to the
// returned object. create_directory answers false without an error code when the folder is already
// there; that counts as a failure too, because the destructor would otherwise delete a folder this
// object did not create.
Result<ProbeProfileDir> ProbeProfileDir::make() {
    auto root = TRY(platform::private_work_dir());
    auto dir = root / ("probe-" + base::new_uuid());
    std::error_code ec;
    if (!fs::create_directory(dir, ec) || ec)
        return fail(ec ? AppError::io(ec) : AppError::io("The browser profile folder already exists."));
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
        fs::remove_all(dir, ec);
        return fail(AppError::io(ec));
    }
    return ProbeProfileDir(dir);
}

// An empty path means the object owns no folder. Removal errors are swallowed, so a file still
// held open cannot turn a finished probe into a failure. In blank_frame_check the object lives to
// the end of the probing block, so the folder outlasts the browser's work.
ProbeProfileDir::~ProbeProfileDir() {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::size_t drop_blank_graphics(DesignPlan& plan, const nlohmann::json& cache, const InfoLog& log) {
    std::size_t changed = 0;
    for (auto& entry : plan) {
        // A view into the entry's key, which stays valid because the loop replaces only the
        // entry's components.
        auto scene_id = key_scene_id(entry.key);
        std::vector<production::ComponentSpec> kept;
        for (auto& component : entry.components) {
            auto hint = motion_design::component_layout_hint(component.name);
            auto detail = cached_detail(cache, motion_design::graphic_cache_key(component));
            // Keeps what was never measured and what reaches the threshold of its layout exactly;
            // only a value below it counts as blank. The log shows the share as a percentage, so a
            // detail of 0.002 reads "0.20 %".
            if (!detail || !(*detail < pipeline::blank_detail_threshold(hint))) {
                kept.push_back(std::move(component));
                continue;
            }
            ++changed;
            // Removing a full-screen graphic would take away the whole picture of that moment, so
            // a film title made from its content takes its place in the list. If no title can be
            // made of it, it is removed like the others.
            if (hint == "fullscreen-graphic") {
                if (auto title = pipeline::film_title_from_component(component)) {
                    log(fmt::format(
                        "{}: graphic {} draws (almost) nothing ({:.2f} % detail) \u2013 replaced by a film title "
                        "with its facts",
                        scene_id, component.name, *detail * 100.0));
                    kept.push_back(std::move(*title));
                    continue;
                }
            }
            log(fmt::format("{}: graphic {} draws (almost) nothing ({:.2f} % detail) \u2013 removed", scene_id,
                            component.name, *detail * 100.0));
        }
        entry.components = std::move(kept);
    }
    if (changed > 0) log(fmt::format("Blank-frame check: {} graphic(s) replaced or removed", changed));
    return changed;
}

// Caps the given share once at least one scene has a planned visual type: 0.5 becomes 0.35, while
// 0.2 stays 0.2. Without such a scene, or without a storyboard, the share comes back unchanged.
// film_mode passes 0.0, which stays 0.0 either way.
double bespoke_share(const production::Production& production, double profile_share) {
    if (!production.storyboard) return profile_share;
    const auto& scenes = production.storyboard->scenes;
    bool typed =
        std::any_of(scenes.begin(), scenes.end(), [](const auto& s) { return s.cine && !s.cine->visual_type.empty(); });
    return typed ? std::min(profile_share, bespoke_share_with_visual_types) : profile_share;
}

// Works on its own copy of the type's table entry, so the style's numbers reach this production
// only. The result goes into film mode's style key as well as into the planner.
profiles::VideoTypeDirection film_format(const production::Production& production, const styles::StylePreset& style) {
    auto type = profiles::effective_video_type_id(production);
    auto format = profiles::lookup_video_type_profile(type);
    // Film mode reads the style's pace and motion through four numbers of the scaled profile; the
    // rest of the type's direction stays as its table has it.
    auto scaled = styles::styled_direction_profile(type, style);
    format.max_picture_sec = scaled.max_picture_sec;
    format.min_speech_sec = scaled.min_speech_sec;
    format.camera_intensity = scaled.camera_intensity;
    format.callout_share = scaled.callout_share;
    return format;
}

}  // namespace qb::runner

namespace qb::pipeline {

void run_motion_design_step(StageContext& ctx, const styles::StylePreset& style) {
    std::vector<json::Any> catalog;
    // A catalogue that failed to load and one that is empty are treated alike: one line in the
    // log, and the step ends before any scene, digest or card number is touched.
    if (auto loaded = motion_design::load_motion_catalog()) catalog = std::move(*loaded);
    if (catalog.empty()) {
        jobs::append_job_log(ctx.job, "info", runner::catalog_missing_line);
        return;
    }
    auto hash = motion_catalog_hash(catalog);
    // Only the exact value "mixed" selects the AI designer; every other value, an empty one
    // included, takes the film path.
    if (ctx.production.settings.visual_mode == "mixed")
        runner::mixed_mode(ctx, style, catalog, hash);
    else
        runner::film_mode(ctx, style, catalog, hash);
    // Whatever the design answered, a top list counts down the entries its script has.
    auto changes = runner::number_countdown_cards(ctx.production, catalog);
    for (const auto& change : changes) jobs::append_job_log(ctx.job, "info", fmt::format("Countdown: {}", change));
    // A chapter card shows the chapter it opens, whatever number the design wrote.
    auto chapters = runner::number_chapter_cards(ctx.production);
    for (const auto& change : chapters) jobs::append_job_log(ctx.job, "info", fmt::format("Chapters: {}", change));
    // The numbering runs after either mode has finished or returned early, so cards of an
    // unchanged design are corrected too. The modes may have saved before it, hence this extra
    // save, made only when a number really changed.
    if (!changes.empty() || !chapters.empty()) pipeline::save_pipeline_production(ctx);
}

}  // namespace qb::pipeline
