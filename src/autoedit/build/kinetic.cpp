/*
 * Turns the spoken words of a finished cut into timed text beats, each with a layout, word styles,
 * alignment, tilt and an accent time. Word indexes in play order are joined to their output times,
 * gathered into phrases by pauses, punctuation, length and busy spans, and then laid out phrase by
 * phrase. One KineticState runs through that loop, so phrases must come in time order: what was
 * placed earlier decides which layouts and gaps are still allowed. Variation comes from the seed,
 * not from a clock. A last step settles which beat, if any, stands behind the head.
 */
#include <algorithm>
#include <array>
#include <limits>

#include "autoedit/build/build.hpp"
#include "base/text.hpp"

namespace qb::autoedit::build {
namespace {

constexpr std::array<std::string_view, 57> kinetic_weak_words{
    "ale",   "tak",   "pak",  "aby",  "jak",   "kde",   "pro",   "pod",    "nad",  "bez",  "the",  "and",
    "for",   "you",   "our",  "are",  "was",   "has",   "jen",   "jsem",   "jste", "jsou", "jsme", "bude",
    "nebo",  "při",   "mezi", "vám",  "nám",   "vás",   "nás",   "tato",   "toto", "your", "with", "that",
    "this",  "from",  "have", "will", "tím",   "taky",  "není",  "když",   "před", "váš",  "vaše", "naše",
    "tohle", "tento", "těch", "také", "který", "která", "které", "tímhle", "ještě"};

constexpr std::array<std::string_view, 20> kinetic_negation_words{
    "ne",    "no",    "nic",   "ani",   "not",   "zero",   "nula",   "nikdy",   "nikdo",   "nikde",
    "never", "don't", "can't", "won't", "isn't", "nobody", "aren't", "nothing", "without", "doesn't"};

// Long words opening with "ne" that do not negate.
constexpr std::array<std::string_view, 17> kinetic_ne_exceptions{
    "nej",    "nebo",    "nezávazn", "nezavazn", "nezávisl", "neděl", "nedávn", "nech", "nekolik",
    "nemocn", "nemovit", "nebe",     "nerv",     "nerez",    "neutr", "net",    "new"};

// The rotation of the ordinary layouts.
constexpr std::array<std::string_view, 6> kinetic_rotation{"stack", "line", "stack", "line", "frame", "line"};

std::string kinetic_key(std::string_view text) { return base::to_lower(strip_word_edges(text)); }

bool kinetic_ends_sentence(std::string_view text) {
    for (std::string_view mark : {".", "!", "?", "\xE2\x80\xA6"})
        if (text.ends_with(mark)) return true;
    return false;
}

bool kinetic_ends_clause(std::string_view text) {
    for (std::string_view mark : {":", ";", ",", "-", "\xE2\x80\x93"})
        if (text.ends_with(mark)) return true;
    return false;
}

// A transcript entry that can stand in a phrase: a spoken word, no filler.
bool kinetic_real_word(std::span<const Word> words, std::uint64_t index) {
    return index < words.size() && words[index].kind == WordKind::word && !words[index].filler;
}

const WordSlot* kinetic_slot(const KineticInputs& in, std::uint64_t index) {
    if (in.slots == nullptr) return nullptr;
    const auto it = in.slots->find(index);
    return it == in.slots->end() ? nullptr : &it->second;
}

// The phrase's pseudo-random value in [0, 1).
double kinetic_rand(std::uint64_t seed, std::uint64_t i) {
    return static_cast<double>(kinetic_mix((i * 0x9e3779b97f4a7c15ull + 0x08b37c993af4b208ull) ^ seed) % 1000) / 1000.0;
}

// Counts characters, not UTF-8 bytes: "při" is 3 here though it takes 4 bytes, so length limits
// treat accented and plain words alike.
std::size_t kinetic_chars(std::string_view text) { return base::scalar_count(strip_word_edges(text)); }

// The facts of one phrase that steer its layout.
struct KineticFacts {
    std::size_t accent = 0;
    std::optional<std::size_t> negation;
    std::optional<std::size_t> number;
    std::vector<std::size_t> names;
};

// The accent is the first emphasised word that is not weak. Without one it is the longest word
// that is not weak, and when all are weak, the last word. The phrase must not be empty, or size()
// - 1 wraps around.
KineticFacts kinetic_facts(std::span<const PhraseWord> phrase, std::span<const std::uint64_t> emphasis) {
    KineticFacts facts;
    std::optional<std::size_t> accent;
    for (std::size_t k = 0; k < phrase.size() && !accent; ++k) {
        if (std::find(emphasis.begin(), emphasis.end(), phrase[k].word) != emphasis.end() &&
            !is_weak_word(phrase[k].text))
            accent = k;
    }
    if (!accent) {
        std::size_t best = 0;
        for (std::size_t k = 0; k < phrase.size(); ++k) {
            if (is_weak_word(phrase[k].text)) continue;
            // Lengths above 9 count as 9, so long words tie and the later wins: after a 12-letter
            // word, a 9-letter one still takes the accent.
            const std::size_t chars = std::min<std::size_t>(kinetic_chars(phrase[k].text), 9);
            if (!accent || chars >= best) {  // of equals the later
                accent = k;
                best = chars;
            }
        }
    }
    facts.accent = accent.value_or(phrase.size() - 1);
    for (std::size_t k = 0; k < phrase.size(); ++k) {
        if (!facts.negation && is_negation_word(phrase[k].text)) facts.negation = k;
        if (!facts.number && number_tag_text(phrase[k].text)) facts.number = k;
        if (is_name_word(phrase[k])) facts.names.push_back(k);
    }
    return facts;
}

// The local state of one layout pass.
struct KineticState {
    std::map<std::string, int, std::less<>> used;
    std::string prev_layout;
    double prev_end = -10.0;
    bool placed_any = false;
    double last_special = -10.0;
    double hud_ready = -10.0;
    // Position in kinetic_rotation. It moves on even when the phrase is later dropped for its gap,
    // since the layout is chosen before that test.
    std::uint64_t counter = 0;
    int count(std::string_view layout) const {
        const auto it = used.find(layout);
        return it == used.end() ? 0 : it->second;
    }
};

// Takes the next entry and passes over one that would repeat the previous layout, a second
// "frame", or a "frame" for one word. With counter 4 and a frame already used, entry 5 gives
// "line" and the counter ends at 6. "line" may still come twice running.
std::string kinetic_rotate(KineticState& state, std::size_t phrase_words) {
    std::string_view candidate = kinetic_rotation[state.counter % 6];
    ++state.counter;
    if (candidate == state.prev_layout || (candidate == "frame" && (state.count("frame") > 0 || phrase_words == 1))) {
        candidate = kinetic_rotation[state.counter % 6];
        ++state.counter;
    }
    if (phrase_words == 1 && (candidate == "stack" || candidate == "frame")) candidate = "line";
    return std::string(candidate);
}

}  // namespace

std::vector<std::uint64_t> kept_word_order(const KeptEdit& edit, std::size_t word_count) {
    std::vector<std::uint64_t> order;
    for (const KeptSegment& seg : edit.segments) {
        for (std::uint64_t i = seg.from_word; i <= seg.to_word && i < word_count; ++i) order.push_back(i);
    }
    return order;
}

// The SplitMix64 finalizer: each step can be undone, so different inputs give different outputs,
// and zero stays zero. A change here alters the gaps and tilts that existing seeds produce.
std::uint64_t kinetic_mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

std::string strip_word_edges(std::string_view text) {
    return std::string(base::trim_scalars(text, [](char32_t c) { return base::is_alphanumeric(c); }));
}

// "ne" and "10" are weak by length, yet still count as a negation and a number, since those tests
// run apart from this one.
bool is_weak_word(std::string_view text) {
    const std::string key = kinetic_key(text);
    return base::scalar_count(key) <= 2 || base::is_one_of(kinetic_weak_words, key);
}

// Past the fixed list and the two stems, a word opening with "ne" needs at least 7 characters:
// "nemůžeme" with 8 negates, "nemůže" with 6 does not, and "nemocnice" is stopped by the exception
// "nemocn".
bool is_negation_word(std::string_view text) {
    const std::string key = kinetic_key(text);
    if (base::is_one_of(kinetic_negation_words, key)) return true;
    if (key.starts_with("žádn") || key.starts_with("zadn")) return true;
    if (!key.starts_with("ne") || base::scalar_count(key) < 7) return false;
    // The array size must match its entries: a spare empty one would be a prefix of every key and
    // switch this rule off.
    return std::none_of(kinetic_ne_exceptions.begin(), kinetic_ne_exceptions.end(),
                        [&](std::string_view prefix) { return key.starts_with(prefix); });
}

// Returns nothing when the word has no ASCII digit, is 8 characters or longer, or looks like a
// year. "3x," gives "3×" and "2500" stays, while "2024." loses its full stop and is then refused.
std::optional<std::string> number_tag_text(std::string_view text) {
    const std::string_view rest = base::trim_scalars(text, [](char32_t c) {
        switch (c) {
            case U'!':
            case U'(':
            case U')':
            case U',':
            case U'.':
            case U':':
            case U';':
            case U'?':
            case U'"':
            case U'\u201E':
            case U'\u201C': return false;
            default: return true;
        }
    });
    if (std::none_of(rest.begin(), rest.end(), [](char c) { return base::is_ascii_digit(c); })) return std::nullopt;
    if (base::scalar_count(rest) >= 8) return std::nullopt;
    if (rest.size() == 4 && std::all_of(rest.begin(), rest.end(), [](char c) { return base::is_ascii_digit(c); }) &&
        (rest.starts_with("19") || rest.starts_with("20")))
        return std::nullopt;
    std::string tag;
    for (char c : rest) {
        if (c == 'x')
            tag += "\xC3\x97";  // ×
        else
            tag += c;
    }
    return tag;
}

// A capital at the start of a sentence says nothing about a name, so such words are ruled out
// first. Two-letter words such as "AI" fail the length test.
bool is_name_word(const PhraseWord& word) {
    if (word.sentence_start) return false;
    const std::string stripped = strip_word_edges(word.text);
    if (base::scalar_count(stripped) < 3) return false;
    std::size_t pos = 0;
    return base::is_upper_case_letter(base::next_scalar(stripped, pos));
}

std::vector<std::vector<PhraseWord>> kinetic_phrases(const KineticInputs& in) {
    std::vector<std::vector<PhraseWord>> phrases;
    std::vector<PhraseWord> current;
    auto close = [&] {
        if (!current.empty()) phrases.push_back(std::move(current));
        current.clear();
    };
    bool first_taken = true;
    bool after_sentence = false;  // the previous appended or dropped word ended a sentence
    for (std::size_t k = 0; k < in.order.size(); ++k) {
        const std::uint64_t index = in.order[k];
        if (!kinetic_real_word(in.words, index)) continue;
        const WordSlot* slot = kinetic_slot(in, index);
        if (slot == nullptr) continue;
        const std::string text(base::trim(in.words[index].text));
        // A word may touch a busy span a little: against a span from 5.0 to 7.0, a word from 4.8
        // to 5.05 and one starting at 6.85 both stay.
        const bool busy = std::any_of(in.busy.begin(), in.busy.end(), [&](const BusySpan& span) {
            return slot->out_start < span.end - 0.17 &&
                   std::max(slot->out_start + 0.05, slot->out_end) > span.start + 0.1;
        });
        // Must be read before the next line overwrites after_sentence with this word's own ending.
        // A busy word updates it too, so the word after a dropped sentence end still opens a
        // sentence.
        const bool opens_sentence = first_taken || after_sentence;
        after_sentence = kinetic_ends_sentence(text);
        if (busy) {
            close();
            continue;
        }
        current.push_back(PhraseWord{text, index, slot->out_start, slot->out_end, opens_sentence});
        first_taken = false;

        // The next spoken word of the order: how far off it is and whether it is weak.
        std::optional<std::uint64_t> next;
        for (std::size_t j = k + 1; j < in.order.size() && !next; ++j)
            if (kinetic_real_word(in.words, in.order[j])) next = in.order[j];
        const WordSlot* next_slot = next ? kinetic_slot(in, *next) : nullptr;
        // A next word without a slot, or no next word, counts as a pause.
        const bool pause = next_slot == nullptr || next_slot->out_start - slot->out_end > 0.42;
        const bool next_weak = next_slot != nullptr && is_weak_word(in.words[*next].text);
        const bool weak = is_weak_word(text);
        const std::size_t n = current.size();
        const bool last_entry = !next;
        bool closes = kinetic_ends_sentence(text) || pause;
        // A clause mark closes from the second word on, so "Ale," does not stand alone for its
        // comma. Five words or more than 2.6 s close the phrase unless it would end on a weak
        // word; seven words close it in any case. The time limit also waits when the next word is
        // weak.
        closes = closes || (kinetic_ends_clause(text) && n >= 2);
        closes = closes || (n >= 5 && !weak) || n >= 7;
        closes = closes || (slot->out_end - current.front().start > 2.6 && !weak && !next_weak);
        closes = closes || last_entry;
        if (closes) close();
    }
    close();

    // A weak word alone joins the phrase right after it when that one is short and close.
    std::vector<std::vector<PhraseWord>> merged;
    for (std::size_t p = 0; p < phrases.size(); ++p) {
        auto& phrase = phrases[p];
        // A joined phrase has at least two words, so weak words do not chain, and at most six,
        // since the next one may have five.
        if (phrase.size() == 1 && p + 1 < phrases.size() && is_weak_word(phrase.front().text)) {
            auto& next = phrases[p + 1];
            if (next.size() <= 5 && next.front().start < phrase.front().end + 0.4) {
                next.insert(next.begin(), phrase.front());
                continue;
            }
        }
        merged.push_back(std::move(phrase));
    }
    return merged;
}

std::string typo_word_style_name(std::string_view layout, std::span<const PhraseWord> words, std::size_t k,
                                 std::size_t accent, std::optional<std::size_t> negation,
                                 std::optional<std::size_t> number) {
    const std::size_t last = words.empty() ? 0 : words.size() - 1;
    if (layout == "frame") return k == accent ? "serif" : "bold";
    if (layout == "stack") {
        if (k == accent) return "serif";
        // Written as k + 1 so that accent 0 does not wrap. With the accent at 1 of three words,
        // words 0 and 2 are bold unless weak; with four words, word 2 is "lead" because it is not
        // the last.
        if (k + 1 == accent && !is_weak_word(words[k].text)) return "bold";
        if (k == accent + 1 && k == last && !is_weak_word(words[k].text)) return "bold";
        return "lead";
    }
    if (layout == "neg") {
        if (negation && k == *negation) return "serif";
        if (k == last && !is_weak_word(words[k].text)) return "bold";
        return "lead";
    }
    if (layout == "hud") return number && k == *number ? "mono" : "lead";
    if (layout == "type") return is_name_word(words[k]) ? "mono" : "lead";
    return k == accent ? "serif" : "lead";  // "line", "behind"
}

std::vector<KineticBeat> layout_kinetic_words(const KineticInputs& in) {
    const std::vector<std::vector<PhraseWord>> phrases = kinetic_phrases(in);
    std::vector<KineticBeat> beats;
    KineticState state;
    state.counter = in.seed % 4;

    // The first spoken word with a slot after transcript word `index` in the order.
    auto next_word_start = [&](std::uint64_t index) -> std::optional<double> {
        const auto at = std::find(in.order.begin(), in.order.end(), index);
        for (auto it = at == in.order.end() ? at : at + 1; it != in.order.end(); ++it) {
            if (!kinetic_real_word(in.words, *it)) continue;
            if (const WordSlot* slot = kinetic_slot(in, *it)) return slot->out_start;
        }
        return std::nullopt;
    };

    for (std::size_t i = 0; i < phrases.size(); ++i) {
        const std::vector<PhraseWord>& phrase = phrases[i];
        const PhraseWord& first = phrase.front();
        const PhraseWord& last = phrase.back();
        // Each word was tested alone in kinetic_phrases; a span in the gap between two words shows
        // up only against the whole phrase.
        const bool busy = std::any_of(in.busy.begin(), in.busy.end(), [&](const BusySpan& span) {
            return first.start < span.end - 0.17 && last.end > span.start + 0.1;
        });
        if (busy) continue;
        double start = std::max(first.start - 0.08, 0.0);
        if (state.placed_any) start = std::max(start, state.prev_end + 0.02);
        // A beat held back by the previous one must still appear at least 0.02 s before its first
        // word. With that word at 5.0, a previous end of 4.95 gives 4.97 and passes; 4.97 gives
        // 4.99 and the phrase is dropped.
        if (start > first.start - 0.02) continue;
        double end = std::min(last.end + 0.6, in.total - 0.02);
        // The text clears 0.1 s before the next word, but no sooner than 0.12 s after its own last
        // one. With a last end of 8.0, a next word at 8.5 gives 8.4 and one at 8.15 gives 8.12.
        if (const auto following = next_word_start(last.word))
            end = std::min(end, std::max(last.end + 0.12, *following - 0.1));
        const BusySpan* ahead = nullptr;
        for (const BusySpan& span : in.busy) {
            if (start <= span.start && span.start < span.end && (ahead == nullptr || span.start < ahead->start))
                ahead = &span;
        }
        if (ahead != nullptr && ahead->start < end) end = std::max(ahead->start - 0.02, start);
        if (end - start < 0.55) continue;
        // Between 2.4 and just under 4.6 s. It hangs on the phrase's index, not on the beats
        // placed so far, so dropping one phrase leaves the others' gaps alone.
        const double gap = kinetic_rand(in.seed, i) * 2.2 + 2.4;

        const KineticFacts facts = kinetic_facts(phrase, in.emphasis);
        const std::size_t n = kinetic_chars(phrase[facts.accent].text);
        const bool is_last = i + 1 == phrases.size();
        const bool at_cta = in.has_cta && first.start >= in.cta_start - 0.05;
        const bool two_plus = phrase.size() >= 2;

        std::string layout;
        if (!state.placed_any && start < 4.0 && n >= 4 && n <= 12 && !facts.negation) {
            layout = "behind";
        } else {
            const double since = start - state.last_special;
            enum class Step { neg, type, frame };
            // Steps are tried in the order neg, type, frame, each handing on when its layout does
            // not fit or its quota is spent. A number goes first to "hud". Less than 1.2 s after
            // the start of the last neg, type or hud beat, the phrase goes straight to the frame
            // step.
            Step step = Step::frame;
            if (since >= 1.2 && facts.number) {
                if (start >= state.hud_ready && state.count("hud") < 2)
                    layout = "hud";
                else
                    step = facts.negation ? Step::neg : Step::type;
            } else if (facts.negation) {
                step = since >= 1.2 ? Step::neg : Step::frame;
            } else {
                step = since >= 1.2 ? Step::type : Step::frame;
            }
            if (layout.empty()) {
                if (step == Step::neg) {
                    if (state.count("neg") < 3)
                        layout = "neg";
                    else
                        step = Step::type;
                }
                if (layout.empty() && step == Step::type) {
                    if (!facts.names.empty() && two_plus && state.count("type") <= 1)
                        layout = "type";
                    else
                        step = Step::frame;
                }
                if (layout.empty()) {
                    const bool closing =
                        is_last || (at_cta && i + 1 < phrases.size() && phrases[i + 1].front().start < in.cta_start);
                    layout = closing && two_plus ? "frame" : kinetic_rotate(state, phrase.size());
                }
            }
        }
        // The change to "line" comes before quick is worked out, so a demoted beat must meet the
        // longer gap as well.
        if (layout == state.prev_layout &&
            (layout == "frame" || layout == "type" || layout == "hud" || layout == "neg"))
            layout = "line";

        const double g = state.placed_any ? start - state.prev_end : start + 10.0;
        const bool quick = layout == "hud" || layout == "neg" || layout == "type" || layout == "behind" ||
                           (layout == "frame" && (is_last || at_cta));
        // The first beat always passes, as its g is at least 10. After a previous end of 10.0, a
        // start of 12.0 passes as "neg" but not as "line". Only the rotation counter has changed
        // in state by here, so a dropped phrase uses up no quota.
        if (g < (quick ? 1.2 : gap)) continue;

        ++state.used[layout];
        state.prev_layout = layout;
        state.prev_end = end;
        state.placed_any = true;
        if (layout == "type" || layout == "neg" || layout == "hud") state.last_special = start;
        if (layout == "behind") state.hud_ready = start + 2.8;

        KineticBeat beat;
        beat.layout = layout;
        beat.start = start;
        beat.end = end;
        beat.hold_end = end;
        for (std::size_t k = 0; k < phrase.size(); ++k) {
            beat.words.push_back(KineticWord{
                phrase[k].text, typo_word_style_name(layout, phrase, k, facts.accent, facts.negation, facts.number),
                phrase[k].word, phrase[k].start, phrase[k].end});
        }
        beat.align = layout == "neg" || layout == "type" ? "left" : "center";
        beat.accent_at = phrase[facts.accent].start;
        if (layout == "stack") {
            const auto tilt_step = static_cast<double>(kinetic_mix(in.seed ^ i) % 3);
            // The count already includes this beat, so the first stack is odd: left with a tilt of
            // -7 to -5, the second right with 5 to 7.
            const bool odd = state.count("stack") % 2 == 1;
            beat.align = odd ? "left" : "right";
            beat.tilt = odd ? tilt_step - 7.0 : tilt_step + 5.0;
        } else if (layout == "hud") {
            // facts.number is set whenever "hud" was chosen, just as negation is for "neg" and
            // names is not empty for "type"; a new path to these layouts must keep that.
            beat.tag = number_tag_text(phrase[*facts.number].text);
            beat.tag_at = phrase[*facts.number].start;
            beat.accent_at = beat.tag_at;
        } else if (layout == "neg") {
            beat.accent_at = phrase[*facts.negation].start;
        } else if (layout == "type") {
            beat.accent_at = phrase[facts.names.front()].start;
        }
        beats.push_back(std::move(beat));
    }

    // The "behind" beat: the first holds behind the head while there is room, else the last may
    // take its place at the very end.
    if (beats.empty()) return beats;
    KineticBeat& opening = beats.front();
    if (opening.layout == "behind") {
        double room = in.total - 0.02;
        for (const BusySpan& span : in.busy)
            if (span.start >= opening.start) room = std::min(room, span.start - 0.02);
        // A beat from 0.5 to 2.0 with nothing busy ahead is held to 3.2, which is 2.7 s. The early
        // return keeps the closing beat from also taking "behind".
        if (room - opening.start >= 2.7) {
            // Held at least as long as it is shown: a long opening phrase may outlast start + 4.
            opening.hold_end = std::max(
                opening.end, std::min({std::max(opening.end, opening.start + 2.7), room, opening.start + 4.0}));
            return beats;
        }
        opening.layout = "stack";
        opening.align = "left";
        opening.tilt = -7.0;
    }
    if (beats.size() < 2) return beats;
    KineticBeat& closing = beats.back();
    const KineticBeat& before = beats[beats.size() - 2];
    std::optional<std::size_t> pick;
    for (std::size_t k = closing.words.size(); k-- > 0 && !pick;) {
        const std::size_t chars = kinetic_chars(closing.words[k].text);
        if (!is_weak_word(closing.words[k].text) && chars >= 4 && chars <= 12) pick = k;
    }
    const bool busy_after =
        std::any_of(in.busy.begin(), in.busy.end(), [&](const BusySpan& span) { return span.start >= closing.start; });
    // The beat must have 1.0 s left, end within the last 2.0 s and have nothing busy starting
    // after it, because it is then stretched to 0.02 s before the end of the edit.
    if (pick && !busy_after && in.total - closing.start >= 1.0 && closing.end >= in.total - 2.0 &&
        closing.start >= before.end) {
        closing.layout = "behind";
        closing.align = "center";
        closing.tilt = 0.0;
        // The beat may have been a "hud", so its tag has to go, and the roles are set anew because
        // they follow the layout.
        closing.tag.reset();
        closing.tag_at = 0.0;
        for (std::size_t k = 0; k < closing.words.size(); ++k) closing.words[k].role = k == *pick ? "serif" : "lead";
        closing.accent_at = closing.words[*pick].start;
        closing.end = in.total - 0.02;
        closing.hold_end = closing.end;
    }
    return beats;
}

}  // namespace qb::autoedit::build
