/*
 * Decides through the session bus whether this process owns the window of a library. The folder's
 * path gives the application name, and registering under it shows whether another process came
 * first. The first process keeps the registered application and passes later activations to its
 * handler; a later one sends an activation, flushes the bus and gets a null pointer.
 */
#include "shell/desktop_instance.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/log.hpp"

namespace qb::shell {

namespace {
constexpr std::string_view instance_log = "quillbay_lib::shell::instance";
}  // namespace

struct DesktopInstance::Impl {
    GApplication* app = nullptr;
    gulong activate_id = 0;
    std::function<void()> handler;
};

// Disconnects before the unref: the application may have other references and live on, while the
// Impl that the callback points to is freed right after this body.
DesktopInstance::~DesktopInstance() {
    if (!impl_ || !impl_->app) return;
    if (impl_->activate_id) g_signal_handler_disconnect(impl_->app, impl_->activate_id);
    g_object_unref(impl_->app);
}

void DesktopInstance::on_activate(std::function<void()> handler) { impl_->handler = std::move(handler); }

// Two starts meet only if they derive the same name, so links and relative parts are resolved
// before hashing; when that fails, the path is hashed as given. The hash follows a letter because
// a part of a bus name may not begin with a digit.
std::string desktop_instance_id(const std::filesystem::path& data_dir) {
    std::error_code ec;
    auto folder = std::filesystem::weakly_canonical(data_dir, ec);
    if (ec) folder = data_dir;
    return fmt::format("app.orvante.Library{:016x}", base::fnv1a_64(folder.string()));
}

Result<std::shared_ptr<DesktopInstance>> claim_desktop_instance(const std::string& app_id) {
    if (!g_application_id_is_valid(app_id.c_str()))
        return fail(AppError::other(fmt::format("{} is no application name for the session bus.", app_id)));
    GApplication* app = g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
        std::string why = error && error->message ? error->message : "unknown failure";
        if (error) g_error_free(error);
        g_object_unref(app);
        return fail(AppError::other(fmt::format("The window could not register on the session bus: {}", why)));
    }
    // This answer is meaningful only after a successful registration.
    if (g_application_get_is_remote(app)) {
        // The running window hears this as its own activation and comes to the front.
        g_application_activate(app);
        // The call is sent by the bus's own thread; it must leave before this process does.
        if (GDBusConnection* bus = g_application_get_dbus_connection(app))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(app);
        return std::shared_ptr<DesktopInstance>();
    }
    auto instance = std::shared_ptr<DesktopInstance>(new DesktopInstance());
    instance->impl_ = std::make_unique<DesktopInstance::Impl>();
    instance->impl_->app = app;
    // The handler is looked up at each activation, so it may be set after the claim.
    instance->impl_->activate_id = g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                                                        auto* impl = static_cast<DesktopInstance::Impl*>(data);
                                                        log::info(instance_log, "a second start asked for the window");
                                                        if (impl->handler) impl->handler();
                                                    }),
                                                    instance->impl_.get());
    return instance;
}

}  // namespace qb::shell
