// The reading of the vision check's answer: one verdict per item that names a shown candidate,
// the hard limits of picture mode with their reason note, and the reduction of the list.
#include "assets/vision_check.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace qb::assets::vision {

namespace {

// Counted in characters, not bytes, so the cut cannot split a UTF-8 sequence. The reason note is
// appended after the cut, so a noted text can be longer than this.
constexpr std::size_t sees_chars = 90;
constexpr std::uint8_t other_event_limit = 50;
constexpr std::uint8_t no_subject_limit = 50;
constexpr std::uint8_t wrong_action_limit = 64;
constexpr std::uint8_t not_real_limit = 40;

// The words of a text as they are written: maximal runs of letters and digits.
std::vector<std::string> written_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t pos = 0; pos < text.size();) {
        // next_scalar moves pos past the character it read, which is why the loop header has no
        // increment.
        char32_t c = base::next_scalar(text, pos);
        if (base::is_alphanumeric(c)) {
            base::append_utf8(word, c);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has an unspecified content, so it is emptied before the next
            // word is collected.
            word.clear();
        }
    }
    // A text that ends in a letter or digit has no separator after its last word, so that word is
    // stored here.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// At least three characters and no ASCII digit: "Part" passes, "of" is too short and "mp4" holds a
// digit.
bool is_name_word(std::string_view word) {
    if (base::scalar_count(word) < 3) return false;
    for (std::size_t pos = 0; pos < word.size();) {
        char32_t c = base::next_scalar(word, pos);
        if (c >= '0' && c <= '9') return false;
    }
    return true;
}

// Up to three digits, so a year such as 2024 is not a number here, or up to four capital I, V and
// X, so "VIII" passes and "ii" does not. The empty word is refused first because all_of is true on
// an empty range.
bool is_number_word(std::string_view word) {
    if (word.empty()) return false;
    bool digits =
        word.size() <= 3 && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
    bool roman = word.size() <= 4 &&
                 std::all_of(word.begin(), word.end(), [](char c) { return c == 'I' || c == 'V' || c == 'X'; });
    return digits || roman;
}

