// The account: profile, sessions, data export, deletion, wallet and ledger, usage, public
// prices, the cloud's cost estimate, and the health and voice catalogue paths.
#include "standin_internal.hpp"

#include <cmath>

#include <fmt/format.h>

namespace qb::standin {

namespace {

constexpr std::int64_t delete_code_ttl_sec = 600;
// The dollar value of one credit.
constexpr double credit_usd = 0.01;

ApiReply get_me(Call& c) {
    auto& a = c.account();
    return json_reply(200, Json{{"user", user_json(a)}, {"wallet", wallet_json(a)}});
}

ApiReply patch_me(Call& c) {
    if (!c.body.is_object() || !c.body.contains("displayName")) return invalid("displayName is required.");
    const auto& v = c.body["displayName"];
    std::optional<std::string> name;
    if (v.is_string()) {
        auto s = v.get<std::string>();
        auto first = s.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) name = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
        if (name && count_chars(*name) > 100) return invalid("The name can have at most 100 characters.");
    } else if (!v.is_null()) {
        return invalid("displayName must be text or null.");
    }
    auto& a = c.account();
    a.display_name = name;
    c.st().dirty = true;
    return json_reply(200, Json{{"user", user_json(a)}});
}

ApiReply post_delete_code(Call& c) {
    auto& r = send_account_code(c, c.account(), "delete", delete_code_ttl_sec);
    return json_reply(200, Json{{"requestId", r.id}, {"expiresAt", time_text(r.expires_ms)}});
}

ApiReply delete_me(Call& c) {
    auto request_id = text_field(c.body, "requestId");
    auto code = text_field(c.body, "code");
    if (!request_id || !code) return invalid("requestId and code are required.");
    auto& st = c.st();
    auto it = st.code_requests.find(*request_id);
    if (it == st.code_requests.end() || it->second.kind != "delete" || it->second.user_id != c.account_id ||
        it->second.closed || it->second.expires_ms <= now_ms()) {
        return invalid("The deletion code is not valid or has expired. Please ask for a new one.");
    }
    if (it->second.code != *code) {
        st.dirty = true;
        if (++it->second.failed_attempts >= max_code_attempts) it->second.closed = true;
        return invalid("The deletion code is not correct.");
    }
    it->second.closed = true;
    st.delete_account(c.account_id);
    return json_reply(200, Json{{"deleted", true}});
}

ApiReply get_sessions(Call& c) {
    Json items = Json::array();
    for (const auto& [id, s] : c.st().sessions) {
        if (s.user_id == c.account_id && !s.revoked) items.push_back(session_json(s, c.session_id));
    }
    return json_reply(200, Json{{"items", std::move(items)}});
}

ApiReply delete_session(Call& c) {
    auto it = c.st().sessions.find(c.req.captures.at(0));
    if (it == c.st().sessions.end() || it->second.user_id != c.account_id || it->second.revoked) {
        return error_reply(404, "not_found", "There is no such session.");
    }
    c.st().revoke_session(it->first);
    return empty_reply(204);
}

ApiReply post_sign_out_everywhere(Call& c) {
    int n = c.st().revoke_all_sessions(c.account_id);
    return json_reply(200, Json{{"signedOut", n}});
}

// The caller's ledger entries and jobs, newest first, with their sequence numbers for paging.
std::vector<std::pair<std::int64_t, Json>> ledger_items(Call& c) {
    std::vector<std::pair<std::int64_t, Json>> out;
    const auto& ledger = c.st().ledger;
    for (auto it = ledger.rbegin(); it != ledger.rend(); ++it) {
        if (it->user_id == c.account_id) out.emplace_back(it->seq, ledger_json(*it));
    }
    return out;
}

std::vector<const Job*> jobs_newest_first(Call& c) {
    std::vector<const Job*> out;
    for (const auto& [id, j] : c.st().jobs) {
        if (j.user_id == c.account_id) out.push_back(&j);
    }
    std::sort(out.begin(), out.end(), [](const Job* a, const Job* b) { return a->seq > b->seq; });
    return out;
}

ApiReply get_export(Call& c) {
    auto& a = c.account();
    Json sessions = Json::array();
    for (const auto& [id, s] : c.st().sessions) {
        if (s.user_id == a.id) sessions.push_back(session_json(s, c.session_id));
    }
    Json ledger = Json::array();
    for (auto& [seq, item] : ledger_items(c)) ledger.push_back(std::move(item));
    Json usage = Json::array();
    for (const auto* j : jobs_newest_first(c)) usage.push_back(usage_json(*j));
    return json_reply(200, Json{{"exportedAt", time_text(now_ms())},
                                {"user", user_json(a)},
                                {"wallet", wallet_json(a)},
                                {"sessions", std::move(sessions)},
                                {"ledger", std::move(ledger)},
                                {"usage", std::move(usage)}});
}

ApiReply get_wallet(Call& c) { return json_reply(200, Json{{"wallet", wallet_json(c.account())}}); }

ApiReply get_ledger(Call& c) { return paged(c.req, ledger_items(c)); }

ApiReply get_usage(Call& c) {
    auto production = c.req.query_value("productionId");
    std::vector<std::pair<std::int64_t, Json>> items;
    for (const auto* j : jobs_newest_first(c)) {
        if (production && !production->empty() && j->production_id != *production) continue;
        items.emplace_back(j->seq, usage_json(*j));
    }
    return paged(c.req, items);
}

ApiReply get_usage_productions(Call& c) {
    struct Sum {
        std::int64_t jobs = 0, credits = 0, first_ms = 0, last_ms = 0;
    };
    std::map<std::string, Sum> sums;
    for (const auto* j : jobs_newest_first(c)) {
        if (!j->production_id) continue;
        auto& s = sums[*j->production_id];
        if (s.jobs == 0 || j->created_ms < s.first_ms) s.first_ms = j->created_ms;
        if (s.jobs == 0 || j->created_ms > s.last_ms) s.last_ms = j->created_ms;
        ++s.jobs;
        s.credits += j->credits;
    }
    std::vector<std::pair<std::string, Sum>> ordered(sums.begin(), sums.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.second.last_ms > b.second.last_ms; });
    Json items = Json::array();
    for (const auto& [id, s] : ordered) {
        items.push_back(Json{{"productionId", id},
                             {"jobs", s.jobs},
                             {"firstAt", time_text(s.first_ms)},
                             {"lastAt", time_text(s.last_ms)},
                             {"credits", s.credits}});
    }
    return json_reply(200, Json{{"items", std::move(items)}});
}

