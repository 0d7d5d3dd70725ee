// The answer side of the visual plan: one checked visual per idea, the code rules that the
// prompt only asks for, the production's style bible from the global answer, and the scenes.
#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/narration_numbers.hpp"
#include "assets/archive_photos.hpp"
#include "base/text.hpp"
#include "base/words.hpp"
#include "cinematic/component_props.hpp"
#include "cinematic/shot_planner.hpp"
#include "cinematic/visual_plan.hpp"
#include "profiles/profile.hpp"

namespace qb::cinematic {

namespace {

using agents::VisualIdea;
using agents::VisualItem;
using Json = nlohmann::json;

constexpr std::array<std::string_view, 8> vp_types = {"real_footage", "archive_photo",  "portrait", "map",
                                                      "number",       "quote_document", "timeline", "ai_image"};

bool vp_one_of(std::string_view value, std::span<const std::string_view> set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

bool vp_contains(std::span<const std::string> list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string vp_text(const Json& entry, const char* key, std::size_t max_chars = SIZE_MAX) {
    auto text = agents::text_member(entry, key);
    if (!text) return {};
    auto trimmed = base::trim(*text);
    return std::string(max_chars == SIZE_MAX ? trimmed : base::first_scalars(trimmed, max_chars));
}

double vp_number(const Json& entry, const char* key, double fallback, double low, double high) {
    return std::clamp(agents::number_member(entry, key).value_or(fallback), low, high);
}

std::string default_visual_type(const VisualIdea& idea) {
    for (std::string_view kept : {"real_footage", "archive_photo", "ai_image", "portrait"})
        if (idea.visual == kept) return idea.visual;
    return idea.see.empty() ? "ai_image" : "archive_photo";
}

std::string first_words(std::string_view text, std::size_t count) {
    std::string out;
    std::size_t taken = 0;
    for (auto word : base::split_white(text)) {
        if (taken++ == count) break;
        if (!out.empty()) out += ' ';
        out.append(word);
    }
    return out;
}

VisualItem parse_visual_item(const Json& entry, const VisualIdea& idea) {
    VisualItem item;
    auto type = vp_text(entry, "type");
    item.type = vp_one_of(type, vp_types) ? type : default_visual_type(idea);
    item.subject = vp_text(entry, "subject", 160);
    item.queries = agents::read_string_list(agents::list_member(entry, "queries"), 80, 4);
    item.person = vp_text(entry, "person", 60);
    item.role = vp_text(entry, "role", 40);
    item.ai_brief = vp_text(entry, "aiBrief", 500);
    item.framing = vp_text(entry, "framing");
    item.focus_x = vp_number(entry, "focusX", 0.5, 0.15, 0.85);
    item.focus_y = vp_number(entry, "focusY", 0.42, 0.15, 0.7);
    if (auto it = entry.find("overlay"); it != entry.end() && it->is_object()) {
        item.overlay_kind = vp_text(*it, "kind");
        item.overlay_text = vp_text(*it, "text", 32);
        item.overlay_sub = vp_text(*it, "sub", 32);
    }
    item.keyword = vp_text(entry, "keyword");
    item.component = vp_text(entry, "component");
    auto props = agents::text_member(entry, "propsJson");
    item.props = Json::parse(props ? *props : std::string_view("{}"), nullptr, false);
    if (item.props.get().is_discarded()) item.props = Json();
    item.alt_subject = vp_text(entry, "altSubject", 160);
    item.alt_queries = agents::read_string_list(agents::list_member(entry, "altQueries"), 80, 3);
    item.reality = vp_text(entry, "reality");
    return item;
}

VisualItem visual_item_from_notes(const VisualIdea& idea) {
    VisualItem item;
    item.type = default_visual_type(idea);
    if (item.type == "portrait") item.type = "archive_photo";
    const std::string& source = idea.see.empty() ? idea.text : idea.see;
    item.subject = source;
    item.ai_brief = source;
    if (item.type != "ai_image") item.queries.push_back(first_words(source, 5));
    item.framing = "medium";
    item.focus_x = 0.5;
    item.focus_y = 0.42;
    item.props = Json();
    return item;
}

std::vector<VisualItem> match_visual_items(std::span<const VisualIdea> ideas, const Json& answer,
                                           const agents::LogSink& log) {
    const Json* entries = nullptr;
    if (answer.is_object())
        if (auto it = answer.find("units"); it != answer.end() && it->is_array()) entries = &*it;
    const std::size_t count = entries ? entries->size() : 0;
    if (count > 0 && count != ideas.size())
        log(fmt::format(
            "Visual plan: {} entries for {} ideas \u2013 matched by id, missing ones from the script's notes", count,
            ideas.size()));
    std::vector<VisualItem> items;
    for (std::size_t i = 0; i < ideas.size(); ++i) {
        const auto id = fmt::format("u{}", i + 1);
        const Json* chosen = nullptr;
        if (entries)
            for (const auto& entry : *entries)
                if (entry.is_object() && agents::text_member(entry, "id") == std::optional<std::string_view>(id)) {
                    chosen = &entry;
                    break;
                }
        if (!chosen && entries && count == ideas.size() && (*entries)[i].is_object()) chosen = &(*entries)[i];
        items.push_back(chosen ? parse_visual_item(*chosen, ideas[i]) : visual_item_from_notes(ideas[i]));
    }
    return items;
}

const std::vector<std::string>* offered_for(const OfferedComponents& offered, std::string_view type) {
    for (std::size_t t = 0; t < plan_graphic_types.size(); ++t)
        if (plan_graphic_types[t] == type) return &offered[t];
    return nullptr;
}

bool is_tag_kind(std::string_view kind) {
    return kind == "date" || kind == "name" || kind == "place" || kind == "placeDate";
}

void clear_overlay(VisualItem& item) {
    item.overlay_kind.clear();
    item.overlay_text.clear();
    item.overlay_sub.clear();
}

std::string lower_name(std::string_view person) {
    std::string out;
    const auto lowered = base::to_lower(person);
    for (auto word : base::split_white(lowered)) out += (out.empty() ? "" : " ") + std::string(word);
    return out;
}

// Rule 1: the graphic keeps its component only when it is offered and its props pass the check.
bool check_graphic_component(VisualItem& item, std::size_t n, const OfferedComponents& offered,
                             std::span<const motion_design::CatalogComponent> catalogue, const agents::LogSink& log) {
    const auto* own = offered_for(offered, item.type);
    if (!own || !vp_contains(*own, item.component))
        for (std::size_t t = 0; t < plan_graphic_types.size(); ++t)
            if (!item.component.empty() && vp_contains(offered[t], item.component)) {
                item.type = std::string(plan_graphic_types[t]);
                break;
            }
    own = offered_for(offered, item.type);
    std::string reason = fmt::format("no valid {} template", item.type);
    if (own && !item.component.empty() && vp_contains(*own, item.component) && item.props.get().is_object()) {
        auto props = parse_component_props(catalogue, item.component, item.props.get().dump());
        if (props) {
            item.props = std::move(*props);
            strip_model_written_props(item.props.get());
            return true;
        }
        reason = props.error();
    }
    log(fmt::format("u{}: {} graphic dropped ({}) \u2192 picture", n, item.type, reason));
    agents::demote_to_picture(item);
    return false;
}

double idea_duration(const VisualIdea& idea, const production::Script& script) {
    const double wps = script.words_per_sec <= 0.5 ? 2.5 : script.words_per_sec;
    return std::max(1.2, static_cast<double>(agents::count_words(idea.text)) / wps);
}

std::string_view aspect_text(std::string_view framing) {
    if (framing == "wide") return "the wide place around it, the subject small in the landscape";
    if (framing == "close") return "one face or one pair of hands, very close";
    if (framing == "detail") return "a single object or detail filling the frame";
    if (framing == "aerial") return "seen from high above";
    return "another moment and another angle";
}

StyleBible plan_style_bible(const Json& answer, std::string_view look, const production::Production& production) {
    const Json global = answer.is_object() ? answer : Json::object();
    StyleBible bible;
    const auto media = agents::illustration_media(profiles::effective_video_type_id(production));
    if (look == "real") {
        bible.medium = "editorialIllustration";
    } else {
        auto asked = vp_text(global, "medium");
        if (asked != "editorialIllustration" && vp_contains(media, asked)) {
            bible.medium = asked;
        } else {
            auto other = std::find_if(media.begin(), media.end(),
                                      [](const std::string& m) { return m != "editorialIllustration"; });
            bible.medium = other != media.end() ? *other : "editorialIllustration";
        }
    }
    const auto table = agents::illustration_medium_table();
    auto row = std::find_if(table.begin(), table.end(), [&](const auto& m) { return m.key == bible.medium; });
    const auto& entry = row != table.end() ? *row : table.front();
    bible.medium_desc = std::string(entry.description);
    for (const auto& colour : agents::list_member(global, "palette")) {
        if (bible.palette_hex.size() >= 5) break;
        if (!colour.is_string()) continue;
        auto text = std::string(base::first_scalars(base::trim(colour.get_ref<const std::string&>()), 7));
        if (text.size() <= 1) continue;
        bool hex = text.size() == 7 && text[0] == '#' &&
                   std::all_of(text.begin() + 1, text.end(), [](char c) { return base::hex_digit_value(c) >= 0; });
        if (hex) bible.palette_hex.push_back(text);
    }
    for (const auto& colour : bible.palette_hex) bible.palette += (bible.palette.empty() ? "" : ", ") + colour;
    if (bible.palette.empty()) bible.palette = "natural documentary colours with one warm accent";
    bible.light = "natural motivated light";
    bible.era = vp_text(global, "era", 60);
    bible.place = vp_text(global, "place", 80);
    bible.grade = look == "real" ? std::string("natural") : std::string(entry.grade);
    bible.fx = {"grain"};
    bible.graphics_lang = std::string(entry.graphics_language);
    bible.graphics_look = "amber";
    bible.title_font = "serif";
    bible.continuity = agents::read_string_list(agents::list_member(global, "continuity"), 220, 4);
    bible.music = vp_text(global, "music", 240);

    bible = normalize_style_bible(std::move(bible));
    bible = apply_format_graphics_palette(std::move(bible), production);
    bible.method = fmt::format("plan-v3:{}", look);
    if (look == "real") bible.grade = "natural";
    return bible;
}

}  // namespace

VisualPlanResult apply_visual_plan_answer(const VisualPlanCall& call, const nlohmann::json& answer,
                                          std::span<const motion_design::CatalogComponent> catalogue,
                                          const production::Production& production, const production::Script& script,
                                          const agents::LogSink& log) {
    const auto& ideas = call.ideas;
    auto items = match_visual_items(ideas, answer, log);
    std::vector<double> durations;
    for (const auto& idea : ideas) durations.push_back(idea_duration(idea, script));
    const std::string look =
        answer.is_object() && agents::text_member(answer, "look") == std::optional<std::string_view>("illustrated")
            ? "illustrated"
            : "real";

    std::size_t adjusted = 0;
    std::vector<std::string> portraits;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        const std::size_t n = i + 1;
        if (agents::is_graphic_type(item.type)) {
            if (!check_graphic_component(item, n, call.offered, catalogue, log)) ++adjusted;
        } else {
            item.component.clear();
            item.props = Json();
        }
        if (agents::is_graphic_type(item.type)) {
            std::size_t run = 0;
            for (std::size_t j = i; j > 0 && agents::is_graphic_type(items[j - 1].type); --j) ++run;
            if (i == 0 || run >= 2 || items[i - 1].type == item.type) {
                agents::demote_to_picture(item);
                ++adjusted;
            }
        }
        if (item.type == "portrait") {
            auto name = lower_name(item.person);
            if (base::split_white(name).size() >= 2 && !vp_contains(portraits, name)) {
                portraits.push_back(name);
                if (item.queries.empty()) item.queries = {fmt::format("{} portrait", item.person), item.person};
                if (item.overlay_text.empty()) {
                    item.overlay_kind = "name";
                    item.overlay_text = item.person;
                    item.overlay_sub = item.role;
                }
            } else {
                item.type = "archive_photo";
                if (item.queries.empty() && !item.person.empty()) item.queries = {item.person};
                ++adjusted;
            }
        }
        if ((item.type == "real_footage" || item.type == "archive_photo") && item.queries.empty()) {
            auto query = first_words(item.subject, 5);
            if (query.size() < 4) {
                item.type = "ai_image";
                ++adjusted;
            } else {
                item.queries = {std::move(query)};
            }
        }
        if (item.ai_brief.size() < 12) item.ai_brief = item.subject;
    }

    // The graphics share.
    double total = 0;
    for (double d : durations) total += d;
    total = std::max(total, 0.000001);
    auto graphic_share = [&] {
        double sum = 0;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (agents::is_graphic_type(items[i].type)) sum += durations[i];
        return sum / total;
    };
    while (graphic_share() > 0.35) {
        std::optional<std::size_t> longest;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (agents::is_graphic_type(items[i].type) && (!longest || durations[i] >= durations[*longest]))
                longest = i;
        if (!longest) break;
        log(fmt::format("u{}: graphics above {} % of the time \u2192 this one becomes a picture", *longest + 1, 35));
        agents::demote_to_picture(items[*longest]);
        ++adjusted;
    }

    // Overlays.
    const std::size_t cap = std::max<std::size_t>(2, items.size() / 4);
    std::size_t shown = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        bool keep = is_tag_kind(item.overlay_kind) && !item.overlay_text.empty() && !agents::is_graphic_type(item.type);
        if (keep && i > 0) keep = item.type == "portrait" || (items[i - 1].overlay_text.empty() && shown < cap);
        if (keep)
            ++shown;
        else
            clear_overlay(item);
    }

