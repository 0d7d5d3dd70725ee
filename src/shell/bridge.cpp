// The page bridge: commands from the page, their single replies, and the shell's own operations.
#include "shell/bridge_protocol.hpp"

#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "platform/platform.hpp"
#include "platform/videos.hpp"
#include "shell/window_impl.hpp"

namespace qb::shell {

namespace {

// The bridge's own refusals and double answers are logged under the first name, the text a page
// sends through log.write under the second.
constexpr std::string_view bridge_log = "quillbay_lib::shell";
constexpr std::string_view page_log = "quillbay_lib::webview";

// The pending answer to one page message. It lives on the window's thread; every use of the
// WebKit objects is posted there.
struct ReplySlot {
    ScriptReply reply;
    // Reply values have to be created inside the page's script context, so the slot keeps its own
    // reference until it is deleted.
    glib::Object<JSCContext> context;
    // Answers can come from different threads. Whoever first exchanges false for true owns the
    // single answer.
    std::atomic<bool> answered{false};

    // Call on the window's thread only. If no value can be made from the text, null is sent
    // instead, so that the page's call still settles.
    void send(const std::string& reply_json) {
        auto value = glib::adopt(jsc_value_new_from_json(context.get(), reply_json.c_str()));
        if (!value) value = glib::adopt(jsc_value_new_null(context.get()));
        webkit_script_message_reply_return_value(reply.get(), value.get());
    }
};

// A missing key and a value of another type both give an empty string, so callers need no type
// checks; join_file_name, for one, then refuses the empty folder or name.
std::string string_arg(const nlohmann::json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// For operations that succeed without a value: the page gets null. An error travels as a JSON
// string, which error_reply_json unwraps again.
void answer(const ReplyFn& reply, const Status& status) {
    if (status)
        reply(true, "null");
    else
        reply(false, nlohmann::json(status.error().display()).dump());
}

// Bytes that are not valid UTF-8, such as those of an odd file name in the message, are replaced
// here, because a strict dump would throw on them.
void answer_error(const ReplyFn& reply, const AppError& error) {
    reply(false, nlohmann::json(error.display()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

// Takes its own references to the reply and the context, so the returned function may be kept and
// called long after the message handler has returned. Copies of it share one slot, and the first
// call on any of them wins.
ReplyFn make_page_reply(WebKitScriptMessageReply* reply, JSCValue* message) {
    auto* raw = new ReplySlot();
    raw->reply = ScriptReply(webkit_script_message_reply_ref(reply));
    raw->context = glib::retain(jsc_value_get_context(message));
    // The last copy of the reply function may go on any thread; the slot is freed on the window's
    // thread, after answering with an error if nobody answered.
    std::shared_ptr<ReplySlot> slot(raw, [](ReplySlot* s) {
        run_on_main([s] {
            if (!s->answered.exchange(true)) s->send(error_reply_json("The command ended without an answer."));
            delete s;
        });
    });
    return [slot](bool ok, std::string json_text) {
        // The exchange is atomic, so even two threads answering at the same moment cannot both
        // pass.
        if (slot->answered.exchange(true)) {
            log::warn(bridge_log, "a command answered twice; the second answer is dropped");
            return;
        }
        // The envelope is built on the calling thread, and only the WebKit work is posted.
        std::string reply_json = ok ? ok_reply_json(json_text) : error_reply_json(json_text);
        // The posted task holds the slot as well, so the deleter cannot run before the answer is
        // sent; as answered is already true by then, it only frees the slot.
        run_on_main([slot, reply_json = std::move(reply_json)] { slot->send(reply_json); });
    };
}

// Takes a message through the page check, the parsing and then one of two routes: shell operations
// pass the permission check and run here, other names go to the command handler. The reply is made
// first so that each refusal on the way can use it.
void Shell::Impl::on_message(JSCValue* message, WebKitScriptMessageReply* script_reply) {
    ReplyFn reply = make_page_reply(script_reply, message);
    // The sender is checked on every call: only the main window's own pages reach the core.
    std::string uri = page_uri();
    CallSite site{options.context.window.label, uri};
    // Asset URLs fail this test although they share the application's origin, because they show
    // the user's files and not its pages.
    if (!is_app_page(uri, options.context.dev_url)) {
        log::warn(bridge_log, "refused a command from {}", uri);
        reply(false, nlohmann::json("Commands are accepted only from the application's own pages.").dump());
        return;
    }
    // A message with no JSON form gives a null text, which is passed on as an empty one and
    // refused by the parser.
    glib::Chars text(jsc_value_to_json(message, 0));
    auto request = parse_page_request(text ? std::string_view(text.get()) : std::string_view());
    if (!request) return answer_error(reply, request.error());

    // A view into the request's own string, so it must not be used once request->cmd has been
    // moved away.
    std::string_view cmd = request->cmd;
    if (cmd.substr(0, shell_operation_prefix.size()) == shell_operation_prefix) {
        std::string operation(cmd.substr(shell_operation_prefix.size()));
        // This parse cannot fail and always gives an object, since parse_page_request wrote the
        // text itself.
        auto args = nlohmann::json::parse(request->args_json);
        // The address is the one argument the permissions limit by scope. Another operation given
        // a scope must have its argument picked here too, or the check sees an empty string.
        std::string scoped = operation == "opener.open_url" ? string_arg(args, "url") : std::string();
        if (auto allowed =
                check_shell_operation(options.context.permissions, operation, site, scoped, options.context.dev_url);
            !allowed)
            return answer_error(reply, allowed.error());
        return run_shell_operation(operation, args, std::move(reply));
    }
    if (!options.commands) return answer_error(reply, AppError::invalid(fmt::format("Unknown command: {}", cmd)));
    options.commands(std::move(request->cmd), std::move(request->args_json), std::move(reply));
}

// Relies on on_message having checked the permission already. Each branch has to answer through
// reply, with JSON text for a success, or hand reply on to something that does.
void Shell::Impl::run_shell_operation(const std::string& operation, const nlohmann::json& args, ReplyFn reply) {
    const auto& id = options.context.identity;
    if (operation == "app.info") {
        nlohmann::json info = {{"name", id.product_name}, {"version", id.version}, {"identifier", id.identifier}};
        return reply(true, info.dump());
    }
    if (operation == "window.info") {
        if (!window) return answer_error(reply, AppError::other("The window is closed."));
        int w = 0, h = 0, x = 0, y = 0;
        gtk_window_get_size(GTK_WINDOW(window), &w, &h);
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        GdkWindow* gdk_window = gtk_widget_get_window(window);
        // There is no GdkWindow until the widget is realized; the empty state then reports
        // maximized, fullscreen and minimized as false.
        GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
        nlohmann::json info = {{"width", w},
                               {"height", h},
                               {"x", x},
                               {"y", y},
                               {"maximized", (state & GDK_WINDOW_STATE_MAXIMIZED) != 0},
                               {"fullscreen", (state & GDK_WINDOW_STATE_FULLSCREEN) != 0},
                               {"minimized", (state & GDK_WINDOW_STATE_ICONIFIED) != 0},
                               {"focused", gtk_window_is_active(GTK_WINDOW(window)) != 0},
                               {"scaleFactor", gtk_widget_get_scale_factor(window)}};
        return reply(true, info.dump());
    }
    if (operation == "window.toggle_maximize") {
        if (!window) return answer_error(reply, AppError::other("The window is closed."));
        if (gtk_window_is_maximized(GTK_WINDOW(window)))
            gtk_window_unmaximize(GTK_WINDOW(window));
        else
            gtk_window_maximize(GTK_WINDOW(window));
        return reply(true, "null");
    }
    if (operation == "dialog.open") return show_open_dialog(args, std::move(reply));
    if (operation == "dialog.save") return show_save_dialog(args, std::move(reply));
    if (operation == "path.videos_dir") {
        auto dir = platform::videos_dir();
        if (!dir) return answer_error(reply, dir.error());
        return reply(true, nlohmann::json(dir->string()).dump());
    }
    if (operation == "path.join") {
        auto joined = join_file_name(string_arg(args, "folder"), string_arg(args, "name"));
        if (!joined) return answer_error(reply, joined.error());
        return reply(true, nlohmann::json(*joined).dump());
    }
    if (operation == "log.write") {
        auto level = string_arg(args, "level");
        auto message = string_arg(args, "message");
        // Any other level, a missing one included, is logged as info. The page's text is passed as
        // an argument and not as the format, so braces in it are harmless.
        if (level == "error")
            log::error(page_log, "{}", message);
        else if (level == "warn")
            log::warn(page_log, "{}", message);
        else
            log::info(page_log, "{}", message);
        return reply(true, "null");
    }
    // The address has already been matched against the allowed patterns by the check in
    // on_message.
    if (operation == "opener.open_url") return answer(reply, platform::open_url(string_arg(args, "url")));
    if (operation == "process.restart") {
        // Only returns when the new start could not be made.
        return answer(reply, platform::restart_process(options.argv));
    }
    if (operation.rfind("updater.", 0) == 0) {
        const auto& hooks = options.updater;
        // All three hooks must be set even for a plain check, so a partly configured updater
        // counts as none.
        if (!hooks.check || !hooks.download || !hooks.install)
            return answer_error(reply, AppError::other("Updates are not available in this build."));
        // Claims the updater for the thread below, which releases it at its end. A second request
        // meanwhile is refused, not queued.
        if (updater_busy->exchange(true))
            return answer_error(reply, AppError::invalid("An update is already being checked or installed."));
        auto events = options.events;
        // Network and disk work stay off the window's thread; the reply finds its way back.
        std::thread([busy = updater_busy, operation, hooks, events, reply = std::move(reply)] {
            // Runs on the update thread during a download. With 512 of 2048 bytes done, the page
            // receives {"downloadedBytes":512,"totalBytes":2048}.
            auto progress = [events](std::uint64_t done, std::uint64_t total) {
                if (!events) return;
                nlohmann::json p = {{"downloadedBytes", done}, {"totalBytes", total}};
                events->emit("updater://progress", p.dump());
            };
            if (operation == "updater.check") {
                auto offered = hooks.check();
                // The hook's result goes out as it is, so it must be JSON text; ok_reply_json
                // turns anything else into an error reply.
                if (offered)
                    reply(true, *offered);
                else
                    answer_error(reply, offered.error());
            } else if (operation == "updater.download") {
                answer(reply, hooks.download(progress));
            } else if (operation == "updater.install") {
                answer(reply, hooks.install());
            } else if (operation == "updater.download_and_install") {
                auto done = hooks.download(progress);
                // Installing starts only after a successful download; otherwise the download's
                // error is the answer.
                answer(reply, done ? hooks.install() : done);
            } else {
                // The prefix test lets unknown updater names through to this thread, so they are
                // refused here.
                answer_error(reply, AppError::invalid(fmt::format("The page may not call {}.", operation)));
            }
            *busy = false;
        }).detach();
        return;
    }
    // A name that is granted but has no branch above ends here: a new operation needs both its
    // permission and its branch.
    answer_error(reply, AppError::invalid(fmt::format("The page may not call {}.", operation)));
}

}  // namespace qb::shell
