// The caption track written from its caption style alone: each cue cut into pages that fit the
// style's line limits, each page laid out in lines and shown as one event (no animation, fade,
// pop) or as one event per spoken word (karaoke, word by word), centred at the style's height.
#include "render/captions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/contrast.hpp"
#include "base/text.hpp"
#include "fonts/fonts.hpp"
#include "render/ass.hpp"

namespace qb::render {

namespace {

// A pause this long before or after a page lets it fade or move in and out.
constexpr double word_caption_pause_sec = 0.25;
// The box behind the words of a style with a background box.
constexpr std::string_view caption_box_colour = "#000000";

struct WordPage {
    std::size_t begin = 0;  // first word
    std::size_t end = 0;    // one past the last word
    double start = 0;
    double stop = 0;
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // word indexes of the cue
};

// The greedy pages of a cue's words: each as long as a layout fits, then pulled back to the
// nearest clean break, and the last two balanced.
std::vector<std::pair<std::size_t, std::size_t>> word_caption_pages(std::span<const std::string> words,
                                                                    std::size_t max_chars, std::size_t max_lines) {
    const std::size_t n = words.size();
    std::vector<std::pair<std::size_t, std::size_t>> pages;
    for (std::size_t p = 0; p < n;) {
        std::size_t page_end = p + 1;
        if (n - p > 1) {
            std::size_t e = p + 1;
            while (e < n && has_acceptable_layout(words.subspan(p, e + 1 - p), max_chars, max_lines)) ++e;
            if (e == n || e == p + 1) {
                page_end = e;
            } else {
                // Look back for a break with no penalty, so no dangling word or number ends a page.
                std::size_t i = e;
                while (i > p + 1 && break_penalty(words, i) > 0) --i;
                if (break_penalty(words, i) == 0)
                    page_end = i;
                else
                    page_end = break_penalty(words, p + 1) >= caption_layout_unacceptable ? e : p + 1;
            }
        }
        pages.emplace_back(p, page_end);
        p = page_end;
    }
    // Balance: move words down into a last page that is much shorter than the page before it.
    if (pages.size() >= 2) {
        auto& before = pages[pages.size() - 2];
        auto& last = pages.back();
        while (true) {
            const std::size_t b = before.first;
            const std::size_t a = last.first;
            if (a - b < 2) break;
            if (3 * caption_line_length(words, a, n) >= caption_line_length(words, b, a)) break;
            const std::size_t moved = a - 1;
            if (n - moved > 1 && !has_acceptable_layout(words.subspan(moved), max_chars, max_lines)) break;
            if (break_penalty(words, moved) > 0) break;
            if (caption_line_length(words, moved, n) > caption_line_length(words, b, moved) + 4) break;
            before.second = moved;
            last.first = moved;
        }
    }
    return pages;
}

std::string word_caption_text(const CaptionTextWord& word, bool uppercase) {
    return escape_ass_text(uppercase ? base::to_upper(word.text) : word.text);
}

// The track as the installed faces can draw it: every code point no outline face has (an emoji
// a topic or a speaker brought in) left out of the texts, and a word or cue left empty dropped,
// so that no burned-in caption shows a missing-glyph box. `plates` (one per cue of the given
// track, or none) keeps step with the cues that stay.
timeline::CaptionTrack drawable_track(const timeline::CaptionTrack& track, std::span<const double> given_plates,
                                      std::vector<double>& plates) {
    timeline::CaptionTrack out = track;
    out.cues.clear();
    plates.clear();
    for (std::size_t c = 0; c < track.cues.size(); ++c) {
        timeline::CaptionCue cue = track.cues[c];
        cue.text = fonts::drawable_text(cue.text);
        for (auto& word : cue.words) word.text = fonts::drawable_text(word.text);
        std::erase_if(cue.words, [](const timeline::CaptionWord& w) { return base::trim(w.text).empty(); });
        if (cue.words.empty() && base::trim(cue.text).empty()) continue;
        out.cues.push_back(std::move(cue));
        plates.push_back(c < given_plates.size() ? given_plates[c] : 0.0);
    }
    return out;
}

}  // namespace

CaptionColours plain_caption_colours(const timeline::CaptionStyle& style) {
    // On the box, a text or highlight colour that would not read on its black is replaced (the
    // highlight by the text colour, else by white); a stored style keeps its own colours.
    CaptionColours colours;
    colours.text = style.background_box ? base::legible_on(style.color, caption_box_colour, style.color) : style.color;
    colours.highlight = style.background_box ? base::legible_on(style.highlight_color, caption_box_colour, colours.text)
                                             : style.highlight_color;
    colours.emphasis = colours.highlight;
    return colours;
}

double legible_caption_px(const timeline::CaptionStyle& style, double width, double height) {
    return std::max(style.size * width / 1080.0, legible_caption_share * height);
}

double caption_row_pad(const timeline::CaptionStyle& style, double width, double height) {
    if (style.preset.starts_with("pro:"))
        if (const CaptionPreset* row = find_caption_preset(std::string_view(style.preset).substr(4))) {
            const double px = height * row->size / 100.0;
            return (row->outline + row->shadow) * px + row->back_blur * std::min(width, height) / 1080.0 +
                   (row->page_box ? row->page_box->margin * px : 0.0) +
                   (row->word_box ? row->word_box->margin * px : 0.0);
        }
    const double s = width / 1080.0, size = legible_caption_px(style, width, height);
    return (style.background_box ? std::max(0.22 * size, 6.0) : style.outline * s) + style.shadow * s;
}

std::pair<double, double> caption_rows(const timeline::CaptionStyle& style, double width, double height,
                                       std::optional<double> middle) {
    if (width <= 0 || height <= 0) return {0.0, 0.0};
    const CaptionPreset* row =
        style.preset.starts_with("pro:") ? find_caption_preset(std::string_view(style.preset).substr(4)) : nullptr;
    double lines_px = 0, y = 0;
    const double pad = caption_row_pad(style, width, height);
    bool bottom_anchored = false;
    if (row) {
        // The pro writer: the preset's own size and anchor, the page's bottom at its height.
        const double px = height * row->size / 100.0;
        lines_px = static_cast<double>(std::max<std::uint64_t>(row->max_lines, 1)) * 1.25 * px;
        y = height * (width < height ? std::clamp(style.position_y, 0.55, 0.8) : row->landscape_position);
        bottom_anchored = true;
    } else {
        const double size = legible_caption_px(style, width, height);
        lines_px = std::max<std::uint32_t>(style.max_lines, 1) * 1.25 * size;
        y = height * std::clamp(style.position_y, 0.12, 0.8);
    }
    if (middle) {
        y = height * std::clamp(*middle, 0.12, 0.8);
        bottom_anchored = false;
    }
    const double top = bottom_anchored ? y - lines_px - pad : y - lines_px / 2 - pad;
    const double bottom = bottom_anchored ? y + pad : y + lines_px / 2 + pad;
    return {top / height, bottom / height};
}

timeline::CaptionRoom caption_room(const timeline::CaptionStyle& style, double width, double height, double video_end) {
    const auto [top, bottom] = caption_rows(style, width, height);
    const std::size_t page = static_cast<std::size_t>(std::max<std::uint32_t>(style.max_lines, 1)) *
                             std::max<std::uint32_t>(style.max_chars_per_line, 6);
    return {top, bottom, 0.12, 0.8, video_end, page};
}

std::string write_captions_ass(const timeline::CaptionTrack& given, std::uint32_t width, std::uint32_t height,
                               PresetFonts fonts, std::span<const double> given_plates) {
    std::vector<double> plates;
    const timeline::CaptionTrack track = drawable_track(given, given_plates, plates);
    const auto& style = track.style;
    if (style.preset.starts_with("pro:"))
        if (const CaptionPreset* row = find_caption_preset(std::string_view(style.preset).substr(4)))
            return write_pro_captions_ass(track, *row, width, height, fonts, plates);

    const double s = width / 1080.0;
    const double x = width * 0.5;
    // A style sized for a wide frame would be small on a phone held upright: the letters are at
    // least the legible share of the height, and a line holds fewer of them to keep its width.
    const double size = legible_caption_px(style, width, height);
    const std::size_t max_chars =
        std::max<std::size_t>(static_cast<std::size_t>(std::floor(std::max<std::uint32_t>(style.max_chars_per_line, 6) *
                                                                  std::max(style.size * s, 1.0) / size)),
                              6);
    const std::size_t max_lines = std::max<std::uint32_t>(style.max_lines, 1);
    const double rise = 14 * s;
    const std::string blur = style.background_box ? "" : "\\blur0.8";
    const CaptionColours colours = plain_caption_colours(style);
    const std::string& text_hex = colours.text;
    const std::string& highlight_hex = colours.highlight;
    const std::string highlight = ass_colour(highlight_hex);
    const std::string text_colour = ass_colour(text_hex);

    AssDocument document;
    document.width = width;
    document.height = height;
    const std::string font = fonts::installed_face_name(style.font);
    const std::string primary = ass_colour_alpha(text_hex, 0);
    if (style.background_box) {
        ass_style_line(document.styles, "Cap", font, size, primary,
                       ass_colour_alpha(caption_box_colour, caption_box_alpha), ass_colour_alpha("#000000", 128),
                       style.weight_bold, ass_border_box, std::max(0.22 * size, 6.0), style.shadow * s);
    } else {
        const bool has_shadow = style.shadow > 0.01;
        ass_style_line(document.styles, "Cap", font, size, primary, ass_colour_alpha(style.outline_color, 0),
                       ass_colour_alpha("#000000", has_shadow ? 128 : 144), style.weight_bold, ass_border_outline,
                       style.outline * s, has_shadow ? style.shadow * s : 3 * s);
    }
    // The plate of a cue that would not stand out from the picture: a box of the page's lines
    // with invisible letters, beneath the caption (and beneath its own box, which then shows
    // darker).
    const bool any_plate = std::any_of(plates.begin(), plates.end(), [](double a) { return a > 0; });
    if (any_plate)
        ass_style_line(document.styles, "CapPlate", font, size, ass_colour_alpha(text_hex, 255),
                       ass_colour_alpha(base::rgb_hex(caption_plate_colour), 0), ass_colour_alpha("#000000", 255),
                       style.weight_bold, ass_border_box, std::max(0.22 * size, 6.0), 0);
    // The plate reaches no higher or lower than the rows the captions keep clear, which hold
    // the style's own outline and shadow beyond its lines; to the sides it has its full margin.
    const std::string plate_rise = "\\ybord" + ass_fixed(std::max(caption_row_pad(style, width, height), 1.0), 1);

    const auto cues = carry_dangling_words(track.cues);
    constexpr double infinity = std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < cues.size(); ++c) {
        const auto& cue = cues[c];
        // A cue stands at its own height when text on screen holds the style's rows.
        const double y = height * std::clamp(cue.position_y.value_or(style.position_y), 0.12, 0.8);
        const std::string position = fmt::format("\\an5\\pos({},{}){}", ass_fixed(x, 0), ass_fixed(y, 0), blur);
        const double previous_cue_end = c > 0 ? cues[c - 1].end : -infinity;
        const double next_cue_start = c + 1 < cues.size() ? cues[c + 1].start : infinity;

        std::vector<CaptionTextWord> words;
        const bool timed = !cue.words.empty();
        if (timed) {
            for (const auto& word : cue.words) words.push_back({word.start, word.end, word.text, word.emphasis});
        } else {
            words = untimed_cue_words(cue.text);
        }
        if (words.empty()) continue;
        std::vector<std::string> texts;
        for (const auto& word : words) texts.push_back(word.text);

        // Untimed pages share the cue in proportion to their characters plus one per word.
        std::vector<double> weight_before{0};
        for (const auto& text : texts)
            weight_before.push_back(weight_before.back() + static_cast<double>(base::scalar_count(text) + 1));
        const double total_weight = weight_before.back();
        const double cue_length = cue.end - cue.start;
        const auto untimed_at = [&](std::size_t k) { return cue.start + weight_before[k] * cue_length / total_weight; };

        std::vector<WordPage> pages;
        const auto spans = word_caption_pages(texts, max_chars, max_lines);
        for (std::size_t k = 0; k < spans.size(); ++k) {
            WordPage page;
            page.begin = spans[k].first;
            page.end = spans[k].second;
            const bool last = k + 1 == spans.size();
            page.start = timed ? std::max(cue.start, *words[page.begin].start) : untimed_at(page.begin);
            double candidate = 0;
            if (!last)
                candidate = timed ? *words[page.end].start : untimed_at(page.end);
            else
                candidate = timed ? std::max(cue.end, *words.back().end) : cue.end;
            page.stop = std::min(candidate, std::max(cue.end, page.start + 0.05));
            const std::span<const std::string> page_words(texts.data() + page.begin, page.end - page.begin);
            auto layout = best_line_breaks(page_words, max_chars, max_lines);
            for (const auto& [b, e] :
                 caption_lines(layout ? layout->breaks : std::vector<std::size_t>{0}, page_words.size()))
                page.lines.emplace_back(page.begin + b, page.begin + e);
            pages.push_back(std::move(page));
        }

        auto mode = style.animation;
        if (!timed && (mode == timeline::CaptionAnimation::karaoke || mode == timeline::CaptionAnimation::wordByWord))
            mode = timeline::CaptionAnimation::fade;

        for (std::size_t k = 0; k < pages.size(); ++k) {
            const WordPage& page = pages[k];
            if (!(page.start < page.stop)) continue;
            const double before = k > 0 ? pages[k - 1].stop : previous_cue_end;
            const double after = k + 1 < pages.size() ? pages[k + 1].start : next_cue_start;
            const bool pause_before = page.start - before >= word_caption_pause_sec;
            const bool pause_after = after - page.stop >= word_caption_pause_sec;

            // The page's text with every word in its own override block; `word_tags` gives the
            // block of a word.
            const auto page_text = [&](const auto& word_tags) {
                std::string text;
                for (std::size_t l = 0; l < page.lines.size(); ++l) {
                    if (l > 0) text += "\\N";
                    for (std::size_t w = page.lines[l].first; w < page.lines[l].second; ++w) {
                        if (w > page.lines[l].first) text += ' ';
                        text += "{" + word_tags(w) + "}" + word_caption_text(words[w], style.uppercase);
                    }
                }
                return text;
            };
            const auto static_text = page_text(
                [&](std::size_t w) { return "\\alpha&H00&\\1c" + (words[w].emphasis ? highlight : text_colour); });
            if (plates[c] > 0)
                ass_dialogue_line(
                    document.events, 9, page.start, page.stop, "CapPlate",
                    fmt::format("{{\\an5\\pos({},{})\\fad({},{})\\1a&HFF&\\3a{}\\4a&HFF&{}}}{}", ass_fixed(x, 0),
                                ass_fixed(y, 0), pause_before ? 80 : 0, pause_after ? 80 : 0,
                                ass_alpha(caption_plate_alpha(plates[c])), plate_rise,
                                page_text([](std::size_t) { return std::string("\\1a&HFF&"); })));

            switch (mode) {
                case timeline::CaptionAnimation::none:
                    ass_dialogue_line(document.events, 10, page.start, page.stop, "Cap",
                                      "{" + position + "}" + static_text);
                    break;
                case timeline::CaptionAnimation::fade:
                    ass_dialogue_line(document.events, 10, page.start, page.stop, "Cap",
                                      fmt::format("{{{}\\fad({},{})}}{}", position, pause_before ? 110 : 0,
                                                  pause_after ? 90 : 0, static_text));
                    break;
                case timeline::CaptionAnimation::pop:
                    ass_dialogue_line(document.events, 10, page.start, page.stop, "Cap",
                                      fmt::format("{{{}\\fscx86\\fscy86\\t(0,110,0.5,\\fscx103\\fscy103)"
                                                  "\\t(110,190,\\fscx100\\fscy100)\\fad({},{})}}{}",
                                                  position, pause_before ? 40 : 0, pause_after ? 70 : 0, static_text));
                    break;
                case timeline::CaptionAnimation::karaoke:
                case timeline::CaptionAnimation::wordByWord: {
                    const bool by_word = mode == timeline::CaptionAnimation::wordByWord;
                    for (std::size_t w = page.begin; w < page.end; ++w) {
                        const bool first = w == page.begin;
                        const bool last = w + 1 == page.end;
                        const double from = first ? page.start : std::max(page.start, *words[w].start);
                        const double to = last ? page.stop : std::min(page.stop, *words[w + 1].start);
                        if (!(from < to)) continue;
                        const double length = to - from;
                        const int t = static_cast<int>(std::clamp(length * 500, 0.0, 90.0));
                        const std::string text = page_text([&](std::size_t v) {
                            std::string tags;
                            if (by_word && v > w)
                                tags = "\\alpha&HFF&";
                            else if (by_word && v == w && t > 0)
                                tags = fmt::format("\\alpha&HFF&\\t(0,{},\\alpha&H00&)", t);
                            else
                                tags = "\\alpha&H00&";
                            if (words[v].emphasis)
                                tags += "\\1c" + highlight;
                            else if (v == w && t > 0)
                                tags += fmt::format("\\1c{}\\t(0,{},\\1c{})", text_colour, t, highlight);
                            else if (v + 1 == w && t > 0)
                                tags += fmt::format("\\1c{}\\t(0,{},\\1c{})", highlight, t, text_colour);
                            else if (v == w)
                                tags += "\\1c" + highlight;
                            else
                                tags += "\\1c" + text_colour;
                            return tags;
                        });
                        std::string placement = position;
                        int fade_in = 0;
                        if (first && pause_before) {
                            // The page's first word rises into place.
                            const int move_ms = std::clamp(static_cast<int>(std::min(length * 1000, 1e6)), 1, 150);
                            placement =
                                fmt::format("\\an5\\move({},{},{},{},0,{}){}", ass_fixed(x, 0), ass_fixed(y + rise, 0),
                                            ass_fixed(x, 0), ass_fixed(y, 0), move_ms, blur);
                            fade_in = static_cast<int>(std::clamp(length * 500, 0.0, 110.0));
                        }
                        const int fade_out = last && pause_after ? 80 : 0;
                        const std::string fade =
                            fade_in + fade_out > 0 ? fmt::format("\\fad({},{})", fade_in, fade_out) : "";
                        ass_dialogue_line(document.events, 10, from, to, "Cap", "{" + placement + fade + "}" + text);
                    }
                    break;
                }
            }
        }
    }
    return render_ass_document(std::move(document));
}

}  // namespace qb::render
