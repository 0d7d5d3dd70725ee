#include "lib/router.hpp"

#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "json/json.hpp"
#include "lib/runtime.hpp"

namespace qb {

namespace {

constexpr std::string_view log_target = "quillbay_lib";

struct Registry {
    std::shared_mutex mutex;
    std::map<std::string, CommandBody, std::less<>> bodies;
    std::map<std::string, RecordDecoder, std::less<>> decoders;
};

Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

// Synchronous commands run one at a time, in arrival order, as on a window's event loop; the
// loopback transport delivers calls from several threads, so they queue on this lock.
std::mutex& sync_lane() {
    static std::mutex m;
    return m;
}

const std::any& empty_any() {
    static const std::any none;
    return none;
}

// Reads one value of a plain kind through the JSON layer, so the texts match every record's.
template <class T>
tl::expected<std::any, std::string> read_as(const nlohmann::json& value) {
    auto read = json::read_value<T>(value);
    if (!read) return tl::unexpected(read.error().message());
    return std::any(std::move(*read));
}

tl::expected<std::any, std::string> decode_one(const CommandSpec& spec, const ArgSpec& arg,
                                               const nlohmann::json& payload) {
    const nlohmann::json* value = nullptr;
    if (payload.is_object()) {
        auto it = payload.find(std::string(arg.key));
        if (it != payload.end()) value = &*it;
    }
    bool optional = arg.kind == ArgKind::optional_text || arg.kind == ArgKind::optional_bool ||
                    arg.kind == ArgKind::optional_json_value || arg.kind == ArgKind::optional_record;
    if (!value) {
        if (optional) {
            switch (arg.kind) {
            case ArgKind::optional_text: return std::any(std::optional<std::string>());
            case ArgKind::optional_bool: return std::any(std::optional<bool>());
            default: return std::any();
            }
        }
        return tl::unexpected(fmt::format("command {} missing required key {}", spec.name, arg.key));
    }
    switch (arg.kind) {
    case ArgKind::text: return read_as<std::string>(*value);
    case ArgKind::optional_text: return read_as<std::optional<std::string>>(*value);
    case ArgKind::text_list: return read_as<std::vector<std::string>>(*value);
    case ArgKind::optional_bool: return read_as<std::optional<bool>>(*value);
    case ArgKind::number: return read_as<double>(*value);
    case ArgKind::json_value: return std::any(*value);
    case ArgKind::optional_json_value:
        if (value->is_null()) return std::any();
        return std::any(*value);
    case ArgKind::record:
    case ArgKind::optional_record: {
        if (arg.kind == ArgKind::optional_record && value->is_null()) return std::any();
        RecordDecoder decoder;
        {
            std::shared_lock lock(registry().mutex);
            auto it = registry().decoders.find(arg.record);
            if (it != registry().decoders.end()) decoder = it->second;
        }
        // A record whose module is not built yet is passed on as its raw value; the body that
        // arrives with the module registers the reader together with itself.
        if (!decoder) return std::any(*value);
        return decoder(*value);
    }
    }
    return tl::unexpected(std::string("unknown argument kind"));
}

CommandBody find_body(std::string_view name) {
    std::shared_lock lock(registry().mutex);
    auto it = registry().bodies.find(name);
    return it == registry().bodies.end() ? CommandBody() : it->second;
}

// Decodes, runs the body and answers; every path answers exactly once.
void run_call(const CommandContext& context, const CommandSpec& spec, const nlohmann::json* payload,
              const CommandReply& reply) {
    if (!payload) {
        // A bytes payload: the first argument fails, and a command without arguments has
        // nothing to read and runs.
        if (!spec.args.empty()) {
            auto key = spec.args.front().key;
            auto text = fmt::format("invalid args `{}` for command `{}`: command {} expected a value for key {} but the "
                                    "IPC call used a bytes payload",
                                    key, spec.name, spec.name, key);
            reply(false, nlohmann::json(text).dump());
            return;
        }
    }
    static const nlohmann::json empty_object = nlohmann::json::object();
    auto args = decode_command_args(spec, payload ? *payload : empty_object);
    if (!args) {
        reply(false, nlohmann::json(args.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return;
    }
    auto body = find_body(spec.name);
    Result<std::string> result = fail(AppError::other(
        fmt::format("The command {} is not available yet ({} is not part of this build).", spec.name, spec.owner)));
    if (body) {
        try {
            result = body(context, *args);
        } catch (const std::exception& e) {
            // Bodies return errors as values; an escape is reported rather than lost.
            log::error(log_target, "command {} ended abnormally: {}", spec.name, e.what());
            result = fail(AppError::other(e.what()));
        }
    }
    if (result)
        reply(true, std::move(*result));
    else
        reply(false, error_reply_text(result.error()));
}

bool dispatch(const CommandContext& context, std::string_view name, const nlohmann::json* payload,
              CommandReply reply) {
    const CommandSpec* spec = find_command(name);
    if (!spec) return false;
    if (spec->mode == CommandMode::async) {
        std::optional<nlohmann::json> owned;
        if (payload) owned = *payload;
        blocking_pool().spawn([context, spec, owned = std::move(owned), reply = std::move(reply)] {
            run_call(context, *spec, owned ? &*owned : nullptr, reply);
        });
        return true;
    }
    std::lock_guard lane(sync_lane());
    run_call(context, *spec, payload, reply);
    return true;
}

}  // namespace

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
    return v.has_value() ? std::any_cast<const nlohmann::json&>(v) : null_value;
}

bool CommandArgs::has(std::string_view key) const {
    const auto& v = value(key);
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

tl::expected<CommandArgs, std::string> decode_command_args(const CommandSpec& spec, const nlohmann::json& payload) {
    CommandArgs args;
    for (const auto& arg : spec.args) {
        auto value = decode_one(spec, arg, payload);
        if (!value) return tl::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", arg.key, spec.name, value.error()));
        args.set(arg.key, std::move(*value));
    }
    return args;
}

bool dispatch_command(const CommandContext& context, std::string_view name, const nlohmann::json& payload,
                      CommandReply reply) {
    return dispatch(context, name, &payload, std::move(reply));
}

bool dispatch_command_bytes(const CommandContext& context, std::string_view name, CommandReply reply) {
    return dispatch(context, name, nullptr, std::move(reply));
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string error_reply_text(const AppError& error) {
    return nlohmann::json(error.display()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<AppState*> state_of(const CommandContext& context) {
    if (!context.state) return fail(AppError::other("The application is still starting."));
    return context.state.get();
}

}  // namespace qb
