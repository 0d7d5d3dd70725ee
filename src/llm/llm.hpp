// Module llm/ (services): every AI text request, its cache and the reading of its answer.
//
// The one entry of every AI text request: roles and their purposes, the request body sent to the
// cloud's text job, the disk cache of answers for the roles whose answers repeat, and the reading
// of the answer (text, JSON answer, cited web sources).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "cloud/cloud.hpp"
#include "json/json.hpp"

namespace qb::llm {

// ---------------------------------------------------------------- roles

// Who asks; the name keys the disk cache, the purpose is what the service receives.
enum class LlmRole {
    research,
    script,
    storyboard,
    director,
    editor,
    review,
    judge,
    motion,
    retention,
    storyboard_fix,
    style_bible,
    coherence,
    research_search,
    script_fix,
    polish,
    clipper,
    autoedit,
    bespoke,
    script_critique,
    see_stills,
};

// Every role, in declaration order.
std::span<const LlmRole> all_llm_roles();
// The role's name: "research", "storyboard_fix", ...
std::string_view role_name(LlmRole role);
// The purpose sent for the role: one of "research", "script", "storyboard", "director", "editor",
// "review".
std::string_view role_purpose(LlmRole role);
// True for the roles whose answers the disk cache keeps.
bool role_is_cached(LlmRole role);

// ---------------------------------------------------------------- requests

// One piece of the user message.
struct LlmPart {
    // Plain text.
    struct Text {
        std::string text;
    };
    // A picture by address, sent unchanged.
    struct ImageUrl {
        std::string url;
    };
    // A picture carried in the request: its media type ("image/jpeg") and its bytes as Base64.
    struct InlineImage {
        std::string media_type;
        std::string base64;
    };
    std::variant<Text, ImageUrl, InlineImage> value;

    // A text part.
    static LlmPart text(std::string text);
    // A picture address.
    static LlmPart image_url(std::string url);
    // An inline picture.
    static LlmPart inline_image(std::string media_type, std::string base64);
};

// What a caller asks for.
struct LlmRequest {
    LlmRole role = LlmRole::research;
    // The system prompt; a line holding only "<<cache>>" separates its fixed part from the rest.
    std::string system;
    std::vector<LlmPart> parts;
    // The JSON schema the answer must follow; absent for free-text answers.
    std::optional<json::Any> schema;
    std::uint32_t max_tokens = 0;
    // When present, web search is allowed, at most this many searches.
    std::optional<std::uint32_t> web_search;
};

// The marker line that agents put between the fixed and the changing part of a system prompt.
inline constexpr std::string_view cache_marker = "<<cache>>";

// The system prompt as sent: every "\n<<cache>>\n", searched left to right without overlap,
// becomes one "\n"; a marker not enclosed by line feeds stays.
std::string remove_cache_markers(std::string_view system);
// The "parts" array of the request body, one object per part in order.
nlohmann::json build_llm_parts(const std::vector<LlmPart>& parts);
// The whole request body for the given quality tier (members in ascending key order).
nlohmann::json build_llm_body(const LlmRequest& request, std::string_view tier);

// ---------------------------------------------------------------- answers

// One page the model cited.
struct WebSource {
    std::string title;
    std::string url;
    bool operator==(const WebSource&) const = default;
};
QB_JSON_RECORD(WebSource);

// The answer of one call.
struct LlmResponse {
    // The answer as text; empty when the service gave none.
    std::string text;
    // The structured answer; absent when none came or none was found.
    std::optional<json::Any> json;
    // Pages the model cited, in the service's order.
    std::vector<WebSource> web_sources;
    // "quillbay" for every cloud answer.
    std::string provider;
    // "cloud" for every cloud answer.
    std::string model;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t cache_read_tokens = 0;
    std::uint64_t cache_write_tokens = 0;
    std::uint64_t web_search_uses = 0;
    bool operator==(const LlmResponse&) const = default;
};

// The provider and model named in every cloud answer.
inline constexpr std::string_view cloud_provider = "quillbay";
inline constexpr std::string_view cloud_model = "cloud";
// The failure of a schema request whose answer holds no JSON.
inline constexpr std::string_view no_json_text = "AI did not return valid JSON.";
// The failure of every call while nobody is signed in.
inline constexpr std::string_view sign_in_text =
    "Sign in to your ORVANTE account (top right) – AI production runs through ORVANTE Cloud.";

// The answer in a job result: "text", a non-null "json" and the "webSources" with a text "url";
// wrong types read as empty. Never fails.
LlmResponse read_llm_result(const nlohmann::json& result);
// The JSON value in an answer text: the whole trimmed text, or else the slice from the first "{"
// or "[" to the last "}" or "]"; nothing when neither parses.
std::optional<json::Any> parse_json_answer(std::string_view text);

// ---------------------------------------------------------------- disk cache

// The environment variable that moves the cache folder.
inline constexpr std::string_view cache_dir_variable = "QUILLBAY_LLM_CACHE_DIR";
// Files older than this are deleted when looked up, and at start.
inline constexpr std::int64_t cache_max_age_sec = 14 * 86400;
// A request answered less than this ago in this run goes to the service again.
inline constexpr std::int64_t recent_answer_sec = 600;

// The bytes the cache key digests: length-prefixed fields (8-byte little-endian lengths) of the
// version, role, mode, tier, system prompt, parts, schema, token limit and web-search limit.
// Calls `sink` once per piece, so large inline pictures are never copied into one string.
Status feed_cache_key(const LlmRequest& request, std::string_view tier,
                      const std::function<void(std::string_view bytes)>& sink);
// The cache key: 64 lower-case hex digits of SHA-256 over those bytes.
Result<std::string> llm_cache_key(const LlmRequest& request, std::string_view tier);

// The clocks of the cache: monotonic for the recent answers, wall time for file ages.
struct LlmCacheClock {
    std::function<std::chrono::steady_clock::time_point()> monotonic_now;
    std::function<std::chrono::system_clock::time_point()> wall_now;

