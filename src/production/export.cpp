// Export of a finished render to a file the user chose, with the description text beside it.
//
// The copy goes to a temporary file beside the target and is renamed over it, so the target is
// never seen half-written, and a target that is the render file itself (or a link to it) keeps
// its bytes: nothing ever opens the source for writing.
#include "production/store.hpp"

#include <system_error>

#include "base/atomic_copy.hpp"
#include "base/base.hpp"
#include "state/app_state.hpp"

namespace qb::production {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view crlf = "\r\n";
constexpr std::string_view description_heading = "Credits \u2013 paste into the video description";
constexpr std::string_view ai_disclosure = "This video contains AI-generated content (made with ORVANTE).";

// Whether the file name's extension (after its last dot, which must not be its first character)
// is "mp4" in any mix of ASCII capitals.
bool has_mp4_extension(const fs::path& path) {
    auto name = path.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    auto ext = name.substr(dot + 1);
    if (ext.size() != 3) return false;
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == "mp4";
}

}  // namespace

std::optional<std::string> export_description_text(const std::vector<std::string>& credits) {
    if (credits.empty()) return std::nullopt;
    std::string text;
    text.append(description_heading).append(crlf).append(crlf);
    for (const auto& credit : credits) text.append(credit).append(crlf);
    text.append(crlf).append(ai_disclosure).append(crlf);
    return text;
}

Result<std::string> export_render(AppState& state, std::string_view id, std::string_view render_id,
                                  std::string_view dest_path) {
    TRY(base::check_path_text(dest_path));
    auto p = TRY(load_production(state, id));
    const production::RenderInfo* render = nullptr;
    for (const auto& info : p.renders)
        if (info.id == render_id) {
            render = &info;
            break;
        }
    if (!render) return fail(AppError::not_found("Render does not exist."));

    fs::path target{std::string(dest_path)};
    if (!target.is_absolute() || !has_mp4_extension(target))
        return fail(AppError::invalid("The target file must be an absolute path to an .mp4 file."));
    std::error_code ec;
    if (!fs::is_directory(target.parent_path(), ec))
        return fail(AppError::not_found("The target folder does not exist."));

    TRY(base::copy_file_atomic(fs::path(render->path), target));

    auto description = target;
    description.replace_extension("credits.txt");
    if (auto text = export_description_text(p.credits)) {
        TRY(base::write_file_atomic(description, *text));
    } else {
        // Only a file is removed: a folder of that name is not the description of an older export.
        auto status = fs::symlink_status(description, ec);
        if (!ec && !fs::is_directory(status)) fs::remove(description, ec);
    }
    return std::string(dest_path);
}

}  // namespace qb::production
