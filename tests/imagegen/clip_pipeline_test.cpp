// The clip run's rules without media: the seconds of a clip, the choice within the budget, the
// stills put back, the motion prompt with its tables, seed and keys, the plan line and the
// batches of four.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "imagegen/clip_pipeline.hpp"
#include "imagegen/reuse_rules.hpp"

namespace qb::imagegen::clip_pipeline_cases {
namespace {

const VideoModel& minimax(int tier) { return video_model_record(VideoModelKind::minimax, tier); }

production::StoryScene film_scene(std::string id, double length, double intensity = 0.5) {
    production::StoryScene s;
    s.id = std::move(id);
    s.duration_sec = length;
    s.intensity = intensity;
    s.cine = production::CineShot{};
    s.cine->source = "aiImage";
    return s;
}

TEST(ClipPipeline, SecondsOfAClip) {
    struct Case {
        const VideoModel& model;
        double spoken;
        double planned;
        std::uint32_t seconds;
    };
    const Case cases[] = {
        {minimax(1), 4.0, 4.0, 4},                                 // ceil(3.95 / 1.15)
        {minimax(1), 2.0, 2.0, 3},                                 // 2, raised to 3
        {minimax(1), 20.0, 20.0, 12},                              // 18, lowered to 12
        {minimax(1), 0.0, 0.0, 3},                                 // raised to 0.1 s first
        {minimax(2), 6.0, 6.0, 5},                                 // 6.6 − 5.04 × 1.5 is not above 1
        {minimax(2), 9.0, 9.0, 7},    {minimax(2), 9.0, 12.0, 8},  // the planned length holds the last frame too long
        {minimax(2), 20.0, 30.0, 12},                              // never above 12
    };
    for (const auto& c : cases)
        EXPECT_EQ(clip_seconds_for(c.model, c.spoken, c.planned), c.seconds) << c.spoken << " " << c.planned;
}

TEST(ClipPipeline, ChoiceWithinBudgetAndLimit) {
    // Spoken lengths 4, 3, 3, 3, 3: the first scene's 4 s clip costs 0.16, the rest 0.12 each.
    std::vector<production::StoryScene> scenes = {film_scene("a", 4.0, 0.1), film_scene("b", 3.0, 0.2),
                                                  film_scene("c", 3.0, 0.9), film_scene("d", 3.0, 0.3),
                                                  film_scene("e", 3.0, 0.4)};
    std::vector<std::optional<std::string>> stills = {"a.png", "b.png", "c.png", "d.png", "e.png"};
    auto scene_ids = [&](const std::vector<ClipChoice>& chosen) {
        std::vector<std::string> ids;
        for (const auto& c : chosen) ids.push_back(scenes[c.scene].id);
        return ids;
    };
    // 0.2: the first scene, then 0.04 left is below the cheapest clip (0.12) and the loop ends.
    auto small = choose_clip_scenes(scenes, stills, 0.2, 5, VideoModelKind::minimax);
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0], (ClipChoice{0, minimax(1), 4}));
    // 0.4: first, the hero (highest intensity within 0.45–0.9: "c" at 0.5), the last.
    auto chosen = choose_clip_scenes(scenes, stills, 0.4, 20, VideoModelKind::minimax);
    EXPECT_EQ(scene_ids(chosen), (std::vector<std::string>{"a", "c", "e"}));
    EXPECT_EQ(chosen[2].model, minimax(2));
    // The limit stops first; a budget of 0 chooses nothing.
    EXPECT_EQ(choose_clip_scenes(scenes, stills, 0.4, 1, VideoModelKind::minimax).size(), 1u);
    EXPECT_TRUE(choose_clip_scenes(scenes, stills, 0.0, 5, VideoModelKind::minimax).empty());
    // Two scenes showing the same still: only the first of them in the priority order.
    stills[2] = "a.png";
    EXPECT_EQ(scene_ids(choose_clip_scenes(scenes, stills, 1.0, 20, VideoModelKind::minimax)),
              (std::vector<std::string>{"a", "d", "e", "b"}));
    // A scene too dear for what is left is skipped, a cheaper one after it still fits; the ordinal
    // counts it, so the third scene of the order gets a tier 2 record.
    scenes[4].duration_sec = 12.0;  // now the hero; its 11 s with tier 1 would cost 0.44
    stills[2] = "c.png";
    chosen = choose_clip_scenes(scenes, stills, 0.45, 20, VideoModelKind::minimax);
    EXPECT_EQ(scene_ids(chosen), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(chosen[2].model, minimax(2));
}

TEST(ClipPipeline, StillsGoBackOnScenesNotChosen) {
    production::SceneAsset still;
    still.candidate.provider = "generated";
    still.candidate.kind = "image";
    still.path = "s.png";
    production::SceneAsset clip;
    clip.candidate.provider = "generated";
    clip.candidate.kind = "video";
    clip.candidate.id = "generated-video:k";
    clip.path = "k.mp4";
    std::vector<production::StoryScene> scenes(4, film_scene("x", 3));
    for (auto& s : scenes) {
        s.asset = clip;
        s.asset_kind = "video";
    }
    scenes[3].asset = still;
    std::vector<std::optional<production::SceneAsset>> bases = {still, std::nullopt, still, still};
    std::vector<ClipChoice> chosen = {{2, minimax(1), 3}};
    EXPECT_EQ(revert_unchosen_clips(scenes, bases, chosen), 1u);
    EXPECT_EQ(scenes[0].asset, still);
    EXPECT_EQ(scenes[0].asset_kind, "image");
    EXPECT_EQ(scenes[1].asset, clip);  // no known still: the clip stays
    EXPECT_EQ(scenes[2].asset, clip);  // chosen
}

TEST(ClipPipeline, ShortenText) {
    EXPECT_EQ(shorten_text("  A lamp burns.  ", 50), "A lamp burns");
    EXPECT_EQ(shorten_text("Smoke, dust;:. ", 50), "Smoke, dust");
    std::string long_text;
    while (long_text.size() < 300) long_text += "the harbour wall, ";
    auto cut = shorten_text(long_text, 200);
    EXPECT_LE(cut.size(), 200u);
    EXPECT_GT(cut.size(), 150u);
    EXPECT_TRUE(cut.ends_with("wall") || cut.ends_with("harbour") || cut.ends_with("the")) << cut;
    // No space past the middle: the cut stays at the limit; an en dash at the end goes too.
    EXPECT_EQ(shorten_text("abcdefgh \u2013 ijklmnopqrstuvwxyz", 11), "abcdefgh");
    EXPECT_EQ(shorten_text("ab cdefghijklmnop", 10), "ab cdefghi");
    // Characters, not bytes.
    EXPECT_EQ(shorten_text("\u010d\u010d\u010d\u010d", 3), "\u010d\u010d\u010d");
}

TEST(ClipPipeline, CameraAndAtmosphereTables) {
    EXPECT_EQ(clip_camera_phrase("zoom out slowly"), "slow, steady pull-back");
    EXPECT_EQ(clip_camera_phrase("upper left pan"), "slow, steady truck to the left");
    EXPECT_EQ(clip_camera_phrase("truck-right"), "slow, steady truck to the right");
    EXPECT_EQ(clip_camera_phrase("Crane"), "slow, steady crane up");
    EXPECT_EQ(clip_camera_phrase("tilt down"), "slow, steady tilt down");
    EXPECT_EQ(clip_camera_phrase("Hold"), "locked-off camera");
    EXPECT_EQ(clip_camera_phrase(""), "slow, steady push-in");

    using Sentences = std::vector<std::string_view>;
    EXPECT_EQ(clip_atmosphere("burning ship at the harbour night sky"),
              (Sentences{"any flames already in the picture flicker gently in place",
                         "any water in the picture ripples gently", "clouds drift slowly"}));
    EXPECT_TRUE(clip_atmosphere("seaside village").empty());
    EXPECT_EQ(clip_atmosphere("the open SEA").size(), 1u);
    EXPECT_EQ(clip_atmosphere("a riverbank"), (Sentences{"any water in the picture ripples gently"}));
    // A fireball is fire and smoke, each sentence once.
    EXPECT_EQ(clip_atmosphere("fireball, explosion").size(), 2u);
    // Words are split at every character that is not a letter or digit, in any script.
    EXPECT_EQ(clip_atmosphere("Přístav\u00b7lamp").size(), 1u);
}

TEST(ClipPipeline, MotionPrompt) {
    auto scene = film_scene("s", 3);
    scene.cine->shot = "A burning ship at the harbour";
    scene.visual = "night sky";
    scene.cine->move = "push-in";

    const std::string tail =
        ". Camera: slow, steady push-in, smooth and stable \u2013 no shake, no rotation, no zoom jump. Real-time speed "
        "with believable weight and gravity \u2013 the action starts right away and is finished before the shot ends; "
        "no slow motion, no time-lapse. Every person and object keeps its exact shape, size, colour and material "
        "\u2013 "
        "no morphing, melting, stretching or warping, no flicker; hands keep five fingers, limbs bend only at real "
        "joints and never pass through objects; standing feet stay planted; fire and smoke do not grow or spread. "
        "Animate only what is already in the picture: vehicles, ships, buildings and ruins stay where they are unless "
        "named above. Keep the exact look of the image \u2013 same style, colors and lighting. Nothing new appears: "
        "the "
        "number of people stays the same \u2013 no extra people, vehicles, objects or light sources, no text, "
        "captions, "
        "logos or cuts.";
    EXPECT_EQ(clip_motion_prompt(scene, nullptr, ""),
              "Action: any flames already in the picture flicker gently in place. Secondary: any water in the picture "
              "ripples gently" +
                  tail);
    Seen seen{"A man sits at a table.", "The man turns his head", ""};
    EXPECT_EQ(clip_motion_prompt(scene, &seen, ""), "A man sits at a table. Action: The man turns his head" + tail);
    seen.secondary = "dust settles.";
    EXPECT_TRUE(
        clip_motion_prompt(scene, &seen, "")
            .starts_with("A man sits at a table. Action: The man turns his head. Secondary: dust settles. Camera: "));
    // A blank main motion is ignored: the keyword rules apply and no subject is written.
    seen.main = "   ";
    EXPECT_TRUE(clip_motion_prompt(scene, &seen, "").starts_with("Action: any flames"));
    // Nothing to go on.
    auto bare = film_scene("b", 3);
    bare.cine.reset();
    EXPECT_TRUE(clip_motion_prompt(bare, nullptr, "")
                    .starts_with("Action: subtle natural motion \u2013 drifting haze, gentle shifts of light. Camera: "
                                 "slow, steady push-in,"));

    auto look = clip_motion_prompt(scene, nullptr, "Felt puppets, faceless figures.");
    EXPECT_NE(look.find("named above. Heads stay smooth featureless mannequin heads \u2013 no eyes, nose or mouth "
                        "ever appear. Keep the exact handmade miniature diorama look of the image \u2013 same "
                        "materials, scale, colors and lighting; figures move like small handmade models. Style: Felt "
                        "puppets, faceless figures. Nothing new appears:"),
              std::string::npos)
        << look;
}

TEST(ClipPipeline, SeedAndKeys) {
    EXPECT_EQ(clip_seed("ffffffff00"), 4294967295u % 2000000000u);
    EXPECT_EQ(clip_seed("0000002a"), 42u);
    EXPECT_EQ(clip_seed("zz"), 0u);
    EXPECT_EQ(clip_seed("0000zz2a"), 0u);

    const std::string digest(64, 'a');
    auto key = clip_request_key(minimax(1), 4, digest, "p", 7);
    const std::array<std::string_view, 7> texts = {
        "clip-v5", "minimax/h3-max-turbo/image-to-video", "768P", "4", digest, "p", "7"};
    EXPECT_EQ(key, clip_cache_key(texts));
    EXPECT_EQ(key.size(), 32u);
    // The same request with the other model kind does not match.
    EXPECT_NE(clip_request_key(video_model_record(VideoModelKind::seedance, 1), 4, digest, "p", 7), key);
    // Minimax's two tiers share a resolution, so they share keys.
    EXPECT_EQ(clip_request_key(minimax(2), 4, digest, "p", 7), key);
}

TEST(ClipPipeline, PlanLine) {
    std::vector<ClipJob> jobs(3);
    const double targets[] = {4.4, 5.0, 3.5};
    const std::uint32_t seconds[] = {4, 5, 3};
    for (int k = 0; k < 3; ++k) {
        jobs[k].model = minimax(k < 2 ? 1 : 2);
        jobs[k].entry.seconds = seconds[k];
        jobs[k].target_seconds = targets[k];
    }
    EXPECT_EQ(clip_plan_line(jobs, 0.5, 2),
              "AI video: animating 3 film frames (minimax-h3-max-turbo, 2\u00d7 768P + 1\u00d7 768P, 12 s generated "
              "\u2192 \u2248 13 s on screen, \u2248 $0.480; budget $0.50, 2 frames stay 2.5D)");
}

TEST(ClipPipeline, BatchesOfFourInJobOrder) {
    std::vector<ClipJob> jobs(5);
    for (std::size_t k = 0; k < jobs.size(); ++k) jobs[k].scene_index = 10 + k;
    std::mutex mutex;
    std::condition_variable all_started;
    std::vector<std::string> events;
    int running = 0;
    int most = 0;
    auto results = run_clip_batches(jobs, [&](const ClipJob& job) -> ClipWorkerResult {
        std::unique_lock lock(mutex);
        most = std::max(most, ++running);
        events.push_back("start " + std::to_string(job.scene_index));
        all_started.notify_all();
        // The first four wait for each other: they can only all start when they run at once.
        if (job.scene_index < 14)
            all_started.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= 4; });
        --running;
        events.push_back("end " + std::to_string(job.scene_index));
        if (job.scene_index == 12) return {job.scene_index, gen_fail(GenErrorKind::Policy, "no")};
        return {job.scene_index, ClipEntry{.key = std::to_string(job.scene_index)}};
    });
    EXPECT_EQ(most, 4);
    ASSERT_EQ(events.size(), 10u);
    // The fifth starts after all four of the first batch have ended.
    EXPECT_EQ(events[8], "start 14");
    ASSERT_EQ(results.size(), 5u);
    for (std::size_t k = 0; k < results.size(); ++k) EXPECT_EQ(results[k].first, 10 + k);
    EXPECT_FALSE(results[2].second);
    EXPECT_EQ(results[4].second->key, "14");
}

}  // namespace
}  // namespace qb::imagegen::clip_pipeline_cases
