// The AI edit plan in the stand-in, answered from the request's own transcript lines as a careful
// editor would: every word stays except the hesitations the pre-pass flagged (F), the earlier
// takes of its retake marks (R, false starts among them) and the sound events; emphasis and
// punch-ins go on the longer content words, and the title is the opening sentence.
#include "standin_internal.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::standin {

namespace {

// Turns the transcript block of an edit request into a plan of kept and cut word ranges. Lines are
// parsed into records first, then a single walk in transcript order sorts them by their flags and
// builds ranges, emphasis, zooms, punches and title together. The walk depends on that order,
// since it carries the start of the open kept range, the index of the previous line and the last
// emphasised word from one line to the next. The schema check is separate and decides only by the
// property names present.
struct PlanLine {
    std::uint64_t index = 0;
    std::string text;
    bool filler = false;
    bool retake = false;
    bool event = false;
};

// "[12] word (1.20–1.50) speaker_0 {F,R:repeat→14-15}"
std::optional<PlanLine> read_plan_line(std::string_view line) {
    if (!line.starts_with("[")) return std::nullopt;
    const auto close = line.find("] ");
    const auto dash = line.find("\u2013");
    if (close == std::string_view::npos || dash == std::string_view::npos || dash < close) return std::nullopt;
    // Searching backwards from the dash finds the bracket of the times, so a word with brackets of
    // its own, as in "[3] (um) (1.20–1.50)", stays intact.
    const auto open = line.rfind(" (", dash);
    if (open == std::string_view::npos || open < close) return std::nullopt;
    PlanLine out;
    const auto number = line.substr(1, close - 1);
    // std::stoull throws when it finds no digits and accepts leading blanks or a sign, so anything
    // but plain digits is turned away first.
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    out.index = std::stoull(std::string(number));
    // For "[12] word (1.20–1.50)" close is 3 and open is 9, so four characters from position 5
    // give "word".
    out.text = std::string(line.substr(close + 2, open - close - 2));
    // Flags are looked for only behind the times, so a brace in the word itself cannot set one.
    const auto flags_at = line.find(" {", dash);
    if (flags_at != std::string_view::npos) {
        const auto flags = line.substr(flags_at);
        // F is recognised only as the first flag in the braces, while the other two may stand
        // anywhere among them.
        out.filler = flags.find("{F") != std::string_view::npos;
        out.retake = flags.find("R:") != std::string_view::npos;
        out.event = flags.find("EVENT") != std::string_view::npos;
    }
    return out;
}

std::vector<PlanLine> read_plan_lines(const Json& body) {
    const auto user = first_text_part(body);
    const auto block = text_between(user, "TRANSCRIPT (index, word, source seconds, flags):\n", "\n\n\n");
    std::vector<PlanLine> lines;
    std::size_t start = 0;
    while (start < block.size()) {
        auto end = block.find('\n', start);
        if (end == std::string_view::npos) end = block.size();
        // A line that does not parse is dropped without an error, so the indexes in the result may
        // have gaps.
        if (auto line = read_plan_line(block.substr(start, end - start))) lines.push_back(std::move(*line));
        start = end + 1;
    }
    return lines;
}

// Takes sentence marks, quotes and brackets off the ends but leaves inner ones, so "(don't),"
// gives "don't". Text made of such marks alone gives an empty string, which the plan uses to tell
// that nothing was spoken.
std::string plain_word(std::string_view text) {
    auto core = base::trim(text);
    while (!core.empty() && std::string_view(".,!?;:\"'()").find(core.back()) != std::string_view::npos)
        core.remove_suffix(1);
    while (!core.empty() && std::string_view("\"'(").find(core.front()) != std::string_view::npos)
        core.remove_prefix(1);
    return std::string(core);
}

// A digit makes a word count whatever its length, so "7" qualifies; other words need six
// characters once their outer marks are gone.
bool is_content_word(std::string_view text) {
    const auto word = plain_word(text);
    if (word.find_first_of("0123456789") != std::string::npos) return true;
    return base::scalar_count(word) >= 6;
}

bool closes_sentence(std::string_view text) {
    const auto t = base::trim(text);
    return !t.empty() && (t.back() == '.' || t.back() == '!' || t.back() == '?');
}

// Prefers the usual style if the schema offers it, else takes the first one listed, so that the
// answer stays within the enum. Without a usable enum it falls back to the usual style.
std::string pick_style(const Json& schema) {
    const auto* properties = json_member(schema, "properties");
    const auto* style = properties ? json_member(*properties, "style") : nullptr;
    const auto* values = style ? json_member(*style, "enum") : nullptr;
    if (!values || !values->is_array() || values->empty()) return "educational-clean";
    for (const auto& v : *values)
        if (v == "educational-clean") return "educational-clean";
    return (*values)[0].is_string() ? (*values)[0].get<std::string>() : std::string("educational-clean");
}

}  // namespace

