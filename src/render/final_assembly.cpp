// The render's real work once it is planned and checked: the scene segments, the audio mix,
// the caption and AI-label subtitles, one transition clip per blended boundary, the final's
// picture encoded in time pieces (with the fallback from a hardware encoder to libx264), and
// their join with the sound, the AI-disclosure metadata and the index at the front.
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_copy.hpp"
#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ffmpeg/expr.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "fonts/fonts.hpp"
#include "platform/memory.hpp"
#include "render/captions.hpp"
#include "render/filters.hpp"
#include "render/quality_check.hpp"
#include "render/render.hpp"
#include "sound/mix.hpp"

namespace qb::render {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view disclosure_text = "Created with ORVANTE (AI-generated content)";
// Free memory below this runs the component captures one after the other with ffmpeg.
constexpr double low_memory_gib = 2.5;
// The true peak a final may reach, the mix's target. The mix keeps its own peaks under it, but the
// codec adds to the peaks of the sound it is given, by a decibel and more at a low bit rate: the
// encoded file is measured, and one over it gets its sound encoded again from the mix, turned
// down to land a little under.
constexpr double final_true_peak_db = -1.0;
constexpr double final_true_peak_aim_db = -1.3;

long long round_ll(double x) { return static_cast<long long>(std::llround(x)); }

// "h:mm:ss.cc" of a subtitle event.
std::string ass_clock(double seconds) {
    const long long c = round_ll(std::max(seconds, 0.0) * 100);
    return fmt::format("{}:{:02}:{:02}.{:02}", c / 360000, c / 6000 % 60, c / 100 % 60, c % 100);
}

double elapsed_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether a cached mix reads to the video's end: a file cut short by a crash or a full disk ends
// early, and one that cannot be read at all is not whole either.
bool mix_is_whole(const fs::path& ffmpeg, const fs::path& file, double total_sec) {
    std::error_code ec;
    if (fs::file_size(file, ec) == 0 || ec) return false;
    auto read = ffmpeg::run_ffmpeg_capture(ffmpeg, {},
                                           {"-nostats", "-v", "error", "-i", ffmpeg::input_file_arg(file), "-map",
                                            "0:a:0", "-c", "copy", "-f", "null", "-", "-progress", "pipe:2"},
                                           std::chrono::milliseconds(60'000));
    if (!read) return false;
    std::optional<double> reached;
    std::string_view text = *read;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        if (ffmpeg::is_error_line(line)) return false;
        if (const auto seconds = ffmpeg::progress_seconds(line)) reached = *seconds;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    // Within a hundredth of a second: the mix is cut to the video's length to the sample.
    return reached && *reached >= total_sec - 0.01;
}

}  // namespace

std::vector<std::string> encoder_args(std::string_view encoder, const RenderOptions& options, std::uint32_t fps) {
    std::vector<std::string> args = {"-c:v", std::string(encoder)};
    if (options.fast || !options.video_kbps) {
        const int q = options.fast ? 27 : 21;
        if (encoder == "h264_nvenc") args.insert(args.end(), {"-rc", "vbr", "-cq", std::to_string(q)});
        if (encoder == "h264_qsv") args.insert(args.end(), {"-global_quality", std::to_string(q), "-look_ahead", "0"});
        if (encoder == "h264_amf")
            args.insert(args.end(), {"-rc", "cqp", "-qp_i", std::to_string(q), "-qp_p", std::to_string(q + 2)});
    } else {
        const std::uint64_t B = *options.video_kbps;
        args.insert(args.end(), {"-b:v", fmt::format("{}k", B), "-maxrate", fmt::format("{}k", B * 3 / 2), "-bufsize",
                                 fmt::format("{}k", 2 * B)});
    }
    args.insert(args.end(),
                {"-pix_fmt", encoder == "h264_qsv" ? "nv12" : "yuv420p", "-g", std::to_string(2 * std::uint64_t{fps})});
    return args;
}

std::string ai_label_ass(std::uint32_t width, std::uint32_t height, double total_sec) {
    const long long font = std::max<long long>(round_ll(0.021 * height), 12);
    const long long outline = round_ll(static_cast<double>(font) * 0.3);
    const long long side = round_ll(width * 0.06);
    const long long vertical = round_ll(height * 0.085);
    // libass asks fontconfig for the face by name; the font-name table gives the installed one.
    const std::string face = fonts::installed_face_name("Arial");
    std::string out;
    out += "[Script Info]\nScriptType: v4.00+\n";
    out += fmt::format("PlayResX: {}\nPlayResY: {}\n", width, height);
    out += "WrapStyle: 2\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n";
    out +=
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
        "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
        "MarginL, MarginR, MarginV, Encoding\n";
    out += fmt::format(
        "Style: AiLabel,{},{},&H1AFFFFFF,&H1AFFFFFF,&H8C000000,&H8C000000,-1,0,0,0,100,100,1,0,3,{},0,"
        "7,{},{},{},1\n\n",
        face, font, outline, side, side, vertical);
    out += "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    out += fmt::format("Dialogue: 0,{},{},AiLabel,,0,0,0,,AI-generated\n", ass_clock(0), ass_clock(total_sec + 1.0));
    return out;
}

fs::path temporary_output_path(const fs::path& output) {
    fs::path part = output;
    part.replace_extension("part.mp4");
    return part;
}

// The disclosure tags and the index at the front, ending in the output.
void append_tags(std::vector<std::string>& args, const fs::path& output) {
    const std::pair<std::string_view, std::string_view> tags[] = {
        {"comment", disclosure_text},
        {"description", disclosure_text},
        {"ai_generated", "true"},
        {"ai_disclosure", disclosure_text},
        {"digital_source_type", digital_source_type_uri},
    };
    for (const auto& [key, value] : tags) args.insert(args.end(), {"-metadata", fmt::format("{}={}", key, value)});
    args.insert(args.end(), {"-movflags", "+faststart+use_metadata_tags", "-y", output.string()});
}

std::vector<std::string> final_sound_args(const fs::path& mixed, const FramePlan& plan, const RenderOptions& options,
                                          double gain_db, const fs::path& output) {
    std::vector<std::string> args = {"-i", ffmpeg::input_file_arg(mixed), "-map", "0:a:0"};
    if (gain_db != 0.0) args.insert(args.end(), {"-af", fmt::format("volume={:.2f}dB", gain_db)});
    const std::uint32_t audio_kbps = std::clamp<std::uint32_t>(options.audio_kbps, 64, 512);
    // Without its noise substitution: ffmpeg's own AAC encoder writes single samples of several
    // decibels over full scale into a limited mix with it, heard as clicks.
    args.insert(args.end(), {"-c:a", "aac", "-aac_pns", "0", "-b:a", fmt::format("{}k", audio_kbps), "-ar", "48000",
                             "-t", ffmpeg::format_expr_number(plan.total_sec), "-f", "mp4", "-y", output.string()});
    return args;
}

std::vector<std::string> final_output_args(const fs::path& concat_list, const fs::path& sound, const FramePlan& plan,
                                           const fs::path& temporary_output) {
    std::vector<std::string> args = {"-f",
                                     "concat",
                                     "-safe",
                                     "0",
                                     "-i",
                                     concat_list.string(),
                                     "-i",
                                     ffmpeg::input_file_arg(sound),
                                     "-map",
                                     "0:v:0",
                                     "-map",
                                     "1:a:0",
                                     "-c",
                                     "copy",
                                     "-t",
                                     ffmpeg::format_expr_number(plan.total_sec)};
    append_tags(args, temporary_output);
    return args;
}

// The true peak of the last summary of ffmpeg's EBU R128 meter in `text`.
std::optional<double> summary_true_peak(std::string_view text) {
    const auto summary = text.rfind("Summary:");
    if (summary == std::string_view::npos) return std::nullopt;
    const auto peak = text.find("Peak:", summary);
    if (peak == std::string_view::npos) return std::nullopt;
    auto rest = base::trim(text.substr(peak + 5));
    double value = 0.0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// One encode of the final's sound from the mix into `output`, through a temporary file.
Status encode_sound_file(const fs::path& ffmpeg, const fs::path& work_dir, const fs::path& mixed,
                         const FramePlan& plan, const RenderOptions& options, double gain_db,
                         const fs::path& output, const CancelCheck& cancelled) {
    fs::path part = output;
    part.replace_extension("part.m4a");
    ffmpeg::FfmpegRun run;
    run.ffmpeg = ffmpeg;
    run.cwd = work_dir;
    run.duration_sec = plan.total_sec;
    run.remove_on_failure = {part};
    run.args = final_sound_args(mixed, plan, options, gain_db, part);
    const CancelCheck never = [] { return false; };
    TRY(ffmpeg::run_ffmpeg_with_progress(
        std::move(run), [](double) {}, cancelled ? cancelled : never));
    return place_encoded(part, output);
}

// The final's sound, encoded while the pictures are still made: the join copies it as it is, so
// the sound of the final is this file's. Its true peak is measured, and one over the final's
// ceiling is encoded again from the mix, turned down by the excess. A file that cannot be
// measured is kept as it is; a cancel stops.
Result<fs::path> encode_final_sound(const fs::path& ffmpeg, const fs::path& work_dir, const fs::path& mixed,
                                    const FramePlan& plan, const RenderOptions& options,
                                    const CancelCheck& cancelled,
                                    const std::function<void(std::string_view)>& job_log) {
    const fs::path sound = work_dir / "sound.m4a";
    TRY(encode_sound_file(ffmpeg, work_dir, mixed, plan, options, 0.0, sound, cancelled));
    auto metered = ffmpeg::run_ffmpeg_capture(ffmpeg, work_dir,
                                              {"-nostats", "-i", ffmpeg::input_file_arg(sound), "-map", "0:a:0",
                                               "-filter:a", "ebur128=peak=true", "-f", "null", "-"},
                                              std::nullopt, cancelled);
    if (!metered) {
        if (metered.error().kind() == ErrorKind::Cancelled) return fail(std::move(metered).error());
        return sound;
    }
    const auto peak = summary_true_peak(*metered);
    if (!peak || *peak <= final_true_peak_db) return sound;
    const double lower = final_true_peak_aim_db - *peak;
    if (auto again = encode_sound_file(ffmpeg, work_dir, mixed, plan, options, lower, sound, cancelled); !again) {
        if (again.error().kind() == ErrorKind::Cancelled) return fail(std::move(again).error());
        job_log(fmt::format("The final's sound peaks at {:.1f} dBTP and could not be turned down ({})", *peak,
                            again.error().display()));
        return sound;
    }
    job_log(fmt::format("The final's sound peaked at {:.2f} dBTP after encoding \u2013 encoded again {:.2f} dB lower",
                        *peak, -lower));
    return sound;
}

// Joins the pieces with the encoded sound into the temporary output.
Status mux_final_output(const fs::path& ffmpeg, const fs::path& work_dir, const std::vector<fs::path>& pieces,
                        const fs::path& sound, const FramePlan& plan, const fs::path& temporary_output,
                        const std::function<void(double)>& progress, const CancelCheck& cancelled) {
    const fs::path list = work_dir / "final.concat.txt";
    TRY(write_render_file(list, final_concat_list(pieces)));
    ffmpeg::FfmpegRun run;
    run.ffmpeg = ffmpeg;
    run.cwd = work_dir;
    run.duration_sec = plan.total_sec;
    run.remove_on_failure = {temporary_output};
    run.args = final_output_args(list, sound, plan, temporary_output);
    const CancelCheck never = [] { return false; };
    TRY(ffmpeg::run_ffmpeg_with_progress(
        std::move(run), progress ? progress : [](double) {}, cancelled ? cancelled : never));
    return {};
}

Result<RenderResult> assemble_final_video(const AssemblyInputs& in) {
    const auto& tl = in.timeline;
    const auto& plan = in.plan;
    const auto& cb = in.callbacks;
    auto cancelled = [&] { return cb.is_cancelled && cb.is_cancelled(); };
    auto report = [&](double fraction, std::string_view text) {
        if (cb.progress) cb.progress(fraction, text);
    };
    auto job_log = [&](std::string_view line) {
        if (cb.log) cb.log(line);
    };

    // 1. What needs rendering, the progress units and the pre-render plan.
    std::vector<bool> needs_render;
    ProgressUnits units;
    double total = 0.15 * plan.total_sec + plan.total_sec;
    for (std::size_t i = 0; i < tl.scenes.size(); ++i) {
        needs_render.push_back(segment_needs_render(in.render_dir, tl, plan, in.options, i));
        if (needs_render.back()) total += 2.0 * plan.durations[i];
    }
    units.total = std::max(total, 0.001);
    const auto prerender = component_scene_indices(needs_render, tl.scenes, 0, tl.scenes.size());
    const auto memory = platform::available_memory();
    const bool low_memory = memory.first && memory.second < low_memory_gib;
    if (low_memory) {
        const auto again = platform::available_memory();
        log::info(render_log_target,
                  "render: low free memory ({:.1f} GB) \u2013 motion graphics are captured without running FFmpeg in "
                  "parallel",
                  again.first ? again.second : 0.0);
    }
    const bool parallel = !low_memory && prerender.size() >= 2;
    // With little free memory everything runs one after the other, as the message says.
    const EncodeSlots slots = low_memory ? EncodeSlots{} : render_encode_slots(plan);
    log::info(render_log_target, "render: up to {} encodes at once ({} cores)", slots.encodes, usable_cores());

    // The audio clips; the mix itself runs beside the segments.
    sound::SourceTable table;
    for (const auto& [path, media] : in.sources)
        table.emplace(path, sound::SourceProbe{media.duration_sec, media.has_audio});
    const auto clips = sound::collect_mix_clips(tl, plan.starts, plan.durations, plan.total_sec, table);
    job_log(fmt::format("Audio tracks in the mix: {}", clips.size()));
    // The mix is kept in the render folder's "mix" by the key of its inputs: a render whose sound
    // is unchanged takes it from there, once it is checked whole.
    const fs::path mix_dir = in.render_dir / "mix";
    const fs::path mix_cached =
        mix_dir / (sound::mix_cache_key(clips, plan.total_sec, in.options.loudness_lufs) + ".wav");
    const MixRun mix_alone = [&](const CancelCheck& mix_cancelled, const std::function<void(double)>& progress,
                                 const std::function<void(std::string_view)>& log_line) -> Result<fs::path> {
        std::error_code ec;
        if (fs::is_regular_file(mix_cached, ec)) {
            if (mix_is_whole(in.ffmpeg, mix_cached, plan.total_sec)) {
                // Used now: the folder's pruning keeps what a render has just read.
                fs::last_write_time(mix_cached, fs::file_time_type::clock::now(), ec);
                log_line("Audio mix unchanged – taken from the cache");
                if (progress) progress(1.0);
                return mix_cached;
            }
            fs::remove(mix_cached, ec);
            log_line("The cached audio mix was damaged (shorter than the video) – mixed again");
        }
        const ffmpeg::CancelQuery mix_cancel = mix_cancelled;
        const sound::LogLine mix_log = [&](std::string_view, std::string_view text) { log_line(text); };
        auto made = TRY(sound::mix_audio(in.ffmpeg, clips, plan.total_sec, in.options.loudness_lufs, in.work_dir,
                                         progress, mix_cancel, mix_log));
        // A copy: the work folder keeps its own, as a failure's diagnostics show it. A mix that
        // cannot be kept costs only the next render's time.
        fs::create_directories(mix_dir, ec);
        if (auto kept = base::copy_file_atomic(made, mix_cached); !kept)
            log::warn(render_log_target, "render: the audio mix could not be kept in the cache ({})",
                      kept.error().display());
        return made;
    };
    // The mix, then the final's sound encoded from it, beside the pictures: the join after the
    // last piece only copies it.
    constexpr double mix_share = 0.85;
    const MixRun mix = [&](const CancelCheck& mix_cancelled, const std::function<void(double)>& progress,
                           const std::function<void(std::string_view)>& log_line) -> Result<fs::path> {
        const std::function<void(double)> mix_progress = [&](double f) {
            if (progress) progress(mix_share * f);
        };
        const auto mixed = TRY(mix_alone(mix_cancelled, mix_progress, log_line));
        const auto started = std::chrono::steady_clock::now();
        auto sound = TRY(encode_final_sound(in.ffmpeg, in.work_dir, mixed, plan, in.options, mix_cancelled, log_line));
        log::info(render_log_target, "render: the final's sound encoded in {:.2f} s", elapsed_since(started));
        if (progress) progress(1.0);
        return sound;
    };

    // The clips in boundary order, numbered after the segments.
    std::vector<std::optional<std::size_t>> clip_inputs(tl.scenes.size());
    std::size_t picture_inputs = tl.scenes.size();
    for (std::size_t k = 1; k < tl.scenes.size(); ++k)
        if (plan.overlaps[k] != 0) clip_inputs[k] = picture_inputs++;
    const auto pieces = final_pieces(plan, clip_inputs, final_piece_frames(plan.fps));

    // The filters after the join that need no scene: the grade and the AI label. The captions'
    // plates are judged on the segments, piece by piece.
    const bool captions = tl.captions && !tl.captions->cues.empty();
    std::vector<std::string> label;
    std::string label_files;
    if (in.burn_ai_label) {
        label_files = ai_label_ass(tl.width, tl.height, plan.total_sec);
        TRY(write_render_file(in.work_dir / "ailabel.ass", label_files));
        label.push_back(fmt::format("ass=filename=ailabel.ass:fontsdir={}", fonts_rel_path()));
    }
    const fs::path cache_dir = in.render_dir / "final";
    {
        std::error_code ec;
        fs::create_directories(cache_dir, ec);
        if (ec) return fail(AppError::io(ec));
    }
    const auto pieces_started = fs::file_time_type::clock::now();
    std::string encoder = in.options.encoder;
    const auto software = x264_encoder_args(in.options, plan.fps);
    const auto first = encoder == "libx264" ? software : encoder_args(encoder, in.options, plan.fps);
    EncodeTurns turns;
    auto piece_setup = [&](std::vector<std::string> args, std::size_t at_once) {
        return FinalPieceSetup{.ffmpeg = in.ffmpeg,
                               .work_dir = in.work_dir,
                               .cache_dir = cache_dir,
                               .timeline = tl,
                               .plan = plan,
                               .pieces = pieces,
                               .inputs = picture_inputs,
                               .encoder = std::move(args),
                               .grade = grade_filters(tl.grade),
                               .label = label,
                               .label_files = label_files,
                               .captions = captions,
                               .slots = at_once,
                               .turns = &turns};
    };
    // The quality check reads each piece as it is done, beside the encodes of the others.
    auto read_setup = [&](std::vector<std::string> args, std::size_t at_once, QcPieceReader& reader) {
        auto setup = piece_setup(std::move(args), at_once);
        setup.piece_done = [&reader](std::size_t piece, const fs::path& file) { reader.piece_done(piece, file); };
        return setup;
    };
    // Declared before the runs, which tell them until they are gone.
    std::optional<QcPieceReader> early_reading;
    std::optional<QcPieceReader> after_reading;
    // libx264's pieces begin while the scenes are made, each once what it shows is there.
    // Hardware encoders allow few sessions at once: their pieces go one after the other, after
    // the scenes.
    std::optional<FinalPieceRun> early;
    if (encoder == "libx264") {
        early_reading.emplace(in.ffmpeg, pieces.size(), &turns, slots.encodes);
        early.emplace(read_setup(software, slots.encodes, *early_reading));
    }

    // 2-7. The segments, the transition clips of the blended boundaries and the mix, side by side.
    SceneLoopInputs loop{in.ffmpeg,   tl,           plan,         in.options, in.sources, in.render_dir,
                         in.work_dir, in.callbacks, needs_render, prerender,  parallel};
    loop.slots = slots;
    loop.mix = mix;
    loop.mix_units = 0.15 * plan.total_sec;
    loop.transitions = true;
    loop.started = in.started;
    loop.turns = &turns;
    if (early)
        loop.picture_ready = [&](std::size_t index, bool clip, const fs::path& file) {
            if (!clip)
                early->input_ready(index, file);
            else if (index < clip_inputs.size() && clip_inputs[index])
                early->input_ready(*clip_inputs[index], file);
        };
    auto scenes = TRY(render_scene_loop(loop, units));
    if (!scenes.mixed) return fail(AppError::tool("The audio mix was not made."));
    const fs::path sound = *scenes.mixed;

    // 8. The picture inputs: the segments, then the clips.
    std::vector<fs::path> pictures = scenes.segments;
    for (std::size_t k = 1; k < tl.scenes.size(); ++k) {
        if (!clip_inputs[k]) continue;
        if (!scenes.clips[k])
            return fail(AppError::tool(fmt::format("The transition into scene {} was not made.", k + 1)));
        pictures.push_back(*scenes.clips[k]);
    }

    // 10-13. The picture in pieces, with the one fallback, then joined with the sound.
    // The picture's pieces take most of the final's time, the join with the sound the rest.
    constexpr double pieces_share = 0.9;
    const std::function<void(double)> pieces_progress = [&](double f) {
        report(std::min((units.done + pieces_share * f * plan.total_sec) / units.total, 1.0),
               "Final assembly and export");
    };
    const std::function<void(double)> mux_progress = [&](double f) {
        // The sum of the shares can pass 1 by a rounding; "Done" is the last and largest report.
        report(std::min((units.done + (pieces_share + (1 - pieces_share) * f) * plan.total_sec) / units.total, 1.0),
               "Final assembly and export");
    };
    const CancelCheck encode_cancel = cancelled;
    const auto final_started = std::chrono::steady_clock::now();
    log::info(render_log_target, "render: everything but the final's last pieces done at {:.2f} s",
              elapsed_since(in.started));
    auto run_pieces = [&](FinalPieceRun& run) -> Result<PiecesMade> {
        for (std::size_t i = 0; i < pictures.size(); ++i) run.input_ready(i, pictures[i]);
        auto made = run.finish(pieces_progress, encode_cancel);
        for (const auto& line : run.take_log()) job_log(line);
        if (made && captions) {
            // The whole captions file as the pieces burn it, for the work folder's record.
            const auto plates = run.plates();
            if (const auto plated = std::count_if(plates.begin(), plates.end(), [](double a) { return a > 0; }))
                job_log(fmt::format("Captions: {} of {} on a dark plate to stand out from the picture", plated,
                                    plates.size()));
            TRY(write_render_file(in.work_dir / "captions.ass",
                                  write_captions_ass(*tl.captions, tl.width, tl.height, preset_fonts_state(), plates)));
        }
        return made;
    };
    std::optional<FinalPieceRun> after;
    if (!early) {
        after_reading.emplace(in.ffmpeg, pieces.size(), &turns, 1);
        after.emplace(read_setup(first, 1, *after_reading));
    }
    auto made = run_pieces(early ? *early : *after);
    if (!made) {
        if (made.error().kind() == ErrorKind::Cancelled || encoder == "libx264") return fail(made.error());
        job_log(fmt::format("HW encoder {} failed ({}) \u2013 switching to libx264", encoder, made.error().display()));
        encoder = "libx264";
        after.reset();
        after_reading.emplace(in.ffmpeg, pieces.size(), &turns, slots.encodes);
        after.emplace(read_setup(software, slots.encodes, *after_reading));
        made = run_pieces(*after);
        if (!made) return fail(made.error());
    }
    log::info(render_log_target, "render: final picture in {} pieces, {} encoded, the last in {:.2f} s", pieces.size(),
              made->encoded, elapsed_since(final_started));
    // The output's folder is made after the pieces: when it cannot be, a second attempt finds them.
    if (in.output.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(in.output.parent_path(), ec);
        if (ec) return fail(AppError::io(ec));
    }
    const fs::path part = temporary_output_path(in.output);
    TRY(mux_final_output(in.ffmpeg, in.work_dir, made->files, sound, plan, part, mux_progress, encode_cancel));

    // 14. The new file takes the old one's place in one step: until the rename an older output
    // stays whole, and no moment leaves the path without a file.
    TRY(place_encoded(part, in.output));

    prune_final_pieces(cache_dir, made->files, pieces_started);
    prune_final_pieces(mix_dir, {mix_cached}, pieces_started);
    // The picture of the output is its pieces' copied: what was read of them is its picture's.
    remember_final_pieces(in.output, (after ? *after_reading : *early_reading).finish(pieces, plan.fps));
    log::info(render_log_target, "render: final encode in {:.2f} s", elapsed_since(final_started));
    report(1.0, "Done");
    RenderResult result;
    result.path = in.output;
    result.scenes_rendered = std::move(scenes.scenes_rendered);
    result.scenes_cached = std::move(scenes.scenes_cached);
    result.encoder = encoder;
    result.final_pieces = pieces.size();
    result.final_pieces_encoded = made->encoded;
    result.duration_sec = plan.total_sec;
    result.elapsed_sec = elapsed_since(in.started);
    return result;
}

}  // namespace qb::render
