// The whole timeline build of four recorded talks compared byte for byte with their expected
// files (QB_REBASELINE=1 writes them anew; review the diff before committing), the text behind
// the head with and without person mattes, and the edge cases of each placement rule.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/build/timeline_build.hpp"
#include "autoedit/build/timeline_fixture.hpp"
#include "sound/sound.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::autoedit::build {
namespace {

std::string tb_replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The summary, the matte requests and the pretty timeline, with the sound folder named $SOUNDS.
std::string tb_render(const BuildResult& result, const TbSounds& sounds) {
    std::string text = result.summary + "\n";
    for (const auto& r : result.matte_requests) text += fmt::format("matte {} {}\n", r.start, r.end);
    text += timeline::serialize_timeline_pretty(result.timeline).value() + "\n";
    return tb_replace_all(text, sounds.dir.path().string(), "$SOUNDS");
}

void tb_check_golden(const std::string& name) {
    TbSounds sounds;
    const auto spec = nlohmann::json::parse(tb_read(tb_fixtures() / "build" / (name + ".json")));
    const BuildInput input = tb_input(spec, sounds);
    auto first = build_autoedit_timeline(input);
    ASSERT_TRUE(first) << first.error().message();
    auto second = build_autoedit_timeline(input);
    ASSERT_TRUE(second);
    const std::string text = tb_render(*first, sounds);
    EXPECT_EQ(tb_render(*second, sounds), text) << "a second run differs";
    const auto path = tb_fixtures() / "build" / (name + ".expected.txt");
    if (const char* re = std::getenv("QB_REBASELINE"); re && std::string(re) == "1") {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(text, tb_read(path)) << "differs from " << path;
}

TEST(TimelineBuildGolden, PortraitWithFaceTrack) { tb_check_golden("timeline_portrait_face"); }
TEST(TimelineBuildGolden, WideWithoutCaptions) { tb_check_golden("timeline_wide_plain"); }
TEST(TimelineBuildGolden, CzechSourceAspectWithSplitBroll) { tb_check_golden("timeline_czech"); }
TEST(TimelineBuildGolden, BlackAndWhiteWithMusic) { tb_check_golden("timeline_mono_music"); }

TEST(TimelineBuild, NothingKeptFails) {
    TbSounds sounds;
    auto spec = nlohmann::json::parse(tb_read(tb_fixtures() / "build" / "timeline_wide_plain.json"));
    spec["plan"]["keep"] = nlohmann::json::array();
    auto result = build_autoedit_timeline(tb_input(spec, sounds));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "No words left after cutting \xE2\x80\x93 check the instructions or the recording.");
}

TEST(TimelineBuild, FormatRules) {
    EXPECT_EQ(output_frame_rate(29.97), 30u);
    EXPECT_EQ(output_frame_rate(23.976), 24u);
    EXPECT_EQ(output_frame_rate(25.0), 25u);
    EXPECT_EQ(output_frame_rate(50.0), 30u);
    EXPECT_EQ(output_frame_rate(27.0), 30u);
    EXPECT_EQ(output_frame_rate(20.0), 30u);
    EXPECT_EQ(output_size_for_aspect("source", 0, 0), (std::pair<std::uint32_t, std::uint32_t>{1080, 1920}));

    EditStylePreset preset = edit_style_or_default("educational-clean");
    preset.grade_contrast = 1.28;
    preset.grade_saturation = 0.8;
    preset.grade_temperature = 0.1;
    const auto mono = autoedit_grade(preset, true);
    EXPECT_DOUBLE_EQ(mono.contrast, 1.3);
    EXPECT_DOUBLE_EQ(mono.saturation, 1.0);
    EXPECT_DOUBLE_EQ(mono.temperature, 0.0);
    const auto colour = autoedit_grade(preset, false);
    EXPECT_DOUBLE_EQ(colour.contrast, 1.28);
    EXPECT_DOUBLE_EQ(colour.saturation, 0.8);
}

TEST(TimelineBuild, CaptionStyleFollowsTheFrame) {
    const auto a = edit_style_or_default("energetic-brastel");
    const auto b = edit_style_or_default("tech-modern");
    EXPECT_EQ(autoedit_caption_style(a, 1080, 1920), autoedit_caption_style(b, 1080, 1920));
    EXPECT_EQ(autoedit_caption_style(a, 1080, 1920).preset, "pro:ad");
    EXPECT_NE(autoedit_caption_style(a, 1080, 1920).size, autoedit_caption_style(a, 1920, 1080).size);
}

// ---- Text behind the head

// The portrait fixture with a kinetic beat that the layout turns into "behind".
struct BehindCase {
    TbSounds sounds;
    BuildInput input;
    BehindCase() {
        auto spec = nlohmann::json::parse(tb_read(tb_fixtures() / "build" / "timeline_portrait_face.json"));
        input = tb_input(spec, sounds);
    }
};

bool tb_has_layout(const timeline::Timeline& tl, std::string_view layout) {
    for (const auto& scene : tl.scenes) {
        for (const auto& g : scene.graphics) {
            const auto* c = std::get_if<timeline::GraphicKindComponent>(&g.kind);
            if (!c || c->name != "talkType") continue;
            const auto& props = c->props.get();
            if (props.value("layout", "") == layout) return true;
            for (const auto& beat : props.value("beats", nlohmann::json::array()))
                if (beat.value("layout", "") == layout) return true;
        }
    }
    return false;
}

TEST(TimelineBuild, BehindTheHeadAsksForMattesThenUsesThem) {
    BehindCase c;
    auto first = build_autoedit_timeline(c.input);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_FALSE(first->matte_requests.empty()) << "the fixture's closing beat should stand behind the head";
    EXPECT_FALSE(tb_has_layout(first->timeline, "behind"));
    EXPECT_TRUE(tb_has_layout(first->timeline, "stack"));
    for (std::size_t k = 1; k < first->matte_requests.size(); ++k)
        EXPECT_GT(first->matte_requests[k].start, first->matte_requests[k - 1].end + 0.3);

    // One matte file per requested span (the build only needs it to exist).
    test::TempDir dir;
    for (std::size_t k = 0; k < first->matte_requests.size(); ++k) {
        const auto path = dir.path() / fmt::format("matte{}.mp4", k);
        std::ofstream(path, std::ios::binary) << "matte";
        // A thin figure low in the frame: every word of the title has room above and beside it.
        c.input.mattes.push_back({true, 0.6, path.string(), first->matte_requests[k].start,
                                  first->matte_requests[k].end, tb_person_outline(0.6, 0.5, 0.004)});
    }
    auto second = build_autoedit_timeline(c.input);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_TRUE(tb_has_layout(second->timeline, "behind"));
    bool matte_layer = false;
    bool head_top = false;
    for (const auto& scene : second->timeline.scenes) {
        for (const auto& layer : scene.layers) {
            if (!layer.subject_matte) continue;
            matte_layer = true;
            EXPECT_FALSE(layer.behind_subject);
            const auto& source = std::get<timeline::LayerSourceVideo>(layer.source);
            EXPECT_LE(layer.subject_matte_offset, source.in_sec + 0.021);
        }
        for (const auto& g : scene.graphics) {
            const auto* comp = std::get_if<timeline::GraphicKindComponent>(&g.kind);
            if (comp && comp->props.get().value("layout", "") == "behind") {
                head_top = comp->props.get().contains("headTop");
                EXPECT_EQ(comp->props.get().value("behindSubject", false), true);
            }
        }
    }
    EXPECT_TRUE(matte_layer);
    EXPECT_TRUE(head_top);

    // A folder where the matte should be is no matte: back to the stack.
    for (auto& m : c.input.mattes) m.path = dir.path().string();
    auto third = build_autoedit_timeline(c.input);
    ASSERT_TRUE(third);
    EXPECT_FALSE(tb_has_layout(third->timeline, "behind"));
}

// The mattes for the requests of the first build, each showing `outline` from `head_top` down
// (a head top of -1 leaves them without a person).
std::vector<PersonMatte> tb_mattes_for(const BuildResult& first, const test::TempDir& dir, double head_top,
                                       const std::vector<PersonRow>& outline) {
    std::vector<PersonMatte> mattes;
    for (std::size_t k = 0; k < first.matte_requests.size(); ++k) {
        const auto path = dir.path() / fmt::format("matte{}.mp4", k);
        std::ofstream(path, std::ios::binary) << "matte";
        mattes.push_back({head_top >= 0.0, std::max(head_top, 0.0), path.string(), first.matte_requests[k].start,
                          first.matte_requests[k].end, head_top >= 0.0 ? outline : std::vector<PersonRow>{}});
    }
    return mattes;
}

// The fixture's speaker seen so close that the head fills most of the frame's width, with
// little room above it: the words of a title behind the head would show as fragments beside
// it, so the builder gives the beat its next layout. A matte that finds no one, or one whose
// outline was never measured, does the same.
TEST(TimelineBuild, AHeadFillingTheFrameKeepsTheTitleFromBehindIt) {
    BehindCase c;
    auto first = build_autoedit_timeline(c.input);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_FALSE(first->matte_requests.empty());
    test::TempDir dir;
    struct Case {
        const char* name;
        double head_top;
        std::vector<PersonRow> outline;
        bool behind;
    };
    const std::vector<Case> cases = {
        {"thin figure low in the frame", 0.6, tb_person_outline(0.6, 0.5, 0.004), true},
        {"head 0.18 of the source wide, 0.74 of the frame", 0.12, tb_person_outline(0.12, 0.5, 0.18), false},
        {"no headroom", 0.01, tb_person_outline(0.01, 0.5, 0.1), false},
        {"matte without a person", -1.0, {}, false},
        {"outline not measured", 0.45, {}, false},
    };
    for (const Case& k : cases) {
        c.input.mattes = tb_mattes_for(*first, dir, k.head_top, k.outline);
        auto second = build_autoedit_timeline(c.input);
        ASSERT_TRUE(second) << k.name << ": " << second.error().message();
        EXPECT_EQ(tb_has_layout(second->timeline, "behind"), k.behind) << k.name;
        EXPECT_EQ(second->matte_requests, first->matte_requests) << k.name;
    }
}

// Footage without a face (city shots, a screen recording): no title goes behind anyone, and no
// matte is asked for, so the build step does no matte work; mattes handed over all the same
// change nothing.
TEST(TimelineBuild, FootageWithoutAFaceGetsNoTitleBehindAndAsksForNoMatte) {
    BehindCase c;
    c.input.face_track.reset();
    auto first = build_autoedit_timeline(c.input);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(first->matte_requests.empty());
    EXPECT_FALSE(tb_has_layout(first->timeline, "behind"));
    test::TempDir dir;
    const auto path = dir.path() / "matte.mp4";
    std::ofstream(path, std::ios::binary) << "matte";
    c.input.mattes = {{true, 0.45, path.string(), 0.0, 1000.0, tb_person_outline(0.45, 0.5, 0.03)}};
    auto second = build_autoedit_timeline(c.input);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_TRUE(second->matte_requests.empty());
    EXPECT_FALSE(tb_has_layout(second->timeline, "behind"));
}

// The title's letters as the component lays them out in an upright 1080 x 1920 frame cut from
// a 1920 x 1080 source at zoom 1.3, against heads of several sizes: how much of each word stays
// in sight beside and above the head.
TEST(BehindTitle, EachWordsLettersInSightOfTheHead) {
    const FrameSizes sizes{1920, 1080, 1080, 1920};
    const timeline::CameraKey key{0.0, 1.3, 0.5, 0.5};
    // The output row y shows source row 0.115 + 0.769 y; the output shows 0.243 of the source width.
    const auto source_y = [](double y) { return 0.5 - 0.5 / 1.3 + y / 1.3; };
    const auto source_w = [](double w) { return w * (1080.0 * 1080.0 / 1920.0 / 1920.0) / 1.3; };
    const auto words_of = [](std::vector<std::pair<std::string, std::string>> texts) {
        std::vector<KineticWord> words;
        for (auto& [text, role] : texts) words.push_back({text, role, 0, 0.0, 0.0});
        return words;
    };
    struct Case {
        const char* name;
        std::vector<KineticWord> words;
        double head_top;  // output fraction
        double head_w;    // output fraction
        bool legible;
    };
    const std::vector<Case> cases = {
        {"one word over a head a fifth of the frame wide", words_of({{"Roasting", "lead"}}), 0.3, 0.2, true},
        {"one word over a head 0.6 of the frame wide", words_of({{"Roasting", "lead"}}), 0.3, 0.6, true},
        {"a sentence in lines across a head 0.6 wide",
         words_of({{"Roasting", "lead"},
                   {"coffee", "serif"},
                   {"at", "lead"},
                   {"home", "lead"},
                   {"is", "lead"},
                   {"simple.", "lead"}}),
         0.3, 0.6, false},
        {"no headroom", words_of({{"You", "lead"}, {"have", "lead"}, {"successfully", "serif"}, {"installed", "lead"}}),
         0.0, 0.5, false},
    };
    for (const Case& k : cases) {
        const auto letters = behind_title_letters(k.words, k.head_top, sizes.out_w, sizes.out_h);
        ASSERT_FALSE(letters.empty()) << k.name;
        for (const TitleLetter& l : letters) {
            // Inside the block: between the margins, from 0.05 above the head top over 0.26 of
            // the height.
            // (The fitter lets a line pass its box by a pixel, as the page's does.)
            EXPECT_GE(l.left, 83.0 / 1080.0) << k.name;
            EXPECT_LE(l.right, 1.0 - 83.0 / 1080.0) << k.name;
            EXPECT_GE(l.top, std::max(0.04, k.head_top - 0.05)) << k.name;
            EXPECT_LE(l.bottom, std::max(0.04, k.head_top - 0.05) + 0.26 + 1e-6) << k.name;
        }
        const auto rows = tb_person_outline(source_y(k.head_top), 0.5, source_w(k.head_w));
        const auto seen = behind_title_words_seen(k.words, letters, rows, key, sizes);
        ASSERT_EQ(seen.size(), k.words.size());
        const double least = *std::min_element(seen.begin(), seen.end());
        EXPECT_EQ(least >= behind_word_legible, k.legible) << k.name << ": least " << least;
        // Without a person every letter is in sight.
        for (double f : behind_title_words_seen(k.words, letters, {}, key, sizes)) EXPECT_DOUBLE_EQ(f, 1.0);
    }
    // The outline seen through the camera: the head's edges land where the crop puts them.
    const auto rows = tb_person_outline(source_y(0.3), 0.5, source_w(0.6));
    const auto at_head = person_row_in_frame(rows, key, 0.35, sizes);
    ASSERT_TRUE(at_head);
    EXPECT_NEAR(at_head->left, 0.2, 0.01);
    EXPECT_NEAR(at_head->right, 0.8, 0.01);
    EXPECT_FALSE(person_row_in_frame(rows, key, 0.25, sizes));
    EXPECT_FALSE(person_row_in_frame(rows, key, 1.2, sizes));
}

// ---- Placement rules on a hand-made time line

// One segment per entry {outStart, duration}, ten words a segment spread evenly over it.
KeptEdit tb_edit(const std::vector<std::pair<double, double>>& segments) {
    KeptEdit edit;
    std::uint64_t word = 0;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const auto [start, duration] = segments[s];
        KeptSegment seg;
        seg.from_word = word;
        seg.to_word = word + 9;
        seg.src_start = start;
        seg.src_end = start + duration;
        seg.out_start = start;
        seg.out_duration = duration;
        edit.segments.push_back(seg);
        for (int k = 0; k < 10; ++k, ++word) {
            const double a = start + duration * k / 10.0;
            edit.slots[word] = {s, a, a + duration / 12.0};
        }
        edit.total = start + duration;
    }
    return edit;
}

