// The scene fix planner: from the stored quality report, the coherence review and the previous
// repair's outcome, the repairs the application can make by itself and the findings the user
// sees, each linked to the repair that addresses it.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "edit/edit.hpp"
#include "edit/fix.hpp"
#include "production/production.hpp"
#include "production/qc_report.hpp"
#include "settings/settings.hpp"
#include "timeline/timeline.hpp"

namespace qb::edit {

namespace {

using Json = nlohmann::json;

// `plan_fix_report` finds the fixes that order a clip by the words "AI clip" in this text, so both
// places must change together.
constexpr std::string_view clip_suffix = " (and a new AI clip of it)";

// Null and values that are not objects are accepted and give null, so lookups can be chained
// through a report of unknown shape without a check at each step.
const Json* qc_member(const Json* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

const Json* qc_object(const Json* object, std::string_view key) {
    const auto* value = qc_member(object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

// Entries that are not texts are skipped one by one; the others keep their order and duplicates.
std::vector<std::string> texts_in(const Json* list) {
    std::vector<std::string> out;
    if (list == nullptr || !list->is_array()) return out;
    for (const auto& item : *list)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// A signed 64-bit integer; an unsigned value of 2^63 or more counts as none.
std::optional<std::int64_t> whole_number(const Json* value) {
    if (value == nullptr) return std::nullopt;
    // The unsigned case comes first because nlohmann stores parsed integers without a minus sign
    // as unsigned, and `is_number_integer` is true for both kinds. A fraction such as 7.0 matches
    // neither test and gives none.
    if (value->is_number_unsigned()) {
        auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Whether the quality tier lets a new picture of a clip scene order a new AI clip.
bool clips_allowed_in(const settings::AppSettings* quality) {
    // Clips are allowed by default; just a quality profile whose maximum is exactly 0 forbids
    // them.
    return quality == nullptr || !quality->quality_profile || quality->quality_profile->max_ai_clips != 0;
}

bool medium_images_in(const settings::AppSettings* quality) {
    return quality != nullptr && quality->ai_image_quality == "medium";
}

bool is_ascii_alnum(char c) { return base::is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Working state of one `fix_scenes` call. Each pass appends to `fixes` and `findings`, and later
// passes look at the fixes of earlier ones, so the order of the calls is part of the result. It
// refers to the production instead of copying it, so the production must outlive it.
struct Planner {
    const production::Production& production;
    // Null without a storyboard; then `story_scene` and `problem_scene` find nothing.
    const std::vector<production::StoryScene>* scenes = nullptr;
    std::vector<IndexedClip> clips;
    bool clips_allowed = true;
    bool medium = false;
    FixContext context;
    // The scene ids stored with the last repair. While `held` is set, just these scenes may get
    // fixes from the review.
    std::vector<std::string> prev_scenes;
    // Set when the current review scores at least as high as the one before the last repair and
    // that repair was not reverted. It stops the review from starting new repairs in other scenes
    // over and over.
    bool held = false;
    std::vector<PlannedFix> fixes;
    std::vector<FixFinding> findings;

    // The storyboard scene of an id and its number.
    std::optional<std::pair<const production::StoryScene*, std::uint64_t>> story_scene(std::string_view id) const {
        // The number is the position plus one, the same count that `add_planned_fix` stores as
        // `scene_no`. With duplicate ids the first scene wins.
        if (scenes == nullptr) return std::nullopt;
        for (std::size_t i = 0; i < scenes->size(); ++i)
            if ((*scenes)[i].id == id) return std::pair{&(*scenes)[i], static_cast<std::uint64_t>(i + 1)};
        return std::nullopt;
    }

    bool shows_clip(const production::StoryScene& scene) const {
        // The same condition as in `new_picture_cost`; if they differed, the text of a fix would
        // promise a clip that its price leaves out, or the other way round.
        return scene.asset && scene.asset->candidate.kind == "video" && clips_allowed;
    }

    const IndexedClip* last_clip_of(std::string_view scene_id) const {
        // The loop runs on after a hit, because the last entry of a scene counts, as it does in
        // `new_picture_cost`.
        const IndexedClip* last = nullptr;
        for (const auto& clip : clips)
            if (clip.scene_id == scene_id) last = &clip;
        return last;
    }

    double picture_cost(const production::StoryScene& scene) const {
        return new_picture_cost(scene, clips, clips_allowed, medium);
    }

    std::string picture_suffix(const production::StoryScene& scene) const {
        if (!shows_clip(scene)) return {};
        const auto* last = last_clip_of(scene.id);
        // A clip that is not in the index is expected to cost something and is announced; one
        // indexed at zero cost is not, which matches the price that `new_picture_cost` gives in
        // both cases.
        return last == nullptr || last->usd > 0 ? std::string(clip_suffix) : std::string();
    }

    std::optional<std::string> plan_new_picture(const production::StoryScene& scene, std::uint64_t number,
                                                std::string_view component, std::string_view detail,
                                                std::string_view reason) {
        // This finished text, suffix included, is what the next run compares with the stored
        // `notFixed` texts. After a change of wording, old entries no longer match and a failed
        // fix would be planned again.
        auto text =
            fmt::format("Scene {}: new picture{} that fixes what the review found", number, picture_suffix(scene));
        return add_planned_fix(context, {scene.id, std::string(component), std::string(detail), FixKind::newPicture},
                               text, picture_cost(scene), reason, std::nullopt, fixes);
    }

    // The kind does not matter here: a removal and a replacement of the component both count.
    bool has_fix(std::string_view scene_id, std::string_view component) const {
        return std::any_of(fixes.begin(), fixes.end(),
                           [&](const PlannedFix& f) { return f.scene_id == scene_id && f.component == component; });
    }

    // Plans the removal of a title card where the quality report lists a removed graphic for the
    // scene and the storyboard gives that scene both a plate and a title.
    void title_cards(const Json* qc) {
        const auto* removed = qc_member(qc, "removedGraphics");
        if (removed == nullptr || !removed->is_array() || scenes == nullptr) return;
        std::vector<std::string> removed_scenes;
        for (const auto& pair : *removed) {
            // Each entry must be a pair of texts with the scene id first. One malformed entry ends
            // the pass without any fix, since the list is read completely before the first fix is
            // added.
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return;
            removed_scenes.push_back(pair[0].get<std::string>());
        }
        for (std::size_t i = 0; i < scenes->size(); ++i) {
            const auto& scene = (*scenes)[i];
            auto named = [&](std::string_view name) {
                return std::any_of(scene.components.begin(), scene.components.end(),
                                   [&](const production::ComponentSpec& c) { return c.name == name; });
            };
            // All three conditions must hold; a film title without a plate in the same scene is
            // left alone.
            if (!named("cinematicPlate") || !named("filmTitle") || !contains(removed_scenes, scene.id)) continue;
            add_planned_fix(context, {scene.id, "filmTitle", "", FixKind::removeGraphic},
                            fmt::format("Scene {}: remove the title card that covers the picture", i + 1), 0.0, "",
                            std::nullopt, fixes);
        }
    }

    void review_fixes(std::span<const ReviewFixAction> actions) {
        for (const auto& action : actions) {
            // After a repair that held its score, proposals for scenes it did not concern are
            // dropped.
            if (held && !contains(prev_scenes, action.scene_id)) continue;
            auto found = story_scene(action.scene_id);
            if (!found) continue;
            auto [scene, number] = *found;
            switch (action.kind) {
                case FixKind::newPicture:
                    // A fix of the scene's title card that is already planned takes the place of
                    // the new picture. This is why `title_cards` runs before this pass.
                    if (has_fix(scene->id, "filmTitle")) break;
                    // The review's description serves twice, as the picture text to start from and
                    // as the reason kept with the fix.
                    plan_new_picture(*scene, number, action.component, action.detail, action.detail);
                    break;
                case FixKind::replaceGraphic:
                    add_planned_fix(context, {scene->id, action.component, "", FixKind::replaceGraphic},
                                    fmt::format("Scene {}: replace the {} – it doesn't display properly", number,
                                                graphic_kind_label(action.component)),
                                    0.0, "", std::nullopt, fixes);
                    break;
                case FixKind::removeGraphic:
                    add_planned_fix(context, {scene->id, action.component, "", FixKind::removeGraphic},
                                    fmt::format("Scene {}: remove the {} – it doesn't belong over this picture", number,
                                                graphic_kind_label(action.component)),
                                    0.0, "", std::nullopt, fixes);
                    break;
                case FixKind::trimClip: break;  // the review proposes no trims
            }
        }
    }

    void repair_verdict(const Json* qc) {
        const auto* attention = qc_object(qc, "needsAttention");
        if (attention == nullptr) return;
        auto reasons = texts_in(qc_member(attention, "reasons"));
        // A missing or fractional score is shown as 0; the finding itself appears in any case.
        auto score = whole_number(qc_member(attention, "score")).value_or(0);
        std::string main;
        // Reasons "too dark" and "flat" become " Main problem: too dark · flat". The leading space
        // joins it to the sentence in the finding; without reasons nothing is added.
        if (!reasons.empty()) main = fmt::format(" Main problem: {}", fmt::join(reasons, " · "));
        FixFinding finding;
        finding.text = fmt::format(
            "Needs attention: the final review scored {}/10 after the automatic repair (minimum 7).{}", score, main);
        finding.source = "review";
        finding.serious = true;
        // This finding has neither a start nor a scene, so `finish` sorts it behind the timed
        // ones.
        findings.push_back(std::move(finding));
    }

    // The scene a review problem is about.
    std::optional<std::pair<const production::StoryScene*, std::uint64_t>> problem_scene(std::string_view p) const {
        if (scenes == nullptr) return std::nullopt;
        // Lower case on both sides makes "Scene 4", "scene 4" and "SC4" equal to the search.
        auto l = base::to_lower(p);
        constexpr std::string_view marker = "scene ";
        // Just the first mention of the marker is read, so "Scene 4 repeats scene 2" is about
        // scene 4. Without digits right behind it, as in "the scene is dark", the search for ids
        // below takes over.
        auto at = l.find(marker);
        if (at != std::string::npos) {
            auto digits_at = at + marker.size();
            auto end = digits_at;
            while (end < l.size() && base::is_ascii_digit(l[end])) ++end;
            if (end > digits_at) {
                if (auto n = scene_number(std::string_view(l).substr(digits_at, end - digits_at))) {
                    // An id built from the number goes before the position, because the two can
                    // differ. With the ids sc1, sc3 and sc4, "scene 3" means sc3, which is second
                    // in the storyboard; "scene 2" has no such id and is taken as the second
                    // position.
                    if (auto by_id = story_scene(fmt::format("sc{}", *n))) return by_id;
                    if (*n >= 1 && *n <= scenes->size())
                        return std::pair{&(*scenes)[*n - 1], static_cast<std::uint64_t>(*n)};
                    // A readable number that fits no scene ends the search; the problem then stays
                    // without a scene instead of being tied to an id mentioned elsewhere in the
                    // text.
                    return std::nullopt;
                }
            }
        }
        for (std::size_t i = 0; i < scenes->size(); ++i) {
            auto id = base::to_lower((*scenes)[i].id);
            // An empty id would be found in every text.
            if (id.empty()) continue;
            // Looks at each occurrence until one stands alone: "sc1" is not accepted inside
            // "sc12", but a separate "sc1" later in the same text is.
            for (auto pos = l.find(id); pos != std::string::npos; pos = l.find(id, pos + 1)) {
                bool before = pos == 0 || !is_ascii_alnum(l[pos - 1]);
                bool after = pos + id.size() >= l.size() || !is_ascii_alnum(l[pos + id.size()]);
                if (before && after) return std::pair{&(*scenes)[i], static_cast<std::uint64_t>(i + 1)};
            }
        }
        return std::nullopt;
    }

    static std::optional<std::uint64_t> scene_number(std::string_view digits) {
        std::uint64_t n = 0;
        for (char c : digits) {
            auto d = static_cast<std::uint64_t>(c - '0');
            // Tested before multiplying, since unsigned arithmetic would wrap silently and could
            // name a wrong scene. On overflow the caller goes on with the search for ids.
            if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
            n = n * 10 + d;
        }
        return n;
    }

    // Turns each review problem into a finding and links it to a fix: one already planned for the
    // scene if possible, otherwise a new picture where the scene's image allows it.
    void review_problems(const Json& review) {
        const auto* problems = qc_member(&review, "problems");
        if (problems == nullptr || !problems->is_array()) return;
        for (const auto& item : *problems) {
            if (!item.is_string()) continue;
            const auto& p = item.get_ref<const std::string&>();
            auto scene = problem_scene(p);
            auto time = problem_time(p);
            // Without a time in the text the finding takes the start of its scene, so that it
            // sorts next to the others of that scene.
            if (!time && scene)
                if (auto window = scene_time_window(production, scene->first->id)) time = window->first;

            std::optional<std::string> fix;
            auto trimmed = std::string(base::trim(p));
            // While `held` is set, a problem of a scene outside the last repair gets no fix here,
            // but it is still reported below with its scene.
            if (scene && !(held && !contains(prev_scenes, scene->first->id))) {
                const auto& id = scene->first->id;
                // A new picture is preferred over other fixes of the scene, because its reasons
                // are collected as the complaint it has to answer.
                auto picture = std::find_if(fixes.begin(), fixes.end(), [&](const PlannedFix& f) {
                    return f.scene_id == id && f.kind_code == FixKind::newPicture;
                });
                auto any =
                    std::find_if(fixes.begin(), fixes.end(), [&](const PlannedFix& f) { return f.scene_id == id; });
                const auto& cine = scene->first->cine;
                if (picture != fixes.end()) {
                    // The newest problem goes in front of the earlier reasons; the trim removes
                    // the space left when there were none.
                    picture->reasons = std::string(base::trim(trimmed + " " + picture->reasons));
                    fix = picture->text;
                } else if (any != fixes.end()) {
                    // A fix of another kind is linked as it stands, without adding the problem to
                    // its reasons.
                    fix = any->text;
                } else if (cine && cine->source == "aiImage" && cine->graphic.empty() && !cine->plate_of) {
                    // Applies to a scene whose source is an AI image, with no graphic and no plate
                    // of another. The shot description is the starting point; a blank one falls
                    // back to the scene's visual. The result may still be none when the same text
                    // failed last time.
                    auto detail = base::trim(cine->shot).empty() ? scene->first->visual : cine->shot;
                    fix = plan_new_picture(*scene->first, scene->second, "", detail, trimmed);
                }
            }
            FixFinding finding;
            finding.text = trimmed;
            finding.source = "review";
            finding.start = time;
            if (scene) {
                finding.scene_no = scene->second;
                finding.scene_id = scene->first->id;
            }
            finding.fix = fix;
            findings.push_back(std::move(finding));
        }
    }

    // Looks for a repair of a flash: first a later start of a generated clip, then the removal of
    // a graphic near it. The caller must have checked that the timeline, the issue's scene id and
    // its start exist, because they are read here without a test.
    std::optional<std::string> plan_flash(
        const production::QcIssue& issue,
        const std::optional<std::pair<const production::StoryScene*, std::uint64_t>>& story) {
        const auto& video = *production.timeline;
        auto at = std::find_if(video.scenes.begin(), video.scenes.end(),
                               [&](const timeline::Scene& s) { return s.id == *issue.scene_id; });
        if (at == video.scenes.end()) return std::nullopt;
        auto index = static_cast<std::size_t>(at - video.scenes.begin());
        auto starts = timeline::scene_start_times(video);
        if (starts.size() <= index) return std::nullopt;
        const auto& scene = *at;
        // Issue times count from the start of the video, while layers and graphics count from the
        // start of their scene; subtracting `s` converts the first into the second.
        double s = starts[index];
        double t0 = *issue.start;
        // Without an end the flash is a single moment, and the span has length zero.
        double t1 = issue.end.value_or(t0);
        double d = t1 - s;
        std::pair<double, double> span{t0, t1};

        if (story && story->first->asset && story->first->asset->candidate.kind == "video" &&
            story->first->asset->candidate.provider == "generated" && !scene.layers.empty()) {
            const auto& layer = scene.layers.front();
            if (const auto* clip = std::get_if<timeline::LayerSourceVideo>(&layer.source)) {
                double l = layer.start;
                // The flash must end after the layer begins and start no later than 0.8 s into it;
                // a later jump is not one of the clip's first frames.
                if (d > l && t0 - s - l <= 0.8) {
                    // Converts the end of the flash into clip time and goes 0.04 s past it. With a
                    // scene at 10 s, a layer at 0, speed 1, in-point 0 and a flash from 10.2 to
                    // 10.5 s this is 0.5 + 0.04 = 0.54, stored as "0.540".
                    double in_point = std::max(clip->speed, 0.05) * (d - l) + clip->in_sec + 0.04;
                    // Returned directly: if this trim already failed last time, the answer is none
                    // and no graphic is removed in its place.
                    return add_planned_fix(
                        context, {scene.id, "", fmt::format("{:.3f}", in_point), FixKind::trimClip},
                        fmt::format("Scene {}: start the AI clip a moment later – its first frames jump",
                                    story->second),
                        0.0, "", span, fixes);
                }
            }
        }

        std::vector<std::pair<double, std::string>> near;
        for (const auto& graphic : scene.graphics)
            if (auto hit = component_near_window(t0 - s, d, graphic)) near.push_back(std::move(*hit));
        // The nearest graphic is tried first; the stable sort keeps the scene's order among equal
        // gaps.
        std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        if (!story) return std::nullopt;
        const auto& components = story->first->components;
        for (const auto& [gap, name] : near) {
            // A graphic is removed just when the storyboard scene lists its component; others near
            // the flash are passed over.
            bool designed =
                std::any_of(components.begin(), components.end(),
                            [&wanted = name](const production::ComponentSpec& c) { return c.name == wanted; });
            if (!designed) continue;
            // Rounded to whole seconds before splitting, so that 75.6 s reads "1:16" and 59.7 s
            // reads "1:00" and not "0:60".
            auto whole = static_cast<std::int64_t>(std::round(std::max(t0, 0.0)));
            auto when = fmt::format("{}:{:02}", whole / 60, whole % 60);
            return add_planned_fix(context, {scene.id, name, "", FixKind::removeGraphic},
                                   fmt::format("Scene {}: remove the {} that flickers at {}", story->second,
                                               graphic_kind_label(name), when),
                                   0.0, "", span, fixes);
        }
        return std::nullopt;
    }

    // Turns the stored technical issues into findings and tries to plan a fix for flashes. A list
    // that cannot be read adds nothing.
    void quality_findings(const Json* qc) {
        const auto* list = qc_member(qc, "issues");
        if (list == nullptr) return;
        auto issues = production::qc_issues_from_value(*list);
        if (!issues) return;
        for (const auto& issue : *issues) {
            if (issue.severity == "info") continue;
            // Stored timing issues are shown just without a timeline, the case in which `crowded`
            // has nothing to measure; otherwise the same problem could appear twice.
            if (issue.code == "timing" && production.timeline) continue;
            std::optional<std::pair<const production::StoryScene*, std::uint64_t>> story;
            if (issue.scene_id) story = story_scene(*issue.scene_id);
            std::optional<std::string> fix;
            if (issue.code == "flash" && issue.scene_id && issue.start && production.timeline &&
                !production.timeline->scenes.empty())
                fix = plan_flash(issue, story);
            FixFinding finding;
            finding.text = std::string(base::trim(issue.message));
            // The suggestion tells the user what to do, so it is added just when the application
            // has no fix of its own.
            if (!fix && issue.suggestion) finding.text += " " + std::string(base::trim(*issue.suggestion));
            finding.source = "technical";
            finding.start = issue.start;
            // The id is kept even when the storyboard has no such scene; the number then stays
            // absent, and `finish` cannot mark the finding as tried.
            finding.scene_id = issue.scene_id;
            if (story) finding.scene_no = story->second;
            finding.serious = issue.severity == "error";
            finding.fix = fix;
            // A video longer or shorter than asked is a note to read, not a scene to describe:
            // no description of a scene would change the length of the script.
            finding.minor = issue.code == "asked_length";
            findings.push_back(std::move(finding));
        }
    }

    // Measures the gaps between graphics on the current timeline. Each crowded graphic becomes a
    // finding, but a removal is planned just for one that the storyboard scene lists as a
    // component.
    void crowded(const profiles::MotionComponentRules& rules) {
        if (!production.timeline) return;
        const auto& video = *production.timeline;
        auto starts = timeline::scene_start_times(video);
        for (std::size_t k = 0; k < video.scenes.size(); ++k) {
            const auto& scene = video.scenes[k];
            auto story = story_scene(scene.id);
            // A timeline scene that the storyboard does not know is named by its id, since it has
            // no number.
            auto label = story ? fmt::format("Scene {}", story->second) : scene.id;
            for (const auto& item : profiles::crowded_graphics(scene, rules)) {
                std::optional<std::string> fix;
                if (item.component && story) {
                    const auto& components = story->first->components;
                    bool designed =
                        std::any_of(components.begin(), components.end(),
                                    [&](const production::ComponentSpec& c) { return c.name == *item.component; });
                    if (designed)
                        fix = add_planned_fix(
                            context, {scene.id, *item.component, "", FixKind::removeGraphic},
                            fmt::format("{}: remove the {} – it arrives too soon after the previous graphic", label,
                                        graphic_kind_label(*item.component)),
                            0.0, "", std::nullopt, fixes);
                }
                FixFinding finding;
                finding.text =
                    fmt::format("{}: a second graphic appears only {:.1f} s after the first – the first can't be read.",
                                label, item.gap_sec);
                finding.source = "technical";
                // The item's start counts from its scene, so the scene's own start is added: 12.0
                // + 3.5 gives 15.5 s into the video. A missing start time counts as 0.
                finding.start = (k < starts.size() ? starts[k] : 0.0) + item.start_sec;
                finding.scene_id = scene.id;
                if (story) finding.scene_no = story->second;
                finding.fix = fix;
                findings.push_back(std::move(finding));
            }
        }
    }

    // Needs the complete list of findings, because it sets the marks that depend on the last
    // repair and then sorts.
    void finish() {
        for (auto& finding : findings) {
            if (!finding.fix && finding.scene_no) {
                // The colon ends the number, so "Scene 1:" does not match a stored "Scene 12: ..."
                // text.
                auto prefix = fmt::format("Scene {}:", *finding.scene_no);
                finding.tried = std::any_of(context.not_fixed.begin(), context.not_fixed.end(),
                                            [&](const std::string& t) { return t.starts_with(prefix); });
            }
            // After a repair that held its score, a review finding stays major just when its scene
            // belongs to that repair. Findings without a scene become minor too, including the
            // repair verdict. Technical findings keep the mark they were given.
            if (finding.source == "review")
                finding.minor =
                    held && (!finding.scene_id || prev_scenes.empty() || !contains(prev_scenes, *finding.scene_id));
        }
        // Timed findings come first in ascending order. Two without a time compare as equal, and
        // the stable sort leaves them in the order of the passes.
        std::stable_sort(findings.begin(), findings.end(), [](const FixFinding& a, const FixFinding& b) {
            if (!a.start || !b.start) return a.start.has_value() && !b.start.has_value();
            return *a.start < *b.start;
        });
    }

    // The time a review problem names, searched in its own text.
    static std::optional<double> problem_time(std::string_view p) {
        // The bounds check is part of the test, so callers may ask about positions past the end of
        // the text.
        auto digit = [&](std::size_t i) { return i < p.size() && base::is_ascii_digit(p[i]); };
        // A clock time wins over a number of seconds wherever it stands, because this loop goes
        // through the whole text first.
        for (std::size_t i = 0; i + 3 < p.size(); ++i) {
            if (digit(i) && p[i + 1] == ':' && digit(i + 2) && digit(i + 3)) {
                // The match sits on the last digit of the minutes; going back picks up the rest,
                // so "12:05" gives 12 * 60 + 5 = 725 and not 125.
                std::size_t first = i;
                while (first > 0 && digit(first - 1)) --first;
                double minutes = 0;
                for (std::size_t k = first; k <= i; ++k) minutes = minutes * 10 + (p[k] - '0');
                double seconds = (p[i + 2] - '0') * 10 + (p[i + 3] - '0');
                return minutes * 60 + seconds;
            }
        }
        constexpr std::string_view en_dash = "\xE2\x80\x93";
        for (std::size_t i = 0; i < p.size();) {
            // A number starts at a digit that no digit (or point after a digit) comes before.
            bool starts = digit(i) && !(i > 0 && (digit(i - 1) || (p[i - 1] == '.' && i > 1 && digit(i - 2))));
            if (!starts) {
                ++i;
                continue;
            }
            // Digits and points, a point only directly after a digit; trailing points dropped.
            std::size_t end = i;
            while (end < p.size() && (digit(end) || (p[end] == '.' && digit(end - 1)))) ++end;
            auto number = p.substr(i, end - i);
            while (number.ends_with('.')) number.remove_suffix(1);
            // Skips a range up to its unit: in "12.5–14s" the separator and the second number are
            // passed, "s" is found, and the result is the first number, 12.5. Spaces are skipped
            // the same way, which covers "8 sec".
            std::size_t k = end;
            while (k < p.size()) {
                if (p[k] == ' ' || p[k] == '-') {
                    ++k;
                } else if (p.substr(k).starts_with(en_dash)) {
                    k += en_dash.size();
                } else {
                    break;
                }
            }
            while (k < p.size() && (digit(k) || p[k] == '.')) ++k;
            auto rest = p.substr(k);
            // The character after the "s" is checked so that "3 scenes" or "4 shots" is not read
            // as a time.
            bool unit = rest.starts_with("s)") || rest.starts_with("s ") || rest.starts_with("s,") ||
                        rest.starts_with("s:") || rest.starts_with("sec") || rest == "s";
            if (unit) {
                double value = 0;
                // Independent of the locale, and reading stops at a second point, so "1.2.3" gives
                // 1.2.
                std::from_chars(number.data(), number.data() + number.size(), value);
                return value;
            }
            // Goes on behind this number, so the second number of a range is still tested by
            // itself.
            i = std::max(end, i + 1);
        }
        return std::nullopt;
    }
};

}  // namespace

std::string_view fix_kind_text(FixKind kind) {
    switch (kind) {
        case FixKind::newPicture: return "newPicture";
        case FixKind::replaceGraphic: return "replaceGraphic";
        case FixKind::removeGraphic: return "removeGraphic";
        case FixKind::trimClip: return "trimClip";
    }
    // Reached just by a value outside the enumeration, which the underlying integer type can hold.
    return "newPicture";
}

// The one place where fixes are created, so the rules about failed and duplicate fixes hold for
// all passes. Callers store the returned text in their finding as its link to the fix.
std::optional<std::string> add_planned_fix(const FixContext& context, const FixKey& key, std::string_view text,
                                           double usd, std::string_view reason,
                                           std::optional<std::pair<double, double>> issue_span,
                                           std::vector<PlannedFix>& fixes) {
    // Tested before the search for a covering fix: a text that failed last time gives none even
    // when another fix already has the same key.
    if (contains(context.not_fixed, text)) return std::nullopt;
    for (auto& fix : fixes) {
        // The detail is not compared. A second picture request for the same scene and component
        // joins the first, whose description, text and price stay as they are.
        if (fix.scene_id != key.scene_id || fix.kind_code != key.kind || fix.component != key.component) continue;
        // A reason already contained in the collected ones is not repeated: "too dark" adds
        // nothing to "far too dark".
        if (!reason.empty() && fix.reasons.find(reason) == std::string::npos)
            fix.reasons = std::string(base::trim(fix.reasons + " " + std::string(reason)));
        // The text of the existing fix and not the one passed in, so that the finding points to an
        // entry that is really in the list.
        return fix.text;
    }
    PlannedFix fix;
    fix.scene_id = key.scene_id;
    fix.component = key.component;
    fix.detail = key.detail;
    fix.kind_code = key.kind;
    fix.kind = std::string(fix_kind_text(key.kind));
    fix.text = std::string(text);
    fix.reasons = std::string(reason);
    fix.usd = usd;
    fix.issue_span = issue_span;
    // Without a production the fix is still added, with scene number 0 and no span.
    if (context.production != nullptr) {
        if (context.production->storyboard) {
            const auto& scenes = context.production->storyboard->scenes;
            for (std::size_t i = 0; i < scenes.size(); ++i)
                if (scenes[i].id == key.scene_id) {
                    fix.scene_no = i + 1;
                    break;
                }
        }
        if (auto window = scene_time_window(*context.production, key.scene_id)) {
            fix.start = window->first;
            fix.end = window->second;
        }
    }
    fixes.push_back(std::move(fix));
    return fixes.back().text;
}

std::optional<std::pair<double, double>> scene_time_window(const production::Production& production,
                                                           std::string_view scene_id) {
    if (!production.timeline) return std::nullopt;
    const auto& scenes = production.timeline->scenes;
    auto at = std::find_if(scenes.begin(), scenes.end(), [&](const timeline::Scene& s) { return s.id == scene_id; });
    if (at == scenes.end()) return std::nullopt;
    auto index = static_cast<std::size_t>(at - scenes.begin());
    auto starts = timeline::scene_start_times(*production.timeline);
    // Guards the index below in case there are fewer start times than scenes.
    if (starts.size() < index + 1) return std::nullopt;
    // A scene starting at 12.0 s and lasting 4.5 s gives 12.0 to 16.5.
    return std::pair{starts[index], starts[index] + at->duration};
}

double new_picture_cost(const production::StoryScene& scene, std::span<const IndexedClip> clips, bool clips_allowed,
                        bool medium) {
    double clip = 0.0;
    if (scene.asset && scene.asset->candidate.kind == "video" && clips_allowed) {
        // The default holds until the index has an entry for the scene. The last entry wins, even
        // one of zero cost. An unindexed clip at medium quality gives 0.16 + 0.126 = 0.286.
        clip = 0.16;
        for (const auto& entry : clips)
            if (entry.scene_id == scene.id) clip = entry.usd;
    }
    double total = clip + (medium ? 0.126 : 0.09);
    // Rounding also clears the binary noise of the sum, so that equal prices compare and print
    // alike.
    return std::round(total * 1000.0) / 1000.0;
}

std::string graphic_kind_label(std::string_view component) {
    auto n = base::to_lower(component);
    // This test and the next one go before the table, so "bespokeMap" is a custom graphic and not
    // a map.
    if (n.starts_with("bespoke")) return "custom graphic";
    if (n.find("atmos") != std::string::npos) return "atmosphere overlay";
    // The first matching fragment wins, so the order matters: "mapLabel" contains two of them and
    // becomes "map graphic".
    static constexpr std::pair<std::string_view, std::string_view> rows[] = {
        {"scene3d", "3D scene"}, {"map", "map"},       {"doc", "document"},    {"timeline", "timeline"},
        {"title", "title"},      {"number", "number"}, {"counter", "counter"}, {"callout", "callout"},
        {"badge", "badge"},      {"label", "label"},   {"chart", "chart"},     {"quote", "quote"},
    };
    for (const auto& [fragment, label] : rows)
        if (n.find(fragment) != std::string::npos) return fmt::format("{} graphic", label);
    std::string words;
    // Splits an unknown name at its capitals, reading whole Unicode characters so that multi-byte
    // letters stay intact: "lowerThird" becomes "lower third graphic".
    for (std::size_t pos = 0; pos < component.size();) {
        auto start = pos;
        char32_t c = base::next_scalar(component, pos);
        bool upper = base::is_upper_case_letter(c) || base::has_uppercase_property(c);
        // No space goes in front of the first word, so "LowerThird" gives the same label.
        if (upper && !words.empty()) words.push_back(' ');
        words += base::to_lower(component.substr(start, pos - start));
    }
    return words.empty() ? std::string("graphic") : fmt::format("{} graphic", words);
}

std::optional<std::pair<double, std::string>> component_near_window(double a, double b,
                                                                    const timeline::Graphic& graphic) {
    const auto* component = std::get_if<timeline::GraphicKindComponent>(&graphic.kind);
    if (component == nullptr || component->name == "cinematicPlate") return std::nullopt;
    // Distance from a moment to the span, zero inside it.
    auto distance = [&](double p) { return p < a ? a - p : p > b ? p - b : 0.0; };
    double s = graphic.start;
    double e = s + graphic.duration;
    // Just the moments where the graphic appears and disappears are measured. For a span of 2.0 to
    // 2.3 and a graphic from 2.5 to 5.0 the gap is 0.2, a hit; a graphic that stays on screen from
    // well before to well after the span is none.
    double ds = distance(s);
    double de = distance(e);
    double gap = std::isnan(de) ? ds : std::min(ds, de);
    if (!(gap <= 0.25)) return std::nullopt;
    return std::pair{gap, component->name};
}

std::optional<std::int64_t> review_score_from_json(const nlohmann::json& value) {
    auto score = whole_number(qc_member(&value, "score"));
    if (!score) return std::nullopt;
    if (*score >= 1 && *score <= 10) return score;
    // Halves round up: 85 becomes 8.5 and then 9, while 84 becomes 8.
    if (*score >= 11 && *score <= 100) return static_cast<std::int64_t>(std::round(static_cast<double>(*score) / 10.0));
    return std::nullopt;
}

PictureCost planned_picture_cost(std::vector<IndexedClip> clips, const settings::AppSettings* quality) {
    // The function owns the clips and the two flags, so neither the settings nor the caller's list
    // has to outlive it. It uses the same flags as `fix_scenes`, which keeps both prices equal.
    return [clips = std::move(clips), allowed = clips_allowed_in(quality), medium = medium_images_in(quality)](
               const production::StoryScene& scene) { return new_picture_cost(scene, clips, allowed, medium); };
}

SceneFixes fix_scenes(const production::Production& production, const nlohmann::json* review,
                      const settings::AppSettings* quality, const FixSources& sources) {
    Planner planner{production};
    if (production.storyboard) planner.scenes = &production.storyboard->scenes;
    planner.clips = sources.clips;
    planner.medium = medium_images_in(quality);
    planner.clips_allowed = clips_allowed_in(quality);
    planner.context.production = &production;

    const Json* qc = production.qc ? &production.qc->get() : nullptr;
    // Values of the wrong type are turned into null here, so the passes have to handle just one
    // kind of absence.
    if (qc != nullptr && !qc->is_object()) qc = nullptr;
    if (review != nullptr && !review->is_object()) review = nullptr;
    const auto* last_fix = qc_object(qc, "lastFix");
    planner.context.not_fixed = texts_in(qc_member(last_fix, "notFixed"));
    planner.prev_scenes = texts_in(qc_member(last_fix, "prevScenes"));
    auto score = review != nullptr ? review_score_from_json(*review) : std::nullopt;
    auto prev_score = whole_number(qc_member(last_fix, "prevScore"));
    const auto* reverted = qc_member(last_fix, "reverted");
    // Both scores must be known. A score of 6 before the repair and 7 now sets it, 5 now does not,
    // and a reverted repair does not either, since its changes are no longer in the video.
    planner.held = last_fix != nullptr && prev_score && score && *score >= *prev_score &&
                   !(reverted != nullptr && reverted->is_boolean() && reverted->get<bool>());

    // The title cards go first, because `review_fixes` skips a new picture where such a removal is
    // planned.
    planner.title_cards(qc);
    if (review != nullptr) planner.review_fixes(sources.review_fixes);
    planner.repair_verdict(qc);
    // Runs after the review's own fixes, so that a problem joins a fix already planned for its
    // scene before a new one is made.
    if (review != nullptr) planner.review_problems(*review);
    planner.quality_findings(qc);
    planner.crowded(sources.components != nullptr ? *sources.components : catalogue_without_components());
    planner.finish();
    return SceneFixes{std::move(planner.fixes), std::move(planner.findings)};
}

}  // namespace qb::edit
