// The music supervisor's pick in the stand-in: a request whose schema asks for one candidate
// index and a reason is answered from its own lines, the way a careful supervisor who can only
// read would choose: the candidate whose tags and genres name most of the requested mood's
// words, the better-ranked one on a tie, and the first one when no tag names the mood at all.
#include "standin_internal.hpp"

#include <set>

#include <fmt/format.h>

#include "base/words.hpp"

namespace qb::standin {

namespace {

constexpr std::string_view mood_label = "REQUESTED MOOD: ";
constexpr std::string_view tags_label = " \u2013 tags: ";
constexpr std::string_view genres_label = " \u2013 genres: ";

struct PickLine {
    std::size_t index = 0;
    std::string title;
    std::vector<std::string> labels;  // tags, then genres
};

std::vector<std::string> comma_list(std::string_view text) {
    std::vector<std::string> items;
    while (!text.empty()) {
        auto at = text.find(", ");
        auto item = text.substr(0, at);
        if (!item.empty()) items.emplace_back(item);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 2);
    }
    return items;
}

// "#<i>: "<title>" by <creator> – <n>s – tags: <a, b> – genres: <c, d>"
std::optional<PickLine> read_pick_line(std::string_view line) {
    if (!line.starts_with('#')) return std::nullopt;
    auto colon = line.find(": \"");
    if (colon == std::string_view::npos) return std::nullopt;
    PickLine out;
    for (char c : line.substr(1, colon - 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        out.index = out.index * 10 + static_cast<std::size_t>(c - '0');
    }
    auto title_start = colon + 3;
    auto title_end = line.find("\" by ", title_start);
    if (title_end == std::string_view::npos) return std::nullopt;
    out.title = std::string(line.substr(title_start, title_end - title_start));
    auto tags_at = line.find(tags_label, title_end);
    auto genres_at = line.rfind(genres_label);
    if (tags_at == std::string_view::npos || genres_at == std::string_view::npos || genres_at < tags_at)
        return std::nullopt;
    out.labels = comma_list(line.substr(tags_at + tags_label.size(), genres_at - tags_at - tags_label.size()));
    for (auto& genre : comma_list(line.substr(genres_at + genres_label.size()))) out.labels.push_back(std::move(genre));
    return out;
}

}  // namespace

bool is_music_pick_schema(const Json& schema) {
    const auto* props = json_member(schema, "properties");
    if (!props || !props->is_object() || props->size() != 2) return false;
    const auto* index = json_member(*props, "index");
    const auto* reason = json_member(*props, "reason");
    const auto* index_type = index ? json_member(*index, "type") : nullptr;
    const auto* reason_type = reason ? json_member(*reason, "type") : nullptr;
    return index_type && *index_type == "integer" && reason_type && *reason_type == "string";
}

Json music_pick_answer(const Json& body) {
    auto text = first_text_part(body);
    std::set<std::string> mood_words;
    for (auto& word : base::lower_words(text_between(text, mood_label, "\n"))) mood_words.insert(std::move(word));

    std::optional<PickLine> best;
    std::vector<std::string> best_matches;
    std::string_view rest = text_between(text, "CANDIDATES:\n", "\n\n");
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = read_pick_line(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line) continue;
        std::vector<std::string> matches;
        for (const auto& label : line->labels) {
            auto words = base::lower_words(label);
            if (std::any_of(words.begin(), words.end(), [&](const std::string& w) { return mood_words.count(w) > 0; }))
                matches.push_back(label);
        }
        if (!best || matches.size() > best_matches.size()) {
            best = std::move(line);
            best_matches = std::move(matches);
        }
    }
    if (!best) return Json{{"index", 0}, {"reason", "No candidate could be read, so the ranked order stands."}};
    if (best_matches.empty())
        return Json{{"index", best->index},
                    {"reason", fmt::format("No track's tags name the requested mood, so the top-ranked \"{}\" stays "
                                           "first.",
                                           best->title)}};
    return Json{{"index", best->index},
                {"reason", fmt::format("\"{}\" is tagged {}, which names the requested mood best.", best->title,
                                       fmt::join(best_matches, ", "))}};
}

}  // namespace qb::standin
