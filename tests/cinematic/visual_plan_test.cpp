// The visual plan: the case files of its sentences, ideas, prompts and code rules in
// tests/fixtures/cinematic/visual_plan.cases, and the outcomes of its model call.
//
// Commands of the case file:
//   sentences        - input: a section text; prints one sentence per line
//   ideas <max>      - input: {"script": [sections]}; prints the idea lines of the prompt
//   prompt <quality> <catalogue> - input: a production (below); prints the system prompt, then
//                      "---- user" and the user message; <quality> is "none" or a tier id
//   plan <catalogue> - input: a production with its "answer"; prints one line per scene, the log
//                      lines after "log: " and the style bible's look
// A production is {"idea", "type", "script": [{"id", "text", "beats"}], "title", "focus",
// "research": {"summary", "facts"}, "wordsPerSec", "showBrief" (adds each scene's picture brief)}; the catalogues are
// "core" (the core tier of the test below), "fixture" (the fixture library) and "none".
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cinematic/shot_planner.hpp"
#include "cinematic/visual_plan.hpp"
#include "json/json.hpp"
#include "motion_design/catalog.hpp"
#include "styles/styles.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"

namespace qb::cinematic::visual_plan_cases {
namespace {

using Json = nlohmann::json;

// Builds a small tier by hand so that the expected prompts and schemas do not change when the
// fixture library does. The four entries cover different shapes of props: plain numbers, an
// optional value, a nested list of events, and two texts.
std::vector<motion_design::CatalogComponent> core_catalogue() {
    const auto text = Json::object({{"type", "string"}, {"maxLength", 40}});
    const auto number = Json::object({{"type", "number"}});
    // The parts are taken by value and moved into the result, so the short texts and numbers above
    // can be reused. Unknown properties are forbidden, which gives a wrongly named prop something
    // to fail against.
    auto object = [](Json properties, Json required) {
        return Json{{"type", "object"},
                    {"properties", std::move(properties)},
                    {"required", std::move(required)},
                    {"additionalProperties", false}};
    };
    // Both fields are required, so an event without a date or without a label does not fit the
    // schema.
    const Json event = object({{"when", text}, {"label", text}}, {"when", "label"});
    std::vector<motion_design::CatalogComponent> out;
    // The loop variable is a copy on purpose: the elements of an initializer list are constant,
    // and only a copy can be moved into the component.
    for (Json entry : {
             Json{{"name", "coreMap"},
                  {"description", "A full-screen map that flies to a real place."},
                  {"props", object({{"label", text}, {"lat", number}, {"lon", number}}, {"label", "lat", "lon"})}},
             Json{{"name", "coreNumber"},
                  {"description", "ONE striking number with its label, optionally against a second value."},
                  {"props", object({{"value", number}, {"compare", number}, {"label", text}}, {"value", "label"})}},
             Json{{"name", "coreTimeline"},
                  {"description", "Three or four dated events in order."},
                  {"props", object({{"title", text}, {"events", {{"type", "array"}, {"items", event}}}}, {"events"})}},
             Json{{"name", "coreQuote"},
                  {"description", std::string(400, 'q')},
                  {"props", object({{"quote", text}, {"author", text}}, {"quote", "author"})}},
         })
        out.emplace_back(std::move(entry));
    return out;
}

// Any name other than "core" and "none" ends at the fixture library, so a misspelt name in the
// case file does not fail by itself but shows up as an unexpected output. A library that cannot be
// read throws, which stops the case at once.
std::vector<motion_design::CatalogComponent> catalogue_of(const std::string& name) {
    if (name == "core") return core_catalogue();
    if (name == "none") return {};
    auto read = motion_design::read_motion_catalog(std::filesystem::path(test::fixtures_dir) / "motion");
    if (!read) throw std::runtime_error(read.error().display());
    return std::move(*read);
}

// Turns the short JSON of a case into a production. Absent keys get defaults, so a case states
// just what it is about. The script is created even when the input has none, so callers may
// dereference it without a check.
production::Production production_of(const Json& input) {
    production::Production p;
    p.id = "p1";
    p.prompt = input.value("idea", "A story");
    p.settings.video_type = input.value("type", "documentary");
    auto& script = p.script.emplace();
    script.title = input.value("title", "The story");
    script.words_per_sec = input.value("wordsPerSec", 2.5);
    for (const auto& s : input.value("script", Json::array())) {
        production::ScriptSection section;
        // The default id is the same for all sections; a case with more than one should give its
        // own ids to keep them apart.
        section.id = s.value("id", "s1");
        section.text = s.value("text", "");
        for (const auto& b : s.value("beats", Json::array()))
            section.beats.push_back({b.value("text", ""), b.value("see", ""), b.value("visual", "")});
        script.sections.push_back(std::move(section));
    }
    // The focus is set only when the key is there, because a script without a focus differs from
    // one whose focus has empty fields. The research below is treated the same way.
    if (input.contains("focus"))
        script.focus = production::StoryFocus{input["focus"].value("protagonist", ""),
                                              input["focus"].value("question", ""), input["focus"].value("answer", "")};
    if (input.contains("research")) {
        auto& research = p.research.emplace();
        research.summary = input["research"].value("summary", "");
        // A case writes its facts as plain strings; they are all entered as confirmed.
        for (const auto& fact : input["research"].value("facts", Json::array()))
            research.facts.push_back({fact.get<std::string>(), "confirmed", {}});
    }
    return p;
}

// "none" leaves the settings without any quality profile, which is a case of its own and not
// another word for a tier. Other names go through the same resolution that the styles module
// offers to the program.
settings::AppSettings settings_of(const std::string& quality) {
    settings::AppSettings settings;
    if (quality == "none") return settings;
    return styles::resolve_quality_profile(settings, quality);
}

// Prints a scene as one line for the case file, adding the optional parts only when they hold
// something, so simple scenes stay short. The scene must have a shot, as it is dereferenced
// without a check. Two queries "a" and "b" appear as queries=[a; b].
std::string scene_line(const production::StoryScene& scene, bool brief) {
    const auto& cine = *scene.cine;
    std::string line =
        fmt::format("{} {} {:.2f}s framing={}", scene.id, cine.visual_type, scene.duration_sec, cine.framing);
    // Props that cannot be written as JSON are shown as "?" so that the line still appears and the
    // mismatch is visible in the comparison.
    if (!cine.graphic.empty())
        line += fmt::format(" graphic={} {}", cine.graphic,
                            ::qb::json::write_compact(cine.graphic_props.get()).value_or("?"));
    if (!cine.overlay_kind.empty() || !cine.overlay_text.empty())
        line += fmt::format(" overlay={}|{}|{}", cine.overlay_kind, cine.overlay_text, cine.overlay_sub);
    std::string queries;
    for (const auto& q : scene.search_queries) queries += (queries.empty() ? "" : "; ") + q;
    if (!queries.empty()) line += " queries=[" + queries + "]";
    line += " | " + scene.visual;
    if (brief) line += " | brief: " + cine.shot;
    return line;
}

// Runs the planner's two halves without a model between them: the call is built from the
// production, then the answer from the case file is applied to it. Code rules can thus be tested
// with answers that a model would seldom give.
std::string run_plan(const std::string& catalogue_name, const Json& input) {
    const auto p = production_of(input);
    const auto catalogue = catalogue_of(catalogue_name);
    auto call = build_visual_plan_call(settings_of(input.value("quality", "none")), p, *p.script, catalogue);
    if (!call) return "error: " + call.error().display();
    std::string logs;
    // The log is gathered in a string of its own and added after the scenes, so its lines stand
    // together in the output, whenever the planner wrote them.
    agents::LogSink log = [&logs](std::string_view line) { logs += fmt::format("log: {}\n", line); };
    // The call is passed back in because the answer is read against what was asked. A case without
    // an answer hands over a null value, which tests the planner with nothing usable.
    auto result = apply_visual_plan_answer(*call, input.value("answer", Json()), catalogue, p, *p.script, log);
    std::string out;
    for (const auto& scene : result.scenes) out += scene_line(scene, input.value("showBrief", false)) + "\n";
    out += logs;
    const auto& b = result.bible;
    out += fmt::format("bible: {} | {} | {} | {} | grade {} | {} | {} | {}\n", b.medium, b.palette, b.era, b.place,
                       b.grade, b.graphics_lang, b.method, fmt::join(b.continuity, "; "));
    return out;
}

// Splits the command into words, runs the matching part of the planner and returns its output as
// text. For "sentences" the input is the plain section text; the other commands parse it as JSON,
// and a parse error leaves the function as an exception.
std::string run_command(const test::Case& c) {
    std::vector<std::string> args;
    // With "<=" an empty command still gives one empty word, so args[0] exists in any case.
    // "prompt none core" has 16 characters: the words start at 0, 7 and 12, the next start is 17
    // and the loop ends. Two blanks in a row would give an empty word between them.
    for (std::size_t start = 0; start <= c.command.size();) {
        auto end = c.command.find(' ', start);
        if (end == std::string::npos) end = c.command.size();
        args.push_back(c.command.substr(start, end - start));
        start = end + 1;
    }
    if (args[0] == "sentences") {
        std::string out;
        for (const auto& s : plan_sentences(c.input)) out += s + "\n";
        return out;
    }
    if (args[0] == "ideas") {
        const auto p = production_of(Json::parse(c.input));
        std::string out;
        // The checked access throws when the case leaves out the number, and so does the
        // conversion when it is not one.
        auto ideas = cut_visual_ideas(*p.script, std::stoul(args.at(1)));
        // Ideas are numbered from 1, as in the prompt.
        for (std::size_t i = 0; i < ideas.size(); ++i) out += agents::idea_line(i + 1, ideas[i]) + "\n";
        return out;
    }
    if (args[0] == "prompt") {
        const auto p = production_of(Json::parse(c.input));
        auto call = build_visual_plan_call(settings_of(args.at(1)), p, *p.script, catalogue_of(args.at(2)));
        if (!call) return "error: " + call.error().display();
        // The system prompt and the first part of the user message are joined in one output.
        // Reading that part as text throws if it holds another kind, so a change of the request's
        // layout is noticed here.
        return call->request.system + "\n---- user\n" +
               std::get<llm::LlmPart::Text>(call->request.parts.at(0).value).text;
    }
    if (args[0] == "plan") return run_plan(args.at(1), Json::parse(c.input));
    // An unknown command must not return an empty text, which could pass for a correct result of
    // an empty case.
    throw std::runtime_error("unknown command " + c.command);
}

// Commands end their lines with a newline. Dropping those at the end spares the case file from
// having to reproduce a blank tail; line breaks inside the output are kept.
std::string run_case(const test::Case& c) {
    auto out = run_command(c);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(VisualPlanCaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "cinematic" / "visual_plan.cases", run_case);
}

TEST(VisualPlanParameters, ComeFromTheQualityProfile) {
    // Settings without a profile must behave like "balanced", so this row and the third one expect
    // the same pair.
    EXPECT_EQ(visual_plan_parameters(settings_of("none")), (VisualPlanParameters{11, VisualPlanTier::motion}));
    EXPECT_EQ(visual_plan_parameters(settings_of("economy")), (VisualPlanParameters{11, VisualPlanTier::none}));
    EXPECT_EQ(visual_plan_parameters(settings_of("balanced")), (VisualPlanParameters{11, VisualPlanTier::motion}));
    EXPECT_EQ(visual_plan_parameters(settings_of("premium")), (VisualPlanParameters{8, VisualPlanTier::cinema}));
    auto tight = settings_of("balanced");
    // A profile asking for 4 words an idea gets 7: very low values are raised, since ideas of a
    // few words would cut the script into a flood of pictures.
    tight.quality_profile->max_words_per_idea = 4;
    EXPECT_EQ(visual_plan_parameters(tight).max_idea_words, 7u);
}

// The schema is what forces the model's answer into the shape that the planner reads. These counts
// and names must change together with the code that reads the answer.
TEST(VisualPlanSchema, HasNineTopKeysAndSeventeenItemKeysWithTheOfferedComponents) {
    const auto p = production_of(Json{{"script", {{{"id", "s1"}, {"text", "The harbour burned all night long."}}}}});
    auto call = build_visual_plan_call(settings_of("none"), p, *p.script, core_catalogue());
    ASSERT_TRUE(call);
    const auto& schema = call->request.schema->get();
    EXPECT_EQ(schema["required"].size(), 9u);
    const auto& unit = schema["properties"]["units"]["items"];
    // Compares the array in order, so a key that is moved fails just like one that is missing.
    EXPECT_EQ(unit["required"],
              Json({"id", "type", "subject", "queries", "person", "role", "aiBrief", "framing", "focusX", "focusY",
                    "overlay", "keyword", "component", "propsJson", "altSubject", "altQueries", "reality"}));
    // "none" comes first and the components follow in alphabetical order, not in that of the
    // catalogue, which has coreTimeline before coreQuote.
    EXPECT_EQ(unit["properties"]["component"]["enum"],
              Json({"none", "coreMap", "coreNumber", "coreQuote", "coreTimeline"}));
    EXPECT_EQ(schema["properties"]["medium"]["enum"].front(), "editorialIllustration");
    EXPECT_EQ(unit["additionalProperties"], false);
    EXPECT_EQ(call->request.max_tokens, 16000u);
    EXPECT_EQ(call->request.role, llm::LlmRole::storyboard);
}

TEST(VisualPlanCall, AnEmptyScriptFailsBeforeAnyCall) {
    // The text is two blanks and not an empty string, so a check for emptiness alone would let it
    // through.
    const auto p = production_of(Json{{"script", {{{"id", "s1"}, {"text", "  "}}}}});
    agents::AgentContext agent;
    bool called = false;
    agent.llm = [&called](const llm::LlmRequest&, const agents::LogSink&) -> Result<llm::LlmResponse> {
        called = true;
        return fail(AppError::other("unused"));
    };
    std::vector<std::string> lines;
    agent.log = [&lines](std::string_view line) { lines.emplace_back(line); };
    auto plan = plan_visuals(agent, p, *p.script, core_catalogue());
    ASSERT_FALSE(plan);
    // Compares kind and message, so that this error cannot be mistaken for the failure returned by
    // the function above.
    EXPECT_EQ(plan.error(), AppError::invalid("The script is empty."));
    EXPECT_FALSE(called);
    EXPECT_TRUE(lines.empty());
}

// One row of the table below: the error that the model call returns, whether it must stop the
// plan, and the first log line expected when it does not. Rows that stop leave the message empty,
// as nothing may be logged for them.
struct CallFailure {
    AppError error;
    bool stops;
    std::string message;
};

TEST(VisualPlanCall, FailedCallsStopOrPlanFromTheNotes) {
    // Two sentences with one beat each: the first says what to see, the second asks for a kind of
    // picture. The fallback plan has to honour both, so each leads to a different check at the
    // end.
    const auto p = production_of(
        Json{{"script",
              {{{"id", "s1"},
                {"text", "The lighthouse keeper climbed the stairs. The storm broke the lamp at midnight."},
                {"beats",
                 {{{"text", "The lighthouse keeper climbed the stairs."}, {"see", "a keeper on a spiral staircase"}},
                  {{"text", "The storm broke the lamp at midnight."}, {"visual", "real_footage"}}}}}}}});
    // A cancelled run and missing credit stop the plan, because going on would ignore the user or
    // fail again at the next paid step. A service that is down for the moment does not, since the
    // script's notes are enough to continue.
    const std::vector<CallFailure> cases = {
        {AppError::cancelled(), true, ""},
        {AppError::other("Cloud: insufficient_credits"), true, ""},
        {AppError::other("Cloud request failed: HTTP 503 Service Unavailable"), false,
         "Visual plan: the AI call failed (Cloud request failed: HTTP 503 Service Unavailable) \u2013 a plan from "
         "the script's own notes is used"},
    };
    for (const auto& c : cases) {
        // Names the error in the output of a failed check, which would otherwise not tell the rows
        // of the loop apart.
        SCOPED_TRACE(c.error.display());
        agents::AgentContext agent;
        agent.llm = [&c](const llm::LlmRequest&, const agents::LogSink&) -> Result<llm::LlmResponse> {
            return fail(c.error);
        };
        std::vector<std::string> lines;
        agent.log = [&lines](std::string_view line) { lines.emplace_back(line); };
        auto plan = plan_visuals(agent, p, *p.script, core_catalogue());
        if (c.stops) {
            ASSERT_FALSE(plan);
            // A cancellation must arrive unchanged, so that callers still recognise it by its
            // kind. The other stopping error is replaced by the classifier's text; dereferencing
            // its result relies on the classifier knowing this error.
            if (c.error.kind() == ErrorKind::Cancelled)
                EXPECT_EQ(plan.error(), c.error);
            else
                EXPECT_EQ(plan.error(), AppError::other(*classify_provider_error(c.error)));
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_TRUE(plan) << plan.error().display();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), c.message);
        ASSERT_EQ(plan->scenes.size(), 2u);
        EXPECT_EQ(plan->scenes[0].cine->visual_type, "archive_photo");
        // The note has six words and the query keeps the first five, so "staircase" is dropped.
        EXPECT_EQ(plan->scenes[0].search_queries, std::vector<std::string>{"a keeper on a spiral"});
        // The second beat has no note on what to see, but its wish for real footage still decides
        // the type.
        EXPECT_EQ(plan->scenes[1].cine->visual_type, "real_footage");
        // The method names the plan and its look, not the way it came about: a plan from the notes
        // has the same value as one from the model, and the log line is what tells them apart.
        EXPECT_EQ(plan->bible.method, "plan-v3:real");
    }
}

}  // namespace
}  // namespace qb::cinematic::visual_plan_cases
