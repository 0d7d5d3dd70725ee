// The pieces every run of AI pictures shares: the worker threads in the job's cloud scope, the
// texts of a still's asset and of the stage summary, and the scene asset and image index entry of
// a generated still.
#include "imagegen/ai_pictures.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "cloud/cloud.hpp"

namespace qb::imagegen {

// Length is counted in characters, not bytes, so the cut doesn't split a UTF-8 sequence. The
// ellipsis comes on top: 121 characters with n = 120 give 120 and the "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t n) {
    if (base::scalar_count(text) <= n) return std::string(text);
    return std::string(base::first_scalars(text, n)) + "\u2026";
}

void run_picture_workers(std::size_t jobs, const std::function<void()>& work) {
    // 0 jobs still give one thread, 2 give two and 10 give three. `work` therefore has to cope
    // with finding nothing to do.
    const auto count = std::max<std::size_t>(1, std::min(most_picture_workers, jobs));
    const auto scope = cloud::current_cloud_scope();
    // Sized before the threads start and never resized while they run. Each thread writes only its
    // own slot, so no lock is needed.
    std::vector<std::int64_t> credits(count, 0);
    {
        // The inner block matters: the jthread destructors join at its end, so the credits are
        // complete before they are added up below.
        std::vector<std::jthread> threads;
        threads.reserve(count);
        for (std::size_t w = 0; w < count; ++w)
            threads.emplace_back([&, w] {
                cloud::set_cloud_scope(scope);
                // All threads call the same function object, so it must share out the jobs itself
                // and be thread-safe. An exception that leaves it ends the process.
                work();
                // Has to run on the worker, after its work, because the counter belongs to the
                // thread.
                credits[w] = cloud::take_thread_credits();
            });
    }
    for (auto c : credits) cloud::thread_credit_counter() += c;
}

std::vector<std::string> ai_picture_notes(const AiImagesSummary& summary) {
    std::vector<std::string> notes;
    // New and cached pictures are counted together: 2 new and 1 cached read "3 AI images".
    if (auto stills = summary.new_images + summary.cached_images; stills != 0)
        notes.push_back(fmt::format("{} {}", stills, stills == 1 ? "AI image" : "AI images"));
    if (summary.people != 0)
        notes.push_back(
            fmt::format("{} {}", summary.people, summary.people == 1 ? "person portrait" : "person portraits"));
    return notes;
}

production::SceneAsset generated_still_asset(const GeneratedImage& image, std::string_view prompt, std::string_view h8,
                                             const std::filesystem::path& copy) {
    production::SceneAsset asset;
    // generated_still_entry builds its id from the same h8, so the asset "generated:{h8}" and the
    // entry "img-{h8}" can be matched.
    asset.candidate.id = fmt::format("generated:{}", h8);
    asset.candidate.provider = "generated";
    asset.candidate.kind = "image";
    asset.candidate.url = image_file_url(copy);
    asset.candidate.license = "AI generated";
    asset.candidate.title = truncate_with_ellipsis(prompt, 120);
    asset.candidate.query = truncate_with_ellipsis(prompt, 300);
    asset.candidate.author = fmt::format("AI ({})", image.model);
    asset.candidate.width = image.width;
    asset.candidate.height = image.height;
    asset.path = copy.string();
    asset.match_score = 85;
    asset.match_by = "ai-image";
    return asset;
}

AiImage generated_still_entry(const GeneratedImage& image, std::string_view kind, const std::string& scene_id,
                              std::string_view subject, std::string_view prompt, std::string_view h8,
                              const std::filesystem::path& copy) {
    AiImage entry;
    entry.id = fmt::format("img-{}", h8);
    entry.kind = std::string(kind);
    entry.scene_ids = {scene_id};
    entry.path = copy.string();
    entry.url = image_file_url(copy);
    entry.subject = std::string(subject);
    // The index keeps the whole prompt, while the asset's title and query are cut to 120 and 300
    // characters.
    entry.prompt = std::string(prompt);
    entry.provider = image.provider;
    entry.model = image.model;
    entry.usd = image.usd;
    entry.width = image.width;
    entry.height = image.height;
    entry.transparent = image.transparent;
    return entry;
}

}  // namespace qb::imagegen
