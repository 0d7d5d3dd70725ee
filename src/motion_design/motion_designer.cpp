// The design call of a mixed production's motion graphics and the checks of its reply.
#include "motion_design/motion_designer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "llm/llm.hpp"
#include "motion_design/component_rules.hpp"
#include "motion_design/line_situations.hpp"
#include "motion_design/motion_history.hpp"
#include "motion_design/motion_reply.hpp"
#include "motion_design/palette.hpp"
#include "motion_design/prompt_texts.hpp"
#include "motion_design/said_values.hpp"
#include "motion_design/scene_lines.hpp"
#include "motion_design/scene_staging.hpp"
#include "motion_design/story_year.hpp"
#include "motion_design/visual_language.hpp"
#include "platform/platform.hpp"
#include "production/production.hpp"
#include "profiles/profile.hpp"
#include "styles/style_preset.hpp"

namespace qb::motion_design {

namespace fs = std::filesystem;
using DesignJson = nlohmann::json;

namespace {

// Asks the model for a video's motion graphics in one request and turns the reply into a plan with
// one entry per scene. The system prompt has a fixed part, this marker and a part for the video;
// the user message lists the scenes with their marks. design_scene then checks each answered scene
// in reply order against counters shared by the whole video, so earlier scenes get first claim on
// components and text budget. Scenes the reply left out get a plain entry, and
// design_motion_for_bare_scenes finally works on the completed plan.
constexpr std::string_view design_cache_marker = "\n<<cache>>\n";
constexpr std::uint32_t design_max_tokens = 32000;
constexpr std::size_t reply_beginning_chars = 400;

// Components kept twice in a video before the variety rule refuses them.
constexpr std::array<std::string_view, 3> twice_components = {"holoLayer", "wordReveal", "illustratedScene"};
// The kept components that count against the video's budget of text elements.
constexpr std::array<std::string_view, 8> budget_text_components = {
    "quoteCard",    "wordReveal",      "glitchText",      "quoteScene",
    "keywordSpace", "kineticHeadline", "mysteryQuestion", "highlightMarker"};

// Refused by misfit_reason when the line has no NUMBER situation.
constexpr std::array<std::string_view, 6> number_graphics = {"barChart",    "dataTowers",  "numberWorld",
                                                             "percentRing", "statCounter", "particleCount"};
// Refused when the line's first situation is CHARACTER and it has no number. The list for places
// below overlaps with this one but ignores numbers.
constexpr std::array<std::string_view, 9> abstract_for_character = {
    "parallaxIcons", "orbitScene", "networkScene",   "keywordSpace",   "depthCards",
    "globe3d",       "timeTunnel", "blueprintScene", "ambientBackdrop"};
constexpr std::array<std::string_view, 3> portrait_components = {"idCard", "portraitTitle", "versusPortraits"};
constexpr std::array<std::string_view, 6> abstract_for_place = {"parallaxIcons", "orbitScene", "networkScene",
                                                                "keywordSpace",  "depthCards", "ambientBackdrop"};

template <class List>
bool listed(const List& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool has_situation(std::span<const LineSituation> situations, LineSituation s) {
    return std::find(situations.begin(), situations.end(), s) != situations.end();
}

std::string joined(std::span<const std::string> items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(items[i]);
    }
    return out;
}

// An entry without a name sorts as empty text, ahead of the named ones.
std::string entry_name_or_empty(const DesignJson& entry) { return catalog_entry_name(entry).value_or(std::string()); }

// The catalogue in name order (stable, byte order).
std::vector<CatalogComponent> sorted_by_name(std::span<const CatalogComponent> catalogue) {
    std::vector<CatalogComponent> sorted(catalogue.begin(), catalogue.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const CatalogComponent& a, const CatalogComponent& b) {
        return entry_name_or_empty(a.get()) < entry_name_or_empty(b.get());
    });
    return sorted;
}

// The set drops duplicates and sorts the names, so the reply schema and the prompt's list of
// unavailable components do not depend on the catalogue's order.
std::vector<std::string> all_component_names(std::span<const CatalogComponent> catalogue) {
    std::set<std::string> names;
    for (const auto& entry : catalogue)
        if (auto name = catalog_entry_name(entry.get())) names.insert(*name);
    return {names.begin(), names.end()};
}

// The part of the system prompt after the marker that names this video's visual language.
std::string language_block(const production::Production& production, const VisualLanguage& language,
                           std::span<const CatalogComponent> catalogue, std::span<const std::string> names,
                           std::span<const std::string> recent_components) {
    // Signature components missing from the catalogue are left out, so the prompt does not
    // recommend a name that design_scene would reject as unknown.
    std::vector<std::string> signature;
    for (auto name : language.signature_components)
        if (name_in_catalog(catalogue, name)) signature.emplace_back(name);
    std::vector<std::string> not_available;
    for (const auto& name : names)
        if (!component_allowed_in_language(language.name, name)) not_available.push_back(name);
    std::string not_available_text;
    if (!not_available.empty())
        not_available_text =
            fmt::format("\nNOT AVAILABLE in this visual language (never use): {}.", joined(not_available, ", "));
    auto block = fmt::format(
        "VISUAL LANGUAGE OF THIS VIDEO (binding \u2013 every component is re-skinned into it automatically): {} \u2013 "
        "{}. Its signature components (use 2\u20134 of them where they fit the line): {}. The previous videos used "
        "other languages; this one must look clearly different. Components used in the last videos (avoid them "
        "unless one is clearly the only good fit): {}.{}",
        language.name, language.look, joined(signature, ", "),
        recent_components.empty() ? std::string("none") : joined(recent_components, ", "), not_available_text);
    // The period paragraph is added only when a story year is found; otherwise the prompt says
    // nothing about the look of the people.
    if (auto year = story_period_year(production)) {
        block = fmt::format(
            "{}\nPERIOD (binding): the story happens around {}. People on screen must look of that time: use "
            "illustratedScene / comicPanel (drawn automatically as period silhouettes \u2013 people at sea sit in a "
            "boat, action 'boat', count = as many as the line says, max 6) or real photos/portraits; never 3D "
            "characterScene/crowdScene (modern clothes).",
            block, *year);
    }
    return block;
}

// Everything before the cache marker: the same for every video over one catalogue.
std::string fixed_prompt_part(std::span<const CatalogComponent> catalogue) {
    // Sorting keeps this text identical when the same catalogue arrives in another order. Anything
    // specific to one video must go after the cache marker, or the shared beginning would differ
    // between videos.
    auto sorted = sorted_by_name(catalogue);
    auto lines = catalog_prompt_lines(sorted, [](const DesignJson&) { return true; });
    std::string out;
    out.append(motion_designer_rules);
    out.append("\n\n");
    out.append(situation_decision_table);
    out.append("\n\n");
    out.append(pro_editing_rules);
    out.append("\n\nCOMPONENT LIBRARY (one JSON per line):\n");
    out.append(joined(lines, "\n"));
    return out;
}

// The language pointer is null until design_setting fills it, and the users dereference it without
// a check, so a setting should come from that function.
struct DesignSetting {
    const VisualLanguage* language = nullptr;
    std::vector<std::string> recent_components;
    std::string recent_languages;
};

DesignSetting design_setting(const production::Production& production, const styles::StylePreset& style) {
    auto history = load_motion_history();
    DesignSetting setting;
    setting.language = &visual_language_by_name(choose_visual_language(production, style.id, history));
    // Counts the history entries of other productions only. The first two supply the components to
    // avoid and the first four the language labels, in the order the history is returned.
    std::size_t taken = 0;
    std::vector<std::string> labels;
    for (const auto& entry : history) {
        // The video's own entry is passed over, so designing it again does not tell the model to
        // avoid its own earlier components.
        if (entry.id == production.id) continue;
        if (taken < 2)
            setting.recent_components.insert(setting.recent_components.end(), entry.comps.begin(), entry.comps.end());
        if (taken < 4) labels.emplace_back(visual_language_by_name(entry.lang).label_en);
        ++taken;
    }
    // std::unique removes only neighbouring duplicates, so the names have to be sorted first.
    std::sort(setting.recent_components.begin(), setting.recent_components.end());
    setting.recent_components.erase(std::unique(setting.recent_components.begin(), setting.recent_components.end()),
                                    setting.recent_components.end());
    setting.recent_languages = joined(labels, ", ");
    return setting;
}

// Whatever precedes the marker depends on the catalogue alone. The format, style and language
// texts follow it, with the text share turned into a percentage: 0.25 is written as 25 %.
std::string system_prompt(const production::Production& production, const styles::StylePreset& style,
                          std::span<const CatalogComponent> catalogue, const DesignSetting& setting) {
    const auto& profile = profiles::effective_video_type_profile(production);
    auto names = all_component_names(catalogue);
    std::string out = fixed_prompt_part(catalogue);
    out.append(design_cache_marker);
    out.append(fmt::format(
        "VIDEO FORMAT: {}. Motion graphics typical for this format: {} Typical cut: {} Text components allowed in up "
        "to {:.0f} % of the scenes for this format.\nStyle: {} \u2013 {}. Hook: {}. Ending: {}.\n\n{}",
        profile.label, profile.graphics_rule, profile.edit_rhythm, profile.text_share * 100.0, style.name,
        style.description, style.hook_style, style.ending_style,
        language_block(production, *setting.language, catalogue, names, setting.recent_components)));
    return out;
}

// Reads the storyboard without a check, so the caller must have made sure that there is one.
std::string scene_lines_text(const production::Production& production, const styles::StylePreset& style) {
    const auto& scenes = production.storyboard->scenes;
    // The mix comes first because the choice of hybrid scenes builds on it. All four results are
    // matched to scenes by position.
    auto mix = plan_content_mix(scenes, share_targets(profiles::effective_video_type_profile(production)));
    auto hybrid = pick_hybrid_scenes(scenes, mix);
    auto breaks = pick_break_scenes(scenes);
    auto looks = choose_palette(production, style, scenes);
    std::string out;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        if (i > 0) out.push_back('\n');
        // Each list may be shorter than the storyboard. A scene beyond its end gets no mix mark,
        // no hybrid or break mark, or an empty look.
        out.append(motion_scene_line(scenes[i], i, i < mix.size() ? std::optional(mix[i]) : std::nullopt,
                                     i < hybrid.size() && hybrid[i], i < breaks.size() && breaks[i],
                                     i < looks.size() ? looks[i] : std::string_view(), production));
    }
    return out;
}