ApiReply get_pricing(Call&) { return json_reply(200, Json{{"creditUsd", credit_usd}, {"currency", "USD"}}); }

// The cloud's estimate of a production run, in credits, step by step: what the studio's run of a
// video of that length submits, each job at the list price it is charged (the same prices), from
// the fewest jobs a run of any video type makes to the most. Text steps count their generations:
// research two (one with web search), the script two to four, the storyboard or shot list one
// or two, the choice of pictures and clips one to 0.9 a second, the reviews two to two and one
// per six seconds; pictures one per six seconds to one per 1.8 seconds; AI video up to the
// tier's clip budget; speech the narration's 15 characters a second to one request per two
// seconds; music only at the premium tier, when no licensed track fits.
ApiReply post_estimate(Call& c) {
    const auto& b = c.body;
    if (!b.is_object()) return invalid("The estimate request must be a JSON object.");
    if (text_field(b, "kind") != std::optional<std::string>("short")) return invalid("Unknown estimate kind.");
    double duration = 45;
    if (b.contains("durationSec")) {
        if (!b["durationSec"].is_number()) return invalid("durationSec must be a number.");
        duration = b["durationSec"].get<double>();
        if (!(duration > 0 && duration <= 3600)) return invalid("durationSec must be above 0 and at most 3600.");
    }
    std::string quality = "balanced";
    if (b.contains("quality")) {
        auto q = text_field(b, "quality");
        if (!q || (*q != "economy" && *q != "balanced" && *q != "premium")) return invalid("Unknown quality tier.");
        quality = *q;
    }
    if (b.contains("language") && !b["language"].is_string()) return invalid("language must be text.");
    std::string research = "quick";
    bool voice = true;
    if (b.contains("options")) {
        const auto& o = b["options"];
        if (!o.is_object()) return invalid("options must be an object.");
        if (auto r = text_field(o, "research")) research = *r;
        if (o.contains("voice")) {
            if (!o["voice"].is_boolean()) return invalid("options.voice must be true or false.");
            voice = o["voice"].get<bool>();
        }
    }

    const auto d = duration;
    const auto up = [](double v) { return static_cast<std::int64_t>(std::ceil(v)); };
    const auto text = text_credits(quality, false);
    const auto searched = text_credits(quality, true);
    // The AI video budget of the tier: none at economy, 0.2 USD balanced, 0.4 USD premium.
    const std::int64_t clip_budget = quality == "economy" ? 0 : quality == "premium" ? 40 : 20;
    struct Step {
        std::string name;
        std::int64_t low = 0;
        std::int64_t high = 0;
    };
    const std::vector<Step> steps = {
        {"research", research == "none" ? 0 : searched + text,
         research == "none"   ? 0
         : research == "deep" ? 2 * searched + 2 * text
                              : searched + text},
        {"script", 2 * text, 4 * text},
        {"storyboard", text, 2 * text},
        {"visuals", text, std::max<std::int64_t>(1, up(0.9 * d)) * text},
        {"aiImages", up(d / 6) * picture_credits(quality, true), up(d / 1.8) * picture_credits(quality, false)},
        {"aiVideo", 0, clip_budget},
        {"voice", voice ? speech_credits(static_cast<std::size_t>(15 * d)) : 0, voice ? up(d / 2) + 2 : 0},
        {"music", 0, quality == "premium" ? music_credits(quality) : 0},
        {"review", 2 * text, (2 + up(d / 6)) * text},
    };
    std::optional<std::set<std::string>> only;
    if (b.contains("stages") && !b["stages"].is_null()) {
        if (!b["stages"].is_array()) return invalid("stages must be an array of step names.");
        only.emplace();
        for (const auto& s : b["stages"]) {
            bool known = s.is_string() && std::any_of(steps.begin(), steps.end(),
                                                      [&](const auto& st) { return st.name == s.get<std::string>(); });
            if (!known)
                return invalid(fmt::format("Unknown step: {}", s.is_string() ? s.get<std::string>() : s.dump()));
            only->insert(s.get<std::string>());
        }
    }
    Json breakdown = Json::array();
    std::int64_t low = 0;
    std::int64_t expected = 0;
    std::int64_t high = 0;
    for (const auto& step : steps) {
        if (only && !only->count(step.name)) continue;
        // A line shows the middle of its range.
        const auto credits = (step.low + step.high + 1) / 2;
        low += step.low;
        high += step.high;
        if (credits <= 0) continue;
        expected += credits;
        breakdown.push_back(Json{{"step", step.name}, {"credits", credits}});
    }
    return json_reply(200, Json{{"credits", {{"min", low}, {"expected", expected}, {"max", high}}},
                                {"fixed", false},
                                {"breakdown", std::move(breakdown)}});
}

