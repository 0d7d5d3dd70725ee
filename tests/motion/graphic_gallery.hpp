// One of every kinetic style, number card, shape and frame, as the picture tests and the overlay
// clip of them all show them.
#pragma once

#include <string>
#include <vector>

#include "timeline/graphic.hpp"

namespace qb::motion::fixture {

// Pairs a graphic with the name a test can use to label it or its picture. The names are distinct
// across the list, which a new entry has to keep if pictures are to be told apart by them.
struct GalleryGraphic {
    std::string name;
    timeline::GraphicKind kind;
};

// Builds the list anew on each call and returns it by value, so a caller may change its copy. The
// entries are braced values filled by position, so a member added or moved in one of the graphic
// types shifts the numbers here. Among the shapes, the arrow and the line leave the third and
// fourth numbers at 0 and set the fifth and sixth; the other shapes do the reverse.
inline std::vector<GalleryGraphic> graphic_gallery() {
    using namespace timeline;
    // The kinetic entries share these eight words, so that their pictures differ by style and not
    // by text.
    const std::vector<std::string> phrase = {"Every", "river", "finds", "its", "way", "to", "the", "sea"};
    return {
        {"kinetic_slam", GraphicKindKineticText{phrase, "slam", {4}, 0.45}},
        {"kinetic_wave", GraphicKindKineticText{phrase, "wave", {4}, 0.45}},
        {"kinetic_split", GraphicKindKineticText{phrase, "split", {4}, 0.45}},
        {"kinetic_stack", GraphicKindKineticText{phrase, "stack", {4}, 0.45}},
        {"kinetic_highlight", GraphicKindKineticText{phrase, "highlight", {1, 4}, 0.45}},
        {"kinetic_typewriter", GraphicKindKineticText{phrase, "typewriter", {4}, 0.45}},
        {"counter", GraphicKindCounter{0, 1250, 0, "$", "", "raised in a week", 0.45}},
        {"stat_card", GraphicKindStatCard{3.14159, 2, "", " km", "average depth", false, 0.45}},
        {"stat_card_ring", GraphicKindStatCard{42, 0, "", "%", "of the forest", true, 0.45}},
        {"shape_box", GraphicKindShape{"box", 0.25, 0.35, 0.5, 0.2, 0, 0, std::nullopt, 8, 1}},
        {"shape_circle", GraphicKindShape{"circle", 0.3, 0.4, 0.4, 0.15, 0, 0, std::nullopt, 8, 1}},
        {"shape_arrow", GraphicKindShape{"arrow", 0.2, 0.3, 0, 0, 0.75, 0.55, std::nullopt, 10, 1}},
        {"shape_cross", GraphicKindShape{"cross", 0.3, 0.4, 0.4, 0.2, 0, 0, "#EB2828", 10, 1}},
        {"shape_bracket", GraphicKindShape{"bracket", 0.25, 0.4, 0.5, 0.15, 0, 0, std::nullopt, 8, 1}},
        {"shape_underline", GraphicKindShape{"underline", 0.2, 0.45, 0.6, 0.05, 0, 0, "#3DD6F5", 8, 1}},
        {"shape_line", GraphicKindShape{"line", 0.15, 0.7, 0, 0, 0.85, 0.3, std::nullopt, 6, 1}},
        {"frame_letterbox", GraphicKindFrame{"letterbox"}},
        {"frame_film", GraphicKindFrame{"film"}},
        {"frame_rec", GraphicKindFrame{"rec"}},
        {"frame_viewfinder", GraphicKindFrame{"viewfinder"}},
    };
}

}  // namespace qb::motion::fixture
