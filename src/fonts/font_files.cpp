// Installed font files by the table's family names, for the tools that are handed a file rather
// than a family (ffmpeg's drawtext with a font copied into its working folder).
#include <fontconfig/fontconfig.h>

#include <mutex>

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

}  // namespace

std::optional<std::filesystem::path> installed_font_file(std::string_view requested, bool bold) {
    static std::mutex fontconfig_mutex;
    static std::once_flag init;
    std::call_once(init, [] { FcInit(); });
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
