// Module fonts/ (services): the font-name table from style families to installed faces.
//
// The one table that turns the font families named by styles, captions and themes into faces
// installed on this system, so every part that draws text asks fontconfig for the same face and
// none falls back to an unrelated default.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qb::fonts {

// One row of the table: a family name as styles write it and the installed face it stands for.
struct FontAlias {
    std::string_view requested;  // as written in a style ("Segoe UI Black")
    std::string_view family;     // the installed family ("Lato")
    int weight;                  // the face's weight on the CSS scale, 100 to 900
    std::string_view face;       // the face as fontconfig names it, family or full name ("Lato Black")
};

// A face to draw with: an installed family (or an unknown one passed on as written) and a weight.
struct FontFace {
    std::string family;
    int weight = 400;  // CSS scale, 100 to 900
    bool operator==(const FontFace&) const = default;
};

// The family fontconfig is asked for when nothing else fits; it ships with every installation.
inline constexpr std::string_view fallback_family = "DejaVu Sans";

// Every row of the table.
std::span<const FontAlias> font_aliases();

// The face for a family name (matched without regard to ASCII case, like fontconfig does). `bold`
// raises a regular face to bold; a family whose name carries its weight ("Segoe UI Light") keeps
// that weight. A name outside the table is passed on unchanged.
FontFace resolve_font(std::string_view requested, bool bold);

// The name of the installed face for a family name, as subtitle styles write it (libass matches
// it exactly against fontconfig's family and full names): "Segoe UI Black" is "Lato Black". A
// name outside the table is passed on unchanged, for faces that a render brings in its own
// fonts folder.
std::string installed_face_name(std::string_view requested);

// The fontconfig weight of a CSS weight (400 is 80, 700 is 200, 900 is 210), rounded down to the
// nearest named step.
int fontconfig_weight(int css_weight);

// The fontconfig pattern of a face ("Lato:weight=210"), with the family's special characters
// escaped; what fc-match, libass and ffmpeg's drawtext take.
std::string fontconfig_pattern(const FontFace& face);

// The CSS font-family list of a face for the interface's previews: the name the style wrote,
// then the installed family, then the fallback ("'Segoe UI Black', 'Lato', 'DejaVu Sans', sans-serif").
std::string css_font_family(std::string_view requested);

// The file of the installed face a family name stands for (through the table, `bold` as in
// resolve_font), as fontconfig finds it; nothing when fontconfig would substitute another family
// or, for a bold face, a lighter weight.
std::optional<std::filesystem::path> installed_font_file(std::string_view requested, bool bold);

// Whether an installed face with outlines has a glyph for the code point. Subtitle rendering
// falls back through fontconfig only to faces it can draw as outlines: a colour bitmap face
// (the usual emoji font) does not count, so its emoji come out as missing-glyph boxes unless an
// outline face such as Symbola covers them. White space always counts.
bool outline_glyph_available(char32_t c);

// The text without the code points no installed outline face can draw, so that burned-in text
// never shows a missing-glyph box; runs of spaces the removal leaves are closed up and the ends
// trimmed of them.
std::string drawable_text(std::string_view text);

}  // namespace qb::fonts
