#include "platform/platform.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/glib_handles.hpp"

namespace qb::platform {

namespace {

constexpr std::string_view desktop_log = "quillbay_lib::platform";

// Starts a desktop helper with its arguments and lets a detached thread reap it: xdg-open may
// stay until the program it started ends, and nothing here waits for that.
Status start_detached(std::vector<std::string> argv) {
    auto child = TRY(Child::start(ProcessSpec{.argv = std::move(argv)}, {}, {}));
    std::thread([c = std::move(child)]() mutable { c->wait(); }).detach();
    return {};
}

// Asks the desktop's file manager over the session bus; an error when no file manager answers.
Status reveal_over_dbus(const std::filesystem::path& path, RevealTarget target) {
    glib::Error error;
    glib::Chars uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
    if (!uri) return fail(AppError::other(error.message()));
    // A connection of our own, made afresh: the bus address is read at the call, and nothing is
    // kept open for a rare operation.
    glib::Chars address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!address) return fail(AppError::other(error.message()));
    auto connection = glib::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!connection) return fail(AppError::other(error.message()));
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.get());
    const char* method = target == RevealTarget::file ? "ShowItems" : "ShowFolders";
    glib::Variant reply(g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", method, g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, error.out()));
    if (!reply) return fail(AppError::other(error.message()));
    return {};
}

}  // namespace

bool is_web_url(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    auto scheme = url.substr(0, colon);
    if (!base::ascii_iequals(scheme, "http") && !base::ascii_iequals(scheme, "https")) return false;
    auto rest = url.substr(colon + 1);
    if (rest.size() < 3 || rest.substr(0, 2) != "//") return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    // The authority runs to the first "/", "?" or "#"; without a host there is nothing to open.
    auto authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    auto at = authority.rfind('@');
    auto host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (!host.empty() && host.front() == '[') return host.find(']') != std::string_view::npos && host.size() > 2;
    host = host.substr(0, host.find(':'));
    return !host.empty();
}

Status open_url(std::string_view url) {
    if (!is_web_url(url)) return fail(AppError::invalid("Only http and https links can be opened."));
    // "--" is not understood by xdg-open; a web URL cannot start with "-" anyway.
    return start_detached({"xdg-open", std::string(url)});
}

Status reveal_in_file_manager(const std::filesystem::path& path, RevealTarget target) {
    auto shown = reveal_over_dbus(path, target);
    if (shown) return {};
    log::info(desktop_log, "no file manager on the session bus ({}); opening the folder instead",
              shown.error().message());
    auto folder = target == RevealTarget::file ? path.parent_path() : path;
    return start_detached({"xdg-open", folder.string()});
}

Status restart_process(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail(AppError::invalid("No program arguments to restart with."));
    std::vector<char*> args;
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    // The running file, even when it was started through a relative path or a link.
    ::execv("/proc/self/exe", args.data());
    return fail(AppError::io_errno(errno));
}

}  // namespace qb::platform
