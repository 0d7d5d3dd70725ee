// Music generation in the stand-in: a real MP3 of the length asked for, made with ffmpeg: a kick
// on every beat, accented on each bar start, under a soft three-note chord, its tempo and key
// taken from what the request says (a "<n> bpm" in the prompt, else its mood words).
#include "standin_internal.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

namespace qb::standin {

namespace {

constexpr double max_music_sec = 600;
constexpr int music_sample_rate = 44'100;
constexpr auto music_timeout = std::chrono::minutes(10);

bool holds_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (auto word : words)
        if (text.find(word) != std::string_view::npos) return true;
    return false;
}

// A tempo written in the text as "<n> bpm" (60 to 180), if any.
std::optional<double> written_tempo(std::string_view text) {
    for (auto at = text.find("bpm"); at != std::string_view::npos; at = text.find("bpm", at + 3)) {
        auto end = at;
        while (end > 0 && text[end - 1] == ' ') --end;
        auto begin = end;
        while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') --begin;
        int bpm = 0;
        auto [ptr, ec] = std::from_chars(text.data() + begin, text.data() + end, bpm);
        if (begin == end || ec != std::errc() || ptr != text.data() + end) continue;
        if (bpm >= 60 && bpm <= 180) return bpm;
    }
    return std::nullopt;
}

struct Score {
    double bpm = 96;
    double root_hz = 110;
    bool minor = false;
};

// What the request asks for, read the way a composer would read the brief.
Score score_for(const Json& body) {
    // A brief's "Avoid:" line names what the track must not have, so it says nothing of its mood.
    std::string words;
    auto prompt = text_field(body, "prompt").value_or("");
    for (std::size_t at = 0; at <= prompt.size();) {
        auto end = std::min(prompt.find('\n', at), prompt.size());
        auto line = std::string_view(prompt).substr(at, end - at);
        if (!base::trim(line).starts_with("Avoid:")) words.append(line).append(" ");
        at = end + 1;
    }
    if (auto mood = text_field(body, "mood")) words += *mood;
    words = base::to_lower(words);
    Score score;
    if (auto bpm = written_tempo(words)) {
        score.bpm = *bpm;
    } else if (holds_any(words, {"upbeat", "energy", "energetic", "electronic", "trailer", "punchy", "action", "drums",
                                 "fast"})) {
        score.bpm = 120;
    } else if (holds_any(words, {"news"})) {
        score.bpm = 108;
    } else if (holds_any(words, {"suspense", "dark", "tense", "drone", "mystery"})) {
        score.bpm = 84;
    } else if (holds_any(words, {"calm", "slow", "ambient", "sad", "melanchol"})) {
        score.bpm = 72;
    }
    score.minor = holds_any(words, {"dark", "sad", "suspense", "tense", "mystery", "melanchol", "tragic"});
    // The key follows from the brief itself, so that two briefs rarely sound alike.
    static constexpr std::array<double, 5> roots = {98.0, 110.0, 123.47, 130.81, 146.83};
    auto digest = base::sha256_hex(words);
    score.root_hz = roots[static_cast<std::size_t>(base::hex_digit_value(digest[0])) % roots.size()];
    return score;
}

std::string number(double value) { return fmt::format("{:.6f}", value); }

// The filter graph: one bar of kicks (the first one accented) looped for the whole length, and a
// chord of three sines that swells once a bar, mixed, faded in and out and cut to length.
std::string music_graph(const Score& s, double seconds) {
    double beat = 60.0 / s.bpm;
    double bar = 4 * beat;
    auto bar_samples = static_cast<long long>(std::llround(bar * music_sample_rate));
    auto b = number(beat);
    auto kick = fmt::format(
        "0.55*if(eq(floor(t/{0}),0),1,0.6)*(sin(2*PI*55*mod(t,{0}))*exp(-14*mod(t,{0}))"
        "+0.35*sin(2*PI*1800*mod(t,{0}))*exp(-120*mod(t,{0})))",
        b);
    double third = s.root_hz * (s.minor ? 6.0 / 5.0 : 5.0 / 4.0);
    double fifth = s.root_hz * 1.5;
    double fade_out = std::min(2.0, seconds / 4);
    return fmt::format(
        "aevalsrc=exprs='{kick}':s={rate}:d={bar},aloop=loop=-1:size={bar_samples}[beat];"
        "sine=f={f1}:r={rate},volume=0.07[p1];sine=f={f2}:r={rate},volume=0.07[p2];"
        "sine=f={f3}:r={rate},volume=0.07[p3];"
        "[p1][p2][p3]amix=inputs=3:normalize=0,tremolo=f={swell}:d=0.3[pad];"
        "[beat][pad]amix=inputs=2:normalize=0,atrim=duration={len},afade=t=in:d={fade_in},"
        "afade=t=out:st={fade_at}:d={fade_out}[out]",
        fmt::arg("kick", kick), fmt::arg("rate", music_sample_rate), fmt::arg("bar", number(bar)),
        fmt::arg("bar_samples", bar_samples), fmt::arg("f1", number(s.root_hz)), fmt::arg("f2", number(third)),
        fmt::arg("f3", number(fifth)), fmt::arg("swell", number(1.0 / bar)), fmt::arg("len", number(seconds)),
        fmt::arg("fade_in", number(std::min(0.5, seconds / 4))), fmt::arg("fade_at", number(seconds - fade_out)),
        fmt::arg("fade_out", number(fade_out)));
}

}  // namespace

Result<std::int64_t> music_price(const Json& body) {
    if (body.contains("type") && body["type"] != "music") return fail(AppError::invalid("type must be music."));
    auto prompt = text_field(body, "prompt");
    if (!prompt || base::trim(*prompt).empty())
        return fail(AppError::invalid("prompt must be text that is not empty."));
    if (!body.contains("durationSec") || !body["durationSec"].is_number() ||
        !(body["durationSec"].get<double>() >= 1 && body["durationSec"].get<double>() <= max_music_sec))
        return fail(AppError::invalid("durationSec must be a number from 1 to 600."));
    if (body.contains("mood") && !body["mood"].is_null() && !body["mood"].is_string())
        return fail(AppError::invalid("mood must be text or null."));
    return music_credits(body.value("quality", "balanced"));
}

Result<Json> music_run(const Json& body, const JobTools& tools) {
    auto score = score_for(body);
    double seconds = body["durationSec"].get<double>();
    auto ffmpeg = settings::cached_ffmpeg_path();
    if (!ffmpeg) return fail(AppError::other("The music could not be made: ffmpeg is not installed."));
    auto spec = ffmpeg::hidden_command(*ffmpeg);
    spec.argv.insert(spec.argv.end(), {"-v", "error", "-filter_complex", music_graph(score, seconds), "-map", "[out]",
                                       "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", "-"});
    auto out = platform::run_process(spec, music_timeout);
    if (!out) return fail(std::move(out).error());
    if (!out->exit.success() || out->stdout_text.empty())
        return fail(AppError::other("The music could not be made: " + base::utf8_lossy(out->stderr_text)));
    auto url = tools.put_file(std::move(out->stdout_text), "audio/mpeg");
    return Json{{"audioUrl", url}, {"bpm", score.bpm}, {"durationSec", seconds}, {"mimeType", "audio/mpeg"}};
}

}  // namespace qb::standin
