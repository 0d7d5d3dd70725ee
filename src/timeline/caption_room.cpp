// Captions kept off the rows of text on screen: one rule for every caption track, whatever made
// its cues. A caption and a graphic's text in the same rows read as one garbled line, and a
// caption that is dropped loses what was said to every viewer without sound, so the caption
// moves to free rows, or waits and shows its words once the rows are free.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.hpp"
#include "timeline/captions.hpp"

namespace qb::timeline {

namespace {

// Text closer than this to the caption's letters (a fraction of the frame height) still touches.
constexpr double row_gap = 0.01;
// A waiting caption shows once the text has gone, a little after.
constexpr double after_text_sec = 0.02;
// Steps of the search for free rows, as a fraction of the frame height.
constexpr double row_step = 0.005;
// Once the rows are free again, a caption is shown at most this long after its first word.
constexpr double catch_up_sec = 1.0;

struct Window {
    double start = 0;
    double end = 0;
};

bool shares_rows(const TextOnScreen& text, Window when, double top, double bottom) {
    return text.start < when.end && when.start < text.end && text.top < bottom + row_gap && top - row_gap < text.bottom;
}

// The first text (in list order) that shares the rows `top`..`bottom` during `when`.
const TextOnScreen* blocker(std::span<const TextOnScreen> texts, Window when, double top, double bottom) {
    for (const auto& text : texts)
        if (shares_rows(text, when, top, bottom)) return &text;
    return nullptr;
}

// How much of the rows the texts on screen during `when` cover, in fractions of the height.
double covered(std::span<const TextOnScreen> texts, Window when, double top, double bottom) {
    double sum = 0;
    for (const auto& text : texts)
        if (text.start < when.end && when.start < text.end)
            sum += std::max(0.0, std::min(bottom, text.bottom) - std::max(top, text.top));
    return sum;
}

// The middles a caption may move to, nearest its own first.
std::vector<double> caption_middles(const CaptionRoom& room) {
    const double half = (room.bottom - room.top) / 2;
    const double home = (room.top + room.bottom) / 2;
    const double from = std::max(room.highest, half), to = std::min(room.lowest, 1 - half);
    std::vector<double> middles;
    for (double y = from; y <= to + 1e-9; y += row_step) middles.push_back(y);
    std::stable_sort(middles.begin(), middles.end(),
                     [&](double a, double b) { return std::fabs(a - home) < std::fabs(b - home); });
    return middles;
}

// The seconds a page of this text needs to be read, as the caption pages are timed.
double reading_sec(const CaptionCue& cue) {
    return std::max(0.3 + static_cast<double>(base::scalar_count(cue.text)) / 17.0, 0.8);
}

// The cue shown from `start` to `end` (at least a moment, and not past the video's end). Its words
// already said share its time in proportion to their letters, so that every page of a long cue
// still gets a moment of its own.
void show_until(CaptionCue& cue, double start, double end, double video_end) {
    cue.end = std::min(std::max(end, start + 0.05), std::max(video_end, start + 0.05));
    cue.start = start;
    double letters = 0;
    for (const auto& word : cue.words) letters += static_cast<double>(base::scalar_count(word.text) + 1);
    double before = 0;
    for (auto& word : cue.words) {
        const double share = static_cast<double>(base::scalar_count(word.text) + 1);
        const double slot_start = cue.start + (cue.end - cue.start) * before / letters;
        const double slot_end = cue.start + (cue.end - cue.start) * (before + share) / letters;
        before += share;
        // A word not yet said when the cue shows keeps its own time inside its slot's reach.
        word.start = std::clamp(word.start, slot_start, slot_end);
        word.end = std::clamp(word.end, std::max(word.start, slot_end), cue.end);
    }
}

// The cue shown from `start` on, later than it was: it keeps its end when that leaves it time to
// be read, else it stays as long as it stood or as its text needs to be read, whichever is
// shorter.
void show_from(CaptionCue& cue, double start, double video_end) {
    const double length = std::min(cue.end - cue.start, reading_sec(cue));
    show_until(cue, start, std::max(cue.end, start + length), video_end);
}

// The words from `from` on taken out of `cue` as a cue of their own; both texts rebuilt.
CaptionCue split_off(CaptionCue& cue, std::size_t from) {
    CaptionCue rest;
    rest.words.assign(cue.words.begin() + static_cast<std::ptrdiff_t>(from), cue.words.end());
    cue.words.resize(from);
    const auto text_of = [](const std::vector<CaptionWord>& words) {
        std::string text;
        for (const auto& word : words) text += (text.empty() ? "" : " ") + word.text;
        return text;
    };
    rest.text = text_of(rest.words);
    cue.text = text_of(cue.words);
    rest.start = rest.words.front().start;
    rest.end = std::max(cue.end, rest.words.back().end);
    return rest;
}

}  // namespace

CaptionsClear keep_captions_clear_of_text(std::vector<CaptionCue>& cues, std::span<const TextOnScreen> texts,
                                          const CaptionRoom& room) {
    CaptionsClear done;
    if (texts.empty() || cues.empty()) return done;
    std::stable_sort(cues.begin(), cues.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    const double half = (room.bottom - room.top) / 2;
    const double home = (room.top + room.bottom) / 2;
    const auto middles = caption_middles(room);
    const double end_of_video = room.video_end > 0 ? room.video_end : std::numeric_limits<double>::infinity();
    // Where a cue may stand during `when`: its own rows, else the nearest free ones.
    const auto free_middle = [&](Window when) -> std::optional<double> {
        if (!blocker(texts, when, room.top, room.bottom)) return home;
        for (double y : middles)
            if (!blocker(texts, when, y - half, y + half)) return y;
        return std::nullopt;
    };

    double free_from = -std::numeric_limits<double>::infinity();
    // Where the cue stands, or when.
    const auto process = [&](std::size_t k) {
        CaptionCue& cue = cues[k];
        auto middle = free_middle({cue.start, cue.end});
        bool waited = false;
        while (!middle) {
            // Wait for the first text on screen now to go, and look again.
            double next = std::numeric_limits<double>::infinity();
            for (const auto& text : texts)
                if (text.start < cue.end && cue.start < text.end) next = std::min(next, text.end + after_text_sec);
            const double length = std::min(cue.end - cue.start, reading_sec(cue));
            if (!std::isfinite(next) || next + std::min(length, 0.8) > end_of_video) break;
            // Every cue said while this one waits joins it: the words the voice has said meanwhile
            // are shown together once the rows are free, and the captions are with the voice
            // again right after them instead of running behind it cue by cue.
            while (k + 1 < cues.size() && cues[k + 1].start < next) {
                CaptionCue& later = cues[k + 1];
                cue.text += " " + later.text;
                cue.words.insert(cue.words.end(), later.words.begin(), later.words.end());
                cue.end = std::max(cue.end, later.end);
                cues.erase(cues.begin() + static_cast<std::ptrdiff_t>(k) + 1);
            }
            // They stay as long as they need to be read, less where the voice has gone on: the
            // next cue is shown at most a second after its first word is said.
            double until = next + reading_sec(cue);
            if (k + 1 < cues.size()) until = std::min(until, std::max(next + 0.8, cues[k + 1].start + catch_up_sec));
            show_until(cue, next, std::max(until, cue.end), end_of_video);
            waited = true;
            middle = free_middle({cue.start, cue.end});
        }
        if (!middle) {
            // No free rows before the video ends. Under kinetic type alone the words are on
            // screen already, as the speaker says them: the caption would only cover them.
            const bool spoken_on_screen = std::all_of(texts.begin(), texts.end(), [&](const TextOnScreen& text) {
                return text.speaks || !(text.start < cue.end && cue.start < text.end);
            });
            if (spoken_on_screen) {
                cue.words.clear();
                cue.end = cue.start;
                ++done.spoken;
                return;
            }
            // Else the rows the texts cover least.
            double best = home, least = covered(texts, {cue.start, cue.end}, room.top, room.bottom);
            for (double y : middles)
                if (double c = covered(texts, {cue.start, cue.end}, y - half, y + half); c < least - 1e-9)
                    best = y, least = c;
            middle = best;
            ++done.crowded;
        } else if (waited) {
            ++done.waited;
        }
        if (std::fabs(*middle - home) > 1e-9) {
            cue.position_y = *middle;
            if (!waited) ++done.moved;
        }
        free_from = cue.end;
    };
    for (std::size_t k = 0; k < cues.size(); ++k) {
        auto& cue = cues[k];
        cue.position_y.reset();
        // A cue behind one that waited follows it, as quickly as it can be read.
        if (cue.start < free_from) show_from(cue, free_from, end_of_video);
        // A page held after its last word ends where a text arrives in its rows.
        const double last_word = cue.words.empty() ? cue.start : cue.words.back().end;
        while (const TextOnScreen* text = blocker(texts, {cue.start, cue.end}, room.top, room.bottom)) {
            if (!(text->start > cue.start && text->start >= last_word - 1e-9)) break;
            cue.end = std::max({text->start, last_word, cue.start + 0.05});
            // Still past the text's arrival (its last word ends there, if by a hair): the same
            // text would hold it again.
            if (cue.end > text->start) break;
        }

        // A cue whose first words are said before a text arrives in its rows shows them there,
        // and the rest after it as a cue of their own.
        if (const TextOnScreen* text = blocker(texts, {cue.start, cue.end}, room.top, room.bottom);
            text && text->start > cue.start && cue.words.size() > 1) {
            std::size_t keep = 0;
            while (keep < cue.words.size() && cue.words[keep].end <= text->start + 0.1) ++keep;
            // The words said before stay only when they can be read in the time left to them.
            if (keep > 0 && keep < cue.words.size() && text->start - cue.start >= 0.8) {
                CaptionCue rest = split_off(cue, keep);
                // Its last word may end a moment after the text arrives; the page does not.
                cue.end = std::max(text->start, cue.start + 0.05);
                for (auto& word : cue.words) word.end = std::min(word.end, cue.end);
                cues.insert(cues.begin() + static_cast<std::ptrdiff_t>(k) + 1, std::move(rest));
            }
        }
        process(k);
    }
    return done;
}

}  // namespace qb::timeline
