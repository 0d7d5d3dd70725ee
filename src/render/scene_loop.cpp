// The scenes of a render: checked against the cache and their HTML overlays captured one after
// another on the job's thread; their natively drawn overlays, graphs and encodes made side by
// side with the transition clips and the audio mix on threads of the render's own, as many at
// once as the encode slots allow. Scoped pre-render threads, one per overlay the browsers may
// capture at once, capture the component overlays of coming scenes side by side; they meet the
// loop only at a hand-over without capacity, so each is never more than one listed scene ahead of
// it. While the loop waits there, the later scenes that need no capture, and those whose capture
// is already handed over, go ahead into the encodes.
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "motion/html_overlay.hpp"
#include "platform/memory.hpp"
#include "platform/platform.hpp"
#include "render/render.hpp"
#include "system/system.hpp"

namespace qb::render {

namespace fs = std::filesystem;

namespace {

// How long the loop waits for one hand-over or for an encode to end before it looks at the
// cancel check and the progress again, and how long the thread sleeps between offers while the
// loop is busy.
constexpr auto handover_poll = std::chrono::milliseconds(50);
constexpr auto pump_poll = std::chrono::milliseconds(50);
constexpr auto offer_pause = std::chrono::milliseconds(50);

// The memory one encode of a 1080 x 1920 picture takes (its filter graph, x264 with its
// lookahead and frame threads), scaled by the picture's size; and what is left to the rest of the
// system.
constexpr double encode_gib_full_hd_portrait = 0.5;
constexpr double encode_gib_floor = 0.1;
constexpr double memory_reserve_gib = 1.0;
constexpr std::size_t max_concurrent_encodes = 6;

// A channel of scene indices without capacity: an offer succeeds only while the receiver waits.
// It closes for the receiver once each of its senders has closed.
class Handover {
public:
    explicit Handover(std::size_t senders = 1) : senders_(std::max<std::size_t>(senders, 1)) {}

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
        changed_.wait_for(lock, limit, [&] { return value_.has_value() || senders_ == 0; });
        receiver_waiting_ = false;
        if (value_) {
            out = *value_;
            value_.reset();
            return Take::index;
        }
        return senders_ == 0 ? Take::closed : Take::timeout;
    }

