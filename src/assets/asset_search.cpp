// The asset search: the cloud stock search, then the free sources on scoped threads, merged,
// licence-checked, ranked and de-duplicated; the video platform's topic search; and the scene
// asset search of the command.
#include "assets/asset_search.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "assets/footage.hpp"
#include "assets/registry.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "http/http.hpp"
#include "jobs/jobs.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

namespace qb::assets {

namespace {

constexpr std::string_view search_log_target = "quillbay_lib::assets";
constexpr std::string_view cloud_search_path = "/v1/assets/search";
// Counted in characters, not bytes, and after trimming, so leading blanks use up none of the
// hundred.
constexpr std::size_t query_chars = 100;
constexpr std::size_t max_queries = 8;
constexpr std::uint32_t max_cloud_per_provider = 20;
constexpr std::uint32_t max_source_limit = 40;
constexpr std::uint32_t topic_clip_limit = 15;

// Returns a pointer into the given sources, which must outlive its use. Null means an unknown
// provider name; a known provider without a search gives a pointer to an empty function instead.
const SourceSearch* source_of(const AssetSearchSources& sources, std::string_view provider) {
    if (provider == "pexels") return &sources.pexels;
    if (provider == "pixabay") return &sources.pixabay;
    if (provider == "wikimedia") return &sources.wikimedia;
    if (provider == "openverse") return &sources.openverse;
    if (provider == "nasa") return &sources.nasa;
    if (provider == "archive") return &sources.archive;
    if (provider == "youtube") return &sources.youtube;
    return nullptr;
}

// The wanted kinds of a request's kind: (clips, pictures).
std::pair<bool, bool> wanted_kinds(std::string_view kind) {
    if (kind == "any") return {true, true};
    if (kind == "video") return {true, false};
    if (kind == "image" || kind.empty()) return {false, true};
    // An unknown kind wants neither clips nor pictures, so no search is planned for it.
    return {false, false};
}

// The candidates the cloud answered; any element that does not read empties the list.
std::vector<AssetCandidate> read_cloud_candidates(const nlohmann::json& reply) {
    // A reply of another shape reads as an empty list, not as an error.
    if (!reply.is_object()) return {};
    auto it = reply.find("candidates");
    if (it == reply.end() || !it->is_array()) return {};
    std::vector<AssetCandidate> candidates;
    for (const auto& element : *it) {
        auto read = production::asset_candidate_from_value(element);
        if (!read) return {};
        candidates.push_back(std::move(*read));
    }
    return candidates;
}

}  // namespace

std::vector<std::string> clean_search_queries(const std::vector<std::string>& queries) {
    std::vector<std::string> cleaned;
    for (const auto& query : queries) {
        auto kept = base::first_scalars(base::trim(query), query_chars);
        // Blank queries are skipped before the count, so they take none of the eight places. Order
        // and duplicates stay as given.
        if (kept.empty()) continue;
        cleaned.emplace_back(kept);
        if (cleaned.size() == max_queries) break;
    }
    return cleaned;
}

nlohmann::json cloud_search_body(const AssetSearchRequest& request, const std::vector<std::string>& cleaned) {
    const auto& kind = request.kind;
    // A request for 0 becomes 1 and one for 50 becomes 20.
    auto per_provider = std::clamp<std::uint32_t>(request.per_provider, 1, max_cloud_per_provider);
    nlohmann::ordered_json ordered;
    // An empty or unknown kind is sent as "image", so the body carries only the three kinds named
    // here.
    ordered["kind"] = kind == "any" || kind == "video" || kind == "image" ? kind : std::string("image");
    ordered["perProvider"] = per_provider;
    ordered["portrait"] = request.portrait;
    ordered["queries"] = cleaned;
    // The keys above are already in ascending order, so the plain form writes them alike.
    return nlohmann::json::parse(ordered.dump());
}

// True means that the provider is searched, because the result serves as a ProviderFilter. After a
// cloud success "nasa" gives true and "pexels" false; after a failure every provider gives true.
bool skip_cloud_covered_provider(bool cloud_succeeded, std::string_view provider) {
    if (!cloud_succeeded) return true;
    return provider != "pexels" && provider != "pixabay" && provider != "wikimedia" && provider != "openverse";
}

// Raises 0 to 1 and lowers 100 to 40.
std::uint32_t per_source_limit(std::uint32_t per_provider) {
    return std::clamp<std::uint32_t>(per_provider, 1, max_source_limit);
}

std::vector<ProviderSearchJob> plan_provider_jobs(const AssetSearchRequest& request,
                                                  const std::vector<std::string>& cleaned, const ProviderFilter& filter,
                                                  const SearchProgress& log) {
    // Plans one job per source, query and kind. With three queries and the kind "any", a source
    // offering clips and pictures gets six jobs, unless the topic gate drops some.
    auto [clips, pictures] = wanted_kinds(request.kind);
    bool platform_off = video_platform_excluded();
    std::vector<ProviderSearchJob> jobs;
    for (const auto& row : asset_sources) {
        // A source the filter leaves out is passed over silently; the reasons below are logged
        // once per source, not once per query.
        if (filter && !filter(row.id)) continue;
        bool youtube = row.id == "youtube";
        // A source that needs a key is left out, except youtube while the footage mode is "any".
        if (row.key_name && (!youtube || youtube_footage_mode() != "any")) {
            log(fmt::format("{}: skipped – API key missing", row.id));
            continue;
        }
        if (http::host_in_cooldown(row.id)) {
            log(fmt::format("{}: temporarily skipped (rate limit exceeded)", row.id));
            continue;
        }
        for (std::size_t q = 0; q < cleaned.size(); ++q) {
            const auto& query = cleaned[q];
            // The video platform is asked for the first query only, and not at all while it is
            // excluded.
            if (youtube && (platform_off || q > 0)) continue;
            // The gate looks at each query by itself, so a source may be searched for one query
            // and not for the next.
            if (row.topic_gated && !provider_fits_topic(row.id, query)) continue;
            if (clips && row.video) jobs.push_back({std::string(row.id), query, true});
            if (pictures && row.image) jobs.push_back({std::string(row.id), query, false});
        }
    }
    return jobs;
}

ProviderQuery provider_worker_query(const ProviderSearchJob& job, const AssetSearchRequest& request,
                                    std::uint32_t limit) {
    // Clips from these two are asked for in half as many again: 8 becomes 12, while 30 would
    // become 45 and is held at 40.
    if (job.video && (job.provider == "pexels" || job.provider == "pixabay"))
        limit = std::min<std::uint32_t>(limit * 3 / 2, max_source_limit);
    return {job.query, limit, job.video, request.portrait};
}

ProviderSearchResult search_provider_worker(const ProviderSearchJob& job, const AssetSearchRequest& request,
                                            std::uint32_t limit) {
    auto sources = asset_search_sources();
    const auto* source = source_of(sources, job.provider);
    if (!source) return {job, fail(AppError::invalid(fmt::format("Unknown provider {}", job.provider)))};
    // A known provider without a search behind it. Calling the empty function would throw, so it
    // becomes an ordinary error that the caller logs beside the other sources' results.
    if (!*source) {
        auto name = job.provider == "youtube" ? std::string("YouTube") : job.provider;
        return {job, fail(AppError::other(fmt::format("{} search is not available in this build.", name)))};
    }
    return {job, (*source)(provider_worker_query(job, request, limit))};
}

Result<std::vector<AssetCandidate>> search_asset_providers(const AssetSearchRequest& request, const SearchProgress& log,
                                                           const ProviderFilter& filter) {
    // Cleaned here as well, since this search can be called directly; a list that is already clean
    // passes unchanged.
    auto cleaned = clean_search_queries(request.queries);
    if (cleaned.empty()) return fail(AppError::invalid("Search query is missing."));
    // A job that has met a failed name lookup has no network to search.
    if (http::skip_search_without_network(log)) return fail(AppError::other("Search failed: no network"));
    if (platform::thread_cancel_requested()) return fail(AppError::cancelled());
    auto limit = per_source_limit(request.per_provider);
    auto jobs = plan_provider_jobs(request, cleaned, filter, log);

    // One scoped worker per job, all started before the first is joined; each owns its slot.
    std::vector<std::optional<ProviderSearchResult>> results(jobs.size());
    {
        // Read on the calling thread, because the workers do not have this context by themselves.
        // Each one sets it again through CurrentJobScope.
        const auto* job_context = jobs::current_job();
        // std::jthread joins when it is destroyed, so the end of this block waits for every
        // worker. Only after that may the results be read, and the locals captured by reference
        // outlive the threads.
        std::vector<std::jthread> workers;
        workers.reserve(jobs.size());
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            // No search is started once the job is cancelled.
            if (platform::thread_cancel_requested()) break;
            auto work = [&, i] {
                jobs::CurrentJobScope scope(job_context);
                // An exception that leaves a thread's function ends the whole program, so each one
                // is turned into that job's error.
                try {
                    results[i] = search_provider_worker(jobs[i], request, limit);
                } catch (const std::exception& e) {
                    results[i] = ProviderSearchResult{
                        jobs[i], fail(AppError::other(fmt::format("the search stopped unexpectedly ({})", e.what())))};
                } catch (...) {
                    results[i] =
                        ProviderSearchResult{jobs[i], fail(AppError::other("the search stopped unexpectedly"))};
                }
            };
            try {
                workers.emplace_back(work);
            } catch (const std::system_error&) {
                // No thread to be had: this job runs here instead.
                work();
            }
        }
    }

