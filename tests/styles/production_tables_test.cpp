// What a style changes in a production, the quality tiers and the export targets, on the worked
// examples that the pipeline stages and the price estimate depend on.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "styles/styles.hpp"

namespace qb::styles {
namespace {

using nlohmann::json;
using profiles::VideoTypeDirection;

// Returns a copy, so a test may change the style freely. An unknown id is recorded with
// ADD_FAILURE because the ASSERT macros need a function returning void; the test then goes on with
// a default preset.
StylePreset builtin(std::string_view id) {
    for (auto& style : builtin_styles())
        if (style.id == id) return style;
    ADD_FAILURE() << "no built-in " << id;
    return {};
}

// Copies the list into strings so that it compares by content and order with a literal vector.
std::vector<std::string> languages(std::string_view id) {
    auto list = style_visual_languages(id);
    return {list.begin(), list.end()};
}

TEST(StyleVisualLanguages, OrderedPerBuiltinAndNoneForAnyOtherId) {
    EXPECT_EQ(languages("educational"), (std::vector<std::string>{"sketch", "iso", "chalk", "blueprint", "clay"}));
    EXPECT_EQ(languages("motion-pro"), (std::vector<std::string>{"neon", "swiss", "studio", "iso", "comic"}));
    EXPECT_EQ(languages("gaming"), (std::vector<std::string>{"neon", "comic"}));
    EXPECT_EQ(languages("news-clean"), (std::vector<std::string>{"editorial", "swiss", "studio"}));
    // An id of the form that user styles get has no list, and the next line shows that the lookup
    // is case-sensitive.
    EXPECT_TRUE(languages("user-1a2b3c4d").empty());
    EXPECT_TRUE(languages("Educational").empty());
    EXPECT_TRUE(languages("").empty());
    for (const auto& style : builtin_styles()) EXPECT_FALSE(languages(style.id).empty()) << style.id;
}

// A style that differs from the documentary built-in only in the three values the scaling reads.
StylePreset paced(double avg_shot_sec, double intensity, double sfx_density) {
    // Starting from a complete built-in leaves the other fields at real values, so a difference
    // between two paced styles can come only from the three arguments.
    auto style = builtin("documentary");
    style.pace.avg_shot_sec = avg_shot_sec;
    style.motion.intensity = intensity;
    style.sound.sfx_density = sfx_density;
    return style;
}

// Compares every value of two direction records except the seven the style scales.
void expect_unscaled_values_equal(const VideoTypeDirection& a, const VideoTypeDirection& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.backbone_component, b.backbone_component);
    // Comparing data() compares addresses, not elements: the scaled record must go on pointing at
    // the table's own arrays instead of holding copies of them.
    EXPECT_EQ(a.components.data(), b.components.data());
    EXPECT_EQ(a.media.data(), b.media.data());
    EXPECT_EQ(a.camera_moves.data(), b.camera_moves.data());
    EXPECT_EQ(a.section_transitions.data(), b.section_transitions.data());
    EXPECT_EQ(a.art_direction, b.art_direction);
    EXPECT_EQ(a.pause_in_section, b.pause_in_section);
    EXPECT_EQ(a.pause_at_section_end, b.pause_at_section_end);
    EXPECT_EQ(a.ai_picture_budget, b.ai_picture_budget);
    EXPECT_EQ(a.graphics_share, b.graphics_share);
    EXPECT_EQ(a.max_graphics_in_row, b.max_graphics_in_row);
    EXPECT_EQ(a.max_text_graphics, b.max_text_graphics);
    EXPECT_EQ(a.ai_clip_factor, b.ai_clip_factor);
    EXPECT_EQ(a.callout_share, b.callout_share);
    EXPECT_EQ(a.edit_multiplier, b.edit_multiplier);
    EXPECT_EQ(a.edit_count, b.edit_count);
    EXPECT_EQ(a.edit_small_1, b.edit_small_1);
    EXPECT_EQ(a.edit_switch_a, b.edit_switch_a);
    EXPECT_EQ(a.long_gap_transition, b.long_gap_transition);
    EXPECT_EQ(a.time_jump_transition, b.time_jump_transition);
    EXPECT_EQ(a.edit_small_3, b.edit_small_3);
    EXPECT_EQ(a.stock_footage_welcome, b.stock_footage_welcome);
    EXPECT_EQ(a.archive_photos, b.archive_photos);
    EXPECT_EQ(a.edit_switch_b, b.edit_switch_b);
    EXPECT_EQ(a.camera_led_transitions, b.camera_led_transitions);
}

// Works one real style through all seven scaled values. The pace factor is 0.7 here, and the
// expected numbers show which values take it directly and which are stopped by a limit.
TEST(StyledDirectionProfile, TheDocumentaryProfileScaledByMotionPro) {
    const auto& table = profiles::lookup_video_type_profile("documentary");
    // Copied before the call because table is a reference into the shared data. If the call
    // changed that data, comparing through the reference afterwards would compare the changed
    // value with itself.
    const double table_scene_sec = table.scene_sec;
    auto scaled = styled_direction_profile("documentary", builtin("motion-pro"));
    // Scene length does not follow the pace factor below 0.85, so the table's 3.6 s becomes 0.85 x
    // 3.6 = 3.06 and not 0.7 x 3.6 = 2.52.
    EXPECT_DOUBLE_EQ(scaled.scene_sec, 3.06);
    EXPECT_DOUBLE_EQ(scaled.max_picture_sec, 1.8);  // 0.7 x 2.5 = 1.75, raised to the floor
    EXPECT_DOUBLE_EQ(scaled.min_speech_sec, 0.9);
    EXPECT_DOUBLE_EQ(scaled.still_sec, 3.6);  // 0.7 x 6.0 = 4.2, cut to the ceiling
    EXPECT_DOUBLE_EQ(scaled.camera_intensity, 0.84375);
    // The plain pace factor applies: 0.7 x 8.0 = 5.6.
    EXPECT_DOUBLE_EQ(scaled.transition_spacing_sec, 5.6);
    EXPECT_DOUBLE_EQ(scaled.sfx_density, 0.522);
    expect_unscaled_values_equal(scaled, table);
    // The shared table is untouched.
    EXPECT_EQ(profiles::lookup_video_type_profile("documentary").scene_sec, table_scene_sec);
}

TEST(StyledDirectionProfile, ThePaceFactorIsLimitedToPointSevenToOnePointTwo) {
    // transition_spacing_sec scales by k alone and stays inside its limits for the documentary's 8.0 s.
    struct Case {
        double avg_shot_sec;
        double k;
    };
    // The factor is the average shot length divided by 3.0 s, then limited. 2.1 / 3.0 = 0.7 and
    // 3.3 / 3.0 = 1.1 pass unchanged, 4.5 / 3.0 = 1.5 is cut to 1.2, and 1.2 / 3.0 = 0.4 is raised
    // to 0.7.
    const Case cases[] = {{2.1, 0.7}, {3.0, 1.0}, {4.5, 1.2}, {1.2, 0.7}, {3.3, 1.1}};
    const double hold = profiles::lookup_video_type_profile("documentary").transition_spacing_sec;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.avg_shot_sec);
        auto scaled = styled_direction_profile("documentary", paced(c.avg_shot_sec, 0.5, 0.5));
        // EXPECT_DOUBLE_EQ allows a few units in the last place, which the division and the
        // multiplication may cost.
        EXPECT_DOUBLE_EQ(scaled.transition_spacing_sec, c.k * hold);
    }
}

