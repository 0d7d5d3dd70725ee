// The verified footage search of one scene and the check of a chosen excerpt on its own file.
#include "assets/verified_search.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "assets/archive_photos.hpp"
#include "assets/asset_search.hpp"
#include "assets/assets.hpp"
#include "assets/download.hpp"
#include "assets/portraits.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"

namespace qb::assets {

namespace {

// Limits how many candidates above the threshold one walk of verify_excerpt_frames takes up. One
// that cannot be claimed uses up a try as well.
constexpr std::size_t excerpt_tries = 3;
constexpr std::uint8_t verified_threshold = 75;
// The pool threshold follows from the video bonus: below economy_bonus_below the economy value
// applies, otherwise the balanced one. The default bonus of 15 therefore leads to 70.
constexpr std::uint8_t pool_threshold_balanced = 70;
constexpr std::uint8_t pool_threshold_economy = 85;
constexpr std::uint8_t economy_bonus_below = 10;
// A pool match must reach this score to be considered as a second shot. The lower threshold below
// is then met already, and the frame check raises its own bar to verified_threshold.
constexpr std::uint8_t second_pool_min_score = 75;
constexpr std::uint8_t second_pool_threshold = 70;
constexpr std::uint8_t default_video_bonus = 15;
constexpr std::uint64_t default_rounds = 3;
constexpr std::size_t error_line_chars = 120;
constexpr std::size_t shown_title_chars = 60;
constexpr std::size_t round_candidates = 10;
constexpr std::size_t pool_picks_per_round = 3;
constexpr std::size_t pool_first_matches = 3;
constexpr std::size_t verified_alternatives_kept = 6;
constexpr std::size_t pool_alternatives_shown = 4;
constexpr std::size_t portrait_candidates = 10;
constexpr std::size_t second_shot_candidates = 6;
constexpr std::size_t showed_instead_shown = 6;
constexpr std::size_t query_topic_chars = 300;
constexpr std::size_t written_query_chars = 70;
constexpr std::size_t new_queries_kept = 3;
constexpr std::uint32_t new_queries_tokens = 400;

std::string title_of(const AssetCandidate& c) {
    return std::string(base::first_scalars(c.title.value_or(""), shown_title_chars));
}

bool blank_text(std::string_view text) { return base::trim(text).empty(); }

agents::AgentContext agent_of(const VerifiedSearchContext& ctx) {
    return agents::job_agent_context(ctx.footage.job, ctx.footage.settings);
}

// The candidate index in each verdict refers to the span passed here, so callers must not reorder
// or shorten that list between judging and using the verdicts.
Result<std::vector<VisionVerdict>> judge_pictures(const VerifiedSearchContext& ctx, std::string_view line,
                                                  std::string_view must_show,
                                                  std::span<const AssetCandidate> candidates, bool portrait) {
    auto agent = agent_of(ctx);
    vision::VisionContext check{agent, ctx.footage.topic, ctx.era};
    return vision::verify_pictures_with_vision(check, base::trim(line), must_show, candidates, portrait);
}

// Without a quality profile the default bonus applies. The value does double duty: it ranks videos
// ahead of stills and, when small, marks the economy handling.
std::uint8_t video_bonus_of(const VerifiedSearchContext& ctx) {
    const auto& q = ctx.footage.settings.quality_profile;
    return q ? q->video_bonus : default_video_bonus;
}

// True when the candidate's file is checked on a frame of its own after the download.
bool needs_own_check(const AssetCandidate& c) {
    // Stills need no second look. A YouTube candidate gets one regardless of its address, another
    // video only if its address carries a time fragment, because the excerpt may then show
    // something else than the picture judged before.
    if (c.kind != "video") return false;
    if (c.provider == "youtube") return true;
    return parse_time_fragment(c.url).has_value();
}

std::string quoted_list(const std::vector<std::string>& queries) {
    std::vector<std::string> quoted;
    quoted.reserve(queries.size());
    for (const auto& q : queries) quoted.push_back(fmt::format("\"{}\"", q));
    return fmt::format("[{}]", fmt::join(quoted, ", "));
}

// Keeps the order of the list and leaves out the chosen id: from a, b, c, d with b chosen and n =
// 2 it returns a and c.
std::vector<AssetCandidate> alternatives_of(std::span<const AssetCandidate> candidates, const SceneAsset& chosen,
                                            std::size_t n) {
    std::vector<AssetCandidate> out;
    for (const auto& c : candidates) {
        if (out.size() == n) break;
        if (c.id != chosen.candidate.id) out.push_back(c);
    }
    return out;
}

// Round 0 stands for a shot from the topic pool; portraits report round 1. The asset is moved out
// of the shot, so callers must read what they need from it first.
VerifiedOutcome found_shot(ExcerptShot shot, std::vector<AssetCandidate> alternatives, std::uint32_t round) {
    return VerifiedOutcome{VerifiedShot{std::move(shot.asset), std::move(alternatives), std::move(shot.sees), round},
                           {}};
}

// Finding nothing is a successful result that carries a reason. Errors are kept for cancellation,
// so callers can tell a stopped search from an empty one.
VerifiedOutcome no_shot(std::string message) { return VerifiedOutcome{std::nullopt, std::move(message)}; }

// The excerpts of a scene's pool matches as candidates with their own verdicts.
struct PoolTry {
    // Both lists grow together, so the verdict at position k refers to the candidate at position
    // k.
    std::vector<AssetCandidate> candidates;
    std::vector<VisionVerdict> verdicts;
};

// Requires a scene with cine data, which the caller has checked. A direct lookup of the person and
// an archive search feed one list, which is then judged and walked like any other footage.
Result<VerifiedOutcome> search_portrait(const VerifiedSearchContext& ctx, const StoryScene& scene) {
    const auto& cine = *scene.cine;
    auto person = std::string(base::trim(cine.person));
    if (person.empty()) return no_shot("portrait without a name");
    std::vector<AssetCandidate> candidates;
    auto year = extract_year(ctx.era);
    // The direct hit goes in first, so the later cut to portrait_candidates cannot drop it. It is
    // not tested for use here; the claim in verify_excerpt_frames settles that.
    if (auto portrait = find_person_portrait(person, year, [&](std::string_view line) { ctx.log(line); }))
        candidates.push_back(std::move(*portrait));
    if (ctx.footage.cancelled()) return fail(AppError::cancelled());
    auto queries = scene.search_queries;
    // Fallback for a scene without queries, so that the archive search has something to look for.
    if (queries.empty()) queries.push_back(fmt::format("{} portrait", person));
    auto archive = search_archive_photos(AssetSearchRequest{queries, "image", 6, false},
                                         fmt::format("{} {} {}", scene.visual, scene.narration, ctx.era),
                                         archive_log_filter(ctx.log));
    // A cancelled search is not a portrait search that found nothing.
    if (ctx.footage.cancelled()) return fail(AppError::cancelled());
    if (archive) {
        for (auto& c : *archive) {
            // The same picture can arrive from both searches under different ids, hence the
            // comparison of the address as well.
            bool seen = std::any_of(candidates.begin(), candidates.end(),
                                    [&](const AssetCandidate& k) { return k.id == c.id || k.url == c.url; });
            if (seen || ctx.is_used(c.id)) continue;
            candidates.push_back(std::move(c));
        }
    }
    if (candidates.size() > portrait_candidates) candidates.resize(portrait_candidates);

    // The subtitle and the era are added only when present, for example "a portrait photograph of
    // Ada Lovelace, mathematician, around 1843".
    auto must_show = fmt::format("a portrait photograph of {}{}{}", person,
                                 cine.overlay_sub.empty() ? std::string() : fmt::format(", {}", cine.overlay_sub),
                                 ctx.era.empty() ? std::string() : fmt::format(", around {}", ctx.era));
    std::vector<VisionVerdict> verdicts;
    auto judged = judge_pictures(ctx, scene.narration, must_show, candidates, true);
    if (judged) {
        verdicts = std::move(*judged);
    } else {
        // Other failures leave the verdicts empty. The walk below then finds nothing and the scene
        // ends with the plain "not found" message instead of an error.
        if (judged.error().kind() == ErrorKind::Cancelled) return fail(judged.error());
        ctx.log(fmt::format("{}: portrait check failed ({})", scene.id, judged.error().display()));
    }
    auto shot = TRY(verify_excerpt_frames(ctx, candidates, verdicts, verified_threshold, scene.narration, must_show));
    if (shot) {
        ctx.log(fmt::format("{}: real portrait of {} \u2013 {} ({} %)", scene.id, person, shot->sees,
                            shot->asset.match_score.value_or(0)));
        // Must come before found_shot, which moves the asset away while the chosen id is still
        // needed here.
        auto alternatives = alternatives_of(candidates, shot->asset, pool_alternatives_shown);
        return found_shot(std::move(*shot), std::move(alternatives), 1);
    }
    std::string message;
    // max_element on an empty list returns its end, which must not be dereferenced. The best score
    // is named so the log shows how near the search came.
    if (!verdicts.empty()) {
        const auto& top = *std::max_element(verdicts.begin(), verdicts.end(),
                                            [](const auto& a, const auto& b) { return a.score < b.score; });
        message = fmt::format("no verified portrait of {} (best {} % \u2013 {})", person, top.score, top.sees);
    } else {
        message = fmt::format("no free portrait of {} found", person);
    }
    ctx.log(fmt::format("{}: {} \u2192 a picture without a face + the name tag", scene.id, message));
    return no_shot(std::move(message));
}

// New searches from the AI for what the earlier rounds did not show; none when the call fails.
std::vector<std::string> write_new_queries(const VerifiedSearchContext& ctx, const StoryScene& scene,
                                           std::string_view subject, const std::vector<std::string>& tried,
                                           const std::vector<std::string>& showed_instead) {
    llm::LlmRequest request;
    request.role = llm::LlmRole::director;
    request.max_tokens = new_queries_tokens;
    request.system = std::string(new_queries_prompt());
    request.schema = json::Any(agents::object_schema(
        nlohmann::json{{"queries", nlohmann::json{{"type", "array"}, {"items", agents::string_schema()}}}},
        {"queries"}));
    // Takes the first entries, so once more than six descriptions have been collected, those of
    // the earliest rounds are the ones shown.
    std::vector<std::string> shown(
        showed_instead.begin(),
        showed_instead.begin() + static_cast<std::ptrdiff_t>(std::min(showed_instead.size(), showed_instead_shown)));
    request.parts.push_back(llm::LlmPart::text(fmt::format(
        "TOPIC: {}\nPERIOD: {}\nLINE: \"{}\"\nMUST SHOW: {}\nQUERIES ALREADY TRIED: {}\nWHAT THE RESULTS SHOWED "
        "INSTEAD: {}",
        base::first_scalars(ctx.footage.topic, query_topic_chars), ctx.era.empty() ? "unknown" : ctx.era,
        base::trim(scene.narration), subject, fmt::join(tried, " | "),
        shown.empty() ? std::string("nothing usable") : fmt::format("{}", fmt::join(shown, " | ")))));
    auto answer = agent_of(ctx).request(request);
    // A failed call looks the same as no new ideas. The search loop checks for cancellation right
    // after this function and ends its rounds on an empty list.
    if (!answer) return {};
    std::set<std::string> tried_lower;
    for (const auto& q : tried) tried_lower.insert(base::to_lower(q));
    std::vector<std::string> kept;
    const auto& value = agents::answer_json(*answer);
    // The schema is a request to the model, not a guarantee, so an answer of another shape counts
    // as no queries.
    if (!value.is_object() || !value.contains("queries") || !value["queries"].is_array()) return kept;
    for (const auto& item : value["queries"]) {
        if (!item.is_string()) continue;
        // Trimmed and cut before the comparison, so what is compared is exactly what would be
        // searched.
        auto query = std::string(base::first_scalars(base::trim(item.get<std::string>()), written_query_chars));
        // Ignores case: "Emu Running" is dropped once "emu running" has been tried.
        if (query.empty() || tried_lower.count(base::to_lower(query))) continue;
        kept.push_back(std::move(query));
        if (kept.size() == new_queries_kept) break;
    }
    return kept;
}

// Alternates with videos first and appends the rest of the longer list: videos A, B, C and still x
// give A, x, B, C. This sets the order in which round_robin_by_query first meets its groups.
std::vector<AssetCandidate> interleave_kinds(std::vector<AssetCandidate> videos, std::vector<AssetCandidate> stills) {
    std::vector<AssetCandidate> out;
    out.reserve(videos.size() + stills.size());
    for (std::size_t i = 0; i < videos.size() || i < stills.size(); ++i) {
        if (i < videos.size()) out.push_back(std::move(videos[i]));
        if (i < stills.size()) out.push_back(std::move(stills[i]));
    }
    return out;
}

// Groups by lower-case query and kind, in order of first appearance, taken round-robin.
std::vector<AssetCandidate> round_robin_by_query(std::vector<AssetCandidate> list, std::size_t n) {
    // The key at position k names the group at position k. The groups hold indices into the list,
    // so nothing is copied while sorting.
    std::vector<std::string> keys;
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Kind is part of the key, so videos and stills of one query form two groups and neither
        // crowds out the other.
        auto key = fmt::format("{}|{}", base::to_lower(list[i].query), list[i].kind);
        auto it = std::find(keys.begin(), keys.end(), key);
        if (it == keys.end()) {
            keys.push_back(std::move(key));
            groups.push_back({i});
        } else {
            groups[static_cast<std::size_t>(it - keys.begin())].push_back(i);
        }
    }
    std::vector<AssetCandidate> out;
    // Pass number depth takes the entry at that depth from every group that has one. Groups of 5,
    // 1 and 2 with n = 6 give three, then two, then one entry. A pass without any entry ends the
    // loop when the list holds fewer than n.
    for (std::size_t depth = 0; out.size() < n; ++depth) {
        bool any = false;
        for (const auto& g : groups) {
            if (depth >= g.size()) continue;
            any = true;
            if (out.size() == n) break;
            // Moving is fine here because each index sits in exactly one group and is visited
            // once; the keys were built before.
            out.push_back(std::move(list[g[depth]]));
        }
        if (!any) break;
    }
    return out;
}

// A round's result kept for later. The verdicts index this copy of the list, so the two must stay
// together.
struct SetAside {
    std::vector<AssetCandidate> candidates;
    std::vector<VisionVerdict> verdicts;
    std::uint32_t round = 0;
};

// The candidate's file in the run's asset cache.
Result<std::filesystem::path> downloaded_file(const VerifiedSearchContext& ctx, const AssetCandidate& candidate) {
    // A failure is passed on; verify_excerpt_frames answers it by trying the next candidate.
    auto downloaded = TRY(download_asset_candidate(candidate, ctx.footage.asset_cache, ctx.footage.ffprobe));
    return std::move(downloaded.file);
}

}  // namespace

