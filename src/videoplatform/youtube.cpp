/*
 * Filters raw search results down to usable videos and turns those into timed excerpt candidates.
 * One reader takes Data API items and another yt-dlp entries; both pull texts from the JSON with
 * text_at, which gives nothing for a missing member or one that is no text, and both produce the
 * same YoutubeVideo. The word lists decide which of them are refused and which move to the front.
 * Both ways to a candidate end in excerpt, so ids, addresses and licence texts have one form. No
 * state is kept between calls; the footage mode is asked of the settings each time.
 */
#include "videoplatform/youtube.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "http/endpoints.hpp"
#include "settings/settings.hpp"

namespace qb::videoplatform {

using nlohmann::json;

namespace {

// Looked for as plain pieces of the lower-cased title, so a new entry must be in lower case.
// Blanks are part of the match: " ep." finds "show ep. 4" but not "step.", and " s01" finds "show
// s01e02" but not "clips01".
constexpr std::array title_words = {
    std::string_view("official music video"),
    std::string_view("music video"),
    std::string_view("official video"),
    std::string_view("official audio"),
    std::string_view("lyric"),
    std::string_view("lyrics"),
    std::string_view("(audio)"),
    std::string_view("[audio]"),
    std::string_view("karaoke"),
    std::string_view("remix"),
    std::string_view("full movie"),
    std::string_view("full film"),
    std::string_view("full episode"),
    std::string_view("full season"),
    std::string_view("trailer"),
    std::string_view("teaser"),
    std::string_view("season "),
    std::string_view(" episode "),
    std::string_view(" ep."),
    std::string_view(" s01"),
    std::string_view("netflix"),
    std::string_view("reaction"),
    std::string_view("reacts"),
    std::string_view("gameplay"),
    std::string_view("walkthrough"),
    std::string_view("let's play"),
    std::string_view("compilation"),
    std::string_view("tiktok"),
    std::string_view("meme"),
    std::string_view("asmr"),
    std::string_view("cover)"),
    std::string_view("(cover"),
    std::string_view("live concert"),
};

// Compared with the channel name only; a studio named in a title does not count unless title_words
// lists it too, as it does "netflix".
constexpr std::array channel_words = {
    std::string_view("vevo"),        std::string_view(" - topic"),
    std::string_view("movieclips"),  std::string_view("netflix"),
    std::string_view("hbo"),         std::string_view("disney"),
    std::string_view("warner bros"), std::string_view("sony pictures"),
    std::string_view("paramount"),   std::string_view("universal pictures"),
    std::string_view("records"),
};

// Compared with title and channel together. These words only change the order of videos and never
// let one in or keep one out. The French name stands with its accent, as UTF-8 bytes, and without.
constexpr std::array archive_words = {
    std::string_view("archive"),
    std::string_view("newsreel"),
    std::string_view("path\xC3\xA9"),
    std::string_view("pathe"),
    std::string_view("documentary"),
    std::string_view("history"),
    std::string_view("historic"),
    std::string_view("museum"),
    std::string_view("news"),
    std::string_view("reuters"),
    std::string_view("associated press"),
    std::string_view("ap archive"),
    std::string_view("bbc"),
    std::string_view("nasa"),
    std::string_view("national geographic"),
    std::string_view("smithsonian"),
    std::string_view("footage"),
    std::string_view("film library"),
    std::string_view("imperial war"),
    std::string_view("1940s"),
    std::string_view("1930s"),
    std::string_view("1950s"),
    std::string_view("1960s"),
};

// A search for pieces of text, not whole words, and sensitive to case: callers lower the text
// first.
template <std::size_t N>
bool holds_any(std::string_view text, const std::array<std::string_view, N>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

std::string endpoint(std::string_view key, std::string_view path) {
    // Every key used here is a row of the endpoint table; a missing row is a programming error.
    return http::endpoint_url(key, path).value();
}

// Follows the keys one object at a time and gives null as soon as a step is no object or lacks the
// key. The result points into `value`, which must outlive it. A member that holds JSON null is
// found, so callers still check the type.
const json* at_path(const json& value, std::initializer_list<const char*> keys) {
    const json* node = &value;
    for (const char* key : keys) {
        if (!node->is_object()) return nullptr;
        auto it = node->find(key);
        if (it == node->end()) return nullptr;
        node = &*it;
    }
    return node;
}

std::optional<std::string> text_at(const json& value, std::initializer_list<const char*> keys) {
    auto node = at_path(value, keys);
    if (!node || !node->is_string()) return std::nullopt;
    return node->get<std::string>();
}

// Whether a member is absent or is the given text; a member of another type fails the check.
bool absent_or_text(const json& value, std::initializer_list<const char*> keys, std::string_view wanted) {
    auto node = at_path(value, keys);
    if (!node) return true;
    if (!node->is_string()) return true;
    return node->get<std::string>() == wanted;
}

// The one place where a candidate is filled in. For a start of 75 the id ends in ":75", the title
// in "[segment 1:15]" and the source page in "&t=75s"; the "&" fits because the watch address
// already has its "?v=" query. The start is part of the id, so two excerpts of one video differ
// only if their whole seconds do.
AssetCandidate excerpt(std::string_view video_id, std::string_view title, std::string_view channel,
                       bool creative_commons, std::uint64_t start, double length, std::string thumb,
                       std::uint32_t width, std::uint32_t height, std::string_view query) {
    auto watch = youtube_watch_url(video_id);
    AssetCandidate c;
    c.id = fmt::format("youtube:{}:{}", video_id, start);
    c.provider = "youtube";
    c.kind = "video";
    c.url = production::with_time_fragment(watch, static_cast<double>(start), length);
    c.thumb_url = std::move(thumb);
    c.width = width;
    c.height = height;
    c.duration_sec = length;
    c.title = fmt::format("{} [segment {}:{:02}]", title, start / 60, start % 60);
    c.author = std::string(channel);
    c.source_page = fmt::format("{}&t={}s", watch, start);
    c.license = std::string(creative_commons ? youtube_cc_licence : youtube_unlicensed_licence);
    c.license_url = creative_commons ? creative_commons_legal_code_url() : youtube_terms_url();
    c.attribution_required = true;
    c.query = std::string(query);
    return c;
}

// Rounds down, and gives 0 for negative values and NaN, which must not reach the cast to an
// unsigned type.
std::uint64_t whole_seconds(double value) { return value > 0 ? static_cast<std::uint64_t>(std::floor(value)) : 0; }

}  // namespace

std::string youtube_watch_url(std::string_view video_id) {
    return endpoint("youtube_web", fmt::format("/watch?v={}", video_id));
}

std::string youtube_thumbnail_url(std::string_view video_id, std::string_view picture) {
    return endpoint("youtube_images", fmt::format("/vi/{}/{}.jpg", video_id, picture));
}

std::string creative_commons_legal_code_url() { return endpoint("creative_commons_web", "/licenses/by/3.0/legalcode"); }

std::string youtube_terms_url() { return endpoint("youtube_web", "/static?template=terms"); }

std::optional<double> parse_iso8601_duration(std::string_view text) {
    if (!text.starts_with("P")) return std::nullopt;
    text.remove_prefix(1);
    // Split at the "T" first, because the same letter means different things on each side: "M" is
    // minutes after it, but months before it, which have no fixed length and are refused. "P1DT2H"
    // becomes "1D" and "2H", so 86400 + 7200 = 93600 seconds.
    std::string_view date = text, time;
    if (auto t = text.find('T'); t != std::string_view::npos) {
        date = text.substr(0, t);
        time = text.substr(t + 1);
    }
    double total = 0;
    std::string digits;
    for (char c : date) {
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c == 'D') {
            if (digits.empty()) return std::nullopt;
            double days = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), days);
            if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
            total += days * 86400;
            digits.clear();
        } else {
            return std::nullopt;
        }
    }
    digits.clear();
    for (char c : time) {
        if ((c >= '0' && c <= '9') || c == '.') {
            digits += c;
            continue;
        }
        // Zero stands for an unknown letter. A known unit without a number before it is refused as
        // well.
        double unit = c == 'H' ? 3600 : c == 'M' ? 60 : c == 'S' ? 1 : 0;
        if (unit == 0 || digits.empty()) return std::nullopt;
        double number = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // The whole number must be used up: for "1.2.3S" the parse stops at the second dot, and
        // the text is refused.
        if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        total += number * unit;
        digits.clear();
    }
    return total;
}

