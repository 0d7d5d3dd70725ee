/*
 * Writes the script rules for documentary and story videos into a prompt and later checks a
 * finished script against part of them. The prompt turns the target length and speaking rate into
 * word positions, while the check works from the words actually written. check_script_style_rules
 * joins the sections into one narration, splits it with split_sentences, and tests numbers,
 * re-hook, sentence length and hero object in turn, adding a message for each rule that fails.
 * Words are compared in a bare lower-case form, and hero objects by a short stem, so punctuation
 * and endings matter little. Nothing is kept between calls.
 */
#include "profiles/tarn.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/text.hpp"
#include "profiles/tarn_words.hpp"

namespace qb::profiles {

namespace {

// Words that count as a concrete number in the escalation check, English and Czech.
constexpr std::array<std::string_view, 59> number_words = {
    "one",     "two",      "three",   "four",    "five",     "six",     "seven",    "eight",   "nine",
    "ten",     "eleven",   "twelve",  "twenty",  "thirty",   "forty",   "fifty",    "hundred", "hundreds",
    "thousand", "thousands", "million", "millions", "billion", "dozen",  "dozens",   "half",    "jeden",
    "jedna",   "jedno",    "dva",     "dvě",     "tři",      "čtyři",   "pět",      "šest",    "sedm",
    "osm",     "devět",    "deset",   "dvanáct", "dvacet",   "třicet",  "čtyřicet", "padesát", "sto",
    "stovky",  "stovek",   "tisíc",   "tisíce",  "tisíců",   "milion",  "miliony",  "milionů", "miliard",
    "miliardy", "půl",     "tucet",   "desítky", "desítek",
};

// Frequent long words that are never a hero object, English and Czech.
constexpr std::array<std::string_view, 44> hero_stop_words = {
    "which",  "their",   "there",   "where",  "about",  "would",   "could",  "these",  "those",
    "after",  "before",  "never",   "every",  "other",  "first",   "while",  "until",  "again",
    "still",  "under",   "který",   "která",  "které",  "kterou",  "jejich", "potom",  "protože",
    "ještě",  "všech",   "všechno", "nikdo",  "někdo",  "tento",   "tohle",  "tenkrát", "včetně",
    "přitom", "kdyby",   "mohli",   "mohla",  "musel",  "musela",  "však",   "jenže",
};

// x rounded half away from zero; negative (and not-a-number) results become 0.
std::uint64_t round_count(double x) {
    // Written as a negated comparison because any comparison with not-a-number is false; `x <=
    // 0.0` would let it through to the cast.
    if (!(x > 0.0)) return 0;
    double r = std::round(x);
    // The largest 64-bit value becomes 2^64 as a double, so `>=` catches every result that would
    // not fit. Casting such a value would be undefined behaviour.
    if (r >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(r);
}

// The lower-cased word without the punctuation around it.
std::string bare_word(std::string_view word) { return base::to_lower(detail::trim_to_alphanumeric(word)); }

// Works on one word at a time, so "two million" counts as two numbers and "9,000" as one.
bool counts_as_number(std::string_view word) {
    std::string bare = bare_word(word);
    // One digit anywhere is enough, so "1912" and "16th" count without being in the list.
    return detail::has_ascii_digit(bare) || base::is_one_of(number_words, bare);
}


}  // namespace

// The gate for the profile: the prompts and checks do nothing for other types. The comparison is
// exact, so "Story" does not pass.
bool is_tarn_video_type(std::string_view video_type) { return video_type == "documentary" || video_type == "story"; }

// Returns an empty string for other video types. The word positions in the text are estimates from
// length and rate, because no script exists yet.
std::string profile_script_rules_prompt(std::string_view video_type, double target_seconds, double words_per_second) {
    if (!is_tarn_video_type(video_type)) return {};
    // The escalation limit is 20 s or 45 % of the length, whichever comes first. For 60 s at 3
    // words per second it is word 20 * 3 = 60, and the re-hook range is words 59 (from 59.4) to
    // 72. The lower bound of 1 keeps the text sensible when length or rate is zero.
    auto escalation_word = std::max<std::uint64_t>(1, round_count(std::min(0.45 * target_seconds, 20.0) * words_per_second));
    auto rehook_from = std::max<std::uint64_t>(1, round_count(0.33 * target_seconds * words_per_second));
    auto rehook_to = std::max<std::uint64_t>(1, round_count(0.4 * target_seconds * words_per_second));
    // The three placeholders are filled in order: the escalation limit first, then the start and
    // the end of the re-hook range.
    return fmt::format(
        "TARN DOCUMENTARY-STORY PROFILE – the edit of a premium video in this style depends on these rules, so they "
        "are binding:\n"
        "- HOOK (sentence 1, 5–10 words) uses one of three proven patterns: (a) a calm image with a threatening "
        "sentence ('It is a quiet morning in a small harbour town. In a few minutes the silence will end.'), (b) "
        "escalation by numbers – every sentence adds ONE number or a bigger scale (one house → 16 countries → 9,000 "
        "officers), (c) the object reveal ('And at the heart of it all was this letter.'). The name of the place / "
        "thing / operation arrives by 6–10 s ('This is …').\n"
        "- ESCALATION: at least TWO concrete numbers before ~20 s (before word ~{}); each escalation sentence adds one "
        "number or a bigger scale.\n"
        "- ONE strong RE-HOOK of at most 6 words at 33–40 % of the length (between word ~{} and ~{}), a hard turn "
        "that opens the second half ('Then the phone rang.', 'To understand why, go back to 1912.') – never a vague "
        "question; small escalations every 6–9 s otherwise.\n"
        "- HERO OBJECT: the story names ONE recurring physical object (a phone, a letter, a ship, a battery, a key) "
        "at least 3 times – in the hook, in the middle and in the reveal – and the last or second-to-last line "
        "reveals its role. It becomes the visual thread of the video.\n"
        "- SHOWABLE: every sentence names at least one thing a camera or a graphic can show (an object, a place, a "
        "number, a document, a person doing something) – the picture changes with every sentence.\n"
        "- Sentence length: median 8–12 words, none over 18, at least one of at most 6 words in every 10 s. The "
        "climax sentences get shorter and faster; right before the reveal one sentence ends and the voice pauses for "
        "a breath.\n"
        "- A cold open may foretell in future tense (max 3 sentences), then the story runs in past or present tense. "
        "At most ONE quoted line from a real document (it becomes a highlighted document on screen). No call to "
        "action; the last line (≤ 10 words) echoes the hook or the hero object.",
        escalation_word, rehook_from, rehook_to);
}

// A sentence ends at a full stop, exclamation mark, question mark or ellipsis that is followed by
// white space or the end of the text. The mark stays with its sentence, which the re-hook check
// relies on to recognise questions. The sentences are copies, so they do not depend on `text`
// staying alive.
std::vector<std::string> split_sentences(std::string_view text) {
    std::vector<std::string> sentences;
    std::size_t begin = 0;
    char32_t previous = 0;
    // Moves `begin` even when nothing is stored, so blank stretches are skipped and no returned
    // sentence is empty.
    auto close = [&](std::size_t end) {
        auto sentence = base::trim(text.substr(begin, end - begin));
        if (!sentence.empty()) sentences.emplace_back(sentence);
        begin = end;
    };
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = base::next_scalar(text, pos);
        bool end_mark = c == U'.' || c == U'!' || c == U'?' || c == U'…';
        // A full stop after a digit may belong to an ordinal such as "3. května", so it does not
        // end a sentence. As a result "It was 1912. Then the phone rang." stays one sentence. The
        // other marks still end one after a digit.
        bool after_digit = c == U'.' && previous >= U'0' && previous <= U'9';
        // Updated before the `continue` so that it always holds the character just before the next
        // one, and after the digit test, which needs the old value.
        previous = c;
        if (!end_mark || after_digit) continue;
        // Looking ahead on a copy leaves `pos` where it is, so the next character is still
        // examined by the loop. In "What?!" the first mark is followed by another mark, not by a
        // space, and the second one closes the sentence.
        std::size_t next = pos;
        if (pos == text.size() || base::is_white_space(base::next_scalar(text, next))) close(pos);
    }
    // Text after the last end mark becomes a sentence of its own; if there is none, the empty rest
    // is dropped.
    close(text.size());
    return sentences;
}

// The first five characters stand for the word, so "letter" and "letters" both give "lette" and
// count as the same object. Words shorter than five characters, stop words and words with a digit
// have no stem.
std::optional<std::string> hero_stem(std::string_view word) {
    std::string bare = bare_word(word);
    if (base::scalar_count(bare) < 5 || base::is_one_of(hero_stop_words, bare) || detail::has_ascii_digit(bare)) {
        return std::nullopt;
    }
    return std::string(base::first_scalars(bare, 5));
}

// Returns one message per broken rule, at most four, in the order of the checks. An empty list
// means either that no rule was broken or that the script was not checked.
std::vector<std::string> check_script_style_rules(std::string_view video_type,
                                                  const std::vector<std::string>& section_texts,
                                                  double words_per_second) {
    std::vector<std::string> findings;
    if (!is_tarn_video_type(video_type)) return findings;
    // Sections are joined with a space so that the last word of one does not merge with the first
    // of the next, and so that an end mark closing a section still ends its sentence.
    std::string narration;
    for (std::size_t i = 0; i < section_texts.size(); ++i) {
        if (i > 0) narration += ' ';
        narration += section_texts[i];
    }
    auto words = base::split_white(narration);
    const std::size_t word_count = words.size();
    // A script this short is not checked at all, and the result is the same empty list as for one
    // that passes.
    if (word_count < 30) return findings;

    // Escalation: two numbers within the words spoken in the first 20 s; a rate that is not a
    // number reads as the slowest rate, 1 word per second.
    auto window = static_cast<std::size_t>(
        std::min<std::uint64_t>(round_count(std::max(1.0, words_per_second) * 20.0), word_count));
    // The window is capped at the number of words, so the end iterator cannot run past the list.
    // At 2.5 words per second it covers the first 50 words.
    auto numbers = std::count_if(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(window), counts_as_number);
    if (numbers < 2) {
        findings.push_back(fmt::format(
            "Escalation (Tarn S3): only {} concrete number(s) in the first 20 s (first {} words) – each escalation "
            "sentence adds one number or a bigger scale; at least two numbers before ~20 s.",
            numbers, window));
    }

    // The window the check accepts is a little wider than the one the message asks for.
    auto sentences = split_sentences(narration);
    // One pass over the sentences serves both the re-hook and the length rule.
    bool rehook_found = false;
    std::size_t long_sentences = 0;
    std::string first_long;
    std::size_t words_before = 0;
    for (const auto& sentence : sentences) {
        std::size_t own = base::split_white(sentence).size();
        // The share is where the sentence starts, not where it ends. With 200 words, a re-hook may
        // have between 56 and 90 words before it.
        double share = static_cast<double>(words_before) / static_cast<double>(word_count);
        // Up to 7 words are accepted, although the message asks for 6. A sentence this short
        // cannot also be too long, so the length test can sit in the `else` branch.
        if (share >= 0.28 && share <= 0.45 && own < 8) {
            // A short question in the window does not count, as the rule wants a statement.
            // Reading the last character is valid because split_sentences returns no empty
            // sentence.
            if (sentence.back() != '?') rehook_found = true;
        } else if (own > 20) {
            if (long_sentences == 0) first_long = sentence;
            ++long_sentences;
        }
        // Added last, because the share above must not include the sentence itself.
        words_before += own;
    }
    if (!rehook_found) {
        findings.push_back(fmt::format(
            "Re-hook (Tarn S4): no short turn (≤ 6 words, a statement) between word ~{} and ~{} (33–40 % of the "
            "video) – add one hard turn there that opens the second half ('Then the phone rang.').",
            round_count(0.33 * static_cast<double>(word_count)), round_count(0.4 * static_cast<double>(word_count))));
    }
    // The prompt asks for at most 18 words, while the check only reports sentences above 20.
    // However many there are, they share one message, which quotes the start of the first.
    if (long_sentences > 0) {
        findings.push_back(fmt::format(
            "Sentence length (Tarn S5): {} sentence(s) over 20 words ({}) – split them, the picture changes per "
            "sentence.",
            long_sentences, fmt::format("\"{}…\"", base::first_scalars(first_long, 60))));
    }

    // Hero object: the stem named in the most sentences must return in the reveal.
    std::map<std::string, std::size_t> sentence_counts;
    // A set, so a stem repeated within one sentence counts once; the rule is about how many
    // sentences name the object, not how often it is said.
    auto stems_of = [](std::string_view sentence) {
        std::set<std::string> stems;
        for (auto word : base::split_white(sentence)) {
            if (auto stem = hero_stem(word)) stems.insert(std::move(*stem));
        }
        return stems;
    };
    for (const auto& sentence : sentences) {
        for (const auto& stem : stems_of(sentence)) ++sentence_counts[stem];
    }
    // Points at a key in the map, which stays valid because the map is not changed after the
    // counting. The strict comparison below lets the first stem in the map's sorted order win a
    // tie.
    const std::string* hero = nullptr;
    std::size_t hero_count = 0;
    for (const auto& [stem, count] : sentence_counts) {
        if (count > hero_count) {
            hero = &stem;
            hero_count = count;
        }
    }
    if (hero != nullptr && hero_count >= 3) {
        bool in_reveal = false;
        // The size is unsigned, so the subtraction is limited to the number of sentences to keep
        // it from wrapping around.
        for (std::size_t i = sentences.size() - std::min<std::size_t>(2, sentences.size()); i < sentences.size(); ++i) {
            // Compared by stem, so "letters" in the reveal satisfies a hero counted as "letter".
            if (stems_of(sentences[i]).contains(*hero)) in_reveal = true;
        }
        if (!in_reveal) {
            findings.push_back(fmt::format(
                "Hero object (Tarn S8): the most repeated thing ({}) is not in the last two sentences – the reveal at "
                "the end must name the hero object.",
                fmt::format("\"{}…\"", *hero)));
        }
    } else {
        // Reached both when no word gave a stem and when the most frequent stem occurs in fewer
        // than three sentences.
        findings.emplace_back(
            "Hero object (Tarn S8): no physical object is named in at least 3 sentences – pick ONE recurring object "
            "(phone, letter, ship…) and name it in the hook, the middle and the reveal.");
    }
    return findings;
}

}  // namespace qb::profiles