std::vector<json::Any> tb_catalog() {
    std::vector<json::Any> out;
    for (const auto& c : nlohmann::json::parse(tb_read(tb_fixtures() / "build" / "catalog.json"))) out.push_back(c);
    return out;
}

TEST(OverlayPlacement, OnlyCutawaysListsAndCallsToActionWithoutCaptions) {
    const KeptEdit edit = tb_edit({{0.0, 20.0}});
    const auto catalog = tb_catalog();
    struct Row {
        std::string component;
        bool captions;
        bool placed;
    };
    for (const Row& row : std::vector<Row>{{"keywordSlam", false, false},
                                           {"checklist", true, true},
                                           {"listBuilder", true, true},
                                           {"mdkKinetic", true, true},
                                           {"ctaButton", true, false},
                                           {"ctaButton", false, true}}) {
        EditPlan plan;
        plan.graphics.push_back({2, std::nullopt, row.component, json::Any(nlohmann::json::object())});
        const auto placed = place_overlays(plan, edit, catalog, row.captions);
        EXPECT_EQ(placed.size(), row.placed ? 1u : 0u) << row.component << " captions " << row.captions;
    }
}

TEST(OverlayPlacement, LengthsAndCrowding) {
    const KeptEdit edit = tb_edit({{0.0, 30.0}});
    const auto catalog = tb_catalog();
    {  // a full-frame cutaway without an end word lasts 2.6 s, with a far one at most 2.8 s
        EditPlan plan;
        plan.graphics.push_back({2, std::nullopt, "mdkKinetic", json::Any(nlohmann::json::object())});
        auto placed = place_overlays(plan, edit, catalog, true);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_NEAR(placed[0].end - placed[0].start, 2.6, 1e-9);
        plan.graphics[0].to_word = 9;
        placed = place_overlays(plan, edit, catalog, true);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_NEAR(placed[0].end - placed[0].start, 2.8, 1e-9);
        EXPECT_TRUE(placed[0].full_frame);
    }
    {  // a cue 2 s after another cuts it back to end 0.15 s before the second starts
        const KeptEdit spread = tb_edit({{0.0, 20.0}});
        EditPlan plan;
        plan.graphics.push_back({1, std::nullopt, "checklist", json::Any(nlohmann::json::object())});
        plan.graphics.push_back({2, std::nullopt, "listBuilder", json::Any(nlohmann::json::object())});
        auto placed = place_overlays(plan, spread, catalog, true);
        ASSERT_EQ(placed.size(), 2u);
        EXPECT_NEAR(placed[0].end, placed[1].start - 0.15, 1e-9);
    }
    {  // one second later it keeps 1 s of its own
        const KeptEdit close = tb_edit({{0.0, 10.0}});
        EditPlan plan;
        plan.graphics.push_back({2, std::nullopt, "checklist", json::Any(nlohmann::json::object())});
        plan.graphics.push_back({3, std::nullopt, "listBuilder", json::Any(nlohmann::json::object())});
        auto placed = place_overlays(plan, close, catalog, true);
        ASSERT_FALSE(placed.empty());
        EXPECT_GE(placed[0].end - placed[0].start, 1.0 - 1e-9);
        EXPECT_LE(placed[0].end - placed[0].start, 1.0 + 1e-9);
    }
}

