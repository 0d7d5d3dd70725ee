// The vision check of candidate pictures: the thumbnails fetched on scoped threads, the
// numbered request with the picture or portrait prompt, one call of the director role and the
// answer read into verdicts.
#include "assets/vision_check.hpp"

#include <array>
#include <exception>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/shots.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "http/http.hpp"
#include "jobs/jobs.hpp"
#include "settings/settings.hpp"

namespace qb::assets::vision {

namespace {

// Only the topic and the titles are cut, through first_scalars; the line and the must-show text go
// into the request uncut, so their length is up to the caller.
constexpr std::size_t topic_chars = 300;
constexpr std::size_t title_chars = 90;
// The budget for the whole answer, not per picture: with ten candidates shown, 1200 leaves about
// 120 tokens for each item's number, score, description and four booleans. A longer description or
// more fields per item needs a larger value.
constexpr std::uint32_t answer_tokens = 1200;

// Neighbouring literals without a comma join into one element, and each comma ends a prompt line.
// The size is fixed, so a lost comma would still compile: two lines would merge, the ninth element
// would be an empty view and the joined text would end in a stray line break. The answer names
// used here (subject, action, real, other_event, sees) must stay the same as the keys in
// vision_answer_schema.
constexpr std::array<std::string_view, 9> picture_prompt_lines = {
    "You verify pictures for a documentary. The viewer hears the LINE and must immediately understand what they see. "
    "For every numbered candidate (a still frame of a video clip or a photo) look at the PICTURE itself – titles and "
    "file names may lie – and score how well it SHOWS the MUST SHOW subject:",
    "95 = exactly that subject, clearly visible and recognisable (the right thing, and the right place/period when the "
    "line implies one);",
    "80 = clearly the subject or its real direct context (the same species / machine / place, the real event's "
    "aftermath, the real people at that place) AND what the line needs to see (a flock when it says flock, running "
    "when it says running, farmers when it says farmers);",
    "60 = related, but a viewer would not connect it with the line (generic mood, the wrong period, the subject tiny "
    "or hidden, one animal for a flock, standing for running, a different group of people than the line names);",
    "30 or less also = a LOOK-ALIKE instead of the subject (an ostrich or rhea for an emu, a wolf for a dog, a "
    "different gun or vehicle model, a different city) – a viewer who knows it would laugh;",
    "30 or less = unrelated; a chart, map, diagram, logo, screenshot, text page, title card, collage, cartoon or "
    "drawing when a real photo is needed; a big watermark, channel logo or branding over the picture; burned-in "
    "subtitles or captions; a TV studio / presenter / talking head instead of the subject; a modern scene for a "
    "historic line; black or blank frames.",
    "A GENERIC subject without a date (an animal, a landscape, a crop, weather, a kind of object that looks the same "
    "today) may be present-day footage – score it by the subject alone; a past EVENT, named people or period equipment "
    "in use is never shown by a modern scene. When the subject is a named person, only a picture of that person "
    "counts.",
    "MUST SHOW often adds context that no single picture can prove (a mission number, a date, \"during the rescue\", "
    "\"in April 1970\"): when everything VISIBLE fits it (the right kind of place, people, equipment and period) and "
    "nothing visible contradicts it, judge the visible subject – a fitting picture is not marked down only because "
    "that context cannot be seen.",
    "For every candidate also answer four yes/no questions: subject = the KEY NOUN of MUST SHOW (the thing, person, "
    "animal, vehicle, place – e.g. the capsule, the parachutes, the crew) is clearly visible and is THAT thing, not a "
    "look-alike or a different model / mission / city; action = it is in the state or doing what MUST SHOW says "
    "(descending under parachutes, running, burning, being repaired) – true when MUST SHOW names no action; real = a "
    "real photograph or real filmed footage – false for CGI, 3D renders, animation, video games, illustrations, toy "
    "models / replicas and film or TV reenactments (a movie scene is never the real event); other_event = the picture "
    "(what you recognise in it, or its title) belongs to a DIFFERENT specific event, mission, war, place or date than "
    "the TOPIC and LINE (an Apollo 11 picture for an Apollo 13 line, another war, another disaster), or shows a state "
    "the story rules out (on the Moon's surface when the crew never landed) – false for a generic picture that "
    "identifies no event. sees = what is really in the picture (≤ 10 words, English; name the mission / event when you "
    "recognise it). Answer JSON only.",
};
// Sent with the same answer schema as the picture prompt; the portrait flag goes on to the reader
// of the answer as well, so the choice of prompt and the reading of the scores stay in step.
constexpr std::string_view portrait_prompt_text =
    "You verify portraits for a documentary. For every numbered candidate decide whether it is a PORTRAIT PHOTOGRAPH "
    "(or a period painting) of ONE real person whose look fits the given name, role and era (sex, age, clothing, "
    "period of the photo). Score 90+ = a clear portrait of one person that fits; 75 = a portrait that plausibly fits "
    "(e.g. older or younger than at the event); 40 or less = not a portrait of one person (a chart, map, building, "
    "document, logo, group where nobody can be singled out, a statue, a modern person for a historic name, a drawing "
    "of someone else). sees = what is really in the picture (≤ 10 words). Answer JSON only.";

// The local file a candidate's link names: an absolute path or a "file:" address, when it is a
// file and not a folder.
std::optional<std::filesystem::path> local_file(std::string_view url) {
    std::optional<std::filesystem::path> path;
    if (url.starts_with("file:"))
        path = http::file_url_to_path(url);
    else if (url.starts_with('/'))
        path = std::filesystem::path(url);
    // Web links and relative paths end here, as neither prefix matched.
    if (!path) return std::nullopt;
    // With an error code the file test does not throw: a missing or unreadable path simply counts
    // as no local file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
    return path;
}

}  // namespace

const std::string& picture_prompt() {
    // Joined once, on the first call, and kept for the rest of the program, so the returned
    // reference stays valid; the language makes this first initialisation safe when several
    // threads arrive together.
    static const std::string text = [] {
        std::string joined;
        for (auto line : picture_prompt_lines) {
            // The break goes in front of every line but the first, so the text neither starts nor
            // ends with one.
            if (!joined.empty()) joined += '\n';
            joined += line;
        }
        return joined;
    }();
    return text;
}

std::string_view portrait_prompt() { return portrait_prompt_text; }

nlohmann::json vision_answer_schema() {
    // The double braces matter: a list of pairs becomes the object {"type": "boolean"}, while
    // single braces would give an array of two strings.
    auto boolean = nlohmann::json{{"type", "boolean"}};
    // Each property is named twice, once with its type and once in the list after it; a new field
    // has to go into both, and into the prompt that explains it.
    auto item = agents::object_schema(nlohmann::json{{"n", agents::integer_schema()},
                                                     {"score", agents::integer_schema()},
                                                     {"sees", agents::string_schema()},
                                                     {"subject", boolean},
                                                     {"action", boolean},
                                                     {"real", boolean},
                                                     {"other_event", boolean}},
                                      {"n", "score", "sees", "subject", "action", "real", "other_event"});
    return agents::object_schema(nlohmann::json{{"items", agents::array_schema(std::move(item))}}, {"items"});
}

std::optional<CandidateThumb> candidate_thumbnail(const AssetCandidate& candidate) {
    // A link that gives no picture is not the end: control falls through to the local file test
    // below.
    if (candidate.thumb_url) {
        if (auto fetched = fetch_wikimedia_thumbnail(*candidate.thumb_url)) {
            if (auto jpeg = grab_video_thumbnail(fetched->bytes, thumb_long_side))
                return CandidateThumb{"image/jpeg", base::base64_encode(*jpeg)};
            return CandidateThumb{fetched->media_type, base::base64_encode(fetched->bytes)};
        }
    }
    auto file = local_file(candidate.url);
    if (!file) return std::nullopt;
    // Needed for a local photo too, since its picture is also taken with ffmpeg as a frame at 0 s.
    auto ffmpeg = settings::cached_ffmpeg_path();
    if (!ffmpeg) return std::nullopt;
    // A 12 s video is read at 6 s. A video of unknown length stays at 0, because there is no
    // middle to compute.
    double at = 0;
    if (candidate.kind == "video" && candidate.duration_sec && *candidate.duration_sec > 0.5)
        at = *candidate.duration_sec / 2;
    auto frame = ffmpeg::grab_review_frame(*ffmpeg, *file, at, thumb_long_side);
    if (!frame) return std::nullopt;
    return CandidateThumb{"image/jpeg", base::base64_encode(*frame)};
}

Result<std::vector<std::optional<CandidateThumb>>> fetch_candidate_thumbnails(
    std::span<const AssetCandidate> candidates) {
    // Both lists get their full size before a thread starts and are never resized, so each worker
    // writes only its own slot and needs no lock.
    std::vector<std::optional<CandidateThumb>> thumbs(candidates.size());
    std::vector<std::string> failures(candidates.size());
    bool not_started = false;
    {
        // Read on the calling thread and opened again as a scope in each worker. The workers
        // capture this pointer by reference, so it must stay declared before them: locals are
        // destroyed in reverse order, and the threads are joined first.
        const auto* job = jobs::current_job();
        // The closing brace of this block joins every thread. The checks after it may read the
        // shared lists only for that reason, so they must not move inside.
        std::vector<std::jthread> workers;
        workers.reserve(candidates.size());
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            try {
                // The index is captured by value because the loop goes on changing it while the
                // worker runs.
                workers.emplace_back([&, i] {
                    jobs::CurrentJobScope scope(job);
                    // An exception that left a thread's function would end the whole program, so
                    // it is turned into a text in the worker's slot.
                    try {
                        thumbs[i] = candidate_thumbnail(candidates[i]);
                    } catch (const std::exception& e) {
                        failures[i] = e.what();
                    } catch (...) {
                        failures[i] = "unknown failure";
                    }
                });
            } catch (const std::system_error&) {
                // Threads already running are still joined, but their pictures are dropped, as the
                // result is then an error.
                not_started = true;
                break;
            }
        }
    }
    if (not_started) return fail(AppError::other("Internal error: a thumbnail thread could not be started."));
    // Reports the first failure in candidate order, not in time. A candidate that merely has no
    // picture is no failure; its slot stays empty.
    for (const auto& failure : failures)
        if (!failure.empty())
            return fail(AppError::other(fmt::format("Internal error: a thumbnail thread failed ({}).", failure)));
    return thumbs;
}

