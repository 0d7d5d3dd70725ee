// The body of the voice stage: every storyboard scene's narration spoken with the production's
// voice, one file per scene, a scene kept when its narration key still matches; and the two
// helpers that others use before any narration exists, the default voice of a language and the
// expected words per second. The voice list, the speaking rates, the licence test and the
// synthesis are the voice subsystem's own, which sits below the pipeline.
#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "base/base.hpp"
#include "jobs/jobs.hpp"
#include "pipeline/internal.hpp"
#include "production/store.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "voice/voice.hpp"

namespace qb::pipeline {

namespace {

// The words per second assumed when nothing is known about a voice.
constexpr double fallback_words_per_second = 2.4;
// The English voice chosen before the local ones when no quillbay voice speaks English.
constexpr std::string_view fixed_english_voice_id = "hxphqbthhg:DTYscQMzf7FGwsNRJCxx";
constexpr std::string_view local_voice_prefix = "piper:";
// The speed fit leaves a voice alone within 5 % of the script's pace and changes it by at most 10 %.
constexpr double speed_fit_tolerance = 0.05;
constexpr double speed_fit_min = 0.9;
constexpr double speed_fit_max = 1.1;
// A rate at or below this is no measurement.
constexpr double min_measured_rate = 0.5;

// The language up to its first "-".
std::string_view language_prefix(std::string_view language) { return language.substr(0, language.find('-')); }

// The voice of the production's settings when it may be used, else the default of its language.
std::optional<std::string> production_voice(const production::ProductionSettings& settings,
                                            std::span<const voice::VoiceInfo> voices) {
    if (settings.voice_id && !is_disallowed_local_voice(*settings.voice_id)) return settings.voice_id;
    return default_voice_id(settings.language, voices);
}

// Whether the scene's stored narration was made from what goes into it now and still lies on
// disk as a plain file (a link could point anywhere and be replaced under us).
bool narration_kept(const production::StoryScene& scene, const std::string& key) {
    if (!scene.voice || scene.voice->key != key) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(scene.voice->path, ec));
}

}  // namespace

std::optional<std::string> default_voice_id(std::string_view language, std::span<const voice::VoiceInfo> voices) {
    auto prefix = language_prefix(language);
    auto first = [&](auto test) -> std::optional<std::string> {
        auto it = std::find_if(voices.begin(), voices.end(), test);
        if (it == voices.end()) return std::nullopt;
        return it->id;
    };
    auto of_provider_in = [](std::string_view provider, std::string_view lang) {
        return [provider, lang](const voice::VoiceInfo& v) {
            return v.provider == provider && std::string_view(v.language).starts_with(lang);
        };
    };
    if (auto v = first(of_provider_in("quillbay", prefix))) return v;
    if (prefix == "en") {
        if (auto v = first([](const voice::VoiceInfo& v) { return v.id == fixed_english_voice_id; })) return v;
    }
    if (auto v = first(of_provider_in("elevenlabs", prefix))) return v;
    if (auto v = first(of_provider_in("piper", prefix))) return v;
    return first(of_provider_in("piper", "en"));
}

bool is_disallowed_local_voice(std::string_view voice_id) {
    if (!voice_id.starts_with(local_voice_prefix)) return false;
    return voice::is_retired_piper_voice(voice_id.substr(local_voice_prefix.size()));
}

std::string narration_key(std::string_view voice, double speed, std::string_view narration) {
    return base::sha256_hex(fmt::format("{}|{:.3f}|{}", voice, speed, narration));
}

std::optional<double> fitted_voice_speed(double speed, double voice_words_per_sec, double script_words_per_sec) {
    double ratio = 1.0;
    if (voice_words_per_sec > min_measured_rate && script_words_per_sec > min_measured_rate)
        ratio = script_words_per_sec / voice_words_per_sec;
    if (std::abs(ratio - 1.0) <= speed_fit_tolerance) return std::nullopt;
    return std::round(speed * std::clamp(ratio, speed_fit_min, speed_fit_max) * 100.0) / 100.0;
}

