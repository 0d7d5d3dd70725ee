// The two vision reviews in the stand-in, answered by looking at the attached pictures the way an
// editor who can only measure light would. The check of the stills before the edit decodes every
// "[id]" still that follows its text part: one that is blank (hardly any contrast) or the same
// picture as an earlier still is flagged with a corrected brief drawn from its scene line. The
// review of the finished video reads the contact sheet (one frame every 1.5 s, eight to a row)
// against the planned scene lines: a scene whose frames are blank or repeat another scene's
// picture, a scene planned past the end the sheet shows, and a picture whose description shares
// no concrete word with its line are problems, each with a fix the studio can carry out.
#include "standin_internal.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::standin {

namespace {

// One "[id]" text part of a request and the picture part right after it (empty when none).
struct StillPart {
    std::string id;
    std::string url;
};

// The "[id]" text parts, in request order, each with the picture that follows it.
std::vector<StillPart> still_parts(const Json& body) {
    std::vector<StillPart> stills;
    const auto* parts = json_member(body, "parts");
    if (!parts || !parts->is_array()) return stills;
    for (const auto& part : *parts) {
        if (const auto* url = json_member(part, "url"); url && url->is_string()) {
            if (!stills.empty() && stills.back().url.empty()) stills.back().url = url->get<std::string>();
            continue;
        }
        const auto* text = json_member(part, "text");
        if (!text || !text->is_string()) continue;
        const auto& value = text->get_ref<const std::string&>();
        if (value.size() > 2 && value.front() == '[' && value.back() == ']' &&
            value.find_first_of("[]\n", 1) == value.size() - 1)
            stills.push_back({value.substr(1, value.size() - 2), {}});
    }
    return stills;
}

// Below this spread of levels (in its most varied colour) a picture shows nothing: one flat
// colour, black or grey.
constexpr double blank_spread = 6.0;
// Two pictures whose colours differ by less than this on average are the same picture.
constexpr double same_picture_difference = 6.0;

// The levels of a rectangle of a picture: the mean of all its values and the spread of the
// colour that varies most.
struct Levels {
    double mean = 0.0;
    double spread = 0.0;
};

Levels levels_of(const DecodedPicture& picture, int x, int y, int w, int h) {
    std::array<double, 3> sum{};
    std::array<double, 3> squares{};
    double count = 0.0;
    const int channels = picture.channels;
    for (int row = y; row < y + h && row < picture.height; ++row)
        for (int col = x; col < x + w && col < picture.width; ++col) {
            const auto at = (static_cast<std::size_t>(row) * picture.width + col) * channels;
            for (int c = 0; c < channels; ++c) {
                double v = static_cast<unsigned char>(picture.pixels[at + c]);
                sum[c] += v;
                squares[c] += v * v;
            }
            count += 1.0;
        }
    if (count == 0.0) return {};
    Levels out;
    for (int c = 0; c < channels; ++c) {
        double mean = sum[c] / count;
        out.mean += mean / channels;
        out.spread = std::max(out.spread, std::sqrt(std::max(0.0, squares[c] / count - mean * mean)));
    }
    return out;
}

// The mean difference of the values of two rectangles of the same size and channels.
double difference(const DecodedPicture& a, int ax, int ay, const DecodedPicture& b, int bx, int by, int w, int h) {
    double sum = 0.0;
    double count = 0.0;
    const int channels = std::min(a.channels, b.channels);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            if (ay + row >= a.height || by + row >= b.height || ax + col >= a.width || bx + col >= b.width) continue;
            const auto at_a = (static_cast<std::size_t>(ay + row) * a.width + ax + col) * a.channels;
            const auto at_b = (static_cast<std::size_t>(by + row) * b.width + bx + col) * b.channels;
            for (int c = 0; c < channels; ++c) {
                int va = static_cast<unsigned char>(a.pixels[at_a + c]);
                int vb = static_cast<unsigned char>(b.pixels[at_b + c]);
                sum += std::abs(va - vb);
                count += 1.0;
            }
        }
    return count == 0.0 ? 255.0 : sum / count;
}

}  // namespace

