// What every benchmark program shares: the usage message and exit, the reading of its flags, the
// ffmpeg runs that make its media, the folder it works in and the wall clock it reads.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

namespace qb::bench {

// A benchmark's program name and its usage line (the flags after the name).
struct Program {
    const char* name;
    const char* usage;
};

[[noreturn]] inline void usage_and_exit(const Program& program, const char* why) {
    std::fprintf(stderr, "%s: %s\nusage: %s %s\n", program.name, why, program.name, program.usage);
    std::exit(2);
}

// One flag: with a value (`take` gets the next argument) or a switch (`take` gets nothing).
struct Flag {
    std::string_view name;
    bool has_value = true;
    std::function<void(const std::string&)> take;
};

// Hands each argument to its flag; an unknown flag or a missing value ends the program with the usage.
inline void read_flags(const Program& program, int argc, char** argv, const std::vector<Flag>& flags) {
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        const Flag* flag = nullptr;
        for (const auto& f : flags)
            if (f.name == arg) flag = &f;
        if (!flag) usage_and_exit(program, "unknown argument");
        if (!flag->has_value) {
            flag->take({});
            continue;
        }
        if (k + 1 >= argc) usage_and_exit(program, "a value is missing");
        flag->take(argv[++k]);
    }
}

// The ffmpeg the program's settings find; without one the program ends with the usage.
inline std::filesystem::path ffmpeg_or_exit(const Program& program) {
    auto ffmpeg = settings::cached_ffmpeg_path();
    if (!ffmpeg) usage_and_exit(program, "ffmpeg was not found on PATH");
    return *ffmpeg;
}

// Runs ffmpeg quietly, overwriting its outputs; a failure ends the program with ffmpeg's errors.
inline void run_ffmpeg_or_exit(const Program& program, const std::filesystem::path& ffmpeg,
                               const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ffmpeg.string(), "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = platform::run_process({.argv = argv});
    if (!out || !out->exit.success()) {
        std::fprintf(stderr, "%s: ffmpeg failed: %s\n", program.name,
                     out ? out->stderr_text.c_str() : out.error().display().c_str());
        std::exit(1);
    }
}

// The folder a run works in: `keep` when given (created, left behind), else a new temporary folder
// named after `prefix` that `remove_work_root` takes away at the end.
inline std::filesystem::path make_work_root(const std::filesystem::path& keep, std::string_view prefix) {
    auto root = keep.empty() ? std::filesystem::temp_directory_path() / (std::string(prefix) + base::new_uuid()) : keep;
    std::filesystem::create_directories(root);
    return root;
}

inline void remove_work_root(const std::filesystem::path& keep, const std::filesystem::path& root) {
    if (!keep.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qb::bench
