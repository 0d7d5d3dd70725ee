// The motion design step of the edit stage: which visual mode each scene has and which motion
// components it shows. Mixed productions ask the AI motion designer (with a fallback for the
// scenes without footage); every other visual mode asks the film planner, adds bespoke
// animations and checks that every graphic really draws something. Both give every map a real
// relief picture. Each scene keeps a digest of the design's inputs, so a repeated edit run
// designs nothing when nothing changed.
// The step never fails the stage: what goes wrong is written to the job's log.
#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "pipeline/internal.hpp"
#include "platform/platform.hpp"
#include "production/store.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"

namespace qb::pipeline {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view catalog_missing_line =
    "Motion component library is not available \u2013 basic graphics will be used.";
// Components shorter than this are over before a still could show whether they draw.
constexpr double shortest_probed_sec = 0.3;
// However much the visual profile allows, film shots with a planned visual type leave bespoke
// animations at most this share of the video.
constexpr double bespoke_share_with_visual_types = 0.35;

// A text in the debug form of a string list element: in double quotes, with quotes, backslashes
// and control characters escaped.
void append_debug_text(std::string& out, std::string_view text) {
    // The closing and opening quotes are added here, so an empty word still shows up as "" in the
    // list and changes the digest.
    out.push_back('"');
    for (char c : text) {
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                // Compared as unsigned, because bytes of multi-byte UTF-8 characters can be
                // negative as plain char and would otherwise count as control characters.
                if (static_cast<unsigned char>(c) < 0x20)
                    out.append(fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c)));
                else
                    out.push_back(c);
        }
    }
    out.push_back('"');
}

// Feeds the words into scene_motion_key, so rewording the voice leads to a new design. The
// separator goes before every word but the first: two words a and b give ["a", "b"].
std::string words_debug_list(const production::StoryScene& scene) {
    std::string out = "[";
    if (scene.voice) {
        bool first = true;
        for (const auto& word : scene.voice->words) {
            if (!first) out.append(", ");
            first = false;
            append_debug_text(out, word.text);
        }
    }
    out.push_back(']');
    return out;
}

// The voice length in tenths of a second, halves away from zero; 0 without a voice or for a
// length that is not a number.
long long voice_tenths(const production::StoryScene& scene) {
    // Rounding to tenths means that a tiny change of the voice length, say from 4.21 s to 4.23 s,
    // gives 42 both times and does not trigger a new design.
    if (!scene.voice || !std::isfinite(scene.voice->duration_sec)) return 0;
    constexpr double limit = 9.0e17;
    return std::llround(std::clamp(scene.voice->duration_sec * 10.0, -limit, limit));
}

// The scene id of a design key: the text before the first "|".
std::string_view key_scene_id(std::string_view key) { return key.substr(0, key.find('|')); }

// True only if every scene still has the digest stored by the last successful design, so one
// changed scene is enough to design the whole storyboard again. A storyboard with no scenes counts
// as unchanged.
bool keys_unchanged(const production::Storyboard& storyboard, std::string_view style_key, std::string_view hash) {
    return std::all_of(storyboard.scenes.begin(), storyboard.scenes.end(),
                       [&](const auto& scene) { return scene_motion_key(scene, style_key, hash) == scene.motion_key; });
}

// Must be given the same style key and catalog hash that keys_unchanged is asked with, or the next
// run will not recognise the design. Visual mode and components are not part of the digest, so it
// makes no difference that the plan has been applied before.
void store_motion_keys(production::Storyboard& storyboard, std::string_view style_key, std::string_view hash) {
    for (auto& scene : storyboard.scenes) scene.motion_key = scene_motion_key(scene, style_key, hash);
}

// Reporting is optional: without the operation or a storyboard nothing is logged.
void report_mix(const MotionDesigners& motion, production::Production& p, const InfoLog& log) {
    if (!motion.report_content_mix || !p.storyboard) return;
    motion.report_content_mix(p.storyboard->scenes, profiles::effective_video_type_profile(p), log);
}

// Passes only the text and no fraction, because the step cannot tell how far along it is.
void progress_message(const StageContext& ctx, std::string_view message) {
    jobs::set_job_progress(ctx.job, std::nullopt, message);
}

