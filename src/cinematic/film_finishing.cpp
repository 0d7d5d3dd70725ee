// The checks film mode runs on every component it places, and the passes over the finished plan:
// portraits without a picture, backdrops of full-screen graphics, language and variant stamps.
#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "cinematic/film_mode.hpp"
#include "motion_design/catalog.hpp"
#include "motion_design/component_rules.hpp"
#include "motion_design/motion_reply.hpp"

namespace qb::cinematic {

namespace {

// Text made only of blanks counts as empty, so a name of spaces is not shown and a picture prop of
// spaces is no picture.
bool has_visible_text(std::string_view text) { return !base::trim(text).empty(); }

// The text a picture prop holds: the prop itself, or its object's `src`, else its `image`.
std::optional<std::string> picture_text(const nlohmann::json& prop) {
    if (prop.is_string()) return prop.get<std::string>();
    if (!prop.is_object()) return std::nullopt;
    // A `src` that is present but not a string does not end the search; `image` is still tried.
    if (auto src = prop.find("src"); src != prop.end() && src->is_string()) return src->get<std::string>();
    if (auto image = prop.find("image"); image != prop.end() && image->is_string()) return image->get<std::string>();
    return std::nullopt;
}

bool portrait_has_picture(const nlohmann::json& props) {
    if (!props.is_object()) return false;
    // The keys are tried in turn until one holds visible text, so a blank `image` does not hide a
    // filled `photo`. Only the text is looked at; whether the file exists is not checked here.
    for (const char* key : {"image", "photo", "src"}) {
        auto it = props.find(key);
        if (it == props.end()) continue;
        if (auto text = picture_text(*it); text && has_visible_text(*text)) return true;
    }
    return false;
}

std::string text_member_or_empty(const nlohmann::json& props, const char* key) {
    // Props that are not an object, a missing key and a value of another type all give the empty
    // text, so callers need no type checks of their own.
    if (!props.is_object()) return {};
    auto it = props.find(key);
    return it != props.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Once a scene has a recorded voice, its length replaces the planned duration. The start and
// duration sums in this file build on this value.
double scene_length_of(const production::StoryScene& scene) {
    return scene.voice ? scene.voice->duration_sec : scene.duration_sec;
}

std::size_t word_count_of(const production::StoryScene& scene) { return scene.voice ? scene.voice->words.size() : 0; }

// The part after the bar of a key such as "s1|graphic", here "graphic". A key without a bar counts
// as footage.
std::string_view key_kind(std::string_view key) {
    auto bar = key.find('|');
    return bar == std::string_view::npos ? std::string_view("footage") : key.substr(bar + 1);
}

// Only the first component is looked at. An entry led by the plate has the key kind "graphic" but
// shows a moving picture, so the passes below treat it apart from real graphics.
bool led_by_plate(const FilmScenePlan& entry) {
    return !entry.components.empty() && entry.components.front().name == "cinematicPlate";
}

// The error code overload keeps a missing or unreadable path from throwing; it just counts as no
// file.
bool is_regular(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec) && !ec;
}

}  // namespace

tl::expected<production::ComponentSpec, std::string> validate_planned_component(const nlohmann::json& entry,
                                                                                std::string_view name,
                                                                                nlohmann::json props, double scene_sec,
                                                                                std::size_t word_count, bool fill) {
    // Wraps props built in code in the same shape as a component choice, so they pass through the
    // same parser as the others. The props travel as JSON text, the start is zero and the word
    // position is -1. A scene length that is not finite is sent as null, since JSON has no such
    // number.
    nlohmann::json choice = {{"name", std::string(name)},
                             {"propsJson", props.dump()},
                             {"atWord", -1},
                             {"start", 0.0},
                             {"duration", std::isfinite(scene_sec) ? nlohmann::json(scene_sec) : nlohmann::json()}};
    return motion_design::parse_component_choice(entry, choice, scene_sec, word_count, fill);
}

// True only when the plate's schema declares both "title" and "kicker" with the type "string"
// itself. A list of types, such as ["string", "null"], does not count, and a missing level
// anywhere on the way gives false.
bool plate_takes_titles(const nlohmann::json& plate_entry) {
    auto type_is_string = [&](const char* key) {
        if (!plate_entry.is_object()) return false;
        auto props = plate_entry.find("props");
        if (props == plate_entry.end() || !props->is_object()) return false;
        auto properties = props->find("properties");
        if (properties == props->end() || !properties->is_object()) return false;
        auto prop = properties->find(key);
        if (prop == properties->end() || !prop->is_object()) return false;
        auto type = prop->find("type");
        return type != prop->end() && *type == "string";
    };
    return type_is_string("title") && type_is_string("kicker");
}

std::string language_code_of(std::string_view text) {
    auto trimmed = base::trim(text);
    std::size_t n = 0;
    // Counts the leading ASCII letters, and exactly two make a code: "de-AT" stops at the hyphen
    // and gives "de", while "English" has seven and falls to "en", as does an empty text.
    while (n < trimmed.size() && ((trimmed[n] >= 'A' && trimmed[n] <= 'Z') || (trimmed[n] >= 'a' && trimmed[n] <= 'z')))
        ++n;
    return n == 2 ? base::ascii_lower(trimmed.substr(0, 2)) : std::string("en");
}

std::optional<std::size_t> find_donor_scene(std::span<const production::StoryScene> scenes, std::size_t index) {
    // A scene can lend its picture when it was planned as a picture shot without a graphic and its
    // asset is a still image in a plain file. Videos do not qualify.
    auto lends = [&](std::size_t j) {
        const auto& scene = scenes[j];
        return scene.cine && scene.cine->graphic.empty() && scene.asset && scene.asset->candidate.kind == "image" &&
               is_plain_picture_file(scene.asset->path);
    };
    // Earlier scenes win over later ones, the nearest first: for index 3 the order is 2, 1, 0,
    // then 4 and on. The scene itself is not tried. The minimum keeps an index past the end from
    // reading outside the list.
    for (std::size_t j = std::min(index, scenes.size()); j-- > 0;)
        if (lends(j)) return j;
    for (std::size_t j = index + 1; j < scenes.size(); ++j)
        if (lends(j)) return j;
    return std::nullopt;
}

// Swaps a portrait card that has no picture for a plate over a neighbour's still, with the
// person's name on the plate or in a lower third. The whole component list of the scene is
// replaced, and only once the new plate has passed validation; until then a `continue` leaves the
// entry as it was. Both catalogue entries must be there, or nothing is changed.
void replace_missing_portraits(std::vector<FilmScenePlan>& entries, const production::Production& production,
                               std::span<const json::Any> catalogue, const StyleBible& bible, const FilmLog& log) {
    const auto* plate = find_catalog_entry(catalogue, "cinematicPlate");
    const auto* lower_third = find_catalog_entry(catalogue, "lowerThird");
    if (plate == nullptr || lower_third == nullptr || entries.empty() || !production.storyboard) return;
    const auto& scenes = production.storyboard->scenes;
    // Entries and scenes are matched by position, so both lists must be in storyboard order.
    for (std::size_t i = 0; i < entries.size() && i < scenes.size(); ++i) {
        auto& entry = entries[i];
        const production::ComponentSpec* portrait = nullptr;
        for (const auto& component : entry.components)
            if ((component.name == "idCard" || component.name == "portraitTitle") &&
                !portrait_has_picture(component.props.get())) {
                // Points into entry.components, so it is valid only until that list is replaced at
                // the end of the loop body. The name and role are copied out before then.
                portrait = &component;
                break;
            }
        if (portrait == nullptr) continue;
        const auto& scene = scenes[i];
        const double length = scene_length_of(scene);
        const std::size_t words = word_count_of(scene);
        auto donor = find_donor_scene(scenes, i);
        // With no still to borrow, the card stays as planned.
        if (!donor) continue;
        const auto& props = portrait->props.get();
        const std::string name = text_member_or_empty(props, "name");
        std::string role = text_member_or_empty(props, "role");
        // The subtitle stands in only when `role` is missing or not a string. A role given as an
        // empty text is kept empty. The `contains` test must come first, because reading a missing
        // key of a const object is undefined.
        if (role.empty() && !(props.is_object() && props.contains("role") && props["role"].is_string()))
            role = text_member_or_empty(props, "subtitle");

        // Works on a copy, so the donor scene keeps its own plan. Its extra pictures are dropped,
        // leaving the main still.
        production::StoryScene borrowed = scenes[*donor];
        borrowed.extra_assets.clear();
        if (scene.cine && borrowed.cine) {
            auto& plan = *borrowed.cine;
            // The new move differs from the donor's in either case: "push-in" turns into
            // "truck-right" and any other move into "push-in", so the same still does not move the
            // same way twice.
            plan.move = plan.move == "push-in" ? "truck-right" : "push-in";
            plan.focus_x = scene.cine->focus_x;
            plan.focus_y = scene.cine->focus_y;
            // The donor's own title must not appear over this scene, so it is cleared before the
            // person's name is put in, which happens only if the plate can show titles.
            plan.overlay_text.clear();
            plan.overlay_sub.clear();
            plan.overlay_kind.clear();
            if (plate_takes_titles(*plate) && has_visible_text(name)) {
                plan.overlay_text = name;
                plan.overlay_sub = role;
                plan.overlay_kind = "name";
            }
        }

        std::vector<production::ComponentSpec> list;
        // The length and word count are those of the scene being filled, not of the donor.
        if (auto spec = validate_planned_component(
                *plate, "cinematicPlate", plan_motion_and_fx(*plate, borrowed, bible, false), length, words, true)) {
            spec->start = 0;
            spec->duration = std::max(spec->duration, length);
            apply_theme_props(spec->props.get(), bible);
            list.push_back(std::move(*spec));
        }
        // The name is shown once: on the plate when it was set there, otherwise in a lower third.
        const bool named_plate = borrowed.cine && borrowed.cine->overlay_kind == "name";
        if (!named_plate && has_visible_text(name)) {
            nlohmann::json title = {{"name", name}, {"role", role}, {"variant", "line"}, {"y", 0.2}};
            if (role.empty()) title.erase("role");
            if (auto spec =
                    validate_planned_component(*lower_third, "lowerThird", std::move(title), length, words, false)) {
                // A scene of 2 seconds starts the title at 0.3 and one of 10 seconds at 0.35,
                // unless validation gave a later start. In the 10 second scene 9.45 seconds would
                // remain, which the upper limit cuts to 6.
                spec->start = std::max(spec->start, std::min(0.15 * length, 0.35));
                spec->duration = std::min(std::max(length - spec->start - 0.2, 1.5), 6.0);
                apply_theme_props(spec->props.get(), bible);
                list.push_back(std::move(*spec));
            }
        }
        // If the plate failed, the list is empty or holds a lone lower third. Neither can replace
        // the card, so the entry is left alone.
        if (list.empty() || list.front().name != "cinematicPlate") continue;
        if (log)
            log(
                fmt::format("{}: portrait of \"{}\" not found \u2013 a film shot with the name instead of an empty "
                            "silhouette",
                            scene.id, name));
        // The key must change along with the components, since later passes read the kind from it.
        entry.key = scene.id + "|graphic";
        entry.components = std::move(list);
    }
}

// Gives one slot per entry, in the same order, so the result can be indexed like the entries. A
// slot stays empty for graphics not led by a plate, and for scenes without an existing "aiImage"
// file. When several images belong to a scene, the first in the list is taken.
std::vector<std::optional<std::string>> scene_ai_pictures(std::span<const FilmScenePlan> entries,
                                                          std::span<const imagegen::AiImage> images) {
    std::vector<std::optional<std::string>> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) {
        std::optional<std::string> picture;
        std::string_view key = entry.key;
        std::string_view id = key.substr(0, key.find('|'));
        if (key_kind(key) == "footage" || led_by_plate(entry)) {
            for (const auto& image : images) {
                bool of_scene = std::find(image.scene_ids.begin(), image.scene_ids.end(), id) != image.scene_ids.end();
                if (of_scene && image.kind == "aiImage" && is_regular(image.path)) {
                    picture = image.path;
                    break;
                }
            }
        }
        out.push_back(std::move(picture));
    }
    return out;
}

