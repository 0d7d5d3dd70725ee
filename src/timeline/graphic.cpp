// Field tables of the graphic record, its entry animation, the graphic-kind union and six of
// its variants (the other seven are in graphic_kinds.cpp).
#include "timeline/graphic.hpp"

namespace qb::timeline {

// Binds a graphic to its JSON keys: the graphic's table holds the timing and leads to the kind
// union, whose tag picks the record that describes the content. A key marked with a default may be
// missing, so a title can leave out "y" and still read.
QB_JSON_RECORD(GraphicKindTitle) {
    static constexpr json::Field fields[] = {
        json::field<&GraphicKindTitle::text>("text"),
        json::field<&GraphicKindTitle::subtitle>("subtitle"),
        json::field<&GraphicKindTitle::y>("y").with_default(),
    };
    return {"Title", fields};
}

// Unlike a title's, the "y" here has no default: a callout has to state both of its coordinates.
QB_JSON_RECORD(GraphicKindCallout) {
    static constexpr json::Field fields[] = {
        json::field<&GraphicKindCallout::text>("text"),
        json::field<&GraphicKindCallout::x>("x"),
        json::field<&GraphicKindCallout::y>("y"),
    };
    return {"Callout", fields};
}

QB_JSON_RECORD(GraphicKindHighlightBox) {
    static constexpr json::Field fields[] = {
        json::field<&GraphicKindHighlightBox::x>("x"),
        json::field<&GraphicKindHighlightBox::y>("y"),
        json::field<&GraphicKindHighlightBox::w>("w"),
        json::field<&GraphicKindHighlightBox::h>("h"),
    };
    return {"HighlightBox", fields};
}

QB_JSON_RECORD(GraphicKindDateStamp) {
    static constexpr json::Field fields[] = {
        json::field<&GraphicKindDateStamp::text>("text"),
    };
    return {"DateStamp", fields};
}

QB_JSON_RECORD(GraphicKindLowerThird) {
    static constexpr json::Field fields[] = {
        json::field<&GraphicKindLowerThird::title>("title"),
        json::field<&GraphicKindLowerThird::subtitle>("subtitle"),
    };
    return {"LowerThird", fields};
}

// The table only ties the names to the members; it sets no range or order for the two ends.
QB_JSON_RECORD(GraphicKindProgressBar) {
    static constexpr json::Field fields[] = {
        json::field<&GraphicKindProgressBar::from>("from"),
        json::field<&GraphicKindProgressBar::to>("to"),
    };
    return {"ProgressBar", fields};
}

// Each entry pairs its tag with a type, so the link does not rest on position as it does for enum
// names. The tags are the saved form: renaming one makes timelines that hold the old tag
// unreadable.
QB_JSON_UNION(GraphicKind) {
    static constexpr json::Alternative alternatives[] = {
        json::alternative<GraphicKind, GraphicKindTitle>("title"),
        json::alternative<GraphicKind, GraphicKindCounter>("counter"),
        json::alternative<GraphicKind, GraphicKindCallout>("callout"),
        json::alternative<GraphicKind, GraphicKindHighlightBox>("highlightBox"),
        json::alternative<GraphicKind, GraphicKindDateStamp>("dateStamp"),
        json::alternative<GraphicKind, GraphicKindLowerThird>("lowerThird"),
        json::alternative<GraphicKind, GraphicKindProgressBar>("progressBar"),
        json::alternative<GraphicKind, GraphicKindKineticText>("kineticText"),
        json::alternative<GraphicKind, GraphicKindShape>("shape"),
        json::alternative<GraphicKind, GraphicKindFrame>("frame"),
        json::alternative<GraphicKind, GraphicKindStatCard>("statCard"),
        json::alternative<GraphicKind, GraphicKindLocationPin>("locationPin"),
        json::alternative<GraphicKind, GraphicKindComponent>("component"),
    };
    return {"GraphicKind", alternatives};
}

// Names are matched by position, so a new one goes at the same place here and in the enum. "none"
// is last here but first among the caption animations, so the two lists can't be swapped.
QB_JSON_ENUM(GraphicAnimation) {
    static constexpr std::string_view names[] = {"fade", "rise", "pop", "typewriter", "none"};
    return {names};
}

// A graphic stores a length where a caption cue stores an end: start 2 with duration 3 ends at 5.
// Only "animation" may be left out.
QB_JSON_RECORD(Graphic) {
    static constexpr json::Field fields[] = {
        json::field<&Graphic::id>("id"),
        json::field<&Graphic::start>("start"),
        json::field<&Graphic::duration>("duration"),
        json::field<&Graphic::kind>("kind"),
        json::field<&Graphic::animation>("animation").with_default(),
    };
    return {"Graphic", fields};
}

}  // namespace qb::timeline
