// The vision page of the AI edit: MediaPipe's BlazeFace short-range face detector and its selfie
// segmenter, run in the program's own headless Chromium on frames that ffmpeg decodes. The page
// and the two solution packages (their WebAssembly runtimes, graphs and models) lie in the folder
// "vision" beside the program; the browser loads nothing else and reaches no network, and every
// file the page loads is checked against the build's manifest before the browser starts. Frames
// travel as base64 RGB in the page's own calls over the DevTools pipe. One session serves a whole
// tracking run or every matte of a build step, on one page or several side by side; a page whose
// browser exits or whose renderer crashes fails its call at once.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "autoedit/face_track.hpp"
#include "base/error.hpp"

namespace qb::autoedit {

// What a session runs.
enum class VisionKind { faces, matte };

// The page and the model files it needs, relative to the vision folder.
inline constexpr std::string_view vision_page_file = "vision.html";
inline constexpr std::string_view face_model_file = "mediapipe/face_detection/face_detection_short_range.tflite";
inline constexpr std::string_view matte_model_square_file = "mediapipe/selfie_segmentation/selfie_segmentation.tflite";
inline constexpr std::string_view matte_model_landscape_file =
    "mediapipe/selfie_segmentation/selfie_segmentation_landscape.tflite";

// The vision folder: the one a test named, else "vision" in the installed program's resource
// folder, else "vision" beside the program; each only when it holds the page. None without one.
std::optional<std::filesystem::path> find_vision_dir();

// Checks the files the page of `kind` loads in the vision folder `dir` (the page and its
// scripts, the solution's WebAssembly runtime, graph and model) against the manifest the build
// made of them, by size and SHA-256: the first one missing or changed, as "{name} is missing"
// or "{name} is damaged"; none when all are as built. Read errors count as damage.
std::optional<std::string> check_vision_files(const std::filesystem::path& dir, VisionKind kind);

// What a frame's call fails with once the page can no longer answer: its browser exited (or
// closed the DevTools pipe), or its renderer crashed or was closed. Both end the call at once.
inline constexpr std::string_view vision_browser_exited = "the browser of the vision page exited";
inline constexpr std::string_view vision_page_crashed = "the vision page crashed";
// Whether a failure of a frame's call is one of the two above.
bool is_dead_page(const AppError& error);

// Why a session could not be opened.
enum class VisionProblem {
    none,
    no_browser,     // no browser program was found
    browser_start,  // the browser did not start or the page did not load
    no_files,       // the vision folder or a file its page loads is missing or damaged
    graph,          // the solution's graph did not start on the page
};

struct VisionOptions {
    // Empty: find_vision_dir().
    std::filesystem::path dir;
    // Empty: the browser the motion pages use.
    std::filesystem::path browser;
    // Pages side by side (at least 1).
    unsigned pages = 1;
    // The matte: the landscape model (256 × 144) rather than the square one (256 × 256).
    bool landscape = false;
    // Asked while the browser starts and while a call waits for it; true ends the wait with
    // Cancelled. Must be safe to call from the page threads.
    std::function<bool()> is_cancelled;
};

// The page's answer for one frame: the faces the whole frame showed, and the candidates only the
// frame's squares showed, which are faces only once another detector confirms them; `squares`
// false when not every square was looked at (a large face, or a frame that was not to be scanned
// whole).
struct PageFaces {
    std::vector<FaceBox> found;
    std::vector<FaceBox> candidates;
    bool squares = true;
};

// A face a recent frame showed, and whether the whole frame showed it (rather than only one of
// its squares).
struct KnownFace {
    FaceBox face;
    bool whole = true;
};

class VisionSession;

// What opening a session gave: the session, or the problem with its detail for the sentence.
struct VisionStart {
    std::unique_ptr<VisionSession> session;
    VisionProblem problem = VisionProblem::none;
    std::string detail;
};

// A browser with its vision pages, each with the solution started. Each page is used by one
// thread at a time; different pages may be used at once.
class VisionSession {
public:
    ~VisionSession();
    VisionSession(const VisionSession&) = delete;
    VisionSession& operator=(const VisionSession&) = delete;

    // Starts the browser and the pages. Errors: Cancelled only; every other failure is a problem
    // of the answer.
    static Result<VisionStart> open(VisionKind kind, const VisionOptions& options);

