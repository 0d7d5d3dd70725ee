// The vision check of the film stills and the entry of the clip run, with the slots it fills.
#include "cinematic/clip_vision.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "imagegen/image_index.hpp"
#include "pipeline/pipeline.hpp"
#include "production/store.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"

namespace qb::cinematic {

namespace {

using Json = nlohmann::json;

// Each still goes out this wide; small enough that a whole film's stills fit one request.
constexpr std::uint32_t vision_frame_width = 384;
// Caps the line and brief of a single still. Each still adds a text part of its own, so without
// the cap long briefs would multiply with the number of stills.
constexpr std::size_t vision_context_chars = 400;
// One answer covers all stills of the request, so they share this budget: with 25 stills about 100
// tokens are left for each.
constexpr std::uint32_t vision_max_tokens = 2500;

// The wording has to match the order in which write_clip_motion_prompts adds the parts: first the
// text with the id and context, then the picture.
constexpr std::string_view vision_intro =
    "Stills follow, each after its id, the narration line spoken over it and the brief it was painted from (context "
    "only).";

// The quoted field names must stay equal to the keys in clip_vision_schema and read_seen_shots. An
// empty 'secondary' is a valid answer, while a shot with an empty 'main' is dropped when the reply
// is read.
constexpr std::string_view vision_prompt =
    "You prepare prompts for an image-to-video model that animates finished film stills for 3\u20135 seconds. For "
    "every still look ONLY at the picture and write: 'visible' = the main things that are really visible (people, "
    "vehicles, buildings, water, fire, smoke, debris\u2026); 'subject' = one plain sentence (at most 25 words) of what "
    "the picture shows \u2013 only visible things, people as they look (a faceless mannequin stays 'a faceless "
    "mannequin'); 'main' = ONE clear physical action (at most 28 words) of the main visible subject that SHOWS WHAT "
    "THE NARRATION LINE SAYS, as a complete movement with a beginning and an end that fits into 3\u20135 seconds at "
    "real-time speed and is physically believable (weight, gravity, balance): 'the foreman is thrown backward, "
    "staggers one step and falls onto his back', 'the doctor walks along the road toward the inn, his coat and bag "
    "swinging', 'the seated man slowly turns his bandaged head toward the doctors' \u2013 never a vague 'moves "
    "slightly'; when the line names no action, one small purposeful action of the main figure (lowers his head, "
    "grips the armrest, steps closer); 'secondary' = one ambient motion of something else that is visible (smoke "
    "drifts, dust settles, leaves stir, a figure in the back turns its head) or ''. Rules: never name a person, "
    "vehicle or object that is not visible \u2013 the line and the brief are context only, and when they name "
    "something the picture does not show, ignore it. A vehicle moves only when it is clearly on its track, road or "
    "water AND clearly in motion in the picture; a ship that burns, sinks or is exploding, a wreck, a parked or "
    "half-buried vehicle, ruins, debris and buildings stay still. An object lying on the ground or a table stays "
    "where it is unless the action picks it up. Fire and smoke never grow or spread \u2013 they flicker or drift in "
    "place; an explosion cloud billows in place. Nothing appears, enters or emerges. Return every still with its id.";

constexpr std::string_view no_vision_line =
    "AI video: no vision model \u2013 clip motion stays camera + atmosphere only";

// A vision model answers when the developer setting routes every role to the local coding agent,
// or when the user is signed in to the cloud.
bool vision_model_available(const settings::AppSettings& settings) {
    // This test comes before the sign-in test, so with the setting in place no cloud session is
    // needed. Blanks around the value are ignored, but the rest must match exactly.
    if (auto it = settings.models.find("all"); it != settings.models.end() && base::trim(it->second) == "claude_code")
        return true;
    auto session = cloud::cloud_session();
    // A missing session counts as signed out; the first operand keeps is_signed_in from being
    // called on it.
    return session && session->is_signed_in();
}

// A member without text and one holding only blanks both give an empty string, so callers need a
// single emptiness test.
std::string trimmed_text(const Json& shot, std::string_view key) {
    if (auto text = agents::text_member(shot, key)) return std::string(base::trim(*text));
    return {};
}

// The reply id without blanks and without the brackets at either end.
std::string bare_shot_id(const Json& shot) {
    // The still's id is sent in brackets, and the model may echo them: " [s3]" is trimmed to
    // "[s3]" and then cut to "s3". The trim must come first, because the loops look only at the
    // outermost character and would stop at a blank.
    std::string_view id = base::trim(agents::text_member(shot, "id").value_or(""));
    while (!id.empty() && (id.front() == '[' || id.front() == ']')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '[' || id.back() == ']')) id.remove_suffix(1);
    return std::string(id);
}

// Builds the limits that every frame grab of a vision check runs under. The cancel callback is
// copied, so the result does not depend on the lifetime of the caller's reference.
FrameGrabLimits clip_frame_limits(const std::filesystem::path& data_dir, const std::function<bool()>& cancelled) {
    FrameGrabLimits limits;
    limits.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(ffmpeg::short_run_limit);
    limits.allowed_roots.push_back(production::production_dir(data_dir, "").parent_path());
    limits.allowed_roots.push_back(production::asset_cache_dir(data_dir));
    limits.cancel_requested = cancelled;
    return limits;
}

// "index.json" of the clips folder as a file of its own (not a folder, not a link).
bool has_clip_index_file(const std::filesystem::path& clips_dir) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a regular file is reported as a link and
    // refused. With the error code overload a missing or unreadable path gives false instead of an
    // exception.
    auto status = std::filesystem::symlink_status(clips_dir / "index.json", ec);
    return !ec && std::filesystem::is_regular_file(status);
}

