// The motion designer against the cloud stand-in: the design call and its request, the checks
// of a queued reply, the second call for scenes without footage, the stand-in's own answers and
// the motion history the run leaves behind.
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agent_fixture.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "cinematic/film_mode.hpp"
#include "db/db.hpp"
#include "imagegen/image_index.hpp"
#include "motion_design/catalog.hpp"
#include "motion_design/component_rules.hpp"
#include "motion_design/motion_designer.hpp"
#include "motion_design/motion_history.hpp"
#include "motion_design/picture_filling.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/platform.hpp"
#include "production/production.hpp"
#include "runner/runner.hpp"
#include "state/app_state.hpp"
#include "styles/style_preset.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/media_maker.hpp"
#include "support/test_state.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::motion_design {
namespace {

using nlohmann::json;

// One process-wide data folder with a library.db, so that the motion history is real.
const std::filesystem::path& history_dir() {
    // Both statics are set up by the first call and last until the program ends, so all tests of
    // this program share one folder and one history. A test that depends on the history's content
    // must reset it first.
    static test::TempDir dir;
    static bool published = [] {
        auto made = test::make_test_state(dir.path());
        return made.state && publish_global_app_state(made.state);
    }();
    (void)published;
    // The path is taken from the published state, so callers look in the same folder as the code
    // under test.
    return global_app_state()->data_dir;
}

// A failed read is reported with EXPECT and gives an empty list, since ASSERT cannot be used in a
// function that returns a value.
std::vector<CatalogComponent> fixture_catalogue() {
    auto read = read_motion_catalog(std::filesystem::path(test::fixtures_dir) / "motion");
    EXPECT_TRUE(read) << read.error().display();
    return read ? *read : std::vector<CatalogComponent>{};
}

// A scene with a voice whose words are the narration's, 0.4 s apart.
production::StoryScene voiced(std::string id, std::string narration, bool footage) {
    // Each word lasts 0.3 s and the voice ends 0.5 s after the next word would start, but never
    // before 4.0 s. Eight words give 3.2 + 0.5 = 3.7, so the voice lasts 4.0 s; nine would give
    // 4.1 s.
    production::StoryScene scene;
    scene.id = std::move(id);
    scene.section_id = "s1";
    scene.narration = narration;
    scene.layout = "full";
    scene.duration_sec = 5.0;
    production::SceneVoice voice;
    double t = 0.0;
    for (auto word : base::split_white(narration)) {
        voice.words.push_back({t, t + 0.3, std::string(word)});
        t += 0.4;
    }
    voice.duration_sec = std::max(4.0, t + 0.5);
    scene.voice = voice;
    // Only the asset decides whether a scene counts as having footage. Scenes built without it are
    // the bare ones that the second design pass looks after.
    if (footage) {
        production::SceneAsset asset;
        asset.candidate.id = "pexels:video:" + scene.id;
        asset.candidate.kind = "video";
        asset.candidate.title = "harbour at dawn";
        asset.match_score = 80;
        scene.asset = asset;
    }
    return scene;
}

// Eight scenes, of which sc2, sc5 and sc8 have no footage. That is just enough for the second
// model call, as two bare scenes make none. Tests that need a fixed visual language write it into
// the prompt, as in "language: swiss", which otherwise is left open.
production::Production fixture_production(std::string id, std::string prompt = "How harbours work") {
    production::Production p;
    p.id = std::move(id);
    p.title = "How harbours work";
    p.prompt = std::move(prompt);
    p.settings.video_type = "explainer";
    production::Research research;
    research.summary = "Harbours move most of the world's goods.";
    research.facts.push_back({"Rotterdam handles 440 million tonnes a year.", "confirmed", {1}});
    p.research = research;
    production::Script script;
    for (auto label : {"Ships", "Cranes"}) {
        production::ScriptSection section;
        section.id = label;
        section.label = std::string(label);
        script.sections.push_back(section);
    }
    p.script = script;
    production::Storyboard board;
    board.scenes = {
        voiced("sc1", "In 2020 over 5000 ships crossed the harbour.", true),
        voiced("sc2", "The water is calm and grey.", false),
        voiced("sc3", "Another 3000 ships waited outside.", true),
        voiced("sc4", "The crane lifts the heavy box.", true),
        voiced("sc5", "Everything is quiet tonight.", false),
        voiced("sc6", "The harbour never sleeps.", true),
        voiced("sc7", "The cargo goes on by rail.", true),
        voiced("sc8", "Nobody sees this work.", false),
    };
    p.storyboard = board;
    return p;
}

// The same style for every test, so differences between two prompts or plans come from what the
// test itself changes.
styles::StylePreset fixture_style() {
    styles::StylePreset style;
    style.id = "calm";
    style.name = "Calm";
    style.description = "Quiet documentary pacing.";
    style.hook_style = "a question";
    style.ending_style = "a quiet image";
    return style;
}

// The props travel as JSON text inside the JSON reply, so they are dumped to a string here. A
// props value passed as an object would not have the form the reply uses.
json component(std::string name, json props, double start = 0.5, double duration = 3.0, int at_word = -1) {
    return json{{"name", std::move(name)},
                {"atWord", at_word},
                {"start", start},
                {"duration", duration},
                {"propsJson", props.dump()}};
}

// Drives the designer through the agent context of the base fixture. Log lines gather in `lines`,
// requests are read back with sent(), and the catalogue is read anew for each test.
class MotionDesignerTest : public agents::test::AgentStandinTest {
protected:
    void SetUp() override {
        // The state with the shared data folder is published before anything else, because the
        // designer reads and writes the motion history there.
        history_dir();
        AgentStandinTest::SetUp();
    }
    // The callback holds a pointer to the fixture, so it must not be kept beyond the test.
    DesignLog design_log() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    // Matches a whole line, including its ending. Where the tail of a line may vary, the tests
    // compare the beginning instead.
    bool logged(std::string_view line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    // Serves as the message of failed checks and as the text of the golden log, so a change to its
    // form changes the golden file too.
    std::string all_lines() const {
        std::string out;
        for (const auto& line : lines) out += line + "\n";
        return out;
    }
    std::vector<std::string> keys(const std::vector<MotionPlanEntry>& plan) {
        std::vector<std::string> out;
        for (const auto& entry : plan) out.push_back(entry.key);
        return out;
    }
    // Goes by the scene part of the key, so "sc2|footage" and "sc2|graphic" both count for sc2. A
    // scene without an entry gives an empty list, the same as an entry without components.
    std::vector<std::string> names_of(const std::vector<MotionPlanEntry>& plan, std::string_view scene) {
        std::vector<std::string> out;
        for (const auto& entry : plan)
            if (plan_key_scene_id(entry.key) == scene)
                for (const auto& c : entry.components) out.push_back(c.name);
        return out;
    }
    std::vector<CatalogComponent> catalogue = fixture_catalogue();
};

TEST_F(MotionDesignerTest, AReplyIsCheckedRowByRowAndTheRequestCarriesTheWholeCatalogue) {
    // The language in the prompt matters twice: it is why globe3d is refused in sc2, and it is the
    // value the history must hold at the end.
    auto p = fixture_production("prod-checks", "How harbours work. language: swiss");
    // Seven scene rows with eleven components, including a second row for sc1 and a row for a
    // scene that does not exist. The summary line checked below counts them all, so it reflects
    // the reply before anything is refused.
    json reply = {
        {"scenes", json::array({
                       json{{"id", "sc1"},
                            {"visualMode", "footage"},
                            {"components", json::array({component("nopeComponent", json::object()),
                                                        component("statCounter", {{"value", 5000}, {"label", "ships"}}),
                                                        component("kineticHeadline", {{"title", "5000 ships"}})})}},
                       json{{"id", "sc1"}, {"visualMode", "graphic"}, {"components", json::array()}},
                       json{{"id", "ghost"}, {"visualMode", "footage"}, {"components", json::array()}},
                       json{{"id", "sc2"},
                            {"visualMode", "graphic"},
                            {"components", json::array({component("globe3d", json::object()),
                                                        component("holoLayer", json::object())})}},
                       json{{"id", "sc3"},
                            {"visualMode", "footage"},
                            {"components", json::array({component("statCounter", {{"value", 3000}}),
                                                        component("quoteCard", {{"author", "nobody"}}),
                                                        component("highlightMarker", json::object())})}},
                       json{{"id", "sc4"},
                            {"visualMode", "footage"},
                            {"components", json::array({component("glitchText", json::object()),
                                                        component("barChart", {{"items", json::array()}})})}},
                       json{{"id", "sc6"},
                            {"visualMode", "graphic"},
                            {"components", json::array({component("lowerThird", {{"title", "Harbour"}})})}},
                   })}};
    queue_answer("storyboard", {{"json", reply}});
    auto plan = design_motion_graphics(context(), p, fixture_style(), catalogue, design_log());
    ASSERT_TRUE(plan) << plan.error().display();

    // The refusals depend on what came before. statCounter is refused in sc3 because sc1 kept one,
    // and glitchText is refused in sc4 although it is the first component there, so the text
    // elements of earlier scenes count. Reordering the reply's rows would change these lines.
    for (const char* line : {
             "sc1: unknown component \"nopeComponent\" \u2013 skipped",
             "Motion design: unknown scene \"ghost\" \u2013 skipped",
             "sc2: globe3d does not fit the visual language \"Swiss minimal\" \u2013 skipped",
             "sc2: holoLayer needs footage (and only one per scene) \u2013 skipped",
             "sc3: statCounter was already used in the video \u2013 skipped for variety",
             "sc4: glitchText \u2013 enough text elements already, skipped",
             "sc4: barChart does not fit (number graphic, but the line has no number) \u2013 skipped",
             "sc6: only small elements \u2013 footage kept under them instead of an empty background",
             "Motion design: AI proposed 7 scenes, 11 components",
         })
        EXPECT_TRUE(logged(line)) << line << "\n" << all_lines();
    // The validator's own message stands between the parentheses and is left open; only the start
    // and the end of the line are fixed.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) {
        return l.starts_with("sc3: quoteCard failed validation (") && l.ends_with("), skipped");
    })) << all_lines();
    // The unknown component is gone and the others keep their order. The second sc1 row, a graphic
    // without components, has not replaced the first.
    EXPECT_EQ(names_of(*plan, "sc1"), (std::vector<std::string>{"statCounter", "kineticHeadline"}));
    EXPECT_EQ(names_of(*plan, "sc3"), (std::vector<std::string>{"highlightMarker"}));
    // Both of sc4's components are refused (the finishing pass may still work a graphic into the shot).
    for (const auto& name : names_of(*plan, "sc4")) EXPECT_TRUE(name != "glitchText" && name != "barChart") << name;
    // Two of these keys differ from the reply: sc6 asked for a graphic but held only a small
    // element, so it stays on footage, and sc7 had no row at all and still gets an entry.
    auto plan_keys = keys(*plan);
    for (const char* key : {"sc1|footage", "sc3|footage", "sc4|footage", "sc6|footage", "sc7|footage"})
        EXPECT_NE(std::find(plan_keys.begin(), plan_keys.end(), key), plan_keys.end()) << key;
    // The scenes without footage end as graphics with one full-screen component each.
    for (const char* scene : {"sc2", "sc5", "sc8"}) {
        EXPECT_NE(std::find(plan_keys.begin(), plan_keys.end(), std::string(scene) + "|graphic"), plan_keys.end())
            << scene;
        // Exactly one, whether the reply's components were all refused, as in sc2, or the scene
        // had no row, as with sc5 and sc8.
        EXPECT_EQ(names_of(*plan, scene).size(), 1u) << scene;
    }

    // At least one request is demanded, because the scenes without footage may lead to a further
    // call. The checks below look at the first one, the design call.
    auto bodies = sent();
    ASSERT_GE(bodies.size(), 1u);
    const auto& body = bodies.front();
    EXPECT_EQ(body["purpose"], "storyboard");
    EXPECT_EQ(body["maxTokens"], 32000);
    auto system = body["system"].get<std::string>();
    // The marker only divides the prompt inside the program and must not appear in the text that
    // is sent.
    EXPECT_EQ(system.find("<<cache>>"), std::string::npos);
    // The catalogue has to stand before the part about this video. Searching backwards from that
    // heading finds a catalogue entry only if one begins ahead of it.
    auto library_end = system.find("\nVIDEO FORMAT: ");
    ASSERT_NE(library_end, std::string::npos);
    EXPECT_NE(system.rfind("{\"background\"", library_end), std::string::npos);
    // The set sorts the names and drops repeats, and the schema's list must match it exactly, in
    // order as well. The first request offers every catalogue name, even those the visual language
    // will refuse.
    std::set<std::string> names;
    for (const auto& entry : catalogue)
        if (auto name = catalog_entry_name(entry.get())) names.insert(*name);
    auto enum_names = body["schema"]["properties"]["scenes"]["items"]["properties"]["components"]["items"]["properties"]
                          ["name"]["enum"];
    EXPECT_EQ(enum_names, json(std::vector<std::string>(names.begin(), names.end())));
    auto user = body["parts"][0]["text"].get<std::string>();
    EXPECT_TRUE(user.starts_with("VIDEO: How harbours work\n\nRESEARCH FACTS")) << user;
    EXPECT_NE(user.find("\nSCENES:\n[sc1] "), std::string::npos);
    EXPECT_NE(user.find(" +OPENING"), std::string::npos);

    // The new entry must come first, as the history is ordered with the latest save in front and
    // other tests may have left entries behind it.
    auto history = load_motion_history();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front().id, "prod-checks");
    EXPECT_EQ(history.front().lang, "swiss");
}

