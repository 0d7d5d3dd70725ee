// Module assets/ (subsystem): footage from stock and archive sources.
//
// What every source shares: the licence gate a candidate must pass before it may be offered for
// a scene, the clean-up of the metadata that credits show, the time range a clip carries in its
// link, the pacing of requests per source, and the ranking and de-duplication of the candidates
// a search brings back. The fixed tables of the sources are in assets/registry.hpp.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/registry.hpp"
#include "base/text.hpp"
#include "production/asset_candidate.hpp"
#include "videoplatform/youtube.hpp"

namespace qb::assets {

using production::AssetCandidate;

// ---------------------------------------------------------------- licences

// Nothing when the candidate's licence allows use in a commercial, edited video; otherwise the
// reason, an English sentence naming the licence as given ("licence CC BY-NC 4.0 does not allow
// commercial use or modifications", "unknown licence 'GFDL'"). The two YouTube excerpt labels
// pass only for the provider "youtube" while the footage mode allows regular videos.
std::optional<std::string> check_asset_licence(const AssetCandidate& candidate);
// The same with the footage mode asked through `regular_videos_allowed`, which is called only
// for a candidate that carries a YouTube label.
std::optional<std::string> check_asset_licence(const AssetCandidate& candidate,
                                               const std::function<bool()>& regular_videos_allowed);

// For a Commons file whose licence claims the public domain: nothing when it is free worldwide
// (a worldwide or a US federal-work template among its categories, or a date old enough for
// its author), else a note saying where it is not known to be free. `categories` are the
// file's category names joined by "|"; `author_known` is is_known_author of its artist (false
// when it has none). Other licences get no note: the licence gate alone judges them.
std::optional<std::string> check_commons_pd_scope(std::string_view licence, std::string_view categories,
                                                  std::string_view date, bool author_known);

// True for the labels the YouTube source writes on its excerpts: a text that begins, without
// regard to ASCII case, with "YOUTUBE STANDARD LICENSE" or "UNLICENSED YOUTUBE EXCERPT".
bool is_youtube_licence_label(std::string_view licence);

// The footage mode of the `youtubeFootage` setting (videoplatform/youtube.hpp).
using videoplatform::normalize_youtube_footage_mode;
using videoplatform::youtube_footage_mode;
using videoplatform::youtube_regular_videos_allowed;

// ---------------------------------------------------------------- metadata texts

// Outside metadata made fit for credits (base/text.hpp).
using base::decode_html_entities;

// False for an empty or placeholder author ("Unknown", "anonymous", "photo by author unknown").
bool is_known_author(std::string_view author);

// The time range a clip carries in its link (production/asset_candidate.hpp).
using production::parse_time_fragment;
using production::TimeFragment;
using production::with_time_fragment;

// The Jaccard similarity (0 to 1) of the two titles' word sets: lower-cased in full, cut at
// everything that is not a letter or digit, words shorter than 2 bytes left out. 0 when either
// title is absent or has no words. Near duplicates stand at 0.8 or more.
double title_word_similarity(std::optional<std::string_view> a, std::optional<std::string_view> b);
// The same function under the name the search uses.
inline constexpr auto& title_similarity = title_word_similarity;

// A title made of a page address's last segment: "/photo/red-fox-in-snow-12345/" gives
// "red fox in snow"; nothing when no word is left.
std::optional<std::string> title_from_url_slug(std::string_view url);

// ---------------------------------------------------------------- pacing

// The minimum gaps between two requests of the sources that pace themselves.
namespace pacing {
inline constexpr std::chrono::milliseconds loc{1500};
inline constexpr std::chrono::milliseconds nasa{300};
inline constexpr std::chrono::milliseconds pexels{250};
inline constexpr std::chrono::milliseconds archive{800};
inline constexpr std::chrono::milliseconds pixabay{700};
inline constexpr std::chrono::milliseconds openverse{1200};
}  // namespace pacing

// Blocks until a request of `source` may go out, at least `interval` after the last one the
// process let through for that source, and gives the instant it was let through (on the HTTP
// layer's clock). The first request of a source is never delayed; other sources never wait
// for it.
std::chrono::steady_clock::time_point pace_source_requests(std::string_view source, std::chrono::milliseconds interval);

// ---------------------------------------------------------------- ranking

// How usable a candidate looks, 0 to 1: upright and large pictures, clips of 5 to 40 s and a
// preview picture score highest.
double asset_candidate_score(const AssetCandidate& candidate);
// A strong candidate scores at least 0.35; the ranking puts strong before weak, nothing more.
bool is_strong_candidate(const AssetCandidate& candidate);
// The quality-class order: true exactly when `a` is strong and `b` is weak.
bool quality_class_before(const AssetCandidate& a, const AssetCandidate& b);

// The candidates of each query in turn: grouped by provider in order of first appearance, the
// groups by provider priority for that query, strong before weak within a group, then one of
// each group per round. Candidates found by no query of the list are dropped; a query listed
// twice gives its candidates twice.
std::vector<AssetCandidate> rank_asset_candidates(std::vector<AssetCandidate> candidates,
                                                  const std::vector<std::string>& queries);
std::vector<AssetCandidate> rank_asset_candidates(std::vector<AssetCandidate> candidates,
                                                  const std::vector<std::string>& queries, const Registry& registry);

// The candidates without repeats, in order: a second id or link, and the near duplicates of the
// stock libraries (same provider, kind and author, titles at least 0.8 alike), are dropped.
std::vector<AssetCandidate> dedupe_asset_candidates(std::vector<AssetCandidate> candidates);

}  // namespace qb::assets
