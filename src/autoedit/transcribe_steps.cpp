/*
 * Prepares the media of an AI edit, then fills the project with a word transcript that is kept on
 * disk so a rerun need not make it again. Ingest goes first: it refreshes the source facts that an
 * open-ended range rests on, and transcription reads its WAV from the same project folder. Seeding
 * writes the cache ahead of the transcribe step, with a stamp built from the same inputs, so the
 * step takes the seeded words as its own. A stamp that differs in any part counts as no cache.
 */
#include "autoedit/transcribe_steps.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoedit/fillers.hpp"
#include "autoedit/ingest.hpp"
#include "autoedit/store.hpp"
#include "autoedit/transcribe.hpp"
#include "base/base.hpp"
#include "cloud/cloud.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::autoedit {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Slack at both ends of the range, so that rounding in a word's times does not drop a word that
// sits right on the edge.
constexpr double seed_tolerance_sec = 0.01;

// Matches by prefix where names carry a suffix: "pocketsphinx-en-us" gives "offline pocketsphinx".
// A name that fits no case gets the last label.
std::string provider_label(std::string_view provider) {
    if (provider.starts_with("elevenlabs")) return "ElevenLabs Scribe v2";
    if (provider == "orvante-cloud") return "ORVANTE Cloud";
    if (provider.starts_with("pocketsphinx")) return "offline pocketsphinx";
    return "offline faster-whisper";
}

// Whether a transcript came from an engine on this computer rather than a cloud service.
bool made_offline(std::string_view provider) {
    // Defined by exclusion, so an unknown or empty provider counts as offline too.
    return !(provider == "orvante-cloud" || provider.starts_with("elevenlabs"));
}

// The cached transcript when the file holds one under this very stamp.
std::optional<Transcript> cached_transcript(const fs::path& file, std::string_view stamp) {
    auto bytes = base::read_file(file);
    if (!bytes) return std::nullopt;
    // With exceptions off, broken JSON comes back as a discarded value, which fails the object
    // test below and so reads as no cache.
    auto value = json::parse(*bytes, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    auto s = value.find("stamp");
    auto t = value.find("transcript");
    if (s == value.end() || !s->is_string() || s->get<std::string>() != stamp || t == value.end()) return std::nullopt;
    auto read = transcript_from_value(*t);
    if (!read) return std::nullopt;
    return std::move(*read);
}

}  // namespace

EditSpan edit_span_of(const AutoEdit& project) {
    if (!project.range) return {0.0, project.source.duration};
    // NaN stands for an open end. With start -2, end NaN and a 90 s source the span is 0 to 90.
    double end = std::isnan(project.range->end) ? project.source.duration : project.range->end;
    return {std::max(project.range->start, 0.0), end};
}

std::string transcript_stamp_text(const fs::path& source, double start, double end,
                                  const std::optional<std::string>& language) {
    // The ingest stamp already names a recording replaced under the same name apart; the
    // language goes between its range and its file facts.
    std::error_code ec;
    auto size = fs::file_size(source, ec);
    // A file that cannot be read still gets a stamp, with -1 for its size and 0 for its time,
    // rather than an error.
    long long size_value = ec ? -1 : static_cast<long long>(size);
    auto modified = fs::last_write_time(source, ec);
    long long modified_value = ec ? 0 : static_cast<long long>(modified.time_since_epoch().count());
    return fmt::format("{}|{:.3f}|{:.3f}|{}|{}|{}", source.string(), start, end, language.value_or("auto"), size_value,
                       modified_value);
}

Status write_transcript_cache(const fs::path& dir, std::string_view stamp, const Transcript& transcript) {
    auto value = TRY(transcript_to_value(transcript));
    std::string text;
    try {
        // dump() throws on text that is not valid UTF-8; the catch turns that into an ordinary
        // error.
        text = json{{"stamp", stamp}, {"transcript", std::move(value)}}.dump();
    } catch (const std::exception& e) {
        return fail(AppError::json(e.what()));
    }
    return base::write_file_atomic(dir / "transcript.json", text);
}

Status run_ingest_step(AutoEdit& project, StepContext& ctx, StepRange) {
    auto source = TRY(probe_autoedit_source(ctx.state, project.source.path));
    // Stored before the span is taken, since an open end falls back on the duration just probed.
    project.source = source;
    const auto span = edit_span_of(project);
    const auto dir = TRY(autoedit_dir(ctx.state.data_dir, project.id));
    auto media =
        TRY(prepare_autoedit_media(ctx.state, project.source, span.start, span.end, dir, ctx.is_cancelled, ctx.log));
    if (auto ffmpeg = settings::ffmpeg_path(ctx.state)) {
        // The thumbnail is taken 30% into the footage but at most 2 s in: 4 s of footage gives 1.2
        // s, 60 s gives 2 s. A failed grab is ignored and does not fail the step.
        double at = span.start + std::min(0.3 * media.length, 2.0);
        (void)ffmpeg::grab_frame_thumbnail(*ffmpeg, fs::path(project.source.path), at, dir / "thumb.jpg");
    }
    auto summary = fmt::format("{:.0f} s of footage \u00b7 {}\u00d7{} \u00b7 audio + 540p preview", media.length,
                               project.source.width, project.source.height);
    if (media.sound_warning) summary += fmt::format(" \u00b7 {}", *media.sound_warning);
    finish_step(project, ctx, "ingest", summary, false);
    return {};
}