std::optional<std::string> nearest_scene_picture(std::span<const std::optional<std::string>> pictures,
                                                 std::size_t index) {
    // Searches backwards first and then forwards, in the same order as find_donor_scene. The slot
    // at `index` is skipped, which loses nothing for add_backdrops: it asks only for entries whose
    // own slot is empty.
    for (std::size_t j = std::min(index, pictures.size()); j-- > 0;)
        if (pictures[j]) return pictures[j];
    for (std::size_t j = index + 1; j < pictures.size(); ++j)
        if (pictures[j]) return pictures[j];
    return std::nullopt;
}

void add_backdrops(std::vector<FilmScenePlan>& entries, std::span<const imagegen::AiImage> images,
                   std::span<const json::Any> catalogue) {
    // Collected before any props are touched, and from the entries as they stand now, so replaced
    // portraits already count as plates.
    const auto pictures = scene_ai_pictures(entries, images);
    const auto hints = motion_design::collect_layout_hints(catalogue);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& entry = entries[i];
        if (key_kind(entry.key) != "graphic" || led_by_plate(entry)) continue;
        auto picture = nearest_scene_picture(pictures, i);
        if (!picture) continue;
        for (auto& component : entry.components) {
            const auto& name = component.name;
            // These three names get a backdrop even when the layout hints do not count them as
            // full-screen graphics.
            if (!motion_design::is_fullscreen_graphic(hints, name) && name != "terrain3D" && name != "timelineFlow" &&
                name != "portraitTitle")
                continue;
            auto& props = component.props.get();
            // Null props become an object so that the member can be set. Props of any other type
            // are left as they are, since setting a key on them would throw.
            if (props.is_null()) props = nlohmann::json::object();
            if (props.is_object()) props["__backdrop"] = *picture;
        }
    }
}