TEST(BrollPlacement, SnapsLengthsAndGaps) {
    struct Row {
        std::uint64_t from, to;
        double start, end;
    };
    // Segments at 0, 5 and 10 s; word k of a segment lies at its start + k x 0.5 s.
    const KeptEdit edit = tb_edit({{0.0, 5.0}, {5.0, 5.0}, {10.0, 10.0}});
    std::vector<OverlayPlacement> none;
    for (const Row& row : std::vector<Row>{
             {10, 10, 5.0, 5.0 + 5.0 / 12.0 + 0.15},  // at a segment start
             {3, 4, 1.5, 2.0 + 5.0 / 12.0 + 0.15},
             {20, 29, 10.0, 13.0},  // ten seconds of speech: at most 3 s
         }) {
        EditPlan plan;
        plan.broll.push_back({row.from, row.to, "q", "cutaway", "/b.mp4", std::nullopt});
        const auto placed = place_broll(plan, edit, none, true);
        ASSERT_EQ(placed.size(), 1u) << row.from;
        EXPECT_NEAR(placed[0].start, row.start, 1e-9) << row.from;
        EXPECT_NEAR(placed[0].end, row.end, 1e-9) << row.from;
        EXPECT_FALSE(placed[0].split);
    }
    {  // a cue 0.2 s into a segment starts at the segment
        KeptEdit shifted = edit;
        shifted.slots[10].out_start = 5.2;
        EditPlan plan;
        plan.broll.push_back({10, 11, "q", "split", "/b.mp4", std::nullopt});
        const auto placed = place_broll(plan, shifted, none, true);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_DOUBLE_EQ(placed[0].start, 5.0);
        EXPECT_TRUE(placed[0].split);
    }
    {  // one over a single short word lasts 0.5 s
        KeptEdit shifted = edit;
        shifted.slots[13].out_end = shifted.slots[13].out_start + 0.1;
        EditPlan plan;
        plan.broll.push_back({13, 13, "q", "cutaway", "/b.mp4", std::nullopt});
        const auto placed = place_broll(plan, shifted, none, true);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_NEAR(placed[0].end - placed[0].start, 0.5, 1e-9);
    }
    {                         // two clips 0.3 s apart become contiguous; an overlay under a clip goes
        KeptEdit gap = edit;  // the second clip's first word 0.3 s after the first clip's end
        gap.slots[23].out_start = 11.0 + 1.0 + 10.0 / 12.0 + 0.15 + 0.3;
        EditPlan plan;
        plan.broll.push_back({21, 22, "q", "cutaway", "/a.mp4", std::nullopt});
        plan.broll.push_back({23, 23, "q", "cutaway", "/b.mp4", std::nullopt});
        std::vector<OverlayPlacement> overlays(1);
        overlays[0].component = "checklist";
        overlays[0].start = 12.4;
        overlays[0].end = 14.0;
        const auto placed = place_broll(plan, gap, overlays, false);
        ASSERT_EQ(placed.size(), 2u);
        EXPECT_DOUBLE_EQ(placed[0].end, placed[1].start);
        EXPECT_TRUE(overlays.empty());
    }
    {  // a clip over a call to action is skipped; a clip without a file too
        EditPlan plan;
        plan.broll.push_back({21, 22, "q", "cutaway", "/a.mp4", std::nullopt});
        plan.broll.push_back({25, 26, "q", "cutaway", std::nullopt, std::nullopt});
        std::vector<OverlayPlacement> overlays(1);
        overlays[0].component = "ctaButton";
        overlays[0].start = 10.0;
        overlays[0].end = 12.0;
        EXPECT_TRUE(place_broll(plan, edit, overlays, false).empty());
        EXPECT_EQ(overlays.size(), 1u);
    }
}

