/*
 * Builds the studio's GTK window around a WebKit view, keeps navigation inside the application's
 * own pages, and runs the main loop until the window closes or a quit arrives. Shell::create
 * initialises GTK, then makes the web context, content manager, view and window in that order,
 * handing the signal callbacks one raw Impl pointer. Shell::run then does the setup, loads the
 * start page and enters the loop. Work from other threads goes through run_on_main, and PageEvents
 * uses it to pass events to the page. The window and view pointers turn null once GTK destroys the
 * window, and the alive token expires with the Shell, so late callbacks test these before using
 * either.
 */
#include "shell/shell.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/product.hpp"
#include "platform/platform.hpp"
#include "shell/asset_scope.hpp"
#include "shell/desktop_instance.hpp"
#include "shell/player_formats.hpp"
#include "shell/window_impl.hpp"

namespace qb::shell {

namespace {

constexpr std::string_view window_log = "quillbay_lib::shell";

// Context-menu entries that would navigate, open windows or download: none of them belongs in
// an application window.
bool is_navigating_menu_action(WebKitContextMenuAction action) {
    // Anything not listed stays in the menu, such as the editing and copying entries. Inspect
    // Element is removed even when the window's developer_tools setting is on.
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            return true;
        default:
            return false;
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // The loop walks a shallow copy because removing an item changes the menu's own list, which
    // would break the iteration. Only the copied list nodes are freed afterwards; the items still
    // belong to the menu.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* i = items; i; i = i->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(i->data);
        if (is_navigating_menu_action(webkit_context_menu_item_get_stock_action(item)))
            webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    // An emptied menu is not shown at all.
    return webkit_context_menu_get_n_items(menu) == 0;
}

// Hands a web address the user clicked to the desktop's browser; everything else stays unopened.
void open_outside(const char* uri) {
    // The address may be null, so it is tested before it reaches the check or the log. A refusal
    // or a failed launch is logged and goes no further; callers have no result to handle.
    if (!uri) return;
    if (!platform::is_web_url(uri)) {
        log::warn(window_log, "refused to open {}", uri);
        return;
    }
    if (auto opened = platform::open_url(uri); !opened)
        log::warn(window_log, "could not open {}: {}", uri, opened.error().display());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    // TRUE tells WebKit that the decision was settled here, while FALSE leaves it to the default
    // handling, which lets the load proceed. A branch that returns TRUE must therefore have called
    // ignore first.
    auto* impl = static_cast<Shell::Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // A response the view cannot show would become a download.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    // Only the navigation and new-window types get past the response branch, and both carry a
    // navigation decision, so this cast holds for either. The action, request and address below
    // are borrowed from it and must not be freed.
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // target=_blank, window.open and Ctrl or Shift clicks: no second window, web links go
        // to the browser.
        if (webkit_navigation_action_is_user_gesture(action)) open_outside(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // This test covers page loads in the main frame and in subframes alike. With a development
    // address set, is_app_page receives it as well, so the start page that run loads from there
    // can pass.
    if (uri && is_app_page(uri, impl->options.context.dev_url)) return FALSE;
    // Nothing navigates any frame away from the application: the bridge must only ever see our
    // own pages. A web link the user clicked opens in the browser instead.
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        open_outside(uri);
    else
        log::warn(window_log, "blocked navigation to {}", uri ? uri : "(none)");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // The signal also fires when a load starts, redirects and commits; only the finish is logged,
    // giving one line per completed load.
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    log::info(window_log, "page loaded: {}", uri ? uri : "");
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    log::warn(window_log, "page failed to load: {}: {}", uri ? uri : "", error ? error->message : "");
    // FALSE lets WebKit go on to show its own error page; the handler adds nothing but the log
    // line.
    return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    // The view is neither reloaded nor closed here: the window stays open and the log records the
    // reason.
    log::error(window_log, "the page's process ended ({})",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory or was ended");
}

// Returning null gives WebKit no view to open, so a script's window.open yields no second window
// even if the request gets as far as this signal.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    // Cancels downloads however they began, which backs up the response check in on_decide_policy
    // and the menu filter.
    webkit_download_cancel(download);
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    // GTK owns both widgets and is destroying them now, so the pointers are cleared before
    // anything else can reach them through Impl. Later calls to page_uri, deliver_event and
    // save_screenshot see null and take their closed-window path.
    impl->window = nullptr;
    impl->view = nullptr;
    // gtk_main_quit is valid only inside a running gtk_main. The flag is false before run enters
    // the loop and during the destructor, so destroying the window then ends no loop.
    if (impl->loop_running) gtk_main_quit();
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    // Returning TRUE tells WebKit that the message is taken and the reply will be given through
    // the reply object, possibly after this handler has returned.
    static_cast<Shell::Impl*>(data)->on_message(message, reply);
    return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Shell::Impl*>(data)->serve(request);
}

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    // Removes the source after one run, so posted work is executed once; GLib then calls
    // free_posted to delete the function.
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void on_event_delivered(GObject* view, GAsyncResult* result, gpointer) {
    // This also completes call_async_javascript_function, which shares its finish call with
    // evaluate_javascript. The returned value is owned here and must be released; it is null when
    // the script failed, for example because JSON.parse threw.
    glib::Error error;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out());
    if (value) g_object_unref(value);
    if (error) log::warn(window_log, "an event did not reach the page: {}", error.message());
}

// Tells the user in the window why the studio did not start, and waits until they close the
// message: a start from the desktop has no terminal, so standard error and the log alone would
// leave a window that vanishes without a word.
void show_start_failure(GtkWidget* window, const std::string& sentence) {
    log::error(window_log, "the studio did not start, shown in the window: {}", sentence);
    // The sentence is passed as an argument to "%s" rather than as the format, so a percent sign
    // in a path or message is shown as written.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", sentence.c_str());
    auto title = fmt::format("{} did not start", product_name);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Runs a nested loop of its own, so the message works although run has not entered gtk_main
    // yet. It returns when the user answers or closes the dialog, which must then be destroyed
    // explicitly.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace

void run_on_main(std::function<void()> work) {
    // The function moves to the heap because GLib carries only a pointer, and free_posted deletes
    // it once it has run. If the calling thread already owns the default main context, as code
    // inside the running loop does, GLib runs the work before this call returns; while another
    // thread owns it, the work is queued there.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                               free_posted);
}

void PageEvents::emit(std::string_view event, std::string payload_json) {
    // The handler is copied under the lock but called outside it, so a handler may itself emit,
    // attach or detach without blocking on the mutex. The shared copy also keeps the handler alive
    // while the event waits in the queue.
    std::shared_ptr<Deliver> deliver;
    {
        std::lock_guard lock(mutex_);
        deliver = deliver_;
    }
    // With no handler attached the event is dropped, not stored for a later attach.
    if (!deliver) return;
    // The name is copied into a string because the caller's view may be gone by the time queued
    // work runs.
    run_on_main([deliver, name = std::string(event), payload = std::move(payload_json)] { (*deliver)(name, payload); });
}

void PageEvents::attach(Deliver deliver) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier handler. Events already queued still go to the one that was attached
    // when they were emitted.
    deliver_ = std::make_shared<Deliver>(std::move(deliver));
}

void PageEvents::detach() {
    std::lock_guard lock(mutex_);
    // Stops new events only. Queued ones hold their own reference to the handler and still call
    // it, which is why the handler attached in Shell::create tests the alive token.
    deliver_.reset();
}

std::string Shell::Impl::page_uri() const {
    // After the window is destroyed the result is an empty string, the same as for a view that has
    // loaded no page yet.
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri ? uri : "";
}

void Shell::Impl::deliver_event(const std::string& event, const std::string& payload_json) {
    if (!view) return;
    // The values travel as arguments, never pasted into the script's text.
    GVariantDict args;
    // Each entry becomes a parameter of the script's function body under the same key, so "name"
    // and "payload" must match the identifiers in the script. The payload must be valid JSON,
    // since the page parses it. If the page has not defined __qbEvent, the event is dropped
    // without an error.
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "name", "s", event.c_str());
    g_variant_dict_insert(&args, "payload", "s", payload_json.c_str());
    webkit_web_view_call_async_javascript_function(
        view, "if (typeof window.__qbEvent === 'function') window.__qbEvent(name, JSON.parse(payload));", -1,
        g_variant_dict_end(&args), nullptr, nullptr, nullptr, on_event_delivered, nullptr);
}

Result<std::unique_ptr<Shell>> Shell::create(ShellOptions options) {
    // The web view's media player loads only a few built-in schemes unless told otherwise; videos
    // come through our asset scheme. Set before any web process starts, and never widened
    // further by an inherited value.
    ::setenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", std::string(app_scheme).c_str(), 1);
    // gtk_init_check reports a missing display, where gtk_init would end the process, so the
    // caller gets an ordinary error. Nothing has been created by then.
    if (!gtk_init_check(nullptr, nullptr))
        return fail(AppError::other("Unable to open the display; is DISPLAY or WAYLAND_DISPLAY set?"));
    auto shell = std::unique_ptr<Shell>(new Shell());
    shell->impl_ = std::make_unique<Impl>();
    // Signal handlers and posted work keep this raw pointer. It stays valid when the returned
    // Shell pointer is moved, because Impl has its own heap allocation.
    Impl* impl = shell->impl_.get();
    impl->options = std::move(options);
    // Refers to the stored copy, since the options parameter has just been moved from.
    const auto& cfg = impl->options.context.window;

    // The persistent profile keeps the page's local storage across runs.
    auto data_dir = (impl->options.profile_dir / "data").string();
    auto cache_dir = (impl->options.profile_dir / "cache").string();
    impl->data_manager = glib::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    impl->context = glib::adopt(webkit_web_context_new_with_website_data_manager(impl->data_manager.get()));
    // The scheme is registered on the context before the view exists, so the first page load can
    // already be served by on_scheme_request.
    webkit_web_context_register_uri_scheme(impl->context.get(), std::string(app_scheme).c_str(), on_scheme_request,
                                           impl, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context.get());
    // Marking the scheme as secure lets its pages count as a secure context, and the CORS mark
    // lets cross-origin requests be made to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(app_scheme).c_str());
    g_signal_connect(impl->context.get(), "download-started", G_CALLBACK(on_download_started), impl);

    impl->content = glib::adopt(webkit_user_content_manager_new());
    if (impl->options.assets) {
        // The server is told the app's origin. A failure to start is not fatal: the window opens
        // without it, asset_origin keeps its default of app_origin, and the page gets no
        // __qbAssetBase.
        auto server = AssetServer::start(impl->options.assets, std::string(app_origin));
        if (server) {
            impl->asset_server = std::move(*server);
            impl->asset_origin = impl->asset_server->origin();
            // The page builds asset URLs from this base; only our own top frame learns it.
            auto script = fmt::format("window.__qbAssetBase = {};",
                                      nlohmann::json(impl->asset_server->base_url()).dump());
            // Injection at document start makes the base address available before the page's own
            // scripts run. Dumping it as JSON gives a quoted and escaped JavaScript string. The
            // content manager keeps its own reference, so ours is released after adding.
            WebKitUserScript* user_script = webkit_user_script_new(
                script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                nullptr, nullptr);
            webkit_user_content_manager_add_script(impl->content.get(), user_script);
            webkit_user_script_unref(user_script);
        } else {
            log::error(window_log, "media files cannot be played: {}", server.error().display());
        }
    }
    // The signal is connected before the handler is registered, so no message can arrive with
    // nobody listening. The detail after "::" must equal the registered name "qb".
    g_signal_connect(impl->content.get(), "script-message-with-reply-received::qb", G_CALLBACK(on_script_message),
                     impl);
    webkit_user_content_manager_register_script_message_handler_with_reply(impl->content.get(), "qb", nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, cfg.developer_tools);
    webkit_settings_set_enable_javascript(settings, cfg.javascript);
    // Scripts cannot open windows on their own; requests that follow a user gesture still end in
    // the policy and create handlers above.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // Lets the page start playback from script, without a click first.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);

    // The context and content manager can be given only at construction, so the view is made with
    // g_object_new and these properties. The view holds its own reference to the settings, hence
    // the unref that follows.
    impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context.get(),
                                              "user-content-manager", impl->content.get(), "settings", settings,
                                              nullptr));
    g_object_unref(settings);
    // GDK takes channels from 0 to 1, so a configured 51 becomes 51 / 255 = 0.2.
    GdkRGBA background{cfg.background.red / 255.0, cfg.background.green / 255.0, cfg.background.blue / 255.0,
                       cfg.background.alpha / 255.0};
    webkit_web_view_set_background_color(impl->view, &background);
    webkit_web_view_set_zoom_level(impl->view, 1.0);
    g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), impl);
    g_signal_connect(impl->view, "create", G_CALLBACK(on_create), impl);
    g_signal_connect(impl->view, "context-menu", G_CALLBACK(on_context_menu), impl);
    g_signal_connect(impl->view, "load-changed", G_CALLBACK(on_load_changed), impl);
    g_signal_connect(impl->view, "load-failed", G_CALLBACK(on_load_failed), impl);
    g_signal_connect(impl->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), impl);

    impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(impl->window);
    gtk_window_set_title(window, cfg.title.c_str());
    gtk_window_set_default_size(window, cfg.width, cfg.height);
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    // The mask says that only the minimum size fields of the hints are meaningful; the rest stay
    // zero and are ignored.
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, cfg.resizable);
    // The window shows the same colour as the page until the page has painted.
    auto css = glib::adopt(gtk_css_provider_new());
    // Two hexadecimal digits per channel, padded with zero: red 18, green 24 and blue 5 give
    // #121805. Alpha is left out, so the window's colour is opaque.
    auto rule = fmt::format("window {{ background-color: #{:02X}{:02X}{:02X}; }}", cfg.background.red,
                            cfg.background.green, cfg.background.blue);
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(impl->window), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The container takes ownership of the view, so destroying the window destroys the view too.
    // That is why on_destroy clears both pointers together.
    gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
    g_signal_connect(impl->window, "destroy", G_CALLBACK(on_destroy), impl);
    impl->connect_drops();
    gtk_widget_show_all(impl->window);

    // The callbacks below may outlive the Shell, so they hold a weak token beside the raw pointer
    // and must lock it before touching impl. The activation handler tests the window as well,
    // since the user can close it while the Shell still exists.
    std::weak_ptr<bool> alive = impl->alive;
    if (impl->options.instance) {
        // Activations arrive on the window's own thread, from the default main context.
        impl->options.instance->on_activate([impl, alive] {
            if (alive.lock() && impl->window) gtk_window_present(GTK_WINDOW(impl->window));
        });
    }
    if (impl->options.events) {
        impl->options.events->attach([impl, alive](const std::string& event, const std::string& payload) {
            if (alive.lock()) impl->deliver_event(event, payload);
        });
    }
    return shell;
}

