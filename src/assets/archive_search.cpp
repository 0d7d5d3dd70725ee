// The archive photo search: Commons on the calling thread, the other archives on one worker,
// the finds merged, de-duplicated and screened against the story's year.
#include "assets/asset_search.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "assets/picture_sources.hpp"
#include "assets/registry.hpp"
#include "base/text.hpp"
#include "http/http.hpp"
#include "jobs/jobs.hpp"
#include "platform/platform.hpp"

namespace qb::assets {

namespace {

constexpr std::size_t archive_query_chars = 100;
constexpr std::size_t archive_max_queries = 3;
// With three working queries, the first two pass true to `commons_files` and the third passes
// false.
constexpr std::size_t commons_category_queries = 2;
// The comparison includes the year itself: a story of 1989 skips the stock search, while one of
// 1990 or of no known year asks it.
constexpr int modern_stock_from_year = 1990;

// Stands in for the log when the worker asks the stock search, so the caller's log is not handed
// to the worker thread.
void archive_discard(std::string_view) {}

// The story's year: the first year of the queries, else of the scene text.
std::optional<int> story_year_of(const std::vector<std::string>& queries, std::string_view scene_text) {
    // Any query with a year beats the scene text: queries "old harbour" and "harbour 1936" with
    // the text "In 1912" give 1936.
    for (const auto& query : queries)
        if (auto year = extract_year(query)) return year;
    return extract_year(scene_text);
}

std::vector<ArchivePhoto> as_archive_photos(std::vector<AssetCandidate> candidates) {
    std::vector<ArchivePhoto> photos;
    photos.reserve(candidates.size());
    for (auto& candidate : candidates) photos.push_back(archive_photo_from_candidate(std::move(candidate)));
    return photos;
}

// An error passes through unchanged, so a failed source still gets its labelled entry and can be
// reported after the merge.
Result<std::vector<ArchivePhoto>> as_archive_result(Result<std::vector<AssetCandidate>> found) {
    if (!found) return fail(std::move(found).error());
    return as_archive_photos(std::move(*found));
}

std::string labelled(std::string_view source, std::string_view query) { return fmt::format("{} '{}'", source, query); }

}  // namespace

// Blank queries are skipped before counting, so they do not use up a place: " ", "a", "b", "c",
// "d" gives "a", "b", "c". Order is kept and repeated queries are not merged.
std::vector<std::string> archive_working_queries(const std::vector<std::string>& queries) {
    std::vector<std::string> working;
    for (const auto& query : queries) {
        auto kept = base::first_scalars(base::trim(query), archive_query_chars);
        if (kept.empty()) continue;
        working.emplace_back(kept);
        if (working.size() == archive_max_queries) break;
    }
    return working;
}

std::vector<ArchiveSourceResult> archive_photo_worker(const std::vector<std::string>& queries, std::uint32_t per_source,
                                                      std::optional<int> story_year) {
    auto sources = asset_search_sources();
    // A source that is not registered gives an ordinary failed entry, reported like a search that
    // went wrong.
    auto missing = [](std::string_view what) {
        return fail(AppError::other(fmt::format("{} is not available in this build.", what)));
    };
    std::vector<ArchiveSourceResult> results;
    // The job's cancel is looked at before every search: a cancelled run sends no more of them.
    for (const auto& query : queries) {
        if (platform::thread_cancel_requested()) break;
        results.push_back({labelled("loc", query), sources.loc_photos ? sources.loc_photos(query, per_source)
                                                                      : missing("Library of Congress")});
        ProviderQuery picture{query, per_source, false, false};
        if (platform::thread_cancel_requested()) break;
        // During a cooldown Openverse gets no entry at all, so the skip counts neither as a find
        // nor as an error.
        if (!http::host_in_cooldown("openverse")) {
            auto found = sources.openverse ? sources.openverse(picture) : missing("Openverse");
            if (found) {
                // Commons files that Openverse lists come through Commons itself, with their checks.
                std::erase_if(*found, [](const AssetCandidate& c) {
                    return c.author && std::string_view(*c.author).ends_with("(wikimedia)");
                });
            }
            results.push_back({labelled("openverse", query), as_archive_result(std::move(found))});
        }
        if (platform::thread_cancel_requested()) break;
        if (provider_fits_topic("nasa", query)) {
            results.push_back(
                {labelled("nasa", query), as_archive_result(sources.nasa ? sources.nasa(picture) : missing("NASA"))});
        }
        if (platform::thread_cancel_requested()) break;
        if (!story_year || *story_year >= modern_stock_from_year) {
            auto found = sources.stock ? sources.stock(AssetSearchRequest{{query}, "image", 4, false}, archive_discard)
                                       : missing("The stock search");
            results.push_back({labelled("stock", query), as_archive_result(std::move(found))});
        }
    }
    return results;
}

// Both result lists are local and the worker writes its list through a reference, so the thread
// must have ended before the lists are read or returned. The inner block sees to that: Commons is
// searched inside it, and the end of the block joins the worker.
std::pair<std::vector<ArchiveSourceResult>, std::vector<ArchiveSourceResult>> archive_search_fanout(
    const std::vector<std::string>& queries, std::uint32_t per_source, std::optional<int> story_year,
    const SearchProgress& log) {
    std::vector<ArchiveSourceResult> worker_results;
    bool worker_done = false;
    // The capture reads the current job on the calling thread; the scope then sets that job for
    // whichever thread runs `work`, so the cancel checks in `archive_photo_worker` have a job to
    // look at.
    auto work = [&, job = jobs::current_job()] {
        jobs::CurrentJobScope scope(job);
        try {
            worker_results = archive_photo_worker(queries, per_source, story_year);
        } catch (...) {
            // A worker that broke down loses only its own results.
            worker_results.clear();
        }
        // Set after a caught exception too, so a worker that broke down is not run again below;
        // only a thread that never started leaves it false.
        worker_done = true;
    };
    std::vector<ArchiveSourceResult> commons_results;
    {
        // The destructor of `std::jthread` joins, also when an exception leaves the Commons loop.
        // Because of that join, `worker_results` and the plain bool `worker_done` need no lock.
        std::jthread worker;
        try {
            worker = std::jthread(work);
        } catch (const std::system_error&) {
            // Without a thread the worker's sources are asked here, after Commons.
        }
        auto sources = asset_search_sources();
        for (std::size_t i = 0; i < queries.size(); ++i) {
            if (platform::thread_cancel_requested() || http::host_in_cooldown("wikimedia")) break;
            // Commons is asked for twice the share of the other sources: a `per_source` of 20
            // requests 40 files.
            auto found = sources.commons_files
                             ? sources.commons_files(queries[i], 2 * static_cast<std::size_t>(per_source),
                                                     i < commons_category_queries, log)
                             : Result<std::vector<ArchivePhoto>>(
                                   fail(AppError::other("Wikimedia Commons is not available in this build.")));
            commons_results.push_back({labelled("wikimedia", queries[i]), std::move(found)});
        }
    }
    // Reached with `worker_done` still false only when no thread could be started; the same work
    // then runs here, one source after the other.
    if (!worker_done && !platform::thread_cancel_requested()) work();
    return {std::move(commons_results), std::move(worker_results)};
}

// The first photo of an id stays and later ones go, so the order of the list decides which
// source's copy survives. Photos whose file lies on a host in cooldown are dropped as well.
void dedupe_archive_photos(std::vector<ArchivePhoto>& photos) {
    std::set<std::string, std::less<>> seen;
    std::erase_if(photos, [&](const ArchivePhoto& photo) {
        if (!seen.insert(photo.candidate.id).second) return true;
        return http::host_in_cooldown(http::url_host_key(photo.candidate.url));
    });
}

// Thins the log for a caller that wants only the outcome and the trouble. The marks are lower case
// and so is the compared copy, but the line is passed on as written, indented by two blanks.
// "Archive photos: 12 found, 5 usable (year 1936)" gets through, while "Archive loc 'harbour': 7
// results" does not.
SearchProgress archive_log_filter(SearchProgress inner) {
    return [inner = std::move(inner)](std::string_view line) {
        auto lower = base::to_lower(line);
        for (std::string_view mark : {"rate limit", "error", "archive photos:", "temporarily skipped"}) {
            if (lower.find(mark) != std::string::npos) {
                inner(fmt::format("  {}", line));
                return;
            }
        }
    };
}

Result<std::vector<AssetCandidate>> search_archive_photos(const AssetSearchRequest& request,
                                                          std::string_view scene_text, const SearchProgress& log) {
    if (platform::thread_cancel_requested()) return fail(AppError::cancelled());
    // Looks through all the queries as given, before they are cut down to three, so a year in the
    // fifth one still counts.
    auto story_year = story_year_of(request.queries, scene_text);
    // Videos come from the stock search alone, with the request passed on whole; they skip the
    // query clean-up and the de-duplication but go through the same screening.
    if (request.kind == "video") {
        auto sources = asset_search_sources();
        if (!sources.stock) return fail(AppError::other("The stock search is not available in this build."));
        auto found = TRY(sources.stock(request, log));
        return mark_period_artwork(as_archive_photos(std::move(found)), story_year, log);
    }
    auto queries = archive_working_queries(request.queries);
    if (queries.empty()) return fail(AppError::invalid("Search query is missing."));
    if (http::skip_search_without_network(log)) return fail(AppError::other("Archive search failed: no network"));
    // Held within 4 to 20: a request for 0 becomes 4, 12 stays 12 and 50 becomes 20.
    auto per_source = std::clamp<std::uint32_t>(request.per_provider, 4, 20);
    auto [commons_results, worker_results] = archive_search_fanout(queries, per_source, story_year, log);
    // A cancelled search found nothing only because it was stopped: no list to judge.
    if (platform::thread_cancel_requested()) return fail(AppError::cancelled());

    std::vector<ArchivePhoto> photos;
    std::vector<std::string> errors;
    // Commons goes first, so `dedupe_archive_photos` keeps its copy when another archive returns
    // the same id.
    for (auto* list : {&commons_results, &worker_results}) {
        for (auto& [label, found] : *list) {
            if (found) {
                log(fmt::format("Archive {}: {} results", label, found->size()));
                for (auto& photo : *found) photos.push_back(std::move(photo));
            } else {
                auto text = found.error().display();
                log(fmt::format("Archive {}: error – {}", label, text));
                errors.push_back(std::move(text));
            }
        }
    }
    // Counted before duplicates go and before the list is moved into the screening; the summary
    // line and the failure test below both need the raw number.
    auto found_count = photos.size();
    dedupe_archive_photos(photos);
    auto usable = mark_period_artwork(std::move(photos), story_year, log);
    log(fmt::format("Archive photos: {} found, {} usable (year {})", found_count, usable.size(),
                    story_year ? std::to_string(*story_year) : std::string("?")));
    // One failed source does not fail the search. The collected errors are returned only when no
    // source found anything; finds that were all screened out, or searches that came back empty
    // without an error, give an empty list as a success.
    if (usable.empty() && found_count == 0 && !errors.empty())
        return fail(AppError::other(fmt::format("Archive search failed: {}", fmt::join(errors, "; "))));
    return usable;
}

}  // namespace qb::assets
