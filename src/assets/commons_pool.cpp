// Commons searched the two ways an archive query needs: the members of categories whose titles
// carry the query's words, and the full-text file search; and the category pool that one
// production fetches once and shares among its scenes.
#include "assets/commons.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace qb::assets {

namespace {

// Lower bound of a request: some files fall to the licence and type checks, so even a wish for one
// photo asks for several.
constexpr std::size_t commons_min_files = 4;
constexpr std::size_t commons_max_files = 40;
// Limits the categories kept per search and also the number the pool reads.
constexpr std::size_t commons_max_categories = 2;
// A query with fewer significant words needs only as many as it has.
constexpr std::size_t commons_category_words_needed = 2;
// Asked for per category whatever a scene wants, because the pool serves all scenes of a
// production.
constexpr std::string_view commons_pool_members = "50";

// Generator part for commons_imageinfo_params. The title must carry its "Category:" prefix, as the
// category search delivers it, and the type "file" leaves out subcategories and pages.
QueryParams category_members(const std::string& title, std::string limit) {
    return {{"generator", "categorymembers"}, {"gcmtitle", title}, {"gcmtype", "file"}, {"gcmlimit", std::move(limit)}};
}

}  // namespace

// Clamps into 4 to 40: a wish for 0 gives "4", 12 gives "12" and 100 gives "40".
std::string commons_limit_text(std::size_t wanted) {
    return std::to_string(std::clamp(wanted, commons_min_files, commons_max_files));
}

// Searches namespace 14, the categories, and keeps at most two titles in the order of the hits.
// Five are requested so that some can fail the word and picture checks. The titles keep their
// prefix, ready for category_members.
Result<std::vector<std::string>> search_commons_categories(std::string_view query) {
    auto answer = TRY(commons_request({{"action", "query"},
                                       {"format", "json"},
                                       {"formatversion", "2"},
                                       {"list", "search"},
                                       {"srsearch", std::string(query)},
                                       {"srnamespace", "14"},
                                       {"srlimit", "5"}}));
    auto wanted = significant_words(query);
    // A query with one significant word needs that one in the title. With none the need is 0, and
    // the word check lets each hit through.
    auto need = std::min(commons_category_words_needed, wanted.size());

    std::vector<std::string> kept;
    // A refusal by the API arrives as a successful answer without usable hits and ends here as an
    // empty list. The check for "query" comes before the subscript, which would insert a missing
    // key.
    if (!answer.is_object() || !answer.contains("query") || !answer["query"].is_object()) return kept;
    const auto& query_part = answer["query"];
    auto hits = query_part.find("search");
    if (hits == query_part.end() || !hits->is_array()) return kept;
    for (const auto& hit : *hits) {
        if (!hit.is_object() || !hit.contains("title") || !hit["title"].is_string()) continue;
        const auto& title = hit["title"].get_ref<const std::string&>();
        auto words = text_words(title);
        // Counts the wanted words that occur as whole words in the title. With "harbour", "bridge"
        // and "storm" wanted, a title holding the first two reaches 2 and passes.
        auto count = std::count_if(wanted.begin(), wanted.end(), [&](const std::string& w) {
            return std::find(words.begin(), words.end(), w) != words.end();
        });
        auto kind = picture_text_class(title);
        if (static_cast<std::size_t>(count) < need || (kind != PictureKind::Photo && kind != PictureKind::Artwork))
            continue;
        kept.push_back(title);
        if (kept.size() == commons_max_categories) break;
    }
    return kept;
}

