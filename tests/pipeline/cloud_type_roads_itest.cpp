// One production of every video type the wizard offers, made the way a user makes it: the real
// program behind its loopback transport, signed in to the cloud stand-in, the shortest length the
// type allows, no source pages, every stage run through to the review, a draft render. The top
// list and the motivation video take the film road (style bible, shot list, graphic layers and
// their proofreading, the coherence check before the render); the others the visual plan. Each
// script must keep to its type's length window and each video within 5 % of the length asked
// (the quality check naming a miss of more than that), no video may show one
// picture in two neighbouring scenes, and each must end with the status
// its last review gave it. The roads share the three tiers out, and what the cloud charged for
// each video lies within the price range the cloud gave for it before it started. The top list
// counts five entries down: its rank cards show #5 to #1, each of 5, in the timeline and on
// screen.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <type_traits>
#include <variant>
#include <thread>

#include <fmt/format.h>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "support/cloud_standin.hpp"
#include "support/media_maker.hpp"
#include "support/private_session.hpp"
#include "support/serve_calls.hpp"
#include "support/serve_process.hpp"
#include "support/sfx_library.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"
#include "timeline/timeline.hpp"

namespace qb::pipeline::cloud_type_roads_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::job_log_text;
using test::json_text;
using test::serve_answer;
using test::wait_for_job;

// The number that follows the first `marker` of a text; -1 when there is none.
long number_after(const std::string& text, std::string_view marker) {
    const auto at = text.find(marker);
    if (at == std::string::npos) return -1;
    return std::strtol(text.c_str() + at + marker.size(), nullptr, 10);
}

// The length window of a type's script: at most 5 % over the target (8 % for the story formats,
// whose writer has its own window), and short only below 0.85 of the target times the type's
// word factor.
struct LengthWindow {
    double low = 0.0;
    double high = 0.0;
};

LengthWindow length_window(std::string_view type, double target) {
    double factor = 1.0;
    if (type == "documentary") factor = 0.97;
    if (type == "story" || type == "mystery") factor = 0.95;
    if (type == "motivation") factor = 0.85;
    const bool story_format = type == "story" || type == "explainer" || type == "mystery" || type == "documentary";
    return {0.85 * factor * target, (story_format ? 1.08 : 1.05) * target};
}

double probed_duration(const fs::path& video) {
    platform::ProcessSpec spec;
    spec.argv = {
        test::system_ffprobe().string(),      "-v",          "error", "-show_entries", "format=duration", "-of",
        "default=noprint_wrappers=1:nokey=1", video.string()};
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    return out ? std::atof(out->stdout_text.c_str()) : 0.0;
}

// The frame at `t` as RGB at a thumbnail's size; small enough that one video's scenes cost a
// fraction of a second to decode, large enough to tell two pictures apart.
constexpr int thumb_w = 36;
constexpr int thumb_h = 64;

std::string frame_pixels(const fs::path& video, double t) {
    platform::ProcessSpec spec;
    spec.argv = {test::system_ffmpeg().string(),
                 "-v",
                 "error",
                 "-ss",
                 fmt::format("{:.3f}", t),
                 "-i",
                 video.string(),
                 "-frames:v",
                 "1",
                 "-vf",
                 fmt::format("scale={}:{}", thumb_w, thumb_h),
                 "-pix_fmt",
                 "rgb24",
                 "-f",
                 "rawvideo",
                 "-"};
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    return out ? out->stdout_text : std::string();
}

// The mean difference of two frames' colour values above the caption band (captions sit below
// 0.57 of the height and differ with every line, even over one picture).
double picture_difference(const std::string& a, const std::string& b) {
    const std::size_t row = static_cast<std::size_t>(thumb_w) * 3;
    const std::size_t rows = static_cast<std::size_t>(thumb_h) * 55 / 100;
    if (a.size() < row * rows || b.size() < row * rows) return 255.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < row * rows; ++i)
        sum += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
    return sum / static_cast<double>(row * rows);
}
// Below this mean difference two frames show the same picture.
constexpr double same_picture_difference = 6.0;

