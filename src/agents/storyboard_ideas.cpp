// The cutting of a narration piece into ideas, each of which gets its own primary visual: a
// long piece breaks near its middle, after punctuation, at dashes or before a conjunction.
#include "agents/storyboard.hpp"

#include <array>
#include <cmath>

#include "base/text.hpp"

namespace qb::agents {

namespace {

// English, then Czech; matched against the following word without its leading punctuation.
constexpr std::array<std::string_view, 34> conjunctions = {
    "and",    "but",   "so",    "then", "when", "while", "because", "which", "who",   "where",   "until",   "after",
    "before", "as",    "yet",   "or",   "a",    "ale",   "tak",     "pak",   "když",  "zatímco", "protože", "který",
    "která",  "které", "kteří", "kde",  "až",   "než",   "aby",     "nebo",  "jenže", "potom",
};

constexpr std::array<std::string_view, 3> dashes = {"-", "–", "—"};

// The word lower-cased, after every leading character that is neither letter nor digit.
std::string conjunction_form(std::string_view word) {
    std::size_t pos = 0;
    while (pos < word.size()) {
        std::size_t next = pos;
        if (base::is_alphanumeric(base::next_scalar(word, next))) break;
        pos = next;
    }
    return base::to_lower(word.substr(pos));
}

void split_into(std::span<const std::string> words, std::size_t max_words,
                std::vector<std::vector<std::string>>& ideas) {
    const std::size_t n = words.size();
    if (n <= max_words) {
        ideas.emplace_back(words.begin(), words.end());
        return;
    }
    std::size_t best = 4;
    if (n >= 9) {
        double best_score = idea_break_score(words, 4);
        for (std::size_t i = 5; i <= n - 4; ++i) {
            // On a tie the later break wins.
            double score = idea_break_score(words, i);
            if (score >= best_score) {
                best_score = score;
                best = i;
            }
        }
    }
    split_into(words.first(best), max_words, ideas);
    split_into(words.subspan(best), max_words, ideas);
}

}  // namespace

double idea_break_score(std::span<const std::string> words, std::size_t i) {
    if (i == 0 || i >= words.size()) return -INFINITY;
    std::string_view prev = words[i - 1];
    std::string_view cur = words[i];
    double base = 0.0;
    bool clause_end = !prev.empty() && (prev.back() == ',' || prev.back() == ':' || prev.back() == ';');
    if (clause_end || base::is_one_of(dashes, cur))
        base = 6.0;
    else if (prev.ends_with("–") || prev.ends_with("—"))
        base = 6.0;
    else if (base::is_one_of(conjunctions, conjunction_form(cur)))
        base = 3.0;
    double middle = static_cast<double>(words.size()) / 2.0;
    return base - std::fabs(static_cast<double>(i) - middle);
}

std::vector<std::vector<std::string>> split_idea_words(std::span<const std::string> words, std::size_t max_words) {
    std::vector<std::vector<std::string>> ideas;
    if (words.empty()) return ideas;
    // Below four a piece of five words would leave an empty half.
    split_into(words, std::max<std::size_t>(max_words, 4), ideas);
    return ideas;
}

}  // namespace qb::agents
