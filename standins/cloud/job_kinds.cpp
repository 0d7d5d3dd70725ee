// The AI operations the service offers, one row each. A row without `run` is refused as not
// supported by the stand-in yet; filling one in is the whole of adding a kind.
#include "standin_internal.hpp"

#include <limits>

namespace qb::standin {

namespace {

// The echo kind exists only in the stand-in: it lets the job machinery (polling, charges,
// idempotency, result files) be exercised without any AI. Its body may name its price
// ("credits") and the size of its result file ("fileBytes").
Result<std::int64_t> echo_price(const Json& body) {
    if (!body.contains("credits")) return 1;
    const auto& v = body["credits"];
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 1'000'000'000) {
        return fail(AppError::invalid("credits must be a whole number from 0 to 1000000000."));
    }
    return v.get<std::int64_t>();
}

Result<Json> echo_run(const Json& body, const JobTools& tools) {
    std::string bytes;
    if (body.contains("fileBytes")) {
        const auto& v = body["fileBytes"];
        if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > (64 << 20)) {
            return fail(AppError::invalid("fileBytes must be a whole number from 0 to 67108864."));
        }
        bytes.resize(static_cast<std::size_t>(v.get<std::int64_t>()));
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    } else {
        bytes = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    auto url = tools.put_file(std::move(bytes), "application/octet-stream");
    return Json{{"echo", body}, {"file", {{"url", url}}}};
}

constexpr JobKind kinds[] = {
    {"/v1/ai/llm", "llm.complete", "Text generation", JobKind::Mode::job, llm_price, llm_run, take_llm_answer},
    {"/v1/ai/image", "image.generate", "Image generation", JobKind::Mode::job, image_price, image_run, nullptr,
     take_image_variant},
    {"/v1/ai/tts", "tts.synthesize", "Speech", JobKind::Mode::job, tts_price, tts_run},
    {"/v1/ai/music", "music.generate", "Music generation", JobKind::Mode::job, music_price, music_run},
    {"/v1/ai/transcribe", "stt.transcribe", "Transcription", JobKind::Mode::job, transcribe_price, transcribe_run,
     take_transcribe_answer},
    {"/v1/ai/video", "video.generate", "Video generation", JobKind::Mode::job, video_price, video_run},
    {"/v1/assets/search", "assets.search", "Stock search", JobKind::Mode::direct, stock_search_price, stock_search_run},
    {"/v1/ai/echo", "echo", "Echo", JobKind::Mode::job, echo_price, echo_run},
};

}  // namespace

std::span<const JobKind> job_kinds() { return kinds; }

}  // namespace qb::standin
