// The review of the finished video (the head-and-tail check): a contact sheet of the render and
// the planned scenes with their windows and graphics go to a vision model, whose answer is logged
// and returned; its fixes become repair orders within a cost budget.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "cinematic/reviews.hpp"

namespace qb::cinematic {

namespace {

// Has a vision model judge the rendered video and turns its complaints into repair orders.
// review_finished_video sends a contact sheet together with the planned scenes, asks again when
// the score is missing, logs the verdict and returns the answer as JSON. parse_review_fixes then
// reads the fixes from such an answer and checks them against the same storyboard, so the scene
// ids and component names printed for the model are the ones its fixes are matched with. The
// prompt texts, the schema and the parser share the three fix kinds and must change together.
constexpr std::string_view backdrop_component = "ambientBackdrop";
// Limits the quoted concept of a custom diagram, so that one long description does not swell the
// scene list.
constexpr std::size_t concept_chars = 140;
// A sum of prices that is the budget up to rounding still fits it.
constexpr double budget_slack = 1e-9;

// Tells the model the frame spacing and the reading order, from which it works out times. The
// words must agree with the sheet that make_contact_sheet draws.
constexpr std::string_view sheet_intro =
    "Finished video: contact sheet, one frame every 1.5 s, left\u2192right, top\u2192bottom. Planned scenes (time "
    "in the video, animated graphics drawn over the picture):";

constexpr std::string_view finished_video_line =
    "Now judge the FINISHED video: does it have a head and a tail, does it feel like one premium film?";

// The schema asks for just an integer, so the 1 to 10 scale is explained to the model here. The
// closing sentences name intended looks that would otherwise come back as faults and lead to
// needless repairs.
constexpr std::string_view score_rules =
    "SCORE (1\u201310) by what a first-time viewer experiences: 9\u201310 = every scene clearly shows what is being "
    "said, graphics clean and readable, the picture changes at least every ~5 s; 7\u20138 = small issues a viewer "
    "forgives (one weak but related picture, a slightly soft photo); 5\u20136 = several moments where a viewer does "
    "not know what they are looking at or the picture contradicts the line, or a broken / overlapping / unreadable "
    "graphic, or a long frozen stretch; 1\u20134 = the pictures mostly do not match the narration. Real archive "
    "footage and photos are EXPECTED to be grainy, black-and-white, imperfectly framed or shown whole on a blurred "
    "bed \u2013 never a fault; drawn illustrations where nothing real exists are intended; captions at the bottom of "
    "every frame are intended.";

constexpr std::string_view problems_rule = "problems: concrete, in English, with the time where visible.";

// The quoted kinds must match the enum in review_schema and the comparisons in parse_review_fixes
// letter for letter. The rule on exact names and listed ids matters because the parser drops a fix
// it cannot match.
constexpr std::string_view fix_rules =
    "fixes: the repairs the editor can make automatically, one per problem, only for real problems (empty when the "
    "video is fine): \"wrongPicture\" \u2013 a FILM SHOT shows the wrong thing for its line, or is unreadable "
    "(prompt = a complete new English picture description: subject, place, period, action, framing \u2013 what the "
    "line needs, in the film's look; component = \"\"); \"brokenGraphic\" \u2013 an animated graphic renders "
    "broken, empty, grey/black or unreadable (component = its exact name from the scene list, prompt = \"\"); "
    "\"strayGraphic\" \u2013 a badge, map, label or callout sits over a picture it does not belong to or clutters it "
    "(component = its exact name, sceneId = the scene that lists it, prompt = \"\"). sceneId is always an id from "
    "the list.";

// The text a fix names its component by: trimmed, lower-case, cut before a space or "(".
std::string component_key(std::string_view text) {
    // The model may copy a whole label from the scene list. "bespokeOverlay (custom explanatory
    // diagram: ...)" is cut to "bespokeoverlay", which again equals the lower-cased component
    // name.
    auto lower = base::to_lower(base::trim(text));
    auto cut = lower.find_first_of(" (");
    if (cut != std::string::npos) lower.resize(cut);
    return lower;
}

}  // namespace

// Builds on the general coherence prompt and adds the finished-video line, so a change to that
// shared prompt also changes this review.
std::string review_system_prompt() {
    return fmt::format("{} {} {} {} {}", coherence_system_prompt(), finished_video_line, score_rules, problems_rule,
                       fix_rules);
}

// Every field of a fix is required, so a field that does not apply is sent as an empty string, as
// the fix rules ask, and is not left out.
nlohmann::json review_schema() {
    auto fix = agents::object_schema({{"sceneId", agents::string_schema()},
                                      {"kind", agents::enum_schema({"wrongPicture", "brokenGraphic", "strayGraphic"})},
                                      {"component", agents::string_schema()},
                                      {"prompt", agents::string_schema()}},
                                     {"sceneId", "kind", "component", "prompt"});
    return agents::object_schema({{"score", agents::integer_schema()},
                                  {"verdict", agents::string_schema()},
                                  {"problems", agents::array_schema(agents::string_schema())},
                                  {"fixes", agents::array_schema(std::move(fix))}},
                                 {"score", "verdict", "problems", "fixes"});
}

// Writes one line per storyboard scene, with its time window and graphics where known. Without a
// timeline the lines have no times, and without a storyboard the text is empty.
std::string planned_scene_lines(const production::Production& production) {
    if (!production.storyboard) return {};
    // The window of every timeline scene: a transition starts before the previous scene ends.
    struct Window {
        std::string id;
        double start = 0;
        double end = 0;
    };
    std::vector<Window> windows;
    if (production.timeline) {
        double position = 0;
        for (const auto& scene : production.timeline->scenes) {
            // The transition overlaps the end of the previous scene, so the position steps back
            // first. Scenes of 5 s and 4 s with a 0.5 s transition into the second run from 0.0 to
            // 5.0 and from 4.5 to 8.5. A transition into the first scene would start below zero,
            // hence the lower bound on the start.
            position -= scene.transition_in.duration;
            double start = std::max(position, 0.0);
            position += scene.duration;
            windows.push_back({scene.id, start, position});
        }
    }
    std::string out;
    for (const auto& scene : production.storyboard->scenes) {
        if (!out.empty()) out += '\n';
        out += describe_scene_for_review(scene);
        // Windows are found by scene id and not by position, so a storyboard scene that is absent
        // from the timeline simply shows no time.
        auto window = std::find_if(windows.begin(), windows.end(), [&](const Window& w) { return w.id == scene.id; });
        if (window != windows.end()) out += fmt::format(" ({:.1f}\u2013{:.1f} s)", window->start, window->end);
        auto labels = review_component_labels(scene.components);
        if (!labels.empty()) out += fmt::format(" \u00b7 graphics: {}", fmt::join(labels, ", "));
    }
    return out;
}

// Makes the names shown to the model. The backdrop is left out here and in review_component_names,
// so the model is not told of it and cannot have it repaired or removed.
std::vector<std::string> review_component_labels(std::span<const production::ComponentSpec> components) {
    std::vector<std::string> labels;
    for (const auto& component : components) {
        if (component.name == backdrop_component) continue;
        // Any name that starts so is longer than six characters: "bespoke" alone, "bespokeOverlay".
        auto concept_text = component.name.starts_with("bespoke")
                                ? agents::text_member(component.props.get(), "__concept")
                                : std::nullopt;
        labels.push_back(concept_text ? fmt::format("{} (custom explanatory diagram: {})", component.name,
                                                    base::first_scalars(*concept_text, concept_chars))
                                      : component.name);
    }
    return labels;
}

// Gives the plain names without the concept text, which parse_review_fixes needs for comparison
// and for the order itself.
std::vector<std::string> review_component_names(const production::StoryScene& scene) {
    std::vector<std::string> names;
    for (const auto& component : scene.components)
        if (component.name != backdrop_component) names.push_back(component.name);
    return names;
}

// Returns nothing when there is no contact sheet, no JSON answer or no usable verdict. A missing
// score alone does not fail the review; the answer is then returned without one.
std::optional<json::Any> review_finished_video(const agents::AgentContext& agent,
                                               const production::Production& production,
                                               const std::filesystem::path& video, const std::filesystem::path& ffmpeg,
                                               const agents::LogSink& log, const FrameGrabLimits& limits) {
    auto say = [&](std::string_view line) {
        if (log) log(line);
    };
    auto sheet = make_contact_sheet(ffmpeg, video, limits);
    if (!sheet) return std::nullopt;

    llm::LlmRequest request;
    request.role = llm::LlmRole::coherence;
    request.system = review_system_prompt();
    request.parts = {llm::LlmPart::text(fmt::format("{}\n{}", sheet_intro, planned_scene_lines(production))),
                     llm::LlmPart::inline_image("image/jpeg", base::base64_encode(*sheet))};
    request.schema = review_schema();
    request.max_tokens = 1500;

    auto first = agent.request(request);
    if (!first || !first->json) return std::nullopt;
    nlohmann::json answer = first->json->get();
    auto score = parse_score(answer);
    if (!is_review_score(score)) {
        // The cached reply without a score must not answer the next identical review.
        llm::forget_cached_answer(request);
        // An identical request repeated at once reaches the model again (the gateway's cache
        // does not answer a key it served within the last 600 s).
        if (auto second = agent.request(request);
            second && second->json && is_review_score(parse_score(second->json->get()))) {
            // The second answer replaces the first only when it has a score. Otherwise the first
            // is kept, since its verdict and fixes may still be of use.
            answer = second->json->get();
            score = parse_score(answer);
        } else if (second && second->json) {
            llm::forget_cached_answer(request);
        }
    }
    auto verdict = usable_verdict(answer);
    if (verdict.empty()) {
        // An answer without a verdict is dropped from the cache as well, so that the next review
        // of the same video asks the model afresh.
        llm::forget_cached_answer(request);
        say("\"Head and tail\" check failed (unusable reply)");
        return std::nullopt;
    }
    if (!is_review_score(score)) {
        // Removes the unusable score so that a reader of the returned value finds none at all and
        // does not take it for a real mark.
        if (answer.is_object()) answer.erase("score");
        say(fmt::format("\"Head and tail\" check (finished video, no score): {}", verdict));
    } else {
        say(fmt::format("\"Head and tail\" check (finished video): {}/10 \u2013 {}", score, verdict));
    }
    if (answer.is_object())
        if (auto problems = answer.find("problems"); problems != answer.end() && problems->is_array())
            for (const auto& problem : *problems)
                if (problem.is_string()) say(fmt::format("  \u2022 {}", problem.get_ref<const std::string&>()));
    return json::Any(answer);
}

// Keeps the order of the answer and skips single fixes that do not fit, without failing the rest.
// Only new pictures are charged to the budget; graphic repairs are free here.
std::vector<FixAction> parse_review_fixes(const nlohmann::json& answer, const production::Production& production,
                                          double budget_usd, const SceneCost& cost) {
    std::vector<FixAction> orders;
    if (!production.storyboard || !answer.is_object()) return orders;
    auto fixes = answer.find("fixes");
    if (fixes == answer.end() || !fixes->is_array()) return orders;
    const auto& scenes = production.storyboard->scenes;
    double total = 0;
    // Adding 0.1 three times gives slightly more than 0.3 in floating point. The slack lets such a
    // sum still fit a budget of 0.3.
    const double limit = budget_usd + budget_slack;
    // With `any_graphic` set, the kind is ignored and any graphic order for the same component
    // counts. So a component reported as both broken and stray gets one order, from whichever fix
    // comes first.
    auto has_order = [&](const std::string& id, FixKind kind, const std::string& component, bool any_graphic) {
        return std::any_of(orders.begin(), orders.end(), [&](const FixAction& o) {
            if (o.scene_id != id) return false;
            if (any_graphic) return o.kind != FixKind::newPicture && o.component == component;
            return o.kind == kind;
        });
    };
    for (const auto& fix : *fixes) {
        auto id = trimmed_member(fix, "sceneId");
        auto kind = trimmed_member(fix, "kind");
        auto scene = std::find_if(scenes.begin(), scenes.end(), [&](const auto& s) { return s.id == id; });
        if (scene == scenes.end()) continue;
        if (kind == "wrongPicture") {
            if (has_order(id, FixKind::newPicture, {}, false)) continue;
            auto prompt = repair_brief(fix, "prompt");
            double price = cost ? cost(*scene) : 0.0;
            // A new picture is ordered only for a film shot without a graphic that is an AI
            // picture or has a visual type.
            bool qualifies = scene->cine && scene->cine->graphic.empty() &&
                             (scene->cine->source == "aiImage" || !scene->cine->visual_type.empty());
            // A fix over the limit is skipped and the loop goes on, so a cheaper one can still
            // fit. With a budget of 0.10 and prices 0.04, 0.08 and 0.05, the first and third are
            // ordered.
            if (!qualifies || prompt.empty() || total + price > limit) continue;
            orders.push_back({id, {}, std::move(prompt), FixKind::newPicture});
            total += price;
        } else if (kind == "brokenGraphic" || kind == "strayGraphic") {
            auto wanted = component_key(agents::text_member(fix, "component").value_or(""));
            auto names = review_component_names(*scene);
            std::optional<std::string> match;
            // Compares in lower case but stores the component's own spelling, so the order carries
            // the name as the storyboard has it.
            for (const auto& name : names)
                if (base::to_lower(name) == wanted) {
                    match = name;
                    break;
                }
            // A fix without a component name is still clear when the scene has a single graphic. A
            // wrong name is not corrected this way, since the model may have meant another scene.
            if (!match && wanted.empty() && names.size() == 1) match = names.front();
            if (!match || has_order(id, FixKind::replaceGraphic, *match, true)) continue;
            orders.push_back(
                {id, *match, {}, kind == "brokenGraphic" ? FixKind::replaceGraphic : FixKind::removeGraphic});
        }
    }
    return orders;
}

}  // namespace qb::cinematic
