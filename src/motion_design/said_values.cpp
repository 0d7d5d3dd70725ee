#include "motion_design/said_values.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/narration_numbers.hpp"
#include "agents/storyboard.hpp"
#include "base/text.hpp"
#include "production/production.hpp"

namespace qb::motion_design {

namespace {

constexpr int half_day_minutes = 12 * 60;

// The members whose number a graphic shows as a fact.
constexpr std::array<std::string_view, 3> shown_number_keys = {"value", "total", "highlight"};

// The passages of `said`: its lines, each cut after a sentence's end.
std::vector<std::string> passages_of(std::string_view said) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        if (!base::trim(current).empty()) out.push_back(base::to_lower(current));
        current.clear();
    };
    for (std::size_t i = 0; i < said.size(); ++i) {
        const char c = said[i];
        if (c == '\n') {
            flush();
            continue;
        }
        current.push_back(c);
        const bool sentence_end = c == '.' || c == '!' || c == '?';
        if (sentence_end && (i + 1 == said.size() || said[i + 1] == ' ')) flush();
    }
    flush();
    return out;
}

// Whether the number `shown` is one that `said` gives, as it stands or rounded (6,900 for 6,893).
bool is_said_number(double shown, const std::vector<double>& said) {
    return std::any_of(said.begin(), said.end(), [&](double n) {
        return agents::same_number(shown, n) || (n != 0.0 && std::abs(shown - n) <= 0.005 * std::abs(n));
    });
}

// The clock times of a text, as minutes past the hour on a twelve-hour face: "23:40", "2:20",
// "11.40 pm", "9 am", "ten o'clock" is not read (a time in words is rare in a script), and
// "midnight", "noon" and "midday".
std::vector<int> clock_times(std::string_view text) {
    std::vector<int> out;
    const std::string lower = base::to_lower(text);
    const std::string_view s = lower;
    auto digit = [&](std::size_t i) { return i < s.size() && base::is_ascii_digit(s[i]); };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!digit(i) || (i > 0 && (digit(i - 1) || s[i - 1] == ':' || s[i - 1] == '.' || s[i - 1] == ','))) continue;
        std::size_t j = i;
        int hours = 0;
        while (digit(j) && j - i < 3) hours = hours * 10 + (s[j++] - '0');
        if (j - i > 2) continue;
        int minutes = 0;
        bool colon = false;
        if (j < s.size() && (s[j] == ':' || s[j] == '.') && digit(j + 1) && digit(j + 2) && !digit(j + 3)) {
            colon = s[j] == ':';
            minutes = (s[j + 1] - '0') * 10 + (s[j + 2] - '0');
            j += 3;
        }
        std::size_t k = j;
        while (k < s.size() && s[k] == ' ') ++k;
        const auto rest = s.substr(k);
        const bool suffix = rest.starts_with("am") || rest.starts_with("pm") || rest.starts_with("a.m.") ||
                            rest.starts_with("p.m.") || rest.starts_with("o'clock") || rest.starts_with("o\u2019clock");
        if (!(colon || suffix) || hours > 23 || minutes > 59) continue;
        out.push_back((hours * 60 + minutes) % half_day_minutes);
    }
    for (std::string_view word : {"midnight", "noon", "midday"})
        if (s.find(word) != std::string_view::npos) out.push_back(0);
    return out;
}

// The time a clock prop shows: its text read as one clock time.
std::optional<int> clock_prop(const nlohmann::json& props, const char* key) {
    auto it = props.find(key);
    if (it == props.end() || !it->is_string()) return std::nullopt;
    auto times = clock_times(it->get_ref<const std::string&>());
    return times.size() == 1 ? std::optional<int>(times.front()) : std::nullopt;
}