bool is_coherence_review_schema(const Json& schema) {
    if (!has_exactly_properties(schema, {"score", "verdict", "scenes"})) return false;
    const auto* items = json_member(json_member(schema, "properties")->at("scenes"), "items");
    return items && has_exactly_properties(*items, {"sceneId", "ok", "problem", "fix"});
}

bool is_video_review_schema(const Json& schema) {
    return has_exactly_properties(schema, {"score", "verdict", "problems", "fixes"});
}

namespace {

// One planned scene of a review request: `[id] "narration" → WHAT: brief (a–b s) · graphics: …`.
struct PlannedScene {
    std::string id;
    std::string narration;
    std::string kind;   // "FILM SHOT", "AI ILLUSTRATION …", "REAL FOOTAGE (…)", "GRAPHIC …", …
    std::string brief;  // what the picture shows, as the plan describes it
    // What the plan asked a real picture to show for its line, when it names it apart from what
    // the check saw in the picture.
    std::string must_show;
    std::string window;                                // "a–b s", or empty
    std::optional<std::pair<double, double>> seconds;  // the window as numbers
    std::vector<std::string> graphics;                 // the component names the line lists
};

std::optional<std::pair<double, double>> window_seconds(std::string_view window) {
    constexpr std::string_view dash = "\u2013";
    auto at = window.find(dash);
    if (at == std::string_view::npos) return std::nullopt;
    double a = 0.0;
    double b = 0.0;
    auto first = window.substr(0, at);
    auto second = window.substr(at + dash.size());
    if (std::from_chars(first.data(), first.data() + first.size(), a).ec != std::errc() ||
        std::from_chars(second.data(), second.data() + second.size(), b).ec != std::errc())
        return std::nullopt;
    return std::pair{a, b};
}

std::vector<PlannedScene> planned_scenes(std::string_view text) {
    constexpr std::string_view arrow = "\" \u2192 ";
    std::vector<PlannedScene> scenes;
    for (auto line : text_lines(text)) {
        if (!line.starts_with("[")) continue;
        auto id_end = line.find("] \"");
        auto arrow_at = line.find(arrow);
        if (id_end == std::string_view::npos || arrow_at == std::string_view::npos || arrow_at < id_end) continue;
        PlannedScene scene;
        scene.id = std::string(line.substr(1, id_end - 1));
        scene.narration = std::string(line.substr(id_end + 3, arrow_at - id_end - 3));
        auto what = line.substr(arrow_at + arrow.size());
        if (auto graphics = what.find(" \u00b7 graphics: "); graphics != std::string_view::npos) {
            auto names = what.substr(graphics + std::string_view(" \u00b7 graphics: ").size());
            for (std::size_t start = 0; start < names.size();) {
                auto end = names.find(", ", start);
                auto name = names.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
                scene.graphics.emplace_back(name.substr(0, name.find(' ')));
                if (end == std::string_view::npos) break;
                start = end + 2;
            }
            what = what.substr(0, graphics);
        }
        if (what.ends_with(" s)")) {
            auto open = what.rfind(" (");
            if (open != std::string_view::npos) {
                scene.window = std::string(what.substr(open + 2, what.size() - open - 3));
                scene.seconds = window_seconds(scene.window);
                what = what.substr(0, open);
            }
        }
        // A real picture is judged by what the check saw in it; any other by its description.
        constexpr std::string_view saw_text = " \u2013 the check saw: ";
        auto saw = what.find(saw_text);
        auto colon = what.find(": ");
        if (saw != std::string_view::npos) {
            scene.kind = std::string(what.substr(0, what.find(" \u2013 ")));
            scene.brief = std::string(what.substr(saw + saw_text.size()));
            constexpr std::string_view must_text = " \u2013 must show: ";
            if (auto must = what.find(must_text); must != std::string_view::npos && must < saw)
                scene.must_show = std::string(what.substr(must + must_text.size(), saw - must - must_text.size()));
        } else if (colon != std::string_view::npos) {
            scene.kind = std::string(what.substr(0, colon));
            scene.brief = std::string(what.substr(colon + 2));
        } else {
            scene.kind = std::string(what);
        }
        scenes.push_back(std::move(scene));
    }
    return scenes;
}

bool shares_a_word(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(),
                       [&](const std::string& w) { return std::find(b.begin(), b.end(), w) != b.end(); });
}

