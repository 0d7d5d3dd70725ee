// The scenes of a render, strictly one after another on the job's thread, and the one scoped
// thread that captures the component overlays of coming scenes while ffmpeg encodes the
// current ones. The two meet only at a hand-over without capacity, so the thread is never more
// than one listed scene ahead of the loop.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "render/render.hpp"

namespace qb::render {

namespace fs = std::filesystem;

namespace {

// How long the loop waits for one hand-over before it looks at the cancel check again, and how
// long the thread sleeps between offers while the loop is busy.
constexpr auto handover_poll = std::chrono::milliseconds(200);
constexpr auto offer_pause = std::chrono::milliseconds(50);

// A channel of scene indices without capacity: an offer succeeds only while the receiver waits.
class Handover {
public:
    enum class Offer { taken, busy, gone };
    enum class Take { index, timeout, closed };

    Offer offer(std::size_t index) {
        std::lock_guard lock(mutex_);
        if (receiver_gone_) return Offer::gone;
        if (!receiver_waiting_ || value_) return Offer::busy;
        value_ = index;
        changed_.notify_all();
        return Offer::taken;
    }

    Take take_for(std::chrono::milliseconds limit, std::size_t& out) {
        std::unique_lock lock(mutex_);
        receiver_waiting_ = true;
        changed_.wait_for(lock, limit, [&] { return value_.has_value() || sender_gone_; });
        receiver_waiting_ = false;
        if (value_) {
            out = *value_;
            value_.reset();
            return Take::index;
        }
        return sender_gone_ ? Take::closed : Take::timeout;
    }

    void close_sender() {
        std::lock_guard lock(mutex_);
        sender_gone_ = true;
        changed_.notify_all();
    }

    void close_receiver() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        value_.reset();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::size_t> value_;
    bool receiver_waiting_ = false;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The body of the pre-render thread: each listed scene's overlay captured, then handed over.
void render_worker_thread(const std::vector<std::size_t>& prerender, const std::atomic<bool>& stop, Handover& channel,
                          const fs::path& ffmpeg, const timeline::Timeline& timeline, const FramePlan& plan,
                          const fs::path& render_dir) {
    struct CloseOnExit {
        Handover& channel;
        ~CloseOnExit() { channel.close_sender(); }
    } closer{channel};
    const auto slot = overlay_slots().html_overlay;
    const CancelCheck stopped = [&stop] { return stop.load(); };
    for (std::size_t b : prerender) {
        if (stop.load()) return;
        const auto started = std::chrono::steady_clock::now();
        bool ok = false;
        if (slot) {
            // The result is dropped: the overlay renderer keeps it in its cache, where the
            // loop's own request finds it.
            auto made = slot(ffmpeg, timeline, timeline.scenes.at(b), plan.out_width, plan.out_height, plan.fps,
                             plan.frames.at(b), render_dir, stopped, nullptr);
            ok = static_cast<bool>(made);
        }
        log::info(render_log_target, "motion overlay {} pre-rendered in {:.1f} s ({})", timeline.scenes.at(b).id,
                  seconds_since(started), ok ? "ok" : "error");
        while (true) {
            const auto offered = channel.offer(b);
            if (offered == Handover::Offer::taken) break;
            if (offered == Handover::Offer::gone || stop.load()) return;
            std::this_thread::sleep_for(offer_pause);
        }
    }
}

}  // namespace

std::pair<bool, double> available_memory_from(std::string_view meminfo) {
    std::string_view rest = meminfo;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.starts_with("MemAvailable:")) continue;
        line.remove_prefix(13);
        line = base::trim(line);
        std::uint64_t kib = 0;
        std::size_t k = 0;
        for (; k < line.size() && line[k] >= '0' && line[k] <= '9'; ++k) kib = kib * 10 + (line[k] - '0');
        if (k == 0 || kib == 0) return {false, 0.0};
        return {true, static_cast<double>(kib) * 1024.0 / 1073741824.0};
    }
    return {false, 0.0};
}

std::pair<bool, double> available_memory() {
    auto text = base::read_file("/proc/meminfo");
    if (!text) return {false, 0.0};
    return available_memory_from(*text);
}

Result<SceneLoopResult> render_scene_loop(const SceneLoopInputs& in, ProgressUnits& units) {
    const auto& scenes = in.timeline.scenes;
    const auto& cb = in.callbacks;
    auto cancelled = [&] { return cb.is_cancelled && cb.is_cancelled(); };
    Handover channel;
    std::atomic<bool> stop{false};
    std::optional<std::jthread> worker;
    if (in.parallel)
        worker.emplace(
            [&] { render_worker_thread(in.prerender, stop, channel, in.ffmpeg, in.timeline, in.plan, in.render_dir); });
    else
        channel.close_sender();
    // Whichever way the loop ends, the thread is told to stop and joined before it returns.
    struct JoinOnExit {
        std::atomic<bool>& stop;
        Handover& channel;
        std::optional<std::jthread>& worker;
        ~JoinOnExit() {
            stop.store(true);
            channel.close_receiver();
            if (worker) worker->join();
        }
    } joiner{stop, channel, worker};

    const std::set<std::size_t> listed(in.prerender.begin(), in.prerender.end());
    std::set<std::size_t> handed_over;
    SceneLoopResult out;
    const CancelCheck cancel_check = cancelled;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        if (cancelled()) return fail(AppError::cancelled());
        const std::string label =
            fmt::format("Scene {}/{} \u2013 {}", i + 1, scenes.size(), in.needs_render.at(i) ? "render" : "from cache");
        if (cb.progress) cb.progress(units.done / units.total, label);
        if (in.parallel && listed.count(i)) {
            while (!handed_over.count(i)) {
                if (cancelled()) return fail(AppError::cancelled());
                std::size_t index = 0;
                const auto got = channel.take_for(handover_poll, index);
                if (got == Handover::Take::index) handed_over.insert(index);
                if (got == Handover::Take::closed) break;
            }
        }
        const double scene_units = in.needs_render.at(i) ? 2.0 * in.plan.durations.at(i) : 0.0;
        const auto started = std::chrono::steady_clock::now();
        std::function<void(double)> progress = [&](double f) {
            if (cb.progress) cb.progress((units.done + f * scene_units) / units.total, label);
        };
        auto segment = TRY(render_scene_segment(in.ffmpeg, in.timeline, i, in.plan, in.options, in.sources,
                                                in.render_dir, in.work_dir, progress, cancel_check));
        units.done += scene_units;
        if (segment.rendered) {
            if (cb.log) cb.log(fmt::format("Scene {} rendered ({:.1f} s)", scenes[i].id, seconds_since(started)));
            out.scenes_rendered.push_back(scenes[i].id);
        } else {
            out.scenes_cached.push_back(scenes[i].id);
        }
        out.segments.push_back(segment.path);
    }
    return out;
}

}  // namespace qb::render
