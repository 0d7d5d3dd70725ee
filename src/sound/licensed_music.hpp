// Licensed music for a video: the moods it should have, the searches of Openverse and ccMixter
// (paced, with their answers cached), the filter and the scores of the tracks found, the pick of
// the AI music supervisor, the download with its pulse test, the history of recent choices and
// the selection that ties these together with its log and credit lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "json/json.hpp"

namespace qb::settings {
struct AppSettings;
}

namespace qb::sound {

struct MusicMap;

// Receives one line of the selection's log; the caller writes it into its job's log.
using MusicLog = std::function<void(std::string_view line)>;

// ---------------------------------------------------------------------------------------------
// The request and the result

// The parts of a production's film look that steer its music.
struct MusicStyleBible {
    std::string medium;
    std::string grade;
    std::vector<std::string> fx;
    // The film's music brief.
    std::string music;
};

// What a caller knows about the video.
struct MusicRequest {
    std::string production_id;
    // A video type id such as "mystery"; may be empty.
    std::string video_type;
    // The user's music direction; may be empty.
    std::string direction;
    // One line of guidance for the music of this format.
    std::string format;
    // The emotional arc, in order.
    std::vector<std::string> arc;
    std::optional<MusicStyleBible> style_bible;
    // Seconds of music the video needs.
    double needed_sec = 0.0;
};

// The chosen track.
struct MusicChoice {
    // The downloaded (or reused) file in the music folder.
    std::filesystem::path path;
    // "\"<title>\" – <creator> (<licence>, <source label>)".
    std::string label;
    // The attribution line; none for CC0 tracks.
    std::optional<std::string> credit;
    // The track's length as its source reported it.
    double duration_sec = 0.0;
};

// ---------------------------------------------------------------------------------------------
// The mood table

// One mood: how to search for it and which words reveal it.
struct MoodProfile {
    std::string_view id;
    std::string_view label;
    std::span<const std::string_view> search_terms;
    std::span<const std::string_view> ccmixter_tags;
    // Words, often stems, whose presence in a track's text shows the mood.
    std::span<const std::string_view> keywords;
    // Genres not held against a track when this mood is chosen.
    std::span<const std::string_view> allowed_genres;
    // One line describing the wanted music.
    std::string_view brief;
};

// The 16 moods in their fixed order, which also decides ties.
std::span<const MoodProfile> mood_table();
// The row of that id; the "documentary" row for any other text.
const MoodProfile& mood_profile(std::string_view id);

// ---------------------------------------------------------------------------------------------
// Tracks and their judgement

// One usable track.
struct MusicCandidate {
    std::string id;
    std::string title;
    std::string creator;
    // The licence label, e.g. "CC BY 4.0".
    std::string license;
    std::string license_url;
    // The archive as the search service names it ("jamendo", "ccmixter", ...).
    std::string source;
    // The track's page at its source.
    std::string landing_url;
    // The audio file.
    std::string url;
    std::vector<std::string> tags;
    std::vector<std::string> genres;
    // The mood of the search that found it.
    std::string mood;
    // The search text that found it.
    std::string query;
    double duration_sec = 0.0;
};

// Dropped results of one selection, by reason.
struct MusicRejectCounts {
    std::uint64_t recent = 0;
    std::uint64_t vocals = 0;
    std::uint64_t effects = 0;
    std::uint64_t off_mood = 0;
    std::uint64_t license = 0;
};

// One planned Openverse search.
struct OpenverseAudioQuery {
    std::string text;
    // The mood the search is made for; copied into every candidate it yields.
    std::string mood;
    // 0 counts as 1, values above 12 as 12.
    std::uint32_t page = 1;
    // True: the music category only; false: every category but Wikimedia's audio.
    bool music_only = true;
};

// Tags that mark a track with vocals, compared exactly.
inline constexpr std::string_view music_vocal_tags[] = {
    "rap",    "male",    "vocal",      "voice",       "choir",       "vocals",       "female",
    "lyrics", "singing", "a_cappella", "male_vocals", "spoken_word", "female_vocals"};

// The longest usable track, in seconds.
inline constexpr double max_track_sec = 900.0;

// The usable tracks of one Openverse answer, in its order; the rejections are counted.
std::vector<MusicCandidate> music_result_filter(const nlohmann::json& answer, double min_sec,
                                                const OpenverseAudioQuery& query, MusicRejectCounts& counts);
// How well a track shows the moods (the production's first mood first); 0 or more.
double mood_match_score(const MusicCandidate& candidate, std::span<const MoodProfile> profiles);
// The rank of a track for one production; higher is better, the same for the same inputs.
double music_mood_score(const MusicCandidate& candidate, double needed_sec, std::span<const MoodProfile> profiles,
                        std::uint64_t seed);
// "<title lower-cased> <tags> <genres>": the text both scores search.
std::string music_track_text(const MusicCandidate& candidate);

// ---------------------------------------------------------------------------------------------
// The searches

// The Openverse search address of a query.
std::string openverse_audio_url(const OpenverseAudioQuery& query);
// The ccMixter query address of an instrumental tag at an offset.
std::string ccmixter_query_url(std::string_view tag, std::uint64_t offset);
// The same with the number of rows asked.
std::string ccmixter_query_url(std::string_view tag, std::uint64_t offset, std::uint32_t rows);
// One Openverse audio search through the cache, paced 3.2 s apart process-wide and within the
// anonymous rate limits the service announces.
Result<nlohmann::json> openverse_audio_get(const std::string& url);
// One ccMixter query through the cache, paced 1.2 s apart.
Result<nlohmann::json> ccmixter_search(const std::string& url);
// One page of a tag's uploads from `offset` through `ccmixter_search`; a page the transport
// refuses (its X-Json header too large) is asked as two halves and joined.
Result<nlohmann::json> ccmixter_page(std::string_view tag, std::uint64_t offset);

// The first value of a header (names compared without regard to case) as a decimal number with
// an optional "+"; nothing when missing, malformed or beyond 64 bits.
std::optional<std::uint64_t> header_number(const std::vector<std::pair<std::string, std::string>>& headers,
                                           std::string_view name);

// The folder of the search answers: "app.orvante/music-search" in the user's cache folder,
// made private (0700) on use; nothing when it is refused.
std::optional<std::filesystem::path> music_cache_folder();
// The cache file of a request address: the SHA-256 of the key in hex and ".json".
std::optional<std::filesystem::path> music_cache_dir(std::string_view key);
// A cached answer no older than 72 hours (by the file's time) that parses as JSON.
std::optional<nlohmann::json> read_music_cache(std::string_view key);
// Stores an answer as compact JSON under a temporary name renamed over the file; failures are
// ignored.
void write_music_cache(std::string_view key, const nlohmann::json& value);
// The age up to which a cached answer counts.
inline constexpr std::chrono::seconds music_cache_max_age{259'200};

// Empties the three pacing values of the searches (tests start from a fresh process state).
void reset_music_search_pacing();

// ---------------------------------------------------------------------------------------------
// The history of recent choices

// One chosen track, newest first in the stored list.
struct MusicHist {
    std::string id;
    std::string url;
    std::string title;
    std::string creator;
    // The chosen mood ids joined with "+".
    std::string mood;
    std::string production;
    // When it was chosen, RFC 3339 with "+00:00".
    std::string at;
    bool operator==(const MusicHist&) const = default;
};
QB_JSON_RECORD(MusicHist);

// The key-value entry of the history.
inline constexpr std::string_view music_history_key = "music_history";
// The most entries kept.
inline constexpr std::size_t music_history_limit = 15;

// The history, newest first; empty when the library database or its value cannot be read, or
// when any one entry is unreadable.
std::vector<MusicHist> read_music_history();
// Replaces the production's entry by `entry` at the front, keeps 15 and stores the list; every
// failure is ignored.
void record_music_history(std::vector<MusicHist> history, MusicHist entry);
// A UTC time as RFC 3339 with the offset "+00:00" and 0, 3, 6 or 9 fraction digits as needed.
std::string music_history_time(std::chrono::system_clock::time_point at);

// ---------------------------------------------------------------------------------------------
// The mood choice

// The first 8 bytes of the SHA-256 of the production id, little-endian.
std::uint64_t music_seed(std::string_view production_id);

// The chosen moods, best first, and the reasons considered.
struct MoodChoice {
    std::vector<MoodProfile> profiles;
    std::vector<std::string> reasons;
};
// Scores the 16 moods against the video and the recent history and chooses up to three.
MoodChoice choose_music_moods(const MusicRequest& request, std::span<const MusicHist> history);

// ---------------------------------------------------------------------------------------------
// Gathering the candidates

// One planned ccMixter query.
struct CcmixterSearch {
    std::string mood;
    std::string tag;
    std::uint64_t offset = 0;
};

// The searches of one selection: three to five Openverse searches, at most two ccMixter ones.
struct MusicSearchPlan {
    std::vector<OpenverseAudioQuery> openverse;
    std::vector<CcmixterSearch> ccmixter;
};
MusicSearchPlan plan_music_searches(std::span<const MoodProfile> profiles, std::uint64_t seed);

// "<title>|<creator>" lower-cased with only letters, digits and "|" kept.
std::string music_dedup_key(std::string_view title, std::string_view creator);
// The usable uploads of one ccMixter answer, in its order; the rejections are counted.
std::vector<MusicCandidate> read_ccmixter_results(const nlohmann::json& answer, std::string_view profile_id,
                                                  std::string_view tag, double min_sec, MusicRejectCounts& counts);
// Runs the plan, pools and ranks the tracks: at most 12, best first.
Result<std::vector<MusicCandidate>> gather_music_candidates(std::span<const MoodProfile> profiles, std::uint64_t seed,
                                                            std::string_view production_id, double needed_sec,
                                                            std::span<const MusicHist> history, const MusicLog& log);

// ---------------------------------------------------------------------------------------------
// The AI pick

// The AI's verdict: keep the ranked order, or put the candidate at `index` first for `reason`.
struct MusicPick {
    bool chosen = false;
    std::size_t index = 0;
    std::string reason;
};

// The music supervisor's instructions.
extern const std::string_view music_pick_system_text;
// The answer's schema: "index" (integer) and "reason" (string), nothing else.
nlohmann::json music_pick_schema();
// The user text: the moods, the film's brief, format, direction, arc, length and one line per
// candidate.
std::string music_pick_user_text(std::span<const MusicCandidate> candidates, std::span<const MoodProfile> profiles,
                                 const MusicRequest& request);
// Asks the AI to choose (only while signed in); an unavailable AI keeps the order. An answer
// that no track fits is the error "None of the tracks found fits the video's mood.".
Result<MusicPick> pick_music_with_ai(std::span<const MusicCandidate> candidates, std::span<const MoodProfile> profiles,
                                     const MusicRequest& request, const MusicLog& log);

// ---------------------------------------------------------------------------------------------
// Downloading the track

// The limits of one download; tests narrow the largest size.
struct MusicDownloadLimits {
    std::uint64_t max_bytes = 83'886'080;
    std::uint64_t min_bytes = 40'960;
};

// "Jamendo via Openverse", "Freesound via Openverse", "ccMixter", else "Openverse".
std::string_view music_source_label(std::string_view source);
// "ov_<24 hex digits of the SHA-256 of the address>.<ogg|wav|mp3>" in the folder.
std::filesystem::path music_target_path(const std::filesystem::path& folder, std::string_view url);
// Whether a map shows a pulse the cut can follow: a tempo, confidence 0.25 or more, 8 beats.
bool has_clear_pulse(const MusicMap& map);
// One download into `target` through "<target stem>.part".
Status fetch_music_track(const MusicCandidate& candidate, const std::filesystem::path& target,
                         const MusicDownloadLimits& limits = {});

// The accepted track, its file and the texts of the tracks passed over.
struct FetchedMusic {
    MusicCandidate candidate;
    std::filesystem::path path;
    std::vector<std::string> skipped;
};
// Tries the candidates in order until one downloads with a clear pulse (at most three without
// one are set aside; the first of them wins when nothing better turns up).
Result<FetchedMusic> fetch_music_tracks(std::span<const MusicCandidate> candidates,
                                        const std::filesystem::path& music_dir, const settings::AppSettings& settings,
                                        const MusicLog& log, const MusicDownloadLimits& limits = {});

// ---------------------------------------------------------------------------------------------
// The selection

// "\"<title>\" – <creator> (<licence>, <source label>)".
std::string music_label(const MusicCandidate& candidate);
// The attribution line; none when the licence is CC0.
std::optional<std::string> music_credit_line(const MusicCandidate& candidate);

// Chooses, downloads into `music_dir` and records one licensed track for the video.
Result<MusicChoice> choose_licensed_music(const settings::AppSettings& settings, const MusicRequest& request,
                                          const std::filesystem::path& music_dir, const MusicLog& log);

}  // namespace qb::sound
