// The asset search: the one entry through which a production finds pictures and clips for its
// search queries. Signed in, the cloud stock search is asked first; then the free sources are
// asked directly on one scoped thread per source, query and kind, leaving out those the cloud
// already covered, and everything is merged, licence-checked, ranked and de-duplicated. Beside
// it: the archive photo search of a story's own time, the small candidate filters the searches
// share, the video platform's topic search, and the bodies of the commands `search_scene_assets`
// and `get_capabilities`.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "assets/archive_photos.hpp"
#include "assets/provider_query.hpp"
#include "base/error.hpp"

namespace qb::voice {
struct VoiceInfo;
}  // namespace qb::voice

namespace qb::assets {

// Receives one progress line at a time.
using SearchProgress = ArchiveLog;
// True for a provider id the local search may ask.
using ProviderFilter = std::function<bool(std::string_view provider)>;

// ---------------------------------------------------------------- the sources it calls

// One source search as the provider worker calls it.
using SourceSearch = std::function<Result<std::vector<AssetCandidate>>(const ProviderQuery& query)>;

// The source searches the asset search and the archive photo search reach, by what they are.
// The real sources are filled in from the start; tests replace any of them.
struct AssetSearchSources {
    SourceSearch pexels;
    SourceSearch pixabay;
    SourceSearch wikimedia;
    SourceSearch openverse;
    SourceSearch nasa;
    SourceSearch archive;
    SourceSearch youtube;
    // The archive photo search's own sources.
    std::function<Result<std::vector<ArchivePhoto>>(std::string_view query, std::size_t wanted, bool with_categories,
                                                    const ArchiveLog& log)>
        commons_files;
    std::function<Result<std::vector<ArchivePhoto>>(std::string_view query, std::uint32_t count)> loc_photos;
    // The modern stock search the archive photo worker asks (search_assets unless replaced).
    std::function<Result<std::vector<AssetCandidate>>(const AssetSearchRequest& request, const SearchProgress& log)>
        stock;
};

// A copy of the sources as they are now.
AssetSearchSources asset_search_sources();
// Changes the sources under their lock.
void update_asset_search_sources(const std::function<void(AssetSearchSources&)>& edit);
// The real sources, as the program starts with them.
AssetSearchSources default_asset_search_sources();

// ---------------------------------------------------------------- the search

// The queries both searches use: each trimmed and cut to its first 100 characters, empty ones
// dropped, at most the first 8 kept.
std::vector<std::string> clean_search_queries(const std::vector<std::string>& queries);

// The body of the cloud stock search, keys in this order: "kind" ("any", "video" or "image",
// anything else as "image"), "perProvider" (held within 1..20), "portrait", "queries".
nlohmann::json cloud_search_body(const AssetSearchRequest& request, const std::vector<std::string>& cleaned);

// False for pexels, pixabay, wikimedia and openverse when the cloud search succeeded.
bool skip_cloud_covered_provider(bool cloud_succeeded, std::string_view provider);

// One search of one source for one query and kind.
struct ProviderSearchJob {
    std::string provider;
    std::string query;
    bool video = false;  // clips; false: pictures
    bool operator==(const ProviderSearchJob&) const = default;
};

// The jobs of a local search in the order they run, walking the asset-source table: rows the
// filter refuses are skipped silently; rows with a key (and the video platform outside the
// mode "any") and cooling sources are skipped with their lines to `log`. The video platform gets
// a clip job for the first query only, and none while this thread excludes it.
std::vector<ProviderSearchJob> plan_provider_jobs(const AssetSearchRequest& request,
                                                  const std::vector<std::string>& cleaned, const ProviderFilter& filter,
                                                  const SearchProgress& log);

// The per-source limit: perProvider held within 1..40.
std::uint32_t per_source_limit(std::uint32_t per_provider);

// What one provider worker found.
struct ProviderSearchResult {
    ProviderSearchJob job;
    Result<std::vector<AssetCandidate>> found;
};

// The query a job's source receives: the per-source limit (one and a half times it, at most 40,
// for clip jobs of pexels and pixabay), the job's video flag, the request's portrait flag.
ProviderQuery provider_worker_query(const ProviderSearchJob& job, const AssetSearchRequest& request,
                                    std::uint32_t limit);
// Runs one job against its source; an unknown provider fails with Invalid "Unknown provider {}".
ProviderSearchResult search_provider_worker(const ProviderSearchJob& job, const AssetSearchRequest& request,
                                            std::uint32_t limit);

// The local search of the free sources: every job on a thread of its own, the results in job
// order with one line each, candidates on cooling hosts swept out, the licence gate ("Rejected
// {id} – {reason}"), ranking and de-duplication. Fails with Other "Search failed: ..." only
// when nothing was found and a source failed.
Result<std::vector<AssetCandidate>> search_asset_providers(const AssetSearchRequest& request, const SearchProgress& log,
                                                           const ProviderFilter& filter);

// The cloud stock search when signed in, then the free sources it did not cover, merged,
// ranked and de-duplicated.
Result<std::vector<AssetCandidate>> search_assets(const AssetSearchRequest& request, const SearchProgress& log);

// The video platform's excerpts for the production's topic (mode "any" only); never fails.
std::vector<AssetCandidate> search_youtube_topic_footage(std::string_view query, const SearchProgress& log);

// The scene asset search of the command: kind "any", 8 per provider, upright pictures, the
// progress to the application log.
Result<std::vector<AssetCandidate>> run_scene_asset_search(const std::vector<std::string>& queries);

// ---------------------------------------------------------------- candidate filters

// The candidates that pass the licence gate, in order.
std::vector<AssetCandidate> keep_licensed_candidates(std::vector<AssetCandidate> candidates);
// The candidates of the cloud that pass the licence gate and whose host is not cooling down;
// candidates of the user's own material and links that are not http(s) are never taken from
// the cloud.
std::vector<AssetCandidate> keep_usable_cloud_candidates(std::vector<AssetCandidate> candidates);
// Removes the candidates whose link's host is cooling down.
void drop_cooling_candidates(std::vector<AssetCandidate>& candidates);
// False for a blank query and for one whose full lower-case form is in `earlier`.
bool is_fresh_query(std::string_view query, const std::vector<std::string>& earlier);
// True when the test, the listed ids or the listed candidates already hold the id (exact bytes).
bool is_taken_candidate_id(std::string_view id, const std::function<bool(std::string_view)>& taken,
                           const std::vector<std::string>& picked, const std::vector<AssetCandidate>& found);
// The providers of the voices that need no key of the user's own, in list order.
std::vector<std::string> keyless_voice_providers(std::vector<voice::VoiceInfo> voices);

// One result per worker in start order, waiting for each in turn; a worker that ended by an
// exception gives Other "pool matcher thread panicked".
template <class T>
std::vector<Result<T>> join_pool_matchers(std::vector<std::future<Result<T>>> workers) {
    std::vector<Result<T>> results;
    results.reserve(workers.size());
    for (auto& worker : workers) {
        try {
            results.push_back(worker.get());
        } catch (...) {
            results.push_back(fail(AppError::other("pool matcher thread panicked")));
        }
    }
    return results;
}

// ---------------------------------------------------------------- archive photos

// Archive photographs for a scene: Commons on the calling thread, the Library of Congress,
// Openverse, NASA (when the topic fits) and modern stock (no known year, or 1990 and later) on
// one worker, merged, de-duplicated, screened against the story year and ordered best first.
// The log is called on the calling thread only. Fails with Other "Archive search failed: ..."
// when nothing was found and a source failed. A request of kind "video" goes to search_assets.
Result<std::vector<AssetCandidate>> search_archive_photos(const AssetSearchRequest& request,
                                                          std::string_view scene_text, const SearchProgress& log);

// What one archive source answered for one query, under its label ("loc 'tanks'").
struct ArchiveSourceResult {
    std::string label;
    Result<std::vector<ArchivePhoto>> found;
};

// The queries of an archive search: trimmed, cut to 100 characters, the first three non-empty.
std::vector<std::string> archive_working_queries(const std::vector<std::string>& queries);
// The Commons results (calling thread) and the worker's results.
std::pair<std::vector<ArchiveSourceResult>, std::vector<ArchiveSourceResult>> archive_search_fanout(
    const std::vector<std::string>& queries, std::uint32_t per_source, std::optional<int> story_year,
    const SearchProgress& log);
// The results of the Library of Congress, Openverse, NASA and stock for every query; never logs.
std::vector<ArchiveSourceResult> archive_photo_worker(const std::vector<std::string>& queries, std::uint32_t per_source,
                                                      std::optional<int> story_year);
// Removes repeated ids (the first stays) and photos whose host is cooling down.
void dedupe_archive_photos(std::vector<ArchivePhoto>& photos);
// A sink that passes on, indented by two spaces, only the lines about rate limits, errors,
// skipped sources and the summary.
SearchProgress archive_log_filter(SearchProgress inner);

// ---------------------------------------------------------------- capabilities and commands

// The capabilities report: "assets", "llm", "missing", "research" and "voices".
nlohmann::json collect_capabilities();

// Installs the bodies of `search_scene_assets` and `get_capabilities`.
void register_asset_search_commands();

}  // namespace qb::assets
