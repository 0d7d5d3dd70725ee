// The shot-list planner: first call, second attempt, fallback, alignment with the script and the
// hero-object clean-up; and the provider failures that stop a production.
#include "cinematic/shot_planner.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "agents/storyboard.hpp"
#include "agents/storyboard_writer.hpp"
#include "base/text.hpp"
#include "profiles/tarn.hpp"

namespace qb::cinematic {

namespace {

// Entries must stay in lower case, because classify_provider_error lowers the error text before it
// looks for them. They match as substrings, so a short entry such as "billing" catches the word
// wherever it stands in the message.
constexpr std::array<std::string_view, 6> out_of_credit_words = {
    "credit balance is too low", "insufficient_credits", "insufficient credit", "billing", "http 402",
    "payment_required"};
// The provider's own words, and the gateway's when nobody is signed in or the account may not
// work (blocked, e-mail not verified): each stops the production the same way.
constexpr std::array<std::string_view, 10> rejected_sign_in_words = {
    "invalid x-api-key", "authentication_error",     "http 401",      "invalid api key",
    "přihlaste se",      "sign in to your quillbay", "sign in again", "sign in to your orvante",
    "account_blocked",   "email_not_verified"};

// Replaces the provider's own text in full, unlike the sign-in case, which quotes part of the
// error.
constexpr std::string_view out_of_credit_message =
    "The AI provider (Anthropic) is out of credit – production stopped so no video is made without direction. Top "
    "up the credit and restart production from the Storyboard step (research and script are kept).";

// The array size is a template parameter so that both word lists, of different lengths, can share
// this search.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
    for (auto word : words)
        if (text.find(word) != std::string_view::npos) return true;
    return false;
}

// The word sequence of a list of texts, one after the other.
template <class Range, class Text>
std::vector<std::string> joined_words(const Range& items, Text text_of) {
    std::vector<std::string> words;
    for (const auto& item : items) {
        auto more = word_sequence(text_of(item));
        words.insert(words.end(), more.begin(), more.end());
    }
    return words;
}

// One camera move under its two names: move goes into the shot's cine data and camera into the
// scene itself, so a pair has to describe the same motion.
struct FallbackMove {
    std::string_view move;
    std::string_view camera;
};
constexpr std::array<FallbackMove, 5> fallback_moves = {{{"push-in", "slowPushIn"},
                                                         {"pull-out", "slowPullOut"},
                                                         {"truck-left", "panLeft"},
                                                         {"truck-right", "panRight"},
                                                         {"crane-up", "panUp"}}};

// The storyboard made by rules: the script cut at sentences, every scene a film still of its line
// with the camera moves taken in turn.
std::vector<production::StoryScene> fallback_shots(const production::Script& script, double scene_sec,
                                                   const StyleBible& bible) {
    // The cut uses the same scene length that plan_shot_list gives to its storyboard check.
    auto scenes = agents::split_script_into_scenes(script, scene_sec);
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        auto& scene = scenes[i];
        // The index wraps round, so neighbouring scenes differ in movement: scene 0 gets push-in,
        // scene 4 crane-up, and scene 5 is push-in again (5 % 5 = 0).
        const auto& move = fallback_moves[i % fallback_moves.size()];
        const std::string brief =
            fmt::format("A film still of this moment: {}. {} {}", scene.narration, bible.era, bible.place);
        // The same text goes into visual and, below, into cine.shot. clean_hero_object compares
        // the two and updates visual only while they are equal.
        scene.visual = brief;
        scene.asset_kind = "aiImage";
        scene.camera = std::string(move.camera);
        production::CineShot cine;
        cine.source = "aiImage";
        cine.shot = brief;
        cine.framing = "medium";
        cine.move = std::string(move.move);
        cine.focus_x = 0.5;
        cine.focus_y = 0.45;
        scene.cine = std::move(cine);
    }
    return scenes;
}

