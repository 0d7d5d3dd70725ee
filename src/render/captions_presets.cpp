// The eight built-in caption looks and the caption style each gives for a frame size.
#include "render/captions.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace qb::render {

namespace {

// These lists sit at namespace scope, so they last for the whole program and the constant table
// rows below can be initialised from them. Several looks share one list: the semibold one serves
// ad, clean and podcast.
constexpr std::string_view inter_black_files[] = {"vendor/fonts/inter/InterDisplay-Black.ttf"};
constexpr std::string_view inter_semibold_files[] = {"vendor/fonts/inter/InterDisplay-SemiBold.ttf"};
constexpr std::string_view inter_extrabold_files[] = {"vendor/fonts/inter/InterDisplay-ExtraBold.ttf"};
// A look may need more than one file, so each row takes a list even where it holds a single path.
constexpr std::string_view playfair_files[] = {"vendor/fonts/playfairdisplay/Playfair.ttf",
                                               "vendor/fonts/playfairdisplay/PlayfairItalic.ttf"};

// Columns every look shares: how words enter and how the page leaves.
constexpr CaptionPreset preset_row(CaptionPreset row) {
    // These assignments run after the row's own initialisers and overwrite them, so a value for
    // any of these four fields written in a table entry has no effect. A look that needs its own
    // timing has to be set after this call or have the field taken out of here.
    row.entrance_blur = 6.0;
    row.entrance_sec = 0.13;
    row.stagger_sec = 0.067;
    row.fade_out_sec = 0.08;
    return row;
}

// brastel: big bold capitals with a thick outline, the spoken word yellow, key words green.
// ad: small white captions under a speaker's chin, colour only on a rare key word.
// clean: minimal white captions with a soft shadow whose words light up as they are spoken.
// editorial: a serif with slightly spaced letters, the current word golden.
// karaoke: words filling with colour from left to right as they are spoken.
// podcast: a calm lower bar on a dark box with longer chunks and a subtle highlight.
// boxed: bold capitals with a coloured box behind the spoken word.
// chunk: white capitals two or three words at a time, the group popping on at once.
constexpr std::array<CaptionPreset, 8> preset_table = {{
    preset_row({.key = "brastel",
                .font = "Inter Display Black",
                .fallback_font = "Segoe UI Black",
                .font_files = inter_black_files,
                .text_colour = "#FFFFFF",
                .highlight_colour = "#FFD60A",
                .emphasis_colour = "#3DDC84",
                .outline_colour = "#000000",
                .size = 6.6,
                .char_width = 0.7,
                .outline = 0.08,
                .shadow = 0.04,
                .back_blur = 1.2,
                .max_words = 3,
                .max_lines = 2,
                .position = 0.74,
                .landscape_position = 0.88,
                .dim_alpha = 0x00,
                .outline_alpha = 0x00,
                .shadow_alpha = 0x40,
                .highlight = HighlightMode::colour,
                .uppercase = true}),
    preset_row({.key = "ad",
                .font = "Inter Display SemiBold",
                .fallback_font = "Segoe UI Semibold",
                .font_files = inter_semibold_files,
                .text_colour = "#FFFFFF",
                .highlight_colour = "#FFFFFF",
                .emphasis_colour = "#3D8BFF",
                .outline_colour = "#000000",
                .size = 4.0,
                .char_width = 0.53,
                .outline = 0.03,
                .shadow = 0.03,
                .back_blur = 4.0,
                .max_words = 3,
                .max_lines = 1,
                .position = 0.62,
                .landscape_position = 0.88,
                .dim_alpha = 0x00,
                .outline_alpha = 0xA0,
                .shadow_alpha = 0x60,
                .highlight = HighlightMode::colour,
                .uppercase = false}),
    preset_row({.key = "clean",
                .font = "Inter Display SemiBold",
                .fallback_font = "Segoe UI Semibold",
                .font_files = inter_semibold_files,
                .text_colour = "#FFFFFF",
                .highlight_colour = "#FFFFFF",
                .emphasis_colour = "#FFFFFF",
                .outline_colour = "#000000",
                .size = 5.4,
                .char_width = 0.53,
                .outline = 0.035,
                .shadow = 0.025,
                .back_blur = 5.0,
                .max_words = 4,
                .max_lines = 2,
                .position = 0.74,
                .landscape_position = 0.88,
                .dim_alpha = 0x80,
                .outline_alpha = 0xB4,
                .shadow_alpha = 0x78,
                .highlight = HighlightMode::light_up,
                .uppercase = false}),
    preset_row({.key = "editorial",
                .font = "Playfair Display",
                .fallback_font = "Georgia",
                .font_files = playfair_files,
                .text_colour = "#F6F1E7",
                .highlight_colour = "#E9C46A",
                .emphasis_colour = "#E9C46A",
                .outline_colour = "#000000",
                .size = 5.8,
                .char_width = 0.5,
                .letter_spacing = 0.02,
                .outline = 0.03,
                .shadow = 0.02,
                .back_blur = 6.0,
                .max_words = 3,
                .max_lines = 2,
                .position = 0.74,
                .landscape_position = 0.88,
                .dim_alpha = 0x00,
                .outline_alpha = 0xB0,
                .shadow_alpha = 0x80,
                .highlight = HighlightMode::colour,
                .uppercase = false}),
    preset_row({.key = "karaoke",
                .font = "Inter Display Black",
                .fallback_font = "Segoe UI Black",
                .font_files = inter_black_files,
                .text_colour = "#FFFFFF",
                .highlight_colour = "#FFC93C",
                .emphasis_colour = "#FFC93C",
                .outline_colour = "#000000",
                .size = 6.6,
                .char_width = 0.7,
                .outline = 0.075,
                .shadow = 0.04,
                .back_blur = 1.2,
                .max_words = 4,
                .max_lines = 2,
                .position = 0.74,
                .landscape_position = 0.88,
                .dim_alpha = 0x00,
                .outline_alpha = 0x00,
                .shadow_alpha = 0x40,
                .highlight = HighlightMode::karaoke_fill,
                .uppercase = true}),
    preset_row({.key = "podcast",
                .font = "Inter Display SemiBold",
                .fallback_font = "Segoe UI Semibold",
                .font_files = inter_semibold_files,
                .text_colour = "#FFFFFF",
                .highlight_colour = "#FFD54F",
                .emphasis_colour = "#FFD54F",
                .outline_colour = "#000000",
                .page_box = PageBox{"#141418", 0x00, 0.3},
                .size = 4.8,
                .char_width = 0.53,
                .outline = 0,
                .shadow = 0,
                .back_blur = 0,
                .max_words = 5,
                .max_lines = 2,
                .position = 0.8,
                .landscape_position = 0.9,
                .dim_alpha = 0x00,
                .outline_alpha = 0x00,
                .shadow_alpha = 0x40,
                .highlight = HighlightMode::colour,
                .uppercase = false}),
    preset_row({.key = "boxed",
                .font = "Inter Display ExtraBold",
                .fallback_font = "Segoe UI Black",
                .font_files = inter_extrabold_files,
                .text_colour = "#FFFFFF",
                .highlight_colour = "#FFFFFF",
                .emphasis_colour = "#FFFFFF",
                .outline_colour = "#000000",
                .size = 6.6,
                .char_width = 0.7,
                .outline = 0,
                .shadow = 0.025,
                .back_blur = 0,
                .word_box = WordBox{"#6C4BFF", 0.14},
                .max_words = 3,
                .max_lines = 2,
                .position = 0.74,
                .landscape_position = 0.88,
                .dim_alpha = 0x00,
                .outline_alpha = 0x00,
                .shadow_alpha = 0x70,
                .highlight = HighlightMode::word_box,
                .uppercase = true}),
    preset_row({.key = "chunk",
                .font = "Inter Display ExtraBold",
                .fallback_font = "Segoe UI Black",
                .font_files = inter_extrabold_files,
                .text_colour = "#FFFFFF",
                .highlight_colour = "#FFFFFF",
                .emphasis_colour = "#FFFFFF",
                .outline_colour = "#000000",
                .size = 4.8,
                .char_width = 0.66,
                .outline = 0.05,
                .shadow = 0.03,
                .back_blur = 1.0,
                .max_words = 3,
                .max_lines = 2,
                .position = 0.73,
                .landscape_position = 0.88,
                .dim_alpha = 0x00,
                .outline_alpha = 0x00,
                .shadow_alpha = 0x60,
                .highlight = HighlightMode::colour,
                .uppercase = true}),
}};

// A non-negative count from a computed value: NaN is 0, values past the range saturate.
std::uint32_t preset_u32(double value) {
    // Written as a negated comparison because every comparison with NaN is false: NaN lands here
    // together with zero and negative values, while a plain "value <= 0" would let it through to
    // the cast.
    if (!(value > 0)) return 0;
    // Converting a double that is out of range for the integer type is undefined behaviour, so
    // this test has to come before the cast. An infinite value, as a division by a zero height
    // gives, also ends here.
    if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    // The cast drops the fraction, so a caller that wants the nearest whole number rounds first.
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// The span looks straight into the constant table, in table order, so it stays valid for the whole
// run and nothing is copied.
std::span<const CaptionPreset> caption_presets() { return preset_table; }

// Takes the bare key, without the "pro:" prefix, and matches it exactly, case included. The
// pointer leads into the constant table, so callers may keep it and must not free it.
const CaptionPreset* find_caption_preset(std::string_view key) {
    for (const auto& row : preset_table)
        if (row.key == key) return &row;
    // An unknown key is an ordinary outcome: caption_preset turns it into an empty optional, and
    // caption_cue_look goes on to treat the style as a plain one.
    return nullptr;
}

// Turns a table row into a style for one frame size: the letter height in output pixels comes
// first, then the same height in the style's 1080-wide units, then the number of letters a line
// can hold. An unknown name gives an empty optional.
std::optional<timeline::CaptionStyle> caption_preset(std::string_view name, std::uint32_t width, std::uint32_t height,
                                                     PresetFonts fonts) {
    // Both "pro:clean" and "clean" find the same row. The prefix is taken off once, and only the
    // local view moves.
    if (name.starts_with("pro:")) name.remove_prefix(4);
    const CaptionPreset* row = find_caption_preset(name);
    if (!row) return std::nullopt;
    // The row's size is a percentage of the frame height, the same reckoning caption_cue_look
    // uses. For brastel in a 1080x1920 frame it is 1920 * 6.6 / 100 = 126.72 pixels; in 1920x1080
    // it is 71.28, which the next step turns into about 40.1 units.
    const double px = height * row->size / 100.0;
    // Sizes of a caption style are pixels of a frame 1080 wide.
    const double unit = 1080.0 * px / (width == 0 ? 1.0 : static_cast<double>(width));
    // The share of the width a line may fill: 0.76 in portrait, 0.7 otherwise, a square frame
    // included.
    const double fill = width < height ? 0.76 : 0.7;
    // Usable width over the average letter width, rounded down since part of a letter does not
    // fit. Brastel in 1080x1920 gives 820.8 / (126.72 * 0.7) = 9.25, so 9 letters; in 1920x1080 it
    // gives 1344 / 49.896 = 26.9, so 26. Output pixels are used on both sides, not the 1080-wide
    // units.
    const double chars = std::floor(width * fill / (px * row->char_width));

    timeline::CaptionStyle style;
    // The prefix goes back on whichever way the name was given. caption_cue_look relies on it to
    // find the row again and read what the style does not carry, such as the dimming and the box
    // colour; without it the style would be judged as a plain one.
    style.preset = "pro:" + std::string(row->key);
    // A row without font files would name a font that needs no supplying, so it keeps its own font
    // whatever the argument says. Each row in the table lists files, so here the caller's value
    // decides.
    const bool own_font = row->font_files.empty() || fonts == PresetFonts::available;
    style.font = std::string(own_font ? row->font : row->fallback_font);
    // Rounded before the conversion, which would otherwise truncate: 126.72 becomes 127, not 126.
    style.size = preset_u32(std::round(unit));
    // Off for every look, including those whose font name already carries the weight, such as
    // Inter Display Black.
    style.weight_bold = false;
    style.uppercase = row->uppercase;
    style.color = std::string(row->text_colour);
    style.highlight_color = std::string(row->highlight_colour);
    style.outline_color = std::string(row->outline_colour);
    // Outline and shadow are fractions of the letter size, so they scale with it, and they use the
    // unrounded size: 126.72 * 0.08 gives brastel an outline of about 10.14 units.
    style.outline = unit * row->outline;
    style.shadow = unit * row->shadow;
    // Only the presence of the box is passed on. Its colour and opacity stay in the row, where
    // caption_cue_look reads them.
    style.background_box = row->page_box.has_value();
    style.position_y = row->position;
    // At least 6 letters a line, however narrow the frame: brastel in 400x1920 works out at 3 and
    // is raised to 6. A zero width computes to 0 and is raised the same way.
    style.max_chars_per_line = std::max<std::uint32_t>(preset_u32(chars), 6);
    style.max_lines = preset_u32(static_cast<double>(row->max_lines));
    // The style tells only the filling look apart; light_up, word_box and colour all become
    // wordByWord. The finer mode is still in the row, which is why caption_cue_look takes it from
    // there for these styles.
    style.animation = row->highlight == HighlightMode::karaoke_fill ? timeline::CaptionAnimation::karaoke
                                                                    : timeline::CaptionAnimation::wordByWord;
    return style;
}

}  // namespace qb::render
