/*
 * Makes a video and a 16 kHz WAV from a script, with the time of each word and pause. Speech and
 * silences are gathered in one sample buffer, and its length is the clock from which all times are
 * taken. The buffer is written as a temporary WAV, levelled if a part asks for it, and then turned
 * by ffmpeg into the two final files. The shared variant runs the same making inside a build-wide
 * folder and reads the result back from there through recording.json.
 */
#include "support/spoken_recording.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "json/json.hpp"
#include "platform/platform.hpp"
#include "support/media_maker.hpp"
#include "voice/espeak.hpp"

namespace qb::test {

namespace fs = std::filesystem;

namespace {

// Errors alone are logged, so the captured text in the failure message is the cause. Existing
// outputs are overwritten, and a run is given 120 seconds.
Status run_recording_ffmpeg(std::vector<std::string> args) {
    std::vector<std::string> argv = {system_ffmpeg().string(), "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = TRY(platform::run_process({.argv = argv}, std::chrono::seconds(120)));
    if (!out.exit.success()) return fail(AppError::tool("making a spoken recording failed: " + out.stderr_text));
    return {};
}

const fs::path face_photo = fs::path(opencv_photo_dir) / "messi5.jpg";

// A picture of a photograph over a ground: the ground's colour and size, the photograph, the crop
// of it that is shown, the shown height in pixels and the overlay's position expressions.
struct FacePicture {
    const char* colour;
    const char* ground;
    fs::path photo;
    const char* crop;
    int face_size;
    const char* x;
    const char* y;
};

// In the head-and-shoulders case the 260x320 crop becomes 162x200, so x = 239 centres it in 640.
// Its y moves between 160 and 164, which puts the lower edge at 360 to 364, so no gap opens under
// the shoulders in the 360-pixel picture.
FacePicture face_picture(RecordingPicture picture) {
    if (picture == RecordingPicture::talking_head)
        return {"0x406080", "1920x1080", face_photo, face_photo_crop, 708, "606+18*sin(t/4)", "66+12*sin(t/5)"};
    // The ground is near the photograph's own dark room, so that its edges hardly show; the light
    // wall at the photograph's right is cropped away.
    if (picture == RecordingPicture::head_and_shoulders)
        return {.colour = "0x1a1c1e",
                .ground = "640x360",
                .photo = head_and_shoulders_photo,
                .crop = "crop=260:320:20:0",
                .face_size = 200,
                .x = "239+4*sin(t*1.3)",
                .y = "162+2*sin(t*1.7)"};
    // Here x swings between 480 and 560, one sway taking about 19 seconds.
    return {"0x406080", "1280x720", face_photo, face_photo_crop, 240, "520+40*sin(t/3)", "120"};
}

// The picture's inputs and filters after the ground (input 0); the speech is the last input.
std::vector<std::string> picture_args(RecordingPicture picture, int fps, double duration) {
    // This is the one picture without a filter graph. Its video is mapped as "0:v", while the
    // others must label their output "[v]".
    if (picture == RecordingPicture::plain)
        return {"-f", "lavfi", "-i", fmt::format("color=c=0x406080:s=320x180:r={}:d={:.3f}", fps, duration)};
    if (picture == RecordingPicture::speaker_before_crowd) {
        // Five heads of 120 pixels make a row of 600, placed at x = 20 to leave equal margins in
        // 640. The blur comes before the last overlay, so the speaker stays sharp, and 240 pixels
        // from y = 120 reach the bottom edge at 360. The looped stills have no end of their own;
        // the caller's "-t" ends the video.
        const std::string rate = fmt::format("{}", fps);
        return {"-loop",
                "1",
                "-framerate",
                rate,
                "-i",
                (fs::path(opencv_photo_dir) / "leuvenA.jpg").string(),
                "-loop",
                "1",
                "-framerate",
                rate,
                "-i",
                crowd_photo,
                "-loop",
                "1",
                "-framerate",
                rate,
                "-i",
                head_and_shoulders_photo,
                "-filter_complex",
                "[0:v]scale=640:360,setsar=1[bg];[1:v]scale=120:120,setsar=1,split=5[a][b][c][d][e];"
                "[a][b][c][d][e]hstack=5[crowd];[bg][crowd]overlay=20:150,gblur=sigma=3.5[far];"
                "[2:v]crop=260:320:20:0,scale=-2:240,format=rgba,colorkey=0x060606:0.07:0.03[p];[far][p]overlay=x='330+"
                "6*sin(t*1.3)':y=120[v]"};
    }
    // The looped photograph is endless, so "shortest=1" ends the overlay with the ground, which
    // carries the duration. A scale width of -2 keeps the proportions and rounds to an even
    // number.
    const FacePicture face = face_picture(picture);
    return {"-f",
            "lavfi",
            "-i",
            fmt::format("color=c={}:s={}:r={}:d={:.3f}", face.colour, face.ground, fps, duration),
            "-loop",
            "1",
            "-framerate",
            fmt::format("{}", fps),
            "-i",
            face.photo.string(),
            "-filter_complex",
            fmt::format("[1:v]{},scale=-2:{}[f];[0:v][f]overlay=x='{}':y='{}':shortest=1[v]", face.crop, face.face_size,
                        face.x, face.y)};
}

// Raised whenever the making changes, so that a build folder's older recordings are not taken.
constexpr int recording_recipe = 1;

// Gives nothing when the facts or a media file are missing, which the caller reports as an error.
std::optional<SpokenRecording> read_shared_recording(const fs::path& folder, std::string_view stem,
                                                     const RecordingFormat& format) {
    auto text = base::read_file(folder / "recording.json");
    if (!text) return std::nullopt;
    auto facts = nlohmann::json::parse(*text, nullptr, false);
    // Parsing runs without exceptions, so broken JSON fails the object test. A missing duration is
    // read as null and fails the number test.
    if (!facts.is_object() || !facts.contains("words") || !facts["duration"].is_number()) return std::nullopt;
    auto words = qb::json::read_text<std::vector<timeline::WordTiming>>(facts["words"].dump());
    if (!words) return std::nullopt;
    SpokenRecording r;
    r.video = folder / fmt::format("{}.{}", stem, format.pcm_in_matroska ? "mkv" : "mp4");
    r.wav16 = folder / fmt::format("{}.wav", stem);
    r.words = std::move(*words);
    r.duration = facts["duration"].get<double>();
    for (const auto& pause : facts["pauses"])
        r.pauses.push_back({pause.at(0).get<double>(), pause.at(1).get<double>()});
    std::error_code ec;
    if (!fs::is_regular_file(r.video, ec) || !fs::is_regular_file(r.wav16, ec)) return std::nullopt;
    return r;
}

}  // namespace

// The recipe must name everything that changes the result. A new field in ScriptPart or
// RecordingFormat has to be added here, or two different recordings would share one folder. One
// part "Hi" with a half-second pause and the defaults gives
// "1|stem|en-us|25|false|0|Hi|0.500000|0.000000".
Result<SpokenRecording> shared_spoken_recording(std::string_view stem, const std::vector<ScriptPart>& script,
                                                std::string_view voice, RecordingFormat format) {
    std::string recipe = fmt::format("{}|{}|{}|{}|{}|{}", recording_recipe, stem, voice, format.fps,
                                     format.pcm_in_matroska, static_cast<int>(format.picture));
    for (const auto& part : script)
        recipe += fmt::format("|{}|{:.6f}|{:.6f}", part.text, part.pause_after_sec, part.gain_db);
    // The paths in `made` point into the private folder, which is renamed afterwards. They are
    // therefore left out of recording.json and rebuilt from the final folder.
    const auto folder = TRY(shared_media_folder(stem, recipe, [&](const fs::path& own) -> Status {
        auto made = TRY(make_spoken_recording(own, stem, script, voice, format));
        nlohmann::json facts = {{"duration", made.duration}, {"pauses", nlohmann::json::array()}};
        facts["words"] = nlohmann::json::parse(TRY(qb::json::write_compact(made.words)));
        for (const auto& pause : made.pauses) facts["pauses"].push_back({pause.from, pause.to});
        return base::write_file_atomic(own / "recording.json", facts.dump());
    }));
    if (auto ready = read_shared_recording(folder, stem, format)) return std::move(*ready);
    return fail(AppError::io(fmt::format("The shared recording {} could not be read back.", folder.string())));
}

Result<SpokenRecording> make_spoken_recording(const fs::path& dir, std::string_view stem,
                                              const std::vector<ScriptPart>& script, std::string_view voice,
                                              RecordingFormat format) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(AppError::io(ec));
    SpokenRecording made;
    std::vector<std::int16_t> samples;
    std::vector<std::string> gains;
    int rate = 0;
    for (const auto& part : script) {
        // The part's start comes from the samples so far, so rounding does not add up over parts.
        // After 44100 samples at 22050 Hz it is 2.0, and a word at 0.3 moves to 2.3.
        double at = rate > 0 ? static_cast<double>(samples.size()) / rate : 0.0;
        if (!part.text.empty()) {
            voice::EspeakRequest request;
            request.voice = std::string(voice);
            request.text = part.text;
            request.sentence_pause_sec = 0.0;
            auto spoken = voice::espeak_speak(request);
            if (!spoken) return fail(AppError::tool("espeak-ng could not speak: " + spoken.error().message));
            // The first spoken part sets the rate. Later parts must match it, because all samples
            // go into one buffer with a single rate.
            if (rate == 0) rate = spoken->sample_rate;
            if (spoken->sample_rate != rate) return fail(AppError::tool("espeak-ng changed its sample rate."));
            for (auto w : spoken->words) {
                w.start += at;
                w.end += at;
                made.words.push_back(std::move(w));
            }
            samples.insert(samples.end(), spoken->samples.begin(), spoken->samples.end());
            // The level is applied later, by one filter per part limited to its time. The window
            // closes before the pause is added: -12 dB from 2 to 3.5 seconds gives
            // "between(t,2.000,3.500)".
            if (part.gain_db != 0.0)
                gains.push_back(fmt::format("volume=volume={:.2f}dB:enable='between(t,{:.3f},{:.3f})'", part.gain_db,
                                            at, static_cast<double>(samples.size()) / rate));
        }
        // A pause ahead of the first speech is left out, since no rate is known yet. A part
        // without text after that adds only its silence.
        if (part.pause_after_sec > 0 && rate > 0) {
            double from = static_cast<double>(samples.size()) / rate;
            samples.insert(samples.end(), static_cast<std::size_t>(part.pause_after_sec * rate), 0);
            made.pauses.push_back({from, static_cast<double>(samples.size()) / rate});
        }
    }
    // Also keeps the division below from meeting a zero rate.
    if (rate == 0) return fail(AppError::invalid("The script has no speech."));
    made.duration = static_cast<double>(samples.size()) / rate;

