// The named effects of the editor and the preparation of the built-in sound library: built-in
// recordings decoded once into WAV files, effects synthesized from fixed recipes, and the
// library's manifest read once per process.
#include "sound/sfx.hpp"

#include <mutex>
#include <system_error>

#include "base/base.hpp"
#include "base/log.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"

namespace qb::sound {

namespace {

// Fills versioned cache folders with WAV files, from recordings held in memory or from ffmpeg
// filter recipes, and returns the name and path of each usable sound. Both preparations first try
// to make all missing files in one ffmpeg run and then walk the list, making whatever is still
// absent one at a time. The presence of "<name>.wav" is the only sign that a sound is done, so
// output goes to a ".part.wav" file and is renamed when ffmpeg has succeeded. One mutex per
// preparation guards its folders and temporary names.
constexpr std::string_view sfx_log_target = "quillbay_lib::render::sfx";
constexpr std::string_view foley_log_target = "quillbay_lib::foley";

// The noise sources carry fixed seeds, so every run asks ffmpeg for the same noise.
constexpr SynthRecipe synth_recipes[] = {
    {"whoosh",
     "anoisesrc=d=0.9:c=pink:r=48000:a=0.9:seed=7,highpass=f=220,lowpass=f=5200,volume='pow(sin(PI*pow(t/0.9,0.75)),"
     "3)':eval=frame,aphaser=in_gain=0.7:out_gain=0.9:delay=2.5:decay=0.45:speed=1.4,afade=t=out:st=0.84:d=0.06[o]"},
    {"whoosh_short",
     "anoisesrc=d=0.38:c=pink:r=48000:a=0.9:seed=11,highpass=f=420,lowpass=f=7000,volume='pow(sin(PI*pow(t/0.38,0.7)),"
     "2)':eval=frame,afade=t=out:st=0.34:d=0.04[o]"},
    {"swoosh_up",
     "anoisesrc=d=0.75:c=white:r=48000:a=0.5:seed=5,highpass=f=900,lowpass=f=9000,volume='pow(t/0.75,2)':eval=frame[n]"
     ";aevalsrc='0.25*sin(2*PI*(300*t+700*t*t))*pow(t/0.75,1.5)':s=48000:d=0.75[c];[n][c]amix=inputs=2:normalize=0,"
     "afade=t=out:st=0.7:d=0.05[o]"},
    {"impact",
     "aevalsrc='0.95*sin(2*PI*(46*t+0.9*(1-exp(-25*t))))*exp(-3.2*t)':s=48000:d=1.6[s];anoisesrc=d=0.35:c=brown:r="
     "48000:a=1:seed=3,lowpass=f=1500,volume='exp(-14*t)':eval=frame[n];[s][n]amix=inputs=2:normalize=0,aecho=0.8:0.5:"
     "60:0.25,afade=t=out:st=1.4:d=0.2[o]"},
    {"boom",
     "aevalsrc='0.95*sin(2*PI*(34*t+1.6*(1-exp(-12*t))))*exp(-1.6*t)':s=48000:d=3[s];anoisesrc=d=0.6:c=brown:r=48000:"
     "a=1:seed=9,lowpass=f=600,volume='exp(-6*t)':eval=frame[n];[s][n]amix=inputs=2:normalize=0,aecho=0.8:0.6:110|180:"
     "0.3|0.2,afade=t=out:st=2.5:d=0.5[o]"},
    {"riser",
     "anoisesrc=d=2.6:c=white:r=48000:a=0.6:seed=21,highpass=f=1200,lowpass=f=10000,volume='pow(t/2.6,2.4)':eval="
     "frame[n];aevalsrc='0.3*sin(2*PI*(180*t+260*t*t))*pow(t/2.6,2)':s=48000:d=2.6[c];[n][c]amix=inputs=2:normalize="
     "0,afade=t=out:st=2.57:d=0.03[o]"},
    {"tick", "aevalsrc='0.8*sin(2*PI*2300*t)*exp(-85*t)+0.3*sin(2*PI*4600*t)*exp(-140*t)':s=48000:d=0.07[o]"},
    {"pop", "aevalsrc='0.9*sin(2*PI*900*(1-exp(-18*t))/18)*exp(-20*t)':s=48000:d=0.2[o]"},
    {"glitch",
     "aevalsrc='0.45*sgn(sin(2*PI*(180+620*gt(mod(t,0.09),0.045))*t))*lt(mod(t,0.06),0.036)':s=48000:d=0.45,lowpass=f="
     "6500,afade=t=out:st=0.4:d=0.05[o]"},
    {"amb_room",
     "anoisesrc=d=20:c=brown:r=48000:a=0.7:seed=17,highpass=f=35,lowpass=f=520,volume='0.8+0.2*sin(2*PI*0.09*t)':eval="
     "frame[l];anoisesrc=d=20:c=pink:r=48000:a=0.05:seed=19,bandpass=f=1400:w=900[m];[l][m]amix=inputs=2:normalize=0,"
     "afade=t=in:d=0.5,afade=t=out:st=19.5:d=0.5[o]"},
    {"ambient_drone",
     "aevalsrc='0.20*sin(2*PI*55*t)+0.15*sin(2*PI*82.6*t+0.4*sin(2*PI*0.07*t))+0.11*sin(2*PI*110.3*t)*(0.6+0.4*sin(2*"
     "PI*0.05*t))+0.05*sin(2*PI*164.9*t)*(0.5+0.5*sin(2*PI*0.031*t))':s=48000:d=30[s];anoisesrc=d=30:c=pink:r=48000:a="
     "0.06:seed=13,lowpass=f=700[n];[s][n]amix=inputs=2:normalize=0,lowpass=f=1800,aecho=0.8:0.7:240|410:0.3|0.22,"
     "afade=t=in:d=2.5,afade=t=out:st=27:d=3[o]"},
};

// The error_code overload does not throw; a path that cannot be examined counts as absent, and so
// does a folder of that name.
bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Used for cleaning up, where the file may never have been made or may already have been renamed;
// neither case is worth an error.
void remove_if_there(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Source and target lie in the same folder for the callers here, so the rename moves no data and
// the final name does not show a half-written file.
Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) return fail(AppError::io(ec));
    return {};
}

// Writes bytes to `path`, replacing what was there.
Status write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return fail(AppError::io_errno(errno));
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that it runs even after a short write. Its result counts too, because
    // buffered bytes may reach the disk only at this point and a full disk can show up here.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) return fail(AppError::io("Can't write " + path.string()));
    return {};
}