// A hash of the id's bytes, brought into the range 0 to 6, so the same production gets the same
// base on each run. For "ab" it is 97 * 31 + 98 = 3105, and 3105 % 7 = 4. Unsigned overflow on
// long ids wraps and is well defined.
std::uint32_t variant_base(std::string_view production_id) {
    std::uint32_t h = 0;
    for (unsigned char byte : production_id) h = h * 31u + byte;
    return h % 7u;
}

void stamp_locale_and_variant(std::vector<FilmScenePlan>& entries, const production::Production& production) {
    const std::string code = language_code_of(production.settings.language);
    const std::uint32_t base = variant_base(production.id);
    // Counts each component name across the whole film, not per scene. With a base of 4 the first
    // lowerThird gets variant 4 and the next one 5, while another component starts at 4 again.
    std::map<std::string, std::uint64_t, std::less<>> counts;
    for (auto& entry : entries)
        for (auto& component : entry.components) {
            auto& props = component.props.get();
            if (props.is_null()) props = nlohmann::json::object();
            auto& count = counts[component.name];
            if (props.is_object()) {
                props["__locale"] = code;
                props["__variant"] = count + base;
            }
            // Counted even when the props could not be stamped, so the numbers follow the position
            // in the film. Inserting or removing a component before this pass shifts the variants
            // of the later ones with the same name.
            ++count;
        }
}

}  // namespace qb::cinematic
