// The layered captions of a "pro:" preset: words grouped into pages across cue boundaries by
// pauses and punctuation, every page drawn twice (a back layer with the outline, shadow or box,
// a face layer with the letters), each word entering with a short staggered blur-in and the
// spoken word shown by the preset's highlight mode.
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

// Gaps that end a page: any gap this long, and a shorter one at a cue boundary.
constexpr double pro_gap_sec = 0.45;
constexpr double pro_cue_gap_sec = 0.3;
// A page this close to its neighbour continues it: no fade between them.
constexpr double pro_join_sec = 0.25;
// The margin of the plate around a page's lines, times the font size (the page box's own).
constexpr double pro_plate_margin = 0.3;

struct ProWord {
    std::string text;
    double start = 0;
    double end = 0;
    bool emphasis = false;
    double cue_end = 0;
    std::size_t cue = 0;
    std::optional<double> position_y;  // the cue's own height, when it has one
};

struct ProPage {
    std::size_t begin = 0;
    std::size_t end = 0;
    double start = 0;
    double stop = 0;
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // word indexes of the whole list
};

long long pro_round(double value) { return std::llround(value); }

bool pro_ends_with_any(std::string_view word, std::initializer_list<std::string_view> endings) {
    return std::any_of(endings.begin(), endings.end(), [&](std::string_view ending) { return word.ends_with(ending); });
}

bool pro_ends_sentence(std::string_view word) { return pro_ends_with_any(word, {".", "!", "?", "…"}); }
bool pro_ends_clause(std::string_view word) { return pro_ends_with_any(word, {":", ";", ",", "–"}); }

// The words of every cue in one list sorted by start (stably); untimed cues share their time in
// proportion to each word's characters plus one.
std::vector<ProWord> pro_words(const std::vector<timeline::CaptionCue>& cues) {
    std::vector<ProWord> words;
    for (std::size_t c = 0; c < cues.size(); ++c) {
        const auto& cue = cues[c];
        if (!cue.words.empty()) {
            for (const auto& word : cue.words) {
                const std::string_view text = base::trim(word.text);
                if (text.empty()) continue;
                words.push_back({std::string(text), word.start, std::max(word.end, word.start + 0.02), word.emphasis,
                                 cue.end, c, cue.position_y});
            }
            continue;
        }
        const auto pieces = untimed_cue_words(cue.text);
        double total = 0;
        for (const auto& piece : pieces) total += static_cast<double>(base::scalar_count(piece.text) + 1);
        const double length = cue.end - cue.start;
        double before = 0;
        for (const auto& piece : pieces) {
            const double through = before + static_cast<double>(base::scalar_count(piece.text) + 1);
            words.push_back({piece.text, cue.start + before * length / total, cue.start + through * length / total,
                             false, cue.end, c, cue.position_y});
            before = through;
        }
    }
    std::stable_sort(words.begin(), words.end(), [](const ProWord& a, const ProWord& b) { return a.start < b.start; });
    return words;
}

}  // namespace

KaraokeFill karaoke_fill(long long position_cs, long long word_start_ms, long long active_end_ms) {
    const long long starts_cs = pro_round(static_cast<double>(word_start_ms) / 10.0);
    const long long from = std::max(position_cs, starts_cs);
    KaraokeFill fill;
    fill.gap_cs = starts_cs > position_cs ? starts_cs - position_cs : 0;
    fill.duration_cs = std::max(1LL, pro_round(static_cast<double>(active_end_ms) / 10.0) - from);
    fill.position_after_cs = from + fill.duration_cs;
    return fill;
}

