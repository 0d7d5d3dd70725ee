// The bodies of the first two stages, research and script, and the helpers they share with the
// later stages: the video type of an "auto" production and the production's editing style.
#include "pipeline/pipeline.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "agents/agents.hpp"
#include "agents/research.hpp"
#include "agents/script_stage.hpp"
#include "base/text.hpp"
#include "pipeline/internal.hpp"
#include "profiles/profile.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"

namespace qb::pipeline {

namespace {

// The style a production falls back to when its own no longer exists.
constexpr std::string_view fallback_style_id = "documentary";
// How much of the script's title the job's title shows.
constexpr std::size_t job_title_chars = 50;

// Only the exact value "confirmed" counts; a fact with another confidence, or an empty one, still
// adds to the total but not to this number.
std::size_t confirmed_facts(const production::Research& research) {
    return static_cast<std::size_t>(std::count_if(research.facts.begin(), research.facts.end(),
                                                  [](const auto& f) { return f.confidence == "confirmed"; }));
}

}  // namespace

// Builds the facts and sources parts separately, so that a missing side stays an empty optional
// instead of reading as a zero. With 12 facts, 8 of them confirmed, the facts part ends in " (8
// verified)"; with none confirmed the bracket is left out.
std::string research_summary_text(const production::Research& research) {
    auto confirmed = confirmed_facts(research);
    std::optional<std::string> facts;
    if (!research.facts.empty()) {
        facts = counted_item(research.facts.size(), "fact", "facts");
        if (confirmed > 0) *facts += fmt::format(" ({} verified)", confirmed);
    }
    std::optional<std::string> sources;
    if (!research.sources.empty()) sources = counted_item(research.sources.size(), "source", "sources");
    if (!facts && !sources) return "Research found nothing";
    return join_summary_parts(facts, sources);
}

// The settings the agents work with, derived from the whole production rather than read from
// p.settings. The research and script steps call it after resolve_video_type, so that the type is
// settled by then.
production::ProductionSettings video_type_context(const production::Production& p) {
    return profiles::effective_settings(p);
}

// Settles the video type before an agent needs it. The research step passes `force`, so each
// research run asks the chooser again; the script step does not, and keeps a choice already made.
// A cancel returns before anything is written, so under `force` an earlier choice stays as it was.
// The function reports no status: after a cancel the caller goes on, and its agent gets the same
// job's cancel check.
void resolve_video_type(StageContext& ctx, bool force) {
    auto& p = ctx.production;
    auto log = job_info_logger(ctx.job);
    if (p.settings.video_type == "auto") {
        if (!force && p.video_type_resolved) return;
        auto cancelled = job_cancel_requested(ctx.job);
        // The chooser falls back to the keyword rules itself when the model gives no usable
        // answer, so a choice is always made.
        auto choice = agents::choose_video_type(agents::stage_agent_context(run_quality_profile(ctx), log, cancelled),
                                                p.prompt, p.settings);
        // A cancel during the choice leaves the type open, so that the next run asks again
        // instead of keeping the keyword guess.
        if (cancelled()) return;
        auto entry = profiles::find_video_type(choice.id);
        log(fmt::format("Video type chosen by AI: {} ({}) \u2013 {}", entry.name, choice.id, choice.reason));
        p.video_type_resolved = choice.id;
        p.video_type_reason = choice.reason;
        // Saved here and not left to the end of the stage: if the agent call that follows fails,
        // the stage returns early, and the choice would not be stored.
        save_pipeline_production(ctx);
        return;
    }
    // A fixed type: an earlier automatic choice no longer applies; the stage's next save
    // stores that.
    p.video_type_resolved.reset();
    p.video_type_reason.reset();
    auto entry = profiles::find_video_type(p.settings.video_type);
    log(fmt::format("Video type: {} ({})", entry.name, entry.id));
}

// Any failure of the first lookup, not just a missing style, leads to the fallback. The caller
// sees an error only when the fallback lookup fails too, and then it is that one.
Result<styles::StylePreset> load_production_style(const StageContext& ctx) {
    auto& state = app_state_of(ctx.job);
    auto style = styles::find_style(state, ctx.production.settings.style_id);
    if (!style) style = TRY(styles::find_style(state, fallback_style_id));
    return std::move(*style);
}

Status run_research_step(StageContext& ctx) {
    resolve_video_type(ctx, true);
    auto& p = ctx.production;
    // Source addresses given by the user make research run even at depth "none". When it is
    // skipped, the old result is dropped, since the script step hands p.research to the writer.
    if (p.settings.research_depth == "none" && p.settings.source_urls.empty()) {
        p.research.reset();
        return finish_stage(ctx, "research", "No research (turned off)", true);
    }

    auto agent =
        agents::stage_agent_context(run_quality_profile(ctx), job_info_logger(ctx.job), job_cancel_requested(ctx.job));
    auto research = TRY(agents::run_research(agent, p.prompt, video_type_context(p)));

    auto confirmed = confirmed_facts(research);
    jobs::append_job_log(ctx.job, "info",
                         fmt::format("Research: {} facts ({} confirmed), {} sources, method {}", research.facts.size(),
                                     confirmed, research.sources.size(), research.method));
    // Both the log line and this summary read `research`, so they come before it is moved into the
    // production. Until that move a failed run leaves the earlier research in place.
    auto summary = research_summary_text(research);

    p.research = std::move(research);
    TRY(production::mark_stages_stale_from(p, "script"));
    return finish_stage(ctx, "research", summary, false);
}

Status run_script_step(StageContext& ctx, const styles::StylePreset& style) {
    resolve_video_type(ctx, false);
    auto& p = ctx.production;
    auto agent =
        agents::stage_agent_context(run_quality_profile(ctx), job_info_logger(ctx.job), job_cancel_requested(ctx.job));
    auto context = video_type_context(p);
    // p.research may be empty here, after a run with research turned off.
    auto script = TRY(agents::write_script(agent, agents::ScriptWriterInput{p.prompt, context, p.research, style},
                                           voice_words_per_second(ctx)));

    jobs::append_job_log(
        ctx.job, "info",
        fmt::format("Script: {} sections, \u2248{:.0f} s (target {:.0f} s), length revisions: {}",
                    script.sections.size(), script.estimated_sec, script.target_sec, script.revisions));
    // Without sections this stays empty and the summary holds only the two lengths.
    std::optional<std::string> parts;
    if (!script.sections.empty()) parts = counted_item(script.sections.size(), "part", "parts");
    auto summary =
        join_summary_parts(parts, fmt::format("about {} (target {})", format_duration_text(script.estimated_sec),
                                              format_duration_text(script.target_sec)));

    // An empty title leaves the production's and the job's titles unchanged. The production takes
    // the full title, only the job's is shortened, and both read `script` before it is moved away
    // below.
    if (!script.title.empty()) {
        p.title = script.title;
        jobs::set_job_title(ctx.job, fmt::format("Production: {}", base::first_scalars(script.title, job_title_chars)));
    }
    p.script = std::move(script);
    TRY(production::mark_stages_stale_from(p, "storyboard"));
    return finish_stage(ctx, "script", summary, false);
}

// Replaces the text of one section and keeps the rest of the script. It does not settle the video
// type again, and the script is untouched until the agent has answered and the section is found,
// so an error before that changes nothing.
Status rewrite_script_section_job(StageContext& ctx, std::string_view section_id,
                                  const std::optional<std::string>& instruction) {
    auto& p = ctx.production;
    if (!p.script) return fail(AppError::invalid("Script is missing."));
    auto agent =
        agents::stage_agent_context(run_quality_profile(ctx), job_info_logger(ctx.job), job_cancel_requested(ctx.job));
    auto text = TRY(agents::rewrite_script_section(agent, video_type_context(p), *p.script, section_id, instruction));

    auto& script = *p.script;
    auto section =
        std::find_if(script.sections.begin(), script.sections.end(), [&](const auto& s) { return s.id == section_id; });
    if (section == script.sections.end()) return fail(AppError::not_found("Section does not exist."));
    section->text = std::move(text);
    auto rate = voice_words_per_second(ctx);
    // Words divided by the speaking rate: 45 words at 2.5 words a second give 18 s. A rate of zero
    // or less gives 0 instead of a division by zero.
    section->est_sec = rate > 0 ? static_cast<double>(base::split_white(section->text).size()) / rate : 0.0;
    // Summed afresh from all sections, so the total matches them whatever the section's old
    // estimate was: 18, 20 and 22 s give 60 s. The target length stays as it is.
    script.estimated_sec = 0.0;
    for (const auto& s : script.sections) script.estimated_sec += s.est_sec;
    TRY(production::mark_stages_stale_from(p, "storyboard"));
    // This job does not go through finish_stage, so it has to save the new text and the stale
    // marks itself.
    save_pipeline_production(ctx);
    return {};
}

}  // namespace qb::pipeline