TEST(StyledDirectionProfile, SceneLengthNeverShrinksBelowPointEightyFive) {
    const auto& table = profiles::lookup_video_type_profile("documentary");
    // A shot length of 1.2 s gives the lowest pace factor, 0.7. The two checks below show that the
    // 0.85 floor belongs to the scene length alone, while the transition spacing still shrinks by
    // the full 0.7.
    auto fast = styled_direction_profile("documentary", paced(1.2, 0.5, 0.5));
    EXPECT_DOUBLE_EQ(fast.scene_sec, 0.85 * table.scene_sec);
    EXPECT_DOUBLE_EQ(fast.transition_spacing_sec, 0.7 * table.transition_spacing_sec);
    auto slow = styled_direction_profile("documentary", paced(4.5, 0.5, 0.5));
    // With the documentary's 3.6 s the product is 1.2 x 3.6 = 4.32, below the 5.0 s ceiling. The
    // min keeps the expectation right if the table value grows until the ceiling takes effect.
    EXPECT_DOUBLE_EQ(slow.scene_sec, std::min(1.2 * table.scene_sec, 5.0));
}

TEST(StyledDirectionProfile, CameraAndSoundFactorsAtTheEndsOfTheirRanges) {
    // The explainer profile (camera 0.75, sfx 0.55) keeps every product inside the limits.
    const auto& table = profiles::lookup_video_type_profile("explainer");
    // The products below are written with these two numbers. Stopping here when the table changes
    // points at the cause, instead of leaving several wrong products to explain.
    ASSERT_DOUBLE_EQ(table.camera_intensity, 0.75);
    ASSERT_DOUBLE_EQ(table.sfx_density, 0.55);
    // A shot length of 3.0 s makes the pace factor 1, so only camera and sound are scaled.
    // Intensity 0 gives the factor 0.75 and density 0 gives 0.6: 0.5625 and 0.33.
    auto low = styled_direction_profile("explainer", paced(3.0, 0.0, 0.0));
    EXPECT_DOUBLE_EQ(low.camera_intensity, 0.75 * 0.75);
    EXPECT_DOUBLE_EQ(low.sfx_density, 0.6 * 0.55);
    // At the upper ends the factors are 1.25 and 1.4, giving 0.9375 and 0.77. Both stay under the
    // ceilings of 1.0 and 0.9 that the last case reaches.
    auto high = styled_direction_profile("explainer", paced(3.0, 1.0, 1.0));
    EXPECT_DOUBLE_EQ(high.camera_intensity, 1.25 * 0.75);
    EXPECT_DOUBLE_EQ(high.sfx_density, 1.4 * 0.55);
    // Beyond the ranges the limits hold.
    auto loud = styled_direction_profile("explainer", paced(3.0, 3.0, 3.0));
    EXPECT_DOUBLE_EQ(loud.camera_intensity, 1.0);
    EXPECT_DOUBLE_EQ(loud.sfx_density, 0.9);
}

