// Speech-to-text in the stand-in: the chunk in the request (an AAC data URL) decoded with ffmpeg
// and heard by the studio's own offline English recogniser, answered in the service's word form
// with spacing tokens between words and one speaker. Tests queue exact answers (other
// languages, hesitations, audio events, several speakers) with POST /_standin/transcribe/answers.
#include "standin_internal.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "autoedit/speech_recognizer.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

namespace qb::standin {

namespace {

namespace fs = std::filesystem;

// transcribe_price requires this exact start, and transcribe_run cuts off just as many characters
// before decoding.
constexpr std::string_view audio_prefix = "data:audio/mp4;base64,";
// 0.22 USD an hour of audio, at 0.01 USD a credit.
constexpr double transcribe_credits_per_hour = 22.0;
// 14400 seconds; the error text in transcribe_price spells the number out and has to change with
// it.
constexpr double longest_chunk_sec = 4 * 3600.0;
constexpr auto decode_timeout = std::chrono::minutes(5);

// A folder of its own for one job's files, removed with the object.
struct JobFolder {
    // Empty when the folder could not be made, which transcribe_run tests before it writes
    // anything.
    fs::path path;
    JobFolder() {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable
        // string, and path is taken from it only after success.
        auto pattern = (fs::temp_directory_path() / "qb-standin-stt-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    // The error code form keeps a failed removal from throwing out of the destructor. As
    // transcribe_run holds the folder as a local, each of its returns after that point also clears
    // the files.
    ~JobFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Takes either a wrapper with "result", whose value is queued unchecked, or the answer itself,
// which must be an object with "words". If both are present, "result" wins. The reply gives the
// queue's length after adding.
ApiReply post_transcribe_answer(Call& c) {
    Json result;
    if (c.body.contains("result")) {
        result = c.body["result"];
    } else {
        if (!c.body.is_object() || !c.body.contains("words"))
            return invalid("Give result, or the answer itself with words (and language, durationSec).");
        result = c.body;
    }
    auto& queue = c.svc.controls.transcribe_answers;
    queue.push_back(std::move(result));
    return json_reply(201, Json{{"queued", queue.size()}});
}

// Shows the waiting answers in the order they will be used. They are copied, so looking does not
// use them up.
ApiReply get_transcribe_answers(Call& c) {
    const auto& queue = c.svc.controls.transcribe_answers;
    return json_reply(200, Json{{"answers", Json(std::vector<Json>(queue.begin(), queue.end()))}});
}

// Replies 204 even when nothing was waiting.
ApiReply clear_transcribe_answers(Call& c) {
    c.svc.controls.transcribe_answers.clear();
    return empty_reply(204);
}

}  // namespace

// Checks the body's fields before it names a price. transcribe_run reads audio without testing it
// again, so it must only be given a body that passed here.
Result<std::int64_t> transcribe_price(const Json& body) {
    // A field outside this list is refused, so a misspelt name shows up as an error. "quality" is
    // let through with any value.
    static constexpr std::string_view known[] = {"audio", "diarize", "durationSec", "language", "quality"};
    if (!body.is_object()) return fail(AppError::invalid("The body must be an object."));
    for (const auto& item : body.items())
        if (std::find(std::begin(known), std::end(known), item.key()) == std::end(known))
            return fail(AppError::invalid("Unknown field " + item.key() + "."));
    auto audio = text_field(body, "audio");
    // The size test refuses a prefix with nothing behind it. Whether the rest is valid Base64 is
    // found out only in transcribe_run.
    if (!audio || !audio->starts_with(audio_prefix) || audio->size() == audio_prefix.size())
        return fail(AppError::invalid("audio must be a data:audio/mp4;base64, address of the audio."));
    auto seconds = body.find("durationSec");
    // Written as a negated range so that a value which compares false with everything, such as
    // NaN, is refused too.
    if (seconds == body.end() || !seconds->is_number() ||
        !(seconds->get<double>() >= 0.5 && seconds->get<double>() <= longest_chunk_sec))
        return fail(AppError::invalid("durationSec must be a number from 0.5 to 14400."));
    // Null counts the same as leaving the field out. For diarize below, null is an error.
    if (auto language = body.find("language"); language != body.end() && !language->is_null()) {
        if (!language->is_string() || language->get<std::string>().size() != 2)
            return fail(AppError::invalid("language must be a two-letter code or null."));
    }
    if (auto diarize = body.find("diarize"); diarize != body.end() && !diarize->is_boolean())
        return fail(AppError::invalid("diarize must be true or false."));
    // Without its model the provider cannot hear anything: the service is unavailable, not the
    // request wrong.
    TRY(autoedit::check_speech_model());
    // Rounds up to whole credits: 1800 seconds cost 11, and the shortest chunk of 0.5 seconds
    // costs 1. The tiny subtraction stops a floating-point excess over a whole number from adding
    // a credit.
    return static_cast<std::int64_t>(std::ceil(transcribe_credits_per_hour * seconds->get<double>() / 3600.0 - 1e-9));
}

// Goes from data URL to bytes, to an m4a file, to a wav file made by ffmpeg, to recognised words,
// to tokens. Any step that fails ends the job with its own message.
Result<Json> transcribe_run(const Json& body, const JobTools&) {
    auto audio =
        base::base64_decode(std::string_view(body["audio"].get_ref<const std::string&>()).substr(audio_prefix.size()));
    if (!audio) return fail(AppError::other("The audio is not valid Base64."));
    auto ffmpeg = settings::cached_ffmpeg_path();
    if (!ffmpeg) return fail(AppError::other("The audio could not be decoded: ffmpeg is not installed."));
    JobFolder folder;
    if (folder.path.empty()) return fail(AppError::other("The stand-in has no room for the audio."));
    auto chunk = folder.path / "chunk.m4a";
    auto wav = folder.path / "chunk.wav";
    TRY(base::write_file_atomic(chunk, *audio));
    auto spec = ffmpeg::hidden_command(*ffmpeg);
    // Drops any picture stream and turns the sound into one channel of 16-bit samples at 16 kHz,
    // the file that recognise_speech is given.
    spec.argv.insert(spec.argv.end(), {"-v", "error", "-y", "-i", chunk.string(), "-vn", "-ac", "1", "-ar", "16000",
                                       "-c:a", "pcm_s16le", wav.string()});
    auto decoded = platform::run_process(spec, decode_timeout);
    // Two failures are told apart: here the process could not be run to its end and its error is
    // passed on; below, ffmpeg ended with a failure and its own error output goes into the
    // message.
    if (!decoded) return fail(std::move(decoded).error());
    if (!decoded->exit.success())
        return fail(AppError::other("The audio could not be decoded: " + base::utf8_lossy(decoded->stderr_text)));
    auto heard = autoedit::recognise_speech(wav);
    if (!heard) return fail(AppError::other("The speech could not be recognised: " + heard.error().message()));

    auto words = Json::array();
    for (const auto& w : heard->words) {
        // The gap goes in before the word, while the last entry is still the previous word. Words
        // at 0.1 to 0.4 and 0.55 to 0.9 get a space from 0.4 to 0.55, so n words make 2n - 1
        // tokens.
        if (!words.empty())
            words.push_back(Json{{"text", " "},
                                 {"type", "spacing"},
                                 {"start", words.back()["end"]},
                                 {"end", std::round(w.start * 1000) / 1000},
                                 {"speakerId", "speaker_0"}});
        // The word's log probability, as the service reports how sure its recogniser was.
        words.push_back(Json{{"text", w.text},
                             {"type", "word"},
                             {"start", std::round(w.start * 1000) / 1000},
                             {"end", std::round(w.end * 1000) / 1000},
                             {"speakerId", "speaker_0"},
                             {"logprob", std::round(std::log(std::max(w.confidence, 1e-6)) * 1000) / 1000}});
    }
    // The language is the requested one handed back, not one detected, and "en" when none was
    // given. The duration is the recogniser's, not the durationSec of the request.
    auto language = body.find("language");
    return Json{{"language", language != body.end() && language->is_string() ? language->get<std::string>() : "en"},
                {"durationSec", std::round(heard->duration * 1000) / 1000},
                {"words", std::move(words)}};
}

// Hands out the oldest queued answer and removes it, so each serves one request whatever its body
// says. An empty queue gives nullopt.
std::optional<Json> take_transcribe_answer(Controls& controls, const Json&) {
    auto& queue = controls.transcribe_answers;
    if (queue.empty()) return std::nullopt;
    auto answer = std::move(queue.front());
    queue.pop_front();
    return answer;
}

// One path with three methods, all working on the same queue in the controls that
// take_transcribe_answer empties from the front.
std::vector<Route> transcribe_control_routes() {
    return {
        {"GET", "/_standin/transcribe/answers", Access::open, get_transcribe_answers},
        {"POST", "/_standin/transcribe/answers", Access::open, post_transcribe_answer},
        {"DELETE", "/_standin/transcribe/answers", Access::open, clear_transcribe_answers},
    };
}

}  // namespace qb::standin