// Cuts at the first line break, also removes the carriage return of a Windows line end, and then
// limits the length. Text without a line break is used whole up to that limit.
std::string first_error_line(std::string_view text) {
    auto line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(base::first_scalars(line, error_line_chars));
}

// Walks the verdicts in the given order and returns the first candidate that can be claimed,
// downloaded and, where needed, confirmed on its own frames. The claim stays with a returned shot
// and is released on every rejection after it was taken. An empty result means none held up; an
// error means the job was cancelled.
Result<std::optional<ExcerptShot>> verify_excerpt_frames(const VerifiedSearchContext& ctx,
                                                         std::span<const AssetCandidate> candidates,
                                                         std::span<const VisionVerdict> verdicts,
                                                         std::uint8_t threshold, std::string_view line,
                                                         std::string_view must_show) {
    using Found = std::optional<ExcerptShot>;
    // The frame check never asks for less than 75: a pool threshold of 70 becomes 75, while the
    // economy value of 85 stays 85.
    std::uint8_t frame_threshold = threshold >= 76 ? threshold : verified_threshold;
    std::size_t tries = excerpt_tries;
    for (const auto& verdict : verdicts) {
        // Goes on instead of stopping, because the ranking includes the video bonus and raw scores
        // need not fall steadily. A video at 72 with bonus 15 stands before a photo at 80, which
        // still deserves its turn. An index beyond the list is skipped as well.
        if (verdict.score < threshold || verdict.candidate >= candidates.size()) continue;
        if (tries == 0) break;
        // Counted before the claim, so the walk stays short even when other workers hold the best
        // candidates.
        --tries;
        if (ctx.footage.cancelled()) return fail(AppError::cancelled());
        const auto& candidate = candidates[verdict.candidate];
        // Claimed before the download, so two workers sharing the context do not fetch and use the
        // same shot.
        if (!ctx.claim(candidate.id)) continue;
        auto file = downloaded_file(ctx, candidate);
        if (!file) {
            // Gives the id back, since this scene will not use it.
            ctx.release(candidate.id);
            ctx.log(fmt::format("  download of {} failed ({}) \u2013 next verified candidate", candidate.id,
                                first_error_line(file.error().display())));
            if (ctx.failed)
                ctx.failed(fmt::format("the download of the chosen shot failed ({})",
                                       first_error_line(file.error().display())));
            continue;
        }
        bool accept = true;
        if (needs_own_check(candidate)) {
            // The copy points to the downloaded file and has no thumbnail, so the check cannot
            // fall back on the preview picture that earned the first verdict.
            AssetCandidate own = candidate;
            own.url = file->string();
            own.thumb_url.reset();
            auto checked = judge_pictures(ctx, line, must_show, std::span<const AssetCandidate>(&own, 1), false);
            if (!checked) {
                // A cancelled check ends the whole walk: no further candidate is downloaded.
                if (checked.error().kind() == ErrorKind::Cancelled) {
                    ctx.release(candidate.id);
                    return fail(checked.error());
                }
                // A check that could not run says nothing against the shot, so it is kept on the
                // strength of its first verdict.
                ctx.log(fmt::format("  excerpt {}: frame check failed ({}) \u2013 kept", candidate.id,
                                    checked.error().display()));
            } else if (checked->empty() || checked->front().score < frame_threshold) {
                accept = false;
                auto reason = checked->empty()
                                  ? std::string("no frame could be checked")
                                  : fmt::format("frame check {} % < {} %: {}", checked->front().score, frame_threshold,
                                                checked->front().sees.empty() ? "\u2013" : checked->front().sees);
                ctx.release(candidate.id);
                ctx.log(fmt::format(
                    "  excerpt {} does not show \"{}\" on its own frames ({}; chosen at {} % for: {}) \u2013 next "
                    "candidate",
                    candidate.id, must_show, reason, verdict.score, verdict.sees));
            }
        }
        if (!accept) continue;
        // The copy takes the real frame size from the file. If the probe fails or reports no
        // positive size, the values from the search stay.
        AssetCandidate kept = candidate;
        if (kept.kind == "video") {
            auto probe = ffmpeg::probe_media_file(ctx.footage.ffprobe, *file);
            if (probe && probe->width.value_or(0) > 0 && probe->height.value_or(0) > 0) {
                kept.width = static_cast<std::uint32_t>(*probe->width);
                kept.height = static_cast<std::uint32_t>(*probe->height);
            }
        }
        // The stored score and description come from the first verdict, not from the frame check,
        // so they match what the ranking was based on.
        SceneAsset asset{std::move(kept),
                         file->string(),
                         fmt::format("Shows: {} (vision check {} %)", verdict.sees, verdict.score),
                         verdict.score,
                         std::string("vision"),
                         std::nullopt};
        return Found(ExcerptShot{std::move(asset), verdict.sees});
    }
    return Found{};
}

