// The two vision reviews in the stand-in. The check of the stills before the edit (score,
// verdict and one judgement per scene) is answered the way a content editor would who finds
// nothing wrong: score 8, a one-sentence verdict and every still the request shows, each "[id]"
// text part before its thumbnail, judged fine. The review of the finished video (score, verdict,
// problems and fixes) reads the planned scene lines the way an editor reads them against the
// sheet: a picture whose description shares no concrete word with its line shows the wrong
// thing, and gets a "wrongPicture" fix whose prompt is drawn from the line; with nothing of the
// kind it scores 8 with a verdict that counts the scenes.
#include "standin_internal.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qb::standin {

namespace {

// The ids of the "[id]" text parts, in request order.
std::vector<std::string> still_ids(const Json& body) {
    std::vector<std::string> ids;
    const auto* parts = json_member(body, "parts");
    if (!parts || !parts->is_array()) return ids;
    for (const auto& part : *parts) {
        const auto* text = json_member(part, "text");
        if (!text || !text->is_string()) continue;
        const auto& value = text->get_ref<const std::string&>();
        if (value.size() > 2 && value.front() == '[' && value.back() == ']' &&
            value.find_first_of("[]\n", 1) == value.size() - 1)
            ids.push_back(value.substr(1, value.size() - 2));
    }
    return ids;
}

}  // namespace

bool is_coherence_review_schema(const Json& schema) {
    if (!has_exactly_properties(schema, {"score", "verdict", "scenes"})) return false;
    const auto* items = json_member(json_member(schema, "properties")->at("scenes"), "items");
    return items && has_exactly_properties(*items, {"sceneId", "ok", "problem", "fix"});
}

Json coherence_review_answer(const Json& body) {
    auto ids = still_ids(body);
    Json scenes = Json::array();
    for (const auto& id : ids) scenes.push_back({{"sceneId", id}, {"ok", true}, {"problem", ""}, {"fix", ""}});
    return {{"score", 8},
            {"verdict", fmt::format("The {} stills follow the narration and read as one consistent film.", ids.size())},
            {"scenes", std::move(scenes)}};
}

bool is_video_review_schema(const Json& schema) {
    return has_exactly_properties(schema, {"score", "verdict", "problems", "fixes"});
}

namespace {

// One planned scene of the review request: `[id] "narration" → WHAT: brief (a–b s) · graphics: …`.
struct PlannedScene {
    std::string id;
    std::string narration;
    std::string kind;   // "FILM SHOT", "AI ILLUSTRATION …", "REAL FOOTAGE (…)", "GRAPHIC …", …
    std::string brief;  // what the picture shows, as the plan describes it
    std::string window; // "a–b s", or empty
};

std::vector<PlannedScene> planned_scenes(std::string_view text) {
    constexpr std::string_view arrow = "\" \u2192 ";
    std::vector<PlannedScene> scenes;
    for (auto line : text_lines(text)) {
        if (!line.starts_with("[")) continue;
        auto id_end = line.find("] \"");
        auto arrow_at = line.find(arrow);
        if (id_end == std::string_view::npos || arrow_at == std::string_view::npos || arrow_at < id_end) continue;
        PlannedScene scene;
        scene.id = std::string(line.substr(1, id_end - 1));
        scene.narration = std::string(line.substr(id_end + 3, arrow_at - id_end - 3));
        auto what = line.substr(arrow_at + arrow.size());
        if (auto graphics = what.find(" \u00b7 graphics: "); graphics != std::string_view::npos)
            what = what.substr(0, graphics);
        if (what.ends_with(" s)")) {
            auto open = what.rfind(" (");
            if (open != std::string_view::npos) {
                scene.window = std::string(what.substr(open + 2, what.size() - open - 3));
                what = what.substr(0, open);
            }
        }
        // A real picture is judged by what the check saw in it; any other by its description.
        constexpr std::string_view saw_text = " \u2013 the check saw: ";
        auto saw = what.find(saw_text);
        auto colon = what.find(": ");
        if (saw != std::string_view::npos) {
            scene.kind = std::string(what.substr(0, what.find(" \u2013 ")));
            scene.brief = std::string(what.substr(saw + saw_text.size()));
        } else if (colon != std::string_view::npos) {
            scene.kind = std::string(what.substr(0, colon));
            scene.brief = std::string(what.substr(colon + 2));
        } else {
            scene.kind = std::string(what);
        }
        scenes.push_back(std::move(scene));
    }
    return scenes;
}

bool shares_a_word(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(), [&](const std::string& w) { return std::find(b.begin(), b.end(), w) != b.end(); });
}

}  // namespace

Json video_review_answer(const Json& body) {
    auto scenes = planned_scenes(first_text_part(body));
    Json problems = Json::array();
    Json fixes = Json::array();
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const auto& scene = scenes[i];
        // Graphics and repeated plates are judged by their drawing, which the text does not show.
        if (scene.brief.empty() || scene.kind.starts_with("GRAPHIC") || scene.kind.starts_with("SAME PICTURE"))
            continue;
        auto line_words = filmable_words(scene.narration);
        if (line_words.empty() || shares_a_word(line_words, filmable_words(scene.brief))) continue;
        problems.push_back(fmt::format("Scene {}{}: the picture shows {}, which has nothing to do with the line \"{}\".",
                                       i + 1, scene.window.empty() ? "" : " (" + scene.window + ")", scene.brief,
                                       scene.narration));
        std::string subject;
        for (std::size_t k = 0; k < line_words.size() && k < 5; ++k) subject += (k ? ", " : "") + line_words[k];
        fixes.push_back({{"sceneId", scene.id},
                         {"kind", "wrongPicture"},
                         {"component", ""},
                         {"prompt", fmt::format("A documentary photograph of {}, natural light, medium shot, in the "
                                                "film's look, no text",
                                                subject)}});
    }
    auto wrong = static_cast<std::int64_t>(problems.size());
    auto verdict = wrong == 0 ? fmt::format("All {} planned scenes show what their lines say and the cut holds together.",
                                            scenes.size())
                              : fmt::format("{} of {} scenes show a picture that does not belong to its line.", wrong,
                                            scenes.size());
    return {{"score", std::max<std::int64_t>(4, 8 - 2 * wrong)},
            {"verdict", std::move(verdict)},
            {"problems", std::move(problems)},
            {"fixes", std::move(fixes)}};
}

}  // namespace qb::standin
