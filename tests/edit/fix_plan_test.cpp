// The scene fix planner and the repair plan on small productions made in code: which repairs
// are planned from the review, the quality report and the timeline, how findings are linked,
// marked and ordered, and the plan's JSON with its cost and time estimate.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "edit/fix.hpp"
#include "production/production.hpp"
#include "settings/settings.hpp"
#include "styles/styles.hpp"
#include "timeline/timeline.hpp"

namespace qb::edit::fix_plan_test {
namespace {

using json = nlohmann::json;

// The defaults make a stock still, which gets no repair planned from a review problem alone. Tests
// that need another case pass "video" for a clip scene, add "generated" for an AI clip, or set a
// cine shot afterwards. The visual is the same text in every scene, so a test that checks where a
// fix's detail comes from must overwrite it.
production::StoryScene story(std::string id, std::string asset_kind = "image", std::string provider = "pexels") {
    production::StoryScene s;
    s.id = std::move(id);
    s.visual = "A harbour at dawn";
    production::SceneAsset asset;
    asset.candidate.kind = std::move(asset_kind);
    asset.candidate.provider = std::move(provider);
    s.asset = asset;
    return s;
}

// A timeline scene with one black colour layer and no graphics, so the layer itself gives the
// planner no clip to trim. A scene carries no start of its own: the expected times follow from the
// durations of the scenes before it.
timeline::Scene shown(std::string id, double duration) {
    timeline::Scene s;
    s.id = std::move(id);
    s.duration = duration;
    timeline::Layer layer;
    layer.id = s.id + "-bg";
    layer.source = timeline::LayerSourceColor{"#000000"};
    s.layers.push_back(layer);
    return s;
}

// The start counts from the beginning of the scene, not of the video: a graphic at 2.0 in a scene
// that begins at 10 s is expected at 12.0. The id has to be built before the name is moved into
// the kind, since the moved-from string can no longer be relied on.
timeline::Graphic component_graphic(std::string name, double start, double duration) {
    timeline::Graphic g;
    g.id = name + "-g";
    g.start = start;
    g.duration = duration;
    g.kind = timeline::GraphicKindComponent{std::move(name), json::object()};
    return g;
}

// The storyboard's half of a graphic, while component_graphic makes the timeline's half. A test
// that expects a graphic to be removed from the timeline gives both the same name, because the
// names are what joins them.
production::ComponentSpec designed(std::string name) {
    production::ComponentSpec c;
    c.name = std::move(name);
    return c;
}

// Three storyboard scenes sc1..sc3 of 10 s each on the timeline (starts 0, 10, 20).
production::Production three_scenes() {
    production::Production p;
    p.id = "p1";
    p.storyboard = production::Storyboard{{story("sc1"), story("sc2"), story("sc3")}};
    timeline::Timeline tl;
    // The ids repeat those of the storyboard, which is how a planned fix finds both its scene
    // number and its time span. Changing one list without the other breaks that link.
    for (const char* id : {"sc1", "sc2", "sc3"}) tl.scenes.push_back(shown(id, 10.0));
    p.timeline = tl;
    return p;
}

// Replaces the whole quality report, so anything an earlier call stored, such as lastFix or
// needsAttention, is gone after the next one. Malformed JSON throws and fails the test at once.
void set_qc(production::Production& p, const char* text) { p.qc = qb::json::Any(json::parse(text)); }

// Leaves the clip index at its default, so a new clip is priced without any earlier one to go by
// until a test fills in clips itself.
FixSources proposing(std::vector<ReviewFixAction> actions) {
    FixSources sources;
    sources.review_fixes = std::move(actions);
    return sources;
}

// Keeps the order of the plan, so comparing against this list checks the sequence of the fixes as
// well as their wording.
std::vector<std::string> texts(const std::vector<PlannedFix>& fixes) {
    std::vector<std::string> out;
    for (const auto& f : fixes) out.push_back(f.text);
    return out;
}

// Matches the complete text, after whatever trimming the planner did. The pointer leads into
// r.findings and is dead once r is assigned a new result, so read it before planning again.
const FixFinding* finding_with(const SceneFixes& r, std::string_view text) {
    for (const auto& f : r.findings)
        if (f.text == text) return &f;
    return nullptr;
}

TEST(FixScenes, NothingToReadPlansNothing) {
    production::Production p;
    p.id = "p0";
    auto r = fix_scenes(p, nullptr, nullptr);
    EXPECT_TRUE(r.fixes.empty());
    EXPECT_TRUE(r.findings.empty());
    // A qc value that is not an object and a review that is not one read as absent too.
    p.qc = qb::json::Any(json::array({1, 2}));
    // A bare JSON string stands for a review of the wrong shape; it must give the same empty
    // result as a null pointer and not throw.
    json review = "fine";
    r = fix_scenes(p, &review, nullptr);
    EXPECT_TRUE(r.fixes.empty());
    EXPECT_TRUE(r.findings.empty());
}

TEST(FixScenes, ReviewScoresCountOnTheScaleOfTen) {
    struct Case {
        const char* review;
        std::optional<std::int64_t> score;
    };
    // Whole numbers from 1 to 10 stand as they are, and those from 11 to 100 are divided by ten
    // and rounded, halves upwards: 75 gives 7.5 and so 8, 94 gives 9.4 and so 9, 11 gives 1.
    // Floating values are refused even when whole, as 8.0 shows. The twenty-digit case is the
    // largest unsigned 64-bit number, which would turn into -1 if it were read as signed.
    for (const auto& c : {Case{R"j({"score": 8})j", 8}, Case{R"j({"score": 75})j", 8}, Case{R"j({"score": 85})j", 9},
                          Case{R"j({"score": 94})j", 9}, Case{R"j({"score": 10})j", 10}, Case{R"j({"score": 11})j", 1},
                          Case{R"j({"score": 8.0})j", std::nullopt}, Case{R"j({"score": 7.5})j", std::nullopt},
                          Case{R"j({"score": 0})j", std::nullopt}, Case{R"j({"score": 101})j", std::nullopt},
                          Case{R"j({"score": -3})j", std::nullopt}, Case{R"j({"score": "8"})j", std::nullopt},
                          Case{R"j({"score": 18446744073709551615})j", std::nullopt}, Case{"[8]", std::nullopt}})
        EXPECT_EQ(review_score_from_json(json::parse(c.review)), c.score) << c.review;
}

TEST(FixScenes, ReviewActionsAreMergedPerSceneKindAndComponent) {
    auto p = three_scenes();
    // Seven proposals become three fixes. The repeated removal in sc2 collapses into one, sc9 is
    // dropped because no such scene exists, and the three pictures for sc1 merge. The fixes stay
    // in the order in which their scenes were first proposed, here 2, 1, 3, and are not sorted by
    // time.
    auto n = proposing({
        {"sc2", "mapCallout", "", FixKind::removeGraphic},
        {"sc2", "mapCallout", "", FixKind::removeGraphic},
        {"sc9", "", "A harbour full of boats at sunrise", FixKind::newPicture},
        {"sc1", "", "Fishing boats come home in the morning light", FixKind::newPicture},
        {"sc1", "", "Boats in the morning light", FixKind::newPicture},
        {"sc1", "", "Fishing boats come home in the morning light", FixKind::newPicture},
        {"sc3", "lowerThird", "", FixKind::replaceGraphic},
    });
    // An empty object is a review that is present but reports no problems, so the fixes below can
    // come from the proposals alone and no findings arise.
    json review = json::object();
    auto r = fix_scenes(p, &review, nullptr, n);
    EXPECT_EQ(texts(r.fixes), (std::vector<std::string>{
                                  "Scene 2: remove the map graphic – it doesn't belong over this picture",
                                  "Scene 1: new picture that fixes what the review found",
                                  "Scene 3: replace the lower third graphic – it doesn't display properly",
                              }));
    const auto& picture = r.fixes[1];
    // The identical third proposal adds nothing to the reasons; the two distinct texts are joined
    // by a space. The detail, by contrast, is a single text and not the joined one.
    EXPECT_EQ(picture.reasons, "Fishing boats come home in the morning light Boats in the morning light");
    EXPECT_EQ(picture.detail, "Fishing boats come home in the morning light");
    EXPECT_EQ(picture.kind, "newPicture");
    EXPECT_EQ(picture.scene_no, 1u);
    EXPECT_EQ(picture.start, 0.0);
    EXPECT_EQ(picture.end, 10.0);
    // The price of one still when no quality profile is given. With the premium profile the same
    // picture is expected at 0.126.
    EXPECT_EQ(picture.usd, 0.09);
    EXPECT_FALSE(picture.issue_span);
    EXPECT_TRUE(r.findings.empty());
}

TEST(FixScenes, ProblemTextsNameTheirSceneAndTime) {
    auto p = three_scenes();
    // "scene 1" means the scene of id sc1 even where that is not the first scene.
    p.storyboard->scenes.insert(p.storyboard->scenes.begin(), story("intro"));
    struct Case {
        const char* problem;
        std::optional<std::uint64_t> scene_no;
        std::optional<double> start;
    };
    // The number is the place in the storyboard, so with intro inserted first sc3 becomes 4. A
    // clock time such as 1:05 wins over the scene's start, but in "scene 2 flickers at 20s." the
    // start of sc2, 10.0, stands. Plain seconds count where no scene is named. Ids match
    // regardless of case but as whole words, so "introduction" does not name intro. Intro has no
    // start because it is not on the timeline. The twenty-digit scene number does not fit 64 bits
    // and is passed over, leaving sc2 to match.
    const Case cases[] = {
        {"the map in scene 3 is unreadable at 1:05", 4, 65.0},
        {"the picture in scene 1 is too dark", 2, 0.0},
        {"scene 2 flickers at 20s.", 3, 10.0},
        {"a jump cut appears in 12.5 s", std::nullopt, 12.5},
        {"the title stays too long, gone after 3 sec", std::nullopt, 3.0},
        {"for 12 seconds nothing moves", std::nullopt, 12.0},
        {"the INTRO looks cheap", 1, std::nullopt},
        {"sc3's graphic is late", 4, 20.0},
        {"introduction too long", std::nullopt, std::nullopt},
        {"scene 7 is missing", std::nullopt, std::nullopt},
        {"scene 99999999999999999999 and sc2 clash", 3, 10.0},
    };
    json problems = json::array();
    for (const auto& c : cases) problems.push_back(c.problem);
    json review = {{"problems", problems}};
    auto r = fix_scenes(p, &review, nullptr);
    // Problems that name no known scene and no time still become findings; nothing the review said
    // is dropped.
    ASSERT_EQ(r.findings.size(), std::size(cases));
    for (const auto& c : cases) {
        const auto* f = finding_with(r, c.problem);
        ASSERT_NE(f, nullptr) << c.problem;
        EXPECT_EQ(f->scene_no, c.scene_no) << c.problem;
        EXPECT_EQ(f->start, c.start) << c.problem;
        EXPECT_EQ(f->source, "review");
        EXPECT_FALSE(f->serious);
        EXPECT_FALSE(f->fix);
    }
    // Sorted by start, those without one last in their own order.
    std::vector<std::optional<double>> starts;
    for (const auto& f : r.findings) starts.push_back(f.start);
    EXPECT_EQ(starts, (std::vector<std::optional<double>>{0.0, 3.0, 10.0, 10.0, 12.0, 12.5, 20.0, 65.0, std::nullopt,
                                                          std::nullopt, std::nullopt}));
    // Eight findings have a start, so index 8 is the first without one. It must be the earliest
    // such problem in the review, which shows that the sort keeps equals in their order.
    EXPECT_EQ(r.findings[8].text, "the INTRO looks cheap");
}

TEST(FixScenes, AReviewProblemOfAnAiStillPlansANewPictureOnce) {
    auto p = three_scenes();
    production::CineShot cine;
    cine.source = "aiImage";
    // A blank shot text counts as none, so the fix takes its detail from the scene's visual
    // instead.
    cine.shot = "  ";
    p.storyboard->scenes[1].cine = cine;
    p.storyboard->scenes[1].visual = "Gulls over the pier";
    json review = {{"problems", {"  scene 2 is murky  ", "the gulls in scene 2 look alike"}}};
    auto r = fix_scenes(p, &review, nullptr);
    // Two problems about the same AI still lead to one fix, since ordering the picture twice would
    // pay for it twice. Both findings then point to that fix by its text.
    ASSERT_EQ(r.fixes.size(), 1u);
    EXPECT_EQ(r.fixes[0].detail, "Gulls over the pier");
    // The reasons do not follow the review's order: the longer text leads, as it does in the merge
    // test above. The findings do keep the review's order, and both are trimmed.
    EXPECT_EQ(r.fixes[0].reasons, "the gulls in scene 2 look alike scene 2 is murky");
    ASSERT_EQ(r.findings.size(), 2u);
    EXPECT_EQ(r.findings[0].text, "scene 2 is murky");
    for (const auto& f : r.findings) EXPECT_EQ(f.fix, "Scene 2: new picture that fixes what the review found");

    // What the last repair could not fix is not planned again; the finding says it was tried.
    set_qc(p, R"j({"lastFix": {"notFixed": ["Scene 2: new picture that fixes what the review found", 7]}})j");
    // A fix is recognised as already tried by its exact text, so rewording a fix makes stored
    // repairs look untried. The number 7 in the list is skipped and does not spoil the entry
    // beside it.
    r = fix_scenes(p, &review, nullptr);
    EXPECT_TRUE(r.fixes.empty());
    for (const auto& f : r.findings) {
        EXPECT_FALSE(f.fix);
        EXPECT_TRUE(f.tried);
    }
}

TEST(FixScenes, AfterARepairThatHeldOnlyTheChangedScenesCount) {
    auto p = three_scenes();
    for (auto& s : p.storyboard->scenes) {
        production::CineShot cine;
        cine.source = "aiImage";
        cine.shot = "A shot of " + s.id;
        s.cine = cine;
    }
    // The score of 8 is above the stored prevScore of 6, which is what makes the last repair count
    // as held. Scenes 1 and 2 have equal complaints, so the different outcome can come only from
    // prevScenes naming sc2.
    json review = {{"score", 8}, {"problems", {"scene 1 is too dark", "scene 2 is too dark", "the ending drags"}}};
    set_qc(p, R"j({"lastFix": {"prevScore": 6, "prevScenes": ["sc2"]},
                  "needsAttention": {"score": 5, "reasons": ["dark", "slow"]}})j");
    auto r = fix_scenes(p, &review, nullptr);
    EXPECT_EQ(texts(r.fixes), std::vector<std::string>{"Scene 2: new picture that fixes what the review found"});
    // The finding keeps its scene although no fix is planned for it: being minor takes away the
    // repair, not the link to the place.
    const auto* one = finding_with(r, "scene 1 is too dark");
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(one->minor);
    EXPECT_FALSE(one->fix);
    EXPECT_EQ(one->scene_id, "sc1");
    EXPECT_FALSE(finding_with(r, "scene 2 is too dark")->minor);
    EXPECT_TRUE(finding_with(r, "the ending drags")->minor);
    // This text is put together from needsAttention: its score goes before the /10 and its reasons
    // are joined with a middle dot. It is serious and minor at once, so the two flags have to be
    // read separately.
    const auto* verdict = finding_with(r,
                                       "Needs attention: the final review scored 5/10 after the automatic repair "
                                       "(minimum 7). Main problem: dark · slow");
    ASSERT_NE(verdict, nullptr);
    EXPECT_TRUE(verdict->serious);
    EXPECT_TRUE(verdict->minor);

