// The calling convention of every agent: one context with the job's settings, its log, its
// cancel test and the gateway entry.
#include "agents/agents.hpp"

#include "jobs/jobs.hpp"

namespace qb::agents {

LlmEntry cloud_llm_entry() {
    return [](const llm::LlmRequest& request, const LogSink& log) {
        return llm::request_llm(request, [&log](std::string_view line) {
            if (log) log(line);
        });
    };
}

void AgentContext::say(std::string_view line) const {
    if (log) log(line);
}

Status AgentContext::check_cancel() const {
    if (cancel_requested && cancel_requested()) return fail(AppError::cancelled());
    return {};
}

Result<llm::LlmResponse> AgentContext::request(const llm::LlmRequest& request) const {
    // The cloud job cannot be stopped once submitted, so the test before sending is what keeps
    // a cancelled job from paying for another answer.
    TRY(check_cancel());
    if (!llm) return fail(AppError::other("No AI gateway is configured for this agent."));
    return llm(request, log);
}

AgentContext job_agent_context(const jobs::JobContext& job, settings::AppSettings settings) {
    AgentContext context;
    context.settings = std::move(settings);
    const auto* running = &job;
    context.log = [running](std::string_view line) { jobs::append_job_log(*running, "info", line); };
    context.cancel_requested = [running] { return running->cancel_requested(); };
    return context;
}

AgentContext stage_agent_context(settings::AppSettings settings, LogSink log, CancelTest cancel_requested) {
    AgentContext context;
    context.settings = std::move(settings);
    context.log = std::move(log);
    context.cancel_requested = std::move(cancel_requested);
    return context;
}

}  // namespace qb::agents