// ---- Scenes

TEST(SceneGrouping, SectionsLengthsAndProtectedSpans) {
    KeptEdit edit = tb_edit({{0.0, 0.5}, {0.5, 3.0}, {3.5, 3.0}, {6.5, 4.0}, {10.5, 4.0}, {14.5, 6.0}});
    EXPECT_EQ(group_scenes(edit, {}, {}, {}).size(), 3u);  // cuts at 6.5 and 14.5
    edit.section_words = {10};                             // word 10 opens segment 1, 0.5 s in: no scene
    EXPECT_EQ(group_scenes(edit, {}, {}, {})[0].second, 2u);
    edit.section_words = {20};  // segment 2 starts 3.5 s in: a scene
    const auto groups = group_scenes(edit, {}, {}, {});
    ASSERT_GE(groups.size(), 2u);
    EXPECT_EQ(groups[1].first, 2u);
    edit.section_words.clear();
    std::vector<BrollPlacement> broll{{"/b.mp4", 6.0, 7.0, false}};  // covers the cut at 6.5
    const auto protected_groups = group_scenes(edit, {}, broll, {});
    EXPECT_EQ(protected_groups[0].second, 3u);
}

TEST(SceneBuild, TransitionsLengthenThePreviousScene) {
    KeptEdit edit = tb_edit({{0.0, 3.0}, {3.0, 3.0}});
    edit.section_words = {10};
    std::vector<Word> words(20);
    for (std::size_t k = 0; k < words.size(); ++k) {
        words[k].i = k;
        words[k].text = "word";
    }
    std::vector<Shot> shots(2);
    shots[0] = {0, 0.0, 3.0, 0.0, 1.0, {}, {{0.0, 1.0, 0.5, 0.5}}, std::nullopt, {}};
    shots[1] = {1, 0.0, 3.0, 3.0, 1.0, {}, {{0.0, 1.0, 0.5, 0.5}}, std::nullopt, {}};
    const EditStylePreset preset = edit_style_or_default("educational-clean");
    SceneInputs in;
    in.edit = &edit;
    in.words = words;
    in.shots = shots;
    in.preset = &preset;
    in.src_w = 1920, in.src_h = 1080, in.out_w = 1920, in.out_h = 1080;
    in.fps = 30.0;
    const SceneBuild built = build_scenes(in);
    ASSERT_EQ(built.scenes.size(), 2u);
    EXPECT_EQ(built.scenes[0].transition_in.kind, timeline::TransitionKind::cut);
    EXPECT_NE(built.scenes[1].transition_in.kind, timeline::TransitionKind::cut);
    EXPECT_NEAR(built.scenes[1].transition_in.duration, 0.4, 1e-9);
    EXPECT_NEAR(built.scenes[0].duration, 3.4, 1e-9);
    EXPECT_NEAR(built.scenes[0].layers.back().duration.value(), 3.4, 1e-9);
    EXPECT_EQ(built.transitions, 1u);
    ASSERT_EQ(built.transition_sounds.size(), 1u);
    EXPECT_EQ(built.scenes[0].note.value(),
              "AI edit: words 0\xE2\x80\x93"
              "9");
    EXPECT_EQ(built.scenes[1].words.size(), 10u);
}

