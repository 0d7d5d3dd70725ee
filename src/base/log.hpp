// The log facility: Info and above, to standard output and the two files in the log folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace qb::log {

enum class Level { error, warn, info, debug, trace };

// The files of the log folder; each keeps one generation and starts afresh at this size.
inline constexpr std::uintmax_t max_file_bytes = 5'000'000;

// Opens (creating the folder) "ORVANTE.log" and "quillbay.log" in `log_dir`. Until it is
// called, lines go to standard output only. Safe to call again with another folder.
void init(const std::filesystem::path& log_dir);
// Stops writing to files; standard output stays. For tests.
void close_files();
// Turns the copy to standard output on or off (tests that write many lines turn it off).
void set_stdout(bool on);

// Formats one line: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", the time in UTC.
std::string format_line(std::int64_t unix_seconds, std::string_view target, Level level, std::string_view message);

// Writes one line from any thread. Lines below Info are dropped.
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::debug, target, fmt::format(f, std::forward<A>(a)...));
}

// A file that keeps one generation: before a write that would carry a non-empty file past
// `limit` bytes, the file is deleted and reopened empty under the same name.
class KeepOneFile {
public:
    KeepOneFile(std::filesystem::path path, std::uintmax_t limit = max_file_bytes);
    ~KeepOneFile();
    KeepOneFile(const KeepOneFile&) = delete;
    KeepOneFile& operator=(const KeepOneFile&) = delete;
    // Appends the bytes, rotating first when needed. Not synchronised: the caller locks.
    void append(std::string_view bytes);
    const std::filesystem::path& path() const { return path_; }

private:
    void open();
    std::filesystem::path path_;
    std::uintmax_t limit_;
    std::uintmax_t size_ = 0;
    int fd_ = -1;
};

}  // namespace qb::log
