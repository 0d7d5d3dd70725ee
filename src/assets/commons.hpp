// Wikimedia Commons as an archive source: the MediaWiki requests with their one-hour answer
// cache, the file information of a generator's pages read into archive photos, the preview
// address of a file, the category search, the file search of one query and the category pool
// a production shares among its scenes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "assets/archive_photos.hpp"
#include "base/error.hpp"

namespace qb::http {
class Response;
}

namespace qb::assets {

// The query of one MediaWiki request: (key, value) pairs, sent form-encoded in this order.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------- requests and the answer cache

// The label of every Commons error text ("Wikimedia: network error – ...").
inline constexpr std::string_view commons_label = "Wikimedia";
// How long a stored answer stands for a new request.
inline constexpr std::chrono::seconds commons_cache_lifetime{3600};
// The time limit of one Commons request.
inline constexpr std::chrono::seconds commons_request_limit{25};

// The cache key of a query: every pair as "key=value", sorted bytewise and joined by "&", so
// that the order of the pairs does not make two entries of one query. Letter case is kept:
// "Category:Prague Spring" and "Category:Prague spring" are two questions.
std::string commons_cache_key(const QueryParams& params);

// Answers of Commons by cache key, each kept for an hour on the HTTP layer's clock. Safe for
// many threads; its lock is held for a lookup or a store, never over a request.
class CommonsResponseCache {
public:
    CommonsResponseCache();
    ~CommonsResponseCache();
    CommonsResponseCache(const CommonsResponseCache&) = delete;
    CommonsResponseCache& operator=(const CommonsResponseCache&) = delete;

    // A copy of the answer stored under `key` when it is younger than an hour at `now`.
    std::optional<nlohmann::json> lookup(const std::string& key, std::chrono::steady_clock::time_point now) const;
    // Stores `answer` under `key` at `now`, replacing an older entry of the key. At 401 entries
    // or more the stale ones go first; when more than 400 are still left, all of them go.
    void store(const std::string& key, const nlohmann::json& answer, std::chrono::steady_clock::time_point now);
    std::size_t size() const;
    void clear();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The process-wide cache that commons_request uses (tests empty it between cases).
CommonsResponseCache& commons_response_cache();

// The request builder: a GET of the Commons API endpoint with `params` as its query, labelled
// "Wikimedia", limited to `time_limit` (25 s unless given; none leaves the client's own limits).
Result<http::Response> commons_api_request(
    const QueryParams& params,
    std::optional<std::chrono::milliseconds> time_limit = std::chrono::milliseconds(commons_request_limit));

// The body of one Commons API GET of exactly `params`, paced and back-off-aware, with the error
// texts of commons_request; no cache.
Result<std::string> commons_api_body(const QueryParams& params, std::optional<std::chrono::milliseconds> time_limit);

// One Commons API query: answered from the cache within the hour, else sent paced and
// back-off-aware (with "maxlag"=5 added, which the cache key never holds) and stored. A
// MediaWiki error answer (a top-level "error") is returned but not stored. Fails with Other:
// "Wikimedia: rate limit exceeded – try again in a moment." for every rate-limit outcome, the
// status text for a status outside 200-299, "Wikimedia: network error – ..." when nothing
// readable came back.
Result<nlohmann::json> commons_request(const QueryParams& params);

// ---------------------------------------------------------------- file information

// The text of one extended-metadata entry: a string value, or the compact JSON of any other
// non-null value, cleaned by decode_html_entities; empty when the entry or its value is missing.
std::string commons_meta_text(const nlohmann::json& extmetadata, std::string_view name);

// The address of a 500-pixel-wide preview: a scaled rendition's address with its width
// replaced; the full-size file itself when it is narrow or small; the thumbnail path of an
// upload address (TIFF scans through their "lossy-page1" JPEG); otherwise none.
std::optional<std::string> commons_thumbnail_url(std::string_view chosen_url, std::string_view full_url,
                                                 std::uint64_t full_width, std::optional<std::uint64_t> file_size);

// The query of a file information request: the fixed pairs, then the caller's generator pairs.
QueryParams commons_imageinfo_params(const QueryParams& generator);

// The usable photographs of a file information answer (format version 2), pages in generator
// order with pages without an index last. Files that are not bitmaps, lack a size, are
// non-free or not known to be free worldwide are left out, the last two with a line to `log`.
// The answer is read leniently: a missing key or one of another type is simply absent.
std::vector<ArchivePhoto> read_commons_imageinfo(const nlohmann::json& answer, std::string_view query,
                                                 const ArchiveLog& log);

// The file information of the pages that `generator` (four pairs) selects, as archive photos
// whose candidates carry `query`; fails with the error of commons_request.
Result<std::vector<ArchivePhoto>> fetch_commons_imageinfo(const QueryParams& generator, std::string_view query,
                                                          const ArchiveLog& log);

// ---------------------------------------------------------------- categories, file search, pool

// The file count asked of Commons for one query: `wanted` held within 4..40, in decimal.
std::string commons_limit_text(std::size_t wanted);

// At most two category titles ("Category:Prague Spring") that carry the query's significant
// words (two of them, or all when fewer) and are no map, document or graphic category.
Result<std::vector<std::string>> search_commons_categories(std::string_view query);

// The Commons photos of one query: with `with_categories`, the members of up to two matching
// categories first, then the file-search hits not found yet. A failed category search or member
// fetch costs only that part. A failed file search after category photos were found is logged
// as "Wikimedia <query>: <error>" and the category photos come back; it fails the call only
// when nothing was found.
Result<std::vector<ArchivePhoto>> search_commons_files(std::string_view query, std::size_t wanted, bool with_categories,
                                                       const ArchiveLog& log);

// The category pool of a production: the categories of the first query that has any (at most
// two, 50 members each), each candidate's query set to its category's name, screened against
// the story year, ordered by rank and kept only with a preview. Never fails; the notices and
// one summary line go to `log`.
std::vector<AssetCandidate> search_commons_category_pool(const std::vector<std::string>& queries,
                                                         std::optional<int> story_year, const ArchiveLog& log);

}  // namespace qb::assets
