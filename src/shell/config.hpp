// The application's fixed configuration: identity, the main window, the page's security policy,
// the asset folders, the updater's settings and the shell operations the page may call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qb::shell {

// The scheme and host under which the window serves its own pages and the asset files.
inline constexpr std::string_view app_scheme = "quillbay";
inline constexpr std::string_view app_origin = "quillbay://app";
// The path prefix of asset URLs: "quillbay://app/asset/<percent-encoded absolute path>".
inline constexpr std::string_view asset_path_prefix = "/asset/";

// Who the program is.
struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    // The maker's web site; the updater's manifest lives under it.
    std::string web_site;
};

// An opaque colour.
struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

// The one main window and its web view.
struct WindowConfig {
    std::string label;
    std::string page;  // the path of the start page inside the app origin
    std::string title;
    int width = 0, height = 0;          // logical pixels at start
    int min_width = 0, min_height = 0;  // no maximum
    bool resizable = true;
    Rgba background;
    bool developer_tools = false;
    bool zoom_hotkeys = false;
    bool javascript = true;
    // The web view's profile folder, relative to the user's data folder.
    std::string profile_folder;
};

// Where releases come from and the key that must have signed them.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    // Base64 of a minisign public-key file (its comment line and its key line).
    std::string public_key_base64;
};

// Argument patterns that restrict one operation: a call passes when its argument matches an
// allow pattern and no deny pattern.
struct ArgumentScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// One shell operation the page may call, for the windows whose labels match a pattern.
struct Permission {
    std::string operation;  // "<module>.<operation>", e.g. "dialog.open"
    std::vector<std::string> windows;
    std::optional<int> scope;  // the number of an ArgumentScope
};

// The allow-list of shell operations, fixed at build time.
struct Permissions {
    std::vector<Permission> entries;
    std::map<int, ArgumentScope> scopes;
};

// Everything the shell is built from.
struct AppContext {
    Identity identity;
    WindowConfig window;
    // The asset scheme's initial folders, "$APPDATA/<folder>/**".
    std::vector<std::string> asset_scope_patterns;
    // Set only in development builds: the page is then loaded from this local server.
    std::optional<std::string> dev_url;
    UpdaterSettings updater;
    Permissions permissions;
};

// The configuration; every value is a constant, so building it cannot fail.
AppContext build_app_context();

// The content security policy of every page the window serves. The two origins are those under
// which assets and the command bridge are reached.
std::string content_security_policy(std::string_view asset_origin, std::string_view ipc_origin);

// Where a shell operation is called from.
struct CallSite {
    std::string_view window_label;
    std::string_view page_uri;  // the address of the calling window's main frame
};

// True when `uri` is one of the application's own pages (the app origin, or the development
// server in a development build), and not an asset served under it.
bool is_app_page(std::string_view uri, const std::optional<std::string>& dev_url = std::nullopt);

// Decides one call of a shell operation: known operation, matching window, the app's own page and,
// when the entry names a scope, an argument inside it. A refusal is an Invalid error.
Status check_shell_operation(const Permissions& permissions, std::string_view operation, const CallSite& site,
                             std::string_view argument = {}, const std::optional<std::string>& dev_url = std::nullopt);

// Glob match with "*" (any run of characters) and "?" (one character).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace qb::shell
