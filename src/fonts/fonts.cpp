#include "fonts/fonts.hpp"

#include <array>

namespace qb::fonts {

namespace {

// The Segoe UI faces of the built-in caption styles become Lato, a humanist sans of similar
// proportions that is packaged with every weight the styles use; the common office families become
// their metric-compatible Liberation faces. The caption presets' own Inter Display faces are
// installed as they are. Bahnschrift, the DIN-like variable face of headings and scene graphics,
// becomes Inter, a variable grotesque whose weight axis the motion titles set (libass takes its
// bold instance for the bold styles); Georgia, a wide screen serif, becomes DejaVu Serif; the
// heavy display faces become the narrow bold Liberation face and Lato's black. The screen faces of
// the graphics themes follow their kind: Consolas the DejaVu monospace, Verdana the wide DejaVu
// Sans it resembles and Trebuchet MS the humanist Lato. Playfair Display stays as written: the
// renders bring its files into their fonts folder with the caption presets' own faces. The last column is
// the name under which fontconfig lists the face as a family or a full name, matched by libass
// letter for letter: "Inter Display SemiBold" would find nothing, "Inter Display Semi Bold" finds
// the face.
constexpr std::array<FontAlias, 21> aliases = {{
    {"Segoe UI", "Lato", 400, "Lato"},
    {"Segoe UI Light", "Lato", 300, "Lato Light"},
    {"Segoe UI Semilight", "Lato", 300, "Lato Light"},
    {"Segoe UI Semibold", "Lato", 600, "Lato Semibold"},
    {"Segoe UI Bold", "Lato", 700, "Lato Bold"},
    {"Segoe UI Black", "Lato", 900, "Lato Black"},
    {"Arial", "Liberation Sans", 400, "Liberation Sans"},
    {"Helvetica", "Liberation Sans", 400, "Liberation Sans"},
    {"Times New Roman", "Liberation Serif", 400, "Liberation Serif"},
    {"Courier New", "Liberation Mono", 400, "Liberation Mono"},
    {"Inter Display SemiBold", "Inter Display", 600, "Inter Display Semi Bold"},
    {"Inter Display ExtraBold", "Inter Display", 800, "Inter Display Extra Bold"},
    {"Inter Display Black", "Inter Display", 900, "Inter Display Black"},
    {"Bahnschrift", "Inter", 400, "Inter"},
    {"Georgia", "DejaVu Serif", 400, "DejaVu Serif"},
    {"Impact", "Liberation Sans Narrow", 700, "Liberation Sans Narrow Bold"},
    {"Arial Black", "Lato", 900, "Lato Black"},
    {"Inter Display", "Inter Display", 400, "Inter Display"},
    {"Consolas", "DejaVu Sans Mono", 400, "DejaVu Sans Mono"},
    {"Verdana", "DejaVu Sans", 400, "DejaVu Sans"},
    {"Trebuchet MS", "Lato", 400, "Lato"},
}};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_family(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

const FontAlias* find_alias(std::string_view requested) {
    for (const auto& alias : aliases)
        if (same_family(alias.requested, requested)) return &alias;
    return nullptr;
}

void append_css_name(std::string& out, std::string_view name) {
    out += '\'';
    for (char c : name) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    out += "', ";
}

}  // namespace

std::span<const FontAlias> font_aliases() { return aliases; }

FontFace resolve_font(std::string_view requested, bool bold) {
    const FontAlias* alias = find_alias(requested);
    FontFace face;
    face.family = alias ? std::string(alias->family) : std::string(requested);
    face.weight = alias ? alias->weight : 400;
    if (bold && face.weight == 400) face.weight = 700;
    return face;
}

std::string installed_face_name(std::string_view requested) {
    const FontAlias* alias = find_alias(requested);
    return std::string(alias ? alias->face : requested);
}

int fontconfig_weight(int css_weight) {
    struct Step {
        int css;
        int fontconfig;
    };
    static constexpr Step steps[] = {{100, 0},   {200, 40},  {300, 50},  {400, 80}, {500, 100},
                                     {600, 180}, {700, 200}, {800, 205}, {900, 210}};
    int result = steps[0].fontconfig;
    for (const auto& step : steps)
        if (css_weight >= step.css) result = step.fontconfig;
    return result;
}

std::string fontconfig_pattern(const FontFace& face) {
    std::string pattern;
    for (char c : face.family) {
        if (c == '\\' || c == '-' || c == ':' || c == ',') pattern += '\\';
        pattern += c;
    }
    pattern += ":weight=";
    pattern += std::to_string(fontconfig_weight(face.weight));
    return pattern;
}

std::string css_font_family(std::string_view requested) {
    std::string list;
    append_css_name(list, requested);
    if (const FontAlias* alias = find_alias(requested)) append_css_name(list, alias->family);
    append_css_name(list, fallback_family);
    list += "sans-serif";
    return list;
}

}  // namespace qb::fonts
