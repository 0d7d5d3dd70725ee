// The loopback transport: the same page, commands, events and assets as the window, served
// over HTTP on 127.0.0.1 for end-to-end tests in a browser and for development. Every request
// must carry the run's random token and name this server as its host; a foreign origin is refused.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/events.hpp"

namespace qb::shell {

class AssetScope;

// Runs one command for the server: name, argument object as JSON text (empty for a missing
// body), and the reply, answered exactly once from any thread.
using LoopbackCommandHandler =
    std::function<void(const std::string& name, const std::string& body, std::function<void(bool, std::string)> reply)>;

// The server; it is also the event sink whose events reach every open /events stream.
class LoopbackServer : public EventSink {
public:
    ~LoopbackServer() override;
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Binds 127.0.0.1:`port` (0: any free port) without serving yet.
    static Result<std::shared_ptr<LoopbackServer>> bind(int port, std::shared_ptr<AssetScope> assets);

    // Serves until stop(); blocks the calling thread. Commands go to `commands`.
    void serve(LoopbackCommandHandler commands);
    void stop();

    int port() const;
    const std::string& token() const;
    // "http://127.0.0.1:<port>/?token=<token>": the page's address for this run.
    std::string page_url() const;

    void emit(std::string_view event, std::string payload_json) override;

    struct Impl;

private:
    LoopbackServer() = default;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qb::shell