TEST(SceneBuild, LayersPropsAndSafeRectangles) {
    const KeptEdit edit = tb_edit({{0.0, 8.0}});
    std::vector<Word> words(10);
    for (std::size_t k = 0; k < words.size(); ++k) {
        words[k].i = k;
        words[k].text = fmt::format("w{}", k);
    }
    // Three shots; the middle one lies under a cutaway clip, the last one too.
    std::vector<Shot> shots(3);
    shots[0] = {0, 0.0, 3.0, 0.0, 1.0, {}, {{0.0, 1.0, 0.5, 0.5}}, timeline::Rect{0.4, 0.2, 0.2, 0.2}, {}};
    shots[1] = {0, 3.0, 2.0, 3.0, 1.0, {}, {{0.0, 1.0, 0.5, 0.5}}, std::nullopt, {}};
    shots[2] = {0, 5.0, 3.0, 5.0, 1.0, {}, {{0.0, 1.0, 0.5, 0.5}}, std::nullopt, {}};
    const std::vector<BrollPlacement> broll{{"/b.mp4", 2.9, 8.0, false}};
    std::vector<OverlayPlacement> overlays(2);
    overlays[0].component = "checklist";
    overlays[0].props = nlohmann::json{
        {"atWord", 5}, {"items", {{{"atWord", 7}, {"text", "in"}}, {{"atWord", 57}, {"text", "out"}}}}, {"track", 1}};
    overlays[0].start = 0.5;
    overlays[0].end = 2.5;
    overlays[1].component = "ctaButton";
    overlays[1].props = nlohmann::json::object();
    overlays[1].start = 5.5;
    overlays[1].end = 7.0;
    overlays[1].safe_rect = true;  // no face while it is on screen
    const auto catalog = tb_catalog();
    const EditStylePreset preset = edit_style_or_default("tech-modern");
    SceneInputs in;
    in.edit = &edit;
    in.words = words;
    in.shots = shots;
    in.broll = broll;
    in.overlays = overlays;
    in.catalog = catalog;
    in.preset = &preset;
    in.accent_colour = "#123456";
    in.src_w = 1920, in.src_h = 1080, in.out_w = 1080, in.out_h = 1920;
    const SceneBuild built = build_scenes(in);
    ASSERT_EQ(built.scenes.size(), 1u);
    const auto& scene = built.scenes[0];
    std::vector<std::string> ids;
    for (const auto& layer : scene.layers) ids.push_back(layer.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"seg0_0", "seg0_2", "broll0"}));

    ASSERT_EQ(scene.graphics.size(), 2u);
    const auto& list = std::get<timeline::GraphicKindComponent>(scene.graphics[0].kind).props.get();
    EXPECT_EQ(list.at("atWord"), 5);  // word 5 is the sixth word of the scene
    EXPECT_EQ(list.at("items")[0].at("atWord"), 7);
    EXPECT_FALSE(list.at("items")[1].contains("atWord"));
    EXPECT_FALSE(list.contains("track"));
    EXPECT_EQ(list.at("look"), "tech");
    EXPECT_TRUE(list.contains("y"));
    const auto& cta = std::get<timeline::GraphicKindComponent>(scene.graphics[1].kind).props.get();
    EXPECT_FALSE(cta.contains("safeRect"));
    EXPECT_EQ(cta.at("accent"), "#123456");
    ASSERT_EQ(built.marks.size(), 2u);
    EXPECT_DOUBLE_EQ(built.marks[1].click_at, 1.15);

    // A talkType graphic where no shot shows a face gets the default rectangle; a hud beat
    // shorter than 0.1 s has no face track.
    std::vector<KineticBeat> beats(1);
    beats[0].layout = "hud";
    beats[0].start = 6.0;
    beats[0].end = 6.05;
    beats[0].hold_end = 6.05;
    std::vector<FaceSample> samples(1);
    samples[0].t = 6.0;
    samples[0].faces.push_back({});
    in.beats = beats;
    in.faces = samples;
    in.has_face_track = true;
    in.overlays = {};
    const SceneBuild typed = build_scenes(in);
    const auto& type = std::get<timeline::GraphicKindComponent>(typed.scenes[0].graphics.back().kind).props.get();
    EXPECT_EQ(type.at("safeRect"), (nlohmann::json{{"x", 0.34}, {"y", 0.2}, {"w", 0.32}, {"h", 0.18}}));
    EXPECT_FALSE(type.at("beats")[0].contains("track"));
    EXPECT_EQ(typed.marks.back().name, "talkType:hud");
}

