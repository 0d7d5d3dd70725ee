// clipper_make: the chosen clips of a finished search become AI edits of the same video.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoedit/commands.hpp"
#include "autoedit/store.hpp"
#include "autoedit/transcribe_steps.hpp"
#include "base/log.hpp"
#include "clipper/source.hpp"
#include "clipper/store.hpp"
#include "commands/commands.hpp"
#include "state/app_state.hpp"

namespace qb::clipper {

namespace {

// The log target of the seeding warning below.
constexpr std::string_view source_log_target = "quillbay_lib::clipper::source";
constexpr double lead_in_sec = 0.15;
constexpr double tail_sec = 0.3;

}  // namespace

autoedit::ClipFacts clip_facts(const Clip& clip) { return {clip.title, clip.hook_caption, clip.payoff}; }

// Widens the clip by 0.15 s before and 0.3 s after, held inside the source. In a 60 s source, a
// clip from 0.1 to 59.9 s becomes 0 to 60 s. A duration of 0 or less counts as unknown and leaves
// the end uncapped.
autoedit::SourceRange clip_edit_range(const Clip& clip, double source_duration) {
    double end = clip.end + tail_sec;
    if (source_duration > 0) end = std::min(end, source_duration);
    return autoedit::SourceRange{std::max(clip.start - lead_in_sec, 0.0), end};
}

// Works through the ids in the given order, creating, linking, seeding and starting one AI edit at
// a time. An error ends the loop at once, and the edits made for earlier ids stay stored, linked
// and started. An id given twice makes two edits, and the clip then names the later one.
Result<std::vector<autoedit::AutoEdit>> make_clip_autoedits(AppState& state, EventSink* events, std::string_view id,
                                                            const std::vector<std::string>& clip_ids,
                                                            const std::optional<autoedit::AutoEditOptions>& options) {
    auto project = TRY(load_clipper_project(state, id));
    if (project.status == "running") return fail(AppError::invalid("Wait until the clip search finishes."));
    if (clip_ids.empty()) return fail(AppError::invalid("Select at least one clip."));
    autoedit::AutoEditOptions base_options;
    if (options) {
        base_options = *options;
    } else {
        // Without given options the edit takes the frame shape the search was made with. Given
        // options keep their own aspect.
        base_options = autoedit::default_autoedit_options();
        base_options.aspect = project.options.aspect;
    }
    // Checked once before the loop, so that a broken option is refused before any AI edit exists.
    if (auto broken = autoedit::validate_autoedit_options(base_options)) return fail(AppError::invalid(*broken));
    const auto transcript = load_clipper_transcript(state, id);

    std::vector<autoedit::AutoEdit> made;
    for (const auto& clip_id : clip_ids) {
        // The iterator points into the project's own list, so setting the link through it changes
        // the record that is saved below.
        auto clip = std::find_if(project.clips.begin(), project.clips.end(),
                                 [&](const Clip& c) { return c.id == clip_id; });
        if (clip == project.clips.end())
            return fail(AppError::not_found(fmt::format("Clip {} is not in the project.", clip_id)));
        // A fresh copy for this clip. The language is the given one, else the one the
        // transcription found, else the one asked for in the search, and it may still be none.
        auto clip_options = base_options;
        if (!clip_options.language) clip_options.language = project.language ? project.language : project.options.language;
        // The clip's texts were written by the AI: the AI edit gets them as facts of the clip, and
        // its instructions stay the user's own.
        const auto title = fmt::format("Clip \u2013 {}", clip->title.empty() ? project.title : clip->title);
        auto edit = TRY(autoedit::create_autoedit_project(state, project.source.path, clip_options,
                                                          clip_edit_range(*clip, project.source.duration), title,
                                                          clip_facts(*clip)));
        // The link is saved before anything else can fail, so that an AI edit made here is never
        // left without the clip that names it.
        clip->autoedit_id = edit.id;
        TRY(save_clipper_project(state, events, project));
        // Without a stored transcript, or when seeding fails, the run is started all the same.
        if (transcript) {
            if (auto seeded = autoedit::seed_autoedit_transcript(state, edit.id, *transcript); !seeded)
                log::warn(source_log_target, "clipper: seeding transcript of {} failed: {}", edit.id,
                          seeded.error().display());
        }
        TRY(autoedit::start_autoedit_run(state, events, edit.id, std::nullopt));
        // Read back after the start, so that the answer holds the stored state and not the record
        // as it was created.
        made.push_back(TRY(autoedit::load_autoedit(state.data_dir, edit.id)));
    }
    return made;
}

void register_clipper_make_command() {
    register_command("clipper_make", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        // Null when the argument is absent, which passes on as "no options" and selects the
        // defaults.
        const auto* given = a.optional_record<autoedit::AutoEditOptions>("options");
        auto made = TRY(make_clip_autoedits(*state, c.events, a.text("id"), a.text_list("clipIds"),
                                            given ? std::optional<autoedit::AutoEditOptions>(*given) : std::nullopt));
        // The array is joined by hand from finished record texts. The size exceeds 1 once a record
        // follows the bracket, so commas stand between records only.
        std::string out = "[";
        for (const auto& edit : made) {
            auto text = autoedit::serialize_autoedit(edit);
            if (!text) return fail(AppError::json(text.error().message()));
            if (out.size() > 1) out += ',';
            out += *text;
        }
        return out + "]";
    });
}

}  // namespace qb::clipper
