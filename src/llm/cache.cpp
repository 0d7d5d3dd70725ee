// The disk cache of AI answers: the key over length-prefixed request fields, one JSON file per
// answer kept for 14 days, and the map of keys answered in the last ten minutes of this run,
// whose repeats go to the service again so that a retried request can get a fresh answer.
#include "llm/llm.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"
#include "state/app_state.hpp"

namespace qb::llm {

namespace {

// The cache file record; the writer writes all seven keys in this order.
struct Stored {
    std::string text;
    std::optional<json::Any> json;
    std::vector<WebSource> web_sources;
    std::string provider;
    std::string model;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
};
QB_JSON_RECORD(Stored);
QB_JSON_RECORD(Stored) {
    static constexpr json::Field fields[] = {
        json::field<&Stored::text>("text"),
        json::field<&Stored::json>("json"),
        json::field<&Stored::web_sources>("web_sources"),
        json::field<&Stored::provider>("provider"),
        json::field<&Stored::model>("model"),
        json::field<&Stored::input_tokens>("input_tokens"),
        json::field<&Stored::output_tokens>("output_tokens"),
    };
    return {"Stored", fields};
}

// One SHA-256 computation fed piece by piece.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) ctx_.reset();
    }
    void update(std::string_view bytes) {
        if (ctx_ && !bytes.empty() && EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) ctx_.reset();
    }
    Result<std::string> hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (!ctx_ || EVP_DigestFinal_ex(ctx_.get(), digest, &size) != 1)
            return fail(AppError::other("SHA-256 is not available."));
        return base::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), size));
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

