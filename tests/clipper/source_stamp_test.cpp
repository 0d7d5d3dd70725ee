// The stamp of a Clipper recording: a recording whose time alone changed is the same one, a
// recording rewritten in place (same size) or grown is another, and a stamp written before
// stamps held a content hash counts only as it stands.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "clipper/source.hpp"
#include "support/temp_dir.hpp"

namespace qb::clipper {
namespace {

namespace fs = std::filesystem;

// Writes `size` bytes that differ along the file, so each sampled block has its own content.
void write_recording(const fs::path& file, std::size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 131 + i / 4096) & 0xFF));
}

// Overwrites one byte at `at`, keeping the size and the modification time.
void change_byte(const fs::path& file, std::size_t at) {
    const auto time = fs::last_write_time(file);
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    io.seekg(static_cast<std::streamoff>(at));
    char c = 0;
    io.get(c);
    io.seekp(static_cast<std::streamoff>(at));
    io.put(static_cast<char>(c ^ 0x5A));
    io.close();
    fs::last_write_time(file, time);
}

TEST(ClipperSourceStamp, ATouchedRecordingIsTheSameAndAChangedOneIsNot) {
    test::TempDir dir;
    const auto file = dir.path() / "talk.mkv";
    constexpr std::size_t size = 1'000'000;
    write_recording(file, size);
    const auto stamp = clipper_source_stamp(file, 7200.0);
    EXPECT_TRUE(same_recording(stamp, stamp));

    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(72));
    const auto touched = clipper_source_stamp(file, 7200.0);
    EXPECT_NE(touched, stamp);
    EXPECT_TRUE(same_recording(stamp, touched));
    // Another length read for the same bytes is another recording.
    EXPECT_FALSE(same_recording(stamp, clipper_source_stamp(file, 3600.0)));

    // Rewritten in place at its start, middle or end, the size unchanged: another recording,
    // also when its time is then changed as well.
    for (std::size_t at : {std::size_t{10}, size / 2, size - 10}) {
        SCOPED_TRACE(at);
        write_recording(file, size);
        const auto before = clipper_source_stamp(file, 7200.0);
        change_byte(file, at);
        EXPECT_FALSE(same_recording(before, clipper_source_stamp(file, 7200.0)));
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::hours(1));
        EXPECT_FALSE(same_recording(before, clipper_source_stamp(file, 7200.0)));
    }

    // Grown by a byte.
    write_recording(file, size);
    const auto before = clipper_source_stamp(file, 7200.0);
    write_recording(file, size + 1);
    EXPECT_FALSE(same_recording(before, clipper_source_stamp(file, 7200.0)));

    // A small file is hashed whole.
    const auto small = dir.path() / "short.mkv";
    write_recording(small, 1000);
    const auto small_stamp = clipper_source_stamp(small, 10.0);
    change_byte(small, 500);
    EXPECT_FALSE(same_recording(small_stamp, clipper_source_stamp(small, 10.0)));
}

TEST(ClipperSourceStamp, AnOlderStampWithoutAHashCountsOnlyAsItStands) {
    test::TempDir dir;
    const auto file = dir.path() / "talk.mkv";
    write_recording(file, 200'000);
    const auto now = clipper_source_stamp(file, 60.0);
    const auto older = now.substr(0, now.rfind("|content:"));
    EXPECT_TRUE(same_recording(older, now));
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    EXPECT_FALSE(same_recording(older, clipper_source_stamp(file, 60.0)));

    // A recording gone from its place is not the one the stamp names.
    fs::remove(file);
    EXPECT_FALSE(same_recording(now, clipper_source_stamp(file, 60.0)));
}

}  // namespace
}  // namespace qb::clipper
