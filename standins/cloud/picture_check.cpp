// The picture check in the stand-in: a request whose schema asks for numbered verdicts (score,
// what is seen and four yes/no answers) is answered from its own text, as a careful judge who can
// only read would: a candidate whose title shares words with the topic, the line or what the
// scene must show passes, one that shares none fails as not showing the subject.
#include "standin_internal.hpp"

#include <charconv>
#include <set>

#include <fmt/format.h>

#include "base/words.hpp"

namespace qb::standin {

namespace {

// Words worth comparing: at least three bytes, not one of the filler words of captions.
std::set<std::string> telling_words(std::string_view text) {
    static const std::set<std::string, std::less<>> filler = {
        "the",   "and",   "with",  "from", "for",   "that",  "this",  "into",  "over",    "its",
        "his",   "her",   "was",   "were", "are",   "video", "frame", "photo", "picture", "show",
        "shows", "shown", "image", "clip", "stock", "their", "there", "they"};
    std::set<std::string> out;
    for (auto& w : base::lower_words(text))
        if (w.size() >= 3 && !filler.count(w)) out.insert(std::move(w));
    return out;
}

// The text after "<label>" up to the end of its line.
std::string labelled_line(std::string_view text, std::string_view label) {
    auto at = text.find(label);
    if (at == std::string_view::npos) return {};
    auto rest = text.substr(at + label.size());
    return std::string(rest.substr(0, rest.find('\n')));
}

}  // namespace

bool is_picture_check_schema(const Json& schema) {
    const auto* props = json_member(schema, "properties");
    const auto* items = props ? json_member(*props, "items") : nullptr;
    const auto* item = items ? json_member(*items, "items") : nullptr;
    const auto* item_props = item ? json_member(*item, "properties") : nullptr;
    if (!item_props) return false;
    for (auto key : {"n", "score", "sees", "subject", "action", "real", "other_event"})
        if (!json_member(*item_props, key)) return false;
    return true;
}

Json picture_check_answer(const Json& body) {
    auto head = first_text_part(body);
    auto wanted = telling_words(fmt::format("{} {} {}", labelled_line(head, "TOPIC: "), labelled_line(head, "LINE: "),
                                            labelled_line(head, "MUST SHOW: ")));
    Json items = Json::array();
    if (const auto* parts = json_member(body, "parts"); parts && parts->is_array()) {
        for (const auto& part : *parts) {
            const auto* text = json_member(part, "text");
            if (!text || !text->is_string()) continue;
            const auto& value = text->get_ref<const std::string&>();
            if (!value.starts_with("#")) continue;
            std::uint64_t n = 0;
            auto [end, ec] = std::from_chars(value.data() + 1, value.data() + value.size(), n);
            if (ec != std::errc() || end == value.data() + value.size() || *end != ':') continue;
            // The title is what the line quotes at its end.
            auto open = value.find('"');
            auto title = open == std::string::npos ? std::string() : value.substr(open + 1);
            if (!title.empty() && title.back() == '"') title.pop_back();
            std::vector<std::string> shared;
            for (const auto& w : telling_words(title))
                if (wanted.count(w)) shared.push_back(w);
            bool fits = !shared.empty();
            std::string words;
            for (const auto& w : shared) words += (words.empty() ? "" : " ") + w;
            items.push_back(Json{{"n", n},
                                 {"score", fits ? std::min<std::size_t>(95, 80 + 5 * shared.size()) : 20},
                                 {"sees", fits ? fmt::format("a real picture of {}", words)
                                               : std::string("something the line does not name")},
                                 {"subject", fits},
                                 {"action", true},
                                 {"real", true},
                                 {"other_event", false}});
        }
    }
    return Json{{"items", std::move(items)}};
}

}  // namespace qb::standin
