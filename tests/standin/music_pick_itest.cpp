// The stand-in's music supervisor: a request built the way the licensed-music selection builds
// it is recognised by its schema and answered with the candidate whose tags name the requested
// mood best, with a reason that says why.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/standin_internal.hpp"
#include "sound/licensed_music.hpp"

namespace qb::test {
namespace {

using nlohmann::json;

sound::MusicCandidate candidate(std::string title, std::vector<std::string> tags,
                                std::vector<std::string> genres = {}) {
    sound::MusicCandidate c;
    c.title = std::move(title);
    c.creator = "Someone";
    c.duration_sec = 120;
    c.tags = std::move(tags);
    c.genres = std::move(genres);
    return c;
}

json pick_body(const std::vector<sound::MusicCandidate>& candidates, const std::vector<std::string>& moods) {
    std::vector<sound::MoodProfile> profiles;
    for (const auto& id : moods) profiles.push_back(sound::mood_profile(id));
    sound::MusicRequest request;
    request.format = "Mystery: low pulse.";
    request.needed_sec = 90;
    return json{{"parts", {{{"type", "text"}, {"text", sound::music_pick_user_text(candidates, profiles, request)}}}},
                {"schema", sound::music_pick_schema()}};
}

TEST(StandinMusicPick, TheTagsThatNameTheRequestedMoodWin) {
    const auto* responder = standin::find_llm_responder(sound::music_pick_schema());
    ASSERT_NE(responder, nullptr);
    EXPECT_EQ(responder->name, "music pick");

    std::vector<sound::MusicCandidate> list = {
        candidate("Sunny Days", {"happy", "ukulele"}),
        candidate("Cold Archive", {"dark", "suspense"}, {"ambient"}),
        candidate("Low Pulse", {"tense", "suspense", "pulse", "low"}),
        candidate("Also Tense", {"tense", "suspense", "pulse", "low"}),
    };
    auto answer = responder->answer(pick_body(list, {"tension", "dark_ambient"}));
    EXPECT_EQ(answer["index"], 2);
    EXPECT_EQ(answer["reason"],
              "\"Low Pulse\" is tagged tense, suspense, pulse, low, which names the requested mood best.");

    // No tag names the mood: the top-ranked track stays first.
    auto none = responder->answer(pick_body({candidate("A", {"x"}), candidate("B", {"y"})}, {"noir"}));
    EXPECT_EQ(none["index"], 0);
    EXPECT_TRUE(none["reason"].get<std::string>().find("\"A\"") != std::string::npos);
}

}  // namespace
}  // namespace qb::test