bool is_entertainment_video(std::string_view title, std::string_view channel) {
    auto t = base::to_lower(title), c = base::to_lower(channel);
    // The ending is tested apart from the list, so a channel called just "Topic" is caught while
    // "Topical News" is not.
    return holds_any(t, title_words) || holds_any(c, channel_words) || c.ends_with("topic");
}

bool is_archive_channel(std::string_view title, std::string_view channel) {
    // The blank in between keeps the last letters of the title and the first of the channel from
    // joining into a listed word.
    return holds_any(base::to_lower(title) + " " + base::to_lower(channel), archive_words);
}

void sort_archive_channels_first(std::vector<YoutubeVideo>& videos) {
    // The partition must be stable, since the order inside each group is the ranking the search
    // gave.
    std::stable_partition(videos.begin(), videos.end(),
                          [](const YoutubeVideo& v) { return is_archive_channel(v.title, v.channel); });
}

std::optional<YoutubeVideo> video_from_api_item(const json& item, bool regular_allowed) {
    // A missing licence reads as empty text and so counts as not Creative Commons, which is the
    // stricter path.
    auto licence = text_at(item, {"status", "license"}).value_or("");
    bool cc = licence == "creativeCommon";
    auto title = text_at(item, {"snippet", "title"}).value_or("");
    auto channel = text_at(item, {"snippet", "channelTitle"}).value_or("");
    if (!cc) {
        if (!regular_allowed) return std::nullopt;
        if (is_entertainment_video(title, channel)) return std::nullopt;
    }
    // An absent privacy status differs from "public" and refuses the video, whereas the two checks
    // below let an absent member pass.
    if (text_at(item, {"status", "privacyStatus"}) != "public") return std::nullopt;
    if (!absent_or_text(item, {"status", "uploadStatus"}, "processed")) return std::nullopt;
    if (!absent_or_text(item, {"snippet", "liveBroadcastContent"}, "none")) return std::nullopt;
    auto duration_text = text_at(item, {"contentDetails", "duration"});
    if (!duration_text) return std::nullopt;
    auto duration = parse_iso8601_duration(*duration_text);
    if (!duration) return std::nullopt;
    auto id = text_at(item, {"id"});
    if (!id) return std::nullopt;
    double longest = cc ? youtube_cc_max_duration_sec : youtube_max_duration_sec;
    // Written as a negated range so that NaN is refused too. A video of 7200 s passes under
    // Creative Commons (at most 10800) and fails otherwise (at most 5400).
    if (!(*duration >= youtube_min_duration_sec && *duration <= longest)) return std::nullopt;
    return YoutubeVideo{.id = *id,
                        .title = base::decode_html_entities(title),
                        .channel = channel,
                        .duration_sec = *duration,
                        .hd = text_at(item, {"contentDetails", "definition"}) == "hd",
                        .creative_commons = cc};
}