Status run_transcribe_step(AutoEdit& project, StepContext& ctx, StepRange) {
    const auto span = edit_span_of(project);
    const auto dir = TRY(autoedit_dir(ctx.state.data_dir, project.id));
    const auto stamp =
        transcript_stamp_text(fs::path(project.source.path), span.start, span.end, project.options.language);
    auto transcript = cached_transcript(dir / "transcript.json", stamp);
    // The offline engine hears far less than the cloud: once signed in, its transcript is made
    // again rather than kept for good.
    if (transcript && made_offline(transcript->provider) && cloud::cloud_session()->is_signed_in()) {
        // Logged before the reset, which destroys the provider name quoted here.
        ctx.log(fmt::format("The cached transcript was made offline ({}) \u2013 transcribing again with ORVANTE Cloud",
                            provider_label(transcript->provider)));
        transcript.reset();
    }
    if (transcript) {
        ctx.log(fmt::format("Transcript from cache ({}, {} words)", transcript->provider, transcript->words.size()));
    } else {
        // The span's start goes in as the offset because the WAV's times count from the start of
        // the range, while the project's words are in seconds of the source.
        auto made = TRY(transcribe_words(ctx.state, dir / "audio16.wav", span.start, project.options.language, ctx.log,
                                         ctx.is_cancelled));
        // Only the charge counts: the step driver adds what the service charged for the cloud
        // transcription (its list price here would count it twice), and offline costs nothing.
        bool any_word = false;
        for (const auto& w : made.transcript.words) any_word = any_word || w.kind == WordKind::word;
        // A transcript without words is not kept: a rerun must transcribe again, not fail from
        // the cache until the range or the language changes.
        if (any_word) TRY(write_transcript_cache(dir, stamp, made.transcript));
        transcript = std::move(made.transcript);
    }

    std::size_t fillers = 0;
    std::size_t spoken = 0;
    for (auto& w : transcript->words) {
        // Worked out on every run, for cached words too, so the flags follow the current filler
        // rules and not those in force when the cache was written.
        w.filler = w.kind == WordKind::word && is_filler_sound(w.text);
        if (w.filler) ++fillers;
        if (w.kind == WordKind::word) ++spoken;
    }
    // Checked before the project is touched, so a failure here leaves its earlier transcript in
    // place.
    if (spoken == 0)
        return fail(AppError::invalid("No speech was heard in the recording \u2013 AI edit cuts by words."));
    // Language and label are copied out first, as the move below empties the transcript they come
    // from.
    const auto language = transcript->language;
    const auto label = provider_label(transcript->provider);
    project.transcript = std::move(*transcript);
    finish_step(
        project, ctx, "transcribe",
        fmt::format("{} words \u00b7 language {} \u00b7 {} filler sounds \u00b7 {}", spoken, language, fillers, label),
        false);
    return {};
}

Status seed_autoedit_transcript(AppState& state, std::string_view project_id, const Transcript& transcript) {
    auto project = TRY(load_autoedit(state.data_dir, project_id));
    const auto span = edit_span_of(project);
    Transcript seeded;
    seeded.language = transcript.language;
    seeded.provider = transcript.provider;
    seeded.duration = span.end - span.start;
    for (const auto& w : transcript.words) {
        if (w.kind == WordKind::spacing) continue;
        // A word must lie wholly inside the range, give or take the tolerance. For a range of 10
        // to 20 s, a word from 9.995 to 10.3 stays and one from 9.9 to 10.3 goes.
        if (w.start < span.start - seed_tolerance_sec || w.end > span.end + seed_tolerance_sec) continue;
        auto copy = w;
        // Renumbered from 0, so each index matches the word's place in the shortened list; the
        // times stay in seconds of the source.
        copy.i = seeded.words.size();
        seeded.words.push_back(std::move(copy));
    }
    const auto dir = TRY(autoedit_dir(state.data_dir, project.id));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(AppError::io(ec));
    // Uses the language chosen in the project's options, not the one the transcript reports,
    // because the transcribe step compares against the former.
    auto stamp = transcript_stamp_text(fs::path(project.source.path), span.start, span.end, project.options.language);
    return write_transcript_cache(dir, stamp, seeded);
}

}  // namespace qb::autoedit
