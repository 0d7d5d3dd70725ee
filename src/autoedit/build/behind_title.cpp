// Whether a title behind the speaker's head can be read: the title laid out as the talkType
// component's behind layout lays it out (one block across the frame from just above the head
// top, its type shrunk from 300 until the words fit), and each word's letters looked up against
// the person's outline from the matte, seen through the shot's camera.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "autoedit/build/timeline_build.hpp"
#include "base/text.hpp"

namespace qb::autoedit::build {

namespace {

// The component's block, as fractions of a 1080-pixel short side and of the frame height.
constexpr double title_margin = 84.0;
constexpr double title_size = 300.0;
constexpr double title_least_size = 60.0;
constexpr double title_band = 0.26;
constexpr double title_line_height = 0.92;
constexpr double title_gap = 0.22;     // between words, of the block's type size
constexpr double serif_scale = 0.5;    // a serif word's type against the block's
constexpr double baseline_at = 0.824;  // of a line's type size below its top, for line-height 0.92
// A letter counts as seen when at least this much of its body is clear of the person: the upper
// two fifths of a capital carry most of its shape, as a title whose lower edge dips behind the
// head shows.
constexpr double letter_seen = 0.4;

bool is_letter_or_digit(char32_t c) {
    if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
    return c >= 0xC0;  // letters of the other scripts; their punctuation is rare in a title
}

// The advance of one character in the heavy sans face, in ems. Measured widths of its
// classes, close enough to tell where a word's letters stand against a head.
double sans_advance(char32_t c) {
    if (c == U'I') return 0.32;
    if (c == U'J') return 0.62;
    if (c == U'M') return 0.92;
    if (c == U'W') return 1.02;
    if (c == U'E' || c == U'F' || c == U'L') return 0.62;
    if (c == U'O' || c == U'Q' || c == U'G' || c == U'C') return 0.8;
    if (c >= U'A' && c <= U'Z') return 0.74;
    if (c == U'i' || c == U'j' || c == U'l') return 0.3;
    if (c == U'f' || c == U't' || c == U'r') return 0.42;
    if (c == U'm') return 0.94;
    if (c == U'w') return 0.9;
    if (c >= U'a' && c <= U'z') return 0.62;
    if (c >= U'0' && c <= U'9') return 0.66;
    if (c == U'.' || c == U',' || c == U':' || c == U';' || c == U'\'' || c == U'!') return 0.3;
    if (c == U'-') return 0.45;
    return base::is_upper_case_letter(c) ? 0.74 : 0.62;
}

// The serif italic runs narrower than the sans.
constexpr double serif_narrowing = 0.78;

struct LaidChar {
    char32_t c = 0;
    double width = 0.0;  // pixels
};

struct LaidWord {
    std::vector<LaidChar> chars;
    bool serif = false;
    double scale = 1.0;  // of the block's type size
    double em = 0.0;     // the word's width at a type size of 1
};

LaidWord lay_word(const KineticWord& word) {
    LaidWord out;
    out.serif = word.role == "serif";
    out.scale = out.serif ? serif_scale : 1.0;
    const std::string text = word.role == "lead" ? base::to_upper(word.text) : word.text;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = base::next_scalar(text, pos);
        const double em = sans_advance(c) * (out.serif ? serif_narrowing : 1.0) * out.scale;
        out.chars.push_back({c, em});
        out.em += em;
    }
    return out;
}

// The lines of the words at type size `size`: the flex row wraps a word to a new line when it
// would pass the block's width.
std::vector<std::size_t> wrap_words(const std::vector<LaidWord>& words, double size, double width) {
    std::vector<std::size_t> line_of(words.size(), 0);
    std::size_t line = 0;
    double used = 0.0;
    bool first = true;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const double w = words[k].em * size;
        if (!first && used + title_gap * size + w > width + 1.0) {
            ++line;
            used = w;
        } else {
            used += (first ? 0.0 : title_gap * size) + w;
        }
        first = false;
        line_of[k] = line;
    }
    return line_of;
}

struct TitleLines {
    std::vector<std::size_t> line_of;
    std::vector<double> heights;  // pixels
    std::vector<double> widths;
};

TitleLines measure_lines(const std::vector<LaidWord>& words, double size, double width) {
    TitleLines lines;
    lines.line_of = wrap_words(words, size, width);
    const std::size_t count = words.empty() ? 0 : lines.line_of.back() + 1;
    lines.heights.assign(count, 0.0);
    lines.widths.assign(count, 0.0);
    std::vector<bool> opened(count, false);
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::size_t j = lines.line_of[k];
        lines.heights[j] = std::max(lines.heights[j], title_line_height * size * words[k].scale);
        lines.widths[j] += (opened[j] ? title_gap * size : 0.0) + words[k].em * size;
        opened[j] = true;
    }
    return lines;
}

bool title_fits(const std::vector<LaidWord>& words, double size, double width, double height) {
    const TitleLines lines = measure_lines(words, size, width);
    double total = 0.0;
    for (std::size_t j = 0; j < lines.heights.size(); ++j) {
        if (lines.widths[j] > width + 1.0) return false;
        total += lines.heights[j];
    }
    return total <= height + 1.0;
}

