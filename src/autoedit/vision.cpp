#include "autoedit/vision.hpp"
#include "autoedit/vision_manifest.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "motion/browser.hpp"
#include "motion/pages.hpp"
#include "platform/platform.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"

namespace qb::autoedit {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view vision_log_target = "quillbay_lib::vision";
// The solutions draw through WebGL; headless Chromium gets it from SwiftShader only when asked.
const std::vector<std::string> webgl_switches = {"--use-angle=swiftshader", "--enable-unsafe-swiftshader"};
// How long the page may take to load its scripts, and a graph to start and see its first frame.
constexpr auto page_load_limit = std::chrono::seconds(30);
constexpr std::uint64_t graph_start_limit_ms = 60'000;
// One frame's call: generous, since a busy machine slows the software renderer a lot.
constexpr std::uint64_t frame_limit_ms = 60'000;

std::mutex& dir_override_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<fs::path>& dir_override() {
    static std::optional<fs::path> dir;
    return dir;
}

bool holds_page(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / std::string(vision_page_file), ec);
}

std::optional<fs::path> program_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

// The page's own message, without the evaluation's prefix and the script location V8 adds.
std::string page_reason(const AppError& error) {
    std::string text = error.message();
    constexpr std::string_view prefix = "Motion runtime: ";
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
    if (auto line = text.find('\n'); line != std::string::npos) text.resize(line);
    return std::string(base::trim(text));
}

double vision_round(double value, double scale) { return std::round(value * scale) / scale; }

std::optional<double> page_number(const json& list, std::size_t k) {
    if (k >= list.size() || !list[k].is_number()) return std::nullopt;
    const double value = list[k].get<double>();
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// The frame as the page's call receives it, with the call's further arguments (JSON text, each
// after a comma) when there are any.
std::string frame_call(std::string_view function, std::string_view rgb, std::uint32_t width, std::uint32_t height,
                       std::string_view more = {}) {
    std::string call;
    const std::string encoded = base::base64_encode(rgb);
    call.reserve(encoded.size() + more.size() + 64);
    call.append("window.").append(function).append("(\"").append(encoded);
    call.append(fmt::format("\", {}, {}{})", width, height, more));
    return call;
}

// Whether the page of `kind` loads the manifest's file: the page and the scripts it names load
// for both, each solution's own files only for its kind.
bool loaded_by(std::string_view path, VisionKind kind) {
    constexpr std::string_view faces = "mediapipe/face_detection/";
    constexpr std::string_view matte = "mediapipe/selfie_segmentation/";
    if (path == "mediapipe/face_detection/face_detection.js" ||
        path == "mediapipe/selfie_segmentation/selfie_segmentation.js")
        return true;
    if (path.starts_with(faces)) return kind == VisionKind::faces;
    if (path.starts_with(matte)) return kind == VisionKind::matte;
    return true;
}

}  // namespace

std::optional<std::string> check_vision_files(const fs::path& dir, VisionKind kind) {
    for (const auto& file : vision_page_manifest()) {
        if (!loaded_by(file.path, kind)) continue;
        const fs::path path = dir / fs::path(std::string(file.path));
        const std::string name = path.filename().string();
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (ec || !fs::is_regular_file(status)) return fmt::format("{} is missing", name);
        const auto size = fs::file_size(path, ec);
        if (ec || size != file.size) return fmt::format("{} is damaged", name);
        auto digest = base::sha256_file_hex(path);
        if (!digest || *digest != file.sha256) return fmt::format("{} is damaged", name);
    }
    return std::nullopt;
}

bool is_dead_page(const AppError& error) {
    return error.kind() == ErrorKind::Tool &&
           (error.message() == vision_browser_exited || error.message() == vision_page_crashed);
}

std::optional<fs::path> find_vision_dir() {
    {
        std::lock_guard lock(dir_override_mutex());
        if (dir_override()) return holds_page(*dir_override()) ? dir_override() : std::nullopt;
    }
    if (auto state = global_app_state(); state && state->resource_dir && holds_page(*state->resource_dir / "vision"))
        return *state->resource_dir / "vision";
    if (auto dir = program_dir(); dir && holds_page(*dir / "vision")) return *dir / "vision";
    return std::nullopt;
}

unsigned vision_page_count() {
    // Under the captures' memory floor one page; else a page (one WebAssembly thread) per two
    // cores, the other core left to ffmpeg and the encoder, at most four.
    if (motion::html_page_count() <= 1) return 1;
    // The cores this process may run on, which a pinned process has fewer of than the machine.
    const auto cores = static_cast<unsigned>(std::min<std::size_t>(render::usable_cores(), 8));
    return std::clamp(cores / 2, 1U, 4U);
}