    // A cancelled search is no search that found nothing: its errors and its empty slots are
    // the cancel's, not the sources'.
    if (platform::thread_cancel_requested()) return fail(AppError::cancelled());
    std::vector<AssetCandidate> collected;
    std::vector<std::string> failures;
    for (auto& slot : results) {
        // Reading the slot relies on the cancel check above: a cancel is the only thing that ends
        // the starting loop early and leaves slots empty. Results are taken in the planned order,
        // not in the order the workers finished.
        auto& [job, found] = *slot;
        std::string_view label = job.video ? "video" : "foto";
        if (found) {
            log(fmt::format("{} ({}) '{}': {} results", job.provider, label, job.query, found->size()));
            for (auto& candidate : *found) collected.push_back(std::move(candidate));
        } else {
            auto text = found.error().display();
            log(fmt::format("{} ({}) '{}': error – {}", job.provider, label, job.query, text));
            failures.push_back(fmt::format("{}: {}", job.provider, text));
        }
    }
    // Counted before anything is dropped, so the closing log line also covers candidates lost to a
    // cooldown or to the licence check.
    auto found_total = collected.size();
    // A host that began to cool down while the workers ran loses everything found on it.
    drop_cooling_candidates(collected);

    std::vector<AssetCandidate> licensed;
    for (auto& candidate : collected) {
        if (auto reason = check_asset_licence(candidate)) {
            log(fmt::format("Rejected {} – {}", candidate.id, *reason));
            continue;
        }
        licensed.push_back(std::move(candidate));
    }
    auto final_list = dedupe_asset_candidates(rank_asset_candidates(std::move(licensed), cleaned));
    log(fmt::format("{} found in total, {} after licence check and deduplication", found_total, final_list.size()));
    // Failed sources make the search fail only when nothing is left to show. With candidates in
    // hand they are merely logged, and an empty list without failures is a valid answer.
    if (final_list.empty() && !failures.empty())
        return fail(AppError::other(fmt::format("Search failed: {}", fmt::join(failures, "; "))));
    return final_list;
}