Shell::~Shell() {
    if (!impl_) return;
    // The thread must be joined before its std::thread is destroyed, or the program would
    // terminate. Closing therefore waits for a format check that is still running.
    if (impl_->format_check.joinable()) impl_->format_check.join();
    if (impl_->options.events) impl_->options.events->detach();
    // Expires the token before the window and Impl go, so work queued earlier returns without
    // using them.
    impl_->alive.reset();
    if (impl_->window) {
        GtkWidget* w = impl_->window;
        // Clearing the flag first keeps on_destroy from calling gtk_main_quit. The window is
        // destroyed while Impl still exists, because that handler writes to it. If the user
        // already closed the window, the pointer is null and this block is skipped.
        impl_->loop_running = false;
        gtk_widget_destroy(w);
    }
}

Result<int> Shell::run() {
    // Setup runs before any page is loaded, so the page never talks to a studio whose setup
    // failed.
    if (impl_->options.setup) {
        // The refusals of a start (a library another studio holds, one of a newer version) and
        // every other failure of the setup reach the user in the window, then end the run.
        if (auto ready = impl_->options.setup(); !ready) {
            if (impl_->window) show_start_failure(impl_->window, ready.error().display());
            return fail(ready.error());
        }
    }
    // The window may have been destroyed by now, and the view with it, so there is nothing to
    // load. The exit code is 0 unless a quit set another.
    if (!impl_->window) return impl_->exit_code;
    const auto& ctx = impl_->options.context;
    // The two parts are joined as they stand, with no separator added.
    std::string start = ctx.dev_url ? *ctx.dev_url + ctx.window.page
                                    : fmt::format("{}{}", app_origin, ctx.window.page);
    webkit_web_view_load_uri(impl_->view, start.c_str());
    // The page hears only "not supported" when a decoder is missing; the log names which ones.
    if (!impl_->format_check.joinable()) {
        impl_->format_check = std::thread([] {
            if (auto checked = log_missing_player_formats(); !checked)
                log::warn(window_log, "the media player's formats were not checked: {}", checked.error().display());
        });
    }
    // A quit handled before this point found no loop to stop and left only its flag, so the loop
    // must not start; otherwise nothing would end it until the window closed.
    if (!impl_->quit_requested) {
        impl_->loop_running = true;
        gtk_main();
        impl_->loop_running = false;
    }
    return impl_->exit_code;
}

