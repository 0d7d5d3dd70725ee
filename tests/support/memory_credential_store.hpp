// A credential store in memory for tests, which can be told to fail or to act like a desktop
// without a keyring.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "secrets/credential_store.hpp"

namespace qb::test {

class MemoryCredentialStore final : public secrets::CredentialStore {
public:
    // The operations a failure can be set for.
    enum class Op { read, write, remove };

    explicit MemoryCredentialStore(std::string service = std::string(secrets::service_name));

    std::string_view service() const override { return service_; }
    Result<std::optional<std::string>> read(std::string_view entry) override;
    Status write(std::string_view entry, std::string_view value) override;
    Result<secrets::Removal> remove(std::string_view entry) override;
    // Unwritable exactly when unavailable, as the desktop's keyring is.
    Status check_writable() override;

    // Makes every later call of `op` fail with a Secret error carrying `message`.
    void fail(Op op, std::string message);
    // Acts like a desktop without a Secret Service: reads find nothing, removals find nothing,
    // writes fail. The stored entries stay hidden until set_unavailable(false).
    void set_unavailable(bool unavailable);
    // Ends every failure and the unavailable mode.
    void heal();

    // What an entry holds, for checks, without going through failures.
    std::optional<std::string> peek(std::string_view entry) const;
    // How many entries are stored.
    std::size_t size() const;
    // How many calls of each kind reached the store, failed ones included.
    int calls(Op op) const;

private:
    std::string service_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> entries_;
    std::map<Op, std::string> failures_;
    std::map<Op, int> calls_;
    bool unavailable_ = false;
};

}  // namespace qb::test
