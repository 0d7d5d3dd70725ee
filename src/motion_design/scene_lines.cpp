// The scene lines of the motion design prompts.
#include "motion_design/scene_lines.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "imagegen/image_index.hpp"
#include "motion_design/line_situations.hpp"
#include "production/production.hpp"
#include "state/app_state.hpp"

namespace qb::motion_design {

namespace {

// Turns the scenes and research of a production into text for a prompt, without changing the
// production. The scene head is formatted from the scene alone, and the line of a bare scene adds
// situations and picture tags behind it, with no plan mark. Picture tags come from the image index
// under a data folder, which is either passed in or taken from the global application state.
// Optional parts bring their own leading space, so they can be joined without a test.
std::string_view plan_text(SceneMix mark) {
    switch (mark) {
        case SceneMix::footage: return "FOOTAGE (keep the shot clean; at most one small overlay)";
        case SceneMix::footage_graphic:
            return "FOOTAGE+GRAPHIC (keep the shot AND add ONE prominent graphic that SHOWS the key fact of this "
                   "line)";
        case SceneMix::graphic: return "GRAPHIC (full-screen motion graphic, 2D or 3D, that SHOWS what is said)";
    }
    return "";
}

std::string pictures_text(const std::vector<imagegen::AiImage>& images, std::string_view scene_id) {
    std::vector<std::string> tags;
    bool still = false;
    bool any = false;
    for (const auto& image : images) {
        if (std::find(image.scene_ids.begin(), image.scene_ids.end(), scene_id) == image.scene_ids.end()) continue;
        // Set before the kinds are sorted out, so a scene with nothing but an insert shot still
        // gets " PICTURES=", with no tag after it.
        any = true;
        if (image.kind == "aiImage") {
            still = true;
            continue;
        }
        // Only portraits and cut-outs show a person; an insert shot's subject is no name.
        if (image.kind != "portrait" && image.kind != "cutout") continue;
        auto tag = "person:" + image.subject;
        // The new tag is compared with the last one alone, so a repeat is dropped when it follows
        // directly: portrait and cut-out of A, then B, give "person:A,person:B".
        if (tags.empty() || tags.back() != tag) tags.push_back(std::move(tag));
    }
    if (!any) return "";
    // However many stills there are, they give one tag, and it stands last.
    if (still) tags.emplace_back("still");
    std::string text = " PICTURES=";
    for (std::size_t i = 0; i < tags.size(); ++i) text += (i ? "," : "") + tags[i];
    return text;
}

// Without a published state the path is empty, which scene_pictures_text answers with an empty
// text instead of reading an index.
std::filesystem::path published_data_dir() {
    auto state = global_app_state();
    return state ? state->data_dir : std::filesystem::path();
}

}  // namespace

std::string scene_line_head(const production::StoryScene& scene, std::optional<SceneMix> plan_mark) {
    // This demand for a graphic stays in the line unless the scene has an asset, whose kind and
    // title then replace it.
    std::string footage =
        "NONE (no stock shot fits \u226575 % \u2192 MUST be visualMode 'graphic' with one fullscreen-graphic component "
        "that SHOWS this content)";
    if (scene.asset) {
        const auto& candidate = scene.asset->candidate;
        footage = fmt::format("{} \"{}\"", candidate.kind, base::first_scalars(candidate.title.value_or(""), 60));
    }
    std::string words;
    if (scene.voice)
        for (std::size_t i = 0; i < scene.voice->words.size(); ++i) {
            if (i) words += ' ';
            words += fmt::format("{}:{}@{:.2f}", i, scene.voice->words[i].text, scene.voice->words[i].start);
        }
    return fmt::format("[{}] dur\u2248{:.1f}s layout={} footage={}{} | narration: {} | words(index:text@sec): {}",
                       scene.id, scene_seconds(scene), scene.layout, footage,
                       plan_mark ? fmt::format(" PLAN={}", plan_text(*plan_mark)) : std::string(), scene.narration,
                       words);
}

std::string scene_pictures_text(const std::filesystem::path& data_dir, std::string_view production_id,
                                std::string_view scene_id) {
    if (data_dir.empty()) return "";
    return pictures_text(imagegen::list_production_ai_images(data_dir, production_id), scene_id);
}

std::string scene_pictures_text(std::string_view production_id, std::string_view scene_id) {
    return scene_pictures_text(published_data_dir(), production_id, scene_id);
}

std::string bare_scene_line(const production::StoryScene& scene, const production::Production& production,
                            const std::filesystem::path& data_dir) {
    std::string situations;
    for (auto situation : classify_line_situations(scene)) {
        // Situations keep the order in which the classifier returns them.
        if (!situations.empty()) situations += '+';
        situations += line_situation_name(situation);
    }
    return fmt::format("{} SITUATION={}{}", scene_line_head(scene, std::nullopt), situations,
                       scene_pictures_text(data_dir, production.id, scene.id));
}

std::string bare_scene_line(const production::StoryScene& scene, const production::Production& production) {
    return bare_scene_line(scene, production, published_data_dir());
}

std::string research_facts_block(const production::Production& production) {
    if (!production.research) return "";
    const auto& research = *production.research;
    std::string block =
        "RESEARCH FACTS (use these concrete names, dates, places, numbers and quotes inside component texts):\n";
    const auto summary = base::trim(research.summary);
    // A summary of nothing but white space gets no bullet.
    if (!summary.empty()) block += fmt::format("- {}\n", base::first_scalars(summary, 600));
    std::size_t added = 0;
    for (const auto& fact : research.facts) {
        // Skipped before the counter, so facts of low confidence use up none of the 40 places.
        if (fact.confidence == "low") continue;
        // The size is tested before a fact is added, so the last one may carry the block past
        // 5000: at 4,990 bytes one more still goes in. The size counts bytes, while the cuts to
        // 600 and 260 count characters.
        if (added >= 40 || block.size() > 5000) break;
        block += fmt::format("- {}\n", base::first_scalars(fact.text, 260));
        ++added;
    }
    block += '\n';
    return block;
}

}  // namespace qb::motion_design
