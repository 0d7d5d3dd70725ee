// Field tables of the typography, shape, card and component graphics.
#include "timeline/graphic.hpp"

#include <limits>

namespace qb::timeline {

namespace {

// Emphasis positions are word indexes, which error texts call "usize"; the generic reader of
// 64-bit integers would call them "u64".
bool read_emphasis(json::Reader& reader, const json::Node& node, void* record) {
    // The cast is sound only because this reader is installed on the emphasis row of the
    // GraphicKindKineticText table; put on another record's field, it would treat foreign memory
    // as this type.
    auto& out = static_cast<GraphicKindKineticText*>(record)->emphasis;
    // Elements are appended one by one below, so whatever the record already held has to go first
    // or old positions would stay in front of the new ones.
    out.clear();
    std::size_t size = 0;
    return json::read_list(reader, node, size, [&](const json::Node& element) {
        std::uint64_t position = 0;
        // The limit is the largest std::size_t of the build, so the narrowing cast that follows
        // keeps the value even where size_t is 32 bits wide. The position is not compared with the
        // length of `words`: with three words, a 7 is stored as it stands, and a repeated position
        // is stored twice.
        if (!json::read_unsigned(reader, element, std::numeric_limits<std::size_t>::max(), "usize", position))
            return false;
        out.push_back(static_cast<std::size_t>(position));
        return true;
    });
}

// Starts from the ordinary field description and swaps only its read function, so the key, the
// default for a missing key and the rest stay as json::field set them. It must be constexpr
// because the KineticText table that calls it is a constexpr array.
constexpr json::Field emphasis_field() {
    json::Field f = json::field<&GraphicKindKineticText::emphasis>("emphasis").with_default();
    f.read = &read_emphasis;
    return f;
}

}  // namespace

QB_JSON_RECORD(GraphicKindCounter) {
    // Static storage keeps the table alive after the function has returned its description; the
    // other tables here rely on the same.
    static constexpr json::Field fields[] = {
        json::field<&GraphicKindCounter::from>("from"),
        json::field<&GraphicKindCounter::to>("to"),
        json::field<&GraphicKindCounter::decimals>("decimals").with_default(),
        json::field<&GraphicKindCounter::prefix>("prefix").with_default(),
        json::field<&GraphicKindCounter::suffix>("suffix").with_default(),
        json::field<&GraphicKindCounter::label>("label"),
        json::field<&GraphicKindCounter::y>("y").with_default(),
    };
    return {"Counter", fields};
}

// `emphasis` goes through emphasis_field instead of the generic row, which would report a bad
// position under the wrong type name. A missing "emphasis" leaves an empty list and a missing "y"
// leaves 0.5.
QB_JSON_RECORD(GraphicKindKineticText) {
    static constexpr json::Field fields[] = {
        json::field<&GraphicKindKineticText::words>("words"),
        json::field<&GraphicKindKineticText::style>("style"),
        emphasis_field(),
        json::field<&GraphicKindKineticText::y>("y").with_default(),
        json::field<&GraphicKindKineticText::size>("size"),
    };
    return {"KineticText", fields};
}

// The box is required even for an arrow or a line, while the end point falls back to (0, 0), the
// frame's top left corner. A missing "stroke" gives 8 and a missing "drawOn" gives 1 second, both
// from the member initialisers.
QB_JSON_RECORD(GraphicKindShape) {
    static constexpr json::Field fields[] = {
        json::field<&GraphicKindShape::shape>("shape"),
        json::field<&GraphicKindShape::x>("x"),
        json::field<&GraphicKindShape::y>("y"),
        json::field<&GraphicKindShape::w>("w"),
        json::field<&GraphicKindShape::h>("h"),
        json::field<&GraphicKindShape::x2>("x2").with_default(),
        json::field<&GraphicKindShape::y2>("y2").with_default(),
        json::field<&GraphicKindShape::color>("color"),
        json::field<&GraphicKindShape::stroke>("stroke").with_default(),
        json::field<&GraphicKindShape::draw_on>("drawOn").with_default(),
    };
    return {"Shape", fields};
}

QB_JSON_RECORD(GraphicKindFrame) {
    static constexpr json::Field fields[] = {
        json::field<&GraphicKindFrame::style>("style"),
    };
    return {"Frame", fields};
}

// Unlike the counter's optional label, this one is a plain string without a default, so a card has
// to bring its caption.
QB_JSON_RECORD(GraphicKindStatCard) {
    static constexpr json::Field fields[] = {
        json::field<&GraphicKindStatCard::value>("value"),
        json::field<&GraphicKindStatCard::decimals>("decimals").with_default(),
        json::field<&GraphicKindStatCard::prefix>("prefix").with_default(),
        json::field<&GraphicKindStatCard::suffix>("suffix").with_default(),
        json::field<&GraphicKindStatCard::label>("label"),
        json::field<&GraphicKindStatCard::ring>("ring").with_default(),
        json::field<&GraphicKindStatCard::y>("y").with_default(),
    };
    return {"StatCard", fields};
}

// No row has a default: the 0.0 initialisers of x and y do not stand in for a missing coordinate,
// which would otherwise put the pin in a corner unnoticed.
QB_JSON_RECORD(GraphicKindLocationPin) {
    static constexpr json::Field fields[] = {
        json::field<&GraphicKindLocationPin::label>("label"),
        json::field<&GraphicKindLocationPin::x>("x"),
        json::field<&GraphicKindLocationPin::y>("y"),
    };
    return {"LocationPin", fields};
}

// Nothing here looks inside `props`. Its "safeRect" is examined later by graphic_shows, which
// treats props that are not an object, null included, as having no box of their own.
QB_JSON_RECORD(GraphicKindComponent) {
    static constexpr json::Field fields[] = {
        json::field<&GraphicKindComponent::name>("name"),
        // null is a value of its own here and also what a missing key gives.
        json::field<&GraphicKindComponent::props>("props").with_default(),
    };
    return {"Component", fields};
}

}  // namespace qb::timeline
