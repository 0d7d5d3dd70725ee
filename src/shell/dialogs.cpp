// The native open and save dialogs the page may show, and files dropped onto the window.
#include "shell/bridge_protocol.hpp"

#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "shell/asset_scope.hpp"
#include "shell/file_commands.hpp"
#include "shell/window_impl.hpp"

namespace qb::shell {

namespace {

// The dialog options the page passes, checked before any dialog appears.
struct DialogOptions {
    std::string title;
    bool multiple = false;
    bool directory = false;
    std::string default_path;
    struct Filter {
        std::string name;
        std::vector<std::string> extensions;
    };
    std::vector<Filter> filters;
};

// A null value counts as an absent option and an unknown key is ignored. The first value of the
// wrong type ends the reading with an Invalid error that names its key.
Result<DialogOptions> read_dialog_options(const nlohmann::json& args) {
    DialogOptions o;
    auto bad = [](const char* key) {
        return fail(AppError::invalid(fmt::format("Invalid dialog option: {}", key)));
    };
    for (const auto& [key, value] : args.items()) {
        if (value.is_null()) continue;
        if (key == "title") {
            if (!value.is_string()) return bad("title");
            o.title = value.get<std::string>();
        } else if (key == "multiple") {
            if (!value.is_boolean()) return bad("multiple");
            o.multiple = value.get<bool>();
        } else if (key == "directory") {
            if (!value.is_boolean()) return bad("directory");
            o.directory = value.get<bool>();
        } else if (key == "defaultPath") {
            if (!value.is_string()) return bad("defaultPath");
            o.default_path = value.get<std::string>();
        } else if (key == "filters") {
            if (!value.is_array()) return bad("filters");
            for (const auto& f : value) {
                // The `contains` tests must come before the lookups, since indexing a const JSON
                // object by a missing key is undefined behaviour.
                if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
                    !f["extensions"].is_array())
                    return bad("filters");
                DialogOptions::Filter filter{f["name"].get<std::string>(), {}};
                for (const auto& e : f["extensions"]) {
                    // An empty extension would become the pattern "*.", which fits only names that
                    // end in a dot, so it is refused.
                    if (!e.is_string() || e.get_ref<const std::string&>().empty()) return bad("filters");
                    filter.extensions.push_back(e.get<std::string>());
                }
                o.filters.push_back(std::move(filter));
            }
        }
    }
    return o;
}

// Turns each filter's extensions into glob patterns: "mp3" becomes "*.[mM][pP]3", while the lone
// extension "*" stands for all files.
void add_filters(GtkFileChooser* chooser, const DialogOptions& o) {
    for (const auto& f : o.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& e : f.extensions) {
            if (e == "*") {
                gtk_file_filter_add_pattern(filter, "*");
                continue;
            }
            // Case-blind, as users type extensions in either case.
            std::string pattern = "*.";
            // Characters with a meaning in globs are put in brackets and so match themselves: "a?"
            // becomes "*.[aA][?]". The casts to unsigned char are needed because the ctype
            // functions are undefined for negative values.
            for (char c : e) {
                if (std::isalpha(static_cast<unsigned char>(c)))
                    pattern += fmt::format("[{}{}]", static_cast<char>(std::tolower(static_cast<unsigned char>(c))),
                                           static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
                else if (c == '[' || c == ']' || c == '*' || c == '?')
                    pattern += fmt::format("[{}]", c);
                else
                    pattern += c;
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// One dialog on screen, until its answer.
struct OpenDialog {
    // Keeps the native dialog alive while it is on screen; GTK does not own such a dialog on the
    // caller's behalf.
    glib::Object<GtkFileChooserNative> dialog;
    ReplyFn reply;
    bool save = false;
    bool multiple = false;
    // Null for an open dialog, whose choice gives no right to write.
    std::shared_ptr<SaveDialogGrants> grants;
};

// Both the list and the files in it belong to the caller, so each file is released in the loop and
// the list after it.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> out;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* i = files; i; i = i->next) {
        auto* file = static_cast<GFile*>(i->data);
        glib::Chars path(g_file_get_path(file));
        // Files without a local path (a remote location) cannot be used by the core.
        if (path) out.emplace_back(path.get());
        g_object_unref(file);
    }
    g_slist_free(files);
    return out;
}

// Takes back the state that show_dialog handed over, so each return path frees it along with the
// reply and the dialog reference. The paths are read before the dialog is destroyed. Cancelling,
// closing, or accepting only files without a local path is a successful answer of null, not an
// error.
void on_dialog_response(GtkNativeDialog* native, gint response, gpointer data) {
    std::unique_ptr<OpenDialog> state(static_cast<OpenDialog*>(data));
    auto paths = response == GTK_RESPONSE_ACCEPT ? chosen_paths(GTK_FILE_CHOOSER(native)) : std::vector<std::string>{};
    gtk_native_dialog_destroy(native);
    if (paths.empty()) return state->reply(true, "null");
    if (state->save) {
        // Recorded before the reply goes out, so that a save the page requests on hearing the path
        // already finds it granted.
        if (state->grants) state->grants->grant(paths.front());
        return state->reply(true, nlohmann::json(paths.front()).dump());
    }
    // What the user chose may be played and shown by the page, as a dropped file may.
    allow_user_delivered_files(paths);
    // With `multiple` the answer is an array even for a single file; without it, a plain string.
    if (state->multiple) return state->reply(true, nlohmann::json(paths).dump());
    state->reply(true, nlohmann::json(paths.front()).dump());
}

// Returns as soon as the dialog is shown; the reply is called later from on_dialog_response. Bad
// options are answered at once, with the error text as a JSON string, and no dialog appears.
void show_dialog(GtkWidget* parent, bool save, const nlohmann::json& args, ReplyFn reply,
                 std::shared_ptr<SaveDialogGrants> grants) {
    auto options = read_dialog_options(args);
    if (!options) return reply(false, nlohmann::json(options.error().display()).dump());
    // For a save dialog the `directory` and `multiple` options have no effect.
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                       : (options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                             : GTK_FILE_CHOOSER_ACTION_OPEN);
    std::string title = !options->title.empty() ? options->title : (save ? "Save" : "Open");
    auto* native = gtk_file_chooser_native_new(title.c_str(), parent ? GTK_WINDOW(parent) : nullptr, action,
                                               save ? "_Save" : "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    } else {
        gtk_file_chooser_set_select_multiple(chooser, options->multiple);
    }
    // An existing folder is opened as it is. Otherwise the path is split: with
    // "/home/u/notes.json" the dialog starts in "/home/u", if that is a folder, and a save dialog
    // also suggests the name "notes.json". The error_code overloads make an unreadable path count
    // as no folder instead of throwing.
    if (!options->default_path.empty()) {
        std::filesystem::path p(options->default_path);
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else {
            if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
                gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            if (save && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        }
    }
    add_filters(chooser, *options);
    // Ownership passes through the signal's bare data pointer to on_dialog_response, which deletes
    // the state. The reply and grants are moved in, so they must not be used here afterwards.
    auto* state = new OpenDialog{glib::adopt(native), std::move(reply), save, options->multiple, std::move(grants)};
    g_signal_connect(native, "response", G_CALLBACK(on_dialog_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Drops are the window's, not the page's: the page hears paths and positions as events and
// never navigates to a dropped file.
void emit_drag(Shell::Impl* impl, std::string_view event, bool with_paths) {
    if (!impl->options.events) return;
    nlohmann::json payload = nlohmann::json::object();
    if (with_paths) {
        payload["paths"] = impl->drag.paths;
        // Positions in the view's, and so the page's, own coordinates.
        payload["position"] = {{"x", static_cast<int>(impl->drag.x)}, {"y", static_cast<int>(impl->drag.y)}};
    }
    // File names on Linux need not be valid UTF-8, and a plain dump would throw on such bytes;
    // they are replaced instead.
    impl->options.events->emit(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Files dragged in from another program. Drags inside the page (and text from elsewhere) stay
// the web view's own, so the page's drag and drop keeps working.
bool is_external_file_drag(GdkDragContext* context) {
    // GTK reports a source widget only for drags that began inside this program.
    if (gtk_drag_get_source_widget(context)) return false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    return false;
}

// Follows a drag through its states. The first motion marks it as inside and requests the file
// list; until that arrives, further motions only update the position, and after it each one is
// reported as "over". FALSE leaves a foreign kind of drag to the web view.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    if (!impl->drag.inside && !is_external_file_drag(context)) return FALSE;
    // The pointer is back before the delayed leave fired, so that leave is called off and the drag
    // goes on with its paths.
    if (impl->drag.leave_source) {
        g_source_remove(impl->drag.leave_source);
        impl->drag.leave_source = 0;
    }
    impl->drag.x = x;
    impl->drag.y = y;
    if (!impl->drag.inside) {
        impl->drag.inside = true;
        impl->drag.paths.clear();
        // The paths are known only once the data has been fetched; "enter" waits for them.
        impl->drag.data_requested = true;
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
    } else if (!impl->drag.data_requested) {
        emit_drag(impl, "drag://over", true);
    }
    // The drag source waits for a status after each motion, so this is sent even while the paths
    // are still being fetched.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

// Runs when 50 ms have passed after a leave with neither a motion nor a drop. The source id is
// cleared first, because returning G_SOURCE_REMOVE destroys the source and the id must not be
// removed again later.
gboolean emit_leave_later(gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    impl->drag.leave_source = 0;
    impl->drag.inside = false;
    impl->drag.paths.clear();
    emit_drag(impl, "drag://leave", false);
    return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    if (!impl->drag.inside) return;
    // Motion and drop handlers keep the event from the view by returning TRUE. This signal has no
    // return value, so its emission must be stopped by name.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends a leave just before a drop; only a leave that no drop follows is reported.
    if (!impl->drag.leave_source) impl->drag.leave_source = g_timeout_add(50, emit_leave_later, impl);
}

// The drop does not complete here: the file list is requested once more, and `drop_pending` tells
// on_drag_data_received that the answer belongs to a drop. TRUE promises GTK that gtk_drag_finish
// will follow, which that handler calls.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    if (!impl->drag.inside) return FALSE;
    // Cancels the leave that GTK sent just ahead of this drop; otherwise the page would be told of
    // a leave and the state would be reset before the data arrives.
    if (impl->drag.leave_source) {
        g_source_remove(impl->drag.leave_source);
        impl->drag.leave_source = 0;
    }
    impl->drag.x = x;
    impl->drag.y = y;
    impl->drag.drop_pending = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

// Receives the answers to both requests: the one made on entering, which leads to "enter", and the
// one made on dropping, which leads to "drop" and ends the drag.
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    // With neither flag set, the data was requested by the web view for a drag of its own and must
    // reach it.
    if (!impl->drag.data_requested && !impl->drag.drop_pending) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const guchar* bytes = gtk_selection_data_get_data(selection);
    gint length = gtk_selection_data_get_length(selection);
    // The length is negative when the source could not deliver the data; that gives an empty text.
    std::string text = bytes && length > 0 ? std::string(reinterpret_cast<const char*>(bytes), length) : "";
    impl->drag.paths = paths_from_uri_list(text);
    if (impl->drag.drop_pending) {
        impl->drag.drop_pending = false;
        impl->drag.data_requested = false;
        impl->drag.inside = false;
        // The files are allowed before the event goes out, so the page can load them as soon as it
        // hears of them.
        allow_user_delivered_files(impl->drag.paths);
        emit_drag(impl, "drag://drop", true);
        // An empty list is reported to the source as a failed drop. FALSE means the source must
        // not delete its files, as the drop only copies.
        gtk_drag_finish(context, !impl->drag.paths.empty(), FALSE, time);
        // Cleared only after the event, because emit_drag reads the paths from this state.
        impl->drag.paths.clear();
        return;
    }
    if (impl->drag.data_requested) {
        impl->drag.data_requested = false;
        emit_drag(impl, "drag://enter", true);
    }
}

}  // namespace

void Shell::Impl::show_open_dialog(const nlohmann::json& args, ReplyFn reply) {
    show_dialog(window, false, args, std::move(reply), nullptr);
}

void Shell::Impl::show_save_dialog(const nlohmann::json& args, ReplyFn reply) {
    // Passing the grants is what lets save_text_file later accept the chosen path.
    show_dialog(window, true, args, std::move(reply), options.save_grants);
}

void Shell::Impl::connect_drops() {
    // Files from other programs are taken before the web view sees them, which could otherwise
    // navigate to a dropped file; our handlers run ahead of the view's own.
    GtkWidget* target = GTK_WIDGET(view);
    // The handlers receive this object as a bare pointer, so it must outlive the connections.
    g_signal_connect(target, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(target, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(target, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(target, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

}  // namespace qb::shell