std::optional<double> number_member(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// The word stems of a label a passage must hold: every word of three or more letters or digits,
// cut to its first five characters so that "volcano" finds "volcanoes".
std::vector<std::string> label_stems(std::string_view label) {
    std::vector<std::string> stems;
    const auto lower = base::to_lower(label);
    for (auto word : base::split_white(lower)) {
        auto core = agents::alphanumeric_core(word);
        if (base::scalar_count(core) >= 3) stems.emplace_back(base::first_scalars(core, 5));
    }
    return stems;
}

struct SaidText {
    std::vector<std::string> passages;
    std::vector<std::vector<double>> numbers;  // of each passage
    std::vector<double> all_numbers;
};

SaidText read_said(std::string_view said) {
    SaidText out;
    out.passages = passages_of(said);
    for (const auto& passage : out.passages) {
        out.numbers.push_back(agents::find_numbers(passage));
        out.all_numbers.insert(out.all_numbers.end(), out.numbers.back().begin(), out.numbers.back().end());
    }
    return out;
}

// Whether one passage gives `value` beside a word of `label` (any passage when the label has no
// word to look for).
bool said_with_label(const SaidText& said, double value, std::string_view label) {
    const auto stems = label_stems(label);
    for (std::size_t i = 0; i < said.passages.size(); ++i) {
        if (!is_said_number(value, said.numbers[i])) continue;
        if (stems.empty()) return true;
        for (const auto& stem : stems)
            if (said.passages[i].find(stem) != std::string::npos) return true;
    }
    return false;
}

std::string label_of(const nlohmann::json& item) {
    auto it = item.find("label");
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string said_text(const production::Production& production) {
    std::string out = agents::research_lines(production);
    if (production.storyboard)
        for (const auto& scene : production.storyboard->scenes) out += "\n" + scene.narration;
    return out;
}

std::optional<std::string> unsaid_values_reason(std::string_view name, const nlohmann::json& props,
                                                std::string_view said) {
    if (!props.is_object()) return std::nullopt;
    if (name == "analogClock") {
        auto from = clock_prop(props, "from"), to = clock_prop(props, "to");
        if (!from || !to) return "a clock without two times to show";
        const auto times = clock_times(said);
        for (int time : {*from, *to})
            if (std::find(times.begin(), times.end(), time) == times.end())
                return fmt::format("the clock's time {}:{:02} is said nowhere", time / 60, time % 60);
        return std::nullopt;
    }
    const SaidText text = read_said(said);
    if (name == "digitalTimer") {
        const double span = std::max(std::abs(number_member(props, "from").value_or(0.0)),
                                     std::abs(number_member(props, "to").value_or(0.0)));
        // A span said in seconds, minutes or hours.
        const bool spoken = span > 0.0 && std::any_of(text.all_numbers.begin(), text.all_numbers.end(), [&](double n) {
                                return agents::same_number(span, n) || agents::same_number(span, n * 60.0) ||
                                       agents::same_number(span, n * 3600.0);
                            });
        if (!spoken) return fmt::format("the timer's {} s are said nowhere", agents::format_number(span));
        return std::nullopt;
    }
    for (auto key : shown_number_keys)
        if (auto value = number_member(props, key); value && !is_said_number(*value, text.all_numbers))
            return fmt::format("its {} {} is said nowhere", key, agents::format_number(*value));
    // The items of a chart and the sides of a comparison: each number beside its label.
    auto check_item = [&](const nlohmann::json& item) -> std::optional<std::string> {
        if (!item.is_object()) return std::nullopt;
        auto value = number_member(item, "value");
        if (!value) return std::nullopt;
        const auto label = label_of(item);
        if (said_with_label(text, *value, label)) return std::nullopt;
        return label.empty() ? fmt::format("its value {} is said nowhere", agents::format_number(*value))
                             : fmt::format("its \"{}\" {} is said nowhere", label, agents::format_number(*value));
    };
    for (const auto& [key, member] : props.items()) {
        if (member.is_array()) {
            for (const auto& item : member)
                if (auto reason = check_item(item)) return reason;
        } else if (auto reason = check_item(member)) {
            return reason;
        }
    }
    return std::nullopt;
}

}  // namespace qb::motion_design
