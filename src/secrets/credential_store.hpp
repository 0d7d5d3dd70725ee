// Module secrets/ (services): the OS credential store and the names of its entries.
//
// The OS credential store: named text entries of one service, kept by the desktop's keyring.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/platform.hpp"

namespace qb::secrets {

// The service under which every entry of the studio is stored (the application identifier).
inline constexpr std::string_view service_name = platform::app_identifier;

// The bearer token of a password sign-in.
inline constexpr std::string_view cloud_session_entry = "cloud:session";
// The refresh token of an e-mail sign-in session.
inline constexpr std::string_view cloud_refresh_entry = "cloud:refresh";
// This computer's device id.
inline constexpr std::string_view cloud_device_entry = "cloud:device";
// What every provider key entry's name begins with; the provider name follows.
inline constexpr std::string_view provider_entry_prefix = "provider:";

// The entry name of a provider's key, e.g. "provider:openai". The caller checks the name.
std::string provider_entry_name(std::string_view provider);

// What a removal found.
enum class Removal { removed, missing };

// A store of text values by entry name, all under one service. Implementations are safe to call
// from any thread. Values are secrets: no implementation writes them to a plain file or a log.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The service the entries belong to.
    virtual std::string_view service() const = 0;
    // The entry's text; nullopt when there is no such entry; a Secret error when the store failed.
    virtual Result<std::optional<std::string>> read(std::string_view entry) = 0;
    // Stores the text, replacing what the entry held; a Secret error when the store failed.
    virtual Status write(std::string_view entry, std::string_view value) = 0;
    // Deletes the entry and tells whether there was one; a Secret error when the store failed.
    virtual Result<Removal> remove(std::string_view entry) = 0;
    // Whether an entry written now could be kept, asked before work that cannot be repeated
    // (a sign-in code is good for one exchange): a Secret error whose text says in plain words
    // what the desktop lacks. A store that is always there needs no override.
    virtual Status check_writable() { return {}; }
};

// The refusal of a sign-in on a desktop without a keyring, before the service is asked.
AppError no_keyring_for_sign_in();

// The desktop's keyring over the Secret Service D-Bus interface (libsecret), each entry stored
// with the attributes service and account. Where no Secret Service can be reached (no session
// bus, or nobody provides the service) nothing can be stored: a read finds no entry, a removal
// finds nothing to remove and a write fails with a Secret error.
std::shared_ptr<CredentialStore> make_secret_service_store(std::string service = std::string(service_name));

}  // namespace qb::secrets
