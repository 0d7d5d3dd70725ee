/*
 * Puts lambdas in place of the asset search's sources and serves the files their candidates link
 * to from one fake HTTPS host. A search goes through search(), which logs it, runs the hook and
 * asks the test's answer for candidates. candidate() registers the routes of a file and its
 * preview, and a later fetch of the file comes to serve(), which logs the id and may fail it.
 * Searches and fetches can arrive on other threads, so mutex_ guards the logs, hooks and answer,
 * and the callbacks run after it is released. FakeExcerptDownloads covers yt-dlp with a script
 * first on PATH that copies the same made clip.
 */
#include "support/footage_fakes.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::test {

namespace {

using production::AssetCandidate;

// Holds an exclusive lock on a file for as long as it lives: the test programs of one build run
// side by side and share the made media.
class MediaLock {
public:
    // Blocks until another holder lets go. O_CLOEXEC keeps a started ffmpeg from inheriting the
    // descriptor, which would hold the lock beyond this object's life.
    explicit MediaLock(const std::filesystem::path& file)
        : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    // Closing the only descriptor releases the flock.
    ~MediaLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    MediaLock(const MediaLock&) = delete;
    MediaLock& operator=(const MediaLock&) = delete;

private:
    int fd_ = -1;
};

// The clip and the still, made once per build in the build folder: a file is made under a part
// name and renamed when whole, so that a program never reads a half-made one.
struct MadeMedia {
    std::filesystem::path clip;
    std::filesystem::path still;
};

// The function-local static runs the maker once per process, even with several threads calling. A
// throw leaves it unset, so the next call tries again.
const MadeMedia& made_media() {
    static const MadeMedia media = [] {
        auto dir = std::filesystem::path(binary_dir) / "test-footage-media";
        std::filesystem::create_directories(dir);
        // Taken before the files are looked for, so a program that waited here finds them finished
        // and makes nothing.
        MediaLock lock(dir.parent_path() / "test-footage-media.lock");
        MadeMedia made{dir / "clip.mp4", dir / "still.jpg"};
        if (!std::filesystem::is_regular_file(made.clip)) {
            // The part name keeps its .mp4 ending because ffmpeg picks the container from the
            // extension.
            auto part = make_video(dir, "clip.part.mp4", {.duration_sec = 1, .with_audio = false});
            if (!part) throw std::runtime_error("the footage fakes could not make their clip");
            std::filesystem::rename(*part, made.clip);
        }
        if (!std::filesystem::is_regular_file(made.still)) {
            auto part = make_still(dir, "still.part.jpg", "blue");
            if (!part) throw std::runtime_error("the footage fakes could not make their still");
            std::filesystem::rename(*part, made.still);
        }
        return made;
    }();
    return media;
}

// The id as a file name: letters and digits kept, everything else an underscore.
std::string file_stem(std::string_view id) {
    std::string stem;
    // The cast matters: isalnum is undefined for a negative char. "pexels:12" becomes "pexels_12";
    // ids that differ only in punctuation share a name, so a test keeps its ids apart by letters
    // or digits.
    for (char c : id) stem += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return stem;
}

}  // namespace

const std::filesystem::path& FootageFakes::clip_file() { return made_media().clip; }
const std::filesystem::path& FootageFakes::still_file() { return made_media().still; }

// saved_ copies the sources before the body replaces them. The new lambdas capture this, so the
// object has to outlive the searches that use them.
FootageFakes::FootageFakes(Answer answer) : answer_(std::move(answer)), saved_(assets::asset_search_sources()) {
    auto nothing = [](const assets::ProviderQuery&) -> Result<std::vector<AssetCandidate>> {
        return std::vector<AssetCandidate>{};
    };
    assets::update_asset_search_sources([&](assets::AssetSearchSources& s) {
        s.pexels = nothing;
        s.pixabay = nothing;
        s.openverse = nothing;
        s.nasa = nothing;
        s.archive = nothing;
        s.wikimedia = [this](const assets::ProviderQuery& q) {
            return search("wikimedia", q.video ? "video" : "image", q);
        };
        // The search is logged and its hook runs, but search() returns no candidates for this
        // kind.
        s.youtube = [this](const assets::ProviderQuery& q) { return search("youtube", "youtube", q); };
        s.commons_files = [](std::string_view, std::size_t, bool,
                             const assets::ArchiveLog&) -> Result<std::vector<assets::ArchivePhoto>> {
            return std::vector<assets::ArchivePhoto>{};
        };
        s.loc_photos = [this](std::string_view query,
                              std::uint32_t count) -> Result<std::vector<assets::ArchivePhoto>> {
            // This source gets only a text and a count, so the two flags are passed as false and
            // the log shows them so. TRY hands a failed search on to the caller.
            auto found = TRY(search("loc", "archive", assets::ProviderQuery{std::string(query), count, false, false}));
            std::vector<assets::ArchivePhoto> photos;
            for (auto& c : found) photos.push_back(assets::archive_photo_from_candidate(std::move(c)));
            return photos;
        };
        // The archive photo search's modern stock pictures: none, so that only the archive
        // photographs a test lists come back.
        s.stock = [](const assets::AssetSearchRequest&,
                     const assets::SearchProgress&) -> Result<std::vector<AssetCandidate>> {
            return std::vector<AssetCandidate>{};
        };
    });
}

