// A real library database in a test folder, productions made by the production commands, jobs
// in the real job table, a stage table of fake bodies that record what the driver gave them (a
// test may put the real body of a stage back, or a body of its own), and helpers to look at what
// a run stored, logged and reported.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "colour_timeline.hpp"
#include "jobs/jobs.hpp"
#include "pipeline/pipeline.hpp"
#include "production/production.hpp"
#include "production/store.hpp"
#include "runner/runner.hpp"
#include "state/app_state.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "voice/voice.hpp"

namespace qb::pipeline::test_support {

using nlohmann::json;

inline constexpr auto generous = std::chrono::seconds(60);

// What one fake body was given.
struct BodyCall {
    std::string stage;
    double from = 0.0;
    double to = 0.0;
    // The status of every stage, in table order, when the body began.
    std::string statuses;
};

// The statuses of a production's stages joined with blanks.
inline std::string statuses_of(const production::Production& p) {
    std::string out;
    for (const auto& s : p.stages) out += (out.empty() ? "" : " ") + s.status;
    return out;
}

// The state, the fakes and the helpers; PipelineFixture puts them on a test suite.
class PipelineHarness {
public:
    using Body = std::function<Status(StageContext& ctx, double from, double to)>;

    void set_up();
    void tear_down();

    // The stage table of the harness: the production's stages and weights, each body the
    // harness's own (see run_body).
    std::span<const StageEntry> stages() const;

    // Every stage gets the fake body again: it records its call, marks the next stage's results
    // stale as a real body would, and finishes its stage. Work given with before_finish runs
    // first; a failure it returns ends the body.
    void install_fake_bodies() {
        std::lock_guard lock(mutex);
        bodies.clear();
    }
    // The stage runs `body` instead of the fake.
    void set_body(const std::string& stage, Body body) {
        std::lock_guard lock(mutex);
        bodies[stage] = std::move(body);
    }
    // The stage runs the program's own body.
    void use_real_bodies(std::initializer_list<std::string_view> names) {
        for (auto name : names)
            for (const auto& entry : runner::production_stages())
                if (entry.name == name) set_body(std::string(name), entry.body);
    }

    // What the harness's table runs for a stage: the body a test set, else the fake.
    Status run_body(std::size_t position, StageContext& ctx, double from, double to) {
        auto table = runner::production_stages();
        std::string name(table[position].name);
        Body body;
        {
            std::lock_guard lock(mutex);
            auto it = bodies.find(name);
            if (it != bodies.end()) body = it->second;
        }
        if (body) return body(ctx, from, to);
        std::string next = position + 1 < table.size() ? std::string(table[position + 1].name) : std::string();
        {
            std::lock_guard lock(mutex);
            calls.push_back(BodyCall{name, from, to, statuses_of(ctx.production)});
        }
        std::function<Status(StageContext&)> extra;
        {
            std::lock_guard lock(mutex);
            auto it = extras.find(name);
            if (it != extras.end()) extra = it->second;
        }
        if (extra) TRY(extra(ctx));
        if (!next.empty()) TRY(production::mark_stages_stale_from(ctx.production, next));
        return finish_stage(ctx, name, "ran", false);
    }

    // Work a fake body does before it finishes its stage.
    void before_finish(const std::string& stage, std::function<Status(StageContext&)> extra) {
        std::lock_guard lock(mutex);
        extras[stage] = std::move(extra);
    }

    std::vector<BodyCall> body_calls() {
        std::lock_guard lock(mutex);
        return calls;
    }

    // A new draft production made by the create command, changed by `edit` and stored.
    production::Production make_production(const std::function<void(production::Production&)>& edit = {},
                                           const json& settings = json::object()) {
        auto made = production::create_production(*state, "Why the sea is salty and the rivers are not", settings);
        EXPECT_TRUE(made) << (made ? "" : made.error().display());
        if (!made) return {};
        if (edit) {
            edit(*made);
            store(*made);
        }
        return *made;
    }