// The plan as the golden file holds it: every entry's key and its components in order.
std::string plan_text(const std::vector<MotionPlanEntry>& plan) {
    // The ordered variant keeps keys in the order they are added. The plain json type would sort
    // them, and the text would no longer match the golden file.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& entry : plan) {
        nlohmann::ordered_json components = nlohmann::ordered_json::array();
        for (const auto& c : entry.components)
            components.push_back({{"name", c.name},
                                  {"start", c.start},
                                  {"duration", c.duration},
                                  {"atWord", c.at_word ? nlohmann::ordered_json(c.at_word->value) : nullptr},
                                  {"props", c.props.get()}});
        // The entries stay in plan order, so a plan with the same scenes in another order differs
        // from the golden text.
        out.push_back({{"key", entry.key}, {"components", std::move(components)}});
    }
    return out.dump(2) + "\n";
}

// Compares `text` with the golden file `name`; QB_REBASELINE=1 writes it instead.
void check_golden(const std::string& text, const std::string& name) {
    auto path = std::filesystem::path(test::fixtures_dir) / "motion_design" / name;
    // In this mode nothing is compared and the test passes with whatever the run produced, so the
    // written files need to be read before they are kept.
    if (const char* rebaseline = std::getenv("QB_REBASELINE"); rebaseline && std::string(rebaseline) == "1") {
        // Written and read in binary mode, so line endings are not translated and the comparison
        // is byte for byte.
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // An ASSERT in a helper ends only the helper. The calling test goes on, so a missing plan file
    // does not keep the log file from being checked.
    ASSERT_TRUE(in) << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(text, expected.str()) << "differs from " << name;
}

TEST_F(MotionDesignerTest, TheGoldenFlowTripsEveryCheckOnce) {
    // A fresh history, so that the language line and the variety do not hang on the other tests.
    {
        // All tests here share one history, so what an earlier test saved would otherwise
        // influence the prompt and the choices, and the golden files would depend on the test
        // order. The inner block closes this connection before the design run starts.
        auto connection = db::Connection::open(history_dir() / "library.db");
        ASSERT_TRUE(connection);
        ASSERT_TRUE(db::kv_put(*connection, motion_history_key, "[]"));
    }
    auto p = fixture_production("prod-golden", "How harbours work. language: studio");
    // The new lines steer the fit rules: sc4 now tells of someone doing something and sc6 of a
    // place, so an abstract graphic fits neither. The line for sc7 has no number, no time and no
    // person, which is what its three components each call for.
    auto& scenes = p.storyboard->scenes;
    scenes[3] = voiced("sc4", "A worker climbs the crane and waves.", true);
    scenes[5] = voiced("sc6", "The old factory town lies by the river.", true);
    scenes[6] = voiced("sc7", "The cargo goes on by rail.", true);
    // Answer to the first call. The row order matters, since components kept in sc1 cause refusals
    // later on. The clock in sc6 starts at 23:40, which a twelve-hour dial shows as 11:40, the
    // time named in the expected log line.
    json reply = {
        {"scenes",
         json::array({
             json{{"id", "sc1"},
                  {"visualMode", "footage"},
                  {"components", json::array({component("nopeComponent", json::object()),
                                              component("statCounter", {{"value", 5000}, {"label", "ships"}}),
                                              component("kineticHeadline", {{"text", "5000 ships"}}),
                                              component("glitchText", {{"text", "again"}})})}},
             json{{"id", "sc1"}, {"visualMode", "graphic"}, {"components", json::array()}},
             json{{"id", "ghost"}, {"visualMode", "footage"}, {"components", json::array()}},
             json{{"id", "sc2"},
                  {"visualMode", "graphic"},
                  {"components", json::array({component("holoLayer", json::object())})}},
             json{{"id", "sc3"},
                  {"visualMode", "graphic"},
                  {"components", json::array({component("statCounter", {{"value", 3000}}),
                                              component("quoteCard", {{"author", "nobody"}}),
                                              component("highlightMarker", json::object())})}},
             json{{"id", "sc4"},
                  {"visualMode", "graphic"},
                  {"components", json::array({component("glitchText", {{"text", "up"}}),
                                              component("networkScene", json::object(), 0.0, 4.0)})}},
             json{{"id", "sc6"},
                  {"visualMode", "graphic"},
                  {"components", json::array({component("analogClock", {{"from", "23:40"}, {"to", "02:20"}}),
                                              component("orbitScene", json::object(), 0.0, 4.0)})}},
             json{
                 {"id", "sc7"},
                 {"visualMode", "footage"},
                 {"components",
                  json::array(
                      {component("barChart", {{"items", json::array()}}), component("timeTunnel", json::object()),
                       component("idCard", {{"subject", "A docker"},
                                            {"fields", json::array({json{{"label", "Job"}, {"value", "crane"}}})}})})}},
         })}};
    // Answer to the second call, for the scenes without footage. sc2 brings a figure, 3.66, that
    // its narration never says, followed by a second choice; sc5 brings an unknown name before a
    // usable one; sc8 gets no row.
    json bare = {
        {"scenes",
         json::array({
             json{{"id", "sc2"},
                  {"visualMode", "graphic"},
                  {"components",
                   json::array({component("dataTowers",
                                          {{"title", "Ships"},
                                           {"items", json::array({json{{"label", "each seen"}, {"value", 3.66}},
                                                                  json{{"label", "ships"}, {"value", 5000}}})}},
                                          0.0, 4.0),
                                component("cityScene", json::object(), 0.0, 4.0)})}},
             json{{"id", "sc5"},
                  {"visualMode", "graphic"},
                  {"components", json::array({component("nopeComponent", json::object()),
                                              component("checklist", json::object(), 0.0, 4.0)})}},
         })}};
    // Both calls have the same purpose, so only the order in the queue tells the answers apart:
    // the full design first, the bare scenes second.
    queue_answer("storyboard", {{"json", reply}});
    queue_answer("storyboard", {{"json", bare}});
    auto plan = design_motion_graphics(context(), p, fixture_style(), catalogue, design_log());
    ASSERT_TRUE(plan) << plan.error().display();

    // Each refusal row and each fit rule once, the replacements from the line's situation.
    for (const char* line : {
             "sc1: unknown component \"nopeComponent\" \u2013 skipped",
             "Motion design: unknown scene \"ghost\" \u2013 skipped",
             "sc2: holoLayer needs footage (and only one per scene) \u2013 skipped",
             "sc3: statCounter was already used in the video \u2013 skipped for variety",
             "sc3: only small elements \u2013 footage kept under them instead of an empty background",
             "sc4: glitchText \u2013 enough text elements already, skipped",
             "sc7: barChart does not fit (number graphic, but the line has no number) \u2013 skipped",
             "sc7: timeTunnel does not fit (time tunnel, but the line is not about time) \u2013 skipped",
             "sc7: idCard does not fit (portrait of a person, but the line names nobody) \u2013 skipped",
             "sc6: analogClock shows what nobody says (the clock's time 11:40 is said nowhere) \u2013 skipped",
             "sc2: dataTowers shows what nobody says (its \"each seen\" 3.66 is said nowhere)",
         })
        EXPECT_TRUE(logged(line)) << line << "\n" << all_lines();
    // For lines that end in the props of a replacement or a validator's message, where only the
    // beginning is checked here.
    auto starts = [&](std::string_view head) {
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(head); });
    };
    EXPECT_TRUE(starts("sc3: quoteCard failed validation (")) << all_lines();
    // The narration decides the replacement: a worker climbing a crane turns the abstract graphic
    // into an illustrated scene, while the town by the river in sc6 leads to an isometric one.
    EXPECT_TRUE(
        starts("sc4: networkScene does not fit (abstract graphic, but the line describes someone doing "
               "something (a figure / illustration fits)) \u2192 illustratedScene {"))
        << all_lines();
    EXPECT_TRUE(
        starts("sc6: orbitScene does not fit (abstract graphic, but the line is about a place (a city / "
               "isometric / map fits)) \u2192 isometricScene {"))
        << all_lines();
    // glitchText came last in the reply's sc1 row and is not kept, so the scene ends with two
    // components.
    EXPECT_EQ(names_of(*plan, "sc1"), (std::vector<std::string>{"statCounter", "kineticHeadline"}));

    auto bodies = sent();
    // Exactly two requests, so both queued answers were used and no further call was made. The
    // second has the smaller token limit of the two.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["purpose"], "storyboard");
    EXPECT_EQ(bodies[0]["maxTokens"], 32000);
    EXPECT_EQ(bodies[1]["purpose"], "storyboard");
    EXPECT_EQ(bodies[1]["maxTokens"], 12000);
    auto system = bodies[0]["system"].get<std::string>();
    // The prompt is built again locally to see what becomes of the marker. With its two line
    // breaks the marker is 11 characters long (1 + 9 + 1), and in the sent text a single line
    // break stands in its place.
    auto local = motion_design_system_prompt(p, fixture_style(), catalogue);
    auto marker = local.find("\n<<cache>>\n");
    ASSERT_NE(marker, std::string::npos);
    EXPECT_EQ(system, local.substr(0, marker) + "\n" + local.substr(marker + 11));
    std::set<std::string> names;
    for (const auto& entry : catalogue)
        if (auto name = catalog_entry_name(entry.get())) names.insert(*name);
    EXPECT_EQ(bodies[0]["schema"]["properties"]["scenes"]["items"]["properties"]["components"]["items"]["properties"]
                    ["name"]["enum"],
              json(std::vector<std::string>(names.begin(), names.end())));

    // The plan and the log are held in separate files, so a change that only rewords a message
    // leaves the plan file as it is.
    check_golden(plan_text(*plan), "golden_flow.plan.json");
    check_golden(all_lines(), "golden_flow.log.txt");
    auto history = load_motion_history();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front().id, "prod-golden");
}

