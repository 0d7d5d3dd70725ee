/*
 * Turns a list of scored sentence ranges into final clips, either directly or by asking a language
 * model. On the AI road the ranges are widened, merged, printed as indexed lines and packed into
 * parts; each reply's picks are then checked against the words and sentences before they become
 * clips. Word indexes tie the prompt, the reply and the clip together, so the words must be sorted
 * by index and the sentences by last word. Both roads end in the same greedy selection, which also
 * assigns the ids. The ranking call needs those ids, so a selection without limit runs before it.
 */
#include "clipper/select.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "cost/cost.hpp"
#include "llm/llm.hpp"

namespace qb::clipper {

namespace {

// Two clips of one video never share a moment: the viewer of both would hear it twice.
constexpr double clip_overlap_limit = 0.0;
// A pick takes over the heuristic score and features of a candidate only when their overlap share
// is above this value; exactly half is not enough.
constexpr double match_overlap = 0.5;
constexpr std::uint32_t part_max_tokens = 16000;
constexpr std::uint32_t ranking_max_tokens = 6000;
// Cuts the transcript of each clip in the ranking call, so long clips do not swell a prompt that
// lists them all.
constexpr std::size_t ranking_text_chars = 700;

// The line format described here is the one clip_sections_text prints, and the field names are
// those of clip_pick_schema and read_pick. Change them together, or the model's indexes and fields
// no longer match what is read back.
constexpr std::string_view pick_system_prompt =
    "You are a senior editor of short vertical videos. From the transcript of a long video (a podcast, stream, "
    "talk or vlog) you pick the clips that work as standalone shorts.\n"
    "\n"
    "What makes a clip:\n"
    "1. Hook: the first sentence grabs attention in under 3 seconds: a question, a bold claim, a number, a "
    "conflict or a surprise. Never open on a connective (and / but / so / a / ale / takže), on a pronoun that "
    "points back, or on a back-reference such as 'as I said'.\n"
    "2. Self-contained: a stranger understands it without the rest of the video. No dangling references to "
    "earlier topics or to people who were not introduced.\n"
    "3. Payoff: it ends on the answer, the punchline, the lesson or the laugh, never mid-thought and never on "
    "an open question.\n"
    "4. One dense idea per clip: emotion, stakes, concrete numbers and stories beat abstract talk.\n"
    "\n"
    "The transcript comes in sections; each line reads \"firstWord\u2013lastWord [time] text\": the indexes of "
    "the line's first and last word, the time it starts and what is said. Clip boundaries are word indexes: "
    "startWord is the first index of a line, or a later index inside that line to cut a weak lead-in; endWord "
    "is the last index of a line. The times are for orientation only. Respect the requested minimum and "
    "maximum length. Clips must not overlap. Fewer excellent clips beat filler.\n"
    "\n"
    "Score each clip from 0 to 100: 70 and more means strong enough on its own, below 40 is weak.\n"
    "\n"
    "Fields:\n"
    "- title: short and catchy, in the video's language, at most 60 characters.\n"
    "- hookLine: the opening sentence as spoken.\n"
    "- hookCaption: an optional punchier on-screen caption for the first seconds, in the video's language, at "
    "most 8 words; empty when the spoken hook is already perfect.\n"
    "- payoff: what the viewer gets at the end, in English, at most 12 words.\n"
    "- reasons: one to three short English reasons, at most 8 words each.";

constexpr std::string_view ranking_system_prompt =
    "You rank short-form clip candidates from one long video. Judge hook strength, self-containment, payoff and "
    "viral potential. Return the best ones first with a fresh comparable score 0\u2013100.";

// Clamping comes before rounding, so a reply of 140 becomes 100 and -3 becomes 0, and scores from
// different calls stay on one scale.
double rounded_score(double value) { return std::round(std::clamp(value, 0.0, 100.0)); }

// A string field trimmed and cut to `chars` characters; empty when missing or not a string.
std::string text_field(const nlohmann::json& pick, std::string_view key, std::size_t chars) {
    auto it = pick.find(key);
    if (it == pick.end() || !it->is_string()) return {};
    // Trimming first keeps leading blanks from using up the character allowance.
    return std::string(base::first_scalars(base::trim(it->get_ref<const std::string&>()), chars));
}

// Takes non-negative whole numbers only. A value such as 12.5, "12" or -1 gives none, which makes
// read_pick drop the pick instead of guessing a boundary.
std::optional<std::uint64_t> word_index(const nlohmann::json& pick, std::string_view key) {
    auto it = pick.find(key);
    if (it == pick.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // The library stores signed and unsigned integers as different kinds, so a non-negative value
    // held as signed needs this second test.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

// The spoken word with exactly this index, or null.
const ClipWord* spoken_word(const std::vector<ClipWord>& words, std::uint64_t index) {
    // The binary search needs words in ascending index order. Several entries can carry the same
    // index, so the loop walks over all of them until it meets one that is not an event.
    auto it = std::lower_bound(words.begin(), words.end(), index, [](const ClipWord& w, std::uint64_t i) { return w.i < i; });
    for (; it != words.end() && it->i == index; ++it)
        if (!it->event) return &*it;
    return nullptr;
}

// The first sentence whose last word is at or after `index`, or none.
std::optional<std::size_t> sentence_reaching(const std::vector<ClipSentence>& sentences, std::uint64_t index) {
    // Needs sentences in ascending order of last word. With sentences 0–9 and 12–20, index 9 gives
    // the first and index 10, which lies in the gap, gives the second.
    auto it = std::lower_bound(sentences.begin(), sentences.end(), index,
                               [](const ClipSentence& s, std::uint64_t i) { return s.last_word < i; });
    if (it == sentences.end()) return std::nullopt;
    return static_cast<std::size_t>(it - sentences.begin());
}

// The pick as a clip snapped to whole sentences of a tolerated length, or none when it breaks a rule.
std::optional<Clip> read_pick(const nlohmann::json& pick, const std::vector<ClipWord>& words,
                              const std::vector<ClipSentence>& sentences, const std::vector<ClipCandidate>& candidates,
                              const ClipperOptions& options) {
    // The check for an empty list also protects the size() - 1 below, which would wrap around to a
    // huge index.
    if (!pick.is_object() || sentences.empty()) return std::nullopt;
    auto start_word = word_index(pick, "startWord");
    auto end_word = word_index(pick, "endWord");
    if (!start_word || !end_word || *start_word >= *end_word) return std::nullopt;
    // An index beyond the last sentence falls back to the last one, for the start here and for the
    // end below, so a slightly overshooting reply can still give a clip.
    const std::size_t s = sentence_reaching(sentences, *start_word).value_or(sentences.size() - 1);
    std::size_t e = sentences.size() - 1;
    if (auto reached = sentence_reaching(sentences, *end_word)) {
        // The length loops below count on e never being smaller than s.
        if (*reached < s) return std::nullopt;
        e = *reached;
    }
    const auto& first = sentences[s];
    std::uint64_t clip_start_word = first.first_word;
    double clip_start = first.start;
    // A start inside the sentence is kept, so the model can cut a weak lead-in: for a sentence of
    // words 40–55, startWord 43 starts the clip at word 43. A start in a gap before the sentence,
    // or on an index with no spoken word, moves to the sentence's first word.
    if (const auto* w = spoken_word(words, *start_word); w && w->i >= first.first_word && w->i <= first.last_word) {
        clip_start_word = w->i;
        clip_start = w->start;
    } else if (const auto* head = spoken_word(words, first.first_word)) {
        // Uses the time of the first spoken word where there is one; otherwise the sentence's own
        // start time stays.
        clip_start = head->start;
    }
    // The length range is the user's own: a pick is brought into it by whole sentences, never
    // let out of it by a margin, so a 20–60 s search gives no 19 s clip.
    const double longest = options.max_sec;
    const double shortest = options.min_sec;
    while (e > s && sentences[e].end - clip_start > longest) --e;
    // Grows a short pick by one sentence at a time. For a range of 20–60 s and a start at 100 s,
    // an end at 115 s gives 15 s, so the next sentence is tried: ending at 130 s it gives 30 s and
    // fits, but ending at 165 s it would give 65 s and the pick is dropped.
    while (sentences[e].end - clip_start < shortest) {
        if (e + 1 < sentences.size() && sentences[e + 1].end - clip_start <= longest)
            ++e;
        else
            return std::nullopt;
    }
    // The shrinking loop stops at the start sentence, so a single sentence longer than the maximum
    // gets this far and is rejected here.
    if (sentences[e].end - clip_start > longest) return std::nullopt;

    Clip clip;
    clip.start_word = clip_start_word;
    clip.end_word = sentences[e].last_word;
    clip.start = clip_start;
    clip.end = sentences[e].end;
    auto score = pick.find("score");
    // A missing or non-numeric score counts as a middling 50, so the pick stays in the running
    // without beating strong ones.
    clip.score = rounded_score(score != pick.end() && score->is_number() ? score->get<double>() : 50.0);
    clip.title = text_field(pick, "title", 80);
    std::string hook_line = text_field(pick, "hookLine", 300);
    clip.hook_caption = text_field(pick, "hookCaption", 80);
    clip.payoff = text_field(pick, "payoff", 120);
    if (auto reasons = pick.find("reasons"); reasons != pick.end() && reasons->is_array()) {
        for (const auto& r : *reasons) {
            // The limit counts kept reasons, so entries that are blank or not strings do not use
            // up one of the three places.
            if (clip.reasons.size() == 3) break;
            if (!r.is_string()) continue;
            auto text = std::string(base::first_scalars(base::trim(r.get_ref<const std::string&>()), 80));
            if (!text.empty()) clip.reasons.push_back(std::move(text));
        }
    }
    // Built from the final word range, after snapping and resizing, so the text agrees with the
    // stored boundaries and not with the model's raw ones.
    clip.text = clip_words_text(words, clip.start_word, clip.end_word);
    // The hook must be settled before the title, because an empty title is derived from it.
    clip.hook = hook_line.empty() ? first.text : hook_line;
    if (clip.title.empty()) clip.title = clip_title_from_text(clip.hook);
    // Among candidates that overlap enough, the highest score wins, and the later one on a tie.
    // Without a match the heuristic fields keep their defaults.
    const ClipCandidate* match = nullptr;
    for (const auto& c : candidates)
        if (clip_overlap_share(clip.start, clip.end, c.start, c.end) > match_overlap && (!match || c.score >= match->score))
            match = &c;
    if (match) {
        clip.heuristic_score = std::round(match->score);
        clip.features = match->features;
    }
    return clip;
}

std::string reply_error_text(const AppError& error) { return error.display(); }

}  // namespace

// ---------------------------------------------------------------- texts

std::string clip_time_text(double seconds) {
    // Negative values are raised to 0 before the cast, since converting a negative double to an
    // unsigned type is undefined. For example, 75.9 gives "1:15" and 3725 gives "1:02:05".
    auto whole = static_cast<std::uint64_t>(std::max(std::floor(seconds), 0.0));
    if (whole < 3600) return fmt::format("{}:{:02}", whole / 60, whole % 60);
    return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

std::string clip_title_from_text(std::string_view text) {
    auto words = base::split_white(text);
    std::string title;
    for (std::size_t k = 0; k < words.size() && k < 8; ++k) {
        if (k > 0) title += ' ';
        title += words[k];
    }
    // Loops because trailing marks can be mixed, as in "word,–". The dash takes several bytes in
    // UTF-8, so it is matched as a string, while the other marks are single bytes that back() can
    // test.
    for (;;) {
        if (title.ends_with("\u2013")) {
            title.resize(title.size() - std::string_view("\u2013").size());
            continue;
        }
        if (!title.empty() && std::string_view(",.-:;").find(title.back()) != std::string_view::npos) {
            title.pop_back();
            continue;
        }
        break;
    }
    // Added after the stripping, so a ninth word turns "… eighth," into "… eighth…" with no comma
    // left before the ellipsis.
    if (words.size() > 8) title += "\u2026";
    return title;
}

std::string clip_title_of(const std::vector<ClipSentence>& sentences, std::size_t first, std::size_t last) {
    std::size_t strongest = first;
    // Starts below zero so that a sentence of strength 0 can still be chosen. The strict
    // comparison in the loop keeps the earliest of equals.
    double best = -1.0;
    for (std::size_t k = first; k <= last && k < sentences.size(); ++k) {
        const double strength = clip_sentence_strength(sentences[k]);
        if (strength > best) {
            best = strength;
            strongest = k;
        }
    }
    // The index is out of range only when `first` itself was, and the title is then empty.
    return strongest < sentences.size() ? clip_title_from_text(sentences[strongest].text) : std::string();
}

std::string clip_words_text(const std::vector<ClipWord>& words, std::uint64_t start_word, std::uint64_t end_word) {
    auto it = std::lower_bound(words.begin(), words.end(), start_word,
                               [](const ClipWord& w, std::uint64_t i) { return w.i < i; });
    std::string out;
    for (; it != words.end() && it->i <= end_word; ++it) {
        // Events are skipped before the space is added, so they leave no double blanks in the
        // text.
        if (it->event) continue;
        if (!out.empty()) out += ' ';
        out += base::trim(it->text);
    }
    return out;
}

std::vector<SentenceRange> clip_section_ranges(const std::vector<ClipSentence>& sentences,
                                               const std::vector<ClipCandidate>& candidates) {
    std::vector<SentenceRange> ranges;
    if (sentences.empty()) return ranges;
    for (const auto& c : candidates) {
        // Both ends are held inside the list: subtracting from sentence 0 would wrap around, and
        // one past the last sentence would be read out of bounds by clip_sections_text.
        std::size_t first = c.first_sentence > 0 ? c.first_sentence - 1 : 0;
        std::size_t last = std::min<std::size_t>(c.last_sentence + 1, sentences.size() - 1);
        ranges.push_back({first, last});
    }
    // Merging in a single pass works only when the ranges come in order of their first sentence;
    // candidates may arrive in another order, such as by score.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const SentenceRange& a, const SentenceRange& b) { return a.first < b.first; });
    std::vector<SentenceRange> merged;
    for (const auto& r : ranges) {
        // Candidates 3–5 and 8–9 widen to 2–6 and 7–10; as 7 is at most 6 + 1, they become one
        // range 2–10. Taking the larger end matters when a range lies wholly inside the previous
        // one. No sentence is thus shown to the model twice.
        if (!merged.empty() && r.first <= merged.back().last + 1)
            merged.back().last = std::max(merged.back().last, r.last);
        else
            merged.push_back(r);
    }
    return merged;
}

std::vector<std::string> clip_sections_text(const std::vector<ClipSentence>& sentences,
                                            const std::vector<SentenceRange>& ranges) {
    std::vector<std::string> out;
    for (std::size_t n = 0; n < ranges.size(); ++n) {
        const auto& r = ranges[n];
        // Reads sentences[r.first] and sentences[r.last] unchecked, so both ends must be valid
        // indexes.
        std::string text = fmt::format("=== Section {} ({}\u2013{}) ===\n", n + 1, clip_time_text(sentences[r.first].start),
                                       clip_time_text(sentences[r.last].end));
        for (std::size_t s = r.first; s <= r.last; ++s) {
            const auto& sentence = sentences[s];
            // The two leading numbers are the word indexes the model returns as startWord and
            // endWord. The speaker tag and the laughter mark are extra hints and have no index of
            // their own.
            text += fmt::format("{}\u2013{} [{}] {}{}{}\n", sentence.first_word, sentence.last_word,
                                clip_time_text(sentence.start),
                                sentence.speaker ? fmt::format("<{}> ", *sentence.speaker) : std::string(),
                                sentence.text, sentence.laugh ? " (laughter)" : "");
        }
        out.push_back(std::move(text));
    }
    return out;
}

std::vector<std::string> clip_parts_of(const std::vector<std::string>& sections) {
    std::vector<std::string> parts;
    // Sections are joined in order and never split, so each part follows the video's timeline.
    // Sections of 25,000 and 14,999 bytes fill one part exactly with their line break; one byte
    // more starts a new part.
    for (const auto& section : sections) {
        // The joining line break counts too, so that no part grows past the limit.
        if (!parts.empty() && !parts.back().empty() && parts.back().size() + 1 + section.size() <= clip_part_max_bytes)
            parts.back() += "\n" + section;
        else
            parts.push_back(section);
    }
    return parts;
}

// Each entry opens with the clip's id, which the ranking reply must repeat, so the clips must
// already have been numbered by choose_non_overlapping_clips.
std::vector<std::string> ranking_candidate_lines(const std::vector<Clip>& clips) {
    std::vector<std::string> out;
    for (const auto& c : clips)
        out.push_back(fmt::format("{} ({}\u2013{}, {:.0f} s, score {:.0f}) \u201E{}\u201C\n{}\n", c.id,
                                  clip_time_text(c.start), clip_time_text(c.end), c.end - c.start, c.score, c.title,
                                  base::first_scalars(c.text, ranking_text_chars)));
    return out;
}

std::string_view clip_pick_system_prompt() { return pick_system_prompt; }

// Each field is required, including hookCaption, so the model signals "no caption" with an empty
// string. The schema shapes the reply, but read_pick still checks every type it reads.
nlohmann::json clip_pick_schema() {
    nlohmann::json string = {{"type", "string"}};
    nlohmann::json integer = {{"type", "integer"}};
    nlohmann::json clip = {{"type", "object"},
                 {"additionalProperties", false},
                 {"required", {"startWord", "endWord", "score", "title", "hookLine", "hookCaption", "payoff", "reasons"}},
                 {"properties",
                  {{"startWord", integer},
                   {"endWord", integer},
                   {"score", integer},
                   {"title", string},
                   {"hookLine", string},
                   {"hookCaption", string},
                   {"payoff", string},
                   {"reasons", {{"type", "array"}, {"items", string}}}}}};
    // In this JSON library a braced list becomes an object only when all its elements are pairs
    // that start with a string; otherwise it is an array. That is why {"clips"} gives a list with
    // one name.
    return {{"type", "object"},
            {"additionalProperties", false},
            {"required", {"clips"}},
            {"properties", {{"clips", {{"type", "array"}, {"items", clip}}}}}};
}

nlohmann::json ranking_schema() {
    nlohmann::json entry = {{"type", "object"},
                  {"additionalProperties", false},
                  {"required", {"id", "score"}},
                  {"properties", {{"id", {{"type", "string"}}}, {"score", {{"type", "integer"}}}}}};
    return {{"type", "object"},
            {"additionalProperties", false},
            {"required", {"ranking"}},
            {"properties", {{"ranking", {{"type", "array"}, {"items", entry}}}}}};
}

// ---------------------------------------------------------------- choosing

std::vector<Clip> choose_non_overlapping_clips(std::vector<Clip> clips, std::optional<std::size_t> limit) {
    // The sort is stable, so clips of equal score keep the order they came in.
    std::stable_sort(clips.begin(), clips.end(), [](const Clip& a, const Clip& b) { return a.score > b.score; });
    std::vector<Clip> chosen;
    for (auto& clip : clips) {
        if (limit && chosen.size() >= *limit) break;
        // Greedy choice: with clips of 10–40 s scored 90, 35–60 s scored 80 and 40–70 s scored 70,
        // the second is dropped for overlapping the first, and the third stays because it only
        // touches the first.
        bool fits = std::all_of(chosen.begin(), chosen.end(), [&](const Clip& other) {
            return clip_overlap_share(clip.start, clip.end, other.start, other.end) <= clip_overlap_limit;
        });
        if (fits) chosen.push_back(std::move(clip));
    }
    // Ids follow the rank within this call. A second call on the same clips renumbers them, so an
    // id must not be kept across calls.
    for (std::size_t n = 0; n < chosen.size(); ++n) {
        auto& clip = chosen[n];
        clip.id = fmt::format("c{}", n + 1);
        // Rebuilt on each call, so a clip that has been through an earlier selection keeps no
        // outdated text.
        if (clip.reasons.empty())
            clip.reason.reset();
        else
            clip.reason = fmt::format("{}", fmt::join(clip.reasons, " \u00B7 "));
    }
    return chosen;
}

Clip clip_from_candidate(const ClipCandidate& candidate, const std::vector<ClipWord>& words,
                         const std::vector<ClipSentence>& sentences) {
    // The candidate's sentence indexes are used unchecked, so it must come from this same sentence
    // list.
    const auto& first = sentences[candidate.first_sentence];
    Clip clip;
    clip.start_word = first.first_word;
    clip.end_word = sentences[candidate.last_sentence].last_word;
    clip.start = candidate.start;
    clip.end = candidate.end;
    clip.score = std::round(candidate.score);
    clip.hook = first.text;
    // The hook is the opening sentence, but the title comes from the strongest sentence in the
    // range, so the two can differ.
    clip.title = clip_title_of(sentences, candidate.first_sentence, candidate.last_sentence);
    clip.reasons = clip_feature_labels(candidate.features);
    clip.text = clip_words_text(words, clip.start_word, clip.end_word);
    clip.heuristic_score = std::round(candidate.score);
    clip.features = candidate.features;
    return clip;
}

std::vector<Clip> pick_clips_by_score(const std::vector<ClipWord>& words, const std::vector<ClipSentence>& sentences,
                                      const std::vector<ClipCandidate>& candidates, std::uint64_t count) {
    std::vector<Clip> clips;
    for (const auto& c : candidates) clips.push_back(clip_from_candidate(c, words, sentences));
    // All candidates are converted before the limit applies, so a lower-scored one can fill the
    // place of one dropped for overlap. A count of 0 gives no clips.
    return choose_non_overlapping_clips(std::move(clips), static_cast<std::size_t>(count));
}

// ---------------------------------------------------------------- the AI road

Result<ClipPickResult> pick_clips_with_ai(const ClipperRunContext& context, const std::vector<ClipWord>& words,
                                          const std::vector<ClipSentence>& sentences,
                                          const std::vector<ClipCandidate>& candidates, const ClipperOptions& options,
                                          std::string_view language, const std::function<Status()>& cancel_check) {
    ClipPickResult result;
    // With no sentences or no candidates there are no parts, so no call is made and the run ends
    // in the "no valid clip" error below.
    const auto parts = clip_parts_of(clip_sections_text(sentences, clip_section_ranges(sentences, candidates)));
    const std::size_t part_count = parts.size();
    const std::uint64_t count = options.count;
    // Several parts together are asked for more than the wanted count, to leave a choice after
    // overlaps and rejected picks. For 10 clips and 4 parts this is 20 / 4 + 2 = 7 each; for 3
    // clips and 2 parts the first term caps it at 4.
    const std::uint64_t per_part =
        part_count <= 1 ? count : std::min<std::uint64_t>(count + 1, 2 * count / part_count + 2);
    // The target lies 60 % of the way up the range, so 20–60 s gives 44 s. It only guides the
    // prompt; read_pick enforces the real limits.
    const double ideal = options.min_sec + 0.6 * (options.max_sec - options.min_sec);
    auto log = [&](std::string_view line) {
        if (context.log) context.log(line);
    };
    auto progress_line = [&](std::string_view line) { log(line); };

    std::vector<Clip> clips;
    for (std::size_t p = 0; p < part_count; ++p) {
        if (cancel_check) TRY(cancel_check());
        if (part_count > 1) log(fmt::format("AI clipper: part {}/{}", p + 1, part_count));
        std::string user = fmt::format(
            "Video language: {}. Find up to {} clips, each {:.0f}\u2013{:.0f} s long (ideal \u2248 {:.0f} s). Only the "
            "most promising sections of the video are shown (pre-selected by loudness, questions, emotion and "
            "structure).\n",
            language, per_part, options.min_sec, options.max_sec, ideal);
        if (options.instructions && !base::trim(*options.instructions).empty())
            user += fmt::format("User wishes (follow them): {}\n", base::trim(*options.instructions));
        user += "\n" + parts[p];
        llm::LlmRequest request;
        request.role = llm::LlmRole::clipper;
        request.system = std::string(pick_system_prompt);
        request.parts.push_back(llm::LlmPart::text(std::move(user)));
        request.schema = qb::json::Any(clip_pick_schema());
        request.max_tokens = part_max_tokens;
        auto reply = TRY(llm::request_llm(request, progress_line));
        // Added before the reply's content is examined, so a part that yields no usable clips
        // still counts towards the total.
        result.cost_usd += cost::estimate_llm_cost_usd(reply);
        if (!reply.json) return fail(AppError::other("The AI returned no JSON."));
        const auto& value = reply.json->get();
        // JSON of the wrong shape only loses this part, while a reply with no JSON at all, just
        // above, fails the whole run.
        if (!value.is_object() || !value.contains("clips") || !value["clips"].is_array()) continue;
        for (const auto& pick : value["clips"])
            if (auto clip = read_pick(pick, words, sentences, candidates, options)) clips.push_back(std::move(*clip));
    }
    // Catches both empty replies and picks that read_pick rejected, since those are dropped
    // silently.
    if (clips.empty()) return fail(AppError::other("The AI found no valid clip (word indexes out of range or wrong length)."));

    // Scores from separate calls were given without sight of each other's clips, so they are
    // compared afresh when there are more clips than wanted. With one part, a single reply has
    // already scored them all together.
    if (part_count >= 2 && clips.size() > count) {
        if (cancel_check) TRY(cancel_check());
        // Run without a limit to remove overlaps and give the clips the ids that the ranking
        // prompt lists and the reply refers to. It must come before ranking_candidate_lines.
        clips = choose_non_overlapping_clips(std::move(clips), std::nullopt);
        auto entries = ranking_candidate_lines(clips);
        llm::LlmRequest request;
        request.role = llm::LlmRole::clipper;
        request.system = std::string(ranking_system_prompt);
        request.parts.push_back(llm::LlmPart::text(
            fmt::format("Pick the best {} clips and rank them.\n\n{}", count, fmt::join(entries, "\n"))));
        request.schema = qb::json::Any(ranking_schema());
        request.max_tokens = ranking_max_tokens;
        // Not wrapped in TRY, because a failed ranking is not fatal: valid clips with per-part
        // scores already exist. Only a cancellation ends the run; other errors become a note.
        auto reply = llm::request_llm(request, progress_line);
        if (!reply) {
            if (reply.error().kind() == ErrorKind::Cancelled) return fail(reply.error());
            result.notes.push_back(fmt::format("Final AI ranking failed, using the per-part scores ({}).",
                                               reply_error_text(reply.error())));
        } else {
            result.cost_usd += cost::estimate_llm_cost_usd(*reply);
            std::vector<Clip> ranked;
            if (reply->json && reply->json->get().is_object() && reply->json->get().contains("ranking") &&
                reply->json->get()["ranking"].is_array()) {
                for (const auto& entry : reply->json->get()["ranking"]) {
                    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
                    const auto& id = entry["id"].get_ref<const std::string&>();
                    auto found = std::find_if(clips.begin(), clips.end(), [&](const Clip& c) { return c.id == id; });
                    // An id the model made up matches no clip and is skipped.
                    if (found == clips.end()) continue;
                    // Copied and not moved, so an id repeated in the reply still finds an intact
                    // clip. The final selection drops the duplicate because it overlaps its twin.
                    Clip copy = *found;
                    if (entry.contains("score") && entry["score"].is_number())
                        copy.score = rounded_score(entry["score"].get<double>());
                    ranked.push_back(std::move(copy));
                }
            }
            // An empty or malformed ranking leaves the per-part clips in place. Otherwise the
            // ranked list replaces them, and clips it leaves out are gone.
            if (!ranked.empty()) clips = std::move(ranked);
        }
    }
    // Sorts by score again, so the order of the ranking reply decides only between equal scores.
    // The ids are assigned anew here and match the final order.
    result.clips = choose_non_overlapping_clips(std::move(clips), static_cast<std::size_t>(count));
    if (result.clips.size() < count)
        result.notes.push_back(
            fmt::format("The AI found only {} good clips out of the requested {}.", result.clips.size(), count));
    return result;
}

}  // namespace qb::clipper
