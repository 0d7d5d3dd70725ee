/*
 * Turns a 16 kHz WAV into timed words, through the cloud engine first when signed in and the
 * offline recogniser otherwise or as the fallback. On the cloud path the WAV is planned into
 * overlapping chunks, and each one is encoded, sent and merged before the next starts. Chunk times
 * are relative to the chunk, merged times to the WAV, and only the last step, build_words, adds
 * the caller's offset. The merge needs the chunks in time order, because it reads the last word
 * already merged to decide what the overlap has delivered twice. Nothing is kept between calls.
 */
#include "autoedit/transcribe.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

namespace qb::autoedit {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double wav16_header_bytes = 44.0;
// 16,000 samples a second of two bytes each, on one channel.
constexpr double wav16_bytes_per_sec = 32'000.0;
// Recordings of this length or shorter are refused before any cloud job is started.
constexpr double no_audio_limit_sec = 0.05;
// Lets a word start slightly before the previous chunk's last word ends and still count as a new
// word.
constexpr double merge_tolerance_sec = 0.05;
constexpr double shortest_word_sec = 0.02;
// The least duration announced to the cloud; a 0.3 s recording is sent as it is but declared as
// 0.5 s.
constexpr double shortest_request_sec = 0.5;

double number_or(const json& object, const char* key, double fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

// Unlike number_or, this lets the caller tell a missing number from a real one, so a word without
// times can be skipped instead of landing at 0. A number written as a JSON string counts as
// missing.
std::optional<double> number_at(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// The scale is the number of steps per unit: with 1000, 1.23456 becomes 1.235.
double round_to(double value, double scale) { return std::round(value * scale) / scale; }

// The last non-blank line of a tool's error output, trimmed.
std::string last_error_line(std::string_view text) {
    std::string last;
    while (!text.empty()) {
        auto cut = text.find('\n');
        // With no newline left, cut is npos and substr takes the whole rest, so a last line
        // without a line end is still seen. "a\nb\n\n" gives "b", since the blank line does not
        // replace it.
        auto line = base::trim(text.substr(0, cut));
        if (!line.empty()) last = std::string(line);
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    }
    return last;
}

// Cuts one chunk out of the WAV with ffmpeg and returns the encoded bytes; the target file only
// exists in between. A process that cannot be run gives Io, while one that exits with an error or
// leaves no file gives Tool with the last line of its error output.
Result<std::string> encode_chunk(const fs::path& ffmpeg, const fs::path& wav, const TranscribeChunk& chunk,
                                 const fs::path& target) {
    auto spec = ffmpeg::hidden_command(ffmpeg);
    // "-ss" and "-t" stand before "-i", so they limit what is read from the WAV: a length reaching
    // past the end simply stops there. "-y" replaces a file left by an earlier run, and "-nostdin"
    // keeps ffmpeg from waiting for input.
    spec.argv.insert(spec.argv.end(), {"-y", "-hide_banner", "-nostdin", "-ss", fmt::format("{:.3f}", chunk.start),
                                       "-t", fmt::format("{:.3f}", chunk.length), "-i", wav.string(), "-vn", "-ac", "1",
                                       "-ar", "16000", "-c:a", "aac", "-b:a", "48k", target.string()});
    auto run = platform::run_process(spec);
    if (!run) return fail(AppError::io(run.error().display()));
    std::error_code ec;
    if (!run->exit.success() || !fs::is_regular_file(target, ec))
        return fail(AppError::tool(
            fmt::format("Could not prepare the audio for transcription: {}", last_error_line(run->stderr_text))));
    auto bytes = TRY(base::read_file(target));
    fs::remove(target, ec);
    return bytes;
}

}  // namespace

double wav16_length_sec(const fs::path& wav) {
    std::error_code ec;
    auto size = fs::file_size(wav, ec);
    if (ec) return 0.0;
    // A file of 320,044 bytes gives 10 s. A file shorter than the header would come out negative
    // and is held at 0, which transcribe_cloud refuses as having no audio.
    return std::max(static_cast<double>(size) - wav16_header_bytes, 0.0) / wav16_bytes_per_sec;
}

std::string normalize_language_code(std::string_view text) {
    auto code = base::to_lower(base::trim(text));
    // The cut comes before the table lookup, so "ENG_us" becomes "eng" and then "en". A text that
    // starts with a separator becomes empty, which is_detect_language takes as detection.
    if (auto cut = code.find_first_of("_-"); cut != std::string::npos) code.resize(cut);
    static constexpr std::pair<std::string_view, std::string_view> three_letter[] = {
        {"ces", "cs"}, {"cze", "cs"}, {"slk", "sk"}, {"slo", "sk"},
        {"eng", "en"}, {"deu", "de"}, {"ger", "de"}, {"pol", "pl"},
    };
    for (auto [from, to] : three_letter)
        if (code == from) return std::string(to);
    return code;
}

bool is_detect_language(std::string_view text) {
    const auto code = normalize_language_code(text);
    return code.empty() || code == "auto";
}

std::optional<AppError> offline_language_refusal(const std::optional<std::string>& language) {
    if (!language || is_detect_language(*language)) return std::nullopt;
    const auto code = normalize_language_code(*language);
    if (code == "en") return std::nullopt;
    return AppError::invalid(fmt::format(
        "Offline transcription (pocketsphinx) understands English only, and the project's language is {}.", code));
}

std::vector<TranscribeChunk> plan_transcribe_chunks(double length_sec) {
    // Rounding up gives a 1300 s recording three chunks: 0 to 605, 600 to 1205 and 1200 to 1300. A
    // length of 0 still gives one chunk, of length 0.
    auto count = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(length_sec / transcribe_chunk_step_sec)));
    std::vector<TranscribeChunk> chunks;
    for (std::size_t k = 0; k < count; ++k) {
        double start = transcribe_chunk_step_sec * static_cast<double>(k);
        // A chunk before the last may claim more than there is: at 602 s the first is still 605 s
        // long and the second holds the final 2 s.
        double length = k + 1 == count ? length_sec - start : transcribe_chunk_length_sec;
        chunks.push_back({start, length});
    }
    return chunks;
}

