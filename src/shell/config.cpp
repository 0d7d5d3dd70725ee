#include "shell/config.hpp"

#include <fmt/format.h>

#include "base/product.hpp"
#include "platform/platform.hpp"

#ifndef QB_UPDATER_PUBLIC_KEY
// The release key's public half. The release process may build with its own key through the
// QB_UPDATER_PUBLIC_KEY definition; a release whose signature this key does not verify is never
// installed.
#define QB_UPDATER_PUBLIC_KEY                                                                          \
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjQ0NjE5MDkyNDQ4QkIyMQpSV1FodTBna0NSbEdaSE5F" \
    "dDJYSlJLbEJTU3BXcmQ1bXg5TUVEeGwzM05YdHpxVWJsV0V4RWtjdAo="
#endif

namespace qb::shell {

namespace {

constexpr std::string_view maker_web_site = "https://www.orvante.app";

Permissions main_window_permissions() {
    Permissions p;
    auto grant = [&](std::string op, std::optional<int> scope = std::nullopt) {
        p.entries.push_back({std::move(op), {"main"}, scope});
    };
    // Queries of the application and the window, and the one window change the page may make.
    grant("app.info");
    grant("window.info");
    grant("window.toggle_maximize");
    // The open and save dialogs; no message, ask or confirm dialogs.
    grant("dialog.open");
    grant("dialog.save");
    // The default folder of the save dialog: the Videos folder and a file name joined to it.
    grant("path.videos_dir");
    grant("path.join");
    grant("log.write");
    // Links only, limited to web addresses; revealing and opening files are not granted.
    grant("opener.open_url", 1);
    // Restart after an update; the page cannot make the program exit.
    grant("process.restart");
    grant("updater.check");
    grant("updater.download");
    grant("updater.install");
    grant("updater.download_and_install");
    p.scopes[1] = ArgumentScope{{"https://*", "http://*"}, {}};
    return p;
}

// The URL with its scheme in lower case, so that "HTTPS://x" meets the pattern "https://*".
std::string with_lower_scheme(std::string_view url) {
    std::string out(url);
    auto colon = out.find(':');
    if (colon == std::string::npos) return out;
    for (std::size_t i = 0; i < colon; ++i)
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    return out;
}

}  // namespace

AppContext build_app_context() {
    AppContext c;
    c.identity = Identity{std::string(product_name), std::string(app_version), std::string(platform::app_identifier),
                          "ORVANTE \u2013 local-first AI video production studio", std::string(maker_web_site)};
    c.window.label = "main";
    c.window.page = "/index.html";
    c.window.title = std::string(product_name);
    c.window.width = 1440;
    c.window.height = 900;
    c.window.min_width = 1100;
    c.window.min_height = 700;
    c.window.resizable = true;
    c.window.background = Rgba{11, 11, 12, 255};
    c.window.developer_tools = false;
    c.window.zoom_hotkeys = false;
    c.window.javascript = true;
    c.window.profile_folder = "app.orvante/webview";
    c.asset_scope_patterns = {"$APPDATA/thumbs/**", "$APPDATA/asset-cache/**", "$APPDATA/productions/**",
                              "$APPDATA/voice-previews/**", "$APPDATA/sfx/**"};
#ifdef QB_DEV_SERVER
    // Development builds only: a release build must never give a local server's pages the bridge.
    c.dev_url = "http://localhost:1420";
#endif
    c.updater.endpoints = {fmt::format("{}/updates/latest.json", maker_web_site)};
    c.updater.public_key_base64 = QB_UPDATER_PUBLIC_KEY;
    c.permissions = main_window_permissions();
    return c;
}

std::string content_security_policy(std::string_view asset_origin, std::string_view ipc_origin) {
    return fmt::format(
        "default-src 'self'; img-src 'self' asset: {0} data: blob:; media-src 'self' asset: {0} blob:; "
        "style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'self' ipc: {1}",
        asset_origin, ipc_origin);
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative match with one back-tracking point per star: linear enough for short patterns.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_app_page(std::string_view uri, const std::optional<std::string>& dev_url) {
    auto under = [&](std::string_view origin) {
        if (uri.size() < origin.size() || uri.substr(0, origin.size()) != origin) return false;
        auto rest = uri.substr(origin.size());
        // "quillbay://app.example/" is another origin; only a path may follow.
        if (!rest.empty() && rest.front() != '/') return false;
        // Assets are the user's files served under the origin, never pages with the bridge.
        if (rest.size() >= asset_path_prefix.size() && rest.substr(0, asset_path_prefix.size()) == asset_path_prefix)
            return false;
        return true;
    };
    if (under(app_origin)) return true;
    return dev_url && under(*dev_url);
}

Status check_shell_operation(const Permissions& permissions, std::string_view operation, const CallSite& site,
                             std::string_view argument, const std::optional<std::string>& dev_url) {
    auto refused = [&] { return fail(AppError::invalid(fmt::format("The page may not call {}.", operation))); };
    const Permission* entry = nullptr;
    for (const auto& e : permissions.entries)
        if (e.operation == operation) entry = &e;
    if (!entry) return refused();
    bool window_ok = false;
    for (const auto& w : entry->windows) window_ok = window_ok || glob_match(w, site.window_label);
    if (!window_ok) return refused();
    if (!is_app_page(site.page_uri, dev_url)) return refused();
    if (entry->scope) {
        auto it = permissions.scopes.find(*entry->scope);
        if (it == permissions.scopes.end()) return refused();
        if (!platform::is_web_url(argument)) return refused();
        auto url = with_lower_scheme(argument);
        bool allowed = false;
        for (const auto& a : it->second.allow) allowed = allowed || glob_match(a, url);
        for (const auto& d : it->second.deny) allowed = allowed && !glob_match(d, url);
        if (!allowed) return refused();
    }
    return {};
}

}  // namespace qb::shell