// Every position in the numbered list must be valid in both the candidates and the thumbnails, and
// must have a picture. The result is one opening text, then a text and an image per candidate:
// three candidates give seven parts.
std::vector<llm::LlmPart> vision_request_parts(std::string_view topic, std::string_view period, std::string_view line,
                                               std::string_view must_show, std::span<const AssetCandidate> candidates,
                                               std::span<const std::size_t> numbered,
                                               std::span<const std::optional<CandidateThumb>> thumbs) {
    std::vector<llm::LlmPart> parts;
    parts.push_back(llm::LlmPart::text(fmt::format(
        "TOPIC: {}\nPERIOD: {}\nLINE: \"{}\"\nMUST SHOW: {}\n\nCANDIDATES:", base::first_scalars(topic, topic_chars),
        period.empty() ? std::string_view("unknown") : period, base::trim(line), must_show)));
    // Numbers run from 1 without gaps, whatever was skipped: with pictures at positions 0, 2 and
    // 3, "#2" is the candidate at position 2 and "#3" the one at position 3.
    for (std::size_t number = 1; number <= numbered.size(); ++number) {
        auto index = numbered[number - 1];
        const auto& candidate = candidates[index];
        parts.push_back(llm::LlmPart::text(
            fmt::format("#{}: {} from {} \u2013 \"{}\"", number, candidate.kind == "video" ? "video frame" : "photo",
                        candidate.provider, base::first_scalars(candidate.title.value_or(""), title_chars))));
        // Read without a test, relying on the list holding only positions that have a picture.
        const auto& thumb = *thumbs[index];
        parts.push_back(llm::LlmPart::inline_image(thumb.media_type, thumb.base64));
    }
    return parts;
}

