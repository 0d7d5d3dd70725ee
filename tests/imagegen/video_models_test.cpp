// The image-to-video model records, the clip budget and estimate, and the credit record of a
// clip that replaces its still.
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "cost/cost.hpp"
#include "imagegen/clip_index.hpp"
#include "imagegen/video_models.hpp"
#include "runner/cost_commands.hpp"
#include "settings/settings.hpp"
#include "styles/styles.hpp"

namespace qb::imagegen {
namespace {

// Checks how a video model is chosen and priced, what a budget buys, and what credit a finished
// clip takes over from its still. The environment variable gives the model kind and the clip's
// ordinal gives the tier; price per second times length is the cost that the estimate adds up
// within budget and limit. The credit tests combine a still and an index entry built by hand. The
// last test follows the prices through the general cost estimate. QUILLBAY_VIDEO_MODEL is shared
// by the whole process, so a test that sets it must clear it again.
TEST(VideoModels, KindFromTheVariable) {
    struct Case {
        std::optional<std::string_view> value;
        VideoModelKind kind;
    };
    // With white space trimmed and case ignored, "SeeDance-lite" counts as seedance, so the value
    // need not be the bare name. "seed" is too short, and the fallback is minimax.
    const Case cases[] = {
        {std::nullopt, VideoModelKind::minimax},
        {"  SeeDance-lite ", VideoModelKind::seedance},
        {"seedance", VideoModelKind::seedance},
        {"\u00A0seedance", VideoModelKind::seedance},  // Unicode white space is trimmed too
        {"minimax", VideoModelKind::minimax},
        {"seed", VideoModelKind::minimax},
        {"", VideoModelKind::minimax},
        {"seedance\xFF", VideoModelKind::minimax},  // not UTF-8: as if unset
    };
    for (const auto& c : cases) EXPECT_EQ(video_model_kind_from(c.value), c.kind) << c.value.value_or("(unset)");
}

TEST(VideoModels, RecordsByOrdinal) {
    // Ordinals 0 and 1 get tier 1, and 2 and 19 get tier 2. Addresses are compared, so both
    // functions must return references to the same stored record, not to copies.
    for (auto kind : {VideoModelKind::minimax, VideoModelKind::seedance}) {
        EXPECT_EQ(&select_video_model(0, kind), &video_model_record(kind, 1));
        EXPECT_EQ(&select_video_model(1, kind), &video_model_record(kind, 1));
        EXPECT_EQ(&select_video_model(2, kind), &video_model_record(kind, 2));
        EXPECT_EQ(&select_video_model(19, kind), &video_model_record(kind, 2));
    }
    const auto& m1 = video_model_record(VideoModelKind::minimax, 1);
    const auto& m2 = video_model_record(VideoModelKind::minimax, 2);
    EXPECT_EQ(m1, (VideoModel{"768P", 1.15, 0.3, 0.04, 768, 1344, VideoModelKind::minimax}));
    EXPECT_EQ(m2.max_stretch, 1.3);
    EXPECT_EQ(video_model_record(VideoModelKind::seedance, 1),
              (VideoModel{"720p", 1.25, 0.35, 0.020592, 704, 1248, VideoModelKind::seedance}));
    EXPECT_EQ(video_model_record(VideoModelKind::seedance, 2),
              (VideoModel{"480p", 1.4, 0.6, 0.00972, 480, 864, VideoModelKind::seedance}));

    ::setenv("QUILLBAY_VIDEO_MODEL", "  SeeDance-lite ", 1);
    // Without a kind argument the variable has to be read on each call: the result changes after
    // every setenv in this one process, so a cached value would fail. Ordinal 5 means tier 2,
    // hence 480p.
    EXPECT_EQ(select_video_model(0).kind, VideoModelKind::seedance);
    EXPECT_EQ(select_video_model(5).resolution, "480p");
    ::setenv("QUILLBAY_VIDEO_MODEL", "seed", 1);
    EXPECT_EQ(select_video_model(0).kind, VideoModelKind::minimax);
    ::unsetenv("QUILLBAY_VIDEO_MODEL");
    EXPECT_EQ(select_video_model(3).kind, VideoModelKind::minimax);

    // Here the kind comes from the endpoint, not from the variable, which is unset at this point.
    // An empty endpoint counts as minimax.
    EXPECT_EQ(video_model_kind_of_endpoint("fal-ai/bytedance/seedance/v1/pro/fast/image-to-video"),
              VideoModelKind::seedance);
    EXPECT_EQ(video_model_kind_of_endpoint(""), VideoModelKind::minimax);
}

TEST(VideoModels, Prices) {
    // Prices are compared exactly, so the rounding has to end on the same double as the literal.
    // At 0.04 a second, 3 s cost 0.12 and 4 s cost 0.16, the figures that the estimate test below
    // builds on.
    const auto& m = video_model_record(VideoModelKind::minimax, 1);
    EXPECT_EQ(clip_price_usd(m, 3), 0.12);
    EXPECT_EQ(clip_price_usd(m, 4), 0.16);
    // 0.020592 × 5 = 0.10296 and 0.00972 × 7 = 0.06804: rounded to the tenth of a cent.
    EXPECT_EQ(clip_price_usd(video_model_record(VideoModelKind::seedance, 1), 5), 0.103);
    EXPECT_EQ(clip_price_usd(video_model_record(VideoModelKind::seedance, 2), 7), 0.068);
}

// Sets no quality profile, which selects the budget rule that depends on the video type.
settings::AppSettings with_budget(double usd) {
    settings::AppSettings s;
    s.ai_video_max_usd = usd;
    return s;
}

TEST(VideoModels, Budget) {
    struct Case {
        double max_usd;
        std::string_view type;
        double budget;
    };
    // Amounts of 1.4 and 0.7 are read as 0.2, and 0.7000000001 shows that this match has a
    // tolerance. A documentary gets 0.4 of the amount, but no less than the smaller of 0.2 and the
    // amount itself: 1.0 gives 0.4, while 0.1 stays 0.1 instead of falling to 0.04. A negative
    // amount becomes 0, and an unknown type keeps the amount.
    const Case cases[] = {
        {1.4, "documentary", 0.2},  // an old default: max(0.4 × 0.2, 0.2)
        {0.7, "story", 0.2},       {0.7000000001, "story", 0.2}, {1.0, "documentary", 0.4},  // max(0.4, 0.2)
        {0.1, "documentary", 0.1},                                                           // max(0.04, 0.1)
        {1.0, "story", 1.0},       {-3.0, "story", 0.0},         {0.5, "no such type", 0.5},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(clip_budget_usd(with_budget(c.max_usd), c.type), c.budget) << c.max_usd << " " << c.type;

    // With a quality profile the settings' amount is the budget as it is.
    auto profiled = with_budget(1.4);
    // A default profile is enough to switch the rule: 1.4 is no longer read as 0.2, and the
    // documentary share isn't applied. The lower bound of 0 holds here too.
    profiled.quality_profile = settings::QualityProfile{};
    EXPECT_EQ(clip_budget_usd(profiled, "documentary"), 1.4);
    profiled.ai_video_max_usd = -1.0;
    EXPECT_EQ(clip_budget_usd(profiled, "documentary"), 0.0);
}

TEST(VideoModels, ClipLimit) {
    settings::AppSettings s;
    EXPECT_EQ(clip_limit(s), 20u);
    s.quality_profile = settings::QualityProfile{};
    // The smaller of the profile's number and 20 counts, so a profile can lower the limit but not
    // raise it.
    s.quality_profile->max_ai_clips = 3;
    EXPECT_EQ(clip_limit(s), 3u);
    s.quality_profile->max_ai_clips = 50;
    EXPECT_EQ(clip_limit(s), 20u);
}

// With a profile the budget is taken as given, so the expected figures below can be worked out
// from `budget` and `limit` without a share for the video type.
settings::AppSettings profiled(double budget, std::uint64_t limit) {
    auto s = with_budget(budget);
    s.quality_profile = settings::QualityProfile{};
    s.quality_profile->max_ai_clips = limit;
    return s;
}

// The low end prices clips of 3 s and the high end clips of 4 s, for as many clips as the rounded
// expectation and the limit allow, with the budget as a cap. In the last case the budget is 0.2:
// one clip of 0.12 fits and a second would make 0.24, so the low end is 0.12 and the high end
// stops at 0.2.
TEST(VideoModels, Estimate) {
    using Range = std::optional<std::pair<double, double>>;
    const auto minimax = VideoModelKind::minimax;
    // A missing estimate makes this false instead of reading an empty optional. The tolerance is
    // there because a sum such as 0.12 + 0.12 need not equal its literal bit for bit.
    auto near = [](const Range& got, double low, double high) {
        return got && std::abs(got->first - low) < 1e-12 && std::abs(got->second - high) < 1e-12;
    };
    // Five clips are expected but the limit allows one, so the range is 3 × 0.04 to 4 × 0.04.
    EXPECT_PRED3(near, estimate_video_clip_cost(profiled(0.2, 1), "story", 5, true, minimax), 0.12, 0.16);
    EXPECT_PRED3(near, estimate_video_clip_cost(profiled(0.4, 2), "story", 5, true, minimax), 0.24, 0.32);
    // A budget below a 3-second tier 2 clip (0.12) buys nothing.
    EXPECT_EQ(estimate_video_clip_cost(profiled(0.1, 5), "story", 5, true, minimax), std::nullopt);
    // The expected count is rounded: 0.4 gives none, 0.5 one clip.
    EXPECT_EQ(estimate_video_clip_cost(profiled(1.0, 5), "story", 0.4, true, minimax), std::nullopt);
    EXPECT_PRED3(near, estimate_video_clip_cost(profiled(1.0, 5), "story", 0.5, true, minimax), 0.12, 0.16);
    // Negative and NaN counts give no estimate. Converting either to an unsigned integer is
    // undefined in C++, so they have to be sorted out before any such step.
    EXPECT_EQ(estimate_video_clip_cost(profiled(1.0, 5), "story", -2, true, minimax), std::nullopt);
    EXPECT_EQ(estimate_video_clip_cost(profiled(1.0, 5), "story", std::nan(""), true, minimax), std::nullopt);
    // Signed out, or clips off: none.
    EXPECT_EQ(estimate_video_clip_cost(profiled(1.0, 5), "story", 3, false, minimax), std::nullopt);
    // The same budget and limit do buy clips in the 0.5 case above, so the switch alone explains
    // the empty result.
    auto off = profiled(1.0, 5);
    off.ai_video_clips = false;
    EXPECT_EQ(estimate_video_clip_cost(off, "story", 3, true, minimax), std::nullopt);
    // Four minimax clips with a budget of 0.5: high 0.64 capped at 0.5; low buys 0.12 + 0.12 +
    // 0.12 + 0.12 = 0.48.
    EXPECT_PRED3(near, estimate_video_clip_cost(profiled(0.5, 20), "story", 4, true, minimax), 0.48, 0.5);
    // Seedance: two tier 1 clips and one tier 2 clip of 4 s are 0.082 + 0.082 + 0.039.
    EXPECT_PRED3(near, estimate_video_clip_cost(profiled(5.0, 3), "story", 3, true, VideoModelKind::seedance),
                 0.062 + 0.062 + 0.029, 0.082 + 0.082 + 0.039);
    // Without a quality profile the limit is 20 and the budget the older rule's.
    EXPECT_PRED3(near, estimate_video_clip_cost(with_budget(1.4), "documentary", 9, true, minimax), 0.12, 0.2);
}

// Has no title, which brings out the fallback wording in the credit, but has the author, source
// page and licence that the clip must carry over.
production::SceneAsset archive_still() {
    production::SceneAsset still;
    still.candidate.id = "loc:123";
    still.candidate.provider = "loc";
    still.candidate.kind = "image";
    still.candidate.url = "https://loc.gov/x.jpg";
    still.candidate.thumb_url = "https://loc.gov/x-thumb.jpg";
    still.candidate.author = "Harris & Ewing";
    still.candidate.source_page = "https://loc.gov/item/123";
    still.candidate.license = "No known restrictions";
    still.candidate.license_url = "https://loc.gov/rights";
    still.candidate.query = "harbour 1920";
    still.path = "/cache/x.jpg";
    still.reason = "archive";
    still.match_score = 80;
    still.match_by = "ai";
    return still;
}

// Has a title, author and licence of its own, so the test can tell that the clip does not inherit
// them.
production::SceneAsset generated_still() {
    production::SceneAsset still;
    still.candidate.id = "generated:0a1b2c3d";
    still.candidate.provider = "generated";
    still.candidate.kind = "image";
    still.candidate.title = "A harbour at dawn";
    still.candidate.author = "AI (gpt-image-1)";
    still.candidate.license = "AI generated";
    still.candidate.query = "A harbour at dawn";
    still.path = "/p/images/s1.jpg";
    still.reason = "AI image";
    still.match_score = 85;
    still.match_by = "ai-image";
    return still;
}

// `duration_sec` is 4 s slowed by 1.15, or 4.6 s, and doesn't follow `stretch`. Tests that pass
// another stretch check the wording, not the length.
ClipEntry finished(std::string_view model, double stretch) {
    ClipEntry e;
    e.key = "0123456789abcdef0123456789abcdef";
    e.model = std::string(model);
    e.path = "/p/clips/0123456789abcdef0123456789abcdef.mp4";
    e.seconds = 4;
    e.duration_sec = 4.6;
    e.width = 768;
    e.height = 1344;
    e.resolution = "768P";
    e.stretch = stretch;
    return e;
}

TEST(VideoModels, CreditOfAClipFromAnArchivePhoto) {
    const auto asset = clip_credit_record(finished("minimax/h3-max-turbo/image-to-video", 1.15), archive_still());
    const auto& c = asset.candidate;
    // The prefix matters beyond this record: `clip_source_still` doesn't look up the original of a
    // generated video whose id lacks it.
    EXPECT_EQ(c.id, "generated-video:0123456789abcdef0123456789abcdef");
    EXPECT_EQ(c.provider, "generated");
    EXPECT_EQ(c.kind, "video");
    // The still's addresses don't lead to the clip, so the URL is emptied and the thumbnail unset,
    // while the source page is kept for the credit.
    EXPECT_EQ(c.url, "");
    EXPECT_EQ(c.thumb_url, std::nullopt);
    EXPECT_EQ(c.width, 768u);
    EXPECT_EQ(c.height, 1344u);
    // This is the stretched length of the entry, whereas the reason below names its 4 `seconds`.
    EXPECT_EQ(c.duration_sec, 4.6);
    EXPECT_EQ(c.title, "archive photo (animated with AI)");
    EXPECT_EQ(c.author, "Harris & Ewing");
    EXPECT_EQ(c.source_page, "https://loc.gov/item/123");
    EXPECT_EQ(c.license, "No known restrictions");
    EXPECT_EQ(c.license_url, "https://loc.gov/rights");
    EXPECT_TRUE(c.attribution_required);  // the library's photos are always credited
    EXPECT_EQ(c.query, "harbour 1920");
    EXPECT_EQ(asset.path, "/p/clips/0123456789abcdef0123456789abcdef.mp4");
    // The model name is a short form of the endpoint, with the slash turned into a dash and the
    // last part left out.
    EXPECT_EQ(asset.reason, "AI clip from a film frame (minimax-h3-max-turbo, 768P, 4 s, slowed 1.15\u00d7)");
    EXPECT_EQ(asset.match_score, 80);
    EXPECT_EQ(asset.match_by, "ai");
    EXPECT_EQ(asset.cuts, std::vector<double>{});

    auto titled = archive_still();
    titled.candidate.title = "Harbour, 1921";
    // The provider changes while the licence stays the same, so the attribution flag can't come
    // from the licence text.
    titled.candidate.provider = "pexels";
    auto other = clip_credit_record(finished("", 1.0), titled);
    EXPECT_EQ(other.candidate.title, "Harbour, 1921 (animated with AI)");
    EXPECT_FALSE(other.candidate.attribution_required);
}

TEST(VideoModels, CreditOfAClipFromAGeneratedStill) {
    auto entry = finished("fal-ai/bytedance/seedance/v1/pro/fast/image-to-video", 1.0);
    entry.resolution = "";
    entry.seconds = 0;
    const auto asset = clip_credit_record(entry, generated_still());
    const auto& c = asset.candidate;
    EXPECT_EQ(c.title, "AI animation of a film frame");
    // The still names an author, yet the clip has none, and its licence is that of the video
    // model. The query is still taken from the still.
    EXPECT_EQ(c.author, std::nullopt);
    EXPECT_EQ(c.source_page, std::nullopt);
    EXPECT_EQ(c.license, "AI video (fal seedance-1.0-pro-fast) \u2013 commercial use under the fal terms");
    EXPECT_EQ(c.license_url, "https://fal.ai/terms");
    EXPECT_FALSE(c.attribution_required);
    EXPECT_EQ(c.query, "A harbour at dawn");
    // No resolution and no seconds stand as 720p and 5 s; a stretch of 1 is not mentioned.
    EXPECT_EQ(asset.reason, "AI clip from a film frame (seedance-1.0-pro-fast, 720p, 5 s)");

    struct Case {
        double stretch;
        std::string_view reason;
    };
    // The factor is printed with two decimals, so 1.234 becomes 1.23 and 1.4 becomes 1.40. A
    // stretch of 0 is treated like 1 and adds nothing.
    const Case cases[] = {
        {1.234, "AI clip from a film frame (minimax-h3-max-turbo, 768P, 4 s, slowed 1.23\u00d7)"},
        {1.0, "AI clip from a film frame (minimax-h3-max-turbo, 768P, 4 s)"},
        {0.0, "AI clip from a film frame (minimax-h3-max-turbo, 768P, 4 s)"},
        {1.4, "AI clip from a film frame (minimax-h3-max-turbo, 768P, 4 s, slowed 1.40\u00d7)"},
    };
    // The unknown endpoint "x" is described as the minimax model, in line with the fallback for an
    // empty one.
    for (const auto& c2 : cases)
        EXPECT_EQ(clip_credit_record(finished("x", c2.stretch), generated_still()).reason, c2.reason);
}

TEST(VideoModels, TheEstimateOfAVideoShowsItsClips) {
    ::unsetenv("QUILLBAY_VIDEO_MODEL");

    // The estimate is told what the cost commands tell it: the clips priced by these models.
    const auto settings = nlohmann::json::parse(R"({"quality": "premium", "durationSec": 60})");
    auto estimate = cost::estimate_video_cost(&settings, settings::AppSettings{}, runner::estimate_inputs({}, true));
    ASSERT_TRUE(estimate);
    auto line = std::find_if(estimate->breakdown.begin(), estimate->breakdown.end(),
                             [](const cost::CostLine& l) { return l.label == "AI video clips"; });
    // Reading through the end iterator would be undefined, so the test stops here if the line is
    // absent.
    ASSERT_NE(line, estimate->breakdown.end());
    // The premium tier's own clip budget and limit decide the range.
    const auto profile = styles::resolve_quality_profile(settings::AppSettings{}, "premium");
    // The checks are bounds and not an exact sum, so they hold when the profile's numbers change:
    // above 0 and within the budget of the same tier.
    EXPECT_GT(line->usd, 0.0);
    EXPECT_LE(line->usd, clip_budget_usd(profile, "auto"));

    // Signed out, the estimate itself must still come back; just the clip line is gone.
    auto signed_out = cost::estimate_video_cost(&settings, settings::AppSettings{}, runner::estimate_inputs({}, false));
    ASSERT_TRUE(signed_out);
    EXPECT_TRUE(std::none_of(signed_out->breakdown.begin(), signed_out->breakdown.end(),
                             [](const cost::CostLine& l) { return l.label == "AI video clips"; }));
}

}  // namespace
}  // namespace qb::imagegen
