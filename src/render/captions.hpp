// Word captions burned into the picture: the eight built-in caption presets, the line breaking
// both caption writers share, the writer of a timeline's caption track ("captions.ass") and the
// layered pro writer of tracks whose style names a preset with "pro:". Pure functions that
// cannot fail; caption lengths count Unicode scalar values, never bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/captions.hpp"

namespace qb::render {

// Whether the preset font files are in the render's fonts folder. The render job sets its
// process-wide flag once every file is there; until then presets fall back to system faces.
enum class PresetFonts : bool { unavailable, available };

// How a pro caption shows the word being spoken.
enum class HighlightMode : std::uint8_t { colour = 0, light_up = 1, karaoke_fill = 2, word_box = 3 };

// A box behind the whole caption page.
struct PageBox {
    std::string_view colour;
    std::uint8_t alpha = 0;
    double margin = 0;  // times the font size
};

// A box behind the word being spoken.
struct WordBox {
    std::string_view colour;
    double margin = 0;  // times the font size
};

// One built-in caption look. Colours are "#RRGGBB"; factors multiply the font size in pixels.
struct CaptionPreset {
    std::string_view key;
    std::string_view font;                         // the preset's own face, from its font files
    std::string_view fallback_font;                // a system family for renders without the font files
    std::span<const std::string_view> font_files;  // relative to the motion library folder
    std::string_view text_colour;
    std::string_view highlight_colour;
    std::string_view emphasis_colour;
    std::string_view outline_colour;
    std::optional<PageBox> page_box;
    double size = 0;            // percent of the frame height
    double char_width = 0;      // average character width over the font size
    double letter_spacing = 0;  // over the font size
    double outline = 0;
    double shadow = 0;
    double back_blur = 0;  // pixels at a shorter frame side of 1080
    std::optional<WordBox> word_box;
    std::uint64_t max_words = 0;
    std::uint64_t max_lines = 0;
    double position = 0;            // vertical anchor over the frame height, portrait frames
    double landscape_position = 0;  // the same for frames at least as wide as high
    double entrance_blur = 0;       // pixels at a shorter frame side of 1080
    double entrance_sec = 0;
    double stagger_sec = 0;
    double fade_out_sec = 0;
    std::uint8_t dim_alpha = 0;
    std::uint8_t outline_alpha = 0;
    std::uint8_t shadow_alpha = 0;
    HighlightMode highlight = HighlightMode::colour;
    bool uppercase = false;
};

// Every preset, in table order.
std::span<const CaptionPreset> caption_presets();
// The preset whose key equals `key` exactly, else none.
const CaptionPreset* find_caption_preset(std::string_view key);
// The caption style of a preset for a frame size; `name` may carry "pro:". None for an unknown
// name (names are matched case-sensitively; "pro:" alone is unknown).
std::optional<timeline::CaptionStyle> caption_preset(std::string_view name, std::uint32_t width, std::uint32_t height,
                                                     PresetFonts fonts);

// A word that dangles at the end of a line or a cue ("a", "the", "když"), compared lower-cased;
// a word ending in punctuation never dangles.
bool is_dangling_word(std::string_view word);

// Penalties of a line break; a layout costing `caption_layout_unacceptable` or more is refused.
inline constexpr double caption_number_split_penalty = 100000;
inline constexpr double caption_dangling_penalty = 400;
inline constexpr double caption_layout_unacceptable = 10000;

// The cost of starting a new line at word `i`: a number torn from its thousands group or unit,
// a dangling word left at a line's end, else 0 (also for i = 0 and past the end).
double break_penalty(std::span<const std::string> words, std::size_t i);

// How a page's words fall into lines: the word offsets at which lines start (always 0 first).
struct LineBreaks {
    std::vector<std::size_t> breaks;
    double cost = 0;
};

// The best layout of `words` in at most `max_lines` lines of `max_chars` characters, searched
// exhaustively; a single word longer than the limit still gets a line. None when nothing fits.
std::optional<LineBreaks> best_line_breaks(std::span<const std::string> words, std::size_t max_chars,
                                           std::size_t max_lines);

// Whether `words` have a layout within the limits that costs less than the unacceptable mark.
bool has_acceptable_layout(std::span<const std::string> words, std::size_t max_chars, std::size_t max_lines);

// The length of words `begin` to `end` (exclusive) on one line: characters plus one per space.
std::size_t caption_line_length(std::span<const std::string> words, std::size_t begin, std::size_t end);

// The lines of a page of `count` words as (begin, end) offsets within the page.
std::vector<std::pair<std::size_t, std::size_t>> caption_lines(const std::vector<std::size_t>& breaks,
                                                               std::size_t count);

// A copy of the cues in which a short function word that would dangle at the end of a cue has
// moved to the front of the next cue (when that cue's first word follows within 0.6 s).
std::vector<timeline::CaptionCue> carry_dangling_words(std::span<const timeline::CaptionCue> cues);

// A word as the caption writers handle it: timed when its cue has word timings.
struct CaptionTextWord {
    std::optional<double> start;
    std::optional<double> end;
    std::string text;
    bool emphasis = false;
    bool operator==(const CaptionTextWord&) const = default;
};

// The words of a cue without word timings: its text split at Unicode white space.
std::vector<CaptionTextWord> untimed_cue_words(std::string_view text);

// The least font size of a caption's letters as a share of the frame height, so that it can be
// read on a phone in every shape; every built-in preset is at least this size.
inline constexpr double legible_caption_share = 0.04;
// The font size in pixels at which a style's captions are drawn in a W x H frame: the style's
// own size (pixels of a frame 1080 wide), at least the legible share of the height.
double legible_caption_px(const timeline::CaptionStyle& style, double width, double height);

// The rows (fractions of the frame height, top and bottom) a caption page of the style takes in
// a W x H frame as the caption writers draw it: its most lines with their outline, shadow or box,
// at the style's height (the preset's own anchor for "pro:" looks), or centred at `middle` for a
// cue that stands at a height of its own.
std::pair<double, double> caption_rows(const timeline::CaptionStyle& style, double width, double height,
                                       std::optional<double> middle = std::nullopt);
// How far beyond its lines a page of the style reaches in a W x H frame, in pixels: its
// outline, shadow, blur or box, as `caption_rows` counts it.
double caption_row_pad(const timeline::CaptionStyle& style, double width, double height);
// The caption room of a track's style in a W x H frame: its own rows and the heights a cue may
// move to, for `timeline::keep_captions_clear_of_text`.
timeline::CaptionRoom caption_room(const timeline::CaptionStyle& style, double width, double height, double video_end);

// The colours a caption style draws its words in ("#RRGGBB"): the text, the spoken word and key
// words, as the writers draw them (a colour that would not read on the style's own box already
// replaced).
struct CaptionColours {
    std::string text;
    std::string highlight;
    std::string emphasis;
};
CaptionColours plain_caption_colours(const timeline::CaptionStyle& style);
CaptionColours pro_caption_colours(const timeline::CaptionStyle& style, const CaptionPreset& preset);

// Captions over the picture under them. White or pale words with a thin or faint ring vanish
// over a white shirt or a lit window: each cue is looked at against the picture under its rows
// in the output frame, and a cue whose word colours (the upcoming words' faint colour included)
// fall under the legible contrast gets a dark plate behind its page, just strong enough.
//
// The plate's colour.
inline constexpr std::uint32_t caption_plate_colour = 0x000000;
// The weakest plate given, and the step up from it.
inline constexpr double caption_plate_least = 0.35;
// The least width of a style's ring, over its font size, for the ring to be what shows around
// the letters: a thinner one lets the picture show right beside their edges.
inline constexpr double caption_ring_least = 0.07;

// The plain writer's own box behind the words of a style with a background box (black at this
// alpha byte, 0 opaque).
inline constexpr std::uint8_t caption_box_alpha = 88;
// A plate's opacity as the alpha byte of an override tag (0 opaque, 255 invisible).
std::uint8_t caption_plate_alpha(double opacity);

// An output frame without its captions, at any size: three bytes a pixel (RGB), rows from the
// top.
struct CaptionFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgb;
};