Result<std::vector<VisionVerdict>> verify_pictures_with_vision(const VisionContext& context, std::string_view line,
                                                               std::string_view must_show,
                                                               std::span<const AssetCandidate> candidates,
                                                               bool portrait) {
    // Cutting from the front keeps positions unchanged, so a verdict's position also fits the
    // caller's full list. The minimum is required, since taking more elements than a span holds is
    // undefined.
    auto shown = candidates.first(std::min(candidates.size(), max_checked_candidates));
    if (shown.empty()) return std::vector<VisionVerdict>{};
    auto thumbs = TRY(fetch_candidate_thumbnails(shown));
    // Maps the number shown to the model, less one, to a candidate position. The same list must
    // serve the request and the reading of the answer, or scores would land on the wrong
    // candidates.
    std::vector<std::size_t> numbered;
    for (std::size_t i = 0; i < thumbs.size(); ++i)
        if (thumbs[i]) numbered.push_back(i);
    if (numbered.empty()) return std::vector<VisionVerdict>{};

    llm::LlmRequest request;
    request.role = llm::LlmRole::director;
    request.system = portrait ? std::string(portrait_prompt()) : picture_prompt();
    request.parts = vision_request_parts(context.topic, context.period, line, must_show, shown, numbered, thumbs);
    request.schema = json::Any(vision_answer_schema());
    request.max_tokens = answer_tokens;
    auto answer = TRY(context.agent.request(request));
    // Uses the full topic, not the 300-character cut sent to the model, so a name late in a long
    // topic still counts when the answer is read.
    auto context_text = fmt::format("{} {} {}", context.topic, line, must_show);
    return read_vision_verdicts(agents::answer_json(answer), numbered, shown, context_text, portrait);
}

}  // namespace qb::assets::vision
