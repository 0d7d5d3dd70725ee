// Records that exercise every value kind of the layer, declared the way a module declares its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace qb::json::sample {

// Two required numbers.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};
// The table's order is the order of the written keys: Point{0.5, 1234.25} gives
// {"x":0.5,"y":1234.25}. Neither field carries with_default().
inline QB_JSON_RECORD(Point) {
    static constexpr Field fields[] = {field<&Point::x>("x"), field<&Point::y>("y")};
    return {"Point", fields};
}

// A defaulted field between two required ones.
struct Pair {
    std::string a;
    // The 7 differs from the zero of a plain integer, so a test can tell this default from a value
    // that was merely zeroed.
    std::int32_t b = 7;
    std::string c;
    bool operator==(const Pair&) const = default;
};
inline QB_JSON_RECORD(Pair) {
    static constexpr Field fields[] = {field<&Pair::a>("a"), field<&Pair::b>("b").with_default(), field<&Pair::c>("c")};
    return {"Pair", fields};
}

// An optional field that the array form must still give.
struct Source {
    std::uint32_t n = 0;
    std::string title;
    std::optional<std::string> publisher;
    bool operator==(const Source&) const = default;
};
inline QB_JSON_RECORD(Source) {
    static constexpr Field fields[] = {field<&Source::n>("n"), field<&Source::title>("title"),
                                       field<&Source::publisher>("publisher").required_in_array_form()};
    return {"Source", fields};
}

// One field of every number width, all defaulted, so that each can be given alone.
struct Widths {
    // The ends of each width are what matter here: u8 stops at 255 and i8 runs from -128 to 127. A
    // u64 above 2^53 loses digits if it passes through a double, and an f32 cannot hold 16777217,
    // which becomes 16777216.
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int8_t i8 = 0;
    std::int16_t i16 = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    float f32 = 0;
    double f64 = 0;
    bool operator==(const Widths&) const = default;
};
inline QB_JSON_RECORD(Widths) {
    static constexpr Field fields[] = {
        field<&Widths::u8>("u8").with_default(),   field<&Widths::u16>("u16").with_default(),
        field<&Widths::u32>("u32").with_default(), field<&Widths::u64>("u64").with_default(),
        field<&Widths::i8>("i8").with_default(),   field<&Widths::i16>("i16").with_default(),
        field<&Widths::i32>("i32").with_default(), field<&Widths::i64>("i64").with_default(),
        field<&Widths::f32>("f32").with_default(), field<&Widths::f64>("f64").with_default(),
    };
    return {"Widths", fields};
}

// A record whose every field has a default: an empty array or object reads as the defaults.
struct Theme {
    // Both defaults are non-empty, so a field that took its default differs from one that was read
    // as an empty string.
    std::string accent = "#ffcc00";
    std::string font = "Inter";
    bool operator==(const Theme&) const = default;
};
inline QB_JSON_RECORD(Theme) {
    static constexpr Field fields[] = {field<&Theme::accent>("accent").with_default(),
                                       field<&Theme::font>("font").with_default()};
    return {"Theme", fields};
}

enum class Fit { cover, contain, fill };
// Names go with enumerators by position: Fit::contain is 1 and names[1] is "contain". An
// enumerator added or moved above needs the same change here, or values get the wrong text.
inline QB_JSON_ENUM(Fit) {
    static constexpr std::string_view names[] = {"cover", "contain", "fill"};
    return {names};
}

enum class Side { left, right };
// The same rule of position holds: left is 0, right is 1.
inline QB_JSON_ENUM(Side) {
    static constexpr std::string_view names[] = {"left", "right"};
    return {names};
}

// With no members, two of these are equal whatever happens; within a Mask the variant also
// compares which alternative is held.
struct MaskNone {
    bool operator==(const MaskNone&) const = default;
};
// The empty braces are the field list of a record without fields.
inline QB_JSON_RECORD(MaskNone) { return {"None", {}}; }

struct MaskRounded {
    double radius = 0;
    bool operator==(const MaskRounded&) const = default;
};
inline QB_JSON_RECORD(MaskRounded) {
    static constexpr Field fields[] = {field<&MaskRounded::radius>("radius")};
    return {"Rounded", fields};
}

// It has the same empty shape as MaskNone, so nothing but the tag can tell the two apart in a
// text.
struct MaskCircle {
    bool operator==(const MaskCircle&) const = default;
};
inline QB_JSON_RECORD(MaskCircle) { return {"Circle", {}}; }

// One alternative that mixes required numbers, an optional text and an enum with a default.
struct MaskBox {
    double w = 0;
    double h = 0;
    std::optional<std::string> label;
    Fit fit = Fit::cover;
    bool operator==(const MaskBox&) const = default;
};
inline QB_JSON_RECORD(MaskBox) {
    static constexpr Field fields[] = {field<&MaskBox::w>("w"), field<&MaskBox::h>("h"),
                                       field<&MaskBox::label>("label"), field<&MaskBox::fit>("fit").with_default()};
    return {"Box", fields};
}

using Mask = std::variant<MaskNone, MaskRounded, MaskCircle, MaskBox>;
// Ties each type of the variant to its tag, in the variant's own order. The tag is separate from
// the record's name: MaskBox has the tag "box" and the name "Box".
inline QB_JSON_UNION(Mask) {
    static constexpr Alternative alternatives[] = {
        alternative<Mask, MaskNone>("none"),
        alternative<Mask, MaskRounded>("rounded"),
        alternative<Mask, MaskCircle>("circle"),
        alternative<Mask, MaskBox>("box"),
    };
    return {"Mask", alternatives};
}

// Every other value kind, each with the write rule a table can give it.
struct Kinds {
    bool flag = false;
    std::vector<std::uint32_t> list;
    std::map<std::string, double> weights;
    // A default-constructed nlohmann::json is null, so that is the starting value of props.
    nlohmann::json props;
    std::optional<std::string> note;
    // Three states stay distinct: no path, an empty list, and a list with empty entries among its
    // numbers.
    std::optional<std::vector<std::optional<double>>> path;
    Fit fit = Fit::cover;
    Side side = Side::left;
    // A default-constructed variant holds its first alternative, so mask starts as MaskNone.
    // Reordering Mask would change this default.
    Mask mask;
    // No overlay and an overlay that holds MaskNone are different values and compare unequal.
    std::optional<Mask> overlay;
    double gain = 1.0;
    bool operator==(const Kinds&) const = default;
};
// The write rules differ on purpose between similar fields: note and path are both optional, but
// path alone of the two has omit_if_none(). gain has omit_if_default(), which concerns its member
// default 1.0, while flag has omit_if_false().
inline QB_JSON_RECORD(Kinds) {
    static constexpr Field fields[] = {
        field<&Kinds::flag>("flag").with_default().omit_if_false(),
        field<&Kinds::list>("list").with_default(),
        field<&Kinds::weights>("weights").with_default(),
        field<&Kinds::props>("props").with_default(),
        field<&Kinds::note>("note"),
        field<&Kinds::path>("path").omit_if_none(),
        field<&Kinds::fit>("fit").with_default(),
        field<&Kinds::side>("side").with_default(),
        field<&Kinds::mask>("mask").with_default(),
        field<&Kinds::overlay>("overlay").omit_if_none(),
        field<&Kinds::gain>("gain").with_default().omit_if_default(),
    };
    return {"Kinds", fields};
}

}  // namespace qb::json::sample
