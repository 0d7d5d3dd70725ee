#include "lib/router.hpp"

#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/log.hpp"
#include "json/json.hpp"
#include "lib/log_target.hpp"
#include "lib/runtime.hpp"

namespace qb {

namespace {

// Synchronous commands run one at a time, in arrival order, as on a window's event loop; the
// loopback transport delivers calls from several threads, so they queue on this lock.
std::mutex& sync_lane() {
    static std::mutex m;
    return m;
}

// Reads one value of a plain kind through the JSON layer, so the texts match every record's.
template <class T>
tl::expected<std::any, std::string> read_as(const nlohmann::json& value) {
    auto read = json::read_value<T>(value);
    if (!read) return tl::unexpected(read.error().message());
    return std::any(std::move(*read));
}

// Why one argument could not be read: the text, and whether it stands on its own as the answer
// (a path refusal speaks to the user) or follows the "invalid args" heading of its key.
struct DecodeFault {
    std::string text;
    bool whole = false;
};

// The path texts of a decoded path argument (none for an absent optional one).
std::vector<const std::string*> path_texts(ArgKind kind, const std::any& value) {
    switch (kind) {
        case ArgKind::path: return {&std::any_cast<const std::string&>(value)};
        case ArgKind::optional_path: {
            const auto& text = std::any_cast<const std::optional<std::string>&>(value);
            if (!text) return {};
            return {&*text};
        }
        case ArgKind::path_list: {
            std::vector<const std::string*> texts;
            for (const auto& text : std::any_cast<const std::vector<std::string>&>(value)) texts.push_back(&text);
            return texts;
        }
        default: return {};
    }
}

// A path argument is read as text and then checked, so that no body ever sees a path the system
// would read differently.
tl::expected<std::any, DecodeFault> check_path_arg(ArgKind kind, tl::expected<std::any, std::string> read) {
    if (!read) return tl::unexpected(DecodeFault{std::move(read.error())});
    for (const auto* text : path_texts(kind, *read))
        if (auto checked = base::check_path_text(*text); !checked)
            return tl::unexpected(DecodeFault{checked.error().display(), true});
    return std::move(*read);
}

tl::expected<std::any, DecodeFault> plain(tl::expected<std::any, std::string> read) {
    if (!read) return tl::unexpected(DecodeFault{std::move(read.error())});
    return std::move(*read);
}

tl::expected<std::any, DecodeFault> decode_one(const CommandSpec& spec, const ArgSpec& arg,
                                               const nlohmann::json& payload) {
    const nlohmann::json* value = nullptr;
    if (payload.is_object()) {
        auto it = payload.find(std::string(arg.key));
        if (it != payload.end()) value = &*it;
    }
    bool optional = arg.kind == ArgKind::optional_text || arg.kind == ArgKind::optional_path ||
                    arg.kind == ArgKind::optional_bool || arg.kind == ArgKind::optional_json_value ||
                    arg.kind == ArgKind::optional_record;
    if (!value) {
        if (optional) {
            switch (arg.kind) {
                case ArgKind::optional_text:
                case ArgKind::optional_path: return std::any(std::optional<std::string>());
                case ArgKind::optional_bool: return std::any(std::optional<bool>());
                default: return std::any();
            }
        }
        return tl::unexpected(DecodeFault{fmt::format("command {} missing required key {}", spec.name, arg.key)});
    }
    switch (arg.kind) {
        case ArgKind::text: return plain(read_as<std::string>(*value));
        case ArgKind::optional_text: return plain(read_as<std::optional<std::string>>(*value));
        case ArgKind::text_list: return plain(read_as<std::vector<std::string>>(*value));
        case ArgKind::path: return check_path_arg(arg.kind, read_as<std::string>(*value));
        case ArgKind::optional_path: return check_path_arg(arg.kind, read_as<std::optional<std::string>>(*value));
        case ArgKind::path_list: return check_path_arg(arg.kind, read_as<std::vector<std::string>>(*value));
        case ArgKind::optional_bool: return plain(read_as<std::optional<bool>>(*value));
        case ArgKind::number: return plain(read_as<double>(*value));
        case ArgKind::json_value: return std::any(*value);
        case ArgKind::optional_json_value:
            if (value->is_null()) return std::any();
            return std::any(*value);
        case ArgKind::record:
        case ArgKind::optional_record: {
            if (arg.kind == ArgKind::optional_record && value->is_null()) return std::any();
            RecordDecoder decoder = find_record_decoder(arg.record);
            // A record whose module is not built yet is passed on as its raw value; the body that
            // arrives with the module registers the reader together with itself.
            if (!decoder) return std::any(*value);
            return plain(decoder(*value));
        }
    }
    return tl::unexpected(DecodeFault{"unknown argument kind"});
}

// Decodes, runs the body and answers; every path answers exactly once.
void run_call(const CommandContext& context, const CommandSpec& spec, const nlohmann::json* payload,
              const CommandReply& reply) {
    if (!payload) {
        // A bytes payload: the first argument fails, and a command without arguments has
        // nothing to read and runs.
        if (!spec.args.empty()) {
            auto key = spec.args.front().key;
            auto text = fmt::format(
                "invalid args `{}` for command `{}`: command {} expected a value for key {} but the "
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
    auto body = find_command_body(spec.name);
    Result<std::string> result = fail(AppError::other(
        fmt::format("The command {} is not available yet ({} is not part of this build).", spec.name, spec.owner)));
    if (body) {
        try {
            result = body(context, *args);
        } catch (const std::exception& e) {
            // Bodies return errors as values; an escape is reported rather than lost.
            log::error(lib_log_target, "command {} ended abnormally: {}", spec.name, e.what());
            result = fail(AppError::other(e.what()));
        }
    }
    if (result)
        reply(true, std::move(*result));
    else
        reply(false, error_reply_text(result.error()));
}

// Answers the refusal of arguments nested past the limit.
void refuse_nesting(const CommandReply& reply) {
    reply(false, error_reply_text(json::nesting_refusal(json::max_argument_nesting)));
}

// `payload` is the call's own value, moved along rather than copied; none for a bytes payload.
// Its nesting is checked by the entries, before anything walks it.
void dispatch(const CommandContext& context, const CommandSpec& spec, std::optional<nlohmann::json> payload,
              CommandReply reply) {
    if (spec.mode == CommandMode::async) {
        blocking_pool().spawn([context, spec = &spec, payload = std::move(payload), reply = std::move(reply)] {
            run_call(context, *spec, payload ? &*payload : nullptr, reply);
        });
        return;
    }
    std::lock_guard lane(sync_lane());
    run_call(context, spec, payload ? &*payload : nullptr, reply);
}

}  // namespace

tl::expected<CommandArgs, std::string> decode_command_args(const CommandSpec& spec, const nlohmann::json& payload) {
    CommandArgs args;
    for (const auto& arg : spec.args) {
        auto value = decode_one(spec, arg, payload);
        if (!value && value.error().whole) return tl::unexpected(std::move(value.error().text));
        if (!value)
            return tl::unexpected(
                fmt::format("invalid args `{}` for command `{}`: {}", arg.key, spec.name, value.error().text));
        args.set(arg.key, std::move(*value));
    }
    return args;
}

bool dispatch_command(const CommandContext& context, std::string_view name, const nlohmann::json& payload,
                      CommandReply reply) {
    const CommandSpec* spec = find_command(name);
    if (!spec) return false;
    // Checked before the copy: every later step may walk the value recursively.
    if (json::value_nests_deeper_than(payload, json::max_argument_nesting)) {
        refuse_nesting(reply);
        return true;
    }
    dispatch(context, *spec, payload, std::move(reply));
    return true;
}

bool dispatch_command(const CommandContext& context, std::string_view name, nlohmann::json&& payload,
                      CommandReply reply) {
    const CommandSpec* spec = find_command(name);
    if (!spec) return false;
    if (json::value_nests_deeper_than(payload, json::max_argument_nesting)) {
        refuse_nesting(reply);
        return true;
    }
    dispatch(context, *spec, std::move(payload), std::move(reply));
    return true;
}

bool dispatch_command_text(const CommandContext& context, std::string_view name, std::string_view args_json,
                           CommandReply reply) {
    const CommandSpec* spec = find_command(name);
    if (!spec) return false;
    if (args_json.empty()) {
        dispatch(context, *spec, nlohmann::json::object(), std::move(reply));
        return true;
    }
    // Refused before parsing, so that no value of that depth is ever built.
    if (json::nests_deeper_than(args_json, json::max_argument_nesting)) {
        refuse_nesting(reply);
        return true;
    }
    auto payload = nlohmann::json::parse(args_json, nullptr, false);
    if (payload.is_discarded())
        dispatch(context, *spec, std::nullopt, std::move(reply));
    else
        dispatch(context, *spec, std::move(payload), std::move(reply));
    return true;
}

bool dispatch_command_bytes(const CommandContext& context, std::string_view name, CommandReply reply) {
    const CommandSpec* spec = find_command(name);
    if (!spec) return false;
    dispatch(context, *spec, std::nullopt, std::move(reply));
    return true;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string error_reply_text(const AppError& error) {
    return nlohmann::json(error.display()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qb