    // With no scenes changed every review finding is minor; a lower score or a reverted repair
    // did not hold.
    set_qc(p, R"j({"lastFix": {"prevScore": 6, "prevScenes": []}})j");
    r = fix_scenes(p, &review, nullptr);
    EXPECT_TRUE(r.fixes.empty());
    for (const auto& f : r.findings) EXPECT_TRUE(f.minor) << f.text;
    // The review still scores 8. Against a prevScore of 9 that is a loss, and in the second report
    // the gain from 6 does not count because the repair was reverted.
    for (const char* qc : {R"j({"lastFix": {"prevScore": 9, "prevScenes": []}})j",
                           R"j({"lastFix": {"prevScore": 6, "prevScenes": [], "reverted": true}})j"}) {
        set_qc(p, qc);
        r = fix_scenes(p, &review, nullptr);
        // Both dark scenes are planned again. "The ending drags" names no scene, so it stays a
        // finding without a fix.
        EXPECT_EQ(r.fixes.size(), 2u) << qc;
        for (const auto& f : r.findings) EXPECT_FALSE(f.minor) << qc;
    }
}

TEST(FixScenes, AFlashAtTheStartOfAnAiClipTrimsItElseTheFlickeringGraphicGoes) {
    auto p = three_scenes();
    p.storyboard->scenes[1] = story("sc2", "video", "generated");
    p.storyboard->scenes[1].components = {designed("mapCallout"), designed("lowerThird")};
    auto& scene = p.timeline->scenes[1];
    timeline::LayerSourceVideo clip;
    clip.path = "/clips/a.mp4";
    clip.in_sec = 1.2;
    clip.speed = 1.0;
    scene.layers[0].source = clip;
    // In scene time the plate covers 0 to 10, the lower third 4 to 7 and the map 1.1 to 3.1. The
    // flash at 11.0 lies at 1.0 in the scene, 0.1 from the map's start. The late one lies at 8.0,
    // a full second after the lower third has gone.
    scene.graphics = {component_graphic("cinematicPlate", 0.0, 10.0), component_graphic("lowerThird", 4.0, 3.0),
                      component_graphic("mapCallout", 1.1, 2.0)};
    set_qc(p, R"j({"issues": [
        {"code": "flash", "severity": "error", "start": 10.5, "end": 10.6, "sceneId": "sc2",
         "message": " A flash at the cut. ", "suggestion": "Trim it."},
        {"code": "flash", "severity": "warning", "start": 11.0, "end": 11.2, "sceneId": "sc2",
         "message": "A flash inside the scene."},
        {"code": "flash", "severity": "warning", "start": 18.0, "sceneId": "sc2", "message": "A late flash.",
         "suggestion": " Check the grade. "},
        {"code": "timing", "severity": "warning", "start": 1.0, "message": "Too fast."},
        {"code": "black_frames", "severity": "info", "start": 2.0, "message": "Black."}]})j");
    // No review is passed, so the quality report alone is enough to plan repairs.
    auto r = fix_scenes(p, nullptr, nullptr);
    ASSERT_EQ(r.fixes.size(), 2u);
    EXPECT_EQ(r.fixes[0].text, "Scene 2: start the AI clip a moment later – its first frames jump");
    // The new starting point within the clip file, as text with three decimals. The flash ends at
    // 10.6, which is 0.6 s into the scene; at speed 1.0 that gives 1.2 + 0.6 = 1.8, and the result
    // lies 0.04 s beyond it so that playback starts past the flash.
    EXPECT_EQ(r.fixes[0].detail, "1.840");
    EXPECT_EQ(r.fixes[0].kind, "trimClip");
    EXPECT_EQ(r.fixes[0].issue_span, (std::pair{10.5, 10.6}));
    // 1.0 s in is too late for a trim: the nearest designed graphic (not the plate) goes.
    EXPECT_EQ(r.fixes[1].text, "Scene 2: remove the map graphic that flickers at 0:11");
    EXPECT_EQ(r.fixes[1].component, "mapCallout");
    // A fix spans its whole scene, here 10 to 20. The time of the flash itself is kept apart in
    // issue_span.
    EXPECT_EQ(r.fixes[1].start, 10.0);
    EXPECT_EQ(r.fixes[1].end, 20.0);
    // Three of the five issues become findings: the timing warning and the black frames note are
    // left out.
    ASSERT_EQ(r.findings.size(), 3u);
    // The suggestion "Trim it." is missing because a fix is planned for this flash. The late flash
    // has no fix, so its text does carry the suggestion, trimmed and added after a space.
    EXPECT_EQ(r.findings[0].text, "A flash at the cut.");
    EXPECT_TRUE(r.findings[0].serious);
    EXPECT_EQ(r.findings[0].fix, r.fixes[0].text);
    EXPECT_EQ(r.findings[0].scene_no, 2u);
    EXPECT_EQ(r.findings[0].source, "technical");
    EXPECT_EQ(r.findings[1].fix, r.fixes[1].text);
    // Nothing near the late flash but the plate, which is never removed.
    EXPECT_EQ(r.findings[2].text, "A late flash. Check the grade.");
    EXPECT_FALSE(r.findings[2].fix);
}

