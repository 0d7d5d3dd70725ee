// The edit style table and its texts, the option checks, the cost estimate, the stale rule of an
// options change, the rotation of a probe report and the parts of the ingest's ffmpeg runs.
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/commands.hpp"
#include "autoedit/ingest.hpp"
#include "autoedit/presets.hpp"
#include "styles/styles.hpp"
#include "support/temp_dir.hpp"

namespace qb::autoedit {
namespace {

using nlohmann::json;

TEST(EditStylePresets, TheTableKeepsItsOrderAndEveryStyleNamesABuiltInEditingStyle) {
    auto presets = edit_style_presets();
    std::vector<std::string> expected = {
        "energetic-brastel", "calm-premium", "educational-clean", "storytelling-cinematic",
        "podcast-minimal",   "promo-bold",   "tech-modern"};
    EXPECT_EQ(edit_style_ids(), expected);
    ASSERT_EQ(presets.size(), expected.size());
    for (const auto& p : presets) {
        EXPECT_TRUE(styles::is_builtin_style_id(p.production_style_id)) << p.id << " names " << p.production_style_id;
        ASSERT_FALSE(p.zoom_levels.empty()) << p.id;
        EXPECT_EQ(p.zoom_levels.front(), 1.0) << p.id;
        EXPECT_FALSE(p.transition_kinds.empty()) << p.id;
        EXPECT_EQ(p.broll_per_min, 40) << p.id;
    }
}

TEST(EditStylePresets, PodcastMinimalHasNoTopicTransitionsMusicOrHeadTitles) {
    auto p = find_edit_style("podcast-minimal");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->transition_spacing_sec, 0);
    EXPECT_EQ(p->music_mood, "none");
    EXPECT_TRUE(p->music_brief.empty());
    EXPECT_EQ(p->behind_titles, 0u);
    EXPECT_EQ(p->punch_word_spacing_sec, 120);
}

TEST(EditStylePresets, LookupsAreExactAndFallBackToTheEducationalStyle) {
    EXPECT_FALSE(find_edit_style("auto"));
    EXPECT_FALSE(find_edit_style("Calm-premium"));
    EXPECT_TRUE(find_edit_style("calm-premium"));
    EXPECT_EQ(edit_style_or_default("auto").id, "educational-clean");
    EXPECT_EQ(edit_style_or_default("promo-bold").id, "promo-bold");
    // Shared looks, distinct styles.
    auto energetic = *find_edit_style("energetic-brastel");
    auto promo = *find_edit_style("promo-bold");
    EXPECT_EQ(energetic.production_style_id, promo.production_style_id);
    EXPECT_NE(energetic.transition_kinds.front(), promo.transition_kinds.front());
}

TEST(EditStylePresets, TheCatalogueHasOneLinePerStyleInThePromptsFormat) {
    EXPECT_EQ(format_style_preset_line(*find_edit_style("educational-clean")),
              "- educational-clean \u2014 fits: explains a topic, steps, numbers, how-to, tutorials; medium pace. avg "
              "shot 1.4s, cut pauses >0.35s (keep 0.12s), punch-in 110\u2013115%, captions \u22644 words, graphics: "
              "one every 7.5\u201310.5s (\u226415/min), punch-word zoom every ~60.0s, topic transition at most every "
              "9s, B-roll \u226440/min, SFX \u226418/min, music curious");
    auto text = describe_edit_styles();
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
    auto last_line = text.substr(text.rfind('\n') + 1);
    EXPECT_EQ(last_line.rfind("- tech-modern \u2014 fits: ", 0), 0u) << last_line;
    auto podcast = format_style_preset_line(*find_edit_style("podcast-minimal"));
    EXPECT_NE(podcast.find("topic transition at most every 0s"), std::string::npos);
    EXPECT_TRUE(podcast.ends_with("music none")) << podcast;
}

TEST(EditStylePresets, TheStyleListHasTheAutomaticEntryFirstAndEightEntries) {
    auto list = autoedit_style_list();
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0]["id"], "auto");
    EXPECT_EQ(list[0]["name"], "Automatic (based on the video)");
    EXPECT_EQ(list[7], json({{"description", std::string(find_edit_style("tech-modern")->description)},
                             {"id", "tech-modern"},
                             {"name", "Modern tech"}}));
    EXPECT_EQ(list[1].dump().substr(0, 16), "{\"description\":\"");
}

