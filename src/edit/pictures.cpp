// The picture layers of a scene: the main picture with its fit, move, in-point and speed, the
// opening still of a short AI clip, and the layouts that add or replace pictures.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "edit/phases.hpp"
#include "imagegen/clip_index.hpp"
#include "production/production.hpp"
#include "styles/styles.hpp"

namespace qb::edit {

namespace {

using production::SceneAsset;
using production::StoryScene;
using timeline::Camera;
using timeline::Layer;
using timeline::LayerFit;
using timeline::LayerSourceVideo;
using timeline::Motion;
using timeline::MotionKind;

// Words that describe a shot taken close to its subject; found anywhere in the text.
constexpr std::string_view close_shot_words[] = {
    "close-up", "closeup", "close up", "portrait", "face", "hands", "hand ", "detail", "macro", "headshot",
};

// Subjects only a wide shot shows whole; found after a blank.
constexpr std::string_view wide_subject_words[] = {
    "landscape", "aerial",    "panorama",   "skyline",  "city",   "street",       "crowd",        "group",
    "crew",      "people",    "men",        "soldiers", "troops", "room",         "control room", "mission control",
    "hall",      "consoles",  "rocket",     "launch",   "ship",   "carrier",      "fleet",        "aircraft",
    "plane",     "train",     "convoy",     "field",    "ocean",  "sea",          "coast",        "harbor",
    "harbour",   "mountain",  "valley",     "desert",   "forest", "river",        "bridge",       "battlefield",
    "ruins",     "explosion", "parachutes", "horizon",  "wide",   "establishing", "audience",     "stadium",
    "parade",    "line of",
};

// One of these is picked with the scene hash modulo 4 in `add_main_picture`, so the modulus there
// must follow the number of entries here.
constexpr std::array<std::string_view, 4> background_colours{"#0E1013", "#121018", "#0F1412", "#15110E"};

// 0.5 - 0.5 / 1.03: how far off centre a view at the capped zoom may look.
constexpr double capped_offset = 0.014563106796116498;

// Only `wide` changes a decision in `frame_picture`; `close` and `neither` lead to the same
// framing there. `close` still matters inside `shot_class`, because it ends the search before the
// wide words are tried.
enum class ShotClass { neither, close, wide };

// Needs `story.asset` to be set. A framing planned in `cine` decides first; a framing word that is
// not listed here falls through to the search in the text.
ShotClass shot_class(const StoryScene& story) {
    if (story.cine) {
        const auto& framing = story.cine->framing;
        if (framing == "aerial" || framing == "wide") return ShotClass::wide;
        if (framing == "detail" || framing == "insert" || framing == "close") return ShotClass::close;
    }
    // The added blanks let the word lists match at both ends of the text: the leading one lets a
    // wide word match as the very first word, the trailing one lets "hand " match as the last.
    const std::string text = " " + base::to_lower(story.asset->reason + " " + story.visual) + " ";
    for (auto word : close_shot_words)
        if (text.find(word) != std::string::npos) return ShotClass::close;
    // The blank goes in front only, so these match as the beginning of a word: "train" also finds
    // "trains", but not "restrained".
    for (auto word : wide_subject_words)
        if (text.find(" " + std::string(word)) != std::string::npos) return ShotClass::wide;
    return ShotClass::neither;
}

Motion static_centre() { return Motion{MotionKind::static_, Camera{}, Camera{}, timeline::Easing::inOutSine}; }

// Lowers the zoom to 1.03 and pulls the centre in by the same proportion, so that a view at the
// edge of its range stays at the edge of the smaller one. At zoom 1.25 the centre may lie 0.1 off
// the middle, so k is 0.0146 / 0.1 = 0.146 and a centre at 0.6 moves to 0.5146. Without the
// scaling the old centre would look past the picture's edge.
void cap_zoom(Camera& camera) {
    if (camera.zoom <= 1.03) return;
    const double u = std::max(0.0, 0.5 - 0.5 / std::max(camera.zoom, 1.0));
    const double k = u == 0.0 ? 0.0 : capped_offset / u;
    camera.cx = 0.5 + (camera.cx - 0.5) * k;
    camera.cy = 0.5 + (camera.cy - 0.5) * k;
    camera.zoom = 1.03;
}

bool has_punch_in(const EditPlan& plan, std::size_t index) {
    return std::any_of(plan.moments.begin(), plan.moments.end(),
                       [&](const SurpriseMoment& m) { return m.scene == index && m.kind == MomentKind::punchIn; });
}

std::span<const double> cuts_of(const SceneAsset& asset) {
    if (!asset.cuts) return {};
    return *asset.cuts;
}

// The picture of the nearest scene with a usable file, earlier scenes first at each distance.
const SceneAsset* borrowed_asset(Scenes scenes, std::size_t index) {
    // The distance grows one step at a time and the earlier scene is tried first: for scene 2 of 0
    // to 4 the order is 1, 3, 0, 4. The result points into the storyboard's scenes, and is null
    // when no other scene has a usable file.
    for (std::size_t d = 1; d < scenes.size(); ++d) {
        if (index >= d) {
            const auto& before = scenes[index - d].asset;
            if (before && is_usable_file(before->path)) return &*before;
        }
        if (index + d < scenes.size()) {
            const auto& after = scenes[index + d].asset;
            if (after && is_usable_file(after->path)) return &*after;
        }
    }
    return nullptr;
}

// A neighbour's picture is shown from 1.25 to 1.4 zoom, and a long clip is entered late, so that
// it differs from its showing in its own scene. The layer leaves here without an id;
// `add_main_picture` sets it.
Layer borrowed_layer(const SceneAsset& asset, double length) {
    Layer layer;
    if (asset.candidate.kind == "image") {
        layer.source = timeline::LayerSourceImage{asset.path};
    } else {
        const double source = asset.candidate.duration_sec.value_or(length);
        // Asks for a point 70 % into the spare footage when the clip is long enough: a 14 s clip
        // for a 4 s scene passes the test (14 > 9) and gives (14 - 4) * 0.7 = 7 s. Shorter clips
        // ask for their beginning.
        const double preferred = source > 2.0 * length + 1.0 ? (source - length) * 0.7 : 0.0;
        const double in = choose_footage_in_point(source, length, preferred, cuts_of(asset));
        const double rest = source - in;
        // Slows the clip when what is left after the in-point is shorter than the scene, down to
        // half speed: 3 s left for 4 s gives 0.75.
        const double speed = length > rest ? std::clamp(rest / length, 0.5, 1.0) : 1.0;
        layer.source = LayerSourceVideo{asset.path, in, speed, true, 0.0};
    }
    layer.motion = Motion{MotionKind::linear, {1.25, 0.5, 0.5}, {1.4, 0.5, 0.5}, timeline::Easing::inOutSine};
    return layer;
}

struct Framing {
    LayerFit fit = LayerFit::cover;
    double zoom_factor = 1.0;
    bool zoom_cap = false;
};

// Decides how a picture fills the 9:16 frame (0.5625). `near` is the share of the picture that
// survives when it covers the frame: 1920 x 1080 has ratio 3.16 and keeps 0.316 of its width. From
// one half upwards it simply covers; the limit sits a hair below 0.5 so that rounding does not
// turn away an exact half. `story.asset` must be set.
Framing frame_picture(const StoryScene& story, bool still, bool planned_still, bool no_pan) {
    const auto& candidate = story.asset->candidate;
    const double width = candidate.width;
    const double height = candidate.height;
    const double aspect = width / std::max(height, 1.0);
    const double ratio = aspect / 0.5625;
    const double near = std::min(ratio, 1.0 / ratio);
    Framing framing;
    if (planned_still) {
        // A width of 0 gives aspect 0 and keeps the plain cover fit. Ratios between 2 and 2.4 also
        // stay on cover: a 4:3 photo has 2.37, while a 16:9 one at 3.16 goes to blurFill with a
        // zoom factor of 2.
        if (aspect <= 0.0 || near >= 0.499999999) return framing;
        if (aspect < 0.5625) {
            framing.fit = LayerFit::blurFill;
        } else if (ratio > 2.400000001) {
            framing.fit = LayerFit::blurFill;
            framing.zoom_factor = std::min(ratio, 2.0);
        }
        return framing;
    }
    if (still) {
        const bool archive = candidate.provider == "wikimedia" || candidate.provider == "openverse";
        if (aspect > 1.25 && no_pan && archive) framing.fit = LayerFit::blurFill;
        return framing;
    }
    if (candidate.provider == "user" || candidate.provider == "generated") return framing;
    // Set before the size checks, so a stock clip of unknown size still carries the cap. Stills
    // and clips from "user" or "generated" have returned by now and move without it.
    framing.zoom_cap = true;
    const ShotClass cls = shot_class(story);
    if (width == 0.0 || height == 0.0 || near >= 0.499999999) return framing;
    if (aspect < 0.5625) {
        framing.fit = LayerFit::blurFill;
        return framing;
    }
    // A clip that is not a wide shot keeps covering the frame while it is enlarged at most 1.9
    // times to reach a height of 1920: 1080 rows need 1.78 and stay, 720 rows need 2.67 and go on
    // to blurFill.
    if (cls != ShotClass::wide && 1920.0 / height <= 1.9) return framing;
    framing.fit = LayerFit::blurFill;
    // The smallest of three limits wins, and the result never drops below 1. A 1280 x 720 clip has
    // 3.16, 1.449 and 2.25, so it gets 1.449; at 640 pixels wide the last limit is 1.126 and holds
    // the enlargement back.
    framing.zoom_factor = std::max(1.0, std::min({ratio, 1.4492753623188408, std::max(1.0, width * 1.9 / 1080.0)}));
    return framing;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A secondary picture with the values every layout layer shares.
Layer layout_layer(std::string id, const SceneAsset& asset, double length, Motion motion) {
    // Start, rectangle, mask and entrance keep their defaults here; the caller sets those its
    // layout needs.
    Layer layer;
    layer.id = std::move(id);
    layer.source = asset_layer_source(asset, length);
    layer.motion = motion;
    return layer;
}

// The word start closest to the middle of the scene and to a beat of the music.
double b_roll_cut_time(const LayerPhase& phase, const StoryScene& story, const SceneWork& work) {
    const double length = work.length;
    const double middle = length * 0.5;
    // The window keeps both pictures on screen for a while: a 5 s scene allows cuts from 1.9 s to
    // 3.2 s. The 1.9 s matches the caller, which starts the layer 0.1 s before the returned time
    // and not before 1.8 s.
    const double earliest = std::max(length * 0.3, 1.9000000000000001);
    const double latest = std::min(length * 0.7, length - 1.8);
    if (!story.voice || story.voice->words.empty()) return middle;
    const double offset = phase.plan.voice_offsets[work.index];
    const auto& music = phase.plan.music;
    // Converts a time in the scene to the music track's clock, less the 0.1 s by which the new
    // picture comes early, so that the visible change is what gets compared with the beats.
    // Without beats each word gets 0 and nearness to the middle decides alone.
    auto beat_distance = [&](double t) {
        if (!music.map || music.map->beats.empty()) return 0.0;
        const double at = t + work.timeline_start - 0.1 + music.offset;
        double best = INFINITY;
        for (double beat : music.map->beats) best = std::min(best, std::abs(at - beat));
        return best;
    };
    double best_time = middle;
    double best_cost = INFINITY;
    for (const auto& word : story.voice->words) {
        const double t = word.start + offset;
        if (t < earliest || t > latest) continue;
        // Distance from the middle weighs less than distance from a beat: a word 1 s off the
        // middle but on a beat costs 0.3 and wins over a word in the middle that misses its beat
        // by 0.4 s.
        const double cost = std::abs(t - middle) * 0.3 + beat_distance(t);
        // The first of equal costs stays.
        if (cost < best_cost) {
            best_cost = cost;
            best_time = t;
        }
    }
    // Still the middle of the scene when no word starts inside the window.
    return best_time;
}

}  // namespace

// Depends on nothing but id and seed, so colours, card tilts and move variants chosen from it come
// out the same on each run.
std::uint64_t scene_hash(std::string_view id, std::uint64_t seed) { return base::fnv1a_64(id) ^ seed; }

// The error code overload makes a failing lookup count as unusable instead of throwing. The disk
// is asked on each call.
bool is_usable_file(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    return !error && status.type() == std::filesystem::file_type::regular;
}

// The mode has to be settled first, since the other two fields are derived from it. Layouts count
// only in footage mode; elsewhere the layout is "full". A scene without an own picture also falls
// back to "full", except for "kinetic", which adds no picture.
void classify_scene(const StoryScene& story, SceneWork& work) {
    work.mode = story.components.empty() ? std::string("footage") : story.visual_mode;
    work.full_frame = base::scalar_count(work.mode) == 7;
    work.layout = work.mode == "footage" ? story.layout : std::string("full");
    if (!story.asset && work.layout != "kinetic") work.layout = "full";
}

// Appends exactly one layer, which the layouts and the opening still then build on. A scene
// without a usable picture returns early and leaves `move_variant` and `previous_move` alone, so
// the check for repeated moves looks back past it.
void add_main_picture(const LayerPhase& phase, LayerLoopState& state, SceneWork& work) {
    const StoryScene& story = phase.scenes[work.index];
    const double length = work.length;
    Layer layer;
    layer.id = story.id + "-l1";

    if (!story.asset || !is_usable_file(story.asset->path)) {
        const SceneAsset* borrowed = phase.scenes.size() > 1 ? borrowed_asset(phase.scenes, work.index) : nullptr;
        if (borrowed) {
            Layer picture = borrowed_layer(*borrowed, length);
            picture.id = layer.id;
            layer = std::move(picture);
            state.borrowed.insert(work.index);
        } else {
            layer.source = timeline::LayerSourceColor{std::string(background_colours[work.hash % 4])};
            layer.motion = static_centre();
        }
        work.scene.layers.push_back(std::move(layer));
        return;
    }

    const SceneAsset& asset = *story.asset;
    const auto& candidate = asset.candidate;
    const bool still = candidate.kind == "image";
    const bool planned_still =
        still && candidate.provider != "generated" && story.cine && !story.cine->visual_type.empty();
    // A planned still counts as not panning whatever its camera word says, because its move is
    // replaced by a push-in below.
    const bool no_pan = story.camera.size() < 3 || !starts_with(story.camera, "pan") || planned_still;
    const Framing framing = frame_picture(story, still, planned_still, no_pan);
    const double aspect = static_cast<double>(candidate.width) / std::max(static_cast<double>(candidate.height), 1.0);

    std::string name;
    // A surprise moment outranks the planned still, which outranks the storyboard's camera word. A
    // punch-in asked for by the storyboard alone is kept only under fast pacing and otherwise
    // softened to a slow push.
    if (has_punch_in(phase.plan, work.index)) {
        name = "punchIn";
    } else if (planned_still) {
        name = "slowPushIn";
    } else {
        name = story.camera;
        if (name == "punchIn" && !phase.plan.switches.fast_pacing) name = "slowPushIn";
    }
    // The same move twice in a row looks mechanical; the second drifts instead.
    const bool drift = name == state.previous_move && name != "punchIn";
    const std::string_view move = drift ? std::string_view("auto") : std::string_view(name);
    Motion motion = camera_move_motion(move, still, state.move_amount, length, state.type_factor, state.move_variant);

    // The cap must come before the zoom factor below; the other way round it would undo the
    // enlargement that blurFill was given. A cover fit is capped once the picture is more than 1.5
    // times as wide as the frame's shape (0.84375 = 1.5 * 0.5625), and low clips are capped in
    // either fit.
    if (framing.zoom_cap && name != "punchIn") {
        const bool applies = (framing.fit == LayerFit::cover && aspect > 0.84375) ||
                             framing.fit == LayerFit::blurFill ||
                             (candidate.height > 0 && 1920.0 / candidate.height > 1.9);
        if (applies) {
            cap_zoom(motion.from);
            cap_zoom(motion.to);
        }
    }
    if (framing.zoom_factor > 1.0) {
        motion.from.zoom *= framing.zoom_factor;
        motion.to.zoom *= framing.zoom_factor;
    }
    ++state.move_variant;
    // Stores the move that was used, not the one asked for. Three scenes in a row with the same
    // pan therefore give the pan, "auto" and the pan again.
    state.previous_move = std::string(move);

    if (still) {
        layer.source = timeline::LayerSourceImage{asset.path};
    } else {
        // A clip of unknown length is taken to be as long as the scene, which asks for no late
        // in-point.
        const double source = candidate.duration_sec.value_or(length);
        work.source_length = source;
        // Skips a fifth of the spare footage, at most 2 s: a 12 s clip in a 4 s scene asks for 1.6
        // s, a 20 s clip would reach 3.2 and gets 2.
        const double preferred = source > length + 1.5 ? std::min((source - length) * 0.2, 2.0) : 0.0;
        double start = choose_footage_in_point(source, length, preferred, cuts_of(asset));
        // A cut in the clip's first moments would flash its previous shot.
        double early_cut = -1.0;
        for (double t : cuts_of(asset))
            if (t > 0.0 && t < 0.8) early_cut = std::max(early_cut, t);
        // `early_cut` is the last cut before 0.8 s, so the start passes all the early ones. The
        // extra 1/24 s steps over the boundary itself: a cut at 0.5 s puts the start at 0.542 s or
        // later.
        if (early_cut > 0.0) start = std::max(start, early_cut + 1.0 / 24.0);
        // Ordinary footage may run at half speed. A generated clip has a higher floor that rises
        // with the stretch in its index entry: 1.2 gives 0.8, and 1.5 or more allows no slowing.
        double slowest = 0.5;
        if (candidate.provider == "generated") {
            auto entry = imagegen::find_clip_entry_for_path(asset.path);
            slowest = entry ? std::clamp(std::max(entry->stretch, 1.0) / 1.5, 0.5, 1.0) : 0.8;
        }
        const double rest = source - start;
        // With 3 s of clip left for a 5 s scene, ordinary footage runs at 0.6 and fills it. A
        // generated clip with a floor of 0.8 lasts only 3.75 s; `add_opening_still` covers the
        // remaining 1.25 s.
        const double speed = length > rest ? std::min(1.0, std::max(slowest, rest / length)) : 1.0;
        layer.source = LayerSourceVideo{asset.path, start, speed, true, 0.0};
    }
    layer.motion = motion;
    layer.fit = framing.fit;
    work.scene.layers.push_back(std::move(layer));
}

// Relies on `add_main_picture` having set `source_length`, the in-point and the speed. It acts
// only on a generated clip that is the scene's sole layer and still fills the frame for the whole
// scene; a main layer with its own rectangle, start or duration is left as it is.
void add_opening_still(const LayerPhase& phase, SceneWork& work) {
    const StoryScene& story = phase.scenes[work.index];
    auto& layers = work.scene.layers;
    if (layers.size() != 1 || !story.asset) return;
    const auto& asset = *story.asset;
    if (asset.candidate.provider != "generated" || asset.candidate.kind != "video") return;
    auto entry = imagegen::find_clip_entry_for_path(asset.path);
    if (!entry) return;
    Layer& main = layers.front();
    const auto* video = std::get_if<LayerSourceVideo>(&main.source);
    if (!video || main.rect || main.start > 0.01 || main.duration) return;
    if (!is_usable_file(entry->image)) return;

    const double length = work.length;
    // The time the clip lasts on screen: 3 s of source at speed 0.8 last 3.75 s, so a 5 s scene
    // has a gap of 1.25 s. Clips that show for less than half a second, and gaps up to 1/15 s, are
    // left alone.
    const double visible = std::max(work.source_length - video->in_sec, 0.0) / std::max(video->speed, 0.05);
    if (visible < 0.5) return;
    const double gap = length - visible;
    if (gap <= 1.0 / 15.0) return;
    // The small zoom of the still grows with the gap: 1.25 s gives 0.0375, and the bounds are
    // reached at 0.5 s and 2 s.
    const double lead = std::clamp(gap * 0.03, 0.015, 0.06);
    const double overlap = std::min(visible * 0.3, 0.3);

    Layer still;
    still.id = story.id + "-lead";
    still.source = timeline::LayerSourceImage{entry->image};
    // The still outlasts the gap by the length of the fade, so there is a picture beneath the clip
    // until it is fully in: 1.25 + 0.3 = 1.55 s.
    still.duration = std::min(gap + overlap, length);
    still.fit = main.fit;
    // A copy, because the clip's own starting zoom is changed further down.
    const Camera from = main.motion.from;
    still.motion.kind = MotionKind::linear;
    still.motion.easing = timeline::Easing::outCubic;
    still.motion.from = Camera{from.zoom, from.cx, from.cy};
    still.motion.to = Camera{from.zoom, from.cx, from.cy};
    if (main.motion.to.zoom >= main.motion.from.zoom) {
        // The still starts the zoom and the clip carries it on from where the still ended.
        still.motion.to.zoom = from.zoom + lead;
        main.motion.from.zoom += lead;
        main.motion.to.zoom += lead;
    } else {
        // When the clip pulls out, the still starts slightly closer and ends at the clip's first
        // framing, so the clip's own move needs no shift.
        still.motion.from.zoom = from.zoom + lead;
    }
    main.start = gap;
    main.duration = length - gap;
    main.enter = timeline::LayerEnter::fade;
    main.enter_duration = overlap;
    // The still goes to the front of the list so that the clip fades in over it. Inserting moves
    // the layers, so `main` and `video` must not be used after this.
    layers.insert(layers.begin(), std::move(still));
    if (phase.log)
        phase.log(
            fmt::format("{}: the AI clip is {:.1f} s shorter than the scene – it opens on its still with a slow "
                        "pan and zoom instead of a frozen frame",
                        story.id, gap));
}

// Runs on the layer that `add_main_picture` left, since split and collage reshape the front layer.
// A layout with too few usable extra pictures adds nothing and the main picture stays full frame.
void add_layout_layers(const LayerPhase& phase, LayerLoopState& state, SceneWork& work) {
    const StoryScene& story = phase.scenes[work.index];
    const double length = work.length;
    const std::string& id = story.id;
    auto& layers = work.scene.layers;

    // The main picture is dropped for a plain colour. `classify_scene` gives these modes the
    // layout "full", and the branch for that wants footage, so the background remains the only
    // layer.
    if (work.mode == "graphic" || work.mode == "blackout") {
        Layer background;
        background.id = id + "-bg";
        background.source = timeline::LayerSourceColor{work.mode == "graphic" ? "#0B0E14" : "#000000"};
        background.motion = static_centre();
        layers.clear();
        layers.push_back(std::move(background));
        if (work.mode == "blackout") state.blackout_or_kinetic.insert(work.index);
    }

    std::vector<const SceneAsset*> extras;
    for (const auto& extra : story.extra_assets)
        if (is_usable_file(extra.path)) extras.push_back(&extra);
    const double amount = state.move_amount;
    auto push_in = [&](bool strong, double move_amount, std::uint64_t variant) {
        return camera_move_motion("slowPushIn", strong, move_amount, length, 1.0, variant);
    };
    auto is_image = [](const SceneAsset* asset) { return asset->candidate.kind == "image"; };
    const std::string& layout = work.layout;

    if (layout == "pip" && !extras.empty()) {
        Layer pip = layout_layer(id + "-pip", *extras[0], length, push_in(is_image(extras[0]), amount, work.hash));
        // Height is 0.42 * 0.5625 = 0.23625, which makes the box square in pixels on a 9:16 frame,
        // so the mask is a true circle. It is centred sideways: 0.29 + 0.21 = 0.5.
        pip.rect = timeline::Rect{0.29, 0.16, 0.42, 0.23625};
        pip.mask = timeline::LayerMaskCircle{};
        pip.border = timeline::Border{9.0, phase.style.captions.highlight_color};
        pip.shadow = 0.6;
        pip.start = std::min(length * 0.15, 0.2);
        pip.enter = timeline::LayerEnter::scaleIn;
        layers.push_back(std::move(pip));
    } else if (layout == "split" && !extras.empty()) {
        layers.front().rect = timeline::Rect{0.0, 0.0, 1.0, 0.5};
        layers.front().enter = timeline::LayerEnter::slideLeft;
        Layer lower = layout_layer(id + "-l2", *extras[0], length, push_in(is_image(extras[0]), amount, work.hash ^ 7));
        lower.rect = timeline::Rect{0.0, 0.5, 1.0, 0.5};
        lower.start = std::min(length * 0.1, 0.12);
        lower.enter = timeline::LayerEnter::slideRight;
        layers.push_back(std::move(lower));
    } else if (layout == "collage" && extras.size() >= 2) {
        // The strips overlap by a hundredth of the frame so that no seam shows.
        layers.front().rect = timeline::Rect{0.0, 0.0, 1.0, 0.34};
        layers.front().enter = timeline::LayerEnter::slideLeft;
        for (std::uint64_t k = 0; k < 2; ++k) {
            const SceneAsset& extra = *extras[k];
            Layer strip = layout_layer(fmt::format("{}-c{}", id, k), extra, length,
                                       push_in(is_image(&extra), amount, k ^ work.hash));
            strip.rect = timeline::Rect{0.0, 0.33 * static_cast<double>(k) + 0.33, 1.0, 0.34};
            // The strips come in at 0.15 s and 0.3 s. In a very short scene both are held to the
            // first 30 %: at 0.9 s the second starts at 0.27 s.
            strip.start = std::min(length * 0.3, 0.15 * static_cast<double>(k + 1));
            strip.enter = k == 0 ? timeline::LayerEnter::slideRight : timeline::LayerEnter::slideLeft;
            layers.push_back(std::move(strip));
        }
    } else if (layout == "photoCard" && !extras.empty()) {
        Layer card = layout_layer(id + "-card", *extras[0], length, push_in(true, 0.6 * amount, work.hash));
        card.rect = timeline::Rect{0.1, 0.16, 0.8, 0.42};
        card.mask = timeline::LayerMaskRounded{18.0};
        card.border = timeline::Border{12.0, "#F4F1EA"};
        card.shadow = 0.75;
        card.rotation = (work.hash % 2 == 1) ? 2.5 : -3.0;
        card.start = std::min(length * 0.15, 0.2);
        card.enter = timeline::LayerEnter::pop;
        layers.push_back(std::move(card));
        state.card_or_kinetic.insert(work.index);
    } else if (layout == "kinetic") {
        state.card_or_kinetic.insert(work.index);
    } else if (layout == "full" && !extras.empty() && work.full_frame && work.mode == "footage") {
        // Only a footage scene longer than this gets a second picture; premium quality cuts away
        // sooner. Both limits leave `b_roll_cut_time` a window that is not empty: at 3.8 s it runs
        // from 1.9 s to 2.0 s.
        const double threshold = phase.production.settings.quality == "premium" ? 3.7 : 4.5;
        if (length > threshold) {
            const double cut = b_roll_cut_time(phase, story, work);
            const std::string_view move = work.hash % 2 == 1 ? "slowPushIn" : "slowPullOut";
            Layer second = layout_layer(id + "-b2", *extras[0], length,
                                        camera_move_motion(move, is_image(extras[0]), amount, length - cut, 1.0,
                                                           work.hash ^ static_cast<std::uint64_t>(move.size())));
            second.start = std::max(cut - 0.1, 1.8);
            layers.push_back(std::move(second));
        }
    }
}

}  // namespace qb::edit

namespace qb::edit {

namespace {

// The longest a viewer is left with one picture before the cut gets lost in the hook; and the
// shortest part a cut leaves: long enough to be seen and for a moving plate to be read.
constexpr double longest_hold_sec = 5.0;
// Half of the longest hold, so a scene just over 5 s can still be split in two.
constexpr double shortest_hold_part_sec = 2.5;

// What shows a scene's still: its own picture layer, or a moving plate over a plain colour.
struct HeldStill {
    // Exactly one of `layer` and `plate` is set. Both point into the scene, so adding to its
    // layers or graphics can leave them dangling.
    std::string path;
    const Layer* layer = nullptr;
    timeline::Graphic* plate = nullptr;
};

// Looks first for a graphic that rules the scene out, then for a single full-frame image, and last
// for a plate over nothing but colour layers. A scene that already shows several pictures, or a
// video, yields nothing.
std::optional<HeldStill> held_still(timeline::Scene& scene, double length, const ComponentCatalogue& catalogue) {
    for (const auto& graphic : scene.graphics) {
        const auto* component = std::get_if<timeline::GraphicKindComponent>(&graphic.kind);
        // A full-screen graphic is held to its own limit and is no picture to cut away from.
        if (component && component->name != "cinematicPlate" && component->name != "ambientBackdrop" &&
            catalogue.component_layout_hint(component->name) == "fullscreen-graphic")
            return std::nullopt;
    }
    auto& layers = scene.layers;
    if (layers.size() == 1 && !layers.front().rect && !layers.front().duration)
        if (const auto* image = std::get_if<timeline::LayerSourceImage>(&layers.front().source))
            return HeldStill{image->path, &layers.front(), nullptr};
    for (const auto& layer : layers)
        if (!std::holds_alternative<timeline::LayerSourceColor>(layer.source)) return std::nullopt;
    for (auto& graphic : scene.graphics) {
        const auto* component = std::get_if<timeline::GraphicKindComponent>(&graphic.kind);
        if (!component || component->name != "cinematicPlate") continue;
        // The plate must span the scene to within 0.05 s at both ends; otherwise it is not what
        // the viewer is left with.
        if (graphic.start > 0.05 || graphic.start + graphic.duration < length - 0.05) continue;
        const auto& props = component->props.get();
        auto image = props.find("image");
        if (image == props.end() || !image->is_string() || !is_usable_file(image->get<std::string>())) continue;
        return HeldStill{image->get<std::string>(), nullptr, &graphic};
    }
    return std::nullopt;
}

// A closer framing of the same still near where the eye goes, moving on from where it opens:
// a cut within the picture, as an editor cuts to a detail of a photograph.
Motion closer_framing(const StoryScene& story, std::size_t k) {
    // Opens at 1.22 or 1.26 in turn and closes 0.06 nearer. `room` is how far off centre the view
    // may look at the closing zoom: 0.109 for 1.28.
    const double zoom = 1.22 + 0.04 * static_cast<double>(k % 2);
    const double room = 0.5 - 0.5 / (zoom + 0.06);
    double fx = 0.5;
    double fy = 0.46;
    // The planned focus counts only when both values are above 0; otherwise the view aims at the
    // centre, slightly above the middle.
    if (story.cine && story.cine->focus_x > 0.0 && story.cine->focus_y > 0.0) {
        fx = story.cine->focus_x;
        fy = story.cine->focus_y;
    }
    fx = std::clamp(fx, 0.5 - room, 0.5 + room);
    fy = std::clamp(fy, 0.5 - room, 0.5 + room);
    // Alternate cuts drift the other way, so that neighbouring framings never repeat a move.
    const double drift = (k % 2 == 0 ? 0.5 : -0.5) * room;
    // With the focus at 0.5 and k = 0 the view travels from 0.445 to 0.555, and with k = 1 the
    // other way. Near an edge the clamp shortens the travel.
    return linear_move(Camera{zoom, std::clamp(fx - drift, 0.5 - room, 0.5 + room), fy},
                       Camera{zoom + 0.06, std::clamp(fx + drift, 0.5 - room, 0.5 + room), fy});
}

}  // namespace

// Places the cuts from left to right, each within limits that leave the later parts possible. For
// 12 s, no transition and 3 parts, the first window is 2.5 to 5 with an even split at 4; a word at
// 4.3 s moves the cut to 4.2, and the next window becomes 7 to 9.2. Fewer than two parts give no
// cuts.
std::vector<double> hold_cut_times(double length, double out, std::size_t parts, std::span<const double> word_starts) {
    std::vector<double> cuts;
    double previous = 0.0;
    for (std::size_t k = 1; k < parts; ++k) {
        const auto left = static_cast<double>(parts - k);
        // `lo` keeps this part long enough and leaves no more than the remaining parts can hold at
        // 5 s each; `hi` keeps this part short enough and leaves 2.5 s for each one to come.
        const double lo = std::max(previous + shortest_hold_part_sec, length - out - longest_hold_sec * left);
        const double hi = std::min(previous + longest_hold_sec, length - shortest_hold_part_sec * left);
        const double even = length * static_cast<double>(k) / static_cast<double>(parts);
        // When no time meets both limits, the even split is taken as it is.
        if (lo > hi) {
            cuts.push_back(even);
            previous = even;
            continue;
        }
        const double target = std::clamp(even, lo, hi);
        // Of equally near words the first one stays.
        std::optional<double> best;
        for (double start : word_starts) {
            const double candidate = start - 0.1;
            // A word more than 0.9 s from the target is ignored, so that the parts stay roughly
            // even.
            if (candidate < lo || candidate > hi || std::abs(candidate - target) > 0.9) continue;
            if (!best || std::abs(candidate - target) < std::abs(*best - target)) best = candidate;
        }
        double cut = best.value_or(target);
        cut = std::round(cut * 1000.0) / 1000.0;
        cuts.push_back(cut);
        previous = cut;
    }
    return cuts;
}

void keep_holds_short(const LayerPhase& phase, SceneWork& work) {
    const StoryScene& story = phase.scenes[work.index];
    const double length = work.length;
    const auto& transitions = phase.plan.transitions;
    // Entry i + 1 is the boundary after scene i. Its overlap is taken off the hold, since the next
    // scene is already coming in by then; the last scene has none.
    const double out = work.index + 1 < transitions.size() ? std::max(transitions[work.index + 1].duration, 0.0) : 0.0;
    if (!(length - out > longest_hold_sec)) return;
    auto still = held_still(work.scene, length, phase.catalogue);
    if (!still) return;

    const auto parts = static_cast<std::size_t>(std::ceil((length - out) / longest_hold_sec));
    std::vector<double> starts;
    // Adds the voice offset to bring the words onto the scene's clock, the one the cuts are
    // measured on.
    if (story.voice)
        for (const auto& word : story.voice->words) starts.push_back(word.start + phase.plan.voice_offsets[work.index]);
    const auto cuts = hold_cut_times(length, out, parts, starts);
    if (cuts.empty()) return;

    std::vector<const SceneAsset*> pictures;
    for (const auto& extra : story.extra_assets)
        if (is_usable_file(extra.path) && extra.path != still->path) pictures.push_back(&extra);
    // Read now, before new layers are added, because that can move the layer `still` points to.
    // This is also why the new ones are gathered in `added` first.
    const LayerFit fit = still->layer ? still->layer->fit : LayerFit::cover;
    std::vector<Layer> added;
    // Each cut takes the next unused extra picture; once they run out, the remaining cuts show
    // closer framings of the held still. `part` is the time until the next cut or the scene's end,
    // and the camera move is paced for it.
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        const double part = (k + 1 < cuts.size() ? cuts[k + 1] : length) - cuts[k];
        Layer layer;
        if (k < pictures.size()) {
            layer = layout_layer(
                fmt::format("{}-h{}", story.id, k + 1), *pictures[k], part,
                camera_move_motion(k % 2 == 0 ? "slowPullOut" : "slowPushIn", pictures[k]->candidate.kind == "image",
                                   0.6, part, 1.0, work.hash ^ (k + 1)));
        } else {
            layer.id = fmt::format("{}-h{}", story.id, k + 1);
            layer.source = timeline::LayerSourceImage{still->path};
            layer.motion = closer_framing(story, k);
            layer.fit = fit;
        }
        layer.start = cuts[k];
        added.push_back(std::move(layer));
    }
    if (still->plate) {
        // The plate ends where the picture cuts away; its move is paced for the shorter time.
        still->plate->duration = cuts.front();
        // Not checked for null, because `held_still` returns a plate only when its kind is a
        // component.
        auto* component = std::get_if<timeline::GraphicKindComponent>(&still->plate->kind);
        phase.catalogue.normalize_timing_props(component->name, component->props, cuts.front());
    }
    for (auto& layer : added) work.scene.layers.push_back(std::move(layer));
    if (phase.log)
        phase.log(fmt::format("{}: one picture would hold {:.1f} s \u2013 cut to {} at {}", story.id, length - out,
                              pictures.empty() ? "a closer framing of it" : "the scene's next picture",
                              fmt::format("{:.2f} s", fmt::join(cuts, " s, "))));
}

}  // namespace qb::edit