TEST(FixScenes, AFlickeringGraphicIsNamedWithItsMinutesAndSeconds) {
    auto p = three_scenes();
    // With 60 s the last scene runs from 20 to 80, so the flash at 65.4 falls inside it.
    p.timeline->scenes[2].duration = 60.0;
    p.storyboard->scenes[2].components = {designed("lowerThird")};
    // The graphic starts just before the flash: a graphic merely covering it is not near.
    p.timeline->scenes[2].graphics = {component_graphic("lowerThird", 45.3, 1.0)};
    set_qc(p, R"j({"issues": [{"code": "flash", "severity": "warning", "start": 65.4, "end": 65.5, "sceneId": "sc3",
                  "message": "Flicker."}]})j");
    // The flash is 45.4 s into the scene and the graphic starts at 45.3, so 0.1 s separates them.
    // The label drops the fraction: 65.4 s reads 1:05.
    auto r = fix_scenes(p, nullptr, nullptr);
    EXPECT_EQ(texts(r.fixes),
              std::vector<std::string>{"Scene 3: remove the lower third graphic that flickers at 1:05"});
}

TEST(FixScenes, TitleCardsOverPlatesThatARepairRemovedGoAndBlockNewPictures) {
    auto p = three_scenes();
    p.storyboard->scenes[0].components = {designed("cinematicPlate"), designed("filmTitle")};
    set_qc(p, R"j({"removedGraphics": [["sc1", "lowerThird"]]})j");
    json review = json::object();
    auto n = proposing({{"sc1", "", "A wide harbour at first light", FixKind::newPicture}});
    // The proposed picture for sc1 is left out while the title card fix stands. The timeline holds
    // no graphics here, so the decision rests on the storyboard's components and the list of
    // removed graphics.
    auto r = fix_scenes(p, &review, nullptr, n);
    EXPECT_EQ(texts(r.fixes), std::vector<std::string>{"Scene 1: remove the title card that covers the picture"});
    // One element that is not two texts makes the whole list unreadable.
    set_qc(p, R"j({"removedGraphics": [["sc1", "lowerThird"], ["sc2"]]})j");
    // With the list unreadable, the valid sc1 entry does not count either. The title card is then
    // left alone and the proposed picture is planned again.
    r = fix_scenes(p, &review, nullptr, n);
    EXPECT_EQ(texts(r.fixes), std::vector<std::string>{"Scene 1: new picture that fixes what the review found"});
}