std::optional<YoutubeVideo> video_from_ytdlp_entry(const json& entry) {
    // An entry without a live status passes, and so does a finished stream, which is an ordinary
    // recording by then.
    if (auto live = text_at(entry, {"live_status"}); live && *live != "not_live" && *live != "was_live")
        return std::nullopt;
    auto id = text_at(entry, {"id"});
    // YouTube's video ids have 11 characters; this drops the channels and playlists a search can
    // list, whose ids are longer.
    if (!id || id->size() != 11) return std::nullopt;
    auto duration = at_path(entry, {"duration"});
    // The length limits cannot be checked without a duration, so an entry with none, or with null,
    // is dropped.
    if (!duration || !duration->is_number()) return std::nullopt;
    double seconds = duration->get<double>();
    auto title = text_at(entry, {"title"}).value_or("");
    auto channel = text_at(entry, {"channel"});
    if (!channel) channel = text_at(entry, {"uploader"});
    if (!(seconds >= youtube_min_duration_sec && seconds <= youtube_max_duration_sec)) return std::nullopt;
    if (is_entertainment_video(title, channel.value_or(""))) return std::nullopt;
    if (auto url = text_at(entry, {"url"}); url && url->find("/shorts/") != std::string::npos) return std::nullopt;
    return YoutubeVideo{.id = *id,
                        .title = title,
                        .channel = channel.value_or(""),
                        .duration_sec = seconds,
                        .hd = true,
                        .creative_commons = false};
}

