// The plates of burned captions judged over the picture under them: every style keeps its look
// over a dark picture and over a bright one away from its rows, gets a plate over a white one
// unless its ring or box already stands out, and the writers draw a cue's plate where the cue is.
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "render/captions.hpp"
#include "styles/styles.hpp"

namespace qb::render::plate_judge {
namespace {

constexpr std::uint32_t frame_w = 90;
constexpr std::uint32_t frame_h = 160;

// A frame of one colour, with the rows from `bright_from` to `bright_to` (fractions of the
// height) in another.
CaptionFrame frame_of(std::uint32_t colour, std::uint32_t bright = 0, double bright_from = 0, double bright_to = 0) {
    CaptionFrame frame{frame_w, frame_h, {}};
    for (std::uint32_t y = 0; y < frame_h; ++y) {
        const double at = (y + 0.5) / frame_h;
        const std::uint32_t c = at >= bright_from && at < bright_to ? bright : colour;
        for (std::uint32_t x = 0; x < frame_w; ++x)
            frame.rgb += {static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c)};
    }
    return frame;
}

std::vector<std::pair<std::string, timeline::CaptionStyle>> every_look() {
    std::vector<std::pair<std::string, timeline::CaptionStyle>> looks;
    for (const auto& style : styles::builtin_styles()) looks.emplace_back(style.id, style.captions);
    for (const auto& row : caption_presets())
        looks.emplace_back("pro:" + std::string(row.key),
                           *caption_preset(row.key, 1080, 1920, PresetFonts::unavailable));
    return looks;
}

timeline::CaptionTrack track_of(const timeline::CaptionStyle& style) {
    timeline::CaptionTrack track;
    track.style = style;
    timeline::CaptionCue cue;
    cue.start = 1.0;
    cue.end = 2.0;
    cue.text = "Key words here";
    cue.words = {{1.0, 1.3, "Key", true}, {1.3, 1.6, "words", false}, {1.6, 2.0, "here", false}};
    track.cues = {cue};
    return track;
}

TEST(CaptionPlates, EveryLookKeepsItsOwnOverADarkPictureAndStandsOutOverAWhiteOne) {
    // A ring at least the least width and solid, or an opaque page box, already stands out.
    const std::set<std::string> own_ring_or_box = {"gaming", "high-energy", "pro:brastel", "pro:karaoke",
                                                   "pro:podcast"};
    for (const auto& [id, style] : every_look()) {
        SCOPED_TRACE(id);
        const auto track = track_of(style);
        const std::optional<CaptionFrame> dark[] = {frame_of(0x1A1C20)};
        EXPECT_EQ(caption_plates(track, 1080, 1920, dark), std::vector<double>{0.0});
        // Bright only above the captions: the rows under them are what counts.
        const std::optional<CaptionFrame> bright_above[] = {frame_of(0x1A1C20, 0xFFFFFF, 0.0, 0.4)};
        EXPECT_EQ(caption_plates(track, 1080, 1920, bright_above), std::vector<double>{0.0});
        const std::optional<CaptionFrame> white[] = {frame_of(0xF4F4F2)};
        const auto plates = caption_plates(track, 1080, 1920, white);
        ASSERT_EQ(plates.size(), 1U);
        if (own_ring_or_box.contains(id)) {
            EXPECT_EQ(plates[0], 0.0);
        } else {
            EXPECT_GE(plates[0], caption_plate_least);
            EXPECT_LE(plates[0], 1.0);
        }
        // A cue without a frame to judge it by is left as it is.
        const std::optional<CaptionFrame> none[] = {std::nullopt};
        EXPECT_EQ(caption_plates(track, 1080, 1920, none), std::vector<double>{0.0});
    }
}

// The faint upcoming words of a look that lights its words up as they are spoken need a
// stronger plate than its full words: over a mid grey its full white reads, its faint words not.
TEST(CaptionPlates, TheFaintUpcomingWordsOfALightUpLookCount) {
    const auto clean = *caption_preset("clean", 1080, 1920, PresetFonts::unavailable);
    const auto track = track_of(clean);
    const std::optional<CaptionFrame> grey[] = {frame_of(0x6A6A6A)};
    EXPECT_GT(caption_plates(track, 1080, 1920, grey)[0], 0.0);
    // A look of the same white words without faint ones (and no key word in its blue) reads there.
    auto plain = track_of(*caption_preset("ad", 1080, 1920, PresetFonts::unavailable));
    plain.cues[0].words[0].emphasis = false;
    EXPECT_EQ(caption_plates(plain, 1080, 1920, grey)[0], 0.0);
}

// A cue the faces cannot draw is left out of the document; the plates of the others stay with
// their own cues, in both writers.
TEST(CaptionPlates, APlateStaysWithItsCueWhenACueBeforeItIsLeftOut) {
    for (const auto& [id, style] : every_look()) {
        if (id != "pro:clean" && id != "minimal") continue;
        SCOPED_TRACE(id);
        timeline::CaptionTrack track;
        track.style = style;
        timeline::CaptionCue undrawable;
        undrawable.start = 0.0;
        undrawable.end = 1.0;
        undrawable.text = "\U0001F600";
        track.cues = {undrawable, track_of(style).cues[0]};
        track.cues[1].start = 3.0;
        track.cues[1].end = 4.0;
        for (auto& word : track.cues[1].words) word.start += 2.0, word.end += 2.0;
        const std::vector<double> plates = {0.0, 0.6};
        const std::string document = write_captions_ass(track, 1080, 1920, PresetFonts::unavailable, plates);
        const std::string plate_style = id.starts_with("pro:") ? "ProPlate" : "CapPlate";
        EXPECT_NE(document.find("Style: " + plate_style + ","), std::string::npos) << document;
        // One plate, from the drawn cue's start, at the alpha of 0.6.
        const auto event = document.find("," + plate_style + ",");
        ASSERT_NE(event, std::string::npos) << document;
        EXPECT_EQ(document.find("," + plate_style + ",", event + 1), std::string::npos) << document;
        const auto line_start = document.rfind('\n', event);
        EXPECT_NE(document.substr(line_start, event - line_start).find("0:00:03.00"), std::string::npos) << document;
        EXPECT_NE(document.find("\\3a&H66&", event), std::string::npos) << document;
        // Without plates the document has none.
        const std::string plain = write_captions_ass(track, 1080, 1920, PresetFonts::unavailable);
        EXPECT_EQ(plain.find(plate_style), std::string::npos);
    }
}

}  // namespace
}  // namespace qb::render::plate_judge