Result<std::vector<AssetCandidate>> search_assets(const AssetSearchRequest& request, const SearchProgress& log) {
    auto settings = settings::load_settings_global();
    // The cloud is asked for a session only once the settings have loaded. Without a signed-in
    // session every source is open to the direct search.
    auto session = settings ? cloud::cloud_session() : nullptr;
    if (!session || !session->is_signed_in())
        return search_asset_providers(request, log, [](std::string_view) { return true; });

    auto cleaned = clean_search_queries(request.queries);
    if (cleaned.empty()) return fail(AppError::invalid("Search query is missing."));
    auto body = cloud_search_body(request, cleaned);

    std::vector<AssetCandidate> cloud_list;
    bool cloud_succeeded = false;
    // The lambda gives TRY a function of its own to return from: a failed key ends up in reply and
    // leads to the free sources, instead of ending the whole search.
    auto reply = [&]() -> Result<nlohmann::json> {
        auto key = TRY(cloud::make_idempotency_key(cloud_search_path, body));
        return cloud::request_cloud_api(*session, "POST", cloud_search_path, &body, key);
    }();
    if (reply) {
        // Any answered request counts as a success, even one whose list is empty, and the sources
        // the cloud covers are then not searched again here.
        cloud_list = keep_usable_cloud_candidates(read_cloud_candidates(*reply));
        cloud_succeeded = true;
        log(fmt::format("ORVANTE Cloud: {} footage candidates", cloud_list.size()));
    } else {
        // A cancel must not be taken for a cloud failure, or the search would go on with the free
        // sources after the user had stopped it.
        if (reply.error().kind() == ErrorKind::Cancelled || platform::thread_cancel_requested())
            return fail(AppError::cancelled());
        log(fmt::format("ORVANTE Cloud footage search failed ({}) – searching the free sources directly",
                        reply.error().display()));
    }
    if (platform::thread_cancel_requested()) return fail(AppError::cancelled());

    auto local = search_asset_providers(request, log, [cloud_succeeded](std::string_view id) {
        return skip_cloud_covered_provider(cloud_succeeded, id);
    });
    auto merged = std::move(cloud_list);
    // Cloud candidates make up for a failure of the free sources, which is then only logged. With
    // nothing from the cloud, or after a cancel, the error is returned.
    if (local) {
        for (auto& candidate : *local) merged.push_back(std::move(candidate));
    } else if (merged.empty() || local.error().kind() == ErrorKind::Cancelled) {
        return fail(std::move(local).error());
    } else {
        log(fmt::format("Free sources: {}", local.error().display()));
    }
    // The local list comes back ranked, but the cloud's candidates stand before it in merged, so
    // the whole is ranked again and duplicates across both are removed.
    return dedupe_asset_candidates(rank_asset_candidates(std::move(merged), cleaned));
}

