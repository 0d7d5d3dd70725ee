/*
 * Translates between the page's JSON text and the shell's own values, and turns text from outside
 * into file paths. A message becomes a PageRequest on the way in, and a result or an error is
 * wrapped in an envelope with an "ok" flag on the way out. The functions keep no state between
 * calls. Malformed input comes back as an error, or is left out in the case of a dropped list, and
 * does not throw.
 */
#include "shell/bridge_protocol.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "shell/asset_scope.hpp"

namespace qb::shell {

Result<PageRequest> parse_page_request(std::string_view message_json) {
    // The arguments sit one level inside the message; past the limit nothing is parsed, since the
    // arguments are written out again (a recursive walk) on their way to the router.
    if (json::nests_deeper_than(message_json, json::max_argument_nesting + 1))
        return fail(json::nesting_refusal(json::max_argument_nesting));
    // With exceptions switched off, bad JSON gives a discarded value, which the next line refuses.
    auto doc = nlohmann::json::parse(message_json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail(AppError::invalid("A command must be an object."));
    auto cmd = doc.find("cmd");
    if (cmd == doc.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
        return fail(AppError::invalid("A command needs a name."));
    PageRequest r;
    r.cmd = cmd->get<std::string>();
    auto args = doc.find("args");
    // An explicit null counts as no arguments, so later code can rely on an object.
    if (args == doc.end() || args->is_null()) {
        r.args_json = "{}";
    } else if (args->is_object()) {
        r.args_json = args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        return fail(AppError::invalid("A command's arguments must be an object."));
    }
    return r;
}

std::string ok_reply_json(std::string_view value_json) {
    // The value is spliced in as text below, so it must be one complete JSON value or it would
    // break the envelope. "5" becomes {"ok":true,"value":5}.
    if (value_json.empty() || !nlohmann::json::accept(value_json))
        return error_reply_json("The command's answer is not valid JSON.");
    std::string out = "{\"ok\":true,\"value\":";
    out.append(value_json);
    out.push_back('}');
    return out;
}

std::string error_reply_json(std::string_view error) {
    std::string text(error);
    auto parsed = nlohmann::json::parse(error, nullptr, false);
    // The quoted form "Disk full" and the bare words Disk full therefore give the same error text.
    if (!parsed.is_discarded() && parsed.is_string()) text = parsed.get<std::string>();
    nlohmann::json reply = {{"ok", false}, {"error", text}};
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < uri_list.size()) {
        auto end = uri_list.find('\n', start);
        // A last line without a newline runs to the end of the text; start then lies past it and
        // the loop stops.
        if (end == std::string_view::npos) end = uri_list.size();
        auto line = uri_list.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        constexpr std::string_view local = "file://";
        if (line.substr(0, local.size()) != local) continue;
        auto rest = line.substr(local.size());
        // "file:///path" or "file://localhost/path"; another host is not a local file.
        if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
        if (rest.empty() || rest.front() != '/') continue;
        auto decoded = percent_decode(rest);
        // Checked after decoding, since "%00" only becomes a null character there, and that would
        // cut the path short in C calls.
        if (!decoded || decoded->find('\0') != std::string::npos) continue;
        out.push_back(std::move(*decoded));
    }
    return out;
}

Result<std::string> join_file_name(std::string_view folder, std::string_view name) {
    if (folder.empty() || folder.front() != '/') return fail(AppError::invalid("The folder must be an absolute path."));
    // A slash must be refused before joining: an absolute name would replace the folder
    // altogether.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return fail(AppError::invalid("The file name must be a plain file name."));
    // Normalizing works on the text alone: "/a/b/../c" and "x.mp4" give "/a/c/x.mp4", whether or
    // not the folder exists.
    return (std::filesystem::path(folder) / std::filesystem::path(name)).lexically_normal().string();
}

}  // namespace qb::shell
