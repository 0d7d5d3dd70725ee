// The matching of the topic video pool's frames to the footage ideas of a production.
#include "references/pool_matching.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "assets/vision_check.hpp"
#include "base/base.hpp"
#include "base/text.hpp"

namespace qb::references {

namespace {

// A batch starts at a multiple of this plus one, and the same range later decides which frame
// numbers of an answer are accepted. With 4 sheets of 16 frames it is 64.
constexpr std::size_t frames_per_batch = pool_batch_sheets * shots_per_contact_sheet;
constexpr std::size_t matcher_title_chars = 80;
constexpr std::size_t pool_topic_chars = 300;
constexpr std::size_t pool_sees_chars = 90;
// Applied after the answers of all batches are merged, so it limits an idea's matches over the
// whole pool and not per call.
constexpr std::size_t pool_matches_kept = 4;
// The researcher's prompt states this floor and the four picks per idea as plain text, so a change
// of either constant needs the same change there.
constexpr std::int64_t pool_min_score = 70;
constexpr std::int64_t pool_max_score = 100;
constexpr std::uint32_t pool_answer_tokens = 3000;
constexpr std::string_view pool_query = "topic video pool";

// The shape asked for here is the one match_topic_pool_to_scenes walks through: ideas, each with
// its id and its frames, each frame with n, score and sees. That walk still checks the types
// itself, because the answer of a failed call is null.
nlohmann::json pool_answer_schema() {
    auto frame = agents::object_schema(
        nlohmann::json{
            {"n", agents::integer_schema()}, {"score", agents::integer_schema()}, {"sees", agents::string_schema()}},
        {"n", "score", "sees"});
    auto idea = agents::object_schema(nlohmann::json{{"id", agents::string_schema()},
                                                     {"frames", nlohmann::json{{"type", "array"}, {"items", frame}}}},
                                      {"id", "frames"});
    return agents::object_schema(nlohmann::json{{"ideas", nlohmann::json{{"type", "array"}, {"items", idea}}}},
                                 {"ideas"});
}

// A JSON integer as written (85.0 is none).
std::optional<std::int64_t> integer_of(const nlohmann::json& value) {
    // Tested first because is_number_integer is also true for unsigned values, and reading one
    // above INT64_MAX as signed would turn it negative. Such a value is held at INT64_MAX instead:
    // as a frame number it then falls outside the batch, as a score it is capped later.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(INT64_MAX) ? std::optional<std::int64_t>(INT64_MAX)
                                                         : std::optional<std::int64_t>(static_cast<std::int64_t>(u));
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

// With 6 sheets of 16 frames and 90 frames in all, the first batch takes sheets 1 to 4 with frames
// 1 to 64, the second takes sheets 5 and 6 with frames 65 to 90. No sheets give no batches.
std::vector<PoolBatch> pool_batches(std::span<const std::filesystem::path> sheets, std::size_t frames) {
    std::vector<PoolBatch> batches;
    for (std::size_t k = 0; k * pool_batch_sheets < sheets.size(); ++k) {
        PoolBatch batch;
        auto begin = k * pool_batch_sheets;
        auto end = std::min(sheets.size(), begin + pool_batch_sheets);
        batch.sheets.assign(sheets.begin() + static_cast<std::ptrdiff_t>(begin),
                            sheets.begin() + static_cast<std::ptrdiff_t>(end));
        batch.first = k * frames_per_batch + 1;
        // A full second batch of two sheets would end at 64 + 32 = 96; the cap at the number of
        // frames accounts for a last sheet that is only partly filled.
        batch.last = std::min(k * frames_per_batch + batch.sheets.size() * shots_per_contact_sheet, frames);
        batches.push_back(std::move(batch));
    }
    return batches;
}

// The numbers v1, v2 and so on have to agree with those of pool_frame_label, since they are what
// ties a frame's line to its video in the prompt. Minutes are rounded: 100 s is shown as 2 min.
std::vector<std::string> pool_video_lines(std::span<const PoolVideo> videos) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < videos.size(); ++i)
        lines.push_back(fmt::format("v{} = \"{}\" ({}, {:.0f} min)", i + 1,
                                    base::first_scalars(videos[i].title, matcher_title_chars), videos[i].channel,
                                    videos[i].duration / 60.0));
    return lines;
}

// The index counts from 0, while the numbers on the sheets count from 1, so the caller passes n -
// 1.
std::string pool_frame_label(const TopicVideoPool& pool, std::size_t frame) {
    if (frame >= pool.shots.size()) return {};
    const auto& shot = pool.shots[frame];
    double t = shot.t;
    // Fractions are cut off and hours are not split out: 75.9 s gives 1:15 and 3700 s gives 61:40.
    // A negative time is shown as 0:00.
    auto whole = static_cast<std::int64_t>(std::floor(std::max(t, 0.0)));
    auto time = fmt::format("{}:{:02}", whole / 60, whole % 60);
    if (shot.video < pool.videos.size()) {
        // A chapter includes its start and excludes its end, so a frame exactly on the border of
        // two adjoining chapters gets the later one.
        for (const auto& chapter : pool.videos[shot.video].chapters)
            if (chapter.start_time <= t && t < chapter.end_time)
                return fmt::format("v{} @ {} chapter \"{}\"", shot.video + 1, time, chapter.title);
    }
    return fmt::format("v{} @ {}", shot.video + 1, time);
}

std::string_view pool_matcher_prompt() {
    return "You are the archive researcher of a short documentary. The numbered frames on the contact sheets are "
           "shots of real documentaries / newsreels about the topic (one frame per shot; the list says which video "
           "and chapter each comes from). For EVERY IDEA pick the frames that SHOW its MUST SHOW subject \u2013 the "
           "key thing AND what it is doing \u2013 so that a viewer hearing the LINE immediately sees it. Score each "
           "pick 0\u2013100: 95 = exactly that subject in that state; 80 = clearly the subject or its real direct "
           "context and what the line needs to see; below 70 = do not list it. NEVER pick: an interview / talking "
           "head / presenter, a frame with on-screen text, a name caption or title card, a map, chart or graphic, "
           "CGI / animation / a reenactment for a real event, a look-alike (another mission, model, city), a blurry "
           "or tiny subject. Judge what is VISIBLE: MUST SHOW often adds names, mission numbers and dates no frame "
           "can prove \u2013 these videos are about the topic, so a frame that shows that KIND of subject (the "
           "control room at its consoles, the crew in the cabin, the capsule under parachutes, the ship at sea) "
           "counts unless something visible says it is another event. The same kind of shot often appears in "
           "several videos \u2013 list every good one (up to 4 per idea), so a second excerpt is ready if the first "
           "fails. A frame may serve several ideas; list none rather than a loose one. sees = what the frame really "
           "shows (\u2264 10 words; name the mission / event when you recognise it). Answer JSON only.";
}

// Gives the model the facts shared by all calls, then one line per frame of this batch alone. The
// sheets themselves follow as images in the same request, which is why the text speaks of them as
// below.
std::string pool_matcher_text(const PoolRequestData& data, const PoolBatch& batch) {
    std::vector<std::string> frames;
    // The test for n >= 1 keeps n - 1 from wrapping around for a batch that was left at its
    // default range of 0 to 0.
    for (std::size_t n = batch.first; n <= batch.last && n >= 1; ++n)
        frames.push_back(fmt::format("#{} {}", n, pool_frame_label(data.pool, n - 1)));
    return fmt::format(
        "TOPIC: {}\nPERIOD: {}\nVIDEOS: {}\n\nIDEAS:\n{}\n\nFRAMES #{}\u2013#{} (on the {} contact sheet(s) below, "
        "numbers in the yellow boxes):\n{}",
        base::first_scalars(data.topic, pool_topic_chars), data.period.empty() ? "unknown" : data.period,
        fmt::join(data.video_lines, "; "), fmt::join(data.idea_lines, "\n"), batch.first, batch.last,
        batch.sheets.size(), fmt::join(frames, "\n"));
}

// Runs on several threads at once with the same data, so it only reads that data, and the agent
// and the log have to bear simultaneous calls.
Result<PoolBatchAnswer> rate_pool_frames(const PoolBatch& batch, const PoolRequestData& data) {
    llm::LlmRequest request;
    request.role = llm::LlmRole::director;
    request.system = std::string(pool_matcher_prompt());
    request.max_tokens = pool_answer_tokens;
    request.schema = qb::json::Any(data.schema);
    request.parts.push_back(llm::LlmPart::text(pool_matcher_text(data, batch)));
    for (const auto& sheet : batch.sheets) {
        // A sheet that cannot be read is left out, and the call goes on with the other images.
        auto bytes = base::read_file(sheet);
        if (!bytes) continue;
        request.parts.push_back(llm::LlmPart::inline_image("image/jpeg", base::base64_encode(*bytes)));
    }
    auto answer = data.agent.request(request);
    if (!answer) {
        // Cancelling has to stop the whole matching, so it stays an error. A different failure
        // costs just this batch: the null answer is passed over when the picks are read, and the
        // other batches still count.
        if (answer.error().kind() == ErrorKind::Cancelled) return fail(answer.error());
        if (data.log)
            data.log(fmt::format("YouTube pool: matching frames {}\u2013{} failed ({})", batch.first, batch.last,
                                 answer.error().display()));
        return PoolBatchAnswer{batch.first, batch.last, nullptr};
    }
    return PoolBatchAnswer{batch.first, batch.last, agents::answer_json(*answer)};
}

// Each thread writes only to its own slot of a vector that already has its full size, so no lock
// is needed. The threads hold references to the results and to the work, which stay valid because
// all of them are joined before the return.
std::vector<Result<PoolBatchAnswer>> join_pool_matchers(
    std::size_t count, const std::function<Result<PoolBatchAnswer>(std::size_t)>& work) {
    // Every slot starts as a failure, so an index whose thread never ran is reported as an error
    // and not as an empty answer.
    std::vector<Result<PoolBatchAnswer>> results(count, fail(AppError::other("pool matcher thread panicked")));
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        try {
            threads.emplace_back([&results, &work, i] {
                // An exception that leaves a thread's function ends the whole program, so it is
                // turned into a result here.
                try {
                    results[i] = work(i);
                } catch (...) {
                    results[i] = fail(AppError::other("pool matcher thread panicked"));
                }
            });
        } catch (...) {
            // A thread that cannot start keeps the panicked result.
        }
    }
    // Destroying a std::thread that is still joinable would end the program.
    for (auto& t : threads) t.join();
    return results;
}