    // Numbers and timelines.
    const auto facts = agents::research_lines(production);
    std::vector<std::string> texts;
    for (const auto& idea : ideas) texts.push_back(idea.text);
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        if (item.component.empty() || !item.props.get().is_object()) continue;
        const std::size_t n = i + 1;
        const auto component = item.component;
        auto check =
            agents::number_graphic_props(component, item.props.get(), agents::number_context_line(texts, i), facts);
        for (const auto& note : check.notes) log(fmt::format("u{}: {} \u2013 {}", n, component, note));
        if (!check.unsupported_numbers.empty()) {
            std::string numbers;
            for (const auto& number : check.unsupported_numbers) numbers += (numbers.empty() ? "" : ", ") + number;
            log(fmt::format("u{}: {} \u2013 number(s) neither said in the line nor in the script/research: {}", n,
                            component, numbers));
        }
        if (check.drop_graphic) {
            log(fmt::format("u{}: {} graphic dropped (its number is not in the narration or the facts) \u2192 picture",
                            n, component));
            agents::demote_to_picture(item);
            continue;
        }
        if (check.drop_reason) {
            log(fmt::format("u{}: {} graphic dropped ({}) \u2192 picture", n, component, *check.drop_reason));
            agents::demote_to_picture(item);
            continue;
        }
        if (component == "coreTimeline" || component == "timelineFlow") {
            if (auto reason =
                    agents::timeline_graphic_problem(component, item.props.get(), ideas[i].text, durations[i])) {
                log(fmt::format("u{}: {} graphic dropped ({}) \u2192 picture", n, component, *reason));
                agents::demote_to_picture(item);
            }
        }
    }
    if (adjusted > 0)
        log(
            fmt::format("Visual plan: {} idea(s) adjusted by the code rules (graphics only where they explain, a "
                        "picture for the hook)",
                        adjusted));

