// The copy-edit pass over the texts a film-style video writes on screen (title lines of the shots
// and the texts inside their graphics' props) by a native-language editor role of the model, with
// the warnings about AI stock phrasing in the narration and on screen. Each correction is checked
// (known item, not empty, not much longer, props still valid) before it replaces a text.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agents/agents.hpp"
#include "motion_design/catalog.hpp"
#include "production/production.hpp"

namespace qb::cinematic {

// One text shown on screen: "<scene id>/overlay" for a title line, else the scene id and the
// JSON pointer of the text inside the graphic's props ("sc2/items/0/label").
struct ScreenText {
    std::string id;
    std::string text;
    bool operator==(const ScreenText&) const = default;
};

// Appends the displayable texts of `value` under `path`: words meant for the viewer, never
// technical values (single lower-case ASCII words, colours, paths, links) nor the members that
// only steer the drawing. Member names are escaped as in a JSON pointer ("~0" and "~1").
void collect_screen_texts(const nlohmann::json& value, const std::string& path, std::vector<ScreenText>& items);

// The machine-sounding stock phrases `text` uses as whole words, in list order.
std::vector<std::string_view> find_stock_phrases(std::string_view text);

// One compact JSON line per item ({"id", "mustRewrite" when it holds a stock phrase, "text"}).
std::vector<std::string> proofread_lines(std::span<const ScreenText> items);

// The editor's system prompt for a narration language name ("Czech").
std::string proofread_system_prompt(std::string_view language);

// Runs the pass over the production's storyboard, changing it in place; returns the number of
// texts changed. A failed call changes nothing; the caller saves the production.
std::size_t proofread_graphic_texts(const agents::AgentContext& agent, production::Production& production,
                                    std::span<const motion_design::CatalogComponent> catalogue);

}  // namespace qb::cinematic
