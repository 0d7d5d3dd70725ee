// The palette groups and their rotation through the sections of a video.
#include "motion_design/palette.hpp"

#include <string>

#include "base/text.hpp"
#include "motion_design/keywords.hpp"
#include "motion_design/visual_language.hpp"
#include "production/production.hpp"
#include "profiles/profile.hpp"
#include "styles/style_preset.hpp"

namespace qb::motion_design {

// Picks a colour palette name for each storyboard scene. The title, prompt, style name and profile
// id are joined into one lower-case text; the first keyword group found in it supplies four
// candidates, and without a hit three come from the ring. A number derived from the production's
// id rotates the candidates behind the first, and each change of section along the scenes moves
// one step further through that order.
const std::array<std::string_view, 7> palette_ring = {"amber", "steel", "ember", "teal", "violet", "rose", "dusk"};

namespace {

struct PaletteGroup {
    // Views one of the static word arrays below, so the group owns nothing.
    std::span<const std::string_view> keywords;
    // The first candidate leads the video whatever the production's id; the id only changes the
    // order of the other three.
    std::array<std::string_view, 4> candidates;
};

// Words are kept in lower case because the text they are sought in is lower-cased. This group is
// tested first, so a text with both "reactor" and "century" takes its palettes from here and not
// from the history group.
constexpr std::string_view disaster_words[] = {"jadern",  "radiac",    "černobyl", "chernobyl", "nuclear", "reaktor",
                                               "reactor", "katastrof", "disaster", "toxic",     "chemi"};
constexpr std::string_view space_words[] = {"vesmír", "satelit", "planet", "raket", "nasa",  "space", "gps",
                                            "orbit",  "měsíc",   "moon",   "mars",  "hvězd", "galax"};
constexpr std::string_view crime_words[] = {"zloč",  "vražd",  "crime",   "murder",  "záhad", "myster",
                                            "tajem", "secret", "skandál", "scandal", "špion", "spy"};
// The leading blank in " war" asks for the start of a word. The keyword text begins with a blank,
// so the first word of a title can match too.
constexpr std::string_view history_words[] = {"válk", " war",   "histor",  "století",  "century", "král",     "king",
                                              "říš",  "empire", "titanic", "starověk", "ancient", "středověk"};
constexpr std::string_view sea_words[] = {"moř",  "oceán", "ocean", " sea", "loď",   "ship",
                                          "voda", "water", "ryb",   "fish", "ostrov"};
constexpr std::string_view money_words[] = {"peníz", "peněz",    "money", "ekonom", "finan",
                                            "firm",  "business", "akci",  "stock",  "bank"};
constexpr std::string_view nature_words[] = {"příro", "nature", "včel",    "bee",   " les",  "forest",
                                             "zvíř",  "animal", "rostlin", "plant", "klima", "climate"};
constexpr std::string_view health_words[] = {"zdraví", "health", "tělo", "body",  "mozek", "brain",
                                             "spánek", "sleep",  "lék",  "medic", "srdce", "heart"};
// The blanks around " ai " keep it from firing inside longer words.
constexpr std::string_view tech_words[] = {"technolog", "tech",  "počítač",  "computer",
                                           "telefon",   "phone", "internet", "umělá inteligence",
                                           " ai ",      "robot", "aplikac"};
constexpr std::string_view food_words[] = {"jídl", "food", "vaře", "cook", "káv", "coffee", "recept"};
constexpr std::string_view drive_words[] = {"motiv", "sport", "úspěch", "success", "disciplín", "fitness"};

// Tested in this order; the first group with a keyword in the text gives the candidates.
const PaletteGroup palette_groups[] = {
    {disaster_words, {"toxic", "crimson", "sepia", "ice"}}, {space_words, {"violet", "steel", "teal", "ice"}},
    {crime_words, {"crimson", "ice", "violet", "sepia"}},   {history_words, {"sepia", "amber", "crimson", "ice"}},
    {sea_words, {"teal", "steel", "ice", "amber"}},         {money_words, {"teal", "amber", "steel", "violet"}},
    {nature_words, {"toxic", "amber", "teal", "ember"}},    {health_words, {"teal", "rose", "steel", "ice"}},
    {tech_words, {"steel", "violet", "teal", "amber"}},     {food_words, {"ember", "amber", "rose", "sepia"}},
    {drive_words, {"ember", "crimson", "amber", "steel"}},
};

}  // namespace

std::string palette_keyword_text(const production::Production& production, const styles::StylePreset& style) {
    const auto& profile = profiles::effective_video_type_profile(production);
    return base::to_lower(" " + production.title + " " + production.prompt + " " + style.name + " " +
                          std::string(profile.id) + " ");
}

// The returned views point at string literals, so they stay valid after the production and the
// style are gone.
std::vector<std::string_view> palette_order(const production::Production& production,
                                            const styles::StylePreset& style) {
    const std::string text = palette_keyword_text(production, style);
    const std::uint64_t g = production_jitter_seed(production.id);

    std::vector<std::string_view> candidates;
    for (const auto& group : palette_groups)
        if (contains_any_keyword(text, group.keywords)) {
            candidates.assign(group.candidates.begin(), group.candidates.end());
            break;
        }
    if (candidates.empty()) {
        const std::size_t v = g % palette_ring.size();
        // Steps of 2 on a ring of 7 give three different palettes. For g = 5: rose, amber (7 % 7 =
        // 0) and ember (9 % 7 = 2).
        for (std::size_t step : {0, 2, 4}) candidates.push_back(palette_ring[(v + step) % palette_ring.size()]);
    }

    // The first candidate leads; the others follow cyclically from a per-production offset.
    const std::size_t rest = candidates.size() - 1;
    // The list has three or four entries here, so `rest` is 2 or 3 and the division is never by
    // zero.
    const std::size_t k = g % rest;
    std::vector<std::string_view> order = {candidates[0]};
    // For the sea group and g = 5, k is 5 % 3 = 2, and the order becomes teal, amber, steel, ice.
    for (std::size_t t = 0; t < rest; ++t) order.push_back(candidates[1 + (k + t) % rest]);
    return order;
}

std::vector<std::string_view> choose_palette(const production::Production& production, const styles::StylePreset& style,
                                             std::span<const production::StoryScene> scenes) {
    std::vector<std::string_view> looks;
    if (scenes.empty()) return looks;
    const auto order = palette_order(production, style);
    std::size_t section = 0;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        // Compares neighbours only, so a section that returns later counts as new. Sections A, A,
        // B, A with the order teal, amber, steel, ice give teal, teal, amber, steel.
        if (i > 0 && scenes[i].section_id != scenes[i - 1].section_id) ++section;
        looks.push_back(order[section % order.size()]);
    }
    return looks;
}

}  // namespace qb::motion_design
