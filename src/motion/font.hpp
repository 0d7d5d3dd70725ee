// Fonts of native motion graphics: the faces a theme's family names stand for, found among the
// installed fonts through the one font-name table (fonts/) and fontconfig, read with FreeType
// and cached for the life of the process; and the layout of single lines of text as glyph
// outlines with pair kerning, advances and tracking. There is no shaping beyond the legacy
// kerning table, so every width the element layouts measure is the width they draw.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "fonts/fonts.hpp"
#include "motion/path.hpp"

namespace qb::motion {

// One installed face to try for a family: the face of the font-name table, and for a variable
// face the weight and width to set on its axes.
struct FontCandidate {
    fonts::FontFace face;
    bool variable = false;
    float wght = 0;  // the `wght` axis, used only when variable
    float wdth = 0;  // the `wdth` axis, used only when variable
    bool operator==(const FontCandidate&) const = default;
};

// The file and face index in it that a candidate resolves to.
struct FontFile {
    std::filesystem::path path;
    int index = 0;
    bool operator==(const FontFile&) const = default;
};

// A loaded face, shared by every frame thread. It never changes after loading except for its
// caches of glyph outlines and advances, which sit behind a readers-writer lock.
class Font {
public:
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // The font header's units per em.
    float units_per_em() const;
    // The top of the capital H (the missing-glyph shape when the face lacks H) as a fraction of
    // the em; 0.7 when that glyph has no outline.
    float cap_height() const;
    // The file it was read from.
    const std::filesystem::path& file() const;
    // The design coordinates of the face's variation axes by their tags ("wght", 700); empty
    // for a static face.
    std::vector<std::pair<std::string, float>> variation_coordinates() const;

    // The glyph of a character, 0 (the missing-glyph shape) when the face lacks it.
    std::uint32_t glyph_index(char32_t c) const;
    // The legacy kerning table's value for a pair in font units; 0 without table or value.
    float kerning(std::uint32_t left, std::uint32_t right) const;
    // The horizontal advance in font units (variations included); 0 when outside 0..65535.
    float advance(std::uint32_t glyph) const;
    // The outline in em units (x right, y down, baseline at 0), or null when it has none.
    std::shared_ptr<const Path> outline(std::uint32_t glyph) const;

    // Reads the face of a file and sets the candidate's axes when the face has them; nothing
    // when the file cannot be read or is not a scalable font.
    static std::shared_ptr<const Font> load(const FontFile& file, const FontCandidate& candidate);

private:
    Font();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

using FontHandle = std::shared_ptr<const Font>;

// The faces to try for a family name, in order: at most one chosen by the family (matched on its
// ASCII-lower-cased text: the DIN-like default heading family as a variable face, the Segoe UI
// weights, Impact and the Arial faces, each as the font-name table resolves it), then the
// fallbacks that every family shares (Segoe UI bold, Arial bold, Arial, each through the
// table, and the fallback family in bold). The body flag only changes the variable axes.
std::vector<FontCandidate> font_candidates(std::string_view family, bool body);

// The first candidate of the family that resolves to an installed file which can be read and
// parsed; nothing when none can.
FontHandle font_file_candidates(std::string_view family, bool body);

// The face for a theme's family: from the process-wide cache keyed by the family text as given
// and the body flag, else loaded (outside the lock) from the family's candidates, else from
// those of "Segoe UI". Fails with a Tool error only when no installed font can be read at all.
Result<FontHandle> load_system_font(std::string_view family, bool body);

// One glyph of a laid-out line.
struct PositionedGlyph {
    std::shared_ptr<const Path> outline;  // em units; null for white space and empty glyphs
    char32_t character = 0;
    float pen_x = 0;  // pixels from the start of the line
};

// A laid-out line: its glyphs in text order and its advance width in pixels.
struct TextRun {
    std::vector<PositionedGlyph> glyphs;
    float width = 0;
};

// Lays out one line at `size` pixels per em with `tracking` (a fraction of the size) added
// between neighbouring characters.
TextRun layout_text_run(const Font& font, std::string_view text, float size, float tracking);
// The width layout_text_run gives.
float measure_text(const Font& font, std::string_view text, float size, float tracking);

}  // namespace qb::motion
