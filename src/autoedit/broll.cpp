// B-roll for the edit plan's cutaways: the asset search, the picture editor's check against what
// the speaker says and the download are the footage stage's own; this file only decides what to
// ask for, which answer to take and how the result is written into the cue and credited.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "assets/asset_search.hpp"
#include "assets/download.hpp"
#include "assets/shots.hpp"
#include "autoedit/build_step.hpp"
#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "llm/llm.hpp"
#include "production/storyboard.hpp"
#include "production/store.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::autoedit {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Results asked of each stock source, candidates shown to the check and their least length.
constexpr std::uint32_t broll_per_provider = 4;
constexpr std::size_t broll_checked_candidates = 10;
constexpr double broll_min_seconds = 3.0;
// The check's score a shot needs.
constexpr std::uint8_t broll_accept_score = 70;
// Sources whose footage is always named in the credits.
constexpr std::string_view named_sources[] = {"loc", "nasa", "archive", "youtube", "wikimedia", "openverse"};

bool existing_file(const std::optional<std::string>& path) {
    if (!path) return false;
    std::error_code ec;
    return fs::is_regular_file(fs::path(*path), ec);
}

// The picture editor's brief of one cue: a short cutaway that shows what is being said.
Json broll_scene_value(const Transcript& transcript, const BrollCue& cue) {
    return Json{{"id", "broll"},
                {"sectionId", "main"},
                {"durationSec", 2.5},
                {"narration", broll_narration(transcript, cue)},
                {"purpose", "cutaway illustrating exactly what the speaker says"},
                {"tone", "natural"},
                {"visual", cue.query},
                {"assetKind", "video"},
                {"searchQueries", Json::array({cue.query})},
                {"camera", "static"},
                {"transition", "cut"},
                {"sfx", Json::array()},
                {"intensity", 0.5}};
}

std::vector<assets::AssetCandidate> usable_candidates(std::vector<assets::AssetCandidate> found) {
    std::vector<assets::AssetCandidate> out;
    for (auto& candidate : found) {
        if (out.size() == broll_checked_candidates) break;
        if (candidate.kind != "video" || !candidate.duration_sec || *candidate.duration_sec < broll_min_seconds)
            continue;
        out.push_back(std::move(candidate));
    }
    return out;
}

// The clip of one cue: searched, checked and downloaded; none when nothing fits (with its lines).
std::optional<assets::DownloadedAsset> find_cue_clip(const AutoEdit& project, StepContext& ctx,
                                                     const agents::AgentContext& agent, const BrollCue& cue,
                                                     bool portrait, const fs::path& cache, const fs::path& ffprobe) {
    // The shots are checked by the cloud's vision model, which answers nobody signed out: a
    // search then finds footage that no cue could take, and on a machine without a network
    // waits on lookups for it. The check's own refusal is logged without the search.
    const auto session = cloud::cloud_session();
    if (!session || !session->is_signed_in()) {
        ctx.log(fmt::format("B-roll \"{}\": could not check the shots ({}) \u2013 keeping the speaker", cue.query,
                            llm::sign_in_text));
        return std::nullopt;
    }
    assets::AssetSearchRequest request{{cue.query}, "video", broll_per_provider, portrait};
    auto found = assets::search_assets(request, ctx.log);
    if (ctx.is_cancelled()) return std::nullopt;
    auto candidates = usable_candidates(found ? std::move(*found) : std::vector<assets::AssetCandidate>{});
    if (candidates.empty()) return std::nullopt;

    const Transcript transcript = project.transcript.value_or(Transcript{});
    auto scene = json::read_value<production::StoryScene>(broll_scene_value(transcript, cue));
    Result<assets::ShotScores> checked =
        scene ? assets::score_scene_candidates(agent, *scene, project.title, "", candidates)
              : Result<assets::ShotScores>(
                    fail(AppError::invalid(fmt::format("broll scene: {}", scene.error().message()))));
    if (!checked) {
        ctx.log(fmt::format("B-roll \"{}\": could not check the shots ({}) \u2013 keeping the speaker", cue.query,
                            checked.error().display()));
        return std::nullopt;
    }
    std::vector<assets::ShotScore> picks;
    for (const auto& score : checked->scores)
        if (score.total >= broll_accept_score) picks.push_back(score);
    if (picks.empty()) {
        ctx.log(fmt::format("B-roll \"{}\": no shot fits well enough ({}) \u2013 keeping the speaker", cue.query,
                            checked->reason));
        return std::nullopt;
    }
    for (const auto& pick : picks) {
        if (ctx.is_cancelled()) return std::nullopt;
        if (pick.index >= candidates.size()) continue;
        // A failed download only passes the turn to the next pick.
        if (auto clip = assets::download_asset_candidate(candidates[pick.index], cache, ffprobe)) return std::move(*clip);
    }
    return std::nullopt;
}

}  // namespace

std::string broll_narration(const Transcript& transcript, const BrollCue& cue) {
    std::string out;
    for (const auto& word : transcript.words) {
        if (word.i + 3 < cue.from_word || word.i > cue.to_word + 3) continue;
        if (!out.empty()) out.push_back(' ');
        out.append(word.text);
    }
    return out;
}

Status prepare_broll(AutoEdit& project, StepContext& ctx, std::uint32_t out_w, std::uint32_t out_h,
                     const StepProgress& progress) {
    if (progress) progress(0.0, "Searching for B-roll footage \u2026");
    const auto& cues = project.plan->broll;
    const bool portrait = out_h > out_w && std::all_of(cues.begin(), cues.end(), [](const BrollCue& cue) {
                              return cue.mode == "cutaway";
                          });
    EditPlan working = *project.plan;
    const fs::path cache = production::asset_cache_dir(ctx.state.data_dir);
    auto ffprobe = settings::ffprobe_path(ctx.state);
    if (!ffprobe) return {};

    agents::AgentContext agent{ctx.settings, ctx.log, ctx.is_cancelled};
    std::vector<std::string> credit_lines;
    for (auto& cue : working.broll) {
        if (ctx.is_cancelled()) return fail(AppError::cancelled());
        if (existing_file(cue.path)) continue;
        auto clip = find_cue_clip(project, ctx, agent, cue, portrait, cache, *ffprobe);
        // A search the cancel stopped found nothing only because it was stopped.
        if (ctx.is_cancelled()) return fail(AppError::cancelled());
        if (!clip) {
            ctx.log(fmt::format("B-roll \"{}\": nothing suitable found \u2013 keeping the speaker", cue.query));
            continue;
        }
        const auto& c = clip->candidate;
        const std::string title = c.title.value_or("");
        ctx.log(fmt::format("B-roll \u201e{}\u201c: {} ({})", cue.query, title, c.provider));
        const bool named = std::find(std::begin(named_sources), std::end(named_sources), c.provider) !=
                           std::end(named_sources);
        if (c.attribution_required || named)
            credit_lines.push_back(fmt::format("{} \u2013 {} ({})", title, c.author.value_or(""), c.license));
        cue.credit = fmt::format("{} \u00b7 {}", c.provider, c.license);
        cue.path = clip->file.string();
    }
    for (const auto& line : credit_lines) working.notes.push_back(fmt::format("Footage source: {}", line));
    project.plan = std::move(working);
    return {};
}

}  // namespace qb::autoedit
