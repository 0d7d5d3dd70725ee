// The motion of the scenes without footage: one full-screen component each, designed by a
// second, smaller AI call when enough of them exist, else built from the scene's line.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "base/text.hpp"
#include "llm/llm.hpp"
#include "motion_design/component_rules.hpp"
#include "motion_design/line_situations.hpp"
#include "motion_design/motion_designer.hpp"
#include "motion_design/motion_history.hpp"
#include "motion_design/motion_reply.hpp"
#include "motion_design/picture_filling.hpp"
#include "motion_design/plan_finishing.hpp"
#include "motion_design/prompt_texts.hpp"
#include "motion_design/said_values.hpp"
#include "motion_design/scene_lines.hpp"
#include "motion_design/scene_staging.hpp"
#include "motion_design/visual_language.hpp"
#include "production/production.hpp"
#include "styles/style_preset.hpp"

namespace qb::motion_design {

namespace {

using BareJson = nlohmann::json;

// Below three bare scenes no AI call is made at all, and every one of them takes the fallback
// component in design_motion_for_bare_scenes.
constexpr std::size_t least_bare_scenes_for_call = 3;
constexpr std::uint32_t bare_max_tokens = 12000;
constexpr std::size_t style_description_chars = 600;

// Reads a reply member without trusting its shape: a non-object, a missing key and a non-string
// all give an empty string, where a plain get on the wrong type would throw.
std::string bare_text_member(const BareJson& value, std::string_view key) {
    if (!value.is_object()) return {};
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The returned reference points into value, so value must outlive it. The fallback array is static
// because a reference to a local one would dangle.
const BareJson& bare_array_member(const BareJson& value, std::string_view key) {
    static const BareJson empty = BareJson::array();
    if (!value.is_object()) return empty;
    auto it = value.find(key);
    return it != value.end() && it->is_array() ? *it : empty;
}

// The set lists each name once and in sorted order, so the prompt text does not depend on the
// order of the plan. An empty plan gives an empty string.
std::string used_component_names(std::span<const MotionPlanEntry> plan) {
    std::set<std::string> names;
    for (const auto& entry : plan)
        for (const auto& component : entry.components) names.insert(component.name);
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out.append(", ");
        out.append(name);
    }
    return out;
}

// The AI designs of the bare scenes by scene id; empty when the call fails or says nothing usable.
std::map<std::string, production::ComponentSpec, std::less<>> ask_bare_designs(
    const agents::AgentContext& agent, const production::Production& production, const styles::StylePreset& style,
    std::span<const CatalogComponent> catalogue, const CatalogByName& by_name, const VisualLanguage& language,
    std::span<const production::StoryScene* const> bare, std::span<const CatalogComponent> eligible,
    std::span<const MotionPlanEntry> plan, const DesignLog& log) {
    std::map<std::string, production::ComponentSpec, std::less<>> designs;
    const auto said = said_text(production);
    // The caller builds eligible with this same test, so the library printed in the prompt and the
    // names the schema allows follow one rule. Change both together, or the model may be shown
    // components it cannot choose.
    auto accepted = [&](const BareJson& entry) {
        return fullscreen_allowed_in_language(by_name, language.name, entry);
    };
    std::string library;
    for (const auto& line : catalog_prompt_lines(catalogue, accepted)) {
        if (!library.empty()) library.push_back('\n');
        library.append(line);
    }
    std::vector<std::string> allowed;
    for (const auto& entry : eligible)
        if (auto name = catalog_entry_name(entry.get())) allowed.push_back(*name);
    std::string scene_text;
    for (const auto* scene : bare) {
        if (!scene_text.empty()) scene_text.push_back('\n');
        scene_text.append(bare_scene_line(*scene, production));
    }

    // The fixed rules, the language, the style and the library go into the system text; the title,
    // the facts and the scenes of this film go into the message part.
    llm::LlmRequest request;
    request.role = llm::LlmRole::motion;
    request.system = fmt::format(
        "You are the motion designer of a premium documentary studio. These scenes have NO stock footage that fits "
        "the narration. For EACH scene design exactly ONE full-screen illustrated component from the library below "
        "that SHOWS what is being said \u2013 decide by the scene's SITUATION (table below), in the video's visual "
        "language ({} \u2013 {}). It fills the whole scene: start 0, duration = scene duration, atWord -1 unless a "
        "cue word matters. visualMode 'graphic'. Prefer components not used yet in this video (already used: {}). "
        "Text inside props: short, in the narration's language, factual (from the narration). propsJson must match "
        "the props schema exactly. Style: {} \u2013 {}.\n\n{}\n\nLIBRARY:\n{}",
        language.name, language.look, used_component_names(plan), style.name,
        base::first_scalars(style.description, style_description_chars), situation_decision_table, library);
    request.parts.push_back(llm::LlmPart::text(fmt::format(
        "VIDEO: {}\n\n{}SCENES WITHOUT FOOTAGE:\n{}", production.title, research_facts_block(production), scene_text)));
    request.max_tokens = bare_max_tokens;
    constexpr std::array<std::string_view, 1> modes = {"graphic"};
    request.schema = json::Any(motion_reply_schema(allowed, modes));
    auto answer = agent.request(request);
    // A failed request is logged and gives an empty map, which the caller reads as "use the
    // fallback for each scene". A reply without JSON, below, ends the same way but without a log
    // line.
    if (!answer) {
        log(fmt::format(
            "Motion graphics for scenes without footage failed ({}) \u2013 an illustrated scene will be used.",
            answer.error().display()));
        return designs;
    }
    if (!answer->json) return designs;
    // The schema alone is not relied on: ids, component names, props and shown values are all
    // checked again before a design is kept.
    for (const auto& element : bare_array_member(answer->json->get(), "scenes")) {
        auto id = bare_text_member(element, "id");
        // Only ids of the bare scenes count, so a reply cannot put a design on a scene that was
        // not asked about.
        auto scene = std::find_if(bare.begin(), bare.end(), [&](const auto* s) { return s->id == id; });
        if (scene == bare.end()) continue;
        // The first component that passes every check wins. If a reply lists two and the first
        // fails validation, the second is still tried; once one is stored, the break ignores the
        // rest.
        for (const auto& component : bare_array_member(element, "components")) {
            auto name = bare_text_member(component, "name");
            auto entry = by_name.find(name);
            if (entry == by_name.end() || !catalog_entry_is_fullscreen(by_name, name)) continue;
            if (language.flat && base::is_one_of(flat_forbidden_components, name)) continue;
            // A scene without voice counts as having no words when the choice is parsed.
            auto words = (*scene)->voice ? (*scene)->voice->words.size() : 0;
            auto parsed = parse_component_choice(*entry->second, component, scene_seconds(**scene), words, true);
            if (!parsed) {
                log(fmt::format("{}: {} failed validation ({})", id, name, parsed.error()));
                continue;
            }
            // The props are held against the text said in the film, collected once above, so that
            // a component with values nobody speaks is dropped and the next one gets its turn.
            if (auto reason = unsaid_values_reason(name, parsed->props.get(), said)) {
                log(fmt::format("{}: {} shows what nobody says ({})", id, name, *reason));
                continue;
            }
            // If the reply names the same scene twice, the later usable design replaces the
            // earlier one.
            designs.insert_or_assign(id, std::move(*parsed));
            break;
        }
    }
    return designs;
}

}  // namespace

// Finds the bare scenes, gets one component for each from the AI designs or from the fallback,
// writes it into the plan, and then runs the finishing steps on the whole plan. The finishing
// steps also run when no scene is bare.
void design_motion_for_bare_scenes(const agents::AgentContext& agent, const production::Production& production,
                                   const styles::StylePreset& style, std::span<const CatalogComponent> catalogue,
                                   std::vector<MotionPlanEntry>& plan, const DesignLog& log) {
    // Without a storyboard the plan stays untouched and no history is written.
    if (!production.storyboard) return;
    auto by_name = catalog_by_name(catalogue);
    std::vector<const production::StoryScene*> bare;
    // A scene with an asset is never bare, whatever the plan says. The pointers refer to the
    // storyboard, not to the plan, so they stay valid while entries are added to the plan below.
    for (const auto& scene : production.storyboard->scenes)
        if (!scene.asset && scene_is_bare(plan, by_name, scene)) bare.push_back(&scene);
    // The history is loaded before this film is saved to it at the end, so the choice of language
    // does not see the film's own new entry.
    auto language_name = choose_visual_language(production, style.id, load_motion_history());
    const auto& language = visual_language_by_name(language_name);
    // This first pass comes before the AI call because the prompt lists the component names found
    // in the plan at that moment.
    apply_historic_era(production, catalogue, plan, log);

    if (!bare.empty()) {
        std::vector<CatalogComponent> eligible;
        for (const auto& entry : catalogue)
            if (fullscreen_allowed_in_language(by_name, language.name, entry.get())) eligible.push_back(entry);
        std::map<std::string, production::ComponentSpec, std::less<>> designs;
        // The map stays empty when there are too few scenes, nothing is eligible or the call
        // fails, and the loop below then needs no special case for any of these.
        if (bare.size() >= least_bare_scenes_for_call && !eligible.empty())
            designs =
                ask_bare_designs(agent, production, style, catalogue, by_name, language, bare, eligible, plan, log);
        for (std::size_t k = 0; k < bare.size(); ++k) {
            const auto& scene = *bare[k];
            std::optional<production::ComponentSpec> chosen;
            // The design is moved out and erased, so a second scene with the same id would take
            // the fallback rather than a moved-from component.
            if (auto it = designs.find(scene.id); it != designs.end()) {
                chosen = std::move(it->second);
                designs.erase(it);
            } else {
                // The position among the bare scenes, not the storyboard index, is passed on. When
                // there is no fallback either, the scene keeps whatever plan entry it had.
                chosen = bare_scene_fallback_component(scene, catalogue, k, language.name);
                if (!chosen) continue;
                log(fmt::format("{}: no footage \u2192 illustrated scene {}", scene.id, chosen->name));
            }
            auto key = fmt::format("{}|graphic", scene.id);
            // The search compares scene ids and not whole keys, so an entry of the same scene with
            // another key ending is found and replaced instead of getting a twin.
            auto entry = std::find_if(plan.begin(), plan.end(),
                                      [&](const auto& e) { return plan_key_scene_id(e.key) == scene.id; });
            if (entry == plan.end()) {
                plan.push_back(MotionPlanEntry{std::move(key), {std::move(*chosen)}});
            } else {
                entry->key = std::move(key);
                // The whole component list is replaced, because the full-screen component is meant
                // to stand alone in the scene.
                entry->components = {std::move(*chosen)};
            }
        }
        // The second pass covers the components that the loop has just put into the plan.
        apply_historic_era(production, catalogue, plan, log);
    }
    // The order matters: pictures are filled in first, the plan is finished next, and the history
    // is saved last so that it is given the final plan.
    fill_component_pictures(production, plan, log);
    finish_motion_plan(production, style, catalogue, plan, log);
    save_motion_history(production, language.name, plan);
}

}  // namespace qb::motion_design
