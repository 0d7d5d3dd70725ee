// Czech number words to digits in timed word lists. Narration speaks numbers as words
// ("dvacet pět", "dvacátého prvního března", "v sedm třicet"); captions and on-screen text want
// them written ("25", "21. března", "7:30"). Words of other languages pass through unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "timeline/word_timing.hpp"

namespace qb::profiles {

// The timeline's timed word; narration lists come from it.
using WordTiming = timeline::WordTiming;

// Replaces every group of Czech number words (cardinals, ordinals, dates, clock times, age
// adjectives) by one word that carries the digits and spans the group's timings; every other
// word is copied unchanged.
std::vector<WordTiming> numbers_to_digits(const std::vector<WordTiming>& words);

// A number in decimal digits, grouped in threes by no-break spaces from 10 000 upwards.
std::string number_text(std::uint64_t value);

}  // namespace qb::profiles