std::string_view search_kind_name(SearchKind kind) {
    switch (kind) {
        case SearchKind::Video: return "Video";
        case SearchKind::Archive: return "Archive";
        case SearchKind::Both: return "Both";
    }
    // Reached only by a value outside the enumerators; it also gives every path a return value.
    return "Both";
}

// An index beyond the list counts as not a video, so a stray verdict gets no bonus.
bool candidate_is_video(std::span<const AssetCandidate> candidates, std::size_t index) {
    return index < candidates.size() && candidates[index].kind == "video";
}

// The bonus affects the order alone: with 15, a video at 62 ranks as 77 and passes a photo at 76,
// yet its score stays 62 and can still miss the threshold. Ties keep the order of the check.
std::vector<VisionVerdict> sort_verdicts_video_first(std::span<const VisionVerdict> verdicts,
                                                     std::span<const AssetCandidate> candidates, std::uint8_t bonus) {
    std::vector<VisionVerdict> sorted(verdicts.begin(), verdicts.end());
    auto key = [&](const VisionVerdict& v) {
        // Added up as int, so a high score plus the bonus cannot wrap around as an 8-bit value
        // would.
        return static_cast<int>(v.score) + (candidate_is_video(candidates, v.candidate) ? bonus : 0);
    };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const VisionVerdict& a, const VisionVerdict& b) { return key(a) > key(b); });
    return sorted;
}