FootageFakes::~FootageFakes() {
    // Runs before the members are destroyed, so the sources no longer point here when mutex_ goes.
    // host_ is declared last and so is destroyed first, while the mutex and hooks its handlers use
    // still exist; keep that order.
    assets::update_asset_search_sources([this](assets::AssetSearchSources& s) { s = saved_; });
}

// A search that has already copied the old answer finishes with it.
void FootageFakes::set_answer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

void FootageFakes::on_search(std::function<void(const FakeSourceSearch&)> hook) {
    std::lock_guard lock(mutex_);
    search_hook_ = std::move(hook);
}

void FootageFakes::on_download(std::function<void(std::string_view id)> hook) {
    std::lock_guard lock(mutex_);
    download_hook_ = std::move(hook);
}

void FootageFakes::on_preview(std::function<void(std::string_view id)> hook) {
    std::lock_guard lock(mutex_);
    preview_hook_ = std::move(hook);
}

// Copies the hook and the answer under the lock and calls them without it. The mutex is not
// recursive, and an answer that builds its results with candidate() locks it again, so calling
// under the lock would deadlock.
Result<std::vector<AssetCandidate>> FootageFakes::search(std::string source, std::string_view kind,
                                                         const assets::ProviderQuery& query) {
    FakeSourceSearch seen{std::move(source), query.query, query.video, query.count, query.portrait};
    std::function<void(const FakeSourceSearch&)> hook;
    Answer answer;
    {
        std::lock_guard lock(mutex_);
        // Logged before the hook runs, so a hook that reads searches() finds its own search there.
        searches_.push_back(seen);
        hook = search_hook_;
        answer = answer_;
    }
    if (hook) hook(seen);
    if (!answer || kind == "youtube") return std::vector<AssetCandidate>{};
    auto found = answer(kind, query.query);
    for (auto& c : found) c.query = query.query;
    return found;
}

// The media is made up front, so a failed ffmpeg run throws here in the caller and not inside a
// handler on the serving thread.
AssetCandidate FootageFakes::candidate(std::string id, std::string kind, std::string title, std::string licence) {
    (void)made_media();
    AssetCandidate c;
    // The provider is the text before the first colon: "pexels:12" gives "pexels". An id without a
    // colon is its own provider, since substr takes npos as "to the end".
    c.provider = id.substr(0, id.find(':'));
    c.kind = std::move(kind);
    c.title = std::move(title);
    c.license = std::move(licence);
    // An author of its own, so that the search never folds two of them into one as near repeats.
    c.author = id;
    bool video = c.kind == "video";
    // For "pexels:12" this is /video-files/pexels_12.mp4 or /photos/pexels_12.jpg. The extension
    // matters later, as serve() picks the clip or the still by it.
    auto path = video ? "/video-files/" + file_stem(id) + ".mp4" : "/photos/" + file_stem(id) + ".jpg";
    // Takes mutex_ itself, so it must not be called with the lock held. The reference stays good
    // because host_ is never replaced once set.
    auto& host = media_host();
    c.url = host.url_on(video ? "videos.pexels.com" : "images.pexels.com", path);
    // The preview the picture checks look at: not a download.
    auto thumb = "/thumbs/" + file_stem(id) + ".jpg";
    c.thumb_url = host.url_on("images.pexels.com", thumb);
    // The id is captured by value because requests come after this call has returned. Preview
    // fetches are kept out of downloads_.
    host.handle("GET", thumb, [this, id](const SeenRequest&) {
        std::function<void(std::string_view)> hook;
        {
            std::lock_guard lock(mutex_);
            hook = preview_hook_;
        }
        if (hook) hook(id);
        return FakeReply::file(still_file());
    });
    // Agrees with the one-second clip the host serves.
    if (video) c.duration_sec = 1;
    {
        std::lock_guard lock(mutex_);
        // Entered before the route below exists, so serve() can name the owner of the first
        // request.
        files_.emplace_back(path, id);
    }
    host.handle("GET", path, [this](const SeenRequest& request) { return serve(request); });
    c.id = std::move(id);
    return c;
}

