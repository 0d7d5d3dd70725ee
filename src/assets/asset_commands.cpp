// The commands of the asset search: the scene asset search and the capabilities report.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "assets/asset_search.hpp"
#include "assets/assets.hpp"
#include "assets/registry.hpp"
#include "base/text.hpp"
#include "commands/commands.hpp"
#include "production/store.hpp"
#include "voice/voice.hpp"

namespace qb::assets {

namespace {

// The queries of a scene's search: the user's own when it is not blank, else the scene's.
Result<std::vector<std::string>> scene_search_queries(AppState& state, std::string_view production_id,
                                                      std::string_view scene_id,
                                                      const std::optional<std::string>& query) {
    // The scene has to exist even when the user typed a query, so an unknown production or scene
    // id is an error in both cases. The scene pointer leads into this local production, and what
    // is returned is a copy.
    auto production = TRY(production::load_production(state, production_id));
    const production::StoryScene* scene = nullptr;
    if (production.storyboard) {
        for (const auto& s : production.storyboard->scenes)
            if (s.id == scene_id) scene = &s;
    }
    if (!scene) return fail(AppError::not_found("Scene does not exist."));
    // A query of blanks alone falls through to the scene's own queries. The text goes on
    // untrimmed, because clean_search_queries trims and shortens it later.
    if (query && !base::trim(*query).empty()) return std::vector<std::string>{*query};
    return scene->search_queries;
}

nlohmann::json candidates_value(const std::vector<AssetCandidate>& candidates) {
    auto list = nlohmann::json::array();
    for (const auto& candidate : candidates) list.push_back(production::asset_candidate_to_value(candidate));
    return list;
}

}  // namespace

// Lists the sources usable without a key: a row that names a key is left out, except youtube while
// the footage mode is "any".
nlohmann::json collect_capabilities() {
    auto assets = nlohmann::json::array();
    bool youtube_any = youtube_footage_mode() == "any";
    for (const auto& row : asset_sources)
        if (!row.key_name || (row.id == "youtube" && youtube_any)) assets.push_back(row.id);

    std::vector<std::string> voices = keyless_voice_providers(voice::list_voices());
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(voices.begin(), voices.end());
    voices.erase(std::unique(voices.begin(), voices.end()), voices.end());

    // No provider key is accepted in this version: no direct AI text provider, no stock library.
    auto missing = nlohmann::json::array(
        {"AI model (Anthropic, OpenAI, OpenRouter or Gemini) \u2013 without it no script can be written.",
         "Pexels / Pixabay key \u2013 without it only archive photos (Wikimedia, Openverse), no stock videos."});
    return nlohmann::json{{"assets", std::move(assets)},
                          {"llm", nlohmann::json::array()},
                          {"missing", std::move(missing)},
                          {"research", nlohmann::json::array({"wikipedia"})},
                          {"voices", voices}};
}

// Both commands answer with JSON text. The scene search settles its queries first, so a missing
// scene fails before any source is asked.
void register_asset_search_commands() {
    register_command("search_scene_assets", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        // A failed lookup or search leaves through TRY as the command's error, while a search that
        // found nothing answers with an empty array.
        auto queries = TRY(scene_search_queries(*state, a.text("id"), a.text("sceneId"), a.optional_text("query")));
        return candidates_value(TRY(run_scene_asset_search(queries))).dump();
    });
    register_command("get_capabilities", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        return collect_capabilities().dump();
    });
}

}  // namespace qb::assets
