// `quillbay --serve` as a child process for integration tests: started on a free port with a
// data folder of its own, its page address read from its first line.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace qb::platform {
class Child;
}

namespace qb::test {

// One HTTP answer.
struct HttpReply {
    int status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(std::string_view name) const;
};

// The studio built with the HTTP layer's test seam set (build/quillbay-e2e): every outside name
// fails its lookup at once and the pauses between requests to public sources pass at once, so a
// test that makes a whole video spends no time on the sources a test machine cannot reach.
std::filesystem::path studio_without_outside_world();

// A running studio core behind its loopback transport; ended (SIGTERM) when the object goes.
class ServeProcess {
public:
    // Starts build/quillbay --serve --port 0 with XDG_DATA_HOME and HOME at `home`, plus `env`;
    // `program` runs another copy of the program (one with a library folder of its own beside it).
    static Result<std::unique_ptr<ServeProcess>> start(const std::filesystem::path& home,
                                                       std::vector<std::pair<std::string, std::string>> env = {},
                                                       std::optional<std::filesystem::path> program = {});
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    int port() const { return port_; }
    const std::string& token() const { return token_; }
    // The application data folder the core uses.
    std::filesystem::path data_dir() const { return data_dir_of(home_); }
    // The application data folder of a core started with `home`.
    static std::filesystem::path data_dir_of(const std::filesystem::path& home) { return home / "app.orvante"; }

    // A request with the run's token as a bearer header unless `with_token` is false.
    Result<HttpReply> request(std::string_view method, std::string_view target, std::optional<std::string> body = {},
                              std::vector<std::pair<std::string, std::string>> headers = {},
                              bool with_token = true) const;
    // Calls a command: the reply's status and body.
    Result<HttpReply> invoke(std::string_view command, std::string_view args_json = "{}") const;

private:
    ServeProcess() = default;
    std::unique_ptr<platform::Child> child_;
    std::filesystem::path home_;
    int port_ = 0;
    std::string token_;
};

}  // namespace qb::test
