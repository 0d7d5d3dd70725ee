// The visual languages: the 13 fixed looks into which every motion component of a video is
// re-skinned, and the deterministic choice of one language per production.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "motion_design/motion_history.hpp"

namespace qb::production {
struct Production;
}

namespace qb::motion_design {

// One visual language; every record lives in the fixed table and is handed out by reference.
struct VisualLanguage {
    std::string_view name;      // lower-case identifier, stored in the motion history
    std::string_view label_cs;  // Czech display label
    std::string_view label_en;  // English display label, quoted in prompts and log lines
    std::string_view look;      // one line describing the look, quoted in the design prompts
    // The components typical of the language, offered first by the design prompt.
    std::span<const std::string_view> signature_components;
    // A two-dimensional language, which refuses the three-dimensional components.
    bool flat = false;
};

// The number of visual languages.
inline constexpr std::size_t visual_language_count = 13;

// The table in its fixed order (the scoring and tie-break order; studio first).
std::span<const VisualLanguage, visual_language_count> visual_languages();

// The language whose name is exactly `name`; every other text gives studio.
const VisualLanguage& visual_language_by_name(std::string_view name);

// The first 8 bytes of the SHA-256 of the production id, read little-endian: the seed of every
// per-production jitter of the motion design.
std::uint64_t production_jitter_seed(std::string_view production_id);

// The jitter of the language at table index `index`: the seed rotated left by 5·index bits,
// modulo 1000, scaled to [0, 1.4985].
double visual_language_jitter(std::uint64_t seed, std::size_t index);

// The final score of every language in table order, for a production that neither has a sticky
// entry in the history nor asks for a language explicitly.
std::array<double, visual_language_count> visual_language_scores(const production::Production& production,
                                                                 std::string_view style_id,
                                                                 std::span<const HistEntry> history);

// The language of a production: the one the history already holds for it, else one it asks for
// after "jazyk: ", "grafika: " or "language: " in its prompt or instructions, else the best
// score (ties to the earlier row). `history` is newest first.
std::string_view choose_visual_language(const production::Production& production, std::string_view style_id,
                                        std::span<const HistEntry> history);

}  // namespace qb::motion_design