struct TypeRoad {
    const char* type;
    const char* topic;
    // The tier, as the wizard's cards name it: "economy" (Still), "balanced" (Motion) or
    // "premium" (Cinema).
    const char* quality;
    // The shortest length the wizard offers for the type, but for the motivation video: at 15 s
    // it has three scenes, room for one graphic between the hook and the end where no graphic
    // may follow another, and its road is to show both a line in type and a layered landscape;
    // and for the top list, whose five entries in 30 s leave the rank cards little room beside
    // the graphics the design gives each entry.
    double target;
    json options;
};

void PrintTo(const TypeRoad& road, std::ostream* out) { *out << road.type; }

// Topics the stand-in's stock search has pictures for.
const TypeRoad type_roads[] = {
    {"story", "A young wolf finds its way home through the winter forest", "economy", 30, json::object()},
    {"mystery", "Why the lookouts of the ocean liner saw the iceberg too late", "premium", 30, json::object()},
    {"top_list", "Top 5 fastest rockets that flew to the moon", "balanced", 30, {{"itemCount", 5}}},
    {"facts", "Surprising facts about the human brain", "economy", 20, json::object()},
    {"explainer", "How GPS finds your phone", "balanced", 20, json::object()},
    {"documentary", "How the airplane changed the way we travel", "premium", 30, json::object()},
    {"motivation", "Discipline beats motivation", "economy", 20, json::object()},
    {"news", "A new telescope photographs a distant galaxy", "premium", 20, json::object()},
    {"auto", "Why snow stays on the mountain tops all summer", "balanced", 15, json::object()},
};

// The cloud's price range of a video, as the wizard asks for it, in credits.
struct CloudPrice {
    long min = -1;
    long expected = -1;
    long max = -1;
};

CloudPrice cloud_price(const test::ServeProcess& core, const json& settings) {
    json body = {{"kind", "short"},
                 {"durationSec", settings.value("durationSec", 45.0)},
                 {"quality", settings.value("quality", "balanced")},
                 {"language", settings.value("language", "en-US")},
                 {"options", {{"research", settings.value("researchDepth", "quick")}, {"voice", true}}}};
    for (const char* key : {"videoType", "visualMode", "styleId"})
        if (settings.contains(key)) body[key] = settings[key];
    auto answer = serve_answer(core, "cloud_request", {{"method", "POST"}, {"path", "/v1/estimate"}, {"body", body}});
    const auto& credits = answer["credits"];
    if (!credits.is_object()) return {};
    return {credits.value("min", -1L), credits.value("expected", -1L), credits.value("max", -1L)};
}

// The credits the cloud charged for a production, from its own usage list.
long charged_credits(const test::ServeProcess& core, const std::string& id) {
    auto usage = serve_answer(core, "cloud_request", {{"method", "GET"}, {"path", "/v1/usage/productions"}});
    for (const auto& item : usage.value("items", json::array()))
        if (json_text(item, "productionId") == id) return item.value("credits", 0L);
    return 0;
}

// A rank card on the finished timeline: its rank and count, and where it is on screen.
struct ShownRank {
    long rank = 0;
    long of = 0;
    double start = 0.0;
    double end = 0.0;
};

std::vector<ShownRank> shown_ranks(const timeline::Timeline& timeline) {
    std::vector<ShownRank> out;
    const auto starts = timeline::scene_start_times(timeline);
    for (std::size_t i = 0; i < timeline.scenes.size(); ++i)
        for (const auto& graphic : timeline.scenes[i].graphics) {
            const auto* component = std::get_if<timeline::GraphicKindComponent>(&graphic.kind);
            if (!component || component->name != "rankCountdown") continue;
            const auto& props = component->props.get();
            out.push_back({props.value("rank", 0L), props.value("of", 0L), starts[i] + graphic.start,
                           starts[i] + graphic.start + graphic.duration});
        }
    return out;
}

// The mean difference of two frames' colour values in the upper half of the frame, where a rank
// card draws its number.
double number_band_difference(const std::string& a, const std::string& b) {
    const std::size_t row = static_cast<std::size_t>(thumb_w) * 3;
    const std::size_t rows = static_cast<std::size_t>(thumb_h) / 2;
    if (a.size() < row * rows || b.size() < row * rows) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < row * rows; ++i)
        sum += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
    return sum / static_cast<double>(row * rows);
}

