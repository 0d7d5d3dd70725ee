// The picture work of a new-picture repair: a small still of each picture for the model, the
// description that fixes exactly what the reviewer faulted, and the judgement of the
// replacement against the current picture. Nothing here fails: every failure ends in the
// plain outcome (no still, the current description, no verdict).
#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "edit/fix.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"

namespace qb::edit {

namespace {

using Json = nlohmann::json;

// A still of one picture never takes this long; a stuck decode must not hold up the fix job.
constexpr auto still_time_limit = std::chrono::seconds(60);

// Triggers are matched against a lower-cased complaint, so they must be written in lower case. An
// empty list marks a rule that applies whatever the complaint says.
struct Rule {
    std::string_view text;
    std::initializer_list<std::string_view> triggers;
};

// The rules reach the prompt in table order. Triggers are plain substrings, not words: "dim" is
// also found inside "dimension", while the space at the end of "few " keeps "fewer" from calling
// for the group rule.
const std::array<Rule, 4>& picture_rule_table() {
    static const std::array<Rule, 4> table = {{
        {"The main subject is clearly readable: well lit, a crisp silhouette, separated from the background.", {}},
        {"Every person is clearly different from the others: different ages, body builds, faces, hair and facial "
         "hair, hats and clothing colours, and different poses – no two alike.",
         {"clone", "identical", "same face", "look alike", "alike", "copies", "copy of"}},
        {"The mood comes from colour, the sky and long shadows – never from underexposure: faces, figures and key "
         "objects stay clearly visible.",
         {"bright", "dark", "murky", "mood", "dusk", "night", "dim", "gloomy", "unreadable"}},
        {"Show the whole group: at least five clearly separate, fully visible figures across the middle of the "
         "frame.",
         {"only one", "one or two", "too few", "few ", "several", "flock", "group", "herd", "crowd", "a single"}},
    }};
    return table;
}

// Deletes the still when it goes out of scope, whatever happened.
struct StillFile {
    // Set before ffmpeg starts, so a partly written still is deleted too when the run fails or
    // hits the time limit.
    std::filesystem::path path;
    ~StillFile() {
        // The overload with an error code does not throw, which a destructor must not do, and a
        // still that was never written is no error for it.
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

// Null stands for no JSON, an answer that is not an object, a missing key and a value that is not
// text. The pointer leads into the response, so the response has to outlive it.
const std::string* answer_text(const llm::LlmResponse& response, std::string_view key) {
    if (!response.json) return nullptr;
    const auto& value = response.json->get();
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Takes nothing but a JSON true: a missing key, the text "true" or the number 1 counts as false,
// so an incomplete answer cannot accept a replacement. The caller makes sure that the value is an
// object.
bool is_true(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// "Too dark, only one bird" gives the first, third and fourth rule: the first has no triggers,
// "dark" calls for the third and "only one" for the fourth. However many triggers of a rule match,
// its text appears once.
std::string picture_rules(std::string_view complaint) {
    auto lower = base::to_lower(complaint);
    std::vector<std::string_view> chosen;
    for (const auto& rule : picture_rule_table()) {
        bool applies = rule.triggers.size() == 0 ||
                       std::any_of(rule.triggers.begin(), rule.triggers.end(),
                                   [&](std::string_view t) { return lower.find(t) != std::string::npos; });
        if (applies) chosen.push_back(rule.text);
    }
    return fmt::format("{}", fmt::join(chosen, " "));
}

std::optional<std::string> grab_fix_frame(const std::filesystem::path& ffmpeg, const std::filesystem::path& picture) {
    // Stills of the user's pictures go to the private work folder, never the shared temporary one.
    auto dir = platform::private_work_dir();
    if (!dir) return std::nullopt;
    // The fresh UUID keeps stills made at the same time apart. From here on each return deletes
    // the file, and the bytes are read before that happens.
    StillFile still{*dir / fmt::format("quillbay-fix-{}.jpg", base::new_uuid())};
    auto spec = ffmpeg::hidden_command(ffmpeg);
    // One frame is enough for a picture and for a video alike. The height follows the aspect
    // ratio, rounded to an even number: 1920x1080 becomes 512x288.
    spec.argv.insert(spec.argv.end(),
                     {"-hide_banner", "-loglevel", "error", "-y", "-i", ffmpeg::input_file_arg(picture), "-vf",
                      "scale=512:-2", "-frames:v", "1", "-q:v", "4", still.path.string()});
    auto run = platform::run_process(spec, still_time_limit);
    if (!run || !run->exit.success()) return std::nullopt;
    auto bytes = base::read_file(still.path);
    // An empty file counts as a failure, so no image part without content goes to the model.
    if (!bytes || bytes->empty()) return std::nullopt;
    return base::base64_encode(*bytes);
}

// The rules are used twice: the system text asks the language model to respect them, and the
// returned description carries them word for word, so the image model gets them even when the call
// fails or the answer leaves them out.
std::string build_picture_prompt(const agents::AgentContext& agent, const std::filesystem::path& ffmpeg,
                                 std::string_view description, std::string_view complaint,
                                 const std::optional<std::filesystem::path>& current_picture) {
    auto rules_text = picture_rules(complaint);
    llm::LlmRequest request;
    request.role = llm::LlmRole::coherence;
    request.system = fmt::format(
        "You write ONE picture description for an image model that replaces a film still a reviewer faulted. Keep "
        "the original's medium and look, place, period, subject and framing intent; change exactly what the reviewer "
        "asks for. Describe only what must be visible, positively – never name the fault, never write 'no …' or "
        "'not …'. 50–110 words, English. Always: {}",
        rules_text);
    request.parts.push_back(llm::LlmPart::text(fmt::format(
        "Original picture description: {}\nWhat the film's reviewer found wrong with the current picture: {}\nThe "
        "current picture is attached.",
        description, complaint)));
    // The picture is a help, not a condition: without a path or a still the request goes out with
    // its text alone, unlike in `judge_replacement_picture`, which gives up without both stills.
    if (current_picture)
        if (auto still = grab_fix_frame(ffmpeg, *current_picture))
            request.parts.push_back(llm::LlmPart::inline_image("image/jpeg", std::move(*still)));
    request.max_tokens = 600;
    request.schema = json::Any(agents::object_schema(Json{{"prompt", agents::string_schema()}}, {"prompt"}));

    // Starting from the current description means that a failed call, a missing key or a too short
    // answer needs no branch of its own.
    std::string base_text(base::trim(description));
    if (auto answer = agent.request(request)) {
        if (const auto* prompt = answer_text(*answer, "prompt")) {
            auto trimmed = base::trim(*prompt);
            // Counted in bytes after trimming: an answer of 30 bytes is dropped as too short to
            // describe a picture, one of 31 replaces the description.
            if (trimmed.size() > 30) base_text = std::string(trimmed);
        }
    }
    while (base_text.ends_with('.')) base_text.pop_back();
    // The points at the end were removed above, so that exactly one stands between description and
    // rules: "A harbour at dusk..." continues as "A harbour at dusk. The main subject ...".
    return fmt::format("{}. {}", base_text, rules_text);
}

std::optional<PictureVerdict> judge_replacement_picture(const agents::AgentContext& agent,
                                                        const std::filesystem::path& ffmpeg,
                                                        const std::filesystem::path& picture_a,
                                                        const std::filesystem::path& picture_b,
                                                        std::string_view complaint) {
    // Both stills are made before the request is built; when A fails, B is not even decoded.
    auto still_a = grab_fix_frame(ffmpeg, picture_a);
    if (!still_a) return std::nullopt;
    auto still_b = grab_fix_frame(ffmpeg, picture_b);
    if (!still_b) return std::nullopt;

    llm::LlmRequest request;
    request.role = llm::LlmRole::coherence;
    request.system =
        "You are the picture editor of a premium documentary short. Picture A is the current film still, picture B a "
        "replacement made to fix a reviewer's complaint about A. Judge strictly and honestly: fixed = B clearly fixes "
        "the complaint (not just a little); readable = B's main subject is clearly visible (not too dark, murky, "
        "blurred or tiny); better = B is overall the better shot for the film than A. why = one short sentence: what "
        "is still wrong with B, or why it is better.";
    // Each image part directly follows the text part that names it. This order is what tells the
    // model which picture is A and which is B, so parts must not be regrouped.
    request.parts.push_back(
        llm::LlmPart::text(fmt::format("Reviewer's complaint about A: {}\nPicture A (current):", complaint)));
    request.parts.push_back(llm::LlmPart::inline_image("image/jpeg", std::move(*still_a)));
    request.parts.push_back(llm::LlmPart::text("Picture B (replacement):"));
    request.parts.push_back(llm::LlmPart::inline_image("image/jpeg", std::move(*still_b)));
    request.max_tokens = 300;
    Json boolean = {{"type", "boolean"}};
    Json properties = Json::object();
    properties["fixed"] = boolean;
    properties["readable"] = boolean;
    properties["better"] = boolean;
    properties["why"] = agents::string_schema();
    request.schema = json::Any(agents::object_schema(properties, {"fixed", "readable", "better", "why"}));

    auto answer = agent.request(request);
    if (!answer || !answer->json || !answer->json->get().is_object()) return std::nullopt;
    const auto& value = answer->json->get();
    PictureVerdict verdict;
    // All three answers must be true: a B that fixes the complaint but is not the better shot is
    // refused. That refusal is still a verdict with its `why`, which callers can tell from the
    // empty result of a failed call.
    verdict.accepted = is_true(value, "fixed") && is_true(value, "readable") && is_true(value, "better");
    // The reason is optional when reading: without a usable text it stays empty and the decision
    // stands.
    if (const auto* why = answer_text(*answer, "why")) verdict.why = std::string(base::trim(*why));
    return verdict;
}

}  // namespace qb::edit