// Seven batches run as groups of 3, 3 and 1, and a group starts when the slowest call of the one
// before has ended. Answers are appended group by group, which keeps the batch order.
std::vector<Result<PoolBatchAnswer>> run_pool_matchers(std::span<const PoolBatch> batches,
                                                       const PoolRequestData& data) {
    std::vector<Result<PoolBatchAnswer>> results;
    for (std::size_t start = 0; start < batches.size(); start += pool_matchers_at_once) {
        auto group = std::min(pool_matchers_at_once, batches.size() - start);
        // Read on the calling thread and handed to the matcher threads through the lambda.
        auto scope = cloud::current_cloud_scope();
        auto answers = join_pool_matchers(group, [&](std::size_t i) {
            // Each matcher charges the job that runs it.
            cloud::set_cloud_scope(scope);
            // i counts within the group and start + i over all batches: in the second group, i = 1
            // is batch index 4.
            return rate_pool_frames(batches[start + i], data);
        });
        for (auto& a : answers) results.push_back(std::move(a));
    }
    return results;
}

// Calls the model for all batches, then filters the picks one by one and finally ranks them per
// idea. A pick that breaks a rule is dropped by itself; an error from any batch fails the whole
// matching.
Result<std::map<std::string, std::vector<assets::PoolMatch>>> match_topic_pool_to_scenes(
    const agents::AgentContext& agent, std::string_view topic, std::string_view period,
    std::span<const FootageIdea> ideas, const TopicVideoPool& pool, const assets::FootageLog& log) {
    std::map<std::string, std::vector<assets::PoolMatch>> matches;
    // Nothing to match is a valid empty outcome and costs no model call.
    if (ideas.empty() || pool.shots.empty() || pool.sheets.empty()) return matches;

    // Holds the agent and the pool by reference, which is sound because the matcher threads have
    // ended before this function returns.
    PoolRequestData data{
        agent, pool, std::string(topic), std::string(period), pool_video_lines(pool.videos), {}, pool_answer_schema(),
        log};
    for (const auto& idea : ideas)
        data.idea_lines.push_back(
            fmt::format("{}: MUST SHOW: {} | LINE: \"{}\"", idea.id, idea.must_show, base::trim(idea.line)));
    auto batches = pool_batches(pool.sheets, pool.shots.size());
    auto results = run_pool_matchers(batches, data);
    // Checked for all batches before any answer is read, since the loop below dereferences each
    // result without a test.
    for (const auto& r : results)
        if (!r) return fail(r.error());

    std::size_t skipped = 0;
    for (const auto& result : results) {
        const auto& answer = result->answer;
        // The null answer of a failed call ends here. The contains tests must come first, because
        // operator[] on a const JSON object requires the key to exist.
        if (!answer.is_object() || !answer.contains("ideas") || !answer["ideas"].is_array()) continue;
        for (const auto& item : answer["ideas"]) {
            if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) continue;
            auto id = item["id"].get<std::string>();
            // An id the model made up matches no idea, and its picks are dropped.
            auto idea = std::find_if(ideas.begin(), ideas.end(), [&](const FootageIdea& i) { return i.id == id; });
            if (idea == ideas.end() || !item.contains("frames") || !item["frames"].is_array()) continue;
            for (const auto& pick : item["frames"]) {
                if (!pick.is_object() || !pick.contains("n") || !pick.contains("score")) continue;
                auto n = integer_of(pick["n"]);
                auto score = integer_of(pick["score"]);
                // A number counts only within the range of its own batch, as the model saw no
                // other frames in that call. For a batch of frames 65 to 90, picks 64 and 91 are
                // dropped, and so is a score of 69.
                if (!n || !score || *n < 0 || static_cast<std::uint64_t>(*n) < result->first ||
                    static_cast<std::uint64_t>(*n) > result->last || *score < pool_min_score)
                    continue;
                // A batch's range starts at 1 or higher, so the subtraction cannot wrap.
                auto frame = static_cast<std::size_t>(*n) - 1;
                if (frame >= pool.shots.size()) continue;
                const auto& shot = pool.shots[frame];
                if (shot.video >= pool.videos.size()) continue;
                const auto& video = pool.videos[shot.video];
                auto candidate = videoplatform::youtube_candidate(
                    video.id, video.title, video.channel, video.creative_commons, shot.start, shot.dur, pool_query);
                if (candidate.id.empty()) continue;
                std::string sees;
                if (pick.contains("sees") && pick["sees"].is_string())
                    sees = std::string(base::first_scalars(pick["sees"].get<std::string>(), pool_sees_chars));
                // What the model says it saw is compared with the topic, the spoken line and the
                // required subject together, so an event named in any of them belongs to the
                // context.
                auto context = fmt::format("{} {}", topic, fmt::format("{} {}", idea->line, idea->must_show));
                if (assets::vision::mentions_other_event(sees, context)) {
                    ++skipped;
                    continue;
                }
                // The entry is created only once a pick has passed the checks above, which is how
                // ideas without a match stay out of the map.
                auto& list = matches[id];
                // If two picks lead to the same excerpt, the first one stays with its score.
                if (std::any_of(list.begin(), list.end(),
                                [&](const assets::PoolMatch& m) { return m.candidate.id == candidate.id; }))
                    continue;
                // The cap comes before the narrowing to eight bits: a score of 300 becomes 100,
                // where a bare cast would give 44.
                list.push_back(assets::PoolMatch{std::move(candidate), std::move(sees),
                                                 static_cast<std::uint8_t>(std::min(*score, pool_max_score))});
            }
        }
    }
    if (skipped > 0 && log)
        log(fmt::format("YouTube pool: {} matched frame(s) skipped \u2013 they show another event of the series",
                        skipped));
    // Sorting comes before the cut, so the best picks of all batches survive. Being stable, the
    // sort leaves equal scores in batch order and then in the order of the answer.
    for (auto& [id, list] : matches) {
        std::stable_sort(list.begin(), list.end(),
                         [](const assets::PoolMatch& a, const assets::PoolMatch& b) { return a.score > b.score; });
        if (list.size() > pool_matches_kept) list.resize(pool_matches_kept);
    }
    return matches;
}

}  // namespace qb::references
