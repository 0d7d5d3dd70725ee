/*
 * Builds the fixed catalogue of video types in memory and describes how its records turn into
 * JSON. The option helpers and `make_video_type` assemble entries from plain arguments, and
 * `video_type_catalogue` strings them together in display order. Listing and lookup both start
 * from a freshly built catalogue, so callers own what they receive and no state is shared between
 * calls. On the way to JSON, the field tables decide key names and omissions, while the
 * hand-written codec covers the one field that may be text or number.
 */
#include "profiles/video_types.hpp"

#include <utility>

#include <nlohmann/json.hpp>

namespace qb::json {

// The node is read as generic JSON first, because its kind decides which alternative of the
// variant to fill. `out` is assigned only on success, so a failed read leaves the caller's value
// as it was.
bool Codec<profiles::OptionDefault>::read(Reader& reader, const Node& node, profiles::OptionDefault& out) {
    nlohmann::json value;
    if (!Codec<nlohmann::json>::read(reader, node, value)) return false;
    if (value.is_string()) {
        out = value.get<std::string>();
        return true;
    }
    // True for integers as well as fractions, so a JSON `5` is stored as the double 5.0.
    if (value.is_number()) {
        out = value.get<double>();
        return true;
    }
    // Booleans, null, arrays and objects end up here.
    return fail_invalid_type(reader, node, "a string or a number");
}

// The variant has two alternatives, so a value that is not text must be the double. A third
// alternative would need its own branch here and in `read`, or `std::get<double>` would throw for
// it.
void Codec<profiles::OptionDefault>::write(Writer& writer, const profiles::OptionDefault& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        writer.string(*text);
    else
        writer.number(std::get<double>(value));
}

}  // namespace qb::json