// The first words of a line that a camera can show, joined for a picture description.
std::string subject_of(std::string_view narration, std::size_t count) {
    auto words = filmable_words(narration);
    std::string subject;
    for (std::size_t k = 0; k < words.size() && k < count; ++k) subject += (k ? ", " : "") + words[k];
    return subject.empty() ? std::string("the scene the line describes") : subject;
}

std::string picture_of_line(std::string_view narration) {
    return fmt::format("A documentary photograph of {}, natural light, medium shot, in the film's look, no text",
                       subject_of(narration, 5));
}

const PlannedScene* scene_with_id(const std::vector<PlannedScene>& scenes, std::string_view id) {
    auto it = std::find_if(scenes.begin(), scenes.end(), [&](const PlannedScene& s) { return s.id == id; });
    return it == scenes.end() ? nullptr : &*it;
}

// The cells of a contact sheet: eight to a row, five rows, one frame every 1.5 s.
constexpr int sheet_columns = 8;
constexpr int sheet_rows = 5;
constexpr double sheet_step_sec = 1.5;
// A cell shows a frame of its 1.5 s slot, taken here as the slot's middle; frames this close to a
// scene's cut may be of its neighbour, or of the transition between them.
constexpr double slot_end_sec = 0.75;
constexpr double cut_margin_sec = 0.5;

struct SheetCell {
    double at = 0.0;
    int x = 0;
    int y = 0;
    bool blank = false;
};

}  // namespace

Json coherence_review_answer(const Json& body) {
    auto stills = still_parts(body);
    auto scenes = planned_scenes(first_text_part(body));
    std::vector<std::optional<DecodedPicture>> pictures;
    for (const auto& still : stills) pictures.push_back(decode_picture(still.url, 48, true));
    Json answers = Json::array();
    std::size_t flagged = 0;
    for (std::size_t i = 0; i < stills.size(); ++i) {
        std::string problem;
        const auto& picture = pictures[i];
        if (picture) {
            if (levels_of(*picture, 0, 0, picture->width, picture->height).spread < blank_spread) {
                problem = "The still is blank – one flat colour, nothing of the line can be seen.";
            } else {
                for (std::size_t j = 0; j < i && problem.empty(); ++j)
                    if (pictures[j] && pictures[j]->height == picture->height &&
                        difference(*pictures[j], 0, 0, *picture, 0, 0, picture->width, picture->height) <
                            same_picture_difference)
                        problem = fmt::format("The still is the same picture as the still of {}.", stills[j].id);
            }
        }
        std::string fix;
        if (!problem.empty()) {
            ++flagged;
            const auto* scene = scene_with_id(scenes, stills[i].id);
            auto narration = scene ? scene->narration : std::string();
            fix = fmt::format(
                "A cinematic film still of {} that shows exactly the line \"{}\", in the same world and "
                "style as the film, its own composition unlike the other scenes, soft natural light, "
                "no text",
                subject_of(narration, 4), base::first_scalars(narration, 160));
        }
        answers.push_back({{"sceneId", stills[i].id}, {"ok", problem.empty()}, {"problem", problem}, {"fix", fix}});
    }
    auto verdict =
        flagged == 0 ? fmt::format("The {} stills follow the narration and read as one consistent film.", stills.size())
                     : fmt::format("{} of {} stills are blank or repeat another still and must be drawn again.",
                                   flagged, stills.size());
    return {{"score", std::max<std::int64_t>(2, 8 - 2 * static_cast<std::int64_t>(flagged))},
            {"verdict", std::move(verdict)},
            {"scenes", std::move(answers)}};
}