TEST(StyledDirectionProfile, AnUnknownTypeScalesTheExplainerProfile) {
    // The same style goes into both calls, so equal results mean that the same base profile was
    // scaled.
    auto style = builtin("luxury");
    auto unknown = styled_direction_profile("no-such-type", style);
    auto explainer = styled_direction_profile("explainer", style);
    // The record carries the id of the profile that was really used, not the type that was asked
    // for.
    EXPECT_EQ(unknown.id, "explainer");
    EXPECT_EQ(unknown.scene_sec, explainer.scene_sec);
    EXPECT_EQ(unknown.sfx_density, explainer.sfx_density);
}

TEST(StyledDirectionProfile, ANotANumberStyleStillGivesValuesInsideTheLimits) {
    // NaN fails every ordered comparison, so a plain clamp would hand it through to the result.
    // The pace, camera and sound inputs are all NaN here, and the scaled values must still be
    // usable numbers.
    auto scaled = styled_direction_profile("documentary", paced(std::nan(""), std::nan(""), std::nan("")));
    // These bounds also rule out NaN, since a comparison with NaN is false and the expectation
    // would fail.
    EXPECT_GE(scaled.scene_sec, 2.4);
    EXPECT_LE(scaled.scene_sec, 5.0);
    EXPECT_GE(scaled.camera_intensity, 0.45);
    EXPECT_LE(scaled.camera_intensity, 1.0);
    EXPECT_FALSE(std::isnan(scaled.transition_spacing_sec));
}

TEST(SfxLibraryDir, IsTheSfxFolderInsideTheDataFolderWhetherOrNotItExists) {
    // The folder does not exist, so the path has to come from joining names alone. The relative
    // case below must stay relative.
    EXPECT_EQ(sfx_library_dir("/no/such/folder"), std::filesystem::path("/no/such/folder/sfx"));
    EXPECT_EQ(sfx_library_dir("data"), std::filesystem::path("data") / "sfx");
}

TEST(QualityProfile, PremiumColumn) {
    // Starting from default settings leaves the tier as the source of the values checked below.
    // The doubles are compared exactly because they are constants of the tier and not results of
    // arithmetic.
    auto resolved = resolve_quality_profile(settings::AppSettings{}, "premium");
    EXPECT_EQ(resolved.ai_image_quality, "medium");
    EXPECT_EQ(resolved.ai_video_max_usd, 0.4);
    EXPECT_EQ(resolved.bespoke_max, 0u);
    // The profile is optional, so the test must stop here before the dereference on the next line
    // if it was not set.
    ASSERT_TRUE(resolved.quality_profile);
    const auto& p = *resolved.quality_profile;
    EXPECT_EQ(p.max_ai_clips, 2u);
    EXPECT_EQ(p.footage_search_rounds, 3u);
    EXPECT_EQ(p.second_shot_after_sec, 2.8);
    EXPECT_EQ(p.max_words_per_idea, 8u);
    EXPECT_EQ(p.pool_searches, 6u);
    EXPECT_EQ(p.pool_videos, 6u);
    EXPECT_EQ(p.pool_shots, 192u);
    EXPECT_EQ(p.repair_budget_usd, 0.2);
    EXPECT_EQ(p.video_bonus, 20u);
    EXPECT_TRUE(p.premium_footage);
}

