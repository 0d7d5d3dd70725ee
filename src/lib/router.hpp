// The command router: the one entry of every call the page makes. It decodes a call's
// arguments against the command table and runs the body its module registered.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "commands/commands.hpp"

namespace qb {

// Answers a call exactly once: ok with the result's JSON text, or not ok with the JSON string
// of the error's display text.
using CommandReply = std::function<void(bool ok, std::string json_text)>;

// Routes one call. Returns false, answering nothing, when the name is not a command; the
// transport then rejects the call with command_not_found_text.
bool dispatch_command(const CommandContext& context, std::string_view name, const nlohmann::json& payload,
                      CommandReply reply);
// The same with the call's own value, which moves along with the call instead of being copied.
bool dispatch_command(const CommandContext& context, std::string_view name, nlohmann::json&& payload,
                      CommandReply reply);
// The same for the arguments as JSON text, as the transports receive them: empty text is no
// arguments, text that is not JSON a bytes payload, and text nested deeper than
// json::max_argument_nesting is refused before it is parsed.
bool dispatch_command_text(const CommandContext& context, std::string_view name, std::string_view args_json,
                           CommandReply reply);
// The same for a call whose payload is raw bytes, which no command accepts.
bool dispatch_command_bytes(const CommandContext& context, std::string_view name, CommandReply reply);
// The text a transport rejects an unknown command with.
std::string command_not_found_text(std::string_view name);
// A display text as the JSON string a failed call answers.
std::string error_reply_text(const AppError& error);

// Decodes the arguments of `spec` from `payload`; the error is the full "invalid args" text.
tl::expected<CommandArgs, std::string> decode_command_args(const CommandSpec& spec, const nlohmann::json& payload);

}  // namespace qb
