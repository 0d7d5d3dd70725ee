// The renderer's pure parts: frame plans, the source report, memory, encoder arguments, the AI
// label, the final's pieces and their graphs, the final arguments, segment arguments, cache keys
// and the transition graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "platform/memory.hpp"
#include "render/render.hpp"

namespace qb::render::plan_test {
namespace {

using timeline::TransitionKind;

// Builds the smallest scene the planner accepts here: one plain colour layer. The transition
// belongs to the scene it leads into, so the kind and length given for "b" describe the join
// between "a" and "b".
timeline::Scene colour_scene(std::string id, double duration, TransitionKind kind = TransitionKind::cut,
                             double transition = 0.0) {
    timeline::Scene s;
    s.id = std::move(id);
    s.duration = duration;
    timeline::Layer layer;
    // Reads s.id rather than id, which was moved from two lines above and no longer holds the
    // name.
    layer.id = s.id + "-bg";
    layer.source = timeline::LayerSourceColor{"#204080"};
    s.layers.push_back(layer);
    s.transition_in = {kind, transition};
    return s;
}

// The defaults matter to the expected numbers below: at 30 fps a scene of 2 s is 60 frames, and
// most of the tests count on that without naming the rate.
timeline::Timeline timeline_of(std::vector<timeline::Scene> scenes, std::uint32_t w = 1080, std::uint32_t h = 1920,
                               std::uint32_t fps = 30) {
    timeline::Timeline t;
    t.width = w;
    t.height = h;
    t.fps = fps;
    t.scenes = std::move(scenes);
    return t;
}

// Looks for the run as neighbours in the given order, so a flag is only found together with its
// own value. Finding each string somewhere in the list would also accept a value that belongs to
// another flag.
bool contains(const std::vector<std::string>& args, const std::vector<std::string>& run) {
    return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

TEST(FramePlan, ShortScenesGetTwoFramesAndOverlapsAreCappedAtHalfOfEitherScene) {
    // 0.01 s at 30 fps is 0.3 of a frame; the plan raises it to the minimum of two.
    auto plan = scene_frame_plan(timeline_of({colour_scene("a", 0.01)}), 1.0);
    EXPECT_EQ(plan.frames, std::vector<std::uint64_t>{2});

    // 10 and 2 frames with a 0.5 s dissolve: min(15, 5, 1) = 1.
    plan = scene_frame_plan(
        timeline_of({colour_scene("a", 10.0 / 30), colour_scene("b", 2.0 / 30, TransitionKind::dissolve, 0.5)}), 1.0);
    EXPECT_EQ(plan.overlaps, (std::vector<std::uint64_t>{0, 1}));
}

// Each start is the one before plus that scene's frames less the overlap into the next: 0 + 90 -
// 12 = 78, then 78 + 60 - 15 = 123. The total adds the last scene whole, 123 + 90 = 213 frames.
// The overlaps are the transition lengths in frames, 0.4 s being 12 and 0.5 s being 15.
TEST(FramePlan, StartsAndTotalCountFramesLessOverlaps) {
    auto plan = scene_frame_plan(timeline_of({colour_scene("a", 3.0, TransitionKind::dissolve, 1.0),
                                              colour_scene("b", 2.0, TransitionKind::dissolve, 0.4),
                                              colour_scene("c", 3.0, TransitionKind::flash, 0.5)}),
                                 1.0);
    EXPECT_EQ(plan.frames, (std::vector<std::uint64_t>{90, 60, 90}));
    // The first scene's entry is ignored.
    EXPECT_EQ(plan.overlaps, (std::vector<std::uint64_t>{0, 12, 15}));
    ASSERT_EQ(plan.starts.size(), 3u);
    EXPECT_DOUBLE_EQ(plan.starts[1], 78.0 / 30);
    EXPECT_DOUBLE_EQ(plan.starts[2], 123.0 / 30);
    EXPECT_DOUBLE_EQ(plan.total_sec, 213.0 / 30);
    // A scene's duration stays its full length, here 60 frames or 2 s, although 12 of them are
    // shared with the scene before and 15 with the one after.
    EXPECT_DOUBLE_EQ(plan.durations[1], 2.0);
}

TEST(FramePlan, OutputSizeIsScaledClampedAndEven) {
    struct Case {
        std::uint32_t w, h;
        double scale;
        std::uint32_t out_w, out_h;
    };
    // The four cases in turn: a plain half; a scale of 0.05 held at 0.1, since 1080 would
    // otherwise shrink to 54; 333 brought down to the even 332, because yuv420p stores colour for
    // blocks of two by two pixels; and a scale above 1 held at the timeline's own size.
    for (const Case& c : {Case{1080, 1920, 0.5, 540, 960}, Case{1080, 1920, 0.05, 108, 192},
                          Case{1000, 1000, 0.333, 332, 332}, Case{1080, 1920, 3.0, 1080, 1920}}) {
        auto plan = scene_frame_plan(timeline_of({colour_scene("a", 1)}, c.w, c.h), c.scale);
        EXPECT_EQ(plan.out_width, c.out_w) << c.scale;
        EXPECT_EQ(plan.out_height, c.out_h) << c.scale;
    }
}

TEST(SourceBanner, CoverPicturesAreNotVideoAndMissingLengthsAreAbsent) {
    // The cover is listed as a Video stream like any other, and only the "(attached pic)" at the
    // end of its line tells it apart. The duration is 1 min + 2.50 s = 62.5 s, with the start
    // offset on the same line left out of it.
    auto mp3 = read_source_banner(
        "Input #0, mp3, from 'file:song.mp3':\n  Duration: 00:01:02.50, start: 0.025057, bitrate: 129 kb/s\n"
        "  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s\n"
        "  Stream #0:1: Video: mjpeg (Baseline), yuvj420p, 64x64, 90k tbr (attached pic)\n");
    EXPECT_TRUE(mp3.has_audio);
    EXPECT_FALSE(mp3.has_video);
    ASSERT_TRUE(mp3.duration_sec);
    EXPECT_DOUBLE_EQ(*mp3.duration_sec, 62.5);

    // A still picture does count as video, since it has a picture stream that is not attached to a
    // sound file. "N/A" must come back as no length at all, so that it can't be mistaken for a
    // length of zero.
    auto png = read_source_banner(
        "Input #0, png_pipe, from 'file:still.png':\n  Duration: N/A, bitrate: N/A\n"
        "  Stream #0:0: Video: png, rgb24(pc), 64x64, 25 tbr\n");
    EXPECT_TRUE(png.has_video);
    EXPECT_FALSE(png.has_audio);
    EXPECT_FALSE(png.duration_sec);

    // Text without stream lines yields neither kind of stream; the reader has no separate error
    // for a file that ffmpeg could not open.
    auto text = read_source_banner("file:notes.mp4: Invalid data found when processing input\n");
    EXPECT_FALSE(text.has_audio || text.has_video);
}

TEST(AvailableMemory, ReadsMemAvailableInGibibytes) {
    // The figure in kB is divided by 1024 twice: 2097152 / 1048576 = 2.0. The first of the pair
    // says whether the amount is known; a text without MemAvailable and a reading of 0 both count
    // as unknown.
    auto known = platform::available_memory_from("MemTotal:       16384000 kB\nMemAvailable:    2097152 kB\n");
    EXPECT_TRUE(known.first);
    EXPECT_DOUBLE_EQ(known.second, 2.0);
    EXPECT_FALSE(platform::available_memory_from("MemTotal: 1 kB\n").first);
    EXPECT_FALSE(platform::available_memory_from("MemAvailable: 0 kB\n").first);
}

TEST(EncoderArgs, RateControlPerHardwareEncoder) {
    RenderOptions fast;
    fast.fast = true;
    fast.video_kbps = 8000;
    // The fast setting wins over a bitrate: 8000 kbit/s is set as well, yet the arguments hold a
    // constant quality and no -b:v. The keyframe distance is two seconds of frames, so 60 at 30
    // fps here and 50 at 25 fps below.
    EXPECT_EQ(
        encoder_args("h264_nvenc", fast, 30),
        (std::vector<std::string>{"-c:v", "h264_nvenc", "-rc", "vbr", "-cq", "27", "-pix_fmt", "yuv420p", "-g", "60"}));
    RenderOptions rate;
    rate.video_kbps = 8000;
    // The peak rate is one and a half times the wanted rate and the buffer twice it: 8000 gives
    // 12000 and 16000.
    EXPECT_EQ(encoder_args("h264_amf", rate, 25),
              (std::vector<std::string>{"-c:v", "h264_amf", "-b:v", "8000k", "-maxrate", "12000k", "-bufsize", "16000k",
                                        "-pix_fmt", "yuv420p", "-g", "50"}));
    RenderOptions quality;
    EXPECT_EQ(encoder_args("h264_qsv", quality, 30),
              (std::vector<std::string>{"-c:v", "h264_qsv", "-global_quality", "21", "-look_ahead", "0", "-pix_fmt",
                                        "nv12", "-g", "60"}));
    EXPECT_EQ(encoder_args("h264_amf", quality, 30),
              (std::vector<std::string>{"-c:v", "h264_amf", "-rc", "cqp", "-qp_i", "21", "-qp_p", "23", "-pix_fmt",
                                        "yuv420p", "-g", "60"}));
    // An encoder without a quality setting of its own here gets no rate control arguments when no
    // bitrate is set either, and so runs on ffmpeg's defaults.
    EXPECT_EQ(encoder_args("hevc_nvenc", quality, 30),
              (std::vector<std::string>{"-c:v", "hevc_nvenc", "-pix_fmt", "yuv420p", "-g", "60"}));
    RenderOptions odd;
    // An odd bitrate shows the rounding: 5001 * 1.5 = 7501.5 is cut down to 7501, so the arguments
    // stay whole numbers.
    odd.video_kbps = 5001;
    EXPECT_TRUE(contains(encoder_args("hevc_nvenc", odd, 30), {"-maxrate", "7501k", "-bufsize", "10002k"}));
}

TEST(AiLabel, SizesFollowTheFrameAndTheEventOutlastsTheVideo) {
    const std::string doc = ai_label_ass(1080, 1920, 30.004);
    EXPECT_NE(doc.find("PlayResX: 1080\nPlayResY: 1920\n"), std::string::npos);
    // The style's fields in ASS order: size 40, white text at about 90 % opacity, a black box at
    // about 45 %, bold, border style 3 (a filled box behind the text) with 12 of padding,
    // alignment 7 (top left), then the left, right and vertical margins. The colours start with
    // their alpha, where 00 is opaque.
    EXPECT_NE(doc.find(",40,&H1AFFFFFF,&H1AFFFFFF,&H8C000000,&H8C000000,-1,0,0,0,100,100,1,0,3,12,0,7,65,65,163,1\n"),
              std::string::npos)
        << doc;
    // ASS times have only hundredths of a second, so 30.004 can't be written exactly and 30.00
    // would drop the label just before the video ends. The event therefore ends well past it.
    EXPECT_NE(doc.find("Dialogue: 0,0:00:00.00,0:00:31.00,AiLabel,,0,0,0,,AI-generated\n"), std::string::npos) << doc;
    // A small frame keeps a readable minimum size.
    EXPECT_NE(ai_label_ass(108, 192, 1).find(",12,&H1AFFFFFF"), std::string::npos);
}

// The pieces as "input:from+frames@start" (a clip's input marked "c"), one piece per entry.
std::vector<std::string> piece_texts(const std::vector<FinalPiece>& pieces) {
    std::vector<std::string> out;
    for (const auto& piece : pieces) {
        std::string text;
        // Each run ends in a space and later runs are led by "| ", so a piece of one run reads
        // "0:0+45 @0 (45)": input 0 from frame 0 for 45 frames, at output frame 0, 45 frames in
        // all.
        for (const auto& run : piece.runs)
            text += fmt::format("{}{}{}:{}+{} ", text.empty() ? "" : "| ", run.clip ? "c" : "", run.input, run.from,
                                run.frames);
        out.push_back(fmt::format("{}@{} ({})", text, piece.start, piece.frames));
    }
    return out;
}

TEST(FinalPieces, ScenesAndClipsArePiecesAndLongRunsAreCutFromTheirScenesFirstOwnFrame) {
    // 2 s, 3 s and 2 s at 30 fps; a half-second dissolve into the second scene, a cut after it.
    auto plan = scene_frame_plan(
        timeline_of({colour_scene("a", 2), colour_scene("b", 3, TransitionKind::dissolve, 0.5), colour_scene("c", 2)}),
        1.0);
    // One entry per scene, naming the input that holds the finished transition into it. The three
    // scenes are inputs 0 to 2, so the dissolve's clip is input 3; a scene entered by a cut has
    // none.
    const std::vector<std::optional<std::size_t>> clips = {std::nullopt, std::size_t{3}, std::nullopt};
    // The clip replaces the 15 overlapped frames on both sides: scene 0 gives 60 - 15 = 45 frames,
    // the clip stands at 45, and scene 1 goes on from its frame 15 with the 75 left. The pieces
    // add up to 45 + 15 + 75 + 60 = 195 frames with no gap or repeat.
    EXPECT_EQ(piece_texts(final_pieces(plan, clips, 180)),
              (std::vector<std::string>{"0:0+45 @0 (45)", "c3:0+15 @45 (15)", "1:15+75 @60 (75)", "2:0+60 @135 (60)"}));
    // Cut every 40 frames, counted from each scene's own first frame.
    EXPECT_EQ(piece_texts(final_pieces(plan, clips, 40)),
              (std::vector<std::string>{"0:0+40 @0 (40)", "0:40+5 @40 (5)", "c3:0+15 @45 (15)", "1:15+40 @60 (40)",
                                        "1:55+35 @100 (35)", "2:0+40 @135 (40)", "2:40+20 @175 (20)"}));
    // 0: one piece of everything, as long as the plan.
    const auto one = final_pieces(plan, clips, 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].runs.size(), 4u);
    // The total is kept in seconds, 6.5 here, so it is rounded back to 195 frames; a plain cast
    // could lose a frame to a floating point remainder.
    EXPECT_EQ(one[0].frames, static_cast<std::uint64_t>(std::llround(plan.total_sec * 30)));
}

TEST(FinalPieces, APiecesGraphShowsTheFinishingFiltersAtItsTimeOnTheOutput) {
    auto plan = scene_frame_plan(
        timeline_of({colour_scene("a", 2), colour_scene("b", 3, TransitionKind::dissolve, 0.5), colour_scene("c", 2)}),
        1.0);
    const auto pieces = final_pieces(plan, {std::nullopt, std::size_t{3}, std::nullopt}, 180);
    // The piece is read as [0:v] although its run names input 1, since a piece's graph numbers
    // only its own inputs. Its times are moved to 60/30 = 2 s before the captions filter, which
    // picks its text by time, and set back to zero after it so that the piece starts at 0 like
    // every other.
    EXPECT_EQ(final_piece_graph(pieces[2], plan, {"ass=filename=captions.ass"}),
              "[0:v]trim=start_frame=15:end_frame=90,setpts=PTS-STARTPTS,scale=in_range=auto:out_range=tv,"
              "format=yuv420p,setsar=1,fps=30,settb=AVTB[r0];\n"
              "[r0]concat=n=1:v=1:a=0,setpts=PTS-STARTPTS+60/(30*TB),ass=filename=captions.ass,trim=end_frame=75,"
              "setpts=PTS-STARTPTS,format=yuv420p[v]");
    // A transition clip is used from its first frame, so no trim comes before the scaling and only
    // its end is cut, at 15 frames. Its time on the output is 45/30 = 1.5 s.
    const auto clip = final_piece_graph(pieces[1], plan, {});
    EXPECT_EQ(clip.rfind("[0:v]scale=", 0), 0u) << clip;
    EXPECT_NE(clip.find(",setpts=PTS-STARTPTS,trim=end_frame=15[r0]"), std::string::npos) << clip;
    EXPECT_NE(clip.find("+45/(30*TB)"), std::string::npos) << clip;
}

TEST(FinalPieces, TheConcatListQuotesEveryNameAsAFile) {
    // Inside single quotes the list format has no escape, so an apostrophe closes the quote,
    // follows as \' and opens the quote again. The "file:" in front keeps a colon in a path from
    // being read as a protocol.
    EXPECT_EQ(final_concat_list({"/r/final/a.mp4", "/r/it's/b.mp4"}),
              "ffconcat version 1.0\nfile 'file:/r/final/a.mp4'\nfile 'file:/r/it'\\''s/b.mp4'\n");
}

TEST(FinalArgs, TheSoundIsEncodedApartAndTheJoinCopiesItWithTheDisclosureTags) {
    auto plan = scene_frame_plan(timeline_of({colour_scene("a", 2)}), 1.0);
    RenderOptions options;
    options.audio_kbps = 32;
    auto sound = final_sound_args("/w/mix.wav", plan, options, 0.0, "/w/sound.part.m4a");
    // 32 kbit/s is raised to the lowest rate of 64k, and 1000 below is held at 512k. A gain of 0.0
    // leaves the volume filter out altogether. The length is the plan's total, so a longer mix is
    // cut where the picture ends.
    EXPECT_EQ(sound, (std::vector<std::string>{"-i", "file:/w/mix.wav", "-map", "0:a:0", "-c:a", "aac", "-aac_pns",
                                               "0", "-b:a", "64k", "-ar", "48000", "-t", "2", "-f", "mp4", "-y",
                                               "/w/sound.part.m4a"}));
    options.audio_kbps = 1000;
    EXPECT_TRUE(contains(final_sound_args("m.wav", plan, options, -1.25, "s.m4a"),
                         {"-map", "0:a:0", "-af", "volume=-1.25dB", "-c:a", "aac", "-aac_pns", "0", "-b:a", "512k"}));

    auto args = final_output_args("/w/final.concat.txt", "/w/sound.m4a", plan, "/out/final-3.part.mp4");
    // Nothing is encoded again in the join: picture and sound are both copied. "-safe 0" is needed
    // because the list holds absolute paths with a protocol, which ffmpeg's concat reader
    // otherwise refuses.
    EXPECT_TRUE(contains(args, {"-f", "concat", "-safe", "0", "-i", "/w/final.concat.txt", "-i", "file:/w/sound.m4a",
                                "-map", "0:v:0", "-map", "1:a:0", "-c", "copy", "-t", "2"}))
        << ::testing::PrintToString(args);
    EXPECT_TRUE(
        contains(args, {"-metadata", "comment=Created with ORVANTE (AI-generated content)", "-metadata",
                        "description=Created with ORVANTE (AI-generated content)", "-metadata", "ai_generated=true",
                        "-metadata", "ai_disclosure=Created with ORVANTE (AI-generated content)", "-metadata",
                        "digital_source_type=http://cv.iptc.org/newscodes/digitalsourcetype/"
                        "trainedAlgorithmicMedia"}));
    // Without use_metadata_tags the mp4 writer drops keys it does not know, such as ai_generated.
    // The faststart flag moves the index to the front so that playback can begin before the whole
    // file has arrived.
    EXPECT_TRUE(contains(args, {"-movflags", "+faststart+use_metadata_tags", "-y", "/out/final-3.part.mp4"}));
    // The ".part" goes before the extension, so the unfinished file still ends in ".mp4".
    EXPECT_EQ(temporary_output_path("/r/final-3.mp4"), std::filesystem::path("/r/final-3.part.mp4"));
}

TEST(SegmentArgs, HardwareAndDraftChoices) {
    auto plan = scene_frame_plan(timeline_of({colour_scene("a", 2)}), 1.0);
    RenderOptions options;
    auto sw = segment_encode_args({"-f", "lavfi"}, {"-filter_complex_script", "scene_0.graph.txt"}, options, plan, 0,
                                  "/seg/k.part.mp4", false);
    // The full list is compared because order counts for ffmpeg: options apply to the file named
    // after them, so the inputs come first and the output path last. 2 s at 30 fps give the 60 of
    // -frames:v.
    EXPECT_EQ(sw, (std::vector<std::string>{"-f",
                                            "lavfi",
                                            "-filter_complex_script",
                                            "scene_0.graph.txt",
                                            "-map",
                                            "[out]",
                                            "-an",
                                            "-c:v",
                                            "libx264",
                                            "-preset",
                                            "ultrafast",
                                            "-qp",
                                            "14",
                                            "-g",
                                            "60",
                                            "-sc_threshold",
                                            "0",
                                            "-pix_fmt",
                                            "yuv420p",
                                            "-r",
                                            "30",
                                            "-frames:v",
                                            "60",
                                            "-y",
                                            "/seg/k.part.mp4"}));
    options.fast = true;
    EXPECT_TRUE(
        contains(segment_encode_args({}, {}, options, plan, 0, "p", false), {"-preset", "ultrafast", "-qp", "20"}));
    // The last argument alone picks the hardware encoder, even with fast set. Keeping drafts off
    // it is the work of use_qsv_for_segment, so a caller has to ask that first.
    EXPECT_TRUE(contains(
        segment_encode_args({}, {}, options, plan, 0, "p", true),
        {"-c:v", "h264_qsv", "-b:v", "30000k", "-maxrate", "40000k", "-bufsize", "60000k", "-pix_fmt", "nv12"}));
    RenderOptions qsv;
    qsv.encoder = "h264_qsv";
    // Compared with the switch instead of a fixed true, because hardware segments can be turned
    // off where the test runs.
    EXPECT_EQ(use_qsv_for_segment(qsv), !qsv_segments_disabled());
    qsv.fast = true;
    EXPECT_FALSE(use_qsv_for_segment(qsv));
    // An overlay in the working folder is named by its file name alone, which resolves only when
    // ffmpeg runs in that folder; one from elsewhere keeps its full path.
    EXPECT_EQ(overlay_input_name("/w/abc", "/w/abc/native_0.mov"), "native_0.mov");
    EXPECT_EQ(overlay_input_name("/w/abc", "/other/native_0.mov"), "/other/native_0.mov");
}

TEST(CacheKeys, OnlyWhatTheScenesPictureDependsOnChangesItsKey) {
    auto tl = timeline_of({colour_scene("a", 2), colour_scene("b", 2, TransitionKind::dissolve, 0.5)});
    auto plan = scene_frame_plan(tl, 1.0);
    // The keys of the untouched timeline; each change below is made on a fresh copy and compared
    // with these, so the changes can't hide one another.
    const auto a = render_cache_key(tl, 0, plan, false);
    const auto b = render_cache_key(tl, 1, plan, false);
    const auto tr = transition_cache_key(tl, 1, plan, false);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);

