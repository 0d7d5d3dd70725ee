/*
 * Runs a clip search as a job: run_clipper_job loads the project, find_clips takes it through its
 * stages, and the outcome goes back to the project and the job. The audio, transcript and loudness
 * saved in the project's folder spare later searches that work, as long as "source.stamp" still
 * fits the recording; forget_replaced_source therefore has to run before any of them is looked at.
 * A stage that does its work is opened by begin_clipper_stage and closed by finish_clipper_stage,
 * while a failure leaves it "running" for run_clipper_job to mark. A cancel is polled through the
 * context and travels up as an error of kind Cancelled.
 */
#include "clipper/source.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoedit/ingest.hpp"
#include "autoedit/transcribe.hpp"
#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "cinematic/shot_planner.hpp"
#include "clipper/energy.hpp"
#include "clipper/select.hpp"
#include "clipper/store.hpp"
#include "cloud/cloud.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/tool_location.hpp"
#include "jobs/jobs.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::clipper {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view cancelled_message = "Cancelled by the user.";
constexpr std::string_view reused_transcript_summary = "Used the saved transcript.";
constexpr std::size_t progress_read_bytes = 4096;
constexpr std::size_t progress_buffer_limit = 8192;
constexpr std::size_t progress_buffer_keep = 1024;
// Sound events do not count towards this: 19 spoken words end the search with an error, 20 let it
// go on.
constexpr std::size_t fewest_spoken_words = 20;
constexpr double candidate_overlap = 0.35;
constexpr std::string_view source_stamp_name = "source.stamp";

// The error_code overloads keep a failed lookup from throwing. Anything that exists and is not a
// directory counts, not just a regular file.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

// A missing file or a failed removal is ignored, so that clean-up does not hide the error or
// cancel that led to it.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The last line of a tool's error output, trimmed; empty when there is none.
std::string last_line(std::string_view text) {
    // The first trim drops the closing line break; without it the text after the last break would
    // be empty. "a\nb\n" gives "b".
    auto trimmed = base::trim(text);
    auto cut = trimmed.rfind('\n');
    return std::string(base::trim(cut == std::string_view::npos ? trimmed : trimmed.substr(cut + 1)));
}

// `bytes` from its end back to `keep` bytes or fewer, starting on a character boundary.
void keep_tail(std::string& bytes, std::size_t keep) {
    // `keep` must not exceed the size, or the unsigned subtraction wraps around. The start then
    // moves forward over UTF-8 continuation bytes (10xxxxxx), so the result may be a few bytes
    // shorter than `keep`.
    std::size_t from = bytes.size() - keep;
    while (from < bytes.size() && (static_cast<unsigned char>(bytes[from]) & 0xC0) == 0x80) ++from;
    bytes.erase(0, from);
}

// The last "out_time_us=" value of the progress text, in microseconds.
std::optional<double> last_out_time(std::string_view buffer) {
    // Walks the lines from the last to the first, so the newest usable value wins and older
    // progress blocks are not parsed.
    while (!buffer.empty()) {
        auto cut = buffer.rfind('\n');
        auto line = cut == std::string_view::npos ? buffer : buffer.substr(cut + 1);
        buffer = cut == std::string_view::npos ? std::string_view() : buffer.substr(0, cut);
        constexpr std::string_view key = "out_time_us=";
        if (!line.starts_with(key)) continue;
        auto value = base::trim(line.substr(key.size()));
        double number = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        // The number must fill the whole value. A line such as "out_time_us=N/A" is passed over
        // and the search goes on with the lines before it.
        if (ec == std::errc() && end == value.data() + value.size() && !value.empty()) return number;
    }
    return std::nullopt;
}

// Rounded to whole minutes: 100 s is 1.67 and gives "2", 20 s gives "0".
std::string minutes_text(double seconds) { return fmt::format("{:.0f}", seconds / 60.0); }