// A failed search gives an empty list, the same as no hits. Callers therefore have to check for
// cancellation themselves before they read anything into an empty list.
std::vector<AssetCandidate> search_stock_videos(const std::vector<std::string>& queries, const FootageLog& log) {
    auto found = search_assets(AssetSearchRequest{queries, "video", 6, false}, log);
    return found ? std::move(*found) : std::vector<AssetCandidate>{};
}

// Takes the scene's wording as context besides the queries. As with the videos, failure and no
// hits look alike.
std::vector<AssetCandidate> search_archive_stills(const std::vector<std::string>& queries,
                                                  std::string_view archive_context, const FootageLog& log) {
    auto found =
        search_archive_photos(AssetSearchRequest{queries, "image", 8, false}, archive_context, archive_log_filter(log));
    return found ? std::move(*found) : std::vector<AssetCandidate>{};
}

// The number of queries asked for matches new_queries_kept, and the JSON answer has to fit the
// schema in write_new_queries. Change these together.
std::string_view new_queries_prompt() {
    return "You write stock / archive footage searches for a documentary. The searches below found nothing that "
           "shows the subject. Write 3 NEW short English search queries (2\u20135 words each) that are more likely "
           "to return REAL footage or photos of the subject: ONE query is always the plain literal subject in "
           "2\u20133 everyday words without names or dates (an animal, a machine, a landscape still exists today: "
           "\"emu running\", \"Kalashnikov rifle\", \"wheat field Australia\"); the others: other names of the thing "
           "(official, local, scientific), the real place or event name with the year, and archive wording "
           "('1930s', 'newsreel', 'historical photo') ONLY for something that exists only in archives (a past "
           "event, a dead person, a historic machine in use). Never repeat a previous query, no mood words. Answer "
           "JSON only.";
}

