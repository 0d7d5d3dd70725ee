// The image index of a production: the AI pictures made for it (scene stills, insert shots,
// portraits and cut-outs), kept in its "images" folder and listed in "images/index.json", with
// the small helpers that name, address and copy those pictures.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/json.hpp"

namespace qb::imagegen {

// One picture of the index.
struct AiImage {
    // "img-" and 8 hex digits for stills and inserts, "person-" and a name slug for people.
    std::string id;
    // "aiImage", "aiInsert", "cutout" or "portrait".
    std::string kind;
    // The scenes the picture belongs to; for people, the scenes that name the person.
    std::vector<std::string> scene_ids;
    // The picture's file (in the images folder, or the archive photo in the shared asset cache).
    std::string path;
    // The same file as a "file:///" address.
    std::string url;
    std::uint32_t width = 0;  // pixels
    std::uint32_t height = 0;
    // The picture has a meaningful alpha channel.
    bool transparent = false;
    // The art direction's focus, "insert", or the person's name.
    std::string subject;
    // The image prompt; empty for people.
    std::string prompt;
    // The generating provider, or the photo source of a person.
    std::string provider;
    // The model that made it; "cutout" for cut-outs, empty for plain portraits.
    std::string model;
    // The estimated cost in USD; 0 when it came from a cache.
    double usd = 0.0;
    // The credit line and web page of a photo; none for generated pictures.
    std::optional<std::string> credit;
    std::optional<std::string> source_page;
    bool operator==(const AiImage&) const = default;
};

// The whole index file. A default-constructed record is the empty index.
struct ImageIndex {
    // 1 after a save by the still generation; other writers keep what they loaded.
    std::uint32_t version = 0;
    // The look given to the image model, the visual language and how both were decided.
    std::string look;
    std::string lang;
    std::string method;
    // In the order they were added.
    std::vector<AiImage> images;
    // RFC 3339 UTC time of the last save by the still generation; empty until then.
    std::string updated_at;
    bool operator==(const ImageIndex&) const = default;
};

QB_JSON_RECORD(AiImage);
QB_JSON_RECORD(ImageIndex);

// `data_dir`/productions/`production_id`/images. Only composes the path.
std::filesystem::path production_images_dir(const std::filesystem::path& data_dir, std::string_view production_id);
// "index.json" in that folder.
std::filesystem::path image_index_path(const std::filesystem::path& data_dir, std::string_view production_id);

// Reads an index from its text: keys in any order, every key may be missing, unknown keys are
// skipped, a key given twice, a value of the wrong type (whole numbers are plain integers from 0
// to 4294967295), null outside `credit` and `sourcePage`, or text after the value fail.
::qb::json::Read<ImageIndex> parse_image_index(std::string_view text);
// One element of "images" by the same rules.
::qb::json::Read<AiImage> parse_ai_image(std::string_view text);

// The production's index; a missing, unreadable or invalid file gives the empty index. Nothing is
// logged: the next save replaces a damaged file.
ImageIndex load_image_index(const std::filesystem::path& data_dir, std::string_view production_id);
// Writes the whole index, pretty, to "index.json.tmp" beside "index.json" and renames it over the
// index, creating the folder first. Every writer of the index saves through here, so a reader
// never sees a half-written file. A `usd` that is not finite is written as 0, since the strict
// reader would refuse the null the writer gives it and the whole index would be lost.
Status save_image_index(const std::filesystem::path& data_dir, std::string_view production_id, const ImageIndex& index);

// The read, change and write of one production's index as one step: under that production's
// index lock (which save_image_index takes too), the index is loaded, handed to `change` and,
// when `change` returns true, saved. Every writer that adds to a loaded index goes through here,
// so that two writers of one production (the still generation and the plan portraits) never
// drop each other's entries. A failed save leaves the stored file as it was.
Status update_image_index(const std::filesystem::path& data_dir, std::string_view production_id,
                          const std::function<bool(ImageIndex&)>& change);

// The pictures of the index whose `path` is a regular file (not missing, not a folder, not a
// link), in index order, for the credits and the picture props of motion graphics. Reads the
// data folder of the published application state; empty before it exists.
std::vector<AiImage> list_production_ai_images(std::string_view production_id);
// The same for a given data folder.
std::vector<AiImage> list_production_ai_images(const std::filesystem::path& data_dir, std::string_view production_id);

// True when `path` names a regular file itself (a link, a folder, a missing or uninspectable
// path is not one); the one test of every "the picture still exists" rule of the indexes.
bool is_plain_file(const std::filesystem::path& path);

// A text for file names: lower-cased, every character that is not an ASCII letter or digit a
// separator, the pieces joined with single "-", at most 40 characters ("Scene 01: The Bridge!"
// gives "scene-01-the-bridge", "Žluť" gives "lu").
std::string file_slug(std::string_view text);

// The "file:///" address of a local file: each path segment percent-encoded except ASCII letters,
// digits, "-", ".", "_", "~" and ":"; a relative path is made absolute first.
std::string image_file_url(const std::filesystem::path& path);

// Copies `source` into `folder` (created with its parents) as "<stem>.<extension>", the extension
// being the source's (after the last dot of a name whose dot is not its first character), else
// "jpg". An existing regular file of that name is returned as it is, uncopied. Answers the target
// or the Io error of the folder or the copy.
Result<std::filesystem::path> copy_into_folder(const std::filesystem::path& source, const std::filesystem::path& folder,
                                               std::string_view stem);

}  // namespace qb::imagegen