// The type size the component's fitter settles on: the full size when the words fit, else
// halving between the least size (shrunk further while even that does not fit) and the last
// size that did not.
double fitted_size(const std::vector<LaidWord>& words, double size, double least, double width, double height) {
    if (title_fits(words, size, width, height)) return size;
    double lo = least, hi = size;
    while (!title_fits(words, lo, width, height) && lo > 4.0) {
        hi = lo;
        lo *= 0.8;
    }
    for (int i = 0; i < 10; ++i) {
        const double mid = (lo + hi) / 2.0;
        if (title_fits(words, mid, width, height))
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace

std::vector<TitleLetter> behind_title_letters(std::span<const KineticWord> words, double head_top, std::uint32_t out_w,
                                              std::uint32_t out_h) {
    const double W = std::max<double>(out_w, 1.0), H = std::max<double>(out_h, 1.0);
    const double u = std::min(W, H) / 1080.0;
    const double margin = title_margin * u;
    const double width = W - 2.0 * margin;
    const double top = std::max(0.04, head_top - 0.05) * H;
    std::vector<LaidWord> laid;
    laid.reserve(words.size());
    for (const KineticWord& w : words) laid.push_back(lay_word(w));
    const double size = fitted_size(laid, title_size * u, title_least_size * u, width, title_band * H);
    const TitleLines lines = measure_lines(laid, size, width);

    std::vector<double> line_tops(lines.heights.size(), top);
    for (std::size_t j = 1; j < line_tops.size(); ++j) line_tops[j] = line_tops[j - 1] + lines.heights[j - 1];
    std::vector<double> pens(lines.widths.size());
    for (std::size_t j = 0; j < pens.size(); ++j) pens[j] = W / 2.0 - lines.widths[j] / 2.0;

    std::vector<TitleLetter> letters;
    for (std::size_t k = 0; k < laid.size(); ++k) {
        const std::size_t j = lines.line_of[k];
        // The words of a line stand on one baseline, placed by the line's tallest type.
        const double baseline = line_tops[j] + baseline_at * lines.heights[j] / title_line_height;
        const double word_size = size * laid[k].scale;
        double x = pens[j];
        for (const LaidChar& ch : laid[k].chars) {
            const double w = ch.width * size;
            if (is_letter_or_digit(ch.c)) {
                // Capitals and figures rise to the cap height, small letters to the x-height.
                const bool tall = base::is_upper_case_letter(ch.c) || (ch.c >= U'0' && ch.c <= U'9');
                const double body = (tall ? 0.72 : 0.52) * word_size;
                letters.push_back({k, x / W, (x + w) / W, (baseline - body) / H, baseline / H});
            }
            x += w;
        }
        pens[j] = x + title_gap * size;
    }
    return letters;
}

std::optional<PersonRow> person_row_in_frame(std::span<const PersonRow> rows, const timeline::CameraKey& key, double y,
                                             const FrameSizes& sizes) {
    if (rows.empty()) return std::nullopt;
    const double z = std::clamp(key.zoom, 1.0, 4.0);
    const double a = static_cast<double>(std::max<std::uint32_t>(sizes.src_h, 1)) *
                     std::max<std::uint32_t>(sizes.out_w, 1) / std::max<std::uint32_t>(sizes.out_h, 1);
    const double sw = std::max<std::uint32_t>(sizes.src_w, 1);
    const double cw = std::min(a / sw, 1.0) / z;
    const double ch = std::min(sw / a, 1.0) / z;
    const double src_y = key.cy - ch / 2.0 + y * ch;
    if (src_y < 0.0 || src_y >= 1.0) return std::nullopt;
    const auto row = std::min(static_cast<std::size_t>(src_y * static_cast<double>(rows.size())), rows.size() - 1);
    const PersonRow& r = rows[row];
    if (r.empty()) return std::nullopt;
    const double left = key.cx - cw / 2.0;
    return PersonRow{(r.left - left) / cw, (r.right - left) / cw};
}

std::vector<double> behind_title_words_seen(std::span<const KineticWord> words, std::span<const TitleLetter> letters,
                                            std::span<const PersonRow> rows, const timeline::CameraKey& key,
                                            const FrameSizes& sizes) {
    std::vector<std::size_t> seen(words.size(), 0), total(words.size(), 0);
    constexpr int rows_per_letter = 6, columns_per_letter = 5;
    for (const TitleLetter& letter : letters) {
        if (letter.word >= words.size()) continue;
        int clear = 0;
        for (int r = 0; r < rows_per_letter; ++r) {
            const double y = letter.top + (letter.bottom - letter.top) * (r + 0.5) / rows_per_letter;
            const auto person = person_row_in_frame(rows, key, y, sizes);
            for (int c = 0; c < columns_per_letter; ++c) {
                const double x = letter.left + (letter.right - letter.left) * (c + 0.5) / columns_per_letter;
                const bool outside = x < 0.0 || x > 1.0;
                if (!outside && !(person && person->left <= x && x <= person->right)) ++clear;
            }
        }
        ++total[letter.word];
        if (clear >= letter_seen * rows_per_letter * columns_per_letter) ++seen[letter.word];
    }
    std::vector<double> out(words.size(), 1.0);
    for (std::size_t k = 0; k < words.size(); ++k)
        if (total[k] > 0) out[k] = static_cast<double>(seen[k]) / static_cast<double>(total[k]);
    return out;
}

}  // namespace qb::autoedit::build