void Shell::quit(int code) {
    // The posted work may run after the Shell is gone, so it captures the weak token and a raw
    // pointer, never this. The exit code is stored before the loop is stopped because run returns
    // it right afterwards. With several quits, the last one handled sets the code.
    std::weak_ptr<bool> alive = impl_->alive;
    Impl* impl = impl_.get();
    run_on_main([impl, alive, code] {
        if (!alive.lock()) return;
        impl->exit_code = code;
        impl->quit_requested = true;
        if (impl->loop_running) gtk_main_quit();
    });
}

namespace {

// Drops a cairo surface.
struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
// One owned cairo surface.
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// Carries the target path and the callback through WebKit's single data pointer. save_screenshot
// allocates it and on_snapshot takes ownership.
struct SnapshotRequest {
    std::filesystem::path png;
    std::function<void(Status)> done;
};

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
    // Taking ownership first frees the request on each return below. Each path calls done once.
    std::unique_ptr<SnapshotRequest> request(static_cast<SnapshotRequest*>(data));
    glib::Error error;
    // The surface is null on failure, with the reason in error; otherwise it is owned here and
    // released when the function returns.
    Surface surface(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
    if (!surface) return request->done(fail(AppError::other("The page could not be captured: " + error.message())));
    if (cairo_surface_write_to_png(surface.get(), request->png.c_str()) != CAIRO_STATUS_SUCCESS)
        return request->done(fail(AppError::io("Unable to write " + request->png.string())));
    // An empty status means success, and is reported only after the PNG has been written.
    request->done({});
}

}  // namespace

void Shell::save_screenshot(const std::filesystem::path& png, std::function<void(Status)> done) const {
    // Here done runs before this method returns; otherwise it runs later from on_snapshot, which
    // needs the main loop. Callers must cope with both orders.
    if (!impl_->view) return done(fail(AppError::other("The window is closed.")));
    // WebKit draws the page itself, so the picture is right also when the page is composited on
    // the GPU, where reading the window's pixels from the display would show only its background.
    webkit_web_view_get_snapshot(impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot, new SnapshotRequest{png, std::move(done)});
}

}  // namespace qb::shell
