// Media rows: reading them, their JSON form, status writes with their event, and the listing
// that notices files which went missing or came back.
//
// Each operation holds the connection lock for its own statement only and releases it before
// file-system checks, events and log lines.
#include "media/media.hpp"

#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/events.hpp"
#include "base/log.hpp"
#include "db/db.hpp"
#include "ffmpeg/tool_location.hpp"
#include "media/media_internal.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::media {

using detail::media_log_target;

namespace {

constexpr std::array<std::pair<MediaStatus, std::string_view>, 4> media_status_texts = {{
    {MediaStatus::pending, "pending"},
    {MediaStatus::ready, "ready"},
    {MediaStatus::error, "error"},
    {MediaStatus::missing, "missing"},
}};

constexpr std::string_view gone_message = "File not found \xE2\x80\x93 moved or deleted?";
constexpr std::string_view back_unloaded_message = "The file is back but not loaded yet \xE2\x80\x93 try Relink.";

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

Result<MediaItem> read_media_row(const db::Statement& row) {
    MediaItem item;
    item.id = TRY(row.column_text(0));
    item.project_id = TRY(row.column_text(1));
    item.path = TRY(row.column_text(2));
    item.file_name = TRY(row.column_text(3));
    item.size_bytes = TRY(row.column_int64(4));
    auto status_text = TRY(row.column_text(5));
    item.status = parse_media_status(status_text).value_or(MediaStatus::unknown);
    if (item.status == MediaStatus::unknown) item.unknown_status = std::move(status_text);
    item.duration_sec = TRY(row.column_optional_double(6));
    item.width = TRY(row.column_optional_int64(7));
    item.height = TRY(row.column_optional_int64(8));
    item.fps = TRY(row.column_optional_double(9));
    item.video_codec = TRY(row.column_optional_text(10));
    item.audio_codec = TRY(row.column_optional_text(11));
    item.audio_streams = TRY(row.column_int64(12));
    item.video_streams = TRY(row.column_int64(13));
    item.bit_rate = TRY(row.column_optional_int64(14));
    item.thumbnail_path = TRY(row.column_optional_text(15));
    item.error = TRY(row.column_optional_text(16));
    item.created_at = TRY(row.column_text(17));
    return item;
}

// The status change a listing makes for an item, when its file's presence disagrees with it.
struct PresenceChange {
    MediaStatus status;
    std::optional<std::string> error;
};

std::optional<PresenceChange> presence_change(const MediaItem& item, bool present) {
    // A status this version does not know is not overwritten by a guess.
    if (item.status == MediaStatus::unknown) return std::nullopt;
    if (item.status != MediaStatus::missing && !present)
        return PresenceChange{MediaStatus::missing, std::string(gone_message)};
    if (item.status == MediaStatus::missing && present) {
        // Facts from an earlier probe make it usable again; without them it needs a new import.
        if (item.duration_sec) return PresenceChange{MediaStatus::ready, std::nullopt};
        return PresenceChange{MediaStatus::error, std::string(back_unloaded_message)};
    }
    return std::nullopt;
}

}  // namespace

std::string_view media_status_text(MediaStatus status) {
    for (const auto& [s, text] : media_status_texts)
        if (s == status) return text;
    return "unknown";
}

std::optional<MediaStatus> parse_media_status(std::string_view text) {
    for (const auto& [s, t] : media_status_texts)
        if (t == text) return s;
    return std::nullopt;
}

// The one place where a MediaItem becomes JSON: command answers and events use it.
nlohmann::ordered_json media_item_to_json(const MediaItem& item) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = item.id;
    out["projectId"] = item.project_id;
    out["path"] = item.path;
    out["fileName"] = item.file_name;
    out["sizeBytes"] = item.size_bytes;
    out["status"] =
        item.status == MediaStatus::unknown ? std::string_view(item.unknown_status) : media_status_text(item.status);
    out["durationSec"] = or_null(item.duration_sec);
    out["width"] = or_null(item.width);
    out["height"] = or_null(item.height);
    out["fps"] = or_null(item.fps);
    out["videoCodec"] = or_null(item.video_codec);
    out["audioCodec"] = or_null(item.audio_codec);
    out["audioStreams"] = item.audio_streams;
    out["videoStreams"] = item.video_streams;
    out["bitRate"] = or_null(item.bit_rate);
    out["thumbnailPath"] = or_null(item.thumbnail_path);
    out["error"] = or_null(item.error);
    out["createdAt"] = item.created_at;
    return out;
}

Result<MediaItem> load_media(AppState& state, std::string_view id) {
    auto conn = state.db.lock();
    auto statement = TRY(conn->prepare(fmt::format("SELECT {} FROM media WHERE id = ?1", detail::media_columns)));
    TRY(statement.bind(1, id));
    if (!TRY(statement.step())) return fail(AppError::not_found("Media item does not exist."));
    return read_media_row(statement);
}

Result<MediaItem> get_media(AppState& state, std::string_view id) { return load_media(state, id); }

void emit_media_update(const std::shared_ptr<EventSink>& app, const MediaItem& item) {
    if (!app) return;
    try {
        app->emit(media_update_event,
                  media_item_to_json(item).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception& e) {
        log::warn(media_log_target, "emit media update failed: {}", e.what());
    }
}

Status set_media_status(AppState& state, const std::shared_ptr<EventSink>& app, std::string_view id, MediaStatus status,
                        std::optional<std::string> error) {
    {
        auto conn = state.db.lock();
        TRY(conn->run("UPDATE media SET status = ?2, error = ?3 WHERE id = ?1", id, media_status_text(status), error));
    }
    auto item = TRY(load_media(state, id));
    emit_media_update(app, item);
    return {};
}

Result<std::vector<MediaItem>> list_media(AppState& state, std::string_view project_id) {
    std::vector<MediaItem> items;
    {
        auto conn = state.db.lock();
        auto statement = TRY(conn->prepare(
            fmt::format("SELECT {} FROM media WHERE project_id = ?1 ORDER BY created_at", detail::media_columns)));
        TRY(statement.bind(1, project_id));
        while (TRY(statement.step())) items.push_back(TRY(read_media_row(statement)));
    }
    for (auto& item : items) {
        auto change = presence_change(item, detail::file_present(item.path));
        if (!change) continue;
        {
            // A failed write is dropped: the answer still shows what the file system says, and
            // the next listing tries again.
            auto conn = state.db.lock();
            (void)conn->run("UPDATE media SET status = ?2, error = ?3 WHERE id = ?1", item.id,
                            media_status_text(change->status), change->error);
        }
        item.status = change->status;
        item.error = std::move(change->error);
    }
    return items;
}

Result<std::vector<MediaItem>> check_media(AppState& state, std::string_view project_id) {
    return list_media(state, project_id);
}

namespace detail {

// The tools as every run finds them: the settings' path when set, else the bin folder, else PATH.
Result<std::filesystem::path> media_tool_path(AppState& state, MediaTool tool) {
    if (tool == MediaTool::ffmpeg) return settings::ffmpeg_path(state);
    return settings::ffprobe_path(state);
}

bool file_present(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::status(path, ec));
}

std::int64_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return 0;
    return static_cast<std::int64_t>(size);
}

}  // namespace detail

}  // namespace qb::media
