// quillbay-cloud-standin: serves the local stand-in of the maker's cloud service until it is
// told to stop (SIGINT or SIGTERM).
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cloud_standin.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto options = qb::standin::parse_standin_args(args);
    if (!options) {
        std::fprintf(stderr, "%s\nusage: quillbay-cloud-standin [--port N] [--state FILE] [--seed TEXT] [--speech-model DIR] [--files-host NAME]\n",
                     options.error().display().c_str());
        return 2;
    }

    // The signals are taken by sigwait below; the serving threads, started after this, inherit
    // the blocked mask and so never see them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto standin = qb::standin::CloudStandin::start(*options);
    if (!standin) {
        std::fprintf(stderr, "%s\n", standin.error().display().c_str());
        return 1;
    }
    auto line = fmt::format("listening {}\n", (*standin)->base_url());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    (*standin)->stop();
    return 0;
}
