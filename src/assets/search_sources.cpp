// The source searches the asset search reaches, one table behind one lock, and the small
// candidate filters the searches share.
#include "assets/asset_search.hpp"

#include <algorithm>
#include <mutex>

#include "assets/assets.hpp"
#include "assets/clip_sources.hpp"
#include "assets/commons.hpp"
#include "assets/picture_sources.hpp"
#include "base/text.hpp"
#include "http/http.hpp"
#include "videoplatform/youtube_search.hpp"
#include "voice/voice.hpp"

namespace qb::assets {

namespace {

// Source workers hear nothing of their sources' notices.
void discard_line(std::string_view) {}

std::mutex search_sources_mutex;
AssetSearchSources& search_sources_table() {
    static AssetSearchSources table = default_asset_search_sources();
    return table;
}

bool host_cooling(const AssetCandidate& candidate) { return http::host_in_cooldown(http::url_host_key(candidate.url)); }

bool is_web_link(std::string_view url) {
    auto lower = base::ascii_lower(url.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

AssetSearchSources default_asset_search_sources() {
    AssetSearchSources s;
    // No provider key is stored in this version, so the stock libraries' searches are never
    // reached; they would receive an empty key.
    s.pexels = [](const ProviderQuery& q) { return search_pexels("", q); };
    s.pixabay = [](const ProviderQuery& q) { return search_pixabay("", q); };
    s.wikimedia = [](const ProviderQuery& q) { return search_commons_media(q, discard_line); };
    s.openverse = [](const ProviderQuery& q) { return search_openverse_images(q, discard_line); };
    s.nasa = [](const ProviderQuery& q) { return search_nasa_library(q, discard_line); };
    s.archive = [](const ProviderQuery& q) { return search_internet_archive(q, discard_line); };
    // No key and no log: yt-dlp's once-per-process notes wait for a run that has the job's log.
    s.youtube = [](const ProviderQuery& q) {
        return videoplatform::search_youtube("", videoplatform::YoutubeSearchRequest{q.query, q.count, q.video},
                                             videoplatform::Logger{});
    };
    s.commons_files = [](std::string_view query, std::size_t wanted, bool with_categories, const ArchiveLog& log) {
        return search_commons_files(query, wanted, with_categories, log);
    };
    s.loc_photos = [](std::string_view query, std::uint32_t count) {
        return search_loc_photos(query, count, discard_line);
    };
    s.stock = [](const AssetSearchRequest& request, const SearchProgress& log) { return search_assets(request, log); };
    return s;
}

AssetSearchSources asset_search_sources() {
    std::lock_guard lock(search_sources_mutex);
    return search_sources_table();
}

void update_asset_search_sources(const std::function<void(AssetSearchSources&)>& edit) {
    std::lock_guard lock(search_sources_mutex);
    edit(search_sources_table());
}

// ---------------------------------------------------------------- filters

std::vector<AssetCandidate> keep_licensed_candidates(std::vector<AssetCandidate> candidates) {
    std::erase_if(candidates, [](const AssetCandidate& c) { return check_asset_licence(c).has_value(); });
    return candidates;
}

std::vector<AssetCandidate> keep_usable_cloud_candidates(std::vector<AssetCandidate> candidates) {
    // The cloud may name only web material: a candidate of the user's own media or a local
    // link would hand a file of this computer to the cutter or the download.
    std::erase_if(candidates, [](const AssetCandidate& c) {
        if (c.provider == "user" || !is_web_link(c.url)) return true;
        if (check_asset_licence(c)) return true;
        return host_cooling(c);
    });
    return candidates;
}

void drop_cooling_candidates(std::vector<AssetCandidate>& candidates) { std::erase_if(candidates, host_cooling); }

bool is_fresh_query(std::string_view query, const std::vector<std::string>& earlier) {
    bool blank = true;
    for (std::size_t pos = 0; pos < query.size() && blank;) blank = base::is_white_space(base::next_scalar(query, pos));
    if (blank) return false;
    auto lower = base::to_lower(query);
    return std::find(earlier.begin(), earlier.end(), lower) == earlier.end();
}

bool is_taken_candidate_id(std::string_view id, const std::function<bool(std::string_view)>& taken,
                           const std::vector<std::string>& picked, const std::vector<AssetCandidate>& found) {
    if (taken && taken(id)) return true;
    if (std::find(picked.begin(), picked.end(), id) != picked.end()) return true;
    return std::any_of(found.begin(), found.end(), [&](const AssetCandidate& c) { return c.id == id; });
}

std::vector<std::string> keyless_voice_providers(std::vector<voice::VoiceInfo> voices) {
    std::vector<std::string> providers;
    for (auto& voice : voices)
        if (!voice.requires_key) providers.push_back(std::move(voice.provider));
    return providers;
}

}  // namespace qb::assets