    // A film-style production of one 4 s scene (a lower third over its backdrop) rendered once
    // to "first-final.mp4" in the test folder, every stage done but the review; `more` changes it
    // last, before it is stored.
    production::Production rendered_film_production(const std::function<void(production::Production&)>& more = {}) {
        return make_production([&](production::Production& p) {
            p.settings.visual_mode = "cinematic";
            // One plain scene, small enough for the real renderer to draw at once.
            p.timeline = colour_timeline({{"sc1", "#304050", 4.0}});
            production::StoryScene story;
            story.id = "sc1";
            story.visual_mode = "graphic";
            for (const char* name : {"lowerThird", "ambientBackdrop"}) {
                production::ComponentSpec component;
                component.name = name;
                component.duration = 2;
                component.props = json::object();
                story.components.push_back(std::move(component));
            }
            p.storyboard = production::Storyboard{{story}};
            for (auto& s : p.stages) s.status = "done";
            production::find_stage_state(p, "review")->status = "pending";
            production::RenderInfo first;
            first.id = base::new_uuid();
            first.kind = "final";
            first.profile_id = "reels";
            first.path = (dir.path() / "first-final.mp4").string();
            p.renders.push_back(first);
            if (more) more(p);
        });
    }

    void store(production::Production& p) {
        auto saved = production::save_production(*state, nullptr, p);
        ASSERT_TRUE(saved) << saved.error().display();
    }

    production::Production stored(const std::string& id) {
        auto p = production::load_production(*state, id);
        EXPECT_TRUE(p) << (p ? "" : p.error().display());
        return p ? *p : production::Production{};
    }

    // A job row of `kind` with these parameters (not run by any worker until they start).
    std::string make_job(std::string_view kind, const json& params) {
        auto job = jobs::create_job(*state, kind, "test job", std::nullopt, std::nullopt, params);
        EXPECT_TRUE(job) << (job ? "" : job.error().display());
        return job ? job->id : std::string();
    }

    jobs::JobContext context_for(const std::string& job_id) {
        return jobs::JobContext{job_id, state, sink, std::make_shared<std::atomic<bool>>(false)};
    }

    // A stage context over a copy of a production, with a job row of its own.
    struct StageRun {
        StageRun(std::string id, jobs::JobContext context, production::Production p, std::span<const StageEntry> stages)
            : job_id(std::move(id)), job(std::move(context)), ctx{std::nullopt, std::move(p), job, stages} {}
        std::string job_id;
        jobs::JobContext job;
        StageContext ctx;
    };
    std::unique_ptr<StageRun> run_of(const production::Production& p, std::string_view kind) {
        auto job_id = make_job(kind, json{{"id", p.id}});
        return std::make_unique<StageRun>(job_id, context_for(job_id), p, stages());
    }

    jobs::Job job(const std::string& id) {
        auto found = jobs::get_job(*state, id);
        EXPECT_TRUE(found) << (found ? "" : found.error().display());
        return found ? *found : jobs::Job{};
    }

    // The job's log as "level: text" lines.
    std::vector<std::string> log_of(const std::string& job_id) {
        std::vector<std::string> out;
        auto lines = jobs::get_job_logs(*state, job_id);
        EXPECT_TRUE(lines) << (lines ? "" : lines.error().display());
        if (lines)
            for (const auto& line : *lines) out.push_back(line.level + ": " + line.text);
        return out;
    }

    // The progress reports of a job as "0.04 Script …", in order.
    std::vector<std::string> progress_of(const std::string& job_id) {
        std::vector<std::string> out;
        std::optional<std::pair<std::string, std::string>> last;
        for (const auto& text : sink->payloads("job://update")) {
            auto value = json::parse(text);
            if (value["id"] != job_id || value["progress"].is_null() || value["message"].is_null()) continue;
            std::pair<std::string, std::string> report{fmt::format("{:.2f}", value["progress"].get<double>()),
                                                       value["message"].get<std::string>()};
            // Status changes send the job again with its last progress.
            if (last == report) continue;
            last = report;
            out.push_back(report.first + " " + report.second);
        }
        return out;
    }

    // How many times a production was saved with an event.
    std::size_t saves_of(const std::string& production_id) {
        std::size_t n = 0;
        for (const auto& text : sink->payloads(production::production_update_event))
            if (json::parse(text)["id"] == production_id) ++n;
        return n;
    }

