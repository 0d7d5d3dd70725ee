// Fake footage sources under the real asset search, the real archive photo search and the real
// download. The encyclopedia source answers the clips and pictures a test lists, the Library of
// Congress the archive photographs; every other source answers nothing. Every candidate's link
// is a file on a fake HTTPS host behind the stock libraries' real media host names, and the
// files are small real media made once per build, so that the download fetches them and ffprobe
// checks them as it does in the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_search.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {

// One search a fake source received.
struct FakeSourceSearch {
    // "wikimedia", "loc" or "youtube".
    std::string source;
    std::string query;
    bool video = false;
    std::uint32_t count = 0;
    bool portrait = false;
};

class FootageFakes {
public:
    // What the sources find for a query: `kind` is "video" or "image" for the encyclopedia
    // source, "archive" for the archive photographs. The answers get the query as their own.
    using Answer =
        std::function<std::vector<production::AssetCandidate>(std::string_view kind, std::string_view query)>;

    // Replaces the asset search's sources; the destructor puts back the ones it found.
    explicit FootageFakes(Answer answer = {});
    ~FootageFakes();
    FootageFakes(const FootageFakes&) = delete;
    FootageFakes& operator=(const FootageFakes&) = delete;

    void set_answer(Answer answer);
    // Runs on the searching thread before a source answers.
    void on_search(std::function<void(const FakeSourceSearch&)> hook);
    // Runs on the downloading thread when a file of the candidate is fetched.
    void on_download(std::function<void(std::string_view id)> hook);
    // Runs on the serving thread when the candidate's preview is fetched.
    void on_preview(std::function<void(std::string_view id)> hook);

    // A candidate of a stock library whose link is a file on the fake media host: a one-second
    // clip for the kind "video", a small still otherwise. `id` picks the file's name.
    production::AssetCandidate candidate(std::string id, std::string kind = "video", std::string title = "",
                                         std::string licence = "Pexels License");
    // Fetching these candidates' files fails with 404 Not Found and a body of two lines, the
    // first one "connection reset".
    void fail_downloads(std::set<std::string> ids);

    // The searches so far, in the order they arrived.
    std::vector<FakeSourceSearch> searches() const;
    void clear_searches();
    // The ids whose files were fetched, one entry per fetch, in order.
    std::vector<std::string> downloads() const;

    // The made clip and still that the host serves.
    static const std::filesystem::path& clip_file();
    static const std::filesystem::path& still_file();

private:
    Result<std::vector<production::AssetCandidate>> search(std::string source, std::string_view kind,
                                                           const assets::ProviderQuery& query);
    FakeReply serve(const SeenRequest& request);
    FakeService& media_host();

    mutable std::mutex mutex_;
    Answer answer_;
    std::function<void(const FakeSourceSearch&)> search_hook_;
    std::function<void(std::string_view)> download_hook_;
    std::function<void(std::string_view)> preview_hook_;
    std::set<std::string> failing_;
    std::vector<FakeSourceSearch> searches_;
    std::vector<std::string> downloads_;
    // The file name on the host of each candidate id.
    std::vector<std::pair<std::string, std::string>> files_;
    assets::AssetSearchSources saved_;
    // Started with the first candidate, so that a test without files starts no server.
    std::unique_ptr<FakeService> host_;
};

// The video platform behind the real excerpt download: a fake yt-dlp first on PATH, where the
// program's yt-dlp is looked for, which writes the made clip wherever a download asks for its
// file (the real ffmpeg then re-encodes it as for a real excerpt), and the watch pages' host on
// loopback, so that the address guard admits the platform's links without a name lookup. The
// program's yt-dlp reads PATH once, so this is made before its first use in the process.
class FakeExcerptDownloads {
public:
    FakeExcerptDownloads();
    ~FakeExcerptDownloads();
    FakeExcerptDownloads(const FakeExcerptDownloads&) = delete;
    FakeExcerptDownloads& operator=(const FakeExcerptDownloads&) = delete;

    // The link of every download so far, in order.
    std::vector<std::string> links() const;

private:
    TempDir dir_;
    std::string saved_path_;
    FakeService watch_pages_{{.tls = true, .hosts = {"www.youtube.com"}}};
};

}  // namespace qb::test
