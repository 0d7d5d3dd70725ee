#include "motion/font.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_BBOX_H

#include "base/base.hpp"
#include "base/text.hpp"
#include "motion/test_seam.hpp"

namespace qb::motion {

namespace {

// ---------------------------------------------------------------------------------------------
// Candidates

// How a row of the candidate table matches the lower-cased family text.
enum class Match { prefix, exact };

struct CandidateRow {
    Match match;
    std::string_view text;
    // The family as the font-name table knows it, and whether its bold face is meant.
    std::string_view requested;
    bool bold;
};

// The families that choose a face of their own; every other family gets only the fallbacks.
// Windows ships these as separate files (the bold Segoe UI and Arial files stand for every other
// weight of their families); the font-name table says which installed face plays each part.
constexpr CandidateRow family_rows[] = {
    {Match::exact, "segoe ui black", "Segoe UI Black", false},
    {Match::exact, "segoe ui light", "Segoe UI Semilight", false},
    {Match::exact, "segoe ui semilight", "Segoe UI Semilight", false},
    {Match::prefix, "segoe ui", "Segoe UI", true},
    {Match::exact, "impact", "Impact", false},
    {Match::exact, "arial black", "Arial Black", false},
    {Match::prefix, "arial", "Arial", true},
};

// Tried after the family's own face, in this order, whatever the family.
constexpr CandidateRow fallback_rows[] = {
    {Match::exact, "", "Segoe UI", true},
    {Match::exact, "", "Arial", true},
    {Match::exact, "", "Arial", false},
};

constexpr std::string_view variable_family = "bahnschrift";

FontCandidate candidate_of(const CandidateRow& row) { return {.face = fonts::resolve_font(row.requested, row.bold)}; }

// ---------------------------------------------------------------------------------------------
// Finding files

std::mutex finder_mutex;
test_seam::FontFileFinder finder_override;

bool family_listed(FcPattern* pattern, std::string_view family) {
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i)
        if (base::ascii_iequals(reinterpret_cast<const char*>(value), family)) return true;
    return false;
}

// The installed file fontconfig chooses for the candidate, or nothing when the family it would
// give is not the one asked for (fontconfig never says no; it substitutes).
std::optional<FontFile> fontconfig_file(const FontCandidate& candidate) {
    static std::once_flag init;
    std::call_once(init, [] { FcInit(); });
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return std::nullopt;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(candidate.face.family.c_str()));
    int css_weight = candidate.variable ? static_cast<int>(candidate.wght) : candidate.face.weight;
    FcPatternAddInteger(pattern, FC_WEIGHT, fonts::fontconfig_weight(css_weight));
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    if (candidate.variable) FcPatternAddBool(pattern, FC_VARIABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return std::nullopt;
    std::optional<FontFile> file;
    FcChar8* path = nullptr;
    int index = 0;
    if (family_listed(match, candidate.face.family) && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        // The low 16 bits name the face in a collection; the rest a named instance, whose axes
        // the candidate sets itself.
        file = FontFile{reinterpret_cast<const char*>(path), index & 0xFFFF};
    }
    FcPatternDestroy(match);
    return file;
}

std::optional<FontFile> find_file(const FontCandidate& candidate) {
    test_seam::FontFileFinder finder;
    {
        std::lock_guard lock(finder_mutex);
        finder = finder_override;
    }
    if (finder) return finder(candidate);
    // Fontconfig's own locking covers concurrent matches; one at a time keeps the start cheap.
    static std::mutex fontconfig_mutex;
    std::lock_guard lock(fontconfig_mutex);
    return fontconfig_file(candidate);
}

// ---------------------------------------------------------------------------------------------
// The cache

struct CacheKey {
    std::string family;
    bool body;
    bool operator<(const CacheKey& o) const { return std::tie(family, body) < std::tie(o.family, o.body); }
};

std::shared_mutex cache_mutex;
std::map<CacheKey, FontHandle> font_cache;

FT_ULong axis_tag(char a, char b, char c, char d) {
    return (FT_ULong(a) << 24) | (FT_ULong(b) << 16) | (FT_ULong(c) << 8) | FT_ULong(d);
}

std::string tag_text(FT_ULong tag) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((tag >> shift) & 0xFF);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Font

struct Font::Impl {
    std::string bytes;  // the face reads from these for its whole life
    std::filesystem::path file;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    float units_per_em = 1000;
    float cap_height = 0.7f;
    // FreeType faces are not safe for use from several threads at once.
    mutable std::mutex face_mutex;

