// The subtitle documents the renderer burns in through ffmpeg's ass filter: one small writer of
// Advanced SubStation Alpha text (script type v4.00+) that fixes the header, the style and event
// line layouts, the time and colour notations and the escaping of user text; the typewriter
// reveal of a tag line; and the per-scene document of the simple scene graphics (highlight box,
// date stamp, progress bar). Every writer here is a pure function that cannot fail.
//
// Layers used across the renderer (higher is drawn on top): 1 and 2 scene graphics, 10 word
// captions, 20 and 21 the back and face layers of pro captions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/graphic.hpp"

namespace qb::timeline {
struct Scene;
}

namespace qb::render {

// One document under construction. Coordinates, sizes, outlines and shadows in styles and
// override tags are pixels of the PlayRes space, the output frame.
struct AssDocument {
    std::vector<std::string> styles;  // complete style lines, in the order added
    std::vector<std::string> events;  // complete event lines, in the order added
    std::uint32_t width = 0;          // PlayResX
    std::uint32_t height = 0;         // PlayResY
};

// Border styles of a style line.
inline constexpr int ass_border_outline = 1;  // outline and drop shadow
inline constexpr int ass_border_box = 3;      // opaque box, the outline being its margin

// Appends one style line. The colours are ready-made colour texts (`ass_colour_alpha`).
void ass_style_line(std::vector<std::string>& styles, std::string_view name, std::string_view font, double size,
                    std::string_view primary, std::string_view outline_colour, std::string_view back_colour, bool bold,
                    int border_style, double outline, double shadow);

// Appends one event from `start_sec` to `end_sec`; an event shorter than 0.005 s is not added.
void ass_dialogue_line(std::vector<std::string>& events, std::uint32_t layer, double start_sec, double end_sec,
                       std::string_view style, std::string_view text);

// The complete text of the document: header, styles, events, with line feeds only.
std::string render_ass_document(AssDocument document);

// A time as h:mm:ss.cc, rounded to centiseconds half away from zero; negative times are 0.
std::string ass_time(double seconds);

// "#RRGGBB" as "&HBBGGRR&"; anything but six characters after the leading "#" is white.
std::string ass_colour(std::string_view colour);
// "#RRGGBB" with an alpha byte (0 opaque, 255 invisible) as "&HAABBGGRR", the style-line form.
std::string ass_colour_alpha(std::string_view colour, std::uint8_t alpha);
// An alpha byte as override tags write it after "\alpha" or "\1a": "&H80&".
std::string ass_alpha(std::uint8_t alpha);

// User text made safe for an event: backslash to "/", braces to parentheses, CR and LF to spaces,
// so it can neither open an override block nor force a line break.
std::string escape_ass_text(std::string_view text);

// A number with a fixed count of decimals as the override tags write it, with no "-0" and 0 for a
// value that is not finite.
std::string ass_fixed(double value, int decimals);

// Adds the typewriter reveal of a one-line tag: one event per character on layer 2, style "Tag",
// each showing one more character while the rest stays laid out but invisible, the last fading
// out. `tags` are override tags without braces (the position). An empty text adds nothing.
void tag_reveal_events(AssDocument& document, double start_sec, double end_sec, std::string_view tags,
                       std::string_view text);

// The override tags of a date stamp that is not typed out: rise, pop, or plain placement (every
// other animation), anchored top left at (x, y); `e` is the frame width over 1080.
std::string graphic_entrance_tags(timeline::GraphicAnimation animation, double x, double y, double duration_sec,
                                  double e);

// The scene graphics document of one scene for a W x H frame: six fixed styles and the events of
// its highlight boxes, date stamps and progress bars. None when no graphic is of those kinds or a
// component (a component counts but draws nothing here).
std::optional<std::string> write_graphics_ass(const timeline::Scene& scene, std::uint32_t width, std::uint32_t height);

}  // namespace qb::render