std::vector<FaceBox> faces_from_page(const json& answer) {
    std::vector<FaceBox> faces;
    if (!answer.is_array()) return faces;
    for (const auto& item : answer) {
        if (!item.is_array()) return {};
        auto x = page_number(item, 0);
        auto y = page_number(item, 1);
        auto w = page_number(item, 2);
        auto h = page_number(item, 3);
        auto score = page_number(item, 4);
        if (!x || !y || !w || !h) return {};
        FaceBox face;
        face.x = vision_round(*x, 1e4);
        face.y = vision_round(*y, 1e4);
        face.w = vision_round(*w, 1e4);
        face.h = vision_round(*h, 1e4);
        face.score = vision_round(score.value_or(0.0), 1e3);
        if (auto eye = page_number(item, 5)) face.eye_y = vision_round(*eye, 1e4);
        faces.push_back(face);
    }
    return faces;
}

PageFaces page_faces_from_answer(const json& answer) {
    PageFaces faces;
    if (!answer.is_object()) return faces;
    if (auto found = answer.find("found"); found != answer.end()) faces.found = faces_from_page(*found);
    if (auto candidates = answer.find("candidates"); candidates != answer.end())
        faces.candidates = faces_from_page(*candidates);
    if (auto looked = answer.find("squares"); looked != answer.end() && looked->is_boolean())
        faces.squares = looked->get<bool>();
    return faces;
}

struct VisionSession::Impl {
    VisionKind kind = VisionKind::faces;
    std::unique_ptr<motion::BrowserSession> browser;
    double start_seconds = 0.0;
    std::function<bool()> is_cancelled;

    // The page's answer to `function` for one rgb24 frame; a cancel passes up as it is, any other
    // failure as a tool error with the page's reason.
    Result<nlohmann::json> frame(unsigned page, std::string_view function, std::string_view rgb, std::uint32_t width,
                                 std::uint32_t height, std::string_view more = {}) {
        auto& connection = browser->pages.at(page);
        // The wait also ends as soon as the browser has exited, which a helper process that
        // keeps the pipe open would otherwise hide until the time limit.
        bool browser_gone = false;
        connection.give_up = [&] {
            if (is_cancelled && is_cancelled()) return true;
            browser_gone = !motion::browser_alive(*browser);
            return browser_gone;
        };
        auto answer = motion::evaluate_script_with_timeout(connection, frame_call(function, rgb, width, height, more),
                                                           true, frame_limit_ms);
        connection.give_up = {};
        if (answer) return answer;
        const std::string said = answer.error().message();
        // A pipe that will not take the call, or that closed, is a browser that has gone, even
        // before its exit has been noticed.
        if (browser_gone || said == "CDP: the browser closed the connection." || said.starts_with("CDP send: ") ||
            (answer.error().kind() != ErrorKind::Cancelled && !motion::browser_alive(*browser)))
            return fail(AppError::tool(std::string(vision_browser_exited)));
        if (said == motion::cdp_page_crashed || said == motion::cdp_page_detached)
            return fail(AppError::tool(std::string(vision_page_crashed)));
        if (answer.error().kind() == ErrorKind::Cancelled) return answer;
        return fail(AppError::tool(page_reason(answer.error())));
    }
};

VisionSession::VisionSession() : impl_(std::make_unique<Impl>()) {}

VisionSession::~VisionSession() {
    if (!impl_->browser) return;
    motion::close_browser_session(*impl_->browser);
    std::error_code ec;
    fs::remove_all(impl_->browser->profile, ec);
}

VisionKind VisionSession::kind() const { return impl_->kind; }
unsigned VisionSession::pages() const {
    return impl_->browser ? static_cast<unsigned>(impl_->browser->pages.size()) : 0;
}
double VisionSession::start_seconds() const { return impl_->start_seconds; }

