// The people the art direction names, shown by real photographs: a freely licensed photo per
// person (four at most), downloaded, cut out of its background through the cloud when it can be
// and recorded in the image index with its credit line, else recorded as the plain photo.
#include <fmt/format.h>

#include "assets/archive_photos.hpp"
#include "assets/download.hpp"
#include "assets/portraits.hpp"
#include "base/base.hpp"
#include "imagegen/ai_pictures.hpp"
#include "imagegen/cutout.hpp"
#include "imagegen/fal_client.hpp"
#include "imagegen/plan_portraits.hpp"
#include "imagegen/reuse_rules.hpp"

namespace qb::imagegen {

namespace {

// Counts the people tried, not the portraits made: when one of the first four has no photo, a
// fifth does not move up.
constexpr std::size_t most_people = 4;
// The fixed amount booked for a cut-out made in this run; one taken from the cache is booked at 0.
constexpr double new_cutout_usd = 0.006;

// The picture a person gets.
struct PortraitPicture {
    // The file in a cache folder; record_portrait copies it into the production's own images.
    std::filesystem::path file;
    std::string kind;  // "cutout" or "portrait"
    double usd = 0.0;
    bool transparent = false;
    // Empty for a plain photo, which no model has touched.
    std::string model;
};

void portrait_say(const AiImagesContext& context, std::string_view line) {
    if (context.log) context.log(line);
}

// Returns the cached cut-out of this photo or makes a new one. Failures come back as a value, and
// the caller then falls back to the uncut photo. The provider is checked first, so without one
// even a cached cut-out is not used.
GenResult<PortraitPicture> cut_out_person(const AiImagesContext& context, const std::filesystem::path& photo,
                                          std::string_view name) {
    if (!cloud_image_provider())
        return gen_fail(GenErrorKind::Access, fmt::format("missing OpenAI or {} key", fal_label));
    const auto cache = imagegen_cache_dir(context.data_dir);
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    if (ec) return gen_fail(GenErrorKind::Other, ec.message());
    auto digest = base::sha256_file_hex(photo);
    if (!digest) return gen_fail(GenErrorKind::Other, digest.error().display());
    // The key is built from the photo's content, not its path or the person's name, so the same
    // picture downloaded again finds its cut-out. Changing any of the fixed parts makes the
    // existing cut-outs unreachable.
    const auto key = image_cache_key({"cutout-v1", "quillbay", *digest});
    const auto output = cache / fmt::format("{}.png", key);
    if (std::filesystem::exists(output, ec)) return PortraitPicture{output, "cutout", 0.0, true, "cutout"};
    const auto source = cache / fmt::format("{}.src.png", key);
    // Shrinks the photo to fit 1536 by 1536 with its proportions kept, and never enlarges it:
    // 3000x2000 becomes 1536x1024, and 800x600 stays as it is. The single quotes keep ffmpeg from
    // reading the commas inside min() as filter separators.
    auto scaled = run_ffmpeg_quiet(
        context.ffmpeg, {"-i", photo.string(), "-vf",
                         "scale='min(1536,iw)':'min(1536,ih)':force_original_aspect_ratio=decrease,format=rgb24",
                         "-frames:v", "1", source.string()});
    if (!scaled) {
        // A failed run can leave a partial file behind.
        std::filesystem::remove(source, ec);
        return tl::unexpected(scaled.error());
    }
    auto cut = cut_out_subject(source, name, ImageTools{context.ffmpeg, context.ffprobe}, cache, output, context.log);
    // Done before the result is looked at, so the scaled copy goes whether or not the cut-out
    // worked.
    std::filesystem::remove(source, ec);
    if (!cut) return tl::unexpected(cut.error());
    return PortraitPicture{output, "cutout", new_cutout_usd, true, "cutout"};
}

void record_portrait(const AiImagesContext& context, ImageIndex& index, const std::filesystem::path& images_dir,
                     const Person& person, const production::AssetCandidate& photo, const PortraitPicture& picture,
                     const std::string& credit, AiImagesSummary& summary) {
    const auto stem = fmt::format("person-{}", file_slug(person.name));
    // The copy comes before any change to the index. If it fails, the entries already there stay
    // and the person is not counted.
    auto copy = copy_into_folder(picture.file, images_dir, fmt::format("{}-{}", stem, picture.kind));
    if (!copy) {
        portrait_say(context, fmt::format("Portrait {}: saving failed \u2013 {}", person.name, copy.error().display()));
        return;
    }
    auto size = probe_image_size(context.ffprobe, *copy);
    // Clears the person's earlier entries first, so a repeated run replaces the portrait and does
    // not add a second one.
    drop_person_portraits(index.images, person.name);
    AiImage entry;
    // The id leaves out the kind, so it stays the same when a plain photo later gives way to a
    // cut-out; only the file name tells them apart.
    entry.id = stem;
    entry.kind = picture.kind;
    entry.scene_ids = person.scene_ids;
    entry.path = copy->string();
    entry.url = image_file_url(*copy);
    entry.subject = person.name;
    entry.provider = photo.provider;
    entry.model = picture.model;
    entry.credit = credit;
    entry.source_page = photo.source_page;
    entry.usd = picture.usd;
    // Measured on the saved file, since the cut-out may be smaller than the photo that was found.
    // The candidate's own size is used only when probing fails.
    entry.width = size ? size->width : photo.width;
    entry.height = size ? size->height : photo.height;
    entry.transparent = picture.transparent;
    index.images.push_back(std::move(entry));
    ++summary.people;
    summary.usd += picture.usd;
}

}  // namespace

void make_person_portraits(const AiImagesContext& context, const production::Production& production,
                           std::span<const Person> people, ImageIndex& index, AiImagesSummary& summary) {
    // Both arms of the conditional need one common type, hence the explicit PortraitFinder around
    // the lambda; the download below does the same.
    auto find = context.find_portrait
                    ? context.find_portrait
                    : PortraitFinder([](std::string_view name, std::optional<std::int32_t> year, const ImageLog& log) {
                          return assets::find_person_portrait(name, year, log);
                      });
    auto download =
        context.download_portrait
            ? context.download_portrait
            : PortraitDownload([](const production::AssetCandidate& candidate, const std::filesystem::path& cache,
                                  const std::filesystem::path& ffprobe) -> Result<std::filesystem::path> {
                  return TRY(assets::download_asset_with_thumb_fallback(candidate, cache, ffprobe)).file;
              });
    // One year for the whole production, taken from its title and prompt together; without one the
    // search runs with no year.
    const auto year = assets::extract_year(production.title + " " + production.prompt);
    const auto images_dir = production_images_dir(context.data_dir, production.id);
    for (std::size_t i = 0; i < people.size() && i < most_people; ++i) {
        // Looked at between people only, so a portrait in progress is finished, and those already
        // recorded stay in the index.
        if (context.cancelled && context.cancelled()) return;
        const auto& person = people[i];
        auto photo = find(person.name, year ? std::optional<std::int32_t>(*year) : std::nullopt, context.log);
        if (!photo) {
            portrait_say(context, fmt::format("Portrait {}: no freely licensed photo found", person.name));
            continue;
        }
        auto file = download(*photo, context.data_dir / "asset-cache", context.ffprobe);
        if (!file) {
            portrait_say(context,
                         fmt::format("Portrait {}: download failed \u2013 {}", person.name, file.error().display()));
            continue;
        }
        const auto credit = portrait_credit(*photo, person.name);
        auto cut = cut_out_person(context, *file, person.name);
        PortraitPicture picture;
        if (cut) {
            picture = *cut;
        } else {
            portrait_say(context,
                         fmt::format("Portrait {}: cutout failed ({}) \u2013 using the photo with its background",
                                     person.name, image_provider_error_text(cut.error())));
            // The uncut photo costs nothing and is not transparent.
            picture = PortraitPicture{*file, "portrait", 0.0, false, {}};
        }
        // Recording comes before the stop below, so the person whose cut-out failed still gets the
        // plain photo. An error that stops the batch then leaves out the people after them, while
        // other errors let the loop go on.
        record_portrait(context, index, images_dir, person, *photo, picture, credit, summary);
        if (!cut && stops_batch(cut.error())) return;
    }
}

}  // namespace qb::imagegen
