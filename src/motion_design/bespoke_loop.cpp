// The loop over a film's key lines: cache or design, then place.
#include "motion_design/bespoke_loop.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "motion/browser.hpp"
#include "motion_design/bespoke_code.hpp"
#include "platform/platform.hpp"
#include "production/production.hpp"

namespace qb::motion_design {

namespace fs = std::filesystem;

namespace {

// Removed from a scene's plan entry when an overlay is placed there. A full-frame element replaces
// the whole component list and does not consult this.
constexpr std::array<std::string_view, 7> overlay_replaced = {
    "filmTitle", "mdkCallout", "lowerThird", "mdkInsetMap", "arrowCallout", "cinematicTitle", "highlightMarker",
};

// The pointer leads into `plan`, so it holds only while no entry is added or removed; the loop
// below changes entries in place. With several entries for a scene the first one wins.
MotionPlanEntry* plan_entry_of(std::vector<MotionPlanEntry>& plan, std::string_view scene_id) {
    for (auto& entry : plan)
        if (plan_key_scene_id(entry.key) == scene_id) return &entry;
    return nullptr;
}

std::optional<fs::path> first_backdrop_prop(const MotionPlanEntry& entry) {
    for (const auto& component : entry.components) {
        const auto& props = component.props.get();
        if (!props.is_object()) continue;
        auto it = props.find("__backdrop");
        if (it != props.end() && it->is_string()) return fs::path(it->get<std::string>());
    }
    return std::nullopt;
}

// A planned graphic comes before the shot text, and that before the plain visual. The graphic's
// properties are cut to 200 characters, so the JSON may stop midway; it serves as prose for the
// prompt. The replace handler keeps invalid UTF-8 from throwing.
std::string shot_description_of(const production::StoryScene& scene) {
    if (scene.cine && !scene.cine->graphic.empty()) {
        const auto props =
            scene.cine->graphic_props.get().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return fmt::format("graphic {} ({})", scene.cine->graphic, base::first_scalars(props, 200));
    }
    if (scene.cine && !scene.cine->shot.empty()) return scene.cine->shot;
    return scene.visual;
}

std::vector<std::string> bible_palette(const nlohmann::json& bible) {
    std::vector<std::string> out;
    if (!bible.is_object()) return out;
    auto it = bible.find("paletteHex");
    if (it != bible.end() && it->is_array())
        for (const auto& item : *it)
            if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// A missing key, a value of another type and a non-object all give an empty string. For a cache
// entry without code, that empty string is then refused by place_element.
std::string bible_string(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// `problems` holds one item per attempt. Reading back uses `accepted`, `code` and `concept`; the
// other keys describe the run.
nlohmann::json cache_entry(const BespokeResult& result, BespokeBeat beat, bool full) {
    nlohmann::json problems = nlohmann::json::array();
    for (const auto& attempt : result.attempts) problems.push_back(attempt.problems);
    return {{"accepted", result.accepted}, {"code", result.code},
            {"concept", result.idea},      {"full", full},
            {"problems", problems},        {"role", std::string(beat_name(beat))},
            {"rounds", result.rounds}};
}

// An unreadable or damaged file counts as a miss, so the element is designed again.
std::optional<nlohmann::json> read_cache_entry(const fs::path& file) {
    auto bytes = base::read_file(file);
    if (!bytes) return std::nullopt;
    auto parsed = nlohmann::json::parse(*bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// Puts an accepted element into the scene's plan entry; false when the script no longer passes.
bool place_element(MotionPlanEntry& entry, const BespokeRequest& request, const std::string& code,
                   const std::string& idea) {
    // Cached code is tested again here, so it has to meet the present rules and not those in force
    // when it was stored. A refusal comes before `entry` is touched.
    if (!validate_bespoke_code(code).empty()) return false;
    auto props = bespoke_element_props(request, code, idea);
    const double d = request.duration;
    if (!request.full) {
        const auto timing = bespoke_overlay_timing(d);
        std::erase_if(entry.components, [](const production::ComponentSpec& c) {
            return std::find(overlay_replaced.begin(), overlay_replaced.end(), c.name) != overlay_replaced.end();
        });
        entry.components.push_back({"bespokeOverlay", timing.start, timing.duration, std::nullopt, json::Any(props)});
        return true;
    }
    // The key still has its old value here, so this test has to run before the key is rewritten
    // below. An entry that was already a graphic hands its former components over as `__fallback`;
    // one that fails to serialise is left out.
    if (entry.key.ends_with("|graphic")) {
        nlohmann::json fallback = nlohmann::json::array();
        for (const auto& component : entry.components)
            if (component.name != "bespoke")
                if (auto text = json::write_compact(component)) fallback.push_back(nlohmann::json::parse(*text));
        if (!fallback.empty()) props["__fallback"] = fallback;
    }
    entry.key = request.scene_id + "|graphic";
    entry.components = {{"bespoke", 0.0, d, std::nullopt, json::Any(props)}};
    return true;
}

}  // namespace

Result<fs::path> make_bespoke_profile_dir() {
    const auto parent = TRY(platform::private_work_dir());
    // Six random bytes become 12 hex digits, which gives a fresh folder name per call.
    return motion::private_profile_dir(parent, "quillbay-bespoke-edge-" + base::hex_lower(base::random_bytes(6)));
}

void design_bespoke_animations(const production::Production& production, const nlohmann::json& bible,
                               double graphics_share, std::vector<MotionPlanEntry>& plan,
                               const fs::path& production_dir, const BespokeLoopContext& context) {
    if (!production.storyboard || !production.script || plan.empty() || context.limit == 0) return;
    const auto& agent = context.round.agent;
    const auto& scenes = production.storyboard->scenes;
    // Indexed by scene below, so it needs one candidate per scene in storyboard order.
    const auto candidates = bespoke_candidates(production, plan);
    const auto chosen = choose_bespoke_elements(candidates, std::min<std::size_t>(context.limit, 3), graphics_share);
    if (chosen.empty()) return;

    const fs::path folder = production_dir / "bespoke";
    std::error_code ec;
    // A failure is ignored: without the folder, results are not stored, yet designs can still be
    // placed.
    fs::create_directories(folder, ec);
    const auto palette = bible_palette(bible);
    const auto ai_still = [&](std::size_t index) -> std::optional<fs::path> {
        return context.ai_still ? context.ai_still(scenes[index].id) : std::nullopt;
    };

    double spent = 0.0;
    std::size_t placed = 0;
    std::vector<std::string> placed_ideas;
    for (const auto& choice : chosen) {
        // Elements placed before a cancel stay in the plan.
        if (agent.cancel_requested && agent.cancel_requested()) break;
        const auto& scene = scenes[choice.scene];
        auto* entry = plan_entry_of(plan, scene.id);
        if (!entry) continue;
        const auto& candidate = candidates[choice.scene];

        BespokeRequest request;
        request.scene_id = scene.id;
        request.line = scene.narration;
        if (choice.scene > 0) request.line_before = scenes[choice.scene - 1].narration;
        if (choice.scene + 1 < scenes.size()) request.line_after = scenes[choice.scene + 1].narration;
        request.shot_description = shot_description_of(scene);
        if (scene.voice)
            for (const auto& word : scene.voice->words) request.words.push_back({word.start, word.end, word.text});
        request.title = production.title;
        request.video_type = context.video_type;
        request.language = context.language;
        request.bible = bible;
        if (production.research) {
            std::vector<std::string> facts;
            for (const auto& fact : production.research->facts) facts.push_back(fact.text);
            request.facts = rank_research_facts(
                fmt::format("{} {} {}", request.line, request.line_before, request.line_after), facts);
        }
        request.others = placed_ideas;
        // The backdrop is this still, else a `__backdrop` of the entry, else the nearest earlier
        // scene's still, else the nearest later one. For scene index 2 of five the search runs 1,
        // 0, 3, 4. `shot_still` stays empty when the picture is borrowed.
        request.shot_still = ai_still(choice.scene);
        request.backdrop = request.shot_still;
        if (!request.backdrop) request.backdrop = first_backdrop_prop(*entry);
        for (std::size_t i = choice.scene; !request.backdrop && i-- > 0;) request.backdrop = ai_still(i);
        for (std::size_t i = choice.scene + 1; !request.backdrop && i < scenes.size(); ++i)
            request.backdrop = ai_still(i);
        request.beat = choice.beat;
        request.duration = candidate.duration;
        request.full = choice.full;

        // These inputs decide when an element is designed anew. Title, facts, neighbouring lines
        // and other ideas are not among them, so a change in those alone keeps the cached file in
        // use.
        const auto key = bespoke_element_key(choice.beat, choice.full, scene.narration, candidate.duration, palette,
                                             bible_string(bible, "medium"), context.language);
        const fs::path file = folder / bespoke_cache_file_name(scene.id, key);
        std::string code;
        std::string idea;
        if (auto cached = read_cache_entry(file)) {
            const auto flag = cached->find("accepted");
            const bool accepted = flag != cached->end() && flag->is_boolean() && flag->get<bool>();
            agent.say(fmt::format("Bespoke {}: cached ({})", scene.id,
                                  accepted ? "accepted" : "rejected earlier – catalogue graphic"));
            // A stored rejection stands for this key, which keeps a rerun from paying for the same
            // element again.
            if (!accepted) continue;
            code = bible_string(*cached, "code");
            idea = bible_string(*cached, "concept");
        } else {
            agent.say(fmt::format("Bespoke {} ({}, {}): designing a one-off animation", scene.id,
                                  beat_name(choice.beat), choice.full ? "full frame" : "over the shot"));
            // The call gets what is left of the budget, floored at zero: after 0.12 USD it is
            // 0.18, after 0.34 it is 0.
            auto result = write_bespoke_code(request, std::max(bespoke_budget_usd - spent, 0.0), context.round);
            if (!result) continue;
            spent += result->cost_usd;
            // Stored before the acceptance test, so that rejections are remembered as well. A
            // failed write costs the cache and not the element.
            if (result->cacheable)
                (void)base::write_file_atomic(file, cache_entry(*result, choice.beat, choice.full)
                                                        .dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
            if (!result->accepted) continue;
            code = result->code;
            idea = result->idea;
        }
        if (!place_element(*entry, request, code, idea)) continue;
        // Later requests receive this list as the ideas to differ from, so an element that was not
        // placed stays out of it.
        placed_ideas.push_back(idea);
        ++placed;
    }
    // Silent when nothing was placed and nothing was paid, for instance when the choices were all
    // cached rejections.
    if (placed > 0 || spent > 0)
        agent.say(fmt::format("Bespoke motion: {} one-off animation(s) placed, AI ≈ ${:.3f} (budget ${:.2f})", placed,
                              spent, bespoke_budget_usd));
}

}  // namespace qb::motion_design
