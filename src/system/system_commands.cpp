// The system page's two commands, with the check's hooks built from the tool locator, the
// version run and the shared encoder cache.
#include "system/system_commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "system/system.hpp"

namespace qb::system {

namespace {

ToolHooks hooks_for(AppState& state) {
    ToolHooks hooks;
    // The tools as every run finds them: the settings' path alone when set, else bin, else PATH.
    hooks.locate_tool = [&state](std::string_view tool) -> std::optional<std::filesystem::path> {
        auto found = tool == ffmpeg::ffprobe_tool ? settings::ffprobe_path(state) : settings::ffmpeg_path(state);
        if (!found) return std::nullopt;
        return *found;
    };
    hooks.locate_python = []() -> std::optional<std::filesystem::path> {
        for (const auto& dir : ffmpeg::tool_search_dirs())
            if (platform::is_executable_file(dir / "python3")) return dir / "python3";
        return std::nullopt;
    };
    hooks.version_line = [](const std::filesystem::path& program, std::string_view argument) {
        return ffmpeg::run_with_timeout(program, argument);
    };
    hooks.hw_encoders = [&state](const std::filesystem::path& ffmpeg_program) {
        return ffmpeg::cached_hw_encoders(state.hw_encoders,
                                          [ffmpeg_program]() -> Result<std::filesystem::path> { return ffmpeg_program; });
    };
    return hooks;
}

}  // namespace

void register_system_commands() {
    register_command("system_check", [](const CommandContext& c, const CommandArgs&) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        auto report = system_check(state->data_dir, hooks_for(*state));
        return to_json(report).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
    register_command("check_tool", [](const CommandContext&, const CommandArgs& a) -> Result<std::string> {
        auto status = ffmpeg::check_tool(a.text("path"));
        return to_json(status)
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
}

}  // namespace qb::system