Status save(const ClipperRunContext& context, const ClipperProject& project) {
    return save_clipper_project(context.state, context.window, project);
}

// Extracts the source's first audio track into `audio` through its ".part.wav" file, following
// ffmpeg's progress stream and the cancel flag after every read.
Status extract_audio(const ClipperRunContext& context, const ClipperProject& project, const fs::path& ffmpeg,
                     const fs::path& audio) {
    // "audio16.wav" becomes "audio16.part.wav". find_clips skips the extraction when "audio16.wav"
    // exists, so an unfinished file must not bear that name; the ".wav" ending still tells ffmpeg
    // which container to write.
    auto part = audio;
    part.replace_extension("part.wav");
    auto ffprobe = TRY(settings::ffprobe_path(context.state));
    auto probe = TRY(ffmpeg::probe_media_file(ffprobe, fs::path(project.source.path)));
    auto spec = ffmpeg::hidden_command(ffmpeg);
    // Loud surround sound is turned down as a whole before its mono sum would reach full scale.
    const double gain =
        TRY(autoedit::downmix_gain_db(ffmpeg, probe.probe_json, {"-i", project.source.path}, context.cancelled));
    if (gain < 0.0)
        context.log(
            fmt::format("The surround sound's mono sum peaks above full scale \u2013 turned down by {:.1f} dB", -gain));
    const auto filter = autoedit::speech_extract_filter(probe.probe_json, gain);
    // "-y" overwrites a part file left by an interrupted run. "-progress pipe:1" writes key=value
    // lines to standard output for last_out_time, and "-loglevel error" with "-nostats" keeps the
    // error output down to real messages, so that its last line is worth showing.
    spec.argv.insert(
        spec.argv.end(),
        {"-y",   "-hide_banner", "-loglevel",  "error", "-nostats", "-progress", "pipe:1", "-i",  project.source.path,
         "-map", "0:a:0",        "-vn",        "-af",   filter,     "-ac",       "1",      "-ar", "16000",
         "-c:a", "pcm_s16le",    part.string()});
    // The readers append on their own threads; this thread takes the bytes in reads of at most
    // 4,096 and looks at the cancel flag after each.
    std::mutex mutex;
    // Both texts are filled by the readers' callbacks and guarded by `mutex`. The callbacks hold
    // references, so the mutex and the texts are declared before the child and outlive it.
    std::string arrived;
    std::string errors;
    auto started = platform::Child::start(
        spec,
        [&](std::string_view bytes) {
            std::lock_guard lock(mutex);
            arrived.append(bytes);
        },
        [&](std::string_view bytes) {
            std::lock_guard lock(mutex);
            errors.append(bytes);
        });
    if (!started) return fail(AppError::io(started.error().display()));
    auto& child = *started;
    // The order matters: the part file is removed only after the process has ended, since a
    // running ffmpeg could still be writing to it and some systems refuse to delete an open file.
    auto stop = [&]() -> Status {
        child->kill();
        child->wait();
        remove_quietly(part);
        return fail(AppError::cancelled());
    };
    // At least one second, so that a source with a duration of zero does not lead to a division by
    // zero below.
    const double duration = std::max(project.source.duration, 1.0);
    std::string buffer;
    // Swaps the text out under the lock, so a reader waits only for the swap and not for the
    // parsing.
    auto take = [&]() -> std::string {
        std::lock_guard lock(mutex);
        std::string out;
        out.swap(arrived);
        return out;
    };
    std::optional<platform::ProcessExit> exit;
    // Polls about every 50 ms. Once the process has ended the loop makes one more round before it
    // breaks at `exit`, so progress and errors that came in during the last wait are not skipped.
    for (;;) {
        if (context.cancelled && context.cancelled()) return stop();
        auto bytes = take();
        for (std::size_t at = 0; at < bytes.size(); at += progress_read_bytes) {
            buffer.append(bytes, at, std::min(progress_read_bytes, bytes.size() - at));
            if (context.cancelled && context.cancelled()) return stop();
            if (auto us = last_out_time(buffer)) {
                // Maps ffmpeg's position to 0.02–0.08 of the job: 150,000,000 µs of a 600 s source
                // is 0.25, reported as 0.035 and "25 %". The clamp holds the range when the sound
                // runs past the probed duration or the time is negative.
                double fraction = std::clamp(*us / 1'000'000.0 / duration, 0.0, 1.0);
                context.progress(0.02 + 0.06 * fraction, fmt::format("Preparing audio: {:.0f} %", fraction * 100.0));
            }
            // Trimmed after each slice has been parsed, so the buffer stays within 8,192 + 4,096
            // bytes however long the recording is. The kept tail holds the start of a line that
            // the next slice may complete.
            if (buffer.size() > progress_buffer_limit) keep_tail(buffer, progress_buffer_keep);
        }
        if (exit) break;
        if (child->wait_for(std::chrono::milliseconds(50))) exit = child->wait();
    }
    std::string error_text;
    {
        std::lock_guard lock(mutex);
        error_text = base::utf8_lossy(errors);
    }
    // The loop ends only with `exit` set, so it can be read here. A good exit code alone is not
    // enough: the part file must exist too.
    if (exit->success() && is_file(part)) {
        // ffmpeg reads past damaged data without failing; what it said about it goes to the log.
        if (auto said = last_line(error_text); !said.empty())
            context.log(fmt::format("FFmpeg reported damaged data in the recording: {}", said));
        // A sound that ends early is searched as far as it goes, unless the picture stops there
        // too: then the file itself is cut off.
        const double probed = project.source.duration;
        // A short extract has three ends: the picture check itself fails and its error is
        // returned; the picture stops early as well and the length error `whole` is returned; or
        // the picture goes on and the short sound is accepted.
        if (auto whole = autoedit::check_extract_length(autoedit::wav16_length_sec(part), probed, 0.0, probed);
            !whole) {
            auto reached =
                autoedit::picture_reaches(ffmpeg, project.source.path, autoedit::shortest_whole_extract_sec(probed),
                                          audio.parent_path(), context.cancelled);
            if (!reached || !*reached) {
                remove_quietly(part);
                return reached ? whole : fail(reached.error());
            }
        }
        std::error_code ec;
        // Comes after the length check, because the final name marks the audio as finished and
        // later searches take it without checking its length again. Both names lie in the same
        // folder, so this is a plain rename and not a copy.
        fs::rename(part, audio, ec);
        if (ec) return fail(AppError::io(ec));
        return {};
    }
    remove_quietly(part);
    return fail(AppError::tool(fmt::format("Could not extract audio from the video: {}", last_line(error_text))));
}