// Puts the category photos first and the file search hits after them, so callers see the category
// matches earlier. The limit applies to each request, so the combined list can be longer than the
// wanted number.
Result<std::vector<ArchivePhoto>> search_commons_files(std::string_view query, std::size_t wanted, bool with_categories,
                                                       const ArchiveLog& log) {
    auto limit = commons_limit_text(wanted);
    std::vector<ArchivePhoto> found;
    if (with_categories) {
        // The category path only adds to the file search: when it fails, the search goes on without it.
        auto categories = search_commons_categories(query);
        // A failed category search becomes an empty list, so the loop does nothing and no line is
        // logged.
        for (const auto& title : categories ? *categories : std::vector<std::string>{}) {
            auto members = fetch_commons_imageinfo(category_members(title, limit), query, log);
            if (!members) {
                if (log) log(fmt::format("{} {}: {}", commons_label, title, members.error().display()));
                // One category that cannot be read does not keep the next from being tried.
                continue;
            }
            if (log) log(fmt::format("{} {}: {} files", commons_label, title, members->size()));
            std::move(members->begin(), members->end(), std::back_inserter(found));
        }
    }

    auto hits = fetch_commons_imageinfo({{"generator", "search"},
                                         {"gsrsearch", fmt::format("{} filetype:bitmap", query)},
                                         {"gsrnamespace", "6"},
                                         {"gsrlimit", limit}},
                                        query, log);
    if (!hits) {
        // The category photos already found stay usable; losing them to a failed second
        // request would leave the scene without the best matches it had.
        if (found.empty()) return fail(hits.error());
        if (log) log(fmt::format("{} {}: {}", commons_label, query, hits.error().display()));
        return found;
    }
    // Seeded with the category photos, so a file found both ways stays once, at its earlier place;
    // insert reports false for an id already present.
    std::unordered_set<std::string> ids;
    for (const auto& photo : found) ids.insert(photo.candidate.id);
    for (auto& photo : *hits)
        if (ids.insert(photo.candidate.id).second) found.push_back(std::move(photo));
    return found;
}

// Has no error result: failures go to the log and leave the pool smaller or empty. The queries
// supply categories, their files are gathered without duplicates, and what passes the
// classification is ordered by rank.
std::vector<AssetCandidate> search_commons_category_pool(const std::vector<std::string>& queries,
                                                         std::optional<int> story_year, const ArchiveLog& log) {
    auto say = [&](const std::string& line) {
        if (log) log(line);
    };
    std::vector<std::string> categories;
    for (const auto& raw : queries) {
        auto query = base::trim(raw);
        if (query.empty()) continue;
        auto titles = search_commons_categories(query);
        if (!titles) {
            // A failed search does not end the loop; the next query still gets its chance.
            say(fmt::format("Archive pool: category search failed ({})", titles.error().display()));
        } else {
            for (auto& title : *titles)
                if (std::find(categories.begin(), categories.end(), title) == categories.end())
                    categories.push_back(std::move(title));
        }
        // Queries are tried in the given order and the first that yields a category ends the
        // search, so later ones act only as fallbacks.
        if (!categories.empty()) break;
    }

    std::vector<ArchivePhoto> pool;
    std::unordered_set<std::string> ids;
    std::string first_query = queries.empty() ? std::string() : queries.front();
    for (std::size_t i = 0; i < categories.size() && i < commons_max_categories; ++i) {
        const auto& title = categories[i];
        // The log passed along does nothing, so single rejected files are not reported for the
        // pool; the summary at the end covers them.
        auto members = fetch_commons_imageinfo(category_members(title, std::string(commons_pool_members)), first_query,
                                               [](std::string_view) {});
        if (!members) {
            say(fmt::format("Archive pool {}: {}", title, members.error().display()));
            continue;
        }
        // "Category:" is 9 characters long; the bare name is what each candidate gets as its
        // query, in place of the first query used for fetching.
        std::string name = title.starts_with("Category:") ? title.substr(9) : title;
        for (auto& photo : *members) {
            // A file in both categories belongs to the one read first.
            if (!ids.insert(photo.candidate.id).second) continue;
            photo.candidate.query = name;
            pool.push_back(std::move(photo));
        }
    }

    // Counted before the classification, so the summary can set files found against photos usable.
    auto files = pool.size();
    std::vector<std::pair<int, AssetCandidate>> kept;
    for (auto& photo : pool) {
        // Runs before the title is extended and the candidate moved out, so the verdict rests on
        // the photo as it was read.
        auto verdict = classify_not_a_photograph(photo, story_year);
        if (!verdict.keep) continue;
        auto& title = photo.candidate.title;
        // With the year 1932, "Harbour" becomes "Harbour (1932)", while "Harbour in 1932" stays as
        // it is. Photos without a title get none.
        if (photo.year && title && title->find(std::to_string(*photo.year)) == std::string::npos)
            *title += fmt::format(" ({})", *photo.year);
        kept.emplace_back(verdict.rank, std::move(photo.candidate));
    }
    // Lower ranks come first; within a rank the photos keep the order of categories and pages.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AssetCandidate> out;
    for (auto& [rank, candidate] : kept)
        if (candidate.thumb_url) out.push_back(std::move(candidate));

    // Without any category there is no summary line; failed searches have been logged above.
    if (!categories.empty())
        say(fmt::format("Archive pool: {} – {} files, {} usable photos (shared by all scenes, fetched once)",
                        fmt::join(categories, ", "), files, out.size()));
    return out;
}

}  // namespace qb::assets
