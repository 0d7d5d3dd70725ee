/*
 * Covers the log from the text of one line up to many threads writing at once. The format and
 * rotation tests call their parts directly with chosen times and sizes. The other two go through
 * init, the level functions and close_files, then read the finished files back. Output to stdout
 * is a process-wide switch, so those tests turn it off and restore it at the end.
 */
#include "base/log.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "support/temp_dir.hpp"

namespace qb::log {
namespace {

TEST(Log, LineFormatIsUtcWithUpperCaseLevels) {
    // 2025-01-02 03:04:05 UTC
    EXPECT_EQ(format_line(1735787045, "quillbay_lib::jobs", Level::warn, "2 interrupted jobs marked as failed"),
              "[2025-01-02][03:04:05][quillbay_lib::jobs][WARN] 2 interrupted jobs marked as failed\n");
    EXPECT_EQ(format_line(0, "quillbay_lib", Level::error, "x"), "[1970-01-01][00:00:00][quillbay_lib][ERROR] x\n");
    EXPECT_EQ(format_line(0, "quillbay_lib", Level::info, "x"), "[1970-01-01][00:00:00][quillbay_lib][INFO] x\n");
}

std::uintmax_t size_of(const std::filesystem::path& p) { return std::filesystem::file_size(p); }

TEST(Log, KeepOneRotation) {
    test::TempDir dir;
    struct Case {
        std::uintmax_t before;
        std::size_t line;
        std::uintmax_t after;
    };
    // The limit is 5,000,000 bytes: 4,999,990 plus 20 passes it by 10, while plus 10 just reaches
    // it.
    const Case cases[] = {
        {4'999'990, 20, 20},          // would pass the limit: fresh file holding only the line
        {4'999'990, 10, 5'000'000},   // lands exactly on the limit: appended
        {0, 6'000'000, 6'000'000},    // an empty file is never rotated
    };
    for (const auto& c : cases) {
        auto path = dir.path() / "case.log";
        // The cases share one file name, so the file of the case before must go first.
        std::filesystem::remove(path);
        {
            // The unnamed stream closes at the end of this statement, so the full size is on disk
            // before KeepOneFile opens the path.
            std::ofstream(path, std::ios::binary) << std::string(c.before, 'a');
        }
        KeepOneFile file(path);
        file.append(std::string(c.line, 'b'));
        // The size is read while the file object is still alive, so append itself must have
        // brought the bytes to the file.
        EXPECT_EQ(size_of(path), c.after) << c.before << " + " << c.line;
    }
}

TEST(Log, LinesReachBothFilesAndDebugIsDropped) {
    test::TempDir dir;
    set_stdout(false);
    init(dir.path());
    info("quillbay_lib", "ORVANTE start, data: {}", "/x");
    debug("quillbay_lib", "not written");
    warn("quillbay_lib::jobs", "{} interrupted jobs marked as failed", 2);
    close_files();
    set_stdout(true);
    for (auto name : {"ORVANTE.log", "quillbay.log"}) {
        auto text = *base::read_file(dir.path() / name);
        // The search starts at the bracket that closes the time, because the time stamp differs
        // from run to run.
        EXPECT_NE(text.find("][quillbay_lib][INFO] ORVANTE start, data: /x\n"), std::string::npos) << name;
        EXPECT_NE(text.find("][quillbay_lib::jobs][WARN] 2 interrupted jobs marked as failed\n"), std::string::npos);
        EXPECT_EQ(text.find("not written"), std::string::npos);
    }
}

TEST(Log, SafeFromManyThreads) {
    test::TempDir dir;
    set_stdout(false);
    init(dir.path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) info("quillbay_lib", "thread {} line {}", t, i);
        });
    for (auto& t : threads) t.join();
    close_files();
    set_stdout(true);
    auto text = *base::read_file(dir.path() / "quillbay.log");
    // Eight threads of 200 lines each make 1600; a lost line would lower the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1600);
    // Lines never interleave: every line starts with the time stamp.
    std::size_t pos = 0;
    while (pos < text.size()) {
        EXPECT_EQ(text[pos], '[');
        // Moves to the character after the line break; after the last line that is the end of the
        // text.
        pos = text.find('\n', pos) + 1;
    }
}

}  // namespace
}  // namespace qb::log
