// The component graphics of a scene: when each motion component comes on screen and how long it
// stays, so that every graphic can be read, graphics do not crowd each other, footage is seen
// before a graphic covers it, and a component that cannot be shown readably is dropped with a
// log line that says why.
#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "edit/phases.hpp"
#include "production/production.hpp"
#include "profiles/video_types.hpp"

namespace qb::edit {

namespace {

using production::ComponentSpec;

constexpr std::string_view text_keys[] = {
    "title", "label",   "labels",   "text",     "texts",  "headline", "kicker", "subtitle", "sub",     "caption",
    "name",  "quote",   "question", "line",     "lines",  "word",     "words",  "tagline",  "heading", "items",
    "steps", "bullets", "message",  "messages", "author", "source",   "unit",   "suffix",   "prefix",
};

bool is_text_key(std::string_view key) {
    return std::find(std::begin(text_keys), std::end(text_keys), key) != std::end(text_keys);
}

bool is_readable(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size())
        if (base::is_alphanumeric(base::next_scalar(text, pos)) && ++count >= 2) return true;
    return false;
}

enum class ComponentClass { overlay, fullscreen, backdrop };

bool same_class(ComponentClass a, ComponentClass b) {
    return (a == ComponentClass::overlay) == (b == ComponentClass::overlay);
}

bool ends_clause(std::string_view word) {
    auto text = base::trim(word);
    if (text.empty()) return false;
    char last = text.back();
    return last == '.' || last == '!' || last == '?' || last == ':' || last == ';';
}

struct Placed {
    const ComponentSpec* spec = nullptr;
    ComponentClass cls = ComponentClass::overlay;
    double start = 0.0;
    bool covering = false;
    bool dropped = false;
    bool text = false;
};

// The components that take part in the spacing, in the order of their starts (ties by index).
std::vector<std::size_t> sequenced_component_indices(const std::vector<Placed>& placed) {
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const auto& name = placed[k].spec->name;
        if (name != "cinematicPlate" && name != "ambientBackdrop") order.push_back(k);
    }
    // merge_by_start: a stable sort keeps equal starts in list order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return placed[a].start < placed[b].start; });
    return order;
}

}  // namespace

bool props_have_text(const nlohmann::json& value, bool under_text_key) {
    if (value.is_object()) {
        for (const auto& [key, member] : value.items())
            if (props_have_text(member, is_text_key(key))) return true;
        return false;
    }
    if (value.is_array()) {
        for (const auto& item : value)
            if (props_have_text(item, under_text_key)) return true;
        return false;
    }
    if (value.is_string()) return under_text_key && is_readable(value.get_ref<const std::string&>());
    return false;
}

std::vector<timeline::WordTiming> shift_voice_words(const production::StoryScene& story, double voice_offset) {
    std::vector<timeline::WordTiming> words;
    if (!story.voice) return words;
    for (const auto& word : story.voice->words)
        words.push_back({std::max(0.0, word.start + voice_offset - 0.2), word.end + voice_offset, word.text});
    return words;
}

