// The choice of a search's final clips. With AI: the neighbourhood of the short list, one
// sentence either side, goes to the text gateway in parts of at most 40,000 bytes; the model
// picks clips by word index, every pick is checked and snapped to whole sentences within 0.9 ×
// the shortest to 1.1 × the longest length, and when several parts found more clips than wanted
// one more call ranks them all. Without AI: the short list itself, by its heuristic scores. Both
// roads end in clips that share no moment with one another.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "clipper/model.hpp"
#include "clipper/run_context.hpp"
#include "clipper/score.hpp"

namespace qb::clipper {

// What the AI road gives back.
struct ClipPickResult {
    // Best first, at most the wanted count.
    std::vector<Clip> clips;
    // Always "claude".
    std::string selection = "claude";
    // Zero to two notes for the user.
    std::vector<std::string> notes;
    // What the calls cost in US dollars.
    double cost_usd = 0.0;
};

// The largest part of the transcript one call carries, in bytes.
inline constexpr std::size_t clip_part_max_bytes = 40'000;

// The AI road. `cancel_check` answers Cancelled once the job must stop; it runs before every call.
Result<ClipPickResult> pick_clips_with_ai(const ClipperRunContext& context, const std::vector<ClipWord>& words,
                                          const std::vector<ClipSentence>& sentences,
                                          const std::vector<ClipCandidate>& candidates, const ClipperOptions& options,
                                          std::string_view language, const std::function<Status()>& cancel_check);

// The road without AI: the short list as clips, at most `count`.
std::vector<Clip> pick_clips_by_score(const std::vector<ClipWord>& words, const std::vector<ClipSentence>& sentences,
                                      const std::vector<ClipCandidate>& candidates, std::uint64_t count);

// The clips in score order without those sharing any moment with a better one (touching is
// fine), at most `limit` (none: all), numbered "c1", "c2", … with their reasons joined.
std::vector<Clip> choose_non_overlapping_clips(std::vector<Clip> clips, std::optional<std::size_t> limit);

// One short-list candidate as a clip of the road without AI.
Clip clip_from_candidate(const ClipCandidate& candidate, const std::vector<ClipWord>& words,
                         const std::vector<ClipSentence>& sentences);

// The first eight words of a text without trailing ",.-:;–", with "…" when there were more.
std::string clip_title_from_text(std::string_view text);
// The title of the clip of sentences `first` to `last`: its strongest sentence
// (`clip_sentence_strength`, the earliest of equals), cut as above.
std::string clip_title_of(const std::vector<ClipSentence>& sentences, std::size_t first, std::size_t last);

// The trimmed texts of the spoken words with indices from `start_word` to `end_word`, joined.
std::string clip_words_text(const std::vector<ClipWord>& words, std::uint64_t start_word, std::uint64_t end_word);

// A sentence range of the sections, both ends included.
struct SentenceRange {
    std::size_t first = 0;
    std::size_t last = 0;
};
// The sentence ranges the model sees: each candidate's with one sentence either side, merged
// where they overlap or touch.
std::vector<SentenceRange> clip_section_ranges(const std::vector<ClipSentence>& sentences,
                                               const std::vector<ClipCandidate>& candidates);
// One text per range: "=== Section n (start–end) ===" and a line per sentence.
std::vector<std::string> clip_sections_text(const std::vector<ClipSentence>& sentences,
                                            const std::vector<SentenceRange>& ranges);
// The sections gathered into parts of at most 40,000 bytes (a longer section stands alone).
std::vector<std::string> clip_parts_of(const std::vector<std::string>& sections);
// Seconds as "m:ss", from one hour on "h:mm:ss"; fractions dropped, negative values as 0.
std::string clip_time_text(double seconds);

// One text per clip for the ranking call.
std::vector<std::string> ranking_candidate_lines(const std::vector<Clip>& clips);

// The system prompt of a part call.
std::string_view clip_pick_system_prompt();
// The strict reply schemas of a part call and of the ranking call.
nlohmann::json clip_pick_schema();
nlohmann::json ranking_schema();

}  // namespace qb::clipper
