#include "autoedit/build/build.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace qb::autoedit::build {
namespace {

// A clamp that never meets inverted bounds in our callers; the lower bound wins if it did.
double keep_clamp(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

// A range ending on punctuation closes a sentence or clause and gets a longer breath.
bool ends_clause(std::string_view text) {
    for (std::string_view mark : {".", ",", "!", "?", ":", ";", "\xE2\x80\xA6"}) {
        if (text.ends_with(mark)) return true;
    }
    return false;
}

}  // namespace

double on_source_frame(double t, double fps, double first) {
    if (!(fps > 0.0) || !std::isfinite(fps) || !std::isfinite(first)) return t;
    return first + std::round((t - first) * fps) / fps;
}

std::pair<double, double> keep_pads(double pause_keep_sec) {
    return {std::clamp(0.6 * pause_keep_sec, 0.07, 0.12), std::clamp(1.2 * pause_keep_sec, 0.12, 0.24)};
}

Result<KeptEdit> keep_segments(const EditPlan& plan, std::span<const Word> words, const KeepSettings& settings) {
    const auto [lead, tail] = keep_pads(settings.pause_keep_sec);
    const std::uint64_t count = words.size();
    const double fps = settings.fps > 0 ? settings.fps : 30.0;
    KeptEdit edit;
    std::int64_t frames_before = 0;
    std::size_t passed = 0;
    for (const WordRange& range : plan.keep) {
        if (range.from >= count || range.to >= count) continue;
        // Entries are counted as they pass the check, so a skipped earlier entry means no entry
        // is ever the last one.
        const bool is_last = passed == plan.keep.size() - 1;
        ++passed;
        const Word& first = words[range.from];
        const Word& last = words[range.to];
        const bool to_is_last_word = range.to + 1 == count;

        const double lo =
            range.from == 0 ? settings.range_start : std::max(settings.range_start, words[range.from - 1].end + 0.01);
        double hi =
            to_is_last_word ? settings.range_end : std::min(settings.range_end, words[range.to + 1].start - 0.01);
        hi = std::max(hi, last.end);
        double t = tail;
        if (is_last) {
            t = 1.2;
            hi = to_is_last_word ? settings.range_end : std::min(settings.range_end, words[range.to + 1].start - 0.3);
            hi = std::max(hi, last.end);
        } else if (ends_clause(last.text)) {
            t = 0.3;
        }
        const double floor_start = std::min(lo, first.start);
        double start = std::max(first.start - lead, floor_start);
        double end = std::min(hi, last.end + t);
        if (end - start < 0.6) {
            end = std::min(start + 0.6, hi);
            start = std::max(end - 0.6, floor_start);
        }
        // On the source frame nearest the start, or the next one when that would reach back into
        // the word before (or before the range).
        double snapped = on_source_frame(start, settings.source_fps, settings.picture_start);
        if (snapped < floor_start) snapped += 1.0 / settings.source_fps;
        start = std::max(snapped, 0.0);
        const std::int64_t frames = std::max<std::int64_t>(std::llround((end - start) * fps), 2);

        KeptSegment segment;
        segment.from_word = range.from;
        segment.to_word = range.to;
        segment.src_start = start;
        segment.out_duration = static_cast<double>(frames) / fps;
        segment.src_end = start + segment.out_duration;
        segment.out_start = static_cast<double>(frames_before) / fps;
        for (const ZoomCue& cue : plan.zooms) {
            if (cue.at_word == range.from) segment.zoom = cue.zoom;  // the last cue for the word wins
        }
        frames_before += frames;
        edit.segments.push_back(segment);
    }
    if (edit.segments.empty()) return fail(AppError::invalid(std::string(no_kept_words_error)));
    edit.total = static_cast<double>(frames_before) / fps;

    for (std::size_t s = 0; s < edit.segments.size(); ++s) {
        const KeptSegment& seg = edit.segments[s];
        const double seg_end = seg.out_end();
        for (std::uint64_t i = seg.from_word; i <= seg.to_word && i < count; ++i) {
            const double out_start = keep_clamp(seg.out_start + words[i].start - seg.src_start, seg.out_start, seg_end);
            WordSlot slot{s, out_start, seg_end};
            if (out_start + 0.02 <= seg_end) {
                slot.out_end = keep_clamp(seg.out_start + words[i].end - seg.src_start, out_start + 0.02, seg_end);
            }
            // A word too close to its segment's end for the 0.02 s minimum ends at the segment's end
            // and starts no later than that (out_start is already clamped to it).
            edit.slots.insert_or_assign(i, slot);
        }
    }

    edit.section_words.insert(plan.sections.begin(), plan.sections.end());
    for (const KeptSegment& seg : edit.segments) {
        if (edit.section_words.contains(seg.from_word) && seg.out_start > 0.5)
            edit.section_starts.push_back(seg.out_start);
    }
    for (std::uint64_t word : plan.punches) {
        const auto slot = edit.slots.find(word);
        if (slot == edit.slots.end()) continue;
        const double offset = slot->second.out_start - edit.segments[slot->second.segment].out_start;
        edit.punch_offsets.try_emplace(slot->second.segment, offset);  // the first punch of a segment wins
    }
    edit.emphasis = plan.emphasis;
    return edit;
}

}  // namespace qb::autoedit::build