// The reply's JSON, pretty, in the user's private work folder: written under a temporary name
// with owner-only access and renamed, so nobody else can read or plant it. Never fails.
void dump_reply(std::string_view production_id, const std::optional<json::Any>& value) {
    auto dir = platform::private_work_dir();
    if (!dir) return;
    std::string text;
    try {
        // dump throws when a string is not valid UTF-8. The text is then empty and an empty file
        // is written, so the design itself goes on.
        text = value ? value->get().dump(2) : DesignJson(nullptr).dump(2);
    } catch (const std::exception&) {
        text.clear();
    }
    auto target = *dir / fmt::format("quillbay-motion-{}.json", production_id);
    // The temporary file lies in the same folder as the target, so the rename replaces an older
    // dump in one step and a reader never sees half a file.
    auto temp = *dir / fmt::format(".quillbay-motion-{}.json.{}", production_id, base::new_uuid());
    // O_EXCL makes the call fail if the name already exists, instead of writing into that file.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::size_t written = 0;
    // write may take fewer bytes than offered, so the loop continues from where it stopped. An
    // error ends it early, and the incomplete file is then removed while an older dump stays in
    // place.
    while (written < text.size()) {
        auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::error_code ec;
    if (written == text.size()) fs::rename(temp, target, ec);
    if (written != text.size() || ec) fs::remove(temp, ec);
}

const DesignJson* member(const DesignJson& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// A missing key or a value of another type reads as empty text, so a malformed reply leads to a
// skipped item and not to an exception.
std::string text_member(const DesignJson& value, std::string_view key) {
    const auto* m = member(value, key);
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

// Returns a reference into the given value, which must therefore outlive it. The static empty
// array lets callers loop without checking when the key is missing or holds no array.
const DesignJson& array_member(const DesignJson& value, std::string_view key) {
    static const DesignJson empty = DesignJson::array();
    const auto* m = member(value, key);
    return m && m->is_array() ? *m : empty;
}

std::size_t word_count(const production::StoryScene& scene) { return scene.voice ? scene.voice->words.size() : 0; }

// The per-video counters of the reply's walk.
struct VideoCounts {
    // Holds only components that survived a scene's closing. The transparent comparison allows
    // lookups by string_view without building a string.
    std::map<std::string, std::size_t, std::less<>> uses;
    std::size_t texts = 0;
    std::size_t text_budget = 2;
    std::size_t list_title_limit = 1;
    bool list_video = false;
};

std::size_t requested_list_count(const production::Production& production, std::string_view type) {
    auto it = production.settings.video_type_options.find(type == "facts" ? "factCount" : "itemCount");
    if (it == production.settings.video_type_options.end()) return 0;
    const auto& value = it->second.get();
    if (!value.is_number()) return 0;
    double number = value.get<double>();
    // Zero means that no usable count was requested. The cap at 1000 comes before rounding, which
    // keeps a huge setting within the integer's range.
    if (!std::isfinite(number) || number <= 0) return 0;
    return static_cast<std::size_t>(std::llround(std::min(number, 1000.0)));
}

VideoCounts video_counts(const production::Production& production) {
    VideoCounts counts;
    auto type = profiles::effective_video_type_id(production);
    const auto& profile = profiles::effective_video_type_profile(production);
    counts.list_video = type == "facts" || type == "top_list";
    auto scenes = static_cast<double>(production.storyboard->scenes.size());
    // At least two text elements are allowed. With a share of 0.25, 30 scenes give 7.5, rounded to
    // 8, while 5 scenes give 1 and are raised to 2.
    counts.text_budget = std::max<std::size_t>(2, static_cast<std::size_t>(std::llround(scenes * profile.text_share)));
    std::size_t labelled = 0;
    if (production.script)
        for (const auto& section : production.script->sections) labelled += section.label.has_value();
    // The largest value wins: 10 requested items and 8 labelled sections allow 10 chapter titles.
    // The limit has effect only in list videos, through use_limit.
    counts.list_title_limit = std::max({std::size_t{1}, requested_list_count(production, type), labelled});
    return counts;
}

std::size_t use_limit(const VideoCounts& counts, std::string_view name) {
    if (listed(twice_components, name)) return 2;
    if (name == "chapterTitle" && counts.list_video) return counts.list_title_limit;
    return 1;
}

std::string entry_layout_hint(const CatalogByName& by_name, std::string_view name) {
    auto it = by_name.find(name);
    if (it == by_name.end()) return {};
    return text_member(*it->second, "layout_hint");
}

// Returns the first reason that applies, or nothing when the component suits the line. A line
// without situations still refuses number graphics, the time tunnel and portraits, while the
// abstract graphics pass.
std::optional<std::string_view> misfit_reason(std::string_view name, std::span<const LineSituation> situations) {
    bool number = has_situation(situations, LineSituation::number);
    std::optional<LineSituation> primary;
    // The first situation in the test order of classify_narration. A line that is both QUOTE and
    // CHARACTER has QUOTE as its primary one, so the rule against abstract graphics for characters
    // does not apply.
    if (!situations.empty()) primary = situations.front();
    if (listed(number_graphics, name) && !number) return "number graphic, but the line has no number";
    if (name == "timeTunnel" && !has_situation(situations, LineSituation::time))
        return "time tunnel, but the line is not about time";
    if (listed(abstract_for_character, name) && primary == LineSituation::character && !number)
        return "abstract graphic, but the line describes someone doing something (a figure / illustration fits)";
    if (listed(portrait_components, name) && !has_situation(situations, LineSituation::person) &&
        !has_situation(situations, LineSituation::character))
        return "portrait of a person, but the line names nobody";
    if (listed(abstract_for_place, name) && primary == LineSituation::place)
        return "abstract graphic, but the line is about a place (a city / isometric / map fits)";
    return std::nullopt;
}

struct SceneFlags {
    bool footage = false;
    bool blackout = false;
    bool graphic_like = false;
};

// Steps of one reply scene: the checks, the fit to the line, the closing and the mode.
MotionPlanEntry design_scene(const production::StoryScene& scene, const DesignJson& reply_scene,
                             std::span<const CatalogComponent> catalogue, const CatalogByName& by_name,
                             const LayoutHintMap& hints, const VisualLanguage& language, VideoCounts& counts,
                             std::string_view said, const DesignLog& log) {
    auto mode = text_member(reply_scene, "visualMode");
    SceneFlags flags;
    flags.footage = scene.asset.has_value();
    flags.blackout = mode == "blackout";
    // A scene without footage has nothing to show beneath its graphics, so it counts as graphic
    // whatever mode the reply asked for.
    flags.graphic_like = !flags.footage || mode == "graphic" || mode == "blackout";
    double seconds = scene_seconds(scene);
    std::vector<production::ComponentSpec> kept;

    // Each check logs its reason and drops only the one component. The cheap tests by name come
    // first; the values are parsed and compared with the spoken text only for components that pass
    // them.
    for (const auto& component : array_member(reply_scene, "components")) {
        auto name = text_member(component, "name");
        auto entry = by_name.find(name);
        if (entry == by_name.end()) {
            log(fmt::format("{}: unknown component \"{}\" \u2013 skipped", scene.id, name));
            continue;
        }
        if (language.flat && !component_allowed_in_language(language.name, name)) {
            log(fmt::format("{}: {} does not fit the visual language \"{}\" \u2013 skipped", scene.id, name,
                            language.label_en));
            continue;
        }
        // A hybrid component needs the scene's footage. Only those already kept block another one,
        // so a hybrid that fails a later check leaves the place free.
        if (component_layout_hint(hints, name) == "hybrid") {
            bool hybrid_kept = std::any_of(kept.begin(), kept.end(), [&](const auto& c) {
                return component_layout_hint(hints, c.name) == "hybrid";
            });
            if (!flags.footage || hybrid_kept) {
                log(fmt::format("{}: {} needs footage (and only one per scene) \u2013 skipped", scene.id, name));
                continue;
            }
        }
        // The counters are raised when a scene closes, so this sees what earlier reply scenes
        // kept. A component refused along the way does not use up its limit.
        auto used = counts.uses.find(name);
        if (used != counts.uses.end() && used->second >= use_limit(counts, name)) {
            log(fmt::format("{}: {} was already used in the video \u2013 skipped for variety", scene.id, name));
            continue;
        }
        // Once the budget is spent, text-only components are refused. Two cases are exempt:
        // blackout scenes, and chapter titles in list videos, which have their own limit.
        if (is_text_only_component(name) && !flags.blackout && counts.texts >= counts.text_budget &&
            !(name == "chapterTitle" && counts.list_video)) {
            log(fmt::format("{}: {} \u2013 enough text elements already, skipped", scene.id, name));
            continue;
        }
        // Outside a blackout, only a full-screen component in a graphic-like scene is parsed as
        // filling; small elements and overlays on footage are not.
        bool fill = flags.blackout || (flags.graphic_like && catalog_entry_is_fullscreen(by_name, name));
        auto parsed = parse_component_choice(*entry->second, component, seconds, word_count(scene), fill);
        if (!parsed) {
            log(fmt::format("{}: {} failed validation ({}), skipped", scene.id, name, parsed.error()));
            continue;
        }
        // Needs the parsed values and therefore comes after validation. The comparison uses the
        // text of the whole production, so a value spoken in another scene counts as said.
        if (auto reason = unsaid_values_reason(name, parsed->props.get(), said)) {
            log(fmt::format("{}: {} shows what nobody says ({}) \u2013 skipped", scene.id, name, *reason));
            continue;
        }
        kept.push_back(std::move(*parsed));
    }

    auto situations = classify_line_situations(scene);
    // Refused components are only marked here, so the positions in kept stay valid during the loop
    // and the use counter sees the scene's full list.
    std::vector<bool> cleared(kept.size(), false);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        auto reason = misfit_reason(kept[i].name, situations);
        if (!reason) continue;
        // Dropping a full-screen graphic could leave such a scene without a picture. A replacement
        // that suits the line is tried, and without one the unsuitable component stays. Small
        // elements and overlays are simply dropped.
        if (flags.graphic_like && catalog_entry_is_fullscreen(by_name, kept[i].name)) {
            // Adds this scene's kept components to the video's counters, which do not include them
            // yet.
            UseCounter uses = [&](std::string_view n) { return component_use_count(counts.uses, kept, n); };
            if (auto replacement = situation_component(scene, situations, catalogue, uses)) {
                log(fmt::format("{}: {} does not fit ({}) \u2192 {} {}", scene.id, kept[i].name, *reason,
                                replacement->name, replacement->props.get().dump()));
                kept[i] = std::move(*replacement);
            } else {
                log(fmt::format("{}: {} does not fit ({}) \u2013 no replacement, kept", scene.id, kept[i].name,
                                *reason));
            }
        } else {
            log(fmt::format("{}: {} does not fit ({}) \u2013 skipped", scene.id, kept[i].name, *reason));
            cleared[i] = true;
        }
    }

    // Closing: the refused go, and only the first text-only component stays.
    std::vector<production::ComponentSpec> closed;
    // The first text-only component in reply order wins. Later ones go without a log line.
    bool text_kept = false;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (cleared[i]) continue;
        if (is_text_only_component(kept[i].name)) {
            if (text_kept) continue;
            text_kept = true;
        }
        closed.push_back(std::move(kept[i]));
    }
    // Counting happens after the closing, so replacements count under their new name. The budget
    // is filled by budget_text_components but enforced through is_text_only_component: a text-only
    // component missing from that list is stopped by a full budget without adding to it.
    for (const auto& component : closed) {
        ++counts.uses[component.name];
        if (listed(budget_text_components, component.name) || (component.name == "chapterTitle" && !counts.list_video))
            ++counts.texts;
    }

    // Tested again on the final list, since replacements and refusals may have changed which
    // components are there.
    bool fullscreen_kept = std::any_of(closed.begin(), closed.end(), [&](const auto& c) {
        return entry_layout_hint(by_name, c.name) == "fullscreen-graphic";
    });
    std::string final_mode;
    // Blackout is tested first, so a scene without footage can still get it if a full-screen
    // graphic is left. A blackout request with only small elements becomes "graphic" without
    // footage and "footage" with it.
    if (mode == "blackout" && !closed.empty() && fullscreen_kept)
        final_mode = "blackout";
    else if (!flags.footage)
        final_mode = "graphic";
    else if (mode == "graphic" && fullscreen_kept)
        final_mode = "graphic";
    else {
        final_mode = "footage";
        if ((mode == "graphic" || mode == "blackout") && !closed.empty())
            log(fmt::format("{}: only small elements \u2013 footage kept under them instead of an empty background",
                            scene.id));
    }
    // The key joins scene id and mode, as in "s3|graphic". The entries for unanswered scenes in
    // design_motion_graphics use the same form.
    return MotionPlanEntry{fmt::format("{}|{}", scene.id, final_mode), std::move(closed)};
}

}  // namespace

