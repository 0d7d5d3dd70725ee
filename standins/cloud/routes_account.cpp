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

// How a production run makes its pictures, as the studio chooses from the video's settings: the
// film-shot road (a visual plan, then a shot picked and checked for every few seconds), the film
// road of the top list and the motivation video (a style bible, one shot list, a few film stills,
// the proofreading of graphic texts and a coherence check), or the mixed road of stock footage,
// pictures and graphics.
enum class PictureRoad { shots, film, mixed };

// What a typical run of one road charges, step by step, in credits: the figures the studio's runs
// of every video type come to, each job at its list price. Text steps count their generations
// (research one with and one without web search, the script about 2.2, one storyboard or shot
// list, the shot choice 0.75 a second on the film-shot road and 0.3 at the economy tier, whose
// checks are fewer, the reviews 2.5 or, with the film road's extra checks, 4); pictures 0.38 a
// second on the film-shot road and 0.25 on the film road, drafts at one credit; AI video one clip
// at the balanced tier and two at the premium tier; speech one request a scene, a scene about
// every three seconds; music once at the premium tier.
struct Step {
    std::string name;
    double credits = 0.0;
};

std::vector<Step> typical_run(PictureRoad road, std::string_view quality, std::string_view research, bool voice,
                              double d) {
    const double text = static_cast<double>(text_credits(quality, false));
    const double searched = static_cast<double>(text_credits(quality, true));
    const bool shots = road != PictureRoad::film;
    const double clips = quality == "economy" ? 0.0 : quality == "premium" ? 2.0 : 1.0;
    return {
        {"research", research == "none"   ? 0.0
                     : research == "deep" ? 2 * (searched + text)
                                          : searched + text},
        {"script", 2.2 * text},
        {"storyboard", text},
        {"visuals", shots ? (quality == "economy" ? 0.3 : 0.75) * d * text : text},
        {"aiImages", (shots ? 0.38 : 0.25) * d * static_cast<double>(picture_credits(quality, true))},
        // A clip of three to four seconds.
        {"aiVideo", clips * 3.4 * static_cast<double>(clip_credits(1.0))},
        {"voice", voice ? std::max(static_cast<double>(speech_credits(static_cast<std::size_t>(15 * d))), d / 3) : 0.0},
        {"music", quality == "premium" ? static_cast<double>(music_credits(quality)) : 0.0},
        {"review", (shots ? 2.5 : 4.0) * text},
    };
}

// The band a run's charge keeps around the typical figure: the runs of every video type at one
// setting come within 0.83 and 1.13 of it (a scene more or less, a second look at a shot).
constexpr double low_share = 0.72;
constexpr double high_share = 1.4;
// A video in the mixed look has no measured runs: its band is the film-shot road's, wider.
constexpr double mixed_low_share = 0.5;
constexpr double mixed_high_share = 1.6;

// The cloud's estimate of a production run, in credits, step by step, from what the request says
// of the video: its length, tier, research and voice, and its type and look, which decide the
// picture road. The expected figure is the typical run's, each line the typical credits of its
// step; the minimum and the maximum the band around it. A type left to the studio ("auto", or
// none given) may take either cinematic road: its band runs from the film road's low end to the
// film-shot road's high end. The style is read but prices nothing of its own: its pace changes
// only the film road's few one-credit stills, which the band holds.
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
    for (const char* key : {"language", "videoType", "visualMode", "styleId"})
        if (b.contains(key) && !b[key].is_string()) return invalid(fmt::format("{} must be text.", key));
    const auto video_type = text_field(b, "videoType").value_or("auto");
    // The video is cinematic unless its look is "mixed", as the studio reads the setting.
    const bool mixed = text_field(b, "visualMode") == std::optional<std::string>("mixed");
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

    const bool film_type = video_type == "top_list" || video_type == "motivation";
    const bool open_type = video_type == "auto" || video_type.empty();
    const PictureRoad road = mixed ? PictureRoad::mixed : film_type ? PictureRoad::film : PictureRoad::shots;
    const auto steps = typical_run(road, quality, research, voice, duration);
    // The cheaper road an open type may still take.
    const auto film_steps = typical_run(PictureRoad::film, quality, research, voice, duration);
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
    std::int64_t expected = 0;
    double cheapest = 0.0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (only && !only->count(steps[i].name)) continue;
        cheapest += open_type && road == PictureRoad::shots ? film_steps[i].credits : steps[i].credits;
        const auto credits = static_cast<std::int64_t>(std::llround(steps[i].credits));
        if (credits <= 0) continue;
        expected += credits;
        breakdown.push_back(Json{{"step", steps[i].name}, {"credits", credits}});
    }
    const auto low = std::llround((mixed ? mixed_low_share : low_share) * cheapest);
    const auto high = std::llround((mixed ? mixed_high_share : high_share) * static_cast<double>(expected));
    return json_reply(200, Json{{"credits",
                                 {{"min", static_cast<std::int64_t>(low)},
                                  {"expected", expected},
                                  {"max", static_cast<std::int64_t>(high)}}},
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
