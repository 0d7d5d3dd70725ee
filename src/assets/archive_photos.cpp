// The archive photo record and the year finder that the sources, the screening and the
// footage code use to read the year a text names.
#include "assets/archive_photos.hpp"

namespace qb::assets {

namespace {

bool is_year_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<int> extract_year(std::string_view text) {
    if (text.size() < 4) return std::nullopt;
    for (std::size_t at = 0; at + 4 <= text.size(); ++at) {
        bool digits = true;
        int value = 0;
        for (std::size_t i = at; i < at + 4; ++i) {
            if (!is_year_digit(text[i])) {
                digits = false;
                break;
            }
            value = value * 10 + (text[i] - '0');
        }
        if (!digits) continue;
        // A digit on either side makes the run part of a longer number, which names no year.
        if (at > 0 && is_year_digit(text[at - 1])) continue;
        if (at + 4 < text.size() && is_year_digit(text[at + 4])) continue;
        if (value >= 1000 && value <= 2099) return value;
    }
    return std::nullopt;
}

ArchivePhoto archive_photo_from_candidate(AssetCandidate candidate) {
    ArchivePhoto photo;
    photo.caption = candidate.title.value_or("");
    photo.year = extract_year(photo.caption);
    photo.candidate = std::move(candidate);
    return photo;
}

}  // namespace qb::assets
