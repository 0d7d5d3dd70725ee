// The records of the motion design step that every stage may read: the digest of what a scene's
// design depends on, the plans the designers answer with, and the thresholds of the blank-frame
// check. The step itself runs in the runner, above the designers it calls.
#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "profiles/profile.hpp"

namespace qb::pipeline {

namespace {

// A text in the debug form of a string list element: in double quotes, with quotes, backslashes
// and control characters escaped.
void append_debug_text(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out.append(fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c)));
                else
                    out.push_back(c);
        }
    }
    out.push_back('"');
}

// The spoken words as one line for the digest, such as ["Hello", "world"]. The quotes and escapes
// keep one word containing a comma apart from two words. Without a voice the result is [].
std::string words_debug_list(const production::StoryScene& scene) {
    std::string out = "[";
    if (scene.voice) {
        bool first = true;
        for (const auto& word : scene.voice->words) {
            if (!first) out.append(", ");
            first = false;
            append_debug_text(out, word.text);
        }
    }
    out.push_back(']');
    return out;
}

// The voice length in tenths of a second, halves away from zero; 0 without a voice or for a
// length that is not a number.
long long voice_tenths(const production::StoryScene& scene) {
    if (!scene.voice || !std::isfinite(scene.voice->duration_sec)) return 0;
    // Keeps the value inside the range of long long, where llround has a defined result. A length
    // of 0.25 s gives 2.5 and so 3 tenths.
    constexpr double limit = 9.0e17;
    return std::llround(std::clamp(scene.voice->duration_sec * 10.0, -limit, limit));
}

}  // namespace

// ---------------------------------------------------------------- keys and plans

std::string motion_catalog_hash(std::span<const json::Any> catalog) {
    // Array order counts, so the same components listed in another order give another hash. The 16
    // hex digits kept are 64 bits of the digest.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& component : catalog) list.push_back(component.get());
    return base::sha256_hex(list.dump()).substr(0, 16);
}

// Keeps the order of the rest. An entry that is not an object or names no family stays in.
std::vector<json::Any> catalog_without_doc_anim(std::span<const json::Any> catalog) {
    std::vector<json::Any> out;
    for (const auto& component : catalog) {
        const auto& value = component.get();
        bool doc_anim = value.is_object() && value.contains("family") && value["family"] == "doc-anim";
        if (!doc_anim) out.push_back(component);
    }
    return out;
}

// An explainer uses the bare style id, while style "a" with type "b" gives "a|b", so changing the
// video type changes every scene's digest.
std::string mixed_style_key(const production::Production& production) {
    auto type = profiles::effective_video_type_id(production);
    if (type == "explainer") return production.settings.style_id;
    return fmt::format("{}|{}", production.settings.style_id, type);
}

// Any change to the format text, its "mv9" prefix or the order of its fields gives all scenes new
// digests, and they are designed again. Word times are not included, only the word texts and the
// rounded voice length. A scene without an asset contributes "-".
std::string scene_motion_key(const production::StoryScene& scene, std::string_view style_key,
                             std::string_view catalog_hash) {
    auto text = fmt::format("mv9|{}|{}|{}|{}|{}|{}|{}", scene.narration, voice_tenths(scene), words_debug_list(scene),
                            scene.asset ? std::string_view(scene.asset->candidate.id) : std::string_view("-"),
                            scene.layout, style_key, catalog_hash);
    return base::sha256_hex(text).substr(0, 24);
}

// Keys have the form "id|mode", which apply_design_plan splits again. Scenes without components
// get no entry.
DesignPlan existing_scene_designs(const production::Storyboard& storyboard) {
    DesignPlan plan;
    for (const auto& scene : storyboard.scenes)
        if (!scene.components.empty())
            plan.push_back(DesignEntry{fmt::format("{}|{}", scene.id, scene.visual_mode), scene.components});
    return plan;
}

// The key splits at its first "|", so a scene id must not contain one: "s1|graphic" sets scene s1
// to graphic, and a bare "s1" sets it to footage. Entries for unknown scenes are skipped, scenes
// without an entry stay as they are, and with duplicate keys the later entry wins.
void apply_design_plan(production::Storyboard& storyboard, const DesignPlan& plan) {
    for (const auto& entry : plan) {
        auto bar = entry.key.find('|');
        std::string_view id = std::string_view(entry.key).substr(0, bar);
        std::string mode = bar == std::string::npos ? std::string("footage") : entry.key.substr(bar + 1);
        auto scene =
            std::find_if(storyboard.scenes.begin(), storyboard.scenes.end(), [&](const auto& s) { return s.id == id; });
        if (scene == storyboard.scenes.end()) continue;
        scene->visual_mode = std::move(mode);
        scene->components = entry.components;
    }
}

json::Any word_timings_json(const production::StoryScene& scene) {
    nlohmann::json words = nlohmann::json::array();
    if (scene.voice) {
        // A time that is not finite becomes null, since JSON has no number for it.
        auto time = [](double t) { return std::isfinite(t) ? nlohmann::json(t) : nlohmann::json(nullptr); };
        for (const auto& word : scene.voice->words)
            words.push_back(nlohmann::json{{"t", time(word.start)}, {"end", time(word.end)}, {"text", word.text}});
    }
    return words;
}

bool is_unprobed_component(std::string_view name) {
    static constexpr std::string_view names[] = {"mdkWipe",        "bespoke",        "mdkAtmos",
                                                 "mdkMatchMask",   "mdkLightSweep",  "cinematicPlate",
                                                 "mdkZoomThrough", "bespokeOverlay", "ambientBackdrop"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The values are fractions: 0.0025 is 0.25 % detail. A measured 0.001 is therefore blank for a
// fullscreen graphic but enough for any other layout, including a component without a hint.
double blank_detail_threshold(const std::optional<std::string>& layout_hint) {
    return layout_hint == "fullscreen-graphic" ? 0.0025 : 0.0008;
}

}  // namespace qb::pipeline
