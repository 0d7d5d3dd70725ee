// The one-off animation designer and its art director: a small script that sets the scene's key
// words on the element's stage, and a review of the stills it was shown.
#include <algorithm>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "standin_internal.hpp"

namespace qb::standin {

namespace {

bool has_only(const Json& schema, std::initializer_list<std::string_view> keys) {
    const auto* properties = json_member(schema, "properties");
    if (!properties || !properties->is_object() || properties->size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return properties->contains(key); });
}

bool property_type(const Json& schema, std::string_view key, std::string_view type) {
    const auto* properties = json_member(schema, "properties");
    const auto* property = properties ? json_member(*properties, key) : nullptr;
    const auto* named = property ? json_member(*property, "type") : nullptr;
    return named && named->is_string() && named->get<std::string>() == type;
}

// A text as a JavaScript string literal in single quotes, with only letters, digits, spaces and
// plain punctuation kept (so that nothing in it reads as markup or an address).
std::string js_text(std::string_view text) {
    std::string out = "'";
    for (unsigned char c : text) {
        if (c == '\\' || c == '\'' || c == '<' || c == '>' || c == ':' || c == '`' || c < 0x20) continue;
        out += static_cast<char>(c);
    }
    return out + "'";
}

}  // namespace

bool is_bespoke_design_schema(const Json& schema) {
    return has_only(schema, {"plan", "concept", "code"}) && property_type(schema, "code", "string");
}

Json bespoke_design_answer(const Json& body) {
    const auto text = first_text_part(body);
    const std::string line(text_between(text, "THIS SCENE'S LINE: \"", "\"\n"));
    auto words = filmable_words(line);
    if (words.size() > 3) words.resize(3);
    if (words.empty()) words.push_back("this");
    const bool overlay = text.find("MODE: OVERLAY") != std::string::npos;

    std::string code =
        "// The scene's key words land one after the other, then hold to the cut.\n"
        "const beat = Math.min(0.6, K.D / 6);\n"
        "const words = [";
    for (std::size_t i = 0; i < words.size(); ++i) code += (i ? ", " : "") + js_text(words[i]);
    code += fmt::format(
        "];\n"
        "const top = {};\n"
        "words.forEach((word, i) => {{\n"
        "  const box = doc.createElement('div');\n"
        "  box.textContent = word.toUpperCase();\n"
        "  box.style.cssText = 'position:absolute;left:70px;width:940px;text-align:center;font-size:84px;"
        "font-weight:800;letter-spacing:0.12em;color:' + K.pal.ink + ';top:' + (top + i * 140) + 'px';\n"
        "  K.stage.appendChild(box);\n"
        "  tl.fromTo(box, {{opacity: 0, y: 40}}, {{opacity: 1, y: 0, duration: K.dur.enter, ease: K.ease.enter}}, "
        "0.1 + i * beat);\n"
        "}});\n",
        overlay ? 160 : 420);
    const std::string idea =
        fmt::format("The words {} land one by one on the {}.", fmt::join(words, ", "), overlay ? "shot" : "stage");
    return Json{
        {"plan", fmt::format("Key words of the line: {}", fmt::join(words, ", "))}, {"concept", idea}, {"code", code}};
}

bool is_bespoke_review_schema(const Json& schema) {
    return has_only(schema, {"score", "ok", "problems"}) && property_type(schema, "score", "integer") &&
           property_type(schema, "ok", "boolean");
}

Json bespoke_review_answer(const Json& body) {
    // Accepted when it was shown stills to judge; a review without pictures has nothing to pass.
    std::size_t pictures = 0;
    if (const auto* parts = json_member(body, "parts"); parts && parts->is_array())
        for (const auto& part : *parts) pictures += json_member(part, "text") ? 0 : 1;
    if (pictures == 0) return Json{{"score", 3}, {"ok", false}, {"problems", Json::array({"no stills to judge"})}};
    return Json{{"score", pictures >= 6 ? 8 : 6}, {"ok", pictures >= 6}, {"problems", Json::array()}};
}

}  // namespace qb::standin