// One ffmpeg run of the effect synthesis: in the folder, no progress, never cancelled, the
// ".part.wav" removed on failure.
Status run_in_folder(const std::filesystem::path& ffmpeg, const std::filesystem::path& folder,
                     std::vector<std::string> args, const std::filesystem::path& part) {
    ffmpeg::FfmpegRun run;
    run.ffmpeg = ffmpeg;
    // ffmpeg starts inside the folder, which is why callers pass bare file names in `args`; `part`
    // is a full path.
    run.cwd = folder;
    run.args = std::move(args);
    run.remove_on_failure = {part};
    TRY(ffmpeg::run_ffmpeg_with_progress(
        std::move(run), [](double) {}, [] { return false; }));
    return {};
}

// Decodes one built-in recording into "<name>.wav"; every failure is a reason in the log.
Status decode_recording(const std::filesystem::path& ffmpeg, const std::filesystem::path& folder,
                        const EmbeddedBytes& recording) {
    const std::string name(recording.name);
    const auto source = folder / (name + ".src.ogg");
    const auto part = folder / (name + ".part.wav");
    // The steps sit in a lambda called on the spot, so that a TRY leaves just the lambda and the
    // source file below is removed on success and on failure alike.
    auto done = [&]() -> Status {
        TRY(write_bytes(source, recording.bytes));
        TRY(run_in_folder(ffmpeg, folder, sfx_decode_args(source.filename(), part.filename()), part));
        TRY(rename_over(part, folder / (name + ".wav")));
        return {};
    }();
    remove_if_there(source);
    return done;
}

