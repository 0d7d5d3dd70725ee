// Line breaking shared by both caption writers: dangling function words (Czech and English),
// the cost of a break next to a number, the exhaustive search for the best layout of a page and
// the carrying of a dangling word from the end of one cue to the next.
#include "render/captions.hpp"

#include <array>
#include <cmath>

#include "base/text.hpp"

namespace qb::render {

namespace {

// Short words that read badly at the end of a line or a cue, lower-cased.
constexpr std::array<std::string_view, 51> dangling_words = {
    "a",  "i",   "k",   "o",   "s",   "u",   "v",    "z",   "ve",   "ke",   "se",  "ze",   "na",
    "do", "od",  "po",  "pro", "při", "za",  "nad",  "pod", "před", "přes", "bez", "mezi", "kvůli",
    "ku", "ani", "ale", "že",  "než", "aby", "když", "jak", "nebo", "či",   "což", "jen",  "the",
    "an", "of",  "to",  "in",  "on",  "at",  "for",  "and", "or",   "with", "by",  "from",
};

// Units that belong to the number before them.
constexpr std::array<std::string_view, 11> number_units = {"$", "%", "m", "°", "km", "kg", "‰", "°C", "Kč", "€", "km²"};

// How close the next cue's first word must follow for a dangling word to move over to it; the
// small allowance keeps a gap of exactly 0.6 s, which sums of binary fractions miss, inside.
constexpr double carry_gap_sec = 0.6 + 1e-9;

bool caption_ascii_punctuation(char32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

char32_t caption_last_scalar(std::string_view text) {
    char32_t last = 0;
    for (std::size_t pos = 0; pos < text.size();) last = base::next_scalar(text, pos);
    return last;
}

bool caption_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "000" in "10 000": exactly three digits at the start of the word.
bool starts_thousands_group(std::string_view word) {
    if (word.size() < 3) return false;
    if (!caption_ascii_digit(word[0]) || !caption_ascii_digit(word[1]) || !caption_ascii_digit(word[2])) return false;
    return word.size() == 3 || !caption_ascii_digit(word[3]);
}

bool is_number_unit(std::string_view word) {
    while (!word.empty() && (word.back() == ',' || word.back() == '.' || word.back() == '!' || word.back() == '?'))
        word.remove_suffix(1);
    return base::is_one_of(number_units, word);
}

// The exhaustive depth-first walk over layouts: from the line that starts at the last break,
// record the layout when the rest fits on one line (or is one word), then try every next line
// start while lines remain.
struct LayoutSearch {
    std::span<const std::string> words;
    std::size_t max_chars;
    std::size_t max_lines;
    std::vector<std::size_t> breaks;
    std::optional<LineBreaks> best;

    void visit() {
        const std::size_t n = words.size();
        const std::size_t s = breaks.back();
        if (caption_line_length(words, s, n) <= max_chars || n - s == 1) consider();
        if (breaks.size() >= max_lines) return;
        for (std::size_t i = s + 1; i < n; ++i) {
            // A line of one word is always taken, however long; a longer line that does not fit
            // ends the loop, since every later start only makes it longer.
            if (i - s >= 2 && caption_line_length(words, s, i) > max_chars) break;
            breaks.push_back(i);
            visit();
            breaks.pop_back();
        }
    }

    double cost() const {
        const auto lines = caption_lines(breaks, words.size());
        std::vector<double> lengths;
        for (const auto& [begin, end] : lines)
            lengths.push_back(static_cast<double>(caption_line_length(words, begin, end)));
        double mean = 0;
        for (double length : lengths) mean += length;
        mean /= static_cast<double>(lengths.size());
        double total = 0;
        for (double length : lengths) total += (length - mean) * (length - mean);
        for (std::size_t k = 1; k < breaks.size(); ++k) total += break_penalty(words, breaks[k]);
        // A lower line shorter than the one above costs half the difference, so of two mirror
        // layouts the one with the longer lower line wins.
        for (std::size_t k = 1; k < lengths.size(); ++k)
            if (lengths[k] < lengths[k - 1]) total += 0.5 * (lengths[k - 1] - lengths[k]);
        return total;
    }

    void consider() {
        const double candidate = cost();
        if (!best) {
            best = LineBreaks{breaks, candidate};
            return;
        }
        const bool fewer_lines = breaks.size() < best->breaks.size();
        const bool same_lines = breaks.size() == best->breaks.size();
        if ((fewer_lines && candidate < caption_layout_unacceptable) ||
            ((same_lines || best->cost >= caption_layout_unacceptable) && candidate < best->cost))
            best = LineBreaks{breaks, candidate};
    }
};

}  // namespace

bool is_dangling_word(std::string_view word) {
    word = base::trim(word);
    if (word.empty()) return false;
    const char32_t last = caption_last_scalar(word);
    if (caption_ascii_punctuation(last) || last == U'\u2013' || last == U'\u2014' || last == U'\u2026') return false;
    return base::is_one_of(dangling_words, base::to_lower(word));
}

double break_penalty(std::span<const std::string> words, std::size_t i) {
    if (i == 0 || i >= words.size()) return 0;
    const std::string_view before = base::trim(words[i - 1]);
    const std::string_view after = base::trim(words[i]);
    if (!before.empty() && caption_ascii_digit(before.back()) &&
        (starts_thousands_group(after) || is_number_unit(after)))
        return caption_number_split_penalty;
    if (is_dangling_word(before)) return caption_dangling_penalty;
    return 0;
}

std::size_t caption_line_length(std::span<const std::string> words, std::size_t begin, std::size_t end) {
    if (end <= begin) return 0;
    std::size_t length = end - begin - 1;
    for (std::size_t k = begin; k < end; ++k) length += base::scalar_count(words[k]);
    return length;
}

std::vector<std::pair<std::size_t, std::size_t>> caption_lines(const std::vector<std::size_t>& breaks,
                                                               std::size_t count) {
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    for (std::size_t k = 0; k < breaks.size(); ++k)
        lines.emplace_back(breaks[k], k + 1 < breaks.size() ? breaks[k + 1] : count);
    return lines;
}

std::optional<LineBreaks> best_line_breaks(std::span<const std::string> words, std::size_t max_chars,
                                           std::size_t max_lines) {
    if (words.empty()) return LineBreaks{{0}, 0};
    LayoutSearch search{words, max_chars, std::max<std::size_t>(max_lines, 1), {0}, std::nullopt};
    search.visit();
    return search.best;
}

bool has_acceptable_layout(std::span<const std::string> words, std::size_t max_chars, std::size_t max_lines) {
    auto layout = best_line_breaks(words, max_chars, max_lines);
    return layout && layout->cost < caption_layout_unacceptable;
}

std::vector<timeline::CaptionCue> carry_dangling_words(std::span<const timeline::CaptionCue> cues) {
    std::vector<timeline::CaptionCue> out(cues.begin(), cues.end());
    const auto join = [](const std::vector<timeline::CaptionWord>& words) {
        std::string text;
        for (const auto& word : words) {
            if (!text.empty()) text += ' ';
            text += word.text;
        }
        return text;
    };
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        auto& cue = out[i];
        auto& next = out[i + 1];
        if (cue.words.size() < 2 || next.words.empty()) continue;
        const timeline::CaptionWord moved = cue.words.back();
        if (!is_dangling_word(moved.text) || next.words.front().start - moved.end > carry_gap_sec) continue;
        cue.words.pop_back();
        next.words.insert(next.words.begin(), moved);
        cue.end = std::max(std::min(cue.end, moved.start), cue.start + 0.05);
        next.start = std::min(next.start, moved.start);
        cue.text = join(cue.words);
        next.text = join(next.words);
    }
    return out;
}

std::vector<CaptionTextWord> untimed_cue_words(std::string_view text) {
    std::vector<CaptionTextWord> words;
    for (auto piece : base::split_white(text))
        words.push_back(CaptionTextWord{std::nullopt, std::nullopt, std::string(piece), false});
    return words;
}

}  // namespace qb::render