// Takes the hero object out of the film shots whose line does not name it (the last film shot
// keeps it: it reveals the object).
void clean_hero_object(std::vector<production::StoryScene>& scenes, const StyleBible& bible,
                       const agents::AgentContext& agent) {
    // A bible without a hero object, or with only blanks in its place, leaves the shots untouched.
    const auto hero = base::trim(bible.hero_object);
    if (hero.empty()) return;
    const std::string key = profiles::hero_key_word(bible.hero_object);
    if (key.empty()) return;
    // A copy, so that the key word can join the bible's own words without changing the bible. A
    // line names the object if any of these words is found in it.
    std::vector<std::string> words = bible.hero_words;
    words.push_back(key);
    // With no hero words from the bible, the key word is the only test. If no line at all contains
    // it, the test can't tell the shots apart and would strip the object from all film shots but
    // the last, so nothing is changed.
    if (bible.hero_words.empty() && std::none_of(scenes.begin(), scenes.end(), [&words](const auto& s) {
            return profiles::mentions_any_word(s.narration, words);
        }))
        return;
    // Holds positions in scenes, in story order. Scenes without cine data, with a graphic or with
    // another source are passed over and do not count as the last film shot.
    std::vector<std::size_t> film_shots;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const auto& cine = scenes[i].cine;
        if (cine && cine->graphic.empty() && cine->source == "aiImage") film_shots.push_back(i);
    }
    // Drops the last film shot from the list so that it keeps the object. With film shots at 0, 2
    // and 5, only 0 and 2 are examined; with a single film shot, none is.
    if (!film_shots.empty()) film_shots.pop_back();
    std::vector<std::string> cleaned;
    for (auto i : film_shots) {
        auto& scene = scenes[i];
        if (profiles::mentions_any_word(scene.narration, words)) continue;
        auto stripped = profiles::strip_hero_object(scene.cine->shot, bible.hero_object);
        // No result means there is no new text for this shot, so it stays as it was and is left
        // out of the report.
        if (!stripped) continue;
        // This comparison has to come before the shot text is replaced, and it copies the stripped
        // text because the next line moves it away. A visual that differs from the shot is kept.
        if (scene.visual == scene.cine->shot) scene.visual = *stripped;
        scene.cine->shot = std::move(*stripped);
        cleaned.push_back(scene.id);
    }
    if (!cleaned.empty())
        agent.say(fmt::format("Tarn: hero object \"{}\" taken out of {} shot(s) whose line does not mention it: {}",
                              key, cleaned.size(), fmt::join(cleaned, ", ")));
}

}  // namespace

// Returns the message to stop with, or nothing when the error is not one of these; plan_shot_list
// then carries on with its next attempt or the fallback.
std::optional<std::string> classify_provider_error(const AppError& error) {
    const std::string text = error.display();
    const std::string lower = base::to_lower(text);
    // Credit is tested first, so an error that matches both lists is reported as missing credit.
    if (contains_any(lower, out_of_credit_words)) return std::string(out_of_credit_message);
    // The search uses the lowered text, but the details quote the start of the original one, so
    // the reader sees the provider's own spelling.
    if (contains_any(lower, rejected_sign_in_words))
        return "The AI provider rejected the sign-in (key or account) – production stopped. Details: " +
               std::string(base::first_scalars(text, 160));
    return std::nullopt;
}

// One round trip: builds the request from the call, sends it and turns the JSON answer into
// scenes. Both attempts use it and differ only in role and extra text. An error from the request
// or from plan_shots comes back in the same Result, so the caller handles both alike.
Result<std::vector<production::StoryScene>> request_shot_list(
    const agents::AgentContext& agent, const ShotListCall& call, const std::optional<std::string>& extra_text,
    llm::LlmRole role, std::span<const motion_design::CatalogComponent> catalogue, const production::Script& script) {
    auto request = shot_list_request(call);
    request.role = role;
    // The extra text is added after the parts of the unchanged prompt, so the second attempt
    // repeats the whole task and ends with the reason for the rejection.
    if (extra_text) request.parts.push_back(llm::LlmPart::text(*extra_text));
    auto answer = agent.request(request);
    if (!answer) return fail(answer.error());
    const auto& value = agents::answer_json(*answer);
    // Dumped before planning, so an answer that plan_shots turns down is dumped as well.
    agents::dump_last_llm_json("shotlist", value);
    agents::LogSink log = [&agent](std::string_view line) { agent.say(line); };
    return plan_shots(value, script, call.offered_components, catalogue, call.min_graphics, call.max_graphics,
                      call.picture_budget, call.profile, log);
}