CaptionColours pro_caption_colours(const timeline::CaptionStyle& style, const CaptionPreset& preset) {
    const std::string_view style_text_hex =
        base::scalar_count(style.color) == 7 ? std::string_view(style.color) : preset.text_colour;
    const std::string_view style_highlight_hex = base::scalar_count(style.highlight_color) == 7
                                                     ? std::string_view(style.highlight_color)
                                                     : preset.highlight_colour;
    // Key words keep the preset's own emphasis colour unless the style chose its own highlight.
    const std::string_view style_emphasis_hex = base::ascii_iequals(style.highlight_color, preset.highlight_colour)
                                                    ? preset.emphasis_colour
                                                    : style_highlight_hex;
    // Letters drawn on the page box or the spoken word's box must read on it: a colour of the
    // style that does not takes the text colour, else black or white.
    const std::string_view box_hex = preset.page_box   ? preset.page_box->colour
                                     : preset.word_box ? preset.word_box->colour
                                                       : std::string_view();
    CaptionColours colours;
    colours.text = base::legible_on(style_text_hex, box_hex, preset.text_colour);
    colours.highlight = base::legible_on(style_highlight_hex, box_hex, colours.text);
    colours.emphasis = base::legible_on(style_emphasis_hex, box_hex, colours.text);
    return colours;
}