// ---- Sound

SoundFiles tb_files(double peak, double length) {
    SoundFiles files;
    files.peak = [peak](const std::string&, double time) {
        const auto p = sound::place_peak(peak, time);
        return std::pair<double, double>{p.start, p.in_sec};
    };
    files.length = [length](const std::string&) { return std::optional<double>(length); };
    return files;
}

TEST(SoundEffects, RateSpacingAndPeaks) {
    const std::map<std::string, std::string, std::less<>> sounds{{"click", "/s/click.wav"}, {"whoosh", "/s/w.wav"}};
    {  // 9 a minute over 40 s: six effects, plus every whoosh
        std::vector<SoundRequest> requests;
        for (int k = 0; k < 10; ++k) requests.push_back({"click", 1.0 + k, -14});
        for (double t : {30.0, 33.0, 36.0}) requests.push_back({"whoosh", t, -12});
        const auto placed = place_sound_effects(requests, 3, sounds, 9.0, 40.0, tb_files(0.0, 0.5));
        EXPECT_EQ(placed.size(), 9u);
    }
    {  // 10.0, 10.2 and 10.5: the second is too close to the first
        const auto placed = place_sound_effects({{"click", 10.0, -14}, {"click", 10.2, -14}, {"click", 10.5, -14}}, 0,
                                                sounds, 60.0, 40.0, tb_files(0.0, 0.5));
        ASSERT_EQ(placed.size(), 2u);
        EXPECT_EQ(placed[0].id, "sfx0");
        EXPECT_EQ(placed[1].id, "sfx2");
    }
    {  // loudest moment 0.3 s in, asked for at 0.1 s: starts at 0 with 0.2 s skipped
        const auto placed =
            place_sound_effects({{"click", 0.1, -14}, {"boing", 5.0, -14}}, 0, sounds, 60.0, 40.0, tb_files(0.3, 1.0));
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_DOUBLE_EQ(placed[0].start, 0.0);
        EXPECT_NEAR(placed[0].in_sec, 0.2, 1e-9);
        EXPECT_NEAR(placed[0].duration.value(), 0.8, 1e-9);
    }
}

