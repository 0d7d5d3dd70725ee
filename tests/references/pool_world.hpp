// A topic pool world for tests: a fake yt-dlp prints search results and video documents whose
// storyboard formats point at a fake sprite host behind the HTTP test seam, which serves
// storyboard images that ffmpeg made from a test picture with hard changes, and a pool service
// of its own over them.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/test_seam.hpp"
#include "platform/platform.hpp"
#include "references/topic_pool.hpp"
#include "support/fake_service.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"
#include "videoplatform/youtube_search.hpp"

namespace qb::references::pool_world {

namespace fs = std::filesystem;
using nlohmann::json;

// One storyboard image: 25 tiles of 160 × 90, a moving test picture whose grey values are
// inverted every three tiles, so that every three tiles form one shot.
inline fs::path make_sprite_sheet(const fs::path& dir) {
    auto sheet = dir / "sprite.jpg";
    auto spec = platform::ProcessSpec{.argv = {test::system_ffmpeg().string(), "-hide_banner", "-loglevel", "error",
                                               "-y", "-f", "lavfi", "-i", "testsrc2=s=160x90:r=1:d=25", "-vf",
                                               "negate=enable='eq(mod(floor(n/3),2),1)',tile=5x5", "-frames:v", "1",
                                               "-q:v", "3", sheet.string()}};
    auto out = platform::run_process(spec);
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    return sheet;
}

// The yt-dlp document of a video of `duration` s whose storyboard has `fragments` images of
// 5 × 5 tiles every 2 s on the sprite host; no storyboard format when `fragments` is 0.
inline json video_document(const std::string& id, const std::string& title, double duration, int fragments) {
    json formats = json::array({{{"format_id", "18"}, {"vcodec", "avc1"}, {"width", 640}, {"height", 360}}});
    if (fragments > 0) {
        json list = json::array();
        for (int i = 0; i < fragments; ++i)
            list.push_back({{"url", fmt::format("https://i.ytimg.com/sb/{}/M{}.jpg", id, i)}, {"duration", 50}});
        formats.push_back({{"format_id", "sb0"},
                           {"width", 160},
                           {"height", 90},
                           {"columns", 5},
                           {"rows", 5},
                           {"fps", 0.5},
                           {"fragments", list}});
    }
    return {{"id", id}, {"title", title}, {"channel", "Travel Films"}, {"duration", duration}, {"formats", formats}};
}

struct Video {
    std::string id;
    std::string title;
    double duration;  // in the document; the search always says 600 s
    int fragments;
};

// A fake yt-dlp, the sprite host and a pool service of their own in one folder.
struct PoolWorld {
    test::CleanHttpSeam seam;
    test::FakeService sprites{{.tls = true, .hosts = {"i.ytimg.com"}}};
    test::TempDir dir;
    std::string mode = "any";
    std::optional<fs::path> font = pool_label_font();
    Ytdlp ytdlp{
        videoplatform::YtdlpSetup{.data_dir = dir.path() / "data", .path_value = (dir.path() / "bin").string()}};
    YoutubeSearch search{videoplatform::YoutubeSearchSetup{
        .data_dir = dir.path() / "data", .footage_mode = [this] { return mode; }, .ytdlp = &ytdlp}};
    TopicPoolService pool{TopicPoolSetup{.data_dir = dir.path() / "data",
                                         .footage_mode = [this] { return mode; },
                                         .search = &search,
                                         .ytdlp = &ytdlp,
                                         .work_root = [this] { return Result<fs::path>(work_root()); },
                                         .label_font = [this] { return font; }}};
    std::vector<std::string> log;

    explicit PoolWorld(const std::vector<Video>& videos) {
        fs::create_directories(work_root());
        ::chmod(work_root().c_str(), 0700);
        fs::create_directories(dir.path() / "docs");
        auto sheet = make_sprite_sheet(dir.path());
        json entries = json::array();
        for (const auto& v : videos) {
            entries.push_back({{"id", v.id},
                               {"title", v.title},
                               {"channel", "Travel Films"},
                               {"duration", 600},
                               {"url", "https://www.youtube.com/watch?v=" + v.id}});
            std::ofstream(dir.path() / "docs" / (v.id + ".json"))
                << video_document(v.id, v.title, v.duration, v.fragments);
            for (int i = 0; i < v.fragments; ++i)
                sprites.on("GET", fmt::format("/sb/{}/M{}.jpg", v.id, i), test::FakeReply::file(sheet));
        }
        std::ofstream(dir.path() / "search.json") << json{{"entries", entries}}.dump();
        auto record = (dir.path() / "calls").string();
        auto docs = (dir.path() / "docs").string();
        test::write_fake_tool(dir.path() / "bin" / "yt-dlp",
                              "for last; do :; done\n"
                              "echo \"$last\" >> '" +
                                  record +
                                  "'\n"
                                  "case \"$last\" in\n"
                                  "  ytsearch*) cat '" +
                                  (dir.path() / "search.json").string() +
                                  "' ;;\n"
                                  "  *watch?v=*) id=${last##*v=}\n"
                                  "    if [ -f '" +
                                  docs + "'/\"$id.json\" ]; then cat '" + docs +
                                  "'/\"$id.json\";\n"
                                  "    else echo 'ERROR: [youtube] '\"$id\"': Video unavailable' >&2; exit 1; fi ;;\n"
                                  "esac\n");
    }

    fs::path work_root() const { return dir.path() / "work"; }
    fs::path video_root() const { return dir.path() / "data" / "cache" / "yt-pool"; }
    // The last argument of every yt-dlp run so far.
    std::vector<std::string> runs() const {
        std::vector<std::string> out;
        for (auto& line : test::lines_of(test::recorded_text(dir.path() / "calls")))
            if (!line.empty()) out.push_back(std::move(line));
        return out;
    }

    TopicVideoPool build(const PoolLimits& limits, const std::string& topic = "Roman aqueducts") {
        return pool.build_youtube_video_pool(topic, std::nullopt, {}, limits, test::system_ffmpeg(),
                                             [this](std::string_view line) { log.emplace_back(line); });
    }
};

}  // namespace qb::references::pool_world