Result<std::vector<production::StoryScene>> plan_shot_list(const agents::AgentContext& agent, std::string_view idea,
                                                           const production::ProductionSettings& settings,
                                                           const production::Script& script,
                                                           const styles::StylePreset& preset, const StyleBible& bible,
                                                           std::span<const motion_design::CatalogComponent> catalogue,
                                                           const ShotListEnvironment& environment) {
    // Built once and used for both attempts, so they share the same limits, offered components and
    // profile.
    const auto call = build_shot_list_prompt(idea, settings, script, preset, bible, catalogue, environment);
    const auto& profile = call.profile;
    const double scene_sec = profile.scene_sec;
    agent.say(fmt::format(
        "Film mode – profile \"{}\": scene ≈ {:.1f} s, picture changes after {:.1f} s at the "
        "latest, {:.1f} s per still, graphics ≈ {:.0f} %",
        profile.id, profile.scene_sec, profile.max_picture_sec, profile.still_sec, profile.graphics_share * 100));

    std::optional<std::vector<production::StoryScene>> accepted;
    // Kept outside the branch because the second attempt reports its graphics share against this
    // one. It stays empty if the first call fails, and is moved away only when accepted, in which
    // case no second attempt follows.
    std::vector<production::StoryScene> first;
    std::string reason;
    auto first_answer = request_shot_list(agent, call, std::nullopt, llm::LlmRole::storyboard, catalogue, script);
    if (!first_answer) {
        const auto& error = first_answer.error();
        // Cancellation is checked before the provider errors and returned unchanged, so the caller
        // can still recognise its kind.
        if (error.kind() == ErrorKind::Cancelled) return fail(error);
        // Missing credit or a refused sign-in ends the job at once, with no second attempt and no
        // storyboard made by rules.
        if (auto stop = classify_provider_error(error)) return fail(AppError::other(*stop));
        reason = fmt::format("the call failed: {}", error.display());
    } else {
        first = std::move(*first_answer);
        // The check returns a description of the problem, or nothing when the scenes are usable.
        // The description goes into both the warning and the second request.
        if (auto problem = agents::check_storyboard_scenes(first, script, scene_sec))
            reason = *problem;
        else
            accepted = std::move(first);
    }

    if (!accepted) {
        agent.say(fmt::format("Warning: shot list unusable ({}) – AI gets a second attempt.", reason));
        const std::string extra = fmt::format(
            "YOUR PREVIOUS ANSWER WAS REJECTED: {}. Return the full shot list: about {} scenes covering the whole "
            "script word for word.",
            reason, call.scene_count);
        // The share is a fraction and is multiplied by 100 for the log: 0.25 is shown as 25 %.
        const double first_share = graphic_time_share(first);
        auto second = request_shot_list(agent, call, extra, llm::LlmRole::storyboard_fix, catalogue, script);
        if (!second) {
            const auto& error = second.error();
            // A cancelled job ends here too: a storyboard made by rules would be reported as done.
            if (error.kind() == ErrorKind::Cancelled) return fail(error);
            if (auto stop = classify_provider_error(error)) return fail(AppError::other(*stop));
        } else if (!agents::check_storyboard_scenes(*second, script, scene_sec)) {
            agent.say(fmt::format("Shot list – second attempt: graphics {:.0f} % of the time (first {:.0f} %)",
                                  graphic_time_share(*second) * 100, first_share * 100));
            accepted = std::move(*second);
        }
        // Reached with nothing accepted when the second call failed for a reason that does not
        // stop production, or when its scenes did not pass the check.
        if (!accepted) {
            agent.say("Warning: the second shot list is unusable too – shots will be split by script sentences.");
            accepted = fallback_shots(script, scene_sec, bible);
        }
    }

    auto scenes = std::move(*accepted);
    // Covers the fallback too, whose scenes have not been through the storyboard check.
    if (scenes.empty()) return fail(AppError::other("AI returned no shots."));

    const auto script_words =
        joined_words(script.sections, [](const production::ScriptSection& s) -> std::string_view { return s.text; });
    const auto scene_words =
        joined_words(scenes, [](const production::StoryScene& s) -> std::string_view { return s.narration; });
    // Compares words and not scene borders: sections "a b" and "c" equal shots "a" and "b c",
    // since both give a, b, c. Only a missing, added, changed or reordered word triggers the
    // refit.
    if (script_words != scene_words) {
        agent.say(
            "Warning: narration in the shots differs from the script – the script will be split across the "
            "shots.");
        agents::fit_narration_to_script(scenes, script.sections);
    }
    // Comes after the narration is settled, because the clean-up decides by each scene's line
    // whether the object may stay. It applies to rule-made scenes as well, but only under these
    // two profiles.
    if (profile.id == "story" || profile.id == "documentary") clean_hero_object(scenes, bible, agent);
    return scenes;
}

}  // namespace qb::cinematic