TEST(FixScenes, ANewPictureOfAClipSceneOrdersAClipUnlessClipsAreOff) {
    auto p = three_scenes();
    p.storyboard->scenes[0] = story("sc1", "video");
    json review = json::object();
    auto n = proposing({{"sc1", "", "Fishing boats come home in the morning light", FixKind::newPicture}});
    // The lambda holds n by reference and replaces its whole clip index, so each later call to
    // fix_scenes sees just the clips given last.
    auto clip_cost = [&n](std::vector<IndexedClip> clips) { n.clips = std::move(clips); };
    auto r = fix_scenes(p, &review, nullptr, n);
    ASSERT_EQ(r.fixes.size(), 1u);
    EXPECT_EQ(r.fixes[0].text, "Scene 1: new picture (and a new AI clip of it) that fixes what the review found");
    // Without an earlier clip to go by, the clip adds 0.16 to the 0.09 of the still.
    EXPECT_EQ(r.fixes[0].usd, 0.25);

    // Two entries belong to sc1 and the later one counts: 0.1234, not 0.3. The entry of sc2 has no
    // bearing on this scene.
    clip_cost({{"sc1", 0.3}, {"sc2", 0.2}, {"sc1", 0.1234}});
    auto premium = styles::resolve_quality_profile(settings::AppSettings{}, "premium");
    r = fix_scenes(p, &review, &premium, n);
    EXPECT_EQ(r.fixes[0].usd, 0.249);  // 0.1234 + 0.126 to a tenth of a cent

    // A clip that cost nothing is reused, not ordered again.
    clip_cost({{"sc1", 0.0}});
    r = fix_scenes(p, &review, nullptr, n);
    EXPECT_EQ(r.fixes[0].text, "Scene 1: new picture that fixes what the review found");
    EXPECT_EQ(r.fixes[0].usd, 0.09);

    auto economy = styles::resolve_quality_profile(settings::AppSettings{}, "economy");
    // The index is emptied so that a free clip from before cannot explain the result; the missing
    // clip order must come from the economy profile.
    clip_cost({});
    r = fix_scenes(p, &review, &economy, n);
    EXPECT_EQ(r.fixes[0].text, "Scene 1: new picture that fixes what the review found");
    EXPECT_EQ(r.fixes[0].usd, 0.09);
}