// Of a word heard in both chunks of an overlap, one copy is kept. The start decides: from the
// boundary on, the word belongs to the next chunk, and before the cut-off the previous chunk
// already has it. A reply without a word list adds nothing.
void merge_chunk_words(json& merged_words, const json& reply, double chunk_start, bool last_chunk) {
    if (!merged_words.is_array()) merged_words = json::array();
    const double boundary = chunk_start + transcribe_chunk_step_sec;
    // Fixed before the loop, so it reflects earlier chunks only and words of the same reply never
    // push each other out. With nothing merged yet, minus infinity lets every start pass.
    double cut_off = -std::numeric_limits<double>::infinity();
    if (!merged_words.empty()) {
        if (auto end = number_at(merged_words.back(), "end")) cut_off = *end - merge_tolerance_sec;
    }
    if (!reply.is_object()) return;
    auto words = reply.find("words");
    if (words == reply.end() || !words->is_array()) return;
    for (const auto& item : *words) {
        if (!item.is_object()) continue;
        auto start = number_at(item, "start");
        auto end = number_at(item, "end");
        if (!start || !end) continue;
        double abs_start = *start + chunk_start;
        double abs_end = *end + chunk_start;
        // Stopping here instead of skipping relies on the reply listing its words by start time.
        if (!last_chunk && abs_start >= boundary) break;
        // If the first chunk ended with a word from 599.8 to 600.4, the cut-off is 600.35: its
        // tail, heard again at 600.0 by the second chunk, is dropped, and a word at 600.38 is
        // kept.
        if (abs_start < cut_off) continue;
        auto type = item.find("type");
        bool event = type != item.end() && type->is_string() && type->get<std::string>() == "audio_event";
        // The reply's "speakerId" becomes "speaker_id", the key parse_cloud_transcript reads. A
        // missing text is stored as null and dropped there.
        json merged{{"text", item.value("text", json())},
                    {"type", event ? "audio_event" : "word"},
                    {"start", abs_start},
                    {"end", abs_end},
                    {"speaker_id", item.value("speakerId", json())}};
        if (auto logprob = number_at(item, "logprob")) merged["logprob"] = *logprob;
        merged_words.push_back(std::move(merged));
    }
}