TEST(AutoeditOptionsCheck, TheFirstBrokenRuleIsNamed) {
    struct Case {
        std::function<void(AutoEditOptions&)> change;
        std::optional<std::string> sentence;
    };
    std::string long_text;
    for (int k = 0; k < 4000; ++k) long_text += "\xC3\xA9";  // 4000 characters, 8000 bytes
    std::vector<Case> cases = {
        {[](AutoEditOptions&) {}, std::nullopt},
        {[](AutoEditOptions& o) { o.aspect = "2:3"; }, "Unknown aspect ratio: 2:3"},
        {[](AutoEditOptions& o) { o.aspect = "source"; }, std::nullopt},
        {[](AutoEditOptions& o) { o.style = "Calm-premium"; }, "Unknown edit style: Calm-premium"},
        {[](AutoEditOptions& o) { o.style = "tech-modern"; }, std::nullopt},
        {[](AutoEditOptions& o) { o.background = "sky"; }, "Unknown background option: sky"},
        {[](AutoEditOptions& o) { o.target_sec = 4.9; }, "Target length must be 5 s to 60 min."},
        {[](AutoEditOptions& o) { o.target_sec = 3600; }, std::nullopt},
        {[](AutoEditOptions& o) { o.target_sec = 3600.5; }, "Target length must be 5 s to 60 min."},
        {[](AutoEditOptions& o) { o.target_sec = std::nan(""); }, "Target length must be 5 s to 60 min."},
        {[&](AutoEditOptions& o) { o.instructions = long_text; }, std::nullopt},
        {[&](AutoEditOptions& o) { o.instructions = long_text + "x"; },
         "Instructions are too long (max 4000 characters)."},
        {[](AutoEditOptions& o) {
             o.aspect = "2:3";
             o.style = "nope";
         },
         "Unknown aspect ratio: 2:3"},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        auto options = default_autoedit_options();
        cases[k].change(options);
        EXPECT_EQ(validate_autoedit_options(options), cases[k].sentence) << "case " << k;
    }
}

// The price adds up the jobs a run submits, each in whole credits of at least one: a chunk of
// transcription at 0.22 USD an hour and the plan's text call (its fixed part at the low end), and
// with music and B-roll the music choice and the footage checks, which are charged only when
// something is found: none at the low end, one per 20 s in a typical run, one per 10 s at the
// high end. The speech clean-up is made on this computer and costs nothing; signed out, nothing
// is charged. Wherever the options fix what runs, the high end stays within twice the figure
// to expect.
TEST(AutoeditEstimate, AddsUpTheJobsARunSubmitsInWholeCredits) {
    struct Case {
        double duration;
        std::function<void(AutoEditOptions&)> change;
        std::optional<SourceRange> range;
        CostBasis basis;
        double usd_min;
        double usd_expected;
        double usd_max;
    };
    const auto none = [](AutoEditOptions&) {};
    const auto plain = [](AutoEditOptions& o) {
        o.music = false;
        o.broll = false;
    };
    const std::vector<Case> cases = {
        // 60 s: 1 credit of transcription, the plan 3 to 4 credits (0.0371 USD), the music
        // choice 3, and three footage checks of 3 in a typical run, six at the most.
        {60, none, std::nullopt, {}, 0.028, 0.17, 0.275},
        // The clean-up changes nothing.
        {60, [](AutoEditOptions& o) { o.clean_audio = false; }, std::nullopt, {}, 0.028, 0.17, 0.275},
        {60, plain, std::nullopt, {}, 0.028, 0.05, 0.065},
        {60, [](AutoEditOptions& o) { o.broll = false; }, std::nullopt, {}, 0.028, 0.08, 0.095},
        // An hour: six chunks of 4 credits; the plan of 9,000 words is 0.515 USD, 52 credits.
        {3600, plain, std::nullopt, {}, 0.189, 0.76, 0.988},
        // With B-roll, 180 footage checks in a typical run and 360 at the most.
        {3600, none, std::nullopt, {}, 0.189, 6.19, 11.818},
        // An end before the start leaves no words, and still a transcription and a plan.
        {60, plain, SourceRange{30, 10}, {}, 0.028, 0.04, 0.052},
        // The range is clamped to the source before it is measured.
        {60, plain, SourceRange{-5, 500}, {}, 0.028, 0.05, 0.065},
        // A short clip: one check in a typical run, two at the most.
        {15, none, std::nullopt, {}, 0.028, 0.11, 0.155},
        // A credit worth more makes every job cost one credit.
        {60, plain, std::nullopt, {true, 0.05}, 0.07, 0.1, 0.13},
        // Signed out, everything is made on this computer.
        {60, none, std::nullopt, {false, 0.01}, 0, 0, 0},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        auto options = default_autoedit_options();
        cases[k].change(options);
        auto estimate = estimate_autoedit_cost(cases[k].duration, options, cases[k].range, cases[k].basis);
        EXPECT_DOUBLE_EQ(estimate.usd_min, cases[k].usd_min) << "case " << k;
        EXPECT_DOUBLE_EQ(estimate.usd_expected, cases[k].usd_expected) << "case " << k;
        EXPECT_DOUBLE_EQ(estimate.usd_max, cases[k].usd_max) << "case " << k;
        EXPECT_LE(estimate.usd_min, estimate.usd_expected) << "case " << k;
        EXPECT_LE(estimate.usd_max, 2 * estimate.usd_expected) << "case " << k;
    }
}

