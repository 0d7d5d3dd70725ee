// The one entry through which the system speaks: text checks, the file key, the cache in the
// caller's folder, the provider dispatch, post-processing, calibration and the stored result.
#include "voice/voice.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"

namespace qb::voice {

namespace {

std::mutex data_dir_mutex;
std::optional<std::filesystem::path> data_dir_value;

// A clamped speed counts as normal within this distance of 1.0; the measured time of such a
// voice stands for the voice's own pace. The tiny margin keeps 1.12 inside despite rounding.
constexpr double calibration_window = 0.12 + 1e-9;

Status create_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec));
    return {};
}

bool exists_at(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The stored result when it can be read, parses and names a WAV that is still there.
std::optional<VoiceResult> cached_result(const std::filesystem::path& wav, const std::filesystem::path& json_path,
                                         const VoiceLog& log) {
    if (!exists_at(wav) || !exists_at(json_path)) return std::nullopt;
    // An unreadable entry is made again like an unparsable one: refusing it for ever would
    // leave the request unspeakable until someone deletes the file by hand.
    auto text = base::read_file(json_path);
    if (!text) {
        if (log) log(fmt::format("Voice cache entry cannot be read ({}); speaking again", text.error().display()));
        return std::nullopt;
    }
    auto stored = json::read_text<VoiceResult>(*text);
    if (!stored || !exists_at(stored->path)) return std::nullopt;
    return std::move(*stored);
}

}  // namespace

QB_JSON_RECORD(VoiceResult) {
    static constexpr json::Field fields[] = {
        json::field<&VoiceResult::path>("path"),
        json::field<&VoiceResult::duration_sec>("durationSec"),
        json::field<&VoiceResult::words>("words"),
        json::field<&VoiceResult::timing_source>("timingSource"),
    };
    return {"VoiceResult", fields};
}

void set_app_data_dir(const std::filesystem::path& folder) {
    std::lock_guard lock(data_dir_mutex);
    if (!data_dir_value) data_dir_value = folder;
}

std::filesystem::path app_data_dir() {
    {
        std::lock_guard lock(data_dir_mutex);
        if (data_dir_value) return *data_dir_value;
    }
    if (auto platform_dir = platform::app_data_dir()) return *platform_dir;
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return temp / std::string(platform::app_identifier);
}

std::string voice_cache_id(std::string_view voice_id) {
    if (voice_id.starts_with("elevenlabs:") || voice_id.starts_with("fallback-for:elevenlabs:"))
        return std::string(voice_id) + "@v4en";
    return std::string(voice_id);
}

std::string normalize_voice_text(std::string_view text) {
    std::string out;
    for (auto word : base::split_white(text)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::string voice_file_key(std::string_view voice, double clamped_speed, std::string_view style,
                           std::string_view normalized_text) {
    auto key_text = fmt::format("{}|{:.3f}|{}|{}", voice, clamped_speed, style, normalized_text);
    return base::sha256_hex(key_text).substr(0, 24);
}

Result<VoiceResult> synthesize_voice(const VoiceRequest& request, const std::filesystem::path& out_dir,
                                     const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe,
                                     const VoiceLog& log) {
    auto say = [&](std::string_view line) {
        if (log) log(line);
    };
    const auto text = normalize_voice_text(request.text);
    if (text.empty()) return fail(AppError::invalid("The voice text is empty."));
    if (base::scalar_count(text) > max_voice_text_chars)
        return fail(AppError::invalid(
            fmt::format("The text is longer than {} characters – split it into parts.", max_voice_text_chars)));
    const double speed = std::isfinite(request.speed) ? std::clamp(request.speed, 0.5, 2.0) : 1.0;
    const auto colon = request.voice.find(':');
    if (colon == std::string::npos) return fail(AppError::invalid(fmt::format("Invalid voice id: {}", request.voice)));
    const std::string_view provider = std::string_view(request.voice).substr(0, colon);
    const std::string_view name = std::string_view(request.voice).substr(colon + 1);

    TRY(create_folder(out_dir));
    const auto key = voice_file_key(request.voice, speed, request.style.value_or(""), text);
    const auto wav_path = out_dir / fmt::format("voice_{}.wav", key);
    const auto json_path = out_dir / fmt::format("voice_{}.json", key);

    if (auto cached = cached_result(wav_path, json_path, log)) {
        say("Voice from cache");
        return std::move(*cached);
    }

    const auto raw_dir = out_dir / "raw";
    TRY(create_folder(raw_dir));
    RawSpeech raw;
    // Both providers that speak apply the speed themselves; nothing is left for the tempo filter.
    constexpr double tempo = 1.0;
    if (provider == "piper") {
        raw = TRY(piper_tts(name, text, speed, raw_dir / (key + ".wav"), log));
    } else if (provider == "cloud") {
        raw = TRY(cloud_tts(name, text, speed, request.style, raw_dir / key, log));
    } else if (provider == "openai") {
        raw = TRY(openai_voice(name, text, request.style, raw_dir / (key + ".wav"), log));
    } else if (provider == "elevenlabs") {
        raw = TRY(elevenlabs_speak(name, text, speed, raw_dir / (key + ".wav"), log));
    } else {
        return fail(AppError::invalid(fmt::format("Unknown voice provider: {}", provider)));
    }

    auto result = TRY(postprocess_voice_audio(ffmpeg, ffprobe, raw, tempo, wav_path, text));
    std::error_code ignored;
    std::filesystem::remove(raw.path, ignored);

    if (std::abs(speed - 1.0) <= calibration_window)
        record_speaking_rate(voice_cache_id(request.voice), text, speed * result.duration_sec);

    result.path = wav_path.string();
    auto stored = TRY(json::write_pretty(result));
    TRY(base::write_file_atomic(json_path, stored));
    say(fmt::format("Voice {}: {:.2f} s, word timing: {}", request.voice, result.duration_sec, result.timing_source));
    return result;
}

}  // namespace qb::voice
