// The image index file, the list other stages read, and the helpers that name, address and copy
// the production's pictures.
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "http/http.hpp"
#include "imagegen/image_index.hpp"
#include "support/temp_dir.hpp"
#include "test_files.hpp"

namespace qb::imagegen {
namespace {

// Credit and source page stay unset, which the round trip test expects to see as null. Only the
// path and its address are recorded, no file is made, so a test that needs the picture on disk
// must create it itself.
AiImage still(const std::filesystem::path& path) {
    AiImage image;
    image.id = "img-0a1b2c3d";
    image.kind = "aiImage";
    image.scene_ids = {"sc1"};
    image.path = path.string();
    image.url = image_file_url(path);
    image.width = 1024;
    image.height = 1536;
    image.subject = "place";
    image.prompt = "A harbour at dawn";
    image.provider = "cloud";
    image.model = "gpt-image-1";
    image.usd = 0.011;
    return image;
}

// The counterpart of still(): credit, source page and a second scene are set, while prompt, model
// and price keep their defaults. An index holding both therefore covers set and unset optional
// fields.
AiImage portrait(const std::filesystem::path& path) {
    AiImage image;
    image.id = "person-ada-lovelace";
    image.kind = "portrait";
    image.scene_ids = {"sc2", "sc4"};
    image.path = path.string();
    image.url = image_file_url(path);
    image.width = 600;
    image.height = 800;
    image.subject = "Ada Lovelace";
    image.provider = "wikimedia";
    image.credit = "Alfred Chalon, public domain";
    image.source_page = "https://commons.wikimedia.org/wiki/File:Ada.jpg";
    return image;
}

TEST(ImageIndex, FullIndexRoundTripsThroughItsFile) {
    test::TempDir dir;
    ImageIndex index;
    index.version = 1;
    index.look = "muted film still";
    index.lang = "cinema";
    index.method = "llm";
    index.images = {still(dir.path() / "a.jpg"), portrait(dir.path() / "b.jpg")};
    index.updated_at = "2026-01-02T03:04:05.678Z";
    ASSERT_TRUE(save_image_index(dir.path(), "p1", index));
    // The comparison takes in the whole index, so a field that the writer or the reader drops
    // shows up here as long as its value differs from the default.
    EXPECT_EQ(load_image_index(dir.path(), "p1"), index);

    // Pretty, two spaces, keys in table order, the generated picture's credit as null, and no
    // temporary file left behind.
    const auto file = image_index_path(dir.path(), "p1");
    EXPECT_EQ(file, dir.path() / "productions" / "p1" / "images" / "index.json");
    auto text = base::read_file(file);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("{\n  \"version\": 1,\n  \"look\": \"muted film still\",\n  \"lang\""));
    // The line break straight after the last null, with no comma, also shows that "sourcePage" is
    // the final key of a picture.
    EXPECT_NE(text->find("\"credit\": null,\n      \"sourcePage\": null\n"), std::string::npos);
    EXPECT_LT(text->find("\"method\""), text->find("\"images\""));
    EXPECT_LT(text->find("\"images\""), text->find("\"updatedAt\""));
    EXPECT_FALSE(std::filesystem::exists(file.parent_path() / "index.json.tmp"));
}

TEST(ImageIndex, MissingOrDamagedFileIsEmptyAndTheNextSaveReplacesIt) {
    test::TempDir dir;
    // Loading has no error result: a missing file and a damaged one both give a default index, so
    // a caller cannot tell them apart from what it gets back.
    EXPECT_EQ(load_image_index(dir.path(), "p1"), ImageIndex{});
    test_files::put(image_index_path(dir.path(), "p1"), "{\"images\": [ broken");
    EXPECT_EQ(load_image_index(dir.path(), "p1"), ImageIndex{});
    ImageIndex index;
    index.look = "new";
    ASSERT_TRUE(save_image_index(dir.path(), "p1", index));
    EXPECT_EQ(load_image_index(dir.path(), "p1"), index);
    // A leftover temporary file of an interrupted save does not stand in the way.
    test_files::put(image_index_path(dir.path(), "p1").parent_path() / "index.json.tmp", "half");
    index.look = "newer";
    ASSERT_TRUE(save_image_index(dir.path(), "p1", index));
    EXPECT_EQ(load_image_index(dir.path(), "p1").look, "newer");
}

TEST(ImageIndex, CostThatIsNotANumberIsStoredAsZeroSoTheIndexSurvives) {
    test::TempDir dir;
    ImageIndex index;
    index.images = {still(dir.path() / "a.jpg"), still(dir.path() / "b.jpg")};
    // JSON has no way to write NaN or infinity, so such a price has to be replaced before the file
    // is written. The prices are checked one by one because NaN is unequal even to itself, and
    // comparing the loaded index with the original could not succeed.
    index.images[0].usd = std::nan("");
    index.images[1].usd = INFINITY;
    ASSERT_TRUE(save_image_index(dir.path(), "p1", index));
    auto loaded = load_image_index(dir.path(), "p1");
    ASSERT_EQ(loaded.images.size(), 2u);
    EXPECT_EQ(loaded.images[0].usd, 0.0);
    EXPECT_EQ(loaded.images[1].usd, 0.0);
}

TEST(ImageIndex, FailedSaveReportsItsErrorAndKeepsTheOldFile) {
    test::TempDir dir;
    ImageIndex before;
    before.look = "kept";
    ASSERT_TRUE(save_image_index(dir.path(), "p1", before));
    // A folder under the temporary file's name makes the write fail before the real index is
    // touched. The name is fixed, so this test and the portrait tests can block it in advance.
    std::filesystem::create_directories(production_images_dir(dir.path(), "p1") / "index.json.tmp");
    EXPECT_FALSE(save_image_index(dir.path(), "p1", ImageIndex{}));
    EXPECT_EQ(load_image_index(dir.path(), "p1"), before);
    // The images folder cannot be created where a file stands.
    test_files::put(dir.path() / "productions" / "p2", "not a folder");
    EXPECT_FALSE(save_image_index(dir.path(), "p2", ImageIndex{}));
}

TEST(ImageIndex, ListKeepsOnlyPicturesWhoseFileIsARegularFile) {
    test::TempDir dir;
    const auto images = production_images_dir(dir.path(), "p1");
    test_files::put(images / "kept.jpg", "jpg");
    test_files::put(images / "also.jpg", "jpg");
    std::filesystem::create_directories(images / "folder.jpg");
    // The link points to an existing regular file and still has to be left out, so the check must
    // look at the entry itself and not at what it leads to.
    std::filesystem::create_symlink(images / "kept.jpg", images / "link.jpg");
    ImageIndex index;
    // Five entries go in, and the two that survive are the first and the last. This shows that the
    // list keeps the order of the index and does not stop at the first entry it drops.
    for (auto name : {"kept.jpg", "gone.jpg", "folder.jpg", "link.jpg", "also.jpg"})
        index.images.push_back(still(images / name));
    ASSERT_TRUE(save_image_index(dir.path(), "p1", index));

    auto listed = list_production_ai_images(dir.path(), "p1");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, (images / "kept.jpg").string());
    EXPECT_EQ(listed[1].path, (images / "also.jpg").string());
    // The file itself is not changed.
    EXPECT_EQ(load_image_index(dir.path(), "p1").images.size(), 5u);
}

