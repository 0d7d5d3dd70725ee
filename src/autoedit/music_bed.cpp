// The music bed of an AI edit: the plan's mood and style turned into a request for the licensed
// music chooser, and the chosen track looped when the edit outlasts it.
#include <system_error>

#include <fmt/format.h>

#include "autoedit/build_step.hpp"
#include "autoedit/presets.hpp"
#include "autoedit/store.hpp"
#include "base/text.hpp"
#include "settings/settings.hpp"
#include "sound/licensed_music.hpp"
#include "sound/sound.hpp"
#include "state/app_state.hpp"

namespace qb::autoedit {

namespace fs = std::filesystem;

namespace {

// A track shorter than the edit by no more than this plays as it is.
constexpr double loop_tolerance_sec = 0.5;

}  // namespace

// Adds up the spans of the kept word ranges, with 0.2 s extra for each and 2 s on top of the
// whole. Kept ranges lasting 10 s and 5 s give 2 + 10.2 + 5.2 = 17.4 s; a plan that keeps nothing
// gives 2 s. The hook is not counted.
double needed_music_length(const Transcript& transcript, const EditPlan& plan) {
    const auto& words = transcript.words;
    double total = 2.0;
    for (const auto& range : plan.keep) {
        // Positions come from the plan, so a range with either end outside the transcript is
        // skipped before it can index past the words.
        if (range.from >= words.size() || range.to >= words.size()) continue;
        total += words[range.to].end - words[range.from].start + 0.2;
    }
    return total;
}

// The match is exact; an empty or unlisted mood falls through to "explainer".
std::string_view music_video_type_for_mood(std::string_view mood) {
    if (mood == "energetic") return "top_list";
    if (mood == "calm") return "motivation";
    if (mood == "emotional" || mood == "cinematic") return "story";
    return "explainer";
}

// An empty result means the edit goes on without music, not that the step failed.
std::optional<MusicBed> prepare_music_bed(const AutoEdit& project, StepContext& ctx, const Transcript& transcript,
                                          const EditPlan& plan) {
    if (!project.options.music || plan.music_mood == "none") return std::nullopt;
    const auto preset = find_edit_style(plan.style.id);
    if (!preset) return std::nullopt;

    const double needed = needed_music_length(transcript, plan);
    auto dir = autoedit_dir(ctx.state.data_dir, project.id);
    if (!dir) return std::nullopt;
    const fs::path folder = *dir / "music";
    // The error-code form keeps a file system failure from throwing here.
    std::error_code ec;
    fs::create_directories(folder, ec);

    sound::MusicRequest request;
    request.production_id = project.id;
    request.video_type = std::string(music_video_type_for_mood(plan.music_mood));
    request.direction = std::string(preset->music_brief);
    request.format = std::string(music_bed_description);
    request.needed_sec = needed;
    auto chosen = sound::choose_licensed_music(ctx.settings, request, folder, ctx.log);
    if (!chosen) {
        ctx.log(fmt::format("Could not find music ({}) \u2013 the video will have no music", chosen.error().display()));
        return std::nullopt;
    }
    auto ffmpeg = settings::ffmpeg_path(ctx.state);
    if (!ffmpeg) return std::nullopt;

    MusicBed bed{base::utf8_lossy(chosen->path.string()), chosen->duration_sec, chosen->label, chosen->credit};
    // With a 60 s track, a need of 60.4 s leaves it alone and 61 s loops it. Path and length
    // change together, so if looping fails the bed still describes the unlooped track with its own
    // length.
    if (needed > chosen->duration_sec + loop_tolerance_sec) {
        if (auto looped = sound::loop_music_to_length(*ffmpeg, chosen->path, chosen->duration_sec, needed)) {
            bed.path = base::utf8_lossy(looped->string());
            bed.length = needed;
        }
    }
    ctx.log(fmt::format("Music: {}", chosen->label));
    return bed;
}

}  // namespace qb::autoedit