    // AI pictures of concrete things.
    if (look == "real") {
        const auto year = assets::extract_year(answer.is_object() ? vp_text(answer, "era") : std::string());
        std::size_t searched = 0;
        for (auto& item : items) {
            if (item.type != "ai_image" || item.reality == "imaginary" || base::trim(item.subject).empty()) continue;
            const bool footage = item.reality == "generic" || (item.reality.empty() && (!year || *year >= 1990));
            item.type = footage ? "real_footage" : "archive_photo";
            if (footage) item.subject = agents::strip_years(item.subject);
            if (item.queries.empty()) {
                auto words = base::significant_words(item.subject);
                auto joined = [&](std::size_t count) {
                    std::string out;
                    for (std::size_t k = 0; k < words.size() && k < count; ++k) out += (k ? " " : "") + words[k];
                    return out;
                };
                auto four = joined(4);
                if (four.size() >= 3) {
                    if (!footage && year) item.queries.push_back(fmt::format("{} {}", joined(3), *year));
                    item.queries.push_back(four);
                }
            }
            if (footage) {
                std::vector<std::string> kept;
                for (const auto& query : item.queries)
                    if (auto stripped = agents::strip_years(query); stripped.size() > 2) kept.push_back(stripped);
                item.queries = std::move(kept);
            }
            if (item.queries.empty())
                item.type = "ai_image";
            else
                ++searched;
        }
        if (searched > 0)
            log(
                fmt::format("Visual plan: {} AI picture idea(s) of concrete things search real material first (AI only "
                            "when nothing real fits)",
                            searched));
    }

