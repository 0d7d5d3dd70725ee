// The clip search's two questions in the stand-in, answered from the request's own transcript as
// a careful editor would: the picks are the windows of whole sentences that the studio's own
// rules score best within each section (the request says how long and how many), titled and
// hooked with their first sentence; the ranking orders the listed clips by the scores they carry.
#include "standin_internal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/text.hpp"
#include "clipper/score.hpp"
#include "clipper/select.hpp"

namespace qb::standin {

namespace {

// True only when the schema has an object under "properties" and that object holds each of the
// given keys. Extra keys do not matter, so a schema may gain fields and still be recognised.
bool has_keys(const Json& schema, std::initializer_list<std::string_view> keys) {
    const auto* properties = json_member(schema, "properties");
    if (!properties || !properties->is_object()) return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view k) { return properties->contains(k); });
}

// Follows properties, then the key, then "items", and gives null as soon as one step is missing,
// so callers test a single pointer.
const Json* items_of(const Json& schema, std::string_view key) {
    const auto* properties = json_member(schema, "properties");
    const auto* array = properties ? json_member(*properties, key) : nullptr;
    return array ? json_member(*array, "items") : nullptr;
}

// Reads the number at the start and ignores what follows it, so "12 s" gives 12. The trim is
// needed because from_chars does not skip leading spaces; empty text or text that starts with no
// number gives nothing.
std::optional<double> number_in(std::string_view text) {
    text = base::trim(text);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// "m:ss" or "h:mm:ss" as seconds.
std::optional<double> time_in(std::string_view text) {
    double total = 0;
    bool any = false;
    std::size_t from = 0;
    // The <= lets an empty last piece be read as well: "1:" reaches from == size, number_in finds
    // no number there, and the whole time is refused instead of being taken as 1.
    while (from <= text.size()) {
        auto colon = text.find(':', from);
        auto piece = text.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
        auto value = number_in(piece);
        if (!value) return std::nullopt;
        // Each further piece moves the earlier ones up by a factor of 60: "1:02:05" goes 1, 62,
        // 3725.
        total = total * 60 + *value;
        any = true;
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    if (!any) return std::nullopt;
    return total;
}

// The sentences of one section: "12–20 [0:31] <speaker> text (laughter)", each ending where the
// next begins (the last after a pace of 0.4 s a word).
std::vector<std::vector<clipper::ClipSentence>> sections_in(std::string_view user) {
    std::vector<std::vector<clipper::ClipSentence>> sections;
    std::size_t from = 0;
    while (from < user.size()) {
        auto end = user.find('\n', from);
        auto line = user.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        from = end == std::string_view::npos ? user.size() : end + 1;
        if (line.starts_with("=== Section ")) {
            // A heading opens a new list at once, so a section without a readable sentence stays
            // in the result as an empty list.
            sections.emplace_back();
            continue;
        }
        auto dash = line.find("\u2013");
        auto open = line.find(" [");
        auto close = line.find("] ");
        // Lines before the first heading have no list to go to. The order test also protects the
        // lengths computed below: they are unsigned and would wrap if the bracket came before the
        // dash.
        if (sections.empty() || dash == std::string_view::npos || open == std::string_view::npos ||
            close == std::string_view::npos || !(dash < open && open < close))
            continue;
        auto first = number_in(line.substr(0, dash));
        // The en dash takes three bytes in UTF-8. In "12–20 [0:31] " the dash is at 2 and " [" at
        // 7, so the text from 5 with length 2 is "20".
        auto last = number_in(line.substr(dash + 3, open - dash - 3));
        auto start = time_in(line.substr(open + 2, close - open - 2));
        if (!first || !last || !start) continue;
        clipper::ClipSentence s;
        s.first_word = static_cast<std::uint64_t>(*first);
        s.last_word = static_cast<std::uint64_t>(*last);
        s.start = *start;
        std::string_view text = line.substr(close + 2);
        if (text.starts_with("<")) {
            auto speaker_end = text.find("> ");
            if (speaker_end != std::string_view::npos) text = text.substr(speaker_end + 2);
        }
        constexpr std::string_view laughter = " (laughter)";
        // The mark is cut off before the question test below, so "Really? (laughter)" counts both
        // as a laugh and as a question.
        if (text.ends_with(laughter)) {
            s.laugh = true;
            text.remove_suffix(laughter.size());
        }
        s.text = std::string(text);
        // The range is inclusive, so 12–20 is 9 words. A reversed range counts as one word, since
        // the unsigned subtraction would wrap.
        s.word_count = s.last_word >= s.first_word ? s.last_word - s.first_word + 1 : 1;
        s.question = text.ends_with("?");
        // A provisional end: 9 words from 0:31 end at 34.6 s. It survives only for the last
        // sentence of a section; the next sentence replaces it.
        s.end = s.start + 0.4 * static_cast<double>(s.word_count);
        auto& list = sections.back();
        if (!list.empty()) {
            // The sentence before ends where this one starts, but lasts at least 0.3 s, so two
            // sentences with the same time stamp still have a length above zero.
            list.back().end = std::max(list.back().start + 0.3, s.start);
            list.back().pause_after = std::max(s.start - list.back().end, 0.0);
        }
        list.push_back(std::move(s));
    }
    return sections;
}

// "Find up to N clips, each A–B s long".
struct PickAsk {
    std::size_t count = 3;
    double min_sec = 20;
    double max_sec = 60;
};

// Each value is read on its own and keeps its default when the wording does not match. "Find up to
// 5 clips, each 30–90 s long" gives 5, 30 and 90.
PickAsk pick_ask(std::string_view user) {
    PickAsk ask;
    if (auto n = number_in(text_between(user, "Find up to ", " clips"))) ask.count = static_cast<std::size_t>(*n);
    auto lengths = text_between(user, "clips, each ", " s long");
    auto dash = lengths.find("\u2013");
    if (dash != std::string_view::npos) {
        if (auto a = number_in(lengths.substr(0, dash))) ask.min_sec = *a;
        if (auto b = number_in(lengths.substr(dash + 3))) ask.max_sec = *b;
    }
    return ask;
}

}  // namespace

// The request is recognised by the shape of the answer it wants, so the schema must list these six
// fields for a clip.
bool is_clip_pick_schema(const Json& schema) {
    const auto* clip = items_of(schema, "clips");
    return clip && has_keys(*clip, {"startWord", "endWord", "hookLine", "hookCaption", "payoff", "reasons"});
}

Json clip_pick_answer(const Json& body) {
    const auto user = first_text_part(body);
    const auto ask = pick_ask(user);
    struct Pick {
        clipper::ClipCandidate candidate;
        // A candidate holds sentence indexes that mean something only within its own section, so
        // the section travels with it. The pointer goes into `sections`, which must outlive the
        // picks unchanged.
        const std::vector<clipper::ClipSentence>* sentences;
    };
    const auto sections = sections_in(user);
    std::vector<Pick> picks;
    // Sections are searched one at a time, so no clip runs across a heading. Each search gets the
    // full count, because the best clips may all lie in one section.
    for (const auto& section : sections)
        for (auto& c : clipper::find_clip_candidates(section, {}, ask.min_sec, ask.max_sec, ask.count, 0.3))
            picks.push_back({c, &section});
    // Best score first; the stable sort leaves equal scores in section order, which keeps the
    // answer repeatable.
    std::stable_sort(picks.begin(), picks.end(),
                     [](const Pick& a, const Pick& b) { return a.candidate.score > b.candidate.score; });
    Json clips = Json::array();
    for (const auto& pick : picks) {
        // The limit applies after sorting across sections, so it holds for the whole answer and
        // not for each section.
        if (clips.size() >= ask.count) break;
        const auto& first = (*pick.sentences)[pick.candidate.first_sentence];
        const auto& last = (*pick.sentences)[pick.candidate.last_sentence];
        auto reasons = clipper::clip_feature_labels(pick.candidate.features);
        if (reasons.empty()) reasons.emplace_back("one clear idea");
        // The bounds are the transcript's own word numbers, taken from the first and last
        // sentence, so a clip starts and ends on whole sentences.
        clips.push_back(Json{{"startWord", first.first_word},
                             {"endWord", last.last_word},
                             {"score", static_cast<int>(std::lround(pick.candidate.score))},
                             {"title", clipper::clip_title_from_text(first.text)},
                             {"hookLine", first.text},
                             {"hookCaption", ""},
                             {"payoff", clipper::clip_title_from_text(last.text)},
                             {"reasons", reasons}});
    }
    return Json{{"clips", std::move(clips)}};
}

bool is_clip_ranking_schema(const Json& schema) {
    const auto* entry = items_of(schema, "ranking");
    return entry && has_keys(*entry, {"id", "score"});
}

Json clip_ranking_answer(const Json& body) {
    const auto user = first_text_part(body);
    // Stands when the request names no readable count.
    std::size_t count = 3;
    if (auto n = number_in(text_between(user, "Pick the best ", " clips"))) count = static_cast<std::size_t>(*n);
    struct Entry {
        std::string id;
        double score = 0;
    };
    std::vector<Entry> entries;
    std::size_t from = 0;
    while (from < user.size()) {
        auto end = user.find('\n', from);
        auto line = user.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        from = end == std::string_view::npos ? user.size() : end + 1;
        auto paren = line.find(" (");
        auto score_at = line.find(", score ");
        // Only lines of the form "c1 (..., score 72)" are clips; the id is what comes before " (".
        if (!line.starts_with("c") || paren == std::string_view::npos || score_at == std::string_view::npos) continue;
        // The marker ", score " is 8 bytes long. Without a closing bracket the length becomes very
        // large, and substr cuts it to the rest of the line.
        auto score = number_in(line.substr(score_at + 8, line.find(')', score_at) - score_at - 8));
        if (!score) continue;
        entries.push_back({std::string(line.substr(0, paren)), *score});
    }
    // Clips with equal scores keep the order in which the request listed them.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.score > b.score; });
    Json ranking = Json::array();
    // With fewer clips than asked for, the ranking holds those there are.
    for (std::size_t k = 0; k < entries.size() && k < count; ++k)
        ranking.push_back(Json{{"id", entries[k].id}, {"score", static_cast<int>(std::lround(entries[k].score))}});
    return Json{{"ranking", std::move(ranking)}};
}

}  // namespace qb::standin