    auto raw = dir / fmt::format("{}-speech.wav", stem);
    TRY(base::write_file_atomic(raw, voice::wav_file_bytes(samples, rate)));
    // ffmpeg cannot filter a file onto itself, so the levelled copy is made beside it and renamed
    // over it. The later steps read the same name either way.
    if (!gains.empty()) {
        auto level = dir / fmt::format("{}-level.wav", stem);
        TRY(run_recording_ffmpeg({"-i", raw.string(), "-af", fmt::format("{}", fmt::join(gains, ",")), "-c:a",
                                  "pcm_s16le", level.string()}));
        std::error_code moved;
        fs::rename(level, raw, moved);
        if (moved) return fail(AppError::io(moved));
    }
    made.wav16 = dir / fmt::format("{}.wav", stem);
    // The bitexact flags keep ffmpeg from writing its encoder tag, which would lengthen the
    // 44-byte header.
    TRY(run_recording_ffmpeg({"-i", raw.string(), "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", "-fflags",
                              "+bitexact", "-flags:a", "+bitexact", made.wav16.string()}));
    made.video = dir / fmt::format("{}.{}", stem, format.pcm_in_matroska ? "mkv" : "mp4");
    // Inputs are numbered from 0, so counting the "-i" entries gives the speech's index: 1 for the
    // plain picture, 2 for a face, 3 for the crowd.
    auto args = picture_args(format.picture, format.fps, made.duration);
    const bool filtered = format.picture != RecordingPicture::plain;
    // The speech is the input after the picture's.
    const auto speech = fmt::format("{}:a", std::count(args.begin(), args.end(), std::string("-i")));
    args.insert(args.end(), {"-i", raw.string(), "-map", filtered ? "[v]" : "0:v", "-map", speech, "-c:v", "libx264",
                             "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (format.pcm_in_matroska)
        args.insert(args.end(), {"-c:a", "pcm_s16le"});
    else
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "64k"});
    args.insert(args.end(), {"-t", fmt::format("{:.3f}", made.duration), made.video.string()});
    TRY(run_recording_ffmpeg(std::move(args)));
    // The video step still reads this file, so it goes last. A failed removal is ignored.
    fs::remove(raw, ec);
    return made;
}

}  // namespace qb::test
