// A loopback relay for a child process that must read one remote file (ffmpeg cutting a range
// out of a remote video). The child is never handed the outside address: it reads
// http://127.0.0.1:<random port>/<per-run token> instead, and every request it makes there is
// sent on through the guarded client (every redirect hop checked, test routes honoured). The
// child's Range header goes along, the status comes back unchanged, and the body streams through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/http.hpp"

namespace qb::http {

// The options of one relay.
struct RangeRelayOptions {
    // Who may be reached: public addresses only unless the program itself chose the file.
    Reach reach = Reach::public_only;
    // The limits of the forwarded requests; a relay waits no longer than its child would.
    ClientLimits limits{.connect_timeout = std::chrono::milliseconds(20'000),
                        .stall_timeout = std::chrono::milliseconds(30'000),
                        .max_redirects = 10};
};

// Serves exactly one remote file on 127.0.0.1 while it lives; the destructor stops the listener,
// ends open connections and joins every thread.
class RangeRelay {
public:
    // Starts a relay for `url`, which must be an http(s) address; Io when no socket can be made.
    static Result<std::unique_ptr<RangeRelay>> start(std::string url, RangeRelayOptions options = {});
    ~RangeRelay();
    RangeRelay(const RangeRelay&) = delete;
    RangeRelay& operator=(const RangeRelay&) = delete;

    // "http://127.0.0.1:<port>/<token>": the only address the relay answers.
    const std::string& address() const;
    // True when a forwarded request came back with this status.
    bool saw_status(int status) const;
    // How many requests were forwarded.
    std::size_t forwarded() const;

    struct Impl;

private:
    explicit RangeRelay(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The reason phrase of a status line the relay writes ("Partial Content"); "Status" for one it
// does not name.
std::string_view relay_reason_phrase(int status);

}  // namespace qb::http