TEST(AutoeditStaleRule, TheEarliestStepOfEveryChangedGroupIsMarked) {
    struct Case {
        std::function<void(AutoEditOptions&)> change;
        std::optional<std::string_view> step;
    };
    std::vector<Case> cases = {
        {[](AutoEditOptions&) {}, std::nullopt},
        {[](AutoEditOptions& o) { o.background = "blur"; }, std::nullopt},
        {[](AutoEditOptions& o) { o.background_prompt = "beach"; }, std::nullopt},
        {[](AutoEditOptions& o) { o.language = "cs"; }, "transcribe"},
        {[](AutoEditOptions& o) { o.clean_audio = false; }, "clean_audio"},
        // Language and clean-up together: the clean-up comes first in the step order.
        {[](AutoEditOptions& o) {
             o.language = "cs";
             o.clean_audio = false;
         },
         "clean_audio"},
        {[](AutoEditOptions& o) {
             o.language = "cs";
             o.captions = false;
         },
         "transcribe"},
        {[](AutoEditOptions& o) { o.music = false; }, "plan"},
        {[](AutoEditOptions& o) { o.target_sec = 30; }, "plan"},
        {[](AutoEditOptions& o) { o.instructions = ""; }, "plan"},
        {[](AutoEditOptions& o) { o.captions = false; }, "build"},
        {[](AutoEditOptions& o) {
             o.captions = false;
             o.aspect = "1:1";
         },
         "plan"},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        auto stored = default_autoedit_options();
        auto wanted = stored;
        cases[k].change(wanted);
        EXPECT_EQ(stale_step_for_options(stored, wanted), cases[k].step) << "case " << k;
    }
}

TEST(VideoRotation, DisplayMatrixFirstThenTheRotateTag) {
    struct Case {
        std::string report;
        int rotation;
    };
    auto video = [](const std::string& extra) {
        return R"({"streams":[{"codec_type":"audio","side_data_list":[{"rotation":90}]},{"codec_type":"video")" +
               extra + "}]}";
    };
    std::vector<Case> cases = {
        {video(R"(,"side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}])"), 270},
        {video(R"(,"side_data_list":[{"x":1},{"rotation":90.6}])"), 91},
        {video(R"(,"side_data_list":[{"rotation":450}])"), 90},
        {video(R"(,"side_data_list":[{"rotation":180}],"tags":{"rotate":"90"})"), 180},
        {video(R"(,"tags":{"rotate":"90"})"), 90},
        {video(R"(,"tags":{"rotate":"-90"})"), 270},
        {video(R"(,"tags":{"rotate":"+90"})"), 90},
        {video(R"(,"tags":{"rotate":"abc"})"), 0},
        {video(R"(,"tags":{"rotate":"+"})"), 0},
        {video(R"(,"tags":{"rotate":"99999999999"})"), 0},
        {video(R"(,"side_data_list":[],"tags":{"rotate":"270"})"), 270},
        {video(""), 0},
        {R"({"streams":[{"codec_type":"audio"}]})", 0},
        {"not json", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(read_video_rotation(c.report), c.rotation) << c.report;
}

TEST(IngestRuns, FailureTextIsTheLastThreeNonBlankErrorLines) {
    EXPECT_EQ(cancellable_failure_message("x\na\nb\n\nc\n\n"), "FFmpeg failed: a | b | c");
    EXPECT_EQ(cancellable_failure_message("only\r\n"), "FFmpeg failed: only");
}

TEST(IngestRuns, ProxyArgumentsFollowTheEncoder) {
    auto args = proxy_encode_args("scale=-2:540", "/p/proxy.mp4", "h264_amf");
    std::vector<std::string> expected = {
        "-map", "0:v:0",    "-an",       "-vf",        "scale=-2:540,fps=30,format=nv12",
        "-c:v", "h264_amf", "-quality",  "speed",      "-rc",
        "cqp",  "-qp_i",    "28",        "-qp_p",      "30",
        "-g",   "30",       "-movflags", "+faststart", "/p/proxy.mp4"};
    EXPECT_EQ(args, expected);
    auto unknown = proxy_encode_args("scale=540:-2", "/p/proxy.mp4", "hevc_nvenc");
    EXPECT_EQ(std::vector<std::string>(unknown.begin() + 5, unknown.begin() + 11),
              (std::vector<std::string>{"-c:v", "libx264", "-preset", "veryfast", "-crf", "28"}));
    std::vector<std::string> seek;
    seek_input_args(seek, 12, 83.5, "/v/talk.mp4");
    EXPECT_EQ(seek, (std::vector<std::string>{"-ss", "12.000", "-t", "83.500", "-i", "file:/v/talk.mp4"}));
}

TEST(IngestRuns, TheStampNamesPathRangeSizeAndModificationTime) {
    test::TempDir dir;
    auto file = dir.path() / "a.mp4";
    std::ofstream(file) << "12345";
    auto stamp = ingest_stamp_text(file, 0, 60);
    EXPECT_EQ(stamp.rfind(file.string() + "|0.000|60.000|5|", 0), 0u) << stamp;
    std::ofstream(file) << "1234567";
    EXPECT_NE(ingest_stamp_text(file, 0, 60), stamp);
}

}  // namespace
}  // namespace qb::autoedit