FakeService& FootageFakes::media_host() {
    std::lock_guard lock(mutex_);
    // Checked and started under the lock, so that two first candidates on different threads still
    // share one host.
    if (!host_)
        host_ = std::make_unique<FakeService>(
            FakeServiceOptions{.tls = true, .hosts = {"videos.pexels.com", "images.pexels.com"}});
    return *host_;
}

FakeReply FootageFakes::serve(const SeenRequest& request) {
    std::string id;
    std::function<void(std::string_view)> hook;
    bool fails = false;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [path, owner] : files_)
            if (path == request.path) id = owner;
        // Logged before the outcome is decided, so a fetch that is made to fail counts too.
        downloads_.push_back(id);
        // Read before the hook runs: a hook that calls fail_downloads() changes the next fetch,
        // not this one.
        fails = failing_.count(id) > 0;
        hook = download_hook_;
    }
    // Runs without the lock, so a hook may wait or call downloads() while other requests go on.
    if (hook) hook(id);
    // A body of two lines: what the program shows of a failure is its first line.
    if (fails) return FakeReply::text("connection reset\r\nsecond line", 404);
    return FakeReply::file(request.path.ends_with(".mp4") ? clip_file() : still_file());
}

void FootageFakes::fail_downloads(std::set<std::string> ids) {
    std::lock_guard lock(mutex_);
    failing_ = std::move(ids);
}

std::vector<FakeSourceSearch> FootageFakes::searches() const {
    std::lock_guard lock(mutex_);
    return searches_;
}

void FootageFakes::clear_searches() {
    std::lock_guard lock(mutex_);
    searches_.clear();
}

std::vector<std::string> FootageFakes::downloads() const {
    std::lock_guard lock(mutex_);
    return downloads_;
}

FakeExcerptDownloads::FakeExcerptDownloads() {
    const char* path = std::getenv("PATH");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    saved_path_ = path ? path : "";
    // The script appends one link per line here. It takes the word after -o as the output template
    // and the last word as the link. With "-o /tmp/x.%(ext)s", cutting from the last dot leaves
    // /tmp/x, and the clip is copied to /tmp/x.mp4.
    auto record = (dir_.path() / "links").string();
    // The version and help runs the program's yt-dlp makes first answer at once; a download writes
    // the clip under the name the output template gives, with "mp4" for its extension.
    write_fake_tool(dir_.path() / "bin" / "yt-dlp",
                    "for a in \"$@\"; do\n"
                    "  case \"$a\" in --version) echo 2026.11.23; exit 0 ;; --help) exit 0 ;; esac\n"
                    "done\n"
                    "out=''; last=''; take=0\n"
                    "for a in \"$@\"; do\n"
                    "  if [ \"$take\" = 1 ]; then out=$a; take=0; fi\n"
                    "  [ \"$a\" = -o ] && take=1\n"
                    "  last=$a\n"
                    "done\n"
                    "echo \"$last\" >> '" +
                        record +
                        "'\n"
                        "cp '" +
                        FootageFakes::clip_file().string() + "' \"${out%.*}.mp4\"\n");
    ::setenv("PATH", ((dir_.path() / "bin").string() + ":" + saved_path_).c_str(), 1);
}

FakeExcerptDownloads::~FakeExcerptDownloads() { ::setenv("PATH", saved_path_.c_str(), 1); }

// Before the first download there is no record file, which reads as empty text and gives an empty
// list.
std::vector<std::string> FakeExcerptDownloads::links() const {
    std::vector<std::string> out;
    for (auto& line : lines_of(recorded_text(dir_.path() / "links")))
        if (!line.empty()) out.push_back(std::move(line));
    return out;
}

}  // namespace qb::test