std::string source_stamp(const ClipperProject& project) {
    return clipper_source_stamp(fs::path(project.source.path), project.source.duration);
}

// A recording replaced under the same name must not be searched with the old one's words: when
// the file at the source's path is not the one the saved files were made from, they are removed
// and the source is probed again. A recording whose time alone changed keeps them, with the
// stamp renewed. Files saved before there were stamps are taken as they are.
Status forget_replaced_source(const ClipperRunContext& context, ClipperProject& project, const fs::path& dir) {
    auto stored = base::read_file(dir / source_stamp_name);
    if (!stored) return {};
    const auto now = source_stamp(project);
    if (*stored == now) return {};
    if (same_recording(*stored, now)) {
        // A failed renewal does not end the search here: the content has already been found equal,
        // and stamp_source in find_clips tries the write again.
        if (auto renewed = base::write_file_atomic(dir / source_stamp_name, now); !renewed)
            context.log(fmt::format("The recording's stamp could not be renewed: {}", renewed.error().display()));
        context.log("The recording's time changed but not its content \u2013 the saved transcript is used.");
        return {};
    }
    // The stamp goes last. If the removal is interrupted, the old stamp is still there and the
    // next search removes the rest; with the stamp gone first, the leftovers would pass for files
    // saved before there were stamps.
    for (std::string_view name :
         std::array<std::string_view, 4>{"audio16.wav", "transcript.json", "energy.json", source_stamp_name})
        remove_quietly(dir / name);
    // The new probe replaces the duration that later stamps, progress and length checks use.
    // Should it fail, the old files are already gone and cannot be searched by a later run.
    project.source = TRY(autoedit::probe_autoedit_source(context.state, project.source.path));
    context.log("The recording changed since its last search \u2013 its sound is read again.");
    return {};
}

