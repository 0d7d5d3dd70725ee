/*
 * Keeps each production's list of pictures in a JSON index file inside its images folder, and
 * provides the file helpers for naming, copying and linking them. Changes go through
 * update_image_index, which loads, edits and saves under one lock per index file; save_image_index
 * takes the same lock, so direct saves line up with updates. Reading takes no lock. The listing
 * functions return a filtered copy and leave the file alone.
 */
#include "imagegen/image_index.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "imagegen/index_files.hpp"
#include "imagegen/reuse_rules.hpp"
#include "production/store.hpp"
#include "state/app_state.hpp"

namespace qb::imagegen {

// Every key may be missing and every value must have its exact type; only the photo's credit
// and page may be null. Optional texts are written as null when absent.
QB_JSON_RECORD(AiImage) {
    // The quoted names are the file format. A renamed key would count as missing in files already
    // written, and its value would silently fall back to the default.
    static constexpr json::Field fields[] = {
        json::field<&AiImage::id>("id").with_default(),
        json::field<&AiImage::kind>("kind").with_default(),
        json::field<&AiImage::scene_ids>("sceneIds").with_default(),
        json::field<&AiImage::path>("path").with_default(),
        json::field<&AiImage::url>("url").with_default(),
        json::field<&AiImage::width>("width").with_default(),
        json::field<&AiImage::height>("height").with_default(),
        json::field<&AiImage::transparent>("transparent").with_default(),
        json::field<&AiImage::subject>("subject").with_default(),
        json::field<&AiImage::prompt>("prompt").with_default(),
        json::field<&AiImage::provider>("provider").with_default(),
        json::field<&AiImage::model>("model").with_default(),
        json::field<&AiImage::usd>("usd").with_default(),
        json::field<&AiImage::credit>("credit").with_default(),
        json::field<&AiImage::source_page>("sourcePage").with_default(),
    };
    return {"AiImage", fields};
}

QB_JSON_RECORD(ImageIndex) {
    static constexpr json::Field fields[] = {
        json::field<&ImageIndex::version>("version").with_default(),
        json::field<&ImageIndex::look>("look").with_default(),
        json::field<&ImageIndex::lang>("lang").with_default(),
        json::field<&ImageIndex::method>("method").with_default(),
        json::field<&ImageIndex::images>("images").with_default(),
        json::field<&ImageIndex::updated_at>("updatedAt").with_default(),
    };
    return {"ImageIndex", fields};
}

std::filesystem::path production_images_dir(const std::filesystem::path& data_dir, std::string_view production_id) {
    return production::production_dir(data_dir, production_id) / "images";
}

std::filesystem::path image_index_path(const std::filesystem::path& data_dir, std::string_view production_id) {
    return production_images_dir(data_dir, production_id) / index_file_name;
}

json::Read<ImageIndex> parse_image_index(std::string_view text) { return json::read_text<ImageIndex>(text); }

json::Read<AiImage> parse_ai_image(std::string_view text) { return json::read_text<AiImage>(text); }

// When load_index_file gives no value the result is an empty index, so a caller cannot tell that
// case from a production without pictures.
ImageIndex load_image_index(const std::filesystem::path& data_dir, std::string_view production_id) {
    return load_index_file(image_index_path(data_dir, production_id), parse_image_index).value_or(ImageIndex{});
}

namespace {

// The lock of one production's index file, by the file's path. Recursive, so that a change under
// update_image_index may save through save_image_index, which takes it as well.
std::shared_ptr<std::recursive_mutex> image_index_lock(const std::filesystem::path& data_dir,
                                                       std::string_view production_id) {
    static std::mutex table_mutex;
    // Entries stay for the life of the process, which keeps every caller of one index on the same
    // mutex.
    static std::map<std::string, std::shared_ptr<std::recursive_mutex>, std::less<>> table;
    // Normalizing lets spellings such as "a/./b" and "a/b" share a lock. It works on the text
    // alone and does not resolve symbolic links.
    const auto key = image_index_path(data_dir, production_id).lexically_normal().string();
    // Guards the table only and is released on return, so file work on one production does not
    // hold up another.
    std::lock_guard lock(table_mutex);
    auto& slot = table[key];
    if (!slot) slot = std::make_shared<std::recursive_mutex>();
    return slot;
}

}  // namespace

// The lock spans load, change and save, so two threads adding pictures cannot overwrite each
// other's entries. When `change` returns false nothing is written and the call still succeeds.
// `change` must not save the same index itself: the outer save would replace that with the copy
// loaded earlier.
Status update_image_index(const std::filesystem::path& data_dir, std::string_view production_id,
                          const std::function<bool(ImageIndex&)>& change) {
    auto mutex = image_index_lock(data_dir, production_id);
    std::lock_guard lock(*mutex);
    auto index = load_image_index(data_dir, production_id);
    if (!change(index)) return {};
    return save_image_index(data_dir, production_id, index);
}

// Replaces the whole file. The lock covers just this write, so code that loads an index, edits it
// and saves it here can lose a change made in between; update_image_index is meant for that.
Status save_image_index(const std::filesystem::path& data_dir, std::string_view production_id,
                        const ImageIndex& index) {
    auto mutex = image_index_lock(data_dir, production_id);
    std::lock_guard lock(*mutex);
    ImageIndex stored = index;
    // JSON has no notation for NaN or infinity, so such a price is stored as 0. The work is done
    // on a copy because the caller's index is const.
    for (auto& image : stored.images)
        if (!std::isfinite(image.usd)) image.usd = 0.0;
    auto text = TRY(json::write_pretty(stored));
    return save_index_file(production_images_dir(data_dir, production_id), index_file_name, text);
}

std::vector<AiImage> list_production_ai_images(const std::filesystem::path& data_dir, std::string_view production_id) {
    auto images = load_image_index(data_dir, production_id).images;
    drop_missing_images(images);
    return images;
}

// Without a running application state the list is empty, the same answer as for a production with
// no pictures.
std::vector<AiImage> list_production_ai_images(std::string_view production_id) {
    auto state = global_app_state();
    if (!state) return {};
    return list_production_ai_images(state->data_dir, production_id);
}

bool is_plain_file(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a regular file is not a plain file. A
    // missing path gives false as well.
    auto status = std::filesystem::symlink_status(path, ec);
    return !ec && std::filesystem::is_regular_file(status);
}

// Builds a file name part of at most 40 ASCII characters. Text in which slug_char finds nothing to
// keep gives an empty string, which the caller has to expect.
std::string file_slug(std::string_view text) {
    const auto lower = base::to_lower(text);
    std::string out;
    bool pending_separator = false;
    std::size_t pos = 0;
    while (pos < lower.size() && out.size() < 40) {
        char32_t c = slug_char(base::next_scalar(lower, pos));
        if (c == U'-') {
            // A separator is only remembered here and written before the next kept character. That
            // folds a run of them into one and drops those at the start, where `out` is still
            // empty.
            pending_separator = !out.empty();
            continue;
        }
        if (pending_separator) {
            out += '-';
            pending_separator = false;
            // With 39 characters kept, the separator takes the 40th place; stopping here keeps the
            // next character from exceeding the limit.
            if (out.size() == 40) break;
        }
        out += static_cast<char>(c);  // slug_char keeps only ASCII
    }
    return out;
}

std::string image_file_url(const std::filesystem::path& path) {
    const std::string text =
        base::utf8_lossy(path.is_absolute() ? path.native() : std::filesystem::absolute(path).native());
    auto keep = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~' || c == ':' || c == '/';
    };
    std::string encoded;
    // Goes byte by byte, unsigned, so each byte of a multi-byte character gets its own two-digit
    // escape: "é" becomes "%C3%A9". A "%" in the name is escaped too, as "%25".
    for (unsigned char c : text) {
        if (keep(c))
            encoded += static_cast<char>(c);
        else
            encoded += fmt::format("%{:02X}", c);
    }
    std::size_t start = encoded.find_first_not_of('/');
    return "file:///" + (start == std::string::npos ? std::string() : encoded.substr(start));
}

// The copy is named after `stem` and the source's extension. A plain file already there is
// returned without comparing contents, so the stem must identify the picture: the same stem for
// another picture with that extension yields the old file.
Result<std::filesystem::path> copy_into_folder(const std::filesystem::path& source, const std::filesystem::path& folder,
                                               std::string_view stem) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec));
    const std::string name = source.filename().native();
    std::string extension = "jpg";
    // Takes the text after the last dot, so "a.tar.gz" gives "gz". A name without a dot, with its
    // only dot in front as in ".png", or ending in a dot keeps "jpg".
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
        std::string candidate = name.substr(dot + 1);
        // A file name's bytes need not be text; such an extension is not carried over.
        if (base::utf8_lossy(candidate) == candidate) extension = std::move(candidate);
    }
    auto target = folder / fmt::format("{}.{}", stem, extension);
    if (is_plain_file(target)) return target;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return fail(AppError::io(ec));
    return target;
}

}  // namespace qb::imagegen
