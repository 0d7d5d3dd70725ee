// A test with a loaded face at hand: the stand-in of the theme's default body family.
#pragma once

#include <gtest/gtest.h>

#include "motion/font.hpp"

namespace qb::motion {

class WithSegoeUi : public ::testing::Test {
protected:
    void SetUp() override {
        auto loaded = load_system_font("Segoe UI", false);
        ASSERT_TRUE(loaded) << loaded.error().display();
        font_ = *loaded;
    }
    FontHandle font_;
};

}  // namespace qb::motion
