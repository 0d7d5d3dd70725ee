// One design round of a one-off animation: budget, design call, script gate, stills, review.
#include "motion_design/bespoke_round.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "cost/cost.hpp"
#include "llm/llm.hpp"
#include "motion_design/bespoke_code.hpp"

namespace qb::motion_design {

namespace fs = std::filesystem;

namespace {

constexpr double round_reserve_usd = 0.10;
// The test against this is strict: a frame of 1500 ms still passes, one of 1501 ms counts as slow.
constexpr std::uint64_t slow_frame_ms = 1500;
// A script that is only a comment draws nothing, so rendering it over the film still gives a
// picture of the shot by itself.
constexpr std::string_view shot_alone_script = "/* the shot alone */";

// Model replies and style bibles may lack a key or hold another type there. A missing key, a null
// or a number all read as an empty string, so callers need no checks and nothing throws.
std::string round_text_of(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return {};
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The error_code overload keeps a missing or unreadable path from throwing; an unset path, like
// any failure, reads as false.
bool is_regular(const std::optional<fs::path>& path) {
    std::error_code ec;
    return path && fs::is_regular_file(*path, ec);
}

// substr clamps to the text's length, so a text shorter than the head compares unequal instead of
// reading past its end. The head must not be empty: it would match every text, and drop_leading
// would never finish.
bool begins_with_text(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// Leading repetitions of `head`.
std::string_view drop_leading(std::string_view text, std::string_view head) {
    while (begins_with_text(text, head)) text.remove_prefix(head.size());
    return text;
}

std::string joined_problems(const std::vector<std::string>& problems, std::string_view separator) {
    return fmt::format("{}", fmt::join(problems, separator));
}

}  // namespace

nlohmann::json bespoke_element_props(const BespokeRequest& request, std::string_view code, std::string_view idea) {
    const auto& bible = request.bible.get();
    nlohmann::json palette = nlohmann::json::array();
    // Entries that are not strings are dropped and the rest keep their order. Without a usable
    // list the palette stays an empty array, so the key is still present.
    if (bible.is_object())
        if (auto it = bible.find("paletteHex"); it != bible.end() && it->is_array())
            for (const auto& item : *it)
                if (item.is_string()) palette.push_back(item);
    nlohmann::json props = {
        {"__code", std::string(code)},
        {"__concept", std::string(idea)},
        {"__theme", bespoke_theme(bible)},
        {"__palette", palette},
        {"__font", round_text_of(bible, "titleFont")},
        {"__lang", round_text_of(bible, "graphicsLang")},
        {"__look", round_text_of(bible, "graphicsLook")},
        {"__medium", round_text_of(bible, "medium")},
        {"__grade", round_text_of(bible, "grade")},
        {"__locale", request.language},
    };
    // A picture path obeys the reply parser's rule: an existing regular file, never a link.
    if (request.full && request.backdrop) {
        // symlink_status looks at the path itself and does not follow it, so a link reports as a
        // link and fails the regular-file test. On an error or a missing file the key is simply
        // left out of the props.
        std::error_code ec;
        const auto status = fs::symlink_status(*request.backdrop, ec);
        if (!ec && fs::is_regular_file(status)) props["__backdrop"] = request.backdrop->string();
    }
    return props;
}

nlohmann::json word_cues_json(std::span<const BespokeWord> words) {
    nlohmann::json out = nlohmann::json::array();
    // JSON has no notation for NaN or infinity, so such a time is turned into an explicit null
    // while the word keeps its place in the list.
    const auto time = [](double t) { return std::isfinite(t) ? nlohmann::json(t) : nlohmann::json(); };
    for (const auto& word : words) out.push_back({{"t", time(word.t)}, {"end", time(word.end)}, {"text", word.text}});
    return out;
}

// Handles a reply whose script arrives wrapped in markdown: "```js", a line of code and "```" come
// back as just the line of code. Text that does not open with a fence is only trimmed, and its end
// is left as it is.
std::string strip_code_fences(std::string_view code) {
    std::string_view text = base::trim(code);
    if (!begins_with_text(text, "```")) return std::string(text);
    // The tagged fences must go before the bare one. Stripping the three backticks first would
    // leave the word "javascript" or "js" at the head of the script.
    text = drop_leading(text, "```javascript");
    text = drop_leading(text, "```js");
    text = drop_leading(text, "```");
    while (text.size() >= 3 && text.substr(text.size() - 3) == "```") text.remove_suffix(3);
    return std::string(base::trim(text));
}

// Reads each field on its own and keeps the default where one is missing or mistyped. A reply that
// is not an object therefore gives score 0, ok false and no problems, which the round treats as a
// rejection.
BespokeReview read_bespoke_review(const nlohmann::json& answer) {
    BespokeReview review;
    if (!answer.is_object()) return review;
    if (auto it = answer.find("score"); it != answer.end()) {
        // Signed and unsigned values are fetched as their own type and clamped before the cast to
        // int. Without the clamp a score such as 4294967304 could wrap to 8 and pass; here it
        // becomes the largest int.
        if (it->is_number_integer()) {
            const auto value = it->is_number_unsigned() ? static_cast<long double>(it->get<std::uint64_t>())
                                                        : static_cast<long double>(it->get<std::int64_t>());
            review.score = static_cast<int>(
                std::clamp<long double>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        } else if (it->is_number()) {
            const double value = it->get<double>();
            // Fractions round half away from zero, so 7.5 counts as 8 and 6.5 as 7. NaN needs its
            // own case because clamp lets it through and casting it to int is undefined.
            review.score = std::isnan(value)
                               ? 0
                               : static_cast<int>(std::clamp<double>(std::round(value), std::numeric_limits<int>::min(),
                                                                     std::numeric_limits<int>::max()));
        }
    }
    // Only a real boolean true counts; the string "true" or the number 1 reads as false.
    if (auto it = answer.find("ok"); it != answer.end()) review.ok = it->is_boolean() && it->get<bool>();
    // At most four problems are kept. Entries that are not strings are skipped without using up
    // one of the four.
    if (auto it = answer.find("problems"); it != answer.end() && it->is_array())
        for (const auto& item : *it)
            if (item.is_string() && review.problems.size() < 4) review.problems.push_back(item.get<std::string>());
    return review;
}

namespace {

agents::LogSink relabelled(agents::LogSink progress, std::string from, std::string to) {
    // An empty sink is handed back as it is, so it still tests as empty. A wrapper around it would
    // look usable and then call an empty target.
    if (!progress) return progress;
    return [progress = std::move(progress), from = std::move(from), to = std::move(to)](std::string_view line) {
        std::string text(line);
        // The search resumes after the inserted text. The design label itself begins with "AI
        // bespoke", so searching again from the same position would find it forever.
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
        progress(text);
    };
}

}  // namespace

agents::LogSink bespoke_progress_label(agents::LogSink progress, std::string_view scene_id, std::string_view beat) {
    return relabelled(std::move(progress), "AI bespoke", fmt::format("AI bespoke {} ({})", scene_id, beat));
}

agents::LogSink bespoke_review_progress_label(agents::LogSink progress, std::string_view scene_id) {
    return relabelled(std::move(progress), "AI coherence", fmt::format("AI bespoke review {}", scene_id));
}

// The two kinds of failure differ. An empty optional means the round reached no verdict on a
// script; a result with accepted false means the script was judged and turned down, and it carries
// the code, the cost and the attempt with its problems.
std::optional<BespokeResult> write_bespoke_code(const BespokeRequest& request, double budget_left,
                                                const BespokeRoundContext& context) {
    const auto& agent = context.agent;
    const auto cancelled = [&] { return agent.cancel_requested && agent.cancel_requested(); };
    if (cancelled()) return std::nullopt;
    const std::string& id = request.scene_id;
    const std::string beat(beat_name(request.beat));
    BespokeResult result;
    // The small tolerance absorbs floating-point error, so a budget that has been reduced to just
    // about 0.10 still allows the round.
    if (result.cost_usd + round_reserve_usd > budget_left + 1e-9) {
        agent.say(fmt::format("Bespoke {}: AI budget of the video used up (${:.2f} left) – the scene keeps its graphic",
                              id, budget_left));
        return std::nullopt;
    }
    const double d = request.duration;
    const auto times = bespoke_still_times(d, request.full);

    // What the shot under an overlay looks like, for the designer to keep its subject clear.
    std::optional<std::string> shot_preview;
    // This preview is only a help to the designer: if the render fails or yields no still, the
    // design call goes out without a picture.
    if (!request.full && is_regular(request.shot_still) && context.render_stills) {
        const double at[] = {0.1};
        // The duration is raised to at least one second so that the still at 0.1 s lies inside it
        // even for a very short scene. The scale of 0.4 turns 1080×1920 into 432×768, the size the
        // prompt below quotes, so the two must change together.
        auto shot = context.render_stills("bespokeOverlay", bespoke_element_props(request, shot_alone_script, ""),
                                          std::max(d, 1.0), nlohmann::json::array(), at, request.shot_still, 0.4,
                                          context.profile, 1920);
        if (shot && !shot->stills.empty()) shot_preview = shot->stills.front().jpeg;
    }

    llm::LlmRequest design;
    design.role = llm::LlmRole::bespoke;
    design.max_tokens = 12000;
    design.system = bespoke_system_text();
    design.parts.push_back(llm::LlmPart::text(bespoke_user_text(request)));
    if (shot_preview) {
        design.parts.push_back(llm::LlmPart::text(
            "THE FILM SHOT UNDER YOUR OVERLAY (432×768 preview of the 1080×1920 frame – put your element in its "
            "calm/empty area, never over the subject's face or the key object):"));
        design.parts.push_back(llm::LlmPart::inline_image("image/jpeg", base::base64_encode(*shot_preview)));
    }
    const auto text_type = nlohmann::json{{"type", "string"}};
    design.schema = json::Any(agents::object_schema({{"plan", text_type}, {"concept", text_type}, {"code", text_type}},
                                                    {"plan", "concept", "code"}));
    // The context is copied so that the relabelled log applies to this one request; the messages
    // of the round itself keep going through the original.
    auto design_agent = agent;
    design_agent.log = bespoke_progress_label(agent.log, id, beat);
    auto answer = design_agent.request(design);
    if (!answer) {
        // A cancelled request ends the round without a message, while any other error is reported
        // first.
        if (answer.error().kind() == ErrorKind::Cancelled) return std::nullopt;
        agent.say(
            fmt::format("Bespoke {}: AI unavailable ({}) – the scene keeps its graphic", id, answer.error().message()));
        return std::nullopt;
    }
    // Added before the reply is examined, so a script that is rejected later still carries the
    // cost of its design call.
    result.cost_usd += cost::estimate_llm_cost_usd(*answer);
    // An answer without JSON becomes null, from which code and concept both read as empty strings.
    const nlohmann::json reply = answer->json ? answer->json->get() : nlohmann::json();
    BespokeAttempt attempt;
    attempt.code = strip_code_fences(round_text_of(reply, "code"));
    attempt.idea = std::string(base::trim(round_text_of(reply, "concept")));
    // The result needs its own copies, because the attempt is moved into the attempts list further
    // down.
    result.code = attempt.code;
    result.idea = attempt.idea;
    result.props = bespoke_element_props(request, attempt.code, attempt.idea);

    // Consumes the result it is given, so each caller must return its value straight away and not
    // touch the result again.
    const auto not_good_enough = [&](BespokeResult&& done) {
        agent.say(fmt::format(
            "Bespoke {} ({}): not good enough after 1 round(s) – the scene keeps its catalogue graphic", id, beat));
        done.accepted = false;
        return std::optional<BespokeResult>(std::move(done));
    };

    // The gate runs before any rendering, so a script with problems never reaches the browser page
    // and costs neither a render nor a review call.
    if (auto problems = validate_bespoke_code(attempt.code); !problems.empty()) {
        agent.say(
            fmt::format("Bespoke {} round 1: code rejected before render ({})", id, joined_problems(problems, "; ")));
        attempt.problems = std::move(problems);
        result.attempts.push_back(std::move(attempt));
        return not_good_enough(std::move(result));
    }

    if (!context.render_stills) {
        agent.say(fmt::format(
            "Bespoke {}: preview render unavailable (no stills renderer) – the scene keeps its graphic", id));
        return std::nullopt;
    }
    const auto words = word_cues_json(request.words);
    // An overlay is rendered on top of the shot still, so the art director judges it against the
    // film picture; a full-frame graphic is passed no film still.
    auto rendered = context.render_stills(request.full ? "bespoke" : "bespokeOverlay", result.props.get(), d, words,
                                          times, request.full ? std::nullopt : request.shot_still, 0.45,
                                          context.profile, request.full ? 1094 : 1920);
    if (!rendered) {
        agent.say(fmt::format("Bespoke {}: preview render unavailable ({}) – the scene keeps its graphic", id,
                              rendered.error().message()));
        return std::nullopt;
    }
    std::vector<std::string> technical;
    for (const auto& error : rendered->errors) technical.push_back(fmt::format("JavaScript error: {}", error));
    // Missing frames are reported only when the page raised no error, since a JavaScript error
    // already explains them. Six stills are enough to go on.
    if (rendered->stills.size() < 6 && rendered->errors.empty())
        technical.emplace_back("the element did not render (frames missing)");
    const bool slow = rendered->slowest_seek_ms > slow_frame_ms;
    if (slow)
        technical.push_back(fmt::format("one frame took {} ms to compute – simplify (fewer nodes, no per-pixel work)",
                                        rendered->slowest_seek_ms));
    // Moved before the technical verdict, so a rejected attempt also keeps whatever stills were
    // rendered.
    attempt.stills = std::move(rendered->stills);

    // Technical faults end the round here, which saves the cost of the review call.
    if (!technical.empty()) {
        // Only the log line is shortened; the attempt keeps the full list of problems.
        agent.say(fmt::format("Bespoke {} round 1: {}", id,
                              std::string(base::first_scalars(joined_problems(technical, " · "), 400))));
        // With slowness as the sole problem the list has one entry and the verdict is not
        // cacheable. Slowness plus one JavaScript error gives two entries, and the verdict may be
        // kept because the error lies in the script. The size must be read before the list is
        // moved on the next line.
        result.cacheable = !(slow && technical.size() == 1);
        attempt.problems = std::move(technical);
        result.attempts.push_back(std::move(attempt));
        return not_good_enough(std::move(result));
    }

    // Rendering can take a while, so cancellation is tested again before the second paid call.
    if (cancelled()) return std::nullopt;
    llm::LlmRequest review_call;
    review_call.role = llm::LlmRole::coherence;
    review_call.max_tokens = 1500;
    review_call.system = art_director_text();
    review_call.parts.push_back(llm::LlmPart::text(fmt::format(
        "LINE: \"{}\"\nROLE: {}\nMODE: {}\nIDEA: {}\nLANGUAGE of on-screen text: {}\nStills follow (visible time).",
        base::trim(request.line), beat, request.full ? "full-frame graphic" : "overlay over the film shot",
        attempt.idea, request.language)));
    // Each picture is preceded by a text part with its time, so the reviewer can tell which moment
    // of the animation it shows.
    for (const auto& still : attempt.stills) {
        review_call.parts.push_back(llm::LlmPart::text(fmt::format("[t = {:.2f} s]", still.t)));
        review_call.parts.push_back(llm::LlmPart::inline_image("image/jpeg", base::base64_encode(still.jpeg)));
    }
    review_call.schema =
        json::Any(agents::object_schema({{"score", {{"type", "integer"}}},
                                         {"ok", {{"type", "boolean"}}},
                                         {"problems", {{"type", "array"}, {"items", {{"type", "string"}}}}}},
                                        {"score", "ok", "problems"}));
    auto review_agent = agent;
    review_agent.log = bespoke_review_progress_label(agent.log, id);
    auto reviewed = review_agent.request(review_call);
    if (!reviewed) {
        if (reviewed.error().kind() == ErrorKind::Cancelled) return std::nullopt;
        agent.say(fmt::format("Bespoke {}: review unavailable ({}) – the scene keeps its graphic", id,
                              reviewed.error().message()));
        return std::nullopt;
    }
    result.cost_usd += cost::estimate_llm_cost_usd(*reviewed);
    const auto review = read_bespoke_review(reviewed->json ? reviewed->json->get() : nlohmann::json());
    attempt.score = review.score;
    // A score of 8 or more is accepted whatever the ok flag says, while 7 needs ok to be true
    // here. A 7 without ok goes on to the code below, where its problems are recorded first.
    if (review.score >= 8 || (review.score >= 7 && review.ok)) {
        agent.say(fmt::format("Bespoke {} ({}) accepted in round 1: {}/10 – {}", id, beat, review.score, attempt.idea));
        result.attempts.push_back(std::move(attempt));
        result.accepted = true;
        return result;
    }
    attempt.problems = review.problems;
    // A low score may come without reasons; this fills one in so that the attempt and the log line
    // are never left without an explanation.
    if (attempt.problems.empty())
        attempt.problems.push_back(
            fmt::format("the art director scored it {}/10 – make it more premium and clearer", review.score));
    agent.say(fmt::format("Bespoke {} round 1: {}", id,
                          std::string(base::first_scalars(joined_problems(attempt.problems, " · "), 400))));
    // Both values are copied out because the attempt is moved away on the line after next.
    const int score = attempt.score;
    const std::string idea = attempt.idea;
    result.attempts.push_back(std::move(attempt));
    // Scores of 8 and above have already returned, so only a 7 without the ok flag is accepted
    // here, and it keeps its listed problems. A 6 is turned down even if ok was true.
    if (score >= 7) {
        agent.say(fmt::format("Bespoke {} ({}) accepted: best round 1 of 1 ({}/10) – {}", id, beat, score, idea));
        result.accepted = true;
        return result;
    }
    return not_good_enough(std::move(result));
}

}  // namespace qb::motion_design
