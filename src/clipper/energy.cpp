#include "clipper/energy.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <system_error>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "clipper/model.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"

namespace qb::clipper {

namespace {

constexpr std::string_view energy_log_target = "quillbay_lib::clipper";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The first white-space-separated token at or after `from`, leading blanks skipped.
std::string_view token_from(std::string_view line, std::size_t from) {
    while (from < line.size() && is_blank(line[from])) ++from;
    std::size_t end = from;
    while (end < line.size() && !is_blank(line[end])) ++end;
    return line.substr(from, end - from);
}

// A whole token read as a finite number, independent of the locale.
std::optional<double> finite_number(std::string_view token) {
    if (token.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// One measurement of a log line: its time and momentary loudness.
struct Measurement {
    double time = 0;
    double momentary = 0;
};

std::optional<Measurement> read_measurement(std::string_view line) {
    std::size_t key = line.find(" t:");
    std::size_t value_at = 0;
    if (key != std::string_view::npos) {
        value_at = key + 3;
    } else if (line.starts_with("t:")) {
        key = 0;
        value_at = 2;
    } else {
        return std::nullopt;
    }
    auto time = finite_number(token_from(line, value_at));
    // On ffmpeg 5.1 a three-digit value is glued to the key ("M:-120.7"), others follow a blank.
    std::size_t m = line.find(" M:", key);
    if (!time || m == std::string_view::npos) return std::nullopt;
    auto momentary = finite_number(token_from(line, m + 3));
    if (!momentary) return std::nullopt;
    return Measurement{*time, *momentary};
}

}  // namespace

std::vector<double> parse_ebur128_momentary(std::string_view text) {
    // Per second a power sum and a count; no list of measurements is kept.
    std::vector<double> sums;
    std::vector<std::uint32_t> counts;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto measured = read_measurement(line);
        if (!measured) continue;
        auto second = static_cast<std::size_t>(std::floor(std::max(measured->time - 0.05, 0.0)));
        if (second >= sums.size()) {
            sums.resize(second + 1, 0.0);
            counts.resize(second + 1, 0);
        }
        sums[second] += std::pow(10.0, std::max(measured->momentary, clip_energy_floor_lufs) / 10.0);
        counts[second] += 1;
    }
    std::vector<double> samples(sums.size(), clip_energy_floor_lufs);
    for (std::size_t k = 0; k < sums.size(); ++k)
        if (counts[k] > 0) samples[k] = 10.0 * std::log10(std::max(sums[k] / counts[k], 1e-12));
    return samples;
}

std::vector<double> measure_clip_energy(const std::filesystem::path& ffmpeg, const std::filesystem::path& input) {
    return measure_clip_energy(ffmpeg, input, {}).value_or(std::vector<double>());
}

std::optional<std::vector<double>> measure_clip_energy(const std::filesystem::path& ffmpeg,
                                                       const std::filesystem::path& input,
                                                       const std::function<bool()>& cancelled) {
    auto spec = ffmpeg::hidden_command(ffmpeg);
    for (std::string_view arg : {"-hide_banner", "-nostats", "-loglevel", "info", "-i"}) spec.argv.emplace_back(arg);
    spec.argv.push_back(input.string());
    for (std::string_view arg : {"-vn", "-af", "ebur128=framelog=info", "-f", "null", "-"}) spec.argv.emplace_back(arg);
    // Written by the standard-error reader only, and read once the child's pipes are drained.
    std::string log_bytes;
    auto child = platform::Child::start(
        spec, [](std::string_view) {}, [&](std::string_view bytes) { log_bytes.append(bytes); });
    if (!child) {
        log::warn(energy_log_target, "clipper energy failed: {}", child.error().display());
        return std::vector<double>();
    }
    // A four-hour source takes minutes to measure, so the job's cancel flag is looked at while
    // ffmpeg runs, not only after it.
    while (!(*child)->wait_for(std::chrono::milliseconds(100))) {
        if (cancelled && cancelled()) {
            (*child)->kill();
            (*child)->wait();
            return std::nullopt;
        }
    }
    (*child)->wait();
    return parse_ebur128_momentary(base::utf8_lossy(log_bytes));
}

Status write_clip_energy(const std::filesystem::path& path, const std::vector<double>& samples) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail(AppError::io(ec));
    }
    auto text = serialize_clip_energy_pretty(Energy{samples});
    if (!text) return fail(AppError::json(text.error().message()));
    auto tmp = path;
    tmp.replace_extension("json.tmp");
    return base::write_file_via(path, tmp, *text);
}

}  // namespace qb::clipper
