// The run-time half of the asset protocol's scope: the user's files that the page may load.
// The scope itself belongs to the window shell, which installs its allow operation here; the
// library and every other subsystem only ever call allow_in_asset_scope.
#include "media/media.hpp"

#include <mutex>

#include "base/log.hpp"
#include "db/db.hpp"
#include "media/media_internal.hpp"
#include "state/app_state.hpp"

namespace qb::media {

namespace {

std::mutex allow_mutex;
AssetScopeAllow installed_allow;

AssetScopeAllow current_allow() {
    std::lock_guard lock(allow_mutex);
    return installed_allow;
}

}  // namespace

void set_asset_scope_allow(AssetScopeAllow allow) {
    std::lock_guard lock(allow_mutex);
    installed_allow = std::move(allow);
}

void allow_in_asset_scope(const std::filesystem::path& file) {
    // Called outside the slot's lock: the shell may take its own locks, and a slow shell must
    // not hold up other threads that only want to read the slot.
    auto allow = current_allow();
    if (!allow) {
        log::warn(detail::media_log_target, "asset scope allow failed for {}: {}", file.string(),
                  "no asset scope is installed");
        return;
    }
    Status allowed;
    try {
        allowed = allow(file);
    } catch (const std::exception& e) {
        allowed = fail(AppError::other(e.what()));
    }
    if (!allowed)
        log::warn(detail::media_log_target, "asset scope allow failed for {}: {}", file.string(),
                  allowed.error().display());
}

void allow_library_media_files(AppState& state) {
    struct Row {
        std::string path;
        std::optional<std::string> thumbnail_path;
    };
    std::vector<Row> rows;
    {
        auto conn = state.db.lock();
        // Only items whose import read the file: a pending or failed one may name a text
        // behind a media name, which only the probe tells.
        auto statement = conn->prepare("SELECT path, thumbnail_path FROM media WHERE status = 'ready'");
        if (!statement) return;
        while (true) {
            auto more = statement->step();
            if (!more || !*more) break;
            auto path = statement->column_text(0);
            auto thumbnail = statement->column_optional_text(1);
            // A row that cannot be read is skipped; the others still open.
            if (path && thumbnail) rows.push_back(Row{std::move(*path), std::move(*thumbnail)});
        }
    }
    for (const auto& row : rows) {
        // Only media files open: a row an older version stored for another kind of file (a path
        // whose ".mp4" stood behind a NUL byte, say) stays closed to the page.
        if (!is_importable_media_name(row.path)) {
            log::warn(detail::media_log_target, "library row {} is no media file; not opened to the page", row.path);
            continue;
        }
        allow_in_asset_scope(row.path);
        if (row.thumbnail_path) allow_in_asset_scope(*row.thumbnail_path);
    }
}

}  // namespace qb::media