TEST_F(MotionDesignerTest, AReplacementCountsWhatTheSceneAndTheVideoAlreadyHold) {
    auto p = fixture_production("prod-counter", "How harbours work. language: studio");
    auto& scenes = p.storyboard->scenes;
    // Both lines are about a place, so an abstract graphic in either scene calls for an isometric
    // scene as its replacement. The test makes that replacement unavailable in two ways.
    scenes[3] = voiced("sc4", "The old factory town lies by the river.", true);
    scenes[5] = voiced("sc6", "The quiet harbour town by the river.", true);
    // sc4 already holds an isometric scene next to the abstract one. sc6 holds none itself, but by
    // then the video does.
    json reply = {{"scenes", json::array({
                                 json{{"id", "sc4"},
                                      {"visualMode", "graphic"},
                                      {"components", json::array({component("isometricScene", {{"preset", "city"}}),
                                                                  component("orbitScene", json::object())})}},
                                 json{{"id", "sc6"},
                                      {"visualMode", "graphic"},
                                      {"components", json::array({component("depthCards", json::object())})}},
                             })}};
    queue_answer("storyboard", {{"json", reply}});
    auto plan = design_motion_graphics(context(), p, fixture_style(), catalogue, design_log());
    ASSERT_TRUE(plan) << plan.error().display();
    const char* reason = "abstract graphic, but the line is about a place (a city / isometric / map fits)";
    // The scene's own isometric scene counts, and so does the one an earlier scene kept.
    EXPECT_TRUE(logged(fmt::format("sc4: orbitScene does not fit ({}) \u2013 no replacement, kept", reason)))
        << all_lines();
    EXPECT_TRUE(logged(fmt::format("sc6: depthCards does not fit ({}) \u2013 no replacement, kept", reason)))
        << all_lines();
    // When no replacement is left the unfitting component stays, so neither scene loses its
    // graphic.
    EXPECT_EQ(names_of(*plan, "sc4"), (std::vector<std::string>{"isometricScene", "orbitScene"}));
    EXPECT_EQ(names_of(*plan, "sc6"), std::vector<std::string>{"depthCards"});
}

