// The nine video types a production can be made in: the catalogue the wizard shows, the options
// a type accepts with their validation and prompt lines, and the keyword guess of a type from
// the topic for productions whose type is `auto`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "json/json.hpp"

namespace qb::profiles {

// One choice of a select option: the value stored and the label shown.
struct OptionChoice {
    std::string value;
    std::string label;
    bool operator==(const OptionChoice&) const = default;
};
QB_JSON_RECORD(OptionChoice);

// The default of an option field: a text for text and select fields, a number for number fields.
// Written as a JSON string or number.
using OptionDefault = std::variant<std::string, double>;

}  // namespace qb::profiles

namespace qb::json {
// An option default reads from a JSON string or number and writes back the same kind.
template <>
struct Codec<profiles::OptionDefault> {
    static bool read(Reader& reader, const Node& node, profiles::OptionDefault& out);
    static void write(Writer& writer, const profiles::OptionDefault& value);
};
}  // namespace qb::json

namespace qb::profiles {

// One option field of a video type, stored under `key` in the settings' `videoTypeOptions`.
struct VideoTypeOption {
    std::string key;
    std::string label;
    // "text", "select" or "number".
    std::string kind;
    OptionDefault default_value;
    // Limits of a number field.
    std::optional<double> min;
    std::optional<double> max;
    // The choices of a select field.
    std::vector<OptionChoice> options;
    // Help text under a text or number field.
    std::optional<std::string> hint;
    bool operator==(const VideoTypeOption&) const = default;
};
QB_JSON_RECORD(VideoTypeOption);

// The video lengths that suit a type, in seconds.
struct DurationRange {
    double min = 0.0;
    double max = 0.0;
    double recommended = 0.0;
    bool operator==(const DurationRange&) const = default;
};
QB_JSON_RECORD(DurationRange);

// One entry of the catalogue.
struct VideoType {
    std::string id;
    std::string name;
    std::string tagline;
    std::string description;
    // Hint for the topic field, with an example topic.
    std::string input_hint;
    std::vector<VideoTypeOption> extra_fields;
    std::string default_style_id;
    // Three style ids, the first equal to `default_style_id`.
    std::vector<std::string> recommended_style_ids;
    DurationRange duration_range;
    // Key of the type's preview picture and clip; equal to `id`.
    std::string preview_key;
    bool operator==(const VideoType&) const = default;
};
QB_JSON_RECORD(VideoType);

// The catalogue, freshly built, in its fixed order (auto first).
std::vector<VideoType> video_type_catalogue();
// The body of the `list_video_types` command: the whole catalogue.
std::vector<VideoType> list_video_types();
// The answer of `list_video_types`: the JSON text of the catalogue, an array of the entries in
// catalogue order with their keys in declaration order.
Result<std::string> list_video_types_json();
// The entry whose id equals `id` byte for byte; the `explainer` entry for any other text.
VideoType find_video_type(std::string_view id);

// A text field: empty default, a hint, no limits or choices.
VideoTypeOption text_option(std::string key, std::string label, std::string hint);
// A select field whose default is the choice value `default_value`; no hint.
VideoTypeOption select_option(std::string key, std::string label, std::string default_value,
                              std::vector<OptionChoice> choices);
// A number field with its default, limits and hint.
VideoTypeOption number_option(std::string key, std::string label, double default_value, double min, double max,
                              std::string hint);
// A catalogue entry; its preview key is its id.
VideoType make_video_type(std::string id, std::string name, std::string tagline, std::string description,
                          std::string input_hint, std::vector<VideoTypeOption> extra_fields,
                          std::string default_style_id, std::array<std::string, 3> recommended_style_ids,
                          DurationRange duration_range);

// Checks a settings' `videoTypeOptions` object; the first violation's message, or none.
std::optional<std::string> validate_video_type_options(const nlohmann::json& options);

// The value of select option `key` when it is one of the field's choices, else its default
// (the empty text for a key that is no select field).
std::string chosen_select_value(const nlohmann::json& options, std::string_view key);

// The "VIDEO FORMAT" block for the script writer: the format line of the profile of
// `video_type` (already the effective type), then one line per option that shapes the script.
// The profiles sit below the production records, so the caller passes the settings'
// `videoType`, `durationSec`, `videoTypeOptions` and `topic` rather than the record.
std::string video_type_option_lines(std::string_view video_type, double duration_sec, const nlohmann::json& options,
                                    std::string_view topic = {});

// The number of list entries (`top_list`) or facts (`facts`) the script must have; 0 for other
// types. The option counts first, then a count the topic states, then the length's default.
std::uint32_t video_type_item_count(std::string_view video_type, double duration_sec, const nlohmann::json& options,
                                    std::string_view topic = {});

// Whether a graphic shows a top list's rank: a countdown card ("rankCountdown"), or a chapter
// title in its big number variant.
bool is_rank_card(std::string_view name, const nlohmann::json& props);

// The count a topic states: "Top 5 …", "top ten …", "7 reasons …", "The 5 tallest …"; none when
// the topic names no count at its start or after "top".
std::optional<std::uint32_t> topic_item_count(std::string_view topic);

// A rule-based guess of a production's type from its topic.
struct TypeGuess {
    // A concrete type id.
    std::string id;
    // One sentence for the production log.
    std::string reason;
    bool operator==(const TypeGuess&) const = default;
};

// Scores `prompt` against the types' keyword lists plus the `narrative` setting's bonus; the
// best type, ties going to the earlier type, or `explainer` when nothing matches.
TypeGuess guess_video_type_from_prompt(std::string_view prompt, std::string_view narrative);

}  // namespace qb::profiles