// Decodes every recording whose "<name>.wav" is missing in `folder` in one ffmpeg run: starting
// ffmpeg costs far more than decoding one short recording, and a fresh library has about a
// hundred. Returns the names it made. A run that fails makes nothing (one damaged recording fails
// the whole run) and leaves no file behind; the caller then decodes the rest one by one, so that
// each failure names its own recording.
std::vector<std::string> decode_missing_together(const std::filesystem::path& ffmpeg,
                                                 const std::filesystem::path& folder,
                                                 std::span<const EmbeddedBytes> recordings) {
    std::vector<const EmbeddedBytes*> missing;
    for (const auto& recording : recordings)
        if (!is_file(folder / (std::string(recording.name) + ".wav"))) missing.push_back(&recording);
    // A single missing file gains nothing from a shared run and is left to the caller's own loop.
    if (missing.size() < 2) return {};
    std::vector<std::filesystem::path> sources, parts;
    auto clean = [&] {
        for (const auto& path : sources) remove_if_there(path);
        for (const auto& path : parts) remove_if_there(path);
    };
    std::vector<std::string> args = {"-y"};
    for (const auto* recording : missing) {
        const std::string name(recording->name);
        // The path is noted before the write, so that clean() also removes a source that was
        // written only in part.
        sources.push_back(folder / (name + ".src.ogg"));
        parts.push_back(folder / (name + ".part.wav"));
        if (!write_bytes(sources.back(), recording->bytes)) {
            clean();
            return {};
        }
        args.insert(args.end(), {"-i", sources.back().filename().string()});
    }
    for (std::size_t i = 0; i < missing.size(); ++i) {
        // Two files a and b give: -y -i a.src.ogg -i b.src.ogg -map 0:a:0 (options) a.part.wav
        // -map 1:a:0 (options) b.part.wav. ffmpeg applies options to the output that follows them,
        // so they are repeated for each one, and the number in -map is the position of the input
        // in the loop above.
        auto decode = sfx_decode_args(sources[i].filename(), parts[i].filename());
        // One output per input: the per-file arguments without their "-i <source>" and "-y".
        args.insert(args.end(), {"-map", fmt::format("{}:a:0", i)});
        // Starting at 2 relies on sfx_decode_args putting "-i" and the source first; keep that
        // order when changing it.
        for (std::size_t k = 2; k < decode.size(); ++k)
            if (decode[k] != "-y") args.push_back(decode[k]);
    }
    ffmpeg::FfmpegRun run;
    run.ffmpeg = ffmpeg;
    run.cwd = folder;
    run.args = std::move(args);
    // Copied, not moved: the renames and clean() below still need the list.
    run.remove_on_failure = parts;
    std::vector<std::string> made;
    if (ffmpeg::run_ffmpeg_with_progress(
            std::move(run), [](double) {}, [] { return false; })) {
        // A part that cannot be renamed is not reported as made, and clean() then deletes it. The
        // parts that were renamed no longer exist under their old names, so clean() passes over
        // them.
        for (std::size_t i = 0; i < missing.size(); ++i)
            if (is_file(parts[i]) && rename_over(parts[i], folder / (std::string(missing[i]->name) + ".wav")))
                made.emplace_back(missing[i]->name);
    }
    clean();
    return made;
}