// Portrait scenes take their own path. Others try their topic pool matches first, then up to the
// planned number of search rounds, each judged, ranked and walked by verify_excerpt_frames. A
// photo set aside for the sake of moving footage is tried last. The outcome holds a shot or the
// reason for its absence; errors stand for cancellation.
Result<VerifiedOutcome> search_verified_footage(const VerifiedSearchContext& ctx, const StoryScene& scene) {
    if (scene.cine && scene.cine->visual_type == "portrait") return search_portrait(ctx, scene);

    const auto& id = scene.id;
    // What the pictures must show. The narration steps in when no visual was written.
    const std::string& subject = blank_text(scene.visual) ? scene.narration : scene.visual;
    const auto& profile = ctx.footage.settings.quality_profile;
    auto bonus = video_bonus_of(ctx);
    bool prefer_moving = profile && profile->premium_footage;

    // The topic pool's excerpts first.
    auto matches = ctx.footage.topic_pool_matches.find(id);
    // Also steers the later rounds: a scene with pool matches never sets a photo aside, even if
    // none of those matches held up.
    bool has_matches = matches != ctx.footage.topic_pool_matches.end() && !matches->second.empty();
    if (matches != ctx.footage.topic_pool_matches.end()) {
        // A small bonus demands 85 % before a pool shot may replace the search; otherwise 70 % is
        // enough.
        std::uint8_t threshold = bonus < economy_bonus_below ? pool_threshold_economy : pool_threshold_balanced;
        PoolTry pool;
        for (const auto& m : matches->second) {
            if (pool.candidates.size() == pool_first_matches) break;
            if (m.score < threshold || ctx.is_used(m.candidate.id)) continue;
            // The verdict has to be added before its candidate, because the current list size is
            // the index the candidate is about to get.
            pool.verdicts.push_back(VisionVerdict{m.sees, pool.candidates.size(), m.score});
            pool.candidates.push_back(m.candidate);
        }
        auto shot =
            TRY(verify_excerpt_frames(ctx, pool.candidates, pool.verdicts, threshold, scene.narration, subject));
        if (shot) {
            ctx.log(fmt::format("{}: real footage from the topic pool \u2013 \"{}\" shows {} ({} %)", id,
                                title_of(shot->asset.candidate), shot->sees, shot->asset.match_score.value_or(0)));
            // Drawn from all matches of the scene, including those below the threshold, since
            // these are offered as alternatives and not chosen automatically.
            std::vector<AssetCandidate> others;
            for (const auto& m : matches->second)
                if (m.candidate.id != shot->asset.candidate.id && others.size() < pool_alternatives_shown)
                    others.push_back(m.candidate);
            return found_shot(std::move(*shot), std::move(others), 0);
        }
    }

    // The round plan.
    std::uint64_t rounds = profile ? std::max<std::uint64_t>(profile->footage_search_rounds, 1) : default_rounds;
    bool archive_photo = scene.cine && scene.cine->visual_type == "archive_photo";
    // Ordinary scenes begin with videos. Archive photo scenes begin with stills alone under a
    // small video bonus and with both kinds otherwise. This choice applies to round 1; later
    // rounds search both.
    SearchKind first_kind = !archive_photo                ? SearchKind::Video
                            : bonus < economy_bonus_below ? SearchKind::Archive
                                                          : SearchKind::Both;
    std::vector<std::string> queries;
    for (const auto& q : scene.search_queries)
        if (!blank_text(q)) queries.push_back(q);
    // Blank queries were filtered out above, so the first five words of the subject serve as the
    // query: "wide herd of emus crossing a field" becomes "wide herd of emus crossing".
    if (queries.empty()) {
        auto words = base::split_white(subject);
        std::string query;
        for (std::size_t i = 0; i < words.size() && i < 5; ++i) {
            if (!query.empty()) query += ' ';
            query += words[i];
        }
        queries.push_back(std::move(query));
    }
    auto archive_context = fmt::format("{} {} {}", subject, scene.narration, ctx.era);

    std::vector<std::string> tried;
    std::vector<std::string> showed_instead;
    // Pool candidates already shown to the picture check in an earlier round, so that each round
    // brings new ones.
    std::set<std::string> offered;
    std::optional<std::string> best_text;
    std::optional<SetAside> set_aside;
    // Holding back a photo is limited to premium footage profiles and to scenes without pool
    // matches.
    bool set_aside_check = prefer_moving && !has_matches;

    // The job's cancel is looked at before and after every search: a search it stopped found
    // nothing only because it was stopped, and the scene is then no scene without footage.
    auto check_cancel = [&]() -> Status {
        if (ctx.footage.cancelled()) return fail(AppError::cancelled());
        return {};
    };
    for (std::uint64_t r = 1; r <= rounds; ++r) {
        auto round = static_cast<std::uint32_t>(r);
        SearchKind kind = r == 1 ? first_kind : SearchKind::Both;
        TRY(check_cancel());
        if (r > 1) {
            queries = write_new_queries(ctx, scene, subject, tried, showed_instead);
            TRY(check_cancel());
            // Without new wording another round would repeat the old one, so the loop ends and a
            // photo set aside gets its chance.
            if (queries.empty()) break;
            ctx.log(fmt::format("{}: no shot showed \"{}\" \u2013 new searches: {}", id, subject,
                                fmt::join(queries, " | ")));
        }
        // Recorded before the search, so even a round whose check fails is not repeated by
        // write_new_queries.
        tried.insert(tried.end(), queries.begin(), queries.end());

        std::vector<AssetCandidate> list;
        if (kind == SearchKind::Video) list = search_stock_videos(queries, ctx.log);
        if (kind == SearchKind::Archive) list = search_archive_stills(queries, archive_context, ctx.log);
        if (kind == SearchKind::Both) {
            auto moving = search_stock_videos(queries, ctx.log);
            // Keeps the second search from starting after a cancel during the first.
            TRY(check_cancel());
            auto still = search_archive_stills(queries, archive_context, ctx.log);
            list = interleave_kinds(std::move(moving), std::move(still));
        }
        TRY(check_cancel());
        // Drops shots already in use and those without a preview picture before any of them takes
        // a place among the judged candidates.
        std::erase_if(list, [&](const AssetCandidate& c) { return ctx.is_used(c.id) || !c.thumb_url; });
        ctx.log(
            fmt::format("  search {} {}: {} candidates", search_kind_name(kind), quoted_list(queries), list.size()));

        // Adds pool pictures whose words fit the scene. This stops once a photo is set aside; from
        // then on the rounds look for moving footage among fresh results.
        if (!ctx.footage.pool_candidates.empty() && !set_aside) {
            auto text = fmt::format("{} {} {}", subject, scene.narration, fmt::join(queries, " "));
            auto picks = pick_pool_candidates_by_words(
                ctx.footage.pool_candidates,
                [&](std::string_view cid) {
                    // Leaves out what is in use, what an earlier round offered and what this
                    // round's search already found.
                    return ctx.is_used(cid) || offered.count(std::string(cid)) ||
                           std::any_of(list.begin(), list.end(), [&](const AssetCandidate& c) { return c.id == cid; });
                },
                text, pool_picks_per_round);
            for (auto& p : picks) {
                // The id is noted before the candidate is moved into the list.
                offered.insert(p.id);
                list.push_back(std::move(p));
            }
        }
        // Shortens the list fairly across queries and kinds. It must happen before the check,
        // because the verdicts refer to positions in this final list.
        list = round_robin_by_query(std::move(list), round_candidates);

        auto judged = judge_pictures(ctx, scene.narration, subject, list, false);
        if (!judged) {
            // Cancellation ends the scene. Any other failure costs this round only, and the next
            // one starts with new queries.
            if (judged.error().kind() == ErrorKind::Cancelled) return fail(judged.error());
            ctx.log(
                fmt::format("{}: vision check failed ({}) \u2013 candidates not used", id, judged.error().display()));
            if (ctx.failed)
                ctx.failed(fmt::format("the picture editor could not check the shots ({})",
                                       first_error_line(judged.error().display())));
            continue;
        }
        // Later rounds overwrite the text, so the final message names the best score of the last
        // round that returned verdicts.
        if (!judged->empty()) {
            const auto& top = *std::max_element(judged->begin(), judged->end(),
                                                [](const auto& a, const auto& b) { return a.score < b.score; });
            best_text = fmt::format("best {} % \u2013 {}", top.score, top.sees);
        }
        auto ranked = sort_verdicts_video_first(*judged, list, bonus);
        // Collects up to three descriptions from the top of the ranking; write_new_queries tells
        // the model about them so it can steer away.
        auto note_showed = [&] {
            for (std::size_t i = 0; i < ranked.size() && i < 3; ++i)
                if (!ranked[i].sees.empty()) showed_instead.push_back(ranked[i].sees);
        };
        // Compares the raw score without the bonus, so a video at 70 does not count as moving
        // footage that fits.
        bool moving = std::any_of(ranked.begin(), ranked.end(), [&](const VisionVerdict& v) {
            return v.score >= verified_threshold && candidate_is_video(list, v.candidate);
        });
        if (set_aside_check && !moving) {
            bool any_passes = std::any_of(ranked.begin(), ranked.end(),
                                          [](const VisionVerdict& v) { return v.score >= verified_threshold; });
            // With three rounds, a photo at 82 and no fitting video in round 1 is set aside and
            // round 2 runs. If that finds no fitting video either, the loop breaks and the photo
            // is used. In the last round nothing is set aside, since no search would follow.
            if (r < rounds && !set_aside && any_passes) {
                ctx.log(fmt::format("{}: a real photo fits (round {}) \u2013 searching on for moving footage first", id,
                                    round));
                set_aside = SetAside{list, ranked, round};
                note_showed();
                continue;
            }
            // One further judged round without a fitting video is enough; more searching would
            // only delay the photo.
            if (set_aside) break;
        }
        // Also runs when no score reaches the threshold; the walk then returns nothing and the
        // round ends with its notes for the next queries.
        auto shot = TRY(verify_excerpt_frames(ctx, list, ranked, verified_threshold, scene.narration, subject));
        if (shot) {
            ctx.log(fmt::format("{}: real {} from {} \u2013 \"{}\" shows {} ({} %, round {})", id,
                                shot->asset.candidate.kind == "video" ? "footage" : "photo",
                                shot->asset.candidate.provider, title_of(shot->asset.candidate), shot->sees,
                                shot->asset.match_score.value_or(0), round));
            // Read before found_shot moves the asset out.
            auto alternatives = alternatives_of(list, shot->asset, verified_alternatives_kept);
            return found_shot(std::move(*shot), std::move(alternatives), round);
        }
        note_showed();
    }

    TRY(check_cancel());
    // The photo was not claimed while it waited, so another scene may have taken it. The walk
    // claims it now and moves on to the next candidate if that fails.
    if (set_aside) {
        auto shot = TRY(verify_excerpt_frames(ctx, set_aside->candidates, set_aside->verdicts, verified_threshold,
                                              scene.narration, subject));
        if (shot) {
            ctx.log(fmt::format("{}: no moving footage \u2013 the real photo from round {} \u2013 {}", id,
                                set_aside->round, shot->sees));
            auto alternatives = alternatives_of(set_aside->candidates, shot->asset, verified_alternatives_kept);
            return found_shot(std::move(*shot), std::move(alternatives), set_aside->round);
        }
    }
    // Tells apart pictures that were judged but did not fit from a search in which no picture was
    // judged.
    auto message = best_text ? fmt::format("no real footage or photo showed \"{}\" ({})", subject, *best_text)
                             : fmt::format("no real footage or photo found for \"{}\"", subject);
    ctx.log(fmt::format("{}: {} \u2192 AI illustration", id, message));
    return no_shot(std::move(message));
}

