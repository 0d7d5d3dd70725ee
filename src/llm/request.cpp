// The gateway of every AI text request: the role table, the request body of the cloud's text job
// and the call itself with its sign-in check, disk cache and JSON check.
#include "llm/llm.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "base/base.hpp"

namespace qb::llm {

namespace {

struct RoleInfo {
    LlmRole role;
    std::string_view name;
    std::string_view purpose;
    bool cached;
};

// One row per role, in declaration order; the service chooses the model by purpose and tier.
constexpr std::array<RoleInfo, 20> roles = {{
    {LlmRole::research, "research", "research", true},
    {LlmRole::script, "script", "script", false},
    {LlmRole::storyboard, "storyboard", "storyboard", false},
    {LlmRole::director, "director", "director", true},
    {LlmRole::editor, "editor", "editor", false},
    {LlmRole::review, "review", "review", false},
    {LlmRole::judge, "judge", "review", true},
    {LlmRole::motion, "motion", "storyboard", false},
    {LlmRole::retention, "retention", "review", false},
    {LlmRole::storyboard_fix, "storyboard_fix", "storyboard", false},
    {LlmRole::style_bible, "style_bible", "director", false},
    {LlmRole::coherence, "coherence", "review", true},
    {LlmRole::research_search, "research_search", "research", true},
    {LlmRole::script_fix, "script_fix", "script", false},
    {LlmRole::polish, "polish", "review", false},
    {LlmRole::clipper, "clipper", "editor", false},
    {LlmRole::autoedit, "autoedit", "editor", false},
    {LlmRole::bespoke, "bespoke", "storyboard", false},
    {LlmRole::script_critique, "script_critique", "script", false},
    {LlmRole::see_stills, "see_stills", "review", true},
}};

constexpr std::array<LlmRole, roles.size()> role_list = [] {
    std::array<LlmRole, roles.size()> out{};
    for (std::size_t i = 0; i < roles.size(); ++i) out[i] = roles[i].role;
    return out;
}();

const RoleInfo& info(LlmRole role) {
    auto index = static_cast<std::size_t>(role);
    return index < roles.size() ? roles[index] : roles[0];
}

// The thread's tier as a text of its own, because the scope it came from may change.
std::string tier_now() { return std::string(cloud::current_quality_tier()); }

}  // namespace

std::span<const LlmRole> all_llm_roles() { return role_list; }
std::string_view role_name(LlmRole role) { return info(role).name; }
std::string_view role_purpose(LlmRole role) { return info(role).purpose; }
bool role_is_cached(LlmRole role) { return info(role).cached; }

LlmPart LlmPart::text(std::string text) { return LlmPart{Text{std::move(text)}}; }
LlmPart LlmPart::image_url(std::string url) { return LlmPart{ImageUrl{std::move(url)}}; }
LlmPart LlmPart::inline_image(std::string media_type, std::string base64) {
    return LlmPart{InlineImage{std::move(media_type), std::move(base64)}};
}

std::string remove_cache_markers(std::string_view system) {
    static constexpr std::string_view enclosed = "\n<<cache>>\n";
    std::string out;
    out.reserve(system.size());
    std::size_t pos = 0;
    while (true) {
        auto hit = system.find(enclosed, pos);
        if (hit == std::string_view::npos) break;
        out.append(system.substr(pos, hit - pos));
        out.push_back('\n');
        // The search goes on after the consumed line feed, so a marker right behind this one
        // lacks its leading line feed and stays.
        pos = hit + enclosed.size();
    }
    out.append(system.substr(pos));
    return out;
}

nlohmann::json build_llm_parts(const std::vector<LlmPart>& parts) {
    auto out = nlohmann::json::array();
    for (const auto& part : parts) {
        if (const auto* text = std::get_if<LlmPart::Text>(&part.value)) {
            out.push_back({{"text", text->text}, {"type", "text"}});
        } else if (const auto* url = std::get_if<LlmPart::ImageUrl>(&part.value)) {
            out.push_back({{"type", "imageUrl"}, {"url", url->url}});
        } else if (const auto* image = std::get_if<LlmPart::InlineImage>(&part.value)) {
            out.push_back({{"type", "imageUrl"}, {"url", "data:" + image->media_type + ";base64," + image->base64}});
        }
    }
    return out;
}

nlohmann::json build_llm_body(const LlmRequest& request, std::string_view tier) {
    // nlohmann's objects keep their keys sorted, which is the order the body must have.
    nlohmann::json body = nlohmann::json::object();
    body["maxTokens"] = request.max_tokens;
    body["parts"] = build_llm_parts(request.parts);
    body["purpose"] = role_purpose(request.role);
    body["quality"] = tier;
    if (request.schema) body["schema"] = request.schema->get();
    body["system"] = remove_cache_markers(request.system);
    if (request.web_search) body["webSearch"] = {{"maxUses", *request.web_search}};
    return body;
}

Result<LlmResponse> request_llm(cloud::CloudSession& session, LlmCache& cache, const LlmRequest& request,
                                const cloud::CloudProgress& progress) {
    // Checked before the cache too: answers on disk are no reason to work signed out.
    if (!session.is_signed_in()) return fail(AppError::invalid(std::string(sign_in_text)));
    auto tier = tier_now();

    std::optional<std::string> key;
    // The same request answered moments ago is a caller asking again (the answer did not do):
    // it must become a new cloud job, not the replay of the finished one.
    std::string repeat;
    if (role_is_cached(request.role)) {
        // A key that cannot be made (a schema that cannot be written) only means no caching.
        if (auto made = llm_cache_key(request, tier)) {
            key = std::move(*made);
            if (cache.recently_answered(*key)) repeat = base::new_uuid();
            if (auto hit = cache.lookup(*key, request.role, progress)) return std::move(*hit);
        }
    }

    auto body = build_llm_body(request, tier);
    auto result = TRY(cloud::run_cloud_job(session, "/v1/ai/llm", body, progress, repeat));
    auto response = read_llm_result(result);
    if (request.schema && !response.json) {
        response.json = parse_json_answer(response.text);
        if (!response.json) return fail(AppError::other(std::string(no_json_text)));
    }
    if (key) cache.store(*key, response);
    return response;
}

Result<LlmResponse> request_llm(const LlmRequest& request, const cloud::CloudProgress& progress) {
    auto session = cloud::cloud_session();
    return request_llm(*session, llm_cache(), request, progress);
}

void forget_cached_answer(const LlmRequest& request) {
    if (!role_is_cached(request.role)) return;
    if (auto key = llm_cache_key(request, tier_now())) llm_cache().forget(*key);
}

}  // namespace qb::llm
