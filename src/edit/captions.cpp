// The caption track of an edit: the timeline record, callout windows, the timed words of every
// scene with their voice clips, the caption look, and the pages cut from the words so that each
// is short, ends on a phrase where it can and stays long enough to be read.
#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "edit/phases.hpp"
#include "production/production.hpp"
#include "profiles/numerals.hpp"
#include "render/render.hpp"
#include "styles/styles.hpp"

namespace qb::edit {

namespace {

using timeline::CaptionCue;
using timeline::CaptionWord;
using timeline::WordTiming;

// Words a caption page may start with when it has to break inside a phrase.
constexpr std::string_view function_words[] = {
    "a",     "ale",     "i",    "nebo",  "že",  "když", "který", "která", "které", "kteří", "jak",
    "aby",   "protože", "než",  "v",     "ve",  "na",   "do",    "z",     "ze",    "s",     "k",
    "ke",    "o",       "u",    "po",    "pro", "při",  "za",    "od",    "před",  "přes",  "pod",
    "nad",   "mezi",    "bez",  "kvůli", "and", "but",  "or",    "that",  "which", "who",   "when",
    "while", "because", "than", "the",   "of",  "with", "for",   "from",  "into"};

bool is_function_word(std::string_view word) {
    const std::string lower = base::to_lower(word);
    return std::find(std::begin(function_words), std::end(function_words), lower) != std::end(function_words);
}

// The letters and digits of a word, lower-cased.
std::string letters_and_digits(std::string_view word) {
    std::string kept;
    std::size_t pos = 0;
    while (pos < word.size()) {
        char32_t c = base::next_scalar(word, pos);
        if (base::is_alphanumeric(c)) base::append_utf8(kept, c);
    }
    return base::to_lower(kept);
}

bool graphic_is_component(const timeline::Graphic& graphic, std::initializer_list<std::string_view> names) {
    const auto* component = std::get_if<timeline::GraphicKindComponent>(&graphic.kind);
    if (!component) return false;
    return std::find(names.begin(), names.end(), component->name) != names.end();
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<double> parse_number(std::string_view text) {
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

using Overrides = std::map<std::string, std::string>;

const std::string* override_of(const Overrides& overrides, std::string_view key) {
    auto found = overrides.find(std::string(key));
    return found == overrides.end() ? nullptr : &found->second;
}

// The keys that survive a change of the whole look: they say how the text is drawn, not which
// look it has.
void apply_drawing_overrides(const Overrides& overrides, timeline::CaptionStyle& style) {
    if (auto v = override_of(overrides, "backgroundBox")) style.background_box = *v == "true";
    if (auto v = override_of(overrides, "outline"))
        if (auto n = parse_number(*v)) style.outline = *n;
    if (auto v = override_of(overrides, "uppercase")) style.uppercase = *v == "true";
}

void apply_caption_overrides(const Overrides& overrides, timeline::CaptionStyle& style) {
    if (auto v = override_of(overrides, "size"))
        if (auto n = parse_u32(*v)) style.size = *n;
    if (auto v = override_of(overrides, "color")) style.color = *v;
    if (auto v = override_of(overrides, "highlightColor")) style.highlight_color = *v;
    if (auto v = override_of(overrides, "preset")) style.preset = *v;
    if (auto v = override_of(overrides, "animation"))
        if (auto animation = timeline::caption_animation_from_value(nlohmann::json(*v))) style.animation = *animation;
    if (auto v = override_of(overrides, "positionY"))
        if (auto n = parse_number(*v)) style.position_y = *n;
    apply_drawing_overrides(overrides, style);
}

std::size_t chars_of(std::string_view text) { return base::scalar_count(text); }

CaptionCue flush_page(std::vector<CaptionWord>& page) {
    CaptionCue cue;
    for (const auto& word : page) {
        if (!cue.text.empty()) cue.text += ' ';
        cue.text += word.text;
    }
    cue.start = page.front().start;
    cue.end = page.back().end;
    cue.words = std::move(page);
    page.clear();
    return cue;
}

bool ends_with_any(std::string_view word, std::string_view marks) {
    return !word.empty() && marks.find(word.back()) != std::string_view::npos;
}

// A page ends after a sentence mark, unless the word is a number with its full stop ("21.")
// and the sentence goes on in lower case or with a digit.
bool ends_page(std::string_view word, const WordTiming* next, std::size_t page_words) {
    if (ends_with_any(word, ".!?:;")) {
        std::string_view bare = word;
        while (!bare.empty() && bare.back() == '.') bare.remove_suffix(1);
        bool number = std::all_of(bare.begin(), bare.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (number && next && !next->text.empty()) {
            std::size_t pos = 0;
            char32_t first = base::next_scalar(next->text, pos);
            if (base::is_lower_case_letter(first) || (first >= U'0' && first <= U'9')) return false;
        }
        return true;
    }
    return ends_with_any(word, ",") && page_words > 2;
}

}  // namespace

std::vector<WordTiming> estimate_word_timings(std::string_view text, double start, double duration) {
    auto words = base::split_white(text);
    double total = 0.0;
    for (auto word : words) total += static_cast<double>(chars_of(word) + 1);
    total = std::max(total, 1.0);
    std::vector<WordTiming> out;
    double t = start;
    for (auto word : words) {
        double length = duration * static_cast<double>(chars_of(word) + 1) / total;
        out.push_back({t, t + length, std::string(word)});
        t += length;
    }
    return out;
}

std::optional<std::filesystem::path> FinishPhase::sound(std::string_view name) const {
    for (const auto& file : sounds)
        if (file.name == name) return file.path;
    return std::nullopt;
}

double FinishPhase::loudness(const std::filesystem::path& file) const {
    if (!ffmpeg) return sound::loudness_floor_lufs;
    return sound::measure_loudness_cached(*ffmpeg, file);
}

timeline::Timeline start_timeline(const FinishPhase& phase, std::vector<timeline::Scene> scenes) {
    timeline::Timeline result;
    result.version = 1;
    result.width = 1080;
    result.height = 1920;
    result.fps = 30;
    result.scenes = std::move(scenes);
    result.grade = phase.plan.grade;
    result.theme = timeline::default_graphics_theme();
    result.theme.accent = phase.style.captions.highlight_color;
    return result;
}

void fit_callout_windows(timeline::Timeline& timeline) {
    auto& scenes = timeline.scenes;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        auto& scene = scenes[i];
        const double in = scene.transition_in.duration;
        const double lo = in > 0.0 ? in + 0.12 : 0.0;
        const double next_in = i + 1 < scenes.size() ? std::max(0.0, scenes[i + 1].transition_in.duration) : 0.0;
        const double hi = scene.duration - next_in - 0.12;
        auto& graphics = scene.graphics;
        for (auto it = graphics.begin(); it != graphics.end();) {
            if (!graphic_is_component(*it, {"mdkCallout", "mdkInsetMap"})) {
                ++it;
                continue;
            }
            double start = std::max(it->start, lo);
            double end = std::min(it->start + it->duration, hi);
            it->start = start;
            it->duration = end - start;
            if (it->duration < 1.2)
                it = graphics.erase(it);
            else
                ++it;
        }
    }
}

TimedWords gather_timed_words(const FinishPhase& phase, timeline::Timeline& timeline) {
    TimedWords out;
    bool estimated = false;
    for (std::size_t i = 0; i < phase.scenes.size() && i < timeline.scenes.size(); ++i) {
        const auto& story = phase.scenes[i];
        const double s = std::max(0.0, phase.starts[i] + phase.plan.voice_offsets[i]);
        std::vector<WordTiming> words;
        if (!story.voice) {
            words = estimate_word_timings(story.narration, s + 0.1, std::max(timeline.scenes[i].duration - 0.3, 0.5));
            estimated = true;
        } else {
            timeline::AudioClip clip;
            clip.id = story.id + "-vo";
            clip.kind = timeline::AudioKind::voice;
            clip.path = story.voice->path;
            clip.start = s;
            clip.fade_out = 0.02;
            timeline.audio.push_back(std::move(clip));
            if (!story.voice->words.empty()) {
                for (const auto& w : story.voice->words) words.push_back({w.start + s, w.end + s, w.text});
            } else {
                words = estimate_word_timings(story.narration, s, story.voice->duration_sec);
                estimated = true;
            }
            if (story.voice->timing_source != "provider") estimated = true;
        }
        for (auto& word : profiles::numbers_to_digits(words)) {
            out.words.push_back(std::move(word));
            out.scene_of.push_back(i);
        }
    }
    if (estimated) phase.log("Caption timing is partly estimated (the voice did not return exact word timings).");
    return out;
}

timeline::CaptionStyle edit_caption_style(const FinishPhase& phase) {
    timeline::CaptionStyle style = phase.style.captions;
    const Overrides& overrides = phase.production.overrides.caption;
    apply_caption_overrides(overrides, style);
    if (!phase.plan.switches.cinematic) return style;

    const auto& format = phase.plan.switches.format;
    auto has = [&](std::string_view key) { return override_of(overrides, key) != nullptr; };
    if (!has("animation")) style.animation = static_cast<timeline::CaptionAnimation>(format.edit_small_1);
    if (!has("size"))
        style.size = static_cast<std::uint32_t>(
            std::clamp(std::round(static_cast<double>(style.size) * format.edit_multiplier), 48.0, 96.0));
    if (format.edit_count != 0) {
        auto by_words = static_cast<std::uint32_t>(std::round(format.edit_count * 6.5));
        style.max_chars_per_line = std::max<std::uint32_t>(12, std::min(style.max_chars_per_line, by_words));
        style.max_lines = std::min<std::uint32_t>(style.max_lines, 2);
    }
    if (format.id == "story") {
        bool look_chosen = false;
        for (auto key : {"preset", "font", "color", "highlightColor", "size", "positionY", "animation"})
            look_chosen = look_chosen || has(key);
        if (!look_chosen)
            if (auto chunk = render::caption_preset("chunk", 1080, 1920, render::preset_fonts_state())) {
                style = *chunk;
                // The story look replaces the whole style, but how the user asked the text to be
                // drawn (capitals, a box, the outline) is not part of a look and stays.
                apply_drawing_overrides(overrides, style);
            }
    }
    return style;
}

std::vector<CaptionCue> page_caption_words(std::span<const WordTiming> words, const timeline::CaptionStyle& style,
                                           const std::set<std::string, std::less<>>& emphasis) {
    const std::size_t soft = std::max<std::uint32_t>(1, style.max_lines) * style.max_chars_per_line;
    const std::size_t hard = soft + 10;
    std::vector<CaptionCue> cues;
    std::vector<CaptionWord> page;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const auto& w = words[k];
        const WordTiming* next = k + 1 < words.size() ? &words[k + 1] : nullptr;
        const double gap = page.empty() ? 0.0 : w.start - page.back().end;
        std::size_t chars = chars_of(w.text);
        for (const auto& p : page) chars += chars_of(p.text) + 1;
        const bool phrase_end = !next || next->start - w.end > 0.6 || ends_with_any(w.text, ".!?");
        const std::size_t limit = phrase_end ? hard : soft;
        if (!page.empty() && chars > limit && gap <= 0.6) {
            std::optional<std::size_t> cut;
            const std::size_t lowest = std::max<std::size_t>(1, page.size() >= 3 ? page.size() - 3 : 0);
            for (std::size_t j = page.size(); j-- > lowest;)
                if (is_function_word(page[j].text)) {
                    cut = j;
                    break;
                }
            if (cut) {
                std::vector<CaptionWord> rest(page.begin() + static_cast<std::ptrdiff_t>(*cut), page.end());
                page.erase(page.begin() + static_cast<std::ptrdiff_t>(*cut), page.end());
                cues.push_back(flush_page(page));
                page = std::move(rest);
            } else {
                cues.push_back(flush_page(page));
            }
        } else if (!page.empty() && gap > 0.6) {
            cues.push_back(flush_page(page));
        }
        const std::string key = letters_and_digits(w.text);
        const bool digit = std::any_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
        const bool listed = chars_of(key) >= 3 && emphasis.count(key) > 0;
        page.push_back(CaptionWord{w.start, w.end, w.text, digit || listed});
        if (ends_page(w.text, next, page.size())) cues.push_back(flush_page(page));
    }
    if (!page.empty()) cues.push_back(flush_page(page));
    return cues;
}

std::vector<double> picture_cut_times(const timeline::Timeline& timeline) {
    // The renderer's frame plan: each scene its length in whole frames (at least two), each
    // transition other than a cut at least one whole frame and at most half of either scene.
    std::vector<double> cuts;
    const double fps = timeline.fps > 0 ? static_cast<double>(timeline.fps) : 30.0;
    auto frames_of = [fps](double seconds) -> long long {
        const double f = seconds * fps;
        return std::isfinite(f) && f > 0 ? std::max<long long>(std::llround(f), 2) : 2;
    };
    const auto& scenes = timeline.scenes;
    if (scenes.empty()) return cuts;
    long long previous = frames_of(scenes[0].duration);
    long long end = previous;
    for (std::size_t k = 1; k < scenes.size(); ++k) {
        const long long frames = frames_of(scenes[k].duration);
        const auto& in = scenes[k].transition_in;
        long long overlap = 0;
        if (in.kind != timeline::TransitionKind::cut) {
            const double o = in.duration * fps;
            overlap = std::isfinite(o) && o > 0 ? std::max<long long>(std::llround(o), 1) : 1;
            overlap = std::max<long long>(std::min({overlap, previous / 2, frames / 2}), 1);
        }
        end -= overlap;
        cuts.push_back((static_cast<double>(std::max<long long>(end, 0)) + 0.5 * static_cast<double>(overlap)) / fps);
        end += frames;
        previous = frames;
    }
    return cuts;
}

void hold_caption_cues(std::vector<CaptionCue>& cues, const timeline::Timeline& timeline,
                       std::span<const double> starts) {
    for (std::size_t k = 0; k < cues.size(); ++k) {
        auto& cue = cues[k];
        double held = cue.end + 0.4;
        if (k + 1 < cues.size()) held = std::min(held, cues[k + 1].start);
        cue.end = std::max(held, cue.start + 0.3);
    }
    std::vector<double> boundaries;
    for (std::size_t k = 0; k + 1 < timeline.scenes.size() && k + 1 < starts.size(); ++k)
        boundaries.push_back(starts[k + 1] + 0.5 * timeline.scenes[k + 1].transition_in.duration);
    for (auto& cue : cues) {
        const double last = cue.words.empty() ? cue.end : cue.words.back().end;
        for (double b : boundaries)
            if (b >= last - 0.000001 && b < cue.end) {
                cue.end = std::max({b, last, cue.start + 0.3});
                break;
            }
    }
}

// A caption that goes off and the next that comes on a few frames later blink; so does a page
// that changes a few frames before or after the picture cuts. Either way the picture changes
// twice within half a second, which the quality check rightly reports as a flash. A page change
// near a cut moves onto the cut (a page that ended shortly before it is held up to it), and a
// shorter blank between two pages is closed by holding the first one.
void close_caption_blinks(std::vector<CaptionCue>& cues, std::span<const double> boundaries, std::size_t hard_budget,
                          double lead) {
    constexpr double blink = 0.5;
    // A page whose words run across a cut (the next scene's first words joined it) changes in
    // the middle of that scene's first moments; it is split at the cut, and its words after the
    // cut join the next page when they fit, else stand as a page of their own.
    for (std::size_t k = 0; k < cues.size(); ++k) {
        CaptionCue& cue = cues[k];
        for (double b : boundaries) {
            if (b <= cue.start + 0.3 || b >= cue.end) continue;
            auto tail = std::find_if(cue.words.begin(), cue.words.end(),
                                     [b](const timeline::CaptionWord& w) { return w.start >= b - 1e-9; });
            if (tail == cue.words.begin() || tail == cue.words.end()) continue;
            std::vector<timeline::CaptionWord> after(tail, cue.words.end());
            cue.words.erase(tail, cue.words.end());
            auto joined = [](const std::vector<timeline::CaptionWord>& words) {
                std::string text;
                for (const auto& w : words) text += (text.empty() ? "" : " ") + w.text;
                return text;
            };
            const double end = cue.end;
            cue.text = joined(cue.words);
            cue.end = b - lead;
            const std::string rest = joined(after);
            if (k + 1 < cues.size() && cues[k + 1].start - end < 0.6 &&
                chars_of(rest) + 1 + chars_of(cues[k + 1].text) <= hard_budget) {
                CaptionCue& next = cues[k + 1];
                next.text = rest + " " + next.text;
                next.words.insert(next.words.begin(), after.begin(), after.end());
                next.start = after.front().start;
            } else {
                CaptionCue page;
                page.text = rest;
                page.start = after.front().start;
                page.end = end;
                page.words = std::move(after);
                cues.insert(cues.begin() + static_cast<std::ptrdiff_t>(k + 1), std::move(page));
            }
            break;
        }
    }
    for (std::size_t k = 0; k + 1 < cues.size(); ++k) {
        CaptionCue& cue = cues[k];
        CaptionCue& next = cues[k + 1];
        std::optional<double> cut;
        for (double b : boundaries)
            if (b >= cue.start + 0.3 - 1e-9 && b > cue.end - blink && b < next.start + blink) {
                cut = b;
                break;
            }
        // The cue's own words are all spoken before the cut; its end may still lie a frame or two
        // past it, where the timeline's clock placed the cut.
        const double spoken = cue.words.empty() ? cue.start : cue.words.back().end;
        if (cut && spoken <= *cut + 1e-6 && cue.end <= *cut + blink) {
            // The change is placed half a frame before the cut's first frame, so that the page
            // and the picture change on that same frame whatever the rounding of either clock.
            const double b = *cut;
            const double t = b - lead;
            if (b - cue.end < blink) cue.end = t;
            if (std::abs(next.start - b) < blink && next.end - b >= 0.3 - 1e-9) {
                next.start = t;
                // The renderer shows a page from its first word on, so that word comes on with it.
                if (!next.words.empty() && next.words.front().start > t) next.words.front().start = t;
            }
            cue.end = std::min(cue.end, next.start);
            continue;
        }
        const double gap = next.start - cue.end;
        if (gap > 0 && gap < blink) cue.end = next.start;
    }
}

int merge_short_cues(std::vector<CaptionCue>& cues, std::size_t hard_budget) {
    int merges = 0;
    // The later cue joins the earlier one.
    auto join = [](CaptionCue& into, CaptionCue&& from) {
        into.text += " " + from.text;
        into.words.insert(into.words.end(), from.words.begin(), from.words.end());
        into.end = std::max(into.end, from.end);
    };
    std::size_t k = 0;
    while (k < cues.size()) {
        auto& cue = cues[k];
        const std::size_t c = chars_of(cue.text);
        const double min_dur = std::max(0.3 + static_cast<double>(c) / 17.0, 0.8);
        double reach = cue.start + min_dur;
        if (k + 1 < cues.size()) reach = std::min(reach, cues[k + 1].start);
        cue.end = std::max(cue.end, reach);
        if (cue.end - cue.start >= min_dur - 0.000000001) {
            ++k;
            continue;
        }
        if (k + 1 < cues.size() && c + 1 + chars_of(cues[k + 1].text) <= hard_budget &&
            cues[k + 1].start - cue.end < 0.6) {
            CaptionCue next = std::move(cues[k + 1]);
            cues.erase(cues.begin() + static_cast<std::ptrdiff_t>(k) + 1);
            join(cues[k], std::move(next));
            ++merges;
            continue;
        }
        if (k > 0 && chars_of(cues[k - 1].text) + 1 + c <= hard_budget && cue.start - cues[k - 1].end < 0.6) {
            CaptionCue self = std::move(cues[k]);
            cues.erase(cues.begin() + static_cast<std::ptrdiff_t>(k));
            join(cues[k - 1], std::move(self));
            ++merges;
            --k;
            continue;
        }
        ++k;
    }
    return merges;
}

namespace {

// Where the overlay pulls callouts and pins inside the frame: their point's height.
double anchor_row(double y, double h) { return std::clamp(y, 0.15, 0.78) * h; }

// The lines a text takes when a line holds `per_line` characters, broken between words.
double lines_holding(std::string_view text, double per_line) {
    double lines = 1, used = 0;
    for (const auto& word : base::split_white(text)) {
        const double n = static_cast<double>(base::scalar_count(word));
        if (used > 0 && used + 1 + n > per_line)
            ++lines, used = n;
        else
            used += (used > 0 ? 1 : 0) + n;
    }
    return lines;
}

// Lines of a body-face text wrapped at `width` pixels of a 1080-wide frame at `size` pixels,
// counted from the characters a line holds (rounded down, so that a label never takes fewer
// lines than drawn).
double wrapped_lines(std::string_view text, double width, double size) {
    return lines_holding(text, std::max(1.0, std::floor(width / (0.56 * size))));
}

}  // namespace

// The overlay's fixed layouts for a frame 1080 pixels wide, each length scaled by the frame's
// width, through the whole life of the graphic (entry and exit moves included).
std::optional<std::pair<double, double>> text_graphic_rows(const timeline::Graphic& graphic, double w, double h) {
    if (h <= 0 || w <= 0) return std::nullopt;
    const double s = w / 1080.0;
    auto rows = [h](double top, double bottom) { return std::pair{std::max(top, 0.0) / h, std::min(bottom, h) / h}; };
    if (const auto* k = std::get_if<timeline::GraphicKindKineticText>(&graphic.kind)) {
        // At most three lines of emphasised size, kept between 0.12 and 0.655 of the height.
        if (k->words.empty()) return std::nullopt;
        const double size = std::clamp(k->size ? static_cast<double>(*k->size) : 150.0, 40.0, 260.0) * s;
        double letters = 0;
        for (const auto& word : k->words) letters += static_cast<double>(base::scalar_count(word) + 1);
        const double lines = std::clamp(std::ceil(letters * 0.62 * size / (860.0 * s)), 1.0, 3.0);
        const double total = lines * 1.04 * 1.25 * size;
        const double top =
            std::max(std::min(std::clamp(k->y, 0.18, 0.66) * h - total / 2.0, 0.655 * h - total), 0.12 * h);
        return rows(top, top + total + 0.12 * size);
    }
    if (const auto* t = std::get_if<timeline::GraphicKindTitle>(&graphic.kind)) {
        // Upper-case lines wrapped at 880 pixels around its height, the bar above and a subtitle
        // below.
        const double size = 120.0 * s, line = 1.02 * size;
        // 11 upper-case letters of the heading face fill a line (rounded down).
        const double lines = lines_holding(t->text, 11.0);
        const double yc = std::clamp(t->y, 0.2, 0.68) * h;
        const double top = yc - lines * line / 2.0 - 40.0 * s;
        const double sub = t->subtitle && !base::trim(*t->subtitle).empty()
                               ? 50.0 * s + 1.3 * 44.0 * s * wrapped_lines(*t->subtitle, 820.0, 44.0) + 14.0 * s
                               : 0.3 * line;
        return rows(top, yc + lines * line / 2.0 + sub);
    }
    if (const auto* lower = std::get_if<timeline::GraphicKindLowerThird>(&graphic.kind)) {
        // The name's box from 0.64 H - 1.05 x 74 px, the accent bar beside it and the subtitle's
        // line at 0.64 H + 1.45 x 40 px.
        const double base = 0.64 * h;
        const bool subtitle = lower->subtitle && !base::trim(*lower->subtitle).empty();
        const double bar_bottom = base - 74.0 * s + 1.1 * 74.0 * s + (subtitle ? 1.5 * 40.0 * s : 0.0);
        const double text_bottom = subtitle ? base + 1.45 * 40.0 * s + 0.3 * 40.0 * s : base + 0.45 * 74.0 * s;
        return rows(base - 1.05 * 74.0 * s, std::max(bar_bottom, text_bottom));
    }
    if (const auto* callout = std::get_if<timeline::GraphicKindCallout>(&graphic.kind)) {
        // The dot and its ring at the point, the leader 70 px up (or down near the top) and the
        // label box centred on the leader's end.
        const double y = anchor_row(callout->y, h);
        const double dy = y > 0.3 * h ? -1.0 : 1.0;
        const double label_y = y + 70.0 * s * dy;
        const double box = 1.2 * 22.0 * s + wrapped_lines(callout->text, 520.0, 44.0) * 1.3 * 44.0 * s + 2.0;
        return rows(std::min(y - 50.0 * s, label_y - box / 2.0), std::max(y + 50.0 * s, label_y + box / 2.0));
    }
    if (const auto* pin = std::get_if<timeline::GraphicKindLocationPin>(&graphic.kind)) {
        // The pin falls from 280 px above its point and lifts 120 px as it leaves; its label
        // stands beside the head and the rings spread on the ground.
        const double y = anchor_row(pin->y, h);
        return rows(y - 280.0 * s - 66.0 * s - 34.0 * s - 2.0, y + 0.42 * 138.0 * s + 4.0 * s);
    }
    auto number_card = [&](double size, double y, double value, std::uint32_t decimals, std::string_view prefix,
                           std::string_view suffix, bool ring, bool label) {
        // The number's capitals centred on the card's height, the caption 76 px under their
        // base with its underline; the ring 90 px beyond the number's half width (at least 0.7
        // of its size, at most 0.42 of the frame's width) around it.
        const double yc = std::clamp(y, 0.22, 0.68) * h, n = size * s;
        // A decimal comma reaches a quarter of the size under the base.
        double top = yc - 0.5 * n, bottom = yc + 0.36 * n + 0.25 * n;
        if (label) bottom = yc + 0.36 * n + 94.0 * s + (ring ? 0.3 * 42.0 * s : 38.0 * s);
        if (ring) {
            const auto digits =
                fmt::format("{:.{}f}", std::min(std::fabs(value), 1e15), std::min<std::uint32_t>(decimals, 6)).size();
            const double figure =
                0.62 * n * (static_cast<double>(digits + digits / 3 + 1)) +
                0.31 * n * static_cast<double>(base::scalar_count(prefix) + base::scalar_count(suffix));
            const double radius = std::min(90.0 * s + std::max(figure, 1.4 * n) / 2.0, 0.42 * w) + 8.0 * s;
            top = std::min(top, yc - radius);
            bottom = std::max(bottom, yc + radius);
        }
        return rows(top, bottom);
    };
    if (const auto* card = std::get_if<timeline::GraphicKindStatCard>(&graphic.kind))
        return number_card(230.0, card->y, card->value, card->decimals, card->prefix, card->suffix, card->ring,
                           !base::trim(card->label).empty());
    if (const auto* counter = std::get_if<timeline::GraphicKindCounter>(&graphic.kind))
        return number_card(190.0, counter->y, counter->to, counter->decimals, counter->prefix, counter->suffix, false,
                           counter->label && !base::trim(*counter->label).empty());
    if (std::holds_alternative<timeline::GraphicKindDateStamp>(graphic.kind))
        // The caption pass's tag: a 50 px line hanging from 0.12 H.
        return rows(0.12 * h - 4.0 * s, 0.12 * h + 1.3 * 50.0 * s + 46.0 * s);
    return std::nullopt;
}

std::vector<timeline::TextOnScreen> texts_on_screen(const timeline::Timeline& timeline, std::span<const double> starts,
                                                    const ComponentCatalogue& catalogue) {
    std::vector<timeline::TextOnScreen> texts;
    const double fw = timeline.width, fh = timeline.height;
    for (std::size_t i = 0; i < timeline.scenes.size() && i < starts.size(); ++i)
        for (const auto& g : timeline.scenes[i].graphics) {
            std::optional<std::pair<double, double>> rows = text_graphic_rows(g, fw, fh);
            if (const auto* component = std::get_if<timeline::GraphicKindComponent>(&g.kind)) {
                // The rows the library declares beside the component; a component it declares
                // nothing for that shows text may draw it anywhere.
                if (auto declared = catalogue.component_text_rows(component->name, fw, fh))
                    rows = *declared;
                else if (props_have_text(component->props.get()))
                    rows = std::pair{0.0, 1.0};
            }
            if (rows)
                texts.push_back(
                    {starts[i] + g.start - 0.05, starts[i] + g.start + g.duration + 0.05, rows->first, rows->second});
        }
    return texts;
}

void build_caption_track(const FinishPhase& phase, const TimedWords& words,
                         const std::set<std::size_t>& blackout_or_kinetic, timeline::Timeline& timeline) {
    const timeline::CaptionStyle style = edit_caption_style(phase);
    const bool cinematic = phase.plan.switches.cinematic;

    std::set<std::string, std::less<>> emphasis;
    for (const auto& story : phase.scenes) {
        if (story.graphic)
            for (auto word : base::split_white(story.graphic->text)) emphasis.insert(base::to_lower(word));
        if (cinematic && story.cine && !story.cine->visual_type.empty())
            for (const auto& word : story.kinetic_words) {
                std::string key = letters_and_digits(word);
                if (chars_of(key) > 2) emphasis.insert(std::move(key));
            }
    }

    // Blackouts are meant to be dark, and a kinetic scene shows its words itself.
    std::vector<WordTiming> spoken;
    for (std::size_t k = 0; k < words.words.size(); ++k)
        if (!blackout_or_kinetic.count(words.scene_of[k])) spoken.push_back(words.words[k]);

    auto cues = page_caption_words(spoken, style, emphasis);
    hold_caption_cues(cues, timeline, phase.starts);
    const std::size_t hard = std::max<std::uint32_t>(1, style.max_lines) * style.max_chars_per_line + 10;
    if (int merges = merge_short_cues(cues, hard); merges > 0)
        phase.log(fmt::format("Captions: {} short pages merged with a neighbour so they can be read", merges));
    std::erase_if(cues, [](const CaptionCue& cue) { return cue.end - cue.start < 0.45 && cue.words.size() <= 1; });
    close_caption_blinks(cues, picture_cut_times(timeline), hard,
                         timeline.fps > 0 ? 0.5 / static_cast<double>(timeline.fps) : 0.0);
    // A caption never shares rows with text on screen: it moves to free rows, or waits and shows
    // its words once the text has gone.
    const auto texts = texts_on_screen(timeline, phase.starts, phase.catalogue);
    const auto clear = timeline::keep_captions_clear_of_text(
        cues, texts, render::caption_room(style, timeline.width, timeline.height, phase.end));
    if (clear.moved + clear.waited + clear.crowded > 0)
        phase.log(
            fmt::format("Captions: {} moved to free rows and {} shown after the text on screen, so that no "
                        "caption lies over a graphic's text",
                        clear.moved, clear.waited + clear.crowded));
    if (!cues.empty()) timeline.captions = timeline::CaptionTrack{style, std::move(cues)};
}

}  // namespace qb::edit
