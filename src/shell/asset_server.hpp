// The asset scheme's web origin for media: WebKitGTK's media player cannot read custom schemes,
// so the same scoped files are also served on 127.0.0.1 under a per-run secret path.
#pragma once

#include <memory>
#include <string>

#include "base/error.hpp"

namespace qb::shell {

class AssetScope;

// A loopback HTTP server for the files of an AssetScope, with byte ranges. Only requests that
// carry the run's random token, name this server as their host and lie in the scope are served.
class AssetServer {
public:
    // Listens on 127.0.0.1 with a port the system picks. `page_origin` may read the answers
    // from script (fetch, canvas).
    static Result<std::unique_ptr<AssetServer>> start(std::shared_ptr<AssetScope> scope, std::string page_origin);
    ~AssetServer();
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    // "http://127.0.0.1:<port>": the asset origin in the content security policy.
    const std::string& origin() const;
    // "<origin>/<token>/": an asset's URL is this followed by its percent-encoded absolute path.
    const std::string& base_url() const;

    struct Impl;

private:
    AssetServer() = default;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qb::shell
