// The one GET of the JSON sources: the same send, status and body rules for each of them, so
// that their error texts cannot drift apart.
#include "assets/source_fetch.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http/http.hpp"

namespace qb::assets {

Result<nlohmann::json> source_get_json(const SourceFetch& source, std::string_view url,
                                       const std::vector<std::pair<std::string, std::string>>& params) {
    auto network_error = [&](std::string_view why) {
        return AppError::other(fmt::format("{}: network error – {}", source.label, why));
    };
    http::Request request;
    // The "?" is added whenever there are pairs, so an address passed with pairs must not already
    // carry a query of its own.
    request.url = params.empty() ? std::string(url) : fmt::format("{}?{}", url, http::form_encode(params));
    request.label = std::string(source.label);
    request.time_limit = source.time_limit;
    auto response = http::http_client().send(request);
    // The client's own errors already read "<label>: network error – ..."; others get the form.
    if (!response) {
        auto text = response.error().display();
        if (text.starts_with(fmt::format("{}: network error – ", source.label))) return fail(response.error());
        return fail(network_error(text));
    }
    // Handled ahead of the general status check, which would return its own text for a 429 and
    // leave the host's cooldown unstarted.
    if (response->status() == 429) {
        http::start_host_cooldown(source.cooldown_key);
        return fail(AppError::other(fmt::format("{}: rate limit exceeded – try again in a moment.", source.label)));
    }
    auto ok = TRY(http::http_status_message(std::move(*response), source.label));
    auto body = ok.read_all();
    if (!body) return fail(network_error(body.error().display()));
    // The parser reports bad input by throwing, an empty body included; the catch turns that into
    // an ordinary error result, so callers see no parse exception.
    try {
        return nlohmann::json::parse(*body);
    } catch (const nlohmann::json::exception& e) {
        return fail(network_error(e.what()));
    }
}

const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    // The pointer leads into the caller's object, so it holds only while that object lives and the
    // member is not removed; don't keep one taken from a temporary.
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> json_member_text(const nlohmann::json& object, std::string_view key) {
    const auto* value = json_member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::string json_member_text_or_empty(const nlohmann::json& object, std::string_view key) {
    return json_member_text(object, key).value_or("");
}

std::string percent_encode_unreserved(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, a byte from 0x80 up would be negative and the shift below would
        // index outside the table. As unsigned, the bytes C3 A9 give "%C3%A9". A "/" is encoded
        // too, so path parts must be encoded one by one before joining.
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string replace_every(std::string text, std::string_view from, std::string_view to) {
    // An empty search text matches at every position, so the loop below would never end.
    if (from.empty()) return text;
    // The search resumes behind the inserted text, so replacing "a" by "aa" ends. Text newly
    // formed by a replacement is not looked at again: removing "ab" from "aabb" leaves "ab".
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace qb::assets
