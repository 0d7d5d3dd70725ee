// Beat and loudness analysis: the decode to 22,050 Hz mono floats, the spectral flux envelopes,
// the tempo by autocorrelation with a prior and harmonics, the beat grid snapped to the
// envelope, the bar phase, the onsets, the audible range, and the loudness measured by ffmpeg's
// EBU R128 filter; with the per-user cache that every later stage reads.
#include "sound/sound.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"
#include "sound/fft.hpp"

namespace qb::sound {

namespace {

// One frame's hop and the frame time, in seconds.
constexpr std::size_t hop = 256;
constexpr double hop_sec = static_cast<double>(hop) / analysis_sample_rate;
// Half a frame: a beat is reported at the middle of the frame whose flux marks it.
constexpr double frame_offset_sec = 2 * hop_sec;
constexpr std::size_t low_band_bins = 7;  // bins 0 to 6, up to about 129 Hz
constexpr std::size_t mean_window = 24;
constexpr double min_flux_peak = 10.0;
constexpr std::size_t max_lag = 519;
constexpr std::size_t phase_span_frames = 1722;
constexpr double min_snap_strength = 0.05;
constexpr double downbeat_full_band_weight = 0.3;
constexpr float onset_threshold = 0.35f;
constexpr std::size_t level_block = 5512;
constexpr double level_block_sec = 0.25;
constexpr double start_threshold_db = 35.0;
constexpr double end_threshold_db = 30.0;
// One second of decoded audio (4 bytes a sample), the least an analysis needs.
constexpr std::size_t min_decoded_bytes = 88'200;

// Half away from zero, to `decimals` places.
double round_to(double x, int decimals) {
    double scale = std::pow(10.0, decimals);
    return std::round(x * scale) / scale;
}
double round3(double x) { return round_to(x, 3); }

// The periodic Hann window of one frame.
const std::array<float, fft_size>& hann_window() {
    static const auto window = [] {
        std::array<float, fft_size> w{};
        for (std::size_t i = 0; i < fft_size; ++i)
            w[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / fft_size));
        return w;
    }();
    return window;
}

struct Fluxes {
    std::vector<double> full;
    std::vector<double> low;
};

// The positive spectral flux of every frame, over all bins and over the low band.
Fluxes spectral_flux(std::span<const float> x, std::size_t frames) {
    Fluxes flux{std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0)};
    if (frames == 0) return flux;
    RealFft fft;
    const auto& window = hann_window();
    std::array<float, fft_bins> previous{};
    std::array<float, fft_bins> current{};
    for (std::size_t f = 0; f < frames; ++f) {
        auto in = fft.input();
        const float* frame = x.data() + f * hop;
        for (std::size_t i = 0; i < fft_size; ++i) in[i] = frame[i] * window[i];
        auto spectrum = fft.transform();
        for (std::size_t k = 0; k < fft_bins; ++k) current[k] = std::log(1.0f + 100.0f * std::abs(spectrum[k]));
        if (f > 0) {
            double full = 0.0;
            double low = 0.0;
            for (std::size_t k = 0; k < fft_bins; ++k) {
                double rise = std::max(0.0f, current[k] - previous[k]);
                full += rise;
                if (k < low_band_bins) low += rise;
            }
            flux.full[f] = full;
            flux.low[f] = low;
        }
        previous = current;
    }
    return flux;
}

struct Envelope {
    std::vector<float> values;  // 0 to 1
    double peak = 0.0;          // the largest value before the division
};

// The flux above its local mean over the last 24 frames, divided by its largest value.
Envelope envelope_of(const std::vector<double>& x) {
    Envelope env;
    std::vector<double> e(x.size(), 0.0);
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sum += x[i];
        if (i >= mean_window) sum -= x[i - mean_window];
        double mean = sum / static_cast<double>(std::min(i + 1, mean_window));
        e[i] = std::max(0.0, x[i] - mean);
        env.peak = std::max(env.peak, e[i]);
    }
    double divisor = std::max(env.peak, 1e-9);
    env.values.resize(e.size());
    for (std::size_t i = 0; i < e.size(); ++i) env.values[i] = static_cast<float>(e[i] / divisor);
    return env;
}

