// Music composed for a production by the cloud: the composer's brief built from the mood, the
// music direction, the scenes' cues and tones; the cloud job "/v1/ai/music"; and the track kept
// in the production's music folder under the digest of its brief and length.
#include "sound/sound.hpp"

#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "jobs/jobs.hpp"

namespace qb::sound {

namespace {

constexpr std::string_view music_path = "/v1/ai/music";
// At most this many characters of the finished brief are kept. Being below request_prompt_chars,
// it means that a brief from build_music_prompt goes into the request uncut; the request's limit
// bites only on longer text from elsewhere.
constexpr std::size_t brief_max_chars = 1'800;
constexpr std::size_t request_prompt_chars = 2'000;
// Both bounds are whole numbers, so rounding up after the clamp in custom_music_seconds can't pass
// the maximum.
constexpr double min_music_sec = 10;
constexpr double max_music_sec = 300;

// The keywords that make music energetic; any of them in the match text, and it is not calm.
constexpr std::array<std::string_view, 8> energetic_keywords = {"beat",   "upbeat", "electronic", "trailer",
                                                                "punchy", "energy", "lo-fi",      "downbeat"};

// A row doesn't own its keywords: the span points into the constant arrays here, which therefore
// need static storage.
struct PaletteRow {
    std::span<const std::string_view> keywords;
    std::string_view palette;  // empty: the energetic row, made from the label
};

// Keywords are written in lower case because they are sought in lower-cased text. Row order
// settles overlaps: a mood of "dark trailer" takes the energetic row, which comes before the
// suspense row.
constexpr std::array<std::string_view, 1> news_keywords = {"news"};
constexpr std::array<std::string_view, 3> piano_keywords = {"piano", "emotional", "elegant"};
constexpr std::array<std::string_view, 5> suspense_keywords = {"suspense", "dark", "drone", "tense", "pulse"};
constexpr std::array<std::string_view, 2> curious_keywords = {"curious", "light"};

// The first row whose keyword the match text holds gives the palette.
constexpr std::array<PaletteRow, 5> palette_rows = {{
    {news_keywords, "muted electric piano, soft synth bass, light brushed percussion, gentle ticking pulse"},
    {energetic_keywords, ""},
    {piano_keywords,
     "felt piano, solo cello, warm low strings, a soft analog synth pad, distant timpani only at the peak"},
    {suspense_keywords,
     "low bowed strings, a muted analog synth pulse, bowed metal textures, sparse low piano notes, a soft "
     "heartbeat-like kick at the peak"},
    {curious_keywords, "pizzicato strings, marimba, soft piano, light shaker"},
}};
// Used when there is no direction and no row matches.
constexpr std::string_view default_palette =
    "low strings, felt piano, a soft analog synth pulse, distant timpani only at the peak";

// `from` and `to` are fractions, 0 to 1, of the list of tones, not seconds. The phrase has no
// final full stop, since build_music_prompt adds one.
struct Section {
    std::string_view name;
    double from;
    double to;
    std::string_view phrase;
};

// Each section starts where the one before ends, so together they cover the whole list of tones;
// keep that when moving a boundary.
constexpr std::array<Section, 4> sections = {{
    {"Opening", 0.0, 0.15, "sparse and low, one held note or a quiet pulse, tension under the surface, very soft"},
    {"Development", 0.15, 0.6,
     "a simple repeating motif enters, steady and restrained, slowly thickening, still quiet under the voice"},
    {"Peak", 0.6, 0.85,
     "the fullest moment – more layers and low percussion, one clear swell, then it drops away almost to nothing "
     "for a beat"},
    {"Ending", 0.85, 1.0, "thinned out to one or two instruments, a soft held chord that fades, no big final hit"},
}};

// Finds a keyword inside longer words too, so "beat" alone already matches "upbeat". An empty
// keyword would match every text.
bool holds_any(std::string_view text, std::span<const std::string_view> keywords) {
    for (auto keyword : keywords)
        if (text.find(keyword) != std::string_view::npos) return true;
    return false;
}

// Empty items still get their separators ("a", "", "c" gives "a; ; c"), which is why blank cues
// are dropped before they are joined.
std::string joined(std::span<const std::string> items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

// A blank direction counts as none. The result is a view, so the direction's text must outlive it.
std::optional<std::string_view> present(std::optional<std::string_view> direction) {
    if (direction && !base::trim(*direction).empty()) return base::trim(*direction);
    return std::nullopt;
}

}  // namespace

// The returned function holds a reference to the job, so it must not be kept beyond the job's
// life.
LogLine job_log(const jobs::JobContext& job) {
    return [&job](std::string_view level, std::string_view text) { jobs::append_job_log(job, level, text); };
}

// Gives up to two tone words for the part of the list between fractions a and b. The start rounds
// down and the end up, so neighbouring sections can share a tone: of four tones, 0.15 to 0.6 takes
// indexes 0 to 2, and 0.6 to 0.85 takes 2 and 3.
std::string slice_word_list(std::span<const std::string> tones, double a, double b) {
    const std::size_t n = tones.size();
    if (n == 0) return {};
    const double count = static_cast<double>(n);
    // Negative values are raised to 0 before the cast, as converting them to an unsigned type is
    // undefined. With `lo` at most n - 1 and `hi` at least lo + 1, the range holds at least one
    // tone, so a single tone serves all four sections.
    std::size_t lo = std::min(static_cast<std::size_t>(std::max(0.0, std::floor(a * count))), n - 1);
    std::size_t hi = std::max(std::min(static_cast<std::size_t>(std::max(0.0, std::ceil(b * count))), n), lo + 1);
    std::vector<std::string_view> words;
    for (std::size_t i = lo; i < hi; ++i) {
        std::string_view entry = tones[i];
        // Only the part before the first comma counts; without a comma, find gives npos and the
        // whole entry is used.
        auto word = base::trim(entry.substr(0, entry.find(',')));
        // Only neighbouring repeats are dropped: "tense", "tense", "calm" gives "tense, calm".
        if (word.empty() || (!words.empty() && words.back() == word)) continue;
        words.push_back(word);
    }
    std::string out;
    for (std::size_t i = 0; i < words.size() && i < 2; ++i) {
        if (i) out += ", ";
        out += words[i];
    }
    return out;
}

// A direction replaces the mood as the label and is also the palette word for word; the keyword
// rows are then not consulted.
std::string build_music_prompt(std::string_view mood, std::optional<std::string_view> direction,
                               std::span<const std::string> cues, std::span<const std::string> tones) {
    const auto given = present(direction);
    const std::string label(given ? *given : base::trim(mood));
    // The spaces keep a keyword from arising across the seam of two texts.
    const auto match = base::to_lower(label + " " + joined(cues, " ") + " " + joined(tones, " "));

    std::string palette;
    if (given) {
        palette = std::string(*given);
    } else {
        palette = std::string(default_palette);
        for (const auto& row : palette_rows) {
            if (!holds_any(match, row.keywords)) continue;
            palette = row.palette.empty() ? label + "; tight drums, warm sub bass, one plucked synth motif"
                                          : std::string(row.palette);
            break;
        }
    }
    // Tested apart from the palette: a text with both "news" and "beat" gets the news palette, yet
    // isn't calm and so gets no "Avoid" line.
    const bool calm = !holds_any(match, energetic_keywords);

    std::vector<std::string> lines;
    lines.push_back(fmt::format(
        "Instrumental underscore for a short narrated documentary, no vocals, no lyrics. Written like a film "
        "composer scoring a true story, not stock music. Character: {}.",
        label));
    lines.push_back(fmt::format("Palette: {}.", palette));
    for (const auto& section : sections) {
        auto words = slice_word_list(tones, section.from, section.to);
        lines.push_back(words.empty() ? fmt::format("{}: {}.", section.name, section.phrase)
                                      : fmt::format("{}: {} – {}.", section.name, words, section.phrase));
    }
    lines.emplace_back(
        "Mix: always leaves the speech range (1–4 kHz) open for a narrator – no busy lead melody, no solo instrument "
        "fighting the voice; real dynamics, not one flat loud wall.");
    if (calm)
        lines.emplace_back(
            "Avoid: choir, vocals, trailer braams, a drum hit on every bar, EDM risers and drops, generic epic "
            "cinematic, inspirational corporate piano-pop.");
    std::vector<std::string> kept_cues;
    // The first cue is left out of this list, though it did count in the match text.
    for (std::size_t i = 1; i < cues.size(); ++i) {
        auto cue = base::trim(cues[i]);
        if (!cue.empty()) kept_cues.emplace_back(cue);
    }
    if (!kept_cues.empty()) lines.push_back(fmt::format("Director's cues in order: {}.", joined(kept_cues, "; ")));

    // The cut falls at the end, so the cues, which stand last, are the first to be shortened.
    auto brief = joined(lines, "\n");
    return std::string(base::first_scalars(brief, brief_max_chars));
}

// Clamps, then rounds up: 4 gives 10, 42.3 gives 43, 400 gives 300. NaN passes through, so callers
// must rule it out first.
double custom_music_seconds(double requested_sec) {
    return std::ceil(std::clamp(requested_sec, min_music_sec, max_music_sec));
}

// Expects seconds from custom_music_seconds: the cast drops fractions, so 42.3 would name the file
// for 42, while generation uses 43. Any change to the key's format makes existing tracks
// unfindable.
std::filesystem::path custom_music_path(const std::filesystem::path& folder, std::string_view brief, double seconds) {
    auto key = fmt::format("music|{}|{}", static_cast<long long>(seconds), brief);
    return folder / fmt::format("music_{}.mp3", base::sha256_hex(key));
}

Result<CustomMusic> generate_custom_music(cloud::CloudSession& session, std::string_view brief, double length_sec,
                                          const std::filesystem::path& folder, const LogLine& log) {
    if (std::isnan(length_sec)) return fail(AppError::invalid("The length of the music is not a number."));
    const double seconds = custom_music_seconds(length_sec);
    const auto file = custom_music_path(folder, brief, seconds);

    // The cache is tried before the sign-in check, so a kept track is available when signed out. A
    // failed file_size returns a huge value that would pass the minimum, hence the test of `ec`
    // last. A file that is too small is requested again.
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) >= min_custom_music_bytes &&
        !ec) {
        if (log) log("info", "Music from cache");
        return CustomMusic{file, std::string(cached_music_credit)};
    }
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec));
    if (!session.is_signed_in())
        return fail(AppError::invalid("Sign in to your ORVANTE Cloud account to have music composed for this video."));

    nlohmann::json body = {
        {"type", "music"},
        {"quality", cloud::current_quality_tier()},
        {"prompt", base::first_scalars(brief, request_prompt_chars)},
        {"durationSec", seconds},
        {"mood", nullptr},
    };
    auto result = TRY(cloud::run_cloud_job(session, music_path, body, [&](std::string_view line) {
        if (log) log("info", line);
    }));
    // Points into `result`, which must stay alive and unchanged until the download. "audioUrl"
    // wins over "url", unless it is missing or not a string.
    const nlohmann::json* url = nullptr;
    if (result.is_object()) {
        for (const char* key : {"audioUrl", "url"}) {
            if (auto it = result.find(key); it != result.end() && it->is_string()) {
                url = &*it;
                break;
            }
        }
    }
    if (!url) return fail(AppError::other("ORVANTE Cloud returned no music."));

    // Result files may come over plain http only from the session's own loopback stand-in.
    cloud::CloudFileOptions options;
    options.http_origin = session.base_url();
    // Downloads to the very path the cache check looks at, so the next call with the same brief
    // and length finds it.
    TRY(cloud::download_cloud_file(url->get<std::string>(), file, options));
    return CustomMusic{file, std::string(custom_music_credit)};
}

Result<CustomMusic> generate_custom_music(std::string_view brief, double length_sec,
                                          const std::filesystem::path& folder, const jobs::JobContext& job) {
    // Held in a local so that the session lasts for the whole call.
    auto session = cloud::cloud_session();
    return generate_custom_music(*session, brief, length_sec, folder, job_log(job));
}

}  // namespace qb::sound