// The words of a text, lower-cased: runs of letters and digits (any byte of a multi-byte
// letter counts as a letter), so that a word cut inside is a different word from the whole one.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || u >= 0x80) {
            word += static_cast<char>(std::tolower(u));
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Every string of `value` (at any depth) into `out`.
void collect_strings(const json& value, std::vector<std::string>& out) {
    if (value.is_string()) out.push_back(value.get<std::string>());
    if (value.is_object() || value.is_array())
        for (const auto& member : value) collect_strings(member, out);
}

// The texts a component's props put on screen: the strings its catalogue schema gives a
// "maxLength" and no "enum" (names of choices, colours and paths have none).
void component_texts(const json* schema, const json& value, std::vector<std::string>& out) {
    if (value.is_object()) {
        const json* properties = schema && schema->contains("properties") ? &(*schema)["properties"] : nullptr;
        for (const auto& [key, member] : value.items()) {
            if (key.starts_with("__")) continue;
            const json* sub = properties && properties->contains(key) ? &(*properties)[key] : nullptr;
            component_texts(sub, member, out);
        }
    } else if (value.is_array()) {
        const json* items = schema && schema->contains("items") ? &(*schema)["items"] : nullptr;
        for (const auto& member : value) component_texts(items, member, out);
    } else if (value.is_string() && schema && schema->contains("maxLength") && !schema->contains("enum")) {
        out.push_back(value.get<std::string>());
    }
}

// The texts the timeline's graphics put on screen, each with where it stands.
std::vector<std::pair<std::string, std::string>> texts_on_screen(const timeline::Timeline& timeline) {
    std::ifstream file(fs::path(test::motion_library_dir) / "catalog.json");
    const json catalog = json::parse(file, nullptr, false);
    std::map<std::string, const json*, std::less<>> schemas;
    // The schemas are borrowed from the catalogue read here, which outlives the map.
    if (auto components = catalog.is_object() ? catalog.find("components") : catalog.end();
        components != catalog.end() && components->is_array())
        for (const auto& entry : *components)
            if (entry.contains("name") && entry.contains("props"))
                schemas[entry["name"].get<std::string>()] = &entry["props"];
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& scene : timeline.scenes)
        for (const auto& graphic : scene.graphics) {
            std::vector<std::string> texts;
            std::visit(
                [&](const auto& kind) {
                    using Kind = std::decay_t<decltype(kind)>;
                    if constexpr (std::is_same_v<Kind, timeline::GraphicKindTitle> ||
                                  std::is_same_v<Kind, timeline::GraphicKindLowerThird>) {
                        if constexpr (std::is_same_v<Kind, timeline::GraphicKindTitle>) texts.push_back(kind.text);
                        else texts.push_back(kind.title);
                        if (kind.subtitle) texts.push_back(*kind.subtitle);
                    } else if constexpr (std::is_same_v<Kind, timeline::GraphicKindCallout> ||
                                         std::is_same_v<Kind, timeline::GraphicKindDateStamp>) {
                        texts.push_back(kind.text);
                    } else if constexpr (std::is_same_v<Kind, timeline::GraphicKindStatCard> ||
                                         std::is_same_v<Kind, timeline::GraphicKindLocationPin>) {
                        texts.push_back(kind.label);
                    } else if constexpr (std::is_same_v<Kind, timeline::GraphicKindCounter>) {
                        if (kind.label) texts.push_back(*kind.label);
                    } else if constexpr (std::is_same_v<Kind, timeline::GraphicKindKineticText>) {
                        for (const auto& word : kind.words) texts.push_back(word);
                    } else if constexpr (std::is_same_v<Kind, timeline::GraphicKindComponent>) {
                        auto it = schemas.find(kind.name);
                        component_texts(it == schemas.end() ? nullptr : it->second, kind.props.get(), texts);
                    }
                },
                graphic.kind);
            for (auto& text : texts) out.emplace_back(scene.id + "/" + graphic.id, std::move(text));
        }
    return out;
}

