#include "lib/app.hpp"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoedit/commands.hpp"
#include "base/log.hpp"
#include "clipper/source.hpp"
#include "cloud/cloud.hpp"
#include "lib/commands.hpp"
#include "lib/log_target.hpp"
#include "lib/renderer.hpp"
#include "lib/router.hpp"
#include "lib/setup.hpp"
#include "media/media.hpp"
#include "platform/platform.hpp"
#include "production/store.hpp"
#include "references/reference_videos.hpp"
#include "runner/runner.hpp"
#include "shell/asset_scope.hpp"
#include "shell/desktop_instance.hpp"
#include "shell/embedded_ui.hpp"
#include "shell/file_commands.hpp"
#include "shell/loopback_server.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "updater/updater.hpp"
#include "voice/voice.hpp"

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

// The interface compiled into the program.
std::optional<shell::PageFile> embedded_page(std::string_view path) {
    const auto* file = shell::find_embedded_file(path);
    if (!file) return std::nullopt;
    std::string mime(file->mime);
    if (mime.starts_with("text/") || mime == "application/json") mime += "; charset=utf-8";
    return shell::PageFile{std::move(mime), std::string(file->bytes)};
}

// What both transports hand every call: the state, filled in once the setup step has run.
struct CallTarget {
    std::mutex mutex;
    CommandContext context;
};

// One command entry for both transports: the argument object as JSON text goes to the router.
void route_call(CallTarget& target, const std::string& name, const std::string& body,
                std::function<void(bool, std::string)> reply) {
    CommandContext context;
    {
        std::lock_guard lock(target.mutex);
        context = target.context;
    }
    bool handled = dispatch_command_text(context, name, body, reply);
    if (!handled) reply(false, nlohmann::json(command_not_found_text(name)).dump());
}

// Runs the setup step for a transport and points the call target at the new state.
Status start_core(CallTarget& target, const std::filesystem::path& data_dir, std::shared_ptr<EventSink> events,
                  std::shared_ptr<SaveDialogGrants> save_grants) {
    install_modules();
    SetupOptions setup;
    setup.data_dir = data_dir;
    setup.events = events;
    auto state = TRY(setup_app(setup));
    std::lock_guard lock(target.mutex);
    target.context.state = std::move(state);
    target.context.events = events.get();
    target.context.save_grants = std::move(save_grants);
    return {};
}

int fatal(std::string_view message) {
    log::error(lib_log_target, "error while running {}: {}", product_name, message);
    fmt::print(stderr, "error while running {}: {}\n", product_name, message);
    return 1;
}

}  // namespace

void install_modules() {
    register_all_commands();
    media::set_asset_scope_allow([](const std::filesystem::path& file) -> Status {
        shell::allow_in_asset_scope(file);
        return {};
    });
    media::install();
    production::install();
    // AI edits that a closed program left running are repaired before the workers start.
    autoedit::install();
    runner::install();
    // Reference videos: analyses a closed program cut off and the analysis job.
    references::install_reference_videos();
    install_renderer();
    cloud::install();
    voice::install();
    // The clip search runs as a job of its own kind.
    clipper::install();
}

int run_app(int argc, char** argv) {
    // Before anything else: no inherited variable may steer the web view.
    platform::remove_webview_overrides();
    // A write to a child that has ended (ffmpeg fed frame by frame) must be an error, not our end.
    platform::ignore_broken_pipe_signal();
    // WebKit's remote inspector would hand the page, and with it the bridge, to another process.
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    std::vector<std::string> args(argv, argv + argc);
    bool serve = false;
    int serve_port = 0;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--version") {
            fmt::print("{} {}\n", product_name, app_version);
            return 0;
        }
        if (args[i] == "--serve") serve = true;
        if (args[i] == "--port" && i + 1 < args.size()) {
            auto value = args[++i];
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), serve_port);
            if (ec != std::errc() || end != value.data() + value.size() || serve_port < 0 || serve_port > 65535) {
                fmt::print(stderr, "--port takes a number from 0 to 65535\n");
                return 2;
            }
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

    shell::set_global_asset_scope(assets);
    auto target = std::make_shared<CallTarget>();

    if (serve) {
        auto server = shell::LoopbackServer::bind(serve_port, assets);
        if (!server) return fatal(server.error().display());
        if (auto started = start_core(*target, *data_dir, *server, nullptr); !started)
            return fatal(started.error().display());
        fmt::print("serving {}\n", (*server)->page_url());
        std::fflush(stdout);
        (*server)->serve([target](const std::string& name, const std::string& body, auto reply) {
            route_call(*target, name, body, std::move(reply));
        });
        std::_Exit(0);
    }

    // A second start of the window on this library brings the first window to the front and
    // ends; it never reaches the setup step, so it touches nothing of the first one's work.
    auto instance = shell::claim_desktop_instance(shell::desktop_instance_id(*data_dir));
    if (!instance) log::warn(lib_log_target, "{}", instance.error().display());
    if (instance && !*instance) {
        fmt::print("{} is already open on this library; its window was brought to the front.\n", product_name);
        std::fflush(stdout);
        return 0;
    }

    updater::UpdaterConfig update_config;
    update_config.base_url = context.identity.web_site;
    update_config.public_key_base64 = context.updater.public_key_base64;
    update_config.current_version = context.identity.version;
    update_config.install_target = updater::default_install_target();
    auto updates = std::make_shared<updater::Updater>(std::move(update_config));

    shell::ShellOptions options;
    options.context = context;
    options.pages = embedded_page;
    options.commands = [target](std::string name, std::string args_json, shell::ReplyFn reply) {
        route_call(*target, name, args_json, std::move(reply));
    };
    options.assets = assets;
    auto events = std::make_shared<shell::PageEvents>();
    options.events = events;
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
    options.setup = [target, events, grants = options.save_grants, dir = *data_dir] {
        return start_core(*target, dir, events, grants);
    };
    options.profile_dir = *data_dir / "webview";
    options.argv = args;
    if (instance) options.instance = *instance;

    auto window = shell::Shell::create(std::move(options));
    if (!window) return fatal(window.error().display());
    auto code = (*window)->run();
    if (!code) return fatal(code.error().display());
    // No shut-down step: the workers are never joined, and work cut off here is marked as
    // interrupted at the next start.
    std::fflush(stdout);
    std::_Exit(*code);
}

}  // namespace qb
