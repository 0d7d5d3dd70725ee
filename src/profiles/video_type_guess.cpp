// The rule-based guess of a video type from the topic, which the type chooser computes before it
// asks the model and falls back to when the model gives no usable answer.
#include "profiles/video_types.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::profiles {

namespace {

// Each keyword is a plain substring of the lower-cased topic; blanks inside the quotes belong to it.
constexpr std::string_view top_list_keywords[] = {
    "top ",     "top5",     "top 5",        "top10",     "žebříč",           "nejvíc",    "největší",
    "nejlepší", "nejhorší", "nejrychlejší", "nejdražší", "nejnebezpečnější", "ranking",   "best ",
    "worst ",   "biggest",  " most ",       "countdown", "fastest",          "deadliest",
};
constexpr std::string_view facts_keywords[] = {
    "zajímavost", "věděli jste", "fakt", "facts", "did you know", "kuriozit", "věci, které", "things you", "trivia",
};
constexpr std::string_view mystery_keywords[] = {
    "záhad",      "tajemn",    "zmizení",  "zmizel",      "vražd",      "případ",
    "true crime", "mystery",   "unsolved", "nevysvětl",   "paranormál", "konspirac",
    "mysterious", "disappear", "murder",   "unexplained", "conspiracy",
};
constexpr std::string_view motivation_keywords[] = {
    "motivac", "motivač", "citát",      "inspira",      "disciplín",  "nevzdávej",     "úspěch",
    "mindset", "quote",   "motivation", "motivational", "discipline", "never give up", "success",
};
constexpr std::string_view news_keywords[] = {
    "zpráv",      "aktualit", "dnes ", "tento týden", "včera",     "news",      "breaking",
    "nejnovější", "oznámil",  "volby", "this week",   "yesterday", "announced", "election",
};
constexpr std::string_view story_keywords[] = {
    "příběh", "storytime", "stalo se", "zažil", "story", "vyprávěj", "jak jsem", "how i ", "happened to",
};
constexpr std::string_view documentary_keywords[] = {
    "histori", "dějin",    "století", "válk",   "bitv",    "král",   "císař",  "starověk", "středověk",
    "history", "dokument", "titanic", "apollo", "century", "battle", "empire", "ancient",  "medieval",
};
constexpr std::string_view explainer_keywords[] = {
    "jak funguje", "proč ",  "jak to", "how does", "how it works", "vysvětl",
    "princip",     "co je ", "why ",   "what is ", "explained",
};

struct KeywordList {
    std::string_view id;
    // The `narrative` setting that adds the bonus to this type.
    std::string_view narrative;
    std::span<const std::string_view> keywords;
};

// The starting order of the ranking: on equal scores the earlier type wins.
constexpr KeywordList keyword_lists[] = {
    {"top_list", "list", top_list_keywords},
    {"facts", "", facts_keywords},
    {"mystery", "mystery", mystery_keywords},
    {"motivation", "", motivation_keywords},
    {"news", "", news_keywords},
    {"story", "story", story_keywords},
    {"documentary", "documentary", documentary_keywords},
    {"explainer", "explainer", explainer_keywords},
};

constexpr int narrative_bonus = 2;

}  // namespace

TypeGuess guess_video_type_from_prompt(std::string_view prompt, std::string_view narrative) {
    auto lowered = base::to_lower(prompt);
    struct Score {
        std::string_view id;
        int score = 0;
    };
    std::vector<Score> scores;
    for (const auto& list : keyword_lists) {
        int score = 0;
        for (auto keyword : list.keywords)
            if (lowered.find(keyword) != std::string::npos) ++score;
        if (!list.narrative.empty() && narrative == list.narrative) score += narrative_bonus;
        scores.push_back({list.id, score});
    }
    std::stable_sort(scores.begin(), scores.end(), [](const Score& a, const Score& b) { return a.score > b.score; });
    const auto& best = scores.front();
    if (best.score > 0)
        return {std::string(best.id), fmt::format("based on keywords in the prompt ({}× match) the best fit is \"{}\"",
                                                  best.score, find_video_type(best.id).name)};
    return {"explainer", "the prompt has no clear format – using the explainer approach"};
}

}  // namespace qb::profiles