// Synthesizes every effect whose "<name>.wav" is missing in `folder` in one ffmpeg run, the
// recipes side by side in one graph with their labels made apart. As with the decoding, a failed
// run makes nothing and leaves the effects to the one-by-one synthesis.
void synthesize_missing_together(const std::filesystem::path& ffmpeg, const std::filesystem::path& folder) {
    std::vector<const SynthRecipe*> missing;
    for (const auto& recipe : synth_recipes)
        if (!is_file(folder / (std::string(recipe.name) + ".wav"))) missing.push_back(&recipe);
    if (missing.size() < 2) return;
    std::string graph_text;
    std::vector<std::filesystem::path> parts;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        const std::string one = sfx_synth_graph(*missing[i]);
        if (!graph_text.empty()) graph_text += ';';
        // Labels are the only bracketed text of a recipe: "[o]" of the third recipe becomes "[r2o]".
        for (char c : one) {
            graph_text += c;
            if (c == '[') graph_text += fmt::format("r{}", i);
        }
        parts.push_back(folder / (std::string(missing[i]->name) + ".part.wav"));
    }
    const auto graph = folder / "together.graph.txt";
    auto args = ffmpeg::filter_complex_file_args(ffmpeg, graph.filename());
    // The graph file is removed here too, since a failed write may have left a piece of it.
    if (!args || !write_bytes(graph, graph_text)) {
        remove_if_there(graph);
        return;
    }
    for (std::size_t i = 0; i < missing.size(); ++i) {
        // One output per recipe, each with its own codec and "-y", in the same order as `parts`.
        args->insert(args->end(), {"-map", fmt::format("[r{}out]", i), "-c:a", "pcm_s16le", "-y"});
        args->push_back(parts[i].filename().string());
    }
    ffmpeg::FfmpegRun run;
    run.ffmpeg = ffmpeg;
    run.cwd = folder;
    run.args = std::move(*args);
    run.remove_on_failure = parts;
    if (ffmpeg::run_ffmpeg_with_progress(
            std::move(run), [](double) {}, [] { return false; })) {
        // A failed rename is ignored on purpose: the part is deleted below, and the loop in
        // synthesize_sfx finds the WAV missing and makes it again.
        for (std::size_t i = 0; i < missing.size(); ++i)
            if (is_file(parts[i])) (void)rename_over(parts[i], folder / (std::string(missing[i]->name) + ".wav"));
    }
    for (const auto& part : parts) remove_if_there(part);
    remove_if_there(graph);
}

// The two preparations each run one at a time per process: both job workers may ask for the
// same files at once (a production's sound stage and an AI edit's build step), and they would
// otherwise write the same temporary files.
std::mutex& synthesis_mutex() {
    static std::mutex mutex;
    return mutex;
}
// Separate from synthesis_mutex because the library has a folder of its own, so the two
// preparations can run at the same time without meeting in a file name.
std::mutex& foley_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::span<const EmbeddedBytes> sfx_recordings() {
    return {detail::sfx_recording_table, detail::sfx_recording_table_count};
}

std::span<const EmbeddedBytes> foley_recordings() {
    return {detail::foley_recording_table, detail::foley_recording_table_count};
}

std::string_view foley_manifest_text() {
    // The count is tested first, as an empty table has no element 0 to read.
    return detail::foley_manifest_table_count > 0 ? detail::foley_manifest_table[0].bytes : std::string_view{};
}

std::span<const SynthRecipe> sfx_synth_recipes() { return synth_recipes; }

// Every recipe must end in the label [o], which this tail picks up and turns into [out]. The
// limiter holds peaks at 0.8 of full scale, about -1.9 dB, and level=false stops it from raising
// the result back to full level afterwards.
std::string sfx_synth_graph(const SynthRecipe& recipe) {
    return fmt::format("{};[o]aformat=sample_rates=48000:channel_layouts=stereo,alimiter=limit=0.8:level=false[out]",
                       recipe.graph);
}

// Used as it stands for one file and taken apart by decode_missing_together, which skips the first
// two arguments and each "-y". Dropping the metadata and asking for bitexact output keeps tags and
// encoder details out of the WAV.
std::vector<std::string> sfx_decode_args(const std::filesystem::path& source, const std::filesystem::path& part) {
    return {"-i",        source.string(), "-ar", "48000",   "-ac",       "2",  "-c:a",
            "pcm_s16le", "-map_metadata", "-1",  "-fflags", "+bitexact", "-y", part.string()};
}

Result<std::vector<SfxFile>> synthesize_sfx(const std::filesystem::path& ffmpeg, const std::filesystem::path& sfx_dir) {
    return synthesize_sfx(ffmpeg, sfx_dir, sfx_recordings());
}