TEST(ImageIndex, FileSlugs) {
    struct Case {
        std::string_view text;
        std::string_view slug;
    };
    // Letters are lowered, a run of other characters becomes one dash, and dashes at the ends are
    // dropped: "--A__B--" gives "a-b". The cut to 40 comes after that trimming, which is why one
    // row ends in a dash. Text without any ASCII letter or digit gives an empty slug, so a caller
    // that needs a name has to handle that.
    const Case cases[] = {
        {"Scene 01: The Bridge!", "scene-01-the-bridge"},
        {"--A__B--", "a-b"},
        {"\u017Dlu\u0165", "lu"},  // letters outside ASCII are separators
        {"Scene 12 Bridge", "scene-12-bridge"},
        {"", ""},
        {"!!!", ""},
        {"ÄBC", "bc"},
        // 40 characters at most, even when the cut leaves a separator at the end.
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-"},
        {"0123456789012345678901234567890123456789xyz", "0123456789012345678901234567890123456789"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_slug(c.text), c.slug) << c.text;
}

TEST(ImageIndex, FileUrls) {
    struct Case {
        std::string_view path;
        std::string_view url;
    };
    // Escaping works on UTF-8 bytes, so one accented letter becomes two escapes, such as %C5%BE.
    // The percent sign itself becomes %25, otherwise decoding would take it for the start of an
    // escape. Slashes and colons stay as they are.
    const Case cases[] = {
        {"/data/x y.png", "file:///data/x%20y.png"},
        {"/home/demo user/p1/images/s1-0a1b2c3d.jpg", "file:///home/demo%20user/p1/images/s1-0a1b2c3d.jpg"},
        {"/a/b:c~d_e-f.g", "file:///a/b:c~d_e-f.g"},
        {"/a/\u017Elu\u0165 #1%.jpg", "file:///a/%C5%BElu%C5%A5%20%231%25.jpg"},
        {"/a\\b/c", "file:///a%5Cb/c"},  // a backslash is a letter of a Linux name
    };
    for (const auto& c : cases) {
        EXPECT_EQ(image_file_url(c.path), c.url) << c.path;
        // The address leads back to the same file.
        auto back = http::file_url_to_path(image_file_url(c.path));
        // The result is dereferenced on the next line, so a failed conversion has to end the test
        // here.
        ASSERT_TRUE(back) << c.path;
        EXPECT_EQ(back->lexically_normal(), std::filesystem::path(c.path).lexically_normal()) << c.path;
    }
    // Two leading slashes collapse into one, which keeps the first folder name from being read as
    // a host.
    EXPECT_EQ(image_file_url("//twice/slashed"), "file:///twice/slashed");
    // A relative path is made absolute first. The middle of the address then depends on the folder
    // the test runs in, so only its two ends are checked.
    EXPECT_TRUE(image_file_url("relative.png").starts_with("file:///"));
    EXPECT_TRUE(image_file_url("relative.png").ends_with("/relative.png"));
}

TEST(ImageIndex, CopyNames) {
    test::TempDir dir;
    struct Case {
        std::string_view source;
        std::string_view stem;
        std::string_view copy;
    };
    // The extension is the text after the last dot, provided the dot is neither the first nor the
    // last character. Otherwise the copy is named .jpg, whatever the bytes are.
    const Case cases[] = {
        {"a.png", "s1-0a1b2c3d", "s1-0a1b2c3d.png"},
        {"noext", "s2", "s2.jpg"},
        {".hidden", "s3", "s3.jpg"},  // the only dot is the first character
        {"trailing.", "s4", "s4.jpg"},
        {"two.dots.webp", "s5", "s5.webp"},
    };
    // Nothing here creates this folder, so the first copy also shows that copy_into_folder makes
    // the missing parents.
    const auto folder = dir.path() / "out" / "images";
    for (const auto& c : cases) {
        test_files::put(dir.path() / "in" / c.source, "picture");
        auto copy = copy_into_folder(dir.path() / "in" / c.source, folder, c.stem);
        ASSERT_TRUE(copy) << c.source;
        EXPECT_EQ(*copy, folder / c.copy);
        EXPECT_EQ(base::read_file(*copy).value_or(""), "picture");
    }
    // A second copy under the same stem returns the existing file untouched.
    test_files::put(dir.path() / "in" / "a.png", "other picture");
    // The source now holds other bytes, yet the earlier copy wins. A stem therefore has to stand
    // for one particular picture, because a changed source under the same stem is not copied
    // again.
    auto again = copy_into_folder(dir.path() / "in" / "a.png", folder, "s1-0a1b2c3d");
    ASSERT_TRUE(again);
    EXPECT_EQ(base::read_file(*again).value_or(""), "picture");
    // A missing source is the copy's error.
    EXPECT_FALSE(copy_into_folder(dir.path() / "in" / "missing.png", folder, "s9"));
}

}  // namespace
}  // namespace qb::imagegen
