// The choice of one licensed track: the AI music supervisor's pick among the ranked candidates,
// the download of each candidate in turn with its pulse test, and the selection that runs every
// step in order and reports, credits and remembers the track it keeps.
#include "sound/licensed_music.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "ffmpeg/tool_location.hpp"
#include "http/endpoints.hpp"
#include "http/http.hpp"
#include "llm/llm.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "sound/sound.hpp"
#include "voice/voice.hpp"

namespace qb::sound {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::uint32_t pick_max_tokens = 1'500;
// Error text of pick_music_with_ai for a negative index. choose_licensed_music hands that error
// straight to its caller, so no candidate is downloaded after it.
constexpr std::string_view none_fits_text = "None of the tracks found fits the video's mood.";
constexpr std::string_view download_failed_text = "Failed to download the music.";

constexpr std::string_view download_label = "Music download";
constexpr std::chrono::milliseconds download_time_limit{120'000};
// Counts the first request too, so at most two waits fall between the three sends.
constexpr int download_attempts = 3;
// Upper bound on a wait the server asks for: a Retry-After of 60 sleeps 15 seconds.
constexpr std::uint64_t longest_retry_wait_sec = 15;
constexpr std::size_t read_chunk = 64 * 1024;
// Once three tracks without a clear pulse are set aside, the next candidate on disk is accepted
// whatever its pulse, which bounds the downloads spent on the search.
constexpr std::size_t max_set_aside = 3;

// The pulse test.
constexpr double min_pulse_confidence = 0.25;
constexpr std::size_t min_pulse_beats = 8;

// The ccMixter web site's host, from the endpoint table.
std::string ccmixter_host() {
    // An empty string stands for a missing or unreadable endpoint; ccmixter_referer then adds no
    // header.
    auto base = http::endpoint_url("ccmixter");
    if (!base) return {};
    auto url = http::parse_url(*base);
    return url ? url->host : std::string();
}

// The Referer a ccMixter file needs: the track's page on the site, else the site's root.
std::optional<std::string> ccmixter_referer(const MusicCandidate& candidate) {
    auto url = http::parse_url(candidate.url);
    auto site = ccmixter_host();
    if (!url || site.empty()) return std::nullopt;
    const auto& host = url->host;
    // The dot in front of the suffix matters: with the site "a.org", the host "files.a.org"
    // matches and "nota.org" does not.
    bool on_site = host == site || (host.size() > site.size() && host.ends_with("." + site));
    if (!on_site) return std::nullopt;
    auto root = fmt::format("https://{}/", site);
    // The root ends in a slash, so a landing page on another host that merely begins with the same
    // letters is not sent; the root takes its place.
    return candidate.landing_url.starts_with(root) ? candidate.landing_url : root;
}

// A header value of visible ASCII (tabs allowed), lower-cased; nothing otherwise.
std::optional<std::string> visible_lower(std::string_view value) {
    // Reading the bytes as unsigned keeps those above 0x7f positive, so the range test rejects
    // them along with control characters. The result ends up in an error message.
    for (unsigned char c : value)
        if (!((c >= 0x20 && c < 0x7f) || c == '\t')) return std::nullopt;
    return base::ascii_lower(value);
}

Status write_all(int fd, const char* data, std::size_t size) {
    // write may take fewer bytes than it was given, so the loop moves the pointer on by what was
    // stored and asks again. A call interrupted by a signal has stored nothing and is repeated
    // unchanged.
    while (size > 0) {
        auto n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(AppError::io_errno(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
    return fmt::format("{}", fmt::join(texts, separator));
}

}  // namespace

// ---------------------------------------------------------------- the AI pick

const std::string_view music_pick_system_text =
    "You are a music supervisor for premium cinematic documentaries (a film underscore, never generic stock YouTube "
    "music). Pick the ONE track that will sit UNDER a narrator for the whole video. Rules: instrumental only (no "
    "vocals, choir or vox); an UNDERSCORE, not a song \u2013 a steady pulse or rhythm with harmony and texture, no "
    "busy lead melody or solo instrument that competes with the voice; consistent energy that can build; the editor "
    "cuts the pictures ON the beat, so prefer a CLEAR PULSE (percussion, pulsing strings, an ostinato, a tension "
    "build) over a free-floating solo piano or a meditative pad;it MUST fit the requested mood and the era/look of "
    "the film (never a cheerful track under a dark story or the other way round; no metal/house/pop unless the mood "
    "is upbeat). Prefer tracks at least as long as needed (no looping). Never a sound effect, a loop fragment, a "
    "drone, noise or a field recording. If NONE fits the mood, answer index -1. Answer by index; the reason in "
    "English, one sentence.";

// The schema sets no range for the index, so pick_music_with_ai checks the number against the
// candidate count itself. The field names must match the ones it looks up in the answer.
nlohmann::json music_pick_schema() {
    return Json{{"type", "object"},
                {"properties", {{"index", {{"type", "integer"}}}, {"reason", {{"type", "string"}}}}},
                {"required", Json::array({"index", "reason"})},
                {"additionalProperties", false}};
}

// Builds the prompt that goes with music_pick_system_text. The "#" numbers are zero-based
// positions in `candidates`, and the answer is used as such a position, so the list must keep its
// order until the pick has been applied.
std::string music_pick_user_text(std::span<const MusicCandidate> candidates, std::span<const MoodProfile> profiles,
                                 const MusicRequest& request) {
    std::vector<std::string> briefs;
    for (const auto& p : profiles) briefs.emplace_back(p.brief);
    std::string film_brief = "-";
    // A music brief of blanks counts as none and leaves the dash; otherwise the text goes in
    // untrimmed.
    if (request.style_bible && !base::trim(request.style_bible->music).empty()) film_brief = request.style_bible->music;
    std::vector<std::string> lines = {
        fmt::format("REQUESTED MOOD: {}", join_texts(briefs, "; then ")),
        fmt::format("FILM SCORE BRIEF: {}", film_brief),
        fmt::format("FORMAT: {}", request.format),
        fmt::format("DIRECTION: {}", request.direction),
        fmt::format("EMOTIONAL ARC: {}", join_texts(request.arc, " \u2192 ")),
        fmt::format("NEEDED LENGTH: {:.0f}s", request.needed_sec),
        "",
        "CANDIDATES:",
    };
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        lines.push_back(fmt::format("#{}: \"{}\" by {} \u2013 {:.0f}s \u2013 tags: {} \u2013 genres: {}", i, c.title,
                                    c.creator, c.duration_sec, fmt::join(c.tags, ", "), fmt::join(c.genres, ", ")));
    }
    return join_texts(lines, "\n");
}

// Has three outcomes. A default MusicPick means no AI choice, and the caller keeps the ranked
// order: nobody is signed in, the request failed or the index is past the end. A chosen pick names
// one position. An error means the model judged that no track fits, and it ends the selection.
Result<MusicPick> pick_music_with_ai(std::span<const MusicCandidate> candidates, std::span<const MoodProfile> profiles,
                                     const MusicRequest& request, const MusicLog& log) {
    auto session = cloud::cloud_session();
    if (!session || !session->is_signed_in()) return MusicPick{};

    llm::LlmRequest ask;
    ask.role = llm::LlmRole::director;
    ask.system = std::string(music_pick_system_text);
    ask.parts.push_back(llm::LlmPart::text(music_pick_user_text(candidates, profiles, request)));
    ask.schema = music_pick_schema();
    ask.max_tokens = pick_max_tokens;
    auto answer = llm::request_llm(ask, [](std::string_view) {});
    if (!answer) {
        log(fmt::format("AI music selection unavailable ({}) \u2013 using the heuristic ranking",
                        answer.error().display()));
        return MusicPick{};
    }

    // Zero is the top-ranked candidate, which therefore stays the pick when the answer holds no
    // usable integer index.
    std::int64_t index = 0;
    std::string reason;
    if (answer->json && answer->json->get().is_object()) {
        const auto& value = answer->json->get();
        if (auto i = value.find("index"); i != value.end()) {
            // is_number_integer is also true for unsigned values. One above the signed maximum
            // would wrap on conversion, so that 18446744073709551615 would become -1 and read as
            // "none fits"; such a number is ignored instead.
            if (i->is_number_integer() &&
                !(i->is_number_unsigned() && i->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()))
                index = i->get<std::int64_t>();
        }
        if (auto r = value.find("reason"); r != value.end() && r->is_string()) reason = r->get<std::string>();
    }
    if (index < 0) {
        log(fmt::format("AI: no track fits the mood ({}) \u2013 using an ambient bed instead", reason));
        return fail(AppError::other(std::string(none_fits_text)));
    }
    // The cast cannot wrap because negative values have returned above. With 12 candidates, 0 to
    // 11 pass and 12 falls back to the ranking.
    if (static_cast<std::uint64_t>(index) >= candidates.size()) return MusicPick{};
    return MusicPick{true, static_cast<std::size_t>(index), std::move(reason)};
}

// ---------------------------------------------------------------- the download

std::string_view music_source_label(std::string_view source) {
    if (source == "jamendo") return "Jamendo via Openverse";
    if (source == "freesound") return "Freesound via Openverse";
    if (source == "ccmixter") return "ccMixter";
    return "Openverse";
}

// The name depends on the URL alone, so a later run finds the file again and skips the download.
// The hash takes the URL as written, while the extension is searched in lower case anywhere in it,
// ahead of a query string too: "A.OGG?x=1" gives ogg. Without ".ogg" or ".wav" it is mp3.
std::filesystem::path music_target_path(const std::filesystem::path& folder, std::string_view url) {
    auto lower = base::ascii_lower(url);
    std::string_view extension = "mp3";
    if (lower.find(".ogg") != std::string::npos)
        extension = "ogg";
    else if (lower.find(".wav") != std::string::npos)
        extension = "wav";
    return folder / fmt::format("ov_{}.{}", base::sha256_hex(url).substr(0, 24), extension);
}

// The three limits must hold together, and the lower bounds are inclusive: 120 BPM at confidence
// 0.25 with 8 beats passes, the same with 7 beats does not.
bool has_clear_pulse(const MusicMap& map) {
    return map.bpm > 0.0 && map.confidence >= min_pulse_confidence && map.beats.size() >= min_pulse_beats;
}

// Streams the track into a ".part" file and renames it to `target` as the last step.
// fetch_music_tracks takes a regular file at `target` as a finished download, so nothing
// incomplete may be written under that name.
Status fetch_music_track(const MusicCandidate& candidate, const std::filesystem::path& target,
                         const MusicDownloadLimits& limits) {
    TRY(http::check_public_url(candidate.url));
    http::Request request;
    request.url = candidate.url;
    request.label = std::string(download_label);
    request.time_limit = download_time_limit;
    request.headers.emplace_back("Accept", "audio/*,*/*;q=0.5");
    if (auto referer = ccmixter_referer(candidate)) request.headers.emplace_back("Referer", *referer);

    std::optional<http::Response> answer;
    // Only the statuses 429 and 503 are retried; an error from send itself returns at once.
    // Without a Retry-After the waits are 2 and then 4 seconds. The third answer leaves the loop
    // whatever its status and is judged below.
    for (int attempt = 1;; ++attempt) {
        auto response = TRY(http::http_client().send(request));
        int status = response.status();
        if ((status == 429 || status == 503) && attempt < download_attempts) {
            auto retry_after = header_number(response.headers(), "retry-after");
            std::uint64_t wait = retry_after.value_or(attempt == 1 ? 2 : 4);
            http::clock_sleep(std::chrono::seconds(std::min(wait, longest_retry_wait_sec)));
            continue;
        }
        answer.emplace(std::move(response));
        break;
    }
    auto response = TRY(http::http_status_message(std::move(*answer), download_label));
    // Catches a web page delivered in place of the file. A missing type, or one with characters
    // outside visible ASCII, passes this test and leaves the decision to the size limits.
    if (auto type = response.header("content-type"))
        if (auto lower = visible_lower(*type); lower && lower->starts_with("text/"))
            return fail(AppError::other(fmt::format("the server sent {} instead of audio", *lower)));
    // Refuses early when the server declares the size. The header may be absent, so the read loop
    // counts the bytes as well.
    if (auto declared = response.content_length(); declared && *declared > limits.max_bytes)
        return fail(AppError::other("the file is too large"));

    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(AppError::io(ec));
    // Same folder and stem as the target, so the final rename stays within one file system and
    // replaces the name in a single step.
    auto part = fs::path(target).replace_extension("part");
    // O_TRUNC clears what an earlier attempt left under this name, O_NOFOLLOW makes the open fail
    // on a symbolic link, and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(AppError::io_errno(errno));

    std::string buffer(read_chunk, '\0');
    std::uint64_t total = 0;
    for (;;) {
        auto n = response.read_some(buffer.data(), buffer.size());
        if (!n) {
            ::close(fd);
            return fail(AppError::other(fmt::format("Music download interrupted: {}", n.error().display())));
        }
        if (*n == 0) break;
        total += *n;
        // Tested before the write, so no more than max_bytes reach the disk; a file of exactly
        // max_bytes is accepted.
        if (total > limits.max_bytes) {
            ::close(fd);
            ::unlink(part.c_str());
            return fail(AppError::other("the file is too large"));
        }
        if (auto written = write_all(fd, buffer.data(), *n); !written) {
            ::close(fd);
            return written;
        }
    }
    // close can report a write error that was held back until now, so its result is checked before
    // the file may get its final name.
    if (::close(fd) != 0) return fail(AppError::io_errno(errno));
    if (total < limits.min_bytes) {
        ::unlink(part.c_str());
        return fail(AppError::other(fmt::format("suspiciously small file ({} B)", total)));
    }
    fs::rename(part, target, ec);
    if (ec) return fail(AppError::io(ec));
    return {};
}

// Walks the candidates in order and stops at the first one accepted. Failing that, it returns the
// first track set aside for want of a pulse, and failing that too, the last download error.
Result<FetchedMusic> fetch_music_tracks(std::span<const MusicCandidate> candidates,
                                        const std::filesystem::path& music_dir, const settings::AppSettings& settings,
                                        const MusicLog& log, const MusicDownloadLimits& limits) {
    std::optional<std::string_view> configured;
    if (settings.ffmpeg_path) configured = *settings.ffmpeg_path;
    auto ffmpeg = ffmpeg::locate_tool(ffmpeg::ffmpeg_tool, configured, voice::app_data_dir() / "bin");

    std::vector<std::string> failed;
    std::optional<AppError> last_error;
    // The pointers refer to elements of the caller's span, which must stay unchanged during the
    // call.
    std::vector<std::pair<const MusicCandidate*, fs::path>> set_aside;
    std::optional<FetchedMusic> accepted;
    for (const auto& c : candidates) {
        // Cancellation is looked at between candidates and outranks tracks already set aside: the
        // call then returns the cancelled error, not a fallback.
        if (platform::thread_cancel_requested()) return fail(AppError::cancelled());
        auto target = music_target_path(music_dir, c.url);
        std::error_code ec;
        if (!fs::is_regular_file(target, ec)) {
            if (auto fetched = fetch_music_track(c, target, limits); !fetched) {
                log(fmt::format("Music \"{}\" ({}) could not be downloaded ({}) \u2013 trying the next one", c.title,
                                music_source_label(c.source), fetched.error().display()));
                last_error = fetched.error();
                failed.push_back(c.title);
                continue;
            }
        }
        // Without ffmpeg the map stays empty, neither branch below applies, and the track is
        // accepted untested.
        std::optional<MusicMap> map;
        if (ffmpeg) map = analyze_beats(*ffmpeg, target);
        if (map && has_clear_pulse(*map)) {
            log(fmt::format("Music \"{}\": steady pulse {:.0f} BPM \u2013 the cut can sit on the beat", c.title,
                            map->bpm));
        } else if (map && set_aside.size() < max_set_aside) {
            log(
                fmt::format("Music \"{}\": no clear regular pulse (tempo confidence {:.2f}) \u2013 the cut could not "
                            "follow it, trying the next candidate",
                            c.title, map->confidence));
            set_aside.emplace_back(&c, std::move(target));
            continue;
        }
        accepted = FetchedMusic{c, std::move(target), {}};
        break;
    }

    // Lists the titles that failed to download first, then the set-aside ones marked "(no pulse)",
    // whatever order they were tried in.
    if (accepted) {
        accepted->skipped = std::move(failed);
        for (const auto& [c, path] : set_aside) accepted->skipped.push_back(fmt::format("{} (no pulse)", c->title));
        return std::move(*accepted);
    }
    // The front is the earliest in candidate order, hence the AI's pick or the best ranked among
    // those that could be fetched. Here `skipped` holds just the failed downloads.
    if (!set_aside.empty()) {
        log("Music: none of the candidates has a clear pulse \u2013 keeping the best-fitting one");
        return FetchedMusic{*set_aside.front().first, set_aside.front().second, std::move(failed)};
    }
    if (last_error) return fail(std::move(*last_error));
    // Reached only with an empty candidate list, since a failed download sets last_error.
    return fail(AppError::other(std::string(download_failed_text)));
}

// ---------------------------------------------------------------- the selection

std::string music_label(const MusicCandidate& c) {
    return fmt::format("\"{}\" \u2013 {} ({}, {})", c.title, c.creator, c.license, music_source_label(c.source));
}

// A licence text containing "CC0" in any letter case needs no attribution and gives no line. Empty
// links drop out with their commas, leaving for example: Music: "T" – C (CC BY; jamendo).
std::optional<std::string> music_credit_line(const MusicCandidate& c) {
    if (base::ascii_upper(c.license).find("CC0") != std::string::npos) return std::nullopt;
    auto license = c.license_url.empty() ? c.license : fmt::format("{}, {}", c.license, c.license_url);
    auto page = c.landing_url.empty() ? std::string() : fmt::format(", {}", c.landing_url);
    return fmt::format("Music: \"{}\" \u2013 {} ({}; {}{})", c.title, c.creator, license, c.source, page);
}

// Runs the steps in a fixed order: the history steers the moods and the gathering, the AI pick
// reorders the candidates before the download, and the history is written last. A step that fails
// returns early, so a selection without a track leaves no entry.
Result<MusicChoice> choose_licensed_music(const settings::AppSettings& settings, const MusicRequest& request,
                                          const std::filesystem::path& music_dir, const MusicLog& log) {
    auto history = read_music_history();
    auto seed = music_seed(request.production_id);
    auto moods = choose_music_moods(request, history);
    const auto& profiles = moods.profiles;

    std::vector<std::string> labels;
    std::vector<std::string> ids;
    for (const auto& p : profiles) {
        labels.emplace_back(p.label);
        ids.emplace_back(p.id);
    }
    // Entries of this same production are left out of the count, so a repeated run does not report
    // its own earlier track as excluded.
    auto others = std::count_if(history.begin(), history.end(),
                                [&](const MusicHist& h) { return h.production != request.production_id; });
    log(fmt::format("Music \u2013 mood: {} ({}); excluded {} tracks from recent videos", join_texts(labels, " + "),
                    join_texts(moods.reasons, ", "), others));

    auto candidates =
        TRY(gather_music_candidates(profiles, seed, request.production_id, request.needed_sec, history, log));
    // Needs at least one mood profile. The text stands unless the AI makes a pick.
    auto reason = fmt::format("best match for the \"{}\" mood and length", profiles.front().label);

    auto pick = TRY(pick_music_with_ai(candidates, profiles, request, log));
    if (pick.chosen) {
        // Moves the pick to the front and keeps the others in ranked order as fallbacks: index 2
        // turns A B C D into C A B D.
        std::rotate(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(pick.index),
                    candidates.begin() + static_cast<std::ptrdiff_t>(pick.index) + 1);
        reason = fmt::format("AI: {}", pick.reason);
    }

    auto fetched = TRY(fetch_music_tracks(candidates, music_dir, settings, log));
    const auto& chosen = fetched.candidate;
    if (!fetched.skipped.empty())
        reason = fmt::format("{} (earlier picks skipped \u2013 not downloadable or without a pulse: {})", reason,
                             join_texts(fetched.skipped, ", "));

    std::vector<std::string> alternatives;
    // Takes up to three other candidates in the order tried, including ones whose download failed
    // or that had no pulse. A track of 150 s for a need of 180 s is marked as having to loop;
    // equal lengths are not.
    for (const auto& c : candidates) {
        if (alternatives.size() == 3) break;
        if (c.id == chosen.id) continue;
        alternatives.push_back(
            fmt::format("\"{}\" (score {:.1f}{})", c.title, music_mood_score(c, request.needed_sec, profiles, seed),
                        request.needed_sec > c.duration_sec ? ", shorter \u2013 would have to loop" : ""));
    }
    log(
        fmt::format("Selected music: \"{}\" \u2013 {} ({}, {}, {:.0f} s). Mood: {} (query \"{}\"). Reason: {}. Other "
                    "candidates: {}.",
                    chosen.title, chosen.creator, chosen.license, music_source_label(chosen.source),
                    chosen.duration_sec, mood_profile(chosen.mood).label, chosen.query, reason,
                    alternatives.empty() ? std::string("none") : join_texts(alternatives, ", ")));

    // Comes after the download so that the entry names the track really kept, which may differ
    // from the AI's pick. `history` is moved from here and must not be read afterwards.
    record_music_history(std::move(history),
                         MusicHist{chosen.id, chosen.url, chosen.title, chosen.creator, join_texts(ids, "+"),
                                   request.production_id, music_history_time(std::chrono::system_clock::now())});

    return MusicChoice{fetched.path, music_label(chosen), music_credit_line(chosen), chosen.duration_sec};
}

}  // namespace qb::sound
