#include "secrets/credential_store.hpp"

#include <libsecret/secret.h>

#include <mutex>

#include <fmt/format.h>

namespace qb::secrets {

std::string provider_entry_name(std::string_view provider) {
    return std::string(provider_entry_prefix) + std::string(provider);
}

namespace {

// Every entry is one item with these two attributes, so other tools (seahorse, secret-tool)
// show and find it by service and account.
const SecretSchema credential_schema = {
    "app.orvante.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

// A GError filled by one call and freed with the holder.
class GErrorHolder {
public:
    GErrorHolder() = default;
    ~GErrorHolder() {
        if (raw_) g_error_free(raw_);
    }
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    GError** out() { return &raw_; }
    const GError* get() const { return raw_; }
    std::string message() const { return raw_ && raw_->message ? raw_->message : "unknown failure"; }

private:
    GError* raw_ = nullptr;
};

// A secret value handed out by libsecret (its bytes live in non-pageable memory).
struct SecretValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// The errors by which the bus says that nobody provides the Secret Service and none could be
// started for it: the desktop has no keyring, which is not a failure of a particular entry.
bool means_no_service(const GError* e) {
    if (!e || e->domain != G_DBUS_ERROR) return false;
    switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY: return true;
    default: return false;
    }
}

// Whether a session bus can be reached at all; without one, `why` says what went wrong.
bool session_bus_reachable(std::string& why) {
    GErrorHolder err;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out());
    if (!bus) {
        why = err.message();
        return false;
    }
    g_object_unref(bus);
    return true;
}

// The name under which a Secret Service answers on the session bus.
constexpr const char* secret_service_bus_name = "org.freedesktop.secrets";

// Whether the bus has the name now, or can start a program that provides it.
bool bus_provides(GDBusConnection* bus, const char* name) {
    auto ask = [&](const char* method, GVariant* args) -> GVariant* {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    };
    bool found = false;
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", name))) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
        found = has;
    }
    if (found) return true;
    if (GVariant* listed = ask("ListActivatableNames", nullptr)) {
        GVariantIter* names = nullptr;
        g_variant_get(listed, "(as)", &names);
        const gchar* each = nullptr;
        while (!found && g_variant_iter_next(names, "&s", &each)) found = g_strcmp0(each, name) == 0;
        g_variant_iter_free(names);
        g_variant_unref(listed);
    }
    return found;
}

AppError no_service_error(std::string_view why) {
    return AppError::secret(fmt::format("no Secret Service (desktop keyring) is available: {}", why));
}

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

    std::string_view service() const override { return service_; }

    Result<std::optional<std::string>> read(std::string_view entry) override {
        std::string account = TRY(checked_account(entry));
        std::lock_guard lock(mutex_);
        std::string why;
        if (!session_bus_reachable(why)) return std::optional<std::string>();
        GErrorHolder err;
        SecretValuePtr value(secret_password_lookup_binary_sync(&credential_schema, nullptr, err.out(), "service",
                                                                service_.c_str(), "account", account.c_str(),
                                                                nullptr));
        if (err.get()) {
            if (means_no_service(err.get())) return std::optional<std::string>();
            return fail(AppError::secret(err.message()));
        }
        if (!value) return std::optional<std::string>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::optional<std::string>(std::string(bytes, length));
    }

    Status write(std::string_view entry, std::string_view value) override {
        std::string account = TRY(checked_account(entry));
        std::lock_guard lock(mutex_);
        std::string why;
        if (!session_bus_reachable(why)) return fail(no_service_error(why));
        std::string label = fmt::format("{}: {}", service_, account);
        SecretValuePtr secret(
            secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
        GErrorHolder err;
        // The default collection is the user's login keyring; an item with the same
        // attributes is replaced, not added beside.
        gboolean ok = secret_password_store_binary_sync(&credential_schema, SECRET_COLLECTION_DEFAULT,
                                                        label.c_str(), secret.get(), nullptr, err.out(), "service",
                                                        service_.c_str(), "account", account.c_str(), nullptr);
        if (ok) return {};
        if (means_no_service(err.get())) return fail(no_service_error(err.message()));
        return fail(AppError::secret(err.message()));
    }

    Result<Removal> remove(std::string_view entry) override {
        std::string account = TRY(checked_account(entry));
        std::lock_guard lock(mutex_);
        std::string why;
        if (!session_bus_reachable(why)) return Removal::missing;
        GErrorHolder err;
        gboolean removed = secret_password_clear_sync(&credential_schema, nullptr, err.out(), "service",
                                                      service_.c_str(), "account", account.c_str(), nullptr);
        if (err.get()) {
            if (means_no_service(err.get())) return Removal::missing;
            return fail(AppError::secret(err.message()));
        }
        return removed ? Removal::removed : Removal::missing;
    }

    Status check_writable() override {
        std::lock_guard lock(mutex_);
        GErrorHolder err;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out());
        if (!bus) return fail(no_keyring_for_sign_in());
        bool provided = bus_provides(bus, secret_service_bus_name);
        g_object_unref(bus);
        if (!provided) return fail(no_keyring_for_sign_in());
        return {};
    }

private:
    // D-Bus carries attribute values as UTF-8 strings; anything else would be refused deep in
    // the library, so it is refused here with a message instead.
    Result<std::string> checked_account(std::string_view entry) const {
        if (entry.empty()) return fail(AppError::secret("an entry needs a name"));
        if (!g_utf8_validate(entry.data(), static_cast<gssize>(entry.size()), nullptr) ||
            entry.find('\0') != std::string_view::npos)
            return fail(AppError::secret("an entry name must be UTF-8 text"));
        return std::string(entry);
    }

    std::string service_;
    // libsecret's synchronous calls each spin a private main loop; one at a time keeps them
    // from interleaving on the shared service proxy.
    std::mutex mutex_;
};

}  // namespace

AppError no_keyring_for_sign_in() {
    return AppError::secret(
        "signing in needs the desktop's keyring (a Secret Service such as GNOME Keyring or KWallet) to keep the "
        "session, and this desktop has none running. Start or install one, then sign in again; the sign-in code was "
        "not used.");
}

std::shared_ptr<CredentialStore> make_secret_service_store(std::string service) {
    return std::make_shared<SecretServiceStore>(std::move(service));
}

}  // namespace qb::secrets