TEST_F(MotionDesignerTest, TwoProductionsShareTheSystemTextUpToTheMarker) {
    // The two productions differ in id and prompt and the styles in name, so anything specific to
    // a video that slipped in front of the marker would make the first parts differ.
    auto a = motion_design_system_prompt(fixture_production("prod-a", "Harbours"), fixture_style(), catalogue);
    auto other = fixture_style();
    other.name = "Loud";
    auto b = motion_design_system_prompt(fixture_production("prod-b", "Volcanoes of Iceland"), other, catalogue);
    auto cut_a = a.find("\n<<cache>>\n");
    auto cut_b = b.find("\n<<cache>>\n");
    ASSERT_NE(cut_a, std::string::npos);
    // Up to the marker the texts must be equal byte for byte, as only an identical beginning can
    // be shared between requests. A production's own details belong after it.
    EXPECT_EQ(a.substr(0, cut_a), b.substr(0, cut_b));
    // Guards against a prompt that ignores the production and the style, which would also pass the
    // check above.
    EXPECT_NE(a.substr(cut_a), b.substr(cut_b));
}

TEST_F(MotionDesignerTest, AGatewayErrorComesBackUnchanged) {
    // Without a session the gateway refuses the request itself. The designer must hand that
    // message on without adding words of its own.
    cloud::install_cloud_session(nullptr);
    auto plan =
        design_motion_graphics(context(), fixture_production("prod-error"), fixture_style(), catalogue, design_log());
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().display(), llm::sign_in_text);
}