// The loudness samples: the saved "energy.json", else measured (on the extracted audio, or on the
// source without it) and saved. None when the job was cancelled during the measurement.
std::optional<std::vector<double>> clip_loudness(const ClipperRunContext& context, const ClipperProject& project,
                                                 const fs::path& dir, const std::optional<fs::path>& audio) {
    // A saved file that does not parse is treated like a missing one and measured again. The
    // result of the write below is dropped on purpose: the file only spares the next search the
    // measurement.
    const auto energy_path = dir / "energy.json";
    if (auto text = base::read_file(energy_path)) {
        if (auto energy = parse_clip_energy(*text)) return energy->lufs;
    }
    context.progress(0.62, "Finding candidates: loudness and vocal energy\u2026");
    std::vector<double> samples;
    // A missing ffmpeg is no error here: the samples stay empty and the search goes on with them.
    // That can happen only with a reused transcript, as the audio stage insists on ffmpeg.
    if (auto ffmpeg = settings::ffmpeg_path(context.state)) {
        auto measured = measure_clip_energy(*ffmpeg, audio.value_or(fs::path(project.source.path)), context.cancelled);
        if (!measured) return std::nullopt;
        samples = std::move(*measured);
    }
    (void)write_clip_energy(energy_path, samples);
    return samples;
}

// The text is set into a note in the middle of a sentence. Errors that classify_provider_error
// recognises get one fixed phrase, others their own display text.
std::string fallback_reason(const AppError& error) {
    std::string reason =
        cinematic::classify_provider_error(error) ? std::string("the AI has no credit or access") : error.display();
    // The note closes the sentence itself; a reason that ends its own sentence would leave "..".
    if (reason.ends_with('.')) reason.pop_back();
    return reason;
}

// The hash of a recording's size and of three blocks of it (start, middle, end): cheap on a
// file of hours, and enough to tell a touched file from one rewritten in place. Empty when the
// file cannot be read.
std::string sampled_content_hash(const fs::path& source) {
    constexpr std::uintmax_t block = 64 * 1024;
    std::error_code ec;
    const auto size = fs::file_size(source, ec);
    if (ec) return {};
    std::ifstream in(source, std::ios::binary);
    if (!in) return {};
    // The size goes in front of the blocks, so two files with equal blocks but different lengths
    // get different hashes.
    std::string sampled = fmt::format("{}:", size);
    // For 1,000,000 bytes the blocks of 65,536 start at 0, 467,232 and 934,464. A file no longer
    // than one block has all three starts at 0 and is read whole three times; between one and
    // three blocks the ranges overlap, which does no harm to a comparison.
    const std::array<std::uintmax_t, 3> starts = {0, size > block ? size / 2 - block / 2 : 0,
                                                  size > block ? size - block : 0};
    std::string buffer;
    for (auto start : starts) {
        // The inner min keeps the unsigned subtraction from wrapping, the outer one shortens the
        // read for a file smaller than a block: 1,000 bytes are read as 1,000.
        buffer.assign(static_cast<std::size_t>(std::min(block, size - std::min(start, size))), '\0');
        in.seekg(static_cast<std::streamoff>(start));
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // A short read sets the fail bit, for instance when the file shrank after its size was
        // taken. The answer is then empty instead of a hash over filler zeros.
        if (!in) return {};
        sampled += buffer;
    }
    return base::sha256_hex(sampled);
}