TEST(QualityProfile, EconomyAndBalancedColumns) {
    auto economy = resolve_quality_profile(settings::AppSettings{}, "economy");
    EXPECT_EQ(economy.ai_image_quality, "low");
    // A clip price limit of 0.0 goes together with the tier's clip count of 0 below.
    EXPECT_EQ(economy.ai_video_max_usd, 0.0);
    // value() throws if no profile was set, which fails the test. The reference points into
    // economy, so that object has to outlive the checks.
    const auto& e = economy.quality_profile.value();
    EXPECT_EQ(e.max_ai_clips, 0u);
    EXPECT_EQ(e.footage_search_rounds, 2u);
    EXPECT_EQ(e.second_shot_after_sec, 4.4);
    EXPECT_EQ(e.max_words_per_idea, 11u);
    EXPECT_EQ(e.pool_searches, 4u);
    EXPECT_EQ(e.pool_videos, 3u);
    EXPECT_EQ(e.pool_shots, 64u);
    EXPECT_EQ(e.repair_budget_usd, 0.04);
    EXPECT_EQ(e.video_bonus, 5u);
    EXPECT_FALSE(e.premium_footage);

    auto balanced = resolve_quality_profile(settings::AppSettings{}, "balanced");
    // Balanced shares the image quality of economy and differs from it in the clip price limit and
    // the pool sizes.
    EXPECT_EQ(balanced.ai_image_quality, "low");
    EXPECT_EQ(balanced.ai_video_max_usd, 0.2);
    const auto& b = balanced.quality_profile.value();
    EXPECT_EQ(b.max_ai_clips, 1u);
    EXPECT_EQ(b.footage_search_rounds, 3u);
    EXPECT_EQ(b.pool_searches, 5u);
    EXPECT_EQ(b.pool_videos, 4u);
    EXPECT_EQ(b.pool_shots, 112u);
    EXPECT_EQ(b.repair_budget_usd, 0.1);
    EXPECT_EQ(b.video_bonus, 15u);
    EXPECT_FALSE(b.premium_footage);
}

TEST(QualityProfile, OnlyTheExactNamesChooseAnotherColumnThanBalanced) {
    const auto balanced = resolve_quality_profile(settings::AppSettings{}, "balanced");
    // Other letter case, a trailing space, the empty string and an unknown word all lead to
    // balanced: names are neither trimmed nor folded, and a bad one is not an error.
    for (const char* quality : {"Premium", "best", "", "economy ", "ECONOMY"}) {
        SCOPED_TRACE(quality);
        EXPECT_EQ(resolve_quality_profile(settings::AppSettings{}, quality), balanced);
    }
}

TEST(QualityProfile, TheThreeSettingsAreReplacedAndEveryOtherIsKept) {
    settings::AppSettings user;
    // The user's 3 and the 1.5 below match no tier's value, so a setting that was left in place
    // instead of replaced would show.
    user.bespoke_max = 3;
    user.ai_images_max = 15;
    user.ai_image_quality = "medium";
    user.ai_video_max_usd = 1.5;
    user.accent = "blue";
    const auto before = user;
    for (const char* quality : {"economy", "balanced", "premium"}) {
        SCOPED_TRACE(quality);
        auto resolved = resolve_quality_profile(user, quality);
        EXPECT_EQ(resolved.bespoke_max, 0u);
        EXPECT_EQ(resolved.ai_images_max, 15u);
        EXPECT_EQ(resolved.accent, "blue");
        // Apart from the three settings and the profile, the copy is the user's record.
        auto rest = resolved;
        // Putting the user's three values back and dropping the profile must give the original
        // record again. Comparing the whole record covers its other fields without naming them.
        rest.bespoke_max = user.bespoke_max;
        rest.ai_image_quality = user.ai_image_quality;
        rest.ai_video_max_usd = user.ai_video_max_usd;
        rest.quality_profile.reset();
        EXPECT_EQ(rest, user);
    }
    // The settings passed in must not be changed, since the result is a separate copy.
    EXPECT_EQ(user, before);
}