ClipRunTools stage_clip_tools(pipeline::StageContext& ctx, const std::filesystem::path& ffmpeg, pipeline::InfoLog log,
                              pipeline::CancelCheck cancelled) {
    ClipRunTools tools;
    // The ffmpeg path comes from the caller, while ffprobe is looked up through the job's app
    // state. If that lookup finds nothing, tools.ffprobe stays an empty path and is passed on like
    // that.
    tools.ffmpeg = ffmpeg;
    // ffprobe is found beside the configured tools; without it the finished clips cannot be probed.
    if (auto ffprobe = settings::ffprobe_path(app_state_of(ctx.job))) tools.ffprobe = *ffprobe;
    tools.log = std::move(log);
    tools.cancelled = std::move(cancelled);
    return tools;
}

}  // namespace

std::string_view clip_vision_system_prompt() { return vision_prompt; }

Json clip_vision_schema() {
    // All five fields are required, so a still without ambient motion is answered with an empty
    // 'secondary' and not by leaving the field out.
    auto shot = agents::object_schema(Json{{"id", agents::string_schema()},
                                           {"visible", agents::string_schema()},
                                           {"subject", agents::string_schema()},
                                           {"main", agents::string_schema()},
                                           {"secondary", agents::string_schema()}},
                                      {"id", "visible", "subject", "main", "secondary"});
    return agents::object_schema(Json{{"shots", agents::array_schema(std::move(shot))}}, {"shots"});
}

// Reads the reply without relying on the schema having been obeyed. With s1 and s2 sent, a reply
// holding "[s1]" with an empty main, "s2" with a main and "s9" gives one entry, under the key of
// s2.
imagegen::SeenCache read_seen_shots(const Json& reply, std::span<const imagegen::ClipStill> sent) {
    imagegen::SeenCache seen;
    for (const auto& shot : agents::list_member(reply, "shots")) {
        if (!shot.is_object()) continue;
        const auto id = bare_shot_id(shot);
        auto still = std::find_if(sent.begin(), sent.end(), [&](const imagegen::ClipStill& s) { return s.id == id; });
        // An id that was not sent is dropped, since there is no still whose key could file it.
        if (still == sent.end()) continue;
        imagegen::Seen value{trimmed_text(shot, "subject"), trimmed_text(shot, "main"),
                             trimmed_text(shot, "secondary")};
        // Only the main motion is mandatory; an empty subject or secondary is kept as it is.
        if (value.main.empty()) continue;
        seen[still->key] = std::move(value);
    }
    return seen;
}

