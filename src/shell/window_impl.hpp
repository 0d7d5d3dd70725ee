// The window's internals, shared by the shell's own .cpp files only: it brings in GTK and WebKit.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/glib_handles.hpp"
#include "shell/asset_server.hpp"
#include "shell/shell.hpp"

namespace qb::shell {

// Drops a reference to a script message reply (a boxed type, not a GObject).
struct ScriptReplyUnref {
    void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};
// One owned reference to the page's pending reply.
using ScriptReply = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;

// Frees a set of HTTP headers.
struct SoupHeadersUnref {
    void operator()(SoupMessageHeaders* h) const { soup_message_headers_unref(h); }
};
// Owned response headers for the app scheme.
using SoupHeaders = std::unique_ptr<SoupMessageHeaders, SoupHeadersUnref>;

// Files being dragged over the window, as the page hears of them.
struct DragState {
    bool inside = false;
    bool data_requested = false;
    bool drop_pending = false;
    guint leave_source = 0;
    double x = 0, y = 0;
    std::vector<std::string> paths;
};

struct Shell::Impl {
    ShellOptions options;
    GtkWidget* window = nullptr;  // owned by GTK until it is destroyed
    WebKitWebView* view = nullptr;  // a child of the window
    glib::Object<WebKitWebsiteDataManager> data_manager;
    glib::Object<WebKitWebContext> context;
    glib::Object<WebKitUserContentManager> content;
    // Serves the asset scope to the media player, which cannot read the app scheme.
    std::unique_ptr<AssetServer> asset_server;
    // The origin the content security policy names for assets.
    std::string asset_origin = std::string(app_origin);
    // Posted work checks this before touching the window; it is reset when the shell goes.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    int exit_code = 0;
    bool loop_running = false;
    bool quit_requested = false;
    // Set while an update check, download or install runs; shared with the thread that runs it.
    std::shared_ptr<std::atomic<bool>> updater_busy = std::make_shared<std::atomic<bool>>(false);
    DragState drag;
    // Asks GStreamer which of the studio's formats the media player lacks, off the main thread.
    std::thread format_check;

    // The main frame's address, for the permission checks.
    std::string page_uri() const;
    // Serves one request of the app scheme.
    void serve(WebKitURISchemeRequest* request);
    // Handles one message of the page's command bridge.
    void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
    // Runs one shell operation the page called; the permission check has passed.
    void run_shell_operation(const std::string& operation, const nlohmann::json& args, ReplyFn reply);
    // The native open and save dialogs.
    void show_open_dialog(const nlohmann::json& args, ReplyFn reply);
    void show_save_dialog(const nlohmann::json& args, ReplyFn reply);
    // Sends one event to the page.
    void deliver_event(const std::string& event, const std::string& payload_json);
    // Connects the window's drag-and-drop signals.
    void connect_drops();
};

// The reply channel of one page message: answered exactly once, from any thread; a reply that
// is dropped unanswered answers with an error, so the page's promise never hangs.
ReplyFn make_page_reply(WebKitScriptMessageReply* reply, JSCValue* message);

}  // namespace qb::shell