TEST_F(MotionDesignerTest, AFailedCloudJobComesBackAsTheGatewaysError) {
    // Two failures are lined up because two requests follow: the direct probe and then the
    // designer's call. With one, the second request would not meet the same failure.
    ASSERT_TRUE(standin->control("POST", "/_standin/jobs/script",
                                 json{{"outcomes",
                                       {{{"outcome", "failed"}, {"errorCode", "provider_unavailable"}},
                                        {{"outcome", "failed"}, {"errorCode", "provider_unavailable"}}}}}));
    // Asks the gateway directly, in the motion role, to learn which error a failed job gives. That
    // error is the yardstick for the designer's result.
    llm::LlmRequest probe;
    probe.role = llm::LlmRole::motion;
    probe.system = "probe";
    probe.parts.push_back(llm::LlmPart::text("probe"));
    probe.max_tokens = 10;
    auto direct = context().request(probe);
    ASSERT_FALSE(direct);
    // If the probe had failed for lack of a session, the comparison below would say nothing about
    // failed jobs.
    ASSERT_NE(direct.error().display(), llm::sign_in_text);
    auto plan =
        design_motion_graphics(context(), fixture_production("prod-failed"), fixture_style(), catalogue, design_log());
    ASSERT_FALSE(plan);
    // The error values are compared as a whole and not just their displayed text, so a designer
    // that wrapped the error would fail here.
    EXPECT_EQ(plan.error(), direct.error()) << plan.error().debug() << " / " << direct.error().debug();
    // A run that fails must not enter the history; only a finished design counts for later
    // variety.
    for (const auto& entry : load_motion_history()) EXPECT_NE(entry.id, "prod-failed");
}