// The output times at which the picture under the track's cues is looked at, one per cue: its
// middle.
std::vector<double> caption_judge_times(const timeline::CaptionTrack& track);

// The opacity of the plate (0 to 1; 0 for none) each cue of the track needs over `frames`, one
// per cue (the frame at its judge time, in a W x H output); a cue without a frame gets none.
std::vector<double> caption_plates(const timeline::CaptionTrack& track, std::uint32_t width, std::uint32_t height,
                                   std::span<const std::optional<CaptionFrame>> frames);

// The caption document of a track for a W x H frame: one style "Cap", events on layer 10. A
// track whose style names a "pro:" preset of the table is written by the pro writer. `plates`
// holds a plate opacity per cue of the track (`caption_plates`); a cue with a plate has its
// pages drawn on a dark box beneath the letters (style "CapPlate", layer 9).
std::string write_captions_ass(const timeline::CaptionTrack& track, std::uint32_t width, std::uint32_t height,
                               PresetFonts fonts, std::span<const double> plates = {});

// One word's karaoke fill on a pro caption page, in centiseconds from the page start: a gap
// (silence before the word, 0 for none), the fill's length and where the next word's fill
// may begin. `position_cs` is where the previous fill ended (0 for a page's first word).
struct KaraokeFill {
    long long gap_cs = 0;
    long long duration_cs = 0;
    long long position_after_cs = 0;
};
KaraokeFill karaoke_fill(long long position_cs, long long word_start_ms, long long active_end_ms);

// The pro caption document: pages grouped across cues by pauses and punctuation, each drawn as a
// back layer (outline, shadow or box; layer 20, style "ProBack") and a face layer (the letters;
// layer 21, style "ProFace"), words entering staggered and the spoken word shown by the preset's
// highlight mode. A page any of whose cues has a plate in `plates` (one per cue) gets the
// strongest of them as a box beneath (layer 19, style "ProPlate").
std::string write_pro_captions_ass(const timeline::CaptionTrack& track, const CaptionPreset& preset,
                                   std::uint32_t width, std::uint32_t height, PresetFonts fonts,
                                   std::span<const double> plates = {});

}  // namespace qb::render