// Returns the recordings first and the synthesized effects after them. The two halves treat
// failure differently: a recording that cannot be decoded is logged and left out, while an effect
// that cannot be synthesized ends the call with an error.
Result<std::vector<SfxFile>> synthesize_sfx(const std::filesystem::path& ffmpeg, const std::filesystem::path& sfx_dir,
                                            std::span<const EmbeddedBytes> recordings) {
    // Held for the whole call, ffmpeg runs included. A second caller waits and then finds the
    // files already there.
    std::lock_guard hold(synthesis_mutex());
    std::vector<SfxFile> files;
    std::error_code ec;
    // The version is part of the folder name, so raising it leads to a new, empty folder and old
    // WAV files are not taken for current ones.
    const auto recorded = sfx_dir / fmt::format("rec-v{}", sfx_recordings_version);
    std::filesystem::create_directories(recorded, ec);
    // Without this folder the recordings are passed over and the synthesized effects alone are
    // returned.
    if (!ec) {
        // The returned names are not needed, because the loop looks at the files themselves. That
        // also covers WAV files left by earlier runs.
        decode_missing_together(ffmpeg, recorded, recordings);
        for (const auto& recording : recordings) {
            const auto wav = recorded / (std::string(recording.name) + ".wav");
            if (!is_file(wav)) {
                if (auto decoded = decode_recording(ffmpeg, recorded, recording); !decoded) {
                    log::warn(sfx_log_target, "SFX {}: decoding failed – using the synthetic version", recording.name);
                    continue;
                }
            }
            files.push_back({std::string(recording.name), wav});
        }
    }
    // Marks where the recordings end, so that the name check below compares against them and not
    // against effects added in the same loop.
    const std::size_t recorded_count = files.size();

    const auto synthesized = sfx_dir / fmt::format("v{}", sfx_synth_version);
    std::filesystem::create_directories(synthesized, ec);
    if (ec) return fail(AppError::io(ec));
    synthesize_missing_together(ffmpeg, synthesized);
    for (const auto& recipe : synth_recipes) {
        const std::string name(recipe.name);
        const auto wav = synthesized / (name + ".wav");
        if (!is_file(wav)) {
            const auto graph = synthesized / (name + ".graph.txt");
            const auto part = synthesized / (name + ".part.wav");
            TRY(write_bytes(graph, sfx_synth_graph(recipe)));
            auto args = ffmpeg::filter_complex_file_args(ffmpeg, graph.filename());
            if (!args) {
                remove_if_there(graph);
                return fail(std::move(args).error());
            }
            // These follow the graph arguments and must come before the output name, which ffmpeg
            // expects last.
            for (const char* arg : {"-map", "[out]", "-c:a", "pcm_s16le", "-y"}) args->emplace_back(arg);
            args->push_back(part.filename().string());
            auto made = run_in_folder(ffmpeg, synthesized, std::move(*args), part);
            if (made) made = rename_over(part, wav);
            // Removed before TRY can return, so the graph file goes away whether or not the run
            // succeeded.
            remove_if_there(graph);
            TRY(made);
        }
        bool shadowed = false;
        // If a recording of "whoosh" was decoded, the synthesized one is listed as "whoosh_synth".
        // If that recording failed, it is not in the list and the synthesized effect keeps the
        // plain name, so a request for "whoosh" still finds a sound.
        for (std::size_t i = 0; i < recorded_count; ++i) shadowed = shadowed || files[i].name == name;
        files.push_back({shadowed ? name + "_synth" : name, wav});
    }
    return files;
}

// ---------------------------------------------------------------------------------------------
// The sound library

QB_JSON_RECORD(Entry) {
    static constexpr json::Field fields[] = {
        json::field<&Entry::name>("name"),
        json::field<&Entry::file>("file"),
        json::field<&Entry::category>("category"),
        json::field<&Entry::kind>("kind"),
        json::field<&Entry::keywords>("keywords"),
        json::field<&Entry::prefer>("prefer").with_default(),
        json::field<&Entry::avoid>("avoid").with_default(),
        json::field<&Entry::require_prefer>("requirePrefer").with_default(),
        json::field<&Entry::min_year>("minYear").with_default(),
        json::field<&Entry::description>("description"),
        json::field<&Entry::license>("license"),
        json::field<&Entry::author>("author"),
        json::field<&Entry::title>("title"),
        json::field<&Entry::source>("source"),
        json::field<&Entry::via>("via"),
        json::field<&Entry::duration_sec>("durationSec"),
        json::field<&Entry::lufs>("lufs"),
        json::field<&Entry::channels>("channels"),
        json::field<&Entry::peak_at_sec>("peakAtSec"),
    };
    return {"Entry", fields};
}

