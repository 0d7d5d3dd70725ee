// The loudness of a clip search's source, second by second: one ffmpeg pass with the EBU R 128
// filter logs the momentary loudness ten times a second, and the log becomes one value per second
// (the power mean of its measurements, −70 LUFS as the floor and for seconds without any), stored
// as "energy.json" in the project's folder for later searches of the same project.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qb::clipper {

// The floor of every measurement and the value of a second without any, in LUFS.
inline constexpr double clip_energy_floor_lufs = -70.0;

// The loudness samples of `input`: element k is second k to k + 1 in LUFS. Never fails: when
// ffmpeg cannot be started the warning is logged and the list is empty; the exit code is not
// examined.
std::vector<double> measure_clip_energy(const std::filesystem::path& ffmpeg, const std::filesystem::path& input);
// The same for a job: `cancelled` is asked while ffmpeg runs, and once it answers true ffmpeg is
// killed and waited for, and the answer is none.
std::optional<std::vector<double>> measure_clip_energy(const std::filesystem::path& ffmpeg,
                                                       const std::filesystem::path& input,
                                                       const std::function<bool()>& cancelled);

// The loudness samples in ffmpeg's log of the "ebur128=framelog=info" filter: the time after
// " t:" (or a leading "t:"), the momentary value after " M:"; lines without both are not
// measurements.
std::vector<double> parse_ebur128_momentary(std::string_view text);

// Writes the samples as the pretty "energy.json" through "energy.json.tmp" and a rename, creating
// the folder when missing; an earlier file stays as it was on any failure.
Status write_clip_energy(const std::filesystem::path& path, const std::vector<double>& samples);

}  // namespace qb::clipper