std::vector<Word> build_words(const std::vector<RawWord>& raw, double offset) {
    std::vector<Word> words;
    double previous_start = -std::numeric_limits<double>::infinity();
    for (const auto& r : raw) {
        auto text = base::trim(r.text);
        // Entries with times that are not finite are dropped as well, because one NaN or infinity
        // would spoil the ordering of the words after it.
        if (text.empty() || !std::isfinite(r.start) || !std::isfinite(r.end)) continue;
        Word w;
        // Counted from the words kept, so positions have no gaps where an entry was dropped.
        w.i = words.size();
        w.text = std::string(text);
        // With an offset of 10, a word from 1.00 to 1.00 becomes 11.00 to 11.02, and a following
        // one that starts at 0.90 is raised to 11.00. Ends are not held back, so a word may still
        // overlap the next.
        w.start = std::max(r.start + offset, previous_start);
        w.end = std::max(r.end + offset, w.start + shortest_word_sec);
        w.kind = r.kind;
        w.speaker = r.speaker;
        w.filler = false;
        w.confidence = r.confidence;
        previous_start = w.start;
        words.push_back(std::move(w));
    }
    return words;
}

// Entries lacking a text or either time are skipped rather than failing the transcript, and an
// object without a word list gives an empty one. The duration is stored as given, without the
// offset.
Transcript parse_cloud_transcript(const json& merged, double offset, double duration) {
    std::vector<RawWord> raw;
    if (merged.is_object()) {
        auto list = merged.find("words");
        if (list != merged.end() && list->is_array()) {
            for (const auto& item : *list) {
                if (!item.is_object()) continue;
                auto type = item.find("type");
                std::string type_text = type != item.end() && type->is_string() ? type->get<std::string>() : "";
                if (type_text == "spacing") continue;
                auto text = item.find("text");
                auto start = number_at(item, "start");
                auto end = number_at(item, "end");
                if (text == item.end() || !text->is_string() || !start || !end) continue;
                RawWord r{text->get<std::string>(), *start, *end,
                          type_text == "audio_event" ? WordKind::audio_event : WordKind::word, std::nullopt};
                auto speaker = item.find("speaker_id");
                if (speaker != item.end() && speaker->is_string()) r.speaker = speaker->get<std::string>();
                // The service gives a word's natural log probability; a probability above 1 is
                // read as 1.
                if (auto logprob = number_at(item, "logprob"); logprob && *logprob <= 0.0)
                    r.confidence = std::exp(*logprob);
                else if (logprob)
                    r.confidence = 1.0;
                raw.push_back(std::move(r));
            }
        }
    }
    Transcript t;
    t.words = build_words(raw, offset);
    auto language = merged.is_object() ? merged.find("language_code") : merged.end();
    if (merged.is_object() && language != merged.end() && language->is_string())
        t.language = normalize_language_code(language->get<std::string>());
    t.duration = duration;
    return t;
}