    // Starts the two workers with the production job handlers registered over the harness's
    // stage table.
    void start_workers() {
        runner::register_production_job_handlers(state->job_queue, stages());
        ASSERT_TRUE(jobs::start_job_workers(state, sink));
    }

    // Waits until the job shows a finished status and answers it.
    std::string wait_finished(const std::string& id) {
        std::string status;
        bool done = sink->wait_until(
            [&](const std::vector<qb::test::RecordedEvent>& events) {
                for (const auto& e : events) {
                    if (e.name != "job://update") continue;
                    auto value = json::parse(e.payload_json);
                    if (value["id"] != id) continue;
                    auto s = value["status"].get<std::string>();
                    if (s == "completed" || s == "failed" || s == "cancelled") {
                        status = s;
                        return true;
                    }
                }
                return false;
            },
            generous);
        EXPECT_TRUE(done) << "job " << id << " did not finish";
        return status;
    }

    // Whether `condition` comes to hold within ten seconds.
    static bool eventually(const std::function<bool()>& condition) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // How a job ended after its cancel, and how long after the cancel.
    struct CancelOutcome {
        std::string status;
        std::chrono::milliseconds took{0};
    };
    // Cancels a running job and waits until it shows a finished status; the time it took is
    // printed as a note naming what the job waited on.
    CancelOutcome cancel_and_time(const std::string& job_id, std::string_view waiting_on) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(jobs::cancel_job(*state, job_id));
        CancelOutcome out;
        out.status = wait_finished(job_id);
        out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        std::printf("[ note ] cancel during %.*s took %lld ms\n", static_cast<int>(waiting_on.size()),
                    waiting_on.data(), static_cast<long long>(out.took.count()));
        return out;
    }

    // Runs one statement on the database.
    void sql(const std::string& text) {
        auto conn = state->db.lock();
        auto done = conn->exec(text);
        ASSERT_TRUE(done) << done.error().display();
    }

    qb::test::TempDir dir;
    std::shared_ptr<AppState> state;
    std::shared_ptr<qb::test::RecordingSink> sink = std::make_shared<qb::test::RecordingSink>();
    std::mutex mutex;
    std::vector<BodyCall> calls;
    std::map<std::string, std::function<Status(StageContext&)>> extras;
    std::map<std::string, Body> bodies;
};

// The voice subsystem keeps its learned speaking rates in the application data folder, which is
// fixed once per process: a folder of the test program's own, kept until it ends, so that no
// rate of the machine's user reaches a test.
inline void use_test_voice_data() {
    static const auto* voice_data = new qb::test::TempDir();
    voice::set_app_data_dir(voice_data->path());
}

// The harness of the running test, whose bodies the table below calls: a test program runs one
// test at a time.
inline PipelineHarness* current_harness = nullptr;

template <std::size_t Position>
Status harness_body(StageContext& ctx, double from, double to) {
    return current_harness->run_body(Position, ctx, from, to);
}

template <std::size_t... Positions>
std::array<StageEntry, sizeof...(Positions)> harness_table(std::index_sequence<Positions...>) {
    auto table = runner::production_stages();
    return {{StageEntry{table[Positions].name, table[Positions].weight, harness_body<Positions>}...}};
}

inline const std::array<StageEntry, 9> harness_stages = harness_table(std::make_index_sequence<9>());

inline std::span<const StageEntry> PipelineHarness::stages() const { return harness_stages; }

inline void PipelineHarness::set_up() {
    current_harness = this;
    use_test_voice_data();
    auto made = qb::test::make_test_state(dir.path());
    state = made.state;
    ASSERT_TRUE(state);
    state->job_queue.set_app_handle(sink);
    install_fake_bodies();
}

inline void PipelineHarness::tear_down() {
    if (state) state->job_queue.close_and_join();
    install_fake_bodies();
    current_harness = nullptr;
}

template <class Suite>
class PipelineFixture : public Suite, public PipelineHarness {
protected:
    void SetUp() override {
        Suite::SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        set_up();
    }
    void TearDown() override {
        tear_down();
        Suite::TearDown();
    }
};

using PipelineTest = PipelineFixture<::testing::Test>;

}  // namespace qb::pipeline::test_support
