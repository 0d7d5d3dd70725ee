// The art direction of a production's AI stills: one "director" call that writes a prompt per
// scene and one shared look, its strict reading and cleaning, and the plan made from the
// storyboard's own descriptions whenever the call gives nothing usable.
#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "base/text.hpp"
#include "imagegen/art_plan.hpp"
#include "production/production.hpp"
#include "profiles/profile.hpp"

namespace qb::imagegen {

namespace {

// Turns the scenes chosen for stills into a Plan, from a language model's answer when one can be
// read and from the storyboard's own text otherwise. plan_ai_images drives it:
// art_direction_message builds the user text, the agent sends it with the brief and the schema,
// read_art_plan turns the JSON into a Plan, and clean_art_plan fits that to the chosen scenes.
// Both routes take the medium from one table keyed by visual language, and both leave every chosen
// scene with a prompt. No state is kept between calls; the scene pointers must be non-null and
// outlive the call.
struct LanguageLook {
    std::string_view name;
    std::string_view medium;
    std::string_view palette;
};

// Both palettes are shared, so an edit reaches several languages: this one serves iso and clay,
// the next one paper, swiss, sketch and editorial.
constexpr std::string_view pastel_palette = "soft pastel palette, gentle contrast";
constexpr std::string_view paper_palette = "warm paper white with one or two restrained accent colors";

// Names match exactly and by case, so "Neon" would miss the "neon" row and get film_still_look.
// The medium goes into the director's message and also in front of the finished plan's look, so an
// edit here changes both.
constexpr auto language_looks = std::to_array<LanguageLook>({
    {"iso", "isometric 3D miniature diorama, soft global illumination, clean matte materials, tilt-shift feel",
     pastel_palette},
    {"clay", "claymation stop-motion miniature set, handmade plasticine textures, soft studio lighting",
     pastel_palette},
    {"neon", "cinematic night photograph, practical neon light sources, wet reflective surfaces, deep shadows",
     "magenta and cyan highlights against near-black"},
    {"chalk", "expressive chalk drawing on a dark green slate blackboard, dusty strokes, a few colored chalk accents",
     "slate green with soft yellow and pink chalk"},
    {"paper",
     "layered paper-cut diorama, real paper textures and soft shadows between layers, photographed in a studio",
     paper_palette},
    {"comic", "graphic novel panel, bold confident ink lines, flat colors with halftone shading, dramatic framing",
     "bold primaries on cream"},
    {"swiss", "minimal studio photograph, plain seamless colored backdrop, strong graphic hard shadows", paper_palette},
    {"sketch",
     "detailed graphite pencil and ink illustration on warm off-white paper, cross-hatching, restrained watercolor "
     "washes",
     paper_palette},
    {"archive",
     "authentic period photograph, black-and-white silver gelatin print with gentle sepia toning, natural grain, "
     "slight vignetting, available light",
     "monochrome with warm sepia mid-tones"},
    {"blueprint", "technical cutaway illustration in a cyanotype blueprint style, fine white linework on deep blue",
     "deep prussian blue with white and pale yellow"},
    {"editorial", "editorial magazine photograph, natural window light, clean deliberate composition", paper_palette},
});

constexpr LanguageLook film_still_look{
    "",
    "photorealistic cinematic film still, shot on 35mm, natural motivated lighting, shallow depth of field, subtle "
    "film grain",
    "muted, desaturated palette with warm amber highlights and cool teal-grey shadows"};

// The result refers to a constant with static lifetime, which is why the public functions below
// can hand out string views into it.
const LanguageLook& language_look(std::string_view language) {
    for (const auto& look : language_looks)
        if (look.name == language) return look;
    return film_still_look;
}

// Period accuracy, prompt length and the ban on real faces are asked for only in this text;
// clean_art_plan does not check them. The names `people` and `look` must stay the same as the keys
// in the schema and in read_art_plan.
constexpr std::string_view director_brief =
    "You are the art director of a short vertical documentary video. You write prompts for an AI image model that "
    "creates ONE concrete, specific, cinematic picture per scene – like a film still of exactly the moment, place "
    "and objects the narrator talks about. Example: write \"a rain-soaked telegraph office counter with a "
    "half-written telegram and a brass key, Lisbon, November 1917\", never just \"communication\". All pictures of "
    "one video share ONE look (same medium, light, palette, era) so they feel like one film.\n"
    "\n"
    "Rules:\n"
    "- Each scene prompt is in English, 25–60 words, concrete: subject, setting (place + period), key "
    "objects/props, camera angle/lens, light, mood. Prefer evidence-like objects, places and atmosphere over "
    "symbols.\n"
    "- Period accuracy: clothing, vehicles, technology and architecture must match the time of the story.\n"
    "- NEVER depict an identifiable real, named person's face (politicians, celebrities, historical figures). Show "
    "them only as anonymous figures: from behind, silhouette, hands, distant figure, or show their objects/places "
    "instead. List such named people in `people` so real photos can be used.\n"
    "- No gore, no wounds, no naturalistic violence – show aftermath, objects, shadows, empty places instead. "
    "Nothing sexual, no minors in danger.\n"
    "- Never ask for text, letters, signs, captions, newspapers with readable headlines or logos in the picture.\n"
    "- Do not repeat the same composition twice; vary wide establishing shots, medium shots and close-up details.\n"
    "- `look`: one sentence that refines the given medium with palette, era and lighting for THIS topic.";

// A text member of a record: missing leaves it empty, anything but a string fails.
bool read_text_field(const nlohmann::json& value, std::string& out) {
    // The type is tested first because get would throw on a non-string. JSON null counts as a
    // wrong type too, unlike a missing key, which never reaches this function.
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

// Items are appended as they are read, so after a failure `out` may hold the first few. The
// callers then discard the whole record.
bool read_text_list(const nlohmann::json& value, std::vector<std::string>& out) {
    if (!value.is_array()) return false;
    for (const auto& item : value) {
        if (!item.is_string()) return false;
        out.push_back(item.get<std::string>());
    }
    return true;
}

// Reads the fields of a record by key (object) or by position (array), each through `reads`.
template <std::size_t N, class Reads>
bool read_record_fields(const nlohmann::json& value, const std::array<std::string_view, N>& keys, Reads reads) {
    // Unknown keys are ignored and absent ones skipped, so an empty object reads successfully with
    // every field empty.
    if (value.is_object()) {
        for (std::size_t i = 0; i < N; ++i) {
            auto it = value.find(std::string(keys[i]));
            if (it != value.end() && !reads(i, *it)) return false;
        }
        return true;
    }
    if (value.is_array()) {
        // Position follows the order of `keys`, which makes that order part of the accepted
        // format. A short array leaves the remaining fields empty and surplus elements are
        // ignored: for a scene, ["s1", "a quay at dawn"] sets the id and the prompt only.
        for (std::size_t i = 0; i < N && i < value.size(); ++i)
            if (!reads(i, value[i])) return false;
        return true;
    }
    return false;
}

std::optional<ScenePrompt> read_scene_prompt(const nlohmann::json& value) {
    ScenePrompt out;
    // The switch below depends on this order, which differs from ScenePrompt's own, where focus
    // comes before prompt. "quality" is accepted here although the director's schema does not list
    // it.
    constexpr std::array<std::string_view, 4> keys = {"sceneId", "prompt", "focus", "quality"};
    bool ok = read_record_fields(value, keys, [&](std::size_t i, const nlohmann::json& v) {
        switch (i) {
            case 0: return read_text_field(v, out.scene_id);
            case 1: return read_text_field(v, out.prompt);
            case 2: return read_text_field(v, out.focus);
            default: return read_text_field(v, out.quality);
        }
    });
    if (!ok) return std::nullopt;
    return out;
}

std::optional<Person> read_plan_person(const nlohmann::json& value) {
    Person out;
    constexpr std::array<std::string_view, 2> keys = {"name", "sceneIds"};
    bool ok = read_record_fields(value, keys, [&](std::size_t i, const nlohmann::json& v) {
        return i == 0 ? read_text_field(v, out.name) : read_text_list(v, out.scene_ids);
    });
    if (!ok) return std::nullopt;
    return out;
}

// The scene's fallback description: its visual, else its first search query, else its narration.
std::string fallback_prompt(const production::StoryScene& scene) {
    // The view points into the scene's own strings, so nothing is copied until the final format
    // call.
    std::string_view description = scene.narration;
    if (!base::trim(scene.visual).empty())
        description = scene.visual;
    else if (!scene.search_queries.empty())
        description = scene.search_queries.front();
    // Trimming comes first so that a full stop before trailing blanks is found, and the stops go
    // because the format adds its own. " Old harbour.. " with an empty tone becomes "Old harbour.
    // Mood: quiet, documentary."
    description = base::trim(description);
    while (!description.empty() && description.back() == '.') description.remove_suffix(1);
    // The explicit string_view keeps both branches views. With a bare literal the expression would
    // yield a temporary std::string, and `tone` would dangle.
    std::string_view tone = scene.tone.empty() ? std::string_view("quiet, documentary") : scene.tone;
    return fmt::format("{}. Mood: {}.", description, tone);
}

std::size_t word_count(std::string_view text) { return base::split_white(text).size(); }

}  // namespace

std::string_view image_style_for_language(std::string_view language) { return language_look(language).medium; }

std::string_view palette_for_language(std::string_view language) { return language_look(language).palette; }

// ScenePrompt is filled by position as id, focus, prompt, quality; swapping two of these strings
// would still compile. An empty span gives a plan that has a look but no scenes.
Plan image_look_for_language(std::string_view language, std::span<const production::StoryScene* const> scenes) {
    Plan plan;
    plan.look = fmt::format("{}; {}.", image_style_for_language(language), palette_for_language(language));
    for (const auto* scene : scenes)
        plan.scenes.push_back(ScenePrompt{scene->id, "place", fallback_prompt(*scene), {}});
    plan.method = "fallback";
    return plan;
}

// One malformed scene or person rejects the whole plan instead of being skipped. An empty object
// is accepted, and clean_art_plan then supplies fallback prompts for all the chosen scenes.
std::optional<Plan> read_art_plan(const nlohmann::json& value) {
    Plan out;
    constexpr std::array<std::string_view, 4> keys = {"look", "scenes", "people", "method"};
    bool ok = read_record_fields(value, keys, [&](std::size_t i, const nlohmann::json& v) {
        switch (i) {
            case 0: return read_text_field(v, out.look);
            case 1:
                if (!v.is_array()) return false;
                for (const auto& item : v) {
                    auto prompt = read_scene_prompt(item);
                    if (!prompt) return false;
                    out.scenes.push_back(std::move(*prompt));
                }
                return true;
            case 2:
                if (!v.is_array()) return false;
                for (const auto& item : v) {
                    auto person = read_plan_person(item);
                    if (!person) return false;
                    out.people.push_back(std::move(*person));
                }
                return true;
            default: return read_text_field(v, out.method);
        }
    });
    if (!ok) return std::nullopt;
    return out;
}

// The keys must match those read by read_art_plan, which treats a missing key as an empty field.
// Renaming sceneId on one side only would leave the ids empty, and clean_art_plan would then drop
// those prompts without an error.
nlohmann::json art_direction_schema() {
    using namespace agents;
    // The focus values are limited only by this schema; read_scene_prompt takes any text.
    auto scene = object_schema({{"sceneId", string_schema()},
                                {"prompt", string_schema()},
                                {"focus", enum_schema({"place", "object", "people", "abstract"})}},
                               {"sceneId", "prompt", "focus"});
    auto person =
        object_schema({{"name", string_schema()}, {"sceneIds", array_schema(string_schema())}}, {"name", "sceneIds"});
    return object_schema({{"look", string_schema()},
                          {"scenes", array_schema(std::move(scene))},
                          {"people", array_schema(std::move(person))}},
                         {"look", "scenes", "people"});
}

std::string_view art_direction_system_text() { return director_brief; }

std::string art_direction_message(const production::Production& production, std::string_view language,
                                  std::span<const production::StoryScene* const> chosen,
                                  std::span<const production::StoryScene> storyboard) {
    auto listing = nlohmann::json::array();
    for (const auto* scene : chosen) {
        nlohmann::json item;
        // A scene without a color mood gets an explicit null, so all listed scenes have the same
        // keys.
        item["colorMood"] = scene->color_mood ? nlohmann::json(*scene->color_mood) : nlohmann::json(nullptr);
        item["id"] = scene->id;
        item["narration"] = scene->narration;
        item["purpose"] = scene->purpose;
        item["tone"] = scene->tone;
        item["visualNote"] = scene->visual;
        listing.push_back(std::move(item));
    }
    // Covers the whole storyboard, not just the chosen scenes, and prefixes each id so that the
    // director can name the scenes in which a person is mentioned.
    std::string narration;
    for (const auto& scene : storyboard) {
        if (!narration.empty()) narration += '\n';
        narration += fmt::format("[{}] {}", scene.id, scene.narration);
    }
    std::string research;
    // Angle and summary share one limit of 700, so a long angle crowds out the summary: an angle
    // of 300 leaves 399 after the space. Without research the line stays in the message with
    // nothing after its label.
    if (production.research)
        research =
            std::string(base::first_scalars(production.research->angle + " " + production.research->summary, 700));
    // The arguments fill the placeholders by order. Only the research and the narration are
    // shortened; the scene listing goes in whole, so a chosen scene whose narration falls beyond
    // the 6000 limit is still described there.
    return fmt::format(
        "Topic: {}\nVideo type: {}\nBackground from research: {}\n\nMedium for every picture: {}\nDefault palette: "
        "{}\n\nWhole narration (for context and for finding named real people):\n{}\n\nWrite a picture prompt for "
        "each of these scenes:\n{}",
        production.title, profiles::effective_video_type_profile(production).id, research,
        image_style_for_language(language), palette_for_language(language), base::first_scalars(narration, 6000),
        listing.dump(2));
}

// The answer is taken by value so that its prompts and people can be moved out. Its own method is
// ignored, and each person's scene ids pass through without being compared with `chosen`.
Plan clean_art_plan(Plan answer, std::string_view language, std::span<const production::StoryScene* const> chosen) {
    Plan plan;
    plan.method = "llm";
    // One flag per position in `chosen`, set only when a prompt is accepted; the loop after this
    // one fills the positions still false.
    std::vector<bool> covered(chosen.size(), false);
    for (auto& prompt : answer.scenes) {
        auto it = std::find_if(chosen.begin(), chosen.end(),
                               [&](const production::StoryScene* scene) { return scene->id == prompt.scene_id; });
        // The length is counted in bytes after trimming: "foggy docks" has 11 and stays, "old
        // harbour" padded with blanks also counts as 11, and "a harbour" with 9 is dropped. A
        // dropped prompt leaves its scene uncovered, so it gets the fallback.
        if (it == chosen.end() || base::trim(prompt.prompt).size() <= 10) continue;
        covered[static_cast<std::size_t>(it - chosen.begin())] = true;
        plan.scenes.push_back(std::move(prompt));
    }
    // Fallbacks go behind the accepted prompts, so the plan's order can differ from that of
    // `chosen`: with a, b, c chosen and answers for c and a, the result is c, a, b. Match prompts
    // by scene id, not by position.
    for (std::size_t i = 0; i < chosen.size(); ++i)
        if (!covered[i]) plan.scenes.push_back(ScenePrompt{chosen[i]->id, "place", fallback_prompt(*chosen[i]), {}});
    // The table's palette is not added here, unlike in the fallback look; the director was given
    // it in the message and refines it in its own sentence.
    plan.look = fmt::format("{}; {}", image_style_for_language(language), base::trim(answer.look));
    for (auto& person : answer.people) {
        // Tested before the filter, so the limit counts accepted people and rejected names use up
        // no place. "Marie Curie" passes the word test, while a single name such as "Napoleon"
        // does not.
        if (plan.people.size() == 4) break;
        if (word_count(person.name) >= 2 && person.name.size() <= 60) plan.people.push_back(std::move(person));
    }
    return plan;
}

Plan plan_ai_images(const agents::AgentContext& agent, const production::Production& production,
                    std::string_view language, std::span<const production::StoryScene* const> chosen,
                    std::span<const production::StoryScene> storyboard) {
    // The call is skipped only when both lists are empty. With no scene to illustrate but a
    // storyboard present it still runs, since the narration can yield people.
    if (chosen.empty() && storyboard.empty()) return image_look_for_language(language, chosen);
    llm::LlmRequest request;
    request.role = llm::LlmRole::director;
    request.system = std::string(director_brief);
    request.parts = {llm::LlmPart::text(art_direction_message(production, language, chosen, storyboard))};
    request.max_tokens = 4000;
    request.schema = json::Any(art_direction_schema());
    auto answer = agent.request(request);
    if (!answer) {
        agent.say(fmt::format("AI images: art direction failed ({}) – using the storyboard descriptions",
                              answer.error().display()));
        return image_look_for_language(language, chosen);
    }
    const auto& value = agents::answer_json(*answer);
    // A bare string, number or null cannot hold a plan and goes straight to the fallback.
    auto read = value.is_object() || value.is_array() ? read_art_plan(value) : std::nullopt;
    if (!read) {
        agent.say("AI images: art direction returned no valid plan – using the storyboard descriptions");
        return image_look_for_language(language, chosen);
    }
    return clean_art_plan(std::move(*read), language, chosen);
}

}  // namespace qb::imagegen