// Gives every map component of the plan a real relief picture behind its drawing.
void add_relief_maps(StageContext& ctx, const MotionDesigners& motion, DesignPlan& plan, const InfoLog& log) {
    // Works on the plan, before it is copied into the storyboard; the components handed over here
    // are the ones that apply_design_plan later stores. The results of the calls are summed for
    // the log line.
    if (!motion.build_relief_map) return;
    std::size_t maps = 0;
    const auto& data_dir = app_state_of(ctx.job).data_dir;
    for (auto& entry : plan)
        for (auto& component : entry.components)
            maps += motion.build_relief_map(data_dir, component.name, component.props, ctx.job);
    if (maps > 0) log(fmt::format("Maps: {}\u00d7 real satellite relief (NASA Blue Marble)", maps));
}

// ---------------------------------------------------------------- mixed mode

void mixed_mode(StageContext& ctx, const styles::StylePreset& style, const MotionDesigners& motion,
                std::span<const json::Any> catalog, const std::string& hash) {
    // A reference, so everything written to the storyboard below is what save_pipeline_production
    // finds in the context.
    auto& p = ctx.production;
    auto log = job_info_logger(ctx.job);
    // Only the designers get the reduced catalog. The hash passed in covers the full one, so a
    // change to a doc-anim component also leads to a new design here.
    auto mixed_catalog = catalog_without_doc_anim(catalog);
    auto style_key = mixed_style_key(p);
    if (!p.storyboard) {
        save_pipeline_production(ctx);
        return;
    }
    // Checked before the quality profile is resolved and the designer is called, so an unchanged
    // production costs no AI call. The content mix is still reported and the production still
    // saved.
    if (keys_unchanged(*p.storyboard, style_key, hash)) {
        report_mix(motion, p, log);
        save_pipeline_production(ctx);
        return;
    }

    auto profile = run_quality_profile(ctx);
    progress_message(ctx, "Motion design: AI is designing the scene graphics");
    // A missing designer is turned into a failed result, so it takes the same path as a call that
    // failed.
    Result<DesignPlan> designed = motion.design_motion_graphics
                                      ? motion.design_motion_graphics(profile, p, style, mixed_catalog, ctx.job)
                                      : Result<DesignPlan>(fail(not_available("The motion designer")));
    DesignPlan plan;
    if (designed) {
        plan = std::move(*designed);
    } else {
        jobs::append_job_log(
            ctx.job, "warn",
            fmt::format("Motion design failed ({}) \u2013 scenes without footage get illustrated graphics.",
                        designed.error().display()));
        // The fallback starts from what the scenes already show, so earlier graphics are kept when
        // the plan is applied. The plan is then handed on for graphics in the scenes that have
        // none.
        plan = existing_scene_designs(*p.storyboard);
        if (motion.design_motion_for_bare_scenes)
            motion.design_motion_for_bare_scenes(profile, p, style, mixed_catalog, plan, log,
                                                 job_cancel_requested(ctx.job));
    }
    add_relief_maps(ctx, motion, plan, log);
    apply_design_plan(*p.storyboard, plan);
    // After the fallback the keys stay as they were, so that the next edit run designs again.
    if (designed) store_motion_keys(*p.storyboard, style_key, hash);
    report_mix(motion, p, log);

    // Counted over the whole storyboard after the plan was applied, so scenes that the plan did
    // not touch are included. The comparisons add 1 for true and 0 for false.
    std::size_t components = 0, blackout = 0, graphic = 0;
    for (const auto& scene : p.storyboard->scenes) {
        components += scene.components.size();
        blackout += scene.visual_mode == "blackout";
        graphic += scene.visual_mode == "graphic";
    }
    log(fmt::format("Motion design: {} components, {} dramatic black scenes, {} graphic scenes", components, blackout,
                    graphic));
    save_pipeline_production(ctx);
}

// ---------------------------------------------------------------- the blank-frame check

// The probe cache, or a new one for `fingerprint` when the stored one is missing, unreadable or
// made for another motion library.
nlohmann::json read_probe_cache(const fs::path& file, const std::string& fingerprint) {
    // Parsing runs with exceptions off: broken text gives a discarded value, which is not an
    // object and so leads to a new cache.
    if (auto bytes = base::read_file(file)) {
        auto value = nlohmann::json::parse(*bytes, nullptr, false);
        if (value.is_object()) {
            // The fingerprint sits under "__runtime" beside the measurements, which are filed
            // under their component keys. On a mismatch all of them are dropped, since another
            // library may draw the same component differently.
            auto it = value.find("__runtime");
            if (it != value.end() && it->is_string() && it->get_ref<const std::string&>() == fingerprint) return value;
        }
    }
    return nlohmann::json{{"__runtime", fingerprint}};
}

