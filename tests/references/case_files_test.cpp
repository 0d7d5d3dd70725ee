// Runs the case files of tests/fixtures/references/.
//
// Commands (a "string" is a JSON string, so that blanks at its ends survive):
//   api_item [regular=no] - one Data API "videos" item per line; prints the video or "rejected"
//   ytdlp_entry           - one flat yt-dlp search entry per line; the same output
//   iso_duration          - one string per line; prints the seconds or "fails"
//   entertainment         - one JSON array [title, channel] per line; prints true or false
//   archive               - the same for is_archive_channel
//   segments              - one video per line ({"id", "title", "channel", "duration", "hd",
//                           "cc"}, query "q"); prints each candidate as JSON, then "--" per video
//   candidate             - one JSON array [id, title, channel, cc, start, length, query] per
//                           line; prints the candidate as JSON
//   youtube_url           - one string per line; prints the video id or "(none)"
//   storyboard            - the whole input is one yt-dlp document; prints its storyboard
//   video_info            - one yt-dlp document per line; prints its facts
//   error_line            - one string of standard error per line; prints the summary as a string
//   sanitize <n>          - one string per line; prints sanitize_search_query as a string
//   interval <duration>   - one frame count per line; prints the interval or "(none)"
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/youtube_link.hpp"
#include "support/case_file.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"
#include "videoplatform/youtube.hpp"
#include "videoplatform/ytdlp_documents.hpp"

namespace qb::references {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string number_text(double value) { return fmt::format("{}", value); }

std::string video_text(const std::optional<videoplatform::YoutubeVideo>& video) {
    if (!video) return "rejected";
    return fmt::format("{} | {} | {} | {} s | hd={} cc={}", video->id, json(video->title).dump(),
                       json(video->channel).dump(), number_text(video->duration_sec), video->hd,
                       video->creative_commons);
}

std::string run_case(const test::Case& c) {
    std::string out;
    auto emit = [&](const std::string& line) { out += line + "\n"; };
    const std::string& command = c.command;
    if (command == "api_item" || command == "api_item regular=no") {
        bool regular = command == "api_item";
        for (const auto& line : test::nonblank_lines(c.input))
            emit(video_text(videoplatform::video_from_api_item(json::parse(line), regular)));
    } else if (command == "ytdlp_entry") {
        for (const auto& line : test::nonblank_lines(c.input))
            emit(video_text(videoplatform::video_from_ytdlp_entry(json::parse(line))));
    } else if (command == "iso_duration") {
        for (const auto& line : test::nonblank_lines(c.input)) {
            auto text = json::parse(line).get<std::string>();
            auto seconds = videoplatform::parse_iso8601_duration(text);
            emit(fmt::format("{} -> {}", line, seconds ? number_text(*seconds) : "fails"));
        }
    } else if (command == "entertainment" || command == "archive") {
        for (const auto& line : test::nonblank_lines(c.input)) {
            auto pair = json::parse(line);
            auto title = pair[0].get<std::string>(), channel = pair[1].get<std::string>();
            bool result = command == "archive" ? videoplatform::is_archive_channel(title, channel)
                                               : videoplatform::is_entertainment_video(title, channel);
            emit(fmt::format("{}: {}", line, result));
        }
    } else if (command == "segments") {
        for (const auto& line : test::nonblank_lines(c.input)) {
            auto v = json::parse(line);
            videoplatform::YoutubeVideo video{.id = v["id"],
                                              .title = v["title"],
                                              .channel = v["channel"],
                                              .duration_sec = v["duration"],
                                              .hd = v["hd"],
                                              .creative_commons = v["cc"]};
            for (const auto& candidate : youtube_segment_candidates(video, "q"))
                emit(production::asset_candidate_to_value(candidate).dump());
            emit("--");
        }
    } else if (command == "candidate") {
        for (const auto& line : test::nonblank_lines(c.input)) {
            auto a = json::parse(line);
            auto candidate = videoplatform::youtube_candidate(
                a[0].get<std::string>(), a[1].get<std::string>(), a[2].get<std::string>(), a[3].get<bool>(),
                a[4].get<double>(), a[5].get<double>(), a[6].get<std::string>());
            emit(production::asset_candidate_to_value(candidate).dump());
        }
    } else if (command == "youtube_url") {
        for (const auto& line : test::nonblank_lines(c.input)) {
            auto id = http::normalize_youtube_url(json::parse(line).get<std::string>());
            emit(fmt::format("{} -> {}", line, id ? *id : "(none)"));
        }
    } else if (command == "storyboard") {
        auto info = videoplatform::read_storyboard_info(json::parse(c.input));
        if (!info) return "(none)";
        emit(fmt::format("id {} | title {} | channel {} | license {}", json(info->id).dump(), json(info->title).dump(),
                         json(info->channel).dump(), json(info->license).dump()));
        emit(fmt::format("duration {} | interval {} | tiles {}x{} of {}x{}", number_text(info->duration),
                         number_text(info->interval), info->columns, info->rows, info->width, info->height));
        for (const auto& f : info->fragments)
            emit(fmt::format("fragment {} from {} for {}", f.url, number_text(f.start), number_text(f.duration)));
        for (const auto& ch : info->chapters)
            emit(fmt::format("chapter {} to {}: {}", number_text(ch.start_time), number_text(ch.end_time),
                             json(ch.title).dump()));
    } else if (command == "video_info") {
        for (const auto& line : test::nonblank_lines(c.input)) {
            auto info = videoplatform::read_video_info(json::parse(line));
            emit(fmt::format("{} | {} | {} | {} | {} | {} s | {}x{} | live={}", json(info.id).dump(),
                             json(info.title).dump(), json(info.channel).dump(), json(info.license).dump(),
                             json(info.webpage_url).dump(), number_text(info.duration), info.width, info.height,
                             info.is_live));
        }
    } else if (command == "error_line") {
        for (const auto& line : test::nonblank_lines(c.input))
            emit(json(videoplatform::ytdlp_error_line(json::parse(line).get<std::string>())).dump());
    } else if (command.starts_with("sanitize ")) {
        auto limit = static_cast<std::size_t>(std::stoul(command.substr(9)));
        for (const auto& line : test::nonblank_lines(c.input))
            emit(json(videoplatform::sanitize_search_query(json::parse(line).get<std::string>(), limit)).dump());
    } else if (command.starts_with("interval ")) {
        double duration = test::case_number(command.substr(9));
        for (const auto& line : test::nonblank_lines(c.input)) {
            auto k = videoplatform::storyboard_interval(duration, std::stoull(line));
            emit(fmt::format("{} -> {}", line, k ? std::to_string(*k) : "(none)"));
        }
    } else {
        return "unknown command: " + command;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

TEST(ReferenceCaseFiles, Records) {
    test::check_case_file(fs::path(test::fixtures_dir) / "references" / "records.cases", run_case);
}

TEST(ReferenceCaseFiles, Documents) {
    test::check_case_file(fs::path(test::fixtures_dir) / "references" / "documents.cases", run_case);
}

}  // namespace
}  // namespace qb::references