    struct Glyph {
        float advance = 0;
        std::shared_ptr<const Path> outline;
    };
    mutable std::shared_mutex glyphs_mutex;
    mutable std::unordered_map<std::uint32_t, Glyph> glyphs;

    ~Impl() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    // Builds a glyph's advance and outline from the face; the caller holds face_mutex.
    Glyph build(std::uint32_t glyph) const;
    // The cached advance and outline of a glyph, built on the first use.
    Glyph lookup(std::uint32_t glyph) const;
};

namespace {

struct OutlineSink {
    PathBuilder builder;
    float unit;  // 1 / units per em
    bool started = false;
};

int sink_move(const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    if (sink->started && !sink->builder.closed()) sink->builder.close();
    sink->builder.move_to(float(to->x) * sink->unit, -float(to->y) * sink->unit);
    sink->started = true;
    return 0;
}

int sink_line(const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    sink->builder.line_to(float(to->x) * sink->unit, -float(to->y) * sink->unit);
    return 0;
}

int sink_conic(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    sink->builder.quad_to(float(control->x) * sink->unit, -float(control->y) * sink->unit, float(to->x) * sink->unit,
                          -float(to->y) * sink->unit);
    return 0;
}

int sink_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    const float u = sink->unit;
    sink->builder.cubic_to(float(c1->x) * u, -float(c1->y) * u, float(c2->x) * u, -float(c2->y) * u, float(to->x) * u,
                           -float(to->y) * u);
    return 0;
}

constexpr FT_Int32 unscaled_load = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;

}  // namespace

Font::Impl::Glyph Font::Impl::build(std::uint32_t glyph) const {
    Glyph out;
    FT_Fixed advance = 0;
    // Unscaled advances are font units and include the variation deltas of the axes set.
    if (FT_Get_Advance(face, glyph, unscaled_load, &advance) == 0 && advance >= 0 && advance <= 65535)
        out.advance = static_cast<float>(advance);
    if (FT_Load_Glyph(face, glyph, unscaled_load) != 0) return out;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return out;
    OutlineSink sink{.unit = 1.0f / units_per_em};
    FT_Outline_Funcs funcs{};
    funcs.move_to = sink_move;
    funcs.line_to = sink_line;
    funcs.conic_to = sink_conic;
    funcs.cubic_to = sink_cubic;
    if (FT_Outline_Decompose(&slot->outline, &funcs, &sink) != 0) return out;
    sink.builder.close();
    if (auto path = std::move(sink.builder).finish()) out.outline = std::make_shared<const Path>(std::move(*path));
    return out;
}

Font::Font() : impl_(std::make_unique<Impl>()) {}
Font::~Font() = default;

float Font::units_per_em() const { return impl_->units_per_em; }
float Font::cap_height() const { return impl_->cap_height; }
const std::filesystem::path& Font::file() const { return impl_->file; }

std::vector<std::pair<std::string, float>> Font::variation_coordinates() const {
    std::vector<std::pair<std::string, float>> out;
    std::lock_guard lock(impl_->face_mutex);
    if (!FT_HAS_MULTIPLE_MASTERS(impl_->face)) return out;
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(impl_->face, &mm) != 0) return out;
    std::vector<FT_Fixed> coords(mm->num_axis);
    if (FT_Get_Var_Design_Coordinates(impl_->face, mm->num_axis, coords.data()) == 0)
        for (FT_UInt i = 0; i < mm->num_axis; ++i)
            out.emplace_back(tag_text(mm->axis[i].tag), static_cast<float>(coords[i]) / 65536.0f);
    FT_Done_MM_Var(impl_->library, mm);
    return out;
}