constexpr std::string_view content_field = "|content:";

}  // namespace

std::string clipper_source_stamp(const fs::path& source, double duration) {
    // When the file cannot be read, the stamp ends right after the field name; same_recording
    // relies on that to tell a missing hash from a present one.
    return autoedit::ingest_stamp_text(source, 0.0, duration) + std::string(content_field) +
           sampled_content_hash(source);
}

bool same_recording(std::string_view stored, std::string_view now) {
    if (stored == now) return true;
    // Searched from the end, because the path at the front may itself contain the field's text,
    // while the hash behind it is only hex digits.
    const auto now_content = now.rfind(content_field);
    if (now_content == std::string_view::npos) return false;
    const auto now_rest = now.substr(0, now_content);
    const auto stored_content = stored.rfind(content_field);
    // A stamp of an older version: path, range, size and time only.
    if (stored_content == std::string_view::npos) return stored == now_rest;
    const auto content = now.substr(now_content);
    // A file that could not be read has no hash, and no hash proves anything.
    if (content.size() == content_field.size() || stored.substr(stored_content) != content) return false;
    // Everything before the time (path, range, size) must agree; the time alone may differ.
    const auto stored_rest = stored.substr(0, stored_content);
    // Cuts off the last field, the time. Stored "A|t1|content:x" and now "A|t2|content:x" both
    // leave "A" and agree; "B|t2|content:x" leaves "B" and does not, even with the same hash. The
    // search runs from the end since a path may contain '|'.
    const auto stored_time = stored_rest.rfind('|');
    const auto now_time = now_rest.rfind('|');
    if (stored_time == std::string_view::npos || now_time == std::string_view::npos) return false;
    return stored_rest.substr(0, stored_time) == now_rest.substr(0, now_time);
}

std::string_view clipper_stage_label(std::string_view stage) {
    if (stage == "ingest") return "Preparing video";
    if (stage == "transcribe") return "Transcribing speech";
    if (stage == "analyze") return "Finding candidates";
    if (stage == "select") return "Picking clips (AI)";
    return "Step";
}

Status begin_clipper_stage(const ClipperRunContext& context, ClipperProject& project, std::string_view stage,
                           double fraction) {
    if (context.cancelled && context.cancelled()) return fail(AppError::cancelled());
    // Remembered so that run_clipper_job can find the entry to mark as failed when the stage
    // returns an error.
    project.stage = std::string(stage);
    auto& entry = set_clipper_stage(project, stage);
    entry.status = "running";
    // The error and finish time of an earlier search are cleared, so a repeated stage does not
    // show them while it runs.
    entry.error.reset();
    entry.started_at = base::now_rfc3339();
    entry.finished_at.reset();
    TRY(save(context, project));
    context.progress(fraction, fmt::format("{}\u2026", clipper_stage_label(stage)));
    return {};
}

Status finish_clipper_stage(const AppState& state, EventSink* window, ClipperProject& project, std::string_view stage,
                            std::string_view summary) {
    auto& entry = set_clipper_stage(project, stage);
    entry.status = "done";
    entry.summary = std::string(summary);
    entry.finished_at = base::now_rfc3339();
    return save_clipper_project(state, window, project);
}

Result<ClipTranscription> transcribe_clip_source(const ClipperRunContext& context, const ClipperProject& project,
                                                 const std::optional<fs::path>& audio) {
    if (!audio) return fail(AppError::other("No audio to transcribe."));
    context.progress(0.12,
                     fmt::format("Transcribing speech ({} min of audio)\u2026", minutes_text(project.source.duration)));
    // The transcription looks at the job's flag itself (between cloud chunks, between blocks of
    // the offline recogniser), so a cancel does not wait for an hour of speech to be done.
    auto done = TRY(autoedit::transcribe_words(context.state, *audio, 0.0, project.options.language, context.log,
                                               context.cancelled));
    // A cancel that arrives just as the transcription ends still counts, so find_clips stops
    // before it saves the transcript.
    if (context.cancelled && context.cancelled()) return fail(AppError::cancelled());
    return ClipTranscription{std::move(done.transcript), done.cost_usd};
}