TEST(FixScenes, AGraphicArrivingTooSoonIsRemovedWhenTheSceneDesignedIt) {
    auto p = three_scenes();
    p.storyboard->scenes[1].components = {designed("statCounter")};
    // The second graphic starts 1.0 s after the first. It is the one to go, and the scene's
    // storyboard lists it, which the removal depends on.
    p.timeline->scenes[1].graphics = {component_graphic("mapCallout", 1.0, 4.0),
                                      component_graphic("statCounter", 2.0, 4.0)};
    // This scene is on the timeline but not in the storyboard. Its finding is therefore named by
    // the bare id and has neither a scene number nor a fix.
    p.timeline->scenes.push_back(shown("extra", 10.0));
    p.timeline->scenes[3].graphics = {component_graphic("mapCallout", 0.0, 4.0),
                                      component_graphic("quoteCard", 1.5, 4.0)};
    // Neither a review nor a quality report exists, so these findings come from the timeline
    // alone.
    auto r = fix_scenes(p, nullptr, nullptr);
    EXPECT_EQ(texts(r.fixes),
              std::vector<std::string>{
                  "Scene 2: remove the counter graphic – it arrives too soon after the previous graphic"});
    ASSERT_EQ(r.findings.size(), 2u);
    EXPECT_EQ(r.findings[0].text,
              "Scene 2: a second graphic appears only 1.0 s after the first – the first can't be read.");
    EXPECT_EQ(r.findings[0].start, 12.0);
    EXPECT_EQ(r.findings[0].fix, r.fixes[0].text);
    EXPECT_EQ(r.findings[1].text,
              "extra: a second graphic appears only 1.5 s after the first – the first can't be read.");
    // The extra scene begins after three scenes of 10 s, and the time given is that of the second
    // graphic: 30 + 1.5.
    EXPECT_EQ(r.findings[1].start, 31.5);
    EXPECT_FALSE(r.findings[1].scene_no);
    EXPECT_FALSE(r.findings[1].fix);
}