std::uint32_t Font::glyph_index(char32_t c) const {
    std::lock_guard lock(impl_->face_mutex);
    return FT_Get_Char_Index(impl_->face, static_cast<FT_ULong>(c));
}

float Font::kerning(std::uint32_t left, std::uint32_t right) const {
    std::lock_guard lock(impl_->face_mutex);
    if (!FT_HAS_KERNING(impl_->face)) return 0;
    // FreeType's kerning is the legacy 'kern' table's; pairs kept only in GPOS stay unkerned.
    FT_Vector delta{};
    if (FT_Get_Kerning(impl_->face, left, right, FT_KERNING_UNSCALED, &delta) != 0) return 0;
    return static_cast<float>(delta.x);
}

Font::Impl::Glyph Font::Impl::lookup(std::uint32_t glyph) const {
    {
        std::shared_lock lock(glyphs_mutex);
        if (auto it = glyphs.find(glyph); it != glyphs.end()) return it->second;
    }
    // Built outside the cache lock; two threads that miss at once both build, the later insert
    // stays, and each goes on with its own copy.
    Glyph built;
    {
        std::lock_guard lock(face_mutex);
        built = build(glyph);
    }
    std::unique_lock lock(glyphs_mutex);
    glyphs[glyph] = built;
    return built;
}

float Font::advance(std::uint32_t glyph) const { return impl_->lookup(glyph).advance; }

std::shared_ptr<const Path> Font::outline(std::uint32_t glyph) const { return impl_->lookup(glyph).outline; }

std::shared_ptr<const Font> Font::load(const FontFile& file, const FontCandidate& candidate) {
    auto bytes = base::read_file(file.path);
    if (!bytes || bytes->empty()) return nullptr;
    auto font = std::shared_ptr<Font>(new Font());
    auto& impl = *font->impl_;
    impl.bytes = std::move(*bytes);
    impl.file = file.path;
    // One library per face: FreeType libraries are not safe to share between threads that load.
    if (FT_Init_FreeType(&impl.library) != 0) return nullptr;
    if (FT_New_Memory_Face(impl.library, reinterpret_cast<const FT_Byte*>(impl.bytes.data()),
                           static_cast<FT_Long>(impl.bytes.size()), file.index, &impl.face) != 0)
        return nullptr;
    if (!FT_IS_SCALABLE(impl.face) || impl.face->units_per_EM == 0) return nullptr;
    impl.units_per_em = static_cast<float>(impl.face->units_per_EM);

    if (candidate.variable && FT_HAS_MULTIPLE_MASTERS(impl.face)) {
        FT_MM_Var* mm = nullptr;
        if (FT_Get_MM_Var(impl.face, &mm) == 0) {
            std::vector<FT_Fixed> coords(mm->num_axis);
            for (FT_UInt i = 0; i < mm->num_axis; ++i) coords[i] = mm->axis[i].def;
            for (FT_UInt i = 0; i < mm->num_axis; ++i) {
                if (mm->axis[i].tag == axis_tag('w', 'g', 'h', 't'))
                    coords[i] = static_cast<FT_Fixed>(std::lround(candidate.wght * 65536.0f));
                if (mm->axis[i].tag == axis_tag('w', 'd', 't', 'h'))
                    coords[i] = static_cast<FT_Fixed>(std::lround(candidate.wdth * 65536.0f));
            }
            FT_Set_Var_Design_Coordinates(impl.face, mm->num_axis, coords.data());
            FT_Done_MM_Var(impl.library, mm);
        }
    }

    FT_UInt h = FT_Get_Char_Index(impl.face, 'H');
    if (FT_Load_Glyph(impl.face, h, unscaled_load) == 0 && impl.face->glyph->format == FT_GLYPH_FORMAT_OUTLINE &&
        impl.face->glyph->outline.n_points > 0) {
        FT_BBox box;
        FT_Outline_Get_BBox(&impl.face->glyph->outline, &box);
        impl.cap_height = static_cast<float>(box.yMax) / impl.units_per_em;
    }
    return font;
}

