// What the stand-in's script editors measure before they score a script: its length at a common
// narration pace against the target the request names, sentences said twice, sentences that
// carry no word of any fact in the request's notes, and an opening that only says the topic
// again. The critic of story scripts and the retention review both judge from these findings,
// so one script gets the same faults named whichever editor reads it.
#include "standin_internal.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "agents/agents.hpp"
#include "base/text.hpp"

namespace qb::standin {

namespace {

// The pace a narrator reads a short at, and the share of the target below or above which the
// script cannot be cut or padded into shape by small edits.
constexpr double narration_words_per_sec = 2.5;
constexpr double short_below = 0.6;
constexpr double long_above = 1.3;
constexpr std::size_t most_notes = 5;

bool shares_word(const std::vector<std::string>& words, const std::vector<std::string>& with) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& w) { return std::find(with.begin(), with.end(), w) != with.end(); });
}

}  // namespace

std::string comparable_sentence(std::string_view sentence) {
    std::string out;
    for (const auto& word : base::alphanumeric_words(base::to_lower(sentence))) out += word + " ";
    return out;
}

std::vector<std::string> fact_lines(std::string_view notes) {
    std::vector<std::string> facts;
    for (auto line : text_lines(notes)) {
        auto trimmed = base::trim(line);
        if (!trimmed.starts_with("- (")) continue;
        auto close = trimmed.find(") ");
        if (close == std::string_view::npos) continue;
        auto text = base::trim(trimmed.substr(close + 2));
        while (text.starts_with("★")) text = base::trim(text.substr(std::string_view("★").size()));
        if (!text.empty()) facts.emplace_back(text);
    }
    return facts;
}

std::string topic_of_notes(std::string_view request_text) {
    // The user's own idea line when the request carries it, else the research angle: what the
    // research says the video follows and asks.
    if (auto idea = base::trim(text_between(request_text, "USER IDEA: ", "\n")); !idea.empty())
        return std::string(idea);
    auto heading = request_text.find("RESEARCH");
    if (heading == std::string_view::npos) return {};
    auto start = request_text.find(":\n", heading);
    if (start == std::string_view::npos) return {};
    auto angle = request_text.substr(start + 2);
    auto end = angle.find("FACTS (");
    angle = angle.substr(0, end);
    std::string out;
    for (auto line : text_lines(angle))
        if (!base::trim(line).starts_with("★")) out += std::string(line) + "\n";
    return out;
}

ScriptJudgement judge_script(const std::vector<std::string>& sentences, double target_sec, std::string_view notes,
                             std::string_view topic) {
    ScriptJudgement out;
    for (const auto& s : sentences) out.words += agents::count_words(s);
    out.seconds = static_cast<double>(out.words) / narration_words_per_sec;
    out.target_sec = target_sec;
    if (target_sec > 0) {
        out.too_short = out.seconds < short_below * target_sec;
        out.too_long = out.seconds > long_above * target_sec;
    }

    std::vector<std::string> seen;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        auto key = comparable_sentence(sentences[i]);
        auto earlier = std::find(seen.begin(), seen.end(), key);
        if (!key.empty() && earlier != seen.end())
            out.repeats.push_back({i + 1, static_cast<std::size_t>(earlier - seen.begin()) + 1});
        seen.push_back(std::move(key));
    }

    auto facts = fact_lines(notes);
    std::vector<std::string> fact_words;
    for (const auto& fact : facts)
        for (auto& w : filmable_words(fact)) fact_words.push_back(std::move(w));
    if (!fact_words.empty())
        for (std::size_t i = 0; i < sentences.size(); ++i) {
            auto words = filmable_words(sentences[i]);
            if (!words.empty() && !shares_word(words, fact_words)) out.factless.push_back(i + 1);
        }

    // A question that names the subject opens a gap; the same words said flat do not.
    if (!sentences.empty() && !base::trim(sentences.front()).ends_with('?')) {
        auto hook = filmable_words(sentences.front());
        auto topic_words = filmable_words(topic);
        bool inside_topic = !topic_words.empty() && std::all_of(hook.begin(), hook.end(), [&](const std::string& w) {
            return std::find(topic_words.begin(), topic_words.end(), w) != topic_words.end();
        });
        out.hook_restates_topic =
            inside_topic || std::any_of(facts.begin(), facts.end(), [&](const std::string& f) {
                return comparable_sentence(f) == comparable_sentence(sentences.front()) && agents::count_words(f) <= 8;
            });
    }

    if (out.hook_restates_topic)
        out.notes.push_back(
            "Sentence 1 only says the topic again – open with the subject plus a concrete tension from the FACTS.");
    for (auto [n, earlier] : out.repeats)
        out.notes.push_back(
            fmt::format("Sentence {} repeats sentence {} word for word – replace it with a new fact.", n, earlier));
    if (out.too_short || out.too_long) {
        auto wanted = static_cast<long>(target_sec * narration_words_per_sec * 0.94 + 0.5);
        out.notes.push_back(
            fmt::format("The script has {} words ≈ {:.0f} s, {} for the {:.0f} s target – write about {} words{}.",
                        out.words, out.seconds, out.too_short ? "far too short" : "far too long", target_sec, wanted,
                        out.too_short ? ": add scenes from the FACTS" : ": drop the weakest scenes"));
    }
    if (!out.factless.empty()) {
        std::string numbers;
        for (auto n : out.factless) numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
        out.notes.push_back(fmt::format("Sentence{} {} carr{} no fact from the FACTS – say a concrete fact instead.",
                                        out.factless.size() > 1 ? "s" : "", numbers,
                                        out.factless.size() > 1 ? "y" : "ies"));
    }
    if (out.notes.size() > most_notes) out.notes.resize(most_notes);
    return out;
}

}  // namespace qb::standin
