// Reading the text job's result into an answer, and finding the JSON answer in a text when the
// service sent none.
#include "llm/llm.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace qb::llm {

QB_JSON_RECORD(WebSource) {
    static constexpr json::Field fields[] = {
        json::field<&WebSource::title>("title"),
        json::field<&WebSource::url>("url"),
    };
    return {"WebSource", fields};
}

LlmResponse read_llm_result(const nlohmann::json& result) {
    LlmResponse out;
    out.provider = std::string(cloud_provider);
    out.model = std::string(cloud_model);
    if (!result.is_object()) return out;
    if (auto it = result.find("text"); it != result.end() && it->is_string()) out.text = it->get<std::string>();
    if (auto it = result.find("json"); it != result.end() && !it->is_null()) out.json = json::Any(*it);
    if (auto it = result.find("webSources"); it != result.end() && it->is_array()) {
        for (const auto& element : *it) {
            if (!element.is_object()) continue;
            auto url = element.find("url");
            if (url == element.end() || !url->is_string()) continue;
            WebSource source;
            source.url = url->get<std::string>();
            if (auto title = element.find("title"); title != element.end() && title->is_string())
                source.title = title->get<std::string>();
            out.web_sources.push_back(std::move(source));
        }
    }
    return out;
}

namespace {

std::optional<json::Any> parse_whole(std::string_view text) {
    auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return json::Any(value);
}

}  // namespace

std::optional<json::Any> parse_json_answer(std::string_view text) {
    auto trimmed = base::trim(text);
    if (auto whole = parse_whole(trimmed)) return whole;
    // A model often frames its JSON with a sentence or a code fence: take the widest slice
    // that could be one value, and nothing more clever than that.
    auto first = trimmed.find_first_of("{[");
    auto last = trimmed.find_last_of("}]");
    if (first == std::string_view::npos || last == std::string_view::npos || first >= last) return std::nullopt;
    return parse_whole(trimmed.substr(first, last - first + 1));
}

}  // namespace qb::llm
