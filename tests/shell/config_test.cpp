/*
 * Pins the app's built-in configuration and the rules that decide what a page may ask of the
 * shell. build_app_context supplies the window, asset scope, updater and permission values, and
 * check_shell_operation judges a call by operation, calling window, page address and argument. The
 * smaller rules are tested on their own as well: which addresses count as app pages, which links
 * may go to the browser, and how wildcard patterns match. Most tests are tables of inputs with the
 * expected verdict, so a new rule usually means a new row.
 */
#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "shell/config.hpp"

namespace qb::shell {
namespace {

// These are exact values, so a change to the built-in context, the version included, has to be
// repeated here.
TEST(AppContext, IdentityWindowScopesAndUpdater) {
    auto c = build_app_context();
    EXPECT_EQ(c.identity.product_name, "ORVANTE");
    EXPECT_EQ(c.identity.version, "0.9.1");
    EXPECT_EQ(c.identity.identifier, "app.orvante");
    EXPECT_EQ(c.identity.description, "ORVANTE \u2013 local-first AI video production studio");
    EXPECT_EQ(c.window.label, "main");
    EXPECT_EQ(c.window.title, "ORVANTE");
    EXPECT_EQ(c.window.page, "/index.html");
    EXPECT_EQ(std::make_pair(c.window.width, c.window.height), std::make_pair(1440, 900));
    EXPECT_EQ(std::make_pair(c.window.min_width, c.window.min_height), std::make_pair(1100, 700));
    EXPECT_EQ(c.window.background.red, 11);
    EXPECT_EQ(c.window.background.green, 11);
    EXPECT_EQ(c.window.background.blue, 12);
    EXPECT_EQ(c.window.background.alpha, 255);
    EXPECT_FALSE(c.window.developer_tools);
    EXPECT_FALSE(c.window.zoom_hotkeys);
    EXPECT_EQ(c.window.profile_folder, "app.orvante/webview");
    EXPECT_EQ(c.asset_scope_patterns,
              (std::vector<std::string>{"$APPDATA/thumbs/**", "$APPDATA/asset-cache/**", "$APPDATA/productions/**",
                                        "$APPDATA/voice-previews/**", "$APPDATA/sfx/**"}));
    EXPECT_FALSE(c.dev_url.has_value());
    // Fatal on purpose of the lines below: they index the first endpoint, which must exist.
    ASSERT_EQ(c.updater.endpoints.size(), 1u);
    EXPECT_EQ(c.updater.endpoints[0].rfind("https://", 0), 0u);
    // "/updates/latest.json" is 20 characters long, so this compares the end of the address. An
    // address shorter than that would make substr throw.
    EXPECT_EQ(c.updater.endpoints[0].substr(c.updater.endpoints[0].size() - 20), "/updates/latest.json");
    // Only the length of the text is checked, not its content.
    EXPECT_EQ(c.updater.public_key_base64.size(), 152u);
}

TEST(AppContext, ContentSecurityPolicyHasSixDirectivesInOrder) {
    // The first argument is the media server's origin and appears only under img-src and
    // media-src; the second is the page's origin and appears only under connect-src. The whole
    // text is compared, so order and spacing count too.
    EXPECT_EQ(content_security_policy("http://127.0.0.1:5000", "quillbay://app"),
              "default-src 'self'; img-src 'self' asset: http://127.0.0.1:5000 data: blob:; "
              "media-src 'self' asset: http://127.0.0.1:5000 blob:; style-src 'self' 'unsafe-inline'; "
              "font-src 'self' data:; connect-src 'self' ipc: quillbay://app");
}

TEST(AppContext, AppPagesAreOurOriginWithoutAssets) {
    struct Case {
        const char* uri;
        bool app;
    } cases[] = {
        {"quillbay://app/index.html", true},
        {"quillbay://app/", true},
        {"quillbay://app", true},
        {"quillbay://app/settings#x", true},
        {"quillbay://app/asset/%2Fhome%2Fu%2Fpage.html", false},
        {"quillbay://app.evil/index.html", false},
        {"quillbay://other/index.html", false},
        {"https://example.org/", false},
        {"file:///index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_app_page(c.uri), c.app) << c.uri;
    std::optional<std::string> dev = "http://localhost:1420";
    EXPECT_TRUE(is_app_page("http://localhost:1420/index.html", dev));
    // Port 14200 begins with the digits 1420, so a bare prefix comparison would let this address
    // through.
    EXPECT_FALSE(is_app_page("http://localhost:14200/index.html", dev));
    // The development address counts only when it is passed in; by default it is a foreign page.
    EXPECT_FALSE(is_app_page("http://localhost:1420/index.html"));
}

TEST(AppContext, ShellOperationsFollowTheAllowList) {
    auto perms = build_app_context().permissions;
    // The window label comes first, then the address of the page making the call.
    CallSite main{"main", "quillbay://app/index.html"};
    // argument matters for opener.open_url, where it is the link; the rows for other operations
    // leave it empty.
    struct Case {
        const char* operation;
        CallSite site;
        const char* argument;
        bool allowed;
    } cases[] = {
        {"dialog.open", main, "", true},
        {"dialog.save", main, "", true},
        {"path.videos_dir", main, "", true},
        {"path.join", main, "", true},
        {"dialog.message", main, "", false},
        {"dialog.ask", main, "", false},
        {"process.restart", main, "", true},
        {"process.exit", main, "", false},
        {"window.info", main, "", true},
        {"window.toggle_maximize", main, "", true},
        {"window.close", main, "", false},
        {"window.set_size", main, "", false},
        {"updater.check", main, "", true},
        {"updater.download_and_install", main, "", true},
        {"opener.reveal", main, "", false},
        {"opener.open_path", main, "", false},
        {"log.write", main, "", true},
        {"app.info", main, "", true},
        // The window and the page must be ours.
        {"app.info", {"settings", "quillbay://app/index.html"}, "", false},
        {"app.info", {"main", "https://example.org/"}, "", false},
        {"app.info", {"main", "quillbay://app/asset/%2Fx.html"}, "", false},
        // Links: web addresses only.
        {"opener.open_url", main, "https://example.org/a?b=c", true},
        {"opener.open_url", main, "http://example.org", true},
        {"opener.open_url", main, "HTTPS://EXAMPLE.ORG/", true},
        {"opener.open_url", main, "mailto:someone@example.org", false},
        {"opener.open_url", main, "tel:+420123456789", false},
        {"opener.open_url", main, "file:///etc/passwd", false},
        {"opener.open_url", main, "javascript:alert(1)", false},
        {"opener.open_url", main, "https://", false},
        {"opener.open_url", main, "", false},
        {"opener.open_url", {"main", "https://example.org/"}, "https://example.org/", false},
    };
    // Operation, window, page and link must all pass. The last row has a good link and the right
    // window, yet the foreign page alone gets it refused.
    for (const auto& c : cases) {
        auto r = check_shell_operation(perms, c.operation, c.site, c.argument);
        EXPECT_EQ(r.has_value(), c.allowed) << c.operation << " " << c.site.window_label << " " << c.argument;
        if (!r) {
            // The message names the operation only, so it reads the same whichever condition
            // failed.
            EXPECT_EQ(r.error().display(), std::string("The page may not call ") + c.operation + ".");
        }
    }
}

TEST(Opener, OnlyWebAddressesGoToTheBrowser) {
    struct Case {
        const char* url;
        bool web;
    } cases[] = {
        {"https://example.org", true},
        {"https://example.org/path?q=1#frag", true},
        {"http://user:pw@example.org:8080/", true},
        {"https://[::1]:8080/", true},
        {"HtTp://example.org", true},
        {"https://", false},
        {"https:///path", false},
        {"https:example.org", false},
        {"https://exa mple.org", false},
        {"https://example.org/\n", false},
        {"ftp://example.org", false},
        {"mailto:a@b.c", false},
        {"tel:123", false},
        {"file:///home", false},
        {"data:text/html,x", false},
        {"-https://x", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::is_web_url(c.url), c.web) << c.url;
    // The opener refuses before it starts anything.
    auto refused = platform::open_url("file:///etc/passwd");
    // Checked before the error is read, since a result that holds a value has no error to show.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Only http and https links can be opened.");
}

TEST(Glob, StarsAndQuestionMarks) {
    EXPECT_TRUE(glob_match("main", "main"));
    // The pattern has to cover the whole text, not just its beginning.
    EXPECT_FALSE(glob_match("main", "main2"));
    EXPECT_TRUE(glob_match("ma*", "main"));
    // A star also matches nothing at all, while a question mark takes exactly one character.
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_TRUE(glob_match("m?in", "main"));
    EXPECT_TRUE(glob_match("https://*", "https://a/b"));
    EXPECT_FALSE(glob_match("https://*", "http://a"));
    // The first star takes "xx" and the second "yy". In the next line nothing is left for the
    // final "c", so the match fails.
    EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
    EXPECT_FALSE(glob_match("a*b*c", "axxbyy"));
}

}  // namespace
}  // namespace qb::shell