Json video_review_answer(const Json& body) {
    auto scenes = planned_scenes(first_text_part(body));
    Json problems = Json::array();
    Json fixes = Json::array();
    auto fix_scene = [&](const PlannedScene& scene) {
        bool graphic = scene.kind.starts_with("GRAPHIC");
        if (graphic && scene.graphics.empty()) return;
        fixes.push_back({{"sceneId", scene.id},
                         {"kind", graphic ? "brokenGraphic" : "wrongPicture"},
                         {"component", graphic ? scene.graphics.front() : std::string()},
                         {"prompt", graphic ? std::string() : picture_of_line(scene.narration)}});
    };
    auto where = [](std::size_t i, const PlannedScene& scene) {
        return fmt::format("Scene {}{}", i + 1, scene.window.empty() ? "" : " (" + scene.window + ")");
    };

    // The contact sheet, cell by cell: the frames the video really shows.
    std::vector<SheetCell> cells;
    std::optional<DecodedPicture> sheet;
    if (const auto* parts = json_member(body, "parts"); parts && parts->is_array())
        for (const auto& part : *parts)
            if (const auto* url = json_member(part, "url"); url && url->is_string() && !sheet)
                sheet = decode_picture(url->get<std::string>(), sheet_columns * 120, true);
    int cell_w = 0;
    int cell_h = 0;
    double shown_until = 0.0;
    if (sheet && sheet->height >= sheet_rows) {
        cell_w = sheet->width / sheet_columns;
        cell_h = sheet->height / sheet_rows;
        int last_shown = -1;
        for (int k = 0; k < sheet_columns * sheet_rows; ++k) {
            SheetCell cell{k * sheet_step_sec + slot_end_sec, (k % sheet_columns) * cell_w,
                           (k / sheet_columns) * cell_h, false};
            // Captions sit in the lower part of every frame; the picture is judged above them.
            auto light = levels_of(*sheet, cell.x, cell.y, cell_w, cell_h * 3 / 5);
            cell.blank = light.spread < blank_spread;
            // The sheet pads the cells after the last frame with black.
            if (!(cell.blank && light.mean < 8.0)) last_shown = k;
            cells.push_back(cell);
        }
        cells.resize(static_cast<std::size_t>(last_shown + 1));
        shown_until = static_cast<double>(last_shown + 1) * sheet_step_sec;
    }
    auto cells_of = [&](const PlannedScene& scene) {
        std::vector<const SheetCell*> inside;
        if (!scene.seconds) return inside;
        for (const auto& cell : cells)
            if (cell.at >= scene.seconds->first + cut_margin_sec && cell.at <= scene.seconds->second - cut_margin_sec)
                inside.push_back(&cell);
        return inside;
    };
    const bool full_sheet = cells.size() == static_cast<std::size_t>(sheet_columns * sheet_rows);

    std::vector<bool> faulted(scenes.size(), false);
    for (std::size_t i = 0; sheet && i < scenes.size(); ++i) {
        const auto& scene = scenes[i];
        if (!scene.seconds) continue;
        const auto [start, end] = *scene.seconds;
        // The sheet ends where the video does, or after its first minute.
        if (!full_sheet && start > shown_until + sheet_step_sec) {
            problems.push_back(
                fmt::format("{}: planned from {:.1f} s, but the video ends at about {:.1f} s – the "
                            "scene is missing from the cut.",
                            where(i, scene), start, shown_until));
            faulted[i] = true;
            continue;
        }
        auto inside = cells_of(scene);
        if (inside.empty()) continue;
        if (std::all_of(inside.begin(), inside.end(), [](const SheetCell* c) { return c->blank; })) {
            problems.push_back(fmt::format("{}: the frames are blank – nothing of the line \"{}\" can be seen.",
                                           where(i, scene), scene.narration));
            fix_scene(scene);
            faulted[i] = true;
            continue;
        }
        // A plate shown again with another framing is meant to repeat. A real library picture
        // was checked against its own line already, and two of one library's shots can look
        // alike at the sheet's size; only drawn pictures are held to being new.
        auto judged_for_repeats = [](const PlannedScene& s) {
            return !s.kind.starts_with("SAME PICTURE") && !s.kind.starts_with("REAL ");
        };
        if (!judged_for_repeats(scene)) continue;
        // A picture seen before: every frame of this scene matches a frame of an earlier scene.
        for (std::size_t j = 0; j < i && !faulted[i]; ++j) {
            if (!judged_for_repeats(scenes[j]) || faulted[j]) continue;
            auto earlier = cells_of(scenes[j]);
            if (earlier.empty()) continue;
            bool repeated = std::all_of(inside.begin(), inside.end(), [&](const SheetCell* c) {
                return std::any_of(earlier.begin(), earlier.end(), [&](const SheetCell* e) {
                    return difference(*sheet, e->x, e->y, *sheet, c->x, c->y, cell_w, cell_h * 3 / 5) <
                           same_picture_difference;
                });
            });
            if (!repeated) continue;
            problems.push_back(fmt::format("{}: the frames repeat the picture of scene {} instead of showing \"{}\".",
                                           where(i, scene), j + 1, scene.narration));
            fix_scene(scene);
            faulted[i] = true;
        }
    }
    // A cut that goes on well past its last planned scene holds pictures nobody planned.
    if (sheet && !full_sheet && !scenes.empty() && scenes.back().seconds &&
        shown_until > scenes.back().seconds->second + 2 * sheet_step_sec) {
        problems.push_back(fmt::format("The video runs to about {:.1f} s, past the planned end at {:.1f} s.",
                                       shown_until, scenes.back().seconds->second));
    }

    std::int64_t mismatched = 0;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const auto& scene = scenes[i];
        if (faulted[i]) continue;
        // Graphics and repeated plates are judged by their drawing, which the text does not show.
        if (scene.brief.empty() || scene.kind.starts_with("GRAPHIC") || scene.kind.starts_with("SAME PICTURE"))
            continue;
        auto line_words = filmable_words(scene.narration);
        const auto picture_words = filmable_words(scene.brief);
        if (line_words.empty() || shares_a_word(line_words, picture_words)) continue;
        // A line often names its subject only by a pronoun ("within minutes of its arrival"):
        // the picture still belongs when it shows what the plan asked for the line, and that ask
        // is about the line.
        const auto asked_words = filmable_words(scene.must_show);
        if (shares_a_word(asked_words, picture_words) && shares_a_word(asked_words, line_words)) continue;
        problems.push_back(fmt::format("{}: the picture shows {}, which has nothing to do with the line \"{}\".",
                                       where(i, scene), scene.brief, scene.narration));
        fixes.push_back({{"sceneId", scene.id},
                         {"kind", "wrongPicture"},
                         {"component", ""},
                         {"prompt", picture_of_line(scene.narration)}});
        ++mismatched;
    }
    auto wrong = static_cast<std::int64_t>(problems.size());
    auto verdict =
        wrong == 0
            ? fmt::format("All {} planned scenes show what their lines say and the cut holds together.", scenes.size())
        : wrong == mismatched
            ? fmt::format("{} of {} scenes show a picture that does not belong to its line.", wrong, scenes.size())
            : fmt::format(
                  "{} problem{} in {} planned scenes: frames that are blank or repeated, or a cut "
                  "that does not keep to the planned length.",
                  wrong, wrong == 1 ? "" : "s", scenes.size());
    return {{"score", std::max<std::int64_t>(2, 8 - 2 * wrong)},
            {"verdict", std::move(verdict)},
            {"problems", std::move(problems)},
            {"fixes", std::move(fixes)}};
}

}  // namespace qb::standin