class CloudTypeRoad : public testing::TestWithParam<TypeRoad> {};

TEST_P(CloudTypeRoad, AProductionEndsInAVideoOfItsLengthAndTheStatusItsReviewGave) {
    if (!test::running_inside()) return test::run_inside(test::Session::keyring, std::chrono::seconds(1500));
    const auto& road = GetParam();

    auto standin = test::CloudStandinProcess::start();
    ASSERT_TRUE(standin) << standin.error().display();
    // A fresh account may run AI work at once, and every cloud job ends in its submission.
    ASSERT_TRUE((*standin)->control("POST", "/_standin/config", json{{"requireVerifiedEmail", false}}));
    ASSERT_TRUE(
        (*standin)->control("POST", "/_standin/jobs/script", json{{"outcomes", json::array_t(1000, "immediate")}}));
    test::TempDir home;
    // The home has its sound effects already, as after a first run: making them in a fresh home
    // is the offline and cloud roads' case.
    test::lend_sfx_library(test::ServeProcess::data_dir_of(home.path()));
    // Nine whole videos in one suite: each is drawn at 270x480, the smaller of the test sizes, by
    // the studio that spends no time on the public sources it cannot reach.
    auto core = test::ServeProcess::start(
        home.path(), {{"QUILLBAY_CLOUD_URL", (*standin)->base_url()}, {"QUILLBAY_DRAFT_RENDER_SIDE", "480"}},
        test::studio_without_outside_world());
    ASSERT_TRUE(core) << core.error().display();
    const std::string password = "pw-" + base::hex_lower(base::random_bytes(10));
    serve_answer(
        **core, "cloud_register",
        {{"email", fmt::format("{}@example.org", road.type)}, {"password", password}, {"displayName", "Maker"}});
    ASSERT_EQ(serve_answer(**core, "cloud_status", json::object())["signedIn"], true);

    json settings = {{"videoType", road.type},
                     {"durationSec", road.target},
                     {"quality", road.quality},
                     {"sourceUrls", json::array()}};
    if (!road.options.empty()) settings["videoTypeOptions"] = road.options;
    // The price the wizard shows before the video is made.
    const auto price = cloud_price(**core, settings);
    ASSERT_GE(price.min, 0);
    auto created = serve_answer(**core, "create_production", {{"prompt", road.topic}, {"settings", settings}});
    const std::string id = json_text(created, "id");
    ASSERT_FALSE(id.empty()) << created.dump();
    auto run = serve_answer(**core, "run_production", {{"id", id}});
    auto job = wait_for_job(**core, json_text(run, "id"), std::chrono::seconds(900));
    const auto log = job_log_text(**core, json_text(run, "id"));
    auto p = serve_answer(**core, "get_production", {{"id", id}});
    // The run's log, the production as stored and its video, kept to be looked at after the run.
    const auto kept = fs::path(test::binary_dir) / "artefacts" / "type-roads" / road.type;
    fs::create_directories(kept);
    std::ofstream(kept / "job-log.txt") << log;
    std::ofstream(kept / "production.json") << p.dump(1);
    std::ofstream(kept / "standin.txt") << (*standin)->output();
    ASSERT_EQ(json_text(job, "status"), "completed") << job.dump() << "\n" << log;

    fs::path video;
    for (const auto& render : p["renders"])
        if (json_text(render, "kind") == "final") video = json_text(render, "path");
    ASSERT_TRUE(fs::is_regular_file(video)) << p["renders"].dump() << "\n" << log;
    fs::copy_file(video, kept / "final.mp4", fs::copy_options::overwrite_existing);

    const std::string type = road.type == std::string_view("auto") ? json_text(p, "videoTypeResolved") : road.type;
    ASSERT_FALSE(type.empty()) << "the automatic choice named no type\n" << log;
    const auto window = length_window(type, road.target);

    // The film road's own steps ran on the types that take it, each with something to do.
    if (type == "top_list" || type == "motivation") {
        for (auto step : {"Film mode \u2013 style bible", "Film mode \u2013 plan:", "Graphics text proofreading: ",
                          "Graphic layers: ", "Coherence check (before render): "})
            EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
        EXPECT_EQ(log.find("Coherence check: unavailable"), std::string::npos) << log;
        EXPECT_EQ(log.find("Graphics text proofreading skipped"), std::string::npos) << log;
        // A graphic's own texts were read, and a layered graphic got its pictures.
        EXPECT_GE(number_after(log, "Graphics text proofreading: "), 1) << log;
        EXPECT_GE(number_after(log, "Graphic layers: "), 1) << log;
    }

    // The script keeps to the type's window.
    ASSERT_TRUE(p["script"].is_object()) << p.dump();
    const double estimated = p["script"].value("estimatedSec", 0.0);
    EXPECT_GE(estimated, window.low) << log;
    EXPECT_LE(estimated, window.high) << log;
    const std::string status = json_text(p, "status");
    ASSERT_TRUE(status == "ready" || status == "needs_attention") << status << "\n" << log;
    const json attention =
        p["qc"].is_object() && p["qc"].contains("needsAttention") ? p["qc"]["needsAttention"] : json();

    // The video keeps to the length asked within 5 %, whatever its narration, its graphics and
    // the pauses between its lines would take.
    const double length = probed_duration(video);
    EXPECT_GE(length, 0.95 * road.target) << "target " << road.target << " s\n" << log;
    EXPECT_LE(length, 1.05 * road.target) << "target " << road.target << " s\n" << log;
    // The final's true peak, measured on the encoded file, keeps to the mix's target.
    const auto true_peak = test::true_peak_dbtp(video);
    ASSERT_TRUE(true_peak) << true_peak.error().display();
    EXPECT_LE(*true_peak, -1.0) << log;
    // The quality check reports a miss of more than 5 % against the length asked, and only a miss
    // (a video within a few thousandths of the limit may be read either way).
    const double off = std::abs(length / road.target - 1.0);
    bool reported = false;
    for (const auto& issue : p["qc"].value("issues", json::array()))
        reported = reported || json_text(issue, "code") == "asked_length";
    if (std::abs(off - 0.05) > 0.002) EXPECT_EQ(reported, off > 0.05) << length << " s\n" << p["qc"].dump();

    // No two neighbouring scenes show the same picture: the frames in their middles differ.
    ASSERT_TRUE(p["timeline"].is_object()) << p.dump();
    auto timeline = timeline::parse_timeline_value(p["timeline"]);
    ASSERT_TRUE(timeline) << timeline.error().text();
    const auto starts = timeline::scene_start_times(*timeline);
    std::vector<std::string> middles;
    for (std::size_t i = 0; i < starts.size(); ++i)
        middles.push_back(frame_pixels(video, starts[i] + timeline->scenes[i].duration / 2));
    std::string repeats;
    double closest = 255.0;
    for (std::size_t i = 1; i < middles.size(); ++i) {
        const double difference = picture_difference(middles[i - 1], middles[i]);
        closest = std::min(closest, difference);
        if (difference < same_picture_difference)
            repeats +=
                fmt::format("{} and {} ({:.1f}); ", timeline->scenes[i - 1].id, timeline->scenes[i].id, difference);
    }
    EXPECT_EQ(repeats, "") << log;
    EXPECT_GE(timeline->scenes.size(), 3u) << log;

    // The status is the review's: attention with the review's score and reasons, or ready with none.
    const auto* review = [&]() -> const json* {
        for (const auto& stage : p["stages"])
            if (json_text(stage, "stage") == "review") return &stage;
        return nullptr;
    }();
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(json_text(*review, "status"), "done") << review->dump();
    EXPECT_FALSE(json_text(*review, "summary").empty()) << review->dump();
    // The last look at the finished video decides: a score of 6 or less needs attention.
    const auto last_look = log.rfind("check (finished video): ");
    ASSERT_NE(last_look, std::string::npos) << log;
    const long score = number_after(log.substr(last_look), "check (finished video): ");
    EXPECT_EQ(status, score >= 1 && score <= 6 ? "needs_attention" : "ready") << score << "\n" << log;
    if (status == "needs_attention") {
        ASSERT_TRUE(attention.is_object()) << p["qc"].dump();
        EXPECT_EQ(attention.value("score", 0), score) << attention.dump();
        EXPECT_FALSE(attention["reasons"].empty()) << attention.dump();
    } else {
        EXPECT_TRUE(attention.is_null()) << attention.dump();
    }

    // What the cloud charged lies within the range it gave before the run, a range that means
    // something: its high end at most twice the figure it expected.
    const long charged = charged_credits(**core, id);
    EXPECT_GE(charged, price.min) << road.quality << "\n" << log;
    EXPECT_LE(charged, price.max) << road.quality << "\n" << log;
    EXPECT_LE(price.max, 2 * price.expected) << price.min << "–" << price.max;
    auto jobs = (*standin)->control("GET", "/_standin/jobs", json());
    if (jobs) std::ofstream(kept / "cloud-jobs.json") << jobs->dump(1);

    // No word on screen is cut inside: every word a graphic shows is a whole word of the texts
    // the video was made from (the topic, the script and every answer of the cloud's models),
    // whatever room the graphic had.
    {
        std::set<std::string, std::less<>> dictionary;
        std::vector<std::string> sources = {road.topic};
        collect_strings(p["script"], sources);
        if (jobs) collect_strings(*jobs, sources);
        for (const auto& text : sources)
            for (auto& word : words_of(text)) dictionary.insert(std::move(word));
        std::string cut;
        std::size_t shown = 0;
        for (const auto& [where, text] : texts_on_screen(*timeline))
            for (const auto& word : words_of(text)) {
                ++shown;
                if (!dictionary.contains(word)) cut += fmt::format("{} \"{}\" in \"{}\"; ", where, word, text);
            }
        EXPECT_EQ(cut, "") << log;
        std::ofstream(kept / "words-on-screen.txt") << shown << " words on screen\n";
    }

    // A top list counts its entries down on screen: a rank card for each, in order, each drawn
    // in the video (its number band differs from the picture after it and from every other card).
    if (type == "top_list") {
        const auto ranks = shown_ranks(*timeline);
        std::vector<long> order;
        for (const auto& r : ranks) {
            order.push_back(r.rank);
            EXPECT_EQ(r.of, 5) << "#" << r.rank;
        }
        EXPECT_EQ(order, (std::vector<long>{5, 4, 3, 2, 1})) << p["timeline"].dump();
        std::vector<std::string> cards;
        for (const auto& r : ranks) {
            cards.push_back(frame_pixels(video, (r.start + r.end) / 2));
            const auto after = frame_pixels(video, std::min(r.end + 0.5, length - 0.1));
            EXPECT_GE(number_band_difference(cards.back(), after), same_picture_difference) << "#" << r.rank;
        }
        for (std::size_t i = 0; i < cards.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_GT(number_band_difference(cards[i], cards[j]), 0.5)
                    << "#" << ranks[i].rank << " #" << ranks[j].rank;
        for (std::size_t i = 0; i < ranks.size(); ++i)
            std::ofstream(kept / fmt::format("rank-{}.rgb", ranks[i].rank), std::ios::binary) << cards[i];
        // The review saw a countdown it had nothing to report on.
        EXPECT_EQ(p["qc"].dump().find("countdown_"), std::string::npos) << p["qc"].dump();
    }

    // One line per road for the notes on the roads.
    const std::string reasons = attention.is_object() ? attention.value("reasons", json::array()).dump() : "";
    std::ofstream(kept / "summary.txt") << fmt::format(
        "{}\t{}\t{}\t{:.0f} s\tscript {:.1f} s\tvideo {:.1f} s\t{} scenes\tclosest neighbours {:.1f}\tcharged {} "
        "credits of {}–{} (expected {})\t{}\t{}\t{}\n",
        road.type, type, road.quality, road.target, estimated, length, timeline->scenes.size(), closest, charged,
        price.min, price.max, price.expected, status, json_text(*review, "summary"), reasons);
}

// Each case is listed by its index and its type, which ctest's entry takes as its name.
INSTANTIATE_TEST_SUITE_P(, CloudTypeRoad, testing::ValuesIn(type_roads));

}  // namespace
}  // namespace qb::pipeline::cloud_type_roads_test
