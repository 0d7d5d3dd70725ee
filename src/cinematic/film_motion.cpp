// The moving picture of a film shot: the plate's props from the shot plan and the style bible,
// trimmed by the catalogue entry; the component theme drawn from the bible's palette; and the
// detail cuts within a long scene onto its further pictures.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "cinematic/film_mode.hpp"
#include "profiles/tarn.hpp"

namespace qb::cinematic {

namespace {

// Whole words of a shot brief that name a person or a thin upright thing: the depth effect is
// kept low so that they do not warp.
constexpr std::array<std::string_view, 35> thin_subject_words = {
    "man",    "men",     "woman", "women",      "person",      "people",     "figure",  "figures", "crowd",
    "boy",    "girl",    "child", "children",   "soldier",     "soldiers",   "worker",  "workers", "herder",
    "sailor", "sailors", "rider", "silhouette", "silhouettes", "expedition", "members", "family",  "hunter",
    "monk",   "priest",  "pole",  "poles",      "trunks",      "mast",       "masts",   "branches"};

// Starting value of the `intensity` prop, replaced by the lower constant below as soon as one word
// of the shot brief matches the list above.
constexpr double plate_intensity = 0.85;
constexpr double thin_subject_intensity = 0.6;

// JSON has no NaN or infinity, and the library writes such numbers as null; converting here keeps
// the value in memory equal to the one that gets written.
nlohmann::json finite_or_null(double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

// props → properties of an entry, when both are objects.
const nlohmann::json* declared_props(const nlohmann::json& entry) {
    if (!entry.is_object()) return nullptr;
    auto props = entry.find("props");
    if (props == entry.end() || !props->is_object()) return nullptr;
    auto properties = props->find("properties");
    if (properties == props->end() || !properties->is_object()) return nullptr;
    // The result points into `entry`, so the entry has to outlive it.
    return &*properties;
}

// The member `key` of an object, or null.
const nlohmann::json* member_of(const nlohmann::json* object, std::string_view key) {
    // A null object is passed through as null, which lets callers nest lookups such as fx, items,
    // enum and test just the last result.
    if (object == nullptr || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

// An empty list holds nothing, so an empty enum rejects whatever it is asked about. Callers check
// beforehand that the list is an array.
bool list_holds(const nlohmann::json& list, const nlohmann::json& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// `scale` is the number of steps per unit: 100 keeps two decimals, 1000 keeps three. Halves round
// away from zero.
double round_to(double value, double scale) { return std::round(value * scale) / scale; }

}  // namespace

const nlohmann::json* find_catalog_entry(std::span<const json::Any> catalogue, std::string_view name) {
    for (const auto& component : catalogue) {
        const auto& value = component.get();
        if (!value.is_object()) continue;
        auto it = value.find("name");
        // The string test has to come first, because `get_ref` throws when the value has another
        // type.
        if (it != value.end() && it->is_string() && it->get_ref<const std::string&>() == name) return &value;
    }
    return nullptr;
}

// ---------------------------------------------------------------- motion and effects

nlohmann::json plan_motion_and_fx(const nlohmann::json& plate_entry, const production::StoryScene& scene,
                                  const StyleBible& bible, bool first_scene) {
    // A scene without a shot plan takes the same path with the defaults of `CineShot`.
    const production::CineShot plan = scene.cine.value_or(production::CineShot{});
    nlohmann::json props = nlohmann::json::object();
    props["image"] = scene.asset ? scene.asset->path : std::string();
    props["move"] = plan.move;
    props["focus"] = {{"x", finite_or_null(plan.focus_x)}, {"y", finite_or_null(plan.focus_y)}};
    props["fx"] = bible.fx;
    props["grade"] = bible.grade;
    props["reveal"] = first_scene ? "focus" : "none";
    props["depthMode"] = "soft";
    double intensity = plate_intensity;
    // Both sides are lower case and compared as whole words, so "Soldier at the gate" gives 0.6
    // while "postman" does not match "man".
    for (const auto& word : base::alphanumeric_words(base::to_lower(plan.shot)))
        if (base::is_one_of(thin_subject_words, word)) {
            intensity = thin_subject_intensity;
            break;
        }
    props["intensity"] = intensity;

    const nlohmann::json* properties = declared_props(plate_entry);
    // An entry without readable declarations gets the full set of props, untrimmed and without the
    // overlay text.
    if (properties == nullptr) return props;
    // `erase` answers the next iterator, so the loop must not advance on its own after a removal.
    // Trimming comes before the enum checks below; each of those needs a declaration of its prop,
    // so none can bring back a key removed here.
    for (auto it = props.begin(); it != props.end();)
        it = properties->contains(it.key()) ? std::next(it) : props.erase(it);

    // Effects keep the bible's order, and those outside the enum are dropped, possibly down to an
    // empty list. Without an enum the whole list stays.
    if (const auto* allowed = member_of(member_of(member_of(properties, "fx"), "items"), "enum");
        allowed && allowed->is_array()) {
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& effect : bible.fx)
            if (list_holds(*allowed, nlohmann::json(effect))) kept.push_back(effect);
        props["fx"] = std::move(kept);
    }
    // A move the entry does not offer is replaced by the first one it lists, or by "push-in" when
    // the enum is empty.
    if (const auto* moves = member_of(member_of(properties, "move"), "enum"); moves && moves->is_array()) {
        if (!list_holds(*moves, nlohmann::json(plan.move)))
            props["move"] = moves->empty() ? nlohmann::json("push-in") : moves->front();
    }
    // Unlike the move, a grade outside the enum has no substitute: the prop is removed.
    if (const auto* grades = member_of(member_of(properties, "grade"), "enum"); grades && grades->is_array()) {
        if (!list_holds(*grades, nlohmann::json(bible.grade))) props.erase("grade");
    }

    // A "name" overlay becomes the title with its sub text as kicker; any other kind goes into the
    // kicker and its sub text is not used. These props are added after the trimming, so each one
    // checks its own declaration.
    if (!plan.overlay_text.empty()) {
        const char* target = plan.overlay_kind == "name" ? "title" : "kicker";
        const auto* declared = member_of(properties, target);
        const auto* type = member_of(declared, "type");
        // The declared type must be exactly the text "string"; a list of types does not match.
        if (declared && declared->is_object() && type && *type == "string") {
            props[target] = plan.overlay_text;
            if (std::string_view(target) == "title" && !plan.overlay_sub.empty() && properties->contains("kicker"))
                props["kicker"] = plan.overlay_sub;
            if (properties->contains("titlePos")) props["titlePos"] = "upper";
        }
    }
    return props;
}

// ---------------------------------------------------------------- theme

std::optional<Rgb> parse_hex_rgb(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Nothing left after the prefixes, as with "#" or "+" alone, is no colour.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = base::hex_digit_value(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Testing after every digit stops the value long before 64 bits could overflow, while any
        // number of leading zeros stays acceptable.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    // The channels are the low 24 bits; with eight digits the top byte is ignored, so "FF102030"
    // reads as 0x10, 0x20, 0x30.
    auto channel = [&](int shift) { return static_cast<double>((value >> shift) & 0xFFu) / 255.0; };
    return Rgb{channel(16), channel(8), channel(0)};
}

std::vector<ColorStats> palette_color_stats(std::span<const std::string> palette) {
    std::vector<ColorStats> out;
    for (const auto& text : palette) {
        auto rgb = parse_hex_rgb(text);
        // Unparsable texts are skipped, so positions in the result need not match positions in the
        // palette.
        if (!rgb) continue;
        double high = std::max({rgb->r, rgb->g, rgb->b});
        double low = std::min({rgb->r, rgb->g, rgb->b});
        // The three weights add up to 1, so a grey has its channel value as luminance. Saturation
        // is the spread relative to the brightest channel, and 0 for black, which avoids a
        // division by zero. "#FF0000" gives 0.2126 and 1.
        out.push_back(ColorStats{text, 0.2126 * rgb->r + 0.7152 * rgb->g + 0.0722 * rgb->b,
                                 high > 0 ? (high - low) / high : 0.0});
    }
    return out;
}

// `luminance` is taken from the caller and not recomputed, so it must belong to `color`. When no
// shift is needed the colour is still rewritten: "#abc" comes back as "#000ABC".
std::string shift_to_luminance(std::string_view color, double luminance, double target, bool darken) {
    auto rgb = parse_hex_rgb(color);
    if (!rgb) return std::string(color);
    std::array<double, 3> channels = {rgb->r, rgb->g, rgb->b};
    if (darken && luminance > target) {
        // Scaling all channels by one factor scales the luminance equally and keeps their ratios.
        // "#808080" darkened to 0.14 becomes "#242424", as 0.14 x 255 rounds to 36.
        for (auto& c : channels) c *= target / std::max(luminance, 0.000001);
    } else if (!darken && luminance < target) {
        // Lightening blends towards white by the share of the remaining distance, so no channel
        // passes 1. "#808080" lifted to 0.86 becomes "#DBDBDB". The lower bound on the divisor
        // covers a luminance close to 1.
        double g = (target - luminance) / std::max(1 - luminance, 0.000001);
        for (auto& c : channels) c = c + (1 - c) * g;
    }
    std::string out = "#";
    for (double c : channels)
        out += fmt::format("{:02X}", static_cast<int>(std::clamp(std::round(c * 255), 0.0, 255.0)));
    return out;
}

nlohmann::json component_theme(const StyleBible& bible) {
    // This first call only asks whether the graphics language has a theme of its own; the theme is
    // fetched again below once the accent is known.
    if (profiles::profile_palette_theme(bible.graphics_lang, std::nullopt)) {
        std::optional<std::string> accent;
        double best = -1;
        for (const auto& text : bible.palette_hex) {
            auto rgb = parse_hex_rgb(text);
            if (!rgb) continue;
            double high = std::max({rgb->r, rgb->g, rgb->b});
            double low = std::min({rgb->r, rgb->g, rgb->b});
            if (!(high > 0)) continue;
            double saturation = (high - low) / high;
            // The accent must be saturated and neither very dark nor at full brightness: "#C04020"
            // passes with saturation 0.83 and brightness 0.75, "#FF0000" fails on brightness 1. On
            // equal saturation the later colour wins; with no match the accent stays empty.
            if (saturation >= 0.5 && high >= 0.25 && high <= 0.95 && saturation >= best) {
                best = saturation;
                accent = text;
            }
        }
        auto theme = profiles::profile_palette_theme(bible.graphics_lang, accent);
        return theme ? theme->get() : nlohmann::json::object();
    }

    std::string font = "serif";
    // Any title font other than these two falls back to "serif".
    if (bible.title_font == "sans" || bible.title_font == "typewriter") font = bible.title_font;
    auto stats = palette_color_stats(bible.palette_hex);
    if (stats.size() < 2) return {{"font", font}};
    std::size_t darkest = 0;
    std::size_t lightest = 0;
    for (std::size_t i = 0; i < stats.size(); ++i) {
        // The strict comparison keeps the first darkest colour and the other one takes the last
        // lightest, so two colours of equal luminance still give two different entries.
        if (stats[i].luminance < stats[darkest].luminance) darkest = i;
        if (stats[i].luminance >= stats[lightest].luminance) lightest = i;
    }
    // The background is only ever darkened and the ink only lightened; colours already beyond 0.14
    // or 0.86 keep their value.
    std::string bg = shift_to_luminance(stats[darkest].text, stats[darkest].luminance, 0.14, true);
    std::string ink = shift_to_luminance(stats[lightest].text, stats[lightest].luminance, 0.86, false);
    std::vector<ColorStats> others;
    // Comparing the texts rather than the positions also drops repeats of the two chosen colours.
    for (const auto& entry : stats)
        if (entry.text != stats[darkest].text && entry.text != stats[lightest].text) others.push_back(entry);
    // A stable sort keeps palette order among equally saturated colours.
    std::stable_sort(others.begin(), others.end(),
                     [](const auto& a, const auto& b) { return a.saturation > b.saturation; });
    // Short palettes reuse colours: with two the accents equal the ink, with three both accents
    // are the same.
    std::string accent = others.empty() ? ink : others[0].text;
    std::string accent2 = others.size() >= 2 ? others[1].text : accent;
    return {{"bg", bg}, {"ink", ink}, {"accent", accent}, {"accent2", accent2}, {"paper", ink}, {"font", font}};
}

void apply_theme_props(nlohmann::json& props, const StyleBible& bible) {
    if (props.is_null()) props = nlohmann::json::object();
    // Props that are neither null nor an object are left untouched.
    if (!props.is_object()) return;
    if (props.contains("actors") && props.contains("events")) {
        std::string_view style = "tarn";
        if (bible.medium == "clay3d")
            style = "clay";
        else if (bible.medium == "digitalDoc")
            style = "miniature";
        else if (bible.medium == "nightNeon")
            style = "night-fire";
        else if (bible.medium == "engraving" || bible.medium == "oilPainting" || bible.medium == "papercraft3d")
            style = "paper";
        // This replaces a style already planned; a medium not named above gets "tarn".
        props["style"] = style;
    }
    props["__theme"] = component_theme(bible);
    props["__lang"] = bible.graphics_lang;
    props["__look"] = bible.graphics_look;
    props["__palette"] = bible.palette_hex;
    props["__font"] = bible.title_font;
    props["__medium"] = bible.medium;
    props["__grade"] = bible.grade;
}

// ---------------------------------------------------------------- detail cuts

bool is_plain_picture_file(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    // `symlink_status` does not follow links, so a link reports its own type and fails the test,
    // as do folders and missing files.
    auto status = std::filesystem::symlink_status(path, ec);
    return !ec && status.type() == std::filesystem::file_type::regular;
}

std::vector<production::SceneAsset> usable_extra_pictures(std::span<const production::SceneAsset> extras) {
    std::vector<production::SceneAsset> out;
    for (const auto& asset : extras) {
        // The run ends at the first unusable entry instead of skipping it: still, video, still
        // yields one picture.
        if (asset.candidate.kind != "image" || !is_plain_picture_file(asset.path)) break;
        out.push_back(asset);
    }
    return out;
}

std::size_t detail_shot_count(double length, double max_hold_sec, std::size_t usable) {
    // Written as a negation so that a NaN length also gives one shot. With a hold of 6 s, up to
    // 6.25 s stays one shot, up to 12.5 s makes two and anything longer three, if there are
    // pictures enough.
    if (!(length > max_hold_sec + 0.25)) return 1;
    std::size_t shots = length > 2 * max_hold_sec + 0.5 ? 3 : 2;
    return std::min(shots, usable + 1);
}

std::vector<double> detail_cut_times(double min_shot, double length, std::size_t shots,
                                     std::span<const double> word_starts) {
    std::vector<double> cuts;
    if (shots < 2 || length < 2 * min_shot) return cuts;
    // The first shot weighs 1.25 and the others 1, so the opening picture holds longer. For 12 s
    // and three shots the total is 3.25 and the targets are 4.615 and 8.308.
    const double total = 1.25 + static_cast<double>(shots - 1);
    double sum = 0;
    double previous = 0;
    for (std::size_t k = 0; k + 1 < shots; ++k) {
        const double lo = previous + min_shot;
        const double hi = length - min_shot;
        // Once no room is left for another full shot the loop stops, so there may be fewer cuts
        // than asked for.
        if (lo > hi) break;
        sum += k == 0 ? 1.25 : 1.0;
        const double target = length * sum / total;
        std::optional<double> best;
        for (double start : word_starts) {
            double candidate = start - 0.1;
            if (candidate < lo || candidate > hi) continue;
            // On equal distance the earlier word in the list stays.
            if (!best || std::abs(candidate - target) < std::abs(*best - target)) best = candidate;
        }
        // Continuing the 12 s example with a minimum of 2 s: a word at 5.0 offers 4.9, which is
        // near enough to 4.615 and becomes the cut. If no word is near the second target, 8.308
        // itself is used, clamped to the window from 6.9 to 10.
        double cut = best && std::abs(*best - target) <= 0.9 ? *best : std::min(std::max(target, lo), hi);
        cut = round_to(cut, 1000);
        cuts.push_back(cut);
        // The next window is measured from the rounded cut, the value that is really stored.
        previous = cut;
    }
    return cuts;
}

// Reads image, move, focus and intensity back from `props`, so it has to run after
// `plan_motion_and_fx` has filled them. On each early return `props` stays unchanged.
std::size_t plan_detail_cuts(const nlohmann::json& plate_entry, const production::StoryScene& scene, double length,
                             const profiles::VideoTypeDirection& format, nlohmann::json& props) {
    const nlohmann::json* properties = declared_props(plate_entry);
    const auto* shots_decl = member_of(properties, "shots");
    if (shots_decl == nullptr || !shots_decl->is_object() || !props.is_object()) return 0;
    auto pictures = usable_extra_pictures(scene.extra_assets);
    // The count is capped at the pictures plus one, and there is at most one cut fewer than shots,
    // which keeps `pictures[i]` below in range.
    const std::size_t shots = detail_shot_count(length, format.max_picture_sec, pictures.size());
    if (shots < 2) return 0;
    std::vector<double> starts;
    // Without a voice there are no word starts, and the cuts fall on their weighted targets.
    if (scene.voice)
        for (const auto& word : scene.voice->words) starts.push_back(word.start);
    auto cuts = detail_cut_times(format.min_speech_sec, length, shots, starts);
    if (cuts.empty()) return 0;

    const auto* moves = member_of(member_of(properties, "move"), "enum");
    auto allowed = [&](std::string_view move) {
        // Without an enum every move counts as allowed.
        return moves == nullptr || !moves->is_array() || list_holds(*moves, nlohmann::json(move));
    };
    auto move_it = props.find("move");
    // The move and the intensity may have been trimmed away, hence the fallbacks "push-in" and
    // 0.8.
    std::string base_move = move_it != props.end() && move_it->is_string() ? move_it->get<std::string>() : "push-in";
    auto intensity_it = props.find("intensity");
    double base_intensity =
        intensity_it != props.end() && intensity_it->is_number() ? intensity_it->get<double>() : 0.8;

    nlohmann::json list = nlohmann::json::array();
    // The first shot repeats the plate's own values from time 0, with null for props that were
    // trimmed.
    list.push_back({{"image", props.value("image", nlohmann::json(nullptr))},
                    {"at", 0.0},
                    {"move", base_move},
                    {"focus", props.value("focus", nlohmann::json(nullptr))},
                    {"intensity", finite_or_null(base_intensity)}});
    std::string previous = base_move;
    static constexpr std::array<std::string_view, 5> cut_moves = {"push-in", "truck-right", "orbit-slight",
                                                                  "truck-left", "pull-out"};
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        std::string move = "push-in";
        // Takes the first allowed move that differs from the previous shot's. With all moves
        // allowed and a "push-in" start, the cuts get "truck-right" and then "push-in" again. If
        // none qualifies, "push-in" stays.
        for (auto candidate : cut_moves)
            if (allowed(candidate) && candidate != previous) {
                move = std::string(candidate);
                break;
            }
        // Cuts use a fixed focus near the centre, since the planned focus goes with the first
        // picture, and a weaker effect: 0.85 becomes 0.72 and 0.6 becomes 0.51. Each is derived
        // from the base, so the reduction does not build up from cut to cut.
        list.push_back({{"image", pictures[i].path},
                        {"at", cuts[i]},
                        {"move", move},
                        {"focus", {{"x", 0.5}, {"y", 0.46}}},
                        {"intensity", finite_or_null(round_to(base_intensity * 0.85, 100))}});
        previous = move;
    }
    props["shots"] = std::move(list);
    return cuts.size();
}

}  // namespace qb::cinematic
