// The licence gate every found picture and clip passes, the public-domain scope of Commons
// files, and the YouTube footage mode the gate consults.
#include "assets/assets.hpp"

#include <array>

#include <fmt/format.h>

#include "assets/archive_photos.hpp"
#include "base/text.hpp"

namespace qb::assets {

namespace {

using namespace std::string_view_literals;

// Decides whether a found file may be used, first by its licence label and then, for public-domain
// claims, by whether the claim holds outside the USA. Both checks return an optional string:
// nullopt lets the file pass, and text gives the reason for refusal. Labels are compared in upper
// case and categories in lower case, so each table must keep the case of the text it is matched
// with. Explicit refusals come before acceptances, and an entry moved across that line changes the
// verdict.
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether `word` is one of the tokens of `upper`, cut at every character that is not an ASCII
// letter or digit; "LICENCE INCLUDED" holds no token "NC".
bool has_token(std::string_view upper, std::string_view word) {
    // Each round skips separators and then takes one run of letters and digits, so "CC BY-NC 4.0"
    // gives CC, BY, NC, 4 and 0. Separators at the end leave an empty run, which the start check
    // ignores.
    std::size_t pos = 0;
    while (pos < upper.size()) {
        while (pos < upper.size() && !is_ascii_alnum(upper[pos])) ++pos;
        std::size_t start = pos;
        while (pos < upper.size() && is_ascii_alnum(upper[pos])) ++pos;
        if (pos > start && upper.substr(start, pos - start) == word) return true;
    }
    return false;
}

template <class Texts>
bool contains_any(std::string_view text, const Texts& parts) {
    for (std::string_view part : parts)
        if (text.find(part) != std::string_view::npos) return true;
    return false;
}

template <class Texts>
bool starts_with_any(std::string_view text, const Texts& prefixes) {
    for (std::string_view prefix : prefixes)
        if (text.starts_with(prefix)) return true;
    return false;
}

constexpr std::array not_free_marks = {"FAIR USE"sv, "NON-FREE"sv, "NONFREE"sv, "ALL RIGHTS RESERVED"sv};

// Matched only at the start of the label, so "CC BY" also admits "CC BY-SA 4.0". The NC and ND
// test has to run before this table is consulted.
constexpr std::array usable_prefixes = {
    "PEXELS LICENSE"sv,  "PIXABAY CONTENT LICENSE"sv, "CC0"sv, "CC BY"sv, "CC-BY"sv, "PUBLIC DOMAIN"sv, "PD"sv,
    "NO RESTRICTIONS"sv, "NO KNOWN RESTRICTIONS"sv,
};

// Kept out of the usable prefixes so that such a label can pass only through the YouTube branch of
// the gate.
constexpr std::array youtube_labels = {"YOUTUBE STANDARD LICENSE"sv, "UNLICENSED YOUTUBE EXCERPT"sv};

// Categories that make a public-domain file free worldwide.
constexpr std::array worldwide_prefixes = {
    "pd-anon-70"sv, "pd-anon-expired"sv, "pd-eu-no author disclosure"sv, "pd-self"sv, "pd-user"sv, "pd-author"sv,
};

// Categories of works of the US federal government, which are free everywhere.
constexpr std::array federal_prefixes = {
    "pd nasa"sv,      "pd-nasa"sv,           "pd us government"sv,
    "pd-usgov"sv,     "pd usgov"sv,          "pd us military"sv,
    "pd us army"sv,   "pd us navy"sv,        "pd us air force"sv,
    "pd us marine"sv, "pd us coast guard"sv, "pd noaa"sv,
    "pd usgs"sv,      "pd usda"sv,           "pd us national park service"sv,
    "pd nps"sv,
};

// Expects a lower-case category. "pd-old" counts anywhere in the name, so "pd-old-70" qualifies,
// while "pd-old-100-1996" drops through to the prefix table and finds no match there.
bool is_worldwide_marker(std::string_view category) {
    if (category.find("pd-old") != std::string_view::npos &&
        !contains_any(category, std::array{"pd-old-50"sv, "pd-old-60"sv, "1996"sv}))
        return true;
    return starts_with_any(category, worldwide_prefixes);
}

// The detail lands inside the parentheses and must bring its own leading comma, as ", no date"
// does.
std::string not_established_note(std::string_view detail) {
    return fmt::format("public domain not established outside the USA (no worldwide PD template{})", detail);
}

}  // namespace

// Passes the mode as a callable, so it is read only when a YouTube label makes it matter.
std::optional<std::string> check_asset_licence(const AssetCandidate& candidate) {
    return check_asset_licence(candidate, [] { return youtube_regular_videos_allowed(); });
}

std::optional<std::string> check_asset_licence(const AssetCandidate& candidate,
                                               const std::function<bool()>& regular_videos_allowed) {
    std::string_view licence = base::trim(candidate.license);
    if (licence.empty()) return "missing licence";
    std::string upper = base::ascii_upper(licence);
    // Token tests first: every Creative Commons licence with NC or ND begins with "CC BY" too.
    if (has_token(upper, "NC") || has_token(upper, "ND"))
        return fmt::format("licence {} does not allow commercial use or modifications", licence);
    if (contains_any(upper, not_free_marks)) return fmt::format("licence {} is not free", licence);
    // This branch returns either way, so a YouTube label never reaches the prefix table. The
    // provider is compared first, and for any other provider the mode is not asked for.
    if (is_youtube_licence_label(licence)) {
        if (candidate.provider == "youtube" && regular_videos_allowed()) return std::nullopt;
        return "regular YouTube videos are switched off";
    }
    if (starts_with_any(upper, usable_prefixes)) return std::nullopt;
    return fmt::format("unknown licence '{}'", licence);
}

// Judges only the reach of a public-domain claim; an empty label or one that makes no such claim
// gives nullopt, which does not mean that the licence itself is usable.
std::optional<std::string> check_commons_pd_scope(std::string_view licence, std::string_view categories,
                                                  std::string_view date, bool author_known) {
    std::string upper = base::ascii_upper(base::trim(licence));
    if (upper.empty()) return std::nullopt;
    bool claims_pd = upper == "PD" || upper == "PDM" || upper.starts_with("PD-") || upper.starts_with("PD ") ||
                     upper.starts_with("PUBLIC DOMAIN");
    if (!claims_pd) return std::nullopt;

    std::vector<std::string> pieces;
    // The bound includes the end position, so an empty list is read as one empty piece and
    // dropped. For "a|b", start runs 0, 2, 4 and the loop ends because 4 exceeds the size 3.
    for (std::size_t start = 0; start <= categories.size();) {
        std::size_t bar = categories.find('|', start);
        if (bar == std::string_view::npos) bar = categories.size();
        std::string_view piece = base::trim(categories.substr(start, bar - start));
        while (piece.starts_with("Category:")) piece.remove_prefix(9);
        if (!piece.empty()) pieces.push_back(base::ascii_lower(piece));
        start = bar + 1;
    }

    // All pieces are searched for this refusal before any is accepted, so it wins wherever it
    // stands in the list.
    for (const auto& piece : pieces)
        if (piece.starts_with("copyrighted in")) return fmt::format("public domain only in some countries ({})", piece);
    for (const auto& piece : pieces)
        if (is_worldwide_marker(piece) || starts_with_any(piece, federal_prefixes)) return std::nullopt;

    auto year = extract_year(date);
    if (!year) return not_established_note(", no date");
    // Reached only without a worldwide or federal category. A file dated 1910 is refused with a
    // known author and passes without one; 1890 passes and 1930 is refused in both cases.
    if (*year >= 1930 || (*year >= 1900 && author_known)) return not_established_note(fmt::format(", dated {}", *year));
    return std::nullopt;
}

bool is_youtube_licence_label(std::string_view licence) {
    std::string_view trimmed = base::trim(licence);
    if (trimmed.empty()) return false;
    return starts_with_any(base::ascii_upper(trimmed), youtube_labels);
}

}  // namespace qb::assets
