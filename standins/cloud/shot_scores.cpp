// Shot scoring in the stand-in: a request whose schema asks for per-candidate subject, context,
// quality and coherence scores is answered from its own candidate lines, the way a careful
// editor who can only read would: a candidate whose title and query share words with what the
// scene shows and says scores high, one that shares none scores low, and one whose picture is
// missing loses quality points.
#include "standin_internal.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/words.hpp"

namespace qb::standin {

namespace {

constexpr std::string_view scene_label = "SCENE: ";
constexpr std::string_view narration_label = "Narration spoken during this shot: ";
// Matched as a prefix, so the closing parenthesis is left out and whatever follows in the note
// does not matter.
constexpr std::string_view missing_picture = "(thumbnail unavailable";

// Words worth comparing: at least three bytes, not one of the filler words of shot texts.
std::set<std::string> meaningful_words(std::string_view text) {
    // Compared with lower-cased words, so each entry must be written in lower case.
    static const std::set<std::string, std::less<>> filler = {
        "the", "and",   "with",  "from",    "for",  "that",   "this",  "into",  "over", "its",   "his",
        "her", "video", "image", "footage", "shot", "source", "query", "stock", "clip", "photo", "picture"};
    // A set, so a word repeated in a title counts once towards the score, and the words come out
    // in alphabetical order.
    std::set<std::string> out;
    for (auto& w : base::lower_words(text))
        if (w.size() >= 3 && !filler.count(w)) out.insert(std::move(w));
    return out;
}

// One candidate as the request lists it; the index is the request's own number, handed back
// unchanged in the scores.
struct CandidateLine {
    std::uint64_t index = 0;
    std::string text;
    bool has_picture = true;
};

}  // namespace

// Checks only that the seven per-candidate properties are present, so a schema with further
// properties fits too. A missing level on the way down gives null and ends in false.
bool is_shot_score_schema(const Json& schema) {
    const auto* props = json_member(schema, "properties");
    const auto* candidates = props ? json_member(*props, "candidates") : nullptr;
    const auto* items = candidates ? json_member(*candidates, "items") : nullptr;
    const auto* item_props = items ? json_member(*items, "properties") : nullptr;
    if (!item_props) return false;
    for (auto key : {"index", "subject", "context", "quality", "coherence", "anachronism", "watermark"})
        if (!json_member(*item_props, key)) return false;
    return true;
}

Json shot_score_answer(const Json& body) {
    std::string scene_text;
    std::vector<CandidateLine> lines;
    if (const auto* parts = json_member(body, "parts"); parts && parts->is_array()) {
        for (const auto& part : *parts) {
            const auto* text = json_member(part, "text");
            if (!text || !text->is_string()) continue;
            auto value = text->get<std::string>();
            // A part such as "#3: Old harbour" becomes index 3 with the text after the colon. A
            // part that starts with "#" but lacks a readable number or the colon is dropped, and
            // is not searched for scene lines either.
            if (value.starts_with("#")) {
                std::uint64_t index = 0;
                auto [end, ec] = std::from_chars(value.data() + 1, value.data() + value.size(), index);
                if (ec == std::errc() && end < value.data() + value.size() && *end == ':')
                    lines.push_back({index, value.substr(static_cast<std::size_t>(end - value.data()) + 1), true});
                continue;
            }
            // The note carries no number, so it belongs to the candidate read last; this relies on
            // the parts keeping their order.
            if (value.starts_with(missing_picture) && !lines.empty()) {
                lines.back().has_picture = false;
                continue;
            }
            std::string_view rest = value;
            while (!rest.empty()) {
                auto end = rest.find('\n');
                auto line = rest.substr(0, end);
                // Without a further line break the rest becomes empty, which ends the loop after
                // the last line.
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
                // The leading space keeps the last word of one line from merging with the first of
                // the next.
                if (line.starts_with(scene_label)) scene_text += " " + std::string(line.substr(scene_label.size()));
                if (line.starts_with(narration_label))
                    scene_text += " " + std::string(line.substr(narration_label.size()));
            }
        }
    }
    // Built only after all parts are read, so scene lines may also follow the candidates.
    auto wanted = meaningful_words(scene_text);
    Json entries = Json::array();
    std::int64_t best_total = -1;
    std::string reason = "No candidate shows what the narration names.";
    for (const auto& line : lines) {
        std::vector<std::string> shared;
        for (const auto& w : meaningful_words(line.text))
            if (wanted.count(w)) shared.push_back(w);
        auto n = static_cast<std::int64_t>(shared.size());
        // One shared word gives 20, two give 30, and three or more reach the cap of 40.
        std::int64_t subject = n == 0 ? 5 : std::min<std::int64_t>(40, 10 + 10 * n);
        // One shared word gives 14, two give 20, and three would give 26 but are capped at 25.
        std::int64_t context = n == 0 ? 5 : std::min<std::int64_t>(25, 8 + 6 * n);
        std::int64_t quality = line.has_picture ? 15 : 10;
        std::int64_t coherence = 11;
        entries.push_back(Json{{"index", line.index},
                               {"subject", subject},
                               {"context", context},
                               {"quality", quality},
                               {"coherence", coherence},
                               {"anachronism", false},
                               {"watermark", false}});
        auto total = subject + context + quality + coherence;
        // Strictly greater, so the earlier candidate wins a tie: with pictures, three and five
        // shared words both total 91. A candidate without shared words never supplies the reason,
        // so the default text stays when none matches.
        if (n > 0 && total > best_total) {
            best_total = total;
            std::string words;
            for (const auto& w : shared) words += (words.empty() ? "" : ", ") + w;
            reason = fmt::format("Candidate #{} shows {}, which the narration names.", line.index, words);
        }
    }
    // Without candidate lines this is an empty list with the default reason.
    return Json{{"candidates", std::move(entries)}, {"reason", reason}};
}

}  // namespace qb::standin