// Situations are joined in test order, as in "PERSON+TIME", and a line without one is marked MOOD.
// The first scene of the storyboard also carries the OPENING mark.
std::string motion_scene_line(const production::StoryScene& scene, std::size_t index, std::optional<SceneMix> plan_mark,
                              bool hybrid, bool break_mark, std::string_view look,
                              const production::Production& production) {
    std::string situations;
    for (auto situation : classify_line_situations(scene)) {
        if (!situations.empty()) situations.push_back('+');
        situations.append(line_situation_name(situation));
    }
    if (situations.empty()) situations = "MOOD";
    return fmt::format("{}{}{}{} LOOK={} SITUATION={}{}", scene_line_head(scene, plan_mark),
                       index == 0 ? " +OPENING" : "", hybrid ? " +HYBRID" : "", break_mark ? " +BREAK" : "", look,
                       situations, scene_pictures_text(production.id, scene.id));
}

// Builds the same prompt as the design call but loads the history itself, so the two agree only
// while the history and the other inputs are unchanged.
std::string motion_design_system_prompt(const production::Production& production, const styles::StylePreset& style,
                                        std::span<const CatalogComponent> catalogue) {
    return system_prompt(production, style, catalogue, design_setting(production, style));
}

// Fails when the storyboard is missing or the request fails. An unusable reply is no error: each
// scene then gets a plain entry, and the final step for bare scenes still runs.
Result<std::vector<MotionPlanEntry>> design_motion_graphics(const agents::AgentContext& agent,
                                                            const production::Production& production,
                                                            const styles::StylePreset& style,
                                                            std::span<const CatalogComponent> catalogue,
                                                            const DesignLog& log) {
    if (!production.storyboard) return fail(AppError::invalid("Storyboard is missing."));
    const auto& scenes = production.storyboard->scenes;

    // Determined once and passed on, so the log, the prompt and the checks of the reply refer to
    // the same visual language.
    auto setting = design_setting(production, style);
    const auto& language = *setting.language;
    log(fmt::format("Visual language of the video: {} ({}) \u2013 previous videos: {}", language.label_en,
                    language.name, setting.recent_languages));

    auto names = all_component_names(catalogue);
    llm::LlmRequest request;
    request.role = llm::LlmRole::motion;
    request.system = system_prompt(production, style, catalogue, setting);
    request.parts.push_back(
        llm::LlmPart::text(fmt::format("VIDEO: {}\n\n{}SCENES:\n{}", production.title, research_facts_block(production),
                                       scene_lines_text(production, style))));
    request.max_tokens = design_max_tokens;
    constexpr std::array<std::string_view, 3> modes = {"footage", "blackout", "graphic"};
    // The schema receives the catalogue's names and the three modes, but the reply is still
    // checked by name, mode and values below.
    request.schema = json::Any(motion_reply_schema(names, modes));
    auto answer = TRY(agent.request(request));

    dump_reply(production.id, answer.json);
    // A local copy that has to live through the loop, because reply_scenes refers into it. A reply
    // without JSON becomes null and is read as an empty list of scenes.
    const DesignJson reply = answer.json ? answer.json->get() : DesignJson(nullptr);
    const auto& reply_scenes = array_member(reply, "scenes");
    std::size_t proposed = 0;
    for (const auto& scene : reply_scenes) proposed += array_member(scene, "components").size();
    log(fmt::format("Motion design: AI proposed {} scenes, {} components", reply_scenes.size(), proposed));
    if (proposed == 0)
        log(fmt::format("Motion design: reply without components \u2013 beginning: {}",
                        base::first_scalars(answer.text, reply_beginning_chars)));

    auto by_name = catalog_by_name(catalogue);
    auto hints = collect_layout_hints(catalogue);
    // One set of counters serves all scenes, which makes the result depend on the order of the
    // reply.
    auto counts = video_counts(production);
    const auto said = said_text(production);
    std::vector<MotionPlanEntry> plan;
    for (const auto& reply_scene : reply_scenes) {
        auto id = text_member(reply_scene, "id");
        // When the reply repeats a scene, its first answer stands and the later one is ignored
        // before it can touch the counters.
        if (find_plan_entry(plan, id)) continue;
        auto scene = std::find_if(scenes.begin(), scenes.end(), [&](const auto& s) { return s.id == id; });
        if (scene == scenes.end()) {
            log(fmt::format("Motion design: unknown scene \"{}\" \u2013 skipped", id));
            continue;
        }
        plan.push_back(design_scene(*scene, reply_scene, catalogue, by_name, hints, language, counts, said, log));
    }
    // Unanswered scenes are appended after the answered ones, so the plan is not necessarily in
    // storyboard order and entries should be found by scene id.
    for (const auto& scene : scenes)
        if (!find_plan_entry(plan, scene.id))
            plan.push_back(MotionPlanEntry{fmt::format("{}|{}", scene.id, scene.asset ? "footage" : "graphic"), {}});

    // Runs last, when every storyboard scene has an entry, and receives the plan by reference to
    // change it in place.
    design_motion_for_bare_scenes(agent, production, style, catalogue, plan, log);
    return plan;
}

}  // namespace qb::motion_design
