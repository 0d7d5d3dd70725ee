/*
 * Builds an edit plan from fixed rules, with no AI call. build_rule_based_plan picks a preset
 * through rule_based_style_id, turns the pre-pass findings and sound events into cuts, then takes
 * a title and emphasis words from the spoken words. Positions in the plan are indices into
 * transcript.words. Cuts may overlap here, for example a filler inside a retake; run_plan_step
 * sends the result through parse_edit_plan, as it does with an AI plan.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "autoedit/fillers.hpp"
#include "autoedit/plan/plan.hpp"
#include "base/text.hpp"

namespace qb::autoedit::plan {

namespace {

bool is_rules_spoken_word(const Word& word) { return word.kind == WordKind::word && !word.filler; }

std::optional<std::string> retake_note(const RetakeCandidate& retake) {
    if (retake.kind == "repeat") return "Stutter – repeated words";
    if (retake.kind == "falseStart") return "Unfinished start of a sentence, the speaker repeated it";
    // No note means no cut: a similar pair at 0.74 stays in the video, one at 0.75 loses its
    // earlier take.
    if (retake.kind == "similar" && retake.similarity < 0.75) return std::nullopt;
    return "Repeated take, the later one kept";
}

bool qualifies_for_emphasis(std::string_view text) {
    const std::string normal = normalize_word(text);
    if (normal.find_first_of("0123456789") != std::string::npos) return true;
    return base::scalar_count(normal) > 8;
}

std::string title_word(std::string_view text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ',')) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::string rule_based_style_id(std::string_view style, std::string_view aspect, double words_per_minute,
                                std::size_t speakers) {
    // The first match wins, so two speakers at 180 words/min in 9:16 give podcast-minimal. A rate
    // of 0, which plan_speech_rate returns for very short speech, ends at calm-premium unless an
    // earlier check matches.
    if (style != "auto") return std::string(style);
    if (speakers > 1) return "podcast-minimal";
    if (words_per_minute >= 165 && (aspect == "9:16" || aspect == "1:1" || aspect == "4:5")) return "energetic-brastel";
    if (words_per_minute < 125) return "calm-premium";
    return "educational-clean";
}

EditPlan build_rule_based_plan(const Transcript& transcript, const PrepassResult& prepass,
                               const AutoEditOptions& options, double words_per_minute, std::size_t speakers) {
    EditPlan plan;
    const auto id = rule_based_style_id(options.style, options.aspect, words_per_minute, speakers);
    const auto found = find_edit_style(id);
    // A style id that no preset has falls back here instead of failing the plan.
    const EditStylePreset preset = found ? *found : edit_style_or_default("educational-clean");
    plan.style.id = std::string(preset.id);
    plan.style.name = std::string(preset.title);
    plan.style.reasons = {fmt::format("Chosen by speaking pace ({:.0f} words/min) and number of speakers ({}) – no AI.",
                                      words_per_minute, speakers)};
    plan.music_mood = std::string(preset.music_mood);
    plan.provider = "rules";
    plan.notes = {"Plan built by rules (AI was not available): removed filler sounds, repeated takes and long pauses."};

    for (auto index : prepass.filler_sounds) plan.cuts.push_back(PlanCut{index, index, "filler", "Filler sound"});
    for (const auto& retake : prepass.retakes)
        if (auto note = retake_note(retake))
            plan.cuts.push_back(PlanCut{retake.first_from, retake.first_to, "retake", std::move(*note)});
    const auto& words = transcript.words;
    for (std::size_t w = 0; w < words.size(); ++w)
        if (words[w].kind == WordKind::audio_event)
            plan.cuts.push_back(PlanCut{w, w, "offtopic", fmt::format("Sound {}", words[w].text)});

    std::vector<std::string> title;
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (!is_rules_spoken_word(words[w])) continue;
        if (title.size() < 6) title.push_back(title_word(words[w].text));
        if (!qualifies_for_emphasis(words[w].text)) continue;
        // The gap counts transcript entries, fillers and sound events included: after emphasis on
        // entry 3 the next can be entry 11 at the earliest.
        if (plan.emphasis.empty() || w >= plan.emphasis.back() + 8) plan.emphasis.push_back(w);
    }
    plan.title = fmt::format("{}", fmt::join(title, " "));
    // Both ends are inclusive. The empty check keeps size() - 1 from wrapping round to a huge
    // index.
    plan.keep = {WordRange{0, words.empty() ? 0 : words.size() - 1}};
    return plan;
}

}  // namespace qb::autoedit::plan