TEST(QualityProfile, ResolvingAgainReplacesTheEarlierTier) {
    // Nothing of premium may remain after the second call: the image quality goes from medium back
    // to low, and the clip price limit from 0.4 to 0.0.
    auto twice = resolve_quality_profile(resolve_quality_profile(settings::AppSettings{}, "premium"), "economy");
    EXPECT_EQ(twice, resolve_quality_profile(settings::AppSettings{}, "economy"));
}

TEST(QualityProfile, ReadersWithoutAProfileUseBalancedWithTheClipCap) {
    auto fallback = effective_quality_profile(settings::AppSettings{});
    auto expected = quality_profile_for("balanced");
    // Balanced itself allows 1 clip. Settings that were never resolved to a tier get 20 instead,
    // and the rest of balanced unchanged.
    expected.max_ai_clips = 20;
    EXPECT_EQ(fallback, expected);
    auto resolved = resolve_quality_profile(settings::AppSettings{}, "economy");
    // Once a profile is present its own count is used, and a count of 0 is a real value, not a
    // sign that the profile is missing.
    EXPECT_EQ(effective_quality_profile(resolved).max_ai_clips, 0u);
}

TEST(ExportProfiles, TheFourProfilesAsWritten) {
    auto text = qb::json::write_compact(export_profile_list());
    ASSERT_TRUE(text);
    // The exact text fixes what a comparison of values would let pass: the keys in alphabetical
    // order, the fraction in -14.0, and the multiplication sign written as the character itself
    // and not as an escape.
    EXPECT_EQ(*text,
              "[{\"audioKbps\":192,\"fps\":30,\"height\":1920,\"id\":\"tiktok\",\"loudnessLufs\":-14.0,"
              "\"name\":\"TikTok 1080\u00d71920\",\"videoKbps\":10000,\"width\":1080},"
              "{\"audioKbps\":192,\"fps\":30,\"height\":1920,\"id\":\"reels\",\"loudnessLufs\":-14.0,"
              "\"name\":\"Instagram Reels 1080\u00d71920\",\"videoKbps\":8000,\"width\":1080},"
              "{\"audioKbps\":192,\"fps\":30,\"height\":1920,\"id\":\"shorts\",\"loudnessLufs\":-14.0,"
              "\"name\":\"YouTube Shorts 1080\u00d71920\",\"videoKbps\":12000,\"width\":1080},"
              "{\"audioKbps\":128,\"fps\":30,\"height\":960,\"id\":\"preview\",\"loudnessLufs\":-14.0,"
              "\"name\":\"Preview 540\u00d7960\",\"videoKbps\":2500,\"width\":540}]");
}

TEST(ExportProfiles, PlatformProfilesDifferOnlyInIdNameAndVideoRate) {
    auto list = export_profile_list();
    ASSERT_EQ(list.size(), 4u);
    // The first three entries are the platform profiles. The fourth, preview, has its own frame
    // size and audio rate and is left out.
    for (int i = 0; i < 3; ++i) {
        // Both are copies, because erase below would otherwise change the list that the later
        // checks read.
        auto a = list[i];
        auto b = list[0];
        for (const char* key : {"id", "name", "videoKbps"}) {
            a.erase(key);
            b.erase(key);
        }
        EXPECT_EQ(a, b) << i;
        // Rebuilding an entry from its own id, name and video rate must give the same object, so
        // its remaining values are the ones export_profile_json fills in.
        EXPECT_EQ(list[i], export_profile_json(list[i]["id"].get<std::string>(), list[i]["name"].get<std::string>(),
                                               list[i]["videoKbps"].get<std::uint64_t>()));
    }
    // The JSON library treats -14 and -14.0 as equal, so the comparisons above cannot tell the
    // number types apart. The type decides how the value is written out.
    EXPECT_TRUE(list[0]["loudnessLufs"].is_number_float());
    EXPECT_TRUE(list[0]["videoKbps"].is_number_unsigned());
}

TEST(ExportProfiles, FoundByTheExactId) {
    EXPECT_EQ(find_export_profile("shorts")["videoKbps"], 12000);
    EXPECT_EQ(find_export_profile("preview")["width"], 540);
    // An unknown id gives a null value and no error, so a caller has to test for null before
    // reading fields.
    EXPECT_TRUE(find_export_profile("Shorts").is_null());
    EXPECT_TRUE(find_export_profile("").is_null());
}

}  // namespace
}  // namespace qb::styles
