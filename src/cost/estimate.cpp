/*
 * Predicts the cost, duration and number of AI calls of a video before it is made. Free-form
 * settings are read leniently, then one of three visual routes (film shots, cinematic stills, or
 * mixed graphics) decides which priced lines are added. Each line carries a low and a high USD
 * figure; the lines are summed for the totals and reduced to midpoints for the breakdown. Some
 * steps also add minutes, which must be gathered before the time section uses them.
 */
#include "cost/cost.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "profiles/profile.hpp"
#include "settings/settings.hpp"
#include "styles/styles.hpp"

namespace qb::cost {

namespace {

// A key of the free settings object when it is a text.
std::optional<std::string> text_of(const nlohmann::json& settings, const char* key) {
    // A key of the wrong type gives the same result as a missing one, so callers choose the
    // default with value_or.
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A key of the free settings object when it is a number, limited to [low, high].
double number_of(const nlohmann::json& settings, const char* key, double fallback, double low, double high) {
    auto it = settings.find(key);
    double value = (it != settings.end() && it->is_number()) ? it->get<double>() : fallback;
    // The fallback passes through the same limits as a given value. A durationSec of 500 becomes
    // 180, and one of 3 becomes 10.
    return std::min(std::max(value, low), high);
}

// One step's unrounded range in USD; rounding waits until the totals so that small steps are not
// lost.
struct Line {
    std::string label;
    double low = 0.0;
    double high = 0.0;
};

// The per-type factors on research (first) and planning (second).
std::pair<double, double> type_factors(std::string_view type) {
    if (type == "news" || type == "mystery" || type == "documentary") return {1.25, 1.05};
    if (type == "story") return {0.9, 1.1};
    if (type == "motivation") return {0.7, 0.9};
    if (type == "top_list" || type == "facts") return {1.0, 1.15};
    return {1.0, 1.0};
}

struct VoiceRate {
    double low = 0.0;
    double high = 0.0;
    std::string_view label;
};

// The provider the voice catalogue gives the cloud's voices.
constexpr std::string_view cloud_voice_provider = "quillbay";

// Rates are USD per 1000 characters. A provider not named here falls through to the free local
// rate, so a new paid provider needs its own case.
VoiceRate voice_rate(std::string_view provider) {
    if (provider == "none") return {0.0, 0.0, "Voice (no voiceover)"};
    if (provider == "openai") return {0.015, 0.03, "Voice (OpenAI)"};
    if (provider == "quillbay" || provider == "elevenlabs") return {0.08, 0.1, "Voice (premium AI voice)"};
    return {0.0, 0.0, "Voice (local, free)"};
}

}  // namespace

QB_JSON_RECORD(CostLine) {
    static constexpr json::Field fields[] = {
        json::field<&CostLine::label>("label"),
        json::field<&CostLine::usd>("usd"),
    };
    return {"CostLine", fields};
}

// voiceSampleUsd is left out when it has no value, so readers must tell a missing key from a price
// of 0.
QB_JSON_RECORD(CostEstimate) {
    static constexpr json::Field fields[] = {
        json::field<&CostEstimate::usd_low>("usdLow"),
        json::field<&CostEstimate::usd_high>("usdHigh"),
        json::field<&CostEstimate::minutes>("minutes"),
        json::field<&CostEstimate::minutes_low>("minutesLow"),
        json::field<&CostEstimate::minutes_high>("minutesHigh"),
        json::field<&CostEstimate::breakdown>("breakdown"),
        json::field<&CostEstimate::ai_calls>("aiCalls"),
        json::field<&CostEstimate::voice_provider>("voiceProvider"),
        json::field<&CostEstimate::voice_sample_usd>("voiceSampleUsd").omit_if_none(),
    };
    return {"CostEstimate", fields};
}

std::string resolve_voice_provider(std::optional<std::string_view> voice_id, std::string_view language,
                                   std::span<const VoiceInfo> voices) {
    if (voice_id && !voice_id->empty()) {
        if (*voice_id == "none") return "none";
        // A listed voice says whose it is; an id of the cloud catalogue ("cloud:...") is a cloud
        // voice even while the catalogue is not at hand, priced as the cloud voices are.
        for (const auto& voice : voices)
            if (voice.id == *voice_id) return voice.provider;
        // With no colon, find gives npos and the whole id becomes the provider.
        auto prefix = voice_id->substr(0, voice_id->find(':'));
        return prefix == "cloud" ? std::string(cloud_voice_provider) : std::string(prefix);
    }
    // Only the part before the hyphen is compared, so "en-US" also accepts an "en-GB" voice. The
    // provider loop is the outer one, so a quillbay voice wins wherever it stands in the list.
    auto prefix = language.substr(0, language.find('-'));
    for (std::string_view provider : {"quillbay", "elevenlabs"})
        for (const auto& voice : voices)
            if (voice.provider == provider && voice.language.starts_with(prefix)) return std::string(provider);
    return "piper";
}

std::optional<double> voice_sample_usd(std::string_view voice_id, std::size_t characters,
                                       std::span<const VoiceInfo> voices) {
    for (const auto& voice : voices) {
        if (voice.id != voice_id) continue;
        if (voice.provider == "piper") return 0.0;
        if (voice.provider != "quillbay") return std::nullopt;
        // The rate is per 1000 characters: 500 characters of a quillbay voice cost 0.5 * 0.1 =
        // $0.05.
        return static_cast<double>(characters) / 1000.0 * voice_rate(voice.provider).high;
    }
    return std::nullopt;
}

std::uint32_t bespoke_limit(const settings::AppSettings& settings, std::optional<std::string_view> variable_value) {
    std::uint64_t limit = settings.bespoke_max;
    if (variable_value) {
        auto text = base::trim(*variable_value);
        // from_chars does not accept a leading plus, so a single one is removed first.
        if (text.starts_with('+')) text.remove_prefix(1);
        // An unsigned read takes digits only, so a sign or any other character leaves the text unread.
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be one number that fits. "+2" gives 2, while "2x", "-1", an empty
        // text or an overflowing number leaves the settings' limit in force.
        if (ec == std::errc() && end == text.data() + text.size()) limit = value;
    }
    // The cap is applied in 64 bits before narrowing, so a huge value becomes 3 instead of
    // wrapping to something small.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, 3));
}

std::uint32_t bespoke_limit(const settings::AppSettings& settings) {
    const char* value = std::getenv("QUILLBAY_BESPOKE");
    // An unset variable must become nullopt here, because building a string_view from a null
    // pointer is undefined.
    return bespoke_limit(settings, value ? std::optional<std::string_view>(value) : std::nullopt);
}

Result<CostEstimate> estimate_video_cost(const nlohmann::json* given,
                                         const std::optional<settings::AppSettings>& app_settings,
                                         const EstimateInputs& inputs) {
    static const nlohmann::json empty = nlohmann::json::object();
    // A null pointer and a JSON null both pass and mean defaults; only other non-objects, such as
    // an array or a string, are refused.
    if (given && !given->is_null() && !given->is_object()) return fail(AppError::invalid("Invalid video settings."));
    const nlohmann::json& s = (given && given->is_object()) ? *given : empty;

    // 1. The settings, key by key; a wrong type reads as the default.
    const double duration = number_of(s, "durationSec", 45.0, 10.0, 180.0);
    const auto language = text_of(s, "language").value_or("en-US");
    const auto depth = text_of(s, "researchDepth").value_or("");
    const auto quality = text_of(s, "quality").value_or("balanced");
    const auto video_type = text_of(s, "videoType").value_or("auto");
    const double speed = number_of(s, "voiceSpeed", 1.0, 0.5, 2.0);
    const auto voice_id = text_of(s, "voiceId");
    // Only an explicit "mixed" turns this off; a missing or unknown visualMode counts as
    // cinematic.
    const bool cinematic = text_of(s, "visualMode") != std::optional<std::string>("mixed");
    const auto style_id = text_of(s, "styleId").value_or("documentary");
    const bool premium = quality == "premium";
    const bool list_or_motivation = video_type == "top_list" || video_type == "motivation";
    // Top lists and motivation videos stay cinematic but take the stills route below.
    const bool film_shots = cinematic && !list_or_motivation;
    // Length in steps of 40 seconds, the scale of the per-length prices: the default 45 s gives
    // 1.125.
    const double units = duration / 40.0;
    const auto [research_factor, planning_factor] = type_factors(video_type);
    const double shot_length = premium ? 2.5 : 3.2;
    const double repair_price = quality == "economy" ? 0.04 : premium ? 0.2 : 0.1;

    CostEstimate estimate;
    estimate.voice_provider = resolve_voice_provider(
        voice_id ? std::optional<std::string_view>(*voice_id) : std::nullopt, language, inputs.voices);

    // 2. The quality profile, when the application settings are known.
    std::optional<settings::AppSettings> profile;
    if (app_settings) profile = styles::resolve_quality_profile(*app_settings, quality);
    // Without application settings, images are still priced, at the lower image price, but custom
    // graphics, clips and music are left out.
    const bool ai_images = profile ? profile->ai_images : true;
    const double max_images = profile ? static_cast<double>(profile->ai_images_max) : 10.0;
    const double image_price = (profile && profile->ai_image_quality == "medium") ? 0.041 : 0.005;
    const double clip_cap =
        profile ? static_cast<double>(styles::effective_quality_profile(*profile).max_ai_clips) : 0.0;

    // 3. The priced steps, in the order they are shown.
    std::vector<Line> lines;
    if (depth == "deep")
        lines.push_back({"Research", research_factor * 0.14, research_factor * 0.22});
    else if (depth != "none")
        lines.push_back({"Research", research_factor * 0.07, research_factor * 0.12});
    // At 45 s this gives 0.1 + 0.03 * 1.125 = 0.134 to 0.15 + 0.06 * 1.125 = 0.218.
    lines.push_back({"Script", 0.1 + 0.03 * units, 0.15 + 0.06 * units});
    if (film_shots) {
        const double q = premium ? 1.25 : 1.0;
        const double r = premium ? 1.4 : 1.0;
        lines.push_back({"Visual plan", (0.05 + 0.02 * units) * q, (0.09 + 0.04 * units) * q});
        lines.push_back({"Real footage search and check", (0.008 + 0.006 * units) * r, (0.02 + 0.02 * units) * r});
        lines.push_back({"Quality check", 0.03, 0.07});
        lines.push_back({"Automatic repair (only below 7/10)", 0.0, repair_price});
    } else if (cinematic) {
        lines.push_back({"Style bible and shot list", 0.11 + planning_factor * 0.05 * units,
                         0.16 + planning_factor * 0.08 * units});
        lines.push_back({"Shot selection", 0.005 + 0.005 * units, 0.02 + 0.01 * units});
        lines.push_back({"Quality check", 0.08, 0.16});
    } else {
        lines.push_back(
            {"Storyboard and graphics", 0.24 + planning_factor * 0.08 * units, 0.3 + planning_factor * 0.14 * units});
        lines.push_back(
            {"Shot selection", 0.02 + 0.02 * units * planning_factor, 0.04 + 0.03 * units * planning_factor});
        lines.push_back({"Quality check", 0.04, 0.09});
    }
    double extra_low = 0.0;
    double extra_high = 0.0;
    if (profile) {
        // The environment override applies here too, and a limit of 0 drops the line. A limit of 3
        // adds $0.18 to $0.45 and 3 to 6 minutes.
        const double bespoke = bespoke_limit(*profile);
        if (bespoke > 0 && cinematic) {
            lines.push_back({"Custom graphics", 0.06 * bespoke, 0.15 * bespoke});
            extra_low = bespoke;
            extra_high = 2.0 * bespoke;
        }
    }
    // None means that no clip line is added: the profile or the price callback is absent, or the
    // callback itself gave no range.
    auto clip_range = [&](double wanted) -> std::optional<std::pair<double, double>> {
        if (!profile || !inputs.clip_cost) return std::nullopt;
        return inputs.clip_cost(*profile, video_type, wanted);
    };
    if (ai_images) {
        if (film_shots) {
            // For 45 s at the normal 3.2 s per shot: 15 shots and 7 wanted pictures. At an image
            // price of 0.005 the line runs from 0.005 + 0.041 = 0.046 to 0.01 + 0.03 + 0.041 =
            // 0.081.
            const double shots = std::ceil(duration / shot_length);
            const double wanted = std::ceil(0.45 * shots);
            lines.push_back({"AI illustrations (where nothing real exists)",
                             (std::max(std::round(0.15 * shots), 1.0) - 1.0) * image_price + 0.041,
                             2.0 * image_price + (wanted - 1.0) * image_price + 0.041});
            if (auto clips = clip_range(wanted)) {
                // Time grows with the clips the profile allows, not with those wanted: two clips
                // add 0.8 to 1.7 minutes. With a cap of 0 both the line and the minutes are
                // skipped.
                const double k = std::min(wanted, clip_cap);
                if (k > 0) {
                    lines.push_back({"AI video clips", std::min(clips->first, clips->second), clips->second});
                    extra_low += 0.5 + 0.15 * k;
                    extra_high += 1.0 + 0.35 * k;
                }
            }
        } else if (cinematic) {
            const auto builtins = styles::builtin_styles();
            auto style =
                std::find_if(builtins.begin(), builtins.end(), [&](const auto& st) { return st.id == style_id; });
            // An unknown styleId falls back to the first built-in style, so that list must not be
            // empty.
            const auto& chosen = style != builtins.end() ? *style : builtins.front();
            const auto direction = styles::styled_direction_profile(video_type, chosen);
            // The minimum of 4 stills is applied before the style's picture budget, so a smaller
            // budget still wins.
            const double frames = std::min(std::max(std::ceil(duration / direction.still_sec), 4.0),
                                           static_cast<double>(direction.ai_picture_budget));
            // Clips never outnumber the stills, and the floor of one second keeps a tiny or zero
            // scene length from blowing up the division.
            const double clips_wanted = std::min(
                std::ceil((1.0 - direction.graphics_share) * duration / std::max(direction.scene_sec, 1.0)), frames);
            // With 8 frames, a is 3 and b is 7. At an image price of 0.005 the line runs from
            // 0.066 to 0.133.
            const double a = std::max(std::round(frames / 2.0) - 1.0, 0.0);
            const double b = std::max(frames - 1.0, 0.0);
            lines.push_back({"Film stills (AI)", 0.01 + (a * image_price + 0.041),
                             3.0 * image_price + (b * image_price + 0.041 + 0.03 + 0.012)});
            if (auto clips = clip_range(clips_wanted)) {
                lines.push_back({"AI video clips", clips->first, clips->second});
                const double k = std::min(clips_wanted, clip_cap);
                extra_low += 0.5 + 0.15 * k;
                extra_high += 1.0 + 0.35 * k;
            }
        } else if (max_images > 0) {
            // The mixed route prices still images only. At 45 s there are about 12.9 scenes,
            // giving 2 to 5 images before the profile's maximum is applied.
            const double scenes = std::max(duration / 3.5, 1.0);
            lines.push_back({"AI scene images",
                             std::min(std::round(0.25 * scenes * 0.75), max_images) * image_price + 0.002,
                             std::min(std::ceil(0.45 * scenes * 0.75), max_images) * image_price + 0.012 + 0.006});
        }
    }
    // The sample price is reported by itself and enters neither the lines nor the totals. It needs
    // both a text and a chosen voice.
    if (const auto sample = text_of(s, "sampleText"); sample && voice_id)
        estimate.voice_sample_usd = voice_sample_usd(*voice_id, base::scalar_count(*sample), inputs.voices);
    const auto rate = voice_rate(estimate.voice_provider);
    // Faster speech fits more text into the same length, at 15 characters per second; speeds under
    // 0.8 count as 0.8. At 45 s and speed 1 that is 675 characters, or $0.054 to $0.0675 at the
    // premium rate.
    const double characters = std::max(speed, 0.8) * 15.0 * duration;
    lines.push_back({std::string(rate.label), characters / 1000.0 * rate.low, characters / 1000.0 * rate.high});
    if (premium && profile && inputs.signed_in)
        lines.push_back({"Music (AI, only when no licensed track fits)", 0.0,
                         std::round(std::max(duration + 3.0, 0.0) / 60.0 * 0.15 * 1000.0) / 1000.0});

    // 4. Totals, added in line order.
    double low = 0.0;
    double high = 0.0;
    for (const auto& line : lines) {
        low += line.low;
        high += line.high;
        // Each midpoint is rounded on its own, so the breakdown need not add up exactly to the
        // middle of the totals.
        estimate.breakdown.push_back({line.label, std::round((line.low + line.high) * 0.5 * 1000.0) / 1000.0});
    }
    // Keeps the range at least one cent wide, and must come before the rounding to cents.
    high = std::max(high, low + 0.01);
    estimate.usd_low = std::round(low * 100.0) / 100.0;
    estimate.usd_high = std::round(high * 100.0) / 100.0;

    // 5. Time.
    const double shift = depth == "deep" ? 2.0 : depth == "none" ? -1.5 : 0.0;
    if (film_shots) {
        extra_low += premium ? 1.0 : 0.5;
        extra_high += premium ? 3.0 : 2.0;
    }
    // At 45 s with film shots, normal quality, default research and no application settings: 9 + 3
    // + 0.5 = 12.5 low and 12.6 + 5 + 2 = 19.6 high, shown as 13 to 20 minutes with 16 in the
    // middle.
    const double low_time = std::max(0.2 * duration + 3.0 + shift, 3.0) + extra_low;
    // The high time is held at least two minutes above the low one, whatever the extras were.
    const double high_time = std::max(0.28 * duration + 5.0 + 1.5 * shift + extra_high, low_time + 2.0);
    estimate.minutes = static_cast<std::int64_t>(std::round((high_time + low_time) * 0.5));
    estimate.minutes_low = static_cast<std::int64_t>(std::round(low_time));
    estimate.minutes_high = static_cast<std::int64_t>(std::round(high_time));

    // 6. AI calls.
    const double calls = std::round(duration / 3.5) * 2.0 + 4.0 + (depth == "none" ? 0.0 : 2.0);
    // Limited to the 32-bit range first, since converting an out-of-range double to an integer is
    // undefined.
    estimate.ai_calls = static_cast<std::uint32_t>(std::min(std::max(calls, 0.0), 4294967295.0));
    return estimate;
}

}  // namespace qb::cost
