// The pruning stage at start on a library of many productions: each names a dozen scenes'
// footage as plain paths and their alternatives as "file:" addresses with previews, and the
// asset cache holds those files, the shots of own videos and as many files nobody names, all
// aged past the grace time. Times the reading of what the documents name, then the whole stage
// twice: the first start that forgets the unnamed files and the next one that finds nothing to
// forget. Prints the three times and the files each start removed.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "db/db.hpp"
#include "production/production.hpp"
#include "production/store.hpp"
#include "references/own_media.hpp"
#include "state/app_state.hpp"

namespace {

using namespace qb;
namespace fs = std::filesystem;

constexpr bench::Program program{"bench_prune", "[--productions N] [--scenes N] [--keep DIR]"};

// Writes a one-byte file and then sets its times. The unnamed stream closes at the end of its own
// statement, so the write is finished before the times are set; a later flush would make the file
// look new again.
void plant_aged(const fs::path& file, std::time_t at) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "x";
    // The first entry is the access time and the second the modification time, both whole seconds,
    // so the file looks equally old by either.
    const struct timespec both[2] = {{at, 0}, {at, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), both, 0);
}

// Besides filling in the document, this plants the files it names: one footage file and three
// previews per scene. Saving is left to the caller.
production::Production made_up_production(const fs::path& cache, int index, int scenes, std::time_t aged) {
    production::Production p;
    p.id = base::new_uuid();
    p.title = fmt::format("Video {}", index);
    p.prompt = "Why the sea is salty";
    p.status = "ready";
    p.settings = production::default_production_settings();
    for (const auto& stage : production::stage_table())
        p.stages.push_back(production::StageState{std::string(stage.name), "done"});
    p.created_at = base::now_rfc3339();
    production::Storyboard board;
    for (int s = 0; s < scenes; ++s) {
        production::StoryScene scene;
        scene.id = fmt::format("sc{}", s + 1);
        scene.section_id = "s1";
        scene.duration_sec = 4;
        scene.narration = "The sea keeps what the rivers bring.";
        auto footage = cache / fmt::format("p{}-s{}.mp4", index, s);
        plant_aged(footage, aged);
        production::SceneAsset asset;
        // Only the asset's path points into the cache here; its web address is made up and has no
        // file behind it.
        asset.candidate.id = fmt::format("pexels:video:{}{}", index, s);
        asset.candidate.provider = "pexels";
        asset.candidate.kind = "video";
        asset.candidate.url = "https://videos.example/clip.mp4";
        asset.path = footage.string();
        scene.asset = asset;
        for (int a = 0; a < 3; ++a) {
            // The number keeps the names apart for up to 1000 scenes per production: production 2,
            // scene 5 gives 2005, which is 7d5 in hex, padded with zeros to 64 digits. The second
            // alternative then ends in "_40.jpg".
            auto preview = cache / "own" / fmt::format("{:064x}_{}.jpg", index * 1000 + s, a * 40);
            plant_aged(preview, aged);
            production::AssetCandidate alternative;
            alternative.id = fmt::format("user:{}:{}", index, a);
            alternative.provider = "user";
            alternative.kind = "video";
            // This address lies outside the cache and carries an escaped space and a time
            // fragment. Only the preview below names a cached file.
            alternative.url = "file:///home/user/Videos/talk%20one.mp4#t=12.5,4";
            alternative.thumb_url = references::path_to_file_url(preview);
            scene.alternatives.push_back(alternative);
        }
        board.scenes.push_back(std::move(scene));
    }
    p.storyboard = std::move(board);
    return p;
}

// Counts regular files at any depth and leaves folders out, so a folder left empty does not change
// the result. The folder must exist, or the iterator throws.
std::uintmax_t count_files(const fs::path& folder) {
    std::uintmax_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    int productions = 500;
    int scenes = 12;
    fs::path keep;
    bench::read_flags(program, argc, argv,
                      {{"--productions", true, [&](const std::string& v) { productions = std::stoi(v); }},
                       {"--scenes", true, [&](const std::string& v) { scenes = std::stoi(v); }},
                       {"--keep", true, [&](const std::string& v) { keep = v; }}});
    // With at least one production and one scene, planting creates the cache folder before it is
    // counted.
    if (productions < 1 || scenes < 1) bench::usage_and_exit(program, "the counts must be at least 1");

    const auto root = bench::make_work_root(keep, "bench-prune-");
    const auto data_dir = root / "app.orvante";
    fs::create_directories(data_dir);
    auto connection = db::open_library_db(data_dir / "library.db");
    if (!connection) bench::usage_and_exit(program, "the library could not be opened");
    AppState state(AppFolders{data_dir, data_dir / "thumbs", data_dir / "bin", data_dir / "logs", std::nullopt},
                   std::move(*connection));
    const auto cache = production::asset_cache_dir(data_dir);
    // Three days back, 259200 seconds. The age must exceed the grace time, or the first start
    // would keep unnamed files and the program would return 1.
    const std::time_t aged = std::time(nullptr) - 3 * 24 * 3600;
    for (int i = 0; i < productions; ++i) {
        auto p = made_up_production(cache, i, scenes, aged);
        if (!production::save_production(state, nullptr, p))
            bench::usage_and_exit(program, "a production was not saved");
    }
    // One unnamed file per footage file. The defaults plant 500 * 12 = 6000 of them beside 24000
    // named files, 30000 together.
    const int unnamed = productions * scenes;
    for (int i = 0; i < unnamed; ++i) plant_aged(cache / "unnamed" / fmt::format("u{}.mp4", i), aged);
    const auto files = count_files(cache);
    std::printf("library: %d productions of %d scenes; asset cache: %ju files, %d of them named by nothing\n",
                productions, scenes, files, unnamed);

    auto start = std::chrono::steady_clock::now();
    auto references = production::asset_cache_references(state, std::nullopt);
    const double reading = bench::seconds_since(start);
    if (!references) bench::usage_and_exit(program, "the references were not read");

    // Both starts get the same wall-clock moment, so file ages are judged alike; the durations
    // come from the steady clock, which clock changes do not disturb.
    const auto now = std::chrono::system_clock::now();
    start = std::chrono::steady_clock::now();
    production::prune_caches_at_start(state, now);
    // The time is taken before the files are counted, which keeps the walk through the cache out
    // of the figure.
    const double first = bench::seconds_since(start);
    const auto after_first = count_files(cache);
    start = std::chrono::steady_clock::now();
    production::prune_caches_at_start(state, now);
    const double second = bench::seconds_since(start);
    const auto after_second = count_files(cache);

    std::printf("reading what the documents name: %.1f ms (%zu paths)\n", reading * 1000, references->size());
    std::printf("pruning stage, first start:  %.1f ms, %ju files removed\n", first * 1000, files - after_first);
    std::printf("pruning stage, next start:   %.1f ms, %ju files removed\n", second * 1000, after_first - after_second);
    bench::remove_work_root(keep, root);
    // Succeeds only when the first start removed exactly as many files as were unnamed: with the
    // defaults, 30000 - 6000 = 24000 must remain. It compares counts, not names, and the second
    // start's count is only printed.
    return after_first == files - static_cast<std::uintmax_t>(unnamed) ? 0 : 1;
}