QB_JSON_RECORD(Index) {
    static constexpr json::Field fields[] = {
        json::field<&Index::sounds>("sounds"),
    };
    return {"Index", fields};
}

// Turns a JSON error into an AppError, so callers deal with one kind of error.
Result<Index> parse_foley_manifest(std::string_view text) {
    auto index = json::read_text<Index>(text);
    if (!index) return fail(AppError(index.error()));
    return std::move(*index);
}

const std::vector<Entry>& foley_library() {
    // Initialised on the first call, and the language makes other threads wait until it is done.
    // An unreadable manifest gives an empty library for the rest of the process, with a single
    // warning. The returned reference stays valid, as the vector is not changed afterwards.
    static const std::vector<Entry> library = [] {
        auto index = parse_foley_manifest(foley_manifest_text());
        if (!index) {
            log::warn(foley_log_target, "foley index unreadable: {}", index.error().message());
            return std::vector<Entry>{};
        }
        return std::move(index->sounds);
    }();
    return library;
}

std::vector<SfxFile> prepare_foley_sound(const std::filesystem::path& ffmpeg, const std::filesystem::path& sfx_dir) {
    return prepare_foley_sound(ffmpeg, sfx_dir, foley_recordings());
}

// Reports no error to the caller: without the folder the list is empty, and a recording that
// cannot be decoded is logged and left out. The result can therefore be shorter than `recordings`,
// but it keeps their order, so look sounds up by name and not by position.
std::vector<SfxFile> prepare_foley_sound(const std::filesystem::path& ffmpeg, const std::filesystem::path& sfx_dir,
                                         std::span<const EmbeddedBytes> recordings) {
    std::lock_guard hold(foley_mutex());
    std::vector<SfxFile> files;
    const auto folder = sfx_dir / fmt::format("foley-v{}", foley_library_version);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return files;
    decode_missing_together(ffmpeg, folder, recordings);
    for (const auto& recording : recordings) {
        const std::string name(recording.name);
        const auto wav = folder / (name + ".wav");
        if (is_file(wav)) {
            files.push_back({name, wav});
            continue;
        }
        const auto source = folder / (name + ".src.ogg");
        const auto part = folder / (name + ".part.wav");
        bool ok = static_cast<bool>(write_bytes(source, recording.bytes));
        if (ok) {
            // This fallback starts ffmpeg directly and sets no working folder, so source and part
            // are passed with their folder, unlike in decode_recording.
            auto spec = ffmpeg::hidden_command(ffmpeg);
            for (const char* arg : {"-y", "-hide_banner", "-loglevel", "error", "-i"}) spec.argv.emplace_back(arg);
            spec.argv.push_back(source.string());
            for (const char* arg : {"-ar", "48000", "-ac", "2", "-c:a", "pcm_s16le", "-map_metadata", "-1", "-fflags",
                                    "+bitexact", "-f", "wav"})
                spec.argv.emplace_back(arg);
            spec.argv.push_back(part.string());
            auto run = platform::run_process(spec);
            // The order matters: the rename happens only if the process could be started and ended
            // with success, so a broken part does not get the final name.
            ok = run && run->exit.success() && rename_over(part, wav);
        }
        if (ok) {
            remove_if_there(source);
            files.push_back({name, wav});
        } else {
            remove_if_there(source);
            // Needed only on this branch; after success the part has already been renamed to the
            // WAV.
            remove_if_there(part);
            log::warn(foley_log_target, "foley {}: decoding failed – skipped", name);
        }
    }
    return files;
}

}  // namespace qb::sound
