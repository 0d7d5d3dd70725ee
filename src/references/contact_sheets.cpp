// The pool's shots drawn as numbered tiles, 16 to a contact sheet, by one ffmpeg run per sheet
// in a private work folder that holds the label font as "f.ttf". The sheets are all or nothing:
// the matching numbers tiles across sheets, so a missing sheet would shift every number after it.
#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "ffmpeg/tool_location.hpp"
#include "fonts/fonts.hpp"
#include "platform/platform.hpp"
#include "references/topic_pool.hpp"

namespace qb::references {

namespace fs = std::filesystem;

namespace {

constexpr int sheet_cell_width = 320;
constexpr int sheet_cell_height = 180;
constexpr int sheet_grid_columns = 4;
constexpr int sheet_grid_rows = 4;
constexpr std::chrono::seconds contact_sheet_limit{120};

// The label faces in the order they are tried: the family name and whether bold.
constexpr std::pair<std::string_view, bool> pool_label_faces[] = {
    {"Arial", true}, {"Segoe UI", true}, {"Arial", false}};

}  // namespace

std::string contact_sheet_filter(std::size_t sheet) {
    return fmt::format(
        "scale={}:{}:force_original_aspect_ratio=decrease,pad={}:{}:(ow-iw)/2:(oh-ih)/2,drawtext=fontfile=f.ttf:"
        "text='%{{eif\\:n+{}\\:d}}':x=6:y=6:fontsize=30:fontcolor=yellow:box=1:boxcolor=black@0.75:boxborderw=4,"
        "tile={}x{}:padding=2:color=white",
        sheet_cell_width, sheet_cell_height, sheet_cell_width, sheet_cell_height, shots_per_contact_sheet * sheet + 1,
        sheet_grid_columns, sheet_grid_rows);
}

std::optional<fs::path> pool_label_font() {
    for (auto [family, bold] : pool_label_faces)
        if (auto file = fonts::installed_font_file(family, bold); file && detail::names_regular_file(*file))
            return file;
    return std::nullopt;
}

Result<fs::path> make_pool_work_dir(const fs::path& root) {
    // mkdtemp makes the folder with mode 0700 under a name nobody could have planted before.
    std::string pattern = (root / fmt::format("{}XXXXXX", pool_work_prefix)).string();
    if (!::mkdtemp(pattern.data())) return fail(AppError::io_errno(errno));
    return fs::path(pattern);
}

std::vector<fs::path> make_contact_sheets(std::span<const PoolShot> shots, const fs::path& ffmpeg,
                                          const std::optional<fs::path>& font, const fs::path& work_root) {
    if (!font || !detail::names_regular_file(*font)) return {};
    auto work = make_pool_work_dir(work_root);
    if (!work) return {};
    std::error_code ec;
    if (!fs::copy_file(*font, *work / "f.ttf", fs::copy_options::overwrite_existing, ec) || ec) return {};
    std::vector<fs::path> sheets;
    for (std::size_t n = 0, first = 0; first < shots.size(); ++n, first += shots_per_contact_sheet) {
        auto input = *work / fmt::format("s{}", n);
        if (!fs::create_directory(input, ec) || ec) break;
        auto count = std::min(shots_per_contact_sheet, shots.size() - first);
        bool copied = true;
        for (std::size_t i = 0; i < count && copied; ++i)
            copied = fs::copy_file(shots[first + i].frame, input / fmt::format("{:03}.jpg", i),
                                   fs::copy_options::overwrite_existing, ec) &&
                     !ec;
        bool drawn = false;
        auto sheet = *work / fmt::format("sheet{}.jpg", n);
        if (copied) {
            auto spec = ffmpeg::hidden_command(ffmpeg);
            spec.argv.insert(spec.argv.end(), {"-hide_banner", "-loglevel", "error", "-y", "-start_number", "0", "-i",
                                               fmt::format("s{}/%03d.jpg", n), "-vf", contact_sheet_filter(n),
                                               "-frames:v", "1", "-q:v", "4", sheet.string()});
            // The filter names the font by its bare file name, which is found in the work folder.
            spec.cwd = *work;
            auto out = platform::run_process(spec, contact_sheet_limit);
            drawn = out && !out->exit.timed_out && out->exit.success() && detail::names_regular_file(sheet);
        }
        fs::remove_all(input, ec);
        if (!drawn) break;
        sheets.push_back(sheet);
    }
    if (sheets.size() * shots_per_contact_sheet < shots.size()) return {};
    return sheets;
}

}  // namespace qb::references