// A fresh browser profile folder of the user's own (0700), removed with everything in it when
// the probe is done.
class ProbeProfileDir {
public:
    // The only way to get a profile folder: an object exists only once its folder has been created
    // with the right permissions, so the destructor has something of its own to remove.
    static Result<ProbeProfileDir> make() {
        auto root = TRY(platform::private_work_dir());
        auto dir = root / ("probe-" + base::new_uuid());
        std::error_code ec;
        // create_directory returns false without an error when the folder is already there. That
        // counts as a failure too, because the probe must not share, and later delete, a folder it
        // did not make.
        if (!fs::create_directory(dir, ec) || ec)
            return fail(ec ? AppError::io(ec) : AppError::io("The browser profile folder already exists."));
        // Set explicitly with replace, because the mode a new folder gets depends on the umask of
        // the process.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) {
            fs::remove_all(dir, ec);
            return fail(AppError::io(ec));
        }
        return ProbeProfileDir(dir);
    }
    // Empties the path of the source, so that its destructor does nothing and the folder is
    // removed once, by the object that now holds it. Returning the object through Result relies on
    // this.
    ProbeProfileDir(ProbeProfileDir&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
    ProbeProfileDir(const ProbeProfileDir&) = delete;
    ProbeProfileDir& operator=(const ProbeProfileDir&) = delete;
    ProbeProfileDir& operator=(ProbeProfileDir&&) = delete;
    ~ProbeProfileDir() {
        if (dir_.empty()) return;
        // The error_code form does not throw on a file system error, which a destructor must not
        // do. A folder that cannot be removed is left behind silently.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& path() const { return dir_; }

private:
    explicit ProbeProfileDir(fs::path dir) : dir_(std::move(dir)) {}
    fs::path dir_;
};

// The missing operation the check needs, if any.
std::optional<std::string_view> missing_probe_operation(const MotionDesigners& motion) {
    // Returns the first gap as a name for the log line. The layout hint is not required: without
    // it blank_frame_check judges every component by the lower threshold.
    if (!motion.motion_library_fingerprint) return "The motion library fingerprint";
    if (!motion.bespoke_cache_key) return "The graphic cache key";
    if (!motion.probe_motion_components) return "The graphics probe";
    return std::nullopt;
}

// The pointer leads into the production's own scene list and holds only as long as that list is
// not changed. Null means no storyboard or no such scene.
const production::StoryScene* scene_with_id(const production::Production& p, std::string_view id) {
    if (!p.storyboard) return nullptr;
    for (const auto& scene : p.storyboard->scenes)
        if (scene.id == id) return &scene;
    return nullptr;
}

// Collects what still has to be measured, in plan order and once per cache key. A graphic used in
// two scenes is therefore probed once, with the word timings of the first.
std::vector<ProbeQueueEntry> probe_queue(const production::Production& p, const DesignPlan& plan,
                                         const nlohmann::json& cache, const MotionDesigners& motion) {
    std::vector<ProbeQueueEntry> queue;
    std::set<std::string> queued;
    for (const auto& entry : plan) {
        for (const auto& component : entry.components) {
            // Written as a negated comparison so that a duration that is not a number is skipped
            // as well, as is one of exactly 0.3 s.
            if (is_unprobed_component(component.name) || !(component.duration > shortest_probed_sec)) continue;
            auto key = motion.bespoke_cache_key(component);
            // Any stored entry counts, even one whose detail is null, so a component that could
            // not be measured is not tried again until the library's fingerprint changes.
            if (cache.contains(key) || queued.contains(key)) continue;
            queued.insert(key);
            const auto* scene = scene_with_id(p, key_scene_id(entry.key));
            queue.push_back(ProbeQueueEntry{key, component.name, component.props, component.duration,
                                            scene ? word_timings_json(*scene) : json::Any(nlohmann::json::array())});
        }
    }
    return queue;
}

// Empty for a component that was not probed and for one whose measurement gave no number. The
// caller treats both alike and keeps the component.
std::optional<double> cached_detail(const nlohmann::json& cache, const std::string& key) {
    auto it = cache.find(key);
    if (it == cache.end() || !it->is_object()) return std::nullopt;
    auto detail = it->find("detail");
    if (detail == it->end() || !detail->is_number()) return std::nullopt;
    return detail->get<double>();
}

// Works in three steps: probe what the cache does not know, store the measurements, then filter
// the plan by them. If probing is impossible the function returns before the filter, and the plan
// stays as it was.
void blank_frame_check(StageContext& ctx, DesignPlan& plan, const MotionDesigners& motion) {
    auto log = job_info_logger(ctx.job);
    progress_message(ctx, "Film mode: checking that every graphic really draws something");
    // Returns nothing, so that the checks below can log the reason and leave in a single return
    // statement.
    auto unavailable = [&](const AppError& error) {
        log(fmt::format("Blank-frame check unavailable ({}) \u2013 graphics go in unchecked", error.display()));
    };
    if (auto missing = missing_probe_operation(motion)) return unavailable(not_available(*missing));

    const auto& p = ctx.production;
    auto folder = production::production_dir(app_state_of(ctx.job).data_dir, p.id) / "bespoke";
    auto cache_file = folder / "probe.json";
    auto cache = read_probe_cache(cache_file, motion.motion_library_fingerprint());

    auto queue = probe_queue(p, plan, cache, motion);
    // The browser profile folder is made only if something has to be probed. When every graphic is
    // in the cache, the filter below runs on the stored values alone.
    if (!queue.empty()) {
        auto profile_dir = ProbeProfileDir::make();
        if (!profile_dir) return unavailable(profile_dir.error());
        // The requests keep the order of the queue, and result i is taken to belong to queue entry
        // i. The profile folder lives until the end of this block and so outlasts the probe.
        auto results = motion.probe_motion_components(probe_requests_from_queue(queue), profile_dir->path());
        if (!results) return unavailable(results.error());
        // Bounded by both lengths: with five requests and three results, the last two stay out of
        // the cache, are kept in the plan and are queued again next time.
        for (std::size_t i = 0; i < queue.size() && i < results->size(); ++i) {
            const auto& result = (*results)[i];
            nlohmann::json detail = nullptr;
            // Only a finite number is stored. Otherwise the detail stays null, which cached_detail
            // reads as no measurement.
            if (result.detail && std::isfinite(*result.detail)) detail = *result.detail;
            cache[queue[i].key] = nlohmann::json{{"detail", detail}, {"errors", result.errors}};
        }
        // The cache only saves work: a failed write costs a second probe next time.
        std::error_code ec;
        fs::create_directories(folder, ec);
        (void)base::write_file_atomic(cache_file, cache.dump(2));
    }

    std::size_t changed = 0;
    for (auto& entry : plan) {
        // A view into the entry's key, valid here because the loop replaces only the components
        // and leaves the key alone.
        auto scene_id = key_scene_id(entry.key);
        std::vector<production::ComponentSpec> kept;
        for (auto& component : entry.components) {
            auto hint = motion.component_layout_hint ? motion.component_layout_hint(component.name) : std::nullopt;
            // The key has to be formed from the component as probe_queue saw it, so it is read
            // before the component is moved into the kept list.
            auto detail = cached_detail(cache, motion.bespoke_cache_key(component));
            // Only a measured value below the limit removes a graphic; no measurement, or a value
            // equal to the limit, keeps it. A fullscreen graphic at 0.0020 falls below 0.0025 and
            // is logged as 0.20 %, while another layout with the same value passes 0.0008.
            if (!detail || !(*detail < blank_detail_threshold(hint))) {
                kept.push_back(std::move(component));
                continue;
            }
            ++changed;
            // A fullscreen graphic gets a film title made from its props, so the scene does not
            // lose its content. If the props hold no usable text there is no title, and it is
            // removed like any other below.
            if (hint == "fullscreen-graphic") {
                if (auto title = film_title_from_component(component)) {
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
        // The entry stays in the plan even when nothing was kept, so that apply_design_plan clears
        // the components the scene had before.
        entry.components = std::move(kept);
    }
    if (changed > 0) log(fmt::format("Blank-frame check: {} graphic(s) replaced or removed", changed));
}

// ---------------------------------------------------------------- film mode

std::string bible_text(const StyleBibleValue& bible, const char* key) {
    // Gives an empty string when the style bible is not an object, lacks the key or holds
    // something other than a string there.
    const auto& value = bible.get();
    if (!value.is_object()) return {};
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void film_mode(StageContext& ctx, const styles::StylePreset& style, const MotionDesigners& motion,
               std::span<const json::Any> catalog, const std::string& hash) {
    auto& p = ctx.production;
    auto log = job_info_logger(ctx.job);
    auto profile = run_quality_profile(ctx);
    // These two operations are indispensable: one makes the plan, the other the style key for the
    // digests. The remaining ones are tested where they are used and skipped when absent.
    if (!motion.plan_film_mode || !motion.cine_shot_cache_key) {
        log(fmt::format("Film-mode graphics skipped: {}", not_available("The film planner").display()));
        return;
    }
    // Has to come before the comparison of the digests, because the style key is derived from the
    // bible and the visual profile.
    auto bible = ensure_style_bible(ctx, profile);
    if (!bible) {
        log(fmt::format("Film-mode graphics skipped: {}", bible.error().display()));
        return;
    }
    // The caller loaded the production's style; a production whose style cannot be loaded never
    // gets this far.
    auto visual = motion.scaled_visual_profile ? motion.scaled_visual_profile(p, style) : VisualProfile{};
    auto style_key = motion.cine_shot_cache_key(*bible, visual, p);
    // Ends the step before any planning when every scene still matches its digest.
    if (!p.storyboard || keys_unchanged(*p.storyboard, style_key, hash)) return;

    progress_message(ctx, "Film mode: assembling moving stills");
    auto plan = motion.plan_film_mode(p, *bible, visual, catalog, ctx.job, log);

    // Runs before the blank-frame check, so that maps are keyed and probed with the props this
    // step leaves them with.
    add_relief_maps(ctx, motion, plan, log);

    // A limit of 0 from the quality profile switches the bespoke animations off.
    if (motion.bespoke_limit && motion.design_bespoke_animations && motion.bespoke_limit(profile) > 0) {
        progress_message(ctx, "Bespoke motion: AI is designing one-off animations for the key moments");
        auto share = visual.bespoke_share;
        // One scene with a planned visual type is enough for the cap to apply. It only lowers the
        // share: 0.5 becomes 0.35, while 0.2 stays 0.2.
        bool typed = std::any_of(p.storyboard->scenes.begin(), p.storyboard->scenes.end(),
                                 [](const auto& s) { return s.cine && !s.cine->visual_type.empty(); });
        if (typed) share = std::min(share, bespoke_share_with_visual_types);
        motion.design_bespoke_animations(profile, p, *bible, share, plan,
                                         production::production_dir(app_state_of(ctx.job).data_dir, p.id), ctx.job);
    }

    // A cancelled job skips only the probing; the plan made so far is still applied and saved
    // below.
    if (!ctx.job.cancel_requested()) blank_frame_check(ctx, plan, motion);
    // Comes after the check, so the history receives the plan with blank graphics already replaced
    // or removed.
    if (motion.save_motion_history) motion.save_motion_history(p, bible_text(*bible, "graphicsLang"), plan);
    apply_design_plan(*p.storyboard, plan);
    // The digests are stored only here, after the plan was applied; the early returns above leave
    // the old ones, so a skipped run is not taken for a finished design.
    store_motion_keys(*p.storyboard, style_key, hash);
    save_pipeline_production(ctx);
}

}  // namespace

// ---------------------------------------------------------------- keys and plans

std::string motion_catalog_hash(std::span<const json::Any> catalog) {
    // Objects in nlohmann::json are sorted by key, so the order in which a component lists its
    // fields does not affect the hash.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& component : catalog) list.push_back(component.get());
    return base::sha256_hex(list.dump()).substr(0, 16);
}

std::vector<json::Any> catalog_without_doc_anim(std::span<const json::Any> catalog) {
    std::vector<json::Any> out;
    for (const auto& component : catalog) {
        const auto& value = component.get();
        // The order of the tests matters: the family is looked up only on an object that has one,
        // because the const lookup of an absent key is not allowed.
        bool doc_anim = value.is_object() && value.contains("family") && value["family"] == "doc-anim";
        if (!doc_anim) out.push_back(component);
    }
    return out;
}

std::string mixed_style_key(const production::Production& production) {
    auto type = profiles::effective_video_type_id(production);
    if (type == "explainer") return production.settings.style_id;
    return fmt::format("{}|{}", production.settings.style_id, type);
}

// The link between a scene and its design: keys_unchanged compares this value and
// store_motion_keys writes it. Everything that should cause a new design has to enter the text
// here.
std::string scene_motion_key(const production::StoryScene& scene, std::string_view style_key,
                             std::string_view catalog_hash) {
    auto text = fmt::format("mv9|{}|{}|{}|{}|{}|{}|{}", scene.narration, voice_tenths(scene), words_debug_list(scene),
                            scene.asset ? std::string_view(scene.asset->candidate.id) : std::string_view("-"),
                            scene.layout, style_key, catalog_hash);
    return base::sha256_hex(text).substr(0, 24);
}

DesignPlan existing_scene_designs(const production::Storyboard& storyboard) {
    DesignPlan plan;
    for (const auto& scene : storyboard.scenes)
        if (!scene.components.empty())
            plan.push_back(DesignEntry{fmt::format("{}|{}", scene.id, scene.visual_mode), scene.components});
    return plan;
}

// Components are copied, so the plan remains usable afterwards. Scenes missing from the plan keep
// their mode and graphics.
void apply_design_plan(production::Storyboard& storyboard, const DesignPlan& plan) {
    for (const auto& entry : plan) {
        auto bar = entry.key.find('|');
        std::string_view id = std::string_view(entry.key).substr(0, bar);
        std::string mode = bar == std::string::npos ? std::string("footage") : entry.key.substr(bar + 1);
        auto scene =
            std::find_if(storyboard.scenes.begin(), storyboard.scenes.end(), [&](const auto& s) { return s.id == id; });
        if (scene == storyboard.scenes.end()) continue;
        scene->visual_mode = std::move(mode);
        scene->components = entry.components;
    }
}

json::Any word_timings_json(const production::StoryScene& scene) {
    nlohmann::json words = nlohmann::json::array();
    if (scene.voice) {
        auto time = [](double t) { return std::isfinite(t) ? nlohmann::json(t) : nlohmann::json(nullptr); };
        for (const auto& word : scene.voice->words)
            words.push_back(nlohmann::json{{"t", time(word.start)}, {"end", time(word.end)}, {"text", word.text}});
    }
    return words;
}

// Names must match exactly, including case. probe_queue leaves these components out, whatever
// their duration.
bool is_unprobed_component(std::string_view name) {
    static constexpr std::string_view names[] = {"mdkWipe",        "bespoke",        "mdkAtmos",
                                                 "mdkMatchMask",   "mdkLightSweep",  "cinematicPlate",
                                                 "mdkZoomThrough", "bespokeOverlay", "ambientBackdrop"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

double blank_detail_threshold(const std::optional<std::string>& layout_hint) {
    return layout_hint == "fullscreen-graphic" ? 0.0025 : 0.0008;
}

// One request per entry, in the same order and without the cache key; blank_frame_check relies on
// that order to file the results.
std::vector<ProbeRequest> probe_requests_from_queue(const std::vector<ProbeQueueEntry>& queue) {
    std::vector<ProbeRequest> requests;
    requests.reserve(queue.size());
    for (const auto& entry : queue)
        requests.push_back(ProbeRequest{entry.name, entry.props, entry.duration, entry.words});
    return requests;
}

// ---------------------------------------------------------------- the step

void run_motion_design_step(StageContext& ctx, const styles::StylePreset& style) {
    auto slots = neighbours();
    std::vector<json::Any> catalog;
    // A missing loader and a failed load both leave the catalog empty and end in the same log
    // line, with the scenes untouched.
    if (slots.load_motion_catalog) {
        if (auto loaded = slots.load_motion_catalog()) catalog = std::move(*loaded);
    }
    if (catalog.empty()) {
        jobs::append_job_log(ctx.job, "info", catalog_missing_line);
        return;
    }
    // Taken from the complete catalog before either mode filters it, so both modes notice any
    // change in the library.
    auto hash = motion_catalog_hash(catalog);
    // Only the exact value "mixed" selects the AI designer; any other value, an empty one
    // included, goes to the film planner.
    if (ctx.production.settings.visual_mode == "mixed")
        mixed_mode(ctx, style, slots.motion, catalog, hash);
    else
        film_mode(ctx, style, slots.motion, catalog, hash);
}

}  // namespace qb::pipeline
