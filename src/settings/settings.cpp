#include "settings/settings.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/log.hpp"
#include "db/db.hpp"
#include "ffmpeg/tool_location.hpp"
#include "secrets/credential_store.hpp"
#include "state/app_state.hpp"

namespace qb::settings {

QB_JSON_RECORD(AppSettings) {
    // The order of this table is the order of the stored text. Every key may be missing from a
    // stored text (it then keeps its default), so a row written by an older version still reads.
    static constexpr json::Field fields[] = {
        json::field<&AppSettings::ffmpeg_path>("ffmpegPath").with_default(),
        json::field<&AppSettings::ffprobe_path>("ffprobePath").with_default(),
        json::field<&AppSettings::export_dir>("exportDir").with_default(),
        json::field<&AppSettings::accent>("accent").with_default(),
        json::field<&AppSettings::language>("language").with_default(),
        json::field<&AppSettings::onboarding_done>("onboardingDone").with_default(),
        json::field<&AppSettings::ollama_url>("ollamaUrl").with_default(),
        json::field<&AppSettings::openai_compatible_url>("openaiCompatibleUrl").with_default(),
        json::field<&AppSettings::models>("models").with_default(),
        json::field<&AppSettings::music_dir>("musicDir").with_default(),
        json::field<&AppSettings::developer_byok>("developerByok").with_default(),
        json::field<&AppSettings::cloud_url>("cloudUrl").with_default(),
        json::field<&AppSettings::ai_images>("aiImages").with_default(),
        json::field<&AppSettings::ai_images_max>("aiImagesMax").with_default(),
        json::field<&AppSettings::ai_image_quality>("aiImageQuality").with_default(),
        json::field<&AppSettings::ai_image_model>("aiImageModel").with_default(),
        json::field<&AppSettings::ai_video_clips>("aiVideoClips").with_default(),
        json::field<&AppSettings::ai_video_max_usd>("aiVideoMaxUsd").with_default(),
        json::field<&AppSettings::bespoke_max>("bespokeMax").with_default(),
        json::field<&AppSettings::default_tier>("defaultTier").with_default(),
        json::field<&AppSettings::youtube_footage>("youtubeFootage").with_default(),
    };
    return {"AppSettings", fields};
}

namespace {

constexpr std::string_view log_target = "quillbay_lib::settings";

// The tasks a model can be chosen for, and the providers such a choice may name.
constexpr std::string_view model_tasks[] = {"research", "script", "storyboard", "director", "editor", "review"};
constexpr std::string_view model_providers[] = {"anthropic",  "openai", "gemini",
                                                "openrouter", "ollama", "openai_compatible"};

template <std::size_t N>
bool one_of(std::string_view value, const std::string_view (&allowed)[N]) {
    for (auto a : allowed)
        if (a == value) return true;
    return false;
}

// Blank means nothing but white space; the program has one definition of white space, the one
// the tool locator uses to decide whether a configured path is set.
bool is_blank(std::string_view text) { return ffmpeg::configured_path_is_unset(text); }
bool is_absent_or_blank(const std::optional<std::string>& text) { return !text || is_blank(*text); }

// A text with a NUL byte names no file: the system would see only the part before it.
bool is_existing(const std::string& path, std::filesystem::file_type type) {
    if (base::path_text_has_nul(path)) return false;
    std::error_code ec;
    return std::filesystem::status(std::filesystem::path(path), ec).type() == type;
}

bool is_http_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// The two checks of a chosen tool: an existing file, and the tool itself (its exact name, and a
// program the locator would accept, so that a saved path is never silently passed over later).
std::optional<std::string> check_tool_path(const std::optional<std::string>& path, std::string_view label,
                                           std::string_view tool) {
    if (is_absent_or_blank(path)) return std::nullopt;
    if (!is_existing(*path, std::filesystem::file_type::regular))
        return fmt::format("{}: file {} does not exist.", label, *path);
    if (!ffmpeg::is_tool_file(std::filesystem::path(*path), tool))
        return fmt::format("{}: please select the {} file.", label, ffmpeg::executable_file_name(tool));
    return std::nullopt;
}

std::optional<std::string> check_models(const std::map<std::string, std::string>& models) {
    // std::map keeps its keys in ascending byte order, the order the entries are checked in.
    for (const auto& [task, model] : models) {
        if (task == "all") {
            if (!model.empty() && model != "claude_code")
                return fmt::format("Invalid value for all: {} (only \"claude_code\" or empty).", model);
            continue;
        }
        if (!one_of(task, model_tasks)) return fmt::format("Unknown model task: {}", task);
        // The empty text leaves the choice to the program.
        if (model.empty()) continue;
        auto colon = model.find(':');
        if (colon == std::string::npos) return fmt::format("The model for {} must have the form provider:model.", task);
        std::string_view provider = std::string_view(model).substr(0, colon);
        std::string_view name = std::string_view(model).substr(colon + 1);
        if (!one_of(provider, model_providers) || is_blank(name))
            return fmt::format("Invalid model for {}: {}", task, model);
    }
    return std::nullopt;
}

// The refusal of a path with a NUL byte, in the sentence the command router gives for one.
std::optional<std::string> nul_refusal(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    if (auto checked = base::check_path_text(*path); !checked) return checked.error().message();
    return std::nullopt;
}

// The checks of a whole record in their fixed order; the first failure's message, if any.
std::optional<std::string> first_failed_check(const AppSettings& s) {
    if (s.developer_byok) return "Developer mode is not available in this version.";
    if (s.cloud_url != default_cloud_url()) return "The ORVANTE Cloud address cannot be changed in this version.";
    // A path of the record is refused as the router refuses one given as an argument.
    for (const auto* path : {&s.ffmpeg_path, &s.ffprobe_path, &s.export_dir, &s.music_dir})
        if (auto m = nul_refusal(*path)) return m;
    if (auto m = check_tool_path(s.ffmpeg_path, "FFmpeg", ffmpeg::ffmpeg_tool)) return m;
    if (auto m = check_tool_path(s.ffprobe_path, "FFprobe", ffmpeg::ffprobe_tool)) return m;
    if (!is_absent_or_blank(s.export_dir) && !is_existing(*s.export_dir, std::filesystem::file_type::directory))
        return fmt::format("Folder {} does not exist.", *s.export_dir);
    if (!is_blank(s.ollama_url) && !is_http_url(s.ollama_url))
        return fmt::format("{}: the URL must start with http:// or https://", "Ollama");
    if (!is_absent_or_blank(s.openai_compatible_url) && !is_http_url(*s.openai_compatible_url))
        return fmt::format("{}: the URL must start with http:// or https://", "OpenAI-compatible");
    if (auto m = check_models(s.models)) return m;
    if (!is_absent_or_blank(s.music_dir) && !is_existing(*s.music_dir, std::filesystem::file_type::directory))
        return fmt::format("Music folder {} does not exist.", *s.music_dir);
    if (s.ai_images_max > 20) return "At most 20 AI images per video are allowed.";
    if (!(s.ai_video_max_usd >= 0.0 && s.ai_video_max_usd <= 2.0))
        return "The AI video price cap must be 0\u20132 USD per video.";
    if (s.ai_image_quality != "low" && s.ai_image_quality != "medium") return "AI image quality must be low or medium.";
    if (!is_absent_or_blank(s.ai_image_model)) {
        const auto& model = *s.ai_image_model;
        if (model.size() > 60 || !(model.starts_with("gpt-image") || model.starts_with("chatgpt-image")))
            return "The image model must be an OpenAI gpt-image-\u2026 model.";
    }
    if (s.youtube_footage != "off" && s.youtube_footage != "cc" && s.youtube_footage != "any")
        return "YouTube footage must be off, cc or any.";
    if (s.default_tier != "economy" && s.default_tier != "balanced" && s.default_tier != "premium")
        return "Invalid default tier.";
    if (s.accent != "amber" && s.accent != "blue" && s.accent != "green" && s.accent != "violet")
        return "Invalid accent color.";
    return std::nullopt;
}

bool is_settings_key(std::string_view key) {
    for (const auto& f : json_record(json::Tag<AppSettings>{}).fields)
        if (f.key == key) return true;
    return false;
}

AppSettings pinned(AppSettings settings) {
    settings.developer_byok = false;
    settings.cloud_url = std::string(default_cloud_url());
    return settings;
}

}  // namespace

AppSettings default_app_settings() { return AppSettings{}; }

Result<std::string> serialize_app_settings(const AppSettings& settings) { return json::write_compact(settings); }

Result<AppSettings> parse_app_settings(std::string_view text) {
    auto read = json::read_text<AppSettings>(text);
    if (!read) return fail(read.error());
    return std::move(*read);
}

Result<AppSettings> parse_app_settings_value(const nlohmann::json& value) {
    auto read = json::read_value<AppSettings>(value);
    if (!read) return fail(read.error());
    return std::move(*read);
}

AppSettings load_settings(Guarded<db::Connection>& db) {
    Result<std::optional<std::string>> stored;
    {
        auto conn = db.lock();
        stored = db::kv_get(*conn, settings_key);
    }
    // No row yet, or a row the database cannot hand over as text: the defaults, silently.
    if (!stored || !*stored) return default_app_settings();
    auto read = parse_app_settings(**stored);
    if (!read) {
        log::warn(log_target, "Corrupted settings, using defaults: {}", read.error().message());
        return default_app_settings();
    }
    return std::move(*read);
}

Status save_settings(Guarded<db::Connection>& db, const AppSettings& settings) {
    auto text = TRY(serialize_app_settings(settings));
    auto conn = db.lock();
    TRY(db::kv_put(*conn, settings_key, text));
    return {};
}

AppSettings load_settings_pinned(AppState& state) { return pinned(load_settings(state.db)); }

std::optional<AppSettings> load_settings_global() {
    auto state = global_app_state();
    if (!state) return std::nullopt;
    return load_settings_pinned(*state);
}

Result<AppSettings> update_settings(AppState& state, const nlohmann::json& patch) {
    auto current = load_settings_pinned(state);
    if (!patch.is_object()) return fail(AppError::invalid("Invalid settings change."));
    // An object's keys iterate in ascending byte order, so the first unknown key in that order
    // is the one named, before any value is looked at.
    for (const auto& item : patch.items())
        if (!is_settings_key(item.key()))
            return fail(AppError::invalid(fmt::format("Unknown setting: {}", item.key())));

    auto merged = TRY(json::apply_patch(current, patch));
    if (auto message = first_failed_check(merged)) return fail(AppError::invalid(std::move(*message)));

    // The two pinned keys keep whatever was stored: only this version refuses to change them.
    auto stored = load_settings(state.db);
    auto to_store = merged;
    to_store.developer_byok = stored.developer_byok;
    to_store.cloud_url = stored.cloud_url;
    TRY(save_settings(state.db, to_store));

    // The tools may have changed, so the encoders are detected again by their next user.
    state.hw_encoders.clear();
    return merged;
}

Result<std::string> provider_key_entry(std::string_view provider) {
    for (auto name : provider_names)
        if (name == provider) return secrets::provider_entry_name(provider);
    return fail(AppError::invalid(fmt::format("Unknown provider: {}", provider)));
}

Status delete_provider_key(AppState& state, std::string_view provider) {
    auto entry = TRY(provider_key_entry(provider));
    if (!state.credentials) return fail(AppError::secret("no credential store is available"));
    auto removed = state.credentials->remove(entry);
    if (!removed) {
        // The store reports Secret errors; anything else it lets through is still a key-storage failure.
        if (removed.error().kind() == ErrorKind::Secret) return fail(removed.error());
        return fail(AppError::secret(removed.error().message()));
    }
    return {};
}

}  // namespace qb::settings
