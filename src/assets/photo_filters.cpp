// The screening of archive finds: maps, scans, posters, artwork, watermarks, present-day
// pictures, pictures of another decade, thumbnails too small to show and hits that share no
// word with the query are refused; the rest are ranked, ordered and thinned.
#include "assets/archive_photos.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "assets/assets.hpp"

namespace qb::assets {

namespace {

// Photography begins in 1839: a story set before it can only be shown with period artwork.
constexpr int first_photograph_year = 1839;
// Stories from this year on are recent enough for modern stock and present-day pictures.
constexpr int modern_story_year = 1990;

// The text the verdict judges: the caption, else the title, else nothing.
std::string_view judged_text(const ArchivePhoto& photo) {
    // The caption alone is judged when there is one; the title is not added to it. The result is a
    // view into the photo and holds only as long as its text is unchanged.
    if (!photo.caption.empty()) return photo.caption;
    if (photo.candidate.title) return *photo.candidate.title;
    return {};
}

// How many query words a caption word stands for: short query words must be equal, longer ones
// may also begin a caption word ("bridge" matches "bridges").
std::size_t matched_query_words(const std::vector<std::string>& query_words, const std::vector<std::string>& words) {
    std::size_t count = 0;
    for (const auto& q : query_words) {
        bool found = std::any_of(words.begin(), words.end(), [&](const std::string& word) {
            // The match runs one way: the query word "bridge" finds "bridges" in a caption, but
            // "bridges" does not find "bridge". Short words must be equal, so "war" does not match
            // "warsaw".
            return q.size() < 5 ? word == q : word.starts_with(q);
        });
        if (found) ++count;
    }
    return count;
}

// The rank of a refused picture has no effect, since mark_period_artwork drops it before sorting.
PhotoVerdict refused_as(std::string reason, PictureKind kind) {
    return PhotoVerdict{std::move(reason), false, 1, kind};
}

}  // namespace

bool contains_keyword(std::span<const std::string> words, KeywordTable table) {
    // The words are joined with a space on both sides of each, so a phrase is found only at word
    // boundaries: " art work " is not found in " smart work ".
    std::string spaced = " ";
    for (const auto& word : words) spaced += word + " ";
    for (auto entry : table) {
        // An entry without a space is compared with whole words, which must already be in the same
        // letter case as the table. Only phrases need the joined text.
        if (entry.find(' ') == std::string_view::npos) {
            if (std::find(words.begin(), words.end(), entry) != words.end()) return true;
        } else if (spaced.find(fmt::format(" {} ", entry)) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string_view picture_kind_name(PictureKind kind) {
    switch (kind) {
        case PictureKind::Photo: return "Photo";
        case PictureKind::Artwork: return "Artwork";
        case PictureKind::Document: return "Document";
        case PictureKind::Map: return "Map";
        case PictureKind::Graphic: return "Graphic";
    }
    return "Photo";
}

PictureKind picture_text_class(std::string_view text) {
    auto words = text_words(text);
    // The order matters: a map that names a newspaper is still a map.
    if (contains_keyword(words, map_words)) return PictureKind::Map;
    if (contains_keyword(words, graphic_words)) return PictureKind::Graphic;
    if (contains_keyword(words, document_words)) return PictureKind::Document;
    if (contains_keyword(words, artwork_words)) return PictureKind::Artwork;
    return PictureKind::Photo;
}

bool looks_present_day(std::string_view text) { return contains_keyword(text_words(text), present_day_words); }

// The checks run from the general to the particular, and the first that fails gives the reason.
// The kind is settled before them, so a refusal carries it too. An unknown year, size or query
// skips its check instead of refusing the picture.
PhotoVerdict classify_not_a_photograph(const ArchivePhoto& photo, std::optional<int> story_year) {
    const auto& candidate = photo.candidate;
    auto text = judged_text(photo);
    auto photo_year = photo.year;
    bool video = candidate.kind == "video";

    auto kind = PictureKind::Photo;
    // A clip keeps the kind Photo whatever its text says, as the words for maps and posters are
    // meant for still pictures.
    if (!video) {
        kind = picture_text_class(text);
        bool before_photography =
            (story_year && *story_year < first_photograph_year) || (photo_year && *photo_year < first_photograph_year);
        // Only a supposed photograph is turned into artwork. A map or document from before 1839
        // keeps its kind and is refused as such below.
        if (kind == PictureKind::Photo && before_photography) kind = PictureKind::Artwork;
    }

    if (auto reason = check_asset_licence(candidate)) return refused_as(std::move(*reason), kind);
    // Clips are checked here as well, so this has to stand before the early acceptance of videos.
    // Without a story year, stock is let through.
    if ((candidate.provider == "pexels" || candidate.provider == "pixabay") && story_year &&
        *story_year < modern_story_year)
        return refused_as(fmt::format("modern stock {} for a {} story", candidate.kind, *story_year), kind);
    // Clips pass with the best rank and skip the checks of watermark, year, query words and size.
    if (video) return PhotoVerdict{"video", true, 0, kind};

    switch (kind) {
        case PictureKind::Document: return refused_as("a newspaper/document scan, not a photograph", kind);
        case PictureKind::Map: return refused_as("a map, not a photograph", kind);
        case PictureKind::Graphic: return refused_as("a poster/logo/graphic, not a photograph", kind);
        case PictureKind::Artwork:
            // Artwork is accepted only for a story known to be set before 1839. For a later or
            // undated story it is refused.
            if (!(story_year && *story_year < first_photograph_year))
                return refused_as("an illustration, not a photograph", kind);
            break;
        case PictureKind::Photo: break;
    }

    auto words = text_words(text);
    if (contains_keyword(words, watermark_words)) return refused_as("watermarked", kind);

    if (story_year) {
        int y = *story_year;
        if (photo_year) {
            // Period artwork may be drawn a generation before the story and reprinted until 1900.
            int low = kind == PictureKind::Artwork ? y - 30 : y - 10;
            int high = kind == PictureKind::Artwork ? 1900 : y + 3;
            if (*photo_year < low || *photo_year > high)
                return refused_as(fmt::format("made in {}, the story is {}", *photo_year, y), kind);
        }
        // A dated photograph later than y + 3 has been refused above, so this catches undated
        // pictures and later prints of artwork whose text speaks of the present day.
        if (y < modern_story_year && looks_present_day(text) && (!photo_year || *photo_year > y + 3))
            return refused_as("a present-day picture (marker/museum/digital camera)", kind);
    }

    auto query_words = significant_words(candidate.query);
    if (!query_words.empty()) {
        auto count = matched_query_words(query_words, words);
        // One matching word is enough. A query without significant words asks for nothing and
        // skips the check.
        if (count == 0)
            return refused_as(fmt::format("metadata mentions only {}/{} of: {}", count, query_words.size(),
                                          fmt::join(query_words, ", ")),
                              kind);
    }

    // The full width decides for both sides, so width and height come from the same source and are
    // not mixed between the original and the preview.
    std::uint32_t w = photo.full_width != 0 ? photo.full_width : candidate.width;
    std::uint32_t h = photo.full_width != 0 ? photo.full_height : candidate.height;
    auto shorter = std::min(w, h);
    auto longer = std::max(w, h);
    // A picture with an unknown side is not refused as small. With both known, 640×400 just
    // passes, while 600×400 fails on its longer side.
    if (w != 0 && h != 0 && (shorter < 400 || longer < 640))
        return refused_as(fmt::format("too small ({}×{})", w, h), kind);
    // Lower is better: 0 for a shorter side of at least 1000 pixels, 1 for a smaller or unmeasured
    // photograph and 2 for artwork of any size.
    int rank = 1;
    if (kind == PictureKind::Artwork)
        rank = 2;
    else if (w != 0)
        rank = shorter < 1000 ? 1 : 0;

    std::string dated = photo_year ? fmt::format(", {}", *photo_year) : std::string();
    return PhotoVerdict{fmt::format("{} {}×{}{}", picture_kind_name(kind), w, h, dated), true, rank, kind};
}

std::vector<AssetCandidate> mark_period_artwork(std::vector<ArchivePhoto> photos, std::optional<int> story_year,
                                                const ArchiveLog& log) {
    struct Kept {
        AssetCandidate candidate;
        int rank;
        bool dated;
        std::size_t index;
    };
    std::vector<Kept> kept;
    for (std::size_t index = 0; index < photos.size(); ++index) {
        auto& photo = photos[index];
        // The verdict is taken before the title is extended below, so the added year and artwork
        // note do not influence it.
        auto verdict = classify_not_a_photograph(photo, story_year);
        if (!verdict.keep) {
            if (log) log(fmt::format("Archive: rejected {} – {}", photo.candidate.id, verdict.reason));
            continue;
        }
        auto& title = photo.candidate.title;
        if (title) {
            // The year is added only when the title does not already contain it, to avoid "Harbour
            // 1943 (1943)".
            if (photo.year && title->find(std::to_string(*photo.year)) == std::string::npos)
                *title += fmt::format(" ({})", *photo.year);
            if (verdict.picture_kind == PictureKind::Artwork) *title += " [period artwork, no photograph exists]";
        }
        // The candidate is moved out of the photo here, so it must not be read from photos
        // afterwards. The index keeps its place in the input for sorting.
        kept.push_back(Kept{std::move(photo.candidate), verdict.rank, photo.year.has_value(), index});
    }
    // Within one rank, dated pictures come first and then the input order. The index is needed
    // because std::sort does not keep equal elements in order.
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.dated != b.dated) return a.dated;
        return a.index < b.index;
    });

    // Both counts are taken before anything is dropped.
    auto best = std::count_if(kept.begin(), kept.end(), [](const Kept& k) { return k.rank == 0; });
    // Includes the best ones, so three of rank 0 remove both lower ranks. One of rank 0 with one
    // of rank 1 removes only the artwork. Clips have rank 0 and count here too.
    auto good = std::count_if(kept.begin(), kept.end(), [](const Kept& k) { return k.rank <= 1; });
    std::vector<AssetCandidate> out;
    out.reserve(kept.size());
    for (auto& k : kept) {
        if (k.rank == 1 && best >= 3) continue;
        if (k.rank == 2 && good >= 2) continue;
        out.push_back(std::move(k.candidate));
    }
    return out;
}

}  // namespace qb::assets
