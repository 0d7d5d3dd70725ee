// Installed font files by the table's family names, for the tools that are handed a file rather
// than a family (ffmpeg's drawtext with a font copied into its working folder).
#include <fontconfig/fontconfig.h>

#include <mutex>
#include <unordered_map>

#include "base/text.hpp"
#include "fonts/fonts.hpp"

namespace qb::fonts {

namespace {

bool lists_family(FcPattern* pattern, std::string_view family) {
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i)
        if (base::ascii_iequals(reinterpret_cast<const char*>(value), family)) return true;
    return false;
}

std::mutex fontconfig_mutex;

void init_fontconfig() {
    static std::once_flag init;
    std::call_once(init, [] { FcInit(); });
}

// The union of the character sets of every installed face with outlines, built once. A colour
// bitmap face lists no outline and stays out: libass cannot draw it.
FcCharSet* outline_coverage() {
    static FcCharSet* coverage = [] {
        init_fontconfig();
        std::lock_guard lock(fontconfig_mutex);
        FcCharSet* all = FcCharSetCreate();
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
        FcObjectSet* objects = FcObjectSetBuild(FC_CHARSET, nullptr);
        FcFontSet* set = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
        for (int i = 0; set && all && i < set->nfont; ++i) {
            FcCharSet* chars = nullptr;
            if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &chars) == FcResultMatch && chars)
                FcCharSetMerge(all, chars, nullptr);
        }
        if (set) FcFontSetDestroy(set);
        if (objects) FcObjectSetDestroy(objects);
        if (pattern) FcPatternDestroy(pattern);
        return all;
    }();
    return coverage;
}

}  // namespace

bool outline_glyph_available(char32_t c) {
    if (base::is_white_space(c)) return true;
    static std::mutex cache_mutex;
    static std::unordered_map<char32_t, bool> cache;
    {
        std::lock_guard lock(cache_mutex);
        if (auto it = cache.find(c); it != cache.end()) return it->second;
    }
    FcCharSet* coverage = outline_coverage();
    bool has = false;
    {
        std::lock_guard lock(fontconfig_mutex);
        has = coverage && FcCharSetHasChar(coverage, static_cast<FcChar32>(c));
    }
    std::lock_guard lock(cache_mutex);
    cache.emplace(c, has);
    return has;
}

std::string drawable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool dropped = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        const char32_t c = base::next_scalar(text, pos);
        // Plain ASCII letters, digits and marks are in every face the captions use.
        if (c >= 0x20 && c < 0x7F) {
            if (c == ' ' && dropped && (out.empty() || out.back() == ' ')) continue;
            out.append(text.substr(at, pos - at));
            continue;
        }
        if (!outline_glyph_available(c)) {
            dropped = true;
            continue;
        }
        out.append(text.substr(at, pos - at));
    }
    if (dropped) {
        while (!out.empty() && out.back() == ' ') out.pop_back();
        std::size_t lead = 0;
        while (lead < out.size() && out[lead] == ' ') ++lead;
        out.erase(0, lead);
    }
    return out;
}

std::optional<std::filesystem::path> installed_font_file(std::string_view requested, bool bold) {
    init_fontconfig();
    auto face = resolve_font(requested, bold);
    std::lock_guard lock(fontconfig_mutex);
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return std::nullopt;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, fontconfig_weight(face.weight));
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return std::nullopt;
    std::optional<std::filesystem::path> file;
    FcChar8* path = nullptr;
    int weight = 0;
    // Fontconfig never says no: it substitutes the nearest face, which may be another family or,
    // when the bold face is missing, the regular one.
    bool heavy_enough = face.weight < 600 || (FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch &&
                                              weight >= FC_WEIGHT_DEMIBOLD);
    if (lists_family(match, face.family) && heavy_enough &&
        FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
        file = std::filesystem::path(reinterpret_cast<const char*>(path));
    FcPatternDestroy(match);
    return file;
}

}  // namespace qb::fonts