TEST(FixScenes, GraphicLabels) {
    // Some names have a label of their own, and the bespoke, mdk and scene3d families are known by
    // how the name begins. Others are split at their capitals and put in lower case, so HeroStrip
    // becomes "hero strip". ÉclairBox shows that lowering must work on UTF-8 letters and not just
    // ASCII, and an empty name leaves the word "graphic" alone.
    const std::pair<const char*, const char*> cases[] = {
        {"mapCallout", "map graphic"},          {"lowerThird", "lower third graphic"}, {"bespoke-42", "custom graphic"},
        {"mdkAtmosDust", "atmosphere overlay"}, {"scene3dOrbit", "3D scene graphic"},  {"docScan", "document graphic"},
        {"statCounter", "counter graphic"},     {"HeroStrip", "hero strip graphic"},   {"", "graphic"},
        {"pullQuote", "quote graphic"},         {"ÉclairBox", "éclair box graphic"},
    };
    for (const auto& [name, label] : cases) EXPECT_EQ(graphic_kind_label(name), label) << name;
}

TEST(FixScenes, ComponentsNearAWindow) {
    // The window runs from 1.0 to 2.0 and the graphic starts at 2.2, so the distance is 0.2. A
    // start at 2.3 is already too far, which puts the limit between the two. The result pairs the
    // distance with the component's name, so that a caller can choose the nearest.
    auto near = component_near_window(1.0, 2.0, component_graphic("lowerThird", 2.2, 1.0));
    ASSERT_TRUE(near);
    // 2.2 - 2.0 is not exactly 0.2 in binary floating point, hence the tolerance.
    EXPECT_NEAR(near->first, 0.2, 1e-9);
    EXPECT_EQ(near->second, "lowerThird");
    EXPECT_FALSE(component_near_window(1.0, 2.0, component_graphic("lowerThird", 2.3, 1.0)));
    // The end's distance counts when it is the smaller one.
    EXPECT_NEAR(component_near_window(5.0, 6.0, component_graphic("mapCallout", 1.0, 3.9))->first, 0.1, 1e-9);
    EXPECT_FALSE(component_near_window(1.0, 2.0, component_graphic("cinematicPlate", 0.0, 10.0)));
    // A title is not a component, so it gives no result, whatever window is asked about.
    timeline::Graphic title;
    title.kind = timeline::GraphicKindTitle{};
    EXPECT_FALSE(component_near_window(0.0, 10.0, title));
}

// ---------------------------------------------------------------- the plan

production::Production reviewable() {
    auto p = three_scenes();
    // A final render and the cinematic mode are what three_scenes lacks for a review. The plan
    // tests start from here, and switching the mode to "mixed" alone takes the review away again.
    production::RenderInfo final_render;
    final_render.kind = "final";
    p.renders.push_back(final_render);
    p.settings.visual_mode = "cinematic";
    return p;
}

TEST(FixPlanReport, AProductionThatCannotBeReviewedCostsNothing) {
    auto p = three_scenes();
    auto plan = plan_fix_report(p, nullptr, false);
    // The JSON is compared as text, so the order of the keys and the form of numbers such as 0.0
    // are part of what is checked. needsReview is false although no review is stored, because this
    // production cannot have one.
    EXPECT_EQ(fix_plan_json(plan),
              R"j({"fixes":[],"findings":[],"summary":"Looks good","verdict":null,"score":null,"needsReview":false,)j"
              R"j("canReview":false,"usdLow":0.0,"usdHigh":0.0,"minutesLow":1.0,"minutesHigh":2.0,"breakdown":[],)j"
              R"j("lastFix":null})j");
    auto mixed = reviewable();
    mixed.settings.visual_mode = "mixed";
    EXPECT_FALSE(plan_fix_report(mixed, nullptr, false).can_review);
}

