// The two vision reviews in the stand-in. The check of the stills before the edit (score,
// verdict and one judgement per scene) is answered the way a content editor would who finds
// nothing wrong: score 8, a one-sentence verdict and every still the request shows, each "[id]"
// text part before its thumbnail, judged fine. The review of the finished video (score, verdict,
// problems and fixes) gets score 8, a verdict that counts the planned scenes and no problems.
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

Json video_review_answer(const Json& body) {
    auto text = first_text_part(body);
    auto scenes = std::count(text.begin(), text.end(), '\n');
    return {
        {"score", 8},
        {"verdict", fmt::format("All {} planned scenes show what their lines say and the cut holds together.", scenes)},
        {"problems", Json::array()},
        {"fixes", Json::array()}};
}

}  // namespace qb::standin