// A second shot is an extra, so every failure, cancellation included, ends in an empty result
// instead of an error. The pool is tried first, then a video search of its own.
std::optional<SceneAsset> find_second_shot(const VerifiedSearchContext& ctx, const StoryScene& scene) {
    if (!scene.cine) return std::nullopt;
    const std::string& subject = blank_text(scene.visual) ? scene.narration : scene.visual;
    auto matches = ctx.footage.topic_pool_matches.find(scene.id);
    if (matches != ctx.footage.topic_pool_matches.end()) {
        // Takes the first unused match that reaches the minimum and gives it a single try; if it
        // falls through, the video search follows and no other pool match is tried.
        auto it = std::find_if(matches->second.begin(), matches->second.end(), [&](const PoolMatch& m) {
            return m.score >= second_pool_min_score && !ctx.is_used(m.candidate.id);
        });
        if (it != matches->second.end()) {
            std::vector<AssetCandidate> one{it->candidate};
            // Index 0 because the candidate is the only one in its list.
            std::vector<VisionVerdict> verdict{VisionVerdict{it->sees, 0, it->score}};
            auto shot = verify_excerpt_frames(ctx, one, verdict, second_pool_threshold, scene.narration, subject);
            // An error and an empty result both lead on to the search below, where the cancel
            // check stops a cancelled job.
            if (shot && *shot) {
                ctx.log(fmt::format("{}: second real shot from the topic pool \u2013 {} ({} %)", scene.id,
                                    (*shot)->sees, (*shot)->asset.match_score.value_or(0)));
                return std::move((*shot)->asset);
            }
        }
    }
    const auto& alt = scene.cine->alt_subject;
    // Both are needed: the queries to search with and the alternative subject to judge the results
    // against.
    if (scene.secondary_queries.empty() || blank_text(alt)) return std::nullopt;
    if (ctx.footage.cancelled()) return std::nullopt;
    auto list = search_stock_videos(scene.secondary_queries, ctx.log);
    if (ctx.footage.cancelled()) return std::nullopt;
    std::erase_if(list, [&](const AssetCandidate& c) { return ctx.is_used(c.id) || !c.thumb_url; });
    ctx.log(fmt::format("  search {} {}: {} candidates", search_kind_name(SearchKind::Video),
                        quoted_list(scene.secondary_queries), list.size()));
    // Cut before judging, so the verdict positions stay valid. The search order decides what
    // remains.
    if (list.size() > second_shot_candidates) list.resize(second_shot_candidates);
    // Judged against the alternative subject, not the scene's main one, so the second shot shows
    // something different that still belongs to the line.
    auto judged = judge_pictures(ctx, scene.narration, alt, list, false);
    if (!judged) return std::nullopt;
    // Only videos were searched, so the bonus normally lifts them all alike and the raw score
    // decides the order.
    auto ranked = sort_verdicts_video_first(*judged, list, video_bonus_of(ctx));
    auto shot = verify_excerpt_frames(ctx, list, ranked, verified_threshold, scene.narration, alt);
    if (!shot || !*shot) return std::nullopt;
    ctx.log(fmt::format("{}: second real shot \u2013 {} ({} %)", scene.id, (*shot)->sees,
                        (*shot)->asset.match_score.value_or(0)));
    return std::move((*shot)->asset);
}

}  // namespace qb::assets