ApiReply get_voices(Call&) { return json_reply(200, voice_catalogue_json()); }

ApiReply get_health(Call&) { return json_reply(200, Json{{"status", "ok"}}); }

}  // namespace

std::vector<Route> account_routes() {
    return {
        {"GET", "/v1/me", Access::signed_in, get_me},
        {"PATCH", "/v1/me", Access::signed_in, patch_me},
        {"DELETE", "/v1/me", Access::signed_in, delete_me},
        {"GET", "/v1/me/sessions", Access::signed_in, get_sessions},
        {"DELETE", "/v1/me/sessions/{}", Access::signed_in, delete_session},
        {"GET", "/v1/me/export", Access::signed_in, get_export},
        {"POST", "/v1/me/delete-code", Access::signed_in, post_delete_code},
        {"POST", "/v1/me/sign-out-everywhere", Access::signed_in, post_sign_out_everywhere},
        {"GET", "/v1/wallet", Access::signed_in, get_wallet},
        {"GET", "/v1/wallet/ledger", Access::signed_in, get_ledger},
        {"GET", "/v1/usage", Access::signed_in, get_usage},
        {"GET", "/v1/usage/productions", Access::signed_in, get_usage_productions},
        {"GET", "/v1/pricing/public", Access::open, get_pricing},
        {"POST", "/v1/estimate", Access::signed_in, post_estimate},
        {"GET", "/v1/ai/voices", Access::signed_in, get_voices},
        {"GET", "/v1/health", Access::open, get_health},
    };
}

}  // namespace qb::standin
