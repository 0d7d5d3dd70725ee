// AI jobs: submission with idempotency keys and charges, polling through queued and running to
// an end, settling the wallet at the end, and the result files.
#include "standin_internal.hpp"

#include <fmt/format.h>

namespace qb::standin {

namespace {

// Serves the job endpoints: a POST route for each job kind, a poll by job id, and a file download.
// submit checks the request, reserves the price and stores a Job; finish brings that job to its
// end and settle books the outcome. A job scripted as "immediate" ends inside submit, while others
// move on by one count with each poll. The handlers work under c.lock, which finish gives up while
// a kind's handler runs and a repeated direct request gives up while it waits. After either, jobs
// must be looked up again, and generation tells whether a reset came in between.
bool is_final(std::string_view status) { return status == "succeeded" || status == "failed" || status == "cancelled"; }

// The result points into the list behind job_kinds() and is null when no kind has this path, so
// callers test it before use.
const JobKind* kind_for(std::string_view path) {
    for (const auto& k : job_kinds()) {
        if (k.path == path) return &k;
    }
    return nullptr;
}

Json job_view(const Job& j) {
    Json v = {{"jobId", j.id},
              {"status", j.status},
              {"task", j.task},
              {"quality", j.quality},
              {"price", j.price},
              {"createdAt", time_text(j.created_ms)},
              {"updatedAt", time_text(j.updated_ms)}};
    // A result is shown for a success alone, and an error needs a stored code: a job cancelled
    // without one shows just its status.
    if (j.status == "succeeded") v["result"] = j.result.value_or(Json(nullptr));
    if ((j.status == "failed" || j.status == "cancelled") && j.error_code) {
        v["error"] = Json{{"code", *j.error_code}, {"message", j.error_message}};
    }
    return v;
}

// Books the end of a job: a success consumes what was reserved, any other end returns it.
void settle(State& st, Job& j) {
    j.updated_ms = now_ms();
    st.dirty = true;
    auto* a = st.account(j.user_id);
    // With no account or a price of 0 there is nothing to book, but the job's credits still drop
    // to 0 unless it succeeded.
    if (!a || j.price == 0) {
        if (j.status != "succeeded") j.credits = 0;
        return;
    }
    const auto* kind = kind_for(j.path);
    std::string label(kind ? kind->label : j.task);
    // For a price of 5, submit booked -5 and 5. A success adds 0 and -5, leaving -5 and 0 in
    // total; any other end adds 5 and -5, leaving 0 and 0. Nothing here guards against a second
    // call, so a job must be settled once.
    if (j.status == "succeeded") {
        st.book(*a, "consume", label, 0, -j.price, j.production_id);
        a->lifetime_consumed += j.price;
    } else {
        st.book(*a, "release", fmt::format("Returned: {} ({})", label, j.status), j.price, -j.price, j.production_id);
        j.credits = 0;
    }
}

// Brings a job to the end its script names. A success runs the kind's handler with the state
// lock released, so that slow handlers do not stall other requests; gives false when the
// service was reset meanwhile and the job is gone.
bool finish(Call& c, const std::string& job_id) {
    // at() throws for an unknown id, so callers pass the id of a job they have just stored or
    // found.
    auto& j = c.st().jobs.at(job_id);
    const auto& script = j.script;
    if (script.outcome == "failed" || script.outcome == "cancelled") {
        j.status = script.outcome;
        j.error_code = script.error_code;
        j.error_message = script.error_message.empty()
                              ? fmt::format("The job was {} by the test script.", script.outcome)
                              : script.error_message;
        settle(c.st(), j);
        return true;
    }
    // A scripted result ends the job without running the handler or releasing the lock.
    if (script.result) {
        j.status = "succeeded";
        j.result = *script.result;
        settle(c.st(), j);
        return true;
    }
    const auto* kind = kind_for(j.path);
    // The handler gets its own copy of the body, because the job may be gone once the lock is
    // released.
    Json body = j.body;
    // While this is set, poll reports the job without starting a second finish, and a repeated
    // direct request waits.
    j.computing = true;
    auto generation = c.svc.generation;
    JobTools tools{c.svc.base_url, c.svc.files, j.variant, [&svc = c.svc](std::string_view line) { svc.say(line); },
                   c.svc.media_url};
    c.lock.unlock();
    // This failure stands when the kind is unknown or has no run function.
    Result<Json> out = fail(AppError::other("The job has no handler."));
    // An exception becomes a failed result, so the lock is taken again and the reservation
    // returned.
    try {
        if (kind && kind->run) out = kind->run(body, tools);
    } catch (const std::exception& e) {
        out = fail(AppError::other(e.what()));
    }
    c.lock.lock();
    // A repeat of this request may be waiting for its answer; it reads it once the lock is free.
    c.svc.job_computed.notify_all();
    // The references j and script may dangle by now, so the job is found anew by its id.
    auto it = c.st().jobs.find(job_id);
    if (c.svc.generation != generation || it == c.st().jobs.end()) return false;
    auto& done = it->second;
    done.computing = false;
    if (out) {
        done.status = "succeeded";
        done.result = std::move(*out);
    } else {
        done.status = "failed";
        done.error_code = "provider_unavailable";
        done.error_message = out.error().message();
        // The reason goes to the output too: the studio shows its users only that the provider failed.
        c.svc.say(fmt::format("job failed: {}: {}", done.path, done.error_message));
    }
    settle(c.st(), done);
    return true;
}

ApiReply reset_meanwhile() { return error_reply(503, "internal", "The stand-in was reset while the job ran."); }

ApiReply submit(Call& c, const JobKind& kind) {
    auto& st = c.st();
    if (st.config.require_verified_email && !c.account().email_verified) {
        return error_reply(403, "email_not_verified", "Please verify your e-mail address first.");
    }
    if (!kind.run) {
        return error_reply(501, "validation",
                           fmt::format("{} ({}) is not supported by the stand-in yet.", kind.label, kind.path));
    }
    if (!c.body.is_object()) return invalid("The request body must be a JSON object.");
    std::string quality = "balanced";
    if (c.body.contains("quality")) {
        auto q = text_field(c.body, "quality");
        if (!q || (*q != "economy" && *q != "balanced" && *q != "premium")) return invalid("Unknown quality tier.");
        quality = *q;
    }

    auto key = c.req.header("Idempotency-Key");
    // The path is part of the fingerprint, so one key used with the same body on two job kinds is
    // a conflict.
    auto fingerprint = fmt::format("{}\n{}", kind.path, compact(c.body));
    std::string key_slot;
    if (key) {
        if (key->empty() || key->size() > 200) return invalid("The Idempotency-Key must have 1 to 200 characters.");
        // The account id in the slot lets two accounts use the same key without meeting.
        key_slot = c.account_id + "\n" + *key;
        if (auto it = st.idempotency.find(key_slot); it != st.idempotency.end()) {
            if (it->second.fingerprint != fingerprint) {
                return error_reply(409, "idempotency_conflict",
                                   "This Idempotency-Key was already used for a different request.");
            }
            auto job_id = it->second.job_id;
            // A direct request answers with the job's result, so a repeat that arrives while the
            // first is still being computed (the studio sends identical searches of one job side
            // by side) waits for that result instead of reading a job without one.
            if (kind.mode == JobKind::Mode::direct) {
                auto generation = c.svc.generation;
                c.svc.job_computed.wait(c.lock, [&] {
                    auto jt = st.jobs.find(job_id);
                    return c.svc.generation != generation || jt == st.jobs.end() || !jt->second.computing;
                });
                if (c.svc.generation != generation) return reset_meanwhile();
            }
            // If the recorded job no longer exists, the request goes on as a new one and its
            // record is overwritten below.
            if (auto jt = st.jobs.find(job_id); jt != st.jobs.end()) {
                // The same request again: the same job, and nothing is charged a second time.
                const auto& j = jt->second;
                ApiReply r;
                if (kind.mode == JobKind::Mode::direct) {
                    r = j.status == "succeeded" ? json_reply(200, j.result.value_or(Json(nullptr)))
                                                : error_reply(503, "provider_unavailable", j.error_message);
                } else {
                    auto v = job_view(j);
                    v["credits"] = Json{{"charged", 0}, {"available", c.account().available}};
                    r = json_reply(200, std::move(v));
                }
                r.headers.emplace_back("Idempotent-Replayed", "true");
                return r;
            }
        }
    }

    // A kind without a price function is free.
    auto price = kind.price ? kind.price(c.body) : Result<std::int64_t>(0);
    if (!price) {
        // A provider that cannot work (its model is missing) is the service's failure.
        if (price.error().kind() == ErrorKind::Tool)
            return error_reply(503, "provider_unavailable", price.error().message());
        return invalid(price.error().message());
    }
    auto& a = c.account();
    if (a.available < *price) {
        return error_reply(
            402, "insufficient_credits",
            fmt::format("Not enough credit: this costs {} credits and {} are available.", *price, a.available));
    }

    // The refusals are all behind us here, so a rejected request does not use up a queued script
    // or answer.
    JobScript script;
    if (kind.mode == JobKind::Mode::direct) {
        script.outcome = "immediate";
    } else if (!c.svc.controls.job_scripts.empty()) {
        script = std::move(c.svc.controls.job_scripts.front());
        c.svc.controls.job_scripts.pop_front();
    }
    // A result already in the script wins over a queued answer, and a variant is taken only when
    // neither gave a result.
    if (!script.result && kind.take_queued_answer) script.result = kind.take_queued_answer(c.svc.controls, c.body);
    auto variant = !script.result && kind.take_variant ? kind.take_variant(c.svc.controls, c.body) : std::string();

    Job j;
    j.id = st.next_id("job");
    j.seq = st.counters["job"];
    j.user_id = c.account_id;
    j.path = std::string(kind.path);
    j.task = std::string(kind.task);
    j.quality = quality;
    // An empty or overlong production id is dropped silently; the job is still accepted.
    if (auto p = c.req.header("X-Production-Id"); p && !p->empty() && p->size() <= 200) j.production_id = *p;
    j.body = c.body;
    j.price = j.credits = *price;
    j.created_ms = j.updated_ms = now_ms();
    j.script = std::move(script);
    j.variant = std::move(variant);
    j.status = j.script.queued_polls > 0 ? "queued" : "running";
    if (*price > 0) st.book(a, "reserve", fmt::format("Reserved: {}", kind.label), -*price, *price, j.production_id);
    // The id is copied first because the next line moves j away.
    auto id = j.id;
    st.jobs[id] = std::move(j);
    // The key is recorded before finish releases the lock, so a repeat arriving meanwhile finds
    // this job instead of being charged again.
    if (key) st.idempotency[key_slot] = IdempotencyRecord{fingerprint, id};
    st.dirty = true;

    // When finish gives false the job may be gone, so the at() below must not be reached. From
    // here the state is read through c.st() again, not through a, which may be stale.
    if (c.st().jobs.at(id).script.outcome == "immediate" && !finish(c, id)) return reset_meanwhile();
    const auto& job = c.st().jobs.at(id);
    if (kind.mode == JobKind::Mode::direct) {
        return job.status == "succeeded" ? json_reply(200, job.result.value_or(Json(nullptr)))
                                         : error_reply(503, "provider_unavailable", job.error_message);
    }
    auto v = job_view(job);
    const auto* payer = c.st().account(c.account_id);
    v["credits"] = Json{{"charged", *price}, {"available", payer ? payer->available : 0}};
    return json_reply(is_final(job.status) ? 200 : 202, std::move(v));
}

ApiReply poll(Call& c) {
    auto id = c.req.captures.at(0);
    auto it = c.st().jobs.find(id);
    // Another user's job gets the same answer as a missing one.
    if (it == c.st().jobs.end() || it->second.user_id != c.account_id) {
        return error_reply(404, "not_found", "There is no such job.");
    }
    auto& j = it->second;
    // An ended job is not counted or settled again, and one being computed keeps its state until
    // its handler returns.
    if (is_final(j.status) || j.computing) return json_reply(200, job_view(j));
    ++j.polls;
    j.updated_ms = now_ms();
    c.st().dirty = true;
    const auto& s = j.script;
    // With queued_polls 2 and running_polls 1, the first poll gives "queued" (1 < 2), the second
    // "running" (2 < 3) and the third calls finish. With both at 0 the first poll ends the job.
    // "never" still passes through its queued polls, then stays running.
    if (j.polls < s.queued_polls) {
        j.status = "queued";
    } else if (s.outcome == "never" || j.polls < s.queued_polls + s.running_polls) {
        j.status = "running";
    } else if (!finish(c, id)) {
        return reset_meanwhile();
    }
    // finish may have released the lock, so the job is looked up again rather than read through j.
    return json_reply(200, job_view(c.st().jobs.at(id)));
}

ApiReply get_file(Call& c) {
    auto file = c.svc.files.get(c.req.captures.at(0));
    if (!file) return error_reply(404, "not_found", "There is no such file.");
    ApiReply r;
    r.raw = std::move(file->first);
    r.content_type = std::move(file->second);
    return r;
}

}  // namespace

std::vector<Route> job_routes() {
    std::vector<Route> routes;
    for (const auto& kind : job_kinds()) {
        // The lambda keeps a reference to kind, so the list behind job_kinds() must outlive the
        // routes.
        routes.push_back(
            {"POST", std::string(kind.path), Access::signed_in, [&kind](Call& c) { return submit(c, kind); }});
    }
    // The {} in the path supplies captures.at(0), which poll and get_file read.
    routes.push_back({"GET", "/v1/jobs/{}", Access::signed_in, poll});
    routes.push_back({"GET", "/files/{}", Access::open, get_file});
    return routes;
}

}  // namespace qb::standin