    auto noted = tl;
    noted.scenes[0].note = "closer";
    // A note changes its own scene's key and that of the transition into the next scene, which is
    // made from both pictures, but not the key of scene 1. Editing one scene therefore leaves its
    // neighbours' segments usable.
    EXPECT_NE(render_cache_key(noted, 0, plan, false), a);
    EXPECT_EQ(render_cache_key(noted, 1, plan, false), b);
    EXPECT_NE(transition_cache_key(noted, 1, plan, false), tr);

    auto worded = tl;
    worded.scenes[0].words.push_back({0.1, 0.4, "hello"});
    EXPECT_NE(render_cache_key(worded, 0, plan, false), a);

    auto captioned = tl;
    captioned.captions = timeline::CaptionTrack{};
    captioned.captions->cues.push_back({0, 1, "hello", {}});
    // Captions are drawn on the final's pieces, after segments and transitions are made, so a
    // changed caption must not make any of those render again.
    EXPECT_EQ(render_cache_key(captioned, 0, plan, false), a);
    EXPECT_EQ(transition_cache_key(captioned, 1, plan, false), tr);

    // The last argument enters both keys, so files made under one value are never taken for those
    // of the other.
    EXPECT_NE(render_cache_key(tl, 0, plan, true), a);
    EXPECT_NE(transition_cache_key(tl, 1, plan, true), tr);
}

TEST(TransitionGraphs, InputChainsKindAndClosingChain) {
    TransitionValues v;
    // The values belong together: 12 frames at 30 fps are 0.4 s, the last index is 12 - 1 = 11 and
    // the half is 6. The graph builder is handed them ready made, so a caller must keep them in
    // step.
    v.n = 12;
    v.a_len = 60;
    v.W = 1080;
    v.H = 1920;
    v.fps = 30;
    v.dur = 0.4;
    v.last = 11;
    v.half = 6;
    v.stem = "tr1";
    std::vector<CommandFile> files;
    const std::string graph = transition_graph(TransitionKind::dissolve, v, files);
    // The outgoing scene gives its last 12 frames, 60 - 12 = 48 being the first of them, and the
    // incoming one its first 12.
    EXPECT_EQ(graph.rfind("[0:v]trim=start_frame=48,setpts=PTS-STARTPTS,scale=in_range=auto:out_range=tv,", 0), 0u);
    EXPECT_NE(graph.find(";\n[1:v]trim=end_frame=12,"), std::string::npos);
    // The mask is one flat grey per frame, so it is computed at 16x16 and enlarged, as geq works
    // pixel by pixel. The position is taken at mid-frame, (N + 0.5) / 12, which makes the curve
    // symmetric: frame 5 gives about 107 of 255 and frame 6 about 148. The source lasts 0.5 s,
    // longer than the 0.4 s it has to cover.
    EXPECT_NE(graph.find("color=c=black:s=16x16:r=30:d=0.5,format=gray,geq=lum='st(0,(N+0.5)/12);255*if(lt(ld(0),"
                         "0.5),2*ld(0)*ld(0),1-2*pow(1-ld(0),2))',scale=1080:1920:flags=fast_bilinear[dxm]"),
              std::string::npos)
        << graph;
    // The last frame is repeated up to 12 times and the result cut at 12, so the clip has its
    // exact length even when the filters before it come out some frames short.
    EXPECT_NE(graph.find(";\n[x]tpad=stop_mode=clone:stop=12,trim=end_frame=12,setpts=PTS-STARTPTS,"),
              std::string::npos);
    EXPECT_TRUE(files.empty());

    const std::string fade = transition_graph(TransitionKind::fadeBlack, v, files);
    EXPECT_NE(fade.find("[a][b]xfade=transition=fadeblack:duration=0.4:offset=0[x]"), std::string::npos);
    // A cut has no picture of its own here and falls back to a plain fade, so the graph is still
    // valid.
    const std::string cut = transition_graph(TransitionKind::cut, v, files);
    EXPECT_NE(cut.find("xfade=transition=fade:"), std::string::npos);
    const std::string bloom = transition_graph(TransitionKind::bloom, v, files);
    // The glow is worked out at a quarter of the size, 1080 / 4 by 1920 / 4.
    EXPECT_NE(bloom.find("[bx2]scale=270:480:flags=bilinear"), std::string::npos) << bloom;
    const std::string flash = transition_graph(TransitionKind::flash, v, files);
    // A flash does not mix the scenes: the first six frames come from the outgoing one and the
    // rest from the incoming one, changing over at the half.
    EXPECT_NE(flash.find("[a]trim=end_frame=6,setpts=PTS-STARTPTS[a1];[b]trim=start_frame=6,"), std::string::npos);
    EXPECT_TRUE(files.empty());

    // An outgoing scene shorter than the clip starts at its first frame.
    v.a_len = 5;
    // 5 - 12 would be negative, so the start is held at 0.
    const std::string short_a = transition_graph(TransitionKind::dissolve, v, files);
    EXPECT_EQ(short_a.rfind("[0:v]trim=start_frame=0,", 0), 0u);
}

// Every kind reads [a] and [b] once each and hands [x] to the closing chain, and the command
// scripts it writes are the ones its graph names.
TEST(TransitionGraphs, EveryKindJoinsTheInputsToTheClosingChain) {
    TransitionValues v;
    v.n = 6;
    v.a_len = 30;
    v.W = 108;
    v.H = 192;
    v.fps = 25;
    v.dur = 0.24;
    v.last = 5;
    v.half = 3;
    v.stem = "tr3";
    // Counts the exact text with its brackets, so "[a]" does not match a label such as "[a1]".
    const auto count = [](const std::string& text, std::string_view what) {
        std::size_t found = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
        return found;
    };
    // The kinds are reached by number, 0 to 21; a kind added after them is not covered until this
    // bound is raised.
    for (int k = 0; k < 22; ++k) {
        const auto kind = static_cast<TransitionKind>(k);
        std::vector<CommandFile> files;
        const std::string graph = transition_graph(kind, v, files);
        const std::string name(timeline::transition_kind_name(kind));
        EXPECT_EQ(count(graph, "[a]"), 2u) << name;  // written once by its input chain, read once
        EXPECT_EQ(count(graph, "[b]"), 2u) << name;
        EXPECT_EQ(count(graph, "[x]"), 2u) << name;
        EXPECT_EQ(count(graph, "[out]"), 1u) << name;
        // With the name check below, this ties the two sides together: no script is written that
        // the graph doesn't read, and the graph names none that wasn't written.
        EXPECT_EQ(count(graph, "sendcmd=f="), files.size()) << name;
        for (const auto& [file, text] : files) {
            // The stem starts every script's name, so transitions with different stems can keep
            // their scripts in one folder.
            EXPECT_EQ(file.rfind("tr3_", 0), 0u) << name;
            EXPECT_NE(graph.find("sendcmd=f=" + file + ","), std::string::npos) << name << " " << file;
            EXPECT_FALSE(text.empty()) << name << " " << file;
        }
    }
}

// A render asks for room before it starts: a longer video or a higher bitrate needs more, and a
// disk without that room refuses with how much is needed and how much is free.
TEST(RenderSpace, TheNeedFollowsLengthAndBitrateAndAFullDiskRefusesWithBothFigures) {
    auto short_plan = scene_frame_plan(timeline_of({colour_scene("a", 6.0)}), 1.0);
    auto long_plan = scene_frame_plan(timeline_of({colour_scene("a", 60.0), colour_scene("b", 60.0)}), 1.0);
    RenderOptions quality;
    RenderOptions rate;
    rate.video_kbps = 20'000;
    // Each comparison changes one thing: first the length with the same options, then the bitrate
    // with the same plan.
    EXPECT_LT(render_space_needed(short_plan, quality), render_space_needed(long_plan, quality));
    EXPECT_LT(render_space_needed(long_plan, quality), render_space_needed(long_plan, rate));
    // Two minutes at 20 Mbit/s are 300 MB of final file alone, as much again of segments and as
    // much again of the final's pieces.
    EXPECT_GT(render_space_needed(long_plan, rate), 900'000'000u);

    auto here = std::filesystem::temp_directory_path();
    EXPECT_TRUE(check_render_space(here, 1));
    // 2^60 bytes is more than a disk here can have free. Divided by 10^9 it is the 1152921504.6 GB
    // in the message, so the figures are decimal gigabytes.
    auto refused = check_render_space(here, std::uint64_t{1} << 60);
    ASSERT_FALSE(refused);
    auto text = refused.error().display();
    // The free space differs from one machine to the next, so the text is checked only before and
    // after that figure.
    EXPECT_EQ(text.rfind("Not enough disk space to render this video: it needs about 1152921504.6 GB and ", 0), 0u)
        << text;
    EXPECT_NE(text.find(" is free in " + here.string() +
                        ". Free up some space (e.g. delete old videos) and try "
                        "again."),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace qb::render::plan_test
