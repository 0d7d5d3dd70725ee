// The timeline-frame command: the production's stored timeline rendered at one instant through
// `render_frame_at`, whose scene segments stay in the production's "segments" cache, so that
// the next still of the same scene and the next full render reuse them.
#include "render/timeline_frame.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "media/media.hpp"
#include "production/store.hpp"
#include "render/render.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "timeline/timeline.hpp"

namespace qb::render {

namespace fs = std::filesystem;

namespace {

// One production's stills render one after the other, each read from the production as it is when
// its turn comes: the editor asks again after every change, and an older request finishing last
// would otherwise leave the older timeline's picture under the instant's name.
std::shared_ptr<std::mutex> frame_lock_of(std::string_view id) {
    static std::mutex guard;
    static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks;
    std::lock_guard hold(guard);
    auto& lock = locks[std::string(id)];
    if (!lock) lock = std::make_shared<std::mutex>();
    return lock;
}

}  // namespace

Result<std::string> render_timeline_frame(AppState& state, std::string_view id, double t_sec) {
    auto lock = frame_lock_of(id);
    std::lock_guard hold(*lock);
    auto p = TRY(production::load_production(state, id));
    if (!p.timeline) return fail(AppError::invalid("The production has no timeline yet."));
    double length = timeline::timeline_duration(*p.timeline);
    // A validated timeline is never shorter than zero; anything else renders its first instant.
    if (!(length >= 0.0)) length = 0.0;
    double t = t_sec >= 0.0 ? std::min(t_sec, length) : 0.0;
    auto ms = std::llround(t * 1000.0);
    auto folder = production::production_dir(state.data_dir, p.id);
    auto frame = folder / "frames" / fmt::format("{}.jpg", ms);
    auto ffmpeg = TRY(settings::ffmpeg_path(state));

    std::error_code ec;
    fs::create_directories(frame.parent_path(), ec);
    if (ec) return fail(AppError::io(ec));
    // Rendered under a temporary name and renamed, so that a reader never finds it half written.
    auto part = frame;
    part.replace_extension(".part.jpg");
    auto rendered = render_frame_at(ffmpeg, *p.timeline, t, folder / "segments", part);
    if (rendered) {
        fs::rename(part, frame, ec);
        if (ec) rendered = fail(AppError::io(ec));
    }
    if (!rendered) {
        fs::remove(part, ec);
        return fail(std::move(rendered).error());
    }
    media::allow_in_asset_scope(frame);
    return frame.string();
}

void register_render_commands() {
    register_command("render_timeline_frame", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        auto frame = TRY(render_timeline_frame(*state, a.text("id"), a.number("t")));
        return nlohmann::json(frame).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
}

}  // namespace qb::render
