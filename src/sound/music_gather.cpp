// Gathering the licensed tracks that could carry a video: a search plan drawn from the chosen
// moods and the production's seed, the Openverse searches with their page-1 repeats, the
// ccMixter queries with their offset-0 repeats and the reading of their uploads, then one pool
// without duplicates, recent tracks of other videos or tracks off the mood, ranked by the mood
// score and cut to the best twelve.
#include "sound/licensed_music.hpp"

#include <algorithm>
#include <bit>
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "http/http.hpp"
#include "platform/platform.hpp"

namespace qb::sound {

namespace {

using Json = nlohmann::json;

// The pool is cut to this size only after scoring, so the twelve left are the best scored ones,
// not the first found.
constexpr std::size_t max_candidates = 12;
// Tags past the sixteenth are not copied into the candidate, though the vocal check still looks at
// all of them.
constexpr std::size_t max_tags = 16;
// The floor under "half the needed length": a need of 40 s would allow 20 s tracks, but 25 s
// applies; a need of 120 s asks for at least 60 s.
constexpr double min_usable_sec = 25.0;

// These are looked for anywhere in the lowercased title, so each entry must be lowercase itself.
// The trailing space in "rap " lets a title such as "Rapid" through.
constexpr std::string_view ccmixter_effect_words[] = {
    "loop",    "hit",        "boom",     "whoosh", "sfx",   "impact",       "riser",   "rumble",
    "swoosh",  "transition", "stinger",  "jingle", "voice", "vocal",        "speech",  "fx",
    "glitch",  "drum kit",   "one shot", "sample", "vox",   "choir",        "singing", "lyrics",
    "karaoke", "a cappella", "acapella", "rap ",   "logo",  "podcast intro"};

constexpr std::string_view no_match_text = "No licensed music matching the video's mood was found.";

// Rotation loses no bits, so each choice in the plan can take its remainder from a different part
// of one seed, and the same seed gives the same plan again.
std::uint64_t rot(std::uint64_t seed, int r) { return std::rotl(seed, r); }

// Null when the value is no object, the key is missing or the member is no string. The pointer
// leads into the given JSON and is valid only while that lives unchanged.
const std::string* text_member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A copy of the member, with an empty string standing for anything text_member does not find, so
// callers need no null check.
std::string upload_text(const Json& object, const char* key) {
    const auto* text = text_member(object, key);
    return text ? *text : std::string();
}

// The pieces are views into the given text, which must outlive them. Empty pieces are kept: "a,,b"
// gives three and an empty text gives one.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        auto at = text.find(separator);
        // Without a further separator the position is npos and substr takes the whole remainder as
        // the last piece.
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

// "m:ss" or "h:mm:ss" in seconds; 0 when a piece is not a number.
double ccmixter_length(std::string_view ps) {
    // Each further piece moves the sum up one base-60 place: "1:02:03" goes 1, then 62, then 3723
    // seconds.
    double length = 0.0;
    for (auto piece : split(ps, ':')) {
        auto trimmed = base::trim(piece);
        double value = 0.0;
        auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
        // The number must fill the whole piece, so "12s" is refused. The 0 returned then lies
        // below the minimum length, and the caller drops the upload as a short clip.
        if (trimmed.empty() || ec != std::errc() || end != trimmed.data() + trimmed.size()) return 0.0;
        length = length * 60.0 + value;
    }
    return length;
}

// The licence label of a ccMixter licence page; nothing for licences we may not use.
std::optional<std::string> ccmixter_license(std::string_view license_url) {
    auto lower = base::to_lower(license_url);
    if (lower.find("publicdomain/zero") != std::string::npos) return std::string("CC0 1.0");
    // The slash right after "by" is what keeps the narrower licences out: "/licenses/by-nc/" and
    // "/licenses/by-sa/" do not contain this text.
    constexpr std::string_view by = "/licenses/by/";
    auto at = lower.find(by);
    if (at == std::string::npos) return std::nullopt;
    auto rest = std::string_view(lower).substr(at + by.size());
    // Keeps what stands before a second occurrence of the same path, or everything when there is
    // none. With the slashes stripped, "/licenses/by/4.0/" leaves "4.0" and the label "CC BY 4.0".
    rest = rest.substr(0, rest.find(by));
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    return fmt::format("CC BY {}", rest);
}

bool is_non_empty_array(const Json& value) { return value.is_array() && !value.empty(); }

// Tells a page that brought no results from one whose results were all filtered out; only the
// first is worth repeating at page 1.
bool has_results(const Json& answer) {
    if (!answer.is_object()) return false;
    auto it = answer.find("results");
    return it != answer.end() && is_non_empty_array(*it);
}

std::string reject_summary(const MusicRejectCounts& c) {
    return fmt::format(
        "rejected: {} already used in past videos, {} with vocals, {} short clips/sound effects, {} off-mood, {} with "
        "an unsuitable license",
        c.recent, c.vocals, c.effects, c.off_mood, c.license);
}

// The Openverse search of one planned query, with its repeats at page 1.
std::vector<MusicCandidate> run_openverse_search(const OpenverseAudioQuery& query, double min_sec,
                                                 MusicRejectCounts& counts, const MusicLog& log) {
    auto first_page = query;
    first_page.page = 1;
    bool repeated = false;
    auto answer = openverse_audio_get(openverse_audio_url(query));
    // A planned page beyond the last one may be refused, so a client error is tried again at page
    // 1. The status is recognised by the words "HTTP 4" in the error's display text, so a change
    // to that wording would switch the repeat off.
    if (!answer && query.page >= 2 && answer.error().display().find("HTTP 4") != std::string::npos) {
        answer = openverse_audio_get(openverse_audio_url(first_page));
        repeated = true;
    }
    if (!answer) {
        log(fmt::format("Openverse \"{}\": {}", query.text, answer.error().display()));
        return {};
    }
    auto found = music_result_filter(*answer, min_sec, query, counts);
    // The second reason to go back to page 1 is an answer without results. `repeated` prevents
    // asking for page 1 twice, and a page with results that were all rejected is left as it is.
    if (found.empty() && query.page >= 2 && !repeated && !has_results(*answer)) {
        auto again = openverse_audio_get(openverse_audio_url(first_page));
        if (!again) {
            log(fmt::format("Openverse \"{}\": {}", query.text, again.error().display()));
            return {};
        }
        found = music_result_filter(*again, min_sec, query, counts);
    }
    log(fmt::format("Openverse {} \"{}\" (p. {}): {} usable", query.music_only ? "Jamendo" : "all", query.text,
                    query.page, found.size()));
    return found;
}

// The ccMixter query of one planned tag, with its repeat at offset 0.
std::vector<MusicCandidate> run_ccmixter_search(const CcmixterSearch& search, double min_sec, MusicRejectCounts& counts,
                                                const MusicLog& log) {
    auto answer = ccmixter_page(search.tag, search.offset);
    // Only an answer without uploads at a later offset is repeated; a failed request is not. If
    // the repeat fails, its error is the one logged below.
    if (answer && search.offset != 0 && !is_non_empty_array(*answer)) answer = ccmixter_page(search.tag, 0);
    if (!answer) {
        log(fmt::format("ccMixter \"{}\": {}", search.tag, answer.error().display()));
        return {};
    }
    auto found = read_ccmixter_results(*answer, search.mood, search.tag, min_sec, counts);
    log(fmt::format("ccMixter \"{}\": {} usable", search.tag, found.size()));
    return found;
}

// `key` must be the music_dedup_key of the same candidate. One match of id, address or title with
// creator is enough.
bool used_recently(const MusicCandidate& c, const std::string& key, std::span<const MusicHist> history,
                   std::string_view production_id) {
    return std::any_of(history.begin(), history.end(), [&](const MusicHist& h) {
        // A production's own earlier choice does not block it, so running it again may settle on
        // the same track.
        if (h.production == production_id) return false;
        // Empty history fields are passed over, as an empty id or address would otherwise equal
        // that of a candidate lacking one.
        return (!h.id.empty() && h.id == c.id) || (!h.url.empty() && h.url == c.url) ||
               (!h.title.empty() && music_dedup_key(h.title, h.creator) == key);
    });
}

}  // namespace

// Plans at most five Openverse and two ccMixter searches, led by the first profile. The sizes of
// the term and tag lists serve as divisors, so each profile used here needs at least one search
// term and one ccMixter tag.
MusicSearchPlan plan_music_searches(std::span<const MoodProfile> profiles, std::uint64_t seed) {
    MusicSearchPlan plan;
    if (profiles.empty()) return plan;
    const auto& p1 = profiles[0];
    auto n1 = p1.search_terms.size();
    auto term = [](const MoodProfile& p, std::uint64_t at) { return std::string(p.search_terms[at]); };
    auto first = rot(seed, 3) % n1;
    // The remainder of 3 plus one gives page 1, 2 or 3.
    plan.openverse.push_back(
        {term(p1, first), std::string(p1.id), static_cast<std::uint32_t>(rot(seed, 5) % 3 + 1), true});
    // The neighbouring term, wrapping at the end: with five terms and `first` at 4 this takes term
    // 0. Two different terms are certain only when the profile has more than one.
    plan.openverse.push_back(
        {term(p1, (first + 1) % n1), std::string(p1.id), static_cast<std::uint32_t>(rot(seed, 16) % 3 + 1), true});
    // Only the second and third profiles add a search. Their rotations are 10 and 17 for the term
    // and 16 and 27 for the page, which is 1 or 2.
    for (std::size_t i = 1; i < profiles.size() && i < 3; ++i) {
        int j = static_cast<int>(i) - 1;
        const auto& p = profiles[i];
        auto at = rot(seed, 10 + 7 * j) % p.search_terms.size();
        plan.openverse.push_back(
            {term(p, at), std::string(p.id), static_cast<std::uint32_t>(1 + (rot(seed, 16 + 11 * j) & 1)), true});
    }
    // The last query is not limited to music, so a single word gets " music" added: "piano"
    // becomes "piano music", while a term with a space stays as it is. It starts at page 1 and so
    // needs no repeat.
    auto last = term(p1, rot(seed, 29) % n1);
    plan.openverse.push_back(
        {last.find(' ') != std::string::npos ? last : last + " music", std::string(p1.id), 1, false});

    for (std::size_t i = 0; i < profiles.size() && i < 2; ++i) {
        const auto& p = profiles[i];
        auto tag = std::string(p.ccmixter_tags[rot(seed, 13 + static_cast<int>(i)) % p.ccmixter_tags.size()]);
        // Two moods may draw the same tag; a second query for it would mostly bring the same
        // uploads.
        if (i == 1 && !plan.ccmixter.empty() && plan.ccmixter[0].tag == tag) continue;
        // The offset is 0, 20 or 40; run_ccmixter_search falls back to 0 when a later one is
        // empty.
        plan.ccmixter.push_back({std::string(p.id), tag, (rot(seed, 17 + static_cast<int>(i)) % 3) * 20});
    }
    return plan;
}

// Keeps letters, digits and the bar, so spelling variants meet: "Blue Sky!" by "Ann-Lee" and "blue
// sky" by "Ann Lee" both give "bluesky|annlee". The bar keeps title and creator apart, so "ab" by
// "c" differs from "a" by "bc".
std::string music_dedup_key(std::string_view title, std::string_view creator) {
    auto lower = base::to_lower(fmt::format("{}|{}", title, creator));
    std::string key;
    for (std::size_t pos = 0; pos < lower.size();) {
        char32_t c = base::next_scalar(lower, pos);
        if (c == U'|' || base::is_alphanumeric(c)) base::append_utf8(key, c);
    }
    return key;
}

// The order of the checks decides which count a rejected upload goes to: licence first, then
// vocals, then length and title. Each upload adds to one count at most.
std::vector<MusicCandidate> read_ccmixter_results(const nlohmann::json& answer, std::string_view profile_id,
                                                  std::string_view tag, double min_sec, MusicRejectCounts& counts) {
    std::vector<MusicCandidate> out;
    if (!answer.is_array()) return out;
    // Stands in for a missing "upload_extra", so `extra` always points at a value and upload_text
    // gives an empty string for it.
    static const Json none;
    for (const auto& upload : answer) {
        auto license_url = upload_text(upload, "license_url");
        auto license = ccmixter_license(license_url);
        // An entry that is no object has no licence address and ends here, so the code further
        // down deals with objects only.
        if (!license) {
            ++counts.license;
            continue;
        }
        const Json* extra = upload.is_object() && upload.contains("upload_extra") ? &upload["upload_extra"] : &none;
        // `pieces` holds views into this string, which must therefore stay unchanged until the
        // tags are copied into the candidate.
        auto tag_text = fmt::format("{},{}", upload_text(upload, "upload_tags"), upload_text(*extra, "usertags"));
        auto pieces = split(tag_text, ',');
        // A whole tag has to equal a vocal tag; a longer tag that merely contains one does not
        // count.
        if (std::any_of(pieces.begin(), pieces.end(), [](std::string_view piece) {
                return std::find(std::begin(music_vocal_tags), std::end(music_vocal_tags), piece) !=
                       std::end(music_vocal_tags);
            })) {
            ++counts.vocals;
            continue;
        }
        const Json* file = nullptr;
        if (upload.is_object())
            if (auto files = upload.find("files"); files != upload.end() && files->is_array())
                for (const auto& f : *files) {
                    // The first file whose address ends in ".mp3", in either case, is taken. An
                    // upload without one is passed over without being counted.
                    const auto* download = text_member(f, "download_url");
                    if (download && base::to_lower(*download).ends_with(".mp3")) {
                        file = &f;
                        break;
                    }
                }
        if (!file) continue;
        // The dereference holds because `file` is set only for an entry whose download address is
        // a string.
        auto url = *text_member(*file, "download_url");
        if (auto at = url.find("http://"); at != std::string::npos) url.replace(at, 7, "https://");
        // Without length information this stays 0, and the upload fails the minimum below.
        double length = 0.0;
        if (file->contains("file_format_info"))
            length = ccmixter_length(upload_text((*file)["file_format_info"], "ps"));
        auto title = upload_text(upload, "upload_name");
        if (length < min_sec || length > max_track_sec) {
            ++counts.effects;
            continue;
        }
        auto lower_title = base::to_lower(title);
        // An address that check_public_url refuses is counted together with the effect titles.
        if (std::any_of(std::begin(ccmixter_effect_words), std::end(ccmixter_effect_words),
                        [&](std::string_view w) { return lower_title.find(w) != std::string::npos; }) ||
            !http::check_public_url(url)) {
            ++counts.effects;
            continue;
        }

        MusicCandidate c;
        std::uint64_t upload_id = 0;
        if (auto id = upload.find("upload_id"); id != upload.end() && id->is_number_unsigned())
            upload_id = id->get<std::uint64_t>();
        c.id = fmt::format("ccmixter:{}", upload_id);
        c.title = std::move(title);
        if (const auto* real = text_member(upload, "user_real_name"))
            c.creator = *real;
        else if (const auto* user = text_member(upload, "user_name"))
            c.creator = *user;
        else
            c.creator = "unknown artist";
        c.license = std::move(*license);
        c.license_url = std::move(license_url);
        c.source = "ccmixter";
        c.landing_url = upload_text(upload, "file_page_url");
        c.url = std::move(url);
        for (std::size_t i = 0; i < pieces.size() && i < max_tags; ++i) c.tags.push_back(base::to_lower(pieces[i]));
        c.mood = std::string(profile_id);
        c.query = fmt::format("ccMixter tag {}", tag);
        c.duration_sec = length;
        out.push_back(std::move(c));
    }
    return out;
}

// Fails with a cancel or with the "no match" message; a single failed search only leaves the pool
// smaller. The returned list is never empty and is ordered best first.
Result<std::vector<MusicCandidate>> gather_music_candidates(std::span<const MoodProfile> profiles, std::uint64_t seed,
                                                            std::string_view production_id, double needed_sec,
                                                            std::span<const MusicHist> history, const MusicLog& log) {
    double min_sec = std::max(min_usable_sec, needed_sec * 0.5);
    auto plan = plan_music_searches(profiles, seed);
    // One set of counts runs through all searches and the pooling below, so the summary covers the
    // whole job.
    MusicRejectCounts counts;
    std::vector<MusicCandidate> pool;
    // Each search tells of its own failure and the next one goes on, so the job's cancel is
    // looked at between them: a cancelled search is no search that found nothing. Once a lookup
    // of this job has failed, the remaining searches would each wait out the resolver (and the
    // pacing) for nothing.
    for (const auto& query : plan.openverse) {
        if (platform::thread_cancel_requested()) return fail(AppError::cancelled());
        // Leaves the loop rather than the function, so tracks already found are still pooled and
        // ranked.
        if (http::skip_search_without_network(log)) break;
        for (auto& c : run_openverse_search(query, min_sec, counts, log)) pool.push_back(std::move(c));
    }
    for (const auto& search : plan.ccmixter) {
        if (platform::thread_cancel_requested()) return fail(AppError::cancelled());
        if (http::skip_search_without_network(log)) break;
        for (auto& c : run_ccmixter_search(search, min_sec, counts, log)) pool.push_back(std::move(c));
    }
    // Catches a cancel that came during the last search, which the checks at the head of the loops
    // no longer see; it would otherwise pass for "no match".
    if (platform::thread_cancel_requested()) return fail(AppError::cancelled());

    std::vector<MusicCandidate> kept;
    std::vector<std::string> kept_keys;
    for (auto& c : pool) {
        auto key = music_dedup_key(c.title, c.creator);
        bool duplicate = false;
        // `kept` and `kept_keys` run in parallel, so index i must mean the same track in both. The
        // first find wins, which puts Openverse ahead of ccMixter for the same track. Duplicates
        // are not counted as rejected.
        for (std::size_t i = 0; i < kept.size() && !duplicate; ++i)
            duplicate = kept[i].id == c.id || kept[i].url == c.url || kept_keys[i] == key;
        if (duplicate) continue;
        if (used_recently(c, key, history, production_id)) {
            ++counts.recent;
            continue;
        }
        if (mood_match_score(c, profiles) < 0.5) {
            ++counts.off_mood;
            continue;
        }
        // The move comes last, as the key, the history check and the mood score all read the
        // candidate first.
        kept.push_back(std::move(c));
        kept_keys.push_back(std::move(key));
    }

    // Pairs of score and index into `kept`, so sorting leaves the candidates where they are.
    std::vector<std::pair<double, std::size_t>> ranked;
    for (std::size_t i = 0; i < kept.size(); ++i)
        ranked.emplace_back(music_mood_score(kept[i], needed_sec, profiles, seed), i);
    // Stable, so tracks with equal scores keep the order in which they were found.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (ranked.size() > max_candidates) ranked.resize(max_candidates);

    auto summary = reject_summary(counts);
    // Empty only when nothing was kept. The reasons go to the log, while the error carries just
    // the general text.
    if (ranked.empty()) {
        log(fmt::format("Music: no track matches the mood – {}", summary));
        return fail(AppError::other(std::string(no_match_text)));
    }
    std::vector<MusicCandidate> best;
    std::vector<std::string> shown;
    for (const auto& [score, index] : ranked) {
        // The log names the first five, but the loop goes on to hand over all that are ranked. The
        // title must be read here, before the candidate is moved out below.
        if (shown.size() < 5)
            shown.push_back(
                fmt::format("\"{}\" {:.0f} s ({:.1f})", kept[index].title, kept[index].duration_sec, score));
        best.push_back(std::move(kept[index]));
    }
    log(fmt::format("Music – {} candidates, best: {}; {}", best.size(), fmt::join(shown, ", "), summary));
    return best;
}

}  // namespace qb::sound
