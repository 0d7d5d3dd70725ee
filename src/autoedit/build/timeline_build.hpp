// The AI edit's timeline build (autoedit/build): the edit plan, the words and the analysis turned
// into a finished `Timeline`. `build_autoedit_timeline` runs the phases in order: the style and the
// output format, the kept segments, the caption style, the component overlays and the B-roll, the
// kinetic text, the shots, the text behind the head, the scenes with their layers, graphics and
// transitions, the voice, music and sound effects, the captions, the grade and the validation.
//
// The build reads no clock and draws no random numbers; apart from its inputs it only asks the
// sound library's files for their length and loudest moment and checks that person mattes exist.
// The phases below are exposed for their own tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "autoedit/build/build.hpp"
#include "autoedit/face_track.hpp"
#include "autoedit/model.hpp"
#include "autoedit/presets.hpp"
#include "base/error.hpp"
#include "json/json.hpp"
#include "timeline/timeline.hpp"

namespace qb::autoedit::build {

// A person-matte video made for this edit: greyscale, white where the speaker stands.
struct PersonMatte {
    bool head_found = false;
    double head_top = 0.0;  // top of the head, a fraction of the source height
    std::string path;
    double start = 0.0;  // source seconds covered
    double end = 0.0;
    // The person's outline, one entry per row from the top of the source frame down, in
    // fractions of the source width; empty when it was not measured (then no word is known to
    // stay in sight beside the head).
    std::vector<PersonRow> rows;
    bool operator==(const PersonMatte&) const = default;
};

// A source span for which text behind the speaker's head needs a person matte.
struct MatteRequest {
    double start = 0.0;  // source seconds
    double end = 0.0;
    bool operator==(const MatteRequest&) const = default;
};

// What the build step hands over.
struct BuildInput {
    std::string audio_path;  // the edit audio; it starts at `audio_offset` of the source
    std::vector<PersonMatte> mattes;
    std::optional<std::string> music_path;
    double music_duration = 0.0;
    Transcript transcript;
    EditPlan plan;
    AutoEditOptions options;
    SourceInfo source;
    std::map<std::string, std::string, std::less<>> sounds;  // sound name -> file
    std::vector<::qb::json::Any> catalog;                    // the motion component catalogue
    double range_start = 0.0;
    double range_end = 0.0;
    double audio_offset = 0.0;
    // The time of the source's first picture on the file's clock, which its frames count from.
    double picture_start = 0.0;
    double voice_gain_db = 0.0;
    std::optional<FaceTrack> face_track;
    bool monochrome = false;
};

// The finished build.
struct BuildResult {
    timeline::Timeline timeline;
    std::vector<KeptSegment> segments;
    std::string summary;
    std::vector<MatteRequest> matte_requests;  // empty when no matte is wanted
};

// Builds the timeline of an AI edit; fails with the no-kept-words message or the first rule the
// finished timeline breaks.
Result<BuildResult> build_autoedit_timeline(const BuildInput& input);

// The output frame size of an aspect ("1:1", "4:5", "16:9", "source", else upright 1080 x 1920).
std::pair<std::uint32_t, std::uint32_t> output_size_for_aspect(std::string_view aspect, std::uint32_t src_w,
                                                               std::uint32_t src_h);

// 24 or 25 when the source rate rounds to it, else 30.
std::uint32_t output_frame_rate(double source_fps);

// The grade of an edit style; a black-and-white source keeps its grey and gets a little contrast.
timeline::ColorGrade autoedit_grade(const EditStylePreset& preset, bool monochrome);

// The caption style of an edit style for an output size.
timeline::CaptionStyle autoedit_caption_style(const EditStylePreset& preset, std::uint32_t out_w, std::uint32_t out_h);

// ---- Overlays, B-roll and text behind the head

// The component overlays of the plan's graphic cues; only the components
// `plan::builder_places_graphic` names are laid over the edit.
std::vector<OverlayPlacement> place_overlays(const EditPlan& plan, const KeptEdit& edit,
                                             std::span<const ::qb::json::Any> catalog, bool captions);

// The B-roll placements of the plan's cues; an overlay under a placed clip is removed.
std::vector<BrollPlacement> place_broll(const EditPlan& plan, const KeptEdit& edit,
                                        std::vector<OverlayPlacement>& overlays, bool portrait);

// An output span during which text stands behind the speaker.
struct BehindSpan {
    double start = 0.0;
    double end = 0.0;
};

// The behind-the-head pass over the beats: the merged matte requests and the spans that keep it.
struct BehindPass {
    std::vector<MatteRequest> requests;
    std::vector<BehindSpan> spans;
};

// Whether a matte file can be used: it exists and is no folder.
bool matte_file_usable(const std::string& path);

// The first matte in the list that covers a shot's source span (from `src`, `duration` long)
// and whose file is usable; none when no matte does.
const PersonMatte* covering_matte(std::span<const PersonMatte> mattes, double src, double duration);

// The source and output frame sizes that map a matte into the output frame.
struct FrameSizes {
    std::uint32_t src_w = 0, src_h = 0, out_w = 0, out_h = 0;
};

// The head top of a shot as a fraction of the output frame's height: the matte's head top seen
// through the shot's widest camera key (the first on equal zoom), else the top of the shot's
// subject box lowered by 0.03 (no matte, no person in it or no keys).
double head_top_in_frame(const Shot& shot, const PersonMatte* matte, const FrameSizes& sizes);

// The body of one letter of a title behind the head (its cap or x-height above the baseline),
// as fractions of the output frame; `word` is the word's index.
struct TitleLetter {
    std::size_t word = 0;
    double left = 0.0, right = 0.0, top = 0.0, bottom = 0.0;
};

// Where the letters of a title behind the head stand, as the talkType component lays out its
// behind layout in an `out_w` × `out_h` frame with the head top at `head_top` (a fraction of
// the height): one block across the frame between the margins from 0.05 above the head top,
// 0.26 of the height tall, the type shrunk from 300 (per 1080 pixels of the short side) until
// the words fit, lines centred. Letters and figures only; the character widths are estimated.
std::vector<TitleLetter> behind_title_letters(std::span<const KineticWord> words, double head_top, std::uint32_t out_w,
                                              std::uint32_t out_h);

// The person's span in output-frame fractions at height `y` of the output frame, seen through a
// camera key; none where the outline shows no one, or is empty, or `y` falls outside the source.
std::optional<PersonRow> person_row_in_frame(std::span<const PersonRow> rows, const timeline::CameraKey& key, double y,
                                             const FrameSizes& sizes);

// For each word, the fraction of its letters that stay in sight in front of the person: a
// letter is in sight when at least two fifths of its body are clear of the person and inside
// the frame.
std::vector<double> behind_title_words_seen(std::span<const KineticWord> words, std::span<const TitleLetter> letters,
                                            std::span<const PersonRow> rows, const timeline::CameraKey& key,
                                            const FrameSizes& sizes);

// A word of a title behind the head can be read when at least this share of its letters stays
// in sight.
inline constexpr double behind_word_legible = 0.7;

// Keeps "behind" beats where the speaker was found and every word stays legible: each of the
// beat's shots sees a face and has a usable matte that shows the person, and through every
// camera key of those shots every word keeps `behind_word_legible` of its letters in sight
// beside and above the head. The others become a left stack. Beats whose shots see a face ask
// for mattes; a beat over footage without a face asks for none.
BehindPass place_behind_titles(std::vector<KineticBeat>& beats, const KeptEdit& edit, std::span<const Shot> shots,
                               std::span<const PersonMatte> mattes, const FrameSizes& sizes);

// ---- Scenes

// A moment that may ask for a sound effect.
struct SoundMark {
    std::string name;
    double time = 0.0;  // output seconds
    bool full_frame = false;
    double click_at = 0.0;
};

// What the scene pass reads.
struct SceneInputs {
    const KeptEdit* edit = nullptr;
    std::span<const Word> words;
    std::span<const Shot> shots;
    std::span<const OverlayPlacement> overlays;
    std::span<const BrollPlacement> broll;
    std::span<const KineticBeat> beats;
    std::span<const BehindSpan> behind;
    std::span<const PersonMatte> mattes;
    std::span<const ::qb::json::Any> catalog;
    std::span<const FaceSample> faces;  // empty without a face track
    bool has_face_track = false;
    const EditStylePreset* preset = nullptr;
    std::string accent_colour;  // the caption style's highlight colour
    std::string source_path;
    std::uint32_t src_w = 0, src_h = 0, out_w = 0, out_h = 0;
    double fps = 30.0;
};

// A band across the frame for kinetic text: top and height as fractions of the frame height.
struct TextBand {
    double top = 0.0;
    double height = 0.0;
};

// The band where kinetic text stands clear of the speaker's head box (output-frame fractions):
// below a head that sits high, above one that sits low, on the side with room when the other has
// too little; never across the head.
TextBand kinetic_text_band(const timeline::Rect& head);

// The scenes with the sound marks and transitions they give.
struct SceneBuild {
    std::vector<timeline::Scene> scenes;
    std::vector<SoundMark> marks;
    std::vector<std::pair<double, timeline::TransitionKind>> transition_sounds;
    std::size_t transitions = 0;
};

// Groups the kept segments into scenes: (first, last) segment indices.
std::vector<std::pair<std::size_t, std::size_t>> group_scenes(const KeptEdit& edit,
                                                              std::span<const OverlayPlacement> overlays,
                                                              std::span<const BrollPlacement> broll,
                                                              std::span<const KineticBeat> beats);

SceneBuild build_scenes(const SceneInputs& in);

// ---- Sound and captions

// A wanted sound effect before placement.
struct SoundRequest {
    std::string name;
    double time = 0.0;  // output seconds
    double volume_db = 0.0;
};

// How the sound library's files are read: the placement that puts the loudest moment of a file at
// a time ({start, inSec}), and the file's length.
struct SoundFiles {
    std::function<std::pair<double, double>(const std::string& path, double time)> peak;
    std::function<std::optional<double>(const std::string& path)> length;
};

// The sound files read from disk (the sound module's peak and the cached WAV length).
SoundFiles disk_sound_files();

// The sound requests of the transitions, the marks and the plan's sound cues, in that order.
std::vector<SoundRequest> sound_requests(const SceneBuild& scenes, const EditPlan& plan, const KeptEdit& edit);

// Places the requests thinned to `per_minute` (whooshes never limited), 0.4 s apart.
std::vector<timeline::AudioClip> place_sound_effects(std::vector<SoundRequest> requests, std::size_t transition_sounds,
                                                     const std::map<std::string, std::string, std::less<>>& sounds,
                                                     double per_minute, double total, const SoundFiles& files);

// One voice clip per kept segment, joined under short fades.
std::vector<timeline::AudioClip> voice_clips(const KeptEdit& edit, std::span<const Word> words,
                                             const std::string& audio_path, double audio_offset, double voice_gain_db);

// What the caption cues read.
struct CaptionInputs {
    const KeptEdit* edit = nullptr;
    std::span<const Word> words;
    std::span<const KineticBeat> beats;
    std::span<const OverlayPlacement> overlays;
    std::span<const std::uint64_t> emphasis;
    std::uint32_t caption_words = 3;
    // The output frame, where the captions keep clear of the text on screen.
    std::uint32_t out_w = 1080;
    std::uint32_t out_h = 1920;
};

// Half the height of a caption block of `style` in an out_w x out_h frame, as a fraction of the
// frame height.
double caption_half_height(const timeline::CaptionStyle& style, std::uint32_t out_w, std::uint32_t out_h);

// The portrait caption height below the speaker's subject boxes and head boxes.
double portrait_caption_y(const timeline::CaptionStyle& style, std::span<const Shot> shots, double total,
                          std::uint32_t out_w, std::uint32_t out_h);

// The caption cues of the kept words, off the rows of kinetic text and overlays: a cue moves to
// free rows or waits until the text has gone, and keeps every word.
std::vector<timeline::CaptionCue> build_caption_cues(const timeline::CaptionStyle& style, const CaptionInputs& in);

// The catalogue entry of the component `name`, or null.
const nlohmann::json* catalog_entry_named(std::span<const ::qb::json::Any> catalog, std::string_view name);

}  // namespace qb::autoedit::build
