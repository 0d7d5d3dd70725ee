// Runs tests/fixtures/pipeline/assets.cases: the short title, the recurring query words, the
// short-scene merge and the credit lines, each a table of inputs and exact outputs.
//
// Commands:
//   short_title  - one JSON string per line; prints "<string> -> <short title>"
//   recurring    - one JSON array of search queries per line, one scene each; prints the words
//                  as a JSON string
//   merge [type=<video type>]
//                - one scene per line as a compact JSON object: id, sec (durationSec), voice
//                  (the voice's duration), asset (a candidate id), section, intensity,
//                  narration, queries, cine ({source, graphic, visualType}); prints the merge
//                  messages, "voice dropped" when a merged scene lost its voice, then each
//                  scene as "<id> <sec> s <asset or -> <assetKind>/<visualMode> | <narration>"
//   credits      - one scene per line: {"asset": candidate, "extras": [candidates],
//                  "components": [props]}, or {"music": text} for the production's music
//                  credit, or {"images": [credits]} for the generated images' credits; prints
//                  the credit lines, then "stable" when a second run gives the same list
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pipeline/pipeline.hpp"
#include "profiles/profile.hpp"
#include "support/case_file.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::pipeline {
namespace {

using nlohmann::json;
using production::AssetCandidate;
using production::StoryScene;

std::vector<json> input_values(const qb::test::Case& c) {
    std::vector<json> values;
    for (const auto& line : qb::test::lines_of(c.input))
        if (!line.empty()) values.push_back(json::parse(line));
    return values;
}

std::optional<std::string> option(const std::string& command, const std::string& key) {
    std::istringstream words(command);
    std::string word;
    while (words >> word)
        if (word.starts_with(key + "=")) return word.substr(key.size() + 1);
    return std::nullopt;
}

AssetCandidate candidate_of(const json& v) {
    AssetCandidate c;
    c.id = v.value("id", "");
    c.provider = v.value("provider", c.id.substr(0, c.id.find(':')));
    c.kind = v.value("kind", "video");
    c.url = v.value("url", "");
    if (v.contains("title")) c.title = v["title"].get<std::string>();
    if (v.contains("author")) c.author = v["author"].get<std::string>();
    if (v.contains("sourcePage")) c.source_page = v["sourcePage"].get<std::string>();
    c.license = v.value("license", "");
    c.attribution_required = v.value("attributionRequired", false);
    return c;
}

production::SceneAsset asset_of(const json& v) {
    production::SceneAsset a;
    a.candidate = candidate_of(v.is_string() ? json{{"id", v}} : v);
    a.path = "/media/" + a.candidate.id;
    return a;
}

StoryScene scene_of(const json& v) {
    StoryScene s;
    s.id = v.at("id").get<std::string>();
    s.section_id = v.value("section", "main");
    s.duration_sec = v.value("sec", 0.0);
    s.narration = v.value("narration", s.id);
    s.visual = s.id + " picture";
    s.purpose = "explain";
    s.intensity = v.value("intensity", 0.0);
    s.asset_kind = "graphic";
    s.visual_mode = "graphic";
    if (v.contains("voice")) s.voice = production::SceneVoice{.path = s.id + ".wav", .duration_sec = v["voice"]};
    if (v.contains("asset")) {
        s.asset = asset_of(v["asset"]);
        s.asset_kind = "video";
        s.visual_mode = "footage";
    }
    if (v.contains("queries")) s.search_queries = v["queries"].get<std::vector<std::string>>();
    if (v.contains("cine")) {
        production::CineShot shot;
        shot.source = v["cine"].value("source", "aiImage");
        shot.graphic = v["cine"].value("graphic", "");
        shot.visual_type = v["cine"].value("visualType", "");
        s.cine = shot;
    }
    return s;
}

std::string number(double value) { return fmt::format("{:.1f}", value); }

std::string run_merge(const qb::test::Case& c) {
    production::Production p;
    p.settings.video_type = option(c.command, "type").value_or("explainer");
    p.storyboard = production::Storyboard{};
    for (const auto& v : input_values(c)) p.storyboard->scenes.push_back(scene_of(v));
    double min_shot = profiles::video_type_profile(p.settings.video_type).min_shot_sec;
    auto outcome = merge_scene_list(p.storyboard->scenes, min_shot, protected_scene_ids(p), merges_within_sections(p));
    std::string out;
    for (const auto& m : outcome.messages) out += m + "\n";
    if (outcome.voice_dropped) out += "voice dropped\n";
    for (const auto& s : p.storyboard->scenes)
        out += fmt::format("{} {} s {} {}/{} | {}\n", s.id, number(scene_length_sec(s)),
                           s.asset ? s.asset->candidate.id : "-", s.asset_kind, s.visual_mode, s.narration);
    return out;
}

std::string run_credits(const qb::test::Case& c) {
    production::Production p;
    p.id = "p1";
    std::vector<std::string> image_credits;
    for (const auto& v : input_values(c)) {
        if (v.contains("music")) {
            p.music_credit = v["music"].get<std::string>();
            continue;
        }
        if (v.contains("images")) {
            image_credits = v["images"].get<std::vector<std::string>>();
            continue;
        }
        if (!p.storyboard) p.storyboard = production::Storyboard{};
        StoryScene s;
        s.id = fmt::format("sc{}", p.storyboard->scenes.size() + 1);
        if (v.contains("asset")) s.asset = asset_of(v["asset"]);
        for (const auto& extra : v.value("extras", json::array())) s.extra_assets.push_back(asset_of(extra));
        for (const auto& props : v.value("components", json::array()))
            s.components.push_back(production::ComponentSpec{.name = "map", .props = qb::json::Any(props)});
        p.storyboard->scenes.push_back(std::move(s));
    }
    const std::optional library =
        MotionLibraryCredits{"Icon Makers", "https://icons.test/licence", "A. Drawer", "Places Service"};
    build_credits_text(p, image_credits, library);
    auto first = p.credits;
    build_credits_text(p, image_credits, library);
    std::string out;
    for (const auto& line : first) out += line + "\n";
    if (first.empty()) out += "(no credits)\n";
    out += p.credits == first ? "stable" : "changed on a second run";
    return out;
}

std::string outputs_of(const qb::test::Case& c);

std::string run_case(const qb::test::Case& c) {
    auto out = outputs_of(c);
    while (out.ends_with('\n')) out.pop_back();
    return out;
}

std::string outputs_of(const qb::test::Case& c) {
    std::istringstream words(c.command);
    std::string command;
    words >> command;
    if (command == "short_title") {
        std::string out;
        for (const auto& v : input_values(c))
            out += fmt::format("{} -> {}\n", v.dump(), json(short_title(v.get<std::string>())).dump());
        return out;
    }
    if (command == "recurring") {
        std::vector<StoryScene> scenes;
        for (const auto& v : input_values(c)) {
            StoryScene s;
            s.search_queries = v.get<std::vector<std::string>>();
            scenes.push_back(std::move(s));
        }
        return json(recurring_query_words(scenes)).dump();
    }
    if (command == "merge") return run_merge(c);
    if (command == "credits") return run_credits(c);
    return "unknown command " + command;
}

TEST(AssetsStageTexts, RunTheCaseFile) {
    qb::test::check_case_file(std::filesystem::path(qb::test::fixtures_dir) / "pipeline" / "assets.cases", run_case);
}

}  // namespace
}  // namespace qb::pipeline