void add_component_graphics(const LayerPhase& phase, SceneWork& work) {
    const auto& story = phase.scenes[work.index];
    if (story.components.empty()) return;
    const auto& catalogue = phase.catalogue;
    const double length = work.length;
    const double offset = phase.plan.voice_offsets[work.index];
    const auto words = shift_voice_words(story, offset);
    const bool graphic_scene = work.mode == "graphic" || work.mode == "blackout";
    const bool covering_scene = work.full_frame && work.mode == "footage" && story.asset.has_value();
    auto log = [&](const std::string& line) {
        if (phase.log) phase.log(line);
    };

    std::vector<Placed> placed(story.components.size());
    std::optional<std::size_t> designated;
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const ComponentSpec& spec = story.components[k];
        Placed& p = placed[k];
        p.spec = &spec;
        if (spec.name == "ambientBackdrop")
            p.cls = ComponentClass::backdrop;
        else if (catalogue.component_layout_hint(spec.name) == "fullscreen-graphic")
            p.cls = ComponentClass::fullscreen;
        if (graphic_scene && !designated && p.cls == ComponentClass::fullscreen) designated = k;
        p.text = props_have_text(spec.props.get());
        if (spec.at_word && spec.at_word->value < words.size())
            p.start = words[spec.at_word->value].start;
        else
            p.start = std::max(0.0, spec.start + offset - 0.2);
        p.start = std::clamp(p.start, 0.0, std::max(length - 0.3, 0.0));
    }

    if (graphic_scene) {
        // The background graphic is there from the first frame, the first graphic soon after.
        bool first = true;
        for (std::size_t k = 0; k < placed.size(); ++k) {
            if (placed[k].cls == ComponentClass::backdrop || k == designated) placed[k].start = 0.0;
            if (placed[k].cls != ComponentClass::backdrop && first) {
                placed[k].start = std::min(placed[k].start, 0.6);
                first = false;
            }
        }
    }
    if (covering_scene) {
        // The footage is seen before a graphic covers it.
        const double earliest = work.index == 0 ? 2.0 : phase.plan.transitions[work.index].duration + 2.0;
        for (auto& p : placed) {
            const auto& name = p.spec->name;
            p.covering = name == "footageWindow" || name == "footageCard3D" || name == "shotShatter" ||
                         (catalogue.is_fullscreen_graphic(name) && p.start > 0.05);
            if (p.covering) p.start = std::max(p.start, earliest);
        }
    }

    auto need_of = [&](const Placed& p) {
        return std::min(catalogue.component_min_seconds(p.spec->name, p.spec->props), std::max(length - 0.05, 0.3));
    };

    // The graphics kept so far, in the order of their starts. A rank card has the time before
    // every other graphic of its scene: a graphic before it that would leave it no room goes.
    std::vector<std::size_t> kept;
    auto is_rank = [&](std::size_t k) { return profiles::is_rank_card(placed[k].spec->name, placed[k].spec->props.get()); };
    for (std::size_t k : sequenced_component_indices(placed)) {
        Placed& p = placed[k];
        const auto& name = p.spec->name;
        if (length < 2.45 && !designated) {
            p.dropped = true;
            log(fmt::format("{}: {} skipped – the shot ({:.1f} s) is too short for a readable graphic", story.id, name,
                            length));
            continue;
        }
        const double need = need_of(p);
        double s = p.start;
        if (p.covering) {
            if (s + 2.5 > length + 0.000001) {
                p.dropped = true;
                log(fmt::format("{}: {} skipped – the shot would disappear before it could be seen ({:.1f} s scene)",
                                story.id, name, length));
                continue;
            }
        } else {
            s = std::min(s, std::max(length - need - 0.05, 0.0));
        }
        auto no_room_after = [&](std::size_t before) {
            return placed[before].start + 2.5 > s && std::min(need, 2.5) + placed[before].start + 2.5 > length + 0.000001;
        };
        if (is_rank(k))
            while (!kept.empty() && !is_rank(kept.back()) && no_room_after(kept.back())) {
                placed[kept.back()].dropped = true;
                log(fmt::format("{}: {} skipped – the rank card ({}) needs its time", story.id,
                                placed[kept.back()].spec->name, name));
                kept.pop_back();
            }
        if (!kept.empty() && placed[kept.back()].start + 2.5 > s) {
            if (no_room_after(kept.back())) {
                p.dropped = true;
                log(fmt::format("{}: {} skipped – no time left after the previous graphic (nothing may flash by)",
                                story.id, name));
                continue;
            }
            s = placed[kept.back()].start + 2.5;
        }
        p.start = s;
        kept.push_back(k);
    }

    for (std::size_t k = 0; k < placed.size(); ++k) {
        const Placed& p = placed[k];
        if (p.dropped) continue;
        const ComponentSpec& spec = *p.spec;
        const double need = need_of(p);
        const double s = p.covering ? p.start : std::min(p.start, std::max(length - need - 0.05, 0.0));
        double end = s + std::max(spec.duration, need);
        if (spec.at_word) {
            // A graphic on a word stays until its sentence has been said.
            for (std::size_t w = spec.at_word->value; w < words.size(); ++w)
                if (ends_clause(words[w].text)) {
                    end = std::max(end, words[w].end + 0.4);
                    break;
                }
        }
        const Placed* next_same = nullptr;
        const Placed* next_any = nullptr;
        const Placed* next_text = nullptr;
        for (std::size_t j = k + 1; j < placed.size(); ++j) {
            const Placed& later = placed[j];
            if (later.dropped) continue;
            if (!next_any) next_any = &later;
            if (later.start <= s) continue;
            if (!next_same && same_class(later.cls, p.cls)) next_same = &later;
            if (!next_text && later.text) next_text = &later;
        }
        // A gap under a second between two graphics would only flicker.
        if (next_any && next_any->start > s && next_any->start - end < 1.0) end = std::max(end, next_any->start + 0.25);
        if (designated && !next_same) end = length;
        if (length - end < 1.2) end = length;
        if (designated && next_same) end = std::max(end, next_same->start + 0.25);
        // Two texts are not read at the same time for long.
        if (p.text && spec.name != "cinematicPlate" && next_text)
            end = std::max(std::min(end, next_text->start + 0.35), std::min(next_text->start + 0.35, s + 2.5));
        end = std::min(end, length);
        const double seconds = std::max(end - s, 0.3);

        json::Any props = spec.props;
        catalogue.normalize_timing_props(spec.name, props, seconds);
        timeline::Graphic graphic;
        graphic.id = fmt::format("{}-cmp{}", story.id, k);
        graphic.kind = timeline::GraphicKindComponent{spec.name, std::move(props)};
        graphic.start = s;
        graphic.duration = seconds;
        graphic.animation = timeline::GraphicAnimation::none;
        work.scene.graphics.push_back(std::move(graphic));
    }
}

