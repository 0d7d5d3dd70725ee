// The block of the planner's style text that passes on what the owner's reference videos of a
// style teach: their measured averages and, per reference, its lessons.
#include <fmt/format.h>

#include "references/reference_videos.hpp"

namespace qb::references {

namespace {

// The text without its trailing full stops; nothing else is trimmed.
std::string_view without_final_stops(std::string_view text) {
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

std::string joined_items(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += "; ";
        out += without_final_stops(items[i]);
    }
    return out;
}

std::string reference_line(const Reference& reference) {
    const auto& lessons = reference.analysis->lessons;
    std::string_view label = reference.video_type.empty() ? std::string_view("reference") : reference.video_type;
    std::string note =
        reference.edit_notes.empty() ? std::string() : fmt::format(" \u2013 owner's note: {}", reference.edit_notes);
    auto line = fmt::format("- [{}{}] {}", label, note, lessons.summary);
    const std::pair<std::string_view, const std::string*> aspects[] = {
        {"pacing", &lessons.pacing},     {"voice", &lessons.voice},       {"transitions", &lessons.transitions},
        {"graphics", &lessons.graphics}, {"captions", &lessons.captions},
    };
    for (const auto& [key, text] : aspects)
        if (!text->empty()) line += fmt::format(" {}: {}.", key, without_final_stops(*text));
    if (!lessons.do_list.empty()) line += fmt::format(" DO: {}.", joined_items(lessons.do_list));
    if (!lessons.avoid_list.empty()) line += fmt::format(" AVOID: {}.", joined_items(lessons.avoid_list));
    line += '\n';
    return line;
}

}  // namespace

std::optional<std::string> build_reference_prompt_block(const std::vector<Reference>& references,
                                                        std::string_view style_id) {
    std::vector<const Reference*> kept;
    for (const auto& reference : references) {
        if (kept.size() == prompt_block_max_references) break;
        if (!reference.enabled || reference.status != "done" || !reference.analysis) continue;
        if (!reference.style_id.empty() && reference.style_id != style_id) continue;
        kept.push_back(&reference);
    }
    if (kept.empty()) return std::nullopt;

    double shot = 0, cuts = 0, pause = 0, silent = 0;
    for (const auto* reference : kept) {
        shot += reference->analysis->avg_shot_sec;
        cuts += reference->analysis->cuts_per_min;
        pause += reference->analysis->avg_pause_sec;
        silent += reference->analysis->silence_ratio * 100;
    }
    auto n = static_cast<double>(kept.size());
    auto block = fmt::format(
        "INSPIRATION FROM {} REFERENCE VIDEOS the studio owner picked as the quality bar for this style. Learn the "
        "PRINCIPLES (rhythm, pauses, how graphics and captions behave, calmness vs. energy) \u2013 never copy their "
        "topics, words or shots.\n"
        "Measured averages: shot length \u2248 {:.1f} s ({:.0f} cuts/min), narration pauses \u2248 {:.2f} s, {:.0f} % "
        "of runtime without speech.\n",
        kept.size(), shot / n, cuts / n, pause / n, silent / n);
    for (const auto* reference : kept) {
        auto line = reference_line(*reference);
        // The ceiling ends the block at the first line that does not fit, so that the planner
        // always reads the newest references and never a later one in place of a skipped one.
        if (block.size() + line.size() > prompt_block_max_bytes) break;
        block += line;
    }
    return block;
}

std::optional<std::string> reference_prompt_block(AppState& state, std::string_view style_id) {
    auto references = list_stored_references(state);
    if (!references) return std::nullopt;
    return build_reference_prompt_block(*references, style_id);
}

}  // namespace qb::references