    void close_sender() {
        std::lock_guard lock(mutex_);
        if (senders_ > 0) --senders_;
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
    std::size_t senders_;
    bool receiver_gone_ = false;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The body of a pre-render thread: the next listed scene not yet taken by another one captured,
// then handed over, until none is left.
void render_worker_thread(const std::vector<std::size_t>& prerender, std::size_t threads,
                          std::atomic<std::size_t>& taken, const std::atomic<bool>& stop, Handover& channel,
                          const fs::path& ffmpeg, const timeline::Timeline& timeline, const FramePlan& plan,
                          const fs::path& render_dir) {
    struct CloseOnExit {
        Handover& channel;
        ~CloseOnExit() { channel.close_sender(); }
    } closer{channel};
    const CancelCheck stopped = [&stop] { return stop.load(); };
    const auto side_by_side = static_cast<unsigned>(threads);
    for (;;) {
        if (stop.load()) return;
        const std::size_t k = taken.fetch_add(1);
        if (k >= prerender.size()) return;
        const std::size_t b = prerender[k];
        const auto started = std::chrono::steady_clock::now();
        // The result is dropped: the overlay renderer keeps it in its cache, where the loop's
        // own request finds it.
        const bool ok = static_cast<bool>(
            motion::render_html_overlay(ffmpeg, timeline, timeline.scenes.at(b), plan.out_width, plan.out_height,
                                        plan.fps, plan.frames.at(b), render_dir, stopped, {}, side_by_side));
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

std::size_t usable_cores() { return static_cast<std::size_t>(system::usable_threads()); }

EncodeSlots encode_slots(std::size_t cores, std::pair<bool, double> memory, std::uint32_t width, std::uint32_t height,
                         std::optional<std::size_t> cap) {
    cores = std::max<std::size_t>(cores, 1);
    std::size_t encodes = std::min(cores, max_concurrent_encodes);
    if (memory.first) {
        const double pixels = static_cast<double>(width) * static_cast<double>(height);
        const double per_encode = std::max(encode_gib_full_hd_portrait * pixels / (1080.0 * 1920.0), encode_gib_floor);
        const double spare = memory.second - memory_reserve_gib;
        const auto fits = spare > 0 ? static_cast<std::size_t>(spare / per_encode) : std::size_t{0};
        encodes = std::min(encodes, fits);
    }
    if (cap) encodes = std::min(encodes, *cap);
    encodes = std::max<std::size_t>(encodes, 1);
    EncodeSlots slots;
    slots.encodes = encodes;
    slots.cores = cores;
    slots.filter_threads = segment_filter_threads(slots, encodes);
    return slots;
}

std::size_t segment_filter_threads(const EncodeSlots& slots, std::size_t alongside) {
    alongside = std::min(alongside, slots.encodes);
    if (alongside <= 1) return 0;
    return std::max<std::size_t>(slots.cores / alongside, 1);
}

EncodeSlots render_encode_slots(const FramePlan& plan) {
    std::optional<std::size_t> cap;
    if (const char* value = std::getenv(render_encodes_variable); value != nullptr && *value != '\0') {
        const std::string_view text(value);
        std::size_t n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec == std::errc() && end == text.data() + text.size() && n >= 1) cap = n;
    }
    return encode_slots(usable_cores(), platform::available_memory(), plan.out_width, plan.out_height, cap);
}

namespace {

// One encode of the loop on a thread of its own: a scene's segment, a boundary's transition clip
// or the audio mix.
struct EncodeTask {
    enum class Kind { segment, transition, mix };
    Kind kind = Kind::segment;
    std::size_t index = 0;  // the scene, or the boundary
    double units = 0.0;     // its share of the progress
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::atomic<double> fraction{0.0};
    std::atomic<bool> ended{false};
    // Written by the task's thread before `ended`, read by the loop after it.
    std::optional<fs::path> path;
    bool rendered = false;
    std::thread thread;

    void report(double f) {
        // ffmpeg's own reports may step back; the share shown never does.
        double seen = fraction.load();
        while (f > seen && !fraction.compare_exchange_weak(seen, f)) {
        }
    }
};

// What the loop and its encode threads share: the stop flag, the first error and the job-log
// lines the threads leave for the loop to write.
class LoopState {
public:
    std::atomic<bool> stop{false};

    // Keeps the first error of the render and stops every other encode.
    void record_failure(AppError error) {
        {
            std::lock_guard lock(mutex_);
            if (!first_error_) first_error_ = std::move(error);
        }
        stop.store(true);
        changed_.notify_all();
    }
    // An encode's outcome: an error counts unless it is the cancellation the stop flag caused.
    void record_outcome(const Status& outcome) {
        if (!outcome && !(outcome.error().kind() == ErrorKind::Cancelled && stop.load()))
            record_failure(outcome.error());
    }
    std::optional<AppError> first_error() {
        std::lock_guard lock(mutex_);
        return first_error_;
    }
    void push_log(std::string_view line) {
        std::lock_guard lock(mutex_);
        log_lines_.emplace_back(line);
    }
    std::deque<std::string> take_log() {
        std::lock_guard lock(mutex_);
        return std::exchange(log_lines_, {});
    }
    void notify() { changed_.notify_all(); }
    void wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit);
    }

    // One of the `limit` encodes that may run at once, taken before an ffmpeg starts and given back
    // when it ends; false once the render stops. The turns are the render's, when it shares them.
    bool take_encode_turn(std::size_t limit) { return turns_->take(limit, stop); }
    // The same without waiting: false when none is free now or the render stops.
    bool try_take_encode_turn(std::size_t limit) { return turns_->try_take(limit, stop); }
    void give_encode_turn() { turns_->give(); }
    void share_turns(EncodeTurns* turns) {
        if (turns) turns_ = turns;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    EncodeTurns own_turns_;
    EncodeTurns* turns_ = &own_turns_;
    std::optional<AppError> first_error_;
    std::deque<std::string> log_lines_;
};

// An encode turn held for the length of a scope.
class EncodeTurn {
public:
    EncodeTurn(LoopState& state, std::size_t limit) : state_(state), held_(state.take_encode_turn(limit)) {}
    ~EncodeTurn() {
        if (held_) state_.give_encode_turn();
    }
    EncodeTurn(const EncodeTurn&) = delete;
    EncodeTurn& operator=(const EncodeTurn&) = delete;
    explicit operator bool() const { return held_; }

private:
    LoopState& state_;
    bool held_;
};

}  // namespace

Result<SceneLoopResult> render_scene_loop(const SceneLoopInputs& in, ProgressUnits& units) {
    const auto& scenes = in.timeline.scenes;
    const auto& cb = in.callbacks;
    const std::size_t n = scenes.size();
    const std::size_t slots = std::max<std::size_t>(in.slots.encodes, 1);
    LoopState state;
    state.share_turns(in.turns);
    // As many pre-render threads as overlays may be captured at once: while one scene's capture
    // waits for its pages or its hand-over, the next one's browser already draws.
    const std::size_t capture_threads =
        in.parallel ? std::clamp<std::size_t>(motion::html_capture_sessions(), 1, in.prerender.size()) : 1;
    Handover channel(capture_threads);
    std::atomic<bool> prerender_stop{false};
    std::atomic<std::size_t> prerender_taken{0};
    std::vector<std::jthread> workers;
    if (in.parallel)
        for (std::size_t k = 0; k < capture_threads; ++k)
            workers.emplace_back([&, flag = platform::thread_cancel_flag()] {
                const platform::ThreadCancelScope cancel_scope(flag);
                render_worker_thread(in.prerender, capture_threads, prerender_taken, prerender_stop, channel, in.ffmpeg,
                                     in.timeline, in.plan, in.render_dir);
            });
    else
        channel.close_sender();

    std::list<std::unique_ptr<EncodeTask>> running;
    // What the encode threads are handed; it outlives them.
    const CancelCheck task_cancel = [&state] { return state.stop.load(); };
    // The turns the later pieces of a long scene take while encodes are free.
    const PieceTurns piece_turns{[&state, slots] { return state.try_take_encode_turn(slots); },
                                 [&state] { state.give_encode_turn(); }};
    // Whichever way the loop ends, every encode is told to stop and joined, and so are the
    // pre-render threads, before it returns.
    struct JoinOnExit {
        LoopState& state;
        std::atomic<bool>& prerender_stop;
        Handover& channel;
        std::vector<std::jthread>& workers;
        std::list<std::unique_ptr<EncodeTask>>& running;
        ~JoinOnExit() {
            state.stop.store(true);
            for (auto& task : running)
                if (task->thread.joinable()) task->thread.join();
            prerender_stop.store(true);
            channel.close_receiver();
            for (auto& worker : workers) worker.join();
        }
    } joiner{state, prerender_stop, channel, workers, running};

    // The job's cancel check, asked on this thread only; the encode threads see the stop flag.
    auto cancelled = [&] {
        if (state.stop.load()) return true;
        if (cb.is_cancelled && cb.is_cancelled()) {
            state.record_failure(AppError::cancelled());
            return true;
        }
        return false;
    };
    const CancelCheck loop_cancel = cancelled;

    SceneLoopResult out;
    out.segments.resize(n);
    out.clips.resize(n);
    std::vector<bool> segment_ready(n, false);
    std::vector<bool> rendered(n, false);
    std::vector<bool> clip_started(n, false);
    std::size_t segments_left = n;
    bool mix_done = !in.mix;

    std::string label;
    double shown = 0.0;
    auto report = [&](double fraction) {
        // Encodes end in any order; the fraction shown only ever grows.
        shown = std::max(shown, std::min(fraction, 1.0));
        if (cb.progress) cb.progress(shown, label);
    };
    auto in_flight = [&] {
        double sum = 0.0;
        for (const auto& task : running) sum += task->fraction.load() * task->units;
        return sum;
    };

    // The job's cancel flag of this thread goes with the work to the encode threads: a child or a
    // request of theirs that takes no stop check of its own (a loudness measurement of the mix,
    // say) is then ended by the cancel as it would be here, instead of holding up the join.
    const auto* job_cancel_flag = platform::thread_cancel_flag();
    auto launch = [&](std::unique_ptr<EncodeTask> task, auto body) {
        EncodeTask* t = task.get();
        running.push_back(std::move(task));
        t->thread = std::thread([t, &state, job_cancel_flag, body = std::move(body)]() mutable {
            const platform::ThreadCancelScope cancel_scope(job_cancel_flag);
            state.record_outcome(body(*t));
            t->ended.store(true);
            state.notify();
        });
    };
    auto start_transition = [&](std::size_t k) {
        clip_started[k] = true;
        auto task = std::make_unique<EncodeTask>();
        task->kind = EncodeTask::Kind::transition;
        task->index = k;
        // A copy: the loop fills in later segments while the clip is encoded.
        launch(std::move(task), [&in, &task_cancel, &state, slots, segments = out.segments](EncodeTask& t) -> Status {
            const EncodeTurn turn(state, slots);
            if (!turn) return fail(AppError::cancelled());
            t.path = TRY(render_transitions(in.ffmpeg, in.timeline, t.index, in.plan, in.options.fast, segments,
                                            in.render_dir, in.work_dir, task_cancel));
            log::info(render_log_target, "render: transition into scene {} in {:.2f} s", t.index + 1,
                      seconds_since(t.started));
            return {};
        });
    };
    // The boundaries whose two segments are there, in order, while an encode slot is free.
    auto start_ready_transitions = [&] {
        if (!in.transitions) return;
        for (std::size_t k = 1; k < n && running.size() < slots; ++k)
            if (in.plan.overlaps[k] != 0 && !clip_started[k] && segment_ready[k - 1] && segment_ready[k])
                start_transition(k);
    };
    auto segment_done = [&](std::size_t i, const fs::path& path) {
        out.segments[i] = path;
        segment_ready[i] = true;
        --segments_left;
        if (in.picture_ready) in.picture_ready(i, false, path);
    };

    // Takes in the encodes that ended, writes the lines their threads left, looks at the cancel
    // check and reports the progress; with `wait`, first waits a little for an encode to end.
    auto pump = [&](bool wait, bool segment_waiting) {
        if (wait) state.wait_for(pump_poll);
        for (auto it = running.begin(); it != running.end();) {
            EncodeTask& task = **it;
            if (!task.ended.load()) {
                ++it;
                continue;
            }
            task.thread.join();
            if (task.path && !state.stop.load()) {
                units.done += task.units;
                if (task.kind == EncodeTask::Kind::segment) {
                    if (task.rendered && cb.log)
                        cb.log(fmt::format("Scene {} rendered ({:.1f} s)", scenes[task.index].id,
                                           seconds_since(task.started)));
                    rendered[task.index] = task.rendered;
                    segment_done(task.index, *task.path);
                } else if (task.kind == EncodeTask::Kind::transition) {
                    out.clips[task.index] = *task.path;
                    if (in.picture_ready) in.picture_ready(task.index, true, *task.path);
                } else {
                    out.mixed = *task.path;
                    mix_done = true;
                }
            }
            it = running.erase(it);
        }
        for (const auto& line : state.take_log())
            if (cb.log) cb.log(line);
        (void)cancelled();
        if (!state.stop.load()) {
            if (!segment_waiting) start_ready_transitions();
            report((units.done + in_flight()) / units.total);
        }
    };

    // The mix needs no segment: it starts first and runs beside them.
    if (in.mix) {
        auto task = std::make_unique<EncodeTask>();
        task->kind = EncodeTask::Kind::mix;
        task->units = in.mix_units;
        launch(std::move(task), [&in, &task_cancel, &state, slots](EncodeTask& t) -> Status {
            const EncodeTurn turn(state, slots);
            if (!turn) return fail(AppError::cancelled());
            const std::function<void(double)> progress = [&t](double f) { t.report(f); };
            const std::function<void(std::string_view)> log = [&state](std::string_view line) { state.push_log(line); };
            t.path = TRY(in.mix(task_cancel, progress, log));
            log::info(render_log_target, "render: audio mix in {:.2f} s", seconds_since(t.started));
            return {};
        });
    }

    const std::set<std::size_t> listed(in.prerender.begin(), in.prerender.end());
    std::set<std::size_t> handed_over;
    bool captures_over = !in.parallel;
    std::vector<bool> started(n, false);
    std::vector<bool> cached(n, false);
    // Prepares scene i and hands its overlays, graph and encode to a thread of their own; false
    // once the render stops.
    auto start_scene = [&](std::size_t i) -> bool {
        started[i] = true;
        label = fmt::format("Scene {}/{} \u2013 {}", i + 1, n, in.needs_render.at(i) ? "render" : "from cache");
        report((units.done + in_flight()) / units.total);
        const double scene_units = in.needs_render.at(i) ? 2.0 * in.plan.durations.at(i) : 0.0;
        const auto started_at = std::chrono::steady_clock::now();
        // The preparation (the overlays above all) reports on this thread; its share is not yet
        // counted in the units done, so it is shown on top of them.
        double preparing = 0.0;
        const std::function<void(double)> prepare_progress = [&](double f) {
            preparing = std::max(preparing, f);
            report((units.done + in_flight() + preparing * scene_units) / units.total);
        };
        auto prepared = prepare_scene_segment(in.ffmpeg, in.timeline, i, in.plan, in.options, in.render_dir,
                                              prepare_progress, loop_cancel);
        if (!prepared) {
            state.record_outcome(Status(fail(prepared.error())));
            return false;
        }
        if (prepared->cached) {
            cached[i] = true;
            segment_done(i, prepared->final_path);
            pump(false, false);
            return true;
        }
        // One scene more than the encodes may be under way: it draws its overlays while the others
        // encode, and its encode waits for a turn.
        while (running.size() >= slots + 1 && !state.stop.load()) pump(true, true);
        if (state.stop.load()) return false;
        auto task = std::make_unique<EncodeTask>();
        task->index = i;
        task->units = scene_units;
        task->started = started_at;
        // Whatever the preparation showed stays shown until the encode passes it.
        task->fraction.store(preparing);
        // Fewer scenes left to encode than slots (a re-render of one changed scene, the last
        // scenes of a render) leave their cores to this encode's filter graph.
        std::size_t alongside = 1;
        for (const auto& other : running)
            if (other->kind == EncodeTask::Kind::segment) ++alongside;
        for (std::size_t j = 0; j < n; ++j)
            if (!started[j] && in.needs_render.at(j)) ++alongside;
        const std::size_t filter_threads = segment_filter_threads(in.slots, alongside);
        // A long scene is cut into pieces whatever runs beside it: the pieces after its first take
        // the encodes the other scenes leave free, and it does not encode alone at the end.
        prepared->pieces_wanted = use_qsv_for_segment(in.options) ? 1 : slots;
        const std::size_t piece_threads = segment_filter_threads(in.slots, alongside + prepared->pieces_wanted - 1);
        // The natively drawn overlay and the graph are made on the encode's own thread, so that
        // the next scenes are prepared and the earlier ones encoded while they are drawn.
        launch(std::move(task),
               [&in, &task_cancel, &state, &piece_turns, slots, filter_threads, piece_threads,
                job = std::move(*prepared)](EncodeTask& t) mutable -> Status {
                   const auto drawing = std::chrono::steady_clock::now();
                   TRY(prepare_segment_graph(in.ffmpeg, in.timeline, in.plan, in.sources, in.render_dir, in.work_dir,
                                             job, task_cancel));
                   const auto drawn = std::chrono::steady_clock::now();
                   const EncodeTurn turn(state, slots);
                   if (!turn) return fail(AppError::cancelled());
                   const auto encoding = std::chrono::steady_clock::now();
                   const std::function<void(double)> progress = [&t](double f) { t.report(f); };
                   auto made = TRY(encode_scene_segment(in.ffmpeg, job, in.plan, in.options, in.work_dir,
                                                        job.pieces.empty() ? filter_threads : piece_threads, progress,
                                                        task_cancel, &piece_turns));
                   // Where a scene's time goes: its HTML overlay and the wait for its thread, its other
                   // overlays and its graph, the wait for an encode turn, its encode.
                   log::info(render_log_target,
                             "render: scene {} began its thread {:.2f} s after its preparation, made its overlays and "
                             "graph in {:.2f} s, waited {:.2f} s for a free encode and encoded in {:.2f} s",
                             in.timeline.scenes.at(t.index).id,
                             std::chrono::duration<double>(drawing - t.started).count(),
                             std::chrono::duration<double>(drawn - drawing).count(),
                             std::chrono::duration<double>(encoding - drawn).count(), seconds_since(encoding));
                   t.path = made.path;
                   t.rendered = made.rendered;
                   return {};
               });
        pump(false, false);
        return true;
    };

    // The scenes in order, except that while the pre-render threads still capture the overlay of
    // the scene next in turn, a later scene that waits for no capture (none listed, or its capture
    // handed over) goes ahead, as long as it finds a place among the encodes: its cores are not
    // left idle behind the browser.
    std::size_t next = 0;
    while (next < n && !cancelled()) {
        if (started[next]) {
            ++next;
            continue;
        }
        const std::size_t i = next;
        if (!captures_over && listed.count(i) && !handed_over.count(i)) {
            std::optional<std::size_t> ahead;
            if (running.size() < slots + 1)
                for (std::size_t j = i + 1; j < n && !ahead; ++j)
                    if (!started[j] && (!listed.count(j) || handed_over.count(j))) ahead = j;
            if (ahead) {
                if (!start_scene(*ahead)) break;
                continue;
            }
            std::size_t index = 0;
            const auto got = channel.take_for(handover_poll, index);
            if (got == Handover::Take::index) handed_over.insert(index);
            // Without the threads, the loop captures the rest itself.
            if (got == Handover::Take::closed) captures_over = true;
            pump(false, false);
            continue;
        }
        if (!start_scene(i)) break;
    }

    // The last encodes, the clips of the boundaries they complete and the mix.
    bool scenes_logged = false;
    while (!state.stop.load()) {
        if (segments_left == 0 && !scenes_logged) {
            scenes_logged = true;
            if (cb.log) cb.log(fmt::format("Scenes done in {:.1f} s", seconds_since(in.started)));
            log::info(render_log_target, "render: scenes done at {:.2f} s", seconds_since(in.started));
            label = "Mixing audio";
        }
        bool clips_left = false;
        for (std::size_t k = 1; in.transitions && k < n; ++k)
            if (in.plan.overlaps[k] != 0 && !out.clips[k]) clips_left = true;
        if (segments_left == 0 && !clips_left && mix_done && running.empty()) break;
        pump(true, false);
    }
    if (auto error = state.first_error()) return fail(std::move(*error));
    for (std::size_t i = 0; i < n; ++i) {
        if (rendered[i]) out.scenes_rendered.push_back(scenes[i].id);
        if (cached[i]) out.scenes_cached.push_back(scenes[i].id);
    }
    return out;
}

}  // namespace qb::render
