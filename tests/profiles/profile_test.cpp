/*
 * Checks the fixed record kept for each video type, the rules for choosing a record, and the
 * prompt sentences derived from it. An id is looked up exactly and falls back to the explainer;
 * the effective-type helpers first replace "auto" with the type resolved for the production and
 * then apply the same fallback. The row tables repeat the expected numbers, so a changed profile
 * value has to be changed here as well. Two lookup functions share the same ids, one used here for
 * sections and content mix, the other for direction and edit numbers.
 */
#include "profiles/profile.hpp"

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qb::profiles {
namespace {

// The ids that have a record of their own; "auto" is left out because it only leads to the
// explainer. The order matters: the direction test collects ids in this order and compares the
// lists with it, such as top_list before facts.
constexpr std::string_view concrete_types[] = {"explainer", "documentary", "top_list",   "story",
                                               "facts",     "mystery",     "motivation", "news"};

TEST(VideoTypeProfile, LookupIsExactAndEverythingElseIsTheExplainer) {
    struct Case {
        const char* id;
        const char* profile;
    };
    // The last rows are near misses that a loose match would accept: a capital letter, a hyphen
    // for the underscore, a longer word that begins with "news", and "documentarx", which has the
    // length of "documentary" and differs only in its final letter.
    const Case cases[] = {
        {"explainer", "explainer"},   {"documentary", "documentary"},
        {"top_list", "top_list"},     {"story", "story"},
        {"facts", "facts"},           {"mystery", "mystery"},
        {"motivation", "motivation"}, {"news", "news"},
        {"auto", "explainer"},        {"", "explainer"},
        {"News", "explainer"},        {"top-list", "explainer"},
        {"stories", "explainer"},     {"newsy", "explainer"},
        {"documentarx", "explainer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(video_type_profile(c.id).id, c.profile) << '"' << c.id << '"';
        EXPECT_EQ(lookup_video_type_profile(c.id).id, c.profile) << '"' << c.id << '"';
    }
    // Lookups hand out the one constant record, never a copy.
    EXPECT_EQ(&video_type_profile("news"), &video_type_profile("news"));
    // The fallback must be the explainer record itself, so a second record with equal contents
    // would fail.
    EXPECT_EQ(&video_type_profile("auto"), &video_type_profile("explainer"));
}

TEST(VideoTypeProfile, SectionsAndContentMixPerType) {
    struct Row {
        const char* id;
        const char* label;
        std::uint32_t min_sections, max_sections;
        double footage_min, footage_max, seconds_per_moment;
        // The flags follow the order of the array built in the loop: structural transitions,
        // section change, turn, punch-in, calm pacing. For news, {true, false, false, true, true}
        // means structural transitions, punch-in and calm pacing are on and the other two are off.
        std::array<bool, 5> switches;
    };
    const Row rows[] = {
        {"explainer", "Explainer (how it works)", 4, 7, 0.35, 0.5, 15, {false, true, true, true, false}},
        {"documentary", "Modern documentary", 4, 8, 0.45, 0.62, 18, {false, false, true, true, true}},
        {"top_list", "Top list / countdown", 4, 12, 0.4, 0.55, 20, {true, false, true, true, false}},
        {"story", "Story (animated)", 4, 8, 0.15, 0.3, 18, {false, false, true, true, true}},
        {"facts", "Did-you-know facts", 4, 9, 0.35, 0.5, 15, {true, true, true, true, false}},
        {"mystery", "Mystery / true crime", 4, 8, 0.4, 0.55, 16, {false, false, true, true, true}},
        {"motivation", "Motivation / quotes", 3, 6, 0.5, 0.7, 20, {false, false, true, true, true}},
        {"news", "News summary", 3, 7, 0.4, 0.55, 30, {true, false, false, true, true}},
    };
    for (const auto& row : rows) {
        const auto& p = video_type_profile(row.id);
        SCOPED_TRACE(row.id);
        EXPECT_EQ(p.label, row.label);
        EXPECT_EQ(p.min_sections, row.min_sections);
        EXPECT_EQ(p.max_sections, row.max_sections);
        // EXPECT_EQ compares doubles exactly, without a tolerance, so the profile must hold the
        // very value in the table, not one computed close to it.
        EXPECT_EQ(p.footage_share_min, row.footage_min);
        EXPECT_EQ(p.footage_share_max, row.footage_max);
        // Guards the table as well as the profile: if both were edited alike to an empty or
        // reversed range, the two checks above would still pass.
        EXPECT_LT(p.footage_share_min, p.footage_share_max);
        EXPECT_EQ(p.seconds_per_moment, row.seconds_per_moment);
        std::array<bool, 5> switches = {p.structural_transitions, p.section_change_moment, p.turn_moment,
                                        p.punch_in_moment, p.calm_pacing};
        EXPECT_EQ(switches, row.switches);
        // Every prompt text is filled in.
        for (auto text : {p.research_focus, p.structure, p.hook_rule, p.ending_rule, p.visual_rule, p.graphics_rule,
                          p.music_direction, p.caption_style, p.edit_rhythm})
            EXPECT_FALSE(text.empty());
    }
}

TEST(VideoTypeProfile, NarrativeRulesFollowTheProfileLookup) {
    struct Case {
        const char* id;
        const char* starts_with;
    };
    const Case cases[] = {
        {"explainer", "the protagonist is the thing being explained;"},
        {"auto", "the protagonist is the thing being explained;"},
        {"horror", "the protagonist is the thing being explained;"},
        {"documentary", "the question drives the video and the protagonist carries it;"},
        {"top_list", "The hook promises the list and teases #1 without naming it."},
        {"story", "we live it next to the protagonist, scene by scene:"},
        {"facts", "Each fact is a mini hook → proof."},
        {"mystery", "sentence 1 states the detail that makes no sense;"},
        {"motivation", "Open with a hard personal truth."},
        {"news", "First sentence = what changed."},
    };
    // Only the opening words are compared, enough to tell which rule was picked while leaving the
    // rest of its wording free; the news rule alone is held word for word below.
    for (const auto& c : cases) EXPECT_TRUE(video_type_narrative_rule(c.id).starts_with(c.starts_with)) << c.id;
    EXPECT_EQ(video_type_narrative_rule("news"),
              "First sentence = what changed. By ~5 s say why it matters to the viewer. Keep one open question (what "
              "happens next) until the end; neutral, no hype words.");
}

// The shape of a production record as the effective-type helpers read it.
struct TestSettings {
    double duration_sec = 60;
    std::string style_id = "motion-pro";
    std::string narrative = "auto";
    // With this default a production goes by its resolved type unless a test sets another one.
    std::string video_type = "auto";
    nlohmann::json video_type_options = nlohmann::json::object();
    // The defaulted comparison covers each field, the JSON options included, and takes in a field
    // added later, so one EXPECT_EQ on settings notices a changed value anywhere.
    bool operator==(const TestSettings&) const = default;
};
// The helpers are called with this local type directly, so what they need from a production is
// members with matching names, not one particular class.
struct TestProduction {
    std::string prompt;
    TestSettings settings;
    std::optional<std::string> video_type_resolved;
};

TEST(EffectiveVideoType, AutoTakesTheResolvedTypeAndUnknownTypesBecomeTheExplainer) {
    struct Case {
        const char* video_type;
        std::optional<std::string> resolved;
        const char* effective;
    };
    // An explicit type wins over the resolved one: "story" with "mystery" stays "story". The
    // resolved type counts only for "auto", and it must itself be a known id, so "horror" and a
    // second "auto" both end at the explainer. "Auto" is not "auto": its resolved "news" is
    // ignored and the unknown id falls back.
    const Case cases[] = {
        {"auto", std::nullopt, "explainer"}, {"auto", "mystery", "mystery"},    {"auto", "horror", "explainer"},
        {"auto", "auto", "explainer"},       {"story", std::nullopt, "story"},  {"story", "mystery", "story"},
        {"Auto", "news", "explainer"},       {"top_list", "facts", "top_list"},
    };
    for (const auto& c : cases) {
        TestProduction production{"topic", {}, c.resolved};
        production.settings.video_type = c.video_type;
        EXPECT_EQ(effective_video_type_id(production), c.effective) << c.video_type;
        EXPECT_EQ(effective_video_type_profile(production).id, c.effective) << c.video_type;
        // The overload taking the two values separately must agree with the one that reads them
        // from a production.
        EXPECT_EQ(effective_video_type_id(c.video_type, c.resolved), c.effective) << c.video_type;
    }
}

TEST(EffectiveVideoType, EffectiveSettingsChangeNothingButTheType) {
    TestProduction production{"Why the sky is blue", {}, "news"};
    // The settings changed from here on differ from the defaults of TestSettings, so a result
    // built from fresh settings instead of a copy would fail the comparison below. video_type is
    // left at "auto" so that the resolved "news" applies.
    production.settings.duration_sec = 42.5;
    production.settings.style_id = "news-clean";
    production.settings.narrative = "documentary";
    // nlohmann::json reads a braced list of string-first pairs as an object, so this is an object
    // with two keys, not an array of arrays.
    production.settings.video_type_options = {{"period", "today"}, {"storyCount", 3}};
    TestSettings settings = effective_settings(production);
    EXPECT_EQ(settings.video_type, "news");
    auto expected = production.settings;
    expected.video_type = "news";
    EXPECT_EQ(settings, expected);
    // The production keeps its own settings.
    EXPECT_EQ(production.settings.video_type, "auto");
}

TEST(VideoTypeDirection, BackbonesCalloutsArchivesAndEditCodes) {
    std::map<std::string_view, std::string_view> backbones;
    std::vector<std::string_view> with_callouts, with_archive_photos, without_section_transitions;
    // Special traits are collected over all the types and compared after the loop. A type that
    // wrongly gains a trait therefore fails just like one that loses it, which a check of the
    // expected types alone would not show.
    for (auto id : concrete_types) {
        const auto& d = lookup_video_type_profile(id);
        EXPECT_EQ(d.id, id);
        EXPECT_FALSE(d.art_direction.empty());
        EXPECT_FALSE(d.components.empty());
        EXPECT_FALSE(d.media.empty());
        EXPECT_FALSE(d.camera_moves.empty());
        // A type without a backbone adds no entry, so the map compared below must hold exactly the
        // types that have one.
        if (d.backbone_component) {
            backbones[id] = *d.backbone_component;
            // The backbone is one of the format's own components, its first choice.
            EXPECT_EQ(d.components.front(), *d.backbone_component);
        }
        if (d.callout_share > 0) with_callouts.push_back(id);
        if (d.archive_photos) with_archive_photos.push_back(id);
        if (d.section_transitions.empty()) without_section_transitions.push_back(id);
    }
    // The parentheses around the expected value keep its commas from being read as separators
    // between macro arguments, since braces do not protect them. The single-element lists below
    // need none.
    EXPECT_EQ(backbones, (std::map<std::string_view, std::string_view>{{"top_list", "rankCountdown"},
                                                                       {"news", "breakingBanner"}}));
    EXPECT_EQ(with_callouts, std::vector<std::string_view>{"story"});
    EXPECT_EQ(with_archive_photos, std::vector<std::string_view>{"documentary"});
    EXPECT_EQ(without_section_transitions, (std::vector<std::string_view>{"top_list", "facts"}));
    EXPECT_EQ(&lookup_video_type_profile("auto"), &lookup_video_type_profile("unknown"));
    EXPECT_EQ(lookup_video_type_profile("unknown").id, "explainer");
}

TEST(VideoTypeDirection, NumbersPerFormat) {
    struct Row {
        const char* id;
        double scene_sec, max_picture_sec, still_sec;
        std::uint64_t ai_picture_budget, max_graphics_in_row;
        double transition_spacing_sec;
        // Either a transition code or the marker no_long_gap_transition. In the table facts,
        // top_list and news have a code (16, 11 and 6) and the other five carry the marker.
        std::uint8_t long_gap_transition;
        std::vector<std::uint8_t> section_transitions;
        std::size_t components;
    };
    // The rows need not follow the order of concrete_types, because each one is looked up by its
    // id.
    const Row rows[] = {
        {"documentary", 3.6, 2.5, 6.0, 6, 3, 8, no_long_gap_transition, {1, 18}, 27},
        {"mystery", 4.0, 3.4, 2.7, 28, 1, 10, no_long_gap_transition, {2, 1}, 15},
        {"story", 3.2, 2.3, 2.6, 18, 2, 12, no_long_gap_transition, {11}, 18},
        {"explainer", 3.2, 2.6, 2.8, 24, 2, 7, no_long_gap_transition, {9, 18, 6}, 25},
        {"facts", 2.8, 2.0, 1.9, 34, 1, 4, 16, {}, 19},
        {"top_list", 3.0, 2.2, 2.1, 34, 2, 4, 11, {}, 11},
        {"motivation", 4.2, 3.4, 2.8, 24, 1, 9, no_long_gap_transition, {1, 2}, 6},
        {"news", 3.2, 2.4, 2.5, 26, 2, 6, 6, {6, 4}, 12},
    };
    for (const auto& row : rows) {
        const auto& d = lookup_video_type_profile(row.id);
        SCOPED_TRACE(row.id);
        EXPECT_EQ(d.scene_sec, row.scene_sec);
        EXPECT_EQ(d.max_picture_sec, row.max_picture_sec);
        EXPECT_EQ(d.still_sec, row.still_sec);
        EXPECT_EQ(d.ai_picture_budget, row.ai_picture_budget);
        EXPECT_EQ(d.max_graphics_in_row, row.max_graphics_in_row);
        EXPECT_EQ(d.transition_spacing_sec, row.transition_spacing_sec);
        EXPECT_EQ(d.long_gap_transition, row.long_gap_transition);
        // Copied into a vector so that both sides have one type. The order counts too: mystery
        // expects {2, 1} and motivation {1, 2}.
        EXPECT_EQ(std::vector<std::uint8_t>(d.section_transitions.begin(), d.section_transitions.end()),
                  row.section_transitions);
        // Only the number of components is held here, so swapping one for another passes while
        // adding or removing one needs a new count in the row.
        EXPECT_EQ(d.components.size(), row.components);
        // No exact pauses are fixed, only that a section ends with a strictly longer pause than
        // those inside it.
        EXPECT_LT(d.pause_in_section, d.pause_at_section_end);
    }
}

// Each instruction is compared at its start or its end only. The explainer must open by welcoming
// stock video, while the story must open by restricting it.
TEST(VideoTypeDirection, StockFootageInstructionFollowsTheFormat) {
    EXPECT_TRUE(stock_footage_instruction(lookup_video_type_profile("explainer"))
                    .starts_with("'footage' = real stock VIDEO – welcome in this format"));
    EXPECT_TRUE(stock_footage_instruction(lookup_video_type_profile("story"))
                    .starts_with("'footage' = real stock VIDEO only when a generic real-world motion fits"));
    EXPECT_TRUE(
        stock_footage_instruction(lookup_video_type_profile("mystery")).ends_with("– rare, give 2–3 searchQueries."));
}

TEST(VideoTypeDirection, ShotListSentencesOnBackbonesAndGraphicsInARow) {
    // The leading space belongs to the text, so trimming the sentence would fail here.
    EXPECT_EQ(backbone_instruction(lookup_video_type_profile("top_list")),
              " Exception: rankCountdown is this format's backbone – exactly one at the start of every section/item, "
              "always with the same design and placement.");
    // value_or turns a missing instruction into an empty string, which fails the prefix check
    // instead of reading an empty optional.
    EXPECT_TRUE(backbone_instruction(lookup_video_type_profile("news"))
                    .value_or("")
                    .starts_with(" Exception: breakingBanner is this format's backbone – "));
    // A format without a backbone gives no value at all, which differs from an empty sentence.
    EXPECT_EQ(backbone_instruction(lookup_video_type_profile("story")), std::nullopt);
    // There are two wordings among these cases. Mystery, with max_graphics_in_row of 1 in the
    // table above, gets the strict one; documentary with 3 and news with 2 share the other.
    EXPECT_EQ(graphics_in_row_rule(lookup_video_type_profile("mystery")), "never two graphics in a row");
    EXPECT_EQ(graphics_in_row_rule(lookup_video_type_profile("documentary")),
              "at most TWO graphics in a row, never three");
    EXPECT_EQ(graphics_in_row_rule(lookup_video_type_profile("news")), "at most TWO graphics in a row, never three");
}

}  // namespace
}  // namespace qb::profiles