TEST(VoiceClips, JoinsOverlapUnderShortFades) {
    KeptEdit edit = tb_edit({{0.0, 2.0}, {2.0, 2.0}});
    std::vector<Word> words(20);
    words[10].start = 2.01 + 0.02;  // the next word starts 10 ms after the first segment (plus the 20 ms guard)
    auto clips = voice_clips(edit, words, "/a.wav", 0.0, 20.0);
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_NEAR(clips[0].duration.value(), 2.01, 1e-9);
    EXPECT_NEAR(clips[0].fade_out, 0.022, 1e-9);
    EXPECT_DOUBLE_EQ(clips[0].volume_db, 12.0);
    EXPECT_DOUBLE_EQ(clips[0].fade_in, 0.018);
    EXPECT_DOUBLE_EQ(clips[1].fade_in, 0.012);
    EXPECT_DOUBLE_EQ(clips[1].fade_out, 0.25);
    words[10].start = 2.0;  // no room: the clip is exactly its own length
    clips = voice_clips(edit, words, "/a.wav", 0.0, 0.0);
    EXPECT_DOUBLE_EQ(clips[0].duration.value(), 2.0);
    EXPECT_NEAR(clips[0].fade_out, 0.012, 1e-9);
}

// ---- Captions

struct TbCaptionCase {
    std::vector<Word> words;
    KeptEdit edit;
    timeline::CaptionStyle style;
    // Words spoken back to back, 0.3 s each, from 1 s on.
    explicit TbCaptionCase(const std::vector<std::string>& texts) {
        KeptSegment seg;
        seg.to_word = texts.size() - 1;
        seg.out_duration = 1.0 + 0.3 * texts.size() + 1.0;
        edit.segments.push_back(seg);
        for (std::size_t k = 0; k < texts.size(); ++k) {
            Word w;
            w.i = k;
            w.text = texts[k];
            words.push_back(w);
            edit.slots[k] = {0, 1.0 + 0.3 * k, 1.0 + 0.3 * k + 0.28};
        }
        edit.total = seg.out_duration;
        style.max_chars_per_line = 30;
        style.max_lines = 2;
    }
};

TEST(CaptionCues, SplitsByWordCountAndLeadsTheVoice) {
    TbCaptionCase c({"one", "two", "three", "four", "five."});
    CaptionInputs in;
    in.edit = &c.edit;
    in.words = c.words;
    in.caption_words = 3;
    const auto cues = build_caption_cues(c.style, in);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "one two three");
    EXPECT_EQ(cues[1].text, "four five.");
    EXPECT_NEAR(cues[0].start, 0.95, 1e-9);
    EXPECT_NEAR(cues[0].end, cues[1].start, 1e-9);
}

// An overlay's text may stand anywhere beside the face: the captions spoken while it is on
// screen wait for it to go and show their words then, in order; a word a kinetic beat shows is
// not captioned, and the caption after the beat waits for it.
TEST(CaptionCues, WaitForOverlaysAndKineticWordsAndKeepTheirWords) {
    TbCaptionCase c({"one", "two", "three", "four", "five", "six"});
    c.edit.total = 6.0;
    std::vector<OverlayPlacement> overlays(1);
    overlays[0].component = "mdkKinetic";
    overlays[0].full_frame = true;
    overlays[0].safe_rect = true;
    overlays[0].start = 1.95;  // on screen from 1.9 s, over "four" and after
    overlays[0].end = 2.8;
    CaptionInputs in;
    in.edit = &c.edit;
    in.words = c.words;
    in.overlays = overlays;
    in.caption_words = 4;
    auto cues = build_caption_cues(c.style, in);
    std::vector<std::string> shown;
    for (const auto& cue : cues) {
        for (const auto& w : cue.words) shown.push_back(w.text);
        EXPECT_FALSE(cue.start < 2.85 && 1.9 < cue.end) << cue.text << " " << cue.start << "-" << cue.end;
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"one", "two", "three", "four", "five", "six"}));
    ASSERT_GE(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "one two three");
    EXPECT_LE(cues[0].end, 1.9);
    for (std::size_t k = 1; k < cues.size(); ++k) EXPECT_GE(cues[k].start, cues[k - 1].end - 1e-9);

    std::vector<KineticBeat> beats(1);
    beats[0].start = 1.3;
    beats[0].end = 1.6;
    beats[0].words.push_back({"two", "lead", 1, 1.3, 1.58});
    in.overlays = {};
    in.beats = beats;
    in.caption_words = 3;
    cues = build_caption_cues(c.style, in);
    ASSERT_GE(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "one");
    for (const auto& cue : cues) {
        EXPECT_EQ(cue.text.find("two"), std::string::npos);
        EXPECT_FALSE(cue.start < 1.6 && 1.3 < cue.end) << cue.text;
    }

    // A beat that holds to the end leaves no time to wait: the words said under it are on screen
    // as kinetic type, and no caption is laid over them.
    beats[0].start = 4.4;
    beats[0].end = 6.0;
    beats[0].words = {{"five", "lead", 4, 4.4, 4.9}};
    in.beats = beats;
    cues = build_caption_cues(c.style, in);
    ASSERT_FALSE(cues.empty());
    EXPECT_EQ(cues[0].text.substr(0, 3), "one");
    for (const auto& cue : cues) EXPECT_FALSE(cue.start < 6.0 && 4.4 < cue.end) << cue.text << " " << cue.start;
}