Result<TranscribeResult> transcribe_cloud(AppState& state, const fs::path& wav, double offset,
                                          const std::optional<std::string>& language, const TranscribeNote& note,
                                          const TranscribeCancelled& is_cancelled) {
    auto say = [&](std::string_view line) {
        // The note may be empty, and calling an empty std::function throws.
        if (note) note(line);
    };
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    const double length = wav16_length_sec(wav);
    if (length <= no_audio_limit_sec) return fail(AppError::invalid("The recording has no audio to transcribe."));
    std::optional<std::string> requested;
    if (language) {
        auto code = normalize_language_code(*language);
        // Only two-letter codes are passed on. "auto", or a three-letter code the table does not
        // map, stays unset and goes out as a null language.
        if (code.size() == 2) requested = code;
    }
    const auto started = std::chrono::steady_clock::now();
    // The chunk files lie beside the WAV in their own folder, each removed by encode_chunk once it
    // is read.
    const auto folder = wav.parent_path() / "cloud-stt";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec));

    auto session = cloud::cloud_session();
    const auto chunks = plan_transcribe_chunks(length);
    std::string taken_language;
    double billed = 0.0;
    json merged_words = json::array();
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        // Asked before each chunk, so a cancel seen here saves that chunk's encoding and its cloud
        // job. An error in any chunk ends the whole run: no partial transcript is returned.
        if (is_cancelled && is_cancelled()) return fail(AppError::cancelled());
        const auto& chunk = chunks[k];
        auto bytes = TRY(encode_chunk(ffmpeg, wav, chunk, folder / fmt::format("chunk{}.m4a", k)));
        if (chunks.size() >= 2)
            say(fmt::format("Transcribing part {}/{} ({:.0f} s of audio)", k + 1, chunks.size(), chunk.length));
        double requested_sec = std::max(chunk.length, shortest_request_sec);
        json body = {{"quality", std::string(cloud::current_quality_tier())},
                     {"audio", "data:audio/mp4;base64," + base::base64_encode(bytes)},
                     {"durationSec", std::isfinite(requested_sec) ? json(round_to(requested_sec, 1000)) : json()},
                     {"language", requested ? json(*requested) : json()},
                     {"diarize", true}};
        auto reply = TRY(cloud::run_cloud_job(*session, "/v1/ai/transcribe", body, {}));
        // The first reply that names a language decides it for the whole recording; later chunks
        // cannot change it.
        if (taken_language.empty() && reply.is_object()) {
            auto lang = reply.find("language");
            if (lang != reply.end() && lang->is_string()) taken_language = lang->get<std::string>();
        }
        // Without a duration in the reply the chunk's own length is counted, overlap included:
        // 1300 s then bills 605 + 605 + 100 = 1310 s, about $0.0801.
        billed += reply.is_object() ? number_or(reply, "durationSec", chunk.length) : chunk.length;
        merge_chunk_words(merged_words, reply, chunk.start, k + 1 == chunks.size());
    }
    // Removed only when empty, so files that something else left in the folder survive.
    if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);

    auto transcript =
        parse_cloud_transcript(json{{"language_code", taken_language}, {"words", merged_words}}, offset, length);
    transcript.provider = "orvante-cloud";
    // When no reply named a language, the requested one stands in, or an empty text if none was
    // requested.
    if (transcript.language.empty()) transcript.language = requested.value_or("");
    const double cost = billed / 3600.0 * cloud_transcribe_usd_per_hour;
    // Audio events are left out of the word count in the note.
    std::size_t spoken = 0;
    for (const auto& w : transcript.words)
        if (w.kind == WordKind::word) ++spoken;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    say(
        fmt::format("AI transcript done in {:.1f} s ({} words, language {}, {:.0f} s of audio, \u2248 ${:.4f}, "
                    "ORVANTE Cloud)",
                    elapsed, spoken, transcript.language, length, cost));
    return TranscribeResult{std::move(transcript), cost};
}

Result<TranscribeResult> transcribe_words(AppState& state, const fs::path& wav, double offset,
                                          const std::optional<std::string>& language, const TranscribeNote& note,
                                          const TranscribeCancelled& is_cancelled) {
    auto say = [&](std::string_view line) {
        if (note) note(line);
    };
    const bool signed_in = cloud::cloud_session()->is_signed_in();
    std::optional<AppError> cloud_error;
    if (signed_in) {
        auto cloud = transcribe_cloud(state, wav, offset, language, note, is_cancelled);
        if (cloud) return cloud;
        // A cancel is the user's word, not a failure to work around.
        if (cloud.error().kind() == ErrorKind::Cancelled) return fail(cloud.error());
        say(fmt::format(
            "ORVANTE Cloud transcription failed ({}) \u2013 trying offline transcription (pocketsphinx, English only)",
            cloud.error().display()));
        // Kept because it outranks the offline error: if both engines fail, the signed-in user
        // learns why the cloud did, and the offline reason only appears as a note.
        cloud_error = cloud.error();
    } else {
        say("Not signed in to ORVANTE \u2013 transcribing offline (pocketsphinx, English only, skips some filler "
            "words)");
        // A language the offline engine cannot hear is refused with its own reason and the way
        // out: the general sign-in message below would hide why.
        if (auto refused = offline_language_refusal(language))
            return fail(AppError::invalid(
                refused->message() + " Sign in to your ORVANTE account (My profile) to transcribe it."));
    }
    auto offline = transcribe_offline(state, wav, offset, language, note, is_cancelled);
    // The cost is 0 here even after a failed cloud attempt.
    if (offline) return TranscribeResult{std::move(*offline), 0.0};
    if (offline.error().kind() == ErrorKind::Cancelled) return fail(offline.error());
    if (cloud_error) {
        say(fmt::format("Offline transcription unavailable: {}", offline.error().display()));
        return fail(*cloud_error);
    }
    if (signed_in) return fail(offline.error());
    // Signed out, an offline failure other than a cancel is answered with the sign-in advice in
    // place of the recogniser's own error.
    return fail(
        AppError::invalid("AI Cut needs a transcript of the speech. Sign in to your ORVANTE account (My "
                          "profile) and try again."));
}

}  // namespace qb::autoedit
