// Field tables of the document, its scenes, narration words and theme; the writers and readers
// of the whole document; scene timing; the reading of the editor's `update_timeline` argument.
#include "timeline/timeline.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qb::timeline {

QB_JSON_RECORD(CueWord) {
    static constexpr json::Field fields[] = {
        json::field<&CueWord::t>("t"),
        json::field<&CueWord::end>("end"),
        json::field<&CueWord::text>("text"),
    };
    return {"CueWord", fields};
}

// Each missing value comes from the default theme on its own, so a partial theme keeps the rest.
QB_JSON_RECORD(GraphicsTheme) {
    static constexpr json::Field fields[] = {
        json::field<&GraphicsTheme::accent>("accent").with_default(),
        json::field<&GraphicsTheme::text>("text").with_default(),
        json::field<&GraphicsTheme::heading_font>("headingFont").with_default(),
        json::field<&GraphicsTheme::body_font>("bodyFont").with_default(),
    };
    return {"GraphicsTheme", fields};
}

QB_JSON_RECORD(Scene) {
    static constexpr json::Field fields[] = {
        json::field<&Scene::id>("id"),
        json::field<&Scene::duration>("duration"),
        json::field<&Scene::layers>("layers"),
        json::field<&Scene::graphics>("graphics").with_default(),
        json::field<&Scene::transition_in>("transitionIn").with_default(),
        json::field<&Scene::grade>("grade").with_default(),
        json::field<&Scene::note>("note"),
        json::field<&Scene::effects>("effects").with_default(),
        json::field<&Scene::words>("words").with_default(),
    };
    return {"Scene", fields};
}

QB_JSON_RECORD(Timeline) {
    static constexpr json::Field fields[] = {
        json::field<&Timeline::version>("version"),
        json::field<&Timeline::width>("width"),
        json::field<&Timeline::height>("height"),
        json::field<&Timeline::fps>("fps"),
        json::field<&Timeline::scenes>("scenes"),
        json::field<&Timeline::audio>("audio").with_default(),
        json::field<&Timeline::captions>("captions"),
        json::field<&Timeline::grade>("grade").with_default(),
        json::field<&Timeline::theme>("theme").with_default(),
    };
    return {"Timeline", fields};
}

GraphicsTheme default_graphics_theme() { return GraphicsTheme{}; }

Result<std::string> serialize_timeline(const Timeline& timeline) { return json::write_compact(timeline); }

Result<std::string> serialize_timeline_pretty(const Timeline& timeline) { return json::write_pretty(timeline); }

Result<std::string> serialize_scene(const Scene& scene) { return json::write_compact(scene); }

Result<std::string> serialize_graphic(const Graphic& graphic) { return json::write_compact(graphic); }

std::string serialize_graphics_theme(const GraphicsTheme& theme) {
    // A theme holds texts only, and texts always have a JSON form.
    auto text = json::write_compact(theme);
    return text ? std::move(*text) : std::string{};
}

json::Read<Timeline> parse_timeline(std::string_view json_text) { return json::read_text<Timeline>(json_text); }

json::Read<Timeline> parse_timeline_value(const nlohmann::json& value) { return json::read_value<Timeline>(value); }

Result<Timeline> timeline_from_json(const nlohmann::json& args) {
    constexpr std::string_view command = "update_timeline";
    constexpr std::string_view key = "timeline";
    auto refuse = [&](std::string_view text) {
        return fail(AppError::invalid(fmt::format("invalid args `{}` for command `{}`: {}", key, command, text)));
    };
    if (!args.is_object() || !args.contains(key))
        return refuse(fmt::format("command {} missing required key {}", command, key));
    auto read = json::read_value<Timeline>(args.at(key));
    if (!read) return refuse(read.error().message());
    return std::move(*read);
}

nlohmann::json cue_words_value(const std::vector<CueWord>& words) {
    auto array = nlohmann::json::array();
    for (const CueWord& w : words) array.push_back({{"t", w.t}, {"end", w.end}, {"text", w.text}});
    return array;
}

std::vector<double> scene_start_times(const Timeline& timeline) {
    std::vector<double> starts;
    if (timeline.scenes.empty()) return starts;
    starts.reserve(timeline.scenes.size());
    starts.push_back(0.0);
    // The running time is never clamped, only the start stored for each scene: a transition
    // longer than the time before it starts its scene at 0 and later scenes continue from the
    // negative running time. The editor of the interface follows the same steps.
    double running = timeline.scenes.front().duration;
    for (std::size_t k = 1; k < timeline.scenes.size(); ++k) {
        const Scene& scene = timeline.scenes[k];
        double overlap = scene.transition_in.duration;
        if (std::isnan(overlap) || overlap < 0.0) overlap = 0.0;
        running -= overlap;
        starts.push_back(std::isnan(running) || running < 0.0 ? 0.0 : running);
        running += scene.duration;
    }
    return starts;
}

double timeline_duration(const Timeline& timeline) {
    if (timeline.scenes.empty()) return 0.0;
    return scene_start_times(timeline).back() + timeline.scenes.back().duration;
}

}  // namespace qb::timeline