// ---------------------------------------------------------------------------------------------
// Candidates, loading and the cache

std::vector<FontCandidate> font_candidates(std::string_view family, bool body) {
    std::vector<FontCandidate> out;
    const std::string lower = base::ascii_lower(family);
    if (lower.starts_with(variable_family)) {
        FontCandidate c{.face = fonts::resolve_font("Bahnschrift", false), .variable = true};
        c.wght = body ? 600.0f : 700.0f;
        c.wdth = body ? 100.0f : 80.0f;
        c.face.weight = static_cast<int>(c.wght);
        out.push_back(c);
    } else {
        for (const auto& row : family_rows) {
            bool hit = row.match == Match::exact ? lower == row.text : lower.starts_with(row.text);
            if (hit) {
                out.push_back(candidate_of(row));
                break;
            }
        }
    }
    for (const auto& row : fallback_rows) out.push_back(candidate_of(row));
    // The fallback family ships with every installation; when even it cannot be read, the
    // installation is broken and the caller says so.
    out.push_back({.face = fonts::resolve_font(fonts::fallback_family, true)});
    return out;
}

FontHandle font_file_candidates(std::string_view family, bool body) {
    for (const auto& candidate : font_candidates(family, body)) {
        auto file = find_file(candidate);
        if (!file) continue;
        if (auto font = Font::load(*file, candidate)) return font;
    }
    return nullptr;
}

Result<FontHandle> load_system_font(std::string_view family, bool body) {
    CacheKey key{std::string(family), body};
    {
        std::shared_lock lock(cache_mutex);
        if (auto it = font_cache.find(key); it != font_cache.end()) return it->second;
    }
    FontHandle font = font_file_candidates(family, body);
    if (!font) font = font_file_candidates("Segoe UI", body);
    if (!font)
        return fail(AppError::tool(fmt::format(
            "No usable font: none of the installed faces for \"{}\" or the fallback faces ({}, {}, {}) can be read; "
            "the font packages may be damaged.",
            family, fonts::resolve_font("Segoe UI", true).family, fonts::resolve_font("Arial", true).family,
            fonts::fallback_family)));
    std::unique_lock lock(cache_mutex);
    font_cache[key] = font;
    return font;
}

TextRun layout_text_run(const Font& font, std::string_view text, float size, float tracking) {
    TextRun run;
    std::vector<char32_t> chars;
    for (std::size_t pos = 0; pos < text.size();) chars.push_back(base::next_scalar(text, pos));
    const float unit = size / font.units_per_em();
    float pen = 0;
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        const std::uint32_t glyph = font.glyph_index(c);
        if (i > 0) pen += font.kerning(previous, glyph) * unit;
        PositionedGlyph positioned{.character = c, .pen_x = pen};
        if (!base::is_white_space(c)) positioned.outline = font.outline(glyph);
        run.glyphs.push_back(std::move(positioned));
        pen += font.advance(glyph) * unit;
        if (i + 1 < chars.size()) pen += tracking * size;
        previous = glyph;
    }
    run.width = pen;
    return run;
}

float measure_text(const Font& font, std::string_view text, float size, float tracking) {
    return layout_text_run(font, text, size, tracking).width;
}

namespace test_seam {

void set_font_file_finder(FontFileFinder finder) {
    std::lock_guard lock(finder_mutex);
    finder_override = std::move(finder);
}

void clear_font_cache() {
    std::unique_lock lock(cache_mutex);
    font_cache.clear();
}

}  // namespace test_seam

}  // namespace qb::motion