namespace qb::profiles {

// The quoted names are the JSON keys. Renaming a C++ member leaves the JSON alone, while changing
// a quoted name changes what readers of the JSON find.
QB_JSON_RECORD(OptionChoice) {
    static constexpr json::Field fields[] = {
        json::field<&OptionChoice::value>("value"),
        json::field<&OptionChoice::label>("label"),
    };
    return {"OptionChoice", fields};
}

// Limits, choices and hints are left out where the kind of field has none.
QB_JSON_RECORD(VideoTypeOption) {
    // With the helpers below, `itemCount` is written with `min` 3, `max` 10 and a `hint` but no
    // `options`, while `order` is written with `options` and none of the other three. The key
    // `default` cannot match its member's name, since `default` is a C++ keyword.
    static constexpr json::Field fields[] = {
        json::field<&VideoTypeOption::key>("key"),
        json::field<&VideoTypeOption::label>("label"),
        json::field<&VideoTypeOption::kind>("kind"),
        json::field<&VideoTypeOption::default_value>("default"),
        json::field<&VideoTypeOption::min>("min").omit_if_none(),
        json::field<&VideoTypeOption::max>("max").omit_if_none(),
        json::field<&VideoTypeOption::options>("options").with_default().omit_if_empty(),
        json::field<&VideoTypeOption::hint>("hint").omit_if_none(),
    };
    return {"VideoTypeOption", fields};
}

// None of the three carries an omit rule, so a range is written whole even where a bound is zero.
QB_JSON_RECORD(DurationRange) {
    static constexpr json::Field fields[] = {
        json::field<&DurationRange::min>("min"),
        json::field<&DurationRange::max>("max"),
        json::field<&DurationRange::recommended>("recommended"),
    };
    return {"DurationRange", fields};
}

QB_JSON_RECORD(VideoType) {
    static constexpr json::Field fields[] = {
        json::field<&VideoType::id>("id"),
        json::field<&VideoType::name>("name"),
        json::field<&VideoType::tagline>("tagline"),
        json::field<&VideoType::description>("description"),
        json::field<&VideoType::input_hint>("inputHint"),
        json::field<&VideoType::extra_fields>("extraFields"),
        json::field<&VideoType::default_style_id>("defaultStyleId"),
        json::field<&VideoType::recommended_style_ids>("recommendedStyleIds"),
        json::field<&VideoType::duration_range>("durationRange"),
        json::field<&VideoType::preview_key>("previewKey"),
    };
    return {"VideoType", fields};
}

// Limits stay unset and the choice list stays empty, which is what makes the field table drop
// those keys.
VideoTypeOption text_option(std::string key, std::string label, std::string hint) {
    VideoTypeOption option;
    option.key = std::move(key);
    option.label = std::move(label);
    option.kind = "text";
    option.default_value = std::string();
    option.hint = std::move(hint);
    return option;
}

// `default_value` must be the `value` of one of `choices`, not its label: `order` passes
// "countdown", not "Countdown – winner last". The helper stores both without comparing them, so
// the caller keeps this rule.
VideoTypeOption select_option(std::string key, std::string label, std::string default_value,
                              std::vector<OptionChoice> choices) {
    VideoTypeOption option;
    option.key = std::move(key);
    option.label = std::move(label);
    option.kind = "select";
    option.default_value = std::move(default_value);
    option.options = std::move(choices);
    return option;
}

// The three doubles come in the order default, min, max, and swapped arguments would still
// compile. The catalogue keeps each default within its limits: 5 in 3 to 10, 5 in 3 to 8, and 1 in
// 1 to 5.
VideoTypeOption number_option(std::string key, std::string label, double default_value, double min, double max,
                              std::string hint) {
    VideoTypeOption option;
    option.key = std::move(key);
    option.label = std::move(label);
    option.kind = "number";
    // Assigning a double selects the number alternative, so the codec writes the default as a JSON
    // number rather than a string.
    option.default_value = default_value;
    option.min = min;
    option.max = max;
    option.hint = std::move(hint);
    return option;
}

// The array type caps the style ids at three when compiling. A shorter braced list would still
// compile and leave empty strings at the end, so callers must name all three.
VideoType make_video_type(std::string id, std::string name, std::string tagline, std::string description,
                          std::string input_hint, std::vector<VideoTypeOption> extra_fields,
                          std::string default_style_id, std::array<std::string, 3> recommended_style_ids,
                          DurationRange duration_range) {
    VideoType type;
    // Copied before `id` is moved from on the next line. In the other order the preview key would
    // be taken from a string whose content is no longer specified.
    type.preview_key = id;
    type.id = std::move(id);
    type.name = std::move(name);
    type.tagline = std::move(tagline);
    type.description = std::move(description);
    type.input_hint = std::move(input_hint);
    type.extra_fields = std::move(extra_fields);
    type.default_style_id = std::move(default_style_id);
    // The parameter is this function's own copy, so its strings can be moved out instead of
    // copied. Their order is kept, which matters because the first must equal the default style.
    type.recommended_style_ids.assign(std::make_move_iterator(recommended_style_ids.begin()),
                                      std::make_move_iterator(recommended_style_ids.end()));
    type.duration_range = duration_range;
    return type;
}

// The style ids below name built-in editing styles (the styles' tests check each against the
// style table).
std::vector<VideoType> video_type_catalogue() {
    std::vector<VideoType> types;
    // Matches the nine entries below. It only spares reallocations and sets no limit, so a tenth
    // entry would still be added correctly.
    types.reserve(9);
    // The last braces fill `DurationRange` in declaration order: at least 15 seconds, at most 120,
    // 45 recommended. The empty braces before the style id mean the type has no option fields.
    types.push_back(make_video_type(
        "auto", "Let AI decide", "AI picks the best format for your idea",
        "Describe your idea and the AI decides whether it becomes an explainer, documentary, top list, story, "
        "facts, mystery, motivation or news. You'll see the reason in the production log.",
        "What the video should be about – one sentence is enough, e.g. \"Why the Titanic sank\".", {}, "motion-pro",
        {"motion-pro", "documentary", "educational"}, {15.0, 120.0, 45.0}));
    // `find_video_type` falls back to this entry by its id. Renaming or removing it would make a
    // lookup of an unknown id abort the program.
    types.push_back(make_video_type(
        "explainer", "How it works", "Step-by-step explanation",
        "A clear explanation of one thing: a question, the principle in a few steps, a surprising detail and an "
        "\"aha\" at the end. Lots of animated diagrams and numbers.",
        "What should be explained, e.g. \"How GPS in your phone works\".", {}, "motion-pro",
        {"motion-pro", "educational", "bold-viral"}, {20.0, 90.0, 45.0}));
    // As in the other entries, the default style is repeated as the first recommended one. Nothing
    // in `make_video_type` checks this, so change both together.
    types.push_back(make_video_type(
        "documentary", "Modern documentary", "Real photos, maps, data and 3D graphics",
        "A true event or person told like a premium documentary series: real archival photos, a satellite map "
        "flight, numbers and comparisons in motion graphics and 3D, real documents – only a few AI shots. "
        "Serious, factual, with a strong hook.",
        "An event, person or era, e.g. \"The rescue of the Apollo 13 crew\".", {}, "documentary",
        {"documentary", "minimal-cinematic", "cinematic-story"}, {30.0, 120.0, 60.0}));
    // The hint of `itemCount` spells out the limits 3 to 10 as text, so it has to be edited
    // whenever the numbers beside it change.
    types.push_back(make_video_type(
        "top_list", "Top list", "Top 5 / Top 10 countdown",
        "A numbered countdown from last place to the winner. Each entry gets a big number, its own shot and one "
        "punchy fact; number one is the climax.",
        "What should be ranked, e.g. \"The most dangerous animals in Europe\".",
        {
            number_option("itemCount", "Number of entries", 5.0, 3.0, 10.0,
                          "How many places the list will have (3–10)."),
            select_option("order", "Order", "countdown",
                          {{"countdown", "Countdown – winner last"}, {"ranking", "Best first"}}),
            text_option("criterion", "Ranking criterion (optional)", "E.g. \"by number of victims\" or \"by speed\"."),
        },
        "countdown-pop", {"countdown-pop", "bold-viral", "motion-pro"}, {30.0, 120.0, 55.0}));
    types.push_back(make_video_type(
        "story", "Story (animated)", "An animated 3D world with little figures",
        "The story plays out in a handmade 3D world (diorama, low-poly, clay or paper) with expressive figures – "
        "mostly animated film shots, about a third motion graphics and maps. Playful, cinematic, with a strong "
        "hook.",
        "Which story, e.g. \"The pilot who landed without engines\".",
        {
            select_option("perspective", "Narrator", "third",
                          {{"third", "Narrator (third person)"}, {"first", "First person (\"it happened to me\")"}}),
        },
        "cinematic-story", {"cinematic-story", "minimal-cinematic", "documentary"}, {30.0, 120.0, 60.0}));
    // The limits 3 to 8 also appear twice here, as numbers and in the hint.
    types.push_back(make_video_type(
        "facts", "Facts", "Did you know…? Quick facts",
        "A series of surprising, verified facts on one topic. Each fact gets its own image and a number graphic; "
        "the best one comes last.",
        "A topic, e.g. \"Fascinating facts about the human brain\".",
        {
            number_option("factCount", "Number of facts", 5.0, 3.0, 8.0, "How many facts to include (3–8)."),
        },
        "bold-viral", {"bold-viral", "educational", "motion-pro"}, {20.0, 90.0, 40.0}));
    types.push_back(make_video_type(
        "mystery", "Mystery / true crime", "Suspense, dark tones, an open question",
        "A mystery or a real case: an unsettling detail at the start, evidence one piece at a time, theories and "
        "the question that remains. Dark atmosphere, slow push-ins.",
        "A mystery or case, e.g. \"The Dyatlov Pass incident\".",
        {
            select_option("ending", "Ending", "open",
                          {{"open", "Open – what remains unexplained"}, {"solved", "With an explanation / solution"}}),
        },
        "mystery", {"mystery", "minimal-cinematic", "documentary"}, {30.0, 120.0, 60.0}));
    // The author is optional simply because a text field's default is empty.
    types.push_back(make_video_type(
        "motivation", "Motivation / quotes", "Emotional, slower, bold typography",
        "Short powerful thoughts in big type over cinematic shots, emotional music building to the key line. "
        "Slower pace and more silence.",
        "A thought or topic, e.g. \"Discipline beats motivation\".",
        {
            text_option("quoteAuthor", "Quote author (optional)",
                        "If you want to build the video around a quote by a specific person."),
            select_option("tone", "Mood", "intense", {{"intense", "Intense, epic"}, {"calm", "Calm, kind"}}),
        },
        "motivation-bold", {"motivation-bold", "luxury", "minimal-cinematic"}, {15.0, 75.0, 35.0}));
    // The default period "week" is the second choice, so a default is tied to a choice's value and
    // not to its position.
    types.push_back(make_video_type(
        "news", "News summary", "A clean, factual news roundup",
        "A factual summary of a current event: what, when, where, who, the key numbers and what comes next. "
        "Clean graphics with headlines, maps and name tags, no dramatic effects.",
        "Which event or area, e.g. \"What happened in space exploration this week\".",
        {
            select_option("period", "Period", "week",
                          {{"today", "Last 24–48 h"}, {"week", "Last week"}, {"month", "Last month"}}),
            number_option("storyCount", "Number of stories", 1.0, 1.0, 5.0,
                          "1 = one event in detail, more = an overview."),
        },
        "news-clean", {"news-clean", "educational", "documentary"}, {20.0, 90.0, 45.0}));
    return types;
}

std::vector<VideoType> list_video_types() { return video_type_catalogue(); }

Result<std::string> list_video_types_json() { return json::write_compact(list_video_types()); }

// The comparison is exact, so "Explainer" with a capital or an empty id matches nothing and yields
// the `explainer` entry. A caller cannot tell this fallback from a real match by anything but the
// returned id.
VideoType find_video_type(std::string_view id) {
    // A local, non-const copy, so the match can be moved out and returned by value. Each call
    // builds the whole catalogue, which counts when looking up many ids in a loop.
    auto types = video_type_catalogue();
    for (auto& type : types)
        if (type.id == id) return std::move(type);
    // Reached only if the first loop moved nothing, as a move there returns at once. The entries
    // are therefore still intact.
    for (auto& type : types)
        if (type.id == "explainer") return std::move(type);
    // The catalogue always holds `explainer`; reaching here is a broken constant table.
    std::abort();
}

}  // namespace qb::profiles
