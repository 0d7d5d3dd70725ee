/*
 * Keeps credentials in a map and answers each call under one mutex, so that tests may use it from
 * several threads. Reads, writes and removals share a fixed order: the call is counted, a failure
 * set for that operation is returned, then the unavailable mode is applied, and only then are the
 * entries touched. The settings last until they are changed or heal() is called.
 */
#include "support/memory_credential_store.hpp"

namespace qb::test {

MemoryCredentialStore::MemoryCredentialStore(std::string service) : service_(std::move(service)) {}

Result<std::optional<std::string>> MemoryCredentialStore::read(std::string_view entry) {
    std::lock_guard lock(mutex_);
    ++calls_[Op::read];
    // A set failure goes before the unavailable mode, so with both on, a read gives the error and
    // not an empty result.
    if (auto f = failures_.find(Op::read); f != failures_.end()) return qb::fail(AppError::secret(f->second));
    if (unavailable_) return std::optional<std::string>();
    auto it = entries_.find(entry);
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::write(std::string_view entry, std::string_view value) {
    std::lock_guard lock(mutex_);
    ++calls_[Op::write];
    if (auto f = failures_.find(Op::write); f != failures_.end()) return qb::fail(AppError::secret(f->second));
    if (unavailable_) return qb::fail(AppError::secret("no Secret Service (desktop keyring) is available"));
    // An empty name is refused only here; reading or removing one simply finds nothing.
    if (entry.empty()) return qb::fail(AppError::secret("an entry needs a name"));
    entries_.insert_or_assign(std::string(entry), std::string(value));
    return {};
}

Result<secrets::Removal> MemoryCredentialStore::remove(std::string_view entry) {
    std::lock_guard lock(mutex_);
    ++calls_[Op::remove];
    if (auto f = failures_.find(Op::remove); f != failures_.end()) return qb::fail(AppError::secret(f->second));
    if (unavailable_) return secrets::Removal::missing;
    auto it = entries_.find(entry);
    if (it == entries_.end()) return secrets::Removal::missing;
    entries_.erase(it);
    return secrets::Removal::removed;
}

void MemoryCredentialStore::fail(Op op, std::string message) {
    std::lock_guard lock(mutex_);
    // A second message for the same operation replaces the first.
    failures_[op] = std::move(message);
}

Status MemoryCredentialStore::check_writable() {
    std::lock_guard lock(mutex_);
    // Looks at the unavailable mode alone: after fail(Op::write, ...) this still succeeds although
    // write() fails, and the call is not counted.
    if (unavailable_) return qb::fail(secrets::no_keyring_for_sign_in());
    return {};
}

void MemoryCredentialStore::set_unavailable(bool unavailable) {
    std::lock_guard lock(mutex_);
    unavailable_ = unavailable;
}

void MemoryCredentialStore::heal() {
    std::lock_guard lock(mutex_);
    // Entries and call counts stay as they are.
    failures_.clear();
    unavailable_ = false;
}

std::optional<std::string> MemoryCredentialStore::peek(std::string_view entry) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(entry);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::size_t MemoryCredentialStore::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

int MemoryCredentialStore::calls(Op op) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
}

}  // namespace qb::test
