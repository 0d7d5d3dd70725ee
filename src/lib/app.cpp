#include "lib/app.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/file_commands.hpp"
#include "lib/log.hpp"
#include "platform/platform.hpp"
#include "shell/asset_scope.hpp"
#include "shell/shell.hpp"
#include "updater/updater.hpp"

namespace qb {

namespace {

constexpr std::size_t config_stack_bytes = 8'388'608;

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it.
bool build_context_on_big_stack(shell::AppContext& out) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, config_stack_bytes);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        *static_cast<shell::AppContext*>(p) = shell::build_app_context();
        return nullptr;
    };
    int rc = pthread_create(&thread, &attr, body, &out);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    pthread_join(thread, nullptr);
    return true;
}

// The page shown while this build carries no interface of its own.
// FIXME: serve the embedded interface (find_embedded_file) here once it is part of the build.
std::optional<shell::PageFile> placeholder_page(std::string_view path) {
    if (path != "/index.html") return std::nullopt;
    return shell::PageFile{
        "text/html; charset=utf-8",
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>ORVANTE</title><style>"
        "html,body{margin:0;height:100%;background:#0B0B0C;color:#E8E8EA;font-family:sans-serif}"
        "main{height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center}"
        "h1{font-weight:600;letter-spacing:.2em;margin:0 0 .5em}p{opacity:.7;margin:0}"
        "</style></head><body><main><h1>ORVANTE</h1><p>The interface is not part of this build.</p></main>"
        "</body></html>"};
}

// The folders the run needs before anything else; a failure carries the system's bare text.
// FIXME: the full setup step (library database, application state, job workers) replaces this.
Status create_app_folders(const std::filesystem::path& data_dir) {
    for (const auto& dir : {data_dir, data_dir / "thumbs", data_dir / "bin", data_dir / "logs"}) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) return fail(AppError::other(AppError::io(ec).message()));
    }
    return {};
}

int fatal(std::string_view message) {
    log::error("quillbay_lib", "error while running {}: {}", product_name, message);
    fmt::print(stderr, "error while running {}: {}\n", product_name, message);
    return 1;
}

}  // namespace

int run_app(int argc, char** argv) {
    // Before anything else: no inherited variable may steer the web view.
    platform::remove_webview_overrides();
    // WebKit's remote inspector would hand the page, and with it the bridge, to another process.
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    std::vector<std::string> args(argv, argv + argc);
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--version") {
            fmt::print("{} {}\n", product_name, app_version);
            return 0;
        }
    }
    if (auto dir = platform::app_log_dir()) log::init(*dir);

    shell::AppContext context;
    if (!build_context_on_big_stack(context)) {
        fmt::print(stderr, "unable to create thread with 8MiB stack\n");
        return 101;
    }
    auto data_dir = platform::app_data_dir();
    if (!data_dir) return fatal(data_dir.error().display());

    auto assets = std::make_shared<shell::AssetScope>();
    if (auto scoped = shell::allow_patterns(*assets, context.asset_scope_patterns, *data_dir); !scoped)
        return fatal(scoped.error().display());

    updater::UpdaterConfig update_config;
    update_config.base_url = context.identity.web_site;
    update_config.public_key_base64 = context.updater.public_key_base64;
    update_config.current_version = context.identity.version;
    update_config.install_target = updater::default_install_target();
    auto updates = std::make_shared<updater::Updater>(std::move(update_config));

    shell::ShellOptions options;
    options.context = context;
    options.pages = placeholder_page;
    // FIXME: the command router is installed here when it lands; until then every command
    // answers that it is unknown.
    options.assets = assets;
    options.events = std::make_shared<shell::PageEvents>();
    options.save_grants = std::make_shared<SaveDialogGrants>();
    options.updater.check = [updates]() -> Result<std::string> {
        auto release = TRY(updates->check());
        if (!release) return std::string("null");
        return nlohmann::json{{"version", release->version},
                              {"currentVersion", std::string(app_version)},
                              {"notes", release->notes},
                              {"date", release->pub_date}}
            .dump();
    };
    options.updater.download = [updates](auto progress) { return updates->download(progress); };
    options.updater.install = [updates] { return updates->install(); };
    options.setup = [dir = *data_dir] { return create_app_folders(dir); };
    options.profile_dir = *data_dir / "webview";
    options.argv = args;

    auto window = shell::Shell::create(std::move(options));
    if (!window) return fatal(window.error().display());
    auto code = (*window)->run();
    if (!code) return fatal(code.error().display());
    return *code;
}

}  // namespace qb