// The tempo prior: a broad bell around 110 BPM on a logarithmic scale.
double tempo_prior(double bpm) {
    double octaves = std::log2(bpm / 110.0) / 0.8;
    return std::exp(-0.5 * octaves * octaves);
}

struct Tempo {
    double bpm = 0.0;
    double period = 0.0;  // frames, fractional
    double confidence = 0.0;
};

Tempo find_tempo(const std::vector<float>& env) {
    const std::size_t frames = env.size();
    double mean = 0.0;
    for (float v : env) mean += v;
    mean /= static_cast<double>(frames);
    std::vector<float> c(frames);
    for (std::size_t i = 0; i < frames; ++i) c[i] = static_cast<float>(env[i] - mean);

    const std::size_t lmax = std::min(frames - 1, max_lag);
    std::vector<double> ac(lmax + 1, 0.0);
    for (std::size_t l = 0; l <= lmax; ++l) {
        double sum = 0.0;
        for (std::size_t m = 0; m + l < frames; ++m) sum += static_cast<double>(c[m] * c[m + l]);
        ac[l] = sum / static_cast<double>(frames - l);
    }
    const double ac0 = std::max(ac[0], 1e-12);
    const double top = static_cast<double>(lmax);
    auto at = [&](double lag) {
        if (lag < 1.0 || lag >= top) return 0.0;
        auto i = static_cast<std::size_t>(std::floor(lag));
        std::size_t j = std::min(i + 1, lmax);
        double f = lag - static_cast<double>(i);
        return (1.0 - f) * ac[i] + f * ac[j];
    };

    Tempo best;
    double best_score = -std::numeric_limits<double>::infinity();
    for (int step = 0; step <= 240; ++step) {
        double bpm = 60.0 + 0.5 * step;
        double lag = 60.0 / bpm / hop_sec;
        double score = tempo_prior(bpm) * (at(lag) + 0.5 * at(2 * lag) + 0.25 * at(4 * lag));
        // Only a strictly better score replaces the winner, so ties keep the slower tempo.
        if (score > best_score) {
            best_score = score;
            best.bpm = bpm;
            best.period = lag;
        }
    }
    best.confidence = round3(std::clamp(at(best.period) / ac0, 0.0, 1.0));
    return best;
}

// Beat times (unrounded seconds) on the envelope, for a beat period in frames.
std::vector<double> track_beats(const std::vector<float>& env, double period) {
    std::vector<double> times;
    const std::size_t frames = env.size();
    if (period < 2.0 || 2.0 * period >= static_cast<double>(frames)) return times;
    auto p = static_cast<std::size_t>(std::lround(period));
    std::size_t span = std::max(2 * p, std::min(frames, phase_span_frames));
    std::size_t phase = 0;
    double phase_sum = -1.0;
    for (std::size_t m = 0; m < p; ++m) {
        double sum = 0.0;
        for (std::size_t i = m; i < span && i < frames; i += p) sum += env[i];
        if (sum > phase_sum) {
            phase_sum = sum;
            phase = m;
        }
    }
    const double half_width = std::max(0.12 * period, 1.0);
    double z = static_cast<double>(phase);
    while (z < static_cast<double>(frames)) {
        auto lo = static_cast<std::size_t>(std::floor(std::max(z - half_width, 0.0)));
        auto hi = std::min(static_cast<std::size_t>(std::ceil(z + half_width)), frames - 1);
        std::size_t best_j = lo;
        double best_value = -1.0;
        for (std::size_t j = lo; j <= hi; ++j) {
            double weight = 1.0 - 0.5 * std::abs(static_cast<double>(j) - z) / half_width;
            double value = weight * env[j];
            if (value > best_value) {
                best_value = value;
                best_j = j;
            }
        }
        if (best_value >= min_snap_strength) z = static_cast<double>(best_j);
        times.push_back(z * hop_sec + frame_offset_sec);
        z += period;
    }
    return times;
}