    // The real clocks.
    static LlmCacheClock real();
};

// The folder of the cache files: QUILLBAY_LLM_CACHE_DIR when set, else "llm-cache" in the
// application data folder; read anew on every call.
Result<std::filesystem::path> llm_cache_dir();

// Removes from the cache folder `dir` every answer older than cache_max_age_sec at `now`, and
// the temporary files of writes cut off more than a day ago; a file dated after `now` stays, and
// so does every file whose name is not of the cache's own form (a key's answer or its write).
// Answers the number of files removed. Run at start, so that answers nobody asks for again go.
std::size_t remove_expired_answers(const std::filesystem::path& dir, std::chrono::system_clock::time_point now);

// The answers kept on disk, one file per key, and the keys answered recently in this run.
// Safe from many threads: the map of recent keys has its own lock, held only briefly.
class LlmCache {
public:
    explicit LlmCache(LlmCacheClock clock = LlmCacheClock::real());

    // A stored answer that may be served, with the cache line on `progress`; nothing when the
    // request must go to the service. Never fails.
    std::optional<LlmResponse> lookup(const std::string& key, LlmRole role, const cloud::CloudProgress& progress);
    // Records the key and, unless the answer is empty, stores it. Never fails.
    void store(const std::string& key, const LlmResponse& response);
    // Deletes the stored answer of the key, so that a reply its caller rejected is never served
    // again; the key stays recorded as answered. Never fails.
    void forget(const std::string& key);

    // True when the key was answered less than 600 s ago.
    bool recently_answered(const std::string& key);
    // Drops keys answered 600 s ago or earlier, then notes the key as answered now.
    void record(const std::string& key);

private:
    LlmCacheClock clock_;
    std::mutex mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point> recent_;
};

// The process-wide cache.
LlmCache& llm_cache();

// ---------------------------------------------------------------- the gateway

// One AI text request: the sign-in check, the disk cache for cached roles, the cloud job
// "/v1/ai/llm", the reading of its result and the JSON check for schema requests. Blocks for as
// long as the cloud job runs; safe from many threads.
Result<LlmResponse> request_llm(cloud::CloudSession& session, LlmCache& cache, const LlmRequest& request,
                                const cloud::CloudProgress& progress);
// The same with the process-wide session and cache.
Result<LlmResponse> request_llm(const LlmRequest& request, const cloud::CloudProgress& progress);
// Drops the process-wide cache's stored answer of this request (at the calling thread's tier),
// for a caller that found the answer unusable. Never fails.
void forget_cached_answer(const LlmRequest& request);

}  // namespace qb::llm