    // Repeated subjects.
    constexpr std::array<std::string_view, 5> framings = {"wide", "close", "detail", "medium", "aerial"};
    std::size_t varied = 0;
    for (std::size_t i = 1; i < items.size(); ++i) {
        auto& item = items[i];
        if (item.type != "real_footage" && item.type != "archive_photo" && item.type != "ai_image") continue;
        auto similar = agents::similar_pictures(items, i);
        if (similar.empty()) continue;
        auto used = agents::framings_of(items, similar);
        const std::string own = item.framing.empty() ? "medium" : item.framing;
        if (vp_contains(used, own)) {
            auto free = std::find_if(framings.begin(), framings.end(),
                                     [&](std::string_view f) { return !vp_contains(used, f); });
            item.framing = std::string(free != framings.end() ? *free : framings[i % framings.size()]);
        }
        if (!item.ai_brief.starts_with("A DIFFERENT picture"))
            item.ai_brief = fmt::format(
                "A DIFFERENT picture from the video's earlier shot of this subject (another composition) \u2013 show "
                "{}: {}",
                aspect_text(item.framing), item.ai_brief);
        ++varied;
    }
    if (varied > 0)
        log(fmt::format("Visual plan: {} idea(s) repeated an earlier subject \u2013 given another framing / aspect",
                        varied));

