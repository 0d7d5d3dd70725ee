// The picture slots of planned components: which slots ask for a picture, which recorded
// picture or fetched portrait fills them, and the name comparison behind the choice.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "motion_design/catalog.hpp"
#include "motion_design/picture_filling.hpp"
#include "production/production.hpp"
#include "support/temp_dir.hpp"

namespace qb::motion_design {
namespace {

using nlohmann::json;

// Builds a plan entry with a single component of 3 s. The part of the key before the bar is the
// scene id.
MotionPlanEntry entry_with(std::string key, std::string name, json props) {
    production::ComponentSpec spec;
    spec.name = std::move(name);
    spec.duration = 3.0;
    spec.props = qb::json::Any(std::move(props));
    return MotionPlanEntry{std::move(key), {spec}};
}

// Sets only the kind, the subject and the path; the other fields of the image keep their defaults.
imagegen::AiImage picture(std::string kind, std::string subject, std::string path) {
    imagegen::AiImage image;
    image.kind = std::move(kind);
    image.subject = std::move(subject);
    image.path = std::move(path);
    return image;
}

// What the callbacks of fill_slots saw: the log lines and the names for which a portrait was
// requested. The filled props are not here, since the plan is changed in place.
struct Filled {
    std::vector<std::string> lines;
    std::vector<std::string> fetched;
};

Filled fill_slots(std::vector<MotionPlanEntry>& plan, std::vector<imagegen::AiImage> pictures,
            std::optional<std::string> portrait = std::nullopt) {
    Filled out;
    production::Production p;
    p.id = "prod";
    // The lambdas capture locals and parameters by reference, so they are valid only for the
    // length of this call.
    fill_component_pictures(
        p, plan, [&](const std::string& line) { out.lines.push_back(line); },
        [&](std::string_view) { return pictures; },
        [&](std::string_view, std::string_view name, std::optional<std::int32_t>, const std::vector<std::string>&,
            const std::function<void(std::string_view)>&) {
            out.fetched.emplace_back(name);
            return portrait;
        });
    return out;
}

// Items 1 and 3 ask. Item 0 is a note, item 2 has a date, and item 4 has an empty subject, which
// does not fall back to its label the way the missing subject of item 3 does. The pointers count
// positions in the whole array, so the skipped items leave gaps.
TEST(PictureSlots, ACorkBoardAsksForItsPhotosOnly) {
    std::vector<MotionPlanEntry> plan = {entry_with(
        "sc1|graphic", "corkBoard",
        {{"items", json::array({json{{"kind", "note"}, {"label", "a note"}}, json{{"subject", "the harbour"}},
                                json{{"label", "dated"}, {"date", "1905"}}, json{{"label", "the crane"}},
                                json{{"subject", ""}, {"label", "ignored"}}})}})};
    auto requests = collect_picture_requests(plan);
    // Stops here on a wrong count, because the lines below index the result.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].pointer, "/items/1");
    EXPECT_EQ(requests[0].subject, "the harbour");
    EXPECT_EQ(requests[1].pointer, "/items/3");
    EXPECT_EQ(requests[1].subject, "the crane");
}

// The picture's subject, "harbour", matches neither slot, so the first slot gets it by position
// and the second is left without an image key. The image and its cutout flag are written together,
// and the log counts one placement.
TEST(PictureSlots, TheScenesStillFillsOnlyTheFirstPhotoSlot) {
    std::vector<MotionPlanEntry> plan = {entry_with(
        "sc1|graphic", "corkBoard", {{"items", json::array({json{{"subject", "one"}}, json{{"subject", "two"}}})}})};
    auto filled = fill_slots(plan, {picture("aiImage", "harbour", "/pics/still.png")});
    const auto& items = plan[0].components[0].props.get()["items"];
    EXPECT_EQ(items[0]["image"], "/pics/still.png");
    EXPECT_EQ(items[0]["cutout"], false);
    EXPECT_FALSE(items[1].contains("image"));
    EXPECT_EQ(filled.lines,
              std::vector<std::string>{
                  "\nGraphics: 1 images (portraits of people, generated pictures) placed into components"});
}

// The framed picture is recorded first, so sc1 gets the cut-out by preference and not by order.
// "A. Lovelace" still finds both pictures through its initial, and the full variant then takes the
// framed one.
TEST(PictureSlots, APortraitPrefersItsCutOutAndAFullVariantTheFramedPicture) {
    std::vector<imagegen::AiImage> pictures = {picture("portrait", "Ada Lovelace", "/pics/framed.jpg"),
                                               picture("cutout", "Ada Lovelace", "/pics/cut.png")};
    std::vector<MotionPlanEntry> plan = {
        entry_with("sc1|graphic", "portraitTitle", {{"name", "Ada Lovelace"}}),
        entry_with("sc2|graphic", "portraitTitle", {{"name", "A. Lovelace"}, {"variant", "full"}})};
    fill_slots(plan, pictures);
    EXPECT_EQ(plan[0].components[0].props.get()["image"], "/pics/cut.png");
    EXPECT_EQ(plan[0].components[0].props.get()["cutout"], true);
    EXPECT_EQ(plan[1].components[0].props.get()["image"], "/pics/framed.jpg");
}

// The single word "Tesla" is neither fetched nor given the portrait that sc1 just received. In sc3
// the image key is already there, and even with a null value that counts as taken: nothing is
// fetched and the null stays.
TEST(PictureSlots, APortraitIsFetchedOnlyForNamesOfTwoOrMoreWords) {
    std::vector<MotionPlanEntry> plan = {
        entry_with("sc1|graphic", "portraitTitle", {{"name", "Nikola Tesla"}}),
        entry_with("sc2|graphic", "portraitTitle", {{"name", "Tesla"}}),
        entry_with("sc3|graphic", "portraitTitle", {{"name", "Someone Else"}, {"image", nullptr}})};
    auto filled = fill_slots(plan, {}, std::string("/cache/tesla.jpg"));
    EXPECT_EQ(filled.fetched, std::vector<std::string>{"Nikola Tesla"});
    EXPECT_EQ(plan[0].components[0].props.get()["image"], "/cache/tesla.jpg");
    EXPECT_EQ(plan[0].components[0].props.get()["cutout"], false);
    EXPECT_FALSE(plan[1].components[0].props.get().contains("image"));
    EXPECT_TRUE(plan[2].components[0].props.get()["image"].is_null());
}

// The summary line is written only when at least one picture was placed, so a plan without picture
// slots leaves the log empty.
TEST(PictureSlots, NothingPlacedLogsNothing) {
    std::vector<MotionPlanEntry> plan = {entry_with("sc1|graphic", "webArticle", {{"title", "News"}})};
    auto filled = fill_slots(plan, {});
    EXPECT_TRUE(filled.lines.empty());
}

// A title in front does not matter, an initial stands for a full first name, and one shared
// surname can be enough. "Al Bo" does not even match itself, so callers must not expect equal
// strings to compare as the same person.
TEST(PersonNames, TheNameComparison) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // All the cases share one expectation, so the message names the pair that failed.
    for (const auto& c : {Case{"Dr. Marie Curie", "Marie Curie", true}, Case{"M. Curie", "Maria Curie", true},
                          Case{"Al Bo", "Al Bo", false}, Case{"Tesla", "Tesla Nikola", true},
                          Case{"Ada Lovelace", "Grace Hopper", false}})
        EXPECT_EQ(names_refer_to_same_person(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace qb::motion_design
