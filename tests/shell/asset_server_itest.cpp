// The loopback media origin: byte ranges, the scope, the run's token and the host check.
#include <fstream>

#include <gtest/gtest.h>
#include <httplib.h>

#include "shell/asset_scope.hpp"
#include "shell/asset_server.hpp"
#include "support/temp_dir.hpp"

namespace qb::shell {
namespace {

namespace fs = std::filesystem;

// Gives the percent-encoded path without the page's own prefix, so "/tmp/a b" becomes
// "%2Ftmp%2Fa%20b", a single URL segment that can be put behind the server's base.
std::string encode(const fs::path& p) {
    std::string url = asset_url_for(p);
    return url.substr(std::string("quillbay://app/asset/").size());
}

TEST(AssetServer, ServesTheScopeWithRangesToItsTokenOnly) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "thumbs");
    fs::create_directories(dir.path() / "private");
    std::ofstream(dir.path() / "thumbs" / "clip.bin") << "0123456789";
    std::ofstream(dir.path() / "private" / "key.txt") << "secret";
    // Lies in the allowed folder but points out of it, to try the scope's link rule over HTTP.
    fs::create_symlink(dir.path() / "private" / "key.txt", dir.path() / "thumbs" / "link.txt");
    auto scope = std::make_shared<AssetScope>();
    scope->allow_folder(dir.path() / "thumbs");
    // Server and test share one scope object, which lets the allow_file call further down take
    // effect on the running server.
    auto server = AssetServer::start(scope, "quillbay://app");
    ASSERT_TRUE(server) << server.error().display();
    const auto& base = (*server)->base_url();
    // path_of cuts the origin off by length, so the base has to begin with it. What stays is the
    // token part, as the client already knows the host.
    ASSERT_EQ(base.rfind((*server)->origin() + "/", 0), 0u);
    auto path_of = [&](const fs::path& p) { return base.substr((*server)->origin().size()) + encode(p); };

    httplib::Client client((*server)->origin());
    auto whole = client.Get(path_of(dir.path() / "thumbs" / "clip.bin"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789");
    // The page's origin differs from the loopback one, so the answer has to name it before a page
    // script may read the body.
    EXPECT_EQ(whole->get_header_value("Access-Control-Allow-Origin"), "quillbay://app");
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

    auto part = client.Get(path_of(dir.path() / "thumbs" / "clip.bin"), {{"Range", "bytes=3-6"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "3456");
    // Both ends are inclusive: 3-6 is four bytes, and the 10 is the full size.
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 3-6/10");
    auto tail = client.Get(path_of(dir.path() / "thumbs" / "clip.bin"), {{"Range", "bytes=7-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->body, "789");
    auto beyond = client.Get(path_of(dir.path() / "thumbs" / "clip.bin"), {{"Range", "bytes=50-"}});
    ASSERT_TRUE(beyond);
    // Offset 50 is past the last byte, 9, so no part can be served.
    EXPECT_EQ(beyond->status, 416);

    auto outside = client.Get(path_of(dir.path() / "private" / "key.txt"));
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->status, 403);
    auto link = client.Get(path_of(dir.path() / "thumbs" / "link.txt"));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->status, 403);
    auto missing = client.Get(path_of(dir.path() / "thumbs" / "none.bin"));
    ASSERT_TRUE(missing);
    // Inside the scope a missing file is 404; 403 is kept for paths outside it.
    EXPECT_EQ(missing->status, 404);

    // Without this run's token, or under another host name, nothing is served.
    auto no_token = client.Get("/" + std::string(48, '0') + "/" + encode(dir.path() / "thumbs" / "clip.bin"));
    ASSERT_TRUE(no_token);
    EXPECT_EQ(no_token->status, 404);
    // The token is right here and only the Host header is foreign, as when another site's name is
    // made to resolve to this machine.
    auto rebound = client.Get(path_of(dir.path() / "thumbs" / "clip.bin"), {{"Host", "evil.example:80"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);

    // A file allowed at run time is served from then on.
    scope->allow_file(dir.path() / "private" / "key.txt");
    auto allowed = client.Get(path_of(dir.path() / "private" / "key.txt"));
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->body, "secret");
}

}  // namespace
}  // namespace qb::shell