TEST(FixPlanReport, WithoutAStoredReviewTheRepairReviewsFirst) {
    auto p = reviewable();
    // A review that is not an object is no review.
    set_qc(p, R"j({"coherence": "fine", "lastFix": [1]})j");
    // The total range is not the sum of the breakdown: its lines add up to 0.17, which lies
    // between the low 0.06 and the high 0.28. The lastFix array is not an object and so reads as
    // null.
    EXPECT_EQ(fix_plan_json(plan_fix_report(p, nullptr, false)),
              R"j({"fixes":[],"findings":[],"summary":"Looks good","verdict":null,"score":null,"needsReview":true,)j"
              R"j("canReview":true,"usdLow":0.06,"usdHigh":0.28,"minutesLow":2.0,"minutesHigh":7.0,"breakdown":[)j"
              R"j({"label":"Review of the video","usd":0.04},{"label":"Fixes it finds (if any)","usd":0.09},)j"
              R"j({"label":"Review of the new version","usd":0.04}],"lastFix":null})j");
    auto premium = styles::resolve_quality_profile(settings::AppSettings{}, "premium");
    // The last argument says that the user asks for a change too, which adds its own line to the
    // breakdown and raises cost and time. The high figure counts two premium pictures, 2 x 0.126 =
    // 0.252, and the full sum of 0.502 is rounded to cents.
    auto plan = plan_fix_report(p, &premium, true);
    EXPECT_EQ(plan.usd_high, 0.50);  // 0.05 + 0.252 + 0.15 + 0.05
    EXPECT_EQ(plan.usd_low, 0.10);
    EXPECT_EQ(plan.minutes_low, 3.0);
    EXPECT_EQ(plan.minutes_high, 11.0);
    EXPECT_EQ(plan.breakdown[2].label, "Your change (AI edit)");
}

TEST(FixScenes, TheReviewsNewPicturesArePricedAsThePlannerPricesThem) {
    auto p = three_scenes();
    p.storyboard->scenes[0] = story("sc1", "video");
    // These references, and the pointers to them in the cases, stay valid only while no scene is
    // added to the storyboard.
    const auto& clip_scene = p.storyboard->scenes[0];
    const auto& still_scene = p.storyboard->scenes[1];
    const std::vector<IndexedClip> clips{{"sc1", 0.3}, {"sc2", 0.2}, {"sc1", 0.1234}};
    auto premium = styles::resolve_quality_profile(settings::AppSettings{}, "premium");
    auto economy = styles::resolve_quality_profile(settings::AppSettings{}, "economy");
    struct Case {
        const settings::AppSettings* quality;
        const production::StoryScene* scene;
        double usd;
    };
    // The clip scene costs 0.1234 + 0.09 = 0.2134, rounded to 0.213, and under economy just the
    // still. The still scene pays for no clip even though the index lists one for sc2: what the
    // scene shows now decides, not what was once made for it.
    for (const auto& c :
         {Case{nullptr, &clip_scene, 0.213}, Case{&premium, &clip_scene, 0.249}, Case{&economy, &clip_scene, 0.09},
          Case{nullptr, &still_scene, 0.09}, Case{&premium, &still_scene, 0.126}})
        EXPECT_EQ(planned_picture_cost(clips, c.quality)(*c.scene), c.usd) << c.scene->id;
    EXPECT_EQ(planned_picture_cost({}, nullptr)(clip_scene), 0.25);
}

TEST(FixPlanReport, NewPicturesArePricedWithTheirClips) {
    auto p = reviewable();
    p.storyboard->scenes[0] = story("sc1", "video");
    set_qc(p, R"j({"coherence": {"score": 85, "verdict": "  watchable  "},
                  "lastFix": {"notFixed": []}})j");
    auto n = proposing({{"sc1", "", "A", FixKind::newPicture},
                        {"sc2", "", "B", FixKind::newPicture},
                        {"sc3", "", "C", FixKind::newPicture}});
    // A review is stored, so the plan pays for just one, that of the new version. The three fixes
    // carry their full prices, 0.43 together, while the breakdown shows a lower estimate of 0.236.
    // The score of 85 becomes 9, and the verdict keeps its outer spaces.
    auto plan = plan_fix_report(p, nullptr, false, n);
    EXPECT_EQ(
        fix_plan_json(plan),
        R"j({"fixes":[{"sceneId":"sc1","sceneNo":1,"start":0.0,"end":10.0,"kind":"newPicture",)j"
        R"j("text":"Scene 1: new picture (and a new AI clip of it) that fixes what the review found","usd":0.25},)j"
        R"j({"sceneId":"sc2","sceneNo":2,"start":10.0,"end":20.0,"kind":"newPicture",)j"
        R"j("text":"Scene 2: new picture that fixes what the review found","usd":0.09},)j"
        R"j({"sceneId":"sc3","sceneNo":3,"start":20.0,"end":30.0,"kind":"newPicture",)j"
        R"j("text":"Scene 3: new picture that fixes what the review found","usd":0.09}],"findings":[],)j"
        R"j("summary":"Looks good","verdict":"  watchable  ","score":9,"needsReview":false,"canReview":true,)j"
        R"j("usdLow":0.13,"usdHigh":0.42,"minutesLow":6.0,"minutesHigh":11.0,"breakdown":[)j"
        R"j({"label":"New pictures, each checked against the problem (3)","usd":0.236},)j"
        R"j({"label":"Review of the new version","usd":0.04}],"lastFix":{"notFixed":[]}})j");

    // A fractional score reads as no score and a blank verdict as no verdict, so both are null in
    // the plan even though the review itself is present.
    set_qc(p, R"j({"coherence": {"score": 7.5, "verdict": "   "}})j");
    plan = plan_fix_report(p, nullptr, false, n);
    EXPECT_FALSE(plan.score);
    EXPECT_FALSE(plan.verdict);
}

