// The tool paths the user's settings choose: ffmpeg and ffprobe found through the configured
// path and the application's bin folder, on the locator rules of the ffmpeg module.
#include "settings/settings.hpp"

#include "ffmpeg/tool_location.hpp"
#include "state/app_state.hpp"

namespace qb::settings {

namespace {
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}
}  // namespace

Result<std::filesystem::path> ffmpeg_path(AppState& state) {
    auto settings = load_settings_pinned(state);
    return ffmpeg::ffmpeg_path(view_of(settings.ffmpeg_path), state.bin_dir);
}

Result<std::filesystem::path> ffprobe_path(AppState& state) {
    auto settings = load_settings_pinned(state);
    return ffmpeg::ffprobe_path(view_of(settings.ffprobe_path), state.bin_dir);
}

std::optional<std::filesystem::path> cached_ffmpeg_path() {
    // A function-local static is initialised once; concurrent first callers wait for it.
    static const std::optional<std::filesystem::path> cached = []() -> std::optional<std::filesystem::path> {
        if (auto state = global_app_state()) {
            auto found = ffmpeg_path(*state);
            if (!found) return std::nullopt;
            return *found;
        }
        return ffmpeg::locate_tool(ffmpeg::ffmpeg_tool, std::nullopt, std::filesystem::path());
    }();
    return cached;
}

}  // namespace qb::settings
