// The clean_audio and analyze steps of an AI edit. Clean-audio replaces the working audio by a
// speech-cleaned copy when the option asks for it and falls back to the original on any
// problem; analyze measures the working audio's loudness with ffmpeg's loudnorm filter and
// tracks the speaker's face in the preview video, storing both in the project's `analysis`.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "autoedit/face_track.hpp"
#include "autoedit/model.hpp"
#include "autoedit/pipeline.hpp"
#include "base/error.hpp"

namespace qb {
struct AppState;
}

namespace qb::autoedit {

// The label of a speech-cleaning provider id: "ElevenLabs Voice Isolator" for "elevenlabs",
// "local denoise (FFmpeg)" for anything else.
std::string speech_cleaning_label(std::string_view provider);

// The working audio of the edit: the project folder's "clean.wav" when the option cleanAudio is
// on, the clean_audio step is done and the file exists; otherwise its "audio48.wav".
Result<std::filesystem::path> choose_edit_audio(const AutoEdit& project, const StepContext& ctx);

// Cleans the speech of `input` into `output`; answers the provider's label and the cost in US
// dollars, or the cleaning's error unchanged.
Result<std::pair<std::string, double>> clean_speech(AppState& state, const std::filesystem::path& input,
                                                    const std::filesystem::path& output,
                                                    const std::function<void(std::string_view)>& log);

// Adds a cost to a running total, rounded to four decimals (half away from zero).
double add_cost_usd(double total, double cost);

// The integrated loudness (LUFS) and loudness range (LU) in the JSON summary that loudnorm's
// print_format=json writes at the end of ffmpeg's standard error: the text from the last "{" to
// the last "}". None unless "input_i" is a text holding a finite number; a range that is missing
// or not finite reads as 0.
std::optional<std::pair<double, double>> read_loudnorm_summary(std::string_view stderr_text);

// The one-line summary of a face track's JSON value: "face visible in {} % of samples, up to {}
// faces, typical centre {}"; none when it has no samples.
std::optional<std::string> summarize_face_track(const nlohmann::json& track);

// A time as the summaries write it: minutes and seconds ("1:20"), with hours when there are
// any ("1:02:03"); seconds are rounded down.
std::string clock_text(double seconds);

// What the analyze step's summary adds to a track's summary, each part after "; ":
// - for a track that ended early (samples and a note): "faces tracked for {from}–{to} of
//   {length} ({note})", where the analysed part runs from `start` for `length` seconds and the
//   tracked part ends one sample after the last sample;
// - when the main face, followed from sample to sample as the builder follows it, moves more
//   than a sixth of the frame's width at least three times and at least once per ten seconds of
//   samples: "the main face changes {n} times – the framing may jump".
// Empty when neither holds.
std::string face_track_remarks(const FaceTrack& track, double start, double length, double fps);

// Tracks the faces of the preview at 5 frames per second and shifts the sample times by
// `offset_sec` (the preview starts at the range start). None, after a log line, when tracking was
// not possible; the track's JSON value otherwise; Cancelled when `is_cancelled` answered true.
Result<std::optional<nlohmann::json>> run_face_tracking(AppState& state, const std::filesystem::path& proxy,
                                                        double offset_sec,
                                                        const std::function<void(std::string_view)>& log,
                                                        const std::function<bool()>& is_cancelled);

// The step bodies.
Status run_clean_audio_step(AutoEdit& project, StepContext& ctx, StepRange range);
Status run_analyze_step(AutoEdit& project, StepContext& ctx, StepRange range);

}  // namespace qb::autoedit
