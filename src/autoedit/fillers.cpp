#include "autoedit/fillers.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/text.hpp"

namespace qb::autoedit {

namespace {

constexpr double sentence_gap_sec = 0.6;
constexpr double similar_threshold = 0.6;
constexpr std::size_t similar_min_words = 3;
constexpr double starts_like_ratio = 0.8;
// A restart inside a sentence: an opening of at least 4 words (shorter ones are stutters, found
// as repeats) said again, at most 15 words long, the second saying beginning at most 3 s after
// the first broke off and carrying on in the same sentence. The recogniser may hear a word of
// either saying differently or not at all, so the two openings may differ by one word in five
// (at least one), as long as both begin and end with the same word: openings that differ at
// their end ("we need to talk, we need to listen") are a speaker's parallel phrases, not a retake.
constexpr std::size_t restart_min_words = 4;
constexpr std::size_t restart_max_words = 15;
constexpr std::size_t restart_words_per_edit = 5;
constexpr double restart_window_sec = 3.0;

constexpr std::string_view hesitation_forms[] = {
    "eh",  "em",  "hm",  "uh",  "um",  "er",  "ee",   "mm",   "ehm", "emm", "hmm", "uhm",
    "umm", "erm", "ehh", "uhh", "eee", "mmm", "ehmm", "hmmm", "äh",  "öh",  "ähm", "öhm",
};
constexpr std::string_view squeezed_hesitations[] = {"ehm", "uhm", "eh", "em", "hm", "uh", "um", "e", "h", "m"};

constexpr std::string_view czech_slovak_fillers[] = {"jako", "jakoby", "prostě", "vlastně", "teda",     "tedy",
                                                     "no",   "takže",  "jakože", "fakt",    "normálně", "vole"};
constexpr std::string_view german_fillers[] = {"also", "halt", "eben", "quasi", "sozusagen"};
constexpr std::string_view english_fillers[] = {"like", "basically", "actually", "literally", "so", "right", "okay"};

bool listed(std::span<const std::string_view> list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_lexical_filler(std::string_view language, std::string_view word) {
    if (language == "cs" || language == "sk") return listed(czech_slovak_fillers, word);
    if (language == "de") return listed(german_fillers, word);
    return listed(english_fillers, word);
}

bool ends_sentence(std::string_view text) {
    return text.ends_with(".") || text.ends_with("!") || text.ends_with("?") || text.ends_with("\u2026");
}

double round2(double v) { return std::round(v * 100.0) / 100.0; }

}  // namespace

std::string normalize_word(std::string_view text) {
    auto inner = base::trim_scalars(text, [](char32_t c) { return base::is_alphanumeric(c); });
    return base::to_lower(inner);
}

bool is_filler_sound(std::string_view text) {
    auto word = normalize_word(text);
    if (word.empty()) return false;
    if (listed(hesitation_forms, word)) return true;
    if (word.size() < 3) return false;
    std::string squeezed;
    for (char c : word) {
        if (c != 'e' && c != 'h' && c != 'm' && c != 'u') return false;
        if (squeezed.empty() || squeezed.back() != c) squeezed += c;
    }
    return listed(squeezed_hesitations, squeezed);
}

namespace {

// The Levenshtein distance over whole words of a[0..a_len) and b[0..b_len).
template <typename Seq>
std::size_t word_edit_distance(const Seq& a, std::size_t a_from, std::size_t a_len, const Seq& b, std::size_t b_from,
                               std::size_t b_len) {
    std::vector<std::size_t> row(b_len + 1);
    for (std::size_t j = 0; j <= b_len; ++j) row[j] = j;
    for (std::size_t i = 1; i <= a_len; ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b_len; ++j) {
            std::size_t above = row[j];
            const bool equal = a[a_from + i - 1] == b[b_from + j - 1];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (equal ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b_len];
}

}  // namespace

double word_sequence_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const auto longer = std::max(a.size(), b.size());
    if (longer == 0) return 1.0;
    const auto distance = word_edit_distance(a, 0, a.size(), b, 0, b.size());
    return 1.0 - static_cast<double>(distance) / static_cast<double>(longer);
}

std::size_t count_speakers(const Transcript& transcript) {
    std::set<std::string> speakers;
    for (const auto& w : transcript.words)
        if (w.speaker) speakers.insert(*w.speaker);
    return std::max<std::size_t>(1, speakers.size());
}

PrepassResult run_prepass(const Transcript& transcript, double pause_threshold_sec) {
    PrepassResult out;
    const auto& words = transcript.words;
    std::vector<std::size_t> spoken;
    for (std::size_t k = 0; k < words.size(); ++k)
        if (words[k].kind != WordKind::spacing) spoken.push_back(k);

    std::vector<bool> sound(words.size(), false);
    for (auto k : spoken) {
        const auto& w = words[k];
        if (w.kind != WordKind::word) continue;
        if (w.filler || is_filler_sound(w.text)) {
            out.filler_sounds.push_back(k);
            sound[k] = true;
        } else if (is_lexical_filler(transcript.language, normalize_word(w.text))) {
            out.filler_words.push_back(k);
        }
    }

    for (std::size_t n = 1; n < spoken.size(); ++n) {
        const auto& before = words[spoken[n - 1]];
        const auto& after = words[spoken[n]];
        if (after.start - before.end > pause_threshold_sec) out.pauses.push_back({before.i, before.end, after.start});
    }

    std::vector<std::size_t> content;
    std::vector<std::string> forms;
    for (auto k : spoken) {
        if (words[k].kind != WordKind::word || sound[k]) continue;
        content.push_back(k);
        forms.push_back(normalize_word(words[k].text));
    }
    const std::size_t n = content.size();
    auto same = [&](std::size_t a, std::size_t b, std::size_t len) {
        for (std::size_t q = 0; q < len; ++q)
            if (forms[a + q].empty() || forms[b + q].empty() || forms[a + q] != forms[b + q]) return false;
        return true;
    };
    for (std::size_t d = 0; d < n;) {
        std::size_t matched = 0;
        for (std::size_t len : {3u, 2u, 1u}) {
            if (d + 2 * len > n) continue;
            if (!same(d, d + len, len)) continue;
            if (len == 1 && base::scalar_count(forms[d]) <= 1) continue;
            matched = len;
            break;
        }
        if (matched == 0) {
            ++d;
            continue;
        }
        out.retakes.push_back(
            {"repeat", content[d], content[d + matched - 1], content[d + matched], content[d + 2 * matched - 1], 1.0});
        d += matched;
    }

    for (std::size_t at = 0; at < spoken.size();) {
        std::size_t first = at;
        while (true) {
            const auto& w = words[spoken[at]];
            bool last = at + 1 == spoken.size();
            if (last || words[spoken[at + 1]].start - w.end >= sentence_gap_sec || ends_sentence(w.text)) break;
            ++at;
        }
        out.sentences.push_back({words[spoken[first]].i, words[spoken[at]].i});
        ++at;
    }

    auto sentence_words = [&](const SentenceSpan& s) {
        std::vector<std::string> list;
        for (auto k = s.first; k <= s.last && k < words.size(); ++k) {
            const auto& w = words[k];
            if (w.kind != WordKind::word || w.filler) continue;
            auto form = normalize_word(w.text);
            if (!form.empty()) list.push_back(std::move(form));
        }
        return list;
    };
    for (std::size_t k = 1; k < out.sentences.size(); ++k) {
        auto a = sentence_words(out.sentences[k - 1]);
        auto b = sentence_words(out.sentences[k]);
        if (a.empty() || b.empty()) continue;
        bool prefix = a.size() < b.size() && a.size() >= 2 && std::equal(a.begin(), a.end(), b.begin());
        bool starts_like = a.size() >= 2 && b.size() >= a.size() &&
                           static_cast<double>(a.size()) <= starts_like_ratio * static_cast<double>(b.size()) &&
                           a[0] == b[0] && a[1] == b[1];
        double s = word_sequence_similarity(a, b);
        std::string kind;
        if (starts_like || prefix)
            kind = "falseStart";
        else if (s >= similar_threshold && a.size() >= similar_min_words && b.size() >= similar_min_words)
            kind = "similar";
        if (kind.empty()) continue;
        out.retakes.push_back({kind, out.sentences[k - 1].first, out.sentences[k - 1].last, out.sentences[k].first,
                               out.sentences[k].last, round2(s)});
    }

    // A sentence broken off and begun again after a short pause or a hesitation stays one
    // sentence (or its first part shares a sentence with what came before), so the pairs above
    // miss it: look for its opening said again instead.
    std::vector<std::size_t> sentence_of(words.size(), 0);
    for (std::size_t k = 0; k < out.sentences.size(); ++k)
        for (auto w = out.sentences[k].first; w <= out.sentences[k].last && w < words.size(); ++w) sentence_of[w] = k;
    auto already_found = [&](std::uint64_t from, std::uint64_t to) {
        return std::any_of(out.retakes.begin(), out.retakes.end(),
                           [&](const RetakeCandidate& r) { return r.first_from == from && r.first_to == to; });
    };
    // Whether the opening of `len` words at d is said again as `again_len` words right after it.
    auto said_again = [&](std::size_t d, std::size_t len, std::size_t again_len) {
        const std::size_t again_at = d + len;
        const std::size_t after = again_at + again_len;
        if (again_len < restart_min_words - 1 || after >= n) return false;
        if (forms[d] != forms[again_at] || forms[d + len - 1] != forms[after - 1]) return false;
        // A word that normalises to nothing (a dash) is never heard alike.
        for (std::size_t q = d; q < after; ++q)
            if (forms[q].empty()) return false;
        const std::size_t allowed = std::max<std::size_t>(1, len / restart_words_per_edit);
        return word_edit_distance(forms, d, len, forms, again_at, again_len) <= allowed;
    };
    for (std::size_t d = 0; d < n;) {
        std::size_t matched = 0;
        const std::size_t longest = std::min(restart_max_words, n - d);
        for (std::size_t len = longest; len >= restart_min_words && matched == 0; --len) {
            // The same number of words first (said alike or one heard differently), then one
            // dropped from the second saying, then one dropped from the first.
            for (std::size_t again_len : {len, len - 1, len + 1}) {
                if (!said_again(d, len, again_len)) continue;
                const auto& broken_off = words[content[d + len - 1]];
                const auto& again = words[content[d + len]];
                if (again.start - broken_off.end > restart_window_sec) continue;
                // Said again whole: the words go on after the repeated opening, in its sentence.
                const std::size_t after = d + len + again_len;
                if (sentence_of[content[after]] != sentence_of[content[after - 1]]) continue;
                matched = len;
                break;
            }
        }
        if (matched == 0) {
            ++d;
            continue;
        }
        const auto first_from = content[d];
        const auto first_to = content[d + matched - 1];
        if (!already_found(first_from, first_to)) {
            const SentenceSpan later{content[d + matched], out.sentences[sentence_of[content[d + matched]]].last};
            const double s = word_sequence_similarity(sentence_words({first_from, first_to}), sentence_words(later));
            out.retakes.push_back({"falseStart", first_from, first_to, later.first, later.last, round2(s)});
        }
        d += matched;
    }
    return out;
}

}  // namespace qb::autoedit
