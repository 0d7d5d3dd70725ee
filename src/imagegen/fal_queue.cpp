// The queued image-to-video client: submission, polling on two deadlines, the result, the clip
// download and the best-effort cancellation.
#include "imagegen/fal_queue.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/base.hpp"
#include "cloud/cloud.hpp"
#include "http/endpoints.hpp"
#include "http/http.hpp"
#include "imagegen/fal_client.hpp"
#include "imagegen/provider_http.hpp"
#include "imagegen/video_models.hpp"

namespace qb::imagegen {

namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Submission has its own limit and does not use up the configured time, as both deadlines start
// after it.
constexpr milliseconds queue_submit_limit{90'000};
constexpr milliseconds queue_cancel_limit{15'000};
// Added to the configured limit for the result and the download, so a clip that completes just
// before polling ends can still be fetched.
constexpr milliseconds queue_result_extra{120'000};

// Supplies the port that an address leaves out, so that url_origin gives the same text with and
// without the default port. An unlisted scheme gives 0.
std::uint16_t queue_default_port(std::string_view scheme) {
    if (scheme == "ws" || scheme == "http") return 80;
    if (scheme == "wss" || scheme == "https") return 443;
    if (scheme == "ftp") return 21;
    return 0;
}

GenError queue_network_error(const AppError& error) {
    return detail::other_error(
        fmt::format("{}: network error – {}", fal_label, detail::transport_reason(error, fal_label)));
}

// The time left kept between `low` and `high`, as a request's time limit.
milliseconds queue_limit(nanoseconds left, milliseconds low, milliseconds high) {
    // The lower bound wins when little or no time is left: 300 ms left with a low of 1 s gives 1
    // s. A request can therefore end after its deadline, which is why the callers look at the
    // clock again afterwards.
    return std::clamp(std::chrono::duration_cast<milliseconds>(left), low, high);
}

// The body as text; a read failure counts as an empty body.
std::string queue_body(http::Response& response) {
    // An empty result is not fatal by itself: poll treats it as no status yet, while submit and
    // fetch fail when they parse it.
    auto body = response.read_all(detail::max_reply_bytes);
    return body ? std::move(*body) : std::string();
}

// Like fal_text_at, but gives the stored string itself. The pointer refers into `value` and must
// not outlive it.
const std::string* queue_text_at(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The addresses from the submission reply. The first two have passed the origin check in submit;
// `cancel` is taken over unchecked and is compared only in cancel_fal_request.
struct QueueUrls {
    std::string status;
    std::string response;
    std::optional<std::string> cancel;
};

// Carries one clip through submit, poll, fetch and download, in that order. The clock, the key
// header and the base origin are shared by these steps; the addresses and deadlines are passed
// along as arguments.
class QueueJob {
public:
    QueueJob(const FalQueueConfig& config, std::string_view key)
        : clock_(config.clock ? *config.clock : cloud::CloudClock::real()),
          config_(config),
          authorization_(fmt::format("Key {}", key)) {
        // Trailing slashes are dropped because submit puts its own slash between base and
        // endpoint.
        base_ = config.base_url;
        while (!base_.empty() && base_.back() == '/') base_.pop_back();
        // Computed once, as the reference that the reply's addresses are compared with before the
        // key is sent to them.
        base_origin_ = url_origin(base_);
    }

    GenResult<std::string> run(const Json& body, std::string_view endpoint, const std::function<bool()>& cancelled) {
        auto urls = submit(body, endpoint);
        if (!urls) return tl::unexpected(std::move(urls).error());
        // Both deadlines start here, once the job is accepted. With a time limit of 300 s, polling
        // may last 300 s, and fetch and download together must end by 420 s, counted from the same
        // moment.
        auto status_deadline = cloud::start_deadline(config_.time_limit, clock_);
        auto result_deadline = cloud::start_deadline(config_.time_limit + queue_result_extra, clock_);
        auto done = poll(*urls, status_deadline, cancelled);
        if (!done) return tl::unexpected(std::move(done).error());
        return fetch(*urls, result_deadline);
    }

private:
    // Puts the key on the request, so it may be used only for the configured base and for
    // addresses that submit has compared with it. The download builds its own request without the
    // key.
    http::Request keyed(std::string method, std::string url, milliseconds limit) const {
        http::Request request;
        request.method = std::move(method);
        request.url = std::move(url);
        request.headers = {{"Authorization", authorization_}};
        request.label = std::string(fal_label);
        request.time_limit = limit;
        return request;
    }

    GenResult<QueueUrls> submit(const Json& body, std::string_view endpoint) const {
        auto request = keyed("POST", fmt::format("{}/{}", base_, endpoint), queue_submit_limit);
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body.dump();
        auto response = http::http_client().send(request);
        if (!response) return tl::unexpected(queue_network_error(response.error()));
        // The body is read before the status is judged, since fal_error_text needs its words to
        // sort a failure.
        auto text = queue_body(*response);
        if (response->status() < 200 || response->status() > 299)
            return tl::unexpected(fal_error_text(static_cast<std::uint16_t>(response->status()), text));
        Json reply;
        try {
            // The throwing parse is used so that the parser's reason gets into the message; poll
            // uses the quiet form because it simply asks again.
            reply = Json::parse(text);
        } catch (const Json::exception& e) {
            return gen_fail(GenErrorKind::Other, fmt::format("{}: invalid response – {}", fal_label, e.what()));
        }
        const auto* status = queue_text_at(reply, "status_url");
        const auto* result = queue_text_at(reply, "response_url");
        if (!status || !result)
            return gen_fail(GenErrorKind::Other, fmt::format("{}: the queue returned no status URL", fal_label));
        // Later requests send the key to these two addresses, so scheme, host and port must equal
        // those of the base. With an https base, an http address on the same host is refused.
        if (url_origin(*status) != base_origin_ || url_origin(*result) != base_origin_)
            return gen_fail(GenErrorKind::Other, fmt::format("{}: unexpected queue URL", fal_label));
        QueueUrls urls{*status, *result, std::nullopt};
        // A missing cancel address does not fail the submission; the job then just cannot be
        // cancelled at the service.
        if (const auto* cancel = queue_text_at(reply, "cancel_url")) urls.cancel = *cancel;
        return urls;
    }

    GenError not_ready(const QueueUrls& urls, std::string_view reason) const {
        // The service is told to stop before the error is built, so the caller may wait up to the
        // cancel limit longer for this answer.
        cancel_fal_request(urls.cancel, base_origin_, authorization_);
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(config_.time_limit).count();
        return detail::other_error(fmt::format("{}: clip not ready within {} s ({})", fal_label, seconds, reason));
    }

    // Returns success only on "COMPLETED". Each round sleeps first, then checks for cancellation,
    // then the time, and only then asks for the status.
    GenStatus poll(const QueueUrls& urls, const cloud::Deadline& deadline, const std::function<bool()>& cancelled) {
        for (;;) {
            auto left = cloud::time_left(deadline, clock_);
            // The sleep is cut to the time left, so a 5 s interval with 2 s left sleeps 2 s. The 1
            // ms minimum keeps the duration positive when the interval or the remainder is zero or
            // less.
            nanoseconds wait = std::min<nanoseconds>(config_.poll_interval, left);
            clock_.sleep(std::max<nanoseconds>(wait, milliseconds(1)));
            // Asked once a round, so a cancellation made during the sleep or a request takes
            // effect only when that has ended. An empty function means the job cannot be
            // cancelled.
            if (cancelled && cancelled()) {
                cancel_fal_request(urls.cancel, base_origin_, authorization_);
                return gen_fail(GenErrorKind::Other, "cancelled");
            }
            // Measured again because the sleep has used up time; the new value also bounds the
            // request below.
            left = cloud::time_left(deadline, clock_);
            if (left <= nanoseconds::zero()) return tl::unexpected(not_ready(urls, "still queued or running"));
            auto response = http::http_client().send(
                keyed("GET", urls.status, queue_limit(left, milliseconds(1'000), milliseconds(30'000))));
            // A failed connection does not end the job, which may still be running at the service.
            // The next round tries again until the deadline passes.
            if (!response) continue;
            auto text = queue_body(*response);
            int code = response->status();
            // A refused key would be refused again in the next round, so polling ends at once.
            // Other error codes are not judged here: their bodies go through the status reading
            // below.
            if (code == 401 || code == 403)
                return tl::unexpected(fal_error_text(static_cast<std::uint16_t>(code), text));
            // The request may have outlasted the deadline because of its 1 s minimum. A reply that
            // arrives then is dropped even if it says "COMPLETED".
            if (cloud::time_left(deadline, clock_) <= nanoseconds::zero())
                return tl::unexpected(not_ready(urls, "the status came back too late"));
            // Text that is not JSON, such as an HTML error page, gives a discarded value instead
            // of an exception. That is not an object, so `status` is null and the loop goes on.
            auto reply = Json::parse(text, nullptr, false);
            const auto* status = queue_text_at(reply, "status");
            if (!status || status->empty() || *status == "IN_QUEUE" || *status == "IN_PROGRESS") continue;
            // This says only that the job has ended, not that there is a clip; fetch finds out
            // whether the result holds a video.
            if (*status == "COMPLETED") return {};
            return gen_fail(GenErrorKind::Other, fmt::format("{}: unknown status {}", fal_label, *status));
        }
    }

    // Gets the result once, without a retry, and follows it to the clip. The same deadline goes on
    // to download, so time spent here is missing there.
    GenResult<std::string> fetch(const QueueUrls& urls, const cloud::Deadline& deadline) {
        auto left = cloud::time_left(deadline, clock_);
        auto response = http::http_client().send(
            keyed("GET", urls.response, queue_limit(left, milliseconds(1'000), milliseconds(60'000))));
        if (!response) return tl::unexpected(queue_network_error(response.error()));
        if (cloud::time_left(deadline, clock_) <= nanoseconds::zero())
            return gen_fail(GenErrorKind::Other, fmt::format("{}: the result came back too late", fal_label));
        auto text = queue_body(*response);
        auto code = static_cast<std::uint16_t>(response->status());
        if (code < 200 || code > 299) return tl::unexpected(fal_error_text(code, text));
        Json reply;
        try {
            reply = Json::parse(text);
        } catch (const Json::exception& e) {
            return gen_fail(GenErrorKind::Other, fmt::format("{}: invalid result – {}", fal_label, e.what()));
        }
        // Points into `reply`, which therefore has to stay alive until the download has returned.
        const std::string* clip_url = nullptr;
        if (reply.is_object())
            if (auto video = reply.find("video"); video != reply.end()) clip_url = queue_text_at(*video, "url");
        // A successful reply without a video is sorted by its own explanation. The 422 matches
        // none of the status rules, so the words decide: a detail with "flagged" becomes Policy,
        // and one without any known word becomes Other.
        if (!clip_url) {
            std::string why;
            if (reply.is_object()) {
                if (auto it = reply.find("detail"); it != reply.end())
                    why = it->dump();
                else if (auto err = reply.find("error"); err != reply.end())
                    why = err->dump();
            }
            return tl::unexpected(fal_error_text(422, fmt::format("result without video {}", why)));
        }
        return download(*clip_url, deadline);
    }

    // The clip comes from wherever the result points, so it must pass the public-address guard
    // like any other outside address, and it is fetched without the key.
    GenResult<std::string> download(const std::string& url, const cloud::Deadline& deadline) {
        auto checked = http::check_public_url(url);
        if (!checked) return tl::unexpected(detail::other_error(checked.error().display()));
        http::Request request;
        request.url = checked->href;
        request.label = std::string(fal_label);
        // The clip may use what is left until the result deadline, but at least 1 s and at most
        // 180 s.
        request.time_limit =
            queue_limit(cloud::time_left(deadline, clock_), milliseconds(1'000), milliseconds(180'000));
        auto response = http::http_client().send(request);
        if (!response) return tl::unexpected(queue_network_error(response.error()));
        if (response->status() < 200 || response->status() > 299)
            return gen_fail(GenErrorKind::Other,
                            fmt::format("{}: clip download HTTP {}", fal_label, response->status()));
        auto too_large = detail::other_error(fmt::format("{}: clip is too large", fal_label));
        // Refuses by the declared length before reading; the limit on read_all covers a reply that
        // declares none.
        if (auto length = response->content_length(); length && *length > fal_max_clip_bytes)
            return tl::unexpected(too_large);
        auto body = response->read_all(fal_max_clip_bytes);
        if (!body) {
            // As with pictures, an Invalid read error is reported as exceeding the size limit, and
            // other ones as network errors.
            if (body.error().kind() == ErrorKind::Invalid) return tl::unexpected(too_large);
            return tl::unexpected(queue_network_error(body.error()));
        }
        // Checked after the body is complete, since reading it can run past the deadline; a late
        // clip is dropped even when whole.
        if (cloud::time_left(deadline, clock_) <= nanoseconds::zero())
            return gen_fail(GenErrorKind::Other, fmt::format("{}: the clip download finished too late", fal_label));
        // A body below the minimum size is called empty even if it has some bytes, so a tiny reply
        // is not passed on as a clip.
        if (body->size() < fal_min_clip_bytes)
            return gen_fail(GenErrorKind::Other, fmt::format("{}: empty clip", fal_label));
        return std::move(*body);
    }

    cloud::CloudClock clock_;
    // Only a reference is kept, so the caller's configuration must outlive the job.
    // fal_queue_image_to_video meets this, as its job ends within the call.
    const FalQueueConfig& config_;
    std::string authorization_;
    std::string base_;
    std::optional<std::string> base_origin_;
};

}  // namespace

FalQueueConfig default_fal_queue_config() {
    FalQueueConfig config;
    // The fixed address is used only when the endpoint table yields none.
    config.base_url = http::endpoint_url(fal_queue_endpoint_key).value_or("https://queue.fal.run");
    return config;
}

// Path and query are left out of the result. An https address without a port gives the same text
// as one with port 443; text that cannot be parsed gives nothing.
std::optional<std::string> url_origin(std::string_view url) {
    auto parsed = http::parse_url(url);
    if (!parsed) return std::nullopt;
    auto port = parsed->port ? *parsed->port : queue_default_port(parsed->scheme);
    return fmt::format("{}://{}:{}", parsed->scheme, parsed->host, port);
}

bool same_origin(std::string_view a, std::string_view b) { return url_origin(a) == url_origin(b); }

// Brings the wish into 3 to 12 seconds: 0 and 3 give 3, 7 stays 7, and 20 gives 12.
std::uint32_t fal_clip_seconds(std::uint32_t seconds) {
    if (seconds < 4) return 3;
    return std::min<std::uint32_t>(seconds, 12);
}

// The type is told from the first four bytes, with "RIFF" taken as WebP. Stills that are shorter
// or start otherwise are declared as JPEG.
std::string still_data_url(std::string_view still) {
    std::string_view type = "image/jpeg";
    if (still.size() >= 4 && still.substr(0, 4) == std::string_view("\x89PNG", 4))
        type = "image/png";
    else if (still.size() >= 4 && still.substr(0, 4) == "RIFF")
        type = "image/webp";
    return fmt::format("data:{};base64,{}", type, base::base64_encode(still));
}

Json fal_video_body(const VideoModel& model, std::string_view data_url, std::string_view prompt, std::uint32_t seconds,
                    std::uint32_t seed) {
    auto length = fal_clip_seconds(seconds);
    Json body{{"prompt", prompt}, {"image_url", data_url}, {"resolution", model.resolution}};
    // The two kinds of model take the length in different JSON types: 5 seconds is the text "5"
    // for seedance and the number 5 otherwise. The other fields set in each branch belong to that
    // kind alone.
    if (model.kind == VideoModelKind::seedance) {
        body["duration"] = std::to_string(length);
        body["aspect_ratio"] = "9:16";
        body["camera_fixed"] = false;
    } else {
        body["duration"] = length;
        body["prompt_expansion_mode"] = "disabled";
    }
    body["seed"] = seed;
    body["enable_safety_checker"] = true;
    return body;
}

// Blocks the calling thread from submission to the finished clip, including the sleeps between
// polls; `cancelled` is called on that same thread.
GenResult<std::string> fal_queue_image_to_video(const FalQueueConfig& config, std::string_view key,
                                                std::string_view still, std::string_view prompt, std::uint32_t seconds,
                                                const VideoModel& model, std::uint32_t seed,
                                                const std::function<bool()>& cancelled) {
    QueueJob job(config, key);
    auto body = fal_video_body(model, still_data_url(still), prompt, seconds, seed);
    return job.run(body, video_model_endpoint(model.kind), cancelled);
}

void cancel_fal_request(const std::optional<std::string>& cancel_url, const std::optional<std::string>& base_origin,
                        std::string_view authorization) {
    // The key goes along with this request, so the address must have the base's origin. If it is
    // missing or differs, nothing is sent and the caller is not told.
    if (!cancel_url || url_origin(*cancel_url) != base_origin) return;
    http::Request request;
    request.method = "PUT";
    request.url = *cancel_url;
    request.headers = {{"Authorization", std::string(authorization)}};
    request.body = std::string();  // an empty body with its length, so the server never waits for one
    request.label = std::string(fal_label);
    request.time_limit = queue_cancel_limit;
    // The outcome is dropped on purpose: the callers already have their own error to return, and a
    // failed cancellation must not replace it.
    if (auto response = http::http_client().send(request)) (void)queue_body(*response);
}

}  // namespace qb::imagegen
