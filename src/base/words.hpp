// The words of search queries and picture captions: the archive sources compare captions with
// queries word by word, and the visual plan compares picture subjects with the same words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qb::base {

// The lower-case words of `text`, in order and with repeats: a space is first put between a
// lower-case letter and an upper-case letter that follows it ("OldTown" gives "old", "town"),
// then the text is lower-cased in full and cut into maximal runs of letters and digits.
std::vector<std::string> text_words(std::string_view text);

// The words of a query that carry meaning: the `text_words` of at least 3 bytes that are no
// archive stop word ("the", "photo", "historic", ...) and not all ASCII digits, each kept once,
// in text order. "Prague 1968, old photo of the Spring" gives "prague", "spring".
std::vector<std::string> significant_words(std::string_view text);

}  // namespace qb::base
