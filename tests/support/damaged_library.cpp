/*
 * Builds an SQLite library of filler rows, then overwrites a stretch at its centre. The damage
 * goes straight into the database file, so the building must be finished first.
 */
#include "support/damaged_library.hpp"

#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/db.hpp"

namespace qb::test {

void make_library_with_productions(const std::filesystem::path& path, int productions) {
    auto conn = db::open_library_db(path);
    ASSERT_TRUE(conn) << conn.error().display();
    ASSERT_TRUE(conn->exec("BEGIN"));
    for (int n = 0; n < productions; ++n) {
        // The filler letter follows the row number: row 27 gets a thousand times 'b', as 27 % 26
        // is 1.
        auto data = fmt::format(R"({{"id":"p{}","notes":"{}"}})", n, std::string(1000, 'a' + n % 26));
        ASSERT_TRUE(conn->run("INSERT INTO productions (id, title, status, data, created_at, updated_at) "
                              "VALUES (?1, ?2, 'done', ?3, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')",
                              fmt::format("p{}", n), fmt::format("Video {}", n), data));
    }
    ASSERT_TRUE(conn->exec("COMMIT"));
    // Empties the write-ahead log into the main file; rows left in the log would escape the
    // damage.
    ASSERT_TRUE(conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
}

void damage_middle_pages(const std::filesystem::path& path, std::uintmax_t bytes) {
    auto size = std::filesystem::file_size(path);
    // With 8192 bytes the file must exceed 32768, so the damage starts at least 12288 bytes in.
    ASSERT_GT(size, 4 * bytes) << "too small a library to damage in its middle";
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size / 2 - bytes / 2));
    std::string garbage;
    for (std::uintmax_t n = 0; n < bytes; ++n) garbage += static_cast<char>((n * 131 + 7) % 251);
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    ASSERT_TRUE(file.good());
}

}  // namespace qb::test