Result<VisionStart> VisionSession::open(VisionKind kind, const VisionOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    auto problem = [](VisionProblem what, std::string detail) { return VisionStart{nullptr, what, std::move(detail)}; };
    std::optional<fs::path> dir = options.dir.empty() ? find_vision_dir() : std::optional<fs::path>(options.dir);
    if (!dir || !holds_page(*dir)) return problem(VisionProblem::no_files, "the vision page is not installed");
    // The page's address is a file URL, which only an absolute path gives.
    std::error_code ec;
    dir = fs::absolute(*dir, ec);
    if (auto damaged = check_vision_files(*dir, kind)) return problem(VisionProblem::no_files, std::move(*damaged));

    motion::BrowserOptions browser_options;
    if (options.browser.empty()) {
        auto program = motion::locate_browser();
        if (!program) return problem(VisionProblem::no_browser, program.error().message());
        browser_options.program = *program;
    } else {
        browser_options.program = options.browser;
    }
    browser_options.file_roots = {*dir};
    browser_options.extra_arguments = webgl_switches;
    browser_options.give_up = options.is_cancelled;
    auto work = platform::private_work_dir();
    if (!work) return problem(VisionProblem::browser_start, work.error().message());
    // A profile of this process's own, so that programs running side by side never share one;
    // a second job of this process that runs vision pages meanwhile finds it held and starts on
    // a fallback folder beside it. The session removes the folder it ran on when it ends.
    auto profile = motion::private_profile_dir(*work, fmt::format("vision-profile-{}", ::getpid()));
    if (!profile) return problem(VisionProblem::browser_start, profile.error().message());

    const unsigned pages = std::max(options.pages, 1U);
    auto browser = motion::start_browser_session(*profile, pages, browser_options);
    if (!browser) {
        std::error_code ignored;
        fs::remove_all(*profile, ignored);
        if (browser.error().kind() == ErrorKind::Cancelled) return fail(browser.error());
        return problem(VisionProblem::browser_start, browser.error().message());
    }

    std::unique_ptr<VisionSession> session(new VisionSession());
    session->impl_->kind = kind;
    session->impl_->browser = std::move(*browser);
    session->impl_->is_cancelled = options.is_cancelled;
    const std::string start_call =
        fmt::format("window.__visionStart({}, {{landscape: {}}})", kind == VisionKind::faces ? "'faces'" : "'matte'",
                    options.landscape ? "true" : "false");
    std::mutex failure_mutex;
    std::optional<VisionStart> failure;
    std::optional<AppError> cancelled;
    auto start_page = [&](unsigned k) {
        auto& page = session->impl_->browser->pages[k];
        page.give_up = options.is_cancelled;
        auto note = [&](VisionStart why) {
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::move(why);
        };
        auto loaded = motion::navigate_and_wait(page, motion::page_file_url(*dir / std::string(vision_page_file)),
                                                "window.__visionReady === true", page_load_limit);
        if (!loaded) {
            if (loaded.error().kind() == ErrorKind::Cancelled) {
                std::lock_guard lock(failure_mutex);
                cancelled = loaded.error();
            } else {
                note(problem(VisionProblem::browser_start, "the vision page did not load"));
            }
            return;
        }
        auto graph = motion::evaluate_script_with_timeout(page, start_call, true, graph_start_limit_ms);
        if (!graph) {
            if (graph.error().kind() == ErrorKind::Cancelled) {
                std::lock_guard lock(failure_mutex);
                cancelled = graph.error();
            } else {
                note(problem(VisionProblem::graph, page_reason(graph.error())));
            }
        }
        page.give_up = {};
    };
    // The pages start side by side: each compiles its own WebAssembly runtime.
    std::vector<std::thread> threads;
    for (unsigned k = 1; k < pages; ++k) threads.emplace_back(start_page, k);
    start_page(0);
    for (auto& thread : threads) thread.join();
    if (cancelled) return fail(*cancelled);
    if (failure) return std::move(*failure);
    session->impl_->start_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    log::info(vision_log_target, "vision: {} page(s) of the {} started in {:.1f} s", pages,
              kind == VisionKind::faces ? "face detector" : "segmenter", session->impl_->start_seconds);
    return VisionStart{std::move(session), VisionProblem::none, {}};
}

Result<PageFaces> VisionSession::faces(unsigned page, std::string_view rgb, std::uint32_t width, std::uint32_t height,
                                       const std::vector<KnownFace>& known, bool scan) {
    json boxes = json::array();
    for (const auto& face : known)
        boxes.push_back({face.face.x, face.face.y, face.face.w, face.face.h, face.whole ? 1 : 0});
    const std::string more = fmt::format(", {}, {}", boxes.dump(), scan ? "true" : "false");
    auto answer = TRY(impl_->frame(page, "__faces", rgb, width, height, more));
    return page_faces_from_answer(answer);
}

Result<std::string> VisionSession::matte(unsigned page, std::string_view rgb, std::uint32_t width,
                                         std::uint32_t height) {
    auto answer = TRY(impl_->frame(page, "__matte", rgb, width, height));
    if (!answer.is_string()) return fail(AppError::tool("the segmenter answered no mask"));
    auto mask = base::base64_decode(answer.get_ref<const std::string&>());
    if (!mask) return fail(AppError::tool("the segmenter's mask does not decode"));
    if (mask->size() != std::size_t{width} * height)
        return fail(AppError::tool(
            fmt::format("the segmenter's mask holds {} bytes, not {}", mask->size(), std::size_t{width} * height)));
    return std::move(*mask);
}

namespace test_seam {

void set_vision_dir(std::optional<fs::path> dir) {
    std::lock_guard lock(dir_override_mutex());
    dir_override() = std::move(dir);
}

}  // namespace test_seam

}  // namespace qb::autoedit
