/*
 * Supplies the shared groundwork for planning: a JSON description of each permitted component, and
 * walks over the kept parts of a transcript. The word functions exchange transcript positions
 * instead of texts, and next_spoken_word_index is the basic step that kept_spoken_word_indices
 * repeats until the ranges run out. Sentence starts are judged only at the borders between kept
 * ranges, using ends_sentence on the word before the border.
 */
#include "autoedit/plan/plan.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace qb::autoedit::plan {

namespace {

constexpr std::string_view role_full_frame = "FULL-FRAME cutaway (speaker hidden, voice continues)";
constexpr std::string_view role_talking_head =
    "talking-head overlay (places itself beside the face; the program fills safeRect)";
constexpr std::string_view role_under_face = "overlay in the free area under the face (the program sets y)";

// Turning a missing key into null gives each entry the same set of keys, whatever the component
// leaves out.
nlohmann::json value_or_null(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nlohmann::json(nullptr) : *it;
}

bool is_spoken_word(const Transcript& transcript, std::uint64_t index) {
    if (index >= transcript.words.size()) return false;
    const Word& word = transcript.words[index];
    return word.kind == WordKind::word && !word.filler;
}

}  // namespace

// Gives nothing for a component without a string name or with a name outside the allowed list, so
// a caller can loop over a whole catalogue and keep what comes back.
std::optional<std::string> plan_component_entry(const nlohmann::json& component, std::span<const std::string> allowed) {
    if (!component.is_object()) return std::nullopt;
    auto name = component.find("name");
    if (name == component.end() || !name->is_string()) return std::nullopt;
    const std::string& text = name->get_ref<const std::string&>();
    if (!base::is_one_of(allowed, text)) return std::nullopt;

    nlohmann::json props = value_or_null(component, "props");
    if (props.is_object()) {
        if (auto properties = props.find("properties"); properties != props.end() && properties->is_object()) {
            // Both properties are taken from a copy of the props, so the component itself keeps
            // them; the roles tell the reader that the program fills them.
            properties->erase("safeRect");
            properties->erase("y");
        }
    }
    std::string_view role = role_under_face;
    // The full-frame test comes first, so such a component keeps that role even if it accepts
    // safeRect. The second test reads the untouched component, since safeRect is already gone from
    // the copy.
    if (is_full_frame_cutaway(text))
        role = role_full_frame;
    else if (component_accepts_safe_rect(component))
        role = role_talking_head;

    // nlohmann's objects keep their keys in byte order, which is the order the entry is written in.
    nlohmann::json entry = {
        {"maxDur", value_or_null(component, "max_duration")},
        {"minDur", value_or_null(component, "min_duration")},
        {"name", text},
        {"props", std::move(props)},
        {"role", role},
        {"use", value_or_null(component, "description")},
    };
    // The replace handler substitutes invalid UTF-8, where the default would throw. An indent of
    // -1 keeps the entry on one line.
    return entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Resumes where the last call stopped, with all progress held in walk. The caller must pass the
// same transcript and ranges each time; once the ranges are used up, further calls keep returning
// nothing.
std::optional<std::uint64_t> next_spoken_word_index(const Transcript& transcript, std::span<const WordRange> ranges,
                                                    SpokenWalk& walk) {
    const std::uint64_t count = transcript.words.size();
    while (walk.range < ranges.size()) {
        const WordRange& range = ranges[walk.range];
        if (!walk.inside) {
            walk.next = range.from;
            walk.inside = true;
        }
        // Positions past the transcript hold no words, so the range ends there.
        const std::uint64_t last = count == 0 ? 0 : std::min<std::uint64_t>(range.to, count - 1);
        // With 12 words, a range from 8 to 20 is read up to position 11. A reversed range or an
        // empty transcript skips the loop and moves on.
        while (count > 0 && walk.next <= last && range.from <= range.to) {
            // The position advances before the test, so the next call starts behind the word
            // returned here.
            const std::uint64_t index = walk.next++;
            if (is_spoken_word(transcript, index)) return index;
        }
        ++walk.range;
        walk.inside = false;
    }
    return std::nullopt;
}

// Words come out in the order of the ranges, so overlapping ranges would list a word twice.
std::vector<std::uint64_t> kept_spoken_word_indices(const Transcript& transcript, std::span<const WordRange> ranges) {
    std::vector<std::uint64_t> indices;
    SpokenWalk walk;
    while (auto index = next_spoken_word_index(transcript, ranges, walk)) indices.push_back(*index);
    return indices;
}

// Keeps the order and any duplicates of the input. Fillers are refused even when they are marked
// as kept.
std::vector<std::uint64_t> valid_kept_word_indices(std::span<const std::uint64_t> indices, std::uint64_t n,
                                                   const std::vector<bool>& kept, const Transcript& transcript) {
    std::vector<std::uint64_t> valid;
    for (std::uint64_t index : indices) {
        if (index >= n || index >= kept.size() || !kept[index]) continue;
        if (index < transcript.words.size() && transcript.words[index].filler) continue;
        valid.push_back(index);
    }
    return valid;
}

// Trimming first keeps a trailing space from hiding the mark.
bool ends_sentence(std::string_view text) {
    const std::string_view trimmed = base::trim(text);
    return trimmed.ends_with('.') || trimmed.ends_with('!') || trimmed.ends_with('?') || trimmed.ends_with("\u2026");
}

// With ranges 0 to 5 and 9 to 14, position 9 is reported if word 5 closes a sentence. Range 0 is
// never reported because it has no predecessor, and an end past the list is clamped.
std::vector<std::uint64_t> sentence_start_positions(std::span<const WordRange> ranges, std::size_t first,
                                                    std::size_t end, const Transcript& transcript) {
    std::vector<std::uint64_t> starts;
    end = std::min(end, ranges.size());
    for (std::size_t i = std::max<std::size_t>(first, 1); i < end; ++i) {
        const std::uint64_t previous_last = ranges[i - 1].to;
        if (previous_last < transcript.words.size() && ends_sentence(transcript.words[previous_last].text))
            starts.push_back(ranges[i].from);
    }
    return starts;
}

// The skip counts every position while take counts only the words that stay. For words 4 to 9,
// target 5, skip 2 and take 2, the result is 7 and 8 unless one is a stop word, in which case 9
// moves up. An unknown target gives an empty label.
std::vector<std::uint64_t> label_words_after(std::span<const std::uint64_t> words, std::uint64_t target,
                                             std::size_t skip, std::size_t take, const Transcript& transcript) {
    std::vector<std::uint64_t> label;
    auto found = std::find(words.begin(), words.end(), target);
    if (found == words.end()) return label;
    const auto offset = static_cast<std::size_t>(found - words.begin());
    // Skipping at least one position keeps the target out of its own label.
    const std::size_t dropped = std::max<std::size_t>(skip, 1);
    for (std::size_t i = offset + dropped; i < words.size() && label.size() < take; ++i) {
        const std::uint64_t word = words[i];
        if (word < transcript.words.size() && is_stop_word(transcript.words[word].text)) continue;
        label.push_back(word);
    }
    return label;
}

// Reduces each group in place to its last two words that are not stop words. A group with none
// becomes empty but stays in the list, so group positions do not shift.
void sentence_tail_keywords(std::vector<std::vector<std::uint64_t>>& groups, const Transcript& transcript) {
    for (auto& group : groups) {
        std::vector<std::uint64_t> kept;
        for (std::uint64_t word : group)
            if (word >= transcript.words.size() || !is_stop_word(transcript.words[word].text)) kept.push_back(word);
        if (kept.size() > 2) kept.erase(kept.begin(), kept.end() - 2);
        group = std::move(kept);
    }
}

}  // namespace qb::autoedit::plan
