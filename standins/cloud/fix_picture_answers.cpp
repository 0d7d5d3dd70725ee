// The picture work of a repair in the stand-in. A request for one picture description is
// answered from its own original description and the reviewer's complaint: the description
// kept, with what must be visible instead of the fault written out positively. A request to
// judge a replacement is answered by looking at the two attached stills the way a strict editor
// who can only measure light would: each still is decoded by ffmpeg to grey levels, and the
// replacement counts as fixing a complaint about darkness only when it is clearly brighter, a
// complaint about blur only when it has clearly more contrast, and any other complaint when it
// is a different picture at all; it is readable when its subject can be made out (neither
// murky nor washed out, with some contrast). Against a complaint about light or focus it is
// better when it is readable and measures at least as well as the current still; against any
// other complaint (the picture shows the wrong thing, or a still repeated) a readable,
// different picture is the better shot, since a well-lit picture of the wrong thing is no use
// to the film.
#include "standin_internal.hpp"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

namespace qb::standin {

namespace {

constexpr std::string_view description_label = "Original picture description: ";
constexpr std::string_view complaint_label = "What the film's reviewer found wrong with the current picture: ";
constexpr std::string_view judged_label = "Reviewer's complaint about A: ";

const Json* schema_property(const Json& schema, std::string_view key) {
    const auto* properties = json_member(schema, "properties");
    return properties ? json_member(*properties, key) : nullptr;
}

bool property_type_is(const Json& schema, std::string_view key, std::string_view type) {
    const auto* property = schema_property(schema, key);
    const auto* t = property ? json_member(*property, "type") : nullptr;
    return t && t->is_string() && *t == type;
}

std::size_t property_count(const Json& schema) {
    const auto* properties = json_member(schema, "properties");
    return properties && properties->is_object() ? properties->size() : 0;
}

// The grey levels of a still: their mean and spread, 0 to 255.
struct Light {
    double mean = 0.0;
    double spread = 0.0;
};

std::optional<Light> measure(std::string_view data_url) {
    auto picture = decode_picture(data_url, 64);
    if (!picture) return std::nullopt;
    const auto& grey = picture->pixels;
    double sum = 0.0;
    for (unsigned char c : grey) sum += c;
    double mean = sum / static_cast<double>(grey.size());
    double squares = 0.0;
    for (unsigned char c : grey) squares += (c - mean) * (c - mean);
    return Light{mean, std::sqrt(squares / static_cast<double>(grey.size()))};
}

bool readable(const std::optional<Light>& light) {
    return light && light->mean >= 45.0 && light->mean <= 215.0 && light->spread >= 10.0;
}

// How well a still shows its subject: contrast, less the distance from a middle exposure.
double quality(const Light& light) { return light.spread - std::abs(light.mean - 128.0) / 4.0; }

// The texts and pictures of a judgement request, in the order the parts come.
struct JudgeParts {
    std::string complaint;
    std::vector<std::string> pictures;
};

JudgeParts judge_parts(const Json& body) {
    JudgeParts out;
    const auto* parts = json_member(body, "parts");
    if (!parts || !parts->is_array()) return out;
    for (const auto& part : *parts) {
        if (const auto* text = json_member(part, "text"); text && text->is_string()) {
            auto value = text->get<std::string>();
            if (value.starts_with(judged_label))
                out.complaint = std::string(text_between(value, judged_label, "\nPicture A"));
        } else if (const auto* url = json_member(part, "url"); url && url->is_string()) {
            out.pictures.push_back(url->get<std::string>());
        }
    }
    return out;
}

}  // namespace

std::optional<DecodedPicture> decode_picture(std::string_view data_url, int width, bool colour) {
    auto comma = data_url.find(";base64,");
    if (!data_url.starts_with("data:image/") || comma == std::string_view::npos || width <= 0) return std::nullopt;
    auto bytes = base::base64_decode(data_url.substr(comma + 8));
    auto ffmpeg = settings::cached_ffmpeg_path();
    if (!bytes || !ffmpeg) return std::nullopt;
    auto spec = ffmpeg::hidden_command(*ffmpeg);
    spec.argv.insert(spec.argv.end(), {"-v", "error", "-i", "pipe:0", "-vf",
                                       fmt::format("scale={}:-2,format={}", width, colour ? "rgb24" : "gray"),
                                       "-frames:v", "1", "-f", "rawvideo", "-"});
    spec.stdin_data = std::move(*bytes);
    auto out = platform::run_process(spec, std::chrono::seconds(30));
    if (!out || !out->exit.success() || out->stdout_text.empty()) return std::nullopt;
    const int channels = colour ? 3 : 1;
    const auto row = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    if (out->stdout_text.size() % row != 0) return std::nullopt;
    auto height = static_cast<int>(out->stdout_text.size() / row);
    return DecodedPicture{width, height, channels, std::move(out->stdout_text)};
}

bool is_picture_prompt_schema(const Json& schema) {
    return property_count(schema) == 1 && property_type_is(schema, "prompt", "string");
}

Json picture_prompt_answer(const Json& body) {
    auto text = first_text_part(body);
    auto description = std::string(base::trim(text_between(text, description_label, "\n")));
    auto complaint_text = text_between(text, complaint_label, "\n");
    auto complaint = base::to_lower(complaint_text);
    // A picture of the wrong thing is described anew from the line it must show.
    if (auto line = text_between(complaint_text, "nothing to do with the line \"", "\""); !line.empty())
        description = fmt::format("A documentary photograph: {}", base::trim(line));
    while (description.ends_with('.')) description.pop_back();
    if (description.empty()) description = "The scene as the film shows it";

    std::vector<std::string_view> wanted;
    if (mentions(complaint, {"dark", "murky", "dim", "gloomy", "night", "unreadable", "underexposed"}))
        wanted.push_back("lit by warm, even daylight, every face, figure and key object clearly visible");
    if (mentions(complaint, {"clone", "identical", "same face", "alike", "copies", "copy of"}))
        wanted.push_back("each person different in age, build, face, hair and clothing colour, in varied poses");
    if (mentions(complaint, {"only one", "one or two", "too few", "few ", "group", "herd", "crowd", "flock", "a single",
                             "several"}))
        wanted.push_back(
            "a whole group of at least five separate, fully visible figures across the middle of the frame");
    if (mentions(complaint, {"blur", "soft", "out of focus"})) wanted.push_back("crisp, sharply focused detail");
    if (mentions(complaint, {"tiny", "too small", "far away", "distant"}))
        wanted.push_back("the main subject large in the frame, close to the camera");
    if (wanted.empty()) wanted.push_back("the main subject shown clearly in the centre of the frame");

    return Json{{"prompt", fmt::format("{}, {}. Natural colour, a crisp silhouette set apart from the background.",
                                       description, fmt::join(wanted, ", "))}};
}

bool is_picture_judgement_schema(const Json& schema) {
    return property_count(schema) == 4 && property_type_is(schema, "fixed", "boolean") &&
           property_type_is(schema, "readable", "boolean") && property_type_is(schema, "better", "boolean") &&
           property_type_is(schema, "why", "string");
}

Json picture_judgement_answer(const Json& body) {
    auto parts = judge_parts(body);
    auto complaint = base::to_lower(parts.complaint);
    if (parts.pictures.size() < 2)
        return Json{
            {"fixed", false}, {"readable", false}, {"better", false}, {"why", "Both pictures are needed to judge."}};
    auto a = measure(parts.pictures[0]);
    auto b = measure(parts.pictures[1]);
    if (!b) return Json{{"fixed", false}, {"readable", false}, {"better", false}, {"why", "Picture B cannot be seen."}};

    bool same = parts.pictures[0] == parts.pictures[1] ||
                (a && std::abs(a->mean - b->mean) < 1.0 && std::abs(a->spread - b->spread) < 1.0);
    bool fixed = false;
    bool about_light = true;
    std::string why;
    if (mentions(complaint, {"dark", "murky", "dim", "gloomy", "night", "unreadable", "underexposed"})) {
        fixed = !a || b->mean >= a->mean + 15.0;
        if (!fixed) why = "B is hardly brighter than A, so it is still too dark.";
    } else if (mentions(complaint, {"too bright", "overexposed", "washed out"})) {
        fixed = !a || b->mean <= a->mean - 15.0;
        if (!fixed) why = "B is as bright as A, so it still looks washed out.";
    } else if (mentions(complaint, {"blur", "soft", "out of focus", "flat"})) {
        fixed = !a || b->spread >= a->spread + 5.0;
        if (!fixed) why = "B is no crisper than A.";
    } else {
        about_light = false;
        fixed = !same;
        if (!fixed) why = "B is the same picture as A.";
    }
    bool is_readable = readable(b);
    bool better = is_readable && (about_light ? !a || quality(*b) >= quality(*a) : fixed);
    if (why.empty() && !is_readable) why = "B's main subject is hard to make out.";
    if (why.empty() && !better) why = "A is still the clearer shot.";
    if (why.empty())
        why = about_light ? "B fixes the complaint and shows its subject more clearly than A."
                          : "B is another picture that fixes the complaint, and its subject can be made out.";
    return Json{{"fixed", fixed && !same}, {"readable", is_readable}, {"better", better && !same}, {"why", why}};
}

}  // namespace qb::standin
