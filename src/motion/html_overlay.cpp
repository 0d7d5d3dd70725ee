// The HTML motion overlay: a scene's component graphics played in the library's runtime page on
// every page of the shared headless browser (or of a second one, while another scene is
// captured), captured frame by frame by one worker per page and copied in frame order into
// overlay part clips, cached under a key of everything they show.
#include "motion/html_overlay.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "motion/browser.hpp"
#include "motion/catalogue.hpp"
#include "motion/pages.hpp"
#include "motion/test_seam.hpp"
#include "platform/memory.hpp"
#include "system/system.hpp"

namespace qb::motion {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The version of what a cached overlay holds; a change of capture that alters frames raises it.
constexpr int overlay_key_version = 9;

std::string overlay_spec_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

bool has_component(const timeline::Scene& scene) {
    for (const auto& graphic : scene.graphics)
        if (std::holds_alternative<timeline::GraphicKindComponent>(graphic.kind)) return true;
    return false;
}

std::uint64_t clamp_u32(double v) {
    if (!(v > 0)) return 0;
    return static_cast<std::uint64_t>(std::min(v, 4294967295.0));
}

bool is_plain_unsigned(const json& value) { return value.is_number_unsigned() || value.is_number_integer(); }

double number_or_zero(const json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

// Writes `text` to a temporary file beside `path` and moves it over `path`.
Status write_by_rename(const fs::path& path, const fs::path& temporary, std::string_view text) {
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return fail(AppError::io("Cannot write " + temporary.string()));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) return fail(AppError::io("Cannot write " + temporary.string()));
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) return fail(AppError::io(ec));
    return {};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

SharedOverlaySession& shared_overlay_session() {
    static SharedOverlaySession shared;
    return shared;
}

namespace {

// The capture browsers: the shared one, and one more for a second scene captured at once.
constexpr std::size_t most_capture_sessions = 2;

SharedOverlaySession& capture_session(std::size_t index) {
    static std::array<SharedOverlaySession, most_capture_sessions - 1> further;
    return index == 0 ? shared_overlay_session() : further.at(index - 1);
}

// Each browser needs a profile folder of its own: two browsers on one profile refuse to start.
fs::path capture_profile(const fs::path& render_dir, std::size_t index) {
    return index == 0 ? render_dir / "edge-profile" : render_dir / fmt::format("edge-profile-{}", index + 1);
}

std::mutex capture_seam_mutex;
test_seam::OverlayCapture capture_seam;

test_seam::OverlayCapture overlay_capture_seam() {
    std::lock_guard lock(capture_seam_mutex);
    return capture_seam;
}

// A capture browser held for one render: its number, how many were allowed when it was taken,
// and its lock.
struct HeldCaptureSession {
    std::size_t index = 0;
    unsigned allowed = 1;
    std::unique_lock<std::mutex> lock;
};

// The first free one of the capture browsers allowed now, the shared one first, with its lock
// held. While every allowed one is held by another render, waits and asks `give_up` every 50 ms:
// a cancelled job does not queue behind a capture of another scene.
Result<HeldCaptureSession> hold_capture_session(const std::function<bool()>& give_up) {
    for (;;) {
        const auto allowed =
            static_cast<unsigned>(std::min<std::size_t>(html_capture_sessions(), most_capture_sessions));
        for (std::size_t k = 0; k < allowed; ++k) {
            std::unique_lock lock(capture_session(k).mutex, std::try_to_lock);
            if (lock.owns_lock()) return HeldCaptureSession{k, allowed, std::move(lock)};
        }
        if (give_up && give_up()) return fail(AppError::cancelled());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

void close_shared_overlay_session() {
    for (std::size_t k = 0; k < most_capture_sessions; ++k) {
        auto& slot = capture_session(k);
        std::lock_guard lock(slot.mutex);
        if (slot.session) close_browser_session(*slot.session);
        slot.session.reset();
    }
}

unsigned html_capture_sessions() {
    return html_capture_sessions_for(static_cast<std::size_t>(system::usable_threads()), platform::available_memory(),
                                     html_page_count());
}

namespace test_seam {

void set_overlay_capture(OverlayCapture capture) {
    std::lock_guard lock(capture_seam_mutex);
    capture_seam = std::move(capture);
}

}  // namespace test_seam

std::vector<fs::path> shared_session_roots(const fs::path& library, const fs::path& overlay_dir) {
    std::vector<fs::path> roots = {library};
    for (auto& root : motion_page_allowed_roots()) roots.push_back(std::move(root));
    roots.push_back(overlay_dir);
    roots.push_back(depth_model_dir());
    std::vector<fs::path> canonical;
    for (const auto& root : roots) {
        std::error_code ec;
        fs::path path = fs::canonical(root, ec);
        if (!ec) canonical.push_back(std::move(path));
    }
    return canonical;
}

unsigned live_page_count(const std::unique_ptr<BrowserSession>& slot) {
    return slot && browser_alive(*slot) ? static_cast<unsigned>(slot->pages.size()) : 0;
}

Result<BrowserSession*> shared_session_with_pages(std::unique_ptr<BrowserSession>& slot, const fs::path& profile,
                                                  unsigned pages, const std::function<bool()>& give_up) {
    if (slot && browser_alive(*slot) && slot->pages.size() == pages) return slot.get();
    if (slot) close_browser_session(*slot);
    slot.reset();
    BrowserOptions options;
    options.give_up = give_up;
    slot = TRY(start_browser_session(profile, pages, options));
    return slot.get();
}

std::string overlay_cache_key(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint64_t frames,
                              const json& spec, std::string_view fingerprint) {
    std::string text = fmt::format("html-v{}|{}x{}|{}|{}|", overlay_key_version, width, height, fps, frames);
    text += overlay_spec_text(spec);
    text += fingerprint;
    return base::sha256_hex(text).substr(0, 32);
}

std::optional<HtmlOverlay> read_overlay_parts_list(const fs::path& list) {
    auto text = base::read_file(list);
    if (!text) return std::nullopt;
    HtmlOverlay overlay;
    std::istringstream lines(*text);
    std::string raw;
    while (std::getline(lines, raw)) {
        const std::string_view line = base::trim(raw);
        if (line.empty()) continue;
        if (line.front() != '#') {
            overlay.parts.push_back(list.parent_path() / std::string(line));
            continue;
        }
        std::istringstream words{std::string(line.substr(1))};
        std::string word;
        if (!(words >> word)) continue;
        if (word == "upscale") {
            overlay.upscale = true;
        } else if (word == "shown") {
            std::uint64_t first = 0, end = 0;
            if (words >> first >> end && first < end) overlay.shown.emplace_back(first, end);
        } else if (word == "grain") {
            std::vector<double> numbers;
            while (words >> word) {
                double value = 0;
                auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
                if (ec == std::errc() && end == word.data() + word.size()) numbers.push_back(value);
            }
            if (numbers.size() == 3)
                overlay.grain = OverlayGrain{static_cast<std::uint32_t>(clamp_u32(numbers[0])), numbers[1], numbers[2]};
        }
    }
    if (overlay.parts.empty()) return std::nullopt;
    for (const auto& part : overlay.parts) {
        std::error_code ec;
        if (fs::symlink_status(part, ec).type() != fs::file_type::regular) return std::nullopt;
    }
    return overlay;
}

std::string overlay_parts_list_text(const HtmlOverlay& overlay) {
    std::string text;
    for (const auto& part : overlay.parts) {
        const std::string name = base::utf8_lossy(part.filename().string());
        if (!name.empty()) text += name + "\n";
    }
    if (overlay.upscale) text += "#upscale\n";
    for (const auto& [first, end] : overlay.shown) text += fmt::format("#shown {} {}\n", first, end);
    if (overlay.grain)
        text +=
            fmt::format("#grain {} {:.4f} {:.4f}\n", overlay.grain->strength, overlay.grain->start, overlay.grain->end);
    return text;
}

std::optional<OverlayGrain> overlay_grain(const json& spec, const json& grain) {
    if (!spec.is_object() || !spec.contains("elements") || !spec["elements"].is_array() || !grain.is_array())
        return std::nullopt;
    const json& elements = spec["elements"];
    std::optional<double> first_start;
    double last_end = 0, amount = 0;
    for (const auto& item : grain) {
        if (!item.is_object()) continue;
        auto index = item.find("index");
        auto strength = item.find("amount");
        if (index == item.end() || !is_plain_unsigned(*index)) continue;
        if (index->is_number_integer() && index->get<std::int64_t>() < 0) continue;
        const auto at = index->get<std::uint64_t>();
        if (at >= elements.size()) continue;
        if (strength == item.end() || !strength->is_number() || !(strength->get<double>() > 0)) continue;
        const json& element = elements[at];
        const double start = element.is_object() ? number_or_zero(element, "start") : 0.0;
        const double duration = element.is_object() ? number_or_zero(element, "duration") : 0.0;
        first_start = first_start ? std::min(*first_start, start) : start;
        last_end = std::max(last_end, start + duration + 0.05);
        amount = std::max(amount, strength->get<double>());
    }
    if (!first_start || !(amount > 0) || !(last_end > *first_start)) return std::nullopt;
    const double strength = std::clamp(std::round((amount + 0.4) / 0.62), 1.0, 40.0);
    return OverlayGrain{static_cast<std::uint32_t>(strength), std::max(*first_start, 0.0), last_end};
}

bool html_jpeg_enabled() {
    const char* value = std::getenv("QUILLBAY_HTML_JPEG");
    return !(value && base::trim(value) == "0");
}

namespace {

// The page rendering of one overlay (load, capture, encode) under the held session lock.
//
// Only this render's calling thread asks the job's cancel test. The DevTools waits of every page
// (on the page threads and on the calling thread) give up as soon as it has answered true, so
// that a cancelled job lets go of the browser that other renders queue for without waiting for a
// page that does not answer.
struct PageRender {
    const fs::path& ffmpeg;
    BrowserSession& session;
    const json& spec;
    std::string page_url;
    std::uint32_t viewport_w = 0, viewport_h = 0, out_w = 0, out_h = 0;
    double scale = 1.0;
    std::uint32_t fps = 0;
    std::uint64_t frames = 0;
    fs::path output;
    const std::function<bool()>& is_cancelled;
    const std::function<void(double)>& progress;

    json grain_data;
    std::uint64_t rendered = 0, jpegs = 0;
    std::atomic<bool> cancelled{false};

    // Whether the job was cancelled; once it has said so it is not asked again.
    bool cancel_seen() {
        if (cancelled.load()) return true;
        if (is_cancelled && is_cancelled()) cancelled.store(true);
        return cancelled.load();
    }

    // Lends the pages this render's give-up test, or (false) takes it back.
    void lend_give_up(bool lend) {
        for (auto& page : session.pages) {
            if (lend)
                page.give_up = [this] { return cancelled.load(); };
            else
                page.give_up = {};
        }
    }

    // Runs every body on a thread of its own and waits until all have ended, asking the cancel
    // test every 50 ms meanwhile. False when a thread could not be started (those that did have
    // ended too).
    bool run_on_threads(const std::vector<std::function<void()>>& bodies) {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t done = 0;
        std::vector<std::thread> threads;
        bool started = true;
        for (const auto& body : bodies) {
            try {
                threads.emplace_back([&, body] {
                    body();
                    std::lock_guard lock(mutex);
                    ++done;
                    ended.notify_all();
                });
            } catch (const std::system_error&) {
                started = false;
                break;
            }
        }
        {
            std::unique_lock lock(mutex);
            while (done < threads.size()) {
                if (ended.wait_for(lock, std::chrono::milliseconds(50), [&] { return done == threads.size(); })) break;
                lock.unlock();
                cancel_seen();
                lock.lock();
            }
        }
        for (auto& thread : threads) thread.join();
        return started;
    }

    Status load_pages() {
        const std::string load = page_load_expression(spec);
        std::vector<std::optional<Status>> results(session.pages.size());
        std::vector<std::function<void()>> bodies;
        for (std::size_t i = 0; i < session.pages.size(); ++i)
            bodies.emplace_back([&, i] {
                try {
                    results[i] = wait_page_ready_thread(session.pages[i], page_url, load, viewport_w, viewport_h);
                } catch (...) {
                    results[i].reset();
                }
            });
        if (!run_on_threads(bodies)) return fail(AppError::tool("motion: page thread crashed"));
        // A cancel is the render's outcome, whatever the pages answered meanwhile.
        if (cancelled.load()) return fail(AppError::cancelled());
        for (auto& result : results) {
            if (!result) return fail(AppError::tool("motion: page thread crashed"));
            TRY(*result);
        }
        return {};
    }

    // The page's grain answer, null when it has none; asked on the first page's own thread like
    // the load, so that a page that hangs does not hold off the cancel test.
    Status query_grain() {
        Result<json> grain = json();
        const bool ran =
            run_on_threads({[&] { grain = evaluate_script(session.pages.front(), page_grain_expression, false); }});
        if (cancelled.load()) return fail(AppError::cancelled());
        grain_data = ran && grain ? *grain : json();
        return {};
    }

    Result<std::vector<fs::path>> capture(const std::vector<std::uint64_t>& capture_list) {
        const std::string blank = TRY(blank_overlay_png(out_w, out_h));
        const std::size_t pages = session.pages.size();
        FrameChannel channel(3 * pages);
        CaptureWork work;
        work.frames = capture_list;
        work.channel = &channel;
        work.scale = scale;
        work.fps = fps;
        work.width = viewport_w;
        work.height = viewport_h;
        work.jpeg_enabled = html_jpeg_enabled();

        std::vector<std::thread> workers;
        std::atomic<std::size_t> workers_done{0};
        Status spawn = {};
        for (std::size_t i = 0; i < pages; ++i) {
            channel.add_sender();
            try {
                workers.emplace_back([&, i] {
                    seek_and_capture_thread(session.pages[i], work);
                    workers_done.fetch_add(1);
                    channel.sender_done();
                });
            } catch (const std::system_error&) {
                channel.sender_done();
                workers_done.fetch_add(1);
                work.stop.store(true);
                spawn = fail(AppError::tool("motion: page thread crashed"));
                break;
            }
        }

        PageFrameEncoder encoder(ffmpeg, output, fps);
        std::map<std::uint64_t, CapturedFrame> pending;
        std::size_t next_capture = 0;
        auto loop = [&]() -> Status {
            TRY(spawn);
            for (std::uint64_t i = 0; i < frames; ++i) {
                if (cancel_seen()) return fail(AppError::cancelled());
                if (next_capture >= capture_list.size() || capture_list[next_capture] != i) {
                    TRY(encode_page_frames(encoder, false, blank));
                } else {
                    ++next_capture;
                    auto found = pending.find(i);
                    while (found == pending.end()) {
                        if (cancel_seen()) return fail(AppError::cancelled());
                        auto frame = channel.receive(std::chrono::milliseconds(100));
                        // Every worker has ended and the channel is drained: the frame never comes.
                        if (!frame && workers_done.load() == workers.size()) {
                            frame = channel.receive({});
                            if (!frame) {
                                std::lock_guard lock(work.first_error_mutex);
                                if (work.first_error) return fail(*work.first_error);
                                return fail(AppError::tool(fmt::format("motion: frame {} missing", i)));
                            }
                        }
                        if (frame) {
                            const std::uint64_t number = frame->frame;
                            pending.insert_or_assign(number, std::move(*frame));
                            found = pending.find(i);
                        }
                    }
                    CapturedFrame frame = std::move(found->second);
                    pending.erase(found);
                    TRY(encode_page_frames(encoder, frame.jpeg, frame.image));
                    ++rendered;
                    if (frame.jpeg) ++jpegs;
                }
                if (i % 10 == 0 && progress) progress(static_cast<double>(i) / static_cast<double>(frames));
            }
            return {};
        };
        Status looped = loop();
        work.stop.store(true);
        pending.clear();
        channel.close_receiver();
        for (auto& worker : workers) worker.join();
        TRY(looped);
        TRY(finish_page_frames(encoder));
        std::vector<fs::path> parts = std::move(encoder.parts);
        encoder.parts.clear();
        if (parts.empty()) return fail(AppError::tool("motion: overlay has no frames"));
        return parts;
    }
};

}  // namespace

Result<std::optional<HtmlOverlay>> render_html_overlay(
    const fs::path& ffmpeg, const timeline::Timeline& timeline, const timeline::Scene& scene, std::uint32_t width,
    std::uint32_t height, std::uint32_t fps, std::uint64_t frames, const fs::path& render_dir,
    const std::function<bool()>& is_cancelled, const std::function<void(double)>& progress, unsigned side_by_side) {
    if (!has_component(scene)) return std::nullopt;
    const auto library = find_motion_library();
    if (!library) return fail(library_missing_error());
    if (fps == 0) return fail(AppError::invalid("Motion overlay: the frame rate must be at least 1."));
    const fs::path overlay_dir = render_dir / "html";

    TRY(generate_depth_maps(scene, *library, render_dir, overlay_dir, is_cancelled));
    timeline::Scene copy = scene;
    const auto roots = motion_page_allowed_roots();
    annotate_depth_props(copy.graphics, roots);

    std::error_code ec;
    fs::create_directories(overlay_dir, ec);
    if (ec) return fail(AppError::io(ec));
    const double duration = static_cast<double>(frames) / fps;

    const json bg = analyse_background(copy, ffmpeg, overlay_dir, duration);
    const json footage = prepare_shot_frames(copy, ffmpeg, overlay_dir, fps, duration);
    json spec = overlay_page_spec(timeline.theme, copy, width, height, fps, frames, bg, footage,
                                  [](std::string_view name) { return component_layout_hint(name); });

    double largest_scale = 0;
    for (const auto& graphic : copy.graphics)
        if (const auto* component = std::get_if<timeline::GraphicKindComponent>(&graphic.kind))
            largest_scale = std::max(largest_scale, component_render_scale(component->name).value_or(1.0));
    bool reduced = false;
    std::uint32_t reduced_w = 0, reduced_h = 0;
    if (largest_scale > 0 && largest_scale < 0.999) {
        const std::uint64_t w = 2 * clamp_u32(std::round(largest_scale * 1080 * 0.5));
        const std::uint64_t h =
            2 * clamp_u32(std::round(static_cast<double>(w) * height / std::max<std::uint32_t>(width, 1) * 0.5));
        if (w < width && h < height) {
            reduced = true;
            reduced_w = static_cast<std::uint32_t>(w);
            reduced_h = static_cast<std::uint32_t>(h);
            spec["width"] = reduced_w;
            spec["height"] = reduced_h;
        }
    }

    const std::string key = overlay_cache_key(width, height, fps, frames, spec, motion_library_fingerprint());
    const fs::path list = overlay_dir / (key + ".parts");
    if (auto cached = read_overlay_parts_list(list)) return cached;
    if (frames == 0) return fail(AppError::tool("motion: overlay has no frames"));

    // The parts list is written under a name of its own and moved over the list, so that no
    // reader finds half of it.
    auto keep = [&list](const HtmlOverlay& overlay) -> Status {
        fs::path temporary = list;
        temporary.replace_extension("parts.tmp");
        return write_by_rename(list, temporary, overlay_parts_list_text(overlay));
    };

    const HeldCaptureSession held = TRY(hold_capture_session(is_cancelled));
    if (const auto seam = overlay_capture_seam()) {
        HtmlOverlay overlay;
        overlay.parts = TRY(seam(scene.id, held.index, overlay_dir, is_cancelled));
        TRY(keep(overlay));
        return overlay;
    }
    auto& shared = capture_session(held.index);
    const unsigned pages = html_capture_pages(live_page_count(shared.session), std::min(side_by_side, held.allowed));
    BrowserSession* session =
        TRY(shared_session_with_pages(shared.session, capture_profile(render_dir, held.index), pages, is_cancelled));
    // The session outlives this render; what its pages may read is this render's.
    const auto page_roots = shared_session_roots(*library, overlay_dir);
    for (auto& page : session->pages) page.file_roots = page_roots;

    PageRender page_render{.ffmpeg = ffmpeg,
                           .session = *session,
                           .spec = spec,
                           .page_url = page_file_url(*library / "runtime.html"),
                           .fps = fps,
                           .frames = frames,
                           .output = overlay_dir / key,
                           .is_cancelled = is_cancelled,
                           .progress = progress};
    if (reduced) {
        page_render.viewport_w = reduced_w;
        page_render.viewport_h = reduced_h;
        page_render.scale = 1.0;
        page_render.out_w = reduced_w;
        page_render.out_h = reduced_h;
    } else {
        // The page at the size its components were laid out for, captured whole at the output's width.
        const OverlayPageSize page = overlay_page_size(width, height);
        page_render.viewport_w = page.width;
        page_render.viewport_h = page.height;
        page_render.scale = static_cast<double>(width) / page.width;
        page_render.out_w = width;
        page_render.out_h = height;
    }

    const auto started = std::chrono::steady_clock::now();
    page_render.lend_give_up(true);
    // The frames on which an element of the page is on screen are captured; the others are
    // transparent, and the scene graph lays only the runs of captured frames over its picture.
    std::vector<std::uint64_t> capture_list;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> shown;
    for (std::uint64_t i = 0; i < frames; ++i) {
        if (!spec_element_active_at(spec, static_cast<double>(i) / fps)) continue;
        capture_list.push_back(i);
        if (!shown.empty() && shown.back().second == i)
            shown.back().second = i + 1;
        else
            shown.emplace_back(i, i + 1);
    }
    auto rendered = [&]() -> Result<std::vector<fs::path>> {
        TRY(page_render.load_pages());
        TRY(page_render.query_grain());
        auto parts = page_render.capture(capture_list);
        if (reduced)
            for (auto& page : session->pages) (void)set_page_viewport(page, 1080, 1920);
        return parts;
    }();
    page_render.lend_give_up(false);
    if (!rendered) {
        if (rendered.error().kind() == ErrorKind::Cancelled || !browser_alive(*session)) {
            close_browser_session(*session);
            shared.session.reset();
        }
        return fail(rendered.error());
    }

    HtmlOverlay overlay;
    overlay.parts = std::move(*rendered);
    overlay.upscale = reduced;
    overlay.shown = std::move(shown);
    overlay.grain = overlay_grain(spec, page_render.grain_data);
    TRY(keep(overlay));

    const double elapsed = seconds_since(started);
    std::string details = fmt::format("{} rendered, {} JPEG, {} parts, {} pages", page_render.rendered,
                                      page_render.jpegs, overlay.parts.size(), pages);
    if (reduced) details += internal_size_suffix(reduced_w, reduced_h);
    if (overlay.grain) details += fmt::format(", FFmpeg grain {}", overlay.grain->strength);
    log::info(html_log_target, "motion HTML overlay {}: {} frames ({}) in {:.1f} s ({:.1f} fps)", scene.id, frames,
              details, elapsed, static_cast<double>(frames) / std::max(elapsed, 0.001));
    if (progress) progress(1.0);
    return overlay;
}

}  // namespace qb::motion