    VisionKind kind() const;
    unsigned pages() const;
    // Seconds the start took (browser, pages and the first frame through each graph).
    double start_seconds() const;

    // The faces of one rgb24 frame (width × height × 3 bytes) on `page` and the candidates still
    // to confirm, each in the detector's order, coordinates rounded to four decimals and the
    // score to three. `scan`: the whole frame and every square are looked at; otherwise only the
    // squares holding a face of `known` (what a recent frame showed) that only a square showed or
    // that the whole frame does not show again, and the whole frame unless those squares hold
    // every known face or none is known (else `found` is empty and the faces come back as
    // candidates).
    Result<PageFaces> faces(unsigned page, std::string_view rgb, std::uint32_t width, std::uint32_t height,
                            const std::vector<KnownFace>& known = {}, bool scan = true);
    // The person probability of one rgb24 frame on `page`: width × height bytes, 0 to 255.
    Result<std::string> matte(unsigned page, std::string_view rgb, std::uint32_t width, std::uint32_t height);

private:
    VisionSession();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Streams items through `workers` threads in order: `take` fills the next item (false at the end;
// one call at a time), `work` runs an item on worker `w` (the session's page w: each worker is a
// thread of its own, so taking, work on other workers and finishing overlap), and `finish` gets the
// items on the calling thread in the order they were taken. At most `ahead` items are taken and
// not yet finished. The first failure of any of them stops the others and is returned once every
// thread ended.
template <class Item>
Status stream_in_order(unsigned workers, std::size_t ahead, const std::function<Result<bool>(Item&)>& take,
                       const std::function<Status(unsigned w, Item&)>& work,
                       const std::function<Status(Item&)>& finish) {
    ahead = std::max<std::size_t>(ahead, 1);
    std::mutex mutex;
    std::condition_variable changed;
    // Held while an item is taken, so that items are numbered in the order they were taken.
    std::mutex take_mutex;
    std::map<std::size_t, Item> worked;
    std::size_t taken = 0;
    std::size_t finished = 0;
    bool ended = false;
    std::optional<AppError> failure;
    auto note = [&](const AppError& error) {
        std::lock_guard lock(mutex);
        if (!failure) failure = error;
        changed.notify_all();
    };
    auto run = [&](unsigned w) {
        for (;;) {
            Item item;
            std::size_t k = 0;
            {
                std::unique_lock taking(take_mutex);
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return failure || ended || taken - finished < ahead; });
                    if (failure || ended) return;
                }
                auto got = take(item);
                std::lock_guard lock(mutex);
                if (!got) {
                    if (!failure) failure = got.error();
                } else if (!*got) {
                    ended = true;
                } else {
                    k = taken++;
                }
                changed.notify_all();
                if (!got || !*got) return;
            }
            if (auto done = work(w, item); !done) {
                note(done.error());
                return;
            }
            std::lock_guard lock(mutex);
            worked.emplace(k, std::move(item));
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < std::max(workers, 1U); ++w) threads.emplace_back(run, w);
    for (;;) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return failure || worked.contains(finished) || (ended && finished == taken); });
        if (failure || !worked.contains(finished)) break;
        Item item = std::move(worked.at(finished));
        worked.erase(finished);
        lock.unlock();
        auto done = finish(item);
        lock.lock();
        if (!done) {
            if (!failure) failure = done.error();
            changed.notify_all();
            break;
        }
        ++finished;
        changed.notify_all();
    }
    {
        std::lock_guard lock(mutex);
        // Whatever stopped the loop, the page threads stop taking.
        ended = true;
        changed.notify_all();
    }
    for (auto& thread : threads) thread.join();
    if (failure) return fail(*failure);
    return {};
}

// A list of the page's boxes as faces: each [x, y, w, h, score, eyeY] (eyeY null when the
// detection has no eye keypoints). Anything else is an empty list.
std::vector<FaceBox> faces_from_page(const nlohmann::json& answer);
// The answer {found, candidates, squares}, each list read by faces_from_page (anything else is
// empty) and squares true unless it is false.
PageFaces page_faces_from_answer(const nlohmann::json& answer);

// How many vision pages a job runs side by side: one under the HTML captures' memory floor, else
// a page per two cores, at most four.
unsigned vision_page_count();

namespace test_seam {
// Names the vision folder (none: the usual lookup again).
void set_vision_dir(std::optional<std::filesystem::path> dir);
}  // namespace test_seam

}  // namespace qb::autoedit
