// Portraits for the picture props of motion graphics: a named person's photograph reused from
// the production's image index, or found, downloaded into the asset cache and recorded there,
// so that later scenes and runs find it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::production {
struct AssetCandidate;
}

namespace qb::imagegen {

// "unknown author", the author of a credit whose photo names none.
inline constexpr std::string_view unknown_author_text = "unknown author";

// The credit line of a person's photo: "{title or name} – {author or unknown author} ({licence}[, {page}])".
std::string portrait_credit(const production::AssetCandidate& candidate, std::string_view name);

// The folded last name form of a name (the folded name itself when it has no form); two names
// with equal keys are one person for reuse.
std::string portrait_name_key(std::string_view name);

// The local file of a portrait of `name` for the scenes `scene_ids` of a production: a recorded
// portrait of the same person whose file is still there, else a found and downloaded one, which is
// appended to the image index. None when there is no application state, no portrait or no
// download; failures write their line to `log`.
std::optional<std::string> fetch_plan_portraits(std::string_view production_id, std::string_view name,
                                                std::optional<std::int32_t> year,
                                                const std::vector<std::string>& scene_ids,
                                                const std::function<void(std::string_view line)>& log);

}  // namespace qb::imagegen
