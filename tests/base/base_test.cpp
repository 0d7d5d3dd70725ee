/*
 * Checks identifiers, UTC time texts, digests, codecs and whole-file writes. The first tests
 * compare results with fixed answers, so a single changed character in a format fails them. The
 * file tests each work in a temporary folder and, after writing, count its entries, which exposes
 * leftover helper files as well as wrong content. Calls that can fail return a result that
 * converts to true on success and otherwise holds an error with a kind and a text.
 */
#include "base/base.hpp"
#include "base/atomic_copy.hpp"

#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace qb::base {
namespace {

TEST(Base, UuidsAreVersion4LowerCaseAndDistinct) {
    // The third group must start with the version digit 4 and the fourth with 8, 9, a or b, the
    // variant of a random UUID.
    std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = new_uuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        EXPECT_TRUE(is_uuid(id));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_FALSE(is_uuid("not-a-uuid"));
    // This has the 36 characters of a UUID and only hex digits, but no hyphens.
    EXPECT_FALSE(is_uuid("0123456789abcdef0123456789abcdef0123"));
}

TEST(Base, Rfc3339HasMillisecondsAndZ) {
    using namespace std::chrono;
    auto t = system_clock::time_point(milliseconds(1735787045123));
    EXPECT_EQ(rfc3339_utc(t), "2025-01-02T03:04:05.123Z");
    EXPECT_EQ(rfc3339_utc(system_clock::time_point(milliseconds(0))), "1970-01-01T00:00:00.000Z");
    EXPECT_TRUE(std::regex_match(now_rfc3339(), std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")));
}

TEST(Base, DigestsAndCodecs) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The length is passed because the text begins with a NUL byte; without it the string would be
    // empty.
    EXPECT_EQ(hex_lower(std::string("\x00\xff\x10", 3)), "00ff10");
    for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        // Lengths 0 to 6 cover each remainder of three, so zero, one and two padding signs all
        // occur.
        EXPECT_EQ(*base64_decode(base64_encode(s)), s);
    }
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_FALSE(base64_decode("abc"));
}

TEST(Base, Fnv1aMatchesThePublishedValues) {
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ull);
}

TEST(Base, AtomicWriteReplacesWholeAndLeavesNoTemporaries) {
    test::TempDir dir;
    auto target = dir.path() / "record.json";
    ASSERT_TRUE(write_file_atomic(target, "first"));
    // Many writers at once: the file always holds one writer's whole text.
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&, i] {
            for (int k = 0; k < 20; ++k) ASSERT_TRUE(write_file_atomic(target, std::string(1000, char('a' + i))));
        });
    for (auto& w : writers) w.join();
    auto text = *read_file(target);
    ASSERT_EQ(text.size(), 1000u);
    // All 1000 letters must equal the first, since each writer uses a letter of its own; a mix
    // would mean a torn write.
    EXPECT_EQ(std::count(text.begin(), text.end(), text[0]), 1000);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_EQ(*sha256_file_hex(target), sha256_hex(text));
}

TEST(Base, AtomicWriteIntoMissingFolderFails) {
    test::TempDir dir;
    auto r = write_file_atomic(dir.path() / "missing" / "x", "y");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

TEST(Base, APathWithANulByteIsRefusedAndNoFileIsTouched) {
    using namespace std::string_literals;
    test::TempDir dir;
    auto thesis = dir.path() / "thesis.odt";
    ASSERT_TRUE(write_file_atomic(thesis, "my thesis"));
    auto source = dir.path() / "render.mp4";
    ASSERT_TRUE(write_file_atomic(source, "video bytes"));
    // The system would see ".../thesis.odt" in each of these.
    const std::filesystem::path trap = thesis.string() + "\0.mp4"s;
    // The message shows the NUL as two visible characters, a backslash and a zero.
    const std::string sentence = "The path " + thesis.string() +
                                 "\\0.mp4 contains a NUL character, which no file name can hold; nothing was "
                                 "opened or written.";

    // native() hands over the full text, including what follows the NUL.
    auto checked = check_path_text(trap.native());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(checked.error().display(), sentence);
    EXPECT_TRUE(check_path_text(thesis.string()));
    // A line break is legal in a file name, so it passes.
    EXPECT_TRUE(check_path_text(dir.path().string() + "/line\nbreak.mp4"));

    auto copied = copy_file_atomic(source, trap);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().display(), sentence);
    auto written = write_file_atomic(trap, "video bytes");
    ASSERT_FALSE(written);
    EXPECT_FALSE(read_file(trap));
    EXPECT_EQ(*read_file(thesis), "my thesis");
    // Just the two files made above remain: the refused calls left no temporary behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

}  // namespace
}  // namespace qb::base