    VisualPlanResult result;
    result.bible = plan_style_bible(answer, look, production);
    for (std::size_t i = 0; i < ideas.size(); ++i)
        result.scenes.push_back(agents::scene_from_visual(i, ideas[i], items[i], durations[i], look));

    std::size_t footage = 0, archive = 0, portrait = 0, ai = 0, graphics = 0, map = 0, number = 0, document = 0,
                timeline = 0;
    for (const auto& item : items) {
        footage += item.type == "real_footage";
        archive += item.type == "archive_photo";
        portrait += item.type == "portrait";
        ai += item.type == "ai_image";
        graphics += agents::is_graphic_type(item.type);
        map += item.type == "map";
        number += item.type == "number";
        document += item.type == "quote_document";
        timeline += item.type == "timeline";
    }
    log(
        fmt::format("Visual plan: {} ideas \u00b7 look {} \u00b7 footage {} \u00b7 archive photos {} \u00b7 portraits "
                    "{} \u00b7 AI pictures {} \u00b7 graphics {} (map {}, number {}, document {}, timeline {}) \u2248 "
                    "{:.0f} % of the time",
                    result.scenes.size(), look, footage, archive, portrait, ai, graphics, map, number, document,
                    timeline, graphic_time_share(result.scenes) * 100));
    return result;
}

}  // namespace qb::cinematic
