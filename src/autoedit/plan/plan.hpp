// The rule passes of an AI edit plan (autoedit/plan): the word tables that judge single transcript
// words, the overlay component choice and the graphics check, the small word-range helpers the
// planner shares, and `liven_up_plan`, which tops up a checked plan with emphasis words,
// punch-ins, section starts, B-roll cutaways and overlay graphics.
//
// Everything here is a pure function of its arguments: no files, no services, no clock and no
// random numbers, so one plan always enlivens to the same bytes. Word positions are indices into
// the transcript's word list; times are output times of the edited video in seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "autoedit/fillers.hpp"
#include "autoedit/model.hpp"
#include "autoedit/presets.hpp"
#include "json/json.hpp"

namespace qb::autoedit::plan {

// The most characters (Unicode scalar values) of a plan's title; a longer one is cut there.
inline constexpr std::size_t plan_title_scalars = 80;

// ---- Word tables

// The word's text without white space at either end, then without every leading and trailing
// character that is neither a Unicode letter, nor a Unicode digit, nor "%".
std::string core_text(std::string_view text);

// True when the lower-cased core text is one of the stop words (short Czech and English words
// that never deserve emphasis).
bool is_stop_word(std::string_view text);

// The value of a number word: a written number ("1 000", "2,5", "50%") or one of the Czech number
// words ("tisíc"); none for any other word. Numbers are read without any locale.
std::optional<double> is_number_word(std::string_view text);

// The English stock-video query for a word whose lower-cased core text begins with one of the
// stems (byte prefix); none otherwise.
std::optional<std::string_view> stock_query_for_word(std::string_view text);

// The icon name for a word whose lower-cased core text begins with one of the icon stems.
std::optional<std::string_view> icon_for_word(std::string_view text);

// ---- Overlay components

// The catalogue entries by component name (a later entry of the same name wins).
using PlanCatalogue = std::map<std::string, ::qb::json::Any, std::less<>>;

// The entries of a catalogue list that are objects with a text "name", keyed by that name.
PlanCatalogue plan_catalogue(std::span<const ::qb::json::Any> components);

// The safe rectangle a talking-head overlay receives: {"x": 0.3, "y": 0.1, "w": 0.4, "h": 0.4}.
nlohmann::json safe_rect_value();

// True when the component's "props" → "properties" object holds the key "safeRect".
bool component_accepts_safe_rect(const nlohmann::json& component);

// True for the five full-frame cutaway components (byte-exact names).
bool is_full_frame_cutaway(std::string_view name);

// True for the graphics the timeline builder lays over the edit: the full-frame cutaways,
// "checklist", "listBuilder", and "ctaButton" while captions are off (captions already carry a
// call to action). A plan may hold other components; nothing shows them, so nothing that tells
// the user what the edit holds counts them.
bool builder_places_graphic(std::string_view component, bool captions);

// How many of the graphics `builder_places_graphic` lays over the edit.
std::size_t placed_graphic_count(std::span<const GraphicCue> graphics, bool captions);

// The component names an AI edit may lay over the speaker, in catalogue order (see the .cpp for
// the older catalogue and the fallback list).
std::vector<std::string> select_overlay_components(std::span<const ::qb::json::Any> catalogue);

// Output time of every kept word, and the index of its kept range.
using WordTimes = std::unordered_map<std::uint64_t, double>;
using WordSegments = std::unordered_map<std::uint64_t, std::size_t>;

// The graphics step of the plan check: filters, spaces and completes the graphics of an unchecked
// plan; `kept` holds one flag per word (n words), `minutes` is the output length in minutes.
// Appends "Graphic {} skipped: {}" to `notes` for a graphic whose props the catalogue refuses.
std::vector<GraphicCue> check_graphic_cues(const std::vector<GraphicCue>& graphics, const WordTimes& times,
                                           const WordSegments& segments, const std::vector<bool>& kept, std::uint64_t n,
                                           double minutes, const EditStylePreset& preset,
                                           const PlanCatalogue& catalogue, const std::vector<std::string>& overlay,
                                           std::vector<std::string>& notes);

// ---- Prompt pieces and word-range helpers

// The plan prompt's line for one catalogue component, when its "name" is one of `allowed`: compact
// JSON with the keys "maxDur", "minDur", "name", "props" (without "safeRect" and "y"), "role" and
// "use" in byte order.
std::optional<std::string> plan_component_entry(const nlohmann::json& component, std::span<const std::string> allowed);

// Where a walk over kept ranges stands.
struct SpokenWalk {
    std::size_t range = 0;
    std::uint64_t next = 0;
    bool inside = false;
};

// The next spoken word of the kept ranges (kind "word", not a filler), in range order and in
// increasing position inside a range; none after the last range. Positions outside the
// transcript are passed over.
std::optional<std::uint64_t> next_spoken_word_index(const Transcript& transcript, std::span<const WordRange> ranges,
                                                    SpokenWalk& walk);

// Every index the walk yields, in order (an index in two ranges appears twice).
std::vector<std::uint64_t> kept_spoken_word_indices(const Transcript& transcript, std::span<const WordRange> ranges);

// The indices below `n` that are kept and not fillers, in input order with repeats kept.
std::vector<std::uint64_t> valid_kept_word_indices(std::span<const std::uint64_t> indices, std::uint64_t n,
                                                   const std::vector<bool>& kept, const Transcript& transcript);

// True when the word's text, trailing white space removed, ends with ".", "!", "?" or "…".
bool ends_sentence(std::string_view text);

// The first words of the kept ranges from position `first` up to `end` (excluded) whose previous
// range's last word ends a sentence.
std::vector<std::uint64_t> sentence_start_positions(std::span<const WordRange> ranges, std::size_t first,
                                                    std::size_t end, const Transcript& transcript);

// After the first `target` in `words`: `skip` elements dropped (the target among them), then at
// most `take` words that are not stop words. Empty when the target is not in the list.
std::vector<std::uint64_t> label_words_after(std::span<const std::uint64_t> words, std::uint64_t target,
                                             std::size_t skip, std::size_t take, const Transcript& transcript);

// Replaces every group by its last two words that are not stop words.
void sentence_tail_keywords(std::vector<std::vector<std::uint64_t>>& groups, const Transcript& transcript);

// ---- Enlivening

// The read-only context the plan check hands over.
struct PlanTiming {
    Transcript transcript;
    EditStylePreset preset;
    // The kept ranges in output order (the hook's first), both ends included.
    std::vector<WordRange> kept_ranges;
    WordSegments segment_of_word;
    WordTimes time_of_word;
    PlanCatalogue catalogue;
    // The overlay-safe component names (select_overlay_components).
    std::vector<std::string> overlay_components;
    double duration = 0.0;  // seconds of edited output
};

// The time of a kept word; none for a word without one.
std::optional<double> word_time(const PlanTiming& timing, std::uint64_t word);

// The emphasis score of one word, 0 to 8.
int score_emphasis_word(const PlanTiming& timing, std::uint64_t word);

// A short phrase of spoken words that ends at `word`, at most `max` words long.
std::vector<std::uint64_t> phrase_before_word(const PlanTiming& timing, std::uint64_t word, std::size_t max);

// The core texts of the words joined with single spaces, its first character upper-cased.
std::string phrase_text(const PlanTiming& timing, std::span<const std::uint64_t> words);

// The core texts of the words, in order.
std::vector<std::string> core_word_texts(const PlanTiming& timing, std::span<const std::uint64_t> words);

// Spoken word → its index in the spoken-word list.
using SpokenIndex = std::unordered_map<std::uint64_t, std::size_t>;

// Strict order of emphasis candidates: higher score first, then the smaller index in `spoken`
// (a word missing there counts as 0 on either side).
bool cmp_emphasis_candidates(const PlanTiming& timing, const SpokenIndex& spoken, std::uint64_t a, std::uint64_t b);

// The working data every step of the pass shares.
struct PlanWords {
    std::vector<std::uint64_t> spoken;
    SpokenIndex spoken_index;
    std::vector<std::vector<std::uint64_t>> sentences;
    // Index into `sentences`.
    std::optional<std::size_t> cta_sentence;
};

// True when the lower-cased core text is one of the call-to-action words ("zdarma" is not one).
bool is_call_to_action_word(std::string_view text);

PlanWords build_plan_words(const PlanTiming& timing);

// phrase_before_word over working data already built.
std::vector<std::uint64_t> phrase_before_word(const PlanTiming& timing, const PlanWords& words, std::uint64_t word,
                                              std::size_t max);

// One overlay graphic the pass proposes; placement decides whether it becomes a cue.
struct GraphicCandidate {
    std::string component;
    ::qb::json::Any props;
    std::uint64_t at_word = 0;
    std::uint32_t priority = 0;
    std::optional<std::uint64_t> end_word;
};

// An output time interval that a B-roll cutaway covers.
struct BusyInterval {
    double start = 0.0;
    double end = 0.0;
};

// The item groups of an enumeration sentence: a word "a" or "i" closes a non-empty group and
// belongs to none, a word ending with "," closes its group; `commas` counts those words.
std::vector<std::vector<std::uint64_t>> split_item_groups(const PlanTiming& timing,
                                                          std::span<const std::uint64_t> sentence, std::size_t& commas);

// Adds B-roll cutaways to `broll`; returns the number added and every busy interval.
std::pair<std::size_t, std::vector<BusyInterval>> fill_broll(const PlanTiming& timing, const PlanWords& words,
                                                             const std::vector<std::uint64_t>& emphasis,
                                                             std::vector<BrollCue>& broll);

// The last of `words` whose time (0 s when missing) is below limit − 0.1 s.
std::optional<std::uint64_t> last_word_before(const PlanTiming& timing, std::span<const std::uint64_t> words,
                                              double limit);

// The overlay graphics the words suggest, in proposal order.
std::vector<GraphicCandidate> propose_graphic_candidates(const PlanTiming& timing, const PlanWords& words,
                                                         const std::vector<std::uint64_t>& emphasis);

// Places the candidates that fit into `graphics`; returns how many were added.
std::size_t place_graphic_candidates(const PlanTiming& timing, std::vector<GraphicCandidate> candidates,
                                     std::vector<GraphicCue>& graphics, const std::vector<BusyInterval>& busy);

// Tops up a checked plan's lists; B-roll and graphics only when handed over. Returns the number
// of items added.
std::size_t liven_up_plan(const PlanTiming& timing, std::vector<std::uint64_t>& emphasis,
                          std::vector<std::uint64_t>& punches, std::vector<std::uint64_t>& sections,
                          std::vector<BrollCue>* broll, std::vector<GraphicCue>* graphics);

// ---- Reply format, rules plan and the plan check

// The sound effects of the built-in sound set a plan may name, in schema order.
std::vector<std::string> plan_sound_effect_names();
// The music moods a plan may name, in schema order ("none" first).
std::vector<std::string> plan_music_moods();

// The strict JSON schema of the model's edit plan; the graphic "component" enumeration is
// `overlay_components` in its order.
nlohmann::json edit_plan_schema(const std::vector<std::string>& overlay_components);

// The item readers of a reply: the record, or none when a required member is missing or of the
// wrong type. Word indices must be JSON integers from 0 to 2^63 − 1.
std::optional<WordRange> read_word_range(const nlohmann::json& value);
std::optional<PlanCut> read_plan_cut(const nlohmann::json& value);
std::optional<ZoomCue> read_zoom_cue(const nlohmann::json& value);
std::optional<GraphicCue> read_graphic_cue(const nlohmann::json& value);
std::optional<BrollCue> read_broll_cue(const nlohmann::json& value);
std::optional<SfxCue> read_sfx_cue(const nlohmann::json& value);

// The unchecked plan of a model's reply (provider "claude"); never fails.
EditPlan read_plan_reply(const nlohmann::json& reply);

// The style id the rules choose: for "auto" from the speakers, the pace and the aspect option;
// else the option itself.
std::string rule_based_style_id(std::string_view style, std::string_view aspect, double words_per_minute,
                                std::size_t speakers);

// The unchecked plan built without AI (provider "rules"): cuts of the pre-pass's filler sounds,
// retakes and the sound events, a few emphasis words and the title of the first six spoken words.
EditPlan build_rule_based_plan(const Transcript& transcript, const PrepassResult& prepass,
                               const AutoEditOptions& options, double words_per_minute, std::size_t speakers);

// "9:16", "3:4", "4:5", "1:1", "4:3", "16:9" or "21:9", whichever is nearest to width ÷ height
// (the earlier one on a tie); "?" when a side is 0.
std::string nearest_aspect_label(std::uint32_t width, std::uint32_t height);

// The kept runs from `first` to `last` (both included); a silence longer than `cut_pause_sec`
// between two kept words splits a run.
std::vector<WordRange> kept_segments(const std::vector<bool>& kept, const std::vector<Word>& words,
                                     double cut_pause_sec, std::uint64_t first, std::uint64_t last);

// Checks and completes an unchecked plan against the transcript, the pre-pass's filler sounds,
// the options and the motion catalogue; never fails, repairs or drops what it cannot use and
// leaves notes for the user.
EditPlan parse_edit_plan(EditPlan unchecked, const Transcript& transcript, std::span<const std::uint64_t> filler_sounds,
                         const AutoEditOptions& options, std::span<const ::qb::json::Any> catalogue);

}  // namespace qb::autoedit::plan
