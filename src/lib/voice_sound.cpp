// The pipeline sits below the sound subsystem; the assembly lends its operations to the sound
// stage here, so that no lower module reaches up. The voice stage calls the voice subsystem
// itself, which sits below the pipeline.
#include "lib/voice_sound.hpp"

#include <nlohmann/json.hpp>

#include "pipeline/pipeline.hpp"
#include "sound/licensed_music.hpp"
#include "sound/sfx.hpp"
#include "sound/sound.hpp"

namespace qb {

namespace {

Result<pipeline::MusicChoice> composed_music(const settings::AppSettings&, std::string_view brief, double length_sec,
                                             const std::filesystem::path& cache_dir, const jobs::JobContext& job) {
    auto made = TRY(sound::generate_custom_music(brief, length_sec, cache_dir, job));
    // The composer's credit line is what the user is shown as the music's label; composed music
    // needs no attribution.
    return pipeline::MusicChoice{std::move(made.path), std::move(made.credit), std::nullopt, 0.0};
}

// The look's texts that steer the music, read from the stored style bible's JSON object.
sound::MusicStyleBible music_style_bible(const pipeline::StyleBibleValue& bible) {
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

Result<pipeline::MusicChoice> licensed_music(const settings::AppSettings& profile, const pipeline::MusicRequest& asked,
                                             const std::filesystem::path& music_dir, const pipeline::InfoLog& log) {
    sound::MusicRequest request;
    request.production_id = asked.production_id;
    request.video_type = asked.video_type_id;
    request.direction = asked.brief;
    request.format = asked.music_hint;
    request.arc = asked.mood_words;
    if (asked.style_bible && asked.style_bible->get().is_object())
        request.style_bible = music_style_bible(*asked.style_bible);
    request.needed_sec = asked.length_needed_sec;
    auto chosen = TRY(sound::choose_licensed_music(profile, request, music_dir, log));
    return pipeline::MusicChoice{std::move(chosen.path), std::move(chosen.label), std::move(chosen.credit),
                                 chosen.duration_sec};
}

}  // namespace

void install_voice_and_sound() {
    pipeline::update_neighbours([](pipeline::Neighbours& n) {
        n.loop_music_to_length = [](const std::filesystem::path& ffmpeg, const std::filesystem::path& file,
                                    double duration_sec, double needed_sec) {
            return sound::loop_music_to_length(ffmpeg, file, duration_sec, needed_sec);
        };
        n.build_music_prompt = [](std::string_view mood, const std::optional<std::string>& direction,
                                  std::span<const std::string> cues, std::span<const std::string> mood_words) {
            std::optional<std::string_view> given;
            if (direction) given = *direction;
            return sound::build_music_prompt(mood, given, cues, mood_words);
        };
        n.generate_custom_music = composed_music;
        n.choose_licensed_music = licensed_music;
    });
}

}  // namespace qb
