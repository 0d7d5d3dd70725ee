// The pure phases of the AI edit timeline build (autoedit/build): the kept segments of the
// recording laid end to end on the output time line with the word time map and the per-segment
// facts, and the framing arithmetic of the virtual camera (robust face windows, the zoom curve of a
// shot, the crop centre, the camera keys and the face and subject boxes seen in the output frame),
// the shots, and the kinetic text beats that put the speaker's words on screen.
//
// Everything here is a pure function of its arguments: no files and no clock; the only
// randomness is hashed from the edit's seed, so the same edit always gets the same result.
// Face boxes and crop centres are fractions of the source frame (x to the right, y downwards);
// times are seconds. Zoom 1 is the largest window of the output aspect that fits in the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "autoedit/face_track.hpp"
#include "autoedit/model.hpp"
#include "autoedit/presets.hpp"
#include "base/error.hpp"
#include "timeline/layer.hpp"
#include "timeline/motion.hpp"

namespace qb::autoedit::build {

// ---- Kept segments and the word time map

// One kept stretch of source time and where it lands on the output time line.
struct KeptSegment {
    std::uint64_t from_word = 0;  // first transcript word of the range (kept)
    std::uint64_t to_word = 0;    // last transcript word of the range (kept)
    double src_start = 0.0;       // source seconds
    double src_end = 0.0;         // src_start + out_duration
    double out_start = 0.0;       // whole frames of all earlier segments over the frame rate
    double out_duration = 0.0;    // whole frames of this segment over the frame rate
    double zoom = 1.0;            // the plan's zoom at the first word, else 1
    double out_end() const { return out_start + out_duration; }
    bool operator==(const KeptSegment&) const = default;
};

// Where one kept word lands in the output.
struct WordSlot {
    std::size_t segment = 0;  // index into the segment list
    double out_start = 0.0;
    double out_end = 0.0;
    bool operator==(const WordSlot&) const = default;
};

// The time map of an edit and the facts later phases share.
struct KeptEdit {
    std::vector<KeptSegment> segments;
    std::map<std::uint64_t, WordSlot> slots;      // transcript word index -> slot
    double total = 0.0;                           // the output duration, the sum of the segment durations
    std::set<std::uint64_t> section_words;        // the plan's section words
    std::vector<double> section_starts;           // outStart of segments opening a section after 0.5 s
    std::map<std::size_t, double> punch_offsets;  // segment index -> seconds after its outStart
    std::vector<std::uint64_t> emphasis;          // the plan's emphasis words in plan order
};

// What the time map reads besides the plan and the words.
struct KeepSettings {
    double range_start = 0.0;  // the usable part of the source, seconds
    double range_end = 0.0;
    double fps = 30.0;            // the output frame rate
    double pause_keep_sec = 0.1;  // the edit style's kept part of a cut pause
    // The source's pictures: its frame rate (0 when unknown) and the time of its first picture on
    // the file's clock. Every segment starts on one of its frames, so that its sound starts with
    // the picture it was recorded with.
    double source_fps = 0.0;
    double picture_start = 0.0;
};

// The time of the source frame nearest to `t` on a picture of `fps` frames a second whose first
// frame is at `first`; `t` itself when the rate is unknown.
double on_source_frame(double t, double fps, double first);

// The head and tail pads of a segment: {lead, tail}.
std::pair<double, double> keep_pads(double pause_keep_sec);

// The kept segments of the plan's keep list, in plan order, with their word slots and facts. Fails
// with "No words left after cutting – check the instructions or the recording." when no segment
// results. Every slot keeps out_start <= out_end <= its segment's output end.
Result<KeptEdit> keep_segments(const EditPlan& plan, std::span<const Word> words, const KeepSettings& settings);

// The message of an edit that keeps no segment.
inline constexpr std::string_view no_kept_words_error =
    "No words left after cutting \xE2\x80\x93 check the instructions or the recording.";

// ---- Shot camera and crop

// The face of a stretch of time, in source-frame fractions.
struct FaceWindow {
    double x = 0.0;  // the face box
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    double cx = 0.5;          // horizontal centre of the face
    double eye_y = 0.5;       // the eye line
    double top = 0.0;         // top of the head-and-shoulders box, never below 0
    double bottom = 1.0;      // its bottom, never above 1
    double half_width = 0.0;  // half the width of the head-and-shoulders box
    bool operator==(const FaceWindow&) const = default;
};

// The short move a shot opens with.
enum class OpeningMove { none, pushIn, pullBack };

// A punch-in: the punch word's time from the shot start and the absolute zoom to punch to.
struct ShotPunch {
    double at = 0.0;
    double zoom = 1.0;
    bool operator==(const ShotPunch&) const = default;
};

// How far a head reaches beyond the detector's face box, which runs from the brows to the chin:
// the hair above, the chin below (in face heights) and the ears and hair at each side (in face
// widths). Text keeps out of this widened box.
inline constexpr double head_hair_share = 0.5;
inline constexpr double head_chin_share = 0.25;
inline constexpr double head_side_share = 0.15;
// The least room between a framing's top and the face box's top, in face heights: the hair
// and a little air above it. The detector's box of one face varies by a step of its scale
// (about a fifth), which this also covers.
inline constexpr double headroom_share = 0.75;
// The lowest the chin (the face box's bottom) sits in an ordinary framing, as a share of the
// window height from its top: the face stays above the frame's lower band, where text goes.
inline constexpr double default_chin_limit = 0.62;

// The camera plan of one shot.
struct ShotCamera {
    std::optional<ShotPunch> punch;
    OpeningMove opening = OpeningMove::none;
    double opening_amount = 0.0;    // 0.05 means 5 %
    double opening_duration = 0.0;  // seconds; at least 0.2 is used
    double duration = 0.0;          // seconds; at least 0.1 is used
    double base_zoom = 1.0;
    double push_rate = 0.0;                  // relative zoom growth per second
    double drift = 0.0;                      // sideways travel over the shot, in crop widths
    double eye_line = 0.35;                  // the eye line's place in the window, from its top
    double chin_limit = default_chin_limit;  // the lowest place of the chin in the window, from its top
    bool operator==(const ShotCamera&) const = default;
};

// The most camera keys one layer holds.
inline constexpr std::size_t max_camera_keys = 120;

// The crop window {width, height} of zoom `zoom`, in source-frame fractions.
std::pair<double, double> crop_window_size(double zoom, std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w,
                                           std::uint32_t out_h);

// The robust face of the source span [from, to] (both ends included), widened by one second on
// each side when fewer than two samples give a face; none when no face is found.
std::optional<FaceWindow> median_face_in_window(std::span<const FaceSample> samples, double from, double to);

// The main face of the sample nearest to `time` within 0.4 s (a tie goes to the earlier sample).
std::optional<timeline::Rect> face_at_time(std::span<const FaceSample> samples, double time);

// The zoom of a shot at `t` seconds from its start, before the caller's clamp.
double shot_zoom_at(const ShotCamera& shot, double t);

// The crop centre that keeps the face in a cw x ch window with the eyes on `eye_line`, the
// chin no lower than `chin_limit` of the window and, before both, `headroom_share` face heights
// of room above the face box.
std::pair<double, double> shot_crop_center(const std::optional<FaceWindow>& face, double cw, double ch, double eye_line,
                                           double chin_limit = 1.0);

// The deepest zoom at which the whole head with its headroom fits the window with the chin at
// `chin_limit`: at least 1; unlimited without a face.
double head_fit_zoom(const std::optional<FaceWindow>& face, double chin_limit, std::uint32_t src_w, std::uint32_t src_h,
                     std::uint32_t out_w, std::uint32_t out_h);

// The camera keys of one shot in time order: the first at 0, at most `max_camera_keys`.
std::vector<timeline::CameraKey> shot_camera_keys(const ShotCamera& shot, const std::optional<FaceWindow>& face,
                                                  std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w,
                                                  std::uint32_t out_h, double max_zoom);

// The face box seen through one key's window, in output-frame fractions; none without a face.
std::optional<timeline::Rect> face_box_in_frame(const std::optional<FaceWindow>& face, const timeline::CameraKey& key,
                                                std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w,
                                                std::uint32_t out_h);

// The face box widened for the hair, the chin and the ears (the `head_*_share` constants), seen
// through one key's window; none without a face.
std::optional<timeline::Rect> head_box_in_frame(const std::optional<FaceWindow>& face, const timeline::CameraKey& key,
                                                std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w,
                                                std::uint32_t out_h);

// The head-and-shoulders box seen through one key's window; none without a face.
std::optional<timeline::Rect> subject_box_in_frame(const std::optional<FaceWindow>& face,
                                                   const timeline::CameraKey& key, std::uint32_t src_w,
                                                   std::uint32_t src_h, std::uint32_t out_w, std::uint32_t out_h);

// The output-frame region the head-and-shoulders box covers under any of the keys, with a 0.03
// margin; none without a face or without keys.
std::optional<timeline::Rect> shot_subject_bounds(std::span<const timeline::CameraKey> keys,
                                                  const std::optional<FaceWindow>& face, std::uint32_t src_w,
                                                  std::uint32_t src_h, std::uint32_t out_w, std::uint32_t out_h);

// ---- Placements that steer the shots

// A motion component placed over the edit from a graphic cue.
struct OverlayPlacement {
    std::string component;
    ::qb::json::Any props;  // a copy of the cue's properties
    double start = 0.0;     // output seconds
    double end = 0.0;
    std::uint64_t at_word = 0;
    bool full_frame = false;  // a cutaway that covers the whole frame
    bool safe_rect = false;   // the component accepts a safe rectangle
};

// A B-roll clip placed over the edit.
struct BrollPlacement {
    std::string path;
    double start = 0.0;  // output seconds
    double end = 0.0;
    bool split = false;  // the clip fills the lower part of a portrait frame below the speaker
};

// ---- Kinetic typography

// A word of a kinetic text beat with its role: "lead", "bold", "serif" or "mono".
struct KineticWord {
    std::string text;
    std::string role;
    std::uint64_t word = 0;  // transcript index
    double start = 0.0;      // output seconds
    double end = 0.0;
    bool operator==(const KineticWord&) const = default;
};

// One kinetic text beat: the speaker's own words on screen for a while, in one layout. The shots
// read the layout and the times; the scenes read the rest.
struct KineticBeat {
    std::string layout;  // "line", "stack", "neg", "frame", "hud", "type" or "behind"
    double start = 0.0;  // output seconds
    double end = 0.0;
    double hold_end = 0.0;  // end of the span the beat occupies; beyond `end` only for "behind"
    std::vector<KineticWord> words;
    std::optional<std::string> tag;  // the number shown as a tag ("hud" only)
    double tag_at = 0.0;             // start of the tag's word; meaningful only with a tag
    std::string align = "center";    // "center", "left" or "right"
    double tilt = 0.0;               // degrees
    double accent_at = 0.0;          // start of the accent word
    bool operator==(const KineticBeat&) const = default;
};

// A word inside a phrase of the kept speech.
struct PhraseWord {
    std::string text;  // the transcript text without surrounding white space
    std::uint64_t word = 0;
    double start = 0.0;  // the slot's outStart and outEnd
    double end = 0.0;
    bool sentence_start = false;
    bool operator==(const PhraseWord&) const = default;
};

// An output span where no kinetic text may stand.
struct BusySpan {
    double start = 0.0;
    double end = 0.0;
};

// What the kinetic layout reads.
struct KineticInputs {
    std::span<const Word> words;
    std::span<const std::uint64_t> order;  // kept word indices in output order
    const std::map<std::uint64_t, WordSlot>* slots = nullptr;
    std::span<const std::uint64_t> emphasis;
    std::span<const BusySpan> busy;
    double total = 0.0;
    std::uint64_t seed = 0;
    bool has_cta = false;
    double cta_start = 0.0;
};

// The transcript indices of the kept words in output order: every segment from its first to its
// last word.
std::vector<std::uint64_t> kept_word_order(const KeptEdit& edit, std::size_t word_count);

// The kinetic layout's 64-bit mixer: x ^= x >> 30; x *= 0xbf58476d1ce4e5b9; x ^= x >> 27;
// x *= 0x94d049bb133111eb; x ^= x >> 31 (wrapping). Not the shots' mixer.
std::uint64_t kinetic_mix(std::uint64_t x);

// `text` without the characters that are neither letters nor digits at either end.
std::string strip_word_edges(std::string_view text);

// A short or function word that carries no weight on its own.
bool is_weak_word(std::string_view text);

// A word that negates ("nikdy", "never", "nothing", most long words opening with "ne", ...).
bool is_negation_word(std::string_view text);

// The number a word shows as a tag ("3x" gives "3\u00d7"); none for a year, a word without digits
// or one of eight characters or more.
std::optional<std::string> number_tag_text(std::string_view text);

// A capitalised word of at least three characters that does not open a sentence.
bool is_name_word(const PhraseWord& word);

// The kept speech cut into phrases (weak single words merged forward), words in busy spans left
// out.
std::vector<std::vector<PhraseWord>> kinetic_phrases(const KineticInputs& in);

// The role of word `k` of a beat of layout `layout` whose accent word is `accent`, with the
// phrase's first negation and number words.
std::string typo_word_style_name(std::string_view layout, std::span<const PhraseWord> words, std::size_t k,
                                 std::size_t accent, std::optional<std::size_t> negation,
                                 std::optional<std::size_t> number);

// The kinetic text beats of an edit in time order; empty when nothing qualifies.
std::vector<KineticBeat> layout_kinetic_words(const KineticInputs& in);

// ---- Shots and camera moves

// The seed of every choice of an edit: FNV-1a 64 of "path|title".
std::uint64_t edit_seed(std::string_view source_path, std::string_view title);

// The shots' 64-bit mixer: x ^= x >> 31; x *= 0xbf58476d1ce4e5b9; x ^= x >> 29 (wrapping).
std::uint64_t shot_mix(std::uint64_t x);

// The deepest zoom that keeps at least 1/1.45 source pixel per output pixel, within 1.12 .. 1.7.
double shot_max_zoom(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w, std::uint32_t out_h);

// One shot of the edit: a stretch of a segment with its own framing.
// Where the person of a matte stands in one row of the frame: the leftmost and rightmost
// covered points, as fractions of the frame width. A row with `right` <= `left` shows no one.
struct PersonRow {
    double left = 0.0;
    double right = 0.0;
    bool empty() const { return right <= left; }
    bool operator==(const PersonRow&) const = default;
};

struct Shot {
    std::size_t segment = 0;
    double offset = 0.0;    // seconds after the segment's outStart
    double duration = 0.0;  // seconds
    double out_start = 0.0;
    double zoom = 1.0;  // the base zoom
    ShotCamera camera;
    std::vector<timeline::CameraKey> keys;
    std::optional<timeline::Rect> face_box;  // output-frame fractions; none when no key sees a face
    std::optional<timeline::Rect> head_box;  // the widened face box over all keys, likewise
    timeline::Rect subject_box;              // where the speaker stands in the output frame
};

// What the shot phase reads besides the time map.
struct ShotInputs {
    std::span<const Word> words;
    std::span<const std::optional<FaceWindow>> faces;  // one per segment (missing entries: no face)
    // The face track; with samples each shot is framed on the face of its own stretch of time
    // (the picture may drift over a long segment), the segment's face standing in where that
    // stretch shows none.
    std::span<const FaceSample> samples;
    std::span<const OverlayPlacement> overlays;
    std::span<const BrollPlacement> broll;
    std::span<const KineticBeat> beats;
    std::uint64_t seed = 0;
    const EditStylePreset* preset = nullptr;
    std::uint32_t src_w = 0, src_h = 0, out_w = 0, out_h = 0;
    double fps = 30.0;
};

// The shots of the edit in time order and how many punch-ins were accepted.
struct ShotList {
    std::vector<Shot> shots;
    std::size_t punch_ins = 0;
};

// The shot boundaries of one segment relative to its outStart: 0 first, its duration last.
// `shots_before` counts the shots of the earlier segments.
std::vector<double> segment_cut_points(const KeptEdit& edit, std::size_t segment, const ShotInputs& inputs,
                                       std::size_t shots_before);

// Cuts every segment into shots and plans each shot's camera.
ShotList plan_shots(const KeptEdit& edit, const ShotInputs& inputs);

}  // namespace qb::autoedit::build