TEST(FixPlanReport, TheSummaryCountsFindingsThatAreNotMinor) {
    // The wording of the fix does not matter to the count, only whether there is one.
    auto finding = [](bool fix, bool minor) {
        FixFinding f;
        if (fix) f.fix = "Scene 1: something";
        f.minor = minor;
        return f;
    };
    struct Case {
        std::vector<FixFinding> findings;
        const char* text;
    };
    // Minor findings are left out before counting, so the fourth case speaks of one thing. A lone
    // finding without a fix gets no remark, but as soon as several are counted the remark gives
    // the number without one: three findings with one fix leave two to describe.
    const Case cases[] = {
        {{}, "Looks good"},
        {{finding(true, true), finding(false, true)}, "Looks good"},
        {{finding(false, false)}, "1 thing to fix"},
        {{finding(true, false), finding(false, true)}, "1 thing to fix (the app can fix it)"},
        {{finding(true, false), finding(false, false), finding(false, false)},
         "3 things to fix (2 need your description)"},
        {{finding(true, false), finding(true, false)}, "2 things to fix (the app can fix them)"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_fix_count(c.findings), c.text);
}

TEST(FixPlanReport, AReviewedProductionWithProblemsShowsThemAndItsSummary) {
    auto p = reviewable();
    set_qc(p, R"j({"coherence": {"score": 6, "problems": ["scene 2 is too dark"]},
                  "issues": [{"code": "music_too_loud", "severity": "error", "start": 3.0, "sceneId": "sc1",
                              "message": "The music is too loud.", "suggestion": "Lower it."}]})j");
    // Scene 2 is a stock still and the music issue has no automatic repair, so both findings wait
    // for the user's description.
    auto plan = plan_fix_report(p, nullptr, false);
    EXPECT_EQ(plan.summary, "2 things to fix (2 need your description)");
    auto value = json::parse(fix_plan_json(plan));
    // Findings from the review and the quality report share one list ordered by start, so the
    // music at 3.0 comes before the dark scene at 10.0. The error severity is what makes it
    // serious.
    EXPECT_EQ(value["findings"][0],
              json::parse(R"j({"text":"The music is too loud. Lower it.","start":3.0,"sceneId":"sc1","sceneNo":1,)j"
                          R"j("serious":true,"source":"technical","fix":null,"tried":false,"minor":false})j"));
    EXPECT_EQ(value["findings"][1]["start"], 10.0);
    EXPECT_EQ(value["score"], 6);
}

TEST(FixPlanReport, AVideoOffTheAskedLengthIsANoteToReadNotAThingToDescribe) {
    auto p = reviewable();
    set_qc(p, R"j({"coherence": {"score": 8, "problems": []},
                  "issues": [{"code": "asked_length", "severity": "warning",
                              "message": "The video runs 35.3 s for the 30 s asked (+18 %)."}]})j");
    // The issue has neither a start nor a scene. It is marked minor in spite of its warning
    // severity, which keeps it out of the summary while it remains in the list.
    auto plan = plan_fix_report(p, nullptr, false);
    EXPECT_EQ(plan.summary, "Looks good");
    ASSERT_EQ(plan.findings.size(), 1u);
    EXPECT_EQ(plan.findings[0].text, "The video runs 35.3 s for the 30 s asked (+18 %).");
    EXPECT_TRUE(plan.findings[0].minor);
    EXPECT_FALSE(plan.findings[0].fix);
}

TEST(PictureRules, TheRulesFollowTheComplaint) {
    struct Case {
        const char* complaint;
        std::vector<int> rules;
    };
    // Rule 0 applies to each of these complaints, and the others are added by what the wording
    // says. "Clones" brings rule 1, "too dark" rule 2, and "only one", "single" or "too few" rule
    // 3. "We only see a few" must not bring rule 3, so neither "only" nor "few" is enough by
    // itself.
    const Case cases[] = {
        {"the two soldiers look like clones and the scene is too dark", {0, 1, 2}},
        {"only one cow, the herd is missing", {0, 3}},
        {"we only see a few", {0}},
        {"A single figure", {0, 3}},
        {"too few people", {0, 3}},
        {"the boat is off-centre", {0}},
    };
    // The position in this array is the rule number used in the cases. The texts must match the
    // product's wording to the letter, dashes included.
    const std::string_view all[] = {
        "The main subject is clearly readable: well lit, a crisp silhouette, separated from the background.",
        "Every person is clearly different from the others: different ages, body builds, faces, hair and facial "
        "hair, hats and clothing colours, and different poses – no two alike.",
        "The mood comes from colour, the sky and long shadows – never from underexposure: faces, figures and key "
        "objects stay clearly visible.",
        "Show the whole group: at least five clearly separate, fully visible figures across the middle of the frame.",
    };
    // Rules are joined by one space in ascending order, so a complaint that calls for several
    // checks their sequence as well.
    for (const auto& c : cases) {
        std::vector<std::string_view> wanted;
        for (int i : c.rules) wanted.push_back(all[i]);
        EXPECT_EQ(picture_rules(c.complaint), fmt::format("{}", fmt::join(wanted, " "))) << c.complaint;
    }
}

}  // namespace
}  // namespace qb::edit::fix_plan_test