std::vector<AssetCandidate> search_youtube_topic_footage(std::string_view query, const SearchProgress& log) {
    // An extra that never fails its caller: a wrong mode, a blank query, a cooldown and a failed
    // search all end in an empty list, and only the last is logged.
    if (youtube_footage_mode() != "any") return {};
    auto trimmed = base::trim(query);
    if (trimmed.empty() || http::host_in_cooldown("youtube")) return {};
    auto sources = asset_search_sources();
    auto found = sources.youtube(ProviderQuery{std::string(trimmed), topic_clip_limit, true, false});
    if (!found) {
        log(fmt::format("YouTube topic search skipped – {}", found.error().display()));
        return {};
    }
    // This path does not go through search_asset_providers, so the licence filter has to be
    // applied here.
    auto kept = keep_licensed_candidates(std::move(*found));
    log(fmt::format("YouTube ({}) topic '{}': {} segments", youtube_footage_mode(), query, kept.size()));
    return kept;
}

Result<std::vector<AssetCandidate>> run_scene_asset_search(const std::vector<std::string>& queries) {
    // Asks for clips and pictures alike, eight per source and in portrait form. Progress goes to
    // the log, since no job is passed in to report to.
    return search_assets(AssetSearchRequest{queries, "any", 8, true},
                         [](std::string_view line) { log::info(search_log_target, "{}", line); });
}

}  // namespace qb::assets
