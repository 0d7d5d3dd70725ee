/*
 * Starts Xvfb as a child process and holds the caller until the server has written its display
 * number to descriptor 3. The output callback collects the bytes and wakes the waiting start(),
 * which then hands the child over to the new object.
 */
#include "support/xvfb.hpp"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

namespace qb::test {

Result<std::unique_ptr<Xvfb>> Xvfb::start(int width, int height) {
    // Held by a shared_ptr that the callback copies, so the state stays valid for output arriving
    // after start() has returned.
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        std::string number;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    // -displayfd makes the server pick a free display and write its number once it listens.
    platform::ProcessSpec spec{.argv = {"Xvfb", "-displayfd", "3", "-screen", "0",
                                        fmt::format("{}x{}x24", width, height), "-nolisten", "tcp", "-noreset"},
                               .extra_output_fds = {3}};
    auto child = TRY(platform::Child::start(spec, {}, {}, [shared](int, std::string_view bytes) {
        std::lock_guard lock(shared->mutex);
        // The number may come in pieces, so only the line feed marks it complete: "1" then "2\n"
        // gives ":12".
        shared->number.append(bytes);
        if (shared->number.find('\n') != std::string::npos) {
            shared->done = true;
            shared->ready.notify_all();
        }
    }));
    std::unique_lock lock(shared->mutex);
    // The predicate also covers a number that arrived before the wait began, when the notification
    // would have gone unheard.
    if (!shared->ready.wait_for(lock, std::chrono::seconds(30), [&] { return shared->done; }))
        return fail(AppError::other("Xvfb did not report a display within 30 s"));
    auto x = std::unique_ptr<Xvfb>(new Xvfb());
    x->display_ = ":" + shared->number.substr(0, shared->number.find('\n'));
    x->child_ = std::move(child);
    return x;
}

}  // namespace qb::test