void hold_last_graphic(const LayerPhase& phase, SceneWork& work) {
    timeline::Scene& scene = work.scene;
    // A blackout is meant to be dark; and a scene with a picture of its own still shows it once its
    // graphics have gone.
    if (work.mode == "blackout" || scene.graphics.empty()) return;
    for (const auto& layer : scene.layers)
        if (!std::holds_alternative<timeline::LayerSourceColor>(layer.source)) return;
    // In a scene whose only picture is a flat colour the graphics are the picture: were the last
    // of them to end early, the rest of the scene (with the last caption still up) would read as
    // black. The one that ends last stays to the scene's end instead.
    timeline::Graphic* last = nullptr;
    for (auto& g : scene.graphics)
        if (last == nullptr || g.start + g.duration >= last->start + last->duration) last = &g;
    // A bare end shorter than the black the quality check reports (0.15 s) is left as it is.
    const double length = work.length;
    if (!(last->start + last->duration < length - 0.15 + 1e-9) || !(last->start < length)) return;
    last->duration = length - last->start;
    auto* component = std::get_if<timeline::GraphicKindComponent>(&last->kind);
    if (component == nullptr) return;
    // The component's timing props are fitted again from the storyboard's own props, so that an
    // animation paced for the shorter time does not stop halfway.
    const production::StoryScene& story = phase.scenes[work.index];
    const std::string prefix = story.id + "-cmp";
    if (last->id.rfind(prefix, 0) != 0) return;
    const std::string_view digits = std::string_view(last->id).substr(prefix.size());
    std::size_t k = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
    if (error != std::errc() || end != digits.data() + digits.size() || k >= story.components.size() ||
        story.components[k].name != component->name)
        return;
    json::Any props = story.components[k].props;
    phase.catalogue.normalize_timing_props(component->name, props, last->duration);
    component->props = std::move(props);
}

}  // namespace qb::edit