Status find_clips(const ClipperRunContext& context, ClipperProject& project) {
    const auto dir = clipper_dir(context.state, project.id);
    // On a first search the folder may not exist yet; no stamp can be read then and nothing is
    // removed.
    TRY(forget_replaced_source(context, project, dir));
    // The stamp is made at the call and not earlier, because forget_replaced_source may have
    // probed the source anew. An equal stamp is not written again. The project's folder must exist
    // by then.
    auto stamp_source = [&]() -> Status {
        const auto stamp = source_stamp(project);
        auto stored = base::read_file(dir / source_stamp_name);
        if (stored && *stored == stamp) return {};
        return base::write_file_atomic(dir / source_stamp_name, stamp);
    };
    std::optional<fs::path> audio;
    auto transcript = load_clipper_transcript(context.state, project.id);
    // A saved transcript without words counts as none, so the speech is transcribed again.
    if (transcript && !transcript->words.empty()) {
        for (std::string_view stage : {"ingest", "transcribe"}) {
            auto& entry = set_clipper_stage(project, stage);
            // A finished stage keeps the summary of the search that did the work; only others get
            // the note about reuse. Nothing is written here: the next save of the project carries
            // the change.
            if (entry.status == "done") continue;
            entry.status = "done";
            entry.summary = std::string(reused_transcript_summary);
        }
        // Without the extracted file `audio` stays empty, and clip_loudness measures the source
        // itself.
        if (is_file(dir / "audio16.wav")) audio = dir / "audio16.wav";
        TRY(stamp_source());
    } else {
        TRY(begin_clipper_stage(context, project, "ingest", 0.02));
        auto ffmpeg = TRY(settings::ffmpeg_path(context.state));
        const auto wav = dir / "audio16.wav";
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return fail(AppError::io(ec));
        // Audio left by a search that failed later on is used again, since only a checked extract
        // gets this name.
        if (!is_file(wav)) TRY(extract_audio(context, project, ffmpeg, wav));
        audio = wav;
        // Stamped before the transcription starts, so that if it fails, the next search can still
        // tell whether the saved audio belongs to the recording.
        TRY(stamp_source());
        auto summary = fmt::format("Audio ready ({} min)", minutes_text(project.source.duration));
        if (auto warning = autoedit::short_sound_warning(autoedit::wav16_length_sec(wav), project.source.duration, 0.0,
                                                         project.source.duration)) {
            context.log(*warning);
            summary += fmt::format(" \u00b7 {}", *warning);
        }
        TRY(finish_clipper_stage(context.state, context.window, project, "ingest", summary));

        TRY(begin_clipper_stage(context, project, "transcribe", 0.1));
        const cloud::CreditMeter transcription_meter;
        auto made = TRY(transcribe_clip_source(context, project, audio));
        // The cloud bills its transcription in credits: that charge is the cost; the engine's
        // list price stands for one that bills nothing here.
        project.cost_usd += transcription_meter.credits() != 0 ? transcription_meter.usd() : made.cost_usd;
        // Saved as soon as it exists: when a later stage fails or is cancelled, the next search
        // starts from this file and does not pay for the transcription again.
        TRY(save_clipper_transcript(context.state, project.id, made.transcript));
        std::size_t spoken = 0;
        for (const auto& w : made.transcript.words)
            if (w.kind == autoedit::WordKind::word) ++spoken;
        TRY(finish_clipper_stage(context.state, context.window, project, "transcribe",
                                 fmt::format("{} words, language {}", spoken, made.transcript.language)));
        transcript = std::move(made.transcript);
    }

    if (transcript->language.empty())
        project.language.reset();
    else
        project.language = transcript->language;
    const auto words = clip_words_of(*transcript);
    // Stands after both branches, so a reused transcript has to pass it as well as a new one.
    std::size_t spoken = std::count_if(words.begin(), words.end(), [](const ClipWord& w) { return !w.event; });
    if (spoken < fewest_spoken_words)
        return fail(AppError::invalid("Almost nobody speaks in the video \u2013 clips are found by speech."));

    TRY(begin_clipper_stage(context, project, "analyze", 0.6));
    auto lufs = clip_loudness(context, project, dir, audio);
    if (!lufs || (context.cancelled && context.cancelled())) return fail(AppError::cancelled());
    const auto sentences = split_clip_sentences(words);
    // The end of the last sentence, not the length of the file, is what clips can be cut from. A
    // ten-minute recording whose speech ends at 22 s is refused for a minimum of 30 s.
    const double speech_end = sentences.empty() ? 0.0 : sentences.back().end;
    const auto& options = project.options;
    if (options.min_sec > speech_end)
        return fail(AppError::invalid(fmt::format(
            "The video ({:.0f} s) is shorter than the minimum clip length ({:.0f} s).", speech_end, options.min_sec)));
    // Three candidates per wanted clip, with 8 as the fallback for small counts and 60 as the
    // ceiling: a count of 2 gives 8, 3 gives 9, 10 gives 30, and 25 gives 60 instead of 75.
    const std::size_t limit =
        std::min<std::size_t>(options.count * 3 >= 9 ? static_cast<std::size_t>(options.count * 3) : 8, 60);
    const auto candidates =
        find_clip_candidates(sentences, *lufs, options.min_sec, options.max_sec, limit, candidate_overlap);
    if (candidates.empty())
        return fail(AppError::invalid(
            "No stretch of speech of the requested length was found \u2013 try a wider clip length range."));
    // front() needs the check for an empty list above.
    context.log(fmt::format("Clipper: {} sentences, {} candidates (best heuristic {:.0f})", sentences.size(),
                            candidates.size(), candidates.front().score));
    TRY(finish_clipper_stage(
        context.state, context.window, project, "analyze",
        fmt::format("{} sentences, {} candidates shortlisted", sentences.size(), candidates.size())));

    TRY(begin_clipper_stage(context, project, "select", 0.7));
    // The transcript's language comes first, then the one chosen in the options, then "auto".
    const std::string language = project.language.value_or(options.language.value_or("auto"));
    auto cancel_check = [&context]() -> Status {
        if (context.cancelled && context.cancelled()) return fail(AppError::cancelled());
        return {};
    };
    const cloud::CreditMeter select_meter;
    auto picked = pick_clips_with_ai(context, words, sentences, candidates, options, language, cancel_check);
    if (!picked) {
        // A cancel must not fall through to the heuristic, or a cancelled job would end as done.
        // Other errors do, so the search still yields clips, with a note saying why the AI did not
        // pick them.
        if (picked.error().kind() == ErrorKind::Cancelled) return fail(picked.error());
        context.log(fmt::format("AI clip selection failed, using the heuristic: {}", picked.error().display()));
        ClipPickResult fallback;
        fallback.clips = pick_clips_by_score(words, sentences, candidates, options.count);
        fallback.selection = "heuristic";
        fallback.notes = {
            fmt::format("Clips picked without AI (by speech, questions, emotion and vocal energy) \u2013 {}.",
                        fallback_reason(picked.error()))};
        fallback.cost_usd = 0.0;
        picked = std::move(fallback);
    }
    // The cloud's text answers carry no token counts: what it charged for the picks (also for
    // picks that came to nothing) is their cost.
    const double select_cost = select_meter.credits() != 0 ? select_meter.usd() : picked->cost_usd;
    // Adds to what the project has cost so far, since a new search does not reset the sum.
    project.cost_usd += select_cost;
    if (select_cost > 0) context.log(fmt::format("AI clipper total \u2248 ${:.3f}", select_cost));
    // The old clips are kept aside to carry over links to AI edits. A new clip inherits one only
    // when both its first and last word match: words 120–310 again keep the link, 120–305 start
    // without one.
    auto old = std::move(project.clips);
    project.clips = std::move(picked->clips);
    for (auto& clip : project.clips) {
        clip.autoedit_id.reset();
        for (const auto& before : old)
            if (before.start_word == clip.start_word && before.end_word == clip.end_word) {
                clip.autoedit_id = before.autoedit_id;
                break;
            }
    }
    project.selection = picked->selection;
    project.notes = std::move(picked->notes);
    return finish_clipper_stage(context.state, context.window, project, "select",
                                fmt::format("{} clips ({})", project.clips.size(),
                                            project.selection == "claude" ? "picked by AI" : "heuristic, no AI"));
}