std::vector<AssetCandidate> youtube_segment_candidates(const YoutubeVideo& video, std::string_view query) {
    double d = video.duration_sec;
    struct Position {
        int number;
        double fraction;
    };
    std::vector<Position> positions =
        d < 12 ? std::vector<Position>{{2, 0.0}} : std::vector<Position>{{1, 0.25}, {2, 0.5}, {3, 0.75}};
    // Half a second is left out at the end of short videos: 2.5 s gives a length of 2, the
    // shortest accepted, and anything below gives no excerpt.
    double length = std::min(d - 0.5, 6.0);
    if (!(length >= 2)) return {};
    double latest = std::max(d - length - 0.5, 0.0);
    std::vector<AssetCandidate> out;
    for (auto [number, fraction] : positions) {
        // Each excerpt starts 1.5 s before its mark, but no later than `latest`, so that it ends
        // before the video does. 100 s gives starts 23, 48 and 73; 12 s gives 1, 4 and 5, the last
        // one held back from 7.5 to 5.5. From 12 s on the starts are at least a second apart
        // before rounding, so the ids stay distinct.
        auto start = whole_seconds(std::min(latest, std::max(fraction * d - 1.5, 0.0)));
        out.push_back(excerpt(video.id, video.title, video.channel, video.creative_commons, start, length,
                              youtube_thumbnail_url(video.id, fmt::format("hq{}", number)), video.hd ? 1280 : 640,
                              video.hd ? 720 : 360, query));
    }
    return out;
}

AssetCandidate youtube_candidate(std::string_view video_id, std::string_view title, std::string_view channel,
                                 bool creative_commons, double start, double length, std::string_view query) {
    // Only the length is limited here. The video's duration is not known at this point, so the
    // caller must choose a start and length that lie inside it. The picture size is a fixed 1280
    // by 720 for the same reason.
    double kept = creative_commons ? length : std::min(length, 6.0);
    return excerpt(video_id, title, channel, creative_commons, whole_seconds(std::max(start, 0.0)), kept,
                   youtube_thumbnail_url(video_id, "hqdefault"), 1280, 720, query);
}

std::string_view normalize_youtube_footage_mode(std::string_view setting) {
    // The results are views of literals, not of this local text, so they stay valid after the
    // return.
    std::string mode = base::ascii_lower(base::trim(setting));
    if (mode == "cc" || mode == "creativecommons" || mode == "creative_commons") return "cc";
    if (mode == "off" || mode == "none" || mode == "false") return "off";
    return "any";
}

std::string_view youtube_footage_mode() {
    auto settings = settings::load_settings_global();
    // Settings that cannot be loaded give "any", the same as an unknown word in them.
    return settings ? normalize_youtube_footage_mode(settings->youtube_footage) : "any";
}

bool youtube_regular_videos_allowed() { return youtube_footage_mode() == "any"; }

}  // namespace qb::videoplatform