TEST_F(MotionDesignerTest, WithoutStoryboardNothingIsAsked) {
    auto p = fixture_production("prod-none");
    p.storyboard.reset();
    auto plan = design_motion_graphics(context(), p, fixture_style(), catalogue, design_log());
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().display(), "Storyboard is missing.");
    // The missing storyboard is noticed before any request goes out, so the failure costs no model
    // call.
    EXPECT_TRUE(sent().empty());
}

TEST_F(MotionDesignerTest, TwoBareScenesMakeNoSecondCallAndGetFallbacks) {
    auto p = fixture_production("prod-two-bare");
    p.storyboard->scenes.pop_back();  // sc8 goes: sc2 and sc5 stay without footage
    // The plan starts empty and is changed in place. The function returns nothing to check, so the
    // test reads the plan and the log.
    std::vector<MotionPlanEntry> plan;
    design_motion_for_bare_scenes(context(), p, fixture_style(), catalogue, plan, design_log());
    EXPECT_TRUE(sent().empty());
    // Both scenes are served by the local fallback, one component each, and the log names it.
    for (const char* scene : {"sc2", "sc5"}) {
        EXPECT_EQ(names_of(plan, scene).size(), 1u) << scene;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
            return l.starts_with(std::string(scene) + ": no footage \u2192 illustrated scene ");
        })) << all_lines();
    }
    // Scenes with footage are not this function's concern, and it adds nothing for them.
    EXPECT_TRUE(names_of(plan, "sc1").empty());
}

