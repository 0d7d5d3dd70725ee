// The credit lines of a production, rebuilt from its storyboard whenever the pictures change, so
// that the export's description and credits file always name what the video shows.
#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qb::pipeline {

namespace {

using production::AssetCandidate;

// The archives whose material is credited even when their licence does not ask for it.
constexpr std::array<std::string_view, 5> always_credited = {"loc", "nasa", "archive", "wikimedia", "openverse"};

// Where an online video's excerpt mark begins in its title.
constexpr std::string_view segment_mark = " [segment ";

constexpr std::string_view sentinel_imagery_url = "https://s2maps.eu";

// An empty text counts as absent. The result is a view into the optional's own string or the
// fallback, so both must outlive it.
std::string_view text_or(const std::optional<std::string>& text, std::string_view fallback) {
    return text && !text->empty() ? std::string_view(*text) : fallback;
}

std::optional<std::string> picture_line(const AssetCandidate& c) {
    if (c.provider == "youtube") {
        auto title = text_or(c.title, "untitled");
        // Without a mark, find gives npos and the whole title stays. "Volcano [segment 2]" becomes
        // "Volcano"; with the address cut at '#' as well, excerpts of one video yield the same
        // line and merge into one credit later.
        title = title.substr(0, title.find(segment_mark));
        auto channel = text_or(c.author, "unknown channel");
        auto address = std::string_view(c.url).substr(0, c.url.find('#'));
        // The licence text is compared exactly; any other value takes the excerpt wording below.
        // Either way a video from this provider is credited, whatever attribution_required says.
        if (c.license == "CC BY 3.0")
            return fmt::format("Video: {} \u2013 {}, {}, YouTube ({})", title, channel, c.license, address);
        return fmt::format("Video excerpt (not licensed for reuse): {} \u2013 {}, YouTube ({})", title, channel,
                           address);
    }
    bool credited = c.attribution_required ||
                    std::find(always_credited.begin(), always_credited.end(), c.provider) != always_credited.end();
    if (!credited) return std::nullopt;
    auto page = c.source_page && !c.source_page->empty() ? ", " + *c.source_page : std::string();
    return fmt::format("{} \u2013 {} ({}{})", text_or(c.title, "untitled"), text_or(c.author, "unknown author"),
                       c.license, page);
}

// Whether a component's props carry a relief map, and whether that relief has detail imagery.
struct Relief {
    bool any = false;
    bool detailed = false;
};

// The mere presence of a "relief" key sets the first flag, even if its value is null; the second
// also needs an object holding "detail". Props that are not an object count as no relief.
Relief relief_of(const production::ComponentSpec& component) {
    const auto& props = component.props.get();
    if (!props.is_object()) return {};
    auto relief = props.find("relief");
    if (relief == props.end()) return {};
    return {true, relief->is_object() && relief->contains("detail")};
}

}  // namespace

// Replaces the whole credit list, so lines of pictures no longer used vanish and a repeated call
// adds nothing twice. Without a storyboard the picture, map and library lines drop out, while the
// AI image and music credits remain.
void build_credits_text(production::Production& p, std::span<const std::string> ai_image_credits,
                        const std::optional<MotionLibraryCredits>& library) {
    std::vector<std::string> lines;
    Relief relief;
    bool has_components = false;
    if (p.storyboard) {
        for (const auto& scene : p.storyboard->scenes) {
            if (scene.asset)
                if (auto line = picture_line(scene.asset->candidate)) lines.push_back(std::move(*line));
            for (const auto& extra : scene.extra_assets)
                if (auto line = picture_line(extra.candidate)) lines.push_back(std::move(*line));
            for (const auto& component : scene.components) {
                has_components = true;
                auto found = relief_of(component);
                // The flags gather over all scenes, so the map lines appear once however many
                // components show a relief.
                relief.any = relief.any || found.any;
                relief.detailed = relief.detailed || found.detailed;
            }
        }
    }
    lines.insert(lines.end(), ai_image_credits.begin(), ai_image_credits.end());
    if (relief.detailed)
        lines.push_back(
            fmt::format("Map: Sentinel-2 cloudless \u2013 {}, EOX IT Services GmbH (contains modified "
                        "Copernicus Sentinel data 2016), CC BY 4.0",
                        sentinel_imagery_url));
    if (relief.any) lines.push_back("Map relief: NASA Blue Marble (NASA Earth Observatory / GIBS), public domain");
    if (p.music_credit) lines.push_back(*p.music_credit);
    if (has_components && library)
        lines.push_back(fmt::format(
            "Motion graphics library: icons by {} (CC BY 3.0, {}) \u00b7 anatomical drawings by {} (CC BY 2.5) "
            "\u00b7 place data by {} (CC BY 4.0)",
            library->icon_authors, library->icon_licence_url, library->drawings_author, library->place_data_service));
    // Keeps the first occurrence of each line and with it the order of the scenes. Sorting to find
    // duplicates would lose that order. A line is moved only after its comparison, and the
    // moved-from string is not read again.
    std::vector<std::string> distinct;
    for (auto& line : lines)
        if (std::find(distinct.begin(), distinct.end(), line) == distinct.end()) distinct.push_back(std::move(line));
    p.credits = std::move(distinct);
}

}  // namespace qb::pipeline
