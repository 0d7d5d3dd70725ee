/*
 * Carries log lines from any thread to standard output and the log files. A line that passes the
 * level check in write() goes to the spdlog logger of its target, and all those loggers share one
 * sink, which formats it and hands it to each open file. The registry's mutex guards the map of
 * loggers; the sink's own mutex guards the file list and the output switch. The files have no lock
 * themselves and rely on the sink's.
 */
#include "base/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

namespace qb::log {

KeepOneFile::KeepOneFile(std::filesystem::path path, std::uintmax_t limit) : path_(std::move(path)), limit_(limit) {
    open();
}

KeepOneFile::~KeepOneFile() {
    if (fd_ >= 0) ::close(fd_);
}

void KeepOneFile::open() {
    // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor
    // out of programs this process starts.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat st {};
    // Starting from the size on disk makes bytes left by an earlier run count towards the limit.
    size_ = (fd_ >= 0 && ::fstat(fd_, &st) == 0) ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

void KeepOneFile::append(std::string_view bytes) {
    // With a limit of 5,000,000 and 4,999,950 bytes in the file, a 100-byte line would reach
    // 5,000,050, so the file starts afresh; landing exactly on the limit is allowed. An empty file
    // is exempt, so a line longer than the limit is still written whole.
    if (size_ > 0 && size_ + bytes.size() > limit_) {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
        open();
    }
    if (fd_ < 0) return;
    std::size_t done = 0;
    // write() may take fewer bytes than asked, so the loop goes on from the first byte not yet
    // taken.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;  // a log line that cannot be written is dropped, never fatal
        done += static_cast<std::size_t>(n);
    }
    size_ += done;
}

namespace {

std::string_view level_text(Level level) {
    switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
    }
    return "INFO";
}

Level from_spdlog(spdlog::level::level_enum l) {
    switch (l) {
    case spdlog::level::err:
    case spdlog::level::critical: return Level::error;
    case spdlog::level::warn: return Level::warn;
    case spdlog::level::info: return Level::info;
    case spdlog::level::debug: return Level::debug;
    default: return Level::trace;
    }
}

spdlog::level::level_enum to_spdlog(Level l) {
    switch (l) {
    case Level::error: return spdlog::level::err;
    case Level::warn: return spdlog::level::warn;
    case Level::info: return spdlog::level::info;
    case Level::debug: return spdlog::level::debug;
    case Level::trace: return spdlog::level::trace;
    }
    return spdlog::level::info;
}

// The one sink behind every target: formats the line itself (UTC, upper-case levels) and
// writes it to standard output and to each keep-one file.
class StudioSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    void open_files(const std::filesystem::path& dir) {
        std::lock_guard lock(mutex_);
        // Destroying the old file objects closes their descriptors before the new ones open.
        files_.clear();
        // The error_code overload reports failure without throwing; if the folder cannot be made,
        // the files below fail to open and append() ignores their lines.
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        files_.push_back(std::make_unique<KeepOneFile>(dir / "ORVANTE.log"));
        files_.push_back(std::make_unique<KeepOneFile>(dir / "quillbay.log"));
    }
    void close_files() {
        std::lock_guard lock(mutex_);
        files_.clear();
    }
    void set_stdout(bool on) {
        std::lock_guard lock(mutex_);
        stdout_ = on;
    }

protected:
    // The spdlog base class calls this with mutex_ already held, so it must not lock it again:
    // std::mutex is not recursive.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(msg.time.time_since_epoch()).count();
        auto line = format_line(secs, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                from_spdlog(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
        if (stdout_) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
        for (auto& f : files_) f->append(line);
    }
    void flush_() override { std::fflush(stdout); }

private:
    std::vector<std::unique_ptr<KeepOneFile>> files_;
    bool stdout_ = true;
};

struct Registry {
    std::shared_ptr<StudioSink> sink = std::make_shared<StudioSink>();
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;

    std::shared_ptr<spdlog::logger> get(std::string_view target) {
        // The lock spans both search and insertion, so two threads asking for the same new target
        // get one logger.
        std::lock_guard lock(mutex);
        auto it = loggers.find(std::string(target));
        if (it != loggers.end()) return it->second;
        auto logger = std::make_shared<spdlog::logger>(std::string(target), sink);
        logger->set_level(spdlog::level::info);
        loggers.emplace(std::string(target), logger);
        return logger;
    }
};

Registry& registry() {
    static Registry* r = new Registry();  // lives until the process ends; threads may log late
    return *r;
}

}  // namespace

void init(const std::filesystem::path& log_dir) { registry().sink->open_files(log_dir); }
void close_files() { registry().sink->close_files(); }
void set_stdout(bool on) { registry().sink->set_stdout(on); }

std::string format_line(std::int64_t unix_seconds, std::string_view target, Level level, std::string_view message) {
    auto t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0: for 86400 seconds they are 70 and 0, and the
    // line starts "[1970-01-02][00:00:00]".
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_text(level), message);
}

void write(Level level, std::string_view target, std::string_view message) {
    // Levels are declared from most to least severe, so a greater value matters less: debug (3)
    // exceeds info (2) and is dropped before any lock is taken.
    if (level > Level::info) return;
    // The message is passed as an argument, not as the format, so braces inside it are printed as
    // they are.
    registry().get(target)->log(to_spdlog(level), "{}", message);
}

}  // namespace qb::log
