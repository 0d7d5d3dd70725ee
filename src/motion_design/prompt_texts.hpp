// The three fixed English texts that open the motion designer's system prompt, in this order and
// separated by a blank line: the designer's numbered rules, the table from what a line says to
// the components that fit it, and the studio's general editing rules.
#pragma once

#include <string_view>

namespace qb::motion_design {

// The role sentence and the rules (1) to (16); lines end in "\n", the last sentence in a blank.
extern const std::string_view motion_designer_rules;
// "SITUATION → WHAT FITS …": one line per line situation, then the rules on abstract
// components and concrete texts; lines separated by "\n".
extern const std::string_view situation_decision_table;
// "# PRO EDITING RULES (9:16 shorts) …": the studio's editing rules; every line ends in CR LF.
extern const std::string_view pro_editing_rules;

}  // namespace qb::motion_design
