// The vision check of the film stills before they are animated, answered in the stand-in the way a
// careful model would that sees each still as its brief describes it: one shot per "[id] Line: …
// Brief: …" text part, the subject taken from the brief, one small complete action of the main
// figure toward what the line speaks of and the brief shows, and an ambient motion only when the
// brief names smoke, dust, water, fire, snow or clouds.
#include "standin_internal.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::standin {

namespace {

// One still of the request: its id, the narration line and the brief.
struct ShownStill {
    std::string id;
    std::string line;
    std::string brief;
};

// The "[id] Line: "…" Brief: …" parts, in request order.
std::vector<ShownStill> shown_stills(const Json& body) {
    std::vector<ShownStill> stills;
    const auto* parts = json_member(body, "parts");
    if (!parts || !parts->is_array()) return stills;
    for (const auto& part : *parts) {
        const auto* text = json_member(part, "text");
        if (!text || !text->is_string()) continue;
        std::string_view value = text->get_ref<const std::string&>();
        if (!value.starts_with('[')) continue;
        auto close = value.find("] ");
        if (close == std::string_view::npos) continue;
        ShownStill still;
        still.id = std::string(value.substr(1, close - 1));
        auto rest = value.substr(close + 2);
        still.line = std::string(base::trim(text_between(rest, "Line: \"", "\" Brief:")));
        still.brief = std::string(base::trim(text_between(rest, "\" Brief: ", "\n")));
        stills.push_back(std::move(still));
    }
    return stills;
}

// The first `n` words of a text, joined by single blanks, without a final full stop.
std::string first_words(std::string_view text, std::size_t n) {
    auto words = base::split_white(text);
    std::string out;
    for (std::size_t i = 0; i < words.size() && i < n; ++i) out += (out.empty() ? "" : " ") + std::string(words[i]);
    while (!out.empty() && (out.back() == '.' || out.back() == ',')) out.pop_back();
    return out;
}

// The ambient motion of what the brief shows, or nothing.
std::string ambient_motion(const std::vector<std::string>& brief_words) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 7> ambient = {{
        {"smoke", "the smoke drifts slowly in place"},
        {"dust", "the dust settles slowly"},
        {"water", "the water ripples gently"},
        {"river", "the river ripples gently"},
        {"fire", "the flames flicker in place"},
        {"snow", "light snow keeps falling"},
        {"clouds", "the clouds drift slowly"},
    }};
    for (const auto& [word, motion] : ambient)
        if (std::find(brief_words.begin(), brief_words.end(), word) != brief_words.end()) return std::string(motion);
    return {};
}

}  // namespace

bool is_still_vision_schema(const Json& schema) {
    if (!has_exactly_properties(schema, {"shots"})) return false;
    const auto* items = json_member(json_member(schema, "properties")->at("shots"), "items");
    return items && has_exactly_properties(*items, {"id", "visible", "subject", "main", "secondary"});
}

Json still_vision_answer(const Json& body) {
    Json shots = Json::array();
    for (const auto& still : shown_stills(body)) {
        auto seen = filmable_words(still.brief);
        auto said = filmable_words(still.line);
        std::string visible;
        for (std::size_t i = 0; i < seen.size() && i < 5; ++i) visible += (visible.empty() ? "" : ", ") + seen[i];
        auto subject = still.brief.empty() ? std::string("A quiet film still") : first_words(still.brief, 25);
        // The action turns toward something the line speaks of that the picture shows.
        auto shared = std::find_if(said.begin(), said.end(), [&](const std::string& word) {
            return std::find(seen.begin(), seen.end(), word) != seen.end();
        });
        auto main = shared == said.end()
                        ? std::string("the main figure slowly lowers its head and stands still")
                        : fmt::format("the main figure slowly turns toward the {} and takes one step closer", *shared);
        shots.push_back(Json{{"id", still.id},
                             {"visible", visible},
                             {"subject", subject},
                             {"main", main},
                             {"secondary", ambient_motion(seen)}});
    }
    return Json{{"shots", std::move(shots)}};
}

}  // namespace qb::standin