// A JSON integer that is not negative, as written (85.0 is not one).
std::optional<std::uint64_t> whole_number(const nlohmann::json& value) {
    // The parser stores a non-negative integer as unsigned; a value built in code from a signed
    // type can be stored as signed, which the second test covers.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// Keeps three cases apart: true, false, and none for a key that is missing or not a boolean.
std::optional<bool> flag(const nlohmann::json& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace

// Pairs each name word with the number word right after it, both in lower case: "Apollo 11
// landing" gives apollo and 11. Punctuation between the two is already gone, so "Apollo, 11" gives
// the same pair.
std::vector<NumberedName> numbered_names(std::string_view text) {
    auto words = written_words(text);
    std::vector<NumberedName> names;
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (is_name_word(words[i]) && is_number_word(words[i + 1]))
            names.push_back({base::to_lower(words[i]), base::to_lower(words[i + 1])});
    return names;
}

bool mentions_other_event(std::string_view text, std::string_view context) {
    auto in_context = numbered_names(context);
    bool conflict = false;
    for (const auto& named : numbered_names(text)) {
        bool same = false, other = false;
        for (const auto& c : in_context) {
            if (c.name != named.name) continue;
            (c.number == named.number ? same : other) = true;
        }
        // One pair that agrees with the context settles the answer, whatever the others say. With
        // the context "Apollo 11", the text "Apollo 13" conflicts, "Apollo 11 and Apollo 13" does
        // not, and "Gemini 8" does not either, as its name is not in the context.
        if (same) return false;
        if (other) conflict = true;
    }
    return conflict;
}

std::optional<VisionVerdict> parse_vision_verdict(const nlohmann::json& item, std::span<const std::size_t> numbered,
                                                  std::span<const AssetCandidate> candidates, std::string_view context,
                                                  bool portrait) {
    if (!item.is_object()) return std::nullopt;
    auto n_it = item.find("n");
    if (n_it == item.end()) return std::nullopt;
    auto n = whole_number(*n_it);
    // The answer counts from 1 within the shown list, and `numbered` turns that position into an
    // index of `candidates`. With numbered = {4, 7}, n = 2 means candidate 7 and n = 3 is dropped.
    // Testing for 0 first keeps the subtraction below from wrapping.
    if (!n || *n == 0 || *n > numbered.size()) return std::nullopt;
    auto index = numbered[*n - 1];
    if (index >= candidates.size()) return std::nullopt;
    const auto& candidate = candidates[index];

    std::uint8_t score = 0;
    // A missing or unusable score stays 0. The value is capped at 100 before it is narrowed; 300
    // cast directly to eight bits would become 44.
    if (auto it = item.find("score"); it != item.end())
        if (auto value = whole_number(*it)) score = static_cast<std::uint8_t>(std::min<std::uint64_t>(*value, 100));
    std::string sees;
    if (auto it = item.find("sees"); it != item.end() && it->is_string())
        sees = std::string(base::first_scalars(it->get_ref<const std::string&>(), sees_chars));

    // Portraits leave here with their score as answered: neither the flags nor the limits apply to
    // them.
    if (portrait) return VisionVerdict{std::move(sees), index, score};

    bool other_event = mentions_other_event(fmt::format("{} {}", sees, candidate.title.value_or("")), context);
    // The answered flag can only add a conflict; an answered false does not cancel one found in
    // the text.
    if (auto answered = flag(item, "other_event")) other_event = other_event || *answered;
    auto subject = flag(item, "subject");
    auto action = flag(item, "action");
    auto real = flag(item, "real");

    // The lowest limit that applies wins: a score of 85 with a wrong action (64) and another event
    // (50) ends at 50. A score of 45 without a visible subject is already under 50, so it stays as
    // it is and gets no note.
    auto limit = score;
    if (other_event) limit = std::min(limit, other_event_limit);
    // An optional without a value is not equal to false, so only an explicit false lowers the
    // score; an unanswered question costs nothing.
    if (subject == false) limit = std::min(limit, no_subject_limit);
    if (action == false) limit = std::min(limit, wrong_action_limit);
    if (real == false) limit = std::min(limit, not_real_limit);
    if (limit >= score) return VisionVerdict{std::move(sees), index, score};

    // Lists each failed check, not just the one that set the limit, for example "[85 % before:
    // wrong action, other event]".
    std::vector<std::string_view> reasons;
    if (subject == false) reasons.push_back("subject not visible");
    if (action == false) reasons.push_back("wrong action");
    if (real == false) reasons.push_back("not real");
    if (other_event) reasons.push_back("other event");
    auto noted = fmt::format("{} [{} % before: {}]", sees, score, fmt::join(reasons, ", "));
    return VisionVerdict{std::move(noted), index, limit};
}

void reduce_vision_verdicts(std::vector<VisionVerdict>& verdicts) {
    // The stable sort leaves verdicts with equal scores in the order of the answer.
    std::stable_sort(verdicts.begin(), verdicts.end(),
                     [](const VisionVerdict& a, const VisionVerdict& b) { return a.score > b.score; });
    verdicts.erase(
        std::unique(verdicts.begin(), verdicts.end(),
                    [](const VisionVerdict& a, const VisionVerdict& b) { return a.candidate == b.candidate; }),
        verdicts.end());
}

std::vector<VisionVerdict> read_vision_verdicts(const nlohmann::json& answer, std::span<const std::size_t> numbered,
                                                std::span<const AssetCandidate> candidates, std::string_view context,
                                                bool portrait) {
    std::vector<VisionVerdict> verdicts;
    if (!answer.is_object()) return verdicts;
    auto items = answer.find("items");
    if (items == answer.end() || !items->is_array()) return verdicts;
    // An item that cannot be read is dropped on its own and the remaining ones still count.
    for (const auto& item : *items)
        if (auto verdict = parse_vision_verdict(item, numbered, candidates, context, portrait))
            verdicts.push_back(std::move(*verdict));
    reduce_vision_verdicts(verdicts);
    return verdicts;
}

}  // namespace qb::assets::vision
