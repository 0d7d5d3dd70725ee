// Captions kept clear of text on screen when a caption's last word ends a hair after the text
// arrives, as word times worked out in floating point do.
#include <gtest/gtest.h>

#include "timeline/captions.hpp"

namespace qb::timeline::caption_room_cases {
namespace {

TEST(CaptionRoom, ACueWhoseLastWordEndsJustAfterATextArrivesIsPlaced) {
    // The text arrives at 2 s over the whole frame; the cue's last word ends 0.5 ns later.
    const std::vector<TextOnScreen> texts = {{.start = 2.0, .end = 4.0, .top = 0.0, .bottom = 1.0}};
    std::vector<CaptionCue> cues = {
        {.start = 0.0,
         .end = 3.0,
         .text = "one two",
         .words = {{.start = 0.0, .end = 1.0, .text = "one"}, {.start = 1.0, .end = 2.0 + 5e-10, .text = "two"}}}};
    const CaptionRoom room{.top = 0.7, .bottom = 0.8, .video_end = 10.0, .page_chars = 30};
    keep_captions_clear_of_text(cues, texts, room);
    std::size_t words = 0;
    for (const auto& cue : cues) {
        words += cue.words.size();
        EXPECT_LE(cue.start, cue.end);
    }
    EXPECT_EQ(words, 2u);
}

}  // namespace
}  // namespace qb::timeline::caption_room_cases