// Puts all stills into one request, so a failed request leaves the whole batch without motion
// prompts, not just one still. Every early return gives an empty map, which the caller can handle
// like any other result.
imagegen::SeenCache write_clip_motion_prompts(const agents::AgentContext& agent, const std::filesystem::path& ffmpeg,
                                              std::span<const imagegen::ClipStill> stills,
                                              const FrameGrabLimits& limits) {
    // Comes before the model check so that a run with nothing to look at does not log a missing
    // vision model.
    if (stills.empty()) return {};
    if (!vision_model_available(agent.settings)) {
        agent.say(no_vision_line);
        return {};
    }
    std::vector<llm::LlmPart> parts;
    parts.push_back(llm::LlmPart::text(std::string(vision_intro)));
    std::vector<imagegen::ClipStill> sent;
    for (const auto& still : stills) {
        // The frame is grabbed before the still's text is added. A failed grab therefore skips
        // both parts, and no text is left standing before the picture of another still.
        auto frame = grab_frame_at_width(ffmpeg, still.path, vision_frame_width, limits);
        if (!frame) continue;
        // The cap applies to the context alone, so the id is never cut off: id "s3" with the
        // context "The bridge falls" becomes "[s3] The bridge falls".
        parts.push_back(llm::LlmPart::text(
            fmt::format("[{}] {}", still.id, base::first_scalars(still.context, vision_context_chars))));
        parts.push_back(std::move(*frame));
        // Only stills whose frame went out are recorded. read_seen_shots matches against this
        // list, so an answer about a picture the model did not get is ignored.
        sent.push_back(still);
    }
    // The list of parts cannot be tested here, as it already holds the intro.
    if (sent.empty()) return {};

    llm::LlmRequest request;
    request.role = llm::LlmRole::see_stills;
    request.system = std::string(vision_prompt);
    request.parts = std::move(parts);
    request.schema = json::Any(clip_vision_schema());
    request.max_tokens = vision_max_tokens;
    auto answer = agent.request(request);
    if (!answer) {
        agent.say(fmt::format(
            "AI video: vision check of the stills unavailable ({}) \u2013 clip motion stays camera + atmosphere only",
            answer.error().display()));
        return {};
    }
    auto seen = read_seen_shots(agents::answer_json(*answer), sent);
    // The first number counts the pictures sent, the second the map entries. With 12 stills of
    // different keys and one shot without a main motion, the line says 12 stills and 11 ok.
    agent.say(
        fmt::format("AI video: vision check of {} stills \u2013 motion from what is really in the picture ({} ok)",
                    sent.size(), seen.size()));
    return seen;
}

imagegen::ClipRunSummary produce_ai_video_clips(const std::filesystem::path& data_dir,
                                                const settings::AppSettings& settings,
                                                production::Production& production, const ClipRunTools& tools) {
    auto session = cloud::cloud_session();
    const bool signed_in = session && session->is_signed_in();
    const auto clips_dir = imagegen::production_clips_dir(data_dir, production.id);
    // After these two tests either clips are on and the user is signed in, or clips are off and an
    // index exists. The second case goes ahead without a sign-in.
    if (settings.ai_video_clips && !signed_in) return {};
    if (!settings.ai_video_clips && !has_clip_index_file(clips_dir)) return {};
    // The storyboard is dereferenced in the final call, so this test must stay ahead of it.
    if (!production.storyboard) return {};

    imagegen::ClipPipelineContext context;
    context.signed_in = signed_in;
    context.ffmpeg = tools.ffmpeg;
    context.ffprobe = tools.ffprobe;
    context.fal = imagegen::default_fal_queue_config();
    context.cancelled = tools.cancelled;
    // The wrapper owns a copy of the log function and tests it on each call, because calling an
    // empty std::function throws.
    context.log = [log = tools.log](std::string line) {
        if (log) log(line);
    };
    context.data_dir = data_dir;
    context.look = imagegen::load_image_index(data_dir, production.id).look;
    if (settings.ai_video_clips) context.provider_key = std::string();
    context.budget_usd = imagegen::clip_budget_usd(settings, profiles::effective_video_type_id(production));
    context.clip_limit = imagegen::clip_limit(settings);
    // The callback refers to settings and tools by reference, so it must not be kept or called
    // after this function returns. The limits are built once and stored in the callback for all
    // its calls.
    context.vision_check =
        [&, limits = clip_frame_limits(data_dir, tools.cancelled)](std::span<const imagegen::ClipStill> stills) {
            agents::AgentContext agent;
            agent.settings = settings;
            agent.log = tools.log;
            agent.cancel_requested = tools.cancelled;
            return write_clip_motion_prompts(agent, tools.ffmpeg, stills, limits);
        };
    return imagegen::run_clip_pipeline(context, production.id, production.storyboard->scenes);
}

imagegen::ClipRunSummary produce_stage_ai_video_clips(pipeline::StageContext& ctx, const settings::AppSettings& profile,
                                                      const std::filesystem::path& ffmpeg) {
    auto tools =
        stage_clip_tools(ctx, ffmpeg, pipeline::job_info_logger(ctx.job), pipeline::job_cancel_requested(ctx.job));
    // The clip switch, budget and clip limit are read from the given profile, while the data
    // directory comes from the job's app state.
    return produce_ai_video_clips(app_state_of(ctx.job).data_dir, profile, ctx.production, tools);
}

}  // namespace qb::cinematic
