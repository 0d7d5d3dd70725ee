// Readers of the list items inside model answers: sound-effect and scene-effect names, the
// sentences of a story script and the critic's numbered corrections. Each item yields a value or
// nothing; a caller keeps what the items of one list yield.
#include "agents/agents.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "timeline/motion.hpp"
#include "timeline/transition.hpp"

namespace qb::agents {

namespace {

// The sounds the effect library has; the storyboard, shot-list and edit answers all pick from
// these, in this order.
constexpr std::array<std::string_view, 24> sfx_name_list = {
    "whoosh",         "whoosh_short", "whoosh_deep", "whoosh_double", "swish",         "impact",
    "impact_soft",    "impact_big",   "boom",        "boom_bass",     "sub_drop",      "riser",
    "tick",           "click",        "pop",         "swoosh_up",     "glitch",        "glitch_digital",
    "camera_shutter", "typewriter",   "heartbeat",   "clock_ticking", "cash_register", "notification",
};

constexpr std::array<std::string_view, 8> visual_kinds = {
    "real_footage", "archive_photo", "portrait", "map", "number", "quote_document", "timeline", "ai_image",
};

constexpr std::string_view default_visual = "ai_image";

constexpr std::array<std::string_view, 8> camera_moves = {"static",   "slowPushIn", "slowPullOut", "panLeft",
                                                          "panRight", "panUp",      "panDown",     "punchIn"};

constexpr std::size_t transition_kind_count = 22;

}  // namespace

std::span<const std::string_view> transition_names() {
    // The timeline's own spelling of every kind, so that an offered name always converts back;
    // made at the first call, after every table it reads.
    static const std::array<std::string_view, transition_kind_count> names = [] {
        std::array<std::string_view, transition_kind_count> list{};
        for (std::size_t i = 0; i < list.size(); ++i)
            list[i] = timeline::transition_kind_name(static_cast<timeline::TransitionKind>(i));
        return list;
    }();
    return names;
}

std::span<const std::string_view> camera_move_names() { return camera_moves; }

std::span<const std::string_view> sfx_names() { return sfx_name_list; }

bool is_known_sfx_name(std::string_view name) {
    return std::find(sfx_name_list.begin(), sfx_name_list.end(), name) != sfx_name_list.end();
}

bool is_known_effect_name(std::string_view name) {
    // The timeline's own names, so that a kept name always reads as an effect there.
    return json::enum_from_name<timeline::EffectKind>(name).has_value();
}

std::vector<std::string> keep_known_names(const nlohmann::json& list, bool (*known)(std::string_view),
                                          std::size_t limit) {
    std::vector<std::string> kept;
    if (!list.is_array()) return kept;
    for (const auto& item : list) {
        if (kept.size() >= limit) break;
        if (!item.is_string()) continue;
        const auto& name = item.get_ref<const std::string&>();
        if (known(name)) kept.push_back(name);
    }
    return kept;
}

std::span<const std::string_view> beat_visual_kinds() { return visual_kinds; }

std::optional<production::ScriptBeat> read_story_beat(const nlohmann::json& item) {
    auto text = text_member(item, "text");
    if (!text) return std::nullopt;
    production::ScriptBeat beat;
    for (auto word : base::split_white(*text)) {
        if (!beat.text.empty()) beat.text.push_back(' ');
        beat.text.append(word);
    }
    if (beat.text.empty()) return std::nullopt;
    beat.see = std::string(base::trim(text_member(item, "see").value_or("")));
    auto visual = text_member(item, "visual").value_or(default_visual);
    bool allowed = std::find(visual_kinds.begin(), visual_kinds.end(), visual) != visual_kinds.end();
    beat.visual = std::string(allowed ? visual : default_visual);
    return beat;
}

std::vector<production::ScriptBeat> read_story_beats(const nlohmann::json& list) {
    std::vector<production::ScriptBeat> beats;
    if (!list.is_array()) return beats;
    for (const auto& item : list)
        if (auto beat = read_story_beat(item)) beats.push_back(std::move(*beat));
    return beats;
}

std::optional<NumberedCorrection> read_numbered_correction(const nlohmann::json& item) {
    if (!item.is_object()) return std::nullopt;
    auto n = item.find("n");
    // Only an integer token: 2.5, 2.0 and -1 are no sentence numbers.
    if (n == item.end() || !n->is_number_integer()) return std::nullopt;
    std::uint64_t number = 0;
    if (n->is_number_unsigned()) {
        number = n->get<std::uint64_t>();
    } else if (auto signed_number = n->get<std::int64_t>(); signed_number > 0) {
        number = static_cast<std::uint64_t>(signed_number);
    }
    if (number == 0) return std::nullopt;
    auto text = base::trim(text_member(item, "text").value_or(""));
    if (text.empty()) return std::nullopt;
    return NumberedCorrection{number, std::string(text)};
}

}  // namespace qb::agents