// Further properties are allowed, so a schema that also asks for a title or notes still matches.
bool is_autoedit_plan_schema(const Json& schema) {
    const auto* properties = json_member(schema, "properties");
    if (!properties || !properties->is_object()) return false;
    for (const char* key :
         {"style", "styleReasons", "keep", "cuts", "hook", "zooms", "emphasis", "punches", "sections", "musicMood"})
        if (!properties->contains(key)) return false;
    return true;
}

Json autoedit_plan_answer(const Json& body) {
    const auto lines = read_plan_lines(body);
    Json keep = Json::array();
    Json cuts = Json::array();
    Json emphasis = Json::array();
    Json zooms = Json::array();
    Json punches = Json::array();
    std::vector<std::string> title;
    bool title_done = false;
    std::optional<std::uint64_t> keep_from;
    std::optional<std::uint64_t> last_emphasis;
    std::uint64_t previous = 0;

    // The order settles words with several flags: one marked both F and R is reported as filler.
    // The last return is reached for sound events alone, because only cut lines are passed in.
    auto cut_reason = [](const PlanLine& line) -> std::pair<std::string, std::string> {
        if (line.filler) return {"filler", "Hesitation sound"};
        if (line.retake) return {"retake", "Earlier take, the speaker said it again"};
        return {"offtopic", fmt::format("Sound {}", line.text)};
    };
    for (const auto& line : lines) {
        const bool cut = line.filler || line.retake || line.event;
        if (cut) {
            // Both ends of a range are inclusive. With words 0 to 4 and hesitations at 2 and 3,
            // the plan keeps 0–1, cuts 2–3 and keeps 4–4.
            if (keep_from) keep.push_back(Json{{"from", *keep_from}, {"to", previous}});
            keep_from.reset();
            auto [reason, note] = cut_reason(line);
            // A cut grows only while the reason stays the same and the index follows directly; a
            // kept word or a gap in the numbering starts a new one. A grown cut keeps the note of
            // its first word.
            if (!cuts.empty() && cuts.back()["toWord"] == previous && cuts.back()["reason"] == reason &&
                line.index == previous + 1)
                cuts.back()["toWord"] = line.index;
            else
                cuts.push_back(
                    Json{{"fromWord", line.index}, {"toWord", line.index}, {"reason", reason}, {"note", note}});
        } else {
            if (!keep_from) keep_from = line.index;
            const bool spoken = !plain_word(line.text).empty();
            if (spoken && !title_done) {
                title.push_back(plain_word(line.text));
                // The raw text is tested here because plain_word has already removed the closing
                // mark. Eight words end the title if no sentence end comes sooner.
                title_done = closes_sentence(line.text) || title.size() >= 8;
            }
            // The distance is measured in transcript indexes, so cut words count too: after an
            // emphasis on 5 the next can fall on 13 at the earliest.
            if (spoken && is_content_word(line.text) && (!last_emphasis || line.index >= *last_emphasis + 8)) {
                emphasis.push_back(line.index);
                zooms.push_back(Json{{"atWord", line.index}, {"zoom", 1.12}});
                // At most one punch-in is set, on the first emphasised word that is not word 0.
                if (punches.empty() && line.index > 0) punches.push_back(line.index);
                last_emphasis = line.index;
            }
        }
        // Must come after both branches, which still need the index of the line before.
        previous = line.index;
    }
    // Closes the range still open when the transcript ends on a kept word; with no lines read,
    // keep stays empty.
    if (keep_from) keep.push_back(Json{{"from", *keep_from}, {"to", previous}});

    // One cut is counted in the singular, as an editor would write it.
    const std::string note = cuts.size() == 1
                                 ? std::string("Removed 1 flagged hesitation, retake or sound.")
                                 : fmt::format("Removed {} flagged hesitations, retakes and sounds.", cuts.size());
    std::string title_text;
    for (const auto& word : title) title_text += (title_text.empty() ? "" : " ") + word;
    // The arrays are moved out here, so the note that counts the cuts has to be built beforehand.
    // It counts ranges, not words.
    return Json{
        {"style", pick_style(json_member(body, "schema") ? *json_member(body, "schema") : Json::object())},
        {"styleReasons", Json::array({"A single speaker explaining a topic at an even pace."})},
        {"title", title_text},
        {"keep", std::move(keep)},
        {"cuts", std::move(cuts)},
        {"hook", Json{{"use", false}, {"from", 0}, {"to", 0}}},
        {"zooms", std::move(zooms)},
        {"emphasis", std::move(emphasis)},
        {"punches", std::move(punches)},
        {"sections", Json::array()},
        {"graphics", Json::array()},
        {"broll", Json::array()},
        {"sfx", Json::array()},
        {"musicMood", "calm"},
        {"notes", Json::array({note})},
    };
}

}  // namespace qb::standin
