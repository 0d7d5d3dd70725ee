// The coherence check of the film stills before the edit: a vision model acting as supervising
// editor sees the scene lines and a thumbnail of every still and names the AI film shots whose
// picture must be made again, with a corrected brief.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/text.hpp"
#include "cinematic/reviews.hpp"

namespace qb::cinematic {

namespace {

constexpr std::string_view coherence_log_target = "quillbay_lib::ai::cinematic";
constexpr std::size_t coherence_topic_chars = 300;
constexpr std::size_t reply_log_chars = 800;
constexpr std::uint32_t thumb_long_side = 384;

// The text describes only 'problem' and 'fix'; the names of the other reply fields reach the model
// through coherence_schema alone. Since ids may have gaps, scenes are matched by id and not by
// position.
constexpr std::string_view supervising_editor_prompt =
    "You are the supervising editor of a premium documentary. You check that a short vertical video has a head and "
    "a tail: every visual shows exactly what its narration line says (the right place, period, object, action), the "
    "visuals follow each other logically (the same place/person looks the same, time runs forward, the space makes "
    "sense, nothing random), and the pictures are clean (no split screens/two pictures in one, no garbled anatomy, "
    "no text, no modern objects in a historic scene, nothing that contradicts the line, no recurring object, "
    "vehicle or event \u2013 the ship, a train, the fire \u2013 in a picture whose line does not talk about it, no "
    "two nearly identical pictures). You get the narration with what each scene shows and thumbnails of the "
    "generated film stills. Scene ids may skip numbers (short scenes were merged into their neighbour) \u2013 that "
    "is NOT a missing scene; judge only what is listed. Be strict but fair: flag only real problems a viewer would "
    "notice. For a flagged FILM SHOT write 'fix' = a corrected English picture brief (25\u201355 words, same world "
    "and style) that shows exactly the line. Answer in JSON; 'problem' in English (the app shows it in its own "
    "language).";

// Writes the value on one line for the log. Invalid UTF-8 is replaced, because the default handler
// of dump would throw on it. The cut can fall in the middle of a string, so the result is not
// meant to be parsed again.
std::string compact_cut(const nlohmann::json& value, std::size_t chars) {
    auto text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::string(base::first_scalars(text, chars));
}

// Whether a still of the scene is shown to the model: a film shot with a picture file of its own.
bool has_film_still(const production::StoryScene& scene) {
    // Besides choosing the stills, this guarantees that scene.asset is set, and check_coherence
    // dereferences it on that basis. A file that cannot be queried counts as no still.
    if (!scene.cine || !scene.cine->graphic.empty() || scene.cine->source == "samePlate") return false;
    if (!scene.asset || scene.asset->candidate.kind == "video") return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(scene.asset->path, ec);
}

}  // namespace

std::string_view coherence_system_prompt() { return supervising_editor_prompt; }

nlohmann::json coherence_schema() {
    // Every field is required, so a scene that is fine still carries 'problem' and 'fix', which
    // may be empty.
    auto scene = agents::object_schema({{"sceneId", agents::string_schema()},
                                        {"ok", {{"type", "boolean"}}},
                                        {"problem", agents::string_schema()},
                                        {"fix", agents::string_schema()}},
                                       {"sceneId", "ok", "problem", "fix"});
    return agents::object_schema({{"score", agents::integer_schema()},
                                  {"verdict", agents::string_schema()},
                                  {"scenes", agents::array_schema(std::move(scene))}},
                                 {"score", "verdict", "scenes"});
}

// Accepts a reply only with a valid score, a usable verdict and a scene list. An empty list
// passes, which is how a film without remarks can look.
bool is_usable_coherence_reply(const nlohmann::json& reply) {
    if (!is_review_score(parse_score(reply)) || usable_verdict(reply).empty()) return false;
    // The order matters: on a const value, operator[] with a missing key is undefined behaviour,
    // so contains has to be asked first, and only of an object.
    return reply.is_object() && reply.contains("scenes") && reply["scenes"].is_array();
}

// Sends one request with all scene lines and the available thumbnails, tries at most twice, and
// turns flagged scenes into at most max_fixes new briefs. Failures end in an empty list, so the
// caller cannot tell them from a film without fixes except by the log.
std::vector<CoherenceFix> check_coherence(const agents::AgentContext& agent, const production::Production& production,
                                          const std::filesystem::path& ffmpeg, std::size_t max_fixes,
                                          const agents::LogSink& log, const FrameGrabLimits& limits) {
    auto say = [&](std::string_view line) {
        if (log) log(line);
    };
    if (!production.storyboard) return {};
    const auto& scenes = production.storyboard->scenes;

    std::string lines;
    // Scenes without a still are listed too, so that the model can judge the sequence as a whole.
    for (const auto& scene : scenes) {
        if (!lines.empty()) lines += '\n';
        lines += describe_scene_for_review(scene);
    }
    std::vector<llm::LlmPart> parts;
    parts.push_back(llm::LlmPart::text(fmt::format(
        "TOPIC: {}\nSCENES (in order):\n{}\n\nThumbnails of the film stills follow, each after its scene id.",
        base::first_scalars(production.prompt, coherence_topic_chars), lines)));
    std::size_t stills = 0;
    for (const auto& scene : scenes) {
        if (!has_film_still(scene)) continue;
        auto frame = grab_review_frame(ffmpeg, scene.asset->path, thumb_long_side, std::nullopt, limits);
        // Skipped before the id label is added; otherwise the label would stand in front of the
        // next scene's picture.
        if (!frame) continue;
        parts.push_back(llm::LlmPart::text(fmt::format("[{}]", scene.id)));
        parts.push_back(std::move(*frame));
        ++stills;
    }
    // The text part is always present, so the pictures are counted separately. Without a single
    // one no request is made and nothing is logged.
    if (stills == 0) return {};

    llm::LlmRequest request;
    request.role = llm::LlmRole::coherence;
    request.system = std::string(supervising_editor_prompt);
    request.parts = std::move(parts);
    request.schema = coherence_schema();
    request.max_tokens = 3000;

    nlohmann::json reply;
    for (int attempt = 1;; ++attempt) {
        auto answer = agent.request(request);
        // A failed request is not repeated; the second attempt is kept for replies that arrive but
        // cannot be used. A cancelled run ends without a message.
        if (!answer) {
            if (answer.error().kind() != ErrorKind::Cancelled)
                say(fmt::format("Coherence check: unavailable ({}) \u2013 continuing without it",
                                answer.error().display()));
            return {};
        }
        // An answer without JSON becomes null, which the usability check rejects, so it takes the
        // same retry path as a malformed reply.
        reply = answer->json ? answer->json->get() : nlohmann::json();
        if (is_usable_coherence_reply(reply)) break;
        // The gateway keeps coherence answers for days; a rejected one must not come back from
        // the cache for the next identical check.
        llm::forget_cached_answer(request);
        log::warn(coherence_log_target, "coherence: unusable reply (attempt {}): {}", attempt,
                  compact_cut(reply, reply_log_chars));
        // The second attempt sends the request unchanged, so it too depends on the cached answer
        // having been forgotten above. The loop has no condition of its own: it ends by the break,
        // or here after attempt 2.
        if (attempt == 2) {
            say("Coherence check failed (unusable reply) \u2013 continuing without it");
            return {};
        }
        say("Coherence check returned an unusable reply \u2013 trying again");
    }

    say(fmt::format("Coherence check (before render): {}/10 \u2013 {}", parse_score(reply), reply_verdict(reply)));
    std::vector<CoherenceFix> fixes;
    for (const auto& item : reply["scenes"]) {
        if (!item.is_object()) continue;
        auto ok = item.find("ok");
        // Only an explicit false flags a scene. A missing 'ok' or a text such as "false" is passed
        // over.
        if (ok == item.end() || !ok->is_boolean() || ok->get<bool>()) continue;
        auto id = trimmed_member(item, "sceneId");
        auto fix = repair_brief(item, "fix");
        auto problem = trimmed_member(item, "problem");
        auto scene = std::find_if(scenes.begin(), scenes.end(), [&](const auto& s) { return s.id == id; });
        // A scene id that is not in the storyboard is dropped before anything is logged about it.
        if (scene == scenes.end()) continue;
        // Narrower than has_film_still: stills of other sources are shown and their problems
        // logged, but only pictures with the source "aiImage" are made again.
        bool ai_film_shot = scene->cine && scene->cine->graphic.empty() && scene->cine->source == "aiImage";
        // The limit counts accepted fixes, not flagged scenes, and the loop runs on after it is
        // reached. With max_fixes at 2 and three repairable shots, the third is logged without the
        // regeneration note; with 0 the check only reports.
        bool regenerate = !fix.empty() && ai_film_shot && fixes.size() < max_fixes;
        say(fmt::format("  {}: {}{}", id, problem, regenerate ? " \u2192 picture will be regenerated" : ""));
        // The brief is moved out here, so the emptiness test on it has to come earlier.
        if (regenerate) fixes.push_back({id, std::move(fix)});
    }
    return fixes;
}

}  // namespace qb::cinematic
