/*
 * Lists a word timing's JSON fields; their order, start, end, text, is that of the array form.
 */
#include "timeline/word_timing.hpp"

namespace qb::timeline {

QB_JSON_RECORD(WordTiming) {
    static constexpr json::Field fields[] = {
        json::field<&WordTiming::start>("start"),
        json::field<&WordTiming::end>("end"),
        json::field<&WordTiming::text>("text"),
    };
    return {"WordTiming", fields};
}

}  // namespace qb::timeline
