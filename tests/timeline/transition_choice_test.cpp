#include "timeline/transition_choice.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace qb::timeline {
namespace {

using K = TransitionKind;

TEST(TransitionChoice, FamiliesOfEveryKind) {
    struct Row {
        TransitionFamily family;
        std::vector<K> kinds;
    };
    const std::vector<Row> table = {
        {TransitionFamily::cut, {K::cut}},
        {TransitionFamily::motion, {K::slideLeft, K::slideUp, K::whip, K::whipBlur}},
        {TransitionFamily::zoom, {K::zoomIn, K::zoomThrough}},
        {TransitionFamily::reveal,
         {K::wipeLeft, K::wipeUp, K::circleReveal, K::diagonalWipe, K::shapeReveal, K::stripes, K::paperTear}},
        {TransitionFamily::light, {K::fadeWhite, K::lightLeak, K::flash, K::bloom}},
        {TransitionFamily::soft, {K::dissolve, K::blur}},
        {TransitionFamily::glitch, {K::glitch}},
        {TransitionFamily::fadeToBlack, {K::fadeBlack}},
    };
    std::size_t kinds = 0;
    for (const auto& row : table) {
        for (K kind : row.kinds) EXPECT_EQ(transition_family(kind), row.family) << transition_kind_name(kind);
        kinds += row.kinds.size();
    }
    // The rows hold 1 + 4 + 2 + 7 + 4 + 2 + 1 + 1 = 22 kinds. The total is a literal, so it has to
    // change together with the table.
    EXPECT_EQ(kinds, 22u);  // every kind has its family
}

TEST(TransitionChoice, NewKindsFoldIntoTheirFamilyOnceFiveAreInUse) {
    struct Case {
        std::vector<K> placed;
        K wanted;
        K expected;
    };
    // One kind each from soft, motion, zoom, reveal and light. A wanted whip belongs to motion, so
    // it becomes the placed slideLeft; glitch has no relative among the five and falls back to
    // cut. With four kinds placed, glitch still passes.
    const std::vector<K> five = {K::dissolve, K::slideLeft, K::zoomIn, K::wipeLeft, K::flash};
    const std::vector<Case> cases = {
        {five, K::whip, K::slideLeft},
        {five, K::circleReveal, K::wipeLeft},
        {five, K::blur, K::dissolve},
        {five, K::glitch, K::cut},
        {five, K::wipeLeft, K::wipeLeft},  // already shown
        {{K::dissolve, K::slideLeft, K::zoomIn, K::wipeLeft}, K::glitch, K::glitch},
        {{K::cut, K::cut, K::dissolve}, K::stripes, K::stripes},
        // Cuts do not count towards the five.
        {{K::cut, K::dissolve, K::cut, K::slideLeft, K::zoomIn, K::wipeLeft}, K::glitch, K::glitch},
        // A fade to black counts, is never offered as a stand-in, and always passes itself.
        {{K::fadeBlack, K::slideLeft, K::zoomIn, K::wipeLeft, K::flash}, K::fadeBlack, K::fadeBlack},
        {{K::fadeBlack, K::slideLeft, K::zoomIn, K::wipeLeft, K::flash}, K::dissolve, K::cut},
        {{K::dissolve, K::slideLeft, K::zoomIn, K::wipeLeft, K::fadeWhite}, K::bloom, K::fadeWhite},
        {five, K::cut, K::cut},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pick_transition(c.wanted, c.placed), c.expected) << transition_kind_name(c.wanted);
}

}  // namespace
}  // namespace qb::timeline
