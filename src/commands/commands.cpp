/*
 * Holds the process-wide tables of command bodies and record readers, and the typed getters over
 * one call's decoded arguments. Modules fill the tables through the register functions, and the
 * find functions hand back copies, both under one reader-writer lock. Arguments live as
 * type-erased values, so a getter works only when set() stored exactly the type it casts to.
 */
#include "commands/commands.hpp"

#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

namespace qb {

namespace {

struct Registry {
    std::shared_mutex mutex;
    std::map<std::string, CommandBody, std::less<>> bodies;
    std::map<std::string, RecordDecoder, std::less<>> decoders;
};

Registry& registry() {
    // Allocated once and not deleted, so the reference stays valid even while other static objects
    // are being destroyed at exit.
    static Registry* r = new Registry();
    return *r;
}

const std::any& empty_any() {
    static const std::any none;
    return none;
}

}  // namespace

// Throws std::bad_any_cast when the key is missing or holds another type, such as a const char*.
const std::string& CommandArgs::text(std::string_view key) const { return std::any_cast<const std::string&>(value(key)); }

const std::optional<std::string>& CommandArgs::optional_text(std::string_view key) const {
    return std::any_cast<const std::optional<std::string>&>(value(key));
}

const std::vector<std::string>& CommandArgs::text_list(std::string_view key) const {
    return std::any_cast<const std::vector<std::string>&>(value(key));
}

std::optional<bool> CommandArgs::optional_bool(std::string_view key) const {
    return std::any_cast<std::optional<bool>>(value(key));
}

double CommandArgs::number(std::string_view key) const { return std::any_cast<double>(value(key)); }

const nlohmann::json& CommandArgs::json(std::string_view key) const {
    static const nlohmann::json null_value;
    const auto& v = value(key);
    // An absent key gives a shared JSON null instead of the exception the other getters throw.
    return v.has_value() ? std::any_cast<const nlohmann::json&>(v) : null_value;
}

bool CommandArgs::has(std::string_view key) const {
    const auto& v = value(key);
    // Optional kinds may be stored as an empty std::optional inside a filled std::any, so both
    // layers are tested. A stored JSON null still counts as given.
    if (!v.has_value()) return false;
    if (auto* t = std::any_cast<std::optional<std::string>>(&v)) return t->has_value();
    if (auto* b = std::any_cast<std::optional<bool>>(&v)) return b->has_value();
    return true;
}

void CommandArgs::set(std::string_view key, std::any value) { values_.insert_or_assign(std::string(key), std::move(value)); }

const std::any& CommandArgs::value(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? empty_any() : it->second;
}

void register_command(std::string_view name, CommandBody body) {
    std::unique_lock lock(registry().mutex);
    registry().bodies.insert_or_assign(std::string(name), std::move(body));
}

void register_record_decoder(std::string_view record, RecordDecoder decoder) {
    std::unique_lock lock(registry().mutex);
    registry().decoders.insert_or_assign(std::string(record), std::move(decoder));
}

CommandBody find_command_body(std::string_view name) {
    std::shared_lock lock(registry().mutex);
    auto it = registry().bodies.find(name);
    // The copy is made under the lock, so the caller can run the body unlocked, and a later
    // replacement does not affect it.
    return it == registry().bodies.end() ? CommandBody() : it->second;
}

RecordDecoder find_record_decoder(std::string_view record) {
    std::shared_lock lock(registry().mutex);
    auto it = registry().decoders.find(record);
    return it == registry().decoders.end() ? RecordDecoder() : it->second;
}

Result<AppState*> state_of(const CommandContext& context) {
    if (!context.state) return fail(AppError::other("The application is still starting."));
    // The pointer does not own the state; it is good only while some shared_ptr, such as the
    // context's, keeps it alive.
    return context.state.get();
}

}  // namespace qb