TEST_F(MotionDesignerTest, TheFallbackOfACancelledJobAsksNoModel) {
    // Three bare scenes would make one call (see below); the motion step hands the job's cancel on
    // through the stage's agent context.
    auto p = fixture_production("prod-cancelled-bare", "Harbours. language: swiss");
    std::vector<MotionPlanEntry> plan;
    // The last argument is the cancel check, which answers true from the start. Only the absence
    // of a request is tested; what the plan holds afterwards is left open.
    design_motion_for_bare_scenes(
        agents::stage_agent_context(
            settings::AppSettings{}, [this](std::string_view line) { lines.emplace_back(line); }, [] { return true; }),
        p, fixture_style(), catalogue, plan, [this](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(sent().empty()) << all_lines();
}

TEST_F(MotionDesignerTest, ThreeBareScenesAskOnceWithTheEligibleNamesOnly) {
    auto p = fixture_production("prod-three-bare", "Harbours. language: swiss");
    // sc2 already has an entry, but only a small element over footage it does not have. The scene
    // must still count as bare, and this entry must give way to the graphic.
    std::vector<MotionPlanEntry> plan = {MotionPlanEntry{
        "sc2|footage", {production::ComponentSpec{"lowerThird", 0.5, 2.0, std::nullopt, json::object()}}}};
    // The row for sc1 concerns a scene that has footage and was not asked about. In sc2 the first
    // component is not allowed in the swiss language, so the second has to be taken.
    json reply = {{"scenes", json::array({
                                 json{{"id", "sc1"},
                                      {"visualMode", "graphic"},
                                      {"components", json::array({component("cityScene", json::object())})}},
                                 json{{"id", "sc2"},
                                      {"visualMode", "graphic"},
                                      {"components", json::array({component("globe3d", json::object()),
                                                                  component("checklist", json::object())})}},
                             })}};
    queue_answer("storyboard", {{"json", reply}});
    design_motion_for_bare_scenes(context(), p, fixture_style(), catalogue, plan, design_log());
    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["maxTokens"], 12000);
    auto enum_names = bodies[0]["schema"]["properties"]["scenes"]["items"]["properties"]["components"]["items"]
                            ["properties"]["name"]["enum"];
    auto by_name = catalog_by_name(catalogue);
    // The model may pick only from names that can fill the screen and suit the language. Other
    // names are kept out of the schema, in contrast to the first call, which offers the whole
    // catalogue.
    for (const auto& name : enum_names) {
        auto text = name.get<std::string>();
        EXPECT_TRUE(catalog_entry_is_fullscreen(by_name, text)) << text;
        EXPECT_NE(text, "globe3d");
    }
    EXPECT_EQ(names_of(plan, "sc2"), (std::vector<std::string>{"checklist"}));
    EXPECT_TRUE(names_of(plan, "sc1").empty());
    // The existing entry was rewritten at its place, with a new key and new components. A second
    // entry for sc2 would show up in the names checked above.
    EXPECT_EQ(plan.front().key, "sc2|graphic");
    // The reply had no rows for these two scenes, so each gets one fallback component.
    EXPECT_EQ(names_of(plan, "sc5").size(), 1u);
    EXPECT_EQ(names_of(plan, "sc8").size(), 1u);
}

TEST_F(MotionDesignerTest, TheStandinDesignsFromTheNarration) {
    auto plan =
        design_motion_graphics(context(), fixture_production("prod-standin"), fixture_style(), catalogue, design_log());
    ASSERT_TRUE(plan) << plan.error().display();
    // The line with a number gets a counter with that number.
    bool counted = false;
    // The line of sc1 contains both 2020 and 5000, and the number looked for is the count of
    // ships. The object test comes first because value() throws on anything else; a missing key
    // gives null, which does not equal 5000.
    for (const auto& entry : *plan)
        for (const auto& c : entry.components)
            if (plan_key_scene_id(entry.key) == "sc1" && c.props.get().is_object() &&
                c.props.get().value("value", json()) == json(5000))
                counted = true;
    EXPECT_TRUE(counted) << all_lines();
    for (const char* scene : {"sc2", "sc5", "sc8"}) EXPECT_EQ(names_of(*plan, scene).size(), 1u) << scene;
}

// The picture slots of a plan filled by the real picture index and portrait search, with
// Wikidata, Commons and the media file host faked: every search finds one human with a photo.
class PictureFillingTest : public ::testing::Test {
protected:
    void SetUp() override {
        history_dir();
        // A fresh id for each test keeps its images and picture index apart from those of the
        // others, as all use the same data folder.
        production.id = base::new_uuid();
        // One address answers two kinds of request. A search returns the single hit Q1, and
        // anything else returns the claims of Q1.
        wikidata.handle("GET", "/w/api.php", [this](const test::SeenRequest& seen) {
            for (const auto& [k, v] : test::query_pairs(seen.query))
                if (k == "action" && v == "wbsearchentities") {
                    // Only searches are recorded, not the lookups that follow them, so the length
                    // of the list is the number of names searched.
                    searched.push_back(seen.query);
                    return test::FakeReply::json(R"({"search": [{"id": "Q1"}]})");
                }
            // Wraps a value in the nesting that Wikidata uses for a claim: a list of statements,
            // each with its value under mainsnak and datavalue.
            auto snak = [](json value) {
                return json::array({{{"mainsnak", {{"datavalue", {{"value", std::move(value)}}}}}}});
            };
            // In Wikidata P31 with Q5 marks a human, and P18 names the picture file. The person
            // needs both to be a usable hit for a portrait.
            json claims = {{"P31", snak({{"id", "Q5"}})}, {"P18", snak("Jan Novak.jpg")}};
            return test::FakeReply::json(json{{"entities", {{"Q1", {{"claims", claims}}}}}}.dump());
        });
        // The address contains the production id, so it differs from test to test. The size given
        // here matches the JPEG that is served.
        json info = {{"url", "https://upload.wikimedia.org/wikipedia/commons/a/ab/Jan_Novak_" + production.id + ".jpg"},
                     {"width", 300},
                     {"height", 400},
                     {"mime", "image/jpeg"},
                     {"descriptionurl", "https://commons.wikimedia.org/wiki/File:Jan_Novak.jpg"},
                     {"extmetadata", {{"LicenseShortName", {{"value", "CC BY 4.0"}}}}}};
        json page = {{"pageid", 77}, {"title", "File:Jan Novak.jpg"}, {"imageinfo", json::array({info})}};
        files.on("GET", "/w/api.php", test::FakeReply::json(json{{"query", {{"pages", json::array({page})}}}}.dump()));
        // The path must equal the one in the url field above; otherwise the download finds no
        // reply.
        files.on("GET", "/wikipedia/commons/a/ab/Jan_Novak_" + production.id + ".jpg",
                 test::FakeReply::bytes(portrait_jpeg()));
    }

    // A 300 × 400 JPEG made once for the program.
    static const std::string& portrait_jpeg() {
        // The static initialiser runs ffmpeg once, on first use, and later tests reuse the bytes.
        static const std::string bytes = [] {
            static test::TempDir dir;
            auto file = dir.path() / "portrait.jpg";
            auto made = platform::run_process(
                {.argv = {test::system_ffmpeg().string(), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=size=300x400:rate=1", "-frames:v", "1", file.string()}},
                std::chrono::seconds(60));
            EXPECT_TRUE(made && made->exit.success());
            // A failed read gives an empty string, which the test with the real search checks
            // before it relies on the picture.
            return base::read_file(file).value_or("");
        }();
        return bytes;
    }

    // The scene's generated still, recorded in the production's picture index.
    std::string record_still(const std::string& scene_id) {
        // The path lies in the production's images folder under the shared data folder. The file
        // holds only three letters, which is enough because the tests compare paths and never
        // decode the still.
        auto file = global_app_state()->data_dir / "productions" / production.id / "images" / (scene_id + ".png");
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << "png";
        EXPECT_TRUE(imagegen::update_image_index(global_app_state()->data_dir, production.id, [&](auto& index) {
            imagegen::AiImage image;
            image.id = "img-" + scene_id;
            image.kind = "aiImage";
            image.path = file.string();
            image.subject = "the harbour";
            // This ties the still to its scene, so the filling can find it when it asks for the
            // pictures of that scene.
            image.scene_ids = {scene_id};
            index.images.push_back(image);
            return true;
        }));
        return file.string();
    }

    // Start, duration and the absent word anchor are the same for every entry, as only the props
    // matter to the filling.
    static MotionPlanEntry slot_entry(std::string key, std::string name, json props) {
        return MotionPlanEntry{
            std::move(key),
            {production::ComponentSpec{std::move(name), 0.0, 3.0, std::nullopt, qb::json::Any(std::move(props))}}};
    }

    // The edge plan: a cork board with two photo items among others, two full names and a surname.
    static std::vector<MotionPlanEntry> edge_plan() {
        // Of the four board items the second and the fourth take a photo; the note and the dated
        // item do not. Among the titles, the first has a full name, the second a single word, and
        // the third an image key set to null, which differs from having no key.
        return {slot_entry("sc1|graphic", "corkBoard",
                           {{"items",
                             json::array({json{{"kind", "note"}, {"label", "a note"}}, json{{"subject", "the harbour"}},
                                          json{{"label", "dated"}, {"date", "1905"}}, json{{"label", "the crane"}}})}}),
                slot_entry("sc2|graphic", "portraitTitle", {{"name", "Jan Novák"}}),
                slot_entry("sc3|graphic", "portraitTitle", {{"name", "Novák"}}),
                slot_entry("sc4|graphic", "portraitTitle", {{"name", "Other Person"}, {"image", nullptr}})};
    }

    // Members are built in this order and destroyed in reverse, so the HTTP seam is in place
    // before the fake services start and outlasts them both.
    test::CleanHttpSeam seam;
    test::FakeClock clock;
    test::FakeService wikidata{{.tls = true, .hosts = {"www.wikidata.org"}}};
    test::FakeService files{{.tls = true, .hosts = {"commons.wikimedia.org", "upload.wikimedia.org"}}};
    std::vector<std::string> searched;
    production::Production production;
    std::vector<std::string> lines;
};

// The edge plan's outcome, whichever fetcher gave the portrait of the full name.
void expect_edge_outcome(const std::vector<MotionPlanEntry>& plan, const std::string& still,
                         const std::string& portrait) {
    // Entries and items are addressed by position, so the order in edge_plan and the indexes here
    // have to change together.
    const auto& items = plan[0].components[0].props.get()["items"];
    EXPECT_EQ(items[1]["image"], still);  // the first photo slot takes the scene's still
    EXPECT_EQ(items[1]["cutout"], false);
    EXPECT_FALSE(items[3].contains("image"));  // the second one stays empty
    EXPECT_FALSE(items[0].contains("image"));
    EXPECT_FALSE(items[2].contains("image"));
    // The portrait is the only picture that depends on the fetcher, which is why its path is
    // passed in.
    EXPECT_EQ(plan[1].components[0].props.get()["image"], portrait);
    EXPECT_EQ(plan[1].components[0].props.get()["cutout"], false);
    EXPECT_FALSE(plan[2].components[0].props.get().contains("image"));  // one word: nothing fetched
    EXPECT_TRUE(plan[3].components[0].props.get()["image"].is_null());  // an explicit null is left alone
}

TEST_F(PictureFillingTest, TheEdgePlanWithAFakePortraitFetcher) {
    auto still = record_still("sc1");
    auto plan = edge_plan();
    std::vector<std::string> fetched;
    // The still comes from the real picture index through scene_pictures, while the portrait
    // fetcher is replaced by one that notes the name and returns a fixed path.
    fill_component_pictures(
        production, plan, [&](const std::string& line) { lines.push_back(line); },
        [&](std::string_view scene_id) { return scene_pictures(production.id, scene_id); },
        [&](std::string_view, std::string_view name, std::optional<std::int32_t>, const std::vector<std::string>&,
            const std::function<void(std::string_view)>&) {
            fetched.emplace_back(name);
            return std::optional<std::string>("/cache/jan-novak.jpg");
        });
    expect_edge_outcome(plan, still, "/cache/jan-novak.jpg");
    // One fetch for four entries: the board needs no portrait, the single word is not searched,
    // and the entry with an explicit null is passed over.
    EXPECT_EQ(fetched, std::vector<std::string>{"Jan Novák"});
    // The two images are the still on the board and the portrait in sc2.
    EXPECT_EQ(lines, std::vector<std::string>{
                         "\nGraphics: 2 images (portraits of people, generated pictures) placed into components"});
}

TEST_F(PictureFillingTest, TheEdgePlanWithTheRealPortraitSearch) {
    // Stops here if the JPEG could not be made, as the portrait search would then fail for a
    // reason that has nothing to do with the filling.
    ASSERT_FALSE(portrait_jpeg().empty());
    auto still = record_still("sc1");
    auto plan = edge_plan();
    // Without the last two arguments the filling uses its own picture lookup and portrait search,
    // which reach the fake services.
    fill_component_pictures(production, plan, [&](const std::string& line) { lines.push_back(line); });
    auto index = imagegen::load_image_index(global_app_state()->data_dir, production.id);
    // The search stores what it finds in the production's index, so the expected path is read from
    // there and not fixed in the test.
    auto portrait = std::find_if(index.images.begin(), index.images.end(),
                                 [](const auto& image) { return image.kind == "portrait"; });
    ASSERT_NE(portrait, index.images.end()) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(portrait->subject, "Jan Novák");
    EXPECT_EQ(portrait->scene_ids, std::vector<std::string>{"sc2"});
    expect_edge_outcome(plan, still, portrait->path);
    EXPECT_EQ(searched.size(), 1u);  // only the full name is searched
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Portrait Jan Nov\u00e1k: Wikidata Q1 \u2192 Jan Novak.jpg (CC BY 4.0)",
                         "\nGraphics: 2 images (portraits of people, generated pictures) placed into components"}));
}

TEST_F(PictureFillingTest, FilmModeFillsItsPlanThroughTheMotionDesignsFilling) {
    auto still = record_still("sc1");
    std::vector<cinematic::FilmScenePlan> entries;
    // Moving out of the entries is possible because edge_plan returns a new list, which the loop
    // keeps alive until it ends.
    for (auto& entry : edge_plan()) entries.push_back({std::move(entry.key), std::move(entry.components)});
    // Only the cork board stays, so no portrait is wanted and the still is the one picture to
    // place.
    entries.resize(1);
    // The film entries are a type of their own, yet they must come back filled in place, with key
    // and count unchanged and the same log line as the motion design's filling.
    runner::fill_film_scene_pictures(production, entries, [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].key, "sc1|graphic");
    const auto& items = entries[0].components[0].props.get()["items"];
    EXPECT_EQ(items[1]["image"], still);
    EXPECT_FALSE(items[3].contains("image"));
    EXPECT_EQ(lines, std::vector<std::string>{
                         "\nGraphics: 1 images (portraits of people, generated pictures) placed into components"});
}

}  // namespace
}  // namespace qb::motion_design
