// The body of the sound stage: the built-in sound-effect library made on disk, and the music of
// the video chosen from the best source that gives one: the user's own music folder, licensed
// music found online, custom music composed for premium productions, the ambient bed of the
// library, else none. The library, the licensed-music search, the looping and the composer are
// calls into the sound subsystem.
#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "pipeline/internal.hpp"
#include "production/store.hpp"
#include "profiles/profile.hpp"
#include "settings/settings.hpp"
#include "sound/licensed_music.hpp"
#include "sound/sfx.hpp"
#include "sound/sound.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"

namespace qb::pipeline {

namespace {

namespace fs = std::filesystem;

// The library effect that serves as the soft bed under the narration when nothing else is found.
constexpr std::string_view ambient_bed_name = "ambient_drone";
constexpr std::string_view ambient_bed_label = "Generated ambient bed (no license restrictions)";
constexpr std::string_view no_music_label = "no music";
// Every voiced scene holds its narration a little longer than the words.
constexpr double voice_tail_sec = 0.4;
// The music runs on under the end of the video.
constexpr double music_tail_sec = 3.0;

// The scenes' tones in order, empty ones and repeats of the one before dropped.
std::vector<std::string> mood_words(const production::Production& p) {
    std::vector<std::string> words;
    if (!p.storyboard) return words;
    for (const auto& scene : p.storyboard->scenes) {
        if (scene.tone.empty() || (!words.empty() && words.back() == scene.tone)) continue;
        words.push_back(scene.tone);
    }
    return words;
}

// The video type's music direction first, then the scenes' music cues in order.
std::vector<std::string> music_cues(const production::Production& p) {
    std::vector<std::string> cues{std::string(profiles::effective_video_type_profile(p).music_direction)};
    if (p.storyboard)
        for (const auto& scene : p.storyboard->scenes)
            if (scene.music_cue) cues.push_back(*scene.music_cue);
    return cues;
}

// The look's texts that steer the music, read from the stored style bible's JSON object.
sound::MusicStyleBible music_style_bible(const StyleBibleValue& bible) {
    const auto& value = bible.get();
    auto text = [&](const char* key) {
        auto it = value.is_object() ? value.find(key) : value.end();
        return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    sound::MusicStyleBible out{text("medium"), text("grade"), {}, text("music")};
    if (auto fx = value.is_object() ? value.find("fx") : value.end(); fx != value.end() && fx->is_array())
        for (const auto& layer : *fx)
            if (layer.is_string()) out.fx.push_back(layer.get<std::string>());
    return out;
}

std::size_t requested_effects(const production::Production& p) {
    std::size_t count = 0;
    if (p.storyboard)
        for (const auto& scene : p.storyboard->scenes) count += scene.sfx.size();
    return count;
}

// The music of one run, the sources tried in their order.
class MusicChooser {
public:
    MusicChooser(StageContext& ctx, const settings::AppSettings& profile)
        : ctx_(ctx),
          profile_(profile),
          info_(job_info_logger(ctx.job)),
          warn_(job_warn_logger(ctx.job)),
          cache_dir_(production::production_dir(app_state_of(ctx.job).data_dir, ctx.production.id) / "music") {}

    // The user's own music folder; a setting that names no folder is passed over in silence.
    Status from_music_folder() {
        if (!profile_.music_dir) return {};
        std::error_code ec;
        fs::path folder(*profile_.music_dir);
        if (!fs::is_directory(folder, ec)) return {};
        auto track = TRY(pick_music_folder_track(folder, ctx_.production.id));
        if (!track) return {};
        path_ = *track;
        label_ = fmt::format("Custom: {}", base::utf8_lossy(track->filename().string()));
        return {};
    }

    Status licensed() {
        if (path_) return {};
        const auto& p = ctx_.production;
        const auto* style = TRY(production_style());
        auto request = licensed_music_request(p, *style, load_style_bible_value(app_state_of(ctx_.job).data_dir, p.id));

        auto chosen = sound::choose_licensed_music(profile_, request, cache_dir_, info_);
        if (!chosen && chosen.error().kind() == ErrorKind::Cancelled) return fail(chosen.error());
        if (!chosen) {
            warn_(
                fmt::format("Could not find music online ({}) \u2013 a soft ambient bed is better than ill-fitting "
                            "music.",
                            chosen.error().display()));
            return {};
        }
        ctx_.production.music_credit = chosen->credit;
        label_ = chosen->label;
        path_ = chosen->path;
        double needed = request.needed_sec;
        if (chosen->duration_sec > 0.0 && chosen->duration_sec < needed) {
            auto extended = extend(chosen->path, chosen->duration_sec, needed);
            if (extended) {
                info_(fmt::format("Music is {:.0f} s long \u2013 smoothly extended to {:.0f} s", chosen->duration_sec,
                                  needed));
                path_ = *extended;
            } else {
                warn_(fmt::format("Could not extend the music ({}) \u2013 it will end early",
                                  extended.error().display()));
            }
        }
        return {};
    }

    Status custom() {
        if (path_ || ctx_.production.settings.quality != "premium") return {};
        if (!cloud::cloud_session()->is_signed_in()) return {};
        const auto& p = ctx_.production;
        const auto* style = TRY(production_style());
        double needed = music_length_needed(p);
        auto cues = music_cues(p);
        auto moods = mood_words(p);
        std::optional<std::string_view> direction;
        if (p.settings.music_direction) direction = *p.settings.music_direction;
        auto brief = sound::build_music_prompt(style->sound.music_direction, direction, cues, moods);
        auto made = sound::generate_custom_music(brief, needed, cache_dir_, ctx_.job);
        if (!made) {
            warn_(fmt::format("Could not generate custom music ({}) \u2013 an ambient bed will be used.",
                              made.error().display()));
            return {};
        }
        path_ = made->path;
        // The composer's credit line is what the user is shown as the music's label; composed
        // music needs no attribution.
        label_ = made->credit;
        return {};
    }

    void ambient_bed(const std::vector<sound::SfxFile>& library) {
        if (path_) return;
        auto bed = std::find_if(library.begin(), library.end(),
                                [](const sound::SfxFile& e) { return e.name == ambient_bed_name; });
        if (bed != library.end()) {
            path_ = bed->path;
            label_ = std::string(ambient_bed_label);
        } else {
            label_ = std::string(no_music_label);
        }
    }

    const std::optional<fs::path>& path() const { return path_; }
    const std::string& label() const { return label_; }

private:
    // The style, loaded once and only when a source needs it.
    Result<const styles::StylePreset*> production_style() {
        if (!style_) style_ = TRY(load_production_style(ctx_));
        return &*style_;
    }

    Result<fs::path> extend(const fs::path& file, double duration_sec, double needed_sec) {
        auto ffmpeg = TRY(settings::ffmpeg_path(app_state_of(ctx_.job)));
        return sound::loop_music_to_length(ffmpeg, file, duration_sec, needed_sec);
    }

    StageContext& ctx_;
    const settings::AppSettings& profile_;
    InfoLog info_;
    InfoLog warn_;
    fs::path cache_dir_;
    std::optional<styles::StylePreset> style_;
    std::optional<fs::path> path_;
    std::string label_;
};

}  // namespace

bool is_music_file_name(const std::filesystem::path& path) {
    auto name = path.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    auto extension = base::ascii_lower(std::string_view(name).substr(dot + 1));
    return std::find(std::begin(music_file_extensions), std::end(music_file_extensions), extension) !=
           std::end(music_file_extensions);
}

std::optional<std::filesystem::path> next_music_folder_file(std::filesystem::directory_iterator& listing) {
    // A step of the listing that fails leaves the iterator at the end, so a broken entry ends
    // the listing rather than repeating forever.
    std::error_code ec;
    while (listing != fs::directory_iterator()) {
        auto path = listing->path();
        listing.increment(ec);
        if (ec) listing = fs::directory_iterator();
        if (is_music_file_name(path)) return path;
    }
    return std::nullopt;
}

Result<std::optional<std::filesystem::path>> pick_music_folder_track(const std::filesystem::path& folder,
                                                                     std::string_view production_id) {
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    if (ec) return fail(AppError::io(ec));
    std::vector<fs::path> tracks;
    while (auto track = next_music_folder_file(listing)) tracks.push_back(std::move(*track));
    if (tracks.empty()) return std::optional<fs::path>();
    // Path order compares the names' bytes, so the choice does not follow the user's locale.
    std::sort(tracks.begin(), tracks.end());
    std::uint64_t sum = 0;
    for (unsigned char byte : production_id) sum += byte;
    return std::optional<fs::path>(tracks[sum % tracks.size()]);
}

double music_length_needed(const production::Production& production) {
    double seconds = 0.0;
    if (production.storyboard) {
        for (const auto& scene : production.storyboard->scenes)
            seconds += scene.voice ? scene.voice->duration_sec + voice_tail_sec : scene.duration_sec;
    } else {
        seconds = production.settings.duration_sec;
    }
    return seconds + music_tail_sec;
}

sound::MusicRequest licensed_music_request(const production::Production& p, const styles::StylePreset& style,
                                           const std::optional<StyleBibleValue>& style_bible) {
    sound::MusicRequest request;
    request.production_id = p.id;
    request.video_type = std::string(profiles::effective_video_type_id(p));
    request.direction = p.settings.music_direction.value_or(style.sound.music_direction);
    request.format = std::string(profiles::effective_video_type_profile(p).music_direction);
    request.arc = mood_words(p);
    if (style_bible && style_bible->get().is_object()) request.style_bible = music_style_bible(*style_bible);
    request.needed_sec = music_length_needed(p);
    return request;
}

Status run_sound_step(StageContext& ctx) {
    auto& state = app_state_of(ctx.job);
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    auto library = TRY(sound::synthesize_sfx(ffmpeg, styles::sfx_library_dir(state.data_dir)));
    auto profile = run_quality_profile(ctx);

    auto& p = ctx.production;
    MusicChooser music(ctx, profile);
    TRY(music.from_music_folder());
    // Whatever wins this time, an old attribution must not outlive its music.
    p.music_credit.reset();
    TRY(music.licensed());
    TRY(music.custom());
    music.ambient_bed(library);

    p.music_path = music.path() ? std::optional(music.path()->string()) : std::nullopt;
    p.music_label = music.label();
    auto effects = requested_effects(p);
    TRY(production::mark_stages_stale_from(p, "edit"));
    job_info_logger(ctx.job)(fmt::format("Sound: music {}; {} SFX in the library, {} requested by the storyboard",
                                         music.label(), library.size(), effects));
    std::optional<std::string> music_item =
        music.path() ? fmt::format("Music: {}", music.label()) : std::string("No music");
    std::optional<std::string> effects_item;
    if (effects > 0) effects_item = counted_item(effects, "sound effect", "sound effects");
    return finish_stage(ctx, "sound", join_summary_parts(music_item, effects_item), false);
}

}  // namespace qb::pipeline
