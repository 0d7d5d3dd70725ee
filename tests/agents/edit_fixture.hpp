// A finished production for the edit in words: three scenes of a lighthouse story, one with a
// graphic and titled footage, one with neither, one whose footage has no title; caption
// overrides only where a test sets them; and three styles a style change may pick.
#pragma once

#include <vector>

#include "production/production.hpp"
#include "styles/style_preset.hpp"

namespace qb::agents::edit_fixture {

// Builds the starting state for the editing tests in memory. footage makes an asset whose id and
// title alone vary; edit_fixture_production places such assets in its scenes and returns the whole
// by value, and edit_fixture_styles gives the matching style list. Tests address scenes by
// position, so sc1, sc2 and sc3 must stay at indexes 0, 1 and 2, and their expected texts quote
// the values set here.
inline production::SceneAsset footage(std::string id, std::optional<std::string> title) {
    production::SceneAsset asset;
    asset.candidate.id = std::move(id);
    asset.candidate.provider = "pexels";
    asset.candidate.kind = "video";
    asset.candidate.url = "https://videos.example.com/clip.mp4";
    asset.candidate.title = std::move(title);
    asset.candidate.license = "Pexels License";
    asset.path = "/tmp/clip.mp4";
    return asset;
}

inline production::Production edit_fixture_production() {
    production::Production p;
    p.id = "prod-edit";
    // Must be an id in edit_fixture_styles; the tests also check that a refused style change
    // leaves it as it is.
    p.settings.style_id = "documentary";
    production::Storyboard board;

    production::StoryScene sc1;
    sc1.id = "sc1";
    sc1.narration = "The lamp on Skerry Rock went dark on a calm night in 1911.";
    sc1.visual = "Lighthouse at dusk";
    sc1.camera = "slowPushIn";
    sc1.transition = timeline::TransitionKind::cut;
    production::GraphicSpec date;
    date.type = "dateStamp";
    date.text = "1911";
    sc1.graphic = date;
    sc1.motion_graphics = "dateStamp: 1911";
    sc1.sfx = {"whoosh"};
    sc1.search_queries = {"lighthouse dusk"};
    sc1.asset = footage("pexels:video:1", "Lighthouse \"Skerry\" at dusk");
    board.scenes.push_back(sc1);

    production::StoryScene sc2;
    sc2.id = "sc2";
    // Two sentences, so that shortening has something to drop.
    sc2.narration = "Three keepers lived on the rock. Their logbook stops in the middle of a sentence.";
    sc2.visual = "Logbook on a wooden table";
    sc2.camera = "static";
    sc2.transition = timeline::TransitionKind::dissolve;
    sc2.search_queries = {"old logbook"};
    // Pushed without graphic, sound effects or asset, which leaves those at their defaults.
    board.scenes.push_back(sc2);

    production::StoryScene sc3;
    sc3.id = "sc3";
    sc3.narration = "Nobody ever found the keepers.";
    sc3.visual = "Empty rock at sea";
    sc3.camera = "panLeft";
    sc3.transition = timeline::TransitionKind::fadeBlack;
    sc3.sfx = {"impact", "riser"};
    sc3.search_queries = {"rock sea"};
    sc3.asset = footage("pexels:video:3", std::nullopt);
    // An alternative is just the candidate part, without the asset's local path.
    sc3.alternatives = {footage("pexels:video:4", std::string("Waves")).candidate};
    board.scenes.push_back(sc3);

    p.storyboard = board;
    return p;
}

inline std::vector<styles::StylePreset> edit_fixture_styles() {
    // Creates three default presets; just id and name are filled in.
    std::vector<styles::StylePreset> list(3);
    list[0].id = "documentary";
    list[0].name = "Documentary";
    list[1].id = "motion-pro";
    list[1].name = "Motion Pro";
    list[2].id = "calm";
    list[2].name = "Calm";
    return list;
}

}  // namespace qb::agents::edit_fixture
