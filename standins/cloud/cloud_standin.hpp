// A local stand-in of the maker's cloud service: the /v1/ paths the studio calls (sign-in,
// tokens, account, wallet, usage, prices, estimates, AI jobs), on 127.0.0.1 only, with control
// paths under /_standin/ that let tests script what it answers and see what it was sent.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qb::standin {

// How to run the stand-in.
struct StandinOptions {
    int port = 0;  // 0: any free port
    // Where the state is kept between runs; absent: in memory only.
    std::optional<std::filesystem::path> state_file;
    // Seeds every token, code and id, so that one seed and one sequence of requests always give
    // the same answers.
    std::string seed = "quillbay-cloud-standin";
    // Receives each line the stand-in prints (the e-mails it "sends"); absent: standard output.
    std::function<void(std::string_view)> print;
    // The speech recogniser's model folder for transcriptions; absent: the installed package's.
    // It is the process's setting, so an in-process stand-in shares it with the studio.
    std::optional<std::filesystem::path> speech_model;
    // The host name the stock libraries' file addresses carry instead of 127.0.0.1, for a studio
    // whose web requests reach this name through its test routes (it fetches public pictures
    // from public-looking addresses only); absent: 127.0.0.1.
    std::optional<std::string> files_host;
};

// Reads the command line: --port N, --state FILE, --seed TEXT, --speech-model DIR, --files-host NAME.
Result<StandinOptions> parse_standin_args(const std::vector<std::string>& args);

// A running stand-in. Serving threads live as long as the object.
class CloudStandin {
public:
    // Binds 127.0.0.1 and starts serving. Fails when the port is taken or the state file cannot
    // be read.
    static Result<std::unique_ptr<CloudStandin>> start(StandinOptions options);
    ~CloudStandin();
    CloudStandin(const CloudStandin&) = delete;
    CloudStandin& operator=(const CloudStandin&) = delete;

    // The bound port.
    int port() const;
    // "http://127.0.0.1:<port>".
    std::string base_url() const;
    // Stops serving and waits for the serving threads; called by the destructor.
    void stop();

private:
    CloudStandin() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qb::standin