// The beats that start bars: the phase of four whose beats carry the most low-band attack.
std::vector<double> find_downbeats(const std::vector<double>& beat_times, const std::vector<float>& full,
                                   const std::vector<float>& low) {
    std::vector<double> downbeats;
    if (beat_times.size() < 8) return downbeats;
    const std::size_t frames = full.size();
    std::array<double, 4> acc{};
    for (std::size_t i = 0; i < beat_times.size(); ++i) {
        auto d = static_cast<std::size_t>(std::lround(std::max(beat_times[i] - frame_offset_sec, 0.0) / hop_sec));
        d = std::min(d, frames - 1);
        float strongest = 0.0f;
        for (std::size_t j = d >= 2 ? d - 2 : 0; j <= d + 2 && j < frames; ++j) strongest = std::max(strongest, low[j]);
        acc[i % 4] += static_cast<double>(strongest) + downbeat_full_band_weight * full[d];
    }
    std::size_t phase = 0;
    // Equal totals: the later phase wins.
    for (std::size_t k = 1; k < 4; ++k)
        if (acc[k] >= acc[phase]) phase = k;
    for (std::size_t i = phase; i < beat_times.size(); i += 4) downbeats.push_back(round3(beat_times[i]));
    return downbeats;
}

std::vector<Onset> find_onsets(const std::vector<float>& env) {
    std::vector<Onset> onsets;
    for (std::size_t j = 1; j + 1 < env.size(); ++j) {
        if (env[j] >= onset_threshold && env[j] >= env[j - 1] && env[j] > env[j + 1])
            onsets.push_back({round3(frame_offset_sec + static_cast<double>(j) * hop_sec), round_to(env[j], 2)});
    }
    return onsets;
}

// Where audible music begins and ends, from the levels of quarter-second blocks.
void find_audible_range(std::span<const float> x, MusicMap& map) {
    std::vector<double> levels;
    for (std::size_t at = 0; at < x.size(); at += level_block) {
        std::size_t count = std::min(level_block, x.size() - at);
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(x[at + i]) * x[at + i];
        levels.push_back(10.0 * std::log10(sum / static_cast<double>(count) + 1e-12));
    }
    if (levels.empty()) return;
    double loudest = *std::max_element(levels.begin(), levels.end());
    std::size_t first = 0;
    while (first < levels.size() && !(levels[first] > loudest - start_threshold_db)) ++first;
    std::size_t last = levels.size();
    while (last > 0 && !(levels[last - 1] > loudest - end_threshold_db)) --last;
    map.start = round3(level_block_sec * static_cast<double>(first));
    map.end = round3(
        std::min(level_block_sec * static_cast<double>(last), static_cast<double>(x.size()) / analysis_sample_rate));
}

// ---------------------------------------------------------------------------------------------
// Cache files

// A regular file's whole content, refusing links (the cache never follows one).
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.emplace();
        char buffer[1 << 14];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                text.reset();
                break;
            }
            if (n == 0) break;
            text->append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

