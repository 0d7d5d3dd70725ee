// The picture slots of motion components filled from the production's pictures.
#include "motion_design/picture_filling.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "imagegen/plan_portraits.hpp"
#include "motion_design/story_year.hpp"
#include "production/production.hpp"

namespace qb::motion_design {

namespace {

using SlotJson = nlohmann::json;

// Finds the empty picture slots of planned motion components and puts pictures of the production
// into them. A first pass over the plan writes one request per slot, with its scene, component
// index, JSON pointer and subject. A second pass looks for a picture of that scene by comparing
// names, or falls back by kind: a fetched portrait for a person, a generated still for a scene or
// photo, nothing for an object. The chosen path and a cut-out flag are then written back through
// the same pointer. The picture source and the portrait fetcher are passed in, and the last
// overload binds the real ones.
std::string slot_text(const SlotJson& value, std::string_view key) {
    if (!value.is_object()) return {};
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool blank(std::string_view text) { return base::trim(text).empty(); }

// The slot a pointer designates, or null when it leads nowhere.
SlotJson* slot_at(SlotJson& props, const std::string& pointer) {
    // The empty pointer means the whole props, which components with a single picture use as their
    // slot.
    if (pointer.empty()) return &props;
    try {
        SlotJson::json_pointer path(pointer);
        // Checked first because `at` throws for a missing place; the catch handles a pointer that
        // cannot be parsed. The result points into `props` and is valid only while that value
        // lives unchanged.
        if (!props.contains(path)) return nullptr;
        return &props.at(path);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void push_picture_request(std::vector<PictureRequest>& out, const SlotJson& props, const std::string& scene_id,
                          const std::string& name, std::size_t index, std::string pointer, std::string subject,
                          std::string_view kind, bool wants_cutout) {
    // The cast only lets the read share slot_at; nothing is written through it.
    auto& mutable_props = const_cast<SlotJson&>(props);
    const SlotJson* slot = slot_at(mutable_props, pointer);
    if (!slot) return;
    // A slot that already has an "image" is left alone, so filling a plan again does not replace
    // its pictures.
    if (slot->is_object() && slot->contains("image")) return;
    if (blank(subject)) return;
    out.push_back(
        PictureRequest{scene_id, name, std::move(pointer), std::move(subject), std::string(kind), index, wants_cutout});
}

// "label" is used only when "subject" is missing or is not a text.
std::string item_subject(const SlotJson& item) {
    if (item.is_object() && item.contains("subject") && item["subject"].is_string())
        return item["subject"].get<std::string>();
    return slot_text(item, "label");
}

void component_requests(std::vector<PictureRequest>& out, const std::string& scene_id,
                        const production::ComponentSpec& component, std::size_t index) {
    const auto& props = component.props.get();
    const auto& name = component.name;
    auto push = [&](std::string pointer, std::string subject, std::string_view kind, bool cutout) {
        push_picture_request(out, props, scene_id, name, index, std::move(pointer), std::move(subject), kind, cutout);
    };
    // Calls the body with a pointer such as "/items/2" for the third element. A missing list, or
    // one that is no array, yields no requests.
    auto each = [&](std::string_view list, auto&& body) {
        if (!props.is_object() || !props.contains(list) || !props[list].is_array()) return;
        const auto& items = props[list];
        for (std::size_t i = 0; i < items.size(); ++i) body(fmt::format("/{}/{}", list, i), items[i]);
    };
    if (name == "filmIntro") {
        // Either part may be missing; the trim removes the blank left over, and with both missing
        // the empty subject drops the request.
        push("", std::string(base::trim(slot_text(props, "title") + " " + slot_text(props, "date"))), "scene", false);
    } else if (name == "webArticle") {
        push("", slot_text(props, "title"), "photo", false);
    } else if (name == "newspaperFront") {
        if (props.is_object() && props.contains("imageCaption"))
            push("", slot_text(props, "imageCaption"), "photo", false);
    } else if (name == "corkBoard") {
        each("items", [&](std::string pointer, const SlotJson& item) {
            bool note = item.is_object() && item.contains("kind") && item["kind"] == "note";
            bool dated = item.is_object() && item.contains("date");
            // Notes and items with a date take no photo.
            if (!note && !dated) push(std::move(pointer), item_subject(item), "photo", false);
        });
    } else if (name == "evidenceTable") {
        each("items", [&](std::string pointer, const SlotJson& item) {
            push(std::move(pointer), item_subject(item), "object", true);
        });
    } else if (name == "mapPieces") {
        each("pieces", [&](std::string pointer, const SlotJson& item) {
            push(std::move(pointer), slot_text(item, "name"), "person", true);
        });
    } else if (name == "versusPortraits") {
        for (const char* side : {"left", "right"}) {
            // For a missing side the subject is empty and the pointer leads nowhere, so the
            // request is dropped.
            const SlotJson* value = props.is_object() && props.contains(side) ? &props[side] : nullptr;
            push(fmt::format("/{}", side), value ? slot_text(*value, "name") : std::string(), "person", false);
        }
    } else if (name == "portraitTitle") {
        auto person = slot_text(props, "name");
        if (blank(person)) person = slot_text(props, "subject");
        // A missing variant also asks for a cut-out; only "full" wants the uncut picture.
        push("", person, "person", slot_text(props, "variant") != "full");
    } else if (name == "idCard") {
        std::string person;
        // The value of the first field is taken as the person's name, and "subject" steps in when
        // it is blank.
        if (props.is_object() && props.contains("fields") && props["fields"].is_array() && !props["fields"].empty())
            person = slot_text(props["fields"][0], "value");
        if (blank(person)) person = slot_text(props, "subject");
        push("", person, "person", false);
    }
}

std::vector<std::string> name_words(std::string_view text) {
    std::vector<std::string> out;
    const auto lowered = base::to_lower(text);
    for (auto piece : base::split_white(lowered)) {
        // Trims punctuation at both ends and drops words under three characters, such as initials:
        // "M. Curie" leaves just "curie".
        auto kept = base::trim_scalars(piece, [](char32_t c) { return base::is_alphanumeric(c); });
        if (base::scalar_count(kept) >= 3) out.emplace_back(kept);
    }
    return out;
}

bool all_in(const std::vector<std::string>& words, const std::vector<std::string>& other) {
    return std::all_of(words.begin(), words.end(),
                       [&](const auto& w) { return std::find(other.begin(), other.end(), w) != other.end(); });
}

// Counts initials too, unlike name_words: "M. Curie" is two words here.
std::size_t split_word_count(std::string_view text) { return base::split_white(text).size(); }

}  // namespace

std::vector<imagegen::AiImage> scene_pictures(std::string_view production_id, std::string_view scene_id) {
    std::vector<imagegen::AiImage> out;
    for (auto& image : imagegen::list_production_ai_images(production_id))
        if (std::find(image.scene_ids.begin(), image.scene_ids.end(), scene_id) != image.scene_ids.end())
            out.push_back(std::move(image));
    return out;
}

// Skips records whose file is gone. The result points into `pictures`, so the caller must keep
// that list alive.
const imagegen::AiImage* first_generated_picture(std::span<const imagegen::AiImage> pictures) {
    for (const auto& image : pictures) {
        if (image.kind != "aiImage") continue;
        std::error_code ec;
        if (std::filesystem::is_regular_file(image.path, ec)) return &image;
    }
    return nullptr;
}

bool names_refer_to_same_person(std::string_view a, std::string_view b) {
    auto wa = name_words(a);
    auto wb = name_words(b);
    // Without usable words there is no match. The test must come first: `back` needs an element,
    // and all_in holds for an empty list, which would match everyone.
    if (wa.empty() || wb.empty()) return false;
    // An equal last word is enough, so "M. Curie" matches "Marie Curie". Otherwise one name must
    // contain all words of the other, as with "Marie Curie" and "Marie Curie Sklodowska".
    if (wa.back() == wb.back()) return true;
    return all_in(wa, wb) || all_in(wb, wa);
}

std::vector<const imagegen::AiImage*> persons_matching_name(std::span<const imagegen::AiImage> pictures,
                                                            const PictureRequest& request) {
    std::vector<const imagegen::AiImage*> out;
    // Generated stills are left out, so the matches are recorded pictures whose subject fits, in
    // list order and whatever the request's kind.
    for (const auto& image : pictures)
        if (image.kind != "aiImage" && names_refer_to_same_person(image.subject, request.subject))
            out.push_back(&image);
    return out;
}

std::vector<PictureRequest> collect_picture_requests(std::span<const MotionPlanEntry> plan) {
    std::vector<PictureRequest> out;
    for (const auto& entry : plan) {
        std::string scene_id(plan_key_scene_id(entry.key));
        // The index is the component's place in its entry and is used to find it again when the
        // picture is written, so components must not be reordered in between.
        for (std::size_t i = 0; i < entry.components.size(); ++i)
            component_requests(out, scene_id, entry.components[i], i);
    }
    return out;
}

void fill_component_pictures(const production::Production& production, std::vector<MotionPlanEntry>& plan,
                             const std::function<void(const std::string&)>& log, const ScenePictures& pictures,
                             const PortraitFetcher& fetch_portrait) {
    // Requests hold copies of their texts, so the plan can be changed while they are worked
    // through.
    auto requests = collect_picture_requests(plan);
    std::map<std::string, std::vector<imagegen::AiImage>, std::less<>> by_scene;
    std::set<std::string, std::less<>> used_fallback_scenes;
    std::size_t placed = 0;
    for (const auto& request : requests) {
        auto known = by_scene.find(request.scene_id);
        // Each scene's pictures are asked for once and kept. The matches below point into this
        // list, which stays in place as the map grows.
        if (known == by_scene.end())
            known =
                by_scene
                    .emplace(request.scene_id, pictures ? pictures(request.scene_id) : std::vector<imagegen::AiImage>{})
                    .first;
        const auto& list = known->second;
        std::optional<std::pair<std::string, bool>> chosen;
        auto recorded = [](const imagegen::AiImage& image) {
            return std::pair<std::string, bool>(image.path, image.kind == "cutout" || image.transparent);
        };
        auto matches = persons_matching_name(list, request);
        if (request.kind == "person") {
            // Puts pictures whose cut-out state is the wanted one first and keeps list order
            // otherwise. With a portrait and a cut-out on hand, a request for a cut-out takes the
            // second; with the portrait alone it still takes that.
            std::stable_sort(matches.begin(), matches.end(), [&](const auto* a, const auto* b) {
                return ((a->kind == "cutout") == request.wants_cutout) >
                       ((b->kind == "cutout") == request.wants_cutout);
            });
            if (!matches.empty()) {
                chosen = recorded(*matches.front());
            } else if (split_word_count(request.subject) >= 2 && fetch_portrait) {
                auto path = fetch_portrait(production.id, request.subject, story_period_year(production),
                                           {request.scene_id}, [&log](std::string_view line) {
                                               if (log) log(std::string(line));
                                           });
                if (path) chosen = std::pair<std::string, bool>(*path, false);
            }
        } else if (request.kind == "object") {
            // An object without a matching picture stays empty; a generated still would not show
            // that object by itself.
            if (!matches.empty()) chosen = recorded(*matches.front());
        } else {
            if (!matches.empty()) {
                chosen = recorded(*matches.front());
            } else if (!used_fallback_scenes.contains(request.scene_id)) {
                auto still = std::find_if(list.begin(), list.end(), [](const auto& i) { return i.kind == "aiImage"; });
                if (still != list.end()) chosen = recorded(*still);
            }
        }
        if (!chosen) continue;
        if (request.kind != "person" && !chosen->second) used_fallback_scenes.insert(request.scene_id);

        auto entry = std::find_if(plan.begin(), plan.end(),
                                  [&](const auto& e) { return plan_key_scene_id(e.key) == request.scene_id; });
        if (entry == plan.end() || request.component_index >= entry->components.size()) continue;
        auto& component = entry->components[request.component_index];
        // Guards against writing into another component, should the scene's first entry not be the
        // one the request came from.
        if (component.name != request.component_name) continue;
        // This is a copy, so the picture reaches the plan only with the assignment to
        // component.props below.
        auto props = component.props.get();
        auto* slot = slot_at(props, request.pointer);
        // A picture needs an object to hold its members; a list item that is plain text gets none.
        if (!slot || !slot->is_object()) continue;
        (*slot)["image"] = chosen->first;
        (*slot)["cutout"] = chosen->second;
        component.props = json::Any(std::move(props));
        ++placed;
    }
    if (placed > 0 && log)
        log(fmt::format("\nGraphics: {} images (portraits of people, generated pictures) placed into components",
                        placed));
}

void fill_component_pictures(const production::Production& production, std::vector<MotionPlanEntry>& plan,
                             const std::function<void(const std::string&)>& log) {
    // The lambda borrows `production` by reference, which holds because the sources are used only
    // during this call.
    fill_component_pictures(
        production, plan, log, [&](std::string_view scene_id) { return scene_pictures(production.id, scene_id); },
        [](std::string_view production_id, std::string_view name, std::optional<std::int32_t> year,
           const std::vector<std::string>& scene_ids, const std::function<void(std::string_view)>& log) {
            return imagegen::fetch_plan_portraits(production_id, name, year, scene_ids, log);
        });
}

}  // namespace qb::motion_design
