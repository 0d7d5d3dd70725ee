// The research stage in the stand-in, answered from the request's own content. The dossier (a
// web-search request without a schema) is made of the sentences of the pages the user listed,
// each marked with the number that page gets in the studio's numbered list ("[1]"), plus one
// overview page per allowed search (without pages it says that it had no sources and keeps only
// the idea); the fact sheet takes the dossier's sentences as its facts
// the way the story fact sheet reads its notes, cited by those numbers; and the video type
// follows the idea's keywords as the studio's own keyword rules weigh them.
#include "standin_internal.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "agents/agents.hpp"
#include "base/text.hpp"
#include "profiles/video_types.hpp"

namespace qb::standin {

namespace {

// Sentences of one page that go into the dossier, and the shortest that counts as a fact.
constexpr std::size_t page_sentences = 8;
constexpr std::size_t fact_min_words = 6;
// Pages a dossier cites besides the user's, at most.
constexpr std::int64_t most_web_pages = 3;

struct Page {
    std::string url;
    std::string title;
    std::string text;
};

// The "<source url=… title=…>" blocks of a prompt, in order.
std::vector<Page> source_pages(std::string_view text) {
    std::vector<Page> pages;
    constexpr std::string_view open = "<source url=\"";
    std::size_t at = 0;
    while ((at = text.find(open, at)) != std::string_view::npos) {
        auto head_end = text.find(">\n", at);
        if (head_end == std::string_view::npos) break;
        auto head = text.substr(at + open.size(), head_end - at - open.size());
        Page page;
        page.url = std::string(head.substr(0, head.find('"')));
        page.title = std::string(text_between(head, "title=\"", "\""));
        auto body_start = head_end + 2;
        auto body_end = text.find("\n</source>", body_start);
        page.text = std::string(text.substr(
            body_start, body_end == std::string_view::npos ? std::string_view::npos : body_end - body_start));
        pages.push_back(std::move(page));
        at = body_end == std::string_view::npos ? text.size() : body_end;
    }
    return pages;
}

// "sentence [n]." with the marker before the sentence's own closing mark.
std::string marked(std::string_view sentence, std::size_t n) {
    auto body = sentence;
    std::string_view end = ".";
    for (std::string_view mark : {"…", ".", "!", "?"}) {
        if (body.ends_with(mark)) {
            body.remove_suffix(mark.size());
            end = mark;
            break;
        }
    }
    return fmt::format("{} [{}]{}", base::trim(body), n, end);
}

std::string slug_of(std::string_view text) {
    std::string slug;
    for (char c : base::ascii_lower(text)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            slug.push_back(c);
        else if (!slug.empty() && slug.back() != '-')
            slug.push_back('-');
        if (slug.size() >= 48) break;
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug.empty() ? "topic" : slug;
}

}  // namespace

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        out.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return out;
}

bool is_research_fact_sheet_schema(const Json& schema) {
    const auto* properties = json_member(schema, "properties");
    if (!properties) return false;
    for (auto key : {"summary", "angle", "facts", "core", "conflicts"})
        if (!json_member(*properties, key)) return false;
    return true;
}

bool is_video_type_choice_schema(const Json& schema) {
    const auto* properties = json_member(schema, "properties");
    if (!properties || properties->size() != 2 || !json_member(*properties, "reason")) return false;
    const auto* type = json_member(*properties, "type");
    const auto* allowed = type ? json_member(*type, "enum") : nullptr;
    return allowed && allowed->is_array() && std::find(allowed->begin(), allowed->end(), "explainer") != allowed->end();
}

// The type the idea's keywords point to, with the keyword rules' own reason.
Json video_type_choice_answer(const Json& body) {
    auto text = first_text_part(body);
    auto idea = text_between(text, "IDEA: ", "\nNarrative hint from the user: ");
    auto narrative = text_between(text, "\nNarrative hint from the user: ", "\n");
    auto guess = profiles::guess_video_type_from_prompt(idea, narrative);
    return Json{{"type", guess.id}, {"reason", guess.reason}};
}

// The story fact sheet's reading of the same request, with the notes cut to the dossier (the
// raw page blocks after it repeat the dossier's sentences without their source numbers), then
// laid out as this fact sheet: its facts, its scenes and quotes as the emotional core, and an
// angle that follows its protagonist.
Json research_fact_sheet_answer(const Json& body) {
    auto text = first_text_part(body);
    auto notes_at = text.rfind("<source>\n");
    if (notes_at != std::string::npos) {
        auto page_at = text.find("<source url=\"", notes_at);
        if (page_at != std::string::npos) {
            auto close = text.rfind("\n</source>");
            text = text.substr(0, page_at) + (close != std::string::npos && close > page_at ? text.substr(close) : "");
        }
    }
    Json trimmed = body;
    trimmed["parts"] = Json::array({Json{{"type", "text"}, {"text", text}}});
    auto story = story_fact_sheet_answer(trimmed);

    Json core = Json::array();
    for (const auto& scene : story["scenes"])
        core.push_back(Json{{"kind", "scene"},
                            {"text", scene["moment"]},
                            {"confidence", scene["confidence"]},
                            {"sources", scene["sources"]}});
    for (const auto& quote : story["quotes"])
        core.push_back(Json{
            {"kind", "quote"},
            {"text", fmt::format("\"{}\" – {}", quote["words"].get<std::string>(), quote["who"].get<std::string>())},
            {"confidence", quote["confidence"]},
            {"sources", quote["sources"]}});
    const auto& focus = story["focus"];
    auto angle = fmt::format("We follow {}. {} The video ends on: {}", focus["protagonist"].get<std::string>(),
                             focus["question"].get<std::string>(), focus["answer"].get<std::string>());
    return Json{{"summary", story["summary"]},
                {"angle", angle},
                {"facts", story["facts"]},
                {"core", core},
                {"conflicts", story["conflicts"]}};
}

std::optional<Json> research_dossier_result(const Json& body) {
    const auto* search = json_member(body, "webSearch");
    if (!search || json_member(body, "schema")) return std::nullopt;
    auto text = first_text_part(body);
    auto idea = std::string(base::trim(text_between(text, "USER IDEA: ", "\n")));
    auto pages = source_pages(text);
    // A web search that is no research dossier (no idea, no pages) gets the generic answer.
    if (idea.empty() && pages.empty()) return std::nullopt;

    std::vector<std::string> lines;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::size_t taken = 0;
        // A page's text has one block a line; headings and other short lines are no facts.
        for (auto line : text_lines(pages[i].text)) {
            for (const auto& sentence : agents::split_sentences(line)) {
                if (taken == page_sentences) break;
                if (agents::count_words(sentence) < fact_min_words) continue;
                lines.push_back(marked(sentence, i + 1));
                ++taken;
            }
        }
    }

    auto uses = std::clamp<std::int64_t>((*search).value("maxUses", std::int64_t{1}), 1, most_web_pages);
    auto topic = std::string(base::first_scalars(idea, 80));
    auto slug = slug_of(idea);
    Json web = Json::array();
    constexpr std::array<std::string_view, 3> kinds = {"overview", "timeline", "people"};
    for (std::int64_t j = 0; j < uses; ++j) {
        auto kind = kinds[static_cast<std::size_t>(j) % kinds.size()];
        web.push_back(Json{{"title", fmt::format("{} – {}", topic, kind)},
                           {"url", fmt::format("https://example.org/research/{}/{}", slug, kind)}});
    }
    // Without pages of the user's the stand-in has nothing to cite: it says so first, then keeps
    // what the request itself holds, the idea, unmarked.
    if (pages.empty()) {
        lines.push_back(std::string(no_sources_notice));
        for (const auto& sentence : agents::split_sentences(idea)) lines.push_back(sentence);
    }
    // One paragraph, so that a reader splitting it into sentences gets each line as one.
    std::string dossier;
    for (const auto& line : lines) dossier += (dossier.empty() ? "" : " ") + line;
    return Json{{"text", dossier}, {"webSources", web}};
}

}  // namespace qb::standin
