#include "shell/asset_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "base/base.hpp"
#include "lib/log.hpp"
#include "shell/asset_scope.hpp"

namespace qb::shell {

namespace {

constexpr std::string_view server_log = "quillbay_lib::shell";

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Closes a file descriptor when the last copy of the content provider goes.
struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

struct AssetServer::Impl {
    httplib::Server server;
    std::thread thread;
    std::shared_ptr<AssetScope> scope;
    std::string page_origin;
    std::string token;
    std::string host;
    std::string origin;
    std::string base_url;

    void handle(const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Cache-Control", "no-cache");
        // Checked against DNS rebinding: another name for this address is another site.
        if (req.get_header_value("Host") != host) {
            res.status = 403;
            return;
        }
        // The path arrives decoded: "/<token>/<absolute path>".
        std::string_view path = req.path;
        if (path.size() < token.size() + 2 || path[0] != '/' || path[token.size() + 1] != '/' ||
            !same_secret(path.substr(1, token.size()), token)) {
            res.status = 404;
            return;
        }
        std::filesystem::path requested(std::string(path.substr(token.size() + 1)));
        auto real = scope->resolve(requested);
        if (!real) {
            bool missing = real.error().kind() == ErrorKind::NotFound;
            if (!missing) log::warn(server_log, "refused an asset outside the scope: {}", requested.string());
            res.status = missing ? 404 : 403;
            return;
        }
        auto file = std::make_shared<FileHandle>();
        file->fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (file->fd < 0 || ::fstat(file->fd, &st) != 0) {
            res.status = 404;
            return;
        }
        res.set_header("Access-Control-Allow-Origin", page_origin);
        res.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
        // The server answers ranges itself from this provider, reading only what is asked for.
        res.set_content_provider(
            static_cast<std::size_t>(st.st_size), mime_type_for(*real),
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::vector<char> buf(std::min<std::size_t>(length, 1 << 16));
                std::size_t done = 0;
                while (done < length) {
                    ssize_t n = ::pread(file->fd, buf.data(), std::min(buf.size(), length - done),
                                        static_cast<off_t>(offset + done));
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) return false;
                    if (!sink.write(buf.data(), static_cast<std::size_t>(n))) return false;
                    done += static_cast<std::size_t>(n);
                }
                return true;
            });
    }
};

Result<std::unique_ptr<AssetServer>> AssetServer::start(std::shared_ptr<AssetScope> scope, std::string page_origin) {
    auto s = std::unique_ptr<AssetServer>(new AssetServer());
    s->impl_ = std::make_unique<Impl>();
    Impl* impl = s->impl_.get();
    impl->scope = std::move(scope);
    impl->page_origin = std::move(page_origin);
    impl->token = base::hex_lower(base::random_bytes(24));
    impl->server.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); });
    int port = impl->server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return fail(AppError::io("Unable to listen on 127.0.0.1 for the asset server"));
    impl->host = fmt::format("127.0.0.1:{}", port);
    impl->origin = "http://" + impl->host;
    impl->base_url = fmt::format("{}/{}/", impl->origin, impl->token);
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    return s;
}

AssetServer::~AssetServer() {
    if (!impl_) return;
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

const std::string& AssetServer::origin() const { return impl_->origin; }
const std::string& AssetServer::base_url() const { return impl_->base_url; }

}  // namespace qb::shell