// A long graphic over the whole frame: the words said under it are shown together once it has
// gone, and the captions are with the voice again at once after them, a cue never more than a
// second behind its first word; no word is lost or shown out of order.
TEST(CaptionCues, CatchUpWithTheVoiceAfterALongGraphic) {
    std::vector<std::string> texts;
    for (int k = 0; k < 40; ++k) texts.push_back(fmt::format("w{}", k));
    TbCaptionCase c(texts);  // said from 1 s to 13 s
    std::vector<OverlayPlacement> overlays(1);
    overlays[0].component = "mdkKinetic";
    overlays[0].full_frame = true;
    overlays[0].safe_rect = true;
    overlays[0].start = 2.0;
    overlays[0].end = 7.0;
    CaptionInputs in;
    in.edit = &c.edit;
    in.words = c.words;
    in.overlays = overlays;
    in.caption_words = 4;
    const auto cues = build_caption_cues(c.style, in);
    std::vector<std::string> shown;
    for (const auto& cue : cues) {
        for (const auto& w : cue.words) shown.push_back(w.text);
        EXPECT_FALSE(cue.start < 7.0 && 2.0 < cue.end) << cue.text << " " << cue.start << "-" << cue.end;
    }
    EXPECT_EQ(shown, texts);
    for (std::size_t k = 1; k < cues.size(); ++k) EXPECT_GE(cues[k].start, cues[k - 1].end - 1e-9);
    std::size_t after = 0;
    for (const auto& cue : cues) {
        ASSERT_FALSE(cue.words.empty());
        const double said = 1.0 + 0.3 * std::stoi(cue.words.front().text.substr(1));
        if (said < 7.0) continue;
        ++after;
        EXPECT_LE(cue.start, said + 1.0 + 1e-6) << cue.text << " shown at " << cue.start << ", said at " << said;
    }
    EXPECT_GE(after, 3u);
}

// The behind-the-head pass on one shot of a hand-made edit, an upright frame cut from a wide
// source at zoom 1.3: a title keeps its place behind the head only where a face was seen, the
// matte shows the person and every word stays legible beside and above the head.
TEST(BehindTitle, ThePassKeepsOnlyTitlesThatCanBeReadBesideAFoundHead) {
    const FrameSizes sizes{1920, 1080, 1080, 1920};
    const auto source_y = [](double y) { return 0.5 - 0.5 / 1.3 + y / 1.3; };
    const auto source_w = [](double w) { return w * (1080.0 * 1080.0 / 1920.0 / 1920.0) / 1.3; };
    const KeptEdit edit = tb_edit({{0.0, 6.0}});
    test::TempDir dir;
    const auto file = dir.path() / "matte.mp4";
    std::ofstream(file, std::ios::binary) << "matte";
    const auto beat_of = [](std::vector<std::string> texts) {
        KineticBeat beat;
        beat.layout = "behind";
        beat.start = 0.1;
        beat.end = 2.5;
        beat.hold_end = 2.8;
        for (std::size_t k = 0; k < texts.size(); ++k)
            beat.words.push_back({texts[k], k == 1 ? "serif" : "lead", k, 0.1 + 0.3 * k, 0.35 + 0.3 * k});
        return beat;
    };
    struct Case {
        const char* name;
        std::vector<std::string> words;
        double head_top, head_w;  // output fractions
        bool face, found;
        bool behind;
    };
    const std::vector<Case> cases = {
        {"one word, head a fifth of the frame wide", {"Roasting"}, 0.3, 0.2, true, true, true},
        {"one word, head 0.6 of the frame wide", {"Roasting"}, 0.3, 0.6, true, true, true},
        {"a sentence across a head 0.6 wide",
         {"Roasting", "coffee", "at", "home", "is", "simple."},
         0.3,
         0.6,
         true,
         true,
         false},
        {"no headroom", {"Installed"}, 0.0, 0.6, true, true, false},
        {"no face seen in the shot", {"Roasting"}, 0.3, 0.2, false, true, false},
        {"the matte shows no one", {"Roasting"}, 0.3, 0.2, true, false, false},
    };
    for (const Case& k : cases) {
        Shot shot;
        shot.segment = 0;
        shot.duration = 6.0;
        shot.keys = {{0.0, 1.3, 0.5, 0.5}, {6.0, 1.3, 0.5, 0.5}};
        if (k.face) shot.face_box = timeline::Rect{0.5 - k.head_w / 2, k.head_top + 0.05, k.head_w, 0.2};
        std::vector<KineticBeat> beats = {beat_of(k.words)};
        const std::vector<PersonMatte> mattes = {
            {k.found, source_y(k.head_top), file.string(), 0.0, 10.0,
             k.found ? tb_person_outline(source_y(k.head_top), 0.5, source_w(k.head_w)) : std::vector<PersonRow>{}}};
        const BehindPass pass = place_behind_titles(beats, edit, std::span<const Shot>(&shot, 1), mattes, sizes);
        EXPECT_EQ(beats[0].layout, k.behind ? "behind" : "stack") << k.name;
        EXPECT_EQ(pass.spans.size(), k.behind ? 1u : 0u) << k.name;
        // Mattes are asked for wherever a face was seen; over footage without one, none.
        EXPECT_EQ(pass.requests.empty(), !k.face) << k.name;
        if (!k.behind) EXPECT_DOUBLE_EQ(beats[0].hold_end, beats[0].end) << k.name;
    }
}

}  // namespace
}  // namespace qb::autoedit::build
