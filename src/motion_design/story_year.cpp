/*
 * Joins a production's texts into one string, pulls out the years it names and lets the early and
 * modern ones vote on whether the story has a period.
 */
#include "motion_design/story_year.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "production/production.hpp"

namespace qb::motion_design {

namespace {

// Years after this one make a story modern.
constexpr int modern_from = 1950;

// Every run of exactly four ASCII digits whose value lies between 1000 and 2100.
std::vector<int> named_years(std::string_view text) {
    std::vector<int> years;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!base::is_ascii_digit(text[pos])) {
            ++pos;
            continue;
        }
        auto start = pos;
        while (pos < text.size() && base::is_ascii_digit(text[pos])) ++pos;
        // The loop above has consumed the whole run, so "19450" is skipped entirely and not read
        // as 1945.
        if (pos - start != 4) continue;
        int value = 0;
        for (auto i = start; i < pos; ++i) value = value * 10 + (text[i] - '0');
        if (value >= 1000 && value <= 2100) years.push_back(value);
    }
    return years;
}

}  // namespace

std::optional<int> story_period_year(const production::Production& production) {
    std::string text = production.title + " " + production.prompt + " ";
    if (production.storyboard)
        for (const auto& scene : production.storyboard->scenes) text += scene.narration + " ";
    if (production.research) text += production.research->summary;

    auto years = named_years(text);
    std::vector<int> early;
    std::copy_if(years.begin(), years.end(), std::back_inserter(early), [](int y) { return y < modern_from; });
    // Repeated years count each time they occur. 1914, 1914 and 2020 give 2 * 2 = 4 > 3 and so the
    // answer 1914; 1914 and 2020 alone tie at 2 and give none.
    if (early.empty() || early.size() * 2 <= years.size()) return std::nullopt;
    return *std::min_element(early.begin(), early.end());
}

}  // namespace qb::motion_design