std::string write_pro_captions_ass(const timeline::CaptionTrack& track, const CaptionPreset& preset,
                                   std::uint32_t width, std::uint32_t height, PresetFonts fonts,
                                   std::span<const double> plates) {
    const auto& style = track.style;
    const double w = width;
    const double h = height;
    const double px = h * preset.size / 100.0;
    const double fill = width < height ? 0.76 : 0.7;
    const double chars = std::floor(fill * w / (preset.char_width * px));
    const std::size_t max_chars =
        chars >= 6 ? (chars < 1e9 ? static_cast<std::size_t>(chars) : std::size_t{1000000000}) : 6;
    const std::size_t max_lines = static_cast<std::size_t>(preset.max_lines);
    const std::size_t max_words = static_cast<std::size_t>(preset.max_words);
    const double blur_scale = std::min(w, h) / 1080.0;
    const double x = w * 0.5;
    const double y = h * (width < height ? std::clamp(style.position_y, 0.55, 0.8) : preset.landscape_position);
    const long long entrance_ms = pro_round(preset.entrance_sec * 1000);
    const long long fade_out_ms = pro_round(preset.fade_out_sec * 1000);

    const CaptionColours colours = pro_caption_colours(style, preset);
    const std::string& text_hex = colours.text;
    const std::string& highlight_hex = colours.highlight;
    const std::string& emphasis_hex = colours.emphasis;
    const bool own_font = preset.font_files.empty() || fonts == PresetFonts::available;
    const std::string font = fonts::installed_face_name(own_font ? preset.font : preset.fallback_font);

    constexpr double infinity = std::numeric_limits<double>::infinity();
    // 1 to 3: the words of all cues in one list.
    const auto words = pro_words(carry_dangling_words(track.cues));
    std::vector<std::string> texts;
    for (const auto& word : words) texts.push_back(word.text);
    const std::size_t n = words.size();
    // A page never spans two heights: a cue moved aside for text on screen is a page break.
    const auto gap = [&](std::size_t i) {
        return words[i + 1].position_y != words[i].position_y ? infinity : words[i + 1].start - words[i].end;
    };
    const auto fits = [&](std::size_t begin, std::size_t end) {
        return has_acceptable_layout(std::span<const std::string>(texts).subspan(begin, end - begin), max_chars,
                                     max_lines);
    };

    // 4: pages.
    std::vector<ProPage> pages;
    for (std::size_t p = 0; p < n;) {
        const std::string& first = texts[p];
        std::size_t u = p + 1;
        const bool alone = p + 1 == n || max_words < 2 ||
                           (words[p + 1].cue != words[p].cue && gap(p) > pro_cue_gap_sec) || gap(p) > pro_gap_sec ||
                           pro_ends_sentence(first) || (pro_ends_clause(first) && gap(p) >= 0.2) || !fits(p, p + 2);
        if (!alone) {
            u = p + 2;
            while (u - p < max_words && u < n) {
                const std::size_t m = u - 1;
                if ((words[m + 1].cue != words[m].cue && gap(m) > pro_cue_gap_sec) || gap(m) > pro_gap_sec ||
                    pro_ends_sentence(texts[m]) || pro_ends_clause(texts[m]) || !fits(p, u + 1))
                    break;
                ++u;
            }
            // Back off from a break that would leave a number or a dangling word behind, unless a
            // pause stands there anyway.
            if (u < n) {
                std::size_t end = u;
                while (end > p + 1 && break_penalty(texts, end) > 0 && gap(end - 1) <= pro_gap_sec) --end;
                u = break_penalty(texts, end) >= caption_layout_unacceptable ? u : end;
            }
        }
        ProPage page;
        page.begin = p;
        page.end = u;
        pages.push_back(page);
        p = u;
    }

    // 5 and 6: lines and times of each page.
    for (std::size_t k = 0; k < pages.size(); ++k) {
        auto& page = pages[k];
        const std::span<const std::string> page_words(texts.data() + page.begin, page.end - page.begin);
        auto layout = best_line_breaks(page_words, max_chars, max_lines);
        for (const auto& [b, e] :
             caption_lines(layout ? layout->breaks : std::vector<std::size_t>{0}, page_words.size()))
            page.lines.emplace_back(page.begin + b, page.begin + e);
        page.start = words[page.begin].start;
        const double last_end = words[page.end - 1].end;
        const double next_start = k + 1 < pages.size() ? words[pages[k + 1].begin].start : infinity;
        const double count = static_cast<double>(page.end - page.begin);
        double stop = std::max(last_end, page.start + 0.5 + 0.3 * count);
        if (next_start - last_end >= 0.7) stop = std::max(stop, page.start + 2.0);
        stop = std::min(stop, next_start);
        if (next_start - stop < pro_join_sec) stop = next_start;
        const ProWord& closing = words[page.lines.back().second - 1];
        if (std::isfinite(closing.cue_end) && closing.cue_end < stop) stop = std::max(closing.cue_end, closing.end);
        page.stop = std::max(stop, page.start + 0.05);
    }

    // 7: the two styles.
    AssDocument document;
    document.width = width;
    document.height = height;
    const double shadow = preset.shadow * px;
    const std::string shadow_colour = ass_colour_alpha("#000000", preset.shadow_alpha);
    if (preset.page_box) {
        ass_style_line(document.styles, "ProBack", font, px, ass_colour_alpha(text_hex, 255),
                       ass_colour_alpha(preset.page_box->colour, preset.page_box->alpha), shadow_colour, false,
                       ass_border_box, preset.page_box->margin * px, shadow);
    } else if (preset.word_box) {
        ass_style_line(document.styles, "ProBack", font, px, ass_colour_alpha(text_hex, 255),
                       ass_colour_alpha(preset.word_box->colour, 0), shadow_colour, false, ass_border_box,
                       preset.word_box->margin * px, shadow);
    } else {
        ass_style_line(document.styles, "ProBack", font, px, ass_colour_alpha(text_hex, 255),
                       ass_colour_alpha(preset.outline_colour, preset.outline_alpha), shadow_colour, false,
                       ass_border_outline, preset.outline * px, shadow);
    }
    ass_style_line(document.styles, "ProFace", font, px, ass_colour_alpha(text_hex, 0),
                   ass_colour_alpha("#000000", 255), shadow_colour, false, ass_border_outline, 0,
                   preset.word_box ? shadow : 0);
    // The plate of a page that would not stand out from the picture: a box of its lines with
    // invisible letters, beneath the back layer (the look's own ring or boxes stay on it).
    const auto plate_of = [&](const ProPage& page) {
        double most = 0;
        for (std::size_t i = page.begin; i < page.end; ++i)
            if (words[i].cue < plates.size()) most = std::max(most, plates[words[i].cue]);
        return most;
    };
    // It reaches no higher or lower than the rows the captions keep clear, which hold the look's
    // own outline, shadow and blur beyond its lines; to the sides it has its full margin.
    const std::string plate_rise = "\\ybord" + ass_fixed(std::max(caption_row_pad(style, w, h), 1.0), 1);
    if (std::any_of(pages.begin(), pages.end(), [&](const ProPage& page) { return plate_of(page) > 0; }))
        ass_style_line(document.styles, "ProPlate", font, px, ass_colour_alpha(text_hex, 255),
                       ass_colour_alpha(base::rgb_hex(caption_plate_colour), 0), ass_colour_alpha("#000000", 255),
                       false, ass_border_box, pro_plate_margin * px, 0);

    // 8: two events per page.
    const std::string highlight = ass_colour(highlight_hex);
    const std::string entrance_blur = ass_fixed(preset.entrance_blur * blur_scale, 1);
    for (std::size_t k = 0; k < pages.size(); ++k) {
        const ProPage& page = pages[k];
        const double S = page.start;
        const double E = page.stop;
        const long long page_ms = pro_round((E - S) * 1000);
        const bool continues = k > 0 && S - pages[k - 1].stop < pro_join_sec;
        const bool last_page = k + 1 == pages.size();
        const long long fade_out = !last_page && pages[k + 1].start - E < pro_join_sec ? 0 : fade_out_ms;

        std::size_t longest = 0;
        for (const auto& [b, e] : page.lines) longest = std::max(longest, caption_line_length(texts, b, e));
        if (page.lines.empty()) longest = 1;
        const double shrink = std::min(1.0, static_cast<double>(max_chars) / static_cast<double>(longest));
        const std::string shrink_tag =
            shrink < 0.999 ? fmt::format("\\fscx{}\\fscy{}", ass_fixed(shrink * 100, 0), ass_fixed(shrink * 100, 0))
                           : "";
        const std::string spacing_tag =
            preset.letter_spacing > 0 ? "\\fsp" + ass_fixed(px * preset.letter_spacing, 1) : "";
        // A page moved aside for text on screen is centred at its cue's own height.
        const auto& own = words[page.begin].position_y;
        const std::string anchor =
            own ? fmt::format("\\an5\\pos({},{})", ass_fixed(x, 0), ass_fixed(h * std::clamp(*own, 0.12, 0.8), 0))
                : fmt::format("\\an2\\pos({},{})", ass_fixed(x, 0), ass_fixed(y, 0));
        const std::string position = fmt::format("{}{}{}\\fad(0,{})", anchor, shrink_tag, spacing_tag, fade_out);

        std::string back;
        std::string face;
        std::string plate_text;
        long long fill_cs = 0;  // the karaoke fill's running position, in centiseconds
        std::size_t b = 0;
        for (std::size_t l = 0; l < page.lines.size(); ++l) {
            if (l > 0) {
                back += "\\N";
                face += "\\N";
                plate_text += "\\N";
            }
            for (std::size_t i = page.lines[l].first; i < page.lines[l].second; ++i, ++b) {
                const ProWord& word = words[i];
                const bool line_start = i == page.lines[l].first;
                const long long stagger = pro_round(static_cast<double>(b) * preset.stagger_sec * 1000);
                const long long entrance_end = entrance_ms + stagger;
                const long long ws = std::max(0LL, pro_round((word.start - S) * 1000));
                const double next = i + 1 < page.end ? words[i + 1].start : std::min(word.end + 0.35, E);
                const long long we = std::max(0LL, pro_round((next - S) * 1000));
                long long active_end = std::max(ws + 1, we);

                // The back layer: the page box, the word box, or the outline and shadow that
                // sharpen in with the word.
                std::string back_tags;
                if (preset.page_box) {
                    const std::string box_alpha = ass_alpha(preset.page_box->alpha);
                    back_tags = continues ? "\\3a" + box_alpha
                                          : fmt::format("\\3a&HFF&\\t(0,{},\\3a{})", entrance_ms, box_alpha);
                    back_tags += "\\4a&HFF&";
                } else if (preset.word_box) {
                    back_tags = fmt::format("\\3a&HFF&\\4a&HFF&\\t({},{},\\3a&H00&)", std::max(ws - 20, 0LL), ws + 50);
                    if (active_end < page_ms)
                        back_tags += fmt::format("\\t({},{},\\3a&HFF&)", active_end - 20, active_end + 50);
                } else {
                    back_tags =
                        fmt::format("\\3a&HFF&\\4a&HFF&\\blur{}\\t({},{},\\3a{}\\4a{}\\blur{})", entrance_blur, stagger,
                                    entrance_end, ass_alpha(preset.outline_alpha), ass_alpha(preset.shadow_alpha),
                                    ass_fixed(preset.back_blur * blur_scale, 1));
                }
                if (!line_start) back += preset.word_box ? "{\\3a&HFF&} " : " ";

                // The face layer: the letters and the highlight.
                const std::string word_colour = ass_colour(word.emphasis ? emphasis_hex : text_hex);
                std::string face_tags;
                if (preset.highlight == HighlightMode::karaoke_fill) {
                    // The last word fills until its own end.
                    if (i + 1 == page.end) active_end = std::max(0LL, pro_round((word.end - S) * 1000));
                    const KaraokeFill step = karaoke_fill(fill_cs, ws, active_end);
                    if (step.gap_cs > 0) face += fmt::format("{{\\k{}}}", step.gap_cs);
                    face_tags =
                        fmt::format("\\kf{}\\1c{}\\2c{}\\1a&HFF&\\2a&HFF&\\blur{}\\t({},{},\\1a&H00&\\2a&H00&\\blur0)",
                                    step.duration_cs, highlight, word_colour, entrance_blur, stagger, entrance_end);
                    fill_cs = step.position_after_cs;
                } else {
                    const bool enters_lit = !word.emphasis && ws < entrance_end;
                    const std::string start_colour =
                        enters_lit ? (preset.highlight == HighlightMode::word_box ? word_colour : highlight)
                                   : word_colour;
                    const std::uint8_t start_alpha =
                        !enters_lit && preset.highlight == HighlightMode::light_up ? preset.dim_alpha : 0;
                    face_tags = fmt::format("\\1c{}\\alpha&HFF&\\blur{}\\t({},{},\\alpha{}\\blur0)", start_colour,
                                            entrance_blur, stagger, entrance_end, ass_alpha(start_alpha));
                    const long long t0 = std::max(entrance_end, ws - 20);
                    const bool returns = !word.emphasis && active_end < page_ms;
                    if (preset.highlight == HighlightMode::light_up) {
                        if (!enters_lit)
                            face_tags += fmt::format("\\t({},{},\\alpha&H00&\\1c{})", t0, t0 + 60, highlight);
                        if (returns)
                            face_tags +=
                                fmt::format("\\t({},{},\\1c{})", active_end - 20, active_end + 60, word_colour);
                    } else if (preset.highlight == HighlightMode::colour && !word.emphasis) {
                        if (!enters_lit) face_tags += fmt::format("\\t({},{},\\1c{})", t0, t0 + 60, highlight);
                        if (returns)
                            face_tags +=
                                fmt::format("\\t({},{},\\1c{})", active_end - 20, active_end + 60, word_colour);
                    }
                }
                if (!line_start) face += " ";

                const std::string shown = escape_ass_text(preset.uppercase ? base::to_upper(word.text) : word.text);
                back += "{" + back_tags + "}" + shown;
                face += "{" + face_tags + "}" + shown;
                plate_text += (line_start ? "" : " ") + shown;
            }
        }
        if (const double plate = plate_of(page); plate > 0) {
            const std::string alpha = ass_alpha(caption_plate_alpha(plate));
            const std::string tags =
                continues ? "\\3a" + alpha : fmt::format("\\3a&HFF&\\t(0,{},\\3a{})", entrance_ms, alpha);
            ass_dialogue_line(document.events, 19, S, E, "ProPlate",
                              "{" + position + "\\1a&HFF&\\4a&HFF&" + plate_rise + tags + "}" + plate_text);
        }
        ass_dialogue_line(document.events, 20, S, E, "ProBack", "{" + position + "}" + back);
        ass_dialogue_line(document.events, 21, S, E, "ProFace", "{" + position + "}" + face);
    }
    return render_ass_document(std::move(document));
}

}  // namespace qb::render