Status run_clipper_job(jobs::JobContext& job) {
    auto params = jobs::read_job_params(job);
    if (!params.is_object() || !params.contains("id") || !params["id"].is_string())
        return fail(AppError::invalid("Missing clips project ID."));
    const auto id = params["id"].get<std::string>();
    auto& state = app_state_of(job);
    jobs::set_job_status(state, job.job_id, jobs::JobStatus::running);
    // The callbacks hold `job` by reference, so the context must not outlive this call.
    ClipperRunContext context{
        settings::load_settings_pinned(state),
        state,
        [&job](std::string_view text) { jobs::append_job_log(job, "info", text); },
        [&job](double fraction, std::string_view message) { jobs::set_job_progress(job, fraction, message); },
        [&job]() { return job.cancel_requested(); },
        job.app.get()};

    auto project = TRY(load_clipper_project(state, id));
    project.status = "running";
    project.error.reset();
    // Saved along with "running", this lets reconcile_clipper_status look up whether a job still
    // stands behind the project; a project left running by a dead job is turned into an error
    // there.
    project.job_id = job.job_id;
    TRY(save(context, project));

    // Kept in a variable rather than passed to TRY, because a failure has to be recorded on the
    // project before it is returned.
    auto outcome = find_clips(context, project);
    project.job_id.reset();
    if (outcome) {
        project.status = "done";
        TRY(save(context, project));
        // The job's line says it is done, not the last step it began.
        context.progress(1.0, "Done");
        // A cost that is not finite is sent as null, as JSON has no way to write such a number.
        jobs::set_job_result(
            job, nlohmann::json{{"id", project.id},
                                {"clips", project.clips.size()},
                                {"selection", project.selection},
                                {"costUsd", std::isfinite(project.cost_usd) ? nlohmann::json(project.cost_usd)
                                                                            : nlohmann::json(nullptr)}});
        return {};
    }
    // A cancelled search is stored as an error with a fixed message.
    const std::string message =
        outcome.error().kind() == ErrorKind::Cancelled ? std::string(cancelled_message) : outcome.error().display();
    project.status = "error";
    project.error = message;
    auto& entry = set_clipper_stage(project, project.stage);
    // An error raised between two stages, such as too few spoken words after a transcription,
    // finds the last stage already "done" and leaves it so; the message then stands on the project
    // alone.
    if (entry.status == "running") {
        entry.status = "failed";
        entry.error = message;
        entry.finished_at = base::now_rfc3339();
    }
    (void)save(context, project);
    // The search's own error is returned even if the save above failed, with its kind intact, so a
    // cancel can still be told from a failure.
    return outcome;
}

void install() {
    // The handler enters the queue when the setup hooks run, not at this call. It ignores the job
    // record it is handed, because run_clipper_job reads the parameters through the context.
    register_setup_hook(SetupStage::job_handlers, "clipper: clip-search job handler", [](AppState& state) {
        state.job_queue.register_handler(std::string("clipper"),
                                         [](jobs::JobContext& job, const jobs::Job&) { return run_clipper_job(job); });
    });
}

}  // namespace qb::clipper
