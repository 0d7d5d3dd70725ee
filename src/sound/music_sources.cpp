// The two music archives: ccMixter's query interface and Openverse's audio search. One request
// at a time per caller, each answer kept on disk for 72 hours, requests to each service spaced
// process-wide, and Openverse's anonymous rate limits honoured from its response headers.
#include "sound/licensed_music.hpp"

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "http/endpoints.hpp"
#include "http/http.hpp"
#include "sound/sound.hpp"

namespace qb::sound {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::string_view ccmixter_label = "ccMixter";
constexpr std::string_view openverse_label = "Openverse";
constexpr std::chrono::milliseconds request_time_limit{25'000};
constexpr std::chrono::milliseconds ccmixter_gap{1'200};
constexpr std::chrono::milliseconds openverse_gap{3'200};
constexpr std::chrono::milliseconds empty_body_pause{2'000};
constexpr std::chrono::milliseconds retry_pause{4'000};
constexpr std::chrono::seconds burst_pause{30};
constexpr std::chrono::seconds sustained_block{3'600};
constexpr std::uint64_t default_retry_after_sec = 20;
constexpr std::uint64_t short_retry_after_sec = 30;
constexpr std::uint32_t last_page = 12;
// Uploads asked per ccMixter page. Its JSON format repeats the page in an X-Json header, which
// grows with the uploads' descriptions; a page whose header the HTTP client refuses (a header
// line over 100 KiB) is asked again as two halves, down to pages of this many rows.
constexpr std::uint32_t ccmixter_page_rows = 20;
constexpr std::uint32_t ccmixter_min_split_rows = 5;

// A point on the monotonic clock behind its own lock, which is never held while sleeping or
// while a request is in flight.
struct PacingValue {
    std::mutex mutex;
    std::optional<Clock::time_point> at;
};

PacingValue& ccmixter_slot() {
    static PacingValue value;
    return value;
}
PacingValue& openverse_slot() {
    static PacingValue value;
    return value;
}
PacingValue& openverse_block() {
    static PacingValue value;
    return value;
}

void set_value(PacingValue& value, Clock::time_point at) {
    std::lock_guard lock(value.mutex);
    value.at = at;
}

std::optional<Clock::time_point> get_value(PacingValue& value) {
    std::lock_guard lock(value.mutex);
    return value.at;
}

std::chrono::milliseconds until(Clock::time_point at, Clock::time_point now) {
    return std::chrono::ceil<std::chrono::milliseconds>(at - now);
}

// Waits for the ccMixter slot (read once), then claims it.
void pace_ccmixter() {
    auto slot = get_value(ccmixter_slot());
    auto now = http::clock_now();
    if (slot && *slot > now) http::clock_sleep(until(*slot, now));
    set_value(ccmixter_slot(), http::clock_now() + ccmixter_gap);
}

// Waits until the Openverse slot has passed, reading it afresh after every sleep, and claims it
// under the same lock, so that no two requests start less than the gap apart.
void pace_openverse() {
    auto& slot = openverse_slot();
    std::unique_lock lock(slot.mutex);
    for (;;) {
        auto now = http::clock_now();
        if (!slot.at || *slot.at <= now) {
            slot.at = now + openverse_gap;
            return;
        }
        auto wait = until(*slot.at, now);
        lock.unlock();
        http::clock_sleep(wait);
        lock.lock();
    }
}

// The bytes of a ccMixter answer as JSON allows them: raw control characters inside strings
// escaped, and the leading zeros of numbers dropped ("bpm": 095 becomes 95). Everything else
// stays as it was, for the parser to judge.
std::string repaired_ccmixter_text(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (in_string) {
            if (c == '\\' && i + 1 < body.size()) {
                out += c;
                out += body[++i];
            } else if (c == '"') {
                in_string = false;
                out += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
            } else {
                out += c;
            }
            continue;
        }
        if (c == '"') in_string = true;
        // A zero that begins a number and has another digit after it.
        bool starts_number = out.empty() || std::string_view(",:[- \t\r\n").find(out.back()) != std::string_view::npos;
        if (c == '0' && starts_number && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '9') continue;
        out += c;
    }
    return out;
}

// The elements of a JSON array text, each as its own text, found by their brackets and commas
// outside strings; nothing when the text is no complete array.
std::optional<std::vector<std::string_view>> array_element_texts(std::string_view text) {
    text = base::trim(text);
    if (!text.starts_with('[') || !text.ends_with(']')) return std::nullopt;
    std::vector<std::string_view> elements;
    int depth = 0;
    bool in_string = false;
    std::size_t start = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth < 0) return std::nullopt;
            if (depth == 0) {
                if (i != text.size() - 1) return std::nullopt;
                if (auto last = base::trim(text.substr(start, i - start)); !last.empty()) elements.push_back(last);
            }
        } else if (c == ',' && depth == 1) {
            elements.push_back(base::trim(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    if (depth != 0 || in_string) return std::nullopt;
    return elements;
}

// A ccMixter page read leniently: the bytes the service is known to send against JSON's rules
// repaired, then each upload parsed on its own, so that one broken upload is left out instead of
// the page. Our own records (the cache among them) keep the strict reader.
std::optional<Json> read_ccmixter_page(std::string_view body) {
    auto text = repaired_ccmixter_text(body);
    auto elements = array_element_texts(text);
    if (!elements) {
        auto whole = Json::parse(text, nullptr, false);
        if (whole.is_discarded()) return std::nullopt;
        return whole;
    }
    Json page = Json::array();
    for (auto element : *elements) {
        auto upload = Json::parse(element, nullptr, false);
        if (!upload.is_discarded()) page.push_back(std::move(upload));
    }
    return page;
}

Result<http::Response> send_get(const std::string& url, std::string_view label,
                                std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Request request;
    request.url = url;
    request.label = std::string(label);
    request.headers = std::move(headers);
    request.time_limit = request_time_limit;
    return http::http_client().send(request);
}

}  // namespace

std::optional<std::uint64_t> header_number(const std::vector<std::pair<std::string, std::string>>& headers,
                                           std::string_view name) {
    for (const auto& [key, value] : headers)
        if (base::ascii_iequals(key, name)) return http::parse_retry_after(value);
    return std::nullopt;
}

std::string openverse_audio_url(const OpenverseAudioQuery& query) {
    std::string encoded;
    for (unsigned char c : query.text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain)
            encoded.push_back(static_cast<char>(c));
        else
            encoded += fmt::format("%{:02X}", c);
    }
    auto page = query.page == 0 ? 1u : std::min(query.page, last_page);
    auto base = http::endpoint_url("openverse_api").value_or(std::string());
    return fmt::format("{}/v1/audio/?q={}&license=cc0,by&page_size=20&page={}{}", base, encoded, page,
                       query.music_only ? "&category=music" : "&excluded_source=wikimedia_audio");
}

std::string ccmixter_query_url(std::string_view tag, std::uint64_t offset, std::uint32_t rows) {
    auto base = http::endpoint_url("ccmixter").value_or(std::string());
    return fmt::format("{}/api/query?f=json&tags=instrumental,{}&lic=by,zero&limit={}&sort=rank&offset={}", base, tag,
                       rows, offset);
}

std::string ccmixter_query_url(std::string_view tag, std::uint64_t offset) {
    return ccmixter_query_url(tag, offset, ccmixter_page_rows);
}

std::optional<std::filesystem::path> music_cache_folder() { return sound_cache_dir("music-search"); }

std::optional<std::filesystem::path> music_cache_dir(std::string_view key) {
    auto folder = music_cache_folder();
    if (!folder) return std::nullopt;
    return *folder / (base::sha256_hex(key) + ".json");
}

std::optional<nlohmann::json> read_music_cache(std::string_view key) {
    auto file = music_cache_dir(key);
    if (!file) return std::nullopt;
    std::error_code ec;
    auto modified = std::filesystem::last_write_time(*file, ec);
    if (ec) return std::nullopt;
    auto age = std::filesystem::file_time_type::clock::now() - modified;
    if (age < std::filesystem::file_time_type::duration::zero() || age > music_cache_max_age) return std::nullopt;
    auto text = read_cache_file(*file);
    if (!text) return std::nullopt;
    auto value = Json::parse(*text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

void write_music_cache(std::string_view key, const nlohmann::json& value) {
    auto file = music_cache_dir(key);
    if (!file) return;
    try {
        (void)base::write_file_atomic(*file, value.dump());
    } catch (const std::exception&) {
        // A value that cannot be written as text is simply not cached.
    }
}

void reset_music_search_pacing() {
    for (auto* value : {&ccmixter_slot(), &openverse_slot(), &openverse_block()}) {
        std::lock_guard lock(value->mutex);
        value->at.reset();
    }
}

Result<nlohmann::json> ccmixter_rows(std::string_view tag, std::uint64_t offset, std::uint32_t rows) {
    auto answer = ccmixter_search(ccmixter_query_url(tag, offset, rows));
    // A transport failure is what a refused header looks like; an HTTP status or a bad body is not.
    bool transport = !answer && answer.error().display().find("network error") != std::string::npos;
    if (answer || !transport || rows / 2 < ccmixter_min_split_rows) return answer;
    auto first_rows = rows / 2;
    auto first = TRY(ccmixter_rows(tag, offset, first_rows));
    // The second half only matters while the first was full: a short page ends the results.
    if (!first.is_array() || first.size() < first_rows) return first;
    auto second = ccmixter_rows(tag, offset + first_rows, rows - first_rows);
    if (second && second->is_array())
        for (auto& upload : *second) first.push_back(std::move(upload));
    return first;
}

Result<nlohmann::json> ccmixter_page(std::string_view tag, std::uint64_t offset) {
    return ccmixter_rows(tag, offset, ccmixter_page_rows);
}

Result<nlohmann::json> ccmixter_search(const std::string& url) {
    if (auto cached = read_music_cache(url)) return std::move(*cached);
    for (int attempt = 0;; ++attempt) {
        pace_ccmixter();
        auto response = TRY(send_get(url, ccmixter_label));
        response = TRY(http::http_status_message(std::move(response), ccmixter_label));
        auto body = TRY(response.read_all());
        if (base::trim(body).empty()) {
            if (attempt == 0) {
                http::clock_sleep(empty_body_pause);
                continue;
            }
            return fail(AppError::other("ccMixter: empty response"));
        }
        auto value = read_ccmixter_page(body);
        if (!value) return fail(AppError::other("ccMixter: invalid response"));
        write_music_cache(url, *value);
        return std::move(*value);
    }
}

Result<nlohmann::json> openverse_audio_get(const std::string& url) {
    if (auto cached = read_music_cache(url)) return std::move(*cached);
    if (auto block = get_value(openverse_block()); block && *block > http::clock_now())
        return fail(AppError::other("Openverse: daily limit of anonymous requests reached – skipped"));

    for (int attempt = 0;; ++attempt) {
        pace_openverse();
        auto response = TRY(send_get(url, openverse_label, {{"Accept", "application/json"}}));
        const auto& headers = response.headers();
        if (header_number(headers, "x-ratelimit-available-anon_sustained") == 0u)
            set_value(openverse_block(), http::clock_now() + sustained_block);
        if (header_number(headers, "x-ratelimit-available-anon_burst") == 0u)
            set_value(openverse_slot(), http::clock_now() + burst_pause);

        int status = response.status();
        if (attempt == 0 && (status == 403 || status >= 500)) {
            http::clock_sleep(retry_pause);
            continue;
        }
        if (attempt == 0 && status == 429) {
            auto seconds = header_number(headers, "retry-after").value_or(default_retry_after_sec);
            if (seconds > short_retry_after_sec) {
                auto blocked = std::min<std::uint64_t>(seconds, sustained_block.count());
                set_value(openverse_block(), http::clock_now() + std::chrono::seconds(blocked));
            } else {
                set_value(openverse_slot(), http::clock_now() + std::chrono::seconds(seconds));
                continue;
            }
        }
        response = TRY(http::http_status_message(std::move(response), openverse_label));
        auto body = TRY(response.read_all());
        auto value = Json::parse(body, nullptr, false);
        if (value.is_discarded())
            return fail(AppError::other("Openverse: network error – the answer is not valid JSON"));
        write_music_cache(url, value);
        return value;
    }
}

}  // namespace qb::sound