double voice_words_per_second(const production::ProductionSettings& settings,
                              std::span<const voice::VoiceInfo> voices) {
    auto voice = production_voice(settings, voices);
    if (!voice) return fallback_words_per_second * settings.voice_speed;
    return voice::voice_speaking_rate(*voice) * settings.voice_speed;
}

double voice_words_per_second(const StageContext& ctx) {
    return voice_words_per_second(ctx.production.settings, voice::list_voices());
}

Status run_voice_stage(StageContext& ctx, double from, double to) {
    auto& p = ctx.production;
    auto& settings = p.settings;
    if (settings.voice_id == "none") return finish_stage(ctx, "voice", "No voiceover (switched off)", true);

    auto info = job_info_logger(ctx.job);
    if (settings.voice_id && is_disallowed_local_voice(*settings.voice_id)) {
        info(
            fmt::format("Voice {} is no longer available (its licence does not allow commercial use) \u2013 using "
                        "the default voice for the language.",
                        *settings.voice_id));
        settings.voice_id.reset();
    }
    auto voice = settings.voice_id ? settings.voice_id : default_voice_id(settings.language, voice::list_voices());
    if (!voice) return finish_stage(ctx, "voice", "No voiceover", true);
    // The production keeps the voice it was first spoken with, even if the defaults change.
    if (!settings.voice_id) settings.voice_id = voice;

    auto& state = app_state_of(ctx.job);
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    auto ffprobe = TRY(settings::ffprobe_path(state));
    double speed = settings.voice_speed;
    double voice_rate = voice::voice_speaking_rate(*voice) * settings.voice_speed;
    double script_rate = p.script ? p.script->words_per_sec : 0.0;
    if (auto fitted = fitted_voice_speed(settings.voice_speed, voice_rate, script_rate)) {
        speed = *fitted;
        info(
            fmt::format("Voice speed {:.2f} \u2192 {:.2f}: the script was written for {:.2f} words/s, this voice "
                        "speaks {:.2f}",
                        settings.voice_speed, speed, script_rate, voice_rate));
    }

    std::vector<production::StoryScene> none;
    auto& scenes = p.storyboard ? p.storyboard->scenes : none;
    std::optional<std::string> style;
    if (!scenes.empty() && !scenes.front().tone.empty()) style = scenes.front().tone;

    const auto out_dir = production::production_dir(state.data_dir, p.id) / "voice";
    const auto n = scenes.size();
    std::size_t fresh = 0;
    std::size_t cached = 0;
    double total_sec = 0.0;
    std::string last_timing;
    for (std::size_t i = 0; i < n; ++i) {
        if (ctx.job.cancel_requested()) return fail(AppError::cancelled());
        auto& scene = scenes[i];
        auto key = narration_key(*voice, speed, scene.narration);
        if (narration_kept(scene, key)) {
            ++cached;
            total_sec += scene.voice->duration_sec;
            continue;
        }
        jobs::set_job_progress(ctx.job, from + static_cast<double>(i) * (to - from) / static_cast<double>(n),
                               fmt::format("Voiceover: scene {}/{}", i + 1, n));
        voice::VoiceRequest request{*voice, scene.narration, style, speed};
        auto spoken = TRY(voice::synthesize_voice(request, out_dir, ffmpeg, ffprobe, info));
        scene.duration_sec = spoken.duration_sec;
        last_timing = spoken.timing_source;
        total_sec += spoken.duration_sec;
        scene.voice = production::SceneVoice{std::move(spoken.path), spoken.duration_sec,
                                             std::move(spoken.timing_source), std::move(spoken.words), key};
        ++fresh;
        // Saved at once, so that a run cut off later keeps what was spoken so far.
        save_pipeline_production(ctx);
    }

    TRY(production::mark_stages_stale_from(p, "edit"));
    info(fmt::format("Voiceover: voice {}, {:.1f} s ({} new, {} from cache){}", *voice, total_sec, fresh, cached,
                     last_timing == "estimated" ? ", word timings estimated" : ""));
    std::optional<std::string> counted;
    if (fresh + cached > 0) counted = counted_item(fresh + cached, "scene", "scenes");
    auto summary = join_summary_parts(counted, format_duration_text(total_sec) + " of narration");
    return finish_stage(ctx, "voice", summary, false);
}

}  // namespace qb::pipeline