std::int64_t whole_seconds(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

Status feed_cache_key(const LlmRequest& request, std::string_view tier,
                      const std::function<void(std::string_view bytes)>& sink) {
    auto field = [&](std::string_view bytes) {
        auto length = static_cast<std::uint64_t>(bytes.size());
        char prefix[8];
        for (int i = 0; i < 8; ++i) prefix[i] = static_cast<char>((length >> (8 * i)) & 0xff);
        sink(std::string_view(prefix, sizeof prefix));
        sink(bytes);
    };
    field("llm-cache-v1");
    field(role_name(request.role));
    field("cloud");
    field(tier);
    field(request.system);
    for (const auto& part : request.parts) {
        if (const auto* text = std::get_if<LlmPart::Text>(&part.value)) {
            field("t");
            field(text->text);
        } else if (const auto* url = std::get_if<LlmPart::ImageUrl>(&part.value)) {
            field("u");
            field(url->url);
        } else if (const auto* image = std::get_if<LlmPart::InlineImage>(&part.value)) {
            field("i");
            field(image->media_type);
            field(image->base64);
        }
    }
    if (request.schema) {
        field(TRY(json::write_compact(request.schema->get())));
    } else {
        field("");
    }
    field(std::to_string(request.max_tokens));
    field(request.web_search ? std::to_string(*request.web_search) : std::string());
    return {};
}

Result<std::string> llm_cache_key(const LlmRequest& request, std::string_view tier) {
    Sha256 sha;
    TRY(feed_cache_key(request, tier, [&](std::string_view bytes) { sha.update(bytes); }));
    return sha.hex();
}

LlmCacheClock LlmCacheClock::real() {
    return LlmCacheClock{[] { return std::chrono::steady_clock::now(); },
                         [] { return std::chrono::system_clock::now(); }};
}

Result<std::filesystem::path> llm_cache_dir() {
    // Read on every call, so that a test or a developer can move the cache while running.
    if (const char* value = std::getenv(std::string(cache_dir_variable).c_str()); value && *value)
        return std::filesystem::path(value);
    if (auto state = global_app_state()) return state->data_dir / "llm-cache";
    return TRY(platform::app_data_dir()) / "llm-cache";
}

LlmCache::LlmCache(LlmCacheClock clock) : clock_(std::move(clock)) {}

bool LlmCache::recently_answered(const std::string& key) {
    auto now = clock_.monotonic_now();
    std::lock_guard lock(mutex_);
    auto it = recent_.find(key);
    return it != recent_.end() && whole_seconds(now - it->second) < recent_answer_sec;
}

void LlmCache::record(const std::string& key) {
    auto now = clock_.monotonic_now();
    std::lock_guard lock(mutex_);
    std::erase_if(recent_, [&](const auto& entry) { return whole_seconds(now - entry.second) >= recent_answer_sec; });
    recent_[key] = now;
}

std::optional<LlmResponse> LlmCache::lookup(const std::string& key, LlmRole role,
                                            const cloud::CloudProgress& progress) {
    if (recently_answered(key)) return std::nullopt;
    auto dir = llm_cache_dir();
    if (!dir) return std::nullopt;
    auto path = *dir / (key + ".json");

    std::error_code ec;
    auto file_time = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    auto modified = std::chrono::file_clock::to_sys(file_time);
    auto now = clock_.wall_now();
    // A file from the future says the clock was wrong when it was written; leave it alone.
    if (modified > now) return std::nullopt;
    auto age_sec = whole_seconds(now - modified);
    if (age_sec > cache_max_age_sec) {
        std::filesystem::remove(path, ec);
        return std::nullopt;
    }

    auto text = base::read_file(path);
    if (!text) return std::nullopt;
    auto stored = json::read_text<Stored>(*text);
    // A damaged file stays; the next store of its key replaces it.
    if (!stored) return std::nullopt;

    record(key);
    if (progress) {
        progress(
            fmt::format("AI {} reused from the result cache – no cost (same request answered {} h ago, {}, "
                        "input {} / output {} tokens saved)",
                        role_name(role), age_sec / 3600, stored->model, stored->input_tokens, stored->output_tokens));
    }
    LlmResponse out;
    out.text = std::move(stored->text);
    out.json = std::move(stored->json);
    out.web_sources = std::move(stored->web_sources);
    out.provider = std::move(stored->provider);
    out.model = std::move(stored->model);
    out.input_tokens = stored->input_tokens;
    out.output_tokens = stored->output_tokens;
    return out;
}

void LlmCache::store(const std::string& key, const LlmResponse& response) {
    record(key);
    if (base::trim(response.text).empty() && !response.json) return;
    auto dir = llm_cache_dir();
    if (!dir) return;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return;
    Stored stored{
        response.text,         response.json,
        response.web_sources,  response.provider,
        response.model,        response.input_tokens + response.cache_read_tokens + response.cache_write_tokens,
        response.output_tokens};
    auto text = json::write_compact(stored);
    if (!text) return;
    // A temporary name unique to this writer, then a rename: readers see the old file or the
    // new one, and two stores of one key at once cannot mix their bytes. Failures are silent.
    (void)base::write_file_atomic(*dir / (key + ".json"), *text);
}

void LlmCache::forget(const std::string& key) {
    auto dir = llm_cache_dir();
    if (!dir) return;
    std::error_code ec;
    std::filesystem::remove(*dir / (key + ".json"), ec);
}

namespace {

bool is_lower_hex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The two kinds of file the cache writes: an answer "<key>.json" and the temporary name of a
// write under way, ".<key>.json.<12 hex>.tmp". The folder is one a setting may point anywhere,
// so a file of any other name is somebody else's and stays.
enum class CacheFileKind { answer, temporary, other };

CacheFileKind cache_file_kind(std::string_view name) {
    constexpr std::size_t key_length = 64;
    constexpr std::string_view answer_suffix = ".json";
    if (name.size() == key_length + answer_suffix.size() && name.ends_with(answer_suffix) &&
        is_lower_hex(name.substr(0, key_length), key_length))
        return CacheFileKind::answer;
    constexpr std::size_t tag_length = 12;
    constexpr std::string_view temporary_suffix = ".tmp";
    if (name.size() == 1 + key_length + answer_suffix.size() + 1 + tag_length + temporary_suffix.size() &&
        name.front() == '.' && name.ends_with(temporary_suffix) &&
        is_lower_hex(name.substr(1, key_length), key_length) &&
        name.substr(1 + key_length, answer_suffix.size() + 1) == ".json." &&
        is_lower_hex(name.substr(1 + key_length + answer_suffix.size() + 1, tag_length), tag_length))
        return CacheFileKind::temporary;
    return CacheFileKind::other;
}

}  // namespace

std::size_t remove_expired_answers(const std::filesystem::path& dir, std::chrono::system_clock::time_point now) {
    constexpr std::int64_t temporary_max_age_sec = 86400;
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
        auto written = it->last_write_time(entry_ec);
        if (entry_ec) continue;
        auto modified = std::chrono::file_clock::to_sys(written);
        if (modified > now) continue;
        auto age_sec = whole_seconds(now - modified);
        auto kind = cache_file_kind(it->path().filename().string());
        if (kind == CacheFileKind::other) continue;
        if (age_sec <= (kind == CacheFileKind::answer ? cache_max_age_sec : temporary_max_age_sec)) continue;
        if (std::filesystem::remove(it->path(), entry_ec) && !entry_ec) ++removed;
    }
    return removed;
}

LlmCache& llm_cache() {
    static LlmCache cache;
    return cache;
}

}  // namespace qb::llm