// A folder of our own below `parent`: made with mode 0700 when missing; refused when the name
// is a link or anything but a folder, or when another user owns it.
std::optional<std::filesystem::path> private_folder(const std::filesystem::path& parent, std::string_view name) {
    auto folder = parent / std::string(name);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> cache_home() {
    // The XDG rules ignore a relative value.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg == '/') return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::filesystem::path(home) / ".cache";
    return std::nullopt;
}

std::string number_text(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::optional<double> parse_number(std::string_view text) {
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The decoded samples and whether ffmpeg decoded the whole file (it ended successfully).
struct Decoded {
    std::vector<float> samples;
    bool complete = false;
};

std::optional<Decoded> decode_for_analysis(const std::filesystem::path& ffmpeg, const std::filesystem::path& file) {
    auto spec = ffmpeg::hidden_command(ffmpeg);
    for (const char* arg : {"-v", "error", "-i"}) spec.argv.emplace_back(arg);
    spec.argv.push_back(file.string());
    for (const char* arg : {"-vn", "-ac", "1", "-ar", "22050", "-f", "f32le", "-"}) spec.argv.emplace_back(arg);
    auto out = platform::run_process(spec);
    if (!out || out->stdout_text.size() < min_decoded_bytes) return std::nullopt;
    Decoded decoded;
    decoded.complete = out->exit.success();
    const auto& bytes = out->stdout_text;
    decoded.samples.resize(bytes.size() / 4);
    std::memcpy(decoded.samples.data(), bytes.data(), decoded.samples.size() * 4);
    if constexpr (std::endian::native == std::endian::big) {
        for (auto& s : decoded.samples) s = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(s)));
    }
    return decoded;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The record

QB_JSON_RECORD(MusicMap) {
    static constexpr json::Field fields[] = {
        json::field<&MusicMap::version>("version"), json::field<&MusicMap::duration>("duration"),
        json::field<&MusicMap::bpm>("bpm"),         json::field<&MusicMap::confidence>("confidence"),
        json::field<&MusicMap::beats>("beats"),     json::field<&MusicMap::downbeats>("downbeats"),
        json::field<&MusicMap::onsets>("onsets"),   json::field<&MusicMap::lufs>("lufs"),
        json::field<&MusicMap::start>("start"),     json::field<&MusicMap::end>("end"),
    };
    return {"MusicMap", fields};
}

// ---------------------------------------------------------------------------------------------
// Analysis

MusicMap analyze_samples(std::span<const float> x) {
    MusicMap map;
    const std::size_t n = x.size();
    map.duration = round3(static_cast<double>(n) / analysis_sample_rate);
    const std::size_t frames = n >= fft_size ? (n - fft_size) / hop + 1 : 0;

    auto flux = spectral_flux(x, frames);
    auto full = envelope_of(flux.full);
    auto low = envelope_of(flux.low);

    if (frames > 0 && full.peak >= min_flux_peak) {
        auto tempo = find_tempo(full.values);
        map.bpm = tempo.bpm;
        map.confidence = tempo.confidence;
        auto times = track_beats(full.values, tempo.period);
        map.downbeats = find_downbeats(times, full.values, low.values);
        map.beats.reserve(times.size());
        for (double t : times) map.beats.push_back(round3(t));
    }
    map.onsets = find_onsets(full.values);
    find_audible_range(x, map);
    return map;
}

std::optional<MusicMap> analyze_beats(const std::filesystem::path& ffmpeg, const std::filesystem::path& file) {
    auto cache = beats_cache_path(file);
    if (cache) {
        if (auto text = read_regular_file(*cache)) {
            auto stored = json::read_text<MusicMap>(*text);
            if (stored && stored->version == music_map_version) return *stored;
        }
    }
    auto decoded = decode_for_analysis(ffmpeg, file);
    if (!decoded) return std::nullopt;
    auto map = analyze_samples(decoded->samples);
    auto lufs = try_measure_loudness(ffmpeg, file);
    map.lufs = lufs.value_or(loudness_floor_lufs);
    // A decode that broke off, or a loudness that could not be measured, describes the file
    // wrongly; such a map serves this call only, so the next one tries again.
    if (cache && decoded->complete && lufs) {
        if (auto text = json::write_compact(map)) (void)base::write_file_atomic(*cache, *text);
    }
    return map;
}

// ---------------------------------------------------------------------------------------------
// Loudness

std::optional<double> loudness_from_ebur128_report(std::string_view report) {
    auto summary = report.rfind("Summary:");
    if (summary == std::string_view::npos) return std::nullopt;
    auto rest = report.substr(summary);
    auto marker = rest.find("I:");
    if (marker == std::string_view::npos) return std::nullopt;
    auto words = base::split_white(rest.substr(marker + 2));
    if (words.empty()) return std::nullopt;
    auto value = parse_number(words.front());
    if (!value || std::isnan(*value)) return std::nullopt;
    if (!std::isfinite(*value) || *value <= loudness_floor_lufs) return loudness_floor_lufs;
    return *value;
}

std::vector<std::string> loudness_measure_args(const std::filesystem::path& file) {
    // ffmpeg 5.1 refuses "framelog=quiet"; at "verbose" the per-frame lines stay below the log
    // level and only the summary is printed.
    return {"-i", file.string(), "-vn", "-af", "ebur128=framelog=verbose", "-f", "null", "-"};
}

std::optional<double> try_measure_loudness(const std::filesystem::path& ffmpeg, const std::filesystem::path& file) {
    auto report = ffmpeg::run_ffmpeg_capture(ffmpeg, {}, loudness_measure_args(file));
    if (!report) return std::nullopt;
    return loudness_from_ebur128_report(*report);
}

double measure_loudness(const std::filesystem::path& ffmpeg, const std::filesystem::path& file) {
    return try_measure_loudness(ffmpeg, file).value_or(loudness_floor_lufs);
}

double measure_loudness_cached(const std::filesystem::path& ffmpeg, const std::filesystem::path& file) {
    auto cache = beats_cache_path(file);
    if (!cache) return measure_loudness(ffmpeg, file);
    auto entry = cache->replace_extension("lufs");
    if (auto text = read_regular_file(entry)) {
        if (auto value = parse_number(base::trim(*text)); value && std::isfinite(*value)) return *value;
    }
    auto measured = try_measure_loudness(ffmpeg, file);
    if (!measured) return loudness_floor_lufs;
    (void)base::write_file_atomic(entry, number_text(*measured));
    return *measured;
}

// ---------------------------------------------------------------------------------------------
// Cache paths and the analyses' ffmpeg

std::optional<std::filesystem::path> sound_cache_dir(std::string_view name) {
    auto home = cache_home();
    if (!home) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(*home, ec);
    if (ec) return std::nullopt;
    auto app = private_folder(*home, platform::app_identifier);
    if (!app) return std::nullopt;
    return private_folder(*app, name);
}

std::optional<std::string> read_cache_file(const std::filesystem::path& path) { return read_regular_file(path); }

std::optional<std::filesystem::path> beats_cache_dir() { return sound_cache_dir("beats"); }

std::string beats_cache_key(std::string_view path_text, std::uintmax_t size_bytes, std::int64_t mtime_ns) {
    return fmt::format("{}|{}|{}|v{}", path_text, size_bytes, mtime_ns, music_map_version);
}

std::optional<std::filesystem::path> beats_cache_path(const std::filesystem::path& file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::nullopt;
    auto mtime = std::filesystem::last_write_time(file, ec);
    if (ec) return std::nullopt;
    auto dir = beats_cache_dir();
    if (!dir) return std::nullopt;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
    auto key = beats_cache_key(base::utf8_lossy(file.native()), size, ns);
    return *dir / fmt::format("{:016x}.json", base::fnv1a_64(key));
}

std::optional<std::filesystem::path> locate_ffmpeg_binary(const std::optional<std::filesystem::path>& file) {
    std::filesystem::path bin;
    if (file) {
        // Three real steps up: a step that stays put (at the root) or leaves nothing does not count.
        std::filesystem::path at = *file;
        int steps = 0;
        for (; steps < 3; ++steps) {
            auto parent = at.parent_path();
            if (parent.empty() || parent == at) break;
            at = parent;
        }
        if (steps == 3) bin = at / "bin";
    }
    return ffmpeg::locate_tool(ffmpeg::ffmpeg_tool, std::nullopt, bin);
}

}  // namespace qb::sound

namespace qb::json {

namespace {
// The onset's two numbers in array order; only its positional form is ever read.
Record onset_record() {
    static constexpr Field fields[] = {
        field<&sound::Onset::time_sec>("time"),
        field<&sound::Onset::strength>("strength"),
    };
    return {"Onset", fields};
}
}  // namespace

bool Codec<sound::Onset>::read(Reader& r, const Node& n, sound::Onset& out) {
    // Only the array of exactly two numbers is an onset, not an object.
    std::size_t size = 0;
    if (!read_list(r, n, size, [](const Node&) { return true; })) return false;
    return read_record(r, n, onset_record(), &out);
}

void Codec<sound::Onset>::write(Writer& w, const sound::Onset& v) {
    w.begin_array();
    w.number(v.time_sec);
    w.number(v.strength);
    w.end_array();
}

}  // namespace qb::json
